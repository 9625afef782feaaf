// Object ids, the registry of object lists, plug-in object types and object
// data.

#include "core/objects.h"

#include <cmath>
#include <cstring>

#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/state.h"
#include "vm/vmapi.h"

// Keeps a linked registry of object lists and answers type, id and handle queries by walking the
// records in them. A registry entry points at a library's head variable rather than at a record,
// so a query sees the list as it stands at that moment. Records stay with their libraries, while
// entries and data items are allocated here, each as one block with its name behind it, and freed
// with a size recomputed from that name. Data items also hold VM registry references, which need
// releasing separately from the memory.
vlObjectListEntry* ObjectListRegistry = nullptr;

namespace {

// Grows with each named registration and goes back only when the whole registry is freed, so
// removing a type leaves a gap.
uint32_t gNextPluginType = VL_FIRST_PLUGIN_TYPE;

// Calls f for every record of every registered list, in registration order,
// until f returns true; returns that record, or NULL.
template <typename F>
vlObjectHeader* FindRecord(F&& f) {
    // The next pointer is read after f returns, so f must not free or unlink the record it is
    // given unless it also returns true.
    for (const vlObjectListEntry* e = ObjectListRegistry; e != nullptr; e = e->next) {
        if (e->listHead == nullptr) continue;
        for (vlObjectHeader* o = *e->listHead; o != nullptr; o = o->next) {
            if (f(o)) return o;
        }
    }
    return nullptr;
}

// Must agree with the size NewEntry asked for, since the allocator is told the old size on
// freeing. A name "abc" adds 4 bytes, and an unnamed entry adds none.
size_t EntrySize(const vlObjectListEntry* e) {
    return sizeof(vlObjectListEntry) + (e->typeName != nullptr ? std::strlen(e->typeName) + 1 : 0);
}

// The entry and its name copy are one block, so that a type is registered
// with its name or not at all.
vlObjectListEntry* NewEntry(vlObjectHeader** listHead, const char* name) {
    const size_t nameSize = name != nullptr ? std::strlen(name) + 1 : 0;
    auto* e = static_cast<vlObjectListEntry*>(AllocCoreRecord(AddBytes(sizeof(vlObjectListEntry), nameSize)));
    if (e == nullptr) return nullptr;
    // The block arrives zero-filled, so next, typeNumber, flags and hook need no setting here, and
    // typeName stays NULL for a built-in list.
    e->listHead = listHead;
    if (name != nullptr) {
        e->typeName = reinterpret_cast<char*>(e + 1);
        std::memcpy(e->typeName, name, nameSize);
    }
    return e;
}

// Expects e->next to be NULL, as NewEntry leaves it. Walking the links rather than the entries
// lets an empty registry take the same path.
void AppendEntry(vlObjectListEntry* e) {
    vlObjectListEntry** link = &ObjectListRegistry;
    while (*link != nullptr) link = &(*link)->next;
    *link = e;
}

// ---------------------------------------------------------------------------
// Object data items

size_t ItemSize(const char* name) { return AddBytes(sizeof(vlObjectDataItem), std::strlen(name) + 1); }

// On failure the reference is not released; that stays with the caller.
vlObjectDataItem* NewItem(const char* name, int32_t reference) {
    auto* item = static_cast<vlObjectDataItem*>(AllocCoreRecord(ItemSize(name)));
    if (item == nullptr) return nullptr;
    item->name = reinterpret_cast<char*>(item + 1);
    std::memcpy(item->name, name, std::strlen(name) + 1);
    item->reference = reference;
    return item;
}

// Frees memory only. The size is worked out from the name inside the block before the block goes.
void FreeItem(vlObjectDataItem* item) { FreeCoreRecord(item, ItemSize(item->name)); }

void FreeItems(vlObjectDataItem* list) {
    while (list != nullptr) {
        vlObjectDataItem* next = list->next;
        FreeItem(list);
        list = next;
    }
}

// The copy's references are made under a protected call: making one can
// run out of memory inside the VM, and the items must then be taken back.
struct CopyJob {
    const vlObjectDataItem* source;
    vlObjectDataItem* copy;
};

int MakeCopyReferences(vlState* L) {
    auto* job = static_cast<CopyJob*>(vmToUserdata(L, 1));
    const vlObjectDataItem* s = job->source;
    // Both lists have the same length and order because the copy was built from the source, so s
    // cannot run out before d does.
    for (vlObjectDataItem* d = job->copy; d != nullptr; d = d->next, s = s->next) {
        // A negative reference stands for no value; the copied item then keeps the -1 it was
        // created with.
        if (s->reference < 0) continue;
        vmRawGetI(L, VL_REGISTRYINDEX, s->reference);
        d->reference = MakeReference(L, VL_REGISTRYINDEX);
    }
    return 0;
}

int ReleaseCopyReferences(vlState* L) {
    auto* job = static_cast<CopyJob*>(vmToUserdata(L, 1));
    for (vlObjectDataItem* d = job->copy; d != nullptr; d = d->next) {
        FreeReference(L, VL_REGISTRYINDEX, d->reference);
        // Marks the item as holding nothing, so its old reference number cannot be released a
        // second time.
        d->reference = -1;
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

void* AllocCoreRecord(size_t size) {
    void* block = ReallocBlock(nullptr, nullptr, 0, size);
    if (block != nullptr) std::memset(block, 0, size);
    return block;
}

// A new size of 0 frees the block. No VM state is passed, so records can still be freed once the
// VM is closed.
void FreeCoreRecord(void* block, size_t size) { ReallocBlock(nullptr, block, size, 0); }


// ---------------------------------------------------------------------------
// Ids in arguments and fields

vlNewObjectId GetNewObjectIdArg(vlState* vm, int index) {
    // The number alone cannot tell nil from a real 0: nil gives {0, 1}, 0 gives {0, 0} and 7.9
    // gives {7, 0}.
    const bool isNil = vmType(vm, index) == VL_TNIL;
    const int32_t number = TruncInt32NaNMin(CheckNumber(vm, index));
    return {number, isNil ? 1 : 0};
}

vlObjectId GetObjectIdArg(vlState* vm, int index) {
    if (vmType(vm, index) == VL_TLIGHTPTR) return {0, vmToUserdata(vm, index)};
    return {TruncInt32NaNMin(CheckNumber(vm, index)), nullptr};
}

int GetTableIdField(vlState* vm, int tableIndex, const char* key, vlObjectId* id, int* present) {
    vmPushString(vm, key);
    vmGetTable(vm, tableIndex);
    const int type = vmType(vm, -1);
    if (type == VL_TNIL) {
        vmSetTop(vm, -2);
        return 0;
    }
    vlObjectId value;
    // The id is built in a local first, so *id is still untouched if the number check raises an
    // error.
    if (type == VL_TLIGHTPTR) value = {0, vmToUserdata(vm, -1)};
    else value = {TruncInt32NaNMin(CheckTableNumber(vm, -1, key)), nullptr};
    vmSetTop(vm, -2);
    *id = value;
    // Set only on success and never cleared, so the caller has to start it at 0.
    if (present != nullptr) *present = 1;
    return 1;
}

void PushObjectId(vlState* vm, vlObjectId id) {
    // The handle decides: when it is set, the number is ignored.
    if (id.handle != nullptr) vmPushLightPointer(vm, id.handle);
    else vmPushNumber(vm, id.number);
}

void SetTableIdField(vlState* vm, const char* key, vlObjectId id) {
    vmPushString(vm, key);
    PushObjectId(vm, id);
    // The key and the id now lie above the table, which puts it at -3.
    vmSetTable(vm, -3);
}

int32_t FillObjectIdTable(vlState* vm, uint32_t type) {
    int32_t count = 0;
    FindRecord([&](vlObjectHeader* o) {
        if (o->type == type) {
            PushObjectId(vm, ObjectIdOf(o));
            vmRawSetI(vm, -2, count++);
        }
        // Returning false keeps the walk going through every list; the record FindRecord returns
        // is of no use here.
        return false;
    });
    return count;
}

// ---------------------------------------------------------------------------
// Registry and queries

int RegisterObjectList(vlObjectHeader** listHead) {
    vlObjectListEntry* e = NewEntry(listHead, nullptr);
    if (e == nullptr) return ERR_MEM;
    AppendEntry(e);
    return 0;
}

int RegisterPluginObjectType(vlObjectHeader** listHead, const char* name, vlObjectTypeHook hook,
                             uint32_t* typeOut, uint32_t flags) {
    if (name == nullptr) return RegisterObjectList(listHead);
    vlObjectListEntry* e = NewEntry(listHead, name);
    if (e == nullptr) return ERR_MEM;
    e->hook = hook;
    e->flags = flags;
    // Taken only once the entry exists, so a failed allocation uses up no number. The first type
    // gets 57, the next 58.
    e->typeNumber = gNextPluginType++;
    AppendEntry(e);
    if (typeOut != nullptr) *typeOut = e->typeNumber;
    return 0;
}

int UnregisterPluginObjectType(uint32_t type) {
    for (vlObjectListEntry** link = &ObjectListRegistry; *link != nullptr; link = &(*link)->next) {
        vlObjectListEntry* e = *link;
        // Built-in entries carry type number 0, so the name test keeps them from matching a
        // request for type 0.
        if (e->typeName != nullptr && e->typeNumber == type) {
            *link = e->next;
            // The entry is already unlinked, and the loop must end here because link's successor
            // was read from the freed block.
            FreeCoreRecord(e, EntrySize(e));
            return 1;
        }
    }
    return 0;
}

void FreeObjectListRegistry() {
    while (ObjectListRegistry != nullptr) {
        vlObjectListEntry* next = ObjectListRegistry->next;
        FreeCoreRecord(ObjectListRegistry, EntrySize(ObjectListRegistry));
        ObjectListRegistry = next;
    }
    // Numbers given out before this will be used again, so none may be kept across it.
    gNextPluginType = VL_FIRST_PLUGIN_TYPE;
}

vlObjectHeader* FindObjectById(uint32_t type, vlObjectId id) {
    return FindRecord([&](const vlObjectHeader* o) {
        // All three must match. A numbered id has a NULL handle and an automatic one the number 0,
        // so the two kinds cannot be mistaken for each other.
        return o->type == type && o->number == id.number && o->handle == id.handle;
    });
}

int32_t CountObjectsOfType(uint32_t type) {
    int32_t count = 0;
    FindRecord([&](const vlObjectHeader* o) {
        if (o->type == type) count++;
        return false;
    });
    return count;
}

int64_t GetObjectTypeByHandle(const void* handle) {
    // Numbered objects have a NULL handle, so without this test the first of them would match.
    if (handle == nullptr) return -1;
    const vlObjectHeader* o = FindRecord([&](const vlObjectHeader* r) { return r->handle == handle; });
    return o != nullptr ? int64_t(o->type) : -1;
}

// Derived from the counter, not from the entries: after two registrations it is 59 - 57 = 2, and
// unregistering one leaves it at 2.
int32_t GetPluginTypeCount() { return int32_t(gNextPluginType - VL_FIRST_PLUGIN_TYPE); }

const char* GetPluginTypeName(uint32_t type) {
    for (const vlObjectListEntry* e = ObjectListRegistry; e != nullptr; e = e->next) {
        if (e->typeName != nullptr && e->typeNumber == type) return e->typeName;
    }
    return nullptr;
}

int CallPluginTypeHook(vlState* vm, uint32_t type, int32_t attribute, const vlObjectId* id) {
    for (const vlObjectListEntry* e = ObjectListRegistry; e != nullptr; e = e->next) {
        // An entry without a hook does not end the search; a later one with the same number may
        // still serve.
        if (e->typeName == nullptr || e->typeNumber != type || e->hook == nullptr) continue;
        if (e->flags != 0) return 0;
        return e->hook(vm, attribute, id);
    }
    return ERR_WRONGUSAGE;
}

// ---------------------------------------------------------------------------
// Object data

int StoreObjectData(vlState* vm, const char* name, int stackIndex, vlObjectDataItem** list) {
    // The reference comes first: when the VM runs out of memory making it,
    // nothing has been changed yet.
    vmPushValue(vm, stackIndex);
    const int32_t reference = MakeReference(vm, VL_REGISTRYINDEX);
    if (vlObjectDataItem* item = FindNodeNoCase(*list, name)) {
        // The new reference already exists, so storing the same value again never leaves it
        // unreferenced. The item keeps its first spelling: storing "Score" over "score" leaves
        // "score".
        FreeReference(vm, VL_REGISTRYINDEX, item->reference);
        item->reference = reference;
        return 0;
    }
    vlObjectDataItem* item = NewItem(name, reference);
    if (item == nullptr) {
        FreeReference(vm, VL_REGISTRYINDEX, reference);
        return ERR_MEM;
    }
    vlObjectDataItem** link = list;
    while (*link != nullptr) link = &(*link)->next;
    *link = item;
    return 0;
}

int DeleteObjectData(vlState* vm, vlObjectDataItem** list, const char* name) {
    for (vlObjectDataItem** link = list; *link != nullptr; link = &(*link)->next) {
        vlObjectDataItem* item = *link;
        if (Stricmp(item->name, name) != 0) continue;
        *link = item->next;
        // Has to come before FreeItem, as the reference number is stored in the item.
        FreeReference(vm, VL_REGISTRYINDEX, item->reference);
        FreeItem(item);
        return 1;
    }
    return 0;
}

void FreeObjectDataList(vlState* vm, vlObjectDataItem** list) {
    // The list is detached first, so the owner's variable never points at an item that is being
    // freed.
    vlObjectDataItem* item = *list;
    *list = nullptr;
    while (item != nullptr) {
        vlObjectDataItem* next = item->next;
        if (vm != nullptr) FreeReference(vm, VL_REGISTRYINDEX, item->reference);
        FreeItem(item);
        item = next;
    }
}

// Works in two passes: all items are allocated with reference -1, then the references are made in
// one protected call. A failure in the first pass therefore has only memory to undo.
int CopyObjectDataList(vlState* vm, const vlObjectDataItem* list, vlObjectDataItem** listOut) {
    vlObjectDataItem* copy = nullptr;
    vlObjectDataItem** tail = &copy;
    for (const vlObjectDataItem* s = list; s != nullptr; s = s->next) {
        vlObjectDataItem* item = NewItem(s->name, -1);
        if (item == nullptr) {
            FreeItems(copy);
            return ERR_MEM;
        }
        *tail = item;
        // Pointing at the last item's next field appends in source order without walking the copy
        // again.
        tail = &item->next;
    }
    CopyJob job{list, copy};
    const int top = vmGetTop(vm);
    // An empty list skips the call and succeeds with NULL. Any error from the call, whatever its
    // code, is reported as ERR_MEM.
    if (copy != nullptr && vmProtectedNativeCall(vm, MakeCopyReferences, &job) != 0) {
        // Drops whatever the failed call left on the stack, so the caller finds it at its former
        // height.
        vmSetTop(vm, top);
        // Releasing can itself run short of memory; the values then stay
        // referenced, but the items are freed either way.
        if (vmProtectedNativeCall(vm, ReleaseCopyReferences, &job) != 0) vmSetTop(vm, top);
        FreeItems(copy);
        return ERR_MEM;
    }
    *listOut = copy;
    return 0;
}
