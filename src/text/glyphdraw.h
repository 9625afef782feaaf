// Putting one glyph image into a destination, shared by the engines: the
// clip to the text's clip rectangle, 1-bit glyphs drawn in a colour or set
// into a mask plane, and 8-bit coverage blended in a colour or merged into
// an alpha plane. Every routine also keeps to the destination's own size.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "text/font.h"
#include "vm/numconv.h"

// The ink of a measured text: each glyph's box (its left column and top row
// from the pen start and the baseline, its size) widens it. Store fills the
// extent's first six fields, the box one past its last column and row; no
// ink at all gives 0, 0, 0, 0.
struct vlInkBox {
    static constexpr int64_t kNone = 10000;
    int64_t minX = kNone, minY = kNone, maxX = 0, maxY = 0;

    void Add(int64_t left, int64_t top, int64_t width, int64_t height) {
        minX = std::min(minX, left);
        maxX = std::max(maxX, left + width);
        minY = std::min(minY, top);
        maxY = std::max(maxY, top + height);
    }
    void Store(vlTextExtent* e, int64_t penWidth, int32_t fontHeight) const {
        e->width = SaturateInt32(penWidth);
        e->height = fontHeight;
        e->minX = minX == kNone ? 0 : SaturateInt32(minX);
        e->minY = minY == kNone ? 0 : SaturateInt32(minY);
        e->maxX = SaturateInt32(maxX);
        e->maxY = SaturateInt32(maxY);
    }
    // The box of a stored extent, to measure on from (an all-zero box is
    // one that had no ink).
    static vlInkBox Of(const vlTextExtent& e) {
        vlInkBox b;
        if (e.minX != 0 || e.maxX != 0 || e.minY != 0 || e.maxY != 0) b = {e.minX, e.minY, e.maxX, e.maxY};
        return b;
    }
};

// A glyph's source rectangle and where it goes. Positions are 64-bit so
// that a pen far outside the destination never wraps.
struct vlGlyphBox {
    int64_t sx, sy;  // in the glyph image
    int64_t dx, dy;  // in the destination
    int64_t width, height;
};

// Cuts the box to the clip rectangle (NULL: no cut): a left or top cut moves
// the source origin by as much. False when nothing is left.
bool ClipGlyphBox(vlGlyphBox* box, const vlTextClip* clip);

// A one-plane header over glyph bits or bytes that the caller keeps: the
// plane knows its rows, so blits never read past the glyph.
void PointPlaneAt(vlPlane* header, const uint8_t* memory, int32_t bytesPerRow, int32_t rows);

// 1-bit glyph: draws the set bits in the colour (0xRRGGBB) into the bitmap.
void DrawGlyphBits(vlPlane* glyph, const vlGlyphBox& box, vlBitMap* destination, uint32_t colour);
// 1-bit glyph: sets the destination mask's bits where the glyph's are set.
void SetGlyphBits(vlPlane* glyph, const vlGlyphBox& box, vlPlane* destination);
// Copies the glyph's pixels whose mask bit is set (the mask read at the
// glyph's coordinates) into the bitmap.
void CopyGlyphPixels(vlBitMap* glyph, vlPlane* mask, const vlGlyphBox& box, vlBitMap* destination);
// 8-bit coverage (pitch bytes a row): blends the colour into the bitmap with
// each byte as opacity (0 transparent, 255 opaque).
void BlendGlyphCoverage(const uint8_t* coverage, int32_t pitch, const vlGlyphBox& box, vlBitMap* destination,
                        uint32_t colour);
// 8-bit coverage: every non-zero byte replaces the alpha plane's byte.
void MergeGlyphCoverage(const uint8_t* coverage, int32_t pitch, const vlGlyphBox& box, vlPlane* destination);

// The destination's own extent as a clip rectangle: a bitmap's size, or a
// plane's (a byte a pixel for coverage, eight pixels a byte for 1-bit
// glyphs). RENDERMODE_PLANE is the plane; any other mode a bitmap.
vlTextClip GlyphDestinationExtent(const void* destination, int32_t mode, bool mono);
// Draws a glyph image, 8-bit coverage or 1-bit bits for mono (pitch bytes
// a row, rows rows), at the box (its source corner inside the image) as
// mode says: into a plane (RENDERMODE_PLANE: coverage merged into an
// alpha plane, bits set in a mask) or in the colour mode into a bitmap.
void DrawGlyphImage(const uint8_t* image, int32_t pitch, int32_t rows, bool mono, const vlGlyphBox& box,
                    void* destination, int32_t mode);

// Scratch memory for the parts of large glyphs that one text draws: grown
// as a part needs (a part is never larger than the destination) and freed
// with the text.
class vlGlyphScratch {
public:
    vlGlyphScratch() = default;
    vlGlyphScratch(const vlGlyphScratch&) = delete;
    vlGlyphScratch& operator=(const vlGlyphScratch&) = delete;
    ~vlGlyphScratch();
    // bytes cleared bytes, or NULL when memory is short.
    uint8_t* Cleared(size_t bytes);

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};
