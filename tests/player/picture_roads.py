#!/usr/bin/python3
"""Every picture of the generated corpus (tools/picture-corpus.py) loaded by
the built player through every road a script has to a picture file, and
compared pixel for pixel with a reference decoder.

    picture_roads.py --player P --vlpack V --corpus-tool T [--keep DIR] [--only SUBSTRING]

The roads (docs/ARCHITECTURE.md, "Picture formats and the roads that read
them"): LoadBrush, LoadBrush with loadalpha, LoadBGPic, LoadAnim, LoadAnim
with loadalpha, a preloaded brush (the applet's preload list) and
IsPicture. One applet loads every file through every road and saves what it
got as a PNG with its alpha channel (SaveBrush, the player's own PNG
writer); this script decodes the file with the reference decoder and
compares. A road that fails or gives other pixels fails the test; the report
lists every difference.

References: Pillow (Debian's python3-pil) for every format but ILBM, whose
reference is netpbm's ilbmtoppm. Where a reference and the format's
definition disagree, the definition wins, and the picture the generator
meant (its --intended output) is the reference instead:
  - PBM rows are padded to an even length, packed or not; ilbmtoppm reads
    them unpadded (and refuses a packed odd row).
  - HAM6 widens a changed 4-bit channel by repeating its bits (15 is 255);
    ilbmtoppm shifts them (15 is 240).
  - ilbmtoppm reads no 32-plane picture and no lasso masking (3).
  - Pillow reads the alpha plane of a grey TIFF in separate planes as 0.
Pillow reads every TIFF through libtiff (its own reader of uncompressed
TIFFs misreads 16-bit samples in planes). It keeps grey PNM of a largest
sample (maxval) above 255 as 16-bit numbers, round(v / maxval x 65535):
the reference takes each back to its sample v and scales it as Pillow
scales colour samples, round(v / maxval x 255).
The alpha channel of a picture is compared where the road keeps it
(loadalpha); colours are compared where alpha is not 0.
"""

import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, TiffImagePlugin

TiffImagePlugin.READ_LIBTIFF = True

IMGFMT_PNG = 1
BGPIC = 1
ANIM = 4

# Files whose reference is the generator's intended picture (see above).
INTENDED = ("pbm-", "ilbm-ham6", "ilbm-ham8", "ilbm-32planes", "ilbm-masking3", "tiff-grey8-strips-planes-unassoc",
            "tiff-grey8-tiles-planes-unassoc")
# Files with no reference at all: every road must give the same picture.
ROADS_ONLY = ("ppmtoilbm-ham6",)


class Applet:
    """vlasm text of the main function, a statement at a time."""

    def __init__(self):
        self.lines = [".source \"main\"", ".line 1"]

    def call(self, name, args, results=0):
        """name(args...): args are vlasm operands; results land in r0..."""
        self.lines.append('        GETGLOBAL r0 "%s"' % name)
        for i, a in enumerate(args):
            self.lines.append("        LOADK     r%d %s" % (i + 1, a))
        self.lines.append("        CALL      r0 %d %d" % (len(args) + 1, results + 1))

    def call_loadalpha(self, name, obj, path):
        """name(obj, path, {loadalpha = True})."""
        self.lines.append('        GETGLOBAL r0 "%s"\n        LOADK     r1 %s\n'
                          '        LOADK     r2 %s\n        NEWTABLE  r3\n'
                          '        SETTABLE  r3 "loadalpha" #1\n        CALL      r0 4 1' % (name, obj, path))

    def print_error(self, tag):
        """Prints the tag and the last command's error code."""
        self.lines.append('        GETGLOBAL r9 "getlasterror"')
        self.lines.append("        CALL      r9 1 2")
        self.lines.append('        GETGLOBAL r8 "debugprint"')
        self.lines.append('        LOADK     r10 "%s"' % tag)
        self.lines.append("        MOVE      r11 r9")
        self.lines.append("        CALL      r8 4 1")

    def text(self):
        return "\n".join(self.lines + ["        RETURN    r0 1", ""])


def q(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def reference(corpus, intended, name):
    """The reference RGBA picture of a corpus file, or None."""
    path = os.path.join(corpus, name)
    if name.startswith(INTENDED):
        return Image.open(os.path.join(intended, name + ".png")).convert("RGBA")
    if name.startswith(ROADS_ONLY):
        return None
    if name.endswith(".iff"):
        ppm = subprocess.run(["ilbmtoppm", path], check=True, capture_output=True).stdout
        return Image.open(io.BytesIO(ppm)).convert("RGBA")
    im = Image.open(path)
    im.load()
    if im.mode == "I" and im.format == "PPM":
        maxval = pnm_maxval(path)
        scale = [round(v / maxval * 255) for v in range(maxval + 1)]
        grey = Image.new("L", im.size)
        grey.putdata([scale[round(u * maxval / 65535)] for u in im.getdata()])
        im = grey
    elif im.mode in ("I", "I;16", "I;16B"):
        # Pillow keeps 16-bit grey as numbers; their high byte is the grey.
        grey = Image.new("L", im.size)
        grey.putdata([v >> 8 for v in im.getdata()])
        im = grey
    return im.convert("RGBA")


def pnm_maxval(path):
    """The largest sample a PNM's header gives (its fourth token)."""
    with open(path, "rb") as f:
        data = f.read(1024)
    tokens = []
    for line in data.split(b"\n"):
        tokens += line.split(b"#")[0].split()
        if len(tokens) >= 4:
            return int(tokens[3])
    raise ValueError("no maxval in " + path)


def has_alpha(corpus, name):
    """Whether the file holds an alpha channel (not a transparent colour,
    which the player gives as a key colour)."""
    if name.startswith("ilbm-32planes"):
        return True
    if name.endswith(".iff"):
        return False
    return Image.open(os.path.join(corpus, name)).mode in ("RGBA", "LA")


def tolerance(name):
    """How far a channel may lie from the reference. 0 but where the format
    leaves the widening of a channel to the reader: a 6-bit channel of a
    16-bit BMP (5-6-5) is 4 x v + v / 16 to one, the nearest of v x 255 / 63
    to another."""
    return 1 if name.startswith("bmp-") and name.endswith("-bf16-565.bmp") else 0


def compare(got, ref, with_alpha, tolerance):
    """A short description of the first differences, or None."""
    if got.size != ref.size:
        return "size %dx%d, wanted %dx%d" % (got.size + ref.size)
    got = got.convert("RGBA")
    diffs = []
    w = got.size[0]
    for i, (g, r) in enumerate(zip(got.getdata(), ref.getdata())):
        # A transparent pixel has no colour.
        if with_alpha and g[3] != r[3]:
            diffs.append((i, g, r))
        elif r[3] != 0 and any(abs(a - b) > tolerance for a, b in zip(g[:3], r[:3])):
            diffs.append((i, g, r))
    if not diffs:
        return None
    shown = ", ".join("(%d,%d) %s wanted %s" % (i % w, i // w, "#%02X%02X%02X/%d" % g, "#%02X%02X%02X/%d" % r)
                      for i, g, r in diffs[:3])
    return "%d pixels differ: %s" % (len(diffs), shown)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--player", required=True)
    ap.add_argument("--vlpack", required=True)
    ap.add_argument("--corpus-tool", required=True)
    ap.add_argument("--keep", help="work in this folder and leave it")
    ap.add_argument("--only", help="only the corpus files whose names hold this")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="vlpictureroads")
    if args.keep:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    corpus = os.path.join(work, "corpus")
    intended = os.path.join(work, "intended")
    out = os.path.join(work, "out")
    os.makedirs(out)
    subprocess.run([sys.executable, args.corpus_tool, corpus, "--intended", intended], check=True)
    names = sorted(n for n in os.listdir(corpus) if not args.only or args.only in n)

    applet = Applet()
    applet.call("exitonerror", ["#0"])
    preload = []
    preloaded = Applet()
    for i, name in enumerate(names):
        path = os.path.join(corpus, name)
        alpha = has_alpha(corpus, name)

        def save(tag, brush):
            applet.call("savebrush", ["#%d" % brush, q(os.path.join(out, "%d-%s.png" % (i, tag))), "#1",
                                      "#%d" % IMGFMT_PNG])
            applet.print_error("%d save-%s" % (i, tag))

        applet.call("loadbrush", ["#1", q(path)])
        applet.print_error("%d brush" % i)
        save("brush", 1)
        applet.call("freebrush", ["#1"])
        if alpha:
            applet.call_loadalpha("loadbrush", "#1", q(path))
            applet.print_error("%d alphabrush" % i)
            save("alphabrush", 1)
            applet.call("freebrush", ["#1"])
        applet.call("loadbgpic", ["#2", q(path)])
        applet.print_error("%d bgpic" % i)
        applet.call("converttobrush", ["#%d" % BGPIC, "#2", "#3"])
        save("bgpic", 3)
        applet.call("freebrush", ["#3"])
        applet.call("freebgpic", ["#2"])
        applet.call("loadanim", ["#4", q(path)])
        applet.print_error("%d anim" % i)
        applet.call("converttobrush", ["#%d" % ANIM, "#4", "#5", "#1"])
        save("anim", 5)
        applet.call("freebrush", ["#5"])
        applet.call("freeanim", ["#4"])
        if alpha:
            applet.call_loadalpha("loadanim", "#4", q(path))
            applet.print_error("%d alphaanim" % i)
            applet.call("converttobrush", ["#%d" % ANIM, "#4", "#5", "#1"])
            save("alphaanim", 5)
            applet.call("freebrush", ["#5"])
            applet.call("freeanim", ["#4"])
        # The preloaded brush of the file (a second applet: a preload that
        # fails ends the applet before its first line).
        preload.append("brush:%d:%s" % (1000 + i, path))
        preloaded.call("savebrush", ["#%d" % (1000 + i), q(os.path.join(out, "%d-preload.png" % i)), "#1",
                                     "#%d" % IMGFMT_PNG])
        # IsPicture: ok, then the table's width, height and alpha.
        applet.lines.append('        GETGLOBAL r0 "ispicture"\n        LOADK     r1 %s\n        CALL      r0 2 3\n'
                            '        MOVE      r12 r0\n        MOVE      r13 r1' % q(path))
        for k, key in enumerate(("width", "height", "alpha")):
            applet.lines.append('        GETGLOBAL r0 "rawget"\n        MOVE      r1 r13\n        LOADK     r2 "%s"\n'
                                '        CALL      r0 3 2\n        MOVE      r%d r0' % (key, 14 + k))
        applet.lines.append('        GETGLOBAL r0 "debugprint"\n        LOADK     r1 "%d ispicture"\n'
                            '        MOVE      r2 r12\n        MOVE      r3 r14\n        MOVE      r4 r15\n'
                            '        MOVE      r5 r16\n        CALL      r0 6 1' % i)

    def run_applet(name, applet, options):
        source = os.path.join(work, name + ".vlasm")
        with open(source, "w") as f:
            f.write(applet.text())
        packed = os.path.join(work, name + ".vla")
        subprocess.run([args.vlpack] + options + ["-o", packed, source], check=True)
        env = dict(os.environ, VANTALOOM_HEADLESS="1")
        return subprocess.run([args.player, "-QUIET", "-DEBUGDEVICE", "@stdout", packed], cwd=work, env=env,
                              capture_output=True, text=True, errors="replace", timeout=600)

    run = run_applet("roads", applet, [])
    pack = ["--display", "64x64"]
    for p in preload:
        pack += ["--preload", p]
    preloading = run_applet("preload", preloaded, pack)
    errors = {}
    ispicture = {}
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[0].isdigit():
            if parts[1] == "ispicture":
                ispicture[int(parts[0])] = parts[2:]
            else:
                errors[(int(parts[0]), parts[1])] = parts[2]
    failures = []
    if run.returncode != 0:
        failures.append("the player ended with status %d: %s" % (run.returncode, (run.stdout + run.stderr)[-3000:]))
    if preloading.returncode != 0:
        failures.append("preload: the player ended with status %d: %s" %
                        (preloading.returncode, (preloading.stdout + preloading.stderr)[-3000:]))

    for i, name in enumerate(names):
        ref = reference(corpus, intended, name)
        alpha = has_alpha(corpus, name)
        roads = ["brush", "bgpic", "anim", "preload"] + (["alphabrush", "alphaanim"] if alpha else [])
        pictures = {}
        for road in roads:
            code = errors.get((i, road), "0")
            if code != "0":
                failures.append("%s: %s: error %s" % (name, road, code))
                continue
            saved = os.path.join(out, "%d-%s.png" % (i, road))
            if not os.path.exists(saved):
                failures.append("%s: %s: nothing saved (%s)" % (name, road, errors.get((i, "save-" + road))))
                continue
            pictures[road] = Image.open(saved).convert("RGBA")
        for road, got in pictures.items():
            wanted = ref if ref is not None else pictures.get("brush")
            if wanted is None:
                continue
            why = compare(got, wanted, road.startswith("alpha"), tolerance(name))
            if why:
                failures.append("%s: %s: %s" % (name, road, why))
        # IsPicture answers the file's size (and alpha for what has it).
        answer = ispicture.get(i)
        size = ref.size if ref is not None else pictures["brush"].size if "brush" in pictures else None
        if answer is None or answer[0] != "true" or size is None or answer[1:3] != [str(size[0]), str(size[1])]:
            failures.append("%s: IsPicture: %s, wanted 1 %s" % (name, answer, size))

    for f in failures:
        print(f)
    failed = {n for n in names if any(f.startswith(n + ":") for f in failures)}
    print("%d files: %d passed, %d failed" % (len(names), len(names) - len(failed), len(failed)))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
