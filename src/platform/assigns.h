// The names of the player's assigns: the only "NAME:" prefixes that stand
// for a volume. Any other name with a colon is an ordinary Linux file name.
// Header-only; the file-system layer of the platform and the path helpers
// of the runtime core above it share this one list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vm/casetables.h"

inline constexpr std::array<const char*, 6> AssignNames = {"PROGDIR", "T", "LIBS", "FONTS", "RAM", "ENV"};

// The index in AssignNames of the assign whose name is the length bytes at
// name, in any case; -1 when there is none.
constexpr int FindAssignName(const char* name, size_t length) {
    for (size_t i = 0; i < AssignNames.size(); i++) {
        const char* a = AssignNames[i];
        size_t n = 0;
        while (n < length && a[n] != '\0' && CaseToUpper[uint8_t(name[n])] == uint8_t(a[n])) n++;
        if (n == length && a[n] == '\0') return int(i);
    }
    return -1;
}

// The length of the leading "NAME:" of path (colon included) when NAME is
// one of the assigns; 0 otherwise.
constexpr size_t AssignPrefixLength(const char* path) {
    size_t n = 0;
    while (path[n] != '\0' && path[n] != ':' && path[n] != '/') n++;
    if (path[n] != ':' || FindAssignName(path, n) < 0) return 0;
    return n + 1;
}
