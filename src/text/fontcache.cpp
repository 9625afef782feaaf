// The font cache, FONT objects, the font path list and the font commands.

#include "text/fontcache.h"

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/textstate.h"
#include "core/textutil.h"
#include "platform/bitmap.h"
#include "platform/fsops.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "text/fontfile.h"
#include "text/fontscan.h"
#include "text/textlib.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// New nodes go at the end and own their fonts, except for the default font, which the font manager
// keeps. Font objects and the text state merely point at these fonts, so a node must outlive its
// users; FreeFontCache empties the list.
vlCachedFont* FontCache = nullptr;
vlObjectHeader* FontObjectList = nullptr;

namespace {

struct FontAlias {
    const char* symbol;
    const char* name;
    bool freeType;  // the engine becomes FONTENGINE_INBUILT
};

// OpenCachedFont compares symbols exactly, including case, and caches the font under the real
// name. ":::default_sans" and ":::default_truetype" therefore share one node at the same size and
// cache flag.
constexpr FontAlias kAliases[] = {
    {":::default_bitmap", "topaz", false},
    {":::default_truetype", "Bitstream Vera Sans", true},
    {":::default_sans", "Bitstream Vera Sans", true},
    {":::default_serif", "Bitstream Vera Serif", true},
    {":::default_mono", "Bitstream Vera Sans Mono", true},
};

// The numbers are compared first, so names are compared only for nodes that could match. Case does
// not matter in the name: "Topaz" finds a node stored as "topaz".
vlCachedFont* LookupCachedFont(const char* name, int32_t size, int32_t engine, int32_t cache) {
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) {
        if (n->cache == cache && n->engine == engine && n->size == size && Stricmp(n->name, name) == 0) return n;
    }
    return nullptr;
}

void FreeFontObject(vlState* vm, vlFontObject* object) {
    // Without a vm the attached object data is not released here. The font is left open, as the
    // cache may hand it out again.
    if (vm != nullptr) FreeObjectDataList(vm, &object->data);
    FreeMemory(object);
}

void UnlinkFontObject(vlFontObject* object) {
    // Walks the links rather than the objects, so removing the head needs no special case. An
    // object that is not in the list changes nothing.
    for (vlObjectHeader** link = &FontObjectList; *link != nullptr; link = &(*link)->next) {
        if (*link == object) {
            *link = object->next;
            return;
        }
    }
}

}  // namespace

// Works in three steps: map an alias or tidy the name, look for a node with that exact key, and
// open the font on a miss. The returned font is borrowed from the cache, and callers must not
// close it.
int OpenCachedFont(const char* name, int32_t size, int32_t engine, int32_t cache, int32_t linked, vlFont** out) {
    char lookup[VL_FONTNAME_SIZE];
    CopyText(lookup, sizeof lookup, name);
    bool aliased = false;
    for (const FontAlias& a : kAliases) {
        if (std::strcmp(name, a.symbol) == 0) {
            CopyText(lookup, sizeof lookup, a.name);
            if (a.freeType) engine = FONTENGINE_INBUILT;
            aliased = true;
            break;
        }
    }
    // Aliases are already plain names, and a ":::chunk" name must stay whole although it contains
    // colons, so both skip the path check and the suffix removal.
    if (!aliased && std::strncmp(name, ":::chunk", 8) != 0) {
        if (engine != FONTENGINE_INBUILT && std::strpbrk(lookup, "/\\:") != nullptr) return ERR_FONTPATH;
        const size_t length = std::strlen(lookup);
        // "topaz.font" has 10 characters, so the cut falls at index 5 and leaves "topaz". Both
        // spellings then share one cache node.
        if (length >= 5 && Stricmp(lookup + length - 5, ".font") == 0) lookup[length - 5] = '\0';
    }
    // Runs at most twice. A failed FONTENGINE_INBUILT open switches to FONTENGINE_NATIVE and
    // starts over with the lookup, so a native font that is already cached is reused. The node is
    // stored under the engine that worked, so a later inbuilt request tries the inbuilt open again
    // before it reaches that node.
    for (;;) {
        if (vlCachedFont* hit = LookupCachedFont(lookup, size, engine, cache)) {
            // A text layer drawn scaled leaves the shared font scaled only
            // while it draws.
            ScaleFont(hit->font, 1.0, 1.0);
            *out = hit->font;
            return 0;
        }
        vlFont* font = nullptr;
        const int err = OpenFontObject(lookup, size, engine, cache, linked, &font);
        if (err != 0) {
            if (engine != FONTENGINE_INBUILT) return err;
            engine = FONTENGINE_NATIVE;
            continue;
        }
        auto* node = static_cast<vlCachedFont*>(AllocMemory(sizeof(vlCachedFont), 1));
        if (node == nullptr) {
            // No node owns the new font yet, so it has to be closed here. For the default font
            // this call does nothing.
            CloseFontObject(font);
            return ERR_MEM;
        }
        // The default font belongs to the font manager; its cacheName stays.
        if (font != DefaultFont()) CopyText(font->cacheName, sizeof font->cacheName, lookup);
        CopyText(node->name, sizeof node->name, lookup);
        node->size = size;
        node->engine = engine;
        node->cache = cache;
        node->font = font;
        vlCachedFont** tail = &FontCache;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = node;
        *out = font;
        return 0;
    }
}

int ParseFontArgs(vlState* vm, int first, vlFont** out) {
    int linked = 0;
    const char* name = ResolveFileArg(vm, first, 1, &linked);
    const double size = CheckNumber(vm, first + 1);
    int32_t engine = FONTENGINE_NATIVE, cache = 1;
    // The option table is read only when it is the last argument: position 3 for SetFont (first is
    // 1) and 4 for OpenFont (first is 2). Otherwise the font is native with the cache flag 1.
    if (vmGetTop(vm) == first + 2) {
        CheckTable(vm, first + 2);
        GetTableIntField(vm, first + 2, "engine", &engine, nullptr);
        GetTableIntField(vm, first + 2, "cache", &cache, nullptr);
    }
    PrintProgressMessage(GetMessageText(MSG_OPENINGFONT), name, 1);
    return OpenCachedFont(name, TruncInt32NaNMin(size), engine, cache, linked, out);
}

int FindFont(vlObjectId id, vlFontObject** out) {
    for (vlObjectHeader* o = FontObjectList; o != nullptr; o = o->next) {
        // Number and handle must both match. Numbered objects have a null handle, so a search by
        // number with a null handle cannot return an automatic object.
        if (o->number == id.number && o->handle == id.handle) {
            *out = static_cast<vlFontObject*>(o);
            return 0;
        }
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    ErrorArgument = id.number;
    return ERR_FINDFONT2;
}

// pendingPixels marks the fonts still to be converted and is cleared after success. A call that
// stops at an error keeps the fonts already done, and a repeated call goes on with the rest.
int FlushFontObjectBuffers() {
    for (vlObjectHeader* o = FontObjectList; o != nullptr; o = o->next) {
        vlFont* font = static_cast<vlFontObject*>(o)->font;
        if (font == nullptr || font->engine != FONTKIND_COLORBITMAP || font->pendingPixels == nullptr) continue;
        vlBitMap* bitmap = nullptr;
        vlPlane* mask = nullptr;
        // The new bitmap and mask are made before the old ones are freed, so a failure leaves the
        // font as it was.
        const int err = CreateVLBitMapFromRGB(font->pendingPixels, int32_t(kColorFontKey), font->pendingWidth,
                                              font->pendingHeight, font->pendingWidth, 0, &bitmap, &mask);
        if (err != 0) return err;
        if (font->glyphBitmap != nullptr) FreeVLBitMap(font->glyphBitmap);
        if (font->glyphMask != nullptr) FreeMaskBitMap(font->glyphMask);
        font->glyphBitmap = bitmap;
        font->glyphMask = mask;
        FreeMemory(font->pendingPixels);
        font->pendingPixels = nullptr;
    }
    return 0;
}

namespace {
// The initial target of FreeFontVectorData, which lets callers use the pointer without a null
// test.
void NoFontVectorData(vlFont*) {}
}  // namespace

void (*FreeFontVectorData)(vlFont* font) = NoFontVectorData;

void FreeAllFontVectorData() {
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) {
        // Nodes of the built-in font under other keys share its font.
        bool seen = false;
        // Looks for the same font in the nodes before this one. "topaz" at 8 opened with cache
        // flags 0 and 1 gives two nodes with one font, which is released at the first.
        for (vlCachedFont* m = FontCache; m != n && !seen; m = m->next) seen = m->font == n->font;
        if (!seen) FreeFontVectorData(n->font);
    }
}

void FreeFontCache(vlState* vm) {
    // Objects go first because they point at fonts the cache is about to close.
    while (FontObjectList != nullptr) {
        auto* o = static_cast<vlFontObject*>(FontObjectList);
        FontObjectList = o->next;
        FreeFontObject(vm, o);
    }
    while (FontCache != nullptr) {
        vlCachedFont* n = FontCache;
        FontCache = n->next;
        // Several nodes may hold the default font; CloseFontObject leaves it alone, so it is not
        // freed once per node.
        CloseFontObject(n->font);
        FreeMemory(n);
    }
    FreeFontPathList();
}

// ---------------------------------------------------------------------------
// Commands

int SetFontCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    vlFont* font = nullptr;
    if (const int err = ParseFontArgs(vm, 1, &font); err != 0) return err;
    vlTextState* state = GetTextState();
    // The text state borrows the font from the cache, and selecting a font also resets the style
    // to normal.
    state->font = font;
    state->style = TEXTSTYLE_NORMAL;
    return 0;
}

int OpenFontCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    // Opening under a number already in use replaces the old object. Its font stays in the cache,
    // so a text state that still uses it is not affected.
    if (!id.automatic) {
        vlFontObject* old = nullptr;
        if (FindFont({id.number, nullptr}, &old) == 0) {
            UnlinkFontObject(old);
            FreeFontObject(vm, old);
        }
    }
    vlFont* font = nullptr;
    if (const int err = ParseFontArgs(vm, 2, &font); err != 0) return err;
    auto* object = static_cast<vlFontObject*>(AllocMemory(sizeof(vlFontObject), 1));
    if (object == nullptr) return ERR_MEM;
    object->type = VL_OBJ_FONT;
    object->number = id.number;
    // The handle identifies an automatic object and is also the value returned to the script. A
    // numbered object keeps null here, which FindFont relies on.
    object->handle = id.automatic ? NewObjectHandle() : nullptr;
    object->font = font;
    vlObjectHeader** tail = &FontObjectList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = object;
    PrintDone();
    if (!id.automatic) return 0;
    vmPushLightPointer(vm, object->handle);
    return 1;
}

int CloseFontCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlFontObject* object = nullptr;
    if (const int err = FindFont(GetObjectIdArg(vm, 1), &object); err != 0) return err;
    // Only the object goes away; the font stays cached, and opening it again with the same key
    // finds it there.
    UnlinkFontObject(object);
    FreeFontObject(vm, object);
    return 0;
}

int UseFontCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlFontObject* object = nullptr;
    if (const int err = FindFont(GetObjectIdArg(vm, 1), &object); err != 0) return err;
    vlTextState* state = GetTextState();
    state->font = object->font;
    state->style = TEXTSTYLE_NORMAL;
    return 0;
}

int FreeGlyphCacheCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const double mode = CheckNumber(vm, 1);
    // Mode 0 empties the glyph caches of all cached fonts. With any other mode, the second
    // argument names the font object whose font is to be emptied.
    if (mode == 0) {
        for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) ReleaseGlyphCache(n->font);
        return 0;
    }
    vlFontObject* object = nullptr;
    if (const int err = FindFont(GetObjectIdArg(vm, 2), &object); err != 0) return err;
    for (vlCachedFont* n = FontCache; n != nullptr; n = n->next) {
        if (n->font == object->font) ReleaseGlyphCache(n->font);
    }
    return 0;
}

int GetAvailableFontsCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // Scanned without the aliases that let lookups find a regular face by
    // its family alone: the table lists every face once.
    FreeAvailableFontList();
    ScanAvailableFonts(1);
    vmNewTable(vm);
    int index = 0;
    for (const vlAvailableFont* f = AvailableFontList; f != nullptr; f = f->next) {
        vmNewTable(vm);
        SetTableStringField(vm, "name", f->name != nullptr ? f->name : "");
        SetTableStringField(vm, "family", f->family != nullptr ? f->family : "");
        SetTableIntField(vm, "bitmap", f->bitmap);
        SetTableIntField(vm, "weight", f->weight);
        SetTableIntField(vm, "slant", f->slant);
        vmPushString(vm, "sizes");
        vmNewTable(vm);
        for (int32_t i = 0; i < f->sizeCount; i++) {
            vmPushNumber(vm, f->sizes[i]);
            // Both the sizes and the outer list count from 0, so the first size is at index 0. The
            // value is on top of the stack, with its table just below at -2.
            vmRawSetI(vm, -2, i);
        }
        vmSetTable(vm, -3);
        vmRawSetI(vm, -2, index++);
    }
    // This list lacks the family aliases that lookups rely on, so it is dropped instead of being
    // left for them.
    FreeAvailableFontList();
    return 1;
}

int AddFontPathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const char* dir = CheckString(vm, 1, nullptr);
    // A directory listed under the very name given is recognised here without opening it. The
    // second search below repeats the test with the full name.
    for (const vlFontPath* p = FontPathList; p != nullptr; p = p->next) {
        if (Stricmp(p->directory, dir) == 0) return 0;
    }
    vlFileRef* ref = OpenFileRef(dir, 0);
    if (ref == nullptr) {
        SetErrorString(dir);
        return ERR_LOCK2;
    }
    char full[VL_FONTNAME_SIZE];
    // Falls back to the name as given when there is no lock or the full name cannot be obtained.
    if (ref->lock == 0 || NameFromLockBuf(ref->lock, full, sizeof full) == 0) CopyText(full, sizeof full, dir);
    CloseFileRef(ref);
    // The full name may differ from what was asked for; it is what the
    // list keeps, so the same directory is never added twice.
    for (const vlFontPath* p = FontPathList; p != nullptr; p = p->next) {
        if (Stricmp(p->directory, full) == 0) return 0;
    }
    if (const int err = AddFontPathDirectory(full); err != 0) return err;
    // The available-font list was built without the new directory, so it is dropped.
    FreeAvailableFontList();
    return 0;
}
