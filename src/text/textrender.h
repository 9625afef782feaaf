// Styled glyph runs: measuring a piece of text with its style (emulated
// bold and italic, edge and shadow growths) and rendering a list of runs
// into one image set (an RGB bitmap with a 1-bit mask or an 8-bit alpha
// plane) with colours, emulated bold, italic and underline, shadows and
// edges, and line alignment. The edge stamps also make layer borders.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/textstate.h"
#include "text/font.h"

struct vlBitMap;
struct vlPlane;

// One run of laid-out text: a piece of one line in one style.
struct vlTextRun {
    vlTextRun* next;
    const char* text;  // in the layout's plain-text buffer (tags removed)
    int32_t length;
    int32_t x;  // pen x within the text block, line start 0
    int32_t y;  // top of the run's line: 0, h, 2h, ...
    vlTextExtent extent;
    vlTextState style;
};

// The rendered text.
struct vlTextImage {
    vlBitMap* bitmap;
    vlPlane* mask;   // 1-bit mask, when there is no alpha plane
    vlPlane* alpha;  // 8-bit alpha plane
    int32_t xOffset;  // the image's left edge from the text origin (<= 0)
    int32_t yOffset;  // its top edge (<= 0)
    int32_t width;
    int32_t fullWidth;
    int32_t height;
    int32_t startX;  // the first line's start inside the block (one-line text only)
    int32_t templateRows;  // the rows of the template each run is drawn into
    // DrawText for a layer (flag 16 without 32): where the image goes, from
    // the text origin (Print's left margin and cursor line, TextOut's
    // resolved position), before the layer's anchor.
    int32_t placedX;
    int32_t placedY;
};

// Text blocks are at most this many pixels in each direction.
constexpr int32_t kMaxTextBlock = 32767;

// Alignment values (the position constants).
constexpr int32_t TEXTALIGN_CENTER = -100000;
constexpr int32_t TEXTALIGN_LEFT = -90000;
constexpr int32_t TEXTALIGN_RIGHT = -80000;

// Measures length bytes with the style's font and style: the engine's
// extent with the font's height, then the emulated bold and italic ink, the
// ink width and the edge and shadow growths. 0 or the engine's error.
int MeasureStyledText(const char* text, int32_t length, int32_t encoding, vlTextExtent* extent,
                      const vlTextState* style);

// The rows a text's ink takes, from the top of its line: *top to *bottom
// (one past). A bitmap font keeps to its rows (0 to the font height); an
// outline font's glyphs may reach above or below them, as its extent
// tells.
void TextInkRows(const vlFont* font, const vlTextExtent& extent, int32_t* top, int32_t* bottom);

// Renders the runs into image (measureOnly: only the geometry). The image
// holds the font height + 1 rows of every line and all of the ink beyond
// them. startX is
// the first line's start (Print), wrapWidth 0 or the width beyond which
// ink is cut, align a TEXTALIGN_* value. Runs are moved by the alignment
// and the start. 0, or ERR_MEM with nothing left allocated.
int RenderTextRuns(int32_t encoding, int32_t startX, int32_t wrapWidth, int32_t align, int measureOnly,
                   vlTextRun* runs, vlTextImage* image);
// Renders the runs that RenderTextRuns measured (measureOnly) into image,
// whose geometry that gave: all of it, or only the part inside window (a
// rectangle of the image, NULL for all), with the pixels the whole image
// has there; image then holds that part (its offsets and size the part's,
// at least one pixel). 0, or ERR_MEM with nothing left allocated.
int PaintTextRuns(int32_t encoding, const vlTextRun* runs, vlTextImage* image, const vlTextClip* window);
// Pixels of the text images made so far (for tests and benchmarks).
extern int64_t TextImagePixels;
// Frees the image's planes and clears them.
void FreeTextImage(vlTextImage* image);

// A 1-bit template stamped in a colour: where its bits are set the bitmap
// gets the colour's RGB, and the mask its bit, or the alpha plane 255 minus
// the colour's top byte. Clipped to the image; negative positions are not
// drawn.
void EdgeDraw(vlPlane* templ, int32_t width, int32_t height, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha,
              int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, uint32_t colour);

// The anti-aliased edge: coverage (width x height bytes, pitch a row) is
// painted in the colour at every offset of the (2e + 1)-square around (x, y)
// and summed into the 16-bit-wide accumulation buffer (at least (width + 2e +
// 1) x (height + 2e + 1) entries, cleared first when clear is set); the
// averaged sums then become the alpha plane's values around (x, y). Sums are
// 32-bit, so no edge size wraps.
void EdgeDrawAlpha(const uint8_t* coverage, int32_t pitch, int32_t width, int32_t height, vlBitMap* bitmap,
                   vlPlane* alpha, int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t e,
                   uint32_t colour, uint32_t* buffer, int clear);

// Writes every non-zero value of a width x height coverage buffer into the
// alpha plane at (x, y), clipped, scaled by (255 - t) / 255 for the colour's
// transparency t.
void BlitCoverageToAlpha(const uint32_t* buffer, int32_t width, int32_t height, vlPlane* alpha, int32_t imageWidth,
                         int32_t imageHeight, int32_t x, int32_t y, uint32_t colour);

// The border image of a layer image set of width x height: a bitmap of
// (w + 2s + 1) x (h + 2s + 1) with the edge of the image's ink in the
// colour, with an alpha plane when the image has one (else a mask). The
// layers library gets the layer's current image set first and offsets the
// result by s. 0 or ERR_MEM (nothing returned).
int BuildBorderImage(vlBitMap* source, vlPlane* sourceMask, vlPlane* sourceAlpha, int32_t width, int32_t height,
                     uint32_t colour, int32_t size, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                     int32_t* outWidth, int32_t* outHeight);
