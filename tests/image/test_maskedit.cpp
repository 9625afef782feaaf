// Mask and alpha edits of brushes, the mask mode and the alpha intensity,
// and the flood fill (compared with ImageMagick's filltoborder).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "image/brush_fixture.h"
#include "image/select.h"

namespace {

using vltest::Table;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
constexpr uint32_t kNoColour = 0xFFFFFFFFu;
constexpr int32_t kMask = 28, kAlpha = 30;

class MaskEditTest : public BrushTest {
protected:
    void SetUp() override {
        BrushTest::SetUp();
        // As the player's start-up: the mask mode and the alpha intensity
        // are runtime attributes the graphics library keeps.
        ASSERT_EQ(AddRuntimeAttrSetHook(GraphicsSetAttrHook), 0);
        OpenCurrent(32, 32, 0);
    }
    // Brush 1, 8 x 4 green with a red top-left pixel, and the plane asked
    // for: a mask with column 0 invisible, or an alpha plane of the value.
    enum Planes { kNone, kWithMask, kWithAlpha };
    // Builds brush 1 anew for each case. The result of FreeBrush is ignored because the first time
    // there is no such brush. A brush created with a mask reads VL_BRUSH_CREATEDKEY as its key
    // colour, the other two kinds read kNoColour, and the key column of the cases below builds on
    // that.
    void MakeBrush(Planes planes, uint8_t alpha = 255) {
        h->Call("FreeBrush", {1});
        if (planes == kWithMask) {
            Ok("CreateBrush", {1, 8, 4, kGreen, Table{{"mask", 1}}});
            for (int y = 0; y < 4; y++) SetBit(Brush(1)->mask, 0, y, false);
        } else if (planes == kWithAlpha) {
            Ok("CreateBrush", {1, 8, 4, kGreen, Table{{"alphachannel", 1}}});
            vlPlane* a = Brush(1)->alpha;
            // Fills whole rows of bytesPerRow bytes, so bytes past the eighth pixel get the value
            // too.
            std::memset(a->memory, alpha, size_t(a->bytesPerRow) * 4);
        } else {
            Ok("CreateBrush", {1, 8, 4, kGreen});
        }
        // Comes after the planes are set up and for all three kinds, so there is always exactly
        // one red pixel for a key colour to find.
        Ok("WriteBrushPixel", {1, 0, 0, kRed});
    }
};

// Each case makes a new brush, runs one command on it and then compares the return code, the key
// colour and the planes. A refused command has to leave the planes as they were.
TEST_F(MaskEditTest, MaskAndAlphaEdits) {
    using Check = std::function<void(const vlBrush*)>;
    const Check noPlanes = [](const vlBrush* b) {
        EXPECT_EQ(b->mask, nullptr);
        EXPECT_EQ(b->alpha, nullptr);
    };
    struct Case {
        const char* name;
        Planes planes;
        // Only used together with kWithAlpha; MakeBrush ignores it for the other kinds.
        uint8_t alpha;
        const char* command;
        std::vector<vltest::Value> args;  // after the id
        int code;
        // Losing the mask does not always reset the key: mode -1 of ChangeBrushTransparency frees
        // it and leaves VL_BRUSH_CREATEDKEY, while DeleteMask and SetBrushTransparency with
        // kNoColour end with kNoColour.
        uint32_t key;  // the key colour afterwards
        Check check;
    } cases[] = {
        {"NOCOLOR removes the mask", kWithMask, 0, "SetBrushTransparency", {kNoColour}, 0, kNoColour, noPlanes},
        {"NOCOLOR removes the alpha", kWithAlpha, 9, "SetBrushTransparency", {kNoColour}, 0, kNoColour, noPlanes},
        {"a key replaces the alpha", kWithAlpha, 9, "SetBrushTransparency", {kRed}, 0, kRed,
         [](const vlBrush* b) {
             EXPECT_EQ(b->alpha, nullptr);
             ASSERT_NE(b->mask, nullptr);
             // Only the pixel (0, 0) has the key colour red, so it alone turns invisible; its
             // neighbours to the right and below are green.
             EXPECT_FALSE(Bit(b->mask, 0, 0));
             EXPECT_TRUE(Bit(b->mask, 1, 0));
             EXPECT_TRUE(Bit(b->mask, 0, 1));
         }},
        {"MASK of alpha 128 is invisible", kWithAlpha, 128, "ChangeBrushTransparency", {kMask}, 0, kNoColour,
         [](const vlBrush* b) {
             // Partial alpha does not survive as visible: 128 clears the bit of all 32 pixels,
             // whereas 255 in the next case sets it.
             EXPECT_EQ(b->alpha, nullptr);
             ASSERT_NE(b->mask, nullptr);
             for (int y = 0; y < 4; y++) {
                 for (int x = 0; x < 8; x++) EXPECT_FALSE(Bit(b->mask, x, y)) << x << "," << y;
             }
         }},
        {"MASK of alpha 255 is visible", kWithAlpha, 255, "ChangeBrushTransparency", {kMask}, 0, kNoColour,
         [](const vlBrush* b) {
             ASSERT_NE(b->mask, nullptr);
             EXPECT_TRUE(Bit(b->mask, 7, 3));
         }},
        {"MASK without planes is all visible", kNone, 0, "ChangeBrushTransparency", {kMask}, 0, kNoColour,
         [](const vlBrush* b) {
             ASSERT_NE(b->mask, nullptr);
             EXPECT_TRUE(Bit(b->mask, 0, 0));
             EXPECT_TRUE(Bit(b->mask, 7, 3));
         }},
        {"ALPHACHANNEL of a mask", kWithMask, 0, "ChangeBrushTransparency", {kAlpha}, 0, VL_BRUSH_CREATEDKEY,
         [](const vlBrush* b) {
             EXPECT_EQ(b->mask, nullptr);
             ASSERT_NE(b->alpha, nullptr);
             // Column 0 was invisible in the mask and becomes alpha 0; the visible column 1
             // becomes 255.
             EXPECT_EQ(AlphaAt(b, 0, 2), 0);
             EXPECT_EQ(AlphaAt(b, 1, 2), 255);
         }},
        {"ALPHACHANNEL keeps an alpha plane", kWithAlpha, 9, "ChangeBrushTransparency", {kAlpha}, 0, kNoColour,
         [](const vlBrush* b) { EXPECT_EQ(AlphaAt(b, 3, 3), 9); }},
        {"-1 frees both", kWithMask, 0, "ChangeBrushTransparency", {-1}, 0, VL_BRUSH_CREATEDKEY, noPlanes},
        {"mode 5 is refused", kWithMask, 0, "ChangeBrushTransparency", {5}, ERR_WRONGUSAGE, VL_BRUSH_CREATEDKEY,
         [](const vlBrush* b) { EXPECT_NE(b->mask, nullptr); }},
        {"InvertMask", kWithMask, 0, "InvertMask", {}, 0, VL_BRUSH_CREATEDKEY,
         [](const vlBrush* b) {
             EXPECT_TRUE(Bit(b->mask, 0, 0));
             EXPECT_FALSE(Bit(b->mask, 1, 0));
         }},
        {"InvertMask without a mask", kWithAlpha, 9, "InvertMask", {}, ERR_WRONGUSAGE, kNoColour,
         [](const vlBrush* b) { EXPECT_EQ(AlphaAt(b, 0, 0), 9); }},
        {"InvertAlphaChannel", kWithAlpha, 9, "InvertAlphaChannel", {}, 0, kNoColour,
         [](const vlBrush* b) { EXPECT_EQ(AlphaAt(b, 7, 3), 246); }},
        {"InvertAlphaChannel without alpha", kNone, 0, "InvertAlphaChannel", {}, ERR_WRONGUSAGE, kNoColour, noPlanes},
        {"DeleteMask", kWithMask, 0, "DeleteMask", {}, 0, kNoColour, noPlanes},
        {"DeleteMask without a mask", kWithAlpha, 9, "DeleteMask", {}, 0, kNoColour,
         [](const vlBrush* b) { EXPECT_NE(b->alpha, nullptr); }},
        {"DeleteAlphaChannel", kWithAlpha, 9, "DeleteAlphaChannel", {}, 0, kNoColour, noPlanes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeBrush(c.planes, c.alpha);
        std::vector<vltest::Value> args{1};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(h->Call(c.command, args).code, c.code);
        const vlBrush* b = Brush(1);
        EXPECT_EQ(b->keyColor, c.key);
        c.check(b);
        // Editing the planes must not touch the colours. Pixel 1 is looked at because pixel 0 is
        // the red one.
        EXPECT_EQ(Pixels(b)[1], kGreen);
    }
    // Inverting twice restores every byte, the row ends included.
    MakeBrush(kWithMask);
    const vlPlane* m = Brush(1)->mask;
    // The pointer m is taken once and read again after both calls, so the comparison relies on
    // InvertMask changing the plane in place. All bytesPerRow bytes of the four rows are compared.
    const std::vector<uint8_t> before(m->memory, m->memory + size_t(m->bytesPerRow) * 4);
    Ok("InvertMask", {1});
    Ok("InvertMask", {1});
    EXPECT_EQ(std::vector<uint8_t>(m->memory, m->memory + before.size()), before);
    // The selected brush is refused.
    Ok("SelectBrush", {1});
    EXPECT_EQ(h->Call("DeleteMask", {1}).code, ERR_MODIFYABR);
    Ok("EndSelect");
}

TEST_F(MaskEditTest, MaskModeAndAlphaIntensity) {
    struct Case {
        vltest::Value level;
        int code;
        int32_t stored;
    } cases[] = {{-1, 0, -1}, {255, 0, 255}, {"50%", 0, 127}, {256, ERR_WRONGUSAGE, 127}, {-2, ERR_WRONGUSAGE, 127}};
    // The order of the cases matters: "50%" is half of 255 cut down to 127, and the two refused
    // levels after it must leave that 127 standing.
    for (const Case& c : cases) {
        EXPECT_EQ(h->Call("SetAlphaIntensity", {c.level}).code, c.code);
        EXPECT_EQ(AlphaIntensity, c.stored);
    }
    // Any mask mode is kept. Drawing a masked or alpha source into a
    // selected mask with one that means nothing changes nothing; a plain
    // rectangle clears its own bits and no others.
    Ok("CreateBrush", {1, 16, 4, kGreen, Table{{"mask", 1}}});
    Ok("CreateBrush", {2, 16, 4, kRed, Table{{"mask", 1}}});
    Ok("CreateBrush", {3, 16, 4, kRed, Table{{"alphachannel", 1}}});
    Ok("CreateBrush", {4, 3, 2, kRed});
    vlPlane* m = Brush(1)->mask;
    // Clears the bits 0, 3, 6, 9, 12 and 15 of row 1, so the mask has a pattern that a wrong write
    // would disturb; in an all-visible mask, setting bits would go unnoticed.
    for (int x = 0; x < 16; x += 3) SetBit(m, x, 1, false);
    for (int32_t mode : {9, -7, 1 << 30}) {
        SCOPED_TRACE(mode);
        Ok("SetMaskMode", {mode});
        EXPECT_EQ(MaskMode, mode);
        // Taken anew for each mode, because the rectangle cleared in one pass stays cleared in the
        // next.
        const std::vector<uint8_t> before(m->memory, m->memory + size_t(m->bytesPerRow) * 4);
        Ok("SelectMask", {1});
        for (int source : {2, 3}) Ok("DisplayBrush", {source, 0, 0});
        EXPECT_EQ(std::vector<uint8_t>(m->memory, m->memory + before.size()), before);
        // Brush 4 has neither mask nor alpha. At 3 x 2 pixels it covers the columns 13 to 15 and
        // the rows 2 and 3, the corner that inside describes below.
        Ok("DisplayBrush", {4, 13, 2});
        Ok("EndSelect");
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 16; x++) {
                const bool inside = x >= 13 && y >= 2;
                // The leftmost pixel is the highest bit of its byte: x = 13 is in byte 1 under
                // 0x80 >> 5, which is 0x04.
                const bool was = (before[size_t(y * m->bytesPerRow + x / 8)] & (0x80 >> (x & 7))) != 0;
                EXPECT_EQ(Bit(m, x, y), inside ? false : was) << x << "," << y;
            }
        }
    }
}

// A picture of background, border and a third colour (never the fill
// colour, which would stop the fill where ImageMagick goes on).
struct Picture {
    int32_t w, h;
    // Row by row without padding, pixel (x, y) at y * w + x, each as 0xRRGGBB.
    std::vector<uint32_t> px;
};

Picture MakePicture(uint32_t seed) {
    Picture p{61, 47, {}};
    p.px.assign(size_t(p.w) * size_t(p.h), kWhite);
    std::mt19937 rng(seed);
    auto at = [&](int x, int y) -> uint32_t& { return p.px[size_t(y) * size_t(p.w) + size_t(x)]; };
    // Rings, walls with gaps, scattered dots.
    for (int r = 6; r < 22; r += 7) {
        // Steps of half a degree, 720 for a full turn, leaving out the first three steps of every
        // 45 degrees. The radii are 6, 13 and 20 around (30, 23), so the largest ring reaches x =
        // 50 and y = 43 and stays inside the 61 x 47 picture.
        for (int a = 0; a < 720; a++) {
            if (a % 90 < 3) continue;
            const double t = a * 3.14159265358979 / 360.0;
            at(30 + int(r * std::cos(t)), 23 + int(r * std::sin(t))) = kBlue;
        }
    }
    for (int y = 0; y < p.h; y++) {
        // The wall in column 5 is left open in the rows 5, 16, 27 and 38.
        if (y % 11 != 5) at(5, y) = kBlue;
    }
    // Dots with an odd i are blue and the others red, so either colour can serve as the border.
    // They may fall on rings, on the wall or on a start point.
    for (int i = 0; i < 400; i++) at(int(rng() % uint32_t(p.w)), int(rng() % uint32_t(p.h))) = (i & 1) ? kBlue : kRed;
    return p;
}

// Writes a binary PPM: a text header, then three bytes per pixel in the order red, green, blue,
// with no padding between rows.
bool WritePpm(const std::string& path, const Picture& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.w << " " << p.h << "\n255\n";
    for (uint32_t c : p.px) {
        const char rgb[3] = {char(c >> 16), char(c >> 8), char(c)};
        out.write(rgb, 3);
    }
    return bool(out);
}

// Reads the plain header form only; a comment line in the header would make the number fields
// fail. The caller may use the picture only if the result is true.
bool ReadPpm(const std::string& path, Picture* p) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> p->w >> p->h >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
    // general would also swallow leading pixel bytes that happen to have such a value, for example
    // 0x20.
    in.get();
    if (magic != "P6" || maxval != 255 || p->w <= 0 || p->h <= 0) return false;
    std::vector<unsigned char> bytes(size_t(p->w) * size_t(p->h) * 3);
    // A file with too few pixel bytes makes the read fail, so a truncated picture is refused
    // rather than compared.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return false;
    p->px.resize(size_t(p->w) * size_t(p->h));
    for (size_t i = 0; i < p->px.size(); i++) {
        p->px[i] = uint32_t(bytes[i * 3]) << 16 | uint32_t(bytes[i * 3 + 1]) << 8 | bytes[i * 3 + 2];
    }
    return true;
}

std::string Hex(uint32_t c) {
    // Room for the '#', six digits and the closing zero; the mask below keeps the number to six
    // digits.
    char s[8];
    std::snprintf(s, sizeof s, "#%06X", c & 0xFFFFFF);
    return s;
}

// Both programs fill the same picture from the same start point, and the results must agree in
// every pixel. The picture travels to ImageMagick as a file and into the brush pixel by pixel.
TEST_F(MaskEditTest, FloodFillEqualsImageMagicksFillToBorder) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's convert is not installed: the flood fill is not compared with it";
    }
    struct Case {
        uint32_t seed;
        int x, y;
        uint32_t border, fill;
    } cases[] = {
        {1, 30, 23, kBlue, kGreen},  // inside the rings
        {2, 0, 0, kBlue, kGreen},    // outside, through the wall's gaps
        {3, 40, 10, kRed, 0x123456},  // red is the border, blue is filled over
        {4, 60, 46, kBlue, 0x00FF80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        Picture pic = MakePicture(c.seed);
        // A random dot or the wall may sit on the start point. Starting on the border colour
        // paints nothing, which would leave no fill to compare, so the point is made white before
        // either program sees the picture.
        if (pic.px[size_t(c.y) * size_t(pic.w) + size_t(c.x)] == c.border) {
            pic.px[size_t(c.y) * size_t(pic.w) + size_t(c.x)] = kWhite;
        }
        const std::string in = temp.path() + "/in.ppm", out = temp.path() + "/out.ppm";
        ASSERT_TRUE(WritePpm(in, pic));
        const std::string command = "convert '" + in + "' -fuzz 0 -bordercolor '" + Hex(c.border) + "' -fill '" +
                                    Hex(c.fill) + "' -draw 'color " + std::to_string(c.x) + "," +
                                    std::to_string(c.y) + " filltoborder' '" + out + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Picture want;
        ASSERT_TRUE(ReadPpm(out, &want));
        // Must hold before the comparison below, which indexes both pictures with the same i.
        ASSERT_EQ(want.px.size(), pic.px.size());

        h->Call("FreeBrush", {1});
        Ok("CreateBrush", {1, pic.w, pic.h});
        vlBrush* b = Brush(1);
        for (int32_t y = 0; y < pic.h; y++) {
            for (int32_t x = 0; x < pic.w; x++) WriteVLPixel(b->bitmap, x, y, pic.px[size_t(y * pic.w + x)], 0);
        }
        Ok("FloodFill", {1, c.x, c.y, c.border, c.fill});
        const std::vector<uint32_t> got = Pixels(b);
        int filled = 0, differing = 0;
        for (size_t i = 0; i < got.size(); i++) {
            // The filled pixels are counted so that a fill that does nothing on either side cannot
            // pass as agreement.
            filled += got[i] == c.fill ? 1 : 0;
            // ReadPpm delivers 24-bit colours, so the top byte of the brush pixels is masked off
            // first.
            differing += (got[i] & 0xFFFFFF) != want.px[i] ? 1 : 0;
        }
        EXPECT_GT(filled, 20);
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(MaskEditTest, FloodFillStartsAndRefusals) {
    Ok("CreateBrush", {1, 8, 8, kWhite});
    // A blue wall in column 4 over the full height divides the brush into the columns 0 to 3 and 5
    // to 7.
    for (int i = 0; i < 8; i++) Ok("WriteBrushPixel", {1, 4, i, kBlue});
    // A start on the border paints nothing.
    Ok("FloodFill", {1, 4, 2, kBlue, kRed});
    for (uint32_t c : Pixels(Brush(1))) EXPECT_NE(c, kRed);
    // The wall stops the fill; CENTER is column 3 of 8.
    Ok("FloodFill", {1, -100000, 0, kBlue, kRed});
    // With eight pixels to a row, index 3 * 8 + 3 is (3, 3), on the left of the wall with index 0.
    // Index 5 is (5, 0) and 63 is (7, 7), both on the right, where the fill may not arrive.
    std::vector<uint32_t> px = Pixels(Brush(1));
    EXPECT_EQ(px[0], kRed);
    EXPECT_EQ(px[3 * 8 + 3], kRed);
    EXPECT_EQ(px[5], kWhite);
    EXPECT_EQ(px[63], kWhite);
    // Negative coordinates and those past the edge have different codes, and 8 is the first value
    // outside an 8 x 8 brush. The large negative value used above is accepted because it stands
    // for a position, so -1 and -3 test ordinary negatives.
    struct Case {
        std::vector<vltest::Value> args;
        int code;
    } cases[] = {
        {{1, -1, 0, kBlue, kRed}, ERR_NEGCOORDS},
        {{1, 0, -3, kBlue, kRed}, ERR_NEGCOORDS},
        {{1, 8, 0, kBlue, kRed}, ERR_COORDSRANGE},
        {{1, 0, 8, kBlue, kRed}, ERR_COORDSRANGE},
        {{9, 0, 0, kBlue, kRed}, ERR_FINDBRUSH},
    };
    for (const Case& c : cases) EXPECT_EQ(h->Call("FloodFill", c.args).code, c.code);
    // Three arguments pass the count but the colours are still needed.
    const vltest::Result r = h->Call("FloodFill", {1, 0, 0});
    // Only a raised error with a code other than 0 is asked for; which code it is stays open.
    EXPECT_TRUE(r.raised);
    EXPECT_NE(r.code, 0);
}

}  // namespace
