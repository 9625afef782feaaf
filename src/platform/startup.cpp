#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "host/joystick.h"
#include "host/memory.h"
#include "host/sigthread.h"
#include "platform/bitmap.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/locale.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/pointer.h"
#include "platform/requester.h"
#include "platform/timers.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

vlPlatformState vlPlatform;
int PlatformFailStepForTesting = 0;

namespace {

// Counts the fallible steps of one InitPlatform run, for the test switch.
int gStep = 0;

bool StepFails() { return ++gStep == PlatformFailStepForTesting; }

void ResetState() { vlPlatform = vlPlatformState{}; }

void FreeMainSignal(int* bit) {
    if (*bit >= 0 && vlPlatform.mainTask) vlPlatform.mainTask->FreeSignal(*bit);
    *bit = -1;
}

}  // namespace

std::atomic<bool (*)(size_t size)> AllocMemoryFailsForTesting{nullptr};

namespace {

bool FailsForTesting(size_t size) {
    bool (*fails)(size_t) = AllocMemoryFailsForTesting.load(std::memory_order_relaxed);
    return fails != nullptr && fails(size);
}

}  // namespace

void* AllocMemory(size_t size, int clear) {
    if (FailsForTesting(size)) return nullptr;
    return vlhost::Alloc(size, clear != 0);
}

void* AllocMemoryArray(size_t count, size_t elemSize, int clear) {
    size_t size;
    if (!vlhost::MulSize(count, elemSize, &size) || FailsForTesting(size)) return nullptr;
    return vlhost::Alloc(size, clear != 0);
}

void* AllocPictureMemory(size_t size) {
    if (FailsForTesting(size)) return nullptr;
    return vlhost::AllocPicture(size);
}

void PrefaultPictureMemory(void* block, size_t size) { vlhost::PrefaultForWrite(block, size); }

void FreeMemory(void* block) { vlhost::Free(block); }

int InitPlatform() {
    ResetState();
    gStep = 0;
    vlPlatform.mainTask = vlhost::CurrentTask();
    // The pixel engine reaches bitmaps and planes through the layer.
    InstallBitmapServices();

    // The timer device: the main timer port, the request template that
    // every node and delay copies, and the device itself.
    vlPlatform.mainTimerPort = StepFails() ? nullptr : vlhost::MsgPort::Create();
    if (!vlPlatform.mainTimerPort) return ERR_MSGPORT;
    vlPlatform.timerTemplate =
        StepFails() ? nullptr : static_cast<vlhost::TimerRequest*>(AllocMemory(sizeof(vlhost::TimerRequest), 1));
    if (!vlPlatform.timerTemplate) return ERR_MEM;
    vlhost::TimerInit(vlPlatform.timerTemplate, vlPlatform.mainTimerPort);
    SetErrorString("timer.device");
    vlPlatform.timerDeviceOpen = !StepFails() && vlhost::TimerDeviceOpen();
    if (!vlPlatform.timerDeviceOpen) return ERR_OPENLIB;

    vlPlatform.childReplyPort = StepFails() ? nullptr : vlhost::MsgPort::Create();
    if (!vlPlatform.childReplyPort) return ERR_CREATEPORT;

    // The user's locale; having none is fine (English, no country).
    OpenUserLocale();

    vlPlatform.waitDoneSignal = StepFails() ? -1 : vlPlatform.mainTask->AllocSignal();
    if (vlPlatform.waitDoneSignal < 0) return ERR_SIGNAL;
    // Start-up waits until the wait task runs (or has given up), so that a
    // shut-down right after it finds every task it has to stop.
    if (StepFails() || !StartWaitTask()) return ERR_ADDTASK;
    vlPlatform.wakeUpSignal = StepFails() ? -1 : vlPlatform.mainTask->AllocSignal();
    if (vlPlatform.wakeUpSignal < 0) return ERR_SIGNAL;

    // Ctrl-C and the system's quit request arrive as signals of the main
    // task.
    vlPlatform.signalThread = !StepFails() && vlhost::StartSignalThread(vlPlatform.mainTask);
    if (!vlPlatform.signalThread) return ERR_ADDTASK;
    // The requester task, and the answers of a headless run.
    return StartWindowLayer(StepFails);
}

namespace {

void StopSignalThreadStep() {
    if (vlPlatform.signalThread) vlhost::StopSignalThread();
    vlPlatform.signalThread = false;
}

}  // namespace

const vlPlatformEndingStep PlatformEndingSteps[] = {
    {"window layer", ShutdownWindowLayer, false, false},
    {"kept pointer pixels", FreePointerPixelsKept, false, false},
    {"scaled output cache", FreeScaledOutputCache, false, false},
    {"wait task", StopWaitTask, false, false},
    {"fire task", StopFireTaskNow, false, false},
    // The socket file of the script's port.
    {"named port", DeleteNamedPort, true, false},
    {"main task's signals",
     [] {
         FreeMainSignal(&vlPlatform.waitDoneSignal);
         FreeMainSignal(&vlPlatform.wakeUpSignal);
     },
     false, false},
    {"locale", CloseUserLocale, false, false},
    {"window port", FreeWindowPort, false, false},
    {"timer nodes", FreeAllTimerNodes, false, false},
    {"output target", CloseOutputTarget, false, false},
    {"child reply port",
     [] {
         vlhost::MsgPort::Delete(vlPlatform.childReplyPort);
         vlPlatform.childReplyPort = nullptr;
     },
     false, false},
    {"timer device",
     [] {
         if (vlPlatform.timerDeviceOpen) vlhost::TimerDeviceClose();
         vlPlatform.timerDeviceOpen = false;
         FreeMemory(vlPlatform.timerTemplate);
         vlPlatform.timerTemplate = nullptr;
         vlhost::MsgPort::Delete(vlPlatform.mainTimerPort);
         vlPlatform.mainTimerPort = nullptr;
     },
     false, false},
    {"file layer", ShutdownFileLayer, false, false},
    {"temporary directory", RemoveTemporaryDirectory, true, false},
    // The current directory and the assigns, and T: again if a step before
    // made it anew.
    {"file system", ShutdownFileSystem, true, false},
    {"joysticks", vlhost::HostJoystickShutdown, false, false},
    {"signal thread", StopSignalThreadStep, false, true},
    {"layer state", ResetState, false, false},
};
const size_t PlatformEndingStepCount = std::size(PlatformEndingSteps);
void (*PlatformEndingStepHookForTesting)(size_t step) = nullptr;

void ShutdownPlatform() {
    for (size_t i = 0; i < PlatformEndingStepCount; i++) {
        if (PlatformEndingStepHookForTesting != nullptr) PlatformEndingStepHookForTesting(i);
        PlatformEndingSteps[i].run();
    }
}

void GetProgramPath(char* buffer, size_t size) {
    if (size == 0) return;
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    buffer[n > 0 ? n : 0] = '\0';
}

void MakeTempFileName(char* buffer, size_t size) {
    // The file is created here, exclusively, in the run's private
    // directory: a name is never handed out for someone else to create.
    CreateTempFile(buffer, size);
}

int RunProtectedCall(vlState* L) { return vmProtectedCall(L, 0, 0, 0); }

int ReturnZero(void*, int, ...) { return 0; }

void NoOp(void*) {}
