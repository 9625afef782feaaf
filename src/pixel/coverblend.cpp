#include "pixel/coverblend.h"

#include <cstddef>
#include <cstring>

#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/simd.h"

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
    const bool oneColour = gPath == vlPixelPath::Avx2 && b.mode == 1 && b.texture == nullptr;
    uint8_t paintBytes[4];
    StorePixel32(paintBytes, b.colour);
    const uint32_t paint = LoadNative32(paintBytes);
    const uint32_t colourBytes = ~NativeByteMask(ChannelOffsets32(b.format).a);
    for (int32_t y = 0; y < b.height; ++y) {
        const uint8_t *dstAhead = nullptr, *copyAhead = nullptr;
        if (y + kRowsAhead < b.height) {
            const ptrdiff_t ahead = ptrdiff_t{y} + kRowsAhead;
            dstAhead = PixelAddr(b.dst, b.dstRowLength, 4, b.dstX, b.dstY + ahead);
            if (p->copy != nullptr) copyAhead = PixelAddr(p->copy, p->copyRowLength, 4, 0, ahead);
            // The colour's kernel asks for them as it goes along the row:
            // a whole row's lines asked for at once wait on each other.
            if (!oneColour) {
                PrefetchRow(dstAhead, rowBytes);
                if (copyAhead != nullptr) PrefetchRow(copyAhead, rowBytes);
            }
        }
        row.srcY = b.srcY + y;
        row.dstY = b.dstY + y;
        uint8_t* plane = PlaneRow(p->plane, b.alphaBytesPerRow, row.srcY) + b.srcX;
        uint8_t* d = PixelAddr(b.dst, b.dstRowLength, 4, b.dstX, row.dstY);
        uint8_t* copy = p->copy != nullptr ? PixelAddr(p->copy, p->copyRowLength, 4, 0, y) : nullptr;
        // The colour's rows in one pass: blended, the plane cleared and the
        // pixels copied on together; the kernel leaves the last few.
        const int32_t done = oneColour ? avx2::BlendColourRowClearing32(d, copy, paint, plane, b.width, colourBytes,
                                                                          dstAhead, copyAhead)
                                       : 0;
        row.srcX = b.srcX + done;
        row.dstX = b.dstX + done;
        row.width = b.width - done;
        if (row.width > 0) BltAlphaChannel32(&row);
        std::memset(plane + done, 0, static_cast<size_t>(b.width - done));
        if (copy != nullptr) std::memcpy(copy + 4 * done, d + 4 * done, rowBytes - 4 * static_cast<size_t>(done));
    }
}
