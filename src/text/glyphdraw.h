// Putting one glyph image into a destination, shared by the engines: the
// clip to the text's clip rectangle, 1-bit glyphs drawn in a colour or set
// into a mask plane, and 8-bit coverage blended in a colour or merged into
// an alpha plane. Every routine also keeps to the destination's own size.
#pragma once

#include <cstdint>

#include "text/font.h"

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
