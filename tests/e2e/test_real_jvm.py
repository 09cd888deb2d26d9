"""The Linux launcher against the installed JDK's real JVM."""
import re
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest
from conftest import INVISIBLE_MISTAKES, TEMURIN_25, App, as_nobody


def report(run):
    return dict(line.split("=", 1) for line in run.stdout.decode().splitlines() if "=" in line)


def test_default_options_reach_the_jvm_in_order(real_app):
    app = real_app()
    run = app.run("--not", "passed")

    assert (run.status, run.stderr) == (0, b""), run
    assert run.stdout.endswith(b"main done\ncalisti"), run
    received = report(run)
    assert received["args"] == "0"
    assert received["input"] == "[--module-path=./jfx, -Xms30m, -Xmx60m, exit, abort]"
    assert received["classpath"] == "./Brenmark.jar"
    assert received["MaxHeapSize"] == str(60 * 1024 * 1024)
    assert received["InitialHeapSize"] == str(30 * 1024 * 1024)


def test_the_shops_heap_wins_over_the_vendors(real_app):
    """The JVM takes the last of an option given twice: TavlanPos.ini's, read after the vendor's file."""
    app = real_app(ini=b"-Xmx80m\n")
    (app.folder / "TavlanPos.vendor.ini").write_bytes(b"-Xms30m\n-Xmx40m\n")
    run = app.run()

    assert (run.status, run.stderr) == (0, b""), run
    received = report(run)
    assert received["input"] == "[-Xms30m, -Xmx40m, -Xmx80m, exit, abort]"
    assert received["MaxHeapSize"] == str(80 * 1024 * 1024)


def test_process_lives_until_the_last_non_daemon_thread_ends(real_app):
    app = real_app(ini=b"-Dtavlan.worker.ms=1500\n")
    started = time.monotonic()
    run = app.run()
    elapsed = time.monotonic() - started

    assert run.status == 0, run
    assert run.stdout.endswith(b"main done\ncalistiworker done\n"), run
    assert elapsed >= 1.5


def test_sigterm_runs_the_shutdown_hooks_and_ends_with_143(real_app):
    """What a session's end is on Linux: the JVM takes SIGTERM itself, here while DestroyJavaVM
    waits for the application's thread."""
    app = real_app(ini=b"-Dtavlan.worker.ms=600000\n-Dtavlan.hook=hooks-ran.txt\n")
    till = subprocess.Popen([app.flavour.launcher], cwd=app.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert till.stdout.readline().startswith(b"args=")
    till.send_signal(signal.SIGTERM)
    till.communicate(timeout=60)

    assert till.returncode == 143
    assert (app.folder / "hooks-ran.txt").read_text() == "hooks ran"


@pytest.mark.parametrize("jar, ini, stdout_end, stderr_has", [
    ("noclass", None, b"Unable to find the requested class\nmain method not found",
     b'Exception in thread "main" java.lang.NoClassDefFoundError: TavlanPOS'),
    ("nomain", None, b"main method not found", b""),
    ("app", b"-Dtavlan.throw=true\n", b"calisti",
     b'Exception in thread "main" java.lang.IllegalStateException: the till is closed'),
])
def test_application_faults_end_with_status_1(real_app, jar, ini, stdout_end, stderr_has):
    run = real_app(jar, ini).run()
    assert run.status == 1, run
    assert run.stdout == stdout_end, run
    assert stderr_has in run.stderr, run


@pytest.mark.parametrize("ini, runtime_says, refusal", [
    (b"-Xmx60m \n", b"Invalid maximum heap size: -Xmx60m \n",
     b"(-6, JNI_EINVAL: invalid arguments). Its options are the lines of TavlanPos.ini: "
     b"line 1 ends with a blank.\n"),
    (b"--module-path=./jfx\n\n-Xmx60m\n", b"Unrecognized option: \n",
     b"(-1, JNI_ERR: unknown error). Its options are the lines of TavlanPos.ini: line 2 is empty.\n"),
])
def test_option_the_jvm_rejects_ends_in_a_clear_message(real_app, ini, runtime_says, refusal):
    run = real_app(ini=ini).run()
    assert (run.status, run.stdout) == (1, b""), run
    assert run.stderr.startswith(runtime_says), run
    assert run.stderr.endswith(b"\nTAVLAN POS cannot start: the Java VM could not be created " + refusal), run


ENDED_IN_CREATION = (b"TAVLAN POS cannot start: the Java VM ended the process while it was being created. "
                     b"Its options are the lines of TavlanPos.ini.\n")
FATAL_ERROR = (b"TAVLAN POS stopped: the Java VM ended the process after a fatal error; "
               b"its error report is hs_err_pid%d.log.\n")


# (what, option file, exit status, the JVM's words on standard output, the launcher's last line)
JVM_ENDS = [
    ("initial heap above the maximum", b"-Xms100m\n-Xmx60m\n", 1,
     b"Error occurred during initialization of VM\n"
     b"Initial heap size set to a larger value than the maximum heap size\n", ENDED_IN_CREATION),
    ("JavaFX modules missing", b"--module-path=./jfx\n--add-modules=javafx.controls\n", 1,
     b"Error occurred during initialization of boot layer\n"
     b"java.lang.module.FindException: Module javafx.controls not found\n", ENDED_IN_CREATION),
    ("fatal error in main", b"-XX:-CreateCoredumpOnCrash\n-Dtavlan.crash=true\n", 1,
     b"# A fatal error has been detected by the Java Runtime Environment:\n", FATAL_ERROR),
    ("System.exit(3)", b"-Dtavlan.exit=3\n", 3, b"exiting\n", None),
    ("main returns, and DestroyJavaVM ends the JVM", b"-Xmx60m\n", 0, b"main done\ncalisti", None),
]


@pytest.mark.parametrize("ini, status, words, line", [case[1:] for case in JVM_ENDS],
                         ids=[case[0] for case in JVM_ENDS])
def test_an_end_the_jvm_decides_is_reported_last(real_app, runtime, ini, status, words, line):
    app = real_app(ini=ini, runtime=runtime)
    run = app.run()

    assert run.status == status, run
    assert run.stdout.count(words) == 1, run
    if line is None:  # the application decided, or nothing ended early
        assert run.stderr == b"", run
        return
    if line is FATAL_ERROR:
        pid = int(re.search(rb"pid=(\d+)", run.stdout)[1])
        assert (app.folder / f"hs_err_pid{pid}.log").exists()
        line = line % pid
    assert run.stderr.endswith(line) and run.stderr.count(line) == 1, run


CRASH = b"-XX:-CreateCoredumpOnCrash\n-Dtavlan.crash=true\n"


def fatal_error_line(report):
    return (b"TAVLAN POS stopped: the Java VM ended the process after a fatal error; its error report is "
            + str(report).encode() + b".\n")


def test_a_fatal_error_starts_the_till_again_where_the_option_file_asks(real_app, runtime):
    """With N=1 and a crash in every start: the first start's till comes back once, the second is
    told as without the line."""
    app = real_app(ini=CRASH + b"-Dtavlan.restartAfterFatalError=1\n", runtime=runtime)
    run = app.run()

    assert run.status == 1, run
    lines = [line for line in run.stderr.splitlines() if line.startswith(b"TAVLAN POS stopped")]
    reports = sorted(app.folder.glob("hs_err_pid*.log"))
    assert len(lines) == 2 and len(reports) == 2, run
    assert lines[0].endswith(b". TAVLAN POS started again (1 of 1).") and b"started again" not in lines[1], lines


@pytest.mark.parametrize("ini", [b"-Dtavlan.exit=0\n", b""], ids=["after System.exit", "after main returned"])
def test_a_fatal_error_in_a_shutdown_hook_starts_nothing(real_app, runtime, ini):
    """A driver that crashes in the application's shutdown hook, as the till closes: it stays closed."""
    app = real_app(ini=b"-XX:-CreateCoredumpOnCrash\n-Dtavlan.hookCrash=true\n-Dtavlan.restartAfterFatalError=2\n"
                   + ini, runtime=runtime)
    run = app.run()
    lines = [line for line in run.stderr.splitlines() if line.startswith(b"TAVLAN POS stopped")]

    assert run.status == 1, run
    assert len(lines) == 1 and b"started again" not in lines[0], run
    assert len(list(app.folder.glob("hs_err_pid*.log"))) == 1


def test_fatal_error_in_a_read_only_folder_names_the_report_in_tmp(runtime, flavour, jars, nobody_folder):
    """A cashier's start in a folder they cannot write: HotSpot saves its report in /tmp."""
    app = App(flavour, nobody_folder / "app")
    (app.folder / "jre").symlink_to(runtime)
    (app.folder / "Brenmark.jar").write_bytes(jars["app"].read_bytes())
    app.ini.write_bytes(CRASH)
    launcher = shutil.copy(flavour.launcher, app.folder)  # where nobody reaches it, wherever the clone is
    app.folder.chmod(0o555)
    try:
        run = app.start(as_nobody([launcher]))
    finally:
        app.folder.chmod(0o755)
    started = re.search(rb"pid=(\d+)", run.stdout)
    assert started, run
    report = Path(f"/tmp/hs_err_pid{int(started[1])}.log")
    try:
        assert run.status == 1, run
        assert report.exists() and not (app.folder / report.name).exists()
        assert run.stderr.endswith(fatal_error_line(report)), run
    finally:
        report.unlink(missing_ok=True)


def test_fatal_error_names_the_report_that_error_file_asks_for(real_app, runtime, tmp_path):
    reports = tmp_path / "reports"
    reports.mkdir()
    app = real_app(ini=CRASH + f"-XX:ErrorFile={reports}/till-%p.log\n".encode(), runtime=runtime)
    run = app.run()
    pid = int(re.search(rb"pid=(\d+)", run.stdout)[1])
    report = reports / f"till-{pid}.log"

    assert run.status == 1, run
    assert report.exists() and not (app.folder / f"hs_err_pid{pid}.log").exists()
    assert run.stderr.endswith(fatal_error_line(report)), run


@pytest.mark.parametrize("ini, findings", [case[1:] for case in INVISIBLE_MISTAKES],
                         ids=[case[0] for case in INVISIBLE_MISTAKES])
def test_refused_options_name_the_mistakes_no_editor_shows(real_app, runtime, ini, findings):
    app = real_app(ini=ini, runtime=runtime)
    run = app.run()
    last_line = run.stderr.decode(errors="replace").rstrip("\n").rsplit("\n", 1)[-1]

    assert (run.status, run.stdout) == (1, b""), run
    assert last_line.startswith("TAVLAN POS cannot start: the Java VM could not be created ("), run
    assert last_line.endswith(f"). Its options are the lines of TavlanPos.ini: {findings}."), last_line
    assert len(last_line) < 1000
