// The records every script object begins with and the ids scripts name
// objects by. They are declared here, in the lowest layer that holds such a
// record (the display record of the platform's window side); the object
// lists, the id arguments and the generic queries over them belong to the
// runtime core (core/objects.h).
#pragma once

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
    void* handle;               // NULL for a numbered object, else the record's own address
    vlObjectDataItem* data;     // the object data, NULL when empty
    vlObjectHeader* next;       // next record of the same library list
};

// How scripts name objects: a number (handle NULL) or an automatic id (number
// 0, the record's address as handle). A pair names the record whose header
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

// Gives a new record the id asked for: the number, or for an automatic id
// (any handle given) the record's own address, which is also written back
// into the caller's id.
inline void AssignObjectId(vlObjectHeader* object, vlObjectId* id) {
    object->number = id->number;
    if (id->handle != nullptr) {
        object->number = 0;
        object->handle = object;
        *id = ObjectIdOf(object);
    }
}
