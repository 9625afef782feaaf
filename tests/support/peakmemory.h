// How much the process's peak resident memory grows while a function runs:
// the kernel's peak (VmHWM) is reset to the present size first, so the
// answer is what the function took at its most, whatever ran before.
//
//     EXPECT_LT(vltest::PeakMemoryGrowth([&] { LoadSomething(); }), 100 << 20);
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vltest {

// A "Name:   123 kB" line of /proc/self/status in bytes; -1 when missing.
inline int64_t ProcStatusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
    }
    return -1;
}

template <typename F>
int64_t PeakMemoryGrowth(F&& fn) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = ProcStatusBytes("VmRSS");
    fn();
    return ProcStatusBytes("VmHWM") - before;
}

// How much the peak address space (VmPeak) grows while fn runs: blocks
// reserved and never touched count, which resident memory does not show.
// fn runs in a child process, whose peak starts at its present size, so
// nothing before counts; what fn does stays in the child. -1 when the
// child does not report.
template <typename F>
int64_t AddressSpaceGrowthInChild(F&& fn) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int64_t before = ProcStatusBytes("VmSize");
        fn();
        const int64_t growth = ProcStatusBytes("VmPeak") - before;
        const bool sent = write(fds[1], &growth, sizeof growth) == ssize_t(sizeof growth);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    int64_t growth = -1;
    if (pid < 0 || read(fds[0], &growth, sizeof growth) != ssize_t(sizeof growth)) growth = -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return growth;
}

}  // namespace vltest
