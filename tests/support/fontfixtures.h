// Writes font files for the font tests: Amiga bitmap fonts (a ".font"
// contents file and size files, monochrome or colour), "otag" files of
// outline fonts, and resource forks stored as files. Every byte is written
// here, so a test can make any field wrong by patching the bytes at the
// offsets below. (TrueType fixtures come from make_font_fixtures.py.)
//
//     vltest::AmigaFont font;            // "A" and "B", 8 x 8, baseline 6
//     font.glyphs = {{"#.......", ...}, ...};
//     std::vector<uint8_t> size8 = font.SizeFile();
//     std::vector<uint8_t> contents = vltest::ContentsFile({{"Foo/8", 8}});
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

inline void PutU16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}
inline void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}
inline void AppendU16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void AppendU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (24 - 8 * i)));
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Absolute offsets of the size file's fields.
namespace amiga {
constexpr size_t kHunk = 32;  // every stored offset counts from here
constexpr size_t kFileId = 50, kYSize = 110, kStyle = 112, kFlags = 113, kXSize = 114, kBaseline = 116;
constexpr size_t kLoChar = 122, kHiChar = 123, kCharData = 124, kModulo = 128, kCharLoc = 130;
constexpr size_t kCharSpace = 134, kCharKern = 138;
constexpr size_t kDepth = 144, kPlanePick = 148, kColorTable = 150, kPlaneData = 154;
constexpr size_t kHeaderEnd = 186;
}  // namespace amiga

// An Amiga bitmap font of one size. Glyphs are rows of "#" and "."
// (monochrome) or of palette digits "0".."9" (colour); each glyph's width is
// its rows' length, and they sit side by side in the strip.
struct AmigaFont {
    int ySize = 8;
    int xSize = 8;
    int baseline = 6;
    uint8_t style = 0;  // 0x40: colour
    uint8_t flags = 0;  // 0x20: proportional
    uint8_t loChar = 'A';
    uint8_t hiChar = 'B';
    // hiChar - loChar + 2 glyphs: one per code and the not-defined glyph.
    std::vector<std::vector<std::string>> glyphs;
    std::vector<int16_t> spacing;  // empty: no table
    std::vector<int16_t> kerning;  // empty: no table
    // Colour fonts.
    int depth = 2;
    uint8_t planePick = 0x03;
    std::vector<uint16_t> colors = {0x000, 0xF00, 0x0F0, 0x00F};  // 0x0RGB

    bool Colour() const { return (style & 0x40) != 0; }

    // The strip's bytes per row: the glyphs' widths, rounded up to 16 bits.
    int Modulo() const {
        int width = 0;
        for (const auto& g : glyphs) width += g.empty() ? 0 : int(g[0].size());
        return (width + 15) / 16 * 2;
    }

    std::vector<uint8_t> SizeFile() const {
        if (glyphs.size() != size_t(hiChar - loChar + 2)) throw std::logic_error("one glyph per code and one more");
        std::vector<uint8_t> b(amiga::kHeaderEnd, 0);
        PutU32(b, 0, 0x000003F3);  // a load file's hunk header
        PutU32(b, amiga::kHunk, 0x70FF4E75);  // moveq #-1,d0; rts
        PutU16(b, amiga::kFileId, 0x0F80);
        PutU16(b, amiga::kYSize, uint32_t(ySize));
        b[amiga::kStyle] = style;
        b[amiga::kFlags] = flags;
        PutU16(b, amiga::kXSize, uint32_t(xSize));
        PutU16(b, amiga::kBaseline, uint32_t(baseline));
        PutU16(b, 118, 1);  // bold smear
        b[amiga::kLoChar] = loChar;
        b[amiga::kHiChar] = hiChar;
        const int modulo = Modulo();
        PutU16(b, amiga::kModulo, uint32_t(modulo));
        auto here = [&b] { return uint32_t(b.size() - amiga::kHunk); };

        // Glyph locations and the strip (one plane per bit of a colour digit).
        const int planes = Colour() ? depth : 1;
        std::vector<std::vector<uint8_t>> strip(size_t(planes), std::vector<uint8_t>(size_t(modulo * ySize), 0));
        std::vector<uint32_t> loc;
        int column = 0;
        for (const auto& g : glyphs) {
            const int width = g.empty() ? 0 : int(g[0].size());
            loc.push_back(uint32_t(column) << 16 | uint32_t(width));
            for (int y = 0; y < int(g.size()) && y < ySize; y++) {
                for (int x = 0; x < width; x++) {
                    const char c = g[size_t(y)][size_t(x)];
                    const int value = Colour() ? c - '0' : (c == '#' ? 1 : 0);
                    for (int p = 0; p < planes; p++) {
                        if (value & (1 << p)) strip[size_t(p)][size_t(y * modulo + (column + x) / 8)] |= uint8_t(0x80 >> ((column + x) % 8));
                    }
                }
            }
            column += width;
        }
        if (Colour()) {
            b[amiga::kDepth] = uint8_t(depth);
            b[amiga::kPlanePick] = planePick;
            for (int p = 0; p < planes && p < 8; p++) {
                PutU32(b, amiga::kPlaneData + size_t(4 * p), here());
                b.insert(b.end(), strip[size_t(p)].begin(), strip[size_t(p)].end());
            }
            const uint32_t words = here();
            for (uint16_t c : colors) AppendU16(b, c);
            PutU32(b, amiga::kColorTable, here());
            AppendU16(b, 0);
            AppendU16(b, uint32_t(colors.size()));
            AppendU32(b, words);
        } else {
            PutU32(b, amiga::kCharData, here());
            b.insert(b.end(), strip[0].begin(), strip[0].end());
        }
        PutU32(b, amiga::kCharLoc, here());
        for (uint32_t l : loc) AppendU32(b, l);
        if (!spacing.empty()) {
            PutU32(b, amiga::kCharSpace, here());
            for (int16_t s : spacing) AppendU16(b, uint16_t(s));
        }
        if (!kerning.empty()) {
            PutU32(b, amiga::kCharKern, here());
            for (int16_t k : kerning) AppendU16(b, uint16_t(k));
        }
        return b;
    }
};

// A contents file: entries {file name, YSize}.
inline std::vector<uint8_t> ContentsFile(const std::vector<std::pair<std::string, int>>& entries,
                                         uint16_t id = 0x0F00) {
    std::vector<uint8_t> b;
    AppendU16(b, id);
    AppendU16(b, uint32_t(entries.size()));
    for (const auto& [name, ySize] : entries) {
        std::vector<uint8_t> entry(260, 0);
        for (size_t i = 0; i < name.size() && i < 255; i++) entry[i] = uint8_t(name[i]);
        PutU16(entry, 256, uint32_t(ySize));
        b.insert(b.end(), entry.begin(), entry.end());
    }
    return b;
}

// An otag file: the file identifier with the file's size, the engine name
// and, when given, the font file (both indirect: offsets into the file) and
// the y-size factor.
inline std::vector<uint8_t> OTagFile(const std::string& engine, const std::string& fontFile,
                                     uint32_t ySizeFactor = 0) {
    std::vector<uint8_t> b;
    const int tags = 2 + (fontFile.empty() ? 0 : 1) + (ySizeFactor != 0 ? 1 : 0);
    const uint32_t strings = uint32_t(8 * (tags + 1));
    uint32_t at = strings;
    AppendU32(b, 0x80001001);
    AppendU32(b, 0);  // the size, patched below
    AppendU32(b, 0x80009002);
    AppendU32(b, at);
    at += uint32_t(engine.size() + 1);
    if (!fontFile.empty()) {
        AppendU32(b, 0x80009101);
        AppendU32(b, at);
    }
    if (ySizeFactor != 0) {
        AppendU32(b, 0x80001011);
        AppendU32(b, ySizeFactor);
    }
    AppendU32(b, 0);
    AppendU32(b, 0);
    b.insert(b.end(), engine.begin(), engine.end());
    b.push_back(0);
    b.insert(b.end(), fontFile.begin(), fontFile.end());
    b.push_back(0);
    PutU32(b, 4, uint32_t(b.size()));
    return b;
}

// A resource fork stored as a file: 256 bytes of header, then each face
// with its length before it.
inline std::vector<uint8_t> ResourceFork(const std::vector<std::vector<uint8_t>>& faces) {
    std::vector<uint8_t> b(256, 0);
    for (const auto& face : faces) {
        AppendU32(b, uint32_t(face.size()));
        b.insert(b.end(), face.begin(), face.end());
    }
    return b;
}

// A proportional 6-pixel font with kerning: "A" (3 wide), "B" (5), "C" (2)
// and the not-defined glyph (4), which characters without a glyph take.
inline AmigaFont ProportionalFont() {
    AmigaFont f;
    f.ySize = 6;
    f.baseline = 4;
    f.xSize = 7;
    f.flags = 0x20;
    f.loChar = 'A';
    f.hiChar = 'C';
    f.glyphs = {
        {".#.", "#.#", "###", "#.#", "#.#", "..."},
        {"####.", "#...#", "####.", "#...#", "####.", "....."},
        {"##", "#.", "#.", "#.", "##", ".."},
        {"####", "#..#", "#..#", "#..#", "####", "...."},
    };
    f.spacing = {4, 6, 3, 5};
    f.kerning = {1, -1, 2, 0};
    return f;
}

}  // namespace vltest
