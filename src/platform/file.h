// The buffered file layer: every file the player reads or writes goes
// through vlFile, an 8192-byte buffer with a 64-bit position over a system
// file, or one of the pseudo files:
//
//   ":::chunk<offset>:<length><text>/<path>"  a read-only window into a file
//   ":::chunkS<n>:<length><text>/<token>"     a read-only window onto a memory
//                                             block registered with
//                                             RegisterMemoryWindow (hex token)
//   ":::clipboard"                            the clipboard, write-only (platform/clipboard.h)
//
// ":::memory<token>" names a registered memory block for the picture
// readers (ResolveMemoryName); FileOpen refuses it. Names never carry an
// address the layer would trust: a token that is not in the table, or a
// window longer than its block, does not open.
//
// The layer sets no error string; callers turn failures into their own
// codes. A handle belongs to one task at a time; the layer takes no locks
// except around the memory-window table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t VL_FILE_BUFSIZE = 8192;

// Open modes.
constexpr int32_t VL_MODE_READ = 0;       // an existing file
constexpr int32_t VL_MODE_WRITE = 1;      // created or truncated
constexpr int32_t VL_MODE_READWRITE = 2;  // opened, or created when missing

// Seek origins.
constexpr int32_t VL_SEEK_CURRENT = 0;
constexpr int32_t VL_SEEK_START = 1;
constexpr int32_t VL_SEEK_END = 2;

struct vlReplacement;

struct vlFile {
    int32_t fd;         // system file, -1 for a memory window and the clipboard
    int32_t window;     // 1 for ":::chunk" and ":::chunkS" names
    int32_t clipboard;  // 1 for ":::clipboard"
    int64_t windowOffset;  // window start in the underlying file
    // Window length; a read-only plain file's size; -1 (not tracked) for a
    // plain file opened for writing.
    int64_t length;
    int64_t position;  // logical, from the window's (file's) start
    const uint8_t* memoryBase;  // block of a memory window
    // Its token: every read looks it up again, so a block unregistered
    // (and freed) while the window is open is never read.
    uint64_t memoryToken;
    int32_t mode;
    // A write-out failed since the open; FileClose reports it.
    int32_t writeFailed;
    uint8_t buffer[VL_FILE_BUFSIZE];
    // While readCount > 0, buffer[readIndex] is the byte at the logical
    // position and the system file is readCount bytes ahead. While
    // writeCount > 0, buffer[0..writeCount) waits to be written and the
    // system file is writeCount bytes behind. Never both at once.
    int32_t readCount;
    int32_t writeCount;
    int32_t readIndex;
    // Opened by FileOpenReplace or FileOpenEntryReplace: what FileCommit
    // finishes.
    vlReplacement* replacement;
};

// A new handle, or NULL when memory is short, the name does not open, a
// window is asked for in a mode other than VL_MODE_READ, ":::clipboard" in
// a mode other than VL_MODE_WRITE, or the name is a directory.
vlFile* FileOpen(const char* name, int32_t mode);
// For the files the player looks up on its own (fonts, icons): FileOpen
// for reading, but only a regular file (or a window onto one) opens, and a
// FIFO or a device never holds the caller up.
vlFile* FileOpenRegular(const char* name);
// For a whole file read from a name a script gives (FileToString, the
// digests): FileOpen for reading, but what cannot seek, a pipe say, opens
// too, with no length (-1): it is read to its end. Opening a FIFO waits
// for a writer, as the script asked.
vlFile* FileOpenStream(const char* name);
// For files the player takes on its own from folders others may share
// (catalogs): a regular file for reading when it and its folder pass the
// trust rule (OpenTrustedFile, fsops.h), with *where its Linux path. NULL
// when it is not there (*why NULL) or refused (*why the reason, *where the
// Linux path refused); pseudo names never open.
vlFile* FileOpenTrusted(const char* name, std::string* where, const char** why);
// A plain file named exactly by an entry of a directory (fsops.h: entries
// by their exact names; dir 0 the player's current directory), never
// through a link: VL_MODE_READ opens an existing file, VL_MODE_WRITE
// creates or truncates one (mode 0666 before the umask). NULL as FileOpen.
vlFile* FileOpenEntry(int32_t dir, const char* name, int32_t mode);
// Writes what is pending, closes and frees the handle. 1 on success; 0 when
// a write-out failed now or earlier on this handle (the handle is freed all
// the same). A handle of FileOpenReplace is discarded (FileCommit with
// keep 0) and gives 0.
int FileClose(vlFile* file);

// Replacing whole files (fsops.h: the new file beside the target, renamed
// over it only when everything was written). A command that writes a whole
// file from a name opens it with FileOpenReplace and ends with FileCommit;
// ":::clipboard" is written directly, and the other pseudo names do not
// open, as with FileOpen.
vlFile* FileOpenReplace(const char* name);
// The same for an entry of a walk (FileOpenEntry's rules: a regular file,
// never reached through a link).
vlFile* FileOpenEntryReplace(int32_t dir, const char* name);
// Writes what is pending and closes and frees the handle; when keep is set
// and nothing failed, the new file takes the target's place: 1. Otherwise
// it is removed and the target is as it was: 0. NULL gives keep (see
// FileOpenForSaver).
int FileCommit(vlFile* file, int keep);
// For a writer that opens the file itself by name (a plug-in's saver): the
// handle FileOpenReplace gives, and in writeName (size bytes) the name the
// writer is to write: the new file's full name, or name itself when the
// target is written in place. For a pseudo name *file is NULL and
// writeName is name. 0 when the file cannot be made or the name does not
// fit.
int FileOpenForSaver(const char* name, vlFile** file, char* writeName, size_t size);
// Bytes delivered (fewer at the end or on an error).
int32_t FileRead(vlFile* file, void* destination, int32_t count);
// Bypasses the buffer: the system read's result (bytes, 0 at the end, -1 on
// an error); windows are still bounded.
int32_t FileReadRaw(vlFile* file, void* destination, int32_t count);
// The next byte 0..255, or -1 at the end or on an error.
int FileGetC(vlFile* file);
// Bytes accepted; fewer when writing out the full buffer failed.
int32_t FileWrite(vlFile* file, const void* source, int32_t count);
// Bypasses the buffer: the system write's result (bytes, -1 on an error).
int32_t FileWriteRaw(vlFile* file, const void* source, int32_t count);
// Bypasses both buffers: copies up to count bytes from from's position to
// to's, inside the system where it can (copy_file_range). The count copied
// (0 at the end), -1 on an error, or -2 when the two cannot be copied so
// (a memory window, the clipboard, another file system): the caller then
// reads and writes.
int32_t FileCopyRaw(vlFile* from, vlFile* to, int32_t count);
// The byte as passed; 0 for the clipboard or when writing out the full
// buffer failed; -1 on a read-only handle.
int FilePutC(vlFile* file, int byte);
// The position before the call; 0 when refused (a target before the start
// of the file or window, SEEK_END on the clipboard, pending bytes that
// cannot be written out). Targets past a window's end stop at its end.
int64_t FileSeek(vlFile* file, int64_t offset, int32_t origin);
// 1 when nothing is left to write, 0 when writing out failed.
int FileFlush(vlFile* file);
// 1 when the position is at or past the end of the window or file.
int FileEOF(vlFile* file);

// The portable name converted to the system's syntax: backslashes become
// "/", "./" at the start of a component is dropped. Returns output (at least
// 1024 bytes), or path itself when it is longer than 1023 characters.
const char* FixIconPath(const char* path, char* output);

// Memory windows. Registers a block for ":::chunkS" and ":::memory" names:
// a token (never 0, never reused in a run), or 0 when memory is short. The
// block must stay valid until it is unregistered.
uint64_t RegisterMemoryWindow(const void* data, uint64_t size);
void UnregisterMemoryWindow(uint64_t token);
// ":::memory" and the token in lower-case hexadecimal. 1, or 0 when it does
// not fit.
int MakeMemoryName(uint64_t token, char* out, size_t size);
// The block a ":::memory" name refers to; 0 for any other or a stale name.
int ResolveMemoryName(const char* name, const void** data, uint64_t* size);

// Shut-down: forgets the stored clip and the memory-window table.
void ShutdownFileLayer();
