/*
 * Keeps the script's clip regions in one linked list and lets one of them limit drawing into the
 * current BGPic. Creation resolves and cuts the rectangle, gives the record its own shape and
 * appends it; selection stores only a pointer to the record in the BGPic, so freeing has to clear
 * such pointers before the block goes. A region that layers still use is marked pending instead,
 * stays in the list unseen by lookups, and waits for FlushClipRegionFrees.
 */
#include "display/clipregion.h"

#include <new>
#include <type_traits>

#include "core/errors.h"
#include "core/fields.h"
#include "display/display.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/layerwalk.h"
#include "image/sprite.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

vlObjectHeader* ClipRegionList = nullptr;

static_assert(std::is_trivially_destructible_v<vlClipRegion>, "clip regions are freed as plain blocks");

namespace {

// The merge buffer a shaped region needs at least.
constexpr size_t kMergeBufferSize = 240000;

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// Walks the links rather than the records, so removing the head needs no special case. The record
// itself is not freed.
void Unlink(vlClipRegion* region) {
    for (vlObjectHeader** link = &ClipRegionList; *link != nullptr; link = &(*link)->next) {
        if (*link == region) {
            *link = region->next;
            region->next = nullptr;
            return;
        }
    }
}

void FreeRegion(vlState* vm, vlClipRegion* region) {
    FreeClipRegionContents(vm, region);
    FreeMemory(region);
}

}  // namespace

int FindClipRegion(vlObjectId id, vlClipRegion** out, int) {
    *out = nullptr;
    for (vlObjectHeader* o = ClipRegionList; o != nullptr; o = o->next) {
        auto* r = static_cast<vlClipRegion*>(o);
        // Both halves of the id must match: a numbered region has a null handle, an automatic one
        // has number 0.
        if (r->number == id.number && r->handle == id.handle && !r->pendingFree) {
            *out = r;
            return 0;
        }
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDCLIPREGION;
}

void FreeClipRegionContents(vlState* vm, vlClipRegion* region) {
    FreeMaskBitMap(region->shape);
    // The record can outlive this call, so it must not keep pointing at the freed plane.
    region->shape = nullptr;
    FreeObjectDataList(vm, &region->data);
}

int FreeClipRegionCore(vlState* vm, vlObjectId id, int mustExist) {
    vlClipRegion* r = nullptr;
    // Without mustExist a failed lookup counts as success, which lets CreateClipRegionCmd clear a
    // number that may be unused.
    if (const int err = FindClipRegion(id, &r, 0); err != 0) return mustExist ? err : 0;
    if (CurrentBGPic != nullptr && CurrentBGPic->clipRegion == r) CurrentBGPic->clipRegion = nullptr;
    const vlDisplay* d = CurrentDisplay;
    if (d != nullptr && d->outputKind != VL_OUTPUT_DISPLAY && d->outputKind != VL_OUTPUT_BGPIC && d->bgpic != nullptr &&
        d->bgpic->clipRegion == r)
        d->bgpic->clipRegion = nullptr;
    ClearSpriteClipRegion(vm, r);
    if (DetachObjectFromLayers(VL_OBJ_CLIPREGION, {0, r}, r)) {
        r->pendingFree = 1;
        // Number 0 with the record's own address as handle is the same id that was passed to
        // DetachObjectFromLayers and that FlushClipRegionFrees asks about later. The script's
        // number is free for a new region from here on.
        r->number = 0;
        r->handle = r;
        return 0;
    }
    Unlink(r);
    FreeRegion(vm, r);
    return 0;
}

void FlushClipRegionFrees(vlState* vm) {
    vlObjectHeader* o = ClipRegionList;
    while (o != nullptr) {
        auto* r = static_cast<vlClipRegion*>(o);
        // Step on before the record can go: Unlink clears its next pointer and FreeRegion releases
        // the block.
        o = o->next;
        if (r->pendingFree && !IsObjectUsedByLayers(VL_OBJ_CLIPREGION, {0, r}, nullptr)) {
            Unlink(r);
            FreeRegion(vm, r);
        }
    }
}

// Takes the head off until the list is empty, pending regions included, without asking whether
// layers use them. ClearClipRegionRefs has to run while the record still exists.
void FreeAllClipRegions(vlState* vm) {
    while (ClipRegionList != nullptr) {
        auto* r = static_cast<vlClipRegion*>(ClipRegionList);
        ClipRegionList = r->next;
        ClearClipRegionRefs(r);
        FreeRegion(vm, r);
    }
}

void RegisterClipRegionList() {
    // A failed registration only hides regions from the generic queries.
    RegisterObjectList(&ClipRegionList);
}

int CreateClipRegionCmd(vlState* vm) {
    CheckArgs(vm, 2, 0);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    if (!newId.automatic) {
        // An old region with this number goes before the remaining arguments are read, so a call
        // that fails further down has still removed it.
        if (const int err = FreeClipRegionCore(vm, {newId.number, nullptr}, 0); err != 0) return err;
    }
    const int32_t type = IntArg(vm, 2);
    int32_t x = 0, y = 0, width = 0, height = 0;
    vlPlane* shape = nullptr;
    if (type == VL_OBJ_BOX) {
        CheckArgs(vm, 6, 6);
        x = IntArg(vm, 3);
        y = IntArg(vm, 4);
        width = IntArg(vm, 5);
        height = IntArg(vm, 6);
    } else if (type == VL_OBJ_MASK) {
        CheckArgs(vm, 5, 5);
        vlBrush* brush = nullptr;
        if (const int err = FindBrush(vm, GetObjectIdArg(vm, 3), &brush, 0); err != 0) return err;
        if (brush->mask == nullptr) return ERR_NOMASKBRUSH;
        x = IntArg(vm, 4);
        y = IntArg(vm, 5);
        width = brush->width;
        height = brush->height;
        // This is still the brush's own mask, so the usage error below must not free it. Once
        // ClampRegionOrigin has made the copy, each later failure has to.
        shape = brush->mask;
    } else {
        return ERR_WRONGUSAGE;
    }
    // Special positions against the picture, not its active region.
    const int32_t referenceWidth = CurrentBGPic != nullptr ? CurrentBGPic->secondWidth : 0;
    const int32_t referenceHeight = CurrentBGPic != nullptr ? CurrentBGPic->secondHeight : 0;
    x = ResolveXPos(x, width, referenceWidth, 0.0);
    y = ResolveYPos(y, height, referenceHeight, 0.0);
    // The sums are 64-bit so that they cannot overflow. A resolved x of -10 with width 10 ends at
    // 0 and is refused, while -9 still leaves one column.
    if (int64_t{x} + width <= 0 || int64_t{y} + height <= 0) return ERR_WRONGUSAGE;
    // The region owns a copy of the shape, cut where the origin was cut.
    if (const int err = ClampRegionOrigin(&x, &y, &width, &height, &shape, 1, 0); err != 0) return err;
    // Comes before the record is allocated, so a failure here has only the shape to release.
    if (shape != nullptr && MergeBufferCapacity() == 0) {
        if (GrowMergeBuffer(kMergeBufferSize) != 0) {
            FreeMaskBitMap(shape);
            return ERR_MEM;
        }
    }
    void* block = AllocMemory(sizeof(vlClipRegion), 1);
    if (block == nullptr) {
        FreeMaskBitMap(shape);
        return ERR_MEM;
    }
    auto* r = new (block) vlClipRegion{};
    r->type = VL_OBJ_CLIPREGION;
    r->number = newId.automatic ? 0 : newId.number;
    r->handle = newId.automatic ? NewObjectHandle() : nullptr;
    r->x = x;
    r->y = y;
    r->width = width;
    r->height = height;
    r->shape = shape;
    r->shapeBytesPerRow = shape != nullptr ? shape->bytesPerRow : 0;
    vlObjectHeader** link = &ClipRegionList;
    while (*link != nullptr) link = &(*link)->next;
    *link = r;
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, r->handle);
    return 1;
}

int SetClipRegionCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlDisplay* d = CurrentDisplay;
    // Tested before the id is looked at, so switching clipping off is refused for these outputs
    // too.
    if (d != nullptr && (d->outputKind == VL_OUTPUT_MASK || d->outputKind == VL_OUTPUT_ALPHA)) return ERR_WRONGUSAGE;
    vlBGPic* canvas = CurrentBGPic;
    // Number 0 or -1 switches clipping off. The handle must be null as well, because automatic
    // regions also carry number 0.
    if (id.handle == nullptr && (id.number == 0 || id.number == -1)) {
        if (canvas != nullptr) canvas->clipRegion = nullptr;
        if (d != nullptr) {
            d->cursorX = d->cursorY = 0;
            d->leftMargin = 0;
            d->rightMargin = canvas != nullptr ? canvas->secondWidth - 1 : 0;
        }
        return 0;
    }
    vlClipRegion* r = nullptr;
    if (const int err = FindClipRegion(id, &r, 0); err != 0) return err;
    // The picture may differ from the one the region was created against, so the fit is checked on
    // selection. In a picture 640 wide, x 600 with width 40 just fits and width 41 is refused.
    if (canvas == nullptr || int64_t{r->x} + r->width > canvas->secondWidth ||
        int64_t{r->y} + r->height > canvas->secondHeight)
        return ERR_WRONGCLIPREG;
    canvas->clipRegion = r;
    if (d != nullptr) {
        d->cursorX = r->x;
        d->cursorY = 0;
        d->leftMargin = r->x;
        // The right margin is the last column inside the region: x 100 with width 200 gives 299.
        d->rightMargin = r->x + r->width - 1;
    }
    return 0;
}

int FreeClipRegionCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return FreeClipRegionCore(vm, GetObjectIdArg(vm, 1), 1);
}
