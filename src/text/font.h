// The font manager: the opened-font record, the one set of operations the
// text library measures and draws through, and the process-wide font
// state (the default font, the font services, the font path list).
//
// Three engines sit behind the operations, chosen by vlFont::engine and
// vlFont::systemDrawn:
//   - the player's own bitmap engine (bitmapfont.h): the built-in "topaz"
//     8 and Amiga bitmap font files, also linked into applets;
//   - the system font engine (systemfont.h): fonts installed as contents
//     files, bitmap ones drawn through the own engine and outline ones
//     through the built-in outline glyph engine, and families fontconfig
//     knows;
//   - FreeType faces (freetypefont.h): the three built-in Bitstream Vera
//     faces, TrueType/OpenType files and faces found by name.
//
// Text reaches the engines as bytes plus an encoding (0 ISO 8859-1, 1
// UTF-8); invalid UTF-8 falls back to one character per byte.
//
// Main task only; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlBitMap;
struct vlPlane;

// Engine kinds (vlFont::engine).
enum vlFontEngineKind : int32_t {
    FONTKIND_NONE = 0,          // only while the record is being filled
    FONTKIND_BITMAP = 1,        // Amiga bitmap font
    FONTKIND_COLORBITMAP = 2,   // Amiga colour bitmap font
    FONTKIND_OUTLINE = 3,       // system outline font
    FONTKIND_FREETYPE = 4,      // FreeType face
};

// The script's engine numbers (OpenFontObject's engine argument).
constexpr int32_t FONTENGINE_NATIVE = 0;
constexpr int32_t FONTENGINE_INBUILT = 4;

// Text style bits.
enum vlTextStyleBits : uint32_t {
    TEXTSTYLE_NORMAL = 1,
    TEXTSTYLE_BOLD = 2,
    TEXTSTYLE_ITALIC = 4,
    TEXTSTYLE_UNDERLINED = 8,
    TEXTSTYLE_ANTIALIAS = 16,
    TEXTSTYLE_SHADOW = 32,
    TEXTSTYLE_EDGE = 64,
};

// Text encodings.
constexpr int32_t ENCODING_ISO8859_1 = 0;
constexpr int32_t ENCODING_UTF8 = 1;

// RenderText's mode for "the destination is a plane receiving glyph shapes".
constexpr int32_t RENDERMODE_PLANE = -1;

// The colour key of Amiga colour bitmap fonts: pixels of this colour are
// transparent.
constexpr uint32_t kColorFontKey = 0xEEE6D2;

constexpr size_t VL_FONTNAME_SIZE = 1024;

struct vlFont {
    // The font's own name: a FreeType face's family (and style unless it
    // is a regular one), otherwise the name it was opened under; "topaz"
    // for the built-in font.
    char name[VL_FONTNAME_SIZE];
    // Written by the text library's font cache.
    char cacheName[VL_FONTNAME_SIZE];
    int32_t size;              // requested size in pixels
    int32_t height;            // after scaling
    int32_t baseline;          // rows from the top row to the baseline row, after scaling
    int32_t unscaledHeight;
    int32_t unscaledBaseline;
    int32_t engine;            // vlFontEngineKind
    int32_t scalable;          // kinds 3 and 4
    int32_t antiAlias;         // the engine draws anti-aliased glyphs
    // Kinds 1 and 2: opened through the system font engine and measured by
    // its rules (the companion font draws).
    int32_t systemDrawn;
    double scaleX;             // the scale the font is set up for; 1.0 on open
    double scaleY;
    // vlBitmapFontData (own bitmap engine), the companion font (system-drawn
    // bitmap font), vlOutlineFont (kind 3), vlFreeTypeFont (kind 4).
    void* engineData;
    // Per kind: a colour font's glyph strip and its mask (pixels of the key
    // colour transparent), or the companion of a system-drawn bitmap font.
    union {
        vlBitMap* glyphBitmap;
        vlFont* companion;
    };
    vlPlane* glyphMask;
    // A colour font opened while preloading: its strip as pendingWidth x
    // pendingHeight pixels 0x00RRGGBB until the first display converts it.
    uint32_t* pendingPixels;
    int32_t pendingWidth;
    int32_t pendingHeight;
    // The vector-graphics library's handle of the font's outlines: made
    // and released by that library (FreeFontVectorData); NULL when none.
    void* vectorFont;
};

// The measurement of a string. The engine fills the first six fields;
// the text library's styled measurement fills the rest.
struct vlTextExtent {
    int32_t width;   // pen advance
    int32_t height;  // font height
    int32_t minX;    // left-most column touched, from the pen start
    int32_t minY;    // top-most row, from the baseline (negative above)
    // Right-most and bottom-most: the own bitmap engine gives the last
    // covered column and row, the FreeType and outline engines one past.
    int32_t maxX;
    int32_t maxY;
    int32_t inkWidth;
    int32_t growTop;
    int32_t growBottom;
    int32_t growLeft;
    int32_t growRight;
};

// A clip rectangle in destination coordinates.
struct vlTextClip {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// ---------------------------------------------------------------------------
// Opening and closing

// Opens a font: name is a font name, a path or a ":::chunk" name; size in
// pixels; engine FONTENGINE_NATIVE or FONTENGINE_INBUILT; cache the glyph
// cache flag of FreeType faces; linked non-zero when name came from the
// applet's linked fonts (it then starts with the linked-font header).
// 0 with the new font (or the default font for "topaz" at 8) in *out, or
// ERR_MEM, ERR_READFILE, ERR_OPENLIB, ERR_FT2, ERR_OPENFONT (message 116
// with the name and size in the error string).
int OpenFontObject(const char* name, int32_t size, int32_t engine, int32_t cache, int32_t linked, vlFont** out);
// Closes the engine part and frees the record; the default font is left
// alone.
void CloseFontObject(vlFont* font);
// The default font, opening the font services on first use: 0, ERR_MEM,
// ERR_OPENLIB or ERR_FT2.
int GetDefaultFont(vlFont** out);
// The default font as it stands (NULL before the first GetDefaultFont).
vlFont* DefaultFont();
// Shut-down: frees the default font, closes the font services and drops
// the available-font list and the font path list. A later GetDefaultFont
// starts afresh.
void FreeAllFonts();

// ---------------------------------------------------------------------------
// Measuring and drawing

// Fills the first six fields of the extent for length bytes of text.
// Returns 0; a record of no known kind leaves the extent untouched.
int MeasureText(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                vlTextExtent* extent);
// Draws the text with (x, y) the top-left corner of the text line: glyphs
// sit on the baseline, baseline rows below y. A NULL font is the default
// font. mode RENDERMODE_PLANE: destination is a vlPlane receiving glyph
// shapes (a 1-bit mask, or an 8-bit alpha plane for anti-aliased FreeType
// and outline text), except for colour bitmap fonts, whose destination is
// a vlBitMap and destinationMask the mask plane receiving the shapes. Any
// other mode: the colour 0xRRGGBB in which glyphs are drawn into the
// vlBitMap destination. Glyphs are clipped to the clip rectangle and to the
// destination. Returns 0.
int RenderText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y, const char* text,
               int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip, int32_t mode);
// Kerning in pixels between the two characters of the pair.
int32_t GetFontKerning(vlFont* font, const char* pair, uint32_t style, int32_t encoding);
// Empties a FreeType font's glyph caches.
void ReleaseGlyphCache(vlFont* font);
// Sets a scalable font up for a scale; others are left alone.
void ScaleFont(vlFont* font, double scaleX, double scaleY);
// 1 when the font's engine itself renders the style bit, else 0: the
// outline engine of a kind-3 font makes BOLD (asked to embolden here) and
// ITALIC; a FreeType face slants its glyphs for ITALIC.
int GetOutlineFontAttr(vlFont* font, uint32_t styleBit);

// ---------------------------------------------------------------------------
// Code points

// The size of the stack buffer callers give DecodeUTF8: 256 code points.
constexpr size_t VL_CODEPOINT_BUFFER = 1024;

// Decodes UTF-8 into code points. Encoding 0: returns non-zero at once,
// outputs untouched. Otherwise uses the caller's buffer when 4 x byteCount
// bytes fit, else allocates that many (*allocated = 1, FreeCodePoints).
// Non-zero for invalid UTF-8 (nothing left allocated): the caller then
// takes the bytes as ISO 8859-1. Lead bytes up to 0xFB (five-byte forms)
// are accepted; overlong forms and surrogates decode as they are.
int DecodeUTF8(const char* text, size_t byteCount, int32_t encoding, void* buffer, size_t bufferBytes,
               uint32_t** codePoints, size_t* count, int* allocated);
void FreeCodePoints(uint32_t* codePoints);

// The characters of a text as code points: decoded UTF-8, or the bytes
// when the encoding is ISO 8859-1 or the text is not valid UTF-8. The
// small-text buffer lives inside, so short texts allocate nothing.
class vlCodePoints {
public:
    vlCodePoints(const char* text, size_t length, int32_t encoding);
    ~vlCodePoints();
    vlCodePoints(const vlCodePoints&) = delete;
    vlCodePoints& operator=(const vlCodePoints&) = delete;
    // False when memory ran out for a long text (nothing to draw then).
    bool ok() const { return ok_; }
    size_t size() const { return count_; }
    uint32_t operator[](size_t i) const { return codes_[i]; }

private:
    uint32_t small_[VL_CODEPOINT_BUFFER / sizeof(uint32_t)];
    uint32_t* codes_ = small_;
    size_t count_ = 0;
    bool allocated_ = false;
    bool ok_ = true;
};

// ---------------------------------------------------------------------------
// Font files and directories

// 1 when a ".font" contents file for the family was found (in the font
// path list, as given, in "Fonts/", in "FONTS:"), with its path in out (at
// least VL_FONTNAME_SIZE bytes); 0 otherwise (out then holds the last name
// tried). The font path list holds folders the script named; the other
// places are the player's own choice and may be folders others share (the
// current folder is the applet's at the start, FONTS: lies beside the
// player, which is wherever an appended applet sits): a contents file there
// counts only when it passes the trust rule (vlFontFile's held), and
// *held (when given) is set to 1 so that the files read through it (size
// and otag files) are held to the rule too.
int MakeFontFileName(const char* family, char* out, int* held = nullptr);

// The font path list: directories added by AddFontPath, in order.
struct vlFontPath {
    vlFontPath* next;
    char directory[VL_FONTNAME_SIZE];
};
extern vlFontPath* FontPathList;
// Appends a directory (its full name, as the caller made it). 0 or ERR_MEM.
int AddFontPathDirectory(const char* directory);
void FreeFontPathList();

// The font services: opened by the first GetDefaultFont or
// OpenFontObject.
bool FontServicesOpen();
