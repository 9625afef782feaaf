// The "layers" library: its command table, registration and the commands
// of the layer list.

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/collision.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

const vlCommandEntry vlLayersCommands[] = {
    {"EnableLayers", EnableLayersCmd},
    {"DisableLayers", DisableLayersCmd},
    {"SetLayerName", SetLayerNameCmd},
    {"InsertLayer", InsertLayerCmd},
    {"RemoveLayer", RemoveLayerCmd},
    {"Undo", UndoCmd},
    {"FreeLayers", FreeLayersCmd},
    {"TranslateLayer", TranslateLayerCmd},
    {"HideLayer", HideLayerCmd},
    {"ShowLayer", ShowLayerCmd},
    {"LayerToBack", LayerToBackCmd},
    {"LayerToFront", LayerToFrontCmd},
    {"SwapLayers", SwapLayersCmd},
    {"SetLayerZPos", SetLayerZPosCmd},
    {"NextFrame", NextFrameCmd},
    {"ModifyLayerFrames", ModifyLayerFramesCmd},
    {"Collision", CollisionCmd},
    {nullptr, nullptr},
};

namespace {

int32_t FindCurrentLayer(const char* name) { return FindLayerPos(CurrentBGPic, name); }

}  // namespace

int InitLayersLib(vlState* vm) {
    FreeLayerGlobals();
    LayerRefreshRects = static_cast<vlDamageRect*>(AllocMemoryArray(1024, sizeof(vlDamageRect), 0));
    if (LayerRefreshRects == nullptr) return ERR_MEM;
    LayerRefreshCapacity = 1024;
    FindCurrentLayerHook = FindCurrentLayer;
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlLayersCommands, 0);
    vmSetTop(vm, -2);
    return RegisterLibraryName(vlLayersCommands, "layers");
}

int EnableLayersCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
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
        layer = GetLayerByIndex(b, position);
    } else if (const int32_t n = CountLayers(b); n > 0) {
        layer = GetLayerByIndex(b, n);
    }
    if (layer == nullptr) return ERR_LAYERRANGE;
    if (name[0] == '\0') {
        FreeMemory(layer->name);
        layer->name = nullptr;
        return 0;
    }
    // A refused name leaves the layer with the name it had.
    return SetLayerNameInternal(layer, name);
}
