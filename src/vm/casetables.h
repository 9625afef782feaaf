// The Latin-1 case tables behind every case-insensitive name and comparison
// of the program. Header-only and constexpr, so that the VM's string order
// and the layers above share them: they live with the lowest of them, the VM.
//
// Only letters that have a partner in the same byte range are folded: 0xDF
// (sharp s), 0xFF (y with diaeresis) and 0xB5 (micro) have no capital in
// Latin-1, 0xD7 and 0xF7 are the multiplication and division signs, and
// 0xDE/0xFE (thorn) stay apart, so "equal ignoring case" is the same
// relation in both directions of every pair.
#pragma once

#include <array>
#include <cstdint>

namespace vlcase_detail {

constexpr bool IsLowerLatin1(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFD);
}
constexpr bool IsUpperLatin1(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDD);
}

constexpr std::array<uint8_t, 256> MakeToUpper() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) t[c] = uint8_t(IsLowerLatin1(c) ? c - 0x20 : c);
    return t;
}

constexpr std::array<uint8_t, 256> MakeToLower() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; c++) t[c] = uint8_t(IsUpperLatin1(c) ? c + 0x20 : c);
    return t;
}

// The UTF-8 form of the code points 0x80..0xFF, two bytes each.
constexpr std::array<std::array<uint8_t, 2>, 128> MakeLatin1ToUTF8() {
    std::array<std::array<uint8_t, 2>, 128> t{};
    for (int c = 0x80; c < 0x100; c++) t[c - 0x80] = {uint8_t(0xC0 | (c >> 6)), uint8_t(0x80 | (c & 0x3F))};
    return t;
}

}  // namespace vlcase_detail

inline constexpr std::array<uint8_t, 256> CaseToUpper = vlcase_detail::MakeToUpper();
inline constexpr std::array<uint8_t, 256> CaseToLower = vlcase_detail::MakeToLower();
inline constexpr std::array<std::array<uint8_t, 2>, 128> Latin1ToUTF8Pairs = vlcase_detail::MakeLatin1ToUTF8();

// One byte through the tables (the argument is taken as unsigned).
constexpr uint8_t ToUpperLatin1(unsigned char c) { return CaseToUpper[c]; }
constexpr uint8_t ToLowerLatin1(unsigned char c) { return CaseToLower[c]; }
