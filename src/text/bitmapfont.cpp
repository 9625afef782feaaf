/*
 * Turns Amiga bitmap font files, or constant built-in data, into an engine record hung on a
 * vlFont, then measures and draws text from it. Loading searches the contents file for the wanted
 * size, then reads the size file, whose tables are checked and put into host order before use.
 * Monochrome strips stay one bit per pixel; colour strips become a bitmap with a mask, or wait as
 * pending pixels. Measuring and drawing share one glyph lookup and step the pen in the same order,
 * so their positions agree. File fonts and the built-in font have separate free functions, because
 * only the former own their tables.
 */
#include "text/bitmapfont.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/project.h"
#include "core/textutil.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "text/fontfile.h"
#include "text/glyphdraw.h"

namespace {

// ---------------------------------------------------------------------------
// The files

constexpr uint32_t kContentsId = 0x0F00;
constexpr uint32_t kTaggedContentsId = 0x0F02;
constexpr uint32_t kFontHeaderId = 0x0F80;
// 256 name bytes, the 16-bit size at offset 256, and two more bytes that are not read here.
constexpr int64_t kContentsEntrySize = 260;
constexpr size_t kEntryNameSize = 256;
// Every offset stored in a size file counts from the code hunk's start.
constexpr int64_t kHunkStart = 32;

// The fixed header of a size file, from offset 110 (the colour fields run
// to 186).
constexpr int64_t kHeaderIdAt = 50;
constexpr int64_t kFieldsAt = 110;
// 32 bytes, enough to reach the end of the kerning table's offset at 110 + 28.
constexpr size_t kMonoFields = 142 - 110;
// 76 bytes, which ends right after eight 4-byte plane offsets starting at 154.
constexpr size_t kColorFields = 186 - 110;

const char kIncomplete[] = "::incomplete";

int16_t S16(const uint8_t* p) { return int16_t(BE16(p)); }

// The entry of the contents file whose YSize is the size, skipping
// "::incomplete" ones: its file name in name. False when there is none or
// the file is not a bitmap contents file.
bool FindSizeEntry(const char* contentsPath, int32_t size, char* name, bool held) {
    vlFontFile f(contentsPath, held);
    uint32_t id = 0, count = 0;
    // The count is a 16-bit field, so the loop below is bounded at 65535 entries even for a
    // damaged file.
    if (!f.U16(0, &id) || (id != kContentsId && id != kTaggedContentsId) || !f.U16(2, &count)) return false;
    // In the tagged form the last two bytes of the name hold the tag count.
    const size_t nameLength = id == kTaggedContentsId ? kEntryNameSize - 2 : kEntryNameSize - 1;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t entry[kContentsEntrySize];
        // Entries follow the 4-byte head without gaps: entry 2 starts at 4 + 2 * 260 = 524. A
        // count larger than the file holds ends the search here with false.
        if (!f.Read(4 + int64_t(i) * kContentsEntrySize, entry, sizeof entry)) return false;
        if (int32_t(BE16(entry + kEntryNameSize)) != size) continue;
        std::memcpy(name, entry, nameLength);
        // The terminator lands at index 255, or 254 in the tagged form, so name needs
        // kEntryNameSize bytes.
        name[nameLength] = '\0';
        // An incomplete entry does not end the search: a later entry of the same size can still be
        // taken. After a false return name may hold the text of a skipped entry.
        if (std::strcmp(name, kIncomplete) != 0) return true;
    }
    return false;
}

// The size file of an entry: a chunk reference (offset relative to the
// applet) becomes a window into the contents' container; any other name
// lies beside the contents file.
bool SizeFileName(const char* contentsPath, const char* entryName, char* out, size_t outSize) {
    if (std::strncmp(entryName, ":::chunk", 8) == 0) {
        const char* p = entryName + 8;
        uint64_t offset = 0;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') {
            // Stops before the next step could wrap: up to this limit, offset * 10 + 9 still fits
            // in 64 bits.
            if (offset > (UINT64_MAX - 9) / 10) return false;
            offset = offset * 10 + uint64_t(*p++ - '0');
        }
        if (p == digits) return false;
        // The container is whatever follows the first slash of the contents' own name, or nothing
        // without a slash.
        const char* slash = std::strchr(contentsPath, '/');
        const char* container = slash != nullptr ? slash + 1 : "";
        // The number is rebased from the applet's start to the container's start, and the rest of
        // the entry is copied unchanged. With AppletOffset 1000, ":::chunk500" becomes
        // ":::chunk1500", followed by that rest and the container.
        const int n = std::snprintf(out, outSize, ":::chunk%llu%s%s",
                                    static_cast<unsigned long long>(offset + AppletOffset), p, container);
        // snprintf returns the length it needed, so a result of outSize or more means the name was
        // cut off and would point at something else.
        return n > 0 && size_t(n) < outSize;
    }
    // Cutting the copy at its file part leaves the folder, to which the entry is added:
    // "fonts/abc.font" with the entry "abc/8" gives "fonts/abc/8".
    CopyText(out, outSize, contentsPath);
    *GetFilePart(out) = '\0';
    return AddPart(out, entryName, outSize) != 0;
}

// Reads count bytes at a hunk offset into a new block; NULL when they are
// not all in the file or memory is short.
template <typename T>
T* ReadTable(vlFontFile& f, uint32_t hunkOffset, uint64_t count) {
    // The range is checked before the allocation, so a bad offset or count in the file cannot ask
    // for more memory than the file has bytes.
    if (!f.Inside(kHunkStart + int64_t{hunkOffset}, count)) return nullptr;
    auto* block = static_cast<T*>(AllocMemory(size_t(count), 0));
    if (block != nullptr && !f.Read(kHunkStart + int64_t{hunkOffset}, block, size_t(count))) {
        FreeMemory(block);
        block = nullptr;
    }
    return block;
}

// A table of 16-bit values converted to host order in place.
int16_t* ReadWords(vlFontFile& f, uint32_t hunkOffset, int32_t count) {
    auto* words = ReadTable<int16_t>(f, hunkOffset, uint64_t(count) * 2);
    if (words != nullptr) {
        auto* bytes = reinterpret_cast<uint8_t*>(words);
        // Each value is read from the same two bytes it is then written to, so the order of the
        // loop does not matter and no second buffer is needed.
        for (int32_t i = 0; i < count; i++) words[i] = S16(bytes + 2 * i);
    }
    return words;
}

bool Preloading() {
    uint32_t flag = 0;
    GetRuntimeAttrs(nullptr, VL_RTATTR_APPLETSTARTED, &flag, 0);
    return flag != 0;
}

// The glyph strip of a colour font as pixels: bit p of a pixel's palette
// index is its bit in plane p. NULL when memory is short or a plane is not
// in the file.
uint32_t* ReadColorStrip(vlFontFile& f, const uint8_t* fields, const vlBitmapFontData* d, const uint32_t* palette) {
    // ReadSizeFile has already limited the depth to 8, so an index fits in a byte and the plane
    // offsets stay inside fields.
    const uint32_t depth = fields[144 - kFieldsAt];
    const uint32_t pick = fields[148 - kFieldsAt];
    // One plane is read for each bit set in pick below the depth: depth 3 with pick 7 gives three
    // planes.
    const int planes = depth == 0 ? 0 : std::popcount(pick & ((1u << depth) - 1));
    const uint64_t planeBytes = uint64_t(d->modulo) * uint64_t(d->height);
    const int64_t width = int64_t{d->modulo} * 8;
    auto* pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(width) * size_t(d->height), 4, 0));
    // The indexes must start at zero, because the planes are ORed in one after another and a
    // skipped plane leaves its bit untouched.
    auto* indexes = static_cast<uint8_t*>(AllocMemory(size_t(width) * size_t(d->height), 1));
    bool ok = pixels != nullptr && indexes != nullptr;
    for (int p = 0; ok && p < planes; p++) {
        const uint32_t at = BE32(fields + 154 - kFieldsAt + 4 * p);
        if (at == 0) continue;  // an all-zero plane
        uint8_t* plane = ReadTable<uint8_t>(f, at, planeBytes);
        if (plane == nullptr) {
            ok = false;
            break;
        }
        uint8_t* index = indexes;
        for (int64_t y = 0; y < d->height; y++) {
            const uint8_t* row = plane + y * d->modulo;
            for (int64_t x = 0; x < width; x++, index++) {
                // The leftmost pixel is the top bit: x = 10 tests byte 1 with the mask 0x80 >> 2 =
                // 0x20.
                if (row[x >> 3] & (0x80 >> (x & 7))) *index |= uint8_t(1u << p);
            }
        }
        FreeMemory(plane);
    }
    if (ok) {
        // A byte index cannot leave the 256-entry palette. Entries beyond the stored colour count
        // are 0, as the caller clears the palette first.
        for (int64_t i = 0; i < width * d->height; i++) pixels[i] = palette[indexes[i]];
    } else {
        FreeMemory(pixels);
        pixels = nullptr;
    }
    FreeMemory(indexes);
    return pixels;
}

// The palette of a colour font: colour words 0x0RGB as 0xRRGGBB, entry 0
// the transparent key. False when the colour table is not in the file.
bool ReadPalette(vlFontFile& f, const uint8_t* fields, uint32_t* palette) {
    const uint32_t table = BE32(fields + 150 - kFieldsAt);
    uint8_t record[8];
    if (!f.Read(kHunkStart + int64_t{table}, record, sizeof record)) return false;
    // Limited to 256 so that the colour words fit the 512-byte buffer and the palette.
    const uint32_t count = std::min<uint32_t>(BE16(record + 2), 256);
    uint8_t words[512];
    if (!f.Read(kHunkStart + int64_t{BE32(record + 4)}, words, size_t(count) * 2)) return false;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t w = BE16(words + 2 * i);
        // Multiplying by 0x11 doubles a 4-bit digit into a full byte: 0x0F84 becomes 0xFF8844.
        palette[i] = ((w >> 8) & 0xF) * 0x110000 + ((w >> 4) & 0xF) * 0x1100 + (w & 0xF) * 0x11;
    }
    // Done after the loop so that it replaces the stored colour 0; pixels with index 0 then carry
    // the key that CreateVLBitMapFromRGB is given.
    palette[0] = kColorFontKey;
    return true;
}

// Reads the size file into the font. False on any fault, with what was
// made still in the font for FreeBitmapFontData.
bool ReadSizeFile(const char* path, vlFont* font, bool held) {
    vlFontFile f(path, held);
    uint32_t id = 0;
    uint8_t fields[kColorFields];
    // Only the monochrome part is read at first, so a monochrome file may be shorter than the full
    // colour header.
    if (!f.U16(kHeaderIdAt, &id) || id != kFontHeaderId || !f.Read(kFieldsAt, fields, kMonoFields)) return false;
    auto* d = static_cast<vlBitmapFontData*>(AllocMemory(sizeof(vlBitmapFontData), 1));
    if (d == nullptr) return false;
    d->ownsTables = true;
    // The record is attached before anything else can fail, so from here on each early return
    // leaves its blocks reachable for FreeBitmapFontData.
    font->engineData = d;
    font->engine = FONTKIND_BITMAP;

    d->height = int32_t(BE16(fields + 0));
    d->style = fields[2];
    d->flags = fields[3];
    d->xSize = int32_t(BE16(fields + 4));
    d->baselineRow = int32_t(BE16(fields + 6));
    d->boldSmear = int32_t(BE16(fields + 8));
    d->accessors = int32_t(BE16(fields + 10));
    d->loChar = fields[12];
    d->hiChar = fields[13];
    const uint32_t charData = BE32(fields + 14);
    d->modulo = int32_t(BE16(fields + 18));
    const uint32_t charLoc = BE32(fields + 20);
    const uint32_t charSpace = BE32(fields + 24);
    const uint32_t charKern = BE32(fields + 28);
    // The 16-bit fields cannot be negative here, so this rejects zero heights and row sizes. With
    // the codes in order, glyphCount below is at least 2.
    if (d->height <= 0 || d->modulo <= 0 || d->loChar > d->hiChar) return false;
    d->glyphCount = d->hiChar - d->loChar + 2;

    // Every glyph cell must lie inside the strip.
    uint32_t* loc = ReadTable<uint32_t>(f, charLoc, uint64_t(d->glyphCount) * 4);
    // Stored before the check, like the other tables, so that a fault found later still frees it.
    d->charLoc = loc;
    if (loc == nullptr) return false;
    const int64_t stripWidth = int64_t{d->modulo} * 8;
    for (int32_t i = 0; i < d->glyphCount; i++) {
        loc[i] = BE32(reinterpret_cast<const uint8_t*>(&loc[i]));
        // 0x00080006 is a cell at column 8, 6 pixels wide. A cell may end exactly at the strip's
        // right edge.
        const int64_t first = int16_t(loc[i] >> 16), width = loc[i] & 0xFFFF;
        if (first < 0 || first + width > stripWidth) return false;
    }
    // A zero offset means the font has no such table, which is allowed; a table that is named but
    // cannot be read fails the whole font.
    if (charSpace != 0 && (d->charSpace = ReadWords(f, charSpace, d->glyphCount)) == nullptr) return false;
    if (charKern != 0 && (d->charKern = ReadWords(f, charKern, d->glyphCount)) == nullptr) return false;

    if (d->style & kBitmapFontColorStyle) {
        // Reads the header again at its full colour length; the fields already taken from its
        // first 32 bytes are not parsed a second time.
        if (!f.Read(kFieldsAt, fields, kColorFields) || fields[144 - kFieldsAt] > 8) return false;
        // The strip must be able to become a bitmap, and one plane of it
        // must fit in the file, so a small file cannot ask for a huge strip.
        if (stripWidth > kMaxBitMapSize || !f.Inside(0, uint64_t(d->modulo) * uint64_t(d->height))) return false;
        uint32_t palette[256] = {};
        if (!ReadPalette(f, fields, palette)) return false;
        uint32_t* pixels = ReadColorStrip(f, fields, d, palette);
        if (pixels == nullptr) return false;
        // Set before the pixels or bitmaps are attached, because FreeBitmapFontData releases those
        // only for this kind.
        font->engine = FONTKIND_COLORBITMAP;
        if (Preloading()) {
            // The font takes over the pixels. Until glyphBitmap and glyphMask are set,
            // RenderBitmapFontText draws nothing for this font, though measuring already works.
            font->pendingPixels = pixels;
            font->pendingWidth = int32_t(stripWidth);
            font->pendingHeight = d->height;
            return true;
        }
        const int err = CreateVLBitMapFromRGB(pixels, int32_t(kColorFontKey), int32_t(stripWidth), d->height,
                                              int32_t(stripWidth), 1, &font->glyphBitmap, &font->glyphMask);
        // The pixels are released whether or not the bitmap was made; on an error the caller's
        // cleanup handles what is in the font.
        FreeMemory(pixels);
        return err == 0;
    }

    uint8_t* strip = ReadTable<uint8_t>(f, charData, uint64_t(d->modulo) * uint64_t(d->height));
    d->glyphStrip = strip;
    if (strip == nullptr) return false;
    d->stripPlane = AllocMaskHeader(strip, d->modulo);
    if (d->stripPlane == nullptr) return false;
    // AllocMaskHeader is given only the data and the row size, so the height has to be filled in
    // here.
    d->stripPlane->rows = d->height;
    return true;
}

// ---------------------------------------------------------------------------
// Glyphs

struct Glyph {
    int64_t first;  // column in the strip
    int64_t width;
    // Added to the pen before the cell is placed; it can be negative.
    int64_t kern;
    int64_t advance;  // the spacing value, or xSize
};

// Codes outside the font's range share the last entry. With loChar 32 and hiChar 255 there are 225
// entries: code 65 uses entry 33 and code 10 uses entry 224. The column and width were checked
// against the strip at load time, so callers use them directly.
Glyph GlyphOf(const vlBitmapFontData* d, uint8_t c) {
    const int32_t i = (c >= d->loChar && c <= d->hiChar) ? c - d->loChar : d->glyphCount - 1;
    const uint32_t loc = d->charLoc[i];
    return {int16_t(loc >> 16), loc & 0xFFFF, d->charKern != nullptr ? d->charKern[i] : 0,
            d->charSpace != nullptr ? d->charSpace[i] : d->xSize};
}

// False means each character advances by xSize alone, which lets measuring use one multiplication.
// The proportional flag is enough for true, even with no tables present.
bool HasTables(const vlBitmapFontData* d) {
    return (d->flags & kBitmapFontProportional) != 0 || d->charSpace != nullptr || d->charKern != nullptr;
}

void SetFontName(vlFont* font, const char* path, const char* name) {
    if (name != nullptr) {
        CopyText(font->name, sizeof font->name, name);
    } else if (std::strncmp(path, ":::chunk", 8) == 0) {
        CopyText(font->name, sizeof font->name, GetDisplayFileName(path));
    } else {
        // This is the path as the caller passed it, without an ending added by LoadBitmapFont.
        CopyText(font->name, sizeof font->name, path);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The built-in font

int OpenBuiltinTopaz(vlFont** out) {
    auto* font = static_cast<vlFont*>(AllocMemory(sizeof(vlFont), 1));
    auto* d = static_cast<vlBitmapFontData*>(AllocMemory(sizeof(vlBitmapFontData), 1));
    vlPlane* plane = AllocMaskHeader(const_cast<uint8_t*>(TopazStrip), kTopazModulo);
    // All three allocations are tried first and checked together, so one branch can undo any mix
    // of failures.
    if (font == nullptr || d == nullptr || plane == nullptr) {
        FreeMemory(font);
        FreeMemory(d);
        FreeMaskBitMap(plane);
        return ERR_MEM;
    }
    // Matches the strip's size of kTopazModulo * 8 bytes.
    plane->rows = 8;
    *d = vlBitmapFontData{8, 0, 0, 8, 6, 1, 0, 32, 255, TopazStrip, kTopazModulo, TopazCharLoc,
                          nullptr, nullptr, kTopazGlyphCount, plane, false};
    CopyText(font->name, sizeof font->name, "topaz");
    font->size = font->height = font->unscaledHeight = 8;
    font->baseline = font->unscaledBaseline = 6;
    font->engine = FONTKIND_BITMAP;
    font->scaleX = font->scaleY = 1.0;
    // From here the font owns the record, and the record owns the plane header but not the strip,
    // as ownsTables is false.
    font->engineData = d;
    *out = font;
    return 0;
}

// Unlike FreeBitmapFontData this also frees the vlFont itself, so the pointer must not be used
// afterwards.
void FreeBuiltinBitmapFont(vlFont* font) {
    if (font == nullptr) return;
    auto* d = static_cast<vlBitmapFontData*>(font->engineData);
    if (d != nullptr) FreeMaskBitMap(d->stripPlane);
    FreeMemory(d);
    FreeMemory(font);
}

// ---------------------------------------------------------------------------
// Loading

int LoadBitmapFont(const char* path, int32_t size, vlFont* font, const char* name, int held) {
    char contents[VL_FONTNAME_SIZE];
    CopyText(contents, sizeof contents, path);
    if (std::strncmp(contents, ":::chunk", 8) != 0 && !EndsWithNoCase(contents, ".font")) {
        // The ending needs five characters plus the terminator; a path that leaves no room for
        // them fails instead of being cut.
        if (std::strlen(contents) + 5 >= sizeof contents) return 0;
        std::strcat(contents, ".font");
    }
    char entry[kEntryNameSize];
    char sizePath[VL_FONTNAME_SIZE];
    if (!FindSizeEntry(contents, size, entry, held != 0) ||
        !SizeFileName(contents, entry, sizePath, sizeof sizePath))
        return 0;
    // ReadSizeFile may stop halfway, so its partial result is released here before failure is
    // reported.
    if (!ReadSizeFile(sizePath, font, held != 0)) {
        FreeBitmapFontData(font);
        return 0;
    }
    const auto* d = static_cast<const vlBitmapFontData*>(font->engineData);
    font->baseline = font->unscaledBaseline = d->baselineRow;
    font->height = font->unscaledHeight = d->height;
    // The size is the one asked for and matched in the contents file, while the height comes from
    // the size file; the two are not compared and may differ.
    font->size = size;
    font->antiAlias = 0;
    SetFontName(font, path, name);
    return 1;
}

// Works on a half-loaded font too, since the record's fields are filled one by one. The vlFont
// itself stays with the caller.
void FreeBitmapFontData(vlFont* font) {
    if (font == nullptr) return;
    if (font->engine == FONTKIND_COLORBITMAP) {
        if (font->glyphBitmap != nullptr) FreeVLBitMap(font->glyphBitmap);
        FreeMaskBitMap(font->glyphMask);
        FreeMemory(font->pendingPixels);
        font->glyphBitmap = nullptr;
        font->glyphMask = nullptr;
        font->pendingPixels = nullptr;
        font->pendingWidth = font->pendingHeight = 0;
    }
    auto* d = static_cast<vlBitmapFontData*>(font->engineData);
    if (d != nullptr) {
        // The header goes separately from the strip it describes, which is freed below only when
        // the record owns it.
        FreeMaskBitMap(d->stripPlane);
        if (d->ownsTables) {
            FreeMemory(const_cast<uint8_t*>(d->glyphStrip));
            FreeMemory(const_cast<uint32_t*>(d->charLoc));
            FreeMemory(const_cast<int16_t*>(d->charSpace));
            FreeMemory(const_cast<int16_t*>(d->charKern));
        }
        FreeMemory(d);
    }
    // With both engine fields cleared, a second call finds nothing to free.
    font->engineData = nullptr;
    font->engine = FONTKIND_NONE;
}

// ---------------------------------------------------------------------------
// Measuring and drawing

int GetBitmapFontTextExtent(vlFont* font, const char* text, int32_t length, uint32_t, int32_t,
                            vlTextExtent* extent) {
    const auto* d = static_cast<const vlBitmapFontData*>(font->engineData);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    // A negative length is measured as empty text.
    const int32_t n = std::max(length, 0);
    extent->height = d->height;
    extent->minY = -d->baselineRow;
    // Rows are counted from the baseline and maxY is inclusive: height 8 with baseline row 6 gives
    // -6 to 1.
    extent->maxY = d->height - 1 - d->baselineRow;
    if (!HasTables(d)) {
        const int64_t width = int64_t{n} * d->xSize;
        extent->width = SaturateInt32(width);
        extent->minX = 0;
        // The last column, also inclusive: five characters of xSize 8 give width 40 and maxX 39,
        // and empty text gives width 0 and maxX -1.
        extent->maxX = SaturateInt32(width - 1);
        return 0;
    }
    int64_t pen = 0, minX = 0, maxX = 0;
    for (int32_t i = 0; i < n; i++) {
        const Glyph g = GlyphOf(d, bytes[i]);
        // The box covers both the cells and the pen's path. One glyph with kern -2, width 8 and
        // advance 6 puts the pen at -2, covers -2 to 6 and leaves the pen at 4: width 4, minX -2,
        // maxX 5.
        pen += g.kern;
        minX = std::min({minX, pen, pen + g.width});
        maxX = std::max({maxX, pen, pen + g.width});
        pen += g.advance;
        minX = std::min(minX, pen);
        maxX = std::max(maxX, pen);
    }
    // The sums are 64-bit and are limited only here, so long text saturates instead of wrapping.
    extent->width = SaturateInt32(pen);
    extent->minX = SaturateInt32(minX);
    extent->maxX = SaturateInt32(maxX - 1);
    return 0;
}

// y is where the strip's top row lands, not the baseline. The type behind destination depends on
// the mode and font kind: a vlPlane for a monochrome font in RENDERMODE_PLANE, otherwise a
// vlBitMap.
int RenderBitmapFontText(vlFont* font, void* destination, vlPlane* destinationMask, int32_t x, int32_t y,
                         const char* text, int32_t length, uint32_t, int32_t, const vlTextClip* clip, int32_t mode) {
    const auto* d = static_cast<const vlBitmapFontData*>(font->engineData);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const bool colourFont = font->engine == FONTKIND_COLORBITMAP;
    // A colour font still waiting for its bitmap has nothing to draw from.
    if (colourFont && (font->glyphBitmap == nullptr || font->glyphMask == nullptr)) return 0;
    int64_t pen = x;
    for (int32_t i = 0; i < length; i++) {
        const Glyph g = GlyphOf(d, bytes[i]);
        pen += g.kern;
        vlGlyphBox box = {g.first, 0, pen, y, g.width, d->height};
        if (mode == RENDERMODE_PLANE) {
            // Clipped to the plane only: the caller sizes it to the text.
            if (!colourFont) {
                SetGlyphBits(d->stripPlane, box, static_cast<vlPlane*>(destination));
            } else if (g.width != 0) {
                CopyGlyphPixels(font->glyphBitmap, font->glyphMask, box, static_cast<vlBitMap*>(destination));
                // The copied pixels need their mask bits as well, so in this mode a colour font
                // requires destinationMask.
                SetGlyphBits(font->glyphMask, box, destinationMask);
            }
        } else if (ClipGlyphBox(&box, clip)) {
            if (!colourFont) {
                // Any mode other than RENDERMODE_PLANE is passed on as this call's last argument;
                // colour fonts use their own pixels and ignore it.
                DrawGlyphBits(d->stripPlane, box, static_cast<vlBitMap*>(destination), uint32_t(mode));
            } else {
                CopyGlyphPixels(font->glyphBitmap, font->glyphMask, box, static_cast<vlBitMap*>(destination));
            }
        }
        // The pen also moves past glyphs that were clipped away, otherwise the ones after them
        // would shift.
        pen += g.advance;
    }
    return 0;
}

// The charKern values belong to single glyphs and are already applied while measuring and drawing.
int32_t GetBitmapFontKerning(vlFont*, const char*, uint32_t, int32_t) { return 0; }
