// End to end: the built player, headless, reads with
// ReceiveData(1, #RECEIVEALL, 0) from a peer of the test's own that keeps
// sending. The call takes what the socket holds when it is made and
// returns at once; the run's time and peak resident memory (the kernel's
// count for the player's process) are printed.

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "applet_script.h"
#include "support/netpeer.h"
#include "support/tempdir.h"

namespace {

// The most a TCP socket's receive queue grows to here (tcp_rmem's third
// number).
size_t MostReceiveQueue() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
    size_t least = 0, usual = 0, most = 0;
    in >> least >> usual >> most;
    return most;
}

TEST(NetBoundsRun, ReceiveAllWithoutWaitingTakesWhatTheSocketHolds) {
    vltest::TempDir temp("vlnetbounds");
    const std::string& dir = temp.path();
    const size_t queue = MostReceiveQueue();
    ASSERT_GT(queue, 0u);
    // The peer sends far more than the socket can hold, then waits for the
    // player to close: a call that took what keeps coming would return
    // more than the queue can hold.
    vltest::Listener listener;
    std::thread peer([&] {
        pollfd p{listener.fd(), POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return;
        vltest::Fd fd = listener.Accept();
        const std::string block(size_t(16) << 20, 'f');
        for (size_t sent = 0; sent < 8 * queue + (size_t(64) << 20);) {
            const ssize_t n = send(fd.get(), block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += size_t(n);
        }
        vltest::ReceiveUpTo(fd.get(), 1, 60);
    });

    // Until bytes are there, the call is made again; then the count and
    // the completion flag are printed.
    const std::string program = R"(
.line 1
)" + Call("openconnection", {"#1", "\"127.0.0.1\"", "#" + std::to_string(listener.port())}) +
                                R"(
again:  GETGLOBAL r0 "receivedata"
        LOADK     r1 #1
        LOADK     r2 #0
        LOADK     r3 #0
        CALL      r0 4 4
        EQ        1 r1 #0
        JMP       again
        GETGLOBAL r3 "debugprint"
        MOVE      r4 r1
        MOVE      r5 r2
        CALL      r3 3 1
)" + Call("closeconnection", {"#1"}) +
                                "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "flood.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "flood.vla", chunk.bytes, {});

    const auto start = std::chrono::steady_clock::now();
    // A run that does not end within its minute is killed.
    const std::string command = "VANTALOOM_HEADLESS=1 timeout -s KILL 60 '" + std::string(VL_PEAKRSS_PATH) + "' '" +
                                dir + "' '" + VL_PLAYER_PATH +
                                "' -QUIET -DEBUGDEVICE @stdout flood.vla 2>&1 </dev/null";
    std::string output;
    FILE* player = popen(command.c_str(), "r");
    ASSERT_NE(player, nullptr);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output.append(buffer, got);
    EXPECT_EQ(pclose(player), 0) << output;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peer.join();

    std::istringstream in(output);
    double count = -1, done = -1;
    std::string word;
    long peakKiB = 0;
    in >> count >> done >> word >> peakKiB;
    ASSERT_EQ(word, "peak-kib") << output;
    std::printf("  %.0f bytes of at most %zu, in %.3f s, peak %.1f MiB\n", count, queue, seconds,
                double(peakKiB) / 1024.0);
    EXPECT_GT(count, 0);
    EXPECT_LE(count, double(queue));
    EXPECT_EQ(done, 0);
    // Generous: the player's own start and end, and no more than a queue.
    EXPECT_LT(peakKiB, 512 * 1024);
    EXPECT_LT(seconds, 60);
}

}  // namespace
