// Paths, renaming, volumes, the current directory, temporary files, the
// environment and external programs.

#include "libs/dospath.h"

#include <cstring>

#include "core/errors.h"
#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "events/inputwait.h"
#include "libs/doslib.h"
#include "platform/displayrec.h"
#include "platform/envdate.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Splits and joins paths, renames files, asks about volumes, changes the current directory and
// environment, and starts programs. Names that begin with ":::chunk" stand for files linked into
// the applet: PathPartCommand and RenameCommand refuse them, and RunProgram copies such a program
// out to a temporary file before starting it. That copy, like the files made by AddTempFile, is
// listed in DosTempFileList, where later runs find it again and CleanupDosLib deletes it. The list
// nodes own the name texts, so callers that receive a name must not free it.
bool IsChunk(const char* name) { return std::strncmp(name, ":::chunk", 8) == 0; }

// A copy from AllocMemory, or NULL.
char* CopyText(const char* text, size_t length) {
    // One byte more than length holds the terminator, so the source may be a stretch of a longer
    // text, as the program name in RunProgram is.
    auto* copy = static_cast<char*>(AllocMemory(length + 1, 0));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Where the file part of path begins (after the directory part and its
// separator).
const char* FilePartOf(const char* path) {
    const char* split = GetFilePart(path);
    // GetFilePart may stop on the separator itself; stepping over it leaves the separator with the
    // directory part, which PathPartCommand and RenameCommand count on.
    return *split == '/' || *split == '\\' ? split + 1 : split;
}

// Lists a file for deletion at shut-down; name and chunkName are taken
// over (freed on failure). 0 or ERR_MEM.
int ListTempFile(char* name, char* chunkName) {
    auto* node = static_cast<vlTempFileNode*>(AllocMemory(sizeof(vlTempFileNode), 1));
    // The caller has given up both texts and nothing would delete the file at shut-down, so the
    // file goes together with its names.
    if (node == nullptr) {
        DeletePath(name);
        FreeMemory(name);
        FreeMemory(chunkName);
        return ERR_MEM;
    }
    node->name = name;
    node->chunkName = chunkName;
    vlTempFileNode** tail = &DosTempFileList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    return 0;
}

// The extension of a linked file's own name (from its last "." that is not
// its first or last character), or "".
const char* LinkedExtension(const char* chunkName) {
    const char* display = GetDisplayFileName(chunkName);
    const size_t n = std::strlen(display);
    // Starts at the last character but one and stops before index 0. "prog.exe" gives ".exe",
    // while "tool." and ".profile" give an empty extension. Names shorter than two characters skip
    // the loop.
    for (size_t i = n >= 2 ? n - 2 : 0; i > 0; i--) {
        if (display[i] == '.') return display + i;
    }
    return "";
}

// Copies the linked program out into a new executable temporary file with
// its extension and lists it: 0 and *name, or an ERR_ code with nothing
// left behind.
int CopyOutLinkedProgram(const char* chunkName, const char** name) {
    char temp[VL_PATH_SIZE];
    // The extension is part of the name the file is created under, so the
    // file that runs is the one made here.
    if (!CreateTempFile(temp, sizeof temp, LinkedExtension(chunkName))) {
        SetErrorString(chunkName);
        return ERR_WRITEFILE;
    }
    int code = 0;
    {
        // The inner scope closes both files and frees the buffer before the protection bits are
        // set or the file is deleted.
        vlScopedFile out{FileOpen(temp, VL_MODE_WRITE)};
        vlScopedFile in{FileOpen(chunkName, VL_MODE_READ)};
        vlScopedBlock buffer{AllocMemory(16384, 0)};
        if (out.file == nullptr) {
            SetErrorString(temp);
            code = ERR_WRITEFILE;
        } else if (in.file == nullptr) {
            SetErrorString(chunkName);
            code = ERR_READFILE;
        } else if (buffer.block == nullptr) {
            code = ERR_MEM;
        }
        while (code == 0) {
            const int32_t n = FileRead(in.file, buffer.block, 16384);
            // Zero and negative results both end the loop; the position test after it tells a
            // complete copy from a read that stopped early.
            if (n <= 0) break;
            if (FileWrite(out.file, buffer.block, n) != n) {
                SetErrorString(temp);
                code = ERR_WRITEFILE;
            }
        }
        // A code of 0 means that both files were opened, so in.file can be used here. If the
        // position falls short of the length, the program was copied only in part and must not be
        // run.
        if (code == 0 && in.file->position != in.file->length) {
            SetErrorString(chunkName);
            code = ERR_READFILE;
        }
        // Closing can still fail on bytes not yet written out, so its result counts as a write
        // error. An error found earlier keeps its code and error string.
        if (out.file != nullptr && !out.Close() && code == 0) {
            SetErrorString(temp);
            code = ERR_WRITEFILE;
        }
    }
    // Owner only: read, write, execute.
    if (code == 0 && !SetProtectionBits(temp, FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR |
                                                  FILEATTR_DELETE_USR)) {
        SetErrorString(temp);
        code = ERR_WRITEFILE;
    }
    // The handles are closed by now and the file is not listed yet, so this is the place that
    // removes it after a failure.
    if (code != 0) {
        DeletePath(temp);
        return code;
    }
    char* listed = CopyText(temp, std::strlen(temp));
    char* chunkCopy = CopyText(chunkName, std::strlen(chunkName));
    if (listed == nullptr || chunkCopy == nullptr) {
        DeletePath(temp);
        FreeMemory(listed);
        FreeMemory(chunkCopy);
        return ERR_MEM;
    }
    // ListTempFile owns both texts from here on and deletes the file when it fails, so a second
    // clean-up here would free them twice.
    if (const int c = ListTempFile(listed, chunkCopy); c != 0) return c;
    *name = listed;
    return 0;
}

int RunCore(vlState* L, int async) {
    CheckArgs(L, 1, 2);
    const char* line = CheckString(L, 1, nullptr);
    const int32_t flag = OptInteger(L, 2, 1);
    return RunProgram(L, line, async, flag != 0);
}

}  // namespace

void GetCurrentDirName(char* buffer, size_t size) {
    if (size == 0) return;
    // Emptied first, so a caller gets an empty text when the directory cannot be opened or its
    // name does not fit.
    buffer[0] = '\0';
    vlFileRef* ref = OpenFileRef("", 0);
    if (ref == nullptr) return;
    if (!NameFromFileRef(ref, buffer, size)) buffer[0] = '\0';
    CloseFileRef(ref);
}

int AddTempFile(const char** name) {
    char temp[VL_PATH_SIZE];
    MakeTempFileName(temp, sizeof temp);
    if (temp[0] == '\0') return ERR_WRITEFILE;
    char* listed = CopyText(temp, std::strlen(temp));
    if (listed == nullptr) {
        DeletePath(temp);
        return ERR_MEM;
    }
    if (const int code = ListTempFile(listed, nullptr); code != 0) return code;
    // The text belongs to the list node and stays valid until CleanupDosLib. A caller that does
    // not need the name may pass null.
    if (name != nullptr) *name = listed;
    return 0;
}

int RunProgram(vlState* L, const char* line, int async, int clearInput) {
    if (line[0] == '\0') return ERR_WRONGUSAGE;
    const char* nameStart = line;
    const char* nameEnd;
    const char* rest;
    // A quoted name may contain blanks: for "my tool" -a the name is my tool and the arguments are
    // -a. Without quotes the name ends at the first blank, or at the end of the line. A missing
    // closing quote is refused.
    if (line[0] == '"') {
        nameStart = line + 1;
        nameEnd = std::strchr(nameStart, '"');
        if (nameEnd == nullptr) return ERR_WRONGUSAGE;
        rest = nameEnd + 1;
    } else {
        nameEnd = std::strchr(line, ' ');
        if (nameEnd == nullptr) nameEnd = line + std::strlen(line);
        rest = nameEnd;
    }
    // Blanks before the name, or quotes around nothing: no program to start.
    if (nameEnd == nameStart) return ERR_WRONGUSAGE;
    while (*rest == ' ') rest++;
    // Null, rather than an empty text, tells ExecuteCommand that there are no arguments. Blanks
    // ahead of the arguments are dropped, those behind them are kept.
    const char* arguments = *rest != '\0' ? rest : nullptr;
    // The name inside the line has no terminator of its own, hence the copy. It lives until the
    // function returns, so program stays valid for ExecuteCommand even if it points into it.
    vlScopedBlock nameCopy{CopyText(nameStart, size_t(nameEnd - nameStart))};
    if (nameCopy.block == nullptr) return ERR_MEM;

    const char* program = ResolveLinkedFile(L, static_cast<char*>(nameCopy.block), 0, nullptr);
    if (IsChunk(program)) {
        const char* copied = nullptr;
        // A linked program that ran before is found by its chunk name and its copy is used again.
        // Nodes from AddTempFile have no chunk name and are passed over.
        for (vlTempFileNode* n = DosTempFileList; n != nullptr; n = n->next) {
            if (n->chunkName != nullptr && std::strcmp(n->chunkName, program) == 0) {
                copied = n->name;
                break;
            }
        }
        if (copied == nullptr) {
            if (const int code = CopyOutLinkedProgram(program, &copied); code != 0) return code;
        }
        program = copied;
    }
    const int code = ExecuteCommand(program, arguments, async, nullptr);
    // Runs whether or not the program could be started. A hook, when one is set, takes the place
    // of ClearDisplayInput.
    if (clearInput) (ClearDisplayInputHook ? ClearDisplayInputHook : ClearDisplayInput)(CurrentDisplay);
    return code;
}

// ---------------------------------------------------------------------------
// Paths

int FilePartCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    vmPushString(L, GetDisplayFileName(CheckString(L, 1, nullptr)));
    return 1;
}

int PathPartCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* path = CheckString(L, 1, nullptr);
    if (IsChunk(path)) return ERR_WRONGUSAGE;
    // The part up to the file name is pushed with its separator: "data/a.txt" gives "data/".
    vmPushLString(L, path, size_t(FilePartOf(path) - path));
    return 1;
}

int FullPathCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t dirLength, nameLength;
    const char* directory = CheckString(L, 1, &dirLength);
    const char* name = CheckString(L, 2, &nameLength);
    // The two extra bytes are for a separator and the terminator: "data" and "a.txt" need 4 + 5 +
    // 2 = 11 bytes for "data/a.txt".
    const size_t size = dirLength + nameLength + 2;
    vlScopedBlock buffer{AllocMemory(size, 0)};
    if (buffer.block == nullptr) return ERR_MEM;
    auto* joined = static_cast<char*>(buffer.block);
    std::memcpy(joined, directory, dirLength + 1);
    AddPart(joined, name, size);
    vmPushString(L, joined);
    return 1;
}

int RenameCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const char* oldName = CheckString(L, 1, nullptr);
    const char* newName = CheckString(L, 2, nullptr);
    if (oldName[0] == '\0' || newName[0] == '\0' || IsChunk(oldName) || IsChunk(newName)) return ERR_WRONGUSAGE;
    // The new name stays in the old file's directory.
    const char* newFile = FilePartOf(newName);
    const char* oldFile = FilePartOf(oldName);
    // The directory comes from the old name with its separator, and any directory in the new name
    // is ignored: renaming "docs/old.txt" to "tmp/new.txt" gives "docs/new.txt".
    const size_t dirLength = size_t(oldFile - oldName);
    const size_t size = dirLength + std::strlen(newFile) + 2;
    vlScopedBlock buffer{AllocMemory(size, 0)};
    if (buffer.block == nullptr) return ERR_MEM;
    auto* target = static_cast<char*>(buffer.block);
    std::memcpy(target, oldName, dirLength);
    target[dirLength] = '\0';
    AddPart(target, newFile, size);
    return RenamePath(oldName, target) ? 0 : ERR_RENAME;
}

// ---------------------------------------------------------------------------
// Volumes and the current directory

int GetVolumeNameCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* path = CheckString(L, 1, nullptr);
    if (path[0] == '\0') return ERR_WRONGUSAGE;
    char name[VL_PATH_SIZE];
    if (const int code = QueryVolumeName(path, name, sizeof name); code != 0) return code;
    vmPushString(L, name);
    return 1;
}

int GetVolumeInfoCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const char* volume = CheckString(L, 1, nullptr);
    const double which = CheckNumber(L, 2);
    if (volume[0] == '\0') return ERR_WRONGUSAGE;
    int64_t freeBytes = 0, usedBytes = 0;
    if (const int code = QueryVolumeInfo(volume, &freeBytes, &usedBytes); code != 0) return code;
    // Any second argument other than 0 selects the free bytes, 0 the used ones.
    vmPushNumber(L, double(which != 0 ? freeBytes : usedBytes));
    return 1;
}

int GetCurrentDirectoryCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    char name[VL_PATH_SIZE];
    GetCurrentDirName(name, sizeof name);
    vmPushString(L, name);
    return 1;
}

int ChangeDirectoryCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* path = CheckString(L, 1, nullptr);
    char* previous = ChangeDir(path);
    if (previous == nullptr) {
        SetErrorString(path);
        return ERR_LOCK2;
    }
    // ChangeDir hands back the previous directory as a block the caller owns; it is not needed
    // here.
    FreeMemory(previous);
    return 0;
}

int GetTempFileNameCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    const char* name = nullptr;
    // The name stays with its list node and is not freed here. The file is deleted at shut-down,
    // also when the script has written to it.
    if (const int code = AddTempFile(&name); code != 0) return code;
    vmPushString(L, name);
    return 1;
}

// ---------------------------------------------------------------------------
// Environment and programs

int GetEnvCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    char* value = GetEnvVar(CheckString(L, 1, nullptr));
    // Frees the value with the scope, also when a push unwinds through the VM.
    vlScopedBlock owned{value};
    vmPushString(L, value != nullptr ? value : "");
    // The second result tells a variable that is not set (0) from one that is set to an empty text
    // (1), since the first result is empty for both.
    vmPushNumber(L, value != nullptr ? 1 : 0);
    return 2;
}

int SetEnvCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const char* name = CheckString(L, 1, nullptr);
    const char* value = CheckString(L, 2, nullptr);
    return SetEnvVar(name, value);
}

int UnsetEnvCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    return UnsetEnvVar(CheckString(L, 1, nullptr));
}

// Run passes 1 for async and Execute passes 0; otherwise both go the same way through RunCore,
// where the second script argument defaults to 1 and clears the display input.
int RunCommand(vlState* L) { return RunCore(L, 1); }

int ExecuteCommandCommand(vlState* L) { return RunCore(L, 0); }
