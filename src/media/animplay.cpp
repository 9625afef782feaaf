// Anim playback: the player record, its frame step, the synchronous loop,
// the asynchronous job's callbacks and the commands PlayAnim, PlayAnimDisk
// and DisplayAnimFrame.

#include "media/animplay.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "display/asyncdraw.h"
#include "display/compose.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layergeometry.h"
#include "display/layerstyle.h"
#include "display/safeblt.h"
#include "events/dispatch.h"
#include "host/timer.h"
#include "image/bgpic.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "media/anim.h"
#include "media/animfile.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/timers.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

constexpr int32_t kNormalSpeed = -1, kFastSpeed = -2, kSlowSpeed = -3, kDefaultSpeed = -4;

struct vlAnimPlayer {
    vlState* vm;
    vlBitMap* workBitmap;       // direct mode: where a masked or alpha frame is composed
    vlBitMap* savedBackground;  // direct mode: the background under the area
    vlAnim* anim;
    vlLayer* layer;  // layer mode: the anim's layer
    vlObjectId animId;
    int32_t layerIndex;  // layer mode: its position (from 1)
    int32_t areaX, areaY;
    int32_t frameDelay;  // ms per frame, or kDefaultSpeed for the frames' own delays
    int32_t times;       // runs through all frames; 0 endless
    int32_t areaWidth, areaHeight;
    int32_t drawX, drawY;
    int32_t drawWidth, drawHeight;
    int32_t clipX, clipY;  // columns and rows of the frame left of and above the output
    int32_t frame;         // from 1
    int32_t loop;          // from 1
    uint64_t nextTimeUs;   // async: when the next frame is due; sync: when the last one was shown
    int32_t async;
    int32_t locked;  // the anim's lock is held
    vlDrawTransform transform;
    int32_t transformed;
};

// Milliseconds per frame for a speed argument.
int32_t FrameDelayOf(int32_t speed) {
    switch (speed) {
        case kNormalSpeed: return 60;
        case kFastSpeed: return 0;
        case kSlowSpeed: return 160;
        case kDefaultSpeed: return kDefaultSpeed;
        default: return speed > 0 ? (speed > INT32_MAX / 20 ? INT32_MAX : speed * 20) : 0;
    }
}

void FreeAreaBitmaps(vlAnimPlayer* p) {
    if (p->workBitmap != nullptr) FreeVLBitMap(p->workBitmap);
    if (p->savedBackground != nullptr) FreeVLBitMap(p->savedBackground);
    p->workBitmap = p->savedBackground = nullptr;
}

// Releases the lock and the bitmaps and frees the record. The anim is
// looked up by its id, so a player outliving its anim (shut-down) touches
// nothing freed.
void FreeAnimPlayer(void* user, int32_t) {
    auto* p = static_cast<vlAnimPlayer*>(user);
    if (p->locked) {
        vlAnim* a = nullptr;
        if (FindAnim(p->vm, p->animId, &a, VL_FINDANIM_PENDING) == 0 && a->lockCount > 0) a->lockCount--;
    }
    FreeAreaBitmaps(p);
    FreeMemory(p);
}

int32_t AnimJobControl(int32_t code, void* data, void* user) {
    auto* p = static_cast<vlAnimPlayer*>(user);
    if (code == ADC_LAYERREPLACED && data != nullptr && data == p->layer) {
        // The replacement sits just before the layer it replaces.
        vlMinNode* pred = p->layer->node.pred;
        p->layer = pred != nullptr && pred->pred != nullptr ? LayerFromNode(pred) : nullptr;
    } else if (code == ADC_LAYER && data != nullptr) {
        *static_cast<vlLayer**>(data) = p->layer;
    }
    return 0;
}

// The area at (x, y) of w x h, clipped to the output, and the background
// under it saved. 0, ERR_WRONGUSAGE (nothing of it on the output) or
// ERR_MEM.
int PrepareAnimBackground(vlAnimPlayer* p, int32_t x, int32_t y, int32_t w, int32_t h) {
    FreeAreaBitmaps(p);
    p->clipX = p->clipY = 0;
    if (x < 0) {
        w = int32_t(std::max<int64_t>(int64_t{w} + x, 0));
        p->clipX = x == INT32_MIN ? INT32_MAX : -x;
        x = 0;
    }
    if (y < 0) {
        h = int32_t(std::max<int64_t>(int64_t{h} + y, 0));
        p->clipY = y == INT32_MIN ? INT32_MAX : -y;
        y = 0;
    }
    if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
    vlDisplay* d = CurrentDisplay;
    vlBGPic* b = CurrentBGPic;
    if (d == nullptr || b == nullptr || d->backgroundCopy == nullptr) return ERR_WRONGUSAGE;
    w = int32_t(std::min<int64_t>(w, int64_t{b->secondWidth} - x));
    h = int32_t(std::min<int64_t>(h, int64_t{b->secondHeight} - y));
    // Wholly right of or below the output: nothing to show, nothing to save.
    p->areaX = x;
    p->areaY = y;
    p->areaWidth = std::max(w, 0);
    p->areaHeight = std::max(h, 0);
    if (w <= 0 || h <= 0) return 0;
    p->workBitmap = AllocVLBitMapLike(d->backgroundCopy, w, h);
    p->savedBackground = AllocVLBitMapLike(d->backgroundCopy, w, h);
    if (p->workBitmap == nullptr || p->savedBackground == nullptr) {
        FreeAreaBitmaps(p);
        return ERR_MEM;
    }
    BltBitMap(d->backgroundCopy, x, y, p->savedBackground, 0, 0, w, h);
    return 0;
}

// Direct mode, a frame with a mask or an alpha plane on the display itself:
// blitting the work bitmap to the output would copy it into the display's
// background copy and show it from there, nothing else (no clip region,
// sprite, scaling or output plane in the way). The frame is then composed
// in the background copy itself, which saves two copies of the area.
bool ComposesInBackground(const vlAnimPlayer* p, const vlDisplay* d, vlBGPic* b) {
    const vlBitMap* background = d->backgroundCopy;
    return d->outputKind == VL_OUTPUT_DISPLAY && d->outputBitmap == nullptr && d != DefaultOutputRecord &&
           !d->layersOn && !d->refreshSuspended && b == d->bgpic && b->clipRegion == nullptr &&
           d->outputMask == nullptr && d->outputAlpha == nullptr && !DisplayIsScaled(d) && background != nullptr &&
           b->secondWidth == b->displayedWidth && b->secondHeight == b->displayedHeight &&
           int64_t{p->areaX} + p->areaWidth <= background->width &&
           int64_t{p->areaY} + p->areaHeight <= background->height &&
           !RectOverlapsSprites(b, p->areaX, p->areaY, p->areaWidth, p->areaHeight);
}

// Direct mode: the current frame into the output.
int DrawFrameDirect(vlAnimPlayer* p) {
    vlAnim* a = p->anim;
    vlOwnedImage owned;
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    if (const int err = GetAnimFrameBitmaps(a, p->frame - 1, 0, 1, &bitmap, &mask, &alpha); err != 0) return err;
    if (a->fromDisk) owned.Take(bitmap, mask, alpha);
    if (bitmap == nullptr) return ERR_LOCKBMAP;
    int32_t imageWidth = a->fromDisk ? a->sourceWidth : a->width;
    int32_t imageHeight = a->fromDisk ? a->sourceHeight : a->height;
    if (p->transformed) {
        vlOwnedImage made;
        const double anchor[2] = {p->transform.anchorX, p->transform.anchorY};
        int32_t nx = 0, ny = 0, nw = 0, nh = 0;
        if (const int err = ComputeTransformedSize(p->vm, VL_TRANSFORM_RASTER, nullptr, bitmap, mask, alpha, 0, 0, 0,
                                                   0, imageWidth, imageHeight, anchor, p->transform.matrix,
                                                   p->transform.smooth, &made.bitmap, &made.mask, &made.alpha, &nx,
                                                   &ny, &nw, &nh);
            err != 0)
            return err;
        owned.Take(made.bitmap, made.mask, made.alpha);
        made.Release();
        bitmap = owned.bitmap;
        mask = owned.mask;
        alpha = owned.alpha;
        imageWidth = nw;
        imageHeight = nh;
    }
    if (p->areaWidth <= 0 || p->areaHeight <= 0) return 0;
    vlDisplay* d = CurrentDisplay;
    vlBGPic* b = CurrentBGPic;
    if (d == nullptr || b == nullptr) return 0;
    const vlClipRegion* clip = b->clipRegion;
    if (mask == nullptr && alpha == nullptr) {
        SafeBlt(p->vm, bitmap, 0, 0, d->outputBitmap, p->drawX, p->drawY, std::min(p->drawWidth, imageWidth),
                std::min(p->drawHeight, imageHeight), imageWidth, imageHeight, b->secondWidth, b->secondHeight,
                BLIT_BACKGROUND, nullptr, nullptr, clip);
        return 0;
    }
    // Composed over the saved background in the work bitmap, then shown at
    // once.
    if (p->workBitmap == nullptr || p->savedBackground == nullptr) return 0;
    const int32_t w = std::min(p->areaWidth, imageWidth - p->clipX);
    const int32_t h = std::min(p->areaHeight, imageHeight - p->clipY);
    if (ComposesInBackground(p, d, b)) {
        vlBitMap* background = d->backgroundCopy;
        ComposeBeforeDirectDraw(p->vm, d, NothingOnBGPic(d));
        // The part of the area the frame covers (as the blit cuts it) is
        // blended over the saved background in one pass; the rest is the
        // saved background.
        const int32_t fw = std::min<int64_t>(w, int64_t{bitmap->width} - p->clipX);
        const int32_t fh = std::min<int64_t>(h, int64_t{bitmap->height} - p->clipY);
        if (mask == nullptr && fw > 0 && fh > 0) {
            BltAlphaOnto(bitmap, p->clipX, p->clipY, alpha, p->savedBackground, 0, 0, background, p->areaX, p->areaY,
                         fw, fh);
            BltBitMap(p->savedBackground, fw, 0, background, p->areaX + fw, p->areaY, p->areaWidth - fw, fh);
            BltBitMap(p->savedBackground, 0, fh, background, p->areaX, p->areaY + fh, p->areaWidth,
                      p->areaHeight - fh);
        } else {
            BltBitMap(p->savedBackground, 0, 0, background, p->areaX, p->areaY, p->areaWidth, p->areaHeight);
            if (w > 0 && h > 0) {
                SafeBlt(p->vm, bitmap, p->clipX, p->clipY, background, p->areaX, p->areaY, w, h, imageWidth,
                        imageHeight, background->width, background->height, BLIT_NOCLIP | BLIT_NOSPRITES | BLIT_RAW,
                        mask, alpha, nullptr);
            }
        }
        UpdateDisplayRect(background, p->areaX, p->areaY, d, p->areaX, p->areaY, p->areaWidth, p->areaHeight,
                          UPD_SCALE);
        return 0;
    }
    BltBitMap(p->savedBackground, 0, 0, p->workBitmap, 0, 0, p->areaWidth, p->areaHeight);
    if (w > 0 && h > 0) {
        SafeBlt(p->vm, bitmap, p->clipX, p->clipY, p->workBitmap, 0, 0, w, h, imageWidth, imageHeight, p->areaWidth,
                p->areaHeight, BLIT_NOCLIP | BLIT_NOSPRITES | BLIT_RAW, mask, alpha, nullptr);
    }
    SafeBlt(p->vm, p->workBitmap, 0, 0, d->outputBitmap, p->areaX, p->areaY, p->areaWidth, p->areaHeight,
            p->areaWidth, p->areaHeight, b->secondWidth, b->secondHeight, BLIT_BACKGROUND, nullptr, nullptr, clip);
    return 0;
}

// Shows the current frame, waits for (sync) or schedules (async) the next
// one, and advances; *done after the last run.
int StepAnimPlayer(void* user, int32_t* done) {
    auto* p = static_cast<vlAnimPlayer*>(user);
    *done = 0;
    uint64_t now = vlhost::NowUs();
    if (p->async) {
        if (now < p->nextTimeUs) return 0;
        p->nextTimeUs = now;
    }
    if (p->layerIndex > 0) {
        vlLayer* l = GetLayerByIndex(CurrentBGPic, p->layerIndex);
        if (l == nullptr || l->type != VL_OBJ_ANIM) return ERR_LAYERRANGE;
        if (const int err = SetLayerPositionAndFrame(p->vm, l, VL_LAYER_KEEP, VL_LAYER_KEEP, p->frame, 0); err != 0)
            return err;
        // The style road put a new layer in its place.
        p->layer = GetLayerByIndex(CurrentBGPic, p->layerIndex);
    } else if (const int err = DrawFrameDirect(p); err != 0) {
        return err;
    }
    const int32_t delay = p->frameDelay == kDefaultSpeed ? std::max(GetAnimFrameDelay(p->anim, p->frame - 1), 0)
                                                         : p->frameDelay;
    if (p->async) {
        p->nextTimeUs += uint64_t(delay) * 1000;
    } else if (delay > 0) {
        // The time spent drawing counts; a late frame is not made up for.
        now = vlhost::NowUs();
        const int64_t elapsedMs = int64_t((now - p->nextTimeUs) / 1000);
        if (int64_t{delay} - elapsedMs > 0) {
            if (const int err = WaitTimeout(p->vm, int32_t(delay - elapsedMs)); err != 0) return err;
        }
        p->nextTimeUs = vlhost::NowUs();
    }
    p->frame++;
    if (p->frame > p->anim->frameCount) {
        if (p->loop != p->times) {
            p->loop++;
            p->frame = 1;
        } else {
            *done = 1;
        }
    }
    return 0;
}

int RunSynchronously(vlAnimPlayer* p) {
    vlBGPic* b = CurrentBGPic;
    int32_t shownW = b != nullptr ? b->displayedWidth : 0, shownH = b != nullptr ? b->displayedHeight : 0;
    for (int32_t done = 0; !done;) {
        int code = 0;
        PumpEvents(p->vm, nullptr, &code);
        if (AbortRequested.load() != 0) return ERR_USERABORT;
        vlDisplay* d = CurrentDisplay;
        b = CurrentBGPic;
        if (d != nullptr && b != nullptr && (b->displayedWidth != shownW || b->displayedHeight != shownH)) {
            shownW = b->displayedWidth;
            shownH = b->displayedHeight;
            if (!d->autoScale && !d->layersOn && p->layerIndex == 0) {
                if (const int err = PrepareAnimBackground(p, p->drawX, p->drawY, p->drawWidth, p->drawHeight);
                    err != 0)
                    return err;
            }
        }
        if (const int err = StepAnimPlayer(p, &done); err != 0) return err;
        WaitFrame(p->vm);
    }
    return 0;
}

// PlayAnim and PlayAnimDisk: options tables only for PlayAnim; speed and
// times from the argument indexes otherwise.
int PlayAnimCore(vlState* vm, int noOptions, int speedArg, int timesArg) {
    // The options and draw tags are read before the anim and the display
    // are looked up.
    static const char* const kKeys[] = {"speed", "times", "async"};
    if (!noOptions) FreezeDrawTags(vm, 4, KeyList(kKeys));
    // The player draws over the picture as it is shown.
    ComposeDisplay(vm, CurrentDisplay);
    vlAnimPlayer stack{};
    stack.vm = vm;
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t x = TruncInt32NaNMin(OptNumber(vm, 2, 0));
    const int32_t y = TruncInt32NaNMin(OptNumber(vm, 3, 0));
    int32_t speed = 0, times = 1, async = 0;
    const bool table = !noOptions && vmGetTop(vm) == 4 && vmType(vm, 4) == VL_TTABLE;
    if (table) {
        GetTableIntField(vm, 4, "speed", &speed, nullptr);
        GetTableIntField(vm, 4, "times", &times, nullptr);
        GetTableIntField(vm, 4, "async", &async, nullptr);
    } else {
        speed = TruncInt32NaNMin(OptNumber(vm, speedArg, 0));
        times = TruncInt32NaNMin(OptNumber(vm, timesArg, 1));
    }

    vlDisplay* d = CurrentDisplay;
    if (d == nullptr || CurrentBGPic == nullptr) return ERR_WRONGUSAGE;
    if (const int err = SelectedOutputRefusal(d); err != 0) return err;
    if (d->outputKind == VL_OUTPUT_BGPIC) return ERR_SELECTBG;
    if (d->refreshSuspended) return ERR_BEGINREFRESH;

    vlAnim* a = nullptr;
    if (const int err = FindAnim(vm, id, &a, 0); err != 0) return err;
    vlDrawTags tags{};
    if (table) {
        if (const int err = ParseDrawTags(vm, 4, a->sourceWidth, a->sourceHeight, a->width, a->height, 0,
                                          &stack.transform, &tags, DRAWTAGS_DEFAULTS);
            err != 0)
            return err;
    } else {
        InitDrawStyle(&stack.transform, &tags);
    }
    auto* p = static_cast<vlAnimPlayer*>(AllocMemory(sizeof(vlAnimPlayer), 1));
    if (p == nullptr) return ERR_MEM;
    *p = stack;
    p->anim = a;
    p->animId = ObjectIdOf(a);
    a->lockCount++;
    p->locked = 1;
    p->frameDelay = FrameDelayOf(speed);
    p->times = times;
    p->async = async != 0;

    // The area starts as the frames' size; the draw size too, so that an
    // untransformed anim is drawn whole.
    const int32_t w = a->fromDisk ? a->sourceWidth : a->width, h = a->fromDisk ? a->sourceHeight : a->height;
    p->drawX = ResolveXPos(x, w, 0, p->transform.anchorX);
    p->drawY = ResolveYPos(y, h, 0, p->transform.anchorY);
    p->drawWidth = w;
    p->drawHeight = h;
    p->frame = p->loop = 1;
    int err = 0;
    if (d->layersOn) {
        err = DisplayObjectCore(vm, nullptr, nullptr, VL_OBJ_ANIM, p->animId, 0, 0, 0, p->drawX, p->drawY, 0, 0, 0, 0,
                                &p->transform, &tags, nullptr, nullptr, 0);
        if (err == 0) {
            p->layerIndex = CountLayers(CurrentBGPic);
            p->layer = GetLayerByIndex(CurrentBGPic, p->layerIndex);
        }
    } else {
        const double* m = p->transform.matrix;
        if (!(m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0)) {
            GetTransformedBounds(p->drawX, p->drawY, w, h, m, &p->drawX, &p->drawY, nullptr, nullptr,
                                 p->transform.anchorX, p->transform.anchorY);
            ComputeMatrixSize(m, w, h, &p->drawWidth, &p->drawHeight);
            p->transformed = 1;
        }
        p->drawX = SaturateInt32(int64_t{p->drawX} - TruncInt32NaNZero(w * p->transform.anchorX));
        p->drawY = SaturateInt32(int64_t{p->drawY} - TruncInt32NaNZero(h * p->transform.anchorY));
        err = PrepareAnimBackground(p, p->drawX, p->drawY, p->drawWidth, p->drawHeight);
    }
    if (err != 0) {
        FreeAnimPlayer(p, 0);
        return err;
    }
    p->nextTimeUs = vlhost::NowUs();
    if (p->async) {
        vlAsyncDraw* job = nullptr;
        if ((err = CreateAsyncDraw(ADF_ANIM, StepAnimPlayer, nullptr, nullptr, FreeAnimPlayer, AnimJobControl, p,
                                   &job)) != 0) {
            FreeAnimPlayer(p, 0);
            return err;
        }
        vmPushLightPointer(vm, job->handle);
        return 1;
    }
    err = RunSynchronously(p);
    FreeAnimPlayer(p, 1);
    return err;
}

}  // namespace

int PlayAnimCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    // The anim drawing goes into is shown instead: the selection ends.
    vlDisplay* d = CurrentDisplay;
    if (d != nullptr && ObjectSelectedAsOutput(d, VL_OBJ_ANIM, id)) {
        if (const int err = EndSelectCore(vm, d, 0); err != 0) return err;
    }
    return PlayAnimCore(vm, 0, 4, 5);
}

int PlayAnimDiskCmd(vlState* vm) {
    CheckArgs(vm, 1, 7);
    const std::string file = ResolveFileArg(vm, 1, 0, nullptr);
    const int32_t transparency = TruncInt32NaNMin(OptNumber(vm, 6, -1));
    vlAnimHandle* h = nullptr;
    int32_t width = 0, height = 0, frames = 0, alpha = 0;
    if (const int err = OpenAnimFile(file.c_str(), 0, &h, &width, &height, &frames, &alpha); err != 0) return err;
    // A disk anim under an automatic id, only for this run.
    const size_t n = file.size() + 1;
    char* name = static_cast<char*>(AllocMemory(n, 0));
    auto* delays = static_cast<int32_t*>(AllocMemoryArray(size_t(frames), sizeof(int32_t), 0));
    vlObjectId id = AutomaticObjectId();
    vlAnim* a = nullptr;
    if (name == nullptr || delays == nullptr ||
        AddAnimRecord(&id, width, height, frames, nullptr, nullptr, nullptr, nullptr, transparency, 0, 1, 0, &a) != 0) {
        FreeMemory(name);
        FreeMemory(delays);
        CloseAnimFile(h);
        return ERR_MEM;
    }
    std::memcpy(name, file.c_str(), n);
    for (int32_t i = 0; i < frames; i++) delays[i] = -1;
    a->file = h;
    a->fileName = name;
    a->frameDelays = delays;
    // The player reads the id from argument 1.
    vmPushLightPointer(vm, id.handle);
    vmReplace(vm, 1);
    const int err = PlayAnimCore(vm, 1, 5, 7);
    FreeAnimById(vm, id, 0);
    return err;
}

int DisplayAnimFrameCmd(vlState* vm) {
    CheckArgs(vm, 4, 5);
    FreezeDrawTags(vm, 5);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t x = TruncInt32NaNMin(CheckNumber(vm, 2));
    const int32_t y = TruncInt32NaNMin(CheckNumber(vm, 3));
    const int32_t frame = TruncInt32NaNMin(CheckNumber(vm, 4));
    return DisplayObjectCore(vm, nullptr, nullptr, VL_OBJ_ANIM, id, frame - 1, 0, 0, x, y, 0, 0, 0, 5, nullptr,
                             nullptr, nullptr, nullptr, 0);
}
