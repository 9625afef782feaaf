// The layer between the native interface and the command libraries:
// argument checkers with their numbered errors, command and constant
// registration, constants and labels, registry values, references, named
// metatables and the string buffer.
//
// Every function works on the current frame of the state it is given.
// Checkers raise through RaiseError (they never return on failure) after
// storing the argument number in ErrorArgument, or, for the table-field
// forms, the field name in ErrorStringBuffer. An argument is absent when the
// frame has fewer values than its index.
//
// Names of commands, constants and labels are lower-cased (Latin-1) in a
// 128-byte work area before use, so a name has at most VL_MAX_NAME_LENGTH
// characters. A longer name is refused, never cut: registration skips it,
// lookups of it find nothing, AddLabel ignores it and AddLabelRef returns -1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

constexpr size_t VL_NAME_WORKAREA = 128;
constexpr size_t VL_MAX_NAME_LENGTH = VL_NAME_WORKAREA - 1;

// ---------------------------------------------------------------------------
// Argument checkers (n is the 1-based argument index)

// Numbers, strings that convert and nil (0); else ERR_NUMEXPECTED.
double CheckNumber(vlState* L, int n);
// def when the argument is absent; nil is not absent and gives 0.
double OptNumber(vlState* L, int n, double def);
// As CheckNumber, converted to 32 bits (TruncInt32Wrapping).
int32_t CheckInteger(vlState* L, int n);
int32_t OptInteger(vlState* L, int n, int32_t def);
// Strings; numbers and nil are converted in place ("%.14g", nil to "").
// Else ERR_STREXPECTED. len (may be NULL) receives the length.
const char* CheckString(vlState* L, int n, size_t* len);
// def when absent, with its length (0 for a NULL def) in len.
const char* OptString(vlState* L, int n, const char* def, size_t* len);
// Return the type tag; ERR_TABEXPECTED / ERR_FUNCEXPECTED otherwise.
int CheckTable(vlState* L, int n);
int CheckFunction(vlState* L, int n);
// Full userdata (payload address) and light pointers (the pointer); a NULL
// light pointer counts as no userdata. Else ERR_UDEXPECTED.
void* CheckUserdata(vlState* L, int n);
// Exactly the type tag `type`. The error follows the wanted type: number
// ERR_NUMEXPECTED, string ERR_STREXPECTED, table ERR_TABEXPECTED, function
// ERR_FUNCEXPECTED, any other ERR_UDEXPECTED.
int CheckType(vlState* L, int n, int type);

// Field forms, for a field value the caller pushed (index usually -1): the
// field name goes into ErrorStringBuffer; ERR_NUMTABLEARG / ERR_STRTABLEARG.
double CheckTableNumber(vlState* L, int index, const char* field);
int32_t CheckTableInteger(vlState* L, int index, const char* field);
const char* CheckTableString(vlState* L, int index, size_t* len, const char* field);

// Callback-result forms: they never raise. *err is 0, or ERR_NUMCALLBACK
// (result 0) / ERR_STRCALLBACK (result NULL).
double ToNumberCallback(vlState* L, int index, int* err);
const char* ToStringCallback(vlState* L, int index, size_t* len, int* err);

// ---------------------------------------------------------------------------
// Command and constant registration, constants and labels

struct vlCommandEntry {
    const char* name;
    vlCFunction handler;
};

struct vlConstantEntry {
    const char* name;
    const char* text;   // NULL: a number constant
    double number;
};

// library NULL: the table below the u upvalue values on the stack receives
// the commands; otherwise globals[library] (created when missing) is placed
// below the upvalues. Each command becomes table[lower-cased name] = a native
// closure with copies of the u upvalues, stored with "__newindex" honoured.
// The upvalues are popped; the target table stays on the stack.
void RegisterCommandTable(vlState* L, const char* library, const vlCommandEntry* commands, int u);
// flag 0: registry "constants", flag 1: registry "userconstants" (created
// when missing). Stack unchanged.
void RegisterConstants(vlState* L, const vlConstantEntry* constants, int flag);
// 1 when the name is a constant ("constants" first, then "userconstants"):
// a number sets *number and *text = NULL, a string sets *text (held by the
// constant table), any other value sets nothing. 0 when not found. Either
// output may be NULL. Stack unchanged.
int LookupConstant(vlState* L, const char* name, const char** text, double* number);
// The same in the one registry table `table`.
int LookupConstantIn(vlState* L, const char* name, const char** text, double* number, const char* table);
// Instruction index of a label, -1 when it has none.
int32_t GetLabel(vlState* L, const char* name);
void AddLabel(vlState* L, const char* name, int32_t index);
// Appends {name, pc} to registry "labelrefs"; returns its entry number.
int32_t AddLabelRef(vlState* L, const char* name, int32_t index);

// ---------------------------------------------------------------------------
// Registry values (stack unchanged)

void SetRegistryNumber(vlState* L, const char* key, double number);
void SetRegistryString(vlState* L, const char* key, const char* text);
void SetRegistryPointer(vlState* L, const char* key, void* pointer);
// nil gives 0.
double GetRegistryNumber(vlState* L, const char* key);
// The value as a text; nil gives "". A number is converted on a copy, so
// that text stays valid only until the next allocation that may collect.
const char* GetRegistryString(vlState* L, const char* key);
// NULL when absent or not a pointer or userdata.
void* GetRegistryPointer(vlState* L, const char* key);

// ---------------------------------------------------------------------------
// References: numbers from 3 that keep values alive in table t (the player
// always uses the registry). Slot 1 heads the list of freed numbers, slot 2
// is the sizes table.

// Pops the top value; -1 for nil (nothing stored).
int32_t MakeReference(vlState* L, int t);
// Releases ref for reuse; refs below 3 (list head, sizes table, reserved,
// or negative) are ignored.
void FreeReference(vlState* L, int t, int32_t ref);
int32_t GetTableCount(vlState* L, int t);
void SetTableCount(vlState* L, int t, int32_t count);
// Pushes the sizes table (a weak-keyed table, its own metatable).
void GetSizesTable(vlState* L);

// ---------------------------------------------------------------------------
// Named metatables and meta fields

// Pushes registry[name]; when it held nothing, a new table is made and
// recorded both ways (registry[name] = table, registry[table] = name) and 1
// is returned, else 0.
int NewNamedMetatable(vlState* L, const char* name);
void GetNamedMetatable(vlState* L, const char* name);
// The userdata payload at index when its metatable is registered under
// exactly `name`; else NULL.
void* CheckUserdataType(vlState* L, int index, const char* name);
// Pushes the raw field of the value's (non-default) metatable and returns 1;
// 0 with nothing pushed when there is no such non-nil field.
int GetMetaField(vlState* L, int index, const char* field);
// Calls that field with the value as argument, leaving one result.
int CallMetaField(vlState* L, int index, const char* field);
// Index of the first entry of the NULL-terminated list equal to text; -1.
int FindStringInList(const char* text, const char* const* list);

// ---------------------------------------------------------------------------
// String buffer: built on the native stack, pushed as pieces on the VM stack
// (fewer than 10, longer ones below shorter) and joined at the end. Nothing
// else may be pushed above the pieces meanwhile, except a value about to be
// added with BufferAddValue. The field order and the 1024-byte area are part
// of the plug-in interface.

constexpr size_t VL_BUFFER_SIZE = 1024;

struct vlBuffer {
    char* p;          // write position in area
    int32_t level;    // pieces pushed on the VM stack
    vlState* L;
    char area[VL_BUFFER_SIZE];
};
static_assert(offsetof(vlBuffer, level) == 8 && offsetof(vlBuffer, L) == 16 && offsetof(vlBuffer, area) == 24,
              "plug-ins rely on the buffer layout");

void BufferInit(vlState* L, vlBuffer* B);
// Flushes the area and returns it for the caller to fill; the caller then
// advances B->p itself.
char* BufferPrepare(vlBuffer* B);
void BufferAddLString(vlBuffer* B, const char* bytes, size_t n);
void BufferAddString(vlBuffer* B, const char* text);
// Adds the string (or number, converted in place) on the stack top and
// pops it.
void BufferAddValue(vlBuffer* B);
// Joins everything into one string left on the stack.
void BufferPushResult(vlBuffer* B);
