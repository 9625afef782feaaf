#include "host/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace vlhost {

void* Alloc(size_t size, bool clear) {
    if (size == 0) size = 1;
    // No object may be larger than the difference of two pointers can say.
    if (size > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void* AllocPicture(size_t size) {
    constexpr size_t kHugePage = size_t{2} << 20;
    if (size < 2 * kHugePage) return Alloc(size, false);
    size_t rounded;
    if (!AddSize(size, kHugePage - 1, &rounded) || rounded > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
    rounded &= ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
    // Advice only: where the system offers no such pages the block stays
    // as it is.
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}

void Free(void* block) { std::free(block); }

bool MulSize(size_t a, size_t b, size_t* out) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

bool AddSize(size_t a, size_t b, size_t* out) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) return false;
    *out = r;
    return true;
}

uint64_t AvailableBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    uint64_t result = 0;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
            if (kb <= UINT64_MAX / 1024) result = kb * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}

}  // namespace vlhost
