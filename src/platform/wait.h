// The main wait: the one place where the main task sleeps, on every signal
// source of the program at once.
#pragma once

#include <cstdint>

struct vlState;

// The signal bits the main wait sleeps on besides the caller's: the ports
// that exist, the wake-up signal, the plug-in hooks' mask, break and quit.
uint32_t MainWaitMask();
// Sleeps until one of MainWaitMask() | extraMask arrives; returns what
// arrived. A break (Ctrl-C) or quit request sets AbortRequested. The
// displays are composed first: the host presents the windows before the
// main task sleeps.
uint32_t WaitSignals(vlState* L, uint32_t extraMask);
// A short wait on one descriptor instead of a thread's hand-off: sleeps
// until fd has input (true), one of MainWaitMask() | extraMask arrives or
// ms pass (false; the signals stay for the next WaitSignals, which serves
// them). The displays are composed first, as WaitSignals does; the
// window system's own events wait until it ends.
bool WaitReadable(vlState* L, int fd, uint32_t extraMask, int ms);
// Takes a break or quit request that reached the main task as a signal,
// and that no wait has taken yet, into AbortRequested.
void TakeBreakSignals();
// Whether the run must stop (AbortRequested), after taking such a request
// as TakeBreakSignals does; the calling thread's task stands for the main
// task before the layer has started. The long operations that never wait
// (walks over trees, whole-file reads and writes, digests, compression)
// ask at every entry and every block, so that an ending signal stops them
// at once, well within the grace period of the forced end.
int BreakRequested();
// Tests: called at every such ask and at every event pump of a running
// script, before the signal word is read, so that a test can deliver its
// break in the middle of an operation (at the ask it counts to).
extern void (*BreakAskedForTesting)();
// Handles the pending system messages without blocking; 1 when the run
// must stop (AbortRequested is set), else 0. An event pump: the displays
// are composed first.
int HandleOSMessages(vlState* L);
// The same for the line hook's pump while a script computes: a display is
// composed only when a display frame has passed since its last
// composition.
int HandleOSMessagesPaced(vlState* L);
// The window input translation HandleOSMessages runs; installed when the
// first window system user starts (NULL: only the abort flag decides).
extern int (*OSMessageHandler)(vlState* L);
