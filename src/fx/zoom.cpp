// STRETCH and ZOOM by direction (the new picture scaled from a side, a
// centre line or an anchor to its size), ZOOMIN and ZOOMOUT (the old
// picture shrinks or magnifies away, the new one comes back) and SLIDE
// (the old picture slides out, the new one in). Every frame can be drawn
// directly.

#include <algorithm>
#include <cstdlib>

#include "display/display.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/whole.h"
#include "image/bgpic.h"
#include "platform/bitmap.h"

namespace {

// A rectangle in effect-rectangle coordinates; a width or height of zero stands for nothing to
// draw.
struct Box {
    int32_t x, y, w, h;
};

// Kept between calls. p is a moving edge or a size in pixels, depending on the effect, and last
// lets the next layer-mode step clear what the new rectangle no longer covers.
struct StretchState {
    int32_t p;
    Box last;  // the rectangle drawn last
};

// The other effects of each family are reached by their offset from these values, so the switches
// and tables below depend on the numbering being contiguous.
constexpr int32_t FX_STRETCHLEFT = 55, FX_ZOOMCENTER = 61, FX_SLIDELEFT = 101, FX_ZOOMIN = 118;

// The range p runs through: the side that changes for a stretch, the longer side for the anchored
// zooms, whose shorter side is derived from it in StretchRect.
int32_t StretchDistance(const vlFXContext* fx) {
    const int32_t e = fx->effect - FX_STRETCHLEFT;
    if (e == 0 || e == 1 || e == 5) return fx->width;
    if (e >= 2 && e <= 4) return fx->height;
    return std::max(fx->width, fx->height);
}

// STRETCHRIGHT and STRETCHBOTTOM count down when showing; hiding turns
// every direction round.
bool CountsDown(const vlFXContext* fx) {
    // The inequality acts as an exclusive or: offsets 1 and 3 count down unless reverse is set,
    // and the others count down only when it is set.
    return (fx->effect == FX_STRETCHLEFT + 1 || fx->effect == FX_STRETCHLEFT + 3) != (fx->reverse != 0);
}

// In cases 1 and 3 p is the near edge rather than the size, so the rectangle grows as p falls;
// that is why CountsDown singles these two out.
Box StretchRect(const vlFXContext* fx, int32_t p, bool final) {
    const int32_t w = fx->width, h = fx->height;
    switch (fx->effect - FX_STRETCHLEFT) {
        case 0: return {0, 0, p, h};
        case 1: return {p, 0, w - p, h};
        case 2: return {0, 0, w, p};
        case 3: return {0, p, w, h - p};
        case 4: return {0, (h - p) / 2, w, p};
        case 5: return {(w - p) / 2, 0, p, h};
        default: break;
    }
    int32_t zw = 0, zh = 0;
    // The last frame takes its size from the direction, not from p: the whole area when showing,
    // nothing when hiding. Without this the minimum of 1 below would keep the shorter side from
    // reaching zero.
    if (final) {
        if (!fx->reverse) zw = w, zh = h;
    } else if (w >= h) {
        // The longer side is p and the other keeps the proportions: with 640 x 480 and p = 100 the
        // box is 100 x 75. The product is taken in 64 bits so that it can't overflow.
        zw = p;
        zh = std::max(1, int32_t(int64_t{p} * h / w));
    } else {
        zh = p;
        zw = std::max(1, int32_t(int64_t{p} * w / h));
    }
    // Placement of each anchor: 0 near edge, 1 centred, 2 far edge.
    static constexpr int kX[9] = {1, 1, 2, 2, 2, 1, 0, 0, 0};
    static constexpr int kY[9] = {1, 0, 0, 1, 2, 2, 2, 1, 0};
    const int a = fx->effect - FX_ZOOMCENTER;
    const auto place = [](int where, int32_t total, int32_t size) {
        return where == 0 ? 0 : where == 2 ? total - size : (total - size) / 2;
    };
    return {place(kX[a], w, zw), place(kY[a], h, zh), zw, zh};
}

// The scaled set shown opaque over the old picture (plain mode).
void ShowOverOld(vlFXContext* fx, vlBitMap* b, vlPlane* m, vlPlane* a, const Box& r) {
    vlBitMap* shown = b;
    vlBitMap* work = nullptr;
    // A masked picture can't go up opaque as it is, so it is first composed over the same part of
    // the old picture. If no work bitmap can be had, shown still points at b and the picture
    // appears without its mask.
    if (m != nullptr || a != nullptr) {
        work = FXAllocBitmap(r.w, r.h);
        if (work != nullptr) {
            FXClipBlit(fx->oldPicture, r.x, r.y, work, 0, 0, r.w, r.h, fx->width, fx->height, r.w, r.h);
            SafeBlt(fx->vm, b, 0, 0, work, 0, 0, r.w, r.h, r.w, r.h, r.w, r.h, BLIT_NOCLIP | BLIT_NOSPRITES, m, a,
                    nullptr);
            shown = work;
        }
    }
    FXPut(fx, shown, nullptr, nullptr, 0, 0, r.x, r.y, r.w, r.h, r.w, r.h, 0);
    FreeVLBitMap(work);
}

}  // namespace

// Mode 0 sets up the state and the frame count, mode 2 draws one frame from its number alone, and
// other modes continue from the p and last that the previous call left.
int FXStretch(vlFXContext* fx, int32_t* done) {
    const int32_t D = StretchDistance(fx);
    const bool down = CountsDown(fx);
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(StretchState)); err != 0) return err;
        const int32_t s = FXSpeedToStep(fx->speed, D, 30, 10, 80);
        // From here on speed holds the step in pixels; the later calls read it back as s.
        fx->speed = s;
        auto* st = FXState<StretchState>(fx);
        st->p = down ? D - s : s;
        // Starting with the whole area makes the first layer-mode step clear everything outside
        // its rectangle.
        st->last = {0, 0, fx->width, fx->height};
        fx->frameCount = FXFrameCount(D - s, s, 0);
        return 0;
    }
    auto* st = FXState<StretchState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (fx->bgpicEmu) FXRefreshBuffers(fx, 3);
    if (direct) st->p = FXDirectProgress(fx, s, D, down);
    bool final = false;
    // The step seldom divides the distance, so the overshoot is cut: with D = 640 and s = 30, p
    // goes from 630 to 660 and is set to 640, which ends the run.
    if (!down && st->p >= D) {
        st->p = D;
        final = true;
    } else if (down && st->p <= 0) {
        st->p = 0;
        final = true;
    }
    if (final) *done = 1;
    const Box r = StretchRect(fx, st->p, final);
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    if (const int err = FXScale(fx->newPicture, fx->newMask, fx->newAlpha, 0, 0, fx->width, fx->height, r.w, r.h, &b, &m, &a);
        err != 0)
        return err;
    if (direct) FXStartDirectFrame(fx, true);
    if (fx->layerMode && !direct) {
        // What the last rectangle covered outside the new one goes.
        const Box& l = st->last;
        const int32_t right = r.x + r.w, bottom = r.y + r.h;
        if (r.w <= 0 || r.h <= 0) {
            FXClearLayerRect(fx, l.x, l.y, l.w, l.h);
        } else {
            // The strips above, left, right and below overlap at the corners. Going from 640 x 480
            // to a left-anchored 630 x 480, only the right one has an area, 10 wide at x = 630; on
            // a side that has grown the size comes out negative.
            FXClearLayerRect(fx, l.x, l.y, l.w, r.y - l.y);
            FXClearLayerRect(fx, l.x, l.y, r.x - l.x, l.h);
            FXClearLayerRect(fx, right, l.y, l.x + l.w - right, l.h);
            FXClearLayerRect(fx, l.x, bottom, l.w, l.y + l.h - bottom);
        }
    }
    // An empty rectangle yields no bitmap, so the last frame of hiding only clears.
    if (b != nullptr) {
        if (fx->layerMode) {
            FXPut(fx, b, m, a, 0, 0, r.x, r.y, r.w, r.h, r.w, r.h, 0);
        } else {
            ShowOverOld(fx, b, m, a, r);
        }
    }
    FXFreeSet(b, m, a);
    st->p = down ? st->p - s : st->p + s;
    st->last = r;
    if (!direct) FXPresent(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// ZOOMIN and ZOOMOUT

namespace {

// p runs up to twice the longer side: the old picture belongs to the first half, the new one to
// the second.
struct ZoomState {
    Box last;
    int32_t p;
    uint32_t colour;
};

// The longer side is the distance of p from D, so the box shrinks to 1 at p = D and grows again
// after it. With 640 x 480 and p = 30 it is 610 x 458 at (15, 11).
Box ZoomRect(const vlFXContext* fx, int32_t p, int32_t D) {
    const int32_t w = fx->width, h = fx->height;
    const int32_t t = std::max(1, std::abs(p - D));
    Box r{};
    if (w < h) {
        r.h = t;
        r.w = int32_t(double(t) * w / h + 1.0);
        if (r.w < 1) r.w = 1;
        r.x = (w - r.w) / 2;
        r.y = (h - t) / 2;
    } else {
        r.w = t;
        r.h = int32_t(double(t) * h / w + 1.0);
        if (r.h < 1) r.h = 1;
        r.y = (h - r.h) / 2;
        r.x = (w - t) / 2;
    }
    // The added 1.0 can overshoot by a pixel: for 320 x 480 at p = 0 the width comes to 321 and is
    // cut to 320.
    r.w = std::min(r.w, w);
    r.h = std::min(r.h, h);
    return r;
}

}  // namespace

int FXZoomInOut(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height, D = std::max(w, h);
    const bool in = fx->effect == FX_ZOOMIN;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(ZoomState)); err != 0) return err;
        const int32_t s = FXSpeedToStep(fx->speed, D, 60, 30, 120);
        fx->speed = s;
        auto* st = FXState<ZoomState>(fx);
        st->last = {0, 0, w, h};
        st->p = s;
        st->colour = FXParameterColour(fx);
        fx->frameCount = FXFrameCount(2 * D - s, s, 0);
        return 0;
    }
    auto* st = FXState<ZoomState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->p = FXDirectProgress(fx, s, 2 * D, false);
        // A direct frame has no earlier bands to build on, so the whole area gets the colour
        // before the picture is drawn.
        if (in) FXFill(fx, 0, 0, w, h, st->colour);
    }
    Box r{0, 0, w, h};
    if (st->p >= 2 * D) {
        st->p = 2 * D;
        *done = 1;
    } else {
        r = ZoomRect(fx, st->p, D);
    }
    // At p = D exactly, the old picture is still the source.
    const bool second = st->p > D;
    if (fx->bgpicEmu) FXRefreshBuffers(fx, second ? 2 : 3);
    vlBitMap* const source = second ? fx->newPicture : fx->oldPicture;
    vlBitMap* b = nullptr;
    if (in) {
        if (const int err = FXScale(source, nullptr, nullptr, 0, 0, w, h, r.w, r.h, &b, nullptr, nullptr); err != 0)
            return err;
        FXPut(fx, b, nullptr, nullptr, 0, 0, r.x, r.y, r.w, r.h, r.w, r.h, 0);
        if (!direct && !second) {
            // The bands between the last rectangle and this one.
            const Box& l = st->last;
            const auto fill = [fx, st](int32_t x, int32_t y, int32_t bw, int32_t bh) {
                FXFill(fx, x, y, bw, bh, st->colour);
            };
            // For 640 x 480 and a first step of 30 the side bands are 15 wide and the top and
            // bottom ones 11 high.
            fill(l.x, l.y, r.x - l.x, l.h);
            fill(l.x, l.y, l.w, r.y - l.y);
            fill(r.x + r.w, l.y, l.x + l.w - (r.x + r.w), l.h);
            fill(l.x, r.y + r.h, l.w, l.y + l.h - (r.y + r.h));
        }
        st->last = r;
    } else {
        // Here the box selects a part of the source, which is scaled up to the full area: a
        // shrinking box magnifies the old picture, a growing one brings the new picture back to
        // its normal size.
        if (const int err = FXScale(source, nullptr, nullptr, r.x, r.y, r.w, r.h, w, h, &b, nullptr, nullptr); err != 0)
            return err;
        FXPut(fx, b, nullptr, nullptr, 0, 0, 0, 0, w, h, w, h, 0);
    }
    FreeVLBitMap(b);
    st->p += s;
    if (!direct) FXPresent(fx);
    return 0;
}

// ---------------------------------------------------------------------------
// SLIDE

namespace {

// x and y are where the next step of a picture moving right or down finds the strip it uncovers.
struct SlideState {
    int32_t p;
    int32_t x, y;  // where the last picture was drawn
    uint32_t colour;
};

// Where the picture of progress p goes: the old one in the first half,
// the new one in the second.
void SlidePlace(const vlFXContext* fx, int32_t p, int32_t* x, int32_t* y) {
    const int32_t w = fx->width, h = fx->height, D = fx->effect <= FX_SLIDELEFT + 1 ? w : h;
    // The half changes after p = D, the same test FXSlide uses to choose the picture; the two must
    // agree. The new picture returns over the edge where the old one left: with w = 640, case 0
    // puts it at x = 580 for p = 700.
    const bool first = p <= D;
    *x = *y = 0;
    switch (fx->effect - FX_SLIDELEFT) {
        case 0: *x = first ? p : 2 * w - p; break;
        case 1: *x = first ? -p : p - 2 * w; break;
        case 2: *y = first ? p : 2 * h - p; break;
        default: *y = first ? -p : p - 2 * h; break;
    }
}

}  // namespace

int FXSlide(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const bool across = fx->effect <= FX_SLIDELEFT + 1;
    const int32_t D = across ? w : h;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(SlideState)); err != 0) return err;
        // The step is held to 30 pixels at most, whatever FXSpeedToStep returns.
        const int32_t s = std::min(FXSpeedToStep(fx->speed, D, 60, 30, 120), 30);
        fx->speed = s;
        auto* st = FXState<SlideState>(fx);
        st->p = s;
        st->colour = FXParameterColour(fx);
        fx->frameCount = FXFrameCount(2 * D - s, s, 0);
        return 0;
    }
    auto* st = FXState<SlideState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        FXFill(fx, 0, 0, w, h, st->colour);
        st->p = FXDirectProgress(fx, s, 2 * D, false);
    }
    const int32_t p = std::min(st->p, 2 * D);
    if (fx->bgpicEmu) FXRefreshBuffers(fx, p > D ? 2 : 3);
    int32_t x = 0, y = 0;
    if (p >= 2 * D) {
        *done = 1;
        FXPutPicture(fx, fx->newPicture, 0, 0);
    } else if (p <= D) {
        if (!direct) {
            // One step uncovers a strip s wide behind the old picture. Moving right or down it
            // starts at the last position; moving left or up it starts at the picture's new far
            // edge, so w = 640 and p = 60 give x = 580.
            switch (fx->effect - FX_SLIDELEFT) {
                case 0: FXFill(fx, st->x, st->y, s, h, st->colour); break;
                case 1: FXFill(fx, w - p, 0, s, h, st->colour); break;
                case 2: FXFill(fx, st->x, st->y, w, s, st->colour); break;
                default: FXFill(fx, 0, h - p, w, s, st->colour); break;
            }
        }
        SlidePlace(fx, p, &x, &y);
        FXPutPicture(fx, fx->oldPicture, x, y);
    } else {
        if (direct) {
            // What the last frame of the first half left of the old
            // picture, where the new one has not covered it yet.
            int32_t ox = 0, oy = 0;
            // D / s * s is the last progress of the first half. With D = 640 and s = 25 it is 625;
            // at p = 650 the new picture starts at 630, so columns 625 to 629 still show the old
            // one.
            SlidePlace(fx, D / s * s, &ox, &oy);
            FXPutPicture(fx, fx->oldPicture, ox, oy);
        }
        SlidePlace(fx, p, &x, &y);
        FXPutPicture(fx, fx->newPicture, x, y);
    }
    st->x = x;
    st->y = y;
    st->p = p + s;
    if (!direct) FXPresent(fx);
    return 0;
}
