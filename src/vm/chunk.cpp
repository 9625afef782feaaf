// Bytecode chunks: the buffered stream over a reader callback, the loader
// that turns a chunk into prototypes, and the writer that turns a prototype
// back into a chunk.
//
// Multi-byte numbers in a chunk are big-endian when its byte-order byte is 0
// and little-endian otherwise. They are always assembled from bytes with
// shifts, so the host's own byte order never matters.

#include "vm/chunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "vm/call.h"
#include "vm/func.h"
#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/verify.h"
#include "vm/vstring.h"

// ---------------------------------------------------------------------------
// Input stream

const char* ChunkReader(vlState*, void* block, size_t* size) {
    auto* b = static_cast<vlChunkBlock*>(block);
    *size = b->size;
    b->size = 0;
    return *size != 0 ? static_cast<const char*>(b->data) : nullptr;
}

void StreamInit(vlInputStream* z, vlChunkReader reader, void* data, const char* name) {
    z->n = 0;
    z->p = nullptr;
    z->reader = reader;
    z->data = data;
    z->name = name;
}

int StreamFill(vlInputStream* z) {
    size_t size = 0;
    const char* block = z->reader(nullptr, z->data, &size);
    if (block == nullptr || size == 0) return -1;
    z->n = size - 1;
    z->p = block;
    return static_cast<unsigned char>(*z->p++);
}

int StreamPeek(vlInputStream* z) {
    if (z->n == 0) {
        if (StreamFill(z) == -1) return -1;
        z->n++;   // give the byte StreamFill consumed back
        z->p--;
    }
    return static_cast<unsigned char>(*z->p);
}

size_t StreamRead(vlInputStream* z, void* dest, size_t n) {
    char* out = static_cast<char*>(dest);
    while (n > 0) {
        if (StreamPeek(z) == -1) return n;
        size_t m = std::min(n, z->n);
        std::memcpy(out, z->p, m);
        z->n -= m;
        z->p += m;
        out += m;
        n -= m;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Loader

namespace {

// Function records may nest at most this many levels below the main
// function. Real scripts nest functions a few levels deep; the cap keeps a
// hostile chunk from exhausting the native stack through the recursive
// reader. A deeper record is refused as bad bytecode.
constexpr int kMaxFunctionDepth = 200;

// Arrays and strings are read incrementally: their storage starts at these
// sizes and doubles as the data actually arrives, so a count that promises
// more than the input holds costs no more memory than the input itself.
constexpr int32_t kFirstArrayCapacity = 32;
constexpr size_t kFirstStringCapacity = 256;

constexpr uint8_t kSignature[4] = {0x1B, 'V', 'L', 'B'};
constexpr uint8_t kHeaderSizes[8] = {4, 4, 4, VL_SIZE_OP, VL_SIZE_A, VL_SIZE_B, VL_SIZE_C, 8};
constexpr int32_t kTestInteger = 31415926;

struct LoadState {
    vlState* L;
    vlInputStream* z;
    vlScratchBuffer* buff;
    bool littleEndian;
};

[[noreturn]] void Fail(LoadState* S, int code) { RaiseError(S->L, code); }

uint8_t LoadByte(LoadState* S) {
    vlInputStream* z = S->z;
    int c;
    if (z->n > 0) {
        z->n--;
        c = static_cast<unsigned char>(*z->p++);
    } else {
        c = StreamFill(z);
    }
    if (c == -1) Fail(S, ERR_UNEXPECTEDEOF);
    return static_cast<uint8_t>(c);
}

void LoadBlock(LoadState* S, void* dest, size_t n) {
    if (StreamRead(S->z, dest, n) != 0) Fail(S, ERR_UNEXPECTEDEOF);
}

uint32_t DecodeWord(const uint8_t* b, bool little) {
    if (little)
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint32_t LoadLength(LoadState* S) {
    uint8_t b[4];
    LoadBlock(S, b, 4);
    return DecodeWord(b, S->littleEndian);
}

int32_t LoadInt(LoadState* S) {
    int32_t x = static_cast<int32_t>(LoadLength(S));
    if (x < 0) Fail(S, ERR_BADINTEGER);
    return x;
}

double LoadNumber(LoadState* S) {
    uint8_t b[8];
    LoadBlock(S, b, 8);
    uint64_t bits = 0;
    for (int j = 0; j < 8; j++) {
        int idx = S->littleEndian ? 7 - j : j;
        bits = (bits << 8) | b[idx];
    }
    return std::bit_cast<double>(bits);
}

// Reads a string record into the scratch buffer and interns its first n - 1
// bytes; NULL for a length of 0.
vlString* LoadString(LoadState* S) {
    const uint32_t n = LoadLength(S);
    if (n == 0) return nullptr;
    vlScratchBuffer* buff = S->buff;
    ReserveScratch(S->L, buff, std::min<size_t>(n, kFirstStringCapacity));
    size_t got = 0;
    for (;;) {
        size_t room = std::min<size_t>(n, buff->size) - got;
        LoadBlock(S, buff->buffer + got, room);
        got += room;
        if (got == n) break;
        ReserveScratch(S->L, buff, std::min<size_t>(n, size_t(buff->size) * 2));   // keeps the bytes read
    }
    return InternString(S->L, buff->buffer, n - 1);
}

// Makes room for element `index` of an array that will hold `count`
// elements. Growth stops at the count, so a completed array has exactly
// `count` elements. The prototype's pointer and size always describe the current
// allocation, so a prototype abandoned by an error is freed correctly; new
// elements are zero (nil values, NULL pointers).
template <typename T>
void ReserveElement(LoadState* S, T*& array, int32_t& capacity, int32_t count, int32_t index) {
    if (index < capacity) return;
    int64_t grown = capacity == 0 ? kFirstArrayCapacity : int64_t(capacity) * 2;
    grown = std::min<int64_t>(grown, count);
    void* block = ReallocBlock(S->L, array, size_t(capacity) * sizeof(T), size_t(grown) * sizeof(T));
    std::memset(static_cast<char*>(block) + size_t(capacity) * sizeof(T), 0,
                size_t(grown - capacity) * sizeof(T));
    array = static_cast<T*>(block);
    capacity = static_cast<int32_t>(grown);
}

// Reads `count` 32-bit words straight into an array, decoding them in place.
// Line numbers must not be negative; instruction words may hold anything.
template <typename T>
void LoadWords(LoadState* S, T*& array, int32_t& capacity, int32_t count, bool nonNegative) {
    int32_t done = 0;
    while (done < count) {
        ReserveElement(S, array, capacity, count, done);
        int32_t batch = capacity - done;
        uint8_t* raw = reinterpret_cast<uint8_t*>(array + done);
        size_t missing = StreamRead(S->z, raw, size_t(batch) * 4);
        int32_t arrived = batch - static_cast<int32_t>((missing + 3) / 4);
        for (int32_t j = 0; j < arrived; j++) {
            uint32_t w = DecodeWord(raw + size_t(j) * 4, S->littleEndian);
            if (nonNegative && static_cast<int32_t>(w) < 0) Fail(S, ERR_BADINTEGER);
            array[done + j] = static_cast<T>(w);
        }
        if (missing != 0) Fail(S, ERR_UNEXPECTEDEOF);
        done += batch;
    }
}

vlProto* LoadFunction(LoadState* S, vlString* inheritedSource, int depth);

void LoadLocals(LoadState* S, vlProto* p) {
    const int32_t n = LoadInt(S);
    for (int32_t i = 0; i < n; i++) {
        ReserveElement(S, p->locvars, p->sizelocvars, n, i);
        vlString* name = LoadString(S);
        // The debug interface reads these names; a local needs one.
        if (name == nullptr) Fail(S, ERR_BADBYTECODE);
        p->locvars[i].name = name;
        p->locvars[i].startpc = LoadInt(S);
        p->locvars[i].endpc = LoadInt(S);
    }
}

void LoadUpvalueNames(LoadState* S, vlProto* p) {
    const int32_t n = LoadInt(S);
    if (n != 0 && n != p->nups) Fail(S, ERR_BADUPVALUES);
    for (int32_t i = 0; i < n; i++) {
        ReserveElement(S, p->upvalues, p->sizeupvalues, n, i);
        vlString* name = LoadString(S);
        if (name == nullptr) Fail(S, ERR_BADUPVALUES);
        p->upvalues[i] = name;
    }
}

void LoadConstants(LoadState* S, vlProto* p) {
    const int32_t n = LoadInt(S);
    for (int32_t i = 0; i < n; i++) {
        ReserveElement(S, p->k, p->sizek, n, i);
        vlValue* o = &p->k[i];
        switch (LoadByte(S)) {
        case VL_TNIL:
            SetNil(o);
            break;
        case VL_TNUMBER:
            SetNumber(o, LoadNumber(S));
            break;
        case VL_TSTRING: {
            // A string constant must be a string: the interpreter uses it
            // as one without looking.
            vlString* s = LoadString(S);
            if (s == nullptr) Fail(S, ERR_BADCONSTANT);
            SetString(o, s);
            break;
        }
        default:
            Fail(S, ERR_BADCONSTANT);
        }
    }
}

void LoadNested(LoadState* S, vlProto* p, int depth) {
    const int32_t n = LoadInt(S);
    for (int32_t i = 0; i < n; i++) {
        ReserveElement(S, p->p, p->sizep, n, i);
        p->p[i] = LoadFunction(S, p->source, depth + 1);
    }
}

vlProto* LoadFunction(LoadState* S, vlString* inheritedSource, int depth) {
    if (depth > kMaxFunctionDepth) Fail(S, ERR_BADBYTECODE);
    vlProto* p = NewProto(S->L);
    p->source = LoadString(S);
    if (p->source == nullptr) p->source = inheritedSource;
    p->linedefined = LoadInt(S);
    p->nups = LoadByte(S);
    p->numparams = LoadByte(S);
    p->is_vararg = LoadByte(S);
    p->maxstacksize = LoadByte(S);
    LoadWords(S, p->lineinfo, p->sizelineinfo, LoadInt(S), true);
    LoadLocals(S, p);
    LoadUpvalueNames(S, p);
    LoadConstants(S, p);
    LoadNested(S, p, depth);
    LoadWords(S, p->code, p->sizecode, LoadInt(S), false);
    if (!CheckCode(p)) Fail(S, ERR_BADBYTECODE);
    return p;
}

void LoadHeader(LoadState* S) {
    for (uint8_t expected : kSignature)
        if (LoadByte(S) != expected) Fail(S, ERR_BADSIGNATURE);
    S->littleEndian = LoadByte(S) != 0;
    for (uint8_t expected : kHeaderSizes)
        if (LoadByte(S) != expected) Fail(S, ERR_VMMISMATCH);
    // Only the integer part (truncated toward zero) must be 31415926. The
    // range is tested on the double itself, so NaN and huge values simply
    // fail instead of being converted to an integer.
    const double x = LoadNumber(S);
    if (!(x >= double(kTestInteger) && x < double(kTestInteger) + 1.0)) Fail(S, ERR_UNKNUMFMT);
}

}  // namespace

vlProto* LoadChunkRecords(vlState* L, vlInputStream* z, vlScratchBuffer* buff) {
    LoadState S{L, z, buff, false};
    LoadHeader(&S);
    return LoadFunction(&S, nullptr, 0);
}

namespace {

struct LoadJob {
    vlInputStream* z;
    vlScratchBuffer buff;
};

// A main function that declares upvalues (a single function written out of
// its enclosing one) gets closed upvalues holding nil, so that its
// GETUPVAL and SETUPVAL find the slots the verifier admitted.
vlUpvalue* NewClosedNilUpvalue(vlState* L) {
    auto* uv = static_cast<vlUpvalue*>(AllocObject(L, sizeof(vlUpvalue)));
    SetNil(&uv->value);
    uv->v = &uv->value;
    LinkPoolObject(L, uv, VL_TUPVAL, sizeof(vlUpvalue));
    return uv;
}

void LoadChunkClosure(vlState* L, void* data) {
    auto* job = static_cast<LoadJob*>(data);
    CheckCollection(L);
    vlProto* p = LoadChunkRecords(L, job->z, &job->buff);
    CheckStack(L, 1);
    vlScriptClosure* cl = NewScriptClosure(L, p->nups, &L->globals);
    cl->p = p;
    for (int i = 0; i < p->nups; i++) cl->upvals()[i] = NewClosedNilUpvalue(L);
    SetClosure(L->top, cl);
    L->top++;
}

}  // namespace

int ProtectedLoad(vlState* L, vlInputStream* z) {
    LoadJob job{z, {nullptr, 0}};
    // The collection check before loading can run finalisers, which push
    // frames; a full protected call puts frames and call depth back if one
    // of them fails.
    int status = ProtectedCallCore(L, LoadChunkClosure, &job, SaveStack(L, L->top), L->errfunc);
    FreeScratch(L, &job.buff);
    return status;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

struct DumpState {
    vlState* L;
    vlChunkWriter writer;
    void* data;
};

void DumpBlock(DumpState* D, const void* block, size_t size) {
    // An empty block would read as the end of the chunk to a reader that
    // hands the blocks on unchanged; it carries nothing, so it is not sent.
    if (size == 0) return;
    D->writer(D->L, block, size, D->data);
}

void EncodeWord(uint8_t* out, uint32_t w) {
    out[0] = uint8_t(w >> 24);
    out[1] = uint8_t(w >> 16);
    out[2] = uint8_t(w >> 8);
    out[3] = uint8_t(w);
}

void DumpByte(DumpState* D, uint8_t b) { DumpBlock(D, &b, 1); }

void DumpWord(DumpState* D, uint32_t w) {
    uint8_t b[4];
    EncodeWord(b, w);
    DumpBlock(D, b, 4);
}

void DumpInt(DumpState* D, int32_t x) { DumpWord(D, static_cast<uint32_t>(x)); }

void DumpNumber(DumpState* D, double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    uint8_t b[8];
    for (int j = 0; j < 8; j++) b[j] = uint8_t(bits >> (56 - 8 * j));
    DumpBlock(D, b, 8);
}

void DumpString(DumpState* D, const vlString* s) {
    if (s == nullptr) {
        DumpWord(D, 0);
        return;
    }
    DumpWord(D, s->len + 1);
    DumpBlock(D, s->data(), size_t(s->len) + 1);   // with the terminating zero
}

// A count and then the whole array in one block, big-endian.
template <typename T>
void DumpWords(DumpState* D, const T* array, int32_t count) {
    DumpInt(D, count);
    if (count <= 0) return;
    const size_t bytes = size_t(count) * 4;
    struct Temp {
        vlState* L;
        uint8_t* block;
        size_t size;
        ~Temp() { ReallocBlock(L, block, size, 0); }
    } temp{D->L, static_cast<uint8_t*>(ReallocBlock(D->L, nullptr, 0, bytes)), bytes};
    for (int32_t i = 0; i < count; i++) EncodeWord(temp.block + size_t(i) * 4, static_cast<uint32_t>(array[i]));
    DumpBlock(D, temp.block, bytes);
}

void DumpFunctionRecord(DumpState* D, const vlProto* p, const vlString* parentSource) {
    DumpString(D, p->source == parentSource ? nullptr : p->source);
    DumpInt(D, p->linedefined);
    DumpByte(D, p->nups);
    DumpByte(D, p->numparams);
    DumpByte(D, p->is_vararg);
    DumpByte(D, p->maxstacksize);
    DumpWords(D, p->lineinfo, p->sizelineinfo);

    DumpInt(D, p->sizelocvars);
    for (int32_t i = 0; i < p->sizelocvars; i++) {
        DumpString(D, p->locvars[i].name);
        DumpInt(D, p->locvars[i].startpc);
        DumpInt(D, p->locvars[i].endpc);
    }

    DumpInt(D, p->sizeupvalues);
    for (int32_t i = 0; i < p->sizeupvalues; i++) DumpString(D, p->upvalues[i]);

    DumpInt(D, p->sizek);
    for (int32_t i = 0; i < p->sizek; i++) {
        const vlValue* o = &p->k[i];
        DumpByte(D, static_cast<uint8_t>(o->tt));
        if (o->tt == VL_TNUMBER)
            DumpNumber(D, o->v.n);
        else if (o->tt == VL_TSTRING)
            DumpString(D, StrValue(o));
    }

    DumpInt(D, p->sizep);
    for (int32_t i = 0; i < p->sizep; i++) DumpFunctionRecord(D, p->p[i], p->source);

    DumpWords(D, p->code, p->sizecode);
}

void DumpHeader(DumpState* D) {
    DumpBlock(D, kSignature, sizeof kSignature);
    DumpByte(D, NativeByteOrder());
    for (uint8_t size : kHeaderSizes) DumpByte(D, size);
    DumpNumber(D, VL_TESTNUMBER);
}

}  // namespace

void WriteChunk(vlState* L, const vlProto* p, vlChunkWriter writer, void* data) {
    DumpState D{L, writer, data};
    DumpHeader(&D);
    DumpFunctionRecord(&D, p, nullptr);
}

int DumpFunction(vlState* L, const vlValue* fn, vlChunkWriter writer, void* data) {
    if (fn->tt != VL_TFUNCTION || ClosureValue(fn)->isNative) return ERR_NOVLFUNC;
    WriteChunk(L, AsScript(ClosureValue(fn))->p, writer, data);
    return 0;
}
