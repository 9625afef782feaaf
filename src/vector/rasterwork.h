// What drawing a path costs Cairo, estimated before it is drawn, so that
// the back end can refuse a path whose drawing would hold the player for
// longer than a user waits.
//
// Cairo's time goes on the edges its rasteriser is given (the path's
// lines and curves flattened, and for an outline the stroke's sides, joins,
// caps and dashes), on the rows each edge spans (its scan converter steps
// every edge through every sub-row), and on the crossings of edges (it
// keeps the edges of a row sorted by insertion, one exchange for each
// crossing). The estimate counts the edges, the rows they span in the
// plane, and, as a bound on the crossings, the pairs of edges whose boxes
// overlap (a curve's or a dashed line's pieces counted as one box of all
// its edges). Its unit is about a nanosecond of Cairo's time on the
// machine bench/vector_bench.cpp measured.
#pragma once

#include <cstdint>

#include "vlplugin.h"

// The most work a path may take to be drawn: about a second.
constexpr uint64_t kMaxRasterWork = 1000000000;

// A path drawn into a plane: device point = M (p - origin) + (m[4], m[5]),
// with M the matrix m[0..3] in Cairo's order (x' = m0 x + m2 y, y' = m1 x +
// m3 y). A plane height of 0 counts the edges alone (measuring an outline
// builds the stroke but rasterises nothing).
struct vlRasterJob {
    const void* path;
    const vlPathStyleBlock* style;
    int32_t filled;
    int32_t lineWidth;
    double m[6];
    double originX, originY;
    int32_t width, height;  // the plane
    int32_t tiles;          // times the path is walked (Cairo's surfaces are tiles of the plane)
};

// The job's work, or a number above limit as soon as it passes it; for a
// job within the limit even if all its edges crossed, that bound.
uint64_t RasterWork(const vlRasterJob& job, uint64_t limit);

// RasterWork(job, limit) <= limit, decided first by a cheaper bound on
// the work (each edge through every row, every pair of edges crossing),
// and by the work itself only where that bound passes the limit.
bool RasterWorkWithin(const vlRasterJob& job, uint64_t limit);

// Whether the style's dashes reach Cairo: a dash list with a length above
// 0 and no negative or unfinite number (others draw solid).
bool UsableDashes(const vlPathStyleBlock* s);
