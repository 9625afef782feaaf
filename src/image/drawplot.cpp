// PlotShape: the plot context filled from a bitmap and its planes, and a
// line or a polygon drawn through it. Kept apart from the pixel commands:
// the mask-mode names of pixel/plot.h collide with the graphics library's
// constants that those read.

#include <algorithm>
#include <climits>

#include "display/geometry.h"
#include "image/drawpixels.h"
#include "pixel/coverage.h"
#include "pixel/format.h"
#include "pixel/plot.h"
#include "platform/bitmap.h"

// Fills one plot context from the locked bitmap and the planes, cuts the clip rectangle to the
// smallest of them, then draws by one of two roads: thin lines plot directly, the rest goes
// through a coverage mask. After the locks are taken, control runs down to the unlocks at the end,
// except where the texture's lock fails.
void PlotShape(int32_t x, int32_t y, int32_t width, int32_t height, vlBitMap* dst, const int32_t* points, int32_t count,
               uint32_t colour, int32_t transparency, int32_t maskMode, int filled, vlPlane* mask, vlPlane* alpha,
               const vlClipRegion* clip, vlBitMap* texture, const int32_t* line, int32_t lineWidth, int antialias,
               int32_t outlineWidth) {
    if (width < 1 || height < 1 || (line == nullptr && (points == nullptr || count < 1))) return;
    vlPlotContext c{};
    // What memory holds: every plotted pixel stays inside all of it.
    int64_t right = INT32_MAX, bottom = INT32_MAX;
    vlBitMapLock dstLock{}, textureLock{};
    // Without a destination the context's pixel fields stay zero and just the planes are given to
    // it.
    if (dst != nullptr) {
        if (!LockVLBitMap(dst, &dstLock)) return;
        c.dst = dstLock.base;
        c.dstRowLength = dstLock.rowLength;
        c.bytesPerPixel = dstLock.bytesPerPixel;
        c.format = dstLock.format;
        right = std::min<int64_t>(right, dstLock.width);
        bottom = std::min<int64_t>(bottom, dstLock.height);
    }
    if (mask != nullptr && mask->memory != nullptr) {
        c.mask = mask->memory;
        c.maskBytesPerRow = mask->bytesPerRow;
        // The mask holds eight pixels per byte, so 10 bytes per row allow 80 columns; the alpha
        // plane below holds one per byte.
        right = std::min<int64_t>(right, int64_t{mask->bytesPerRow} * 8);
        if (mask->rows > 0) bottom = std::min<int64_t>(bottom, mask->rows);
    }
    if (alpha != nullptr && alpha->memory != nullptr) {
        c.alpha = alpha->memory;
        c.alphaBytesPerRow = alpha->bytesPerRow;
        right = std::min<int64_t>(right, alpha->bytesPerRow);
        if (alpha->rows > 0) bottom = std::min<int64_t>(bottom, alpha->rows);
    }
    if (texture != nullptr && dst != nullptr) {
        if (!LockVLBitMap(texture, &textureLock)) {
            // The destination is already locked here and has to be released before leaving.
            UnLockVLBitMap(&dstLock);
            return;
        }
        // A texture of another format is left out and the plain colour is drawn. One that is used
        // narrows the limits to its own size as well.
        if (textureLock.format == c.format) {
            c.texture = textureLock.base;
            c.textureRowLength = textureLock.rowLength;
            right = std::min<int64_t>(right, textureLock.width);
            bottom = std::min<int64_t>(bottom, textureLock.height);
        }
    }
    const uint32_t rgb = colour & 0xFFFFFF;
    c.colour = rgb;
    c.pixel = ColorToPixel(rgb, c.format);
    c.red = int32_t((rgb >> 16) & 0xFF);
    c.green = int32_t((rgb >> 8) & 0xFF);
    c.blue = int32_t(rgb & 0xFF);
    // Two-byte pixels keep 5, 6 and 5 bits per channel, so the blend colours drop the bits that
    // cannot be stored: 0xFF becomes 0xF8 in red and blue and 0xFC in green.
    if (c.bytesPerPixel == 2) {
        c.red &= 0xF8;
        c.green &= 0xFC;
        c.blue &= 0xF8;
    }
    c.lineWidth = 1;
    c.opacity = c.baseOpacity = 255 - std::clamp(transparency, 0, 255);
    c.maskMode = static_cast<uint32_t>(maskMode);
    // The clip rectangle: the clip region's (its shape is indexed from its
    // corner, which is never negative), else the area; cut to the memory.
    c.clipOn = 1;
    int64_t x0 = x, y0 = y, x1 = int64_t{x} + width, y1 = int64_t{y} + height;
    if (clip != nullptr) {
        x0 = clip->x;
        y0 = clip->y;
        x1 = int64_t{clip->x} + clip->width;
        y1 = int64_t{clip->y} + clip->height;
        if (clip->shape != nullptr && clip->shape->memory != nullptr) {
            c.clipMask = clip->shape->memory;
            c.clipMaskBytesPerRow = clip->shape->bytesPerRow;
        }
    }
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    // An area at x = 90 of width 20 on a bitmap 100 wide ends at min(110, 100) = 100, which leaves
    // a clip width of 10.
    x1 = std::min(x1, right);
    y1 = std::min(y1, bottom);
    // A shape is read from the clip rectangle's corner. Had the cut at 0 moved that corner, the
    // shape would be shifted against the picture, so nothing is drawn then. Without a shape the
    // first test decides and clip, which may be null, is not touched.
    if (c.clipMask == nullptr || (x0 == int64_t{clip->x} && y0 == int64_t{clip->y})) {
        c.clipX = int32_t(x0);
        c.clipY = int32_t(y0);
        // An area wholly beyond the limits gives a negative difference, which becomes an empty
        // rectangle.
        c.clipWidth = int32_t(std::max<int64_t>(x1 - x0, 0));
        c.clipHeight = int32_t(std::max<int64_t>(y1 - y0, 0));
        if (line != nullptr && lineWidth <= 1) {
            const int32_t ax = x + line[0], ay = y + line[1], bx = x + line[2], by = y + line[3];
            if (antialias) DrawAALine(&c, ax, ay, bx, by);
            else DrawStyledLine(&c, ax, ay, bx, by);
        } else {
            vlCoverageMask* coverage = nullptr;
            uint8_t* pixels = nullptr;
            int32_t stride = 0;
            CreateCoverageMask(width, height, &coverage, &pixels, &stride);
            if (coverage != nullptr) {
                // Rasterising uses coordinates relative to the area; BltCoverageMask adds x and y
                // when it puts the mask in place. A filled polygon is rasterised with antialias
                // and outline width 0.
                if (line != nullptr) RasterizeLine(coverage, line[0], line[1], line[2], line[3], antialias, lineWidth);
                else if (filled) RasterizePolygon(coverage, points, count, 0, 0);
                else RasterizePolygon(coverage, points, count, antialias, outlineWidth);
                BltCoverageMask(pixels, x, y, &c, width, height, stride, antialias ? 0 : 1);
                FreeCoverageMask(coverage);
            }
        }
    }
    // A locked texture of the wrong format has left c.texture null, so the lock's handle is tested
    // too; otherwise that lock would stay held.
    if (c.texture != nullptr || textureLock.handle != 0) UnLockVLBitMap(&textureLock);
    if (dst != nullptr) UnLockVLBitMap(&dstLock);
}

