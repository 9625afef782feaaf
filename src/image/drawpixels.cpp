/*
 * Plots and reads single pixels, clears the canvas and puts drawn images on the current output. A
 * point is resolved as a special position, tested against the canvas area (the clip region's
 * rectangle and shape where there is one) and then handled by the display's output kind: the
 * background copy for the display, or the output bitmap, mask and alpha planes for a selection.
 * Drawing code calls PrepareOutputForDrawing before its first pixel and, on a double-buffered
 * selection, records the touched rectangle as damage afterwards. Main state shared here is
 * CurrentDisplay and CurrentBGPic, and either may be null.
 */
#include "image/drawpixels.h"

#include <algorithm>

#include "core/errors.h"
#include "display/asyncdraw.h"
#include "display/colors.h"
#include "display/compose.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/doublebuffer.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/select.h"
#include "image/sprite.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/winoutput.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The canvas's readable and drawable rectangle: its clip region's, else
// the whole canvas; with the region's shape.
struct CanvasArea {
    int32_t x = 0, y = 0, width = 0, height = 0;
    const vlPlane* shape = nullptr;
};

CanvasArea CurrentCanvasArea() {
    CanvasArea a;
    CanvasSize(&a.width, &a.height);
    if (CurrentBGPic != nullptr && CurrentBGPic->clipRegion != nullptr) {
        const vlClipRegion* r = CurrentBGPic->clipRegion;
        a.x = r->x;
        a.y = r->y;
        a.width = r->width;
        a.height = r->height;
        // A shape without memory counts as no shape, so the region's whole rectangle is then
        // drawable.
        if (r->shape != nullptr && r->shape->memory != nullptr) a.shape = r->shape;
    }
    return a;
}

// One bit per pixel, the leftmost pixel in the high bit: x = 10 reads byte 1 of the row (10 >> 3)
// with the mask 0x80 >> 2 = 0x20. The caller must have checked the range.
bool PlaneBit(const vlPlane* p, int32_t x, int32_t y) {
    return (p->memory[int64_t{y} * p->bytesPerRow + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

// Inside the area and not under a clear bit of its shape.
bool InArea(const CanvasArea& a, int32_t x, int32_t y) {
    // The right and bottom edges are exclusive: an area at 10 of width 5 takes x from 10 to 14.
    // The sums are made in 64 bits so that a position near the int32 limit cannot wrap.
    if (x < a.x || y < a.y || int64_t{x} >= int64_t{a.x} + a.width || int64_t{y} >= int64_t{a.y} + a.height)
        return false;
    // The shape's bits count from the area's corner, not the canvas's. The test above has to come
    // first: it keeps both differences from being negative.
    return a.shape == nullptr || PlaneBit(a.shape, x - a.x, y - a.y);
}

// Point arguments resolved as special positions for an object of size 1.
void PointArgs(vlState* vm, int32_t* x, int32_t* y) {
    *x = ResolveXPos(TruncInt32NaNZero(CheckNumber(vm, 1)), 1, 0, 0.0);
    *y = ResolveYPos(TruncInt32NaNZero(CheckNumber(vm, 2)), 1, 0, 0.0);
}

// The byte of an alpha plane at (x, y), or NULL outside it.
uint8_t* AlphaByte(const vlPlane* alpha, int32_t x, int32_t y) {
    // An alpha plane has one byte per pixel, so bytesPerRow is also the limit for x. The row is
    // compared with rows only when rows is positive.
    if (alpha->memory == nullptr || x < 0 || y < 0 || x >= alpha->bytesPerRow || (alpha->rows > 0 && y >= alpha->rows))
        return nullptr;
    return alpha->memory + int64_t{y} * alpha->bytesPerRow + x;
}

}  // namespace

bool DrawsIntoSelection(const vlDisplay* d) {
    return d != nullptr &&
           (d->outputKind == VL_OUTPUT_BRUSH || d->outputKind == VL_OUTPUT_MASK || d->outputKind == VL_OUTPUT_ALPHA);
}

int PrepareDrawOutput(vlState* vm) { return PrepareOutputForDrawing(vm); }

void CanvasSize(int32_t* width, int32_t* height) {
    *width = CurrentBGPic != nullptr ? CurrentBGPic->secondWidth : 0;
    *height = CurrentBGPic != nullptr ? CurrentBGPic->secondHeight : 0;
}

int32_t SelectionMaskMode(const vlDisplay* d) { return d->outputBitmap != nullptr ? MASKVANILLACOPY : MaskMode; }

int32_t SelectionAlphaValue(const vlDisplay* d, int32_t opacity) {
    // opacity is 255 minus the transparency byte: a Plot in 0x37RRGGBB passes 255 - 55 = 200, and
    // 200 is what the plane receives on this road.
    if (d->outputBitmap != nullptr || AlphaIntensity == VANILLACOPY) return opacity;
    return AlphaIntensity;
}

int PlaceDrawnImage(vlState* vm, vlBitMap* bitmap, vlPlane** mask, vlPlane** alpha, int32_t x, int32_t y,
                    int32_t width, int32_t height, const vlDrawTags* tags) {
    vlDisplay* const d = CurrentDisplay;
    if (tags != nullptr) {
        // The effects come before the blit because they may replace the planes; *mask and *alpha
        // are read again below for that reason.
        if (const int err = ApplyDrawContextEffects(tags, bitmap, mask, alpha, width, height); err != 0) return err;
    }
    int32_t canvasWidth = 0, canvasHeight = 0;
    CanvasSize(&canvasWidth, &canvasHeight);
    // The rectangle is recorded as requested, before clipping to the canvas.
    if (d != nullptr && d->doubleBuffer) AddDamageRect(d, x, y, width, height);
    SafeBlt(vm, bitmap, 0, 0, d != nullptr ? d->outputBitmap : nullptr, x, y, width, height, width, height,
            canvasWidth, canvasHeight,
            BLIT_BACKGROUND | BLIT_REDRAWLAYERS, *mask, *alpha,
            CurrentBGPic != nullptr && d != nullptr ? CurrentBGPic->clipRegion : nullptr);
    return 0;
}

bool PlaceDrawnColour(vlState* vm, uint32_t colour, vlPlane* alpha, int32_t x, int32_t y, int32_t width,
                      int32_t height, const vlDrawTags* tags, bool leaveClean) {
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return false;
    // Tags that change the image (layers off): its filters, a transparency.
    if (tags != nullptr && !d->layersOn && (tags->transparency != 0 || HasActiveFilter(tags->filters))) return false;
    int32_t canvasWidth = 0, canvasHeight = 0;
    CanvasSize(&canvasWidth, &canvasHeight);
    return SafeBltColour(vm, colour, alpha, x, y, width, height, canvasWidth, canvasHeight, leaveClean);
}

int PlotCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return 0;
    if (d->layersOn) return ERR_LAYERSUPPORT2;
    if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
    int32_t x = 0, y = 0;
    PointArgs(vm, &x, &y);
    const uint32_t colour = static_cast<uint32_t>(OptInteger(vm, 3, 0));
    const CanvasArea area = CurrentCanvasArea();
    // A point outside is dropped without an error, unlike in ReadPixel, which answers
    // ERR_PIXELRANGE.
    if (!InArea(area, x, y)) return 0;
    // A point under a set mask bit of a shown sprite is hidden by it.
    if (SpriteMaskCoversPoint(CurrentBGPic, x, y)) return 0;
    const uint32_t rgb = colour & 0xFFFFFF;
    // The top byte is the transparency, not the opacity: 0x80FF0000 is red with transparency 128,
    // hence opacity 127.
    const int32_t transparency = int32_t(colour >> 24);
    const int32_t opacity = 255 - transparency;
    if (d->outputKind == VL_OUTPUT_DISPLAY) {
        if (d->backgroundCopy == nullptr) return 0;
        // The point is mixed with the background copy and not with what the screen shows, so
        // layers and sprites over it do not get into the result.
        const uint32_t shown = transparency != 0 ? MixColor(ReadVLPixel(d->backgroundCopy, x, y, 0), rgb, opacity) : rgb;
        // Three roads to the screen: through Redraw when the BGPic has kept layers, through the
        // back buffer when the display is scaled, else one pixel directly. Each writes the
        // background copy first, which is also where ReadPixel looks on a display.
        if (d->backBuffer != nullptr && d->bgpic != nullptr && !IsListEmpty(&d->bgpic->layers)) {
            // Layers kept while layers are off lie over the point.
            WriteVLPixel(d->backgroundCopy, x, y, shown, 0);
            Redraw(vm, d, d->bgpic, d->backBuffer, x, y, 1, 1, 0);
            UpdateDisplayRect(d->backBuffer, x, y, d, x, y, 1, 1, UPD_SCALE);
        } else if (DisplayIsScaled(d) && d->backBuffer != nullptr) {
            WriteVLPixel(d->backgroundCopy, x, y, shown, 0);
            WriteVLPixel(d->backBuffer, x, y, shown, 0);
            UpdateDisplayRect(d->backBuffer, 0, 0, d, 0, 0, area.width, area.height, UPD_SCALE);
        } else {
            WriteVLPixel(d->backgroundCopy, x, y, shown, 0);
            // A hidden display or a video over the point stops only the direct write to the
            // screen; the background copy already holds the new pixel.
            const bool underVideo = VideoAtPointHook != nullptr && VideoAtPointHook(d, x, y);
            if (!(d->flags & DISPF_HIDDEN) && !underVideo) WriteDisplayPixel(d, x, y, shown);
        }
        return 0;
    }
    if (!DrawsIntoSelection(d)) return 0;
    if (d->outputBitmap != nullptr) {
        uint32_t shown = rgb;
        // With an alpha plane the colour is stored unmixed and the opacity goes into the plane
        // below. Mixing here as well would apply the transparency twice.
        if (transparency != 0 && d->outputAlpha == nullptr)
            shown = MixColor(ReadVLPixel(d->outputBitmap, x, y, 0), rgb, opacity);
        WriteVLPixel(d->outputBitmap, x, y, shown, 0);
    }
    // The mask and the alpha byte are written even without an output bitmap, which is how a
    // selected mask or alpha channel is plotted into.
    if (d->outputMask != nullptr) WriteVLPixel(d->outputMask, x, y, uint32_t(SelectionMaskMode(d)), 1);
    if (uint8_t* a = d->outputAlpha != nullptr ? AlphaByte(d->outputAlpha, x, y) : nullptr)
        *a = static_cast<uint8_t>(SelectionAlphaValue(d, opacity));
    if (d->doubleBuffer) AddDamageRect(d, x, y, 1, 1);
    return 0;
}

int ReadPixelCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    int32_t x = 0, y = 0;
    PointArgs(vm, &x, &y);
    if (!InArea(CurrentCanvasArea(), x, y)) return ERR_PIXELRANGE;
    vlDisplay* const d = CurrentDisplay;
    uint32_t value = 0;
    if (d != nullptr) {
        // Both calls come before the reads below, which take the bitmaps as they stand.
        RestoreDoubleBuffer(d);
        ComposeDisplay(vm, d);
    }
    switch (d != nullptr ? d->outputKind : 0) {
    case VL_OUTPUT_BGPIC: value = ReadVLPixel(CurrentBGPic->second.bitmap, x, y, 0); break;
    case VL_OUTPUT_BRUSH: value = ReadVLPixel(d->outputBitmap, x, y, 0); break;
    case VL_OUTPUT_DISPLAY: value = ReadVLPixel(d->backgroundCopy, x, y, 0); break;
    // A missing mask reads as 1 and a missing alpha plane as 255, the values of a fully visible
    // pixel.
    case VL_OUTPUT_MASK: value = d->outputMask != nullptr ? ReadVLPixel(d->outputMask, x, y, 1) : 1; break;
    case VL_OUTPUT_ALPHA:
        if (d->outputAlpha == nullptr) value = 255;
        else if (const uint8_t* a = AlphaByte(d->outputAlpha, x, y)) value = *a;
        break;
    default: break;
    }
    vmPushNumber(vm, double(value));
    return 1;
}

int ClsCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    const uint32_t colour = static_cast<uint32_t>(TruncInt32NaNZero(OptNumber(vm, 1, 0)));
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr || CurrentBGPic == nullptr) return 0;
    int32_t w = 0, h = 0;
    CanvasSize(&w, &h);
    if (DrawsIntoSelection(d)) {
        // Every pixel of the double buffer is cleared: the older frame a
        // Flip left in it need not be copied back first.
        if (d->doubleBuffer && d->outputBitmap == d->doubleBufferBitmap && d->outputBitmap != nullptr &&
            w >= d->outputBitmap->width && h >= d->outputBitmap->height)
            OverwriteDoubleBuffer(d);
        // This follows the OverwriteDoubleBuffer call above, so that the preparation already finds
        // the buffer marked as overwritten.
        if (const int err = PrepareOutputForDrawing(vm); err != 0) return err;
        if (d->outputBitmap != nullptr) RectFill(d->outputBitmap, 0, 0, w, h, colour);
        // The alpha plane does not take the top byte of colour: it gets 255, or the alpha
        // intensity setting when only the plane is selected.
        if (d->outputAlpha != nullptr) FillAlphaPlaneRect(d->outputAlpha, 0, 0, w, h, uint32_t(SelectionAlphaValue(d, 255)));
        if (d->outputMask != nullptr) MaskRectFill(d->outputMask, 0, 0, w, h, SelectionMaskMode(d));
        if (d->doubleBuffer) AddDamageRect(d, 0, 0, w, h);
        return 0;
    }
    if (d->outputKind == VL_OUTPUT_DISPLAY || d->outputKind == VL_OUTPUT_BGPIC) {
        if (d->layersOn) {
            // A layer a job still draws into stops the clearing before any
            // layer goes; inside a selected BGPic the areas the layers
            // covered are redrawn when the selection ends.
            const bool selected = d->outputKind == VL_OUTPUT_BGPIC;
            for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr; l = NextLayer(l)) {
                if (IsAsyncDrawSource(l)) return ERR_REMADLAYER;
                // Hidden layers and those of type VL_OBJ_NOOBJECT show nothing, so they leave no
                // area to redraw. The damage must be noted before FreeBGPicLayers, while the
                // layers still exist.
                if (selected && !l->hidden && l->type != VL_OBJ_NOOBJECT)
                    AddLayerDamage(vm, &d->damage, &d->damageCount, &d->damageCapacity, l, l->back);
            }
            FreeBGPicLayers(vm, CurrentBGPic, 1);
            // On the display the cleared picture is shown at once; for a selected BGPic the damage
            // list noted above stands in for this redraw.
            if (!selected) RedrawDisplay(vm, d, 0);
            return 0;
        }
        // With layers off, a selected BGPic is left as it is and the command still returns 0.
        if (d->outputKind != VL_OUTPUT_DISPLAY || d->bgpic == nullptr) return 0;
        // Clearing the display removes the sprites and shows its BGPic
        // again; the colour is not used.
        RemoveAllScreenSprites(vm);
        if (const int err = CopyBGPicToDisplayBuffers(d, d->bgpic, 0); err != 0) return err;
        RedrawDisplay(vm, d, 0);
    }
    return 0;
}
