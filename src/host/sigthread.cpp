#include "host/sigthread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "host/task.h"

namespace vlhost {

namespace {

struct SignalThread {
    std::thread thread;
    Task* target = nullptr;
    std::atomic<bool> stopping{false};
    sigset_t savedMask;
    bool running = false;
};

SignalThread gSig;

void TakenSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
}

void Run(void*) {
    sigset_t set;
    TakenSignals(&set);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (gSig.stopping.load()) return;
        if (sig == SIGINT) gSig.target->Signal(SIGF_CTRL_C);
        else if (sig == SIGTERM) gSig.target->Signal(SIGF_QUIT);
    }
}

}  // namespace

bool StartSignalThread(Task* target) {
    if (gSig.running) return false;
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, nullptr);

    sigset_t set;
    TakenSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, &gSig.savedMask);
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

}  // namespace vlhost
