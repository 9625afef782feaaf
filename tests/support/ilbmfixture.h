// IFF pictures with a body of the test's choosing: a FORM of type "ILBM"
// (planes) or "PBM " (one byte per pixel) with a BMHD (size, planes, no
// mask, the compression byte), a CMAP of two colours (black, white) and a
// BODY holding exactly the given bytes, so a header can announce far more
// than the body can fill.
//
//     // 16385 x 13312, 8 planes, ByteRun1, a body of 150 bytes: 212 in all
//     std::vector<uint8_t> big = vltest::IffPicture("ILBM", 16385, 13312, 8, 1, std::vector<uint8_t>(150));
#pragma once

#include <cstdint>
#include <vector>

namespace vltest {

inline std::vector<uint8_t> IffPicture(const char* formType, uint32_t width, uint32_t height, int planes,
                                       int compression, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> b;
    auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    auto u16 = [&](uint32_t v) {
        b.push_back(uint8_t(v >> 8));
        b.push_back(uint8_t(v));
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    };
    text("FORM");
    u32(0);  // patched below
    text(formType);
    text("BMHD");
    u32(20);
    u16(width);
    u16(height);
    u32(0);  // x, y
    b.insert(b.end(), {uint8_t(planes), 0, uint8_t(compression), 0});
    u16(0);  // transparent colour
    b.insert(b.end(), {1, 1});
    u16(width);
    u16(height);
    text("CMAP");
    u32(6);
    b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    text("BODY");
    u32(uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 != 0) b.push_back(0);
    const uint32_t size = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; i++) b[4 + size_t(i)] = uint8_t(size >> (24 - 8 * i));
    return b;
}

}  // namespace vltest
