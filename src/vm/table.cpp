// Tables: an array part for the keys 1..n and a hash part with
// chained scatter (Brent's variation) for every other key.
//
// Key normalisation: a nil key is the number 0; a number key whose value is
// an integer in the 32-bit range is handled as that integer (and stored as
// the double of that integer, so -0 is stored as 0); NaN is never found and
// may not be stored.
//
// A string key's hash is also kept in its node, in the four bytes after the
// key's type word, which values leave unused (NodeKeyHash): moving a key
// on a collision and rebuilding the hash part then find main positions
// without reading the strings, which in a big table miss the caches.
//
// Main positions: numbers add 1.0 and sum the two 32-bit halves of the
// double; pointers (light pointers and collectable objects) use the pointer
// as an unsigned 32-bit number — on a 64-bit host its low 32 bits. Both are
// taken modulo ((size - 1) | 1). Strings and booleans use a mask. The
// traversal order of tables with only number, string and boolean keys is
// thus reproducible across runs and hosts.

#include "vm/table.h"

#include <cstddef>
#include <cstring>

#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/state.h"

const vlValue vlAbsentValue = {VL_TNIL, {nullptr}};

namespace {

inline vlNode* NodeAt(const vlTable* t, int i) { return &t->node[i]; }

inline vlNode* HashMask(const vlTable* t, uint32_t n) {
    return NodeAt(t, int(n & uint32_t(SizeNode(t) - 1)));
}
inline vlNode* HashMod(const vlTable* t, uint32_t n) {
    return NodeAt(t, int(n % uint32_t((SizeNode(t) - 1) | 1)));
}

static_assert(offsetof(vlValue, v) == 2 * sizeof(int32_t), "four unused bytes follow a value's type word");

inline uint32_t NodeKeyHash(const vlNode* n) {
    uint32_t h;
    std::memcpy(&h, reinterpret_cast<const char*>(&n->key) + sizeof(int32_t), sizeof h);
    return h;
}
inline void SetNodeKeyHash(vlNode* n, uint32_t h) {
    std::memcpy(reinterpret_cast<char*>(&n->key) + sizeof(int32_t), &h, sizeof h);
}

inline uint32_t PointerBits(const void* p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));   // low 32 bits
}

vlNode* HashNumber(const vlTable* t, double n) {
    n += 1.0;                          // -0 and 0 alike
    uint32_t halves[2];
    static_assert(sizeof(halves) == sizeof(n));
    std::memcpy(halves, &n, sizeof(n));
    return HashMod(t, halves[0] + halves[1]);
}

// The integer a number stands for: true when d is integral and within the
// 32-bit range (the conversion is only made there, so it is defined).
bool NumberToInt(double d, int* k) {
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return false;   // NaN too
    int i = static_cast<int>(d);
    if (static_cast<double>(i) != d) return false;
    *k = i;
    return true;
}

// The key as an array candidate (1..2^24), or -1.
int ArrayIndex(const vlValue* key) {
    int k;
    if (key->tt == VL_TNUMBER && NumberToInt(key->v.n, &k) && k >= 1 && k <= VL_MAXARRAY_KEY) return k;
    return -1;
}

const vlValue* GetAny(vlTable* t, const vlValue* key) {
    vlNode* n = MainPosition(t, key);
    do {
        if (RawEqualValues(&n->key, key)) return &n->value;
        n = n->next;
    } while (n != nullptr);
    return &vlAbsentValue;
}

// ---------------------------------------------------------------------------
// Resizing

void SetArrayVector(vlState* L, vlTable* t, int size) {
    t->array = ResizeObjectVector(L, t->array, size_t(t->sizearray), size_t(size));
    for (int i = t->sizearray; i < size; i++) SetNil(&t->array[i]);
    t->sizearray = size;
}

// A fresh hash part of 2^lsize nodes, all free (the shared node for 0).
vlNode* AllocNodes(vlState* L, int lsize) {
    if (lsize > VL_MAXBITS_HASH) RaiseError(L, ERR_TABLEOVERFLOW);
    if (lsize == 0) return &L->G->dummynode;
    size_t size = size_t(1) << lsize;
    vlNode* nodes = NewObjectVector<vlNode>(L, size);
    for (size_t i = 0; i < size; i++) {
        SetNil(&nodes[i].key);
        SetNodeKeyHash(&nodes[i], 0);   // read by FetchStringKeyChain whatever the key
        SetNil(&nodes[i].value);
        nodes[i].next = nullptr;
    }
    return nodes;
}

void FreeNodes(vlState* L, vlNode* nodes, int lsize) {
    if (lsize != 0) FreeObjectVector(L, nodes, size_t(1) << lsize);
}

void InstallNodes(vlTable* t, vlNode* nodes, int lsize) {
    t->node = nodes;
    t->lsizenode = uint8_t(lsize);
    t->lastfree = nodes + ((1 << lsize) - 1);   // every node above it is in use
}

// Counts the keys in use: nums[i] counts the array candidates in
// (2^(i-1), 2^i] (nums[0]: key 1); *narray receives the number of
// candidates and the result is the total.
int CountKeys(const vlTable* t, int nums[VL_MAXBITS_HASH + 1], int* narray) {
    int total = 0;
    int i = 0, lg = 0;
    for (; lg <= VL_MAXBITS_HASH; lg++) {   // slice [2^(lg-1), 2^lg) of 0-based slots
        int ttlg = 1 << lg;
        if (ttlg > t->sizearray) {
            ttlg = t->sizearray;
            if (i >= ttlg) break;
        }
        nums[lg] = 0;
        for (; i < ttlg; i++) {
            if (t->array[i].tt != VL_TNIL) {
                nums[lg]++;
                total++;
            }
        }
    }
    for (; lg <= VL_MAXBITS_HASH; lg++) nums[lg] = 0;
    *narray = total;
    for (int j = SizeNode(t) - 1; j >= 0; j--) {
        const vlNode* n = NodeAt(t, j);
        if (n->value.tt != VL_TNIL) {
            int k = ArrayIndex(&n->key);
            if (k >= 0) {
                nums[IntLog2(uint32_t(k - 1)) + 1]++;
                (*narray)++;
            }
            total++;
        }
    }
    return total;
}

// From the counts: the array size (a power of two more than half used, or
// 0) and the number of keys left for the hash part.
void ComputeSizes(const int nums[], int total, int* narray, int* nhash) {
    int a = nums[0];                   // candidates up to 2^(i-1)
    int na = a;                        // candidates going to the array part
    int n = (na == 0) ? -1 : 0;        // log2 of the array size
    for (int i = 1; a < *narray && *narray >= (1 << (i - 1)); i++) {
        if (nums[i] > 0) {
            a += nums[i];
            if (a >= (1 << (i - 1))) {
                n = i;
                na = a;
            }
        }
    }
    *nhash = total - na;
    *narray = (n == -1) ? 0 : (1 << n);
}

vlValue* NewKey(vlState* L, vlTable* t, const vlValue* key, const vlNode* from = nullptr);

// Puts the key of a node of the old parts into the new ones, where it is
// absent: into the array part when it belongs there, else as a new key
// (what TableSet does, without looking the key up first).
vlValue* Reinsert(vlState* L, vlTable* t, const vlNode* from) {
    const vlValue* key = &from->key;
    int k;
    if (key->tt == VL_TNUMBER && NumberToInt(key->v.n, &k) && k >= 1 && k <= t->sizearray) return &t->array[k - 1];
    return NewKey(L, t, key, from);
}

// Hash parts from 2^kFetchRehashFrom nodes fetch their keys' new nodes
// ahead when they are rebuilt.
constexpr int kFetchRehashFrom = 14;
constexpr int kFetchRehashAhead = 16;

// Every allocation is made before the table starts to change, so that a
// failure leaves the table as it was: with the key being inserted (value
// false), unless that key sat in the shared node, which is reset. Inlined
// into both callers: left out of line once it had a second caller, it
// took the growth of a table keyed by 200 000 strings to 2.5 % more
// instructions (the compiler then also split the key insertion apart).
[[gnu::always_inline]] inline void Resize(vlState* L, vlTable* t, int nasize, int nhlog) {
    int oldasize = t->sizearray;
    int oldhlog = t->lsizenode;
    vlNode* nold;
    vlNode temp[1];
    if (oldhlog != 0) {
        nold = t->node;
    } else {
        // The shared node may hold the key being inserted: keep it aside
        // and restore the node's invariant (nil key and value).
        temp[0] = t->node[0];
        nold = temp;
        SetNil(&L->G->dummynode.key);
        SetNil(&L->G->dummynode.value);
    }
    // The new hash part first: growing the array part before it could leave
    // keys of the grown range stranded in the old hash part on a failure.
    vlNode* nodes = AllocNodes(L, nhlog);
    vlValue* smaller = nullptr;
    try {
        if (nasize > oldasize) {
            SetArrayVector(L, t, nasize);   // changes t only when it succeeds
        } else if (nasize < oldasize && nasize > 0) {
            // A fresh block rather than a shrinking reallocation, which
            // could fail once the vanishing slots had moved to the hash part.
            smaller = NewObjectVector<vlValue>(L, size_t(nasize));
        }
    } catch (vlThrownError&) {
        FreeNodes(L, nodes, nhlog);
        throw;
    }
    // From here on nothing allocates: the new parts hold every key in use.
    InstallNodes(t, nodes, nhlog);
    if (nasize < oldasize) {
        vlValue* old = t->array;
        for (int i = 0; i < nasize; i++) smaller[i] = old[i];
        t->array = smaller;
        t->sizearray = nasize;
        for (int i = nasize; i < oldasize; i++) {
            if (old[i].tt != VL_TNIL) *TableSetInt(L, t, i + 1) = old[i];
        }
        FreeObjectVector(L, old, size_t(oldasize));
    }
    // In a big hash part the keys go to nodes scattered over more memory
    // than the caches hold: a string key's new node (its hash is in the old
    // node) is fetched a few keys ahead.
    int i = (1 << oldhlog) - 1;
    if (nhlog >= kFetchRehashFrom) {
        const uint32_t mask = uint32_t(SizeNode(t) - 1);
        for (; i >= kFetchRehashAhead; i--) {
            const vlNode* ahead = nold + i - kFetchRehashAhead;
            if (ahead->key.tt == VL_TSTRING) FetchNode<1>(&nodes[NodeKeyHash(ahead) & mask]);
            vlNode* o = nold + i;
            if (o->value.tt != VL_TNIL) *Reinsert(L, t, o) = o->value;
        }
    }
    for (; i >= 0; i--) {
        vlNode* o = nold + i;
        if (o->value.tt != VL_TNIL) *Reinsert(L, t, o) = o->value;
    }
    FreeNodes(L, nold, oldhlog);
}

void Rehash(vlState* L, vlTable* t) {
    int nums[VL_MAXBITS_HASH + 1];
    int nasize, nhsize;
    int total = CountKeys(t, nums, &nasize);
    ComputeSizes(nums, total, &nasize, &nhsize);
    Resize(L, t, nasize, IntLog2(uint32_t(nhsize)) + 1);
}

// The main position of a node's key: a string's from the node.
inline vlNode* NodeMainPosition(const vlTable* t, const vlNode* n) {
    return n->key.tt == VL_TSTRING ? HashMask(t, NodeKeyHash(n)) : MainPosition(t, &n->key);
}

// Inserts a key known to be absent (already normalised); returns its value
// slot, nil. `from`: the node of the old hash part the key comes from, in a
// rebuild.
vlValue* NewKey(vlState* L, vlTable* t, const vlValue* key, const vlNode* from) {
    const uint32_t stringHash =
        key->tt != VL_TSTRING ? 0 : from != nullptr ? NodeKeyHash(from) : StrValue(key)->hash;
    vlNode* mp = key->tt == VL_TSTRING ? HashMask(t, stringHash) : MainPosition(t, key);
    if (mp->value.tt != VL_TNIL) {     // main position is taken
        vlNode* other = NodeMainPosition(t, mp);
        vlNode* n = t->lastfree;
        if (other != mp) {
            // The occupant is out of its main position: move it to the free
            // node and take its place.
            while (other->next != mp) other = other->next;
            other->next = n;
            *n = *mp;
            mp->next = nullptr;
            SetNil(&mp->value);
        } else {
            // The occupant is in its main position: the new key goes to the
            // free node, chained after it.
            n->next = mp->next;
            mp->next = n;
            mp = n;
        }
    }
    mp->key = *key;
    if (key->tt == VL_TSTRING) {
        SetNodeKeyHash(mp, stringHash);
        if (from == nullptr) StrValue(key)->neverKey = 0;
    }
    for (;;) {                         // move the last-free pointer down
        if (t->lastfree->key.tt == VL_TNIL) return &mp->value;
        if (t->lastfree == t->node) break;
        t->lastfree--;
    }
    // No free node left: the new key counts (value false) and the table is
    // rebuilt from the keys in use.
    SetBoolean(&mp->value, 0);
    Rehash(L, t);
    auto* v = const_cast<vlValue*>(TableGet(t, key));
    SetNil(v);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface

vlTable* NewTable(vlState* L, int narray, int lnhash) {
    if (lnhash > VL_MAXBITS_HASH) RaiseError(L, ERR_TABLEOVERFLOW);
    auto* t = static_cast<vlTable*>(AllocObject(L, sizeof(vlTable)));
    LinkPoolObject(L, t, VL_TTABLE, sizeof(vlTable));
    vlGlobalState* g = L->G;
    t->metatable = g->defaultMeta.tt == VL_TTABLE ? TableValue(&g->defaultMeta) : nullptr;
    t->flags = 255;
    t->gclist = nullptr;
    // Empty parts first, so that a failed allocation leaves a valid table.
    t->array = nullptr;
    t->sizearray = 0;
    t->node = &g->dummynode;
    t->lsizenode = 0;
    t->lastfree = t->node;
    if (narray > 0) SetArrayVector(L, t, narray);
    if (lnhash > 0) InstallNodes(t, AllocNodes(L, lnhash), lnhash);
    return t;
}

void FreeTable(vlState* L, vlTable* t) {
    if (t->node != &L->G->dummynode) FreeObjectVector(L, t->node, size_t(SizeNode(t)));
    FreeObjectVector(L, t->array, size_t(t->sizearray));
    FreeObjectBlock(L, t, sizeof(vlTable));
}

vlNode* MainPosition(const vlTable* t, const vlValue* key) {
    switch (key->tt) {
        case VL_TNUMBER: return HashNumber(t, key->v.n);
        case VL_TSTRING: return HashMask(t, StrValue(key)->hash);
        case VL_TBOOLEAN: return HashMask(t, uint32_t(key->v.b));
        case VL_TLIGHTPTR: return HashMod(t, PointerBits(key->v.p));
        default: return HashMod(t, PointerBits(key->v.gc));
    }
}

const vlValue* TableGetInt(vlTable* t, int key) {
    if (key >= 1 && key <= t->sizearray) return &t->array[key - 1];
    double nk = double(key);
    vlNode* n = HashNumber(t, nk);
    do {
        if (n->key.tt == VL_TNUMBER && n->key.v.n == nk) return &n->value;
        n = n->next;
    } while (n != nullptr);
    return &vlAbsentValue;
}

const vlValue* TableGet(vlTable* t, const vlValue* key) {
    switch (key->tt) {
        case VL_TNIL: return TableGetInt(t, 0);
        case VL_TSTRING:   // a string no table holds as a key: no node to read
            return StrValue(key)->neverKey ? &vlAbsentValue : TableGetStr(t, StrValue(key));
        case VL_TNUMBER: {
            int k;
            if (NumberToInt(key->v.n, &k)) return TableGetInt(t, k);
            return GetAny(t, key);     // NaN: never equal, never found
        }
        default: return GetAny(t, key);
    }
}

vlValue* TableSet(vlState* L, vlTable* t, const vlValue* key) {
    PermanentBarrier(L, t);
    const vlValue* p = TableGet(t, key);
    t->flags = 0;
    if (p != &vlAbsentValue) return const_cast<vlValue*>(p);
    vlValue k = *key;
    if (key->tt == VL_TNIL) {
        SetNumber(&k, 0);
    } else if (key->tt == VL_TNUMBER) {
        int i;
        if (key->v.n != key->v.n) RaiseError(L, ERR_TABLEINDEX);
        if (NumberToInt(key->v.n, &i)) SetNumber(&k, double(i));   // -0 becomes 0
    }
    return NewKey(L, t, &k);
}

vlValue* TableSetInt(vlState* L, vlTable* t, int key) {
    PermanentBarrier(L, t);
    const vlValue* p = TableGetInt(t, key);
    if (p != &vlAbsentValue) return const_cast<vlValue*>(p);
    vlValue k;
    SetNumber(&k, double(key));
    return NewKey(L, t, &k);
}

int TableNext(vlState* L, vlTable* t, vlValue* key) {
    int i;                             // position of the key; -1 before the first
    if (key->tt == VL_TNIL) {
        i = -1;
    } else {
        int k = ArrayIndex(key);
        if (k >= 1 && k <= t->sizearray) {
            i = k - 1;
        } else {
            const vlValue* v = TableGet(t, key);
            if (v == &vlAbsentValue) RaiseError(L, ERR_INVNEXTKEY);
            const vlNode* n = reinterpret_cast<const vlNode*>(reinterpret_cast<const char*>(v) -
                                                              offsetof(vlNode, value));
            i = int(n - t->node) + t->sizearray;
        }
    }
    for (i++; i < t->sizearray; i++) {
        if (t->array[i].tt != VL_TNIL) {
            SetNumber(key, double(i + 1));
            key[1] = t->array[i];
            return 1;
        }
    }
    for (i -= t->sizearray; i < SizeNode(t); i++) {
        const vlNode* n = NodeAt(t, i);
        if (n->value.tt != VL_TNIL) {
            key[0] = n->key;
            key[1] = n->value;
            return 1;
        }
    }
    return 0;
}

void ReserveTableKeys(vlState* L, vlTable* t, int count) {
    if (count <= 0) return;
    int inHash = 0;
    for (int j = SizeNode(t) - 1; j >= 0; j--) {
        if (NodeAt(t, j)->value.tt != VL_TNIL) inHash++;
    }
    const int64_t wanted = int64_t{inHash} + count;
    if (wanted <= 1 || wanted > (int64_t{1} << VL_MAXBITS_HASH)) return;
    // The size a rebuild gives the part when it overflows with wanted keys.
    const int nhlog = IntLog2(uint32_t(wanted - 1)) + 1;
    if (nhlog <= t->lsizenode) return;
    Resize(L, t, t->sizearray, nhlog);
}
