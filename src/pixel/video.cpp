/*
 * Converts planar YUV 4:2:0 frames to pixels at the same size or scaled, copies YUV data into
 * overlay buffers and expands HAM pen numbers to colour words. The two frame entry points check
 * their parameters, then pick a template instance by bytes per pixel. Each instance describes the
 * destination format once as a YUVStore, lets the AVX2 kernels write as many pixels of a row as
 * they report, and finishes the row with ScalarRow. The overlay copies and the HAM decoder stand
 * apart from this and work on raw rows. No state is kept between calls; gPath is read to choose
 * the road.
 */
#include "pixel/video.h"

#include <algorithm>
#include <cstring>

#include "pixel/avx2_video.h"
#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"

using namespace vlpixel;

namespace {

// The bytes per pixel of a format; 0 for a code outside the fourteen.
int FormatBytes(vlPixelFormat f) {
    // The range tests lean on the order of the enum: the 15 and 16-bit codes must stay contiguous,
    // and so must the four-byte ones. A new code placed inside a range would silently get that
    // range's size.
    if (f >= PIXFMT_RGB15 && f <= PIXFMT_BGR16PC) return 2;
    if (f == PIXFMT_RGB24 || f == PIXFMT_BGR24) return 3;
    if (f >= PIXFMT_ARGB32 && f <= PIXFMT_ABGR32) return 4;
    return 0;
}

// The sign is tested before the cast, since a negative value cast to unsigned would turn into a
// huge one.
inline uint32_t Clamp255(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : static_cast<uint32_t>(v); }

// 0x00RRGGBB of one sample.
inline uint32_t YUVColour(int32_t y, int32_t u, int32_t v) {
    // The constants carry half a unit for rounding. With u = v = 128, y = 16 gives 817600 /
    // 1635200 = 0.5, cut to 0, and y = 235 gives 417793600 / 1635200 = 255.5, cut to 255. With
    // byte inputs the largest sums stay near 1.4 thousand million, so 32 bits hold them.
    const int32_t r = (1904000 * y + 2609823 * v - 363703744) / 1635200;
    const int32_t g = (3827562 * y - 1287801 * u - 2672387 * v + 447306710) / 3287200;
    const int32_t b = (952000 * y + 1649289 * u - 225932192) / 817600;
    return (Clamp255(r) << 16) | (Clamp255(g) << 8) | Clamp255(b);
}

template <int BPP>
inline void StoreColour(uint8_t* d, vlPixelFormat f, uint32_t rgb) {
    if constexpr (BPP == 4) {
        StorePixel32(d, ARGBToPixel32(f, rgb));
    } else if constexpr (BPP == 3) {
        // The word 0x00RRGGBB is already in RGB24 order, so just BGR24 needs a conversion.
        StorePixel24(d, f == PIXFMT_BGR24 ? ColorToPixel(rgb, PIXFMT_BGR24) : rgb);
    } else {
        StorePixel16(d, ColorToPixel(rgb, f));
    }
}

// Pixels 0 .. n - 1 of a row; pixel i takes chroma sample i >> chromaShift.
template <int BPP>
void ScalarRow(uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n, int chromaShift,
               vlPixelFormat f) {
    for (int32_t i = 0; i < n; ++i, d += BPP) {
        // A shift of 1 makes pixel pairs share a sample (pixels 4 and 5 take sample 2); a shift of
        // 0 is for chroma already gathered one per pixel.
        const int32_t c = i >> chromaShift;
        StoreColour<BPP>(d, f, YUVColour(y[i], u[c], v[c]));
    }
}

// Describes to the AVX2 kernels how a colour is laid out in the destination: a byte shuffle for 3
// and 4-byte pixels, three flags for 2-byte ones. It has to agree with StoreColour, because both
// write parts of the same row.
avx2::YUVStore StoreOf(vlPixelFormat f) {
    avx2::YUVStore st = {};
    st.bytesPerPixel = FormatBytes(f);
    if (st.bytesPerPixel == 4) {
        // A lambda turns into a plain function pointer only when it captures nothing, so each case
        // names its format as a constant instead of using f.
        uint32_t (*map)(uint32_t) = nullptr;
        switch (f) {
        case PIXFMT_BGRA32: map = [](uint32_t w) { return ARGBToPixel32(PIXFMT_BGRA32, w); }; break;
        case PIXFMT_RGBA32: map = [](uint32_t w) { return ARGBToPixel32(PIXFMT_RGBA32, w); }; break;
        case PIXFMT_ABGR32: map = [](uint32_t w) { return ARGBToPixel32(PIXFMT_ABGR32, w); }; break;
        default: map = [](uint32_t w) { return ARGBToPixel32(PIXFMT_ARGB32, w); }; break;
        }
        st.shuffle = ShuffleOfWordMap(map);
    } else if (st.bytesPerPixel == 3) {
        // Red, green, blue (RGB24) or blue, green, red from the host word.
        const int r = WordByteOffset(16), g = WordByteOffset(8), b = WordByteOffset(0);
        const bool bgr = f == PIXFMT_BGR24;
        st.shuffle = Shuffle32{{static_cast<uint8_t>(bgr ? b : r), static_cast<uint8_t>(g),
                                static_cast<uint8_t>(bgr ? r : b), 0x80}};
    } else {
        st.bgr = f == PIXFMT_BGR15 || f == PIXFMT_BGR15PC || f == PIXFMT_BGR16 || f == PIXFMT_BGR16PC;
        // Relies on the 15-bit codes being numbered before the 16-bit ones; only 2-byte formats
        // reach this branch.
        st.fifteen = f <= PIXFMT_BGR15PC;
        st.pc = f == PIXFMT_RGB15PC || f == PIXFMT_BGR15PC || f == PIXFMT_RGB16PC || f == PIXFMT_BGR16PC;
    }
    return st;
}

// The three planes with their row sizes. U and V take a luma row and halve it themselves, so
// callers pass the same row to all three: luma row 5 reads chroma row 2. The row is widened before
// the multiplication so that large frames do not overflow 32 bits.
struct Planes {
    const uint8_t *y, *u, *v;
    int32_t yBytes, uBytes, vBytes;
    explicit Planes(const vlYUVFrameParams* p)
        : y(p->planes[0]), u(p->planes[1]), v(p->planes[2]), yBytes(p->rowBytes[0]), uBytes(p->rowBytes[1]),
          vBytes(p->rowBytes[2]) {}
    const uint8_t* Y(int32_t row) const { return y + static_cast<ptrdiff_t>(row) * yBytes; }
    const uint8_t* U(int32_t row) const { return u + static_cast<ptrdiff_t>(row >> 1) * uBytes; }
    const uint8_t* V(int32_t row) const { return v + static_cast<ptrdiff_t>(row >> 1) * vBytes; }
};

bool Usable(const vlYUVFrameParams* p) {
    // The order matters: the arrays are tested before their entries are read. The test against 0
    // is needed because an unknown format and a bytesPerPixel of 0 would otherwise match.
    return p->dst && p->planes && p->rowBytes && p->planes[0] && p->planes[1] && p->planes[2] &&
           FormatBytes(p->format) != 0 && FormatBytes(p->format) == p->bytesPerPixel;
}

template <int BPP>
void ConvertFrame(const vlYUVFrameParams* p) {
    const Planes in(p);
    const int32_t w = p->srcWidth, h = p->srcHeight;
    const bool vec = gPath == vlPixelPath::Avx2;
    const avx2::YUVStore st = StoreOf(p->format);
    // Two rows at a time: rows 2k and 2k + 1 share chroma row k.
    for (int32_t row = 0; row < h; row += 2) {
        uint8_t* d0 = PixelAddr(p->dst, p->dstRowLength, BPP, 0, row);
        // An odd height leaves the last row without a partner; a null d1 then tells the kernel and
        // the scalar tail to do one row.
        uint8_t* d1 = row + 1 < h ? PixelAddr(p->dst, p->dstRowLength, BPP, 0, row + 1) : nullptr;
        const uint8_t* y1 = d1 ? in.Y(row + 1) : nullptr;
        const int32_t done = vec ? avx2::YUVRows(d0, d1, in.Y(row), y1, in.U(row), in.V(row), w, st) : 0;
        // The tail counts its pixels from 0 again, so its pairs match the chroma only if done is
        // even or the row is finished. With w = 50 and done = 48, it starts at chroma sample 24.
        const int32_t c = done / 2;
        ScalarRow<BPP>(d0 + BPP * done, in.Y(row) + done, in.U(row) + c, in.V(row) + c, w - done, 1, p->format);
        if (d1) ScalarRow<BPP>(d1 + BPP * done, y1 + done, in.U(row) + c, in.V(row) + c, w - done, 1, p->format);
    }
}

// Destination columns per strip of the fast scaled conversion.
constexpr int32_t kStrip = 512;

template <int BPP>
void ScaledFrame(const vlYUVFrameParams* p) {
    const Planes in(p);
    const int32_t w = p->srcWidth, h = p->srcHeight, dw = p->dstWidth, dh = p->dstHeight;
    const float xFactor = static_cast<float>(w) / static_cast<float>(dw);
    const float yFactor = static_cast<float>(h) / static_cast<float>(dh);
    // Source columns per destination column in 16.16 fixed point. Enlarging 320 to 640 gives
    // 32768, so column 5 reads 163840 >> 16 = 2. Computing the factor in double could change the
    // step and so the columns chosen.
    const int64_t step = static_cast<int64_t>(xFactor * 65536.0f);
    auto column = [&](int32_t c) { return static_cast<int32_t>(std::min<int64_t>((c * step) >> 16, w - 1)); };
    const bool vec = gPath == vlPixelPath::Avx2;
    const avx2::YUVStore st = StoreOf(p->format);
    const vlPixelFormat f = p->format;

    float y = 0.0f;
    // No source row is -1, so the first row is converted and the copy from the row above cannot
    // happen at r = 0.
    int32_t previous = -1;
    for (int32_t r = 0; r < dh; ++r) {
        // The single-precision sum can reach the height: held at the last row.
        const int32_t sy = std::min(static_cast<int32_t>(y), h - 1);
        // Advanced before the continue statements below, so that copied rows move the position on
        // too.
        y = y + yFactor;
        uint8_t* d = PixelAddr(p->dst, p->dstRowLength, BPP, 0, r);
        const uint8_t *yr = in.Y(sy), *ur = in.U(sy), *vr = in.V(sy);
        if (gPath == vlPixelPath::Scalar) {
            for (int32_t c = 0; c < dw; ++c) {
                const int32_t sx = column(c);
                StoreColour<BPP>(d + BPP * c, f, YUVColour(yr[sx], ur[sx >> 1], vr[sx >> 1]));
            }
            continue;
        }
        // A repeated source row gives identical pixels, so the finished row above is copied.
        // Height 2 to 4 reads rows 0, 0, 1, 1 and converts just two of them.
        if (sy == previous) {
            std::memcpy(d, PixelAddr(p->dst, p->dstRowLength, BPP, 0, r - 1), static_cast<size_t>(dw) * BPP);
            continue;
        }
        previous = sy;
        for (int32_t c0 = 0; c0 < dw; c0 += kStrip) {
            const int32_t n = std::min(kStrip, dw - c0);
            // At a step of 65536 or less, neighbouring destination columns are at most one source
            // column apart. A strip of 512 then spans at most 512 source columns, plus one for the
            // even start, which fits the buffer of 514.
            if (step <= 65536) {
                // Enlarging: the strip's source columns converted once (from
                // an even column, so that pairs share their chroma), then
                // picked.
                uint8_t converted[(kStrip + 2) * BPP];
                const int32_t first = column(c0) & ~1, count = column(c0 + n - 1) - first + 1;
                const uint8_t *ys = yr + first, *us = ur + first / 2, *vs = vr + first / 2;
                const int32_t done = vec ? avx2::YUVRows(converted, nullptr, ys, nullptr, us, vs, count, st) : 0;
                ScalarRow<BPP>(converted + BPP * done, ys + done, us + done / 2, vs + done / 2, count - done, 1, f);
                for (int32_t i = 0; i < n; ++i)
                    std::memcpy(d + BPP * (c0 + i), converted + BPP * (column(c0 + i) - first), BPP);
            } else {
                // Shrinking: each column's samples gathered, then converted.
                uint8_t ys[kStrip], us[kStrip], vs[kStrip];
                // Neighbouring pixels may come from unrelated chroma pairs here, so each gets its
                // own U and V; hence the per-pixel kernel and the chroma shift of 0 below.
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t sx = column(c0 + i);
                    ys[i] = yr[sx];
                    us[i] = ur[sx >> 1];
                    vs[i] = vr[sx >> 1];
                }
                const int32_t done = vec ? avx2::YUVRowPerPixel(d + BPP * c0, ys, us, vs, n, st) : 0;
                ScalarRow<BPP>(d + BPP * (c0 + done), ys + done, us + done, vs + done, n - done, 0, f);
            }
        }
    }
}

}  // namespace

void YUVToPixels(const vlYUVFrameParams* p) {
    if (!p || !Usable(p) || p->srcWidth < 1 || p->srcHeight < 1) return;
    switch (p->bytesPerPixel) {
    case 4: ConvertFrame<4>(p); break;
    case 3: ConvertFrame<3>(p); break;
    // Usable has matched the size to the format, so what remains is 2 bytes.
    default: ConvertFrame<2>(p); break;
    }
}

void YUVToPixelsScaled(const vlYUVFrameParams* p) {
    // The destination size is tested as well because the scale factors divide by it.
    if (!p || !Usable(p) || p->srcWidth < 1 || p->srcHeight < 1 || p->dstWidth < 1 || p->dstHeight < 1) return;
    switch (p->bytesPerPixel) {
    case 4: ScaledFrame<4>(p); break;
    case 3: ScaledFrame<3>(p); break;
    default: ScaledFrame<2>(p); break;
    }
}

void CopyYUV420Planes(uint8_t* overlay, int32_t overlayRowBytes, const uint8_t* const* planes,
                      const int32_t* rowBytes, int32_t width, int32_t height) {
    if (!overlay || !planes || !rowBytes || width < 1 || height < 2 || overlayRowBytes < 2) return;
    const ptrdiff_t P = overlayRowBytes / 2, half = P / 2;
    const int32_t even = height & ~1;
    // The planes are placed by the full height although only even rows are copied. With
    // overlayRowBytes 640 and height 5, U starts at 320 x 5 = 1600 and V at 1600 + 160 x 2 = 1920,
    // while Y row 4 keeps its old contents.
    uint8_t* u = overlay + P * height;
    uint8_t* v = u + half * (height / 2);
    // Equal row sizes in all three planes allow one copy per plane, row padding included.
    if (rowBytes[0] == P && rowBytes[1] == half && rowBytes[2] == half) {
        std::memcpy(overlay, planes[0], static_cast<size_t>(P * even));
        std::memcpy(u, planes[1], static_cast<size_t>(half * (even / 2)));
        std::memcpy(v, planes[2], static_cast<size_t>(half * (even / 2)));
        return;
    }
    const size_t yBytes = static_cast<size_t>(width & ~1), cBytes = static_cast<size_t>(width / 2);
    for (int32_t row = 0; row < even; row += 2) {
        const ptrdiff_t c = row / 2;
        std::memcpy(overlay + P * row, planes[0] + ptrdiff_t{rowBytes[0]} * row, yBytes);
        std::memcpy(overlay + P * (row + 1), planes[0] + ptrdiff_t{rowBytes[0]} * (row + 1), yBytes);
        std::memcpy(u + half * c, planes[1] + ptrdiff_t{rowBytes[1]} * c, cBytes);
        std::memcpy(v + half * c, planes[2] + ptrdiff_t{rowBytes[2]} * c, cBytes);
    }
}

void CopyYUVPackedRows(uint8_t* overlay, int32_t overlayRowBytes, const uint8_t* src, int32_t width,
                       int32_t height) {
    if (!overlay || !src || width < 1 || height < 1) return;
    const size_t bytes = static_cast<size_t>(width) * 2;
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(overlay + ptrdiff_t{overlayRowBytes} * row, src + bytes * static_cast<size_t>(row), bytes);
}

void DecodeHAM(const uint8_t* src, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height,
               int32_t srcRowBytes, int32_t mode) {
    if (!src || !dst || !palette || width < 1 || height < 1) return;
    // Keeps each channel's high nibble and repeats it below: 0xABCDEF becomes 0xAACCEE. The top
    // byte is dropped.
    auto cut = [](uint32_t c) {
        c &= 0xF0F0F0;
        return c | (c >> 4);
    };
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* s = src + ptrdiff_t{srcRowBytes} * row;
        uint32_t* d = dst + static_cast<size_t>(width) * static_cast<size_t>(row);
        if (mode == 6) {
            // Restarted for every row, so a row decodes without the one before it.
            uint32_t colour = cut(palette[0]);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = s[x], value = (p & 15) * 17;
                switch ((p >> 4) & 3) {
                case 0: colour = cut(palette[p & 15]); break;
                case 1: colour = (colour & ~0xFFu) | value; break;
                case 2: colour = (colour & ~0xFF0000u) | (value << 16); break;
                default: colour = (colour & ~0xFF00u) | (value << 8); break;
                }
                d[x] = colour;
            }
        } else if (mode == 8) {
            // Unlike mode 6, entry 0 is taken whole, top byte included.
            uint32_t colour = palette[0];
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t p = s[x], value = (p & 63) << 2;
                switch (p >> 6) {
                case 0: colour = palette[p & 63]; break;
                // The mask keeps the two low bits of blue: from 0x00102233, p = 0x45 gives value
                // 0x14 and the colour 0x00102217.
                case 1: colour = (colour & 0x00FFFF03u) | value; break;
                case 2: colour = (colour & 0x0003FFFFu) | (value << 16); break;
                default: colour = (colour & 0x00FF03FFu) | (value << 8); break;
                }
                d[x] = colour;
            }
        } else {
            // The whole byte is the index, so the palette must have all 256 entries.
            for (int32_t x = 0; x < width; ++x) d[x] = palette[s[x]];
        }
    }
}
