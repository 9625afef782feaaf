// FreeType faces (engine kind 4): the program's one FreeType library, faces
// opened from the three built-in fonts, from font files and ":::chunk"
// windows through a stream over the file layer, each sized so that its
// tallest glyphs fit the requested pixel size, per-font caches of rendered
// glyphs, and measuring, kerning and drawing of code points.
//
// The library lives in the player's own memory (FT_New_Library over an
// FT_MemoryRec whose calls go to AllocMemory) with FreeType's default
// modules minus every one the player does not use, and the TrueType
// interpreter set to version 35, so glyphs come out the same on every
// FreeType build.
//
// Main task only.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstdint>

#include "platform/bitmap.h"
#include "platform/file.h"
#include "text/font.h"

// Where a face lies inside an open file.
struct vlFreeTypeSource {
    vlFile* file;
    int64_t base;
    uint64_t length;
};

struct vlGlyphCacheEntry {
    FT_Glyph glyph;    // a copy of a rendered glyph slot (a bitmap glyph), or NULL
    int32_t advance;   // horizontal advance in 26.6 pixels
};

struct vlFreeTypeFont {
    FT_StreamRec stream;   // reads through source
    vlFreeTypeSource source;
    FT_Face face;
    vlFile* file;          // the open font file, closed on close
    int32_t resolutionX;   // 72
    int32_t resolutionY;
    int32_t pixelSize;     // n of the sizing rule; the face is set to n - 1
    char tempPath[VL_FONTNAME_SIZE];  // a collection face's temporary file
    int32_t tempFile;      // delete tempPath on close
    int32_t cacheGlyphs;   // the OpenFont option "cache"
    vlGlyphCacheEntry aaCache[256];
    vlGlyphCacheEntry monoCache[256];
};

// Creates the library unless it exists: 0, ERR_OPENLIB when FreeType cannot
// be loaded (it is loaded here, host/lazylink.h), or ERR_FT2. The first
// face of any kind starts it.
int InitFreeTypeEngine();
void DoneFreeTypeEngine();
// The library, NULL before InitFreeTypeEngine.
FT_Library FreeTypeLibrary();

// Fills the kind-4 font: 1 opened, 0 not (nothing of the face left).
int OpenFreeTypeFont(const char* name, int32_t size, int32_t cache, vlFont* font);
void CloseFreeTypeFont(vlFreeTypeFont* record);
void CloseFreeTypeFontOf(vlFont* font);

int MeasureFreeTypeText(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                        vlTextExtent* extent);
int RenderFreeTypeText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y,
                       const char* text, int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip,
                       int32_t mode);
int32_t GetFreeTypeKerning(vlFont* font, const char* pair, uint32_t style, int32_t encoding);

// Glyph bitmaps are bounded by what can be drawn: a glyph whose whole
// bitmap, anti-aliased or monochrome, would take more than
// FreeTypeWholeGlyphBytes bytes is never rendered whole. It is measured
// from its outline, and drawn only in the part of it that the clip and the
// destination show, from its outline (RenderGlyphWindow). Tests lower the
// bound to draw small glyphs that way too.
extern uint64_t FreeTypeWholeGlyphBytes;
constexpr uint64_t kWholeGlyphBytes = uint64_t(1) << 20;
// The glyph caches of all faces together hold at most this many bytes of
// bitmaps (and glyph records); a glyph beyond it is rendered every time.
constexpr uint64_t kGlyphCacheBudget = uint64_t(32) << 20;
// What the caches hold now, counted against the budget.
extern uint64_t FreeTypeCachedGlyphBytes;

// A glyph ready to be measured or drawn: its box (left column and top row
// from the pen and the baseline, size), its advance (26.6) and its bitmap.
// The bitmap is NULL for a glyph too large to render whole: the face's
// glyph slot then holds its outline until the next glyph loads.
struct vlLoadedGlyph {
    int32_t left, top;
    uint32_t width, rows;
    int32_t advance;
    const FT_Bitmap* bitmap;
};

// The box of the bitmap FreeType makes when it renders the outline in the
// slot anti-aliased, or monochrome for mono, into the glyph's left, top,
// width and rows; nothing is rendered. False where that rendering fails:
// beyond +-32768 pixels, and an anti-aliased outline flagged as
// overlapping that is wider than FreeType's spans reach at four times the
// resolution.
bool GlyphBitmapBox(FT_GlyphSlot slot, bool mono, vlLoadedGlyph* glyph);
// The bytes FreeType's whole bitmap of such a box takes.
uint64_t WholeGlyphBytes(const vlLoadedGlyph& glyph, bool mono);

// Code point c (glyph index given), from the cache when the cache is on,
// the style has neither BOLD nor ITALIC and c < 256; otherwise loaded,
// emboldened and slanted as the style says, rendered anti-aliased for
// ANTIALIAS and monochrome otherwise (unless too large, above), and cached
// under those conditions while the budget allows. 0, or -1 when FreeType
// fails (or would fail to render it whole).
int LoadCachedGlyph(vlFreeTypeFont* record, uint32_t c, FT_UInt index, uint32_t style, vlLoadedGlyph* glyph);
// Renders the part of a glyph's box (GlyphBitmapBox of the outline in the
// slot) from column x and row y (from its top-left), width by height
// pixels, into image, cleared beforehand, pitch bytes a row: anti-aliased
// coverage, a byte a pixel, or for mono bits, eight pixels a byte with
// the leftmost in the top bit. Coverage is the bytes FreeType gives those
// pixels when it renders the whole glyph. Bits come from FreeType's
// monochrome rasteriser run over the part and a margin around it, which
// splits its work into bands by the bitmap's size: an edge pixel whose
// centre lies within 1/64 of a pixel of the outline may then come out
// other than in the whole bitmap. 0, or -1 when FreeType fails or memory
// is short.
int RenderGlyphWindow(FT_GlyphSlot slot, const vlLoadedGlyph& glyph, bool mono, int64_t x, int64_t y,
                      int64_t width, int64_t height, uint8_t* image, int32_t pitch);
void FreeGlyphCaches(vlFont* font);
// Empties the caches, transforms the glyphs by the factors and takes the
// baseline again from the scaled sample glyphs.
void ScaleFreeTypeFont(vlFont* font, double scaleX, double scaleY);
// The face of a kind-4 font, else NULL.
FT_Face GetFontFace(vlFont* font);

// The stream's read function: seeks to base + offset; a count of 0 only
// seeks.
unsigned long FTStreamRead(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count);
// Opens a face of a file window through such a stream: 1 with the face, or
// 0. The file stays the caller's; source and stream must outlive the face.
int OpenStreamFace(vlFile* file, int64_t base, uint64_t length, vlFreeTypeSource* source, FT_StreamRec* stream,
                   FT_Face* face);

// Counters for tests and benchmarks: glyphs rendered by LoadCachedGlyph,
// and sizing passes run (faces already sized reuse their result).
extern uint64_t FreeTypeGlyphRenders;
extern uint64_t FreeTypeSizingPasses;
