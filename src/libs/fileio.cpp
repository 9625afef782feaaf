// Typed reads and writes on file objects, text lines and the FileLines
// iterator.

#include "libs/fileio.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/objects.h"
#include "libs/collect.h"
#include "libs/doslib.h"
#include "pixel/byteorder.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Writes the number argument as `width` bytes, most significant first: a
// double's bit pattern, or the low bytes of the number taken as a signed
// 32-bit integer.
int WriteNumber(vlState* L, int width, bool isDouble) {
    CheckArgs(L, 2, 2);
    const vlObjectId id = GetObjectIdArg(L, 1);
    const double number = CheckNumber(L, 2);
    const uint64_t value =
        isDouble ? std::bit_cast<uint64_t>(number) : uint64_t(uint32_t(TruncInt32NaNMin(number)));
    vlFileRecord* record;
    if (const int code = FindWritableFile(id, &record); code != 0) return code;
    uint8_t bytes[8];
    StoreBigEndian(bytes, width, value);
    return WriteFileData(record, record->file, bytes, size_t(width));
}

// Reads `width` bytes, most significant first, into *value.
int ReadBigEndian(vlState* L, int width, uint64_t* value) {
    CheckArgs(L, 1, 1);
    const vlObjectId id = GetObjectIdArg(L, 1);
    vlFileRecord* record;
    if (const int code = FindReadableFile(id, &record); code != 0) return code;
    uint8_t bytes[8] = {};
    if (const int code = ReadFileData(record, record->file, bytes, 0, size_t(width)); code != 0) return code;
    *value = LoadBigEndian(bytes, width);
    return 0;
}

// One byte of a file object for ReadLine, in the IO mode; -1 when none
// came.
int ReadLineByte(vlFile* file) {
    if (DosIOMode == VL_IO_UNBUFFERED) {
        uint8_t byte;
        return FileReadRaw(file, &byte, 1) == 1 ? byte : -1;
    }
    return FileGetC(file);
}

// The state of one FileLines iterator: its file until the end is reached,
// and a byte read past a piece that belongs to the next call.
struct vlLinesState {
    vlFile* file;
    int32_t closeAtEnd;
    int32_t pending;   // -1 when none
};

constexpr const char* kLinesMetatable = "vantaloom.filelines";

void CloseLines(vlLinesState* s) {
    if (s->file != nullptr && s->closeAtEnd) FileClose(s->file);
    s->file = nullptr;
}

// A loop left before the end leaves its file open until the iterator is
// collected.
int LinesFinalizer(vlState* L) {
    if (auto* s = static_cast<vlLinesState*>(vmToUserdata(L, 1)); s != nullptr) CloseLines(s);
    return 0;
}

int NextLineByte(vlLinesState* s) {
    if (s->pending >= 0) {
        const int c = s->pending;
        s->pending = -1;
        return c;
    }
    return FileGetC(s->file);
}

// Reads the next line (or piece of one) into piece: its stored length, or
// -1 when there is no more line.
int ReadLinesPiece(vlLinesState* s, char* piece) {
    if (s->pending < 0 && FileEOF(s->file)) return -1;
    int stored = 0;
    for (int consumed = 0;;) {
        const int c = NextLineByte(s);
        if (c < 0) return consumed == 0 ? -1 : stored;
        consumed++;
        if (c == 10) break;
        if (c != 13) piece[stored++] = char(c);
        if (consumed == VL_FILELINES_PIECE) {
            // The piece is full. When the line ends right here its end is
            // taken now, or the next call would give an empty line that
            // the file does not have.
            int next = NextLineByte(s);
            while (next == 13) next = NextLineByte(s);
            if (next >= 0 && next != 10) s->pending = next;
            break;
        }
        if (s->pending < 0 && FileEOF(s->file)) break;
    }
    return stored;
}

int FileLinesIterator(vlState* L) {
    auto* s = static_cast<vlLinesState*>(vmToUserdata(L, VL_UPVALUEINDEX(1)));
    if (s == nullptr || s->file == nullptr) {
        vmSetTop(L, 0);
        return 0;
    }
    char piece[VL_FILELINES_PIECE];
    const int stored = ReadLinesPiece(s, piece);
    if (stored < 0) {
        vmSetTop(L, 0);
        CloseLines(s);
        return 0;
    }
    // A line that holds a zero byte ends there.
    vmPushLString(L, piece, strnlen(piece, size_t(stored)));
    return 1;
}

}  // namespace

int WriteChrCommand(vlState* L) { return WriteNumber(L, 1, false); }
int WriteShortCommand(vlState* L) { return WriteNumber(L, 2, false); }
int WriteIntCommand(vlState* L) { return WriteNumber(L, 4, false); }
int WriteFloatCommand(vlState* L) { return WriteNumber(L, 8, true); }

int ReadChrCommand(vlState* L) {
    uint64_t v;
    if (const int code = ReadBigEndian(L, 1, &v); code != 0) return code;
    vmPushNumber(L, double(v));
    return 1;
}

int ReadShortCommand(vlState* L) {
    uint64_t v;
    if (const int code = ReadBigEndian(L, 2, &v); code != 0) return code;
    vmPushNumber(L, double(v));
    return 1;
}

int ReadIntCommand(vlState* L) {
    uint64_t v;
    if (const int code = ReadBigEndian(L, 4, &v); code != 0) return code;
    vmPushNumber(L, double(int32_t(uint32_t(v))));
    return 1;
}

int ReadFloatCommand(vlState* L) {
    uint64_t v;
    if (const int code = ReadBigEndian(L, 8, &v); code != 0) return code;
    vmPushNumber(L, std::bit_cast<double>(v));
    return 1;
}

int WriteStringCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    const vlObjectId id = GetObjectIdArg(L, 1);
    size_t length;
    const char* text = CheckString(L, 2, &length);
    // Compared unsigned, so a negative length is too long as well.
    const auto wanted = uint32_t(OptInteger(L, 3, 0));
    if (wanted > length) return ERR_STRTOOSHORT;
    if (wanted != 0) length = wanted;
    vlFileRecord* record;
    if (const int code = FindWritableFile(id, &record); code != 0) return code;
    return WriteFileData(record, record->file, text, length);
}

int ReadStringCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const vlObjectId id = GetObjectIdArg(L, 1);
    const int32_t length = CheckInteger(L, 2);
    vlFileRecord* record;
    if (const int code = FindReadableFile(id, &record); code != 0) return code;
    if (length > 0 && record->position > record->size - length) return ERR_READRANGE;
    if (length == 0) {
        vmPushLString(L, "", 0);
        return 1;
    }
    // A negative length is a size no allocation gives.
    if (length < 0) return ERR_MEM;
    vlScopedBlock buffer{AllocMemory(size_t(length), 0)};
    if (buffer.block == nullptr) return ERR_MEM;
    if (const int code = ReadFileData(record, record->file, buffer.block, 1, size_t(length)); code != 0) return code;
    vmPushLString(L, static_cast<const char*>(buffer.block), size_t(length));
    return 1;
}

int WriteLineCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const vlObjectId id = GetObjectIdArg(L, 1);
    const char* text = CheckString(L, 2, nullptr);
    vlFileRecord* record;
    if (const int code = FindWritableFile(id, &record); code != 0) return code;
    if (const int code = WriteFileData(record, record->file, text, std::strlen(text)); code != 0) return code;
    const uint8_t end = 10;
    return WriteFileData(record, record->file, &end, 1);
}

// The end of a line is decided by the file object's size, never by asking
// the platform for the end of the file.
int ReadLineCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const vlObjectId id = GetObjectIdArg(L, 1);
    vlFileRecord* record;
    if (const int code = FindReadableFile(id, &record); code != 0) return code;
    if (record->position >= record->size) return ERR_READRANGE;
    // A file of any size may hold no line end: the line stops at the
    // collect limit, as soon as it passes it.
    vlCollector line;
    char chunk[256];
    size_t used = 0;
    while (record->position < record->size) {
        const int c = ReadLineByte(record->file);
        if (c < 0) return ERR_READ;
        record->position++;
        if (c == 10) break;
        if (c == 13) continue;
        chunk[used++] = char(c);
        if (used == sizeof chunk) {
            if (!line.Append(chunk, used)) return ERR_MEM;
            used = 0;
            if (BreakRequested()) return ERR_USERABORT;
        }
    }
    if (!line.Append(chunk, used)) return ERR_MEM;
    vmPushLString(L, line.data(), line.size());
    return 1;
}

int FileLinesCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* name = CheckString(L, 1, nullptr);
    vlFile* file = FileOpen(name, VL_MODE_READ);
    if (file == nullptr) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    // The userdata could not be made: the file must not stay open.
    struct Guard {
        vlFile* file;
        ~Guard() {
            if (file != nullptr) FileClose(file);
        }
    } guard{file};
    auto* s = static_cast<vlLinesState*>(vmNewUserdata(L, sizeof(vlLinesState)));
    s->file = nullptr;
    s->closeAtEnd = 1;
    s->pending = -1;
    if (NewNamedMetatable(L, kLinesMetatable)) {
        vmPushString(L, "__gc");
        vmPushNativeClosure(L, LinesFinalizer, 0);
        vmRawSet(L, -3);
    }
    vmSetMetatable(L, -2);
    s->file = file;
    guard.file = nullptr;
    vmPushNativeClosure(L, FileLinesIterator, 1);
    return 1;
}
