#!/usr/bin/python3
"""What a class-data archive of the application gives the JavaFX demo's start, with the Linux
launcher on a display of Xvfb's.

The archive is made once, as a vendor makes it when packaging: the runtime's base archive
(java -Xshare:dump), then one start of the till with -XX:ArchiveClassesAtExit=app.jsa. Then the
launcher starts the demo in pairs without and with -XX:SharedArchiveFile=app.jsa, interleaved, the
order within a pair alternating. Reported: the median time from the launcher's start to the
demo's window on the screen (the demo prints "shown" as JavaFX shows it), with and without the
archive, and the median of the differences with a 95% bootstrap interval.
Usage: bench/cds.py APP_FOLDER LAUNCHER [PAIRS]
"""
import os
import random
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from conftest import xvfb  # noqa: E402

OPTIONS = ["--module-path=./jfx", "-Xms30m", "-Xmx60m", "--add-modules=javafx.controls", "-Dprism.order=sw",
           "-Dtavlan.demo.reportShown=true", "-Dtavlan.demo.closeAfterMs=200"]
ARCHIVE = "app.jsa"


def timed_start(launcher, folder, env, lines):
    """Milliseconds from the launcher's start to the window, and to its end, with `lines` as the
    option file; a start that fails, or says anything on standard error, ends the benchmark."""
    (folder / "TavlanPos.ini").write_text("".join(line + "\n" for line in lines))
    started = time.perf_counter()
    process = subprocess.Popen([launcher], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    shown = None
    for line in process.stdout:
        if line.startswith(b"shown"):
            shown = (time.perf_counter() - started) * 1000
    status, said = process.wait(timeout=180), process.stderr.read()
    if status != 0 or shown is None or said:
        sys.exit(f"the demo did not show its window in {folder}, or said: {said.decode()}")
    return shown, (time.perf_counter() - started) * 1000


def start(launcher, folder, env, extra):
    """Milliseconds from the launcher's start to the window, once the start has ended."""
    return timed_start(launcher, folder, env, OPTIONS + extra)[0]


def interval(differences, rounds=2000):
    rng = random.Random(1)
    estimates = sorted(statistics.median(rng.choice(differences) for _ in differences) for _ in range(rounds))
    return statistics.median(differences), estimates[int(0.025 * rounds)], estimates[int(0.975 * rounds)]


def main():
    folder, launcher = (Path(argument).resolve() for argument in sys.argv[1:3])
    pairs_wanted = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    server = xvfb(1024, 768)
    env = dict(os.environ, DISPLAY=next(server))
    try:
        subprocess.run([folder / "jre/bin/java", "-Xshare:dump"], check=True, capture_output=True)
        (folder / ARCHIVE).unlink(missing_ok=True)
        start(launcher, folder, env, [f"-XX:ArchiveClassesAtExit={ARCHIVE}"])
        if not (folder / ARCHIVE).exists():
            sys.exit("the JVM wrote no archive")
        archived = [f"-XX:SharedArchiveFile={ARCHIVE}"]
        for _ in range(2):
            start(launcher, folder, env, []), start(launcher, folder, env, archived)
        pairs = []
        for i in range(pairs_wanted):
            pair = {}
            for on in ((True, False) if i % 2 else (False, True)):
                pair[on] = start(launcher, folder, env, archived if on else [])
            pairs.append(pair)
    finally:
        next(server, None)

    print(f"pairs: {len(pairs)}, machine: {os.cpu_count()} cores, {os.uname().release}")
    without = statistics.median(pair[False] for pair in pairs)
    with_ = statistics.median(pair[True] for pair in pairs)
    difference, low, high = interval([pair[True] - pair[False] for pair in pairs])
    print(f"to the window: without the archive {without:.0f} ms, with it {with_:.0f} ms, "
          f"median difference {difference:+.0f} ms (95% interval {low:+.0f} to {high:+.0f}), "
          f"ratio {with_ / without:.3f}")
    print(f"archive: {(folder / ARCHIVE).stat().st_size / 1024 / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
