// Output redirection: selecting objects as the output, preparing their
// planes before the first drawing, and ending a selection.

#include "image/select.h"

#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/textutil.h"
#include "display/compose.h"
#include "display/damage.h"
#include "display/display.h"
#include "display/doublebuffer.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

vlSelectServices SelectServices{};

namespace {

bool ObjectKind(int32_t kind) { return kind == VL_OUTPUT_BRUSH || kind == VL_OUTPUT_MASK || kind == VL_OUTPUT_ALPHA; }

// An object (not the double buffer) is the display's output: a selection
// made while double buffering has parked the double buffer.
bool SelectionActive(const vlDisplay* d) {
    return d->selectionBGPic != nullptr && ObjectKind(d->outputKind) &&
           (d->outputKind != VL_OUTPUT_BRUSH || !d->doubleBuffer);
}

// The frame index a selection keeps: frame - 1 for anims and layers.
int32_t FrameIndex(int32_t type, int32_t frame) {
    return type == VL_OBJ_ANIM || type == VL_OBJ_LAYER ? frame - 1 : 0;
}

int FindBrushTarget(vlState* vm, vlObjectId id, int modify, vlSelectTarget* out) {
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, modify ? VL_FINDBRUSH_MODIFY : VL_FINDBRUSH_NOVECTOR); err != 0)
        return err;
    *out = {b, b->bitmap, &b->mask, &b->alpha, b->width, b->height};
    return 0;
}

int FindAnimTarget(vlState* vm, vlObjectId id, int32_t frame, int modify, vlSelectTarget* out) {
    if (SelectServices.anim != nullptr) return SelectServices.anim(vm, id, frame, modify, out);
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDANIM;
}

int FindLayerTarget(vlState* vm, int32_t position, int32_t frame, int modify, vlSelectTarget* out) {
    if (SelectServices.layer != nullptr) return SelectServices.layer(vm, position, frame, modify, out);
    return ERR_LAYERRANGE;
}

// Frees a plane of a BGPic's unscaled set; the other sets that share it
// drop it at the same moment.
void DropUnscaledPlane(vlBGPic* b, vlPlane** slot, bool mask) {
    vlPlane* const plane = *slot;
    if (plane == nullptr) return;
    for (vlImageSet* set : {&b->second, &b->displayed}) {
        vlPlane*& shared = mask ? set->mask : set->alpha;
        if (shared == plane) shared = nullptr;
    }
    if (mask) {
        FreeMaskBitMap(plane);
    } else {
        FreeAlphaBitMap(plane);
    }
    *slot = nullptr;
}

// Frees the parts of set that none of the kept sets holds.
void FreeSetExcept(const vlImageSet& set, const vlImageSet& keep, const vlImageSet& keep2) {
    if (set.bitmap != nullptr && set.bitmap != keep.bitmap && set.bitmap != keep2.bitmap) FreeVLBitMap(set.bitmap);
    if (set.mask != keep.mask && set.mask != keep2.mask) FreeMaskBitMap(set.mask);
    if (set.alpha != keep.alpha && set.alpha != keep2.alpha) FreeAlphaBitMap(set.alpha);
}

// Brings a drawn BGPic's second and displayed sets up to date with its
// unscaled set. On an error nothing has changed.
int RefreshDerivedSets(vlState* vm, vlBGPic* b) {
    const bool secondShared = b->second.bitmap == b->unscaled.bitmap;
    const bool displayedOnUnscaled = b->displayed.bitmap == b->unscaled.bitmap;
    const bool displayedOnSecond = b->displayed.bitmap == b->second.bitmap;
    // A plane made on the unscaled set goes to the sets that share its
    // bitmap.
    if (secondShared) {
        b->second.mask = b->unscaled.mask;
        b->second.alpha = b->unscaled.alpha;
    }
    if (displayedOnUnscaled || (displayedOnSecond && secondShared)) {
        b->displayed.mask = b->unscaled.mask;
        b->displayed.alpha = b->unscaled.alpha;
    }
    const bool displayedSeparate = !displayedOnUnscaled && !displayedOnSecond;
    if (!secondShared) {
        vlImageSet second{}, displayed{};
        if (const int err = ScaleBGPicImage(vm, b, b->secondWidth, b->secondHeight, 0, &second); err != 0) return err;
        if (displayedSeparate) {
            if (const int err = ScaleBGPicImage(vm, b, b->displayedWidth, b->displayedHeight, 0, &displayed);
                err != 0) {
                FreeSetExcept(second, b->unscaled, b->unscaled);
                return err;
            }
            FreeSetExcept(b->displayed, b->unscaled, b->unscaled);
        } else {
            displayed = displayedOnUnscaled ? b->unscaled : second;
        }
        FreeSetExcept(b->second, b->unscaled, b->unscaled);
        b->second = second;
        b->displayed = displayed;
    } else if (displayedSeparate) {
        vlImageSet displayed{};
        if (const int err = ScaleBGPicImage(vm, b, b->displayedWidth, b->displayedHeight, 0, &displayed); err != 0)
            return err;
        FreeSetExcept(b->displayed, b->unscaled, b->second);
        b->displayed = displayed;
    }
    return 0;
}

void EndSelectionHook(vlState* vm, vlDisplay* d) { EndSelectCore(vm, d, 0); }

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }
int32_t OptIntArg(vlState* vm, int n, int32_t def) { return TruncInt32NaNMin(OptNumber(vm, n, def)); }

}  // namespace

void InitSelectionBGPic(vlBGPic* p, int32_t type, void* record, int32_t frame, const vlObjectId* id, vlBitMap* bitmap,
                        vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height, int reset) {
    if (reset) {
        new (p) vlBGPic{};
        InitMinList(&p->layers);
        InitMinList(&p->sprites);
    }
    p->type = VL_OBJ_BGPIC;
    if (id != nullptr) {
        p->number = id->number;
        p->handle = id->handle;
        p->selectedObject = *id;
    }
    p->selectedType = type;
    p->selectedFrame = frame;
    p->selectedRecord = record;
    p->unscaled = p->second = p->displayed = {bitmap, mask, alpha};
    p->displayedWidth = p->secondWidth = p->unscaledWidth = width;
    p->displayedHeight = p->secondHeight = p->unscaledHeight = height;
    p->prepared = 0;
}

int ObjectSelectedAsOutput(const vlDisplay* d, int32_t type, vlObjectId id) {
    if (d == nullptr || !SelectionActive(d)) return 0;
    const vlBGPic* s = d->selectionBGPic;
    return s->selectedType == type && s->selectedObject == id ? 1 : 0;
}

int SelectOutputObject(vlState* vm, int32_t type, vlObjectId id, int32_t kind, int32_t frame, int32_t mode,
                       int32_t combo) {
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return ERR_WRONGUSAGE;
    const int32_t frameIndex = FrameIndex(type, frame);
    // 1. The same object in the same way: nothing changes.
    if (d->outputKind == kind && SelectionActive(d)) {
        const vlBGPic* s = d->selectionBGPic;
        if (s->selectedType == type && s->selectedObject == id && s->selectedFrame == frameIndex) return 0;
    }
    // 2. The active selection ends first.
    if (d->outputKind != VL_OUTPUT_DISPLAY && !d->doubleBuffer) {
        if (const int err = EndSelectCore(vm, d, 0); err != 0) return err;
    }
    // What the display's layers changed is composed before its output goes
    // elsewhere, and before a layer is made ready for drawing.
    ComposeDisplay(vm, d);
    // 3. The object.
    vlSelectTarget t{};
    switch (type) {
    case VL_OBJ_BRUSH:
        if (const int err = FindBrushTarget(vm, id, 0, &t); err != 0) return err;
        break;
    case VL_OBJ_BGPIC: {
        vlBGPic* b = nullptr;
        if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return err;
        if (b->kind == VL_BGPIC_RERENDERABLE) return ERR_BGPICTYPE;
        if (BGPicShownByDisplay(b)) return ERR_SELECTBGPIC2;
        t = {b, b->unscaled.bitmap, &b->unscaled.mask, &b->unscaled.alpha, b->unscaledWidth, b->unscaledHeight};
        // Drawing will change it: it is no longer its fill alone.
        b->fill.fillOnly = 0;
        break;
    }
    case VL_OBJ_ANIM:
        if (const int err = FindAnimTarget(vm, id, frameIndex, 0, &t); err != 0) return err;
        break;
    case VL_OBJ_LAYER:
        if (const int err = FindLayerTarget(vm, id.number, frameIndex, 0, &t); err != 0) return err;
        // A drawn layer made a brush layer for the drawing was shown anew,
        // before anything is drawn into it.
        ComposeDisplay(vm, d);
        break;
    default: return ERR_WRONGUSAGE;
    }
    // 4. The pseudo-BGPic becomes the canvas.
    if (d->selectionBGPic == nullptr) {
        d->selectionBGPic = static_cast<vlBGPic*>(AllocMemory(sizeof(vlBGPic), 1));
        if (d->selectionBGPic == nullptr) return ERR_MEM;
    }
    vlBGPic* const pseudo = d->selectionBGPic;
    InitSelectionBGPic(pseudo, type, t.record, frameIndex, &id, nullptr, nullptr, nullptr, t.width, t.height, 1);
    CurrentBGPic = pseudo;
    // 5., 6. The text state is saved; a double buffer is parked.
    BeginOutputRedirect(d, kind, t.width);
    d->outputKind = kind;
    if (d->doubleBuffer) {
        d->doubleBuffer = 0;
        d->parkedDoubleBuffer = 1;
    }
    // 7. The output planes; missing ones are made by the first drawing.
    d->outputBitmap = nullptr;
    d->outputMask = nullptr;
    d->outputAlpha = nullptr;
    if (kind == VL_OUTPUT_MASK) {
        d->outputMask = *t.maskSlot;
    } else if (kind == VL_OUTPUT_ALPHA) {
        d->outputAlpha = *t.alphaSlot;
    } else if (kind == VL_OUTPUT_BRUSH) {
        d->outputBitmap = t.bitmap;
        if (mode == SELMODE_COMBO) {
            OutputComboMode = combo;
            d->outputMask = *t.maskSlot;
            d->outputAlpha = *t.alphaSlot;
        }
    }
    return 0;
}

int SelectBGPicWithLayers(vlState* vm, const vlObjectId* id) {
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return ERR_WRONGUSAGE;
    vlBGPic* b = d->bgpic;
    if (id != nullptr) {
        if (const int err = FindBGPic(vm, *id, &b, 0); err != 0) return err;
    }
    if (b == nullptr) return ERR_WRONGUSAGE;
    if (d->outputKind == VL_OUTPUT_BGPIC && CurrentBGPic == b) return 0;
    if (d->outputKind != VL_OUTPUT_DISPLAY && !d->doubleBuffer) {
        if (const int err = EndSelectCore(vm, d, 0); err != 0) return err;
    }
    if (!d->layersOn) return ERR_NOLAYERS;
    if (b != d->bgpic && BGPicShownByDisplay(b)) return ERR_SELECTBGPIC;
    if (d->damage == nullptr) {
        d->damage = static_cast<vlDamageRect*>(AllocMemory(sizeof(vlDamageRect) * VL_DAMAGE_CAPACITY, 0));
        if (d->damage == nullptr) return ERR_MEM;
        d->damageCapacity = VL_DAMAGE_CAPACITY;
    }
    d->damageCount = 0;
    // Layer changes made from here on are shown at the end of the
    // selection; those made before, now.
    ComposeDisplay(vm, d);
    d->outputBitmap = nullptr;
    d->outputMask = nullptr;
    d->outputAlpha = nullptr;
    BeginOutputRedirect(d, VL_OUTPUT_BGPIC, b->secondWidth);
    CurrentBGPic = b;
    d->outputKind = VL_OUTPUT_BGPIC;
    return 0;
}

int PrepareSelectedOutput(vlState* vm) {
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return 0;
    // 1. Double buffering without a selection.
    if (d->doubleBufferBGPic != nullptr && d->doubleBufferBGPic == CurrentBGPic) {
        RestoreDoubleBuffer(d);
        return 0;
    }
    vlBGPic* const s = d->selectionBGPic;
    if (s == nullptr) return 0;
    // 2. The object again, with the places of its planes.
    vlSelectTarget t{};
    vlBGPic* bgpic = nullptr;
    switch (s->selectedType) {
    case VL_OBJ_BRUSH:
        if (const int err = FindBrushTarget(vm, s->selectedObject, 1, &t); err != 0) return err;
        break;
    case VL_OBJ_ANIM:
        if (const int err = FindAnimTarget(vm, s->selectedObject, s->selectedFrame, 1, &t); err != 0) return err;
        break;
    case VL_OBJ_LAYER:
        t.record = s->selectedRecord;
        if (const int err = FindLayerTarget(vm, s->selectedObject.number, s->selectedFrame, 1, &t); err != 0)
            return err;
        t.bitmap = d->outputBitmap;
        t.width = s->unscaledWidth;
        t.height = s->unscaledHeight;
        break;
    case VL_OBJ_BGPIC:
        if (const int err = FindBGPic(vm, s->selectedObject, &bgpic, VL_FINDBGPIC_MODIFY); err != 0) return err;
        t = {bgpic, bgpic->unscaled.bitmap, &bgpic->unscaled.mask, &bgpic->unscaled.alpha, bgpic->unscaledWidth,
             bgpic->unscaledHeight};
        break;
    default: return ERR_WRONGUSAGE;
    }
    // 3., 4. The plane drawn into is made when missing; the other goes
    // (mask and alpha are exclusive).
    if (d->outputKind == VL_OUTPUT_MASK) {
        if (*t.maskSlot == nullptr) {
            vlPlane* m = AllocMaskBitMap(t.bitmap, t.width, t.height, 1);
            if (m == nullptr) return ERR_MEM;
            std::memset(m->memory, 0xFF, size_t(m->bytesPerRow) * size_t(t.height));
            *t.maskSlot = m;
            d->outputMask = m;
        }
        if (bgpic != nullptr) {
            DropUnscaledPlane(bgpic, t.alphaSlot, false);
        } else if (*t.alphaSlot != nullptr) {
            FreeAlphaBitMap(*t.alphaSlot);
            *t.alphaSlot = nullptr;
        }
    } else if (d->outputKind == VL_OUTPUT_ALPHA) {
        if (*t.alphaSlot == nullptr) {
            vlPlane* a = AllocAlphaBitMap(t.width, t.height, 1);
            if (a == nullptr) return ERR_MEM;
            std::memset(a->memory, 255, size_t(a->bytesPerRow) * size_t(t.height));
            *t.alphaSlot = a;
            d->outputAlpha = a;
        }
        if (bgpic != nullptr) {
            DropUnscaledPlane(bgpic, t.maskSlot, true);
        } else if (*t.maskSlot != nullptr) {
            FreeMaskBitMap(*t.maskSlot);
            *t.maskSlot = nullptr;
        }
    }
    // 5.
    s->prepared = 1;
    return 0;
}

int PrepareOutputForDrawing(vlState* vm) {
    vlDisplay* const d = CurrentDisplay;
    // A draw straight onto the display (layers off) composes what the
    // layers left pending first.
    // Such draws go into the background copy and the window alike.
    if (d != nullptr && d->outputKind == VL_OUTPUT_DISPLAY && !d->layersOn)
        ComposeBeforeDirectDraw(vm, d, NothingOnBGPic(d));
    if (d == nullptr || !ObjectKind(d->outputKind) || CurrentBGPic == nullptr || CurrentBGPic->prepared) return 0;
    return PrepareSelectedOutput(vm);
}

int EndSelectCore(vlState* vm, vlDisplay* d, int noRedraw) {
    const bool current = d == CurrentDisplay;
    // 1. A selection made while double buffering returns to the double
    // buffer.
    if (d->parkedDoubleBuffer) {
        d->outputBitmap = d->doubleBufferBitmap;
        if (current) CurrentBGPic = d->doubleBufferBGPic;
        d->outputKind = VL_OUTPUT_BRUSH;
        d->doubleBuffer = 1;
        d->parkedDoubleBuffer = 0;
        d->outputMask = nullptr;
        d->outputAlpha = nullptr;
        EndOutputRedirect(d);
        return 0;
    }
    // 2.
    const int32_t kind = d->outputKind;
    const bool planesDrawn = d->outputMask != nullptr || d->outputAlpha != nullptr;
    d->outputKind = VL_OUTPUT_DISPLAY;
    d->outputBitmap = nullptr;
    d->outputMask = nullptr;
    d->outputAlpha = nullptr;
    int err = 0;
    vlBGPic* const s = d->selectionBGPic;
    if (kind == VL_OUTPUT_BGPIC) {
        // 3.
        if (CurrentBGPic == d->bgpic && SelectServices.endLayersSelection != nullptr) {
            SelectServices.endLayersSelection(vm, d, noRedraw);
        }
    } else if (ObjectKind(kind) && s != nullptr && s->selectedType == VL_OBJ_BGPIC && s->prepared) {
        // 4. Drawn into: its scaled sets follow.
        vlBGPic* b = nullptr;
        if (FindBGPic(vm, s->selectedObject, &b, VL_FINDBGPIC_PENDING) == 0) err = RefreshDerivedSets(vm, b);
    } else if (ObjectKind(kind) && s != nullptr && s->selectedType == VL_OBJ_LAYER &&
               SelectServices.endLayer != nullptr) {
        // 5. Also when nothing was drawn: making the layer ready for drawing
        // may have changed how it looks (a drawn layer became a brush layer).
        err = SelectServices.endLayer(vm, d, s->selectedRecord, s->selectedFrame, s->prepared ? 1 : 0,
                                      planesDrawn ? 1 : 0);
    }
    // 6. Also after a failed step 4 or 5: drawing never stays aimed at the
    // pseudo-BGPic while the output is the display.
    if (current) CurrentBGPic = d->bgpic;
    EndOutputRedirect(d);
    // What the end recorded is composed: EndSelect is a moment the picture
    // is seen.
    ComposeDisplay(vm, d);
    return err;
}

void InstallOutputRedirection() { EndDisplaySelectionHook = EndSelectionHook; }

// ---------------------------------------------------------------------------
// Commands

int SelectBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t mode = OptIntArg(vm, 2, SELMODE_NORMAL);
    const int32_t combo = OptIntArg(vm, 3, 0);
    return SelectOutputObject(vm, VL_OBJ_BRUSH, id, VL_OUTPUT_BRUSH, 0, mode, combo);
}

namespace {

int SelectPlane(vlState* vm, int32_t kind) {
    CheckArgs(vm, 1, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t type = OptIntArg(vm, 2, VL_OBJ_BRUSH);
    // An anim needs its frame.
    if (type == VL_OBJ_ANIM && vmGetTop(vm) < 3) return ERR_MISSINGPARAMTR;
    const int32_t frame = OptIntArg(vm, 3, 0);
    return SelectOutputObject(vm, type, id, kind, frame, SELMODE_NORMAL, 0);
}

}  // namespace

int SelectMaskCmd(vlState* vm) { return SelectPlane(vm, VL_OUTPUT_MASK); }
int SelectAlphaChannelCmd(vlState* vm) { return SelectPlane(vm, VL_OUTPUT_ALPHA); }

int SelectBGPicCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const bool own = vmType(vm, 1) == VL_TNIL;
    const int32_t mode = OptIntArg(vm, 2, SELMODE_LAYERS);
    const int32_t combo = OptIntArg(vm, 3, 0);
    vlObjectId id{};
    if (!own) id = GetObjectIdArg(vm, 1);
    if (mode == SELMODE_LAYERS) return SelectBGPicWithLayers(vm, own ? nullptr : &id);
    if (own) {
        // The display's own BGPic is shown, so it cannot be selected alone.
        const vlDisplay* d = CurrentDisplay;
        if (d == nullptr || d->bgpic == nullptr) return ERR_WRONGUSAGE;
        id = ObjectIdOf(d->bgpic);
    }
    return SelectOutputObject(vm, VL_OBJ_BGPIC, id, VL_OUTPUT_BRUSH, 0, mode, combo);
}

int SelectAnimCmd(vlState* vm) {
    CheckArgs(vm, 2, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t frame = IntArg(vm, 2);
    const int32_t mode = OptIntArg(vm, 3, SELMODE_NORMAL);
    const int32_t combo = OptIntArg(vm, 4, 0);
    return SelectOutputObject(vm, VL_OBJ_ANIM, id, VL_OUTPUT_BRUSH, frame, mode, combo);
}

int EndSelectCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlDisplay* const d = CurrentDisplay;
    if (d == nullptr) return 0;
    if (d->doubleBuffer) return ERR_WRONGUSAGE;
    if (d->outputKind == VL_OUTPUT_DISPLAY && !d->parkedDoubleBuffer) return 0;
    return EndSelectCore(vm, d, 0);
}
