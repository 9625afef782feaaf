// Reads whose size or time their source chooses, each against a source of
// the test's own that does not stop by itself soon: loopback peers that
// flood, send a line that never ends or a line of CRs, or answer with a
// head or a reply that never ends; /dev/zero, a FIFO that is kept full and
// a sparse file. The collect limit is lowered to 1 MiB; the protocols'
// bounds are the real ones. Every read ends with its error, or its bounded
// result, long before its source would have ended; each row prints its time
// and the growth of the process's peak resident memory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "libs/collect.h"
#include "libs/doslib.h"
#include "support/peakmemory.h"
#include "support/tempdir.h"
#include "url_fixture.h"

namespace {

using urltest::ScriptedServer;
using vltest::Fd;

constexpr uint64_t kLimit = uint64_t(1) << 20;
// The most a flooding source sends before it gives up and closes: far
// beyond every bound, so a read that stops only when its source ends would
// return its bytes instead of failing.
constexpr size_t kFlood = size_t(32) << 20;

// Sends head, then the pattern again and again, until `most` bytes went or
// the reader is gone. The callers then close: a read that stops only at
// its source's end returns its bytes.
void Flood(int fd, const std::string& head, const std::string& pattern, size_t most = kFlood) {
    urltest::Send(fd, head);
    std::string block;
    while (block.size() < 65536) block += pattern;
    for (size_t sent = 0; sent < most;) {
        const ssize_t n = send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// A server whose connections flood after the request (HTTP) or at once.
ScriptedServer::Handler Flooding(bool request, std::string head, std::string pattern) {
    return [=](int fd, int, std::string*) {
        if (request) urltest::ReadRequest(fd);
        Flood(fd, head, pattern);
    };
}

// Socket calls whose receives take a while: the reader is slower than a
// flooding peer, so its socket never runs dry while it reads.
ssize_t SlowRecv(int fd, void* buffer, size_t length, int flags) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return vlhost::RealSocketIO.recv(fd, buffer, length, flags);
}
const vlhost::SocketIO kSlowReceives = [] {
    vlhost::SocketIO io = vlhost::RealSocketIO;
    io.recv = SlowRecv;
    return io;
}();

// What a read gave: its code, and for a result the byte count and the most
// the count may be (0: not checked).
struct Got {
    int code = 0;
    double count = 0;
    double most = 0;
};

class SourceBounds : public urltest::UrlTest {
protected:
    void SetUp() override {
        urltest::UrlTest::SetUp();
        ASSERT_EQ(h.Init(InitDosLib), 0);
        CollectLimit = kLimit;
    }
    void TearDown() override {
        CollectLimit = UINT32_MAX;
        CleanupDosLib(h.vm());
        urltest::UrlTest::TearDown();
    }

    // ReceiveData on connection 1 with the arguments after it, while its
    // peer floods with the pattern; the connection is closed after.
    Got ReceiveFromFlood(const std::string& pattern, std::vector<vltest::Value> args) {
        Fd peer = Open(1, listener);
        std::thread flood([&] {
            Flood(peer.get(), "", pattern);
            shutdown(peer.get(), SHUT_WR);
        });
        args.insert(args.begin(), 1);
        const vltest::Result r = h.Call("ReceiveData", args);
        h.Call("CloseConnection", {1});
        flood.join();
        return {r.code};
    }

    // ReceiveData(1, RECEIVEALL, 0) once the socket holds bytes, reading
    // slower than the peer sends, which is far more than any socket holds
    // (twice the most tcp_rmem allows, and kFlood) before it closes. The
    // collect limit is out of the way: the count must be at most what the
    // socket held, its receive buffer.
    Got ReceiveHeld() {
        size_t least = 0, usual = 0, most = 0;
        std::ifstream("/proc/sys/net/ipv4/tcp_rmem") >> least >> usual >> most;
        EXPECT_GT(most, 0u);
        Fd peer = Open(1, listener);
        std::thread flood([&] {
            Flood(peer.get(), "", "f", 2 * most + kFlood);
            shutdown(peer.get(), SHUT_WR);
        });
        vlNetObject* connection = nullptr;
        EXPECT_EQ(FindNetObject(&NetConnectionList, {1, nullptr}, &connection), 0);
        const int socket = connection->stream->socket;
        pollfd ready{socket, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 30000), 1);
        CollectLimit = UINT32_MAX;
        vlhost::SetSocketIO(&kSlowReceives);
        const vltest::Result r = h.Call("ReceiveData", {1, VL_RECEIVEALL, 0});
        vlhost::SetSocketIO(nullptr);
        CollectLimit = kLimit;
        Got got{r.code};
        if (r.ok()) {
            got.count = r[1].num();
            EXPECT_EQ(r[2], 0) << "the peer had not closed";
            // The receive buffer only grows while the connection lives.
            int buffer = 0;
            socklen_t length = sizeof buffer;
            getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, &length);
            got.most = buffer;
        }
        h.Call("CloseConnection", {1});
        flood.join();
        return got;
    }

    // DownloadFile from a server of the handler, over HTTP or FTP.
    Got Download(ScriptedServer::Handler handler, bool ftp = false) {
        ScriptedServer server(std::move(handler));
        const std::string port = std::to_string(server.port());
        const vltest::Result r =
            h.Call("DownloadFile", {(ftp ? "ftp://127.0.0.1:" : "http://127.0.0.1:") + port + "/f"});
        return {r.code, r.ok() ? r[1].num() : 0, 0};
    }

    vltest::TempDir temp{"vlbounds"};
};

TEST_F(SourceBounds, EveryReadEndsAtItsBound) {
    const std::string fifo = temp.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = temp.path() + "/sparse";
    {
        const Fd file(open(sparse.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ASSERT_EQ(ftruncate(file.get(), off_t(4 * kLimit)), 0);
    }
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Row {
        const char* what;
        std::function<Got()> read;
        int code;
    };
    const Row rows[] = {
        {"ReceiveData RECEIVEALL without waiting, against a flood", [&] { return ReceiveHeld(); }, 0},
        {"ReceiveData RECEIVEALL, against a flood", [&] { return ReceiveFromFlood("f", {VL_RECEIVEALL}); }, ERR_MEM},
        {"ReceiveData RECEIVEBYTES 10^15, against a flood",
         [&] { return ReceiveFromFlood("f", {VL_RECEIVEBYTES, 1e15}); }, ERR_MEM},
        {"ReceiveData RECEIVELINE, against a line that never ends",
         [&] { return ReceiveFromFlood("x", {VL_RECEIVELINE}); }, ERR_MEM},
        {"ReceiveData RECEIVELINE, against a line of CRs", [&] { return ReceiveFromFlood("\r", {VL_RECEIVELINE}); },
         ERR_MEM},
        {"ReceiveUDPData, against a datagram of 60000 bytes",
         [&] {
             const vltest::Result made = h.Call("CreateUDPObject", {1, 0, "127.0.0.1"});
             EXPECT_TRUE(made.ok()) << made.message;
             vltest::Datagrams peer;
             peer.SendTo(uint16_t(h.Call("GetLocalPort", {1, VL_NETWORKUDP})[0].num()), std::string(60000, 'u'));
             std::this_thread::sleep_for(std::chrono::milliseconds(20));
             const vltest::Result r = h.Call("ReceiveUDPData", {1});
             h.Call("CloseUDPObject", {1});
             return Got{r.code, r.ok() ? double(r[0].str().size()) : 0, double(VL_NET_BUFFER_SIZE)};
         },
         0},
        {"DownloadFile without a length, against a flood",
         [&] { return Download(Flooding(true, "HTTP/1.1 200 OK\r\n\r\n", "b")); }, ERR_MEM},
        {"DownloadFile, against chunks without end",
         [&] { return Download(Flooding(true, chunked, "1\r\nc\r\n")); }, ERR_MEM},
        {"DownloadFile, against a head that never ends",
         [&] { return Download(Flooding(true, "HTTP/1.1 200 OK\r\n", "X-Header: value\r\n")); }, ERR_MEM},
        {"DownloadFile, against 100 responses without end",
         [&] { return Download(Flooding(true, "", "HTTP/1.1 100 Continue\r\n\r\n")); }, ERR_MEM},
        {"DownloadFile, against a header line of CRs",
         [&] { return Download(Flooding(true, "HTTP/1.1 200 OK\r\nX: ", "\r")); }, ERR_MEM},
        {"DownloadFile, against a chunk-size line of CRs",
         [&] { return Download(Flooding(true, chunked + "5", "\r")); }, ERR_MEM},
        {"DownloadFile, against an FTP reply that never ends",
         [&] { return Download(Flooding(false, "", "220-more\r\n"), true); }, ERR_MEM},
        {"FileToString of /dev/zero",
         [&] {
             const vltest::Result r = h.Call("FileToString", {"/dev/zero"});
             return Got{r.code};
         },
         ERR_MEM},
        {"FileToString of a FIFO that is kept full",
         [&] {
             std::thread writer([&] {
                 sigset_t pipe;
                 sigemptyset(&pipe);
                 sigaddset(&pipe, SIGPIPE);
                 pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
                 // Not blocking, so that a reader that never comes cannot
                 // hold the test: the open is tried again for 30 s.
                 Fd fd;
                 for (int i = 0; i < 3000 && fd.get() < 0; i++) {
                     fd = Fd(open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
                     if (fd.get() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                 }
                 fcntl(fd.get(), F_SETFL, 0);
                 const std::string block(65536, 'p');
                 for (size_t sent = 0; sent < kFlood && fd.get() >= 0;) {
                     const ssize_t n = write(fd.get(), block.data(), block.size());
                     if (n <= 0) break;
                     sent += size_t(n);
                 }
             });
             const vltest::Result r = h.Call("FileToString", {fifo});
             writer.join();
             return Got{r.code};
         },
         ERR_MEM},
        {"ReadLine of a sparse file without a line end",
         [&] {
             EXPECT_TRUE(h.Call("OpenFile", {1, sparse}).ok());
             const vltest::Result r = h.Call("ReadLine", {1});
             h.Call("CloseFile", {1});
             return Got{r.code};
         },
         ERR_MEM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Got got;
        const auto start = std::chrono::steady_clock::now();
        const int64_t peak = vltest::PeakMemoryGrowth([&] { got = row.read(); });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  %-60s %7.3f s  peak +%6.1f MiB\n", row.what, seconds, double(peak) / 1048576.0);
        EXPECT_EQ(got.code, row.code) << vltest::Harness::ErrorText(got.code);
        if (got.most > 0) {
            EXPECT_GT(got.count, 0);
            EXPECT_LE(got.count, got.most);
        }
        // Generous: a read that stops at its bound costs a few times the
        // limit (or what it may return) at most, and ends in well under a
        // second.
        EXPECT_LT(peak, (int64_t(64) << 20) + 4 * int64_t(got.most));
        EXPECT_LT(seconds, 60);
    }
}

}  // namespace
