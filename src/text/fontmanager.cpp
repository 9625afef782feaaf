/*
 * Opens, measures, draws, scales and closes fonts by passing each request to one of three back
 * ends: the player's own bitmap code, the system font library or FreeType. A font's engine field
 * and systemDrawn flag choose the back end in the later calls, so they must keep their values
 * until CloseFontObject. The font services start with the first request for a font, and
 * FreeAllFonts puts their shared state back so that they can start again. The rest turns text
 * bytes into code points and looks for .font files in the font path list and a few fixed places.
 */
#include "text/font.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "text/bitmapfont.h"
#include "text/fontfile.h"
#include "text/fontscan.h"
#include "text/freetypefont.h"
#include "text/systemfont.h"
#include "vm/numconv.h"
#include "vm/vmhost.h"

vlFontPath* FontPathList = nullptr;

namespace {

vlFont* gDefaultFont = nullptr;
bool gServicesOpen = false;

// The built-in font once, then the system font library. A failure leaves
// the services closed, so the next call tries again. FreeType starts with
// the first outline face (freetypefont.h): the default font is a bitmap
// font, and an applet that uses no other does not load FreeType.
int OpenFontServices() {
    // The built-in font comes first and is kept when the library then fails, so GetDefaultFont can
    // still hand it out. A retry finds gDefaultFont set and goes on to the library instead of
    // opening a second copy.
    if (gDefaultFont == nullptr) {
        const int err = OpenBuiltinTopaz(&gDefaultFont);
        if (err != 0) return err;
    }
    if (OpenDiskfontLibrary() != 0) {
        SetErrorString("diskfont.library");
        return ERR_OPENLIB;
    }
    gServicesOpen = true;
    return 0;
}

// IsOwnBitmap and IsSystem are never both true: systemDrawn splits the two bitmap kinds, while an
// outline font counts as the system's whatever the flag says. CloseFontObject depends on this
// split to pick the matching release call.
bool IsOwnBitmap(const vlFont* f) {
    return (f->engine == FONTKIND_BITMAP || f->engine == FONTKIND_COLORBITMAP) && !f->systemDrawn;
}
bool IsSystem(const vlFont* f) {
    return f->engine == FONTKIND_OUTLINE ||
           ((f->engine == FONTKIND_BITMAP || f->engine == FONTKIND_COLORBITMAP) && f->systemDrawn);
}

// Fonts are looked up by the player on its own: only a regular file counts,
// and a FIFO of that name never holds the player up.
bool FileExists(const char* name) {
    vlFile* f = FileOpenRegular(name);
    if (f == nullptr) return false;
    FileClose(f);
    return true;
}

// The linked-font header of a ":::chunk" name: which engines may open it,
// and the name of the font data behind the header. ERR_READFILE (the name
// in the error string) when the chunk cannot be read, else 0 with *sound
// false when the header does not fit the chunk.
struct LinkedFont {
    bool own = true;
    bool system = true;
    char name[VL_FONTNAME_SIZE] = "";
};

int ReadLinkedHeader(const char* chunk, LinkedFont* out, bool* sound) {
    *sound = false;
    vlFontFile f(chunk);
    if (!f.ok()) {
        SetErrorString(chunk);
        return ERR_READFILE;
    }
    uint32_t flags = 0, skip = 0;
    // A chunk too short for its flags returns 0 with *sound false, so OpenFontObject reports an
    // ordinary open failure and not a read error.
    if (!f.U32(0, &flags)) return 0;
    int64_t header = 4;
    // This bit allows one engine and rules out the other. An unlinked name never gets here and
    // keeps both allowed.
    if ((flags & 2) == 0) {
        out->system = false;
    } else {
        out->own = false;
        // The skip block is only stepped over: its length is checked against
        // the chunk, never allocated.
        if (flags & 4) {
            if (!f.U32(4, &skip) || !f.Inside(8, skip)) return 0;
            // A skip length of 20 puts the font data at 8 + 20 = 28, behind the flags, the length
            // field and the block. Without a block the header is just the 4 bytes of flags.
            header = 8 + int64_t{skip};
        }
    }
    // The new name addresses the same container with the header cut off the front: a chunk at
    // offset 1000 with length 500 and a 4-byte header becomes offset 1004, length 496. The test of
    // length against header must come first, or the difference could go negative and turn into a
    // huge unsigned length.
    int64_t offset = 0, length = 0;
    char container[VL_FONTNAME_SIZE];
    if (std::strncmp(chunk, ":::chunkS", 9) == 0 ||
        !ParseChunkName(chunk, container, sizeof container, &offset, &length) || offset < 0 || length < header)
        return 0;
    *sound = MakeChunkFileName(chunk, out->name, sizeof out->name, offset + header, uint64_t(length - header), 0,
                               container) != 0;
    return 0;
}

void SetOpenFontError(const char* name, int32_t size) {
    const char* format = GetMessageText(MSG_OPENFONT);
    char text[VL_ERRORTEXT_SIZE];
    // The message's placeholders are the built-in text's: a name and a size.
    std::snprintf(text, sizeof text, format != nullptr ? format : "Cannot open font %s with size %ld!", name,
                  long{size});
    SetErrorString(text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

int GetDefaultFont(vlFont** out) {
    if (!gServicesOpen) {
        const int err = OpenFontServices();
        // When the built-in font opened but the library did not, the caller gets both the font and
        // the error code, so a nonzero result does not mean that *out is unset.
        if (gDefaultFont == nullptr) return err;
        *out = gDefaultFont;
        return err;
    }
    *out = gDefaultFont;
    return 0;
}

vlFont* DefaultFont() { return gDefaultFont; }

bool FontServicesOpen() { return gServicesOpen; }

int OpenFontObject(const char* name, int32_t size, int32_t engine, int32_t cache, int32_t linked, vlFont** out) {
    if (!gServicesOpen) {
        const int err = OpenFontServices();
        if (err != 0) return err;
    }
    LinkedFont chunk;
    const char* openName = name;
    bool sound = true;
    if (linked != 0 && std::strncmp(name, ":::chunk", 8) == 0) {
        const int err = ReadLinkedHeader(name, &chunk, &sound);
        if (err != 0) return err;
        openName = chunk.name;
    }

    auto* font = static_cast<vlFont*>(AllocMemory(sizeof(vlFont), 1));
    if (font == nullptr) return ERR_MEM;
    font->scaleX = font->scaleY = 1.0;
    bool opened = false;
    if (!sound) {
        // A linked font whose header does not fit its chunk opens nowhere.
    } else if (engine == FONTENGINE_NATIVE) {
        // The built-in font is shared, not copied, so the new object is dropped. CloseFontObject
        // knows the shared pointer and leaves it alone.
        if (Stricmp(openName, "topaz") == 0 && size == 8) {
            FreeMemory(font);
            *out = gDefaultFont;
            return 0;
        }
        // A chunk name is tried with the bitmap loader first and then with the system, as far as
        // the linked header allows each. Any other name goes straight to the system.
        if (chunk.own && std::strncmp(openName, ":::chunk", 8) == 0) opened = LoadBitmapFont(openName, size, font, nullptr);
        if (!opened && chunk.system) opened = OpenNativeFont(openName, size, 0, font);
    } else if (engine == FONTENGINE_INBUILT) {
        opened = OpenFreeTypeFont(openName, size, cache, font);
    }
    if (opened) {
        *out = font;
        return 0;
    }
    FreeMemory(font);
    // The message shows the name the caller passed, not the chunk name made from a linked header.
    SetOpenFontError(name, size);
    return ERR_OPENFONT;
}

void CloseFontObject(vlFont* font) {
    // The default font belongs to the services and is released by FreeAllFonts; freeing it here
    // would leave gDefaultFont dangling.
    if (font == nullptr || font == gDefaultFont) return;
    if (IsOwnBitmap(font))
        FreeBitmapFontData(font);
    else if (IsSystem(font))
        CloseNativeFont(font);
    else if (font->engine == FONTKIND_FREETYPE)
        CloseFreeTypeFontOf(font);
    FreeMemory(font);
}

void FreeAllFonts() {
    // Fonts from OpenFontObject are not tracked, so they are not closed here and need their own
    // CloseFontObject. With the pointer and the flag cleared, a later open starts the services
    // afresh.
    FreeBuiltinBitmapFont(gDefaultFont);
    gDefaultFont = nullptr;
    CloseDiskfontLibrary();
    DoneFreeTypeEngine();
    FreeAvailableFontList();
    FreeFontPathList();
    gServicesOpen = false;
}

// ---------------------------------------------------------------------------
// Dispatch

int MeasureText(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                vlTextExtent* extent) {
    if (font == nullptr || font->engineData == nullptr) return 0;
    if (IsOwnBitmap(font)) return GetBitmapFontTextExtent(font, text, length, style, encoding, extent);
    if (IsSystem(font)) return MeasureOutlineText(font, text, length, style, encoding, extent);
    if (font->engine == FONTKIND_FREETYPE) return MeasureFreeTypeText(font, text, length, style, encoding, extent);
    return 0;
}

int RenderText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y, const char* text,
               int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip, int32_t mode) {
    // Unlike measuring and kerning, drawing falls back to the default font when none is given.
    // That is null too until the services have been started, hence the second test.
    if (font == nullptr) font = gDefaultFont;
    if (font == nullptr || font->engineData == nullptr || destination == nullptr) return 0;
    if (IsOwnBitmap(font))
        return RenderBitmapFontText(font, destination, destinationMask, x, y, text, length, style, encoding, clip,
                                    mode);
    if (IsSystem(font))
        return RenderOutlineText(font, destination, destinationMask, x, y, text, length, style, encoding, clip, mode);
    if (font->engine == FONTKIND_FREETYPE)
        return RenderFreeTypeText(font, destination, destinationMask, x, y, text, length, style, encoding, clip,
                                  mode);
    return 0;
}

int32_t GetFontKerning(vlFont* font, const char* pair, uint32_t style, int32_t encoding) {
    if (font == nullptr || font->engineData == nullptr) return 0;
    if (IsOwnBitmap(font)) return GetBitmapFontKerning(font, pair, style, encoding);
    if (IsSystem(font)) return GetOutlineKerning(font, pair, style, encoding);
    if (font->engine == FONTKIND_FREETYPE) return GetFreeTypeKerning(font, pair, style, encoding);
    return 0;
}

void ReleaseGlyphCache(vlFont* font) {
    if (font != nullptr && font->engine == FONTKIND_FREETYPE) FreeGlyphCaches(font);
}

void ScaleFont(vlFont* font, double scaleX, double scaleY) {
    if (font == nullptr || !font->scalable || font->engineData == nullptr) return;
    if (scaleX == font->scaleX && scaleY == font->scaleY) return;
    font->scaleX = scaleX;
    font->scaleY = scaleY;
    // Both values come from the unscaled ones, so repeated scaling adds up no rounding: an
    // unscaled height of 15 at 1.5 gives 22.5, rounded up to 23, and going back to 1.0 gives 15
    // again.
    font->height = TruncInt32NaNMin(std::ceil(font->unscaledHeight * scaleY));
    font->baseline = TruncInt32NaNMin(std::ceil(font->unscaledBaseline * scaleY));
    if (font->engine == FONTKIND_OUTLINE) ScaleOutlineFont(font, scaleX, scaleY);
    if (font->engine == FONTKIND_FREETYPE) ScaleFreeTypeFont(font, scaleX, scaleY);
}

int GetOutlineFontAttr(vlFont* font, uint32_t styleBit) {
    if (font == nullptr || font->engineData == nullptr) return 0;
    // FreeType obliques the glyph itself; shearing it again would slant
    // it twice and tear its strokes.
    if (font->engine == FONTKIND_FREETYPE) return styleBit == TEXTSTYLE_ITALIC ? 1 : 0;
    if (font->engine != FONTKIND_OUTLINE) return 0;
    return SetOutlineFontAttr(font, styleBit);
}

// ---------------------------------------------------------------------------
// Code points

int DecodeUTF8(const char* text, size_t byteCount, int32_t encoding, void* buffer, size_t bufferBytes,
               uint32_t** codePoints, size_t* count, int* allocated) {
    if (encoding == ENCODING_ISO8859_1) return 1;
    uint32_t* out = static_cast<uint32_t*>(buffer);
    bool own = false;
    // Each code point takes at least one byte of text, so byteCount slots always suffice. The
    // caller's buffer is used when it has that many 4-byte slots.
    if (byteCount > bufferBytes / 4) {
        out = static_cast<uint32_t*>(AllocMemoryArray(byteCount, 4, 0));
        if (out == nullptr) return 1;
        own = true;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t n = 0;
    for (size_t i = 0; i < byteCount;) {
        const uint32_t lead = bytes[i++];
        uint32_t value = lead;
        int more = 0;
        // The lead byte says how many bytes follow and supplies the top bits of the value. For
        // 0xC3 0xA9, 0xC3 & 0x1F is 3 with one byte to come, and 3 << 6 | 0x29 gives 0xE9. A lead
        // of 0x80 to 0xBF, or from 0xFC up, makes the whole text fail.
        if (lead >= 0x80) {
            if (lead < 0xC0 || lead >= 0xFC) more = -1;
            else if (lead < 0xE0) more = 1, value = lead & 0x1F;
            else if (lead < 0xF0) more = 2, value = lead & 0x0F;
            else if (lead < 0xF8) more = 3, value = lead & 0x07;
            else more = 4, value = lead & 0x03;
        }
        // i never exceeds byteCount, so the subtraction cannot wrap. A sequence cut off by the end
        // of the text fails before a byte beyond it is read.
        if (more < 0 || size_t(more) > byteCount - i) {
            if (own) FreeMemory(out);
            return 1;
        }
        for (int j = 0; j < more; j++) {
            const uint32_t c = bytes[i++];
            if ((c & 0x80) == 0) {
                if (own) FreeMemory(out);
                return 1;
            }
            value = value << 6 | (c & 0x3F);
        }
        out[n++] = value;
    }
    *codePoints = out;
    *count = n;
    *allocated = own ? 1 : 0;
    return 0;
}

// Meant for arrays that DecodeUTF8 reported as allocated; otherwise the code points lie in the
// caller's own buffer.
void FreeCodePoints(uint32_t* codePoints) { FreeMemory(codePoints); }

vlCodePoints::vlCodePoints(const char* text, size_t length, int32_t encoding) {
    int allocated = 0;
    if (DecodeUTF8(text, length, encoding, small_, sizeof small_, &codes_, &count_, &allocated) == 0) {
        allocated_ = allocated != 0;
        return;
    }
    // ISO 8859-1, or not UTF-8: one character per byte.
    codes_ = small_;
    count_ = 0;
    if (length > sizeof small_ / sizeof small_[0]) {
        codes_ = static_cast<uint32_t*>(AllocMemoryArray(length, 4, 0));
        if (codes_ == nullptr) {
            codes_ = small_;
            ok_ = false;
            return;
        }
        allocated_ = true;
    }
    // The cast matters where char is signed: byte 0xE9 must become 0xE9, not 0xFFFFFFE9.
    for (size_t i = 0; i < length; i++) codes_[i] = static_cast<uint8_t>(text[i]);
    count_ = length;
}

vlCodePoints::~vlCodePoints() {
    if (allocated_) FreeCodePoints(codes_);
}

// ---------------------------------------------------------------------------
// Font files

int MakeFontFileName(const char* family, char* out, int* held) {
    if (held != nullptr) *held = 0;
    const char* ending = EndsWithNoCase(family, ".font") ? "" : ".font";
    std::snprintf(out, VL_FONTNAME_SIZE, "%s%s", family, ending);
    for (const vlFontPath* p = FontPathList; p != nullptr; p = p->next) {
        CopyText(out, VL_FONTNAME_SIZE, p->directory);
        // The length test leaves room for the ending and its terminator, so strcat stays inside
        // out. A folder whose joined name would not fit is passed over.
        if (AddPart(out, family, VL_FONTNAME_SIZE) && std::strlen(out) + std::strlen(ending) < VL_FONTNAME_SIZE) {
            std::strcat(out, ending);
            if (FileExists(out)) return 1;
        }
    }
    for (const char* form : {"%s%s", "Fonts/%s%s", "FONTS:%s%s"}) {
        // snprintf returns the length it needed, so a name that was cut is skipped and not tried.
        // The temporary vlFontFile applies the held check and closes again at once, and *held
        // tells the caller that the file came from one of these places. If nothing matches, out is
        // left holding the last form tried.
        const int n = std::snprintf(out, VL_FONTNAME_SIZE, form, family, ending);
        if (n > 0 && size_t(n) < VL_FONTNAME_SIZE && vlFontFile(out, true).ok()) {
            if (held != nullptr) *held = 1;
            return 1;
        }
    }
    return 0;
}

int AddFontPathDirectory(const char* directory) {
    auto* node = static_cast<vlFontPath*>(AllocMemory(sizeof(vlFontPath), 1));
    if (node == nullptr) return ERR_MEM;
    CopyText(node->directory, sizeof node->directory, directory);
    // Adding at the end keeps the folders in the order they were named, which is also the search
    // order. node->next is not set here, so the end of the list depends on the allocation
    // returning it null.
    vlFontPath** tail = &FontPathList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

void FreeFontPathList() {
    while (FontPathList != nullptr) {
        // The link has to be read before its node is freed. The head ends up null, ready for new
        // folders.
        vlFontPath* next = FontPathList->next;
        FreeMemory(FontPathList);
        FontPathList = next;
    }
}
