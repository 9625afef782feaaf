/*
 * Times things for the main task in three ways. Script timers are nodes in one list, each with its
 * own request that comes back at the main timer port; the caller polls them with CheckTimerNode,
 * which re-arms intervals and frees one-shots. Time arithmetic and plain delays need no list. Two
 * worker tasks, one for timed waits and one for a steady tick, share a start-up: the starter
 * blocks on a promise until the worker has published its task and signal bit. Stopping signals
 * that bit and joins the worker.
 */
#include "platform/timers.h"

#include <atomic>
#include <future>
#include <new>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/wait.h"
#include "vm/errcodes.h"

using vlhost::MsgPort;
using vlhost::Task;
using vlhost::TimerRequest;

vlTimerNode* TimerNodeList = nullptr;

namespace {

// The value is widened before the multiplication, as a large int32_t of milliseconds times 1000
// does not fit 32 bits. 5 gives 5000, -3 gives 1000.
uint64_t PeriodUs(int32_t milliseconds) {
    // A period of 0 would fire on every pass of the dispatcher and a
    // negative one would become an enormous unsigned delay: the shortest
    // period is 1 ms.
    return static_cast<uint64_t>(milliseconds < 1 ? 1 : milliseconds) * 1000u;
}

// Takes a completed or aborted node request back from the main timer port.
void TakeBack(vlTimerNode* node) {
    // Only a request still running is aborted. The wait below follows in both cases, because the
    // request lies inside the node and must be back before the node's memory goes.
    if (!vlhost::TimerCheck(&node->request)) {
        vlhost::TimerAbort(&node->request);
    }
    vlhost::TimerWait(&node->request);
}

// The node was built by placement new in a block from AllocMemory, so it is destroyed by hand and
// its block given back to FreeMemory; delete would not match.
void FreeNode(vlTimerNode* node) {
    node->~vlTimerNode();
    FreeMemory(node);
}

void Unlink(vlTimerNode* node) {
    // Walks the links rather than the nodes, so removing the head needs no case of its own. The
    // node itself is not freed.
    for (vlTimerNode** p = &TimerNodeList; *p; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            return;
        }
    }
}

}  // namespace

// Ops 0 and 1 start a node of that kind, 2 and 3 remove one of kind op - 2, and 4 changes an
// interval's period. A key that is not found is no error, nor is an unknown op: both give 0.
int TimerNodeOp(uint32_t op, const uint64_t key[2], int32_t milliseconds) {
    switch (op) {
    case 0:
    case 1: {
        if (!vlPlatform.timerDeviceOpen) return ERR_TIMER;
        void* block = AllocMemory(sizeof(vlTimerNode), 1);
        if (!block) return ERR_MEM;
        auto* node = new (block) vlTimerNode();
        node->kind = static_cast<int32_t>(op);
        node->key[0] = key[0];
        node->key[1] = key[1];
        node->periodUs = PeriodUs(milliseconds);
        vlhost::TimerInit(&node->request, vlPlatform.mainTimerPort);
        // Appending keeps the list in order of creation. Keys are not checked for duplicates, so a
        // search finds the oldest match.
        vlTimerNode** tail = &TimerNodeList;
        while (*tail) tail = &(*tail)->next;
        *tail = node;
        node->dueUs = vlhost::NowUs() + node->periodUs;
        vlhost::TimerSend(&node->request, node->periodUs);
        return 0;
    }
    case 2:
    case 3: {
        vlTimerNode* node = FindTimerNode(static_cast<int32_t>(op - 2), key, nullptr);
        if (node) {
            TakeBack(node);
            Unlink(node);
            FreeNode(node);
        }
        return 0;
    }
    case 4: {
        vlTimerNode* node = FindTimerNode(VL_TIMER_INTERVAL, key, nullptr);
        // The request already running keeps its due time; CheckTimerNode uses the new period from
        // the next firing on. An interval changed from 100 to 500 ms still fires at its 100 ms,
        // then 500 ms after that.
        if (node) node->periodUs = PeriodUs(milliseconds);
        return 0;
    }
    default:
        return 0;
    }
}

// *next is written only when a node is found.
vlTimerNode* FindTimerNode(int32_t kind, const uint64_t key[2], vlTimerNode** next) {
    for (vlTimerNode* n = TimerNodeList; n; n = n->next) {
        if (n->kind == kind && n->key[0] == key[0] && n->key[1] == key[1]) {
            if (next) *next = n->next;
            return n;
        }
    }
    return nullptr;
}

// One step of a walk over the list: a null node starts at the head, and the result is the node for
// the next call, null at the end. *kind tells whether this node fired; key is filled only then.
vlTimerNode* CheckTimerNode(vlTimerNode* node, int32_t* kind, uint64_t key[2]) {
    *kind = VL_TIMER_NONE;
    vlTimerNode* n = node ? node : TimerNodeList;
    if (!n) return nullptr;
    // Read first, since a fired time-out is freed before the return.
    vlTimerNode* next = n->next;
    if (!vlhost::TimerCheck(&n->request)) return next;
    // The reply must leave the port before the request is sent again or freed with its node.
    vlPlatform.mainTimerPort->Remove(&n->request.msg);
    *kind = n->kind;
    key[0] = n->key[0];
    key[1] = n->key[1];
    if (n->kind == VL_TIMER_TIMEOUT) {
        Unlink(n);
        FreeNode(n);
        return next;
    }
    // Drift-free: the next firing is one period after the previous due
    // time; an interval that fell behind restarts from now and never fires
    // twice for missed periods.
    uint64_t now = vlhost::NowUs();
    // With a period of 100 ms and a due time of 1000, a check at 1030 gives 1100 and a delay of
    // 70; a check at 1250 finds 1100 already past and gives 1350. Either way the due time is not
    // before now, so the unsigned subtraction below cannot wrap.
    n->dueUs += n->periodUs;
    if (now > n->dueUs) n->dueUs = now + n->periodUs;
    vlhost::TimerSend(&n->request, n->dueUs - now);
    return next;
}

void FreeAllTimerNodes() {
    // Needs the main timer port and the timer device, so it has to run before they are closed.
    while (TimerNodeList) {
        vlTimerNode* n = TimerNodeList;
        TimerNodeList = n->next;
        TakeBack(n);
        FreeNode(n);
    }
}

// ---------------------------------------------------------------------------
// System time

void TimerGetSysTime(vlTimeVal* out) {
    uint64_t now = vlhost::NowUs();
    out->seconds = static_cast<uint32_t>(now / 1000000u);
    out->microseconds = static_cast<uint32_t>(now % 1000000u);
}

void TimerAddTime(vlTimeVal* a, const vlTimeVal* b) {
    // Both microsecond parts must be below 1000000; the sum then carries at most one second. 1.7 s
    // plus 0.6 s gives 1300000, stored as 2 s and 300000.
    uint32_t micro = a->microseconds + b->microseconds;
    a->seconds += b->seconds + micro / 1000000u;
    a->microseconds = micro % 1000000u;
}

void TimerSubTime(vlTimeVal* a, const vlTimeVal* b) {
    // Borrows a second when needed: 3.2 s less 1.5 s becomes 2 s and 1200000 first, then 1 s and
    // 700000. The seconds are unsigned, so a must not be earlier than b.
    if (a->microseconds < b->microseconds) {
        a->microseconds += 1000000u;
        a->seconds -= 1;
    }
    a->microseconds -= b->microseconds;
    a->seconds -= b->seconds;
}

int TimerCmpTime(const vlTimeVal* a, const vlTimeVal* b) {
    if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
    if (a->microseconds != b->microseconds) return a->microseconds < b->microseconds ? -1 : 1;
    return 0;
}

double GetTimeSeconds() { return static_cast<double>(vlhost::NowUs()) / 1e6; }

// ---------------------------------------------------------------------------
// Delays

void DelayTicks(int32_t ticks) {
    // A tick is 20 ms, so 50 ticks make a second.
    if (ticks > 0) vlhost::DelayUs(static_cast<uint64_t>(ticks) * 20000u);
}

void DelayMs(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    if (!vlPlatform.timerDeviceOpen) {
        vlhost::DelayUs(static_cast<uint64_t>(milliseconds) * 1000u);
        return;
    }
    auto* req = static_cast<TimerRequest*>(AllocMemory(sizeof(TimerRequest), 0));
    if (!req) return;
    *req = *vlPlatform.timerTemplate;
    vlhost::TimerSend(req, static_cast<uint64_t>(milliseconds) * 1000u);
    vlhost::TimerWait(req);
    FreeMemory(req);
}

// ---------------------------------------------------------------------------
// Wait task

namespace {

// The main task writes the requested fields and the worker the completed one. requestBit is stored
// before published, so whoever sees a task there also finds a valid bit.
struct WaitTaskState {
    vlhost::Process* process = nullptr;
    std::atomic<Task*> published{nullptr};
    std::atomic<int> requestBit{-1};
    // Milliseconds of the next timed wait; -1 asks the task to end.
    std::atomic<int32_t> requestedMs{-1};
    // Each timed wait has a number; the task reports which one ended, so
    // that the completion of a wait given up earlier never ends a later one.
    std::atomic<uint32_t> requestedWait{0};
    std::atomic<uint32_t> completedWait{0};
};
WaitTaskState gWait;

// Sets up a timer worker on its own task: a signal bit, a reply port and a
// timer request on the device. On failure everything is given back and the
// starter is told, so it never waits for a worker that is not there.
bool SetUpTimerWorker(std::promise<bool>* ready, Task* me, int* bitOut, MsgPort** portOut, TimerRequest* req) {
    int bit = me->AllocSignal();
    MsgPort* port = bit >= 0 ? MsgPort::Create() : nullptr;
    bool device = port && vlhost::TimerDeviceOpen();
    if (!device) {
        MsgPort::Delete(port);
        if (bit >= 0) me->FreeSignal(bit);
        ready->set_value(false);
        return false;
    }
    vlhost::TimerInit(req, port);
    *bitOut = bit;
    *portOut = port;
    // Success is not reported here: the caller answers the promise after publishing itself, so a
    // starter told true can signal the worker at once.
    return true;
}

void WaitTaskEntry(void* arg) {
    auto* ready = static_cast<std::promise<bool>*>(arg);
    Task* me = vlhost::CurrentTask();
    int bit = -1;
    MsgPort* port = nullptr;
    TimerRequest req;
    if (!SetUpTimerWorker(ready, me, &bit, &port, &req)) return;
    gWait.requestBit.store(bit);
    gWait.published.store(me);
    ready->set_value(true);

    const uint32_t portMask = port->sigMask();
    const uint32_t requestMask = 1u << bit;
    // pending says that the request is out; running is the number of the wait it times.
    bool pending = false;
    uint32_t running = 0;
    for (;;) {
        uint32_t got = me->Wait(portMask | requestMask);
        // The port's signal alone proves nothing, as an aborted request may have left it behind.
        if ((got & portMask) && pending && vlhost::TimerCheck(&req)) {
            vlhost::TimerWait(&req);
            pending = false;
            // Stored before the signal, so that the main task finds the number when it wakes.
            gWait.completedWait.store(running);
            vlPlatform.mainTask->Signal(1u << vlPlatform.waitDoneSignal);
        }
        if (got & requestMask) {
            int32_t ms = gWait.requestedMs.load();
            // WaitTimeout raises negative times to 0, so -1 can only come from StopWaitTask.
            if (ms == -1) break;
            running = gWait.requestedWait.load();
            if (pending) {
                // Replaced by the new wait: no wait-done for the old one.
                vlhost::TimerAbort(&req);
                vlhost::TimerWait(&req);
            }
            vlhost::TimerSend(&req, static_cast<uint64_t>(ms < 0 ? 0 : ms) * 1000u);
            pending = true;
        }
    }
    if (pending) {
        vlhost::TimerAbort(&req);
        vlhost::TimerWait(&req);
    }
    vlhost::TimerDeviceClose();
    MsgPort::Delete(port);
    me->FreeSignal(bit);
    gWait.published.store(nullptr);
}

}  // namespace

// False only when the process could not start.
bool StartWaitTask() {
    std::promise<bool> ready;
    auto started = ready.get_future();
    gWait.requestedMs.store(-1);
    gWait.process = vlhost::Process::Start("Vantaloom wait task", WaitTaskEntry, &ready);
    if (!gWait.process) return false;
    if (!started.get()) {
        // The task could not set itself up; timed waits then return at once.
        vlhost::Process::Join(gWait.process);
        gWait.process = nullptr;
    }
    return true;
}

void StopWaitTask() {
    if (!gWait.process) return;
    gWait.requestedMs.store(-1);
    // A process is kept only after a successful set-up, so the published task is there to signal.
    gWait.published.load()->Signal(1u << gWait.requestBit.load());
    vlhost::Process::Join(gWait.process);
    gWait.process = nullptr;
}

bool WaitTaskRunning() { return gWait.published.load() != nullptr; }

// Gives 0 when the time is up, or at once without a wait task, and ERR_USERABORT when the
// program's events ask to stop.
int WaitTimeout(vlState* L, int32_t milliseconds) {
    Task* waitTask = gWait.published.load();
    if (!waitTask) return 0;
    const uint32_t doneMask = 1u << vlPlatform.waitDoneSignal;
    // A completion left over from an earlier wait that ended by a break
    // must not end this one.
    vlPlatform.mainTask->SetSignal(0, doneMask);
    uint32_t number = gWait.requestedWait.load() + 1;
    // Number and time must both be in place before the signal, since the worker reads them when it
    // wakes.
    gWait.requestedWait.store(number);
    gWait.requestedMs.store(milliseconds < 0 ? 0 : milliseconds);
    waitTask->Signal(1u << gWait.requestBit.load());
    for (;;) {
        uint32_t got = WaitSignals(L, doneMask);
        // If wait 7 was given up and its completion arrives during wait 8, the numbers differ and
        // the loop goes on.
        if ((got & doneMask) && gWait.completedWait.load() == number) return 0;
        if (HandleOSMessages(L)) return ERR_USERABORT;
    }
}

// ---------------------------------------------------------------------------
// Fire task

namespace {

struct FireTaskState {
    vlhost::Process* process = nullptr;
    std::atomic<Task*> published{nullptr};
    std::atomic<int> quitBit{-1};
    // Who wants the ticks; the worker never reads these.
    bool slots[2] = {false, false};
};
FireTaskState gFire;

constexpr uint64_t kFireTickUs = 20000;

void FireTaskEntry(void* arg) {
    auto* ready = static_cast<std::promise<bool>*>(arg);
    Task* me = vlhost::CurrentTask();
    int bit = -1;
    MsgPort* port = nullptr;
    TimerRequest req;
    if (!SetUpTimerWorker(ready, me, &bit, &port, &req)) return;
    gFire.quitBit.store(bit);
    gFire.published.store(me);
    ready->set_value(true);

    const uint32_t quitMask = 1u << bit;
    for (;;) {
        // Sent anew after each tick, so the period is 20 ms plus the loop's own time.
        vlhost::TimerSend(&req, kFireTickUs);
        uint32_t got = me->Wait(port->sigMask() | quitMask);
        // Leaves without waiting for the current tick; the request is taken back below.
        if (got & quitMask) break;
        vlhost::TimerWait(&req);
        SignalMainTask();
    }
    vlhost::TimerAbort(&req);
    vlhost::TimerWait(&req);
    vlhost::TimerDeviceClose();
    MsgPort::Delete(port);
    me->FreeSignal(bit);
    gFire.published.store(nullptr);
}

}  // namespace

int StartFireTask(void*, int slot) {
    if (slot < 0 || slot > 1) return 0;
    // One task serves both slots, so only the first user starts it.
    if (!gFire.slots[0] && !gFire.slots[1] && !gFire.process) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        gFire.process = vlhost::Process::Start("Vantaloom fire task", FireTaskEntry, &ready);
        if (!gFire.process) return ERR_ADDTASK;
        if (!started.get()) {
            vlhost::Process::Join(gFire.process);
            gFire.process = nullptr;
            return ERR_ADDTASK;
        }
    }
    // Set only once the task runs, so a failed start leaves the slot free.
    gFire.slots[slot] = true;
    return 0;
}

void StopFireTask(void*, int slot) {
    if (slot < 0 || slot > 1) return;
    gFire.slots[slot] = false;
    if (!gFire.slots[0] && !gFire.slots[1]) StopFireTaskNow();
}

void StopFireTaskNow() {
    // Cleared even without a task, so that the next StartFireTask starts afresh.
    gFire.slots[0] = gFire.slots[1] = false;
    if (!gFire.process) return;
    gFire.published.load()->Signal(1u << gFire.quitBit.load());
    vlhost::Process::Join(gFire.process);
    gFire.process = nullptr;
}

bool FireTaskRunning() { return gFire.published.load() != nullptr; }
