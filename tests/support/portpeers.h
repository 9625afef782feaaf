// Other programs at the socket ports (host/sockport.h), played by the test
// with raw Unix-domain sockets in the port directory: peers that do not
// take what is sent to them, and senders that write requests by hand.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/sockport.h"
#include "host/task.h"

namespace vltest {

inline sockaddr_un PortAddress(const std::string& name) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, vlhost::PortSocketPath(name).c_str(), sizeof a.sun_path - 1);
    return a;
}

// A port of another program that does not take what is sent to it:
// FullBacklog listens and never accepts, its backlog filled by connections
// of its own; NeverReads accepts and never reads. After kGiveInAfter it
// gives in (accepts, reads every request to its end and closes the
// connection unanswered), so that a sender that would wait for it without
// end still ends; gaveIn() tells that it had to.
class StubbornPort {
public:
    enum Kind { FullBacklog, NeverReads };
    static constexpr std::chrono::seconds kGiveInAfter{60};

    StubbornPort(const std::string& name, Kind kind) : name_(name), kind_(kind) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = PortAddress(name);
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, kind == FullBacklog ? 0 : 16) != 0)
            ADD_FAILURE() << "cannot listen as " << name;
        if (kind == FullBacklog) {
            for (;;) {
                const int c = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                    close(c);
                    break;
                }
                held_.push_back(c);
            }
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~StubbornPort() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        for (const int fd : held_) close(fd);
        close(listener_);
        unlink(vlhost::PortSocketPath(name_).c_str());
    }
    bool gaveIn() const { return gaveIn_.load(); }

private:
    void Run() {
        const auto giveIn = std::chrono::steady_clock::now() + kGiveInAfter;
        std::vector<int> taken;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                const bool late = std::chrono::steady_clock::now() >= giveIn;
                if (stop_) break;
                if (late) gaveIn_ = true;
                if (!late && kind_ == FullBacklog) {
                    wake_.wait_until(lock, giveIn, [this] { return stop_; });
                    continue;
                }
            }
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                taken.push_back(accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            }
            if (gaveIn_) {
                char buffer[65536];
                std::erase_if(taken, [&](int fd) {
                    ssize_t n;
                    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                    }
                    if (n < 0 && errno == EAGAIN) return false;
                    close(fd);
                    return true;
                });
            }
        }
        for (const int fd : taken) close(fd);
    }

    std::string name_;
    Kind kind_;
    int listener_ = -1;
    std::vector<int> held_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> gaveIn_{false};
};

// How a send to a StubbornPort is to end: with signal 0 at the send
// deadline, shortened to 200 ms; else by that signal (SIGF_CTRL_C,
// SIGF_QUIT), sent to task a moment after the send began, while the
// deadline is out of reach. The deadlines are the defaults again when it
// goes.
class SendEnding {
public:
    SendEnding(vlhost::Task* task, uint32_t signal) {
        vlhost::SetPortDeadlines({signal != 0 ? 600000 : 200, 10000, 5000});
        if (signal != 0) {
            thread_ = std::thread([task, signal] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                task->Signal(signal);
            });
        }
    }
    ~SendEnding() {
        Join();
        vlhost::SetPortDeadlines({});
    }
    // Waits until the signal has been sent.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

// The bytes of a request to the port of name: a text (kind 'T') or a
// command ('R', with its action word).
inline std::string PortRequest(char kind, const std::string& name, const std::string& text,
                               uint32_t action = 0x01060000) {
    std::string r = "VLPM";
    r += kind;
    r += char(name.size() >> 8);
    r += char(name.size() & 0xFF);
    r += name;
    if (kind == 'R') {
        for (int shift = 24; shift >= 0; shift -= 8) r += char((action >> shift) & 0xFF);
    }
    return r + text;
}

// A blocking connection to the port of name, as another program makes
// it; -1 when it cannot be made.
inline int ConnectToPort(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = PortAddress(name);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes a whole request and ends the sending half; false when the port
// did not take it.
inline bool SendRequestBytes(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return shutdown(fd, SHUT_WR) == 0;
}

// What the port answers on a connection, up to its end or, at the latest,
// within (a port that never answers gives what came until then).
inline std::string ReadAnswer(int fd, std::chrono::milliseconds within = std::chrono::seconds(30)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return got;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, size_t(n));
    }
}

// Another program that sends a request to the port of name one byte at a
// time, every interval, until it is stopped, the port closes the
// connection (cutOff()) or a generous while has passed.
class Trickler {
public:
    static constexpr std::chrono::seconds kGivesUpAfter{30};

    Trickler(const std::string& name, std::chrono::milliseconds interval = std::chrono::milliseconds(50))
        : fd_(ConnectToPort(name)) {
        const std::string request = PortRequest('T', name, std::string(100000, 'x'));
        thread_ = std::thread([this, request, interval] {
            const auto end = std::chrono::steady_clock::now() + kGivesUpAfter;
            std::unique_lock<std::mutex> lock(mutex_);
            for (size_t at = 0; at < request.size() && !stop_ && std::chrono::steady_clock::now() < end; at++) {
                if (send(fd_, request.data() + at, 1, MSG_NOSIGNAL) != 1) {
                    cutOff_ = true;
                    break;
                }
                sent_++;
                changed_.notify_all();
                changed_.wait_for(lock, interval, [this] { return stop_; });
            }
            done_ = true;
            changed_.notify_all();
        });
    }
    ~Trickler() {
        Stop();
        if (fd_ >= 0) close(fd_);
    }
    // Waits until it has sent count bytes (false when it ended first).
    bool WaitSent(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return sent_ >= count || done_; });
        return sent_ >= count;
    }
    // Waits until it ends by itself: true when the port cut it off.
    bool WaitCutOff() {
        thread_.join();
        return cutOff_;
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t sent_ = 0;
    bool stop_ = false, done_ = false, cutOff_ = false;
};

// The answer a port gives a command it refuses.
inline std::string RefusedCommandAnswer() {
    return std::string("VLPR\0\0\0\x14\0\0\x03\xe8\0", 13);
}

}  // namespace vltest
