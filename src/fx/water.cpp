// STRUDEL (the new picture swirls in, winding up and unwinding) and WATER1
// to WATER4 (rings of ripples run out from the centre while the new
// picture fades in). Both mix over the old picture in plain mode, straight
// into the display's background copy where the central blit allows it; in
// layer mode the kernels write the layer's effect image and fade its alpha
// from the prepared alpha, and the alpha base tells the shadow and border.
// Every frame can be drawn directly; a failed lock skips the kernel for
// the frame, which is still shown.

#include <algorithm>

#include "core/errors.h"
#include "display/layer.h"
#include "fx/draw.h"
#include "fx/families.h"
#include "fx/whole.h"
#include "pixel/bitmapset.h"
#include "pixel/frame.h"
#include "pixel/pixelpairs.h"
#include "pixel/ripple.h"
#include "pixel/swirl.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

namespace {

// What both routines keep besides their kernel's block.
struct Common {
    vlBitMap* work;     // plain mode, made when a frame first needs it
    vlPlane* prepared;  // layer mode: the new picture's visibility
    uint32_t* pairs;    // plain mode: the old and the new picture as pixel pairs, or NULL
    bool pairsPay;      // set up by the effects whose frames the pairs make faster
    bool pairsTried;    // once per effect, at its first frame
};

// The prepared alpha from the new picture. 0 or ERR_MEM.
int Prepare(vlFXContext* fx, Common* c) {
    FreeAlphaBitMap(c->prepared);
    c->prepared = FXAllocAlpha(fx->width, fx->height);
    if (c->prepared == nullptr) return ERR_MEM;
    FXFillBuffer(c->prepared, fx->newMask, fx->newAlpha, fx->width, fx->height);
    return 0;
}

// Plain mode's work bitmap waits for the first frame that cannot go
// straight into the background copy.
int SetUpCommon(vlFXContext* fx, Common* c) { return fx->layerMode ? Prepare(fx, c) : 0; }

void FreeCommon(Common* c) {
    FreeVLBitMap(c->work);
    FreeAlphaBitMap(c->prepared);
    FreeMemory(c->pairs);
}

// The level of progress/limit as the layer's alpha base.
void SetAlphaBase(vlFXContext* fx, int32_t level) { fx->alphaBase = fx->reverse ? 255 - level : level; }

// The done frame: the new picture shown, or the layer's alpha restored
// (cleared when hiding).
void DrawDone(vlFXContext* fx, Common* c) {
    const int32_t w = fx->width, h = fx->height;
    if (!fx->layerMode) {
        FXPutPicture(fx, fx->newPicture, 0, 0);
        return;
    }
    FXTellWholePiece(fx);
    vlLayerState* const s = fx->layer->back;
    if (s->effectAlpha == nullptr) return;
    if (fx->reverse) {
        ScaleAlphaPlane(s->effectAlpha, s->effectAlpha, h, 0);
    } else {
        BltBitMap(fx->newPicture, 0, 0, s->effectBitmap, 0, 0, w, h);
        if (c->prepared != nullptr) ScaleAlphaPlane(c->prepared, s->effectAlpha, h, 255);
    }
}

// The kernel's pictures: the new one as the source, the old one to mix
// over and dstBitmap (the work bitmap or the display's background copy) in
// plain mode, the layer's effect image in layer mode. False when a lock
// fails or the depths differ; the destructor releases the locks held.
struct Locks {
    vlBitMapLock src{}, old{}, dst{};
    bool Take(vlFXContext* fx, vlBitMap* dstBitmap) {
        if (LockVLBitMap(fx->newPicture, &src) == 0 || LockVLBitMap(dstBitmap, &dst) == 0) return false;
        if (!fx->layerMode && LockVLBitMap(fx->oldPicture, &old) == 0) return false;
        return src.bytesPerPixel == dst.bytesPerPixel && src.format == dst.format &&
               (fx->layerMode || old.format == src.format);
    }
    ~Locks() {
        UnLockVLBitMap(&dst);
        UnLockVLBitMap(&old);
        UnLockVLBitMap(&src);
    }
};

// Plain mode's pixel pairs of the old and the new picture (the kernels'
// blends then read each point's two pixels from one cache line), made by
// the first frame from the locked pictures, for the effects that set
// pairsPay (the others' frames are no faster from pairs, which would cost
// them the plane's making and memory). Only where both are the
// effect's own copies, made at set-up: nothing else draws on those, and
// the kernels only read them, so the pairs stay true to them for the
// whole effect. A live picture (an object shown as it is, which a script
// could change between frames), a path that does not read pairs and a
// plane that cannot be had (8 bytes a pixel, within the picture limit)
// leave the kernels reading the two pictures, with the same pixels.
const uint32_t* PixelPairs(vlFXContext* fx, Common* c, const vlBitMapLock& src, const vlBitMapLock& old) {
    if (c->pairsTried) return c->pairs;
    c->pairsTried = true;
    if (!c->pairsPay || fx->layerMode || fx->bgpicEmu || !fx->ownsNewPicture ||
        !PixelPairsRead(src.bytesPerPixel, src.format))
        return nullptr;
    const size_t bytes = PixelPairsBytes(fx->width, fx->height);
    if (bytes == 0) return nullptr;
    c->pairs = static_cast<uint32_t*>(AllocPictureMemory(bytes));
    if (c->pairs != nullptr)
        MakePixelPairs(c->pairs, old.base, old.rowLength, src.base, src.rowLength, fx->width, fx->height);
    return c->pairs;
}

// A frame's kernel: its block (the old picture goes in the fields `under`
// and `underRow`, in plain mode only; the alpha planes in layer mode), the
// kernels by bytes per pixel (4, 3, 2) and their argument.
template <typename Block>
struct Kernel {
    Block* b;
    const void* Block::*under;
    int32_t Block::*underRow;
    int (*const* kernels)(Block*, int32_t);
    int32_t arg;
};

// Locks the pictures with dstBitmap as the destination, its pixel (x, y)
// the frame's first, fills the block and runs the kernel of the lock's
// bytes per pixel; with window, each row written goes on there too (stride
// pixels a row).
template <typename Block>
void RunKernelInto(vlFXContext* fx, Common* c, const Kernel<Block>& k, vlBitMap* dstBitmap, int32_t x, int32_t y,
                   uint32_t* window = nullptr, size_t stride = 0) {
    Locks locks;
    if (!locks.Take(fx, dstBitmap)) return;
    Block* const b = k.b;
    const int32_t bpp = locks.src.bytesPerPixel;
    b->src = locks.src.base;
    b->srcRowLength = locks.src.rowLength;
    b->dst = static_cast<uint8_t*>(locks.dst.base) + (ptrdiff_t{y} * locks.dst.rowLength + x) * bpp;
    b->dstRowLength = locks.dst.rowLength;
    b->format = locks.src.format;
    b->*k.under = fx->layerMode ? nullptr : locks.old.base;
    b->*k.underRow = locks.old.rowLength;
    vlLayerState* const s = fx->layerMode ? fx->layer->back : nullptr;
    b->srcAlpha = s != nullptr && c->prepared != nullptr ? c->prepared->memory : nullptr;
    b->srcAlphaBytesPerRow = c->prepared != nullptr ? c->prepared->bytesPerRow : 0;
    b->dstAlpha = s != nullptr && s->effectAlpha != nullptr ? s->effectAlpha->memory : nullptr;
    b->dstAlphaBytesPerRow = b->dstAlpha != nullptr ? s->effectAlpha->bytesPerRow : 0;
    b->pairs = fx->layerMode ? nullptr : PixelPairs(fx, c, locks.src, locks.old);
    // The window's rows take the background copy's 32-bit pixels as they
    // are.
    const bool copyOn = window != nullptr && bpp == 4;
    b->rowCopy = copyOn ? reinterpret_cast<uint8_t*>(window) : nullptr;
    b->rowCopyLength = copyOn ? static_cast<int32_t>(stride) : 0;
    if (bpp >= 2 && bpp <= 4) k.kernels[4 - bpp](b, k.arg);
}

// The frame drawn and shown. In plain mode the kernels write every pixel
// from the two pictures alone, so the frame goes straight into the
// display's background copy where showing the work bitmap would be one
// copy there (the pictures in its format), each row on to the window while
// it is in the cache; elsewhere the work bitmap is written and shown, or
// the layer's effect image written. 0, or ERR_MEM when the work bitmap
// cannot be had.
template <typename Block>
int RunFrame(vlFXContext* fx, Common* c, const Kernel<Block>& k) {
    if (fx->layerMode) {
        RunKernelInto(fx, c, k, fx->layer->back->effectBitmap, 0, 0);
        FXTellWholePiece(fx);
        return 0;
    }
    const auto inFormat = [](const vlBitMap* b) { return b != nullptr && b->format == vlBitmaps.format; };
    if (inFormat(fx->newPicture) && inFormat(fx->oldPicture)) {
        struct Job {
            Common* c;
            const Kernel<Block>* k;
        } job{c, &k};
        const auto draw = [](vlFXContext* f, void* ctx, vlBitMap* dst, uint32_t* window, size_t stride) {
            const Job* j = static_cast<const Job*>(ctx);
            RunKernelInto(f, j->c, *j->k, dst, f->x, f->y, window, stride);
        };
        if (FXShowInPlaceRows(fx, draw, &job)) return 0;
    }
    if (c->work == nullptr && (c->work = FXAllocBitmap(fx->width, fx->height)) == nullptr) return ERR_MEM;
    RunKernelInto(fx, c, k, c->work, 0, 0);
    FXPutPicture(fx, c->work, 0, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// STRUDEL

struct StrudelState {
    Common c;
    int32_t angle;  // 0..720
    vlSwirlParams block;
};

}  // namespace

int FXStrudel(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(StrudelState)); err != 0) return err;
        auto* st = FXState<StrudelState>(fx);
        const int32_t v = fx->speed;
        fx->speed = v == VL_FASTSPEED ? 16 : v == VL_NORMALSPEED ? 8 : v == VL_SLOWSPEED ? 4 : std::clamp(v, 2, 16);
        vlSwirlParams& b = st->block;
        b.sines = static_cast<double*>(AllocMemoryArray(kSwirlTableEntries, sizeof(double), 0));
        b.cosines = static_cast<double*>(AllocMemoryArray(kSwirlTableEntries, sizeof(double), 0));
        if (b.sines == nullptr || b.cosines == nullptr) return ERR_MEM;
        InitSwirlTables(&b);
        b.width = w;
        b.height = h;
        b.fadeOut = fx->reverse;
        fx->frameCount = FXFrameCount(720, fx->speed, 1);
        st->c.pairsPay = true;
        return SetUpCommon(fx, &st->c);
    }
    auto* st = FXState<StrudelState>(fx);
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->angle = int32_t(std::min<int64_t>(int64_t{fx->speed} * fx->frame, 720));
        if (fx->layerMode) {
            if (const int err = Prepare(fx, &st->c); err != 0) return err;
        }
    } else {
        st->angle += fx->speed;
    }
    if (st->angle >= 720) {
        st->angle = 720;
        *done = 1;
        SetAlphaBase(fx, 255);
        DrawDone(fx, &st->c);
    } else {
        SetAlphaBase(fx, st->angle * 255 / 720);
        static int (*const kSwirl[3])(vlSwirlParams*, int32_t) = {SwirlPixels32, SwirlPixels24, SwirlPixels16};
        const int err = RunFrame(fx, &st->c,
                                 Kernel<vlSwirlParams>{&st->block, &vlSwirlParams::background,
                                                       &vlSwirlParams::backgroundRowLength, kSwirl, st->angle});
        if (err != 0) return err;
    }
    if (!direct) FXPresent(fx);
    return 0;
}

void FXStrudelCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<StrudelState>(fx);
    FreeMemory(st->block.sines);
    FreeMemory(st->block.cosines);
    FreeCommon(&st->c);
    *st = {};
}

// ---------------------------------------------------------------------------
// WATER

namespace {

struct WaterState {
    Common c;
    int32_t k;  // 0..2n
    vlRippleParams block;
};

}  // namespace

int FXWater(vlFXContext* fx, int32_t* done) {
    const int32_t w = fx->width, h = fx->height;
    if (fx->mode == 0) {
        if (const int err = FXAllocState(fx, sizeof(WaterState)); err != 0) return err;
        auto* st = FXState<WaterState>(fx);
        const int32_t v = fx->speed;
        const int32_t n = v == VL_FASTSPEED ? 10 : v == VL_NORMALSPEED ? 25 : v == VL_SLOWSPEED ? 50 : std::clamp(v, 5, 100);
        fx->speed = n;
        static constexpr double kWavelength[4] = {32.0, 64.0, 16.0, 8.0};
        // Pixel pairs pay for WATER1 and WATER3 only: WATER2's and WATER4's
        // frames measured no faster from them, which left them the plane's
        // making and memory. Every wavelength's points step alike along a
        // row (a group of 8 touches about half the lines from pairs), but
        // they reach up and down with the wavelength: WATER2's up to 80
        // rows each way, a band wider than the second-level cache of either
        // layout, WATER4's 10, whose lines stay near.
        static constexpr bool kPairsPay[4] = {true, false, true, false};
        const int32_t which = std::clamp(fx->effect - FX_WATER1, 0, 3);
        vlRippleParams& b = st->block;
        b.wavelength = kWavelength[which];
        st->c.pairsPay = kPairsPay[which];
        b.amplitudeStep = 0.05;
        b.halfFrames = n;
        b.width = w;
        b.height = h;
        b.centreX = w / 2;
        b.centreY = h / 2;
        b.ringRadius = std::max(w / 2, h / 2);
        b.fadeOut = fx->reverse;
        b.distances = static_cast<int32_t*>(AllocMemoryArray(size_t(w) * size_t(h), sizeof(int32_t), 0));
        b.sines = static_cast<double*>(AllocMemoryArray(kRippleSineEntries, sizeof(double), 0));
        if (b.distances == nullptr || b.sines == nullptr) return ERR_MEM;
        // The distances again in 16 bits, which the faster paths go through
        // with half the memory traffic a frame; without room they read the
        // table.
        if (FarthestRippleDistance(w, h, b.centreX, b.centreY) <= UINT16_MAX)
            b.shortDistances = static_cast<uint16_t*>(AllocMemoryArray(size_t(w) * size_t(h), sizeof(uint16_t), 0));
        InitRippleTables(&b);
        fx->frameCount = FXFrameCount(2 * n, 1, 1);
        return SetUpCommon(fx, &st->c);
    }
    auto* st = FXState<WaterState>(fx);
    const int32_t n = fx->speed;
    const bool direct = fx->mode == 2;
    FXBegin(fx);
    if (direct) {
        st->k = fx->frame;
        if (fx->layerMode) {
            if (const int err = Prepare(fx, &st->c); err != 0) return err;
        }
    } else {
        st->k++;
    }
    st->k = std::min(st->k, 2 * n);
    SetAlphaBase(fx, st->k * 255 / (2 * n));
    if (st->k == 2 * n) {
        *done = 1;
        DrawDone(fx, &st->c);
    } else {
        static int (*const kRipple[3])(vlRippleParams*, int32_t) = {RipplePixels32, RipplePixels24, RipplePixels16};
        const int err = RunFrame(fx, &st->c,
                                 Kernel<vlRippleParams>{&st->block, &vlRippleParams::second,
                                                        &vlRippleParams::secondRowLength, kRipple, st->k});
        if (err != 0) return err;
    }
    if (!direct) FXPresent(fx);
    return 0;
}

void FXWaterCleanup(vlFXContext* fx, int32_t) {
    auto* st = FXState<WaterState>(fx);
    FreeMemory(st->block.distances);
    FreeMemory(st->block.shortDistances);
    FreeMemory(st->block.sines);
    FreeCommon(&st->c);
    *st = {};
}
