// How much the process's peak resident memory grows while a function runs:
// the kernel's peak (VmHWM) is reset to the present size first, so the
// answer is what the function took at its most, whatever ran before.
//
//     EXPECT_LT(vltest::PeakMemoryGrowth([&] { LoadSomething(); }), 100 << 20);
#pragma once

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

}  // namespace vltest
