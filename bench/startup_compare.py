#!/usr/bin/python3
"""Start-up and shut-down of the player on an empty applet, beside python3.

The player runs an applet whose main chunk returns at once (headless, its
output to the debug device) and CPython runs `-c pass`. The
script runs the two in rounds, one run of each per round in an order that
rotates from round to round, and takes each process's CPU time (user +
system, from wait4) and its minor page faults. It prints, per runner, the
fastest, median and slowest run, and the player's ratio to the anchor:
fastest against fastest, median against median, and the spread of the
ratio within a round (the player's run against the anchor's run of the
same round), which shows how often an aim holds run by run.

With --instructions it also counts the instructions of one run of each
under valgrind (cachegrind, whole process), which the machine's load does
not change.

CPython is Debian's (/usr/bin/python3), whatever else PATH offers.

    bench/startup_compare.py [--build build/release] [--rounds 50] [--instructions]
"""

import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

from vm_compare import CPYTHON, ROOT, assemble, build_tools, instructions, load_average

RUNNERS = ["player", "python3"]


def run_once(argv):
    """CPU seconds (user + system) and minor faults of one run."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime, usage.ru_minflt


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--instructions", action="store_true", help="also count instructions under valgrind")
    args = parser.parse_args()
    if not os.path.exists(CPYTHON):
        sys.exit("Debian's CPython is missing: apt-get install python3")
    tools = build_tools(args.build)

    work = tempfile.mkdtemp(prefix="startup_compare.")
    atexit.register(shutil.rmtree, work, True)
    with open(os.path.join(work, "empty.vlasm"), "w") as f:
        f.write("        RETURN r0 1\n")
    _, applet = assemble(tools, os.path.join(work, "empty.vlasm"), work, "empty")
    # Every run, the counted ones too, without a window.
    os.environ["VANTALOOM_HEADLESS"] = "1"
    commands = {
        "player": [tools["player"], "-QUIET", "-DEBUGDEVICE", "@stdout", applet],
        "python3": [CPYTHON, "-c", "pass"],
    }

    loads = [load_average()]
    times = {r: [] for r in RUNNERS}
    faults = {r: [] for r in RUNNERS}
    for round_no in range(args.rounds):
        order = RUNNERS[round_no % len(RUNNERS):] + RUNNERS[:round_no % len(RUNNERS)]
        for r in order:
            t, f = run_once(commands[r])
            times[r].append(t)
            faults[r].append(f)
    loads.append(load_average())

    print("CPU ms (user + system) of %d interleaved runs each; load average %s before, %s after" %
          (args.rounds, loads[0], loads[1]))
    print()
    print("%-8s %8s %8s %8s %12s" % ("runner", "fastest", "median", "slowest", "minor faults"))
    for r in RUNNERS:
        print("%-8s %8.2f %8.2f %8.2f %12d" % (r, min(times[r]) * 1e3, median(times[r]) * 1e3, max(times[r]) * 1e3,
                                               median(faults[r])))
    print()
    for anchor in ["python3"]:
        per_round = sorted(p / a for p, a in zip(times["player"], times[anchor]))
        print("player / %-7s fastest %.2fx, median %.2fx; by round: %.2fx to %.2fx, median %.2fx" %
              (anchor, min(times["player"]) / min(times[anchor]), median(times["player"]) / median(times[anchor]),
               per_round[0], per_round[-1], median(per_round)))
    if args.instructions:
        if shutil.which("valgrind") is None:
            sys.exit("counting instructions needs valgrind: apt-get install valgrind")
        print()
        counts = {r: instructions(commands[r]) for r in RUNNERS}
        print("Instructions (millions, one run, whole process): " +
              ", ".join("%s %.1f" % (r, counts[r] / 1e6) for r in RUNNERS))


if __name__ == "__main__":
    main()
