// The global text style that every text operation starts from. Its eight
// fields are copied verbatim into text layers and laid-out runs, so their
// order is fixed.
#pragma once

#include <cstdint>


struct vlFont;

struct vlTextState {
    uint32_t style;            // 1 NORMAL, 2 BOLD, 4 ITALIC, 8 UNDERLINED, 16 ANTIALIAS, 32 SHADOW, 64 EDGE
    uint32_t color;            // 0xRRGGBB; top byte is transparency (0 opaque)
    uint32_t shadowColor;
    uint32_t edgeColor;
    int32_t shadowDistance;    // kept within 1..64
    uint32_t shadowDirection;  // 0..7, one of the SHDW* values
    int32_t edgeSize;          // kept within 1..64
    vlFont* font;
};
