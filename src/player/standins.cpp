// Stand-ins for the libraries and services that do not exist yet. Every
// entry goes away when its library lands (see standins.h).

#include "player/standins.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/textutil.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

const vlCommandEntry kNoCommands[] = {{nullptr, nullptr}};

// Registers an empty command table under the library's name: the globals
// table is on the stack top.
int RegisterEmptyLibrary(vlState* vm, const char* name) {
    RegisterCommandTable(vm, nullptr, kNoCommands, 0);
    return RegisterLibraryName(kNoCommands, name);
}

// The displays CreateDisplay recorded (goes away with the display library).
std::vector<int32_t> gDisplays;

int CreateDisplayStandIn(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const int32_t id = ArgumentToInt32(CheckNumber(vm, 1));
    if (vmGetTop(vm) >= 2 && vmType(vm, 2) != VL_TTABLE && vmType(vm, 2) != VL_TNIL) return ERR_TABEXPECTED;
    if (!StandInDisplayExists(id)) gDisplays.push_back(id);
    return 0;
}

const vlCommandEntry kDisplayCommands[] = {{"CreateDisplay", CreateDisplayStandIn}, {nullptr, nullptr}};

}  // namespace

int InitGraphicsLib(vlState* vm) { return RegisterEmptyLibrary(vm, "graphics"); }
int InitDrawLib(vlState* vm) { return RegisterEmptyLibrary(vm, "draw"); }
int InitMoveObjectLib(vlState* vm) { return RegisterEmptyLibrary(vm, "moveobject"); }
int InitLayersLib(vlState* vm) { return RegisterEmptyLibrary(vm, "layers"); }
int InitTextLib(vlState* vm) { return RegisterEmptyLibrary(vm, "text"); }
int InitAnimLib(vlState* vm) { return RegisterEmptyLibrary(vm, "anim"); }
int InitDisplayLib(vlState* vm) {
    gDisplays.clear();
    RegisterCommandTable(vm, nullptr, kDisplayCommands, 0);
    return RegisterLibraryName(kDisplayCommands, "display");
}
int InitBrushLib(vlState* vm) { return RegisterEmptyLibrary(vm, "brush"); }
int InitBGPicLib(vlState* vm) { return RegisterEmptyLibrary(vm, "bgpic"); }
int InitTransitionFXLib(vlState* vm) { return RegisterEmptyLibrary(vm, "transitionfx"); }
int InitSpriteLib(vlState* vm) { return RegisterEmptyLibrary(vm, "sprite"); }
int InitVectorGraphicsLib(vlState* vm) { return RegisterEmptyLibrary(vm, "vectorgraphics"); }
int InitVideoLib(vlState* vm) { return RegisterEmptyLibrary(vm, "video"); }
int InitArexxLib(vlState* vm) { return RegisterEmptyLibrary(vm, "arexx"); }

void StopAllVideos(vlState*) {}
void CleanupDisplayLib(vlState*) { gDisplays.clear(); }
void CleanupGraphicsLib(vlState*) {}
void CleanupDrawLib() {}
void FreeAllBrushes(vlState*) {}
void FreeAllBGPics(vlState*) {}
void FreeAllVideos(vlState*) {}
void FreeAllPaths(vlState*) {}
void FreeAllSprites(vlState*) {}
void FreeTextData(vlState*) {}
void FreeAllAnims(vlState*) {}
void FreeLayerGlobals() {}
void CloseArexx() {}

int GraphicsSetAttrHook(vlState*, uint32_t, intptr_t) { return 0; }
int GraphicsGetAttrHook(vlState*, uint32_t, intptr_t) { return 0; }

int LockDefaultScreen(const char* name) {
    if (name != nullptr && std::strcmp(name, "Workbench") == 0) return 0;
    SetErrorString(name != nullptr ? name : "");
    return ERR_PUBSCREEN;
}

void FreeImageCache() {}

int OpenFirstDisplay(vlState*, vlProjectSettings*, vlPlayerConfig*, const char*) {
    if (!StandInDisplayExists(1)) {
        SetErrorArg(1);
        return ERR_FINDDISPLAY;
    }
    return 0;
}

int StandInDisplayExists(int32_t id) {
    for (int32_t d : gDisplays) {
        if (d == id) return 1;
    }
    return 0;
}
