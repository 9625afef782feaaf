// Styled glyph runs: measuring with styles, rendering runs into one image
// set, the edge and shadow stamps and layer borders.

#include "text/textrender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pixel/drawstyle.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "text/glyphdraw.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

// The font draws the style bit itself (a system outline font); otherwise
// the text library emulates it.
bool FontMakes(vlFont* font, uint32_t bit) { return GetOutlineFontAttr(font, bit) != 0; }

// The top byte of a colour runs from 0 (opaque) to 255 (invisible), so callers turn it round with
// 255 - Transparency(c) to get an alpha value.
uint8_t Transparency(uint32_t colour) { return uint8_t(colour >> 24); }

// The leftmost pixel is the highest bit of its byte: x = 9 reads byte 1, shifted right by 6. There
// is no range check, so x and y must lie inside the plane.
bool Bit(const vlPlane* p, int32_t x, int32_t y) {
    return (p->memory[int64_t{y} * p->bytesPerRow + x / 8] >> (7 - x % 8)) & 1;
}

void SetBit(vlPlane* p, int32_t x, int32_t y) {
    p->memory[int64_t{y} * p->bytesPerRow + x / 8] |= uint8_t(0x80 >> (x % 8));
}

void ClearPlane(vlPlane* p) { std::memset(p->memory, 0, size_t(p->bytesPerRow) * size_t(p->rows)); }

// The shear of emulated italic for row r: right above the baseline, left
// below it, one pixel per two rows (floor division).
int32_t ItalicShift(int32_t baseline, int32_t r) {
    // With baseline 10, row 0 shifts by 4, row 9 by 0, rows 10 and 11 by -1 and row 12 by -2. The
    // negative branch is spelled out because C++ division rounds towards zero and would leave row
    // 10 unshifted.
    const int32_t v = baseline - 1 - r;
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

// Emulated bold and italic from one 1-bit template into another of the
// same size.
void EmulateStyles(const vlPlane* from, vlPlane* to, int32_t width, int32_t rows, int32_t baseline, bool bold,
                   bool italic) {
    // The target plane is reused from run to run, so the dots of the previous run must go first.
    ClearPlane(to);
    for (int32_t r = 0; r < rows; r++) {
        const int32_t shift = italic ? ItalicShift(baseline, r) : 0;
        for (int32_t x = 0; x < width; x++) {
            if (!Bit(from, x, r)) continue;
            // Bold sets each dot a second time one column to the right, which is the column
            // MeasureStyledText adds to maxX.
            for (int32_t k = 0; k <= (bold ? 1 : 0); k++) {
                const int32_t tx = x + shift + k;
                // A dot that the shift moves past either side is dropped; it must not land in a
                // neighbouring row's bytes.
                if (tx >= 0 && tx < width) SetBit(to, tx, r);
            }
        }
    }
}

// The underline bar's first row and thickness for a font.
void UnderlineRows(const vlFont* font, int32_t* first, int32_t* thickness) {
    // Height 20 and baseline 14 give descent 6, so the bar is 2 rows thick and starts at row 16.
    // With a descent of 0 or 1 it starts at row 20, just below the font's height; the extra row in
    // lineRows leaves room for it.
    const int32_t descent = font->height - font->baseline;
    const int32_t t = std::max(descent / 3, 1);
    *thickness = t;
    *first = descent == 0 ? font->baseline : descent == 1 ? font->baseline + 1 : font->baseline + t;
}

// The shadow's offset for a direction and distance.
void ShadowOffset(uint32_t direction, int32_t d, int32_t* dx, int32_t* dy) {
    // Directions go clockwise from 0 (straight up), with y growing downwards: direction 3 at
    // distance 2 gives (2, 2), direction 6 gives (-2, 0). Values above 7 count as 3, down and to
    // the right.
    static const int8_t kX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static const int8_t kY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    const uint32_t dir = direction > 7 ? 3 : direction;
    *dx = kX[dir] * d;
    *dy = kY[dir] * d;
}

// Paints the colour into the image's bitmap through coverage: where the
// image has no ink yet (alpha 0) the pixel takes the colour itself, since
// the coverage goes into the alpha plane and the image is blended by it
// when drawn (blending with the black of an empty image as well would
// darken every edge pixel twice); over ink already drawn it blends.
void PaintCoverage(const uint8_t* coverage, int32_t pitch, int32_t width, int32_t height, vlBitMap* bitmap,
                   const vlPlane* alpha, int64_t x, int64_t y, uint32_t colour) {
    // The target rectangle is cut to the bitmap in 64 bits, so a position far outside gives an
    // empty loop and not a wrapped index. The alpha plane is read at the same coordinates and must
    // be at least as large as the bitmap.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + width, bitmap->width), y1 = std::min<int64_t>(y + height, bitmap->height);
    const int32_t cr = int32_t((colour >> 16) & 0xFF), cg = int32_t((colour >> 8) & 0xFF), cb = int32_t(colour & 0xFF);
    for (int64_t ty = y0; ty < y1; ty++) {
        const uint8_t* src = coverage + (ty - y) * pitch;
        const uint8_t* ink = alpha->memory + ty * alpha->bytesPerRow;
        for (int64_t tx = x0; tx < x1; tx++) {
            const int32_t a = src[tx - x];
            if (a == 0) continue;
            if (ink[tx] == 0 || a == 255) {
                WriteVLPixel(bitmap, int32_t(tx), int32_t(ty), colour & 0xFFFFFF, 0);
                continue;
            }
            const uint32_t old = ReadVLPixel(bitmap, int32_t(tx), int32_t(ty), 0);
            // The channel moves from the old value towards the new one by a/255: from 0 to 200 at
            // coverage 128 it becomes 100. The difference may be negative, hence the signed
            // arithmetic.
            auto mix = [a](int32_t d, int32_t c) { return uint32_t(d + (c - d) * a / 255); };
            const uint32_t value = mix(int32_t((old >> 16) & 0xFF), cr) << 16 | mix(int32_t((old >> 8) & 0xFF), cg) << 8 |
                                   mix(int32_t(old & 0xFF), cb);
            WriteVLPixel(bitmap, int32_t(tx), int32_t(ty), value, 0);
        }
    }
}

// The anti-aliased stamp: colour blended into the bitmap by coverage, and
// the coverage (scaled by the opacity) replacing the alpha plane where it
// is not 0.
void StampCoverage(const vlPlane* scratch, int32_t width, int32_t height, vlBitMap* bitmap, vlPlane* alpha,
                   int32_t x, int32_t y, uint32_t colour) {
    // The colour has to go first: PaintCoverage reads the alpha plane to tell blank pixels from
    // inked ones, and the loop below overwrites that plane.
    PaintCoverage(scratch->memory, scratch->bytesPerRow, width, height, bitmap, alpha, x, y, colour);
    const uint32_t opacity = 255u - Transparency(colour);
    for (int32_t r = 0; r < height; r++) {
        const int64_t ty = int64_t{y} + r;
        if (ty < 0 || ty >= alpha->rows) continue;
        const uint8_t* src = scratch->memory + int64_t{r} * scratch->bytesPerRow;
        uint8_t* dst = alpha->memory + ty * alpha->bytesPerRow;
        for (int32_t c = 0; c < width; c++) {
            const int64_t tx = int64_t{x} + c;
            if (src[c] == 0 || tx < 0 || tx >= alpha->bytesPerRow) continue;
            // Coverage 128 in a colour of transparency 128 (opacity 127) is stored as 63.
            dst[tx] = uint8_t(src[c] * opacity / 255u);
        }
    }
}

// Everything one rendering needs, freed together.
struct RenderPlanes {
    vlPlane* templ = nullptr;    // 1-bit glyphs of one line
    vlPlane* styled = nullptr;   // emulated bold and italic
    vlPlane* scratch = nullptr;  // 8-bit coverage of one line
    vlBitMap* colourScratch = nullptr;  // a colour font's glyph pixels
    vlPlane* colourMask = nullptr;
    // One 32-bit sum per pixel of the template grown by the widest edge; a byte could not hold the
    // coverage that EdgeDrawAlpha adds up.
    uint32_t* edgeBuffer = nullptr;

    // Runs on each way out of PaintTextRuns, failures included. Planes that a rendering did not
    // need are still null here.
    ~RenderPlanes() {
        FreeMaskBitMap(templ);
        FreeMaskBitMap(styled);
        FreeAlphaBitMap(scratch);
        FreeVLBitMap(colourScratch);
        FreeMaskBitMap(colourMask);
        FreeMemory(edgeBuffer);
    }
};

// A colour font's run: its own pixels through its mask (sheared for
// italic), the mask set or the alpha plane given the text's opacity.
void BlitStyledGlyphRun(vlBitMap* scratch, vlPlane* scratchMask, int32_t width, int32_t height, int32_t baseline,
                        bool italic, vlTextImage* image, int32_t x, int32_t y, uint32_t colour) {
    // The shear is applied while copying, row by row, so no second plane is needed. The text
    // colour supplies just the opacity; the pixels keep the colours the font drew.
    for (int32_t r = 0; r < height; r++) {
        const int32_t shift = italic ? ItalicShift(baseline, r) : 0;
        const int64_t ty = int64_t{y} + r;
        if (ty < 0 || ty >= image->height) continue;
        for (int32_t c = 0; c < width; c++) {
            if (!Bit(scratchMask, c, r)) continue;
            const int64_t tx = int64_t{x} + c + shift;
            if (tx < 0 || tx >= image->width) continue;
            WriteVLPixel(image->bitmap, int32_t(tx), int32_t(ty), ReadVLPixel(scratch, c, r, 0), 0);
            if (image->alpha != nullptr)
                image->alpha->memory[ty * image->alpha->bytesPerRow + tx] = uint8_t(255 - Transparency(colour));
            else if (image->mask != nullptr)
                SetBit(image->mask, int32_t(tx), int32_t(ty));
        }
    }
}

}  // namespace

// Starts from the font's own measurements and widens them for what the renderer adds: emulated
// styles enlarge the ink range, while edge and shadow go into the separate grow fields.
// RenderTextRuns sizes the image from these numbers, so a change in how a style is drawn needs its
// match here.
int MeasureStyledText(const char* text, int32_t length, int32_t encoding, vlTextExtent* extent,
                      const vlTextState* style) {
    *extent = vlTextExtent{};
    vlFont* font = style->font;
    if (const int err = MeasureText(font, text, length, style->style, encoding, extent); err != 0) return err;
    // Without a font there is nothing to grow; the extent stays as MeasureText left it.
    if (font == nullptr) return 0;
    extent->height = font->height;
    const uint32_t s = style->style;
    // Anti-aliased text is left out because its path in PaintTextRuns does not go through
    // EmulateStyles, which adds the column.
    if ((s & TEXTSTYLE_BOLD) && !FontMakes(font, TEXTSTYLE_BOLD) && !(s & TEXTSTYLE_ANTIALIAS)) extent->maxX += 1;
    if ((s & TEXTSTYLE_ITALIC) && !FontMakes(font, TEXTSTYLE_ITALIC)) {
        // The left overhang is the shear of the bottom row, rounded as the
        // shear rounds, so no descender column is lost.
        extent->maxX += font->baseline / 2;
        // For baseline 10 and height 13 the bottom row 12 shifts by -2, so minX falls by 2, while
        // maxX has grown by 5.
        extent->minX += std::min(ItalicShift(font->baseline, font->height - 1), 0);
    }
    // maxX is the last inked column, so the ink needs maxX + 1 columns, but not less than the
    // advance width: maxX 41 with width 40 gives 42, maxX 30 gives 40.
    extent->inkWidth = extent->maxX >= extent->width ? extent->maxX + 1 : extent->width;
    if (s & TEXTSTYLE_EDGE) {
        const int32_t e = style->edgeSize;
        extent->growTop = -e;
        extent->growBottom = e;
        extent->growLeft = -e;
        extent->growRight = e;
    }
    // The shadow is added to the edge's growth because an edged text casts the shadow of its edge
    // too: edge 2 with a shadow 3 to the right gives growLeft -2 and growRight 5.
    if (s & TEXTSTYLE_SHADOW) {
        int32_t dx = 0, dy = 0;
        ShadowOffset(style->shadowDirection, style->shadowDistance, &dx, &dy);
        if (dx < 0) extent->growLeft += dx;
        if (dx > 0) extent->growRight += dx;
        if (dy < 0) extent->growTop += dy;
        if (dy > 0) extent->growBottom += dy;
    }
    return 0;
}

// Gives the rows a run's ink covers, counted from the top of the font's cell, with bottom one past
// the last row. Layout and painting both call it, so they agree on how far a run reaches above its
// line.
void TextInkRows(const vlFont* font, const vlTextExtent& extent, int32_t* top, int32_t* bottom) {
    *top = 0;
    *bottom = font != nullptr ? font->height : 0;
    // Only outline and FreeType fonts can leave the cell here: baseline 14 with minY -16 and maxY
    // 5 gives rows -2 to 19. Other fonts keep 0 to their height.
    if (font == nullptr || (font->engine != FONTKIND_OUTLINE && font->engine != FONTKIND_FREETYPE)) return;
    if (extent.minY == 0 && extent.maxY == 0) return;  // no ink
    *top = SaturateInt32(int64_t{font->baseline} + extent.minY);
    *bottom = SaturateInt32(int64_t{font->baseline} + extent.maxY);
}

// The pointers are cleared so that a caller can see the planes are gone; sizes and offsets keep
// their values.
void FreeTextImage(vlTextImage* image) {
    FreeVLBitMap(image->bitmap);
    FreeMaskBitMap(image->mask);
    FreeAlphaBitMap(image->alpha);
    image->bitmap = nullptr;
    image->mask = nullptr;
    image->alpha = nullptr;
}

namespace {

// EdgeDraw of the template's part from (sx, sy), at a position that is not
// negative.
void EdgeDrawFrom(vlPlane* templ, int32_t sx, int32_t sy, int32_t width, int32_t height, vlBitMap* bitmap,
                  vlPlane* mask, vlPlane* alpha, int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y,
                  uint32_t colour) {
    // The bitmap takes the colour without its transparency byte; the opacity goes into the alpha
    // plane below, or is dropped when the image has just a mask.
    BltTemplate(templ, sx, sy, bitmap, x, y, width, height, colour & 0xFFFFFF);
    if (alpha != nullptr) {
        const uint8_t value = uint8_t(255 - Transparency(colour));
        // The part is cut at the right and bottom of the image. A position beyond it makes w or h
        // negative and the loops do not run.
        const int32_t w = std::min(width, imageWidth - x), h = std::min(height, imageHeight - y);
        for (int32_t r = 0; r < h; r++) {
            uint8_t* dst = alpha->memory + int64_t{y + r} * alpha->bytesPerRow + x;
            for (int32_t c = 0; c < w; c++) {
                // The value replaces what an earlier stamp left, so where shadow, edge and text
                // overlap the last one drawn decides the opacity.
                if (Bit(templ, sx + c, sy + r)) dst[c] = value;
            }
        }
    } else if (mask != nullptr) {
        MaskBltTemplate(templ, sx, sy, mask, x, y, width, height, MASKMODE_OR);
    }
}

}  // namespace

void EdgeDraw(vlPlane* templ, int32_t width, int32_t height, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha,
              int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, uint32_t colour) {
    // A negative position would put the row pointer before the plane's data, so the call is
    // reported and draws nothing. Callers that need such positions pass a template offset to
    // EdgeDrawFrom instead.
    if (x < 0 || y < 0) {
        ShowMessage("ERROR! EDGEDRAW CALLED WITH NEGATIVE X/Y!\n");
        return;
    }
    EdgeDrawFrom(templ, 0, 0, width, height, bitmap, mask, alpha, imageWidth, imageHeight, x, y, colour);
}

// The buffer is packed, width entries to a row without padding. Its values must already be at most
// 255, as EdgeDrawAlpha leaves them, or the byte stored would wrap.
void BlitCoverageToAlpha(const uint32_t* buffer, int32_t width, int32_t height, vlPlane* alpha, int32_t imageWidth,
                         int32_t imageHeight, int32_t x, int32_t y, uint32_t colour) {
    const uint32_t opacity = 255u - Transparency(colour);
    for (int32_t r = 0; r < height; r++) {
        const int64_t ty = int64_t{y} + r;
        if (ty < 0 || ty >= imageHeight) continue;
        uint8_t* dst = alpha->memory + ty * alpha->bytesPerRow;
        for (int32_t c = 0; c < width; c++) {
            const int64_t tx = int64_t{x} + c;
            const uint32_t v = buffer[int64_t{r} * width + c];
            // Zero coverage leaves the alpha plane as it is, so ink drawn earlier shows beside the
            // new shape.
            if (v == 0 || tx < 0 || tx >= imageWidth) continue;
            dst[tx] = uint8_t(opacity * v / 255u);
        }
    }
}

// Draws the shape at each offset of a square of 2e + 1 by 2e + 1 positions, adds up the coverage
// in the buffer and writes the result to the alpha plane at the end. The buffer must hold (width +
// 2e + 1) * (height + 2e + 1) entries; with e = 0 the result is the plain coverage.
void EdgeDrawAlpha(const uint8_t* coverage, int32_t pitch, int32_t width, int32_t height, vlBitMap* bitmap,
                   vlPlane* alpha, int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t e,
                   uint32_t colour, uint32_t* buffer, int clear) {
    const int32_t bw = width + 2 * e + 1, bh = height + 2 * e + 1;
    // Sums left from an earlier run would thicken this one's edge; the callers here share one
    // buffer between runs and pass 1.
    if (clear) std::fill(buffer, buffer + int64_t{bw} * bh, 0u);
    for (int32_t dx = 0; dx <= 2 * e; dx++) {
        for (int32_t dy = 0; dy <= 2 * e; dy++) {
            // The alpha plane is not touched until the loops end, so pixels blank before the call
            // take the pure colour at every offset and do not blend with the edge's own earlier
            // passes.
            PaintCoverage(coverage, pitch, width, height, bitmap, alpha, int64_t{x} - e + dx, int64_t{y} - e + dy, colour);
            for (int32_t r = 0; r < height; r++) {
                const uint8_t* src = coverage + int64_t{r} * pitch;
                uint32_t* acc = buffer + int64_t{r + dy} * bw + dx;
                for (int32_t c = 0; c < width; c++) acc[c] += src[c];
            }
        }
    }
    // Dividing by the side of the square, not its area, keeps a straight edge solid: with e = 1 a
    // pixel beside a full vertical stem collects 3 * 255, and 765 / 3 is 255. Inside the shape the
    // sum is larger and is capped.
    const uint32_t n = uint32_t(2 * e + 1);
    for (int64_t i = 0; i < int64_t{bw} * bh; i++) buffer[i] = std::min(buffer[i] / n, 255u);
    BlitCoverageToAlpha(buffer, bw, bh, alpha, imageWidth, imageHeight, x - e, y - e, colour);
}

// Lays the runs out, works out the image's size and offsets, and then paints unless only
// measuring. It changes the runs' x in place, so laying out the same list again with a start
// position would subtract that position twice.
int RenderTextRuns(int32_t encoding, int32_t startX, int32_t wrapWidth, int32_t align, int measureOnly,
                   vlTextRun* runs, vlTextImage* image) {
    *image = vlTextImage{};
    if (runs == nullptr) return 0;
    // A start position only makes sense for a single line; once any run lies on another line, all
    // lines count from 0.
    for (vlTextRun* r = runs; r != nullptr; r = r->next) {
        if (r->y != 0) startX = 0;
    }
    image->startX = startX;
    vlFont* font = runs->style.font;
    const int32_t fontHeight = font != nullptr ? font->height : 0;
    const int32_t lineRows = fontHeight + 1;
    // Glyphs are drawn into a template that holds the rows of a line and
    // the ink any run has beyond them; the image grows to that ink too.
    int64_t minLeft = 0, minTop = 0, maxBottom = 0, maxRight = INT64_MIN, blockWidth = INT64_MIN, lastY = 0;
    // The extreme start values are always replaced, since the list has at least one run here.
    int64_t inkBottom = INT64_MIN, templateRows = lineRows;
    for (vlTextRun* r = runs; r != nullptr; r = r->next) {
        r->x -= startX;
        const vlTextExtent& e = r->extent;
        int32_t top = 0, bottom = 0;
        TextInkRows(r->style.font, e, &top, &bottom);
        top = std::min(top, 0);
        bottom = std::max(bottom, lineRows);
        // minLeft starts at 0 and can only fall, so the text origin stays inside or at the edge of
        // the image even when the first glyph begins further right.
        minLeft = std::min<int64_t>(minLeft, int64_t{r->x} + std::min(e.minX, 0) + e.growLeft);
        minTop = std::min<int64_t>({minTop, e.growTop, int64_t{r->y} + top + e.growTop});
        maxBottom = std::max<int64_t>(maxBottom, e.growBottom);
        inkBottom = std::max<int64_t>(inkBottom, int64_t{r->y} + bottom + e.growBottom);
        // For a font of height 20 the least is 21 rows; a run whose ink starts 2 rows above the
        // cell needs 23.
        templateRows = std::max<int64_t>(templateRows, int64_t{bottom} - top);
        maxRight = std::max<int64_t>(maxRight, int64_t{r->x} + e.inkWidth + e.growRight);
        // Alignment uses the ink without edge or shadow, so these decorations do not push lines
        // out of line with each other.
        blockWidth = std::max<int64_t>(blockWidth, int64_t{r->x} + e.maxX + 1);
        lastY = std::max<int64_t>(lastY, r->y);
    }
    if (align == TEXTALIGN_RIGHT || align == TEXTALIGN_CENTER) {
        // Runs of one line must be adjacent in the list, because a line is taken as the stretch of
        // equal y. With a block 100 wide, a line ending at 60 moves by 40 when right-aligned and
        // by 20 when centred; the widest line stays.
        for (vlTextRun* first = runs; first != nullptr;) {
            vlTextRun* last = first;
            while (last->next != nullptr && last->next->y == first->y) last = last->next;
            int64_t move = blockWidth - (int64_t{last->x} + last->extent.maxX + 1);
            if (align == TEXTALIGN_CENTER) move /= 2;
            for (vlTextRun* r = first; r != last->next; r = r->next) r->x = SaturateInt32(r->x + move);
            first = last->next;
        }
    }
    // One line of height 20 with an edge of 2 gives 21 + 2 below and 2 above, 25 rows. inkBottom
    // takes over when some run reaches further down than the last line's cell.
    const int64_t height = std::max(lastY + lineRows + maxBottom, inkBottom) - minTop;
    int64_t width = maxRight - minLeft;
    // The wrap width counts from the text origin, so the left overhang comes on top: wrap 200 with
    // minLeft -3 allows 203 columns. Zero or less sets no limit.
    if (wrapWidth > 0) width = std::min<int64_t>(width, wrapWidth - minLeft);
    // Text without any ink still needs an image of one column.
    width = std::max<int64_t>(width, 1);
    // Coordinates stay exact in 64 bits; an image larger than a bitmap can
    // be is refused rather than wrapped.
    if (width > kMaxBitMapSize || height > kMaxBitMapSize) return ERR_MEM;
    image->xOffset = int32_t(minLeft);
    image->yOffset = int32_t(minTop);
    image->width = image->fullWidth = int32_t(width);
    image->height = int32_t(height);
    image->templateRows = int32_t(templateRows);
    // The sizes are now complete, so a caller can pass the same runs and image to PaintTextRuns
    // later, with a window if it wants only a part.
    if (measureOnly) return 0;
    return PaintTextRuns(encoding, runs, image, nullptr);
}

// Running total of the pixels PaintTextRuns has asked for; it is raised before the allocation, so
// a failed one counts too.
int64_t TextImagePixels = 0;

// Needs the runs and image as RenderTextRuns left them: the offsets, the size and templateRows are
// read here. With a window the image's size and offsets are overwritten by the window's, so
// painting another window needs a fresh copy of the measured image.
int PaintTextRuns(int32_t encoding, const vlTextRun* runs, vlTextImage* image, const vlTextClip* window) {
    if (runs == nullptr) return 0;
    const int64_t minLeft = image->xOffset, minTop = image->yOffset;
    const vlFont* font = runs->style.font;
    const int32_t lineRows = (font != nullptr ? font->height : 0) + 1;
    // The first run decides for the whole list whether it is drawn anti-aliased, since all runs
    // share one set of planes.
    const bool aa = (runs->style.style & TEXTSTYLE_ANTIALIAS) != 0;
    bool transparent = false, emulated = false, edged = false, colourFont = false, slanted = false;
    int32_t maxEdge = 0, maxShadow = 0;
    // A first pass over the runs finds which planes are needed and the widest edge and shadow, so
    // that one allocation serves every run.
    for (const vlTextRun* r = runs; r != nullptr; r = r->next) {
        const uint32_t s = r->style.style;
        if (Transparency(r->style.color) != 0) transparent = true;
        if ((s & TEXTSTYLE_SHADOW) && Transparency(r->style.shadowColor) != 0) transparent = true;
        if ((s & TEXTSTYLE_EDGE) && Transparency(r->style.edgeColor) != 0) transparent = true;
        if ((s & TEXTSTYLE_BOLD) && !FontMakes(r->style.font, TEXTSTYLE_BOLD)) emulated = true;
        if ((s & TEXTSTYLE_ITALIC) && !FontMakes(r->style.font, TEXTSTYLE_ITALIC)) emulated = slanted = true;
        if (s & TEXTSTYLE_EDGE) {
            edged = true;
            maxEdge = std::max(maxEdge, r->style.edgeSize);
        }
        if (s & TEXTSTYLE_SHADOW) {
            int32_t dx = 0, dy = 0;
            ShadowOffset(r->style.shadowDirection, r->style.shadowDistance, &dx, &dy);
            maxShadow = std::max({maxShadow, std::abs(dx), std::abs(dy)});
        }
        if (r->style.font != nullptr && r->style.font->engine == FONTKIND_COLORBITMAP) colourFont = true;
    }
    const int32_t rows = image->templateRows;
    // The part of the image made: all of it, or the window. A window's
    // runs are drawn into templates that hold the window and every pixel a
    // stamp brings into it (edges, shadows, the emulated styles' shifts),
    // at the same place in each template, so every pixel of the window is
    // the one the whole image has.
    int64_t cx = 0, cy = 0, margin = 0;
    // The window is cut to the image: x = -5 with width 20 becomes columns 0 to 14. A window that
    // misses the image gives a 1 x 1 image at its top-left corner, as a bitmap cannot be empty.
    if (window != nullptr) {
        const int64_t x0 = std::clamp<int64_t>(window->x, 0, image->width);
        const int64_t y0 = std::clamp<int64_t>(window->y, 0, image->height);
        const int64_t x1 = std::clamp<int64_t>(int64_t{window->x} + window->width, x0, image->width);
        const int64_t y1 = std::clamp<int64_t>(int64_t{window->y} + window->height, y0, image->height);
        cx = x1 > x0 && y1 > y0 ? x0 : 0;
        cy = x1 > x0 && y1 > y0 ? y0 : 0;
        image->width = image->fullWidth = x1 > x0 && y1 > y0 ? int32_t(x1 - x0) : 1;
        image->height = x1 > x0 && y1 > y0 ? int32_t(y1 - y0) : 1;
        image->xOffset = SaturateInt32(minLeft + cx);
        image->yOffset = SaturateInt32(minTop + cy);
        // Edge 2, shadow 3 and emulated italic over 21 rows give 2 + 3 + 2 + 11 = 18. The spare 2
        // also cover the extra column of emulated bold.
        margin = int64_t{maxEdge} + maxShadow + 2 + (slanted ? rows / 2 + 1 : 0);
    }
    const int32_t w = image->width, h = image->height;
    // The templates' size: the image's width and the runs' rows, or the
    // window's with its margin.
    const int32_t tw = window != nullptr ? int32_t(std::min<int64_t>(w + 2 * margin, kMaxBitMapSize)) : w;
    // A run has no more than templateRows rows, so a tall window does not need a taller template.
    const int32_t th = window != nullptr ? int32_t(std::min<int64_t>(rows, h + 2 * margin)) : rows;
    RenderPlanes p;
    TextImagePixels += int64_t{w} * h;
    image->bitmap = AllocVLBitMap(w, h, 0);
    if (image->bitmap == nullptr) return ERR_MEM;
    RectFill(image->bitmap, 0, 0, w, h, 0);
    // The image gets either an alpha plane or a mask, not both. One transparent colour in any run
    // is enough for alpha, as a mask bit cannot hold partial opacity.
    if (aa || transparent)
        image->alpha = AllocAlphaBitMap(w, h, 1);
    else
        image->mask = AllocMaskBitMap(nullptr, w, h, 1);
    bool ok = image->alpha != nullptr || image->mask != nullptr;
    if (aa) {
        p.scratch = AllocAlphaBitMap(tw, th, 1);
        ok = ok && p.scratch != nullptr;
        if (edged) {
            // This is the size EdgeDrawAlpha needs for the full template and the widest edge; runs
            // with a thinner edge use the front part.
            const int64_t entries = (int64_t{tw} + 2 * maxEdge + 1) * (int64_t{th} + 1 + 2 * maxEdge);
            p.edgeBuffer = static_cast<uint32_t*>(AllocMemoryArray(size_t(entries), sizeof(uint32_t), 1));
            ok = ok && p.edgeBuffer != nullptr;
        }
    } else {
        p.templ = AllocMaskBitMap(nullptr, tw, th, 1);
        ok = ok && p.templ != nullptr;
        if (emulated) {
            p.styled = AllocMaskBitMap(nullptr, tw, th, 1);
            ok = ok && p.styled != nullptr;
        }
    }
    if (colourFont) {
        p.colourScratch = AllocVLBitMap(tw, th, 0);
        p.colourMask = AllocMaskBitMap(nullptr, tw, th, 1);
        ok = ok && p.colourScratch != nullptr && p.colourMask != nullptr;
    }
    // The allocations above only note a failure in ok; here the image is freed in one place and
    // the working planes go with p.
    if (!ok) {
        FreeTextImage(image);
        return ERR_MEM;
    }

    for (const vlTextRun* r = runs; r != nullptr; r = r->next) {
        // An empty run took part in the layout but has nothing to draw.
        if (r->length <= 0) continue;
        vlFont* f = r->style.font;
        const uint32_t s = r->style.style;
        const int32_t left = std::min(r->extent.minX, 0);
        // The line's top lies as many rows into the template as the run's
        // ink reaches above it.
        int32_t above = 0, unused = 0;
        // Must match the rows RenderTextRuns used, or ink above the line would fall outside the
        // template.
        TextInkRows(f, r->extent, &above, &unused);
        above = -std::min(above, 0);
        // Where the run's template lies in the whole image: its columns
        // from X, its rows from Y.
        const int64_t X = r->x + left - minLeft, Y = int64_t{r->y} - above - minTop;
        // The part of it made: the template's columns from image column
        // T, its rows from the run's row R0, rowsUsed of them; it is
        // stamped at (SX, SY) of the image made.
        int64_t T = X, R0 = 0, rowsUsed = rows;
        if (window != nullptr) {
            // In a window every template starts at the same image column. With cy 100, margin 10
            // and a run at Y 60 with 40 rows, R0 is 30, and a window 50 high leaves 10 rows to
            // use.
            T = cx - margin;
            R0 = std::max<int64_t>(cy - margin - Y, 0);
            rowsUsed = std::min<int64_t>(rows, cy + h + margin - Y) - R0;
            // The whole line lies above or below the window and its margin.
            if (rowsUsed <= 0) continue;
        }
        // Without a window this is simply (X, Y); with one SX is -margin, so the stamps start left
        // of the image and are cut there.
        const int32_t SX = int32_t(T - cx), SY = int32_t(Y + R0 - cy), used = int32_t(rowsUsed);
        // The pen is set in from the template's left by the overhang: minX -3 gives pen 3 for a
        // whole image. penRow can be negative when a window begins below the top of the line.
        const int32_t pen = int32_t(X - T - left), penRow = int32_t(above - R0);
        const int32_t baseline = int32_t((f != nullptr ? f->baseline : 0) + above - R0);
        int32_t ulFirst = 0, ulRows = 0;
        const bool underline = (s & TEXTSTYLE_UNDERLINED) && !FontMakes(f, TEXTSTYLE_UNDERLINED) && f != nullptr;
        if (underline) UnderlineRows(f, &ulFirst, &ulRows);
        // The end is worked out before ulFirst is rewritten below, because it needs the first row
        // still counted from the font's top. It stops at the line's last row and at the rows in
        // use.
        const int32_t ulLast = std::clamp<int32_t>(std::min(ulFirst + ulRows, lineRows) + penRow, 0, used);
        ulFirst = std::clamp<int32_t>(ulFirst + penRow, 0, used);
        const int32_t ulLeft = std::clamp(pen, 0, tw);
        // The bar spans the advance width, not the ink, so trailing spaces inside the width are
        // underlined too.
        const int32_t ulRight = int32_t(std::clamp<int64_t>(int64_t{pen} + r->extent.width, 0, tw));
        const bool bar = underline && ulRight > ulLeft && ulLast > ulFirst;

        if (f != nullptr && f->engine == FONTKIND_COLORBITMAP) {
            RectFill(p.colourScratch, 0, 0, tw, th, 0);
            ClearPlane(p.colourMask);
            RenderText(f, p.colourScratch, p.colourMask, pen, penRow, r->text, r->length, s, encoding, nullptr,
                       RENDERMODE_PLANE);
            // The bar goes into pixels and mask before the copy, so emulated italic shears it
            // together with the glyphs.
            if (bar) {
                RectFill(p.colourScratch, ulLeft, ulFirst, ulRight - ulLeft, ulLast - ulFirst,
                         r->style.color & 0xFFFFFF);
                MaskRectFill(p.colourMask, ulLeft, ulFirst, ulRight - ulLeft, ulLast - ulFirst, MASKMODE_OR);
            }
            const bool italic = (s & TEXTSTYLE_ITALIC) && !FontMakes(f, TEXTSTYLE_ITALIC);
            BlitStyledGlyphRun(p.colourScratch, p.colourMask, tw, used, baseline, italic, image, SX, SY,
                               r->style.color);
            // Colour runs end here; shadow and edge stamps belong to the two paths below.
            continue;
        }

        int32_t sdx = 0, sdy = 0;
        ShadowOffset(r->style.shadowDirection, r->style.shadowDistance, &sdx, &sdy);
        const int32_t e = r->style.edgeSize;
        if (aa) {
            ClearPlane(p.scratch);
            RenderText(f, p.scratch, nullptr, pen, penRow, r->text, r->length, s, encoding, nullptr, RENDERMODE_PLANE);
            if (bar) {
                for (int32_t row = ulFirst; row < ulLast; row++)
                    std::memset(p.scratch->memory + int64_t{row} * p.scratch->bytesPerRow + ulLeft, 255,
                                size_t(ulRight - ulLeft));
            }
            const uint8_t* cov = p.scratch->memory;
            const int32_t pitch = p.scratch->bytesPerRow;
            // The order is shadow, edge, text: each stamp replaces the alpha under it, so drawing
            // the text earlier would let its edge cover it.
            if (s & TEXTSTYLE_SHADOW) {
                if (s & TEXTSTYLE_EDGE)
                    EdgeDrawAlpha(cov, pitch, tw, used, image->bitmap, image->alpha, w, h, SX + sdx, SY + sdy, e,
                                  r->style.shadowColor, p.edgeBuffer, 1);
                else
                    StampCoverage(p.scratch, tw, used, image->bitmap, image->alpha, SX + sdx, SY + sdy,
                                  r->style.shadowColor);
            }
            if (s & TEXTSTYLE_EDGE)
                EdgeDrawAlpha(cov, pitch, tw, used, image->bitmap, image->alpha, w, h, SX, SY, e, r->style.edgeColor,
                              p.edgeBuffer, 1);
            StampCoverage(p.scratch, tw, used, image->bitmap, image->alpha, SX, SY, r->style.color);
            continue;
        }

        ClearPlane(p.templ);
        RenderText(f, p.templ, nullptr, pen, penRow, r->text, r->length, s, encoding, nullptr, RENDERMODE_PLANE);
        vlPlane* glyphs = p.templ;
        const bool bold = (s & TEXTSTYLE_BOLD) && !FontMakes(f, TEXTSTYLE_BOLD);
        const bool italic = (s & TEXTSTYLE_ITALIC) && !FontMakes(f, TEXTSTYLE_ITALIC);
        if (bold || italic) {
            // The baseline passed is the one inside this template, shifted by the rows above the
            // line and by R0, so a window shears each row just as the whole image does.
            EmulateStyles(p.templ, p.styled, tw, th, baseline, bold, italic);
            glyphs = p.styled;
        }
        // Drawn after the emulation, so the bar is neither slanted nor widened.
        if (bar) MaskRectFill(glyphs, ulLeft, ulFirst, ulRight - ulLeft, ulLast - ulFirst, MASKMODE_OR);
        // A stamp at a negative position (a window's) draws the part of
        // the template inside the image.
        auto stamp = [&](int32_t x, int32_t y, uint32_t colour) {
            // For x = -5 the stamp takes the template from column 5 on and puts it at image column
            // 0.
            const int32_t sx = std::max(-x, 0), sy = std::max(-y, 0);
            if (sx >= tw || sy >= used) return;
            EdgeDrawFrom(glyphs, sx, sy, tw - sx, used - sy, image->bitmap, image->mask, image->alpha, w, h, x + sx,
                         y + sy, colour);
        };
        auto edgeSquare = [&](int32_t x, int32_t y, uint32_t colour) {
            // An edge of 2 makes 25 stamps, the centre included; the text drawn afterwards covers
            // the middle.
            for (int32_t i = -e; i <= e; i++) {
                for (int32_t j = -e; j <= e; j++) stamp(x + i, y + j, colour);
            }
        };
        if (s & TEXTSTYLE_SHADOW) {
            if (s & TEXTSTYLE_EDGE)
                edgeSquare(SX + sdx, SY + sdy, r->style.shadowColor);
            else
                stamp(SX + sdx, SY + sdy, r->style.shadowColor);
        }
        if (s & TEXTSTYLE_EDGE) edgeSquare(SX, SY, r->style.edgeColor);
        stamp(SX, SY, r->style.color);
    }
    return 0;
}

// Makes a larger image holding the source's shape thickened by size in one colour, filled under
// the source as well. The shape comes from the alpha plane, else the mask; with neither, the
// result is a black bitmap without a plane. On success the caller owns what is returned, on
// failure the three pointers are null and the sizes untouched.
int BuildBorderImage(vlBitMap* source, vlPlane* sourceMask, vlPlane* sourceAlpha, int32_t width, int32_t height,
                     uint32_t colour, int32_t size, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                     int32_t* outWidth, int32_t* outHeight) {
    (void)source;
    *bitmap = nullptr;
    *mask = nullptr;
    *alpha = nullptr;
    // A 100 x 50 source with size 3 gives 107 x 57, the same growth EdgeDrawAlpha uses for its
    // buffer. The sum is made in 64 bits so that a huge size is refused and does not wrap.
    const int64_t bw64 = int64_t{width} + 2 * int64_t{size} + 1, bh64 = int64_t{height} + 2 * int64_t{size} + 1;
    if (width < 1 || height < 1 || size < 0 || bw64 > kMaxBitMapSize || bh64 > kMaxBitMapSize) return ERR_MEM;
    const int32_t bw = int32_t(bw64), bh = int32_t(bh64);
    vlBitMap* b = AllocVLBitMap(bw, bh, 0);
    if (b == nullptr) return ERR_MEM;
    RectFill(b, 0, 0, bw, bh, 0);
    if (sourceAlpha != nullptr) {
        vlPlane* a = AllocAlphaBitMap(bw, bh, 1);
        auto* buffer = static_cast<uint32_t*>(AllocMemoryArray(size_t(bw) * size_t(bh), sizeof(uint32_t), 1));
        // Either allocation may have failed alone, so both are freed together with the bitmap.
        if (a == nullptr || buffer == nullptr) {
            FreeAlphaBitMap(a);
            FreeMemory(buffer);
            FreeVLBitMap(b);
            return ERR_MEM;
        }
        // Placing the source at (size, size) makes the thickened shape begin at (0, 0).
        EdgeDrawAlpha(sourceAlpha->memory, sourceAlpha->bytesPerRow, width, height, b, a, bw, bh, size, size, size,
                      colour, buffer, 1);
        FreeMemory(buffer);
        *alpha = a;
    } else if (sourceMask != nullptr) {
        vlPlane* m = AllocMaskBitMap(nullptr, bw, bh, 1);
        if (m == nullptr) {
            FreeVLBitMap(b);
            return ERR_MEM;
        }
        // The offsets run from 0 to 2 * size, not from -size to size, because EdgeDraw refuses
        // negative positions; the source's own place is again (size, size).
        for (int32_t i = 0; i <= 2 * size; i++) {
            for (int32_t j = 0; j <= 2 * size; j++)
                EdgeDraw(sourceMask, width, height, b, m, nullptr, bw, bh, i, j, colour);
        }
        *mask = m;
    }
    *bitmap = b;
    *outWidth = bw;
    *outHeight = bh;
    return 0;
}
