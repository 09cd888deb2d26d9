"""The till when Windows ends the session (a logoff, a shutdown, an installer closing it): Wine's
`wineboot --end-session --shutdown` sends WM_QUERYENDSESSION and WM_ENDSESSION to every top-level
window, one process at a time, and ends with TerminateProcess(..., 0) a process still alive after
its windows answered. The real launcher under Wine with a display, its JVM the test double (main
waits for a file "release", DestroyJavaVM likewise with destroy=waits) or Avian, a real JVM whose
System.exit runs the application's shutdown hooks."""
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest
from conftest import EVENT_LOG_TRACE, Start, cache_files, events, java_log, png, runtime_of_java_25, wait_until

WAITING = re.compile(r"(?:main|create|destroy) waits(?: pid=(\d+))?")
TERMINATED = 143
OVERDUE = 124
OVERDUE_LINE = "TavlanPOS: the application's shutdown did not finish within 20 s after Windows asked TAVLAN POS to close\n"
EVENT_WARNING, EVENT_SHUTDOWN_OVERDUE = 2, 0x80000006


class Till:
    """A start of the launcher in `folder` that goes on in the background, on the display of `env`."""

    def __init__(self, flavour, folder, env, mode="", launcher=None, trace=None):
        self.folder, self.log = folder, folder / "fakejvm.log"
        self.stderr = tempfile.NamedTemporaryFile(dir=flavour.streams, delete=False)
        environment = dict(env, FAKEJVM=mode, **({"WINEDEBUG": trace} if trace else {}))
        self.process = subprocess.Popen(flavour.command(launcher or flavour.launcher, []), cwd=folder,
                                        env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self.stderr)

    def waiting(self, pattern=WAITING):
        """Once the double waits where its mode asks: the log's lines."""
        assert wait_until(lambda: self.log.exists() and pattern.search(self.log.read_text())), "the double never waited"
        return self.log.read_text().splitlines()

    def end(self, timeout=60):
        stdout, _ = self.process.communicate(timeout=timeout)
        return self.process.returncode, stdout

    def errors(self):
        return open(self.stderr.name, "rb").read().replace(b"\r\n", b"\n").decode()


def end_session(flavour, env):
    """Wine's end of the session: the messages, then the end of what is left."""
    subprocess.run([flavour.wine, "wineboot", "--end-session", "--shutdown"], env=env, capture_output=True,
                   timeout=120)


@pytest.fixture
def session_app(app, windows_display):
    app.install()
    yield app
    for name in ("go", "release", "hooks"):
        (app.folder / name).touch()  # whatever a failed case left waiting ends


def session_end_calls(log):
    return [line for line in log[log.index(next(line for line in log if WAITING.search(line))) + 1:]
            if not line.startswith("unreleased")]


HOOKS_RAN = ["attached daemon TAVLAN POS session end", "FindClass java/lang/System",
             "GetStaticMethodID java/lang/System exit (I)V", "System.exit 143", "shutdown hooks ran"]

# (what, FAKEJVM, the launcher: windowed or the console twin, exit status, the calls after the wait)
ENDS = [
    ("the application in main", "main=waits", "TavlanPOS.exe", TERMINATED, HOOKS_RAN),
    ("main returned and DestroyJavaVM waits", "destroy=waits", "TavlanPOS.exe", TERMINATED, HOOKS_RAN),
    ("the console twin", "main=waits", "TavlanPOSc.exe", TERMINATED, HOOKS_RAN),
    ("a hook that sends a message to the launcher's window", "main=waits,hooks=send", "TavlanPOS.exe", TERMINATED,
     HOOKS_RAN[:-1] + ["hook's message answered", "shutdown hooks ran"]),
    # Nothing of the application has run: Windows (here wineboot) ends the process.
    ("the JVM not created yet", "create=waits", "TavlanPOS.exe", 0, []),
]


@pytest.mark.windows
@pytest.mark.parametrize("mode, launcher, status, calls", [case[1:] for case in ENDS], ids=[case[0] for case in ENDS])
def test_the_session_end_runs_the_applications_shutdown_hooks(session_app, flavour, windows_display, mode, launcher,
                                                               status, calls):
    till = Till(flavour, session_app.folder, windows_display, mode, launcher=flavour.launcher.parent / launcher)
    till.waiting()
    end_session(flavour, windows_display)

    assert till.end()[0] == status, till.errors()
    assert session_end_calls(session_app.log()) == calls
    assert till.errors() == ""


@pytest.mark.windows
def test_a_session_end_while_the_class_data_cache_is_made_stops_the_making(session_app, flavour, windows_display):
    """The application has ended and the runtime's java program makes the AOT cache: the till
    ends at once as it would have, and leaves neither a cache nor a mark that the making failed."""
    [local] = (Path(windows_display["WINEPREFIX"]) / "drive_c" / "users").glob("*/AppData/Local")
    cache = local / "TAVLAN POS" / "cache"
    shutil.rmtree(cache, ignore_errors=True)
    runtime_of_java_25(session_app)
    till = Till(flavour, session_app.folder, dict(windows_display, FAKEJAVA="waits"))
    assert wait_until(lambda: "waits" in java_log(session_app)), "the making never began"
    began = time.monotonic()
    end_session(flavour, windows_display)

    assert till.end()[0] == 0, till.errors()
    assert time.monotonic() - began < 10 and till.errors() == ""
    assert cache_files(cache) == []


@pytest.mark.windows
def test_hooks_that_take_too_long_end_at_the_bound_with_a_warning(session_app, flavour, windows_display):
    """With a splash, which goes as soon as the session ends, while the hooks still run."""
    (session_app.folder / "splash.png").write_bytes(png(200, 100))
    till = Till(flavour, session_app.folder, windows_display, "main=waits,hooks=slow", trace=EVENT_LOG_TRACE)
    pid = int(till.waiting()[-1].split("=")[1])
    assert probe_splash(flavour, windows_display, pid, 30)
    started = time.monotonic()
    ending = subprocess.Popen([flavour.wine, "wineboot", "--end-session", "--shutdown"], env=windows_display,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_until(lambda: "System.exit 143" in session_app.log())
    splash_gone = probe_splash(flavour, windows_display, pid, 1) is None
    status, _ = till.end()
    took = time.monotonic() - started
    ending.wait(timeout=120)

    assert (status, splash_gone, 20 <= took < 40) == (OVERDUE, True, True), (status, took)
    assert "shutdown hooks ran" not in session_app.log()
    lines = [line + "\n" for line in till.errors().splitlines() if not line.startswith(("0", "[", "fixme", "err"))]
    assert lines == [OVERDUE_LINE]
    assert [event[:3] for event in events(till.errors().encode())] == [("TAVLAN POS", EVENT_WARNING,
                                                                         EVENT_SHUTDOWN_OVERDUE)]


@pytest.mark.windows
def test_a_windowed_tills_log_ends_with_the_sessions_end_not_a_failure(session_app, flavour, windows_display):
    start = Start(session_app, windows_display, "main=waits", windowed=True)
    assert wait_until(lambda: session_app.log_path.exists() and WAITING.search(session_app.log_path.read_text()))
    end_session(flavour, windows_display)

    assert start.finish()[0] == TERMINATED, start.errors()
    logs = Path(windows_display["WINEPREFIX"]).glob("drive_c/users/*/AppData/Local/TAVLAN POS/logs/*.log")
    newest = max(logs, key=lambda path: path.stat().st_mtime)
    last = newest.read_bytes().rstrip(b"\r\n").rsplit(b"\r\n", 1)[-1]
    assert last[24:] == b"TavlanPOS: ended: the user's session ended: System.exit(143), exit status 143", last


def probe_splash(flavour, env, pid, seconds):
    probed = subprocess.run([flavour.wine, flavour.probe, "splash", str(pid), str(seconds)], env=env,
                            capture_output=True, timeout=120)
    return probed.stdout if probed.returncode == 0 else None


@pytest.mark.windows
def test_a_session_end_that_another_program_refused_leaves_the_till_running(session_app, flavour, windows_display):
    till = Till(flavour, session_app.folder, windows_display, "main=waits")
    pid = int(till.waiting()[-1].split("=")[1])
    probed = subprocess.run([flavour.wine, flavour.probe, "refused", str(pid)], env=windows_display,
                            capture_output=True, timeout=120)
    assert probed.stdout.decode().replace("\r\n", "\n") == "queryendsession 1\n"
    time.sleep(1)  # anything the refusal set off would show by now
    assert till.process.poll() is None
    (session_app.folder / "release").touch()

    assert till.end() == (0, b"calisti")
    assert session_end_calls(session_app.log()) == ["ExceptionCheck -> 0", "DestroyJavaVM"]


# (what, the double's mode, how the probe sets the request): as the installation sets it; a till
# still creating its JVM closes once that runs; a double-click install's custom actions run with
# the user's filtered token, in which the administrators' group only denies, and may set the
# request of its own user's till.
CLOSE_REQUESTS = [
    ("running", "main=waits", "update"),
    ("creating its JVM", "create=waits,main=waits", "update"),
    ("set with a double-click install's filtered token", "main=waits", "update-filtered"),
]


@pytest.mark.windows
@pytest.mark.parametrize("mode, verb", [case[1:] for case in CLOSE_REQUESTS], ids=[case[0] for case in CLOSE_REQUESTS])
def test_the_packages_close_request_ends_the_till_as_the_sessions_end_does(session_app, flavour, windows_display,
                                                                            mode, verb):
    till = Till(flavour, session_app.folder, windows_display, mode)
    pid = int(till.waiting()[-1].split("=")[1])
    probed = subprocess.run([flavour.wine, flavour.probe, verb, str(pid)], env=windows_display,
                            capture_output=True, timeout=120)
    assert probed.stdout == b"set\r\n", probed
    (session_app.folder / "go").touch()

    assert till.end()[0] == TERMINATED, till.errors()
    assert session_end_calls(session_app.log())[-2:] == ["System.exit 143", "shutdown hooks ran"]
    assert till.errors() == "TavlanPOS: closed for an update of its folder by the installation of its package\n"


# (what, option lines of the Avian application)
AVIAN_ENDS = [
    ("the application in main", [b"-Dtavlan.until=never"]),
    ("main returned and DestroyJavaVM waits", [b"-Dtavlan.worker.ms=600000"]),
]


@pytest.mark.windows
@pytest.mark.parametrize("extra", [case[1] for case in AVIAN_ENDS], ids=[case[0] for case in AVIAN_ENDS])
def test_a_real_jvm_runs_the_hooks_and_ends_with_143(avian_app, flavour, windows_display, extra):
    app = avian_app(extra=[*extra, b"-Dtavlan.hook=hooks-ran.txt", b"-Dtavlan.where=running.txt"])
    till = Till(flavour, app.folder, windows_display)
    assert wait_until(lambda: (app.folder / "running.txt").exists()), till.errors()
    end_session(flavour, windows_display)

    assert till.end()[0] == TERMINATED, till.errors()
    assert (app.folder / "hooks-ran.txt").read_text() == "hooks ran"
