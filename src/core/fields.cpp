// Table fields, argument readers, result fields, script calls by name,
// runtime attributes, the runtime core's start and clean-up, and the export
// lists.

#include "core/fields.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/textutil.h"
#include "vm/auxlib.h"
#include "vm/debug.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Moves values between script stacks and C++, and starts and stops the runtime's shared state. The
// field readers share one path: PushField puts the value on the stack, a check converts it or
// raises an error, and Present or Pop removes it again. FreezeTableArg can run ahead of such
// readers to swap a table with metatables for a plain copy, so that later reads of the listed keys
// run no script. Attribute calls work on globals first and offer tags they don't know to the two
// hook lists. InitRuntime has to run before LinkedNameBuffer is used, and CleanupRuntime releases
// that buffer, the hooks and the other registries.
vlState* MainVMState = nullptr;
int32_t MaxEventAge = 1500;
int32_t AppletStartedFlag = 0;
// Owned here: InitRuntime allocates VL_LINKEDNAME_SIZE bytes, and CleanupRuntime frees them with
// the same size and sets the pointer back to null.
char* LinkedNameBuffer = nullptr;
vlRuntimeAttrHookNode* RuntimeAttrSetHooks = nullptr;
vlRuntimeAttrHookNode* RuntimeAttrGetHooks = nullptr;
// Starts with every entry null. InitRuntime and CleanupRuntime test each entry before calling it,
// so a part that was not installed is skipped.
vlRuntimeParts RuntimeParts = {};
// While this is null, GetTableLayerField finds no layer by name and raises ERR_FINDLAYER for every
// string.
int32_t (*FindCurrentLayerHook)(const char* name) = nullptr;

namespace {

// Pushes the field and returns its type; VL_TNIL means absent (the value is
// still on the stack).
int PushField(vlState* vm, int tableIndex, const char* key) {
    // The key is pushed before tableIndex is used, so a relative index must count it: a table on
    // the stack top is -2 here, not -1. The lookup honours "__index" and may therefore run script
    // code.
    vmPushString(vm, key);
    vmGetTable(vm, tableIndex);
    return vmType(vm, -1);
}

void Pop(vlState* vm) { vmSetTop(vm, -2); }

// The shared success exit of the field readers. It drops the value, so any text pointer taken from
// the stack must have been used by then.
int Present(vlState* vm, int* present) {
    Pop(vm);
    if (present != nullptr) *present = 1;
    return 1;
}

// A text read as a number that may be a percentage: the standard
// string-to-double reading, then "%" right after the number.
struct PercentText {
    bool hasNumber;
    bool percent;
    double value;
};

// "50%" gives 50 with percent set. "50 %" gives 50 without it, because only the character directly
// after the number is looked at. Text further on is ignored, and a text that does not start with a
// number gives hasNumber false.
PercentText ReadPercentText(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text) return {false, false, 0};
    return {true, *end == '%', value};
}

// The argument has to be stored before the raise, since the error text takes its "%d" or "%ld"
// from there and RaiseError does not come back.
[[noreturn]] void RaiseWithArg(vlState* vm, int32_t argument, int code) {
    SetErrorArg(argument);
    RaiseError(vm, code);
}

// The number or percentage of a text; errors name the argument.
double NumberOrPercentText(vlState* vm, const char* text, double total, int allowOver100, int* fraction,
                           int32_t argument, bool checkTruncated) {
    const PercentText p = ReadPercentText(text);
    if (!p.hasNumber) RaiseWithArg(vm, argument, ERR_PERCENTFORMAT);
    // A plain number passes without any range check, and *fraction keeps what the caller put
    // there.
    if (!p.percent) return p.value;
    // NaN is refused with the values out of range.
    const double checked = checkTruncated ? double(TruncInt32NaNMin(p.value)) : p.value;
    // With checkTruncated the range test sees the whole part only: "100.9%" counts as 100 and
    // passes, and "-0.5%" counts as 0. Without it both are refused unless allowOver100 admits the
    // first. The value used afterwards is the untruncated one in either case.
    if (std::isnan(p.value) || !(checked >= 0) || (checked > 100 && !allowOver100))
        RaiseWithArg(vm, argument, ERR_PERCENTFORMAT);
    // A total of 0 means that there is nothing to take the percentage of. "25%" with total 200
    // gives 50; with total 0 it gives 0.25 and sets *fraction to 1, so the caller can scale it
    // later.
    if (total != 0) return p.value * total / 100.0;
    if (fraction != nullptr) *fraction = 1;
    return p.value / 100.0;
}

void FreeHookList(vlRuntimeAttrHookNode** list) {
    while (*list != nullptr) {
        // The link is read before its node is freed. The head is moved on in each round, so the
        // list is empty and usable again at the end.
        vlRuntimeAttrHookNode* next = (*list)->next;
        FreeCoreRecord(*list, sizeof(vlRuntimeAttrHookNode));
        *list = next;
    }
}

// Walks to the last link and appends there, so hooks are asked in the order in which they were
// added. The same hook added twice is kept twice.
int AddHook(vlRuntimeAttrHookNode** list, vlRuntimeAttrHook hook) {
    auto* node = static_cast<vlRuntimeAttrHookNode*>(AllocCoreRecord(sizeof(vlRuntimeAttrHookNode)));
    if (node == nullptr) return ERR_MEM;
    node->hook = hook;
    while (*list != nullptr) list = &(*list)->next;
    *list = node;
    return 0;
}

// The first hook that answers nonzero takes the tag, and the hooks after it are not asked.
bool OfferToHooks(const vlRuntimeAttrHookNode* list, vlState* vm, uint32_t tag, intptr_t value) {
    for (const vlRuntimeAttrHookNode* n = list; n != nullptr; n = n->next) {
        if (n->hook(vm, tag, value) != 0) return true;
    }
    return false;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Digits, "$" and "!" count only from the second character on; ParseConstantName tests the first
// one separately.
bool IsNameChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '!'; }

}  // namespace

// ---------------------------------------------------------------------------
// Table fields

int GetTableNumberField(vlState* vm, int tableIndex, const char* key, double* out, int* present) {
    // An absent field leaves *out and *present as they were, so a caller can set its default
    // beforehand. The other single-field readers keep the same rule.
    if (PushField(vm, tableIndex, key) == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    *out = CheckTableNumber(vm, -1, key);
    return Present(vm, present);
}

int GetTableIntField(vlState* vm, int tableIndex, const char* key, int32_t* out, int* present) {
    if (PushField(vm, tableIndex, key) == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    *out = TruncInt32NaNMin(CheckTableNumber(vm, -1, key));
    return Present(vm, present);
}

int GetTableUIntField(vlState* vm, int tableIndex, const char* key, uint32_t* out, int* present) {
    if (PushField(vm, tableIndex, key) == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    *out = uint32_t(CheckTableInteger(vm, -1, key));
    return Present(vm, present);
}

// A null buffer or a size of 0 turns this into a presence test, which still checks the type of the
// value.
int GetTableStringField(vlState* vm, int tableIndex, const char* key, char* buffer, size_t size, int* present) {
    if (PushField(vm, tableIndex, key) == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    size_t length = 0;
    const char* text = CheckTableString(vm, -1, &length, key);
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the terminator: a text of 10 bytes with size 8 is cut to 7 bytes
        // plus the zero. The cut is not reported.
        const size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    return Present(vm, present);
}

// Percentages come back negated to tell them from plain numbers: "50%" stores -50, while 50 and
// "50" store 50. "0%" and 0 both store 0.
int GetTableIntOrPercentField(vlState* vm, int tableIndex, const char* key, int allowOver100, int32_t* out,
                              int* present) {
    const int type = PushField(vm, tableIndex, key);
    if (type == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    if (type != VL_TSTRING) {
        *out = TruncInt32NaNMin(CheckTableNumber(vm, -1, key));
        return Present(vm, present);
    }
    // Set ahead of the parsing so that either raise below can name the field in its text.
    SetErrorString(key);
    const PercentText p = ReadPercentText(vmToString(vm, -1));
    if (!p.hasNumber) RaiseError(vm, ERR_PERCENTFORMATSTR);
    const int32_t value = TruncInt32NaNMin(p.value);
    if (p.percent) {
        // The range test works on the truncated value, so "100.7%" passes as 100 even when
        // allowOver100 is 0.
        if (value < 0 || (value > 100 && !allowOver100)) RaiseError(vm, ERR_PERCENTFORMATSTR);
        *out = -value;
    } else {
        *out = value;
    }
    return Present(vm, present);
}

int GetTableNumberOrPercentField(vlState* vm, int tableIndex, const char* key, double total, int allowOver100,
                                 double* out, int* fraction, int* present) {
    const int type = PushField(vm, tableIndex, key);
    if (type == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    // Cleared only once the field is known to exist; for an absent field *fraction stays untouched
    // along with *out and *present.
    if (fraction != nullptr) *fraction = 0;
    if (type == VL_TNUMBER) {
        *out = vmToNumber(vm, -1);
    } else if (type == VL_TSTRING) {
        *out = NumberOrPercentText(vm, vmToString(vm, -1), total, allowOver100, fraction, -1, true);
    } else {
        // A field has no argument number, so -1 is given in its place, as in the text branch
        // above.
        RaiseWithArg(vm, -1, ERR_STRORNUM);
    }
    return Present(vm, present);
}

int GetTableLayerField(vlState* vm, int tableIndex, const char* key, int32_t* out, int* present) {
    const int type = PushField(vm, tableIndex, key);
    if (type == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    if (type == VL_TNUMBER) {
        *out = TruncInt32NaNMin(vmToNumber(vm, -1));
    } else if (type == VL_TSTRING) {
        const char* name = vmToString(vm, -1);
        const int32_t position = FindCurrentLayerHook != nullptr ? FindCurrentLayerHook(name) : 0;
        // Found positions start at 1; 0 or less means not found. Only names are looked up: a
        // numeric field is stored without asking whether such a layer exists.
        if (position <= 0) {
            SetErrorString(name);
            RaiseError(vm, ERR_FINDLAYER);
        }
        *out = position;
    } else {
        RaiseError(vm, ERR_WRONGUSAGE);
    }
    return Present(vm, present);
}

int GetTableMatrixField(vlState* vm, int tableIndex, const char* key, double out[4], int* present) {
    if (PushField(vm, tableIndex, key) == VL_TNIL) {
        Pop(vm);
        return 0;
    }
    CheckTable(vm, -1);
    SetErrorString(key);
    // The entries are gathered here first, so out is either filled completely or, when an entry is
    // missing or of a wrong type, not touched at all.
    double items[4];
    for (int i = 0; i < 4; i++) {
        // Entries are numbered 0 to 3 and read raw, so an "__index" cannot supply a missing one.
        vmRawGetI(vm, -1, i);
        if (vmType(vm, -1) == VL_TNIL) RaiseError(vm, ERR_MISSINGPARAMTR);
        items[i] = CheckTableNumber(vm, -1, key);
        Pop(vm);
    }
    for (int i = 0; i < 4; i++) out[i] = items[i];
    return Present(vm, present);
}

// Reports problems by its return value instead of raising them itself. With ids null it counts the
// entries without converting them, which gives the capacity for a second call.
int GetTableIdListField(vlState* vm, int tableIndex, const char* name, vlObjectId* ids, size_t capacity,
                        size_t* count) {
    *count = 0;
    // The loop can end with one or two values still on the stack, so the height is saved here and
    // restored in a single place at the end.
    const int top = vmGetTop(vm);
    // The key read is always "images"; name serves only as the text of the error.
    const int type = PushField(vm, tableIndex, "images");
    int code = 0;
    if (type == VL_TNIL) {
        // absent: nothing to read
    } else if (type != VL_TTABLE) {
        SetErrorString(name);
        code = ERR_TABEXPECTED2;
    } else {
        size_t n = 0;
        for (int i = 0;; i++) {
            // A full array ends the reading without an error, and *count then equals capacity.
            if (ids != nullptr && n >= capacity) break;
            vmRawGetI(vm, -1, i);
            const int itemType = vmType(vm, -1);
            // The list runs from 0 to the first gap: entries 0, 1 and 3 give a count of 2.
            if (itemType == VL_TNIL) break;
            if (ids != nullptr) {
                // An id has two forms: a light pointer is stored with number 0, a number with a
                // null pointer.
                if (itemType == VL_TLIGHTPTR) {
                    ids[n] = {0, vmToUserdata(vm, -1)};
                } else {
                    const double v = ToNumberCallback(vm, -1, &code);
                    if (code != 0) break;
                    ids[n] = {TruncInt32NaNMin(v), nullptr};
                }
            }
            Pop(vm);
            n++;
        }
        // After an error *count stays 0, although the first elements of ids may already have been
        // written.
        if (code == 0) *count = n;
    }
    vmSetTop(vm, top);
    return code;
}

// ---------------------------------------------------------------------------
// Option tables read before anything is looked up

namespace {

void RoomFor(vlState* vm, int slots) {
    if (!vmCheckStack(vm, slots)) RaiseError(vm, ERR_MEM);
}

// Whether the table at index (a positive index) has a metatable, or holds
// a table (depth levels further down at most) that has one. seen (a stack
// index) takes the tables walked, so a shared or cyclic table is walked
// once.
bool ReachesMetatable(vlState* vm, int index, int seen, int depth) {
    // The metatable is pushed only when there is one, so only this branch has to pop it.
    if (vmGetMetatable(vm, index)) {
        Pop(vm);
        return true;
    }
    // Comes before the table is marked as seen, so a table met at the depth limit can still be
    // walked when another path reaches it higher up.
    if (depth == 0) return false;
    RoomFor(vm, 4);
    vmPushValue(vm, index);
    vmRawGet(vm, seen);
    const bool walked = vmType(vm, -1) != VL_TNIL;
    Pop(vm);
    if (walked) return false;
    // Marked before its entries are visited; otherwise a table that contains itself would be
    // entered again until depth ran out.
    vmPushValue(vm, index);
    vmPushBoolean(vm, 1);
    vmRawSet(vm, seen);
    vmPushNil(vm);
    while (vmNext(vm, index)) {
        // The recursion needs a positive index, since -1 would name something else after the next
        // push. Depth falls by one per level.
        if (vmType(vm, -1) == VL_TTABLE && ReachesMetatable(vm, vmGetTop(vm), seen, depth - 1)) {
            // Drops both the key and the value of the unfinished traversal.
            vmSetTop(vm, -3);
            return true;
        }
        Pop(vm);
    }
    return false;
}

// A table with no metatable whose values are no tables, without a walk
// that needs a table of its own.
bool FlatPlainTable(vlState* vm, int index) {
    // Answers false for any nested table, even a plain one; that means only that the deeper walk
    // is needed.
    if (vmGetMetatable(vm, index)) {
        Pop(vm);
        return false;
    }
    RoomFor(vm, 3);
    vmPushNil(vm);
    while (vmNext(vm, index)) {
        if (vmType(vm, -1) == VL_TTABLE) {
            vmSetTop(vm, -3);
            return false;
        }
        Pop(vm);
    }
    return true;
}

// Tries the cheap test first, so the table that records visited tables is created only when there
// are nested tables or a metatable.
bool NeedsFreezing(vlState* vm, int index, int depth) {
    if (FlatPlainTable(vm, index)) return false;
    vmNewTable(vm);
    const bool reaches = ReachesMetatable(vm, index, vmGetTop(vm), depth);
    Pop(vm);
    return reaches;
}

// The keys to ask "__index" for. The same lists are applied to nested tables too.
struct FreezeKeys {
    const vlKeyList* lists;
    size_t count;
};

// Declared ahead because FreezeTop and PushFrozen call each other for nested tables.
void PushFrozen(vlState* vm, int index, const FreezeKeys& keys, int copies, int depth);

// Replaces the value on the stack top by what PushFrozen makes of it.
void FreezeTop(vlState* vm, const FreezeKeys& keys, int copies, int depth) {
    if (vmType(vm, -1) != VL_TTABLE) return;
    PushFrozen(vm, vmGetTop(vm), keys, copies, depth);
    vmReplace(vm, -2);
}

// Pushes the table at index (a positive index) as the frozen copy that
// stands for it: the copy made already (copies, a stack index, maps each
// table copied to its copy), the table itself when it reaches no metatable
// or depth is spent, else a new plain copy.
void PushFrozen(vlState* vm, int index, const FreezeKeys& keys, int copies, int depth) {
    RoomFor(vm, 6);
    vmPushValue(vm, index);
    vmRawGet(vm, copies);
    // The copy made earlier is already on the stack top, which is where the caller expects the
    // result.
    if (vmType(vm, -1) != VL_TNIL) return;
    Pop(vm);
    // At depth 0 the original table is pushed as it is, metatable included.
    if (depth == 0 || !NeedsFreezing(vm, index, depth)) {
        vmPushValue(vm, index);
        return;
    }
    vmNewTable(vm);
    const int copy = vmGetTop(vm);
    // The copy is recorded before it is filled, so a table that refers to itself finds this copy
    // instead of starting another one.
    vmPushValue(vm, index);
    vmPushValue(vm, copy);
    vmRawSet(vm, copies);
    // The table's own entries: no script runs.
    vmPushNil(vm);
    while (vmNext(vm, index)) {
        FreezeTop(vm, keys, copies, depth - 1);
        // The raw store consumes a key and a value, but vmNext needs the key to go on. The stack
        // goes from key, value to key, value, key, then key, key, value, and the store leaves the
        // first key.
        vmPushValue(vm, -2);
        vmInsert(vm, -2);
        vmRawSet(vm, copy);
    }
    // A table without a metatable gets here when something nested in it has one; its own entries
    // are then all there is to copy.
    if (!vmGetMetatable(vm, index)) return;
    Pop(vm);
    // What "__index" gives for the keys the table lacks.
    for (size_t l = 0; l < keys.count; l++) {
        for (size_t k = 0; k < keys.lists[l].count; k++) {
            const char* key = keys.lists[l].keys[k];
            vmPushString(vm, key);
            vmRawGet(vm, copy);
            const bool own = vmType(vm, -1) != VL_TNIL;
            Pop(vm);
            // An entry the table holds itself wins over "__index", as in a normal lookup, and no
            // script is run for it.
            if (own) continue;
            vmPushString(vm, key);
            // This is where script code may run, once for each listed key that is still missing. A
            // key that exists only through "__index" and is in none of the lists does not reach
            // the copy.
            vmGetTable(vm, index);
            if (vmType(vm, -1) == VL_TNIL) {
                Pop(vm);
                continue;
            }
            // What "__index" returned may itself be a table with a metatable, so it is frozen as
            // well.
            FreezeTop(vm, keys, copies, depth - 1);
            vmPushString(vm, key);
            vmInsert(vm, -2);
            vmRawSet(vm, copy);
        }
    }
}

}  // namespace

void FreezeTableArg(vlState* vm, int index, const vlKeyList* lists, size_t listCount) {
    if (vmType(vm, index) != VL_TTABLE) return;
    // A relative index would shift with the pushes below: with 5 values on the stack, -1 becomes
    // 5. Pseudo-indices such as the registry's do not depend on the height and are kept.
    const int table = index < 0 && index > VL_REGISTRYINDEX ? vmGetTop(vm) + index + 1 : index;
    if (FlatPlainTable(vm, table)) return;
    RoomFor(vm, 3);
    vmNewTable(vm);
    const int copies = vmGetTop(vm);
    PushFrozen(vm, table, FreezeKeys{lists, listCount}, copies, kFrozenTableDepth);
    // The copy takes the argument's own slot, so the caller goes on reading at the same index. The
    // script's own table is not changed.
    vmReplace(vm, table);
    vmSetTop(vm, copies - 1);
}

// ---------------------------------------------------------------------------
// Argument readers

double GetNumberOrPercentArg(vlState* vm, int index, double total, int allowOver100, int* fraction) {
    // Set first, so that 1 after the call can only mean a percentage read with total 0.
    if (fraction != nullptr) *fraction = 0;
    const int type = vmType(vm, index);
    // Unlike the table field reader, this tests the exact value: "100.5%" is refused here unless
    // allowOver100 is set.
    if (type == VL_TSTRING) return NumberOrPercentText(vm, vmToString(vm, index), total, allowOver100, fraction, index, false);
    // A nil or missing argument takes the number path too, which leaves the answer for it to
    // CheckNumber.
    if (type == VL_TNIL || type == VL_TNUMBER || type == VL_TNONE) return CheckNumber(vm, index);
    RaiseWithArg(vm, index, ERR_STRORNUM);
}

// Reads a "#NAME" at the start of text and ignores what follows it. For "#ABC+1" it looks up "ABC"
// and gives length 4, the "#" included. The outputs are written only on success.
int ParseConstantName(vlState* vm, const char* text, int32_t* length, const char** string, double* number) {
    if (text[0] != '#') return ERR_WRONGUSAGE;
    // Also catches a lone "#", since the terminating zero is no letter.
    if (!IsAsciiLetter(text[1]) && text[1] != '_') return ERR_SYNTAXERROR;
    char name[VL_MAX_CONSTANT_NAME + 1];
    size_t n = 0;
    // Reading stops after VL_MAX_CONSTANT_NAME characters, and *length counts only the characters
    // taken.
    while (n < VL_MAX_CONSTANT_NAME && IsNameChar(text[1 + n])) {
        name[n] = text[1 + n];
        n++;
    }
    name[n] = '\0';
    const char* s = nullptr;
    double v = 0;
    if (!LookupConstant(vm, name, &s, &v)) return ERR_FINDCST;
    *string = s;
    // A non-null *string marks a text constant, and *number is then left alone; callers have to
    // look at *string first.
    if (s == nullptr) *number = v;
    *length = int32_t(n + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Result fields

void SetTableStringField(vlState* vm, const char* key, const char* text) {
    // The table must be on the stack top at entry: the key and the value pushed on it make it -3.
    // Storing takes both off, so several fields can be set in a row.
    vmPushString(vm, key);
    vmPushString(vm, text);
    vmSetTable(vm, -3);
}

void SetTableNumberField(vlState* vm, const char* key, double value) {
    vmPushString(vm, key);
    vmPushNumber(vm, value);
    vmSetTable(vm, -3);
}

void SetTableIntField(vlState* vm, const char* key, int32_t value) { SetTableNumberField(vm, key, double(value)); }

// Converted straight from unsigned: 4294967295 stays positive, where a detour through int32_t
// would make it -1. A double holds every 32-bit integer exactly.
void SetTableUIntField(vlState* vm, const char* key, uint32_t value) { SetTableNumberField(vm, key, double(value)); }

// ---------------------------------------------------------------------------
// Records

vlProjectSettings* GetAppletRecord(vlState* vm) {
    // Without a state the main one is used; null comes back when that is not set either.
    if (vm == nullptr) vm = MainVMState;
    if (vm == nullptr) return nullptr;
    return static_cast<vlProjectSettings*>(GetRegistryPointer(vm, "applet"));
}

vlPlayerConfig* GetClargsRecord(vlState* vm) {
    if (vm == nullptr) vm = MainVMState;
    if (vm == nullptr) return nullptr;
    return static_cast<vlPlayerConfig*>(GetRegistryPointer(vm, "clargs"));
}

// ---------------------------------------------------------------------------
// Script calls

int CallScriptFunction(vlState* vm, const char* name, int resultCount, int argCount, ...) {
    // No state counts as success: the call is skipped and 0 returned.
    if (vm == nullptr) return 0;
    if (argCount < 0) argCount = 0;
    // One slot more than the arguments, for the function below them. A lack of room is returned as
    // a code, not raised.
    if (!vmCheckStack(vm, argCount + 1)) return ERR_TOOMANYARGS;
    // Any length: the whole name is lower-cased, never cut.
    std::string lower(name);
    StrLower(lower.data());
    vmPushString(vm, lower.c_str());
    vmGetTable(vm, VL_GLOBALSINDEX);
    va_list ap;
    va_start(ap, argCount);
    for (int i = 0; i < argCount; i++) {
        // Each argument is a type tag followed by its value, except that a nil has the tag alone:
        // INT, 5, NIL is three words for an argCount of 2. A value given after a nil would be read
        // as the next tag.
        switch (va_arg(ap, int)) {
        case VL_SCRIPTARG_INT: vmPushNumber(vm, double(va_arg(ap, int32_t))); break;
        case VL_SCRIPTARG_UINT: vmPushNumber(vm, double(va_arg(ap, uint32_t))); break;
        case VL_SCRIPTARG_STRING: vmPushString(vm, va_arg(ap, const char*)); break;
        case VL_SCRIPTARG_POINTER: vmPushLightPointer(vm, va_arg(ap, void*)); break;
        case VL_SCRIPTARG_OBJECTID: {
            // The id is passed by address, and a null address gives the script nil.
            const auto* id = va_arg(ap, const vlObjectId*);
            if (id != nullptr) PushObjectId(vm, *id);
            else vmPushNil(vm);
            break;
        }
        default: vmPushNil(vm); break;   // VL_SCRIPTARG_NIL: no value word
        }
    }
    va_end(ap);
    return vmCall(vm, argCount, resultCount);
}

// ---------------------------------------------------------------------------
// Runtime attributes

int SetRuntimeAttrs(vlState* vm, ...) {
    // The arguments are pairs of tag and value, closed by a tag of 0. Without that 0 the loop
    // would read past the arguments.
    va_list ap;
    va_start(ap, vm);
    int handled = 0;
    for (;;) {
        const int tag = va_arg(ap, int);
        if (tag == 0) break;
        // Read before the tag is examined, so an unknown tag does not put the following pairs out
        // of step.
        const int32_t value = va_arg(ap, int32_t);
        switch (tag) {
        case VL_RTATTR_EVENTAGE: MaxEventAge = value; break;
        case VL_RTATTR_CONSOLEOUTPUTOFF: ConsoleOutputOff = value; break;
        case VL_RTATTR_APPLETSTARTED: AppletStartedFlag = value; break;
        case VL_RTATTR_CALLBACKNESTING:
            // A count of running callbacks: leaving one that never began
            // must not make it negative.
            if (value != 0) CallbackNesting++;
            else if (CallbackNesting > 0) CallbackNesting--;
            break;
        case VL_RTATTR_EXITONERROR: ExitOnErrorFlag = value; break;
        case VL_RTATTR_ERRORLOCATION: ErrorLocationFlag = value; break;
        default:
            // Goes on with the next pair of the outer loop, so a tag that nobody takes is not
            // counted in the result.
            if (!OfferToHooks(RuntimeAttrSetHooks, vm, uint32_t(tag), intptr_t(value))) continue;
            break;
        }
        handled++;
    }
    va_end(ap);
    return handled;
}

int GetRuntimeAttrs(vlState* vm, ...) {
    va_list ap;
    va_start(ap, vm);
    int handled = 0;
    for (;;) {
        const int tag = va_arg(ap, int);
        if (tag == 0) break;
        // Here each tag is followed by an address rather than a value, and it must not be null for
        // the built-in tags.
        uint32_t* out = va_arg(ap, uint32_t*);
        int32_t value = 0;
        switch (tag) {
        case VL_RTATTR_EVENTAGE: value = MaxEventAge; break;
        case VL_RTATTR_CONSOLEOUTPUTOFF: value = ConsoleOutputOff; break;
        case VL_RTATTR_APPLETSTARTED: value = AppletStartedFlag; break;
        case VL_RTATTR_CALLBACKNESTING: value = CallbackNesting; break;
        case VL_RTATTR_EXITONERROR: value = ExitOnErrorFlag; break;
        default:
            // The hook receives the address itself and is the one to write the result, so the
            // shared store below is skipped.
            if (OfferToHooks(RuntimeAttrGetHooks, vm, uint32_t(tag), reinterpret_cast<intptr_t>(out))) handled++;
            continue;
        }
        *out = uint32_t(value);
        handled++;
    }
    va_end(ap);
    return handled;
}

int AddRuntimeAttrSetHook(vlRuntimeAttrHook hook) { return AddHook(&RuntimeAttrSetHooks, hook); }

int AddRuntimeAttrGetHook(vlRuntimeAttrHook hook) { return AddHook(&RuntimeAttrGetHooks, hook); }

// ---------------------------------------------------------------------------
// Start and clean-up

int InitRuntime() {
    // Any failure returns at once and leaves the earlier steps in place; CleanupRuntime can take
    // back a partial start because it tests what it frees.
    if (RuntimeParts.allocEventQueue != nullptr) {
        if (const int code = RuntimeParts.allocEventQueue(); code != 0) return code;
    }
    // A second start without a clean-up keeps the existing buffer instead of losing it.
    if (LinkedNameBuffer == nullptr) {
        LinkedNameBuffer = static_cast<char*>(AllocCoreRecord(VL_LINKEDNAME_SIZE));
        if (LinkedNameBuffer == nullptr) return ERR_MEM;
    }
    std::strcpy(ScriptNameBuffer, "?");
    return RuntimeParts.createEventQueueLock != nullptr ? RuntimeParts.createEventQueueLock() : 0;
}

void CleanupRuntime() {
    FreeHookList(&RuntimeAttrSetHooks);
    FreeHookList(&RuntimeAttrGetHooks);
    FreeLibraryNames();
    FreeCustomErrors();
    FreeObjectListRegistry();
    if (RuntimeParts.freePluginHooks != nullptr) RuntimeParts.freePluginHooks();
    // The queue is released while its lock still exists; the lock goes afterwards.
    if (RuntimeParts.freeEventQueue != nullptr) RuntimeParts.freeEventQueue();
    if (RuntimeParts.deleteEventQueueLock != nullptr) RuntimeParts.deleteEventQueueLock();
    if (LinkedNameBuffer != nullptr) {
        FreeCoreRecord(LinkedNameBuffer, VL_LINKEDNAME_SIZE);
        LinkedNameBuffer = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Exports

void ExportConstants(vlState* vm, const char* path) {
    // Binary mode keeps each line feed a single byte on every platform. A file that can't be
    // opened is passed over without an error.
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    vmPushString(vm, "constants");
    vmRawGet(vm, VL_REGISTRYINDEX);
    if (vmType(vm, -1) == VL_TTABLE) {
        vmPushNil(vm);
        while (vmNext(vm, -2)) {
            // Only string keys: converting a key in place would break the
            // traversal.
            if (vmType(vm, -2) == VL_TSTRING) {
                // Written by length, not up to a zero byte, so a name is written whole. The
                // constants' values are not exported.
                std::fwrite(vmToString(vm, -2), 1, vmStrLen(vm, -2), f);
                std::fputc('\n', f);
            }
            // Drops the value and keeps the key, from which vmNext continues.
            vmSetTop(vm, -2);
        }
    }
    vmSetTop(vm, -2);
    std::fclose(f);
}

void ExportCommands(const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return;
    // Each library gives a "::" line with its name, a line with the command count, then one name
    // per line. A library "abc" with two commands takes four lines; one without a command table
    // has the count 0. "::end" closes the file.
    for (const vlLibraryNameNode* lib = LibraryNames; lib != nullptr; lib = lib->next) {
        unsigned long count = 0;
        if (lib->commands != nullptr) {
            while (lib->commands[count].name != nullptr) count++;
        }
        std::fprintf(f, "::%s\n%lu\n", lib->name, count);
        for (unsigned long i = 0; i < count; i++) std::fprintf(f, "%s\n", lib->commands[i].name);
    }
    std::fputs("::end\n", f);
    std::fclose(f);
}
