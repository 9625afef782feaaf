// The file system calls that the buffered file layer makes, behind a table
// that tests replace with one that counts calls or fails them on purpose.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vlhost {

struct SysIO {
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*write)(int fd, const void* buffer, size_t count);
    off_t (*seek)(int fd, off_t offset, int whence);
};

// The real calls; a read or write interrupted by a signal is retried.
extern const SysIO RealSysIO;

// The table in use (RealSysIO unless a test installed another).
const SysIO& CurrentSysIO();
// Installs table (nullptr: the real calls again). Tests only; not while a
// file is in use on another thread.
void SetSysIO(const SysIO* table);

inline ssize_t SysRead(int fd, void* buffer, size_t count) { return CurrentSysIO().read(fd, buffer, count); }
inline ssize_t SysWrite(int fd, const void* buffer, size_t count) { return CurrentSysIO().write(fd, buffer, count); }
inline off_t SysSeek(int fd, off_t offset, int whence) { return CurrentSysIO().seek(fd, offset, whence); }

}  // namespace vlhost
