// A colour (or texture) through an alpha channel onto 32-bit pixels, as
// BltAlphaChannel32 draws it, with the plane's rectangle left zero behind
// it and, when asked, each finished row copied on to a second 32-bit
// picture: the pass that puts a drawn path on a display, whose coverage
// plane is kept clean for the next path and whose rows go to the window
// while they are still in the cache. The bytes are exactly those of
// BltAlphaChannel32 over the rectangle, then zeroing the plane's
// rectangle, then copying the destination's rectangle; the work goes a
// row at a time.
#pragma once

#include <cstdint>

#include "pixel/alpha.h"

struct vlCoverageBlendParams {
    // The blend, as BltAlphaChannel32 takes it; its plane (alpha, read at
    // srcX, srcY) is the one zeroed.
    vlAlphaChannelParams blend;
    uint8_t* plane;  // the same memory as blend.alpha, writable
    // NULL, or where the destination's rectangle goes (its top-left pixel),
    // copyRowLength pixels a row. It shares no memory with the destination
    // or the plane.
    void* copy;
    int32_t copyRowLength;
};

void BlendClearingPlane32(const vlCoverageBlendParams* p);
