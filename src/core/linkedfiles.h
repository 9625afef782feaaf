// Linked files: data files and fonts carried inside the applet. Scripts
// open them by their ordinary names; every file-name argument is resolved
// here first, and a linked file becomes a ":::chunk" name that the file
// layer opens as a read-only window into the container file:
//
//   ":::chunk<offset>:<size>*<display name>/<container path>"
//   ":::chunkS<number>:<size>*<display name>/<memory window token>"
//
// The display name is the linked file's own name without directory and
// never holds a "/"; everything after the first "/" that follows the "*" is
// the container. Also here: the link database that LINKFILES and
// LINKFONTS name, the script registry values, and vlFileRef, a lock-like
// reference that works for real paths and ":::chunk" names alike.
//
// Main task only: LinkedNameBuffer and DisplayNameBuffer are shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/project.h"
#include "platform/fsops.h"
#include "vm/object.h"

constexpr size_t VL_DISPLAYNAME_SIZE = 256;

// ResolveLinkedFile writes into LinkedNameBuffer (core/fields.h, made by
// InitRuntime). The display name last taken out of a ":::chunk" name (cut
// to 255 characters):
extern char DisplayNameBuffer[VL_DISPLAYNAME_SIZE];

// ---------------------------------------------------------------------------
// Chunk names

// Builds a virtual file name into out (size bytes). base other than -1: a
// window at base + offset of size bytes into the file container. base -1: a
// window onto memory, offset being the creator's own number and
// memoryToken the block's RegisterMemoryWindow token (the name never holds
// an address); container is not used. The display name is that of name.
// 1, or 0 with out empty when the name does not fit.
int MakeChunkFileName(const char* name, char* out, size_t size, int64_t base, uint64_t chunkSize, uint64_t offset,
                      const char* container, uint64_t memoryToken = 0);

// For a ":::chunk" name its display name (in DisplayNameBuffer); for any
// other name its file part: the text after the last "/" or "\", else after
// the first ":", else (and for names shorter than 2 characters) the whole
// name, pointing into name.
const char* GetDisplayFileName(const char* name);

// For a ":::chunk" name: *offset the number after ":::chunk" (0 for a
// memory name), *chunkSize the number after the next ":", and the
// container (everything after the first "/") copied into path. For any
// other name both numbers are -1 and path receives the name. 1, or 0 with
// nothing copied when the text does not fit into pathSize bytes.
int ParseChunkName(const char* name, char* path, size_t pathSize, int64_t* offset, int64_t* chunkSize);

// ---------------------------------------------------------------------------
// Resolving names against the applet's linked files

// The ":::chunk" name (in LinkedNameBuffer) of the linked file that name
// refers to, or name itself when none matches (or the chunk name would not
// fit the buffer, or InitRuntime has not made it). Data files match ignoring
// case and treating "\" as "/"; in font mode ".ttf"/".otf" names are looked
// up among the data files and a ".font" ending is dropped before the font
// lookup. *linked (when given) is set to 1 for a linked font, else 0.
const char* ResolveLinkedFile(vlState* vm, const char* name, int fontMode, int* linked);
// CheckString of argument index, then ResolveLinkedFile.
const char* ResolveFileArg(vlState* vm, int index, int fontMode, int* linked);
// The string field key of the table at tableIndex (resolved in font mode
// only when fontMode is set) copied into a new block (*name, FreeMemory)
// with its length. 1 when the field exists, 0 when it is absent or the copy
// cannot be had. A field that is no string raises.
int GetTableFileField(vlState* vm, int tableIndex, const char* key, int fontMode, int* linked, char** name,
                      size_t* length, int* present);

// ---------------------------------------------------------------------------
// The linked-file list and the link database

// Appends a zero-filled entry named name ("::font:" + name for fonts, whose
// ".font" ending is dropped) with sourcePath when given, unless an entry of
// that name exists (ignoring case). 0 or ERR_MEM. Names are cut to 1023
// characters.
int AddLinkedFileName(vlProjectSettings* project, const char* name, int fonts, const char* sourcePath);
// Reads a link database (one name a line, or a name in double quotes) and
// adds every name. 0, ERR_READFILE (path in the error string), ERR_LFSYNTAX
// or ERR_MEM.
int ReadLinkDatabase(vlProjectSettings* project, const char* path, int fonts);
void FreeLinkedFiles(vlProjectSettings* project);

// Registry "beginline" = line and "script" = name.
void SetScriptRegistry(vlState* vm, const char* name, int32_t line);
// True when the path holds a ":".
bool IsAbsolutePath(const char* path);

// ---------------------------------------------------------------------------
// File references

struct vlFileRef {
    vlLock lock;                     // 0 for a ":::chunk" name
    char name[VL_PROJECT_PATH_SIZE];  // the ":::chunk" name; empty for a real path
};

// A ":::chunk" name is only recorded; any other name is locked (lockMode
// as LockPath). NULL when the lock fails or memory runs out.
vlFileRef* OpenFileRef(const char* name, int32_t lockMode);
void CloseFileRef(vlFileRef* ref);
// A locked reference: ExaminePath's result. A ":::chunk" reference: a
// synthetic entry (a file of the window's size, attributes 15, no comment,
// dated 16 September 1982 00:00:00) and 0.
int ExamineFileRef(vlFileRef* ref, vlFileInfo* info);
// Starts a directory scan: ExamineLock's result; ERR_NOTADIR (the name in
// the error string) for a ":::chunk" reference.
int FileRefDirOp(vlFileRef* ref, vlFileInfoBlock** block);
// The next entry of a scan started with FileRefDirOp (NextDirEntry).
int ReadFileRef(vlFileRef* ref, vlFileInfoBlock* block, const char** name, int32_t* directory, vlFileInfo* info);
// The full name: the lock's, or for a ":::chunk" reference the current
// directory joined with the display name ("unknown" when it has none).
// Non-zero on success.
int NameFromFileRef(vlFileRef* ref, char* buffer, size_t size);
