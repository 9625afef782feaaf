#include "platform/fsops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/sigthread.h"
#include "host/userdir.h"
#include "platform/assigns.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------------------
// Assigns and the current directory

struct Assign {
    const char* name;
    std::string dir;  // empty until known
};

// In the order of AssignNames.
Assign gAssigns[] = {{AssignNames[0], {}}, {AssignNames[1], {}}, {AssignNames[2], {}},
                     {AssignNames[3], {}}, {AssignNames[4], {}}, {AssignNames[5], {}}};
static_assert(std::size(gAssigns) == AssignNames.size());

// The player's current directory; AT_FDCWD until the first ChangeDir.
int gCwdFd = AT_FDCWD;
// The private temporary directory of this run (T:), created on first use.
// A forced end removes it from the signal thread, hence the lock.
std::mutex gRunDirMutex;
std::string gRunDir;

constexpr const char* kCommentAttr = "user.vantaloom.comment";
constexpr const char* kProtectionAttr = "user.vantaloom.protection";

// Protection bits that POSIX modes cannot hold (set = forbidden/flag).
constexpr uint32_t kProtDelete = 1, kProtArchive = 16, kProtPure = 32, kProtScript = 64;

Assign* FindAssign(const char* name, size_t length) {
    const int i = FindAssignName(name, length);
    return i < 0 ? nullptr : &gAssigns[i];
}

// The assign a path begins with ("NAME:"), or NULL; *rest after the colon.
Assign* AssignOfPath(const char* path, const char** rest) {
    const size_t prefix = AssignPrefixLength(path);
    if (prefix == 0) return nullptr;
    *rest = path + prefix;
    return FindAssign(path, prefix - 1);
}

// T:'s path as the forced end reads it: written once, before it is
// published, when the folder is made; read without the lock while the
// main task is held (host/sigthread.h).
char gRunDirPath[VL_PATH_SIZE];
std::atomic<bool> gRunDirMade{false};

// The usual ending's deadline for its disk steps, and the forced end's.
int64_t EndingDiskDeadline() { return vlhost::EndingDeadlineMs(vlhost::kEndingDiskStepsMs); }
int64_t ForcedEndDiskDeadline() { return vlhost::EndingDeadlineMs(vlhost::kForcedEndDiskStepsMs); }

// Removes T: until the deadline; what is left then goes to a process of
// its own. Under gRunDirMutex, or at a forced end that holds the main task.
void RemoveRunDirBy(int64_t (*deadline)()) {
    if (!gRunDirMade.load()) return;
    if (!RemoveTree(gRunDirPath, deadline)) RemoveTreeLater(gRunDirPath);
    gRunDirMade.store(false);
}

void RemoveRunDirLocked() {
    RemoveRunDirBy(EndingDiskDeadline);
    gRunDir.clear();
}

void RemoveRunDir() {
    std::lock_guard<std::mutex> lock(gRunDirMutex);
    RemoveRunDirLocked();
}

// The forced end's step. The main task is held where it was, maybe in the
// middle of removing the folder itself with the lock taken: then nothing
// else touches the folder and the lock is not needed. Otherwise (it could
// not be held) the lock is waited for a bounded while.
void RemoveRunDirAtForcedEnd() {
    if (vlhost::ForcedEndHoldsStarter()) {
        RemoveRunDirBy(ForcedEndDiskDeadline);
        return;
    }
    std::unique_lock<std::mutex> lock(gRunDirMutex, std::try_to_lock);
    for (int tries = 0; !lock.owns_lock() && tries < 500; tries++) {
        usleep(1000);
        lock.try_lock();
    }
    if (lock.owns_lock()) RemoveRunDirBy(ForcedEndDiskDeadline);
}

std::string RunDir() {
    std::lock_guard<std::mutex> lock(gRunDirMutex);
    // Once a forced end has begun no new one is made: it would outlive the
    // run.
    if (gRunDir.empty() && !vlhost::ForcedEndBegun()) {
        const char* base = std::getenv("TMPDIR");
        if (!base || base[0] != '/') base = "/tmp";
        std::string tmpl = std::string(base) + "/vantaloom-XXXXXX";
        if (tmpl.size() < sizeof gRunDirPath && mkdtemp(tmpl.data())) {
            gRunDir = tmpl;
            static bool registered = false;
            if (!registered) registered = std::atexit(RemoveRunDir) == 0;
            PrepareRemoveTreeLater();
            std::memcpy(gRunDirPath, tmpl.c_str(), tmpl.size() + 1);
            gRunDirMade.store(true);
            vlhost::AddForcedEndStep(RemoveRunDirAtForcedEnd);
        }
    }
    return gRunDir;
}

// ---------------------------------------------------------------------------
// Saves in flight: the new files of whole-file writes, listed for a forced
// end. A slot is free (0), being filled or emptied by the main task (1),
// listed (2), or taken by a forced end (3); the forced end removes a listed
// file only when it is still the file that was made (same device and
// inode), and a slot it took is never given back, so its descriptor stays
// valid whatever the main task does.

struct SaveInFlight {
    std::atomic<int> state{0};
    int dirFd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    char name[VL_NAME_SIZE] = {};
};

SaveInFlight gSavesInFlight[kMaxSavesInFlight];

void RemoveSavesInFlightAtForcedEnd() {
    for (SaveInFlight& s : gSavesInFlight) {
        int listed = 2;
        if (!s.state.compare_exchange_strong(listed, 3)) continue;
        struct stat st;
        if (fstatat(s.dirFd, s.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == s.device &&
            st.st_ino == s.inode)
            unlinkat(s.dirFd, s.name, 0);
    }
}

// Lists the new entry name of dir; its place, or -1 when it is not listed.
int ListSaveInFlight(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    for (int i = 0; i < kMaxSavesInFlight; i++) {
        SaveInFlight& s = gSavesInFlight[i];
        int free = 0;
        if (!s.state.compare_exchange_strong(free, 1)) continue;
        s.dirFd = fcntl(dir, F_DUPFD_CLOEXEC, 0);
        if (s.dirFd < 0) {
            s.state.store(0);
            return -1;
        }
        s.device = st.st_dev;
        s.inode = st.st_ino;
        std::memcpy(s.name, name, std::strlen(name) + 1);
        vlhost::AddForcedEndStep(RemoveSavesInFlightAtForcedEnd);
        s.state.store(2);
        return i;
    }
    return -1;
}

// Tests: VL_TEST_SLOW_SAVES=ms holds every save that long once its new file
// is made, as a slow disk would, so that an ending signal comes during it.
void HoldSaveForTesting() {
    const char* text = std::getenv("VL_TEST_SLOW_SAVES");
    const long ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (ms <= 0) return;
    timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The entry has taken its name or is gone: no longer listed.
void ForgetSaveInFlight(int listed) {
    if (listed < 0) return;
    SaveInFlight& s = gSavesInFlight[listed];
    int expected = 2;
    // A forced end that took the slot keeps it.
    if (!s.state.compare_exchange_strong(expected, 1)) return;
    close(s.dirFd);
    s.dirFd = -1;
    s.state.store(0);
}

// A directory of this user only: created 0700 when missing, refused when it
// is anything else.
bool PrivateDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string ProgramDir() {
    char path[VL_PATH_SIZE];
    GetProgramPath(path, sizeof path);
    char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    *slash = '\0';
    return path[0] ? path : "/";
}

std::string DefaultAssignDir(const Assign& a) {
    const std::string name = a.name;
    if (name == "PROGDIR") return ProgramDir();
    if (name == "LIBS") return ProgramDir() + "/libs";
    if (name == "FONTS") return ProgramDir() + "/fonts";
    if (name == "T") return RunDir();
    // RAM: lives like a RAM disk: per user, kept across runs until logout.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string ram = vlhost::PrivateUserFolder(runtime && runtime[0] == '/'
                                                          ? std::string(runtime) + "/vantaloom-ram"
                                                          : "/tmp/vantaloom-ram-" + std::to_string(geteuid()));
    if (ram.empty()) return {};
    if (name == "RAM") return ram;
    return PrivateDir(ram + "/ENV") ? ram + "/ENV" : std::string();
}

bool CurrentDirName(char* buffer, size_t size) {
    if (gCwdFd == AT_FDCWD) return getcwd(buffer, size) != nullptr;
    return NameFromLockBuf(gCwdFd + 1, buffer, size) != 0;
}

bool CopyText(const char* text, char* buffer, size_t size) {
    const size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(buffer, text, n + 1);
    return true;
}

// A path through which the *xattr calls reach a name relative to dirfd.
std::string XattrPath(int dirfd, const char* path) {
    if (path[0] == '/' || dirfd == AT_FDCWD) return path;
    return "/proc/self/fd/" + std::to_string(dirfd) + "/" + path;
}

// The name through which calls that take only a path (the *xattr calls,
// chmod, utimensat) reach the file an O_PATH descriptor holds: that file
// itself, whatever its name holds by now.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file path names (relative to dirfd, as vlResolvedPath gives it),
// opened as it is (O_PATH: nothing is read, a device is not opened), a link
// at the end followed only with follow set, and its status: every later
// step acts on the file opened, never on the name again. -1 when it cannot
// be had.
int OpenItself(int dirfd, const char* path, bool follow, struct stat* st) {
    const int fd = openat(dirfd, path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd >= 0 && fstat(fd, st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void EntryStep(const char* step) {
    if (EntryStepHookForTesting != nullptr) EntryStepHookForTesting(step);
}

// An extended attribute of the file path names. entry: path names an entry
// of a folder, which is read itself: a link put there meanwhile is never
// followed (a link has no attributes of these). Otherwise (a descriptor's
// /proc name, or a listing's link) path is followed.
ssize_t ReadAttribute(const std::string& path, bool entry, const char* name, char* value, size_t size) {
    return entry ? lgetxattr(path.c_str(), name, value, size) : getxattr(path.c_str(), name, value, size);
}

uint32_t ReadProtection(const std::string& path, bool entry) {
    char text[16];
    const ssize_t n = ReadAttribute(path, entry, kProtectionAttr, text, sizeof text - 1);
    if (n <= 0) return 0;
    text[n] = '\0';
    return uint32_t(std::strtoul(text, nullptr, 10)) & (kProtDelete | kProtArchive | kProtPure | kProtScript);
}

void FillInfo(const struct stat& st, const std::string& xattrPath, bool entry, vlFileInfo* info) {
    std::memset(info, 0, sizeof *info);
    info->directory = S_ISDIR(st.st_mode) ? 1 : 0;
    info->size = int64_t(st.st_size);
    uint32_t attrs = 15;
    if (!(st.st_mode & S_IRUSR)) attrs &= ~FILEATTR_READ_USR;
    if (!(st.st_mode & S_IWUSR)) attrs &= ~FILEATTR_WRITE_USR;
    if (!(st.st_mode & S_IXUSR)) attrs &= ~FILEATTR_EXECUTE_USR;
    const uint32_t prot = ReadProtection(xattrPath, entry);
    if (prot & kProtDelete) attrs &= ~FILEATTR_DELETE_USR;
    if (prot & kProtPure) attrs |= FILEATTR_PURE;
    if (prot & kProtArchive) attrs |= FILEATTR_ARCHIVE;
    if (prot & kProtScript) attrs |= FILEATTR_SCRIPT;
    info->attributes = attrs;
    const ssize_t n = ReadAttribute(xattrPath, entry, kCommentAttr, info->comment, sizeof info->comment - 1);
    info->comment[n > 0 ? n : 0] = '\0';
    info->date = DateStampFromTime(int64_t(st.st_mtim.tv_sec), int32_t(st.st_mtim.tv_nsec));
}

void SetLockNameError(vlLock lock) {
    char name[VL_ERRORSTRING_SIZE];
    SetErrorString(NameFromLockBuf(lock, name, sizeof name) ? name : "");
}

// Civil dates (proleptic Gregorian) to and from a day count since
// 1970-01-01.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = yoe + era * 400 + (*m <= 2);
}

const int64_t kEpoch1978 = DaysFromCivil(1978, 1, 1);

}  // namespace

void (*EntryStepHookForTesting)(const char* step) = nullptr;

// ---------------------------------------------------------------------------
// Paths

int SetAssign(const char* name, const char* directory) {
    Assign* a = FindAssign(name, std::strlen(name));
    if (!a) return 0;
    a->dir = directory;
    return 1;
}

const char* GetAssignDir(const char* name) {
    Assign* a = FindAssign(name, std::strlen(name));
    if (!a) return nullptr;
    if (a->dir.empty()) a->dir = DefaultAssignDir(*a);
    return a->dir.empty() ? nullptr : a->dir.c_str();
}

int ResolvePath(const char* name, vlResolvedPath* out) {
    char converted[1024];
    const char* path = FixIconPath(name, converted);
    const char* rest;
    if (Assign* a = AssignOfPath(path, &rest)) {
        const char* dir = GetAssignDir(a->name);
        if (!dir) return 0;
        out->dirfd = AT_FDCWD;
        const int n = *rest ? std::snprintf(out->path, sizeof out->path, "%s/%s", dir, rest)
                            : std::snprintf(out->path, sizeof out->path, "%s", dir);
        return n >= 0 && size_t(n) < sizeof out->path ? 1 : 0;
    }
    out->dirfd = gCwdFd;
    return CopyText(*path ? path : ".", out->path, sizeof out->path) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Files the player opens on its own

int OpenRegularFile(int dirfd, const char* path, int extraFlags) {
    const int fd = openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0) return -1;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

namespace {

// Why a folder or file of this status may hold what someone other than
// the user or root put there, or NULL.
const char* Untrusted(const struct stat& st) {
    if (st.st_uid != geteuid() && st.st_uid != 0) return "it belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "its group or others can write to it";
    return nullptr;
}

// The Linux path of an open descriptor ("" when unknown).
std::string DescriptorPath(int fd) {
    char buffer[VL_PATH_SIZE];
    return NameFromLockBuf(fd + 1, buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Opens and checks the folder of name, or with file set the folder name's
// file lies in (its name in the folder into *entry). -1 as
// OpenTrustedFolder.
int OpenCheckedFolder(const char* name, bool file, std::string* entry, std::string* where, const char** why) {
    *why = nullptr;
    vlResolvedPath rp;
    if (!ResolvePath(name, &rp)) return -1;
    std::string folder = rp.path;
    if (file) {
        const size_t slash = folder.find_last_of('/');
        *entry = slash == std::string::npos ? folder : folder.substr(slash + 1);
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        if (entry->empty()) return -1;
    }
    const int fd = openat(rp.dirfd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    *why = fstat(fd, &st) != 0 ? "it cannot be examined" : Untrusted(st);
    *where = DescriptorPath(fd);
    if (*why == nullptr) return fd;
    close(fd);
    return -1;
}

}  // namespace

int OpenTrustedFolder(const char* name, std::string* where, const char** why) {
    return OpenCheckedFolder(name, false, nullptr, where, why);
}

int OpenTrustedFile(const char* name, std::string* where, const char** why) {
    std::string entry;
    const int folder = OpenCheckedFolder(name, true, &entry, where, why);
    if (folder < 0) return -1;
    int fd = OpenRegularFile(folder, entry.c_str(), O_NOFOLLOW);
    struct stat st;
    if (fd < 0) {
        *why = errno == ELOOP ? "it is a symbolic link" : errno == EINVAL ? "it is not a regular file" : nullptr;
    } else {
        *why = fstat(fd, &st) != 0 ? "it cannot be examined" : Untrusted(st);
        if (*why != nullptr) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0 || *why != nullptr) {
        const std::string dir = DescriptorPath(folder);
        *where = dir + (dir == "/" ? "" : "/") + entry;
    }
    close(folder);
    return fd;
}

void SayRefusedOnce(const char* format, const std::string& path, const char* why) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (!said.insert(path).second) return;
    std::fprintf(stderr, format, path.c_str(), why);
    std::fflush(stderr);
}

// ---------------------------------------------------------------------------
// Locks and examining

vlLock LockPath(const char* path, int32_t) {
    vlResolvedPath rp;
    if (!ResolvePath(path, &rp)) return 0;
    const int fd = openat(rp.dirfd, rp.path, O_PATH | O_CLOEXEC);
    return fd < 0 ? 0 : fd + 1;
}

void UnLockPath(vlLock lock) {
    if (lock > 0) close(lock - 1);
}

int NameFromLockBuf(vlLock lock, char* buffer, size_t size) {
    if (lock <= 0 || size == 0) return 0;
    const std::string link = "/proc/self/fd/" + std::to_string(lock - 1);
    const ssize_t n = readlink(link.c_str(), buffer, size);
    if (n <= 0 || size_t(n) >= size) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return 1;
}

int GetFullPath(const char* path, char* buffer, size_t size) {
    if (size == 0) return 1;
    const char* rest;
    if (path[0] == '/' || AssignOfPath(path, &rest)) {
        std::snprintf(buffer, size, "%s", path);
        return 1;
    }
    if (!CurrentDirName(buffer, size)) buffer[0] = '\0';
    const size_t n = std::strlen(buffer);
    const bool slash = n > 0 && buffer[n - 1] != '/' && buffer[n - 1] != ':';
    std::snprintf(buffer + n, size - n, "%s%s", slash ? "/" : "", path);
    return 1;
}

struct vlFileInfoBlock {
    DIR* dir;
};

int ExamineLock(vlLock lock, vlFileInfoBlock** block) {
    *block = nullptr;
    struct stat st;
    if (lock <= 0 || fstat(lock - 1, &st) != 0) {
        SetLockNameError(lock);
        return ERR_EXAMINE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLockNameError(lock);
        return ERR_NOTADIR;
    }
    auto* b = static_cast<vlFileInfoBlock*>(AllocMemory(sizeof(vlFileInfoBlock), 1));
    if (!b) return ERR_MEM;
    const int fd = openat(lock - 1, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    b->dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!b->dir) {
        if (fd >= 0) close(fd);
        FreeMemory(b);
        SetLockNameError(lock);
        return ERR_EXAMINE;
    }
    *block = b;
    return 0;
}

int NextDirEntry(vlLock, vlFileInfoBlock* block, const char** name, int32_t* directory, vlFileInfo* info) {
    if (!block || !block->dir) return 0;
    for (;;) {
        const dirent* e = readdir(block->dir);
        if (!e) return 0;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        const int dfd = dirfd(block->dir);
        struct stat st;
        struct stat own;
        if (fstatat(dfd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since it was listed
        EntryStep("scan");
        const bool link = S_ISLNK(own.st_mode);
        // A listing shows what a link leads to; an entry that is no link is
        // read itself, also when a link takes its name meanwhile.
        if (!link || fstatat(dfd, e->d_name, &st, 0) != 0) st = own;
        if (name) *name = e->d_name;
        if (directory) *directory = S_ISDIR(st.st_mode) ? 1 : 0;
        if (info) {
            FillInfo(st, XattrPath(dfd, e->d_name), !link, info);
            info->link = link ? 1 : 0;
        }
        return 1;
    }
}

void FreeFileInfo(vlFileInfoBlock* block) {
    if (!block) return;
    if (block->dir) closedir(block->dir);
    FreeMemory(block);
}

int ExaminePath(vlLock lock, vlFileInfo* info) {
    struct stat st;
    if (lock <= 0 || fstat(lock - 1, &st) != 0) {
        SetLockNameError(lock);
        return ERR_EXAMINE;
    }
    FillInfo(st, FdPath(lock - 1), false, info);
    return 0;
}

// ---------------------------------------------------------------------------
// Changing files

namespace {

// The protection is read from the entry itself and the removal never
// follows a link: a link put there meanwhile is removed itself.
int DeleteAt(int dirfd, const char* path) {
    struct stat st;
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    EntryStep("delete");
    if (!S_ISLNK(st.st_mode) && (ReadProtection(XattrPath(dirfd, path), true) & kProtDelete)) return 0;
    return unlinkat(dirfd, path, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0 ? 1 : 0;
}

// The mode bits and the extra protection bits that FILEATTR_* attributes
// give a file whose mode is now current.
mode_t ProtectionMode(mode_t current, uint32_t attributes, uint32_t* prot) {
    *prot = 0;
    mode_t mode = current & 07777;
    if (attributes & FILEATTR_NORMAL) return mode | S_IRWXU;
    mode &= ~mode_t(S_IRWXU);
    if (attributes & FILEATTR_READ_USR) mode |= S_IRUSR;
    if (attributes & FILEATTR_WRITE_USR) mode |= S_IWUSR;
    if (attributes & FILEATTR_EXECUTE_USR) mode |= S_IXUSR;
    if (!(attributes & FILEATTR_DELETE_USR)) *prot |= kProtDelete;
    if (attributes & FILEATTR_SCRIPT) *prot |= kProtScript;
    if (attributes & FILEATTR_PURE) *prot |= kProtPure;
    if (attributes & FILEATTR_ARCHIVE) *prot |= kProtArchive;
    return mode;
}

// The attribute changes act on the file of an O_PATH descriptor fd whose
// status is st: the mode read is that of the file written, and no name is
// looked up between the look and the change. A link is refused: its own
// attributes cannot be changed here, and what it leads to is no entry of
// the caller's.
int SetProtectionOf(int fd, const struct stat& st, uint32_t attributes) {
    if (S_ISLNK(st.st_mode)) return 0;
    EntryStep("protection");
    uint32_t prot;
    const mode_t mode = ProtectionMode(st.st_mode, attributes, &prot);
    const std::string xp = FdPath(fd);
    if (chmod(xp.c_str(), mode) != 0) return 0;
    // Where the file system has no user attributes, the extra bits are
    // simply absent.
    if (prot == 0) {
        removexattr(xp.c_str(), kProtectionAttr);
    } else {
        const std::string text = std::to_string(prot);
        setxattr(xp.c_str(), kProtectionAttr, text.data(), text.size(), 0);
    }
    return 1;
}

int SetCommentOf(int fd, const struct stat& st, const char* comment) {
    const size_t n = std::strlen(comment);
    if (n > 255 || S_ISLNK(st.st_mode)) return 0;
    EntryStep("comment");
    const std::string xp = FdPath(fd);
    const int r = n == 0 ? removexattr(xp.c_str(), kCommentAttr) : setxattr(xp.c_str(), kCommentAttr, comment, n, 0);
    return r == 0 || errno == ENODATA || errno == ENOTSUP ? 1 : 0;
}

// The access time kept, the change time set to date.
void ChangeTimes(const vlDateStamp* date, struct timespec times[2]) {
    int32_t ns;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(TimeFromDateStamp(date, &ns));
    times[1].tv_nsec = ns;
}

int SetDateOf(int fd, const struct stat& st, const vlDateStamp* date) {
    if (S_ISLNK(st.st_mode)) return 0;
    EntryStep("date");
    struct timespec times[2];
    ChangeTimes(date, times);
    return utimensat(AT_FDCWD, FdPath(fd).c_str(), times, 0) == 0 ? 1 : 0;
}

// Opens the file path names (follow: through a link at its end) and hands
// it to change(fd, status); 0 when it is not there.
template <typename Change>
int ChangeItself(int dirfd, const char* path, bool follow, Change change) {
    struct stat st;
    const int fd = OpenItself(dirfd, path, follow, &st);
    if (fd < 0) return 0;
    const int r = change(fd, st);
    close(fd);
    return r;
}

// The same for the file of a lock, which the caller keeps.
template <typename Change>
int ChangeLocked(vlLock lock, Change change) {
    struct stat st;
    if (lock <= 0 || fstat(lock - 1, &st) != 0) return 0;
    return change(lock - 1, st);
}

// A single entry name: a "/" would reach into another directory, and "."
// and ".." are not entries.
bool IsEntryName(const char* name) {
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// A name for a new entry beside base in the same directory, different at
// every call: ".<base>.<8 hex digits>.tmp" (base cut to 200 bytes, so the
// name stays within the system's limit).
void NameBeside(const char* base, char out[VL_NAME_SIZE]) {
    static uint32_t counter = 0;
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random))
        random = uint32_t(getpid()) * 2654435761u + ++counter;
    std::snprintf(out, VL_NAME_SIZE, ".%.200s.%08x.tmp", base, unsigned(random));
}

// Makes a new entry beside base in dir with make(name), which returns a
// descriptor or 0 on success and -1 with errno on failure; names already
// taken are passed over. make's result, the name in out.
template <typename Make>
int MakeBeside(int dir, const char* base, char out[VL_NAME_SIZE], Make make) {
    for (int attempt = 0; attempt < 64; attempt++) {
        NameBeside(base, out);
        const int r = make(dir, out);
        if (r >= 0 || errno != EEXIST) return r;
    }
    return -1;
}

// The new file takes what the old one had besides its bytes: owner and
// group where the system allows (before the mode: a change of owner clears
// set-id bits), the permission bits, the protection and the comment.
void CopyFileMeta(int from, const struct stat& st, int to) {
    if (fchown(to, st.st_uid, st.st_gid) != 0 && fchown(to, uid_t(-1), st.st_gid) != 0) {
        // Not the file's owner: the new file stays ours.
    }
    fchmod(to, st.st_mode & 0777);
    for (const char* attr : {kProtectionAttr, kCommentAttr}) {
        char value[256];
        const ssize_t n = fgetxattr(from, attr, value, sizeof value);
        if (n >= 0) fsetxattr(to, attr, value, size_t(n), 0);
    }
}

}  // namespace

int CreateDirPath(const char* path) {
    vlResolvedPath rp;
    if (!ResolvePath(path, &rp) || mkdirat(rp.dirfd, rp.path, 0777) != 0) return ERR_CREATEDIR;
    return 0;
}

int DeletePath(const char* path) {
    vlResolvedPath rp;
    return ResolvePath(path, &rp) ? DeleteAt(rp.dirfd, rp.path) : 0;
}

int RenamePath(const char* oldPath, const char* newPath) {
    vlResolvedPath from, to;
    if (!ResolvePath(oldPath, &from) || !ResolvePath(newPath, &to)) return 0;
    // Like the system the player was written for, a rename never replaces
    // an existing entry.
    return renameat2(from.dirfd, from.path, to.dirfd, to.path, RENAME_NOREPLACE) == 0 ? 1 : 0;
}

int SetProtectionBits(const char* path, uint32_t attributes) {
    vlResolvedPath rp;
    return ResolvePath(path, &rp) ? ChangeItself(rp.dirfd, rp.path, true, [&](int fd, const struct stat& st) {
        return SetProtectionOf(fd, st, attributes);
    })
                                  : 0;
}

int SetFileComment(const char* path, const char* comment) {
    vlResolvedPath rp;
    return ResolvePath(path, &rp) ? ChangeItself(rp.dirfd, rp.path, true, [&](int fd, const struct stat& st) {
        return SetCommentOf(fd, st, comment);
    })
                                  : 0;
}

int SetFileDateStamp(const char* path, const vlDateStamp* date) {
    vlResolvedPath rp;
    return ResolvePath(path, &rp) ? ChangeItself(rp.dirfd, rp.path, true, [&](int fd, const struct stat& st) {
        return SetDateOf(fd, st, date);
    })
                                  : 0;
}

int SetLockProtection(vlLock lock, uint32_t attributes) {
    return ChangeLocked(lock, [&](int fd, const struct stat& st) { return SetProtectionOf(fd, st, attributes); });
}

int SetLockComment(vlLock lock, const char* comment) {
    return ChangeLocked(lock, [&](int fd, const struct stat& st) { return SetCommentOf(fd, st, comment); });
}

int SetLockDateStamp(vlLock lock, const vlDateStamp* date) {
    return ChangeLocked(lock, [&](int fd, const struct stat& st) { return SetDateOf(fd, st, date); });
}

// ---------------------------------------------------------------------------
// Entries by their exact names

int EntryDirFd(vlLock dir) { return dir > 0 ? dir - 1 : gCwdFd; }

vlLock LockEntry(vlLock dir, const char* name) {
    if (!IsEntryName(name)) return 0;
    const int fd = openat(EntryDirFd(dir), name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? 0 : fd + 1;
}

int ExamineEntry(vlLock dir, const char* name, vlFileInfo* info) {
    struct stat st;
    const int dfd = EntryDirFd(dir);
    if (!IsEntryName(name) || fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ERR_EXAMINE;
    EntryStep("examine");
    const bool link = S_ISLNK(st.st_mode);
    // The attributes of a link's own are not readable through a path; it
    // has none of its own. Those of any other entry are read from the
    // entry itself, never through a link that takes its name meanwhile.
    FillInfo(st, link ? std::string() : XattrPath(dfd, name), true, info);
    info->link = link ? 1 : 0;
    return 0;
}

int DeleteEntry(vlLock dir, const char* name) { return IsEntryName(name) ? DeleteAt(EntryDirFd(dir), name) : 0; }

int CreateEntryDir(vlLock dir, const char* name) {
    return IsEntryName(name) && mkdirat(EntryDirFd(dir), name, 0777) == 0 ? 0 : ERR_CREATEDIR;
}

// A link's own attributes cannot be changed here: those calls refuse it
// rather than change what it points to. The entry is opened as it is and
// changed through that descriptor, so a link put in its place after the
// look changes nothing.
int SetEntryProtection(vlLock dir, const char* name, uint32_t attributes) {
    return IsEntryName(name) ? ChangeItself(EntryDirFd(dir), name, false, [&](int fd, const struct stat& st) {
        return SetProtectionOf(fd, st, attributes);
    })
                             : 0;
}

int SetEntryComment(vlLock dir, const char* name, const char* comment) {
    return IsEntryName(name) ? ChangeItself(EntryDirFd(dir), name, false, [&](int fd, const struct stat& st) {
        return SetCommentOf(fd, st, comment);
    })
                             : 0;
}

int SetEntryDateStamp(vlLock dir, const char* name, const vlDateStamp* date) {
    return IsEntryName(name) ? ChangeItself(EntryDirFd(dir), name, false, [&](int fd, const struct stat& st) {
        return SetDateOf(fd, st, date);
    })
                             : 0;
}

int CopyEntryLink(vlLock srcDir, const char* srcName, vlLock dstDir, const char* dstName) {
    if (!IsEntryName(srcName) || !IsEntryName(dstName)) return 0;
    std::string target(VL_PATH_SIZE, '\0');
    const ssize_t n = readlinkat(EntryDirFd(srcDir), srcName, target.data(), target.size());
    if (n <= 0 || size_t(n) >= target.size()) return 0;
    target.resize(size_t(n));
    // Made beside the target and renamed over it: what is there stays
    // until the link is whole (a rename never puts a link over a
    // directory).
    const int dfd = EntryDirFd(dstDir);
    char temp[VL_NAME_SIZE];
    const auto make = [&](int d, const char* name) { return symlinkat(target.c_str(), d, name); };
    if (MakeBeside(dfd, dstName, temp, make) != 0) return 0;
    const int listed = ListSaveInFlight(dfd, temp);
    const bool renamed = renameat(dfd, temp, dfd, dstName) == 0;
    if (!renamed) unlinkat(dfd, temp, 0);
    ForgetSaveInFlight(listed);
    return renamed ? 1 : 0;
}

int OpenReplacement(int dirfd, const char* path, int follow, vlReplacement* r) {
    r->dirFd = -1;
    r->existed = 0;
    r->listed = -1;
    // The target as it is, opened for writing without a change: a file the
    // user may not write is refused as it always was.
    const int probe = openat(dirfd, path, O_WRONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (probe >= 0) {
        if (fstat(probe, &st) != 0 || (!S_ISREG(st.st_mode) && !follow)) {
            close(probe);
            return -1;
        }
        // A device or a pipe has no bytes to lose.
        if (!S_ISREG(st.st_mode)) return probe;
        r->existed = 1;
    } else if (errno != ENOENT) {
        return -1;
    }
    const auto fail = [&](int dir) {
        const int saved = errno;
        if (dir >= 0) close(dir);
        if (probe >= 0) close(probe);
        errno = saved;
        return -1;
    };
    // The directory and name of the file the path ends at: through a link
    // at its end, that of the file the link leads to, which gets the new
    // bytes while the link stays.
    std::string where = path;
    struct stat lst;
    if (follow && fstatat(dirfd, path, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)) {
        // A link that leads nowhere: nothing to lose, written through as
        // always.
        if (probe < 0) return openat(dirfd, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        char full[VL_PATH_SIZE];
        if (!NameFromLockBuf(probe + 1, full, sizeof full)) return fail(-1);
        where = full;
    }
    const size_t slash = where.rfind('/');
    const std::string base = slash == std::string::npos ? where : where.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : where.substr(0, slash);
    if (base.empty() || base == "." || base == ".." || base.size() >= VL_NAME_SIZE) {
        errno = EINVAL;
        return fail(-1);
    }
    const int dir = openat(dirfd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(-1);
    // A new file is made as any other (0666 less the umask); one that
    // replaces a file is the owner's alone until it has the old one's mode.
    const mode_t mode = probe >= 0 ? 0600 : 0666;
    const int fd = MakeBeside(dir, base.c_str(), r->temp, [&](int d, const char* name) {
        return openat(d, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    });
    if (fd < 0) {
        // A directory that takes no new files: the file is written in
        // place, as it always was.
        if (probe >= 0 && (errno == EACCES || errno == EPERM) && ftruncate(probe, 0) == 0) {
            close(dir);
            return probe;
        }
        return fail(dir);
    }
    if (probe >= 0) {
        CopyFileMeta(probe, st, fd);
        close(probe);
    }
    std::memcpy(r->target, base.c_str(), base.size() + 1);
    r->dirFd = dir;
    r->listed = ListSaveInFlight(dir, r->temp);
    HoldSaveForTesting();
    return fd;
}

int CommitReplacement(int fd, int keep, vlReplacement* r) {
    if (r->dirFd < 0) return close(fd) == 0 && keep ? 1 : 0;
    // On the disk before it takes the name, so that a crash leaves the old
    // file or the new one, never an empty one.
    bool ok = keep && (!r->existed || fsync(fd) == 0);
    ok = close(fd) == 0 && ok;
    ok = ok && renameat(r->dirFd, r->temp, r->dirFd, r->target) == 0;
    if (!ok) unlinkat(r->dirFd, r->temp, 0);
    ForgetSaveInFlight(r->listed);
    r->listed = -1;
    close(r->dirFd);
    r->dirFd = -1;
    return ok ? 1 : 0;
}

int SetFileDescriptorAttributes(int fd, const vlFileInfo* info, int fresh) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    // Comment and extra bits first: a file system without user attributes
    // simply has none. A file just made has none to remove.
    if (info->comment[0] != '\0') fsetxattr(fd, kCommentAttr, info->comment, std::strlen(info->comment), 0);
    else if (!fresh) fremovexattr(fd, kCommentAttr);
    uint32_t prot;
    const mode_t mode = ProtectionMode(st.st_mode, info->attributes, &prot);
    if (prot == 0) {
        if (!fresh) fremovexattr(fd, kProtectionAttr);
    } else {
        const std::string text = std::to_string(prot);
        fsetxattr(fd, kProtectionAttr, text.data(), text.size(), 0);
    }
    struct timespec times[2];
    ChangeTimes(&info->date, times);
    if (futimens(fd, times) != 0) return 0;
    return mode == (st.st_mode & 07777) || fchmod(fd, mode) == 0 ? 1 : 0;
}

int SameLockTarget(vlLock a, vlLock b) {
    struct stat sa, sb;
    if (a <= 0 || b <= 0 || fstat(a - 1, &sa) != 0 || fstat(b - 1, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

int LockInsideTree(vlLock tree, vlLock lock) {
    struct stat top, st;
    if (tree <= 0 || lock <= 0 || fstat(tree - 1, &top) != 0) return 0;
    int fd = dup(lock - 1);
    // Up through ".." to the root, whose ".." is itself.
    while (fd >= 0 && fstat(fd, &st) == 0) {
        if (st.st_dev == top.st_dev && st.st_ino == top.st_ino) {
            close(fd);
            return 1;
        }
        const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat parent;
        const bool root = up < 0 || (fstat(up, &parent) == 0 && parent.st_dev == st.st_dev && parent.st_ino == st.st_ino);
        close(fd);
        fd = root ? -1 : up;
        if (root && up >= 0) close(up);
    }
    if (fd >= 0) close(fd);
    return 0;
}

// ---------------------------------------------------------------------------
// Dates

vlDateStamp DateStampFromTime(int64_t unixSeconds, int32_t nanoseconds) {
    const time_t t = time_t(unixSeconds);
    struct tm tm {};
    localtime_r(&t, &tm);
    const int64_t days = DaysFromCivil(int64_t(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday) - kEpoch1978;
    vlDateStamp ds;
    ds.days = int32_t(days);
    ds.minute = tm.tm_hour * 60 + tm.tm_min;
    ds.tick = std::min(tm.tm_sec, 59) * 50 + nanoseconds / 20000000;
    return ds;
}

int64_t TimeFromDateStamp(const vlDateStamp* date, int32_t* nanoseconds) {
    int64_t y, m, d;
    CivilFromDays(int64_t(date->days) + kEpoch1978, &y, &m, &d);
    struct tm tm {};
    tm.tm_year = int(y - 1900);
    tm.tm_mon = int(m - 1);
    tm.tm_mday = int(d);
    tm.tm_hour = date->minute / 60;
    tm.tm_min = date->minute % 60;
    tm.tm_sec = date->tick / 50;
    tm.tm_isdst = -1;
    if (nanoseconds) *nanoseconds = (date->tick % 50) * 20000000;
    return int64_t(mktime(&tm));
}

void FormatFileDate(const vlDateStamp* date, vlDateTime* out) {
    int64_t y, m, d;
    CivilFromDays(int64_t(date->days) + kEpoch1978, &y, &m, &d);
    out->year = int32_t(y);
    out->month = int32_t(m - 1);
    out->day = int32_t(d);
    out->hours = date->minute / 60;
    out->minutes = date->minute % 60;
    out->seconds = date->tick / 50;
}

int SetFileDateText(const vlDateTime* t, vlDateStamp* out) {
    static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t->year < 1978 || t->year > 999999 || t->month < 0 || t->month > 11 || t->hours < 0 || t->hours > 23 ||
        t->minutes < 0 || t->minutes > 59 || t->seconds < 0 || t->seconds > 59 || t->day < 1)
        return 0;
    const bool leap = (t->year % 4 == 0 && t->year % 100 != 0) || t->year % 400 == 0;
    if (t->day > kMonthDays[t->month] + (t->month == 1 && leap ? 1 : 0)) return 0;
    out->days = int32_t(DaysFromCivil(t->year, t->month + 1, t->day) - kEpoch1978);
    out->minute = t->hours * 60 + t->minutes;
    out->tick = t->seconds * 50;
    return 1;
}

// ---------------------------------------------------------------------------
// Volumes, current directory, commands

int QueryVolumeName(const char* path, char* buffer, size_t size) {
    const vlLock lock = LockPath(path, 0);
    if (!lock) return ERR_LOCK;
    const int ok = NameFromLockBuf(lock, buffer, size);
    UnLockPath(lock);
    return ok ? 0 : ERR_LOCK;
}

int QueryVolumeInfo(const char* path, int64_t* freeBytes, int64_t* usedBytes) {
    const vlLock lock = LockPath(path, 0);
    if (!lock) return ERR_LOCK;
    struct statvfs sv;
    const int r = fstatvfs(lock - 1, &sv);
    UnLockPath(lock);
    if (r != 0) {
        SetErrorString(path);
        return ERR_EXAMINE;
    }
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    const uint64_t used = uint64_t(sv.f_blocks - sv.f_bfree) * unit;
    const uint64_t free = uint64_t(sv.f_bfree) * unit;
    *usedBytes = used > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(used);
    *freeBytes = free > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(free);
    return 0;
}

int SaveCurrentDir() {
    if (gCwdFd == AT_FDCWD) return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fcntl(gCwdFd, F_DUPFD_CLOEXEC, 0);
}

int ChangeDirLock(vlLock lock) {
    struct stat st;
    if (lock <= 0 || fstat(lock - 1, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    const int fd = fcntl(lock - 1, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return 0;
    if (gCwdFd != AT_FDCWD) close(gCwdFd);
    gCwdFd = fd;
    return 1;
}

void RestoreCurrentDir(int saved) {
    if (saved < 0) return;
    if (gCwdFd != AT_FDCWD) close(gCwdFd);
    gCwdFd = saved;
}

char* ChangeDir(const char* path) {
    vlResolvedPath rp;
    if (!ResolvePath(path, &rp)) return nullptr;
    const int fd = openat(rp.dirfd, rp.path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto* previous = static_cast<char*>(AllocMemory(1024, 1));
    if (!previous) {
        close(fd);
        return nullptr;
    }
    if (!CurrentDirName(previous, 1024)) previous[0] = '\0';
    if (gCwdFd != AT_FDCWD) close(gCwdFd);
    gCwdFd = fd;
    return previous;
}

namespace {

// Splits a command's arguments at blanks; double quotes group (and are
// removed).
std::vector<std::string> SplitArguments(const char* text) {
    std::vector<std::string> args;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n') p++;
        if (!*p) break;
        std::string arg;
        bool quoted = false;
        for (; *p && (quoted || (*p != ' ' && *p != '\t' && *p != '\n')); p++) {
            if (*p == '"') quoted = !quoted;
            else arg += *p;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

int Spawn(const char* program, const char* arguments, pid_t* pid) {
    char converted[1024];
    const char* conv = FixIconPath(program, converted);
    std::string path = conv;
    const char* rest;
    const bool search = std::strchr(conv, '/') == nullptr && !AssignOfPath(conv, &rest);
    if (!search) {
        vlResolvedPath rp;
        if (!ResolvePath(conv, &rp)) return ENAMETOOLONG;
        path = rp.path;  // relative paths resolve in the child's directory
    }
    std::vector<std::string> args;
    args.push_back(conv);
    if (arguments)
        for (std::string& a : SplitArguments(arguments)) args.push_back(std::move(a));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (gCwdFd != AT_FDCWD) posix_spawn_file_actions_addfchdir_np(&actions, gCwdFd);
    // The player blocks and ignores signals for its own reasons; the
    // command starts with the defaults.
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int r = search ? posix_spawnp(pid, path.c_str(), &actions, &attr, argv.data(), environ)
                         : posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return r;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

}  // namespace

int ExecuteCommand(const char* program, const char* arguments, int async, int* exitStatus) {
    pid_t pid = 0;
    int r;
    try {
        r = Spawn(program, arguments, &pid);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    if (r != 0) {
        if (exitStatus) *exitStatus = 127;
        return 0;
    }
    if (async) {
        // Someone must collect the finished command.
        try {
            std::thread([pid] { WaitExit(pid); }).detach();
        } catch (...) {
        }
        if (exitStatus) *exitStatus = 0;
        return 0;
    }
    const int status = WaitExit(pid);
    if (exitStatus) *exitStatus = status;
    return 0;
}

int CreateTempFile(char* buffer, size_t size, const char* suffix) {
    if (size) buffer[0] = '\0';
    const char* dir = GetAssignDir("T");
    if (!dir || (suffix && std::strchr(suffix, '/'))) return 0;
    std::string name = std::string(dir) + "/vltmp-XXXXXX";
    const size_t suffixLength = suffix ? std::strlen(suffix) : 0;
    if (suffixLength > INT_MAX) return 0;
    if (suffix) name += suffix;
    if (name.size() >= size) return 0;
    const int fd = mkstemps(name.data(), int(suffixLength));
    if (fd < 0) return 0;
    close(fd);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 1;
}

int OpenNamelessTempFile() {
    const std::string dir = RunDir();
    if (dir.empty()) return -1;
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A file system without nameless files: a named one, unlinked at once.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/vlscratch-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    return fd;
}

void RemoveTemporaryDirectory() {
    RemoveRunDir();
    // A later use makes a new one: the assign names it again.
    gAssigns[size_t(FindAssignName("T", 1))].dir.clear();
}

void ShutdownFileSystem() {
    if (gCwdFd != AT_FDCWD) close(gCwdFd);
    gCwdFd = AT_FDCWD;
    RemoveRunDir();
    for (Assign& a : gAssigns) a.dir.clear();
}

// ---------------------------------------------------------------------------
// Removing trees

namespace {

// Folders of the tree that cannot be emptied, so that the walk passes
// them over instead of going into them again and again.
struct StuckFolders {
    static constexpr int kMax = 64;
    dev_t device[kMax];
    ino_t inode[kMax];
    int count = 0;
    bool Has(const struct stat& st) const {
        for (int i = 0; i < count; i++)
            if (device[i] == st.st_dev && inode[i] == st.st_ino) return true;
        return false;
    }
    // false when there is no room left: the walk gives up then.
    bool Add(const struct stat& st) {
        if (count == kMax) return false;
        device[count] = st.st_dev;
        inode[count++] = st.st_ino;
        return true;
    }
};

bool PastDeadline(int64_t (*deadline)()) {
    if (deadline == nullptr) return false;
    const int64_t at = deadline();
    return at >= 0 && vlhost::MonotonicMs() >= at;
}

// A folder that cannot be opened made the owner's alone, through a
// descriptor of the folder itself (O_PATH asks no permission of it): a
// link put in its place meanwhile is never followed. Allocates nothing.
void MakeFolderOwners(int dir, const char* name) {
    const int fd = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    EntryStep("owner");
    char path[32] = "/proc/self/fd/";
    size_t at = std::strlen(path);
    char digits[12];
    int n = 0;
    for (unsigned v = unsigned(fd); n == 0 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
    while (n > 0) path[at++] = digits[--n];
    path[at] = '\0';
    chmod(path, S_IRWXU);
    close(fd);
}

// A folder the walk is in, opened for listing; made the owner's when it
// could not be listed or changed.
int OpenFolderToEmpty(int dir, const char* name) {
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        MakeFolderOwners(dir, name);
        fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) fchmod(fd, st.st_mode | S_IRWXU);
    return fd;
}

// One entry of dir removed: 1 done, 0 a folder that is not empty (*folder
// set), -1 it cannot be removed.
int RemoveEntry(int dir, const char* name, bool* folder) {
    *folder = false;
    if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) return 1;
    if (errno != EISDIR && errno != EPERM) return -1;
    if (unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return 1;
    if (errno != ENOTEMPTY && errno != EEXIST && errno != EACCES) return -1;
    *folder = true;
    return 0;
}

}  // namespace

namespace {

// One walk over the tree of the folder path: 1 when it is empty at the end
// of the walk, 0 when the walk gave up (the deadline, or what cannot be
// removed).
int EmptyTree(const char* path, int64_t (*deadline)()) {
    struct stat st;
    // One folder is open at a time (the walk goes up through ".."), so a
    // deep tree needs no descriptors and no memory: each folder is listed
    // again from its start after each pass, until a pass finds it empty.
    int current = OpenFolderToEmpty(AT_FDCWD, path);
    if (current < 0) return 0;
    StuckFolders stuck;
    int depth = 0;
    alignas(8) char buffer[16384];
    bool gaveUp = false;
    while (!gaveUp) {
        if (PastDeadline(deadline) || lseek(current, 0, SEEK_SET) != 0) {
            gaveUp = true;
            break;
        }
        bool anything = false, changed = false;
        int into = -1;
        for (;;) {
            const ssize_t n = getdents64(current, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0) gaveUp = true;
                break;
            }
            for (ssize_t at = 0; at < n && into < 0;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += e->d_reclen;
                const char* name = e->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                anything = true;
                if (PastDeadline(deadline)) break;
                bool folder = false;
                const int removed = RemoveEntry(current, name, &folder);
                if (removed == 1) changed = true;
                if (!folder) continue;
                struct stat sub;
                if (fstatat(current, name, &sub, AT_SYMLINK_NOFOLLOW) != 0 || stuck.Has(sub)) continue;
                into = OpenFolderToEmpty(current, name);
                if (into < 0 && !stuck.Add(sub)) gaveUp = true;
            }
            if (into >= 0 || gaveUp || PastDeadline(deadline)) break;
        }
        if (gaveUp) break;
        if (into >= 0) {
            close(current);
            current = into;
            depth++;
            continue;
        }
        if (anything && changed) continue;  // list it again
        // Nothing here could be removed: passed over from now on, and the
        // top cannot be emptied at all.
        if (anything && (depth == 0 || PastDeadline(deadline) || fstat(current, &st) != 0 || !stuck.Add(st)))
            gaveUp = true;
        if (gaveUp || depth == 0) break;
        const int up = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(current);
        current = up;
        depth--;
        if (current < 0) return 0;
    }
    close(current);
    return gaveUp ? 0 : 1;
}

}  // namespace

int RemoveTree(const char* path, int64_t (*deadline)()) {
    struct stat st;
    if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 1 : 0;
    if (!S_ISDIR(st.st_mode)) return unlink(path) == 0 || errno == ENOENT ? 1 : 0;
    // Something may still be adding to the tree (a task a forced end could
    // not hold): walked again while that goes on, a bounded number of times.
    for (int walks = 0; walks < 100 && EmptyTree(path, deadline); walks++) {
        if (rmdir(path) == 0 || errno == ENOENT) return 1;
        if (errno != ENOTEMPTY && errno != EEXIST) return 0;
    }
    return 0;
}

namespace {

// What RemoveTreeLater needs, made once beforehand: building it allocates.
struct LaterRemoval {
    bool ready = false;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

LaterRemoval gLater;

}  // namespace

void PrepareRemoveTreeLater() {
    if (gLater.ready) return;
    if (posix_spawn_file_actions_init(&gLater.actions) != 0) return;
    if (posix_spawnattr_init(&gLater.attributes) != 0) {
        posix_spawn_file_actions_destroy(&gLater.actions);
        return;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    const bool ok = posix_spawn_file_actions_addopen(&gLater.actions, 0, "/dev/null", O_RDWR, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&gLater.actions, 0, 1) == 0 &&
                    posix_spawn_file_actions_adddup2(&gLater.actions, 0, 2) == 0 &&
                    posix_spawn_file_actions_addclosefrom_np(&gLater.actions, 3) == 0 &&
                    posix_spawnattr_setsigmask(&gLater.attributes, &none) == 0 &&
                    posix_spawnattr_setsigdefault(&gLater.attributes, &defaults) == 0 &&
                    posix_spawnattr_setflags(&gLater.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                                     POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ok) {
        posix_spawn_file_actions_destroy(&gLater.actions);
        posix_spawnattr_destroy(&gLater.attributes);
        return;
    }
    gLater.ready = true;
}

int RemoveTreeLater(const char* path) {
    if (!gLater.ready) return 0;
    static char rm[] = "rm", force[] = "-rf", end[] = "--";
    char* argv[] = {rm, force, end, const_cast<char*>(path), nullptr};
    char* env[] = {nullptr};
    pid_t pid;
    return posix_spawn(&pid, "/bin/rm", &gLater.actions, &gLater.attributes, argv, env) == 0 ? 1 : 0;
}
