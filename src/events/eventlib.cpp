/*
 * Connects the script side of the event library with the handler slots that callbacks are looked
 * up in. InitEventLib runs first: it empties the global slots, allocates the shared EventState and
 * registers the commands, constants and object lists. After that a script passes a table of
 * functions to InstallEventHandler, which turns each into a registry reference in a slot of the
 * current display, a global slot or a plugin event's node, then adjusts the services that depend
 * on which handlers exist. Plugins add their own event names to the same lookup through
 * RegisterPluginEvent. FreeEventHandlers ends the cycle by releasing the plugin list and
 * EventState.
 */
#include "events/eventlib.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/textutil.h"
#include "events/callbacks.h"
#include "events/dispatch.h"
#include "events/eventqueue.h"
#include "events/inputwait.h"
#include "events/intervals.h"
#include "events/labelevents.h"
#include "platform/clipboard.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/timers.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

// The position of a name is its slot index for SlotOf: the per-display names come first, in the
// order of the display's handlers array, then the global ones in the order of GlobalHandlerSlots.
// A name moved or inserted without the matching slot change would store functions in the wrong
// slot. A name too few would leave a null entry at the end, which HandlerKey passes to strlen.
const char* const HandlerNameTable[VL_DISPLAY_SLOT_COUNT + VL_GLOBAL_HANDLER_COUNT] = {
    "onkeydown",       "onkeyup",          "onmousemove",       "closewindow",     "movewindow",
    "sizewindow",      "activewindow",     "inactivewindow",    "hidewindow",      "showwindow",
    "onmousedown",     "onmouseup",        "onrightmousedown",  "onrightmouseup",  "onwheeldown",
    "onwheelup",       "modeswitch",       "ondropfile",        "clipboardchange", "onmidmousedown",
    "onmidmouseup",    "orientationchange", "showkeyboard",     "hidekeyboard",    "hotkey",
    "trayicon",        "ontouch",
    "onsampleloop",    "onsampleend",      "onmusicend",        "onarexx",         "onconnect",
    "ondisconnect",    "onreceivedata",    "onreceiveudpdata",  "onvideoend",      "onusermessage",
    "fillmusicbuffer",
};
static_assert(VL_DISPLAY_SLOT_COUNT == VL_DISPLAY_HANDLER_COUNT);

// The first nine entries are event names with the same codes 6 to 14 as in EventConstants, so a
// change has to be made in both tables. The named keys from UP to PAUSE use codes above 255, clear
// of one-byte character codes. The qualifier keys each have the top bit set plus one bit of their
// own, from bit 16 for LSHIFT to bit 23 for RCONTROL.
const vlKeyName KeyNameTable[VL_KEYNAME_COUNT] = {
    {"MOVEWINDOW", 6},  {"SIZEWINDOW", 7},  {"INACTIVEWINDOW", 8},  {"ACTIVEWINDOW", 9},
    {"CLOSEWINDOW", 10}, {"ONBUTTONCLICKALL", 11}, {"ONBUTTONRIGHTCLICKALL", 12}, {"ONBUTTONOVERALL", 13},
    {"ONKEYDOWNALL", 14},
    {"TAB", 272},  {"RETURN", 274}, {"ENTER", 273}, {"SPACE", 276}, {"ESC", 275}, {"UP", 256},
    {"DOWN", 257}, {"RIGHT", 258},  {"LEFT", 259},  {"HELP", 260},  {"BACKSPACE", 271}, {"DEL", 277},
    {"F1", 261},   {"F2", 262},     {"F3", 263},    {"F4", 264},    {"F5", 265},    {"F6", 266},
    {"F7", 267},   {"F8", 268},     {"F9", 269},    {"F10", 270},   {"F11", 278},   {"F12", 279},
    {"F13", 287},  {"F14", 288},    {"F15", 289},   {"F16", 290},   {"INSERT", 280}, {"HOME", 281},
    {"END", 282},  {"PAGEUP", 283}, {"PAGEDOWN", 284}, {"PRINT", 285}, {"PAUSE", 286},
    {"LSHIFT", 0x80010000u},   {"RSHIFT", 0x80020000u},   {"LALT", 0x80040000u},    {"RALT", 0x80080000u},
    {"LCOMMAND", 0x80100000u}, {"RCOMMAND", 0x80200000u}, {"LCONTROL", 0x80400000u}, {"RCONTROL", 0x80800000u},
};

// An empty slot holds -1, not 0, so these zero-initialised slots mean nothing until InitEventLib
// has filled them.
vlHandlerSlot GlobalHandlerSlots[VL_GLOBAL_HANDLER_COUNT];
// Kept in order of registration, which is also the order of rising kinds; RegisterPluginEvent
// counts on the last node having the highest kind.
vlPluginEvent* PluginEventList = nullptr;
// Null before InitEventLib and again after FreeEventHandlers.
vlEventState* EventState = nullptr;
int (*AddDisplayAppWindowHook)(vlState* vm, vlDisplay* display) = nullptr;
namespace {
// The platform's clipboard hook follows the display's handler slot.
int SetDisplayClipboardHook(vlState*, vlDisplay* display, int) { return SetClipboardHook(display); }
}  // namespace
// The default ignores the on argument and passes just the display, so InstallEventHandler has to
// store the new slot value before it calls this.
int (*ClipboardHookInstaller)(vlState* vm, vlDisplay* display, int on) = SetDisplayClipboardHook;

int DisplayScalesPicture(vlDisplay* display) { return display->autoScale != 0 || display->layerScale != 0; }

namespace {

int InstallEventHandler(vlState* vm);

// Per-display slots of the current display, then the global slots.
vlHandlerSlot* SlotOf(vlDisplay* display, int index) {
    // Without a display the per-display indices give null and the caller skips them, while the
    // global handlers can still be installed. Index VL_DISPLAY_SLOT_COUNT is the first global
    // slot, GlobalHandlerSlots[0].
    if (index < VL_DISPLAY_SLOT_COUNT) return display != nullptr ? &display->handlers[index] : nullptr;
    return &GlobalHandlerSlots[index - VL_DISPLAY_SLOT_COUNT];
}

// True when at least one of the four network handlers is set. InstallEventHandler compares the
// answer before and after storing to see whether the set became empty or stopped being empty.
bool NetworkHandlerInstalled() {
    for (int g : {VL_GHANDLER_ONCONNECT, VL_GHANDLER_ONDISCONNECT, VL_GHANDLER_ONRECEIVEDATA,
                  VL_GHANDLER_ONRECEIVEUDPDATA}) {
        if (GlobalHandlerSlots[g].function != -1) return true;
    }
    return false;
}

// The field goes back to -1 after the release, so a second call on it does nothing.
void ReleaseRef(vlState* vm, int32_t* ref) {
    if (*ref != -1) FreeReference(vm, VL_REGISTRYINDEX, *ref);
    *ref = -1;
}

// The name as the table argument's key: lower-cased; empty when too long.
std::string HandlerKey(const char* name) {
    std::string key;
    const size_t n = std::strlen(name);
    // An empty key makes both users of this function pass over the name, so a plugin event with a
    // name this long can be registered but never gets a handler from a script.
    if (n >= VL_NAME_WORKAREA) return key;
    for (size_t i = 0; i < n; i++) key += char(ToLowerLatin1(static_cast<unsigned char>(name[i])));
    return key;
}

// Looks the lower-cased name up in the table argument and stores what it
// finds: nothing when absent, removal for a number or boolean, else a
// function (anything else raises ERR_FUNCEXPECTED).
void StoreHandler(vlState* vm, const char* name, int32_t* function, int32_t* userData) {
    const std::string key = HandlerKey(name);
    if (key.empty()) return;
    vmPushString(vm, key.c_str());
    vmGetTable(vm, 1);
    const int type = vmType(vm, -1);
    if (type == VL_TNIL) {
        // An absent name leaves the handler from an earlier call in place, so a script can install
        // handlers in several calls and has to pass a number or boolean to remove one.
        vmSetTop(vm, -2);
        return;
    }
    int32_t newRef = -1;
    const bool remove = type == VL_TNUMBER || type == VL_TBOOLEAN;
    if (!remove) {
        // Runs before the old reference is touched: if the value is not a function, the error
        // leaves this slot's earlier handler intact.
        CheckFunction(vm, vmGetTop(vm));
        newRef = MakeReference(vm, VL_REGISTRYINDEX);
    } else {
        vmSetTop(vm, -2);
    }
    // The new reference is made while the old one is still held, so the two numbers differ even if
    // the script passes the same function again. InstallEventHandler relies on that when it
    // compares references to detect a change.
    ReleaseRef(vm, function);
    *function = newRef;
    // By now the looked-up value is off the stack, so a top of 2 means the script gave a second
    // argument. That value is stored separately for each handler installed by the call. Without it
    // a replaced function keeps the user data set earlier, and a removal drops the user data in
    // either case.
    const bool hasUserData = vmGetTop(vm) >= 2;
    if (hasUserData || remove) {
        ReleaseRef(vm, userData);
        if (hasUserData && !remove) {
            vmPushValue(vm, 2);
            *userData = MakeReference(vm, VL_REGISTRYINDEX);
        }
    }
}

// Script command with a table of handlers and an optional user value. It stores every handler
// first and only then updates the services around them, since those steps read the finished slots.
// A nonzero code from one of these steps ends the call at once, with the handlers already stored.
int InstallEventHandler(vlState* vm) {
    CheckArgs(vm, 1, 2);
    CheckTable(vm, 1);
    // The table is read before the display is looked up: every name's key.
    {
        std::vector<std::string> keys;
        for (const char* name : HandlerNameTable) keys.push_back(HandlerKey(name));
        for (const vlPluginEvent* e = PluginEventList; e != nullptr; e = e->next) keys.push_back(HandlerKey(e->name));
        // Filled only after keys is complete, because these pointers lead into its strings and a
        // growing vector could move them.
        std::vector<const char*> names;
        for (const std::string& k : keys) {
            if (!k.empty()) names.push_back(k.c_str());
        }
        FreezeTableArg(vm, 1, vlKeyList{names.data(), names.size()});
    }
    vlDisplay* display = CurrentDisplay;
    // The references from before the call are kept for comparison below; -1 stands for no handler
    // as well as for no display.
    const int32_t oldDrop = display != nullptr ? display->handlers[VL_HANDLER_ONDROPFILE].function : -1;
    const int32_t oldClip = display != nullptr ? display->handlers[VL_HANDLER_CLIPBOARDCHANGE].function : -1;
    const bool networkBefore = NetworkHandlerInstalled();
    for (int i = 0; i < VL_DISPLAY_SLOT_COUNT + VL_GLOBAL_HANDLER_COUNT; i++) {
        vlHandlerSlot* slot = SlotOf(display, i);
        if (slot != nullptr) StoreHandler(vm, HandlerNameTable[i], &slot->function, &slot->userData);
    }
    for (vlPluginEvent* e = PluginEventList; e != nullptr; e = e->next) {
        StoreHandler(vm, e->name, &e->function, &e->userData);
    }
    if (display != nullptr) {
        display->closeHandlerInstalled = display->handlers[VL_HANDLER_CLOSEWINDOW].function != -1;
        // Runs on any change of the drop handler, removal included, but not for a closed display.
        if (display->state != DISPSTATE_CLOSED && display->handlers[VL_HANDLER_ONDROPFILE].function != oldDrop &&
            AddDisplayAppWindowHook != nullptr) {
            if (const int code = AddDisplayAppWindowHook(vm, display); code != 0) return code;
        }
        const int32_t clip = display->handlers[VL_HANDLER_CLIPBOARDCHANGE].function;
        if (clip != oldClip && ClipboardHookInstaller != nullptr) {
            if (const int code = ClipboardHookInstaller(vm, display, clip != -1); code != 0) return code;
        }
    }
    const bool networkNow = NetworkHandlerInstalled();
    // The task follows the whole group of network handlers, not single ones. Replacing onconnect
    // while onreceivedata stays set changes nothing here; removing the last of the four stops the
    // task, and setting the first starts it.
    if (networkBefore && !networkNow) StopFireTask(nullptr, 1);
    if (!networkBefore && networkNow) {
        if (const int code = StartFireTask(nullptr, 1); code != 0) return code;
    }
    // Passed on at every call, changed or not, as plain flags for whether each of the four
    // handlers is set.
    SetSoundHandlerAttrs(vm, GlobalHandlerSlots[VL_GHANDLER_ONSAMPLELOOP].function != -1,
                         GlobalHandlerSlots[VL_GHANDLER_ONSAMPLEEND].function != -1,
                         GlobalHandlerSlots[VL_GHANDLER_ONMUSICEND].function != -1,
                         GlobalHandlerSlots[VL_GHANDLER_ONVIDEOEND].function != -1);
    return 0;
}

}  // namespace

// Optional second command table, ended by an entry with a null name. It must be set before
// InitEventLib, which reads it while registering.
const vlCommandEntry* EventExtraCommands = nullptr;

// The closing null entry ends the copy loop in EventCommandTable, so new commands go above it.
const vlCommandEntry EventCommands[] = {
    {"WaitLeftMouse", WaitLeftMouseCmd},
    {"WaitRightMouse", WaitRightMouseCmd},
    {"WaitKeyDown", WaitKeyDownCmd},
    {"IsKeyDown", IsKeyDownCmd},
    {"WhileRightMouseDown", WhileRightMouseDownCmd},
    {"WhileMouseDown", WhileMouseDownCmd},
    {"IsLeftMouse", IsLeftMouseCmd},
    {"IsRightMouse", IsRightMouseCmd},
    {"SetEventTimeout", SetEventTimeoutCmd},
    {"LeftMouseQuit", LeftMouseQuitCmd},
    {"EscapeQuit", EscapeQuitCmd},
    {"CtrlCQuit", CtrlCQuitCmd},
    {"FreeEventCache", FreeEventCacheCmd},
    {"CheckEvent", CheckEventCmd},
    {"WaitEvent", WaitEventCmd},
    {"MouseX", MouseXCmd},
    {"MouseY", MouseYCmd},
    {"InstallEventHandler", InstallEventHandler},
    {"SetInterval", SetIntervalCmd},
    {"SetTimeout", SetTimeoutCmd},
    {"ClearInterval", ClearIntervalCmd},
    {"ClearTimeout", ClearTimeoutCmd},
    {"ChangeInterval", ChangeIntervalCmd},
    {"WaitMidMouse", WaitMidMouseCmd},
    {"IsMidMouse", IsMidMouseCmd},
    {"ResetKeyStates", ResetKeyStatesCmd},
    {"JoyDir", JoyDirCmd},
    {"JoyFire", JoyFireCmd},
    {"CountJoysticks", CountJoysticksCmd},
    {"BreakEventHandler", BreakEventHandlerCmd},
    {"CreatePort", CreatePortCmd},
    {"SendMessage", SendMessageCmd},
    {"CreateButton", CreateButtonCmd},
    {"CreateKeyDown", CreateKeyDownCmd},
    {"RemoveButton", RemoveButtonCmd},
    {"RemoveKeyDown", RemoveKeyDownCmd},
    {"ModifyButton", ModifyButtonCmd},
    {"ModifyKeyDown", ModifyKeyDownCmd},
    {"EnableEvent", EnableEventCmd},
    {"DisableEvent", DisableEventCmd},
    {"ClearEvents", ClearEventsCmd},
    {"GetEventCode", GetEventCodeCmd},
    {"WhileMouseOn", WhileMouseOnCmd},
    {"BreakWhileMouseOn", BreakWhileMouseOnCmd},
    {"WhileKeyDown", WhileKeyDownCmd},
    {nullptr, nullptr},
};

// Values are unique only within a group: JOYRIGHT and ONBUTTONCLICK are both 2, JOYUP and
// SIMPLEBUTTON both 0. The joystick directions run clockwise from up in eighths of a turn, so
// right is 2, down 4 and left 6, with 8 for no direction.
const vlConstantEntry EventConstants[] = {
    {"MOVEWINDOW", nullptr, 6},
    {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},
    {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},
    {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12},
    {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},
    {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},
    {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},
    {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},
    {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},
    {"JOYNODIR", nullptr, 8},
    {"ONBUTTONCLICK", nullptr, 2},
    {"ONBUTTONOVER", nullptr, 1},
    {"ONKEYDOWN", nullptr, 3},
    {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"SIMPLEBUTTON", nullptr, 0},
    {"LAYERBUTTON", nullptr, 1},
    {nullptr, nullptr, 0},
};

namespace {

// The library's own commands followed by the added ones, so that the
// library is registered under its name once; built again only when the
// added table changes.
const vlCommandEntry* EventCommandTable() {
    // Static, so the returned pointer outlives the call. A rebuild may move the entries and end
    // the life of a pointer handed out earlier.
    static std::vector<vlCommandEntry> joined;
    static const vlCommandEntry* joinedExtra = nullptr;
    if (EventExtraCommands == nullptr) return EventCommands;
    // Compares the table's address only; entries changed inside the same table are not picked up.
    if (joinedExtra != EventExtraCommands || joined.empty()) {
        joined.clear();
        for (const vlCommandEntry* e = EventCommands; e->name != nullptr; e++) joined.push_back(*e);
        for (const vlCommandEntry* e = EventExtraCommands; e->name != nullptr; e++) joined.push_back(*e);
        joined.push_back({nullptr, nullptr});
        joinedExtra = EventExtraCommands;
    }
    return joined.data();
}

}  // namespace

// Returns 0 or the first error code, and the steps after a failure are not run. The global slots
// are reset without releasing references, while an EventState that already exists is kept.
int InitEventLib(vlState* vm) {
    for (vlHandlerSlot& s : GlobalHandlerSlots) s = {-1, -1};
    if (EventState == nullptr) {
        EventState = static_cast<vlEventState*>(AllocMemory(sizeof(vlEventState), 1));
        if (EventState == nullptr) return ERR_MEM;
    }
    const vlCommandEntry* commands = EventCommandTable();
    // The same pointer goes to RegisterLibraryName below, so both see the joined table when extra
    // commands are set.
    RegisterCommandTable(vm, nullptr, commands, 0);
    if (const int code = RegisterLibraryName(commands, "event"); code != 0) return code;
    RegisterConstants(vm, EventConstants, 0);
    if (const int code = RegisterObjectList(&IntervalList); code != 0) return code;
    return RegisterObjectList(&TimeoutList);
}

// Can be called twice: the list head and EventState are null after the first run, so those parts
// are skipped.
int FreeEventHandlers(vlState* vm) {
    if (LabelEventCleanupHook != nullptr) LabelEventCleanupHook(vm);
    FreeAllIntervals(vm);
    while (PluginEventList != nullptr) {
        vlPluginEvent* e = PluginEventList;
        // The next pointer is read before the node goes. The name needs no release of its own
        // because it lies in the node's block.
        PluginEventList = e->next;
        FreeMemory(e);
    }
    if (EventState != nullptr) {
        // EventState owns the data of its current event, which has to be freed while the state
        // that points to it still exists.
        FreeEventData(EventState->current.kind, EventState->current.data);
        FreeMemory(EventState);
        EventState = nullptr;
    }
    return 0;
}

// Returns the new event's kind, 0 when the name is already taken by a built-in or plugin event, or
// ERR_MEM. The comparison ignores case because HandlerKey lower-cases names: two that differ only
// in case would share one key in the script's table.
int32_t RegisterPluginEvent(const char* name, vlPluginEventFields fields, uint32_t foreignCode) {
    for (const char* known : HandlerNameTable) {
        if (Stricmp(known, name) == 0) return 0;
    }
    if (FindNodeNoCase(PluginEventList, name) != nullptr) return 0;
    const size_t len = std::strlen(name);
    // One block holds the node and, right behind it, the name with its closing zero. The caller's
    // string is copied, so it need not stay alive.
    auto* node = static_cast<vlPluginEvent*>(AllocMemory(sizeof(vlPluginEvent) + len + 1, 1));
    if (node == nullptr) return ERR_MEM;
    node->name = reinterpret_cast<char*>(node + 1);
    std::memcpy(node->name, name, len + 1);
    node->function = -1;
    node->userData = -1;
    node->fields = fields;
    node->foreignCode = foreignCode;
    // Walks to the null link at the end and takes the last kind plus one. An empty list gives
    // VL_EVENT_FIRSTPLUGIN; with two nodes present the third gets VL_EVENT_FIRSTPLUGIN + 2.
    vlPluginEvent** tail = &PluginEventList;
    int32_t kind = VL_EVENT_FIRSTPLUGIN;
    while (*tail != nullptr) {
        kind = (*tail)->kind + 1;
        tail = &(*tail)->next;
    }
    node->kind = kind;
    *tail = node;
    return kind;
}

// Posts without a display and with the three number arguments zero, so all that a plugin event
// carries is its data pointer.
void PluginPostEvent(uint32_t kind, void* data) { PostEvent(nullptr, kind, 0, 0, 0, data); }

// Maps a kind given out by RegisterPluginEvent back to its node, or gives null for one that was
// never registered.
vlPluginEvent* FindPluginEvent(uint32_t kind) {
    for (vlPluginEvent* e = PluginEventList; e != nullptr; e = e->next) {
        if (uint32_t(e->kind) == kind) return e;
    }
    return nullptr;
}
