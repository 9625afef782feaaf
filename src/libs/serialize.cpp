// Serialised tables ("VLT0") and functions ("VLF0", "VLF1") in file objects.

#include "libs/serialize.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/objects.h"
#include "pixel/byteorder.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// ReadFunctionData looks for these four bytes right after a 4-byte count. They cannot be mistaken
// for the text form, whose first eight bytes are hexadecimal digits, because 0x1B is not one.
constexpr uint8_t kChunkSignature[4] = {0x1B, 'V', 'L', 'B'};

// Record type bytes.
constexpr uint8_t kEnd = 0;
constexpr uint8_t kNumber = 2;
constexpr uint8_t kString = 3;
constexpr uint8_t kTable = 4;
constexpr uint8_t kFunction = 5;

// The text form's memory buffer starts at this size and doubles.
constexpr size_t kTextBufferStart = 65536;

// The character at index v encodes the 6-bit value v. Base64Value is the inverse, so the two must
// change together.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int WriteBytes(vlFileRecord* record, const void* bytes, size_t count) {
    return WriteFileData(record, record->file, bytes, count);
}

int ReadBytes(vlFileRecord* record, void* bytes, size_t count) {
    return ReadFileData(record, record->file, bytes, 1, count);
}

// The bytes left between the position and the size.
uint64_t BytesLeft(const vlFileRecord* record) {
    // A position at or past the size gives 0. A plain subtraction would wrap to a huge unsigned
    // number and let any stored length pass the callers' checks.
    return record->position < record->size ? uint64_t(record->size - record->position) : 0;
}

// Moves the record and its platform file to an absolute position; false
// when the file layer refuses (pending bytes that cannot be written out).
bool SeekRecord(vlFileRecord* record, int64_t position) {
    // Success is judged by where the file ends up. The record's own position is changed only after
    // that, so a refused seek leaves it as it was.
    FileSeek(record->file, position, VL_SEEK_START);
    if (record->file->position != position) return false;
    record->position = position;
    return true;
}

// ---------------------------------------------------------------------------
// Records

int WriteNumberRecord(vlFileRecord* record, double value) {
    // The bit pattern goes out most significant byte first whatever the host's byte order, so the
    // value comes back bit for bit. 1.0 is 0x3FF0000000000000 and becomes 02 3F F0 followed by six
    // zero bytes.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    uint8_t b[9];
    b[0] = kNumber;
    for (int j = 0; j < 8; j++) b[1 + j] = uint8_t(bits >> (56 - 8 * j));
    return WriteBytes(record, b, sizeof b);
}

// The length goes in front and no terminator follows, so zero bytes inside the text survive. "abc"
// becomes 03, 00 00 00 03, 61 62 63.
int WriteStringRecord(vlFileRecord* record, const char* text, uint32_t length) {
    uint8_t b[5];
    b[0] = kString;
    StoreBigEndian(b + 1, 4, length);
    if (const int code = WriteBytes(record, b, sizeof b); code != 0) return code;
    return WriteBytes(record, text, length);
}

// Expects the type byte to be consumed already; the eight bytes here mirror those of
// WriteNumberRecord.
int ReadNumber(vlFileRecord* record, double* value) {
    uint8_t b[8];
    if (const int code = ReadBytes(record, b, sizeof b); code != 0) return code;
    uint64_t bits = 0;
    for (uint8_t byte : b) bits = bits << 8 | byte;
    *value = std::bit_cast<double>(bits);
    return 0;
}

// Reads a length and that many bytes and pushes them as a string. The
// length is checked against the file before anything is allocated.
int PushStringRecord(vlState* L, vlFileRecord* record) {
    uint8_t b[4];
    if (const int code = ReadBytes(record, b, sizeof b); code != 0) return code;
    const uint32_t length = uint32_t(LoadBigEndian(b, 4));
    // A damaged length such as 0xFFFFFFFF stops here instead of causing a 4 GB allocation.
    if (length > BytesLeft(record)) return ERR_READRANGE;
    char small[256];
    vlScopedBlock large;
    char* bytes = small;
    // Exactly 256 bytes still fit the local array, since the string is pushed by length and needs
    // no terminator.
    if (length > sizeof small) {
        large.block = AllocMemory(length, 0);
        if (large.block == nullptr) return ERR_MEM;
        bytes = static_cast<char*>(large.block);
    }
    if (const int code = ReadBytes(record, bytes, length); code != 0) return code;
    vmPushLString(L, bytes, length);
    return 0;
}

// ---------------------------------------------------------------------------
// Chunk sinks: the dumper's blocks go straight to the file (binary form) or
// into a growing memory buffer (text form). The first failure sticks and
// every later block is refused, so a cut chunk is never reported as
// written.

struct ChunkSink {
    vlFileRecord* record = nullptr;   // NULL: into memory
    // In the memory form this is also the offset at which the next block is stored.
    uint64_t count = 0;               // bytes taken
    uint8_t* memory = nullptr;
    size_t capacity = 0;
    // WriteChunkData can only answer 0 or 1 to the dumper, so the actual code is kept here for
    // WriteFunctionData to pick up.
    int error = 0;

    ChunkSink() = default;
    // The destructor frees the buffer, so a copied sink would free it a second time.
    ChunkSink(const ChunkSink&) = delete;
    ChunkSink& operator=(const ChunkSink&) = delete;
    ~ChunkSink() { FreeMemory(memory); }

    // Makes room for needed bytes in total, not in addition. On failure the old buffer and its
    // contents stay as they were. With nothing allocated, a request for 200000 tries 65536, 131072
    // and settles on 262144.
    bool Reserve(size_t needed) {
        if (needed <= capacity) return true;
        size_t grown = capacity < kTextBufferStart ? kTextBufferStart : capacity;
        while (grown < needed) {
            // Without this test the doubling would overflow to 0 and the loop would never end.
            if (grown > SIZE_MAX / 2) return false;
            grown *= 2;
        }
        auto* bigger = static_cast<uint8_t*>(AllocMemory(grown, 0));
        if (bigger == nullptr) return false;
        // Only the bytes in use are copied; on the first allocation there are none and memory is
        // still null.
        if (count != 0) std::memcpy(bigger, memory, size_t(count));
        FreeMemory(memory);
        memory = bigger;
        capacity = grown;
        return true;
    }
};

// The dumper's callback: 1 accepts the block, 0 refuses it. The count moves on only after a block
// has been stored, so it never includes a failed one.
int WriteChunkData(vlState*, const void* block, size_t size, void* data) {
    auto* sink = static_cast<ChunkSink*>(data);
    if (sink->error != 0) return 0;
    if (sink->record != nullptr) {
        sink->error = WriteBytes(sink->record, block, size);
    } else if (size > SIZE_MAX - size_t(sink->count) || !sink->Reserve(size_t(sink->count) + size)) {
        // Reached when the total would not fit a size_t or when the buffer could not grow.
        sink->error = ERR_MEM;
    } else {
        std::memcpy(sink->memory + sink->count, block, size);
    }
    if (sink->error != 0) return 0;
    sink->count += size;
    return 1;
}

// Writes bytes over earlier ones at `at` and returns to where the writing
// was.
int OverwriteAt(vlFileRecord* record, int64_t at, const void* bytes, size_t count) {
    // Has to be taken before the first seek, which changes record->position.
    const int64_t end = record->position;
    if (!SeekRecord(record, at)) return ERR_WRITE;
    const int code = WriteBytes(record, bytes, count);
    // The way back is tried even after a failed write, and the write's own code takes precedence
    // over ERR_WRITE.
    if (!SeekRecord(record, end)) return code != 0 ? code : ERR_WRITE;
    return code;
}

// ChunkReader is handed a descriptor that only points at the bytes, so the caller must keep the
// chunk alive until this returns.
int LoadChunk(vlState* L, const uint8_t* chunk, size_t size) {
    vlChunkBlock block{chunk, size};
    return vmLoad(L, ChunkReader, &block, nullptr);
}

// Eight hexadecimal digits; false for anything else.
bool ParseHexCount(const uint8_t* text, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        const uint8_t c = text[i];
        uint32_t d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Eight digits of four bits fill the 32 bits exactly, so nothing can overflow. "0000012C"
        // gives 300.
        v = v << 4 | d;
    }
    *value = v;
    return true;
}

// The value of a Base64 character, 64 for '=', -1 for any other.
int Base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // 64 lies just outside the 6-bit range, which lets DecodeBase64 tell padding from data after
    // grouping.
    if (c == '=') return 64;
    return -1;
}

// ---------------------------------------------------------------------------
// Table bodies

struct TableWriter {
    vlState* L;
    vlFileRecord* record;
    int textFlag;
    // Only the first depth entries of path are valid; WriteBody adds its table on entry and
    // removes it on the way out.
    int depth = 0;
    const void* path[VL_TABLE_MAX_NESTING] = {};   // the tables being written, outermost first
};

int WriteBody(TableWriter& w, int index);

// Writes one key record and one value record. Both indices must be absolute, because nested tables
// push onto the same stack. The value's type is tested first, so an entry that is left out writes
// nothing and its key is not even checked.
int WriteEntry(TableWriter& w, int key, int value) {
    vlState* L = w.L;
    const int valueType = vmType(L, value);
    // Booleans and threads are left out, key and all.
    if (valueType == VL_TBOOLEAN || valueType == VL_TTHREAD || valueType == VL_TNIL) return 0;
    int code;
    switch (vmType(L, key)) {
        case VL_TNUMBER: code = WriteNumberRecord(w.record, vmToNumber(L, key)); break;
        case VL_TSTRING: code = WriteStringRecord(w.record, vmToString(L, key), vmStrLen(L, key)); break;
        // A key that is neither a number nor a string fails the whole table, since ReadBody
        // accepts no other key types.
        default: return ERR_WRONGUSAGE;
    }
    if (code != 0) return code;
    switch (valueType) {
        case VL_TNUMBER: return WriteNumberRecord(w.record, vmToNumber(L, value));
        case VL_TSTRING: return WriteStringRecord(w.record, vmToString(L, value), vmStrLen(L, value));
        case VL_TTABLE:
            if ((code = WriteBytes(w.record, &kTable, 1)) != 0) return code;
            return WriteBody(w, value);
        case VL_TFUNCTION:
            if ((code = WriteBytes(w.record, &kFunction, 1)) != 0) return code;
            // The type byte is the same for both function forms, which is why ReadBody has to ask
            // for vlFunctionForm::Detect.
            return WriteFunctionData(L, w.record, value, w.textFlag);
        // The key is kept but the value is not: such an entry reads back as the number 0.
        default:
            // Light and full userdata.
            return WriteNumberRecord(w.record, 0);
    }
}

// A body is its entries followed by one end byte, with no count in front. An empty table is a
// single 0 byte; a table holding only 1 = 2 takes 9 + 9 + 1 = 19 bytes.
int WriteBody(TableWriter& w, int index) {
    vlState* L = w.L;
    const void* self = vmToPointer(L, index);
    // A table that contains itself would be written without end; one
    // nested deeper than the reader accepts could not be read back.
    for (int i = 0; i < w.depth; i++) {
        // Only the enclosing tables are compared. A table that appears twice side by side is
        // legal, is written twice and comes back as two separate tables.
        if (w.path[i] == self) return ERR_WRONGUSAGE;
    }
    // Here depth counts the enclosing tables from 0, while ReadBody counts the current one from 1,
    // so both sides accept exactly VL_TABLE_MAX_NESTING levels.
    if (w.depth == VL_TABLE_MAX_NESTING || !vmCheckStack(L, 3)) return ERR_WRONGUSAGE;
    w.path[w.depth++] = self;
    const int base = vmGetTop(L);
    int code = 0;
    vmPushNil(L);
    // The code is tested first, so after a failed entry the traversal is not advanced again.
    while (code == 0 && vmNext(L, index)) {
        code = WriteEntry(w, base + 1, base + 2);
        vmSetTop(L, base + 1);   // the key stays for the traversal
    }
    // Runs after a failure as well, so the stack and the path are restored on each way out of the
    // loop.
    vmSetTop(L, base);
    w.depth--;
    if (code != 0) return code;
    return WriteBytes(w.record, &kEnd, 1);
}

// On success the new table is left on top of the stack. On failure the table and perhaps a key
// stay there, and the callers simply pass the code on.
int ReadBody(vlState* L, vlFileRecord* record, int depth) {
    if (!vmCheckStack(L, 3)) return ERR_READTABLE;
    vmNewTable(L);
    // An absolute index, since the key and the value are pushed above the table before it is used.
    const int table = vmGetTop(L);
    for (;;) {
        uint8_t type;
        if (const int code = ReadBytes(record, &type, 1); code != 0) return code;
        // The end byte counts only where a key could start; in a value's place it falls to the
        // default case and is an error.
        if (type == kEnd) return 0;

        int code;
        if (type == kNumber) {
            double key;
            if ((code = ReadNumber(record, &key)) != 0) return code;
            if (std::isnan(key)) return ERR_READTABLE;   // no table takes it
            vmPushNumber(L, key);
        } else if (type == kString) {
            if ((code = PushStringRecord(L, record)) != 0) return code;
        } else {
            return ERR_READTABLE;
        }

        if ((code = ReadBytes(record, &type, 1)) != 0) return code;
        switch (type) {
            case kNumber: {
                double value;
                if ((code = ReadNumber(record, &value)) == 0) vmPushNumber(L, value);
                break;
            }
            case kString: code = PushStringRecord(L, record); break;
            case kTable:
                // The nesting limit keeps a crafted or damaged file from recursing until the
                // native stack runs out.
                code = depth == VL_TABLE_MAX_NESTING ? ERR_READTABLE : ReadBody(L, record, depth + 1);
                break;
            case kFunction: code = ReadFunctionData(L, record, vlFunctionForm::Detect); break;
            default: code = ERR_READTABLE; break;
        }
        if (code != 0) return code;
        // Takes the key and the value off the stack, so each round starts with the table on top
        // and the three slots reserved above are enough. A repeated key replaces the earlier
        // value.
        vmRawSet(L, table);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Base64

int DecodeBase64(const uint8_t* text, size_t size, uint8_t* out, size_t* outSize) {
    // Each group of four characters yields up to three bytes, and out must have room for them.
    // "QUI=" has the values 16, 20, 8 and padding, and gives 65 and 66. *outSize is set only on
    // success.
    size_t n = 0;
    int group[4];
    int have = 0;
    for (size_t i = 0; i < size; i++) {
        // Skips spaces and control characters, among them the line feeds WriteTextChunkRecord
        // inserts. They do not count towards a group.
        if (text[i] < 33) continue;
        const int v = Base64Value(text[i]);
        if (v < 0) return ERR_BADBASE64;
        group[have++] = v;
        if (have < 4) continue;
        have = 0;
        // Padding stands only in the last two places.
        if (group[0] == 64 || group[1] == 64) return ERR_BADBASE64;
        out[n++] = uint8_t(group[0] << 2 | group[1] >> 4);
        if (group[2] == 64) {
            *outSize = n;
            return 0;
        }
        // The cast drops the upper bits of group[1], which already went into the byte before.
        out[n++] = uint8_t(group[1] << 4 | group[2] >> 2);
        if (group[3] == 64) {
            *outSize = n;
            return 0;
        }
        out[n++] = uint8_t(group[2] << 6 | group[3]);
    }
    // One to three characters left over are an error; empty text is not, and decodes to no bytes.
    if (have != 0) return ERR_BADBASE64;
    *outSize = n;
    return 0;
}

int WriteTextChunkRecord(vlFileRecord* record, const uint8_t* chunk, size_t size) {
    // The length precedes the text, so it is worked out beforehand and must match what the loop
    // writes. 100 bytes make 34 groups, or 136 characters, plus 135 / 72 = 1 line feed: 137,
    // written as "00000089".
    const uint64_t chars = (uint64_t(size) + 2) / 3 * 4;
    // The "- 1" is there because a full last line gets no line feed: 54 bytes make 72 characters
    // and no break.
    const uint64_t count = chars == 0 ? 0 : chars + (chars - 1) / VL_BASE64_LINE;
    if (count > UINT32_MAX) return ERR_WRITE;
    char head[9];
    std::snprintf(head, sizeof head, "%.8" PRIx32, uint32_t(count));
    if (const int code = WriteBytes(record, head, 8); code != 0) return code;

    // Written in blocks; a line feed goes before the 73rd character of a line.
    char block[4096];
    size_t used = 0;
    size_t column = 0;
    for (size_t i = 0; i < size; i += 3) {
        const size_t left = size - i;
        // Missing bytes of the last group count as zero. The single byte 0x41 gives v = 0x410000,
        // whose first two 6-bit values are both 16, so the result is "QQ==".
        const uint32_t v = uint32_t(chunk[i]) << 16 | (left > 1 ? uint32_t(chunk[i + 1]) << 8 : 0) |
                           (left > 2 ? uint32_t(chunk[i + 2]) : 0);
        const char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], left > 1 ? kBase64[(v >> 6) & 63] : '=',
                              left > 2 ? kBase64[v & 63] : '='};
        for (char c : quad) {
            // The column carries over from one block to the next, so flushing does not move the
            // line breaks.
            if (column == VL_BASE64_LINE) {
                block[used++] = '\n';
                column = 0;
            }
            block[used++] = c;
            column++;
        }
        // One group adds at most 8 bytes even if each character brought a line feed, so flushing
        // beyond 4080 keeps the block from overflowing.
        if (used > sizeof block - 16) {
            if (const int code = WriteBytes(record, block, used); code != 0) return code;
            used = 0;
        }
    }
    return WriteBytes(record, block, used);
}

// ---------------------------------------------------------------------------
// Functions

int WriteFunctionData(vlState* L, vlFileRecord* record, int index, int textFlag) {
    ChunkSink sink;
    if (textFlag != 0) {
        // The text form needs the chunk's size before its first byte is written, so the whole
        // chunk is collected in memory first.
        if (!sink.Reserve(kTextBufferStart)) return ERR_MEM;
        if (const int code = DumpTopFunction(L, index, WriteChunkData, &sink); code != 0) return code;
        if (sink.error != 0) return sink.error;
        return WriteTextChunkRecord(record, sink.memory, size_t(sink.count));
    }
    // The count goes in front of the chunk, which is written as the dumper
    // makes it; a placeholder holds its place until it is known.
    const int64_t start = record->position;
    static const uint8_t kPlaceholder[4] = {0, 0, 0, 0};
    if (const int code = WriteBytes(record, kPlaceholder, 4); code != 0) return code;
    // From here on the sink writes to the file. The placeholder did not pass through it, so
    // sink.count covers the chunk alone.
    sink.record = record;
    if (const int code = DumpTopFunction(L, index, WriteChunkData, &sink); code != 0) return code;
    if (sink.error != 0) return sink.error;
    if (sink.count > UINT32_MAX) return ERR_WRITE;
    uint8_t count[4];
    StoreBigEndian(count, 4, uint32_t(sink.count));
    // OverwriteAt leaves the position behind the chunk, where a surrounding table goes on with its
    // next entry.
    return OverwriteAt(record, start, count, 4);
}

int ReadFunctionData(vlState* L, vlFileRecord* record, vlFunctionForm form) {
    // The binary form's count is 4 bytes, the text form's 8; in a table the
    // first 8 bytes tell the forms apart.
    uint8_t head[8];
    const size_t headSize = form == vlFunctionForm::Binary ? 4 : 8;
    if (const int code = ReadBytes(record, head, headSize); code != 0) return code;
    const bool binary = form == vlFunctionForm::Binary ||
                        (form == vlFunctionForm::Detect && std::memcmp(head + 4, kChunkSignature, 4) == 0);

    if (binary) {
        const uint32_t n = uint32_t(LoadBigEndian(head, 4));
        // In a table the chunk's first bytes have been read already.
        const size_t taken = std::min<size_t>(headSize - 4, n);
        if (n - taken > BytesLeft(record)) return ERR_READRANGE;
        // At least one byte is requested, so a null block can only mean a failed allocation.
        vlScopedBlock chunk{AllocMemory(n != 0 ? n : 1, 0)};
        if (chunk.block == nullptr) return ERR_MEM;
        auto* bytes = static_cast<uint8_t*>(chunk.block);
        std::memcpy(bytes, head + 4, taken);
        if (const int code = ReadBytes(record, bytes + taken, n - taken); code != 0) return code;
        return LoadChunk(L, bytes, n);
    }

    uint32_t n;
    if (!ParseHexCount(head, &n)) return ERR_READFUNC;
    // Here n counts the characters of the text, line feeds included, not the bytes of the chunk.
    if (n > BytesLeft(record)) return ERR_READRANGE;
    vlScopedBlock text{AllocMemory(n != 0 ? n : 1, 0)};
    if (text.block == nullptr) return ERR_MEM;
    if (const int code = ReadBytes(record, text.block, n); code != 0) return code;
    // Enough for three bytes from each four characters: a text of 137 gets 34 * 3 + 3 = 105 bytes
    // for a chunk of 100.
    vlScopedBlock chunk{AllocMemory(size_t(n) / 4 * 3 + 3, 0)};
    if (chunk.block == nullptr) return ERR_MEM;
    size_t size;
    const int code = DecodeBase64(static_cast<const uint8_t*>(text.block), n, static_cast<uint8_t*>(chunk.block), &size);
    if (code != 0) return code;
    FreeMemory(text.block);
    // Cleared so that the scoped block does not hold a pointer already freed.
    text.block = nullptr;
    return LoadChunk(L, static_cast<const uint8_t*>(chunk.block), size);
}

int WriteTableData(vlState* L, int index, vlFileRecord* record, int textFlag) {
    // WriteBody pushes onto the stack, which would shift a relative index. With five values on the
    // stack -1 becomes 5; VL_REGISTRYINDEX and anything below it are left alone.
    if (index < 0 && index > VL_REGISTRYINDEX) index = vmGetTop(L) + 1 + index;
    TableWriter w{L, record, textFlag};
    return WriteBody(w, index);
}

int ReadTableData(vlState* L, vlFileRecord* record) { return ReadBody(L, record, 1); }

// ---------------------------------------------------------------------------
// Commands

namespace {

// The file object a writing command names, with the file's magic written.
int StartWriting(const vlObjectId& id, const char* magic, vlFileRecord** record) {
    if (const int code = FindWritableFile(id, record); code != 0) return code;
    // Exactly four bytes are written, so the magic's terminator stays out of the file.
    return WriteBytes(*record, magic, 4);
}

// The file object a reading command names, with the magic that follows.
int StartReading(vlState* L, vlFileRecord** record, char magic[4]) {
    CheckArgs(L, 1, 1);
    const vlObjectId id = GetObjectIdArg(L, 1);
    if (const int code = FindReadableFile(id, record); code != 0) return code;
    return ReadBytes(*record, magic, 4);
}

}  // namespace

int WriteTableCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    const vlObjectId id = GetObjectIdArg(L, 1);
    const int32_t textFlag = TruncInt32NaNMin(OptNumber(L, 3, 0));
    // The arguments are checked before StartWriting, so a wrong table argument leaves the file
    // without a stray magic.
    CheckTable(L, 2);
    vlFileRecord* record;
    if (const int code = StartWriting(id, "VLT0", &record); code != 0) return code;
    return WriteTableData(L, 2, record, textFlag);
}

int ReadTableCommand(vlState* L) {
    vlFileRecord* record;
    char magic[4];
    if (const int code = StartReading(L, &record, magic); code != 0) return code;
    // The magic is four raw bytes without a terminator, hence memcmp and not a string comparison.
    if (std::memcmp(magic, "VLT0", 4) != 0) return ERR_READTABLE;
    if (const int code = ReadTableData(L, record); code != 0) return code;
    // One result: the table ReadBody left on top of the stack.
    return 1;
}

int WriteFunctionCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    const vlObjectId id = GetObjectIdArg(L, 1);
    // Any number other than 0 selects the text form, and the same flag picks both the magic and
    // the layout, which must agree.
    const int textFlag = OptNumber(L, 3, 0) != 0 ? 1 : 0;
    CheckFunction(L, 2);
    vlFileRecord* record;
    if (const int code = StartWriting(id, textFlag != 0 ? "VLF1" : "VLF0", &record); code != 0) return code;
    return WriteFunctionData(L, record, 2, textFlag);
}

int ReadFunctionCommand(vlState* L) {
    vlFileRecord* record;
    char magic[4];
    if (const int code = StartReading(L, &record, magic); code != 0) return code;
    // The magic settles the form here, so nothing has to be detected from the data as it is inside
    // a table.
    vlFunctionForm form;
    if (std::memcmp(magic, "VLF0", 4) == 0) form = vlFunctionForm::Binary;
    else if (std::memcmp(magic, "VLF1", 4) == 0) form = vlFunctionForm::Text;
    else return ERR_READFUNC;
    if (const int code = ReadFunctionData(L, record, form); code != 0) return code;
    return 1;
}
