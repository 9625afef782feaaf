// Script objects: the header every object record begins with, the ids that
// scripts name objects by, the registry of object lists through which the
// generic queries walk every library's objects, the object types that
// plug-ins add, and the named script values attached to objects.
//
// A script names an object by a number it chose or by an automatic id: the
// address of the record, handed to the script as a light pointer. A handle
// that comes back from a script is only ever compared with the handles in
// the lists, never dereferenced before it is found there.
//
// Records of one library are chained through the header's next field from a
// list head the library owns: a variable of type vlObjectHeader* that holds
// the first record. Give a record type the header as its base (or as its
// first member) so that the record and its header share one address:
//
//     struct vlTimer : vlObjectHeader { ... };
//     vlObjectHeader* TimerList = nullptr;
//     RegisterObjectList(&TimerList);
//
// Main task only; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/textutil.h"
#include "platform/objectrec.h"
#include "vm/object.h"

// ---------------------------------------------------------------------------
// Object types

enum vlObjectType : uint32_t {
    VL_OBJ_BGPIC = 1,
    VL_OBJ_SAMPLE = 2,
    VL_OBJ_BRUSH = 3,
    VL_OBJ_ANIM = 4,
    VL_OBJ_SNDMODULE = 5,
    VL_OBJ_KEYDOWN = 6,
    VL_OBJ_NOOBJECT = 7,
    VL_OBJ_TEXTOBJECT = 8,
    VL_OBJ_TEXTOUT = 9,
    VL_OBJ_UNDO = 10,
    VL_OBJ_PRINT = 11,
    VL_OBJ_BRUSHPART = 12,
    VL_OBJ_BGPICPART = 13,
    VL_OBJ_BOX = 14,
    VL_OBJ_CIRCLE = 15,
    VL_OBJ_ELLIPSE = 16,
    VL_OBJ_LINE = 17,
    VL_OBJ_PLOT = 18,
    VL_OBJ_MAINWINDOW = 19,
    VL_OBJ_ANIMDISK = 20,
    VL_OBJ_DISPLAY = 21,
    VL_OBJ_LAYER = 22,
    VL_OBJ_HIDEBRUSH = 23,
    VL_OBJ_INSERTBRUSH = 24,
    VL_OBJ_HIDELAYER = 25,
    VL_OBJ_REMOVELAYER = 26,
    VL_OBJ_POLYGON = 27,
    VL_OBJ_MASK = 28,
    VL_OBJ_NEXTFRAME = 29,
    VL_OBJ_ALPHACHANNEL = 30,
    VL_OBJ_ARC = 31,
    VL_OBJ_SPRITE = 32,
    VL_OBJ_MUSIC = 33,
    VL_OBJ_NEXTFRAME2 = 34,
    VL_OBJ_CLIPREGION = 35,
    VL_OBJ_POINTER = 36,
    VL_OBJ_ASYNCDRAW = 37,
    VL_OBJ_DOUBLEBUFFER = 38,
    VL_OBJ_MEMORY = 39,
    VL_OBJ_EVENTHANDLER = 40,
    VL_OBJ_INTERVAL = 41,
    VL_OBJ_TIMEOUT = 42,
    VL_OBJ_FONT = 43,
    VL_OBJ_FILE = 44,
    VL_OBJ_DIRECTORY = 45,
    // 46 to 48 have no names and no objects.
    VL_OBJ_VECTORPATH = 49,
    VL_OBJ_VIDEO = 50,
    VL_OBJ_MOVELIST = 51,
    VL_OBJ_ANIMSTREAM = 52,
    VL_OBJ_TIMER = 53,
    VL_OBJ_CLIENT = 54,
    VL_OBJ_SERVER = 55,
    VL_OBJ_UDPOBJECT = 56,
};

// Plug-in object types are numbered from here in order of registration.
constexpr uint32_t VL_FIRST_PLUGIN_TYPE = 57;

// ---------------------------------------------------------------------------
// Ids (the records themselves: platform/objectrec.h)

// The id argument of a create or load command.
struct vlNewObjectId {
    int32_t number;      // the truncated argument; 0 with automatic set
    int32_t automatic;   // 1 when the argument was nil: the command uses the
                         // new record's address as its handle and returns it
};


// ---------------------------------------------------------------------------
// Ids in arguments and table fields (indexes as in the native interface)

// The argument is read with CheckNumber (nil counts as 0, an absent argument
// raises ERR_NUMEXPECTED) and truncated; automatic is 1 when it is nil. By the
// system's convention a command given a number first frees an existing
// object of its type with that number.
vlNewObjectId GetNewObjectIdArg(vlState* vm, int index);
// A light pointer gives {0, pointer}; anything else is read with CheckNumber
// and truncated, giving {number, NULL}.
vlObjectId GetObjectIdArg(vlState* vm, int index);
// Field key of the table at tableIndex, which is resolved after the key has
// been pushed (a table on the stack top is -2). A light pointer gives {0,
// pointer}; anything else must be a number (ERR_NUMTABLEARG naming the key).
// Returns 1 and sets *present (when given) when the field is not nil; 0 and
// *id untouched otherwise. The stack is left as it was.
int GetTableIdField(vlState* vm, int tableIndex, const char* key, vlObjectId* id, int* present);
// Sets field key of the table on the stack top to the id: the number, or the
// handle as a light pointer.
void SetTableIdField(vlState* vm, const char* key, vlObjectId id);
// Pushes the id as a script sees it: the number, or the handle as a light
// pointer.
void PushObjectId(vlState* vm, vlObjectId id);
// Stores the id of every object of the type into the table on the stack top
// at keys 0, 1, 2 ..., walking the lists in registration order; returns the
// count.
int32_t FillObjectIdTable(vlState* vm, uint32_t type);

// ---------------------------------------------------------------------------
// The registry of object lists and the generic queries

// The plug-in's function for its object type: answers an object-attribute
// query for an object of the type; returns the number of values it pushed,
// or an ERR code.
using vlObjectTypeHook = int (*)(vlState* vm, int32_t attribute, const vlObjectId* id);

struct vlObjectListEntry {
    vlObjectListEntry* next;
    char* typeName;              // plug-in types: a copy of the name; NULL for a built-in list
    uint32_t typeNumber;         // plug-in types: the type; 0 for a built-in list
    uint32_t flags;              // non-zero: the hook cannot be called natively
    vlObjectTypeHook hook;       // NULL for a built-in list
    vlObjectHeader** listHead;   // the library's variable that holds the first record
};

// Head of the registry, in registration order.
extern vlObjectListEntry* ObjectListRegistry;

// Appends a built-in list; 0 or ERR_MEM. Every library registers each of its
// lists when it is registered.
int RegisterObjectList(vlObjectHeader** listHead);
// With name NULL as RegisterObjectList (typeOut untouched). Otherwise the
// entry keeps a copy of the name, the hook and the flags and takes the next
// plug-in type number, which goes to *typeOut when given. 0 or ERR_MEM
// (nothing registered then).
int RegisterPluginObjectType(vlObjectHeader** listHead, const char* name, vlObjectTypeHook hook,
                             uint32_t* typeOut, uint32_t flags);
// Frees the registry and starts the plug-in type numbers again from 57; the
// records stay with their libraries.
void FreeObjectListRegistry();
// Removes the named entry of a plug-in type (a plug-in that failed to start
// takes its types back; the number is not handed out again). 1 when found.
int UnregisterPluginObjectType(uint32_t type);

// The first record, over all lists in registration order, with this type,
// number and handle; NULL when none.
vlObjectHeader* FindObjectById(uint32_t type, vlObjectId id);
int32_t CountObjectsOfType(uint32_t type);
// The type of the first record whose handle is handle; -1 when none or when
// handle is NULL.
int64_t GetObjectTypeByHandle(const void* handle);
// The number of types plug-ins registered.
int32_t GetPluginTypeCount();
// The name of a plug-in type; NULL when no named entry has that number.
const char* GetPluginTypeName(uint32_t type);
// Calls the hook of the first named entry of the type that has one: its
// result, or 0 without calling it when the entry's flags are non-zero;
// ERR_WRONGUSAGE when no entry serves the type.
int CallPluginTypeHook(vlState* vm, uint32_t type, int32_t attribute, const vlObjectId* id);

// In a list of nodes with the members next and name: the first node whose
// name equals name ignoring case; NULL when none.
template <typename Node>
Node* FindNodeNoCase(Node* list, const char* name) {
    for (Node* n = list; n != nullptr; n = n->next) {
        if (n->name != nullptr && Stricmp(n->name, name) == 0) return n;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Object data

// Attaches the value at stackIndex to the object under name (case ignored):
// an existing item takes a reference to the new value and releases its old
// one; otherwise a new item is appended. 0, or ERR_MEM with the list
// unchanged.
int StoreObjectData(vlState* vm, const char* name, int stackIndex, vlObjectDataItem** list);
// Removes the first item called name (case ignored), releasing its
// reference; 1 when one was removed.
int DeleteObjectData(vlState* vm, vlObjectDataItem** list, const char* name);
// Releases every reference, frees every item and empties the list. With vm
// NULL (the VM already closed) the items are only freed.
void FreeObjectDataList(vlState* vm, vlObjectDataItem** list);
// A copy of the list in the same order: new items with new references to the
// same values. 0 and the copy (NULL for an empty list) in *listOut, or ERR_MEM
// with nothing kept and *listOut untouched.
int CopyObjectDataList(vlState* vm, const vlObjectDataItem* list, vlObjectDataItem** listOut);

// ---------------------------------------------------------------------------
// Records of the runtime core

// A zero-filled block of size bytes, or NULL when memory runs out. Freed with
// FreeCoreRecord and the same size. The blocks come from the VM's allocation
// path, so the test allocator sees them too.
void* AllocCoreRecord(size_t size);
void FreeCoreRecord(void* block, size_t size);
