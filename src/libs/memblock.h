// The memblock library: numbered blocks of raw bytes for scripts. Integers
// of 1, 2 and 4 bytes are big-endian; texts go in with a terminating zero.
// Blocks also exchange bytes with the dos library's file objects (in its
// IO mode, keeping their position and size) and print a hex dump to the
// message output.
//
// Every offset and count is read as a 64-bit integer and every range check
// is done in 64 bits, so no value near the 32-bit limits reaches outside a
// block. No command changes a block before its checks have passed.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "vm/auxlib.h"
#include "vm/object.h"

// The width types of Peek, Poke and FillMem (the system library's
// #INTEGER, #STRING, #SHORT and #BYTE).
constexpr int32_t VL_MEMTYPE_INTEGER = 1;   // 4 bytes
constexpr int32_t VL_MEMTYPE_STRING = 3;    // text (Peek and Poke)
constexpr int32_t VL_MEMTYPE_SHORT = 6;     // 2 bytes
constexpr int32_t VL_MEMTYPE_BYTE = 7;      // 1 byte

// A memory block (type VL_OBJ_MEMORY), kept in MemBlockList.
struct vlMemBlock : vlObjectHeader {
    int32_t size;     // bytes, 0 or more
    // The bytes, from AllocMemory, not cleared. (The header's data is the
    // object data.)
    uint8_t* bytes;
};

extern vlObjectHeader* MemBlockList;
extern const vlCommandEntry vlMemBlockCommands[];

// Registers the "memblock" library and its object list. 0 or ERR_MEM.
int InitMemBlockLib(vlState* L);
// Frees every memory block, its bytes and its object data.
void FreeAllMemBlocks(vlState* L);

// The block an id names: 0 and *block, or ERR_FINDARRAY for an automatic id
// (handle set), else ERR_FINDMEMBLK with the id number as error argument.
int FindMemBlock(const vlObjectId* id, vlMemBlock** block);
