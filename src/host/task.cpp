#include "host/task.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <system_error>

#include "host/port.h"

namespace vlhost {

void CondVarSleeper::Sleep() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return pending_; });
    pending_ = false;
}

void CondVarSleeper::Wake() {
    // Notified under the lock: the sleeper cannot return (and its task end
    // and free it) while the notification is still being made.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
    cv_.notify_one();
}

Task::Task(std::string name) : name_(std::move(name)), sleeper_(std::make_unique<CondVarSleeper>()) {}

Task::~Task() {
    if (pollWakeFd_ >= 0) close(pollWakeFd_);
}

void Task::Signal(uint32_t bits) {
    // Sequentially consistent with BeginPollWake's store of the mask and
    // its caller's look at the word: either the poller sees the bit, or
    // this sees the mask and writes to the descriptor.
    signals_.fetch_or(bits, std::memory_order_seq_cst);
    if (bits & pollWakeMask_.load(std::memory_order_seq_cst)) {
        const uint64_t one = 1;
        const ssize_t n = write(pollWakeFd_.load(std::memory_order_relaxed), &one, sizeof one);
        (void)n;
    }
    // Woken under the lock that SetSleeper takes: the sleeper cannot be
    // replaced and destroyed while it is being woken.
    std::lock_guard<std::mutex> lock(sleeperMutex_);
    sleeper_->Wake();
}

uint32_t Task::Wait(uint32_t mask) {
    if (mask == 0) return 0;
    for (;;) {
        uint32_t got = signals_.load(std::memory_order_acquire) & mask;
        if (got) {
            signals_.fetch_and(~got, std::memory_order_acq_rel);
            return got;
        }
        // Only the owner replaces the sleeper, so it stays while it sleeps.
        sleeper_->Sleep();
    }
}

uint32_t Task::SetSignal(uint32_t bits, uint32_t mask) {
    uint32_t old = signals_.load(std::memory_order_seq_cst);
    // Reading the word alone needs no locked exchange, which would also wait
    // for every store before it (the event pump reads it every few hundred
    // script lines).
    if (mask == 0) return old;
    while (!signals_.compare_exchange_weak(old, (old & ~mask) | (bits & mask), std::memory_order_seq_cst)) {
    }
    return old;
}

int Task::BeginPollWake(uint32_t mask) {
    int fd = pollWakeFd_.load(std::memory_order_relaxed);
    if (fd < 0) {
        fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (fd < 0) return -1;
        // Stored before the mask can let a Signal read it.
        pollWakeFd_.store(fd, std::memory_order_relaxed);
    }
    pollWakeMask_.store(mask, std::memory_order_seq_cst);
    return fd;
}

void Task::EndPollWake() {
    pollWakeMask_.store(0, std::memory_order_seq_cst);
    const int fd = pollWakeFd_.load(std::memory_order_relaxed);
    uint64_t count;
    if (fd >= 0) {
        const ssize_t n = read(fd, &count, sizeof count);
        (void)n;
    }
}

int Task::AllocSignal() {
    for (int bit = FIRST_FREE_SIGNAL; bit < 32; ++bit) {
        uint32_t m = 1u << bit;
        if (!(allocated_ & m)) {
            allocated_ |= m;
            SetSignal(0, m);
            return bit;
        }
    }
    return -1;
}

void Task::FreeSignal(int bit) {
    if (bit < FIRST_FREE_SIGNAL || bit > 31) return;
    allocated_ &= ~(1u << bit);
}

void Task::SetSleeper(std::unique_ptr<Sleeper> sleeper) {
    if (!sleeper) sleeper = std::make_unique<CondVarSleeper>();
    {
        std::lock_guard<std::mutex> lock(sleeperMutex_);
        sleeper_.swap(sleeper);
        // A wake that went to the old sleeper is not lost: the owner checks
        // the signal word before every sleep. One extra wake of the new one
        // costs at most an early return.
        sleeper_->Wake();
    }
    // The old sleeper is destroyed here, when no Signal can reach it.
}

// ---------------------------------------------------------------------------

namespace {

thread_local Task* tCurrent = nullptr;
// Owns the task of a thread that the program did not start itself.
thread_local std::unique_ptr<Task> tAdopted;

std::atomic<int> gLiveProcesses{0};

struct ProcessStart {
    Task* task;
    void (*entry)(void*);
    void* arg;
};

}  // namespace

Task* CurrentTask() {
    if (!tCurrent) {
        tAdopted = std::make_unique<Task>("thread");
        tCurrent = tAdopted.get();
    }
    return tCurrent;
}

bool StartServiceThread(std::thread& out, void (*entry)(void*), void* arg) {
    // The new thread inherits the mask in force while it is created.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    bool ok = true;
    try {
        out = std::thread(entry, arg);
    } catch (const std::system_error&) {
        ok = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

Process* Process::Start(const char* name, void (*entry)(void*), void* arg) {
    std::unique_ptr<Process> p(new (std::nothrow) Process());
    if (!p) return nullptr;
    p->task_ = std::make_unique<Task>(name ? name : "process");
    int bit = p->task_->AllocSignal();
    if (bit < 0) return nullptr;
    p->task_->processPort_ = new MsgPort(p->task_.get(), bit, "");
    auto* start = new ProcessStart{p->task_.get(), entry, arg};
    bool ok = StartServiceThread(
        p->thread_,
        [](void* a) {
            std::unique_ptr<ProcessStart> s(static_cast<ProcessStart*>(a));
            tCurrent = s->task;
            s->entry(s->arg);
            tCurrent = nullptr;
        },
        start);
    if (!ok) {
        delete start;
        delete p->task_->processPort_;
        return nullptr;
    }
    gLiveProcesses.fetch_add(1);
    return p.release();
}

void Process::Join(Process* process) {
    if (!process) return;
    if (process->thread_.joinable()) process->thread_.join();
    delete process->task_->processPort_;
    delete process;
    gLiveProcesses.fetch_sub(1);
}

int LiveProcessCount() { return gLiveProcesses.load(); }

// ---------------------------------------------------------------------------

void Semaphore::Lock() {
    Task* me = CurrentTask();
    std::unique_lock<std::mutex> lock(mutex_);
    if (owner_ == me) {
        ++count_;
        return;
    }
    cv_.wait(lock, [this] { return owner_ == nullptr; });
    owner_ = me;
    count_ = 1;
}

bool Semaphore::TryLock() {
    Task* me = CurrentTask();
    std::lock_guard<std::mutex> lock(mutex_);
    if (owner_ == me) {
        ++count_;
        return true;
    }
    if (owner_) return false;
    owner_ = me;
    count_ = 1;
    return true;
}

void Semaphore::Unlock() {
    Task* me = CurrentTask();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Releasing a semaphore one does not hold is a caller's bug; it is
        // ignored rather than allowed to hand the semaphore to nobody.
        if (owner_ != me || count_ == 0) return;
        if (--count_ > 0) return;
        owner_ = nullptr;
    }
    cv_.notify_one();
}

bool Semaphore::HeldByCurrentTask() {
    Task* me = CurrentTask();
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_ == me;
}

void BoostCurrentPriority() {
    // Only a privileged process may raise its priority; otherwise the call
    // fails and the thread keeps the priority it has.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
}

}  // namespace vlhost
