// The memblock library: allocation, big-endian Peek and Poke, FillMem,
// CopyMem, the transfers to and from file objects and DumpMem.

#include "libs/memblock.h"

#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/libnames.h"
#include "libs/doslib.h"
#include "pixel/byteorder.h"
#include "platform/locale.h"
#include "platform/platform.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Gives scripts blocks of raw memory, each kept as a vlMemBlock in one linked list. A command
// reads its arguments, finds its block by walking that list, checks the range with InBlock and
// only then touches the bytes. AllocMem appends to the list, while FreeMem and FreeAllMemBlocks
// take blocks out of it before releasing them, so the list does not keep a pointer to freed
// memory. Commands return an error code on failure, otherwise the number of results they pushed.
vlObjectHeader* MemBlockList = nullptr;

namespace {

// Offsets and counts: 64-bit integers, so that sums of them cannot wrap.
int64_t Int64Arg(vlState* L, int index) { return TruncInt64NaNMin(CheckNumber(L, index)); }
// The default stands in only for an argument that is absent altogether; an explicit nil still goes
// to Int64Arg and its number check.
int64_t OptInt64Arg(vlState* L, int index, int64_t def) {
    return vmType(L, index) == VL_TNONE ? def : Int64Arg(L, index);
}

// count bytes from offset lie inside a block of size bytes.
bool InBlock(int64_t offset, int64_t count, int64_t size) {
    // Testing count <= size first keeps size - count from going negative, and no sum of offset and
    // count is formed. With size 16 and count 4, offset 12 passes (12 <= 12) and offset 13 fails.
    // A count of 0 is accepted up to offset 16, so callers that need a byte at offset must ask for
    // one.
    return offset >= 0 && count >= 0 && count <= size && offset <= size - count;
}

// Bytes of the integer width types; 0 for any other type.
int WidthOf(int32_t type) {
    // VL_MEMTYPE_STRING falls to the default too, so Peek and Poke must handle text before they
    // ask for a width, and FillMem rejects it.
    switch (type) {
        case VL_MEMTYPE_INTEGER: return 4;
        case VL_MEMTYPE_SHORT: return 2;
        case VL_MEMTYPE_BYTE: return 1;
        default: return 0;
    }
}

void Unlink(vlMemBlock* block) {
    // Walking the address of each link, not the blocks themselves, lets the list head be changed
    // by the same assignment as a next field. A block that is not in the list leaves everything as
    // it was.
    for (vlObjectHeader** link = &MemBlockList; *link != nullptr; link = &(*link)->next) {
        if (*link == block) {
            *link = block->next;
            return;
        }
    }
}

// Expects a block that is already unlinked. The bytes and the object data go first, because their
// pointers live in the record freed last.
void FreeBlock(vlState* L, vlMemBlock* block) {
    FreeMemory(block->bytes);
    FreeObjectDataList(L, &block->data);
    FreeMemory(block);
}

int BlockArg(vlState* L, int index, vlMemBlock** block) {
    const vlObjectId id = GetObjectIdArg(L, index);
    return FindMemBlock(&id, block);
}

int AllocMem(vlState* L) {
    CheckArgs(L, 2, 2);
    const vlNewObjectId id = GetNewObjectIdArg(L, 1);
    const int32_t size = CheckInteger(L, 2);
    if (!id.automatic) {
        // A numbered block replaces the one that already has its number, so a number names at most
        // one block. Blocks with a handle are passed over: they carry number 0 and would otherwise
        // be mistaken for a block numbered 0.
        for (vlObjectHeader* o = MemBlockList; o != nullptr; o = o->next) {
            if (o->handle == nullptr && o->number == id.number) {
                auto* old = static_cast<vlMemBlock*>(o);
                Unlink(old);
                FreeBlock(L, old);
                // The walk must end here, because o now points at freed memory and its next field
                // can no longer be read.
                break;
            }
        }
    }
    // A negative size is one no allocation gives.
    if (size < 0) return ERR_MEM;
    // Cleared: a script reads a new block before it writes it, and must
    // never see what the memory held before.
    auto* data = static_cast<uint8_t*>(AllocMemory(size_t(size), 1));
    auto* block = static_cast<vlMemBlock*>(AllocMemory(sizeof(vlMemBlock), 1));
    // Either allocation may have failed alone, so both pointers are released and the one that
    // succeeded is not leaked.
    if (data == nullptr || block == nullptr) {
        FreeMemory(data);
        FreeMemory(block);
        return ERR_MEM;
    }
    // The next and data fields are not set here: they rely on the cleared allocation, and next
    // must be null because the block becomes the end of the list.
    block->type = VL_OBJ_MEMORY;
    block->number = id.automatic ? 0 : id.number;
    block->handle = id.automatic ? NewObjectHandle() : nullptr;
    block->size = size;
    block->bytes = data;
    vlObjectHeader** tail = &MemBlockList;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = block;
    // Only an automatic block has a result, the handle by which the script names it from now on; a
    // numbered one is found again by its number.
    if (id.automatic) {
        vmPushLightPointer(L, block->handle);
        return 1;
    }
    return 0;
}

int FreeMem(vlState* L) {
    CheckArgs(L, 1, 1);
    vlMemBlock* block;
    if (const int code = BlockArg(L, 1, &block); code != 0) return code;
    // The block leaves the list before it is freed, since Unlink compares and reads the block's
    // own fields.
    Unlink(block);
    FreeBlock(L, block);
    return 0;
}

int Peek(vlState* L) {
    CheckArgs(L, 2, 4);
    const int64_t offset = Int64Arg(L, 2);
    const int32_t type = OptInteger(L, 3, VL_MEMTYPE_INTEGER);
    const int64_t length = OptInt64Arg(L, 4, 0);
    vlMemBlock* block;
    if (const int code = BlockArg(L, 1, &block); code != 0) return code;
    if (offset < 0) return ERR_MEMRANGE;
    if (type == VL_MEMTYPE_STRING) {
        if (length < 0) return ERR_WRONGUSAGE;
        if (length == 0) {
            // The printable text from offset: up to the first byte that is
            // no graphic character, blank, tab, line feed or carriage
            // return, or the end of the block.
            if (offset >= block->size) return ERR_MEMRANGE;
            // The scan works on a copy of offset, so that end - offset gives the length. If the
            // first byte already stops it, the result is an empty string, not an error.
            int64_t end = offset;
            while (end < block->size) {
                const uint8_t c = block->bytes[end];
                if (!IsGraphChar(c) && c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
                end++;
            }
            vmPushLString(L, reinterpret_cast<const char*>(block->bytes + offset), size_t(end - offset));
            return 1;
        }
        // An explicit length takes the bytes as they are, zeros and control characters included,
        // but the whole range has to lie inside the block.
        if (!InBlock(offset, length, block->size)) return ERR_MEMRANGE;
        vmPushLString(L, reinterpret_cast<const char*>(block->bytes + offset), size_t(length));
        return 1;
    }
    const int width = WidthOf(type);
    if (width == 0) return ERR_WRONGUSAGE;
    if (!InBlock(offset, width, block->size)) return ERR_MEMRANGE;
    vmPushNumber(L, double(LoadBigEndian(block->bytes + offset, width)));
    return 1;
}

int Poke(vlState* L) {
    CheckArgs(L, 3, 4);
    const int64_t offset = Int64Arg(L, 2);
    const int32_t type = OptInteger(L, 4, VL_MEMTYPE_INTEGER);
    size_t textLength = 0;
    const char* text = nullptr;
    uint32_t value = 0;
    // The type decides how argument 3 is read, so argument 4 has to be known first. A negative
    // integer is stored by its bit pattern: -1 becomes 0xffffffff.
    if (type == VL_MEMTYPE_STRING) text = CheckString(L, 3, &textLength);
    else value = uint32_t(CheckInteger(L, 3));
    vlMemBlock* block;
    if (const int code = BlockArg(L, 1, &block); code != 0) return code;
    if (offset < 0) return ERR_MEMRANGE;
    if (type == VL_MEMTYPE_STRING) {
        // The text and its terminating zero must fit.
        if (textLength >= uint64_t(INT64_MAX) || !InBlock(offset, int64_t(textLength) + 1, block->size)) {
            return ERR_MEMRANGE;
        }
        // The copy goes by length, so zeros within the text are written too. In a block of 8 bytes
        // "abc" needs 4: offset 4 passes the check above and offset 5 does not.
        std::memcpy(block->bytes + offset, text, textLength);
        block->bytes[offset + int64_t(textLength)] = 0;
        return 0;
    }
    const int width = WidthOf(type);
    if (width == 0) return ERR_WRONGUSAGE;
    if (!InBlock(offset, width, block->size)) return ERR_MEMRANGE;
    StoreBigEndian(block->bytes + offset, width, value);
    return 0;
}

int FillMem(vlState* L) {
    CheckArgs(L, 3, 5);
    const uint32_t value = uint32_t(CheckInteger(L, 2));
    const int64_t count = Int64Arg(L, 3);
    const int64_t offset = OptInt64Arg(L, 4, 0);
    const int32_t type = OptInteger(L, 5, VL_MEMTYPE_BYTE);
    vlMemBlock* block;
    if (const int code = BlockArg(L, 1, &block); code != 0) return code;
    // Nothing to fill counts as success, but only after the block was found; offset and type are
    // not looked at in that case.
    if (count <= 0) return 0;
    if (!InBlock(offset, count, block->size)) return ERR_MEMRANGE;
    const int width = WidthOf(type);
    if (width == 0) return ERR_WRONGUSAGE;
    // The count is in bytes, not in elements, and both it and the offset must be multiples of the
    // width. With 4-byte integers, count 8 at offset 4 writes two values, while count 6 is refused
    // before anything is written.
    if (count % width != 0 || offset % width != 0) return ERR_WRONGUSAGE;
    uint8_t* p = block->bytes + offset;
    if (width == 1) {
        // Only the low byte of the value is used, so 0x1ff fills with 0xff.
        std::memset(p, int(value & 0xff), size_t(count));
        return 0;
    }
    for (int64_t i = 0; i < count; i += width) StoreBigEndian(p + i, width, value);
    return 0;
}

int CopyMem(vlState* L) {
    CheckArgs(L, 3, 5);
    const vlObjectId source = GetObjectIdArg(L, 1);
    const vlObjectId target = GetObjectIdArg(L, 2);
    const int64_t count = Int64Arg(L, 3);
    const int64_t sourceOffset = OptInt64Arg(L, 4, 0);
    const int64_t targetOffset = OptInt64Arg(L, 5, 0);
    // This return comes before the look-ups, so a copy of no bytes succeeds even when an id names
    // no block.
    if (count <= 0) return 0;
    if (sourceOffset < 0 || targetOffset < 0) return ERR_MEMRANGE;
    // A block cannot be copied onto itself.
    if (source == target) return ERR_WRONGUSAGE;
    vlMemBlock* from;
    vlMemBlock* to;
    // The source is looked up first, so it is the one reported when neither block exists.
    if (const int code = FindMemBlock(&source, &from); code != 0) return code;
    if (const int code = FindMemBlock(&target, &to); code != 0) return code;
    if (!InBlock(sourceOffset, count, from->size) || !InBlock(targetOffset, count, to->size)) return ERR_MEMRANGE;
    std::memmove(to->bytes + targetOffset, from->bytes + sourceOffset, size_t(count));
    return 0;
}

// The arguments ReadMem and WriteMem share: the file, the block, how many
// bytes and where in the block.
struct TransferArgs {
    // GetTransferArgs fills these members by position, so their order has to stay the order of the
    // script arguments.
    vlObjectId file, block;
    int64_t count, offset;
};

TransferArgs GetTransferArgs(vlState* L) {
    CheckArgs(L, 3, 4);
    // A braced list is evaluated left to right, so the first bad argument
    // is the one reported.
    return {GetObjectIdArg(L, 1), GetObjectIdArg(L, 2), Int64Arg(L, 3), OptInt64Arg(L, 4, 0)};
}

int ReadMem(vlState* L) {
    const TransferArgs a = GetTransferArgs(L);
    // A count of 0 or less succeeds before the file, the block or the offset is examined; WriteMem
    // does the same.
    if (a.count <= 0) return 0;
    if (a.offset < 0) return ERR_WRONGUSAGE;
    vlFileRecord* file;
    vlMemBlock* block;
    if (const int code = FindFile(&a.file, &file); code != 0) return code;
    if (const int code = FindMemBlock(&a.block, &block); code != 0) return code;
    if (file->access == VL_ACCESS_WRITE) return ERR_WRITEONLY;
    // The range is checked before the file is read, so a refused transfer consumes nothing from
    // the file.
    if (!InBlock(a.offset, a.count, block->size)) return ERR_MEMRANGE;
    return ReadFileData(file, file->file, block->bytes + a.offset, 1, size_t(a.count));
}

int WriteMem(vlState* L) {
    const TransferArgs a = GetTransferArgs(L);
    if (a.count <= 0) return 0;
    if (a.offset < 0) return ERR_WRONGUSAGE;
    vlMemBlock* block;
    vlFileRecord* file;
    // The block is looked up before the file, the reverse of ReadMem, which decides the error
    // given when both are missing.
    if (const int code = FindMemBlock(&a.block, &block); code != 0) return code;
    if (const int code = FindFile(&a.file, &file); code != 0) return code;
    if (file->access == VL_ACCESS_READ) return ERR_READONLY;
    if (!InBlock(a.offset, a.count, block->size)) return ERR_MEMRANGE;
    return WriteFileData(file, file->file, block->bytes + a.offset, size_t(a.count));
}

// Lines of 16 bytes: the offset, the bytes in hexadecimal (three blanks
// for each byte a short last line lacks), then the bytes as characters.
int DumpMem(vlState* L) {
    CheckArgs(L, 1, 3);
    int64_t count = OptInt64Arg(L, 2, 0);
    const int64_t offset = OptInt64Arg(L, 3, 0);
    vlMemBlock* block;
    if (const int code = BlockArg(L, 1, &block); code != 0) return code;
    if (offset < 0) return ERR_WRONGUSAGE;
    // The default is the size of the whole block, not what remains after offset, so it passes the
    // range check only with offset 0. An empty block then prints no lines.
    if (count <= 0) count = block->size;
    if (!InBlock(offset, count, block->size)) return ERR_MEMRANGE;
    for (int64_t line = 0; line < count; line += 16) {
        // For a count of 20 the first line has 16 bytes and the second has 4.
        const int n = count - line < 16 ? int(count - line) : 16;
        const uint8_t* p = block->bytes + offset + line;
        char text[16 * 3 + 16 + 16];
        // The line needs 10 characters for the offset, 48 for the hexadecimal part, up to 16 for
        // the text, then the line feed and the zero: 76 of the 80 bytes in text. A wider layout
        // needs a larger array.
        int at = std::snprintf(text, sizeof text, "%.8x: ", unsigned(offset + line));
        for (int i = 0; i < 16; i++) {
            if (i < n) at += std::snprintf(text + at, sizeof text - size_t(at), "%.2x ", p[i]);
            else at += std::snprintf(text + at, sizeof text - size_t(at), "   ");
        }
        for (int i = 0; i < n; i++) text[at++] = IsGraphChar(p[i]) || p[i] == ' ' ? char(p[i]) : '.';
        text[at++] = '\n';
        text[at] = '\0';
        vlHost.ShowMessage(text);
    }
    return 0;
}

}  // namespace

// The pair of null pointers ends the table, so new commands go above it.
const vlCommandEntry vlMemBlockCommands[] = {
    {"AllocMem", AllocMem},
    {"FreeMem", FreeMem},
    {"Poke", Poke},
    {"Peek", Peek},
    {"FillMem", FillMem},
    {"CopyMem", CopyMem},
    {"ReadMem", ReadMem},
    {"WriteMem", WriteMem},
    {"DumpMem", DumpMem},
    {nullptr, nullptr},
};

int FindMemBlock(const vlObjectId* id, vlMemBlock** block) {
    *block = nullptr;
    // Handle and number must both match. A numbered id has a null handle, so it cannot match an
    // automatic block, whose number is 0.
    for (vlObjectHeader* o = MemBlockList; o != nullptr; o = o->next) {
        if (o->handle == id->handle && o->number == id->number) {
            *block = static_cast<vlMemBlock*>(o);
            return 0;
        }
    }
    if (id->handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id->number);
    return ERR_FINDMEMBLK;
}

int InitMemBlockLib(vlState* L) {
    vmPushValue(L, VL_GLOBALSINDEX);
    RegisterCommandTable(L, nullptr, vlMemBlockCommands, 0);
    // Drops the globals table pushed above, leaving the stack as it was found.
    vmSetTop(L, -2);
    if (const int code = RegisterLibraryName(vlMemBlockCommands, "memblock"); code != 0) return code;
    return RegisterObjectList(&MemBlockList);
}

void FreeAllMemBlocks(vlState* L) {
    while (MemBlockList != nullptr) {
        // The head is moved on before the block is freed, because next lives in the block. That
        // also makes a search with Unlink unnecessary.
        auto* block = static_cast<vlMemBlock*>(MemBlockList);
        MemBlockList = block->next;
        FreeBlock(L, block);
    }
}
