"""The console twin, TavlanPOSc.exe: the launcher for a technician's command prompt. It behaves as
the windowed TavlanPOS.exe started with its streams seen, and where it has none, as that one
started from its icon; in a console, Ctrl+C reaches the JVM's handler."""
import os
import re
import signal
import subprocess

import pytest
from conftest import EVENT_LOG_TRACE, events, split_relay_trace, wait_until

pytestmark = pytest.mark.windows


@pytest.fixture
def twin(flavour):
    return flavour.launcher.with_name("TavlanPOSc.exe")


# (what, the double's mode, whether the folder has a runtime)
STARTS = [
    ("normal", "", True),
    ("class missing", "class=missing", True),
    ("main throws", "main=throws", True),
    ("runtime missing", "", False),
    ("JVM refuses", "create=unrecognized", True),
]


def seen(app, launcher, mode):
    """What a start with its streams in files gives: status, standard output, the launcher's and
    the JVM's standard error, the JVM calls and the Application log's records."""
    app.log_path.unlink(missing_ok=True)
    run = app.run(launcher=launcher, env={"FAKEJVM": mode, "WINEDEBUG": EVENT_LOG_TRACE})
    _, stderr = split_relay_trace(run.stderr)
    calls = app.log() if app.log_path.exists() else None
    return run.status, run.stdout, stderr, calls, events(run.stderr)


@pytest.mark.parametrize("mode, runtime", [case[1:] for case in STARTS], ids=[case[0] for case in STARTS])
def test_the_twin_starts_as_the_launcher_with_its_streams_seen(app, flavour, twin, mode, runtime):
    if runtime:
        app.install()
    windowed = seen(app, flavour.launcher, mode)
    console = seen(app, twin, mode)

    assert console == windowed, (console, windowed)
    assert windowed[0] in (0, 1)


def test_the_twin_started_without_streams_tells_in_a_box_as_the_launcher(app, flavour, twin):
    app.install()
    windowed = app.run_windowed(env={"FAKEJVM": "create=unrecognized"})
    console = app.run_windowed(env={"FAKEJVM": "create=unrecognized"}, launcher=twin)

    assert console == windowed and windowed[0] == 1 and len(windowed[1]) == 1, (console, windowed)


def test_ctrl_c_reaches_the_jvms_handler(app, twin):
    """The double's main registers a console control handler as HotSpot does. A terminal's Ctrl+C,
    which Wine passes on as SIGINT to a process and then to its handlers as CTRL_C_EVENT, reaches
    it through the twin, which has no handler of its own, and the till ends with the status the
    handler gives (HotSpot's: 130). Wine 8 passes on no CTRL_BREAK_EVENT (GenerateConsoleCtrlEvent
    is refused, and SIGQUIT ends a process): Ctrl+Break rests on Windows' documentation."""
    app.install()
    till = subprocess.Popen([app.flavour.wine, twin], cwd=app.folder, env=dict(os.environ, FAKEJVM="main=console"),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: app.log_path.exists() and "console handler" in app.log()), "no handler"
        till.send_signal(signal.SIGINT)
        status = till.wait(timeout=60)
    finally:
        till.kill()

    assert status == 130
    assert [line for line in app.log() if line.startswith("console ")] == ["console handler", "console event 0"]


def test_the_box_names_the_twin_where_it_is_beside_the_launcher(app, flavour, tmp_path):
    """A box whose JVM said nothing tells how to get its words: the twin, where there is one."""
    app.install()
    alone = tmp_path / "alone"
    alone.mkdir()
    (alone / "TavlanPOS.exe").write_bytes(flavour.launcher.read_bytes())
    advice = {}
    for where, launcher in (("beside", flavour.launcher), ("alone", alone / "TavlanPOS.exe")):
        status, boxes = app.run_windowed(env={"FAKEJVM": "create=-1"}, launcher=launcher)
        assert status == 1 and len(boxes) == 1, boxes
        advice[where] = re.search(r"For the Java runtime's own report, run .*$", boxes[0][0])[0]

    assert advice == {
        "beside": "For the Java runtime's own report, run TavlanPOSc.exe from a command prompt in the "
                  "installation folder after closing this message.",
        "alone": "For the Java runtime's own report, run TavlanPOS.exe 2> report.txt from a command prompt in "
                 "the installation folder after closing this message."}
