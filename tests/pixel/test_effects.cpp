// Colour effects: grey, invert, tint, mix, solarize, gamma.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pixel/byteorder.h"
#include "pixel/effects.h"
#include "pixel_test_util.h"
#include "set_fake.h"
#include "vm/errcodes.h"

using namespace pxtest;

namespace {

// The channels are ints so that a model can form differences that go negative; ModelPixel narrows
// them to bytes only when it writes the result.
struct RGB {
    int r, g, b;
};

// What an effect does to one colour, as the channels GetPixelRGB reads.
using ChannelFn = std::function<RGB(RGB)>;

// The model of every channel effect: read the channels with GetPixelRGB,
// change them, write them with PutPixelRGB (alpha 0 in 32 bits, narrowed
// by truncation in 16 bits).
std::vector<uint8_t> ModelPixel(vlPixelFormat f, const uint8_t* px, const ChannelFn& fn) {
    const int bpp = BytesPerPixel(f);
    uint8_t in[3];
    GetPixelRGB(px, f, in);
    const RGB out = fn({in[0], in[1], in[2]});
    const uint8_t bytes[3] = {static_cast<uint8_t>(out.r), static_cast<uint8_t>(out.g), static_cast<uint8_t>(out.b)};
    std::vector<uint8_t> result(px, px + bpp);
    PutPixelRGB(result.data(), f, bytes);
    return result;
}

// Rounds toward minus infinity, where integer division would round toward zero. The direction
// shows in the blends: 65025 / 256 gives 254, but -65025 / 256 gives -255, so a full-level fade
// from 255 reaches 0 while one from 0 stops at 254.
int FloorDiv256(int64_t v) { return static_cast<int>(std::floor(static_cast<double>(v) / 256.0)); }
// The sum is truncated, not rounded, and the doubles are part of the result: grey 128 sums to just
// under 128 and gives 127. Changing the type or the order of the terms can change such cases.
int ModelLuma(RGB c) { return static_cast<int>(0.299 * c.r + 0.587 * c.g + 0.114 * c.b); }

// A rectangle of a random image, kernels pointed at its first pixel.
struct Area {
    // The members are initialised in this order, and the image's size is worked out from bpp and
    // r, so both must stay declared before img.
    int bpp;
    Rect r;
    Image img;
    // About one area in six comes from the larger rectangle limit, so that long rows occur without
    // making each round slow. The image has one row more than the rectangle needs, so there are
    // pixels below it where a stray write would show.
    explicit Area(int bytesPerPixel)
        : bpp(bytesPerPixel), r(RandomRect(Rand(0, 5) == 0 ? 70 : 23)), img(bpp, RowLengthFor(r), r.y + r.height + 1) {}
    uint8_t* First() { return img.At(r.x, r.y); }
};

// The three kernels must share one signature, because K is deduced from all of them together.
// Depths other than 4 and 3 go to the 16-bit kernel, and the arguments are passed by value, so
// parameter blocks are given as pointers.
template <typename K>
void RunByDepth(int bpp, K k32, K k24, K k16, auto... args) {
    if (bpp == 4) k32(args...);
    else if (bpp == 3) k24(args...);
    else k16(args...);
}

// Runs an effect on the area and expects every pixel of the rectangle to
// be the model's, and nothing outside it to change.
void ExpectModel(Area& a, vlPixelFormat f, const std::function<void()>& run, const ChannelFn& fn, const char* what) {
    // The effect works in place, so the expected pixels have to be computed from a copy taken
    // before it runs.
    const auto before = a.img.bytes;
    run();
    for (int32_t y = 0; y < a.r.height; ++y)
        for (int32_t x = 0; x < a.r.width; ++x) {
            // rowLength counts pixels, not bytes, so the whole pixel index is multiplied by the
            // depth at the end.
            const size_t at = (static_cast<size_t>(a.r.y + y) * a.img.rowLength + a.r.x + x) * a.bpp;
            const auto want = ModelPixel(f, before.data() + at, fn);
            ASSERT_EQ(std::vector<uint8_t>(a.img.bytes.begin() + at, a.img.bytes.begin() + at + a.bpp), want)
                << what << " " << FormatName(f) << " at " << x << "," << y;
        }
    ExpectOutsideUnchanged(before, a.img, a.r, what);
}

// The tint's vector rows at the ends of the level range and between, over
// rows long enough for whole groups: every path gives the scalar bytes.
TEST(ColourEffects, TintPathsAgreeAtEveryLevelOfNote) {
    for (vlPixelFormat f : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32})
        for (int level : {0, 1, 2, 127, 128, 129, 254, 255, -3, 300}) {
            // The rectangle starts at column 1 and is 51 pixels wide, a width that leaves three
            // pixels over after groups of four or eight. Columns 0 and 52 and the top row lie
            // outside it.
            Image img(4, 53, 3);
            // Odd levels, -3 among them since its remainder is nonzero, use white, the largest
            // target; even levels use a random colour. The levels -3 and 300 lie outside 0..255
            // and are held only to agreement between the paths, not to a model.
            const uint32_t colour = level % 2 ? 0xFFFFFF : RandWord() & 0xFFFFFF;
            vlTintParams p = {img.data(), 1, 1, 51, 2, colour, level, img.rowLength, f};
            ExpectPathsAgree(img.bytes, [&] { TintPixels32(&p); }, "tint");
        }
}

// Each block below makes a fresh random area, runs one kernel through RunByDepth and hands
// ExpectModel a plain per-channel formula. The formulas see the channels as the format stores
// them, so the loss in 16 bits is already in their input.
TEST(ColourEffects, EveryKernelFollowsTheChannelModelInEveryFormatOnEveryPath) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int round = 0; round < 6; ++round)
            for (vlPixelFormat f : kAllFormats) {
                const int bpp = BytesPerPixel(f);
                {
                    Area a(bpp);
                    // Grey pixels among the colours: their luma is a whole
                    // number in exact arithmetic, where the double sum decides.
                    for (int32_t y = 0; y < a.img.rows; ++y)
                        for (int32_t x = 0; x < a.img.rowLength; ++x)
                            if (Rand(0, 2) == 0) {
                                const uint8_t v = static_cast<uint8_t>(Rand(0, 255)), rgb[3] = {v, v, v};
                                PutPixelRGB(a.img.At(x, y), f, rgb);
                            }
                    // With bw set the luma is compared with 128 and becomes black or white;
                    // otherwise the luma itself is written.
                    const int bw = Rand(0, 1);
                    auto run = [&] {
                        RunByDepth(bpp, GrayPixels32, GrayPixels24, GrayPixels16, a.First(), a.r.width, a.r.height, f,
                                   a.img.rowLength, bw);
                    };
                    ExpectModel(a, f, run,
                                [bw](RGB c) {
                                    const int y = ModelLuma(c);
                                    // The comparison is strict, so a luma of exactly 128 turns
                                    // black.
                                    const int v = bw ? (y > 128 ? 255 : 0) : y;
                                    return RGB{v, v, v};
                                },
                                "grey");
                }
                {
                    Area a(bpp);
                    const uint32_t colour = RandWord() & 0xFFFFFF;
                    const int level = Rand(0, 255);
                    // Tint takes the image's base address together with x and y, unlike the
                    // kernels that are given First(). In 16 bits the colour must already be an
                    // RGB16 pixel, even when the image itself is RGB15.
                    vlTintParams p = {a.img.data(), a.r.x, a.r.y, a.r.width, a.r.height,
                                      bpp == 2 ? ColorToPixel(colour, PIXFMT_RGB16) : colour, level,
                                      a.img.rowLength, f};
                    // 16 bits: the colour as RGB16 holds it.
                    RGB t = {static_cast<int>(colour >> 16), static_cast<int>((colour >> 8) & 0xFF),
                             static_cast<int>(colour & 0xFF)};
                    // The low bits that RGB16 drops come back as zeros: a red of 255 acts as 248
                    // and a green of 255 as 252.
                    if (bpp == 2) t = {t.r & 0xF8, t.g & 0xFC, t.b & 0xF8};
                    ExpectModel(a, f, [&] { RunByDepth(bpp, TintPixels32, TintPixels24, TintPixels16, &p); },
                                [t, level](RGB c) {
                                    // Each channel moves level/256 of the way to the target, so
                                    // even level 255 falls a little short going up.
                                    return RGB{c.r + FloorDiv256((t.r - c.r) * level),
                                               c.g + FloorDiv256((t.g - c.g) * level),
                                               c.b + FloorDiv256((t.b - c.b) * level)};
                                },
                                "tint");
                }
                {
                    Area a(bpp);
                    // Thresholds past both ends go straight to the kernel. At -5 each channel is
                    // inverted, 0 included, and at 260 none is.
                    const int t = Rand(-5, 260);
                    auto run = [&] {
                        RunByDepth(bpp, SolarizePixels32, SolarizePixels24, SolarizePixels16, a.First(), a.r.width,
                                   a.r.height, a.img.rowLength, f, t);
                    };
                    ExpectModel(a, f, run,
                                [t](RGB c) {
                                    auto s = [t](int v) { return v > t ? 255 - v : v; };
                                    return RGB{s(c.r), s(c.g), s(c.b)};
                                },
                                "solarize");
                }
                {
                    Area a(bpp);
                    uint8_t tables[3][256];
                    // Red can be gamma 0, green never is, and blue is either 0 or 0.45, so
                    // all-zero tables get mixed with ordinary ones.
                    const double gammas[3] = {Rand(0, 30) / 10.0, Rand(1, 25) / 10.0, Rand(0, 4) == 0 ? 0.0 : 0.45};
                    for (int k = 0; k < 3; ++k) {
                        for (int i = 0; i < 256; ++i) {
                            // A gamma of 0 is handled apart because 1 / gamma would divide by
                            // zero. Otherwise the level is raised to 1 / gamma and rounded to the
                            // nearest: with gamma 2, level 64 gives about 127.7 and so 128.
                            const double v = gammas[k] == 0 ? 0 : std::pow(i / 255.0, 1 / gammas[k]) * 255;
                            tables[k][i] = static_cast<uint8_t>(v > 255 ? 255 : std::floor(v + 0.5));
                        }
                    }
                    // Bit 1 selects the red table, 2 the green and 4 the blue. The range starts at
                    // 1, so at least one channel is mapped; a channel whose bit is clear must come
                    // through as it was.
                    const int flags = Rand(1, 7);
                    vlGammaParams p = {a.First(), a.r.width, a.r.height, a.img.rowLength, f,
                                       tables[0], tables[1], tables[2], flags};
                    ExpectModel(a, f, [&] { RunByDepth(bpp, GammaPixels32, GammaPixels24, GammaPixels16, &p); },
                                [&](RGB c) {
                                    return RGB{flags & 1 ? tables[0][c.r] : c.r, flags & 2 ? tables[1][c.g] : c.g,
                                               flags & 4 ? tables[2][c.b] : c.b};
                                },
                                "gamma");
                }
            }
    }
}

// Mix reads a second image and a mask; the model works pixel by pixel.
TEST(ColourEffects, MixFollowsTheModelInEveryFormatOnEveryPath) {
    for (vlPixelPath path : {vlPixelPath::Scalar, vlPixelPath::Portable, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        for (int round = 0; round < 8; ++round)
            for (vlPixelFormat f : kAllFormats) {
                const int bpp = BytesPerPixel(f);
                Area a(bpp);
                // The horizontal source offset also decides at which bit of a mask byte the row
                // starts, so the range 0 to 11 covers all eight bit positions.
                const int32_t srcX = Rand(0, 11), srcY = Rand(0, 2);
                Image src(bpp, srcX + a.r.width + Rand(0, 5), srcY + a.r.height);
                // Mask rows cover the source's full row length, rounded up to whole 16-bit words.
                const int32_t maskBpr = ((src.rowLength + 15) >> 3) & ~1;
                const auto mask = RandomMask(static_cast<size_t>(maskBpr) * src.rows);
                const bool masked = Rand(0, 1);
                // About a quarter of the rounds use exactly 0 or 255, the ends of the blend, which
                // a plain random level would seldom hit.
                const int level = Rand(0, 3) == 0 ? (Rand(0, 1) ? 0 : 255) : Rand(0, 255);
                // The mask pointer is moved down by whole rows only. The column offset is passed
                // separately as srcX, because it may fall in the middle of a byte and cannot be
                // put into an address.
                vlMixParams p = {src.At(srcX, srcY), a.First(),
                                 masked ? mask.data() + static_cast<size_t>(srcY) * maskBpr : nullptr, srcX};
                const auto before = a.img.bytes;
                RunByDepth(bpp, MixPixels32, MixPixels24, MixPixels16, &p, a.r.width, a.r.height, level, f,
                           src.rowLength, a.img.rowLength, maskBpr);
                for (int32_t y = 0; y < a.r.height; ++y)
                    for (int32_t x = 0; x < a.r.width; ++x) {
                        const size_t at = (static_cast<size_t>(a.r.y + y) * a.img.rowLength + a.r.x + x) * bpp;
                        // A pixel the mask leaves out must keep all its bytes, the alpha byte
                        // included, whereas a blended 32-bit pixel gets alpha 0.
                        std::vector<uint8_t> want(before.begin() + at, before.begin() + at + bpp);
                        const int32_t col = srcX + x;
                        // The mask is indexed by source position, not by destination position:
                        // source column 10 tests bit 0x20 of byte 1.
                        const bool on = mask[static_cast<size_t>(srcY + y) * maskBpr + (col >> 3)] & (0x80 >> (col & 7));
                        if (!masked || on) {
                            uint8_t s[3];
                            GetPixelRGB(src.At(srcX + x, srcY + y), f, s);
                            want = ModelPixel(f, before.data() + at, [&](RGB d) {
                                // Level 255 makes the factor 0 and gives the source exactly. Level
                                // 0 leaves a factor of 255/256, so source 0 over destination 255
                                // gives 254, not 255.
                                auto m = [level](int sv, int dv) { return sv + FloorDiv256((255 - level) * (dv - sv)); };
                                return RGB{m(s[0], d.r), m(s[1], d.g), m(s[2], d.b)};
                            });
                        }
                        ASSERT_EQ(std::vector<uint8_t>(a.img.bytes.begin() + at, a.img.bytes.begin() + at + bpp), want)
                            << "mix " << FormatName(f) << " level " << level << " at " << x << "," << y;
                    }
                ExpectOutsideUnchanged(before, a.img, a.r, "mix");
            }
    }
}

// The vector grey takes its luma from whole-number arithmetic wherever that
// provably equals the double sum: every colour shows it.
TEST(ColourEffects, FastGreyEqualsTheDoubleLumaForEveryColour) {
    PathGuard guard;
    PixelSetPath(PixelBestPath());
    std::vector<uint8_t> row(65536 * 4);
    // One pass per red value, with 65536 green and blue pairs in a row, covers all 16,777,216
    // colours without holding them in memory at once.
    for (int r = 0; r < 256; ++r) {
        // The kernel overwrites the row with grey, so the colours must be written again for each
        // red value.
        for (int i = 0; i < 65536; ++i) {
            const uint8_t rgb[3] = {static_cast<uint8_t>(r), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
            PutPixelRGB(&row[4 * i], PIXFMT_RGBA32, rgb);
        }
        GrayPixels32(row.data(), 65536, 1, PIXFMT_RGBA32, 65536, 0);
        // A look at one channel byte of each pixel is enough here, since the model test above
        // compares whole pixels. The first mismatch ends the test rather than reporting millions.
        for (int i = 0; i < 65536; ++i)
            if (row[4 * i] != Luma(r, i >> 8, i & 0xFF)) {
                FAIL() << "colour " << r << "," << (i >> 8) << "," << (i & 0xFF) << " gave " << int{row[4 * i]};
            }
    }
}

// Invert has no format argument and treats the pixels as plain bytes, so the alpha byte flips as
// well. The start offsets 0 to 3 cover addresses not aligned to a pixel or a word, and a count of
// 0 must change nothing.
TEST(ColourEffects, InvertFlipsEveryBitFromAnyAddressAndCount) {
    for (int bpp : {2, 3, 4}) {
        for (int offset = 0; offset < 4; ++offset)
            for (int32_t n = 0; n < 10; ++n) {
                std::vector<uint8_t> buf = RandomBytes(static_cast<size_t>(bpp) * 24 + 8);
                const auto before = buf;
                uint8_t* first = buf.data() + offset;
                // Two rows, each 11 pixels apart, with at most 9 inverted, so there is always a
                // gap of two pixels or more that must survive.
                RunByDepth(bpp, InvertPixels32, InvertPixels24, InvertPixels16, static_cast<void*>(first), n, 2, 11);
                for (size_t i = 0; i < buf.size(); ++i) {
                    const ptrdiff_t rel = static_cast<ptrdiff_t>(i) - offset;
                    // A byte belongs to the area when its place within its row is below n pixels
                    // and its row is 0 or 1. With 4 bytes and n = 3 the rows are 44 bytes apart,
                    // so bytes 0 to 11 and 44 to 55 flip.
                    const bool inside = rel >= 0 && (rel % (11 * bpp)) < n * bpp && rel / (11 * bpp) < 2;
                    ASSERT_EQ(buf[i], inside ? static_cast<uint8_t>(~before[i]) : before[i])
                        << bpp << " bytes, offset " << offset << ", " << n << " pixels, byte " << i;
                }
            }
    }
}

// ---------------------------------------------------------------------------
// Worked values

// One pixel of a format with the channels, alpha byte 0xFF in 32 bits.
std::vector<uint8_t> PixelOf(vlPixelFormat f, RGB c) {
    std::vector<uint8_t> px(static_cast<size_t>(BytesPerPixel(f)));
    const uint8_t rgb[3] = {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
    PutPixelRGB(px.data(), f, rgb);
    // PutPixelRGB leaves alpha 0, which is also what the effects write. Setting it to 0xFF
    // afterwards makes a kernel that skips the pixel, or keeps its alpha, visible in the result.
    if (px.size() == 4) {
        const int a = (f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3;
        px[static_cast<size_t>(a)] = 0xFF;
    }
    return px;
}
// Reads back what PixelOf wrote, but in 16 bits not the same numbers: a 5-bit channel written as
// 255 returns as 248. Expected values for those formats therefore have to go through both
// functions.
RGB ChannelsOf(vlPixelFormat f, const std::vector<uint8_t>& px) {
    uint8_t rgb[3];
    GetPixelRGB(px.data(), f, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

TEST(ColourEffects, WorkedValues) {
    for (vlPixelPath path : {vlPixelPath::Scalar, PixelBestPath()}) {
        PathGuard guard;
        PixelSetPath(path);
        // A row of nine equal pixels runs the vector code and the scalar tail.
        auto grey = [](vlPixelFormat f, RGB c, int bw) {
            std::vector<uint8_t> row;
            for (int i = 0; i < 9; ++i) {
                auto px = PixelOf(f, c);
                row.insert(row.end(), px.begin(), px.end());
            }
            const int bpp = BytesPerPixel(f);
            RunByDepth(bpp, GrayPixels32, GrayPixels24, GrayPixels16, static_cast<void*>(row.data()), 9, 1, f, 9, bw);
            // Only the ninth pixel is returned, the one left over after groups of four or eight.
            return std::vector<uint8_t>(row.end() - bpp, row.end());
        };
        struct GreyCase {
            RGB in;
            int bw, out;
        };
        // Grey 128 truncates to 127, and so is black when bw is 1, while 129 ends up above the
        // threshold and turns white. Pure red gives 0.299 x 255 = 76.2, hence 76.
        const GreyCase greys[] = {{{128, 128, 128}, 0, 127}, {{255, 255, 255}, 0, 255}, {{1, 1, 1}, 0, 0},
                                  {{128, 128, 128}, 1, 0},   {{129, 129, 129}, 1, 255}, {{255, 0, 0}, 0, 76}};
        for (const auto& c : greys)
            for (vlPixelFormat f : {PIXFMT_RGB24, PIXFMT_BGR24, PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
                const RGB got = ChannelsOf(f, grey(f, c.in, c.bw));
                EXPECT_EQ(got.r, c.out) << FormatName(f) << " " << c.in.r << " bw " << c.bw;
                EXPECT_EQ(got.g, c.out);
                EXPECT_EQ(got.b, c.out);
            }
        // Luma 128 (black) and 129 (white) from colours: 0.299 x 255 +
        // 0.587 x 89 = 128.5 and 0.587 x 220 = 129.1.
        EXPECT_EQ(ChannelsOf(PIXFMT_RGB24, grey(PIXFMT_RGB24, {255, 89, 0}, 1)).r, 0);
        EXPECT_EQ(ChannelsOf(PIXFMT_RGB24, grey(PIXFMT_RGB24, {0, 220, 0}, 1)).r, 255);
        // White in 15 bits is 0x7FFF; the ARGB32 result has alpha 0.
        EXPECT_EQ(vlpixel::LoadPixel16(grey(PIXFMT_RGB15, {255, 255, 255}, 1).data()), 0x7FFFu);
        EXPECT_EQ(vlpixel::LoadPixel16(grey(PIXFMT_RGB16, {255, 255, 255}, 1).data()), 0xFFFFu);
        EXPECT_EQ(vlpixel::LoadPixel32(grey(PIXFMT_ARGB32, {128, 128, 128}, 0).data()), 0x007F7F7Fu);

        // Invert of ARGB32 alpha 255, channels 0.
        uint8_t argb[4] = {0xFF, 0, 0, 0};
        InvertPixels32(argb, 1, 1, 1);
        // Invert flips the alpha along with the channels, so 0xFF becomes 0. LoadPixel32 takes the
        // first byte as the highest, which puts the alpha of ARGB32 in the top digits.
        EXPECT_EQ(vlpixel::LoadPixel32(argb), 0x00FFFFFFu);

        // Tint: level 255 towards white stops at 254, towards black reaches
        // 0; level 128 from 100 towards 200 gives 150. ARGB32 alpha 0.
        auto tint = [](RGB c, uint32_t colour, int level) {
            auto px = PixelOf(PIXFMT_ARGB32, c);
            vlTintParams p = {px.data(), 0, 0, 1, 1, colour, level, 1, PIXFMT_ARGB32};
            TintPixels32(&p);
            return vlpixel::LoadPixel32(px.data());
        };
        // 255 x 255 / 256 is 254.004, rounded down to 254, or 0xFE.
        EXPECT_EQ(tint({0, 0, 0}, 0xFFFFFF, 255), 0x00FEFEFEu);
        // The difference is negative here: -65025 / 256 rounds down to -255, which takes 255 all
        // the way to 0.
        EXPECT_EQ(tint({255, 255, 255}, 0, 255), 0u);
        EXPECT_EQ(tint({100, 100, 100}, 0xC8C8C8, 128), 0x00969696u);
        // Level 0 leaves the channels alone, but the pixel is still written, so its alpha goes
        // from 0xFF to 0.
        EXPECT_EQ(tint({100, 100, 100}, 0xC8C8C8, 0), 0x00646464u);

        // Mix: 255 copies the source's channels, 0 keeps the destination
        // almost (255 over 0 gives 254), 128 with source 0 over 255 gives
        // 126; ARGB32 alpha 0.
        auto mix = [](int s, int d, int level) {
            std::vector<uint8_t> src, dst;
            for (int i = 0; i < 9; ++i) {
                auto ps = PixelOf(PIXFMT_ARGB32, {s, s, s}), pd = PixelOf(PIXFMT_ARGB32, {d, d, d});
                src.insert(src.end(), ps.begin(), ps.end());
                dst.insert(dst.end(), pd.begin(), pd.end());
            }
            vlMixParams p = {src.data(), dst.data(), nullptr, 0};
            MixPixels32(&p, 9, 1, level, PIXFMT_ARGB32, 9, 9, 0);
            // Byte 32 is where the ninth 4-byte pixel starts.
            return vlpixel::LoadPixel32(dst.data() + 32);
        };
        EXPECT_EQ(mix(77, 200, 255), 0x004D4D4Du);
        EXPECT_EQ(mix(0, 255, 0), 0x00FEFEFEu);
        EXPECT_EQ(mix(255, 0, 0), 0u);
        // (255 - 128) x 255 / 256 is 126.5, rounded down to 126, or 0x7E.
        EXPECT_EQ(mix(0, 255, 128), 0x007E7E7Eu);

        // Solarize: 255 changes nothing, 0 turns 1 into 254 and keeps 0;
        // ARGB32 alpha 0 where it ran.
        auto solarize = [](RGB c, int t) {
            auto px = PixelOf(PIXFMT_ARGB32, c);
            SolarizePixels32(px.data(), 1, 1, 1, PIXFMT_ARGB32, t);
            return vlpixel::LoadPixel32(px.data());
        };
        // Nothing is above 255, so the channels stay and only the alpha is cleared.
        EXPECT_EQ(solarize({0, 1, 255}, 255), 0x000001FFu);
        // The comparison is strict, so 0 is kept at threshold 0, while 1 becomes 254 and 255
        // becomes 0.
        EXPECT_EQ(solarize({0, 1, 255}, 0), 0x0000FE00u);
        // 16 bits: a 5-bit 31 widens to 248, becomes 7 and narrows to 0.
        std::vector<uint8_t> px16 = PixelOf(PIXFMT_RGB16, {255, 0, 0});
        SolarizePixels16(px16.data(), 1, 1, 1, PIXFMT_RGB16, 100);
        EXPECT_EQ(vlpixel::LoadPixel16(px16.data()), 0u);
    }
}

// A table maps level i to 255 x (i / 255) ^ (1 / gamma), rounded to the nearest. For gamma 2 that
// is the square root of 255 x i: 15.97 for level 1 and 180.7 for 128, stored as 16 and 181.
TEST(ColourEffects, GammaTables) {
    uint8_t t[256];
    BuildGammaTable(2.0, t);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 16);
    EXPECT_EQ(t[64], 128);
    EXPECT_EQ(t[128], 181);
    EXPECT_EQ(t[255], 255);
    // A gamma with no usable inverse, whether zero, negative or not a number, gives black even at
    // the top level instead of dividing.
    BuildGammaTable(0.0, t);
    EXPECT_EQ(t[255], 0);
    BuildGammaTable(-1.0, t);
    EXPECT_EQ(t[255], 0);
    // NaN compares false with every number, so a test such as gamma <= 0 alone would let it
    // through.
    BuildGammaTable(std::nan(""), t);
    EXPECT_EQ(t[200], 0);
    // Gamma 1.0 maps each level to itself, which is why GammaBitmap can skip the work when all
    // three gammas are 1.0.
    BuildGammaTable(1.0, t);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
}

// ---------------------------------------------------------------------------
// Wrappers

TEST(ColourEffectWrappers, LockRunAndUnlockByDepth) {
    SetPlatform platform;
    for (vlPixelFormat f : kAllFormats) {
        const int bpp = BytesPerPixel(f);
        // The bitmap is 5 x 2 pixels with rows 8 pixels long. All eight columns are filled, so
        // columns 5 to 7 show any write past the width.
        FakeBitmap bm(f, bpp, 5, 2, 8);
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 2; ++y) {
                auto px = PixelOf(f, {200, 100, 50});
                std::memcpy(bm.At(x, y), px.data(), px.size());
            }
        const auto start = bm.pixels;
        // Each wrapper changes the 5 x 2 area only and releases its lock.
        EXPECT_EQ(GrayBitmap(bm.AsBitMap(), 5, 2, 0, nullptr), 0);
        // The luma is taken from the channels as this format holds them. The expected value below
        // goes through PixelOf and ChannelsOf again, because writing the grey narrows it a second
        // time in 16 bits.
        const int luma = ModelLuma(ChannelsOf(f, PixelOf(f, {200, 100, 50})));
        EXPECT_EQ(ChannelsOf(f, std::vector<uint8_t>(bm.At(4, 1), bm.At(4, 1) + bpp)).r,
                  ChannelsOf(f, PixelOf(f, {luma, luma, luma})).r);
        auto pixel = [&](const std::vector<uint8_t>& v, int x, int y) {
            return std::vector<uint8_t>(v.begin() + (8 * y + x) * bpp, v.begin() + (8 * y + x + 1) * bpp);
        };
        EXPECT_EQ(pixel(bm.pixels, 5, 1), pixel(start, 5, 1));  // outside the area
        // The pixels are put back before the next wrapper, so that each expectation can start from
        // the same known colour.
        bm.pixels = start;
        EXPECT_EQ(InvertBitmap(bm.AsBitMap(), 5, 2, nullptr), 0);
        EXPECT_EQ(bm.At(0, 0)[0], static_cast<uint8_t>(~start[0]));
        bm.pixels = start;
        // Tint is given 0xRRGGBB; the 16-bit kernel gets it as RGB16.
        EXPECT_EQ(TintBitmap(bm.AsBitMap(), 1, 1, 2, 1, 0xFFFFFF, 255), 0);
        // The tinted area is columns 1 and 2 of row 1, so (2, 1) is its last pixel and (0, 1),
        // checked below, lies just outside.
        const RGB tinted = ChannelsOf(f, std::vector<uint8_t>(bm.At(2, 1), bm.At(2, 1) + bpp));
        const RGB was = ChannelsOf(f, PixelOf(f, {200, 100, 50}));
        const int top = bpp == 2 ? 0xF8 : 255;
        // In 24 and 32 bits red goes from 200 to 200 + 54 = 254. In 16 bits the target is 248, so
        // it reaches 247 and narrows to 240.
        const int want = was.r + FloorDiv256((top - was.r) * 255);
        EXPECT_EQ(tinted.r, bpp == 2 ? want & 0xF8 : want) << FormatName(f);
        EXPECT_EQ(pixel(bm.pixels, 0, 1), pixel(start, 0, 1));
        bm.pixels = start;
        // The threshold is clamped before the kernel: 300 acts as 255 (only
        // the 32-bit alpha byte changes, to 0).
        EXPECT_EQ(SolarizeBitmap(bm.AsBitMap(), 5, 2, 300), 0);
        EXPECT_EQ(ChannelsOf(f, std::vector<uint8_t>(bm.At(4, 1), bm.At(4, 1) + bpp)).g, was.g);
        EXPECT_EQ(bpp == 4 ? bm.At(4, 1)[(f == PIXFMT_ARGB32 || f == PIXFMT_ABGR32) ? 0 : 3] : 0, 0);
        // The pixels need not be restored first, because the call before left the channels as they
        // were. With the threshold at 0, red 200 becomes 55.
        EXPECT_EQ(SolarizeBitmap(bm.AsBitMap(), 5, 2, -7), 0);  // as 0
        EXPECT_EQ(ChannelsOf(f, std::vector<uint8_t>(bm.At(0, 0), bm.At(0, 0) + bpp)).r,
                  ChannelsOf(f, PixelOf(f, {255 - was.r, 0, 0})).r);
        bm.pixels = start;
        // Only green has a gamma other than 1.0, and gamma 0 maps it to 0; red and blue must come
        // through unchanged.
        EXPECT_EQ(GammaBitmap(bm.AsBitMap(), 5, 2, 1.0, 0.0, 1.0), 0);
        const RGB gam = ChannelsOf(f, std::vector<uint8_t>(bm.At(1, 0), bm.At(1, 0) + bpp));
        EXPECT_EQ(gam.r, was.r);
        EXPECT_EQ(gam.g, 0);
        EXPECT_EQ(gam.b, was.b);
        // Solarize ran twice and the other four wrappers once, which makes six locks, each matched
        // by an unlock.
        EXPECT_EQ(bm.locks, 6);
        EXPECT_EQ(bm.unlocks, 6);
    }
}

TEST(ColourEffectWrappers, LockFailuresAndGivenLocks) {
    SetPlatform platform;
    FakeBitmap bm(PIXFMT_ARGB32, 4, 4, 2, 4);
    bm.lockFails = true;
    // The filler is 0x80 because neither grey nor inversion leaves it as it is, so any kernel that
    // ran would show.
    std::fill(bm.pixels.begin(), bm.pixels.end(), 0x80);
    const auto start = bm.pixels;
    EXPECT_EQ(GrayBitmap(bm.AsBitMap(), 4, 2, 0, nullptr), ERR_LOCKBMAP);
    EXPECT_EQ(InvertBitmap(bm.AsBitMap(), 4, 2, nullptr), ERR_LOCKBMAP);
    EXPECT_EQ(TintBitmap(bm.AsBitMap(), 0, 0, 4, 2, 0, 9), ERR_LOCKBMAP);
    EXPECT_EQ(SolarizeBitmap(bm.AsBitMap(), 4, 2, 9), ERR_LOCKBMAP);
    EXPECT_EQ(GammaBitmap(bm.AsBitMap(), 4, 2, 2.0, 1.0, 1.0), ERR_LOCKBMAP);
    // All three gammas 1.0: nothing to do, no lock needed.
    EXPECT_EQ(GammaBitmap(bm.AsBitMap(), 4, 2, 1.0, 1.0, 1.0), 0);
    // A wrapper that could not lock must return before it touches a pixel.
    EXPECT_EQ(bm.pixels, start);

    // A lock the caller holds is used as it is and never released.
    vlBitMapLock held = {bm.pixels.data(), 1, PIXFMT_ARGB32, 4, 4, 4, 2};
    // The bitmap still refuses to be locked, so success here shows that the wrapper used the
    // caller's lock and did not try for its own.
    EXPECT_EQ(InvertBitmap(bm.AsBitMap(), 4, 2, &held), 0);
    EXPECT_EQ(bm.pixels[0], 0x7F);
    // The pixels now hold 0x7F, but only the result and the lock count matter here.
    EXPECT_EQ(GrayBitmap(bm.AsBitMap(), 4, 2, 1, &held), 0);
    // The caller who took the lock remains the one to release it.
    EXPECT_EQ(bm.unlocks, 0);

    // Other depths: nothing runs, success.
    FakeBitmap odd(PIXFMT_ARGB32, 1, 4, 2, 4);
    // The depth of 1 byte per pixel decides, not the 32-bit format beside it: none of the three
    // kernels fits, so the bytes must all still be 0x80 at the end.
    std::fill(odd.pixels.begin(), odd.pixels.end(), 0x80);
    EXPECT_EQ(InvertBitmap(odd.AsBitMap(), 4, 2, nullptr), 0);
    EXPECT_EQ(GammaBitmap(odd.AsBitMap(), 4, 2, 3.0, 1.0, 1.0), 0);
    EXPECT_EQ(std::count(odd.pixels.begin(), odd.pixels.end(), 0x80), static_cast<long>(odd.pixels.size()));
}

}  // namespace
