// Argument checkers, registration of commands and constants, constants and
// labels, registry values, references, named metatables and the string
// buffer, all built on the native interface.

#include "vm/auxlib.h"

#include <cstring>

#include "vm/numconv.h"
#include "vm/protect.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Turns a stack-relative index into one that survives pushes.
int AbsIndex(vlState* L, int index) {
    // Positive indices and the pseudo-indices at or below VL_REGISTRYINDEX pass through unchanged.
    // With 5 values in the frame, -1 becomes 5 and -5 becomes 1.
    return (index < 0 && index > VL_REGISTRYINDEX) ? vmGetTop(L) + index + 1 : index;
}

[[noreturn]] void ArgumentError(vlState* L, int n, int code) {
    SetErrorArg(n);
    RaiseError(L, code);
}

[[noreturn]] void FieldError(vlState* L, const char* field, int code) {
    SetErrorString(field);
    RaiseError(L, code);
}

// Copies name into the work area and lower-cases it there. A name that does
// not fit is refused rather than cut, so that it can never be confused with
// a registered name sharing its first 127 characters.
bool LowerName(const char* name, char (&work)[VL_NAME_WORKAREA]) {
    // The scan stops after 128 bytes, however long the name is. A 127-character name still fits
    // with its terminator; 128 or more gives len 128 and is refused.
    const size_t len = strnlen(name, VL_NAME_WORKAREA);
    if (len > VL_MAX_NAME_LENGTH) return false;
    std::memcpy(work, name, len);
    work[len] = '\0';
    vlHost.StrLower(work);
    return true;
}

// Pushes registry[key] when it is a table and returns true. Otherwise, with
// create set, makes a new table, stores it there and pushes it; without,
// pushes nothing and returns false.
bool PushRegistryTable(vlState* L, const char* key, bool create) {
    vmPushString(L, key);
    vmRawGet(L, VL_REGISTRYINDEX);
    if (vmType(L, -1) == VL_TTABLE) return true;
    // Drops whatever non-table value was found. With create set, that value is then replaced in
    // the registry by the new table.
    vmSetTop(L, -2);
    if (!create) return false;
    vmNewTable(L);
    vmPushString(L, key);
    // vmRawSet consumes the key and this copy, so the table itself is still on top for the caller.
    vmPushValue(L, -2);
    vmRawSet(L, VL_REGISTRYINDEX);
    return true;
}

// Pushes registry[key].
void PushRegistryValue(vlState* L, const char* key) {
    PushStringNoGC(L, key);
    vmRawGet(L, VL_REGISTRYINDEX);
}

// A positive count truncated, saturating at the largest 32-bit count.
int32_t CountToInt32(double v) {
    // The bound is tested before the cast because converting an out-of-range double to int32_t is
    // undefined in C++. A count of 2.9 gives 2, and 0.5 gives 0.
    return v >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(v);
}

// Reads the count on the stack top and pops it: a positive number gives
// its truncation, 0 and nil give 0. Anything else (negative, NaN, not a
// number) gives false.
bool PopCount(vlState* L, int32_t* out) {
    bool ok = false;
    if (vmIsNumber(L, -1)) {
        const double v = vmToNumber(L, -1);
        // NaN fails this test and the one for 0, so it ends as false like a negative number. *out
        // is written only on success, which lets callers preset a default.
        if (v > 0) {
            *out = CountToInt32(v);
            ok = true;
        } else if (v == 0) {
            *out = 0;
            ok = true;
        }
    }
    vmSetTop(L, -2);
    return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Argument checkers


double CheckNumber(vlState* L, int n) {
    if (!vmIsNumber(L, n)) ArgumentError(L, n, ERR_NUMEXPECTED);
    return vmToNumber(L, n);
}

double OptNumber(vlState* L, int n, double def) {
    // Absence is judged by VL_TNONE alone, so an argument that is present but of the wrong type
    // still raises instead of falling back to def.
    return vmType(L, n) == VL_TNONE ? def : CheckNumber(L, n);
}

int32_t CheckInteger(vlState* L, int n) { return TruncInt32Wrapping(CheckNumber(L, n)); }

int32_t OptInteger(vlState* L, int n, int32_t def) {
    return vmType(L, n) == VL_TNONE ? def : CheckInteger(L, n);
}

const char* CheckString(vlState* L, int n, size_t* len) {
    const char* s = vmType(L, n) == VL_TNONE ? nullptr : vmToString(L, n);
    if (s == nullptr) ArgumentError(L, n, ERR_STREXPECTED);
    // The length is read after vmToString because that call may have converted the slot in place:
    // the number 10 is by now the string "10" of length 2.
    if (len != nullptr) *len = vmStrLen(L, n);
    return s;
}

const char* OptString(vlState* L, int n, const char* def, size_t* len) {
    if (vmType(L, n) != VL_TNONE) return CheckString(L, n, len);
    if (len != nullptr) *len = def != nullptr ? std::strlen(def) : 0;
    return def;
}

int CheckTable(vlState* L, int n) { return CheckType(L, n, VL_TTABLE); }

int CheckFunction(vlState* L, int n) { return CheckType(L, n, VL_TFUNCTION); }

void* CheckUserdata(vlState* L, int n) {
    void* p = vmToUserdata(L, n);
    if (p == nullptr) ArgumentError(L, n, ERR_UDEXPECTED);
    return p;
}

int CheckType(vlState* L, int n, int type) {
    // Compares tags without converting, so the string "12" fails a check for VL_TNUMBER although
    // CheckNumber would accept it.
    if (vmType(L, n) == type) return type;
    int code;
    switch (type) {
        case VL_TNUMBER: code = ERR_NUMEXPECTED; break;
        case VL_TSTRING: code = ERR_STREXPECTED; break;
        case VL_TTABLE: code = ERR_TABEXPECTED; break;
        case VL_TFUNCTION: code = ERR_FUNCEXPECTED; break;
        default: code = ERR_UDEXPECTED; break;
    }
    ArgumentError(L, n, code);
}

double CheckTableNumber(vlState* L, int index, const char* field) {
    if (!vmIsNumber(L, index)) FieldError(L, field, ERR_NUMTABLEARG);
    return vmToNumber(L, index);
}

int32_t CheckTableInteger(vlState* L, int index, const char* field) {
    return TruncInt32Wrapping(CheckTableNumber(L, index, field));
}

const char* CheckTableString(vlState* L, int index, size_t* len, const char* field) {
    const char* s = vmType(L, index) == VL_TNONE ? nullptr : vmToString(L, index);
    if (s == nullptr) FieldError(L, field, ERR_STRTABLEARG);
    if (len != nullptr) *len = vmStrLen(L, index);
    return s;
}

// *err is written on both paths, so the caller need not clear it first and can tell a genuine 0
// from a failed conversion.
double ToNumberCallback(vlState* L, int index, int* err) {
    if (!vmIsNumber(L, index)) {
        *err = ERR_NUMCALLBACK;
        return 0;
    }
    *err = 0;
    return vmToNumber(L, index);
}

const char* ToStringCallback(vlState* L, int index, size_t* len, int* err) {
    const char* s = vmType(L, index) == VL_TNONE ? nullptr : vmToString(L, index);
    if (s == nullptr) {
        *err = ERR_STRCALLBACK;
        return nullptr;
    }
    *err = 0;
    if (len != nullptr) *len = vmStrLen(L, index);
    return s;
}

// ---------------------------------------------------------------------------
// Command and constant registration, constants and labels

void RegisterCommandTable(vlState* L, const char* library, const vlCommandEntry* commands, int u) {
    // On entry the u upvalues are on top of the stack, and when library is NULL the target table
    // lies directly below them. The branch brings the named-library case to that same layout, so
    // the code after it handles both alike.
    if (library != nullptr) {
        vmPushString(L, library);
        vmRawGet(L, VL_GLOBALSINDEX);
        if (vmType(L, -1) != VL_TTABLE) {
            vmSetTop(L, -2);
            vmNewTable(L);
            vmPushString(L, library);
            vmPushValue(L, -2);
            vmRawSet(L, VL_GLOBALSINDEX);
        }
        // Moves the library table from the top to below the upvalues. With u = 2 the stack goes
        // from up1, up2, table to table, up1, up2.
        vmInsert(L, -(u + 1));
    }
    // Positions are fixed as absolute indices because the loop pushes a key and copies, which
    // would shift negative ones. With 5 values on the stack and u = 2, the upvalues are at 4 and 5
    // and the table is at 3.
    const int firstUpvalue = vmGetTop(L) - u + 1;
    const int target = firstUpvalue - 1;
    char work[VL_NAME_WORKAREA];
    for (const vlCommandEntry* e = commands; e->name != nullptr; e++) {
        // The name is checked before anything is pushed, so a skipped entry leaves the stack level
        // as it was for the next one.
        if (!LowerName(e->name, work)) continue;
        vmPushString(L, work);
        for (int i = 0; i < u; i++) vmPushValue(L, firstUpvalue + i);
        vmPushNativeClosure(L, e->handler, u);
        vmSetTable(L, target);
    }
    // Pops exactly the u upvalues: u = 2 sets the top to -3, which leaves the target table on top,
    // and u = 0 sets it to -1, which changes nothing.
    vmSetTop(L, -u - 1);
}

void RegisterConstants(vlState* L, const vlConstantEntry* constants, int flag) {
    PushRegistryTable(L, flag != 0 ? "userconstants" : "constants", true);
    char work[VL_NAME_WORKAREA];
    for (const vlConstantEntry* e = constants; e->name != nullptr; e++) {
        if (!LowerName(e->name, work)) continue;
        vmPushString(L, work);
        // A non-null text decides that the entry is a string; its number field is then ignored. An
        // entry whose lower-cased name is already in the table replaces the earlier value.
        if (e->text != nullptr) {
            vmPushString(L, e->text);
        } else {
            vmPushNumber(L, e->number);
        }
        vmRawSet(L, -3);
    }
    vmSetTop(L, -2);
}

int LookupConstantIn(vlState* L, const char* name, const char** text, double* number, const char* table) {
    char work[VL_NAME_WORKAREA];
    if (!LowerName(name, work)) return 0;
    // Asks without create, so looking up a name never adds an empty table to the registry. Nothing
    // has been pushed on either early return, so they need no stack cleanup.
    if (!PushRegistryTable(L, table, false)) return 0;
    vmPushString(L, work);
    vmRawGet(L, -2);
    int found = 1;
    switch (vmType(L, -1)) {
        case VL_TNIL:
            found = 0;
            break;
        case VL_TNUMBER:
            if (number != nullptr) *number = vmToNumber(L, -1);
            // Clearing *text is how the caller tells a number constant from a string one. In the
            // string case *number is left untouched.
            if (text != nullptr) *text = nullptr;
            break;
        case VL_TSTRING:
            // The text stays valid: the constant table holds the string.
            if (text != nullptr) *text = vmToString(L, -1);
            break;
        default:
            break;
    }
    vmSetTop(L, -3);
    return found;
}

int LookupConstant(vlState* L, const char* name, const char** text, double* number) {
    // The second table is searched only when the first has no such name, so a name present in both
    // takes its value from "constants".
    return LookupConstantIn(L, name, text, number, "constants") ||
           LookupConstantIn(L, name, text, number, "userconstants");
}

int32_t GetLabel(vlState* L, const char* name) {
    char work[VL_NAME_WORKAREA];
    if (!LowerName(name, work)) return -1;
    if (!PushRegistryTable(L, "labels", false)) return -1;
    vmPushString(L, work);
    vmRawGet(L, -2);
    const int32_t index = vmType(L, -1) == VL_TNUMBER ? TruncInt32Wrapping(vmToNumber(L, -1)) : -1;
    vmSetTop(L, -3);
    return index;
}

// The label table maps the lower-cased name straight to the index, so adding a name again replaces
// its earlier index. GetLabel reads the same table.
void AddLabel(vlState* L, const char* name, int32_t index) {
    char work[VL_NAME_WORKAREA];
    if (!LowerName(name, work)) return;
    PushRegistryTable(L, "labels", true);
    vmPushString(L, work);
    vmPushNumber(L, index);
    vmRawSet(L, -3);
    vmSetTop(L, -2);
}

// The table keeps its next entry number in its own field "n". Entries are numbered from 0: the
// first call stores entry 0 and sets "n" to 1, the second stores entry 1 and sets it to 2.
int32_t AddLabelRef(vlState* L, const char* name, int32_t index) {
    char work[VL_NAME_WORKAREA];
    if (!LowerName(name, work)) return -1;
    PushRegistryTable(L, "labelrefs", true);
    vmPushString(L, "n");
    vmRawGet(L, -2);
    int32_t e = 0;
    // The result can be ignored: PopCount pops the value in either case and leaves e at 0 when
    // there is no usable count.
    PopCount(L, &e);
    vmNewTable(L);
    vmPushString(L, "name");
    vmPushString(L, work);
    vmRawSet(L, -3);
    vmPushString(L, "pc");
    vmPushNumber(L, index);
    vmRawSet(L, -3);
    // The finished entry is on top and is popped into slot e of the table just below it.
    vmRawSetI(L, -2, e);
    vmPushString(L, "n");
    // The sum is made in double, so it cannot overflow a 32-bit integer even when e is INT32_MAX.
    vmPushNumber(L, double(e) + 1);
    vmRawSet(L, -3);
    vmSetTop(L, -2);
    return e;
}

// ---------------------------------------------------------------------------
// Registry values

void SetRegistryNumber(vlState* L, const char* key, double number) {
    PushStringNoGC(L, key);
    vmPushNumber(L, number);
    vmRawSet(L, VL_REGISTRYINDEX);
}

void SetRegistryString(vlState* L, const char* key, const char* text) {
    PushStringNoGC(L, key);
    PushStringNoGC(L, text);
    vmRawSet(L, VL_REGISTRYINDEX);
}

void SetRegistryPointer(vlState* L, const char* key, void* pointer) {
    PushStringNoGC(L, key);
    vmPushLightPointer(L, pointer);
    vmRawSet(L, VL_REGISTRYINDEX);
}

double GetRegistryNumber(vlState* L, const char* key) {
    PushRegistryValue(L, key);
    const double v = vmToNumber(L, -1);
    vmSetTop(L, -2);
    return v;
}

const char* GetRegistryString(vlState* L, const char* key) {
    PushRegistryValue(L, key);
    // nil reads as the empty text; a literal needs no collectable string.
    const char* s = vmType(L, -1) == VL_TNIL ? "" : vmToString(L, -1);
    vmSetTop(L, -2);
    return s;
}

void* GetRegistryPointer(vlState* L, const char* key) {
    PushRegistryValue(L, key);
    void* p = vmToUserdata(L, -1);
    vmSetTop(L, -2);
    return p;
}

// ---------------------------------------------------------------------------
// References

int32_t GetTableCount(vlState* L, int t) {
    // Made absolute first, because t is used again below with other values pushed above it.
    t = AbsIndex(L, t);
    int32_t count = 0;
    vmPushString(L, "n");
    vmRawGet(L, t);
    if (PopCount(L, &count)) return count;
    GetSizesTable(L);
    vmPushValue(L, t);
    vmRawGet(L, -2);
    const bool known = PopCount(L, &count);
    vmSetTop(L, -2);
    if (known) return count;
    // The scan stops at the first nil slot: with slots 1, 2 and 4 filled the count is 2.
    for (count = 0; count < INT32_MAX; count++) {
        vmRawGetI(L, t, count + 1);
        const bool end = vmType(L, -1) == VL_TNIL;
        vmSetTop(L, -2);
        if (end) break;
    }
    return count;
}

void SetTableCount(vlState* L, int t, int32_t count) {
    t = AbsIndex(L, t);
    vmPushString(L, "n");
    vmRawGet(L, t);
    // Accepts the same values of "n" as PopCount does, so the count is written to the place where
    // GetTableCount will look for it.
    const bool inN = vmIsNumber(L, -1) && vmToNumber(L, -1) >= 0;
    vmSetTop(L, -2);
    if (inN) {
        vmPushString(L, "n");
        vmPushNumber(L, count);
        vmRawSet(L, t);
        return;
    }
    GetSizesTable(L);
    vmPushValue(L, t);
    vmPushNumber(L, count);
    vmRawSet(L, -3);
    vmSetTop(L, -2);
}

void GetSizesTable(vlState* L) {
    // Slot 2 of the registry caches the table, so it is built on the first call and reused
    // afterwards. Both paths leave it on top of the stack, and the caller has to pop it.
    vmRawGetI(L, VL_REGISTRYINDEX, 2);
    if (vmType(L, -1) == VL_TTABLE) return;
    vmSetTop(L, -2);
    // Weak keys: counting a table must not keep it alive.
    vmNewTable(L);
    vmPushString(L, "__mode");
    vmPushString(L, "k");
    vmRawSet(L, -3);
    // The table serves as its own metatable, so the "__mode" field just set applies to the table
    // itself. The copy pushed further down goes into the registry while the original stays on top.
    vmPushValue(L, -1);
    vmSetMetatable(L, -2);
    vmPushValue(L, -1);
    vmRawSetI(L, VL_REGISTRYINDEX, 2);
}

// Takes a number from the free list when there is one, else the next number after the table's
// count. Freed slots form a linked list: after freeing 5 and then 7, slot 1 holds 7 and slot 7
// holds 5, so the next two calls return 7 and then 5.
int32_t MakeReference(vlState* L, int t) {
    // Resolved while the value is still on the stack, so a negative t counts that value as well.
    t = AbsIndex(L, t);
    if (vmType(L, -1) == VL_TNIL) {
        vmSetTop(L, -2);
        return -1;
    }
    vmRawGetI(L, t, 1);
    int32_t ref = TruncInt32Wrapping(vmToNumber(L, -1));
    vmSetTop(L, -2);
    if (ref != 0) {
        // Reuse the most recently freed number; its slot holds the next one.
        vmRawGetI(L, t, ref);
        vmRawSetI(L, t, 1);
    } else {
        const int32_t count = GetTableCount(L, t);
        if (count == INT32_MAX) RaiseError(L, ERR_MEM);  // numbers exhausted
        // Numbers 1 and 2 are reserved slots, so a count of 0 gives 3; a count of 3 gives 4. The
        // number is then recorded as the new count, which keeps the next fresh one above it.
        ref = count + 1 < 3 ? 3 : count + 1;
        SetTableCount(L, t, ref);
    }
    // The pushes above are balanced, so the value to be referenced is on top again and is popped
    // into its slot.
    vmRawSetI(L, t, ref);
    return ref;
}

void FreeReference(vlState* L, int t, int32_t ref) {
    // 1 heads the free list and 2 holds the sizes table: freeing either
    // would corrupt the table. Negative numbers name nothing.
    if (ref < 3) return;
    t = AbsIndex(L, t);
    // Links the slot in at the front of the list: the old head goes into slot ref, which also
    // drops the value held there, and ref becomes the new head. The order matters, since writing
    // slot 1 first would lose the old head.
    vmRawGetI(L, t, 1);
    vmRawSetI(L, t, ref);
    vmPushNumber(L, ref);
    vmRawSetI(L, t, 1);
}

// ---------------------------------------------------------------------------
// Named metatables and meta fields

int NewNamedMetatable(vlState* L, const char* name) {
    vmPushString(L, name);
    vmRawGet(L, VL_REGISTRYINDEX);
    // Any non-nil value under the name counts as taken, whatever its type, and is left on the
    // stack for the caller.
    if (vmType(L, -1) != VL_TNIL) return 0;
    vmSetTop(L, -2);
    vmNewTable(L);
    vmPushString(L, name);
    vmPushValue(L, -2);
    vmRawSet(L, VL_REGISTRYINDEX);
    // The reverse entry, keyed by the table, is what CheckUserdataType reads to get from a
    // metatable back to its name.
    vmPushValue(L, -1);
    vmPushString(L, name);
    vmRawSet(L, VL_REGISTRYINDEX);
    return 1;
}

void GetNamedMetatable(vlState* L, const char* name) {
    vmPushString(L, name);
    vmRawGet(L, VL_REGISTRYINDEX);
}

void* CheckUserdataType(vlState* L, int index, const char* name) {
    index = AbsIndex(L, index);
    if (!vmGetMetatable(L, index)) return nullptr;
    // The metatable on top serves as the key and is replaced by its registered name, or by nil
    // when it has none.
    vmRawGet(L, VL_REGISTRYINDEX);
    const size_t len = std::strlen(name);
    // The type is tested first so that a non-string is never converted, and the length before the
    // bytes so that memcmp stays within both strings and a mere prefix does not match.
    const bool match = vmType(L, -1) == VL_TSTRING && vmStrLen(L, -1) == len &&
                       std::memcmp(vmToString(L, -1), name, len) == 0;
    vmSetTop(L, -2);
    return match ? vmToUserdata(L, index) : nullptr;
}

int GetMetaField(vlState* L, int index, const char* field) {
    index = AbsIndex(L, index);
    if (!vmGetMetatable(L, index)) return 0;
    vmPushString(L, field);
    vmRawGet(L, -2);
    if (vmType(L, -1) == VL_TNIL) {
        vmSetTop(L, -3);
        return 0;
    }
    // Takes out the metatable beneath the field, so the caller finds just the field on top.
    vmRemove(L, -2);
    return 1;
}

int CallMetaField(vlState* L, int index, const char* field) {
    // GetMetaField pushes the handler, after which a relative index would name a different value
    // when the argument is pushed.
    index = AbsIndex(L, index);
    if (!GetMetaField(L, index, field)) return 0;
    vmPushValue(L, index);
    vmCall(L, 1, 1);
    return 1;
}

int FindStringInList(const char* text, const char* const* list) {
    for (int i = 0; list[i] != nullptr; i++) {
        if (std::strcmp(list[i], text) == 0) return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// String buffer

namespace {

size_t BufferUsed(const vlBuffer* B) { return size_t(B->p - B->area); }
// Relies on p staying within the area. A caller that fills the area after BufferPrepare may
// advance p by at most VL_BUFFER_SIZE; beyond that this unsigned subtraction wraps to a huge room.
size_t BufferRoom(const vlBuffer* B) { return VL_BUFFER_SIZE - BufferUsed(B); }

// Pushes the area's bytes as a new piece; false when the area is empty.
bool PushArea(vlBuffer* B) {
    const size_t used = BufferUsed(B);
    if (used == 0) return false;
    vmPushLString(B->L, B->area, used);
    B->p = B->area;
    B->level++;
    return true;
}

// Joins the top pieces into one while 10 or more pieces would remain, or
// while the group is longer than the piece below it: the stack keeps fewer
// than 10 pieces, longer ones below shorter ones, and each byte is copied
// only a logarithmic number of times.
void MergePieces(vlBuffer* B) {
    // Pieces are gathered from the top down and joined by one vmConcat. With lengths 1024, 1024
    // and 1500 from bottom to top, 1500 exceeds 1024 and the group grows to 2524, which exceeds
    // the next 1024 too, so all three become one piece of 3548.
    if (B->level <= 1) return;
    vlState* L = B->L;
    int group = 1;
    size_t groupLen = vmStrLen(L, -1);
    do {
        const size_t nextLen = vmStrLen(L, -(group + 1));
        // The left side is the number of pieces left if the group were joined now. At level 10
        // with a group of 1 that is 10, so one more is taken; with a group of 2 it is 9, and from
        // there the lengths decide.
        if (B->level - group + 1 >= 10 || groupLen > nextLen) {
            groupLen += nextLen;
            group++;
        } else {
            break;
        }
    } while (group < B->level);
    vmConcat(L, group);
    B->level = B->level - group + 1;
}

void FlushArea(vlBuffer* B) {
    if (PushArea(B)) MergePieces(B);
}

}  // namespace

void BufferInit(vlState* L, vlBuffer* B) {
    B->p = B->area;
    B->level = 0;
    B->L = L;
}

char* BufferPrepare(vlBuffer* B) {
    FlushArea(B);
    return B->area;
}

void BufferAddLString(vlBuffer* B, const char* bytes, size_t n) {
    while (n > 0) {
        // A full area is flushed when the next byte arrives, not when it fills up. Adding 2500
        // bytes to an empty buffer copies 1024, 1024 and 452, which pushes two pieces and leaves
        // 452 bytes in the area.
        if (BufferRoom(B) == 0) FlushArea(B);
        const size_t k = n < BufferRoom(B) ? n : BufferRoom(B);
        std::memcpy(B->p, bytes, k);
        B->p += k;
        bytes += k;
        n -= k;
    }
}

void BufferAddString(vlBuffer* B, const char* text) { BufferAddLString(B, text, std::strlen(text)); }

void BufferAddValue(vlBuffer* B) {
    vlState* L = B->L;
    const char* s = vmToString(L, -1);
    const size_t len = vmStrLen(L, -1);
    // A value that fits is copied into the area and popped, in that order because s points into
    // the string on the stack. A longer one stays on the stack and becomes a piece itself, without
    // being copied through the area.
    if (len <= BufferRoom(B)) {
        if (len != 0) std::memcpy(B->p, s, len);
        B->p += len;
        vmSetTop(L, -2);
        return;
    }
    if (PushArea(B)) vmInsert(L, -2);  // the area's bytes come first
    // Counts the value itself; PushArea has already counted the area's piece. Merging waits until
    // both are in order and counted, because MergePieces takes the top of the stack as the last
    // piece.
    B->level++;
    MergePieces(B);
}

void BufferPushResult(vlBuffer* B) {
    // Uses PushArea without MergePieces, since the vmConcat that follows joins all the pieces at
    // once.
    PushArea(B);
    vmConcat(B->L, B->level);
    B->level = 1;
}
