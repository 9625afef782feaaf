// Sprite records: the list, lookups, frames, freeing, the rebuild at the
// first display, and the commands that copy, free, flip and scale sprites.

#include "image/sprite.h"

#include <new>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "image/animload.h"
#include "image/bgpic.h"
#include "pixel/bitmapset.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/position.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// Keeps every sprite record on one singly linked list in creation order, which the lookups, the
// deletion code and the script commands share. A record either owns its frame arrays or borrows
// frames through a null-terminated array of pointers to other records, so deleting a source takes
// its dependents with it, and flipping or scaling is refused on both sides of such a link.
// Commands resolve an id with FindSprite first and only then change anything; copying and scaling
// build their new frames aside before a record takes them.
vlObjectHeader* SpriteList = nullptr;

namespace {

// Walks the address of each link rather than the records, so removing the head needs no special
// case. A record that is not on the list leaves it unchanged.
void Unlink(vlSprite* sprite) {
    for (vlObjectHeader** link = &SpriteList; *link != nullptr; link = &(*link)->next) {
        if (*link == sprite) {
            *link = sprite->next;
            return;
        }
    }
}

// The destructor is called by hand because AddSprite constructs the record with placement new in
// an AllocMemory block. The arrays are raw pointers, so FreeSpriteData must have run before this.
void FreeRecord(vlSprite* sprite) {
    sprite->~vlSprite();
    FreeMemory(sprite);
}

// The sprite's own frames as frame arrays (borrowed: the record keeps them).
vlFrameArrays FramesOf(vlSprite* s) {
    // Only the pointers are copied. Once a caller frees the arrays through the result, the
    // record's own pointers dangle and must be cleared, as in FreeSpriteData, or replaced, as in
    // ScaleSpriteCmd.
    return {s->width, s->height, s->frameCount, s->bitmaps, s->masks, s->alphas, s->sourcePixels};
}

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// A size argument: a number or "n%" of total, truncated.
int32_t SizeArg(vlState* vm, int n, int32_t total) {
    return TruncInt32NaNMin(GetNumberOrPercentArg(vm, n, double(total), 1, nullptr));
}

// FlipSprite's and ScaleSprite's checks, in their order: shown (on any
// display: a node keeps the size the sprite had when it was shown, and
// every composition of its display reads the frames at that size), lookup,
// locked, linked either way.
int FindSpriteToModify(vlObjectId id, vlSprite** out) {
    if (SpriteOnAnyScreen(id)) return ERR_MODIFYSPRITE;
    if (const int err = FindSprite(id, out, VL_FINDSPRITE_UNLOCKED); err != 0) return err;
    // A linked sprite has no frames of its own to change, and a source's frames are also read by
    // its dependents, whose recorded size would not follow.
    if ((*out)->links != nullptr || SpriteIsLinked(*out)) return ERR_MODIFYSPRITE2;
    return 0;
}

}  // namespace

int AddSprite(vlObjectId* id, int32_t width, int32_t height, uint32_t** sourcePixels, vlBitMap** bitmaps,
              vlPlane** masks, vlPlane** alphas, int32_t frameCount, int32_t transparentColour, vlSprite** links,
              vlSprite** out) {
    void* block = AllocMemory(sizeof(vlSprite), 1);
    if (block == nullptr) return ERR_MEM;
    auto* s = new (block) vlSprite{};
    s->type = VL_OBJ_SPRITE;
    // This can rewrite *id for an automatic id, which is why CopySpriteCmd pushes id.handle only
    // after AddSprite has returned.
    AssignObjectId(s, id);
    s->width = width;
    s->height = height;
    s->frameCount = frameCount;
    s->links = links;
    s->transparentColour = transparentColour;
    s->bitmaps = bitmaps;
    s->masks = masks;
    s->alphas = alphas;
    s->sourcePixels = sourcePixels;
    vlObjectHeader** link = &SpriteList;
    while (*link != nullptr) link = &(*link)->next;
    *link = s;
    if (out != nullptr) *out = s;
    return 0;
}

int FindSprite(vlObjectId id, vlSprite** out, int flags) {
    *out = nullptr;
    for (vlSprite* s = FirstSprite(); s != nullptr; s = NextSprite(s)) {
        if (s->number != id.number || s->handle != id.handle) continue;
        // The search goes on past a record pending free, so a later record with the same id can
        // still be found.
        if (s->pendingFree && !(flags & VL_FINDSPRITE_PENDING)) continue;
        // The lock is tested after the id has matched, so a locked sprite ends the search with
        // *out still null.
        if ((flags & VL_FINDSPRITE_UNLOCKED) && s->lockCount != 0) return ERR_LOCKEDOBJ;
        *out = s;
        return 0;
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDSPRITE;
}

// For a linked sprite the index is reduced by each source's frame count until it falls inside one.
// With sources of 3 and 5 frames, index 4 fails 4 < 3, becomes 1, and reads frame 1 of the second
// source. An index out of range leaves the outputs untouched, so callers should set them
// beforehand.
void GetSpriteFrame(const vlSprite* s, int32_t index, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha) {
    if (index < 0) return;
    if (s->links != nullptr) {
        for (vlSprite* const* l = s->links; *l != nullptr; l++) {
            if (index < (*l)->frameCount) {
                GetSpriteFrame(*l, index, bitmap, mask, alpha);
                return;
            }
            index -= (*l)->frameCount;
        }
        return;
    }
    if (index >= s->frameCount) return;
    if (bitmap != nullptr) *bitmap = s->bitmaps[index];
    if (mask != nullptr) *mask = s->masks[index];
    if (alpha != nullptr) *alpha = s->alphas[index];
}

// Answers only whether another record borrows from this one, by scanning the whole list. Whether
// the sprite itself borrows is told by its links field, hence the two tests in FindSpriteToModify.
int SpriteIsLinked(const vlSprite* sprite) {
    for (vlSprite* s = FirstSprite(); s != nullptr; s = NextSprite(s)) {
        if (s->links == nullptr) continue;
        for (vlSprite* const* l = s->links; *l != nullptr; l++) {
            if (*l == sprite) return 1;
        }
    }
    return 0;
}

void DeleteSprite(vlState* vm, vlSprite* sprite) {
    Unlink(sprite);
    // The sprites linked to it go first (none of them is itself a source).
    if (sprite->links == nullptr) {
        for (vlSprite* s = FirstSprite(); s != nullptr;) {
            // The successor is read before s may be freed. It stays valid because the nested call
            // deletes a linked sprite, which skips this block and so removes no further record.
            vlSprite* next = NextSprite(s);
            bool linked = false;
            for (vlSprite* const* l = s->links; l != nullptr && *l != nullptr; l++) linked = linked || *l == sprite;
            if (linked) DeleteSprite(vm, s);
            s = next;
        }
    }
    // On-screen nodes point at the record, so they have to go while it and its frames still exist.
    RemoveSpriteFromScreens(vm, sprite);
    FreeSpriteData(vm, sprite);
    FreeRecord(sprite);
}

int FreeSpriteById(vlState* vm, vlObjectId id, int report) {
    vlSprite* s = nullptr;
    if (const int err = FindSprite(id, &s, 0); err != 0) return report ? err : 0;
    // The lock is checked here rather than by a FindSprite flag, so that a locked sprite is an
    // error even without report, while a missing one is not.
    if (s->lockCount != 0) return ERR_LOCKEDOBJ;
    DeleteSprite(vm, s);
    return 0;
}

int ReplaceSpriteId(vlState* vm, vlNewObjectId newId, vlObjectId* id) {
    if (newId.automatic) {
        *id = AutomaticObjectId();
        return 0;
    }
    *id = {newId.number, nullptr};
    // Any sprite with this number is gone after success, together with its dependents, so sprite
    // pointers obtained earlier must be looked up again.
    return FreeSpriteById(vm, *id, 0);
}

void FreeSpriteData(vlState* vm, vlSprite* s) {
    // A linked sprite gives up just its pointer array; the frames belong to the sources and stay.
    if (s->links != nullptr) {
        FreeMemory(s->links);
        s->links = nullptr;
    } else {
        vlFrameArrays frames = FramesOf(s);
        FreeFrameArrays(&frames);
        s->bitmaps = nullptr;
        s->masks = s->alphas = nullptr;
        s->sourcePixels = nullptr;
    }
    FreeObjectDataList(vm, &s->data);
}

// Pops the head until the list is empty, without touching screens or looking for dependents. A
// source may be freed before a sprite linked to it, which works because freeing the latter never
// follows its link entries.
void FreeAllSprites(vlState* vm) {
    while (SpriteList != nullptr) {
        auto* s = static_cast<vlSprite*>(SpriteList);
        SpriteList = s->next;
        FreeSpriteData(vm, s);
        FreeRecord(s);
    }
}

int RebuildSpriteBitmaps() {
    for (vlSprite* s = FirstSprite(); s != nullptr; s = NextSprite(s)) {
        if (s->sourcePixels == nullptr) continue;
        for (int32_t i = 0; i < s->frameCount; i++) {
            if (s->sourcePixels[i] == nullptr) continue;
            // A mask is requested only when a transparent colour is set; -1 passes null instead.
            if (const int err = CreateVLBitMapFromRGB(s->sourcePixels[i], s->transparentColour, s->width, s->height,
                                                      s->width, 0, &s->bitmaps[i],
                                                      s->transparentColour != -1 ? &s->masks[i] : nullptr);
                err != 0)
                return err;
            FreeMemory(s->sourcePixels[i]);
            // Clearing the entry marks the frame as converted, so a call repeated after an error
            // resumes with the frame that failed.
            s->sourcePixels[i] = nullptr;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Commands

int CopySpriteCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 2);
    vlSprite* source = nullptr;
    if (const int err = FindSprite(sourceId, &source, 0); err != 0) return err;
    // Copying a sprite onto its own number would free the source before it could be read.
    if (!newId.automatic && vlObjectId{newId.number, nullptr} == sourceId) return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = ReplaceSpriteId(vm, newId, &id); err != 0) return err;
    // The sprite replaced may have been a source the copied sprite links
    // to, which took the copied sprite with it.
    if (const int err = FindSprite(sourceId, &source, 0); err != 0) return err;
    vlFrameArrays frames{};
    vlSprite** links = nullptr;
    if (source->links != nullptr) {
        size_t n = 0;
        while (source->links[n] != nullptr) n++;
        // One entry more than the sources leaves room for the terminating null: three sources take
        // four entries. The copy borrows from the same sources and duplicates no frames.
        links = static_cast<vlSprite**>(AllocMemoryArray(n + 1, sizeof(vlSprite*), 1));
        if (links == nullptr) return ERR_MEM;
        for (size_t i = 0; i < n; i++) links[i] = source->links[i];
    } else if (source->frameCount > 0) {
        if (const int err = AllocFrameArrays(&frames, source->frameCount); err != 0) return err;
        for (int32_t i = 0; i < source->frameCount; i++) {
            vlBitMap* b = source->bitmaps[i];
            vlPlane* m = source->masks[i];
            vlPlane* a = source->alphas[i];
            if (b == nullptr && m == nullptr && a == nullptr) continue;
            if (const int err = CopyBitmapSet(b, m, a, 0, 0, source->width, source->height, 0, &frames.bitmaps[i],
                                              &frames.masks[i], &frames.alphas[i]);
                err != 0) {
                FreeFrameArrays(&frames);
                return err;
            }
        }
    }
    vlObjectDataItem* data = nullptr;
    // Object data is copied before the record exists, so a failure here has only unattached arrays
    // to release and nothing to take off the list.
    if (const int err = CopyObjectDataList(vm, source->data, &data); err != 0) {
        FreeFrameArrays(&frames);
        FreeMemory(links);
        return err;
    }
    vlSprite* copy = nullptr;
    if (const int err = AddSprite(&id, source->width, source->height, frames.argb, frames.bitmaps, frames.masks,
                                  frames.alphas, source->frameCount, source->transparentColour, links, &copy);
        err != 0) {
        FreeFrameArrays(&frames);
        FreeMemory(links);
        FreeObjectDataList(vm, &data);
        return err;
    }
    // AddSprite has taken over the frame arrays or links by now, so none of them may be freed here
    // any more.
    copy->data = data;
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

int FreeSpriteCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlSprite* s = nullptr;
    if (const int err = FindSprite(GetObjectIdArg(vm, 1), &s, VL_FINDSPRITE_UNLOCKED); err != 0) return err;
    DeleteSprite(vm, s);
    return 0;
}

int FlipSpriteCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t direction = IntArg(vm, 2);
    vlSprite* s = nullptr;
    if (const int err = FindSpriteToModify(id, &s); err != 0) return err;
    for (int32_t i = 0; i < s->frameCount; i++) {
        // A frame still held as source pixels has no bitmap to flip and ends the command.
        if (s->bitmaps[i] == nullptr) return ERR_LOCKBMAP;
        if (const int err = FlipBitmap(s->bitmaps[i], s->masks[i], s->alphas[i], s->width, s->height, direction);
            err != 0)
            return err;
    }
    return 0;
}

int ScaleSpriteCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlSprite* s = nullptr;
    if (const int err = FindSpriteToModify(id, &s); err != 0) return err;
    // Percentages refer to the current size, so the sprite must be found first: "50%" of a width
    // of 320 gives 160.
    int32_t width = SizeArg(vm, 2, s->width), height = SizeArg(vm, 3, s->height);
    const int smooth = TruncInt32NaNMin(OptNumber(vm, 4, 0)) != 0;
    if (const int err = ResolveKeepAspect(s->width, s->height, &width, &height); err != 0) return err;
    // Compared after ResolveKeepAspect, which may rewrite both sizes. An unchanged size returns
    // before any frame is allocated.
    if (width == s->width && height == s->height) return 0;
    // Beyond the largest bitmap nothing can be made.
    if (width > kMaxBitMapSize || height > kMaxBitMapSize) return ERR_MEM;
    // Every frame is scaled into new sets first; the sprite takes them only
    // when all succeeded.
    vlFrameArrays scaled{};
    if (s->frameCount > 0) {
        vlFrameArrays old = FramesOf(s);
        if (const int err = ScaleFrameArrays(&old, width, height, smooth, &scaled); err != 0) return err;
        // From here until the four assignments below are done, the record's array pointers refer
        // to freed memory, so nothing may read the sprite in between.
        FreeFrameArrays(&old);
        s->bitmaps = scaled.bitmaps;
        s->masks = scaled.masks;
        s->alphas = scaled.alphas;
        s->sourcePixels = scaled.argb;
    }
    s->width = width;
    s->height = height;
    return 0;
}

// The null pair ends the table, so new commands go before it.
const vlCommandEntry vlSpriteCommands[] = {
    {"CreateSprite", CreateSpriteCmd}, {"DisplaySprite", DisplaySpriteCmd}, {"RemoveSprite", RemoveSpriteCmd},
    {"FreeSprite", FreeSpriteCmd},     {"LoadSprite", LoadSpriteCmd},       {"ScaleSprite", ScaleSpriteCmd},
    {"CopySprite", CopySpriteCmd},     {"FlipSprite", FlipSpriteCmd},       {"RemoveSprites", RemoveSpritesCmd},
    {nullptr, nullptr},
};

int InitSpriteLib(vlState* vm) {
    // The globals table is pushed as the target for the commands and dropped again by vmSetTop.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlSpriteCommands, 0);
    vmSetTop(vm, -2);
    if (const int err = RegisterLibraryName(vlSpriteCommands, "sprite"); err != 0) return err;
    RedrawSpritesHook = RedrawSprites;
    // A failed registration only hides sprites from the generic queries.
    RegisterObjectList(&SpriteList);
    return 0;
}
