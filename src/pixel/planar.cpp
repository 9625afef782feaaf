/*
 * Turns bit planes into palette indexes or true-colour words, and indexes into colour words.
 * PlanarToChunky checks its arguments and picks a row loop by depth; both loops take one byte
 * column, eight pixels, at a time and build the values in Gather from a spread table filled during
 * static initialisation. The indexes it makes for depths 1 to 8 lie in packed rows, the layout
 * that ChunkyToARGB and the HAM decoders read, so those can run straight on its output.
 */
#include "pixel/planar.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// For a plane byte, eight bytes in memory order, byte i being the bit of
// pixel i (the most significant bit first): eight pixels' bits are spread
// with one lookup and moved into place with one shift per plane.
struct SpreadTable {
    std::array<uint64_t, 256> entry;
    SpreadTable() {
        for (int b = 0; b < 256; b++) {
            uint8_t bytes[8];
            // For b = 0xA0 the bytes become 1, 0, 1, 0, 0, 0, 0, 0.
            for (int i = 0; i < 8; i++) bytes[i] = uint8_t((b >> (7 - i)) & 1);
            std::memcpy(&entry[size_t(b)], bytes, 8);
        }
    }
};

const SpreadTable kSpread;

// Eight pixels' values of `count` planes (row pointers in rows), bit p from
// rows[p], at byte column `column`.
uint64_t Gather(const uint8_t* const* rows, int count, size_t column) {
    uint64_t acc = 0;
    // Each spread byte is 0 or 1 and p is at most 7, so a shift never carries into the
    // neighbouring pixel's byte, on either byte order. A pixel set in planes 0 and 2 gets 1 | 4 =
    // 5.
    for (int p = 0; p < count; p++) acc |= kSpread.entry[rows[p][column]] << p;
    return acc;
}

void ChunkyRows(const uint8_t* planes, int32_t width, int32_t height, int32_t depth, int32_t bytesPerRow,
                uint8_t* dst) {
    const size_t planeSize = size_t(bytesPerRow) * size_t(height);
    const size_t whole = size_t(width) / 8;
    const int tail = width % 8;
    const uint8_t* rows[8];
    for (int32_t y = 0; y < height; y++) {
        for (int p = 0; p < depth; p++) rows[p] = planes + size_t(p) * planeSize + size_t(y) * size_t(bytesPerRow);
        uint8_t* out = dst + size_t(y) * size_t(width);
        for (size_t c = 0; c < whole; c++) {
            uint64_t have;
            std::memcpy(&have, out + c * 8, 8);
            // Merged with what the output holds, so bits already there survive: a byte of 1 that
            // gains plane 1 becomes 3.
            have |= Gather(rows, depth, c);
            std::memcpy(out + c * 8, &have, 8);
        }
        // Output rows touch, so the last partial column must not store all eight bytes: for width
        // 10, one whole column is followed by two single pixels, and a third would land in the
        // next row.
        if (tail != 0) {
            const uint64_t acc = Gather(rows, depth, whole);
            uint8_t bytes[8];
            std::memcpy(bytes, &acc, 8);
            for (int i = 0; i < tail; i++) out[whole * 8 + size_t(i)] |= bytes[i];
        }
    }
}

void TrueColourRows(const uint8_t* planes, int32_t width, int32_t height, int32_t bytesPerRow, uint8_t* dst,
                    int32_t dstRowBytes) {
    // Rounded up, so a partly used last byte is a column too; n below then limits the pixels
    // written, for width 10 to 8 and then 2.
    const size_t columns = (size_t(width) + 7) / 8;
    const uint8_t* rows[24];
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = planes + size_t(y) * 24 * size_t(bytesPerRow);
        for (int k = 0; k < 24; k++) rows[k] = row + size_t(k) * size_t(bytesPerRow);
        // The offset is signed, so a negative dstRowBytes places each row before the previous one
        // in memory.
        uint8_t* out = dst + ptrdiff_t{dstRowBytes} * y;
        for (size_t c = 0; c < columns; c++) {
            uint8_t red[8], green[8], blue[8];
            const uint64_t r = Gather(rows, 8, c), g = Gather(rows + 8, 8, c), b = Gather(rows + 16, 8, c);
            std::memcpy(red, &r, 8);
            std::memcpy(green, &g, 8);
            std::memcpy(blue, &b, 8);
            const size_t n = std::min<size_t>(8, size_t(width) - c * 8);
            for (size_t i = 0; i < n; i++) {
                const uint32_t word = uint32_t(red[i]) << 16 | uint32_t(green[i]) << 8 | blue[i];
                std::memcpy(out + (c * 8 + i) * 4, &word, 4);
            }
        }
    }
}

// The HAM decoders: every row starts from black; control `shift` bits up.
template <int Shift>
void DecodeHold(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height) {
    // With Shift 4 the byte 0x2A splits into control 2 and value 10, widened to 0xA0 and put into
    // red. With Shift 6 the value has six bits and moves up by two.
    constexpr uint32_t kValueMask = (1u << Shift) - 1;
    constexpr int kWiden = 8 - Shift;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* s = indexes + size_t(y) * size_t(width);
        uint32_t* d = dst + size_t(y) * size_t(width);
        // Set inside the row loop, so no colour carries over from the end of the row above.
        uint32_t colour = 0;
        for (int32_t x = 0; x < width; x++) {
            const uint32_t v = s[x], value = (v & kValueMask) << kWiden;
            switch (v >> Shift) {
                // v is below 1 << Shift here, so the palette needs only 16 or 64 entries.
                case 0: colour = palette[v]; break;
                case 1: colour = (colour & ~0xFFu) | value; break;
                case 2: colour = (colour & ~0xFF0000u) | value << 16; break;
                default: colour = (colour & ~0xFF00u) | value << 8; break;
            }
            d[x] = colour;
        }
    }
}

}  // namespace

void PlanarToChunky(const uint8_t* planes, int32_t width, int32_t height, int32_t depth, int32_t bytesPerRow,
                    uint8_t* dst, int32_t dstRowBytes) {
    // The bytesPerRow test guarantees that the partly used last byte column can be read in every
    // row.
    if (planes == nullptr || dst == nullptr || width < 1 || height < 1 || bytesPerRow < (width + 7) / 8) return;
    if (depth >= 1 && depth <= 8) ChunkyRows(planes, width, height, depth, bytesPerRow, dst);
    else if (depth == 24) TrueColourRows(planes, width, height, bytesPerRow, dst, dstRowBytes);
}

void ChunkyToARGB(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height) {
    if (indexes == nullptr || dst == nullptr || palette == nullptr || width < 1 || height < 1) return;
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; i++) dst[i] = palette[indexes[i]];
}

void HAM6ToARGB(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height) {
    if (indexes == nullptr || dst == nullptr || palette == nullptr || width < 1 || height < 1) return;
    DecodeHold<4>(indexes, dst, palette, width, height);
}

void HAM8ToARGB(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height) {
    if (indexes == nullptr || dst == nullptr || palette == nullptr || width < 1 || height < 1) return;
    DecodeHold<6>(indexes, dst, palette, width, height);
}
