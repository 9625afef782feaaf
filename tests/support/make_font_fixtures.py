#!/usr/bin/python3
"""Builds the TrueType fixtures of the font tests with fontTools.

    make_font_fixtures.py OUTPUT_DIRECTORY

Every face is a handful of rectangles: the tests need known names, known
ink extents and known character maps, not good looks.

  faces/hundred.ttf      "Hundred": 1000 units per em, every glyph of
                         33..126 reaches 800 units above the baseline and
                         200 below (80 and 20 pixels at 100 ppem)
  faces/noglyphs.ttf     "Noglyphs": a glyph only for U+0100
  faces/fork-one.ttf     "Fork One" and "Fork Two": the faces of a resource
  faces/fork-two.ttf     fork the tests make
  scan/foo-regular.ttf   "Foo" "Regular"
  scan/foo-bolditalic.ttf "Foo" "Bold Italic"
  scan/foo-condensed.ttf "Foo" "Condensed"
  scan/longname.ttf      a 600-character family
  scan/truetag.ttf       "Truetag", version tag "true"
  scan/pair.ttc          a collection of "Pair One" and "Pair Two"
  fc/fcfam.ttf           "Fcfam", for the private fontconfig configuration
  faces/hostile.otf      "Hostile", CFF outlines, 16 units per em: 33..126
                         a 12-unit glyph, U+0100 a square reaching 100 units
                         around the origin, U+0101 one reaching 30 000 units
  faces/overlap.ttf      "Overlap": 33..126 two overlapping squares whose
                         outline carries the overlap flag
"""
import os
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.ttCollection import TTCollection


def trace(pen, x0, y0, x1, y1):
    """A rectangle's contour."""
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()


def squares(*corners):
    """One glyph of the rectangles (x0, y0, x1, y1), each its own contour."""
    pen = TTGlyphPen(None)
    for corner in corners:
        trace(pen, *corner)
    return pen.glyph()


def box(x0, y0, x1, y1):
    return squares((x0, y0, x1, y1))


def empty():
    return TTGlyphPen(None).glyph()


def cff_box(x0, y0, x1, y1, advance):
    pen = T2CharStringPen(advance, None)
    if x1 > x0:
        trace(pen, x0, y0, x1, y1)
    return pen.getCharString()


def hostile():
    """A CFF face of 16 units per em whose glyphs reach far beyond it."""
    boxes = {".notdef": (1, 0, 8, 12), "space": (0, 0, 0, 0), "ink": (1, 0, 9, 12),
             "huge": (-100, -100, 100, 100), "far": (0, 0, 30000, 30000)}
    fb = FontBuilder(16, isTTF=False)
    fb.setupGlyphOrder(list(boxes))
    cmap = {32: "space", 0x100: "huge", 0x101: "far"}
    cmap.update({c: "ink" for c in range(33, 127)})
    fb.setupCharacterMap(cmap)
    fb.setupCFF("Hostile", {"FullName": "Hostile"}, {n: cff_box(*b, 10) for n, b in boxes.items()}, {})
    fb.setupHorizontalMetrics({n: (10, b[0]) for n, b in boxes.items()})
    fb.setupHorizontalHeader(ascent=13, descent=-3)
    fb.setupNameTable({"familyName": "Hostile", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=13, sTypoDescender=-3, usWinAscent=13, usWinDescent=3)
    fb.setupPost()
    return fb.font


def build(family, style, cmap, glyphs, advance=600, upem=1000):
    """glyphs: name -> glyph; cmap: code -> name."""
    names = [".notdef"] + [n for n in glyphs if n != ".notdef"]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(cmap)
    all_glyphs = {".notdef": box(50, 0, 450, 700)}
    all_glyphs.update(glyphs)
    fb.setupGlyf(all_glyphs)
    metrics = {}
    for n in names:
        g = all_glyphs[n]
        lsb = g.xMin if hasattr(g, "xMin") and g.numberOfContours else 0
        metrics[n] = (advance if n != "space" else advance // 2, lsb)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": style})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200)
    fb.setupPost()
    return fb.font


def simple(family, style, codes=range(33, 127)):
    glyphs = {"space": empty(), "ink": box(50, 0, 500, 700)}
    cmap = {32: "space"}
    cmap.update({c: "ink" for c in codes})
    return build(family, style, cmap, glyphs)


def main(out):
    for sub in ("faces", "scan", "fc"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)

    tall = {"space": empty(), "tall": box(50, -200, 550, 800)}
    cmap = {32: "space"}
    cmap.update({c: "tall" for c in range(33, 127)})
    build("Hundred", "Regular", cmap, tall).save(os.path.join(out, "faces/hundred.ttf"))

    build("Noglyphs", "Regular", {0x100: "amacron"}, {"amacron": box(50, 0, 500, 700)}).save(
        os.path.join(out, "faces/noglyphs.ttf"))

    simple("Fork One", "Regular").save(os.path.join(out, "faces/fork-one.ttf"))
    simple("Fork Two", "Bold").save(os.path.join(out, "faces/fork-two.ttf"))

    simple("Foo", "Regular").save(os.path.join(out, "scan/foo-regular.ttf"))
    simple("Foo", "Bold Italic").save(os.path.join(out, "scan/foo-bolditalic.ttf"))
    simple("Foo", "Condensed").save(os.path.join(out, "scan/foo-condensed.ttf"))
    simple("L" * 600, "Regular").save(os.path.join(out, "scan/longname.ttf"))
    tag = simple("Truetag", "Regular")
    tag.sfntVersion = "true"
    tag.save(os.path.join(out, "scan/truetag.ttf"))

    collection = TTCollection()
    collection.fonts = [simple("Pair One", "Regular"), simple("Pair Two", "Regular")]
    collection.save(os.path.join(out, "scan/pair.ttc"))

    simple("Fcfam", "Regular").save(os.path.join(out, "fc/fcfam.ttf"))

    hostile().save(os.path.join(out, "faces/hostile.otf"))

    overlapping = squares((50, 0, 400, 700), (180, 130, 530, 830))
    overlapping.flags[0] |= 0x40  # OVERLAP_SIMPLE
    cmap = {32: "space"}
    cmap.update({c: "ink" for c in range(33, 127)})
    build("Overlap", "Regular", cmap, {"space": empty(), "ink": overlapping}).save(
        os.path.join(out, "faces/overlap.ttf"))


if __name__ == "__main__":
    main(sys.argv[1])
