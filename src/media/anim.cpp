// Anim records: the list, lookups, frame access, copies, frame edits,
// freeing and the rebuild at the first display.

#include "media/anim.h"

#include <cstring>
#include <new>

#include "display/display.h"
#include "image/animload.h"
#include "image/layerwalk.h"
#include "image/select.h"
#include "media/animfile.h"
#include "media/animsave.h"
#include "pixel/bitmapset.h"
#include "pixel/blit.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// Keeps every anim in one singly linked list and manages its life from creation to freeing. Frame
// pixels are either stored in arrays of the record or decoded from an open file on each access,
// and GetAnimFrameBitmaps hides that difference from its callers. DuplicateAnim builds on it, and
// FindAnim uses DuplicateAnim to give layers their own copies before an anim is changed. An anim
// that layers still show is only marked by FreeAnimById; FlushAnimFrees removes it once no layer
// uses it. Anims made before the first display hold ARGB words until RebuildAnimBitmaps converts
// them.
vlObjectHeader* AnimList = nullptr;

namespace {

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not in the list changes nothing.
void Unlink(vlAnim* a) {
    for (vlObjectHeader** link = &AnimList; *link != nullptr; link = &(*link)->next) {
        if (*link == a) {
            *link = a->next;
            return;
        }
    }
}

// The anim's frame arrays (borrowed).
vlFrameArrays FramesOf(vlAnim* a) {
    return {a->sourceWidth, a->sourceHeight, a->frameCount, a->frameBitmaps, a->frameMasks, a->frameAlphas,
            a->frameARGB};
}

// Frees what the record owns but neither unlinks nor frees the record itself; RemoveAnim and
// FreeAllAnims do that around it.
void FreeAnimContents(vlState* vm, vlAnim* a) {
    FreeMemory(a->frameDelays);
    a->frameDelays = nullptr;
    FreeMemory(a->fileName);
    a->fileName = nullptr;
    if (a->frameBitmaps != nullptr || a->frameMasks != nullptr || a->frameAlphas != nullptr ||
        a->frameARGB != nullptr) {
        // f holds copies of the array pointers, so the record's own fields must be cleared by hand
        // after the arrays are freed.
        vlFrameArrays f = FramesOf(a);
        FreeFrameArrays(&f);
        a->frameBitmaps = nullptr;
        a->frameMasks = a->frameAlphas = nullptr;
        a->frameARGB = nullptr;
    }
    CloseAnimFile(a->file);
    a->file = nullptr;
    FreeObjectDataList(vm, &a->data);
}

// The record was built by placement new in a block from AllocMemory, so it needs an explicit
// destructor call and then FreeMemory; delete would not match.
void RemoveAnim(vlState* vm, vlAnim* a) {
    Unlink(a);
    FreeAnimContents(vm, a);
    a->~vlAnim();
    FreeMemory(a);
}

// Adapts DuplicateAnim to the callback form of ForEachLayerOfObject, which passes the record as an
// untyped pointer.
int DuplicateForLayers(vlState* vm, void* record, vlObjectId* id) {
    return DuplicateAnim(vm, static_cast<vlAnim*>(record), id);
}

// The caller owns the copy; NULL means that memory ran out.
char* CopyName(const char* name) {
    const size_t n = std::strlen(name) + 1;
    auto* copy = static_cast<char*>(AllocMemory(n, 0));
    if (copy != nullptr) std::memcpy(copy, name, n);
    return copy;
}

}  // namespace

int AnimSelectedAsOutput(vlObjectId id) { return ObjectSelectedAsOutput(CurrentDisplay, VL_OBJ_ANIM, id); }

// The only failure comes before anything is taken over, so after ERR_MEM the arrays still belong
// to the caller. DuplicateAnim relies on this when it cleans up.
int AddAnimRecord(vlObjectId* id, int32_t width, int32_t height, int32_t frameCount, uint32_t** argb,
                  vlBitMap** bitmaps, vlPlane** masks, vlPlane** alphas, int32_t transparentColour,
                  int32_t loadAlpha, int32_t fromDisk, int32_t deinterlace, vlAnim** out) {
    void* block = AllocMemory(sizeof(vlAnim), 1);
    if (block == nullptr) return ERR_MEM;
    // The empty braces zero the fields that are not arguments, such as lockCount, pendingFree,
    // frameDelays, file and fileName. A caller that needs them sets them through out afterwards.
    auto* a = new (block) vlAnim{};
    a->type = VL_OBJ_ANIM;
    AssignObjectId(a, id);
    a->width = a->sourceWidth = width;
    a->height = a->sourceHeight = height;
    a->frameCount = frameCount;
    a->frameARGB = argb;
    a->frameBitmaps = bitmaps;
    a->frameMasks = masks;
    a->frameAlphas = alphas;
    a->transparentColour = transparentColour;
    a->loadAlpha = loadAlpha;
    a->fromDisk = fromDisk;
    a->deinterlace = deinterlace;
    vlObjectHeader** link = &AnimList;
    while (*link != nullptr) link = &(*link)->next;
    *link = a;
    if (out != nullptr) *out = a;
    return 0;
}

// Number and handle must both match. On any error *out stays NULL, even when the record was found
// but is locked or could not be copied for a layer.
int FindAnim(vlState* vm, vlObjectId id, vlAnim** out, int flags) {
    *out = nullptr;
    vlAnim* found = nullptr;
    for (vlAnim* a = FirstAnim(); a != nullptr; a = NextAnim(a)) {
        if (a->number != id.number || a->handle != id.handle) continue;
        if (a->pendingFree && !(flags & VL_FINDANIM_PENDING)) continue;
        found = a;
        break;
    }
    if (found == nullptr) {
        if (id.handle != nullptr) return ERR_FINDARRAY;
        SetErrorArg(id.number);
        return ERR_FINDANIM;
    }
    if (flags & VL_FINDANIM_MODIFY) {
        // The lock is tested before any copy is made, so a refused change leaves the layers as
        // they were.
        if (found->lockCount != 0) return ERR_LOCKEDOBJ;
        if (!(flags & VL_FINDANIM_NOCOPY)) {
            void* copy = nullptr;
            if (const int err = ForEachLayerOfObject(vm, VL_OBJ_ANIM, id, DuplicateForLayers, found, &copy);
                err != 0)
                return err;
            // The copy exists only for the layers, so it starts out pending: FlushAnimFrees
            // removes it when the last of them lets go, and lookups without VL_FINDANIM_PENDING
            // pass it by.
            if (copy != nullptr) static_cast<vlAnim*>(copy)->pendingFree = 1;
        }
    }
    *out = found;
    return 0;
}

// New images collect in made and reach the caller's pointers only at the end, so an error leaves
// all three outputs NULL. The copy argument matters only for in-memory anims, noScale only for
// disk anims.
int GetAnimFrameBitmaps(vlAnim* a, int32_t i, int copy, int noScale, vlBitMap** bitmap, vlPlane** mask,
                        vlPlane** alpha) {
    *bitmap = nullptr;
    *mask = *alpha = nullptr;
    if (i < 0 || i >= a->frameCount) return ERR_ANIMFRAME;
    vlOwnedImage made;
    if (!a->fromDisk) {
        vlBitMap* b = a->frameBitmaps[i];
        // The stored pointers are handed out as they are, so a frame that still exists only as
        // ARGB words gives a NULL bitmap together with code 0.
        if (!copy) {
            *bitmap = b;
            *mask = a->frameMasks[i];
            *alpha = a->frameAlphas[i];
            return 0;
        }
        if (b == nullptr && a->frameARGB[i] != nullptr) {
            // Before the first display the frame is still ARGB words.
            if (const int err = CreateVLBitMapFromRGB(a->frameARGB[i], a->transparentColour, a->width, a->height,
                                                      a->width, 0, &made.bitmap,
                                                      a->transparentColour != -1 ? &made.mask : nullptr);
                err != 0)
                return err;
            // The alpha plane is stored apart from the ARGB words, so it is copied on its own,
            // without a bitmap or mask.
            if (a->frameAlphas[i] != nullptr) {
                if (const int err = CopyBitmapSet(nullptr, nullptr, a->frameAlphas[i], 0, 0, a->width, a->height, 0,
                                                  nullptr, nullptr, &made.alpha);
                    err != 0)
                    return err;
            }
        } else if (const int err = CopyBitmapSet(b, a->frameMasks[i], a->frameAlphas[i], 0, 0, a->width, a->height,
                                                 0, &made.bitmap, &made.mask, &made.alpha);
                   err != 0) {
            return err;
        }
    } else {
        uint32_t* frame = ReadAnimFileFrame(a->file, i, a->loadAlpha);
        if (frame == nullptr) return ERR_LOADFRAME;
        const int err = FrameFromARGB(frame, a->sourceWidth, a->sourceHeight, a->transparentColour, &made.bitmap,
                                      &made.mask, a->loadAlpha ? &made.alpha : nullptr);
        // The decoded words go back before the error is looked at, so both outcomes release them.
        FreeAnimFileFrame(a->file, frame);
        if (err != 0) return err;
        // A file that decodes to 320x200 for an anim set to 640x400 is scaled here on every
        // access; equal sizes skip the step. Mask and alpha are requested only if the decoded set
        // has them.
        if (!noScale && (a->width != a->sourceWidth || a->height != a->sourceHeight)) {
            vlOwnedImage scaled;
            if (const int e = ScaleBitmapSet(made.bitmap, made.mask, made.alpha, 0, 0, nullptr, a->sourceWidth,
                                             a->sourceHeight, a->width, a->height, a->smoothScale, &scaled.bitmap,
                                             made.mask != nullptr ? &scaled.mask : nullptr,
                                             made.alpha != nullptr ? &scaled.alpha : nullptr);
                e != 0)
                return e;
            made.TakeFrom(scaled);
        }
    }
    *bitmap = made.bitmap;
    *mask = made.mask;
    *alpha = made.alpha;
    // Ownership has passed to the caller, so made must let go of the images before it goes out of
    // scope.
    made.Release();
    return 0;
}

// Only -1 counts as not stored: a stored 0 is returned as it is and does not fall back to the
// file's delay.
int32_t GetAnimFrameDelay(vlAnim* a, int32_t i) {
    if (i < 0 || i >= a->frameCount) return 0;
    if (a->frameDelays != nullptr && a->frameDelays[i] != -1) return a->frameDelays[i];
    if (a->fromDisk && a->file != nullptr) return GetAnimFileFrameDelay(a->file, i);
    return 0;
}

// Everything is gathered in locals and the record is added last, so a failure at any step leaves
// the list unchanged.
int DuplicateAnim(vlState* vm, vlAnim* a, vlObjectId* id) {
    vlFrameArrays f{};
    vlAnimHandle* file = nullptr;
    char* name = nullptr;
    // In-memory frames are copied at the current size, which therefore becomes the copy's source
    // size. A disk anim replaces both values with what its reopened file reports.
    int32_t sourceWidth = a->width, sourceHeight = a->height;
    int32_t* delays = static_cast<int32_t*>(AllocMemoryArray(size_t(a->frameCount), sizeof(int32_t), 0));
    vlObjectDataItem* data = nullptr;
    // Works from any point because each local stays empty until its step succeeds.
    auto fail = [&](int err) {
        FreeFrameArrays(&f);
        CloseAnimFile(file);
        FreeMemory(name);
        FreeMemory(delays);
        FreeObjectDataList(vm, &data);
        return err;
    };
    if (delays == nullptr) return fail(ERR_MEM);
    if (a->frameDelays != nullptr) std::memcpy(delays, a->frameDelays, size_t(a->frameCount) * sizeof(int32_t));
    else
        for (int32_t i = 0; i < a->frameCount; i++) delays[i] = -1;
    if (a->fromDisk) {
        int32_t w = 0, h = 0, n = 0, alpha = 0;
        // The copy gets its own handle, so either anim can be freed without closing the other's
        // file.
        if (const int err = OpenAnimFile(a->fileName, a->deinterlace, &file, &w, &h, &n, &alpha); err != 0)
            return fail(err);
        name = CopyName(a->fileName);
        if (name == nullptr) return fail(ERR_MEM);
        sourceWidth = w;
        sourceHeight = h;
    } else {
        if (const int err = AllocFrameArrays(&f, a->frameCount); err != 0) return fail(err);
        for (int32_t i = 0; i < a->frameCount; i++) {
            // With copy set, frames that are still ARGB words come back as bitmaps, so this loop
            // never fills f.argb.
            if (const int err =
                    GetAnimFrameBitmaps(a, i, 1, 0, &f.bitmaps[i], &f.masks[i], &f.alphas[i]);
                err != 0)
                return fail(err);
        }
    }
    if (const int err = CopyObjectDataList(vm, a->data, &data); err != 0) return fail(err);
    vlAnim* copy = nullptr;
    if (const int err = AddAnimRecord(id, a->width, a->height, a->frameCount, f.argb, f.bitmaps, f.masks, f.alphas,
                                      a->transparentColour, a->loadAlpha, a->fromDisk, a->deinterlace, &copy);
        err != 0)
        return fail(err);
    // Nothing after AddAnimRecord may fail: the record now owns the arrays, and fail would free
    // them a second time.
    copy->frameDelays = delays;
    copy->data = data;
    copy->file = file;
    copy->fileName = name;
    copy->sourceWidth = sourceWidth;
    copy->sourceHeight = sourceHeight;
    return 0;
}

// Builds complete new arrays beside the old ones and touches the anim only when every allocation
// has succeeded, so an error leaves its frames as they were. Positions count from 1.
int ChangeAnimFrameCount(vlState* vm, vlObjectId id, int32_t n, int32_t p, int layerFlag) {
    if (!layerFlag && AnimSelectedAsOutput(id)) return ERR_MODIFYAANIM;
    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, layerFlag ? VL_FINDANIM_PENDING : VL_FINDANIM_MODIFY); err != 0)
        return err;
    if (a->fromDisk) return ERR_ANIMDISK;
    const int32_t F = a->frameCount;
    // Removing F or more frames is refused, which keeps at least one frame in the anim.
    if (n == 0 || n <= -F || p < 0) return ERR_WRONGUSAGE;
    // The removed range must end within the anim. With F = 5 and n = -2, position 4 gives 6, which
    // is allowed and removes frames 4 and 5; position 5 gives 7 and is refused.
    if (n < 0 && int64_t(p) - n > int64_t(F) + 1) return ERR_WRONGUSAGE;
    // Position F + 1 is allowed and appends, just as 0 does.
    if (n > 0 && p > F + 1) return ERR_WRONGUSAGE;
    if (int64_t(F) + n > INT32_MAX) return ERR_MEM;
    const int32_t total = F + n;
    // The first frame changed: position 0 is the end.
    const int32_t first = p == 0 ? (n > 0 ? F : F + n) : p - 1;
    // Frame 0 stands for the whole anim: new frames get a mask or alpha plane if it has one.
    const bool withMask = a->frameMasks[0] != nullptr, withAlpha = a->frameAlphas[0] != nullptr;
    // New frames keep to the bound of blank frames made at once.
    if (n > 0 && !BlankFramesFit(n, a->width, a->height, withMask, withAlpha)) return ERR_MEM;
    vlFrameArrays f{};
    if (const int err = AllocFrameArrays(&f, total); err != 0) return err;
    int32_t* delays = static_cast<int32_t*>(AllocMemoryArray(size_t(total), sizeof(int32_t), 0));
    if (delays == nullptr) {
        FreeFrameArrays(&f);
        return ERR_MEM;
    }
    // Runs only for insertions, since a negative n ends it at once. Each image is stored in f as
    // soon as it exists, so setting b to NULL merely signals failure and loses nothing.
    for (int32_t k = 0; k < n; k++) {
        const int32_t t = first + k;
        vlBitMap* b = AllocVLBitMap(a->width, a->height, 0);
        f.bitmaps[t] = b;
        if (b != nullptr) RectFill(b, 0, 0, a->width, a->height, 0);
        if (b != nullptr && withMask) {
            f.masks[t] = AllocMaskBitMap(b, a->width, a->height, 1);
            if (f.masks[t] == nullptr) b = nullptr;
        }
        if (b != nullptr && withAlpha) {
            f.alphas[t] = AllocAlphaBitMap(a->width, a->height, 0);
            if (f.alphas[t] == nullptr) b = nullptr;
            else std::memset(f.alphas[t]->memory, 255, size_t(f.alphas[t]->bytesPerRow) * size_t(a->height));
        }
        if (b == nullptr) {
            FreeFrameArrays(&f);
            FreeMemory(delays);
            return ERR_MEM;
        }
        delays[t] = -1;
    }
    // Kept frames move over; removed ones are freed.
    for (int32_t i = 0; i < F; i++) {
        // With F = 5 and position 2, first is 1. Inserting 2 leaves frame 0 in place and moves
        // 1..4 to 3..6, around the new 1 and 2. Removing 2 gives -1 for frames 1 and 2 and moves 3
        // and 4 to 1 and 2.
        int32_t t = i;
        if (n > 0 && i >= first) t = i + n;
        if (n < 0 && i >= first) t = i < first - n ? -1 : i + n;
        if (t < 0) {
            if (a->frameBitmaps[i] != nullptr) FreeVLBitMap(a->frameBitmaps[i]);
            FreeMaskBitMap(a->frameMasks[i]);
            FreeAlphaBitMap(a->frameAlphas[i]);
            FreeMemory(a->frameARGB[i]);
            continue;
        }
        f.bitmaps[t] = a->frameBitmaps[i];
        f.masks[t] = a->frameMasks[i];
        f.alphas[t] = a->frameAlphas[i];
        f.argb[t] = a->frameARGB[i];
        delays[t] = a->frameDelays != nullptr ? a->frameDelays[i] : -1;
    }
    // Only the old pointer arrays are freed here. The kept images now belong to f, so
    // FreeFrameArrays would be wrong for them.
    FreeMemory(a->frameBitmaps);
    FreeMemory(a->frameMasks);
    FreeMemory(a->frameAlphas);
    FreeMemory(a->frameARGB);
    FreeMemory(a->frameDelays);
    a->frameBitmaps = f.bitmaps;
    a->frameMasks = f.masks;
    a->frameAlphas = f.alphas;
    a->frameARGB = f.argb;
    a->frameDelays = delays;
    a->frameCount = total;
    return 0;
}

int FreeAnimById(vlState* vm, vlObjectId id, int report) {
    if (AnimSelectedAsOutput(id)) return ERR_MODIFYAANIM;
    vlAnim* a = nullptr;
    // Without report a missing anim counts as success, but a locked or selected one is still an
    // error.
    if (const int err = FindAnim(vm, id, &a, 0); err != 0) return report ? err : 0;
    if (a->lockCount != 0) return ERR_LOCKEDOBJ;
    if (DetachObjectFromLayers(VL_OBJ_ANIM, id, a)) {
        // The old id stops matching, so it no longer finds this record. The record's own address
        // serves as its handle, which is unique while it lives, and FlushAnimFrees asks the layers
        // about that identity.
        a->number = 0;
        a->handle = a;
        a->pendingFree = 1;
        return 0;
    }
    RemoveAnim(vm, a);
    return 0;
}

void FlushAnimFrees(vlState* vm) {
    vlAnim* a = FirstAnim();
    while (a != nullptr) {
        // The successor is read first because RemoveAnim may free the current record.
        vlAnim* next = NextAnim(a);
        if (a->pendingFree && !IsObjectUsedByLayers(VL_OBJ_ANIM, ObjectIdOf(a), nullptr)) RemoveAnim(vm, a);
        a = next;
    }
}

// Stops at the first error with earlier frames already converted. A later call skips those, as
// their ARGB entry is NULL, and continues with the rest.
int RebuildAnimBitmaps() {
    for (vlAnim* a = FirstAnim(); a != nullptr; a = NextAnim(a)) {
        if (a->fromDisk || a->frameARGB == nullptr) continue;
        for (int32_t i = 0; i < a->frameCount; i++) {
            if (a->frameARGB[i] == nullptr) continue;
            if (const int err = CreateVLBitMapFromRGB(a->frameARGB[i], a->transparentColour, a->width, a->height,
                                                      a->width, 0, &a->frameBitmaps[i],
                                                      a->transparentColour != -1 ? &a->frameMasks[i] : nullptr);
                err != 0)
                return err;
            // The words are freed only once the bitmap exists, so a failed conversion keeps the
            // frame's pixels.
            FreeMemory(a->frameARGB[i]);
            a->frameARGB[i] = nullptr;
        }
    }
    return 0;
}

int FreeAllAnims(vlState* vm) {
    // Open anim streams are finished first: their files stay complete.
    FinishAllAnimStreams(vm);
    while (AnimList != nullptr) {
        auto* a = static_cast<vlAnim*>(AnimList);
        // The head moves on before the record is freed, so the list never points at freed memory.
        // Locks and layers are not consulted here.
        AnimList = a->next;
        FreeAnimContents(vm, a);
        a->~vlAnim();
        FreeMemory(a);
    }
    return 0;
}
