// The central blit, the background restore and the frame wait.

#include "display/safeblt.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "display/compose.h"
#include "display/doublebuffer.h"
#include "display/geometry.h"
#include "display/planeops.h"
#include "image/bgpic.h"
#include "pixel/bitmapset.h"
#include "pixel/plane.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/winoutput.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

int32_t MaskMode = MASKVISIBLE;
int32_t AlphaIntensity = 128;
int32_t OutputComboMode = 0;
vlDisplay* DefaultOutputRecord = nullptr;

namespace {

// Scaled as the blit and the window update understand it: auto-scaled
// with a scale size.
bool AutoScaled(const vlDisplay* d) { return d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0; }

uint8_t* gMergeBuffer = nullptr;
size_t gMergeCapacity = 0;

// Merges the clip region's shape into the source's alpha plane or mask: the
// merged plane is built in the merge buffer, rows 0 .. sy + h - 1, and *out
// is pointed at it. False when the buffer cannot grow.
bool MergeShape(const vlClipRegion* clip, vlPlane** mask, vlPlane** alpha, int32_t sx, int32_t sy, int32_t dx,
                int32_t dy, int32_t w, int32_t h, int32_t srcW, vlPlane* out) {
    vlMaskAndParams p{};
    p.clip = clip->shape->memory;
    p.clipOriginX = clip->x;
    p.clipOriginY = clip->y;
    p.clipBytesPerRow = clip->shapeBytesPerRow > 0 ? clip->shapeBytesPerRow : clip->shape->bytesPerRow;
    p.dstX = sx;
    p.dstY = sy;
    p.x = dx;
    p.y = dy;
    p.width = w;
    p.height = h;
    const size_t rows = size_t(sy) + size_t(h);
    if (*alpha != nullptr) {
        const size_t bytesPerRow = size_t(srcW);
        if (GrowMergeBuffer(bytesPerRow * rows) != 0) return false;
        p.dst = gMergeBuffer;
        p.byteSrc = (*alpha)->memory;
        p.byteSrcBytesPerRow = (*alpha)->bytesPerRow;
        p.dstBytesPerRowByte = srcW;
        AndMaskPlanes(&p);
        InitBorrowedPlaneHeader(out, gMergeBuffer, srcW);
        *alpha = out;
        return true;
    }
    // Without a source mask the merged mask covers srcW pixels.
    const int32_t bytesPerRow = *mask != nullptr ? (*mask)->bytesPerRow : MaskBytesPerRow(srcW);
    if (GrowMergeBuffer(size_t(bytesPerRow) * rows) != 0) return false;
    p.dst = gMergeBuffer;
    p.second = *mask != nullptr ? (*mask)->memory : nullptr;
    p.dstBytesPerRowBit = bytesPerRow;
    AndMaskPlanes(&p);
    InitBorrowedPlaneHeader(out, gMergeBuffer, bytesPerRow);
    *mask = out;
    return true;
}

// The display's own BGPic is the canvas and holds layers, which its
// composition puts over the background copy (also with layers off).
bool LayersOverBackground(const vlDisplay* d, const vlBGPic* bgpic) {
    return bgpic != nullptr && bgpic == d->bgpic && d->backBuffer != nullptr && !IsListEmpty(&bgpic->layers);
}

// A bitmap's real size, or the given one for no bitmap.
void LimitToBitmap(const vlBitMap* bitmap, int32_t* w, int32_t* h) {
    if (bitmap == nullptr) return;
    *w = std::min(*w, bitmap->width);
    *h = std::min(*h, bitmap->height);
}

// Steps 2 and 3 of the blit: the rectangle cut to the clip region (NULL:
// none) or the destination, and to the source's real size. False when
// nothing is left.
bool CutBlit(const vlClipRegion* clip, vlBitMap* dst, int32_t realW, int32_t realH, int32_t* sx, int32_t* sy,
             int32_t* dx, int32_t* dy, int32_t* w, int32_t* h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
    ClipBlitRect(clip, sx, sy, dx, dy, w, h, srcW, srcH, dstW, dstH, clip != nullptr ? 1 : 0);
    if (clip != nullptr) {
        // A region reaching beyond the destination never takes the copy
        // outside it.
        int32_t limitW = dstW, limitH = dstH;
        LimitToBitmap(dst, &limitW, &limitH);
        *w = std::min<int64_t>(*w, int64_t{limitW} - *dx);
        *h = std::min<int64_t>(*h, int64_t{limitH} - *dy);
    }
    if (*w <= 0 || *h <= 0) return false;
    // The source itself bounds what is read.
    *w = std::min<int64_t>(*w, int64_t{realW} - *sx);
    *h = std::min<int64_t>(*h, int64_t{realH} - *sy);
    return *w > 0 && *h > 0;
}

}  // namespace

int GrowMergeBuffer(size_t size) {
    if (gMergeBuffer != nullptr && gMergeCapacity >= size) return 0;
    FreeMergeBuffer();
    gMergeBuffer = static_cast<uint8_t*>(AllocMemory(std::max<size_t>(size, 1), 0));
    if (gMergeBuffer == nullptr) return ERR_MEM;
    gMergeCapacity = size;
    return 0;
}

void FreeMergeBuffer() {
    FreeMemory(gMergeBuffer);
    gMergeBuffer = nullptr;
    gMergeCapacity = 0;
}

size_t MergeBufferCapacity() { return gMergeCapacity; }

void SafeBlt(vlState* vm, vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
             int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t flags, vlPlane* mask,
             vlPlane* alpha, const vlClipRegion* clip) {
    // 1. The stand-by output for raw blits made while no display is current.
    if (CurrentDisplay == nullptr) {
        if (dst == nullptr || !(flags & BLIT_RAW) || DefaultOutputRecord == nullptr) {
            ShowMessage("ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n");
            return;
        }
        CurrentDisplay = DefaultOutputRecord;
        flags |= BLIT_NOSPRITES;
    }
    vlDisplay* const d = CurrentDisplay;
    struct Restore {
        ~Restore() {
            if (CurrentDisplay == DefaultOutputRecord) CurrentDisplay = nullptr;
        }
    } restore;
    (void)restore;

    // 2., 3. Clipping.
    if (sx < 0 || sy < 0 || src == nullptr) return;
    const bool useClip = clip != nullptr && !(flags & BLIT_NOCLIP);
    if (!CutBlit(useClip ? clip : nullptr, dst, src->width, src->height, &sx, &sy, &dx, &dy, &w, &h, srcW, srcH, dstW,
                 dstH))
        return;

    vlBGPic* const bgpic = CurrentBGPic;
    const bool scaled = AutoScaled(d);

    // Composing a rectangle with the layers is put off like any other
    // change of layers; every other draw into the display's buffers or
    // window composes what is pending first.
    const bool onDisplay = d->outputKind == VL_OUTPUT_DISPLAY;
    const bool toDisplay = dst == nullptr ? onDisplay : dst == d->backBuffer || dst == d->backgroundCopy;
    const bool composition = dst == nullptr && onDisplay && d->layersOn && (flags & BLIT_REDRAWLAYERS) &&
                             !(flags & BLIT_FORCEBACKGROUND) &&
                             ((flags & BLIT_NOSPRITES) || bgpic == nullptr || IsListEmpty(&bgpic->sprites));
    if (toDisplay && !(flags & BLIT_RAW) && !composition && d != DefaultOutputRecord) {
        // Into the background copy and shown from it, over a BGPic with
        // nothing on it: the window stays the composition.
        const bool throughBackground = dst == nullptr && !(flags & BLIT_NOSHOW) &&
                                       ((flags & BLIT_FORCEBACKGROUND) || ((flags & BLIT_BACKGROUND) && !d->layersOn));
        ComposeBeforeDirectDraw(vm, d, throughBackground && NothingOnBGPic(d));
    }
    if (dst != nullptr && dst == d->doubleBufferBitmap) RestoreDoubleBuffer(d);

    // 4. Sprite recomposition.
    if (!(flags & BLIT_NOSPRITES) && bgpic != nullptr && !IsListEmpty(&bgpic->sprites) &&
        RectOverlapsSprites(bgpic, dx, dy, w, h)) {
        const int32_t bw = bgpic->displayedWidth, bh = bgpic->displayedHeight;
        if (flags & BLIT_BACKGROUND) {
            SafeBlt(vm, src, sx, sy, d->backgroundCopy, dx, dy, w, h, srcW, srcH, bw, bh, BLIT_NOSPRITES, mask, alpha,
                    clip);
            Redraw(vm, d, d->bgpic, d->backBuffer, dx, dy, w, h, 0);
        } else {
            Redraw(vm, d, d->bgpic, d->backBuffer, dx, dy, w, h, 1);
            SafeBlt(vm, src, sx, sy, d->backBuffer, dx, dy, w, h, srcW, srcH, bw, bh, BLIT_NOSPRITES, mask, alpha,
                    clip);
            Redraw(vm, d, d->bgpic, d->backBuffer, dx, dy, w, h, 2);
        }
        if (!(flags & BLIT_NOSHOW)) {
            SafeBlt(vm, d->backBuffer, dx, dy, dst, dx, dy, w, h, bw, bh, bw, bh, BLIT_NOCLIP | BLIT_NOSPRITES, nullptr,
                    nullptr, nullptr);
        }
        return;
    }

    // 5. Shape merge.
    vlPlane merged{};
    if (useClip && clip->shape != nullptr && clip->shape->memory != nullptr) {
        if (!MergeShape(clip, &mask, &alpha, sx, sy, dx, dy, w, h, srcW, &merged)) return;
    }

    // 6. Destination choice.
    vlBitMap* showSource = nullptr;
    bool intoBackground = false;
    if (dst == nullptr && d->outputKind == VL_OUTPUT_DISPLAY) {
        if ((flags & BLIT_FORCEBACKGROUND) || ((flags & BLIT_BACKGROUND) && !d->layersOn)) {
            dst = d->backgroundCopy;
            intoBackground = true;
            if (!(flags & BLIT_NOSHOW)) showSource = dst;
        } else if (d->layersOn && (flags & BLIT_REDRAWLAYERS)) {
            RecordComposeRect(vm, d, dx, dy, w, h);
            return;
        }
    }

    {
        const bool mirror = !(flags & BLIT_RAW) && scaled && dst != nullptr && dst == d->backgroundCopy &&
                            d->backBuffer != nullptr;
        // 7. The pixels.
        if (mask != nullptr) {
            if (dst != nullptr) {
                BltMask(src, sx, sy, dst, dx, dy, w, h, mask);
                if (mirror) BltMask(src, sx, sy, d->backBuffer, dx, dy, w, h, mask);
            }
        } else if (alpha != nullptr) {
            if (dst != nullptr) {
                if (d->outputAlpha == nullptr) {
                    BltAlphaBitMap(src, sx, sy, dst, dx, dy, w, h, alpha);
                    if (mirror) BltAlphaBitMap(src, sx, sy, d->backBuffer, dx, dy, w, h, alpha);
                } else if (OutputComboMode == 0) {
                    BltBitMap(src, sx, sy, dst, dx, dy, w, h);
                } else {
                    MaskedCopyBitMap(src, sx, sy, dst, dx, dy, w, h, alpha);
                }
            }
        } else if (dst != nullptr) {
            BltBitMap(src, sx, sy, dst, dx, dy, w, h);
            if (mirror) BltBitMap(src, sx, sy, d->backBuffer, dx, dy, w, h);
        } else if (d->outputKind == VL_OUTPUT_DISPLAY) {
            // Drawing into a selected mask or alpha channel never reaches
            // the window.
            const bool buffer = src == d->backBuffer || src == d->backgroundCopy;
            UpdateDisplayRect(src, sx, sy, d, dx, dy, w, h, !(flags & BLIT_RAW) && buffer && scaled ? UPD_SCALE : 0);
        }

        // 8. The output's mask and alpha planes.
        if (!(flags & BLIT_RAW)) {
            const bool direct = dst == nullptr;
            const int32_t mode = direct ? MaskMode : MASKVANILLACOPY;
            const uint32_t value = direct && AlphaIntensity != VANILLACOPY ? uint32_t(AlphaIntensity) : 255u;
            vlPlane* const outMask = d->outputMask;
            vlPlane* const outAlpha = d->outputAlpha;
            if (mask != nullptr) {
                if (outMask != nullptr) MaskBltTemplate(mask, sx, sy, outMask, dx, dy, w, h, mode);
                if (outAlpha != nullptr) MaskToAlphaPlane(mask, sx, sy, outAlpha, dx, dy, w, h, value);
            } else if (alpha != nullptr) {
                if (outMask != nullptr) AlphaPlaneToMask(alpha, sx, sy, outMask, dx, dy, w, h, mode);
                if (outAlpha != nullptr) {
                    int32_t mergeMode = OutputComboMode != 0 ? 1 : 0;
                    if (direct && AlphaIntensity != VANILLACOPY) mergeMode = 6;
                    MergeAlphaChannelClipped(alpha, sx, sy, outAlpha, dx, dy, w, h, srcW, srcH, dstW, dstH,
                                             mergeMode, uint32_t(AlphaIntensity));
                }
            } else {
                if (outMask != nullptr) MaskRectFill(outMask, dx, dy, w, h, mode);
                if (outAlpha != nullptr) FillAlphaPlaneRect(outAlpha, dx, dy, w, h, value);
            }
        }
    }

    // 9. Show.
    if (intoBackground && !d->layersOn && LayersOverBackground(d, bgpic)) {
        // Layers kept while layers are off still lie over the background:
        // the area shows them over what was drawn, as every later
        // composition of it will. Not shown now (an effect's frame on an
        // auto-scaled display, shown whole at its end), the back buffer
        // holds that all the same, not the drawing mirrored over them.
        Redraw(vm, d, bgpic, d->backBuffer, dx, dy, w, h, 0);
        if (showSource != nullptr) showSource = d->backBuffer;
    }
    if (showSource != nullptr) {
        if (scaled && showSource == d->backgroundCopy && d->backBuffer != nullptr) showSource = d->backBuffer;
        UpdateDisplayRect(showSource, dx, dy, d, dx, dy, w, h, UPD_SCALE);
    }
    // 10. The stand-by record stops being current (Restore).
}

namespace {

// The road of a blit through the background on which it is one copy into
// the background copy, then shown: the display's own output, layers off,
// no double buffering, no auto-scaling, no output planes, no clip region,
// the background copy in the bitmaps' format (a picture the blit is handed
// is made in it; a copy of another depth takes nothing from one). The
// background copy, or NULL off that road.
vlBitMap* PlainBackground(const vlDisplay* d, const vlBGPic* bgpic) {
    if (d == nullptr || d == DefaultOutputRecord || d->outputKind != VL_OUTPUT_DISPLAY || d->layersOn ||
        d->doubleBuffer || AutoScaled(d) || d->outputBitmap != nullptr || d->outputMask != nullptr ||
        d->outputAlpha != nullptr)
        return nullptr;
    vlBitMap* const dst = d->backgroundCopy;
    if (dst == nullptr || dst->format != vlBitmaps.format || dst->bytesPerPixel != vlBitmaps.bytesPerPixel)
        return nullptr;
    if (bgpic != nullptr && (bgpic->clipRegion != nullptr || LayersOverBackground(d, bgpic))) return nullptr;
    return dst;
}

// Zeroes the bytes of the plane's first width x height that lie outside the
// w x h rectangle at (x, y) inside them.
void ClearPlaneAround(vlPlane* plane, int32_t width, int32_t height, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (x == 0 && y == 0 && w == width && h == height) return;
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* bytes = plane->memory + size_t(row) * size_t(plane->bytesPerRow);
        if (row < y || row >= y + h) {
            std::memset(bytes, 0, size_t(width));
            continue;
        }
        std::memset(bytes, 0, size_t(x));
        std::memset(bytes + x + w, 0, size_t(width - x - w));
    }
}

}  // namespace

bool SafeBltColour(vlState* vm, uint32_t colour, vlPlane* alpha, int32_t dx, int32_t dy, int32_t w, int32_t h,
                   int32_t dstW, int32_t dstH, bool leaveClean) {
    vlDisplay* const d = CurrentDisplay;
    vlBGPic* const bgpic = CurrentBGPic;
    vlBitMap* const dst = PlainBackground(d, bgpic);
    if (dst == nullptr || alpha == nullptr || alpha->memory == nullptr) return false;
    int32_t sx = 0, sy = 0;
    const int32_t realW = w, realH = h;
    if (!CutBlit(nullptr, dst, realW, realH, &sx, &sy, &dx, &dy, &w, &h, realW, realH, dstW, dstH)) {
        if (leaveClean) ClearPlaneAround(alpha, realW, realH, 0, 0, 0, 0);
        return true;
    }
    if (bgpic != nullptr && !IsListEmpty(&bgpic->sprites) && RectOverlapsSprites(bgpic, dx, dy, w, h)) return false;
    // What SafeBlt does on this road: what is pending composed first, the
    // colour blended in by the plane's bytes as an image of it would be
    // (weight 255 the colour's pixel, 0 nothing), then shown.
    ComposeBeforeDirectDraw(vm, d, NothingOnBGPic(d));
    if (!leaveClean) {
        BltAlphaChannel(alpha, sx, sy, dst, dx, dy, w, h, colour & 0xFFFFFF, 1, nullptr, 0, nullptr, 0, nullptr);
        UpdateDisplayRect(dst, dx, dy, d, dx, dy, w, h, UPD_SCALE);
        return true;
    }
    ClearPlaneAround(alpha, realW, realH, sx, sy, w, h);
    // Each blended row goes on to the window while it is in the cache,
    // where the window's copy would take it straight from the background.
    vlWindowRows rows{};
    const bool direct = !d->refreshSuspended && OpenWindowRows(dst, dx, dy, d, dx, dy, w, h, 0, &rows);
    BlendColourClearingPlane(alpha, sx, sy, dst, dx, dy, w, h, colour & 0xFFFFFF, direct ? rows.pixels : nullptr,
                             rows.stride);
    if (direct) CloseWindowRows(&rows);
    else UpdateDisplayRect(dst, dx, dy, d, dx, dy, w, h, UPD_SCALE);
    return true;
}

namespace {

// The background copy SafeBltInPlace draws into, with what is pending
// composed first; NULL off its road.
vlBitMap* InPlaceBackground(vlState* vm, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t dstW, int32_t dstH) {
    vlDisplay* const d = CurrentDisplay;
    vlBGPic* const bgpic = CurrentBGPic;
    vlBitMap* const dst = PlainBackground(d, bgpic);
    if (dst == nullptr || w < 1 || h < 1 || dx < 0 || dy < 0 || int64_t{dx} + w > std::min(dstW, dst->width) ||
        int64_t{dy} + h > std::min(dstH, dst->height))
        return nullptr;
    if (bgpic != nullptr && !IsListEmpty(&bgpic->sprites) && RectOverlapsSprites(bgpic, dx, dy, w, h)) return nullptr;
    // What SafeBlt does on this road, with the copy made by the drawing.
    ComposeBeforeDirectDraw(vm, d, NothingOnBGPic(d));
    return dst;
}

}  // namespace

bool SafeBltInPlace(vlState* vm, void (*draw)(void* ctx, vlBitMap* dst), void* ctx, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t dstW, int32_t dstH) {
    vlBitMap* const dst = InPlaceBackground(vm, dx, dy, w, h, dstW, dstH);
    if (dst == nullptr) return false;
    draw(ctx, dst);
    UpdateDisplayRect(dst, dx, dy, CurrentDisplay, dx, dy, w, h, UPD_SCALE);
    return true;
}

bool SafeBltInPlaceRows(vlState* vm, void (*draw)(void* ctx, vlBitMap* dst, uint32_t* window, size_t stride),
                        void* ctx, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t dstW, int32_t dstH) {
    vlBitMap* const dst = InPlaceBackground(vm, dx, dy, w, h, dstW, dstH);
    if (dst == nullptr) return false;
    vlDisplay* const d = CurrentDisplay;
    vlWindowRows rows{};
    const bool direct = !d->refreshSuspended && OpenWindowRows(dst, dx, dy, d, dx, dy, w, h, 0, &rows);
    draw(ctx, dst, direct ? rows.pixels : nullptr, rows.stride);
    if (direct) CloseWindowRows(&rows);
    else UpdateDisplayRect(dst, dx, dy, d, dx, dy, w, h, UPD_SCALE);
    return true;
}

void RestoreBGRect(vlState* vm, int32_t sx, int32_t sy, vlDisplay* display, int32_t dx, int32_t dy, int32_t w,
                   int32_t h) {
    vlBGPic* const b = CurrentBGPic;
    if (display == nullptr || b == nullptr) return;
    int64_t SX = sx, SY = sy, DX = dx, DY = dy, W = w, H = h;
    if (DX < 0) W += DX, SX -= DX, DX = 0;
    if (DY < 0) H += DY, SY -= DY, DY = 0;
    W = std::min({W, b->displayedWidth - SX, b->displayedWidth - DX});
    H = std::min({H, b->displayedHeight - SY, b->displayedHeight - DY});
    if (W <= 0 || H <= 0) return;
    vlBitMap* source = display->backgroundCopy;
    if (!IsListEmpty(&b->sprites) && RectOverlapsSprites(b, int32_t(DX), int32_t(DY), int32_t(W), int32_t(H))) {
        Redraw(vm, display, b, display->backBuffer, int32_t(DX), int32_t(DY), int32_t(W), int32_t(H), 0);
        source = display->backBuffer;
    }
    UpdateDisplayRect(source, int32_t(SX), int32_t(SY), display, int32_t(DX), int32_t(DY), int32_t(W), int32_t(H),
                      UPD_SCALE);
}

void WaitFrame(vlState* vm) {
    if (CurrentDisplay != nullptr) WaitFrameSync(vm, CurrentDisplay);
}

int SelectedOutputRefusal(const vlDisplay* d) {
    switch (d->outputKind) {
        case VL_OUTPUT_BRUSH:
            if (d->doubleBuffer) return ERR_ENDDOUBLEBUFFER;
            if (d->selectionBGPic != nullptr && d->selectionBGPic->selectedType == VL_OBJ_ANIM) return ERR_SELECTANIM;
            return ERR_SELECTBRUSH;
        case VL_OUTPUT_MASK: return ERR_SELECTMASK;
        case VL_OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
        default: return 0;
    }
}

int BeginRefreshCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    const int force = TruncInt32NaNMin(OptNumber(vm, 1, 0)) != 0;
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return 0;
    if (!AutoScaled(d) && !force) return 0;
    if (const int err = SelectedOutputRefusal(d); err != 0) return err;
    if (d->outputKind == VL_OUTPUT_BGPIC) return ERR_SELECTBG;
    if (d->refreshSuspended) return ERR_WRONGUSAGE;
    // What the layers changed before is shown before the window stops
    // taking updates.
    ComposeDisplay(vm, d);
    d->refreshSuspended = 1;
    return 0;
}

int EndRefreshCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr || !d->refreshSuspended) return 0;
    d->refreshSuspended = 0;
    RedrawDisplay(vm, d, 0);
    return 0;
}
