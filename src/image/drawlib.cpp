/*
 * Publishes the drawing commands and their constants to scripts and ties the drawing state's
 * lifetime to the library's. Start-up sets up that state first, then registers commands, library
 * name, constants and shape layer kinds; clean-up releases only the state and unregisters nothing.
 */
#include "image/drawlib.h"

#include "core/libnames.h"
#include "image/drawpixels.h"
#include "image/drawstate.h"
#include "image/shapecmds.h"
#include "image/shapelayers.h"
#include "vm/auxlib.h"
#include "vm/vmapi.h"

// The null pair ends the list, since neither call that takes this table is given a count; new
// commands go above it.
const vlCommandEntry vlDrawCommands[] = {
    {"Box", BoxCmd},
    {"Plot", PlotCmd},
    {"Ellipse", EllipseCmd},
    {"Line", LineCmd},
    {"Circle", CircleCmd},
    {"Polygon", PolygonCmd},
    {"SetFillStyle", SetFillStyleCmd},
    {"ReadPixel", ReadPixelCmd},
    {"Cls", ClsCmd},
    {"Arc", ArcCmd},
    {"SetFormStyle", SetFormStyleCmd},
    {"SetLineWidth", SetLineWidthCmd},
    {nullptr, nullptr},
};

namespace {

// The form constants (NORMAL, ANTIALIAS, SHADOW, EDGE, SHDW*) are the text
// library's, the gradient types the graphics library's.
const vlConstantEntry kDrawConstants[] = {
    {"BLACK", nullptr, 0x000000},   {"MAROON", nullptr, 0x800000},  {"GREEN", nullptr, 0x008000},
    {"OLIVE", nullptr, 0x808000},   {"NAVY", nullptr, 0x000080},    {"PURPLE", nullptr, 0x800080},
    {"TEAL", nullptr, 0x008080},    {"GRAY", nullptr, 0x808080},    {"SILVER", nullptr, 0xC0C0C0},
    {"RED", nullptr, 0xFF0000},     {"LIME", nullptr, 0x00FF00},    {"YELLOW", nullptr, 0xFFFF00},
    {"BLUE", nullptr, 0x0000FF},    {"FUCHSIA", nullptr, 0xFF00FF}, {"AQUA", nullptr, 0x00FFFF},
    {"WHITE", nullptr, 0xFFFFFF},   {"FILLNONE", nullptr, 0},       {"FILLCOLOR", nullptr, 1},
    {"FILLGRADIENT", nullptr, 2},   {"FILLTEXTURE", nullptr, 3},    {"BOX", nullptr, 14},
    {"LINE", nullptr, 17},          {"CIRCLE", nullptr, 15},        {"PLOT", nullptr, 18},
    {"ELLIPSE", nullptr, 16},       {"POLYGON", nullptr, 27},       {"ARC", nullptr, 31},
    {nullptr, nullptr, 0},
};

}  // namespace

int InitDrawLib(vlState* vm) {
    // Comes first so that a failure here returns before any command is registered.
    if (const int err = InitDrawState(); err != 0) return err;
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlDrawCommands, 0);
    // Index -2 drops one value, the globals table pushed above, so the early return below leaves
    // no extra stack entry.
    vmSetTop(vm, -2);
    // On failure the commands are already registered, but the constants and layer kinds are not.
    if (const int err = RegisterLibraryName(vlDrawCommands, "draw"); err != 0) return err;
    RegisterConstants(vm, kDrawConstants, 0);
    RegisterShapeLayerKinds();
    return 0;
}

int CleanupDrawLib() {
    FreeDrawState();
    return 0;
}
