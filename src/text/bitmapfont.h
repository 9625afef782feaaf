// The player's own engine for Amiga bitmap fonts: the built-in "topaz" 8
// (the default font) and bitmap font files, a ".font" contents file plus
// one size file per size, also linked into applets as ":::chunk" windows.
// Monochrome fonts are kind 1, colour fonts (style bit 0x40) kind 2. Text
// is bytes, one character per byte; style and encoding play no part.
//
// Files are checked, never trusted: a field out of range, a table or
// strip outside the size file, or a glyph cell outside the strip means the
// font does not open, with nothing left allocated.
//
// Main task only.
#pragma once

#include <cstdint>

#include "text/font.h"

// The engine record of an own-engine bitmap font (vlFont::engineData).
struct vlBitmapFontData {
    int32_t height;       // rows per glyph (YSize)
    int32_t style;        // as stored; 0x40 marks a colour font
    int32_t flags;        // 0x20: proportional
    int32_t xSize;        // advance without a spacing table
    int32_t baselineRow;  // from the top row
    int32_t boldSmear;    // kept, not used
    int32_t accessors;    // kept, not used
    int32_t loChar;       // first code with its own glyph
    int32_t hiChar;       // last code with its own glyph
    // height rows of modulo bytes, glyphs side by side, most significant bit
    // leftmost; NULL for colour fonts.
    const uint8_t* glyphStrip;
    int32_t modulo;
    // glyphCount entries: first column (signed) in the high 16 bits, width
    // in pixels in the low 16 bits.
    const uint32_t* charLoc;
    const int16_t* charSpace;  // glyphCount advances, or NULL
    const int16_t* charKern;   // glyphCount kerning values, or NULL
    int32_t glyphCount;        // hiChar - loChar + 2: the last is the not-defined glyph
    vlPlane* stripPlane;       // a header over glyphStrip (monochrome fonts)
    // The strip and tables are the record's own (freed with it); the
    // built-in font's are constant data.
    bool ownsTables;
};

constexpr int32_t kBitmapFontProportional = 0x20;
constexpr int32_t kBitmapFontColorStyle = 0x40;

// The built-in "topaz" 8 as kind 1: 0 with the new font in *out, or
// ERR_MEM with nothing allocated.
int OpenBuiltinTopaz(vlFont** out);
// Frees the plane header, the engine record and the font record of the
// built-in font (its strip and table are constant).
void FreeBuiltinBitmapFont(vlFont* font);

// Reads the bitmap font of the given size into the zero-filled font: path
// is a ".font" path (with or without the ending) or a ":::chunk" name of a
// linked contents file; name, when given, becomes the font's name, else
// the path (a chunk name's display name). held: the contents file was found
// where others may share the folder (MakeFontFileName), so it and the size
// file are held to the trust rule (vlFontFile). 1 on success; 0 on failure
// with nothing of the engine left.
int LoadBitmapFont(const char* path, int32_t size, vlFont* font, const char* name, int held = 0);
// Frees what LoadBitmapFont made (for kind 2 also the glyph bitmap, its
// mask and pending pixels) and clears the font's engine fields.
void FreeBitmapFontData(vlFont* font);

int GetBitmapFontTextExtent(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                            vlTextExtent* extent);
int RenderBitmapFontText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y,
                         const char* text, int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip,
                         int32_t mode);
// Bitmap fonts report no pair kerning.
int32_t GetBitmapFontKerning(vlFont* font, const char* pair, uint32_t style, int32_t encoding);

// The built-in topaz strip (192 cells of 8 x 8 pixels, 1536 bytes) and its
// location table, for tests.
constexpr int32_t kTopazModulo = 192;
constexpr int32_t kTopazGlyphCount = 225;
extern const uint8_t TopazStrip[kTopazModulo * 8];
extern const uint32_t (&TopazCharLoc)[kTopazGlyphCount];
