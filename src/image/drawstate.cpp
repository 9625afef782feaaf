/*
 * Holds the global draw style together with the sine and cosine tables and scratch outlines for
 * shapes. InitDrawState must succeed before the tables and outlines are used, and FreeDrawState
 * sets their pointers back to null. The three commands change the record behind GetDrawStyle in
 * place, so a change lasts for later drawing. Once they have stored their values they pass the
 * record through ClampDrawStyle.
 */
#include "image/drawstate.h"

#include <cmath>

#include "core/errors.h"
#include "core/objects.h"
#include "image/create.h"
#include "pixel/drawstyle.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

double* DrawSinTable = nullptr;
double* DrawCosTable = nullptr;
int32_t* ShapeIntBuffers[3] = {};
double* ShapeDoubleBuffers[3] = {};

namespace {

constexpr uint32_t kFormNormal = 1;
constexpr double kDegreesToRadians = 0.017453292519943295;

int32_t IntNumberArg(vlState* vm, int n) { return TruncInt32NaNZero(CheckNumber(vm, n)); }
int32_t OptIntNumberArg(vlState* vm, int n, int32_t def) { return TruncInt32NaNZero(OptNumber(vm, n, def)); }

void SetDefaultStyle(vlDrawStyle* s) {
    *s = vlDrawStyle{};
    // Fields not set here keep what vlDrawStyle{} gave them.
    s->fillStyle = FILLNONE;
    s->formFlags = kFormNormal;
    s->gradient.type = LINEAR;
    s->gradient.startColor = 0x0000FF;
    s->edgeSize = 2;
    s->edgeColour = 0x0093DD;
    s->shadowSize = 4;
    s->shadowDirection = SHDWSOUTHEAST;
    s->lineWidth = 1;
}

}  // namespace

int InitDrawState() {
    // Freeing first lets the function run again without losing the earlier buffers.
    FreeDrawState();
    SetDefaultStyle(GetDrawStyle());
    // Two coordinates per point: 2 * 1001 * 4 = 8008 bytes for an integer outline, and twice that
    // for a double one.
    const size_t intBytes = sizeof(int32_t) * 2 * VL_SHAPE_POINTS;
    const size_t doubleBytes = sizeof(double) * 2 * VL_SHAPE_POINTS;
    for (int32_t*& buffer : ShapeIntBuffers) {
        buffer = static_cast<int32_t*>(AllocMemory(intBytes, 1));
        if (buffer == nullptr) return ERR_MEM;
    }
    for (double*& buffer : ShapeDoubleBuffers) {
        buffer = static_cast<double*>(AllocMemory(doubleBytes, 1));
        if (buffer == nullptr) return ERR_MEM;
    }
    DrawSinTable = static_cast<double*>(AllocMemory(sizeof(double) * 361, 0));
    if (DrawSinTable == nullptr) return ERR_MEM;
    DrawCosTable = static_cast<double*>(AllocMemory(sizeof(double) * 361, 0));
    if (DrawCosTable == nullptr) return ERR_MEM;
    for (int i = 0; i <= 360; ++i) {
        // The angle runs backwards with the index: entry 45 holds 315 degrees, with a sine of
        // about -0.707 and a cosine of about 0.707. The 361st entry lets 360 be used as an index
        // without wrapping.
        const double radians = (360 - i) * kDegreesToRadians;
        DrawSinTable[i] = std::sin(radians);
        DrawCosTable[i] = std::cos(radians);
    }
    return 0;
}

void FreeDrawState() {
    // The loop variable is a reference to the global pointer, so the null below reaches the array
    // and a second call finds no stale address.
    for (int32_t*& buffer : ShapeIntBuffers) {
        FreeMemory(buffer);
        buffer = nullptr;
    }
    for (double*& buffer : ShapeDoubleBuffers) {
        FreeMemory(buffer);
        buffer = nullptr;
    }
    FreeMemory(DrawSinTable);
    FreeMemory(DrawCosTable);
    DrawSinTable = DrawCosTable = nullptr;
}

int SetFillStyleCmd(vlState* vm) {
    CheckArgs(vm, 1, 6);
    vlDrawStyle* s = GetDrawStyle();
    // The style is stored before it is checked: a bad one leaves FILLNONE.
    s->fillStyle = IntNumberArg(vm, 1);
    int err = 0;
    switch (s->fillStyle) {
    case FILLNONE:
        // For FILLNONE the second argument is the line width, the same field SetLineWidthCmd sets;
        // leaving it out puts the width back to 1.
        s->lineWidth = OptIntNumberArg(vm, 2, 1);
        break;
    case FILLCOLOR:
        break;
    case FILLGRADIENT:
        s->gradient.type = IntNumberArg(vm, 2);
        s->gradient.startColor = static_cast<uint32_t>(CheckInteger(vm, 3));
        s->gradient.endColor = static_cast<uint32_t>(CheckInteger(vm, 4));
        // An error from here is returned only after the style has been clamped, and the fields
        // read so far stay stored.
        err = ParseGradientArgs(vm, 5, &s->gradient);
        break;
    case FILLTEXTURE: {
        const vlObjectId id = GetObjectIdArg(vm, 2);
        // The style keeps the brush's number and handle, not its bitmap.
        s->textureBrush.number = id.number;
        s->textureBrush.handle = id.handle;
        s->textureOffsetX = OptIntNumberArg(vm, 3, 0);
        s->textureOffsetY = OptIntNumberArg(vm, 4, 0);
        break;
    }
    default:
        s->fillStyle = FILLNONE;
        err = ERR_WRONGUSAGE;
        break;
    }
    ClampDrawStyle(s);
    return err;
}

int SetFormStyleCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    const int args = vmGetTop(vm);
    const uint32_t form = static_cast<uint32_t>(CheckInteger(vm, 1));
    vlDrawStyle* s = GetDrawStyle();
    // The lowest bit wins over the others: a form with it set drops SHADOW, EDGE and other flags.
    // Their colours and sizes stay stored for the next time.
    if (form & kFormNormal) {
        s->formFlags = kFormNormal;
    } else if (form == SHADOW) {
        // Every argument is read before the style changes: a fetcher that
        // raises leaves it as it was.
        uint32_t colour = s->shadowColour;
        // An omitted argument keeps the stored value: SHADOW alone right after InitDrawState uses
        // size 4 and SHDWSOUTHEAST.
        int32_t size = s->shadowSize, direction = s->shadowDirection;
        if (args >= 2) colour = static_cast<uint32_t>(CheckInteger(vm, 2));
        if (args >= 3) size = IntNumberArg(vm, 3);
        if (args >= 4) direction = IntNumberArg(vm, 4);
        s->shadowColour = colour;
        s->shadowSize = size;
        s->shadowDirection = direction;
        // The flag is added to those already set, so a shadow and an edge can be on together, and
        // the normal bit stays set beside them.
        s->formFlags |= SHADOW;
    } else if (form == EDGE) {
        // As for the shadow, the arguments are read into locals first and stored once none has
        // raised.
        uint32_t colour = s->edgeColour;
        int32_t size = s->edgeSize;
        if (args >= 2) colour = static_cast<uint32_t>(CheckInteger(vm, 2));
        if (args >= 3) size = IntNumberArg(vm, 3);
        s->edgeColour = colour;
        s->edgeSize = size;
        s->formFlags |= EDGE;
    } else {
        // The remaining flags have no parameters, so a second argument is an error, returned
        // before the style changes.
        if (args > 1) return ERR_TOOMANYARGS;
        s->formFlags |= form;
    }
    ClampDrawStyle(s);
    return 0;
}

int SetLineWidthCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const int32_t width = IntNumberArg(vm, 1);
    // Zero and negative widths are refused before the style is touched.
    if (width <= 0) return ERR_WRONGUSAGE;
    vlDrawStyle* s = GetDrawStyle();
    s->lineWidth = width;
    ClampDrawStyle(s);
    return 0;
}
