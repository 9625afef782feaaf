// The blend that leaves its plane clean: the bytes of BltAlphaChannel32,
// then the plane's rectangle zeroed and the destination's rectangle copied,
// on every path, at odd widths, offsets and heights around the band size.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/alpha.h"
#include "pixel/coverblend.h"
#include "pixel_test_util.h"

namespace {

using namespace pxtest;

TEST(CoverageBlend, AsTheBlendThenZeroingAndCopying) {
    constexpr int32_t kRowLength = 61, kRows = 40, kPlaneRow = 64, kCopyRow = 67;
    const struct {
        int32_t x, y, w, h, sx, sy;
    } rects[] = {{0, 0, 1, 1, 0, 0}, {3, 5, 37, 7, 2, 1}, {1, 2, 40, 8, 0, 3}, {7, 1, 33, 9, 11, 0},
                 {5, 4, 45, 19, 1, 2}, {0, 0, 61, 40, 0, 0}};
    for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, vlPixelPath::Avx2}) {
            PathGuard guard;
            PixelSetPath(path);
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
                    for (int32_t y = 0; y < r.h; ++y) {
                        std::memset(&wantPlane[size_t(r.sy + y) * kPlaneRow + r.sx], 0, size_t(r.w));
                        if (copying) {
                            std::memcpy(&wantCopy[size_t(y) * kCopyRow * 4 + 4],
                                        &wantPixels[(size_t(r.y + y) * kRowLength + r.x) * 4], size_t(r.w) * 4);
                        }
                    }
                    // The one pass.
                    std::vector<uint8_t> gotPixels = pixels, gotPlane = plane, gotCopy = copyStart;
                    vlCoverageBlendParams p{};
                    p.blend = b;
                    p.blend.dst = gotPixels.data();
                    p.blend.alpha = gotPlane.data();
                    p.plane = gotPlane.data();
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

}  // namespace
