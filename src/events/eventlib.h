// The "event" command library: registration, the handler names and slots
// (27 per display, 11 global), the key names, the event kinds that
// plug-ins add, InstallEventHandler and the clean-up at shutdown. The
// dispatcher, the callbacks, intervals and the input commands live in
// dispatch.h, callbacks.h, intervals.h and inputwait.h.
//
// Main task only, except PluginPostEvent (any thread).
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "events/eventqueue.h"
#include "vm/auxlib.h"

struct vlState;
struct vlDisplay;
struct vlTimerNode;
struct vlBGPicButton;
struct vlHandlerSlot;

constexpr int VL_GLOBAL_HANDLER_COUNT = 11;
constexpr int VL_DISPLAY_SLOT_COUNT = 27;

enum vlGlobalHandler : int {
    VL_GHANDLER_ONSAMPLELOOP = 0,
    VL_GHANDLER_ONSAMPLEEND,
    VL_GHANDLER_ONMUSICEND,
    VL_GHANDLER_ONAREXX,
    VL_GHANDLER_ONCONNECT,
    VL_GHANDLER_ONDISCONNECT,
    VL_GHANDLER_ONRECEIVEDATA,
    VL_GHANDLER_ONRECEIVEUDPDATA,
    VL_GHANDLER_ONVIDEOEND,
    VL_GHANDLER_ONUSERMESSAGE,
    VL_GHANDLER_FILLMUSICBUFFER,
};

// The handler names in lower case: the 27 per-display slots in slot order,
// then the 11 global slots.
extern const char* const HandlerNameTable[VL_DISPLAY_SLOT_COUNT + VL_GLOBAL_HANDLER_COUNT];

extern vlHandlerSlot GlobalHandlerSlots[VL_GLOBAL_HANDLER_COUNT];

struct vlKeyName {
    const char* name;
    uint32_t code;
};
constexpr int VL_KEYNAME_COUNT = 52;
// 0..8 label names with their label-event kinds, 9..43 named keys with
// their codes (256 and up), 44..51 qualifier keys (bit 31 plus a qualifier
// bit).
extern const vlKeyName KeyNameTable[VL_KEYNAME_COUNT];
constexpr int VL_KEYNAME_FIRSTKEY = 9;
constexpr int VL_KEYNAME_LASTKEY = 43;
constexpr int VL_KEYNAME_LASTQUALIFIER = 51;

// Field callback of a plug-in event kind: adds the plug-in's own fields to
// the event table on the stack top.
using vlPluginEventFields = void (*)(vlState* vm, uint32_t kind, void* data);

struct vlPluginEvent {
    vlPluginEvent* next;
    char* name;           // the text stored at the end of the node
    int32_t kind;         // 23 for the first, then one more each
    int32_t function;     // registry references, -1 for none
    int32_t userData;
    uint32_t foreignCode; // non-zero: the field callback is not called
    vlPluginEventFields fields;
};

extern vlPluginEvent* PluginEventList;

// Where the next dispatcher call goes on.
enum vlDispatchState : uint32_t {
    VL_RESUME_NEWCYCLE = 0,
    VL_RESUME_TIMERS = 1,
    VL_RESUME_SOUNDS = 2,
    VL_RESUME_MOUSEMOVE = 3,
    VL_RESUME_AREXX = 4,
    VL_RESUME_SECONDSTAGE = 5,
    VL_RESUME_QUEUE = 6,
    VL_RESUME_BUTTONS = 7,
    VL_RESUME_UDP = 9,
    VL_RESUME_SERVERS = 10,
    VL_RESUME_CONNDATA = 11,
    VL_RESUME_CONNCLOSED = 12,
    VL_RESUME_MUSICBUFFER = 13,
    VL_RESUME_USERPORT = 14,
};

// The dispatcher's state, kept between commands.
struct vlEventState {
    uint32_t resume;
    vlTimerNode* timerCursor;  // the next timer node to check, NULL: done
    // The event being delivered; its data belongs here until the event is
    // finished.
    vlCurrentEvent current;
    vlBGPicButton* buttonCursor;
    vlBGPicButton* hitButton;
    vlBGPicButton* heldButton;
    vlDisplay* displayCursor;
    // The enter and leave pass of the display at the display cursor made a
    // callback and goes on with it at the next step.
    uint32_t hoverBusy;
    void* serverCursor;
    void* connectionCursor;
    void* udpCursor;
};

// NULL until InitEventLib.
extern vlEventState* EventState;

// The library's registration; 0 or ERR_MEM.
int InitEventLib(vlState* vm);
// Frees label events, intervals, timeouts, plug-in event kinds and the
// dispatcher state (shutdown). Returns 0.
int FreeEventHandlers(vlState* vm);

// A new plug-in event kind (23, 24, ...), 0 when the name is taken, or
// ERR_MEM.
int32_t RegisterPluginEvent(const char* name, vlPluginEventFields fields, uint32_t foreignCode);
// Posts an event of a plug-in kind without a display.
void PluginPostEvent(uint32_t kind, void* data);
vlPluginEvent* FindPluginEvent(uint32_t kind);

// The event library's commands and constants (for tests and the command
// listing).
extern const vlCommandEntry EventCommands[];
// Commands a higher layer adds to the "event" library (the buttons'):
// InitEventLib registers them after its own, in one table under the one
// library name. NULL: none. Set before the libraries are registered.
extern const vlCommandEntry* EventExtraCommands;
extern const vlConstantEntry EventConstants[];

// The script's display hooks that the event library calls when a display's
// handlers change; the platform and display code install them (NULL: none;
// the clipboard hook is the platform's SetClipboardHook from the start).
extern int (*AddDisplayAppWindowHook)(vlState* vm, vlDisplay* display);
extern int (*ClipboardHookInstaller)(vlState* vm, vlDisplay* display, int on);
