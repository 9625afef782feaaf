// A display's buffers and size: setting them up for a new display and every
// change of its size, whether the script asks for a new picture size or
// scale size or the user resizes the window.
//
// A display that scales its picture keeps two sizes apart: the picture's
// (the BGPic's own size, in which scripts draw) and the window's. Under
// automatic scaling the BGPic keeps its size and the window update scales
// the whole picture on its way out; under layer scaling the BGPic's
// displayed set is rebuilt at the scale size and its layers are rendered
// there. With "keepproportions" the picture keeps its aspect ratio inside
// the window and the strips left over are painted black.

#include <cstdio>

#include "core/errors.h"
#include "core/fields.h"
#include "display/asyncdraw.h"
#include "display/compose.h"
#include "display/displaylib.h"
#include "display/doublebuffer.h"
#include "display/geometry.h"
#include "image/bgpic.h"
#include "image/fill.h"
#include "pixel/scale.h"
#include "platform/attrs.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/position.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The redraw after a resize: forced, scaled, no alpha window, and not to
// the satellites, which hear of the new size afterwards.
constexpr uint32_t kResizeShowFlags = UPD_FORCE | VL_BLIT_NOSATELLITES | VL_BLIT_NOALPHAWINDOW | UPD_SCALE;
// The double buffer's copy after a resize.
constexpr uint32_t kResizeFlipFlags = UPD_FORCE | VL_BLIT_NOSATELLITES;

bool Shaped(const vlBGPic* b) { return b->displayed.mask != nullptr || b->displayed.alpha != nullptr; }

bool AutoScaled(const vlDisplay* d) { return d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0; }

void FreeShape(vlDisplay* d) {
    FreeMaskBitMap(d->shapeMask);
    FreeAlphaBitMap(d->shapeAlpha);
    d->shapeMask = nullptr;
    d->shapeAlpha = nullptr;
}

void SetScaleFactors(vlDisplay* d, int32_t pictureWidth, int32_t pictureHeight) {
    d->scaleFactorX = double(d->scaleWidth) / double(pictureWidth);
    d->scaleFactorY = double(d->scaleHeight) / double(pictureHeight);
}

// The layer-scaled picture at a new size (the script's new picture size):
// the second set is rebuilt, and the displayed set too when it was not a
// copy of its own at the scale size: then at the scale size when the new
// size is another.
int ResizeLayerScaledPicture(vlState* vm, vlDisplay* d, vlBGPic* b, int32_t w, int32_t h, int smooth) {
    if (b->secondWidth == w && b->secondHeight == h) return 0;
    vlImageSet set{};
    if (const int err = ScaleBGPicImage(vm, b, w, h, smooth, &set); err != 0) return err;
    const bool displayedIsOwn = b->displayed == b->unscaled || b->displayed == b->second;
    if (displayedIsOwn) {
        FreeBGPicImages(b);
        b->displayed = set;
        b->displayedWidth = w;
        b->displayedHeight = h;
    } else {
        // Only the second set goes; the displayed copy stays.
        const vlImageSet displayed = b->displayed;
        b->displayed = b->second;
        FreeBGPicImages(b);
        b->displayed = displayed;
    }
    b->second = set;
    b->secondWidth = w;
    b->secondHeight = h;
    // A picture shown at its own size (the scale size was its size) is
    // shown at the scale size from now on, all of the window.
    if (displayedIsOwn && (d->scaleWidth != w || d->scaleHeight != h)) return ApplyDisplayScaleToBGPic(vm, d, b, 1);
    SetScaleFactors(d, w, h);
    if (displayedIsOwn) {
        if (const int err = CopyBGPicToDisplayBuffers(d, b, 1); err != 0) return err;
    }
    return RefreshBGPicLayers(vm, d, b);
}

// A layer-scaled display's picture at the display's scale size: the
// displayed set rebuilt when its size differs, else the new buffers
// committed at factors 1.0.
int ScaleBGPicForDisplay(vlState* vm, vlDisplay* d, vlBGPic* b) {
    if (b->secondWidth != d->scaleWidth || b->secondHeight != d->scaleHeight ||
        b->displayedWidth != d->scaleWidth || b->displayedHeight != d->scaleHeight)
        return ApplyDisplayScaleToBGPic(vm, d, b, b == d->bgpic);
    if (const int err = CommitBGPicBuffers(vm, d, b, 0); err != 0) return err;
    d->scaleFactorX = d->scaleFactorY = 1.0;
    return 0;
}

// The picture's part of a size change (the BGPic and the display's
// buffers), by kind of scaling.
int ResizePicture(vlState* vm, vlDisplay* d, vlBGPic* b, int32_t w, int32_t h, int picture, int smooth) {
    if (d->layerScale && !picture) {
        // A BGPic that a running transition effect is bringing in takes the
        // new scale first, so it arrives at the size the display shows.
        if (vlBGPic* incoming = FindPendingAsyncDraw(); incoming != nullptr && incoming != b) {
            if (const int err = ScaleBGPicForDisplay(vm, d, incoming); err != 0) return err;
        }
        return ScaleBGPicForDisplay(vm, d, b);
    }
    const bool autoScaled = AutoScaled(d);
    if (!autoScaled || picture) {
        if (const int err = ResizeBGPicImage(vm, b, w, h, smooth); err != 0) return err;
        if (autoScaled) SetScaleFactors(d, w, h);
        return CopyBGPicToDisplayBuffers(d, b, 1);
    }
    // Auto-scaled, new window size: only the factors and the window's
    // shape follow.
    FreeShape(d);
    SetScaleFactors(d, b->secondWidth, b->secondHeight);
    if ((d->scaleFactorX == 1.0 && d->scaleFactorY == 1.0) || (b->unscaled.mask == nullptr && b->unscaled.alpha == nullptr))
        return 0;
    return ScaleBitmapSet(b->unscaled.bitmap, b->unscaled.mask, b->unscaled.alpha, 0, 0, nullptr, b->unscaledWidth,
                          b->unscaledHeight, d->scaleWidth, d->scaleHeight, d->smoothScale, nullptr, &d->shapeMask,
                          &d->shapeAlpha);
}

// The double buffer's work bitmap of an auto-scaled display is the scaled
// picture's size.
int ResizeScaledWorkBitmap(vlDisplay* d) {
    // The last frame may be the work bitmap's alone (a whole Flip).
    RestoreDoubleBuffer(d);
    if (d->workBitmap != nullptr) FreeVLBitMap(d->workBitmap);
    d->workBitmap = AllocVLBitMapPlain(d->scaleWidth, d->scaleHeight);
    if (d->workBitmap == nullptr) return ERR_MEM;
    // Black, as BeginDoubleBuffer makes it: the window shows it until the
    // next Flip, and the memory may be the old frame's.
    RectFill(d->workBitmap, 0, 0, d->scaleWidth, d->scaleHeight, 0);
    return 0;
}

}  // namespace

void FitScaleSize(vlDisplay* d, int32_t areaWidth, int32_t areaHeight, int shaped) {
    const int32_t pw = d->bgpic->secondWidth, ph = d->bgpic->secondHeight;
    d->stripLeft = d->stripTop = d->stripRight = d->stripBottom = 0;
    d->scaleWidth = areaWidth;
    d->scaleHeight = areaHeight;
    if ((d->flags & DISPF_KEEPPROPORTIONS) && !shaped && pw > 0 && ph > 0) {
        d->scaleHeight = TruncInt32NaNMin(double(ph) / double(pw) * areaWidth);
        if (areaHeight < d->scaleHeight) {
            d->scaleHeight = areaHeight;
            d->scaleWidth = TruncInt32NaNMin(double(pw) / double(ph) * areaHeight);
            d->stripLeft = (areaWidth - d->scaleWidth) / 2;
        }
        d->stripTop = (areaHeight - d->scaleHeight) / 2;
        d->stripRight = areaWidth - d->scaleWidth - d->stripLeft;
        d->stripBottom = (areaHeight - d->scaleHeight) - d->stripTop;
    }
    SetPictureOffsets(d);
}

void SetPictureOffsets(vlDisplay* d) {
    // The picture lies inside the strips: window output lands there, and
    // pointer positions count from there.
    d->contentLeft = d->pictureOffsetX = d->stripLeft;
    d->contentTop = d->pictureOffsetY = d->stripTop;
}

int SetupDisplayScaling(vlState* vm, vlDisplay* d) {
    if (const int err = CopyBGPicToDisplayBuffers(d, d->bgpic, 1); err != 0) return err;
    if (!d->autoScale && !d->layerScale) return 0;
    int32_t areaWidth = d->scaleWidth, areaHeight = d->scaleHeight;
    if (d->flags & DISPF_FITSCALE) {
        if (const int err = GetScreenModeInfo(d, 0); err != 0) return err;
        SetupWindowGadgets(d);
        d->x = d->y = 0;
        areaWidth = GetPlatformAttr(d, PATTR_SCREEN_WIDTH) - d->borderWidth;
        areaHeight = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT) - d->borderHeight;
        FitScaleSize(d, areaWidth, areaHeight, Shaped(d->bgpic));
    }
    if (d->scaleWidth == 0 || d->scaleHeight == 0) return 0;
    return ResizeDisplayCore(vm, d, 0, 0, areaWidth, areaHeight, 0, d->smoothScale, 1, 0);
}

namespace {

// The display's videos held from the first change of its size to the
// last, on every way out.
class HeldVideos {
public:
    explicit HeldVideos(vlDisplay* d) : d_(d) {
        if (HoldDisplayVideosHook != nullptr) HoldDisplayVideosHook(d_, 1);
    }
    ~HeldVideos() { Release(); }
    void Release() {
        if (d_ != nullptr && HoldDisplayVideosHook != nullptr) HoldDisplayVideosHook(d_, 0);
        d_ = nullptr;
    }
    HeldVideos(const HeldVideos&) = delete;
    HeldVideos& operator=(const HeldVideos&) = delete;

private:
    vlDisplay* d_;
};

}  // namespace

int ResizeDisplayCore(vlState* vm, vlDisplay* d, int32_t x, int32_t y, int32_t w, int32_t h, int picture, int smooth,
                      int noRedraw, int noNotify) {
    HeldVideos held(d);
    vlBGPic* b = d->bgpic;
    const int32_t oldW = d->width, oldH = d->height;
    if (const int err = GiveBGPicPartsPrivateCopies(vm, b); err != 0) return err;
    const bool scaled = DisplayIsScaled(d) != 0;
    if (d->layerScale && picture && scaled) {
        if (const int err = ResizeLayerScaledPicture(vm, d, b, w, h, smooth); err != 0) return err;
        if (!noRedraw) RedrawDisplay(vm, d, UPD_FORCE);
    } else {
        const bool shaped = Shaped(b);
        const bool keepsWindow = picture && AutoScaled(d);
        if (!picture) {
            d->width = w;
            d->height = h;
            // A layer-scaled display resized by the user always has a
            // scale size: the window's.
            if (scaled || d->layerScale) FitScaleSize(d, w, h, shaped);
        } else if (!keepsWindow) {
            const int32_t screenW = GetPlatformAttr(d, PATTR_SCREEN_WIDTH);
            const int32_t screenH = GetPlatformAttr(d, PATTR_SCREEN_HEIGHT);
            if (x == VL_KEEPPOSITION) x = d->x;
            if (y == VL_KEEPPOSITION) y = d->y;
            const int32_t rx = ResolveXPos(x, w + d->borderWidth, screenW, 0.0);
            const int32_t ry = ResolveYPos(y, h + d->borderHeight, screenH, 0.0);
            d->x = rx != x ? rx + d->borderLeft : x;
            d->y = ry != y ? ry + d->borderTop : y;
            d->width = w;
            d->height = h;
            if (!shaped && d->state == DISPSTATE_OPEN &&
                !FitsOnScreen(d, d->x, d->y, w + d->borderWidth, h + d->borderHeight)) {
                char size[32];
                std::snprintf(size, sizeof size, "%dx%d", w, h);
                SetErrorString(size);
                return ERR_DISPLAYSIZE;
            }
        }
        if (!shaped && !noRedraw) {
            if (picture && !keepsWindow) ChangeWindowSize(d);
            SetDefaultRegions(d);
            RemoveWindowGadgets(d);
        }
        if (const int err = ResizePicture(vm, d, b, w, h, picture, smooth); err != 0) return err;
        // A double buffer, also one parked by a selection, keeps the
        // picture; otherwise the whole picture is composed again, which
        // holds whatever the change recorded.
        const bool doubleBuffered = d->doubleBuffer || d->parkedDoubleBuffer;
        vlBitMap* composite = nullptr;
        if (!doubleBuffered) {
            composite = GetBGPicComposite(vm, d, b);
            d->composeCount = 0;
        } else if (AutoScaled(d)) {
            if (const int err = ResizeScaledWorkBitmap(d); err != 0) return err;
        }
        if (!noRedraw) {
            if (!shaped) {
                ClearDisplayBorders(d);
                if (doubleBuffered) {
                    CopyBufferToOutput(d, 1, kResizeFlipFlags);
                } else if (composite != nullptr) {
                    UpdateDisplayRect(composite, 0, 0, d, 0, 0, b->displayedWidth, b->displayedHeight,
                                      kResizeShowFlags);
                    ComposedWholePicture(d);
                }
            } else if (d->state != DISPSTATE_CLOSED) {
                // A shaped window takes its new shape only when it opens.
                const int activate = d->activateOnOpen;
                CloseDisplayCore(d);
                if (const int err = OpenDisplayWindow(vm, d, activate); err != 0) return err;
            }
        }
    }
    if (picture || !scaled) {
        const bool redirected = d->outputKind != VL_OUTPUT_DISPLAY;
        (redirected ? d->savedCursorX : d->cursorX) = 0;
        (redirected ? d->savedCursorY : d->cursorY) = 0;
        (redirected ? d->savedLeftMargin : d->leftMargin) = 0;
        (redirected ? d->savedRightMargin : d->rightMargin) = b->secondWidth - 1;
    }
    // The videos follow the new size with their processes running.
    held.Release();
    if ((d->autoScale || d->layerScale) && ScaleDisplayVideosHook != nullptr) ScaleDisplayVideosHook(vm, d, 0);
    if (!noNotify && (d->width != oldW || d->height != oldH)) NotifySatellitesOfSize(d);
    return 0;
}

int ChangeDisplaySizeCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    // The options are read before the display is looked up.
    static const char* const kKeys[] = {"x", "y", "smooth"};
    if (vmGetTop(vm) >= 3) FreezeTableArg(vm, 3, KeyList(kKeys));
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || d->bgpic == nullptr) return 0;
    const vlBGPic* b = d->bgpic;
    int32_t width = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 1, double(b->secondWidth), 1, nullptr));
    int32_t height = TruncInt32NaNMin(GetNumberOrPercentArg(vm, 2, double(b->secondHeight), 1, nullptr));
    int32_t x = VL_NOPOSITION, y = VL_NOPOSITION;
    int32_t smooth = 0;
    if (vmGetTop(vm) >= 3) {
        if (vmType(vm, 3) == VL_TTABLE) {
            GetXYTableArg(vm, 3, &x, &y);
            GetTableIntField(vm, 3, "smooth", &smooth, nullptr);
        } else {
            smooth = TruncInt32NaNMin(CheckNumber(vm, 3));
        }
    }
    x = x == VL_NOPOSITION ? VL_POS_CENTER : x == VL_KEEPPOSITION ? d->x : x;
    y = y == VL_NOPOSITION ? VL_POS_CENTER : y == VL_KEEPPOSITION ? d->y : y;
    if (const int err = ResolveKeepAspect(b->secondWidth, b->secondHeight, &width, &height); err != 0) return err;
    return ResizeDisplayCore(vm, d, x, y, width, height, 1, smooth != 0 ? 1 : 0, d->state != DISPSTATE_OPEN ? 1 : 0, 0);
}
