// Double buffering.

#include "display/doublebuffer.h"

#include <algorithm>

#include "core/errors.h"
#include "display/compose.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "pixel/blit.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

bool AutoScaled(const vlDisplay* d) { return d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0; }

// The size the work bitmap is shown at: the scale size of an auto-scaled
// display, else the part that both the display's BGPic and the double
// buffer cover.
void ShownSize(const vlDisplay* d, int32_t* w, int32_t* h) {
    if (AutoScaled(d)) {
        *w = d->scaleWidth;
        *h = d->scaleHeight;
        return;
    }
    *w = d->bgpic->secondWidth;
    *h = d->bgpic->secondHeight;
    if (const vlBGPic* db = d->doubleBufferBGPic) {
        *w = std::min(*w, db->secondWidth);
        *h = std::min(*h, db->secondHeight);
    }
}

// The refusals of BeginDoubleBuffer, in their order; 0 when it may begin.
int RefuseDoubleBuffer(const vlDisplay* d) {
    if (const int err = SelectedOutputRefusal(d); err != 0) return err;
    if (d->outputKind == VL_OUTPUT_BGPIC) return ERR_SELECTBG;
    const vlBGPic* b = d->bgpic;
    if (d->layersOn || !IsListEmpty(&b->layers)) return ERR_LAYERSOFF;
    if (d->refreshSuspended) return ERR_BEGINREFRESH;
    if (!IsListEmpty(&b->sprites)) return ERR_NOSPRITES;
    if (b->second.mask != nullptr || b->second.alpha != nullptr || b->displayed.mask != nullptr ||
        b->displayed.alpha != nullptr)
        return ERR_DBTRANSWIN;
    if (VideoOnDisplayHook != nullptr && VideoOnDisplayHook(const_cast<vlDisplay*>(d))) return ERR_VIDATTACHED;
    return 0;
}

int BeginDoubleBuffer(vlDisplay* d, int hardware) {
    if (const int err = RefuseDoubleBuffer(d); err != 0) return err;
    const vlBGPic* b = d->bgpic;
    const int32_t w = b->secondWidth, h = b->secondHeight;
    if (d->workBitmap != nullptr) FreeVLBitMap(d->workBitmap);
    if (d->doubleBufferBitmap != nullptr) FreeVLBitMap(d->doubleBufferBitmap);
    d->workBitmap = d->doubleBufferBitmap = nullptr;
    d->doubleBufferStale = 0;

    const bool scaled = AutoScaled(d);
    d->workBitmap = AllocVLBitMapDisplayable(scaled ? d->scaleWidth : w, scaled ? d->scaleHeight : h);
    if (d->workBitmap == nullptr) return ERR_MEM;
    // A displayable buffer only where the screen keeps alpha in displayable
    // bitmaps, so that hardware brushes may be drawn into it.
    const bool displayable = hardware && (GetBlitCaps(BLITCAP_KEEPALPHA) & BLITCAP_KEEPALPHA);
    d->doubleBufferBitmap = displayable ? AllocVLBitMapDisplayable(w, h) : AllocVLBitMapPlain(w, h);
    if (d->doubleBufferBitmap == nullptr) return ERR_MEM;
    RectFill(d->workBitmap, 0, 0, scaled ? d->scaleWidth : w, scaled ? d->scaleHeight : h, 0);
    RectFill(d->doubleBufferBitmap, 0, 0, w, h, 0);

    if (d->doubleBufferBGPic == nullptr) {
        d->doubleBufferBGPic = static_cast<vlBGPic*>(AllocMemory(sizeof(vlBGPic), 1));
        if (d->doubleBufferBGPic == nullptr) return ERR_MEM;
    }
    auto* damage = static_cast<vlDamageRect*>(AllocMemory(sizeof(vlDamageRect) * VL_DAMAGE_CAPACITY, 1));
    if (damage == nullptr) return ERR_MEM;
    FreeMemory(d->damage);
    d->damage = damage;
    d->damageCount = 0;
    d->damageCapacity = VL_DAMAGE_CAPACITY;

    // The canvas drawing sees: the BGPic's size, no planes, no layers, no
    // sprites, no clip region.
    vlBGPic* db = d->doubleBufferBGPic;
    *db = vlBGPic{};
    db->type = VL_OBJ_BGPIC;
    db->number = 0;
    db->handle = db;
    InitMinList(&db->layers);
    InitMinList(&db->sprites);
    db->selectedType = VL_OBJ_BRUSH;
    db->displayedWidth = db->secondWidth = db->unscaledWidth = w;
    db->displayedHeight = db->secondHeight = db->unscaledHeight = h;
    db->keyColor = -1;

    if (CurrentDisplay == d) CurrentBGPic = db;
    d->outputKind = VL_OUTPUT_BRUSH;
    d->outputBitmap = d->doubleBufferBitmap;
    d->outputMask = nullptr;
    d->outputAlpha = nullptr;
    d->hardwareDoubleBuffer = displayable ? 1 : 0;
    d->doubleBuffer = 1;
    return 0;
}

// Copies what changed in the double buffer into the work bitmap: scaled as
// a whole on an auto-scaled display, the whole buffer when the damage list
// is full, else each merged rectangle (written back as x, y, width,
// height, clipped to the buffer). Without copy the rectangles are only
// written back: the work bitmap holds them already.
void CopyDamageToWork(vlDisplay* d, bool copy = true) {
    const vlBGPic* db = d->doubleBufferBGPic;
    const int32_t w = db->secondWidth, h = db->secondHeight;
    if (AutoScaled(d)) {
        if (copy)
            ScaleBitmapSet(d->doubleBufferBitmap, nullptr, nullptr, 0, 0, d->workBitmap, w, h, d->scaleWidth,
                           d->scaleHeight, d->smoothScale ? 1 : 0, nullptr, nullptr, nullptr);
        return;
    }
    if (DamageListFull(d)) {
        BltBitMap(d->doubleBufferBitmap, 0, 0, d->workBitmap, 0, 0, w, h);
        return;
    }
    MergeDamageRects(d->damage, d->damageCount);
    for (int32_t i = 0; i < d->damageCount; i++) {
        vlDamageRect& r = d->damage[i];
        if (r.x1 == VL_DAMAGE_MERGED) continue;
        int64_t x = r.x1, y = r.y1, rw = int64_t{r.x2} + 1 - r.x1, rh = int64_t{r.y2} + 1 - r.y1;
        if (x < 0) rw += x, x = 0;
        if (y < 0) rh += y, y = 0;
        rw = std::min(rw, w - x);
        rh = std::min(rh, h - y);
        r = {int32_t(x), int32_t(y), int32_t(std::max<int64_t>(rw, 0)), int32_t(std::max<int64_t>(rh, 0))};
        if (copy && r.x2 > 0 && r.y2 > 0)
            BltBitMap(d->doubleBufferBitmap, r.x1, r.y1, d->workBitmap, r.x1, r.y1, r.x2, r.y2);
    }
}

// Shows the work bitmap: whole, or the rectangles CopyDamageToWork left in
// the list (x, y, width, height).
void ShowWork(vlDisplay* d, bool whole, uint32_t flags) {
    if (d->workBitmap == nullptr || d->bgpic == nullptr) return;
    int32_t w = 0, h = 0;
    ShownSize(d, &w, &h);
    if (whole || DamageListFull(d) || AutoScaled(d)) {
        UpdateDisplayRect(d->workBitmap, 0, 0, d, 0, 0, w, h, flags);
        return;
    }
    for (int32_t i = 0; i < d->damageCount; i++) {
        const vlDamageRect& r = d->damage[i];
        if (r.x1 == VL_DAMAGE_MERGED || r.x2 <= 0 || r.y2 <= 0) continue;
        UpdateDisplayRect(d->workBitmap, r.x1, r.y1, d, r.x1, r.y1, r.x2, r.y2, flags);
    }
}

// A whole flip of an unscaled display: the double buffer becomes the work
// bitmap, the frame the window shows, by exchanging the two bitmaps, and
// the window copies it: the frame is copied once. The double buffer then
// holds an older frame until drawing, or anything else that reads it, copies
// the work bitmap back (RestoreDoubleBuffer), unless the first draw covers
// the whole buffer (Cls), which makes the copy needless. False when the two
// bitmaps are not alike (the hardware buffer, other sizes or layouts).
bool SwapAndShowWhole(vlDisplay* d) {
    vlBitMap* const buffer = d->doubleBufferBitmap;
    vlBitMap* const work = d->workBitmap;
    if (d->hardwareDoubleBuffer || buffer->width != work->width || buffer->height != work->height ||
        buffer->rowLength != work->rowLength || buffer->bytesPerPixel != work->bytesPerPixel ||
        buffer->format != work->format || buffer->alpha != work->alpha)
        return false;
    d->workBitmap = buffer;
    d->doubleBufferBitmap = work;
    if (d->outputBitmap == buffer) d->outputBitmap = work;
    d->doubleBufferStale = 1;
    int32_t shownW = 0, shownH = 0;
    ShownSize(d, &shownW, &shownH);
    UpdateDisplayRect(d->workBitmap, 0, 0, d, 0, 0, shownW, shownH, 0);
    return true;
}

}  // namespace

void CopyBufferToOutput(vlDisplay* d, int whole, uint32_t flags) {
    if (d == nullptr || d->bgpic == nullptr || d->workBitmap == nullptr) return;
    ShowWork(d, whole != 0, flags);
    // A BGPic larger than the buffer (its size changed while double
    // buffering) shows the background beyond it.
    const vlBGPic* db = d->doubleBufferBGPic;
    if (!whole || AutoScaled(d) || db == nullptr || d->backgroundCopy == nullptr) return;
    const int32_t bw = d->bgpic->secondWidth, bh = d->bgpic->secondHeight;
    if (bw > db->secondWidth)
        UpdateDisplayRect(d->backgroundCopy, db->secondWidth, 0, d, db->secondWidth, 0, bw - db->secondWidth, bh, flags);
    if (bh > db->secondHeight)
        UpdateDisplayRect(d->backgroundCopy, 0, db->secondHeight, d, 0, db->secondHeight, bw, bh - db->secondHeight,
                          flags);
}

void RestoreDoubleBuffer(vlDisplay* d) {
    if (!d->doubleBufferStale) return;
    d->doubleBufferStale = 0;
    vlBitMap* const work = d->workBitmap;
    vlBitMap* const buffer = d->doubleBufferBitmap;
    if (buffer != nullptr && work != nullptr)
        BltBitMap(work, 0, 0, buffer, 0, 0, std::min(work->width, buffer->width), std::min(work->height, buffer->height));
}

int EndDisplayDoubleBuffer(vlDisplay* d) {
    if (d == nullptr || !d->doubleBuffer) return ERR_NODOUBLEBUFFER;
    RestoreDoubleBuffer(d);
    const vlBGPic* b = d->bgpic;
    if (d->doubleBufferBitmap != nullptr) {
        if (d->backgroundCopy != nullptr)
            BltBitMap(d->doubleBufferBitmap, 0, 0, d->backgroundCopy, 0, 0, b->secondWidth, b->secondHeight);
        if (AutoScaled(d) && d->backBuffer != nullptr)
            BltBitMap(d->doubleBufferBitmap, 0, 0, d->backBuffer, 0, 0, b->secondWidth, b->secondHeight);
    }
    if (d->workBitmap != nullptr) FreeVLBitMap(d->workBitmap);
    if (d->doubleBufferBitmap != nullptr) FreeVLBitMap(d->doubleBufferBitmap);
    d->workBitmap = d->doubleBufferBitmap = nullptr;
    d->hardwareDoubleBuffer = 0;
    if (CurrentDisplay == d) CurrentBGPic = d->bgpic;
    d->outputKind = VL_OUTPUT_DISPLAY;
    d->outputBitmap = nullptr;
    d->outputMask = nullptr;
    d->outputAlpha = nullptr;
    d->doubleBuffer = 0;
    return 0;
}

int AllocDisplayWorkBitmap(vlDisplay* d, int32_t width, int32_t height, int noShow) {
    RestoreDoubleBuffer(d);
    if (d->workBitmap != nullptr) FreeVLBitMap(d->workBitmap);
    d->workBitmap = AllocVLBitMapDisplayable(width, height);
    if (d->workBitmap == nullptr) return ERR_MEM;
    RectFill(d->workBitmap, 0, 0, width, height, 0);
    if (!noShow) UpdateDisplayRect(d->workBitmap, 0, 0, d, 0, 0, width, height, 0);
    return 0;
}

int BeginDoubleBufferCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    const int hardware = TruncInt32NaNMin(OptNumber(vm, 1, 0)) != 0;
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr || d->bgpic == nullptr) return ERR_CLOSEDDISPDRAW;
    // The window shows frames of the buffer from here on, which composing
    // the layers does not give.
    ComposeBeforeDirectDraw(vm, d);
    return BeginDoubleBuffer(d, hardware);
}

int FlipCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    const int wait = TruncInt32NaNMin(OptNumber(vm, 1, 1)) != 0;
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr || !d->doubleBuffer || d->doubleBufferBitmap == nullptr || d->workBitmap == nullptr)
        return ERR_NODOUBLEBUFFER;
    // The host presents at the start of the frame wait: showing first puts
    // this flip on the screen in its own wait.
    if (d->doubleBufferStale) {
        // Nothing was drawn since the last whole flip (drawing copies the
        // frame back first): the work bitmap holds the frame.
        if (!DamageListFull(d)) CopyDamageToWork(d, false);
        ShowWork(d, false, 0);
    } else if (!DamageListFull(d) || AutoScaled(d) || !SwapAndShowWhole(d)) {
        CopyDamageToWork(d);
        ShowWork(d, false, 0);
    }
    if (wait) WaitFrame(vm);
    d->damageCount = 0;
    return 0;
}

int EndDoubleBufferCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    return EndDisplayDoubleBuffer(CurrentDisplay);
}
