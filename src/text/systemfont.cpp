/*
 * Opens, measures, draws and closes system fonts by one of two routes: a companion bitmap font
 * that does the work for the caller's font, or a glyph engine whose record hangs on engineData.
 * OpenNativeFont turns a name into a contents file, a linked chunk or a fontconfig face, and for a
 * contents file the first 16 bits pick the route. Outline measuring and drawing both walk the text
 * through ForEachOutlineGlyph, so their pen positions follow the same rules. The engine keeps its
 * tags between calls, so styles are set anew before glyphs are asked for, and sizes whenever the
 * resolution changes. CloseNativeFont undoes a finished open as well as a half-built outline one.
 */
#include "text/systemfont.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "platform/bitmap.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "text/bitmapfont.h"
#include "text/fclookup.h"
#include "text/fontfile.h"
#include "text/fontscan.h"
#include "text/glyphdraw.h"
#include "vm/numconv.h"

namespace {

constexpr uint32_t kOutlineContentsId = 0x0F03;
// The shear of ITALIC (15 degrees) and the emboldening of BOLD, in 16.16
// fractions.
constexpr uint32_t kItalicSin = 0x424E, kItalicCos = 0xF747;
// As parts of 65536, kBoldX is about 0.056 and kBoldY about 0.038, so bold thickens a glyph more
// across than upwards.
constexpr uint32_t kBoldX = 0xE75, kBoldY = 0x99E;
// The y-size factor when the otag file gives none.
constexpr uint32_t kUnitFactor = 0x0815;

// Valid only while the font's engine is FONTKIND_OUTLINE: for a bitmap system font, engineData
// points to the companion vlFont instead.
vlOutlineFont* OutlineOf(vlFont* font) { return static_cast<vlOutlineFont*>(font->engineData); }

// The full name of an existing file (a lock's), in out.
bool AbsolutePath(const char* path, char* out, size_t size) {
    const vlLock lock = LockPath(path, 0);
    if (lock == 0) return false;
    const bool ok = NameFromLockBuf(lock, out, size) != 0;
    // The lock is given back before the result is looked at, so a name that could not be obtained
    // leaves no lock behind.
    UnLockPath(lock);
    return ok;
}

// ---------------------------------------------------------------------------
// Opening

// A system bitmap font: a companion loaded by the own engine draws it; a
// colour font is the own engine's altogether.
int OpenBitmapSystemFont(const char* name, const char* path, int32_t size, vlFont* font, int held) {
    char full[VL_FONTNAME_SIZE];
    if (!AbsolutePath(path, full, sizeof full)) return 0;
    auto* companion = static_cast<vlFont*>(AllocMemory(sizeof(vlFont), 1));
    if (companion == nullptr) return 0;
    companion->scaleX = companion->scaleY = 1.0;
    if (!LoadBitmapFont(full, size, companion, name, held)) {
        FreeMemory(companion);
        return 0;
    }
    // The font's kind is known only after loading, so a colour font is loaded twice: the trial
    // companion is dropped and the caller's font is filled directly, without systemDrawn or a
    // companion.
    if (companion->engine == FONTKIND_COLORBITMAP) {
        FreeBitmapFontData(companion);
        FreeMemory(companion);
        return LoadBitmapFont(full, size, font, name, held);
    }
    // A strike of another height is refused, not scaled: if 13 is asked for and the loaded font is
    // 11 high, the companion is freed and the open fails.
    if (companion->height != size) {
        FreeBitmapFontData(companion);
        FreeMemory(companion);
        return 0;
    }
    font->engine = FONTKIND_BITMAP;
    font->systemDrawn = 1;
    // Both fields point to the same companion, which the font now owns. CloseNativeFont frees it
    // once, through the companion field.
    font->engineData = companion;
    font->companion = companion;
    font->baseline = font->unscaledBaseline = companion->baseline;
    font->height = font->unscaledHeight = font->size = size;
    font->antiAlias = 0;
    CopyText(font->name, sizeof font->name, name);
    return 1;
}

// Reads the otag file into the record: the tags with indirect data turned
// into addresses inside the file's bytes (which end in a zero byte, so every
// string there is terminated). The engine name and the y-size factor out.
bool ReadOTagFile(vlOutlineFont* rec, const char** engineName, uint32_t* factor, bool held) {
    // On failure, whatever was allocated stays in the record, and the caller releases it with
    // CloseNativeFont. The engine name handed out points into otagBytes or is null, so it lives no
    // longer than the record.
    vlFontFile f(rec->otagPath, held);
    const int64_t size = f.size();
    if (!f.ok() || size < 8 || size > INT32_MAX) return false;
    rec->otagBytes = static_cast<uint8_t*>(AllocMemory(size_t(size) + 1, 1));
    if (rec->otagBytes == nullptr || !f.Read(0, rec->otagBytes, size_t(size))) return false;
    const uint8_t* bytes = rec->otagBytes;
    // The first tag pair identifies the file and carries its length, so a file that was cut short
    // or has grown is rejected before its offsets are used.
    if (BE32(bytes) != OT_FileIdent || int64_t{BE32(bytes + 4)} != size) return false;
    const size_t slots = size_t(size) / 8;
    // One cleared item more than the file has pairs ends the list even when the file has no zero
    // tag: 40 bytes give 5 pairs and 6 items.
    rec->otagData = static_cast<vlTagItem*>(AllocMemoryArray(slots + 1, sizeof(vlTagItem), 1));
    if (rec->otagData == nullptr) return false;
    *engineName = nullptr;
    *factor = 0;
    for (size_t i = 0; i < slots; i++) {
        const uint32_t tag = BE32(bytes + 8 * i), data = BE32(bytes + 8 * i + 4);
        if (tag == 0) break;
        vlTagItem& item = rec->otagData[i];
        item.tag = tag;
        item.data = data;
        if (tag & OT_Indirect) {
            // Indirect data is an offset from the start of the file and must lie inside it. In a
            // 40-byte file, 32 becomes the address bytes + 32, while 40 is refused.
            if (int64_t{data} >= size) return false;
            item.data = reinterpret_cast<uintptr_t>(bytes + data);
        }
        if (tag == OT_Engine) *engineName = reinterpret_cast<const char*>(item.data);
        if (tag == OT_YSizeFactor) *factor = data;
    }
    return *engineName != nullptr;
}

// A tag list the program builds: the "ft2" engine and the font file.
bool BuildTagList(vlOutlineFont* rec, const char* fontFile) {
    // The third item stays zero and ends the list. The path is stored as an address and not
    // copied, so fontFile must live as long as the list; the callers pass buffers of the record
    // itself.
    rec->otagData = static_cast<vlTagItem*>(AllocMemoryArray(3, sizeof(vlTagItem), 1));
    if (rec->otagData == nullptr) return false;
    static const char kFt2[] = "ft2";
    rec->otagData[0] = {OT_Engine, reinterpret_cast<uintptr_t>(kFt2)};
    rec->otagData[1] = {OT_Spec1_FontFile, reinterpret_cast<uintptr_t>(fontFile)};
    return true;
}

// Copies a linked font's bytes into a new temporary file.
bool CopyToTempFile(const char* chunk, vlOutlineFont* rec) {
    // The path is put into the record before the file exists, so CloseNativeFont also deletes a
    // partly written copy.
    MakeTempFileName(rec->tempPath, sizeof rec->tempPath);
    if (rec->tempPath[0] == '\0') return false;
    vlFontFile from(chunk);
    vlFile* to = FileOpen(rec->tempPath, VL_MODE_WRITE);
    bool ok = from.ok() && to != nullptr;
    uint8_t buffer[65536];
    // Copies in pieces of at most 64 KB, and the first failed read or write ends the loop. A font
    // of 150000 bytes goes over as 65536, 65536 and 18928.
    for (int64_t at = 0; ok && at < from.size(); at += int64_t(sizeof buffer)) {
        const size_t piece = size_t(std::min<int64_t>(from.size() - at, int64_t(sizeof buffer)));
        ok = from.Read(at, buffer, piece) && FileWrite(to, buffer, int32_t(piece)) == int32_t(piece);
    }
    // The file is closed after a failed copy too, and a failing close makes the copy fail, since
    // the engine is to read the file next.
    if (to != nullptr && FileClose(to) == 0) ok = false;
    return ok;
}

// All four tags are written each time because the engine keeps the last values: plain text after
// italic needs the sine back at 0 and the cosine back at 1.0 (0x10000).
void SetStyleTags(vlGlyphEngine* engine, uint32_t style) {
    const bool italic = (style & TEXTSTYLE_ITALIC) != 0, bold = (style & TEXTSTYLE_BOLD) != 0;
    SetGlyphInfo(engine, OT_ShearSin, italic ? kItalicSin : 0);
    SetGlyphInfo(engine, OT_ShearCos, italic ? kItalicCos : 0x10000);
    SetGlyphInfo(engine, OT_EmboldenX, bold ? kBoldX : 0);
    SetGlyphInfo(engine, OT_EmboldenY, bold ? kBoldY : 0);
}

// The two resolutions share one 32-bit value, x in the upper half: 72 by 72 is 0x00480048. The
// point height has its whole part in the upper half, so 20 is sent as 0x00140000. Both values must
// therefore be kept in range before they get here.
void SetSizeTags(vlOutlineFont* rec) {
    SetGlyphInfo(rec->engine, OT_DeviceDPI, uint32_t(rec->dpiX) << 16 | uint32_t(rec->dpiY));
    SetGlyphInfo(rec->engine, OT_PointHeight, uint32_t(rec->pointHeight) << 16);
}

// An outline font: from an otag file (source is the contents path; held as
// MakeFontFileName said), from a linked chunk (copied to a temporary file)
// or from a font file found through fontconfig. The font file an otag file
// names is its own choice, as a script's name is the script's.
enum class OutlineSource { ContentsFile, LinkedChunk, FontFile };

int OpenOutlineFont(const char* name, const char* source, OutlineSource kind, int32_t size, vlFont* font,
                    int held = 0) {
    auto* rec = static_cast<vlOutlineFont*>(AllocMemory(sizeof(vlOutlineFont), 1));
    if (rec == nullptr) return 0;
    // The record is attached to the font before anything can fail, so the single CloseNativeFont
    // below cleans up after every later step.
    font->engineData = rec;
    font->engine = FONTKIND_OUTLINE;
    const char* engineName = "ft2";
    uint32_t factor = 0;
    bool ok = true;
    switch (kind) {
    case OutlineSource::ContentsFile: {
        // "Name.font" has its tags in "Name.otag".
        char otag[VL_FONTNAME_SIZE];
        CopyText(otag, sizeof otag, source);
        const size_t n = std::strlen(otag);
        // The last four characters are overwritten in place, whatever they are; a path shorter
        // than that is refused by the n >= 4 test.
        if (n >= 4) std::memcpy(otag + n - 4, "otag", 4);
        ok = n >= 4 && AbsolutePath(otag, rec->otagPath, sizeof rec->otagPath) &&
             ReadOTagFile(rec, &engineName, &factor, held != 0);
        break;
    }
    case OutlineSource::LinkedChunk: ok = CopyToTempFile(source, rec) && BuildTagList(rec, rec->tempPath); break;
    case OutlineSource::FontFile:
        CopyText(rec->otagPath, sizeof rec->otagPath, source);
        ok = BuildTagList(rec, rec->otagPath);
        break;
    }
    char library[VL_FONTNAME_SIZE];
    if (ok) {
        // An engine named "ft2" is opened as "ft2.library". The name may lie in otagBytes, which
        // must still be there at this point.
        std::snprintf(library, sizeof library, "%s.library", engineName);
        rec->engine = OpenGlyphEngine(library);
        ok = rec->engine != nullptr &&
             SetGlyphInfo(rec->engine, OT_OTagList, reinterpret_cast<uintptr_t>(rec->otagData)) == 0;
    }
    // The factor is a fraction, with the numerator in the upper 16 bits and the denominator in the
    // lower: 0x00030004 turns size 40 into point height 30. If either half is zero, both become
    // the same number and the size is kept, which also avoids a division by zero. The product is
    // 64-bit, so a large size cannot overflow it.
    uint32_t numerator = factor >> 16, denominator = factor & 0xFFFF;
    if (numerator == 0 || denominator == 0) numerator = denominator = kUnitFactor;
    const uint64_t pointHeight = size > 0 ? uint64_t(size) * numerator / denominator : 0;
    // The engine takes the point height as 16.16.
    if (!ok || pointHeight < 1 || pointHeight > 0x7FFF) {
        CloseNativeFont(font);
        return 0;
    }
    rec->pointHeight = int32_t(pointHeight);
    // At 72 dots per inch a point is one pixel, so an unscaled font's pixel size equals its point
    // height. The size tags must be set before the baseline is taken, because that is measured
    // from glyph boxes at this size.
    rec->dpiX = rec->dpiY = 72;
    SetSizeTags(rec);
    font->height = font->unscaledHeight = size;
    font->baseline = font->unscaledBaseline = GetOutlineBaseline(rec, size);
    SetGlyphInfo(rec->engine, OT_GlyphCode, 'A');
    SetGlyphInfo(rec->engine, OT_GlyphCode2, 'B');
    vlGlyphMap box;
    // Tries one glyph: the font counts as anti-aliased if the engine can give an 8-bit box for
    // "A". Only the box is asked for, so there is no map to release.
    font->antiAlias = ObtainGlyphBox(rec->engine, OT_GlyphMap8Bit, &box) == 0 ? 1 : 0;
    font->scalable = 1;
    font->size = size;
    CopyText(font->name, sizeof font->name, name);
    return 1;
}

// The family and the trailing style words of a name: weight and slant -1
// when no word of their kind ends the name.
void SplitStyleWords(const char* name, char* family, size_t size, int32_t* weight, int32_t* slant) {
    // Takes words off the end until one is not in the style table. If the table knows both words,
    // "Foo Bold Italic" leaves "Foo" with a weight and a slant. A name without a blank stays
    // whole, even if it is itself a style word.
    CopyText(family, size, name);
    *weight = *slant = -1;
    for (;;) {
        char* blank = std::strrchr(family, ' ');
        if (blank == nullptr) return;
        const vlStyleWord* w = FindStyleWord(blank + 1, std::strlen(blank + 1));
        if (w == nullptr) return;
        // A second word of the same kind is still cut from the family, but its value is ignored.
        int32_t& value = w->isSlant ? *slant : *weight;
        if (value < 0) value = w->value;  // the last word of a kind counts
        *blank = '\0';
    }
}

// ---------------------------------------------------------------------------
// Glyphs

int64_t PixelSize(const vlOutlineFont* rec) { return int64_t{rec->dpiX} * rec->pointHeight / 72; }

// Width and kern are 16.16 fractions of the pixel size, and a positive kern pulls the next glyph
// closer. At 20 pixels, a width of 0x8000 advances 10; with a kern of 0x1000 it is 8.75, cut to 8.
// The horizontal resolution alone decides, so vertical scaling does not change advances.
int64_t Advance(const vlOutlineFont* rec, int64_t width, int64_t kern) {
    return (width - kern) * PixelSize(rec) / 65536;
}

// Runs fn(map, pen, code) for each character that has a glyph map, from
// pen: the map with its bitmap when drawing, its box alone (nothing
// rendered) when measuring; a blank without one advances as "i". Returns
// the pen after the text.
template <typename Fn>
int64_t ForEachOutlineGlyph(vlOutlineFont* rec, const vlCodePoints& codes, uint32_t style, bool draw, int64_t pen,
                            Fn fn) {
    vlGlyphEngine* engine = rec->engine;
    SetStyleTags(engine, style);
    const uint32_t mapTag = (style & TEXTSTYLE_ANTIALIAS) ? OT_GlyphMap8Bit : OT_GlyphMap;
    for (size_t i = 0; i < codes.size(); i++) {
        // The second code is there for kerning against the following character; the last character
        // gets 0.
        const uint32_t code = codes[i], next = i + 1 < codes.size() ? codes[i + 1] : 0;
        // A character the engine refuses is left out entirely: no callback and no advance.
        if (SetGlyphInfo(engine, OT_GlyphCode, code) != 0 || SetGlyphInfo(engine, OT_GlyphCode2, next) != 0)
            continue;
        int32_t kern = 0;
        if (ObtainKernPair(engine, &kern) != 0) kern = 0;
        vlGlyphMap box;
        vlGlyphMap* map = &box;
        if ((draw ? ObtainGlyphMap(engine, mapTag, &map) : ObtainGlyphBox(engine, mapTag, &box)) != 0) {
            // The engine may have no map for a blank, so the width of "i" stands in, while the
            // kern already read for the blank is kept. The changed glyph code does no harm, as the
            // next round sets it again.
            if (code == ' ' && SetGlyphInfo(engine, OT_GlyphCode, 'i') == 0 &&
                ObtainGlyphBox(engine, mapTag, &box) == 0)
                pen += Advance(rec, box.width, kern);
            continue;
        }
        fn(*map, pen, code);
        pen += Advance(rec, map->width, kern);
        // Only drawing obtains a map from the engine, which must go back after use; measuring
        // fills the local box. The callback must not keep the map's address in either case.
        if (draw) ReleaseGlyphMap(engine, map);
    }
    return pen;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

int OpenDiskfontLibrary() { return 0; }

void CloseDiskfontLibrary() { CloseFontconfig(); }

int FindOutlineStyleFile(const char* name, char* out, const char* weightWord, const char* slantWord, int* held) {
    char suffix[64];
    const int length = std::snprintf(suffix, sizeof suffix, " %s%s%s", weightWord, slantWord != nullptr ? " " : "",
                                     slantWord != nullptr ? slantWord : "");
    if (length < 0 || size_t(length) >= sizeof suffix) return 0;
    const size_t n = std::strlen(name), s = std::strlen(suffix);
    // The name must be longer than the suffix, so something is left as the base. Letter case does
    // not matter: with "regular" and "oblique", "Foo Regular Oblique" gives the base "Foo" and the
    // lookup name "Foo oblique".
    if (n <= s || Stricmp(name + n - s, suffix) != 0) return 0;
    char base[VL_FONTNAME_SIZE];
    CopyText(base, sizeof base, name);
    base[n - s] = '\0';
    // Shorter than the name, which had the weight word too.
    char tried[VL_FONTNAME_SIZE];
    const int triedLength = std::snprintf(tried, sizeof tried, "%s%s%s", base, slantWord != nullptr ? " " : "",
                                     slantWord != nullptr ? slantWord : "");
    if (triedLength > 0 && size_t(triedLength) < sizeof tried && MakeFontFileName(tried, out, held)) return 1;
    return slantWord != nullptr && Stricmp(slantWord, "roman") == 0 && MakeFontFileName(base, out, held) ? 1 : 0;
}

int MatchOutlineStyle(const char* name, char* out, const char* weightWord, int* held) {
    // The cast gives all list elements the same type; a bare nullptr beside the strings would not
    // compile here.
    for (const char* slant : {static_cast<const char*>(nullptr), "oblique", "italic", "roman"})
        if (FindOutlineStyleFile(name, out, weightWord, slant, held)) return 1;
    return 0;
}

// The order decides which font wins: a linked chunk, then a contents file of exactly this name,
// then one found by dropping a weight word, and fontconfig only when all of these fail.
int OpenNativeFont(const char* name, int32_t size, int32_t, vlFont* font) {
    if (std::strncmp(name, ":::chunk", 8) == 0)
        return OpenOutlineFont(GetDisplayFileName(name), name, OutlineSource::LinkedChunk, size, font);
    char path[VL_FONTNAME_SIZE];
    int held = 0;
    bool found = MakeFontFileName(name, path, &held) != 0;
    for (const char* weight : {"regular", "plain", "normal", "book"}) {
        if (!found) found = MatchOutlineStyle(name, path, weight, &held) != 0;
    }
    if (!found) {
        char family[VL_FONTNAME_SIZE];
        int32_t weight = -1, slant = -1;
        SplitStyleWords(name, family, sizeof family, &weight, &slant);
        if (!FindFontconfigFamily(family, weight, slant, path, sizeof path)) return 0;
        return OpenOutlineFont(name, path, OutlineSource::FontFile, size, font);
    }
    uint32_t id = 0;
    {
        // The inner block ends the reader before the chosen open function reads the same path
        // again.
        vlFontFile f(path, held != 0);
        if (!f.U16(0, &id)) return 0;
    }
    if (id == kOutlineContentsId) return OpenOutlineFont(name, path, OutlineSource::ContentsFile, size, font, held);
    return OpenBitmapSystemFont(name, path, size, font, held);
}

// Also called by OpenOutlineFont on a record it could not finish, so the engine and the buffers
// may still be unset. Fonts of other kinds, such as a colour font, only have engineData cleared
// here.
void CloseNativeFont(vlFont* font) {
    if (font->engine == FONTKIND_BITMAP && font->systemDrawn) {
        FreeBitmapFontData(font->companion);
        FreeMemory(font->companion);
        font->companion = nullptr;
    } else if (font->engine == FONTKIND_OUTLINE) {
        vlOutlineFont* rec = OutlineOf(font);
        if (rec != nullptr) {
            // The engine goes first: it was handed the address of the tag list and may be reading
            // the temporary file, both of which are removed next.
            CloseGlyphEngine(rec->engine);
            if (rec->tempPath[0] != '\0') DeletePath(rec->tempPath);
            FreeMemory(rec->otagData);
            FreeMemory(rec->otagBytes);
            FreeMemory(rec);
        }
    }
    font->engineData = nullptr;
}

// ---------------------------------------------------------------------------
// Measuring and drawing

int MeasureOutlineText(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                       vlTextExtent* extent) {
    const size_t n = size_t(std::max(length, 0));
    if (font->engine == FONTKIND_BITMAP) {
        vlTextExtent e = {};
        GetBitmapFontTextExtent(font->companion, text, length, style, encoding, &e);
        extent->width = e.width;
        extent->height = font->height;
        extent->minX = e.minX;
        extent->minY = e.minY;
        extent->maxX = e.maxX;
        extent->maxY = font->height - 1;
        return 0;
    }
    vlOutlineFont* rec = OutlineOf(font);
    // A text that continues the last one measured in the same style and
    // encoding is measured from where that one ended.
    const size_t last = rec->lastLength;
    size_t from = 0;
    int64_t pen = 0;
    vlInkBox ink;
    // Suits text measured again as it grows: after "Hel", a call for "Hello" only walks "lo",
    // starting at the stored width with the stored ink box. The new text must be strictly longer,
    // so the same text or a shorter one is measured from the start.
    if (last != 0 && n > last && std::memcmp(text, rec->lastText, last) == 0 && style == rec->lastStyle &&
        encoding == rec->lastEncoding) {
        from = last;
        pen = rec->lastExtent.width;
        ink = vlInkBox::Of(rec->lastExtent);
    }
    const vlCodePoints codes(text + from, n - from, encoding);
    pen = ForEachOutlineGlyph(rec, codes, style, false, pen, [&](const vlGlyphMap& map, int64_t at, uint32_t code) {
        // A blank moves the pen but adds no ink, so trailing blanks widen the text without
        // widening its ink box.
        if (code != ' ') ink.Add(at - map.x0, -map.y0, map.blackWidth, map.blackHeight);
    });
    ink.Store(extent, pen, font->height);
    // A text that would not fit the buffer is not remembered, and the length 0 makes the next call
    // measure in full.
    if (n < sizeof rec->lastText) {
        std::memcpy(rec->lastText, text, n);
        rec->lastLength = n;
        rec->lastStyle = style;
        rec->lastEncoding = encoding;
        rec->lastExtent = *extent;
    } else {
        rec->lastLength = 0;
    }
    return 0;
}

int RenderOutlineText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y,
                      const char* text, int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip,
                      int32_t mode) {
    if (font->engine == FONTKIND_BITMAP) {
        // The player's own bitmaps have no system text routines: the
        // companion draws.
        return RenderBitmapFontText(font->companion, destination, destinationMask, x, y, text, length, style,
                                    encoding, clip, mode);
    }
    vlOutlineFont* rec = OutlineOf(font);
    const bool mono = (style & TEXTSTYLE_ANTIALIAS) == 0;
    const vlCodePoints codes(text, size_t(std::max(length, 0)), encoding);
    const vlTextClip extent = GlyphDestinationExtent(destination, mode, mono);
    vlGlyphScratch scratch;
    ForEachOutlineGlyph(rec, codes, style, true, x, [&](const vlGlyphMap& map, int64_t pen, uint32_t) {
        // y is the top of the text line: with y 100, baseline 15 and a map origin of 12, the
        // glyph's box starts at row 103.
        vlGlyphBox box = {map.blackLeft, map.blackTop, pen - map.x0, int64_t{y} + font->baseline - map.y0,
                          map.blackWidth, map.blackHeight};
        // Returning here skips only this glyph's drawing; the walk still advances the pen, so
        // later glyphs keep their places.
        if (!ClipGlyphBox(&box, clip)) return;
        if (map.bitmap != nullptr) {
            DrawGlyphImage(map.bitmap, map.modulo, map.blackTop + map.blackHeight, mono, box, destination, mode);
            return;
        }
        // A glyph too large to render whole: only the part that can be
        // seen is rendered.
        if (!ClipGlyphBox(&box, &extent)) return;
        // Mono rows hold one bit per pixel, rounded up to whole bytes: 13 pixels take 2 bytes, but
        // 13 bytes when anti-aliased. The box is already cut to the destination, which bounds the
        // size of the scratch buffer.
        const int64_t pitch = mono ? (box.width + 7) / 8 : box.width;
        uint8_t* part = scratch.Cleared(size_t(box.height) * size_t(pitch));
        if (part == nullptr ||
            RenderGlyphMapPart(rec->engine, &map, box.sx, box.sy, box.width, box.height, part, int32_t(pitch)) != 0)
            return;
        // The buffer holds just the clipped part, so its source position is 0, 0 and no longer the
        // one inside the full glyph.
        DrawGlyphImage(part, int32_t(pitch), int32_t(box.height), mono, {0, 0, box.dx, box.dy, box.width, box.height},
                       destination, mode);
    });
    return 0;
}

int32_t GetOutlineKerning(vlFont* font, const char* pair, uint32_t style, int32_t encoding) {
    if (font->engine != FONTKIND_OUTLINE) return 0;
    vlOutlineFont* rec = OutlineOf(font);
    const vlCodePoints codes(pair, std::strlen(pair), encoding);
    // The pair is counted in decoded characters, not bytes; anything but exactly two has no
    // kerning.
    if (codes.size() != 2) return 0;
    SetStyleTags(rec->engine, style);
    int32_t kern = 0;
    if (SetGlyphInfo(rec->engine, OT_GlyphCode, codes[0]) != 0 ||
        SetGlyphInfo(rec->engine, OT_GlyphCode2, codes[1]) != 0 || ObtainKernPair(rec->engine, &kern) != 0)
        return 0;
    // The sign is turned round: the engine's positive kern means closer, and the caller gets a
    // negative pixel offset. At 32 pixels a kern of 4096 becomes -2.
    return SaturateInt32(-(PixelSize(rec) * kern / 65536));
}

// The font must be an outline font, as the kind is not checked here. Scaling changes the
// resolution and leaves the point height alone: a factor of 1.5 gives 108, and 0 is raised to 1.
void ScaleOutlineFont(vlFont* font, double scaleX, double scaleY) {
    vlOutlineFont* rec = OutlineOf(font);
    // The engine's resolutions are 16-bit.
    rec->dpiX = std::clamp(TruncInt32NaNMin(scaleX * 72), 1, 0xFFFF);
    rec->dpiY = std::clamp(TruncInt32NaNMin(scaleY * 72), 1, 0xFFFF);
    // The remembered measurement was made at the old resolution and would give wrong widths if a
    // longer text continued from it.
    rec->lastLength = 0;
    SetSizeTags(rec);
    font->baseline = GetOutlineBaseline(rec, font->height);
}

int32_t GetOutlineBaseline(vlOutlineFont* rec, int32_t size) {
    // Styles left over from earlier text would change the boxes, so the baseline is taken from the
    // plain shapes.
    SetStyleTags(rec->engine, TEXTSTYLE_NORMAL);
    int64_t above = 0, below = 0;
    bool any = false;
    for (uint32_t code : {0x41u, 0xC0u, 0xC4u, 0x71u}) {
        vlGlyphMap map;
        if (SetGlyphInfo(rec->engine, OT_GlyphCode, code) != 0 || ObtainGlyphBox(rec->engine, OT_GlyphMap, &map) != 0)
            continue;
        above = std::max<int64_t>(above, int64_t{map.y0} - map.blackTop);
        below = std::max<int64_t>(below, int64_t{map.blackHeight} + map.blackTop - map.y0);
        any = true;
    }
    if (!any) return int32_t(int64_t{size} * 3 / 4);
    // Centres the tallest rise and deepest drop of the sample glyphs in the font's height. Size 20
    // with 14 rows above and 4 below gives (21 + 10) / 2 = 15, leaving one row free at each end.
    // If no sample has a box, three quarters of the size is used, which is also 15 here.
    return SaturateInt32((int64_t{size} + 1 + above - below) / 2);
}

// Tells whether the font can take a style: italic is accepted without asking, bold only if the
// engine takes both tags, anything else not. The bold tags stay set afterwards, which is harmless
// because SetStyleTags rewrites them before text is measured, drawn or kerned.
int SetOutlineFontAttr(vlFont* font, uint32_t styleBit) {
    if (font->engine != FONTKIND_OUTLINE) return 0;
    if (styleBit == TEXTSTYLE_ITALIC) return 1;
    if (styleBit != TEXTSTYLE_BOLD) return 0;
    vlGlyphEngine* engine = OutlineOf(font)->engine;
    return SetGlyphInfo(engine, OT_EmboldenX, kBoldX) == 0 && SetGlyphInfo(engine, OT_EmboldenY, kBoldY) == 0 ? 1
                                                                                                              : 0;
}
