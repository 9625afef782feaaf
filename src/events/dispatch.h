// The event dispatcher and the commands around it: WaitEvent, CheckEvent,
// BreakEventHandler, FreeEventCache and SetEventTimeout; the line hook
// PumpEvents; WaitEvents and HandleARexxMessages for other libraries.
//
// The dispatcher makes at most one script callback per call and remembers
// where it stopped (EventState->resume), so that the next WaitEvent or
// CheckEvent goes on from there.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlDisplay;
struct vlDebugInfo;
struct vlEventDetails;

// One dispatcher step: 0 (nothing ran, or a callback ran cleanly; the
// details' kind tells which), the callback's error code, ERR_MEM,
// ERR_USERABORT, or -1 for a label jump. mouseOnMode is 1 only for
// WhileMouseOn.
int DispatchEvents(vlState* vm, int mouseOnMode, int waitFlag, vlEventDetails* details);
// WaitEvent (wait 1) and CheckEvent (wait 0).
int WaitEventCore(vlState* vm, int wait);
// Handles pending system messages without waiting. Cheap enough to call at
// every step of a long operation: it only looks at the break signals and
// handles system messages every kPumpEveryLines calls.
void PumpEvents(vlState* vm, vlDebugInfo* ar, int* code);
// The player's line hook: what PumpEvents does at its kPumpEveryLines-th
// call, at once. The VM runs it every kPumpEveryLines script lines
// (vmSetPeriodicLineHook), the rate of PumpEvents on every line.
void PumpEventsLineHook(vlState* vm, vlDebugInfo* ar, int* code);
constexpr uint32_t kPumpEveryLines = 256;
// Sleeps in the main wait for the program's signals plus extraMask; the
// signals that woke it go to *received when given.
int WaitEvents(vlState* vm, uint32_t extraMask, uint32_t* received);
// Takes the pending ARexx messages: answers them (callHandlers 0) or calls
// the onarexx handler for each (stopAfterCallback: return after the first
// call). 0 or a callback's result.
int HandleARexxMessages(vlState* vm, int callHandlers, int stopAfterCallback, vlEventDetails* details);
// A display is going away: the dispatcher's display cursor and current
// event let go of it.
void DispatcherForgetDisplay(vlDisplay* display);

int WaitEventCmd(vlState* vm);
int CheckEventCmd(vlState* vm);
int BreakEventHandlerCmd(vlState* vm);
int FreeEventCacheCmd(vlState* vm);
int SetEventTimeoutCmd(vlState* vm);

// Services the dispatcher polls that belong to other libraries. Each is
// NULL until its library installs it.
//
// The music fed by FillMusicBuffer: free space (0: none), with its id and
// the second value the sound library gives.
extern int32_t (*MusicBufferSpaceHook)(vlObjectId* musicId, int32_t* count);
// The finished-sound queue: 1 with an entry (sound kind 5 sample end, 6
// sample loop, 7 music end, 8 video end), 0 when empty.
extern int (*TakeSoundEventHook)(int32_t* kind, vlObjectId* id, int32_t* time, int32_t* starts);
// Network objects: step 0 UDP data, 1 accepted connections, 2 connection
// data, 3 closed connections. Fills the details' objects and returns 1 when
// a callback is due, going on from its own cursor; restart begins a new
// cycle of that step.
extern int (*NetworkPollHook)(vlState* vm, int step, int restart, vlEventDetails* details);
// The ARexx port: the next pending message or NULL, its command text, and
// the reply with a result text and the status of the handler that ran (0,
// or the ERR code it ended with).
extern void* (*RexxGetMessageHook)();
extern const char* (*RexxCommandHook)(void* message);
extern void (*RexxReplyHook)(void* message, const char* result, int status);
// Label events: the scan over the queued events (the queue lock is held;
// -1 for a jump, after removing the events up to the one that caused it),
// the mouse-over labels (-1 for a jump) and their clean-up.
extern int (*LabelScanHook)(vlState* vm);
extern int (*MouseOverLabelHook)(vlState* vm);
extern void (*LabelEventCleanupHook)(vlState* vm);
// Buttons: a mouse-button event's button callback (second stage) and the
// enter/leave pass for a display whose mouse moved; each fills the details
// and returns 1 when a callback is due.
extern int (*ButtonEventHook)(vlState* vm, vlEventDetails* details);
extern int (*ButtonHoverHook)(vlState* vm, vlDisplay* display, vlEventDetails* details);

// Set while a display's output is recorded as a video: WaitEvent does not
// sleep then. The video library sets it.
extern int32_t VideoRecordingActive;
