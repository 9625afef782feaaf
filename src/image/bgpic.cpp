/*
 * Keeps the list of background pictures and the lifetime of each record, from creation through
 * lookup and copying to freeing. AddBGPicRecord appends a record whose three image sets start out
 * sharing the same parts, so the code that frees or copies sets compares pointers first.
 * FreeBGPicById destroys an unused picture at once, but one that a display or layer still uses
 * only loses its id and stays listed until FlushBGPicFrees finds it unused. RerenderSourcedBGPics
 * later gives pictures that hold a source image their bitmaps. The command table at the end offers
 * these operations to scripts.
 */
#include "image/bgpic.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/buttons.h"
#include "display/display.h"
#include "display/safeblt.h"
#include "image/fill.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "image/sprite.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

vlObjectHeader* BGPicList = nullptr;

static_assert(std::is_trivially_destructible_v<vlBGPic>, "BGPic records are freed as plain blocks");

int BGPicSelectedAsOutput(vlObjectId id) {
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    // A BGPic selected with its layers is the current BGPic.
    if (d->outputKind == VL_OUTPUT_BGPIC) return CurrentBGPic != nullptr && ObjectIdOf(CurrentBGPic) == id ? 1 : 0;
    return ObjectSelectedAsOutput(d, VL_OBJ_BGPIC, id);
}

namespace {

// Walks the address of each next pointer, so removing the head needs no special case. A record
// that is not in the list is left alone.
void Unlink(vlBGPic* bgpic) {
    for (vlObjectHeader** link = &BGPicList; *link != nullptr; link = &(*link)->next) {
        if (*link == bgpic) {
            *link = bgpic->next;
            bgpic->next = nullptr;
            return;
        }
    }
}

// The set is zeroed afterwards, but other sets holding the same pointers are not, so the caller
// must clear those itself.
void FreeSet(vlImageSet& set) {
    if (set.bitmap != nullptr) FreeVLBitMap(set.bitmap);
    FreeMaskBitMap(set.mask);
    FreeAlphaBitMap(set.alpha);
    set = {};
}

// Frees the parts of set that keep differs from.
void FreeUnshared(vlImageSet& set, const vlImageSet& keep, const vlImageSet& keep2) {
    // Each part is compared on its own, because two sets may share a mask and still have different
    // bitmaps. A part survives if either of the two kept sets holds it.
    if (set.bitmap != nullptr && set.bitmap != keep.bitmap && set.bitmap != keep2.bitmap) FreeVLBitMap(set.bitmap);
    if (set.mask != keep.mask && set.mask != keep2.mask) FreeMaskBitMap(set.mask);
    if (set.alpha != keep.alpha && set.alpha != keep2.alpha) FreeAlphaBitMap(set.alpha);
    set = {};
}

int CopySet(const vlImageSet& set, int32_t width, int32_t height, vlImageSet* out) {
    *out = {};
    // A picture still waiting for its bitmaps may have a wholly empty set. Its copy is an empty
    // set too, and that counts as success.
    if (set.bitmap == nullptr && set.mask == nullptr && set.alpha == nullptr) return 0;
    return CopyBitmapSet(set.bitmap, set.mask, set.alpha, 0, 0, width, height, 0, &out->bitmap, &out->mask,
                         &out->alpha);
}

void FreeRecord(vlBGPic* bgpic) {
    bgpic->~vlBGPic();
    FreeMemory(bgpic);
}

// Displays are searched by record pointer but layers by id, so the id passed must be the one the
// record goes by at that moment.
bool InUse(vlBGPic* bgpic, vlObjectId id) {
    return BGPicShownByDisplay(bgpic) || BGPicUsedByLayers(id, nullptr) != 0;
}

}  // namespace

int AddBGPicRecord(vlObjectId* id, int32_t kind, int32_t width, int32_t height, int32_t rowLength,
                   vlImageHandle* source, vlBitMap* bitmap, uint32_t* palette, int32_t keyColor, vlPlane* mask,
                   vlPlane* alpha, const vlBGPicFill* fill, vlBGPic** out) {
    void* block = AllocMemory(sizeof(vlBGPic), 1);
    if (block == nullptr) return ERR_MEM;
    // The braces zero every field, so whatever is not set below starts as 0 or NULL: lock count,
    // pending mark, buttons, object data and selection state.
    auto* b = new (block) vlBGPic{};
    InitMinList(&b->layers);
    InitMinList(&b->sprites);
    b->type = VL_OBJ_BGPIC;
    AssignObjectId(b, id);
    b->source = source;
    b->rowLength = rowLength;
    b->keyColor = keyColor;
    b->palette = palette;
    b->kind = kind;
    // One set of parts under three names: freeing must go through FreeBGPicImages and then the
    // unscaled set, or the same bitmap would be freed three times.
    b->unscaled = b->second = b->displayed = {bitmap, mask, alpha};
    b->unscaledWidth = b->secondWidth = b->displayedWidth = width;
    b->unscaledHeight = b->secondHeight = b->displayedHeight = height;
    // A plain struct copy, so textureBitmap is now the same pointer as in the caller's fill. Only
    // one of the two may go on owning it.
    if (fill != nullptr) b->fill = *fill;
    vlObjectHeader** link = &BGPicList;
    while (*link != nullptr) link = &(*link)->next;
    *link = b;
    if (out != nullptr) *out = b;
    return 0;
}

int FindBGPic(vlState*, vlObjectId id, vlBGPic** out, int flags) {
    *out = nullptr;
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
        // Both halves must match: {5, NULL} finds only the picture numbered 5, and an automatic id
        // only the record with that handle.
        if (b->number != id.number || b->handle != id.handle) continue;
        if (b->pendingFree && !(flags & VL_FINDBGPIC_PENDING)) continue;
        if ((flags & VL_FINDBGPIC_MODIFY) && b->lockCount != 0) return ERR_LOCKEDOBJ;
        *out = b;
        return 0;
    }
    // A handle has no number to show in the message, so no error argument is set for it.
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDBGPIC;
}

int BGPicShownByDisplay(const vlBGPic* bgpic) {
    for (const vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->bgpic == bgpic) return 1;
    }
    return 0;
}

int FreeBGPicById(vlState* vm, vlObjectId id, int report) {
    // Checked before the lookup and regardless of report, so a caller that tolerates a missing
    // picture is still refused the selected one.
    if (BGPicSelectedAsOutput(id)) return ERR_MODIFYABGPIC;
    vlBGPic* b = nullptr;
    if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return report ? err : 0;
    if (b->lockCount != 0) return ERR_LOCKEDOBJ;
    if (InUse(b, id)) {
        // The script can no longer name it; it goes once nothing uses it.
        BGPicUsedByLayers(id, b);
        // From here on the record goes by {0, b}. Its old number is free at once, so a script can
        // make a new BGPic 5 while the old one is still on display.
        b->pendingFree = 1;
        b->number = 0;
        b->handle = b;
        return 0;
    }
    Unlink(b);
    FreeBGPicContents(vm, b, 1);
    FreeRecord(b);
    return 0;
}

void FreeBGPicImages(vlBGPic* b) {
    // The displayed set must go first, while the second set still holds its pointers. In the other
    // order the second set would already be zeroed, and a bitmap shared by the two would be freed
    // twice.
    FreeUnshared(b->displayed, b->unscaled, b->second);
    FreeUnshared(b->second, b->unscaled, b->unscaled);
    // The sizes are not touched here: secondWidth, displayedWidth and their heights keep the old
    // values until the caller sets them.
    b->displayed = b->second = b->unscaled;
}

void FreeBGPicContents(vlState* vm, vlBGPic* b, int flush) {
    FreeBGPicLayers(vm, b, flush);
    // Released rather than freed, since a duplicate made by DuplicateBGPic holds a reference to
    // the same image.
    if (b->source != nullptr) ReleaseImageHandle(b->source);
    b->source = nullptr;
    FreeBGPicImages(b);
    FreeSet(b->unscaled);
    // These two still hold the pointers just freed with the unscaled set.
    b->displayed = b->second = {};
    FreeMemory(b->palette);
    b->palette = nullptr;
    if (b->fill.textureBitmap != nullptr) FreeVLBitMap(b->fill.textureBitmap);
    b->fill.textureBitmap = nullptr;
    FreeBGPicButtons(vm, b);
    FreeScreenSpriteList(b);
    FreeObjectDataList(vm, &b->data);
}

int FreeAllBGPics(vlState* vm) {
    while (BGPicList != nullptr) {
        auto* b = static_cast<vlBGPic*>(BGPicList);
        // The head moves on before the contents go, so the list never starts with a half-freed
        // record. Locks, displays and layers are not consulted at shut-down.
        BGPicList = b->next;
        FreeBGPicContents(vm, b, 0);
        FreeRecord(b);
    }
    return 0;
}

void FlushBGPicFrees(vlState* vm) {
    // Freeing one frees its layers and flushes again, which may free others
    // (the BGPics those layers showed): the walk starts over after each.
    for (bool freed = true; freed;) {
        freed = false;
        for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
            if (b->pendingFree && !InUse(b, ObjectIdOf(b))) {
                // Unlinked before its contents are freed: the nested flush walks the same list and
                // would otherwise find this pending record again and free it a second time.
                Unlink(b);
                FreeBGPicContents(vm, b, 1);
                FreeRecord(b);
                freed = true;
                break;
            }
        }
    }
}

int DuplicateBGPic(vlState* vm, vlBGPic* src, vlObjectId* id) {
    uint32_t* palette = nullptr;
    vlImageSet unscaled{}, second{}, displayed{};
    vlBitMap* texture = nullptr;
    vlObjectDataItem* data = nullptr;
    // Everything is copied into locals first and the record is made last, so undoing a failure at
    // any step means freeing just these. Those not yet made are still empty.
    auto fail = [&](int err) {
        FreeMemory(palette);
        FreeSet(unscaled);
        FreeSet(second);
        FreeSet(displayed);
        if (texture != nullptr) FreeVLBitMap(texture);
        FreeObjectDataList(vm, &data);
        return err;
    };
    if (src->palette != nullptr) {
        palette = static_cast<uint32_t*>(AllocMemoryArray(256, sizeof(uint32_t), 0));
        if (palette == nullptr) return ERR_MEM;
        std::memcpy(palette, src->palette, 256 * sizeof(uint32_t));
    }
    if (const int err = CopySet(src->unscaled, src->unscaledWidth, src->unscaledHeight, &unscaled); err != 0)
        return fail(err);
    // The copy repeats the sharing of the original. With a 640x480 unscaled set and one 320x240
    // set serving as both second and displayed, separateSecond is true and separateDisplayed
    // false: two sets are copied, not three.
    const bool separateSecond = !(src->second == src->unscaled);
    const bool separateDisplayed = !(src->displayed == src->unscaled) && !(src->displayed == src->second);
    if (separateSecond) {
        if (const int err = CopySet(src->second, src->secondWidth, src->secondHeight, &second); err != 0)
            return fail(err);
    }
    if (separateDisplayed) {
        if (const int err = CopySet(src->displayed, src->displayedWidth, src->displayedHeight, &displayed); err != 0)
            return fail(err);
    }
    if (src->fill.style == FILLTEXTURE && src->fill.textureBitmap != nullptr) {
        if (const int err = CopyBitmapSet(src->fill.textureBitmap, nullptr, nullptr, 0, 0, src->fill.textureWidth,
                                          src->fill.textureHeight, 0, &texture, nullptr, nullptr);
            err != 0)
            return fail(err);
    }
    if (CopyObjectDataList(vm, src->data, &data) != 0) return fail(ERR_MEM);
    vlBGPic* b = nullptr;
    if (const int err = AddBGPicRecord(id, src->kind, src->unscaledWidth, src->unscaledHeight, src->unscaledWidth,
                                       src->source, unscaled.bitmap, palette, src->keyColor, unscaled.mask,
                                       unscaled.alpha, &src->fill, &b);
        err != 0)
        return fail(err);
    // The extra reference is taken only once the record exists, so the failure path has no
    // reference to give back.
    if (b->source != nullptr) RetainImageHandle(b->source);
    // Replaces the original's pointer that came along with the copied fill. It becomes NULL when
    // no texture was copied, so the two records never free the same bitmap.
    b->fill.textureBitmap = texture;
    b->data = data;
    if (separateSecond) {
        b->second = second;
        b->secondWidth = src->secondWidth;
        b->secondHeight = src->secondHeight;
    }
    if (separateDisplayed) {
        b->displayed = displayed;
    } else {
        // Not separate means equal to the second or the unscaled set. If the second set was itself
        // shared, both cases come down to the unscaled one.
        b->displayed = separateSecond && src->displayed == src->second ? b->second : b->unscaled;
    }
    b->displayedWidth = src->displayedWidth;
    b->displayedHeight = src->displayedHeight;
    return 0;
}

int RerenderSourcedBGPics(vlState* vm) {
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) {
        if (b->source == nullptr) continue;
        vlImageSet set{nullptr, nullptr, b->unscaled.alpha};
        // A raster picture lets go of its source below: its pixels are spent.
        const bool spend = b->kind != VL_BGPIC_RERENDERABLE && SpendableImagePixels(b->source) != nullptr;
        // An error stops the walk: pictures handled before it keep their new bitmaps, while this
        // one keeps its old set and its source.
        if (const int err = MakeImageFromARGB(vm, GetImagePixels(b->source), &b->fill, b->keyColor,
                                              b->unscaledWidth, b->unscaledHeight, b->rowLength, &set.bitmap,
                                              &set.mask, &set.alpha, spend);
            err != 0)
            return err;
        // Only a re-renderable picture whose image does not own its pixels keeps the source. The
        // others end with a NULL source, so a later call skips them.
        if (b->kind != VL_BGPIC_RERENDERABLE || ImageOwnsPixels(b->source)) {
            ReleaseImageHandle(b->source);
            b->source = nullptr;
        }
        // A BGPic waiting for its bitmaps has no set but its alpha plane,
        // which went into the new set.
        b->unscaled = b->second = b->displayed = set;
        b->secondWidth = b->displayedWidth = b->unscaledWidth;
        b->secondHeight = b->displayedHeight = b->unscaledHeight;
        b->selectedType = b->selectedFrame = b->prepared = 0;
        b->selectedObject = {};
    }
    return 0;
}

int FreeBGPicCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return FreeBGPicById(vm, GetObjectIdArg(vm, 1), 1);
}

int CopyBGPicCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 2);
    vlBGPic* source = nullptr;
    if (const int err = FindBGPic(vm, sourceId, &source, 0); err != 0) return err;
    vlObjectId id = AutomaticObjectId();
    if (!newId.automatic) {
        id = {newId.number, nullptr};
        // Copying onto itself is refused, because the next step would free the source before it is
        // copied.
        if (id == sourceId) return ERR_WRONGUSAGE;
        // The source pointer stays valid across this free: it names a different record, and
        // FindBGPic without the pending flag returned one that no flush will take.
        if (const int err = FreeBGPicById(vm, id, 0); err != 0) return err;
    }
    if (const int err = DuplicateBGPic(vm, source, &id); err != 0) return err;
    if (!newId.automatic) return 0;
    // AddBGPicRecord has replaced the placeholder handle with the new record, and the script gets
    // that pointer as its id.
    vmPushLightPointer(vm, id.handle);
    return 1;
}

// CreateRainbowBGPic and CreateGradientBGPic run the same function. The NULL pair marks the end of
// the table.
const vlCommandEntry vlBGPicCommands[] = {
    {"FreeBGPic", FreeBGPicCmd},
    {"CopyBGPic", CopyBGPicCmd},
    {"DisplayBGPicPart", DisplayBGPicPartCmd},
    {"LoadBGPic", LoadBGPicCmd},
    {"CreateBGPic", CreateBGPicCmd},
    {"CreateTexturedBGPic", CreateTexturedBGPicCmd},
    {"CreateGradientBGPic", CreateGradientBGPicCmd},
    {"CreateRainbowBGPic", CreateGradientBGPicCmd},
    {"BrushToBGPic", BrushToBGPicCmd},
    {"BGPicToBrush", BGPicToBrushCmd},
    {"ScaleBGPic", ScaleBGPicCmd},
    {"DisplayBGPic", DisplayBGPicCmd},
    {"SelectBGPic", SelectBGPicCmd},
    {"EndSelect", EndSelectCmd},
    {nullptr, nullptr},
};

int InitBGPicLib(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlBGPicCommands, 0);
    vmSetTop(vm, -2);
    if (const int err = RegisterLibraryName(vlBGPicCommands, "bgpic"); err != 0) return err;
    // A failed registration only hides BGPics from the generic queries.
    RegisterObjectList(&BGPicList);
    return 0;
}
