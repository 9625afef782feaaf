// The process's SIGINT and SIGTERM are taken by one dedicated thread
// (sigwait) and turned into signal bits of a task: SIGINT into the break
// (SIGF_CTRL_C), SIGTERM into the quit request (SIGF_QUIT). SIGPIPE is
// ignored, so that a peer that closed its socket is an error code, not the
// end of the program.
#pragma once

#include <cstdint>

namespace vlhost {

class Task;

// Blocks SIGINT and SIGTERM on the calling thread (threads it starts later
// inherit that) and starts the thread; false when it cannot be started
// (the mask is then restored). One at a time.
bool StartSignalThread(Task* target);
// Stops the thread and restores the calling thread's signal mask. Nothing
// when it does not run. Called on the thread that started it.
void StopSignalThread();

}  // namespace vlhost
