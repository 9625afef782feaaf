// Alpha blending kernels: alpha blit, alpha channel, masked copy.
#include <gtest/gtest.h>

#include <array>

#include "pixel/alpha.h"
#include "pixel/byteorder.h"
#include "pixel_test_util.h"

using namespace pxtest;

namespace {

// bpp counts bytes per pixel, not bits. 4 and 3 pick their own kernels and any other value ends at
// the 16-bit one, so a call with 24 or 32 would quietly run the wrong kernel. The two helpers
// below choose the same way.
void RunAlphaPixels(int bpp, const vlAlphaBlitParams* p) {
    if (bpp == 4) BltAlphaPixels32(p);
    else if (bpp == 3) BltAlphaPixels24(p);
    else BltAlphaPixels16(p);
}
void RunAlphaChannel(int bpp, const vlAlphaChannelParams* p) {
    if (bpp == 4) BltAlphaChannel32(p);
    else if (bpp == 3) BltAlphaChannel24(p);
    else BltAlphaChannel16(p);
}
void RunMaskedCopy(int bpp, const vlMaskedCopyParams* p) {
    if (bpp == 4) MaskedCopy32(p);
    else if (bpp == 3) MaskedCopy24(p);
    else MaskedCopy16(p);
}

// The blend of one pixel as the formats' converters describe it: the
// destination's and the source's colour channels (widened) mixed by
// d + ((s - d) x a >> 8) and stored back with alpha 0; weight 0 keeps the
// destination, 255 takes the source bytes.
std::vector<uint8_t> ModelBlend(vlPixelFormat f, const uint8_t* d, const uint8_t* s, int a) {
    const int bpp = BytesPerPixel(f);
    std::vector<uint8_t> out(d, d + bpp);
    // Weights 0 and 255 return before the converters run, so they give back the stored bytes
    // whole, alpha byte included. The formula could not do this at 255: for d = 0 and s = 255 it
    // gives 255 x 255 >> 8 = 254.
    if (a == 0) return out;
    if (a == 255) return std::vector<uint8_t>(s, s + bpp);
    uint8_t dc[3], sc[3], rc[3];
    GetPixelRGB(d, f, dc);
    GetPixelRGB(s, f, sc);
    for (int k = 0; k < 3; ++k) {
        // Scaling the destination by 256 first puts the whole sum through one division, which
        // rounds down. From 255 to 0 at 128 it is 65280 - 32640 = 32640, and 32640 / 256 gives
        // 127. Dividing the negative difference by itself would truncate towards zero and give
        // 128.
        const int mixed = dc[k] * 256 + (sc[k] - dc[k]) * a;  // exact floor of the shifted form
        rc[k] = static_cast<uint8_t>(mixed >= 0 ? mixed / 256 : -((-mixed + 255) / 256));
    }
    PutPixelRGB(out.data(), f, rc);
    return out;
}

// ---------------------------------------------------------------------------
// Every path gives the scalar bytes.

struct PlaneCase {
    // Members are initialised in the order declared here, and the constructor sizes both images
    // from r, srcX and srcY. Those three must therefore stay above src and dst.
    Rect r;
    int32_t srcX, srcY;
    Image src, dst;
    std::vector<uint8_t> plane;
    int32_t planeBpr;
    PlaneCase(int bpp)
        : r(RandomRect(Rand(0, 9) == 0 ? 200 : 45)), srcX(Rand(0, 9)), srcY(Rand(0, 2)),
          src(bpp, srcX + r.width + Rand(0, 6), srcY + r.height),
          dst(bpp, RowLengthFor(r), r.y + r.height + Rand(0, 1)) {
        // The plane has one byte per source pixel, with rows padded to a multiple of four: a row
        // length of 17 gives 20 bytes. It has as many rows as the source, so the position (srcX,
        // srcY) and the rectangle behind it fit in both.
        planeBpr = (src.rowLength + 3) & ~3;
        plane = RandomPlane(static_cast<size_t>(planeBpr) * src.rows);
    }
};

// The casts rest on the numeric order of vlPixelFormat: 0 to 7 take two bytes, 8 and 9 three, 10
// to 13 four. A format inserted in the middle would shift these ranges and pair a kernel with a
// format of another depth.
vlPixelFormat RandomFormatOfDepth(int bpp) {
    switch (bpp) {
    case 2: return static_cast<vlPixelFormat>(Rand(0, 7));
    case 3: return static_cast<vlPixelFormat>(Rand(8, 9));
    default: return static_cast<vlPixelFormat>(Rand(10, 13));
    }
}

TEST(AlphaKernels, PathsAgreeOnAlphaBlitsAndMaskedCopies) {
    for (int round = 0; round < 300; ++round) {
        for (int bpp : {2, 3, 4}) {
            PlaneCase c(bpp);
            // One snapshot serves both checks below. The masked copy may start from whatever the
            // alpha blit left inside the rectangle, because ExpectOutsideUnchanged is about the
            // pixels around it, and neither kernel may touch those.
            const auto before = c.dst.bytes;
            // p keeps raw pointers into c, so the vectors of c must not be resized between here
            // and the last run of the lambda.
            vlAlphaBlitParams p = {c.src.data(), c.srcX,         c.srcY,   c.srcX,  c.srcY,
                                   c.src.rowLength, c.dst.data(), c.r.x,   c.r.y,   c.dst.rowLength,
                                   c.r.width,   c.r.height,       c.plane.data(), c.planeBpr,
                                   RandomFormatOfDepth(bpp)};
            ExpectPathsAgree(c.dst.bytes, [&] { RunAlphaPixels(bpp, &p); }, "BltAlphaPixels");
            ExpectOutsideUnchanged(before, c.dst, c.r, "BltAlphaPixels");

            vlMaskedCopyParams m = {c.src.data(), c.srcX, c.srcY, c.srcX, c.srcY, c.src.rowLength, c.dst.data(),
                                    c.r.x,        c.r.y,  c.dst.rowLength, c.r.width, c.r.height, c.plane.data(),
                                    c.planeBpr};
            ExpectPathsAgree(c.dst.bytes, [&] { RunMaskedCopy(bpp, &m); }, "MaskedCopy");
            ExpectOutsideUnchanged(before, c.dst, c.r, "MaskedCopy");
        }
    }
}

TEST(AlphaKernels, PathsAgreeOnAlphaChannels) {
    for (int round = 0; round < 300; ++round) {
        for (int bpp : {2, 3, 4}) {
            PlaneCase c(bpp);
            std::vector<uint8_t> dstAlpha = RandomPlane(static_cast<size_t>((c.dst.rowLength + 3) & ~3) * c.dst.rows);
            // Coverage is laid out like the source image, one 16-bit entry per pixel with the
            // source's row length, so srcX and srcY are valid positions in it as well.
            std::vector<uint16_t> coverage(static_cast<size_t>(c.src.rowLength) * c.src.rows);
            // Most entries stay within a byte and about a quarter take a full 16-bit value. The
            // high byte matters in mode 3, where the weight is the low byte but an empty
            // destination alpha is filled from the whole entry.
            for (auto& e : coverage) e = static_cast<uint16_t>(Rand(0, 3) == 0 ? RandWord() : Rand(0, 255));
            vlAlphaChannelParams p = {};
            p.srcX = c.srcX, p.srcY = c.srcY;
            p.dst = c.dst.data();
            p.dstX = c.r.x, p.dstY = c.r.y, p.dstRowLength = c.dst.rowLength;
            p.width = c.r.width, p.height = c.r.height;
            p.alpha = c.plane.data();
            p.dstAlpha = dstAlpha.data();
            p.alphaBytesPerRow = c.planeBpr;
            p.dstAlphaBytesPerRow = (c.dst.rowLength + 3) & ~3;
            p.format = RandomFormatOfDepth(bpp);
            p.colour = RandWord();
            // The range reaches one past modes 0 to 4 at either end, so the paths must also agree
            // on mode numbers outside that set.
            p.mode = Rand(-1, 5);
            p.level = Rand(0, 255);
            p.coverage = coverage.data();
            p.coverageRowLength = c.src.rowLength;
            // Without this branch the texture stays null from the empty initialiser and the kernel
            // paints with p.colour, so both sources of paint get compared.
            if (Rand(0, 1)) {
                p.texture = c.src.data();
                p.textureRowLength = c.src.rowLength;
            }
            // The destination's pixels and alpha plane together.
            std::vector<uint8_t> both = c.dst.bytes;
            // The kernel writes two buffers while ExpectPathsAgree compares one vector. Pixels
            // come first and alpha follows at pixelBytes, so a difference in either shows up in
            // the same comparison.
            both.insert(both.end(), dstAlpha.begin(), dstAlpha.end());
            const size_t pixelBytes = c.dst.bytes.size();
            ExpectPathsAgree(both, [&] {
                // Copying in before the kernel runs makes it start from the state held in both,
                // not from what an earlier run left behind. The copies go into the existing
                // storage because p already points at c.dst.bytes and dstAlpha; replacing either
                // vector would leave p dangling.
                std::copy(both.begin(), both.begin() + static_cast<ptrdiff_t>(pixelBytes), c.dst.bytes.begin());
                std::copy(both.begin() + static_cast<ptrdiff_t>(pixelBytes), both.end(), dstAlpha.begin());
                RunAlphaChannel(bpp, &p);
                std::copy(c.dst.bytes.begin(), c.dst.bytes.end(), both.begin());
                std::copy(dstAlpha.begin(), dstAlpha.end(), both.begin() + static_cast<ptrdiff_t>(pixelBytes));
            }, "BltAlphaChannel");
        }
    }
}

// ---------------------------------------------------------------------------
// The blend in every format

TEST(AlphaKernels, AlphaBlitBlendsInEveryFormat) {
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
            PathGuard guard;
            PixelSetPath(path);
            // One row of 256 pixels, pixel i blended with weight i.
            Image src(bpp, 256, 1), dst(bpp, 256, 1);
            // The blit overwrites dst in place, so the model needs the old pixels from a copy.
            // With a single row of 256 pixels, pixel i starts at byte i x bpp of that copy.
            const auto before = dst.bytes;
            std::vector<uint8_t> plane(256);
            for (int i = 0; i < 256; ++i) plane[i] = static_cast<uint8_t>(i);
            vlAlphaBlitParams p = {src.data(), 0, 0, 0, 0, 256, dst.data(), 0, 0, 256, 256, 1, plane.data(), 256, f};
            RunAlphaPixels(bpp, &p);
            for (int i = 0; i < 256; ++i) {
                const auto want = ModelBlend(f, before.data() + i * bpp, src.At(i, 0), i);
                ASSERT_EQ(std::vector<uint8_t>(dst.At(i, 0), dst.At(i, 0) + bpp), want)
                    << FormatName(f) << " weight " << i;
            }
        }
    }
}

TEST(AlphaKernels, WorkedBlends) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // 24 bits, byte by byte: 0 into 255 and 255 into 0 at 128 give 127.
        std::vector<uint8_t> d24(3 * 9, 255), s24(3 * 9, 0), plane(9, 128);
        vlAlphaBlitParams p = {s24.data(), 0, 0, 0, 0, 9, d24.data(), 0, 0, 9, 9, 1, plane.data(), 9, PIXFMT_RGB24};
        // 255 + ((0 - 255) x 128 >> 8) is 255 - 128 = 127, as the shift rounds -127.5 down. The
        // second blit gives 0 + (255 x 128 >> 8) = 127. A kernel that rounds towards zero would
        // fail the first with 128.
        BltAlphaPixels24(&p);
        EXPECT_EQ(d24, std::vector<uint8_t>(27, 127));
        std::fill(d24.begin(), d24.end(), 0);
        std::fill(s24.begin(), s24.end(), 255);
        BltAlphaPixels24(&p);
        EXPECT_EQ(d24, std::vector<uint8_t>(27, 127));

        // ARGB32 FF 10 20 30 under opaque black at 128: 00 08 10 18; at 255
        // the source word.
        std::vector<uint8_t> d(4 * 9), s(4 * 9);
        for (int i = 0; i < 9; ++i) {
            vlpixel::StorePixel32(&d[4 * i], 0xFF102030);
            vlpixel::StorePixel32(&s[4 * i], 0xFF000000);
        }
        plane.assign(9, 128);
        // The last of the nine pixels has the full weight, so a shortcut for 255 must be taken per
        // pixel and not for the whole row. Its alpha byte stays FF, while the eight blended pixels
        // are stored with alpha 0.
        plane[8] = 255;
        vlAlphaBlitParams q = {s.data(), 0, 0, 0, 0, 9, d.data(), 0, 0, 9, 9, 1, plane.data(), 9, PIXFMT_ARGB32};
        BltAlphaPixels32(&q);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(vlpixel::LoadPixel32(&d[4 * i]), 0x00081018u) << i;
        EXPECT_EQ(vlpixel::LoadPixel32(&d[32]), 0xFF000000u);
    }
}

// ---------------------------------------------------------------------------
// Alpha channel modes

struct ChannelCase {
    // p points into this object's own vectors. A copied ChannelCase would still draw into the one
    // it was copied from, so cases are built in place and used there. As f and bpp come first, dst
    // can be sized from them, and before copies the pixels ahead of any drawing.
    vlPixelFormat f;
    int bpp;
    Image dst;
    std::vector<uint8_t> before, alpha, dstAlpha;
    vlAlphaChannelParams p = {};
    explicit ChannelCase(vlPixelFormat fmt, int32_t n = 9)
        : f(fmt), bpp(BytesPerPixel(fmt)), dst(bpp, n, 1), before(dst.bytes), alpha(n, 0), dstAlpha(n, 0) {
        p.dst = dst.data();
        p.dstRowLength = n;
        p.width = n;
        p.height = 1;
        p.alpha = alpha.data();
        p.dstAlpha = dstAlpha.data();
        p.alphaBytesPerRow = n;
        p.dstAlphaBytesPerRow = n;
        p.format = f;
        // Level 255 leaves the destination alpha unscaled, since a x 255 / 255 = a. Fields not set
        // here stay zero or null: mode 0, source position (0, 0), no texture and no coverage.
        p.level = 255;
    }
    // The colour 0xRRGGBB as the kernel of this depth takes it, and the
    // paint bytes it stands for.
    void SetColour(uint32_t rgb) { p.colour = bpp == 3 ? rgb : ColorToPixel(rgb, f); }
    std::vector<uint8_t> PaintBytes(uint32_t rgb) const {
        std::vector<uint8_t> px(static_cast<size_t>(bpp));
        const uint8_t c[3] = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
        PutPixelRGB(px.data(), f, c);
        return px;
    }
    std::vector<uint8_t> Pixel(int i) { return std::vector<uint8_t>(dst.At(i, 0), dst.At(i, 0) + bpp); }
    std::vector<uint8_t> Before(int i) const {
        return std::vector<uint8_t>(before.begin() + i * bpp, before.begin() + (i + 1) * bpp);
    }
    void Run() { RunAlphaChannel(bpp, &p); }
    // Sets the leading bytes of a plane of this case.
    static void Set(std::vector<uint8_t>& plane, std::initializer_list<uint8_t> bytes) {
        // Writes into the existing storage, which keeps the pointers in p valid. Bytes past the
        // list keep their values, and the list must not be longer than the plane because std::copy
        // checks no bounds.
        std::copy(bytes.begin(), bytes.end(), plane.begin());
    }
};

TEST(AlphaChannel, ModeOneBlendsTheColourInEveryFormat) {
    for (vlPixelFormat f : kAllFormats) {
        for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
            PathGuard guard;
            PixelSetPath(path);
            // 256 pixels give each weight a pixel of its own, the ends 0 and 255 included, where
            // ModelBlend returns stored bytes instead of computing.
            ChannelCase c(f, 256);
            for (int i = 0; i < 256; ++i) c.alpha[i] = static_cast<uint8_t>(i);
            const uint32_t rgb = 0x3C9DE1;
            c.SetColour(rgb);
            c.p.mode = 1;
            c.Run();
            const auto paint = c.PaintBytes(rgb);
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(c.Pixel(i), ModelBlend(f, c.before.data() + i * c.bpp, paint.data(), i))
                    << FormatName(f) << " weight " << i;
        }
    }
}

TEST(AlphaChannel, ModesZeroAndFour) {
    for (vlPixelFormat f : {PIXFMT_RGB16PC, PIXFMT_BGR24, PIXFMT_RGBA32}) {
        for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
            PathGuard guard;
            PixelSetPath(path);
            const uint32_t rgb = 0xF0E0D0;
            ChannelCase zero(f);
            zero.SetColour(rgb);
            zero.p.mode = 0;
            // Mode 0 treats alpha as a switch: 1 and 2 must paint just as fully as 255, with no
            // blending, and 0 keeps the pixel.
            ChannelCase::Set(zero.alpha, {0, 1, 2, 128, 255, 0, 1, 0, 77});
            zero.Run();
            for (int i = 0; i < 9; ++i)
                EXPECT_EQ(zero.Pixel(i), zero.alpha[i] ? zero.PaintBytes(rgb) : zero.Before(i)) << FormatName(f) << i;

            ChannelCase four(f);
            four.SetColour(rgb);
            four.p.mode = 4;
            ChannelCase::Set(four.alpha, {64, 63, 0, 1, 32, 64, 0, 16, 63});
            four.Run();
            const auto paint = four.PaintBytes(rgb);
            for (int i = 0; i < 9; ++i) {
                const int v = four.alpha[i];
                // Mode 4 alpha runs from 0 to 64 and becomes a weight by v x 4: 32 gives 128 and
                // 63 gives 252. For 64 the product 256 masked with 252 is 0, which would leave the
                // pixel alone, so full paint needs its own case.
                const auto want = v == 64 ? paint : ModelBlend(f, four.before.data() + i * four.bpp, paint.data(), (v * 4) & 252);
                EXPECT_EQ(four.Pixel(i), want) << FormatName(f) << " value " << v;
            }
        }
    }
}

TEST(AlphaChannel, ModeTwoUpdatesDestinationAlpha) {
    for (vlPixelFormat f : {PIXFMT_BGR15, PIXFMT_RGB24, PIXFMT_ARGB32}) {
        const uint32_t rgb = 0x123456;
        for (int level : {255, 128}) {
            ChannelCase c(f, 4);
            c.SetColour(rgb);
            c.p.mode = 2;
            c.p.level = level;
            ChannelCase::Set(c.alpha, {200, 0, 100, 255});
            ChannelCase::Set(c.dstAlpha, {0, 0, 50, 50});
            c.Run();
            const auto paint = c.PaintBytes(rgb);
            // Empty destination alpha: the paint, and alpha = a x level / 255.
            EXPECT_EQ(c.Pixel(0), paint);
            // Level 128 gives 200 x 128 / 255 = 100, with the fraction dropped.
            EXPECT_EQ(c.dstAlpha[0], level == 255 ? 200 : 100);
            // Weight 0: nothing.
            EXPECT_EQ(c.Pixel(1), c.Before(1));
            EXPECT_EQ(c.dstAlpha[1], 0);
            // Otherwise blended, alpha (da + ((a - da) x a >> 8)) x level / 255.
            EXPECT_EQ(c.Pixel(2), ModelBlend(f, c.before.data() + 2 * c.bpp, paint.data(), 100));
            // The blend gives 50 + (5000 >> 8) = 69, which level 128 turns into 34. Scaling comes
            // after the blend; the other order would round differently.
            EXPECT_EQ(c.dstAlpha[2], (50 + ((100 - 50) * 100 >> 8)) * level / 255);
            EXPECT_EQ(c.Pixel(3), paint);
            // Weight 255 has no shortcut for the alpha value: 50 + (52275 >> 8) = 254, although
            // the pixel itself becomes the exact paint. At level 128 this ends as 127.
            EXPECT_EQ(c.dstAlpha[3], (50 + ((255 - 50) * 255 >> 8)) * level / 255);
        }
    }
}

TEST(AlphaChannel, ModeThreeUsesCoverageAndTheColour) {
    for (vlPixelFormat f : {PIXFMT_RGB16, PIXFMT_BGR24, PIXFMT_BGRA32}) {
        const uint32_t rgb = 0xA0B0C0;
        ChannelCase c(f, 4);
        c.SetColour(rgb);
        c.p.mode = 3;
        c.p.level = 200;
        c.p.alpha = nullptr;  // mode 3 reads no alpha plane
        Image texture(c.bpp, 4, 1);
        c.p.texture = texture.data();  // nor the texture
        c.p.textureRowLength = 4;
        const uint16_t coverage[4] = {0x0180, 0x0100, 0x0040, 0x00FF};
        c.p.coverage = coverage;
        c.p.coverageRowLength = 4;
        ChannelCase::Set(c.dstAlpha, {0, 0, 90, 90});
        c.Run();
        const auto paint = c.PaintBytes(rgb);
        EXPECT_EQ(c.Pixel(0), paint);
        // 0x180 is 384, and 384 x 200 / 255 = 301, which the byte stores as 45. Using the low byte
        // alone would give 128 x 200 / 255 = 100.
        EXPECT_EQ(c.dstAlpha[0], static_cast<uint8_t>(0x180 * 200 / 255));  // the whole entry
        EXPECT_EQ(c.Pixel(1), c.Before(1));  // low byte 0: nothing
        EXPECT_EQ(c.dstAlpha[1], 0);
        EXPECT_EQ(c.Pixel(2), ModelBlend(f, c.before.data() + 2 * c.bpp, paint.data(), 0x40));
        // The difference is negative here: (64 - 90) x 64 = -1664, shifted down to -7, so 83
        // remains and scales to 65.
        EXPECT_EQ(c.dstAlpha[2], (90 + ((0x40 - 90) * 0x40 >> 8)) * 200 / 255);
        EXPECT_EQ(c.Pixel(3), paint);
    }
}

// The texture is read at the source position of each pixel, drawn or not.
TEST(AlphaChannel, TextureFollowsTheSourcePosition) {
    for (vlPixelFormat f : {PIXFMT_RGB15PC, PIXFMT_RGB24, PIXFMT_ABGR32}) {
        for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
            PathGuard guard;
            PixelSetPath(path);
            const int bpp = BytesPerPixel(f);
            Image texture(bpp, 30, 3);
            ChannelCase c(f, 20);
            // Modes 0 and 1 can share one expectation because the alpha below is either 0 or 255:
            // both then keep the pixel or take the texture's bytes.
            c.p.mode = Rand(0, 1);
            c.p.srcX = 7;
            c.p.srcY = 2;
            c.p.texture = texture.data();
            c.p.textureRowLength = 30;
            std::vector<uint8_t> alpha(30 * 3, 0);
            // Row 2, column 7 + i, is where srcX and srcY point. Two of three pixels are skipped,
            // so a texture pointer that moves on drawn pixels alone would read column 8 for pixel
            // 3 instead of column 10.
            for (int i = 0; i < 20; ++i) alpha[2 * 30 + 7 + i] = (i % 3 == 0) ? 255 : 0;
            c.p.alpha = alpha.data();
            c.p.alphaBytesPerRow = 30;
            c.Run();
            for (int i = 0; i < 20; ++i) {
                const auto want = i % 3 == 0 ? std::vector<uint8_t>(texture.At(7 + i, 2), texture.At(7 + i, 2) + bpp)
                                             : c.Before(i);
                EXPECT_EQ(c.Pixel(i), want) << FormatName(f) << " pixel " << i;
            }
        }
    }
}

TEST(AlphaKernels, AbsentPlanesAndZeroPlanesChangeNothing) {
    for (int bpp : {2, 3, 4}) {
        const vlPixelFormat f = bpp == 2 ? PIXFMT_RGB16 : bpp == 3 ? PIXFMT_RGB24 : PIXFMT_ARGB32;
        Image src(bpp, 20, 2), dst(bpp, 20, 2);
        const auto before = dst.bytes;
        std::vector<uint8_t> zeros(20 * 2, 0);
        for (const uint8_t* plane : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(zeros.data())}) {
            vlMaskedCopyParams m = {src.data(), 0, 0, 0, 0, 20, dst.data(), 0, 0, 20, 20, 2, plane, 20};
            RunMaskedCopy(bpp, &m);
            vlAlphaBlitParams a = {src.data(), 0, 0, 0, 0, 20, dst.data(), 0, 0, 20, 20, 2, plane, 20, f};
            RunAlphaPixels(bpp, &a);
            // Mode 3 is left out because it takes its weights from coverage, not from the alpha
            // plane varied here.
            for (int mode : {0, 1, 2, 4}) {
                ChannelCase c(f, 20);
                c.dst = dst;
                // The assignment above may give c.dst new storage, so p.dst has to be aimed at it
                // again. The comparison is with dst, because c.before still holds the pixels from
                // construction.
                c.p.dst = c.dst.data();
                c.p.alpha = plane;
                c.p.mode = mode;
                c.SetColour(0xFFFFFF);
                c.Run();
                EXPECT_EQ(c.dst.bytes, dst.bytes) << "mode " << mode;
            }
        }
        // Modes 2 and 3 without a destination alpha plane, mode 3 without
        // coverage.
        std::vector<uint8_t> ones(20, 255);
        // The weights are all 255, so a mode that went ahead without its missing plane would
        // visibly paint the row.
        ChannelCase c(f, 20);
        c.p.alpha = ones.data();
        c.p.dstAlpha = nullptr;
        const auto untouched = c.dst.bytes;
        for (int mode : {2, 3}) {
            c.p.mode = mode;
            c.Run();
        }
        // The loop leaves p.mode at 3, so this last run has a destination alpha plane again and
        // lacks coverage alone.
        c.p.dstAlpha = c.dstAlpha.data();
        c.p.coverage = nullptr;
        c.Run();
        EXPECT_EQ(c.dst.bytes, untouched);
        EXPECT_EQ(dst.bytes, before);
    }
}

}  // namespace
