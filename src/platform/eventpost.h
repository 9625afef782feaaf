// The kinds of the player's events, and the hooks through which the
// platform's window side hands its input upward: the event queue belongs to
// the event system (events/eventqueue.h) and the per-pass hooks to the
// plug-in host, both above this layer, so each fills its hook at start-up
// (InstallEventSystem, InstallPluginHost).
#pragma once

#include <cstdint>

struct vlDisplay;

enum vlEventKind : uint32_t {
    VL_EVENT_LEFTBUTTON = 1,
    VL_EVENT_RIGHTBUTTON = 2,
    VL_EVENT_KEY = 3,
    VL_EVENT_MOVED = 4,
    VL_EVENT_RESIZED = 5,
    VL_EVENT_INACTIVE = 6,
    VL_EVENT_CLOSE = 7,
    VL_EVENT_ACTIVE = 8,
    VL_EVENT_HIDE = 9,
    VL_EVENT_SHOW = 10,
    VL_EVENT_WHEELUP = 11,
    VL_EVENT_WHEELDOWN = 12,
    VL_EVENT_MODESWITCH = 13,
    VL_EVENT_DROP = 14,
    VL_EVENT_CLIPBOARD = 15,
    VL_EVENT_MIDBUTTON = 16,
    VL_EVENT_ORIENTATION = 17,
    VL_EVENT_KEYBOARDSHOWN = 18,
    VL_EVENT_KEYBOARDHIDDEN = 19,
    VL_EVENT_HOTKEY = 20,
    VL_EVENT_TRAYICON = 21,
    VL_EVENT_TOUCH = 22,
    VL_EVENT_FIRSTPLUGIN = 23,
};

// Posts an event (PostEvent of the event system): any thread. NULL until the
// event system is installed; the platform then drops the event and frees
// its data block itself.
extern void (*PostEventHook)(vlDisplay* display, uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3,
                             void* data);
// The number of events PostEventHook can still take; NULL until the event
// system is installed.
extern int32_t (*EventRoomHook)();
// Runs at the start of every pass over the window input (the plug-ins'
// hooks); NULL until the plug-in host is installed.
extern void (*InputPassHook)();

// Posts through PostEventHook, or frees the data (AllocMemory'd) when no
// event system is installed.
void PostPlatformEvent(vlDisplay* display, uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3, void* data);
