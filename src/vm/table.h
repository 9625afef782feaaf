// Tables: the array part for keys 1..n, the hash part for every other key.
//
// Every lookup and store normalises its key: nil is the number 0; a number
// that is an integer in the 32-bit range is that integer (-0 is 0); NaN is
// never found, and storing it raises ERR_TABLEINDEX. A lookup that finds
// nothing returns &vlAbsentValue (compare by address). Callers store through
// the slot that TableSet/TableSetInt return. TableSet clears the table's
// absent-metamethod flags, TableSetInt does not. Table errors (ERR_TABLEINDEX,
// ERR_INVNEXTKEY, ERR_TABLEOVERFLOW) are raised through RaiseError.
//
// Main positions: numbers add 1.0 and sum the two 32-bit halves of the
// double, pointers use their low 32 bits, both modulo ((size - 1) | 1);
// strings and booleans are masked. Traversal order is array slots, then
// hash nodes in node order.
#pragma once

#include <cstring>

#include "vm/object.h"

vlTable* NewTable(vlState* L, int narray, int lnhash);
void FreeTable(vlState* L, vlTable* t);

const vlValue* TableGet(vlTable* t, const vlValue* key);
const vlValue* TableGetInt(vlTable* t, int key);
// Inline: the interpreter's global, field and method reads.
inline const vlValue* TableGetStr(vlTable* t, vlString* key) {
    const vlNode* n = &t->node[key->hash & uint32_t(SizeNode(t) - 1)];
    do {
        if (n->key.tt == VL_TSTRING && StrValue(&n->key) == key) return &n->value;
        n = n->next;
    } while (n != nullptr);
    return &vlAbsentValue;
}
// Starts fetching a node (Write: to be written): both its cache lines, as
// nodes are 40 bytes and half of them reach into a second line.
template <int Write = 0>
inline void FetchNode(const vlNode* node) {
    const char* n = reinterpret_cast<const char*>(node);
    __builtin_prefetch(n, Write);
    __builtin_prefetch(n + sizeof(vlNode) - 1, Write);
}
// Starts fetching the node where a string key of this hash is looked for
// first in t: a hint, for a key about to be looked up or stored in t.
inline void FetchStringKeyNode(const vlTable* t, uint32_t hash) {
    FetchNode(&t->node[hash & uint32_t(SizeNode(t) - 1)]);
}
// Once the node fetched by FetchStringKeyNode is in: when it holds another
// key, the next node of its chain, where the key is looked for next, so
// that this miss runs before the lookup comes to it. The node's key hash
// (table.cpp) is set in every node of a hash part; the shared empty node
// has no next.
inline void FetchStringKeyChain(const vlTable* t, uint32_t hash) {
    const vlNode* n = &t->node[hash & uint32_t(SizeNode(t) - 1)];
    uint32_t keyHash;
    std::memcpy(&keyHash, reinterpret_cast<const char*>(&n->key) + sizeof(int32_t), sizeof keyHash);
    const vlNode* next = n->next;
    FetchNode(next != nullptr && keyHash != hash ? next : n);
}
// The interpreter's raw read: array slots and string keys inline, every
// other key through TableGet.
inline const vlValue* RawGet(vlTable* t, const vlValue* key) {
    if (key->tt == VL_TNUMBER) {
        const double d = key->v.n;
        if (d >= 1.0 && d <= double(t->sizearray)) {
            const int i = int(d);
            if (double(i) == d) return &t->array[i - 1];
        }
    } else if (key->tt == VL_TSTRING) {
        // A string no table holds as a key (a key just made): no node to read.
        return StrValue(key)->neverKey ? &vlAbsentValue : TableGetStr(t, StrValue(key));
    }
    return TableGet(t, key);
}
vlValue* TableSet(vlState* L, vlTable* t, const vlValue* key);
// Makes room in the hash part for count keys beyond those it holds, at the
// size the part would have grown to holding them, so that they go in without
// a rebuild; a part with room already stays as it is. May raise ERR_MEM.
void ReserveTableKeys(vlState* L, vlTable* t, int count);
vlValue* TableSetInt(vlState* L, vlTable* t, int key);
// key[0] is the traversal key (nil: start); writes the next key and value
// into key[0] and key[1] and returns 1, or returns 0 at the end.
int TableNext(vlState* L, vlTable* t, vlValue* key);
vlNode* MainPosition(const vlTable* t, const vlValue* key);
