// The layer queries: GetLayerStyle (a layer's keys as a style table),
// LayerExists, GetLayerAtPos and DumpLayers.

#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "display/clipregion.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layerfilters.h"
#include "display/layerstyle.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "platform/displayrec.h"
#include "platform/output.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// The object type names, from 1.
const char* const kTypeNames[] = {
    "BGPIC",       "SAMPLE",      "BRUSH",        "ANIM",          "SNDMODULE",  "KEYDOWN",   "NOOBJECT",
    "TEXTOBJECT",  "TEXTOUT",     "UNDO",         "PRINT",         "BRUSHPART",  "BGPICPART", "BOX",
    "CIRCLE",      "ELLIPSE",     "LINE",         "PLOT",          "MAINWINDOW", "ANIMDISK",  "DISPLAY",
    "LAYER",       "HIDEBRUSH",   "INSERTBRUSH",  "HIDELAYER",     "REMOVELAYER", "POLYGON",  "MASK",
    "NEXTFRAME",   "ALPHACHANNEL", "ARC",         "SPRITE",        "MUSIC",      "NEXTFRAME2", "CLIPREGION",
    "POINTER",     "ASYNCDRAW",   "DOUBLEBUFFER", "MEMORY",        "EVENTHANDLER", "INTERVAL", "TIMEOUT",
    "FONT",        "FILE",        "DIRECTORY",    "X",             "X",          "X",         "VECTORPATH",
    "VIDEO",       "MOVELIST",    "ANIMSTREAM",   "TIMER",         "CLIENT",     "SERVER",    "UDPOBJECT",
};

// Types count from 1 while the array counts from 0: type 3 reads entry 2, "BRUSH". Zero, negative
// numbers and anything past the last entry give "X", the same text the table holds for its unnamed
// slots.
const char* TypeName(int32_t type) {
    constexpr int32_t count = int32_t(sizeof kTypeNames / sizeof kTypeNames[0]);
    return type >= 1 && type <= count ? kTypeNames[type - 1] : "X";
}

// Walks the list from its first layer, so the cost grows with the number of layers. The first
// layer is 1; a layer that is not in this BGPic's list gives -1.
int32_t PositionIn(vlBGPic* bgpic, const vlLayer* layer) {
    int32_t n = 1;
    for (vlLayer* l = FirstLayer(bgpic); l != nullptr; l = NextLayer(l), n++) {
        if (l == layer) return n;
    }
    return -1;
}

// Expects the table being filled on top of the stack and leaves it there. The key and the new list
// lie above it, which puts it at -3 for the final store. List indices start at 0, so a four-number
// matrix gets the keys 0 to 3.
void PushList(vlState* vm, const char* key, const double* values, int count) {
    vmPushString(vm, key);
    vmNewTable(vm);
    for (int i = 0; i < count; i++) {
        vmPushNumber(vm, values[i]);
        vmRawSetI(vm, -2, i);
    }
    vmSetTable(vm, -3);
}

void PushGeneralKeys(vlState* vm, vlBGPic* bgpic, const vlLayer* l) {
    // Position comes from the old state's requested values. RenderLayer scales copies of that
    // record for the display, so a script reads its own unscaled coordinates here.
    const vlLayerState* s = l->oldState;
    const vlDrawTransform& t = l->transform;
    SetTableIntField(vm, "type", l->type);
    SetTableIntField(vm, "x", s->requestedX);
    SetTableIntField(vm, "y", s->requestedY);
    SetTableIntField(vm, "width", t.width);
    SetTableIntField(vm, "height", t.height);
    SetTableNumberField(vm, "rotate", t.rotate);
    SetTableNumberField(vm, "scalex", t.scaleX);
    SetTableNumberField(vm, "scaley", t.scaleY);
    SetTableNumberField(vm, "anchorx", l->anchorX);
    SetTableNumberField(vm, "anchory", l->anchorY);
    SetTableIntField(vm, "smoothscale", t.smooth);
    static const double kIdentity[4] = {1.0, 0.0, 0.0, 1.0};
    // The matrix is reported only when one was set explicitly. A layer that was merely rotated or
    // scaled shows the identity here, and its change appears in "rotate", "scalex" and "scaley".
    PushList(vm, "transform", t.userMatrixGiven ? t.userMatrix : kIdentity, 4);
    SetTableIntField(vm, "transparency", int32_t(l->transparency));
    const vlFilterSlot& tint = l->filters[VL_FILTER_TINT];
    // The tint slot holds the colour in ints[0] and the value reported as "tint" in ints[1].
    SetTableIntField(vm, "tint", tint.ints[1]);
    SetTableUIntField(vm, "tintcolor", uint32_t(tint.ints[0]));
    SetTableIntField(vm, "hidden", int32_t(l->hidden));
    if (s->clipRegion != nullptr) {
        SetTableIdField(vm, "clipregion", ObjectIdOf(s->clipRegion));
    } else {
        // The key is present even without a clip region; -1 stands for none.
        SetTableIntField(vm, "clipregion", -1);
    }
    SetTableIntField(vm, "shadow", l->shadowOn);
    // The detail keys exist only while the shadow is on, so a script has to look at "shadow"
    // first. The border keys below are written whether or not the border is on.
    if (l->shadowOn) {
        SetTableUIntField(vm, "shadowcolor", l->shadowColour);
        SetTableIntField(vm, "shadowdir", l->shadowDirection);
        SetTableIntField(vm, "shadowsize", l->shadowSize);
        SetTableNumberField(vm, "shadowradius", l->shadowRadius);
        SetTableNumberField(vm, "shadowsigma", l->shadowSigma);
    }
    SetTableIntField(vm, "border", l->borderOn);
    SetTableUIntField(vm, "bordercolor", l->borderColour);
    SetTableIntField(vm, "bordersize", l->borderSize);
    // The border's size goes out under three keys and its colour under two, all read from the same
    // two fields, so they cannot disagree.
    SetTableIntField(vm, "outlinethickness", l->borderSize);
    SetTableUIntField(vm, "edgecolor", l->borderColour);
    SetTableIntField(vm, "edgesize", l->borderSize);
    PushFilterList(vm, l->filters);
    SetTableStringField(vm, "group", l->groupName);
    SetTableStringField(vm, "name", l->name != nullptr ? l->name : "");
    SetTableIntField(vm, "z", PositionIn(bgpic, l));
}

}  // namespace

int GetLayerStyleCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // While an object is selected for drawing, the display's own BGPic's
    // layers as the script had them.
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return ERR_NOLAYERS;
    vlBGPic* bgpic = nullptr;
    const int32_t kind = d->outputKind;
    if (kind == VL_OUTPUT_BRUSH || kind == VL_OUTPUT_MASK || kind == VL_OUTPUT_ALPHA) {
        if (d->savedLayersOn) bgpic = d->bgpic;
    } else if (d->layersOn) {
        bgpic = CurrentBGPic;
    }
    if (bgpic == nullptr) return ERR_NOLAYERS;
    vlLayer* l = GetLayerByIndex(bgpic, GetLayerArg(vm, 1, bgpic));
    if (l == nullptr) return ERR_LAYERRANGE;
    vmNewTable(vm);
    // Inside this statement "kind" is the style provider and hides the output kind above. A type
    // without one still gets the general keys.
    if (const vlLayerProvider* kind = LayerStyleKind(l->type); kind != nullptr && kind->pushStyle != nullptr) {
        kind->pushStyle(vm, l, l->oldState);
    }
    // Runs after the provider, so a key written by both ends up with the general value.
    PushGeneralKeys(vm, bgpic, l);
    return 1;
}

int LayerExistsCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const char* name = CheckString(vm, 1, nullptr);
    if (const int err = LayerCommandGuard(); err != 0) return err;
    // Names only: group names are not consulted.
    vmPushNumber(vm, FindLayerPos(CurrentBGPic, name) != 0 ? 1 : 0);
    return 1;
}

int GetLayerAtPosCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    int32_t x = TruncInt32NaNMin(CheckNumber(vm, 1)), y = TruncInt32NaNMin(CheckNumber(vm, 2));
    // Has to pass before the code below, which uses CurrentDisplay and CurrentBGPic without a null
    // check of its own.
    if (const int err = LayerCommandGuard(); err != 0) return err;
    // A display that scales its layers shows them at its scale, each at
    // its place rounded as a layer placed there is: the point where a
    // layer was put finds it.
    const vlDisplay* d = CurrentDisplay;
    if (d->layerScale && d->scaleWidth != 0 && d->scaleHeight != 0) {
        // PlaceScaledBackState places layers with this same function. With a factor of 0.5, a
        // layer put at 3 shows at 2 (1.5 rounded), and a query for 3 becomes 2 as well; plain
        // truncation would give 1 and miss it.
        x = ScaledLayerCoordinate(x, d->scaleFactorX);
        y = ScaledLayerCoordinate(y, d->scaleFactorY);
    }
    vlBGPic* b = CurrentBGPic;
    int32_t position = CountLayers(b);
    const vlLayer* found = nullptr;
    // From the top down; hidden layers count too.
    for (vlMinNode* n = IsListEmpty(&b->layers) ? nullptr : b->layers.tailPred; n != nullptr && n->pred != nullptr;
         n = n->pred, position--) {
        const vlLayerState* s = LayerFromNode(n)->back;
        // The right and bottom edges are exclusive: shownX 10 with width 5 covers 10 to 14, and an
        // empty box matches nothing. The sums are 64-bit because position plus size may exceed the
        // int32 range.
        if (s->shownX <= x && x < int64_t{s->shownX} + s->shownWidth && s->shownY <= y &&
            y < int64_t{s->shownY} + s->shownHeight) {
            found = LayerFromNode(n);
            break;
        }
    }
    vmPushNumber(vm, found != nullptr ? position : 0);
    // An unnamed layer and no layer both give an empty name; only the position, 0 for no layer,
    // tells them apart.
    vmPushString(vm, found != nullptr && found->name != nullptr ? found->name : "");
    return 2;
}

int DumpLayersCmd(vlState* vm) {
    CheckArgs(vm, 0, 1);
    const int32_t which = TruncInt32NaNMin(OptNumber(vm, 1, 0));
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlBGPic* b = CurrentBGPic;
    ShowMessage("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(vlLayer): %d\nLayers: %d\n", b->number, b->handle,
                int(sizeof(vlLayer)), CountLayers(b));
    int32_t position = 1;
    for (vlLayer* l = FirstLayer(b); l != nullptr; l = NextLayer(l), position++) {
        // 1 picks the front state, 2 the back state, and any other number the old state. The three
        // pointers may share one record, in which case the output is the same.
        const vlLayerState* s = which == 1 ? l->front : which == 2 ? l->back : l->oldState;
        // In each pair the requested value comes first and the shown value follows in parentheses.
        ShowMessage("(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - "
                    "Visible: %d\n",
                    position, TypeName(l->type), l->source.number, l->source.handle, l->name != nullptr ? l->name : "",
                    s->requestedX, s->shownX, s->requestedY, s->shownY, s->requestedWidth, s->shownWidth,
                    s->requestedHeight, s->shownHeight, l->hidden ? 0 : 1);
    }
    return 0;
}
