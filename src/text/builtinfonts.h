// The three built-in TrueType faces: Bitstream Vera Sans, Sans Mono and
// Serif from Debian's ttf-bitstream-vera, embedded at build time
// (embedfonts.cmake checks each file's size).
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kVeraSans[65932];
extern const uint8_t kVeraSansMono[49224];
extern const uint8_t kVeraSerif[60280];

struct vlBuiltinFace {
    const char* name;  // opened by this name, in any case
    const uint8_t* data;
    uint32_t size;
};

// In the order of the plug-in table of built-in fonts: Sans, Sans Mono,
// Serif.
constexpr int kBuiltinFaceCount = 3;
inline const vlBuiltinFace kBuiltinFaces[kBuiltinFaceCount] = {
    {"Bitstream Vera Sans", kVeraSans, sizeof kVeraSans},
    {"Bitstream Vera Sans Mono", kVeraSansMono, sizeof kVeraSansMono},
    {"Bitstream Vera Serif", kVeraSerif, sizeof kVeraSerif},
};
