// The floor of the platform layer: the program's allocation pair, the
// platform start-up that creates the shared ports, signals and worker
// tasks, the shut-down that takes them apart again, and the process-wide
// values the rest of the layer reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/port.h"
#include "host/task.h"
#include "host/timer.h"

struct vlState;

// Process-wide values of the layer. Everything starts absent; InitPlatform
// creates, ShutdownPlatform destroys. Other subsystems add their ports here
// when they create them, so that the main wait includes them.
struct vlPlatformState {
    // The task that ran InitPlatform; signals meant for the main task go
    // to it. Its sleeper may be replaced (a window system's event wait).
    vlhost::Task* mainTask = nullptr;
    // Replies of every timer node and millisecond delay arrive here.
    vlhost::MsgPort* mainTimerPort = nullptr;
    // The request every timer node and delay copies.
    vlhost::TimerRequest* timerTemplate = nullptr;
    bool timerDeviceOpen = false;
    // Worker processes reply their start-up and quit messages here.
    vlhost::MsgPort* childReplyPort = nullptr;
    // Signal bits of the main task: a timed wait ended; wake the main wait.
    int waitDoneSignal = -1;
    int wakeUpSignal = -1;
    bool signalThread = false;
    // Wait sources owned by other subsystems (absent until they exist).
    vlhost::MsgPort* windowPort = nullptr;
    vlhost::MsgPort* appWindowPort = nullptr;
    vlhost::MsgPort* commodityPort = nullptr;
    vlhost::MsgPort* arexxPort = nullptr;
    // Signal bits that plug-in hooks asked the main wait to include.
    uint32_t pluginWaitMask = 0;
    // Quit switches (platform attributes 8, 9 and 10).
    int32_t quitOnCtrlC = 1;
    int32_t quitOnLeftClick = 0;
    int32_t quitOnEsc = 0;
    // A frames-per-second limit is set (platform attribute 16).
    bool fpsLimit = false;
};

extern vlPlatformState vlPlatform;

// The allocator of the whole program: a block of at least size bytes,
// zero-filled when clear is non-zero, or NULL when memory is short (callers
// report ERR_MEM).
void* AllocMemory(size_t size, int clear);
// The same for count elements of elemSize bytes; NULL also when the
// product does not fit.
void* AllocMemoryArray(size_t count, size_t elemSize, int clear);
// An uncleared block for a picture's pixels, given back with FreeMemory
// too: a large one on the system's large pages where it has them.
void* AllocPictureMemory(size_t size);
// Maps a large block's pages at once before it is written from end to end
// (vlhost::PrefaultForWrite).
void PrefaultPictureMemory(void* block, size_t size);
// Gives back a block of AllocMemory or AllocPictureMemory; NULL does
// nothing.
void FreeMemory(void* block);
// For tests: while set, AllocMemory, AllocMemoryArray and
// AllocPictureMemory ask it first (any
// thread, with the size) and fail as if memory were short when it answers
// true.
extern std::atomic<bool (*)(size_t size)> AllocMemoryFailsForTesting;

// Starts the layer on the calling thread, which becomes the main task.
// 0 or an ERR code; after a failure what was made stays for
// ShutdownPlatform.
int InitPlatform();
// Stops every task the layer started and frees everything InitPlatform
// made; also after a failed InitPlatform. Runs on the main task, through
// PlatformEndingSteps in their order.
void ShutdownPlatform();

// The steps of ShutdownPlatform. disk: the step changes what is on the
// disk. The signal thread (host/sigthread.h) stops at the step marked
// stopsSignals, after every disk step: an ending signal that comes during
// them is taken, never ends the process half-way, and starts the clock of
// the forced end, which bounds them (T: is removed until a deadline). The
// player leaves the signals blocked after the stop.
struct vlPlatformEndingStep {
    const char* name;
    void (*run)();
    bool disk;
    bool stopsSignals;
};
extern const vlPlatformEndingStep PlatformEndingSteps[];
extern const size_t PlatformEndingStepCount;
// For tests: called with each step's index before the step runs.
extern void (*PlatformEndingStepHookForTesting)(size_t step);

// For tests: when n > 0, the n-th fallible step of InitPlatform fails as if
// its resource could not be had. 0 (the default) fails nothing.
extern int PlatformFailStepForTesting;

// The full path of the running program (at most size - 1 characters).
void GetProgramPath(char* buffer, size_t size);
// Creates a fresh empty temporary file, exclusively, in the run's private
// temporary directory (T:, removed by ShutdownPlatform) and writes its name;
// the buffer is left empty when that fails.
void MakeTempFileName(char* buffer, size_t size);
// Runs the function on top of the stack in a protected call without
// arguments or results; 0 or the ERR code that ended it.
int RunProtectedCall(vlState* L);
// Stands for a call into a kind of plug-in this platform never loads.
int ReturnZero(void* function, int argc, ...);
// The display library's hook after an input reset; nothing to do here.
void NoOp(void* display);
