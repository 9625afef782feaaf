// The move engine: preparation, the path step with its effects, the
// blocking loop, the async job and the moveobject library's commands.

#include "image/moveobject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/objects.h"
#include "display/asyncdraw.h"
#include "display/compose.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "events/dispatch.h"
#include "host/timer.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/objectdisplay.h"
#include "image/sprite.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/object.h"
#include "vm/vmapi.h"

namespace {

// Named speeds are negative so that they cannot collide with a speed in pixels. The last one has a
// meaning only for frame changes; as a movement speed it is refused like any other unknown
// negative number.
constexpr int32_t kNormalSpeed = -1, kFastSpeed = -2, kSlowSpeed = -3, kDefaultSpeed = -4;
// 79 samples 0.08 radians apart span 6.32, just over one sine period (6.28), so the table can be
// read round and round.
constexpr int kWaveSize = 79;

// The engine's state of one move. A script move owns its public record
// (own); an embedded one points at its owner's.
struct Engine {
    // For a script move ctx points into this same block, so an engine must never be copied or
    // moved in memory.
    vlMoveContext own;
    vlMoveContext* ctx;
    vlState* vm;
    int32_t type;
    vlObjectId id;
    int32_t fx;
    // Positions in 64 bits: a path between the extremes of int32 never
    // overflows.
    int64_t x, y, tx, ty;
    // The position last shown, unclamped; meaningful only once drawn is set.
    int64_t lastX, lastY;
    int drawn;
    int32_t w, h;
    int64_t stepX, stepY;
    // The step length fixed at preparation. The swings of bounce and damping are measured in it,
    // so they keep their size while stepX and stepY shrink.
    int64_t unit;
    // Per axis, the distance from the target at which smooth-out starts braking, and what each
    // step then takes off the speed.
    int64_t zoneX, zoneY, decX, decY;
    int32_t dirX, dirY;  // -1, 0, 1 per axis
    int32_t phase;  // 0 travel, 1 to 6 bounce, 7 and 8 damping, 9 the wave settles
    int32_t sineStep, sineIndex;
    // Pixels the minor axis would miss by integer division, and how many of them were already
    // handed out.
    int64_t remainder, remainderUsed;
    int minorIsX;  // a diagonal move's minor axis
    // For the sine effects, absolute y positions. For the curve effects only wave[0] is used, as
    // radians per pixel.
    double wave[kWaveSize];
    int64_t curveIndex;
    vlLayer* layer;
    // Kept beside the pointer because a frame change can rebuild the layer; the position then
    // finds the new one.
    int32_t layerPos;
    int async, embedded;
    int32_t frame, frameCount;
    int64_t animSpeedUs;
    int animDefault;  // DEFAULTSPEED: an anim frame's own delay
    uint64_t nextFrameUs;
    uint32_t extraFlags;
    // Each points at a use count in the moved object that this engine has raised, and is null when
    // it holds none.
    uint32_t* brushLock;
    uint32_t* textLock;
    int32_t* animLock;
    vlSprite* sprite;
    // The image drawn without layers, and whether the move frees it.
    vlBitMap* work;
    vlPlane* workMask;
    vlPlane* workAlpha;
    // 0 for images borrowed from a brush, a text object or an embedding owner; those must outlive
    // the move and are not freed here.
    int ownsWork;
    vlBitMap* snapshot;
    vlBitMap* scratch;
    int32_t snapW, snapH;
};

Engine* EngineOf(vlMoveContext* m) { return static_cast<Engine*>(m->engine); }

// Pixels per step; 0 for a speed the engine refuses.
int32_t ResolveSpeed(int32_t speed) {
    switch (speed) {
        case kNormalSpeed: return 10;
        case kFastSpeed: return 15;
        case kSlowSpeed: return 5;
        default: return speed > 0 ? speed : 0;
    }
}

// Microseconds between frames; -1 for an anim's own frame delays.
int64_t ResolveAnimSpeed(int32_t speed) {
    switch (speed) {
        case kNormalSpeed: return 60000;
        case kFastSpeed: return 0;
        case kSlowSpeed: return 160000;
        case kDefaultSpeed: return -1;
        // Custom speeds count units of 20 ms: 5 gives 100000 microseconds, and 3 equals the normal
        // speed. An unknown negative speed gives 0, a new frame on each step.
        default: return speed >= 0 ? int64_t{speed} * 20000 : 0;
    }
}

int32_t Sign(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// The path is computed in 64 bits, but drawing takes 32; positions beyond that range are held at
// its ends.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

vlBGPic* Picture() { return CurrentDisplay != nullptr ? CurrentDisplay->bgpic : nullptr; }

void FreeWorkBitmaps(Engine* e) {
    if (e->snapshot != nullptr) FreeVLBitMap(e->snapshot);
    if (e->scratch != nullptr) FreeVLBitMap(e->scratch);
    // Clearing the pointers makes a second call harmless, which MakeWorkBitmaps and the final
    // release both rely on.
    e->snapshot = e->scratch = nullptr;
}

// The snapshot of the display's background and the scratch image, at the
// BGPic's size. 0 or ERR_MEM.
int MakeWorkBitmaps(Engine* e) {
    FreeWorkBitmaps(e);
    vlDisplay* d = CurrentDisplay;
    vlBGPic* b = Picture();
    // Having nothing to draw on counts as success. Both bitmaps stay null and DrawWithoutLayers
    // then skips its work.
    if (d == nullptr || b == nullptr || d->backgroundCopy == nullptr) return 0;
    e->snapW = b->displayedWidth;
    e->snapH = b->displayedHeight;
    e->snapshot = AllocVLBitMapLike(d->backgroundCopy, e->snapW, e->snapH);
    e->scratch = AllocVLBitMapLike(d->backgroundCopy, e->snapW, e->snapH);
    // One of the two may have been allocated, so both go through the common release.
    if (e->snapshot == nullptr || e->scratch == nullptr) {
        FreeWorkBitmaps(e);
        return ERR_MEM;
    }
    // Taken once per picture size. Each step restores the background from this copy, never from
    // what an earlier step has drawn.
    BltBitMap(d->backgroundCopy, 0, 0, e->snapshot, 0, 0, e->snapW, e->snapH);
    return 0;
}

void FreeOwnedWork(Engine* e) {
    if (e->ownsWork) {
        if (e->work != nullptr) FreeVLBitMap(e->work);
        if (e->workMask != nullptr) FreeMaskBitMap(e->workMask);
        if (e->workAlpha != nullptr) FreeAlphaBitMap(e->workAlpha);
    }
    // Borrowed images are forgotten too. A null work image is what makes ShowAt fetch an anim's
    // frame.
    e->work = nullptr;
    e->workMask = e->workAlpha = nullptr;
    e->ownsWork = 0;
}

// An anim's current frame as the work image.
int FetchAnimFrame(Engine* e) {
    if (AnimFrameHook == nullptr) return ERR_FINDANIM;
    vlAnimFrameImage img{};
    if (const int err = AnimFrameHook(e->vm, e->id, e->frame, 0, &img); err != 0) return err;
    e->work = img.bitmap;
    e->workMask = img.mask;
    e->workAlpha = img.alpha;
    e->ownsWork = img.owned;
    // The frame's own delay, in milliseconds, counts from the moment it is fetched: 100 sets the
    // next change 100000 microseconds ahead. Negative delays count as 0.
    if (e->animDefault) e->nextFrameUs = vlhost::NowUs() + uint64_t(std::max(img.delay, 0)) * 1000;
    return 0;
}

// Draws the work image at the position over the snapshot and shows the
// union of the last and the new rectangle.
void DrawWithoutLayers(Engine* e) {
    if (e->snapshot == nullptr || e->scratch == nullptr || e->work == nullptr) return;
    const int64_t nx = e->x, ny = e->y;
    // The area covers old and new place together: an image 50 wide going from x 100 to 110 gives
    // 100 to 160. One blit then both erases and draws.
    int64_t x1 = nx, y1 = ny, x2 = nx + e->w, y2 = ny + e->h;
    if (e->drawn) {
        x1 = std::min(x1, e->lastX);
        y1 = std::min(y1, e->lastY);
        x2 = std::max(x2, e->lastX + e->w);
        y2 = std::max(y2, e->lastY + e->h);
    }
    // Cut to the snapshot's size. If nothing is left, the image is wholly outside both before and
    // after the step, and there is nothing to show.
    x1 = std::max<int64_t>(x1, 0);
    y1 = std::max<int64_t>(y1, 0);
    x2 = std::min<int64_t>(x2, e->snapW);
    y2 = std::min<int64_t>(y2, e->snapH);
    if (x1 >= x2 || y1 >= y2) return;
    const int32_t ax = int32_t(x1), ay = int32_t(y1), aw = int32_t(x2 - x1), ah = int32_t(y2 - y1);
    // The whole area is rebuilt off screen, background first and image on top, and only then
    // shown, so the erased state never appears.
    BltBitMap(e->snapshot, ax, ay, e->scratch, ax, ay, aw, ah);
    // The image's part inside the area.
    const int64_t ix1 = std::max<int64_t>(nx, x1), iy1 = std::max<int64_t>(ny, y1);
    const int64_t ix2 = std::min<int64_t>(nx + e->w, x2), iy2 = std::min<int64_t>(ny + e->h, y2);
    if (ix1 < ix2 && iy1 < iy2) {
        // The source offset skips what was cut off at the left and top: at x -20 the copy starts
        // at the image's column 20.
        SafeBlt(e->vm, e->work, int32_t(ix1 - nx), int32_t(iy1 - ny), e->scratch, int32_t(ix1), int32_t(iy1),
                int32_t(ix2 - ix1), int32_t(iy2 - iy1), e->w, e->h, e->snapW, e->snapH,
                BLIT_NOCLIP | BLIT_NOSPRITES | BLIT_RAW, e->workMask, e->workAlpha, nullptr);
    }
    vlBGPic* b = Picture();
    SafeBlt(e->vm, e->scratch, ax, ay, nullptr, ax, ay, aw, ah, e->snapW, e->snapH, e->snapW, e->snapH,
            BLIT_BACKGROUND | e->extraFlags, nullptr, nullptr, b != nullptr ? b->clipRegion : nullptr);
}

// Shows the object at the engine's position by one of three roads: the sprite call, moving the
// layer's state, or drawing over the snapshot. The position is recorded only when that succeeded,
// and is also written to the public record for the owner.
int ShowAt(Engine* e) {
    const int32_t x = Clamp32(e->x), y = Clamp32(e->y);
    if (e->type == VL_OBJ_SPRITE) {
        // The engine counts frames from 0, the sprite and layer calls from 1.
        const int err = ShowSprite(e->vm, e->id, x, y, e->frame + 1);
        if (err != 0) return err;
    } else if (e->layer != nullptr) {
        MoveLayerState(e->vm, e->layer, 0, 0, x, y, 0, 0, 0);
    } else {
        // NextFrame drops the old image and leaves it to this step to fetch the new one.
        if (e->type == VL_OBJ_ANIM && e->work == nullptr) {
            if (const int err = FetchAnimFrame(e); err != 0) return err;
        }
        DrawWithoutLayers(e);
    }
    e->lastX = e->x;
    e->lastY = e->y;
    e->drawn = 1;
    e->ctx->x = x;
    e->ctx->y = y;
    return 0;
}

// Moves one coordinate toward a point by a step; 1 when it is there.
int Approach(int64_t* pos, int64_t point, int64_t step) {
    // The step is cut at the point, so it never overshoots: from 95 towards 100 by 10 lands on
    // 100.
    if (*pos < point) *pos = std::min(*pos + step, point);
    else if (*pos > point) *pos = std::max(*pos - step, point);
    return *pos == point;
}

// The phase's turning point on one axis: the offset from the target along
// the direction of travel, in bounce units.
int64_t TurningPoint(const Engine* e, int64_t target, int32_t dir) {
    // Indexed by phase. With unit 10, target 300 and travel to the right, a bounce turns at 460,
    // 220, 340, 280 and 310, then stops at 300. Damping uses entries 7 and 8: out to 380 and back
    // to 300.
    static constexpr int64_t kOffset[10] = {0, 16, -8, 4, -2, 1, 0, 8, 0, 0};
    return target + dir * kOffset[e->phase] * e->unit;
}

void HalveSteps(Engine* e) {
    // Takes off half, rounded down, so 5 becomes 3. The floor of 1 keeps an axis moving, since a
    // step of 0 would never reach the turning point.
    e->stepX = std::max<int64_t>(e->stepX - e->stepX / 2, 1);
    e->stepY = std::max<int64_t>(e->stepY - e->stepY / 2, 1);
}

// One travel step on an axis, with smooth-out and the diagonal's extra
// pixels on the minor axis.
void Travel(Engine* e, int64_t* pos, int64_t target, int64_t* step, int64_t zone, int64_t dec, int minor) {
    if (*pos == target) return;
    // Braking comes before the move. With a step of 10, the zone is 60 pixels and each step inside
    // it loses 1, down to 1 pixel per step, so the object creeps over the last stretch.
    if (e->fx == VL_MOVE_SMOOTHOUT && std::llabs(target - *pos) <= zone) *step = std::max<int64_t>(*step - dec, 1);
    // The extra pixel goes into a copy, so it does not change the step kept for later.
    int64_t by = *step;
    if (minor && e->remainderUsed < e->remainder) {
        by++;
        e->remainderUsed++;
    }
    Approach(pos, target, by);
}

// Tests the direction fixed at preparation, not the current position, so the answer holds for the
// whole move even while a sine or curve shifts y.
int IsHorizontal(const Engine* e) { return e->dirY == 0 && e->dirX != 0; }

// Advances the position by the direction and the phase; *done when the
// move has ended.
void Advance(Engine* e, int32_t* done) {
    // One call makes one step. Phase 0 travels along a path effect or straight; the straight road
    // then either ends the move or hands over to the swings of bounce or damping.
    const bool diagonal = e->dirX != 0 && e->dirY != 0;
    // A sine move reaches its target column at some height of the wave; this one extra step puts
    // it on the target row.
    if (e->phase == 9) {
        e->y = e->ty;
        *done = 1;
        return;
    }
    if (e->phase == 0) {
        if (IsHorizontal(e) && (e->fx == VL_MOVE_SINE || e->fx == VL_MOVE_BIGSINE)) {
            Approach(&e->x, e->tx, e->stepX);
            // The index is advanced and wrapped before the table is read, so a start value of 79,
            // one past the end, is allowed.
            e->sineIndex += e->sineStep;
            while (e->sineIndex > kWaveSize - 1) e->sineIndex -= kWaveSize;
            // The table already contains the start row, so nothing is added here.
            e->y = int64_t(e->wave[e->sineIndex]);
            if (e->x == e->tx) e->phase = 9;
            return;
        }
        if (IsHorizontal(e) && (e->fx == VL_MOVE_LOWERCURVE || e->fx == VL_MOVE_UPPERCURVE)) {
            Approach(&e->x, e->tx, e->stepX);
            e->curveIndex += e->stepX;
            // Tested before the sine is taken: the last step may be cut short while curveIndex
            // still grows by a full step, so the target row is set directly.
            if (e->x == e->tx) {
                e->y = e->ty;
                *done = 1;
                return;
            }
            // Half a sine wave over the whole distance, highest half way at about 150 pixels. The
            // lower curve adds it, since y grows downwards; the upper one subtracts it.
            const auto v = int64_t(150.0 * std::sin(double(e->curveIndex + 1) * e->wave[0]));
            e->y = e->fx == VL_MOVE_LOWERCURVE ? e->ty + v : e->ty - v;
            return;
        }
        Travel(e, &e->x, e->tx, &e->stepX, e->zoneX, e->decX, diagonal && e->minorIsX);
        Travel(e, &e->y, e->ty, &e->stepY, e->zoneY, e->decY, diagonal && !e->minorIsX);
        // The axes can arrive on different steps; the move goes on until both are there.
        if (e->x != e->tx || e->y != e->ty) return;
        // The turning points lie as far from the target on both axes: on a
        // diagonal the minor axis, whose travel step may be far smaller
        // (or 0), swings with the major axis's step.
        if (diagonal) (e->minorIsX ? e->stepX : e->stepY) = e->minorIsX ? e->stepY : e->stepX;
        switch (e->fx) {
            case VL_MOVE_BOUNCE: e->phase = 1; break;
            case VL_MOVE_DAMPED:
                // The overshoot starts at about three quarters of the travel step: 10 becomes 8,
                // and 4 for the way back after halving.
                e->stepX = std::max<int64_t>(e->stepX - e->stepX / 4, 1);
                e->stepY = std::max<int64_t>(e->stepY - e->stepY / 4, 1);
                e->phase = 7;
                break;
            // Plain and smooth-out moves end here, and so do sine and curve effects on a path that
            // is not horizontal, which travelled straight.
            default: *done = 1; break;
        }
        return;
    }
    // Bounce and damping phases.
    const int64_t px = TurningPoint(e, e->tx, e->dirX), py = TurningPoint(e, e->ty, e->dirY);
    // An axis without travel counts as arrived, or a straight move could never leave its phase.
    const int rx = e->dirX == 0 || Approach(&e->x, px, e->stepX);
    const int ry = e->dirY == 0 || Approach(&e->y, py, e->stepY);
    if (!rx || !ry) return;
    switch (e->phase) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 7:
            HalveSteps(e);
            e->phase++;
            break;
        case 5:
            // The last way back to the target always runs at one pixel per step.
            e->stepX = e->stepY = 1;
            e->phase = 6;
            break;
        default:  // 6, 8: on the target
            e->x = e->tx;
            e->y = e->ty;
            *done = 1;
            break;
    }
}

// The next anim or sprite frame when it is due.
int NextFrame(Engine* e) {
    // Brushes, text objects, layers and embedded moves leave the count at 0 and stop here.
    if (e->frameCount <= 1) return 0;
    const uint64_t now = vlhost::NowUs();
    if (now < e->nextFrameUs) return 0;
    e->frame = e->frame + 1 >= e->frameCount ? 0 : e->frame + 1;
    // Counted from now rather than from the missed due time, so a slow step is not followed by a
    // burst of frames.
    e->nextFrameUs = now + uint64_t(std::max<int64_t>(e->animSpeedUs, 0));
    // Nothing more to do: the next ShowAt passes the new frame number to the sprite.
    if (e->type == VL_OBJ_SPRITE) return 0;
    if (e->layer != nullptr) {
        if (const int err = SetLayerPositionAndFrame(e->vm, e->layer, VL_LAYER_KEEP, VL_LAYER_KEEP, e->frame + 1, 1);
            err != 0)
            return err;
        // The style road rebuilt the layer.
        e->layer = GetLayerByIndex(Picture(), e->layerPos);
        if (e->layer == nullptr) return ERR_LAYERRANGE;
        return 0;
    }
    // The next step fetches the new frame.
    FreeOwnedWork(e);
    return 0;
}

// Advances the path, shows the result, then looks for a frame change, so a new frame chosen here
// becomes visible with the next step unless the layer road shows it at once. The last step changes
// no frame.
int Step(vlMoveContext* m, int32_t* done) {
    Engine* e = EngineOf(m);
    *done = 0;
    // A record whose engine was already freed reports the end, so its owner's loop stops.
    if (e == nullptr) {
        *done = 1;
        return 0;
    }
    Advance(e, done);
    if (const int err = ShowAt(e); err != 0) return err;
    return *done ? 0 : NextFrame(e);
}

// Gives back what Prepare took: use counts, work images and bitmaps. It also serves a preparation
// that failed half way, because a lock pointer is set only after its count was raised. Each count
// is kept from falling below 0.
void ReleaseEngine(Engine* e) {
    if (e->brushLock != nullptr && *e->brushLock > 0) --*e->brushLock;
    if (e->textLock != nullptr && *e->textLock > 0) --*e->textLock;
    if (e->animLock != nullptr && *e->animLock > 0) --*e->animLock;
    if (e->sprite != nullptr) {
        if (e->sprite->lockCount > 0) e->sprite->lockCount--;
        // The same list of linked sprites whose counts Prepare raised.
        for (vlSprite** l = e->sprite->links; l != nullptr && *l != nullptr; l++) {
            if ((*l)->lockCount > 0) (*l)->lockCount--;
        }
    }
    e->brushLock = e->textLock = nullptr;
    e->animLock = nullptr;
    e->sprite = nullptr;
    FreeWorkBitmaps(e);
    FreeOwnedWork(e);
}

void FreeEngine(Engine* e) {
    ReleaseEngine(e);
    FreeMemory(e);
}

// The async job's callbacks.
int JobFrame(void* user, int32_t* done) {
    auto* e = static_cast<Engine*>(user);
    // Goes through the public step, so background and blocking moves follow the same path.
    return MovePathStep(e->ctx, done);
}

// Once the job exists it owns the engine, and this is where it ends.
void JobFree(void* user, int32_t) { FreeEngine(static_cast<Engine*>(user)); }

// Answers the job system about the layer being drawn into and follows that layer when it is
// replaced; without this the engine would go on using the old layer's memory.
int32_t JobControl(int32_t code, void* data, void* user) {
    auto* e = static_cast<Engine*>(user);
    if (code == ADC_LAYERREPLACED && data != nullptr && data == e->layer) {
        // The replacement sits just below the layer it replaces.
        vlMinNode* pred = e->layer->node.pred;
        // A predecessor without a predecessor of its own is the list head, not a layer, so no
        // replacement is taken from it.
        e->layer = pred != nullptr && pred->pred != nullptr ? LayerFromNode(pred) : nullptr;
    } else if (code == ADC_LAYER && data != nullptr) {
        *static_cast<vlLayer**>(data) = e->layer;
    }
    return 0;
}

// The topmost layer of the current BGPic that shows the object.
vlLayer* TopLayerOf(int32_t type, vlObjectId id, int32_t* position) {
    vlLayer* found = nullptr;
    int32_t n = 0;
    for (vlLayer* l = FirstLayer(Picture()); l != nullptr; l = NextLayer(l)) {
        n++;
        // Compares the id the layer was created with, not its source: the source is re-pointed
        // when a layer gets a private copy, and such a layer must still be found.
        if (l->type == type && l->creation.number == id.number && l->creation.handle == id.handle) {
            // The walk goes from the bottom up without stopping, so the last match is the topmost
            // one. Positions count from 1.
            found = l;
            *position = n;
        }
    }
    return found;
}

// Steps 1 to 9 of the preparation for the object in e: guards, lookups,
// path, where the object is shown. 0, -1 when start and target are one
// point (nothing to do), or an ERR code.
int Prepare(Engine* e, int32_t speedArg, int32_t animSpeedArg, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return ERR_WRONGUSAGE;
    vlBGPic* b = Picture();
    const bool layersOn = d->layersOn != 0;
    // Only script moves pass these guards; an embedded move goes straight to the speed check.
    if (!e->embedded) {
        if (const int err = SelectedOutputRefusal(d); err != 0) return err;
        if (d->outputKind == VL_OUTPUT_BGPIC) return ERR_SELECTBG;
        if (d->refreshSuspended) return ERR_BEGINREFRESH;
        if (e->type == VL_OBJ_SPRITE && (layersOn || (b != nullptr && !IsListEmpty(&b->layers))))
            return ERR_LAYERSOFF;
    }
    const int32_t speed = ResolveSpeed(speedArg);
    if (speed == 0) return ERR_WRONGUSAGE;
    e->animSpeedUs = ResolveAnimSpeed(animSpeedArg);
    // An anim's own delays exist only for anims; any other type asking for them gets the normal 60
    // ms.
    e->animDefault = e->animSpeedUs < 0 && e->type == VL_OBJ_ANIM;
    if (e->animSpeedUs < 0) e->animSpeedUs = e->animDefault ? 0 : 60000;

    double anchorX = 0, anchorY = 0;
    switch (e->type) {
        case VL_OBJ_BRUSH: {
            vlBrush* br = nullptr;
            if (const int err = FindBrush(e->vm, e->id, &br, 0); err != 0) return err;
            if (!GetBrushBitmaps(e->vm, e->id, &e->work, &e->workMask, &e->workAlpha, &e->w, &e->h))
                return ERR_BRUSHTYPE;
            // Raised only after the images were obtained, so the error exits above leave no lock
            // behind.
            br->lock++;
            e->brushLock = &br->lock;
            break;
        }
        case VL_OBJ_TEXTOBJECT: {
            vlTextObjectImage img{};
            if (const int err = FindTextObjectImage(e->vm, e->id, 0, &img); err != 0) return err;
            e->work = img.bitmap;
            e->workMask = img.mask;
            e->workAlpha = img.alpha;
            e->w = img.width;
            e->h = img.height;
            if (img.lock != nullptr) {
                ++*img.lock;
                e->textLock = img.lock;
            }
            break;
        }
        case VL_OBJ_ANIM: {
            if (AnimFrameHook == nullptr) return ERR_FINDANIM;
            vlAnimFrameImage img{};
            if (const int err = AnimFrameHook(e->vm, e->id, 0, 0, &img); err != 0) return err;
            // The anim's nominal size, where it has one, sets the path and the drawing size
            // instead of the frame's own.
            e->w = img.nominalWidth > 0 ? img.nominalWidth : img.width;
            e->h = img.nominalHeight > 0 ? img.nominalHeight : img.height;
            e->frameCount = img.frames;
            e->work = img.bitmap;
            e->workMask = img.mask;
            e->workAlpha = img.alpha;
            // Frame 0 is now the work image, so the first step need not fetch it. Ownership is
            // recorded at once, so a later failure still frees it.
            e->ownsWork = img.owned;
            if (e->animDefault) e->animSpeedUs = int64_t(std::max(img.delay, 0)) * 1000;
            if (img.lock != nullptr) {
                ++*img.lock;
                e->animLock = img.lock;
            }
            break;
        }
        case VL_OBJ_SPRITE: {
            vlSprite* s = nullptr;
            if (const int err = FindSprite(e->id, &s, 0); err != 0) return err;
            e->w = s->width;
            e->h = s->height;
            e->frameCount = s->frameCount;
            s->lockCount++;
            for (vlSprite** l = s->links; l != nullptr && *l != nullptr; l++) (*l)->lockCount++;
            e->sprite = s;
            break;
        }
        case VL_OBJ_LAYER: {
            if (!layersOn) return ERR_NOLAYERS;
            vlLayer* l = GetLayerByIndex(Picture(), e->layerPos);
            if (l == nullptr) return ERR_LAYERRANGE;
            e->layer = l;
            e->w = l->oldState->requestedWidth;
            e->h = l->oldState->requestedHeight;
            // An end left at the layer's present place is filled in before resolving, from the
            // requested position rather than the drawn one.
            if (x1 == VL_LAYER_KEEP) x1 = l->oldState->requestedX;
            if (x2 == VL_LAYER_KEEP) x2 = l->oldState->requestedX;
            if (y1 == VL_LAYER_KEEP) y1 = l->oldState->requestedY;
            if (y2 == VL_LAYER_KEEP) y2 = l->oldState->requestedY;
            anchorX = l->anchorX;
            anchorY = l->anchorY;
            break;
        }
        default: {  // an embedded move: the owner's layer or image
            vlMoveContext* m = e->ctx;
            // Copied from the owner's record. Without a layer the images are borrowed, and
            // ownsWork stays 0.
            e->layer = m->layer;
            e->w = m->width;
            e->h = m->height;
            if (m->layer != nullptr) {
                e->layerPos = GetLayerPos(m->layer);
                anchorX = m->layer->anchorX;
                anchorY = m->layer->anchorY;
            } else {
                e->work = m->bitmap;
                e->workMask = m->mask;
                e->workAlpha = m->alpha;
            }
            break;
        }
    }

    // 4. The path's ends.
    e->x = ResolveXPos(x1, e->w, 0, anchorX);
    e->y = ResolveYPos(y1, e->h, 0, anchorY);
    e->tx = ResolveXPos(x2, e->w, 0, anchorX);
    e->ty = ResolveYPos(y2, e->h, 0, anchorY);
    if (e->x == e->tx && e->y == e->ty) {
        // A script move with equal ends does nothing. An embedded one needs a path, so its start
        // is put 10 pixels up and left of the target.
        if (!e->embedded) return -1;
        e->x -= 10;
        e->y -= 10;
    }

    // 5. Direction and steps. The step never exceeds the distance of the
    // axis that moves by it: a larger speed moves as that distance does,
    // bounce unit included, so an absurd speed arrives in one step and
    // cannot stretch the bounces.
    const int64_t dx = e->tx - e->x, dy = e->ty - e->y;
    e->dirX = Sign(dx);
    e->dirY = Sign(dy);
    const bool diagonal = e->dirX != 0 && e->dirY != 0;
    // On a diagonal the object's shape picks the leading axis, not the distance: an object 100 by
    // 40 leads with x, and y follows.
    if (diagonal) e->minorIsX = e->w > e->h ? 0 : 1;
    // On a straight path one of the two distances is 0, so the sum is the path's length.
    const int64_t along = diagonal ? std::llabs(e->minorIsX ? dy : dx) : std::llabs(dx) + std::llabs(dy);
    // The ends differ on the measured axis here, so the step is at least 1 and the divisions below
    // never divide by 0.
    const int64_t step = std::min<int64_t>(speed, along);
    e->unit = step;
    e->stepX = e->stepY = step;
    if (diagonal) {
        const int64_t major = along, minor = std::llabs(e->minorIsX ? dx : dy);
        // Rounded up: 95 pixels by 10 take 10 steps. With 53 pixels on the minor axis, each step
        // moves 5 and the first three move one more, so both axes arrive together.
        const int64_t steps = (major + step - 1) / step;
        const int64_t minorStep = minor / steps;
        e->remainder = minor % steps;
        (e->minorIsX ? e->stepX : e->stepY) = minorStep;
    }
    // 6. Smooth-out.
    e->zoneX = 6 * e->stepX;
    e->zoneY = 6 * e->stepY;
    // A tenth of the step, rounded, but at least 1: 15 gives 2 and 4 gives 1.
    e->decX = std::max<int64_t>((e->stepX + 5) / 10, 1);
    e->decY = std::max<int64_t>((e->stepY + 5) / 10, 1);
    // 7. Path effects, horizontal moves only.
    if (IsHorizontal(e)) {
        if (e->fx == VL_MOVE_SINE || e->fx == VL_MOVE_BIGSINE) {
            // The wave reaches 50 pixels to either side, or half the picture's height for the big
            // one.
            const double a = e->fx == VL_MOVE_SINE ? 50.0 : double((b != nullptr ? b->displayedHeight : 0) / 2);
            for (int i = 0; i < kWaveSize; i++) e->wave[i] = double(e->y) + a * std::sin(0.08 * (i + 1));
            e->sineStep = int32_t(std::max<int64_t>(step / 4, 1));
            const int64_t steps = (std::llabs(dx) + step - 1) / step;
            // Chosen so that the last travel step lands on entry 0, close to the start row. For
            // 400 pixels by 10 there are 40 steps of 2, 80 entries in all; starting at 78 they end
            // on 158, which wraps to 0.
            e->sineIndex = int32_t(kWaveSize - (steps * e->sineStep) % kWaveSize);
        } else if (e->fx == VL_MOVE_LOWERCURVE || e->fx == VL_MOVE_UPPERCURVE) {
            // Spreads half a period over the distance, so the curve starts and ends on the line.
            e->wave[0] = std::numbers::pi / double(std::llabs(dx));
        }
    }

    // 8. Where the object is shown.
    const int32_t startX = Clamp32(e->x), startY = Clamp32(e->y);
    e->ctx->x = startX;
    e->ctx->y = startY;
    if (e->layer != nullptr) {
        MoveLayerState(e->vm, e->layer, 0, 0, startX, startY, 0, 0, 0);
    } else if (e->type == VL_OBJ_SPRITE) {
        if (const int err = ShowSprite(e->vm, e->id, startX, startY, 1); err != 0) return err;
    } else if (layersOn && !e->embedded) {
        // An object already shown by a layer is moved in that layer; a new layer is added only
        // when there is none.
        vlLayer* l = TopLayerOf(e->type, e->id, &e->layerPos);
        if (l == nullptr) {
            if (const int err = InsertLayerCore(e->vm, 0, e->type, e->id, startX, startY, 0, 0, &l); err != 0)
                return err;
            e->layerPos = GetLayerPos(l);
        } else {
            MoveLayerState(e->vm, l, 0, 0, startX, startY, 0, 0, 0);
        }
        e->layer = l;
    } else {
        // Reached without layers, and by embedded moves that have no layer: they draw over a
        // snapshot.
        if (const int err = MakeWorkBitmaps(e); err != 0) return err;
    }
    if (e->layer != nullptr && e->type != VL_OBJ_NOOBJECT) e->layerPos = GetLayerPos(e->layer);
    // 9. The first frame change.
    e->nextFrameUs = vlhost::NowUs() + uint64_t(std::max<int64_t>(e->animSpeedUs, 0));
    return 0;
}

// The synchronous loop: one step per display frame until the end.
int RunBlocking(Engine* e) {
    for (int32_t done = 0; !done;) {
        int code = 0;
        PumpEvents(e->vm, nullptr, &code);
        // An event that asks to stop ends the move where it is, without an error.
        if (code != 0) return 0;
        vlBGPic* b = Picture();
        // The snapshot must match the picture's size, or the drawing would be cut to the old one,
        // so a change of size during the move takes a new one.
        if (e->layer == nullptr && e->snapshot != nullptr && b != nullptr &&
            (b->displayedWidth != e->snapW || b->displayedHeight != e->snapH)) {
            if (const int err = MakeWorkBitmaps(e); err != 0) return err;
        }
        if (const int err = MovePathStep(e->ctx, &done); err != 0) return err;
        // One wait per step is what makes the speed count in pixels per display frame.
        WaitFrame(e->vm);
    }
    return 0;
}

// The common body of the five commands.
int MoveObject(vlState* vm, int32_t type) {
    CheckArgs(vm, 5, 8);
    const int top = vmGetTop(vm);
    int32_t speed = kNormalSpeed, animSpeed = kNormalSpeed, fx = 0, async = 0;
    // The option table is taken only as the sixth and last argument. It is also the only way to
    // ask for a background move; the positional form leaves async at 0.
    const bool options = top == 6 && vmType(vm, 6) == VL_TTABLE;
    const bool animated = type == VL_OBJ_ANIM || type == VL_OBJ_SPRITE;
    if (options) {
        for (auto [key, out] : {std::pair{"fx", &fx}, {"speed", &speed}, {"animspeed", &animSpeed}, {"async", &async}})
            GetTableIntField(vm, 6, key, out, nullptr);
    } else {
        // The first check allows eight arguments for all types; only anims and sprites have the
        // extra frame speed, which also shifts their effect to the eighth place.
        CheckArgs(vm, 5, animated ? 8 : 7);
        speed = TruncInt32NaNMin(OptNumber(vm, 6, kNormalSpeed));
        if (animated) animSpeed = TruncInt32NaNMin(OptNumber(vm, 7, kNormalSpeed));
        fx = TruncInt32NaNMin(OptNumber(vm, animated ? 8 : 7, 0));
    }
    vlObjectId id{};
    int32_t layerPos = 0;
    if (type == VL_OBJ_LAYER) {
        layerPos = CurrentDisplay != nullptr && CurrentDisplay->bgpic != nullptr ? GetLayerArg(vm, 1, CurrentDisplay->bgpic) : 0;
    } else {
        id = GetObjectIdArg(vm, 1);
    }
    // All arguments are read before the engine is allocated, because a wrong type raises an error
    // and would leave the engine behind.
    const int32_t c[4] = {TruncInt32NaNMin(CheckNumber(vm, 2)), TruncInt32NaNMin(CheckNumber(vm, 3)),
                          TruncInt32NaNMin(CheckNumber(vm, 4)), TruncInt32NaNMin(CheckNumber(vm, 5))};
    // Prepare and the release code rely on fields not set below starting as 0 or null.
    auto* e = static_cast<Engine*>(AllocMemory(sizeof(Engine), 1));
    if (e == nullptr) return ERR_MEM;
    e->ctx = &e->own;
    e->own.engine = e;
    e->own.vm = vm;
    e->own.objectType = type;
    e->vm = vm;
    e->type = type;
    e->id = id;
    e->layerPos = layerPos;
    e->fx = fx;
    e->async = async != 0;
    // A move draws over the picture as it is shown; played in the
    // background it draws what it changes at once.
    ComposeDisplay(vm, CurrentDisplay);
    int err = Prepare(e, speed, animSpeed, c[0], c[1], c[2], c[3]);
    if (err == 0 && e->async) {
        vlAsyncDraw* job = nullptr;
        err = CreateAsyncDraw(ADF_MOVEOBJECT, JobFrame, nullptr, nullptr, JobFree, JobControl, e, &job);
        // The job now owns the engine, so this exit must not reach the release below.
        if (err == 0) {
            vmPushLightPointer(vm, job->handle);
            return 1;
        }
    } else if (err == 0) {
        err = RunBlocking(e);
    }
    // Reached by finished blocking moves, failed preparations and a job that could not be created.
    FreeEngine(e);
    // The -1 for equal ends becomes a plain success.
    return err < 0 ? 0 : err;
}

}  // namespace

// Prepares the move but runs no loop: the owner gets the step and free functions in its record and
// calls them at its own pace. They are filled in only on success.
int RunEmbeddedMove(vlMoveContext* move) {
    auto* e = static_cast<Engine*>(AllocMemory(sizeof(Engine), 1));
    if (e == nullptr) return ERR_MEM;
    e->ctx = move;
    e->vm = move->vm;
    e->type = VL_OBJ_NOOBJECT;
    e->embedded = 1;
    e->fx = move->effect;
    // Of the owner's flags only this one is passed on to the drawing.
    e->extraFlags = move->flags & BLIT_FORCEBACKGROUND;
    move->engine = e;
    if (const int err = Prepare(e, move->speed, kNormalSpeed, move->startX, move->startY, move->endX, move->endY);
        err > 0) {
        FreeEngine(e);
        // The engine is gone, so a later step reports the end and a later free does nothing.
        move->engine = nullptr;
        return err;
    }
    move->step = MovePathStep;
    move->free = FreeMoveContext;
    return 0;
}

int MovePathStep(vlMoveContext* move, int32_t* done) { return Step(move, done); }

void FreeMoveContext(vlMoveContext* move, int32_t) {
    if (Engine* e = EngineOf(move); e != nullptr) {
        // Unhooked before it is freed, so calling this twice on one record is allowed.
        move->engine = nullptr;
        FreeEngine(e);
    }
}

// The engine keeps its own layer pointer beside the record's, so both have to change together. A
// move that started without a layer does not gain one here.
void FollowMovedLayer(vlMoveContext* move, vlLayer* replacement) {
    if (move->layer == nullptr) return;
    move->layer = replacement;
    if (Engine* e = EngineOf(move); e != nullptr) e->layer = replacement;
}

int MoveBrushCmd(vlState* vm) { return MoveObject(vm, VL_OBJ_BRUSH); }
int MoveTextObjectCmd(vlState* vm) { return MoveObject(vm, VL_OBJ_TEXTOBJECT); }
int MoveLayerCmd(vlState* vm) { return MoveObject(vm, VL_OBJ_LAYER); }
int MoveAnimCmd(vlState* vm) { return MoveObject(vm, VL_OBJ_ANIM); }
int MoveSpriteCmd(vlState* vm) { return MoveObject(vm, VL_OBJ_SPRITE); }

// The null row ends the table.
const vlCommandEntry vlMoveObjectCommands[] = {
    {"MoveBrush", MoveBrushCmd},   {"MoveTextObject", MoveTextObjectCmd}, {"MoveLayer", MoveLayerCmd},
    {"MoveAnim", MoveAnimCmd},     {"MoveSprite", MoveSpriteCmd},         {nullptr, nullptr},
};

namespace {

const vlConstantEntry kMoveConstants[] = {
    {"BOUNCE", nullptr, VL_MOVE_BOUNCE},         {"SMOOTHOUT", nullptr, VL_MOVE_SMOOTHOUT},
    {"DAMPED", nullptr, VL_MOVE_DAMPED},         {"SINE", nullptr, VL_MOVE_SINE},
    {"BIGSINE", nullptr, VL_MOVE_BIGSINE},       {"LOWERCURVE", nullptr, VL_MOVE_LOWERCURVE},
    {"UPPERCURVE", nullptr, VL_MOVE_UPPERCURVE}, {nullptr, nullptr, 0},
};

}  // namespace

int InitMoveObjectLib(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlMoveObjectCommands, 0);
    // Takes the globals table pushed above off the stack again.
    vmSetTop(vm, -2);
    if (const int err = RegisterLibraryName(vlMoveObjectCommands, "moveobject"); err != 0) return err;
    // Reached only when the name was registered; the commands are in place before that, even if it
    // fails.
    RegisterConstants(vm, kMoveConstants, 0);
    return 0;
}
