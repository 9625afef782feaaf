/*
 * Keeps waiting events in one array in order of arrival, so index 0 holds the oldest and every
 * removal cuts a run off the front. PostEvent appends at the end; a reader copies an entry out
 * with GetEvent and then drops it with RemoveEvents. The array, the count and the entries share
 * one semaphore, and the lock functions do nothing while no semaphore exists. InstallEventSystem
 * puts the set-up, clean-up and posting functions into hooks, so other layers reach the queue
 * through pointers.
 */
#include "events/eventqueue.h"

#include <cstring>

#include "core/fields.h"
#include "events/dispatch.h"
#include "events/labelevents.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

vlEvent* EventQueue = nullptr;
int32_t EventCount = 0;
vlSemaphore* EventQueueLock = nullptr;

namespace {

// Frees the data of entries [0, k) and moves the rest to the front.
void DropOldest(int32_t k) {
    // The caller holds the lock, since both the entries and the count change here.
    if (k <= 0) return;
    if (k > EventCount) k = EventCount;
    for (int32_t i = 0; i < k; i++) {
        // An entry whose block was taken by GetEvent has a null data pointer by now, so nothing is
        // freed twice.
        FreeEventData(EventQueue[i].kind, EventQueue[i].data);
        EventQueue[i].data = nullptr;
    }
    // The ranges may overlap, hence memmove. With 5 entries and k = 2, entries 2 to 4 move to 0 to
    // 2 and the count becomes 3.
    std::memmove(EventQueue, EventQueue + k, sizeof(vlEvent) * size_t(EventCount - k));
    EventCount -= k;
}

// The result is a snapshot: other producers may post once the lock is released, so PostEvent makes
// its own check for space.
int32_t EventRoom() {
    LockEventQueue();
    const int32_t room = EventQueue != nullptr ? VL_EVENTQUEUE_SIZE - EventCount : 0;
    UnlockEventQueue();
    return room;
}

}  // namespace

void LockEventQueue() {
    if (EventQueueLock) LockSemaphore(EventQueueLock);
}

void UnlockEventQueue() {
    if (EventQueueLock) UnlockSemaphore(EventQueueLock);
}

void FreeEventData(uint32_t kind, void* data) {
    if (data != nullptr && kind < VL_EVENT_FIRSTPLUGIN) FreeMemory(data);
}

int AllocEventQueue() {
    if (EventQueue == nullptr) {
        EventQueue = static_cast<vlEvent*>(AllocMemoryArray(VL_EVENTQUEUE_SIZE, sizeof(vlEvent), 1));
        if (EventQueue == nullptr) return ERR_MEM;
    }
    EventCount = 0;
    return 0;
}

int CreateEventQueueLock() {
    if (EventQueueLock == nullptr) {
        EventQueueLock = CreateSemaphore();
        if (EventQueueLock == nullptr) return ERR_SEMAPHORE;
    }
    return 0;
}

void FreeEventQueue() {
    if (EventQueue == nullptr) return;
    LockEventQueue();
    // Emptying and clearing the pointer happen under one lock, so a later PostEvent finds no array
    // and frees its block instead of storing it.
    DropOldest(EventCount);
    FreeMemory(EventQueue);
    EventQueue = nullptr;
    EventCount = 0;
    UnlockEventQueue();
}

void DeleteEventQueueLock() {
    if (EventQueueLock == nullptr) return;
    DeleteSemaphore(EventQueueLock);
    EventQueueLock = nullptr;
}

void InstallEventSystem() {
    RuntimeParts.allocEventQueue = AllocEventQueue;
    RuntimeParts.createEventQueueLock = CreateEventQueueLock;
    RuntimeParts.freeEventQueue = FreeEventQueue;
    RuntimeParts.deleteEventQueueLock = DeleteEventQueueLock;
    PostEventHook = PostEvent;
    EventRoomHook = EventRoom;
    InstallLabelEvents();
}

void PostEvent(vlDisplay* display, uint32_t kind, uint32_t arg1, uint32_t arg2, uint32_t arg3, void* data) {
    // The producer never learns that its event was dropped, so a dropped
    // event's block is freed here rather than leaked.
    if (kind == VL_EVENT_RESIZED && display != nullptr && DisplayScalesPicture(display)) {
        // This test runs before the lock is taken, so the display code is not called with the
        // queue held.
        FreeEventData(kind, data);
        return;
    }
    LockEventQueue();
    if (EventQueue == nullptr || EventCount >= VL_EVENTQUEUE_SIZE) {
        UnlockEventQueue();
        FreeEventData(kind, data);
        return;
    }
    vlEvent& e = EventQueue[EventCount];
    e.kind = kind;
    e.args[0] = arg1;
    e.args[1] = arg2;
    e.args[2] = arg3;
    // Stamping inside the lock keeps the stamps in array order even with several producers;
    // PurgeOldEvents relies on that when it cuts off a front run.
    TimerGetSysTime(&e.stamp);
    e.display = display;
    e.data = data;
    EventCount++;
    UnlockEventQueue();
    // A producer on another task wakes the main wait, so that a sleeping
    // WaitEvent sees the event.
    if (vlPlatform.mainTask != nullptr && vlhost::CurrentTask() != vlPlatform.mainTask) SignalMainTask();
}

// The result, index + 1, can serve as the next index to read. Record fields that the event's kind
// does not use keep their previous values.
int GetEvent(void*, int32_t index, vlCurrentEvent* record, int take) {
    if (EventQueue == nullptr || index < 0 || index >= VL_EVENTQUEUE_SIZE || index >= EventCount) return 0;
    vlEvent& e = EventQueue[index];
    record->display = e.display;
    record->kind = e.kind;
    record->data = e.data;
    switch (e.kind) {
    case VL_EVENT_LEFTBUTTON:
    case VL_EVENT_RIGHTBUTTON:
    case VL_EVENT_MIDBUTTON:
        record->x = int32_t(e.args[0]);
        record->y = int32_t(e.args[1]);
        record->pressed = int32_t(e.args[2]);
        break;
    case VL_EVENT_KEY:
        record->pressed = int32_t(e.args[0]);
        record->qualifier = e.args[1];
        record->keyCode = e.args[2];
        break;
    case VL_EVENT_WHEELUP:
    case VL_EVENT_WHEELDOWN:
    case VL_EVENT_DROP:
    case VL_EVENT_TOUCH:
        record->x = int32_t(e.args[0]);
        record->y = int32_t(e.args[1]);
        break;
    default:
        break;
    }
    if (take) e.data = nullptr;
    return index + 1;
}

void RemoveEvents(void*, int32_t n, int lock) {
    if (lock) LockEventQueue();
    if (EventQueue != nullptr) {
        // Here n is an index, not a count: after entry 0 is handled, n = 0 removes just that one.
        if (n == -1) DropOldest(EventCount);
        else if (n >= 0 && n <= VL_EVENTQUEUE_SIZE - 1) DropOldest(n + 1);
    }
    if (lock) UnlockEventQueue();
}

int PurgeOldEvents() {
    LockEventQueue();
    int32_t last = -1;
    for (int32_t i = 0; EventQueue != nullptr && i < EventCount; i++) {
        vlTimeVal age;
        TimerGetSysTime(&age);
        TimerSubTime(&age, &EventQueue[i].stamp);
        // An age of 2 seconds and 500000 microseconds gives 2500. The 64-bit product cannot
        // overflow.
        const uint64_t ms = uint64_t(age.seconds) * 1000u + age.microseconds / 1000u;
        // An age equal to the limit is kept. A negative limit turns into a huge unsigned one: -1
        // becomes 4294967295 ms, about 49 days.
        if (ms > uint64_t(uint32_t(MaxEventAge))) last = i;
    }
    if (last >= 0) DropOldest(last + 1);
    UnlockEventQueue();
    return 0;
}

void ForgetDisplayEvents(vlDisplay* display) {
    // This comes before the test for an empty queue, because the dispatcher must forget the
    // display even when nothing is waiting.
    DispatcherForgetDisplay(display);
    if (EventCount == 0) return;
    LockEventQueue();
    for (int32_t i = 0; EventQueue != nullptr && i < EventCount; i++) {
        if (EventQueue[i].display == display) EventQueue[i].display = nullptr;
    }
    UnlockEventQueue();
}

int32_t EventAgeLimit() { return MaxEventAge; }

void SetSoundHandlerAttrs(vlState* vm, int sampleLoop, int sampleEnd, int musicEnd, int videoEnd) {
    // The list is pairs of attribute number and value, closed by a 0 in place of a number.
    SetRuntimeAttrs(vm, 13, sampleLoop, 14, sampleEnd, 19, musicEnd, 24, videoEnd, 0);
}

void SetEventAgeLimit(int32_t ms) { SetRuntimeAttrs(nullptr, int(VL_RTATTR_EVENTAGE), ms, 0); }
