// The VM's tagged value and every collectable record: strings, userdata,
// tables, prototypes, closures, upvalues, threads and the global state.
//
// Records are plain structs allocated through ReallocBlock; variable-length
// tails (string bytes, userdata payload, closure upvalues) live directly
// after the fixed part and are reached through the accessors below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vm/errcodes.h"
#include "vm/opcodes.h"

// ---------------------------------------------------------------------------
// Type tags

enum vlType : int32_t {
    VL_TNONE = -1,  // absent stack index; dead key of a weak table
    VL_TNIL = 0,
    VL_TBOOLEAN = 1,
    VL_TLIGHTPTR = 2,
    VL_TNUMBER = 3,
    VL_TSTRING = 4,
    VL_TTABLE = 5,
    VL_TFUNCTION = 6,
    VL_TUSERDATA = 7,
    VL_TTHREAD = 8,
    // Collectable records that never appear as values.
    VL_TPROTO = 9,
    VL_TUPVAL = 10,
};

// Mark bits of vlGCHeader::marks.
constexpr uint8_t VL_MARK_REACHED = 0x01;
constexpr uint8_t VL_MARK_FINALIZE = 0x02;   // userdata: finaliser still due
constexpr uint8_t VL_MARK_WEAKKEYS = 0x02;   // tables
constexpr uint8_t VL_MARK_WEAKVALUES = 0x04; // tables
constexpr uint8_t VL_MARK_FIXED = 0x10;
// Swept by its pool page, whose record holds its reached mark (gc.h).
constexpr uint8_t VL_MARK_PAGED = 0x20;
// Alive since the script started and until the VM closes
// (MakeHeapPermanent, gc.h): counts as marked (with VL_MARK_FIXED), is not
// traversed and is not swept.
constexpr uint8_t VL_MARK_PERMANENT = 0x40;
// A permanent table or native closure that may reference other objects
// since it was written to: traversed in every collection.
constexpr uint8_t VL_MARK_TOUCHED = 0x80;

struct vlState;
struct vlGlobalState;
struct vlTable;
struct vlProto;
struct vlUpvalue;
struct vlCallInfo;
struct vlDebugInfo;

// Head of every collectable object.
struct vlGCHeader {
    vlGCHeader* next;
    uint8_t type;
    uint8_t marks;
};

// ---------------------------------------------------------------------------
// Values

struct vlValue {
    int32_t tt;
    union {
        vlGCHeader* gc;
        void* p;
        double n;
        int32_t b;
    } v;
};
static_assert(sizeof(vlValue) == 16, "vlValue must stay 16 bytes");

inline bool IsCollectable(const vlValue* o) { return o->tt >= VL_TSTRING; }
inline void SetNil(vlValue* o) { o->tt = VL_TNIL; o->v.p = nullptr; }
inline void SetNumber(vlValue* o, double n) { o->tt = VL_TNUMBER; o->v.n = n; }
inline void SetBoolean(vlValue* o, int b) { o->tt = VL_TBOOLEAN; o->v.p = nullptr; o->v.b = b ? 1 : 0; }
inline void SetLightPtr(vlValue* o, void* p) { o->tt = VL_TLIGHTPTR; o->v.p = p; }
inline void SetObject(vlValue* o, int32_t tt, vlGCHeader* g) { o->tt = tt; o->v.gc = g; }

// ---------------------------------------------------------------------------
// Strings (type 4): interned, immutable, byte-exact. The bytes and a
// terminating zero follow the record.

struct vlString : vlGCHeader {
    // 1 from the string's making until it is first stored as a table key
    // (NewKey): while it is set, no table holds the string as a key, and a
    // lookup of it needs to read no node.
    uint8_t neverKey;
    uint32_t hash;
    uint32_t len;
    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

// Userdata (type 7): the payload follows the record, 8-byte aligned.
struct vlUserdata : vlGCHeader {
    vlTable* metatable;
    uint32_t len;
    void* data() { return reinterpret_cast<void*>(this + 1); }
};
static_assert(sizeof(vlUserdata) % 8 == 0, "userdata payload must be 8-byte aligned");

// ---------------------------------------------------------------------------
// Tables (type 5)

struct vlNode {
    vlValue key;
    vlValue value;
    vlNode* next;
};

struct vlTable : vlGCHeader {
    uint8_t flags;       // absent-metamethod bits; 255 for a new table
    uint8_t lsizenode;   // log2 of the hash size; 0 with the shared empty node
    int32_t sizearray;
    vlTable* metatable;
    vlValue* array;
    vlNode* node;
    vlNode* lastfree;
    vlGCHeader* gclist;
};
static_assert(sizeof(vlTable) == 64, "a table record is one cache line");

constexpr int VL_MAXBITS_HASH = 24;             // at most 2^24 nodes
constexpr int VL_MAXARRAY_KEY = 1 << 24;        // integer keys that count for the array part

inline int SizeNode(const vlTable* t) { return 1 << t->lsizenode; }

// ---------------------------------------------------------------------------
// Function prototypes, closures and upvalues

// One op word per instruction, the form of the code the interpreter runs:
// the instruction in the high half, a handler number and byte operands in
// the low half (execute.cpp).
using vlOp = uint64_t;

struct vlLocalVarInfo {
    vlString* name;
    int32_t startpc;
    int32_t endpc;
};

struct vlProto : vlGCHeader {
    vlValue* k;              // constants: nil, number or string
    vlInstruction* code;
    vlProto** p;             // nested prototypes
    int32_t* lineinfo;
    vlOp* ops;               // the interpreter's op words (BuildOps), made at the first run
    vlLocalVarInfo* locvars;
    vlString** upvalues;     // upvalue names
    vlString* source;
    int32_t sizeupvalues;
    int32_t sizek;
    int32_t sizecode;
    int32_t sizelineinfo;
    int32_t sizep;
    int32_t sizelocvars;
    int32_t linedefined;
    vlGCHeader* gclist;
    uint8_t nups;
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;
};

// A native command handler: returns a result count (0..999), an ERR code, or
// -1/-2 for a label-jump request.
using vlCFunction = int (*)(vlState* L);

struct vlClosureHeader : vlGCHeader {
    uint8_t isNative;
    uint8_t nupvalues;
    vlGCHeader* gclist;
};

struct vlNativeClosure : vlClosureHeader {
    vlCFunction f;
    vlValue* upvalue() { return reinterpret_cast<vlValue*>(this + 1); }
};

struct vlScriptClosure : vlClosureHeader {
    vlProto* p;
    vlValue globals;
    vlUpvalue** upvals() { return reinterpret_cast<vlUpvalue**>(this + 1); }
};

// A function value points at one of the two closure kinds; the header tells which.
using vlClosure = vlClosureHeader;

static_assert(sizeof(vlNativeClosure) % alignof(vlValue) == 0, "inline upvalues must be aligned");
static_assert(sizeof(vlScriptClosure) % alignof(vlUpvalue*) == 0, "inline upvalues must be aligned");

constexpr size_t SizeNativeClosure(int n) { return sizeof(vlNativeClosure) + sizeof(vlValue) * size_t(n); }
constexpr size_t SizeScriptClosure(int n) { return sizeof(vlScriptClosure) + sizeof(vlUpvalue*) * size_t(n); }

struct vlUpvalue : vlGCHeader {
    vlValue* v;       // the captured stack slot while open, &value once closed
    vlValue value;
};

// ---------------------------------------------------------------------------
// Threads and the global state

// Call-frame state bits.
constexpr int32_t VL_CI_NATIVE = 1;
constexpr int32_t VL_CI_ACTIVE = 2;      // running in an interpreter activation
constexpr int32_t VL_CI_CALLING = 4;     // suspended at a call inside the activation
constexpr int32_t VL_CI_SAVEDPC = 8;     // savedpc is valid

struct vlCallInfo {
    vlValue* base;
    vlValue* top;
    int32_t state;
    const vlInstruction* savedpc;
    const vlInstruction** pc;
    int32_t tailcalls;
};

// Where the interpreter leaves its fast dispatch for the hooks: a thread's
// hookstop mode. VL_STOP_NONE without line or count hook; VL_STOP_LINE for
// a line hook alone, which stops at line starts (the first instruction, and
// each whose line differs from the one before it, marked in the op words;
// jumps are tested where they are taken); VL_STOP_ALL at every instruction,
// for a count hook and for the first instruction after a hook is installed.
constexpr uint8_t VL_STOP_NONE = 0;
constexpr uint8_t VL_STOP_LINE = 1;
constexpr uint8_t VL_STOP_ALL = 2;

// A hook stores 0 into *code, or an ERR code to be thrown when it returns.
using vlHook = void (*)(vlState* L, vlDebugInfo* ar, int* code);

// Panic function: runs when an error is thrown outside every protected call.
using vlPanicFunction = int (*)(vlState* L);

struct vlPool;

struct vlScratchBuffer {
    char* buffer;
    uint32_t size;
};

// The string table is open: each slot holds a string's address with the
// top 16 bits of its hash above it (the address fits the lower 48 bits in
// every user space of a 64-bit Linux), and a string not at its hash's slot
// sits in the first free slot after it (linear probing). A lookup compares
// the hashes in the slots and reads only a string whose bits match, so a
// new string's lookup reads none. A string's slot is taken from the top
// bits of its hash times 2^32 / phi: the hash of texts that differ in a
// digit or two differs in a few low bits, which as slots side by side
// would run together into long stretches. At most 4/5 of the slots are
// used.
constexpr int VL_STRING_TAG_SHIFT = 48;
constexpr uint64_t VL_STRING_ADDRESS_MASK = (uint64_t(1) << VL_STRING_TAG_SHIFT) - 1;

inline uint64_t StringSlotTag(uint32_t hash) { return uint64_t(hash >> 16) << VL_STRING_TAG_SHIFT; }
inline vlString* StringInSlot(uint64_t slot) {
    return reinterpret_cast<vlString*>(uintptr_t(slot & VL_STRING_ADDRESS_MASK));
}

// The sweep walks only the groups of slots that may hold a string that is
// not permanent: a group's bit is set when a string is put into one of its
// slots and cleared by a sweep that leaves only permanent strings there.
// At most this many groups, each 2^groupShift slots, at least four.
constexpr int VL_STRING_GROUPS = 1024;

struct vlStringTable {
    uint64_t* slots;       // 0: free
    uint32_t nuse;
    int32_t size;          // a power of two
    uint32_t slotShift;    // 32 - log2(size)
    uint32_t large;        // strings too long for the pool (VL_POOL_STRING_MAX)
    uint32_t groupShift;
    int32_t reserved;      // a collection halves the table down to this size at most
    uint64_t dirty[VL_STRING_GROUPS / 64];
};

// The slot where a lookup for a string of hash h begins.
inline uint32_t StringHomeSlot(const vlStringTable* tb, uint32_t h) { return (h * 0x9E3779B1u) >> tb->slotShift; }

inline void MarkStringSlotDirty(vlStringTable* tb, uint32_t slot) {
    const uint32_t group = slot >> tb->groupShift;
    tb->dirty[group >> 6] |= uint64_t(1) << (group & 63);
}

// Error-recovery record of one protected execution (lives on the native stack).
struct vlRecoveryPoint {
    vlRecoveryPoint* previous;
    volatile int status;
};

constexpr int VL_NUM_METAMETHODS = 23;
constexpr int VL_BASIC_STACK = 45;       // slots of a new thread (40 usable, 5 spare)
constexpr int VL_EXTRA_STACK = 5;
constexpr int VL_BASIC_CI = 8;
constexpr int VL_MINSTACK = 20;          // free slots guaranteed to a native function
constexpr int VL_MAX_CALLS = 4096;       // frames per thread
constexpr int VL_MAX_CSTACK = 2048;      // slots per native frame (vmCheckStack)

struct vlGlobalState {
    vlStringTable strt;
    vlGCHeader* rootgc;         // all collectable objects but strings and userdata
    vlGCHeader* rootudata;
    vlGCHeader* tmudata;        // userdata whose finalisers are about to run
    uint8_t callingFinalizers;  // 1 while CallFinalizers runs the list
    vlScratchBuffer buff;
    uint64_t GCthreshold;       // counted in 64 bits so that no heap size can wrap it
    uint64_t nblocks;           // bytes in use
    vlPanicFunction panic;
    vlValue registry;
    vlValue defaultMeta;
    vlState* mainthread;
    vlNode dummynode;           // hash part of every table with no hash part
    vlString* tmname[VL_NUM_METAMETHODS];
    vlString* memerrmsg;
    vlPool* pool;               // small-object allocator, with the default allocator only
    vlTable** grayStack;        // the collector's marking stack, kept between collections (gc.cpp)
    size_t grayCapacity;
    vlGCHeader* permanent;      // the permanent objects that no pool page holds
    vlGCHeader** touched;       // the touched permanent objects (room for every one that can be)
    size_t ntouched;
};

struct vlState : vlGCHeader {
    vlValue* top;
    vlValue* base;
    vlGlobalState* G;
    vlCallInfo* ci;
    vlValue* stack_last;        // last usable slot
    vlValue* stack;
    int32_t stacksize;
    vlCallInfo* end_ci;
    vlCallInfo* base_ci;
    uint16_t size_ci;
    uint16_t nCcalls;           // nested native-call depth
    uint8_t hookmask;
    uint8_t allowhook;
    uint8_t hookinit;
    uint8_t hookstop;           // VL_STOP_* mode of the fast dispatch
    int32_t basehookcount;
    int32_t hookcount;
    int32_t lineperiod;         // the line hook runs at every lineperiod-th line event
    int32_t linecountdown;      // line events until it runs next
    vlHook hook;
    vlValue globals;
    vlGCHeader* openupval;
    vlGCHeader* gclist;
    vlRecoveryPoint* errorJmp;
    int32_t errfunc;
};

// ---------------------------------------------------------------------------
// Value accessors

inline vlString* StrValue(const vlValue* o) { return static_cast<vlString*>(o->v.gc); }
inline vlTable* TableValue(const vlValue* o) { return static_cast<vlTable*>(o->v.gc); }
inline vlClosure* ClosureValue(const vlValue* o) { return static_cast<vlClosure*>(o->v.gc); }
inline vlUserdata* UserdataValue(const vlValue* o) { return static_cast<vlUserdata*>(o->v.gc); }
inline vlState* ThreadValue(const vlValue* o) { return static_cast<vlState*>(o->v.gc); }

inline void SetString(vlValue* o, vlString* s) { SetObject(o, VL_TSTRING, s); }
inline void SetTable(vlValue* o, vlTable* t) { SetObject(o, VL_TTABLE, t); }
inline void SetClosure(vlValue* o, vlClosure* c) { SetObject(o, VL_TFUNCTION, c); }
inline void SetUserdata(vlValue* o, vlUserdata* u) { SetObject(o, VL_TUSERDATA, u); }
inline void SetThread(vlValue* o, vlState* th) { SetObject(o, VL_TTHREAD, th); }

inline vlScriptClosure* AsScript(vlClosure* c) { return static_cast<vlScriptClosure*>(c); }
inline vlNativeClosure* AsNative(vlClosure* c) { return static_cast<vlNativeClosure*>(c); }

// The shared read-only answer of a lookup that found nothing.
extern const vlValue vlAbsentValue;
