/*
 * Sends reads, writes and seeks through a swappable table of functions, by default the real system
 * calls.
 */
#include "host/sysio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vlhost {

namespace {

ssize_t RealRead(int fd, void* buffer, size_t count) {
    ssize_t n;
    do n = ::read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t RealWrite(int fd, const void* buffer, size_t count) {
    ssize_t n;
    // Only EINTR is retried; a short count goes back to the caller.
    do n = ::write(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

off_t RealSeek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }

std::atomic<const SysIO*> gTable{&RealSysIO};

}  // namespace

const SysIO RealSysIO = {RealRead, RealWrite, RealSeek};

const SysIO& CurrentSysIO() { return *gTable.load(std::memory_order_acquire); }

// Null restores the real calls; only the pointer is kept, so a table must outlive its use.
void SetSysIO(const SysIO* table) { gTable.store(table ? table : &RealSysIO, std::memory_order_release); }

}  // namespace vlhost
