// Reads the 24-bit BMP files that SaveSnapshot writes, for the tests that
// check an applet's pictures pixel by pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vltest {

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The BMP's pixel (x, y counted from the top) as 0xRRGGBB.
inline uint32_t BMPPixel(const std::vector<uint8_t>& b, int x, int y) {
    const int w = int(LE32(b, 18)), h = int(LE32(b, 22));
    const size_t row = size_t(w) * 3 + size_t(w % 4);
    const size_t at = 54 + size_t(h - 1 - y) * row + size_t(x) * 3;
    return uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at];
}

}  // namespace vltest
