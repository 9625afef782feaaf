// Changing an open display: SetDisplayAttributes and showing another BGPic
// both hand an options table to ChangeDisplayCore, which applies it to a
// scratch copy, takes the copy over, does the picture work and then brings
// the window in line, in place where it can and by reopening where not.

#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/fields.h"
#include "display/asyncdraw.h"
#include "display/displaylib.h"
#include "display/doublebuffer.h"
#include "display/geometry.h"
#include "image/bgpic.h"
#include "image/select.h"
#include "image/sprite.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/position.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

namespace {

// The flag bits whose change the window can only take by reopening.
constexpr uint32_t kReopenFlags = 0x1 | 0x2 | 0x4 | 0x20 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x40000 | 0x80000 |
                                  0x100000 | 0x200000;

bool Scales(const vlDisplay& d) {
    return (d.autoScale || d.layerScale) && d.scaleWidth != 0 && d.scaleHeight != 0;
}

bool TablePresent(vlState* vm, int table, const char* key) {
    vmPushString(vm, key);
    vmGetTable(vm, table);
    const bool present = vmType(vm, -1) != VL_TNIL;
    vmSetTop(vm, -2);
    return present;
}

bool Shaped(const vlBGPic* b) { return b != nullptr && (b->unscaled.mask != nullptr || b->unscaled.alpha != nullptr); }

bool SameFill(const vlBGPicFill& a, const vlBGPicFill& b) {
    return a.style == b.style && a.color == b.color &&
           std::memcmp(&a.gradient, &b.gradient, sizeof a.gradient) == 0 && a.textureBrush == b.textureBrush &&
           a.textureX == b.textureX && a.textureY == b.textureY;
}

// A fill-only BGPic takes a new fill from the display's fill fields and is
// filled again.
int ApplyFillChange(vlState* vm, vlDisplay* d) {
    vlBGPic* b = d->bgpic;
    if (!b->fill.fillOnly) return 0;
    vlBGPicFill fill = DisplayFill(d);
    fill.fillOnly = 1;
    if (SameFill(fill, b->fill)) return 0;
    if (fill.style == FILLTEXTURE && fill.textureBrush == b->fill.textureBrush && b->fill.style == FILLTEXTURE) {
        fill.textureBitmap = b->fill.textureBitmap;
        fill.textureWidth = b->fill.textureWidth;
        fill.textureHeight = b->fill.textureHeight;
    } else if (b->fill.textureBitmap != nullptr) {
        FreeVLBitMap(b->fill.textureBitmap);
    }
    b->fill = fill;
    const struct {
        vlImageSet* set;
        int32_t width, height;
        bool separate;
    } sets[] = {{&b->unscaled, b->unscaledWidth, b->unscaledHeight, true},
                {&b->second, b->secondWidth, b->secondHeight, b->second.bitmap != b->unscaled.bitmap},
                {&b->displayed, b->displayedWidth, b->displayedHeight,
                 b->displayed.bitmap != b->unscaled.bitmap && b->displayed.bitmap != b->second.bitmap}};
    for (const auto& s : sets) {
        if (!s.separate || s.set->bitmap == nullptr) continue;
        if (const int err = FillDisplayBackground(vm, &b->fill, s.set->bitmap, s.width, s.height, nullptr, 1);
            err != 0)
            return err;
    }
    if (d->backgroundCopy != nullptr) {
        BltBitMap(b->displayed.bitmap, 0, 0, d->backgroundCopy, 0, 0, b->displayedWidth, b->displayedHeight);
    }
    b->kind = fill.style == FILLGRADIENT || fill.style == FILLTEXTURE ? VL_BGPIC_RERENDERABLE : VL_BGPIC_RASTER;
    return 0;
}

// The display shows its new BGPic: drawing state reset, buffers rebuilt.
int TakeNewBGPic(vlState* vm, vlDisplay* d) {
    vlBGPic* b = d->bgpic;
    if (StopDisplayVideosHook != nullptr) StopDisplayVideosHook(vm, d);
    // An active selection ends first, without a redraw: the display is
    // built again.
    if (d->outputKind != VL_OUTPUT_DISPLAY && !d->doubleBuffer) {
        if (const int err = EndSelectCore(vm, d, 1); err != 0) return err;
    }
    if (d->doubleBuffer) EndDisplayDoubleBuffer(d);
    FreeScreenSpriteList(b);
    FreeAllAsyncDraws(vm);
    d->cursorX = d->cursorY = d->leftMargin = 0;
    d->rightMargin = b->secondWidth - 1;
    b->clipRegion = nullptr;
    FreeMaskBitMap(d->shapeMask);
    FreeAlphaBitMap(d->shapeAlpha);
    d->shapeMask = nullptr;
    d->shapeAlpha = nullptr;
    if (const int err = ComputeDisplayScale(vm, d, b, &d->shapeMask, &d->shapeAlpha); err != 0) return err;
    if (const int err = CopyBGPicToDisplayBuffers(d, b, 1); err != 0) return err;
    if (d == CurrentDisplay) CurrentBGPic = b;
    return 0;
}

struct RecordPair {
    vlDisplay* old = nullptr;
    vlDisplay* work = nullptr;
    ~RecordPair() {
        FreeMemory(old);
        FreeMemory(work);
    }
};

}  // namespace

int ApplyDisplayChanges(vlState* vm, vlDisplay* d, const vlDisplay* old, int noRedraw) {
    const bool sizeChanged = d->width != old->width || d->height != old->height;
    if (d->state != DISPSTATE_OPEN) {
        if (d->satellites == nullptr) return 0;
        if (sizeChanged) NotifySatellitesOfSize(d);
        if (!noRedraw) RedrawDisplay(vm, d, 0);
        return 0;
    }
    const bool shaped = Shaped(old->bgpic) || Shaped(d->bgpic);
    const bool reopen = ((d->flags ^ old->flags) & kReopenFlags) != 0 ||
                        std::strcmp(d->pubScreen, old->pubScreen) != 0 ||
                        (shaped && (d->bgpic != old->bgpic || sizeChanged));
    if (((d->flags ^ old->flags) & kReopenFlags) == DISPF_BORDERLESS && d->x == old->x && d->y == old->y) {
        // The picture stays where it was on the screen.
        if (d->flags & DISPF_BORDERLESS) {
            d->x += old->borderLeft;
            d->y += old->borderTop;
        } else {
            SetupWindowGadgets(d);
            d->x -= d->borderLeft;
            d->y -= d->borderTop;
        }
    }
    if (reopen) {
        const int activate = d->activateOnOpen;
        CloseDisplayCore(d);
        return OpenDisplayWindow(vm, d, activate);
    }
    bool regionsChanged = false;
    if (old->dragRegionsGiven && !d->dragRegionsGiven) regionsChanged = true;
    if (old->sizeRegionsGiven && !d->sizeRegionsGiven) regionsChanged = true;
    if (regionsChanged) SetDefaultRegions(d);
    const int32_t screenW = GetPlatformAttr(d, PATTR_SCREEN_WIDTH), screenH = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT);
    const int32_t rx = ResolveXPos(d->x, d->width + d->borderWidth, screenW, 0.0);
    const int32_t ry = ResolveYPos(d->y, d->height + d->borderHeight, screenH, 0.0);
    if (rx != d->x) d->x = rx + d->borderLeft;
    if (ry != d->y) d->y = ry + d->borderTop;
    if (sizeChanged) {
        ChangeWindowSize(d);
        SetDefaultRegions(d);
        RemoveWindowGadgets(d);
    } else {
        if (d->x != old->x || d->y != old->y) MoveDisplayWindow(d);
        const bool listsDiffer =
            d->dragRegionCount != old->dragRegionCount || d->sizeRegionCount != old->sizeRegionCount ||
            std::memcmp(d->dragRegions, old->dragRegions, sizeof d->dragRegions) != 0 ||
            std::memcmp(d->sizeRegions, old->sizeRegions, sizeof d->sizeRegions) != 0;
        if (regionsChanged || listsDiffer) {
            ClampRegions(d, d->dragRegions, d->dragRegionCount);
            ClampRegions(d, d->sizeRegions, d->sizeRegionCount);
            RemoveWindowGadgets(d);
        }
    }
    if (std::strcmp(d->title, old->title) != 0) SetWindowTitle(d);
    if (!noRedraw) RedrawDisplay(vm, d, 0);
    return 0;
}

int ChangeDisplayCore(vlState* vm, int tableIndex, vlDisplay* d, int noRedraw) {
    const int table = tableIndex < 0 && tableIndex > VL_REGISTRYINDEX ? vmGetTop(vm) + tableIndex + 1 : tableIndex;
    RecordPair records;
    records.old = static_cast<vlDisplay*>(AllocMemory(sizeof(vlDisplay), 0));
    records.work = static_cast<vlDisplay*>(AllocMemory(sizeof(vlDisplay), 0));
    if (records.old == nullptr || records.work == nullptr) return ERR_MEM;
    vlDisplay* old = new (records.old) vlDisplay(*d);
    vlDisplay* work = records.work;
    vlBGPic* oldBGPic = d->bgpic;
    int scaleSizeGiven = 0;
    bool scaleChange = false;
    for (int pass = 0;; pass++) {
        new (work) vlDisplay(*d);
        // A table without "bgpic", "width" or "height" keeps the picture
        // and its size.
        work->width = oldBGPic->secondWidth;
        work->height = oldBGPic->secondHeight;
        scaleSizeGiven = 0;
        if (const int err = ParseDisplayAttrs(vm, table, work, 0, &scaleSizeGiven); err != 0) return err;
        // Scaling switched off: the window first goes back to the
        // picture's size, then the table is read again.
        if (pass == 0 && Scales(*d) && ((d->layerScale && !work->layerScale) || (d->autoScale && !work->autoScale))) {
            if (const int err = ResizeDisplayCore(vm, d, 0, 0, oldBGPic->secondWidth, oldBGPic->secondHeight, 0,
                                                  d->smoothScale, 1, 0);
                err != 0)
                return err;
            continue;
        }
        const bool bothGiven = work->scaleWidth != 0 && work->scaleHeight != 0;
        if (!work->autoScale && !work->layerScale) {
            work->scaleWidth = work->scaleHeight = 0;
            work->stripLeft = work->stripTop = work->stripRight = work->stripBottom = 0;
            SetPictureOffsets(work);
        } else if (pass == 0) {
            scaleChange = bothGiven && (work->scaleWidth != d->scaleWidth || work->scaleHeight != d->scaleHeight);
        } else if (!(old->scaleWidth != 0 && old->scaleHeight != 0) || scaleSizeGiven) {
            scaleChange = bothGiven;
        } else {
            work->scaleWidth = old->scaleWidth;
            work->scaleHeight = old->scaleHeight;
            scaleChange = true;
        }
        break;
    }
    const bool bgpicChange = TablePresent(vm, table, "bgpic");
    // Layer scaling needs layers, which cannot come on while the display
    // double-buffers (or a selection holds its double buffer): refused
    // before anything changes. A new BGPic ends double buffering itself.
    if (work->layerScale && !bgpicChange && (d->doubleBuffer || d->parkedDoubleBuffer)) return ERR_ENDDOUBLEBUFFER;
    const bool sizeChange =
        !bgpicChange && (work->width != oldBGPic->secondWidth || work->height != oldBGPic->secondHeight);
    const int32_t requestedW = work->width, requestedH = work->height;
    if (Scales(*work)) {
        work->width = scaleChange ? work->scaleWidth : d->width;
        work->height = scaleChange ? work->scaleHeight : d->height;
    }

    *d = *work;
    // A BGPic the display did not make is never the display's to free.
    if (bgpicChange && d->bgpic != oldBGPic) d->ownsBGPic = 0;
    if (std::strcmp(d->pubScreen, old->pubScreen) != 0) {
        if (const int err = GetScreenModeInfo(d, 1); err != 0) return err;
    }
    if (std::strcmp(d->pubScreen, old->pubScreen) != 0 || ((d->flags ^ old->flags) & DISPF_BORDERLESS))
        SetupWindowGadgets(d);
    // Layer scaling needs layers. While an object is selected for drawing
    // they stay off for it and come on when the selection ends.
    if (d->layerScale) (d->redirectActive ? d->savedLayersOn : d->layersOn) = 1;
    if (bgpicChange) {
        if (const int err = TakeNewBGPic(vm, d); err != 0) return err;
        // The BGPic the display scaled before goes back to its own size;
        // the new one keeps the set just scaled for the display.
        if (d->layerScale && Scales(*d) && oldBGPic != d->bgpic) {
            if (const int err = CommitBGPicBuffers(vm, d, oldBGPic, 0); err != 0) return err;
        }
    } else {
        if (const int err = ApplyFillChange(vm, d); err != 0) return err;
        if (sizeChange) {
            const int32_t x = d->x == old->x ? VL_POS_CENTER : d->x;
            const int32_t y = d->y == old->y ? VL_POS_CENTER : d->y;
            if (const int err = ResizeDisplayCore(vm, d, x, y, requestedW, requestedH, 1, d->smoothScale, 1, 0);
                err != 0)
                return err;
        }
        if (scaleChange) {
            if (const int err =
                    ResizeDisplayCore(vm, d, 0, 0, d->scaleWidth, d->scaleHeight, 0, d->smoothScale, 1, 0);
                err != 0)
                return err;
        }
    }
    if (d->x == VL_NOPOSITION) d->x = d->width == old->width ? old->x : VL_POS_CENTER;
    if (d->y == VL_NOPOSITION) d->y = d->height == old->height ? old->y : VL_POS_CENTER;
    if (const int err = ApplyDisplayChanges(vm, d, old, noRedraw); err != 0) return err;
    if (bgpicChange) {
        FlushBGPicFrees(vm);
        d->ownsBGPic = 0;
    }
    return 0;
}

int SetDisplayAttributesCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    CheckTable(vm, 1);
    // The table is read before the display is looked up.
    FreezeDisplayAttrs(vm, 1);
    if (CurrentDisplay == nullptr) return 0;
    return ChangeDisplayCore(vm, 1, CurrentDisplay, 0);
}
