// STAR and SUN (a star and an ellipse grow from the centre until they
// cover the picture) and CLOCKWIPE (a hand sweeps clockwise from twelve
// o'clock). Each frame's polygon is clipped to the picture and rasterised
// into a shape mask that is never cleared, so the area revealed adds up;
// the new picture is drawn through it. Every frame can be drawn directly;
// the same frames hide a layer by clearing its planes inside the shape.

#include <algorithm>

#include "core/errors.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/planeops.h"
#include "fx/draw.h"
#include "fx/families.h"
#include "fx/whole.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

namespace {

// Room for the ellipse's 363 points and what clipping adds to them.
constexpr int32_t kPoints = 1024;

struct Shape {
    vlBitMap* work;
    vlPlane* mask;   // the area revealed so far
    vlPlane* alpha;  // the new alpha through the mask (showing a picture with alpha)
    vlPoint* points[2];
    int32_t* fill;  // FillPolygonMask's work
};

int SetUpShape(vlFXContext* fx, Shape* c) {
    const int32_t w = fx->width, h = fx->height;
    c->work = FXAllocBitmap(w, h);
    c->mask = FXAllocMask(w, h);
    if (c->work == nullptr || c->mask == nullptr) return ERR_MEM;
    if (fx->newAlpha != nullptr && !fx->reverse && (c->alpha = FXAllocAlpha(w, h)) == nullptr) return ERR_MEM;
    for (vlPoint*& p : c->points) {
        if ((p = static_cast<vlPoint*>(AllocMemoryArray(kPoints, sizeof(vlPoint), 1))) == nullptr) return ERR_MEM;
    }
    c->fill = static_cast<int32_t*>(AllocMemoryArray(2 * kPoints, sizeof(int32_t), 1));
    return c->fill == nullptr ? ERR_MEM : 0;
}

void FreeShape(Shape* c) {
    FreeVLBitMap(c->work);
    FreeMaskBitMap(c->mask);
    FreeAlphaBitMap(c->alpha);
    FreeMemory(c->points[0]);
    FreeMemory(c->points[1]);
    FreeMemory(c->fill);
    *c = {};
}

// The n points in points[0] clipped to the picture against the left, top,
// right and bottom edges in turn; the result is in points[0]. Its count.
int32_t ClipToPicture(const vlFXContext* fx, Shape* c, int32_t n) {
    const int32_t limits[4] = {0, 0, fx->width - 1, fx->height - 1};
    for (int32_t edge = 0; edge < 4 && n > 0; edge++) {
        if (2 * n > kPoints) return 0;
        n = ClipPolygonEdge(n, c->points[0], c->points[1], limits[edge], edge);
        std::swap(c->points[0], c->points[1]);
    }
    return n;
}

// A direct frame starts from nothing revealed: the old picture in plain
// mode, the layer transparent when showing and whole when hiding; the
// shape mask and alpha emptied. A frame redrawn after a layer change keeps
// what it has.
void StartDirect(vlFXContext* fx, Shape* c) {
    if (fx->reseek) return;
    if (fx->layerMode && fx->reverse) {
        vlLayerState* const s = fx->layer->back;
        const int32_t w = fx->width, h = fx->height;
        FXCompose(fx->newPicture, s->effectBitmap, s->effectMask, s->effectAlpha, w, h, w, h, w, h, fx->newMask,
                  fx->newAlpha, fx, FXB_NOREFRESH);
    } else {
        FXStartDirectFrame(fx, true);
    }
    MaskRectFill(c->mask, 0, 0, fx->width, fx->height, MASKMODE_ANDNOT);
    if (c->alpha != nullptr) FillAlphaPlaneRect(c->alpha, 0, 0, fx->width, fx->height, 0);
}

// Rasterises the clipped polygon of n points into the shape mask and draws
// the rectangle (sx, sy, sw, sh) of the new picture through it, or, hiding
// a layer, clears the layer's planes inside the shape.
void DrawShape(vlFXContext* fx, Shape* c, int32_t n, int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
    const int32_t w = fx->width, h = fx->height;
    if (n >= 3) FillPolygonMask(c->mask, &c->points[0][0].x, n, c->fill);
    if (fx->layerMode && fx->reverse) {
        vlLayerState* const s = fx->layer->back;
        FXTellWholePiece(fx);
        if (fx->newAlpha == nullptr) {
            if (s->effectMask != nullptr) MaskBltTemplate(c->mask, 0, 0, s->effectMask, 0, 0, w, h, MASKMODE_ANDNOT);
        } else {
            MaskToAlpha(c->mask, s->effectAlpha, fx->newAlpha, w, h, 1);
        }
        return;
    }
    vlPlane* mask = c->mask;
    vlPlane* alpha = nullptr;
    if (fx->newMask != nullptr) {
        MaskBltTemplate(fx->newMask, 0, 0, c->mask, 0, 0, w, h, MASKMODE_AND);
    } else if (fx->newAlpha != nullptr && c->alpha != nullptr) {
        MaskToAlpha(c->mask, c->alpha, fx->newAlpha, w, h, 0);
        mask = nullptr;
        alpha = c->alpha;
    }
    if (sw <= 0 || sh <= 0) return;
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, sx, sy, sw, sh);
    FXBlitLayered(fx->newPicture, sx, sy, fx->target, fx->x + sx, fx->y + sy, sw, sh, w, h, fx->targetWidth,
                  fx->targetHeight, fx->blitFlags, fx->mode == 2 ? FXB_NOPROGRESS | FXB_NOREFRESH : FXB_NOPROGRESS,
                  fx->oldPicture, mask, c->work, alpha, fx);
}

// Showing, the pieces refreshed themselves; hiding a layer rewrote its
// planes, and the whole layer is brought to the screen.
void PresentShape(vlFXContext* fx) {
    if (fx->layerMode && fx->reverse) {
        FXPresent(fx);
    } else {
        FXEndFrame(fx);
    }
}

// The done frame of the three: the whole new picture through its own
// planes (refreshed as the shapes' pieces are), or the layer cleared. A
// shape that fills nothing (a picture one pixel high or wide) or that
// missed a corner still ends with the target shown.
void DrawWhole(vlFXContext* fx, Shape* c) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->layerMode && fx->reverse) {
        FXClearLayerRect(fx, 0, 0, w, h);
        return;
    }
    if (FXObserver.piece != nullptr) FXObserver.piece(fx, 0, 0, w, h);
    FXBlitLayered(fx->newPicture, 0, 0, fx->target, fx->x, fx->y, w, h, w, h, fx->targetWidth, fx->targetHeight,
                  fx->blitFlags, fx->mode == 2 ? FXB_NOREFRESH : 0, fx->oldPicture, fx->newMask, c->work,
                  fx->newAlpha, fx);
}

// The side that grows with p and the other in the picture's proportions,
// at least `least`.
void Proportions(const vlFXContext* fx, int32_t p, int32_t least, int32_t* sw, int32_t* sh) {
    const int32_t w = fx->width, h = fx->height;
    const double ratio = double(std::min(w, h)) / double(std::max(w, h));
    const int32_t other = std::max(least, int32_t(double(p) * ratio + 1.0));
    *sw = w < h ? other : p;
    *sh = w < h ? p : other;
}

// STAR's and SUN's step and first size.
int32_t GrowStep(vlFXContext* fx, int32_t* first) {
    int32_t s = FXSpeedToStep(fx->speed, std::max(fx->width, fx->height), 12, 6, 24);
    if (s > 100) {
        s = 100;
        *first = 110;
    } else if (s < 1) {
        s = 1;
        *first = 11;
    } else {
        *first = s + 10;
    }
    return s;
}

// STAR's and SUN's state: the shape and the size.
struct GrowState {
    Shape c;
    int32_t p;
};

// ---------------------------------------------------------------------------
// STAR

}  // namespace

int FXStar(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(GrowState)); err != 0) return err;
        auto* st = FXState<GrowState>(fx);
        const int32_t s = GrowStep(fx, &st->p);
        fx->speed = s;
        if (w >= h) {
            fx->frameCount = FXFrameCount(4 * w - s - 10, s, 0);
        } else {
            // The sizes up to the first whose width reaches 4w.
            int32_t frames = 1;
            for (int64_t size = st->p; int32_t(double(size) * w / h + 1.0) < 4 * w; size += s) frames++;
            fx->frameCount = frames;
        }
        return SetUpShape(fx, &st->c);
    }
    auto* st = FXState<GrowState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->p = int32_t(std::min<int64_t>(int64_t{s} * fx->frame + 10, 1 << 28));
        StartDirect(fx, &st->c);
    }
    int32_t sw = 0, sh = 0;
    Proportions(fx, st->p, 1, &sw, &sh);
    if (sw >= 4 * w) {
        *done = 1;
        DrawWhole(fx, &st->c);
    } else {
        const int32_t bx = (w - sw) / 2, by = (h - sh) / 2;
        const int32_t a = int32_t(0.4 * sw), b = int32_t(0.3 * sw), c = int32_t(0.375 * sh), d = int32_t(0.6 * sh);
        const vlPoint star[11] = {{0, c},          {a, c},
                                  {sw / 2, 0},     {sw - a, c},
                                  {sw - 1, c},     {sw - b, d},
                                  {sw - sw / 5, sh - 1}, {sw / 2, sh - sh / 4},
                                  {sw / 5, sh - 1}, {b, d},
                                  {0, c}};
        for (int32_t i = 0; i < 11; i++) st->c.points[0][i] = {star[i].x + bx, star[i].y + by};
        const int32_t n = ClipToPicture(fx, &st->c, 11);
        DrawShape(fx, &st->c, n, std::max(bx, 0), std::max(by, 0), std::min(sw, w), std::min(sh, h));
    }
    st->p += s;
    if (!direct) PresentShape(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// SUN

namespace {

// The ellipse of size p clipped to the picture into points[0]; true when
// it covers the whole picture (every clipped point a corner).
bool SunPolygon(const vlFXContext* fx, Shape* c, int32_t p, int32_t* n) {
    const int32_t w = fx->width, h = fx->height;
    int32_t ew = 0, eh = 0;
    Proportions(fx, p, 3, &ew, &eh);
    ew = std::max(ew, 3);
    eh = std::max(eh, 3);
    ew += ew % 2 == 0 ? 1 : 0;
    eh += eh % 2 == 0 ? 1 : 0;
    const int32_t count = EllipsePoints(c->points[0], ew / 2, eh / 2, 0, 360);
    const int32_t dx = (w - ew) / 2, dy = (h - eh) / 2;
    for (int32_t i = 0; i < count; i++) c->points[0][i].x += dx, c->points[0][i].y += dy;
    *n = ClipToPicture(fx, c, count);
    bool covered = *n > 0;
    for (int32_t i = 0; i < *n; i++) {
        const vlPoint q = c->points[0][i];
        covered &= (q.x == 0 || q.x == w - 1) && (q.y == 0 || q.y == h - 1);
    }
    return covered;
}

}  // namespace

int FXSun(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(GrowState)); err != 0) return err;
        auto* st = FXState<GrowState>(fx);
        const int32_t s = GrowStep(fx, &st->p);
        fx->speed = s;
        if (const int err = SetUpShape(fx, &st->c); err != 0) return err;
        // A dry run counts the frames; nothing else changes.
        int32_t frames = 1, n = 0;
        for (int32_t p = st->p; !SunPolygon(fx, &st->c, p, &n); p += s) frames++;
        fx->frameCount = frames;
        return 0;
    }
    auto* st = FXState<GrowState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->p = int32_t(std::min<int64_t>(int64_t{s} * fx->frame + 10, 1 << 28));
        StartDirect(fx, &st->c);
    }
    int32_t n = 0;
    if (SunPolygon(fx, &st->c, st->p, &n)) {
        *done = 1;
        DrawWhole(fx, &st->c);
    } else {
        DrawShape(fx, &st->c, n, 0, 0, w, h);
    }
    st->p += s;
    if (!direct) PresentShape(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// CLOCKWIPE

namespace {

struct ClockState {
    Shape c;
    vlPoint hand, previous;
    int32_t edge;  // 0 top right of twelve, 1 right, 2 bottom, 3 left, 4 top, 5 done
    int32_t previousEdge;
};

void StartHand(const vlFXContext* fx, ClockState* st) {
    st->previous = {fx->width / 2, 0};
    st->hand = {fx->width / 2 + fx->speed, 0};
    st->edge = st->previousEdge = 0;
}

// The hand moves s along the border, clockwise, turning the corners it
// passes; on the top edge again it stops one pixel past twelve.
void MoveHand(const vlFXContext* fx, ClockState* st) {
    const int32_t r = fx->width - 1, b = fx->height - 1;
    st->previous = st->hand;
    st->previousEdge = st->edge;
    vlPoint& p = st->hand;
    switch (st->edge) {
        case 0: p.x += fx->speed; break;
        case 1: p.y += fx->speed; break;
        case 2: p.x -= fx->speed; break;
        case 3: p.y -= fx->speed; break;
        default: p.x += fx->speed; break;
    }
    // A small picture may pass more than one corner in a move.
    for (;;) {
        if (st->edge == 0 && p.x > r) {
            p = {r, p.x - r};
            st->edge = 1;
        } else if (st->edge == 1 && p.y > b) {
            p = {r + b - p.y, b};
            st->edge = 2;
        } else if (st->edge == 2 && p.x < 0) {
            p = {0, b + p.x};
            st->edge = 3;
        } else if (st->edge == 3 && p.y < 0) {
            p = {-p.y, 0};
            st->edge = 4;
        } else {
            break;
        }
    }
    if (st->edge == 4 && p.x >= fx->width / 2 + 1) {
        p.x = fx->width / 2 + 1;
        st->edge = 5;
    }
}

// The corners of the border the hand passes from edge `from` to edge `to`
// (corner i ends edge i).
int32_t CornersPassed(const vlFXContext* fx, int32_t from, int32_t to, vlPoint* out) {
    const vlPoint corners[4] = {{fx->width - 1, 0}, {fx->width - 1, fx->height - 1}, {0, fx->height - 1}, {0, 0}};
    int32_t n = 0;
    for (int32_t i = from; i < std::min(to, 4); i++) out[n++] = corners[i];
    return n;
}

}  // namespace

int FXClockWipe(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(ClockState)); err != 0) return err;
        auto* st = FXState<ClockState>(fx);
        const int32_t v = fx->speed;
        fx->speed = v == VL_FASTSPEED ? 15 : v == VL_NORMALSPEED ? 10 : v == VL_SLOWSPEED ? 5 : std::clamp(v, 1, 30);
        if (const int err = SetUpShape(fx, &st->c); err != 0) return err;
        // A dry run counts the frames, then the hand starts again.
        StartHand(fx, st);
        int32_t frames = 1;
        for (; st->edge != 5; frames++) MoveHand(fx, st);
        fx->frameCount = frames;
        StartHand(fx, st);
        return 0;
    }
    auto* st = FXState<ClockState>(fx);
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    const vlPoint centre{w / 2, h / 2};
    vlPoint* const pts = st->c.points[0];
    int32_t n = 0;
    pts[n++] = centre;
    int32_t sx = 0, sy = 0;
    if (direct) {
        StartDirect(fx, &st->c);
        StartHand(fx, st);
        for (int32_t i = 1; i < fx->frame && st->edge != 5; i++) MoveHand(fx, st);
    } else {
        // The wedge's box: the centre, both hand points and the corners
        // the last move passed (a small picture's may pass several).
        vlPoint passed[4];
        const int32_t count = CornersPassed(fx, st->previousEdge, st->edge, passed);
        sx = std::min({centre.x, st->previous.x, st->hand.x});
        sy = std::min({centre.y, st->previous.y, st->hand.y});
        for (int32_t i = 0; i < count; i++) sx = std::min(sx, passed[i].x), sy = std::min(sy, passed[i].y);
    }
    if (st->edge == 5) {
        *done = 1;
        DrawWhole(fx, &st->c);
    } else {
        // The sector swept from twelve to the hand (a direct frame draws
        // it over the whole picture): it holds this frame's wedge and every
        // corner passed, and filling it whole leaves no seam along the
        // hand's last line, which two wedges filled apart can.
        pts[n++] = {w / 2, 0};
        n += CornersPassed(fx, 0, st->edge, pts + n);
        pts[n++] = st->hand;
        pts[n++] = centre;
        n = ClipToPicture(fx, &st->c, n);
        sx = std::max(sx, 0);
        sy = std::max(sy, 0);
        DrawShape(fx, &st->c, n, sx, sy, w - sx, h - sy);
    }
    MoveHand(fx, st);
    if (!direct) PresentShape(fx);
    return 0;
}

void FXStarCleanup(vlFXContext* fx, int32_t) { FreeShape(&FXState<GrowState>(fx)->c); }
void FXSunCleanup(vlFXContext* fx, int32_t) { FreeShape(&FXState<GrowState>(fx)->c); }
void FXClockWipeCleanup(vlFXContext* fx, int32_t) { FreeShape(&FXState<ClockState>(fx)->c); }
