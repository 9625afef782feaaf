#!/usr/bin/python3
"""Runs the programs of bench/vm/ with CPython, vlrun and VantaloomPlayer.

Each program exists as a vlasm program and as a Python program that does the
same work and prints the same answer. The script assembles every vlasm
program once, packs it into an applet for the player, checks that the three
runs print the same lines, then runs the three side by side for several
rounds (one run of each per program and round, in an order that rotates from
round to round) and prints the CPU time (user + system) of each run.

Every figure is the fastest of the rounds: other work on the machine only
ever adds time, so the fastest run is the one it disturbed least. "net" is
that time less the fastest time of the same runner for an empty program
(start-up and shut-down), measured in the same rounds; the ratios compare
net times. For strcat the script also times the bare copying that any
piece-by-piece build of the same string must do: memmove of the growing
prefix, 100 000 times.

In the same run the script counts the instructions each program executes in
each runner (valgrind's cachegrind, whole process, less the empty program):
the same on a busy machine as on an idle one, and the fair measure of what
the player's line hook adds to the VM. One table shows both, with the load
average before and after the timed rounds beside it. --times-only skips the
counting, --instructions-only the timing.

CPython is Debian's (/usr/bin/python3), whatever else PATH offers.

    bench/vm_compare.py [--build build/release] [--rounds 11] [--times-only | --instructions-only] [program ...]
"""

import argparse
import atexit
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROGRAMS = ["fib", "calls", "loop", "array", "strkeys", "strcat", "strjoin", "closures", "methods"]
CPYTHON = "/usr/bin/python3"
RUNNERS = ["cpython", "vlrun", "player"]


def cpu_time(argv):
    """Runs argv with its output discarded; returns the child's CPU time."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s" % (proc.returncode, " ".join(argv)))
    return usage.ru_utime + usage.ru_stime


def output(argv):
    r = subprocess.run(argv, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (r.returncode, " ".join(argv), r.stderr))
    return r.stdout


def instructions(argv):
    """Instructions executed by argv, all threads, under cachegrind."""
    r = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null"] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    m = re.search(r"I\s+refs:\s+([\d,]+)", r.stderr)
    if r.returncode != 0 or m is None:
        sys.exit("failed under valgrind: %s\n%s" % (" ".join(argv), r.stderr))
    return int(m.group(1).replace(",", ""))


def memmove_prefix_time(pieces=100000, rounds=5):
    """CPU time of memmove'ing a prefix of 1, 2, ..., pieces bytes."""
    libc = ctypes.CDLL(None)
    libc.memmove.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    src = ctypes.create_string_buffer(b"7" * pieces)
    dst = ctypes.create_string_buffer(pieces)
    memmove = libc.memmove
    runs = []
    for _ in range(rounds):
        start = time.process_time()
        for n in range(1, pieces + 1):
            memmove(dst, src, n)
        loop_start = time.process_time()
        for n in range(1, pieces + 1):
            pass
        runs.append((loop_start - start) - (time.process_time() - loop_start))
    return min(runs)


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def build_tools(build):
    """The programs of the Release build that the comparisons run."""
    build = os.path.abspath(build)
    tools = {
        "vlasm": os.path.join(build, "tools", "vlasm", "vlasm"),
        "vlpack": os.path.join(build, "tools", "vlpack", "vlpack"),
        "vlrun": os.path.join(build, "tools", "vlrun", "vlrun"),
        "player": os.path.join(build, "src", "player", "VantaloomPlayer"),
    }
    for path in tools.values():
        if not os.access(path, os.X_OK):
            sys.exit("missing %s: build the Release configuration first" % path)
    return tools


def assemble(tools, source, work, name):
    """The chunk of a vlasm program and the applet packed from it, in work."""
    chunk = os.path.join(work, name + ".vlb")
    applet = os.path.join(work, name + ".vla")
    output([tools["vlasm"], "-o", chunk, source])
    output([tools["vlpack"], "-o", applet, chunk])
    return chunk, applet


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--rounds", type=int, default=11)
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--times-only", action="store_true", help="time the runs, count no instructions")
    only.add_argument("--instructions-only", action="store_true", help="count instructions, time nothing")
    parser.add_argument("programs", nargs="*", default=PROGRAMS)
    args = parser.parse_args()
    for name in args.programs:
        if name not in PROGRAMS:
            sys.exit("unknown program %s (have: %s)" % (name, " ".join(PROGRAMS)))
    if not os.path.exists(CPYTHON):
        sys.exit("Debian's CPython is missing: apt-get install python3")
    timing = not args.instructions_only
    counting = not args.times_only
    if counting and shutil.which("valgrind") is None:
        sys.exit("counting instructions needs valgrind: apt-get install valgrind (or --times-only)")

    tools = build_tools(args.build)

    work = tempfile.mkdtemp(prefix="vm_compare.")
    atexit.register(shutil.rmtree, work, True)
    commands = {}
    with open(os.path.join(work, "empty.vlasm"), "w") as f:
        f.write("        RETURN r0 1\n")
    open(os.path.join(work, "empty.py"), "w").close()
    for name in ["empty"] + args.programs:
        source = os.path.join(work if name == "empty" else os.path.join(HERE, "vm"), name)
        chunk, applet = assemble(tools, source + ".vlasm", work, name)
        commands[name] = {
            "cpython": [CPYTHON, source + ".py"],
            "vlrun": [tools["vlrun"], chunk],
            "player": [tools["player"], "-QUIET", "-DEBUGDEVICE", "@stdout", applet],
        }

    # The same answer from all three (vlrun reports what it loaded on its
    # standard error, which output() leaves out).
    for name in args.programs:
        texts = {}
        for runner in RUNNERS:
            texts[runner] = output(commands[name][runner])
        if len(set(texts.values())) != 1:
            sys.exit("%s: the answers differ: %r" % (name, texts))
        print("%-9s %s" % (name, texts["cpython"].strip()))

    names = ["empty"] + args.programs
    net = {}
    loads = []
    if timing:
        loads.append(load_average())
        times = {(n, r): [] for n in names for r in RUNNERS}
        for round_no in range(args.rounds):
            for n in names:
                order = RUNNERS[round_no % 3:] + RUNNERS[:round_no % 3]
                for r in order:
                    times[(n, r)].append(cpu_time(commands[n][r]))
            sys.stderr.write("round %d of %d done\n" % (round_no + 1, args.rounds))
        loads.append(load_average())
        best = {key: min(v) for key, v in times.items()}
        start = {r: best[("empty", r)] for r in RUNNERS}
        for n in args.programs:
            net[n] = {r: max(best[(n, r)] - start[r], 1e-6) for r in RUNNERS}
    counts = {}
    if counting:
        raw = {(n, r): instructions(commands[n][r]) for n in names for r in RUNNERS}
        for n in args.programs:
            counts[n] = {r: (raw[(n, r)] - raw[("empty", r)]) / 1e6 for r in RUNNERS}

    print()
    if timing:
        print("CPU seconds (user + system), fastest of %d rounds, less the empty program's (CPython %.3f, "
              "vlrun %.3f, player %.3f); load average %s before the rounds, %s after" %
              (args.rounds, start["cpython"], start["vlrun"], start["player"], loads[0], loads[1]))
    if counting:
        print("Instructions (millions), whole process less the empty program's (CPython %.1f, vlrun %.1f, "
              "player %.1f)" % tuple(raw[("empty", r)] / 1e6 for r in RUNNERS))
    print()
    header = "%-9s" % "program"
    if timing:
        header += " | %8s %8s %8s %9s %9s" % ("CPython", "vlrun", "player", "Py/player", "pl/vlrun")
    if counting:
        header += " | %9s %9s %9s %9s %9s" % ("CPython", "vlrun", "player", "Py/player", "pl/vlrun")
    print(header)
    for n in args.programs:
        line = "%-9s" % n
        if timing:
            t = net[n]
            line += " | %8.3f %8.3f %8.3f %8.2fx %8.2fx" % (t["cpython"], t["vlrun"], t["player"],
                                                          t["cpython"] / t["player"], t["player"] / t["vlrun"])
        if counting:
            c = counts[n]
            line += " | %9.1f %9.1f %9.1f %8.2fx %8.3fx" % (c["cpython"], c["vlrun"], c["player"],
                                                           c["cpython"] / c["player"], c["player"] / c["vlrun"])
        print(line)
    if timing and "strcat" in args.programs:
        copying = memmove_prefix_time()
        print()
        print("strcat against the bare copying (memmove of the growing prefix, %.3f s): "
              "vlrun %.2fx, player %.2fx" % (copying, net["strcat"]["vlrun"] / copying,
                                             net["strcat"]["player"] / copying))


if __name__ == "__main__":
    main()
