// The event queue: one fixed array of 256 entries through which window,
// input, drop, clipboard and hot-key messages, display changes and plug-in
// events reach the script. Producers post from any thread; the dispatcher
// takes the entries oldest first on the main task.
//
// Data blocks: for the built-in kinds (below VL_EVENT_FIRSTPLUGIN) the queue
// owns the block that travels with an event (allocated with AllocMemory) and
// frees it whenever the entry goes without being taken, also when posting
// drops the event. A plug-in kind's block belongs to the plug-in and is
// never freed here.
#pragma once

#include <cstdint>

#include "platform/eventpost.h"
#include "platform/process.h"
#include "platform/timers.h"

struct vlDisplay;
struct vlState;

// One queue entry.
struct vlEvent {
    uint32_t kind;
    // Mouse buttons: x, y, pressed (1 down, 0 up). Key: pressed, qualifier,
    // key code. Wheel, drop, touch: x, y. Others: 0.
    uint32_t args[3];
    vlTimeVal stamp;      // the monotonic clock at posting
    vlDisplay* display;   // or NULL
    void* data;           // or NULL
};

// What the dispatcher copies out of an entry.
struct vlCurrentEvent {
    vlDisplay* display;
    uint32_t kind;
    int32_t x, y;
    int32_t pressed;
    uint32_t keyCode;
    uint32_t qualifier;
    void* data;
};

constexpr int32_t VL_EVENTQUEUE_SIZE = 256;

// The queue (256 zero-filled entries) and its semaphore; InitRuntime and
// CleanupRuntime call these through RuntimeParts.
int AllocEventQueue();          // 0 or ERR_MEM
int CreateEventQueueLock();     // 0 or ERR_SEMAPHORE
void FreeEventQueue();          // with the data of queued built-in events
void DeleteEventQueueLock();

// Fills the hooks through which the layers below reach the event system:
// the queue's part of the runtime core's start and clean-up (RuntimeParts)
// and the platform's event posting (PostEventHook). The start-up calls it
// before InitRuntime.
void InstallEventSystem();

// The array (NULL until AllocEventQueue), the number of waiting events and
// the semaphore that guards both.
extern vlEvent* EventQueue;
extern int32_t EventCount;
extern vlSemaphore* EventQueueLock;

// Appends an event stamped now when fewer than 256 wait. A full queue, or a
// resize of a display that scales its picture, drops the event (and frees a
// built-in kind's data). Any thread. The platform's window side posts
// through PostEventHook (platform/eventpost.h), which InstallEventSystem
// points here.
void PostEvent(vlDisplay* display, uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3, void* data);
// Copies entry index into record and returns index + 1; 0 (record
// untouched) when index is not a waiting entry. With take the entry's data
// pointer is cleared: the block now belongs to the record. The caller holds
// the lock.
int GetEvent(void* context, int32_t index, vlCurrentEvent* record, int take);
// n = -1: removes every waiting event; 0 <= n <= 255: the oldest n + 1 (all
// when that is at least the count). Other n do nothing. With lock set the
// semaphore is taken for the duration.
void RemoveEvents(void* context, int32_t n, int lock);
// Removes the newest event older than the maximum event age (MaxEventAge ms)
// together with every older one. Returns 0.
int PurgeOldEvents();
// Makes the waiting events of display belong to no display, so that they
// are dropped instead of reaching a display that is gone.
void ForgetDisplayEvents(vlDisplay* display);
// Frees the data of a built-in kind's event; plug-in kinds keep theirs.
void FreeEventData(uint32_t kind, void* data);

void LockEventQueue();
void UnlockEventQueue();

// Whether a resize of this display is to be dropped at posting (the display
// scales automatically or by layer scaling). The display code answers;
// without it no display scales.
int DisplayScalesPicture(vlDisplay* display);

// The maximum event age in milliseconds (runtime attribute 1).
int32_t EventAgeLimit();
void SetEventAgeLimit(int32_t ms);
// Tells the sound library which finished-sound handlers are installed
// (runtime attributes 13, 14, 19 and 24).
void SetSoundHandlerAttrs(vlState* vm, int sampleLoop, int sampleEnd, int musicEnd, int videoEnd);
