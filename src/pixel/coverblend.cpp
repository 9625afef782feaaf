#include "pixel/coverblend.h"

#include <cstddef>
#include <cstring>

#include "pixel/internal.h"

using namespace vlpixel;

namespace {

// How many rows ahead the next rows' lines are asked for: rows of a
// picture lie a page or so apart, where the processor's own prefetch
// stops, so each row would otherwise start with misses on both (the
// plane's rows lie side by side, which it follows).
constexpr int32_t kRowsAhead = 2;

// Asks for the lines of a row about to be written.
void PrefetchRow(const void* p, size_t bytes) {
    const auto* b = static_cast<const char*>(p);
    for (size_t k = 0; k < bytes; k += 64) __builtin_prefetch(b + k, 1, 3);
}

}  // namespace

void BlendClearingPlane32(const vlCoverageBlendParams* p) {
    const vlAlphaChannelParams& b = p->blend;
    if (b.width < 1 || b.height < 1 || p->plane == nullptr) return;
    const size_t rowBytes = static_cast<size_t>(b.width) * 4;
    vlAlphaChannelParams row = b;
    row.height = 1;
    for (int32_t y = 0; y < b.height; ++y) {
        if (y + kRowsAhead < b.height) {
            const ptrdiff_t ahead = ptrdiff_t{y} + kRowsAhead;
            PrefetchRow(PixelAddr(b.dst, b.dstRowLength, 4, b.dstX, b.dstY + ahead), rowBytes);
            if (p->copy != nullptr) PrefetchRow(PixelAddr(p->copy, p->copyRowLength, 4, 0, ahead), rowBytes);
        }
        row.srcY = b.srcY + y;
        row.dstY = b.dstY + y;
        BltAlphaChannel32(&row);
        std::memset(PlaneRow(p->plane, b.alphaBytesPerRow, row.srcY) + b.srcX, 0, static_cast<size_t>(b.width));
        if (p->copy != nullptr) {
            std::memcpy(PixelAddr(p->copy, p->copyRowLength, 4, 0, y),
                        PixelAddr(b.dst, b.dstRowLength, 4, b.dstX, row.dstY), rowBytes);
        }
    }
}
