// The send and receive engines of connection streams, the progress
// callback they call for URL transfers, and the commands SendData and
// ReceiveData.
//
// Neither engine ever blocks in a socket call (the records' time-outs are
// 0). When the socket takes or gives nothing, the engine pauses in the main
// wait until the socket is ready or a frame has passed, handling the
// program's events, and gives up after NetworkTimeout milliseconds without
// progress.

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "events/dispatch.h"
#include "libs/collect.h"
#include "libs/doslib.h"
#include "libs/netcommands.h"
#include "libs/netlib.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Where one receive delivers its bytes: the collector (string form), the
// caller's memory block or the caller's file.
struct Sink {
    vlCollector* collector;
    const vlReceiveTarget* target;
    size_t fill;  // memory form: bytes in the block

    // Delivers a piece. The memory form grows its block in RECEIVEALL
    // (grow) and refuses a piece that does not fit otherwise; for line
    // bytes (keepLast) the block's last byte stays free for the zero.
    int Put(const uint8_t* bytes, size_t n, bool grow, bool keepLast) {
        if (n == 0) return 0;
        // Beyond the collect limit no string could hold the bytes.
        if (collector != nullptr) return collector->Append(bytes, n) ? 0 : ERR_MEM;
        if (target->file != nullptr) {
            return FileWrite(target->file, bytes, int32_t(n)) == int32_t(n) ? 0 : ERR_WRITE;
        }
        size_t& capacity = *target->capacity;
        const size_t room = capacity - fill - (keepLast ? 1 : 0);
        if (capacity <= fill + (keepLast ? 1 : 0) || n > room) {
            if (!grow) return ERR_MEM;
            if (const int code = GrowBlock(n); code != 0) return code;
        }
        std::memcpy(*target->memory + fill, bytes, n);
        fill += n;
        return 0;
    }

    // A larger block for the memory form of RECEIVEALL: at least twice the
    // old one, in steps of 16384 bytes.
    int GrowBlock(size_t n) {
        size_t& capacity = *target->capacity;
        if (n > SIZE_MAX / 4 - fill || capacity > SIZE_MAX / 4) return ERR_MEM;
        size_t wanted = capacity * 2 > fill + n ? capacity * 2 : fill + n;
        wanted = (wanted + 16383) / 16384 * 16384;
        auto* block = static_cast<uint8_t*>(AllocMemory(wanted, 0));
        if (block == nullptr) return ERR_MEM;
        if (fill != 0) std::memcpy(block, *target->memory, fill);
        FreeMemory(*target->memory);
        *target->memory = block;
        capacity = wanted;
        return 0;
    }
};

// Takes bytes of the unread ones for the mode: *taken is what leaves the
// receive buffer, *delivered what the caller gets (a line's CRs and LF are
// taken, not delivered). 0 or the sink's code.
int TakeBytes(int32_t mode, int64_t wanted, const uint8_t* unread, size_t n, Sink* sink, size_t* taken,
              int64_t* delivered, bool* complete) {
    *taken = 0;
    *delivered = 0;
    if (mode == VL_RECEIVEALL) {
        *taken = n;
        *delivered = int64_t(n);
        return sink->Put(unread, n, true, false);
    }
    if (mode == VL_RECEIVEBYTES) {
        const size_t k = uint64_t(wanted) < n ? size_t(wanted) : n;
        *taken = k;
        *delivered = int64_t(k);
        *complete = int64_t(k) == wanted;
        return sink->Put(unread, k, false, false);
    }
    // A line: up to its LF, which is taken too; CRs are dropped.
    const auto* lf = static_cast<const uint8_t*>(std::memchr(unread, '\n', n));
    const size_t span = lf != nullptr ? size_t(lf - unread) : n;
    size_t start = 0;
    for (size_t i = 0; i <= span; i++) {
        if (i < span && unread[i] != '\r') continue;
        if (const int code = sink->Put(unread + start, i - start, false, true); code != 0) return code;
        *delivered += int64_t(i - start);
        start = i + 1;
    }
    *taken = lf != nullptr ? span + 1 : span;
    *complete = lf != nullptr;
    return 0;
}

// Takes n bytes off the budget, when there is one: false when it has fewer
// left.
bool TakeFromBudget(uint64_t* budget, uint64_t n) {
    if (budget == nullptr) return true;
    if (n > *budget) return false;
    *budget -= n;
    return true;
}

// True while an engine that made no progress since lastProgressUs may wait
// on: NetworkTimeout 0 waits for ever.
bool MayWaitMore(uint64_t lastProgressUs) {
    if (NetworkTimeout == 0) return true;
    return vlhost::NowUs() - lastProgressUs <= uint64_t(NetworkTimeout) * 1000u;
}

// Handles the program's events as the script's lines do; true when the run
// is to stop.
bool Interrupted(vlState* vm) {
    int code = 0;
    PumpEvents(vm, nullptr, &code);
    return AbortRequested.load() != 0;
}

// A socket error number of an engine becomes ERR_SOCKET with the stream's
// text; every other status stays.
int SocketErrorCode(const vlConnection* c, int status) {
    if (status <= 0 || status >= ERR_MEM) return status;
    SetErrorString(c->stream.errorText(c->stream.context, status));
    return ERR_SOCKET;
}

// The memory and file forms' result for the final status.
int ReceiveResult(const vlConnection* c, int status) {
    if (AbortRequested.load() != 0) return ERR_USERABORT;
    switch (status) {
    case 0: return 0;
    case VL_NET_TIMEOUT: return ERR_RECVTIMEOUT;
    case VL_NET_CLOSED: return ERR_RECVCLOSED;
    default: return status > 0 ? SocketErrorCode(c, status) : ERR_RECVUNKNOWN;
    }
}

int ConnectionArg(vlState* vm, vlNetObject** object) {
    return FindNetObject(&NetConnectionList, GetObjectIdArg(vm, 1), object);
}

}  // namespace

int CallProgressCallback(vlState* vm, vlNetObject* object) {
    vmPushValue(vm, 3);
    vmNewTable(vm);
    SetTableIntField(vm, "action", 0);
    vmPushString(vm, "count");
    vmPushNumber(vm, double(object->progressCount));
    vmRawSet(vm, -3);
    vmPushString(vm, "total");
    vmPushNumber(vm, double(object->progressTotal));
    vmRawSet(vm, -3);
    if (object->userDataPresent) {
        vmPushString(vm, "userdata");
        vmPushValue(vm, 4);
        vmRawSet(vm, -3);
    }
    SetRuntimeAttrs(vm, int(VL_RTATTR_CALLBACKNESTING), 1, 0);
    const int status = vmProtectedCall(vm, 1, 1, 0);
    SetRuntimeAttrs(vm, int(VL_RTATTR_CALLBACKNESTING), 0, 0);
    if (status != 0) return status;
    int err = 0;
    const double result = ToNumberCallback(vm, -1, &err);
    vmSetTop(vm, -2);
    if (err != 0) return err;
    if (TruncInt32NaNMin(result) == 1 || AbortRequested.load() != 0) return ERR_USERABORT;
    return 0;
}

int SendNetData(vlState* vm, vlNetObject* object, const uint8_t* bytes, size_t length, size_t* sent) {
    vlConnection* c = object->stream;
    size_t total = 0;
    int status = 0;
    uint64_t lastProgress = vlhost::NowUs();
    while (total < length) {
        // One pass: pieces until the socket takes no more or all is sent.
        size_t pass = 0;
        status = 0;
        bool interrupted = false;
        while (total + pass < length) {
            if (Interrupted(vm)) {
                interrupted = true;
                break;
            }
            const size_t rest = length - total - pass;
            size_t n = 0;
            status = c->stream.send(c->stream.context, bytes + total + pass,
                                    rest < VL_NET_BUFFER_SIZE ? rest : VL_NET_BUFFER_SIZE, &n, &c->timeouts);
            pass += n;
            if (object->progressOn && n > 0) {
                object->progressCount += n;
                status = CallProgressCallback(vm, object);
            }
            if (status != 0) break;
        }
        total += pass;
        if (interrupted) break;
        if (pass > 0) lastProgress = vlhost::NowUs();
        if (status != VL_NET_TIMEOUT) break;
        if (pass == 0 && !MayWaitMore(lastProgress)) break;
        WaitSocketOrFrame(vm, &c->socket, 2);
    }
    *sent = total;
    return status;
}

int SendAllData(vlState* vm, vlNetObject* object, const uint8_t* bytes, size_t length) {
    size_t sent = 0;
    const int status = SendNetData(vm, object, bytes, length, &sent);
    if (AbortRequested.load() != 0) return ERR_USERABORT;
    if (status > 0) return SocketErrorCode(object->stream, status);
    return status == 0 && sent == length ? 0 : ERR_SENDDATA;
}

int ReceiveNetData(vlState* vm, vlNetObject* object, int32_t mode, int64_t count, int wait,
                   const vlReceiveTarget& target) {
    vlConnection* c = object->stream;
    c->timeouts.start = NetClockSeconds();
    vlCollector collected;
    const bool stringForm = target.memory == nullptr && target.file == nullptr;
    Sink sink{stringForm ? &collected : nullptr, &target, 0};
    const bool direct = stringForm && mode != VL_RECEIVELINE && !object->progressOn;
    uint64_t ownBudget = CollectLimit;
    uint64_t* budget = target.budget != nullptr ? target.budget : stringForm ? &ownBudget : nullptr;
    // Without waiting, RECEIVEALL takes what the stream holds at the call
    // and nothing that comes during it: a peer that keeps sending cannot
    // keep the call going.
    const bool onlyHeld = mode == VL_RECEIVEALL && !wait && c->stream.waiting != nullptr;
    size_t held = 0;
    const int heldStatus = onlyHeld ? c->stream.waiting(c->stream.context, &held) : 0;
    int64_t total = 0;
    bool complete = false;
    int status = 0;
    uint64_t lastProgress = vlhost::NowUs();
    for (;;) {
        status = 0;
        if (Interrupted(vm)) break;
        size_t unread = c->fillCount - c->readIndex;
        if (unread == 0 && onlyHeld && held == 0) {
            // All it held is taken; asking again tells a peer that closed
            // from one that has not.
            size_t now = 0;
            status = heldStatus != 0 ? heldStatus : c->stream.waiting(c->stream.context, &now);
            if (status == 0) status = VL_NET_TIMEOUT;
            break;
        }
        const size_t most = onlyHeld && held < sizeof c->buffer ? held : sizeof c->buffer;
        if (unread == 0 && direct) {
            // Nothing is left over and every byte that comes is the
            // caller's: it goes straight into the collected bytes.
            const uint64_t rest = uint64_t(count - total);
            const size_t want = mode == VL_RECEIVEBYTES && rest < most ? size_t(rest) : most;
            uint8_t* room = collected.Room(want);
            if (room == nullptr) return ERR_MEM;
            size_t n = 0;
            status = c->stream.receive(c->stream.context, room, want, &n, &c->timeouts);
            if (n > 0) {
                if (!collected.Commit(n) || !TakeFromBudget(budget, n)) return ERR_MEM;
                if (onlyHeld) held -= n;
                total += int64_t(n);
                lastProgress = vlhost::NowUs();
                complete = mode == VL_RECEIVEBYTES && total == count;
                if (complete) break;
                continue;
            }
        } else if (unread == 0) {
            size_t n = 0;
            status = c->stream.receive(c->stream.context, c->buffer, most, &n, &c->timeouts);
            c->readIndex = 0;
            c->fillCount = uint32_t(n);
            if (onlyHeld) held -= n;
            unread = n;
        }
        if (unread == 0) {
            if (status == 0) continue;
            if (status == VL_NET_TIMEOUT && wait && MayWaitMore(lastProgress)) {
                WaitSocketOrFrame(vm, &c->socket, 1);
                continue;
            }
            break;
        }
        lastProgress = vlhost::NowUs();
        size_t taken = 0;
        int64_t delivered = 0;
        const int code = TakeBytes(mode, count - total, c->buffer + c->readIndex, unread, &sink, &taken, &delivered,
                                   &complete);
        if (code != 0) return code;
        if (!TakeFromBudget(budget, taken)) return ERR_MEM;
        total += delivered;
        c->readIndex += uint32_t(taken);
        if (c->readIndex == c->fillCount) c->readIndex = c->fillCount = 0;
        if (object->progressOn) {
            object->progressCount += taken;
            status = CallProgressCallback(vm, object);
        }
        if (complete || status != 0) break;
    }
    if (mode == VL_RECEIVEALL && status == VL_NET_CLOSED && total > 0) status = 0;
    if (target.total != nullptr) *target.total = total;
    if (stringForm) {
        object->dataReported = 0;
        vmPushLString(vm, collected.data(), collected.size());
        vmPushNumber(vm, double(total));
        const bool done = mode == VL_RECEIVEALL ? status == 0 : complete;
        vmPushNumber(vm, done ? 1 : 0);
        return 3;
    }
    if (mode == VL_RECEIVELINE && target.memory != nullptr && sink.fill < *target.capacity) {
        (*target.memory)[sink.fill] = 0;
    }
    return ReceiveResult(c, status);
}

int SendDataCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlNetObject* object;
    if (const int code = ConnectionArg(vm, &object); code != 0) return code;
    size_t length = 0;
    const char* data = CheckString(vm, 2, &length);
    size_t sent = 0;
    SendNetData(vm, object, reinterpret_cast<const uint8_t*>(data), length, &sent);
    vmPushNumber(vm, double(sent));
    return 1;
}

int ReceiveDataCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t mode = CheckInteger(vm, 2);
    int64_t count = 0;
    int wait = 1;
    switch (mode) {
    case VL_RECEIVEBYTES:
        count = TruncInt64NaNMin(CheckNumber(vm, 3));
        if (count <= 0) return ERR_WRONGUSAGE;
        break;
    case VL_RECEIVELINE: break;
    case VL_RECEIVEALL: wait = OptInteger(vm, 3, 1) != 0 ? 1 : 0; break;
    default: return ERR_WRONGUSAGE;
    }
    vlNetObject* object;
    if (const int code = FindNetObject(&NetConnectionList, id, &object); code != 0) return code;
    return ReceiveNetData(vm, object, mode, count, wait, vlReceiveTarget{});
}
