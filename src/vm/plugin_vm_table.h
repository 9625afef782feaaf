// The VM function table handed to plug-ins: 70 function pointers in a fixed
// order. Plug-ins address the functions by slot, so the order and the size
// never change; new functions would go at the end. The layout is C
// compatible (pointer-sized slots only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/auxlib.h"
#include "vm/vmapi.h"

// The object identifier the plug-in host fills in (defined with the object
// lists).
struct vlObjectId;

// Gives code outside the VM its access to the stack, tables, calls, argument checks and text
// buffers through function pointers. Nearly every entry takes the vlState first and names values
// by stack index, while the buffer functions after BufferInit take only the buffer. The entries
// run from stack and type queries through reading, pushing and table access to calls, argument
// checks, references and buffers. The assertions after the struct pin its total size and three
// landmark slots.
struct vlScriptFuncTable {
    // 0-5
    int (*vmGetTop)(vlState* L);
    void (*vmSetTop)(vlState* L, int index);
    void (*vmPushValue)(vlState* L, int index);
    void (*vmRemove)(vlState* L, int index);
    void (*vmInsert)(vlState* L, int index);
    void (*vmReplace)(vlState* L, int index);
    // 6-10
    int (*vmIsNativeFunction)(vlState* L, int index);
    int (*vmIsNumber)(vlState* L, int index);
    int (*vmIsString)(vlState* L, int index);
    int (*vmIsUserdata)(vlState* L, int index);
    // The result is a vlType tag, where VL_TNONE (-1) stands for an absent stack index and VL_TNIL
    // (0) for a nil that is present, so a test for "no argument" must tell the two apart.
    int (*vmType)(vlState* L, int index);
    // 11-13
    int (*vmEqual)(vlState* L, int index1, int index2);
    int (*vmRawEqual)(vlState* L, int index1, int index2);
    int (*CompareValues)(vlState* L, int index1, int index2, int exact);
    // 14-19
    double (*vmToNumber)(vlState* L, int index);
    const char* (*vmToString)(vlState* L, int index);
    uint32_t (*vmStrLen)(vlState* L, int index);
    // A bare function pointer carries no upvalues; those sit behind the vlNativeClosure record.
    vlCFunction (*vmToNativeFunction)(vlState* L, int index);
    void* (*vmToUserdata)(vlState* L, int index);
    const void* (*vmToPointer)(vlState* L, int index);
    // 20-25
    void (*vmPushNil)(vlState* L);
    // A native function has 20 free slots guaranteed (VL_MINSTACK); code that pushes more reserves
    // them first through slot 67.
    void (*vmPushNumber)(vlState* L, double n);
    // The explicit length lets the bytes include zeros, which the next entry cannot convey because
    // it gets no length. vlString keeps its length in 32 bits.
    void (*vmPushLString)(vlState* L, const char* bytes, size_t len);
    void (*vmPushString)(vlState* L, const char* text);
    void (*vmPushLightPointer)(vlState* L, void* p);
    // A closure record counts its upvalues in one byte, so 255 is the most it can hold.
    void (*vmPushNativeClosure)(vlState* L, vlCFunction f, int n);
    // 26-30
    void (*vmGetTable)(vlState* L, int index);
    void (*vmRawGet)(vlState* L, int index);
    void (*vmRawGetI)(vlState* L, int index, int n);
    void (*vmNewTable)(vlState* L);
    void (*vmGetFunctionGlobals)(vlState* L, int index);
    // 31-34
    void (*vmSetTable)(vlState* L, int index);
    void (*vmRawSet)(vlState* L, int index);
    void (*vmRawSetI)(vlState* L, int index, int n);
    int (*vmSetFunctionGlobals)(vlState* L, int index);
    // 35-37
    int (*vmProtectedCall)(vlState* L, int nargs, int nresults, int errfunc);
    int (*vmNext)(vlState* L, int index);
    void (*vmConcat)(vlState* L, int n);
    // 38-40
    int (*vmPushUpvalues)(vlState* L);
    const char* (*vmGetUpvalue)(vlState* L, int funcindex, int n);
    const char* (*vmSetUpvalue)(vlState* L, int funcindex, int n);
    // 41-43
    void* (*vmNewUserdata)(vlState* L, size_t size);
    int (*vmSetMetatable)(vlState* L, int index);
    int (*vmGetMetatable)(vlState* L, int index);
    // 44: raises code; never returns
    void (*PluginRaiseError)(vlState* L, int code);
    // 45-50
    const char* (*CheckString)(vlState* L, int n, size_t* len);
    const char* (*OptString)(vlState* L, int n, const char* def, size_t* len);
    double (*CheckNumber)(vlState* L, int n);
    double (*OptNumber)(vlState* L, int n, double def);
    // Script numbers are doubles, so large ones change on the way to 32 bits: by the argument
    // checkers' rule in numconv.h, 3000000000 becomes -1294967296 and 4294967296 becomes -1.
    int32_t (*CheckInteger)(vlState* L, int n);
    int32_t (*OptInteger)(vlState* L, int n, int32_t def);
    // 51-53
    int (*CheckTable)(vlState* L, int n);
    int (*CheckFunction)(vlState* L, int n);
    int (*CheckType)(vlState* L, int n, int type);
    // 54-55
    int32_t (*MakeReference)(vlState* L, int t);
    void (*FreeReference)(vlState* L, int t, int32_t ref);
    // 56: fills *idOut with {number, handle}; returns the number
    int32_t (*PluginGetObjectId)(vlState* L, int index, vlObjectId* idOut);
    // 57-59
    int (*NewNamedMetatable)(vlState* L, const char* name);
    void (*GetNamedMetatable)(vlState* L, const char* name);
    void* (*CheckUserdataType)(vlState* L, int index, const char* name);
    // 60-65
    void (*BufferInit)(vlState* L, vlBuffer* B);
    // No vlState is passed from here on, so BufferInit must have run on B first.
    char* (*BufferPrepare)(vlBuffer* B);
    void (*BufferAddLString)(vlBuffer* B, const char* bytes, size_t n);
    void (*BufferAddString)(vlBuffer* B, const char* text);
    void (*BufferAddValue)(vlBuffer* B);
    void (*BufferPushResult)(vlBuffer* B);
    // 66
    int (*FindStringInList)(const char* text, const char* const* list);
    // 67
    int (*vmCheckStack)(vlState* L, int n);
    // 68: the resolved path of a file argument
    const char* (*PluginGetFileArg)(vlState* L, int index);
    // 69: fills *idOut with {number, flag}; returns the number
    int32_t (*PluginGetNewObjectId)(vlState* L, int index, vlObjectId* idOut);
};

// Counts slots from 0 to 69; appending a function means raising this number too.
constexpr size_t VL_SCRIPT_FUNC_SLOTS = 70;
// With 8-byte pointers this is 560 bytes. It catches an added or dropped entry, but not two
// entries that trade places.
static_assert(sizeof(vlScriptFuncTable) == VL_SCRIPT_FUNC_SLOTS * sizeof(void*),
              "the plug-in VM table has exactly 70 pointer-sized slots");
// Byte offset 352 with 8-byte pointers. It catches an insertion before this slot even when a
// removal further down keeps the total size right.
static_assert(offsetof(vlScriptFuncTable, PluginRaiseError) == 44 * sizeof(void*), "slot 44");
static_assert(offsetof(vlScriptFuncTable, PluginGetObjectId) == 56 * sizeof(void*), "slot 56");
// Only slots 68 and 69 follow this landmark.
static_assert(offsetof(vlScriptFuncTable, vmCheckStack) == 67 * sizeof(void*), "slot 67");

// Table 8 of the plug-in API.
extern const vlScriptFuncTable vlScriptFuncs;
