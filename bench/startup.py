#!/usr/bin/python3
"""Start-up of the Linux launcher against the runtime's own java launcher.

Both start the same trivial main class in the same application folder with the same options
(the class path and the default option file). The runs are paired and interleaved, the order
within a pair alternating, so that drift on the machine hits both alike. Reported: the median
wall time to exit and the median peak resident memory (the kernel's maxrss, as /usr/bin/time -v
shows it), each as a ratio launcher/java with a 95% bootstrap interval over the pairs; and, from
callgrind, the instructions each launcher executes before it calls JNI_CreateJavaVM with the
real JVM, loading it included (and the launcher's with the test double, whose count repeats
exactly), and the launcher's share of a whole start.
Usage: bench/startup.py APP_FOLDER LAUNCHER FAKE_JVM [PAIRS]
"""
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

OPTIONS = ["-Djava.class.path=./Brenmark.jar", "--module-path=./jfx", "-Xms30m", "-Xmx60m"]


def measure(command, folder):
    """Wall seconds to exit and peak resident KiB of one run."""
    started = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed in {folder}")
    return elapsed, usage.ru_maxrss


def ratio_interval(pairs, index, rounds=2000):
    """Median of launcher/java and a 95% bootstrap interval of it."""
    rng = random.Random(1)
    def median_ratio(sample):
        return statistics.median(p[0][index] for p in sample) / statistics.median(p[1][index] for p in sample)
    estimates = sorted(median_ratio([rng.choice(pairs) for _ in pairs]) for _ in range(rounds))
    return median_ratio(pairs), estimates[int(0.025 * rounds)], estimates[int(0.975 * rounds)]


def instructions(command, folder):
    """Instructions executed before JNI_CreateJavaVM is entered, and in the whole run."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-before=JNI_CreateJavaVM",
                        f"--callgrind-out-file={out}/cg"] + command, cwd=folder, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        before, after = (int(re.search(r"^summary: (\d+)", Path(out, name).read_text(), re.M).group(1))
                         for name in ("cg.1", "cg"))
    return before, before + after


def main():
    app, launcher, fake = (Path(argument).resolve() for argument in sys.argv[1:4])
    pairs_wanted = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    (app / "TavlanPos.ini").write_bytes(b"".join(o.encode() + b"\n" for o in OPTIONS[1:]))
    ours = [str(launcher)]
    stock = [str(app / "jre/bin/java")] + OPTIONS + ["TavlanPOS"]

    os.chdir(app)
    for _ in range(3):
        measure(ours, app), measure(stock, app)
    pairs = []
    for i in range(pairs_wanted):
        if i % 2:
            java = measure(stock, app)
            pairs.append((measure(ours, app), java))
        else:
            pairs.append((measure(ours, app), measure(stock, app)))

    with tempfile.TemporaryDirectory() as fake_app:
        (Path(fake_app) / "jre/lib/server").mkdir(parents=True)
        shutil.copy(fake, Path(fake_app) / "jre/lib/server/libjvm.so")
        shutil.copy(app / "TavlanPos.ini", fake_app)
        ours_with_double, _ = instructions(ours, fake_app)
    # Both with the real JVM: loading it is part of either start.
    ours_before, ours_total = instructions(ours, app)
    stock_before, _ = instructions(stock, app)

    print(f"pairs: {len(pairs)}, machine: {os.cpu_count()} cores, {os.uname().release}")
    for name, index, unit, scale in (("wall time to exit", 0, "ms", 1000), ("peak resident memory", 1, "MiB", 1 / 1024)):
        ratio, low, high = ratio_interval(pairs, index)
        ours_median = statistics.median(p[0][index] for p in pairs) * scale
        stock_median = statistics.median(p[1][index] for p in pairs) * scale
        print(f"{name}: launcher {ours_median:.1f} {unit}, java {stock_median:.1f} {unit}, "
              f"ratio {ratio:.3f} (95% interval {low:.3f} to {high:.3f})")
    print(f"instructions before JNI_CreateJavaVM: launcher {ours_before:,}, java {stock_before:,}, "
          f"ratio {ours_before / stock_before:.3f}; the launcher with the test double {ours_with_double:,}")
    print(f"the launcher's share of a whole start-up ({ours_total:,} instructions with the real JVM): "
          f"{100 * ours_with_double / ours_total:.2f}%")


if __name__ == "__main__":
    main()
