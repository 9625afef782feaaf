#include "pixel/blit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"

using namespace vlpixel;

namespace {

bool Empty(int32_t width, int32_t height) { return width < 1 || height < 1; }

// Copies one pixel: loaded whole, then stored.
template <int BPP>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    uint8_t t[BPP];
    std::memcpy(t, s, BPP);
    std::memcpy(d, t, BPP);
}

template <int BPP>
void CopyRowScalar(uint8_t* d, const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) CopyPixel<BPP>(d + BPP * i, s + BPP * i);
}

// Stores a pixel value in memory order (24 bits: three bytes).
template <int BPP>
inline void StoreValue(uint8_t* d, uint32_t v) {
    if constexpr (BPP == 4) StorePixel32(d, v);
    else if constexpr (BPP == 3) StorePixel24(d, v);
    else StorePixel16(d, v);
}

// Fills height rows of width words from first, rows rowLength words apart;
// false (nothing done) when the words are not aligned for wchar_t.
static_assert(sizeof(wchar_t) == sizeof(uint32_t));
bool FillWords32(uint8_t* first, int32_t rowLength, int32_t width, int32_t height, uint32_t word) {
    if (reinterpret_cast<uintptr_t>(first) % alignof(wchar_t) != 0) return false;
    auto* row = reinterpret_cast<wchar_t*>(first);
    for (int32_t i = 0; i < height; ++i, row += rowLength)
        std::wmemset(row, static_cast<wchar_t>(word), static_cast<size_t>(width));
    return true;
}

// A run of 192 bytes (a whole number of pixels at 2, 3 and 4 bytes) of the
// pixel value, for filling by blocks.
template <int BPP>
struct FillPattern {
    static constexpr int kBytes = 192;
    alignas(32) uint8_t bytes[kBytes];
    explicit FillPattern(uint32_t value) {
        for (int i = 0; i < kBytes; i += BPP) StoreValue<BPP>(bytes + i, value);
    }
    void Fill(uint8_t* d, int32_t n) const {
        size_t left = static_cast<size_t>(n) * BPP;
        for (; left >= kBytes; left -= kBytes, d += kBytes) std::memcpy(d, bytes, kBytes);
        std::memcpy(d, bytes, left);
    }
};

// ---------------------------------------------------------------------------
// Rectangle copy

template <int BPP>
void BltPixelsScalar(const vlBlitParams* p) {
    for (int32_t row = 0; row < p->height; ++row)
        CopyRowScalar<BPP>(PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + row),
                           PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, ptrdiff_t{p->srcY} + row), p->width);
}

template <int BPP>
void BltPixelsFast(const vlBlitParams* p) {
    const size_t bytes = static_cast<size_t>(p->width) * BPP;
    uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, p->dstY);
    const uint8_t* s = PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, p->srcY);
    const ptrdiff_t dStep = ptrdiff_t{p->dstRowLength} * BPP, sStep = ptrdiff_t{p->srcRowLength} * BPP;
    for (int32_t row = 0; row < p->height; ++row, d += dStep, s += sStep) {
        if (RangesOverlap(d, s, bytes)) CopyRowScalar<BPP>(d, s, p->width);
        else CopyBytes(d, s, bytes);
    }
}

void ConvertRow32Scalar(uint8_t* d, const uint8_t* s, int32_t n, Offsets32 so, Offsets32 dof) {
    for (int32_t i = 0; i < n; ++i, s += 4, d += 4) {
        const uint8_t r = s[so.r], g = s[so.g], b = s[so.b];
        d[dof.r] = r;
        d[dof.g] = g;
        d[dof.b] = b;
    }
}

void BltPixels32Convert(const vlBlitParams* p, bool fast) {
    if (!Is32BitFormat(p->srcFormat) || !Is32BitFormat(p->dstFormat)) return;
    const Offsets32 so = ChannelOffsets32(p->srcFormat), dof = ChannelOffsets32(p->dstFormat);
    Shuffle32 shuffle;
    shuffle.index[dof.r] = static_cast<uint8_t>(so.r);
    shuffle.index[dof.g] = static_cast<uint8_t>(so.g);
    shuffle.index[dof.b] = static_cast<uint8_t>(so.b);
    shuffle.index[dof.a] = 0x80;
    const bool vec = fast && gPath == vlPixelPath::Avx2;
    for (int32_t row = 0; row < p->height; ++row) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 4, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, 4, p->srcX, ptrdiff_t{p->srcY} + row);
        int32_t done = 0;
        if (vec && !RangesOverlap(d, s, static_cast<size_t>(p->width) * 4))
            done = avx2::ShuffleRow32(d, s, p->width, shuffle, NativeByteMask(dof.a));
        ConvertRow32Scalar(d + 4 * done, s + 4 * done, p->width - done, so, dof);
    }
}

// ---------------------------------------------------------------------------
// Masked copy and template

// What a 32-bit masked copy stores for a source word, by mode.
uint32_t MaskModeBGRA(uint32_t v) { return ARGBToPixel32(PIXFMT_BGRA32, v); }
uint32_t MaskModeRGBA(uint32_t v) { return ARGBToPixel32(PIXFMT_RGBA32, v); }

template <int BPP>
inline void MaskCopyPixel(uint8_t* d, const uint8_t* s, int mode) {
    if constexpr (BPP == 4) {
        if (mode == 0) CopyPixel<4>(d, s);
        else if (mode == 1) StorePixel32(d, MaskModeBGRA(LoadPixel32(s)));
        else StorePixel32(d, MaskModeRGBA(LoadPixel32(s)));
    } else {
        (void)mode;
        CopyPixel<BPP>(d, s);
    }
}

template <int BPP>
void MaskRowScalar(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t col, int32_t n, int mode) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = col + i;
        if (m[c >> 3] & (0x80u >> (c & 7))) MaskCopyPixel<BPP>(d + BPP * i, s + BPP * i, mode);
    }
}

// Eight pixels at a time: an all-clear group is skipped, an all-set one
// copied as a block.
template <int BPP>
void MaskRowGroups(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t col, int32_t n, int mode) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const unsigned bits = MaskWindow(m, col + i);
        if (bits == 0) continue;
        if (bits == 0xFF && (BPP != 4 || mode == 0)) std::memcpy(d + BPP * i, s + BPP * i, 8 * BPP);
        else MaskRowScalar<BPP>(d + BPP * i, s + BPP * i, m, col + i, 8, mode);
    }
    MaskRowScalar<BPP>(d + BPP * i, s + BPP * i, m, col + i, n - i, mode);
}

template <int BPP>
void BltMaskAny(const vlMaskBlitParams* p) {
    if (Empty(p->width, p->height) || !p->mask) return;
    if (BPP == 4 && (p->mode < 0 || p->mode > 2)) return;
    const bool fast = gPath != vlPixelPath::Scalar;
    Shuffle32 shuffle;
    if (p->mode == 1) shuffle = ShuffleOfPixelMap(MaskModeBGRA);
    else if (p->mode == 2) shuffle = ShuffleOfPixelMap(MaskModeRGBA);
    for (int32_t row = 0; row < p->height; ++row) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, BPP, p->srcX, ptrdiff_t{p->srcY} + row);
        const uint8_t* m = PlaneRow(p->mask, p->maskBytesPerRow, ptrdiff_t{p->srcY} + row);
        if (!fast || RangesOverlap(d, s, static_cast<size_t>(p->width) * BPP)) {
            MaskRowScalar<BPP>(d, s, m, p->srcX, p->width, p->mode);
            continue;
        }
        int32_t done = 0;
        if (BPP == 4 && gPath == vlPixelPath::Avx2)
            done = avx2::MaskRow32(d, s, m, p->srcX, p->width, p->mode == 0 ? nullptr : &shuffle);
        MaskRowGroups<BPP>(d + BPP * done, s + BPP * done, m, p->srcX + done, p->width - done, p->mode);
    }
}

template <int BPP>
void TemplateRowScalar(uint8_t* d, const uint8_t* m, int32_t col, int32_t n, uint32_t value) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = col + i;
        if (m[c >> 3] & (0x80u >> (c & 7))) StoreValue<BPP>(d + BPP * i, value);
    }
}

template <int BPP>
void BltTemplateAny(const vlTemplateParams* p) {
    if (Empty(p->width, p->height) || !p->templ) return;
    const bool fast = gPath != vlPixelPath::Scalar;
    const uint32_t value = BPP == 2 ? (p->value & 0xFFFF) : p->value;
    const FillPattern<BPP> pattern(value);
    for (int32_t row = 0; row < p->height; ++row) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* m = PlaneRow(p->templ, p->templBytesPerRow, ptrdiff_t{p->templY} + row);
        int32_t i = 0;
        if (fast) {
            for (; i + 8 <= p->width; i += 8) {
                const unsigned bits = MaskWindow(m, p->templX + i);
                if (bits == 0xFF) std::memcpy(d + BPP * i, pattern.bytes, 8 * BPP);
                else if (bits != 0) TemplateRowScalar<BPP>(d + BPP * i, m, p->templX + i, 8, value);
            }
        }
        TemplateRowScalar<BPP>(d + BPP * i, m, p->templX + i, p->width - i, value);
    }
}

// ---------------------------------------------------------------------------
// Fill

template <int BPP>
void RectFillAny(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                 uint32_t value) {
    if (Empty(width, height)) return;
    if (gPath == vlPixelPath::Scalar) {
        for (int32_t row = 0; row < height; ++row) {
            uint8_t* d = PixelAddr(pixels, rowLength, BPP, x, ptrdiff_t{y} + row);
            for (int32_t i = 0; i < width; ++i) StoreValue<BPP>(d + BPP * i, value);
        }
        return;
    }
    if constexpr (BPP == 4) {
        // Whole 32-bit words: the C library's wide-character fill is a
        // memset of words, with no pattern to build first.
        uint8_t stored[4];
        StoreValue<4>(stored, value);
        const uint32_t word = LoadNative32(stored);
        if (FillWords32(PixelAddr(pixels, rowLength, 4, x, y), rowLength, width, height, word)) return;
    }
    const FillPattern<BPP> pattern(value);
    // A value whose stored bytes are all equal fills like memset.
    bool uniform = true;
    for (int k = 1; k < BPP; ++k) uniform = uniform && pattern.bytes[k] == pattern.bytes[0];
    uint32_t word = 0;
    if constexpr (BPP == 4) word = LoadNative32(pattern.bytes);
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* d = PixelAddr(pixels, rowLength, BPP, x, ptrdiff_t{y} + row);
        if (uniform) {
            std::memset(d, pattern.bytes[0], static_cast<size_t>(width) * BPP);
            continue;
        }
        int32_t done = 0;
        if (BPP == 4 && gPath == vlPixelPath::Avx2) done = avx2::FillRow32(d, width, word);
        pattern.Fill(d + BPP * done, width - done);
    }
}

// ---------------------------------------------------------------------------
// ARGB arrays

uint32_t WordToARGB32(uint32_t w) { return w; }
uint32_t WordToBGRA32(uint32_t w) { return ARGBToPixel32(PIXFMT_BGRA32, w); }
uint32_t WordToRGBA32(uint32_t w) { return ARGBToPixel32(PIXFMT_RGBA32, w); }
uint32_t WordToABGR32(uint32_t w) { return ARGBToPixel32(PIXFMT_ABGR32, w); }

void ARGBToPixels32Scalar(const vlPixelArrayParams* p) {
    for (int32_t row = 0; row < p->height; ++row) {
        const uint32_t* s = p->src + (ptrdiff_t{p->srcY} + row) * p->srcRowLength + p->srcX;
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 4, p->dstX, ptrdiff_t{p->dstY} + row);
        for (int32_t i = 0; i < p->width; ++i) {
            switch (p->dstFormat) {
            case PIXFMT_ARGB32: StorePixel32(d + 4 * i, s[i]); break;
            case PIXFMT_BGRA32: case PIXFMT_RGBA32: case PIXFMT_ABGR32:
                StorePixel32(d + 4 * i, ARGBToPixel32(p->dstFormat, s[i]));
                break;
            default: break;
            }
        }
    }
}

void ARGBToPixels32Fast(const vlPixelArrayParams* p) {
    uint32_t (*map)(uint32_t);
    switch (p->dstFormat) {
    case PIXFMT_ARGB32: map = WordToARGB32; break;
    case PIXFMT_BGRA32: map = WordToBGRA32; break;
    case PIXFMT_RGBA32: map = WordToRGBA32; break;
    case PIXFMT_ABGR32: map = WordToABGR32; break;
    default: return;
    }
    const Shuffle32 shuffle = ShuffleOfWordMap(map);
    const bool vec = gPath == vlPixelPath::Avx2;
    for (int32_t row = 0; row < p->height; ++row) {
        const uint32_t* s = p->src + (ptrdiff_t{p->srcY} + row) * p->srcRowLength + p->srcX;
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 4, p->dstX, ptrdiff_t{p->dstY} + row);
        int32_t i = 0;
        if (vec && !RangesOverlap(d, s, static_cast<size_t>(p->width) * 4))
            i = avx2::ShuffleRow32(d, reinterpret_cast<const uint8_t*>(s), p->width, shuffle, 0);
        for (; i < p->width; ++i) StorePixel32(d + 4 * i, map(s[i]));
    }
}

// The 15/16-bit pixel of an ARGB word.
inline uint32_t WordToPixel16(vlPixelFormat f, uint32_t w) {
    const uint32_t r = (w >> 16) & 0xFF, g = (w >> 8) & 0xFF, b = w & 0xFF;
    uint32_t v;
    switch (f) {
    case PIXFMT_RGB15: case PIXFMT_RGB15PC: v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); break;
    case PIXFMT_BGR15: case PIXFMT_BGR15PC: v = ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3); break;
    case PIXFMT_RGB16: case PIXFMT_RGB16PC: v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); break;
    default: v = ((b >> 3) << 11) | ((g >> 2) << 5) | (r >> 3); break;  // BGR16, BGR16PC
    }
    switch (f) {
    case PIXFMT_RGB15PC: case PIXFMT_BGR15PC: case PIXFMT_RGB16PC: case PIXFMT_BGR16PC: return Swap16(v);
    default: return v;
    }
}

template <vlPixelFormat F>
void ARGBToPixels16Rows(const vlPixelArrayParams* p) {
    for (int32_t row = 0; row < p->height; ++row) {
        const uint32_t* s = p->src + (ptrdiff_t{p->srcY} + row) * p->srcRowLength + p->srcX;
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 2, p->dstX, ptrdiff_t{p->dstY} + row);
        for (int32_t i = 0; i < p->width; ++i) StorePixel16(d + 2 * i, WordToPixel16(F, s[i]));
    }
}

template <bool BGR>
void ARGBToPixels24Rows(const vlPixelArrayParams* p) {
    for (int32_t row = 0; row < p->height; ++row) {
        const uint32_t* s = p->src + (ptrdiff_t{p->srcY} + row) * p->srcRowLength + p->srcX;
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 3, p->dstX, ptrdiff_t{p->dstY} + row);
        for (int32_t i = 0; i < p->width; ++i) {
            const uint32_t w = s[i];
            d[3 * i] = static_cast<uint8_t>(BGR ? w : w >> 16);
            d[3 * i + 1] = static_cast<uint8_t>(w >> 8);
            d[3 * i + 2] = static_cast<uint8_t>(BGR ? w >> 16 : w);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void BltPixels32(const vlBlitParams* p) {
    if (Empty(p->width, p->height)) return;
    if (p->convert) BltPixels32Convert(p, gPath != vlPixelPath::Scalar);
    else if (gPath == vlPixelPath::Scalar) BltPixelsScalar<4>(p);
    else BltPixelsFast<4>(p);
}

namespace {

// A second destination of a rectangle list: each rectangle's pixels also go
// to (dstX + x, dstY + y) there.
struct SecondDestination {
    uint8_t* base;
    int32_t rowLength;
    int32_t x, y;
};

// One row of columns Bytes wide: lane k from s[k] + sOffset to d[k] +
// dOffset and, with Twice, to e[k] + eOffset, each pixel loaded once. With
// Fetch, the lines at the Ahead offsets are fetched on the way, once for
// each line of the destination the lanes step into.
template <size_t Bytes, bool Twice, bool Fetch = false>
inline void CopyColumnsRow(const uint8_t* const* s, uint8_t* const* d, uint8_t* const* e, int32_t m,
                           ptrdiff_t sOffset, ptrdiff_t dOffset, ptrdiff_t eOffset, ptrdiff_t sAhead = 0,
                           ptrdiff_t dAhead = 0, ptrdiff_t eAhead = 0) {
    uintptr_t fetched = 0;
    for (int32_t k = 0; k < m; ++k) {
        if constexpr (Fetch) {
            const uintptr_t line = reinterpret_cast<uintptr_t>(d[k] + dAhead) >> 6;
            if (line != fetched) {
                fetched = line;
                __builtin_prefetch(s[k] + sAhead, 0, 3);
                __builtin_prefetch(d[k] + dAhead, 1, 3);
                if constexpr (Twice) __builtin_prefetch(e[k] + eAhead, 1, 3);
            }
        }
        uint8_t t[Bytes];
        std::memcpy(t, s[k] + sOffset, Bytes);
        std::memcpy(d[k] + dOffset, t, Bytes);
        if constexpr (Twice) std::memcpy(e[k] + eOffset, t, Bytes);
    }
}

// A tall copy reaches a new page of each picture at every row, more pages
// than the processor keeps translations for, so copies walked down one
// after another each start on pages long since dropped. Tall copies of one
// rectangle, or of a set of narrow columns, take turns going down and up
// the rows instead: each then starts where the last one ended, on pages
// still translated (VLINES a fifth to a quarter faster, VLINES2 up to a
// tenth). Rows are independent where the source shares no memory with the
// destinations, so their order changes no pixel.
constexpr int64_t kTallRows = 256;
thread_local bool tUpward = false;

bool UpwardTurn(int64_t rows) {
    if (rows < kTallRows) return false;
    tUpward = !tUpward;
    return tUpward;
}

// known: the caller knows the source shares no memory with the
// destinations, which spares working it out lane by lane.
template <int BPP>
void CopyRects(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, const SecondDestination* second,
               const vlBlitRect* rects, int32_t count, bool known = false) {
    if (gPath == vlPixelPath::Scalar) {
        for (int32_t i = 0; i < count; ++i) {
            const vlBlitRect& r = rects[i];
            if (Empty(r.width, r.height)) continue;
            vlBlitParams p = {};
            p.src = src, p.dst = dst;
            p.srcX = r.srcX, p.srcY = r.srcY, p.dstX = r.dstX, p.dstY = r.dstY;
            p.width = r.width, p.height = r.height;
            p.srcRowLength = srcRowLength, p.dstRowLength = dstRowLength;
            BltPixelsScalar<BPP>(&p);
            if (second == nullptr) continue;
            p.dst = second->base, p.dstRowLength = second->rowLength;
            p.dstX = r.dstX + second->x, p.dstY = r.dstY + second->y;
            BltPixelsScalar<BPP>(&p);
        }
        return;
    }
    const ptrdiff_t dStep = ptrdiff_t{dstRowLength} * BPP, sStep = ptrdiff_t{srcRowLength} * BPP;
    const ptrdiff_t d2Step = second != nullptr ? ptrdiff_t{second->rowLength} * BPP : 0;
    // Groups of rectangles whose rows lie mostly side by side (columns,
    // blinds) are copied row by row across the group: walking each narrow
    // rectangle down its rows on its own touches a new page of both
    // pictures at every row. Within a row the group's rectangles go in list
    // order, so a pixel that two of them write ends as the later one left
    // it; a group whose source and destination bytes may share memory is
    // copied rectangle by rectangle, as BltPixels copies. A second
    // destination is written in the same pass, from the source row while it
    // is in the cache.
    //
    // A list of more than kGroup rectangles is taken as one group where
    // room for its lanes can be had: rows of columns across the whole
    // width (blinds, stripes two pixels wide) are then copied a row of the
    // pictures at a time, which the processor's own prefetch follows,
    // where groups of kGroup went down the rows a strip at a time.
    constexpr int32_t kGroup = 64;
    struct Lane {
        uint8_t* d;
        uint8_t* d2;
        const uint8_t* s;
        int64_t top, bottom;
        int64_t left, right;  // the destination's columns
        size_t bytes;
    };
    // Each lane's record, its places in the sets below and its row's
    // addresses in acrossRows.
    constexpr size_t kRoom = sizeof(Lane) + 3 * sizeof(int32_t) + 3 * sizeof(void*);
    alignas(Lane) unsigned char onStack[kGroup * kRoom];
    void* const more = count > kGroup ? std::malloc(kRoom * static_cast<size_t>(count)) : nullptr;
    const int32_t group = more != nullptr ? count : kGroup;
    unsigned char* const room = more != nullptr ? static_cast<unsigned char*>(more) : onStack;
    Lane* const lanes = reinterpret_cast<Lane*>(room);
    uint8_t** const dAt = reinterpret_cast<uint8_t**>(lanes + group);
    uint8_t** const eAt = dAt + group;
    const uint8_t** const sAt = const_cast<const uint8_t**>(eAt + group);
    int32_t* const set = reinterpret_cast<int32_t*>(sAt + group);
    int32_t* const span = set + group;
    int32_t* const mine = span + group;
    auto copy = [&](const Lane& l, ptrdiff_t sOffset, ptrdiff_t dOffset, ptrdiff_t d2Offset) {
        if (l.bytes == BPP) {
            CopyPixel<BPP>(l.d + dOffset, l.s + sOffset);
            if (second != nullptr) CopyPixel<BPP>(l.d2 + d2Offset, l.s + sOffset);
        } else {
            CopyBytes(l.d + dOffset, l.s + sOffset, l.bytes);
            if (second != nullptr) CopyBytes(l.d2 + d2Offset, l.s + sOffset, l.bytes);
        }
    };
    // The lanes set[0..m) (all spanning the same rows) row by row, each row
    // in the order of the set; columns of one or two pixels (blinds,
    // stripes) by moves of a fixed size, and of four into one destination.
    // (Fixed moves into two destinations took longer for columns of four
    // and eight, VSTRIPES4 and VBLINDS64, with a third to half fewer
    // instructions.)
    auto acrossRows = [&](const int32_t* set, int32_t m, int64_t rows) {
        const size_t bytes = lanes[set[0]].bytes;
        bool same = true;
        for (int32_t k = 0; k < m; ++k) {
            const Lane& l = lanes[set[k]];
            same = same && l.bytes == bytes;
            sAt[k] = l.s, dAt[k] = l.d, eAt[k] = l.d2;
        }
        const size_t narrow =
            same && (bytes == BPP || bytes == 2 * BPP || (bytes == 4 * BPP && second == nullptr)) ? bytes / BPP : 0;
        // Where the set's lanes reach every cache line of the bytes of a
        // row they span in each picture (columns side by side), those lines
        // are fetched a few rows ahead: the rows lie a page apart, where the
        // processor's own prefetch stops. (A single column walked down on
        // its own below measured no faster with it.)
        uintptr_t sLo = UINTPTR_MAX, sHi = 0, dLo = UINTPTR_MAX, dHi = 0, eLo = UINTPTR_MAX, eHi = 0;
        uintptr_t lines = 0, lastLine = 0;
        size_t widest = 0;
        for (int32_t k = 0; k < m; ++k) {
            const Lane& l = lanes[set[k]];
            widest = std::max(widest, l.bytes);
            const auto s0 = reinterpret_cast<uintptr_t>(l.s), d0 = reinterpret_cast<uintptr_t>(l.d);
            sLo = std::min(sLo, s0), sHi = std::max(sHi, s0 + l.bytes);
            dLo = std::min(dLo, d0), dHi = std::max(dHi, d0 + l.bytes);
            for (uintptr_t line = d0 >> 6; line <= (d0 + l.bytes - 1) >> 6; ++line)
                lines += line != lastLine, lastLine = line;
            if (second == nullptr) continue;
            const auto e0 = reinterpret_cast<uintptr_t>(l.d2);
            eLo = std::min(eLo, e0), eHi = std::max(eHi, e0 + l.bytes);
        }
        constexpr uintptr_t kFetchBytes = 4096;
        const bool fetch = m > 1 && lines >= ((dHi + 63) >> 6) - (dLo >> 6) && sHi - sLo <= kFetchBytes &&
                           dHi - dLo <= kFetchBytes && (second == nullptr || eHi - eLo <= kFetchBytes);
        // Else, for a few wide lanes (the two curtains), the lanes' own
        // lines; for one or two columns of a pixel or two (VLINES2) that
        // only added instructions.
        const bool fetchLanes = !fetch && (narrow == 0 || narrow > 2) && lines <= 16;
        // A set of thin lanes across rows wider than that fetch takes
        // (blinds and stripes over the whole width) into two destinations
        // fetches the lines of the row kAhead on lane by lane as it copies,
        // once for each line of the destination it steps into: VSTRIPES2
        // about 7 % and VBLINDS8 11–16 % faster as a BGPic and in layer
        // mode, VSTRIPES4 to 16 up to a tenth or more. Fetching the whole
        // row ahead at once measured slower, and so fetching into one
        // destination no faster.
        const bool fetchEach = second != nullptr && !fetch && lines > 16 && widest <= 64;
        constexpr int64_t kAhead = 2;
        auto fetchRow = [](uintptr_t lo, uintptr_t hi, ptrdiff_t offset, auto written) {
            for (uintptr_t a = lo & ~uintptr_t{63}; a < hi; a += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(a + offset), decltype(written)::value, 3);
        };
        // Only a set of few lines a row: a row of a set across many lines
        // (blinds) spends long enough on each page that its translation
        // costs little, and such a set keeps the order its fetches were
        // measured in.
        const bool up = lines <= 16 && UpwardTurn(rows);
        const int64_t ahead = up ? -kAhead : kAhead;
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t y = up ? rows - 1 - i : i;
            const ptrdiff_t sOffset = y * sStep, dOffset = y * dStep, d2Offset = y * d2Step;
            if (fetch && i + kAhead < rows) {
                fetchRow(sLo, sHi, sOffset + ahead * sStep, std::false_type{});
                fetchRow(dLo, dHi, dOffset + ahead * dStep, std::true_type{});
                if (second != nullptr) fetchRow(eLo, eHi, d2Offset + ahead * d2Step, std::true_type{});
            } else if (fetchLanes && i + kAhead < rows) {
                for (int32_t k = 0; k < m; ++k) {
                    const Lane& l = lanes[set[k]];
                    const auto s0 = reinterpret_cast<uintptr_t>(l.s), d0 = reinterpret_cast<uintptr_t>(l.d);
                    fetchRow(s0, s0 + l.bytes, sOffset + ahead * sStep, std::false_type{});
                    fetchRow(d0, d0 + l.bytes, dOffset + ahead * dStep, std::true_type{});
                    if (second == nullptr) continue;
                    const auto e0 = reinterpret_cast<uintptr_t>(l.d2);
                    fetchRow(e0, e0 + l.bytes, d2Offset + ahead * d2Step, std::true_type{});
                }
            }
            auto columns = [&](auto pixels) {
                constexpr size_t kBytes = decltype(pixels)::value * BPP;
                if (fetchEach && i + kAhead < rows)
                    CopyColumnsRow<kBytes, true, true>(sAt, dAt, eAt, m, sOffset, dOffset, d2Offset,
                                                        sOffset + ahead * sStep, dOffset + ahead * dStep,
                                                        d2Offset + ahead * d2Step);
                else if (second != nullptr) CopyColumnsRow<kBytes, true>(sAt, dAt, eAt, m, sOffset, dOffset, d2Offset);
                else CopyColumnsRow<kBytes, false>(sAt, dAt, eAt, m, sOffset, dOffset, d2Offset);
            };
            switch (narrow) {
                case 1: columns(std::integral_constant<size_t, 1>{}); break;
                case 2: columns(std::integral_constant<size_t, 2>{}); break;
                case 4: columns(std::integral_constant<size_t, 4>{}); break;
                default:
                    if (fetchEach && i + kAhead < rows) {
                        uintptr_t fetched = 0;
                        for (int32_t k = 0; k < m; ++k) {
                            const Lane& l = lanes[set[k]];
                            const auto s0 = reinterpret_cast<uintptr_t>(l.s), d0 = reinterpret_cast<uintptr_t>(l.d);
                            if ((d0 >> 6) != fetched || ((d0 + l.bytes - 1) >> 6) != fetched) {
                                const auto e0 = reinterpret_cast<uintptr_t>(l.d2);
                                fetchRow(s0, s0 + l.bytes, sOffset + ahead * sStep, std::false_type{});
                                fetchRow(d0, d0 + l.bytes, dOffset + ahead * dStep, std::true_type{});
                                fetchRow(e0, e0 + l.bytes, d2Offset + ahead * d2Step, std::true_type{});
                                fetched = (d0 + l.bytes - 1) >> 6;
                            }
                            copy(l, sOffset, dOffset, d2Offset);
                        }
                    } else {
                        for (int32_t k = 0; k < m; ++k) copy(lanes[set[k]], sOffset, dOffset, d2Offset);
                    }
            }
        }
    };
    for (int32_t first = 0; first < count; first += group) {
        const int32_t last = std::min(count, first + group);
        int32_t n = 0;
        int64_t top = INT64_MAX, bottom = INT64_MIN, rows = 0;
        uintptr_t sLow = UINTPTR_MAX, sHigh = 0, dLow = UINTPTR_MAX, dHigh = 0;
        // The lanes lie side by side from left to right without sharing a
        // column.
        bool sideBySide = true;
        for (int32_t i = first; i < last; ++i) {
            const vlBlitRect& r = rects[i];
            if (Empty(r.width, r.height)) continue;
            Lane& l = lanes[n++];
            l.d = PixelAddr(dst, dstRowLength, BPP, r.dstX, r.dstY);
            l.d2 = second != nullptr ? PixelAddr(second->base, second->rowLength, BPP, ptrdiff_t{r.dstX} + second->x,
                                                 ptrdiff_t{r.dstY} + second->y)
                                     : nullptr;
            l.s = PixelAddr(src, srcRowLength, BPP, r.srcX, r.srcY);
            l.top = r.dstY;
            l.bottom = int64_t{r.dstY} + r.height;
            l.left = r.dstX;
            l.right = int64_t{r.dstX} + r.width;
            l.bytes = static_cast<size_t>(r.width) * BPP;
            if (n > 1 && l.left < lanes[n - 2].right) sideBySide = false;
            top = std::min(top, l.top);
            bottom = std::max(bottom, l.bottom);
            rows += r.height;
            if (known) continue;
            const ptrdiff_t down = ptrdiff_t{r.height - 1};
            sLow = std::min(sLow, reinterpret_cast<uintptr_t>(l.s));
            sHigh = std::max(sHigh, reinterpret_cast<uintptr_t>(l.s + down * sStep) + l.bytes);
            dLow = std::min(dLow, reinterpret_cast<uintptr_t>(l.d));
            dHigh = std::max(dHigh, reinterpret_cast<uintptr_t>(l.d + down * dStep) + l.bytes);
        }
        const bool apart = known || sHigh <= dLow || dHigh <= sLow;
        if (n > 1 && apart && (bottom - top) * n == rows && lanes[0].top == top) {
            // Every rectangle of the group spans the same rows (blinds,
            // columns): one row offset for all.
            for (int32_t k = 0; k < n; ++k) set[k] = k;
            acrossRows(set, n, bottom - top);
            continue;
        }
        if (n > 1 && apart && sideBySide) {
            // No two lanes write the same pixel, so their order does not
            // matter: the lanes of each span of rows (stripes wiped in from
            // two sides: two spans) row by row, for a few spans.
            constexpr int32_t kSpans = 4;
            int32_t spans = 0;
            for (int32_t k = 0; k < n && spans <= kSpans; ++k) {
                int32_t j = 0;
                while (j < spans && (lanes[set[j]].top != lanes[k].top || lanes[set[j]].bottom != lanes[k].bottom)) ++j;
                if (j == spans) set[spans++] = k;
                span[k] = j;
            }
            if (spans <= kSpans) {
                for (int32_t j = 0; j < spans; ++j) {
                    const Lane& model = lanes[set[j]];
                    int32_t m = 0;
                    for (int32_t k = 0; k < n; ++k)
                        if (span[k] == j) mine[m++] = k;
                    acrossRows(mine, m, model.bottom - model.top);
                }
                continue;
            }
        }
        if (n > 1 && apart && (bottom - top) * n <= 4 * rows) {
            for (int64_t y = top; y < bottom; ++y) {
                for (int32_t k = 0; k < n; ++k) {
                    Lane& l = lanes[k];
                    if (y < l.top || y >= l.bottom) continue;
                    const ptrdiff_t down = y - l.top;
                    copy(l, down * sStep, down * dStep, down * d2Step);
                }
            }
            continue;
        }
        // Short lanes one after another (stripes across the rows, a few rows
        // each): the lines of the lane kLanesAhead on are fetched while this
        // one is copied. Its rows lie a page or more apart, where the
        // processor's own prefetch does not follow, and each lane alone is
        // too short for the loads to overlap (HSTRIPES2 to 16 as a BGPic
        // about a quarter faster). Only lanes of up to kShortLane lines in
        // a picture, so a tall column is not fetched whole ahead.
        constexpr int32_t kLanesAhead = 4;
        constexpr int64_t kShortLane = 64;
        auto fetchLine = [](const uint8_t* from, size_t bytes, auto written) {
            const auto at = reinterpret_cast<uintptr_t>(from);
            for (uintptr_t a = at & ~uintptr_t{63}; a < at + bytes; a += 64)
                __builtin_prefetch(reinterpret_cast<const void*>(a), decltype(written)::value, 3);
        };
        for (int32_t k = 0; k < n; ++k) {
            Lane& l = lanes[k];
            const int32_t width = static_cast<int32_t>(l.bytes / BPP);
            if (apart && k + kLanesAhead < n) {
                const Lane& a = lanes[k + kLanesAhead];
                if ((a.bottom - a.top) * int64_t(a.bytes / 64 + 2) <= kShortLane) {
                    for (int64_t y = 0; y < a.bottom - a.top; ++y) {
                        fetchLine(a.s + y * sStep, a.bytes, std::false_type{});
                        fetchLine(a.d + y * dStep, a.bytes, std::true_type{});
                        if (second != nullptr) fetchLine(a.d2 + y * d2Step, a.bytes, std::true_type{});
                    }
                }
            }
            if (apart) {
                // Down the rows by pointer steps: a column of the lines
                // effects a pixel a row.
                const int64_t rows = l.bottom - l.top;
                const bool up = UpwardTurn(rows);
                const int64_t last = up ? rows - 1 : 0;
                const ptrdiff_t sDown = up ? -sStep : sStep, dDown = up ? -dStep : dStep;
                const ptrdiff_t d2Down = up ? -d2Step : d2Step;
                const uint8_t* s = l.s + last * sStep;
                uint8_t *d = l.d + last * dStep, *d2 = second != nullptr ? l.d2 + last * d2Step : nullptr;
                if (l.bytes == BPP) {
                    // The count in a register: the pixel stores may alias
                    // the lane as far as the compiler knows.
                    if (second != nullptr) {
                        for (int64_t y = rows; y > 0; --y, s += sDown, d += dDown, d2 += d2Down) {
                            CopyPixel<BPP>(d, s);
                            CopyPixel<BPP>(d2, s);
                        }
                    } else {
                        for (int64_t y = rows; y > 0; --y, s += sDown, d += dDown) CopyPixel<BPP>(d, s);
                    }
                } else {
                    for (int64_t y = rows; y > 0; --y, s += sDown, d += dDown, d2 += d2Down) {
                        CopyBytes(d, s, l.bytes);
                        if (second != nullptr) CopyBytes(d2, s, l.bytes);
                    }
                }
                continue;
            }
            for (int64_t y = 0; y < l.bottom - l.top; ++y) {
                uint8_t* d = l.d + y * dStep;
                const uint8_t* s = l.s + y * sStep;
                if (!RangesOverlap(d, s, l.bytes)) CopyBytes(d, s, l.bytes);
                else CopyRowScalar<BPP>(d, s, width);
            }
        }
    }
    std::free(more);
}

template <typename F>
void WithPixelSize(int32_t bytesPerPixel, F&& f) {
    switch (bytesPerPixel) {
        case 4: f(std::integral_constant<int, 4>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        case 2: f(std::integral_constant<int, 2>{}); break;
        default: break;
    }
}

}  // namespace

void BltPixelRects(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, int32_t bytesPerPixel,
                   const vlBlitRect* rects, int32_t count) {
    WithPixelSize(bytesPerPixel, [&](auto bpp) {
        CopyRects<decltype(bpp)::value>(src, srcRowLength, dst, dstRowLength, nullptr, rects, count);
    });
}

void BltPixelRectsApart(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, void* dst2,
                        int32_t dst2RowLength, int32_t x2, int32_t y2, int32_t bytesPerPixel, const vlBlitRect* rects,
                        int32_t count) {
    WithPixelSize(bytesPerPixel, [&](auto bpp) {
        const SecondDestination second{static_cast<uint8_t*>(dst2), dst2RowLength, x2, y2};
        CopyRects<decltype(bpp)::value>(src, srcRowLength, dst, dstRowLength, &second, rects, count, true);
    });
}

void BltPixelRectsTwice(const void* src, int32_t srcRowLength, void* dst, int32_t dstRowLength, void* dst2,
                        int32_t dst2RowLength, int32_t x2, int32_t y2, int32_t bytesPerPixel, const vlBlitRect* rects,
                        int32_t count) {
    WithPixelSize(bytesPerPixel, [&](auto bpp) {
        constexpr int BPP = decltype(bpp)::value;
        const SecondDestination second{static_cast<uint8_t*>(dst2), dst2RowLength, x2, y2};
        // The source must share no memory with either destination for the
        // one pass; else the first destination is written as BltPixelRects
        // writes it and the second copied from it.
        const auto* s0 = static_cast<const uint8_t*>(src);
        const auto* d0 = static_cast<const uint8_t*>(dst);
        const auto* e0 = static_cast<const uint8_t*>(dst2);
        const ptrdiff_t sStep = ptrdiff_t{srcRowLength} * BPP, dStep = ptrdiff_t{dstRowLength} * BPP;
        const ptrdiff_t eStep = ptrdiff_t{dst2RowLength} * BPP;
        uintptr_t sLow = UINTPTR_MAX, sHigh = 0, dLow = UINTPTR_MAX, dHigh = 0, eLow = UINTPTR_MAX, eHigh = 0;
        for (int32_t i = 0; i < count; ++i) {
            const vlBlitRect& r = rects[i];
            if (Empty(r.width, r.height)) continue;
            const ptrdiff_t bytes = ptrdiff_t{r.width} * BPP, down = r.height - 1;
            const auto* s = PixelAddr(s0, srcRowLength, BPP, r.srcX, r.srcY);
            const auto* d = PixelAddr(d0, dstRowLength, BPP, r.dstX, r.dstY);
            const auto* e = PixelAddr(e0, dst2RowLength, BPP, ptrdiff_t{r.dstX} + x2, ptrdiff_t{r.dstY} + y2);
            sLow = std::min(sLow, reinterpret_cast<uintptr_t>(s));
            sHigh = std::max(sHigh, reinterpret_cast<uintptr_t>(s + down * sStep + bytes));
            dLow = std::min(dLow, reinterpret_cast<uintptr_t>(d));
            dHigh = std::max(dHigh, reinterpret_cast<uintptr_t>(d + down * dStep + bytes));
            eLow = std::min(eLow, reinterpret_cast<uintptr_t>(e));
            eHigh = std::max(eHigh, reinterpret_cast<uintptr_t>(e + down * eStep + bytes));
        }
        if ((sHigh <= dLow || dHigh <= sLow) && (sHigh <= eLow || eHigh <= sLow)) {
            CopyRects<BPP>(src, srcRowLength, dst, dstRowLength, &second, rects, count);
            return;
        }
        CopyRects<BPP>(src, srcRowLength, dst, dstRowLength, nullptr, rects, count);
        for (int32_t i = 0; i < count; ++i) {
            const vlBlitRect& r = rects[i];
            if (Empty(r.width, r.height)) continue;
            for (int32_t y = 0; y < r.height; ++y) {
                CopyBytes(PixelAddr(dst2, dst2RowLength, BPP, ptrdiff_t{r.dstX} + x2, ptrdiff_t{r.dstY} + y2 + y),
                          PixelAddr(d0, dstRowLength, BPP, r.dstX, ptrdiff_t{r.dstY} + y),
                          static_cast<size_t>(r.width) * BPP);
            }
        }
    });
}

void StreamPixels32(const vlBlitParams* p) {
    if (Empty(p->width, p->height)) return;
    if (gPath != vlPixelPath::Avx2) {
        BltPixels32(p);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(p->width) * 4;
    for (int32_t row = 0; row < p->height; ++row) {
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 4, p->dstX, ptrdiff_t{p->dstY} + row);
        const uint8_t* s = PixelAddr(p->src, p->srcRowLength, 4, p->srcX, ptrdiff_t{p->srcY} + row);
        if (RangesOverlap(d, s, rowBytes)) {
            CopyRowScalar<4>(d, s, p->width);
            continue;
        }
        avx2::StreamPixels32(d, s, p->width);
    }
    avx2::StreamFence();
}

void BltPixels24(const vlBlitParams* p) {
    if (Empty(p->width, p->height)) return;
    if (gPath == vlPixelPath::Scalar) BltPixelsScalar<3>(p);
    else BltPixelsFast<3>(p);
}

void BltPixels16(const vlBlitParams* p) {
    if (Empty(p->width, p->height)) return;
    if (gPath == vlPixelPath::Scalar) BltPixelsScalar<2>(p);
    else BltPixelsFast<2>(p);
}

void BltMask32(const vlMaskBlitParams* p) { BltMaskAny<4>(p); }
void BltMask24(const vlMaskBlitParams* p) { BltMaskAny<3>(p); }
void BltMask16(const vlMaskBlitParams* p) { BltMaskAny<2>(p); }

void BltTemplate32(const vlTemplateParams* p) { BltTemplateAny<4>(p); }
void BltTemplate24(const vlTemplateParams* p) { BltTemplateAny<3>(p); }
void BltTemplate16(const vlTemplateParams* p) { BltTemplateAny<2>(p); }

void RectFill32(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value) {
    RectFillAny<4>(pixels, rowLength, x, y, width, height, value);
}
void RectFill24(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value) {
    RectFillAny<3>(pixels, rowLength, x, y, width, height, value);
}
void RectFill16(void* pixels, int32_t rowLength, int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value) {
    RectFillAny<2>(pixels, rowLength, x, y, width, height, value);
}

void ARGBToPixels32(const vlPixelArrayParams* p) {
    if (Empty(p->width, p->height)) return;
    if (gPath == vlPixelPath::Scalar) ARGBToPixels32Scalar(p);
    else ARGBToPixels32Fast(p);
}

void ARGBToPixels24(const vlPixelArrayParams* p) {
    if (Empty(p->width, p->height)) return;
    if (p->dstFormat == PIXFMT_RGB24) ARGBToPixels24Rows<false>(p);
    else if (p->dstFormat == PIXFMT_BGR24) ARGBToPixels24Rows<true>(p);
}

void ARGBToPixels16(const vlPixelArrayParams* p) {
    if (Empty(p->width, p->height)) return;
    switch (p->dstFormat) {
    case PIXFMT_RGB15: ARGBToPixels16Rows<PIXFMT_RGB15>(p); break;
    case PIXFMT_BGR15: ARGBToPixels16Rows<PIXFMT_BGR15>(p); break;
    case PIXFMT_RGB15PC: ARGBToPixels16Rows<PIXFMT_RGB15PC>(p); break;
    case PIXFMT_BGR15PC: ARGBToPixels16Rows<PIXFMT_BGR15PC>(p); break;
    case PIXFMT_RGB16: ARGBToPixels16Rows<PIXFMT_RGB16>(p); break;
    case PIXFMT_BGR16: ARGBToPixels16Rows<PIXFMT_BGR16>(p); break;
    case PIXFMT_RGB16PC: ARGBToPixels16Rows<PIXFMT_RGB16PC>(p); break;
    case PIXFMT_BGR16PC: ARGBToPixels16Rows<PIXFMT_BGR16PC>(p); break;
    default: break;
    }
}

namespace {
template <vlPixelFormat F>
uint32_t PixelToWord(uint32_t pixel) {
    return Pixel32ToARGB(F, pixel) & 0xFFFFFF;
}
}  // namespace

void PixelsToARGBWords32(const uint8_t* src, ptrdiff_t srcStride, vlPixelFormat format, const uint8_t* weights,
                         ptrdiff_t weightStride, uint32_t key, uint32_t* dst, ptrdiff_t dstRowLength, int32_t width,
                         int32_t height) {
    if (Empty(width, height) || !src || !dst) return;
    int32_t done = 0;
    if (gPath == vlPixelPath::Avx2) {
        uint32_t (*map)(uint32_t) = PixelToWord<PIXFMT_ARGB32>;
        switch (format) {
        case PIXFMT_BGRA32: map = PixelToWord<PIXFMT_BGRA32>; break;
        case PIXFMT_RGBA32: map = PixelToWord<PIXFMT_RGBA32>; break;
        case PIXFMT_ABGR32: map = PixelToWord<PIXFMT_ABGR32>; break;
        default: break;
        }
        done = avx2::PixelsToWordsRect32(reinterpret_cast<uint8_t*>(dst), dstRowLength * 4, src, srcStride,
                                         ShuffleOfPixelToWordMap(map), weights, weightStride, key, width, height);
    }
    for (int32_t row = 0; row < height && done < width; ++row) {
        const uint8_t* s = src + row * srcStride;
        const uint8_t* w = weights != nullptr ? weights + row * weightStride : nullptr;
        uint32_t* d = dst + row * dstRowLength;
        for (int32_t i = done; i < width; ++i) {
            const uint32_t a = w != nullptr ? w[i] : 0;
            d[i] = (Pixel32ToARGB(format, LoadPixel32(s + 4 * size_t(i))) & 0xFFFFFF) | a << 24 | (a == 0 ? key : 0u);
        }
    }
}

void ExtractAlpha32(const uint32_t* argb, int32_t width, int32_t height, int32_t rowLength, uint8_t* plane,
                    int32_t planeBytesPerRow) {
    if (Empty(width, height) || !plane) return;
    for (int32_t row = 0; row < height; ++row) {
        const uint32_t* s = argb + ptrdiff_t{row} * rowLength;
        uint8_t* a = PlaneRow(plane, planeBytesPerRow, row);
        for (int32_t i = 0; i < width; ++i) a[i] = static_cast<uint8_t>(s[i] >> 24);
    }
}
