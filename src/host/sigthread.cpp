#include "host/sigthread.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/task.h"

namespace vlhost {

namespace {

struct SignalThread {
    std::thread thread;
    Task* target = nullptr;
    // The thread that started this one: the task a forced end holds.
    pthread_t starter;
    std::atomic<bool> stopping{false};
    sigset_t taken;
    sigset_t savedMask;
    struct sigaction savedHold;
    bool running = false;
};

SignalThread gSig;

std::atomic<int> gGraceMs{0};
std::atomic<int> gEndStatus{0};
std::atomic<void (*)()> gSteps[8];
std::atomic<bool> gLeaveBlocked{false};
// When the first ending signal was taken (MonotonicMs), -1 before.
std::atomic<int64_t> gFirstSignalMs{-1};
std::atomic<bool> gForcedEndBegun{false};
std::atomic<bool> gStarterHeld{false};
// Whether the hold signal's handler is installed (the signal thread runs):
// only then may the starting thread be sent it.
std::atomic<bool> gHoldable{false};

// The signal that holds the starting thread at a forced end: one of the
// real-time signals, which nothing else of the program uses.
int HoldSignal() { return SIGRTMIN + 3; }

// Never returns: the thread stays where the signal found it until the
// process ends. Only async-signal-safe calls.
void HoldHere(int) {
    gStarterHeld.store(true);
    sigset_t all;
    sigfillset(&all);
    for (;;) sigsuspend(&all);
}

// SIGINT, SIGTERM, and SIGHUP unless the program was started to ignore it
// (nohup): a run whose terminal closes then goes on as it was asked to.
void TakenSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaddset(set, SIGHUP);
}

// Holds the starting thread: sends it the hold signal and waits for it to
// be held, at most 100 ms (a thread in an uninterruptible wait takes it
// only when that ends; the steps then go on with their bounded locks).
void HoldStarter() {
    if (pthread_kill(gSig.starter, HoldSignal()) != 0) return;
    for (int i = 0; i < 100 && !gStarterHeld.load(); i++) usleep(1000);
}

[[noreturn]] void ForcedEnd() {
    // The status is the one the run had when the forced end began: what the
    // main task does from here on never decides it.
    const int status = gEndStatus.load();
    HoldStarter();
    gForcedEndBegun.store(true);
    RunForcedEndSteps();
    // Nothing of the process's own exit runs: the main task may be
    // anywhere, also in the objects that exit would destroy.
    _exit(status);
}

// The next signal taken; 0 when the deadline (a monotonic time in ms, or
// -1 for none) passed first.
int NextSignal(int64_t deadline) {
    for (;;) {
        int sig = 0;
        if (deadline < 0) {
            if (sigwait(&gSig.taken, &sig) == 0) return sig;
            continue;
        }
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) return 0;
        const timespec wait = {time_t(left / 1000), long(left % 1000) * 1000000};
        sig = sigtimedwait(&gSig.taken, nullptr, &wait);
        if (sig > 0) return sig;
    }
}

void Run(void*) {
    int64_t deadline = -1;
    for (;;) {
        const int sig = NextSignal(deadline);
        if (gSig.stopping.load()) return;
        if (sig == 0) ForcedEnd();
        if (sig == SIGINT) gSig.target->Signal(SIGF_CTRL_C);
        else if (sig == SIGTERM || sig == SIGHUP) gSig.target->Signal(SIGF_QUIT);
        // Only the first signal starts the clock: later ones are taken and
        // change nothing.
        const int grace = gGraceMs.load();
        if (deadline < 0 && grace > 0) {
            const int64_t now = MonotonicMs();
            gFirstSignalMs.store(now);
            deadline = now + grace;
        }
    }
}

}  // namespace

int64_t MonotonicMs() {
    // Never the tests' virtual clock: these times are real.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool StartSignalThread(Task* target) {
    if (gSig.running) return false;
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);

    TakenSignals(&gSig.taken);
    pthread_sigmask(SIG_BLOCK, &gSig.taken, &gSig.savedMask);
    gSig.target = target;
    gSig.starter = pthread_self();
    gSig.stopping.store(false);
    gFirstSignalMs.store(-1);
    gForcedEndBegun.store(false);
    gStarterHeld.store(false);
    struct sigaction hold = {};
    hold.sa_handler = HoldHere;
    sigfillset(&hold.sa_mask);
    sigaction(HoldSignal(), &hold, &gSig.savedHold);
    sigset_t holdSet;
    sigemptyset(&holdSet);
    sigaddset(&holdSet, HoldSignal());
    pthread_sigmask(SIG_UNBLOCK, &holdSet, nullptr);
    if (!StartServiceThread(gSig.thread, Run, nullptr)) {
        sigaction(HoldSignal(), &gSig.savedHold, nullptr);
        pthread_sigmask(SIG_SETMASK, &gSig.savedMask, nullptr);
        return false;
    }
    gSig.running = true;
    gHoldable.store(true);
    return true;
}

void StopSignalThread() {
    if (!gSig.running) return;
    gHoldable.store(false);
    gSig.stopping.store(true);
    // Directed at the thread itself, so only its sigwait can take it.
    pthread_kill(gSig.thread.native_handle(), SIGTERM);
    gSig.thread.join();
    gSig.running = false;
    sigaction(HoldSignal(), &gSig.savedHold, nullptr);
    if (!gLeaveBlocked.load()) pthread_sigmask(SIG_SETMASK, &gSig.savedMask, nullptr);
}

void LeaveSignalsBlockedAtStop(bool leave) { gLeaveBlocked.store(leave); }

void SetForcedEnd(int graceMs) { gGraceMs.store(graceMs > 0 ? graceMs : 0); }

void SetForcedEndStatus(int status) { gEndStatus.store(status); }

void AddForcedEndStep(void (*step)()) {
    for (auto& slot : gSteps) {
        void (*expected)() = nullptr;
        if (slot.load() == step || slot.compare_exchange_strong(expected, step) || expected == step) return;
    }
}

void RunForcedEndSteps() {
    for (auto& slot : gSteps) {
        if (void (*step)() = slot.load()) step();
    }
}

void EndProcessNow(int status) {
    bool expected = false;
    if (!gForcedEndBegun.compare_exchange_strong(expected, true)) {
        // A forced end that began already ends the process.
        for (;;) pause();
    }
    if (gHoldable.load() && pthread_equal(pthread_self(), gSig.starter) == 0) HoldStarter();
    RunForcedEndSteps();
    _exit(status);
}

int64_t EndingDeadlineMs(int afterMs) {
    const int64_t first = gFirstSignalMs.load();
    return first < 0 ? -1 : first + afterMs;
}

bool ForcedEndBegun() { return gForcedEndBegun.load(); }

bool ForcedEndHoldsStarter() { return gStarterHeld.load(); }

}  // namespace vlhost
