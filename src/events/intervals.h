// Intervals and timeouts: one object record each (so that object queries
// and object data work on them), timed by a timer node of the platform
// layer keyed by the record's id pair.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlTimerNode;

struct vlIntervalRecord : vlObjectHeader {
    int32_t function;  // registry references, -1 for none
    int32_t period;    // milliseconds, as the creating command gave it
    int32_t userData;
};

extern vlObjectHeader* IntervalList;
extern vlObjectHeader* TimeoutList;

// 0 with the record, ERR_FINDARRAY for an unknown handle, else
// ERR_FINDINTERVAL / ERR_FINDTIMEOUT with the number as error argument.
int FindInterval(vlObjectId id, vlIntervalRecord** out);
int FindTimeout(vlObjectId id, vlIntervalRecord** out);
// Removes an interval with its timer node; errors as FindInterval.
int RemoveInterval(vlState* vm, vlObjectId id);
int RemoveTimeout(vlState* vm, vlObjectId id);
// Unlinks a record from its list, frees its object data and the record;
// releases its references when releaseRefs is set.
void FreeIntervalRecord(vlState* vm, vlObjectHeader** list, vlIntervalRecord* record, int releaseRefs);
// Frees every interval and timeout record (shutdown): references released,
// object data freed. Their timer nodes are left to the platform's clean-up.
void FreeAllIntervals(vlState* vm);
// The timer-node key of an id pair.
void IntervalKey(vlObjectId id, uint64_t key[2]);
// The id a timer-node key stands for.
vlObjectId IntervalIdFromKey(const uint64_t key[2]);

int SetIntervalCmd(vlState* vm);
int SetTimeoutCmd(vlState* vm);
int ClearIntervalCmd(vlState* vm);
int ClearTimeoutCmd(vlState* vm);
int ChangeIntervalCmd(vlState* vm);
