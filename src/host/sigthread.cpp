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
    sigset_t taken;
    sigset_t savedMask;
    bool running = false;
};

SignalThread gSig;

// SIGINT, SIGTERM, and SIGHUP unless the program was started to ignore it
// (nohup): a run whose terminal closes then goes on as it was asked to.
void TakenSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    struct sigaction hangUp = {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaddset(set, SIGHUP);
}

void Run(void*) {
    for (;;) {
        int sig = 0;
        if (sigwait(&gSig.taken, &sig) != 0) continue;
        if (gSig.stopping.load()) return;
        if (sig == SIGINT) gSig.target->Signal(SIGF_CTRL_C);
        else if (sig == SIGTERM || sig == SIGHUP) gSig.target->Signal(SIGF_QUIT);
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

}  // namespace vlhost
