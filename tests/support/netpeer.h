// Loopback peers for the network suites: listeners, clients and datagram
// sockets that the test itself starts (plain blocking system sockets on
// 127.0.0.1, ports chosen by the system), and a driver that moves the
// virtual clock while the main thread waits inside a command.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "host/timer.h"

namespace vltest {

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t LocalPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() { Close(); }
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A TCP listener on 127.0.0.1.
class Listener {
public:
    explicit Listener(int backlog = 16) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(fd_.get(), backlog), 0);
        port_ = LocalPort(fd_.get());
    }
    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    Fd Accept() { return Fd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A blocking client connected to port (-1 when the connect failed).
inline Fd Connect(uint16_t port) {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = Loopback(port);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Fd();
    return fd;
}

// A port on which nothing listens (it was free a moment ago).
inline uint16_t ClosedPort() {
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in a = Loopback(0);
    bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    return LocalPort(fd.get());
}

// A listener that takes no more connections: backlog 0 with its queue
// filled, so a further connect stays in progress.
class StalledListener {
public:
    StalledListener() : listener_(0) {
        for (Fd& f : fillers_) {
            f = Fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            const sockaddr_in a = Loopback(listener_.port());
            connect(f.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
        }
        // Let the handshakes that can complete do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint16_t port() const { return listener_.port(); }

private:
    Listener listener_;
    Fd fillers_[2];
};

// A UDP socket on 127.0.0.1.
class Datagrams {
public:
    Datagrams() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        port_ = LocalPort(fd_.get());
    }
    uint16_t port() const { return port_; }
    void SendTo(uint16_t port, const std::string& bytes) {
        const sockaddr_in a = Loopback(port);
        EXPECT_EQ(sendto(fd_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a),
                  ssize_t(bytes.size()));
    }
    // The next datagram, waiting at most a second ("" and false when none).
    bool Receive(std::string* bytes) {
        timeval limit{30, 0};
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[65536];
        const ssize_t n = recv(fd_.get(), buffer, sizeof buffer, 0);
        bytes->assign(buffer, n > 0 ? size_t(n) : 0);
        return n >= 0;
    }

private:
    Fd fd_;
    uint16_t port_ = 0;
};

inline void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    EXPECT_EQ(done, bytes.size());
}

// Reads until count bytes have come or the peer closes or quietSeconds
// pass without data (a sender stalled by a loaded machine may pause for
// more than a second in the middle of a large transfer).
inline std::string ReceiveUpTo(int fd, size_t count, long quietSeconds = 1) {
    timeval limit{quietSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer, size_t(n));
    }
    return got;
}

// While it lives, moves the virtual clock on by stepUs every real
// millisecond, so that a command waiting on the clock gets through its
// time-outs quickly.
class ClockDriver {
public:
    explicit ClockDriver(uint64_t stepUs) : thread_([this, stepUs] {
        while (!stop_.load()) {
            vlhost::VirtualClockAdvance(stepUs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    ~ClockDriver() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vltest
