// The round trip of a command to another program, as a command.
//
// SendRexxCommand("BenchPeer", "ping"), called as a script calls it,
// against a plain Unix-domain socket request: connect, write the same
// four bytes, end the sending half, read a one-byte reply. The other
// side is a second process holding the ports "REXX" and "BenchPeer"
// (socket ports of the host layer, answered with the result text "pong")
// and a plain listening socket answered by a blocking accept loop. The
// runs are interleaved, round after round, each round 2000 round trips.
//
//     arexx_bench [rounds [trips]]          (default 7 rounds of 2000)

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "command_series.h"
#include "core/errors.h"
#include "core/fields.h"
#include "host/port.h"
#include "host/rexx.h"
#include "host/sockport.h"
#include "libs/arexx.h"
#include "platform/platform.h"
#include "vm/state.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

using benchutil::Command;
using benchutil::Seconds;
using benchutil::Series;

int kTrips = 2000;

sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// The plain side: read the request to its end, answer one byte.
void ServePlain(int listener) {
    for (;;) {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char buffer[64];
        while (read(c, buffer, sizeof buffer) > 0) {
        }
        const char one = 1;
        if (write(c, &one, 1) != 1) std::perror("plain reply");
        close(c);
    }
}

// The other program: its command ports and the plain socket, until killed.
[[noreturn]] void Peer(const std::string& plainPath, int readyFd) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = Address(plainPath);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(listener, 16) != 0) _exit(1);
    std::thread plain(ServePlain, listener);
    plain.detach();
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::PortListener::Status status;
    auto rexx = vlhost::PortListener::Start("REXX", port, &status);
    auto peer = vlhost::PortListener::Start("BenchPeer", port, &status);
    if (!rexx || !peer) _exit(1);
    const char ready = 1;
    if (write(readyFd, &ready, 1) != 1) _exit(1);
    for (;;) {
        port->WaitMsg();
        while (vlhost::Message* m = port->Get()) {
            auto* msg = reinterpret_cast<vlhost::RexxMessage*>(m);
            vlhost::SetRexxResultText(msg, "pong", 4);
            vlhost::ReplyRexxMessage(msg);
        }
    }
}

double PlainTrips(const std::string& path) {
    const sockaddr_un a = Address(path);
    const double start = Seconds();
    for (int i = 0; i < kTrips; i++) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char one = 0;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || write(fd, "ping", 4) != 4 ||
            shutdown(fd, SHUT_WR) != 0 || read(fd, &one, 1) != 1) {
            std::perror("plain round trip");
            std::exit(1);
        }
        close(fd);
    }
    return Seconds() - start;
}

double RexxTrips(vlState* vm) {
    const double start = Seconds();
    for (int i = 0; i < kTrips; i++) {
        vmPushString(vm, "BenchPeer");
        vmPushString(vm, "ping");
        if (Command(vm, "sendrexxcommand", 2) != 0 || std::strcmp(vmToString(vm, -1), "pong") != 0) {
            std::fprintf(stderr, "SendRexxCommand failed\n");
            std::exit(1);
        }
        vmSetTop(vm, 0);
    }
    return Seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (argc > 2) kTrips = std::max(1, std::atoi(argv[2]));
    char dir[] = "/tmp/vlarexxbenchXXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    const std::string plainPath = std::string(dir) + "/plain";
    int ready[2];
    if (pipe(ready) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        Peer(plainPath, ready[1]);
    }
    close(ready[1]);
    char byte = 0;
    if (child < 0 || read(ready[0], &byte, 1) != 1) {
        std::fprintf(stderr, "the other program did not start\n");
        return 1;
    }
    close(ready[0]);

    InstallCoreHostInterface();
    vlState* vm = vmOpen();
    if (vm == nullptr || InitRuntime() != 0 || InitPlatform() != 0) return 1;
    vmPushValue(vm, VL_GLOBALSINDEX);
    if (InitArexxLib(vm) != 0) return 1;
    vmSetTop(vm, 0);

    Series plain{"plain request, one-byte reply", {}}, rexx{"SendRexxCommand", {}};
    for (int r = 0; r < rounds; r++) {
        plain.seconds.push_back(PlainTrips(plainPath));
        rexx.seconds.push_back(RexxTrips(vm));
    }

    std::printf("%d round trips to another process over Unix-domain sockets, %d rounds (µs per round trip)\n\n",
                kTrips, rounds);
    std::printf("| run | best | median | ours / plain (best) |\n|---|---:|---:|---:|\n");
    const auto us = [](double s) { return s * 1e6 / kTrips; };
    std::printf("| %s | %.1f | %.1f | |\n", plain.name, us(plain.Best()), us(plain.Median()));
    std::printf("| %s | %.1f | %.1f | %.2f× |\n", rexx.name, us(rexx.Best()), us(rexx.Median()),
                rexx.Best() / plain.Best());

    CloseArexx();
    CleanupRuntime();
    vmClose(vm);
    ShutdownPlatform();
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    unlink(plainPath.c_str());
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}
