// The process's SIGINT, SIGTERM and SIGHUP are taken by one dedicated
// thread (sigwait) and turned into signal bits of a task: SIGINT into the
// break (SIGF_CTRL_C), SIGTERM and SIGHUP (the terminal closed) into the
// quit request (SIGF_QUIT), so that the run ends through its shut-down
// either way. SIGHUP is left alone when the program was started ignoring
// it. SIGPIPE is ignored, so that a peer that closed its socket is an error
// code, not the end of the program.
#pragma once

#include <cstdint>

namespace vlhost {

class Task;

// Blocks those signals on the calling thread (threads it starts later
// inherit that) and starts the thread; false when it cannot be started
// (the mask is then restored). One at a time.
bool StartSignalThread(Task* target);
// Stops the thread and restores the calling thread's signal mask. Nothing
// when it does not run. Called on the thread that started it.
void StopSignalThread();

}  // namespace vlhost
