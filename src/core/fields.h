// The small services every command handler shares on top of the native
// interface and the argument checkers: optional fields of a table argument
// with type checks and error texts that name the field, fields of a result
// table, numbers written as percentages, constant names written "#NAME",
// the applet and command-line records, calling a script function by name,
// and the runtime attributes: a tag-based get/set interface for global
// switches that libraries extend with hooks. Also the runtime core's own
// start and clean-up, and the two export lists.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "platform/position.h"
#include "vm/object.h"

// ---------------------------------------------------------------------------
// Table fields
//
// Every getter pushes the key, indexes the table at tableIndex with it and
// looks at the value. tableIndex is resolved after the key has been pushed,
// so a table on the stack top is -2 (pseudo-indices and positive indices are
// unaffected). Nil means absent. When present the value is converted and
// stored through the output, *present (when given) is set to 1 and 1 is
// returned; when absent the outputs are untouched and 0 is returned. The
// value is popped in both cases. Wrong values raise (RaiseError), naming the
// key where the message has a "%s".

// A number (ERR_NUMTABLEARG otherwise).
int GetTableNumberField(vlState* vm, int tableIndex, const char* key, double* out, int* present);
// A number truncated toward zero (TruncInt32NaNMin).
int GetTableIntField(vlState* vm, int tableIndex, const char* key, int32_t* out, int* present);
// A number as a 32-bit word (colours; CheckTableInteger).
int GetTableUIntField(vlState* vm, int tableIndex, const char* key, uint32_t* out, int* present);
// A string (ERR_STRTABLEARG otherwise; numbers are converted), copied into
// buffer and cut to size - 1 characters; always terminated when size > 0.
int GetTableStringField(vlState* vm, int tableIndex, const char* key, char* buffer, size_t size, int* present);
// A number, truncated; or a text whose leading number (the standard
// string-to-double reading) is taken. Followed by "%", its truncated value
// must lie in 0..100 (above 100 too with allowOver100) and the result is the
// negated percentage: "50%" gives -50. Without "%" the truncated number.
// No leading number or a percentage out of range: ERR_PERCENTFORMATSTR
// naming the key.
int GetTableIntOrPercentField(vlState* vm, int tableIndex, const char* key, int allowOver100, int32_t* out,
                              int* present);
// A number; or a text read as above, with ErrorArgument -1 for its errors:
// no leading number, or a percentage whose truncated value is below 0 or
// above 100 without allowOver100, gives ERR_PERCENTFORMAT. A percentage
// becomes value * total / 100 when total is non-zero, else value / 100 with
// *fraction set to 1 (cleared first when the field is present). Other types:
// ERR_STRORNUM with ErrorArgument -1.
int GetTableNumberOrPercentField(vlState* vm, int tableIndex, const char* key, double total, int allowOver100,
                                 double* out, int* fraction, int* present);
// A layer position: a number, truncated, or the name of a layer of the
// current BGPic (ERR_FINDLAYER with the name in ErrorStringBuffer when it has
// none so called); other types ERR_WRONGUSAGE.
int GetTableLayerField(vlState* vm, int tableIndex, const char* key, int32_t* out, int* present);
// A table of four numbers at 0, 1, 2, 3 (for "transform": sx, rx, ry, sy).
// Not a table: ERR_TABEXPECTED; a missing item ERR_MISSINGPARAMTR; an item
// that is no number ERR_NUMTABLEARG naming the key.
int GetTableMatrixField(vlState* vm, int tableIndex, const char* key, double out[4], int* present);
// The ids in the field "images" of the table at tableIndex (resolved after
// the key is pushed, as above): items from 0 up to the first nil, a light
// pointer giving {0, pointer} and anything else a number {truncated, 0}.
// *count is set to 0 first. With ids NULL the items are only counted into
// *count; otherwise at most capacity of them are stored and *count is the
// number stored. Returns 0; ERR_TABEXPECTED2 with name in ErrorStringBuffer
// when the field holds no table; the code of ToNumberCallback for an item
// that is no number. Does not raise; the stack is left as it was.
int GetTableIdListField(vlState* vm, int tableIndex, const char* name, vlObjectId* ids, size_t capacity,
                        size_t* count);

// ---------------------------------------------------------------------------
// Option tables read before anything is looked up
//
// Reading a field of a table that has a metatable runs the script's
// "__index", and that code may free any object. A command that holds an
// object while it reads a table argument therefore reads the table first:
// FreezeTableArg, called before the command looks anything up, replaces the
// argument by a plain copy that holds the table's own entries and, for a
// table with a metatable, the value "__index" gives for each key of the
// lists (read once, in order). Tables inside it that reach a metatable are
// copied the same way, with the same keys (at most kFrozenTableDepth
// levels; deeper ones stay as they are); tables that reach none are kept
// as they are, as is an argument that is no table or reaches no metatable
// (the usual case, which costs a walk of its entries and nothing else).
// Every key the command may read must be in the lists: a key left out
// reads as absent from a table with a metatable. Errors that "__index"
// raises propagate.

struct vlKeyList {
    const char* const* keys;
    size_t count;
};

template <size_t N>
constexpr vlKeyList KeyList(const char* const (&keys)[N]) {
    return {keys, N};
}

constexpr int kFrozenTableDepth = 16;

void FreezeTableArg(vlState* vm, int index, const vlKeyList* lists, size_t listCount);
inline void FreezeTableArg(vlState* vm, int index, vlKeyList list) { FreezeTableArg(vm, index, &list, 1); }

// ---------------------------------------------------------------------------
// Argument readers

// Like GetTableNumberOrPercentField for the argument at index, with
// ErrorArgument the argument index: nil and numbers (and an absent argument)
// go through CheckNumber; a percentage is range-checked unrounded, so
// "100.5%" fails without allowOver100. *fraction (when given) is cleared
// first.
double GetNumberOrPercentArg(vlState* vm, int index, double total, int allowOver100, int* fraction);

// The longest constant name that is read; more characters are not read.
constexpr size_t VL_MAX_CONSTANT_NAME = 64;

// Reads a constant written "#NAME" at the start of text: "#", then a letter
// or "_", then letters, digits, "_", "$" and "!" (at most 64 characters).
// A number constant gives *string = NULL and *number; a string constant gives
// *string (held by the constant table). *length = the name's length + 1.
// Returns 0, ERR_WRONGUSAGE without "#", ERR_SYNTAXERROR for a bad first
// character, ERR_FINDCST when no constant has the name. Does not raise.
int ParseConstantName(vlState* vm, const char* text, int32_t* length, const char** string, double* number);

// ---------------------------------------------------------------------------
// Result fields: each stores key = value into the table on the stack top.

void SetTableStringField(vlState* vm, const char* key, const char* text);
void SetTableNumberField(vlState* vm, const char* key, double value);
void SetTableIntField(vlState* vm, const char* key, int32_t value);
// Stored as its exact value: 0xFFFFFFFF becomes 4294967295.
void SetTableUIntField(vlState* vm, const char* key, uint32_t value);
// SetTableIdField: core/objects.h.

// ---------------------------------------------------------------------------
// The run's records

struct vlProjectSettings;
struct vlPlayerConfig;

// The VM state of the run; set by the start-up.
extern vlState* MainVMState;

// The applet record stored in the registry under "applet"; with vm NULL the
// main VM state is used. NULL when there is none.
vlProjectSettings* GetAppletRecord(vlState* vm);
// The command-line configuration stored under "clargs".
vlPlayerConfig* GetClargsRecord(vlState* vm);

// ---------------------------------------------------------------------------
// Calling a script function by name

// The kinds of CallScriptFunction's arguments; each is followed by its value
// word, except VL_SCRIPTARG_NIL.
enum vlScriptArgKind : int {
    VL_SCRIPTARG_INT = 0,        // int32_t
    VL_SCRIPTARG_UINT = 1,       // uint32_t
    VL_SCRIPTARG_STRING = 2,     // const char* (NULL pushes nil)
    VL_SCRIPTARG_NIL = 3,        // no value word
    VL_SCRIPTARG_POINTER = 4,    // void*, a light pointer
    VL_SCRIPTARG_OBJECTID = 5,   // const vlObjectId*: the handle, else the number
};

// Calls the global called name (lower-cased) with argCount arguments given
// as (kind, value) pairs, unprotected: errors propagate to the caller's
// protected call, and calling a global that is no function raises the VM's
// error. Leaves resultCount results (VL_MULTRET: all) and returns vmCall's
// result. With vm NULL nothing happens and 0 is returned.
int CallScriptFunction(vlState* vm, const char* name, int resultCount, int argCount, ...);

// ---------------------------------------------------------------------------
// Runtime attributes

enum vlRuntimeAttr : int {
    VL_RTATTR_EVENTAGE = 1,          // the event queue's age limit in milliseconds
    VL_RTATTR_CONSOLEOUTPUTOFF = 2,  // ConsoleOutputOff
    VL_RTATTR_APPLETSTARTED = 6,     // AppletStartedFlag
    VL_RTATTR_CALLBACKNESTING = 11,  // set: non-zero enters a callback, zero leaves one
    VL_RTATTR_EXITONERROR = 12,      // ExitOnErrorFlag
    VL_RTATTR_ERRORLOCATION = 23,    // ErrorLocationFlag; read only through the hooks
};

// Runtime attribute 1, initially 1500: events older than this are dropped.
extern int32_t MaxEventAge;
// Runtime attribute 6: the start-up has begun creating the applet's objects.
extern int32_t AppletStartedFlag;

// A library's get or set function for the attributes it owns; vm may be
// NULL. For a set, value is the 32-bit value (sign-extended); for a get it
// is the address of a uint32_t that receives the attribute. Returns non-zero
// when it handled the tag.
using vlRuntimeAttrHook = int (*)(vlState* vm, uint32_t tag, intptr_t value);

// What a get hook receives for an object attribute (GetAttribute): the
// object's id on entry; the hook writes up to two answer words over it (a
// text answer is a pointer in the second word).
union vlAttrObjectRecord {
    vlObjectId id;
    intptr_t words[2];
};

struct vlRuntimeAttrHookNode {
    vlRuntimeAttrHookNode* next;
    vlRuntimeAttrHook hook;
};

extern vlRuntimeAttrHookNode* RuntimeAttrSetHooks;
extern vlRuntimeAttrHookNode* RuntimeAttrGetHooks;

// (vm, tag, value, tag, value, ..., 0) with int tags and 32-bit values:
// the core's tags are applied, every other tag is offered to the set hooks in
// registration order until one handles it. Returns the number of pairs
// handled. vm may be NULL.
int SetRuntimeAttrs(vlState* vm, ...);
// (vm, tag, uint32_t*, ..., 0): the core's tags are written through the
// pointer, the others (and tag 23) are offered to the get hooks. Returns the
// number of pairs handled.
int GetRuntimeAttrs(vlState* vm, ...);
// Append a hook; 0 or ERR_MEM.
int AddRuntimeAttrSetHook(vlRuntimeAttrHook hook);
int AddRuntimeAttrGetHook(vlRuntimeAttrHook hook);

// ---------------------------------------------------------------------------
// The runtime core's start and clean-up

// Where linked file names are resolved into (the file layer's); allocated by
// InitRuntime.
constexpr size_t VL_LINKEDNAME_SIZE = 1024;
extern char* LinkedNameBuffer;

// Allocates the event queue, LinkedNameBuffer and the event-queue semaphore
// and sets ScriptNameBuffer to "?". 0, ERR_MEM or ERR_SEMAPHORE; what was
// made before a failure stays for CleanupRuntime.
int InitRuntime();
// Frees, in this order, the set hooks, the get hooks, the library names, the
// custom errors, the object-list registry, the plug-in hooks, the event
// queue with the data of its built-in events, the semaphore and
// LinkedNameBuffer. Anything absent is skipped.
void CleanupRuntime();

// The parts of the start and clean-up above that belong to the layers above
// the core: the event queue and its semaphore (the event system) and the
// plug-in hook list (the plug-in host). Each fills its entries at start-up
// (InstallEventSystem, InstallPluginHost); an empty entry is skipped, so
// the core alone makes and frees only its own part.
struct vlRuntimeParts {
    int (*allocEventQueue)();       // 256 zero-filled entries; 0 or ERR_MEM
    int (*createEventQueueLock)();  // 0 or ERR_SEMAPHORE
    void (*freePluginHooks)();
    void (*freeEventQueue)();       // with the data of queued built-in events
    void (*deleteEventQueueLock)();
};
extern vlRuntimeParts RuntimeParts;

// ---------------------------------------------------------------------------
// Exports

// Writes every key of the registry table "constants", one a line, in the
// table's order. Nothing happens when the file cannot be opened.
void ExportConstants(vlState* vm, const char* path);
// For each registered library: "::name", the number of its commands, then
// each command name, one a line; then "::end".
void ExportCommands(const char* path);

// ---------------------------------------------------------------------------
// Layers

// The 1-based position of the first layer of the current BGPic called name
// (case ignored); 0 when none. The graphics library sets it at start-up;
// until then (NULL) there are no layers.
extern int32_t (*FindCurrentLayerHook)(const char* name);
