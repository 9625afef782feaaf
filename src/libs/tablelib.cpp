// Table, iteration, sorting and object-data commands of the system library.

#include "libs/tablelib.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "vm/auxlib.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Script commands here read their arguments from the VM stack and return a count of results or an
// error code. List commands treat a table as items from index 0 up to the first nil, measured by
// CountListItems. Sorting runs a quicksort in place on the table, deep copying recurses with a
// table of copies already made, and the object-data commands share FindDataList to reach an
// object's item list. Layers are reached through this table of function pointers, which starts out
// null and is tested before its optional entries are called.
vlLayerServices LayerServices = {};

namespace {

// The default stands in for a missing argument alone; a nil passed explicitly still goes to
// CheckNumber.
int32_t OptIndexArg(vlState* L, int n, int32_t def) {
    return vmGetTop(L) >= n ? TruncInt32NaNMin(CheckNumber(L, n)) : def;
}

// ---------------------------------------------------------------------------
// Sort

struct SortContext {
    vlState* L;
    // Both indices must be absolute, since the sort pushes values while using them. A func of 0
    // selects the built-in comparison.
    int table;
    int func;
};

// Less(a, b) for the values at the absolute stack indices a and b: 1 or 0,
// or a negative value after storing the comparison function's code.
int Less(const SortContext& s, int a, int b, int* code) {
    vlState* L = s.L;
    if (s.func == 0) return CompareValues(L, a, b, 0) != 0 ? 1 : 0;
    vmPushValue(L, s.func);
    vmPushValue(L, a);
    vmPushValue(L, b);
    const int e = vmCall(L, 2, 1);
    const int r = TruncInt32NaNMin(vmToNumber(L, -1)) != 0 ? 1 : 0;
    // The result is dropped before the error test, so the stack is back at its entry height on
    // both outcomes.
    vmSetTop(L, -2);
    if (e != 0) {
        *code = e;
        return -1;
    }
    return r;
}

// Less(t[i], t[j]).
int LessItems(const SortContext& s, int32_t i, int32_t j, int* code) {
    vmRawGetI(s.L, s.table, i);
    vmRawGetI(s.L, s.table, j);
    const int top = vmGetTop(s.L);
    const int r = Less(s, top - 1, top, code);
    vmSetTop(s.L, -3);
    return r;
}

// The values come off in reverse order: t[j] is on top and lands in slot i, then t[i] lands in
// slot j.
void Swap(const SortContext& s, int32_t i, int32_t j) {
    vmRawGetI(s.L, s.table, i);
    vmRawGetI(s.L, s.table, j);
    vmRawSetI(s.L, s.table, i);
    vmRawSetI(s.L, s.table, j);
}

// Quicksort with a median-of-three pivot over the inclusive range lo to hi. It returns 0, or the
// code of a failed comparison or an inconsistent one; items already swapped by then stay where
// they are.
int SortRange(const SortContext& s, int32_t lo, int32_t hi) {
    vlState* L = s.L;
    int code = 0;
    while (lo < hi) {
        int r = LessItems(s, hi, lo, &code);
        if (r < 0) return code;
        if (r) Swap(s, hi, lo);
        // Two items are in order after the one swap above.
        if (hi - lo == 1) return 0;
        // Taking half the distance avoids overflowing lo + hi. For 0 to 9 the middle is 4.
        const int32_t p = lo + (hi - lo) / 2;
        r = LessItems(s, p, lo, &code);
        if (r < 0) return code;
        if (r) {
            Swap(s, p, lo);
        } else {
            r = LessItems(s, hi, p, &code);
            if (r < 0) return code;
            if (r) Swap(s, p, hi);
        }
        // Ordering first, middle and last has already sorted a range of three.
        if (hi - lo == 2) return 0;
        vmRawGetI(L, s.table, p);   // the pivot stays on the stack
        const int pivot = vmGetTop(L);
        // The pivot is parked next to the end, leaving t[lo] not above it and t[hi] not below it.
        // These act as stops for the scans, which then need to cover just lo + 1 to hi - 2; for 0
        // to 9 that is 1 to 7.
        Swap(s, p, hi - 1);
        int32_t i = lo, j = hi - 1;
        for (;;) {
            // An inconsistent comparison would run the scans off the range;
            // they stop at its ends instead.
            for (;;) {
                if (++i > hi) {
                    vmSetTop(L, -2);
                    return ERR_SORTFUNC;
                }
                vmRawGetI(L, s.table, i);
                // Both scans stop on items equal to the pivot as well, which keeps the two parts
                // balanced when many items are the same.
                r = Less(s, vmGetTop(L), pivot, &code);
                vmSetTop(L, -2);
                if (r < 0) return code;
                if (!r) break;
            }
            for (;;) {
                if (--j < lo) {
                    vmSetTop(L, -2);
                    return ERR_SORTFUNC;
                }
                vmRawGetI(L, s.table, j);
                r = Less(s, pivot, vmGetTop(L), &code);
                vmSetTop(L, -2);
                if (r < 0) return code;
                if (!r) break;
            }
            if (j < i) break;
            Swap(s, i, j);
        }
        vmSetTop(L, -2);   // the pivot
        // Slot i holds the first item not less than the pivot, so swapping it with the parked
        // pivot puts the pivot in its final place between the two parts.
        Swap(s, hi - 1, i);
        // Recursion takes the smaller part and the loop goes on with the larger one, so the depth
        // grows with the logarithm of the range even for badly split input.
        if (i - lo < hi - i) {
            if (const int e = SortRange(s, lo, i - 1); e != 0) return e;
            lo = i + 1;
        } else {
            if (const int e = SortRange(s, i + 1, hi); e != 0) return e;
            hi = i - 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Deep copy

int CopyInto(vlState* L, int source, int seen) {
    if (!vmCheckStack(L, 8)) return ERR_STACK;
    vmNewTable(L);
    const int copy = vmGetTop(L);
    vmPushValue(L, source);
    vmPushValue(L, copy);
    // The copy is recorded before its contents are walked, so a table that contains itself finds
    // this copy instead of recursing without end. Shared subtables likewise stay shared in the
    // result.
    vmRawSet(L, seen);
    vmPushNil(L);
    while (vmNext(L, source)) {
        const int value = vmGetTop(L);
        if (vmType(L, value) == VL_TTABLE) {
            vmPushValue(L, value);
            vmRawGet(L, seen);
            if (vmType(L, -1) == VL_TNIL) {
                vmSetTop(L, -2);
                if (const int e = CopyInto(L, value, seen); e != 0) return e;
            }
            // The copied table, found or just made, takes the place of the original in the value
            // slot.
            vmReplace(L, value);
        }
        // The key goes over as it is, so a table used as a key is not duplicated.
        vmPushValue(L, value - 1);
        vmPushValue(L, value);
        vmRawSet(L, copy);
        // Dropping the value leaves the key on top, where vmNext needs it to go on.
        vmSetTop(L, -2);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Iteration

// Calls the function at 2 with the two values on the top (popped) as a
// script callback: 0 with its one result pushed, or its error code.
int CallBack(vlState* L) {
    const int top = vmGetTop(L);
    vmPushValue(L, 2);
    // The function has to lie below its arguments: with these at 4 and 5 it is pushed at 6 and
    // moved to 4.
    vmInsert(L, top - 1);
    SetRuntimeAttrs(L, int(VL_RTATTR_CALLBACKNESTING), 1, 0);
    const int status = vmProtectedCall(L, 2, 1, 0);
    // The protected call returns here on failure too, so the nesting attribute is put back for
    // both outcomes.
    SetRuntimeAttrs(L, int(VL_RTATTR_CALLBACKNESTING), 0, 0);
    return status;
}

// ---------------------------------------------------------------------------
// Object data

// The item list of the object named by the arguments at typeArg and
// typeArg + 1; 0 or the code.
int FindDataList(vlState* L, int typeArg, vlObjectDataItem*** list) {
    const uint32_t type = uint32_t(TruncInt32NaNMin(CheckNumber(L, typeArg)));
    if (type == VL_OBJ_LAYER) {
        const vlLayerServices& layers = LayerServices;
        if (layers.currentDisplayHasLayers == nullptr || !layers.currentDisplayHasLayers()) return ERR_NOLAYERS;
        const int32_t position = layers.getLayerArg(L, typeArg + 1);
        vlLayer* layer = layers.getLayerByIndex(position);
        if (layer == nullptr) return ERR_LAYERRANGE;
        *list = layers.getLayerDataList(layer);
        return *list != nullptr ? 0 : ERR_LAYERRANGE;
    }
    vlObjectHeader* object = FindObjectById(type, GetObjectIdArg(L, typeArg + 1));
    if (object == nullptr) return ERR_FINDARRAY;
    *list = &object->data;
    return 0;
}

// An empty key becomes nullptr, which the callers turn into ERR_WRONGUSAGE.
const char* KeyArg(vlState* L, int n) {
    const char* key = CheckString(L, n, nullptr);
    return *key != '\0' ? key : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal entries

int32_t CountListItems(vlState* L, int nilOnly) {
    int32_t n = 0;
    for (;; n++) {
        vmRawGetI(L, 1, n);
        const int type = vmType(L, -1);
        const bool end = type == VL_TNIL || (nilOnly == 0 && type == VL_TSTRING && vmStrLen(L, -1) == 0);
        vmSetTop(L, -2);
        if (end || n == INT32_MAX) break;
    }
    return n;
}

int SortTableRange(vlState* L, int tableIndex, int funcIndex, int32_t first, int32_t last) {
    // The sort pops its pivot before recursing, so nested ranges hold no stack slots of their own
    // and one check serves the whole run.
    if (!vmCheckStack(L, 40)) return ERR_STACK;
    return SortRange(SortContext{L, tableIndex, funcIndex}, first, last);
}

int SortListRange(vlState* L) {
    const int func = vmType(L, 2) == VL_TFUNCTION ? 2 : 0;
    // A list sorted by a script function runs to the first nil, while the built-in order also
    // stops at an empty string. An empty list gives the range 0 to -1, which SortRange leaves at
    // once.
    const int32_t n = CountListItems(L, func != 0);
    return SortTableRange(L, 1, func, 0, n - 1);
}

// The table index must be absolute, because the lookup table is pushed before it is used. On
// success the copy is the one value added; on failure the stack is cut back to its old height.
int CopyTableDeep(vlState* L, int tableIndex) {
    if (!vmCheckStack(L, 4)) return ERR_STACK;
    const int base = vmGetTop(L);
    vmNewTable(L);   // source table -> its copy
    const int code = CopyInto(L, tableIndex, base + 1);
    if (code != 0) {
        vmSetTop(L, base);
        return code;
    }
    vmRemove(L, base + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Lists

int ListItemsCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    CheckTable(L, 1);
    vmPushNumber(L, CountListItems(L, 1));
    return 1;
}

int InsertItemCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    CheckTable(L, 1);
    const int32_t pos = OptIndexArg(L, 3, -1);
    const int32_t n = CountListItems(L, 1);
    // A missing or out-of-range position appends at the end.
    if (pos < 0 || pos > n) {
        vmPushValue(L, 2);
        vmRawSetI(L, 1, n);
        return 0;
    }
    // Items move up from the end so that none is overwritten before it is moved. With 3 items and
    // position 1, slot 2 goes to 3 and slot 1 to 2, then the new item fills slot 1.
    for (int32_t i = n; i > pos; i--) {
        vmRawGetI(L, 1, i - 1);
        vmRawSetI(L, 1, i);
    }
    vmPushValue(L, 2);
    vmRawSetI(L, 1, pos);
    return 0;
}

int RemoveItemCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    CheckTable(L, 1);
    const int32_t pos = OptIndexArg(L, 2, -1);
    const int32_t n = CountListItems(L, 1);
    if (n == 0) return 0;
    const int32_t at = pos >= 0 && pos < n ? pos : n - 1;
    // The item is pushed before the gap closes and stays below the values used for shifting, so it
    // is still on top at the return.
    vmRawGetI(L, 1, at);
    for (int32_t i = at; i < n - 1; i++) {
        vmRawGetI(L, 1, i + 1);
        vmRawSetI(L, 1, i);
    }
    vmPushNil(L);
    // The old last slot must become nil, or the list would keep its length with the final item
    // doubled.
    vmRawSetI(L, 1, n - 1);
    return 1;
}

int UnpackCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    CheckTable(L, 1);
    const int32_t n = CountListItems(L, 1);
    // Room for the whole list is secured before the first push; a list too long for the stack is
    // refused with nothing unpacked.
    if (n >= VL_MAX_CSTACK || !vmCheckStack(L, n)) return ERR_STACK;
    for (int32_t i = 0; i < n; i++) vmRawGetI(L, 1, i);
    return n;
}

int ConcatCommand(vlState* L) {
    CheckArgs(L, 1, 4);
    CheckTable(L, 1);
    size_t sepLen = 0;
    const char* sep = OptString(L, 2, "", &sepLen);
    const int32_t start = OptIndexArg(L, 3, 0);
    int32_t end = OptIndexArg(L, 4, 0);
    // An end of 0, given or defaulted, stands for the last item. An empty list then ends at -1 and
    // yields an empty string.
    if (end == 0) end = CountListItems(L, 1) - 1;
    std::string out;
    // A 64-bit counter can step past an end of INT32_MAX without overflowing.
    for (int64_t i = start; i <= end; i++) {
        vmRawGetI(L, 1, int(i));
        if (vmIsString(L, -1) == 0) return ERR_STRINGEXPECTED;
        const char* text = vmToString(L, -1);
        out.append(text, vmStrLen(L, -1));
        vmSetTop(L, -2);
        if (i < end) out.append(sep, sepLen);
    }
    vmPushLString(L, out.data(), out.size());
    return 1;
}

int SortCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    CheckTable(L, 1);
    if (vmGetTop(L) >= 2 && vmType(L, 2) != VL_TNIL) CheckFunction(L, 2);
    // The sort works in place, so success returns 0 and the script gets no result.
    return SortListRange(L);
}

// ---------------------------------------------------------------------------
// Iteration

int ForEachCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    CheckTable(L, 1);
    CheckFunction(L, 2);
    vmSetTop(L, 2);
    vmPushNil(L);
    while (vmNext(L, 1)) {
        // Copies are passed because the callback consumes its arguments, while vmNext still needs
        // the original key. After the first push the value is at -2, so the same index fetches key
        // and then value.
        vmPushValue(L, -2);
        vmPushValue(L, -2);
        if (const int status = CallBack(L); status != 0) return status;
        if (vmType(L, -1) != VL_TNIL) return 1;
        vmSetTop(L, -3);   // result and value; the key stays
    }
    return 0;
}

int ForEachICommand(vlState* L) {
    CheckArgs(L, 2, 2);
    CheckTable(L, 1);
    CheckFunction(L, 2);
    vmSetTop(L, 2);
    for (int32_t i = 0; i < INT32_MAX; i++) {
        vmPushNumber(L, i);
        vmRawGetI(L, 1, i);
        if (vmType(L, -1) == VL_TNIL) break;
        if (const int status = CallBack(L); status != 0) return status;
        // A result other than nil ends the loop and becomes the command's own result.
        if (vmType(L, -1) != VL_TNIL) return 1;
        vmSetTop(L, 2);
    }
    return 0;
}

int PairsCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    CheckTable(L, 1);
    // The iterator is fetched from the globals by name at each call, so the script's current
    // "nextitem" is what gets returned.
    vmPushString(L, "nextitem");
    vmRawGet(L, VL_GLOBALSINDEX);
    vmPushValue(L, 1);
    vmPushNil(L);
    return 3;
}

// One command plays two parts. With a table alone it returns the global "ipairs", the table and -1
// to start a loop; with an index as well it is the step, returning the next index and value.
// Starting from -1 makes the first index 0, and a nil item ends the loop with no results.
int IPairsCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    CheckTable(L, 1);
    if (vmGetTop(L) < 2) {
        vmPushString(L, "ipairs");
        vmRawGet(L, VL_GLOBALSINDEX);
        vmPushValue(L, 1);
        vmPushNumber(L, -1);
        return 3;
    }
    const int32_t i = TruncInt32NaNMin(CheckNumber(L, 2));
    if (i == INT32_MAX) return 0;
    vmPushNumber(L, i + 1);
    vmRawGetI(L, 1, i + 1);
    if (vmType(L, -1) == VL_TNIL) return 0;
    return 2;
}

int NextItemCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    CheckTable(L, 1);
    // This pads a missing key with nil, which makes vmNext begin at the first entry.
    vmSetTop(L, 2);
    if (vmNext(L, 1)) return 2;
    vmPushNil(L);
    return 1;
}

// ---------------------------------------------------------------------------
// Raw access and metatables

int RawGetCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    CheckTable(L, 1);
    vmPushValue(L, 2);
    vmRawGet(L, 1);
    return 1;
}

int RawSetCommand(vlState* L) {
    CheckArgs(L, 3, 3);
    CheckTable(L, 1);
    vmPushValue(L, 2);
    vmPushValue(L, 3);
    vmRawSet(L, 1);
    vmPushValue(L, 1);
    return 1;
}

int RawEqualCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    vmPushNumber(L, vmRawEqual(L, 1, 2) ? 1 : 0);
    return 1;
}

int GetMetaTableCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    if (!vmGetMetatable(L, 1)) {
        vmPushNil(L);
        return 1;
    }
    // A "__metatable" field ends up on top and is returned in place of the real metatable.
    GetMetaField(L, 1, "__metatable");   // pushes the field when there is one
    return 1;
}

int SetMetaTableCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    CheckTable(L, 1);
    const int t = vmType(L, 2);
    if (t != VL_TNIL && t != VL_TTABLE) return ERR_TABLEORNIL;
    // A metatable carrying this field is locked against replacement, and against removal through
    // nil as well.
    if (GetMetaField(L, 1, "__metatable")) return ERR_PROTMETATABLE;
    vmSetTop(L, 2);
    vmSetMetatable(L, 1);
    vmPushValue(L, 1);
    return 1;
}

int CopyTableCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    CheckTable(L, 1);
    const int code = CopyTableDeep(L, 1);
    return code != 0 ? code : 1;
}

// ---------------------------------------------------------------------------
// Values

int GetTypeCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    int code;
    // The numbers scripts see are written out here rather than taken from the VM's type constants,
    // so they do not shift if those change.
    switch (vmType(L, 1)) {
    case VL_TNIL: code = 0; break;
    case VL_TLIGHTPTR: code = 9; break;
    case VL_TNUMBER: code = 2; break;
    case VL_TSTRING: code = 3; break;
    case VL_TTABLE: code = 4; break;
    case VL_TFUNCTION: code = 5; break;
    case VL_TUSERDATA: code = 8; break;
    case VL_TTHREAD: code = 10; break;
    default: code = -1; break;   // booleans
    }
    vmPushNumber(L, code);
    return 1;
}

int IIfCommand(vlState* L) {
    CheckArgs(L, 3, 3);
    bool first;
    switch (vmType(L, 1)) {
    case VL_TNUMBER: first = vmToNumber(L, 1) != 0; break;
    // Strings are judged by length, so "0" counts as true.
    case VL_TSTRING: first = vmStrLen(L, 1) != 0; break;
    case VL_TNIL: first = false; break;
    default: return ERR_WRONGDTYPE;
    }
    vmPushValue(L, first ? 2 : 3);
    return 1;
}

int GetConstantCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* text = CheckString(L, 1, nullptr);
    int32_t length = 0;
    const char* string = nullptr;
    double number = 0;
    const int code = ParseConstantName(L, text, &length, &string, &number);
    if (code != 0) return code;
    if (string != nullptr) vmPushString(L, string);
    else vmPushNumber(L, number);
    return 1;
}

int CollectGarbageCommand(vlState* L) {
    CheckArgs(L, 0, 1);
    const double kb = OptNumber(L, 1, 0);
    uint32_t limit = 0;
    // Converting a double beyond the range of uint32_t is undefined, so large values are clamped
    // first.
    if (kb >= 4294967295.0) limit = UINT32_MAX;
    else if (kb > 0) limit = uint32_t(kb);   // NaN and negatives give 0
    vmSetGCThreshold(L, limit);
    if (LayerServices.flushPendingFrees != nullptr) LayerServices.flushPendingFrees(L, 15);
    return 0;
}

int GCInfoCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    vmPushNumber(L, vmGetGCCount(L));
    vmPushNumber(L, vmGetGCThreshold(L));
    return 2;
}

// ---------------------------------------------------------------------------
// Objects

int GetObjectsCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    const uint32_t type = uint32_t(TruncInt32NaNMin(CheckNumber(L, 1)));
    vmNewTable(L);
    // The count is pushed after the table, so the script receives the table first and the count
    // second.
    vmPushNumber(L, FillObjectIdTable(L, type));
    return 2;
}

int HaveObjectCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    const uint32_t type = uint32_t(TruncInt32NaNMin(CheckNumber(L, 1)));
    vmPushNumber(L, FindObjectById(type, GetObjectIdArg(L, 2)) != nullptr ? 1 : 0);
    return 1;
}

int GetObjectTypeCommand(vlState* L) {
    CheckArgs(L, 1, 1);
    vmPushNumber(L, double(GetObjectTypeByHandle(CheckUserdata(L, 1))));
    return 1;
}

int SetObjectDataCommand(vlState* L) {
    CheckArgs(L, 4, 4);
    vlObjectDataItem** list = nullptr;
    if (const int code = FindDataList(L, 1, &list); code != 0) return code;
    const char* key = KeyArg(L, 3);
    if (key == nullptr) return ERR_WRONGUSAGE;
    return StoreObjectData(L, key, 4, list);
}

int GetObjectDataCommand(vlState* L) {
    CheckArgs(L, 3, 3);
    vlObjectDataItem** list = nullptr;
    if (const int code = FindDataList(L, 1, &list); code != 0) return code;
    const char* key = KeyArg(L, 3);
    if (key == nullptr) return ERR_WRONGUSAGE;
    const vlObjectDataItem* item = FindNodeNoCase(*list, key);
    if (item == nullptr) {
        // The key is stored so that the error message can name it.
        SetErrorString(key);
        return ERR_FINDOBJECTDATA;
    }
    // Values live in the registry under the item's reference number; a negative reference stands
    // for nil and has no registry slot to read.
    if (item->reference < 0) vmPushNil(L);
    else vmRawGetI(L, VL_REGISTRYINDEX, item->reference);
    return 1;
}

int ClearObjectDataCommand(vlState* L) {
    CheckArgs(L, 2, 3);
    vlObjectDataItem** list = nullptr;
    if (const int code = FindDataList(L, 1, &list); code != 0) return code;
    // Without a key the object's whole list is freed, and an empty list is no error. With one, a
    // key that is not there is.
    if (vmGetTop(L) < 3) {
        FreeObjectDataList(L, list);
        return 0;
    }
    const char* key = KeyArg(L, 3);
    if (key == nullptr) return ERR_WRONGUSAGE;
    if (!DeleteObjectData(L, list, key)) {
        SetErrorString(key);
        return ERR_FINDOBJECTDATA;
    }
    return 0;
}

int CopyObjectDataCommand(vlState* L) {
    CheckArgs(L, 4, 5);
    vlObjectDataItem** source = nullptr;
    vlObjectDataItem** target = nullptr;
    if (const int code = FindDataList(L, 1, &source); code != 0) return code;
    if (const int code = FindDataList(L, 3, &target); code != 0) return code;
    const bool overwrite = OptNumber(L, 5, 1) != 0;
    for (const vlObjectDataItem* item = *source; item != nullptr; item = item->next) {
        // With overwrite off, a target item whose name matches apart from case keeps its value.
        if (!overwrite && FindNodeNoCase(*target, item->name) != nullptr) continue;
        if (item->reference < 0) vmPushNil(L);
        else vmRawGetI(L, VL_REGISTRYINDEX, item->reference);
        const int code = StoreObjectData(L, item->name, vmGetTop(L), target);
        vmSetTop(L, -2);
        // The pushed value is popped before this test. A failure stops the copying, and items
        // stored earlier remain in the target.
        if (code != 0) return code;
    }
    return 0;
}
