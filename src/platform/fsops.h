// File-system operations: path resolution with the player's assigns and its
// own current directory, locks, directory scans, examining, protection
// bits, comments, dates, volumes, temporary files and running commands.
//
// Paths are Linux paths. A leading "NAME:" is a volume only when NAME is one
// of the assigns (PROGDIR:, T:, LIBS:, FONTS:, RAM:, ENV:, any case); any
// other name with a colon is an ordinary file name. Relative names are
// resolved against the player's current directory, which is its own
// descriptor: the process's current directory never changes.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Paths

constexpr size_t VL_PATH_SIZE = 4096;
// One name in a directory, with its terminating zero.
constexpr size_t VL_NAME_SIZE = 256;

// A name resolved for the *at() system calls: path relative to dirfd (which
// may be AT_FDCWD); absolute paths ignore dirfd.
struct vlResolvedPath {
    int dirfd;
    char path[VL_PATH_SIZE];
};

// Converts (FixIconPath) and resolves name; an empty remainder stands for
// the directory itself. 0 when the result does not fit or the assign's
// directory cannot be had.
int ResolvePath(const char* name, vlResolvedPath* out);

// Points an assign (name without the colon, e.g. "PROGDIR") at a directory.
// 0 for a name that is not one of the assigns.
int SetAssign(const char* name, const char* directory);
// The directory an assign stands for (created first for T:, RAM: and ENV:),
// or NULL.
const char* GetAssignDir(const char* name);

// ---------------------------------------------------------------------------
// Files the player opens on its own

// Opens path (relative to dirfd, as vlResolvedPath gives it) for reading
// only when it is a regular file: opened without waiting (a FIFO or a
// device never holds the caller up), checked, and set to block again.
// extraFlags are added to the open's (O_NOFOLLOW, say). The descriptor, or
// -1 with errno set (EINVAL for a file that is not regular).
int OpenRegularFile(int dirfd, const char* path, int extraFlags);

// Files the player takes on its own from folders that others may share
// (plug-ins from the player's own folder, which is wherever an appended
// applet sits; catalogs from the applet's folder) are opened only when
// nobody but the user or root can have put them there: the folder and the
// file belong to the user (geteuid) or to root, neither group nor others
// may write to them (a sticky 1777 folder included), and the file is a
// regular file, not a link. The folder is opened (a link to a folder
// leads to the folder checked) and checked on its descriptor, the file is
// opened from it without following a link and without waiting
// (OpenRegularFile) and checked on its own descriptor, so the file checked
// is the file read.
//
// Both take a name as every other (assigns, relative to the current
// directory). The descriptor, with *where its Linux path; or -1: *why then
// tells why it was refused (NULL when it is simply not there) and *where
// holds the Linux path of what was refused (the folder or the file).
int OpenTrustedFolder(const char* name, std::string* where, const char** why);
int OpenTrustedFile(const char* name, std::string* where, const char** why);
// Says once per path on the debug output (standard error) that it was
// refused: format holds two "%s", the path and the reason.
void SayRefusedOnce(const char* format, const std::string& path, const char* why);

// ---------------------------------------------------------------------------
// Locks and examining

// A lock: a descriptor of a file or directory plus 1; 0 for none.
using vlLock = int32_t;

// Amiga-style date stamp: days since 1 January 1978, minutes since midnight,
// ticks (1/50 s) within the minute; local time.
struct vlDateStamp {
    int32_t days;
    int32_t minute;
    int32_t tick;
};

constexpr uint32_t FILEATTR_READ_USR = 1;
constexpr uint32_t FILEATTR_WRITE_USR = 2;
constexpr uint32_t FILEATTR_DELETE_USR = 4;
constexpr uint32_t FILEATTR_EXECUTE_USR = 8;
constexpr uint32_t FILEATTR_PURE = 16;
constexpr uint32_t FILEATTR_ARCHIVE = 32;
constexpr uint32_t FILEATTR_SCRIPT = 64;
constexpr uint32_t FILEATTR_NORMAL = 65536;

struct vlFileInfo {
    int32_t directory;  // 1 for a directory
    // 1 for a symbolic link: set by ExamineEntry and NextDirEntry, whose
    // other fields then describe what the link points to (NextDirEntry) or
    // the link itself (ExamineEntry). Other examines follow links.
    int32_t link;
    int64_t size;
    uint32_t attributes;  // FILEATTR_* bits
    char comment[256];
    vlDateStamp date;
};

// A directory being scanned (ExamineLock to FreeFileInfo).
struct vlFileInfoBlock;

// 0 shared, 1 exclusive (both are plain references here). 0 when the path
// does not exist.
vlLock LockPath(const char* path, int32_t mode);
void UnLockPath(vlLock lock);
// The lock's full name into buffer. Non-zero on success.
int NameFromLockBuf(vlLock lock, char* buffer, size_t size);
// The absolute form of path: a "/" path or an assign path unchanged, else
// the current directory's full name, "/" and the path. Returns 1.
int GetFullPath(const char* path, char* buffer, size_t size);

// Starts a scan of the directory of lock: 0, ERR_MEM, ERR_EXAMINE or
// ERR_NOTADIR (the lock's full name in the error string for the last two).
int ExamineLock(vlLock lock, vlFileInfoBlock** block);
// The next entry ("." and ".." are skipped): 1, or 0 at the end. The name
// stays valid until the next call. Every output may be NULL.
int NextDirEntry(vlLock lock, vlFileInfoBlock* block, const char** name, int32_t* directory, vlFileInfo* info);
void FreeFileInfo(vlFileInfoBlock* block);
// The lock's own entry: 0, or ERR_EXAMINE with its full name in the error
// string.
int ExaminePath(vlLock lock, vlFileInfo* info);

// ---------------------------------------------------------------------------
// Changing files

// 0 or ERR_CREATEDIR.
int CreateDirPath(const char* path);
// Non-zero on success; a delete-protected entry is not deleted.
int DeletePath(const char* path);
int RenamePath(const char* oldPath, const char* newPath);
// FILEATTR_* bits: read, write and execute go to the owner's mode bits;
// delete protection, pure, archive and script to an extended attribute where
// the file system has them. Non-zero on success.
int SetProtectionBits(const char* path, uint32_t attributes);
// Stored in an extended attribute (at most 255 characters; empty removes
// it). Non-zero on success, also where the file system keeps no such
// attributes and the comment is silently absent.
int SetFileComment(const char* path, const char* comment);
int SetFileDateStamp(const char* path, const vlDateStamp* date);
// The same three, and SetEntryProtection, SetEntryComment and
// SetEntryDateStamp below, look at the file once, opened as it is, and
// change it through that descriptor: the mode read is that of the file
// written, and no name is looked up again in between.

// ---------------------------------------------------------------------------
// Dates

// Broken-down time: month 0..11, year in full.
struct vlDateTime {
    int32_t seconds;
    int32_t minutes;
    int32_t hours;
    int32_t day;
    int32_t month;
    int32_t year;
};

void FormatFileDate(const vlDateStamp* date, vlDateTime* out);
// 1, or 0 for a date that does not exist or lies before 1978.
int SetFileDateText(const vlDateTime* time, vlDateStamp* out);
// The stamp of a point in time, and back.
vlDateStamp DateStampFromTime(int64_t unixSeconds, int32_t nanoseconds);
int64_t TimeFromDateStamp(const vlDateStamp* date, int32_t* nanoseconds);

// ---------------------------------------------------------------------------
// Volumes, current directory, commands

// 0 or ERR_LOCK; the full name of the path into buffer.
int QueryVolumeName(const char* path, char* buffer, size_t size);
// 0, ERR_LOCK, or ERR_EXAMINE (path in the error string) when the file
// system gives no information.
int QueryVolumeInfo(const char* path, int64_t* freeBytes, int64_t* usedBytes);

// Makes path the current directory: a new 1024-byte block (FreeMemory)
// holding the previous one's full name, or NULL.
char* ChangeDir(const char* path);

// Runs program with the arguments (split at blanks; double quotes group),
// without a shell, in the current directory, input and output on /dev/null.
// Synchronous (async 0): waits and stores the exit status (128 + signal
// number for a signal, 127 when it could not be started) in *exitStatus
// when given. Asynchronous: returns at once. 0 or ERR_MEM.
int ExecuteCommand(const char* program, const char* arguments, int async, int* exitStatus);

// Creates a new empty file (mode 0600), exclusively, in the private
// temporary directory and writes its full name into buffer; its name ends
// with suffix when one is given. 1, or 0 (buffer empty).
int CreateTempFile(char* buffer, size_t size, const char* suffix = nullptr);

// A new read-write file without a name (mode 0600, close-on-exec) in this
// run's private folder, whatever T: is assigned to now: a scratch store
// that is gone once its descriptor is closed or the process ends, on any
// road out, a kill included. The descriptor, or -1.
int OpenNamelessTempFile();

// The player's current directory kept for going back to it: a descriptor
// the caller owns (or the process's own), never a name, so a directory that
// is renamed meanwhile is still found. -1 when none can be had.
int SaveCurrentDir();
// Makes the directory of a lock current (the lock stays the caller's). 1,
// or 0 when it is no directory.
int ChangeDirLock(vlLock lock);
// Back to a directory SaveCurrentDir kept; the descriptor is taken over.
void RestoreCurrentDir(int saved);

// ---------------------------------------------------------------------------
// Entries by their exact names
//
// Walks over trees name the entries of a directory they scan exactly as
// the directory lists them: no conversion, no assigns, no ":::" names, and
// symbolic links are never followed (a link is an entry of its own). dir is
// the lock of the directory holding the entry; 0 means the player's current
// directory.

// The descriptor *at() calls take for dir.
int EntryDirFd(vlLock dir);
// A lock of the entry itself (a link's own, never its target's); 0 when it
// does not exist.
vlLock LockEntry(vlLock dir, const char* name);
// 0, or ERR_EXAMINE (no error string).
int ExamineEntry(vlLock dir, const char* name, vlFileInfo* info);
// A file, link or empty directory; a delete-protected entry is not deleted.
// Non-zero on success.
int DeleteEntry(vlLock dir, const char* name);
// 0 or ERR_CREATEDIR.
int CreateEntryDir(vlLock dir, const char* name);
int SetEntryProtection(vlLock dir, const char* name, uint32_t attributes);
int SetEntryComment(vlLock dir, const char* name, const char* comment);
int SetEntryDateStamp(vlLock dir, const char* name, const vlDateStamp* date);
// Makes a link at dstName in dstDir that points where the link srcName in
// srcDir points; an entry of that name that is no directory is replaced,
// but only by the whole link (made beside it and renamed over it), so it
// stays when the link cannot be made. Non-zero on success.
int CopyEntryLink(vlLock srcDir, const char* srcName, vlLock dstDir, const char* dstName);
// The protection, comment and date of the file or directory a lock holds,
// changed through its descriptor, so that a name given to a link meanwhile
// changes nothing; a lock of a link itself (LockEntry's) is refused.
// Non-zero on success.
int SetLockProtection(vlLock lock, uint32_t attributes);
int SetLockComment(vlLock lock, const char* comment);
int SetLockDateStamp(vlLock lock, const vlDateStamp* date);
// Tests: called by the entry calls between their look at an entry and the
// act on it, so that a test can swap the entry for a link right there.
// step: "scan" (NextDirEntry, before the attributes are read), "examine"
// (ExamineEntry, the same), "delete" (DeleteEntry and DeletePath, before
// the protection is read), "protection", "comment", "date" (before the
// change), "owner" (RemoveTree, before a folder it cannot open is made
// the owner's); and by CopyFile, "destination": between its look at the
// destination of a tree and the lock the copy goes into.
extern void (*EntryStepHookForTesting)(const char* step);
// Gives the open file of fd the comment, protection and date of info (the
// date last written is kept from then on, so this comes after the last
// write). fresh: the file was just created and has no comment or extra
// bits yet. Non-zero on success.
int SetFileDescriptorAttributes(int fd, const vlFileInfo* info, int fresh);
// 1 when both locks name the same file (device and inode).
int SameLockTarget(vlLock a, vlLock b);
// 1 when the directory of lock is tree itself or lies anywhere below it.
int LockInsideTree(vlLock tree, vlLock lock);

// ---------------------------------------------------------------------------
// Replacing whole files
//
// A file written whole from a name goes to a new file beside its target,
// which takes the target's name only once every byte is written, on the
// disk and closed; on any failure the new file is removed and the old one
// is as it was. The new file has the old one's owner and group (where the
// system allows), permission bits, protection and comment; a file that did
// not exist is made 0666 less the umask. A link at the end of the name is
// followed: the file it leads to is replaced and the link stays (a link
// that leads nowhere is written through, as it always was). A file the
// user may not write is refused as before. The target is written in place,
// as it always was, when it is no regular file (a device, a pipe) or when
// its directory takes no new files.

//
// A forced end (host/sigthread.h) that comes while such a new file is
// being written removes it: the new files are listed from when they are
// made until they take their name or are removed (at most
// kMaxSavesInFlight at once; one beyond is written but not listed), and the
// old file keeps its bytes.

struct vlReplacement {
    int dirFd;                 // the target's directory, -1 when it is written in place
    int existed;               // a file of that name is replaced
    int listed;                // its place in the list of saves in flight, -1 when not listed
    char temp[VL_NAME_SIZE];   // the new file's name in dirFd
    char target[VL_NAME_SIZE];  // the target's
};

constexpr int kMaxSavesInFlight = 128;

// A descriptor open for writing the file that replaces path (dirfd and path
// as ResolvePath gives them, or a directory's descriptor and an entry's
// name); follow 0: the entry of a walk, which must be a regular file and is
// never reached through a link. -1 when it cannot be made; nothing is
// changed then.
int OpenReplacement(int dirfd, const char* path, int follow, vlReplacement* r);
// Closes fd; keep: the new file takes the target's name. 1 when it did (or,
// in place, when fd closed cleanly and keep was set); otherwise the new
// file is gone and 0.
int CommitReplacement(int fd, int keep, vlReplacement* r);

// The private temporary directory (T:) removed with everything in it: a
// step of the ending. Once an ending signal has come it works until
// kEndingDiskStepsMs after it (host/sigthread.h) and leaves what is left to
// a process of its own (RemoveTreeLater), so that the run still ends in
// time; the folder is then gone soon after the run.
void RemoveTemporaryDirectory();
// Shut-down: the current directory back to the process's, T: removed if
// RemoveTemporaryDirectory has not done it.
void ShutdownFileSystem();

// Removes path and everything below it with system calls alone: nothing is
// allocated, so a forced end can do it while the task it holds may hold the
// allocator's locks. A folder that cannot be entered or written is made
// the owner's first, through a descriptor of its own; links are removed,
// never followed. deadline (may be
// NULL) gives the monotonic time in ms (vlhost::MonotonicMs) at which to
// stop, or -1 for none; it is asked at every entry. 1 when path is gone (or
// was never there), 0 when the deadline passed or something could not be
// removed.
int RemoveTree(const char* path, int64_t (*deadline)());
// Hands the removal of path to "/bin/rm -rf" in a session of its own, with
// no descriptor of the player's, and does not wait for it. 1 when started.
// Allocates nothing once PrepareRemoveTreeLater has run (the forced end
// calls it).
int RemoveTreeLater(const char* path);
void PrepareRemoveTreeLater();
