/*
 * Keeps the clickable areas of a BGPic, either rectangles or layers, and picks the script callback
 * that a mouse press, release or move should trigger. MakeButtonCmd puts records at the front of
 * the BGPic's list, and the press and hover hooks walk that list, so newer buttons are tried
 * first. A hook calls no script itself: it fills a vlEventDetails and returns 1, or returns 0 when
 * there is nothing to report. The down and over marks in the records carry state from one event to
 * the next, while EventState holds pointers into the list that deletion has to repair.
 */
#include "display/buttons.h"

#include <algorithm>
#include <cstdio>

#include "core/errors.h"
#include "core/fields.h"
#include "display/collision.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/safeblt.h"
#include "events/callbacks.h"
#include "events/dispatch.h"
#include "events/eventlib.h"
#include "events/inputwait.h"
#include "image/bgpic.h"
#include "platform/attrs.h"
#include "platform/displayrec.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The position here is the slot number in callbacks[], so the order must agree with the
// VL_BUTTON_ON* constants. Each up key directly follows its down key, which ButtonPressHook relies
// on when it adds 1 to a down slot.
const char* const kCallbackKeys[VL_BUTTON_CALLBACK_COUNT] = {
    "onmouseover",      "onmouseout",      "onmousedown",     "onmouseup",
    "onrightmousedown", "onrightmouseup",  "onmidmousedown",  "onmidmouseup",
};

// -1 stands for "no reference", both for an absent callback and for absent user data.
void ReleaseRef(vlState* vm, int32_t ref) {
    if (ref != -1) FreeReference(vm, VL_REGISTRYINDEX, ref);
}

// Both halves count: a numbered button has a null handle, an automatic one has number 0 and its
// own handle, so the two kinds cannot match each other.
bool SameId(vlObjectId a, vlObjectId b) { return a.number == b.number && a.handle == b.handle; }

vlBGPicButton* FindButton(vlBGPic* bgpic, vlObjectId id) {
    for (vlBGPicButton* b = bgpic != nullptr ? bgpic->buttons : nullptr; b != nullptr; b = b->next) {
        if (SameId(b->id, id)) return b;
    }
    return nullptr;
}

// A handle has no number to report, so only the numbered case sets an error argument.
int NotFound(vlObjectId id) {
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDBUTTON;
}

// The buttons' commands need the display, or a BGPic with its layers, as
// the drawing target.
int CheckButtonTarget() {
    const vlDisplay* d = CurrentDisplay;
    if (d == nullptr || CurrentBGPic == nullptr) return ERR_BGPICBUTTON;
    if (d->outputKind != VL_OUTPUT_DISPLAY && d->outputKind != VL_OUTPUT_BGPIC) return ERR_BGPICBUTTON;
    return 0;
}

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// The eight callbacks of the table at index: every value is checked before
// any reference is taken, so that an error leaves nothing behind.
int ReadCallbacks(vlState* vm, int index, int32_t refs[VL_BUTTON_CALLBACK_COUNT]) {
    // index must be an absolute stack position, because the pushes below would shift a relative
    // one.
    CheckTable(vm, index);
    bool any = false;
    for (const char* key : kCallbackKeys) {
        vmPushString(vm, key);
        vmGetTable(vm, index);
        if (vmType(vm, -1) != VL_TNIL) {
            CheckFunction(vm, vmGetTop(vm));
            any = true;
        }
        vmSetTop(vm, -2);
    }
    // A table in which all eight keys are nil is refused, so a button has at least one callback.
    if (!any) return ERR_WRONGUSAGE;
    // The second pass takes the references. MakeReference consumes the value on the stack, so only
    // the nil case pops it by hand.
    for (int i = 0; i < VL_BUTTON_CALLBACK_COUNT; i++) {
        vmPushString(vm, kCallbackKeys[i]);
        vmGetTable(vm, index);
        if (vmType(vm, -1) == VL_TNIL) {
            vmSetTop(vm, -2);
            refs[i] = -1;
        } else {
            refs[i] = MakeReference(vm, VL_REGISTRYINDEX);
        }
    }
    return 0;
}

// MakeButtonCmd refuses a second button on a layer, so the first match is enough.
vlBGPicButton* BoundButton(vlBGPic* bgpic, const vlLayer* layer) {
    for (vlBGPicButton* b = bgpic != nullptr ? bgpic->buttons : nullptr; b != nullptr; b = b->next) {
        if (b->type == VL_LAYERBUTTON && b->layer == layer) return b;
    }
    return nullptr;
}

// Common front of the delete, enable and disable commands. The target check comes before the
// lookup, so CurrentBGPic is known to be non-null when the list is searched.
int FindCommandButton(vlState* vm, vlBGPicButton** out) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    if (const int err = CheckButtonTarget(); err != 0) return err;
    *out = FindButton(CurrentBGPic, id);
    return *out != nullptr ? 0 : NotFound(id);
}

// Forgets presses in progress: a later release finds no mark and triggers no up callback.
void ClearDown(vlBGPicButton* b) { b->down[0] = b->down[1] = b->down[2] = 0; }

// The mouse button of an event kind: 0 left, 1 right, 2 middle.
int MouseButtonIndex(uint32_t kind) {
    return kind == VL_EVENT_RIGHTBUTTON ? 1 : kind == VL_EVENT_MIDBUTTON ? 2 : 0;
}

// Callers first make sure that the slot is not -1, so function is a real reference; userData may
// still be -1.
void FillButtonDetails(vlEventDetails* d, vlDisplay* display, vlBGPicButton* b, int slot, const char* name) {
    d->kind = VL_CB_BUTTON;
    d->display = display;
    d->button = b;
    d->function = b->callbacks[slot];
    d->userData = b->userData;
    std::snprintf(d->name, sizeof(d->name), "%s", name);
}

// Expects the table on top of the stack: after the two pushes it sits at -3, and the raw set
// leaves it on top again.
void SetNumberField(vlState* vm, const char* key, double value) {
    vmPushString(vm, key);
    vmPushNumber(vm, value);
    vmRawSet(vm, -3);
}

// A window position in the picture pixels of simple buttons and in the
// pixels layers live in, mapped once for all the buttons of a pass.
struct HitPoint {
    int32_t x, y;
    int32_t layerX, layerY;
};

HitPoint MapHitPoint(const vlDisplay* display, int32_t wx, int32_t wy) {
    HitPoint p{};
    p.x = PictureCoordinate(wx, display->pictureOffsetX, display->scaleFactorX);
    p.y = PictureCoordinate(wy, display->pictureOffsetY, display->scaleFactorY);
    // Layers live in display pixels unless the display scales the whole
    // picture.
    p.layerX = PictureCoordinate(wx, display->pictureOffsetX, display->autoScale ? display->scaleFactorX : 1.0);
    p.layerY = PictureCoordinate(wy, display->pictureOffsetY, display->autoScale ? display->scaleFactorY : 1.0);
    return p;
}

// The corners of a simple button are inclusive: with x1 10 and x2 14 the columns 10 to 14 hit. A
// layer button is tested by colliding a one-pixel image at the mouse position with the image of
// the layer.
int HitTestAt(vlState* vm, const HitPoint& p, vlBGPicButton* b) {
    if (b->type == VL_SIMPLEBUTTON) return p.x >= b->x1 && p.x <= b->x2 && p.y >= b->y1 && p.y <= b->y2;
    if (b->layer == nullptr) return 0;
    vlCollisionImage image{};
    // A layer whose collision image cannot be had counts as missed; the error is not passed on.
    if (LayerCollisionImage(vm, b->layer, b->exact ? 1 : 0, &image) != 0) return 0;
    return TestPixelCollision(vlCollisionImage{p.layerX, p.layerY, 1, 1, nullptr, nullptr, 0, 0, nullptr}, image);
}

const vlCommandEntry kButtonCommands[] = {
    {"MakeButton", MakeButtonCmd},
    {"DeleteButton", DeleteButtonCmd},
    {"EnableButton", EnableButtonCmd},
    {"DisableButton", DisableButtonCmd},
    {"DumpButtons", DumpButtonsCmd},
    {nullptr, nullptr},
};

}  // namespace

// A button on a hidden layer takes part only with hiddenToo set. A layer button without a layer
// passes here, but HitTestAt then never hits it.
bool ButtonEligible(const vlBGPicButton* b) {
    if (!b->enabled) return false;
    return b->type != VL_LAYERBUTTON || b->layer == nullptr || !b->layer->hidden || b->hiddenToo;
}

// Single test that maps the window position itself; the two hooks map once and call HitTestAt for
// each button.
int ButtonHitTest(vlState* vm, vlDisplay* display, int32_t wx, int32_t wy, vlBGPicButton* b) {
    if (display == nullptr) return 0;
    return HitTestAt(vm, MapHitPoint(display, wx, wy), b);
}

// The pointers in EventState and the list link must be gone before the memory is freed, since the
// hooks follow both.
void DeleteButtonRecord(vlState* vm, vlBGPic* bgpic, vlBGPicButton* button) {
    for (int32_t ref : button->callbacks) ReleaseRef(vm, ref);
    ReleaseRef(vm, button->userData);
    if (vlEventState* s = EventState) {
        // A hover walk in progress goes on with the button after the deleted one.
        if (s->buttonCursor == button) s->buttonCursor = button->next;
        if (s->hitButton == button) s->hitButton = nullptr;
        if (s->heldButton == button) s->heldButton = nullptr;
    }
    // Walking the links rather than the records lets the head of the list be unlinked like any
    // other entry.
    for (vlBGPicButton** p = &bgpic->buttons; *p != nullptr; p = &(*p)->next) {
        if (*p == button) {
            *p = button->next;
            break;
        }
    }
    FreeMemory(button);
}

// Ends because each deletion unlinks the current head.
void FreeBGPicButtons(vlState* vm, vlBGPic* bgpic) {
    while (bgpic->buttons != nullptr) DeleteButtonRecord(vm, bgpic, bgpic->buttons);
}

void DeleteLayerButtons(vlState* vm, vlBGPic* bgpic, vlLayer* layer) {
    if (vlBGPicButton* b = BoundButton(bgpic, layer)) DeleteButtonRecord(vm, bgpic, b);
}

// Only the layer pointer changes; callbacks, user data and the down and over marks survive the
// replacement.
void RebindLayerButton(vlBGPic* bgpic, vlLayer* from, vlLayer* to) {
    if (vlBGPicButton* b = BoundButton(bgpic, from)) b->layer = to;
}

// Clears the down marks of disabled and hidden buttons too; the over marks stay.
void ResetButtonStates(vlBGPic* bgpic) {
    for (vlBGPicButton* b = bgpic != nullptr ? bgpic->buttons : nullptr; b != nullptr; b = b->next) ClearDown(b);
}

// Returns 1 with d filled when a callback is due. A press goes to the first eligible button under
// the mouse and stops there, even if that button has no down callback, so buttons beneath it do
// not hear of it.
int ButtonPressHook(vlState* vm, vlEventDetails* d) {
    const vlCurrentEvent& e = EventState->current;
    vlDisplay* display = e.display;
    vlBGPic* bgpic = display != nullptr ? display->bgpic : nullptr;
    if (bgpic == nullptr) return 0;
    const int index = MouseButtonIndex(e.kind);
    static const char* const kDownNames[3] = {"OnMouseDown", "OnRightMouseDown", "OnMidMouseDown"};
    static const char* const kUpNames[3] = {"OnMouseUp", "OnRightMouseUp", "OnMidMouseUp"};
    static const int kDownSlots[3] = {VL_BUTTON_ONMOUSEDOWN, VL_BUTTON_ONRIGHTMOUSEDOWN, VL_BUTTON_ONMIDMOUSEDOWN};
    const HitPoint point = MapHitPoint(display, e.x, e.y);
    for (vlBGPicButton* b = bgpic->buttons; b != nullptr; b = b->next) {
        if (!ButtonEligible(b) || !HitTestAt(vm, point, b)) continue;
        if (e.pressed) {
            // The press is recorded even without a down callback, so that
            // the release finds it.
            b->down[index] = 1;
            if (b->callbacks[kDownSlots[index]] == -1) return 0;
            FillButtonDetails(d, display, b, kDownSlots[index], kDownNames[index]);
            return 1;
        }
        // A release counts only on the button that took the press; an unmarked one is passed over,
        // and a button beneath it may still match.
        if (!b->down[index]) continue;
        b->down[index] = 0;
        // The up slot follows the down slot, as in kCallbackKeys: for the right button,
        // onrightmousedown at 4 and onrightmouseup at 5.
        if (b->callbacks[kDownSlots[index] + 1] == -1) return 0;
        FillButtonDetails(d, display, b, kDownSlots[index] + 1, kUpNames[index]);
        return 1;
    }
    // A press that moved off its button ends without an up callback.
    if (!e.pressed) {
        for (vlBGPicButton* b = bgpic->buttons; b != nullptr; b = b->next) {
            // Tests enabled and not ButtonEligible, so that a button whose layer was hidden during
            // the press loses its mark as well. Disabled buttons were cleared by DisableButtonCmd.
            if (b->enabled) b->down[index] = 0;
        }
    }
    return 0;
}

// Reports at most one callback per call: 1 means that d holds it and a further call continues from
// buttonCursor, 0 that nothing is left. The display must not be null.
int ButtonHoverPass(vlState* vm, vlDisplay* display, vlEventDetails* d) {
    vlEventState* s = EventState;
    vlBGPic* bgpic = display->bgpic;
    if (s == nullptr || bgpic == nullptr || bgpic->buttons == nullptr) {
        if (s != nullptr) s->buttonCursor = nullptr;
        return 0;
    }
    const HitPoint point =
        MapHitPoint(display, GetPlatformAttr(display, PATTR_MOUSE_X), GetPlatformAttr(display, PATTR_MOUSE_Y));
    vlBGPicButton* hit = nullptr;
    vlBGPicButton* held = nullptr;
    // The buttons marked as under the mouse: all, and the eligible ones.
    int32_t over = 0, eligibleOver = 0;
    // This walk covers the whole list each time, because callbacks between two calls may have
    // changed, hidden or deleted buttons.
    for (vlBGPicButton* b = bgpic->buttons; b != nullptr; b = b->next) {
        over += b->over ? 1 : 0;
        if (!ButtonEligible(b)) continue;
        eligibleOver += b->over ? 1 : 0;
        // Any of the three mouse buttons makes a button the held one; the first in the list wins.
        if (held == nullptr && (b->down[0] || b->down[1] || b->down[2])) held = b;
        if (hit == nullptr && HitTestAt(vm, point, b)) hit = b;
    }
    s->hitButton = hit;
    s->heldButton = held;
    // What the walk has to change: the button entered and the buttons left;
    // it ends when both are done, and a move that changes nothing walks no
    // further.
    bool enter = hit != nullptr && !hit->over && (held == nullptr || held == hit);
    // While a button is held, only that one can be left. Otherwise each eligible marked button
    // except the hit one is left: with two marked and one of them hit, leave is 1.
    int32_t leave = held != nullptr ? (held != hit && held->over ? 1 : 0)
                                    : eligibleOver - (hit != nullptr && hit->over ? 1 : 0);
    for (vlBGPicButton* b = s->buttonCursor != nullptr ? s->buttonCursor : bgpic->buttons;
         b != nullptr && (enter || leave > 0); b = b->next) {
        // During a hold the other buttons are neither entered nor left, so dragging across them
        // triggers nothing.
        if (!ButtonEligible(b) || (held != nullptr && b != held)) continue;
        if (b == hit) {
            if (b->over) continue;
            if (held == nullptr && over > 0) {
                // Whatever the mouse left says so before the new button
                // hears of it.
                for (vlBGPicButton* o = bgpic->buttons; o != nullptr; o = o->next) {
                    if (o == b || !o->over) continue;
                    o->over = 0;
                    over--;
                    // An ineligible button loses its mark silently. It was not counted in leave,
                    // hence the check before the decrement.
                    if (!ButtonEligible(o)) continue;
                    leave--;
                    if (o->callbacks[VL_BUTTON_ONMOUSEOUT] != -1) {
                        // b is not marked yet, so restarting at the head does not lose its entry.
                        // Moving from A to B with both callbacks set takes three calls: OnMouseOut
                        // for A, OnMouseOver for B, then 0.
                        s->buttonCursor = nullptr;
                        FillButtonDetails(d, display, o, VL_BUTTON_ONMOUSEOUT, "OnMouseOut");
                        return 1;
                    }
                }
            }
            // Marked even without a callback, so that leaving the button is noticed later.
            b->over = 1;
            enter = false;
            if (b->callbacks[VL_BUTTON_ONMOUSEOVER] == -1) continue;
            s->buttonCursor = b->next;
            FillButtonDetails(d, display, b, VL_BUTTON_ONMOUSEOVER, "OnMouseOver");
            return 1;
        }
        if (!b->over) continue;
        b->over = 0;
        over--;
        leave--;
        if (b->callbacks[VL_BUTTON_ONMOUSEOUT] == -1) continue;
        // Saved before returning, so the next call resumes behind this button.
        s->buttonCursor = b->next;
        FillButtonDetails(d, display, b, VL_BUTTON_ONMOUSEOUT, "OnMouseOut");
        return 1;
    }
    // Changes that lie before a mid-list starting point are not seen by this walk; with the cursor
    // cleared, the next call begins at the head and finds them.
    s->buttonCursor = nullptr;
    return 0;
}

// Adds the button's fields to the table on top of the stack and also stores the id in d.
void ButtonTableFields(vlState* vm, vlEventDetails* d) {
    const vlBGPicButton* b = d->button;
    if (b == nullptr) return;
    SetTableIdField(vm, "id", b->id);
    d->idSet = 1;
    d->id = b->id;
    SetNumberField(vm, "x", b->x1);
    SetNumberField(vm, "y", b->y1);
    // Turns inclusive corners back into a size: 10 to 14 gives 5. The sum is made in double
    // because x2 may be INT32_MAX, where adding 1 as an integer would overflow.
    SetNumberField(vm, "width", double(b->x2) + 1 - b->x1);
    SetNumberField(vm, "height", double(b->y2) + 1 - b->y1);
    SetNumberField(vm, "mousedown", b->down[0]);
    SetNumberField(vm, "rightmousedown", b->down[1]);
    SetNumberField(vm, "midmousedown", b->down[2]);
    SetTableIdField(vm, "display", d->display != nullptr ? ObjectIdOf(d->display) : vlObjectId{0, nullptr});
    if (b->type == VL_LAYERBUTTON && b->layer != nullptr) {
        SetNumberField(vm, "layer", GetLayerPos(b->layer));
        vmPushString(vm, "layername");
        vmPushString(vm, b->layer->name != nullptr ? b->layer->name : "");
        vmRawSet(vm, -3);
    }
}

void InstallButtons() {
    ButtonEventHook = ButtonPressHook;
    ButtonHoverHook = ButtonHoverPass;
    ButtonTableHook = ButtonTableFields;
    EventExtraCommands = kButtonCommands;
}

// Arguments after id and type: x, y, width, height, callback table and optional user data for a
// simple button; layer, exact, hiddenToo, table and optional user data for a layer button.
int MakeButtonCmd(vlState* vm) {
    CheckArgs(vm, 6, 8);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t type = IntArg(vm, 2);
    // The callbacks are read before the BGPic and the layer are looked up.
    if (type == int32_t(VL_SIMPLEBUTTON) || type == int32_t(VL_LAYERBUTTON))
        FreezeTableArg(vm, type == int32_t(VL_SIMPLEBUTTON) ? 7 : 6, KeyList(kCallbackKeys));
    if (const int err = CheckButtonTarget(); err != 0) return err;
    vlBGPic* bgpic = CurrentBGPic;
    if (!newId.automatic) {
        // Deleting the old button first lets a call redefine a button on the same layer and still
        // pass the one-button-per-layer test below.
        if (vlBGPicButton* old = FindButton(bgpic, {newId.number, nullptr})) DeleteButtonRecord(vm, bgpic, old);
    }
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    vlLayer* layer = nullptr;
    uint32_t exact = 0, hiddenToo = 0;
    int tableIndex = 0;
    if (type == int32_t(VL_SIMPLEBUTTON)) {
        const int32_t x = IntArg(vm, 3), y = IntArg(vm, 4);
        const int32_t width = IntArg(vm, 5), height = IntArg(vm, 6);
        // With inclusive corners, a size below 1 would put the second corner before the first.
        if (width < 1 || height < 1) return ERR_WRONGUSAGE;
        x1 = ResolveXPos(x, width, bgpic->secondWidth, 0.0);
        y1 = ResolveYPos(y, height, bgpic->secondHeight, 0.0);
        // Corners past the 32-bit range would wrap.
        x2 = int32_t(std::min<int64_t>(INT32_MAX, int64_t{x1} + width - 1));
        // y1 20 and height 10 give 29; y1 2147483640 and height 100 stop at 2147483647.
        y2 = int32_t(std::min<int64_t>(INT32_MAX, int64_t{y1} + height - 1));
        tableIndex = 7;
    } else if (type == int32_t(VL_LAYERBUTTON)) {
        layer = GetLayerByIndex(bgpic, GetLayerArg(vm, 3, bgpic));
        if (layer == nullptr) return ERR_LAYERRANGE;
        exact = uint32_t(IntArg(vm, 4));
        hiddenToo = uint32_t(IntArg(vm, 5));
        if (BoundButton(bgpic, layer) != nullptr) return ERR_WRONGUSAGE;
        tableIndex = 6;
    } else {
        return ERR_WRONGUSAGE;
    }
    int32_t refs[VL_BUTTON_CALLBACK_COUNT];
    // References are taken after all argument checks, so the failed allocation below is the only
    // error path that has to release them.
    if (const int err = ReadCallbacks(vm, tableIndex, refs); err != 0) return err;
    auto* b = static_cast<vlBGPicButton*>(AllocMemory(sizeof(vlBGPicButton), 1));
    if (b == nullptr) {
        for (int32_t ref : refs) ReleaseRef(vm, ref);
        return ERR_MEM;
    }
    b->id = {newId.automatic ? 0 : newId.number, newId.automatic ? NewObjectHandle() : nullptr};
    b->type = uint32_t(type);
    b->x1 = x1, b->y1 = y1, b->x2 = x2, b->y2 = y2;
    b->enabled = 1;
    for (int i = 0; i < VL_BUTTON_CALLBACK_COUNT; i++) b->callbacks[i] = refs[i];
    b->layer = layer;
    b->exact = exact;
    b->hiddenToo = hiddenToo;
    b->userData = -1;
    // Whatever follows the callback table is the user data; it is copied to the top of the stack,
    // where MakeReference takes it.
    if (vmGetTop(vm) > tableIndex) {
        vmPushValue(vm, tableIndex + 1);
        b->userData = MakeReference(vm, VL_REGISTRYINDEX);
    }
    // Going in at the front makes the newest button win where buttons overlap.
    b->next = bgpic->buttons;
    bgpic->buttons = b;
    if (newId.automatic) {
        vmPushLightPointer(vm, b->id.handle);
        return 1;
    }
    return 0;
}

int DeleteButtonCmd(vlState* vm) {
    vlBGPicButton* b = nullptr;
    if (const int err = FindCommandButton(vm, &b); err != 0) return err;
    DeleteButtonRecord(vm, CurrentBGPic, b);
    return 0;
}

// Clears the marks too, so a release right after enabling cannot complete an older press.
int EnableButtonCmd(vlState* vm) {
    vlBGPicButton* b = nullptr;
    if (const int err = FindCommandButton(vm, &b); err != 0) return err;
    b->enabled = 1;
    ClearDown(b);
    return 0;
}

// The down marks must go here because the release cleanup in ButtonPressHook skips disabled
// buttons. The over mark is left to ButtonHoverPass.
int DisableButtonCmd(vlState* vm) {
    vlBGPicButton* b = nullptr;
    if (const int err = FindCommandButton(vm, &b); err != 0) return err;
    b->enabled = 0;
    ClearDown(b);
    return 0;
}

// Unlike the other commands it needs no drawing target: without a BGPic it prints number 0 and no
// buttons.
int DumpButtonsCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlBGPic* bgpic = CurrentBGPic;
    int32_t count = 0;
    for (vlBGPicButton* b = bgpic != nullptr ? bgpic->buttons : nullptr; b != nullptr; b = b->next) count++;
    ShowMessage("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(vlBGPicButton): %d\nButtons: %d\n",
                bgpic != nullptr ? int(bgpic->number) : 0, static_cast<void*>(bgpic), int(sizeof(vlBGPicButton)),
                int(count));
    // Numbers the lines from 1 in list order, newest button first; these are not the ids.
    int n = 1;
    for (vlBGPicButton* b = bgpic != nullptr ? bgpic->buttons : nullptr; b != nullptr; b = b->next, n++) {
        ShowMessage("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", n, int(b->type), int(b->x1), int(b->y1),
                    int(b->x2), int(b->y2));
    }
    return 0;
}
