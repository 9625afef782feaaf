// Scaling: ScalePixels by nearest neighbour and bilinear interpolation,
// ScaleBitmapSet.
#include <gtest/gtest.h>

#include "pixel/byteorder.h"
#include "pixel/scale.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// Scratch tables of their own for the kernel tests.
struct Tables {
    std::vector<int32_t> colFrac, colStep, rowFrac, rowStep;
    Tables(int32_t dw, int32_t dh)
        : colFrac(static_cast<size_t>(dw) + 1), colStep(static_cast<size_t>(dw) + 1),
          rowFrac(static_cast<size_t>(dh) + 1), rowStep(static_cast<size_t>(dh) + 1) {}
    // The params hold bare pointers into these vectors, so the Tables object must outlive the
    // ScalePixels call. The sizes come from the destination, so each destination size needs its
    // own Tables.
    void Into(vlScaleParams& p) {
        p.colFrac = colFrac.data();
        p.colStep = colStep.data();
        p.rowFrac = rowFrac.data();
        p.rowStep = rowStep.data();
    }
};

// The sampling positions as the scaler defines them.
struct Axis {
    std::vector<int32_t> at;    // source column or row
    std::vector<int32_t> frac;  // bilinear fraction
};
// Column c is c times a 16.16 step, cut to a whole number. From 4 to 8 columns the step is 32768
// and the columns are 0 0 1 1 2 2 3 3. The product is kept in 64 bits because source column 32768
// in 16.16 no longer fits an int32_t.
std::vector<int32_t> NearestColumns(int32_t sw, int32_t dw) {
    const float factor = static_cast<float>(sw) / static_cast<float>(dw);
    const auto step = static_cast<int64_t>(factor * 65536.0f);
    std::vector<int32_t> cols;
    for (int64_t c = 0; c < dw; ++c) cols.push_back(static_cast<int32_t>(std::min<int64_t>((c * step) >> 16, sw - 1)));
    return cols;
}
// Rows are found by adding the float factor again and again, not by multiplying as for columns.
// The rounding errors therefore add up, and r * factor could pick another row. The clamp to sh - 1
// catches a sum that has crept up to the source height.
std::vector<int32_t> NearestRowsOf(int32_t sh, int32_t dh) {
    const float factor = static_cast<float>(sh) / static_cast<float>(dh);
    std::vector<int32_t> rows;
    float y = 0;
    for (int32_t r = 0; r < dh; ++r) {
        rows.push_back(std::min(static_cast<int32_t>(y), sh - 1));
        y = y + factor;
    }
    return rows;
}
// The step divides src - 1 by dst, so the last position stays short of the last source pixel. From
// 2 to 4 the step is 16384: every position is pixel 0, with fractions 0, 16384, 32768 and 49152. A
// source of 1 gives step 0.
Axis BilinearAxis(int32_t src, int32_t dst) {
    const auto step = static_cast<int64_t>((static_cast<double>(src - 1) * 65536.0) / dst);
    Axis a;
    for (int64_t i = 0; i < dst; ++i) {
        a.at.push_back(static_cast<int32_t>((i * step) >> 16));
        a.frac.push_back(static_cast<int32_t>((i * step) & 0xFFFF));
    }
    return a;
}
// The floor rounds down for falling values too. From 255 to 0 at f = 16384 the change is -63.75,
// taken as -64, which gives 191; cutting towards zero would give 192.
int Lerp(int a, int b, int f) { return a + static_cast<int>(std::floor((b - a) * static_cast<double>(f) / 65536.0)); }

// A source set and the destination buffers of a scaling.
struct ScaleCase : KernelImages {
    int32_t sw, sh, dw, dh;
    ScaleCase(vlPixelFormat format, int32_t w, int32_t h, int32_t tw, int32_t th)
        : KernelImages(format, w, h), sw(w), sh(h), dw(tw), dh(th) {
        MakeDestination(dw, dh, false);
    }
    // The table pointers are still null in the result; Tables::Into has to fill them in before a
    // bilinear call. The other pointers lead into this case's own buffers, so the case must
    // outlive the params.
    vlScaleParams Params(int smooth) {
        vlScaleParams p = {};
        p.src = src.At(sx, sy);
        p.dst = dst.data();
        p.srcMask = SrcMaskRow();
        p.dstMask = dstMask.data();
        p.srcAlpha = SrcAlphaAt();
        p.dstAlpha = dstAlpha.data();
        p.srcX = sx, p.srcY = sy;
        p.srcWidth = sw, p.srcHeight = sh, p.dstWidth = dw, p.dstHeight = dh;
        p.srcRowLength = src.rowLength, p.dstRowLength = dst.rowLength;
        p.srcMaskBytesPerRow = srcMaskBpr, p.dstMaskBytesPerRow = dstMaskBpr;
        p.srcAlphaBytesPerRow = srcAlphaBpr, p.dstAlphaBytesPerRow = dstAlphaBpr;
        p.smooth = smooth;
        p.format = f;
        p.bytesPerPixel = bpp;
        return p;
    }
};

// The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of byte 1 in the row.
bool Bit(const std::vector<uint8_t>& plane, int32_t bpr, int32_t x, int32_t y) {
    return plane[static_cast<size_t>(y) * bpr + (x >> 3)] & (0x80 >> (x & 7));
}

// Runs ScalePixels and compares pixels, mask bits and alpha bytes with the
// model; the spare pixels and bits past the width are left alone.
void ExpectScaledAsModelled(ScaleCase& c, int smooth) {
    Tables t(c.dw, c.dh);
    vlScaleParams p = c.Params(smooth);
    t.Into(p);
    // Copied before the call, since the checks of the spare pixels and bits at the end need the
    // old contents.
    const auto dstBefore = c.dst.bytes;
    const auto maskBefore = c.dstMask;
    ScalePixels(&p);
    const std::string what = std::string(smooth ? "bilinear " : "nearest ") + FormatName(c.f) + " " +
                             std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                             std::to_string(c.dh);
    if (!smooth) {
        const auto cols = NearestColumns(c.sw, c.dw);
        const auto rows = NearestRowsOf(c.sh, c.dh);
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) {
                // Nearest neighbour copies whole pixels, so all bpp bytes are compared, including
                // the fourth byte of a 32-bit pixel that an RGB comparison would miss.
                ASSERT_EQ(std::memcmp(c.dst.At(x, y), c.src.At(c.sx + cols[x], c.sy + rows[y]), c.bpp), 0)
                    << what << " pixel " << x << "," << y;
                ASSERT_EQ(c.DstBit(x, y), c.SrcBit(cols[x], rows[y])) << what << " mask";
                ASSERT_EQ(c.DstAlpha(x, y), c.SrcAlpha(cols[x], rows[y]))
                    << what << " alpha";
            }
    } else {
        const Axis cols = BilinearAxis(c.sw, c.dw), rows = BilinearAxis(c.sh, c.dh);
        for (int32_t y = 0; y < c.dh; ++y)
            for (int32_t x = 0; x < c.dw; ++x) {
                const int32_t x0 = cols.at[x], y0 = rows.at[y];
                // For a source of two or more, x0 is at most sw - 2 and the neighbour exists. The
                // clamp matters for a width or height of 1, where the pixel is its own neighbour.
                const int32_t x1 = std::min(x0 + 1, c.sw - 1), y1 = std::min(y0 + 1, c.sh - 1);
                const int32_t fx = cols.frac[x], fy = rows.frac[y];
                uint8_t tl[3], tr[3], bl[3], br[3], out[3];
                GetPixelRGB(c.src.At(c.sx + x0, c.sy + y0), c.f, tl);
                GetPixelRGB(c.src.At(c.sx + x1, c.sy + y0), c.f, tr);
                GetPixelRGB(c.src.At(c.sx + x0, c.sy + y1), c.f, bl);
                GetPixelRGB(c.src.At(c.sx + x1, c.sy + y1), c.f, br);
                // Across first, then down. Each Lerp rounds down, so the order shows: with corners
                // 0, 1 above 2, 1 and both fractions one half, this gives 0, while down first
                // would give 1.
                for (int k = 0; k < 3; ++k)
                    out[k] = static_cast<uint8_t>(Lerp(Lerp(tl[k], tr[k], fx), Lerp(bl[k], br[k], fx), fy));
                // The bytes start at zero, so whatever PutPixelRGB leaves unwritten is expected to
                // be 0 in the destination, not the source's value.
                std::vector<uint8_t> want(static_cast<size_t>(c.bpp));
                PutPixelRGB(want.data(), c.f, out);
                ASSERT_EQ(std::vector<uint8_t>(c.dst.At(x, y), c.dst.At(x, y) + c.bpp), want)
                    << what << " pixel " << x << "," << y;
                // Mask bits are not blended, even in bilinear scaling: the bit of the upper left
                // source pixel is taken as it is.
                ASSERT_EQ(c.DstBit(x, y), c.SrcBit(x0, y0)) << what << " mask";
                const int a = Lerp(Lerp(c.SrcAlpha(x0, y0), c.SrcAlpha(x1, y0), fx),
                                   Lerp(c.SrcAlpha(x0, y1), c.SrcAlpha(x1, y1), fx), fy);
                ASSERT_EQ(c.DstAlpha(x, y), a) << what << " alpha";
            }
    }
    for (int32_t y = 0; y < c.dh; ++y) {
        // The pixels between the width and the row length belong to the row but not to the
        // picture; a kernel that writes in wide blocks must not spill into them.
        for (int32_t x = c.dw; x < c.dst.rowLength; ++x)
            ASSERT_EQ(std::memcmp(c.dst.At(x, y), dstBefore.data() + (static_cast<size_t>(y) * c.dst.rowLength + x) * c.bpp,
                                  c.bpp), 0) << what << " spare pixel";
        // This starts inside the last mask byte in use when the width is no multiple of 8. With dw
        // = 10, bits 10 to 15 share a byte with pixels 8 and 9 and must keep their old values.
        for (int32_t x = c.dw; x < c.dstMaskBpr * 8; ++x)
            ASSERT_EQ(c.DstBit(x, y), Bit(maskBefore, c.dstMaskBpr, x, y)) << what << " spare bit";
    }
}

TEST(ScalePixels, FollowsTheModelInEveryFormatOnEveryPath) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int round = 0; round < 4; ++round)
            for (vlPixelFormat f : kAllFormats)
                for (int smooth : {0, 1}) {
                    // Some cases are larger in width, so that long rows are covered while the rest
                    // stay small and quick.
                    const bool big = Rand(0, 3) == 0;
                    ScaleCase c(f, Rand(1, big ? 90 : 17), Rand(1, 7), Rand(1, big ? 120 : 37), Rand(1, 9));
                    ExpectScaledAsModelled(c, smooth);
                    // An ASSERT in the helper only leaves the helper. Without this return the
                    // loops would go on and report further random cases after the first mismatch.
                    if (HasFatalFailure()) return;
                }
    }
}

// Wide destinations go through the fast bilinear path in strips.
TEST(ScalePixels, WideRowsFollowTheModel) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int smooth : {0, 1}) {
            // One enlargement and one reduction, so that the source step is below one pixel in the
            // first and above two in the second.
            ScaleCase up(PIXFMT_ARGB32, 1100, 3, 4500, 5);
            ExpectScaledAsModelled(up, smooth);
            ScaleCase down(PIXFMT_BGRA32, 5000, 4, 2051, 3);
            ExpectScaledAsModelled(down, smooth);
        }
    }
}

TEST(ScalePixels, PathsAgreeOnRandomSizes) {
    for (int round = 0; round < 150; ++round)
        for (int bpp : {2, 3, 4}) {
            const vlPixelFormat f = bpp == 2 ? PIXFMT_BGR16PC : bpp == 3 ? PIXFMT_RGB24 : static_cast<vlPixelFormat>(Rand(10, 13));
            ScaleCase c(f, Rand(1, 70), Rand(1, 6), Rand(1, 150), Rand(1, 8));
            const int smooth = Rand(0, 1);
            // The three destinations together.
            std::vector<uint8_t> all = c.dst.bytes;
            // ExpectPathsAgree is given a single buffer, so pixels, mask and alpha are joined in
            // this order. The lambda splits and rejoins them in the same order and with the same
            // sizes.
            all.insert(all.end(), c.dstMask.begin(), c.dstMask.end());
            all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
            ExpectPathsAgree(all, [&] {
                // Each run first loads the destinations from the joined buffer, so that it starts
                // from the contents given there and not from what the previous path left in c.
                auto it = all.begin();
                std::copy(it, it + static_cast<ptrdiff_t>(c.dst.bytes.size()), c.dst.bytes.begin());
                it += static_cast<ptrdiff_t>(c.dst.bytes.size());
                std::copy(it, it + static_cast<ptrdiff_t>(c.dstMask.size()), c.dstMask.begin());
                it += static_cast<ptrdiff_t>(c.dstMask.size());
                std::copy(it, all.end(), c.dstAlpha.begin());
                // New tables for each run, so that no path can profit from entries computed by
                // another.
                Tables t(c.dw, c.dh);
                vlScaleParams p = c.Params(smooth);
                t.Into(p);
                ScalePixels(&p);
                all = c.dst.bytes;
                all.insert(all.end(), c.dstMask.begin(), c.dstMask.end());
                all.insert(all.end(), c.dstAlpha.begin(), c.dstAlpha.end());
            }, smooth ? "bilinear" : "nearest");
        }
}

// A row of 32-bit pixels from grey levels, alpha 0xFF.
std::vector<uint8_t> GreyRow(vlPixelFormat f, std::initializer_list<int> levels) {
    std::vector<uint8_t> row;
    for (int v : levels) {
        uint8_t px[4];
        const uint8_t rgb[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        PutPixelRGB(px, f, rgb);
        // Set after PutPixelRGB, so that the alpha is 0xFF whatever that call put there. In ARGB32
        // the alpha is the first byte.
        px[f == PIXFMT_ARGB32 ? 0 : 3] = 0xFF;
        row.insert(row.end(), px, px + 4);
    }
    return row;
}

TEST(ScalePixels, WorkedScalings) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // Scales ARGB32 pixels without mask or alpha planes: those pointers stay null. Both row
        // lengths equal the widths, so there are no spare pixels, and the result comes back as one
        // word per pixel.
        auto scale = [](const std::vector<uint8_t>& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh, int smooth) {
            std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 4);
            Tables t(dw, dh);
            vlScaleParams p = {};
            p.src = src.data();
            p.dst = dst.data();
            p.srcWidth = sw, p.srcHeight = sh, p.dstWidth = dw, p.dstHeight = dh;
            p.srcRowLength = sw, p.dstRowLength = dw;
            p.smooth = smooth;
            p.format = PIXFMT_ARGB32;
            p.bytesPerPixel = 4;
            t.Into(p);
            ScalePixels(&p);
            std::vector<uint32_t> words;
            // Read with the first byte as the highest, so an opaque grey of 10 is 0xFF0A0A0A.
            for (size_t i = 0; i < dst.size(); i += 4) words.push_back(vlpixel::LoadPixel32(&dst[i]));
            return words;
        };
        auto words = [](std::initializer_list<uint32_t> w) { return std::vector<uint32_t>(w); };
        const auto four = GreyRow(PIXFMT_ARGB32, {10, 20, 30, 40});
        EXPECT_EQ(scale(four, 4, 1, 8, 1, 0), words({0xFF0A0A0A, 0xFF0A0A0A, 0xFF141414, 0xFF141414, 0xFF1E1E1E,
                                                     0xFF1E1E1E, 0xFF282828, 0xFF282828}));
        const auto eight = GreyRow(PIXFMT_ARGB32, {0, 1, 2, 3, 4, 5, 6, 7});
        // The step is exactly 2.0, so columns 0, 2, 4 and 6 are taken and the ones between are
        // dropped, not averaged.
        EXPECT_EQ(scale(eight, 8, 1, 4, 1, 0), words({0xFF000000, 0xFF020202, 0xFF040404, 0xFF060606}));
        const auto column = GreyRow(PIXFMT_ARGB32, {50, 60, 70});  // three rows of one pixel
        // The row factor is 1.5: the sums 0 and 1.5 give rows 0 and 1, that is 50 and 60. The last
        // row is not used.
        EXPECT_EQ(scale(column, 1, 3, 1, 2, 0), words({0xFF323232, 0xFF3C3C3C}));
        // Bilinear black to white: 0, 0.25, 0.5 and 0.75 of the way, alpha 0.
        const auto bw = GreyRow(PIXFMT_ARGB32, {0, 255});
        // 255 times a quarter, a half and three quarters is 63.75, 127.5 and 191.25, each rounded
        // down. White itself is never reached, and the source alpha of 0xFF is not carried over.
        EXPECT_EQ(scale(bw, 2, 1, 4, 1, 1), words({0x00000000, 0x003F3F3F, 0x007F7F7F, 0x00BFBFBF}));
        const auto bw9 = GreyRow(PIXFMT_ARGB32, {0, 255});
        // The step is 65536 / 9 cut to 7281, so the last fraction is 8 * 7281 = 58248, and 255 *
        // 58248 / 65536 = 226.6 is rounded down to 0xE2.
        EXPECT_EQ(scale(bw9, 2, 1, 9, 1, 1).back(), 0x00E2E2E2u);  // 8/9 of the way: 226
    }
}

TEST(ScalePixels, NeverReadsOutsideTheSource) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // One row to 8194 rows: the single-precision row sum reaches 1.
        std::vector<uint8_t> row(5 * 4, 0x11), mask(2, 0xFF), alpha(8, 0x22);
        // The source vectors hold exactly one row, so row 1 would lie past their end. The
        // destinations have room for all 8194 rows.
        std::vector<uint8_t> dst(static_cast<size_t>(5) * 8194 * 4), dmask(static_cast<size_t>(2) * 8194),
            dalpha(static_cast<size_t>(8) * 8194);
        vlScaleParams p = {};
        p.src = row.data(), p.dst = dst.data();
        p.srcMask = mask.data(), p.dstMask = dmask.data();
        p.srcAlpha = alpha.data(), p.dstAlpha = dalpha.data();
        p.srcWidth = 5, p.srcHeight = 1, p.dstWidth = 5, p.dstHeight = 8194;
        p.srcRowLength = 5, p.dstRowLength = 5;
        p.srcMaskBytesPerRow = 2, p.dstMaskBytesPerRow = 2, p.srcAlphaBytesPerRow = 8, p.dstAlphaBytesPerRow = 8;
        p.format = PIXFMT_BGRA32, p.bytesPerPixel = 4;
        // A nearest call without scratch tables: their pointers are still null here.
        ScalePixels(&p);
        EXPECT_EQ(dst.back(), 0x11);
        // The first alpha byte of the last row, where the row sum is largest and the clamp is
        // needed.
        EXPECT_EQ(dalpha[static_cast<size_t>(8) * 8193], 0x22);
        // A 1 x 1 source, bilinear, to a large size: only that pixel is read.
        std::vector<uint8_t> one(4, 0x33), oneAlpha(1, 0x44);
        std::vector<uint8_t> big(static_cast<size_t>(40) * 30 * 4), bigAlpha(static_cast<size_t>(40) * 30);
        Tables t(40, 30);
        vlScaleParams q = {};
        q.src = one.data(), q.dst = big.data();
        q.srcAlpha = oneAlpha.data(), q.dstAlpha = bigAlpha.data();
        // With a source of 1 x 1 both steps are 0, so each of the 1200 pixels has position 0 and
        // fraction 0. The right and lower neighbours must be clamped to the same pixel.
        q.srcWidth = 1, q.srcHeight = 1, q.dstWidth = 40, q.dstHeight = 30;
        q.srcRowLength = 1, q.dstRowLength = 40, q.srcAlphaBytesPerRow = 1, q.dstAlphaBytesPerRow = 40;
        q.smooth = 1, q.format = PIXFMT_RGBA32, q.bytesPerPixel = 4;
        t.Into(q);
        ScalePixels(&q);
        // Colour 0x33 with the last byte 0: in RGBA32 that is the alpha, which bilinear scaling
        // does not take from the source pixel.
        EXPECT_EQ(vlpixel::LoadPixel32(&big[big.size() - 4]), 0x33333300u);
        EXPECT_EQ(bigAlpha.back(), 0x44);
    }
}

// ---------------------------------------------------------------------------
// ScaleBitmapSet


TEST(ScaleBitmapSet, MakesEachPartByEitherMethod) {
    // One format for each pixel size: 2, 3 and 4 bytes.
    for (vlPixelFormat f : {PIXFMT_RGB16PC, PIXFMT_BGR24, PIXFMT_ABGR32}) {
        for (int smooth : {0, 1}) {
            SetPlatform platform(f);
            TestSet s(f, 23, 9);
            vlBitMap* nb = nullptr;
            vlPlane *nm = nullptr, *na = nullptr;
            ASSERT_EQ(ScaleBitmapSet(s.B(), s.M(), s.A(), 3, 2, nullptr, 17, 6, 31, 11, smooth, &nb, &nm, &na), 0);
            ASSERT_TRUE(nb && nm && na);
            // The same as the kernel on the same rectangle.
            FakeBitmap* b = SetPlatform::Bitmap(nb);
            // Sized like the memory of the new parts, row padding included, so that whole buffers
            // can be compared below.
            std::vector<uint8_t> px(b->pixels.size()), mk(SetPlatform::Plane(nm)->memory.size()),
                al(SetPlatform::Plane(na)->memory.size());
            Tables t(31, 11);
            vlScaleParams p = {};
            p.src = s.bitmap.At(3, 2), p.dst = px.data();
            // The mask pointer stays at the start of row 2, because a bit has no address of its
            // own; srcX supplies the column. The pixel and alpha pointers are moved to column 3
            // directly.
            p.srcMask = s.mask.memory.data() + 2 * s.mask.bytesPerRow, p.dstMask = mk.data();
            p.srcAlpha = s.alpha.memory.data() + 2 * s.alpha.bytesPerRow + 3, p.dstAlpha = al.data();
            p.srcX = 3, p.srcY = 2, p.srcWidth = 17, p.srcHeight = 6, p.dstWidth = 31, p.dstHeight = 11;
            p.srcRowLength = s.bitmap.rowLength, p.dstRowLength = b->rowLength;
            p.srcMaskBytesPerRow = s.mask.bytesPerRow, p.dstMaskBytesPerRow = SetPlatform::Plane(nm)->bytesPerRow;
            p.srcAlphaBytesPerRow = s.alpha.bytesPerRow, p.dstAlphaBytesPerRow = SetPlatform::Plane(na)->bytesPerRow;
            p.smooth = smooth, p.format = f, p.bytesPerPixel = BytesPerPixel(f);
            t.Into(p);
            // The new parts start with the fake's filler; so do these.
            std::fill(px.begin(), px.end(), 0xA5), std::fill(mk.begin(), mk.end(), 0xA5);
            std::fill(al.begin(), al.end(), 0xA5);
            ScalePixels(&p);
            // The expected values come from ScalePixels itself, so this checks that the right
            // rectangle, row sizes and method are passed on; the arithmetic is checked by the
            // ScalePixels tests. Bytes past the width are compared too.
            EXPECT_EQ(b->pixels, px) << FormatName(f) << " smooth " << smooth;
            EXPECT_EQ(SetPlatform::Plane(nm)->memory, mk);
            EXPECT_EQ(SetPlatform::Plane(na)->memory, al);
            // The tables outlive the call, but the platform that supplied them ends with this
            // round, so they are given back first.
            FreeScratchTables();
        }
    }
}

TEST(ScaleBitmapSet, SizeZeroMakesNothing) {
    SetPlatform platform;
    TestSet s(PIXFMT_BGRA32, 8, 8);
    // A marker that is not null, so that a pointer left alone can be told from one set to null. It
    // is only compared, never followed.
    vlBitMap* nb = reinterpret_cast<vlBitMap*>(&s);
    EXPECT_EQ(ScaleBitmapSet(s.B(), s.M(), s.A(), 0, 0, nullptr, 8, 8, 0, 5, 1, &nb, nullptr, nullptr), 0);
    // A negative size is treated like zero: the result is 0, not an error.
    EXPECT_EQ(ScaleBitmapSet(s.B(), s.M(), s.A(), 0, 0, nullptr, 8, 8, 5, -1, 0, &nb, nullptr, nullptr), 0);
    EXPECT_EQ(nb, reinterpret_cast<vlBitMap*>(&s));  // nothing stored
    // Not even the scratch tables have been allocated, so the size is tested before they are.
    EXPECT_EQ(platform.Alive(), 0u);
}

TEST(ScaleBitmapSet, AGivenDestinationGetsOnlyPixels) {
    for (int smooth : {0, 1}) {
        SetPlatform platform;
        TestSet s(PIXFMT_BGRA32, 16, 16);
        FakeBitmap dst(PIXFMT_BGRA32, 4, 32, 8, 36);
        vlBitMap* nb = reinterpret_cast<vlBitMap*>(&s);
        vlPlane* nm = reinterpret_cast<vlPlane*>(&s);
        ASSERT_EQ(ScaleBitmapSet(s.B(), s.M(), s.A(), 0, 0, dst.AsBitMap(), 16, 16, 32, 8, smooth, &nb, &nm, nullptr), 0);
        EXPECT_EQ(platform.Alive(), 4u);  // the four scratch tables, nothing else
        EXPECT_EQ(nb, reinterpret_cast<vlBitMap*>(&s));  // nothing stored
        EXPECT_EQ(nm, reinterpret_cast<vlPlane*>(&s));
        if (!smooth) {
            // The column step is 16 / 32 = 0.5 and the row factor 16 / 8 = 2, so the last pixel
            // (31, 7) comes from column 15 and row 14.
            EXPECT_EQ(std::memcmp(dst.At(31, 7), s.bitmap.At(15, 14), 4), 0);
        }
        EXPECT_EQ(dst.locks, 1);
        EXPECT_EQ(dst.unlocks, 1);
        FreeScratchTables();
        EXPECT_EQ(platform.Alive(), 0u);
    }
}

TEST(ScaleBitmapSet, FailuresFreeWhatTheCallMade) {
    SetPlatform platform;
    TestSet s(PIXFMT_RGB24, 12, 7);
    vlBitMap* nb = nullptr;
    vlPlane *nm = nullptr, *na = nullptr;
    // Four tables, the bitmap, the mask and the alpha plane.
    // (The scratch tables stay allocated by design; they are freed after
    // each try so that only the set's parts are counted.)
    const int allocations = ExpectEachAllocationFailureIsClean(platform, [&] {
        // Bilinear with mask, alpha and no given destination, so that one call goes through each
        // of the allocations counted below.
        const int rc = ScaleBitmapSet(s.B(), s.M(), s.A(), 1, 1, nullptr, 10, 5, 21, 13, 1, &nb, &nm, &na);
        FreeScratchTables();
        return rc;
    }, "ScaleBitmapSet");
    EXPECT_EQ(allocations, 7);
    // The last try had no failure, and its bitmap, mask and alpha plane are still held by nb, nm
    // and na.
    EXPECT_EQ(platform.Alive(), 3u);

    // A failing lock frees the new parts; a given destination is unchanged.
    for (int which = 0; which < 2; ++which) {
        // The parts of the earlier success are still alive, so leaks are measured against this
        // count and not against zero.
        const size_t before = platform.Alive();
        platform.failLockAt = which;
        EXPECT_EQ(ScaleBitmapSet(s.B(), s.M(), s.A(), 0, 0, nullptr, 12, 7, 5, 5, 0, &nb, &nm, &na), ERR_LOCKBMAP);
        EXPECT_EQ(platform.Alive() - 4, before);  // only the scratch tables stay
        // Freed before the next call and the next round, so that the tables do not enter the
        // following count.
        FreeScratchTables();
        FakeBitmap dst(PIXFMT_RGB24, 3, 5, 5, 8);
        const auto start = dst.pixels;
        // Set again for the second call, which then meets the failure at the same lock as the
        // first.
        platform.failLockAt = which;
        EXPECT_EQ(ScaleBitmapSet(s.B(), nullptr, nullptr, 0, 0, dst.AsBitMap(), 12, 7, 5, 5, 0, nullptr, nullptr,
                                 nullptr), ERR_LOCKBMAP);
        EXPECT_EQ(dst.pixels, start);
        // A source lock that succeeded before the failing one has been released again.
        EXPECT_EQ(s.bitmap.locks, s.bitmap.unlocks);
        FreeScratchTables();
    }
    platform.failLockAt = -1;
}

}  // namespace
