/*
 * Keeps mouse-pointer objects in one linked list and runs the script commands that work on them.
 * Creating builds a platform image from a brush or sprite frame, or just records a standard kind,
 * and appends the object to the list. Selecting stores the object in the current display and
 * passes its image or kind to the window unless the display is closed. An object that some display
 * still refers to is only marked when the script frees it, and the next successful selection
 * releases it once no display holds it.
 */
#include "display/pointer.h"

#include <new>
#include <type_traits>

#include "core/errors.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/imagesave.h"
#include "image/brush.h"
#include "image/sprite.h"
#include "platform/attrs.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/pointer.h"
#include "platform/window.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// Holds live and pending pointers alike, so a walk that looks up ids must skip those with
// pendingFree set.
vlObjectHeader* PointerList = nullptr;

// FreeRecord gives the block back without running a destructor, so a member that needs one would
// leak.
static_assert(std::is_trivially_destructible_v<vlPointer>, "pointers are freed as plain blocks");

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

vlPointer* First() { return static_cast<vlPointer*>(PointerList); }
vlPointer* Next(const vlPointer* p) { return static_cast<vlPointer*>(p->next); }

bool ShownByAnyDisplay(const vlPointer* p) {
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
        if (d->pointer == p) return true;
    }
    return false;
}

void Unlink(vlPointer* p) {
    // Walks the links rather than the nodes, so removing the head needs no special case. A pointer
    // not in the list changes nothing.
    for (vlObjectHeader** link = &PointerList; *link != nullptr; link = &(*link)->next) {
        if (*link == p) {
            *link = p->next;
            p->next = nullptr;
            return;
        }
    }
}

// The platform image, object data and record. A window record that still
// names the image forgets it, so nothing is left pointing at freed memory.
void FreeRecord(vlState* vm, vlPointer* p) {
    if (p->image != nullptr) {
        for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) {
            if (d->window != nullptr && d->window->pointerImage == p->image) d->window->pointerImage = nullptr;
        }
        FreePointerImage(p->image);
    }
    // The data list hangs off the record, so it has to go before the record's own block.
    FreeObjectDataList(vm, &p->data);
    FreeMemory(p);
}

// Takes the pointer out of the script's reach but leaves it in the list with its image intact. Its
// number becomes free at once, so a new pointer can take it while a display still shows the old
// one.
void MarkPendingFree(vlPointer* p) {
    p->pendingFree = 1;
    p->number = 0;
    p->handle = p;
}

// A pointer replaced by number or freed by the script: marked while a
// display shows it, else freed.
void Retire(vlState* vm, vlPointer* p) {
    if (ShownByAnyDisplay(p)) {
        MarkPendingFree(p);
        return;
    }
    Unlink(p);
    FreeRecord(vm, p);
}

// Releases marked pointers that no display refers to any more. The successor is read first because
// FreeRecord destroys the node that holds the link.
void FlushPendingPointers(vlState* vm) {
    vlPointer* p = First();
    while (p != nullptr) {
        vlPointer* next = Next(p);
        if (p->pendingFree && !ShownByAnyDisplay(p)) {
            Unlink(p);
            FreeRecord(vm, p);
        }
        p = next;
    }
}

// Negative: the middle (truncated); past the end: the last pixel.
int32_t HotSpot(int32_t value, int32_t size) {
    // For size 32, -1 gives 16 and 40 gives 31; an odd size such as 33 also gives 16 for the
    // middle.
    if (value < 0) return size / 2;
    return value >= size ? size - 1 : value;
}

// The custom image of a brush or a sprite frame, from argument 3 on.
int MakeImage(vlState* vm, int32_t type, vlPointerImage** image, int32_t* width, int32_t* height) {
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    // A brush has its hot spot in arguments 4 and 5. A sprite has the frame number in 4, which
    // moves the hot spot to 5 and 6.
    int hotArg = 4;
    if (type == VL_OBJ_BRUSH) {
        vlBrush* brush = nullptr;
        if (const int err = FindBrush(vm, GetObjectIdArg(vm, 3), &brush, 0); err != 0) return err;
        bitmap = brush->bitmap;
        mask = brush->mask;
        alpha = brush->alpha;
        *width = brush->width;
        *height = brush->height;
    } else {
        vlSprite* sprite = nullptr;
        if (const int err = FindSprite(GetObjectIdArg(vm, 3), &sprite, 0); err != 0) return err;
        const int32_t frame = OptInteger(vm, 4, 1);
        if (frame < 1 || frame > sprite->frameCount) return ERR_ANIMFRAME;
        // Scripts count frames from 1, the sprite from 0: frame 3 is fetched as index 2.
        GetSpriteFrame(sprite, frame - 1, &bitmap, &mask, &alpha);
        if (bitmap == nullptr) return ERR_ANIMFRAME;
        *width = sprite->width;
        *height = sprite->height;
        hotArg = 5;
    }
    const int32_t hotX = HotSpot(OptInteger(vm, hotArg, -1), *width);
    const int32_t hotY = HotSpot(OptInteger(vm, hotArg + 1, -1), *height);
    // Mode 1: the mask's clear bits become alpha 0, an alpha plane gives its
    // bytes. The words go into the block a freed pointer of this size left.
    uint32_t* block = AllocPointerPixels(*width, *height);
    if (block == nullptr) return ERR_MEM;
    if (BitMapToARGB(bitmap, *width, *height, mask, alpha, 0, 1, block) == nullptr) {
        // The pixel block is still owned here until it is handed to CreatePointerImageFromBlock,
        // so a failed conversion must free it.
        FreeMemory(block);
        return ERR_MEM;
    }
    return CreatePointerImageFromBlock(block, hotX, hotY, image, width, height);
}

void ShowOnWindow(vlDisplay* d) {
    const vlPointer* p = d->pointer;
    if (p == nullptr) {
        SetDisplayPointer(d, nullptr, STDPTR_SYSTEM);
    } else {
        // Only a custom pointer passes an image. The standard kinds pass none and are told apart
        // by the last argument, 1 for busy and 0 for the system pointer.
        SetDisplayPointer(d, p->kind == STDPTR_CUSTOM ? p->image : nullptr, p->kind == STDPTR_BUSY ? 1 : 0);
    }
}

}  // namespace

int FindPointer(vlObjectId id, vlPointer** out) {
    for (vlPointer* p = First(); p != nullptr; p = Next(p)) {
        // Both halves of the id must match: numbered pointers have a null handle, automatic ones
        // have number 0 and a handle.
        if (!p->pendingFree && p->number == id.number && p->handle == id.handle) {
            *out = p;
            return 0;
        }
    }
    *out = nullptr;
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDPOINTER;
}

int FreePointerObject(vlState* vm, vlObjectId id) {
    vlPointer* p = nullptr;
    if (const int err = FindPointer(id, &p); err != 0) return err;
    Unlink(p);
    FreeRecord(vm, p);
    return 0;
}

void FreeAllPointers(vlState* vm) {
    // Displays let go of their pointers before the records are freed, so none keeps an address
    // into freed memory.
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) d->pointer = nullptr;
    while (PointerList != nullptr) {
        auto* p = First();
        PointerList = p->next;
        FreeRecord(vm, p);
    }
    // Comes after the loop, since freeing pointers can leave pixel blocks behind for reuse.
    FreePointerPixelsKept();
}

void ApplyDisplayPointer(vlDisplay* d) {
    // A display without a pointer object leaves its window's pointer untouched.
    if (d->pointer != nullptr) ShowOnWindow(d);
}

int CreatePointerCmd(vlState* vm) {
    CheckArgs(vm, 3, 6);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    if (!newId.automatic) {
        vlPointer* old = nullptr;
        // Reusing a number replaces its old pointer. If a display shows that one, it loses the
        // number but stays alive until a later selection.
        if (FindPointer({newId.number, nullptr}, &old) == 0) Retire(vm, old);
    }
    const int32_t type = IntArg(vm, 2);
    int32_t width = 0, height = 0, kind = STDPTR_CUSTOM;
    vlPointerImage* image = nullptr;
    if (type == VL_OBJ_POINTER) {
        kind = IntArg(vm, 3);
        // The custom kind is refused here because it needs an image, which only the brush and
        // sprite types supply.
        if (kind != STDPTR_SYSTEM && kind != STDPTR_BUSY) return ERR_WRONGUSAGE;
        width = GetPlatformAttr(nullptr, PATTR_POINTER_WIDTH);
        height = GetPlatformAttr(nullptr, PATTR_POINTER_HEIGHT);
    } else if (type == VL_OBJ_BRUSH || type == VL_OBJ_SPRITE) {
        if (const int err = MakeImage(vm, type, &image, &width, &height); err != 0) return err;
    } else {
        return ERR_WRONGUSAGE;
    }
    // Value-initialised below: no need to clear it first.
    void* block = AllocMemory(sizeof(vlPointer), 0);
    if (block == nullptr) {
        FreePointerImage(image);
        return ERR_MEM;
    }
    auto* p = new (block) vlPointer{};
    p->type = VL_OBJ_POINTER;
    p->number = newId.automatic ? 0 : newId.number;
    p->handle = newId.automatic ? NewObjectHandle() : nullptr;
    p->width = width;
    p->height = height;
    p->image = image;
    p->kind = kind;
    // Appends at the tail, which keeps the list in creation order.
    vlObjectHeader** link = &PointerList;
    while (*link != nullptr) link = &(*link)->next;
    *link = p;
    if (!newId.automatic) return 0;
    // Only an automatic id is returned to the script, as its handle; a numbered pointer returns
    // nothing.
    vmPushLightPointer(vm, p->handle);
    return 1;
}

int SetPointerCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlPointer* p = nullptr;
    if (const int err = FindPointer(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    vlDisplay* d = CurrentDisplay;
    if (d != nullptr) {
        d->pointerHidden = 0;
        d->pointer = p;
        // On a closed display the choice is only stored; ApplyDisplayPointer puts it on the window
        // later.
        if (d->state != DISPSTATE_CLOSED) ShowOnWindow(d);
    }
    // Must follow the assignment above: the pointer just replaced counts as shown until the
    // display refers to the new one.
    FlushPendingPointers(vm);
    return 0;
}

int FreePointerCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlPointer* p = nullptr;
    if (const int err = FindPointer(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    // Even if the pointer is only marked, its id stops working, so freeing the same number again
    // reports ERR_FINDPOINTER.
    Retire(vm, p);
    return 0;
}

int ShowPointerCmd(vlState*) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    d->pointerHidden = 0;
    if (d->state != DISPSTATE_CLOSED) ShowDisplayPointer(d);
    return 0;
}

int HidePointerCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    d->pointerHidden = 1;
    if (d->state != DISPSTATE_CLOSED) HideDisplayPointer(d);
    return 0;
}

int MovePointerCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    int32_t x = IntArg(vm, 1);
    int32_t y = IntArg(vm, 2);
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    const vlPointer* p = d->pointer;
    // The size goes into resolving the position, so it is that of the display's own pointer, or
    // the platform's standard size without one.
    const int32_t w = p != nullptr ? p->width : GetPlatformAttr(nullptr, PATTR_POINTER_WIDTH);
    const int32_t h = p != nullptr ? p->height : GetPlatformAttr(nullptr, PATTR_POINTER_HEIGHT);
    x = ResolveXPos(x, w, 0, 0.0);
    y = ResolveYPos(y, h, 0, 0.0);
    // Moving needs an open display, whereas showing and hiding only require that it is not closed.
    if (d->state != DISPSTATE_OPEN) return 0;
    // The platform adds the picture's offset inside the window (the strips
    // of a display that keeps its proportions), as the input side takes it
    // off again.
    MovePointerTo(d, TruncInt32NaNMin(x * d->scaleFactorX), TruncInt32NaNMin(y * d->scaleFactorY));
    return 0;
}
