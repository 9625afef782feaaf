// URL transfer benchmark, as a command: DownloadFile of a 256 MiB file from
// nginx on loopback, into memory and into a file, called as a script calls
// it, against curl fetching the same URL (to /dev/null and to a file), the
// runs interleaved round after round in one run.
//
// nginx (one process, no daemon) serves a temporary directory on a port
// the system handed out; curl runs as a process per fetch, and its time
// includes its start (a few milliseconds against seconds of transfer).
//
//     url_bench [rounds]          (default 5)

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// 268,435,456 bytes: the size of the served file, the result each download must report, and the
// amount of memory FreshMemory fills.
constexpr size_t kTotal = size_t(256) << 20;

// A port the system hands out (free a moment ago).
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // The port in the zeroed address is 0, which asks the system to choose one; getsockname then
    // reads the choice back. Closing the socket releases the port for nginx to bind.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// One connection attempt, closed at once: success means a server is listening on the port. The
// start-up loop in main polls with it.
bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Starts argv[0], which must be a full path since execv does not search PATH. The caller owns the
// child and has to collect it with waitpid. If execv fails, the child ends with status 127, which
// Curl reports as a failure.
pid_t Spawn(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        // A signal mask survives execv, so a signal blocked here would stay blocked in the child,
        // including the SIGTERM that ends nginx.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // _exit skips the exit handlers and the buffered output that the child copied from its
        // parent.
        _exit(127);
    }
    return pid;
}

// curl fetching the URL into out; its wall time.
double Curl(const std::string& url, const std::string& out) {
    const double start = Seconds();
    // With -f an HTTP error gives a nonzero exit status, so an error page is not mistaken for a
    // transfer. A failed run is reported, but its time still counts.
    const pid_t pid = Spawn({"/usr/bin/curl", "-s", "-f", "-o", out, url});
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = Seconds() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed\n");
    return elapsed;
}

// DownloadFile(url) or DownloadFile(url, {file = file}); its wall time.
double Download(vlState* vm, const std::string& url, const std::string& file) {
    const double start = Seconds();
    vmPushString(vm, url.c_str());
    int nargs = 1;
    if (!file.empty()) {
        vmNewTable(vm);
        SetTableStringField(vm, "file", file.c_str());
        nargs = 2;
    }
    const int status = Command(vm, "downloadfile", nargs);
    const double elapsed = Seconds() - start;
    // The call must leave two results, the last being the byte count. A double holds 2^28 exactly,
    // so the comparison needs no tolerance.
    if (status != 0 || vmGetTop(vm) != 2 || vmToNumber(vm, -1) != double(kTotal)) {
        std::fprintf(stderr, "DownloadFile failed: status %d\n", status);
    }
    // The clock has already been read, so this tidying is not part of the measured time.
    vmSetTop(vm, 0);
    vmSetGCThreshold(vm, 0);
    return elapsed;
}

// Fills kTotal bytes of fresh memory; its wall time.
double FreshMemory() {
    const double start = Seconds();
    auto* block = static_cast<char*>(std::malloc(kTotal));
    // Writing every byte makes the system supply the pages, a cost that a download into new memory
    // also has to bear.
    std::memset(block, 1, kTotal);
    // The bytes must exist: the compiler may not drop the block.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
    const double elapsed = Seconds() - start;
    return elapsed;
}

// Every run moves the same 256 MiB, so 0.1 seconds gives 2560 MiB/s.
double MiBps(double seconds) { return double(kTotal >> 20) / seconds; }

}  // namespace

int main(int argc, char** argv) {
    // An argument of 0, or one that is not a number, becomes one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/vlurlbenchXXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = pattern;
    {
        std::vector<char> data(kTotal);
        // The product alone repeats every 256 bytes; the shifted term adds one for each 8 KiB
        // block, so byte 0 is 0 and byte 8192 is 1.
        for (size_t i = 0; i < kTotal; i++) data[i] = char(i * 131 + (i >> 13));
        std::ofstream(dir + "/big.bin", std::ios::binary).write(data.data(), std::streamsize(kTotal));
    }
    uint16_t port = 0;
    pid_t nginx = -1;
    for (int attempt = 0; attempt < 3 && nginx < 0; attempt++) {
        port = FreePort();
        // The temporary stream closes at the end of this statement, so the configuration is
        // complete before nginx reads it.
        std::ofstream(dir + "/nginx.conf")
            << "daemon off;\nmaster_process off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
            << "/nginx.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  sendfile on;\n"
            << "  client_body_temp_path " << dir << ";\n  proxy_temp_path " << dir << ";\n  fastcgi_temp_path "
            << dir << ";\n  uwsgi_temp_path " << dir << ";\n  scgi_temp_path " << dir
            << ";\n  server { listen 127.0.0.1:" << port << "; root " << dir << "; }\n}\n";
        nginx = Spawn({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf"});
        bool up = false;
        // Waits about 30 seconds at most (1500 pauses of 20 ms). waitpid returns 0 while nginx
        // runs, so an early exit ends the wait and leads to another attempt with a new port.
        for (int i = 0; i < 1500 && !up && waitpid(nginx, nullptr, WNOHANG) == 0; i++) {
            up = Accepts(port);
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!up) {
            kill(nginx, SIGKILL);
            waitpid(nginx, nullptr, 0);
            nginx = -1;
        }
    }
    if (nginx < 0) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    InstallCoreHostInterface();
    vlState* vm = vmOpen();
    if (vm == nullptr || InitRuntime() != 0 || InitPlatform() != 0 || InitNetworkLib(vm) != 0) {
        std::fprintf(stderr, "cannot start the player's layers\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
    const std::string out = dir + "/out.bin";
    Series curlNull{"curl -o /dev/null", {}}, memory{"DownloadFile into memory", {}};
    Series curlShm{"curl -o /dev/shm file (tmpfs)", {}};
    // substr(5) drops "/tmp/", so the unique directory name also makes the tmpfs file name unique.
    const std::string shm = "/dev/shm/" + dir.substr(5) + ".bin";
    Series curlFile{"curl -o file", {}}, file{"DownloadFile into a file", {}};
    Series fresh{"malloc and memset of 256 MiB", {}};
    for (int r = 0; r < rounds; r++) {
        curlNull.seconds.push_back(Curl(url, "/dev/null"));
        curlShm.seconds.push_back(Curl(url, shm));
        // Gives the tmpfs memory back before the download into memory is timed.
        std::filesystem::remove(shm);
        memory.seconds.push_back(Download(vm, url, ""));
        curlFile.seconds.push_back(Curl(url, out));
        file.seconds.push_back(Download(vm, url, out));
        fresh.seconds.push_back(FreshMemory());
    }
    // Both file runs write to the same path and DownloadFile goes last, so this checks its output.
    if (std::filesystem::file_size(out) != kTotal) std::fprintf(stderr, "the file is incomplete\n");

    std::printf("256 MiB from nginx over loopback, %d rounds (MiB/s: best, median)\n\n", rounds);
    std::printf("| run | best | median | ours / curl (best) |\n|---|---:|---:|---:|\n");
    const auto row = [](const Series& s, const Series* anchor) {
        std::printf("| %s | %.0f | %.0f |", s.name, MiBps(s.Best()), MiBps(s.Median()));
        // The ratio is of times, curl's over ours: 0.20 s against 0.25 s prints 80%, and above
        // 100% means ours was faster.
        if (anchor != nullptr) std::printf(" %.0f%% |\n", 100.0 * anchor->Best() / s.Best());
        else std::printf(" |\n");
    };
    row(curlNull, nullptr);
    row(curlShm, nullptr);
    row(memory, &curlNull);
    // Curl to tmpfs also stores the bytes in memory, whereas /dev/null discards them.
    std::printf("| DownloadFile into memory / curl to tmpfs | | | %.0f%% |\n", 100.0 * curlShm.Best() / memory.Best());
    row(curlFile, nullptr);
    row(file, &curlFile);
    row(fresh, nullptr);

    // Takes the state, so it has to run before vmClose.
    FreeNetworkObjects(vm);
    CleanupRuntime();
    vmClose(vm);
    ShutdownPlatform();
    kill(nginx, SIGTERM);
    // Waits for nginx to end before the directory holding its log and served file is removed.
    waitpid(nginx, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
