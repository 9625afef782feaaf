// The URL transfer suites' fixture: the network fixture, scripted loopback
// servers that the test starts (one thread each, connections served in
// turn, ports chosen by the system), and a way to call DownloadFile and
// UploadFile with a progress callback.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "libs/urltransfer.h"
#include "net_fixture.h"

namespace urltest {

using vltest::Fd;

// Reads one LF-ended line (the CR kept off), waiting up to 30 s; "" at the
// end.
inline std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0 || recv(fd, &c, 1, 0) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Reads an HTTP request: its head up to the empty line, then as many bytes
// as its Content-Length names.
inline std::string ReadRequest(int fd) {
    std::string request;
    size_t length = 0;
    for (;;) {
        const std::string line = ReadLine(fd);
        request += line + "\r\n";
        if (line.rfind("Content-Length: ", 0) == 0) length = std::stoul(line.substr(16));
        if (line.empty()) break;
    }
    return request + vltest::ReceiveUpTo(fd, length, 30);
}

// Sends the bytes as far as the client takes them: a client may stop
// reading on purpose (a callback that ends the transfer, a refused reply).
inline void Send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
}

// Everything until the peer closes (30 s without data end it too).
inline std::string Drain(int fd) { return vltest::ReceiveUpTo(fd, SIZE_MAX, 30); }

// A TCP server on 127.0.0.1 that hands each connection in turn to the
// handler (with its number from 0) on its own thread and keeps what the
// handler records.
class ScriptedServer {
public:
    using Handler = std::function<void(int fd, int index, std::string* record)>;
    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)), thread_([this] { Serve(); }) {}
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return listener_.port(); }

    // Waits (at most 30 s) until n connections were served; their records.
    std::vector<std::string> Records(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(30), [&] { return records_.size() >= n; });
        return records_;
    }

private:
    void Serve() {
        for (int index = 0; !stop_; index++) {
            pollfd p{listener_.fd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                index--;
                continue;
            }
            Fd fd = listener_.Accept();
            std::string record;
            handler_(fd.get(), index, &record);
            fd.Close();
            std::lock_guard<std::mutex> lock(mutex_);
            records_.push_back(record);
            done_.notify_all();
        }
    }

    vltest::Listener listener_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::string> records_;
    std::thread thread_;
};

// A handler that records the request, sends the response, ends its side
// and records what else the client sends before it closes.
inline ScriptedServer::Handler Answer(std::string response) {
    return [response](int fd, int, std::string* record) {
        *record = ReadRequest(fd);
        Send(fd, response);
        shutdown(fd, SHUT_WR);
        const std::string rest = Drain(fd);
        if (!rest.empty()) *record += "<after>" + rest;
    };
}

// What a command gave when called with a progress callback.
struct Outcome {
    int code = 0;
    std::string message;
    std::vector<vltest::Value> values;
    std::vector<double> counts;  // the callback's "count" per call
    std::vector<double> totals;  // its "total"
    std::vector<vltest::Value> userData;
};

class UrlTest : public NetTest {
protected:
    void TearDown() override {
        unsetenv(kFTPPasswordVariable);
        NetTest::TearDown();
    }

    // The command with the URL and, unless nil, the options table.
    vltest::Result Call(const char* command, const std::string& url, const vltest::Value& options) {
        return options.IsNil() ? h.Call(command, {url}) : h.Call(command, {url, options});
    }

    std::string Local(uint16_t port, const std::string& path = "/") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    // Runs the command's handler with the arguments and, when answer is not
    // negative, a progress callback that answers it (1 stops the transfer)
    // and the user value.
    Outcome Run(int (*command)(vlState*), std::vector<vltest::Value> args, int answer = -1,
                const vltest::Value& user = vltest::Nil) {
        Outcome out;
        gOutcome = &out;
        gAnswer = answer;
        EXPECT_EQ(h.Protected([&](vlState* vm) {
            vmSetTop(vm, 0);
            for (const vltest::Value& a : args) h.Push(a);
            if (answer >= 0) {
                vmPushNativeClosure(vm, Callback, 0);
                if (!user.IsNil()) h.Push(user);
            }
            const int n = command(vm);
            if (n >= 1000) {
                out.code = n;
                out.message = vltest::Harness::ErrorText(n);
                return;
            }
            for (int i = vmGetTop(vm) - n + 1; i <= vmGetTop(vm); i++) out.values.push_back(h.ToValue(i));
        }), 0);
        gOutcome = nullptr;
        return out;
    }

    static int Callback(vlState* vm) {
        vmPushString(vm, "count");
        vmGetTable(vm, 1);
        gOutcome->counts.push_back(vmToNumber(vm, -1));
        vmPushString(vm, "total");
        vmGetTable(vm, 1);
        gOutcome->totals.push_back(vmToNumber(vm, -1));
        vmPushString(vm, "userdata");
        vmGetTable(vm, 1);
        if (vmType(vm, -1) == VL_TSTRING) gOutcome->userData.emplace_back(vmToString(vm, -1));
        vmSetTop(vm, 1);
        vmPushNumber(vm, gAnswer);
        return 1;
    }

    static inline Outcome* gOutcome = nullptr;
    static inline int gAnswer = 0;
};

}  // namespace urltest
