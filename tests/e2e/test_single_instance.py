"""One till per folder and session: the real launcher started twice, its JVM the test double, whose
main waits for a file "release" (main=waits) and logs its process id when it runs."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from conftest import App, EVENT_LOG_TRACE, events, wait_until

RUNNING = re.compile(r"main waits pid=(\d+)")
ALREADY_RUNNING = "TavlanPOS: TAVLAN POS is already running in this folder (process {pid})\n"
OPT_OUT = b"-Dtavlan.singleInstance=false"


class Till:
    """A start of the launcher that goes on in the background, in `folder`, logging to `log`."""

    def __init__(self, flavour, folder, log, mode="main=waits", env=None):
        self.folder, self.log = folder, log
        self.stderr = tempfile.TemporaryFile()
        environment = dict(os.environ, FAKEJVM=mode, FAKEJVM_LOG=str(log))
        environment.pop("DISPLAY", None)  # a box would wait for a click; a display comes with `env`
        environment.update(env or {})
        self.process = subprocess.Popen(flavour.command(flavour.launcher, []), cwd=folder, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr)

    def pid(self):
        """Its process id as the system gives it to the JVM, once main runs."""
        running = wait_until(lambda: self.log.exists() and RUNNING.search(self.log.read_text()))
        assert running, f"no main ran: {self.log}"
        return int(running[1])

    def release(self):
        (self.folder / "release").touch()
        status = self.process.wait(timeout=60)
        (self.folder / "release").unlink()
        return status


@pytest.fixture
def till(app, tmp_path, flavour):
    """The application folder with the double, and a first start of it, running."""
    app.install()
    first = Till(flavour, app.folder, tmp_path / "first.log")
    first.pid()
    yield first
    first.process.kill()
    first.process.wait()


def second_start(app, tmp_path, folder=None, mode="", **env):
    """A start of the launcher that runs to its end; its log tells whether its JVM was created."""
    log = tmp_path / "second.log"
    run = App(app.flavour, folder or app.folder).run(env=dict(env, FAKEJVM=mode, FAKEJVM_LOG=str(log)))
    return run, log


def test_a_second_start_in_the_folder_names_the_first_and_ends(app, till, tmp_path):
    run, log = second_start(app, tmp_path)

    assert (run.status, run.stdout) == (2, b""), run
    assert run.stderr.replace(b"\r\n", b"\n").decode() == ALREADY_RUNNING.format(pid=till.pid()), run
    assert not log.exists()  # no second JVM
    assert till.release() == 0


def test_another_spelling_of_the_folder_is_the_same_folder(app, till, tmp_path):
    link = tmp_path / "link to the till"
    link.symlink_to(app.folder)
    run, log = second_start(app, tmp_path, folder=link)
    assert run.status == 2 and not log.exists(), run


def test_another_folder_runs_beside_it(app, till, tmp_path, flavour):
    training = App(flavour, tmp_path / "training")
    training.install()
    run, log = second_start(app, tmp_path, folder=training.folder)
    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert "DestroyJavaVM" in log.read_text()


def test_the_opt_out_runs_two(app, tmp_path, flavour):
    app.ini.write_bytes(OPT_OUT + flavour.newline)
    app.install()
    first = Till(flavour, app.folder, tmp_path / "first.log")
    first.pid()
    run, log = second_start(app, tmp_path)

    assert (run.status, run.stdout) == (0, b"calisti"), run
    assert "option -Dtavlan.singleInstance=false" in log.read_text().splitlines()  # the JVM gets it as it is
    assert first.release() == 0


def test_a_restart_by_the_application_runs_the_new_start(app, tmp_path, flavour):
    app.install()
    restarted = app.folder / "restarted.log"
    run = app.run(env={"FAKEJVM": "main=restarts"})

    assert run.status == 0, run  # System.exit(0) right after it started the new one
    assert wait_until(lambda: restarted.exists() and "DestroyJavaVM" in restarted.read_text().splitlines())
    assert "CallStaticVoidMethod TavlanPOS main String[0]" in restarted.read_text()


def test_a_killed_holder_frees_the_next_start_at_once(app, till, tmp_path):
    till.process.send_signal(signal.SIGKILL)
    till.process.wait(timeout=60)
    run, log = second_start(app, tmp_path)
    assert (run.status, run.stdout) == (0, b"calisti"), run


def test_of_two_simultaneous_starts_exactly_one_runs(app, tmp_path, flavour):
    app.install()
    for round_ in range(5):
        starts = [Till(flavour, app.folder, tmp_path / f"round{round_}-{n}.log") for n in range(2)]
        # The one that lost ends by itself with status 2; then the other is let go.
        assert wait_until(lambda: any(start.process.poll() is not None for start in starts))
        statuses = sorted([starts[0].release(), starts[1].release()])
        ran = [start.log for start in starts if start.log.exists() and "main waits" in start.log.read_text()]
        assert (statuses, len(ran)) == ([0, 2], 1), (round_, statuses, ran)


def lock_file(folder):
    """Where the Linux launcher keeps its folder's lock: FNV-1a of the folder's real path."""
    key = 0xcbf29ce484222325
    for byte in os.fsencode(os.path.realpath(folder)):
        key = ((key ^ byte) * 0x100000001b3) % 2**64
    runtime = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime.startswith("/"):
        return Path(runtime) / f"tavlanpos-{key:016x}.lock"
    return Path(f"/tmp/tavlanpos-{os.getuid()}-{key:016x}.lock")


@pytest.mark.linux
def test_an_earlier_holders_record_is_not_taken_for_the_new_holders(app, flavour, tmp_path):
    """The lock file still says what the last holder wrote ("exiting", which a restart waits 15 s
    for) while a new holder has taken the lock but not yet written itself: held there for 2 s."""
    if not shutil.which("strace"):
        pytest.skip("strace is not installed (scripts/install-deps installs it)")
    app.install()
    first = Till(flavour, app.folder, tmp_path / "first.log")
    first.pid()
    assert first.release() == 0  # its record, "exiting", stays in the lock file
    holder = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=ftruncate",
                               "-e", "inject=ftruncate:delay_enter=2000000:when=1", flavour.launcher],
                              cwd=app.folder, env=dict(os.environ, FAKEJVM="main=waits",
                                                       FAKEJVM_LOG=str(tmp_path / "holder.log")),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    inode = lock_file(app.folder).stat().st_ino
    try:
        locked = wait_until(lambda: re.search(rf"^\d+: \w+ +ADVISORY +WRITE (\d+) [0-9a-f]+:[0-9a-f]+:{inode} ",
                                              Path("/proc/locks").read_text(), re.M), seconds=30)
        assert locked, Path("/proc/locks").read_text()
        started = time.monotonic()
        run, log = second_start(app, tmp_path)
        took = time.monotonic() - started
    finally:
        (app.folder / "release").touch()
        holder.wait(timeout=60)

    assert (run.status, run.stdout, took < 5) == (2, b"", True), (run, took)
    assert run.stderr.decode() == ALREADY_RUNNING.format(pid=locked[1]) and not log.exists(), run


@pytest.mark.linux
def test_a_start_that_meets_the_holder_leaving_takes_the_folder(app, till, flavour, tmp_path):
    """The holder ends between the second start's refused lock and its look at the holder: held
    there for 2 s by strace while the holder is let go."""
    if not shutil.which("strace"):
        pytest.skip("strace is not installed (scripts/install-deps installs it)")
    log = tmp_path / "second.log"
    second = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fcntl",
                               "-e", "inject=fcntl:delay_exit=2000000:when=1", flavour.launcher],
                              cwd=app.folder, env=dict(os.environ, FAKEJVM="", FAKEJVM_LOG=str(log),
                                                       # LeakSanitizer cannot work under strace
                                                       ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                                                       ":detect_leaks=0"),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)  # within the second start's delay
    assert till.release() == 0
    stdout, stderr = second.communicate(timeout=60)

    assert (second.returncode, stdout, stderr) == (0, b"calisti", b"")
    assert log.exists()


@pytest.mark.windows
def test_a_minimized_window_is_restored_and_brought_to_the_front(app, flavour, windows_display, tmp_path):
    app.install()
    first = Till(flavour, app.folder, tmp_path / "first.log", mode="main=window", env=windows_display)
    pid = first.pid()

    def window():
        shown = subprocess.run([flavour.wine, flavour.probe, "window", str(pid)], env=windows_display,
                               capture_output=True, timeout=60)
        return shown.stdout.decode().strip() if shown.returncode == 0 else None

    try:
        assert (wait_until(window) or "").startswith("iconic=1")
        second = subprocess.run(flavour.command(flavour.launcher, []), cwd=app.folder, capture_output=True,
                                env=dict(windows_display, FAKEJVM="", FAKEJVM_LOG=str(tmp_path / "second.log")))
        assert second.returncode == 2, second
        assert wait_until(lambda: window() == "iconic=0 foreground=1")
    finally:
        assert first.release() == 0


@pytest.mark.windows
def test_a_holder_without_a_window_after_a_start_is_named_in_a_box(app, till, flavour):
    """A till whose window closed while a thread keeps its JVM alive: after longer than a start
    takes (60 s), a second start tells the cashier how to end it."""
    pid = till.pid()
    started = time.monotonic()
    assert wait_until(lambda: time.monotonic() - started > 61, seconds=70)
    status, boxes = app.run_windowed(env={"FAKEJVM": ""})
    logged = app.start_windowed({"FAKEJVM": ""}, trace=EVENT_LOG_TRACE)

    assert status == 2 and len(boxes) == 1, boxes
    assert boxes[0] == (f"TAVLAN POS is still running, without a window (process {pid}). End it in Task Manager "
                        f"(the Details tab, TavlanPOS.exe with PID {pid}), then start TAVLAN POS again.", "TAVLAN POS")
    assert [event[2] & 0xFFFF for event in events(logged.stderr)] == [5]
    assert till.release() == 0
