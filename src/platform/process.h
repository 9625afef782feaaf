// Worker processes with a start-up handshake, signal objects, semaphores
// and the call that wakes the main task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/port.h"
#include "host/task.h"

// The start-up record of one worker process, shared by parent and worker;
// ownership passes with the message.
struct vlChildProcess {
    vlhost::Process* process;
    vlhost::MsgPort* commandPort;  // made by the worker on start-up
    vlhost::MsgPort* parentPort;
    void* userData;
    vlhost::Message message;
    int16_t command;   // -2 start, -1 quit
    vlChildProcess* self;
    int32_t ok;        // 1 once the worker reported ready
    bool debugConsole;
};

constexpr int16_t VL_CHILD_START = -2;
constexpr int16_t VL_CHILD_QUIT = -1;

// A signal bit that one task waits on and any task sets.
struct vlSignal {
    vlhost::Task* task;
    int8_t bit;
};

using vlSemaphore = vlhost::Semaphore;

// Starts entry on a new worker and waits for it to report ready. NULL when
// the record or the worker cannot be had, or the worker gave up; nothing
// is left behind then. The stack size is the system's (worker threads get
// a full stack).
vlChildProcess* CreateChildProcess(void (*entry)(), const char* name, void* userData, vlhost::MsgPort* parentPort,
                                   uint32_t stackSize);
// Sends the quit command, waits for the worker's answer and for the worker
// to end, and frees the record.
void StopChildProcess(vlChildProcess* child);
// Stops workers that signal one another (NULL entries are skipped): each is
// sent the quit command, then every answer is awaited, and only then are
// the threads joined and the records freed. Stopped one after another, a
// worker still running could signal the task of one already freed.
void StopChildProcesses(vlChildProcess* const* children, int count);

// Worker side.
vlChildProcess* ChildStartup(void* ignored, int debug);
void* ChildGetUserData(vlChildProcess* child);
void ChildSignalReady(vlChildProcess* child);
int ChildCheckSignal(vlChildProcess* child);
vlhost::Message* ChildGetMsg(vlChildProcess* child);
void ChildExit(vlChildProcess* child, int ignored);
void ChildPrintf(vlChildProcess* child, const char* format, ...) __attribute__((format(printf, 2, 3)));

vlSignal* CreateSignalObject();
void DeleteSignalObject(vlSignal* signal);
void SendSignal(vlSignal* signal);
// Releases the semaphore (once), waits for the signal or the worker's
// command-port signal, obtains the semaphore again; -1 when the command
// port's signal (the quit request) was among those received, else 0.
int WaitSignalUnlocked(vlSignal* signal, vlSemaphore* semaphore, vlChildProcess* child);
// Wakes the main wait. Any thread.
void SignalMainTask();
void BoostTaskPriority();

vlSemaphore* CreateSemaphore();
void DeleteSemaphore(vlSemaphore* semaphore);
void LockSemaphore(vlSemaphore* semaphore);
void UnlockSemaphore(vlSemaphore* semaphore);
