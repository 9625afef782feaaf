// The header checks of the formats that only the system's readers read
// (PCX, PNM bitmaps, XV thumbnails, QOI, WebP, ICO and CUR), and the
// reader of grey and colour PNM, which the loader reads itself (the
// system's reader refuses a largest sample above 255 and rounds the
// others down). Each reader makes the whole picture its header announces
// before it reads a pixel, so a few bytes could make it take a gigabyte
// and only then fail: the size is read here as the format defines it,
// held to the picture limit, and the file must hold enough bytes for the
// picture at its format's densest packing.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "vm/errcodes.h"

// (A namespace of their own: the platform folder is built as one unit.)
namespace syspicture {
namespace {

uint32_t LE16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t LE24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | LE24(p); }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Reads count bytes at offset; what the file does not hold reads as 0, as
// the readers' stream gives it to them.
void ReadZeroFilled(vlPictureSource* s, uint64_t offset, void* out, size_t count) {
    std::memset(out, 0, count);
    s->ReadAt(offset, out, count);
}

// A size of no pixels is refused, one beyond the limit is ERR_MEM; the
// product of a size that passes fits in 64 bits with room to spare.
int CheckSize(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0) return ERR_LOADPICTURE2;
    if (w > VL_MAX_PICTURE_PIXELS || h > VL_MAX_PICTURE_PIXELS || w * h > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    return 0;
}

// Whether the file holds `need` bytes from `from` on.
int CheckFill(uint64_t fileSize, uint64_t from, uint64_t need) {
    return from <= fileSize && need <= fileSize - from ? 0 : ERR_LOADPICTURE2;
}

// The bytes of a file one at a time, read in blocks; -1 past its end.
class ByteReader {
public:
    ByteReader(vlPictureSource* s, uint64_t pos) : s_(s), pos_(pos) {}
    int Peek() {
        if (pos_ < at_ || pos_ >= at_ + got_) {
            at_ = pos_;
            got_ = s_->ReadAt(pos_, block_, sizeof block_);
            if (got_ == 0) return -1;
        }
        return block_[pos_ - at_];
    }
    int Next() {
        const int c = Peek();
        if (c >= 0) pos_++;
        return c;
    }
    uint64_t Pos() const { return pos_; }

private:
    vlPictureSource* s_;
    uint64_t pos_;
    uint64_t at_ = 0;
    size_t got_ = 0;
    uint8_t block_[4096];
};

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal digits at the reader, saturating far beyond any size that
// passes the limit; false without a digit.
bool ReadDigits(ByteReader& r, uint64_t* value) {
    if (r.Peek() < '0' || r.Peek() > '9') return false;
    uint64_t v = 0;
    while (r.Peek() >= '0' && r.Peek() <= '9') v = std::min<uint64_t>(v * 10 + uint64_t(r.Next() - '0'), 1ull << 40);
    *value = v;
    return true;
}

// PCX (version 5, encoding 0 or 1: what the reader takes): the picture
// spans the window Xmin..Xmax x Ymin..Ymax; every row holds each plane's
// bytes, at least as many as the row's pixels take (the header's bytes a
// line when more), raw or run-length coded, a run giving at most 63 bytes
// for 2, the runs going on across rows.
int CheckPcx(vlPictureSource* s, uint64_t fileSize) {
    uint8_t h[128];
    ReadZeroFilled(s, 0, h, sizeof h);
    const int64_t w = int64_t(LE16(h + 8)) - int64_t(LE16(h + 4)) + 1;
    const int64_t ht = int64_t(LE16(h + 10)) - int64_t(LE16(h + 6)) + 1;
    if (w <= 0 || ht <= 0) return ERR_LOADPICTURE2;
    if (const int err = CheckSize(uint64_t(w), uint64_t(ht)); err != 0) return err;
    const uint64_t bitsPerPixel = h[3], planes = h[65];
    const uint64_t lineBytes = std::max<uint64_t>(LE16(h + 66), (uint64_t(w) * bitsPerPixel + 7) / 8);
    const uint64_t bytes = uint64_t(ht) * planes * lineBytes;
    return CheckFill(fileSize, 128, h[2] == 0 ? bytes : (2 * bytes + 62) / 63);
}

// PNM (P1 to P6): the magic, then width, height and (but for bitmaps) the
// largest sample (maxval), each after white space and comments, then one
// byte, then the raster: bitmaps a character or (P4) a bit a pixel, the
// other plain forms numbers apart, the raw forms 1 byte a sample, 2 (most
// significant first) when the largest exceeds 255.
struct PnmHeader {
    int kind = 0;  // 1 to 6
    uint64_t width = 0, height = 0, maxval = 1;
    uint64_t rasterAt = 0;
};

// Skips white space and comments (from '#' to the end of the line), then
// reads a number; false without one.
bool PnmNumber(ByteReader& r, uint64_t* value) {
    for (;;) {
        const int c = r.Peek();
        if (IsSpace(c)) {
            r.Next();
        } else if (c == '#') {
            while (r.Next() >= 0 && r.Peek() != '\n') {}
        } else {
            return ReadDigits(r, value);
        }
    }
}

// The header of a PNM of the kind (the digit after 'P'); false when a
// number is missing.
bool ReadPnmHeader(vlPictureSource* s, int kind, PnmHeader* h) {
    ByteReader r(s, 2);
    h->kind = kind;
    if (!PnmNumber(r, &h->width) || !PnmNumber(r, &h->height)) return false;
    if (kind != 1 && kind != 4 && !PnmNumber(r, &h->maxval)) return false;
    h->rasterAt = r.Pos() + 1;
    return true;
}

// Every sample in the file at least as densely as the format packs it:
// plain numbers 2 bytes a sample (a digit and a space) but the last.
int CheckPnm(vlPictureSource* s, uint64_t fileSize, int kind) {
    PnmHeader h;
    if (!ReadPnmHeader(s, kind, &h)) return ERR_LOADPICTURE2;
    const uint64_t w = h.width;
    if (const int err = CheckSize(w, h.height); err != 0) return err;
    const uint64_t sampleBytes = h.maxval > 255 ? 2 : 1;
    uint64_t need = 0;
    switch (kind) {
        case 1: need = w * h.height; break;
        case 2: need = 2 * w * h.height - 1; break;
        case 3: need = 6 * w * h.height - 1; break;
        case 4: need = (w + 7) / 8 * h.height; break;
        case 5: need = w * h.height * sampleBytes; break;
        default: need = 3 * w * h.height * sampleBytes; break;
    }
    return CheckFill(fileSize, h.rasterAt, need);
}

// The grey (P2, P5) or colour (P3, P6) PNM's header: -1 for anything else.
int PnmKind(vlPictureSource* s) {
    uint8_t m[2] = {};
    if (s->ReadAt(0, m, 2) != 2 || m[0] != 'P') return -1;
    return m[1] == '2' || m[1] == '3' || m[1] == '5' || m[1] == '6' ? m[1] - '0' : -1;
}

// Samples of 0 to maxval as 8 bits: v x 255 / maxval to the nearest, a
// half to the even one, computed in double precision as Pillow computes
// it, so that even the ties (maxval 510, v odd) come out as there.
std::vector<uint8_t> PnmScale(uint64_t maxval) {
    std::vector<uint8_t> table(size_t(maxval) + 1);
    for (size_t v = 0; v <= maxval; v++)
        table[v] = uint8_t(std::nearbyint(double(v) / double(maxval) * 255.0));
    return table;
}

// An XV thumbnail: lines ended by a new line, the first "P7 332", then
// comments up to one that begins "#END_OF_COMMENTS", then "width height
// maxval", then a byte a pixel (3-3-2 colour). A file without those lines
// is no thumbnail, and the reader leaves it alone.
int CheckXv(vlPictureSource* s, uint64_t fileSize) {
    ByteReader r(s, 0);
    std::string line;
    auto nextLine = [&]() {
        line.clear();
        for (int c; (c = r.Next()) >= 0;) {
            if (c == '\n') return true;
            // The reader takes lines of up to 1023 bytes: no more is needed.
            if (line.size() < 1024) line.push_back(char(c));
        }
        return false;
    };
    if (!nextLine()) return 0;
    do {
        if (!nextLine()) return 0;
    } while (line.compare(0, 16, "#END_OF_COMMENTS") != 0);
    if (!nextLine()) return 0;
    // The numbers as the C library's scanning reads them, the second only
    // after the first.
    size_t at = 0;
    auto number = [&](int64_t* value) {
        while (at < line.size() && IsSpace(line[at])) at++;
        const bool negative = at < line.size() && line[at] == '-';
        if (at < line.size() && (line[at] == '-' || line[at] == '+')) at++;
        uint64_t v = 0;
        const size_t first = at;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; at++)
            v = std::min<uint64_t>(v * 10 + uint64_t(line[at] - '0'), 1ull << 40);
        if (at == first) return false;
        *value = negative ? -int64_t(v) : int64_t(v);
        return true;
    };
    int64_t w = 0, h = 0;
    if (number(&w)) number(&h);
    if (w < 0 || h < 0) return ERR_LOADPICTURE2;
    if (const int err = CheckSize(uint64_t(w), uint64_t(h)); err != 0) return err;
    return CheckFill(fileSize, r.Pos(), uint64_t(w) * uint64_t(h));
}

// QOI: a 14-byte header of the size, the chunks, then an end of 8 bytes; a
// run chunk gives at most 62 pixels a byte.
int CheckQoi(vlPictureSource* s, uint64_t fileSize) {
    uint8_t h[14];
    ReadZeroFilled(s, 0, h, sizeof h);
    const uint64_t w = BE32(h + 4), ht = BE32(h + 8);
    if (const int err = CheckSize(w, ht); err != 0) return err;
    return CheckFill(fileSize, 14, (w * ht + 61) / 62 + 8);
}

// WebP: the RIFF container's first chunk. A lossy picture ("VP8 ") gives
// its size in its key frame's header; its first partition codes each
// 16 x 16 macroblock's modes with fixed probabilities, at least 1.6 bits
// each, so it takes at least a bit a macroblock (8 bytes of slack for the
// coder's ends). A lossless one ("VP8L") gives its size after its
// signature byte, and has no densest packing: a prefix code of one symbol
// takes no bits. The extended form ("VP8X") gives the canvas and holds a
// still picture of the same size (the reader refuses others) or an
// animation, which the reader cannot decode. The picture's chunk must lie
// inside the file.
int CheckWebp(vlPictureSource* s, uint64_t fileSize) {
    uint8_t c[30];
    ReadZeroFilled(s, 12, c, sizeof c);
    uint64_t chunk = 12;
    uint64_t w = 0, h = 0;
    if (std::memcmp(c, "VP8X", 4) == 0) {
        w = uint64_t(LE24(c + 12)) + 1;
        h = uint64_t(LE24(c + 15)) + 1;
        if (const int err = CheckSize(w, h); err != 0) return err;
        if ((c[8] & 0x02) != 0) return ERR_LOADPICTURE2;
        // The picture's chunk, after the others (alpha, colour profile).
        chunk = 12;
        for (;;) {
            chunk += 8 + ((uint64_t(LE32(c + 4)) + 1) & ~uint64_t(1));
            if (chunk + 8 > fileSize) return ERR_LOADPICTURE2;
            ReadZeroFilled(s, chunk, c, sizeof c);
            if (std::memcmp(c, "VP8 ", 4) == 0 || std::memcmp(c, "VP8L", 4) == 0) break;
        }
    }
    const uint64_t bytes = LE32(c + 4);
    if (CheckFill(fileSize, chunk + 8, bytes) != 0) return ERR_LOADPICTURE2;
    if (std::memcmp(c, "VP8L", 4) == 0) {
        const uint32_t bits = LE32(c + 9);
        return w != 0 ? 0 : CheckSize((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(c, "VP8 ", 4) != 0) return 0;
    // The frame tag: bit 0 clear for a key frame, the first partition's
    // length from bit 5; the start code; the 14-bit width and height.
    const uint32_t tag = LE24(c + 8);
    if ((tag & 1) != 0 || c[11] != 0x9D || c[12] != 0x01 || c[13] != 0x2A) return ERR_LOADPICTURE2;
    if (w == 0) {
        w = LE16(c + 14) & 0x3FFF;
        h = LE16(c + 16) & 0x3FFF;
        if (const int err = CheckSize(w, h); err != 0) return err;
    }
    const uint64_t partition = tag >> 5;
    const uint64_t macroblocks = ((w + 15) / 16) * ((h + 15) / 16);
    return partition + 10 <= bytes && partition * 8 + 64 >= macroblocks ? 0 : ERR_LOADPICTURE2;
}

// ICO and CUR: a directory of pictures, of which the reader takes the one
// of the most colours (0 counts 256; the first of equals). A picture the
// reader takes is a bitmap of a 40-byte header, twice its height, its
// colours, and rows of pixels and of a mask of 1 bit a pixel, each padded
// to 4 bytes; any other (a PNG, a later header) it refuses.
int CheckIco(vlPictureSource* s, uint64_t fileSize, uint32_t count) {
    uint32_t best = 0, offset = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t e[16];
        ReadZeroFilled(s, 6 + uint64_t(i) * 16, e, sizeof e);
        const uint32_t colours = e[2] != 0 ? e[2] : 256;
        if (colours > best) {
            best = colours;
            offset = LE32(e + 12);
        }
    }
    uint8_t b[40];
    ReadZeroFilled(s, offset, b, sizeof b);
    if (LE32(b) != 40) return 0;
    const int64_t w = int32_t(LE32(b + 4));
    const int64_t h = int32_t(LE32(b + 8)) / 2;
    if (w <= 0 || h <= 0) return ERR_LOADPICTURE2;
    if (const int err = CheckSize(uint64_t(w), uint64_t(h)); err != 0) return err;
    const uint64_t bits = LE16(b + 14);
    uint64_t colours = 0;
    if (bits <= 8) {
        colours = uint64_t(1) << bits;
        if (const uint32_t used = LE32(b + 32); used != 0) colours = std::min<uint64_t>(colours, used);
    }
    const uint64_t rowBytes = (uint64_t(w) * bits + 31) / 32 * 4;
    const uint64_t maskBytes = (uint64_t(w) + 31) / 32 * 4;
    return CheckFill(fileSize, offset, 40 + colours * 4 + uint64_t(h) * (rowBytes + maskBytes));
}

int CheckAny(vlPictureSource* s) {
    uint8_t m[16];
    ReadZeroFilled(s, 0, m, sizeof m);
    const uint64_t size = s->Size();
    if (m[0] == 0x0A && m[1] == 5 && m[2] <= 1) return CheckPcx(s, size);
    if (m[0] == 'P' && m[1] >= '1' && m[1] <= '6') return CheckPnm(s, size, m[1] - '0');
    if (std::memcmp(m, "P7 332", 6) == 0) return CheckXv(s, size);
    if (std::memcmp(m, "qoif", 4) == 0) return CheckQoi(s, size);
    if (std::memcmp(m, "RIFF", 4) == 0 && std::memcmp(m + 8, "WEBP", 4) == 0) return CheckWebp(s, size);
    if (LE16(m) == 0 && (LE16(m + 2) == 1 || LE16(m + 2) == 2) && LE16(m + 4) != 0)
        return CheckIco(s, size, LE16(m + 4));
    return 0;
}

// The raster of a grey or colour PNM whose header passed CheckPnm: sample
// i of the file to pens[i] (grey) or to its channel of argb[i / 3]
// (colour, opaque). A sample above maxval counts as maxval.
int ReadPnmRaster(vlPictureSource* s, const PnmHeader& h, uint8_t* pens, uint32_t* argb) {
    const std::vector<uint8_t> scale = PnmScale(h.maxval);
    const bool colour = h.kind == 3 || h.kind == 6;
    const uint64_t total = h.width * h.height * (colour ? 3 : 1);
    auto put = [&](uint64_t i, uint64_t v) {
        const uint32_t c = scale[size_t(std::min(v, h.maxval))];
        if (!colour) {
            pens[i] = uint8_t(c);
        } else if (const uint64_t channel = i % 3; channel == 0) {
            argb[i / 3] = 0xFF000000u | c << 16;
        } else {
            argb[i / 3] |= c << (16 - 8 * channel);
        }
    };
    if (h.kind == 2 || h.kind == 3) {
        ByteReader r(s, h.rasterAt);
        for (uint64_t i = 0; i < total; i++) {
            uint64_t v = 0;
            if (!PnmNumber(r, &v)) return ERR_LOADPICTURE2;
            put(i, v);
        }
        return 0;
    }
    const uint64_t sampleBytes = h.maxval > 255 ? 2 : 1;
    uint8_t block[16384];
    uint64_t pos = h.rasterAt;
    for (uint64_t i = 0; i < total;) {
        const size_t want = size_t(std::min<uint64_t>(sizeof block, (total - i) * sampleBytes));
        if (s->ReadAt(pos, block, want) != want) return ERR_LOADPICTURE2;
        pos += want;
        for (size_t j = 0; j < want; j += sampleBytes, i++)
            put(i, sampleBytes == 2 ? uint64_t(block[j]) << 8 | block[j + 1] : block[j]);
    }
    return 0;
}

}  // namespace
}  // namespace syspicture

int CheckSystemPicture(vlPictureSource* source) { return syspicture::CheckAny(source); }

int ReadPNMHeader(vlPictureSource* source, int32_t* width, int32_t* height, int32_t* grey) {
    using namespace syspicture;
    const int kind = PnmKind(source);
    if (kind < 0) return -1;
    PnmHeader h;
    if (!ReadPnmHeader(source, kind, &h) || h.maxval == 0 || h.maxval > 65535) return ERR_LOADPICTURE2;
    if (const int err = CheckSize(h.width, h.height); err != 0) return err;
    *width = int32_t(h.width);
    *height = int32_t(h.height);
    *grey = kind == 2 || kind == 5 ? 1 : 0;
    return 0;
}

int ReadPNMPixels(vlPictureSource* source, uint8_t* pens, uint32_t* argb) {
    using namespace syspicture;
    const int kind = PnmKind(source);
    PnmHeader h;
    if (kind < 0 || !ReadPnmHeader(source, kind, &h) || h.maxval == 0 || h.maxval > 65535 ||
        CheckSize(h.width, h.height) != 0 || ((kind == 2 || kind == 5) ? pens == nullptr : argb == nullptr))
        return ERR_LOADPICTURE2;
    return ReadPnmRaster(source, h, pens, argb);
}
