// The socket layer against real peers on loopback: transfer results and
// their texts, time-outs on the virtual clock, connects, descriptors above
// 1024, datagrams and the pause of a stalled transfer in the main wait.

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "host/socket.h"
#include "platform/socket.h"
#include "platform/wait.h"
#include "platform_fixture.h"
#include "support/netpeer.h"

namespace {

using vltest::Fd;

// Counts the socket calls, injects failures, and otherwise makes the real
// ones.
struct CountingIO {
    // Counts the calls that go through the table, including those that fail by injection. SetUp
    // sets it to 0, and a test that counts sets it to 0 again after its own preparation.
    static inline std::atomic<int> calls{0};
    static inline std::atomic<int> interruptions{0};  // the next n calls fail with EINTR
    // The call is counted before the failure is decided. With interruptions at 2, two calls return
    // -1 with EINTR and the third reaches the real function, so calls ends at 3. Test and
    // decrement are two separate steps, so the number is exact only while one thread makes socket
    // calls.
    static bool Interrupt() {
        calls++;
        if (interruptions.load() <= 0) return false;
        interruptions--;
        errno = EINTR;
        return true;
    }
    static ssize_t Recv(int fd, void* b, size_t n, int flags) {
        return Interrupt() ? -1 : vlhost::RealSocketIO.recv(fd, b, n, flags);
    }
    static ssize_t Send(int fd, const void* b, size_t n, int flags) {
        return Interrupt() ? -1 : vlhost::RealSocketIO.send(fd, b, n, flags);
    }
    static ssize_t RecvFrom(int fd, void* b, size_t n, int flags, sockaddr* a, socklen_t* l) {
        return Interrupt() ? -1 : vlhost::RealSocketIO.recvfrom(fd, b, n, flags, a, l);
    }
    static ssize_t SendTo(int fd, const void* b, size_t n, int flags, const sockaddr* a, socklen_t l) {
        return Interrupt() ? -1 : vlhost::RealSocketIO.sendto(fd, b, n, flags, a, l);
    }
    static int Accept(int fd, sockaddr* a, socklen_t* l) {
        return Interrupt() ? -1 : vlhost::RealSocketIO.accept(fd, a, l);
    }
    static int Connect(int fd, const sockaddr* a, socklen_t l) {
        return Interrupt() ? -1 : vlhost::RealSocketIO.connect(fd, a, l);
    }
    static int Poll(pollfd* p, nfds_t n, int ms) { return Interrupt() ? -1 : vlhost::RealSocketIO.poll(p, n, ms); }
    static int Waiting(int fd, int* bytes) { return Interrupt() ? -1 : vlhost::RealSocketIO.waiting(fd, bytes); }
    // The initialisers are positional: their order has to match the members of vlhost::SocketIO.
    static inline const vlhost::SocketIO table{Recv, Send, RecvFrom, SendTo, Accept, Connect, Poll, Waiting};
};

// Runs each test with the counting table under the socket layer. The table goes in before the
// library opens and is taken out after the library closes, so the layer never changes tables while
// it is open.
class SocketLayer : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        CountingIO::calls = 0;
        CountingIO::interruptions = 0;
        vlhost::SetSocketIO(&CountingIO::table);
        OpenSocketLibrary();
    }
    void TearDown() override {
        CloseSocketLibrary();
        vlhost::SetSocketIO(nullptr);
        PlatformTest::TearDown();
    }

    // A connected pair: ours (non-blocking, from the layer) and the peer's.
    void ConnectPair(vlSocket* ours, Fd* peer) {
        ASSERT_EQ(SocketCreate(ours, AF_INET, SOCK_STREAM, 0), 0);
        const sockaddr_in a = vltest::Loopback(listener.port());
        // The kernel completes the handshake from the listen queue, so the connect can finish
        // before Accept is called and one thread is enough for both ends.
        ASSERT_EQ(ConnectWithTimeout(nullptr, ours, reinterpret_cast<const sockaddr*>(&a), sizeof a, 30000, nullptr), 0);
        *peer = listener.Accept();
        // A failed ASSERT leaves only this helper; the calling test goes on with whatever the pair
        // holds by then.
        ASSERT_GE(peer->get(), 0);
    }

    // Waits (real time, at most 30 s) until the socket has data, an end or
    // an error to report.
    static void WaitForData(vlSocket s) {
        // Calls poll directly, so the wait is neither counted nor interrupted by CountingIO.
        // POLLIN is enough: poll reports errors and hang-ups without being asked. The result is
        // ignored, because a time-out shows up in the checks that follow.
        pollfd p{s, POLLIN, 0};
        poll(&p, 1, 30000);
    }

    // Time-outs of a live record: no wait at all.
    vlNetTimeouts noWait{0, 0, 0};
    // Its port is the peer address for ConnectPair.
    vltest::Listener listener;
};

// The rows run in order in one fixture and share buffer and count; each row that opens a socket
// closes it again.
TEST_F(SocketLayer, ResultsAgainstLoopbackPeers) {
    char buffer[16];
    // Starts at a value no transfer here can give, so the check for 0 in the first row proves that
    // the layer wrote it.
    size_t count = 99;
    struct Row {
        const char* what;
        std::function<int()> run;
        int result;
        const char* text;
    };
    const Row rows[] = {
        {"a receive on -1 makes no system call",
         [&] {
             vlSocket none = -1;
             const int r = SocketRecv(&none, buffer, sizeof buffer, &count, &noWait);
             // Holds only while this row is first: the counter is still at 0 from SetUp, and the
             // connects of later rows raise it.
             EXPECT_EQ(CountingIO::calls.load(), 0);
             EXPECT_EQ(count, 0u);
             return r;
         },
         VL_NET_CLOSED, "closed"},
        {"a peer that closed",
         [&] {
             vlSocket s;
             Fd peer;
             ConnectPair(&s, &peer);
             // An orderly close makes the socket readable with nothing to read. The receive then
             // gets 0 bytes, which on a stream means the end.
             peer.Close();
             WaitForData(s);
             const int r = SocketRecv(&s, buffer, sizeof buffer, &count, &noWait);
             EXPECT_EQ(count, 0u);
             CloseSocketHandle(&s);
             return r;
         },
         VL_NET_CLOSED, "closed"},
        {"a send after a reset",
         [&] {
             vlSocket s;
             Fd peer;
             ConnectPair(&s, &peer);
             // Lingering on with a time of 0 makes close drop the connection with a reset instead
             // of an orderly end.
             const linger abort{1, 0};
             setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             peer.Close();
             WaitForData(s);
             // The pending reset is normally reported once, to the first send; later sends meet a
             // broken pipe instead. Both errors have to come out as VL_NET_CLOSED.
             const int first = SocketSend(&s, "x", 1, &count, &noWait);
             EXPECT_EQ(first, VL_NET_CLOSED);
             const int r = SocketSend(&s, "x", 1, &count, &noWait);
             CloseSocketHandle(&s);
             return r;
         },
         VL_NET_CLOSED, "closed"},
        {"a silent peer with a first time-out of 0: one call, no wait",
         [&] {
             vlSocket s;
             Fd peer;
             ConnectPair(&s, &peer);
             // Connecting made calls of its own, so the count starts again here. The one call
             // allowed is the receive itself; a poll after it would make two.
             CountingIO::calls = 0;
             const int r = SocketRecv(&s, buffer, sizeof buffer, &count, &noWait);
             EXPECT_EQ(CountingIO::calls.load(), 1);
             CloseSocketHandle(&s);
             return r;
         },
         VL_NET_TIMEOUT, "timeout"},
        {"an interrupted receive is repeated",
         [&] {
             vlSocket s;
             Fd peer;
             ConnectPair(&s, &peer);
             vltest::SendAll(peer.get(), "hello");
             WaitForData(s);
             // Set only after the connection stands and the data is there, so both interruptions
             // hit the receive. Even with a time-out of 0 they must not end it: the third try gets
             // the five bytes.
             CountingIO::interruptions = 2;
             const int r = SocketRecv(&s, buffer, sizeof buffer, &count, &noWait);
             EXPECT_EQ(std::string(buffer, count), "hello");
             CloseSocketHandle(&s);
             return r;
         },
         0, nullptr},
        {"a connect to a closed port",
         [&] {
             vlSocket s;
             EXPECT_EQ(SocketCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
             const sockaddr_in a = vltest::Loopback(vltest::ClosedPort());
             // The result is the errno value itself, not one of the VL_NET_ codes.
             const int r =
                 ConnectWithTimeout(nullptr, &s, reinterpret_cast<const sockaddr*>(&a), sizeof a, 30000, nullptr);
             CloseSocketHandle(&s);
             return r;
         },
         ECONNREFUSED, "connection refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int r = row.run();
        EXPECT_EQ(r, row.result);
        // Looks up the text of the code that came back, not of the expected one. EXPECT_STREQ
        // accepts a null text only where the row has a null too, as for success.
        EXPECT_STREQ(GetSocketErrorText(r), row.text);
    }
}

TEST_F(SocketLayer, ErrorTexts) {
    // Several codes share one text: an aborted or reset connection reads like VL_NET_CLOSED, and
    // ETIMEDOUT like VL_NET_TIMEOUT. The capital letter of the ENETUNREACH row is the C library's
    // own wording, for a code without a text of the layer's.
    const struct {
        int code;
        const char* text;
    } rows[] = {
        {EACCES, "permission denied"},
        {EADDRINUSE, "address already in use"},
        {ECONNABORTED, "closed"},
        {ECONNRESET, "closed"},
        {EISCONN, "already connected"},
        {ETIMEDOUT, "timeout"},
        {ECONNREFUSED, "connection refused"},
        {ENETUNREACH, "Network is unreachable"},
        {VL_NET_CLOSED, "closed"},
        {VL_NET_TIMEOUT, "timeout"},
        {0, nullptr},
        {VL_NET_NOREASON, "unknown error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_STREQ(GetSocketErrorText(row.code), row.text);
    }
    EXPECT_STREQ(GetHostErrorText(vlhost::HOST_NOT_FOUND_ERROR), "host not found");
    // This code gets the resolver library's text, so the expected string is taken from there too.
    EXPECT_STREQ(GetHostErrorText(vlhost::TRY_AGAIN_ERROR), hstrerror(TRY_AGAIN));
    EXPECT_STREQ(GetHostErrorText(VL_NET_NOREASON), "unknown error");
    // A positive number is not looked up as an errno value here, unlike in GetSocketErrorText.
    EXPECT_STREQ(GetNetErrorText(5), "unknown error");
    EXPECT_STREQ(GetNetErrorText(-3), "unknown error");
    EXPECT_EQ(GetNetErrorText(0), nullptr);
}

TEST_F(SocketLayer, TimeLeft) {
    // Every start is relative to this reading, so the results are exact only because the virtual
    // clock stands still until the calls below.
    const double now = NetClockSeconds();
    const struct {
        vlNetTimeouts timeouts;
        double left;
    } rows[] = {
        {{0, 0, now - 100}, 0},   // both 0: no wait, whatever the start
        {{0, 0, now + 100}, 0},
        {{-1, -1, now}, -1},      // no limit
        {{-1, 2, now - 3}, 0},    // the total is used up
        {{-1, 2, now - 0.5}, 1.5},
        {{1, 10, now - 5}, 1},    // the wait time-out is the smaller
        {{4, -1, now - 1}, 3},
        {{4, 10, now - 8}, 2},    // what is left of the total is smaller
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.timeouts.start - now);
        // With both limits set, the result is the smaller of the whole wait time-out and the rest
        // of the total: {1, 10} after 5 s gives min(1, 5) = 1. With one limit, the time since the
        // start is taken off it: 4 - 1 = 3. A used-up total, 2 - 3, has to become 0, since -1
        // would mean no limit.
        EXPECT_DOUBLE_EQ(GetNetTimeLeft(&row.timeouts), row.left);
    }
}

TEST_F(SocketLayer, ConnectToAStalledListenerGivesUpAfterItsTimeOrABreak) {
    vltest::StalledListener stalled;
    const sockaddr_in a = vltest::Loopback(stalled.port());
    vlSocket s;
    ASSERT_EQ(SocketCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
    const uint64_t start = vlhost::NowUs();
    {
        // The clock moves only while this object lives. Its scope ends before the second half,
        // which needs a clock that stands still.
        vltest::ClockDriver drive(50000);
        EXPECT_EQ(ConnectWithTimeout(nullptr, &s, reinterpret_cast<const sockaddr*>(&a), sizeof a, 1500, nullptr),
                  VL_NET_TIMEOUT);
    }
    EXPECT_GT(vlhost::NowUs() - start, 1500000u);
    // A time-out and a break both return VL_NET_TIMEOUT; the abort flag is what tells them apart.
    EXPECT_EQ(AbortRequested.load(), 0);
    CloseSocketHandle(&s);

    // Ctrl-C while the connect waits: the clock stands still, the break ends
    // it.
    ASSERT_EQ(SocketCreate(&s, AF_INET, SOCK_STREAM, 0), 0);
    // The sleep is in real time and gives the connect a chance to be waiting when the break comes.
    std::thread breaker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    });
    // No virtual time passes, so the 1500 ms cannot run out and only the break can end this call.
    EXPECT_EQ(ConnectWithTimeout(nullptr, &s, reinterpret_cast<const sockaddr*>(&a), sizeof a, 1500, nullptr),
              VL_NET_TIMEOUT);
    breaker.join();
    EXPECT_EQ(AbortRequested.load(), 1);
    CloseSocketHandle(&s);
}

TEST_F(SocketLayer, DescriptorsAbove1024) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // 1024 is the usual size of the set that select works on, so higher descriptors need poll. A
    // process without privileges cannot raise its hard limit, hence the skip.
    if (limit.rlim_max < 1200) GTEST_SKIP() << "the descriptor limit is below 1200";
    const rlimit old = limit;
    if (limit.rlim_cur < 1200) {
        limit.rlim_cur = 1200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    vlSocket low;
    Fd peer;
    ConnectPair(&low, &peer);
    // Gives the lowest free descriptor from 1100 up. It shares the open socket with low, including
    // the non-blocking mode, so closing low leaves the connection up.
    vlSocket s = fcntl(low, F_DUPFD_CLOEXEC, 1100);
    ASSERT_GE(s, 1100);
    CloseSocketHandle(&low);

    vltest::SendAll(peer.get(), "abc");
    vlNetTimeouts patient{-1, -1, NetClockSeconds()};
    EXPECT_EQ(WaitSocketReady(&s, 1, &patient), 0);
    char buffer[8];
    size_t count = 0;
    EXPECT_EQ(SocketRecv(&s, buffer, sizeof buffer, &count, &patient), 0);
    EXPECT_EQ(std::string(buffer, count), "abc");
    EXPECT_EQ(SocketSend(&s, "xyz", 3, &count, &patient), 0);
    EXPECT_EQ(vltest::ReceiveUpTo(peer.get(), 3), "xyz");
    // A wait in the main wait, woken by the socket.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vltest::SendAll(peer.get(), "d");
    });
    EXPECT_EQ(WaitSocketOrFrame(nullptr, &s, 1), 0);
    later.join();
    EXPECT_EQ(SocketRecv(&s, buffer, sizeof buffer, &count, &noWait), 0);
    CloseSocketHandle(&s);
    // The limit belongs to the whole process, so it is put back for the tests that run later.
    setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(SocketLayer, AnEmptyDatagramIsNoClose) {
    vlSocket u;
    ASSERT_EQ(SocketCreate(&u, AF_INET, SOCK_DGRAM, 0), 0);
    // Port 0 lets the kernel pick a free port; LocalPort reads it back for the sender.
    const sockaddr_in any = vltest::Loopback(0);
    ASSERT_EQ(SocketBind(&u, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(SocketPeek(&u, &noWait, 1), VL_NET_TIMEOUT);
    vltest::Datagrams peer;
    peer.SendTo(vltest::LocalPort(u), "");
    vlNetTimeouts patient{-1, -1, NetClockSeconds()};
    EXPECT_EQ(WaitSocketReady(&u, 1, &patient), 0);
    // An empty datagram is a message of 0 bytes, so the 0 that means the end on a stream must
    // count as success here. The peek leaves it queued for the receive below.
    EXPECT_EQ(SocketPeek(&u, &noWait, 1), 0);
    char buffer[8];
    size_t count = 99;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    EXPECT_EQ(SocketRecvFrom(&u, buffer, sizeof buffer, &count, reinterpret_cast<sockaddr*>(&from), &length, &noWait),
              0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ntohs(from.sin_port), peer.port());
    // The one datagram was taken by the receive, so the queue is empty again.
    EXPECT_EQ(SocketPeek(&u, &noWait, 1), VL_NET_TIMEOUT);
    CloseSocketHandle(&u);
}

TEST_F(SocketLayer, AStalledTransferPausesUntilTheSocketIsReadyOrAFramePassed) {
    vlSocket s;
    Fd peer;
    ConnectPair(&s, &peer);
    // The clock stands still: only the socket can end the pause.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        vltest::SendAll(peer.get(), "x");
    });
    const uint64_t start = vlhost::NowUs();
    EXPECT_EQ(WaitSocketOrFrame(nullptr, &s, 1), 0);
    later.join();
    // Unchanged time proves that the socket ended the pause and not the frame.
    EXPECT_EQ(vlhost::NowUs(), start);

    // A silent socket: the frame ends it.
    char buffer[4];
    size_t count = 0;
    // Takes the "x" out; left unread, it would keep the socket ready and end the next pause at
    // once.
    ASSERT_EQ(SocketRecv(&s, buffer, sizeof buffer, &count, &noWait), 0);
    const size_t pending = vlhost::TimerPendingCount();
    std::thread frame([pending] {
        // Waits until the pause has queued its timer request. Advancing earlier would use up the
        // time before the request exists, and the pause would never end.
        vlhost::TimerWaitPending(pending + 1);
        vlhost::VirtualClockAdvance(1000000 / 60);
    });
    EXPECT_EQ(WaitSocketOrFrame(nullptr, &s, 1), 0);
    frame.join();
    // The pause leaves no timer request behind.
    EXPECT_EQ(vlhost::TimerPendingCount(), pending);

    // A break ends it too.
    vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    // The break was signalled before the call and stays pending, so the pause ends with 1 instead
    // of 0.
    EXPECT_EQ(WaitSocketOrFrame(nullptr, &s, 1), 1);
    CloseSocketHandle(&s);
}

}  // namespace
