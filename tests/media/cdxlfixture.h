// Writes CDXL files for the video tests: chunks of one size with a 32-byte
// header, a palette of 12-bit colours, the picture as bit planes (rows
// padded to 16 pixels) and signed 8-bit sound.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vltest {

struct CdxlSpec {
    int width = 16, height = 8, planes = 4;
    int info = 0;                     // 1: HAM
    std::vector<uint16_t> palette = std::vector<uint16_t>(16, 0);
    int audioSize = 0;
    uint32_t chunkSize = 0;           // 0: exactly the parts
    int frames = 2;
    int type = 1;
    // The pen of pixel (x, y) of frame f, and the palette of frame f.
    std::function<uint8_t(int f, int x, int y)> pen = [](int, int, int) { return 0; };
    std::function<std::vector<uint16_t>(int f)> framePalette;
    std::function<int8_t(int f, int i)> sample = [](int, int) { return 0; };
    // Cuts the file after this many bytes (0: whole).
    size_t truncate = 0;

    int RowBytes() const { return (width + 15) / 16 * 2; }
    uint32_t Parts() const {
        return 32 + static_cast<uint32_t>(palette.size() * 2) + static_cast<uint32_t>(planes * height * RowBytes()) +
               static_cast<uint32_t>(audioSize);
    }
    uint32_t Chunk() const { return chunkSize != 0 ? chunkSize : Parts(); }
};

inline void PutBe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> CdxlBytes(const CdxlSpec& s) {
    std::vector<uint8_t> out;
    const uint32_t chunk = s.Chunk();
    for (int f = 0; f < s.frames; ++f) {
        const size_t start = out.size();
        const std::vector<uint16_t> pal = s.framePalette ? s.framePalette(f) : s.palette;
        out.push_back(static_cast<uint8_t>(s.type));
        out.push_back(static_cast<uint8_t>(s.info));
        PutBe(out, chunk, 4);
        PutBe(out, f == 0 ? 0 : chunk, 4);
        PutBe(out, static_cast<uint32_t>(f), 4);
        PutBe(out, static_cast<uint32_t>(s.width), 2);
        PutBe(out, static_cast<uint32_t>(s.height), 2);
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(s.planes));
        PutBe(out, static_cast<uint32_t>(pal.size() * 2), 2);
        PutBe(out, static_cast<uint32_t>(s.audioSize), 2);
        out.resize(out.size() + 8, 0);
        for (uint16_t w : pal) PutBe(out, w, 2);
        const int rb = s.RowBytes();
        for (int p = 0; p < s.planes; ++p)
            for (int y = 0; y < s.height; ++y)
                for (int b = 0; b < rb; ++b) {
                    uint8_t byte = 0;
                    for (int bit = 0; bit < 8; ++bit) {
                        const int x = b * 8 + bit;
                        if (x < s.width && ((s.pen(f, x, y) >> p) & 1)) byte |= static_cast<uint8_t>(0x80 >> bit);
                    }
                    out.push_back(byte);
                }
        for (int i = 0; i < s.audioSize; ++i) out.push_back(static_cast<uint8_t>(s.sample(f, i)));
        if (out.size() - start < chunk) out.resize(start + chunk, 0);
    }
    if (s.truncate != 0 && s.truncate < out.size()) out.resize(s.truncate);
    return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream o(path, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vltest
