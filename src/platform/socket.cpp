#include "platform/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/task.h"
#include "host/timer.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "platform/window.h"
#include "vm/vmhost.h"

namespace {

bool gOpen = false;
// The main task's signal that the socket watch sets; -1 until first needed.
int gWatchSignal = -1;

const vlhost::SocketIO& IO() { return vlhost::CurrentSocketIO(); }

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

// One poll of fd for events, at most the time left in the record (or
// without limit): 1 ready (revents filled), 0 time-out, -1 with errno. With
// the virtual clock the poll runs in short real steps, so that the clock
// a test moves decides when the time is up.
int PollForTime(int fd, short events, const vlNetTimeouts* timeouts, short* revents) {
    for (;;) {
        const double left = GetNetTimeLeft(timeouts);
        int ms = -1;
        if (left >= 0) ms = int(std::ceil(std::fmin(left, 86400.0) * 1000.0));
        if (vlhost::VirtualClockActive() && (ms < 0 || ms > 2)) ms = 2;
        pollfd p{fd, events, 0};
        const int n = IO().poll(&p, 1, ms);
        if (n > 0) {
            *revents = p.revents;
            return 1;
        }
        if (n < 0 && errno != EINTR) return -1;
        if (n == 0 && GetNetTimeLeft(timeouts) == 0) return 0;
    }
}

// Takes a break or quit request that arrived as a signal into the abort
// flag, then handles the pending system messages; 1 when the run is to
// stop.
int PumpSystemEvents(vlState* vm) {
    TakeBreakSignals();
    return HandleOSMessages(vm);
}

// The non-blocking loop every transfer shares: call() gives the system
// call's result; a positive count is taken, a would-block waits for the
// direction and repeats, an interrupted call repeats. zeroResult is what a
// count of 0 gives (VL_NET_CLOSED for streams, 0 for datagrams).
template <typename Call>
int TransferLoop(vlSocket* s, int direction, vlNetTimeouts* timeouts, size_t* count, int zeroResult, Call call) {
    if (count != nullptr) *count = 0;
    if (*s == -1) return VL_NET_CLOSED;
    for (;;) {
        const ssize_t n = call();
        if (n > 0) {
            if (count != nullptr) *count = size_t(n);
            return 0;
        }
        if (n == 0) return zeroResult;
        const int err = errno;
        if (err == EINTR) continue;
        if (WouldBlock(err)) {
            const int waited = WaitSocketReady(s, direction, timeouts);
            if (waited != 0) return waited;
            continue;
        }
        // A reset connection reports itself once as ECONNRESET and EPIPE
        // afterwards: to a sender both mean the peer is gone.
        if (direction == 2 && (err == EPIPE || err == ECONNRESET)) return VL_NET_CLOSED;
        return err;
    }
}

char gTextBuffer[128];

}  // namespace

double NetClockSeconds() { return double(vlhost::NowUs()) / 1e6; }

double GetNetTimeLeft(const vlNetTimeouts* t) {
    const double w = t->waitTimeout, total = t->totalTimeout;
    if (w < 0 && total < 0) return -1.0;
    const double elapsed = NetClockSeconds() - t->start;
    auto positive = [](double v) { return v > 0 ? v : 0.0; };
    if (w < 0) return positive(total - elapsed);
    if (total < 0) return positive(w - elapsed);
    const double rest = positive(total - elapsed);
    return w <= rest ? w : rest;
}

const char* GetNetErrorText(int32_t code) {
    switch (code) {
    case VL_NET_CLOSED: return "closed";
    case VL_NET_TIMEOUT: return "timeout";
    case 0: return nullptr;
    default: return "unknown error";
    }
}

int OpenSocketLibrary() {
    gOpen = true;
    return 1;
}

int CloseSocketLibrary() {
    vlhost::StopSocketWatch();
    if (gWatchSignal >= 0 && vlPlatform.mainTask != nullptr) vlPlatform.mainTask->FreeSignal(gWatchSignal);
    gWatchSignal = -1;
    gOpen = false;
    return 1;
}

bool SocketLibraryIsOpen() { return gOpen; }

int SocketCreate(vlSocket* s, int domain, int type, int protocol) {
    *s = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return *s == -1 ? errno : 0;
}

int SetSocketNonBlocking(vlSocket* s) {
    const int flags = ::fcntl(*s, F_GETFL);
    return flags == -1 ? -1 : ::fcntl(*s, F_SETFL, flags | O_NONBLOCK);
}

void CloseSocketHandle(vlSocket* s) {
    if (*s == -1) return;
    vlhost::UnwatchSocket(*s);
    ::close(*s);
    *s = -1;
}

int SocketBind(vlSocket* s, const sockaddr* address, socklen_t length) {
    return ::bind(*s, address, length) < 0 ? errno : 0;
}

int SocketListen(vlSocket* s, int backlog) { return ::listen(*s, backlog) != 0 ? errno : 0; }

int SocketRecv(vlSocket* s, void* buffer, size_t length, size_t* received, vlNetTimeouts* timeouts) {
    return TransferLoop(s, 1, timeouts, received, VL_NET_CLOSED, [&] { return IO().recv(*s, buffer, length, 0); });
}

int SocketSend(vlSocket* s, const void* bytes, size_t length, size_t* sent, vlNetTimeouts* timeouts) {
    return TransferLoop(s, 2, timeouts, sent, VL_NET_CLOSED, [&] { return IO().send(*s, bytes, length, 0); });
}

int SocketRecvFrom(vlSocket* s, void* buffer, size_t length, size_t* received, sockaddr* from, socklen_t* fromLength,
                   vlNetTimeouts* timeouts) {
    return TransferLoop(s, 1, timeouts, received, 0,
                        [&] { return IO().recvfrom(*s, buffer, length, 0, from, fromLength); });
}

int SocketSendTo(vlSocket* s, const void* bytes, size_t length, size_t* sent, const sockaddr* to, socklen_t toLength,
                 vlNetTimeouts* timeouts) {
    return TransferLoop(s, 2, timeouts, sent, VL_NET_CLOSED,
                        [&] { return IO().sendto(*s, bytes, length, 0, to, toLength); });
}

int SocketAccept(vlSocket* s, vlSocket* newSocket, sockaddr* address, socklen_t* length, vlNetTimeouts* timeouts) {
    *newSocket = -1;
    if (*s == -1) return VL_NET_CLOSED;
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (address == nullptr || length == nullptr) {
        address = reinterpret_cast<sockaddr*>(&local);
        length = &localLength;
    }
    for (;;) {
        const int fd = IO().accept(*s, address, length);
        if (fd >= 0) {
            *newSocket = fd;
            return 0;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (WouldBlock(err) || err == ECONNABORTED) {
            const int waited = WaitSocketReady(s, 1, timeouts);
            if (waited != 0) return waited;
            continue;
        }
        return err;
    }
}

int SocketPeek(vlSocket* s, vlNetTimeouts* timeouts, int datagram) {
    char byte;
    return TransferLoop(s, 1, timeouts, nullptr, datagram ? 0 : VL_NET_CLOSED, [&] {
        return datagram ? IO().recvfrom(*s, &byte, 1, MSG_PEEK, nullptr, nullptr) : IO().recv(*s, &byte, 1, MSG_PEEK);
    });
}

int SocketWaiting(vlSocket* s, size_t* bytes) {
    *bytes = 0;
    if (*s == -1) return VL_NET_CLOSED;
    int queued = 0;
    if (IO().waiting(*s, &queued) != 0) return errno;
    if (queued > 0) {
        *bytes = size_t(queued);
        return 0;
    }
    // Nothing queued: the peer's close, an error, or nothing yet. A byte
    // that came since counts as nothing held at the question.
    char byte;
    for (;;) {
        const ssize_t n = IO().recv(*s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return VL_NET_CLOSED;
        if (n > 0) return 0;
        if (errno == EINTR) continue;
        return WouldBlock(errno) ? 0 : errno;
    }
}

int WaitSocketReady(vlSocket* s, int directions, vlNetTimeouts* timeouts) {
    if (timeouts->waitTimeout == 0) return VL_NET_TIMEOUT;
    const short events = short(((directions & 1) != 0 ? POLLIN : 0) | ((directions & 2) != 0 ? POLLOUT : 0));
    short revents = 0;
    const int n = PollForTime(*s, events, timeouts, &revents);
    if (n < 0) return errno;
    if (n == 0) return VL_NET_TIMEOUT;
    // As a select would: an error or a hang-up makes the socket readable.
    const bool readable = (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
    return directions == 3 && readable ? VL_NET_CLOSED : 0;
}

int ConnectWithTimeout(vlState* vm, vlSocket* s, const sockaddr* address, socklen_t length, int32_t timeoutMs,
                       int* eventError) {
    if (eventError != nullptr) *eventError = 0;
    if (*s == -1) return VL_NET_CLOSED;
    for (;;) {
        if (IO().connect(*s, address, length) == 0) return 0;
        const int err = errno;
        // An interrupted connect goes on by itself, as one in progress does.
        if (err == EINTR || err == EINPROGRESS || err == EALREADY || WouldBlock(err)) break;
        return err;
    }
    const uint64_t start = vlhost::NowUs();
    for (;;) {
        if (PumpSystemEvents(vm) != 0) return VL_NET_TIMEOUT;
        pollfd p{*s, POLLIN | POLLOUT, 0};
        int n;
        do n = IO().poll(&p, 1, 10);
        while (n < 0 && errno == EINTR);
        if (n < 0) return errno;
        if (n == 0) {
            if (timeoutMs <= 0 || vlhost::NowUs() - start > uint64_t(timeoutMs) * 1000u) return VL_NET_TIMEOUT;
            continue;
        }
        // The connect's outcome is the socket's pending error.
        int soError = 0;
        socklen_t soLength = sizeof soError;
        if (::getsockopt(*s, SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0) return errno;
        return soError;
    }
}

int WaitSocketOrFrame(vlState* vm, const vlSocket* s, int directions) {
    uint64_t frameUs = 1000000u / 60u;
    if (CurrentDisplay != nullptr && CurrentDisplay->window != nullptr && CurrentDisplay->window->refreshRate > 0) {
        frameUs = 1000000u / uint64_t(CurrentDisplay->window->refreshRate);
    }
    const short events = short(((directions & 1) != 0 ? POLLIN : 0) | ((directions & 2) != 0 ? POLLOUT : 0));
    vlhost::Task* main = vlPlatform.mainTask;
    if (main != nullptr && gWatchSignal < 0) gWatchSignal = main->AllocSignal();
    if (main == nullptr || !vlPlatform.timerDeviceOpen || gWatchSignal < 0 || *s == -1) {
        // Without the platform's wait: a plain poll for at most one frame.
        pollfd p{*s, events, 0};
        IO().poll(&p, *s == -1 ? 0 : 1, int(frameUs / 1000u));
        return PumpSystemEvents(vm);
    }
    // The watch stays on between pauses of the same transfer, so a silent
    // socket costs only the frame's timer. A readiness it reports after a
    // pause has ended only makes the next pause shorter. Without the watch
    // (its thread could not start) the frame alone ends the pause.
    const uint32_t watchMask = 1u << gWatchSignal;
    vlhost::WatchSocket(*s, events, main, watchMask);
    vlhost::TimerRequest frame = *vlPlatform.timerTemplate;
    vlhost::TimerSend(&frame, frameUs);
    int stop = 0;
    for (;;) {
        const uint32_t got = WaitSignals(vm, watchMask);
        stop = HandleOSMessages(vm);
        if (stop != 0 || (got & watchMask) != 0 || vlhost::TimerCheck(&frame)) break;
    }
    if (!vlhost::TimerCheck(&frame)) vlhost::TimerAbort(&frame);
    vlhost::TimerWait(&frame);
    return stop;
}

const char* SocketAddrToString(uint32_t address) {
    static char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255u, (address >> 8) & 255u,
                  address & 255u);
    return text;
}

sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

int ResolveHostByName(const char* name, const vlhost::HostEntry** entry) {
    static vlhost::HostEntry found;
    *entry = nullptr;
    const int code = vlhost::CurrentResolver().byName(name, &found);
    if (code == 0) *entry = &found;
    return code;
}

int ResolveHostByAddr(uint32_t address, const vlhost::HostEntry** entry) {
    static vlhost::HostEntry found;
    *entry = nullptr;
    const int code = vlhost::CurrentResolver().byAddress(address, &found);
    if (code == 0) *entry = &found;
    return code;
}

const char* GetSocketErrorText(int code) {
    switch (code) {
    case EACCES: return "permission denied";
    case EADDRINUSE: return "address already in use";
    case ECONNABORTED:
    case ECONNRESET: return "closed";
    case EISCONN: return "already connected";
    case ETIMEDOUT: return "timeout";
    case ECONNREFUSED: return "connection refused";
    default: break;
    }
    if (code <= 0) return GetNetErrorText(code);
    return strerror_r(code, gTextBuffer, sizeof gTextBuffer);
}

const char* GetHostErrorText(int code) {
    if (code == vlhost::HOST_NOT_FOUND_ERROR) return "host not found";
    if (code <= 0) return GetNetErrorText(code);
    return hstrerror(code);
}
