/*
 * Puts the shared size limit in front of the C allocator and asks for one byte when given zero, so
 * NULL means failure alone.
 */
#include "audio/soundbuffer.h"

#include <cstdlib>

void* AllocSoundBuffer(uint64_t bytes, bool clear) {
    if (!SoundBufferFits(bytes)) return nullptr;
    const size_t n = bytes == 0 ? 1 : static_cast<size_t>(bytes);
    return clear ? std::calloc(n, 1) : std::malloc(n);
}

void* ReallocSoundBuffer(void* block, uint64_t bytes) {
    if (!SoundBufferFits(bytes)) return nullptr;
    return std::realloc(block, bytes == 0 ? 1 : static_cast<size_t>(bytes));
}
