// The dos library: registration, file objects, the IO mode, positioning and
// the position and size accounting every reader and writer of a file object
// shares.

#include "libs/doslib.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/linkedfiles.h"
#include "libs/compress.h"
#include "libs/dosdir.h"
#include "libs/dospath.h"
#include "libs/fileio.h"
#include "libs/serialize.h"
#include "libs/virtualfile.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Gives scripts numbered or automatic file objects and keeps a byte position and a size for them
// beside the platform file. OpenFile appends a record to DosFileList, the file commands look it up
// through FindFile, and CloseFile or CleanupDosLib frees it. ReadFileData and WriteFileData move
// the bytes with the call DosIOMode selects and advance the record's position, which Seek, FilePos
// and Eof rely on. InitDosLib has to run first: it registers the command and constant tables and
// the file and directory lists. CleanupDosLib empties these lists again, together with the list of
// temporary files.
int32_t DosIOMode = VL_IO_BUFFERED;
vlObjectHeader* DosFileList = nullptr;
vlObjectHeader* DosDirectoryList = nullptr;
vlTempFileNode* DosTempFileList = nullptr;
vlDirectoryFreeFunc FreeDirectoryRecord = nullptr;

namespace {

// The platform calls take 32-bit counts; longer transfers go in pieces,
// and the break is asked between them (a piece takes a fraction of a
// second even on a slow disk).
constexpr size_t kMaxPiece = size_t(16) << 20;

// The name a file is opened for reading under: a file linked into the
// applet becomes its ":::chunk" name.
const char* ResolveReadName(vlState* L, int index) { return ResolveFileArg(L, index, 0, nullptr); }

// Unlinks a record from the file list; the record must be in it.
void UnlinkFile(vlFileRecord* record) {
    // Walks the links rather than the records, so taking out the head changes DosFileList itself
    // and needs no case of its own.
    for (vlObjectHeader** link = &DosFileList; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

// Closes the platform file, frees the object data and the record. 1, or 0
// when pending bytes could not be written out.
int FreeFileRecord(vlState* L, vlFileRecord* record) {
    // A record without a platform file counts as closed well, hence the start value 1. The list is
    // left alone here: callers take the record out first, since the list would otherwise keep a
    // pointer to freed memory.
    int ok = 1;
    if (record->file != nullptr) ok = FileClose(record->file);
    FreeObjectDataList(L, &record->data);
    FreeMemory(record);
    return ok;
}

// The file object named by argument index.
int FileArg(vlState* L, int index, vlFileRecord** record) {
    const vlObjectId id = GetObjectIdArg(L, index);
    return FindFile(&id, record);
}

// The only argument of the commands that act on one file.
int SoleFileArg(vlState* L, vlFileRecord** record) {
    CheckArgs(L, 1, 1);
    return FileArg(L, 1, record);
}

int OpenFile(vlState* L) {
    CheckArgs(L, 2, 3);
    const vlNewObjectId id = GetNewObjectIdArg(L, 1);
    // A missing third argument means reading. A value other than the three modes ends in the
    // default branch, before an older file with the same number is touched.
    const int32_t mode = TruncInt32NaNMin(OptNumber(L, 3, VL_DOS_MODE_READ));
    const char* name;
    int32_t access;
    switch (mode) {
        case VL_DOS_MODE_READ:
            // Of the three modes only reading looks for a linked file; the writing modes take the
            // name as the script gave it.
            name = ResolveReadName(L, 2);
            access = VL_ACCESS_READ;
            break;
        case VL_DOS_MODE_WRITE:
            name = CheckString(L, 2, nullptr);
            access = VL_ACCESS_WRITE;
            break;
        case VL_DOS_MODE_READWRITE:
            name = CheckString(L, 2, nullptr);
            access = VL_ACCESS_READWRITE;
            break;
        default: return ERR_WRONGUSAGE;
    }
    // Checked before the replacement below, so a call with an empty name leaves the old file open.
    if (name[0] == '\0') return ERR_WRONGUSAGE;

    // An explicit number replaces the file that holds it.
    if (!id.automatic) {
        // Automatic records carry number 0 beside their handle, so the test for a null handle
        // keeps an explicit number 0 from closing one of them. The old file is closed before the
        // new one is opened, so its pending bytes are written out first when both have the same
        // path. If the open then fails, the old object is gone and the number is free.
        for (vlObjectHeader* o = DosFileList; o != nullptr; o = o->next) {
            if (o->handle == nullptr && o->number == id.number) {
                auto* old = static_cast<vlFileRecord*>(o);
                UnlinkFile(old);
                FreeFileRecord(L, old);
                break;
            }
        }
    }

    PrintProgressMessage(GetMessageText(MSG_OPENINGFILE), name, 1);
    // Set ahead of the open so that ERR_READFILE and ERR_WRITEFILE both carry the name.
    SetErrorString(name);
    vlFile* file = FileOpen(name, access);
    if (file == nullptr) return access == VL_ACCESS_READ ? ERR_READFILE : ERR_WRITEFILE;
    // FileSeek gives back the position held before the move, so going to the end and then to the
    // start yields the length: for a file of 500 bytes the second call returns 500. It also leaves
    // the file at byte 0, which matches the zero position of the new record.
    FileSeek(file, 0, VL_SEEK_END);
    const int64_t size = FileSeek(file, 0, VL_SEEK_START);

    auto* record = static_cast<vlFileRecord*>(AllocMemory(sizeof(vlFileRecord), 1));
    // No record owns the platform file yet, so it has to be closed here.
    if (record == nullptr) {
        FileClose(file);
        return ERR_MEM;
    }
    // The block comes zero-filled, so position starts at 0, the object data is empty and next is
    // already the null that ends the list.
    record->type = VL_OBJ_FILE;
    record->number = id.automatic ? 0 : id.number;
    // Number and handle exclude each other: a numbered record has a null handle, an automatic one
    // has number 0. FindFile compares both fields and depends on this.
    record->handle = id.automatic ? NewObjectHandle() : nullptr;
    record->mode = mode;
    record->access = access;
    record->size = size;
    record->file = file;
    vlObjectHeader** tail = &DosFileList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = record;

    PrintDone();
    // An automatic id is the handle itself, handed to the script as the one result. A script that
    // chose its own number gets no result.
    if (id.automatic) {
        vmPushLightPointer(L, record->handle);
        return 1;
    }
    return 0;
}

// Pending bytes that cannot be written out are lost with the file, so a
// failed write-out is reported (the file object is gone all the same).
int CloseFile(vlState* L) {
    vlFileRecord* record;
    if (const int code = SoleFileArg(L, &record); code != 0) return code;
    UnlinkFile(record);
    return FreeFileRecord(L, record) ? 0 : ERR_WRITE;
}

int SetIOMode(vlState* L) {
    CheckArgs(L, 1, 1);
    // As an unsigned value a negative mode becomes very large, so the single comparison refuses it
    // too: -1 turns into 4294967295.
    const uint32_t mode = uint32_t(CheckInteger(L, 1));
    if (mode > uint32_t(VL_IO_UNBUFFERED)) return ERR_WRONGUSAGE;
    // The platform file keeps the bytes in order across a switch: an
    // unbuffered call first writes out pending bytes and gives back bytes
    // read ahead, so nothing has to be done to the open files here.
    DosIOMode = int32_t(mode);
    return 0;
}

int Seek(vlState* L) {
    CheckArgs(L, 2, 2);
    vlFileRecord* record;
    if (const int code = FileArg(L, 1, &record); code != 0) return code;
    // -1 is the script's EOF constant and stands for the end of the file. The end itself is a
    // valid target, a place beyond it is not: with a size of 100, target 100 is accepted and 101
    // gives ERR_SEEK.
    int64_t target = TruncInt64NaNMin(CheckNumber(L, 2));
    if (target == -1) target = record->size;
    if (target < 0 || target > record->size) return ERR_SEEK;
    FileSeek(record->file, target, VL_SEEK_START);
    // A refused platform seek (pending bytes that cannot be written out)
    // must not leave the record counting from a place the file is not at.
    if (record->file->position != target) return ERR_SEEK;
    record->position = target;
    return 0;
}

// A command that gives one number about a file.
template <typename Value>
int FileNumber(vlState* L, Value value) {
    // The value function sees a record only after the lookup has succeeded. Its result travels as
    // a double, which holds whole numbers exactly up to 2 to the power of 53.
    vlFileRecord* record;
    if (const int code = SoleFileArg(L, &record); code != 0) return code;
    vmPushNumber(L, value(*record));
    return 1;
}

int FilePos(vlState* L) {
    return FileNumber(L, [](const vlFileRecord& r) { return double(r.position); });
}

int FileLength(vlState* L) {
    return FileNumber(L, [](const vlFileRecord& r) { return double(r.size); });
}

int Eof(vlState* L) {
    // Compares the library's own counters without asking the platform file, so an empty file is at
    // its end right after opening.
    return FileNumber(L, [](const vlFileRecord& r) { return r.position == r.size ? 1.0 : 0.0; });
}

int FlushFile(vlState* L) {
    vlFileRecord* record;
    if (const int code = SoleFileArg(L, &record); code != 0) return code;
    return FileFlush(record->file) ? 0 : ERR_WRITE;
}

}  // namespace

// The null entry ends the table. InitDosLib hands the same table to RegisterCommandTable and
// RegisterLibraryName, so a new command needs one row ahead of that entry.
const vlCommandEntry vlDosCommands[] = {
    {"OpenFile", OpenFile},
    {"Eof", Eof},
    {"ReadChr", ReadChrCommand},
    {"ReadLine", ReadLineCommand},
    {"ReadString", ReadStringCommand},
    {"Seek", Seek},
    {"WriteChr", WriteChrCommand},
    {"WriteLine", WriteLineCommand},
    {"WriteString", WriteStringCommand},
    {"Exists", ExistsCommand},
    {"FileSize", FileSizeCommand},
    {"PathPart", PathPartCommand},
    {"FilePart", FilePartCommand},
    {"MakeDirectory", MakeDirectoryCommand},
    {"GetVolumeInfo", GetVolumeInfoCommand},
    {"DeleteFile", DeleteFileCommand},
    {"Execute", ExecuteCommandCommand},
    {"Run", RunCommand},
    {"ChangeDirectory", ChangeDirectoryCommand},
    {"GetVolumeName", GetVolumeNameCommand},
    {"CloseFile", CloseFile},
    {"ReadDirectory", ReadDirectoryCommand},
    {"FullPath", FullPathCommand},
    {"CopyFile", CopyFileCommand},
    {"Rename", RenameCommand},
    {"IsDirectory", IsDirectoryCommand},
    {"CRC32", CRC32Command},
    {"WriteShort", WriteShortCommand},
    {"WriteInt", WriteIntCommand},
    {"WriteFloat", WriteFloatCommand},
    {"ReadShort", ReadShortCommand},
    {"ReadInt", ReadIntCommand},
    {"ReadFloat", ReadFloatCommand},
    {"FilePos", FilePos},
    {"MatchPattern", MatchPatternCommand},
    {"FlushFile", FlushFile},
    {"SetIOMode", SetIOMode},
    {"GetFileAttributes", GetFileAttributesCommand},
    {"SetFileAttributes", SetFileAttributesCommand},
    {"GetTempFileName", GetTempFileNameCommand},
    {"FileLength", FileLength},
    {"CompressFile", CompressFileCommand},
    {"DecompressFile", DecompressFileCommand},
    {"OpenDirectory", OpenDirectoryCommand},
    {"CloseDirectory", CloseDirectoryCommand},
    {"NextDirectoryEntry", NextDirectoryEntryCommand},
    {"WriteFunction", WriteFunctionCommand},
    {"ReadFunction", ReadFunctionCommand},
    {"DefineVirtualFile", DefineVirtualFileCommand},
    {"ReadTable", ReadTableCommand},
    {"WriteTable", WriteTableCommand},
    {"GetCurrentDirectory", GetCurrentDirectoryCommand},
    {"ApplyPatch", ApplyPatchCommand},
    {"DefineVirtualFileFromString", DefineVirtualFileFromStringCommand},
    {"UndefineVirtualStringFile", UndefineVirtualStringFileCommand},
    {"FileToString", FileToStringCommand},
    {"StringToFile", StringToFileCommand},
    {"GetEnv", GetEnvCommand},
    {"SetEnv", SetEnvCommand},
    {"UnsetEnv", UnsetEnvCommand},
    {"MD5", MD5Command},
    {"FileLines", FileLinesCommand},
    {nullptr, nullptr},
};

// Several values must agree with code elsewhere: the MODE and IO values with the VL_DOS_MODE and
// VL_IO constants, EOF with the -1 that Seek tests, and FREESPACE and USEDSPACE with the zero test
// in GetVolumeInfoCommand. The FILEATTR values are single bits that do not overlap, so they can be
// combined: READ_USR with WRITE_USR gives 3.
const vlConstantEntry vlDosConstants[] = {
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, -1},
    {"MODE_READWRITE", nullptr, 1004},
    {"MODE_WRITE", nullptr, 1006},
    {"MODE_READ", nullptr, 1005},
    {"COPYFILE_STATUS", nullptr, 0},
    {"COPYFILE_OVERWRITE", nullptr, 1},
    {"COPYFILE_UNPROTECT", nullptr, 2},
    {"DELETEFILE_STATUS", nullptr, 0},
    {"DELETEFILE_UNPROTECT", nullptr, 1},
    {"IO_BUFFERED", nullptr, 0},
    {"IO_UNBUFFERED", nullptr, 1},
    {"FILEATTR_NORMAL", nullptr, 65536},
    {"FILEATTR_READ_USR", nullptr, 1},
    {"FILEATTR_WRITE_USR", nullptr, 2},
    {"FILEATTR_DELETE_USR", nullptr, 4},
    {"FILEATTR_EXECUTE_USR", nullptr, 8},
    {"FILEATTR_READ_GRP", nullptr, 512},
    {"FILEATTR_WRITE_GRP", nullptr, 1024},
    {"FILEATTR_EXECUTE_GRP", nullptr, 2048},
    {"FILEATTR_READ_OTH", nullptr, 4096},
    {"FILEATTR_WRITE_OTH", nullptr, 8192},
    {"FILEATTR_EXECUTE_OTH", nullptr, 16384},
    {"FILEATTR_PURE", nullptr, 16},
    {"FILEATTR_ARCHIVE", nullptr, 32},
    {"FILEATTR_SCRIPT", nullptr, 64},
    {"FILEATTR_HIDDEN", nullptr, 128},
    {"FILEATTR_SYSTEM", nullptr, 256},
    {"FILEATTR_READONLY", nullptr, 32768},
    {"DOSTYPE_FILE", nullptr, 0},
    {"DOSTYPE_DIRECTORY", nullptr, 1},
    {nullptr, nullptr, 0},
};


int FindFile(const vlObjectId* id, vlFileRecord** record) {
    *record = nullptr;
    for (vlObjectHeader* o = DosFileList; o != nullptr; o = o->next) {
        // Both fields must agree. By number alone, an explicit id 0 would also match the automatic
        // records, whose number is 0.
        if (o->handle == id->handle && o->number == id->number) {
            *record = static_cast<vlFileRecord*>(o);
            return 0;
        }
    }
    if (id->handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id->number);
    return ERR_FINDFILE;
}

int FindWritableFile(const vlObjectId& id, vlFileRecord** record) {
    if (const int code = FindFile(&id, record); code != 0) return code;
    // When the access is refused, *record is already set, so callers must go by the return code
    // and not by the pointer.
    return (*record)->access == VL_ACCESS_READ ? ERR_READONLY : 0;
}

int FindReadableFile(const vlObjectId& id, vlFileRecord** record) {
    if (const int code = FindFile(&id, record); code != 0) return code;
    return (*record)->access == VL_ACCESS_WRITE ? ERR_WRITEONLY : 0;
}

int ReadFileData(vlFileRecord* record, vlFile* file, void* destination, int direct, size_t count) {
    // Without the direct flag the caller reads a number of at most 8 bytes;
    // the bytes land in the destination the same way.
    (void)direct;
    if (record != nullptr) {
        // The first test keeps the cast to a signed count in range. The second subtracts instead
        // of adding, so a huge count cannot overflow the sum: with size 100 and count 30 the limit
        // is 70, so position 70 passes and 71 gives ERR_READRANGE.
        if (count > uint64_t(std::numeric_limits<int64_t>::max()) ||
            record->position > record->size - int64_t(count)) {
            return ERR_READRANGE;
        }
    }
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < count) {
        // The first piece is moved without asking, so a transfer of up to 16 MiB is never broken
        // off here. One of 40 MiB runs as 16, 16 and 8 and can stop at two places; the position
        // then counts the pieces already read.
        if (done > 0 && BreakRequested()) return ERR_USERABORT;
        const auto piece = int32_t(std::min(count - done, kMaxPiece));
        const int32_t n = DosIOMode == VL_IO_UNBUFFERED ? FileReadRaw(file, out + done, piece)
                                                        : FileRead(file, out + done, piece);
        // A short piece is counted before the error is returned, so the record's position stays in
        // step with what the file delivered. A negative result adds nothing and ends in ERR_READ.
        if (n > 0) {
            done += size_t(n);
            if (record != nullptr) record->position += n;
        }
        if (n != piece) return ERR_READ;
    }
    return 0;
}

int WriteFileData(vlFileRecord* record, vlFile* file, const void* source, size_t count) {
    const auto* in = static_cast<const uint8_t*>(source);
    size_t done = 0;
    while (done < count) {
        if (done > 0 && BreakRequested()) return ERR_USERABORT;
        const auto piece = int32_t(std::min(count - done, kMaxPiece));
        const int32_t n = DosIOMode == VL_IO_UNBUFFERED ? FileWriteRaw(file, in + done, piece)
                                                        : FileWrite(file, in + done, piece);
        if (n > 0) {
            done += size_t(n);
            if (record != nullptr) {
                // The size grows only when the write passes the old end. With size 100, 20 bytes
                // written at 90 give position and size 110, while the same write at 10 leaves the
                // size at 100.
                record->position += n;
                if (record->position > record->size) record->size = record->position;
            }
        }
        if (n != piece) return ERR_WRITE;
    }
    return 0;
}

int InitDosLib(vlState* L) {
    DosIOMode = VL_IO_BUFFERED;
    // CleanupDosLib releases directory records through this pointer; without it a record's scan
    // and directory reference would not be closed.
    FreeDirectoryRecord = FreeDirectoryObject;
    // The global table is pushed as the target of the registration, which makes the commands
    // globals, and vmSetTop takes it off the stack again.
    vmPushValue(L, VL_GLOBALSINDEX);
    RegisterCommandTable(L, nullptr, vlDosCommands, 0);
    vmSetTop(L, -2);
    if (const int code = RegisterLibraryName(vlDosCommands, "dos"); code != 0) return code;
    RegisterConstants(L, vlDosConstants, 0);
    if (const int code = RegisterObjectList(&DosFileList); code != 0) return code;
    return RegisterObjectList(&DosDirectoryList);
}

int CleanupDosLib(vlState* L) {
    while (DosFileList != nullptr) {
        auto* record = static_cast<vlFileRecord*>(DosFileList);
        // The head moves on before the record is freed, because next cannot be read afterwards.
        // The two loops below keep the same order.
        DosFileList = record->next;
        FreeFileRecord(L, record);
    }
    while (DosTempFileList != nullptr) {
        vlTempFileNode* node = DosTempFileList;
        DosTempFileList = node->next;
        // The file records are closed by now, so a temporary file the script still had open is no
        // longer held by one when it is deleted.
        if (node->name != nullptr) DeletePath(node->name);
        FreeMemory(node->name);
        FreeMemory(node->chunkName);
        FreeMemory(node);
    }
    while (DosDirectoryList != nullptr) {
        vlObjectHeader* record = DosDirectoryList;
        DosDirectoryList = record->next;
        if (FreeDirectoryRecord != nullptr) {
            // The record is already out of the list, as FreeDirectoryObject requires, and that
            // function frees the record itself.
            FreeDirectoryRecord(L, record);
        } else {
            FreeObjectDataList(L, &record->data);
            FreeMemory(record);
        }
    }
    FreeStringFiles(L);
    DosIOMode = VL_IO_BUFFERED;
    return 0;
}
