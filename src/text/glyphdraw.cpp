/*
 * Draws one glyph image, 1-bit or 8-bit coverage, into a bitmap or a plane. Each drawing routine
 * works on a copy of the caller's box, cuts it to the destination's size and hands what is left to
 * a blitter, doing nothing when the box is empty. The text's clip rectangle is not applied here
 * unless the caller runs ClipGlyphBox first. DrawGlyphImage chooses the routine from the image
 * kind and the mode, and GlyphDestinationExtent gives the destination's size in the form
 * ClipGlyphBox takes, so a caller can find the visible part before it renders one.
 */
#include "text/glyphdraw.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "pixel/alpha.h"
#include "pixel/format.h"
#include "pixel/plane.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

namespace {

// Cuts the box to [0, width) x [0, height) of the destination.
bool ClipToSize(vlGlyphBox* b, int64_t width, int64_t height) {
    // A negative position moves the source origin inwards by the same amount: dx -3, sx 0 and
    // width 10 become dx 0, sx 3 and width 7.
    if (b->dx < 0) {
        b->sx -= b->dx;
        b->width += b->dx;
        b->dx = 0;
    }
    if (b->dy < 0) {
        b->sy -= b->dy;
        b->height += b->dy;
        b->dy = 0;
    }
    // A box wholly outside ends with a width or height of zero or less, here or in the cuts above,
    // and the return value reports it: dx 100 in a width of 90 gives -10.
    b->width = std::min(b->width, width - b->dx);
    b->height = std::min(b->height, height - b->dy);
    return b->width > 0 && b->height > 0;
}

// A row count of zero or less counts as unknown and becomes INT32_MAX, so the box is cut at the
// top of such a plane but not at any real last row.
int64_t PlaneRowsKnown(const vlPlane* p) { return p->rows > 0 ? p->rows : INT32_MAX; }

}  // namespace

bool ClipGlyphBox(vlGlyphBox* b, const vlTextClip* clip) {
    // An empty box fails even without a clip, so true means there is something to draw.
    if (b->width <= 0 || b->height <= 0) return false;
    if (clip == nullptr) return true;
    // The edges are summed in 64 bits, so a clip with a large x and width cannot wrap.
    const int64_t left = clip->x, top = clip->y;
    const int64_t right = left + clip->width, bottom = top + clip->height;
    // With a clip starting at 10, a box at dx 4 with width 20 becomes dx 10, width 14, and sx
    // grows by 6.
    if (b->dx < left) {
        b->sx += left - b->dx;
        b->width -= left - b->dx;
        b->dx = left;
    }
    if (b->dy < top) {
        b->sy += top - b->dy;
        b->height -= top - b->dy;
        b->dy = top;
    }
    b->width = std::min(b->width, right - b->dx);
    b->height = std::min(b->height, bottom - b->dy);
    return b->width > 0 && b->height > 0;
}

void PointPlaneAt(vlPlane* header, const uint8_t* memory, int32_t bytesPerRow, int32_t rows) {
    // The header only reads through the pointer.
    InitBorrowedPlaneHeader(header, const_cast<uint8_t*>(memory), bytesPerRow);
    header->rows = rows;
}

void DrawGlyphBits(vlPlane* glyph, const vlGlyphBox& box, vlBitMap* destination, uint32_t colour) {
    vlGlyphBox b = box;
    if (destination == nullptr || !ClipToSize(&b, destination->width, destination->height)) return;
    // After the cut the destination position and size fit the bitmap, so narrowing them to 32 bits
    // loses nothing. The source corner relies on the caller's box lying inside the glyph image.
    BltTemplate(glyph, int32_t(b.sx), int32_t(b.sy), destination, int32_t(b.dx), int32_t(b.dy), int32_t(b.width),
                int32_t(b.height), colour);
}

void SetGlyphBits(vlPlane* glyph, const vlGlyphBox& box, vlPlane* destination) {
    vlGlyphBox b = box;
    // A mask holds eight pixels a byte, so 10 bytes a row accept columns 0 to 79.
    if (destination == nullptr ||
        !ClipToSize(&b, int64_t{destination->bytesPerRow} * 8, PlaneRowsKnown(destination)))
        return;
    // OR keeps the bits that earlier glyphs set, so overlapping glyphs add up in the mask.
    MaskBltTemplate(glyph, int32_t(b.sx), int32_t(b.sy), destination, int32_t(b.dx), int32_t(b.dy),
                    int32_t(b.width), int32_t(b.height), MASKMODE_OR);
}

void CopyGlyphPixels(vlBitMap* glyph, vlPlane* mask, const vlGlyphBox& box, vlBitMap* destination) {
    vlGlyphBox b = box;
    if (destination == nullptr || glyph == nullptr || !ClipToSize(&b, destination->width, destination->height))
        return;
    BltMask(glyph, int32_t(b.sx), int32_t(b.sy), destination, int32_t(b.dx), int32_t(b.dy), int32_t(b.width),
            int32_t(b.height), mask);
}

void BlendGlyphCoverage(const uint8_t* coverage, int32_t pitch, const vlGlyphBox& box, vlBitMap* destination,
                        uint32_t colour) {
    vlGlyphBox b = box;
    if (destination == nullptr || coverage == nullptr ||
        !ClipToSize(&b, destination->width, destination->height))
        return;
    vlBitMapLock lock = {};
    // Locking comes after the cut, so a glyph with nothing visible never locks the bitmap. Past
    // this point every path must reach the unlock below.
    if (LockVLBitMap(destination, &lock) == 0) return;
    vlAlphaChannelParams p = {};
    p.srcX = int32_t(b.sx);
    p.srcY = int32_t(b.sy);
    p.dst = lock.base;
    p.dstX = int32_t(b.dx);
    p.dstY = int32_t(b.dy);
    p.dstRowLength = lock.rowLength;
    p.width = int32_t(b.width);
    p.height = int32_t(b.height);
    p.alpha = coverage;
    p.alphaBytesPerRow = pitch;
    p.format = lock.format;
    // Three-byte pixels take the plain RGB value with the top byte dropped; other depths need the
    // colour in the bitmap's own pixel format.
    p.colour = lock.bytesPerPixel == 3 ? (colour & 0xFFFFFF) : ColorToPixel(colour, lock.format);
    p.mode = 1;
    switch (lock.bytesPerPixel) {
    case 4: BltAlphaChannel32(&p); break;
    case 3: BltAlphaChannel24(&p); break;
    case 2: BltAlphaChannel16(&p); break;
    default: break;
    }
    UnLockVLBitMap(&lock);
}

void MergeGlyphCoverage(const uint8_t* coverage, int32_t pitch, const vlGlyphBox& box, vlPlane* destination) {
    vlGlyphBox b = box;
    if (destination == nullptr || destination->memory == nullptr || coverage == nullptr ||
        !ClipToSize(&b, destination->bytesPerRow, PlaneRowsKnown(destination)))
        return;
    vlMergeAlphaParams p = {};
    p.src = coverage;
    p.srcX = int32_t(b.sx);
    p.srcY = int32_t(b.sy);
    p.dst = destination->memory;
    p.dstX = int32_t(b.dx);
    p.dstY = int32_t(b.dy);
    p.width = int32_t(b.width);
    p.height = int32_t(b.height);
    p.srcBytesPerRow = pitch;
    p.dstBytesPerRow = destination->bytesPerRow;
    p.mode = 1;
    MergeAlphaPlanes(&p);
}

vlTextClip GlyphDestinationExtent(const void* destination, int32_t mode, bool mono) {
    // An empty extent makes ClipGlyphBox reject every box, so no glyph is drawn without a
    // destination.
    if (destination == nullptr) return {0, 0, 0, 0};
    if (mode == RENDERMODE_PLANE) {
        const auto* p = static_cast<const vlPlane*>(destination);
        const int64_t width = int64_t{p->bytesPerRow} * (mono ? 8 : 1);
        // Eight pixels a byte can pass the 32-bit range: 300,000,000 bytes a row would be
        // 2,400,000,000 pixels, so the width is capped.
        return {0, 0, int32_t(std::min<int64_t>(width, INT32_MAX)), p->rows > 0 ? p->rows : INT32_MAX};
    }
    const auto* b = static_cast<const vlBitMap*>(destination);
    return {0, 0, b->width, b->height};
}

void DrawGlyphImage(const uint8_t* image, int32_t pitch, int32_t rows, bool mono, const vlGlyphBox& box,
                    void* destination, int32_t mode) {
    if (!mono) {
        if (mode == RENDERMODE_PLANE)
            MergeGlyphCoverage(image, pitch, box, static_cast<vlPlane*>(destination));
        else
            BlendGlyphCoverage(image, pitch, box, static_cast<vlBitMap*>(destination), uint32_t(mode));
        return;
    }
    vlPlane header = {};
    PointPlaneAt(&header, image, pitch, rows);
    if (mode == RENDERMODE_PLANE)
        SetGlyphBits(&header, box, static_cast<vlPlane*>(destination));
    else
        DrawGlyphBits(&header, box, static_cast<vlBitMap*>(destination), uint32_t(mode));
}

vlGlyphScratch::~vlGlyphScratch() { FreeMemory(bytes_); }

uint8_t* vlGlyphScratch::Cleared(size_t bytes) {
    // Growing frees the old block before allocating, as its contents need not survive. An earlier
    // pointer from this method is therefore dead after a larger request. On failure the size falls
    // to 0, so the next call tries to allocate again.
    if (bytes > size_) {
        FreeMemory(bytes_);
        bytes_ = static_cast<uint8_t*>(AllocMemory(bytes, 0));
        size_ = bytes_ != nullptr ? bytes : 0;
        if (bytes_ == nullptr) return nullptr;
    }
    std::memset(bytes_, 0, bytes);
    return bytes_;
}
