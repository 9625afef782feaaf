// The process's SIGINT, SIGTERM and SIGHUP are taken by one dedicated
// thread (sigwait) and turned into signal bits of a task: SIGINT into the
// break (SIGF_CTRL_C), SIGTERM and SIGHUP (the terminal closed) into the
// quit request (SIGF_QUIT), so that the run ends through its shut-down
// either way. SIGHUP is left alone when the program was started ignoring
// it. SIGPIPE is ignored, so that a peer that closed its socket is an error
// code, not the end of the program.
//
// The forced end: a task can be blocked where no signal bit reaches it (an
// open() of a FIFO that no one opens from the other side, a write to a
// pipe that no one reads). Once the forced end is armed, an ending signal
// gives the task that started the thread a grace period to end the run
// and stop the thread; when it has not, the signal thread itself does
// what the usual ending guarantees on disk (the steps: the sound capture's
// header, T: removed) and ends the process with the status the usual
// ending would give. Each step takes its own locks, waits for them only a
// bounded time and is idempotent with the usual ending's own work, since
// the task may be anywhere, also in that work.
#pragma once

#include <cstdint>

namespace vlhost {

class Task;

// Blocks those signals on the calling thread (threads it starts later
// inherit that) and starts the thread; false when it cannot be started
// (the mask is then restored). One at a time.
bool StartSignalThread(Task* target);
// Stops the thread and restores the calling thread's signal mask. Nothing
// when it does not run. Called on the thread that started it. A forced end
// that has not begun by then never does (one that has, ends the process).
void StopSignalThread();

// The grace period the player gives its main task.
constexpr int kForcedEndGraceMs = 1000;
// Arms the forced end with graceMs after the first ending signal; 0
// disarms it (the default, so that a test that sends itself a signal is
// not ended).
void SetForcedEnd(int graceMs);
// The exit status of a forced end (0 unless set).
void SetForcedEndStatus(int status);
// Adds a step of the forced end (at most 8; a step added twice runs once).
void AddForcedEndStep(void (*step)());
// Runs the steps as a forced end does, without ending the process (tests).
void RunForcedEndSteps();

}  // namespace vlhost
