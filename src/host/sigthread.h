// The process's SIGINT, SIGTERM and SIGHUP are taken by one dedicated
// thread (sigwait) and turned into signal bits of a task: SIGINT into the
// break (SIGF_CTRL_C), SIGTERM and SIGHUP (the terminal closed) into the
// quit request (SIGF_QUIT), so that the run ends through its shut-down
// either way. SIGHUP is left alone when the program was started ignoring
// it. SIGPIPE is ignored, so that a peer that closed its socket is an error
// code, not the end of the program. Every later signal is taken the same
// way: a second one during the ending changes nothing (the first one's
// deadline stands), so it never ends the process half-way through the
// ending's disk steps.
//
// The forced end: a task can be blocked where no signal bit reaches it (an
// open() of a FIFO that no one opens from the other side, a write to a
// pipe that no one reads). Once the forced end is armed, an ending signal
// gives the task that started the thread a grace period to end the run
// and stop the thread; when it has not, the signal thread ends it: it
// fixes the exit status (the one set so far), holds that task where it is
// (a real-time signal whose handler never returns), then does what the
// usual ending guarantees on disk (the steps: the sound capture's header,
// the temporaries of saves in flight removed, T: removed) and ends the
// process. Holding the task first means nothing it does after the forced
// end began (a file written into the T: being removed, an error reported
// because of it, a new exit status) can reach the disk or the exit. Each
// step is idempotent with the usual ending's own work, since the task may
// be anywhere, also in that work; a step that needs a lock the held task
// may have waits for it only a bounded time, or does without it when the
// task is held (ForcedEndHoldsStarter). The steps allocate no memory: the
// held task may hold the allocator's locks.
#pragma once

#include <cstdint>

namespace vlhost {

class Task;

// Blocks those signals on the calling thread (threads it starts later
// inherit that) and starts the thread; false when it cannot be started
// (the mask is then restored). One at a time.
bool StartSignalThread(Task* target);
// Stops the thread and restores the calling thread's signal mask (unless
// LeaveSignalsBlockedAtStop). Nothing when it does not run. Called on the
// thread that started it. A forced end that has not begun by then never
// does (one that has, ends the process).
void StopSignalThread();
// With leave set, StopSignalThread leaves the signals blocked: the
// program's last steps after it are no disk steps, and a signal that comes
// then stays pending until the process exits with its own status.
void LeaveSignalsBlockedAtStop(bool leave);

// The grace period the player gives its main task.
constexpr int kForcedEndGraceMs = 1000;
// The whole run ends within this of the first ending signal: the usual
// ending's disk steps stop at kEndingDiskStepsMs, the forced end's at
// kForcedEndDiskStepsMs (what is left of T: is then removed by a process
// of its own, platform/fsops.h).
constexpr int kEndingBoundMs = 2000;
constexpr int kEndingDiskStepsMs = 800;
constexpr int kForcedEndDiskStepsMs = 1700;

// Arms the forced end with graceMs after the first ending signal; 0
// disarms it (the default, so that a test that sends itself a signal is
// not ended).
void SetForcedEnd(int graceMs);
// The exit status of a forced end (0 unless set). Fixed when the forced
// end begins: a later call changes nothing.
void SetForcedEndStatus(int status);
// Adds a step of the forced end (at most 8; a step added twice runs once).
void AddForcedEndStep(void (*step)());
// Runs the steps as a forced end does, without ending the process or
// holding any task (tests).
void RunForcedEndSteps();
// Ends the process at once with status, from any task, as a forced end
// does: the task that started the signal thread is held first (unless it
// is the caller, or the thread does not run), then the steps run and the
// process ends without its own exit. For a task that cannot go on and has
// nothing to return to. When a forced end began already, the caller waits
// for it to end the process.
[[noreturn]] void EndProcessNow(int status);

// The monotonic clock in milliseconds.
int64_t MonotonicMs();
// The deadline (MonotonicMs) afterMs after the first ending signal the
// signal thread took, or -1 when none has come: the ending's steps that
// can take long stop at such a deadline.
int64_t EndingDeadlineMs(int afterMs);
// Whether a forced end has begun, and whether it holds the task that
// started the signal thread (which then runs no more).
bool ForcedEndBegun();
bool ForcedEndHoldsStarter();

}  // namespace vlhost
