// Bytecode chunks: the buffered input stream over a reader callback, the
// loader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

// Returns the next block of the chunk and its size, or NULL / size 0 at the
// end. The block must stay valid until the next call.
using vlChunkReader = const char* (*)(vlState* L, void* data, size_t* size);
// Receives the next block of a chunk being written; the result is ignored.
using vlChunkWriter = int (*)(vlState* L, const void* block, size_t size, void* data);

// A chunk held in one block of memory. `ChunkReader` hands out the whole
// block at its first call and sets `size` to 0, so every later call ends the
// chunk; use a fresh record for every load.
struct vlChunkBlock {
    const void* data;
    size_t size;
};
const char* ChunkReader(vlState* L, void* block, size_t* size);

struct vlInputStream {
    size_t n;               // bytes left in the current block
    const char* p;          // read position
    vlChunkReader reader;
    void* data;
    const char* name;
};

void StreamInit(vlInputStream* z, vlChunkReader reader, void* data, const char* name);
int StreamFill(vlInputStream* z);
int StreamPeek(vlInputStream* z);
size_t StreamRead(vlInputStream* z, void* dest, size_t n);

// Reads a whole chunk; throws the loader's ERR codes. The caller wraps the
// main prototype in a closure.
vlProto* LoadChunkRecords(vlState* L, vlInputStream* z, vlScratchBuffer* buff);

// Loads a chunk under a protected call and pushes its main closure; returns
// 0 or the ERR code (nothing pushed then).
int ProtectedLoad(vlState* L, vlInputStream* z);

// Writes the function at stack slot `fn` as a chunk; ERR_NOVLFUNC for a
// native function.
int DumpFunction(vlState* L, const vlValue* fn, vlChunkWriter writer, void* data);
void WriteChunk(vlState* L, const vlProto* p, vlChunkWriter writer, void* data);

constexpr uint8_t NativeByteOrder() { return 0; }   // chunks are written big-endian
constexpr double VL_TESTNUMBER = 31415926.535897933;
