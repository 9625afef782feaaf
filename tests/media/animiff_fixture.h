// A small IFF ANIM writer for the reader's tests: the first frame is an
// ILBM made by ppmtoilbm (or given as chunks), each further frame a delta
// encoded from known pen images with one of the delta methods (5, 7, 8,
// 100, 101), so every decoded frame can be compared with its source.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "media/media_files.h"

namespace animiff {

using mediatest::Bytes;

// High byte first, and bits above the low 16 are dropped silently: 0x10123 is stored as 01 23. IFF
// numbers are big-endian, so the bytes are shifted out rather than copied from memory.
inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The size field counts the data alone, not the header or the pad byte that keeps the next chunk
// on an even offset: 3 bytes of data record size 3 but take 8 + 3 + 1 = 12 bytes. Exactly four
// characters of id are read.
inline Bytes Chunk(const char* id, const Bytes& data) {
    Bytes b(id, id + 4);
    Put32(b, uint32_t(data.size()));
    Append(b, data);
    if (data.size() & 1) b.push_back(0);
    return b;
}

// The size includes the four type bytes: 10 bytes of content record size 14 in a FORM of 22 bytes.
// No pad is added, so the content must have an even length, which it has when built from Chunk and
// Form results.
inline Bytes Form(const char* type, const Bytes& content) {
    Bytes inner(type, type + 4);
    Append(inner, content);
    Bytes b{'F', 'O', 'R', 'M'};
    Put32(b, uint32_t(inner.size()));
    Append(b, inner);
    return b;
}

// Rows are padded to whole 16-pixel words: w = 16 gives 2 bytes, w = 17 gives 4.
inline int32_t RowBytes(int32_t w) { return (w + 15) / 16 * 2; }

// Pens (w x h) into a plane-major buffer.
inline Bytes ToPlanes(const Bytes& pens, int32_t w, int32_t h, int32_t depth) {
    const int32_t bpr = RowBytes(w);
    // Row y of plane p starts at byte (p * h + y) * bpr. The zero fill matters, because bits are
    // only ever set below and the padding bits past w must stay 0.
    Bytes planes(size_t(bpr) * size_t(h) * size_t(depth), 0);
    // Bit p of a pen goes to plane p, so pen 5 sets planes 0 and 2; pen bits at depth or above are
    // lost. The leftmost pixel is the top bit: x = 10 is mask 0x20 in byte 1.
    for (int32_t p = 0; p < depth; p++)
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                if ((pens[size_t(y) * size_t(w) + size_t(x)] >> p) & 1)
                    planes[size_t(p) * size_t(bpr) * size_t(h) + size_t(y) * size_t(bpr) + size_t(x / 8)] |=
                        uint8_t(0x80 >> (x % 8));
    return planes;
}

// The fields add up to the 20 bytes of a BMHD and must stay in this order. The compression value
// only labels the BODY: Body writes plain rows, so a caller that passes 1 has to pack the rows
// itself.
inline Bytes Bmhd(int32_t w, int32_t h, int32_t depth, int32_t compression) {
    Bytes b;
    Put16(b, uint32_t(w));
    Put16(b, uint32_t(h));
    Put32(b, 0);
    b.push_back(uint8_t(depth));
    b.push_back(0);
    b.push_back(uint8_t(compression));
    b.push_back(0);
    Put16(b, 0);
    b.push_back(10);
    b.push_back(11);
    Put16(b, uint32_t(w));
    Put16(b, uint32_t(h));
    return b;
}

// Three bytes per colour, red first, from 0xRRGGBB; the top byte is ignored. An odd number of
// colours gives an odd length, which Chunk pads.
inline Bytes Cmap(const std::vector<uint32_t>& palette) {
    Bytes b;
    for (uint32_t c : palette) {
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    return b;
}

// An uncompressed BODY of plane-major planes (rows interleaved by plane).
inline Bytes Body(const Bytes& planes, int32_t w, int32_t h, int32_t depth) {
    const size_t bpr = size_t(RowBytes(w));
    Bytes b;
    for (int32_t y = 0; y < h; y++)
        for (int32_t p = 0; p < depth; p++) {
            // The source keeps a plane together while an ILBM keeps a row together. With w = 16, h
            // = 2 and depth 2, the two-byte rows are taken from offsets 0, 4, 2 and 6.
            const size_t at = size_t(p) * bpr * size_t(h) + size_t(y) * bpr;
            b.insert(b.end(), planes.begin() + long(at), planes.begin() + long(at + bpr));
        }
    return b;
}

struct ChunkEntry {
    // The data is held without header or pad byte; Chunk makes both again when AnimFile writes the
    // entry back.
    std::string id;
    Bytes data;
};

// The chunks of an ILBM FORM.
inline std::vector<ChunkEntry> ParseForm(const Bytes& file) {
    std::vector<ChunkEntry> chunks;
    // Skips "FORM", the size and the type without checking them. A file too short for one chunk
    // header after that gives no chunks.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const uint32_t size = uint32_t(file[at + 4]) << 24 | uint32_t(file[at + 5]) << 16 |
                              uint32_t(file[at + 6]) << 8 | file[at + 7];
        // A chunk whose size runs past the end of the file is cut to the bytes present, so the
        // second iterator never passes the end.
        ChunkEntry e{std::string(file.begin() + long(at), file.begin() + long(at + 4)),
                     Bytes(file.begin() + long(at + 8), file.begin() + long(std::min(file.size(), at + 8 + size)))};
        chunks.push_back(e);
        // The pad byte is stepped over though the size leaves it out: a chunk of size 3 at 12 puts
        // the next one at 24.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

using mediatest::ReadAll;
using mediatest::WriteAll;

inline void WritePpm(const std::string& path, const std::vector<uint32_t>& rgb, int32_t w, int32_t h) {
    Bytes b;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    b.insert(b.end(), head.begin(), head.end());
    for (uint32_t c : rgb) {
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    WriteAll(path, b);
}

// ppmtoilbm's ILBM of the picture with the given arguments.
inline std::vector<ChunkEntry> PpmToIlbm(const std::string& dir, const std::vector<uint32_t>& rgb, int32_t w,
                                         int32_t h, const std::string& args) {
    // The file names in dir are fixed, so each call overwrites the previous picture, and calls
    // running at once need different directories.
    WritePpm(dir + "/first.ppm", rgb, w, h);
    const std::string cmd = "ppmtoilbm " + args + " " + dir + "/first.ppm > " + dir + "/first.ilbm 2>/dev/null";
    // A missing tool also makes the shell return nonzero, so callers see an empty list both then
    // and when the conversion fails.
    if (std::system(cmd.c_str()) != 0) return {};
    return ParseForm(ReadAll(dir + "/first.ilbm"));
}

// ilbmtoppm's pixels of an ILBM file (0x00RRGGBB), empty on failure.
inline std::vector<uint32_t> IlbmToPpm(const std::string& dir, const Bytes& ilbm) {
    WriteAll(dir + "/check.ilbm", ilbm);
    const std::string cmd = "ilbmtoppm " + dir + "/check.ilbm > " + dir + "/check.ppm 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return mediatest::ReadPpm(dir + "/check.ppm");
}

// ---------------------------------------------------------------------------
// Deltas

struct Anhd {
    // EncodeDelta takes op, interleave and bits as separate arguments, so a caller must give the
    // same values here or the header will not describe the data.
    int op = 5;
    int interleave = 0;
    uint32_t bits = 0;
    uint32_t reltime = 0;
};

inline Bytes AnhdChunk(const Anhd& a) {
    // The fields go to fixed offsets in a zeroed block, so those with no member in Anhd are
    // written as 0.
    Bytes b(40, 0);
    b[0] = uint8_t(a.op);
    b[14] = uint8_t(a.reltime >> 24);
    b[15] = uint8_t(a.reltime >> 16);
    b[16] = uint8_t(a.reltime >> 8);
    b[17] = uint8_t(a.reltime);
    b[18] = uint8_t(a.interleave);
    b[20] = uint8_t(a.bits >> 24);
    b[21] = uint8_t(a.bits >> 16);
    b[22] = uint8_t(a.bits >> 8);
    b[23] = uint8_t(a.bits);
    return Chunk("ANHD", b);
}

// A column's element value at row y (element bytes big-endian).
inline uint32_t Element(const Bytes& plane, size_t at, uint32_t size) {
    // Reading byte by byte gives the same value on every host: 12 34 becomes 0x1234. At most 4
    // bytes fit the result.
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; i++) v = v << 8 | plane[at + i];
    return v;
}

// Only the low size bytes are written, so a count must fit the element width; the maxRun given to
// ColumnOps sees to that.
inline void PutElement(Bytes& b, uint32_t v, uint32_t size) {
    for (uint32_t i = size; i-- > 0;) b.push_back(uint8_t(v >> (8 * i)));
}

// One column's runs: skip n rows, a run of one value, or unique values.
struct Op {
    int kind;  // 0 skip, 1 same, 2 unique
    // Rows covered by the run. A skip has no values, a same run has one, and a unique run has
    // count of them.
    uint32_t count;
    std::vector<uint32_t> values;
};

// The runs of column bytes [at, at + size) over rows (stride bytes apart).
inline std::vector<Op> ColumnOps(const Bytes& base, const Bytes& target, size_t at, uint32_t size, int32_t rows,
                                 size_t stride, bool exclusiveOr, uint32_t maxRun) {
    std::vector<Op> ops;
    int32_t y = 0;
    // In exclusive-or mode the stored value is the difference, which turns base into target when
    // applied over it: base 0x0F and target 0xFF store 0xF0.
    auto value = [&](int32_t row) {
        const uint32_t t = Element(target, at + size_t(row) * stride, size);
        return exclusiveOr ? t ^ Element(base, at + size_t(row) * stride, size) : t;
    };
    auto changed = [&](int32_t row) {
        return Element(target, at + size_t(row) * stride, size) != Element(base, at + size_t(row) * stride, size);
    };
    while (y < rows) {
        int32_t n = 0;
        while (y + n < rows && !changed(y + n) && uint32_t(n) < maxRun) n++;
        // Runs stop at maxRun, so a long gap becomes several skips. With 200 unchanged rows and
        // maxRun 127, the first 127 are still recorded and only the last 73 are left out.
        if (n > 0) {
            // A skip at the end of the column is left out.
            if (y + n < rows) ops.push_back({0, uint32_t(n), {}});
            y += n;
            continue;
        }
        int32_t same = 1;
        while (y + same < rows && changed(y + same) && value(y + same) == value(y) && uint32_t(same) < maxRun) same++;
        // Three is where a same run starts to pay in byte data: it costs 3 bytes against 4 for a
        // unique run of three, while two rows cost 3 either way.
        if (same >= 3) {
            ops.push_back({1, uint32_t(same), {value(y)}});
            y += same;
            continue;
        }
        // Row y is known to have changed, so at least one value is taken and the outer loop moves
        // on. Repeats inside are not split off: 1, 2, 2, 2 stays one unique run.
        Op u{2, 0, {}};
        while (y < rows && changed(y) && u.count < maxRun) {
            u.values.push_back(value(y));
            u.count++;
            y++;
        }
        ops.push_back(u);
    }
    return ops;
}

// The DLTA for target over base (both plane-major): op 5, 7, 8, 100 or
// 101; bits as in the ANHD (1: long data; 0x40: field data, with
// fieldRow the parity of the rows the delta writes).
inline Bytes EncodeDelta(int op, uint32_t bits, int interleave, const Bytes& base, const Bytes& target, int32_t w,
                         int32_t h, int32_t depth, int fieldRow = 0) {
    const size_t bpr = size_t(RowBytes(w));
    const size_t planeSize = bpr * size_t(h);
    // Only ops 7 and 8 look at longData, and only ops 100 and 101 at field; the latter take their
    // element width from the op itself.
    const bool longData = (bits & 1) != 0;
    const bool field = (bits & 0x40) != 0;
    // The offsets first, then each plane's data.
    Bytes body(op == 7 ? 64 : 32, 0);
    // Offsets count from the start of the DLTA data. The table has eight slots for each kind of
    // offset, so depth may be at most 8.
    auto setOffset = [&](size_t slot, size_t value) {
        for (int i = 0; i < 4; i++) body[slot * 4 + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    for (int32_t p = 0; p < depth; p++) {
        Bytes pb(base.begin() + long(size_t(p) * planeSize), base.begin() + long(size_t(p + 1) * planeSize));
        Bytes pt(target.begin() + long(size_t(p) * planeSize), target.begin() + long(size_t(p + 1) * planeSize));
        // An unchanged plane keeps offset 0, which cannot be mistaken for a real one because data
        // starts after the table.
        if (pb == pt) continue;
        const size_t start = body.size();
        if (op == 5) {
            setOffset(size_t(p), start);
            for (size_t c = 0; c < bpr; c++) {
                const auto ops = ColumnOps(pb, pt, c, 1, h, bpr, interleave == 1, 127);
                // Written even when it is 0, since columns are told apart only by their order.
                // Skip 4, five rows of AA, then 1 and 2 come out as 03 04 00 05 AA 82 01 02; the
                // cap of 127 keeps the 0x80 flag free.
                body.push_back(uint8_t(ops.size()));
                for (const Op& o : ops) {
                    if (o.kind == 0) body.push_back(uint8_t(o.count));
                    if (o.kind == 1) {
                        body.push_back(0);
                        body.push_back(uint8_t(o.count));
                        body.push_back(uint8_t(o.values[0]));
                    }
                    if (o.kind == 2) {
                        body.push_back(uint8_t(0x80 | o.count));
                        for (uint32_t v : o.values) body.push_back(uint8_t(v));
                    }
                }
            }
        } else if (op == 7) {
            const uint32_t e = longData ? 4 : 2;
            // Only whole elements are encoded: with w = 40 and long data, one column covers 32
            // pixels and changes in the last 8 are not written. FilmPens' changeWidth can keep a
            // film's changes inside the covered part.
            const int32_t columns = longData ? w / 32 : w / 16;
            Bytes codes, data;
            for (int32_t c = 0; c < columns; c++) {
                const auto ops = ColumnOps(pb, pt, size_t(c) * e, e, h, bpr, false, 127);
                codes.push_back(uint8_t(ops.size()));
                for (const Op& o : ops) {
                    if (o.kind == 0) codes.push_back(uint8_t(o.count));
                    if (o.kind == 1) {
                        codes.push_back(0);
                        codes.push_back(uint8_t(o.count));
                        PutElement(data, o.values[0], e);
                    }
                    if (o.kind == 2) {
                        codes.push_back(uint8_t(0x80 | o.count));
                        for (uint32_t v : o.values) PutElement(data, v, e);
                    }
                }
            }
            setOffset(size_t(p), start);
            Append(body, codes);
            // The values start where the codes end, so the offset can be taken only after the
            // codes are appended and before the data is.
            setOffset(size_t(8 + p), body.size());
            Append(body, data);
        } else if (op == 8) {
            setOffset(size_t(p), start);
            auto words = [&](size_t from, int32_t columns, uint32_t e) {
                for (int32_t c = 0; c < columns; c++) {
                    // Counts are as wide as the elements here; 0x7FFF leaves the top bit free as
                    // the unique flag even in 16-bit columns.
                    const auto ops = ColumnOps(pb, pt, from + size_t(c) * e, e, h, bpr, false, 0x7FFF);
                    PutElement(body, uint32_t(ops.size()), e);
                    for (const Op& o : ops) {
                        if (o.kind == 0) PutElement(body, o.count, e);
                        if (o.kind == 1) {
                            PutElement(body, 0, e);
                            PutElement(body, o.count, e);
                            PutElement(body, o.values[0], e);
                        }
                        if (o.kind == 2) {
                            PutElement(body, (e == 4 ? 0x80000000u : 0x8000u) | o.count, e);
                            for (uint32_t v : o.values) PutElement(body, v, e);
                        }
                    }
                }
            };
            if (longData) {
                words(0, w / 32, 4);
                // A width such as 48 leaves half a long word, written as one 16-bit column whose
                // counts are 16-bit too.
                if (w % 32 != 0) words(size_t(w / 32) * 4, 1, 2);
            } else {
                words(0, w / 16, 2);
            }
        } else {
            setOffset(size_t(p), start);
            const uint32_t e = op == 100 ? 4 : 2;
            const size_t stride = field ? 2 * bpr : bpr;
            const int32_t first = field ? fieldRow : 0;
            // With h = 5, parity 0 covers rows 0, 2 and 4, and parity 1 covers rows 1 and 3. Rows
            // of the other parity are never compared, so their changes are not encoded.
            const int32_t rows = field ? (h - first + 1) / 2 : h;
            Bytes records;
            uint32_t count = 0;
            for (size_t c = 0; c + e <= bpr; c += e) {
                const size_t columnStart = c + size_t(first) * bpr;
                int32_t y = 0;
                for (const Op& o : ColumnOps(pb, pt, columnStart, e, rows, stride, false, 0x7FFF)) {
                    // The run's byte offset within the plane. With bpr 4, column 2, fieldRow 1 and
                    // y = 3, it is 6 + 3 * 8 = 30, which is row 7.
                    const uint32_t at = uint32_t(columnStart + size_t(y) * stride);
                    if (o.kind == 1) {
                        PutElement(records, o.count, e);
                        PutElement(records, at, 4);
                        PutElement(records, o.values[0], e);
                        count++;
                    } else if (o.kind == 2) {
                        // A negative count marks unique values: three of them give 0xFFFD in 16
                        // bits. The mask cuts the sign extension to the element width.
                        PutElement(records, uint32_t(-int32_t(o.count)) & (e == 4 ? 0xFFFFFFFFu : 0xFFFFu), e);
                        PutElement(records, at, 4);
                        for (uint32_t v : o.values) PutElement(records, v, e);
                        count++;
                    }
                    // Skips advance y as well but write no record, as each record carries its own
                    // address.
                    y += int32_t(o.count);
                }
            }
            // The number of records precedes them and is known only now, which is why they were
            // gathered apart.
            PutElement(body, count, e);
            Append(body, records);
        }
    }
    return body;
}

// One delta FORM.
inline Bytes DeltaForm(const Anhd& a, const Bytes& dlta, const Bytes& cmap = {}) {
    Bytes content = AnhdChunk(a);
    if (!cmap.empty()) Append(content, Chunk("CMAP", cmap));
    Append(content, Chunk("DLTA", dlta));
    return Form("ILBM", content);
}

// The anim: frame 1's chunks (extra chunks go before its BODY) and the
// delta FORMs.
inline Bytes AnimFile(const std::vector<ChunkEntry>& first, const Bytes& extra, const std::vector<Bytes>& deltas) {
    Bytes ilbm;
    for (const ChunkEntry& c : first) {
        // The extra chunks are written only when a BODY entry is met; a list without one leaves
        // them out.
        if (c.id == "BODY") Append(ilbm, extra);
        Append(ilbm, Chunk(c.id.c_str(), c.data));
    }
    Bytes content = Form("ILBM", ilbm);
    for (const Bytes& d : deltas) Append(content, d);
    return Form("ANIM", content);
}

// Pen images of a little film: frame k changes a block that moves, a
// stripe of one pen (same runs) and scattered pixels (unique runs), all
// left of changeWidth.
inline std::vector<Bytes> FilmPens(int32_t w, int32_t h, int32_t depth, int32_t frames, int32_t changeWidth) {
    const uint32_t pens = 1u << depth;
    std::vector<Bytes> out;
    Bytes pen(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) pen[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x / 4 + y / 3) % pens);
    out.push_back(pen);
    // The same buffer is carried from frame to frame, so each image differs from the one before
    // only where the three rules below write.
    for (int32_t k = 1; k < frames; k++) {
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < changeWidth; x++) {
                uint8_t& v = pen[size_t(y) * size_t(w) + size_t(x)];
                // For k = 2 and w = 64 the block covers x 10 to 18 and y 2 to 8. It is cut at the
                // edges, not wrapped, and the stripe and the scattered pixels overwrite it because
                // they come later.
                if (x >= (k * 5) % w && x < (k * 5) % w + 9 && y >= k % h && y < k % h + 7) v = uint8_t(k % pens);
                if (x == (k * 7) % w) v = uint8_t((k + 3) % pens);
                if ((x * 13 + y * 7 + k * 3) % 17 == 0) v = uint8_t((x + y + k) % pens);
            }
        }
        out.push_back(pen);
    }
    return out;
}

}  // namespace animiff
