// The font cache and the font commands of the text library: every font a
// script uses is opened once per (name, size, engine, cache flag) and kept
// until shut-down; FONT objects (OpenFont) name cached fonts; the font
// path list feeds the available-font scan.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "text/font.h"

struct vlState;

struct vlCachedFont {
    vlCachedFont* next;
    char name[VL_FONTNAME_SIZE];  // as looked up: aliases mapped, ".font" removed
    int32_t size;
    int32_t engine;
    int32_t cache;
    vlFont* font;  // owned by the cache
};

// A FONT object (type 43). It does not own its font: the cache does.
struct vlFontObject : vlObjectHeader {
    vlFont* font;
};

extern vlCachedFont* FontCache;
extern vlObjectHeader* FontObjectList;

// The cached font of the name, size, engine and cache flag, opened on a
// miss. linked: the name is a font linked into the applet. A failed engine-4
// open is tried once more as a native font. 0 or the opener's code,
// ERR_FONTPATH or ERR_MEM.
int OpenCachedFont(const char* name, int32_t size, int32_t engine, int32_t cache, int32_t linked, vlFont** out);
// Reads SetFont's and OpenFont's font arguments from argument first on:
// name, size and an optional option table; opens through the cache.
int ParseFontArgs(vlState* vm, int first, vlFont** out);
// 0, ERR_FINDARRAY for a handle, or ERR_FINDFONT2 with the number as error
// argument.
int FindFont(vlObjectId id, vlFontObject** out);
// Turns the pending glyph strips of colour fonts opened while preloading
// into bitmaps once the first display is open: 0 or the first error.
int FlushFontObjectBuffers();
// Releases the vector-graphics library's data of a font (its vectorFont
// handle). That library installs it; until then there is nothing to free.
extern void (*FreeFontVectorData)(vlFont* font);
// FreeFontVectorData for the font of every cached font, once each: the
// vector-graphics library's clean-up.
void FreeAllFontVectorData();
// Frees every font object and every cached font (closing the fonts) and
// the font path list.
void FreeFontCache(vlState* vm);

// Commands.
int SetFontCmd(vlState* vm);
int OpenFontCmd(vlState* vm);
int CloseFontCmd(vlState* vm);
int UseFontCmd(vlState* vm);
int GetAvailableFontsCmd(vlState* vm);
int FreeGlyphCacheCmd(vlState* vm);
int AddFontPathCmd(vlState* vm);
