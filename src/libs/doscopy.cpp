// Wildcard patterns, CopyFile and DeleteFile.
//
// The walks over trees name every entry below the top by its exact name in
// the directory being scanned (platform entry calls: no name conversion, no
// assigns, links never followed), so a name in the tree can never reach
// outside it. The directory being scanned is the player's current
// directory while its entries are handled, so a script callback's relative
// names refer to it; it is restored on every way out.

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "libs/doslib.h"
#include "libs/dosdir.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// ---------------------------------------------------------------------------
// Patterns

// One set after its "[" (and "!"): *end receives the position of its "]",
// NULL when there is none.
bool InSet(const char* set, const char* end, unsigned char c) {
    for (const char* p = set; p < end; p++) {
        const auto x = static_cast<unsigned char>(*p);
        // "x-y" is a range when x < y, the "-" is not the set's first
        // character and y is not the closing "]".
        if (p + 2 < end && p[1] == '-' && x < static_cast<unsigned char>(p[2])) {
            if (c >= x && c <= static_cast<unsigned char>(p[2])) return true;
            p += 2;
            continue;
        }
        if (c == x) return true;
    }
    return false;
}

// Matches one element of the pattern at p (not "*") against c; *next is
// where the next element begins.
bool MatchOne(const char* p, const char* pend, unsigned char c, const char** next) {
    if (*p == '?') {
        *next = p + 1;
        return true;
    }
    if (*p == '#') {
        *next = p + 1;
        return c >= '0' && c <= '9';
    }
    if (*p == '[') {
        const char* set = p + 1;
        bool negate = false;
        if (set < pend && *set == '!') negate = true, set++;
        // A "]" right after "[" or "[!" is a member.
        const char* close = set < pend ? static_cast<const char*>(std::memchr(set + 1, ']', size_t(pend - set - 1)))
                                       : nullptr;
        if (close != nullptr) {
            *next = close + 1;
            return InSet(set, close, c) != negate;
        }
        // Unclosed: the "[" is an ordinary character.
    }
    *next = p + 1;
    return static_cast<unsigned char>(*p) == c;
}

int MatchWildcardN(const char* p, const char* pend, const char* name) {
    const char* starP = nullptr;  // the element after the last "*"
    const char* starName = nullptr;
    for (;;) {
        if (p < pend && *p == '*') {
            while (p < pend && *p == '*') p++;
            starP = p;
            starName = name;
            continue;
        }
        if (*name == '\0') {
            if (p == pend) return 1;
        } else if (p < pend) {
            const char* next;
            if (MatchOne(p, pend, static_cast<unsigned char>(*name), &next)) {
                p = next;
                name++;
                continue;
            }
        }
        // Let the last "*" take one more character.
        if (starP == nullptr || *starName == '\0') return 0;
        p = starP;
        name = ++starName;
    }
}

// ---------------------------------------------------------------------------
// Walk state and callbacks

struct Walk {
    vlState* L;
    int callback = 0;  // stack index of the callback, 0 for none
    int userdata = 0;  // stack index of the userdata, 0 for none
    const char* patterns = nullptr;
    int32_t directoryFlag = 1;
};

bool Skipped(const Walk& w, const char* name) { return w.patterns != nullptr && !MatchPatternList(w.patterns, name); }

// Calls the callback with a table {action, fields..., userdata}. *answer is
// the result as an integer. strict: a result that is no number is
// ERR_NUMCALLBACK. 0, the call's status, or ERR_USERABORT on a break.
template <typename Fill>
int CallBack(const Walk& w, int32_t action, bool strict, int32_t* answer, Fill fill) {
    vlState* L = w.L;
    const int base = vmGetTop(L);
    vmPushValue(L, w.callback);
    vmNewTable(L);
    SetTableIntField(L, "action", action);
    fill();
    if (w.userdata != 0) {
        vmPushString(L, "userdata");
        vmPushValue(L, w.userdata);
        vmRawSet(L, -3);
    }
    CallbackNesting++;
    const int status = vmProtectedCall(L, 1, 1, 0);
    if (CallbackNesting > 0) CallbackNesting--;
    if (status != 0) {
        vmSetTop(L, base);
        return status;
    }
    int err = 0;
    const double v = ToNumberCallback(L, -1, &err);
    vmSetTop(L, base);
    if (err != 0 && strict) return err;
    *answer = err != 0 ? 0 : TruncInt32NaNMin(v);
    return BreakRequested() ? ERR_USERABORT : 0;
}

// Question answers: -1 aborts, 0 skips, anything else goes on.
enum class Answer { GoOn, Skip };
int Question(int code, int32_t answer, Answer* out) {
    if (code != 0) return code;
    if (answer == -1) return ERR_USERABORT;
    *out = answer == 0 ? Answer::Skip : Answer::GoOn;
    return 0;
}

// A lock that is released with the scope.
struct ScopedLock {
    vlLock lock = 0;
    ~ScopedLock() { UnLockPath(lock); }
};

// The player's current directory, restored with the scope.
struct CurrentDirGuard {
    int saved = -1;
    ~CurrentDirGuard() { RestoreCurrentDir(saved); }
};

// The full name of an entry, for the callbacks.
std::string EntryFullName(vlLock dir, const char* name) {
    ScopedLock lock{LockEntry(dir, name)};
    char full[VL_PATH_SIZE];
    if (lock.lock == 0 || !NameFromLockBuf(lock.lock, full, sizeof full)) return name;
    return full;
}

// code (ERR_EXAMINE unless given) with the full name of dir (and of its
// entry name, when given) as the error string.
int ExamineError(vlLock dir, const char* name = nullptr, int code = ERR_EXAMINE) {
    char full[VL_PATH_SIZE];
    std::string shown = NameFromLockBuf(dir, full, sizeof full) ? full : "";
    if (name != nullptr) {
        if (!shown.empty()) shown += '/';
        shown += name;
    }
    SetErrorString(shown.c_str());
    return code;
}

// Makes dir current and starts its scan, keeping the previous current
// directory in guard. 0 or the scan's code; ERR_EXAMINE with the
// directory's full name as the error string when it cannot be made
// current.
int EnterDirectory(vlLock dir, CurrentDirGuard* guard, vlScopedScan* scan) {
    if (const int code = ExamineLock(dir, &scan->scan); code != 0) return code;
    guard->saved = SaveCurrentDir();
    if (guard->saved >= 0 && ChangeDirLock(dir)) return 0;
    return ExamineError(dir);
}

// Locks the sub-directory name of dir into sub for the walk to go into.
// One that is gone since the scan listed it leaves sub 0 and is skipped;
// one that is there but cannot be locked (no descriptor left) gives
// ERR_LOCK2 naming it, so the walk does not end as if it had done it.
int LockSubDirectory(vlLock dir, const char* name, ScopedLock* sub) {
    sub->lock = LockEntry(dir, name);
    vlFileInfo info;
    if (sub->lock != 0 || ExamineEntry(dir, name, &info) != 0) return 0;
    return ExamineError(dir, name, ERR_LOCK2);
}

// ---------------------------------------------------------------------------
// DeleteFile

// One entry of dir: a file, a link or an (empty) directory.
int DeleteOne(const Walk& w, vlLock dir, const char* name) {
    if (Skipped(w, name)) return 0;
    vlFileInfo info;
    if (ExamineEntry(dir, name, &info) != 0) return ERR_DELETEFILE;
    std::string full = w.callback != 0 ? EntryFullName(dir, name) : std::string();
    auto fillFile = [&] { SetTableStringField(w.L, "file", full.c_str()); };
    int32_t answer = 0;
    if (!info.link && !(info.attributes & FILEATTR_DELETE_USR)) {
        if (w.callback == 0) return 0;
        Answer a;
        const int asked = CallBack(w, 1, false, &answer, fillFile);
        if (const int code = Question(asked, answer, &a); code != 0) return code;
        if (a == Answer::Skip) return 0;
        SetEntryProtection(dir, name, FILEATTR_NORMAL);
    }
    if (w.callback != 0) {
        if (const int code = CallBack(w, 0, false, &answer, fillFile); code != 0) return code;
        if (answer == 1) return ERR_USERABORT;
    }
    return DeleteEntry(dir, name) ? 0 : ERR_DELETEFILE;
}

// The contents of the directory dir; then, unless keep is set, the
// directory itself (name in parent).
int DeleteTree(const Walk& w, vlLock dir, bool keep, vlLock parent, const char* name) {
    {
        CurrentDirGuard guard;
        vlScopedScan scan;
        if (const int code = EnterDirectory(dir, &guard, &scan); code != 0) return code;
        const char* entry;
        vlFileInfo info;
        while (NextDirEntry(dir, scan.scan, &entry, nullptr, &info)) {
            if (BreakRequested()) return ERR_USERABORT;
            int code;
            if (info.link || !info.directory) {
                code = DeleteOne(w, dir, entry);
            } else {
                if (w.patterns != nullptr && w.directoryFlag != 0 && Skipped(w, entry)) continue;
                ScopedLock sub;
                if (const int locked = LockSubDirectory(dir, entry, &sub); locked != 0) return locked;
                if (sub.lock == 0) continue;  // gone meanwhile
                code = DeleteTree(w, sub.lock, false, dir, entry);
            }
            if (code != 0) return code;
        }
    }
    return keep ? 0 : DeleteOne(w, parent, name);
}

int DeleteFileCore(vlState* L) {
    CheckArgs(L, 1, 5);
    const char* path = CheckString(L, 1, nullptr);
    Walk w{L};
    w.patterns = OptString(L, 4, nullptr, nullptr);
    w.directoryFlag = OptInteger(L, 5, 1);
    if (path[0] == '\0' || std::strncmp(path, ":::chunk", 8) == 0) return ERR_WRONGUSAGE;
    const int top = vmGetTop(L);
    if (top >= 2 && vmType(L, 2) != VL_TNIL) {
        CheckFunction(L, 2);
        w.callback = 2;
        if (top >= 3) w.userdata = 3;
    }

    std::string target = path;
    bool keep = w.patterns != nullptr;
    if (target.back() == '/' || target.back() == '\\') {
        target.pop_back();
        keep = true;
        // Only a separator: the player's current directory is not what the
        // script meant to empty.
        if (target.empty()) return ERR_WRONGUSAGE;
    }
    const char* filePart = GetFilePart(target.c_str());
    std::string parentPath(target.c_str(), size_t(filePart - target.c_str()));
    if (*filePart == '/' || *filePart == '\\') filePart++;
    std::string name = filePart;
    if (name.empty()) keep = true;  // a volume alone ("RAM:")

    if (keep) {
        // The contents of what the script named, through a link too.
        ScopedLock dir{LockPath(target.c_str(), 0)};
        if (dir.lock == 0) return 0;
        vlFileInfo info;
        if (const int code = ExaminePath(dir.lock, &info); code != 0) return code;
        if (info.directory) return DeleteTree(w, dir.lock, true, 0, nullptr);
        if (w.patterns != nullptr) return ERR_NODIRPATTERN;
    }
    // The entry itself: a link named by the script goes, not its target.
    ScopedLock parent{LockPath(parentPath.c_str(), 0)};
    vlFileInfo info;
    if (parent.lock == 0 || ExamineEntry(parent.lock, name.c_str(), &info) != 0) return 0;
    if (info.link || !info.directory) return DeleteOne(w, parent.lock, name.c_str());
    ScopedLock dir{LockEntry(parent.lock, name.c_str())};
    if (dir.lock == 0) return 0;
    return DeleteTree(w, dir.lock, false, parent.lock, name.c_str());
}

// ---------------------------------------------------------------------------
// CopyFile

constexpr int32_t kCopyBlock = 16384;
// Without a callback nobody sees the blocks; larger ones copy faster.
constexpr int32_t kFastCopyBlock = 1 << 20;

// Where a file or directory is: an entry of a directory (dir, name), or,
// at the top, the path the script gave.
struct Place {
    vlLock dir = 0;
    const char* name = nullptr;
    const char* path = nullptr;

    int Examine(vlFileInfo* info) const {
        if (path == nullptr) return ExamineEntry(dir, name, info);
        vlFileRef* ref = OpenFileRef(path, 0);
        const int code = ref != nullptr ? ExamineFileRef(ref, info) : ERR_EXAMINE;
        CloseFileRef(ref);
        return code;
    }
    bool Exists() const {
        if (path == nullptr) {
            vlFileInfo info;
            return ExamineEntry(dir, name, &info) == 0;
        }
        ScopedLock lock{LockPath(path, 0)};
        return lock.lock != 0;
    }
    vlFile* Open() const {
        return path == nullptr ? FileOpenEntry(dir, name, VL_MODE_READ) : FileOpen(path, VL_MODE_READ);
    }
    // The target's new file, which takes its place only when the copy is
    // whole (FileCommit).
    vlFile* OpenReplacing() const { return path == nullptr ? FileOpenEntryReplace(dir, name) : FileOpenReplace(path); }
    bool SetProtection(uint32_t attributes) const {
        return (path == nullptr ? SetEntryProtection(dir, name, attributes) : SetProtectionBits(path, attributes)) != 0;
    }
    std::string FullName() const {
        if (path == nullptr) return EntryFullName(dir, name);
        vlFileRef* ref = OpenFileRef(path, 0);
        char full[VL_PATH_SIZE];
        std::string out = ref != nullptr && NameFromFileRef(ref, full, sizeof full) ? full : path;
        CloseFileRef(ref);
        return out;
    }
};

struct ScopedFile {
    vlFile* file = nullptr;
    ~ScopedFile() {
        if (file != nullptr) FileClose(file);
    }
};

// Before anything is copied over a target that exists (files and links
// alike): with a callback the overwrite question (action 1); a target that
// lacks write or delete permission is skipped without a callback and asked
// about (action 2) with one, and unprotected on "go on". 0 with *skip set
// when the entry is left alone; *existed tells whether the target is there;
// *sourceFull is the source's full name once a callback needed it.
int MayReplace(const Walk& w, const Place& source, const Place& target, const std::string& targetName,
               std::string* sourceFull, bool* existed, bool* skip) {
    vlState* L = w.L;
    *skip = false;
    *existed = target.Exists();
    if (!*existed) return 0;
    vlFileInfo targetInfo;
    if (const int code = target.Examine(&targetInfo); code != 0) {
        SetErrorString(targetName.c_str());
        return code;
    }
    int32_t answer = 0;
    Answer a = Answer::GoOn;
    if (w.callback != 0) {
        *sourceFull = source.FullName();
        const int code = CallBack(w, 1, false, &answer, [&] {
            SetTableStringField(L, "source", sourceFull->c_str());
            SetTableStringField(L, "destination", targetName.c_str());
        });
        if (const int q = Question(code, answer, &a); q != 0) return q;
    }
    if (a == Answer::GoOn && (targetInfo.attributes & (FILEATTR_WRITE_USR | FILEATTR_DELETE_USR)) !=
                                 (FILEATTR_WRITE_USR | FILEATTR_DELETE_USR)) {
        a = Answer::Skip;
        if (w.callback != 0) {
            const int code =
                CallBack(w, 2, false, &answer, [&] { SetTableStringField(L, "destination", targetName.c_str()); });
            if (const int q = Question(code, answer, &a); q != 0) return q;
            if (a == Answer::GoOn) target.SetProtection(FILEATTR_NORMAL);
        }
    }
    *skip = a == Answer::Skip;
    return 0;
}

// Copies one file to target (whose shown name is targetName). The copy goes
// to a new file that replaces the target only when it is whole, so a failed
// or stopped copy leaves the target as it was.
int CopyOne(const Walk& w, const Place& source, const char* sourceName, const vlFileInfo* known, const Place& target,
            const std::string& targetName) {
    vlState* L = w.L;
    if (Skipped(w, sourceName)) return 0;
    std::string sourceFull;
    int32_t answer = 0;
    bool existed, skip;
    if (const int code = MayReplace(w, source, target, targetName, &sourceFull, &existed, &skip); code != 0 || skip)
        return code;

    vlFileInfo info;
    if (known != nullptr) info = *known;
    else if (const int code = source.Examine(&info); code != 0) return code;
    if (w.callback != 0 && sourceFull.empty()) sourceFull = source.FullName();
    ScopedFile in{source.Open()};
    if (in.file == nullptr) {
        SetErrorString(sourceFull.empty() ? sourceName : sourceFull.c_str());
        return ERR_READFILE;
    }
    // The size the status calls report: the examined one (a window's own
    // length for a ":::chunk" name).
    const int64_t size = info.size;
    ScopedFile out{target.OpenReplacing()};
    if (out.file == nullptr) {
        SetErrorString(targetName.c_str());
        return ERR_WRITEFILE;
    }

    const int32_t blockSize = w.callback != 0 ? kCopyBlock : kFastCopyBlock;
    // The system copies inside itself where it can; otherwise, and to tell
    // a read error from a write error, through a buffer.
    vlScopedBlock buffer;
    int code = 0;
    int64_t copied = 0;
    while (code == 0) {
        int32_t n = buffer.block == nullptr ? FileCopyRaw(in.file, out.file, blockSize) : -2;
        if (n < 0) {
            if (buffer.block == nullptr && (buffer.block = AllocMemory(size_t(blockSize), 0)) == nullptr) {
                code = ERR_MEM;
                break;
            }
            n = FileReadRaw(in.file, buffer.block, blockSize);
            if (n < 0) {
                code = ERR_READ;
                break;
            }
            if (n > 0 && FileWriteRaw(out.file, buffer.block, n) != n) {
                code = ERR_WRITE;
                break;
            }
        }
        if (n == 0) break;
        copied += n;
        if (w.callback != 0) {
            code = CallBack(w, 0, true, &answer, [&] {
                SetTableStringField(L, "source", sourceFull.c_str());
                SetTableStringField(L, "destination", targetName.c_str());
                SetTableNumberField(L, "copied", double(copied));
                SetTableNumberField(L, "filesize", double(size));
            });
            if (code == 0 && answer == 1) code = ERR_USERABORT;
        } else if (BreakRequested()) {
            code = ERR_USERABORT;
        }
    }
    // The date, protection and comment go through the open file: nothing
    // is written after them, and no name is looked up again.
    if (code == 0) SetFileDescriptorAttributes(out.file->fd, &info, existed ? 0 : 1);
    vlFile* closing = out.file;
    out.file = nullptr;
    if (!FileCommit(closing, code == 0) && code == 0) code = ERR_WRITE;
    return code;
}

// Copies the link entry of dir into targetDir under its name (shown as
// targetName), by the road of a file: questions and protection first.
int CopyLink(const Walk& w, vlLock dir, const char* entry, vlLock targetDir, const std::string& targetName) {
    if (Skipped(w, entry)) return 0;
    std::string sourceFull;
    bool existed, skip;
    const Place target{targetDir, entry, nullptr};
    if (const int code = MayReplace(w, Place{dir, entry, nullptr}, target, targetName, &sourceFull, &existed, &skip);
        code != 0 || skip)
        return code;
    if (CopyEntryLink(dir, entry, targetDir, entry)) return 0;
    SetErrorString(targetName.c_str());
    return ERR_WRITEFILE;
}

// Copies the directory of the lock dir (source names it: the script's path
// at the top, an entry below). At the top its contents go straight into
// targetParent; below it into a directory of its name made in
// targetParent. targetShown is targetParent's full name.
int CopyTree(const Walk& w, vlLock dir, const Place& source, vlLock targetParent, const std::string& targetShown,
             bool topLevel) {
    vlFileInfo dirInfo;
    if (ExaminePath(dir, &dirInfo) != 0) {
        SetErrorString(source.path != nullptr ? source.path : source.name);
        return ERR_EXAMINE;
    }
    ScopedLock made;
    vlLock targetDir = targetParent;
    std::string shown = targetShown;
    if (!topLevel) {
        vlFileInfo existing;
        if (ExamineEntry(targetParent, source.name, &existing) != 0 || existing.link || !existing.directory) {
            if (CreateEntryDir(targetParent, source.name) != 0) {
                SetErrorString((targetShown + "/" + source.name).c_str());
                return ERR_CREATEDIR;
            }
        }
        made.lock = LockEntry(targetParent, source.name);
        shown += "/";
        shown += source.name;
        // A link put in its place since it was made is no directory here.
        vlFileInfo madeInfo;
        if (made.lock == 0 || ExaminePath(made.lock, &madeInfo) != 0 || !madeInfo.directory) {
            SetErrorString(shown.c_str());
            return ERR_CREATEDIR;
        }
        targetDir = made.lock;
    }
    // The comment first, the date and protection once the contents are in:
    // all through the lock the copy goes into, never by its name again.
    SetLockComment(targetDir, dirInfo.comment);
    {
        CurrentDirGuard guard;
        vlScopedScan scan;
        // Named in full, at the top as inside the tree.
        if (EnterDirectory(dir, &guard, &scan) != 0) return ExamineError(dir);
        const char* entry;
        vlFileInfo info;
        while (NextDirEntry(dir, scan.scan, &entry, nullptr, &info)) {
            if (BreakRequested()) return ERR_USERABORT;
            int code = 0;
            const Place from{dir, entry, nullptr};
            if (info.link) {
                code = CopyLink(w, dir, entry, targetDir, shown + "/" + entry);
            } else if (!info.directory) {
                code = CopyOne(w, from, entry, &info, Place{targetDir, entry, nullptr}, shown + "/" + entry);
            } else {
                if (w.patterns != nullptr && w.directoryFlag != 0 && Skipped(w, entry)) continue;
                ScopedLock sub;
                if (const int locked = LockSubDirectory(dir, entry, &sub); locked != 0) return locked;
                if (sub.lock == 0) continue;  // gone meanwhile
                code = CopyTree(w, sub.lock, from, targetDir, shown, false);
            }
            if (code != 0) return code;
        }
    }
    SetLockDateStamp(targetDir, &dirInfo.date);
    SetLockProtection(targetDir, dirInfo.attributes);
    return 0;
}

// The deepest directory of path that exists (the path itself, or one of
// its parents; the current directory for a relative path none of whose
// parts exist).
vlLock LockExistingPart(const char* path) {
    std::string p = path;
    size_t length = p.size();
    for (;;) {
        p.resize(length);
        if (const vlLock lock = LockPath(p.c_str(), 0); lock != 0) return lock;
        if (length == 0) return 0;
        while (length > 0 && (path[length - 1] == '/' || path[length - 1] == '\\')) length--;
        while (length > 0 && path[length - 1] != '/' && path[length - 1] != '\\') length--;
        // "/x" goes up to the root, not to the current directory.
        if (length == 0 && path[0] == '/') length = 1;
        if (length == 1 && p.size() == 1) return 0;
    }
}

int CopyFileCore(vlState* L) {
    CheckArgs(L, 2, 7);
    const char* sourceArg = CheckString(L, 1, nullptr);
    const char* destination = CheckString(L, 2, nullptr);
    const char* newName = OptString(L, 3, nullptr, nullptr);
    if (newName != nullptr && newName[0] == '\0') newName = nullptr;
    Walk w{L};
    w.patterns = OptString(L, 6, nullptr, nullptr);
    w.directoryFlag = OptInteger(L, 7, 1);
    if (sourceArg[0] == '\0' && destination[0] == '\0') return ERR_WRONGUSAGE;
    const int top = vmGetTop(L);
    if (top >= 4 && vmType(L, 4) != VL_TNIL) {
        CheckFunction(L, 4);
        w.callback = 4;
        if (top >= 5) w.userdata = 5;
    }
    std::string source = sourceArg;
    if (w.patterns != nullptr && !source.empty() && (source.back() == '/' || source.back() == '\\'))
        source.pop_back();

    // The source is looked at before anything is made, so that a refused
    // copy creates nothing.
    vlFileInfo info;
    ScopedLock sourceLock;
    {
        vlFileRef* ref = OpenFileRef(source.c_str(), 0);
        if (ref == nullptr) {
            SetErrorString(source.c_str());
            return ERR_LOCK2;
        }
        const int code = ExamineFileRef(ref, &info);
        CloseFileRef(ref);
        if (code != 0) return code;
        // A ":::chunk" window is compared through the file it lies in.
        char container[VL_PATH_SIZE];
        int64_t offset, length;
        if (ParseChunkName(source.c_str(), container, sizeof container, &offset, &length))
            sourceLock.lock = LockPath(container, 0);
    }
    if (info.directory && newName != nullptr) return ERR_WRONGUSAGE;
    if (!info.directory && w.patterns != nullptr) return ERR_NODIRPATTERN;
    if (info.directory) {
        // A copy into its own tree would never end.
        ScopedLock existing{LockExistingPart(destination)};
        if (existing.lock != 0 && LockInsideTree(sourceLock.lock, existing.lock)) return ERR_WRONGUSAGE;
    }

    {
        ScopedLock probe{LockPath(destination, 0)};
        if (probe.lock == 0) {
            if (const int code = MakeDirectoryPath(destination); code != 0) return code;
        }
    }
    if (EntryStepHookForTesting != nullptr) EntryStepHookForTesting("destination");
    ScopedLock destLock{LockPath(destination, 0)};
    char full[VL_PATH_SIZE];
    if (destLock.lock == 0 || !NameFromLockBuf(destLock.lock, full, sizeof full)) {
        SetErrorString(destination);
        return ERR_LOCK2;
    }
    const std::string shown = full;

    if (info.directory) {
        // Looked at again on the lock the copy goes into: its name may
        // lead elsewhere now than when it was looked at above.
        if (LockInsideTree(sourceLock.lock, destLock.lock)) return ERR_WRONGUSAGE;
        return CopyTree(w, sourceLock.lock, Place{0, nullptr, source.c_str()}, destLock.lock, shown, true);
    }

    std::string targetPath = shown;
    const char* name = newName != nullptr ? newName : GetDisplayFileName(source.c_str());
    if (!targetPath.empty() && targetPath.back() != '/') targetPath += "/";
    targetPath += name;
    // Copying a file onto itself would truncate it before a byte is read.
    {
        ScopedLock targetLock{LockPath(targetPath.c_str(), 0)};
        if (targetLock.lock != 0 && SameLockTarget(sourceLock.lock, targetLock.lock)) return ERR_WRONGUSAGE;
    }
    return CopyOne(w, Place{0, nullptr, source.c_str()}, source.c_str(), &info, Place{0, nullptr, targetPath.c_str()},
                   targetPath);
}

}  // namespace

int MatchWildcard(const char* pattern, const char* name) {
    return MatchWildcardN(pattern, pattern + std::strlen(pattern), name);
}

int MatchPatternList(const char* list, const char* name) {
    const char* p = list;
    for (;;) {
        const char* end = std::strchr(p, ';');
        if (end == nullptr) end = p + std::strlen(p);
        if (end == p) return 0;  // an empty pattern ends the list
        if (MatchWildcardN(p, end, name)) return 1;
        if (*end == '\0') return 0;
        p = end + 1;
    }
}

int MatchPatternCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const char* name = CheckString(L, 1, nullptr);
    const char* list = CheckString(L, 2, nullptr);
    vmPushNumber(L, MatchPatternList(list, name));
    return 1;
}

// An aborted walk is an ordinary return.
int DeleteFileCommand(vlState* L) {
    int code;
    try {
        code = DeleteFileCore(L);
    } catch (const std::bad_alloc&) {
        code = ERR_MEM;
    }
    return code == ERR_USERABORT ? 0 : code;
}

int CopyFileCommand(vlState* L) {
    int code;
    try {
        code = CopyFileCore(L);
    } catch (const std::bad_alloc&) {
        code = ERR_MEM;
    }
    return code == ERR_USERABORT ? 0 : code;
}
