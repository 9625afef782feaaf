// The effects' drawing helpers and the frame and piece protocol of the
// step routines.

#include "fx/draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/planeops.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "pixel/bitmapset.h"
#include "pixel/blit.h"
#include "pixel/frame.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"

vlFXObserver FXObserver{};

namespace {

bool HasPartOffset(int32_t type) { return type == VL_OBJ_BRUSHPART || type == VL_OBJ_BGPICPART; }

bool Decorated(const vlLayer* l) { return l->shadowOn || l->borderOn || l->pixelMovingFilter; }

// Whether the layer is drawn where it lies: hidden (HideLayer while its
// effect runs) or held back, composing leaves it out, so the effect's
// frames may reach the window only through a composition. Copied straight
// to the window, they stayed there, stale, where the display showed what
// lies under the layer.
bool LayerShowsItself(const vlLayer* l) { return !l->hidden && !l->heldBack; }

// A growable list of rectangles.
struct RectList {
    vlBlitRect* rects;
    int32_t count, capacity;
    // Room for one more; false when the list cannot grow.
    bool Reserve() {
        if (count < capacity) return true;
        const int32_t more = std::max(64, capacity * 2);
        auto* grown = static_cast<vlBlitRect*>(AllocMemory(size_t(more) * sizeof(vlBlitRect), 0));
        if (grown == nullptr) return false;
        if (count > 0) std::memcpy(grown, rects, size_t(count) * sizeof(vlBlitRect));
        FreeMemory(rects);
        rects = grown;
        capacity = more;
        return true;
    }
    void Add(const vlBlitRect& r) { rects[count++] = r; }
};

// The copies and window updates of a frame's pieces, put off to the
// frame's end and made there as one list each: the pieces are many and
// narrow, and each on its own took the window's semaphores, asked for the
// video mask and, for a column, walked down the pictures a row at a time.
// The pieces all come from one picture at one offset, so where two overlap
// they bring the same pixels and the order of the copies does not matter;
// the copies are made before the updates that show them. Anything else the
// effect draws or composes within the frame makes the put-off work first.
struct PieceBatch {
    const vlFXContext* fx;
    // The new picture's pieces copied into a picture (the background copy,
    // or the layer's effect image, whose mask gets the pieces' bits).
    vlBitMap* copyFrom;
    vlBitMap* copyTo;
    vlPlane* maskTo;
    RectList copies;
    // The window updated from a picture (UpdateDisplayRect's flags).
    vlBitMap* showFrom;
    uint32_t showFlags;
    RectList shows;
    // Every update shows its copy's rectangle, as the copy leaves it, at
    // (pairX, pairY) from there: copy and update go in one pass.
    bool paired;
    int32_t pairX, pairY;
    // A piece's copy and the update that shows it moved by (x, y).
    void AddPair(const vlBlitRect& copy, const vlBlitRect& show, int32_t x, int32_t y) {
        if (copies.count == 0 && shows.count == 0) paired = true, pairX = x, pairY = y;
        else if (x != pairX || y != pairY) paired = false;
        copies.Add(copy);
        shows.Add(show);
    }
    void AddCopy(const vlBlitRect& r) {
        copies.Add(r);
        paired = false;
    }
    void AddShow(const vlBlitRect& r) {
        shows.Add(r);
        paired = false;
    }
} gPieces{};

void FlushPieces() {
    PieceBatch& b = gPieces;
    if (b.copies.count > 0) {
        if (b.paired && b.shows.count == b.copies.count && b.showFrom != nullptr &&
            CopyAndUpdateDisplayRects(b.copyFrom, b.copyTo, b.copies.rects, b.copies.count, b.pairX, b.pairY,
                                      CurrentDisplay, b.showFlags))
            b.shows.count = 0;
        else
            BltBitMapRects(b.copyFrom, b.copyTo, b.copies.rects, b.copies.count);
        if (b.maskTo != nullptr) MaskRectsSet(b.maskTo, b.copies.rects, b.copies.count);
        b.copies.count = 0;
    }
    if (b.shows.count > 0) {
        if (vlDisplay* d = CurrentDisplay; d != nullptr)
            UpdateDisplayRects(b.showFrom, b.shows.rects, b.shows.count, d, b.showFlags);
        b.shows.count = 0;
    }
}

// Makes room for a piece's copy and window update, with what is put off
// so far made first when it is another effect's or goes elsewhere; false
// (everything made) when a list cannot grow, and the caller draws the
// piece itself.
bool MakeRoomFor(const vlFXContext* fx, bool copy, vlBitMap* copyFrom, vlBitMap* copyTo, vlPlane* maskTo, bool show,
                 vlBitMap* showFrom, uint32_t showFlags) {
    PieceBatch& b = gPieces;
    const bool otherCopies = copy && b.copies.count > 0 &&
                             (b.copyFrom != copyFrom || b.copyTo != copyTo || b.maskTo != maskTo);
    const bool otherShows = show && b.shows.count > 0 && (b.showFrom != showFrom || b.showFlags != showFlags);
    if (b.fx != fx || otherCopies || otherShows) FlushPieces();
    if ((copy && !b.copies.Reserve()) || (show && !b.shows.Reserve())) {
        FlushPieces();
        return false;
    }
    b.fx = fx;
    if (copy) b.copyFrom = copyFrom, b.copyTo = copyTo, b.maskTo = maskTo;
    if (show) b.showFrom = showFrom, b.showFlags = showFlags;
    return true;
}

// MakeRoomFor, with the usual case of a frame's many pieces in line: the
// batch is this effect's, goes the same way and has room.
inline bool RoomFor(const vlFXContext* fx, bool copy, vlBitMap* copyFrom, vlBitMap* copyTo, vlPlane* maskTo, bool show,
                    vlBitMap* showFrom, uint32_t showFlags) {
    const PieceBatch& b = gPieces;
    if (b.fx == fx &&
        (!copy || (b.copyFrom == copyFrom && b.copyTo == copyTo && b.maskTo == maskTo &&
                   b.copies.count < b.copies.capacity)) &&
        (!show || (b.showFrom == showFrom && b.showFlags == showFlags && b.shows.count < b.shows.capacity)))
        return true;
    return MakeRoomFor(fx, copy, copyFrom, copyTo, maskTo, show, showFrom, showFlags);
}

// How the pieces of the frame being drawn go, worked out at its first
// piece (nothing it depends on changes within a frame): through the
// central blit or the layer's blit each (kEach); or put off, in plain mode
// the way the central blit draws the new picture without planes (through
// the background copy, or straight to the window), in layer mode the way
// FXBlit copies it into the effect images and, unless the frame refreshes
// nothing, the way FXRefreshLayer brings it to the window with one copy.
struct PieceRoad {
    const vlFXContext* fx;
    int32_t frame;
    enum Kind : uint8_t { kEach, kThroughCopy, kToWindow, kIntoLayer } kind;
    bool show;
} gRoad{nullptr, -1, PieceRoad::kEach, false};

void ForgetRoad() { gRoad.fx = nullptr; }

// A plain effect that draws with layers off under layers the display
// keeps: it draws into the background copy like any draw with layers off,
// and its areas show the kept layers over what it drew, as every later
// composition of them does. (A BGPic's transition is not: its new picture
// is the whole composition, layers and all.)
bool UnderKeptLayers(const vlFXContext* fx, const vlDisplay* d, const vlBGPic* b) {
    return !fx->layerMode && fx->kind != VL_FX_BGPIC && fx->target == nullptr && d != nullptr &&
           d->outputKind == VL_OUTPUT_DISPLAY && !d->layersOn && b != nullptr && b == d->bgpic &&
           d->backgroundCopy != nullptr && d->backBuffer != nullptr && !IsListEmpty(&b->layers);
}

PieceRoad::Kind PlainRoad(const vlFXContext* fx, const vlDisplay* d, const vlBGPic* b) {
    const uint32_t flags = fx->blitFlags;
    // Each piece through the central blit, which shows the kept layers
    // over it.
    if (UnderKeptLayers(fx, d, b)) return PieceRoad::kEach;
    if (d == nullptr || d->outputKind != VL_OUTPUT_DISPLAY || fx->target != nullptr || fx->newPicture == nullptr ||
        fx->newMask != nullptr || fx->newAlpha != nullptr || d->outputMask != nullptr || d->outputAlpha != nullptr)
        return PieceRoad::kEach;
    if (b != nullptr && (b->clipRegion != nullptr || !IsListEmpty(&b->sprites))) return PieceRoad::kEach;
    if ((d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0) || (flags & (BLIT_NOSHOW | BLIT_RAW)) ||
        !(flags & BLIT_BACKGROUND))
        return PieceRoad::kEach;
    if ((flags & BLIT_FORCEBACKGROUND) || !d->layersOn)
        return d->backgroundCopy != nullptr ? PieceRoad::kThroughCopy : PieceRoad::kEach;
    return (flags & BLIT_REDRAWLAYERS) ? PieceRoad::kEach : PieceRoad::kToWindow;
}

void SetFades(vlFXContext* fx, vlLayer* l);

const PieceRoad& RoadFor(vlFXContext* fx) {
    if (gRoad.fx == fx && gRoad.frame == fx->frame) return gRoad;
    vlDisplay* const d = CurrentDisplay;
    vlBGPic* const b = CurrentBGPic;
    gRoad = {fx, fx->frame, PieceRoad::kEach, false};
    vlLayer* const l = fx->layer;
    if (!fx->layerMode || l == nullptr) {
        gRoad.kind = PlainRoad(fx, d, b);
        return gRoad;
    }
    vlLayerState* const s = l->back;
    if (fx->reverse || fx->newPicture == nullptr || fx->newMask != nullptr || fx->newAlpha != nullptr ||
        s->effectBitmap == nullptr)
        return gRoad;
    if (fx->seeking || fx->wholeLayerRefresh) {
        gRoad.kind = PieceRoad::kIntoLayer;
        return gRoad;
    }
    // FXRefreshLayer's one copy: an opaque plain layer with nothing over it,
    // and shown.
    if (d == nullptr || b == nullptr || fx->backBufferMode || !LayerShowsItself(l) || Decorated(l) ||
        l->transparency != 0 ||
        (s->clipRegion != nullptr && s->clipRegion->shape != nullptr) || d->outputKind != VL_OUTPUT_DISPLAY ||
        !LayerIsUncovered(b, l))
        return gRoad;
    SetFades(fx, l);
    gRoad.kind = PieceRoad::kIntoLayer;
    gRoad.show = true;
    return gRoad;
}

// A piece (inside the picture) on a put-off road; false when the lists
// cannot grow, and the caller draws it itself.
bool PutOffPiece(vlFXContext* fx, const PieceRoad& road, int32_t x, int32_t y, int32_t w, int32_t h) {
    vlDisplay* const d = CurrentDisplay;
    if (road.kind == PieceRoad::kIntoLayer) {
        vlLayerState* const s = fx->layer->back;
        if (!RoomFor(fx, true, fx->newPicture, s->effectBitmap, s->effectMask, road.show, fx->newPicture, 0))
            return false;
        // FXBlit's clipping leaves a piece inside the picture as it is.
        const vlBlitRect piece{x, y, x, y, w, h};
        if (!road.show) {
            gPieces.AddCopy(piece);
            return true;
        }
        // FXRefreshLayer's, to the layer's clip region or the BGPic.
        int32_t sx = x, sy = y, dx = fx->x + x, dy = fx->y + y;
        const vlBGPic* const b = CurrentBGPic;
        ClipBlitRect(s->clipRegion, &sx, &sy, &dx, &dy, &w, &h, fx->width, fx->height, b->displayedWidth,
                     b->displayedHeight, 1);
        const vlBlitRect shown{sx, sy, dx, dy, w, h};
        if (sx == x && sy == y && dx == fx->x + x && dy == fx->y + y && w == piece.width && h == piece.height) {
            gPieces.AddPair(piece, shown, fx->x, fx->y);
        } else {
            gPieces.AddCopy(piece);
            if (w > 0 && h > 0 && dx >= 0 && dy >= 0) gPieces.AddShow(shown);
        }
        return true;
    }
    // SafeBlt's clipping without a clip region: to the picture, the target
    // and the picture's bitmap.
    int64_t sx = x, sy = y, dx = fx->x + x, dy = fx->y + y, W = w, H = h;
    if (dx < 0) W += dx, sx -= dx, dx = 0;
    if (dy < 0) H += dy, sy -= dy, dy = 0;
    W = std::min(std::min(W, int64_t{fx->width} - sx),
                 std::min(int64_t{fx->targetWidth} - dx, int64_t{fx->newPicture->width} - sx));
    H = std::min(std::min(H, int64_t{fx->height} - sy),
                 std::min(int64_t{fx->targetHeight} - dy, int64_t{fx->newPicture->height} - sy));
    if (W <= 0 || H <= 0) return true;
    const vlBlitRect r{int32_t(sx), int32_t(sy), int32_t(dx), int32_t(dy), int32_t(W), int32_t(H)};
    if (road.kind == PieceRoad::kToWindow) {
        if (!RoomFor(fx, false, nullptr, nullptr, nullptr, true, fx->newPicture, 0)) return false;
        gPieces.AddShow(r);
        return true;
    }
    // Into the background copy, and shown from there at the same place.
    if (!RoomFor(fx, true, fx->newPicture, d->backgroundCopy, nullptr, true, d->backgroundCopy, UPD_SCALE))
        return false;
    gPieces.AddPair(r, {r.dstX, r.dstY, r.dstX, r.dstY, r.width, r.height}, 0, 0);
    return true;
}

}  // namespace

void FXFlushPieces() { FlushPieces(); }

void FXReleasePieces() {
    FlushPieces();
    ForgetRoad();
    FreeMemory(gPieces.copies.rects);
    FreeMemory(gPieces.shows.rects);
    gPieces = {};
}

int32_t FXSpeedToStep(int32_t speed, int32_t distance, int32_t normal, int32_t fast, int32_t slow) {
    int32_t step = speed;
    switch (speed) {
        case VL_NORMALSPEED: step = distance / normal; break;
        case VL_FASTSPEED: step = distance / fast; break;
        case VL_SLOWSPEED: step = distance / slow; break;
        default: break;
    }
    return std::clamp(step, 1, kFXMaxStep);
}

int32_t FXFrameCount(int32_t distance, int32_t step, int32_t noClosingFrame) {
    if (distance <= 0) return 1;
    const int64_t s = std::max(step, 1);
    const int64_t frames = (int64_t{distance} + s - 1) / s + (noClosingFrame ? 0 : 1);
    return int32_t(std::min<int64_t>(frames, INT32_MAX));
}

void FXClipBlit(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w, int32_t h,
                int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
    if (sx < 0) {
        w += sx;
        if (w < 0) return;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        if (h < 0) return;
        dy -= sy;
        sy = 0;
    }
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    w = int32_t(std::min<int64_t>({w, int64_t{srcW} - sx, int64_t{dstW} - dx}));
    h = int32_t(std::min<int64_t>({h, int64_t{srcH} - sy, int64_t{dstH} - dy}));
    if (w > 0 && h > 0) BltBitMap(src, sx, sy, dst, dx, dy, w, h);
}

namespace {

void RefreshLayer(vlFXContext* fx, vlBitMap* src, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                  int32_t srcW, int32_t srcH, vlPlane* srcMask, vlPlane* srcAlpha, uint32_t flags, bool putOff);

// FXBlit; with putOff (a piece) the copy of a source without planes and a
// refresh that is one copy to the window are made at the frame's end.
// Without it, what is put off is made first.
void Blit(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, vlPlane* dstMask, vlPlane* dstAlpha, int32_t dx,
          int32_t dy, int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, vlPlane* srcMask,
          vlPlane* srcAlpha, vlFXContext* fx, uint32_t flags, bool putOff) {
    if (!putOff) FlushPieces();
    if (sx < 0 || sy < 0) return;
    const int32_t givenX = dx, givenY = dy, givenW = w, givenH = h, givenSX = sx, givenSY = sy;
    ClipBlitRect(nullptr, &sx, &sy, &dx, &dy, &w, &h, srcW, srcH, dstW, dstH, 0);
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0) return;
    vlPlane* const extraMask = fx != nullptr && !(flags & FXB_NOPROGRESS) ? fx->extraMask : nullptr;
    vlPlane* const extraAlpha = fx != nullptr && !(flags & FXB_NOPROGRESS) ? fx->extraAlpha : nullptr;
    bool putOffCopy = false;
    if (flags & FXB_FILL) {
        const bool opaque = (flags & FXB_OPAQUE) != 0;
        if (dstAlpha != nullptr) {
            FillAlphaPlaneRect(dstAlpha, dx, dy, w, h, opaque ? 255 : 0);
            if (extraAlpha != nullptr) FillAlphaPlaneRect(extraAlpha, dx, dy, w, h, opaque ? 255 : 0);
        } else {
            const int32_t mode = opaque ? MASKMODE_COPY : MASKMODE_ANDNOT;
            if (dstMask != nullptr) MaskRectFill(dstMask, dx, dy, w, h, mode);
            if (extraMask != nullptr) MaskRectFill(extraMask, dx, dy, w, h, mode);
        }
    } else {
        if (srcMask != nullptr) {
            if (dstMask != nullptr)
                MaskBltTemplate(srcMask, sx, sy, dstMask, dx, dy, w, h, (flags & FXB_ADD) ? MASKMODE_OR : MASKMODE_COPY);
            if (extraMask != nullptr) MaskRectFill(extraMask, dx, dy, w, h, MASKMODE_COPY);
        } else if (srcAlpha != nullptr) {
            if (dstAlpha != nullptr)
                MergeAlphaChannelClipped(srcAlpha, sx, sy, dstAlpha, dx, dy, w, h, srcW, srcH, dstW, dstH,
                                         (flags & FXB_ADD) ? 1 : 0, 0);
            if (extraAlpha != nullptr) FillAlphaPlaneRect(extraAlpha, dx, dy, w, h, 255);
        } else if (putOff && src != nullptr && dst != nullptr && fx != nullptr &&
                   RoomFor(fx, true, src, dst, dstMask, false, nullptr, 0)) {
            // A piece without planes: its copy and its mask bits wait for
            // the frame's end with the other pieces.
            gPieces.AddCopy({sx, sy, dx, dy, w, h});
            putOffCopy = true;
        } else if (dstMask != nullptr) {
            MaskRectFill(dstMask, dx, dy, w, h, MASKMODE_COPY);
        }
        if (src != nullptr && dst != nullptr && !putOffCopy) {
            if ((flags & FXB_THROUGH) && srcMask != nullptr) {
                BltMask(src, sx, sy, dst, dx, dy, w, h, srcMask);
            } else if ((flags & FXB_THROUGH) && srcAlpha != nullptr) {
                BlendBitMap(src, sx, sy, dst, dx, dy, w, h, srcAlpha);
            } else {
                BltBitMap(src, sx, sy, dst, dx, dy, w, h);
            }
        }
    }
    if (!(flags & FXB_NOREFRESH) && fx != nullptr && fx->layer != nullptr) {
        RefreshLayer(fx, src, givenSX, givenSY, givenX + fx->x, givenY + fx->y, givenW, givenH, srcW, srcH, srcMask,
                     srcAlpha, flags, putOff);
    }
}

}  // namespace

void FXBlit(vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, vlPlane* dstMask, vlPlane* dstAlpha, int32_t dx,
            int32_t dy, int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
            vlPlane* srcMask, vlPlane* srcAlpha, vlFXContext* fx, uint32_t flags) {
    Blit(src, sx, sy, dst, dstMask, dstAlpha, dx, dy, w, h, srcW, srcH, dstW, dstH, srcMask, srcAlpha, fx, flags, false);
}

void FXCompose(vlBitMap* src, vlBitMap* dst, vlPlane* dstMask, vlPlane* dstAlpha, int32_t w, int32_t h, int32_t srcW,
               int32_t srcH, int32_t dstW, int32_t dstH, vlPlane* srcMask, vlPlane* srcAlpha, vlFXContext* fx,
               uint32_t flags) {
    FXBlit(src, 0, 0, dst, dstMask, dstAlpha, 0, 0, w, h, srcW, srcH, dstW, dstH, srcMask, srcAlpha, fx, flags);
}

void FXRefreshLayer(vlFXContext* fx, vlBitMap* src, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                    int32_t h, int32_t srcW, int32_t srcH, vlPlane* srcMask, vlPlane* srcAlpha, uint32_t flags) {
    RefreshLayer(fx, src, sx, sy, dx, dy, w, h, srcW, srcH, srcMask, srcAlpha, flags, false);
}

namespace {

// The layer's fade words for the frame: its shadow and border at the alpha
// base for the blend effects, else its border by the frame's progress
// (unless "noborderfade").
void SetFades(vlFXContext* fx, vlLayer* l) {
    if (fx->noBorderFade) return;
    if (IsBlendEffect(fx->effect)) {
        l->shadowFade = l->borderFade = uint32_t(fx->alphaBase + 1);
        return;
    }
    // In floating point: in integers the level would jump from 0 to 255 on
    // the last frame.
    int32_t level = 255;
    if (fx->frameCount > 0) level = std::clamp(int32_t(double(fx->frame) * 255.0 / double(fx->frameCount)), 0, 255);
    if (fx->reverse) level = 255 - level;
    l->borderFade = uint32_t(level + 1);
}

void RefreshLayer(vlFXContext* fx, vlBitMap* src, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h,
                  int32_t srcW, int32_t srcH, vlPlane* srcMask, vlPlane* srcAlpha, uint32_t flags, bool putOff) {
    vlLayer* const l = fx->layer;
    vlDisplay* const d = CurrentDisplay;
    vlBGPic* const b = CurrentBGPic;
    if (l == nullptr || d == nullptr || b == nullptr) return;
    vlLayerState* const s = l->back;
    // A shadow, a border or a pixel-moving filter depends on the whole
    // image: the whole layer is drawn again.
    if (Decorated(l)) {
        GetLayerBounds(fx->vm, l, s, &dx, &dy, &w, &h);
        sx = sy = 0;
        srcW = w;
        srcH = h;
        if (l->shadowOn) FreeLayerShadowCache(l);
    }
    SetFades(fx, l);
    if (l->pixelMovingFilter) FreeLayerFilterCache(l);
    ClipBlitRect(s->clipRegion, &sx, &sy, &dx, &dy, &w, &h, srcW, srcH, b->displayedWidth, b->displayedHeight, 1);
    if (w <= 0 || h <= 0 || dx < 0 || dy < 0) return;
    const bool shaped = s->clipRegion != nullptr && s->clipRegion->shape != nullptr;
    if (!(flags & FXB_FILL) && !shaped && src != nullptr && srcMask == nullptr && srcAlpha == nullptr &&
        LayerShowsItself(l) && l->transparency == 0 && !Decorated(l) && d->outputKind == VL_OUTPUT_DISPLAY &&
        LayerIsUncovered(b, l)) {
        // Nothing lies over the piece and it is opaque: one copy.
        if (fx->backBufferMode) {
            FlushPieces();
            BltBitMap(src, sx, sy, d->backBuffer, dx, dy, w, h);
        } else if (putOff && RoomFor(fx, false, nullptr, nullptr, nullptr, true, src, 0)) {
            gPieces.AddShow({sx, sy, dx, dy, w, h});
        } else {
            FlushPieces();
            UpdateDisplayRect(src, sx, sy, d, dx, dy, w, h, 0);
        }
        return;
    }
    FlushPieces();
    Redraw(fx->vm, d, b, d->backBuffer, dx, dy, w, h, 0);
    if (fx->backBufferMode && !(flags & FXB_SHOW)) return;
    SafeBlt(fx->vm, d->backBuffer, dx, dy, nullptr, dx, dy, w, h, b->displayedWidth, b->displayedHeight,
            b->displayedWidth, b->displayedHeight, BLIT_NOCLIP | BLIT_NOSPRITES, nullptr, nullptr, nullptr);
}

}  // namespace

void FXRectFill(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour, uint32_t flags) {
    FlushPieces();
    vlDisplay* const d = CurrentDisplay;
    if (fx->layerMode && fx->layer != nullptr) {
        vlLayerState* const s = fx->layer->back;
        if (s->effectBitmap == nullptr) return;
        RectFill(s->effectBitmap, x, y, w, h, colour);
        if (!(flags & FXB_NOREFRESH)) {
            FXRefreshLayer(fx, s->effectBitmap, x, y, x + s->shownX, y + s->shownY, w, h, fx->width, fx->height,
                           s->effectMask, s->effectAlpha, 0);
        }
        return;
    }
    if (d == nullptr) return;
    if (vlBGPic* const b = CurrentBGPic; UnderKeptLayers(fx, d, b)) {
        // The fill is the frame's alone, never the picture's: under kept
        // layers it goes into the background copy only while the layers
        // are composed over it.
        int32_t cx = x, cy = y, cw = w, ch = h;
        ClipRectToSize(b->displayedWidth, b->displayedHeight, &cx, &cy, &cw, &ch);
        if (cw < 1 || ch < 1) return;
        if (vlBitMap* const saved = AllocVLBitMapPlain(cw, ch); saved != nullptr) {
            BltBitMap(d->backgroundCopy, cx, cy, saved, 0, 0, cw, ch);
            RectFill(d->backgroundCopy, cx, cy, cw, ch, colour);
            Redraw(fx->vm, d, b, d->backBuffer, cx, cy, cw, ch, 0);
            BltBitMap(saved, 0, 0, d->backgroundCopy, cx, cy, cw, ch);
            FreeVLBitMap(saved);
            if (!fx->backBufferMode) UpdateDisplayRect(d->backBuffer, cx, cy, d, cx, cy, cw, ch, UPD_SCALE);
            return;
        }
    }
    if (fx->backBufferMode) {
        RectFill(d->backBuffer, x, y, w, h, colour);
    } else if (fx->target != nullptr) {
        RectFill(fx->target, x, y, w, h, colour);
    } else {
        FillDisplayRect(d, x, y, w, h, colour);
    }
}

int32_t FXRefreshBuffers(vlFXContext* fx, int32_t which) {
    FlushPieces();
    vlDisplay* const d = CurrentDisplay;
    vlBGPic* const current = CurrentBGPic;
    int32_t done = 0;
    if (d == nullptr || fx->width < 1 || fx->height < 1) return 0;
    if ((which & 1) && current != nullptr && current->layersChanged && fx->oldPicture != nullptr) {
        if (fx->layer != nullptr) fx->layer->hidden = 1;
        Redraw(fx->vm, d, current, fx->oldPicture, 0, 0, fx->width, fx->height, VL_REDRAW_NOSPRITES);
        if (fx->layer != nullptr) fx->layer->hidden = 0;
        current->layersChanged = 0;
        done |= 1;
    }
    vlBGPic* const emu = fx->emuBGPic;
    if ((which & 2) && emu != nullptr && emu->layersChanged && fx->newPicture != nullptr) {
        Redraw(fx->vm, d, emu, fx->newPicture, 0, 0, fx->width, fx->height, VL_REDRAW_NOSPRITES);
        emu->layersChanged = 0;
        done |= 2;
    }
    return done;
}

int FXCopyDisplayRegion(vlFXContext* fx, vlBitMap* dst, int32_t x, int32_t y, int32_t w, int32_t h) {
    FlushPieces();
    vlDisplay* const d = CurrentDisplay;
    vlBGPic* const b = CurrentBGPic;
    if (d == nullptr || b == nullptr || dst == nullptr) return 0;
    const int32_t W = b->displayedWidth, H = b->displayedHeight;
    int32_t ox = 0, oy = 0;
    if (x < 0) {
        w += x;
        ox = -x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        oy = -y;
        y = 0;
    }
    w = std::min(w, W - x);
    h = std::min(h, H - y);
    if (w <= 0 || h <= 0) return 0;
    if (UnderKeptLayers(fx, d, b)) {
        // What the effect draws goes under the kept layers: it starts from
        // the background, not from the layers over it.
        BltBitMap(d->backgroundCopy, x, y, dst, ox, oy, w, h);
        return 0;
    }
    // Redraw composes at the picture's coordinates.
    vlBitMap* const temp = FXAllocBitmap(W, H);
    if (temp == nullptr) return ERR_MEM;
    Redraw(fx->vm, d, b, temp, x, y, w, h, VL_REDRAW_NOSPRITES);
    BltBitMap(temp, x, y, dst, ox, oy, w, h);
    FreeVLBitMap(temp);
    return 0;
}

int FXGetLayerSource(vlFXContext* fx, vlLayer* layer, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                     int32_t* width, int32_t* height, int32_t* ownsBitmap, int32_t* ownsMask, int32_t* ownsAlpha) {
    vlLayerState* const s = layer->back;
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t iw = 0, ih = 0;
    {
        LayerEffectImagesAside aside(s);
        if (const int err = GetLayerImages(fx->vm, layer, s, layer->pixelMovingFilter ? 0 : 1, 1, &b, &m, &a, &iw, &ih);
            err != 0)
            return err;
    }
    if (b == nullptr) return ERR_WRONGUSAGE;
    const int32_t w = s->shownWidth, h = s->shownHeight;
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    const bool atPart =
        HasPartOffset(layer->type) && b != s->bitmap && b != s->transformedBitmap && b != s->filteredBitmap;
    const int32_t px = atPart ? s->partX : 0, py = atPart ? s->partY : 0;
    bool owned = false;
    if (px != 0 || py != 0 || iw != w || ih != h) {
        // The shown part in a set of its own; what the image lacks stays
        // clear.
        vlOwnedImage cut;
        cut.bitmap = FXAllocBitmap(w, h);
        if (cut.bitmap == nullptr) return ERR_MEM;
        if (m != nullptr && (cut.mask = FXAllocMask(w, h)) == nullptr) return ERR_MEM;
        if (a != nullptr && (cut.alpha = FXAllocAlpha(w, h)) == nullptr) return ERR_MEM;
        const int32_t cw = std::min(w, iw - px), ch = std::min(h, ih - py);
        if (cw > 0 && ch > 0 && px >= 0 && py >= 0) {
            BltBitMap(b, px, py, cut.bitmap, 0, 0, cw, ch);
            if (m != nullptr) MaskBltTemplate(m, px, py, cut.mask, 0, 0, cw, ch, MASKMODE_COPY);
            if (a != nullptr) MergeAlphaChannelClipped(a, px, py, cut.alpha, 0, 0, cw, ch, iw, ih, w, h, 0, 0);
        }
        b = cut.bitmap;
        m = cut.mask;
        a = cut.alpha;
        cut.Release();
        owned = true;
    } else if (b == s->filteredBitmap || b == s->transformedBitmap) {
        // The layer's caches go whenever its look changes (a border, a
        // shadow, a filter, a transform), by roads that need not tell the
        // job: the job draws from a copy of its own.
        vlBitMap* cb = nullptr;
        vlPlane* cm = nullptr;
        vlPlane* ca = nullptr;
        if (const int err = FXCopyImages(b, m, a, &cb, &cm, &ca); err != 0) return err;
        b = cb;
        m = cm;
        a = ca;
        owned = true;
    }
    if (bitmap != nullptr) *bitmap = b;
    if (mask != nullptr) *mask = m;
    if (alpha != nullptr) *alpha = a;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (ownsBitmap != nullptr) *ownsBitmap = owned ? 1 : 0;
    if (ownsMask != nullptr) *ownsMask = owned && m != nullptr ? 1 : 0;
    if (ownsAlpha != nullptr) *ownsAlpha = owned && a != nullptr ? 1 : 0;
    if (owned && (bitmap == nullptr || mask == nullptr || alpha == nullptr)) {
        // Whatever the caller did not take goes.
        if (bitmap == nullptr) FreeVLBitMap(b);
        if (mask == nullptr) FreeMaskBitMap(m);
        if (alpha == nullptr) FreeAlphaBitMap(a);
    }
    return 0;
}

int FXCopyImages(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, vlBitMap** outBitmap, vlPlane** outMask,
                 vlPlane** outAlpha) {
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    if (const int err = CopyBitmapSet(bitmap, mask, alpha, 0, 0, bitmap->width, bitmap->height, 0, &b,
                                      mask != nullptr ? &m : nullptr, alpha != nullptr ? &a : nullptr);
        err != 0)
        return err;
    if (bitmap->alpha) {
        // Pixels that carry their alpha: the bytes past each row's end
        // take part in alpha blits.
        ClearBitmap32(b, 1);
        b->alpha = bitmap->alpha;
    }
    *outBitmap = b;
    *outMask = m;
    *outAlpha = a;
    return 0;
}

void FXEnsureLayerBorder(vlFXContext* fx, vlLayer* layer) {
    LayerEffectImagesAside aside(layer->back);
    EnsureLayerBorder(fx->vm, layer, layer->back);
}

void FXFillBuffer(vlPlane* alpha, vlPlane* mask, vlPlane* sourceAlpha, int32_t w, int32_t h) {
    if (alpha == nullptr || w < 1 || h < 1) return;
    if (mask != nullptr) {
        MaskToBytes(mask, 0, 0, alpha, 0, 0, w, h, 255);
    } else if (sourceAlpha != nullptr) {
        MergeAlphaChannelClipped(sourceAlpha, 0, 0, alpha, 0, 0, w, h, w, h, w, h, 0, 0);
    } else {
        std::memset(alpha->memory, 255, size_t(alpha->bytesPerRow) * size_t(h));
    }
}

vlBitMap* FXAllocBitmap(int32_t w, int32_t h) {
    vlBitMap* b = AllocVLBitMapPlain(std::max(w, 1), std::max(h, 1));
    if (b != nullptr) RectFill(b, 0, 0, b->width, b->height, 0);
    return b;
}

vlPlane* FXAllocMask(int32_t w, int32_t h) { return AllocMaskBitMap(nullptr, std::max(w, 1), std::max(h, 1), 1); }

vlPlane* FXAllocAlpha(int32_t w, int32_t h) { return AllocAlphaBitMap(std::max(w, 1), std::max(h, 1), 1); }

// ---------------------------------------------------------------------------
// The routines' protocol

int FXAllocState(vlFXContext* fx, size_t size) {
    fx->state = AllocMemory(size, 1);
    return fx->state != nullptr ? 0 : ERR_MEM;
}

void FXBeginFrame(vlFXContext* fx) {
    ForgetRoad();
    if (fx->frame == 0 && fx->layer != nullptr) {
        fx->layer->hidden = 0;
        fx->layer->heldBack = 0;
    }
}

void FXDrawPiece(vlFXContext* fx, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, x, y, w, h);
    // Pieces reaching beyond the picture are cut to it.
    const int64_t x2 = std::min<int64_t>(int64_t{x} + w, fx->width);
    const int64_t y2 = std::min<int64_t>(int64_t{y} + h, fx->height);
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x2 <= x || y2 <= y) return;
    w = int32_t(x2 - x);
    h = int32_t(y2 - y);
    if (const PieceRoad& road = RoadFor(fx); road.kind != PieceRoad::kEach && PutOffPiece(fx, road, x, y, w, h))
        return;
    if (!fx->layerMode || fx->layer == nullptr) {
        FlushPieces();
        vlBGPic* const b = CurrentBGPic;
        SafeBlt(fx->vm, fx->newPicture, x, y, fx->target, fx->x + x, fx->y + y, w, h, fx->width, fx->height,
                fx->targetWidth, fx->targetHeight, fx->blitFlags, fx->newMask, fx->newAlpha,
                b != nullptr ? b->clipRegion : nullptr);
        return;
    }
    vlLayerState* const s = fx->layer->back;
    uint32_t flags = fx->reverse ? FXB_FILL : 0;
    if (fx->seeking || fx->wholeLayerRefresh) flags |= FXB_NOREFRESH;
    Blit(fx->newPicture, x, y, s->effectBitmap, s->effectMask, s->effectAlpha, x, y, w, h, fx->width, fx->height,
         fx->width, fx->height, fx->newMask, fx->newAlpha, fx, flags, true);
}

void FXEndFrame(vlFXContext* fx) {
    FlushPieces();
    ForgetRoad();
    if (!fx->seeking) {
        vlDisplay* const d = CurrentDisplay;
        if (fx->wholeLayerRefresh && fx->layer != nullptr) {
            vlLayerState* const s = fx->layer->back;
            FXRefreshLayer(fx, s->effectBitmap, 0, 0, s->shownX, s->shownY, s->shownWidth, s->shownHeight, fx->width,
                           fx->height, s->effectMask, s->effectAlpha, FXB_SHOW);
        } else if (fx->backBufferMode && d != nullptr && d->backBuffer != nullptr) {
            UpdateDisplayRect(d->backBuffer, 0, 0, d, 0, 0, fx->targetWidth, fx->targetHeight, UPD_SCALE);
        }
    }
    fx->frame++;
}
