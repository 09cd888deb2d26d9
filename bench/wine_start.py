#!/usr/bin/python3
"""What a change costs a start of the Windows launcher under Wine, on a display of Xvfb's.

Two builds of the launcher start the test double in one application folder without splash.png, in
pairs, interleaved, the order within a pair alternating. Reported, from the process's creation:
the median time to the call of JNI_CreateJavaVM and to the application's window, which the double
shows at once (create=timed), for each build, with a 95% bootstrap interval of the median of the
differences.
Usage: bench/wine_start.py LAUNCHER EARLIER_LAUNCHER TESTS_FOLDER WORK_FOLDER [PAIRS]
"""
import os
import statistics
import sys
from pathlib import Path

from splash import interval, lay_out_double, timed, wine_on_display


def main():
    launcher, earlier, tests, work = (Path(argument).resolve() for argument in sys.argv[1:5])
    pairs_wanted = int(sys.argv[5]) if len(sys.argv) > 5 else 40
    folder = lay_out_double(tests, work)
    with wine_on_display(work) as env:
        builds = {"this": launcher, "earlier": earlier}
        for _ in range(3):
            for build in builds.values():
                timed(build, folder, env)
        pairs = []
        for i in range(pairs_wanted):
            order = ("this", "earlier") if i % 2 else ("earlier", "this")
            pairs.append({name: timed(builds[name], folder, env) for name in order})

    print(f"pairs: {len(pairs)}, machine: {os.cpu_count()} cores, {os.uname().release}")
    for name, index in (("to JNI_CreateJavaVM", 0), ("to the application's window", 1)):
        this = statistics.median(pair["this"][index] for pair in pairs)
        before = statistics.median(pair["earlier"][index] for pair in pairs)
        difference, low, high = interval([pair["this"][index] - pair["earlier"][index] for pair in pairs])
        print(f"{name}: this build {this:.1f} ms, the earlier {before:.1f} ms, "
              f"median difference {difference:+.1f} ms (95% interval {low:+.1f} to {high:+.1f})")


if __name__ == "__main__":
    main()
