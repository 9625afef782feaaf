// Whole files as bytes and the pixels of binary PPM files, for the media
// fixtures that compare with netpbm, djpeg and ffmpeg.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace mediatest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::string& path) {
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        bytes.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        std::fclose(f);
    }
    return bytes;
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The pixels (0x00RRGGBB) of a P6 file with a maximum of 255; empty when
// it is none.
inline std::vector<uint32_t> ReadPpm(const std::string& path) {
    const Bytes p = ReadAll(path);
    if (p.size() < 2 || p[0] != 'P' || p[1] != '6') return {};
    size_t at = 2;
    for (int field = 0; field < 3; field++) {
        while (at < p.size() && std::isspace(p[at])) at++;
        while (at < p.size() && std::isdigit(p[at])) at++;
    }
    at++;
    std::vector<uint32_t> out;
    for (; at + 3 <= p.size(); at += 3) out.push_back(uint32_t(p[at]) << 16 | uint32_t(p[at + 1]) << 8 | p[at + 2]);
    return out;
}

}  // namespace mediatest
