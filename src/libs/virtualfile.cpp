// Virtual files, file strings, digests and patches.

#include "libs/virtualfile.h"

#include <cstring>

#include "core/errors.h"
#include "core/linkedfiles.h"
#include "core/objects.h"
#include "events/dispatch.h"
#include "libs/collect.h"
#include "libs/crc32.h"
#include "libs/doslib.h"
#include "libs/md5.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
constexpr size_t kChunkPrefixLength = sizeof kChunkPrefix - 1;
constexpr char kStringPrefix[] = ":::chunkS";
constexpr size_t kStringPrefixLength = sizeof kStringPrefix - 1;

// What a virtual file name needs beside its container: the prefix, two
// 20-digit numbers and their separators, and the display name (at most
// 255 characters).
constexpr size_t kNameOverhead = 320;

constexpr int32_t kFileToStringBlock = 16384;
constexpr int32_t kDigestBlock = 65536;

// One string file: the registry reference that keeps its string alive,
// the token of the memory window over its bytes, and the name handed out.
struct StringFile {
    StringFile* next;
    int32_t reference;
    uint64_t token;
    char name[kNameOverhead];
};

StringFile* gStringFiles = nullptr;

// Opens a file named by a script; the name becomes the error string of a
// failure (ERR_READFILE, or ERR_WRITEFILE for writing). A file read is read
// to its end, so it may be a pipe: the script's choice. A file written is
// replaced only when it is whole (vlScopedFile::Commit).
int OpenNamedFile(const char* name, int32_t mode, vlScopedFile* file) {
    file->file = mode == VL_MODE_READ ? FileOpenStream(name) : FileOpenReplace(name);
    if (file->file != nullptr) return 0;
    SetErrorString(name);
    return mode == VL_MODE_READ ? ERR_READFILE : ERR_WRITEFILE;
}

// Reads a whole file through the platform's unbuffered reads in blocks of
// 64 KB, handing every block to take. The name is the error string.
template <typename Take>
int ReadWholeFile(const char* name, Take take) {
    vlScopedBlock buffer{AllocMemory(kDigestBlock, 0)};
    if (buffer.block == nullptr) return ERR_MEM;
    vlScopedFile file;
    if (const int code = OpenNamedFile(name, VL_MODE_READ, &file); code != 0) return code;
    for (;;) {
        if (BreakRequested()) return ERR_USERABORT;
        const int32_t n = FileReadRaw(file.file, buffer.block, kDigestBlock);
        if (n < 0) return ERR_READ;
        if (n == 0) return 0;
        take(static_cast<const uint8_t*>(buffer.block), size_t(n));
    }
}

// The name argument of a digest command; empty names are refused.
const char* DigestNameArg(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t length;
    const char* name = CheckString(L, 1, &length);
    return length != 0 ? name : nullptr;
}

// One byte of a file object through the platform's buffered calls,
// counted in the record's position.
int ReadRecordByte(vlFileRecord* record, uint8_t* byte) {
    if (record->position >= record->size) return ERR_READRANGE;
    if (FileRead(record->file, byte, 1) != 1) return ERR_READ;
    record->position++;
    return 0;
}

int WriteRecordByte(vlFileRecord* record, uint8_t byte) {
    if (FileWrite(record->file, &byte, 1) != 1) return ERR_WRITE;
    if (++record->position > record->size) record->size = record->position;
    return 0;
}

struct PatchFiles {
    vlFileRecord* patch;
    vlFileRecord* source;
    vlFileRecord* output;
};

// The three file objects of ApplyPatch, looked up again after every
// callback, which may have closed them.
int FindPatchFiles(const vlObjectId ids[3], PatchFiles* files) {
    if (const int code = FindReadableFile(ids[0], &files->patch); code != 0) return code;
    if (const int code = FindReadableFile(ids[1], &files->source); code != 0) return code;
    return FindWritableFile(ids[2], &files->output);
}

// Calls the progress callback (argument 4) with {progress = value}.
int CallProgress(vlState* L, int32_t value) {
    const int base = vmGetTop(L);
    vmPushValue(L, 4);
    vmNewTable(L);
    vmPushString(L, "progress");
    vmPushNumber(L, value);
    vmRawSet(L, -3);
    CallbackNesting++;
    const int status = vmProtectedCall(L, 1, 0, 0);
    if (CallbackNesting > 0) CallbackNesting--;
    vmSetTop(L, base);
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Virtual files

int DefineVirtualFileCommand(vlState* L) {
    CheckArgs(L, 4, 4);
    const char* file = ResolveFileArg(L, 1, 0, nullptr);
    const int64_t offset = TruncInt64NaNMin(CheckNumber(L, 2));
    const int64_t length = TruncInt64NaNMin(CheckNumber(L, 3));
    const char* name = CheckString(L, 4, nullptr);
    if (length <= 0 || offset < 0 || file[0] == '\0') return ERR_WRONGUSAGE;

    const size_t fileLength = std::strlen(file);
    vlScopedBlock container{AllocMemory(fileLength + 1, 0)};
    vlScopedBlock out{AllocMemory(fileLength + kNameOverhead, 0)};
    if (container.block == nullptr || out.block == nullptr) return ERR_MEM;
    auto* containerPath = static_cast<char*>(container.block);
    int64_t base = offset;
    if (std::strncmp(file, kChunkPrefix, kChunkPrefixLength) != 0) {
        std::memcpy(containerPath, file, fileLength + 1);
    } else {
        // A window into a window (a linked file): the range must lie inside
        // it and counts from its start. A string file has no ranges.
        if (std::strncmp(file, kStringPrefix, kStringPrefixLength) == 0) return ERR_WRONGUSAGE;
        int64_t chunkOffset, chunkSize;
        if (!ParseChunkName(file, containerPath, fileLength + 1, &chunkOffset, &chunkSize)) return ERR_WRONGUSAGE;
        if (offset > chunkSize || length > chunkSize - offset) return ERR_WRONGUSAGE;
        if (__builtin_add_overflow(chunkOffset, offset, &base)) return ERR_WRONGUSAGE;
    }
    auto* text = static_cast<char*>(out.block);
    if (!MakeChunkFileName(name, text, fileLength + kNameOverhead, base, uint64_t(length), 0, containerPath)) {
        return ERR_WRONGUSAGE;
    }
    vmPushString(L, text);
    return 1;
}

int DefineVirtualFileFromStringCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t length;
    const char* data = CheckString(L, 1, &length);
    const char* name = CheckString(L, 2, nullptr);
    if (length == 0) return ERR_WRONGUSAGE;

    vlScopedBlock node{AllocMemory(sizeof(StringFile), 1)};
    if (node.block == nullptr) return ERR_MEM;
    auto* file = static_cast<StringFile*>(node.block);
    vmPushValue(L, 1);
    file->reference = MakeReference(L, VL_REGISTRYINDEX);
    file->token = RegisterMemoryWindow(data, length);
    if (file->token == 0) {
        FreeReference(L, VL_REGISTRYINDEX, file->reference);
        return ERR_MEM;
    }
    MakeChunkFileName(name, file->name, sizeof file->name, -1, length, uint64_t(file->reference), nullptr,
                      file->token);
    node.block = nullptr;
    file->next = gStringFiles;
    gStringFiles = file;
    vmPushString(L, file->name);
    return 1;
}

int UndefineVirtualStringFileCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* name = CheckString(L, 1, nullptr);
    // Only a name this library handed out, and whose definition it still
    // holds, is released.
    for (StringFile** link = &gStringFiles; *link != nullptr; link = &(*link)->next) {
        StringFile* file = *link;
        if (std::strcmp(file->name, name) != 0) continue;
        *link = file->next;
        UnregisterMemoryWindow(file->token);
        FreeReference(L, VL_REGISTRYINDEX, file->reference);
        FreeMemory(file);
        return 0;
    }
    return ERR_WRONGUSAGE;
}

void FreeStringFiles(vlState* L) {
    while (gStringFiles != nullptr) {
        StringFile* file = gStringFiles;
        gStringFiles = file->next;
        UnregisterMemoryWindow(file->token);
        if (L != nullptr) FreeReference(L, VL_REGISTRYINDEX, file->reference);
        FreeMemory(file);
    }
}

// ---------------------------------------------------------------------------
// File strings

int FileToStringCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* name = CheckString(L, 1, nullptr);
    vlScopedFile file;
    if (const int code = OpenNamedFile(name, VL_MODE_READ, &file); code != 0) return code;
    // A pipe or a device gives as much as it likes: the bytes stop at the
    // collect limit, as soon as they pass it.
    vlCollector text;
    for (;;) {
        if (BreakRequested()) return ERR_USERABORT;
        uint8_t* room = text.Room(kFileToStringBlock);
        if (room == nullptr) return ERR_MEM;
        const int32_t n = FileRead(file.file, room, kFileToStringBlock);
        if (n > 0 && !text.Commit(size_t(n))) return ERR_MEM;
        if (n == kFileToStringBlock) continue;
        // A short block ends the file, unless the system failed to read.
        if (FileEOF(file.file) == 0) return ERR_READ;
        break;
    }
    vmPushLString(L, text.data(), text.size());
    vmPushNumber(L, double(text.size()));
    return 2;
}

int StringToFileCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t length;
    const char* data = CheckString(L, 1, &length);
    const char* name = CheckString(L, 2, nullptr);
    vlScopedFile file;
    if (const int code = OpenNamedFile(name, VL_MODE_WRITE, &file); code != 0) return code;
    if (const int code = WriteFileData(nullptr, file.file, data, length); code != 0) return code;
    return file.Commit() ? 0 : ERR_WRITE;
}

// ---------------------------------------------------------------------------
// Digests

int CRC32Command(vlState* L) {
    const char* name = DigestNameArg(L);
    if (name == nullptr) return ERR_WRONGUSAGE;
    uint32_t crc = 0;
    if (const int code = ReadWholeFile(name, [&](const uint8_t* b, size_t n) { crc = Crc32Update(crc, b, n); });
        code != 0)
        return code;
    vmPushNumber(L, double(crc));
    return 1;
}

int MD5Command(vlState* L) {
    const char* name = DigestNameArg(L);
    if (name == nullptr) return ERR_WRONGUSAGE;
    vlMD5Context context;
    MD5Init(&context);
    if (const int code = ReadWholeFile(name, [&](const uint8_t* b, size_t n) { MD5Update(&context, b, n); });
        code != 0)
        return code;
    char text[VL_MD5_TEXT_SIZE];
    MD5FinalText(&context, text);
    vmPushString(L, text);
    return 1;
}

// ---------------------------------------------------------------------------
// Patches

int ApplyPatchCommand(vlState* L) {
    CheckArgs(L, 3, 4);
    const vlObjectId ids[3] = {GetObjectIdArg(L, 1), GetObjectIdArg(L, 2), GetObjectIdArg(L, 3)};
    const bool callback = vmGetTop(L) >= 4 && vmType(L, 4) != VL_TNIL;
    if (callback) CheckFunction(L, 4);
    PatchFiles f;
    if (const int code = FindPatchFiles(ids, &f); code != 0) return code;

    const int64_t total = f.patch->size;
    if (total <= 0) return 0;
    const double step = 100.0 / double(total);
    double progress = 0;
    int32_t shown = 0;
    for (int64_t i = 0; i < total; i++) {
        progress += step;
        uint8_t byte;
        if (const int code = ReadRecordByte(f.patch, &byte); code != 0) return code;
        if (f.source->position < f.source->size) {
            uint8_t old;
            if (const int code = ReadRecordByte(f.source, &old); code != 0) return code;
            byte ^= old;
        } else {
            byte = uint8_t(~byte);
        }
        if (const int code = WriteRecordByte(f.output, byte); code != 0) return code;

        // progress stays within 0..100 (and a little above by rounding).
        const auto now = int32_t(progress);
        if (now != shown) {
            shown = now;
            if (callback) {
                if (const int status = CallProgress(L, now); status != 0) return status;
                if (const int code = FindPatchFiles(ids, &f); code != 0) return code;
            }
        }
        int pumpCode;
        PumpEvents(L, nullptr, &pumpCode);
        if (AbortRequested.load() != 0) return 0;
    }
    return 0;
}
