#!/usr/bin/env python3
"""The transition effects' rows of the speed table, in one command.

Builds fx_bench in the Release configuration (unless --no-build), runs it
pinned to one core on the 1920 x 1080 display and prints three tables:

  pieces   the effects of many narrow pieces (ids 0-46, 83, 88-96): a
           frame over memcpy of the area it draws, as a BGPic and as a
           layer in plain mode (aim 3x) and in layer mode (aim 6x);
  fades    FADE and DISSOLVE: a frame over memcpy of a whole frame (aim 8x);
  frames   every effect id as a BGPic in plain mode: a frame over memcpy of
           a whole frame (aim 8x), with OpenCV's remap of the same points
           beside WATER and STRUDEL and pixman's scaling beside the scaling
           effects.

Each benchmark row runs the effect and its anchors interleaved in the same
iterations; with --repetitions N the rows run N times in random order and
the tables give the median ratio. --callgrind EFFECT[:WAY] instead counts
the instructions of one effect's run (valgrind, the effect runner only)
per frame, which a shared machine does not disturb.

  bench/fx_rows.py                       # all three tables
  bench/fx_rows.py --tables pieces --repetitions 3 --cpu 5
  bench/fx_rows.py --callgrind 19:2      # VBLINDS8 in layer mode
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

NAMES = {
    0: "HSTRIPES", 1: "HSTRIPES2", 2: "HSTRIPES4", 3: "HSTRIPES8", 4: "HSTRIPES16", 5: "HSTRIPES32",
    6: "HSTRIPES64", 7: "VSTRIPES", 8: "VSTRIPES2", 9: "VSTRIPES4", 10: "VSTRIPES8", 11: "VSTRIPES16",
    12: "VSTRIPES32", 13: "VSTRIPES64", 14: "HBLINDS8", 15: "HBLINDS16", 16: "HBLINDS32", 17: "HBLINDS64",
    18: "HBLINDS128", 19: "VBLINDS8", 20: "VBLINDS16", 21: "VBLINDS32", 22: "VBLINDS64", 23: "VBLINDS128",
    24: "VOPENCURTAIN", 25: "VCLOSECURTAIN", 26: "HOPENCURTAIN", 27: "HCLOSECURTAIN", 28: "BARS",
    29: "QUARTERS", 30: "REVEALLEFT", 31: "REVEALRIGHT", 32: "REVEALTOP", 33: "REVEALBOTTOM", 34: "VLINES2",
    35: "HLINES2", 36: "HLINES", 37: "VLINES", 38: "RECTCENTER", 39: "RECTNORTH", 40: "RECTNORTHEAST",
    41: "RECTEAST", 42: "RECTSOUTHEAST", 43: "RECTSOUTH", 44: "RECTSOUTHWEST", 45: "RECTWEST",
    46: "RECTNORTHWEST", 55: "STRETCHLEFT", 56: "STRETCHRIGHT", 57: "STRETCHTOP", 58: "STRETCHBOTTOM",
    59: "HSTRETCHCENTER", 60: "VSTRETCHCENTER", 61: "ZOOMCENTER", 62: "ZOOMNORTH", 63: "ZOOMNORTHEAST",
    64: "ZOOMEAST", 65: "ZOOMSOUTHEAST", 66: "ZOOMSOUTH", 67: "ZOOMSOUTHWEST", 68: "ZOOMWEST",
    69: "ZOOMNORTHWEST", 70: "HFLOWTOP", 71: "HFLOWBOTTOM", 72: "VFLOWLEFT", 73: "VFLOWRIGHT",
    74: "HOPENGATE", 75: "HCLOSEGATE", 76: "VOPENGATE", 77: "VCLOSEGATE", 78: "PUSHLEFT", 79: "PUSHRIGHT",
    80: "PUSHTOP", 81: "PUSHBOTTOM", 82: "PUZZLE", 83: "DIAGONAL", 84: "ROLLTOP", 85: "ROLLLEFT",
    86: "WALLPAPERTOP", 87: "WALLPAPERLEFT", 88: "RECTBACKCENTER", 89: "RECTBACKNORTH",
    90: "RECTBACKNORTHEAST", 91: "RECTBACKEAST", 92: "RECTBACKSOUTHEAST", 93: "RECTBACKSOUTH",
    94: "RECTBACKSOUTHWEST", 95: "RECTBACKWEST", 96: "RECTBACKNORTHWEST", 97: "CLOCKWIPE", 98: "STAR",
    99: "HSTRANGEPUSH", 100: "VSTRANGEPUSH", 101: "SLIDELEFT", 102: "SLIDERIGHT", 103: "SLIDETOP",
    104: "SLIDEBOTTOM", 105: "SPIRAL", 106: "SWISS", 107: "QUADRECT", 108: "HSPLIT", 109: "VSPLIT",
    110: "UPNDOWN", 111: "CARDTOP", 112: "CARDBOTTOM", 114: "SUN", 115: "CROSSFADE", 116: "FADE",
    117: "BLEND", 118: "ZOOMIN", 119: "ZOOMOUT", 120: "CRUSHLEFT", 121: "CRUSHRIGHT", 122: "CRUSHTOP",
    123: "CRUSHBOTTOM", 124: "VFLIPCOIN", 125: "VLOWFLIPCOIN", 126: "HFLIPCOIN", 127: "HLOWFLIPCOIN",
    128: "TURNDOWNTOP", 129: "TURNDOWNBOTTOM", 130: "TURNDOWNLEFT", 131: "TURNDOWNRIGHT",
    132: "PIXELZOOM1", 133: "PIXELZOOM2", 134: "WATER1", 135: "WATER2", 136: "WATER3", 137: "WATER4",
    138: "STRUDEL", 139: "DISSOLVE",
}
PIECES = list(range(0, 47)) + [83] + list(range(88, 97))
FADES = [116, 139]
WAYS = {0: "BGPic", 1: "layer, plain", 2: "layer mode"}


def alternation(ids):
    return "|".join(str(i) for i in ids)


def build(build_dir):
    if not os.path.isdir(build_dir):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DVL_BUILD_TESTS=ON", "-DVL_BUILD_BENCH=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j3", "--target", "fx_bench"], check=True,
                   stdout=subprocess.DEVNULL)


def run(binary, cpu, pattern, repetitions):
    """{(effect, way): [benchmark entries]} of the rows the pattern picks."""
    cmd = ["taskset", "-c", str(cpu), binary, "--benchmark_filter=" + pattern, "--benchmark_format=json"]
    if repetitions > 1:
        cmd += ["--benchmark_repetitions=%d" % repetitions, "--benchmark_enable_random_interleaving=true"]
    env = dict(os.environ, VANTALOOM_HEADLESS="1")
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        m = re.match(r"BM_Effect/effect:(\d+)/hd:(\d)/way:(\d)", b["name"])
        if m:
            rows.setdefault((int(m.group(1)), int(m.group(3))), []).append(b)
    return rows


def median(entries, key):
    values = [e[key] for e in entries if key in e]
    return statistics.median(values) if values else None


def cell(entries, key, aim=None):
    if not entries:
        return "–"
    x = median(entries, key)
    us = median(entries, "frame_us")
    mark = " **miss**" if aim is not None and x is not None and x > aim else ""
    return "%s (%.1f×)%s" % (("%.0f" % us) if us >= 100 else ("%.1f" % us), x, mark)


def load_average():
    try:
        return open("/proc/loadavg").read().split()[:3]
    except OSError:
        return ["?"] * 3


def table_pieces(rows):
    print("| effect | pieces a frame | BGPic (aim 3×) | layer, plain (aim 3×) | layer mode (aim 6×) |")
    print("|---|---:|---:|---:|---:|")
    for e in PIECES:
        pieces = median(rows.get((e, 0), []), "pieces")
        print("| %d %s | %s | %s | %s | %s |" % (
            e, NAMES[e], "%.0f" % pieces if pieces is not None else "–", cell(rows.get((e, 0)), "x_area", 3),
            cell(rows.get((e, 1)), "x_area", 3), cell(rows.get((e, 2)), "x_area", 6)))


def table_fades(rows):
    print("| effect | BGPic (aim 8×) | layer, plain (aim 8×) | layer mode (aim 8×) |")
    print("|---|---:|---:|---:|")
    for e in FADES:
        print("| %d %s | %s | %s | %s |" % (e, NAMES[e], cell(rows.get((e, 0)), "x_frame", 8),
                                            cell(rows.get((e, 1)), "x_frame", 8), cell(rows.get((e, 2)), "x_frame", 8)))


def table_frames(rows):
    print("| effect | frames | BGPic frame µs (× memcpy of a frame; aim 8×) | anchor |")
    print("|---|---:|---:|---|")
    for e in sorted(k[0] for k in rows if k[1] == 0):
        entries = rows[(e, 0)]
        frames = median(entries, "frames")
        anchor = ""
        if median(entries, "x_remap") is not None:
            anchor = "%.1f× remap (%.0f µs)" % (median(entries, "x_remap"), median(entries, "remap_us"))
        elif median(entries, "x_pixman") is not None:
            anchor = "%.1f× pixman (%.0f µs)" % (median(entries, "x_pixman"), median(entries, "pixman_us"))
        print("| %d %s | %.0f | %s | %s |" % (e, NAMES.get(e, "?"), frames, cell(entries, "x_frame", 8), anchor))


def callgrind(binary, spec, build_dir):
    effect, _, way = spec.partition(":")
    out = os.path.join(build_dir, "fx_rows.callgrind")
    pattern = "BM_Effect/effect:%s/hd:1/way:%s/" % (effect, way or "0")
    env = dict(os.environ, VANTALOOM_HEADLESS="1")
    subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=RunTransitionFX*",
                    "--callgrind-out-file=" + out, binary, "--benchmark_filter=" + pattern],
                   check=True, capture_output=True, env=env)
    text = subprocess.run(["callgrind_annotate", out], check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", text).group(1).replace(",", ""))
    # The benchmark runs the effect four times; every run draws the same frames.
    frames = run(binary, 0, pattern, 1)
    per_run = median(next(iter(frames.values())), "frames") + 1
    print("effect %s way %s: %d instructions in 4 runs, %.0f a frame (%d frames a run, set-up included)" % (
        effect, way or "0", total, total / (4 * per_run), per_run))
    os.remove(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--cpu", type=int, default=3, help="the core to pin the benchmark to")
    ap.add_argument("--repetitions", type=int, default=1)
    ap.add_argument("--tables", default="pieces,fades,frames")
    ap.add_argument("--callgrind", metavar="EFFECT[:WAY]")
    args = ap.parse_args()
    if not args.no_build:
        build(args.build_dir)
    binary = os.path.join(args.build_dir, "bench", "fx_bench")
    if args.callgrind:
        callgrind(binary, args.callgrind, args.build_dir)
        return
    tables = args.tables.split(",")
    print("load average at the start: %s" % " ".join(load_average()))
    if "pieces" in tables:
        print("\n" + "Effects of many pieces, 1920 × 1080: a frame in µs (over memcpy of the area it draws)\n")
        table_pieces(run(binary, args.cpu, "BM_Effect/effect:(%s)/hd:1/" % alternation(PIECES), args.repetitions))
    if "fades" in tables:
        print("\n" + "FADE and DISSOLVE, 1920 × 1080: a frame in µs (over memcpy of a whole frame)\n")
        table_fades(run(binary, args.cpu, "BM_Effect/effect:(%s)/hd:1/" % alternation(FADES), args.repetitions))
    if "frames" in tables:
        print("\n" + "Every effect as a BGPic, plain mode, 1920 × 1080: a frame in µs (over memcpy of a whole frame)\n")
        table_frames(run(binary, args.cpu, "BM_Effect/effect:[0-9]+/hd:1/way:0/", args.repetitions))
    print("\nload average at the end: %s" % " ".join(load_average()))


if __name__ == "__main__":
    sys.exit(main())
