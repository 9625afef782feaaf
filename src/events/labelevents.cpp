/*
 * Turns mouse, key and window events into jumps to script labels. The create commands and
 * AddLabelEventRecord append records to one list; ScanLabelEvents tries them against the queued
 * events and MouseOverLabels against the present mouse position, both in creation order. A hit
 * builds a label name, JumpTo stores the distance in GosubDisplacement, and the hook returns -1 to
 * have the jump made. WhileMouseOnCmd and WhileKeyDownCmd go by what was left in CurrentOverRecord
 * and LastLabelKey, and FreeRecord keeps the shared pointers from outliving a record.
 */
#include "events/labelevents.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/textutil.h"
#include "events/callbacks.h"
#include "events/dispatch.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "events/inputwait.h"
#include "platform/displayrec.h"
#include "platform/eventpost.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/execute.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

vlLabelEvent* LabelEventList = nullptr;
int32_t LastEventCode = 0;
uint32_t LastLabelKey = 0;
vlLabelEvent* CurrentOverRecord = nullptr;

namespace {

// The catch-all switches of kinds 11 to 14.
uint32_t gCatchAll[4] = {0, 0, 0, 0};

// The list's last record (NULL when it is empty): a script may make tens
// of thousands of records, and each is appended.
vlLabelEvent* gLast = nullptr;

// The kind must be 11 to 14, which IsCatchAll tests for values from outside; 13, for one, is slot
// 2.
uint32_t& CatchAll(uint32_t kind) { return gCatchAll[kind - VL_LABEL_BUTTONCLICKALL]; }

bool IsCatchAll(uint32_t kind) { return kind >= VL_LABEL_BUTTONCLICKALL && kind <= VL_LABEL_KEYDOWNALL; }

void SetCloseFlag(uint32_t on) {
    if (CurrentDisplay != nullptr) CurrentDisplay->closeHandlerInstalled = on;
}

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

vlLabelEvent* NewRecord(uint32_t kind, int32_t id) {
    // Records without a key still pass theirs to FreeMemory when freed, so the block has to start
    // zeroed.
    auto* r = static_cast<vlLabelEvent*>(AllocMemory(sizeof(vlLabelEvent), 1));
    if (r == nullptr) return nullptr;
    r->kind = kind;
    r->id = id;
    r->enabled = 1;
    return r;
}

// gLast counts only while the list has records; an empty list takes the new record as its head.
void Append(vlLabelEvent* r) {
    r->next = nullptr;
    (LabelEventList == nullptr ? LabelEventList : gLast->next) = r;
    gLast = r;
}

// Finds the oldest match. The create commands do not look for an id in use, so with duplicates the
// later ones stay out of reach until the first is removed.
vlLabelEvent* FindRecord(uint32_t kind, int32_t id) {
    for (vlLabelEvent* r = LabelEventList; r != nullptr; r = r->next) {
        if (r->kind == kind && r->id == id) return r;
    }
    return nullptr;
}

void FreeRecord(vlLabelEvent* r) {
    vlLabelEvent* before = nullptr;
    // The pointer before trails p by one record, so that freeing the last one can move gLast back,
    // or to null when nothing is left.
    for (vlLabelEvent** p = &LabelEventList; *p != nullptr; before = *p, p = &(*p)->next) {
        if (*p == r) {
            *p = r->next;
            if (gLast == r) gLast = before;
            break;
        }
    }
    // WhileMouseOn must not go on with a freed record.
    if (CurrentOverRecord == r) CurrentOverRecord = nullptr;
    if (r->kind == VL_LABEL_CLOSEWINDOW) SetCloseFlag(0);
    FreeMemory(r->key);
    FreeMemory(r);
}

char* CopyKey(const char* text, size_t length) {
    auto* copy = static_cast<char*>(AllocMemory(length + 1, 0));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Both edges count: x1 of 10 and x2 of 19 cover ten columns. With x1 above x2 nothing is inside.
bool Inside(const vlLabelEvent* r, int32_t x, int32_t y) { return x >= r->x1 && x <= r->x2 && y >= r->y1 && y <= r->y2; }

// CreateButton makes one record of each of these kinds under the same id, and the remove and
// modify commands go through the same table to reach all three.
constexpr uint32_t kButtonKinds[3] = {VL_LABEL_BUTTONOVER, VL_LABEL_BUTTONCLICK, VL_LABEL_BUTTONRIGHTCLICK};

// The label of a matched record; false when it has none.
bool LabelName(const vlLabelEvent* r, const vlCurrentEvent& e, char* name, size_t size) {
    const char* base = nullptr;
    uint32_t all = 0;
    switch (r->kind) {
    case VL_LABEL_BUTTONCLICK: base = "ONBUTTONCLICK", all = VL_LABEL_BUTTONCLICKALL; break;
    case VL_LABEL_BUTTONRIGHTCLICK: base = "ONBUTTONRIGHTCLICK", all = VL_LABEL_BUTTONRIGHTCLICKALL; break;
    case VL_LABEL_KEYDOWN:
        base = "ONKEYDOWN", all = VL_LABEL_KEYDOWNALL;
        // WhileKeyDown later looks up this code in the display's key states.
        LastLabelKey = e.keyCode;
        break;
    default:
        // The window kinds: their names are the key table's first entries.
        for (int i = 0; i < VL_KEYNAME_FIRSTKEY; i++) {
            if (KeyNameTable[i].code == r->kind) {
                std::snprintf(name, size, "%s", KeyNameTable[i].name);
                return true;
            }
        }
        return false;
    }
    // For a click on id 7 the label is ONBUTTONCLICK7, or ONBUTTONCLICKALL with the 7 kept for
    // GetEventCode while the catch-all switch is on.
    if (CatchAll(all)) {
        LastEventCode = r->id;
        std::snprintf(name, size, "%sALL", base);
    } else {
        std::snprintf(name, size, "%s%d", base, int(r->id));
    }
    return true;
}

// keyName is null unless the event is a key press, which is why the key-down case tests no event
// kind. Mouse-over records fall to the default and are left to MouseOverLabels. Catch-all records
// match nothing either, since they act through their switches.
bool Matches(const vlLabelEvent* r, const vlCurrentEvent& e, const char* keyName) {
    const vlDisplay* d = e.display;
    auto inside = [&] {
        // The display the event came from maps it to picture pixels.
        return Inside(r, PictureCoordinate(e.x, d->pictureOffsetX, d->scaleFactorX),
                      PictureCoordinate(e.y, d->pictureOffsetY, d->scaleFactorY));
    };
    switch (r->kind) {
    case VL_LABEL_BUTTONCLICK: return e.kind == VL_EVENT_LEFTBUTTON && e.pressed && inside();
    case VL_LABEL_BUTTONRIGHTCLICK: return e.kind == VL_EVENT_RIGHTBUTTON && e.pressed && inside();
    case VL_LABEL_KEYDOWN: return keyName != nullptr && r->key != nullptr && Stricmp(r->key, keyName) == 0;
    case VL_LABEL_MOVEWINDOW: return e.kind == VL_EVENT_MOVED;
    case VL_LABEL_SIZEWINDOW: return e.kind == VL_EVENT_RESIZED;
    case VL_LABEL_INACTIVEWINDOW: return e.kind == VL_EVENT_INACTIVE;
    case VL_LABEL_ACTIVEWINDOW: return e.kind == VL_EVENT_ACTIVE;
    case VL_LABEL_CLOSEWINDOW: return e.kind == VL_EVENT_CLOSE;
    default: return false;
    }
}

// Sets the jump to the label; false when the applet has no such label.
bool JumpTo(vlState* vm, const char* name) {
    const int32_t label = GetLabel(vm, name);
    if (label < 0) return false;
    // The jump is relative to the current instruction: label 120 seen from 100 gives 20.
    GosubDisplacement = label - CallInstructionIndex;
    return true;
}

// EnableEvent and DisableEvent.
int SwitchEvent(vlState* vm, uint32_t on) {
    CheckArgs(vm, 2, 2);
    const int32_t kind = IntArg(vm, 1);
    const int32_t id = IntArg(vm, 2);
    // The close flag and the catch-all switches change whatever the id. The window and catch-all
    // records themselves are made with id 0, so only that id reaches them here. A missing record
    // is no error.
    if (kind == int32_t(VL_LABEL_CLOSEWINDOW)) SetCloseFlag(on);
    if (kind >= 0 && IsCatchAll(uint32_t(kind))) CatchAll(uint32_t(kind)) = on;
    if (vlLabelEvent* r = FindRecord(uint32_t(kind), id)) r->enabled = on;
    return 0;
}

void ReadRect(vlState* vm, int32_t* rect) {
    for (int i = 0; i < 4; i++) rect[i] = IntArg(vm, 2 + i);
}

void SetRect(vlLabelEvent* r, const int32_t* rect) {
    r->x1 = rect[0], r->y1 = rect[1], r->x2 = rect[2], r->y2 = rect[3];
}

// CreateKeyDown's and ModifyKeyDown's arguments: id, key.
struct KeyArgs {
    int32_t id;
    const char* key;
    size_t length;
};

KeyArgs ReadKeyArgs(vlState* vm) {
    CheckArgs(vm, 2, 2);
    KeyArgs a{IntArg(vm, 1), nullptr, 0};
    a.key = CheckString(vm, 2, &a.length);
    return a;
}

}  // namespace

int AddLabelEventRecord(const char* name) {
    for (int i = 0; i < VL_KEYNAME_FIRSTKEY; i++) {
        if (Stricmp(name, KeyNameTable[i].name) != 0) continue;
        const uint32_t kind = KeyNameTable[i].code;
        if (kind == VL_LABEL_CLOSEWINDOW) SetCloseFlag(1);
        if (IsCatchAll(kind)) CatchAll(kind) = 1;
        vlLabelEvent* r = NewRecord(kind, 0);
        if (r == nullptr) return ERR_MEM;
        Append(r);
        return 0;
    }
    return 0;
}

// Takes at most one event per call. Events that cause no jump stay queued and the index moves past
// them; an event is removed only once JumpTo has found its label.
int ScanLabelEvents(vlState* vm) {
    if (LabelEventList == nullptr) return 0;
    vlCurrentEvent e{};
    for (int32_t index = 0; GetEvent(nullptr, index, &e, 0) != 0; index++) {
        if (e.display == nullptr) continue;
        char keyName[VL_EVENTNAME_SIZE];
        const bool keyPress = e.kind == VL_EVENT_KEY && e.pressed;
        if (keyPress) KeyEventName(e.keyCode, keyName, sizeof(keyName));
        for (const vlLabelEvent* r = LabelEventList; r != nullptr; r = r->next) {
            if (r->enabled != 1 || !Matches(r, e, keyPress ? keyName : nullptr)) continue;
            char name[48];
            if (LabelName(r, e, name, sizeof(name)) && JumpTo(vm, name)) {
                RemoveEvents(nullptr, index, 0);
                return -1;
            }
            break;  // the first matching record decides
        }
    }
    return 0;
}

// Goes by where the mouse is now and keeps no memory of earlier jumps, so a resting mouse jumps
// again on the next call. Unlike the queue scan it goes on to the next record when a label is
// missing.
int MouseOverLabels(vlState* vm) {
    if (LabelEventList == nullptr) return 0;
    const int32_t x = CurrentMouseX(), y = CurrentMouseY();
    for (vlLabelEvent* r = LabelEventList; r != nullptr; r = r->next) {
        if (r->kind != VL_LABEL_BUTTONOVER || r->enabled != 1 || !Inside(r, x, y)) continue;
        char name[48];
        if (CatchAll(VL_LABEL_BUTTONOVERALL)) {
            LastEventCode = r->id;
            std::snprintf(name, sizeof(name), "ONBUTTONOVERALL");
        } else {
            std::snprintf(name, sizeof(name), "ONBUTTONOVER%d", int(r->id));
        }
        CurrentOverRecord = r;
        if (JumpTo(vm, name)) return -1;
    }
    return 0;
}

// Leaves the catch-all switches and the last codes as they are; CleanupLabelEvents resets those as
// well.
void FreeLabelEvents(vlState*) {
    while (LabelEventList != nullptr) FreeRecord(LabelEventList);
    CurrentOverRecord = nullptr;
}

void CleanupLabelEvents(vlState* vm) {
    FreeLabelEvents(vm);
    // The next run starts with the switches off.
    for (uint32_t& on : gCatchAll) on = 0;
    LastEventCode = 0;
    LastLabelKey = 0;
}

void InstallLabelEvents() {
    LabelScanHook = ScanLabelEvents;
    MouseOverLabelHook = MouseOverLabels;
    LabelEventCleanupHook = CleanupLabelEvents;
}

int CreateButtonCmd(vlState* vm) {
    CheckArgs(vm, 5, 5);
    const int32_t id = IntArg(vm, 1);
    int32_t rect[4];
    ReadRect(vm, rect);
    // All three records or none: a button that reacts to some of its
    // events only would be a silent half success.
    vlLabelEvent* made[3] = {};
    for (int i = 0; i < 3; i++) {
        made[i] = NewRecord(kButtonKinds[i], id);
        if (made[i] == nullptr) {
            // The slots not reached yet are still null. If the third allocation fails, the first
            // two are freed, and the list has not been touched.
            for (vlLabelEvent* r : made) FreeMemory(r);
            return ERR_MEM;
        }
        SetRect(made[i], rect);
    }
    for (vlLabelEvent* r : made) Append(r);
    return 0;
}

int CreateKeyDownCmd(vlState* vm) {
    const KeyArgs a = ReadKeyArgs(vm);
    vlLabelEvent* r = NewRecord(VL_LABEL_KEYDOWN, a.id);
    if (r == nullptr) return ERR_MEM;
    r->key = CopyKey(a.key, a.length);
    if (r->key == nullptr) {
        FreeMemory(r);
        return ERR_MEM;
    }
    Append(r);
    return 0;
}

int RemoveButtonCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const int32_t id = IntArg(vm, 1);
    for (uint32_t kind : kButtonKinds) {
        if (vlLabelEvent* r = FindRecord(kind, id)) FreeRecord(r);
    }
    return 0;
}

int RemoveKeyDownCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    if (vlLabelEvent* r = FindRecord(VL_LABEL_KEYDOWN, IntArg(vm, 1))) FreeRecord(r);
    return 0;
}

int ModifyButtonCmd(vlState* vm) {
    CheckArgs(vm, 5, 5);
    const int32_t id = IntArg(vm, 1);
    int32_t rect[4];
    ReadRect(vm, rect);
    for (uint32_t kind : kButtonKinds) {
        if (vlLabelEvent* r = FindRecord(kind, id)) SetRect(r, rect);
    }
    return 0;
}

int ModifyKeyDownCmd(vlState* vm) {
    const KeyArgs a = ReadKeyArgs(vm);
    vlLabelEvent* r = FindRecord(VL_LABEL_KEYDOWN, a.id);
    // An unknown id is quietly accepted, as in the other modify and remove commands.
    if (r == nullptr) return 0;
    FreeMemory(r->key);
    // Without a copy the record matches no key.
    r->key = CopyKey(a.key, a.length);
    return r->key != nullptr ? 0 : ERR_MEM;
}

int EnableEventCmd(vlState* vm) { return SwitchEvent(vm, 1); }
int DisableEventCmd(vlState* vm) { return SwitchEvent(vm, 0); }

int ClearEventsCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    FreeLabelEvents(vm);
    return 0;
}

int GetEventCodeCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, LastEventCode);
    return 1;
}

int WhileMouseOnCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // Read afresh at each test, because a callback may have freed the record or BreakWhileMouseOn
    // cleared it.
    auto mouseOn = [] {
        return CurrentOverRecord != nullptr && Inside(CurrentOverRecord, CurrentMouseX(), CurrentMouseY());
    };
    if (!mouseOn()) return 0;
    const int top = vmGetTop(vm);
    for (;;) {
        vlEventDetails d{};
        const int status = DispatchEvents(vm, 1, 0, &d);
        // A callback leaves its table on the stack; WhileMouseOn gives none.
        vmSetTop(vm, top);
        if (status > 0) return status;
        // A status of -1 means a label jump is set. Returning -2 runs WhileMouseOn again after the
        // label's Return, so the loop resumes if the mouse is still on the record.
        const int pending = status == -1 ? -2 : 0;
        const bool called = pending == 0 && d.kind != VL_CB_NONE;
        if (pending == 0) {
            // Waits only when no callback ran; one that did run ends the command with 0 below,
            // once the OS messages are handled.
            if (!called) WaitSignals(vm, 0);
            if (HandleOSMessages(vm) != 0) return 0;
        }
        if (called || pending != 0 || !mouseOn()) return pending;
    }
}

int BreakWhileMouseOnCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // With no record the test in WhileMouseOn fails, so that command ends at its next check or as
    // soon as it is run again.
    CurrentOverRecord = nullptr;
    return 0;
}

int WhileKeyDownCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    for (;;) {
        const vlDisplay* d = CurrentDisplay;
        // The range test must come before the array access. A key code outside the table ends the
        // wait at once, as does a missing display.
        if (d == nullptr || LastLabelKey >= uint32_t(VL_DISPLAY_KEYSTATES) || d->keyStates[LastLabelKey] == 0) return 0;
        WaitSignals(vm, 0);
        if (HandleOSMessages(vm) != 0) return 0;
    }
}
