// System library commands over script tables and objects in general: list
// commands over tables indexed from 0, iteration with callbacks and iterator
// triples, raw table access and metatables, a quick sort with an optional
// comparison function, value-type queries, generic object queries over every
// library's object list, and named data items attached to any object.
//
// The handlers are installed by the system library (syslib.h); the sort and
// the deep copy are also entries for other libraries (the directory listing
// sorts its result tables with SortTableRange).
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "vm/object.h"

// ---------------------------------------------------------------------------
// Internal entries

// The length of the list at stack index 1: consecutive non-nil items from
// key 0. With nilOnly 0 an empty string ends the list too.
int32_t CountListItems(vlState* L, int nilOnly);
// Sorts items first..last of the table at tableIndex (a positive index) in
// place; funcIndex is the index of the comparison function, or 0 for the
// VM's ordering (numbers by value, strings ignoring case). 0, ERR_STACK,
// ERR_SORTFUNC when the comparison function is inconsistent (the sort never
// reads or writes outside first..last), or the code a comparison function
// returned. Errors the comparison function raises propagate.
int SortTableRange(vlState* L, int tableIndex, int funcIndex, int32_t first, int32_t last);
// The whole list: the table at 1, the function (or nil/nothing) at 2.
int SortListRange(vlState* L);
// Pushes a deep copy of the table at tableIndex (a positive index): nested
// tables are copied, keys and other values are taken as they are,
// metatables are not copied. A table met again (shared, or a cycle back to
// an enclosing table) is copied once and the copy is used at every place,
// so the copy has the source's shape and a table that contains itself
// terminates. 0, or ERR_STACK when the nesting is too deep for the VM stack
// (nothing is pushed then).
int CopyTableDeep(vlState* L, int tableIndex);

// ---------------------------------------------------------------------------
// Command handlers

int ListItemsCommand(vlState* L);
int InsertItemCommand(vlState* L);
int RemoveItemCommand(vlState* L);
int UnpackCommand(vlState* L);
int ConcatCommand(vlState* L);
int SortCommand(vlState* L);
int ForEachCommand(vlState* L);
int ForEachICommand(vlState* L);
int PairsCommand(vlState* L);
int IPairsCommand(vlState* L);
int NextItemCommand(vlState* L);
int RawGetCommand(vlState* L);
int RawSetCommand(vlState* L);
int RawEqualCommand(vlState* L);
int GetMetaTableCommand(vlState* L);
int SetMetaTableCommand(vlState* L);
int CopyTableCommand(vlState* L);
int GetTypeCommand(vlState* L);
int IIfCommand(vlState* L);
int GetConstantCommand(vlState* L);
int CollectGarbageCommand(vlState* L);
int GCInfoCommand(vlState* L);
int GetObjectsCommand(vlState* L);
int HaveObjectCommand(vlState* L);
int GetObjectTypeCommand(vlState* L);
int SetObjectDataCommand(vlState* L);
int GetObjectDataCommand(vlState* L);
int ClearObjectDataCommand(vlState* L);
int CopyObjectDataCommand(vlState* L);

// ---------------------------------------------------------------------------
// Services of the display library used by the object-data commands on
// layers (type 22) and by CollectGarbage. The display library fills them in
// at start-up; while an entry is NULL the commands see no layers and
// CollectGarbage frees nothing more.

struct vlLayer;

struct vlLayerServices {
    // Non-zero when the current display has layers enabled.
    int (*currentDisplayHasLayers)();
    // The 1-based position of the layer named by the argument (a number or
    // a layer name) on the current BGPic; raises ERR_STRORNUM or
    // ERR_FINDLAYER.
    int32_t (*getLayerArg)(vlState* L, int index);
    // The current BGPic's layer at a 1-based position, or NULL.
    vlLayer* (*getLayerByIndex)(int32_t position);
    // The head of a layer's object-data list.
    vlObjectDataItem** (*getLayerDataList)(vlLayer* layer);
    // Frees the objects marked for freeing that no layer shows any more.
    void (*flushPendingFrees)(vlState* L, uint32_t flags);
};
extern vlLayerServices LayerServices;
