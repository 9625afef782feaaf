// The preload nodes of the end-to-end display tests: display 1 of a size
// and colour, and the navy 64 x 48 one most of them use.
#pragma once

#include "vlpack.h"

constexpr int kNavyWidth = 64, kNavyHeight = 48;
constexpr uint32_t kNavy = 0x000080;

// Display 1 of the size, filled with the colour.
inline vlpack::PreloadNode DisplayNode(int width, int height, uint32_t colour) {
    vlpack::DisplayRecord record;
    record.width = width;
    record.height = height;
    record.color = colour;
    vlpack::PreloadNode display;
    display.kind = 10;
    display.id = 1;
    display.hasName = false;
    display.record = record.Bytes(vlpack::Version{});
    return display;
}

inline vlpack::PreloadNode NavyDisplayNode(int width = kNavyWidth, int height = kNavyHeight) {
    return DisplayNode(width, height, kNavy);
}
