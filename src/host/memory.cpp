#include "host/memory.h"

#include <algorithm>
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

void* AllocPicture(size_t size, bool aligned) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    void* block = nullptr;
    size_t span = size;
    if (aligned && size >= 2 * kHugePage) {
        // Whole 2 MB pages, the last one too: the picture's last rows would
        // otherwise keep small pages.
        if (size > static_cast<size_t>(PTRDIFF_MAX) - kHugePage) return nullptr;
        span = (size + kHugePage - 1) & ~(kHugePage - 1);
        if (posix_memalign(&block, kHugePage, span) != 0) return nullptr;
    } else {
        block = Alloc(size, false);
    }
    if (block == nullptr || size < 2 * kHugePage) return block;
    // Advice only, for the whole 2 MB pages within the block: where the
    // system offers no such pages, and where the block reuses memory that
    // is in use already, it stays as it is.
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t low = (start + kHugePage - 1) & ~(kHugePage - 1), high = (start + span) & ~(kHugePage - 1);
    if (high > low) madvise(reinterpret_cast<void*>(low), high - low, MADV_HUGEPAGE);
    return block;
}

void PrefaultForWrite(void* block, size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr size_t kPage = 4096, kLeast = size_t{256} << 10;
    if (block == nullptr || size < kLeast) return;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t low = (start + kPage - 1) & ~uintptr_t{kPage - 1}, high = (start + size) & ~uintptr_t{kPage - 1};
    if (high > low) madvise(reinterpret_cast<void*>(low), high - low, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

void Free(void* block) { std::free(block); }

size_t AllocatedBytes(size_t size) {
    constexpr size_t kHeader = 8, kGranule = 16, kLeast = 32, kPage = 4096, kMapped = size_t{1} << 20;
    if (size > SIZE_MAX / 2) return SIZE_MAX;
    if (size >= kMapped) return (size + 2 * kHeader + kPage - 1) & ~(kPage - 1);
    return std::max(kLeast, (size + kHeader + kGranule - 1) & ~(kGranule - 1));
}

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

PageSpender::PageSpender(const void* block, size_t size) {
    constexpr uintptr_t kPage = 4096;
    constexpr size_t kLeast = size_t{4} << 20;
    if (block == nullptr || size < kLeast) return;
    base_ = reinterpret_cast<uintptr_t>(block);
    given_ = (base_ + kPage - 1) & ~(kPage - 1);
    end_ = (base_ + size) & ~(kPage - 1);
}

void PageSpender::Spent(size_t bytes) {
    constexpr uintptr_t kPage = 4096, kStep = uintptr_t{1} << 20;
    if (given_ >= end_) return;
    const uintptr_t upTo = (base_ + std::min<size_t>(bytes, end_ - base_)) & ~(kPage - 1);
    // A megabyte at a time at least (and the rest at the end), so that a
    // row at a time costs few calls.
    if (upTo <= given_ || (upTo < end_ && upTo - given_ < kStep)) return;
    madvise(reinterpret_cast<void*>(given_), upTo - given_, MADV_DONTNEED);
    given_ = upTo;
}

}  // namespace vlhost
