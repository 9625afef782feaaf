// Plane and pixel operations of the graphics library over the pixel
// engine's kernels.

#include "display/planeops.h"

#include <algorithm>
#include <cstring>

#include "pixel/alpha.h"
#include "pixel/bitmapset.h"
#include "pixel/coverblend.h"
#include "pixel/drawstyle.h"
#include "pixel/format.h"
#include "pixel/plane.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/pblit.h"

namespace {

// What is known of a plane's extent: columns (bytes, or bits of a mask)
// and rows; a borrowed header knows no rows (INT64_MAX then).
int64_t PlaneColumns(const vlPlane* p, bool mask) { return int64_t{p->bytesPerRow} * (mask ? 8 : 1); }
// With INT64_MAX the other limits in CutPair decide alone, so for a borrowed header the caller
// answers for the rows.
int64_t PlaneRows(const vlPlane* p) { return p->rows > 0 ? p->rows : INT64_MAX; }

// Cuts a copy between two areas to both: negative positions move the
// other side along, then the size is cut to each area's extent. False
// when nothing is left.
bool CutPair(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int64_t srcCols,
             int64_t srcRows, int64_t dstCols, int64_t dstRows) {
    // Worked in 64 bits so that negating the lowest 32-bit position, or adding a shift, cannot
    // overflow.
    int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
    // Both sides move by the same shift, the larger of the two needed, so each source pixel keeps
    // its destination. With sx -3, dx 2 and w 10 the shift is 3, giving sx 0, dx 5 and w 7; a
    // destination 8 columns wide then cuts w to 3.
    const int64_t shiftX = std::max<int64_t>({0, -SX, -DX}), shiftY = std::max<int64_t>({0, -SY, -DY});
    SX += shiftX, DX += shiftX, W -= shiftX;
    SY += shiftY, DY += shiftY, H -= shiftY;
    W = std::min({W, srcCols - SX, dstCols - DX});
    H = std::min({H, srcRows - SY, dstRows - DY});
    // The references are written only when something is left, so after false the caller's values
    // are unchanged.
    if (W <= 0 || H <= 0) return false;
    sx = int32_t(SX), sy = int32_t(SY), dx = int32_t(DX), dy = int32_t(DY), w = int32_t(W), h = int32_t(H);
    return true;
}

// Callers test this before they use a plane's memory or extent; a header without memory or with no
// row length counts as no plane.
bool Usable(const vlPlane* p) { return p != nullptr && p->memory != nullptr && p->bytesPerRow > 0; }

}  // namespace

void BlendBitMap(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
                 vlPlane* alpha) {
    // Tested before the source and the plane, so a missing destination is reported even when those
    // are missing too.
    if (dst == nullptr) {
        ShowMessage("ERROR! BLTALPHABITMAP() CALLED WITH DST=NULL!\n");
        return;
    }
    if (src == nullptr || !Usable(alpha)) return;
    // Picture and alpha are read at the same sx and sy, so the smaller of their extents limits the
    // source side.
    if (!CutPair(sx, sy, dx, dy, w, h, std::min<int64_t>(src->width, PlaneColumns(alpha, false)),
                 std::min<int64_t>(src->height, PlaneRows(alpha)), dst->width, dst->height)) {
        return;
    }
    BltAlphaBitMap(src, sx, sy, dst, dx, dy, w, h, alpha);
}

void BltAlphaChannel(vlPlane* alpha, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                     int32_t h, uint32_t colour, int32_t mode, vlPlane* dstAlpha, int32_t value,
                     const uint16_t* coverage, int32_t coverageRowLength, vlBitMap* texture) {
    if (dst == nullptr) {
        ShowMessage("ERROR! BLTALPHACHANNEL() CALLED WITH DST=NULL!\n");
        return;
    }
    // An absent plane or texture sets no limit. With neither, only negative positions and the
    // destination cut the rectangle. The size of coverage is not known here and takes no part in
    // the cut, so the caller has to supply enough of it.
    int64_t srcCols = INT64_MAX, srcRows = INT64_MAX;
    if (Usable(alpha)) srcCols = PlaneColumns(alpha, false), srcRows = PlaneRows(alpha);
    if (texture != nullptr) srcCols = std::min<int64_t>(srcCols, texture->width), srcRows = std::min<int64_t>(srcRows, texture->height);
    int64_t dstCols = dst->width, dstRows = dst->height;
    // The destination alpha is addressed with the same dx and dy as the bitmap, so both must hold
    // the rectangle.
    if (Usable(dstAlpha)) dstCols = std::min(dstCols, PlaneColumns(dstAlpha, false)), dstRows = std::min(dstRows, PlaneRows(dstAlpha));
    if (!CutPair(sx, sy, dx, dy, w, h, srcCols, srcRows, dstCols, dstRows)) return;
    vlBitMapLock d{}, t{};
    if (!LockVLBitMap(dst, &d)) return;
    if (texture != nullptr && !LockVLBitMap(texture, &t)) {
        // The destination is already locked at this point and must be released before leaving.
        UnLockVLBitMap(&d);
        return;
    }
    // A texture is used only when its pixels are as wide as the destination's, as no conversion is
    // done here. On a mismatch nothing is drawn, and both locks are still released below.
    if (texture == nullptr || t.bytesPerPixel == d.bytesPerPixel) {
        vlAlphaChannelParams p{};
        p.srcX = sx;
        p.srcY = sy;
        p.dst = d.base;
        p.dstX = dx;
        p.dstY = dy;
        p.dstRowLength = d.rowLength;
        p.width = w;
        p.height = h;
        // An unusable plane is handed to the kernel as a null pointer with row length 0, not as an
        // error.
        p.alpha = Usable(alpha) ? alpha->memory : nullptr;
        p.alphaBytesPerRow = Usable(alpha) ? alpha->bytesPerRow : 0;
        p.dstAlpha = Usable(dstAlpha) ? dstAlpha->memory : nullptr;
        p.dstAlphaBytesPerRow = Usable(dstAlpha) ? dstAlpha->bytesPerRow : 0;
        p.format = d.format;
        // For 3-byte pixels the colour goes in as 0xRRGGBB with its top byte removed, so
        // 0xFF123456 becomes 0x123456. The other depths get a value packed for the bitmap's
        // format.
        p.colour = d.bytesPerPixel == 3 ? (colour & 0xFFFFFFu) : ColorToPixel(colour, d.format);
        p.mode = mode;
        p.level = value;
        p.coverage = coverage;
        p.coverageRowLength = coverageRowLength;
        p.texture = texture != nullptr ? t.base : nullptr;
        p.textureRowLength = texture != nullptr ? t.rowLength : 0;
        switch (d.bytesPerPixel) {
            case 4: BltAlphaChannel32(&p); break;
            case 3: BltAlphaChannel24(&p); break;
            case 2: BltAlphaChannel16(&p); break;
            default: break;
        }
    }
    if (texture != nullptr) UnLockVLBitMap(&t);
    UnLockVLBitMap(&d);
}

// The rectangle is not cut here, and both the kernel and the clearing loop write into the plane,
// so the caller must keep it inside. The plane is cleared even when dst cannot be locked, which
// leaves it ready for the next shape in either case.
void BlendColourClearingPlane(vlPlane* alpha, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy,
                              int32_t w, int32_t h, uint32_t colour, uint32_t* copy, size_t copyRowLength) {
    if (dst == nullptr || !Usable(alpha) || w < 1 || h < 1) return;
    vlBitMapLock d{};
    const bool locked = LockVLBitMap(dst, &d) != 0;
    if (locked && d.bytesPerPixel == 4) {
        vlCoverageBlendParams p{};
        p.blend.srcX = sx;
        p.blend.srcY = sy;
        p.blend.dst = d.base;
        p.blend.dstX = dx;
        p.blend.dstY = dy;
        p.blend.dstRowLength = d.rowLength;
        p.blend.width = w;
        p.blend.height = h;
        p.blend.alpha = alpha->memory;
        p.blend.alphaBytesPerRow = alpha->bytesPerRow;
        p.blend.format = d.format;
        p.blend.colour = ColorToPixel(colour, d.format);
        p.blend.mode = 1;
        // The same memory as blend.alpha: the kernel reads the coverage and clears it in one pass,
        // which spares a second walk over the plane.
        p.plane = alpha->memory;
        p.copy = copy;
        p.copyRowLength = int32_t(copyRowLength);
        BlendClearingPlane32(&p);
    } else {
        // Blending must come before the clearing loop, which wipes the coverage it reads.
        // BltAlphaChannel takes its own lock on dst while this one is still held. On this path
        // copy is not written.
        if (locked) BltAlphaChannel(alpha, sx, sy, dst, dx, dy, w, h, colour, 1, nullptr, 0, nullptr, 0, nullptr);
        // Only the rectangle's bytes are cleared, not whole rows. With sx 2, sy 3 and 16 bytes per
        // row the first cleared byte is at offset 50.
        for (int32_t y = sy; y < sy + h; ++y)
            std::memset(alpha->memory + size_t(y) * size_t(alpha->bytesPerRow) + size_t(sx), 0, size_t(w));
    }
    if (locked) UnLockVLBitMap(&d);
}

void BltAlphaChannelClipped(vlPlane* alpha, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                            int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t colour,
                            int32_t mode, vlPlane* dstAlpha, int32_t value, const uint16_t* coverage,
                            int32_t coverageRowLength, vlBitMap* texture) {
    // Cuts to the sizes the caller names, which may be smaller than the real ones or may bound a
    // plane whose rows are unknown. BltAlphaChannel cuts again to what the objects hold, so the
    // rectangle can only shrink.
    if (!CutPair(sx, sy, dx, dy, w, h, srcW, srcH, dstW, dstH)) return;
    BltAlphaChannel(alpha, sx, sy, dst, dx, dy, w, h, colour, mode, dstAlpha, value, coverage, coverageRowLength,
                    texture);
}

void MergeAlphaChannelClipped(vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t w,
                              int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t mode,
                              uint32_t value) {
    if (!Usable(src) || !Usable(dst)) return;
    // On each side the smaller of the caller's size and the plane's known extent counts, so a size
    // given too large does no harm where the plane knows its rows.
    if (!CutPair(sx, sy, dx, dy, w, h, std::min<int64_t>(srcW, PlaneColumns(src, false)),
                 std::min<int64_t>(srcH, PlaneRows(src)), std::min<int64_t>(dstW, PlaneColumns(dst, false)),
                 std::min<int64_t>(dstH, PlaneRows(dst)))) {
        return;
    }
    MergeAlphaChannel(src, sx, sy, dst, dx, dy, w, h, mode, value);
}

void MaskToAlphaPlane(vlPlane* mask, int32_t sx, int32_t sy, vlPlane* alpha, int32_t dx, int32_t dy, int32_t w,
                      int32_t h, uint32_t value) {
    if (!Usable(mask) || !Usable(alpha)) return;
    // The mask is measured in bits and the alpha plane in bytes: a mask of 4 bytes per row offers
    // 32 columns, the same as an alpha plane of 32 bytes per row.
    if (!CutPair(sx, sy, dx, dy, w, h, PlaneColumns(mask, true), PlaneRows(mask), PlaneColumns(alpha, false),
                 PlaneRows(alpha))) {
        return;
    }
    vlExpandMaskParams p{};
    p.mask = mask->memory;
    p.maskX = sx;
    p.maskY = sy;
    p.maskBytesPerRow = mask->bytesPerRow;
    p.plane = alpha->memory;
    p.planeX = dx;
    p.planeY = dy;
    p.planeBytesPerRow = alpha->bytesPerRow;
    p.width = w;
    p.height = h;
    p.value = value;
    ExpandMaskToAlpha(&p);
}

void MaskToBytes(vlPlane* mask, int32_t sx, int32_t sy, vlPlane* alpha, int32_t dx, int32_t dy, int32_t w, int32_t h,
                 uint32_t value) {
    if (!Usable(mask) || !Usable(alpha)) return;
    // The cut is made here as well as in MaskToAlphaPlane, because the clearing below must cover
    // exactly the rectangle that is then set. The second cut finds nothing more to remove.
    if (!CutPair(sx, sy, dx, dy, w, h, PlaneColumns(mask, true), PlaneRows(mask), PlaneColumns(alpha, false),
                 PlaneRows(alpha))) {
        return;
    }
    // Has to come first: MaskToAlphaPlane writes only where a bit is set, so this supplies the
    // zeros for the clear bits.
    FillAlphaRect(alpha->memory, dx, dy, w, h, alpha->bytesPerRow, 0);
    MaskToAlphaPlane(mask, sx, sy, alpha, dx, dy, w, h, value);
}

void AlphaPlaneToMask(vlPlane* alpha, int32_t sx, int32_t sy, vlPlane* mask, int32_t dx, int32_t dy, int32_t w,
                      int32_t h, int32_t mode) {
    if (!Usable(alpha) || !Usable(mask)) return;
    // Units are the reverse of MaskToAlphaPlane: source columns are bytes, destination columns are
    // bits.
    if (!CutPair(sx, sy, dx, dy, w, h, PlaneColumns(alpha, false), PlaneRows(alpha), PlaneColumns(mask, true),
                 PlaneRows(mask))) {
        return;
    }
    // AlphaToMask takes the rectangle as one array in this order: source position, destination
    // position, size.
    const int32_t rect[6] = {sx, sy, dx, dy, w, h};
    AlphaToMask(alpha->memory, mask->memory, alpha->bytesPerRow, mask->bytesPerRow, mode, rect);
}

void FillAlphaPlaneRect(vlPlane* plane, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value) {
    if (!Usable(plane)) return;
    // A fill has no source, so the position is paired with a copy of itself on an unlimited side.
    // Both then shift alike: x -4 with w 10 becomes x 0 with w 6.
    int32_t ox = x, oy = y;
    if (!CutPair(ox, oy, x, y, w, h, INT64_MAX, INT64_MAX, PlaneColumns(plane, false), PlaneRows(plane))) return;
    FillAlphaRect(plane->memory, x, y, w, h, plane->bytesPerRow, value);
}

// Nothing is cut here: the points go to the kernel as they are, so they must already lie inside
// the plane.
void FillPolygonMask(vlPlane* plane, const int32_t* points, int32_t count, int32_t* work) {
    if (!Usable(plane) || points == nullptr || work == nullptr || count < 1) return;
    FillPolygonPlane(plane->memory, plane->bytesPerRow, work, points, count);
}

vlPlane* CopyMaskBitMap(vlBitMap* bitmap, vlPlane* mask, int32_t w, int32_t h) {
    if (!Usable(mask)) return nullptr;
    vlPlane* copy = AllocMaskBitMap(bitmap, w, h, 0);
    if (copy == nullptr) return nullptr;
    // The two planes may have different row lengths, so rows are copied one by one and only as far
    // as the shorter one reaches.
    const int32_t bytes = std::min(copy->bytesPerRow, mask->bytesPerRow);
    // When the mask's rows are unknown this gives h, and the caller must be sure the mask has that
    // many.
    const int64_t rows = std::min<int64_t>(h, PlaneRows(mask));
    for (int64_t j = 0; j < h; j++) {
        uint8_t* to = copy->memory + j * copy->bytesPerRow;
        // Clears the whole row before copying, so columns and rows the source lacks end up as 0.
        // With 8 bytes per row in the copy and 4 in the mask, the last 4 stay 0.
        std::memset(to, 0, size_t(copy->bytesPerRow));
        if (j < rows) std::memcpy(to, mask->memory + j * mask->bytesPerRow, size_t(bytes));
    }
    return copy;
}

vlPlane* CopyAlphaBitMap(vlPlane* alpha, int32_t w, int32_t h) {
    if (!Usable(alpha)) return nullptr;
    vlPlane* copy = AllocAlphaBitMap(w, h, 1);
    if (copy == nullptr) return nullptr;
    const int32_t bytes = std::min(copy->bytesPerRow, alpha->bytesPerRow);
    const int64_t rows = std::min<int64_t>(h, PlaneRows(alpha));
    // Stops at the source's last row and, unlike CopyMaskBitMap, clears nothing itself: bytes the
    // source does not cover keep what AllocAlphaBitMap left there.
    for (int64_t j = 0; j < rows; j++) {
        std::memcpy(copy->memory + j * copy->bytesPerRow, alpha->memory + j * alpha->bytesPerRow, size_t(bytes));
    }
    return copy;
}
