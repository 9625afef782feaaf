/*
 * Recolours locked pixel memory in place or blends one bitmap into another, with one templated
 * routine per effect instantiated for 4, 3 and 2 bytes per pixel. The exported kernels are thin
 * instantiations, and the bitmap wrappers lock, fill in the arguments and let ByDepth choose the
 * kernel from the lock record. Inside a routine an empty size returns first, then gPath and the
 * arguments decide between a vector row routine and the scalar code. An AVX2 row routine returns
 * how many pixels it finished, and the scalar code completes the row from there, so both must
 * compute the same result. Tint and mix share the Toward step, with their operands in different
 * roles.
 */
#include "pixel/effects.h"

#include <array>
#include <cmath>

#include "pixel/avx2_set.h"
#include "pixel/byteorder.h"
#include "pixel/channelio.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// Negative sizes count as empty too, so the later casts of width to size_t never see a negative
// number.
bool Empty(int32_t width, int32_t height) { return width < 1 || height < 1; }

// c + ((t - c) x level >> 8) with an arithmetic shift; 64 bits, so a level
// outside 0..255 cannot overflow.
inline uint32_t Toward(uint32_t c, uint32_t t, int32_t level) {
    // The channels are unsigned, so t - c would wrap for a target below c; signed 64-bit operands
    // keep the difference negative. The shift then rounds down: c 200, t 100, level 64 gives -6400
    // >> 8 = -25, hence 175.
    const int64_t ci = c;
    return static_cast<uint32_t>(ci + (((static_cast<int64_t>(t) - ci) * level) >> 8));
}

// ---------------------------------------------------------------------------
// Grey

template <int BPP>
void GrayScalar(uint8_t* first, int32_t width, int32_t height, vlPixelFormat f, int32_t rowLength, bool bw) {
    // The test is on the truncated luma and is strict, so a luma of exactly 128 turns black.
    // Writing v to all three channels makes the result independent of the format's channel order.
    MapPixels<BPP>(first, width, height, rowLength, f, [bw](Channels c) {
        const int32_t y = Luma(c.r, c.g, c.b);
        const uint32_t v = bw ? (y > 128 ? 255u : 0u) : static_cast<uint32_t>(y);
        return Channels{v, v, v};
    });
}

template <int BPP>
void GrayAny(void* pixels, int32_t width, int32_t height, vlPixelFormat f, int32_t rowLength, int32_t bw) {
    if (Empty(width, height)) return;
    auto* base = static_cast<uint8_t*>(pixels);
    if (BPP == 4 && gPath == vlPixelPath::Avx2) {
        for (int32_t row = 0; row < height; ++row) {
            // Each row is finished before the next: if GrayRow32 reports 8 of 10 pixels, the
            // scalar call starts 32 bytes in and handles 2. Its height of 1 confines it to this
            // row.
            uint8_t* p = PixelAddr(base, rowLength, 4, 0, row);
            const int32_t done = avx2::GrayRow32(p, width, ChannelOffsets32(f), bw != 0);
            GrayScalar<BPP>(p + 4 * done, width - done, 1, f, rowLength, bw != 0);
        }
        return;
    }
    GrayScalar<BPP>(base, width, height, f, rowLength, bw != 0);
}

// ---------------------------------------------------------------------------
// Tint

template <int BPP>
void TintAny(const vlTintParams* p) {
    if (Empty(p->width, p->height)) return;
    Channels t;
    // The RGB16 word 0xF800 widens to red 248, green 0, blue 0. Targets therefore top out at 248,
    // 252 and 248, the same scale on which the 16-bit pixels are read.
    if constexpr (BPP == 2) {
        // The colour arrives as its RGB16 word and is widened like a pixel.
        t = {(p->colour >> 8) & 0xF8, (p->colour >> 3) & 0xFC, (p->colour << 3) & 0xF8};
    } else {
        t = {(p->colour >> 16) & 0xFF, (p->colour >> 8) & 0xFF, p->colour & 0xFF};
    }
    const int32_t level = p->level;
    // Serves both the whole rectangle and the tail of a vector row, so the caller passes the first
    // pixel's address with x and y already applied.
    auto scalar = [&](uint8_t* first, int32_t width, int32_t height) {
        MapPixels<BPP>(first, width, height, p->rowLength, p->format, [t, level](Channels c) {
            return Channels{Toward(c.r, t.r, level), Toward(c.g, t.g, level), Toward(c.b, t.b, level)};
        });
    };
    // A level outside 0..255 goes to the scalar code, where Toward's 64-bit product can hold it.
    if (BPP == 4 && gPath == vlPixelPath::Avx2 && Is32BitFormat(p->format) && level >= 0 && level <= 255) {
        for (int32_t row = 0; row < p->height; ++row) {
            // The row is added to y as ptrdiff_t, not as int32_t.
            uint8_t* first = PixelAddr(p->pixels, p->rowLength, 4, p->x, ptrdiff_t{p->y} + row);
            const int32_t done = avx2::TintRow32(first, p->width, ChannelOffsets32(p->format), p->colour, level);
            scalar(first + 4 * done, p->width - done, 1);
        }
        return;
    }
    scalar(PixelAddr(p->pixels, p->rowLength, BPP, p->x, p->y), p->width, p->height);
}

// ---------------------------------------------------------------------------
// Mix

template <int BPP>
void MixRowScalar(uint8_t* d, const uint8_t* s, const uint8_t* maskRow, int32_t bit, int32_t n, int32_t keep,
                  vlPixelFormat f) {
    for (int32_t i = 0; i < n; ++i, d += BPP, s += BPP) {
        // A pixel whose mask bit is clear keeps its destination value; the loop header still
        // advances d and s, so the pointers stay in step with the bit index.
        if (maskRow && !MaskBit(maskRow, bit + i)) continue;
        if constexpr (BPP == 3) {
            // Blending byte k with byte k needs no format, provided source and destination store
            // their channels in the same order.
            for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(Toward(s[k], d[k], keep));
        } else {
            // Toward starts at the source and moves to the destination, so keep is the
            // destination's weight. Swapping the two arguments would reverse the meaning of level.
            const Channels dc = PixelIO<BPP>::Read(d, f), sc = PixelIO<BPP>::Read(s, f);
            PixelIO<BPP>::Write(d, f, {Toward(sc.r, dc.r, keep), Toward(sc.g, dc.g, keep), Toward(sc.b, dc.b, keep)});
        }
    }
}

// Level 255 gives keep 0 and copies the source exactly. Level 0 gives keep 255, which is not quite
// the identity: a destination channel above the source's drops by one (s 0, d 255 gives 65025 >> 8
// = 254), while one at or below it is unchanged.
template <int BPP>
void MixAny(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat f,
            int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow) {
    if (Empty(width, height)) return;
    // s + ((255 - level) x (d - s) >> 8): the destination kept by 255 - level.
    const int32_t keep = 255 - level;
    // Beyond the depth and the path, the level must be in range, which also keeps keep within
    // 0..255 for the vector code.
    const bool vec = BPP == 4 && gPath == vlPixelPath::Avx2 && level >= 0 && level <= 255;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* d = PixelAddr(p->dst, dstRowLength, BPP, 0, row);
        const uint8_t* s = PixelAddr(p->src, srcRowLength, BPP, 0, row);
        // A null mask pointer stays null for every row and means that all pixels are mixed.
        const uint8_t* m = p->maskRow ? PlaneRow(p->maskRow, maskBytesPerRow, row) : nullptr;
        int32_t done = 0;
        // A row whose source and destination bytes overlap leaves done at 0 and is mixed one pixel
        // at a time, left to right, so later pixels read what earlier ones wrote. Handling several
        // pixels at once could give another result.
        if (vec && !RangesOverlap(d, s, static_cast<size_t>(width) * BPP))
            done = avx2::MixRow32(d, s, m, p->maskBitOffset, width, keep, ChannelOffsets32(f).a);
        // The mask offset advances by done along with the pointers, so each remaining pixel still
        // tests its own bit: offset 3 with 8 pixels done continues at bit 11.
        MixRowScalar<BPP>(d + BPP * done, s + BPP * done, m, p->maskBitOffset + done, width - done, keep, f);
    }
}

// ---------------------------------------------------------------------------
// Solarize and gamma

template <int BPP>
void SolarizeAny(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat f, int32_t t) {
    if (Empty(width, height)) return;
    // The channel is compared as a signed number, so a negative threshold passed straight to a
    // kernel flips every channel instead of turning into a huge unsigned limit. With t 128, 200
    // becomes 55 and 128 stays.
    auto flip = [t](uint32_t c) { return static_cast<int32_t>(c) > t ? 255 - c : c; };
    MapPixels<BPP>(static_cast<uint8_t*>(pixels), width, height, rowLength, f,
                   [&](Channels c) { return Channels{flip(c.r), flip(c.g), flip(c.b)}; });
}

// An unflagged channel's table pointer is not touched, so it may be null. At 16 bits the index is
// the widened channel, so red and blue look up multiples of 8 and green multiples of 4.
template <int BPP>
void GammaScalar(const vlGammaParams* p, uint8_t* first, int32_t width, int32_t height) {
    const int32_t ch = p->channels;
    MapPixels<BPP>(first, width, height, p->rowLength, p->format, [p, ch](Channels c) {
        if (ch & 1) c.r = p->red[c.r];
        if (ch & 2) c.g = p->green[c.g];
        if (ch & 4) c.b = p->blue[c.b];
        return c;
    });
}

// The 32-bit rows byte by byte: each colour byte through its table (an
// unflagged channel through the identity), the alpha byte 0.
void GammaRow32(uint8_t* p, int32_t n, const vlGammaParams* g) {
    // Built once, on the first call, and shared by later rows.
    static const auto kIdentity = [] {
        std::array<uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
        return t;
    }();
    const Offsets32 o = ChannelOffsets32(g->format);
    // GammaBitmap leaves the pointer null for a channel it skips; substituting the identity table
    // lets the loop look up all three channels without testing flags per pixel.
    const uint8_t* tr = (g->channels & 1) ? g->red : kIdentity.data();
    const uint8_t* tg = (g->channels & 2) ? g->green : kIdentity.data();
    const uint8_t* tb = (g->channels & 4) ? g->blue : kIdentity.data();
    for (int32_t i = 0; i < n; ++i, p += 4) {
        const uint8_t r = tr[p[o.r]], gr = tg[p[o.g]], b = tb[p[o.b]];
        p[o.r] = r;
        p[o.g] = gr;
        p[o.b] = b;
        p[o.a] = 0;
    }
}

template <int BPP>
void GammaAny(const vlGammaParams* p) {
    if (Empty(p->width, p->height)) return;
    auto* base = static_cast<uint8_t*>(p->pixels);
    // Any path but Scalar qualifies, because GammaRow32 uses plain byte lookups rather than AVX2.
    // It finishes the whole row, so no tail follows.
    if (BPP == 4 && gPath != vlPixelPath::Scalar && Is32BitFormat(p->format)) {
        for (int32_t row = 0; row < p->height; ++row)
            GammaRow32(PixelAddr(base, p->rowLength, 4, 0, row), p->width, p);
        return;
    }
    GammaScalar<BPP>(p, base, p->width, p->height);
}

}  // namespace

// The weights add up to 1, so grey input keeps its level apart from truncation. Pure red gives 76,
// pure green 149 and pure blue 29, so of these only green passes the black-and-white limit of 128.
int32_t Luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<int32_t>(0.299 * r + 0.587 * g + 0.114 * b);
}

void GrayPixels32(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                  int32_t blackAndWhite) {
    GrayAny<4>(pixels, width, height, format, rowLength, blackAndWhite);
}
void GrayPixels24(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                  int32_t blackAndWhite) {
    GrayAny<3>(pixels, width, height, format, rowLength, blackAndWhite);
}
void GrayPixels16(void* pixels, int32_t width, int32_t height, vlPixelFormat format, int32_t rowLength,
                  int32_t blackAndWhite) {
    GrayAny<2>(pixels, width, height, format, rowLength, blackAndWhite);
}

void InvertPixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength) {
    if (Empty(width, height)) return;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* p = PixelAddr(pixels, rowLength, 4, 0, row);
        // Complementing a word complements each byte separately, so neither byte order nor pixel
        // format affects the result, and the function takes no format.
        for (int32_t i = 0; i < width; ++i) StoreNative32(p + 4 * i, ~LoadNative32(p + 4 * i));
    }
}

void InvertPixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength) {
    if (Empty(width, height)) return;
    // Counts pixel bytes only, so padding at the end of a row is left alone; the product is formed
    // in size_t.
    const size_t bytes = static_cast<size_t>(width) * 3;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* p = PixelAddr(pixels, rowLength, 3, 0, row);
        for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(~p[i]);
    }
}

void InvertPixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength) {
    if (Empty(width, height)) return;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* p = PixelAddr(pixels, rowLength, 2, 0, row);
        // n counts the pixels still to do. A row of 6 starting 2 bytes past a multiple of 4 runs
        // as one single, two pairs and one single. From an odd address no step of 2 reaches a
        // multiple of 4, so the first loop does the whole row.
        int32_t n = width;
        // One pixel until the address is a multiple of 4, then two at a
        // time through 32-bit words, and a last single pixel.
        for (; n > 0 && reinterpret_cast<uintptr_t>(p) % 4 != 0; --n, p += 2)
            StoreNative16(p, static_cast<uint16_t>(~LoadNative16(p)));
        for (; n >= 2; n -= 2, p += 4) StoreNative32(p, ~LoadNative32(p));
        if (n) StoreNative16(p, static_cast<uint16_t>(~LoadNative16(p)));
    }
}

void TintPixels32(const vlTintParams* p) { TintAny<4>(p); }
void TintPixels24(const vlTintParams* p) { TintAny<3>(p); }
void TintPixels16(const vlTintParams* p) { TintAny<2>(p); }

void MixPixels32(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat format,
                 int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow) {
    MixAny<4>(p, width, height, level, format, srcRowLength, dstRowLength, maskBytesPerRow);
}
void MixPixels24(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat format,
                 int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow) {
    MixAny<3>(p, width, height, level, format, srcRowLength, dstRowLength, maskBytesPerRow);
}
void MixPixels16(const vlMixParams* p, int32_t width, int32_t height, int32_t level, vlPixelFormat format,
                 int32_t srcRowLength, int32_t dstRowLength, int32_t maskBytesPerRow) {
    MixAny<2>(p, width, height, level, format, srcRowLength, dstRowLength, maskBytesPerRow);
}

void SolarizePixels32(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t threshold) {
    SolarizeAny<4>(pixels, width, height, rowLength, format, threshold);
}
void SolarizePixels24(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t threshold) {
    SolarizeAny<3>(pixels, width, height, rowLength, format, threshold);
}
void SolarizePixels16(void* pixels, int32_t width, int32_t height, int32_t rowLength, vlPixelFormat format,
                      int32_t threshold) {
    SolarizeAny<2>(pixels, width, height, rowLength, format, threshold);
}

void GammaPixels32(const vlGammaParams* p) { GammaAny<4>(p); }
void GammaPixels24(const vlGammaParams* p) { GammaAny<3>(p); }
void GammaPixels16(const vlGammaParams* p) { GammaAny<2>(p); }

// ---------------------------------------------------------------------------
// Wrappers

int GrayBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t blackAndWhite, vlBitMapLock* lock) {
    // Width and height come from the caller, not from the lock record, so they must already fit
    // the bitmap.
    return WithLock(bitmap, lock, [&](vlBitMapLock& l) {
        ByDepth(l.bytesPerPixel, GrayPixels32, GrayPixels24, GrayPixels16, l.base, width, height, l.format,
                l.rowLength, blackAndWhite);
    });
}

int InvertBitmap(vlBitMap* bitmap, int32_t width, int32_t height, vlBitMapLock* lock) {
    return WithLock(bitmap, lock, [&](vlBitMapLock& l) {
        ByDepth(l.bytesPerPixel, InvertPixels32, InvertPixels24, InvertPixels16, l.base, width, height,
                l.rowLength);
    });
}

int TintBitmap(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
               int32_t level) {
    // There is no lock parameter here, so the null record makes WithLock take the lock itself.
    return WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        vlTintParams p = {};
        p.pixels = l.base;
        p.x = x;
        p.y = y;
        p.width = width;
        p.height = height;
        // The 16-bit kernel takes the colour as RGB16 can hold it.
        p.colour = l.bytesPerPixel == 2 ? ColorToPixel(colour, PIXFMT_RGB16) : colour;
        p.level = level;
        p.rowLength = l.rowLength;
        p.format = l.format;
        ByDepth(l.bytesPerPixel, TintPixels32, TintPixels24, TintPixels16, &p);
    });
}

int SolarizeBitmap(vlBitMap* bitmap, int32_t width, int32_t height, int32_t threshold) {
    // Clamping to 0 leaves channel value 0 unflipped even for a negative threshold, and 255 or
    // more changes nothing, since no channel exceeds 255.
    const int32_t t = threshold < 0 ? 0 : threshold > 255 ? 255 : threshold;
    return WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        ByDepth(l.bytesPerPixel, SolarizePixels32, SolarizePixels24, SolarizePixels16, l.base, width, height,
                l.rowLength, l.format, t);
    });
}

void BuildGammaTable(double gamma, uint8_t* table) {
    // The negated test also catches NaN, for which every comparison is false. Returning early
    // avoids 1.0 / 0, whose infinite exponent would still map entry 255 to 255.
    if (!(gamma > 0)) {  // 0, negative (taken as 0) and NaN
        for (int i = 0; i < 256; ++i) table[i] = 0;
        return;
    }
    for (int i = 0; i < 256; ++i) {
        // Entries 0 and 255 map to themselves for ordinary positive gammas. With gamma 2, entry 64
        // becomes sqrt(64 / 255) x 255, about 127.75, and is stored as 128.
        const double v = std::pow(i / 255.0, 1.0 / gamma) * 255.0;
        table[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v + 0.5);
    }
}

int GammaBitmap(vlBitMap* bitmap, int32_t width, int32_t height, double red, double green, double blue) {
    // NaN passes through this clamp; it equals neither 1.0 nor another gamma, so its channel gets
    // its own table of zeros.
    const double g[3] = {red < 0 ? 0 : red, green < 0 ? 0 : green, blue < 0 ? 0 : blue};
    // The kernel reads these through the pointers in use, so they must stay alive until WithLock
    // returns.
    uint8_t tables[3][256];
    const uint8_t* use[3] = {};
    int32_t channels = 0;
    for (int k = 0; k < 3; ++k) {
        // Skipping leaves both the flag clear and use[k] null. Gammas 2.2, 1.0, 2.2 give channels
        // 5, with blue pointing at red's table.
        if (g[k] == 1.0) continue;
        channels |= 1 << k;
        // Equal gammas share the first table built for them.
        for (int j = 0; j < k && !use[k]; ++j)
            if (use[j] && g[j] == g[k]) use[k] = use[j];
        if (!use[k]) {
            BuildGammaTable(g[k], tables[k]);
            use[k] = tables[k];
        }
    }
    if (!channels) return 0;
    // The tables are ready before the lock is taken, so the bitmap is held only while the pixels
    // are changed.
    return WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        vlGammaParams p = {};
        p.pixels = l.base;
        p.width = width;
        p.height = height;
        p.rowLength = l.rowLength;
        p.format = l.format;
        p.red = use[0];
        p.green = use[1];
        p.blue = use[2];
        p.channels = channels;
        ByDepth(l.bytesPerPixel, GammaPixels32, GammaPixels24, GammaPixels16, &p);
    });
}
