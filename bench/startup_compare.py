#!/usr/bin/python3
"""Start-up and shut-down of the player on an empty applet, beside python3 and lua5.4.

The player runs an applet whose main chunk returns at once (headless, its
output to the debug device), CPython runs `-c pass` and Lua `-e ''`. The
script runs the three in rounds, one run of each per round in an order that
rotates from round to round, and takes each process's CPU time (user +
system, from wait4) and its minor page faults. It prints, per runner, the
fastest, median and slowest run, and the player's ratio to each anchor:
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
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CPYTHON = "/usr/bin/python3"
LUA = "lua5.4"
RUNNERS = ["player", "python3", "lua5.4"]


def run_once(argv, env):
    """CPU seconds (user + system) and minor faults of one run."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime, usage.ru_minflt


def instructions(argv, env):
    r = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null"] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, env=env)
    m = re.search(r"I\s+refs:\s+([\d,]+)", r.stderr)
    if r.returncode != 0 or m is None:
        sys.exit("failed under valgrind: %s\n%s" % (" ".join(argv), r.stderr))
    return int(m.group(1).replace(",", ""))


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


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
    lua = shutil.which(LUA)
    if lua is None:
        sys.exit("the anchor %s is missing: apt-get install lua5.4" % LUA)
    if not os.path.exists(CPYTHON):
        sys.exit("Debian's CPython is missing: apt-get install python3")
    build = os.path.abspath(args.build)
    tools = {
        "vlasm": os.path.join(build, "tools", "vlasm", "vlasm"),
        "vlpack": os.path.join(build, "tools", "vlpack", "vlpack"),
        "player": os.path.join(build, "src", "player", "VantaloomPlayer"),
    }
    for path in tools.values():
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the Release configuration first" % path)

    work = tempfile.mkdtemp(prefix="startup_compare.")
    atexit.register(shutil.rmtree, work, True)
    with open(os.path.join(work, "empty.vlasm"), "w") as f:
        f.write("        RETURN r0 1\n")
    chunk = os.path.join(work, "empty.vlb")
    applet = os.path.join(work, "empty.vla")
    for argv in ([tools["vlasm"], "-o", chunk, os.path.join(work, "empty.vlasm")],
                 [tools["vlpack"], "-o", applet, chunk]):
        if subprocess.run(argv, capture_output=True).returncode != 0:
            sys.exit("failed: %s" % " ".join(argv))
    env = dict(os.environ, VANTALOOM_HEADLESS="1")
    commands = {
        "player": [tools["player"], "-QUIET", "-DEBUGDEVICE", "@stdout", applet],
        "python3": [CPYTHON, "-c", "pass"],
        "lua5.4": [lua, "-e", ""],
    }

    loads = [load_average()]
    times = {r: [] for r in RUNNERS}
    faults = {r: [] for r in RUNNERS}
    for round_no in range(args.rounds):
        order = RUNNERS[round_no % 3:] + RUNNERS[:round_no % 3]
        for r in order:
            t, f = run_once(commands[r], env)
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
    for anchor in ["python3", "lua5.4"]:
        per_round = sorted(p / a for p, a in zip(times["player"], times[anchor]))
        print("player / %-7s fastest %.2fx, median %.2fx; by round: %.2fx to %.2fx, median %.2fx" %
              (anchor, min(times["player"]) / min(times[anchor]), median(times["player"]) / median(times[anchor]),
               per_round[0], per_round[-1], median(per_round)))
    if args.instructions:
        if shutil.which("valgrind") is None:
            sys.exit("counting instructions needs valgrind: apt-get install valgrind")
        print()
        counts = {r: instructions(commands[r], env) for r in RUNNERS}
        print("Instructions (millions, one run, whole process): " +
              ", ".join("%s %.1f" % (r, counts[r] / 1e6) for r in RUNNERS))


if __name__ == "__main__":
    main()
