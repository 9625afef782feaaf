#include "pixel/scale.h"

#include <algorithm>
#include <cstring>

#include "pixel/avx2_set.h"
#include "pixel/blit.h"
#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// ---------------------------------------------------------------------------
// Nearest neighbour

// The 16.16 column step of a single-precision factor (up to 2^32, so kept
// in 64 bits).
int64_t NearestStep(float factor) { return static_cast<int64_t>(factor * 65536.0f); }

// Source rows trunc(y_r), y_0 = 0 and y_r+1 = y_r + factor rounded to
// single precision after each addition; held at the last source row (the
// sum can reach the source height).
struct NearestRows {
    float y = 0.0f;
    float factor;
    int32_t last;
    NearestRows(float f, int32_t rows) : factor(f), last(rows - 1) {}
    int32_t Next() {
        const auto row = Peek();
        y = y + factor;
        return row;
    }
    // The row Next gives, without moving on.
    int32_t Peek() const { return std::min(static_cast<int32_t>(y), last); }
};

// Source column of an accumulated 16.16 position, held at the last one.
inline int32_t NearestColumn(int64_t position, int32_t last) {
    return static_cast<int32_t>(std::min<int64_t>(position >> 16, last));
}

// Copies bits 0 .. n - 1 of a 1-bit row; later bits keep their values.
void CopyBits(uint8_t* dst, const uint8_t* src, int32_t n) {
    const size_t whole = static_cast<size_t>(n >> 3);
    std::memcpy(dst, src, whole);
    if (n & 7) {
        const unsigned keep = 0xFFu >> (n & 7);
        dst[whole] = static_cast<uint8_t>((dst[whole] & keep) | (src[whole] & ~keep));
    }
}

// One row of a nearest scaling of BPP-byte elements (pixels, or alpha
// bytes with BPP 1).
template <int BPP>
void NearestRow(uint8_t* d, const uint8_t* s, int32_t n, int64_t step, int32_t last) {
    int64_t position = 0;
    for (int32_t c = 0; c < n; ++c, position += step) {
        const int32_t col = NearestColumn(position, last);
        if constexpr (BPP == 4) StoreNative32(d + 4 * c, LoadNative32(s + 4 * static_cast<ptrdiff_t>(col)));
        else std::memcpy(d + BPP * c, s + BPP * static_cast<ptrdiff_t>(col), BPP);
    }
}

// The number of leading columns c whose (c x step) >> 16 lies inside the
// source (at most last): those need no holding.
int32_t UnheldColumns(int32_t n, int64_t step, int32_t last) {
    if (step <= 0) return n;
    const int64_t limit = ((int64_t{last} + 1) << 16) - 1;
    return static_cast<int32_t>(std::min<int64_t>(n, limit / step + 1));
}

// The same row without a test per column, and in vector code for 32-bit
// pixels when the 16.16 positions fit 32 bits.
template <int BPP>
void NearestRowFast(uint8_t* d, const uint8_t* s, int32_t n, int64_t step, int32_t last, const uint8_t* ahead) {
    const int32_t unheld = UnheldColumns(n, step, last);
    const size_t aheadBytes = static_cast<size_t>(last + 1) * BPP;
    int32_t c = 0;
    if constexpr (BPP == 4) {
        if (gPath == vlPixelPath::Avx2 && (int64_t{unheld} + 8) * step < (int64_t{1} << 32))
            c = avx2::NearestRow32(d, s, unheld, static_cast<uint32_t>(step), static_cast<size_t>(last) + 1, ahead);
    }
    if (ahead && c == 0)
        for (size_t at = 0; at < aheadBytes; at += 64) __builtin_prefetch(ahead + at);
    int64_t position = c * step;
    for (; c < unheld; ++c, position += step) {
        const uint8_t* from = s + BPP * (position >> 16);
        if constexpr (BPP == 4) StoreNative32(d + 4 * c, LoadNative32(from));
        else std::memcpy(d + BPP * c, from, BPP);
    }
    for (; c < n; ++c) std::memcpy(d + BPP * c, s + BPP * static_cast<ptrdiff_t>(last), BPP);
}

// Scales BPP-byte elements: dst rows of dstBytesPerRow, src rows of
// srcBytesPerRow. The fast path copies a destination row that repeats the
// previous source row instead of sampling it again.
template <int BPP>
void NearestElements(uint8_t* dst, int32_t dstBytesPerRow, const uint8_t* src, int32_t srcBytesPerRow,
                     const vlScaleParams* p, int64_t step, float yFactor, bool fast) {
    NearestRows rows(yFactor, p->srcHeight);
    int32_t previous = -1;
    const size_t rowBytes = static_cast<size_t>(p->dstWidth) * BPP;
    for (int32_t r = 0; r < p->dstHeight; ++r) {
        const int32_t row = rows.Next();
        uint8_t* d = PlaneRow(dst, dstBytesPerRow, r);
        if (fast && row == previous) {
            std::memcpy(d, d - dstBytesPerRow, rowBytes);
        } else if (fast) {
            // The next source row is fetched while this one is copied (rows
            // skipped when shrinking break the processor's own prefetching).
            const int32_t next = rows.Peek();
            NearestRowFast<BPP>(d, PlaneRow(src, srcBytesPerRow, row), p->dstWidth, step, p->srcWidth - 1,
                                next != row ? PlaneRow(src, srcBytesPerRow, next) : nullptr);
        } else {
            NearestRow<BPP>(d, PlaneRow(src, srcBytesPerRow, row), p->dstWidth, step, p->srcWidth - 1);
        }
        previous = row;
    }
}

void NearestMask(const vlScaleParams* p, int64_t step, float yFactor, bool fast) {
    NearestRows rows(yFactor, p->srcHeight);
    int32_t previous = -1;
    for (int32_t r = 0; r < p->dstHeight; ++r) {
        const int32_t row = rows.Next();
        uint8_t* d = PlaneRow(p->dstMask, p->dstMaskBytesPerRow, r);
        if (fast && row == previous) {
            CopyBits(d, d - p->dstMaskBytesPerRow, p->dstWidth);
        } else {
            const uint8_t* s = PlaneRow(p->srcMask, p->srcMaskBytesPerRow, row);
            int64_t position = 0;
            for (int32_t c = 0; c < p->dstWidth; ++c, position += step)
                PutMaskBit(d, c, MaskBit(s, p->srcX + NearestColumn(position, p->srcWidth - 1)));
        }
        previous = row;
    }
}

void NearestPixels(const vlScaleParams* p, int64_t step, float yFactor, bool fast) {
    auto* dst = static_cast<uint8_t*>(p->dst);
    const auto* src = static_cast<const uint8_t*>(p->src);
    const int bpp = p->bytesPerPixel;
    const int32_t dstBpr = p->dstRowLength * bpp, srcBpr = p->srcRowLength * bpp;
    switch (bpp) {
    case 4: NearestElements<4>(dst, dstBpr, src, srcBpr, p, step, yFactor, fast); break;
    case 3: NearestElements<3>(dst, dstBpr, src, srcBpr, p, step, yFactor, fast); break;
    case 2: NearestElements<2>(dst, dstBpr, src, srcBpr, p, step, yFactor, fast); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Bilinear

// a + ((b - a) x f >> 16), f a 16-bit fraction, the shift arithmetic.
inline int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return a + (((b - a) * f) >> 16); }

inline uint8_t Bilinear(int32_t tl, int32_t tr, int32_t bl, int32_t br, int32_t fx, int32_t fy) {
    return static_cast<uint8_t>(Lerp16(Lerp16(tl, tr, fx), Lerp16(bl, br, fx), fy));
}

// The 16.16 step of a bilinear axis: trunc((source size - 1) x 65536 /
// destination size) in double precision.
int64_t BilinearStep(int32_t srcSize, int32_t dstSize) {
    return static_cast<int64_t>((static_cast<double>(srcSize - 1) * 65536.0) / dstSize);
}

// Entries 0 .. n: the fraction (i x step) & 0xFFFF, and the whole source
// pixels between entry i - 1 and entry i (0 for i = 0).
void FillTables(int32_t* frac, int32_t* steps, int32_t n, int64_t step) {
    int64_t previous = 0;
    for (int32_t i = 0; i <= n; ++i) {
        const int64_t position = i * step;
        frac[i] = static_cast<int32_t>(position & 0xFFFF);
        steps[i] = static_cast<int32_t>((position >> 16) - (previous >> 16));
        previous = position;
    }
}

// Source position of the destination row or column: the sum of the step
// entries so far.
struct TableWalk {
    const int32_t* steps;
    int32_t position = 0;
    int32_t index = 0;
    explicit TableWalk(const int32_t* s) : steps(s) {}
    int32_t Next() { return position += steps[index++]; }
};

// One destination row of pixels from source rows y0 and y1 (the same row
// when the source is one row high).
void BilinearPixelRow(const vlScaleParams* p, uint8_t* d, const uint8_t* row0, const uint8_t* row1, int32_t fy) {
    const int bpp = p->bytesPerPixel;
    const int32_t last = p->srcWidth - 1;
    TableWalk cols(p->colStep);
    for (int32_t c = 0; c < p->dstWidth; ++c, d += bpp) {
        const int32_t x = cols.Next(), x1 = std::min(x + 1, last);
        const int32_t fx = p->colFrac[c];
        uint8_t tl[3], tr[3], bl[3], br[3], out[3];
        GetPixelRGB(row0 + static_cast<ptrdiff_t>(x) * bpp, p->format, tl);
        GetPixelRGB(row0 + static_cast<ptrdiff_t>(x1) * bpp, p->format, tr);
        GetPixelRGB(row1 + static_cast<ptrdiff_t>(x) * bpp, p->format, bl);
        GetPixelRGB(row1 + static_cast<ptrdiff_t>(x1) * bpp, p->format, br);
        for (int k = 0; k < 3; ++k) out[k] = Bilinear(tl[k], tr[k], bl[k], br[k], fx, fy);
        PutPixelRGB(d, p->format, out);
    }
}

void BilinearAlphaRow(const vlScaleParams* p, uint8_t* d, const uint8_t* row0, const uint8_t* row1, int32_t fy) {
    const int32_t last = p->srcWidth - 1;
    TableWalk cols(p->colStep);
    for (int32_t c = 0; c < p->dstWidth; ++c) {
        const int32_t x = cols.Next(), x1 = std::min(x + 1, last);
        d[c] = Bilinear(row0[x], row0[x1], row1[x], row1[x1], p->colFrac[c], fy);
    }
}

void BilinearMaskRow(const vlScaleParams* p, uint8_t* d, const uint8_t* row) {
    TableWalk cols(p->colStep);
    for (int32_t c = 0; c < p->dstWidth; ++c) PutMaskBit(d, c, MaskBit(row, p->srcX + cols.Next()));
}

// The destination rows of one strip of a bilinear scaling in two halves:
// across(out, y) interpolates source row y across the strip into a held
// row, mix(top, bottom, fy, r) writes destination row r from the two held
// rows it needs. Each source row is interpolated once and kept while
// destination rows still use it.
template <typename T, typename Across, typename Mix>
void MixHeldRows(const vlScaleParams* p, int64_t rowStep, T* top, T* bottom, Across across, Mix mix) {
    const int32_t lastRow = p->srcHeight - 1;
    int32_t topRow = -1, bottomRow = -1;
    int64_t position = 0;
    for (int32_t r = 0; r < p->dstHeight; ++r, position += rowStep) {
        const auto y = static_cast<int32_t>(position >> 16);
        const int32_t y1 = std::min(y + 1, lastRow);
        if (topRow != y) {
            if (bottomRow == y) {
                std::swap(top, bottom);
                std::swap(topRow, bottomRow);
            } else {
                across(top, y);
                topRow = y;
            }
        }
        if (bottomRow != y1) {
            across(bottom, y1);
            bottomRow = y1;
        }
        mix(top, bottom, static_cast<int32_t>(position & 0xFFFF), r);
    }
}

// The pixels of a bilinear scaling of 32-bit pixels, split into its two
// halves: each source row needed is interpolated across once per strip of
// columns (the horizontal half does not depend on the destination row),
// kept while destination rows still use it, and pairs of such rows are
// mixed per destination row. The same bytes as the per-pixel formula.
void BilinearPixelsSeparable(const vlScaleParams* p, int64_t colStep, int64_t rowStep) {
    constexpr int32_t kStrip = 2048;
    alignas(32) int16_t held[2][4 * kStrip];
    const auto* src = static_cast<const uint8_t*>(p->src);
    const int alphaOffset = ChannelOffsets32(p->format).a;
    for (int32_t first = 0; first < p->dstWidth; first += kStrip) {
        const int32_t n = std::min(kStrip, p->dstWidth - first);
        // Source row y across columns first .. first + n - 1.
        auto across = [&](int16_t* out, int32_t y) {
            const uint8_t* row = PixelAddr(src, p->srcRowLength, 4, 0, y);
            int32_t i = avx2::BilinearColumns32(out, row, first, n, colStep);
            for (int64_t position = (first + i) * colStep; i < n; ++i, position += colStep) {
                const uint8_t* l = row + 4 * (position >> 16);
                const auto f = static_cast<int32_t>(position & 0xFFFF);
                for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<int16_t>(Lerp16(l[k], l[k + 4], f));
            }
        };
        auto mix = [&](const int16_t* top, const int16_t* bottom, int32_t fy, int32_t r) {
            uint8_t* d = PixelAddr(p->dst, p->dstRowLength, 4, first, r);
            int32_t i = avx2::BilinearRows32(d, top, bottom, n, fy, alphaOffset);
            for (; i < n; ++i)
                for (int k = 0; k < 4; ++k)
                    d[4 * i + k] =
                        k == alphaOffset ? 0 : static_cast<uint8_t>(Lerp16(top[4 * i + k], bottom[4 * i + k], fy));
        };
        MixHeldRows(p, rowStep, held[0], held[1], across, mix);
    }
}

// The alpha plane of a bilinear scaling in its two halves, as the pixels'
// (a mixing loop the compiler vectorises). The same bytes as
// BilinearAlphaRow.
void BilinearAlphaSeparable(const vlScaleParams* p, int64_t colStep, int64_t rowStep) {
    constexpr int32_t kStrip = 4096;
    int32_t held[2][kStrip];
    const int32_t lastColumn = p->srcWidth - 1;
    for (int32_t first = 0; first < p->dstWidth; first += kStrip) {
        const int32_t n = std::min(kStrip, p->dstWidth - first);
        auto across = [&](int32_t* out, int32_t y) {
            const uint8_t* row = PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, y);
            int64_t position = first * colStep;
            for (int32_t i = 0; i < n; ++i, position += colStep) {
                const auto x = static_cast<int32_t>(position >> 16);
                out[i] = Lerp16(row[x], row[std::min(x + 1, lastColumn)], static_cast<int32_t>(position & 0xFFFF));
            }
        };
        auto mix = [&](const int32_t* top, const int32_t* bottom, int32_t fy, int32_t r) {
            uint8_t* d = PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, r) + first;
            for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(Lerp16(top[i], bottom[i], fy));
        };
        MixHeldRows(p, rowStep, held[0], held[1], across, mix);
    }
}

void ScaleBilinear(const vlScaleParams* p, bool fast) {
    const int64_t colStep = BilinearStep(p->srcWidth, p->dstWidth);
    const int64_t rowStep = BilinearStep(p->srcHeight, p->dstHeight);
    FillTables(p->colFrac, p->colStep, p->dstWidth, colStep);
    FillTables(p->rowFrac, p->rowStep, p->dstHeight, rowStep);
    const int bpp = p->bytesPerPixel;
    bool pixels = KnownDepth(bpp);
    // The vector halves need a second column and row to read.
    if (pixels && fast && gPath == vlPixelPath::Avx2 && bpp == 4 && Is32BitFormat(p->format) && p->srcWidth > 1 &&
        p->srcHeight > 1) {
        BilinearPixelsSeparable(p, colStep, rowStep);
        pixels = false;
    }
    bool alpha = p->srcAlpha && p->dstAlpha;
    if (alpha && fast) {
        BilinearAlphaSeparable(p, colStep, rowStep);
        alpha = false;
    }
    TableWalk rows(p->rowStep);
    for (int32_t r = 0; r < p->dstHeight; ++r) {
        const int32_t y = rows.Next(), y1 = std::min(y + 1, p->srcHeight - 1);
        const int32_t fy = p->rowFrac[r];
        if (pixels) {
            const auto* src = static_cast<const uint8_t*>(p->src);
            BilinearPixelRow(p, PixelAddr(p->dst, p->dstRowLength, bpp, 0, r),
                             PixelAddr(src, p->srcRowLength, bpp, 0, y), PixelAddr(src, p->srcRowLength, bpp, 0, y1),
                             fy);
        }
        if (alpha)
            BilinearAlphaRow(p, PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, r),
                             PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, y),
                             PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, y1), fy);
        if (p->srcMask && p->dstMask)
            BilinearMaskRow(p, PlaneRow(p->dstMask, p->dstMaskBytesPerRow, r),
                            PlaneRow(p->srcMask, p->srcMaskBytesPerRow, y));
    }
}

}  // namespace

void ScaleMaskPlane(const vlScaleParams* p, float xFactor, float yFactor) {
    if (!p->srcMask || !p->dstMask || p->dstWidth < 1 || p->dstHeight < 1 || p->srcWidth < 1 ||
        p->srcHeight < 1)
        return;
    NearestMask(p, NearestStep(xFactor), yFactor, gPath != vlPixelPath::Scalar);
}

void ScalePixels(const vlScaleParams* p) {
    if (p->srcWidth < 1 || p->srcHeight < 1 || p->dstWidth < 1 || p->dstHeight < 1) return;
    const bool fast = gPath != vlPixelPath::Scalar;
    const bool pixels = p->src && p->dst;
    if (p->smooth && pixels) {
        if (p->colFrac && p->rowFrac && p->colStep && p->rowStep) ScaleBilinear(p, fast);
        return;
    }
    const float xFactor = static_cast<float>(p->srcWidth) / static_cast<float>(p->dstWidth);
    const float yFactor = static_cast<float>(p->srcHeight) / static_cast<float>(p->dstHeight);
    const int64_t step = NearestStep(xFactor);
    if (pixels) NearestPixels(p, step, yFactor, fast);
    ScaleMaskPlane(p, xFactor, yFactor);
    if (p->srcAlpha && p->dstAlpha)
        NearestElements<1>(p->dstAlpha, p->dstAlphaBytesPerRow, p->srcAlpha, p->srcAlphaBytesPerRow, p, step,
                           yFactor, fast);
}

int ScaleBitmapSet(vlBitMap* src, vlPlane* srcMask, vlPlane* srcAlpha, int32_t sx, int32_t sy, vlBitMap* dstBitmap,
                   int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth, vlBitMap** newBitmap,
                   vlPlane** newMask, vlPlane** newAlpha) {
    vlScaleParams p = {};
    if (dw < 1 || dh < 1) return 0;
    vlScratchTables& t = ScaleScratchTables;
    if (int rc = EnsureScratchTables(dw, dh, t.colCapacity, t.rowCapacity, t.colStep, t.colFrac, t.rowStep,
                                     t.rowFrac))
        return rc;
    NewSet made;
    if (!dstBitmap) {
        if (src && newBitmap && !(made.bitmap = vlPixelHost.AllocVLBitMapPlain(dw, dh))) return ERR_MEM;
        if (srcMask && newMask && !(made.mask = vlPixelHost.AllocMaskBitMap(made.bitmap, dw, dh, 0))) {
            made.Free();
            return ERR_MEM;
        }
        if (srcAlpha && newAlpha && !(made.alpha = vlPixelHost.AllocAlphaBitMap(dw, dh, 0))) {
            made.Free();
            return ERR_MEM;
        }
        // Only the planes that have somewhere to go are scaled.
        if (made.mask) {
            p.srcMask = PlaneRow(PlaneMem(srcMask), PlaneBpr(srcMask), sy);
            p.srcMaskBytesPerRow = PlaneBpr(srcMask);
            p.dstMask = PlaneMem(made.mask);
            p.dstMaskBytesPerRow = PlaneBpr(made.mask);
        }
        if (made.alpha) {
            p.srcAlpha = PlaneRow(PlaneMem(srcAlpha), PlaneBpr(srcAlpha), sy) + sx;
            p.srcAlphaBytesPerRow = PlaneBpr(srcAlpha);
            p.dstAlpha = PlaneMem(made.alpha);
            p.dstAlphaBytesPerRow = PlaneBpr(made.alpha);
        }
    }
    p.srcX = sx;
    p.srcY = sy;
    p.srcWidth = sw;
    p.srcHeight = sh;
    p.dstWidth = dw;
    p.dstHeight = dh;
    p.smooth = smooth;
    p.colFrac = t.colFrac;
    p.rowFrac = t.rowFrac;
    p.colStep = t.colStep;
    p.rowStep = t.rowStep;
    vlBitMap* target = dstBitmap ? dstBitmap : made.bitmap;
    if (src && target) {
        const int rc = RunOnLocked(src, target, sx, sy, p, ScalePixels);
        if (rc) {
            made.Free();
            return rc;
        }
    } else {
        ScalePixels(&p);
    }
    if (!dstBitmap) made.Store(newBitmap, newMask, newAlpha);
    return 0;
}

namespace {

// The pixel format whose memory layout an array of host ARGB words has.
constexpr vlPixelFormat kARGBWordFormat = kHostLittleEndian ? PIXFMT_BGRA32 : PIXFMT_ARGB32;

// The blocks of one call (at most six), freed together.
struct Blocks {
    void* held[6] = {};
    int count = 0;
    ~Blocks() {
        for (int i = 0; i < count; ++i) vlPixelHost.FreeMemory(held[i]);
    }
    // count x size bytes, or NULL (the multiplication checked).
    template <typename T>
    T* Get(size_t n) {
        size_t bytes;
        if (count == 6 || __builtin_mul_overflow(n, sizeof(T), &bytes)) return nullptr;
        void* b = vlPixelHost.AllocMemory(bytes, 0);
        if (b) held[count++] = b;
        return static_cast<T*>(b);
    }
};

}  // namespace

int ScaleARGBWords(const uint32_t* src, int32_t sw, int32_t sh, int32_t srcRowLength, uint32_t* dst, int32_t dw,
                   int32_t dh, int32_t dstRowLength, int smooth, int keepAlpha) {
    if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || !src || !dst) return 0;
    Blocks blocks;
    const size_t cols = static_cast<size_t>(dw) + 1, rows = static_cast<size_t>(dh) + 1;
    vlScaleParams p = {};
    p.colFrac = blocks.Get<int32_t>(cols);
    p.colStep = blocks.Get<int32_t>(cols);
    p.rowFrac = blocks.Get<int32_t>(rows);
    p.rowStep = blocks.Get<int32_t>(rows);
    if (!p.colFrac || !p.colStep || !p.rowFrac || !p.rowStep) return ERR_MEM;
    uint8_t* srcAlpha = nullptr;
    uint8_t* dstAlpha = nullptr;
    const bool restore = smooth && keepAlpha;
    if (restore) {
        srcAlpha = blocks.Get<uint8_t>(static_cast<size_t>(sw) * static_cast<size_t>(sh));
        dstAlpha = blocks.Get<uint8_t>(static_cast<size_t>(dw) * static_cast<size_t>(dh));
        if (!srcAlpha || !dstAlpha) return ERR_MEM;
        ExtractAlpha32(src, sw, sh, srcRowLength, srcAlpha, sw);
    }
    p.src = src;
    p.dst = dst;
    p.srcAlpha = srcAlpha;
    p.dstAlpha = dstAlpha;
    p.srcWidth = sw;
    p.srcHeight = sh;
    p.dstWidth = dw;
    p.dstHeight = dh;
    p.srcRowLength = srcRowLength;
    p.dstRowLength = dstRowLength;
    p.srcAlphaBytesPerRow = sw;
    p.dstAlphaBytesPerRow = dw;
    p.smooth = smooth;
    p.format = kARGBWordFormat;
    p.bytesPerPixel = 4;
    ScalePixels(&p);
    if (restore)
        for (int32_t y = 0; y < dh; ++y) {
            uint32_t* row = dst + static_cast<ptrdiff_t>(y) * dstRowLength;
            const uint8_t* a = dstAlpha + static_cast<ptrdiff_t>(y) * dw;
            for (int32_t x = 0; x < dw; ++x) row[x] = (row[x] & 0x00FFFFFFu) | (uint32_t{a[x]} << 24);
        }
    return 0;
}
