// The dos library: registration, file objects and the library-wide IO mode,
// the byte-level read and write primitives that keep a file object's
// position and size, and the library's clean-up. The typed reads and writes
// live in fileio.h, compressed files in compress.h, serialised tables and
// functions in serialize.h, virtual files, file strings, digests and
// patches in virtualfile.h; directories, attributes, patterns, CopyFile and
// DeleteFile in dosdir.h, paths, the environment and programs in dospath.h.
//
// Main task only; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/object.h"

// The file modes a script opens with.
constexpr int32_t VL_DOS_MODE_READWRITE = 1004;
constexpr int32_t VL_DOS_MODE_READ = 1005;
constexpr int32_t VL_DOS_MODE_WRITE = 1006;

// What a file object may do; also the open mode handed to FileOpen.
constexpr int32_t VL_ACCESS_READ = 0;
constexpr int32_t VL_ACCESS_WRITE = 1;
constexpr int32_t VL_ACCESS_READWRITE = 2;

// The IO mode: every read and write of a file object goes through the
// platform's buffered calls (FileRead, FileWrite, FileGetC) or its
// unbuffered ones (FileReadRaw, FileWriteRaw), chosen at each call.
constexpr int32_t VL_IO_BUFFERED = 0;
constexpr int32_t VL_IO_UNBUFFERED = 1;
extern int32_t DosIOMode;

// The file object (type VL_OBJ_FILE). Zero-filled from AllocMemory, owned
// by DosFileList.
struct vlFileRecord : vlObjectHeader {
    int32_t mode;       // VL_DOS_MODE_*: what the script opened it with
    int32_t access;     // VL_ACCESS_*
    int64_t position;   // the byte position as the library counts it
    // The length at open, raised to the end of every write that goes beyond
    // it.
    int64_t size;
    vlFile* file;
};

// A file the dos library made and deletes at shut-down (a linked program
// copied out to run it, for instance). Name and chunk name come from
// AllocMemory and belong to the node.
struct vlTempFileNode {
    vlTempFileNode* next;
    char* name;        // the temporary file
    char* chunkName;   // the ":::chunk" name of the linked file copied into it, or NULL
};

// The library's lists, empty at start. New file records go at the tail;
// lookups walk from the head.
extern vlObjectHeader* DosFileList;
extern vlObjectHeader* DosDirectoryList;
extern vlTempFileNode* DosTempFileList;

// How CleanupDosLib releases a directory record: the directory commands
// install their own (which closes the scan and the directory reference).
// Without one, only the record's object data and the record are freed.
using vlDirectoryFreeFunc = void (*)(vlState* L, vlObjectHeader* record);
extern vlDirectoryFreeFunc FreeDirectoryRecord;

// The commands and constants, NULL-terminated, in registration order.
extern const vlCommandEntry vlDosCommands[];
extern const vlConstantEntry vlDosConstants[];

// Registers the "dos" library: its commands, its name, its constants and
// the object lists of files and directories (files first). Resets the IO
// mode to buffered. 0 or ERR_MEM.
int InitDosLib(vlState* L);
// Closes and frees every file record, deletes every listed temporary file
// and frees its node, frees every directory record, releases the string
// files. Returns 0.
int CleanupDosLib(vlState* L);

// The file object an id names: 0 and *record, or ERR_FINDARRAY for an
// automatic id (handle set), else ERR_FINDFILE with the id number as error
// argument (*record NULL then).
int FindFile(const vlObjectId* id, vlFileRecord** record);
// FindFile for a command that writes to the file (ERR_READONLY for a file
// opened for reading) or reads from it (ERR_WRITEONLY for one opened for
// writing).
int FindWritableFile(const vlObjectId& id, vlFileRecord** record);
int FindReadableFile(const vlObjectId& id, vlFileRecord** record);

// Reads count bytes into destination with the call the IO mode selects.
// With a record: ERR_READRANGE (nothing read) when position + count passes
// the size; the position grows by what was read. direct 0 asks for a read
// of at most 8 bytes (a number); the bytes land in destination either way.
// 0, ERR_READRANGE, or ERR_READ for a short read.
int ReadFileData(vlFileRecord* record, vlFile* file, void* destination, int direct, size_t count);
// Writes count bytes with the call the IO mode selects. With a record the
// position grows by what was written and the size is raised to it. 0, or
// ERR_WRITE for a short write.
int WriteFileData(vlFileRecord* record, vlFile* file, const void* source, size_t count);

// A block from AllocMemory that goes with the scope, also when the VM
// unwinds through it.
struct vlScopedBlock {
    void* block = nullptr;
    ~vlScopedBlock() { FreeMemory(block); }
};

// A platform file that is closed with the scope, also when the VM unwinds
// through it. Close() reports what FileClose gives.
struct vlScopedFile {
    vlFile* file = nullptr;
    ~vlScopedFile() {
        if (file != nullptr) FileClose(file);
    }
    int Close() {
        const int ok = FileClose(file);
        file = nullptr;
        return ok;
    }
    // A handle of FileOpenReplace: its new file takes the target's place.
    int Commit() {
        const int ok = FileCommit(file, 1);
        file = nullptr;
        return ok;
    }
};

