#!/usr/bin/python3
"""Moves N images in the player and in pygame 2 and prints the CPU time of a frame.

The scene: N (100, 1000) images of 64 x 64 pixels with per-pixel alpha (one
picture: a colour gradient whose weights rise from 0 to 252 across it) at
spread positions on a black 1920 x 1080 or 640 x 480 picture; every frame
each image moves by its own step of -2 .. 2 pixels on each axis, the steps
turning round every 32 frames, so the images stay where they started.

The player runs the scene two ways, as an applet (scene_runner: the applet
run as the player runs it, headless, frame waits turned into presents):
- layers: each image is a layer (DisplayBrush with layers on), each frame
  moves every layer with TranslateLayer and ends with VWait;
- double buffer: each frame is Cls, N DisplayBrush and Flip.
pygame (Debian's python3-pygame, SDL_VIDEODRIVER=dummy) draws each frame
the plain way: fill, N blits of a convert_alpha surface, display.flip().

Every program runs for F1 frames and for F1 + MORE frames (MORE per scene);
the CPU time (user + system) of the process is measured, and a frame's time
is the difference over MORE, so start-up and set-up drop out. Runs are pinned to one
core (taskset) and interleaved: each round runs every program once, in an
order that rotates from round to round; each figure is the fastest of the
rounds for F2 less the fastest for F1.

With --instructions the script counts instead, with valgrind's callgrind,
the instructions of a frame of each program (whole process, 4 and 12
frames, the difference over 8): the same on a busy machine as on an idle
one.

    bench/pygame_compare.py [--build build/release] [--rounds 5] [--cpu 3] [--frames 30] [--scene ...]
    bench/pygame_compare.py --instructions [--scene ...]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CPYTHON = "/usr/bin/python3"
SIZE = 64

# Each scene with the frames its longer run draws more than its shorter one:
# enough for a second or so of pygame's frames, so that the spread of the
# start-up (pygame's import above all) stays small beside them.
SCENES = [
    (1920, 1080, 100, 400), (1920, 1080, 1000, 120), (640, 480, 100, 1500), (640, 480, 1000, 200),
]

PYGAME_SCENE = r'''
import os, sys
os.environ["SDL_VIDEODRIVER"] = "dummy"
os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
import pygame
W, H, N, FRAMES = (int(a) for a in sys.argv[1:5])
pygame.display.init()
screen = pygame.display.set_mode((W, H))
raw = pygame.Surface((64, 64), pygame.SRCALPHA, 32)
for y in range(64):
    for x in range(64):
        raw.set_at((x, y), (x * 4, y * 4, 128, (x + y) * 2))
image = raw.convert_alpha()
pos = [[(i * 97) % (W - 64), (i * 61) % (H - 64)] for i in range(N)]
step = [((i % 5) - 2, ((i // 5) % 5) - 2) for i in range(N)]
blit = screen.blit
for f in range(FRAMES):
    s = 1 if (f // 32) % 2 == 0 else -1
    screen.fill((0, 0, 0))
    for i in range(N):
        p = pos[i]
        p[0] += step[i][0] * s
        p[1] += step[i][1] * s
        blit(image, p)
    pygame.display.flip()
pygame.display.quit()
'''


def vlasm_scene(width, height, n, frames, road):
    """The scene as a vlasm program: road "layers" or "db"."""
    L = []
    a = L.append
    a('.source "scene"')
    a(".line 1")
    # The picture: pixel (x, y) = alpha (x + y) * 2, red x * 4, green y * 4, blue 128.
    a("        NEWTABLE  r0")
    a("        LOADK     r1 #-1")
    a("        LOADK     r2 #63")
    a("        LOADK     r3 #1")
    a("        JMP       ytest")
    a("ybody:  LOADK     r4 #-1")
    a("        LOADK     r5 #63")
    a("        LOADK     r6 #1")
    a("        JMP       xtest")
    a("xbody:  ADD       r8 r4 r1")
    a("        MUL       r8 r8 #2")
    a("        SHL       r8 r8 #24")
    a("        MUL       r9 r4 #4")
    a("        SHL       r9 r9 #16")
    a("        BOR       r8 r8 r9")
    a("        MUL       r9 r1 #4")
    a("        SHL       r9 r9 #8")
    a("        BOR       r8 r8 r9")
    a("        BOR       r8 r8 #128")
    a("        MUL       r9 r1 #64")
    a("        ADD       r9 r9 r4")
    a("        SETTABLE  r0 r9 r8")
    a("xtest:  FORLOOP   r4 xbody")
    a("ytest:  FORLOOP   r1 ybody")
    a('        GETGLOBAL r1 "rgbarraytobrush"')
    a("        LOADK     r2 #1")
    a("        MOVE      r3 r0")
    a("        LOADK     r4 #64")
    a("        LOADK     r5 #64")
    a("        LOADK     r6 #30")
    a("        CALL      r1 6 1")
    # Start positions and steps: px, py, sx, sy tables from 1.
    a(".line 2")
    a("        NEWTABLE  r10")  # px
    a("        NEWTABLE  r11")  # py
    a("        NEWTABLE  r12")  # sx
    a("        NEWTABLE  r13")  # sy
    a("        LOADK     r1 #0")
    a("        LOADK     r2 #%d" % (n - 1))
    a("        LOADK     r3 #1")
    a("        LOADK     r0 #-1")
    a("        ADD       r1 r1 r0")
    a("        JMP       itest")
    a("ibody:  ADD       r4 r1 #1")      # k = i + 1
    a("        MUL       r5 r1 #97")
    a("        MOD       r5 r5 #%d" % (width - SIZE))
    a("        SETTABLE  r10 r4 r5")
    a("        MUL       r5 r1 #61")
    a("        MOD       r5 r5 #%d" % (height - SIZE))
    a("        SETTABLE  r11 r4 r5")
    a("        MOD       r5 r1 #5")
    a("        SUB       r5 r5 #2")
    a("        SETTABLE  r12 r4 r5")
    a("        DIVINT    r5 r1 #5")
    a("        MOD       r5 r5 #5")
    a("        SUB       r5 r5 #2")
    a("        SETTABLE  r13 r4 r5")
    a("itest:  FORLOOP   r1 ibody")
    if road == "layers":
        a(".line 3")
        a('        GETGLOBAL r0 "enablelayers"')
        a("        CALL      r0 1 1")
        a(".line 4")
        a("        LOADK     r1 #0")
        a("        LOADK     r2 #%d" % n)
        a("        LOADK     r3 #1")
        a("        JMP       ltest")
        a('lbody:  GETGLOBAL r4 "displaybrush"')
        a("        LOADK     r5 #1")
        a("        GETTABLE  r6 r10 r1")
        a("        GETTABLE  r7 r11 r1")
        a("        CALL      r4 4 1")
        a("ltest:  FORLOOP   r1 lbody")
    # The frames: r20 f.
    a(".line 5")
    a("        LOADK     r20 #-1")
    a("        LOADK     r21 #%d" % (frames - 1))
    a("        LOADK     r22 #1")
    a("        JMP       ftest")
    a("fbody:  DIVINT    r23 r20 #32")    # r23 sign
    a("        MOD       r23 r23 #2")
    a("        MUL       r23 r23 #-2")
    a("        ADD       r23 r23 #1")
    if road == "db":
        a(".line 6")
        a('        GETGLOBAL r0 "cls"')
        a("        LOADK     r1 #0")
        a("        CALL      r0 2 1")
    a(".line 7")
    a("        LOADK     r1 #0")
    a("        LOADK     r2 #%d" % n)
    a("        LOADK     r3 #1")
    a("        JMP       mtest")
    a(".line 8")
    a("mbody:  GETTABLE  r5 r12 r1")
    a("        MUL       r5 r5 r23")
    a("        GETTABLE  r6 r13 r1")
    a("        MUL       r6 r6 r23")
    if road == "layers":
        a('        GETGLOBAL r4 "translatelayer"')
        a("        MOVE      r7 r6")
        a("        MOVE      r6 r5")
        a("        MOVE      r5 r1")
        a("        CALL      r4 4 1")
    else:
        a("        GETTABLE  r7 r10 r1")
        a("        ADD       r7 r7 r5")
        a("        SETTABLE  r10 r1 r7")
        a("        GETTABLE  r8 r11 r1")
        a("        ADD       r8 r8 r6")
        a("        SETTABLE  r11 r1 r8")
        a('        GETGLOBAL r4 "displaybrush"')
        a("        LOADK     r5 #1")
        a("        MOVE      r6 r7")
        a("        MOVE      r7 r8")
        a("        CALL      r4 4 1")
    a("mtest:  FORLOOP   r1 mbody")
    a(".line 9")
    if road == "layers":
        a('        GETGLOBAL r0 "vwait"')
        a("        CALL      r0 1 1")
    else:
        a('        GETGLOBAL r0 "flip"')
        a("        CALL      r0 1 1")
    a("ftest:  FORLOOP   r20 fbody")
    if road == "db":
        # The double buffer begins before the frames.
        i = L.index(".line 5")
        L[i:i] = [".line 4", '        GETGLOBAL r0 "begindoublebuffer"', "        CALL      r0 1 1"]
    a("        RETURN    r0 1")
    return "\n".join(L) + "\n"


def cpu_time(argv, env=None):
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), err))
    return usage.ru_utime + usage.ru_stime


def instructions(argv, env):
    """The instructions callgrind counts for the whole process."""
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    m = re.search(r"Collected : (\d+)", r.stderr)
    if r.returncode != 0 or m is None:
        sys.exit("failed under callgrind: %s\n%s" % (" ".join(argv), r.stderr[-2000:]))
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpu", default="3", help="the core every run is pinned to")
    ap.add_argument("--frames", type=int, default=30, help="the frames of the shorter run")
    ap.add_argument("--scene", action="append", help="WxH/N/MORE, e.g. 640x480/1000/200 (default: all)")
    ap.add_argument("--instructions", action="store_true", help="count instructions a frame instead of timing")
    args = ap.parse_args()
    f1 = args.frames
    runner = os.path.join(args.build, "bench", "scene_runner")
    if not os.path.exists(runner):
        sys.exit("%s missing: cmake --build %s --target scene_runner" % (runner, args.build))
    scenes = SCENES
    if args.scene:
        scenes = []
        for s in args.scene:
            size, n, more = s.split("/")
            w, h = size.split("x")
            scenes.append((int(w), int(h), int(n), int(more)))
    tmp = tempfile.mkdtemp(prefix="vlpygame")
    pyfile = os.path.join(tmp, "scene.py")
    with open(pyfile, "w") as f:
        f.write(PYGAME_SCENE)
    env = dict(os.environ)
    env["SDL_VIDEODRIVER"] = "dummy"
    env["VANTALOOM_SCREEN"] = "2560x1440"
    pin = ["taskset", "-c", args.cpu]
    if args.instructions:
        f1, args.rounds, pin = 4, 1, []
        scenes = [(w, h, n, 8) for (w, h, n, _) in scenes]
    # Every (scene, runner, frames) program.
    programs = []
    for (w, h, n, more) in scenes:
        f2 = f1 + more
        for road in ("layers", "db"):
            for frames in (f1, f2):
                path = os.path.join(tmp, "scene_%dx%d_%d_%s_%d.vlasm" % (w, h, n, road, frames))
                with open(path, "w") as f:
                    f.write(vlasm_scene(w, h, n, frames, road))
                programs.append(((w, h, n, road, frames), pin + [runner, path, str(w), str(h)]))
        for frames in (f1, f2):
            programs.append(((w, h, n, "pygame", frames), pin + [CPYTHON, pyfile, str(w), str(h), str(n),
                                                                 str(frames)]))
    best = {}
    load_before = os.getloadavg()
    for r in range(args.rounds):
        k = r % len(programs)
        for key, argv in programs[k:] + programs[:k]:
            t = instructions(argv, env) / 1e9 if args.instructions else cpu_time(argv, env)
            best[key] = min(best.get(key, t), t)
    load_after = os.getloadavg()

    def per_frame(w, h, n, more, who):
        return (best[(w, h, n, who, f1 + more)] - best[(w, h, n, who, f1)]) / more * 1000.0

    unit = "M" if args.instructions else "ms"
    if args.instructions:
        print("Instructions per frame (millions), callgrind, frames 4 and 12")
    else:
        print("CPU per frame (ms), fastest of %d rounds; load average %.1f before, %.1f after"
              % (args.rounds, load_before[0], load_after[0]))
    print()
    print("| scene | player | pygame | player's speed / pygame's |")
    print("|---|---:|---:|---:|")
    for (w, h, n, more) in scenes:
        pg = per_frame(w, h, n, more, "pygame")
        for road, label in (("layers", "layers (TranslateLayer)"), ("db", "double buffer (DisplayBrush + Flip)")):
            ours = per_frame(w, h, n, more, road)
            print("| %d × %d, %d, %s | %.2f %s | %.2f %s | %.2f |" % (w, h, n, label, ours, unit, pg, unit, pg / ours))


if __name__ == "__main__":
    main()
