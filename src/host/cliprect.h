// Rectangle clipping, the one routine that every copy and fill of the
// program cuts its rectangle with: the host's windows, the platform's
// blits and the display window output.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vlhost {

// A rectangle read at (sx, sy) and written at (dx, dy). 64-bit edges: no
// combination of 32-bit positions and sizes can overflow.
struct ClipBox {
    int64_t sx, sy, dx, dy, w, h;
};

// Cuts the rectangle so that it lies within [0, sw) x [0, sh) at (sx, sy)
// and within [0, dw) x [0, dh) at (dx, dy), each side moving with the part
// cut from the other; false when nothing is left.
inline bool ClipBlit(ClipBox& r, int64_t sw, int64_t sh, int64_t dw, int64_t dh) {
    if (r.sx < 0) { r.dx -= r.sx; r.w += r.sx; r.sx = 0; }
    if (r.sy < 0) { r.dy -= r.sy; r.h += r.sy; r.sy = 0; }
    if (r.dx < 0) { r.sx -= r.dx; r.w += r.dx; r.dx = 0; }
    if (r.dy < 0) { r.sy -= r.dy; r.h += r.dy; r.dy = 0; }
    r.w = std::min({r.w, sw - r.sx, dw - r.dx});
    r.h = std::min({r.h, sh - r.sy, dh - r.dy});
    return r.w > 0 && r.h > 0;
}

// A rectangle at (dx, dy) inside one width x height area.
inline bool ClipFill(ClipBox& r, int64_t width, int64_t height) {
    r.sx = r.dx;
    r.sy = r.dy;
    return ClipBlit(r, width, height, width, height);
}

}  // namespace vlhost
