// Time and the timer device. Every interval, timeout, due time and event
// stamp of the program is read from one monotonic clock (CLOCK_MONOTONIC);
// wall-clock time is used only where a date is shown.
//
// Tests switch on a virtual clock: then time stands still until
// VirtualClockAdvance moves it, and the timer device completes the requests
// that have become due synchronously inside that call. Every timed wait of
// the layer is a timer request, so the virtual clock governs all of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/port.h"

namespace vlhost {

// Microseconds of the monotonic (or virtual) clock.
uint64_t NowUs();
// Microseconds since 1970 of the wall clock, for dates only.
uint64_t WallClockUs();
// Tests: the wall clock stands at us from now on (0: the real clock again).
void SetWallClockForTesting(uint64_t us);

// The virtual clock. On: the clock starts at the current monotonic time and
// moves only by Advance. Off: back to the real clock (requests still
// pending are then served by it).
void VirtualClockOn();
void VirtualClockOff();
bool VirtualClockActive();
// Moves the virtual clock forward and completes every request that is due
// by then, in due order, before it returns.
void VirtualClockAdvance(uint64_t us);

// A timer request: a message that the device replies to its reply port
// when its delay has run out, or at once when it is aborted.
struct TimerRequest {
    Message msg;
    uint64_t dueUs;    // device's: when it completes
    uint64_t order;    // device's: ties of equal due times go in send order
    bool pending;      // device's: sent and not completed
    bool aborted;      // completed by TimerAbort rather than by time
};

// Prepares req (zero-filled or fresh) for replies to replyPort.
void TimerInit(TimerRequest* req, MsgPort* replyPort);

// The device runs while it is open; opens nest. False when its service
// thread cannot be started.
bool TimerDeviceOpen();
void TimerDeviceClose();

// Sends req with a delay of delayUs; a request whose due time has already
// come completes at once. req must not be pending.
void TimerSend(TimerRequest* req, uint64_t delayUs);
// Completes a pending request at once (aborted); nothing for one that is
// not pending.
void TimerAbort(TimerRequest* req);
// True when req is not pending (completed, or never sent).
bool TimerCheck(TimerRequest* req);
// Waits (on the reply port's owner task) until req has completed and takes
// it off its reply port.
void TimerWait(TimerRequest* req);

// Requests pending now; TimerWaitPending sleeps until at least n are
// pending (for tests that must know a task has armed its timer).
size_t TimerPendingCount();
void TimerWaitPending(size_t n);

// Sleeps the calling task for us microseconds through the timer device
// (which it opens for the time of the call); returns at once for 0.
void DelayUs(uint64_t us);

}  // namespace vlhost
