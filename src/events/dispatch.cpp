/*
 * Runs the event cycle that turns timers, finished sounds, mouse moves, network traffic, messages
 * and queued events into script callbacks, at most one for each call of DispatchEvents. Where to
 * go on is kept in EventState: the resume point, the timer and display cursors and the current
 * event. A cycle that finds nothing more to call sets the resume point back to VL_RESUME_NEWCYCLE.
 * WaitEventCore drives these cycles and hands the script a table made by PushCallbackResult. Apart
 * from that, PumpEvents keeps windows and break signals served while a script is busy.
 */
#include "events/dispatch.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "events/callbacks.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "events/inputwait.h"
#include "events/intervals.h"
#include "host/video.h"
#include "platform/displayrec.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/timers.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// These sources may be absent: with a null MusicBufferSpaceHook, TakeSoundEventHook or
// NetworkPollHook the stage concerned has nothing to report.
int32_t (*MusicBufferSpaceHook)(vlObjectId* musicId, int32_t* count) = nullptr;
int (*TakeSoundEventHook)(int32_t* kind, vlObjectId* id, int32_t* time, int32_t* starts) = nullptr;
// The step runs from 0 to 3 in the order of the network stages. Restart is 1 when the stage is
// entered afresh and 0 when the cycle goes on inside it. A nonzero return means that a callback is
// due.
int (*NetworkPollHook)(vlState* vm, int step, int restart, vlEventDetails* details) = nullptr;
void* (*RexxGetMessageHook)() = nullptr;
const char* (*RexxCommandHook)(void* message) = nullptr;
void (*RexxReplyHook)(void* message, const char* result, int status) = nullptr;
int (*LabelScanHook)(vlState* vm) = nullptr;
int (*MouseOverLabelHook)(vlState* vm) = nullptr;
void (*LabelEventCleanupHook)(vlState* vm) = nullptr;
int (*ButtonEventHook)(vlState* vm, vlEventDetails* details) = nullptr;
int (*ButtonHoverHook)(vlState* vm, vlDisplay* display, vlEventDetails* details) = nullptr;
int32_t VideoRecordingActive = 0;

namespace {

// The order in which a cycle looks at things; a resume point maps to the
// stage it goes on with.
enum Stage : int {
    // DispatchEvents compares these values with <= and PollNetwork subtracts kUdp from them, so
    // the order is the cycle's order and the four network stages must stay next to each other.
    kMusic,
    kTimers,
    kSounds,
    kMouseMove,
    kUdp,
    kServers,
    kConnData,
    kConnClosed,
    kArexx,
    kUserPort,
    kQueue,
    kHover,
};

Stage StageOf(uint32_t resume) {
    switch (resume) {
    // After a music buffer callback the cycle moves on to the timers, so a buffer that still has
    // room is not asked about again until the next cycle.
    case VL_RESUME_MUSICBUFFER:
    case VL_RESUME_TIMERS: return kTimers;
    case VL_RESUME_SOUNDS: return kSounds;
    case VL_RESUME_MOUSEMOVE: return kMouseMove;
    case VL_RESUME_UDP: return kUdp;
    case VL_RESUME_SERVERS: return kServers;
    case VL_RESUME_CONNDATA: return kConnData;
    case VL_RESUME_CONNCLOSED: return kConnClosed;
    case VL_RESUME_AREXX: return kArexx;
    case VL_RESUME_USERPORT: return kUserPort;
    // Both lead to the queue; DispatchEvents looks at the resume value itself to learn whether an
    // event is still half done.
    case VL_RESUME_QUEUE:
    case VL_RESUME_SECONDSTAGE: return kQueue;
    case VL_RESUME_BUTTONS: return kHover;
    default: return kMusic;
    }
}

void SetName(vlEventDetails* d, const char* name) { std::snprintf(d->name, sizeof(d->name), "%s", name); }

int Call(vlState* vm, vlEventDetails* d, uint32_t resume) {
    // Stored before the call, not after it, so that a handler can change it: BreakEventHandlerCmd
    // sets a new cycle from inside the callback and that must last.
    EventState->resume = resume;
    return CallEventHandler(vm, d, 0);
}

uint64_t AgeMs(uint32_t seconds, uint32_t micros) {
    vlTimeVal now;
    TimerGetSysTime(&now);
    const vlTimeVal then{seconds, micros};
    if (TimerCmpTime(&now, &then) < 0) return 0;
    TimerSubTime(&now, &then);
    // Whole milliseconds, computed in 64 bits: 2 seconds and 3500 microseconds give 2003.
    return uint64_t(now.seconds) * 1000u + now.microseconds / 1000u;
}

// Step 2: due intervals and timeouts, from the timer cursor.
int PollTimers(vlState* vm, vlEventDetails* d, bool* called) {
    vlEventState* s = EventState;
    while (s->timerCursor != nullptr) {
        int32_t kind = VL_TIMER_NONE;
        uint64_t key[2] = {0, 0};
        // The cursor moves on before any callback is made, so the next call continues behind this
        // node and does not look at it twice in one cycle.
        s->timerCursor = CheckTimerNode(s->timerCursor, &kind, key);
        if (kind == VL_TIMER_NONE) continue;
        const vlObjectId id = IntervalIdFromKey(key);
        vlIntervalRecord* record = nullptr;
        if (kind == VL_TIMER_INTERVAL) {
            // An interval that is no longer listed, or has no function, is passed over and the
            // search goes on with the next node.
            if (FindInterval(id, &record) != 0 || record->function == -1) continue;
            d->kind = VL_CB_INTERVAL;
            SetName(d, "Interval");
            d->objectIdCopy = id;
            d->objectId = &d->objectIdCopy;
            d->function = record->function;
            d->userData = record->userData;
            *called = true;
            return Call(vm, d, VL_RESUME_TIMERS);
        }
        if (FindTimeout(id, &record) != 0) continue;
        // A timeout runs once: its record goes before the call (so that the
        // callback may set a new timeout of the same id), its references
        // after it.
        int32_t function = record->function;
        int32_t userData = record->userData;
        FreeIntervalRecord(vm, &TimeoutList, record, 0);
        d->kind = VL_CB_TIMEOUT;
        SetName(d, "Timeout");
        d->objectIdCopy = id;
        d->objectId = &d->objectIdCopy;
        d->function = function;
        d->userData = userData;
        *called = true;
        const int status = Call(vm, d, VL_RESUME_TIMERS);
        // Released also when the call failed; the status is handed on only afterwards.
        if (function != -1) FreeReference(vm, VL_REGISTRYINDEX, function);
        if (userData != -1) FreeReference(vm, VL_REGISTRYINDEX, userData);
        return status;
    }
    return 0;
}

// Step 3: the finished-sound queue.
int PollSounds(vlState* vm, vlEventDetails* d, bool* called) {
    if (TakeSoundEventHook == nullptr) return 0;
    const int slots[] = {VL_GHANDLER_ONSAMPLELOOP, VL_GHANDLER_ONSAMPLEEND, VL_GHANDLER_ONMUSICEND,
                         VL_GHANDLER_ONVIDEOEND};
    bool any = false;
    for (int g : slots) any = any || GlobalHandlerSlots[g].function != -1;
    // With none of the four handlers set the sound queue is not read at all, so its entries are
    // left where they are.
    if (!any) return 0;
    int32_t kind = 0, time = 0, starts = 0;
    vlObjectId id{0, nullptr};
    while (TakeSoundEventHook(&kind, &id, &time, &starts)) {
        int slot = -1;
        const char* name = nullptr;
        switch (kind) {
        case 6: slot = VL_GHANDLER_ONSAMPLELOOP, name = "OnSampleLoop"; break;
        case 5: slot = VL_GHANDLER_ONSAMPLEEND, name = "OnSampleEnd"; break;
        case 7: slot = VL_GHANDLER_ONMUSICEND, name = "OnMusicEnd"; break;
        case 8: slot = VL_GHANDLER_ONVIDEOEND, name = "OnVideoEnd"; break;
        default: break;
        }
        // Once one handler is set, entries for the others are taken out and dropped here.
        if (slot < 0 || GlobalHandlerSlots[slot].function == -1) continue;
        d->kind = VL_CB_SOUND;
        SetName(d, name);
        d->objectIdCopy = id;
        d->objectId = &d->objectIdCopy;
        d->time = time;
        d->starts = starts;
        d->function = GlobalHandlerSlots[slot].function;
        d->userData = GlobalHandlerSlots[slot].userData;
        *called = true;
        return Call(vm, d, VL_RESUME_SOUNDS);
    }
    return 0;
}

// Step 4: mouse moves, per display from the display cursor.
int PollMouseMoves(vlState* vm, vlEventDetails* d, bool* called) {
    vlEventState* s = EventState;
    while (s->displayCursor != nullptr) {
        vlDisplay* display = s->displayCursor;
        // Moved on before the call, so each display gets at most one mouse move callback in a
        // cycle.
        s->displayCursor = NextDisplay(display);
        const vlHandlerSlot& slot = display->handlers[VL_HANDLER_ONMOUSEMOVE];
        // The flag is only read here. PollHover clears it later in the cycle, so the buttons'
        // enter and leave checks still see the same move.
        if (slot.function == -1 || display->pointerMoved == 0) continue;
        // The limit is taken as unsigned: -1 becomes 4294967295 milliseconds, about 49 days, so in
        // practice no move is too old.
        if (AgeMs(display->lastMoveSeconds, display->lastMoveMicros) > uint64_t(uint32_t(EventAgeLimit()))) continue;
        d->kind = VL_CB_MOUSEMOVE;
        SetName(d, "OnMouseMove");
        d->display = display;
        d->function = slot.function;
        d->userData = slot.userData;
        *called = true;
        return Call(vm, d, VL_RESUME_MOUSEMOVE);
    }
    return 0;
}

// Step 10: messages of the script's own port.
int PollUserPort(vlState* vm, vlEventDetails* d, bool* called) {
    for (;;) {
        size_t length = 0;
        char* buffer = nullptr;
        char* block = GetUserPortMessage(&buffer, &length);
        if (block == nullptr) return 0;
        const vlHandlerSlot& slot = GlobalHandlerSlots[VL_GHANDLER_ONUSERMESSAGE];
        if (slot.function == -1) {
            // Without a handler the waiting messages are taken and freed one after the other until
            // the port is empty.
            FreeMemory(block);
            continue;
        }
        d->kind = VL_CB_USERMESSAGE;
        SetName(d, "OnUserMessage");
        // The text starts two bytes into the block, but it is the block's own address that has to
        // be freed.
        d->message = block + 2;
        d->function = slot.function;
        d->userData = slot.userData;
        *called = true;
        const int status = Call(vm, d, VL_RESUME_USERPORT);
        // Cleared together with the block, because the caller uses the same record for further
        // dispatches.
        d->message = nullptr;
        FreeMemory(block);
        return status;
    }
}

// The first stage of a queued event: the window's own mouse handlers.
struct SlotChoice {
    int slot;
    const char* name;
};

// Mouse buttons have a first and a second stage, since SecondStage asks the buttons' code about
// them too. Wheel events have only this one. Slot -1 sends an event straight on to the second
// stage.
SlotChoice FirstStageSlot(uint32_t kind, int32_t pressed) {
    switch (kind) {
    case VL_EVENT_LEFTBUTTON:
        return pressed ? SlotChoice{VL_HANDLER_ONMOUSEDOWN, "OnMouseDown"} : SlotChoice{VL_HANDLER_ONMOUSEUP, "OnMouseUp"};
    case VL_EVENT_RIGHTBUTTON:
        return pressed ? SlotChoice{VL_HANDLER_ONRIGHTMOUSEDOWN, "OnRightMouseDown"}
                       : SlotChoice{VL_HANDLER_ONRIGHTMOUSEUP, "OnRightMouseUp"};
    case VL_EVENT_MIDBUTTON:
        return pressed ? SlotChoice{VL_HANDLER_ONMIDMOUSEDOWN, "OnMidMouseDown"}
                       : SlotChoice{VL_HANDLER_ONMIDMOUSEUP, "OnMidMouseUp"};
    case VL_EVENT_WHEELUP: return {VL_HANDLER_ONWHEELUP, "OnWheelUp"};
    case VL_EVENT_WHEELDOWN: return {VL_HANDLER_ONWHEELDOWN, "OnWheelDown"};
    default: return {-1, nullptr};
    }
}

struct WindowEventRow {
    uint32_t kind;
    int slot;
    const char* name;
    int32_t callbackKind;
};

// Ties an event kind to the display's handler slot, to the action name the script sees and to the
// callback kind, which decides the fields FillTable writes. A kind without a row here makes no
// callback in this lookup.
const WindowEventRow kWindowEvents[] = {
    {VL_EVENT_MOVED, VL_HANDLER_MOVEWINDOW, "MoveWindow", VL_CB_MOVE},
    {VL_EVENT_RESIZED, VL_HANDLER_SIZEWINDOW, "SizeWindow", VL_CB_SIZE},
    {VL_EVENT_INACTIVE, VL_HANDLER_INACTIVEWINDOW, "InactiveWindow", VL_CB_WINDOW},
    {VL_EVENT_CLOSE, VL_HANDLER_CLOSEWINDOW, "CloseWindow", VL_CB_WINDOW},
    {VL_EVENT_ACTIVE, VL_HANDLER_ACTIVEWINDOW, "ActiveWindow", VL_CB_WINDOW},
    {VL_EVENT_HIDE, VL_HANDLER_HIDEWINDOW, "HideWindow", VL_CB_WINDOW},
    {VL_EVENT_SHOW, VL_HANDLER_SHOWWINDOW, "ShowWindow", VL_CB_WINDOW},
    {VL_EVENT_MODESWITCH, VL_HANDLER_MODESWITCH, "ModeSwitch", VL_CB_MODESWITCH},
    {VL_EVENT_DROP, VL_HANDLER_ONDROPFILE, "OnDropFile", VL_CB_DROP},
    {VL_EVENT_CLIPBOARD, VL_HANDLER_CLIPBOARDCHANGE, "ClipboardChange", VL_CB_WINDOW},
    {VL_EVENT_ORIENTATION, VL_HANDLER_ORIENTATIONCHANGE, "OrientationChange", VL_CB_ORIENTATION},
    {VL_EVENT_KEYBOARDSHOWN, VL_HANDLER_SHOWKEYBOARD, "ShowKeyboard", VL_CB_WINDOW},
    {VL_EVENT_KEYBOARDHIDDEN, VL_HANDLER_HIDEKEYBOARD, "HideKeyboard", VL_CB_WINDOW},
    {VL_EVENT_HOTKEY, VL_HANDLER_HOTKEY, "Hotkey", VL_CB_WINDOW},
    {VL_EVENT_TRAYICON, VL_HANDLER_TRAYICON, "TrayIcon", VL_CB_WINDOW},
    {VL_EVENT_TOUCH, VL_HANDLER_ONTOUCH, "OnTouch", VL_CB_TOUCH},
};

// The second stage of the current event: fills the details and returns 1
// when a callback is due.
int SecondStage(vlState* vm, vlEventDetails* d) {
    auto& e = EventState->current;
    // Tested before the display, because plugin events need none: their function comes from the
    // plugin's node.
    if (e.kind >= VL_EVENT_FIRSTPLUGIN) {
        vlPluginEvent* node = FindPluginEvent(e.kind);
        if (node == nullptr || node->function == -1) return 0;
        d->kind = VL_CB_PLUGIN;
        d->display = nullptr;
        d->pluginEvent = node;
        d->pluginData = e.data;
        SetName(d, node->name);
        d->function = node->function;
        d->userData = node->userData;
        return 1;
    }
    vlDisplay* display = e.display;
    // The display can vanish between the two stages: when the first handler frees it,
    // DispatcherForgetDisplay clears this pointer, and the event then ends without a second
    // callback.
    if (display == nullptr) return 0;
    switch (e.kind) {
    case VL_EVENT_LEFTBUTTON:
    case VL_EVENT_RIGHTBUTTON:
    case VL_EVENT_MIDBUTTON:
        return ButtonEventHook != nullptr ? ButtonEventHook(vm, d) : 0;
    case VL_EVENT_KEY: {
        const vlHandlerSlot& slot = display->handlers[e.pressed ? VL_HANDLER_ONKEYDOWN : VL_HANDLER_ONKEYUP];
        if (slot.function == -1) return 0;
        d->kind = VL_CB_KEY;
        d->display = display;
        SetName(d, e.pressed ? "OnKeyDown" : "OnKeyUp");
        KeyEventText(e.keyCode, d->keyText, sizeof(d->keyText));
        d->function = slot.function;
        d->userData = slot.userData;
        return 1;
    }
    default:
        break;
    }
    for (const WindowEventRow& row : kWindowEvents) {
        if (row.kind == e.kind) {
            return FillEventRecord(&display->handlers[row.slot], row.callbackKind, row.name,
                                   vlEventArgs{display, e.x, e.y, e.data}, d);
        }
    }
    return 0;
}

void FinishCurrentEvent() {
    auto& e = EventState->current;
    FreeEventData(e.kind, e.data);
    // The current event outlives this call in EventState and must not keep the address of freed
    // data.
    e.data = nullptr;
}

// Steps 11 and 12: old events dropped, labels, then the queued events.
int PollQueue(vlState* vm, vlEventDetails* d, bool secondStage, bool* called) {
    vlEventState* s = EventState;
    PurgeOldEvents();
    LockEventQueue();
    // Skipped when an event is half done, so its second stage follows directly on its first
    // handler.
    if (!secondStage && LabelScanHook != nullptr) {
        if (LabelScanHook(vm) == -1) {
            UnlockEventQueue();
            // A label jump leaves the cycle for good. The -1 travels up through DispatchEvents as
            // a nonzero status, so WaitEventCore returns it without building a result table.
            s->resume = VL_RESUME_NEWCYCLE;
            d->kind = VL_CB_LABELJUMP;
            *called = true;
            return -1;
        }
    }
    for (;;) {
        auto& e = s->current;
        // When the second stage is due, the current event is still the one whose first handler ran
        // in the previous call, so nothing new may be fetched over it.
        if (!secondStage) {
            std::memset(&e, 0, sizeof(e));
            if (GetEvent(nullptr, 0, &e, 1) == 0) break;
            // The event now lives only in the current record. Its data stays there through both
            // stages until FinishCurrentEvent frees it.
            RemoveEvents(nullptr, 0, 0);
            if (e.kind < VL_EVENT_FIRSTPLUGIN && e.display == nullptr) {
                // A window event without a display has no handler slots to look in.
                FinishCurrentEvent();
                continue;
            }
            if (e.display != nullptr && e.kind < VL_EVENT_FIRSTPLUGIN) {
                const SlotChoice first = FirstStageSlot(e.kind, e.pressed);
                if (first.slot >= 0 && FillEventRecord(&e.display->handlers[first.slot], VL_CB_WINDOW, first.name,
                                                       vlEventArgs{e.display, e.x, e.y, e.data}, d)) {
                    // The queue is unlocked before a handler runs, here and at the second stage,
                    // so the lock is not held for the length of a script function.
                    UnlockEventQueue();
                    *called = true;
                    // The event is not finished yet. For a left press with both kinds of handler,
                    // this call runs OnMouseDown and the next DispatchEvents comes back with the
                    // same event to ask ButtonEventHook.
                    return Call(vm, d, VL_RESUME_SECONDSTAGE);
                }
            }
        }
        // Holds for the resumed event only; those fetched after it start at the first stage again.
        secondStage = false;
        if (SecondStage(vm, d)) {
            UnlockEventQueue();
            *called = true;
            const int status = Call(vm, d, VL_RESUME_QUEUE);
            // Only after the call, because the details point at the event's data while the table
            // is filled, as with dropped file names.
            FinishCurrentEvent();
            return status;
        }
        FinishCurrentEvent();
    }
    UnlockEventQueue();
    return 0;
}

// Step 14: displays whose mouse moved; their buttons' enter and leave.
int PollHover(vlState* vm, vlEventDetails* d, bool* called) {
    vlEventState* s = EventState;
    while (s->displayCursor != nullptr) {
        vlDisplay* display = s->displayCursor;
        // While hoverBusy is set this display is asked again even if the pointer has rested since,
        // because its last step reported something and more may follow.
        if (display->pointerMoved == 0 && !s->hoverBusy) {
            s->displayCursor = NextDisplay(display);
            continue;
        }
        display->pointerMoved = 0;
        // One callback per step: the pass stays on this display until it
        // has nothing more to report.
        if (ButtonHoverHook != nullptr && ButtonHoverHook(vm, display, d)) {
            s->hoverBusy = 1;
            *called = true;
            return Call(vm, d, VL_RESUME_BUTTONS);
        }
        // Cleared before moving on, or the next display would be asked without its pointer having
        // moved.
        s->hoverBusy = 0;
        s->displayCursor = NextDisplay(display);
    }
    return 0;
}

int PollNetwork(vlState* vm, vlEventDetails* d, Stage stage, bool restart, bool* called) {
    static const struct {
        int slot;
        uint32_t resume;
    } kSteps[] = {
        {VL_GHANDLER_ONRECEIVEUDPDATA, VL_RESUME_UDP},
        {VL_GHANDLER_ONCONNECT, VL_RESUME_SERVERS},
        {VL_GHANDLER_ONRECEIVEDATA, VL_RESUME_CONNDATA},
        {VL_GHANDLER_ONDISCONNECT, VL_RESUME_CONNCLOSED},
    };
    // The stage's distance from kUdp picks the row, so the rows must follow the order of the
    // stages: kConnData is 6 and kUdp is 4, which gives row 2, the receive handler.
    const int step = int(stage) - int(kUdp);
    // Without a handler the hook is not asked at all.
    if (NetworkPollHook == nullptr || GlobalHandlerSlots[kSteps[step].slot].function == -1) return 0;
    if (!NetworkPollHook(vm, step, restart ? 1 : 0, d)) return 0;
    // The hook has to set the kind and the objects; only the function and its user data are added
    // here. A kind left at VL_CB_NONE would look to WaitEventCore as if no callback had been made.
    d->function = GlobalHandlerSlots[kSteps[step].slot].function;
    d->userData = GlobalHandlerSlots[kSteps[step].slot].userData;
    *called = true;
    return Call(vm, d, kSteps[step].resume);
}

// Builds WaitEvent's result from the table copy and the callback's results
// above the saved top; returns the result count.
int PushCallbackResult(vlState* vm, const vlEventDetails& d) {
    const int table = d.savedTop + 1;
    // With savedTop 0 the table is at 1. A handler that returned two values leaves the top at 3,
    // so n is 2, and the values at 2 and 3 become results[0] and results[1].
    const int n = vmGetTop(vm) - table;
    if (n > 0) {
        vmNewTable(vm);
        for (int i = 0; i < n; i++) {
            vmPushValue(vm, table + 1 + i);
            vmRawSetI(vm, -2, i);
        }
        vmPushString(vm, "results");
        // The key was pushed after the results table, but a raw set wants the key below its value,
        // so it is moved down one place.
        vmInsert(vm, -2);
        vmRawSet(vm, table);
    }
    // Drops the handler's results, now saved in the table, and leaves the table on top for
    // SetTableIdField.
    vmSetTop(vm, table);
    vmPushString(vm, "action");
    // Written for all kinds, since a touch callback's table gets no action from FillTable.
    vmPushString(vm, d.name);
    vmRawSet(vm, table);
    if (d.idSet) {
        SetTableIdField(vm, "id", d.id);
    } else {
        vmPushString(vm, "id");
        vmPushNumber(vm, 0);
        vmRawSet(vm, table);
    }
    vmPushString(vm, "nresults");
    vmPushNumber(vm, n > 0 ? n : 0);
    vmRawSet(vm, table);
    vmPushString(vm, "triggered");
    vmPushNumber(vm, 1);
    vmRawSet(vm, table);
    return 1;
}

// PumpEvents' low-cost throttle.
constexpr auto kPumpInterval = std::chrono::milliseconds(10);
uint32_t gLinesUntilPump = kPumpEveryLines;
std::chrono::steady_clock::time_point gLastPump;
std::chrono::nanoseconds gLastPumpCoarse{0};

// The monotonic clock at the resolution of the kernel's tick, and that
// tick: a read without the processor's counter (the precise clock where
// the kernel has no coarse one).
std::chrono::nanoseconds CoarseNow() {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
std::chrono::nanoseconds CoarseTick() {
    static const std::chrono::nanoseconds tick = [] {
        timespec ts;
        // If the tick is unknown it counts as the full interval. The limit in PumpNow then shrinks
        // to 0 and the precise clock decides.
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &ts) != 0) return std::chrono::nanoseconds(kPumpInterval);
        return std::chrono::nanoseconds(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }();
    return tick;
}

}  // namespace

int DispatchEvents(vlState* vm, int mouseOnMode, int, vlEventDetails* d) {
    vlEventState* s = EventState;
    // The caller tells a callback from an idle cycle by this field, because a handler that
    // succeeded also returns status 0.
    d->kind = VL_CB_NONE;
    d->idSet = 0;
    if (s == nullptr) return 0;
    const uint32_t resume = s->resume;
    if (resume == VL_RESUME_NEWCYCLE) {
        // The cursors are set only at the start of a cycle; a resumed one goes on from where they
        // stand.
        s->timerCursor = TimerNodeList;
        s->displayCursor = FirstDisplay();
        s->buttonCursor = nullptr;
        s->hoverBusy = 0;
    }
    const Stage from = StageOf(resume);
    bool called = false;
    int status = 0;
    if (from <= kMusic && MusicBufferSpaceHook != nullptr &&
        GlobalHandlerSlots[VL_GHANDLER_FILLMUSICBUFFER].function != -1) {
        vlObjectId id{0, nullptr};
        int32_t count = 0;
        const int32_t space = MusicBufferSpaceHook(&id, &count);
        if (space != 0) {
            // CallFillMusicBuffer does not go through Call, so the resume point has to be stored
            // here, again before the handler runs.
            s->resume = VL_RESUME_MUSICBUFFER;
            d->objectIdCopy = id;
            return CallFillMusicBuffer(vm, d, &d->objectIdCopy, space, count, 0);
        }
    }
    if (from <= kTimers) {
        status = PollTimers(vm, d, &called);
        if (called) return status;
    }
    if (from <= kSounds) {
        status = PollSounds(vm, d, &called);
        if (called) return status;
    }
    if (from <= kMouseMove) {
        status = PollMouseMoves(vm, d, &called);
        if (called) return status;
    }
    for (Stage st : {kUdp, kServers, kConnData, kConnClosed}) {
        if (from <= st) {
            // Resumed at kUdp, that stage gets restart 0 and goes on where it was, while kServers
            // and the later ones get 1 and begin afresh.
            status = PollNetwork(vm, d, st, from < st, &called);
            if (called) return status;
        }
    }
    if (from <= kArexx) {
        s->resume = VL_RESUME_AREXX;
        status = HandleARexxMessages(vm, 1, 1, d);
        // There is no called flag from this function. A kind other than VL_CB_NONE shows that a
        // handler ran, and the cycle stops there as after any other callback.
        if (status != 0 || d->kind != VL_CB_NONE) return status;
    }
    if (from <= kUserPort) {
        status = PollUserPort(vm, d, &called);
        if (called) return status;
    }
    if (from <= kQueue) {
        status = PollQueue(vm, d, resume == VL_RESUME_SECONDSTAGE, &called);
        if (called) return status;
        if (MouseOverLabelHook != nullptr && mouseOnMode == 0 && CurrentDisplay != nullptr &&
            CurrentDisplay->state == DISPSTATE_OPEN) {
            if (MouseOverLabelHook(vm) == -1) {
                s->resume = VL_RESUME_NEWCYCLE;
                d->kind = VL_CB_LABELJUMP;
                return -1;
            }
        }
    }
    // The mouse move stage has used this cursor up, so the hover stage starts again at the first
    // display. When the cycle resumes inside the hover stage the cursor must stay, or displays
    // already done would be visited again.
    if (from < kHover) s->displayCursor = FirstDisplay();
    status = PollHover(vm, d, &called);
    if (called) return status;
    s->resume = VL_RESUME_NEWCYCLE;
    return 0;
}

int HandleARexxMessages(vlState* vm, int callHandlers, int stopAfterCallback, vlEventDetails* d) {
    if (RexxGetMessageHook == nullptr) return 0;
    while (void* message = RexxGetMessageHook()) {
        const vlHandlerSlot& slot = GlobalHandlerSlots[VL_GHANDLER_ONAREXX];
        if (callHandlers == 0 || slot.function == -1 || d == nullptr) {
            // A message nobody handles is still answered, with an empty result, because an ARexx
            // sender waits for its reply.
            if (RexxReplyHook != nullptr) RexxReplyHook(message, "", 0);
            continue;
        }
        if (EventState != nullptr) EventState->resume = VL_RESUME_AREXX;
        d->kind = VL_CB_AREXX;
        SetName(d, "OnARexx");
        d->function = slot.function;
        d->userData = slot.userData;
        d->message = RexxCommandHook != nullptr ? RexxCommandHook(message) : "";
        const int status = CallEventHandler(vm, d, 0);
        // The reply goes out even when the handler failed, and before its text is freed.
        if (RexxReplyHook != nullptr) RexxReplyHook(message, d->resultText != nullptr ? d->resultText : "", status);
        FreeMemory(d->resultText);
        d->resultText = nullptr;
        d->message = nullptr;
        if (stopAfterCallback || status != 0) return status;
    }
    return 0;
}

int WaitEventCore(vlState* vm, int wait) {
    // A handler runs in the middle of a cycle. A wait started from inside it would move the shared
    // cursors and the current event away from under the dispatcher.
    if (CallbackNesting != 0) return ERR_WRONGUSAGE;
    // The picture is seen while the script waits for, or looks at, events.
    ComposeDisplays(vm, 0);
    vlEventDetails d{};
    vlEventState* s = EventState;
    if (s == nullptr) return 0;
    // Finish the cycle a previous command left open, then one full cycle.
    for (int pass = s->resume != VL_RESUME_NEWCYCLE ? 0 : 1; pass < 2; pass++) {
        const int status = DispatchEvents(vm, 0, wait, &d);
        if (status != 0) return status;
        // Checked after the status, so a handler that fails ends the command with its error and no
        // result table.
        if (d.kind != VL_CB_NONE) return PushCallbackResult(vm, d);
    }
    // Two idle passes are the answer for a check: the table has an empty action and triggered 0,
    // where a callback gives 1.
    if (!wait) {
        vmNewTable(vm);
        vmPushString(vm, "action");
        vmPushString(vm, "");
        vmRawSet(vm, -3);
        for (const char* key : {"id", "nresults", "triggered"}) {
            vmPushString(vm, key);
            vmPushNumber(vm, 0);
            vmRawSet(vm, -3);
        }
        return 1;
    }
    for (;;) {
        // During a video recording the loop does not sleep for signals but keeps going round.
        if (!VideoRecordingActive) {
            vlhost::HostWantTypedInput();
            WaitSignals(vm, 0);
        }
        // A nonzero return ends the wait with no result for the script.
        if (HandleOSMessages(vm) != 0) return 0;
        do {
            const int status = DispatchEvents(vm, 0, wait, &d);
            if (status != 0) return status;
            if (d.kind != VL_CB_NONE) return PushCallbackResult(vm, d);
        } while (s->resume != VL_RESUME_NEWCYCLE);
    }
}

namespace {

// The part of the line hook that runs every few hundred lines, kept out of
// line so that the per-line part stays a counter decrement.
[[gnu::noinline]] void PumpNow(vlState* vm) {
    // Set before the early returns below. Left at 0, the unsigned counter would wrap at the next
    // decrement, and the next pump would be some four billion lines away.
    gLinesUntilPump = kPumpEveryLines;
    // A window never lags behind a busy script by more than a frame.
    ComposeDisplays(vm, 1);
    vlhost::Task* main = vlPlatform.mainTask;
    if (main == nullptr) return;
    if (BreakAskedForTesting != nullptr) BreakAskedForTesting();
    constexpr uint32_t kBreak = vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT;
    // With both arguments 0 this reads the signals without changing them.
    const uint32_t pending = main->SetSignal(0, 0);
    if ((pending & kBreak) != 0) {
        // Only the break bits are cleared; the window port's bit stays set for those who wait on
        // it.
        main->SetSignal(0, kBreak);
        // CallEventHandler looks at this after each handler and then returns ERR_USERABORT.
        AbortRequested.store(1);
    }
    // System messages are handled when their port has signalled, and at
    // least every few milliseconds for window systems that do not signal.
    const uint32_t windowBits = vlPlatform.windowPort != nullptr ? vlPlatform.windowPort->sigMask() : 0;
    // The precise clock reads the processor's counter, which waits for the
    // script's work in flight. The coarse one lags by less than a tick, so
    // while its time since the last pump is short of the interval by a
    // tick or more, the precise time is short of it too.
    const bool signalled = (pending & windowBits) != 0;
    const auto coarse = CoarseNow();
    // With a tick of 4 ms the limit is 6 ms: at a coarse 5 ms it returns here, at 7 ms the precise
    // clock is asked.
    if (!signalled && coarse - gLastPumpCoarse < kPumpInterval - CoarseTick()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!signalled && now - gLastPump < kPumpInterval) return;
    gLastPump = now;
    // Both readings belong to the same pump, but each is compared only with later readings of its
    // own clock.
    gLastPumpCoarse = coarse;
    HandleOSMessagesPaced(vm);
}

}  // namespace

void PumpEvents(vlState* vm, vlDebugInfo*, int* code) {
    if (code != nullptr) *code = 0;
    // Runs for each call of the hook, so all but one in kPumpEveryLines calls cost no more than
    // this decrement.
    if (--gLinesUntilPump == 0) PumpNow(vm);
}

void PumpEventsLineHook(vlState* vm, vlDebugInfo*, int* code) {
    if (code != nullptr) *code = 0;
    // Pumps at every call, without the countdown that PumpEvents uses.
    PumpNow(vm);
}

int WaitEvents(vlState* vm, uint32_t extraMask, uint32_t* received) {
    if (received != nullptr) *received = 0;
    const uint32_t got = WaitSignals(vm, extraMask);
    if (received != nullptr) *received = got;
    return 0;
}

void DispatcherForgetDisplay(vlDisplay* display) {
    vlEventState* s = EventState;
    if (s == nullptr || display == nullptr) return;
    if (s->displayCursor == display) {
        // The display must still be in the list when this is called, since the cursor moves on
        // through it. A hover pass under way belonged to this display and ends with it.
        s->displayCursor = NextDisplay(display);
        s->hoverBusy = 0;
    }
    // The event itself is kept, so that its data can still be freed by FinishCurrentEvent.
    if (s->current.display == display) s->current.display = nullptr;
}

int WaitEventCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    return WaitEventCore(vm, 1);
}

int CheckEventCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    return WaitEventCore(vm, 0);
}

int BreakEventHandlerCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vlEventState* s = EventState;
    if (s == nullptr) return 0;
    // Between its two stages an event is still held in the current record. The new cycle clears
    // that record before it fetches, so the data has to be freed now.
    if (s->resume == VL_RESUME_SECONDSTAGE) FinishCurrentEvent();
    s->timerCursor = nullptr;
    s->resume = VL_RESUME_NEWCYCLE;
    return 0;
}

int FreeEventCacheCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    RemoveEvents(nullptr, -1, 1);
    return 0;
}

int SetEventTimeoutCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // The limit counts in milliseconds, the unit AgeMs returns for the comparison in
    // PollMouseMoves.
    SetEventAgeLimit(TruncInt32NaNMin(CheckNumber(vm, 1)));
    return 0;
}
