/*
 * Gives the network code its system calls, its host-name look-ups and a thread that turns socket
 * readiness into a task signal. The calls and the look-ups each go through a table reached by an
 * atomic pointer, which starts at the system's own functions and can be swapped while running. The
 * watch keeps its state in one shared Watch under a mutex: callers change it and poke an event
 * descriptor, and the thread wakes, copies the new state and polls again.
 */
#include "host/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "host/task.h"

namespace vlhost {

// ---------------------------------------------------------------------------
// Socket calls

namespace {

ssize_t RealRecv(int fd, void* buffer, size_t length, int flags) { return ::recv(fd, buffer, length, flags); }

ssize_t RealSend(int fd, const void* bytes, size_t length, int flags) {
    return ::send(fd, bytes, length, flags | MSG_NOSIGNAL);
}

ssize_t RealRecvFrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
    return ::recvfrom(fd, buffer, length, flags, from, fromLength);
}

ssize_t RealSendTo(int fd, const void* bytes, size_t length, int flags, const sockaddr* to, socklen_t toLength) {
    return ::sendto(fd, bytes, length, flags | MSG_NOSIGNAL, to, toLength);
}

int RealAccept(int fd, sockaddr* address, socklen_t* length) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for here.
    return ::accept4(fd, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int RealConnect(int fd, const sockaddr* address, socklen_t length) { return ::connect(fd, address, length); }

int RealPoll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

int RealWaiting(int fd, int* bytes) { return ::ioctl(fd, FIONREAD, bytes); }

std::atomic<const SocketIO*> gSocketIO{&RealSocketIO};

}  // namespace

const SocketIO RealSocketIO = {RealRecv,   RealSend,    RealRecvFrom, RealSendTo,
                               RealAccept, RealConnect, RealPoll,     RealWaiting};

const SocketIO& CurrentSocketIO() { return *gSocketIO.load(std::memory_order_acquire); }

// Only the pointer is kept, so table must stay alive while it is installed. The release store
// pairs with the acquire load in CurrentSocketIO: a reader that sees the new pointer also sees the
// fields filled in before this call.
void SetSocketIO(const SocketIO* table) {
    gSocketIO.store(table ? table : &RealSocketIO, std::memory_order_release);
}

int OpenSocket(int type) { return ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// ---------------------------------------------------------------------------
// Host names

namespace {

// Copies everything out, because h points into RunLookup's work area, which is freed when the
// look-up returns.
void CopyEntry(const hostent* h, HostEntry* entry) {
    entry->name = h->h_name != nullptr ? h->h_name : "";
    entry->aliases.clear();
    entry->addresses.clear();
    for (char** a = h->h_aliases; a != nullptr && *a != nullptr; a++) entry->aliases.emplace_back(*a);
    // An entry of another family keeps its name and aliases but has no addresses, and the look-up
    // still returns 0.
    if (h->h_addrtype != AF_INET || h->h_length != 4) return;
    for (char** a = h->h_addr_list; a != nullptr && *a != nullptr; a++) {
        const auto* b = reinterpret_cast<const unsigned char*>(*a);
        // The bytes come in network order: 192, 0, 2, 1 becomes 0xC0000201 on any host.
        entry->addresses.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
    }
}

// Runs one of the reentrant look-ups with a work area that grows while the
// system asks for more.
template <typename Lookup>
int RunLookup(Lookup lookup, HostEntry* entry) {
    std::vector<char> work(1024);
    for (;;) {
        hostent h{};
        hostent* result = nullptr;
        int herr = 0;
        const int err = lookup(&h, work.data(), work.size(), &result, &herr);
        // The area doubles from 1024 bytes up to 1 MiB; if that is still too small, ERANGE falls
        // through to the error returns below.
        if (err == ERANGE && work.size() < (size_t(1) << 20)) {
            work.resize(work.size() * 2);
            continue;
        }
        if (err == 0 && result != nullptr) {
            CopyEntry(result, entry);
            return 0;
        }
        // A positive herr is a resolver error and goes first; the system's error number counts
        // only when the resolver names no reason.
        if (herr > 0) return herr;
        if (err != 0) return err;
        return -3;
    }
}

int SystemByName(const char* name, HostEntry* entry) {
    return RunLookup(
        [name](hostent* h, char* work, size_t size, hostent** result, int* herr) {
            return gethostbyname_r(name, h, work, size, result, herr);
        },
        entry);
}

int SystemByAddress(uint32_t address, HostEntry* entry) {
    // The reverse of CopyEntry's packing: the system look-up wants the bytes in network order.
    const unsigned char bytes[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8),
                                    uint8_t(address)};
    return RunLookup(
        [&bytes](hostent* h, char* work, size_t size, hostent** result, int* herr) {
            return gethostbyaddr_r(bytes, 4, AF_INET, h, work, size, result, herr);
        },
        entry);
}

std::atomic<const Resolver*> gResolver{&SystemResolver};

}  // namespace

const Resolver SystemResolver = {SystemByName, SystemByAddress};

const Resolver& CurrentResolver() { return *gResolver.load(std::memory_order_acquire); }

void SetResolver(const Resolver* resolver) {
    gResolver.store(resolver ? resolver : &SystemResolver, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Socket watch
//
// One service thread sleeps in poll on an event descriptor (through which
// the watch is changed) and the watched socket. Each watch has a number, so
// that readiness seen for a watch that has since ended is ignored.

namespace {

// The mutex guards the fields that change while the thread runs. The thread reads control without
// it, which works because control is set before the thread starts and closed after it is joined.
// An fd of -1 means nothing is watched.
struct Watch {
    std::mutex mutex;
    std::thread thread;
    int control = -1;
    bool stop = false;
    int fd = -1;
    short events = 0;
    Task* task = nullptr;
    uint32_t signals = 0;
    uint64_t number = 0;
};

Watch& TheWatch() {
    static Watch* w = new Watch();  // never destroyed: used until exit
    return *w;
}

// Adds one to the event counter, which makes the thread's poll return. Several pokes before it
// wakes merge into a single wake-up.
void Poke(Watch& w) {
    const uint64_t one = 1;
    ssize_t n;
    do n = ::write(w.control, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void WatchEntry(void*) {
    Watch& w = TheWatch();
    for (;;) {
        pollfd p[2] = {{w.control, POLLIN, 0}, {-1, 0, 0}};
        uint64_t number;
        {
            // The watch is copied so that poll can sleep without the mutex; otherwise WatchSocket
            // could not get in to change it.
            std::lock_guard<std::mutex> lock(w.mutex);
            if (w.stop) return;
            p[1] = {w.fd, w.events, 0};
            number = w.number;
        }
        if (::poll(p, p[1].fd >= 0 ? 2 : 1, -1) < 0) continue;
        if (p[0].revents != 0) {
            // Empties the counter (non-blocking: nothing to read is fine).
            uint64_t count;
            [[maybe_unused]] const ssize_t taken = ::read(w.control, &count, sizeof count);
        }
        if (p[1].fd >= 0 && p[1].revents != 0) {
            std::lock_guard<std::mutex> lock(w.mutex);
            // If watch 4 became ready but WatchSocket installed watch 5 before this lock, the
            // numbers differ and the event is dropped, even when both use the same descriptor.
            if (w.number == number && w.fd >= 0) {
                // Clearing fd makes the watch fire once; a socket left ready would otherwise end
                // every poll at once. Signalling under the mutex means that no signal from a watch
                // follows once UnwatchSocket has returned.
                w.fd = -1;
                w.task->Signal(w.signals);
            }
        }
    }
}

}  // namespace

bool WatchSocket(int fd, short events, Task* task, uint32_t signals) {
    Watch& w = TheWatch();
    std::lock_guard<std::mutex> lock(w.mutex);
    // True on the first call and again after StopSocketWatch. If the thread fails to start,
    // control stays open for the next attempt.
    if (!w.thread.joinable()) {
        if (w.control < 0) w.control = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (w.control < 0) return false;
        w.stop = false;
        if (!StartServiceThread(w.thread, WatchEntry, nullptr)) return false;
    }
    // A watch that has fired has fd -1, so the same request no longer matches here and arms it
    // anew.
    if (w.fd == fd && w.events == events && w.task == task && w.signals == signals) return true;
    w.fd = fd;
    w.events = events;
    w.task = task;
    w.signals = signals;
    w.number++;
    Poke(w);
    return true;
}

void UnwatchSocket(int fd) {
    Watch& w = TheWatch();
    std::lock_guard<std::mutex> lock(w.mutex);
    // A watch that has moved on to another socket is left alone.
    if (w.fd != fd) return;
    w.number++;
    w.fd = -1;
    Poke(w);
}

void StopSocketWatch() {
    Watch& w = TheWatch();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // The mutex is released before the join, since the thread must take it to see stop;
        // joining while holding it would deadlock.
        if (!w.thread.joinable()) return;
        w.stop = true;
        w.fd = -1;
        w.number++;
        Poke(w);
    }
    w.thread.join();
    ::close(w.control);
    // Makes the next WatchSocket create a new event descriptor.
    w.control = -1;
}

}  // namespace vlhost
