"""The Windows launcher under Wine against a real JVM: Avian, a small JVM with the JNI invocation
API, built for 64-bit Windows, as jre\\bin\\server\\jvm.dll. Avian is not HotSpot: it takes its own
class library (a part of Java 8's) and ignores options it does not know; where it behaves
otherwise than HotSpot, the case says so."""
import subprocess
import time
from pathlib import Path

import pytest
from conftest import App, wait_until

NOT_RUNNING = "TAVLAN POS stopped because of an error."
THROWN = ("java.lang.IllegalStateException: the till is closed\n"
          "Caused by: java.io.IOException: Kasa açılamadı")


def text(data):
    """Avian's System.out writes \\r\\r\\n for a line end, the launcher's C runtime \\r\\n."""
    return data.replace(b"\r", b"")


# (what, jar, extra option lines, exit status, standard output, a part of standard error)
CONSOLE_STARTS = [
    ("main returns", "app", [], 0, b"args=0\nmain done\ncalisti", b""),
    ("main throws with a cause", "app", [b"-Dtavlan.throw=true"], 1, b"calisti", b"the till is closed"),
    ("the class without main", "nomain", [], 1, b"main method not found", b""),
    # The status texts come first; then the launcher asks the exception's toString() for the
    # Application log, and Avian jumps to address 0 on that call for the NoClassDefFoundError its
    # own FindClass raised (below). The status is then whatever Wine's debugger leaves (5, the low
    # byte of the access violation's code, or 0 in a new prefix): not checked.
    ("the jar without the class", "noclass", [], None,
     b"Unable to find the requested class\nmain method not found", b"NoClassDefFoundError"),
    # As with HotSpot, the application decides: its status, and nothing of the launcher's.
    ("System.exit(3)", "app", [b"-Dtavlan.exit=3"], 3, b"args=0\n", b""),
    # Unlike HotSpot, Avian refuses no option: it ignores those it does not know.
    ("an option HotSpot refuses", "app", [b"-XX:+UseFooGC"], 0, b"args=0\nmain done\ncalisti", b""),
]


@pytest.mark.parametrize("jar, extra, status, stdout, stderr_part", [case[1:] for case in CONSOLE_STARTS],
                         ids=[case[0] for case in CONSOLE_STARTS])
def test_console_start(avian_app, jar, extra, status, stdout, stderr_part):
    run = avian_app(jar, extra).run()
    assert (status in (None, run.status), text(run.stdout)) == (True, stdout), run
    assert stderr_part in run.stderr if stderr_part else run.stderr == b"", run


def test_the_launcher_ends_after_the_last_non_daemon_thread(avian_app):
    app = avian_app(extra=[b"-Dtavlan.worker.ms=1500"])
    started = time.monotonic()
    run = app.run()
    elapsed = time.monotonic() - started

    assert (run.status, text(run.stdout)) == (0, b"args=0\nmain done\ncalistiworker done\n"), run
    assert elapsed >= 1.5


def test_installation_folder_outside_the_ansi_code_page(avian_app):
    run = avian_app(folder="Kasa Çalışma ı").run()
    # The launcher finds the option file and loads Avian from there, and Avian creates its VM and
    # is asked for the class. But Avian reads no jar of such a folder: it makes a class path
    # absolute with the current directory in the ANSI code page, then reads that as UTF-8 (the
    # same start in an ASCII folder is "main returns" above). The launcher's own part in such a
    # folder is proven against the test double, which has no such limit.
    assert (run.status, text(run.stdout)) == (1, b"Unable to find the requested class\nmain method not found"), run
    assert b"NoClassDefFoundError: TavlanPOS" in run.stderr, run


# Started with no standard handles, as from the till's icon: (what, extra option lines, the
# user's locale, exit status, the message box's text or None for no box).
WINDOWED_STARTS = [
    ("main returns", [], "C.UTF-8", 0, None),
    ("main throws with a cause", [b"-Dtavlan.throw=true"], "C.UTF-8", 1, f"{NOT_RUNNING}\n\n{THROWN}"),
    ("main throws with a cause, Turkish", [b"-Dtavlan.throw=true"], "tr_TR.UTF-8", 1,
     f"TAVLAN POS bir hata nedeniyle durdu.\n\n{THROWN}"),
    ("System.exit(3)", [b"-Dtavlan.exit=3"], "C.UTF-8", 3, None),
    # Unlike HotSpot, Avian calls no abort hook when it gives up during its creation (here on a
    # heap too small to start): it ends the process without a word, so no box can say why.
    ("Avian ends the process on a heap too small", [b"-Xmx1k"], "C.UTF-8", "not 0", None),
]
# Left out: a windowed start whose class is missing. The launcher then asks the exception's
# toString() for the box and the log, and Avian jumps to address 0 on that call for the
# NoClassDefFoundError its own FindClass raised.


@pytest.mark.parametrize("extra, locale, status, shown", [case[1:] for case in WINDOWED_STARTS],
                         ids=[case[0] for case in WINDOWED_STARTS])
def test_windowed_start(avian_app, extra, locale, status, shown):
    run_status, boxes = avian_app(extra=extra).run_windowed(env={"WINE_LOCALE": locale})
    if status == "not 0":
        assert run_status != 0, boxes
    else:
        assert run_status == status, boxes
    assert boxes == ([] if shown is None else [(shown, "TAVLAN POS")])


def test_a_second_start_beside_a_running_till_ends_with_status_2(avian_app, flavour):
    """With a real JVM running the till, a second start in its folder creates none and ends."""
    import subprocess
    app = avian_app(extra=[b"-Dtavlan.where=where.txt", b"-Dtavlan.until=release"])
    first = subprocess.Popen(flavour.command(flavour.launcher, []), cwd=app.folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_until((app.folder / "where.txt").exists)
        second = app.run()
        assert second.status == 2 and second.stdout == b"", second
        assert text(second.stderr).startswith(b"TavlanPOS: TAVLAN POS is already running in this folder (process "), second
    finally:
        (app.folder / "release").touch()
        assert first.wait(timeout=60) == 0


def test_a_folder_laid_out_for_the_vendor_runs(flavour, avian, avian_jars, tmp_path):
    """scripts/lay-out-app with Avian, as docs/packaging.md tries a package's folder under Wine:
    the vendor's file holds Avian's lines and the defaults, and no TavlanPos.ini is written."""
    folder = tmp_path / "TAVLAN POS"
    script = Path(__file__).resolve().parents[2] / "scripts" / "lay-out-app"
    laid = subprocess.run([script, "--avian", avian, "--jar", avian_jars["app"], folder], capture_output=True,
                          text=True)
    assert laid.returncode == 0, laid
    app = App(flavour, folder)
    run = app.run(launcher=folder / "TavlanPOS.exe")

    assert (run.status, text(run.stdout)) == (0, b"args=0\nmain done\ncalisti"), run
    assert sorted(path.name for path in folder.iterdir()) == [
        "Brenmark.jar", "TavlanPOS.exe", "TavlanPOSc.exe", "TavlanPos.vendor.ini", "classpath.jar", "jfx", "jre"]
