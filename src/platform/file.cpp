/*
 * Gives the player one buffered handle type over system files, byte windows inside files or
 * registered memory blocks, and the clipboard. An open classifies the name first, so special names
 * are not looked up as paths. One buffer per handle serves reading ahead and pending writes, but
 * not both at once: each direction settles the other before it starts, and position holds the
 * caller's place throughout. Handles that replace a file write elsewhere until FileCommit decides
 * their fate. Memory blocks are found by token in a locked table shared by all handles.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/sysio.h"
#include "platform/clipboard.h"
#include "platform/fsops.h"
#include "platform/output.h"
#include "platform/platform.h"

using vlhost::SysRead;
using vlhost::SysSeek;
using vlhost::SysWrite;

namespace {

// ---------------------------------------------------------------------------
// Memory-window table

struct MemoryEntry {
    // Borrowed, not copied: the block has to stay valid for as long as its token is registered.
    const uint8_t* data;
    uint64_t size;
};

std::mutex gMemoryLock;
std::unordered_map<uint64_t, MemoryEntry> gMemoryWindows;
// Tokens start at 1 and are not handed out again after removal, so 0 can report a failed
// registration and an old name does not reach a newer block.
uint64_t gNextToken = 1;

// Hands out a copy of the entry, because a pointer into the map could dangle once the lock is
// released and another thread erases it.
bool LookupMemory(uint64_t token, MemoryEntry* out) {
    std::lock_guard<std::mutex> lock(gMemoryLock);
    auto it = gMemoryWindows.find(token);
    if (it == gMemoryWindows.end()) return false;
    *out = it->second;
    return true;
}

// Whether ":::clipboard" is open (one writer at a time).
bool gClipOpen = false;

// ---------------------------------------------------------------------------
// Parsing

// A decimal number of at least one digit that fits into int64; *end after it.
bool ParseDecimal(const char* s, int64_t* value, const char** end) {
    if (*s < '0' || *s > '9') return false;
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        // Checked arithmetic rejects a number beyond int64 instead of wrapping. On failure neither
        // output is written, so the caller's pointer stays where it was.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, *s - '0', &v)) return false;
        s++;
    }
    *value = v;
    *end = s;
    return true;
}

// The whole rest of s as a hexadecimal number of 1 to 16 digits.
bool ParseHexToken(const char* s, uint64_t* value) {
    uint64_t v = 0;
    int digits = 0;
    for (; *s; s++, digits++) {
        int d;
        if (*s >= '0' && *s <= '9') d = *s - '0';
        else if (*s >= 'a' && *s <= 'f') d = *s - 'a' + 10;
        else if (*s >= 'A' && *s <= 'F') d = *s - 'A' + 10;
        else return false;
        // A seventeenth digit would shift the top bits out of the value. Leading zeros count as
        // digits too.
        if (digits == 16) return false;
        // For "1a" v goes from 1 to 1 * 16 + 10 = 26.
        v = v << 4 | uint64_t(d);
    }
    *value = v;
    return digits > 0;
}

// The names the layer handles itself rather than as files.
bool IsPseudoName(const char* name) {
    // The chunk and memory names carry data after their prefix, so only the prefix is compared;
    // the clipboard name must match whole. The chunk prefix also covers the ":::chunkS" form.
    return std::strncmp(name, ":::chunk", 8) == 0 || std::strcmp(name, ":::clipboard") == 0 ||
           std::strncmp(name, ":::memory", 9) == 0;
}

// What a file opened for reading may be: anything but a directory that
// can seek (FileOpen), a regular file only (FileOpenRegular), or also what
// cannot seek, a pipe say (FileOpenStream).
enum class ReadKind { kSeekable, kRegular, kStream };

// Opens a plain path in the given mode; -1 on failure or for a directory.
int OpenSystemFile(const char* name, int32_t mode, ReadKind kind = ReadKind::kSeekable) {
    vlResolvedPath rp;
    if (!ResolvePath(name, &rp)) return -1;
    if (kind == ReadKind::kRegular) return mode == VL_MODE_READ ? OpenRegularFile(rp.dirfd, rp.path, 0) : -1;
    int flags = O_CLOEXEC;
    switch (mode) {
        case VL_MODE_READ: flags |= O_RDONLY; break;
        case VL_MODE_WRITE: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        // Without O_TRUNC an existing file keeps its contents, unlike in write mode.
        case VL_MODE_READWRITE: flags |= O_RDWR | O_CREAT; break;
        default: return -1;
    }
    const int fd = openat(rp.dirfd, rp.path, flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    // A directory can be opened for reading without an error, so it has to be recognised and
    // refused afterwards.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Parses a ":::chunk" name into the handle. false when it is malformed, its
// memory token is unknown or its window does not fit the block.
bool OpenWindow(vlFile* f, const char* name, ReadKind kind) {
    // The caller has matched the first eight characters, so name[8] is at worst the terminator. An
    // S there selects a memory block, whose token follows the slash; otherwise a file path follows
    // it. ":::chunk100:50/data.bin" is the 50 bytes of data.bin that start at offset 100.
    const bool memory = name[8] == 'S';
    const char* p = name + (memory ? 9 : 8);
    int64_t first, length;
    if (!ParseDecimal(p, &first, &p) || *p != ':') return false;
    if (!ParseDecimal(p + 1, &length, &p)) return false;
    const char* slash = std::strchr(p, '/');
    if (!slash) return false;
    f->window = 1;
    f->length = length;
    if (memory) {
        uint64_t token;
        MemoryEntry entry;
        if (!ParseHexToken(slash + 1, &token) || !LookupMemory(token, &entry)) return false;
        // The window may not be longer than the block, since FileRead later checks its counts
        // against the window's length alone.
        if (uint64_t(length) > entry.size) return false;
        f->memoryBase = entry.data;
        f->memoryToken = token;
        return true;
    }
    f->windowOffset = first;
    // Only the sum's overflow matters here, and first is free to take it because windowOffset
    // already holds the start. The file's real size is not compared: reads past its end simply
    // come back short.
    if (__builtin_add_overflow(first, length, &first)) return false;
    // A stream request is narrowed to a seekable file, because a window has to be positioned at
    // its start.
    f->fd = OpenSystemFile(slash + 1, VL_MODE_READ, kind == ReadKind::kRegular ? kind : ReadKind::kSeekable);
    if (f->fd < 0) return false;
    return SysSeek(f->fd, off_t(f->windowOffset), SEEK_SET) == off_t(f->windowOffset);
}

// Releases whatever the handle holds without writing pending bytes, so callers that want them kept
// call WriteOut first. It also frees the clipboard for the next writer, but not the replacement
// record, which FileCommit frees.
void FreeHandle(vlFile* f) {
    if (f->fd >= 0) close(f->fd);
    if (f->clipboard) gClipOpen = false;
    FreeMemory(f);
}

// Writes out every pending byte, retrying short writes; what the system
// refused stays pending at the buffer's start. true when nothing is left.
bool WriteOut(vlFile* f) {
    int32_t done = 0;
    while (done < f->writeCount) {
        const ssize_t n = SysWrite(f->fd, f->buffer + done, size_t(f->writeCount - done));
        if (n <= 0) break;
        done += int32_t(n);
    }
    // If 10 bytes are pending and the system takes 6, the last 4 move to the start and writeCount
    // becomes 4, so a later attempt continues without a gap or a repeat.
    if (done > 0 && done < f->writeCount) std::memmove(f->buffer, f->buffer + done, size_t(f->writeCount - done));
    f->writeCount -= done;
    // The mark is not cleared when a later attempt succeeds, so FileClose and FileCommit still
    // report that a write once failed.
    if (f->writeCount > 0) f->writeFailed = 1;
    return f->writeCount == 0;
}

// Before a write or an unbuffered read on a handle that has read ahead: the
// system file goes back to the logical position, so the bytes land where
// the caller is.
bool DropReadAhead(vlFile* f) {
    if (f->readCount == 0) return true;
    // If 100 bytes were read ahead and 30 handed out, the system file steps back 70. When the seek
    // fails the buffer is left as it was, so reading can go on.
    if (SysSeek(f->fd, -off_t(f->readCount), SEEK_CUR) < 0) return false;
    f->readCount = 0;
    f->readIndex = 0;
    return true;
}

// Window bound: the count that may still be read.
int32_t BoundCount(const vlFile* f, int32_t count) {
    if (count <= 0) return 0;
    if (!f->window) return count;
    const int64_t left = f->length - f->position;
    if (left <= 0) return 0;
    // With a length of 50 and position 45, a request for 10 is cut to 5. The narrowing cast loses
    // nothing, because left is below an int32 count.
    return left < count ? int32_t(left) : count;
}

bool Writable(const vlFile* f) { return f->mode != VL_MODE_READ && !f->window; }

vlFile* OpenReplacing(int dirfd, const char* path, int follow) {
    auto* f = static_cast<vlFile*>(AllocMemory(sizeof(vlFile), 1));
    auto* r = static_cast<vlReplacement*>(AllocMemory(sizeof(vlReplacement), 1));
    // Both records are allocated before the replacement is opened, so running out of memory leaves
    // no half-made replacement to undo.
    const int fd = f != nullptr && r != nullptr ? OpenReplacement(dirfd, path, follow, r) : -1;
    if (fd < 0) {
        FreeMemory(r);
        FreeMemory(f);
        return nullptr;
    }
    f->fd = fd;
    f->mode = VL_MODE_WRITE;
    // A length of -1 means unknown, which makes FileSeek and FileEOF ask the system for the
    // current size.
    f->length = -1;
    f->replacement = r;
    return f;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// The system file of f is open: a file read learns its length, except a
// stream's that cannot seek. false when that fails.
bool TakeLength(vlFile* f, ReadKind kind) {
    f->length = -1;
    if (f->mode != VL_MODE_READ) return true;
    // Seeking to the end measures the file and at the same time proves that it can seek. The
    // second seek must bring it back to 0, where the handle's position starts.
    const off_t end = SysSeek(f->fd, 0, SEEK_END);
    if (end < 0 && kind == ReadKind::kStream && errno == ESPIPE) return true;
    if (end < 0 || SysSeek(f->fd, 0, SEEK_SET) != 0) return false;
    f->length = end;
    return true;
}

vlFile* OpenFile(const char* name, int32_t mode, ReadKind kind) {
    if (!name || mode < VL_MODE_READ || mode > VL_MODE_READWRITE) return nullptr;
    auto* f = static_cast<vlFile*>(AllocMemory(sizeof(vlFile), 1));
    if (!f) return nullptr;
    // FreeHandle closes any descriptor from 0 up, so the handle must hold -1 before the first path
    // that can fail.
    f->fd = -1;
    f->mode = mode;
    if (std::strncmp(name, ":::chunk", 8) == 0) {
        if (mode != VL_MODE_READ || !OpenWindow(f, name, kind)) {
            FreeHandle(f);
            return nullptr;
        }
        return f;
    }
    if (std::strcmp(name, ":::clipboard") == 0) {
        // One writer at a time. A refused handle has not had its clipboard field set, so freeing
        // it does not clear the flag that belongs to the writer already open.
        if (mode != VL_MODE_WRITE || gClipOpen) {
            FreeHandle(f);
            return nullptr;
        }
        gClipOpen = true;
        f->clipboard = 1;
        ClipboardBeginWrite();
        return f;
    }
    // A memory block is read through ResolveMemoryName, never opened here
    // (and never as a file of that name).
    if (std::strncmp(name, ":::memory", 9) == 0) {
        FreeHandle(f);
        return nullptr;
    }
    f->fd = OpenSystemFile(name, mode, kind);
    if (f->fd < 0 || !TakeLength(f, kind)) {
        FreeHandle(f);
        return nullptr;
    }
    return f;
}

}  // namespace

vlFile* FileOpen(const char* name, int32_t mode) { return OpenFile(name, mode, ReadKind::kSeekable); }

vlFile* FileOpenRegular(const char* name) { return OpenFile(name, VL_MODE_READ, ReadKind::kRegular); }

vlFile* FileOpenStream(const char* name) { return OpenFile(name, VL_MODE_READ, ReadKind::kStream); }

vlFile* FileOpenTrusted(const char* name, std::string* where, const char** why) {
    *why = nullptr;
    // Only real files are served here, and TakeLength then insists on a length, since no stream is
    // allowed.
    if (!name || IsPseudoName(name)) return nullptr;
    auto* f = static_cast<vlFile*>(AllocMemory(sizeof(vlFile), 1));
    if (!f) return nullptr;
    f->mode = VL_MODE_READ;
    f->fd = OpenTrustedFile(name, where, why);
    if (f->fd < 0 || !TakeLength(f, ReadKind::kRegular)) {
        FreeHandle(f);
        return nullptr;
    }
    return f;
}

vlFile* FileOpenEntry(int32_t dir, const char* name, int32_t mode) {
    if (mode != VL_MODE_READ && mode != VL_MODE_WRITE) return nullptr;
    // Only a single path component is accepted, so the open cannot descend into another directory.
    // "." and ".." pass this test but are directories, which the open itself or the regular-file
    // check turns away.
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return nullptr;
    // Not blocking: a FIFO or device among the entries must not hold the
    // caller up before it is refused (regular files ignore the flag).
    const int flags =
        O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (mode == VL_MODE_READ ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
    const int fd = openat(EntryDirFd(dir), name, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    auto* f = static_cast<vlFile*>(AllocMemory(sizeof(vlFile), 1));
    if (!f || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // The descriptor is not in the handle yet, so it has to be closed separately.
        close(fd);
        FreeMemory(f);
        return nullptr;
    }
    f->fd = fd;
    f->mode = mode;
    f->length = mode == VL_MODE_READ ? int64_t(st.st_size) : -1;
    return f;
}

vlFile* FileOpenReplace(const char* name) {
    if (!name) return nullptr;
    // A special name has no file to replace and goes through the ordinary open. In write mode that
    // succeeds only for the clipboard; chunk and memory names give NULL.
    if (IsPseudoName(name)) return FileOpen(name, VL_MODE_WRITE);
    vlResolvedPath rp;
    return ResolvePath(name, &rp) ? OpenReplacing(rp.dirfd, rp.path, 1) : nullptr;
}

vlFile* FileOpenEntryReplace(int32_t dir, const char* name) {
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return nullptr;
    return OpenReplacing(EntryDirFd(dir), name, 0);
}

// Ends a handle and says whether its output was kept. The handle is gone afterwards in every case,
// also when the result is 0.
int FileCommit(vlFile* f, int keep) {
    // FileOpenForSaver succeeds with a NULL handle for special names, so the saver's own result
    // passes through unchanged.
    if (!f) return keep;
    if (!f->replacement) return FileClose(f) && keep ? 1 : 0;
    // With keep 0 the pending bytes are not even written. With keep 1 an earlier refused write
    // still counts as failure, though the retry may have emptied the buffer.
    const bool written = keep && WriteOut(f) && !f->writeFailed;
    const int kept = CommitReplacement(f->fd, written, f->replacement);
    // CommitReplacement has dealt with the descriptor, so it is taken out of the handle before
    // FreeHandle could close that number again.
    f->fd = -1;
    FreeMemory(f->replacement);
    FreeHandle(f);
    return kept;
}

// Prepares a file for code that writes by name instead of through a handle: writeName receives the
// name to write to, and the handle is kept for FileCommit afterwards. Returns 0 with no handle
// left open on failure.
int FileOpenForSaver(const char* name, vlFile** file, char* writeName, size_t size) {
    *file = nullptr;
    const bool pseudo = IsPseudoName(name);
    vlFile* f = pseudo ? nullptr : FileOpenReplace(name);
    if (!pseudo && f == nullptr) return 0;
    int n = -1;
    char dir[VL_PATH_SIZE];
    // With a directory descriptor the output goes to the temporary file in that directory, so its
    // full path is built. Otherwise the given name is written directly.
    if (f != nullptr && f->replacement->dirFd >= 0) {
        if (NameFromLockBuf(f->replacement->dirFd + 1, dir, sizeof dir))
            n = std::snprintf(writeName, size, "%s/%s", dir, f->replacement->temp);
    } else {
        n = std::snprintf(writeName, size, "%s", name);
    }
    // n is still -1 when the directory's name could not be found, and a value of size or more
    // means the text was cut. Writing to a shortened name would hit another file, so the
    // replacement is given up.
    if (n < 0 || size_t(n) >= size) {
        FileCommit(f, 0);
        return 0;
    }
    *file = f;
    return 1;
}

int FileClose(vlFile* f) {
    if (!f) return 0;
    // A replacement that arrives here was not committed, so it is dropped and the result is 0.
    // Keeping the new contents takes FileCommit with keep set.
    if (f->replacement) {
        FileCommit(f, 0);
        return 0;
    }
    int ok = 1;
    if (f->clipboard) {
        ClipboardUpdate();
    } else if (f->fd >= 0) {
        if (!WriteOut(f) || f->writeFailed) ok = 0;
        // A system may report a failed write only at close, so the result counts for handles that
        // could write and is ignored for readers.
        if (close(f->fd) != 0 && f->mode != VL_MODE_READ) ok = 0;
        f->fd = -1;
    }
    FreeHandle(f);
    return ok;
}

int32_t FileRead(vlFile* f, void* destination, int32_t count) {
    count = BoundCount(f, count);
    if (count == 0 || f->clipboard) return 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (f->memoryBase) {
        MemoryEntry entry;
        // The token is looked up again at each read, so a handle whose block has been unregistered
        // reads nothing instead of following its old pointer.
        if (!LookupMemory(f->memoryToken, &entry)) return 0;
        std::memcpy(out, entry.data + f->position, size_t(count));
        f->position += count;
        return count;
    }
    // Pending writes sit in the same buffer that reading is about to fill, and they must reach the
    // file before it is read.
    if (f->writeCount > 0 && !WriteOut(f)) return 0;
    int32_t done = 0;
    while (done < count) {
        // The buffer is refilled only once it is empty. With 4 bytes left and 10 wanted, the first
        // round copies 4 and the second takes 6 from the new fill. End of file and a read error
        // both end in a short count.
        if (f->readCount == 0) {
            const ssize_t n = SysRead(f->fd, f->buffer, VL_FILE_BUFSIZE);
            if (n <= 0) break;
            f->readIndex = 0;
            f->readCount = int32_t(n);
        }
        const int32_t take = std::min(count - done, f->readCount);
        std::memcpy(out + done, f->buffer + f->readIndex, size_t(take));
        f->readIndex += take;
        f->readCount -= take;
        done += take;
    }
    f->position += done;
    return done;
}

int FileGetC(vlFile* f) {
    uint8_t byte;
    // Going through an unsigned byte keeps 255 apart from the -1 for end or failure.
    return FileRead(f, &byte, 1) == 1 ? int(byte) : -1;
}

// Makes a single system read straight into the caller's memory, so the count may be short before
// the end of the file. Unlike FileRead it reports a system error as -1.
int32_t FileReadRaw(vlFile* f, void* destination, int32_t count) {
    count = BoundCount(f, count);
    if (count == 0 || f->clipboard) return 0;
    if (f->memoryBase) return FileRead(f, destination, count);
    // The system file must be at the logical position: after reading ahead
    // or writing into the buffer it is not.
    if (!DropReadAhead(f) || (f->writeCount > 0 && !WriteOut(f))) return -1;
    const ssize_t n = SysRead(f->fd, destination, size_t(count));
    if (n < 0) return -1;
    f->position += n;
    return int32_t(n);
}

int32_t FileWrite(vlFile* f, const void* source, int32_t count) {
    if (count <= 0) return 0;
    if (f->clipboard) {
        const int32_t n = ClipboardWriteBytes(source, count);
        f->position += n;
        return n;
    }
    // Unread bytes are given back before the buffer is reused; otherwise the data would land after
    // the part read ahead instead of at the caller's position.
    if (!Writable(f) || !DropReadAhead(f)) return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    int32_t done = 0;
    while (done < count) {
        // A full buffer is written out only when another byte comes.
        if (f->writeCount == VL_FILE_BUFSIZE) {
            WriteOut(f);
            // A partial write has already made room, so the loop gives up only when not one byte
            // could be written out. The caller then sees a short count.
            if (f->writeCount == VL_FILE_BUFSIZE) break;
        }
        const int32_t take = std::min(count - done, VL_FILE_BUFSIZE - f->writeCount);
        std::memcpy(f->buffer + f->writeCount, in + done, size_t(take));
        f->writeCount += take;
        done += take;
    }
    f->position += done;
    return done;
}

int FilePutC(vlFile* f, int byte) {
    const uint8_t b = uint8_t(byte);
    if (f->clipboard) {
        FileWrite(f, &b, 1);
        return 0;
    }
    if (!Writable(f)) return -1;
    return FileWrite(f, &b, 1) == 1 ? byte : 0;
}

int32_t FileWriteRaw(vlFile* f, const void* source, int32_t count) {
    if (count <= 0) return 0;
    if (f->clipboard) return FileWrite(f, source, count);
    if (!Writable(f)) return -1;
    // Buffered bytes come before these in the file, so they have to be written first to keep the
    // order.
    if (!DropReadAhead(f) || (f->writeCount > 0 && !WriteOut(f))) return -1;
    const ssize_t n = SysWrite(f->fd, source, size_t(count));
    if (n < 0) return -1;
    f->position += n;
    return int32_t(n);
}

// Lets the kernel copy between two files without passing the bytes through the player. Returns the
// count, which may be short, -1 for an error, or -2 when this route is not available and the
// caller has to copy by reading and writing.
int32_t FileCopyRaw(vlFile* from, vlFile* to, int32_t count) {
    count = BoundCount(from, count);
    if (count == 0) return 0;
    if (from->memoryBase || from->clipboard || to->clipboard || from->fd < 0 || to->fd < 0) return -2;
    if (!Writable(to)) return -1;
    // The null offsets below make the kernel use and advance both files' own positions, so each
    // must first match its handle's logical position. After a -2 both handles are still in step
    // for ordinary reads and writes.
    if (!DropReadAhead(from) || (from->writeCount > 0 && !WriteOut(from))) return -1;
    if (!DropReadAhead(to) || (to->writeCount > 0 && !WriteOut(to))) return -1;
    const ssize_t n = copy_file_range(from->fd, nullptr, to->fd, nullptr, size_t(count), 0);
    if (n < 0) return errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? -2 : -1;
    from->position += n;
    to->position += n;
    return int32_t(n);
}

int64_t FileSeek(vlFile* f, int64_t offset, int32_t origin) {
    const int64_t previous = f->position;
    if (origin == VL_SEEK_END && f->clipboard) {
        ShowMessage("Error: cannot use SEEK_END with clipboard!\n");
        return 0;
    }
    // The length of a file open for writing is not stored, so pending bytes are written out first
    // and the system finds the end.
    if (origin == VL_SEEK_END && f->length < 0) {
        if (!WriteOut(f)) return 0;
        const off_t end = SysSeek(f->fd, off_t(offset), SEEK_END);
        if (end < 0) return 0;
        f->position = end;
        f->readCount = f->readIndex = 0;
        return previous;
    }
    int64_t target;
    bool overflow;
    switch (origin) {
        // Targets are positions in the system file, not in the window: with a window starting at
        // 100, offset 30 from the start gives 130.
        case VL_SEEK_START: overflow = __builtin_add_overflow(f->windowOffset, offset, &target); break;
        case VL_SEEK_CURRENT:
            overflow = __builtin_add_overflow(f->windowOffset + f->position, offset, &target);
            break;
        case VL_SEEK_END:
            overflow = __builtin_add_overflow(f->windowOffset + f->length, offset, &target);
            break;
        default: target = offset; overflow = false; break;
    }
    if (overflow || target < f->windowOffset) return 0;
    // A seek past a window's end stops at the end, which keeps the position within the range that
    // BoundCount allows for reading.
    if (f->window && target > f->windowOffset + f->length) target = f->windowOffset + f->length;
    const int64_t distance = target - f->windowOffset - f->position;
    if (f->clipboard) {
        ClipboardSetOffset(uint64_t(target));
        f->position = target;
        return previous;
    }
    if (distance != 0 && f->fd >= 0) {
        if (!WriteOut(f)) return 0;
        // A short move stays inside the bytes already read. The readCount test is needed because a
        // fully consumed buffer may since have been reused for writing while readIndex kept its
        // old value.
        const bool inBuffer = f->readCount > 0 && ((distance > 0 && distance <= f->readCount) ||
                                                   (distance < 0 && -distance <= f->readIndex));
        if (inBuffer) {
            // From index 10 with 90 unread, a move of -4 gives index 6 with 94 unread; the sum of
            // both stays the same.
            f->readIndex += int32_t(distance);
            f->readCount -= int32_t(distance);
        } else {
            if (SysSeek(f->fd, off_t(target), SEEK_SET) != off_t(target)) return 0;
            f->readCount = f->readIndex = 0;
        }
    }
    // Pending bytes were written out before the position changes, so they land where they were
    // meant to. A memory window has no descriptor and needs only this step.
    f->position = target - f->windowOffset;
    return previous;
}

int FileFlush(vlFile* f) {
    if (f->fd < 0 || f->writeCount == 0) return 1;
    return WriteOut(f) ? 1 : 0;
}

int FileEOF(vlFile* f) {
    if (f->length >= 0) return f->position >= f->length ? 1 : 0;
    // A file open for writing: the end is the file's size now (pending
    // bytes end at the position, so they never lie beyond it).
    struct stat st;
    if (f->fd < 0 || fstat(f->fd, &st) != 0) return 1;
    return f->position >= int64_t(st.st_size) ? 1 : 0;
}

const char* FixIconPath(const char* path, char* output) {
    const size_t length = std::strlen(path);
    // The result never grows longer than the path, so 1024 bytes of output are enough. A longer
    // path comes back unchanged and output is not written, so callers must use the returned
    // pointer.
    if (length > 1023) return path;
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        const bool componentStart = i == 0 || path[i - 1] == '/' || path[i - 1] == '\\';
        // Drops "./" only at the start of a component and only when something follows:
        // ".\icons/./a.png" becomes "icons/a.png", while "dir./a" and a final "./" stay.
        if (componentStart && i + 2 < length && path[i] == '.' && (path[i + 1] == '/' || path[i + 1] == '\\')) {
            i += 2;
            continue;
        }
        output[o++] = path[i] == '\\' ? '/' : path[i];
        i++;
    }
    output[o] = '\0';
    return output;
}

uint64_t RegisterMemoryWindow(const void* data, uint64_t size) {
    std::lock_guard<std::mutex> lock(gMemoryLock);
    // Inserting can throw when memory is short; the exception becomes the 0 that callers test for.
    try {
        const uint64_t token = gNextToken++;
        gMemoryWindows.emplace(token, MemoryEntry{static_cast<const uint8_t*>(data), size});
        return token;
    } catch (...) {
        return 0;
    }
}

void UnregisterMemoryWindow(uint64_t token) {
    std::lock_guard<std::mutex> lock(gMemoryLock);
    gMemoryWindows.erase(token);
}

int MakeMemoryName(uint64_t token, char* out, size_t size) {
    // The token is written in the hexadecimal form ParseHexToken reads back: 26 gives
    // ":::memory1a". A name that was cut short is reported as 0.
    const int n = std::snprintf(out, size, ":::memory%" PRIx64, token);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

// Gives direct access to a registered block without opening a handle. The outputs are written only
// on success, and the pointer is the registrant's own memory, not a copy.
int ResolveMemoryName(const char* name, const void** data, uint64_t* size) {
    uint64_t token;
    MemoryEntry entry;
    if (std::strncmp(name, ":::memory", 9) != 0 || !ParseHexToken(name + 9, &token) || !LookupMemory(token, &entry))
        return 0;
    *data = entry.data;
    *size = entry.size;
    return 1;
}

void ShutdownFileLayer() {
    ShutdownClipboard();
    std::lock_guard<std::mutex> lock(gMemoryLock);
    // From here on old tokens are unknown, so memory handles that are still open read nothing. The
    // blocks themselves are not freed.
    gMemoryWindows.clear();
}
