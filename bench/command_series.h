// Shared by the benchmarks that are commands (net_bench, url_bench): the
// wall clock, a series of timed runs with its best and median, and a
// script command called as a script calls it.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

#include "vm/vmapi.h"

namespace benchutil {

inline double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Series {
    const char* name;
    std::vector<double> seconds;
    double Best() const { return *std::min_element(seconds.begin(), seconds.end()); }
    double Median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

// Calls the global command with the nargs values on the stack's top; its
// results stay on the stack. The protected call's status.
inline int Command(vlState* vm, const char* name, int nargs) {
    vmPushString(vm, name);
    vmGetTable(vm, VL_GLOBALSINDEX);
    vmInsert(vm, -(nargs + 1));
    return vmProtectedCall(vm, nargs, VL_MULTRET, 0);
}

}  // namespace benchutil
