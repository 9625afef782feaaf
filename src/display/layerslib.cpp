// The "layers" library: its command table, registration, the commands of
// the layer list, CreateLayer and SelectLayer.

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/collision.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "display/layerstyle.h"
#include "display/movelist.h"
#include "display/safeblt.h"
#include "image/animload.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// In the library's table order.
const vlCommandEntry vlLayersCommands[] = {
    {"Undo", UndoCmd},
    {"EnableLayers", EnableLayersCmd},
    {"DisableLayers", DisableLayersCmd},
    {"SwapLayers", SwapLayersCmd},
    {"InsertLayer", InsertLayerCmd},
    {"ShowLayer", ShowLayerCmd},
    {"HideLayer", HideLayerCmd},
    {"RemoveLayer", RemoveLayerCmd},
    {"SetLayerTransparency", SetLayerTransparencyCmd},
    {"SetLayerLight", SetLayerTintCmd},
    {"SetLayerTint", SetLayerTintCmd},
    {"FreeLayers", FreeLayersCmd},
    {"NextFrame", NextFrameCmd},
    {"SetLayerName", SetLayerNameCmd},
    {"DumpLayers", DumpLayersCmd},
    {"ScaleLayer", ScaleLayerCmd},
    {"RotateLayer", RotateLayerCmd},
    {"SetLayerStyle", SetLayerStyleCmd},
    {"GetLayerStyle", GetLayerStyleCmd},
    {"TransformLayer", TransformLayerCmd},
    {"SetLayerAnchor", SetLayerAnchorCmd},
    {"LayerExists", LayerExistsCmd},
    {"SetLayerZPos", SetLayerZPosCmd},
    {"TranslateLayer", TranslateLayerCmd},
    {"SelectLayer", SelectLayerCmd},
    {"CreateLayer", CreateLayerCmd},
    {"ModifyLayerFrames", ModifyLayerFramesCmd},
    {"AddMove", AddMoveCmd},
    {"ClearMove", ClearMoveCmd},
    {"DoMove", DoMoveCmd},
    {"Collision", CollisionCmd},
    {"GetLayerAtPos", GetLayerAtPosCmd},
    {"SetLayerShadow", SetLayerShadowCmd},
    {"SetLayerFilter", SetLayerFilterCmd},
    {"SetLayerBorder", SetLayerBorderCmd},
    {"LayerToFront", LayerToFrontCmd},
    {"LayerToBack", LayerToBackCmd},
    {nullptr, nullptr},
};

namespace {

// CurrentBGPic is read at each call, so the hook InitLayersLib installs once follows whichever
// BGPic is current when a name is looked up.
int32_t FindCurrentLayer(const char* name) { return FindLayerPos(CurrentBGPic, name); }

}  // namespace

// The refresh list is allocated before the command table is registered, so no command from this
// registration can run without it. The first step that fails ends the setup with its error code.
int InitLayersLib(vlState* vm) {
    FreeLayerGlobals();
    LayerRefreshRects = static_cast<vlDamageRect*>(AllocMemoryArray(1024, sizeof(vlDamageRect), 0));
    if (LayerRefreshRects == nullptr) return ERR_MEM;
    // This is a starting capacity. The style code passes the list, its count and its capacity by
    // address to AppendLayerRect, so all three must agree, and the capacity is set only once the
    // allocation has succeeded.
    LayerRefreshCapacity = 1024;
    FindCurrentLayerHook = FindCurrentLayer;
    if (const int err = RegisterObjectList(&MoveListList); err != 0) return err;
    // With no library name given, the commands go into the table on the stack top, here the
    // globals, and vmSetTop with -2 takes that table off again.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlLayersCommands, 0);
    vmSetTop(vm, -2);
    return RegisterLibraryName(vlLayersCommands, "layers");
}

int EnableLayersCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // The internal function works on the display it is handed, so a script without a current
    // display ends here with ERR_LAYERSON instead of passing null on.
    if (CurrentDisplay == nullptr) return ERR_LAYERSON;
    return EnableLayersInternal(vm, CurrentDisplay);
}

int DisableLayersCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    if (CurrentDisplay == nullptr) return ERR_LAYERSON;
    return DisableLayersInternal(vm, CurrentDisplay);
}

int SetLayerNameCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t position = TruncInt32NaNMin(CheckNumber(vm, 1));
    const char* name = CheckString(vm, 2, nullptr);
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlBGPic* b = CurrentBGPic;
    vlLayer* layer = nullptr;
    if (position > 0) {
        // A position of 0 or below means the last layer: with three layers, 0 names layer 3. On a
        // BGPic without layers the pointer stays null and the command ends with ERR_LAYERRANGE.
        layer = GetLayerByIndex(b, position);
    } else if (const int32_t n = CountLayers(b); n > 0) {
        layer = GetLayerByIndex(b, n);
    }
    if (layer == nullptr) return ERR_LAYERRANGE;
    if (name[0] == '\0') {
        // The string is freed here because the field setter only replaces the pointer. Rebuild in
        // the style code relies on the same behaviour to carry a name from one record to the next.
        FreeMemory(layer->name);
        SetLayerNameField(layer, nullptr);
        return 0;
    }
    // A refused name leaves the layer with the name it had.
    return SetLayerNameInternal(layer, name);
}

namespace {

// A brush made for a new layer until the layer owns it.
struct NewBrushGuard {
    vlState* vm;
    vlObjectId id;
    // Set once the layer shows the brush. Until then an early return deletes the brush by its id.
    bool keep = false;
    ~NewBrushGuard() {
        if (!keep) DeleteBrush(vm, id);
    }
};

}  // namespace

// There are two ways to a blank layer. With "frames" above 0 the anim kind's createBlank builds
// it; otherwise a brush with an automatic id is made and displayed as the new layer.
int CreateLayerCmd(vlState* vm) {
    CheckArgs(vm, 4, 5);
    const int32_t x = TruncInt32NaNMin(CheckNumber(vm, 1)), y = TruncInt32NaNMin(CheckNumber(vm, 2));
    const int32_t w = TruncInt32NaNMin(CheckNumber(vm, 3)), h = TruncInt32NaNMin(CheckNumber(vm, 4));
    // The options and the new layer's draw tags are read before anything
    // is looked up or made.
    static const char* const kKeys[] = {"alphachannel", "mask", "clear", "color", "frames"};
    // Reading the table can run a script's "__index", which may remove layers or free the BGPic.
    // It therefore comes before the guard, so that the guard judges the state the command then
    // works on.
    FreezeDrawTags(vm, 5, KeyList(kKeys));
    if (const int err = LayerCommandGuard(); err != 0) return err;
    // The zeros are the defaults when argument 5 is absent: no alpha channel, no mask, colour 0,
    // no frames and no argument with draw tags.
    vlBlankLayer blank{x, y, w, h, 0, 0, 0, 0, 0, 0};
    if (vmGetTop(vm) == 5) {
        CheckTable(vm, 5);
        GetTableIntField(vm, 5, "alphachannel", &blank.alpha, nullptr);
        GetTableIntField(vm, 5, "mask", &blank.mask, nullptr);
        GetTableIntField(vm, 5, "clear", &blank.clear, nullptr);
        GetTableUIntField(vm, 5, "color", &blank.colour, nullptr);
        GetTableIntField(vm, 5, "frames", &blank.frames, nullptr);
        // The same table carries the new layer's draw tags.
        blank.tagArgument = 5;
    }
    // A layer has an alpha channel or a mask, not both. A frame count of 0 passes and means an
    // ordinary brush layer.
    if (blank.frames < 0 || (blank.alpha != 0 && blank.mask != 0)) return ERR_WRONGUSAGE;
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    if (blank.frames > 0) {
        // Frames, size and plane flags are checked together before the anim kind is asked to
        // allocate.
        if (!BlankFramesFit(blank.frames, w, h, blank.mask != 0, blank.alpha != 0)) return ERR_MEM;
        // Anim layers: the anim kind makes them.
        const vlLayerProvider* anim = GetLayerProvider(VL_OBJ_ANIM);
        if (anim == nullptr || anim->createBlank == nullptr) return ERR_UNSUPPORTEDFEAT;
        return anim->createBlank(vm, &blank);
    }
    vlObjectId id = AutomaticObjectId();
    vlBrush* brush = nullptr;
    if (const int err = CreateBrushObject(&id, w, h, blank.colour, blank.mask != 0, blank.alpha != 0,
                                          blank.clear != 0, 0, &brush);
        err != 0)
        return err;
    // The guard starts only after the brush was made, so a failed creation does not delete by an
    // id that has no brush.
    NewBrushGuard guard{vm, id};
    if (const int err = DisplayBrushAt(vm, id, x, y, blank.tagArgument); err != 0) return err;
    // It lives exactly as long as a layer shows it.
    guard.keep = true;
    // Marked only after the layer exists: script lookups skip an object pending free, and before
    // that no layer would be holding the brush.
    brush->pendingFree = 1;
    return 0;
}

int SelectLayerCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    // The layers of the display's own BGPic, from which the selection takes
    // the layer, also while another BGPic is selected with its layers.
    const vlDisplay* d = CurrentDisplay;
    vlBGPic* b = d != nullptr && d->bgpic != nullptr ? d->bgpic : CurrentBGPic;
    // The argument is resolved against the same BGPic SelectLayerTarget is meant to search; a
    // position without a layer is answered there with ERR_LAYERRANGE.
    const int32_t position = GetLayerArg(vm, 1, b);
    const int32_t mode = TruncInt32NaNMin(OptNumber(vm, 2, 0));
    const int32_t frame = TruncInt32NaNMin(OptNumber(vm, 3, 0));
    const int32_t combo = TruncInt32NaNMin(OptNumber(vm, 4, 0));
    if (const int err = LayerCommandGuard(); err != 0) return err;
    // The position travels as the number of an object id with a null handle. SelectLayerTarget,
    // installed in SelectServices, turns it back into a layer.
    return SelectOutputObject(vm, VL_OBJ_LAYER, vlObjectId{position, nullptr}, VL_OUTPUT_BRUSH, frame, mode, combo);
}
