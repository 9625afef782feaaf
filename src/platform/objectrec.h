// The records every script object begins with and the ids scripts name
// objects by. They are declared here, in the lowest layer that holds such a
// record (the display record of the platform's window side); the object
// lists, the id arguments and the generic queries over them belong to the
// runtime core (core/objects.h).
#pragma once

#include <atomic>
#include <cstdint>

// One named script value attached to an object. The name is stored inline
// after the item; the reference (a VM registry reference) keeps the value
// alive.
struct vlObjectDataItem {
    vlObjectDataItem* next;
    char* name;
    int32_t reference;
};

struct vlObjectHeader {
    uint32_t type;              // vlObjectType, or a plug-in type
    int32_t number;             // the script's number; 0 for an automatic id
    void* handle;               // NULL for a numbered object, else from NewObjectHandle
    vlObjectDataItem* data;     // the object data, NULL when empty
    vlObjectHeader* next;       // next record of the same library list
};

// How scripts name objects: a number (handle NULL) or an automatic id (number
// 0, a handle from NewObjectHandle). A pair names the record whose header
// has the same type, number and handle, so a numbered object and an
// automatic one never match each other.
struct vlObjectId {
    int32_t number;
    void* handle;
};

inline bool operator==(const vlObjectId& a, const vlObjectId& b) {
    return a.number == b.number && a.handle == b.handle;
}

// The id of a record as it is passed to scripts.
inline vlObjectId ObjectIdOf(const vlObjectHeader* object) { return {object->number, object->handle}; }

// The handle of a new automatic id: a value no other record of the run has
// had or will have. A record's address would do while the record lives, but
// once it is freed the next record of its size takes the address, and a
// handle the script kept from the old one would name the new one. The
// values count up from 64 KiB in steps of 16: no small marker value, and
// far below any heap address, so a record hidden from the script under its
// own address (a free put off while layers still show it) is one that no
// script handle names.
inline std::atomic<uintptr_t> NextObjectHandle{uintptr_t(1) << 16};
inline void* NewObjectHandle() {
    return reinterpret_cast<void*>(NextObjectHandle.fetch_add(16, std::memory_order_relaxed));
}

// The id asked for by a private copy that layers show instead of the
// script's object: the copy is named by its own address, as a record hidden
// from the script is, and the code that made it finds it by that.
inline vlObjectId PrivateCopyId() { return {0, reinterpret_cast<void*>(uintptr_t{2})}; }

// Gives a new record the id asked for: the number, or for an automatic id
// (any handle given) a new handle (a private copy: its address), which is
// also written back into the caller's id.
inline void AssignObjectId(vlObjectHeader* object, vlObjectId* id) {
    object->number = id->number;
    if (id->handle != nullptr) {
        object->number = 0;
        object->handle = id->handle == PrivateCopyId().handle ? object : NewObjectHandle();
        *id = ObjectIdOf(object);
    }
}
