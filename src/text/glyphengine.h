// The outline glyph engines that system outline fonts are drawn through.
// A font's "otag" file names its engine; the player has one built in, "ft2"
// over FreeType, which reads the font file that tag OT_Spec1_FontFile
// names. Any other engine is absent, so its fonts do not open.
//
// The engine is driven by tags as the system's engines are: the device
// resolution, the point height, shear and emboldening, the character and
// the one after it; it answers with glyph maps (1-bit or 8-bit, the black
// box exactly, the origin measured from its top-left corner, the advance
// in 16.16 fractions of the em) and the pair kerning of the two codes.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

// Tags.
constexpr uint32_t OT_Indirect = 0x8000;  // the data is an offset into the otag file
constexpr uint32_t OT_DeviceDPI = 0x80000001;
constexpr uint32_t OT_PointHeight = 0x80000008;
constexpr uint32_t OT_ShearSin = 0x8000000A;
constexpr uint32_t OT_ShearCos = 0x8000000B;
constexpr uint32_t OT_EmboldenX = 0x8000000E;
constexpr uint32_t OT_EmboldenY = 0x8000000F;
constexpr uint32_t OT_GlyphCode = 0x80000011;
constexpr uint32_t OT_GlyphCode2 = 0x80000012;
constexpr uint32_t OT_OTagPath = 0x80008014;
constexpr uint32_t OT_OTagList = 0x80008015;
constexpr uint32_t OT_GlyphMap = 0x80008020;
constexpr uint32_t OT_TextKernPair = 0x80008022;
constexpr uint32_t OT_GlyphMap8Bit = 0x80008050;
constexpr uint32_t OT_FileIdent = 0x80001001;
constexpr uint32_t OT_Engine = 0x80009002;
constexpr uint32_t OT_YSizeFactor = 0x80001011;
constexpr uint32_t OT_Spec1_FontFile = 0x80009101;

// A tag and its data word (an address for indirect tags). A list ends with
// tag 0.
struct vlTagItem {
    uint32_t tag;
    uintptr_t data;
};

struct vlGlyphMap {
    int32_t modulo;  // bytes per row of bitmap
    int32_t blackLeft, blackTop, blackWidth, blackHeight;  // the ink inside the bitmap
    int32_t x0, y0;  // the origin, from the bitmap's top-left corner
    int32_t width;   // the advance, 16.16 fraction of the em
    uint8_t* bitmap;
};

struct vlGlyphEngine;

// Opens the engine of a library name ("ft2.library", any case); NULL for
// any other name or when memory is short.
vlGlyphEngine* OpenGlyphEngine(const char* libraryName);
void CloseGlyphEngine(vlGlyphEngine* engine);
// Sets one tag: 0 when the engine took it, non-zero when it refused (an
// unknown tag, a font file that does not open, a code without a face).
// OT_OTagList takes the address of the font's tag list and opens the font
// file it names.
int SetGlyphInfo(vlGlyphEngine* engine, uint32_t tag, uintptr_t data);
// The glyph map of the current code (OT_GlyphMap or OT_GlyphMap8Bit): 0
// with *map, or non-zero when the font has no such glyph. A glyph whose
// whole map would take more than FreeTypeWholeGlyphBytes (1 MiB) is not
// rendered: its map has no bitmap (NULL), and RenderGlyphMapPart renders
// the parts of it that are drawn.
int ObtainGlyphMap(vlGlyphEngine* engine, uint32_t tag, vlGlyphMap** map);
void ReleaseGlyphMap(vlGlyphEngine* engine, vlGlyphMap* map);
// The current code's map without its bitmap (NULL): the box, origin and
// advance that ObtainGlyphMap gives, from the glyph's outline, so nothing
// is rendered: what measuring needs. 0, or non-zero as ObtainGlyphMap.
int ObtainGlyphBox(vlGlyphEngine* engine, uint32_t tag, vlGlyphMap* map);
// Renders the part of the glyph map last obtained (before any other glyph
// is obtained) from column x and row y of its box, width by height, into
// bits (modulo bytes a row, cleared beforehand) in the map's kind: a byte a
// pixel, or a bit a pixel with the leftmost in the top bit. 0, or non-zero
// when the engine fails.
int RenderGlyphMapPart(vlGlyphEngine* engine, const vlGlyphMap* map, int64_t x, int64_t y, int64_t width,
                       int64_t height, uint8_t* bits, int32_t modulo);
// The kerning of the current pair, 16.16 fraction of the em, positive
// where the pair moves closer: 0 with *kern, non-zero without.
int ObtainKernPair(vlGlyphEngine* engine, int32_t* kern);

// Glyph maps rendered whole, and glyphs loaded (for a map or a box), for
// tests.
extern uint64_t GlyphEngineMapsMade;
extern uint64_t GlyphEngineGlyphsLoaded;
