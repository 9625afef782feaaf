// Tasks and signals. Every thread of the program is a Task with a 32-bit
// signal word: other threads set bits in it, the task sleeps until one of
// the bits it asks for is set. Bits 0 to 15 are reserved for fixed meanings
// (break, quit); bits 16 to 31 are handed out by AllocSignal.
//
// Waking a task goes through one call, Signal(), which sets the bits and,
// when the task sleeps, wakes its Sleeper. The Sleeper is pluggable so that
// a task can sleep inside a window system's event wait (SDL_WaitEvent) and
// still be woken by any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vlhost {

// The user pressed Ctrl-C (SIGINT).
constexpr uint32_t SIGF_CTRL_C = 1u << 12;
// The system asked the program to quit (SIGTERM), or its terminal closed
// (SIGHUP).
constexpr uint32_t SIGF_QUIT = 1u << 8;
// First bit handed out by AllocSignal.
constexpr int FIRST_FREE_SIGNAL = 16;

// How a task sleeps. Sleep() returns after Wake() was called (a Wake() that
// came before the Sleep() counts), and may return early; the caller checks
// its condition again after every return.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep() = 0;
    virtual void Wake() = 0;
};

// The default: a condition variable with a pending-wake flag.
class CondVarSleeper final : public Sleeper {
public:
    void Sleep() override;
    void Wake() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
};

class MsgPort;

class Task {
public:
    explicit Task(std::string name);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    const std::string& name() const { return name_; }

    // Sets bits in the signal word and wakes the task. Any thread.
    void Signal(uint32_t bits);
    // Sleeps until one of the bits of mask is set; clears and returns the
    // bits of mask that were set. A mask of 0 would sleep for ever and
    // returns 0 at once instead. Owner only.
    uint32_t Wait(uint32_t mask);
    // The signal word becomes (old & ~mask) | (bits & mask); returns the
    // old word. SetSignal(0, 0) reads it. Any thread.
    uint32_t SetSignal(uint32_t bits, uint32_t mask);

    // A free bit of 16..31 marked as used, or -1 when none is free. The
    // bit's signal is cleared. Owner, or the creator before the task runs.
    int AllocSignal();
    void FreeSignal(int bit);

    // Replaces the sleeper; only while the task is not sleeping (on the
    // owner's thread), while other threads may signal the task at any time.
    // nullptr restores the condition-variable sleeper.
    void SetSleeper(std::unique_ptr<Sleeper> sleeper);

    // The task's own message port (present for processes started with
    // StartProcess), through which start-up messages arrive.
    MsgPort* processPort() const { return processPort_; }

    // For a wait in poll() that must also end on some of the task's
    // signals: from now until EndPollWake, a signal of one of mask's bits
    // makes the returned descriptor readable (an eventfd of the task's,
    // made on first use and kept; -1 when it cannot be made). A bit set
    // before the call does not touch the descriptor: the caller checks the
    // signal word after this call and before it sleeps. Owner only.
    int BeginPollWake(uint32_t mask);
    // Ends it and empties the descriptor. Owner only.
    void EndPollWake();

private:
    friend class Process;
    std::string name_;
    std::atomic<uint32_t> signals_{0};
    uint32_t allocated_ = 0xFFFFu;  // the reserved bits are never handed out
    // Signal reads the sleeper under this lock, SetSleeper replaces it under
    // it; the owner reads it without, as only the owner replaces it.
    std::mutex sleeperMutex_;
    std::unique_ptr<Sleeper> sleeper_;
    MsgPort* processPort_ = nullptr;
    // The poll wake-up: the bits that write to the descriptor (0: none).
    std::atomic<uint32_t> pollWakeMask_{0};
    std::atomic<int> pollWakeFd_{-1};
};

// The task of the calling thread. A thread that was not started through
// StartProcess gets a task the first time it asks; that task lives until the
// thread ends.
Task* CurrentTask();

// A thread started by the program with its own task and process port.
// Threads started here never receive SIGINT, SIGTERM or SIGHUP (the signal
// thread takes those for the whole process).
class Process {
public:
    // Starts entry(arg) on a new thread; nullptr when the thread or its
    // port cannot be made.
    static Process* Start(const char* name, void (*entry)(void*), void* arg);
    // Waits for the thread to end and frees the record; the task and its
    // process port go with it.
    static void Join(Process* process);

    Task* task() { return task_.get(); }

private:
    Process() = default;
    std::unique_ptr<Task> task_;
    std::thread thread_;
};

// Starts a plain std::thread with SIGINT, SIGTERM and SIGHUP blocked, for
// the host's own service threads; false when it cannot be started.
bool StartServiceThread(std::thread& out, void (*entry)(void*), void* arg);

// Number of Process records started and not yet joined.
int LiveProcessCount();

// A semaphore that the same task may obtain again while it holds it; each
// Lock needs its Unlock.
class Semaphore {
public:
    void Lock();
    // Obtains the semaphore when that needs no waiting; false otherwise.
    bool TryLock();
    void Unlock();
    // True when the calling task holds it.
    bool HeldByCurrentTask();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    Task* owner_ = nullptr;
    int count_ = 0;
};

// Sets the calling thread's scheduling priority up where the system allows
// it (an unprivileged process keeps its priority).
void BoostCurrentPriority();

}  // namespace vlhost
