#!/usr/bin/python3
"""What the splash costs a start and what it gives, under Wine on a display of Xvfb's.

The Windows launcher starts the test double in an application folder, in pairs with and without
splash.png (a 480 x 270 picture), interleaved, the order within a pair alternating. Reported, from
the process's creation: the median time to the call of JNI_CreateJavaVM and to the application's
window, which the double shows at once (it logs both, create=timed), with and without the picture,
with a 95% bootstrap interval of the median of the differences; and the time to the splash on the
screen, as tests/probe sees it, polling every few milliseconds from before the launcher starts.
Usage: bench/splash.py LAUNCHER TESTS_FOLDER WORK_FOLDER [PAIRS]
"""
import contextlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from conftest import DEFAULT_LINES, png, xvfb  # noqa: E402

WINE = str(Path(__file__).resolve().parent.parent / "tests" / "wine-run")


def start(launcher, folder, env, mode):
    """Starts the launcher in `folder`; its status once it ended."""
    (folder / "fakejvm.log").unlink(missing_ok=True)
    return subprocess.run([WINE, launcher], cwd=folder, env=dict(env, FAKEJVM=mode), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode


def timed(launcher, folder, env):
    """Milliseconds from the process's creation to JNI_CreateJavaVM and to the application's
    window, which the double shows at once."""
    (folder / "release").touch()
    assert start(launcher, folder, env, "create=timed,main=shows") == 0
    log = (folder / "fakejvm.log").read_text()
    return tuple(int(re.search(rf"^{what} after (\d+)$", log, re.M)[1]) / 1000 for what in ("create", "window"))


def to_splash(launcher, folder, env, probe):
    """Milliseconds from the process's creation to the splash on the screen, as the probe, started
    before the launcher, sees it."""
    watching = subprocess.Popen([WINE, probe, "splash", "0", "60"], env=env, stdout=subprocess.PIPE, text=True)
    time.sleep(1)
    (folder / "go").unlink(missing_ok=True)
    started = subprocess.Popen([WINE, launcher], cwd=folder, env=dict(env, FAKEJVM="create=waits"),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out, _ = watching.communicate(timeout=120)
    (folder / "go").touch()
    status = started.wait(timeout=120)
    assert status == 0 and "after" in out, (status, out, (folder / "fakejvm.log").read_text())
    return int(re.search(r"^after (\d+)$", out, re.M)[1])


def interval(differences, rounds=2000):
    rng = random.Random(1)
    estimates = sorted(statistics.median(rng.choice(differences) for _ in differences) for _ in range(rounds))
    return statistics.median(differences), estimates[int(0.025 * rounds)], estimates[int(0.975 * rounds)]


def print_paired(pairs, on, off):
    """The medians of pairs of (to JNI_CreateJavaVM, to the window), keyed True and False, and the
    median of their paired differences, which is not the difference of the two medians."""
    for name, index in (("to JNI_CreateJavaVM", 0), ("to the application's window", 1)):
        with_ = statistics.median(pair[True][index] for pair in pairs)
        without = statistics.median(pair[False][index] for pair in pairs)
        difference, low, high = interval([pair[True][index] - pair[False][index] for pair in pairs])
        print(f"{name}: {on} {with_:.1f} ms, {off} {without:.1f} ms, "
              f"median of the paired differences {difference:+.1f} ms (95% interval {low:+.1f} to {high:+.1f})")


def lay_out_double(tests, work):
    """A fresh application folder in `work` with the test double of `tests` as its runtime."""
    shutil.rmtree(work, ignore_errors=True)
    folder = work / "app"
    (folder / "jre/bin/server").mkdir(parents=True)
    shutil.copy(tests / "fakejvm.dll", folder / "jre/bin/server/jvm.dll")
    shutil.copy(tests / "ucrt_io.dll", folder / "jre/bin")
    (folder / "TavlanPos.ini").write_bytes(b"".join(line + b"\r\n" for line in DEFAULT_LINES))
    return folder


@contextlib.contextmanager
def wine_on_display(work):
    """The environment of a Wine prefix in `work`, with a display of Xvfb's and a running server."""
    server = xvfb(1024, 768)
    env = dict(os.environ, DISPLAY=next(server), WINEPREFIX=str(work / "prefix"), HOME=str(work),
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    subprocess.run([WINE, "wineboot", "--init"], env=env, capture_output=True, check=True, timeout=300)
    subprocess.Popen(["/usr/lib/wine/wineserver", "-p"], env=env).wait()
    try:
        yield env
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=env, capture_output=True)
        next(server, None)


def main():
    launcher, tests, work = (Path(argument).resolve() for argument in sys.argv[1:4])
    pairs_wanted = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    folder = lay_out_double(tests, work)
    picture = png(480, 270)
    probe = tests / "probe.exe"

    with wine_on_display(work) as env:
        def with_splash(on):
            if on:
                (folder / "splash.png").write_bytes(picture)
            else:
                (folder / "splash.png").unlink(missing_ok=True)

        for _ in range(3):
            with_splash(True), timed(launcher, folder, env)
            with_splash(False), timed(launcher, folder, env)
        pairs = []
        for i in range(pairs_wanted):
            pair = {}
            for on in ((True, False) if i % 2 else (False, True)):
                with_splash(on)
                pair[on] = timed(launcher, folder, env)
            pairs.append(pair)
        with_splash(True)
        seen = [to_splash(launcher, folder, env, probe) for _ in range(10)]

    print(f"pairs: {len(pairs)}, machine: {os.cpu_count()} cores, {os.uname().release}")
    print_paired(pairs, "with splash.png", "without it")
    print(f"to the splash on the screen: median {statistics.median(seen):.0f} ms, "
          f"{min(seen)} to {max(seen)} ms (of {len(seen)} starts)")

if __name__ == "__main__":
    main()
