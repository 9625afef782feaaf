// Shared by the text suite: the layer's start-up (the plug-in font
// services and a private fontconfig configuration that lists only the
// fixture fonts of fc/), a fixture that closes every font after each test,
// and small helpers to look at pixels and plane bits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "plugins/plugin.h"
#include "support/tempdir.h"
#include "text/font.h"
#include "text/textlayer.h"

namespace texttest {

// The TrueType fixtures made by tests/support/make_font_fixtures.py.
inline const std::string kFixtures = VL_FONT_FIXTURE_DIR;

// Before the first test: the hooks the player's start-up fills, and a
// fontconfig configuration of the suite's own (only the fixture fonts of
// fc/, its cache in a private directory), set before anything starts
// fontconfig, so the system's fonts never take part. After the last test
// the directory goes.
class TextEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "vlfontconfig-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no directory for fontconfig");
        dir_ = pattern;
        const std::string conf = dir_ + "/fonts.conf";
        std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                            << "  <dir>" << kFixtures << "/fc</dir>\n  <cachedir>" << dir_ << "/cache</cachedir>\n"
                            << "</fontconfig>\n";
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        InstallPluginHost();
        InstallTextLayer();
    }
    void TearDown() override {
        FreeAllFonts();
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }

private:
    std::string dir_;
};

inline ::testing::Environment* const kTextEnvironment = ::testing::AddGlobalTestEnvironment(new TextEnvironment);

// Fonts opened through Open are closed when the test ends (unless it
// closed them with Close), then the font services are shut down.
class FontTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (vlFont* f : opened) CloseFontObject(f);
        opened.clear();
        FreeAllFonts();
    }

    vlFont* Open(const char* name, int32_t size, int32_t engine, int32_t cache = 1, int32_t linked = 0,
                 int* error = nullptr) {
        vlFont* font = nullptr;
        const int err = OpenFontObject(name, size, engine, cache, linked, &font);
        if (error != nullptr) *error = err;
        if (err != 0) return nullptr;
        if (font != DefaultFont()) opened.push_back(font);
        return font;
    }
    void Close(vlFont* font) {
        opened.erase(std::remove(opened.begin(), opened.end(), font), opened.end());
        CloseFontObject(font);
    }
    std::vector<vlFont*> opened;

    vlTextExtent Measure(vlFont* font, const std::string& text, uint32_t style = TEXTSTYLE_NORMAL,
                         int32_t encoding = ENCODING_ISO8859_1) {
        vlTextExtent e = {};
        MeasureText(font, text.data(), int32_t(text.size()), style, encoding, &e);
        return e;
    }
};

// A bitmap of the size filled with a colour, freed with the object.
class Bitmap {
public:
    Bitmap(int32_t w, int32_t h, uint32_t colour = 0) : bitmap_(AllocVLBitMap(w, h, 0)) {
        if (bitmap_ == nullptr) throw std::runtime_error("no bitmap");
        RectFill(bitmap_, 0, 0, w, h, colour);
    }
    ~Bitmap() { FreeVLBitMap(bitmap_); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    vlBitMap* get() const { return bitmap_; }
    uint32_t At(int32_t x, int32_t y) const { return ReadVLPixel(bitmap_, x, y, 0); }

private:
    vlBitMap* bitmap_;
};

// A 1-bit mask (depth 1) or an 8-bit alpha plane, clear.
class Plane {
public:
    Plane(int32_t w, int32_t h, bool alpha)
        : plane_(alpha ? AllocAlphaBitMap(w, h, 1) : AllocMaskBitMap(nullptr, w, h, 1)), alpha_(alpha) {
        if (plane_ == nullptr) throw std::runtime_error("no plane");
    }
    ~Plane() {
        if (alpha_)
            FreeAlphaBitMap(plane_);
        else
            FreeMaskBitMap(plane_);
    }
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;
    vlPlane* get() const { return plane_; }
    // Puts a glyph image (1-bit rows, or 8-bit coverage, pitch bytes a row)
    // at (x, y) as the engines draw into planes: set bits are set, non-zero
    // coverage replaces. False when a pixel would fall outside.
    bool Put(int64_t x, int64_t y, const uint8_t* image, int pitch, unsigned width, unsigned rows) {
        for (unsigned r = 0; r < rows; r++) {
            const uint8_t* src = image + r * unsigned(pitch);
            for (unsigned c = 0; c < width; c++) {
                const int64_t px = x + c, py = y + r;
                const bool ink = alpha_ ? src[c] != 0 : (src[c / 8] & (0x80 >> (c % 8))) != 0;
                if (!ink) continue;
                if (px < 0 || py < 0 || px >= plane_->bytesPerRow * (alpha_ ? 1 : 8) || py >= plane_->rows) return false;
                uint8_t* row = plane_->memory + py * plane_->bytesPerRow;
                if (alpha_)
                    row[px] = src[c];
                else
                    row[px / 8] |= uint8_t(0x80 >> (px % 8));
            }
        }
        return true;
    }
    // Planes of the same size hold the same bytes, and some ink.
    ::testing::AssertionResult SameInk(const Plane& other) const {
        const size_t bytes = size_t(plane_->bytesPerRow) * size_t(plane_->rows);
        const std::vector<uint8_t> a(plane_->memory, plane_->memory + bytes),
            b(other.plane_->memory, other.plane_->memory + bytes);
        if (std::count_if(a.begin(), a.end(), [](uint8_t v) { return v != 0; }) == 0)
            return ::testing::AssertionFailure() << "no ink";
        if (a != b) return ::testing::AssertionFailure() << "the planes differ";
        return ::testing::AssertionSuccess();
    }
    int Bit(int32_t x, int32_t y) const { return (plane_->memory[y * plane_->bytesPerRow + x / 8] >> (7 - x % 8)) & 1; }
    uint8_t Byte(int32_t x, int32_t y) const { return plane_->memory[y * plane_->bytesPerRow + x]; }

private:
    vlPlane* plane_;
    bool alpha_;
};

// A text drawn at x, y (within the clip, NULL for none) into a w x h plane,
// an alpha plane anti-aliased and a mask otherwise, and in a colour into a
// bitmap of that size, and its measurements.
struct DrawnText {
    DrawnText(vlFont* font, const std::string& text, uint32_t style, int32_t encoding, int32_t x, int32_t y,
              const vlTextClip* clip, int32_t w, int32_t h)
        : alpha((style & TEXTSTYLE_ANTIALIAS) != 0), plane(w, h, alpha), colour(w, h, 0x102030), width(w), height(h) {
        RenderText(font, plane.get(), nullptr, x, y, text.data(), int32_t(text.size()), style, encoding, clip,
                   RENDERMODE_PLANE);
        RenderText(font, colour.get(), nullptr, x, y, text.data(), int32_t(text.size()), style, encoding, clip,
                   0x33CC99);
        MeasureText(font, text.data(), int32_t(text.size()), style, encoding, &extent);
    }
    // The same ink in the plane and the same pixels in the colour as
    // other's, and the same measurements. Monochrome glyphs drawn in parts
    // may differ in up to edgePixels pixels on the edges of other's ink:
    // FreeType's monochrome rasteriser splits its work into bands by the
    // bitmap's size, so the bits of the same outline at the same place can
    // differ between bitmaps of other sizes where an edge runs within 1/64
    // of a pixel's centre.
    void ExpectSame(const DrawnText& other, int edgePixels = 0) const {
        int differ = 0, inside = 0, ink = 0;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) {
                auto at = [&](const Plane& q, int32_t px, int32_t py) {
                    if (px < 0 || py < 0 || px >= width || py >= height) return 0;
                    return alpha ? int(q.Byte(px, py)) : q.Bit(px, py);
                };
                ink += at(other.plane, x, y) != 0;
                if (at(plane, x, y) == at(other.plane, x, y)) continue;
                differ++;
                const int v = at(other.plane, x, y);
                const int left = at(other.plane, x - 1, y), right = at(other.plane, x + 1, y);
                if (left == v && right == v && at(other.plane, x, y - 1) == v && at(other.plane, x, y + 1) == v)
                    inside++;
            }
        EXPECT_GT(ink, 0);
        EXPECT_LE(differ, edgePixels) << "plane";
        EXPECT_EQ(inside, 0) << "plane pixels off the edges";
        int colours = 0;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++) colours += colour.At(x, y) != other.colour.At(x, y);
        EXPECT_LE(colours, edgePixels) << "colour";
        const vlTextExtent &a = extent, &b = other.extent;
        EXPECT_EQ(std::tie(a.width, a.minX, a.minY, a.maxX, a.maxY), std::tie(b.width, b.minX, b.minY, b.maxX, b.maxY));
    }
    bool alpha;
    Plane plane;
    Bitmap colour;
    vlTextExtent extent{};
    int32_t width, height;
};

}  // namespace texttest
