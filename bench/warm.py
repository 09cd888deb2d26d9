#!/usr/bin/python3
"""What the launcher's class-data cache (-Dtavlan.classDataCache=true) gives the JavaFX demo's
start, with the Linux launcher on a display of Xvfb's, on OpenJDK 17 (the demo's jlink runtime)
and on Temurin 25 where it is installed.

For each runtime, with a cache folder of its own: one start with the line and no cache (the first
start, which makes it as its JVM ends), then starts in pairs with the line (the cache there) and
without, interleaved, the order within a pair alternating. Reported: the median time from the
launcher's start to the demo's window (the demo prints "shown" as JavaFX shows it) with and
without, the median of the paired differences with a 95% bootstrap interval, the first start's
end against the median end without the line, and the cache's size. The picture (an SVG drawn
with matplotlib) shows every start's time to the window.
Usage: bench/warm.py APP_FOLDER LAUNCHER PICTURE [PAIRS]
"""
import os
import shutil
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from cds import OPTIONS, interval, timed_start  # noqa: E402
from conftest import TEMURIN_25, xvfb  # noqa: E402

LINE = "-Dtavlan.classDataCache=true"


# Temurin has no path to Debian's JavaFX libraries of its own, and warns of what JavaFX 11 calls.
TEMURIN_OPTIONS = ["-Djava.library.path=/usr/lib/x86_64-linux-gnu/jni", "--enable-native-access=javafx.graphics",
                   "--sun-misc-unsafe-memory-access=allow"]


def start(launcher, folder, env, cached):
    """Milliseconds from the launcher's start to the window, and to its end."""
    extra = TEMURIN_OPTIONS if (folder / "jre").resolve() == TEMURIN_25.resolve() else []
    return timed_start(launcher, folder, env, OPTIONS + extra + ([LINE] if cached else []))


def runtimes(app):
    """(name, folder) of each runtime at hand: the demo's own, and Temurin 25 with the same files."""
    found = [("OpenJDK 17", app)]
    if (TEMURIN_25 / "lib/server/libjvm.so").exists():
        other = app.with_name(app.name + "-temurin-25")
        shutil.rmtree(other, ignore_errors=True)
        other.mkdir()
        for entry in app.iterdir():
            if entry.name not in ("jre", "TavlanPos.ini"):
                (other / entry.name).symlink_to(entry.resolve())
        (other / "jre").symlink_to(TEMURIN_25)
        found.append(("Temurin 25", other))
    else:
        print(f"Temurin 25 is not installed at {TEMURIN_25}: OpenJDK 17 alone")
    return found


def cache_files(cache):
    """A dynamic archive on JDK 17, an AOT cache on 25."""
    return [path for suffix in ("*.jsa", "*.aot") for path in (cache / "tavlanpos").glob(suffix)]


def measure(launcher, folder, env, pairs_wanted):
    cache = folder.with_name(folder.name + "-cache")
    shutil.rmtree(cache, ignore_errors=True)
    env = dict(env, XDG_CACHE_HOME=str(cache))
    first = start(launcher, folder, env, True)
    # On JDK 25 a process of the launcher's own makes the cache once the till has ended.
    deadline = time.monotonic() + 30
    while (list((cache / "tavlanpos").glob("*.making")) or not cache_files(cache)) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not cache_files(cache):
        sys.exit(f"no cache was made in {cache}")
    start(launcher, folder, env, False)  # the disk's cache warm for both
    pairs = []
    for i in range(pairs_wanted):
        pair = {}
        for cached in ((True, False) if i % 2 else (False, True)):
            pair[cached] = start(launcher, folder, env, cached)
        pairs.append(pair)
    size = sum(path.stat().st_size for path in cache_files(cache))
    return first, pairs, size


def report(name, first, pairs, size):
    without = statistics.median(pair[False][0] for pair in pairs)
    with_ = statistics.median(pair[True][0] for pair in pairs)
    difference, low, high = interval([pair[True][0] - pair[False][0] for pair in pairs])
    end_without = statistics.median(pair[False][1] for pair in pairs)
    print(f"{name}: to the window, from the second start: without the line {without:.0f} ms, with it "
          f"{with_:.0f} ms, median of the paired differences {difference:+.0f} ms (95% interval {low:+.0f} to "
          f"{high:+.0f}), ratio {with_ / without:.3f}")
    print(f"{name}: the first start with the line: window {first[0]:.0f} ms, end {first[1]:.0f} ms, "
          f"{(first[1] - end_without) / 1000:+.1f} s against the median end without it ({end_without:.0f} ms); "
          f"cache {size / 1024 / 1024:.1f} MiB")


def draw(results, picture):
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    figure, axes = plt.subplots(figsize=(7, 1.6 + 1.1 * len(results)))
    rows, labels = 0, []
    for name, (first, pairs, _) in results:
        for label, times, colour in ((f"{name}, without the line", [p[False][0] for p in pairs], "#888888"),
                                     (f"{name}, with the cache", [p[True][0] for p in pairs], "#1f6fb4"),
                                     (f"{name}, first start (makes it)", [first[0]], "#d9822b")):
            axes.scatter(times, [rows] * len(times), color=colour, s=18, alpha=0.8)
            labels.append(label)
            rows += 1
    axes.set_yticks(range(rows), labels)
    axes.invert_yaxis()
    axes.set_xlabel("ms from the launcher's start to the JavaFX demo's window")
    axes.set_xlim(left=0)
    axes.grid(axis="x", color="#dddddd")
    figure.tight_layout()
    figure.savefig(picture, metadata={"Date": None})


def main():
    app, launcher, picture = (Path(argument).resolve() for argument in sys.argv[1:4])
    pairs_wanted = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    server = xvfb(1024, 768)
    env = dict(os.environ, DISPLAY=next(server))
    try:
        results = [(name, measure(launcher, folder, env, pairs_wanted)) for name, folder in runtimes(app)]
    finally:
        next(server, None)
    print(f"pairs: {pairs_wanted}, machine: {os.cpu_count()} cores, {os.uname().release}")
    for name, (first, pairs, size) in results:
        report(name, first, pairs, size)
    draw(results, picture)
    print(f"picture: {picture}")


if __name__ == "__main__":
    main()
