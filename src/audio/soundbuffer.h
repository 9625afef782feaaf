// Every buffer whose size a script or a sound file chooses (sample data,
// script-fed music blocks and their staging buffers, whole sounds read into
// memory, module images) is allocated here, so one limit holds for all of
// them: beyond it the commands answer ERR_MEM without allocating anything.
#pragma once

#include <cstdint>

// The most bytes one such buffer may take: 1 GiB.
constexpr uint64_t kMaxSoundBufferBytes = uint64_t(1) << 30;

// Whether a buffer of bytes bytes is within the limit.
constexpr bool SoundBufferFits(uint64_t bytes) { return bytes <= kMaxSoundBufferBytes; }

// Room for bytes bytes (at least 1), cleared when clear is set; NULL beyond
// the limit or when memory is short. Freed with std::free.
void* AllocSoundBuffer(uint64_t bytes, bool clear = false);
// std::realloc under the same limit; NULL beyond it (the block is kept).
void* ReallocSoundBuffer(void* block, uint64_t bytes);
