// Network benchmarks over loopback, as a command.
//
// Throughput: 256 MiB through ReceiveData(conn, #RECEIVEBYTES, n) and
// SendData(conn, data), called as script commands, against a plain
// blocking C++ socket loop moving the same bytes in 8192-byte reads or
// writes. The receives take the 256 MiB at once (the plain loop into a
// fresh 256 MiB buffer) and as 256 blocks of 1 MiB (the plain loop into
// one reused 1 MiB buffer). The peer is a thread writing or reading
// 8192-byte pieces with blocking calls. The runs are interleaved, round
// after round.
//
// Idle: the CPU time (user + system, the whole process) that a receive
// waiting 2 s on a silent connection costs.
//
//     net_bench [rounds]          (default 5)

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_series.h"
#include "core/errors.h"
#include "core/fields.h"
#include "libs/netlib.h"
#include "platform/platform.h"
#include "vm/state.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

using benchutil::Command;
using benchutil::Seconds;
using benchutil::Series;

constexpr size_t kTotal = size_t(256) << 20;
constexpr size_t kPiece = 8192;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Listen(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int ConnectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// The peer: writes or reads total bytes in 8192-byte blocking calls.
void PeerWrite(int fd, size_t total) {
    std::vector<char> piece(kPiece, 'p');
    for (size_t done = 0; done < total;) {
        const ssize_t n = send(fd, piece.data(), std::min(kPiece, total - done), MSG_NOSIGNAL);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void PeerRead(int fd, size_t total) {
    std::vector<char> piece(kPiece);
    for (size_t done = 0; done < total;) {
        const ssize_t n = recv(fd, piece.data(), kPiece, 0);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// The anchors: plain blocking loops. The receive fills a fresh buffer of
// block bytes (all 256 MiB, or one reused block of 1 MiB) again and again.
double PlainReceive(int fd, int peer, size_t block) {
    std::thread writer(PeerWrite, peer, kTotal);
    const double start = Seconds();
    std::unique_ptr<char[]> data(new char[block]);
    size_t done = 0;
    while (done < kTotal) {
        const size_t at = done % block;
        const ssize_t n = recv(fd, data.get() + at, std::min(kPiece, block - at), 0);
        if (n <= 0) break;
        done += size_t(n);
    }
    const double elapsed = Seconds() - start;
    writer.join();
    if (done != kTotal) std::fprintf(stderr, "plain receive: %zu bytes\n", done);
    return elapsed;
}

double PlainSend(int fd, int peer, const char* data) {
    std::thread reader(PeerRead, peer, kTotal);
    const double start = Seconds();
    size_t done = 0;
    while (done < kTotal) {
        const ssize_t n = send(fd, data + done, std::min(kPiece, kTotal - done), MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
    }
    reader.join();
    return Seconds() - start;
}

// ReceiveData(1, #RECEIVEBYTES, block) until 256 MiB have come.
double ScriptReceive(vlState* vm, int peer, size_t block) {
    std::thread writer(PeerWrite, peer, kTotal);
    const double start = Seconds();
    for (size_t done = 0; done < kTotal; done += block) {
        vmPushNumber(vm, 1);
        vmPushNumber(vm, VL_RECEIVEBYTES);
        vmPushNumber(vm, double(block));
        const int status = Command(vm, "receivedata", 3);
        if (status != 0 || vmStrLen(vm, -3) != block) {
            std::fprintf(stderr, "ReceiveData: status %d\n", status);
            break;
        }
        vmSetTop(vm, 0);
    }
    const double elapsed = Seconds() - start;
    writer.join();
    vmSetTop(vm, 0);
    return elapsed;
}

double ScriptSend(vlState* vm, int peer) {
    std::thread reader(PeerRead, peer, kTotal);
    const double start = Seconds();
    vmPushNumber(vm, 1);
    vmPushString(vm, "data");
    vmGetTable(vm, VL_GLOBALSINDEX);
    const int status = Command(vm, "senddata", 2);
    reader.join();
    const double elapsed = Seconds() - start;
    if (status != 0 || vmToNumber(vm, -1) != double(kTotal)) std::fprintf(stderr, "SendData: status %d\n", status);
    vmSetTop(vm, 0);
    return elapsed;
}

double MiBps(double seconds) { return double(kTotal >> 20) / seconds; }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    InstallCoreHostInterface();
    vlState* vm = vmOpen();
    if (vm == nullptr || InitRuntime() != 0 || InitPlatform() != 0 || InitNetworkLib(vm) != 0) {
        std::fprintf(stderr, "cannot start the player's layers\n");
        return 1;
    }

    uint16_t port = 0;
    const int listener = Listen(&port);
    // The plain pair.
    const int plain = ConnectTo(port);
    const int plainPeer = accept(listener, nullptr, nullptr);
    // The script's connection 1.
    vmPushNumber(vm, 1);
    vmPushString(vm, "127.0.0.1");
    vmPushNumber(vm, port);
    if (Command(vm, "openconnection", 3) != 0) {
        std::fprintf(stderr, "OpenConnection failed\n");
        return 1;
    }
    vmSetTop(vm, 0);
    const int scriptPeer = accept(listener, nullptr, nullptr);

    std::unique_ptr<char[]> data(new char[kTotal]);
    for (size_t i = 0; i < kTotal; i++) data[i] = char(i * 131 + (i >> 13));
    vmPushString(vm, "data");
    vmPushLString(vm, data.get(), kTotal);
    vmSetTable(vm, VL_GLOBALSINDEX);

    constexpr size_t kMiB = size_t(1) << 20;
    Series plainReceive{"plain recv loop into 256 MiB", {}}, scriptReceive{"ReceiveData RECEIVEBYTES 256 MiB", {}};
    Series plainBlocks{"plain recv loop into 1 MiB, 256 times", {}};
    Series scriptBlocks{"ReceiveData RECEIVEBYTES 1 MiB, 256 times", {}};
    Series plainSend{"plain send loop", {}}, scriptSend{"SendData", {}};
    for (int r = 0; r < rounds; r++) {
        plainReceive.seconds.push_back(PlainReceive(plain, plainPeer, kTotal));
        scriptReceive.seconds.push_back(ScriptReceive(vm, scriptPeer, kTotal));
        vmSetGCThreshold(vm, 0);
        plainBlocks.seconds.push_back(PlainReceive(plain, plainPeer, kMiB));
        scriptBlocks.seconds.push_back(ScriptReceive(vm, scriptPeer, kMiB));
        plainSend.seconds.push_back(PlainSend(plain, plainPeer, data.get()));
        scriptSend.seconds.push_back(ScriptSend(vm, scriptPeer));
        vmSetGCThreshold(vm, 0);
    }

    std::printf("256 MiB over loopback, %d rounds (MiB/s: best, median)\n\n", rounds);
    std::printf("| run | best | median | ours / plain (best) |\n|---|---:|---:|---:|\n");
    const auto row = [](const Series& s, const Series* anchor) {
        std::printf("| %s | %.0f | %.0f |", s.name, MiBps(s.Best()), MiBps(s.Median()));
        if (anchor != nullptr) std::printf(" %.0f%% |\n", 100.0 * anchor->Best() / s.Best());
        else std::printf(" |\n");
    };
    row(plainReceive, nullptr);
    row(scriptReceive, &plainReceive);
    row(plainBlocks, nullptr);
    row(scriptBlocks, &plainBlocks);
    row(plainSend, nullptr);
    row(scriptSend, &plainSend);

    // Idle: a receive on a silent connection with a 2 s network time-out.
    vmPushNumber(vm, 2000);
    Command(vm, "setnetworktimeout", 1);
    vmSetTop(vm, 0);
    const double cpuBefore = CpuSeconds(), wallBefore = Seconds();
    vmPushNumber(vm, 1);
    vmPushNumber(vm, VL_RECEIVEALL);
    Command(vm, "receivedata", 2);
    vmSetTop(vm, 0);
    const double cpu = CpuSeconds() - cpuBefore, wall = Seconds() - wallBefore;
    std::printf("\nReceiveData on a silent connection: %.2f s waited, %.1f ms CPU (%.2f%% of one core)\n", wall,
                cpu * 1000, 100.0 * cpu / wall);

    close(plain);
    close(plainPeer);
    close(scriptPeer);
    close(listener);
    FreeNetworkObjects(vm);
    CleanupRuntime();
    vmClose(vm);
    ShutdownPlatform();
    return 0;
}
