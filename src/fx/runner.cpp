// The effect runner: the options checked and the effect chosen, the old
// and the new picture prepared for the kind of object (and for a layer the
// choice between plain and layer mode), the routine set up, then the
// frames driven synchronously or handed to an asynchronous job; the end
// actions of layers and the freeing of a context.

#include "fx/runner.h"

#include <cstdlib>

#include "display/asyncdraw.h"
#include "display/compose.h"
#include "display/display.h"
#include "display/displaylib.h"
#include "display/doublebuffer.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "events/dispatch.h"
#include "fx/draw.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "text/textlayout.h"
#include "text/textobject.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

bool AutoScaled(const vlDisplay* d) { return d->autoScale && d->scaleWidth != 0 && d->scaleHeight != 0; }

bool LayerKind(int32_t kind) { return kind == VL_FX_LAYER || kind == VL_FX_HIDELAYER || kind == VL_FX_REMOVELAYER; }

void ReleaseLock(vlFXContext* fx) {
    if (fx->lockCounter == nullptr) return;
    if (*fx->lockCounter != 0) --*fx->lockCounter;
    fx->lockCounter = nullptr;
}

// The emulated BGPic is read at every frame: it stays until the context
// goes.
void LockEmulatedBGPic(vlFXContext* fx) {
    fx->emuLocked = 0;
    if (!fx->bgpicEmu || fx->emuBGPic == nullptr) return;
    fx->emuBGPic->lockCount++;
    fx->emuLocked = 1;
}

void ReleaseEmulatedBGPic(vlFXContext* fx) {
    if (!fx->emuLocked) return;
    if (fx->emuBGPic->lockCount > 0) fx->emuBGPic->lockCount--;
    fx->emuLocked = 0;
}

// 1 when the layer is one of the current BGPic's (its screen is the
// display's).
bool LayerShown(const vlLayer* l) { return l != nullptr && GetLayerPos(l) > 0; }

// The output the effect would draw on: 0 to go on, an ERR code, or -1 to
// end without drawing. *asyncSelected: the display's own BGPic is selected
// with its layers and the effect runs asynchronously through them.
int CheckOutput(const vlFXContext* fx, vlDisplay* d, bool* asyncSelected) {
    *asyncSelected = false;
    const int32_t kind = d->outputKind;
    if (kind == VL_OUTPUT_DISPLAY) return 0;
    const vlBGPic* selected = d->selectionBGPic;
    const bool objectSelected = kind == VL_OUTPUT_BRUSH || kind == VL_OUTPUT_MASK || kind == VL_OUTPUT_ALPHA;
    if (fx->kind == VL_FX_BGPIC) {
        // That very BGPic selected (with its layers, or alone).
        if (kind == VL_OUTPUT_BGPIC && CurrentBGPic != nullptr && ObjectIdOf(CurrentBGPic) == fx->objectId) return 0;
        if (objectSelected && ObjectSelectedAsOutput(d, VL_OBJ_BGPIC, fx->objectId)) return 0;
    }
    if (fx->kind == VL_FX_BRUSH && objectSelected && ObjectSelectedAsOutput(d, VL_OBJ_BRUSH, fx->objectId)) return 0;
    if (fx->async && d->layersOn && kind == VL_OUTPUT_BGPIC && CurrentBGPic == d->bgpic) {
        *asyncSelected = true;
        return 0;
    }
    switch (kind) {
        case VL_OUTPUT_BRUSH:
            // A BGPic selected alone is an image like a brush.
            if (selected != nullptr && selected->selectedType == VL_OBJ_ANIM) return ERR_SELECTANIM;
            return ERR_SELECTBRUSH;
        case VL_OUTPUT_MASK: return ERR_SELECTMASK;
        case VL_OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
        case VL_OUTPUT_BGPIC: return ERR_SELECTBG;
        default: return d->refreshSuspended ? ERR_BEGINREFRESH : -1;
    }
}

// RANDOMEFFECT drawn from the catalogue; whole-picture effects only where
// the whole picture is the object's.
void ChooseEffect(vlFXContext* fx) {
    const bool wholeAllowed = fx->kind == VL_FX_BGPIC || fx->bgpicEmu;
    if (fx->effect == VL_FX_RANDOM) {
        int32_t e = 0;
        do {
            e = int32_t(drand48() * 141.0);
        } while (e == FX_NONAME || e >= VL_FX_RANDOM || (!wholeAllowed && IsWholePictureEffect(e)));
        fx->effect = e;
    }
    if (IsWholePictureEffect(fx->effect) && fx->kind != VL_FX_BGPIC && !(fx->kind == VL_FX_LAYER && fx->bgpicEmu))
        fx->effect = FX_HSTRIPES;
}

bool BGPicTransparent(const vlBGPic* b) { return b != nullptr && (b->keyColor != -1 || b->displayed.alpha != nullptr); }

int PrepareBGPic(vlFXContext* fx, vlDisplay* d) {
    vlBGPic* incoming = nullptr;
    if (const int err = FindBGPic(fx->vm, fx->objectId, &incoming, 0); err != 0) return err;
    if (BGPicTransparent(incoming) || BGPicTransparent(d->bgpic)) return ERR_WRONGUSAGE;
    fx->oldBGPic = d->bgpic;
    if (const int err = DisplayBGPicCore(fx->vm, fx->objectId, fx->bgpicX, fx->bgpicY, 1, &fx->newPicture,
                                         &fx->workPicture);
        err != 0)
        return err;
    fx->ownsNewPicture = 1;
    if (fx->newPicture == nullptr || fx->workPicture == nullptr) return ERR_MEM;
    fx->width = incoming->displayedWidth;
    fx->height = incoming->displayedHeight;
    // The window keeps the old picture until the frames replace it.
    BltBitMap(fx->workPicture, 0, 0, d->backgroundCopy, 0, 0, fx->width, fx->height);
    BltBitMap(fx->workPicture, 0, 0, d->backBuffer, 0, 0, fx->width, fx->height);
    return 0;
}

// The object as a new top layer, hidden until the effect's first frame;
// the effect goes on as kind LAYER on it.
void BecomeLayer(vlFXContext* fx) {
    fx->kind = VL_FX_LAYER;
    fx->objectId = {CountLayers(CurrentBGPic), nullptr};
}

int PrepareBrush(vlFXContext* fx, vlDisplay* d) {
    vlBrush* b = nullptr;
    if (const int err = FindBrush(fx->vm, fx->objectId, &b, 0); err != 0) return err;
    b->lock++;
    fx->lockCounter = &b->lock;
    fx->x = ResolveXPos(fx->x, b->width, 0, 0.0);
    fx->y = ResolveYPos(fx->y, b->height, 0, 0.0);
    if (d->layersOn) {
        if (const int err = InsertImageLayer(fx->vm, VL_OBJ_BRUSH, fx->objectId, 0, 0, fx->x, fx->y, b->width, b->height,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                                             VL_ADDLAYER_HIDDEN | VL_ADDLAYER_DISPLAYSCALE);
            err != 0)
            return err;
        BecomeLayer(fx);
        return 0;
    }
    fx->newPicture = b->bitmap;
    fx->newMask = b->mask;
    fx->newAlpha = b->alpha;
    fx->width = b->width;
    fx->height = b->height;
    return 0;
}

int PrepareTextObject(vlFXContext* fx, vlDisplay* d) {
    vlTextObject* o = nullptr;
    if (const int err = GetTextObject(fx->vm, fx->objectId, &o, 0); err != 0) return err;
    o->locked++;
    fx->lockCounter = &o->locked;
    vlDrawTransform t = o->transform;
    const int32_t x = ResolveXPos(fx->x, o->width, 0, t.anchorX);
    const int32_t y = ResolveYPos(fx->y, o->height, 0, t.anchorY);
    if (d->layersOn) {
        // Placed as DisplayTextObject places the object's layer.
        const int32_t reqW = o->state->requestedWidth, reqH = o->state->requestedHeight;
        const int64_t originX = int64_t{x} + TruncInt32NaNZero(t.anchorX * o->width);
        const int64_t originY = int64_t{y} + TruncInt32NaNZero(t.anchorY * o->height);
        const int64_t drawX = int64_t{x} + o->xOffset + TruncInt32NaNZero(t.anchorX * reqW);
        const int64_t drawY = int64_t{y} + o->yOffset + TruncInt32NaNZero(t.anchorY * reqH);
        if (const int err = AddTextObjectLayer(fx->vm, ObjectIdOf(o), SaturateInt32(originX), SaturateInt32(originY),
                                               reqW, reqH, SaturateInt32(drawX), SaturateInt32(drawY), o->width,
                                               o->height, &t, nullptr, -1,
                                               VL_ADDLAYER_HIDDEN | VL_ADDLAYER_DISPLAYSCALE);
            err != 0)
            return err;
        BecomeLayer(fx);
        return 0;
    }
    fx->x = SaturateInt32(int64_t{x} + o->xOffset);
    fx->y = SaturateInt32(int64_t{y} + o->yOffset);
    fx->newPicture = o->bitmap;
    fx->newMask = o->mask;
    fx->newAlpha = o->alpha;
    fx->width = o->width;
    fx->height = o->height;
    return 0;
}

int PrepareBGPicPart(vlFXContext* fx, vlDisplay* d) {
    vlBGPic* source = nullptr;
    if (fx->objectId.number == -1 && fx->objectId.handle == nullptr) {
        source = d->bgpic;
        if (source == nullptr) {
            SetErrorArg(-1);
            return ERR_FINDBGPIC;
        }
    } else if (const int err = FindBGPic(fx->vm, fx->objectId, &source, 0); err != 0) {
        return err;
    }
    source->lockCount++;
    // A signed counter seen through its unsigned twin.
    fx->lockCounter = reinterpret_cast<uint32_t*>(&source->lockCount);
    vlBitMap* image = nullptr;
    int owned = 0;
    if (const int err = DisplayObjectCore(fx->vm, nullptr, nullptr, VL_OBJ_BGPICPART, fx->objectId, 0, fx->partX,
                                          fx->partY, fx->x, fx->y, fx->width, fx->height, fx->asLayer, 0, nullptr,
                                          nullptr, &image, &owned, VL_SHOW_NODIRECT);
        err != 0)
        return err;
    if (d->layersOn) {
        BecomeLayer(fx);
        return 0;
    }
    if (image == nullptr) return ERR_MEM;
    fx->newPicture = image;
    fx->ownsNewPicture = owned;
    fx->width = image->width;
    fx->height = image->height;
    fx->x = ResolveXPos(fx->x, fx->width, 0, 0.0);
    fx->y = ResolveYPos(fx->y, fx->height, 0, 0.0);
    return 0;
}

// Layer mode: the effect draws through the layer's effect images, for
// everything the layer system must compose (transparency, decorations,
// clipping, a scaled display, layers above it, asynchronous runs).
bool NeedsLayerMode(const vlFXContext* fx, const vlDisplay* d, vlLayer* l) {
    if (fx->forceRealtimeLayers || fx->async || fx->bgpicEmu) return true;
    if (l->transparency != 0 || l->shadowOn || l->borderOn || l->pixelMovingFilter) return true;
    const vlLayerState* s = l->back;
    if (s->clipRegion != nullptr || AutoScaled(d)) return true;
    const int32_t e = fx->effect;
    if (fx->reverse && ((e >= 55 && e <= 73) || (e >= 84 && e <= 87) || e == 99 || e == 100 || e == FX_FADE ||
                        e == FX_BLEND || e == 132 || e == 133))
        return true;
    for (vlLayer* above = NextLayer(l); above != nullptr; above = NextLayer(above)) {
        const vlLayerState* o = above->back;
        if (RectsOverlap(o->shownX, o->shownY, o->shownX + o->shownWidth - 1, o->shownY + o->shownHeight - 1,
                         s->shownX, s->shownY, s->shownX + s->shownWidth - 1, s->shownY + s->shownHeight - 1))
            return true;
    }
    return false;
}

int PrepareLayer(vlFXContext* fx, vlDisplay* d) {
    vlState* const vm = fx->vm;
    vlBGPic* const b = CurrentBGPic;
    if (!d->layersOn || b == nullptr) return ERR_NOLAYERS;
    vlLayer* const l = GetLayerByIndex(b, fx->objectId.number);
    if (l == nullptr) return ERR_LAYERRANGE;
    if (IsAsyncDrawSource(l)) return ERR_ALREADYASYNC;
    fx->layer = l;
    vlBGPic* const emu = fx->emuBGPic;
    if (fx->bgpicEmu) {
        b->layersChanged = 0;
        if (IsWholePictureEffect(fx->effect)) l->wholePictureEmulation = 1;
        if (emu != nullptr && d->layerScale && d->scaleWidth != 0 && d->scaleHeight != 0 &&
            (emu->displayedWidth != d->scaleWidth || emu->displayedHeight != d->scaleHeight)) {
            if (const int err = ApplyDisplayScaleToBGPic(vm, d, emu, 0); err != 0) return err;
        }
    }
    if (IsScrollEffect(fx->effect)) {
        int32_t bx = 0, by = 0;
        GetLayerBounds(vm, l, l->back, &bx, &by, &fx->width, &fx->height);
        fx->x = fx->savedLayerX = l->oldState->requestedX;
        fx->y = fx->savedLayerY = l->oldState->requestedY;
        if (fx->bgpicEmu) {
            l->scrollEmulation = 1;
            if (const int err = FXGetLayerSource(fx, l, &fx->newPicture, &fx->newMask, &fx->newAlpha, nullptr, nullptr,
                                                 &fx->ownsNewPicture, &fx->ownsNewMask, &fx->ownsNewAlpha);
                err != 0)
                return err;
            if (emu != nullptr) emu->layersChanged = 1;
            FXRefreshBuffers(fx, 2);
        }
        return 0;
    }
    fx->layerMode = NeedsLayerMode(fx, d, l) ? 1 : 0;
    fx->x = l->back->shownX;
    fx->y = l->back->shownY;
    if (fx->layerMode || !fx->reverse) {
        if (const int err = FXGetLayerSource(fx, l, &fx->newPicture, &fx->newMask, &fx->newAlpha, &fx->width,
                                             &fx->height, &fx->ownsNewPicture, &fx->ownsNewMask, &fx->ownsNewAlpha);
            err != 0)
            return err;
    }
    if (fx->layerMode) {
        fx->wholeLayerRefresh = l->shadowOn || l->borderOn || l->pixelMovingFilter ? 1 : 0;
        fx->layerBuffersSet = 1;
        if (const int err = FXPrepareLayerBuffers(fx); err != 0) return err;
        if (d->outputKind == VL_OUTPUT_DISPLAY && !l->hidden) AddLayerToRefresh(vm, l);
        if (fx->bgpicEmu) {
            if (emu != nullptr) emu->layersChanged = 1;
            FXRefreshBuffers(fx, 2);
        }
        return 0;
    }
    if (!fx->reverse) return 0;
    // Plain mode, hiding: the new picture is what lies under the layer,
    // black outside the BGPic.
    fx->width = l->back->shownWidth;
    fx->height = l->back->shownHeight;
    fx->newPicture = FXAllocBitmap(fx->width, fx->height);
    if (fx->newPicture == nullptr) return ERR_MEM;
    fx->ownsNewPicture = 1;
    int32_t vx = fx->x, vy = fx->y, vw = fx->width, vh = fx->height;
    ClipRectToSize(b->displayedWidth, b->displayedHeight, &vx, &vy, &vw, &vh);
    if (vw > 0 && vh > 0) {
        const int32_t type = l->type;
        l->type = VL_OBJ_NOOBJECT;
        Redraw(vm, d, b, d->backBuffer, vx, vy, vw, vh, VL_REDRAW_NOSPRITES);
        l->type = type;
        BltBitMap(d->backBuffer, vx, vy, fx->newPicture, vx - fx->x, vy - fx->y, vw, vh);
    }
    return 0;
}

int PreparePictures(vlFXContext* fx, vlDisplay* d) {
    switch (fx->kind) {
        case VL_FX_BGPIC: return PrepareBGPic(fx, d);
        case VL_FX_BRUSH:
            if (const int err = PrepareBrush(fx, d); err != 0) return err;
            break;
        case VL_FX_TEXTOBJECT:
            if (const int err = PrepareTextObject(fx, d); err != 0) return err;
            break;
        case VL_FX_BGPICPART:
            if (const int err = PrepareBGPicPart(fx, d); err != 0) return err;
            break;
        default: break;
    }
    return LayerKind(fx->kind) ? PrepareLayer(fx, d) : 0;
}

// The effect's layer is left out of what is copied from the display.
struct LayerLeftOut {
    vlLayer* layer;
    int32_t type;
    explicit LayerLeftOut(vlLayer* l) : layer(l), type(l != nullptr ? l->type : 0) {
        if (l != nullptr) l->type = VL_OBJ_NOOBJECT;
    }
    ~LayerLeftOut() {
        if (layer != nullptr) layer->type = type;
    }
};

// A masked or alpha picture drawn by pieces that do not look at its planes
// is first composed over what the display shows there.
int Flatten(vlFXContext* fx) {
    vlBitMap* flat = FXAllocBitmap(fx->width, fx->height);
    if (flat == nullptr) return ERR_MEM;
    {
        LayerLeftOut out(fx->layer);
        if (const int err = FXCopyDisplayRegion(fx, flat, fx->x, fx->y, fx->width, fx->height); err != 0) {
            FreeVLBitMap(flat);
            return err;
        }
    }
    SafeBlt(fx->vm, fx->newPicture, 0, 0, flat, 0, 0, fx->width, fx->height, fx->width, fx->height, fx->width,
            fx->height, BLIT_NOCLIP | BLIT_NOSPRITES, fx->newMask, fx->newAlpha, nullptr);
    if (fx->ownsNewPicture) FreeVLBitMap(fx->newPicture);
    if (fx->ownsNewMask) FreeMaskBitMap(fx->newMask);
    if (fx->ownsNewAlpha) FreeAlphaBitMap(fx->newAlpha);
    fx->newPicture = flat;
    fx->newMask = fx->newAlpha = nullptr;
    fx->ownsNewPicture = 1;
    fx->ownsNewMask = fx->ownsNewAlpha = 0;
    return 0;
}

// Whether the effect's layer shows while the old picture is copied: the
// effects that fade or cut a hidden layer away need it in.
uint32_t HiddenWhileCopying(const vlFXContext* fx) {
    if (fx->kind != VL_FX_HIDELAYER && fx->kind != VL_FX_REMOVELAYER) return 1;
    switch (fx->effect) {
        case FX_CLOCKWIPE:
        case FX_STAR:
        case FX_SUN:
        case FX_FADE:
        case FX_BLEND:
        case 134:
        case 135:
        case 136:
        case 137:
        case FX_STRUDEL:
        case FX_DISSOLVE: return 0;
        case FX_CROSSFADE: return fx->layerMode ? 1 : 0;
        default: return 1;
    }
}

int PrepareOldPicture(vlFXContext* fx, bool onScreen) {
    const int32_t e = fx->effect;
    const bool needed = NeedsOldPictureAlways(e) || (!fx->layerMode && NeedsOldPicturePlain(e)) ||
                        (fx->layerMode && NeedsOldPictureLayer(e));
    if (!needed) return 0;
    if (fx->kind == VL_FX_BGPIC) {
        fx->oldPicture = fx->workPicture;
        fx->workPicture = nullptr;
        return 0;
    }
    fx->oldPicture = FXAllocBitmap(fx->width, fx->height);
    if (fx->oldPicture == nullptr) return ERR_MEM;
    if (!onScreen) return 0;
    vlLayer* const l = fx->layer;
    const uint32_t hidden = l != nullptr ? l->hidden : 0;
    if (l != nullptr) l->hidden = HiddenWhileCopying(fx);
    const int err = FXCopyDisplayRegion(fx, fx->oldPicture, fx->x, fx->y, fx->width, fx->height);
    if (l != nullptr) l->hidden = hidden;
    return err;
}

// A synchronous run given up after a size change goes back to where it
// started, so that the command can run it again.
void RollBack(vlFXContext* fx, bool inserted) {
    vlLayer* const l = fx->layer;
    if (l == nullptr) return;
    if (inserted) {
        if (fx->layerMode) {
            fx->deleteOnRestore = 1;
        } else {
            DeleteLayer(fx->vm, l, 0, nullptr, nullptr, nullptr, nullptr, 0);
            fx->layer = nullptr;
        }
        return;
    }
    if (IsScrollEffect(fx->effect)) {
        MoveLayerState(fx->vm, l, 0, 0, fx->savedLayerX, fx->savedLayerY, 0, 0, 0);
    } else if (fx->layerMode) {
        fx->reshowOnRestore = 1;
    } else {
        l->hidden = fx->kind == VL_FX_LAYER ? 1 : 0;
        MoveLayerState(fx->vm, l, 0, 0, VL_LAYER_KEEP, VL_LAYER_KEEP, 0, 0, 0);
    }
}

// What a synchronous run hears of its layer while it waits between
// frames: the event pump and the frame wait handle what was pending (a
// resize lays the layers out again at the display's new scale), which may
// free the images the run draws from or the effect images it draws into.
// It listens only while it waits: its own frames change the layer too.
struct LayerWatch {
    vlFXContext* fx;
    bool changed = false;

    static int32_t Hear(int32_t code, void* data, void* user) {
        auto* w = static_cast<LayerWatch*>(user);
        vlLayer* const l = w->fx->layer;
        if (code == ADC_LAYER) {
            *static_cast<vlLayer**>(data) = l;
        } else if ((code == ADC_LAYERREPLACED || code == ADC_LAYERCHANGED) && l != nullptr && data == l) {
            // The replacement is the layer linked before the old one.
            if (code == ADC_LAYERREPLACED) w->fx->layer = LayerFromNode(l->node.pred);
            w->changed = true;
        }
        return 0;
    }
};

// The watch in place for one wait.
class Listening {
public:
    explicit Listening(LayerWatch* w) {
        watch_.control = LayerWatch::Hear;
        watch_.user = w;
        PushSyncDrawWatch(&watch_);
    }
    ~Listening() { PopSyncDrawWatch(&watch_); }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;

private:
    vlSyncDrawWatch watch_{};
};

// Frames until done, one a display frame. Returns the first error of a
// frame; *gaveUp when the BGPic's size changed under a display that does
// not scale it, or when the run's layer was laid out again or replaced
// while it waited: the run then starts again from the layer as it is.
int RunFrames(vlFXContext* fx, vlDisplay* d, bool* gaveUp) {
    vlState* const vm = fx->vm;
    *gaveUp = false;
    int32_t width = CurrentBGPic != nullptr ? CurrentBGPic->displayedWidth : 0;
    int32_t height = CurrentBGPic != nullptr ? CurrentBGPic->displayedHeight : 0;
    LayerWatch watch{fx};
    for (int32_t done = 0; !done;) {
        int code = 0;
        {
            Listening listening(&watch);
            PumpEventsLineHook(vm, nullptr, &code);
        }
        if (AbortRequested.load() != 0) return 0;
        if (watch.changed) {
            *gaveUp = true;
            return 0;
        }
        if (const vlBGPic* b = CurrentBGPic; b != nullptr && (b->displayedWidth != width || b->displayedHeight != height)) {
            if (!AutoScaled(d)) {
                *gaveUp = true;
                return 0;
            }
            width = b->displayedWidth;
            height = b->displayedHeight;
        }
        if (const int err = fx->step(fx, &done); err != 0) return err;
        if (FXObserver.frame != nullptr) FXObserver.frame(fx);
        Listening listening(&watch);
        WaitFrame(vm);
    }
    FXFinishLayerEffect(fx, 1);
    return 0;
}

}  // namespace

void FXFollowDisplayScaling(vlFXContext* fx, const vlDisplay* d) {
    fx->backBufferMode = AutoScaled(d) ? 1 : 0;
    fx->blitFlags = (fx->blitFlags & ~BLIT_NOSHOW) | (fx->backBufferMode ? BLIT_NOSHOW : 0);
}

int RunTransitionFX(vlFXContext* options) {
    // An id outside the catalogue changes nothing.
    const int32_t effect = options->effect == FX_NONAME ? VL_FX_RANDOM : options->effect;
    if (effect < 0 || effect > VL_FX_RANDOM) return ERR_WRONGUSAGE;
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return 0;
    auto* fx = static_cast<vlFXContext*>(AllocMemory(sizeof(vlFXContext), 0));
    if (fx == nullptr) return ERR_MEM;
    *fx = *options;
    fx->effect = effect;
    fx->speedGiven = fx->speed;
    fx->restart = 0;
    LockEmulatedBGPic(fx);
    const auto fail = [fx](int err) {
        FXFreeContext(fx, 0);
        return err;
    };

    if (d->doubleBuffer) EndDisplayDoubleBuffer(d);
    bool asyncSelected = false;
    if (const int check = CheckOutput(fx, d, &asyncSelected); check != 0) return check < 0 ? fail(0) : fail(check);
    ChooseEffect(fx);
    if (!asyncSelected && d->outputKind != VL_OUTPUT_DISPLAY) {
        if (const int err = EndSelectCore(fx->vm, d, 0); err != 0) return fail(err);
        // A selection made while double buffering went back to the buffer.
        if (d->doubleBuffer) EndDisplayDoubleBuffer(d);
    }
    if (fx->reverse) fx->effect = ReverseEffect(fx->effect);
    if (FXObserver.chosen != nullptr) FXObserver.chosen(fx);

    const int32_t askedKind = fx->kind;
    // The effect draws the display's buffers itself.
    ComposeBeforeDirectDraw(fx->vm, d);
    if (const int err = PreparePictures(fx, d); err != 0) return fail(err);
    const bool inserted = !LayerKind(askedKind) && fx->kind == VL_FX_LAYER;
    vlBGPic* const b = CurrentBGPic;
    const int32_t targetW = b != nullptr ? b->displayedWidth : 0, targetH = b != nullptr ? b->displayedHeight : 0;
    const bool onScreen = int64_t{fx->x} + fx->width > 0 && int64_t{fx->y} + fx->height > 0 && fx->x < targetW &&
                          fx->y < targetH;
    if (!fx->layerMode && fx->kind != VL_FX_BGPIC && (fx->newMask != nullptr || fx->newAlpha != nullptr) &&
        onScreen && !IsMaskAwareEffect(fx->effect)) {
        if (const int err = Flatten(fx); err != 0) return fail(err);
    }
    if (const int err = PrepareOldPicture(fx, onScreen); err != 0) return fail(err);
    fx->targetWidth = targetW;
    fx->targetHeight = targetH;
    fx->target = nullptr;
    fx->blitFlags = BLIT_BACKGROUND;
    if (fx->kind == VL_FX_BGPIC && d->layersOn) fx->blitFlags |= BLIT_FORCEBACKGROUND;
    FXFollowDisplayScaling(fx, d);

    vlFXRoutines routines{};
    if (!FXRoutinesFor(fx->effect, &routines)) return fail(ERR_WRONGUSAGE);
    fx->step = routines.step;
    fx->cleanup = routines.cleanup;
    fx->mode = 0;
    if (const int err = fx->step(fx, nullptr); err != 0) return fail(err);
    fx->mode = 1;

    if (fx->async) {
        vlAsyncDraw* job = nullptr;
        if (const int err = CreateAsyncDraw(ADF_FX, FXAsyncDrawFrame, nullptr, FXFinishLayerEffect, FXFreeContext,
                                            FXAsyncEvent, fx, &job);
            err != 0)
            return fail(err);
        vmPushLightPointer(fx->vm, job->handle);
        return 1;
    }

    bool gaveUp = false;
    if (const int err = RunFrames(fx, d, &gaveUp); err != 0) return fail(err);
    if (gaveUp) {
        fx->aborted = 1;
        if (fx->kind != VL_FX_BGPIC) {
            options->restart = 1;
            RollBack(fx, inserted);
        }
    } else if (fx->kind == VL_FX_BGPIC && CurrentBGPic != nullptr) {
        // The whole new picture, and the buffers as the BGPic's own.
        vlBGPic* const shown = CurrentBGPic;
        UpdateDisplayRect(fx->newPicture, 0, 0, d, 0, 0, fx->width, fx->height, UPD_SCALE);
        BltBitMap(shown->displayed.bitmap, 0, 0, d->backgroundCopy, 0, 0, fx->width, fx->height);
        BltBitMap(fx->newPicture, 0, 0, d->backBuffer, 0, 0, fx->width, fx->height);
    }
    FXFreeContext(fx, 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Layer mode and the end of an effect

int FXPrepareLayerBuffers(vlFXContext* fx) {
    vlLayer* const l = fx->layer;
    vlLayerState* const s = l->back;
    const int32_t w = fx->width, h = fx->height;
    // The border that fades in is the layer's own, not the effect image's.
    if (l->borderOn) FXEnsureLayerBorder(fx, l);
    FreeVLBitMap(s->effectBitmap);
    FreeMaskBitMap(s->effectMask);
    FreeAlphaBitMap(s->effectAlpha);
    s->effectMask = s->effectAlpha = nullptr;
    // Built again for a job that follows its layer: the second buffers of
    // the images before go too.
    FreeMaskBitMap(fx->extraMask);
    FreeAlphaBitMap(fx->extraAlpha);
    fx->extraMask = nullptr;
    fx->extraAlpha = nullptr;
    s->effectBitmap = FXAllocBitmap(w, h);
    if (s->effectBitmap == nullptr) return ERR_MEM;
    const bool blend = IsBlendEffect(fx->effect);
    if (fx->newAlpha == nullptr && !blend) {
        if (!IsWholePictureEffect(fx->effect)) {
            if ((s->effectMask = FXAllocMask(w, h)) == nullptr) return ERR_MEM;
            if (fx->newMask != nullptr && fx->async && (fx->extraMask = FXAllocMask(w, h)) == nullptr) return ERR_MEM;
        }
    } else {
        if ((s->effectAlpha = FXAllocAlpha(w, h)) == nullptr) return ERR_MEM;
        if (fx->async && (fx->extraAlpha = FXAllocAlpha(w, h)) == nullptr) return ERR_MEM;
        if (blend) {
            if (fx->reverse) {
                BltBitMap(fx->newPicture, 0, 0, s->effectBitmap, 0, 0, w, h);
                FXFillBuffer(s->effectAlpha, fx->newMask, fx->newAlpha, w, h);
            }
            return 0;
        }
    }
    // Hiding starts from the whole picture; showing from nothing.
    if (fx->reverse) {
        FXCompose(fx->newPicture, s->effectBitmap, s->effectMask, s->effectAlpha, w, h, w, h, w, h, fx->newMask,
                  fx->newAlpha, fx, FXB_NOREFRESH);
    }
    return 0;
}

void FXRestoreLayerStates(vlFXContext* fx) {
    vlLayer* const l = fx->layer;
    if (l == nullptr) return;
    vlLayerState* const states[3] = {l->oldState, l->front, l->back};
    for (int i = 0; i < 3; i++) {
        vlLayerState* s = states[i];
        if (s == nullptr || (i > 0 && s == states[0]) || (i > 1 && s == states[1])) continue;
        FreeVLBitMap(s->effectBitmap);
        FreeMaskBitMap(s->effectMask);
        FreeAlphaBitMap(s->effectAlpha);
        s->effectBitmap = nullptr;
        s->effectMask = s->effectAlpha = nullptr;
    }
    // A shadow or border made from the effect image is made again from
    // the layer's.
    FreeLayerShadowCache(l);
    FreeLayerBorderCache(l);
    if (fx->deleteOnRestore) {
        DeleteLayer(fx->vm, l, 0, nullptr, nullptr, nullptr, nullptr, 0);
        fx->layer = nullptr;
        return;
    }
    if (fx->reshowOnRestore) {
        l->hidden = 1;
        MoveLayerState(fx->vm, l, 0, 0, VL_LAYER_KEEP, VL_LAYER_KEEP, 0, 0, 0);
        RenderLayerBack(fx->vm, l);
        l->hidden = fx->kind == VL_FX_LAYER ? 1 : 0;
        MoveLayerState(fx->vm, l, 0, 0, VL_LAYER_KEEP, VL_LAYER_KEEP, 0, 0, 0);
    }
}

void FXFinishLayerEffect(void* user, int32_t completed) {
    auto* fx = static_cast<vlFXContext*>(user);
    if (fx->layerBuffersSet) {
        FXRestoreLayerStates(fx);
        fx->layerBuffersSet = 0;
    }
    ReleaseLock(fx);
    vlLayer* const l = fx->layer;
    if (l != nullptr && fx->kind == VL_FX_HIDELAYER) {
        l->hidden = 1;
        if (completed && l->borderOn) {
            l->borderFade = 0;
            AddLayerToRefresh(fx->vm, l);
        }
    } else if (l != nullptr && fx->kind == VL_FX_REMOVELAYER) {
        if (completed && l->borderOn) {
            l->borderFade = 0;
            l->hidden = 1;
            AddLayerToRefresh(fx->vm, l);
        }
        CancelOtherLayerJobs(fx->vm, l, fx);
        DeleteLayer(fx->vm, l, 0, nullptr, nullptr, nullptr, nullptr, 0);
        fx->layer = nullptr;
    }
    // An effect ended before its last frame: the screen shows the layer
    // as its states now are.
    if (!completed && LayerShown(fx->layer)) AddLayerToRefresh(fx->vm, fx->layer);
    fx->finished = 1;
}

void FXFreeContext(void* user, int32_t how) {
    auto* fx = static_cast<vlFXContext*>(user);
    FXReleasePieces();
    ReleaseLock(fx);
    ReleaseEmulatedBGPic(fx);
    if (fx->layerBuffersSet) {
        FXRestoreLayerStates(fx);
        fx->layerBuffersSet = 0;
    }
    if (fx->state != nullptr) {
        if (fx->cleanup != nullptr) fx->cleanup(fx, how);
        FreeMemory(fx->state);
        fx->state = nullptr;
    }
    if (fx->ownsNewPicture) FreeVLBitMap(fx->newPicture);
    if (fx->ownsNewMask) FreeMaskBitMap(fx->newMask);
    if (fx->ownsNewAlpha) FreeAlphaBitMap(fx->newAlpha);
    FreeVLBitMap(fx->oldPicture);
    FreeVLBitMap(fx->workPicture);
    FreeMaskBitMap(fx->extraMask);
    FreeAlphaBitMap(fx->extraAlpha);
    if (vlLayer* l = fx->layer; l != nullptr) {
        if (fx->reverse) {
            if (l->shadowOn) {
                FreeLayerShadowCache(l);
            } else if (l->pixelMovingFilter) {
                FreeLayerFilterCache(l);
            }
        }
        // A border or shadow drawn faded is drawn again at its own level.
        const bool faded = l->shadowFade != 0 || l->borderFade != 0;
        l->shadowFade = l->borderFade = 0;
        bool refresh = faded && !l->hidden;
        if (how == 0 && !fx->finished) {
            if (fx->kind == VL_FX_LAYER) l->hidden = 1;
            refresh = true;
        }
        if (refresh && LayerShown(l)) AddLayerToRefresh(fx->vm, l);
    }
    FreeMemory(fx);
}
