// Small helpers the anim and video readers and writers share.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "plugins/plugin.h"

namespace vlmedia {

inline uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads count bytes, false on a short read or an error.
inline bool ReadExact(vlFile* f, void* buffer, int32_t count) { return FileRead(f, buffer, count) == count; }

// A delay in 1/60 s as milliseconds, truncated, in a range that holds any
// 32-bit count; held at the largest delay a frame's delay field holds.
inline int32_t SixtiethsToMs(uint32_t sixtieths) {
    const uint64_t ms = uint64_t(sixtieths) * 1000 / 60;
    return ms > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(ms);
}

// Only plug-ins built for this machine's word size are called.
inline bool Callable(const vlPluginInfo* p) { return p != nullptr && p->architecture == VL_PLUGIN_ARCH; }

}  // namespace vlmedia
