/*
 * Puts the main task to sleep on one combined signal mask and turns break and quit signals into
 * the shared flag AbortRequested. Both waits and both message pumps compose the displays before
 * they block or look for work. WaitSignals returns the signals that arrived, WaitReadable only
 * reports on its descriptor, and the pumps hand over to OSMessageHandler once one is installed.
 */
#include "platform/wait.h"

#include <errno.h>
#include <poll.h>

#include "platform/clipboard.h"
#include "platform/displayrec.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "vm/vmhost.h"

namespace {

uint32_t PortMask(const vlhost::MsgPort* port) { return port ? port->sigMask() : 0; }

}  // namespace

// Built anew at each call, so a port created or deleted between two waits is taken into account.
uint32_t MainWaitMask() {
    uint32_t mask = PortMask(vlPlatform.windowPort) | PortMask(vlPlatform.mainTimerPort) |
                    PortMask(vlPlatform.arexxPort) | ScriptPortWaitMask() | PortMask(vlPlatform.appWindowPort) |
                    PortMask(vlPlatform.commodityPort) | vlPlatform.pluginWaitMask | vlhost::SIGF_CTRL_C |
                    vlhost::SIGF_QUIT;
    // wakeUpSignal is a bit number, negative while there is none: 5 would add 0x20.
    if (vlPlatform.wakeUpSignal >= 0) mask |= 1u << vlPlatform.wakeUpSignal;
    return mask;
}

uint32_t WaitSignals(vlState* L, uint32_t extraMask) {
    ComposeDisplays(L, 0);
    vlhost::Task* me = vlPlatform.mainTask ? vlPlatform.mainTask : vlhost::CurrentTask();
    uint32_t got = me->Wait(MainWaitMask() | extraMask);
    if (got & (vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT)) AbortRequested.store(1);
    return got;
}

bool WaitReadable(vlState* L, int fd, uint32_t extraMask, int ms) {
    ComposeDisplays(L, 0);
    vlhost::Task* me = vlPlatform.mainTask ? vlPlatform.mainTask : vlhost::CurrentTask();
    const uint32_t mask = MainWaitMask() | extraMask;
    // Armed before the signal word is read: in the other order a signal arriving between the two
    // could go unnoticed until ms had passed.
    const int wake = me->BeginPollWake(mask);
    bool readable = false;
    // A signal sent before the wake-up descriptor was armed is in the word.
    if (wake >= 0 && (me->SetSignal(0, 0) & mask) == 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        int n;
        do n = poll(p, 2, ms);
        while (n < 0 && errno == EINTR);
        // poll also sets revents for a hang-up or an error, so true does not promise that a read
        // will deliver data.
        readable = n > 0 && p[0].revents != 0;
    }
    me->EndPollWake();
    return readable;
}

void TakeBreakSignals() {
    constexpr uint32_t kBreak = vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT;
    vlhost::Task* main = vlPlatform.mainTask;
    // SetSignal clears both bits and returns the word as it was, so one request is taken once.
    if (main != nullptr && (main->SetSignal(0, kBreak) & kBreak) != 0) AbortRequested.store(1);
}

void (*BreakAskedForTesting)() = nullptr;

int BreakRequested() {
    if (BreakAskedForTesting != nullptr) BreakAskedForTesting();
    constexpr uint32_t kBreak = vlhost::SIGF_CTRL_C | vlhost::SIGF_QUIT;
    vlhost::Task* main = vlPlatform.mainTask != nullptr ? vlPlatform.mainTask : vlhost::CurrentTask();
    // Reading the word is a plain load; only a request there is taken.
    if ((main->SetSignal(0, 0) & kBreak) != 0 && (main->SetSignal(0, kBreak) & kBreak) != 0) AbortRequested.store(1);
    return AbortRequested.load() != 0 ? 1 : 0;
}

int (*OSMessageHandler)(vlState* L) = nullptr;

namespace {

int PassOSMessages(vlState* L) {
    PollClipboardChange();
    if (OSMessageHandler) return OSMessageHandler(L);
    return AbortRequested.load() ? 1 : 0;
}

}  // namespace

int HandleOSMessages(vlState* L) {
    ComposeDisplays(L, 0);
    return PassOSMessages(L);
}

int HandleOSMessagesPaced(vlState* L) {
    ComposeDisplays(L, 1);
    return PassOSMessages(L);
}
