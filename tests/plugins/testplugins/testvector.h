// What the test vector plug-in (testvector.vlp) records of its calls. The
// plug-in hands its record out through its lookup function as the entry
// "VectorLog".
#pragma once

#include <cstddef>
#include <cstdint>

struct vlTestVectorLog {
    int extents, draws, translates, points, fontsMade, fontsFreed;
    double dx, dy;
    // The segments (end marker included) of the last path drawn.
    uint8_t lastPath[4096];
    size_t lastPathBytes;
};

// What the plug-in answers: every path measures 40 x 30 from (1, 2), and
// every drawing covers the whole plane.
constexpr double kTestExtents[4] = {1.0, 2.0, 41.0, 32.0};
constexpr double kTestPoint[2] = {7.0, 8.0};
