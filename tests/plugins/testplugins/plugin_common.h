// Shared by the test plug-ins: the exported header and a lookup table.
#pragma once

#include <cstring>

#include "vlplugin.h"

#ifndef VL_TEST_ARCH
#define VL_TEST_ARCH VL_PLUGIN_ARCH
#endif
#ifndef VL_TEST_MAGIC
#define VL_TEST_MAGIC {'V', 'A', 'N', 'T', 'A', 'L', 'O', 'M'}
#endif

struct TestEntry {
    const char* name;
    void* address;
};

// Each plug-in defines its table of entry points.
extern const TestEntry kEntries[];

inline void* TestLookup(const char* name) {
    for (const TestEntry* e = kEntries; e->name != nullptr; e++) {
        if (std::strcmp(e->name, name) == 0) return e->address;
    }
    return nullptr;
}

#define VL_TEST_HEADER \
    extern "C" __attribute__((visibility("default"))) const vlPluginHeader VantaloomPluginHeader = { \
        VL_TEST_MAGIC, VL_TEST_ARCH, 0, TestLookup};

#define ENTRY(f) {#f, reinterpret_cast<void*>(f)}
