// System fonts (script engine FONTENGINE_NATIVE): fonts installed as Amiga
// contents files, and families fontconfig knows.
//
// - A bitmap contents file gives kind 1 with systemDrawn set: measured by
//   the system's extent rule (maxY is the font's height - 1) and drawn by a
//   companion font that the own bitmap engine loads from the same file,
//   which stands for the system's text routines. A colour one is loaded by
//   the own engine itself (kind 2). Only the exact size opens.
// - An outline contents file (0x0F03) gives kind 3: its "otag" file names
//   the glyph engine (only the built-in "ft2" exists) and the font file.
// - A linked outline font (a ":::chunk" name) is copied into a temporary
//   file that the "ft2" engine reads; the file goes when the font closes.
// - A name without a contents file is looked up with fontconfig (trailing
//   style words of the font lookup's table as weight and slant); its face
//   opens as kind 3 through the "ft2" engine. A substituted family does not.
//
// Main task only.
#pragma once

#include <cstdint>

#include "text/font.h"
#include "text/glyphengine.h"

// The engine record of a kind-3 font (vlFont::engineData).
struct vlOutlineFont {
    vlTagItem* otagData;  // the otag file's tag list, or one the program built
    uint8_t* otagBytes;   // the otag file itself (the indirect tags point into it)
    int32_t dpiX;         // 72 x the font's scale factors
    int32_t dpiY;
    int32_t pointHeight;  // the requested size x the y-size factor
    char otagPath[VL_FONTNAME_SIZE];
    // The last text measured (lastLength 0 when none or 1024 bytes or
    // longer; NULs are bytes of it), with the style and encoding it was
    // measured in, and its measurement.
    char lastText[VL_FONTNAME_SIZE];
    size_t lastLength;
    uint32_t lastStyle;
    int32_t lastEncoding;
    vlTextExtent lastExtent;
    vlGlyphEngine* engine;
    char tempPath[VL_FONTNAME_SIZE];  // a linked font's temporary file
};

// Fills the font: 1 opened, 0 not (nothing left).
int OpenNativeFont(const char* name, int32_t size, int32_t reserved, vlFont* font);
void CloseNativeFont(vlFont* font);
int MeasureOutlineText(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                       vlTextExtent* extent);
int RenderOutlineText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y,
                      const char* text, int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip,
                      int32_t mode);
int32_t GetOutlineKerning(vlFont* font, const char* pair, uint32_t style, int32_t encoding);
void ScaleOutlineFont(vlFont* font, double scaleX, double scaleY);
int32_t GetOutlineBaseline(vlOutlineFont* record, int32_t size);
int SetOutlineFontAttr(vlFont* font, uint32_t styleBit);

// The system font library: always there (its engines are the player's
// own), so opening only marks it open. 0.
int OpenDiskfontLibrary();
void CloseDiskfontLibrary();

// Name rewriting for lookups: 1 with the contents file in out when the name
// ends in " <weight word>[ <slant word>]" and the name without it (plus the
// slant word) has a contents file, or for the slant word "roman" the bare
// base has one.
// *held as MakeFontFileName sets it.
int FindOutlineStyleFile(const char* name, char* out, const char* weightWord, const char* slantWord, int* held);
// FindOutlineStyleFile with no slant word, then "oblique", "italic" and
// "roman".
int MatchOutlineStyle(const char* name, char* out, const char* weightWord, int* held);
