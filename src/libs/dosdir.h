// The dos library's directory, attribute and tree commands: directory
// objects and listings, file attributes, existence and size tests, making
// directory paths (dosdir.cpp); wildcard patterns, CopyFile and DeleteFile
// (doscopy.cpp).
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/linkedfiles.h"
#include "core/objects.h"
#include "platform/fsops.h"

struct vlState;

// The directory object (type VL_OBJ_DIRECTORY), zero-filled, in
// DosDirectoryList.
struct vlDirectoryRecord : vlObjectHeader {
    int32_t done;               // 1 once the scan has reached its end
    vlFileRef* directory;       // the scanned directory
    vlFileInfoBlock* scan;      // the running scan
};

// A directory scan that is freed with the scope.
struct vlScopedScan {
    vlFileInfoBlock* scan = nullptr;
    ~vlScopedScan() { FreeFileInfo(scan); }
};

// Closes a directory record's scan and reference, frees its object data
// and the record (the record must be unlinked already). CleanupDosLib
// calls it through FreeDirectoryRecord.
void FreeDirectoryObject(vlState* L, vlObjectHeader* record);

// Sets "type", "size" (files only), "flags", "time" and "comment" of the
// table on the stack top from info.
void GetFileInfoTable(vlState* L, const vlFileInfo* info, const char* timeText);
// The time text of a date stamp, "05-Jul-2013 09:04:00", into a buffer of
// at least 32 bytes.
void FormatTimeText(const vlDateStamp* date, char* buffer, size_t size);
// Creates every missing directory of path. 0, or ERR_CREATEDIR (path in the
// error string) when a part cannot be made or is no directory, or ERR_MEM.
int MakeDirectoryPath(const char* path);

// Wildcard patterns: * any run, ? one character, # one digit, [set] and
// [!set] with ranges; case matters. A "[" without its "]" is an ordinary
// character. 1 for a match, else 0.
int MatchWildcard(const char* pattern, const char* name);
// Patterns separated by ";", tried from the left; an empty first pattern
// matches nothing and an empty pattern ends the list.
int MatchPatternList(const char* list, const char* name);

int OpenDirectoryCommand(vlState* L);
int NextDirectoryEntryCommand(vlState* L);
int CloseDirectoryCommand(vlState* L);
int ReadDirectoryCommand(vlState* L);
int GetFileAttributesCommand(vlState* L);
int SetFileAttributesCommand(vlState* L);
int ExistsCommand(vlState* L);
int IsDirectoryCommand(vlState* L);
int FileSizeCommand(vlState* L);
int MakeDirectoryCommand(vlState* L);

int MatchPatternCommand(vlState* L);
int DeleteFileCommand(vlState* L);
int CopyFileCommand(vlState* L);
