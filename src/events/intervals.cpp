/*
 * Runs script timers by keeping two things in step: a record here, which holds the script's
 * function and user data as registry references, and a timer node of the platform layer, which
 * does the timing. The id pair that IntervalKey packs into two words ties them together. SetTimer
 * makes the record and starts the node, Remove takes both away, and ChangeIntervalCmd changes the
 * node only. Intervals and timeouts share the code, with the kind picking the list, the error code
 * and the node operation.
 */
#include "events/intervals.h"

#include <cstring>

#include "core/errors.h"
#include "events/eventlib.h"
#include "platform/timers.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

vlObjectHeader* IntervalList = nullptr;
vlObjectHeader* TimeoutList = nullptr;

namespace {

// Number and handle must both match. A numbered id carries a null handle and an automatic one the
// number 0 with a handle, so {5, null} cannot meet an automatic record. Only a failed search by
// number leaves that number as the error argument.
int Find(vlObjectHeader* list, vlObjectId id, vlIntervalRecord** out, int notFound) {
    *out = nullptr;
    for (vlObjectHeader* h = list; h != nullptr; h = h->next) {
        if (h->number == id.number && h->handle == id.handle) {
            *out = static_cast<vlIntervalRecord*>(h);
            return 0;
        }
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return notFound;
}

// Walks the links rather than the records, so the head needs no case of its own. A record that is
// not in the list changes nothing.
void Unlink(vlObjectHeader** list, vlObjectHeader* record) {
    for (vlObjectHeader** p = list; *p != nullptr; p = &(*p)->next) {
        if (*p == record) {
            *p = record->next;
            return;
        }
    }
}

void Append(vlObjectHeader** list, vlObjectHeader* record) {
    vlObjectHeader** p = list;
    while (*p != nullptr) p = &(*p)->next;
    record->next = nullptr;
    *p = record;
}

// The dispatcher keeps a cursor into the timer nodes; a node that goes
// away must not be left under it.
void ForgetTimerNode(int32_t kind, vlObjectId id) {
    uint64_t key[2];
    IntervalKey(id, key);
    vlTimerNode* next = nullptr;
    vlTimerNode* node = FindTimerNode(kind, key, &next);
    // The cursor moves on to the following node, which FindTimerNode can give only while this one
    // still exists. Remove therefore calls this before its TimerNodeOp.
    if (node != nullptr && EventState != nullptr && EventState->timerCursor == node) EventState->timerCursor = next;
}

int Remove(vlState* vm, vlObjectHeader** list, int32_t kind, vlObjectId id, int notFound) {
    vlIntervalRecord* record = nullptr;
    if (const int code = Find(*list, id, &record, notFound); code != 0) return code;
    ForgetTimerNode(kind, id);
    FreeIntervalRecord(vm, list, record, 1);
    uint64_t key[2];
    // The key comes from the id, since the record is already freed at this point.
    IntervalKey(id, key);
    TimerNodeOp(kind == VL_TIMER_INTERVAL ? 2 : 3, key, 0);
    return 0;
}

// SetInterval and SetTimeout: (id, function, ms [, userdata]).
int SetTimer(vlState* vm, int32_t kind) {
    // The arguments are checked before the lists change, so a bad call leaves an existing timer of
    // that number running.
    CheckArgs(vm, 3, 4);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t ms = TruncInt32NaNMin(CheckNumber(vm, 3));
    CheckFunction(vm, 2);
    // A period of 0 would fire on every dispatcher pass and a negative one
    // would wrap into an enormous unsigned delay.
    if (ms < 1) return ERR_WRONGUSAGE;
    vlObjectHeader** list = kind == VL_TIMER_INTERVAL ? &IntervalList : &TimeoutList;
    const int notFound = kind == VL_TIMER_INTERVAL ? ERR_FINDINTERVAL : ERR_FINDTIMEOUT;
    if (!newId.automatic) {
        // An existing timer of that number is replaced; a missing one is no
        // error.
        vlIntervalRecord* old = nullptr;
        if (Find(*list, {newId.number, nullptr}, &old, notFound) == 0) {
            Remove(vm, list, kind, {newId.number, nullptr}, notFound);
        }
    }
    auto* record = static_cast<vlIntervalRecord*>(AllocCoreRecord(sizeof(vlIntervalRecord)));
    if (record == nullptr) return ERR_MEM;
    record->type = kind == VL_TIMER_INTERVAL ? VL_OBJ_INTERVAL : VL_OBJ_TIMEOUT;
    record->number = newId.automatic ? 0 : newId.number;
    record->handle = newId.automatic ? NewObjectHandle() : nullptr;
    record->period = ms;
    // The argument is copied to the top for MakeReference to take. The test for a fourth argument
    // below needs the stack back at its argument count by then.
    vmPushValue(vm, 2);
    record->function = MakeReference(vm, VL_REGISTRYINDEX);
    record->userData = -1;
    if (vmGetTop(vm) >= 4) {
        vmPushValue(vm, 4);
        record->userData = MakeReference(vm, VL_REGISTRYINDEX);
    }
    Append(list, record);
    uint64_t key[2];
    IntervalKey(ObjectIdOf(record), key);
    if (const int code = TimerNodeOp(uint32_t(kind), key, ms); code != 0) return code;
    if (newId.automatic) {
        vmPushLightPointer(vm, record->handle);
        return 1;
    }
    return 0;
}

}  // namespace

// The number goes through uint32_t so that a negative one is not sign-extended: -1 becomes
// 0xFFFFFFFF in key[0], and IntervalIdFromKey gets -1 back from it.
void IntervalKey(vlObjectId id, uint64_t key[2]) {
    key[0] = uint64_t(uint32_t(id.number));
    key[1] = uint64_t(reinterpret_cast<uintptr_t>(id.handle));
}

vlObjectId IntervalIdFromKey(const uint64_t key[2]) {
    return {int32_t(uint32_t(key[0])), reinterpret_cast<void*>(uintptr_t(key[1]))};
}

int FindInterval(vlObjectId id, vlIntervalRecord** out) { return Find(IntervalList, id, out, ERR_FINDINTERVAL); }

int FindTimeout(vlObjectId id, vlIntervalRecord** out) { return Find(TimeoutList, id, out, ERR_FINDTIMEOUT); }

int RemoveInterval(vlState* vm, vlObjectId id) {
    return Remove(vm, &IntervalList, VL_TIMER_INTERVAL, id, ERR_FINDINTERVAL);
}

int RemoveTimeout(vlState* vm, vlObjectId id) {
    return Remove(vm, &TimeoutList, VL_TIMER_TIMEOUT, id, ERR_FINDTIMEOUT);
}

// Leaves the timer node alone; Remove deals with that itself. A reference of -1 was never made and
// is skipped.
void FreeIntervalRecord(vlState* vm, vlObjectHeader** list, vlIntervalRecord* record, int releaseRefs) {
    Unlink(list, record);
    if (releaseRefs) {
        if (record->function != -1) FreeReference(vm, VL_REGISTRYINDEX, record->function);
        if (record->userData != -1) FreeReference(vm, VL_REGISTRYINDEX, record->userData);
    }
    FreeObjectDataList(vm, &record->data);
    FreeCoreRecord(record, sizeof(vlIntervalRecord));
}

void FreeAllIntervals(vlState* vm) {
    for (vlObjectHeader** list : {&IntervalList, &TimeoutList}) {
        while (*list != nullptr) FreeIntervalRecord(vm, list, static_cast<vlIntervalRecord*>(*list), 1);
    }
}

int SetIntervalCmd(vlState* vm) { return SetTimer(vm, VL_TIMER_INTERVAL); }

int SetTimeoutCmd(vlState* vm) { return SetTimer(vm, VL_TIMER_TIMEOUT); }

int ClearIntervalCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return RemoveInterval(vm, GetObjectIdArg(vm, 1));
}

int ClearTimeoutCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return RemoveTimeout(vm, GetObjectIdArg(vm, 1));
}

int ChangeIntervalCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t ms = TruncInt32NaNMin(CheckNumber(vm, 2));
    vlIntervalRecord* record = nullptr;
    // Looks in the interval list only, so the id of a timeout is not found. An unknown id is
    // reported before a bad period.
    if (const int code = FindInterval(id, &record); code != 0) return code;
    if (ms < 1) return ERR_WRONGUSAGE;
    uint64_t key[2];
    IntervalKey(id, key);
    return TimerNodeOp(4, key, ms);
}
