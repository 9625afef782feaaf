// Everything the program does with time: timer nodes behind the script's
// intervals and timeouts, system time, delays, the timed wait that keeps
// handling events, and the two worker tasks: the wait task, which times
// those waits, and the fire task, which wakes the main task every 20 ms
// while someone needs regular service.
#pragma once

#include <cstdint>

#include "host/timer.h"

struct vlState;

// A time of the monotonic system clock.
struct vlTimeVal {
    uint32_t seconds;
    uint32_t microseconds;
};

constexpr int32_t VL_TIMER_INTERVAL = 0;
constexpr int32_t VL_TIMER_TIMEOUT = 1;
// Kind given out by CheckTimerNode when nothing fired.
constexpr int32_t VL_TIMER_NONE = 9;

// One running interval or timeout. The key identifies it for its owner
// (the event library passes the object id pair; its handle is a pointer,
// so the words are 64 bits wide).
struct vlTimerNode {
    vlTimerNode* next;
    int32_t kind;
    uint64_t key[2];
    uint64_t dueUs;     // next firing, on the system clock
    uint64_t periodUs;  // at least 1 ms
    vlhost::TimerRequest request;  // replies to the main timer port
};

// The nodes in creation order.
extern vlTimerNode* TimerNodeList;

// op 0 adds an interval, 1 a timeout, 2 removes the interval, 3 the timeout
// with this key, 4 gives the interval a new period from its next firing on.
// A period below 1 ms counts as 1 ms. 0, ERR_MEM, or ERR_TIMER when the
// platform has no timer device.
int TimerNodeOp(uint32_t op, const uint64_t key[2], int32_t milliseconds);
// The first node of that kind and key, or NULL; next (when given) receives
// the node after it.
vlTimerNode* FindTimerNode(int32_t kind, const uint64_t key[2], vlTimerNode** next);
// Looks at node (NULL: the list head) and returns the node after it. kind
// becomes VL_TIMER_NONE, or the kind of a node that fired, with its key; a
// fired interval is re-armed, a fired timeout freed.
vlTimerNode* CheckTimerNode(vlTimerNode* node, int32_t* kind, uint64_t key[2]);
// Aborts and frees every node (shut-down).
void FreeAllTimerNodes();

void TimerGetSysTime(vlTimeVal* out);
void TimerAddTime(vlTimeVal* a, const vlTimeVal* b);
void TimerSubTime(vlTimeVal* a, const vlTimeVal* b);
// -1 when a is earlier than b, 0 when equal, 1 when later.
int TimerCmpTime(const vlTimeVal* a, const vlTimeVal* b);
// The system clock in seconds. Every user measures a time span with it, so
// it is the monotonic clock, not the date.
double GetTimeSeconds();

// Sleeps ticks of 1/50 s (nothing for 0 or less). Any task.
void DelayTicks(int32_t ticks);
// Sleeps milliseconds (nothing for 0 or less). Main task.
void DelayMs(int32_t milliseconds);
// Waits the given time while events keep being handled: 0, or
// ERR_USERABORT when the run is to stop. Main task.
int WaitTimeout(vlState* L, int32_t milliseconds);

// The wait task (started and stopped by the platform start-up and
// shut-down). StartWaitTask returns once the task runs or has given up;
// false only when its thread could not be started.
bool StartWaitTask();
void StopWaitTask();
bool WaitTaskRunning();

// The fire task, wanted by slot 0 (sound) and slot 1 (event handlers).
int StartFireTask(void* ignored, int slot);
void StopFireTask(void* ignored, int slot);
// Stops it whatever the slots say (shut-down).
void StopFireTaskNow();
bool FireTaskRunning();
