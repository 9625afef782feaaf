// The transitionfx library: its commands fill an options block and hand
// it to the effect runner; the constants name the effects.

#include "fx/fxlib.h"

#include <cstdlib>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/objects.h"
#include "display/display.h"
#include "display/layer.h"
#include "fx/context.h"
#include "fx/runner.h"
#include "image/bgpic.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }
// def when the argument is absent; nil counts as 0.
int32_t OptIntArg(vlState* vm, int n, int32_t def) { return TruncInt32NaNMin(OptNumber(vm, n, double(def))); }

// A zeroed block with the options' defaults.
vlFXContext NewOptions(vlState* vm, int32_t kind) {
    vlFXContext o{};
    o.vm = vm;
    o.kind = kind;
    o.effect = VL_FX_RANDOM;
    o.speed = VL_NORMALSPEED;
    o.parameter = VL_FX_RANDOMPARAMETER;
    o.undoLevel = 1;
    o.bgpicX = o.bgpicY = VL_NOPOSITION;
    return o;
}

// The effect arguments from index on: an options table when it is the
// last argument there, else type, speed and parameter. True when a table
// was read.
bool EffectArgs(vlState* vm, int index, vlFXContext* o) {
    if (vmGetTop(vm) == index && vmType(vm, index) == VL_TTABLE) {
        ParseFXOptions(vm, index, o);
        return true;
    }
    o->effect = OptIntArg(vm, index, VL_FX_RANDOM);
    o->speed = OptIntArg(vm, index + 1, VL_NORMALSPEED);
    o->parameter = OptIntArg(vm, index + 2, VL_FX_RANDOMPARAMETER);
    return false;
}

// The command's run: again while the BGPic's size changed under it.
int Run(vlFXContext* o) {
    for (;;) {
        const int result = RunTransitionFX(o);
        if (result != 0 || !o->restart) return result;
        o->restart = 0;
    }
}

int ImageObjectFX(vlState* vm, int32_t kind) {
    CheckArgs(vm, 3, 6);
    vlFXContext o = NewOptions(vm, kind);
    o.objectId = GetObjectIdArg(vm, 1);
    o.x = IntArg(vm, 2);
    o.y = IntArg(vm, 3);
    EffectArgs(vm, 4, &o);
    return Run(&o);
}

int LayerFX(vlState* vm, int32_t kind) {
    CheckArgs(vm, 1, 4);
    vlFXContext o = NewOptions(vm, kind);
    o.objectId = {GetLayerArg(vm, 1, CurrentBGPic), nullptr};
    o.reverse = kind != VL_FX_LAYER ? 1 : 0;
    if (EffectArgs(vm, 2, &o)) {
        GetTableIntField(vm, 2, "bgpicemu", &o.bgpicEmu, nullptr);
        if (o.bgpicEmu != 0) {
            vlObjectId id{};
            if (!GetTableIdField(vm, 2, "bgpic", &id, nullptr)) return ERR_MISSINGPARAMTR;
            vlBGPic* b = nullptr;
            if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return err;
            o.emuBGPic = b;
            b->layersChanged = 0;
        }
    }
    return Run(&o);
}

}  // namespace

void ParseFXOptions(vlState* vm, int index, vlFXContext* o) {
    GetTableIntField(vm, index, "type", &o->effect, nullptr);
    GetTableIntField(vm, index, "speed", &o->speed, nullptr);
    GetTableIntField(vm, index, "parameter", &o->parameter, nullptr);
    GetTableIntField(vm, index, "undolevel", &o->undoLevel, nullptr);
    GetTableIntField(vm, index, "dx", &o->x, nullptr);
    GetTableIntField(vm, index, "dy", &o->y, nullptr);
    GetTableIntField(vm, index, "layers", &o->asLayer, nullptr);
    GetTableIntField(vm, index, "forcerealtimelayers", &o->forceRealtimeLayers, nullptr);
    GetTableIntField(vm, index, "async", &o->async, nullptr);
    GetTableIntField(vm, index, "noborderfade", &o->noBorderFade, nullptr);
}

int DisplayTransitionFXCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    vlFXContext o = NewOptions(vm, VL_FX_BGPIC);
    o.objectId = GetObjectIdArg(vm, 1);
    if (EffectArgs(vm, 2, &o)) {
        GetXYTableArg(vm, 2, &o.bgpicX, &o.bgpicY);
        if (o.async) return ERR_WRONGUSAGE;
    }
    return Run(&o);
}

int DisplayBGPicPartFXCmd(vlState* vm) {
    CheckArgs(vm, 5, 11);
    vlFXContext o = NewOptions(vm, VL_FX_BGPICPART);
    o.objectId = GetObjectIdArg(vm, 1);
    o.partX = IntArg(vm, 2);
    o.partY = IntArg(vm, 3);
    o.width = IntArg(vm, 4);
    o.height = IntArg(vm, 5);
    // The part is shown where it lies in the BGPic unless told otherwise.
    o.x = o.partX;
    o.y = o.partY;
    if (!EffectArgs(vm, 6, &o)) {
        o.x = OptIntArg(vm, 9, o.partX);
        o.y = OptIntArg(vm, 10, o.partY);
        o.asLayer = OptIntArg(vm, 11, 0);
    }
    const vlDisplay* d = CurrentDisplay;
    if (o.asLayer && (d == nullptr || !d->layersOn)) return ERR_WRONGUSAGE;
    return Run(&o);
}

int DisplayBrushFXCmd(vlState* vm) { return ImageObjectFX(vm, VL_FX_BRUSH); }
int DisplayTextObjectFXCmd(vlState* vm) { return ImageObjectFX(vm, VL_FX_TEXTOBJECT); }
int ShowLayerFXCmd(vlState* vm) { return LayerFX(vm, VL_FX_LAYER); }
int HideLayerFXCmd(vlState* vm) { return LayerFX(vm, VL_FX_HIDELAYER); }
int RemoveLayerFXCmd(vlState* vm) { return LayerFX(vm, VL_FX_REMOVELAYER); }

int UndoFXCmd(vlState* vm) {
    CheckArgs(vm, 2, 6);
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
    vlFXContext o = NewOptions(vm, VL_FX_REMOVELAYER);
    o.undoType = IntArg(vm, 1);
    o.objectId = GetObjectIdArg(vm, 2);
    o.reverse = 1;
    if (!EffectArgs(vm, 3, &o)) o.undoLevel = OptIntArg(vm, 6, 1);
    // The undolevel-th layer from the top that shows the object.
    vlBGPic* b = CurrentBGPic;
    const int32_t count = b != nullptr ? CountLayers(b) : 0;
    int32_t found = 0, position = 0;
    for (int32_t p = count; p >= 1 && position == 0; p--) {
        const vlLayer* l = GetLayerByIndex(b, p);
        if (l->type == o.undoType && l->creation == o.objectId && ++found == o.undoLevel) position = p;
    }
    if (position == 0) return ERR_FINDARRAY;
    o.objectId = {position, nullptr};
    return Run(&o);
}

int ClearScreenCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    const uint32_t colour = uint32_t(TruncInt64NaNZero(OptNumber(vm, 2, 0)));
    vlFXContext o = NewOptions(vm, VL_FX_BGPIC);
    // Argument 1 is the effect, also beside an options table.
    if (EffectArgs(vm, 3, &o)) {
        GetXYTableArg(vm, 3, &o.bgpicX, &o.bgpicY);
        if (o.async) return ERR_WRONGUSAGE;
        o.effect = IntArg(vm, 1);
    } else {
        o.speed = OptIntArg(vm, 3, VL_NORMALSPEED);
        o.parameter = OptIntArg(vm, 4, VL_FX_RANDOMPARAMETER);
        o.effect = IntArg(vm, 1);
    }
    const vlBGPic* current = CurrentBGPic;
    if (current == nullptr) return 0;
    vlObjectId id = AutomaticObjectId();
    if (const int err = CreatePlainBGPic(&id, current->secondWidth, current->secondHeight, colour & 0xFFFFFFu, nullptr);
        err != 0)
        return err;
    o.objectId = id;
    const int result = Run(&o);
    FreeBGPicById(vm, id, 0);
    return result;
}

int GetRandomFXCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const bool layers = IntArg(vm, 1) != 0;
    int32_t e = 0;
    do {
        e = int32_t(drand48() * 141.0);
    } while (e == FX_NONAME || e >= VL_FX_RANDOM || (layers && IsWholePictureEffect(e)));
    vmPushNumber(vm, e);
    return 1;
}

const vlCommandEntry vlTransitionFXCommands[] = {
    {"DisplayTransitionFX", DisplayTransitionFXCmd},
    {"DisplayBGPicPartFX", DisplayBGPicPartFXCmd},
    {"DisplayBrushFX", DisplayBrushFXCmd},
    {"DisplayTextObjectFX", DisplayTextObjectFXCmd},
    {"ShowLayerFX", ShowLayerFXCmd},
    {"HideLayerFX", HideLayerFXCmd},
    {"RemoveLayerFX", RemoveLayerFXCmd},
    {"UndoFX", UndoFXCmd},
    {"ClearScreen", ClearScreenCmd},
    {"GetRandomFX", GetRandomFXCmd},
    {nullptr, nullptr},
};

const vlConstantEntry vlTransitionFXConstants[] = {
    {"HSTRIPES", nullptr, 0},
    {"HSTRIPES2", nullptr, 1},
    {"HSTRIPES4", nullptr, 2},
    {"HSTRIPES8", nullptr, 3},
    {"HSTRIPES16", nullptr, 4},
    {"HSTRIPES32", nullptr, 5},
    {"HSTRIPES64", nullptr, 6},
    {"VSTRIPES", nullptr, 7},
    {"VSTRIPES2", nullptr, 8},
    {"VSTRIPES4", nullptr, 9},
    {"VSTRIPES8", nullptr, 10},
    {"VSTRIPES16", nullptr, 11},
    {"VSTRIPES32", nullptr, 12},
    {"VSTRIPES64", nullptr, 13},
    {"HBLINDS8", nullptr, 14},
    {"HBLINDS16", nullptr, 15},
    {"HBLINDS32", nullptr, 16},
    {"HBLINDS64", nullptr, 17},
    {"HBLINDS128", nullptr, 18},
    {"VBLINDS8", nullptr, 19},
    {"VBLINDS16", nullptr, 20},
    {"VBLINDS32", nullptr, 21},
    {"VBLINDS64", nullptr, 22},
    {"VBLINDS128", nullptr, 23},
    {"VOPENCURTAIN", nullptr, 24},
    {"VCLOSECURTAIN", nullptr, 25},
    {"HOPENCURTAIN", nullptr, 26},
    {"HCLOSECURTAIN", nullptr, 27},
    {"BARS", nullptr, 28},
    {"QUARTERS", nullptr, 29},
    {"REVEALLEFT", nullptr, 30},
    {"REVEALRIGHT", nullptr, 31},
    {"REVEALTOP", nullptr, 32},
    {"REVEALBOTTOM", nullptr, 33},
    {"VLINES2", nullptr, 34},
    {"HLINES2", nullptr, 35},
    {"HLINES", nullptr, 36},
    {"VLINES", nullptr, 37},
    {"RECTCENTER", nullptr, 38},
    {"RECTNORTH", nullptr, 39},
    {"RECTNORTHEAST", nullptr, 40},
    {"RECTEAST", nullptr, 41},
    {"RECTSOUTHEAST", nullptr, 42},
    {"RECTSOUTH", nullptr, 43},
    {"RECTSOUTHWEST", nullptr, 44},
    {"RECTWEST", nullptr, 45},
    {"RECTNORTHWEST", nullptr, 46},
    {"SCROLLLEFT", nullptr, 47},
    {"SCROLLWEST", nullptr, 47},
    {"SCROLLRIGHT", nullptr, 48},
    {"SCROLLEAST", nullptr, 48},
    {"SCROLLTOP", nullptr, 49},
    {"SCROLLNORTH", nullptr, 49},
    {"SCROLLBOTTOM", nullptr, 50},
    {"SCROLLSOUTH", nullptr, 50},
    {"SCROLLNORTHEAST", nullptr, 51},
    {"SCROLLSOUTHEAST", nullptr, 52},
    {"SCROLLSOUTHWEST", nullptr, 53},
    {"SCROLLNORTHWEST", nullptr, 54},
    {"STRETCHLEFT", nullptr, 55},
    {"STRETCHRIGHT", nullptr, 56},
    {"STRETCHTOP", nullptr, 57},
    {"STRETCHBOTTOM", nullptr, 58},
    {"HSTRETCHCENTER", nullptr, 59},
    {"VSTRETCHCENTER", nullptr, 60},
    {"ZOOMCENTER", nullptr, 61},
    {"ZOOMNORTH", nullptr, 62},
    {"ZOOMNORTHEAST", nullptr, 63},
    {"ZOOMEAST", nullptr, 64},
    {"ZOOMSOUTHEAST", nullptr, 65},
    {"ZOOMSOUTH", nullptr, 66},
    {"ZOOMSOUTHWEST", nullptr, 67},
    {"ZOOMWEST", nullptr, 68},
    {"ZOOMNORTHWEST", nullptr, 69},
    {"HFLOWTOP", nullptr, 70},
    {"HFLOWBOTTOM", nullptr, 71},
    {"VFLOWLEFT", nullptr, 72},
    {"VFLOWRIGHT", nullptr, 73},
    {"HOPENGATE", nullptr, 74},
    {"HCLOSEGATE", nullptr, 75},
    {"VOPENGATE", nullptr, 76},
    {"VCLOSEGATE", nullptr, 77},
    {"PUSHLEFT", nullptr, 78},
    {"PUSHRIGHT", nullptr, 79},
    {"PUSHTOP", nullptr, 80},
    {"PUSHBOTTOM", nullptr, 81},
    {"PUZZLE", nullptr, 82},
    {"DIAGONAL", nullptr, 83},
    {"ROLLTOP", nullptr, 84},
    {"ROLLLEFT", nullptr, 85},
    {"WALLPAPERTOP", nullptr, 86},
    {"WALLPAPERLEFT", nullptr, 87},
    {"RECTBACKCENTER", nullptr, 88},
    {"RECTBACKNORTH", nullptr, 89},
    {"RECTBACKNORTHEAST", nullptr, 90},
    {"RECTBACKEAST", nullptr, 91},
    {"RECTBACKSOUTHEAST", nullptr, 92},
    {"RECTBACKSOUTH", nullptr, 93},
    {"RECTBACKSOUTHWEST", nullptr, 94},
    {"RECTBACKWEST", nullptr, 95},
    {"RECTBACKNORTHWEST", nullptr, 96},
    {"CLOCKWIPE", nullptr, 97},
    {"STAR", nullptr, 98},
    {"HSTRANGEPUSH", nullptr, 99},
    {"VSTRANGEPUSH", nullptr, 100},
    {"SLIDELEFT", nullptr, 101},
    {"SLIDERIGHT", nullptr, 102},
    {"SLIDETOP", nullptr, 103},
    {"SLIDEBOTTOM", nullptr, 104},
    {"SPIRAL", nullptr, 105},
    {"SWISS", nullptr, 106},
    {"QUADRECT", nullptr, 107},
    {"HSPLIT", nullptr, 108},
    {"VSPLIT", nullptr, 109},
    {"UPNDOWN", nullptr, 110},
    {"CARDTOP", nullptr, 111},
    {"CARDBOTTOM", nullptr, 112},
    {"SUN", nullptr, 114},
    {"CROSSFADE", nullptr, 115},
    {"FADE", nullptr, 116},
    {"BLEND", nullptr, 117},
    {"ZOOMIN", nullptr, 118},
    {"ZOOMOUT", nullptr, 119},
    {"CRUSHLEFT", nullptr, 120},
    {"CRUSHRIGHT", nullptr, 121},
    {"CRUSHTOP", nullptr, 122},
    {"CRUSHBOTTOM", nullptr, 123},
    {"VFLIPCOIN", nullptr, 124},
    {"VLOWFLIPCOIN", nullptr, 125},
    {"HFLIPCOIN", nullptr, 126},
    {"HLOWFLIPCOIN", nullptr, 127},
    {"TURNDOWNTOP", nullptr, 128},
    {"TURNDOWNBOTTOM", nullptr, 129},
    {"TURNDOWNLEFT", nullptr, 130},
    {"TURNDOWNRIGHT", nullptr, 131},
    {"PIXELZOOM1", nullptr, 132},
    {"PIXELZOOM2", nullptr, 133},
    {"WATER1", nullptr, 134},
    {"WATER2", nullptr, 135},
    {"WATER3", nullptr, 136},
    {"WATER4", nullptr, 137},
    {"STRUDEL", nullptr, 138},
    {"DISSOLVE", nullptr, 139},
    {"RANDOMEFFECT", nullptr, 140},
    {"RANDOMPARAMETER", nullptr, -1},
    {nullptr, nullptr, 0},
};

int InitTransitionFXLib(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlTransitionFXCommands, 0);
    vmSetTop(vm, -2);
    RegisterConstants(vm, vlTransitionFXConstants, 0);
    return RegisterLibraryName(vlTransitionFXCommands, "transitionfx");
}
