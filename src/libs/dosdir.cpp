// Directory objects and listings, file attributes, existence and size
// tests, and making directory paths.

#include "libs/dosdir.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "libs/doslib.h"
#include "libs/tablelib.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Indexed by a zero-based month, so Mar is entry 2. ParseTimeText and FormatTimeText share the
// table, which keeps the text they read and write in step.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Only the first 8 characters are compared, so whatever follows the prefix still counts as a chunk
// name.
bool IsChunk(const char* name) { return std::strncmp(name, ":::chunk", 8) == 0; }

// A reference that is closed with the scope.
struct ScopedRef {
    vlFileRef* ref = nullptr;
    // Runs on every return path, also with a null ref after a failed open or once ownership has
    // been handed on.
    ~ScopedRef() { CloseFileRef(ref); }
};

void UnlinkDirectory(vlObjectHeader* record) {
    // Walks the links rather than the nodes, so removing the head needs no special case. The
    // record itself is not freed; that is left to FreeDirectoryObject.
    for (vlObjectHeader** link = &DosDirectoryList; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

int FindDirectory(const vlObjectId& id, vlDirectoryRecord** record) {
    *record = nullptr;
    for (vlObjectHeader* o = DosDirectoryList; o != nullptr; o = o->next) {
        // Both parts must match: numbered objects carry a null handle, and automatic ones carry
        // number 0 with their own handle.
        if (o->handle == id.handle && o->number == id.number) {
            *record = static_cast<vlDirectoryRecord*>(o);
            return 0;
        }
    }
    // The error depends on how the object was named: a handle that is not in the list gets its own
    // code, while an unknown number is also passed on as the error argument.
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDDIR;
}

int DirectoryArg(vlState* L, vlDirectoryRecord** record) {
    CheckArgs(L, 1, 1);
    return FindDirectory(GetObjectIdArg(L, 1), record);
}

// Reads a number of exactly count digits at text; -1 when one is missing.
int32_t Digits(const char* text, int count) {
    int32_t v = 0;
    for (int i = 0; i < count; i++) {
        // The terminator is not a digit either, so a short string ends the loop before anything
        // past it is read.
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "DD-Mon-YYYY HH:MM:SS", exactly 20 characters; 1 and the stamp, or 0.
int ParseTimeText(const char* text, vlDateStamp* out) {
    // The length test comes first because the fixed offsets after it are only in bounds for a
    // full-length string. In "05-Mar-2024 13:45:09" the day is at 0, month at 3, year at 7, hours
    // at 12, minutes at 15 and seconds at 18.
    if (std::strlen(text) != 20 || text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':') return 0;
    vlDateTime t{};
    t.day = Digits(text, 2);
    if (t.day < 1 || t.day > 31) return 0;
    // Stays -1 when no month name matches, which the range test below rejects. The match ignores
    // case, so "mar" also gives 2.
    t.month = -1;
    for (int m = 0; m < 12; m++) {
        if (Strnicmp(text + 3, kMonths[m], 3) == 0) t.month = m;
    }
    t.year = Digits(text + 7, 4);
    t.hours = Digits(text + 12, 2);
    t.minutes = Digits(text + 15, 2);
    t.seconds = Digits(text + 18, 2);
    // Digits gives -1 for a malformed field, so the tests below zero catch bad characters as well
    // as bad ranges.
    if (t.month < 0 || t.year < 0 || t.hours < 0 || t.hours >= 24 || t.minutes < 0 || t.minutes >= 60 ||
        t.seconds < 0 || t.seconds >= 60)
        return 0;
    return SetFileDateText(&t, out);
}

// Pushes the table field key of the table at index 2.
void PushField(vlState* L, const char* key) {
    vmPushString(L, key);
    vmGetTable(L, 2);
}

}  // namespace

void FormatTimeText(const vlDateStamp* date, char* buffer, size_t size) {
    vlDateTime t;
    FormatFileDate(date, &t);
    // An index outside the table would read past it, so such a month is printed as Jan.
    const int month = t.month >= 0 && t.month < 12 ? t.month : 0;
    std::snprintf(buffer, size, "%.2d-%s-%d %.2d:%.2d:%.2d", int(t.day), kMonths[month], int(t.year), int(t.hours),
                  int(t.minutes), int(t.seconds));
}

// Fills a table the caller has just pushed. The size field is set for files only, so a script
// finds it absent on a directory.
void GetFileInfoTable(vlState* L, const vlFileInfo* info, const char* timeText) {
    SetTableIntField(L, "type", info->directory ? 1 : 0);
    if (!info->directory) SetTableNumberField(L, "size", double(info->size));
    SetTableUIntField(L, "flags", info->attributes);
    SetTableStringField(L, "time", timeText);
    SetTableStringField(L, "comment", info->comment);
}

// Makes each missing directory along the path, from the left. For "a/b/c" the loop handles "a",
// "a/b" and "a/b/c" in turn. A component that already exists must be a directory. Stopping part
// way leaves the directories made so far in place.
int MakeDirectoryPath(const char* path) {
    SetErrorString(path);
    const size_t length = std::strlen(path);
    vlScopedBlock copy{AllocMemory(length + 1, 0)};
    if (copy.block == nullptr) return ERR_MEM;
    auto* prefix = static_cast<char*>(copy.block);
    // Runs up to and including length, so the end of the string acts as a last separator and the
    // full path is handled too.
    for (size_t i = 0; i <= length; i++) {
        if (i < length && path[i] != '/' && path[i] != '\\') continue;
        if (i == 0) continue;  // the root
        if (BreakRequested()) return ERR_USERABORT;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        vlFileRef* ref = OpenFileRef(prefix, 0);
        if (ref != nullptr) {
            vlFileInfo info;
            const int code = ExamineFileRef(ref, &info);
            CloseFileRef(ref);
            if (code != 0 || !info.directory) {
                SetErrorString(path);
                return ERR_CREATEDIR;
            }
        } else if (CreateDirPath(prefix) != 0) {
            // Set again so that the error names the whole path the caller asked for, not just the
            // prefix that failed.
            SetErrorString(path);
            return ERR_CREATEDIR;
        }
    }
    return 0;
}

// Releases everything the record owns, then the record. It does not touch DosDirectoryList, so the
// callers here unlink the record first; otherwise the list would keep a dangling pointer.
void FreeDirectoryObject(vlState* L, vlObjectHeader* header) {
    auto* record = static_cast<vlDirectoryRecord*>(header);
    CloseFileRef(record->directory);
    FreeFileInfo(record->scan);
    FreeObjectDataList(L, &record->data);
    FreeMemory(record);
}

// ---------------------------------------------------------------------------
// Directory objects

int OpenDirectoryCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const vlNewObjectId id = GetNewObjectIdArg(L, 1);
    const char* path = CheckString(L, 2, nullptr);
    // Opening under a number already in use replaces the old object. This happens before the new
    // path is opened, so the old object is gone even if the open then fails.
    if (!id.automatic) {
        for (vlObjectHeader* o = DosDirectoryList; o != nullptr; o = o->next) {
            if (o->handle == nullptr && o->number == id.number) {
                UnlinkDirectory(o);
                FreeDirectoryObject(L, o);
                break;
            }
        }
    }
    SetErrorString(path);
    ScopedRef ref{OpenFileRef(path, 0)};
    if (ref.ref == nullptr) return ERR_LOCK2;
    // Until the record takes over, the scan and the reference belong to scoped holders, so each
    // early return below releases them.
    vlScopedScan scan;
    if (const int code = FileRefDirOp(ref.ref, &scan.scan); code != 0) return code;
    auto* record = static_cast<vlDirectoryRecord*>(AllocMemory(sizeof(vlDirectoryRecord), 1));
    if (record == nullptr) return ERR_MEM;
    record->type = VL_OBJ_DIRECTORY;
    record->number = id.automatic ? 0 : id.number;
    record->handle = id.automatic ? NewObjectHandle() : nullptr;
    record->directory = ref.ref;
    record->scan = scan.scan;
    // The record owns both now. Without clearing the holders, their destructors would release what
    // the record still uses.
    ref.ref = nullptr;
    scan.scan = nullptr;
    // New records go at the end, which keeps the list in opening order.
    vlObjectHeader** tail = &DosDirectoryList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;
    if (id.automatic) {
        // An automatic object can only be found again by its handle, so the handle goes back to
        // the script; a numbered one returns nothing.
        vmPushLightPointer(L, record->handle);
        return 1;
    }
    return 0;
}

int NextDirectoryEntryCommand(vlState* L) {
    vlDirectoryRecord* record;
    if (const int code = DirectoryArg(L, &record); code != 0) return code;
    if (record->done) return 0;
    const char* name;
    vlFileInfo info;
    if (!ReadFileRef(record->directory, record->scan, &name, nullptr, &info)) {
        // Remembers the end, so later calls return no value without reading the scan again.
        record->done = 1;
        return 0;
    }
    char time[32];
    FormatTimeText(&info.date, time, sizeof time);
    vmNewTable(L);
    SetTableStringField(L, "name", name);
    GetFileInfoTable(L, &info, time);
    return 1;
}

int CloseDirectoryCommand(vlState* L) {
    vlDirectoryRecord* record;
    if (const int code = DirectoryArg(L, &record); code != 0) return code;
    UnlinkDirectory(record);
    FreeDirectoryObject(L, record);
    return 0;
}

// Fills the table at index 2 with file names and the one at index 3 with directory names, both
// from index 0, and returns the two counts. A break or a failure part way leaves the names stored
// so far in the tables.
int ReadDirectoryCommand(vlState* L) {
    CheckArgs(L, 3, 4);
    const char* path = CheckString(L, 1, nullptr);
    const double sort = OptNumber(L, 4, 1);
    CheckTable(L, 2);
    CheckTable(L, 3);
    SetErrorString(path);
    ScopedRef ref{OpenFileRef(path, 0)};
    if (ref.ref == nullptr) return ERR_LOCK2;
    vlScopedScan scan;
    if (const int code = FileRefDirOp(ref.ref, &scan.scan); code != 0) return code;
    int32_t counts[2] = {0, 0};  // files, directories
    const char* name;
    int32_t directory;
    while (ReadFileRef(ref.ref, scan.scan, &name, &directory, nullptr)) {
        if (BreakRequested()) return ERR_USERABORT;
        const int which = directory ? 1 : 0;
        // The count cannot pass what a list index holds.
        if (counts[which] == INT32_MAX - 1) return ERR_MEM;
        vmPushString(L, name);
        vmRawSetI(L, 2 + which, counts[which]++);
    }
    for (int which = 0; which < 2; which++) {
        // An empty string closes each list just after its last name. With three files, the names
        // are at 0 to 2 and the empty string is at 3.
        vmPushString(L, "");
        vmRawSetI(L, 2 + which, counts[which]);
    }
    if (sort != 0) {
        for (int which = 0; which < 2; which++) {
            if (counts[which] < 2) continue;
            // The range stops at the last name, so the closing empty string keeps its place. Lists
            // with fewer than two names are skipped above.
            if (const int code = SortTableRange(L, 2 + which, 0, 0, counts[which] - 1); code != 0) return code;
        }
    }
    vmPushNumber(L, counts[0]);
    vmPushNumber(L, counts[1]);
    return 2;
}

// ---------------------------------------------------------------------------
// Attributes and tests

int GetFileAttributesCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* scriptName = CheckString(L, 1, nullptr);
    // The mapped name lives in a shared buffer; keep a copy.
    const char* mapped = ResolveFileArg(L, 1, 0, nullptr);
    vlScopedBlock copy{AllocMemory(std::strlen(mapped) + 1, 0)};
    if (copy.block == nullptr) return ERR_MEM;
    auto* name = static_cast<char*>(copy.block);
    std::strcpy(name, mapped);
    const bool virtualName = IsChunk(name);
    SetErrorString(name);
    ScopedRef ref{OpenFileRef(name, 0)};
    if (ref.ref == nullptr) return ERR_LOCK2;
    vlFileInfo info;
    if (const int code = ExamineFileRef(ref.ref, &info); code != 0) return code;
    char full[VL_PATH_SIZE];
    if (!NameFromFileRef(ref.ref, full, sizeof full)) full[0] = '\0';
    char time[32];
    FormatTimeText(&info.date, time, sizeof time);
    vmNewTable(L);
    // For a chunk the script gets back the name it passed in, not the mapped one.
    SetTableStringField(L, "path", virtualName ? scriptName : full);
    SetTableIntField(L, "virtual", virtualName ? 1 : 0);
    GetFileInfoTable(L, &info, time);
    return 1;
}

int SetFileAttributesCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const char* path = CheckString(L, 1, nullptr);
    CheckTable(L, 2);
    if (IsChunk(path)) return ERR_WRONGUSAGE;
    SetErrorString(path);
    {
        // Only checks that the object can be opened and examined. The inner scope closes the
        // reference before any attribute is changed.
        ScopedRef ref{OpenFileRef(path, 0)};
        if (ref.ref == nullptr) return ERR_LOCK2;
        vlFileInfo info;
        if (const int code = ExamineFileRef(ref.ref, &info); code != 0) return code;
    }
    PushField(L, "flags");
    // A field missing from the table is nil and leaves that attribute as it is; the same goes for
    // time and comment.
    if (vmType(L, -1) != VL_TNIL) {
        const uint32_t flags = uint32_t(CheckTableInteger(L, -1, "flags"));
        if (!SetProtectionBits(path, flags)) return ERR_SETFILEATTR;
    }
    vmSetTop(L, 2);
    bool haveTime = false;
    vlDateStamp date{};
    PushField(L, "time");
    if (vmType(L, -1) != VL_TNIL) {
        const char* text = CheckTableString(L, -1, nullptr, "time");
        // Parsed before the comment is written, so a bad date stops the command with the comment
        // untouched, though the flags have been applied by then.
        if (!ParseTimeText(text, &date)) return ERR_INVALIDDATE;
        haveTime = true;
    }
    vmSetTop(L, 2);
    PushField(L, "comment");
    if (vmType(L, -1) != VL_TNIL) {
        const char* comment = CheckTableString(L, -1, nullptr, "comment");
        if (!SetFileComment(path, comment)) return ERR_SETFILECOMMENT;
    }
    vmSetTop(L, 2);
    // The stamp is written last, after the flags and the comment, so neither of those changes
    // follows it.
    if (haveTime && !SetFileDateStamp(path, &date)) return ERR_SETFILEDATE;
    return 0;
}

int ExistsCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* name = ResolveFileArg(L, 1, 0, nullptr);
    int exists = 0;
    // A chunk name counts as existing without being opened, and an empty name gives 0 without a
    // try.
    if (IsChunk(name)) {
        exists = 1;
    } else if (name[0] != '\0') {
        vlFileRef* ref = OpenFileRef(name, 0);
        exists = ref != nullptr ? 1 : 0;
        CloseFileRef(ref);
    }
    vmPushNumber(L, exists);
    return 1;
}

int IsDirectoryCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* path = CheckString(L, 1, nullptr);
    SetErrorString(path);
    ScopedRef ref{OpenFileRef(path, 0)};
    // A path that cannot be opened is an error here, not a result of 0, unlike in ExistsCommand.
    if (ref.ref == nullptr) return ERR_LOCK2;
    vlFileInfo info;
    if (ExamineFileRef(ref.ref, &info) != 0) return ERR_WRONGUSAGE;
    vmPushNumber(L, info.directory ? 1 : 0);
    return 1;
}

int FileSizeCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* path = CheckString(L, 1, nullptr);
    // The result stays -1 for an empty path or one that cannot be opened or examined, so the
    // script sees a number rather than an error.
    double size = -1;
    if (path[0] != '\0') {
        ScopedRef ref{OpenFileRef(path, 0)};
        vlFileInfo info;
        if (ref.ref != nullptr && ExamineFileRef(ref.ref, &info) == 0) size = double(info.size);
    }
    vmPushNumber(L, size);
    return 1;
}

int MakeDirectoryCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* path = CheckString(L, 1, nullptr);
    // MakeDirectoryPath would return success for an empty path without making anything, so it is
    // refused here.
    if (path[0] == '\0') return ERR_WRONGUSAGE;
    return MakeDirectoryPath(path);
}
