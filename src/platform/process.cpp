/*
 * Runs workers that share one record with their parent, and wraps signals and semaphores.
 * CreateChildProcess sends the record's message to the new worker's process port; ChildStartup
 * takes it there and makes the command port, and the worker replies through ChildSignalReady or,
 * when it gives up, through ChildExit. Stopping sends the same message again, now to the command
 * port, and ChildExit is the reply. Whoever holds the message owns the record, so each side
 * touches it only between receiving and replying, and the parent joins the thread before freeing
 * it.
 */
#include "platform/process.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "platform/platform.h"

using vlhost::Message;
using vlhost::MsgPort;
using vlhost::Task;

namespace {

void ChildTrampoline(void* arg) { reinterpret_cast<void (*)()>(arg)(); }

// Puts the record's message on port.
void SendCommand(vlChildProcess* child, MsgPort* port) {
    child->message.replyPort = child->parentPort;
    child->message.length = sizeof(vlChildProcess);
    child->message.type = vlhost::NT_MESSAGE;
    child->self = child;
    port->Put(&child->message);
}

// Waits on the parent port until the worker has replied the record's
// message.
void AwaitReply(vlChildProcess* child) {
    MsgPort* parent = child->parentPort;
    // Other workers may reply on the same port: wait for this reply.
    while (!parent->Remove(&child->message)) parent->owner()->Wait(parent->sigMask());
    // The Wait above took the port's signal, which may have stood for replies of other workers
    // still queued here. Setting it again keeps a later wait for those from sleeping.
    if (!parent->Empty()) parent->owner()->SetSignal(parent->sigMask(), parent->sigMask());
}

void SendAndAwaitReply(vlChildProcess* child, MsgPort* port) {
    SendCommand(child, port);
    AwaitReply(child);
}

}  // namespace

vlChildProcess* CreateChildProcess(void (*entry)(), const char* name, void* userData, MsgPort* parentPort,
                                   uint32_t) {
    void* block = AllocMemory(sizeof(vlChildProcess), 1);
    if (!block) return nullptr;
    auto* child = new (block) vlChildProcess();
    child->parentPort = parentPort;
    child->userData = userData;
    child->process = vlhost::Process::Start(name, ChildTrampoline, reinterpret_cast<void*>(entry));
    if (!child->process) {
        FreeMemory(child);
        return nullptr;
    }
    child->command = VL_CHILD_START;
    SendAndAwaitReply(child, child->process->task()->processPort());
    // ChildSignalReady sets ok to 1 before it replies and ChildExit sets it to 0, so the value is
    // settled once the reply is here.
    if (child->ok == 1) return child;
    // The worker gave up and ends: wait for it, then nothing is left.
    vlhost::Process::Join(child->process);
    FreeMemory(child);
    return nullptr;
}

void StopChildProcess(vlChildProcess* child) { StopChildProcesses(&child, 1); }

void StopChildProcesses(vlChildProcess* const* children, int count) {
    for (int i = 0; i < count; ++i) {
        if (children[i] == nullptr) continue;
        children[i]->command = VL_CHILD_QUIT;
        // The worker must not have called ChildExit on its own before this, as that call deletes
        // the command port and clears the pointer.
        SendCommand(children[i], children[i]->commandPort);
    }
    // A worker that has answered runs none of its code any more (its thread
    // only ends); until all have, every task stays, as any of them may still
    // signal another.
    for (int i = 0; i < count; ++i)
        if (children[i] != nullptr) AwaitReply(children[i]);
    for (int i = 0; i < count; ++i) {
        if (children[i] == nullptr) continue;
        vlhost::Process::Join(children[i]->process);
        FreeMemory(children[i]);
    }
}

vlChildProcess* ChildStartup(void*, int debug) {
    MsgPort* own = vlhost::CurrentTask()->processPort();
    if (!own) return nullptr;
    own->WaitMsg();
    Message* msg = own->Get();
    auto* child = reinterpret_cast<vlChildProcess*>(reinterpret_cast<char*>(msg) - offsetof(vlChildProcess, message));
    child = child->self;
    child->commandPort = MsgPort::Create();
    if (!child->commandPort) {
        // This reply lets CreateChildProcess join and free the record, so a worker that gets null
        // must simply return.
        ChildExit(child, 0);
        return nullptr;
    }
    child->debugConsole = debug != 0;
    return child;
}

void* ChildGetUserData(vlChildProcess* child) { return child->userData; }

void ChildSignalReady(vlChildProcess* child) {
    child->ok = 1;
    vlhost::ReplyMsg(&child->message);
}

int ChildCheckSignal(vlChildProcess* child) {
    uint32_t mask = child->commandPort->sigMask();
    // Clears the port's signal while testing it, so a second call gives 0 until the signal is set
    // again. The message itself stays queued for ChildGetMsg.
    return (vlhost::CurrentTask()->SetSignal(0, mask) & mask) ? 1 : 0;
}

Message* ChildGetMsg(vlChildProcess* child) { return child->commandPort->Get(); }

void ChildExit(vlChildProcess* child, int) {
    MsgPort::Delete(child->commandPort);
    child->commandPort = nullptr;
    child->debugConsole = false;
    child->ok = 0;
    // After the reply the record belongs to the parent again; the parent
    // joins the thread before it frees anything the worker's code uses.
    vlhost::ReplyMsg(&child->message);
}

void ChildPrintf(vlChildProcess* child, const char* format, ...) {
    if (!child || !child->debugConsole) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fflush(stderr);
}

vlSignal* CreateSignalObject() {
    auto* s = static_cast<vlSignal*>(AllocMemory(sizeof(vlSignal), 1));
    if (!s) return nullptr;
    s->task = vlhost::CurrentTask();
    // The bit comes from the calling task, so the object has to be made by the task that will wait
    // on it.
    int bit = s->task->AllocSignal();
    if (bit < 0) {
        FreeMemory(s);
        return nullptr;
    }
    s->bit = static_cast<int8_t>(bit);
    return s;
}

void DeleteSignalObject(vlSignal* signal) {
    if (!signal) return;
    signal->task->FreeSignal(signal->bit);
    FreeMemory(signal);
}

void SendSignal(vlSignal* signal) { signal->task->Signal(1u << signal->bit); }

// Call it with the semaphore held. A quit wins when both signals arrive together, and its message
// is left on the command port for ChildGetMsg. Without a child there is no quit bit and the result
// is 0.
int WaitSignalUnlocked(vlSignal* signal, vlSemaphore* semaphore, vlChildProcess* child) {
    uint32_t quitMask = child ? child->commandPort->sigMask() : 0;
    semaphore->Unlock();
    uint32_t got = vlhost::CurrentTask()->Wait((1u << signal->bit) | quitMask);
    semaphore->Lock();
    return (got & quitMask) ? -1 : 0;
}

void SignalMainTask() {
    if (vlPlatform.mainTask && vlPlatform.wakeUpSignal >= 0)
        vlPlatform.mainTask->Signal(1u << vlPlatform.wakeUpSignal);
}

void BoostTaskPriority() { vlhost::BoostCurrentPriority(); }

vlSemaphore* CreateSemaphore() { return new (std::nothrow) vlSemaphore(); }
void DeleteSemaphore(vlSemaphore* semaphore) { delete semaphore; }
void LockSemaphore(vlSemaphore* semaphore) { semaphore->Lock(); }
void UnlockSemaphore(vlSemaphore* semaphore) { semaphore->Unlock(); }
