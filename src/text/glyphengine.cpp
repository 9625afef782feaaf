/*
 * Turns characters of one font file into glyph maps, boxes and kerning through FreeType.
 * SetGlyphInfo collects settings in the engine and opens the face when given the tag list; size
 * and shear reach FreeType only when the next glyph is obtained. ObtainGlyphBox loads and
 * emboldens the outline in the face's single glyph slot, and ObtainGlyphMap builds on it by
 * rendering and copying the bitmap. RenderGlyphMapPart draws from whatever outline that slot still
 * holds, so it must follow the obtaining of its own map, before another glyph is loaded.
 */
#include "text/glyphengine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/textutil.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "text/freetypefont.h"

uint64_t GlyphEngineMapsMade = 0;
uint64_t GlyphEngineGlyphsLoaded = 0;

struct vlGlyphEngine {
    vlFile* file;
    vlFreeTypeSource source;
    FT_StreamRec stream;
    FT_Face face;
    // Horizontal resolution in the high 16 bits, vertical in the low 16.
    uint32_t dpi = 72u << 16 | 72u;
    uint32_t pointHeight = 12u << 16;  // 16.16
    // Sine 0 and cosine 1.0 in 16.16: upright.
    int32_t shearSin = 0, shearCos = 0x10000;
    int32_t emboldenX = 0, emboldenY = 0;
    uint32_t code = 0, code2 = 0;
    uint32_t boxTag = 0;  // the map kind of the glyph in the face's slot
    // False when resolution, point height or shear changed since they were last given to the face.
    bool sizeSet = false;
};

namespace {

// Sizes the face and sets its shear before a glyph is made.
bool Prepare(vlGlyphEngine* e) {
    if (e->face == nullptr) return false;
    if (!e->sizeSet) {
        // FreeType reads a resolution of 0 as a request for the other axis's value or a default,
        // so 0 is raised to 1.
        const FT_UInt dpiX = std::max<FT_UInt>(e->dpi >> 16, 1), dpiY = std::max<FT_UInt>(e->dpi & 0xFFFF, 1);
        // 16.16 points to 26.6 points.
        if (FT_Set_Char_Size(e->face, 0, FT_F26Dot6(e->pointHeight >> 10), dpiX, dpiY) != 0) return false;
        FT_Matrix shear = {0x10000, 0, 0, 0x10000};
        // Sine over cosine is the tangent, the shift to the right per unit of height: 0x4000 over
        // 0x10000 moves a point 64 units up by 16 units. A cosine of zero or less leaves the glyph
        // upright.
        if (e->shearSin != 0 && e->shearCos > 0) shear.xy = FT_DivFix(e->shearSin, e->shearCos);
        // The transform stays on the face and acts on each later load, so it is set even when it
        // is the identity, to clear an earlier shear.
        FT_Set_Transform(e->face, &shear, nullptr);
        e->sizeSet = true;
    }
    return true;
}

// The font file of an otag list.
const char* FontFileOf(const vlTagItem* tags) {
    // The first matching tag wins; a NULL list or one without the tag gives NULL.
    for (const vlTagItem* t = tags; t != nullptr && t->tag != 0; t++) {
        if (t->tag == OT_Spec1_FontFile) return reinterpret_cast<const char*>(t->data);
    }
    return nullptr;
}

bool OpenFace(vlGlyphEngine* e, const char* path) {
    // An engine opens one face only: a later tag list keeps the first face and still reports
    // success.
    if (e->face != nullptr || path == nullptr) return e->face != nullptr;
    e->file = FileOpenRegular(path);
    if (e->file == nullptr || e->file->length <= 0) return false;
    return OpenStreamFace(e->file, 0, uint64_t(e->file->length), &e->source, &e->stream, &e->face) != 0;
}

}  // namespace

vlGlyphEngine* OpenGlyphEngine(const char* libraryName) {
    // The name is tested first, so asking for another engine does not start FreeType.
    if (libraryName == nullptr || Stricmp(libraryName, "ft2.library") != 0 || InitFreeTypeEngine() != 0)
        return nullptr;
    auto* e = static_cast<vlGlyphEngine*>(AllocMemory(sizeof(vlGlyphEngine), 1));
    // Construction in place sets the non-zero defaults and NULL pointers that CloseGlyphEngine
    // tests. No destructor runs on closing, so members must not need one.
    return e != nullptr ? new (e) vlGlyphEngine{} : nullptr;
}

void CloseGlyphEngine(vlGlyphEngine* e) {
    if (e == nullptr) return;
    // The face goes first because its stream reads through the file, and the stream itself lies in
    // the engine's memory.
    if (e->face != nullptr) FT_Done_Face(e->face);
    if (e->file != nullptr) FileClose(e->file);
    FreeMemory(e);
}

int SetGlyphInfo(vlGlyphEngine* e, uint32_t tag, uintptr_t data) {
    const auto value = uint32_t(data);
    switch (tag) {
    case OT_OTagList: return OpenFace(e, FontFileOf(reinterpret_cast<const vlTagItem*>(data))) ? 0 : 1;
    case OT_DeviceDPI: e->dpi = value; break;
    case OT_PointHeight: e->pointHeight = value; break;
    case OT_ShearSin: e->shearSin = int32_t(value); break;
    case OT_ShearCos: e->shearCos = int32_t(value); break;
    // Emboldening and codes return early because they change neither size nor transform. The value
    // is stored even when the missing face makes the result 1.
    case OT_EmboldenX: e->emboldenX = int32_t(value); return e->face != nullptr ? 0 : 1;
    case OT_EmboldenY: e->emboldenY = int32_t(value); return e->face != nullptr ? 0 : 1;
    case OT_GlyphCode: e->code = value; return e->face != nullptr ? 0 : 1;
    case OT_GlyphCode2: e->code2 = value; return e->face != nullptr ? 0 : 1;
    default: return 1;
    }
    // Reached only by resolution, point height and shear, which Prepare must apply again.
    e->sizeSet = false;
    return 0;
}

int ObtainGlyphBox(vlGlyphEngine* e, uint32_t tag, vlGlyphMap* box) {
    // Cleared first and set again only on success, so after a failed call RenderGlyphMapPart
    // refuses to draw from the slot.
    e->boxTag = 0;
    if ((tag != OT_GlyphMap && tag != OT_GlyphMap8Bit) || !Prepare(e)) return 1;
    const FT_Face face = e->face;
    const FT_UInt index = FT_Get_Char_Index(face, e->code);
    // Index 0 means the font lacks the character. Embedded bitmaps are skipped because emboldening
    // and measuring need an outline.
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT) != 0) return 1;
    // Counted once loaded, even if a later step refuses the glyph.
    GlyphEngineGlyphsLoaded++;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return 1;
    const int64_t ppem = face->size->metrics.x_ppem;
    // An amount of 2048 (1/32 em) at 32 pixels per em gives 2048 * 32 * 64 / 65536 = 64, one
    // pixel.
    if (e->emboldenX != 0 || e->emboldenY != 0) {
        // The amounts are fractions of the em; FreeType takes 26.6 pixels.
        FT_Outline_EmboldenXY(&slot->outline, FT_Pos(int64_t{e->emboldenX} * ppem * 64 / 65536),
                              FT_Pos(int64_t{e->emboldenY} * ppem * 64 / 65536));
    }
    const bool mono = tag == OT_GlyphMap;
    vlLoadedGlyph g = {};
    if (!GlyphBitmapBox(slot, mono, &g)) return 1;
    *box = {};
    // 1-bit rows are padded to whole 16-bit words: width 16 takes 2 bytes, width 17 takes 4.
    box->modulo = int32_t(mono ? (uint64_t{g.width} + 15) / 16 * 2 : g.width);
    box->blackWidth = int32_t(g.width);
    box->blackHeight = int32_t(g.rows);
    // The origin is measured from the box's corner, so ink starting 2 pixels right of the pen
    // gives x0 -2.
    box->x0 = -g.left;
    box->y0 = g.top;
    FT_Fixed advance = 0;
    // The advance is read in font units: 1024 of 2048 becomes 32768, half an em, plus the
    // horizontal emboldening. If it cannot be read, the width stays 0 and the call still succeeds.
    if (face->units_per_EM != 0 && FT_Get_Advance(face, index, FT_LOAD_NO_SCALE, &advance) == 0)
        box->width = int32_t(std::clamp<int64_t>(int64_t{advance} * 65536 / face->units_per_EM + e->emboldenX,
                                                 INT32_MIN, INT32_MAX));
    e->boxTag = tag;
    return 0;
}

int ObtainGlyphMap(vlGlyphEngine* e, uint32_t tag, vlGlyphMap** out) {
    vlGlyphMap box;
    if (ObtainGlyphBox(e, tag, &box) != 0) return 1;
    const bool gray = tag == OT_GlyphMap8Bit;
    const vlLoadedGlyph whole = {-box.x0, box.y0, uint32_t(box.blackWidth), uint32_t(box.blackHeight), 0, nullptr};
    // A glyph too large to render whole keeps its outline for its parts.
    const bool large = WholeGlyphBytes(whole, !gray) > FreeTypeWholeGlyphBytes;
    FT_GlyphSlot slot = e->face->glyph;
    if (!large && FT_Render_Glyph(slot, gray ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return 1;
    const FT_Bitmap& b = slot->bitmap;
    // A negative pitch means rows stored bottom-up, which the plain copy below would turn upside
    // down.
    if (!large && (b.pitch < 0 || b.pixel_mode != (gray ? FT_PIXEL_MODE_GRAY : FT_PIXEL_MODE_MONO))) return 1;
    const size_t bytes = large ? 0 : size_t(b.pitch) * b.rows;
    // Header and bitmap share one block, so a single free releases both and the map outlives the
    // slot's next load.
    auto* map = static_cast<vlGlyphMap*>(AllocMemory(sizeof(vlGlyphMap) + bytes, 1));
    if (map == nullptr) return 1;
    *map = box;
    if (!large) {
        // The rendered bitmap's own figures replace the computed box, so they match the bytes
        // copied; the advance stays.
        map->modulo = b.pitch;
        map->blackWidth = int32_t(b.width);
        map->blackHeight = int32_t(b.rows);
        map->x0 = -slot->bitmap_left;
        map->y0 = slot->bitmap_top;
        // Non-NULL even when there are no bytes, which tells an empty glyph from one too large to
        // render.
        map->bitmap = reinterpret_cast<uint8_t*>(map + 1);
        if (bytes != 0) std::memcpy(map->bitmap, b.buffer, bytes);
        GlyphEngineMapsMade++;
    }
    *out = map;
    return 0;
}

int RenderGlyphMapPart(vlGlyphEngine* e, const vlGlyphMap* map, int64_t x, int64_t y, int64_t width,
                       int64_t height, uint8_t* bits, int32_t modulo) {
    if (e->face == nullptr || (e->boxTag != OT_GlyphMap && e->boxTag != OT_GlyphMap8Bit)) return 1;
    const vlLoadedGlyph g = {-map->x0, map->y0, uint32_t(map->blackWidth), uint32_t(map->blackHeight), 0, nullptr};
    return RenderGlyphWindow(e->face->glyph, g, e->boxTag == OT_GlyphMap, x, y, width, height, bits, modulo) == 0
               ? 0
               : 1;
}

void ReleaseGlyphMap(vlGlyphEngine*, vlGlyphMap* map) { FreeMemory(map); }

int ObtainKernPair(vlGlyphEngine* e, int32_t* kern) {
    if (e->face == nullptr || !FT_HAS_KERNING(e->face) || e->face->units_per_EM == 0) return 1;
    // Kerning needs only glyph indices and unscaled font units, so neither Prepare nor a glyph
    // load is involved and the slot keeps its outline.
    const FT_UInt left = FT_Get_Char_Index(e->face, e->code), right = FT_Get_Char_Index(e->face, e->code2);
    FT_Vector k;
    // FreeType gives a negative x where the pair moves closer, hence the sign change below: -128
    // units of 2048 become 4096.
    if (left == 0 || right == 0 || FT_Get_Kerning(e->face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 1;
    *kern = int32_t(-int64_t{k.x} * 65536 / e->face->units_per_EM);
    return 0;
}
