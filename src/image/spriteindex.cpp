#include "image/spriteindex.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image/bgpic.h"
#include "image/sprite.h"
#include "platform/platform.h"

struct vlSpriteIndex {
    // One block: the nodes, then the four coordinate arrays, capacity
    // entries each.
    void* memory;
    vlScreenSprite** nodes;
    int32_t *x0, *y0, *x1, *y1;
    size_t count, capacity;
    size_t dead;  // entries whose node left the list
    // The nodes by id pair: open addressing with linear probing, a power
    // of two of slots, at most half of them used.
    vlScreenSprite** table;
    size_t tableSize, tableUsed;
};

// Named, not anonymous: the sanitizer build compiles the graphics library in
// unity batches, where other files' helpers share these names.
namespace spriteindex {

// Below this many entries whose node left, the arrays are not packed.
constexpr size_t kPackAfter = 32;

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

size_t Hash(vlObjectId id) {
    uint64_t h = uint64_t(uint32_t(id.number)) * 0x9E3779B97F4A7C15u;
    h ^= uint64_t(reinterpret_cast<uintptr_t>(id.handle)) * 0xC2B2AE3D27D4EB4Fu;
    return size_t(h ^ (h >> 31));
}

void SetBox(vlSpriteIndex* ix, size_t k, const vlScreenSprite* n) {
    ix->x0[k] = n->x;
    ix->y0[k] = n->y;
    ix->x1[k] = Clamp32(int64_t{n->x} + n->width);
    ix->y1[k] = Clamp32(int64_t{n->y} + n->height);
}

void SetEntry(vlSpriteIndex* ix, size_t k, vlScreenSprite* n) {
    ix->nodes[k] = n;
    n->indexSlot = k;
    SetBox(ix, k, n);
}

// An entry that meets nothing.
void ClearEntry(vlSpriteIndex* ix, size_t k) {
    ix->nodes[k] = nullptr;
    ix->x0[k] = ix->y0[k] = INT32_MAX;
    ix->x1[k] = ix->y1[k] = INT32_MIN;
}

bool Reserve(vlSpriteIndex* ix, size_t capacity) {
    if (capacity <= ix->capacity) return true;
    capacity = std::max<size_t>(64, std::max(capacity, 2 * ix->capacity));
    void* memory = AllocMemoryArray(capacity, sizeof(vlScreenSprite*) + 4 * sizeof(int32_t), 0);
    if (memory == nullptr) return false;
    auto* nodes = static_cast<vlScreenSprite**>(memory);
    auto* coords = reinterpret_cast<int32_t*>(nodes + capacity);
    if (ix->count > 0) {
        std::memcpy(nodes, ix->nodes, ix->count * sizeof(vlScreenSprite*));
        std::memcpy(coords, ix->x0, ix->count * sizeof(int32_t));
        std::memcpy(coords + capacity, ix->y0, ix->count * sizeof(int32_t));
        std::memcpy(coords + 2 * capacity, ix->x1, ix->count * sizeof(int32_t));
        std::memcpy(coords + 3 * capacity, ix->y1, ix->count * sizeof(int32_t));
    }
    FreeMemory(ix->memory);
    ix->memory = memory;
    ix->nodes = nodes;
    ix->x0 = coords;
    ix->y0 = coords + capacity;
    ix->x1 = coords + 2 * capacity;
    ix->y1 = coords + 3 * capacity;
    ix->capacity = capacity;
    return true;
}

void PutInTable(vlScreenSprite** table, size_t size, vlScreenSprite* n) {
    size_t i = Hash(n->id) & (size - 1);
    while (table[i] != nullptr) i = (i + 1) & (size - 1);
    table[i] = n;
}

// Room in the table for one more node.
bool ReserveTable(vlSpriteIndex* ix) {
    if ((ix->tableUsed + 1) * 2 <= ix->tableSize) return true;
    const size_t size = std::max<size_t>(64, ix->tableSize * 2);
    auto* table = static_cast<vlScreenSprite**>(AllocMemoryArray(size, sizeof(vlScreenSprite*), 1));
    if (table == nullptr) return false;
    for (size_t i = 0; i < ix->tableSize; i++) {
        if (ix->table[i] != nullptr) PutInTable(table, size, ix->table[i]);
    }
    FreeMemory(ix->table);
    ix->table = table;
    ix->tableSize = size;
    return true;
}

vlScreenSprite* Lookup(const vlSpriteIndex* ix, vlObjectId id) {
    if (ix->tableSize == 0) return nullptr;
    const size_t mask = ix->tableSize - 1;
    for (size_t i = Hash(id) & mask; ix->table[i] != nullptr; i = (i + 1) & mask) {
        if (ix->table[i]->id == id) return ix->table[i];
    }
    return nullptr;
}

// Takes the node out of the table, moving back the nodes after it that
// probed past its slot.
void Erase(vlSpriteIndex* ix, const vlScreenSprite* n) {
    if (ix->tableSize == 0) return;
    const size_t mask = ix->tableSize - 1;
    size_t hole = Hash(n->id) & mask;
    while (ix->table[hole] != nullptr && ix->table[hole] != n) hole = (hole + 1) & mask;
    if (ix->table[hole] == nullptr) return;
    ix->table[hole] = nullptr;
    ix->tableUsed--;
    for (size_t j = (hole + 1) & mask; ix->table[j] != nullptr; j = (j + 1) & mask) {
        const size_t home = Hash(ix->table[j]->id) & mask;
        // The node at j may fill the hole when its home does not lie
        // cyclically in (hole, j].
        const bool between = hole < j ? home > hole && home <= j : home > hole || home <= j;
        if (between) continue;
        ix->table[hole] = ix->table[j];
        ix->table[j] = nullptr;
        hole = j;
    }
}

// The entries of the nodes still in the list move up, in order.
void Pack(vlSpriteIndex* ix) {
    size_t live = 0;
    for (size_t k = 0; k < ix->count; k++) {
        vlScreenSprite* n = ix->nodes[k];
        if (n == nullptr) continue;
        if (live != k) {
            ix->nodes[live] = n;
            ix->x0[live] = ix->x0[k];
            ix->y0[live] = ix->y0[k];
            ix->x1[live] = ix->x1[k];
            ix->y1[live] = ix->y1[k];
            n->indexSlot = live;
        }
        live++;
    }
    ix->count = live;
    ix->dead = 0;
}

void Free(vlSpriteIndex* ix) {
    if (ix == nullptr) return;
    FreeMemory(ix->memory);
    FreeMemory(ix->table);
    FreeMemory(ix);
}

vlSpriteIndex* Build(const vlBGPic* b) {
    auto* ix = static_cast<vlSpriteIndex*>(AllocMemory(sizeof(vlSpriteIndex), 1));
    if (ix == nullptr) return nullptr;
    size_t length = 0;
    for (vlMinNode* n = b->sprites.head; n->succ != nullptr; n = n->succ) length++;
    if (!Reserve(ix, length)) {
        Free(ix);
        return nullptr;
    }
    for (vlMinNode* n = b->sprites.head; n->succ != nullptr; n = n->succ) {
        auto* s = reinterpret_cast<vlScreenSprite*>(n);
        if (!ReserveTable(ix)) {
            Free(ix);
            return nullptr;
        }
        PutInTable(ix->table, ix->tableSize, s);
        ix->tableUsed++;
        SetEntry(ix, ix->count++, s);
    }
    return ix;
}

#ifdef VL_CHECK_SPRITE_INDEX
// A stale index would leave sprites out of compositions without a trace.
[[noreturn]] void Stale(const char* what, size_t k) {
    std::fprintf(stderr, "sprite index stale: %s at entry %zu\n", what, k);
    std::abort();
}

void Check(const vlBGPic* b, const vlSpriteIndex* ix) {
    size_t k = 0, live = 0;
    for (vlMinNode* n = b->sprites.head; n->succ != nullptr; n = n->succ, k++, live++) {
        auto* s = reinterpret_cast<vlScreenSprite*>(n);
        while (k < ix->count && ix->nodes[k] == nullptr) k++;
        if (k >= ix->count || ix->nodes[k] != s || s->indexSlot != k) Stale("order", k);
        if (ix->x0[k] != s->x || ix->y0[k] != s->y || ix->x1[k] != Clamp32(int64_t{s->x} + s->width) ||
            ix->y1[k] != Clamp32(int64_t{s->y} + s->height))
            Stale("box", k);
        if (Lookup(ix, s->id) != s) Stale("id", k);
    }
    for (; k < ix->count; k++) {
        if (ix->nodes[k] != nullptr) Stale("extra node", k);
    }
    if (ix->tableUsed != live) Stale("id count", live);
}
#endif

// The index lives while the list holds nodes: a BGPic without sprites
// owns none.
vlSpriteIndex* IndexOf(vlBGPic* b) {
    if (IsListEmpty(&b->sprites)) return nullptr;
    if (b->spriteIndex == nullptr) b->spriteIndex = Build(b);
#ifdef VL_CHECK_SPRITE_INDEX
    if (b->spriteIndex != nullptr) Check(b, b->spriteIndex);
#endif
    return b->spriteIndex;
}

}  // namespace spriteindex

bool GetSpriteBoxes(vlBGPic* b, vlSpriteBoxes* out) {
    const vlSpriteIndex* ix = spriteindex::IndexOf(b);
    if (ix == nullptr) return false;
    out->x0 = ix->x0;
    out->y0 = ix->y0;
    out->x1 = ix->x1;
    out->y1 = ix->y1;
    out->nodes = ix->nodes;
    out->count = ix->count;
    return true;
}

vlScreenSprite* FindSpriteNode(vlBGPic* b, vlObjectId id) {
    if (b == nullptr) return nullptr;
    if (const vlSpriteIndex* ix = spriteindex::IndexOf(b)) return spriteindex::Lookup(ix, id);
    for (vlMinNode* n = b->sprites.head; n->succ != nullptr; n = n->succ) {
        auto* s = reinterpret_cast<vlScreenSprite*>(n);
        if (s->id == id) return s;
    }
    return nullptr;
}

void IndexAppendedSprite(vlBGPic* b, vlScreenSprite* n) {
    vlSpriteIndex* ix = b->spriteIndex;
    if (ix == nullptr) return;
    if (ix->count == ix->capacity && ix->dead > 0) spriteindex::Pack(ix);
    if (!spriteindex::Reserve(ix, ix->count + 1) || !spriteindex::ReserveTable(ix)) {
        // Built again from the list when next needed.
        FreeSpriteIndex(b);
        return;
    }
    spriteindex::PutInTable(ix->table, ix->tableSize, n);
    ix->tableUsed++;
    spriteindex::SetEntry(ix, ix->count++, n);
}

void IndexMovedSprite(vlBGPic* b, const vlScreenSprite* n) {
    if (vlSpriteIndex* ix = b->spriteIndex) spriteindex::SetBox(ix, n->indexSlot, n);
}

void IndexRemovedSprite(vlBGPic* b, const vlScreenSprite* n) {
    vlSpriteIndex* ix = b->spriteIndex;
    if (ix == nullptr) return;
    spriteindex::ClearEntry(ix, n->indexSlot);
    spriteindex::Erase(ix, n);
    if (++ix->dead == ix->count) {
        FreeSpriteIndex(b);
    } else if (ix->dead >= spriteindex::kPackAfter && ix->dead * 2 >= ix->count) {
        spriteindex::Pack(ix);
    }
}

void FreeSpriteIndex(vlBGPic* b) {
    spriteindex::Free(b->spriteIndex);
    b->spriteIndex = nullptr;
}
