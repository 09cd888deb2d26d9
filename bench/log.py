#!/usr/bin/python3
"""What the log of a windowed start costs, under Wine on a display of Xvfb's.

The Windows launcher starts the test double as from its icon (no standard handles, so that the
launcher captures the streams), in pairs with the log and without it (-Dtavlan.log=false),
interleaved, the order within a pair alternating. Reported: the median time from the process's
creation to JNI_CreateJavaVM and to the application's window for each, with a 95% bootstrap
interval of the median of the paired differences; and the throughput of an application that
writes 100 MiB to System.out as fast as it can (flood=100), with and without the log.
Usage: bench/log.py LAUNCHER TESTS_FOLDER WORK_FOLDER [PAIRS]
"""
import os
import re
import statistics
import subprocess
import sys
from pathlib import Path

from splash import WINE, lay_out_double, print_paired, wine_on_display

OFF = b"-Dtavlan.log=false\r\n"


def windowed(launcher, nohandles, folder, env, mode, log):
    """Starts the launcher without standard handles; the double's log once it ended."""
    ini = folder / "TavlanPos.ini"
    ini.write_bytes(ini.read_bytes().replace(OFF, b"") + (b"" if log else OFF))
    (folder / "fakejvm.log").unlink(missing_ok=True)
    (folder / "release").touch()
    windows_path = "Z:" + str(launcher).replace("/", "\\")
    status = subprocess.run([WINE, nohandles, windows_path], cwd=folder, env=dict(env, FAKEJVM=mode),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600).returncode
    assert status == 0, status
    return (folder / "fakejvm.log").read_text()


def start_times(log_text):
    return tuple(int(re.search(rf"^{what} after (\d+)$", log_text, re.M)[1]) / 1000 for what in ("create", "window"))


def main():
    launcher, tests, work = (Path(argument).resolve() for argument in sys.argv[1:4])
    pairs_wanted = int(sys.argv[4]) if len(sys.argv) > 4 else 40
    nohandles = tests / "nohandles.exe"
    folder = lay_out_double(tests, work)
    with wine_on_display(work) as env:
        for log in (True, False):
            windowed(launcher, nohandles, folder, env, "create=timed,main=shows", log)
        pairs = []
        for i in range(pairs_wanted):
            order = (True, False) if i % 2 else (False, True)
            pairs.append({log: start_times(windowed(launcher, nohandles, folder, env, "create=timed,main=shows", log))
                          for log in order})
        floods = {True: [], False: []}
        for i in range(5):
            for log in ((True, False) if i % 2 else (False, True)):
                text = windowed(launcher, nohandles, folder, env, "flood=100", log)
                floods[log].append(int(re.search(r"^flooded in (\d+)$", text, re.M)[1]))

    print(f"pairs: {len(pairs)}, machine: {os.cpu_count()} cores, {os.uname().release}")
    print_paired(pairs, "with the log", "without it")
    for log in (True, False):
        took = statistics.median(floods[log])
        print(f"100 MiB to System.out, {'with' if log else 'without'} the log: median {took} ms "
              f"({100 * 1000 / took:.0f} MiB/s, 5 runs)")


if __name__ == "__main__":
    main()
