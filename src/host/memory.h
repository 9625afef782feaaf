// Memory of the whole program: one allocation pair over the C allocator,
// sizes in size_t, and checked size arithmetic for every size that is
// computed from values the program does not control.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlhost {

// A block of at least size bytes (a size of 0 gives a 1-byte block),
// zero-filled when clear is set; nullptr when memory is short.
void* Alloc(size_t size, bool clear);
// Alloc without clearing for a large picture, given back with Free too.
// The whole 2 MB pages within a block of several megabytes are advised as
// the system's large pages, which the first touch of fresh memory then
// gets where the system offers them: a column of pixels touches a new
// 4 KB page at every row of a wide picture, and its page walks were a good
// part of a thin column's copy. By default the block is not aligned for
// it: an aligned block came from fresh memory at every allocation, and a
// transition's pictures took milliseconds more to allocate than the pages
// saved. With aligned, for memory kept a long time (a window's
// framebuffer, whose first touch is paid once), the block starts on a
// 2 MB boundary and is rounded up to whole 2 MB pages, so that all of it
// can lie on large pages.
void* AllocPicture(size_t size, bool aligned = false);
// Maps the whole pages within a large block that is about to be written
// from end to end in one call, instead of a page fault at each page's first
// touch; does nothing for a small block or where the system cannot.
void PrefaultForWrite(void* block, size_t size);
// Gives back a block of Alloc or AllocPicture; nullptr does nothing.
void Free(void* block);

// Gives a large block's memory back to the system from its front while it
// is read through once before being freed, so that a picture converted
// into a new one is not held twice: each call of Spent says that the first
// bytes of the block will not be read again, and the whole pages among
// them go back (their bytes then read as 0). A block of less than a few
// megabytes is left alone. Only for a block that its owner frees next (of
// Alloc, AllocPicture or another library's malloc), never for memory that
// someone reads again.
class PageSpender {
public:
    PageSpender(const void* block, size_t size);
    // Bytes [0, bytes) of the block are spent.
    void Spent(size_t bytes);

private:
    uintptr_t base_ = 0;
    uintptr_t given_ = 0, end_ = 0;  // the whole pages of the block not given back yet
};

// What the C allocator really takes for a block of size bytes, its own
// overhead included: glibc's heap blocks carry an 8-byte header and come
// in 16-byte steps of at least 32 bytes; blocks of a megabyte or more are
// counted in whole 4 KB pages (the allocator maps the largest ones alone).
// For bounds on many small blocks held together, whose overhead a count
// of their bytes alone would miss. SIZE_MAX when it cannot be said.
size_t AllocatedBytes(size_t size);

// a * b and a + b; false (and *out untouched) when the result does not fit.
bool MulSize(size_t a, size_t b, size_t* out);
bool AddSize(size_t a, size_t b, size_t* out);

// Free bytes of the machine as the kernel estimates them for new
// allocations (MemAvailable of /proc/meminfo); 0 when it cannot be read.
uint64_t AvailableBytes();

}  // namespace vlhost
