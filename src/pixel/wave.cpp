#include "pixel/wave.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pixel/frame.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"

using namespace vlpixel;

namespace {

constexpr int32_t kNoLine = -100000;

// Writes the eight bits (column col in bit 7) at columns col .. col + 7.
inline void WriteMask8(uint8_t* row, int32_t col, unsigned bits) {
    uint8_t* b = row + (col >> 3);
    const unsigned shift = static_cast<unsigned>(col) & 7;
    if (shift == 0) {
        b[0] = static_cast<uint8_t>(bits);
        return;
    }
    b[0] = static_cast<uint8_t>((b[0] & ~(0xFFu >> shift)) | (bits >> shift));
    b[1] = static_cast<uint8_t>((b[1] & ~(0xFFu << (8 - shift))) | (bits << (8 - shift)));
}

struct Row {
    uint8_t* d;
    const uint8_t* s;
    const uint8_t *sm, *sa;  // the source planes' rows, or NULL
    uint8_t *dm, *da;
    int32_t sx, dx, n;
};

// One row by the rules, pixel by pixel.
template <int BPP>
void SpanRowScalar(const Row& r) {
    for (int32_t j = 0; j < r.n; ++j) {
        bool copy = true;
        if (r.sm) {
            copy = MaskBit(r.sm, r.sx + j);
            PutMaskBit(r.dm, r.dx + j, copy);
        } else if (r.sa) {
            const uint8_t a = r.sa[j];
            r.da[j] = a;
            copy = a != 0;
        }
        if (copy) std::memcpy(r.d + BPP * j, r.s + BPP * j, BPP);
    }
}

// The same with whole rows of pixels and plane bytes, and runs of eight
// bits or bytes: the destination mask bits are the source bits, the
// destination alpha bytes the source bytes.
template <int BPP>
void SpanRowFast(const Row& r) {
    const size_t bytes = static_cast<size_t>(r.n) * BPP;
    if (!r.sm && !r.sa) {
        std::memcpy(r.d, r.s, bytes);
        return;
    }
    int32_t j = 0;
    if (r.sm) {
        for (; j + 8 <= r.n; j += 8) WriteMask8(r.dm, r.dx + j, MaskWindow(r.sm, r.sx + j));
        for (int32_t k = j; k < r.n; ++k) PutMaskBit(r.dm, r.dx + k, MaskBit(r.sm, r.sx + k));
        j = 0;
        if (BPP == 4 && gPath == vlPixelPath::Avx2) j = avx2::MaskRow32(r.d, r.s, r.sm, r.sx, r.n, nullptr);
        for (; j + 8 <= r.n; j += 8) {
            const unsigned bits = MaskWindow(r.sm, r.sx + j);
            if (bits == 0xFF) std::memcpy(r.d + BPP * j, r.s + BPP * j, 8 * BPP);
            else if (bits)
                for (int k = 0; k < 8; ++k)
                    if (bits & (0x80u >> k)) std::memcpy(r.d + BPP * (j + k), r.s + BPP * (j + k), BPP);
        }
        for (; j < r.n; ++j)
            if (MaskBit(r.sm, r.sx + j)) std::memcpy(r.d + BPP * j, r.s + BPP * j, BPP);
        return;
    }
    std::memcpy(r.da, r.sa, static_cast<size_t>(r.n));
    if (BPP == 4 && gPath == vlPixelPath::Avx2) j = avx2::PlaneCopyRow32(r.d, r.s, r.sa, r.n);
    for (; j + 8 <= r.n; j += 8) {
        const uint64_t w = Load8(r.sa + j);
        if (w == 0) continue;
        if (!HasZeroByte(w)) std::memcpy(r.d + BPP * j, r.s + BPP * j, 8 * BPP);
        else
            for (int k = 0; k < 8; ++k)
                if (r.sa[j + k]) std::memcpy(r.d + BPP * (j + k), r.s + BPP * (j + k), BPP);
    }
    for (; j < r.n; ++j)
        if (r.sa[j]) std::memcpy(r.d + BPP * j, r.s + BPP * j, BPP);
}

// Whether a fast row could read what it has already written: the pixel,
// mask or alpha bytes of the source and destination overlap.
bool Overlapping(const Row& r, int bpp) {
    const size_t n = static_cast<size_t>(r.n);
    if (RangesOverlap(r.d, r.s, n * bpp)) return true;
    if (r.sm && RangesOverlap(r.dm + (r.dx >> 3), r.sm + (r.sx >> 3), n / 8 + 2)) return true;
    return r.sa && RangesOverlap(r.da, r.sa, n);
}

template <int BPP>
int WaveCopySpanAny(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    if (h < 1) return 0;
    if (!p->src || !p->dst || (p->srcMask && !p->dstMask) || (p->srcAlpha && !p->dstAlpha)) return 0;
    if (w < 1) return 1;
    for (int32_t i = 0; i < h; ++i) {
        Row r = {};
        r.d = PixelAddr(p->dst, p->dstRowLength, BPP, dx, static_cast<ptrdiff_t>(dy) + i);
        r.s = PixelAddr(p->src, p->srcRowLength, BPP, sx, static_cast<ptrdiff_t>(sy) + i);
        if (p->srcMask) {
            r.sm = PlaneRow(p->srcMask, p->srcMaskBytesPerRow, static_cast<ptrdiff_t>(sy) + i);
            r.dm = PlaneRow(p->dstMask, p->dstMaskBytesPerRow, static_cast<ptrdiff_t>(dy) + i);
        } else if (p->srcAlpha) {
            r.sa = PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, static_cast<ptrdiff_t>(sy) + i) + sx;
            r.da = PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, static_cast<ptrdiff_t>(dy) + i) + dx;
        }
        r.sx = sx, r.dx = dx, r.n = w;
        if (gPath == vlPixelPath::Scalar || Overlapping(r, BPP)) SpanRowScalar<BPP>(r);
        else SpanRowFast<BPP>(r);
    }
    return 1;
}

// One line of a band of columns: destination column line takes source
// column source.
struct ColumnPair {
    int32_t line, source;
};

// The columns of a band, row after row across all of them (a column at a
// time walks the pictures down a row at a time). Each copy touches one
// row only, and within a row the columns go in the band's order, so the
// pixels, bits and bytes come out as copying the columns one after the
// other leaves them, source and destination shared or not. The source
// columns the pairs read, first .. last, are fetched a row ahead: the
// reads of a row are scattered, which the processor's own prefetching
// does not follow.
template <int BPP>
void BandColumnsByRows(const vlWaveParams* p, const ColumnPair* pairs, int32_t count, int32_t first, int32_t last) {
    const size_t span = static_cast<size_t>(last - first + 1) * BPP;
    for (int32_t y = 0; y < p->height; ++y) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, 0, y);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, BPP, 0, y);
        if (y + 1 < p->height) {
            const uint8_t* ahead = PixelAddr(p->src, p->srcRowLength, BPP, first, y + 1);
            for (size_t at = 0; at < span; at += 64) __builtin_prefetch(ahead + at);
        }
        if (p->srcMask) {
            const uint8_t* sm = PlaneRow(p->srcMask, p->srcMaskBytesPerRow, y);
            uint8_t* dm = PlaneRow(p->dstMask, p->dstMaskBytesPerRow, y);
            for (int32_t k = 0; k < count; ++k) {
                const bool copy = MaskBit(sm, pairs[k].source);
                PutMaskBit(dm, pairs[k].line, copy);
                if (copy) std::memmove(d + BPP * pairs[k].line, s + BPP * pairs[k].source, BPP);
            }
        } else if (p->srcAlpha) {
            const uint8_t* sa = PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, y);
            uint8_t* da = PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, y);
            for (int32_t k = 0; k < count; ++k) {
                const uint8_t a = sa[pairs[k].source];
                da[pairs[k].line] = a;
                if (a != 0) std::memmove(d + BPP * pairs[k].line, s + BPP * pairs[k].source, BPP);
            }
        } else {
            for (int32_t k = 0; k < count; ++k)
                std::memmove(d + BPP * pairs[k].line, s + BPP * pairs[k].source, BPP);
        }
    }
}

}  // namespace

int WaveCopySpan32(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    return WaveCopySpanAny<4>(p, sx, sy, w, h, dx, dy);
}
int WaveCopySpan24(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    return WaveCopySpanAny<3>(p, sx, sy, w, h, dx, dy);
}
int WaveCopySpan16(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    return WaveCopySpanAny<2>(p, sx, sy, w, h, dx, dy);
}

void WaveDistort(vlWaveParams* p) {
    int32_t copied = 0, first = kNoLine;
    const int64_t n = p->bandLength, position = p->position;
    int (*span)(vlWaveParams*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) =
        p->bytesPerPixel == 4 ? WaveCopySpan32 : p->bytesPerPixel == 3 ? WaveCopySpan24
                                             : p->bytesPerPixel == 2 ? WaveCopySpan16 : nullptr;
    if (n > 0 && p->table) {
        const double k = 6.283185307179586 / static_cast<double>(n);
        const bool rows = p->direction == 0;
        const int64_t lines = rows ? p->height : p->width;
        // Only the i whose line L(i) = position - n + 1 + i lies in the picture.
        const int64_t from = std::max<int64_t>(0, n - 1 - position);
        const int64_t to = std::min<int64_t>(n - 1, lines - 1 - position + n - 1);
        // Columns on the faster paths: gathered in groups and copied row by
        // row (a usable block copies every column of a picture at least
        // one row high).
        const bool byRows = !rows && gPath != vlPixelPath::Scalar && span && p->height >= 1 && p->src && p->dst &&
                            !(p->srcMask && !p->dstMask) && !(p->srcAlpha && !p->dstAlpha);
        // All the band's columns in one walk down the rows where room for
        // them can be had, else groups of them, each walking the rows.
        constexpr int32_t kGroup = 256;
        ColumnPair local[kGroup];
        const int64_t lineCount = to - from + 1;
        ColumnPair* held = byRows && lineCount > kGroup
                               ? static_cast<ColumnPair*>(vlPixelHost.AllocMemory(size_t(lineCount) * sizeof(ColumnPair), 0))
                               : nullptr;
        ColumnPair* const group = held != nullptr ? held : local;
        const int32_t room = held != nullptr ? static_cast<int32_t>(lineCount) : kGroup;
        int32_t grouped = 0, least = INT32_MAX, most = INT32_MIN;
        auto flush = [&] {
            switch (p->bytesPerPixel) {
                case 4: BandColumnsByRows<4>(p, group, grouped, least, most); break;
                case 3: BandColumnsByRows<3>(p, group, grouped, least, most); break;
                default: BandColumnsByRows<2>(p, group, grouped, least, most); break;
            }
            copied += grouped;
            grouped = 0;
            least = INT32_MAX, most = INT32_MIN;
        };
        for (int64_t i = from; i <= to; ++i) {
            const auto line = static_cast<int32_t>(position - n + 1 + i);
            const double source = static_cast<double>(position) + std::trunc(p->table[i] / k);
            if (!(source >= 0 && source < static_cast<double>(lines))) continue;  // NaN too
            if (first == kNoLine) first = line;
            const auto s = static_cast<int32_t>(source);
            if (byRows) {
                group[grouped++] = {line, s};
                least = std::min(least, s), most = std::max(most, s);
                if (grouped == room) flush();
                continue;
            }
            if (span && (rows ? span(p, 0, s, p->width, 1, 0, line) : span(p, s, 0, 1, p->height, line, 0))) ++copied;
        }
        if (grouped > 0) flush();
        vlPixelHost.FreeMemory(held);
    }
    p->copied = copied;
    p->firstLine = first;
    p->lastPosition = p->position;
}
