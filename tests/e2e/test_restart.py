"""A till that comes back by itself after a fatal error, where TavlanPos.ini asks for it: the real
launcher in a fresh folder, its JVM the test double, which meets a fatal error in the folder's
first K starts (crash=K) as HotSpot does (a report, the abort hook, status 1) and counts every start
in starts.txt; on Linux also a real JDK. A restart's start goes on after the first one has ended,
holding the same standard streams, so a run returns once the last of them has closed them."""
import re
import shutil
import time

import pytest
from conftest import EVENT_LOG_TRACE, Start, events, probe, split_relay_trace, wait_until

STOPPED = "TAVLAN POS stopped: the Java VM ended the process after a fatal error; its error report is "
STOPPED_LINE = re.compile(re.escape(STOPPED) + r"(\S+)\.(?: TAVLAN POS started again \((\d+) of (\d+)\)\.)?$")
EVENT_FATAL_ERROR = 0xC0000004


def restart_line(n):
    return f"-Dtavlan.restartAfterFatalError={n}".encode()


def lay_out(app, mode, lines=()):
    app.install()
    app.ini.write_bytes(b"".join(line + b"\n" for line in lines))
    return dict(FAKEJVM=mode)


def starts(app):
    counted = app.folder / "starts.txt"
    return counted.read_text().count("start ") if counted.exists() else 0


def told(stderr):
    """The launcher's lines of the fatal errors: (report, k, N), with None where nothing started again."""
    found = [STOPPED_LINE.match(line) for line in stderr.decode(errors="replace").replace("\r", "").splitlines()]
    return [(match[1], match[2] and int(match[2]), match[3] and int(match[3])) for match in found if match]


def run_to_the_end(app, env, expected_starts):
    run = app.run(env=env)
    assert wait_until(lambda: starts(app) >= expected_starts, seconds=60), (starts(app), run)
    return run


# (what, the line's N, how many starts crash, the starts, the restarts' numbers, the last start's stdout)
RESTARTS = [
    ("one crash", 2, 1, 2, [1], b"calisti"),
    ("a crash every time", 2, 99, 3, [1, 2, None], b""),
    ("the most, a crash every time", 10, 99, 11, list(range(1, 11)) + [None], b""),
]


@pytest.mark.parametrize("allowed, crashes, expected_starts, restarts, stdout", [case[1:] for case in RESTARTS],
                         ids=[case[0] for case in RESTARTS])
def test_a_fatal_error_starts_the_till_again_at_most_n_times(app, allowed, crashes, expected_starts, restarts,
                                                             stdout):
    run = run_to_the_end(app, lay_out(app, f"crash={crashes}", [restart_line(allowed)]), expected_starts)

    assert run.status == 1, run
    assert starts(app) == expected_starts
    lines = told(run.stderr)
    assert [k for _, k, _ in lines] == restarts, run
    assert all(n in (allowed, None) for _, _, n in lines)
    assert run.stdout.endswith(stdout), run


# (what, option lines, FAKEJVM, the first start's status): one start, as without the line.
NO_RESTART = [
    ("without the line", [], "crash=99", 1),
    ("N of 0", [restart_line(0)], "crash=99", 1),
    ("N of 11", [restart_line(11)], "crash=99", 1),
    ("N that is no number", [b"-Dtavlan.restartAfterFatalError=two"], "crash=99", 1),
    ("the JVM gives up while it is created", [restart_line(2)], "crash=99,create=ends", 1),
    ("System.exit(3)", [restart_line(2)], "crash=0,main=exits", 3),
    ("an exception from main", [restart_line(2)], "crash=0,main=throws", 1),
    ("a fatal error after System.exit", [restart_line(2)], "crash=0,main=exits,exit=crashes", 1),
    # A driver that crashes as the till closes: the shutdown has begun, the exit hook not yet called.
    ("a fatal error in a shutdown hook after System.exit", [restart_line(2)], "crash=0,main=exits,hooks=crashes", 1),
    ("a fatal error in a shutdown hook after main returned", [restart_line(2)], "crash=0,hooks=crashes", 1),
]


@pytest.mark.parametrize("lines, mode, status", [case[1:] for case in NO_RESTART], ids=[case[0] for case in NO_RESTART])
def test_nothing_but_a_fatal_error_of_a_running_till_starts_it_again(app, lines, mode, status):
    run = app.run(env=lay_out(app, mode, lines))

    assert run.status == status, run
    assert starts(app) == 1
    assert all(k is None for _, k, _ in told(run.stderr)), run


def boxes_and_events(run, boxes, records):
    """The boxes and the events in the trace of a windowed start and of the starts it started,
    once there are as many as expected."""
    def traced():
        trace = run.stderr_file.read_bytes()
        found = split_relay_trace(trace)[0], events(trace)
        return found if (len(found[0]), len(found[1])) == (boxes, records) else None
    return wait_until(traced, seconds=60) or (split_relay_trace(run.stderr_file.read_bytes())[0],
                                               events(run.stderr_file.read_bytes()))


@pytest.mark.windows
def test_a_start_without_streams_is_recorded_and_shows_a_box_only_past_the_last_restart(app, flavour):
    """Started as from its icon, with N=1 and a crash every time: the first start's restart is
    recorded without a box; the second start, past N, is told as today."""
    env = lay_out(app, "crash=99", [restart_line(1)])
    run = app.start_windowed(env, trace="+relay," + EVENT_LOG_TRACE)
    boxes, written = boxes_and_events(run, 1, 2)

    assert run.status == 1 and starts(app) == 2, run
    assert len(boxes) == 1 and boxes[0][0].startswith(STOPPED) and "started again" not in boxes[0][0], boxes
    assert [(source, event_id) for source, _, event_id, _ in written] == [("TAVLAN POS", EVENT_FATAL_ERROR)] * 2
    first, second = (strings[0] for _, _, _, strings in written)
    assert first.startswith(STOPPED) and "TAVLAN POS started again (1 of 1)." in first, first
    assert "started again" not in second, second


def test_a_till_that_restarts_ends_though_the_jvms_own_end_never_does(app):
    """After the hook, the double's end stalls, as a driver's detach code may: the dying till ends
    at once and the new one takes the folder."""
    run = run_to_the_end(app, lay_out(app, "crash=1,exit=stalls", [restart_line(1)]), 2)

    assert (run.status, starts(app), run.stdout.endswith(b"calisti")) == (1, 2, True), run
    assert [k for _, k, _ in told(run.stderr)] == [1], run


@pytest.mark.linux
def test_a_dying_till_without_a_restart_ends_within_the_minute(app):
    started = time.monotonic()
    run = app.run(env=lay_out(app, "crash=1,exit=stalls"))
    took = time.monotonic() - started

    assert run.status == 1 and 55 <= took < 90, (took, run)
    assert app.run(env=dict(FAKEJVM="crash=1")).stdout == b"calisti"


def lay_out_stalling_detach(app, lines):
    env = lay_out(app, "crash=1,detach=stalls", lines)
    shutil.copy(app.flavour.fake("detachstalls"), app.folder / "jre" / "bin")
    return env


@pytest.mark.windows
def test_a_dying_till_ends_though_a_librarys_detach_code_never_returns(app):
    """The double loads a library whose detach code waits forever, then ends as HotSpot does, with
    the C library's exit, which ends every other thread before it runs the detach code."""
    started = time.monotonic()
    run = app.run(env=lay_out_stalling_detach(app, []), timeout=60)

    assert run.status == 1 and time.monotonic() - started < 30, run
    assert "detach stalls" in app.log()
    assert app.run(env=dict(FAKEJVM="crash=1")).stdout == b"calisti"


@pytest.mark.windows
def test_a_till_whose_librarys_detach_code_never_returns_comes_back(app):
    run = run_to_the_end(app, lay_out_stalling_detach(app, [restart_line(1)]), 2)

    assert (run.status, starts(app), run.stdout.endswith(b"calisti")) == (1, 2, True), run
    assert [k for _, k, _ in told(run.stderr)] == [1], run


# (what, FAKEJVM, the box's first words)
BOXES = [
    ("a fatal error", "main=crashes", STOPPED),
    ("the JVM ends while it is created", "create=ends",
     "TAVLAN POS cannot start: the Java VM ended the process while it was being created."),
]


@pytest.mark.windows
@pytest.mark.parametrize("mode, words", [case[1:] for case in BOXES], ids=[case[0] for case in BOXES])
def test_the_box_of_the_jvms_own_end_stays_until_it_is_closed(app, flavour, windows_display, mode, words):
    """Started as from its icon on a display, without the restart line: the box stays as long as
    nobody closes it, and closing it ends the process at once."""
    app.install()
    start = Start(app, windows_display, mode, windowed=True)
    assert wait_until(lambda: app.log_path.exists() and "JNI_CreateJavaVM" in app.log_path.read_text())
    time.sleep(12)  # the box shows within about 2 s

    assert start.process.poll() is None, start.errors()
    boxed = probe(flavour, windows_display, "box", 10)  # then presses its OK
    closed = time.monotonic()
    assert boxed and boxed.splitlines()[3].startswith(words), boxed
    assert start.finish()[0] == 1 and time.monotonic() - closed < 10


def test_the_restarted_till_runs_in_the_application_folder(app):
    """The double changes the current directory before its fatal error, as a file dialog does."""
    run = run_to_the_end(app, lay_out(app, "crash=1,main=wanders", [restart_line(1)]), 2)

    assert (starts(app), run.stdout.endswith(b"calisti")) == (2, True), run


CRASHED = re.compile(r"TAVLAN POS stopped: a thread outside the Java VM's reach met the exception 0xC0000005 in "
                     r"jvm\.dll\.(?: TAVLAN POS started again \((\d) of (\d)\)\.)?$", re.M)


# (what, FAKEJVM, option lines, the starts, the restarts' numbers)
OWN_THREAD = [
    ("with the line", "crash=1,thread=crashes", [restart_line(1)], 2, ["1"]),
    ("without it", "crash=1,thread=crashes", [], 1, [None]),
    ("its stack all but used up", "crash=1,thread=exhausted", [restart_line(1)], 2, ["1"]),
]


@pytest.mark.windows
@pytest.mark.parametrize("mode, lines, expected_starts, restarts", [case[1:] for case in OWN_THREAD],
                         ids=[case[0] for case in OWN_THREAD])
def test_a_crash_on_a_thread_outside_the_jvm_is_recorded_and_restarted(app, mode, lines, expected_starts, restarts):
    """A thread that the double made itself crashes, which HotSpot on x64 would not catch. Without
    the line the crash is left to the system (Wine's debugger here, which decides the status)."""
    run = run_to_the_end(app, lay_out(app, mode, lines), expected_starts)
    stderr = run.stderr.decode(errors="replace").replace("\r", "")

    assert starts(app) == expected_starts, run
    assert [match[1] for match in CRASHED.finditer(stderr)] == restarts, stderr


@pytest.mark.windows
def test_two_crashes_at_once_start_one_till_and_write_one_record(app):
    """A thread of the double's own crashes as its main's fatal error calls the abort hook. The run
    returns once every start it made has ended, so a second child would be a third start."""
    run = run_to_the_end(app, lay_out(app, "crash=1,thread=races", [restart_line(2)]), 2)
    stderr = run.stderr.decode(errors="replace").replace("\r", "")

    assert starts(app) == 2, run
    assert len(told(run.stderr)) + len(CRASHED.findall(stderr)) == 1, stderr
