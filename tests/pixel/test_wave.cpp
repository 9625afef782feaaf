// The wave distortion and its span kernels.
#include <gtest/gtest.h>

#include <cmath>

#include "pixel/wave.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// Source and destination pictures of one size with planes, random
// contents.
struct Pictures {
    // Members are initialised in declaration order, so bpp, src and dst have to stay above the
    // strides and planes, whose initialisers read them.
    int bpp;
    int32_t w, h;
    Image src, dst;
    // Both strides come from the larger of the two row lengths, so one value serves source and
    // destination. Mask rows are whole 16-bit words: a row length of 17 gives (17 + 15) >> 3 = 4
    // bytes, and 16 gives 31 >> 3 = 3, cut to 2. Alpha rows are padded to 4 bytes.
    int32_t maskBpr, alphaBpr;
    std::vector<uint8_t> srcMask, dstMask, srcAlpha, dstAlpha;
    std::vector<double> table;
    Pictures(int bytesPerPixel, int32_t width, int32_t height)
        : bpp(bytesPerPixel), w(width), h(height), src(bpp, width + Rand(0, 3), height),
          dst(bpp, width + Rand(0, 3), height), maskBpr(((std::max(src.rowLength, dst.rowLength) + 15) >> 3) & ~1),
          alphaBpr((std::max(src.rowLength, dst.rowLength) + 3) & ~3),
          srcMask(RandomMask(size_t(maskBpr) * height)), dstMask(RandomMask(size_t(maskBpr) * height)),
          srcAlpha(RandomPlane(size_t(alphaBpr) * height)), dstAlpha(RandomPlane(size_t(alphaBpr) * height)) {}
    // Builds a parameter block that points into this object's own buffers, so it is valid only
    // while the object lives and its vectors are not reallocated. A copied Pictures needs its own
    // call. Entries that resize adds to the table are 0, meaning no shift; entries already there
    // keep their values.
    vlWaveParams Params(int32_t direction, int32_t n, int32_t position, bool mask = false, bool alpha = false) {
        table.resize(static_cast<size_t>(std::max(n, 1)));
        vlWaveParams p = {};
        p.src = src.data(), p.dst = dst.data();
        // Planes are handed over in pairs; without the flag both pointers stay null from the
        // zeroed block.
        if (mask) p.srcMask = srcMask.data(), p.dstMask = dstMask.data();
        if (alpha) p.srcAlpha = srcAlpha.data(), p.dstAlpha = dstAlpha.data();
        p.table = table.data();
        p.srcRowLength = src.rowLength, p.dstRowLength = dst.rowLength;
        p.width = w, p.height = h;
        p.srcMaskBytesPerRow = p.dstMaskBytesPerRow = maskBpr;
        p.srcAlphaBytesPerRow = p.dstAlphaBytesPerRow = alphaBpr;
        p.direction = direction, p.bandLength = n, p.position = position, p.bytesPerPixel = bpp;
        // The output fields start with a value that no test expects, so a result that passes must
        // have been written by the call.
        p.copied = p.firstLine = p.lastPosition = 12345;
        return p;
    }
    // Compares the w visible pixels of a row; the spare pixels up to the row length are ignored.
    bool RowIs(int32_t dstRow, int32_t srcRow) {
        return std::memcmp(dst.At(0, dstRow), src.At(0, srcRow), size_t(w) * bpp) == 0;
    }
    // A column is not contiguous in memory, so it is compared one pixel per row.
    bool ColumnIs(int32_t dstCol, int32_t srcCol) {
        for (int32_t y = 0; y < h; ++y)
            if (std::memcmp(dst.At(dstCol, y), src.At(srcCol, y), bpp) != 0) return false;
        return true;
    }
};

TEST(WaveTest, BandOfRows) {
    for (int bpp : {2, 3, 4}) {
        // All zeros, n 10, position 50: rows 41..50 copy row 50.
        Pictures a(bpp, 13, 60);
        // Rows outside the band are compared with this copy, since the destination starts with
        // random contents and not zeros.
        const auto before = a.dst.bytes;
        vlWaveParams p = a.Params(0, 10, 50);
        WaveDistort(&p);
        EXPECT_EQ(p.copied, 10);
        // The band ends at the position, so it starts at 50 - 10 + 1 = 41.
        EXPECT_EQ(p.firstLine, 41);
        EXPECT_EQ(p.lastPosition, 50);
        for (int32_t r = 0; r < 60; ++r) {
            if (r >= 41 && r <= 50) EXPECT_TRUE(a.RowIs(r, 50)) << r;
            else EXPECT_EQ(std::memcmp(a.dst.At(0, r), &before[size_t(r) * a.dst.rowLength * bpp], 13 * bpp), 0) << r;
        }

        // Position 5: lines -4 .. 5, of which rows 0 .. 5 exist.
        Pictures b(bpp, 7, 20);
        // The vertical run is cut at the picture's edge: the four lines -4 to -1 are dropped,
        // which leaves 6 copied and 0 as the first line.
        p = b.Params(0, 10, 5);
        WaveDistort(&p);
        EXPECT_EQ(p.copied, 6);
        EXPECT_EQ(p.firstLine, 0);
        for (int32_t r = 0; r <= 5; ++r) EXPECT_TRUE(b.RowIs(r, 5)) << r;

        // n 2 (k = pi): pi shifts by one line down the source, -pi up, and
        // shifts are truncated toward zero.
        const double pi = 3.141592653589793;
        // One line of shift is worth k = 2 * pi / n. With n 2 and position 10 the band is rows 9
        // and 10, and both read row 10 + trunc(value / k): 3.5 * pi gives row 13, and -1.9 * pi
        // gives row 9. The source is counted from the position, not from the line being written.
        struct Shift {
            double value;
            int32_t lines;
        } shifts[] = {{pi, 1}, {-pi, -1}, {1.9 * pi, 1}, {-1.9 * pi, -1}, {0.99 * pi, 0}, {3.5 * pi, 3}};
        for (const Shift& s : shifts) {
            Pictures c(bpp, 5, 20);
            p = c.Params(0, 2, 10);
            c.table = {s.value, s.value};
            p.table = c.table.data();
            WaveDistort(&p);
            EXPECT_EQ(p.copied, 2) << s.value;
            EXPECT_TRUE(c.RowIs(9, 10 + s.lines) && c.RowIs(10, 10 + s.lines)) << s.value;
        }

        // A source out of range leaves its line alone and does not count;
        // the first line is the first with a source in range.
        Pictures d(bpp, 5, 12);
        const auto kept = d.dst.bytes;
        p = d.Params(0, 4, 10);
        const double k = pi / 2;
        d.table = {-12.5 * k, 5.5 * k, std::nan(""), 0};  // sources -2, 15, none, 10
        p.table = d.table.data();
        WaveDistort(&p);
        EXPECT_EQ(p.copied, 1);
        EXPECT_EQ(p.firstLine, 10);
        EXPECT_TRUE(d.RowIs(10, 10));
        // These three rows had no usable source and must still hold their former pixels.
        for (int32_t r : {7, 8, 9})
            EXPECT_EQ(std::memcmp(d.dst.At(0, r), &kept[size_t(r) * d.dst.rowLength * bpp], 5 * bpp), 0) << r;

        // n <= 0: nothing.
        for (int32_t n : {0, -3}) {
            // Params keeps at least one table entry, so the table pointer is valid even for these
            // lengths. An empty band reports 0 lines, the marker -100000 as first line, and the
            // position it was given.
            p = d.Params(0, n, 7);
            WaveDistort(&p);
            EXPECT_EQ(p.copied, 0);
            EXPECT_EQ(p.firstLine, -100000);
            EXPECT_EQ(p.lastPosition, 7);
        }
    }
}

TEST(WaveTest, BandOfColumns) {
    for (int bpp : {2, 3, 4}) {
        Pictures a(bpp, 30, 9);
        vlWaveParams p = a.Params(1, 6, 20);
        // Shifts -2 .. 3, each half a step past the whole number.
        const double k = 6.283185307179586 / 6;
        // The extra half step points away from zero, so truncation lands on the whole number
        // whatever the rounding of k: i 0 gives -2.5 and shift -2, i 2 gives 0.5 and shift 0, i 5
        // gives 3.5 and shift 3.
        for (int i = 0; i < 6; ++i) a.table[i] = (i - 2 + (i >= 2 ? 0.5 : -0.5)) * k;
        WaveDistort(&p);
        EXPECT_EQ(p.copied, 6);
        EXPECT_EQ(p.firstLine, 15);
        // The band starts at 20 - 6 + 1 = 15. Column 15 + i reads column 20 + (i - 2), so column
        // 15 comes from 18 and column 20 from 23.
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(a.ColumnIs(15 + i, 20 + i - 2)) << i;
    }
}

// The span rules against their definition, on every path, over random
// rectangles with masks, alpha planes or neither.
// Bands of columns on every path: random shifts (some out of the picture),
// bands longer than the faster path's groups, with and without planes, and
// with the source the destination itself.
TEST(WaveTest, BandsOfColumnsAgreeOnEveryPath) {
    for (int round = 0; round < 60; ++round) {
        for (int bpp : {2, 3, 4}) {
            Pictures a(bpp, Rand(1, 300), Rand(1, 6));
            const bool mask = Rand(0, 2) == 0, alpha = !mask && Rand(0, 1), shared = Rand(0, 3) == 0;
            // The position may lie left of the picture or up to n columns past its width, so bands
            // that are partly or wholly outside are covered too.
            const int32_t n = Rand(1, 400), position = Rand(-5, a.w + n);
            vlWaveParams p = a.Params(1, n, position, mask, alpha);
            const double k = 6.283185307179586 / n;
            for (int32_t i = 0; i < n; ++i) a.table[size_t(i)] = Rand(-40, 40) * k + Rand(0, 9) / 10.0 * k;
            // The destination's pixels and planes in one buffer.
            const size_t pixels = a.dst.bytes.size(), masks = a.dstMask.size();
            // Laid out as pixels, then mask, then alpha. With everything in one buffer, a single
            // comparison covers the pixels and both planes.
            std::vector<uint8_t> all = a.dst.bytes;
            all.insert(all.end(), a.dstMask.begin(), a.dstMask.end());
            all.insert(all.end(), a.dstAlpha.begin(), a.dstAlpha.end());
            int32_t copied = -1, first = 0;
            ExpectPathsAgree(all, [&] {
                // The pointers are taken from the buffer again on each run, with offsets that
                // follow the order in which it was put together.
                p.dst = all.data();
                if (mask) p.dstMask = all.data() + pixels;
                if (alpha) p.dstAlpha = all.data() + pixels + masks;
                // With a shared picture, columns written early in the band can be read again later
                // in it, so the result depends on the copying order, and the paths have to agree
                // on that as well. The row length and planes must follow the pixels.
                if (shared) {
                    p.src = p.dst, p.srcRowLength = p.dstRowLength;
                    p.srcMask = p.dstMask, p.srcAlpha = p.dstAlpha;
                }
                WaveDistort(&p);
                // copied is -1 until the first run has finished; from then on each run's counts
                // are compared with those of the run before.
                if (copied >= 0) {
                    EXPECT_EQ(p.copied, copied);
                    EXPECT_EQ(p.firstLine, first);
                }
                copied = p.copied, first = p.firstLine;
            }, "band of columns");
            if (HasFailure()) return;
        }
    }
}

TEST(WaveTest, SpanPlaneRules) {
    for (int bpp : {2, 3, 4}) {
        for (int round = 0; round < 30; ++round) {
            // Rounds 10 and 25 set both flags. The expectation below tests the mask first, so in
            // those rounds the alpha plane has to stay untouched.
            const bool mask = round % 3 == 1, alpha = round % 3 == 2 || round % 5 == 0;
            Pictures pics(bpp, Rand(1, 70), Rand(1, 6));
            const int32_t w = Rand(1, pics.w), h = Rand(1, pics.h);
            const int32_t sx = Rand(0, pics.w - w), sy = Rand(0, pics.h - h), dx = Rand(0, pics.w - w),
                          dy = Rand(0, pics.h - h);
            // Expected: the definition, pixel by pixel.
            Pictures want = pics;
            for (int32_t r = 0; r < h; ++r)
                for (int32_t j = 0; j < w; ++j) {
                    bool copy = true;
                    // Mask bits run from the high bit down: column 10 is bit 0x80 >> 2 = 0x20 of
                    // byte 1. The destination bit takes the source bit's value, so a clear source
                    // bit also clears it, while the pixel there is left alone.
                    if (mask) {
                        const int32_t sc = sx + j, dc = dx + j;
                        copy = pics.srcMask[(sy + r) * pics.maskBpr + (sc >> 3)] & (0x80 >> (sc & 7));
                        uint8_t& byte = want.dstMask[(dy + r) * pics.maskBpr + (dc >> 3)];
                        byte = uint8_t(copy ? byte | (0x80 >> (dc & 7)) : byte & ~(0x80 >> (dc & 7)));
                    } else if (alpha) {
                        // The alpha value is copied even when it is 0; a 0 merely keeps the pixel
                        // from being copied.
                        const uint8_t a = pics.srcAlpha[(sy + r) * pics.alphaBpr + sx + j];
                        want.dstAlpha[(dy + r) * pics.alphaBpr + dx + j] = a;
                        copy = a != 0;
                    }
                    if (copy) std::memcpy(want.dst.At(dx + j, dy + r), pics.src.At(sx + j, sy + r), bpp);
                }
            for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
                PathGuard guard;
                PixelSetPath(path);
                // A fresh copy for each path gives all paths the same starting contents. The
                // parameters are then made from the copy, so that the kernel writes there and not
                // into pics.
                Pictures out = pics;
                vlWaveParams p = out.Params(0, 1, 0, mask, alpha);
                const int rc = bpp == 4 ? WaveCopySpan32(&p, sx, sy, w, h, dx, dy)
                               : bpp == 3 ? WaveCopySpan24(&p, sx, sy, w, h, dx, dy)
                                          : WaveCopySpan16(&p, sx, sy, w, h, dx, dy);
                EXPECT_EQ(rc, 1);
                // Whole buffers are compared, spare pixels and padding included, so a write
                // outside the rectangle fails here too.
                EXPECT_EQ(out.dst.bytes, want.dst.bytes) << bpp << " path " << int(path) << " round " << round;
                EXPECT_EQ(out.dstMask, want.dstMask) << bpp << " path " << int(path);
                EXPECT_EQ(out.dstAlpha, want.dstAlpha) << bpp << " path " << int(path);
            }
        }
    }
    // Height below 1, or a source plane without its destination: 0 and
    // nothing written.
    Pictures pics(4, 8, 2);
    vlWaveParams p = pics.Params(0, 1, 0);
    EXPECT_EQ(WaveCopySpan32(&p, 0, 0, 8, 0, 0, 0), 0);
    // The source mask is now set while the destination mask is still null, which the kernel must
    // refuse.
    p.srcMask = pics.srcMask.data();
    const auto before = pics.dst.bytes;
    EXPECT_EQ(WaveCopySpan32(&p, 0, 0, 8, 1, 0, 0), 0);
    EXPECT_EQ(pics.dst.bytes, before);
}

}  // namespace
