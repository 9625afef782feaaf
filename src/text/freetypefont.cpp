#include "text/freetypefont.h"

#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_DRIVER_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/textutil.h"
#include "host/lazylibs.h"
#include "platform/fsops.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "text/builtinfonts.h"
#include "text/fontfile.h"
#include "text/fontscan.h"
#include "text/glyphdraw.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmhost.h"

uint64_t FreeTypeGlyphRenders = 0;
uint64_t FreeTypeSizingPasses = 0;
uint64_t FreeTypeWholeGlyphBytes = kWholeGlyphBytes;
uint64_t FreeTypeCachedGlyphBytes = 0;

namespace {

// ---------------------------------------------------------------------------
// The library

FT_Library gLibrary = nullptr;

void* FTAlloc(FT_Memory, long size) { return size > 0 ? AllocMemory(size_t(size), 0) : nullptr; }
void FTFree(FT_Memory, void* block) { FreeMemory(block); }
void* FTRealloc(FT_Memory, long currentSize, long newSize, void* block) {
    void* moved = newSize > 0 ? AllocMemory(size_t(newSize), 0) : nullptr;
    if (moved == nullptr) return nullptr;  // FreeType keeps the old block
    if (block != nullptr) {
        std::memcpy(moved, block, size_t(std::min(currentSize, newSize)));
        FreeMemory(block);
    }
    return moved;
}
FT_MemoryRec_ gMemory = {nullptr, FTAlloc, FTFree, FTRealloc};

// The modules the player uses are truetype, type1, cff, t1cid, psaux,
// psnames, pshinter, raster1, sfnt and smooth (which holds the LCD
// renderers since FreeType 2.10). FreeType exports no module classes, so
// the library gets the defaults and loses every other module FreeType can
// be built with.
const char* const kUnusedModules[] = {"autofitter", "bdf",    "bsdf",   "gxvalid", "otvalid", "pcf",
                                      "pfr",        "sdf",    "ot-svg", "type42",  "winfonts"};

// ---------------------------------------------------------------------------
// Sizing

// The largest bitmap top (A) and the largest rows - top (B) over the loaded
// glyphs, both at least 0; any: one glyph at least loaded.
//
// Only the box of each glyph's bitmap counts, and since FreeType 2.10
// loading a glyph sets the box that rendering it (anti-aliased) would
// give, so the glyphs are loaded, not rendered.
static_assert(FREETYPE_MAJOR > 2 || (FREETYPE_MAJOR == 2 && FREETYPE_MINOR >= 10),
              "a loaded glyph's bitmap box needs FreeType 2.10");
struct Reach {
    int64_t above = 0, below = 0;
    bool any = false;
};
void Measure(FT_Face face, uint32_t code, Reach* r) {
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT) != 0) return;
    const FT_GlyphSlot g = face->glyph;
    r->above = std::max<int64_t>(r->above, g->bitmap_top);
    r->below = std::max<int64_t>(r->below, int64_t{g->bitmap.rows} - g->bitmap_top);
    r->any = true;
}

// What the glyph passes find depends only on the face and its size, so
// the results are kept for faces opened again: the sizing pass once per
// face, the sample glyphs once per face and size. A face is known by its
// "head" table (whose checksum covers the whole font) and its names; faces
// without one are measured every time.
struct FaceKey {
    FT_Long checksum;
    FT_ULong created[2];
    FT_ULong modified[2];
    FT_Long glyphs;
    FT_UShort unitsPerEm;
    char family[64];
    char style[64];
    uint32_t ppem;  // 0: the sizing pass
    bool operator==(const FaceKey&) const = default;
};
struct FaceResult {
    FaceKey key;
    Reach reach;
};
constexpr int kFaceResults = 64;
FaceResult gResults[kFaceResults];
int gResultCount = 0;
int gResultNext = 0;

bool KeyOf(FT_Face face, uint32_t ppem, FaceKey* key) {
    const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
    if (head == nullptr) return false;
    *key = FaceKey{};
    key->checksum = head->CheckSum_Adjust;
    std::memcpy(key->created, head->Created, sizeof key->created);
    std::memcpy(key->modified, head->Modified, sizeof key->modified);
    key->glyphs = face->num_glyphs;
    key->unitsPerEm = face->units_per_EM;
    CopyText(key->family, sizeof key->family, face->family_name != nullptr ? face->family_name : "");
    CopyText(key->style, sizeof key->style, face->style_name != nullptr ? face->style_name : "");
    key->ppem = ppem;
    return true;
}

const Reach* Kept(const FaceKey& key) {
    for (int i = 0; i < gResultCount; i++)
        if (gResults[i].key == key) return &gResults[i].reach;
    return nullptr;
}

void Keep(const FaceKey& key, const Reach& reach) {
    gResults[gResultNext] = {key, reach};
    gResultNext = (gResultNext + 1) % kFaceResults;
    gResultCount = std::min(gResultCount + 1, kFaceResults);
}

// T of the sizing rule at 100 pixels per em; 0 when no glyph of codes
// 33..255 has ink.
int32_t SizingTotal(FT_Face face) {
    FaceKey key;
    const bool known = KeyOf(face, 0, &key);
    Reach r;
    if (const Reach* kept = known ? Kept(key) : nullptr) {
        r = *kept;
    } else {
        if (FT_Set_Char_Size(face, 0, 6400, 72, 72) != 0) return 0;
        FreeTypeSizingPasses++;
        for (uint32_t code = 33; code <= 255; code++) Measure(face, code, &r);
        if (known) Keep(key, r);
    }
    return int32_t(std::min<int64_t>(r.above + r.below, INT32_MAX));
}

// The baseline from the sample glyphs 'A', 0xC0, 0xC4 and 'q' at the face's
// current size and transform; keep: the face is untransformed, so the
// result may be kept for its size.
int32_t SampleBaseline(FT_Face face, int32_t height, bool keep) {
    FaceKey key;
    keep = keep && KeyOf(face, face->size->metrics.x_ppem, &key);
    Reach r;
    if (const Reach* kept = keep ? Kept(key) : nullptr) {
        r = *kept;
    } else {
        for (uint32_t code : {0x41u, 0xC0u, 0xC4u, 0x71u}) Measure(face, code, &r);
        if (keep) Keep(key, r);
    }
    if (!r.any) return int32_t(int64_t{height} * 3 / 4);
    return int32_t((int64_t{height} + 1 + r.above - r.below) / 2);
}

// ---------------------------------------------------------------------------
// Glyphs

// What a cached glyph counts against the caches' budget: its bitmap and
// its record.
uint64_t CacheCost(FT_Glyph glyph) {
    const FT_Bitmap& b = reinterpret_cast<const FT_BitmapGlyphRec*>(glyph)->bitmap;
    return uint64_t(b.rows) * uint64_t(std::abs(b.pitch)) + sizeof(FT_BitmapGlyphRec);
}

void EmptyCache(vlGlyphCacheEntry* cache) {
    for (int i = 0; i < 256; i++) {
        if (cache[i].glyph != nullptr) {
            FreeTypeCachedGlyphBytes -= CacheCost(cache[i].glyph);
            FT_Done_Glyph(cache[i].glyph);
        }
        cache[i] = {};
    }
}

vlFreeTypeFont* RecordOf(vlFont* font) { return static_cast<vlFreeTypeFont*>(font->engineData); }

// One character's pen advance from its 26.6 advance and pair kerning k
// (font units): in 16.16 fractions of the em, to pixels at the nominal
// size n, then by the font's x scale.
int64_t PenAdvance(const vlFont* font, const vlFreeTypeFont* rec, int64_t advance, int64_t k) {
    const FT_Face face = rec->face;
    const int64_t xppem = std::max<int64_t>(face->size->metrics.x_ppem, 1);
    int64_t e = advance * 1024 / xppem;
    if (face->units_per_EM != 0) e += k * 65536 / face->units_per_EM;
    const int64_t p = e * rec->pixelSize / 65536;
    const double scaled = double(p) * font->scaleX;
    return int64_t(std::clamp(scaled, double(INT32_MIN), double(INT32_MAX)));
}

// Pair kerning of two glyphs in font units; 0 without kerning data.
int64_t PairKerning(FT_Face face, FT_UInt left, FT_UInt right) {
    if (!FT_HAS_KERNING(face) || left == 0 || right == 0) return 0;
    FT_Vector k;
    if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
    return k.x;
}

struct GlyphAt {
    uint32_t code;
    int64_t pen;  // before the glyph's advance
    vlLoadedGlyph glyph;
};

// Runs fn(GlyphAt) for every glyph that loads, moving the pen from start
// by the advance rule; returns the pen after the text.
template <typename Fn>
int64_t ForEachGlyph(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding, int64_t start,
                     Fn fn) {
    vlFreeTypeFont* rec = RecordOf(font);
    const vlCodePoints codes(text, size_t(std::max(length, 0)), encoding);
    int64_t pen = start;
    FT_UInt next = codes.size() > 0 ? FT_Get_Char_Index(rec->face, codes[0]) : 0;
    for (size_t i = 0; i < codes.size(); i++) {
        const FT_UInt index = next;
        next = i + 1 < codes.size() ? FT_Get_Char_Index(rec->face, codes[i + 1]) : 0;
        const int64_t k = i + 1 < codes.size() ? PairKerning(rec->face, index, next) : 0;
        GlyphAt g = {codes[i], pen, {}};
        if (LoadCachedGlyph(rec, codes[i], index, style, &g.glyph) != 0) continue;
        fn(g);
        pen += PenAdvance(font, rec, g.glyph.advance, k);
    }
    return pen;
}

// Outlines FreeType marks as having overlapping contours are rendered at
// 4 x 4 times the resolution and each pixel's 16 coverages summed, as its
// own renderer does.
constexpr int kOverlapScale = 4;

struct OverlapTarget {
    uint8_t* origin;  // the bottom row
    int32_t pitch;
};

void OverlapSpans(int y, int count, const FT_Span* spans, void* user) {
    const auto* t = static_cast<const OverlapTarget*>(user);
    uint8_t* row = t->origin - int64_t{y / kOverlapScale} * t->pitch;
    for (; count-- > 0; spans++) {
        // A fully covered pixel comes to 255 without overflowing.
        const unsigned cover =
            (spans->coverage + kOverlapScale * kOverlapScale / 2) / (kOverlapScale * kOverlapScale);
        for (int x = spans->x; x < spans->x + int{spans->len}; x++) {
            const unsigned sum = row[x / kOverlapScale] + cover;
            row[x / kOverlapScale] = uint8_t(sum - (sum >> 8));
        }
    }
}

// The monochrome rasteriser's bitmaps are at most this many pixels wide and
// high (its rows and columns are 16-bit), and a part of a large glyph is
// rendered with this margin around it, so that what the rasteriser does
// at a bitmap's edges (a dropout pixel moved inside) stays outside it.
constexpr int64_t kMonoTile = 4096;
constexpr int64_t kMonoMargin = 8;

// Renders the monochrome bits of the box's part (x, y, width, height) into
// image (pitch bytes a row), tile by tile.
int RenderMonoWindow(FT_Outline* outline, const vlLoadedGlyph& g, int64_t x, int64_t y, int64_t width,
                     int64_t height, uint8_t* image, int32_t pitch) {
    const int64_t tileBytes = (kMonoTile + 2 * kMonoMargin + 7) / 8 * (kMonoTile + 2 * kMonoMargin);
    auto* bits = static_cast<uint8_t*>(AllocMemory(size_t(tileBytes), 0));
    if (bits == nullptr) return -1;
    FT_Error error = 0;
    for (int64_t ty = y; ty < y + height && error == 0; ty += kMonoTile) {
        for (int64_t tx = x; tx < x + width && error == 0; tx += kMonoTile) {
            const int64_t w = std::min(kMonoTile, x + width - tx), h = std::min(kMonoTile, y + height - ty);
            // The tile and its margin, inside the glyph's box.
            const int64_t rx0 = std::max<int64_t>(tx - kMonoMargin, 0), ry0 = std::max<int64_t>(ty - kMonoMargin, 0);
            const int64_t rx1 = std::min<int64_t>(tx + w + kMonoMargin, g.width);
            const int64_t ry1 = std::min<int64_t>(ty + h + kMonoMargin, g.rows);
            const int64_t rowBytes = (rx1 - rx0 + 7) / 8;
            std::memset(bits, 0, size_t(rowBytes * (ry1 - ry0)));
            FT_Bitmap target = {};
            target.rows = unsigned(ry1 - ry0);
            target.width = unsigned(rx1 - rx0);
            target.pitch = int(rowBytes);
            target.buffer = bits;
            target.num_grays = 2;
            target.pixel_mode = FT_PIXEL_MODE_MONO;
            FT_Raster_Params params = {};
            params.source = outline;
            params.target = &target;
            // The region's bottom-left corner moves to the origin by whole
            // pixels.
            const FT_Pos dx = -64 * (g.left + rx0), dy = -64 * (g.top - ry1);
            FT_Outline_Translate(outline, dx, dy);
            error = FT_Outline_Render(gLibrary, outline, &params);
            FT_Outline_Translate(outline, -dx, -dy);
            for (int64_t row = 0; row < h && error == 0; row++) {
                const uint8_t* from = bits + (ty + row - ry0) * rowBytes;
                uint8_t* to = image + (ty - y + row) * pitch;
                for (int64_t col = 0; col < w; col++) {
                    const int64_t s = tx - rx0 + col, d = tx - x + col;
                    if (from[s >> 3] & (0x80 >> (s & 7))) to[d >> 3] |= uint8_t(0x80 >> (d & 7));
                }
            }
        }
    }
    FreeMemory(bits);
    return error == 0 ? 0 : -1;
}

// Draws the part of a large glyph that box (already cut to the clip and
// the destination) shows.
void DrawGlyphWindow(FT_GlyphSlot slot, const vlLoadedGlyph& g, bool mono, const vlGlyphBox& box,
                     vlGlyphScratch* scratch, void* destination, int32_t mode) {
    const int64_t pitch = mono ? (box.width + 7) / 8 : box.width;
    uint8_t* image = scratch->Cleared(size_t(box.height) * size_t(pitch));
    if (image == nullptr ||
        RenderGlyphWindow(slot, g, mono, box.sx, box.sy, box.width, box.height, image, int32_t(pitch)) != 0)
        return;
    const vlGlyphBox window = {0, 0, box.dx, box.dy, box.width, box.height};
    DrawGlyphImage(image, int32_t(pitch), int32_t(box.height), mono, window, destination, mode);
}

bool Expected(const FT_Bitmap* b, uint32_t style) {
    const unsigned mode = (style & TEXTSTYLE_ANTIALIAS) ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO;
    return b->pixel_mode == mode && b->pitch > 0 && b->buffer != nullptr;
}

// Opens the file of a face found by path or lookup into the record.
bool OpenFaceFile(vlFreeTypeFont* rec, const char* path, int64_t base, int64_t length) {
    rec->file = FileOpenRegular(path);
    if (rec->file == nullptr || rec->file->length < 0) return false;
    const int64_t size = rec->file->length;
    if (base == 0 && length == 0) length = size;
    if (base < 0 || length <= 0 || base > size || length > size - base) return false;
    return OpenStreamFace(rec->file, base, uint64_t(length), &rec->source, &rec->stream, &rec->face) != 0;
}

bool FindFace(vlFreeTypeFont* rec, const char* name) {
    if (std::strncmp(name, ":::chunk", 8) == 0) return OpenFaceFile(rec, name, 0, 0);
    for (const vlBuiltinFace& b : kBuiltinFaces) {
        if (Stricmp(name, b.name) == 0)
            return FT_New_Memory_Face(gLibrary, b.data, FT_Long(b.size), 0, &rec->face) == 0;
    }
    if (EndsWithNoCase(name, ".ttf") || EndsWithNoCase(name, ".otf")) return OpenFaceFile(rec, name, 0, 0);
    int64_t offset = 0, length = 0;
    int32_t temporary = 0;
    const char* path = FindFontFile(name, -1, -1, 0, &offset, &length, &temporary);
    if (path == nullptr) return false;
    if (temporary) {
        CopyText(rec->tempPath, sizeof rec->tempPath, path);
        rec->tempFile = 1;
    }
    return OpenFaceFile(rec, path, offset, length);
}

}  // namespace

// ---------------------------------------------------------------------------
// The library

int InitFreeTypeEngine() {
    if (gLibrary != nullptr) return 0;
    // FreeType is loaded at its first use.
    if (!vlhost::LoadLazyLibrary(&vlLazyFreetype)) {
        SetErrorString(vlLazyFreetype.soname);
        return ERR_OPENLIB;
    }
    FT_Library library = nullptr;
    if (FT_New_Library(&gMemory, &library) != 0) return ERR_FT2;
    FT_Add_Default_Modules(library);
    for (const char* name : kUnusedModules) {
        if (FT_Module m = FT_Get_Module(library, name)) FT_Remove_Module(library, m);
    }
    FT_UInt version = TT_INTERPRETER_VERSION_35;
    FT_Property_Set(library, "truetype", "interpreter-version", &version);
    gLibrary = library;
    return 0;
}

void DoneFreeTypeEngine() {
    if (gLibrary != nullptr) FT_Done_Library(gLibrary);
    gLibrary = nullptr;
    gResultCount = gResultNext = 0;
}

FT_Library FreeTypeLibrary() { return gLibrary; }

unsigned long FTStreamRead(FT_Stream stream, unsigned long offset, unsigned char* buffer, unsigned long count) {
    auto* source = static_cast<vlFreeTypeSource*>(stream->descriptor.pointer);
    const int64_t at = source->base + int64_t(offset);
    FileSeek(source->file, at, VL_SEEK_START);
    const bool placed = source->file->position == at;
    if (count == 0) return placed ? 0 : 1;  // a seek: 0 is success
    if (!placed) return 0;
    unsigned long done = 0;
    while (done < count) {
        const int32_t piece = int32_t(std::min<unsigned long>(count - done, 1ul << 30));
        const int32_t got = FileRead(source->file, buffer + done, piece);
        if (got <= 0) break;
        done += static_cast<unsigned long>(got);
        if (got < piece) break;
    }
    return done;
}

int OpenStreamFace(vlFile* file, int64_t base, uint64_t length, vlFreeTypeSource* source, FT_StreamRec* stream,
                   FT_Face* face) {
    if (InitFreeTypeEngine() != 0 || length > ULONG_MAX) return 0;
    *source = {file, base, length};
    *stream = FT_StreamRec{};
    stream->size = length;
    stream->descriptor.pointer = source;
    stream->read = FTStreamRead;
    FT_Open_Args args = {};
    args.flags = FT_OPEN_STREAM;
    args.stream = stream;
    return FT_Open_Face(gLibrary, &args, 0, face) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Faces

int OpenFreeTypeFont(const char* name, int32_t size, int32_t cache, vlFont* font) {
    if (InitFreeTypeEngine() != 0) return 0;
    auto* rec = static_cast<vlFreeTypeFont*>(AllocMemory(sizeof(vlFreeTypeFont), 1));
    if (rec == nullptr) return 0;
    bool ok = FindFace(rec, name);
    if (ok) {
        const int32_t total = SizingTotal(rec->face);
        // The nominal size n, and the face one pixel smaller; no size below
        // one pixel, nor above FreeType's limit.
        const int64_t n = total > 0 ? int64_t{size} * 100 / total : 0;
        ok = n - 1 >= 1 && n - 1 <= 0xFFFF && FT_Set_Pixel_Sizes(rec->face, FT_UInt(n - 1), 0) == 0;
        rec->pixelSize = int32_t(n);
    }
    if (!ok) {
        CloseFreeTypeFont(rec);
        return 0;
    }
    rec->resolutionX = rec->resolutionY = 72;
    rec->cacheGlyphs = cache;
    font->engine = FONTKIND_FREETYPE;
    font->scalable = 1;
    font->antiAlias = 1;
    font->size = font->height = font->unscaledHeight = size;
    font->engineData = rec;
    font->baseline = font->unscaledBaseline = SampleBaseline(rec->face, size, true);
    const char* family = rec->face->family_name != nullptr ? rec->face->family_name : "";
    const char* style = rec->face->style_name != nullptr ? rec->face->style_name : "";
    if (style[0] == '\0' || IsRegularStyleName(style))
        CopyText(font->name, sizeof font->name, family);
    else
        std::snprintf(font->name, sizeof font->name, "%s %s", family, style);
    return 1;
}

void CloseFreeTypeFont(vlFreeTypeFont* rec) {
    if (rec == nullptr) return;
    EmptyCache(rec->aaCache);
    EmptyCache(rec->monoCache);
    if (rec->face != nullptr) FT_Done_Face(rec->face);
    if (rec->file != nullptr) FileClose(rec->file);
    if (rec->tempFile) DeletePath(rec->tempPath);
    FreeMemory(rec);
}

void CloseFreeTypeFontOf(vlFont* font) {
    CloseFreeTypeFont(RecordOf(font));
    font->engineData = nullptr;
}

int LoadCachedGlyph(vlFreeTypeFont* rec, uint32_t c, FT_UInt index, uint32_t style, vlLoadedGlyph* out) {
    const bool aa = (style & TEXTSTYLE_ANTIALIAS) != 0;
    vlGlyphCacheEntry* cache = aa ? rec->aaCache : rec->monoCache;
    const bool cached = rec->cacheGlyphs && (style & (TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC)) == 0 && c <= 255;
    if (cached && cache[c].glyph != nullptr) {
        const auto* g = reinterpret_cast<const FT_BitmapGlyphRec*>(cache[c].glyph);
        *out = {g->left, g->top, g->bitmap.width, g->bitmap.rows, cache[c].advance, &g->bitmap};
        return 0;
    }
    const FT_Face face = rec->face;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_AUTOHINT) != 0) return -1;
    if (style & TEXTSTYLE_BOLD) FT_GlyphSlot_Embolden(face->glyph);
    if (style & TEXTSTYLE_ITALIC) FT_GlyphSlot_Oblique(face->glyph);
    const FT_GlyphSlot slot = face->glyph;
    const int32_t horiAdvance = SaturateInt32(slot->metrics.horiAdvance);
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        vlLoadedGlyph big = {0, 0, 0, 0, horiAdvance, nullptr};
        if (!GlyphBitmapBox(slot, !aa, &big)) return -1;
        if (WholeGlyphBytes(big, !aa) > FreeTypeWholeGlyphBytes) {
            *out = big;
            return 0;
        }
    }
    if (FT_Render_Glyph(slot, aa ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return -1;
    FreeTypeGlyphRenders++;
    if (cached) {
        FT_Glyph copy = nullptr;
        if (FT_Get_Glyph(slot, &copy) == 0) {
            if (copy->format == FT_GLYPH_FORMAT_BITMAP &&
                FreeTypeCachedGlyphBytes + CacheCost(copy) <= kGlyphCacheBudget) {
                FreeTypeCachedGlyphBytes += CacheCost(copy);
                cache[c] = {copy, horiAdvance};
            } else {
                FT_Done_Glyph(copy);
            }
        }
    }
    *out = {slot->bitmap_left, slot->bitmap_top, slot->bitmap.width, slot->bitmap.rows, horiAdvance, &slot->bitmap};
    return 0;
}

bool GlyphBitmapBox(FT_GlyphSlot slot, bool mono, vlLoadedGlyph* g) {
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    FT_BBox c;
    FT_Outline_Get_CBox(&slot->outline, &c);
    int64_t x0 = c.xMin >> 6, y0 = c.yMin >> 6, x1 = c.xMax >> 6, y1 = c.yMax >> 6;
    const int64_t rx0 = c.xMin & 63, ry0 = c.yMin & 63, rx1 = c.xMax & 63, ry1 = c.yMax & 63;
    if (mono) {
        // Rounded so that a pixel whose centre the box covers is inside; a
        // box that collapses gains the pixel on the side the rounding
        // lost more.
        x0 += (rx0 + 31) >> 6;
        x1 += (rx1 + 32) >> 6;
        y0 += (ry0 + 31) >> 6;
        y1 += (ry1 + 32) >> 6;
        if (x0 == x1) {
            if (((rx0 + 31) & 63) - 31 + ((rx1 + 32) & 63) - 32 < 0)
                x0--;
            else
                x1++;
        }
        if (y0 == y1) {
            if (((ry0 + 31) & 63) - 31 + ((ry1 + 32) & 63) - 32 < 0)
                y0--;
            else
                y1++;
        }
    } else {
        // Whole pixels around the box.
        x1 += (rx1 + 63) >> 6;
        y1 += (ry1 + 63) >> 6;
    }
    if (x0 < -0x8000 || x1 > 0x7FFF || y0 < -0x8000 || y1 > 0x7FFF) return false;
    // FreeType refuses to render an overlapping outline wider than its
    // spans reach at four times the resolution.
    if (!mono && (slot->outline.flags & FT_OUTLINE_OVERLAP) && (x1 - x0) * kOverlapScale > 0x7FFF) return false;
    g->left = int32_t(x0);
    g->top = int32_t(y1);
    g->width = uint32_t(x1 - x0);
    g->rows = uint32_t(y1 - y0);
    return true;
}

uint64_t WholeGlyphBytes(const vlLoadedGlyph& g, bool mono) {
    // FreeType's monochrome rows are whole 16-bit words.
    const uint64_t pitch = mono ? (uint64_t{g.width} + 15) / 16 * 2 : g.width;
    return pitch * g.rows;
}

int RenderGlyphWindow(FT_GlyphSlot slot, const vlLoadedGlyph& g, bool mono, int64_t x, int64_t y, int64_t width,
                      int64_t height, uint8_t* coverage, int32_t pitch) {
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || width <= 0 || height <= 0) return -1;
    FT_Outline* outline = &slot->outline;
    if (mono) return RenderMonoWindow(outline, g, x, y, width, height, coverage, pitch);
    // The window's bottom-left corner moves to the origin by whole pixels,
    // which leaves every pixel's coverage as it is in the whole glyph.
    const FT_Pos dx = -64 * (g.left + x), dy = -64 * (g.top - y - height);
    FT_Outline_Translate(outline, dx, dy);
    FT_Raster_Params params = {};
    FT_Bitmap target = {};
    OverlapTarget overlap = {coverage + (height - 1) * pitch, pitch};
    params.source = outline;
    if (outline->flags & FT_OUTLINE_OVERLAP) {
        for (int i = 0; i < outline->n_points; i++) {
            outline->points[i].x *= kOverlapScale;
            outline->points[i].y *= kOverlapScale;
        }
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = OverlapSpans;
        params.user = &overlap;
        params.clip_box = {0, 0, FT_Pos(width * kOverlapScale), FT_Pos(height * kOverlapScale)};
    } else {
        target.rows = unsigned(height);
        target.width = unsigned(width);
        target.pitch = pitch;
        target.buffer = coverage;
        target.num_grays = 256;
        target.pixel_mode = FT_PIXEL_MODE_GRAY;
        params.target = &target;
        params.flags = FT_RASTER_FLAG_AA;
    }
    const FT_Error error = FT_Outline_Render(gLibrary, outline, &params);
    if (outline->flags & FT_OUTLINE_OVERLAP) {
        for (int i = 0; i < outline->n_points; i++) {
            outline->points[i].x /= kOverlapScale;
            outline->points[i].y /= kOverlapScale;
        }
    }
    FT_Outline_Translate(outline, -dx, -dy);
    return error == 0 ? 0 : -1;
}

void FreeGlyphCaches(vlFont* font) {
    if (font == nullptr || font->engine != FONTKIND_FREETYPE || RecordOf(font) == nullptr) return;
    EmptyCache(RecordOf(font)->aaCache);
    EmptyCache(RecordOf(font)->monoCache);
}

void ScaleFreeTypeFont(vlFont* font, double scaleX, double scaleY) {
    vlFreeTypeFont* rec = RecordOf(font);
    FreeGlyphCaches(font);
    FT_Matrix m = {TruncInt32NaNMin(scaleX * 65536.0), 0, 0, TruncInt32NaNMin(scaleY * 65536.0)};
    FT_Set_Transform(rec->face, &m, nullptr);
    font->baseline = SampleBaseline(rec->face, font->height, false);
}

FT_Face GetFontFace(vlFont* font) {
    if (font == nullptr || font->engine != FONTKIND_FREETYPE || RecordOf(font) == nullptr) return nullptr;
    return RecordOf(font)->face;
}

// ---------------------------------------------------------------------------
// Text

int MeasureFreeTypeText(vlFont* font, const char* text, int32_t length, uint32_t style, int32_t encoding,
                        vlTextExtent* extent) {
    vlInkBox ink;
    const int64_t width = ForEachGlyph(font, text, length, style, encoding, 0, [&](const GlyphAt& g) {
        if (g.code != 32) ink.Add(g.pen + g.glyph.left, -g.glyph.top, g.glyph.width, g.glyph.rows);
    });
    ink.Store(extent, width, font->height);
    return 0;
}

int RenderFreeTypeText(vlFont* font, void* destination, vlPlane*, int32_t x, int32_t y, const char* text,
                       int32_t length, uint32_t style, int32_t encoding, const vlTextClip* clip, int32_t mode) {
    vlFreeTypeFont* rec = RecordOf(font);
    const bool mono = (style & TEXTSTYLE_ANTIALIAS) == 0;
    const vlTextClip extent = GlyphDestinationExtent(destination, mode, mono);
    vlGlyphScratch scratch;
    ForEachGlyph(font, text, length, style, encoding, x, [&](const GlyphAt& g) {
        vlGlyphBox box = {0, 0, g.pen + g.glyph.left, int64_t{y} + font->baseline - g.glyph.top, g.glyph.width,
                          g.glyph.rows};
        const FT_Bitmap* b = g.glyph.bitmap;
        if (b == nullptr) {
            // Only the part that can be seen is rendered.
            if (ClipGlyphBox(&box, clip) && ClipGlyphBox(&box, &extent))
                DrawGlyphWindow(rec->face->glyph, g.glyph, mono, box, &scratch, destination, mode);
            return;
        }
        if (Expected(b, style) && ClipGlyphBox(&box, clip))
            DrawGlyphImage(b->buffer, b->pitch, int32_t(b->rows), mono, box, destination, mode);
    });
    return 0;
}

int32_t GetFreeTypeKerning(vlFont* font, const char* pair, uint32_t, int32_t encoding) {
    vlFreeTypeFont* rec = RecordOf(font);
    const FT_Face face = rec->face;
    if (!FT_HAS_KERNING(face) || face->units_per_EM == 0) return 0;
    const vlCodePoints codes(pair, std::strlen(pair), encoding);
    if (codes.size() != 2) return 0;
    const int64_t k = PairKerning(face, FT_Get_Char_Index(face, codes[0]), FT_Get_Char_Index(face, codes[1]));
    const int64_t m = int64_t{rec->resolutionX} * rec->pixelSize / 72;
    return SaturateInt32(-((-k * 65536 / face->units_per_EM) * m / 65536));
}
