/*
 * Completes timer messages by due time, on the real monotonic clock or on a virtual one moved by
 * hand. Requests wait in a sorted queue; one mutex guards it together with the virtual clock and
 * the open count. A request leaves the queue through the service thread, a clock advance or an
 * abort, and each path replies its message to the request's port, where TimerWait sleeps. The
 * service thread runs from the first open to the last close.
 */
#include "host/timer.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "host/task.h"

namespace vlhost {

namespace {

uint64_t RealNowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The set treats requests that compare equal as duplicates, so order also keeps two with the same
// due time apart: both due at 5000 with orders 3 and 4 stay queued, 3 first. Neither field may
// change while the request is queued, or erase would not find it.
struct DueOrder {
    bool operator()(const TimerRequest* a, const TimerRequest* b) const {
        if (a->dueUs != b->dueUs) return a->dueUs < b->dueUs;
        return a->order < b->order;
    }
};

// The device: one service thread that completes requests by the real
// clock; with the virtual clock on it only sleeps, and Advance completes.
struct Device {
    std::mutex mutex;
    std::condition_variable cv;          // wakes the service thread
    std::condition_variable pendingCv;   // wakes TimerWaitPending
    std::set<TimerRequest*, DueOrder> queue;
    uint64_t nextOrder = 0;
    int opens = 0;
    bool stop = false;
    std::thread thread;
    bool virtualOn = false;
    uint64_t virtualNow = 0;
};

Device& Dev() {
    static Device* d = new Device();  // never destroyed: used until exit
    return *d;
}

// For callers that already hold the mutex; NowUs would lock it a second time and deadlock.
uint64_t NowLocked(Device& d) { return d.virtualOn ? d.virtualNow : RealNowUs(); }

// Completes req; called with the device lock held.
void CompleteLocked(Device& d, TimerRequest* req, bool aborted) {
    d.queue.erase(req);
    req->pending = false;
    req->aborted = aborted;
    // The reply comes last because the port's owner may take the message and reuse the request
    // from then on.
    ReplyMsg(&req->msg);
}

void CompleteDueLocked(Device& d, uint64_t now) {
    while (!d.queue.empty() && (*d.queue.begin())->dueUs <= now) CompleteLocked(d, *d.queue.begin(), false);
}

void ServiceThread(void*) {
    Device& d = Dev();
    std::unique_lock<std::mutex> lock(d.mutex);
    while (!d.stop) {
        if (d.virtualOn) {
            d.cv.wait(lock);
            continue;
        }
        CompleteDueLocked(d, RealNowUs());
        if (d.queue.empty()) {
            d.cv.wait(lock);
        } else {
            // steady_clock is CLOCK_MONOTONIC on Linux, the clock of dueUs.
            auto due = std::chrono::steady_clock::time_point(std::chrono::microseconds((*d.queue.begin())->dueUs));
            // The wait releases the mutex. A send or a clock switch ends it early, and the loop
            // then works out the earliest due time afresh.
            d.cv.wait_until(lock, due);
        }
    }
}

}  // namespace

uint64_t NowUs() {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    return NowLocked(d);
}

namespace {
std::atomic<uint64_t> gFixedWallClockUs{0};
}  // namespace

void SetWallClockForTesting(uint64_t us) { gFixedWallClockUs.store(us); }

uint64_t WallClockUs() {
    if (const uint64_t fixed = gFixedWallClockUs.load(); fixed != 0) return fixed;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void VirtualClockOn() {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    // A second call keeps the virtual time reached so far.
    if (d.virtualOn) return;
    d.virtualNow = RealNowUs();
    d.virtualOn = true;
    d.cv.notify_all();
}

void VirtualClockOff() {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.virtualOn = false;
    // Gets the service thread out of its untimed wait. Due times stay as they were: one set at
    // 6000000 virtual still waits until the real clock reads 6000000.
    d.cv.notify_all();
}

bool VirtualClockActive() {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.virtualOn;
}

void VirtualClockAdvance(uint64_t us) {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.virtualOn) return;
    // The clock jumps in one step. Going from 1000 by 500 completes requests due at 1200 and 1500,
    // and a follow-up of 100 sent afterwards is due at 1600, not 1300.
    d.virtualNow += us;
    CompleteDueLocked(d, d.virtualNow);
}

void TimerInit(TimerRequest* req, MsgPort* replyPort) {
    *req = TimerRequest{};
    req->msg.replyPort = replyPort;
    req->msg.kind = MSGKIND_TIMER;
    req->msg.length = sizeof(TimerRequest);
}

bool TimerDeviceOpen() {
    Device& d = Dev();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.opens++ > 0) return true;
    d.stop = false;
    lock.unlock();
    if (StartServiceThread(d.thread, ServiceThread, nullptr)) return true;
    lock.lock();
    // Takes the count back so that a later open tries to start the thread again.
    --d.opens;
    return false;
}

void TimerDeviceClose() {
    Device& d = Dev();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (d.opens == 0 || --d.opens > 0) return;
    d.stop = true;
    d.cv.notify_all();
    // The service thread needs the mutex to leave its wait and see stop; joining with it held
    // would deadlock.
    lock.unlock();
    if (d.thread.joinable()) d.thread.join();
}

void TimerSend(TimerRequest* req, uint64_t delayUs) {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    uint64_t now = NowLocked(d);
    // Stops at the maximum instead of wrapping: with now at 1000, a delay of UINT64_MAX would
    // otherwise come out as 999, already past.
    req->dueUs = delayUs > UINT64_MAX - now ? UINT64_MAX : now + delayUs;
    req->order = d.nextOrder++;
    req->pending = true;
    req->aborted = false;
    req->msg.type = NT_MESSAGE;
    // A delay of 0 ends here without entering the queue, so it needs no service thread.
    if (req->dueUs <= now) {
        req->pending = false;
        ReplyMsg(&req->msg);
        return;
    }
    d.queue.insert(req);
    // The new request may be due before the one the service thread is sleeping for.
    d.cv.notify_all();
    d.pendingCv.notify_all();
}

void TimerAbort(TimerRequest* req) {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (req->pending) CompleteLocked(d, req, true);
}

bool TimerCheck(TimerRequest* req) {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    return !req->pending;
}

// The port's signal may stand for another message, so the request is checked after every wake. A
// reply that lands between the check and the Wait leaves its bit set, and Wait returns at once.
void TimerWait(TimerRequest* req) {
    MsgPort* port = req->msg.replyPort;
    // The device replies under its lock, so once the request is no longer
    // pending its reply is on the port (or its owner already took it).
    while (!TimerCheck(req)) port->owner()->Wait(port->sigMask());
    port->Remove(&req->msg);
    // Waiting took the port's signal; give it back for other messages.
    if (!port->Empty()) port->owner()->SetSignal(port->sigMask(), port->sigMask());
}

size_t TimerPendingCount() {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.queue.size();
}

void TimerWaitPending(size_t n) {
    Device& d = Dev();
    std::unique_lock<std::mutex> lock(d.mutex);
    d.pendingCv.wait(lock, [&] { return d.queue.size() >= n; });
}

// The request lives on this stack frame, so TimerWait has to finish before the function returns.
// With the virtual clock on, the sleep lasts until an advance reaches the due time.
void DelayUs(uint64_t us) {
    if (us == 0) return;
    MsgPort* port = MsgPort::Create();
    if (!port) return;
    if (TimerDeviceOpen()) {
        TimerRequest req;
        TimerInit(&req, port);
        TimerSend(&req, us);
        TimerWait(&req);
        TimerDeviceClose();
    }
    MsgPort::Delete(port);
}

}  // namespace vlhost
