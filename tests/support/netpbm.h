// Pictures for the image-codec oracles (netpbm's ppmtoilbm and ilbmtoppm,
// libjpeg's cjpeg and djpeg): a PPM file from colours, a PNM text back into
// colours, and a run of a tool whose output is a PNM.
//
//     vltest::WritePPM(dir + "/in.ppm", 37, 5, colours);
//     vltest::Pnm out;
//     ASSERT_TRUE(vltest::RunPnm({"/usr/bin/ilbmtoppm", dir + "/a.iff"}, &out));
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/runcapture.h"

namespace vltest {

// Writes width x height colours 0x00RRGGBB as a binary PPM (maxval 255).
inline bool WritePPM(const std::string& path, int32_t width, int32_t height, const std::vector<uint32_t>& colours) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t c : colours) {
        const char rgb[3] = {char(c >> 16), char(c >> 8), char(c)};
        out.write(rgb, 3);
    }
    return bool(out);
}

// A binary PNM of maxval 255: P6 colours, or P5 greys as R = G = B.
struct Pnm {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> colours;  // 0x00RRGGBB
};

inline bool ParsePnm(const std::string& text, Pnm* out) {
    size_t pos = 0;
    auto number = [&](int32_t* v) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r'))
            pos++;
        if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
        *v = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') *v = *v * 10 + (text[pos++] - '0');
        return true;
    };
    if (text.size() < 2 || text[0] != 'P' || (text[1] != '5' && text[1] != '6')) return false;
    const bool grey = text[1] == '5';
    pos = 2;
    int32_t maxval = 0;
    if (!number(&out->width) || !number(&out->height) || !number(&maxval) || maxval != 255) return false;
    pos++;  // the one white-space character before the samples
    const size_t samples = grey ? 1 : 3;
    if (text.size() - pos < size_t(out->width) * size_t(out->height) * samples) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
    out->colours.clear();
    for (int64_t i = 0; i < int64_t(out->width) * out->height; i++, p += samples) {
        out->colours.push_back(grey ? uint32_t(p[0]) * 0x010101u : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return true;
}

// Runs the tool (args[0] its path) and parses its standard output.
inline bool RunPnm(const std::vector<std::string>& args, Pnm* out) {
    std::string text;
    return RunCapture(args, &text) && ParsePnm(text, out);
}

}  // namespace vltest
