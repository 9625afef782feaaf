// The preload node of the end-to-end display tests: display 1, 64 x 48
// unless asked otherwise, filled navy.
#pragma once

#include "vlpack.h"

constexpr int kNavyWidth = 64, kNavyHeight = 48;
constexpr uint32_t kNavy = 0x000080;

inline vlpack::PreloadNode NavyDisplayNode(int width = kNavyWidth, int height = kNavyHeight) {
    vlpack::DisplayRecord record;
    record.width = width;
    record.height = height;
    record.color = kNavy;
    vlpack::PreloadNode display;
    display.kind = 10;
    display.id = 1;
    display.hasName = false;
    display.record = record.Bytes(vlpack::Version{});
    return display;
}
