/*
 * Puts the path commands and constants within reach of scripts and connects the path code to the
 * layers below it. InitVectorGraphicsLib resets the shared vector state before it registers a
 * command, and FreeAllPaths releases the paths and that state at the end. InstallVectorLib takes
 * no vlState: it stores function pointers, through which lower layers can call up without
 * including this library's headers.
 */
#include "vector/vectorlib.h"

#include "core/libnames.h"
#include "core/objects.h"
#include "image/shapecmds.h"
#include "text/fontcache.h"
#include "vector/backend.h"
#include "vector/path.h"
#include "vector/pathlayers.h"
#include "vector/pathrender.h"
#include "vm/vmapi.h"

// Passed on without a length, both to register the commands and to name the library, so the null
// row has to stay last and new commands go above it.
const vlCommandEntry vlVectorGraphicsCommands[] = {
    {"StartPath", StartPathCmd},
    {"MoveTo", MoveToCmd},
    {"RelMoveTo", RelMoveToCmd},
    {"LineTo", LineToCmd},
    {"RelLineTo", RelLineToCmd},
    {"CurveTo", CurveToCmd},
    {"RelCurveTo", RelCurveToCmd},
    {"StartSubPath", StartSubPathCmd},
    {"ClosePath", ClosePathCmd},
    {"AddArcToPath", AddArcToPathCmd},
    {"AddCircleToPath", AddCircleToPathCmd},
    {"AddEllipseToPath", AddEllipseToPathCmd},
    {"AddBoxToPath", AddBoxToPathCmd},
    {"AddTextToPath", AddTextToPathCmd},
    {"ClearPath", ClearPathCmd},
    {"CopyPath", CopyPathCmd},
    {"AppendPath", AppendPathCmd},
    {"IsPathEmpty", IsPathEmptyCmd},
    {"FreePath", FreePathCmd},
    {"DrawPath", DrawPathCmd},
    {"GetPathExtents", GetPathExtentsCmd},
    {"GetCurrentPoint", GetCurrentPointCmd},
    {"TranslatePath", TranslatePathCmd},
    {"NormalizePath", NormalizePathCmd},
    {"SetFillRule", SetFillRuleCmd},
    {"SetLineCap", SetLineCapCmd},
    {"SetLineJoin", SetLineJoinCmd},
    {"SetDash", SetDashCmd},
    {"ForcePathUse", ForcePathUseCmd},
    {nullptr, nullptr},
};

const vlConstantEntry vlVectorGraphicsConstants[] = {
    {"JOINMITER", nullptr, VL_JOIN_MITER},
    {"JOINROUND", nullptr, VL_JOIN_ROUND},
    {"JOINBEVEL", nullptr, VL_JOIN_BEVEL},
    {"CAPBUTT", nullptr, VL_CAP_BUTT},
    {"CAPROUND", nullptr, VL_CAP_ROUND},
    {"CAPSQUARE", nullptr, VL_CAP_SQUARE},
    {"FILLRULEWINDING", nullptr, VL_FILLRULE_WINDING},
    {"FILLRULEEVENODD", nullptr, VL_FILLRULE_EVENODD},
    {nullptr, nullptr, 0},
};

int InitVectorGraphicsLib(vlState* vm) {
    ResetVectorState();
    // The command table is registered with no library name, so the globals table is pushed as its
    // target and dropped again afterwards.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlVectorGraphicsCommands, 0);
    vmSetTop(vm, -2);
    // A nonzero code ends the set-up here, before the constants and the path list are registered.
    if (const int err = RegisterLibraryName(vlVectorGraphicsCommands, "vectorgraphics"); err != 0) return err;
    RegisterConstants(vm, vlVectorGraphicsConstants, 0);
    return RegisterObjectList(&PathList);
}

void FreeAllPaths(vlState* vm) {
    FreeAllPathRecords(vm);
    FreeKeptCoveragePlane();
    FreeVectorState();
}

void InstallVectorLib() {
    ShapePathBridge.forcePathUse = ForcePathUseFlag;
    ShapePathBridge.draw = DrawShapeAsPath;
    FreeFontVectorData = ReleaseFontVectorData;
    RegisterPathLayerKind();
}
