// Freeing displays, the library's shut-down, and the frames the video
// engine hands over to a display.

#include "core/errors.h"
#include "core/objects.h"
#include "display/asyncdraw.h"
#include "display/compose.h"
#include "display/displaylib.h"
#include "display/geometry.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace {

// Takes the pointer by reference so the display's own field is cleared too; a second call on the
// same field then does nothing.
void FreeBitmap(vlBitMap*& bitmap) {
    if (bitmap != nullptr) FreeVLBitMap(bitmap);
    bitmap = nullptr;
}

// Takes no lock, so the list must already be detached from its display. The next pointer is read
// before the node that holds it is freed.
void FreeFrames(vlVideoFrameNode* node) {
    while (node != nullptr) {
        vlVideoFrameNode* next = node->next;
        if (node->bitmap != nullptr) FreeVLBitMap(node->bitmap);
        FreeMemory(node);
        node = next;
    }
}

// Takes the display's pending frames out of its list.
vlVideoFrameNode* TakeFrames(vlDisplay* d) {
    // A display without a lock is treated as having no frames, and its list is not looked at.
    if (d->videoFrameLock == nullptr) return nullptr;
    LockSemaphore(d->videoFrameLock);
    vlVideoFrameNode* frames = d->pendingVideoFrames;
    d->pendingVideoFrames = nullptr;
    UnlockSemaphore(d->videoFrameLock);
    return frames;
}

}  // namespace

// Releases what the display holds but not the display itself, which FreeDisplayById frees
// afterwards. With a null vm, the steps that need it are skipped: handler references, the video
// stop hook and the object data list.
void FreeDisplayData(vlState* vm, vlDisplay* d, int keepBGPic) {
    // Nothing will see what is pending any more.
    FreeComposeRects(d);
    if (d->state != DISPSTATE_CLOSED) CloseDisplayCore(d);
    if (!keepBGPic && d->ownsBGPic && d->bgpic != nullptr) {
        // The id is read before the pointer is cleared, and both fields are reset first, so the
        // display no longer refers to the picture while it is being freed.
        const vlObjectId id = ObjectIdOf(d->bgpic);
        d->bgpic = nullptr;
        d->ownsBGPic = 0;
        FreeBGPicById(vm, id, 0);
    }
    FreeBitmap(d->backgroundCopy);
    FreeBitmap(d->backBuffer);
    FreeBitmap(d->workBitmap);
    FreeBitmap(d->doubleBufferBitmap);
    FreeMaskBitMap(d->shapeMask);
    FreeAlphaBitMap(d->shapeAlpha);
    d->shapeMask = nullptr;
    d->shapeAlpha = nullptr;
    FreeDisplayPlatformData(d);
    for (vlHandlerSlot& slot : d->handlers) {
        if (vm != nullptr) {
            FreeReference(vm, VL_REGISTRYINDEX, slot.function);
            FreeReference(vm, VL_REGISTRYINDEX, slot.userData);
        }
        slot = {-1, -1};
    }
    FreeMemory(d->doubleBufferBGPic);
    FreeMemory(d->selectionBGPic);
    FreeMemory(d->damage);
    d->doubleBufferBGPic = d->selectionBGPic = nullptr;
    d->damage = nullptr;
    // No video task may reach the frame lock once it is gone: the display's
    // videos are stopped first (the display is already out of the list, or
    // the whole library is shutting down after every video stopped).
    if (StopDisplayVideosHook != nullptr && vm != nullptr) StopDisplayVideosHook(vm, d);
    // TakeFrames needs the lock, so this comes before the semaphore is deleted.
    FreeFrames(TakeFrames(d));
    if (d->videoFrameLock != nullptr) DeleteSemaphore(d->videoFrameLock);
    d->videoFrameLock = nullptr;
    while (vlSatellite* s = d->satellites) {
        d->satellites = s->next;
        FreeMemory(s);
    }
    if (vm != nullptr) FreeObjectDataList(vm, &d->data);
}

int FreeDisplayById(vlState* vm, vlObjectId id) {
    vlDisplay* d = nullptr;
    if (const int err = FindDisplay(id, &d); err != 0) return err;
    // The display leaves the list before its contents go, so a walk over the list cannot meet a
    // half-freed one. Its memory goes last because the steps between still use the pointer.
    UnlinkDisplay(d);
    FreeDisplayData(vm, d, 0);
    ForgetDisplayEvents(d);
    FreeMemory(d);
    return 0;
}

// All refusals come before anything is changed. FreeDisplayById makes none of these checks itself,
// apart from looking up the id.
int FreeDisplayCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlDisplay* d = nullptr;
    if (const int err = FindDisplay(id, &d); err != 0) return err;
    if (d == CurrentDisplay) return ERR_FREEADISPLAY;
    if (CountAsyncDrawJobs(d) != 0) return ERR_ADFFREEDISP;
    if (d->satellites != nullptr) return ERR_SATFREEDISP;
    if (VideoOnDisplayHook != nullptr && VideoOnDisplayHook(d)) return ERR_VIDATTACHED;
    return FreeDisplayById(vm, id);
}

void FlushDisplayVideoFrames(vlDisplay* d) {
    if (d->videoFrameLock == nullptr) return;
    LockSemaphore(d->videoFrameLock);
    for (vlVideoFrameNode* f = d->pendingVideoFrames; f != nullptr; f = f->next) {
        int32_t sx = 0, sy = 0, dx = f->x, dy = f->y, w = f->width, h = f->height;
        // With no clip region the display's size is the limit. A frame 100 wide at x = -10 becomes
        // dx = 0, sx = 10, w = 90.
        ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, f->width, f->height, d->width, d->height, 0);
        // A frame wholly outside ends with a size of zero or less: at x = 700 on a display 640
        // wide, w is -60. It is not drawn, but is still freed below.
        if (w > 0 && h > 0) BlitToDisplay(f->bitmap, sx, sy, d, dx, dy, w, h, 0, 0, VL_BLIT_NOVIDEOMASK);
    }
    // Detached under the same lock as the drawing, so no frame can be queued in between and freed
    // undrawn.
    vlVideoFrameNode* frames = d->pendingVideoFrames;
    d->pendingVideoFrames = nullptr;
    UnlockSemaphore(d->videoFrameLock);
    FreeFrames(frames);
}

void FlushAllVideoFrames() {
    for (vlDisplay* d = FirstDisplay(); d != nullptr; d = NextDisplay(d)) FlushDisplayVideoFrames(d);
}

void DiscardVideoFrames(vlDisplay* d) { FreeFrames(TakeFrames(d)); }
