// The blend that leaves its plane clean: the bytes of BltAlphaChannel32,
// then the plane's rectangle zeroed and the destination's rectangle copied,
// on every path, at odd widths, offsets and heights around the band size.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "pixel/alpha.h"
#include "pixel/coverblend.h"
#include "pixel/path.h"
#include "pixel_test_util.h"

namespace {

using namespace pxtest;

// Runs the blend, the zeroing and the copy as separate steps for reference, then the one pass from
// the same starting bytes. Whole buffers are compared, so a byte written outside the rectangle
// fails the test just as a wrong byte inside it does.
TEST(CoverageBlend, AsTheBlendThenZeroingAndCopying) {
    // Pixel rows are 61 and 67 pixels long and plane rows 64 bytes, so using one buffer's stride
    // for another puts rows in the wrong place. Each rectangle must fit all three: the widest, 61,
    // ends at plane byte 61 of 64 and at copy pixel 62 of 67, because the copy starts one pixel
    // in.
    constexpr int32_t kRowLength = 61, kRows = 40, kPlaneRow = 64, kCopyRow = 67;
    // x and y place the rectangle in the destination, sx and sy in the plane. They differ in most
    // entries, so swapped offsets show up. Heights 7, 8 and 9 sit next to each other on purpose,
    // as do odd and even widths.
    const struct {
        int32_t x, y, w, h, sx, sy;
    } rects[] = {{0, 0, 1, 1, 0, 0}, {3, 5, 37, 7, 2, 1}, {1, 2, 40, 8, 0, 3}, {7, 1, 33, 9, 11, 0},
                 {5, 4, 45, 19, 1, 2}, {0, 0, 61, 40, 0, 0}};
    for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
            PathGuard guard;
            PixelSetPath(path);
            // When the requested path is not the one in effect, the combination is passed over, so
            // that no other path is tested under its name.
            if (PixelGetPath() != path) continue;
            for (const auto& r : rects) {
                for (const bool copying : {false, true}) {
                    SCOPED_TRACE(testing::Message() << FormatName(f) << " path " << int(path) << " rect " << r.x
                                                    << "," << r.y << " " << r.w << "x" << r.h << " copy " << copying);
                    const std::vector<uint8_t> pixels = RandomBytes(size_t(kRowLength) * kRows * 4);
                    const std::vector<uint8_t> plane = RandomPlane(size_t(kPlaneRow) * kRows);
                    const std::vector<uint8_t> copyStart = RandomBytes(size_t(kCopyRow) * kRows * 4);
                    // The general form: the blend, the zeroing, the copy.
                    std::vector<uint8_t> wantPixels = pixels, wantPlane = plane, wantCopy = copyStart;
                    // This block is copied into the one pass's parameters further down, so both
                    // sides share the rectangle, the format and the single random colour.
                    vlAlphaChannelParams b{};
                    b.srcX = r.sx;
                    b.srcY = r.sy;
                    b.dst = wantPixels.data();
                    b.dstX = r.x;
                    b.dstY = r.y;
                    b.dstRowLength = kRowLength;
                    b.width = r.w;
                    b.height = r.h;
                    b.alpha = wantPlane.data();
                    b.alphaBytesPerRow = kPlaneRow;
                    b.format = f;
                    b.colour = RandWord();
                    b.mode = 1;
                    BltAlphaChannel32(&b);
                    // The order matters: the blend reads the weights, so they may be zeroed only
                    // after it, and the copy takes pixels that are already blended.
                    for (int32_t y = 0; y < r.h; ++y) {
                        // For the rectangle 3,5 37x7 with plane offset 2,1 the first row starts at
                        // byte 1 * 64 + 2 = 66 and 37 bytes are cleared.
                        std::memset(&wantPlane[size_t(r.sy + y) * kPlaneRow + r.sx], 0, size_t(r.w));
                        if (copying) {
                            // The copy starts at pixel 1 of row 0 wherever the rectangle lies;
                            // only the source follows r.x and r.y. For the rectangle at 3,5 the
                            // first row is read from byte (5 * 61 + 3) * 4 = 1232 and written to
                            // byte 4.
                            std::memcpy(&wantCopy[size_t(y) * kCopyRow * 4 + 4],
                                        &wantPixels[(size_t(r.y + y) * kRowLength + r.x) * 4], size_t(r.w) * 4);
                        }
                    }
                    // The one pass.
                    std::vector<uint8_t> gotPixels = pixels, gotPlane = plane, gotCopy = copyStart;
                    vlCoverageBlendParams p{};
                    // The pointers taken over from b still lead to the reference buffers, which
                    // are already blended and zeroed, so both must be redirected before the call.
                    p.blend = b;
                    p.blend.dst = gotPixels.data();
                    p.blend.alpha = gotPlane.data();
                    // The same plane is passed twice, as the weights to read and as the memory to
                    // clear.
                    p.plane = gotPlane.data();
                    // A null copy pointer asks for no copy, and gotCopy must then still equal its
                    // random start.
                    p.copy = copying ? gotCopy.data() + 4 : nullptr;
                    p.copyRowLength = kCopyRow;
                    BlendClearingPlane32(&p);
                    EXPECT_TRUE(gotPixels == wantPixels);
                    EXPECT_TRUE(gotPlane == wantPlane);
                    EXPECT_TRUE(gotCopy == wantCopy);
                }
            }
        }
    }
}

// The one pass splits a row into whole runs (weights all 0: the pixels
// copied on; all 255: the colour written without reading the destination)
// and groups that blend. Rows of runs of every kind, whole groups of 8 and
// 32 and runs across their edges, partial weights beside full ones, give
// the scalar blend's pixels, a clean plane and the same copy.
TEST(CoverageBlend, RunSplitGivesTheScalarBlend) {
    using Runs = std::vector<std::pair<int, int32_t>>;  // weight, length
    // Each row is a list of runs that are laid end to end. The total length becomes the blend's
    // width, from 7 pixels for the narrowest row to 128 for the whole groups.
    const struct {
        const char* name;
        Runs runs;
    } rows[] = {
        {"whole groups of 32", {{0, 32}, {255, 32}, {0, 32}, {255, 32}}},
        {"full run with a partial tail", {{255, 96}, {128, 5}}},
        {"groups of 8 of each kind in one 32", {{255, 8}, {0, 8}, {128, 8}, {1, 8}, {255, 8}, {254, 8}}},
        {"runs across the group edges", {{0, 31}, {254, 1}, {255, 33}, {1, 1}, {0, 9}, {255, 7}, {77, 3}}},
        {"single partial weights inside full runs", {{255, 13}, {1, 1}, {255, 20}, {254, 1}, {255, 40}, {0, 1}}},
        {"a circle's edge", {{0, 20}, {3, 1}, {90, 1}, {200, 1}, {255, 50}, {250, 1}, {60, 1}, {0, 22}}},
        {"narrower than a group", {{255, 3}, {9, 2}, {0, 2}}},
    };
    constexpr int32_t kRowLength = 173, kCopyRow = 181, kPlaneRow = 176, kRows = 3;
    PathGuard guard;
    PixelSetPath(vlPixelPath::Avx2);
    // This test is about the AVX2 path's split into runs, so without that path it has nothing to
    // check and is skipped.
    if (PixelGetPath() != vlPixelPath::Avx2) GTEST_SKIP() << "no AVX2 here";
    for (const auto& row : rows) {
        std::vector<uint8_t> weights;
        // Expands the runs to one weight byte per pixel: {255, 3}, {9, 2}, {0, 2} becomes 255 255
        // 255 9 9 0 0, a width of 7.
        for (const auto& [w, n] : row.runs) weights.insert(weights.end(), size_t(n), uint8_t(w));
        const int32_t width = int32_t(weights.size());
        // Row y is shifted by y, at most 2, so width + 3 leaves room for the shift. The longest
        // row gives 128 + 3 = 131 of 176.
        ASSERT_LE(width + 3, kPlaneRow);
        for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
            // The two fixed colours differ only in their top byte; the third is drawn anew for
            // each format.
            for (const uint32_t colour : {0xFFFFFFFFu, 0x00FFFFFFu, RandWord()}) {
                SCOPED_TRACE(testing::Message() << row.name << " " << FormatName(f) << " colour " << colour);
                // The same weights in every row, shifted by the row's number.
                std::vector<uint8_t> plane(size_t(kPlaneRow) * kRows, 0);
                // Row 1 starts at byte 176 + 1 = 177 and row 2 at 352 + 2 = 354, so the same runs
                // meet the plane at three different alignments.
                for (int32_t y = 0; y < kRows; ++y)
                    std::memcpy(&plane[size_t(y) * kPlaneRow + size_t(y)], weights.data(), weights.size());
                const std::vector<uint8_t> pixels = RandomBytes(size_t(kRowLength) * kRows * 4);
                const std::vector<uint8_t> copyStart = RandomBytes(size_t(kCopyRow) * kRows * 4);
                std::vector<uint8_t> wantPixels = pixels, wantCopy = copyStart;
                // All the nonzero weights lie inside the blended rows, so after the three passes
                // the entire plane has to be zero.
                const std::vector<uint8_t> wantPlane(plane.size(), 0);
                {
                    // The reference is made in a block of its own, so this guard ends before the
                    // one pass runs on the path chosen above.
                    PathGuard scalar;
                    PixelSetPath(vlPixelPath::Scalar);
                    for (int32_t y = 0; y < kRows; ++y) {
                        vlAlphaChannelParams b{};
                        b.srcX = y;
                        b.srcY = y;
                        b.dst = wantPixels.data();
                        b.dstX = 2;
                        b.dstY = y;
                        b.dstRowLength = kRowLength;
                        b.width = width;
                        // One call has a single srcX for all its rows, while the weights shift by
                        // a column per row, so each row needs its own call of height 1.
                        b.height = 1;
                        b.alpha = plane.data();
                        b.alphaBytesPerRow = kPlaneRow;
                        b.format = f;
                        b.colour = colour;
                        b.mode = 1;
                        BltAlphaChannel32(&b);
                        std::memcpy(&wantCopy[size_t(y) * kCopyRow * 4 + 4],
                                    &wantPixels[(size_t(y) * kRowLength + 2) * 4], size_t(width) * 4);
                    }
                }
                // Each row's weights start y columns in: one pass per row.
                std::vector<uint8_t> gotPixels = pixels, gotCopy = copyStart, gotPlane = plane;
                for (int32_t y = 0; y < kRows; ++y) {
                    vlCoverageBlendParams p{};
                    p.blend.srcX = y;
                    p.blend.srcY = y;
                    p.blend.dst = gotPixels.data();
                    p.blend.dstX = 2;
                    p.blend.dstY = y;
                    p.blend.dstRowLength = kRowLength;
                    p.blend.width = width;
                    p.blend.height = 1;
                    p.blend.alpha = gotPlane.data();
                    p.blend.alphaBytesPerRow = kPlaneRow;
                    p.blend.format = f;
                    p.blend.colour = colour;
                    p.blend.mode = 1;
                    p.plane = gotPlane.data();
                    // The copy pointer leads straight to the first pixel to be written, unlike
                    // blend.dst, which stays at the start of the buffer and is offset by dstX and
                    // dstY. It therefore has to be moved by hand: row 2 starts at byte 2 * 181 * 4
                    // + 4 = 1452.
                    p.copy = gotCopy.data() + size_t(y) * kCopyRow * 4 + 4;
                    p.copyRowLength = kCopyRow;
                    BlendClearingPlane32(&p);
                }
                EXPECT_TRUE(gotPixels == wantPixels);
                EXPECT_TRUE(gotPlane == wantPlane);
                EXPECT_TRUE(gotCopy == wantCopy);
            }
        }
    }
}

}  // namespace
