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
    std::atomic<bool> stopping{false};
    sigset_t taken;
    sigset_t savedMask;
    bool running = false;
};

SignalThread gSig;

std::atomic<int> gGraceMs{0};
std::atomic<int> gEndStatus{0};
std::atomic<void (*)()> gSteps[8];

// SIGINT, SIGTERM, and SIGHUP unless the program was started to ignore it
// (nohup): a run whose terminal closes then goes on as it was asked to.
void TakenSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaddset(set, SIGHUP);
}

// The monotonic clock in milliseconds (never the tests' virtual clock: the
// grace period is real time).
int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] void ForcedEnd() {
    RunForcedEndSteps();
    // Nothing of the process's own exit runs: the main task may be
    // anywhere, also in the objects that exit would destroy.
    _exit(gEndStatus.load());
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
        const int grace = gGraceMs.load();
        if (deadline < 0 && grace > 0) deadline = MonotonicMs() + grace;
    }
}

}  // namespace

bool StartSignalThread(Task* target) {
    if (gSig.running) return false;
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);

    TakenSignals(&gSig.taken);
    pthread_sigmask(SIG_BLOCK, &gSig.taken, &gSig.savedMask);
    gSig.target = target;
    gSig.stopping.store(false);
    if (!StartServiceThread(gSig.thread, Run, nullptr)) {
        pthread_sigmask(SIG_SETMASK, &gSig.savedMask, nullptr);
        return false;
    }
    gSig.running = true;
    return true;
}

void StopSignalThread() {
    if (!gSig.running) return;
    gSig.stopping.store(true);
    // Directed at the thread itself, so only its sigwait can take it.
    pthread_kill(gSig.thread.native_handle(), SIGTERM);
    gSig.thread.join();
    gSig.running = false;
    pthread_sigmask(SIG_SETMASK, &gSig.savedMask, nullptr);
}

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

}  // namespace vlhost
