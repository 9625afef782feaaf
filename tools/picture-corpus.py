#!/usr/bin/python3
"""Makes a corpus of small valid picture files, one of each variant the
player's picture readers meet: IFF ILBM of every plane count (1 to 8, 24
and 32), masking 0 to 3, extra half-brite, HAM6 and HAM8 (ours and
ppmtoilbm's), chunky PBM of odd widths; GIF interlaced of 1 to 9 rows, with
a transparent index, a local table, 87a; PNG of every colour type at every
bit depth it allows, with tRNS where it allows one, plain and Adam7; JPEG
baseline, 4:4:4, progressive, greyscale, CMYK with Adobe's APP14, without
JFIF; BMP with every header (12-byte OS/2 core, 40, 64-byte OS/2 2.x,
108, 124), every bit depth, the bit-field layouts Pillow reads, RLE4 and
RLE8, top-down; TIFF grey, palette, RGB and RGBA, with several
compressions, and RGB and grey in strips and tiles, samples contiguous
and in planes, of 8 and 16 bits, without, with associated and with
unassociated alpha; PNM grey, colour and bitmaps, plain and raw, of
largest samples from 1 to 65535.

    tools/picture-corpus.py OUTDIR [--intended DIR]

OUTDIR gets the pictures only (the fuzz targets take it as seeds).
--intended DIR writes, for each picture the generator encodes losslessly,
DIR/<file>.png: the RGBA picture it meant (alpha 255 where the format has
none), which a test uses where a reference decoder and the format's
definition disagree or the reference misreads the file.

Needs Debian's python3 with python3-pil, and gifsicle, ImageMagick's
convert and netpbm's ppmtoilbm on the path. Every file comes from a fixed
seed, so the corpus is the same on every run.
"""

import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

# ---------------------------------------------------------------------------
# Helpers


def rng(name):
    return random.Random(name)


def save_intended(intended, name, im):
    if intended is not None:
        im.convert("RGBA").save(os.path.join(intended, name + ".png"))


def palette_image(r, width, height, colours, count):
    """A P image of random pens below count over the palette colours."""
    im = Image.new("P", (width, height))
    flat = []
    for c in colours:
        flat += [(c >> 16) & 255, (c >> 8) & 255, c & 255]
    im.putpalette(flat + [0] * (768 - len(flat)))
    im.putdata([r.randrange(count) for _ in range(width * height)])
    return im


def random_colours(r, count):
    return [r.randrange(1 << 24) for _ in range(count)]


# ---------------------------------------------------------------------------
# IFF ILBM and PBM


def chunk(cid, data):
    body = cid + struct.pack(">I", len(data)) + data
    return body + (b"\0" if len(data) & 1 else b"")


def byterun1(row):
    """ByteRun1 as the IFF reference packer: runs of 3 or more repeat."""
    out = bytearray()
    i, n = 0, len(row)
    while i < n:
        j = i
        while j + 1 < n and row[j + 1] == row[i] and j - i < 127:
            j += 1
        if j - i >= 2:
            out += bytes([(257 - (j - i + 1)) & 255, row[i]])
            i = j + 1
            continue
        k = i
        while k < n and k - i < 128:
            if k + 2 < n and row[k] == row[k + 1] == row[k + 2]:
                break
            k += 1
        out += bytes([k - i - 1]) + bytes(row[i:k])
        i = k
    return bytes(out)


def plane_rows(values, width, bits):
    """Bit planes of one row of values (bits of them), each a row of whole
    16-pixel words, leftmost pixel in the top bit."""
    row_bytes = (width + 15) // 16 * 2
    planes = []
    for p in range(bits):
        row = bytearray(row_bytes)
        for x, v in enumerate(values):
            if (v >> p) & 1:
                row[x >> 3] |= 0x80 >> (x & 7)
        planes.append(bytes(row))
    return planes


def ilbm(width, height, planes, rows, cmap=None, masking=0, mask=None, transparent=0, compression=1,
         camg=None, pbm=False, cmaps=None):
    """rows: per picture row a list of pen numbers (or, for 24 and 32
    planes, of 0xAARRGGBB words: planes 0-7 red, 8-15 green, 16-23 blue,
    24-31 alpha). mask: per row a list of 0/1 for masking 1."""
    bmhd = struct.pack(">HHhhBBBBHBBhh", width, height, 0, 0, planes, masking, compression, 0, transparent,
                       10, 11, width, height)
    chunks = chunk(b"BMHD", bmhd)
    for c in (cmaps if cmaps is not None else [cmap] if cmap is not None else []):
        chunks += chunk(b"CMAP", b"".join(bytes([(v >> 16) & 255, (v >> 8) & 255, v & 255]) for v in c))
    if camg is not None:
        chunks += chunk(b"CAMG", struct.pack(">I", camg))
    body = bytearray()
    for y in range(height):
        if pbm:
            data = [bytes(rows[y]) + (b"\0" if width & 1 else b"")]
        else:
            values = rows[y]
            if planes >= 24:
                values = [((v >> 16) & 255) | ((v >> 8) & 255) << 8 | (v & 255) << 16 | ((v >> 24) & 255) << 24
                          for v in values]
            data = plane_rows(values, width, planes)
            if masking == 1:
                data += plane_rows(mask[y], width, 1)
        for d in data:
            body += byterun1(d) if compression == 1 else d
    chunks += chunk(b"BODY", bytes(body))
    form = (b"PBM " if pbm else b"ILBM") + chunks
    return b"FORM" + struct.pack(">I", len(form)) + form


def ilbm_files(out, intended):
    def write(name, data, picture):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        save_intended(intended, name, picture)

    def pens_picture(width, height, rows, colours):
        im = Image.new("RGB", (width, height))
        im.putdata([(colours[p] >> 16 & 255, colours[p] >> 8 & 255, colours[p] & 255)
                    for row in rows for p in row])
        return im

    # Palette pictures of 1 to 8 planes, odd widths, both compressions.
    for planes in range(1, 9):
        r = rng("ilbm%d" % planes)
        width, height = [13, 17, 33, 20, 1, 3, 40, 9][planes - 1], 5 + planes % 3
        colours = random_colours(r, 1 << planes)
        rows = [[r.randrange(1 << planes) for _ in range(width)] for _ in range(height)]
        for compression in (0, 1):
            write("ilbm-%dplanes-c%d.iff" % (planes, compression),
                  ilbm(width, height, planes, rows, colours, compression=compression),
                  pens_picture(width, height, rows, colours))
    # A CMAP shorter than the planes reach, pens within it.
    r = rng("ilbm-short-cmap")
    colours = random_colours(r, 20)
    rows = [[r.randrange(20) for _ in range(11)] for _ in range(4)]
    write("ilbm-5planes-20colours.iff", ilbm(11, 4, 5, rows, colours), pens_picture(11, 4, rows, colours))
    # Masking: 1 a mask plane after each row's planes, 2 a transparent
    # colour, 3 lasso; none of them changes the colours.
    for masking in (1, 2, 3):
        for compression in (0, 1):
            r = rng("ilbm-mask%d-%d" % (masking, compression))
            width, height = 19, 6
            colours = random_colours(r, 16)
            rows = [[r.randrange(16) for _ in range(width)] for _ in range(height)]
            mask = [[r.randrange(2) for _ in range(width)] for _ in range(height)]
            write("ilbm-masking%d-c%d.iff" % (masking, compression),
                  ilbm(width, height, 4, rows, colours, masking=masking, mask=mask, transparent=3,
                       compression=compression),
                  pens_picture(width, height, rows, colours))
    # Extra half-brite: 6 planes, 32 colours, pens 32 to 63 at half.
    for width in (21, 32):
        r = rng("ilbm-ehb%d" % width)
        colours = random_colours(r, 32)
        rows = [[r.randrange(64) for _ in range(width)] for _ in range(5)]
        full = colours + [(c >> 1) & 0x7F7F7F for c in colours]
        write("ilbm-ehb-w%d.iff" % width, ilbm(width, 5, 6, rows, colours, camg=0x80),
              pens_picture(width, 5, rows, full))
    # HAM6 and HAM8: the top two bits of a pen hold
    # the operation (0 a palette colour, 1 blue, 2 red, 3 green), the rest
    # the colour index or the channel's new high bits.
    for planes in (6, 8):
        r = rng("ilbm-ham%d" % planes)
        width, height = 23, 6
        data_bits = planes - 2
        colours = [((r.randrange(16) * 17) << 16 | (r.randrange(16) * 17) << 8 | r.randrange(16) * 17)
                   if planes == 6 else r.randrange(1 << 24) for _ in range(1 << data_bits)]
        rows = [[r.randrange(1 << planes) for _ in range(width)] for _ in range(height)]
        pixels = []
        for row in rows:
            # Every row starts from colour 0 (the background colour).
            rgb = [colours[0] >> 16 & 255, colours[0] >> 8 & 255, colours[0] & 255]
            for p in row:
                op, v = p >> data_bits, p & ((1 << data_bits) - 1)
                if op == 0:
                    c = colours[v]
                    rgb = [c >> 16 & 255, c >> 8 & 255, c & 255]
                else:
                    channel = {1: 2, 2: 0, 3: 1}[op]
                    # HAM6 repeats the 4 bits; HAM8 sets the high 6 bits
                    # and keeps the channel's low 2.
                    rgb[channel] = v * 17 if planes == 6 else (v << 2) | (rgb[channel] & 3)
                pixels.append(tuple(rgb))
        im = Image.new("RGB", (width, height))
        im.putdata(pixels)
        write("ilbm-ham%d.iff" % planes, ilbm(width, height, planes, rows, colours, camg=0x800), im)
    # Deep pictures: 24 planes of red, green and blue, 32 with alpha.
    for planes in (24, 32):
        for compression in (0, 1):
            r = rng("ilbm-deep%d-%d" % (planes, compression))
            width, height = 18, 5
            words = [[r.randrange(1 << 32) | (0 if planes == 32 else 0xFF000000) for _ in range(width)]
                     for _ in range(height)]
            im = Image.new("RGBA", (width, height))
            im.putdata([(w >> 16 & 255, w >> 8 & 255, w & 255, w >> 24 & 255) for row in words for w in row])
            write("ilbm-%dplanes-c%d.iff" % (planes, compression),
                  ilbm(width, height, planes, words, compression=compression), im)
    # Chunky PBM: a byte a pixel, rows of even length, widths that are no
    # multiple of 16.
    for width in (1, 3, 17, 20, 33):
        for compression in (0, 1):
            r = rng("pbm%d-%d" % (width, compression))
            colours = random_colours(r, 256)
            rows = [[r.randrange(256) for _ in range(width)] for _ in range(4)]
            write("pbm-w%d-c%d.iff" % (width, compression),
                  ilbm(width, 4, 8, rows, colours, compression=compression, pbm=True),
                  pens_picture(width, 4, rows, colours))
    # ppmtoilbm's own HAM6, HAM8 and 24-plane pictures of a smooth picture.
    r = rng("ppmtoilbm")
    width, height = 29, 7
    im = Image.new("RGB", (width, height))
    im.putdata([(x * 8 + r.randrange(8), y * 30 + r.randrange(8), (x * y) % 256) for y in range(height)
                for x in range(width)])
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "in.ppm")
        im.save(ppm)
        for option, name in (("-ham6", "ppmtoilbm-ham6.iff"), ("-ham8", "ppmtoilbm-ham8.iff"),
                             ("-24if", "ppmtoilbm-24.iff")):
            data = subprocess.run(["ppmtoilbm", option, ppm], check=True, capture_output=True).stdout
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)


# ---------------------------------------------------------------------------
# GIF


def gif_files(out, intended, tmp):
    def save(name, im, **options):
        path = os.path.join(out, name)
        im.save(path, **options)
        return path

    # Interlaced pictures of 1 to 9 rows (Pillow interlaces no small
    # picture; gifsicle does).
    for height in range(1, 10):
        r = rng("gif-interlaced%d" % height)
        im = palette_image(r, 7, height, random_colours(r, 16), 16)
        path = save("gif-interlaced-h%d.gif" % height, im, interlace=False)
        subprocess.run(["gifsicle", "--batch", "--interlace", path], check=True)
        save_intended(intended, os.path.basename(path), im.convert("RGB"))
    r = rng("gif-plain")
    im = palette_image(r, 31, 17, random_colours(r, 256), 256)
    save("gif-256colours.gif", im)
    save_intended(intended, "gif-256colours.gif", im.convert("RGB"))
    r = rng("gif-two")
    im = palette_image(r, 9, 4, random_colours(r, 2), 2)
    save("gif-2colours.gif", im)
    save_intended(intended, "gif-2colours.gif", im.convert("RGB"))
    r = rng("gif-transparent")
    im = palette_image(r, 12, 6, random_colours(r, 8), 8)
    save("gif-transparent.gif", im, transparency=2)
    rgba = im.convert("RGBA")
    rgba.putdata([(p[0], p[1], p[2], 0 if i == 2 else 255) for p, i in zip(rgba.getdata(), im.getdata())])
    save_intended(intended, "gif-transparent.gif", rgba)
    # A local colour table: the global one moved into the image.
    r = rng("gif-local")
    im = palette_image(r, 10, 5, random_colours(r, 32), 32)
    path = save("gif-local-table.gif", im)
    with open(path, "rb") as f:
        data = f.read()
    packed = data[10]
    table = 3 << ((packed & 7) + 1)
    pos = 13 + table
    while data[pos] == 0x21:  # extensions up to the image descriptor
        pos += 2
        while data[pos]:
            pos += 1 + data[pos]
        pos += 1
    local = bytes([data[pos + 9] | 0x80 | (packed & 7)])
    data = (data[:10] + bytes([packed & 0x70]) + data[11:13] + data[13 + table:pos + 9] + local +
            data[13:13 + table] + data[pos + 10:])
    with open(path, "wb") as f:
        f.write(data)
    save_intended(intended, "gif-local-table.gif", im.convert("RGB"))
    r = rng("gif-87a")
    im = palette_image(r, 8, 8, random_colours(r, 4), 4)
    path = save("gif-87a.gif", im)
    with open(path, "r+b") as f:
        f.seek(3)
        f.write(b"87a")
    save_intended(intended, "gif-87a.gif", im.convert("RGB"))


# ---------------------------------------------------------------------------
# PNG


def pack_bits(row, bits):
    """Values of 1, 2, 4 or 8 bits, packed from each byte's high bits on,
    the last byte padded with zero bits."""
    out = bytearray()
    acc, n = 0, 0
    for v in row:
        acc = acc << bits | v
        n += bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return out


ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def png_bytes(width, height, colour_type, depth, rows, palette=None, trns=None, interlace=False):
    """A PNG of rows of samples (each row a list of sample values, colour
    type's channels per pixel), no filter, one IDAT; Adam7 when interlace
    (its passes of no pixels left out, as the format has it). palette: the
    PLTE's colours; trns: the tRNS chunk's bytes."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]

    def scanline(values):
        if depth == 16:
            return b"\0" + b"".join(struct.pack(">H", v) for v in values)
        if depth == 8:
            return b"\0" + bytes(values)
        return b"\0" + bytes(pack_bits(values, depth))

    raw = bytearray()
    if interlace:
        for x0, y0, dx, dy in ADAM7:
            xs = range(x0, width, dx)
            if not xs:
                continue
            for y in range(y0, height, dy):
                raw += scanline([v for x in xs for v in rows[y][x * channels:(x + 1) * channels]])
    else:
        for row in rows:
            raw += scanline(row)

    def png_chunk(cid, data):
        return struct.pack(">I", len(data)) + cid + data + struct.pack(">I", zlib.crc32(cid + data))

    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlace else 0)
    body = png_chunk(b"IHDR", ihdr)
    if palette is not None:
        body += png_chunk(b"PLTE", b"".join(bytes([c >> 16 & 255, c >> 8 & 255, c & 255]) for c in palette))
    if trns is not None:
        body += png_chunk(b"tRNS", trns)
    return (b"\x89PNG\r\n\x1a\n" + body + png_chunk(b"IDAT", zlib.compress(bytes(raw))) +
            png_chunk(b"IEND", b""))


def png_files(out, intended):
    def save(name, im, **options):
        im.save(os.path.join(out, name), **options)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    r = rng("png")
    w, h = 13, 7
    grey = Image.new("L", (w, h))
    grey.putdata([r.randrange(256) for _ in range(w * h)])
    rgb = Image.new("RGB", (w, h))
    rgb.putdata([tuple(r.randrange(256) for _ in range(3)) for _ in range(w * h)])
    rgba = Image.new("RGBA", (w, h))
    rgba.putdata([tuple(r.randrange(256) for _ in range(4)) for _ in range(w * h)])
    la = Image.new("LA", (w, h))
    la.putdata([(r.randrange(256), r.randrange(256)) for _ in range(w * h)])

    # Pillow's encoder: grey, RGB and palette pictures, with tRNS.
    save("png-grey8.png", grey)
    save("png-grey8-trns.png", grey, transparency=grey.getpixel((0, 0)))
    save("png-rgb8.png", rgb)
    save("png-rgb8-trns.png", rgb, transparency=rgb.getpixel((1, 0)))
    for bits in (1, 2, 4, 8):
        pal = palette_image(r, w, h, random_colours(r, 1 << bits), 1 << bits)
        save("png-palette%d.png" % bits, pal, bits=bits)
    pal = palette_image(r, w, h, random_colours(r, 16), 16)
    save("png-palette4-trns-one.png", pal, bits=4, transparency=5)
    save("png-palette4-trns-many.png", pal, bits=4, transparency=bytes([0, 64, 128, 192, 255, 10]))
    save("png-greyalpha8.png", la)
    save("png-rgba8.png", rgba)
    # Adam7 interlacing by ImageMagick.
    for name, im, kind in (("png-rgb8-interlaced.png", rgb, "PNG24"), ("png-rgba8-interlaced.png", rgba, "PNG32")):
        src = os.path.join(out, name + ".src.png")
        im.save(src)
        subprocess.run(["/usr/bin/convert", src, "-interlace", "PNG", kind + ":" + os.path.join(out, name)],
                       check=True)
        os.remove(src)
    for name, im in (("png-grey8.png", grey), ("png-rgb8.png", rgb), ("png-rgba8.png", rgba)):
        save_intended(intended, name, im)

    # Every colour type at every depth it allows, with tRNS where it allows
    # one, each plain and Adam7: png-c<type>-<depth>[-trns][-adam7].png.
    # A tRNS grey or colour is a pixel's; a 16-bit one's neighbours share
    # its high byte.
    depths = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
    for colour_type, allowed in sorted(depths.items()):
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
        for depth in allowed:
            for with_trns in ((False, True) if colour_type in (0, 2, 3) else (False,)):
                for interlace in (False, True):
                    name = "png-c%d-%d%s%s.png" % (colour_type, depth, "-trns" if with_trns else "",
                                                   "-adam7" if interlace else "")
                    r = rng(name)
                    rows = [[r.randrange(1 << depth) for _ in range(w * channels)] for _ in range(h)]
                    palette = random_colours(r, 1 << depth) if colour_type == 3 else None
                    trns = None
                    if with_trns and colour_type == 3:
                        trns = bytes(r.choice((0, 255, r.randrange(256))) for _ in range(min(len(palette), 12)))
                    elif with_trns:
                        key = rows[0][:channels]
                        if depth == 16:
                            rows[0][channels:2 * channels] = [(v & 0xFF00) | (~v & 0xFF) for v in key]
                        trns = b"".join(struct.pack(">H", v) for v in key)
                    write(name, png_bytes(w, h, colour_type, depth, rows, palette, trns, interlace))


# ---------------------------------------------------------------------------
# JPEG


def jpeg_files(out):
    r = rng("jpeg")
    w, h = 37, 21
    rgb = Image.new("RGB", (w, h))
    # Smooth with some noise, as photographs are.
    rgb.putdata([((x * 7 + r.randrange(20)) % 256, (y * 12 + r.randrange(20)) % 256, (x * y + r.randrange(20)) % 256)
                 for y in range(h) for x in range(w)])
    rgb.save(os.path.join(out, "jpeg-baseline-420.jpg"), quality=85)
    rgb.save(os.path.join(out, "jpeg-baseline-444.jpg"), quality=90, subsampling=0)
    rgb.save(os.path.join(out, "jpeg-baseline-422.jpg"), quality=90, subsampling=1)
    rgb.save(os.path.join(out, "jpeg-progressive.jpg"), quality=85, progressive=True)
    rgb.save(os.path.join(out, "jpeg-progressive-444.jpg"), quality=85, progressive=True, subsampling=0)
    rgb.convert("L").save(os.path.join(out, "jpeg-grey.jpg"), quality=85)
    rgb.convert("L").save(os.path.join(out, "jpeg-grey-progressive.jpg"), quality=85, progressive=True)
    # CMYK, stored inverted with Adobe's APP14 marker, as Photoshop and
    # libjpeg write it.
    rgb.convert("CMYK").save(os.path.join(out, "jpeg-cmyk-adobe.jpg"), quality=90)
    # Restart markers, and a file without JFIF (its APP0 left out).
    rgb.save(os.path.join(out, "jpeg-restart.jpg"), quality=80, restart_marker_blocks=2)
    buf = io.BytesIO()
    rgb.save(buf, "JPEG", quality=80)
    data = buf.getvalue()
    if data[2:4] == b"\xff\xe0":
        length = struct.unpack(">H", data[4:6])[0]
        data = data[:2] + data[4 + length:]
    with open(os.path.join(out, "jpeg-no-jfif.jpg"), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------
# BMP


def bmp(width, height, bits, pixels, palette=(), header=40, compression=0, masks=None, top_down=False,
        rle=None):
    """pixels: rows (top first) of pen numbers (bits <= 8) or 0xAARRGGBB
    words; 16-bit rows are packed with masks (default 5-5-5). rle: the
    compressed bitmap, given instead of pixels."""
    if rle is not None:
        data = rle
    else:
        rows = []
        for row in pixels:
            b = bytearray()
            if bits <= 8:
                b += pack_bits(row, bits)
            elif bits == 24:
                for v in row:
                    b += bytes([v & 255, v >> 8 & 255, v >> 16 & 255])
            else:
                # Red, green, blue and alpha by their masks (by default
                # 5-5-5 and 8-8-8 with alpha above, the layouts without
                # bit fields), each 8-bit value cut to its mask's bits.
                m = masks or ((0x7C00, 0x03E0, 0x001F, 0) if bits == 16 else (0xFF0000, 0xFF00, 0xFF, 0xFF000000))

                def put(value, mask):
                    if mask == 0:
                        return 0
                    shift = (mask & -mask).bit_length() - 1
                    top = mask >> shift
                    return (value * top // 255) << shift

                for v in row:
                    word = (put(v >> 16 & 255, m[0]) | put(v >> 8 & 255, m[1]) | put(v & 255, m[2]) |
                            put(v >> 24 & 255, m[3]))
                    b += struct.pack("<H" if bits == 16 else "<I", word)
            while len(b) % 4:
                b.append(0)
            rows.append(bytes(b))
        data = b"".join(rows if top_down else reversed(rows))
    if header == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bits)
        pal = b"".join(bytes([c & 255, c >> 8 & 255, c >> 16 & 255]) for c in palette)
    else:
        info = struct.pack("<IiiHHIIiiII", header, width, -height if top_down else height, 1, bits, compression,
                           len(data), 2835, 2835, len(palette), 0)
        if header == 64:
            # OS/2 2.x: the Windows fields, then its own 24 bytes.
            info += bytes(24)
        if header >= 108:
            m = masks or (0, 0, 0, 0)
            info += struct.pack("<IIII", *m) + b"sRGB" + b"\0" * 36 + b"\0" * 12
        if header == 124:
            info += struct.pack("<IIII", 4, 0, 0, 0)
        pal = b"".join(bytes([c & 255, c >> 8 & 255, c >> 16 & 255, 0]) for c in palette)
    extra = b""
    if header == 40 and compression == 3:
        extra = struct.pack("<III", *masks[:3])
    offset = 14 + len(info) + len(extra) + len(pal)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + extra + pal + data


def rle8(rows):
    out = bytearray()
    for y, row in enumerate(reversed(rows)):
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            if n >= 2:
                out += bytes([n, row[x]])
                x += n
            else:
                # An absolute run of at least 3 pens, padded to a word.
                k = x
                while k < len(row) and k - x < 255 and not (k + 1 < len(row) and row[k + 1] == row[k]):
                    k += 1
                if k - x >= 3:
                    out += bytes([0, k - x]) + bytes(row[x:k]) + (b"\0" if (k - x) & 1 else b"")
                    x = k
                else:
                    out += bytes([1, row[x]])
                    x += 1
        out += b"\0\0"
    out[-2:] = b"\0\1"
    return bytes(out)


def rle4(rows):
    out = bytearray()
    for row in reversed(rows):
        x = 0
        while x < len(row):
            # Runs of two alternating pens, or of one.
            n = 1
            while x + n < len(row) and n < 255 and row[x + n] == row[x + (n & 1)]:
                n += 1
            second = row[x + 1] if n > 1 else 0
            out += bytes([n, row[x] << 4 | second])
            x += n
        out += b"\0\0"
    out[-2:] = b"\0\1"
    return bytes(out)


def bmp_files(out):
    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    r = rng("bmp")
    w, h = 11, 6
    for header in (12, 40, 108, 124):
        for bits in (1, 4, 8):
            colours = random_colours(r, 1 << bits)
            pens = [[r.randrange(1 << bits) for _ in range(w)] for _ in range(h)]
            write("bmp-h%d-%dbit.bmp" % (header, bits), bmp(w, h, bits, pens, colours, header=header))
        words = [[r.randrange(1 << 24) for _ in range(w)] for _ in range(h)]
        write("bmp-h%d-24bit.bmp" % header, bmp(w, h, 24, words, header=header))
    words = [[r.randrange(1 << 24) for _ in range(w)] for _ in range(h)]
    write("bmp-h40-24bit-topdown.bmp", bmp(w, h, 24, words, top_down=True))
    write("bmp-h40-16bit-555.bmp", bmp(w, h, 16, words))
    write("bmp-h40-32bit.bmp", bmp(w, h, 32, words))
    # The OS/2 2.x header of 64 bytes.
    for bits in (1, 4, 8, 24):
        colours = random_colours(r, 1 << bits) if bits <= 8 else ()
        data = [[r.randrange(1 << bits) for _ in range(w)] for _ in range(h)] if bits <= 8 else words
        write("bmp-h64-%dbit.bmp" % bits, bmp(w, h, bits, data, colours, header=64))
    # Bit fields: 16 bits of 5-5-5 and 5-6-5, 32 bits in every order of
    # 8-bit channels Pillow reads, with the masks after the 40-byte header
    # (no alpha mask there) and in the 108 and 124-byte ones (with alpha):
    # bmp-h<header>-bf<bits>-<layout>.bmp.
    layouts = {16: {"555": (0x7C00, 0x03E0, 0x001F, 0), "565": (0xF800, 0x07E0, 0x001F, 0)},
               32: {"bgrx": (0xFF0000, 0xFF00, 0xFF, 0), "xbgr": (0xFF000000, 0xFF0000, 0xFF00, 0),
                    "abgr": (0xFF000000, 0xFF0000, 0xFF00, 0xFF), "rgba": (0xFF, 0xFF00, 0xFF0000, 0xFF000000),
                    "bgra": (0xFF0000, 0xFF00, 0xFF, 0xFF000000)}}
    for header in (40, 108, 124):
        for bits, kinds in sorted(layouts.items()):
            for kind, masks in sorted(kinds.items()):
                if header == 40 and masks[3] != 0:
                    continue
                r = rng("bmp-bf%d-%s-%d" % (bits, kind, header))
                data = [[r.randrange(1 << 32) for _ in range(w)] for _ in range(h)]
                write("bmp-h%d-bf%d-%s.bmp" % (header, bits, kind),
                      bmp(w, h, bits, data, header=header, compression=3, masks=masks))
    colours = random_colours(r, 256)
    pens = [[r.choice((1, 1, 1, 7, 200, r.randrange(256))) for _ in range(23)] for _ in range(7)]
    write("bmp-rle8.bmp", bmp(23, 7, 8, None, colours, compression=1, rle=rle8(pens)))
    colours = random_colours(r, 16)
    pens = [[r.choice((3, 3, 9, r.randrange(16))) for _ in range(23)] for _ in range(7)]
    write("bmp-rle4.bmp", bmp(23, 7, 4, None, colours, compression=2, rle=rle4(pens)))


# ---------------------------------------------------------------------------
# TIFF


def tiff_bytes(width, height, colours, bits, alpha, tiled, planar, big, pixels, compression=1, tile=16,
               rows_per_strip=4):
    """An uncompressed (1) or deflated (8) TIFF of pixels, each a tuple of
    its samples as stored (colours, then the alpha sample when alpha is
    "assoc" or "unassoc"): strips of rows_per_strip rows or tiles of tile x
    tile pixels (padded with 0), samples contiguous (planar 1) or a plane
    each (2), big-endian (MM) or little-endian (II)."""
    e = ">" if big else "<"
    spp = colours + (1 if alpha else 0)
    per = 1 if planar == 2 else spp

    def pack(values):
        return b"".join(struct.pack(e + ("B" if bits == 8 else "H"), v) for v in values)

    blocks = []
    for plane in range(spp if planar == 2 else 1):
        def samples(x, y):
            if x >= width or y >= height:
                return [0] * per
            return [pixels[y * width + x][plane]] if planar == 2 else list(pixels[y * width + x])
        if tiled:
            for ty in range(0, height, tile):
                for tx in range(0, width, tile):
                    blocks.append(pack([v for y in range(ty, ty + tile) for x in range(tx, tx + tile)
                                        for v in samples(x, y)]))
        else:
            for sy in range(0, height, rows_per_strip):
                blocks.append(pack([v for y in range(sy, min(height, sy + rows_per_strip)) for x in range(width)
                                    for v in samples(x, y)]))
    if compression == 8:
        blocks = [zlib.compress(b) for b in blocks]
    data = bytearray(b"MM\0\x2a" if big else b"II\x2a\0") + bytes(4)
    offsets = []
    for b in blocks:
        offsets.append(len(data))
        data += b + (b"\0" if len(b) & 1 else b"")
    entries = []

    def entry(tag, kind, values):
        entries.append((tag, kind, len(values), b"".join(struct.pack(e + {3: "H", 4: "I"}[kind], v) for v in values)))

    entry(256, 4, [width])
    entry(257, 4, [height])
    entry(258, 3, [bits] * spp)
    entry(259, 3, [compression])
    entry(262, 3, [2 if colours == 3 else 1])
    if not tiled:
        entry(273, 4, offsets)
    entry(277, 3, [spp])
    if not tiled:
        entry(278, 4, [rows_per_strip])
        entry(279, 4, [len(b) for b in blocks])
    entry(284, 3, [planar])
    if tiled:
        entry(322, 4, [tile])
        entry(323, 4, [tile])
        entry(324, 4, offsets)
        entry(325, 4, [len(b) for b in blocks])
    if alpha:
        entry(338, 3, [1 if alpha == "assoc" else 2])
    ifd = len(data)
    extra_at = ifd + 2 + 12 * len(entries) + 4
    extra = bytearray()
    data += struct.pack(e + "H", len(entries))
    for tag, kind, count, raw in entries:
        data += struct.pack(e + "HHI", tag, kind, count)
        if len(raw) <= 4:
            data += raw + bytes(4 - len(raw))
        else:
            data += struct.pack(e + "I", extra_at + len(extra))
            extra += raw + (b"\0" if len(raw) & 1 else b"")
    data += bytes(4) + extra
    data[4:8] = struct.pack(e + "I", ifd)
    return bytes(data)


def tiff_files(out, intended):
    r = rng("tiff")
    w, h = 15, 9
    rgb = Image.new("RGB", (w, h))
    rgb.putdata([tuple(r.randrange(256) for _ in range(3)) for _ in range(w * h)])
    rgba = Image.new("RGBA", (w, h))
    rgba.putdata([tuple(r.randrange(256) for _ in range(4)) for _ in range(w * h)])
    # Some fully transparent and fully opaque pixels among them.
    rgba.putpixel((0, 0), (200, 100, 50, 0))
    rgba.putpixel((1, 0), (200, 100, 50, 255))
    for compression in ("raw", "tiff_lzw", "tiff_adobe_deflate", "packbits"):
        rgb.save(os.path.join(out, "tiff-rgb-%s.tif" % compression), compression=compression)
        rgba.save(os.path.join(out, "tiff-rgba-%s.tif" % compression), compression=compression)
    rgb.convert("L").save(os.path.join(out, "tiff-grey.tif"))
    rgb.convert("1").save(os.path.join(out, "tiff-bilevel.tif"))
    rgb.convert("P", palette=Image.ADAPTIVE, colors=16).save(os.path.join(out, "tiff-palette.tif"))
    la = Image.new("LA", (w, h))
    la.putdata([(r.randrange(256), r.randrange(256)) for _ in range(w * h)])
    la.save(os.path.join(out, "tiff-greyalpha.tif"))

    # Strips and tiles, samples contiguous and in planes, 8 and 16 bits,
    # without alpha, with associated (premultiplied) and with unassociated
    # alpha: tiff-<rgb|grey><bits>-<strips|tiles>-<contig|planes>-<alpha>.tif,
    # 19 x 21 pixels (strips of 4 rows, tiles of 16 x 16: both cut at the
    # edges), the byte orders and compressions taken in turn. Grey with
    # alpha only of 8 bits and straight alpha, as Pillow reads no other.
    width, height = 19, 21
    n = 0
    for colours in (3, 1):
        for bits in (8, 16):
            top = (1 << bits) - 1
            for alpha in (None, "assoc", "unassoc"):
                if colours == 1 and alpha is not None and (alpha == "assoc" or bits == 16):
                    continue
                for tiled in (False, True):
                    for planar in (1, 2):
                        if colours == 1 and alpha is None and planar == 2:
                            continue
                        name = "tiff-%s%d-%s-%s-%s.tif" % ("rgb" if colours == 3 else "grey", bits,
                                                           "tiles" if tiled else "strips",
                                                           "planes" if planar == 2 else "contig", alpha or "opaque")
                        r = rng(name)
                        pixels = []
                        for i in range(width * height):
                            c = [r.randrange(top + 1) for _ in range(colours)]
                            if alpha:
                                a = (0, top, r.randrange(top + 1))[i % 3] if i < 6 else r.randrange(top + 1)
                                if i == 0:
                                    c = [top] * colours  # white and transparent
                                if alpha == "assoc":
                                    c = [v * a // top for v in c]
                                c.append(a)
                            pixels.append(tuple(c))
                        with open(os.path.join(out, name), "wb") as f:
                            f.write(tiff_bytes(width, height, colours, bits, alpha, tiled, planar, n % 2 == 1, pixels,
                                               compression=8 if n % 3 == 2 else 1))
                        n += 1
                        if colours == 1 and alpha == "unassoc":
                            im = Image.new("LA", (width, height))
                            im.putdata(pixels)
                            save_intended(intended, name, im)


# ---------------------------------------------------------------------------
# PNM


def pnm_files(out):
    """Grey and colour PNM, plain (P2, P3) and raw (P5, P6), of largest
    samples from 1 to 65535 (raw samples of 2 bytes above 255), and plain
    and raw bitmaps (P1, P4): pnm-p<kind>-m<maxval>.<pgm|ppm|pbm>."""
    w, h = 9, 5
    for maxval in (1, 2, 7, 100, 254, 255, 256, 510, 1000, 32768, 65535):
        for kind in (2, 3, 5, 6):
            name = "pnm-p%d-m%d.%s" % (kind, maxval, "pgm" if kind in (2, 5) else "ppm")
            r = rng(name)
            samples = [r.randrange(maxval + 1) for _ in range(w * h * (3 if kind in (3, 6) else 1))]
            samples[:2] = [0, maxval]
            head = b"P%d\n# %s\n%d %d\n%d\n" % (kind, name.encode(), w, h, maxval)
            if kind in (2, 3):
                per_row = len(samples) // h
                body = b"".join(b" ".join(b"%d" % v for v in samples[y * per_row:(y + 1) * per_row]) + b"\n"
                                for y in range(h))
            elif maxval > 255:
                body = b"".join(struct.pack(">H", v) for v in samples)
            else:
                body = bytes(samples)
            with open(os.path.join(out, name), "wb") as f:
                f.write(head + body)
    for width in (8, 11):
        r = rng("pbm%d" % width)
        bits = [[r.randrange(2) for _ in range(width)] for _ in range(h)]
        with open(os.path.join(out, "pnm-p1-w%d.pbm" % width), "wb") as f:
            f.write(b"P1\n%d %d\n" % (width, h) + b"".join(b" ".join(b"%d" % v for v in row) + b"\n"
                                                            for row in bits))
        with open(os.path.join(out, "pnm-p4-w%d.pbm" % width), "wb") as f:
            f.write(b"P4\n%d %d\n" % (width, h) + b"".join(bytes(pack_bits(row, 1)) for row in bits))


def main(argv):
    args = list(argv[1:])
    intended = None
    if "--intended" in args:
        i = args.index("--intended")
        if i + 1 >= len(args):
            sys.exit("usage: picture-corpus.py OUTDIR [--intended DIR]")
        intended = args[i + 1]
        del args[i:i + 2]
    if len(args) != 1 or args[0].startswith("-"):
        print("usage: picture-corpus.py OUTDIR [--intended DIR]", file=sys.stderr if args != ["--help"] else
              sys.stdout)
        sys.exit(0 if args == ["--help"] else 2)
    out = args[0]
    os.makedirs(out, exist_ok=True)
    if intended is not None:
        os.makedirs(intended, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        ilbm_files(out, intended)
        gif_files(out, intended, tmp)
        png_files(out, intended)
        jpeg_files(out)
        bmp_files(out)
        tiff_files(out, intended)
        pnm_files(out)


if __name__ == "__main__":
    main(sys.argv)
