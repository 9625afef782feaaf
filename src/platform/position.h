// Position values: special positions and sizes given by scripts. A value
// within 4999 of one of the positions is that position plus an offset.
// Declared below the runtime core because the platform's window side keeps a
// display's position with them too.
#pragma once

#include <cstdint>

enum vlPosition : int32_t {
    VL_POS_CENTER = -100000,
    VL_POS_LEFT = -90000,
    VL_POS_RIGHT = -80000,
    VL_POS_TOP = -70000,
    VL_POS_BOTTOM = -60000,
    VL_POS_LEFTOUT = -50000,
    VL_POS_RIGHTOUT = -40000,
    VL_POS_TOPOUT = -30000,
    VL_POS_BOTTOMOUT = -20000,
    VL_KEEPASPRAT = 100000,     // sizes
    VL_KEEPPOSITION = 100000,   // positions
};
constexpr int32_t VL_POS_OFFSET_RANGE = 4999;
