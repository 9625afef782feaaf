// ROLLTOP, ROLLLEFT, WALLPAPERTOP and WALLPAPERLEFT: the new picture
// unrolls over the old one like a rolled-up sheet, from the top edge down
// or from the left edge right; hiding rolls the layer back up. Behind the
// roll the sheet lies flat, the roll is a band whose lines show, bent
// round a cylinder, the part still rolled up (the wave distortion of the
// pixel engine), and ahead of it the old picture stays (plain mode) or the
// layer is transparent (layer mode).
//
// Each frame is drawn whole from its position: flat lines, the band, and
// what lies ahead, so a direct frame is an ordinary frame.

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "fx/draw.h"
#include "fx/families.h"
#include "fx/whole.h"
#include "pixel/frame.h"
#include "pixel/wave.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kOffScreen = BLIT_NOCLIP | BLIT_NOSPRITES;

struct RollState {
    vlBitMap* roll;     // the band's lines, bent
    vlBitMap* compose;  // plain mode, the new picture with planes: the frame
    vlPlane* rollMask;  // as the new picture has planes
    vlPlane* rollAlpha;
    double* table;  // n line offsets: asin(1 - 2i/n) + pi/2, from pi down towards 0
    vlWaveParams block;
    int32_t P;  // the band's last line
};

bool Columns(const vlFXContext* fx) { return fx->effect == 85 || fx->effect == 87; }

// count lines from line first as a rectangle of the effect area.
struct Lines {
    int32_t x, y, w, h;
};
Lines LinesOf(const vlFXContext* fx, int32_t first, int32_t count) {
    if (Columns(fx)) return {first, 0, count, fx->height};
    return {0, first, fx->width, count};
}

// The band for position P: its first line and line count; an empty band
// (a failed lock, or no line inside the picture) is (P, 0).
void Band(vlFXContext* fx, RollState* st, int32_t* first, int32_t* count) {
    *first = st->P;
    *count = 0;
    vlBitMapLock in{}, out{};
    if (LockVLBitMap(fx->newPicture, &in) != 0 && LockVLBitMap(st->roll, &out) != 0 &&
        in.bytesPerPixel == out.bytesPerPixel) {
        vlWaveParams& b = st->block;
        b.src = in.base;
        b.dst = out.base;
        b.srcRowLength = in.rowLength;
        b.dstRowLength = out.rowLength;
        b.bytesPerPixel = in.bytesPerPixel;
        b.position = st->P;
        WaveDistort(&b);
        if (b.copied > 0 && b.firstLine != -100000) {
            *first = b.firstLine;
            *count = b.copied;
        }
    }
    UnLockVLBitMap(&out);
    UnLockVLBitMap(&in);
}

}  // namespace

int FXRoll(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    const bool columns = Columns(fx);
    const int32_t D = columns ? w : h;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(RollState)); err != 0) return err;
        auto* st = FXState<RollState>(fx);
        const bool wallpaper = fx->effect >= 86;
        const int32_t n = std::max(20, wallpaper ? D / 2 : D / 12);
        const int32_t v = fx->speed;
        fx->speed = v == VL_FASTSPEED ? 5 : v == VL_NORMALSPEED ? 2 : v == VL_SLOWSPEED ? 1 : std::clamp(v / 5, 1, 8);
        st->roll = FXAllocBitmap(w, h);
        st->table = static_cast<double*>(AllocMemoryArray(size_t(n), sizeof(double), 0));
        if (st->roll == nullptr || st->table == nullptr) return ERR_MEM;
        const bool planes = fx->newMask != nullptr || fx->newAlpha != nullptr;
        if (!fx->layerMode && planes && (st->compose = FXAllocBitmap(w, h)) == nullptr) return ERR_MEM;
        if (fx->newMask != nullptr && (st->rollMask = FXAllocMask(w, h)) == nullptr) return ERR_MEM;
        if (fx->newAlpha != nullptr && (st->rollAlpha = FXAllocAlpha(w, h)) == nullptr) return ERR_MEM;
        for (int32_t i = 0; i < n; i++) st->table[i] = std::asin(1.0 - 2.0 * i / n) + M_PI / 2.0;
        vlWaveParams& b = st->block;
        b.table = st->table;
        b.bandLength = n;
        b.width = w;
        b.height = h;
        b.direction = columns ? 1 : 0;
        if (st->rollMask != nullptr) {
            b.srcMask = fx->newMask->memory;
            b.srcMaskBytesPerRow = fx->newMask->bytesPerRow;
            b.dstMask = st->rollMask->memory;
            b.dstMaskBytesPerRow = st->rollMask->bytesPerRow;
        }
        if (st->rollAlpha != nullptr) {
            b.srcAlpha = fx->newAlpha->memory;
            b.srcAlphaBytesPerRow = fx->newAlpha->bytesPerRow;
            b.dstAlpha = st->rollAlpha->memory;
            b.dstAlphaBytesPerRow = st->rollAlpha->bytesPerRow;
        }
        st->P = fx->reverse ? D : 0;
        fx->frameCount = FXFrameCount(D, fx->speed, 1);
        return 0;
    }
    auto* st = FXState<RollState>(fx);
    const int32_t s = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->P = int32_t(std::clamp<int64_t>(fx->reverse ? D - int64_t{s} * fx->frame : int64_t{s} * fx->frame, 0, D));
    } else {
        st->P = fx->reverse ? st->P - s : st->P + s;
    }
    // Flat up to line f, the band's c lines from f, then what lies ahead.
    int32_t f = 0, c = 0;
    if (!fx->reverse && st->P >= D) {
        st->P = D;
        f = D;
        *done = 1;
    } else if (fx->reverse && st->P < 1) {
        st->P = 0;
        *done = 1;
    } else {
        Band(fx, st, &f, &c);
        f = std::clamp(f, 0, D);
    }
    const Lines flat = LinesOf(fx, 0, f), band = LinesOf(fx, f, c);
    if (fx->layerMode) {
        FXClearLayerRect(fx, 0, 0, w, h);
        FXPut(fx, fx->newPicture, fx->newMask, fx->newAlpha, flat.x, flat.y, flat.x, flat.y, flat.w, flat.h, w, h, 0);
        if (st->rollMask != nullptr || st->rollAlpha != nullptr) {
            FXPut(fx, fx->newPicture, fx->newMask, fx->newAlpha, band.x, band.y, band.x, band.y, band.w, band.h, w, h,
                  0);
            FXPut(fx, st->roll, st->rollMask, st->rollAlpha, band.x, band.y, band.x, band.y, band.w, band.h, w, h,
                  FXB_ADD | FXB_THROUGH);
        } else {
            FXPut(fx, st->roll, nullptr, nullptr, band.x, band.y, band.x, band.y, band.w, band.h, w, h, 0);
        }
    } else if (st->compose == nullptr) {
        // Without planes the sheet and the band cover what lies under
        // them: the three parts go to the screen side by side, the old
        // picture only ahead of the band.
        const int32_t covered = std::min(f + c, D);
        const Lines ahead = LinesOf(fx, covered, D - covered);
        FXPut(fx, fx->newPicture, nullptr, nullptr, flat.x, flat.y, flat.x, flat.y, flat.w, flat.h, w, h, 0);
        FXPut(fx, st->roll, nullptr, nullptr, band.x, band.y, band.x, band.y, band.w, band.h, w, h, 0);
        FXPut(fx, fx->oldPicture, nullptr, nullptr, ahead.x, ahead.y, ahead.x, ahead.y, ahead.w, ahead.h, w, h, 0);
    } else {
        // The old picture, the flat sheet and the band through their
        // planes, composed off screen and shown whole.
        BltBitMap(fx->oldPicture, 0, 0, st->compose, 0, 0, w, h);
        if (flat.w > 0 && flat.h > 0) {
            SafeBlt(fx->vm, fx->newPicture, flat.x, flat.y, st->compose, flat.x, flat.y, flat.w, flat.h, w, h, w, h,
                    kOffScreen, fx->newMask, fx->newAlpha, nullptr);
        }
        if (band.w > 0 && band.h > 0) {
            SafeBlt(fx->vm, st->roll, band.x, band.y, st->compose, band.x, band.y, band.w, band.h, w, h, w, h,
                    kOffScreen, st->rollMask, st->rollAlpha, nullptr);
        }
        FXPutPicture(fx, st->compose, 0, 0);
    }
    if (!direct) FXPresent(fx);
    return 0;
}

void FXRollCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<RollState>(fx);
    FreeVLBitMap(st->roll);
    FreeVLBitMap(st->compose);
    FreeMaskBitMap(st->rollMask);
    FreeAlphaBitMap(st->rollAlpha);
    FreeMemory(st->table);
    *st = {};
}
