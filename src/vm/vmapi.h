// The native interface: the stack-based API through which the runtime core,
// the command libraries and (through the plug-in table) plug-ins talk to the
// VM.
//
// A native function sees its arguments as stack slots 1..n of its frame and
// pushes its results. Indices resolve as follows:
//   1..n             the n-th value of the current frame
//   -1..-9999        counted from the top (-1 is the topmost value)
//   VL_REGISTRYINDEX the registry table of the global state
//   VL_GLOBALSINDEX  the thread's globals table
//   VL_UPVALUEINDEX(i) upvalue i of the running native closure
//
// Queries (vmType, vmIs*, vmTo*, vmStrLen, vmEqual, vmRawEqual,
// CompareValues, vmGetMetatable) accept any index and treat a positive index
// at or above the top, and an upvalue index beyond the closure's count, as
// absent (type -1). Every other function requires an existing slot and does
// not check it.
//
// Nil reads as 0 where a number is read and as "" where a string is read.
// Errors are ERR codes thrown to the innermost protected call; only
// vmProtectedCall, vmProtectedNativeCall and vmLoad return them instead.
// The functions that create objects run the collection check first, except
// NewTableNoGC and PushStringNoGC.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vm/chunk.h"
#include "vm/debug.h"
#include "vm/object.h"

constexpr int VL_REGISTRYINDEX = -10000;
constexpr int VL_GLOBALSINDEX = -10001;
constexpr int VL_UPVALUEINDEX(int i) { return VL_GLOBALSINDEX - i; }

// nresults of vmCall / vmProtectedCall: keep every result.
constexpr int VL_MULTRET = -1;

// ---------------------------------------------------------------------------
// Stack handling

int vmGetTop(vlState* L);
// index >= 0: the frame holds exactly index values (new slots nil);
// index < 0: top moves to that slot (-1 leaves it, -2 pops one).
void vmSetTop(vlState* L, int index);
void vmPushValue(vlState* L, int index);
void vmRemove(vlState* L, int index);
void vmInsert(vlState* L, int index);
void vmReplace(vlState* L, int index);
// 1 after making room for n more values (and raising the frame's top to
// match); 0 when the frame would exceed VL_MAX_CSTACK slots. Growing the
// stack may raise ERR_MEM.
int vmCheckStack(vlState* L, int n);

// ---------------------------------------------------------------------------
// Queries and conversions

int vmType(vlState* L, int index);                 // VL_TNONE when absent
const char* vmTypeName(vlState* L, int tag);       // "no value" for -1
int vmIsNativeFunction(vlState* L, int index);
int vmIsNumber(vlState* L, int index);             // numbers, convertible strings, nil
int vmIsString(vlState* L, int index);             // strings and numbers
int vmIsUserdata(vlState* L, int index);           // full userdata and light pointers
int vmEqual(vlState* L, int index1, int index2);   // may call "__eq"
int vmRawEqual(vlState* L, int index1, int index2);
// index1 < index2; exact = 0 compares strings without regard to case. May
// call "__lt" and raise.
int CompareValues(vlState* L, int index1, int index2, int exact);

double vmToNumber(vlState* L, int index);
int vmToBoolean(vlState* L, int index);
// A number or nil is first converted in place into a string; other
// non-strings give NULL.
const char* vmToString(vlState* L, int index);
uint32_t vmStrLen(vlState* L, int index);
vlCFunction vmToNativeFunction(vlState* L, int index);
void* vmToUserdata(vlState* L, int index);
vlState* vmToThread(vlState* L, int index);
const void* vmToPointer(vlState* L, int index);

// ---------------------------------------------------------------------------
// Pushing

void vmPushNil(vlState* L);
void vmPushNumber(vlState* L, double n);
void vmPushBoolean(vlState* L, int b);
void vmPushLightPointer(vlState* L, void* p);
void vmPushLString(vlState* L, const char* bytes, size_t len);
void vmPushString(vlState* L, const char* text);   // NULL pushes nil
const char* vmPushVFString(vlState* L, const char* fmt, va_list args);
const char* vmPushFString(vlState* L, const char* fmt, ...);
// Pops n values and pushes a native closure holding them as upvalues 1..n.
void vmPushNativeClosure(vlState* L, vlCFunction f, int n);
// Pushes every upvalue of the running native closure; returns their count.
int vmPushUpvalues(vlState* L);
void vmNewTable(vlState* L);
void NewTableNoGC(vlState* L);
void PushStringNoGC(vlState* L, const char* text);
void PushValueCopy(vlState* L, const vlValue* v);
void* vmNewUserdata(vlState* L, size_t size);
vlState* vmNewThread(vlState* L);                  // (state.h) pushes the thread
// n >= 2: the top n values become their concatenation; n = 1: nothing;
// n = 0: pushes the empty string.
void vmConcat(vlState* L, int n);

// ---------------------------------------------------------------------------
// Tables and metatables

void vmGetTable(vlState* L, int index);            // key on top -> t[key], with "__index"
void vmRawGet(vlState* L, int index);
void vmRawGetI(vlState* L, int index, int n);      // pushes t[n]
void vmSetTable(vlState* L, int index);            // key, value on top; with "__newindex"
void vmRawSet(vlState* L, int index);
void vmRawSetI(vlState* L, int index, int n);      // t[n] = top value
// Pops the key; pushes the next key and value and returns 1, or returns 0
// at the end. Nil starts the traversal.
int vmNext(vlState* L, int index);
// Room for count more keys in the table at index and for count more
// interned strings: the sizes they would grow to, made at once, so that as
// many keys and strings then go in without the tables being rebuilt (no
// collection shrinks the string table below that size). May raise ERR_MEM.
void vmReserveKeys(vlState* L, int index, int count);
void vmReserveStrings(vlState* L, int count);
// The default metatable counts as none.
int vmGetMetatable(vlState* L, int index);
// Pops a table, or nil for the default metatable; 1 when the value at index
// is a table or userdata and took it.
int vmSetMetatable(vlState* L, int index);
void vmGetFunctionGlobals(vlState* L, int index);
int vmSetFunctionGlobals(vlState* L, int index);
// Upvalue n (from 1) of the closure at funcindex: its name ("" for native
// closures), NULL when there is no such upvalue.
const char* vmGetUpvalue(vlState* L, int funcindex, int n);
const char* vmSetUpvalue(vlState* L, int funcindex, int n);

// ---------------------------------------------------------------------------
// Calls and loading

// Calls the function below the top nargs values; leaves nresults results
// (VL_MULTRET: all). Returns the ERR code a directly called native function
// returned, else 0; errors propagate.
int vmCall(vlState* L, int nargs, int nresults);
// As vmCall under a protected call. errfunc (0 or an index) is recorded for
// the duration of the call and never called. Returns the code thrown, or
// the code a directly called native function returned, or 0. After a thrown
// error the stack top stays where the error was thrown.
int vmProtectedCall(vlState* L, int nargs, int nresults, int errfunc);
// Runs f protected with the light pointer ud as its only argument.
int vmProtectedNativeCall(vlState* L, vlCFunction f, void* ud);
// Reads one bytecode chunk and pushes its main function; returns 0 or the
// ERR code (nothing pushed). chunkname NULL means "?".
int vmLoad(vlState* L, vlChunkReader reader, void* data, const char* chunkname);
// Writes the script function at index as a chunk; ERR_NOVLFUNC for a
// native function.
int DumpTopFunction(vlState* L, int index, vlChunkWriter writer, void* data);

// ---------------------------------------------------------------------------
// Collector control (figures in KB)

uint32_t vmGetGCThreshold(vlState* L);
uint32_t vmGetGCCount(vlState* L);
// KB below 0x400000: threshold = KB * 1024; else no automatic collection.
// Collects at once when the bytes in use have reached the new threshold.
void vmSetGCThreshold(vlState* L, uint32_t kb);
// Once the libraries are open and before the script starts: what exists
// then lives for the whole run, and the collections from then on leave it
// out of their work. 0, or ERR_MEM with nothing changed.
int vmMakePermanent(vlState* L);
