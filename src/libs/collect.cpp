/*
 * Gathers pieces of unknown total length in one heap block: Room makes space without counting it,
 * Commit moves the end, and Append does both after checking the limit; a pointer from Room holds
 * only until a later Room grows the block.
 */
#include "libs/collect.h"

#include <cstdlib>
#include <cstring>

uint64_t CollectLimit = UINT32_MAX;

namespace {

constexpr size_t kFirstCollectBlock = 16384;

}  // namespace

vlCollector::~vlCollector() { std::free(data_); }

uint8_t* vlCollector::Room(size_t n) {
    if (n > SIZE_MAX - size_) return nullptr;
    const size_t needed = size_ + n;
    if (needed > capacity_) {
        size_t capacity = kFirstCollectBlock;
        if (capacity_ >= kFirstCollectBlock) capacity = capacity_ <= SIZE_MAX / 2 ? capacity_ * 2 : SIZE_MAX;
        // No further than the limit, except for the piece that shows it
        // passed.
        if (capacity > CollectLimit) capacity = size_t(CollectLimit);
        // A large piece overrides both the doubling and the limit: 40000 bytes into an empty
        // collector allocate 40000, not 16384.
        if (capacity < needed) capacity = needed;
        void* grown = std::realloc(data_, capacity);
        // A failed realloc leaves the old block alone, so data_ keeps its bytes and is still freed
        // once.
        if (grown == nullptr) return nullptr;
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
    }
    return reinterpret_cast<uint8_t*>(data_) + size_;
}

bool vlCollector::Commit(size_t n) {
    size_ += n;
    return size_ <= CollectLimit;
}

bool vlCollector::Append(const void* bytes, size_t n) {
    if (n == 0) return true;
    if (!CollectFits(size_, n)) return false;
    uint8_t* room = Room(n);
    if (room == nullptr) return false;
    std::memcpy(room, bytes, n);
    return Commit(n);
}
