// Garbage collector: collector lists, marking, weak tables, finalisers,
// the sweep and the resizing that follows it.
//
// Marking is iterative: a reached table, closure, thread or prototype waits
// to be traversed (a table on the marking stack, the others chained into
// the gray list through their own gclist link), so deep structures never
// recurse on the native stack. Strings and native functions without
// upvalues are only marked; a userdata marks its metatable at once. Fixed
// objects (the metamethod names, the out-of-memory text and the permanent
// objects) count as marked and are never traversed.
//
// Permanent objects (MakeHeapPermanent: what the libraries made before the
// script started) are in no list the sweep walks: a permanent table or
// closure is no longer recorded by its page, whose reached bit for it
// stays set, so that marking it through its page finds it marked without
// reading it; other kinds wait on a list of their own; permanent strings
// stay in the string table's slots, and the sweep passes over groups of
// slots that hold nothing else. Those that were touched (PermanentBarrier) are traversed in every
// collection.
//
// Tables, closures and upvalues from the pool are not on the object list:
// their page records them and keeps their reached marks (pool.h), and the
// sweep walks the pages, freeing what is recorded and not reached. The
// other objects (prototypes, threads, the larger closures, every object
// while a test's allocator is installed) stay on the list with their marks
// in their headers.

#include "vm/gc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vm/call.h"
#include "vm/func.h"
#include "vm/meta.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

// The string table is halved only above this many slots, the scratch
// buffer only above this many bytes.
constexpr int kMinStringTableSize = 64;
constexpr uint32_t kMinScratchSize = 64;

// The cached lookup of a metatable's "__gc" handler (absence bit 2).
bool HasGCHandler(vlState* L, vlTable* mt) {
    if (mt == nullptr || (mt->flags & (1u << VL_TM_GC)) != 0) return false;
    return GetCachedMetamethod(mt, VL_TM_GC, L->G->tmname[VL_TM_GC]) != nullptr;
}

// An object recorded by its page keeps its reached mark there; an open
// upvalue, which no page records, carries the reached mark in its header.
inline bool IsMarked(const vlGCHeader* o) {
    if ((o->marks & (VL_MARK_REACHED | VL_MARK_FIXED)) != 0) return true;
    return (o->marks & VL_MARK_PAGED) != 0 && PoolReached(o);
}

// Marks o reached; whether it was marked already.
inline bool MarkReached(vlGCHeader* o) {
    if ((o->marks & (VL_MARK_REACHED | VL_MARK_FIXED)) != 0) return true;
    if ((o->marks & VL_MARK_PAGED) != 0) return PoolMarkReached(o);
    o->marks |= VL_MARK_REACHED;
    return false;
}

// ---------------------------------------------------------------------------
// Marking

// Tables further down the stack are fetched ahead: a record kFetchRecord
// pops ahead, a hash part kFetchParts pops ahead, from the record fetched
// by then. The stack's lowest kFetchRecord entries point at an empty table
// record, so that fetching ahead tests no depth.
constexpr size_t kFetchRecord = 12;
constexpr size_t kFetchParts = 6;
const vlTable kStackFloor{};

// One collection's lists: objects reached but not traversed yet, and the
// weak tables found so far by kind. With the pool, the tables to traverse
// go on a stack of their own, so that marking a table reads and writes
// only its page's record and the table is read once, when it is
// traversed; the few other objects to traverse (closures, threads,
// prototypes), and the tables when there is no memory for the stack, are
// chained through their records as without the pool. Since the stack
// holds nothing but tables, taking one off it needs no test of its kind.
// The stack stays with the VM from one collection to the next (the first
// use of fresh memory is slow: faulting it in took as long as the marking
// itself), unless it has grown beyond a quarter of the bytes in use.
struct Collection {
    vlGlobalState* g;
    bool paged;                      // every table is recorded by its page (gc.h)
    vlGCHeader* gray = nullptr;
    vlTable** stack = nullptr;       // capacity entries
    vlTable** bottom = nullptr;      // stack + kFetchRecord: empty
    vlTable** top = nullptr;         // the next free entry
    vlTable** end = nullptr;
    size_t capacity = 0;
    vlGCHeader* weakKeys = nullptr;
    vlGCHeader* weakValues = nullptr;
    vlGCHeader* weakBoth = nullptr;
    vlTable* lastMeta = nullptr;     // the metatable marked last: most tables share one

    explicit Collection(vlGlobalState* state)
        : g(state), paged(state->pool != nullptr), stack(state->grayStack), capacity(state->grayCapacity) {
        state->grayStack = nullptr;
        state->grayCapacity = 0;
        if (stack != nullptr) {
            bottom = top = stack + kFetchRecord;
            end = stack + capacity;
        }
    }
    ~Collection() { DropStack(); }
    // Hands the stack back to the VM (once: the VM's is empty meanwhile).
    void DropStack() {
        if (stack == nullptr) return;
        if (capacity * sizeof(vlTable*) > g->nblocks / 4) {
            std::free(stack);
            stack = nullptr;
            capacity = 0;
        }
        g->grayStack = stack;
        g->grayCapacity = capacity;
        stack = bottom = top = end = nullptr;
        capacity = 0;
    }
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;
};

// The collector link of the object kinds that are traversed.
vlGCHeader** GCLink(vlGCHeader* o) {
    switch (o->type) {
        case VL_TTABLE: return &static_cast<vlTable*>(o)->gclist;
        case VL_TFUNCTION: return &static_cast<vlClosure*>(o)->gclist;
        case VL_TTHREAD: return &static_cast<vlState*>(o)->gclist;
        default: return &static_cast<vlProto*>(o)->gclist;
    }
}

inline void Chain(vlGCHeader** list, vlGCHeader* o) {
    *GCLink(o) = *list;
    *list = o;
}

// The stack is the collector's scratch, outside the VM's byte count, so
// that it changes neither the pacing nor the counters.
void PushTableSlow(Collection* st, vlTable* t) {
    if (st->paged) {
        const size_t n = st->capacity != 0 ? 2 * st->capacity : 4096;
        if (void* p = std::realloc(st->stack, n * sizeof(vlTable*))) {
            auto* stack = static_cast<vlTable**>(p);
            if (st->stack == nullptr) {
                for (size_t i = 0; i < kFetchRecord; i++) stack[i] = const_cast<vlTable*>(&kStackFloor);
                st->top = stack + kFetchRecord;
            } else {
                st->top = stack + (st->top - st->stack);
            }
            st->stack = stack;
            st->bottom = stack + kFetchRecord;
            st->end = stack + n;
            st->capacity = n;
            *st->top++ = t;
            return;
        }
    }
    Chain(&st->gray, t);
}

inline void PushTable(Collection* st, vlTable* t) {
    if (st->top != st->end) *st->top++ = t;
    else PushTableSlow(st, t);
}

void MarkObject(Collection* st, vlGCHeader* o) {
    if (MarkReached(o)) return;
    switch (o->type) {
        case VL_TSTRING: break;
        case VL_TUSERDATA: {
            vlTable* mt = static_cast<vlUserdata*>(o)->metatable;
            if (mt != nullptr) MarkObject(st, mt);
            break;
        }
        case VL_TTABLE: PushTable(st, static_cast<vlTable*>(o)); break;
        case VL_TFUNCTION:
        case VL_TTHREAD:
        case VL_TPROTO: Chain(&st->gray, o); break;
        default: break;
    }
}

// With the pool, the page's record alone: the table is read when it is
// traversed.
inline void MarkTable(Collection* st, vlTable* t) {
    if (!st->paged) {
        MarkObject(st, t);
        return;
    }
    if (PoolMarkSlotReached(PoolPageOf(t), PoolSlotIndexOfSize(t, sizeof(vlTable)))) return;
    PushTable(st, t);
}

inline void MarkValue(Collection* st, const vlValue* v) {
    if (!IsCollectable(v)) return;
    if (v->tt == VL_TTABLE) {
        MarkTable(st, TableValue(v));
        return;
    }
    if (v->tt == VL_TSTRING) {
        // Strings are only marked, in their headers.
        if ((v->v.gc->marks & VL_MARK_REACHED) == 0) v->v.gc->marks |= VL_MARK_REACHED;
        return;
    }
    if (v->tt == VL_TFUNCTION) {   // the libraries' functions, in every collection
        vlGCHeader* o = v->v.gc;
        if (MarkReached(o)) return;
        // A native function without upvalues reaches nothing more.
        const auto* c = static_cast<const vlClosure*>(o);
        if (c->isNative && c->nupvalues == 0) return;
        Chain(&st->gray, o);
        return;
    }
    MarkObject(st, v->v.gc);
}

inline void MarkString(Collection* st, vlString* s) {
    if (s != nullptr) MarkObject(st, s);
}

// Weak mode of a table from its metatable's "__mode" text: 'k' weak keys,
// 'v' weak values.
uint8_t WeakMode(vlGlobalState* g, vlTable* mt) {
    if (mt == nullptr || (mt->flags & (1u << VL_TM_MODE)) != 0) return 0;
    const vlValue* mode = GetCachedMetamethod(mt, VL_TM_MODE, g->tmname[VL_TM_MODE]);
    if (mode == nullptr || mode->tt != VL_TSTRING) return 0;
    const vlString* s = StrValue(mode);
    uint8_t bits = 0;
    if (std::memchr(s->data(), 'k', s->len) != nullptr) bits |= VL_MARK_WEAKKEYS;
    if (std::memchr(s->data(), 'v', s->len) != nullptr) bits |= VL_MARK_WEAKVALUES;
    return bits;
}

void TraverseTable(Collection* st, vlTable* t) {
    vlTable* const mt = t->metatable;
    uint8_t mode = 0;
    if (mt != nullptr) {
        if (mt != st->lastMeta) {
            MarkTable(st, mt);
            st->lastMeta = mt;
        }
        mode = WeakMode(st->g, mt);
    }
    // A live table's line stays clean: its marks are written only when
    // its weak mode changed. The parts' bounds are read once: the marks
    // written on the way are bytes, which the compiler cannot tell from the
    // table's own fields.
    const vlNode* const nodeEnd = t->node + SizeNode(t);
    if (mode == 0) {   // nearly always
        if ((t->marks & (VL_MARK_WEAKKEYS | VL_MARK_WEAKVALUES)) != 0) {
            t->marks &= uint8_t(~(VL_MARK_WEAKKEYS | VL_MARK_WEAKVALUES));
        }
        if (t->sizearray != 0) {
            const vlValue* const arrayEnd = t->array + t->sizearray;
            for (const vlValue* v = t->array; v != arrayEnd; v++) MarkValue(st, v);
        }
        for (const vlNode* n = t->node; n != nodeEnd; n++) {
            if (n->value.tt == VL_TNIL) continue;
            MarkValue(st, &n->key);
            MarkValue(st, &n->value);
        }
        return;
    }
    if ((t->marks & (VL_MARK_WEAKKEYS | VL_MARK_WEAKVALUES)) != mode) {
        t->marks = uint8_t((t->marks & ~(VL_MARK_WEAKKEYS | VL_MARK_WEAKVALUES)) | mode);
    }
    const bool weakKeys = (mode & VL_MARK_WEAKKEYS) != 0;
    const bool weakValues = (mode & VL_MARK_WEAKVALUES) != 0;
    if (weakKeys && weakValues) Chain(&st->weakBoth, t);
    else if (weakKeys) Chain(&st->weakKeys, t);
    else Chain(&st->weakValues, t);
    if (!weakValues) {
        const vlValue* const arrayEnd = t->array + t->sizearray;
        for (const vlValue* v = t->array; v != arrayEnd; v++) MarkValue(st, v);
    }
    for (const vlNode* n = t->node; n != nodeEnd; n++) {
        if (n->value.tt == VL_TNIL) continue;
        if (!weakKeys) MarkValue(st, &n->key);
        if (!weakValues) MarkValue(st, &n->value);
    }
}

void TraverseClosure(Collection* st, vlClosure* c) {
    if (c->isNative) {
        vlNativeClosure* nc = AsNative(c);
        for (int i = 0; i < c->nupvalues; i++) MarkValue(st, &nc->upvalue()[i]);
        return;
    }
    vlScriptClosure* sc = AsScript(c);
    MarkValue(st, &sc->globals);
    if (sc->p != nullptr) MarkObject(st, sc->p);
    for (int i = 0; i < c->nupvalues; i++) {
        vlUpvalue* uv = sc->upvals()[i];
        // Shared upvalues are visited once. Open ones always carry the
        // reached mark: their values are stack slots, marked with the stack
        // of a live thread, and marked here too, since a dropped thread's
        // stack is not marked and freeing the thread hands the slot's
        // value to the upvalue.
        if (uv == nullptr) continue;
        if (!MarkReached(uv)) {
            MarkValue(st, &uv->value);
        } else if (uv->v != &uv->value) {
            MarkValue(st, uv->v);
        }
    }
}

void TraverseProto(Collection* st, vlProto* p) {
    MarkString(st, p->source);   // a main function may have no source
    for (int i = 0; i < p->sizek; i++) MarkValue(st, &p->k[i]);
    for (int i = 0; i < p->sizeupvalues; i++) MarkString(st, p->upvalues[i]);
    for (int i = 0; i < p->sizep; i++) {
        if (p->p[i] != nullptr) MarkObject(st, p->p[i]);
    }
    for (int i = 0; i < p->sizelocvars; i++) MarkString(st, p->locvars[i].name);
}

// Frame-array shrinking; like the stack's it never fails: without a
// smaller block the array stays as it is.
void ShrinkCallInfo(vlState* th, int newsize) {
    const size_t oldBytes = sizeof(vlCallInfo) * size_t(th->size_ci);
    const size_t newBytes = sizeof(vlCallInfo) * size_t(newsize);
    const ptrdiff_t current = th->ci - th->base_ci;
    auto* cis = static_cast<vlCallInfo*>(ReallocBlock(nullptr, th->base_ci, oldBytes, newBytes));
    if (cis == nullptr) return;
    th->G->nblocks -= oldBytes - newBytes;
    th->base_ci = cis;
    th->ci = cis + current;
    th->end_ci = cis + newsize;
    th->size_ci = uint16_t(newsize);
}

// Marks the live part of a thread's stack, clears the stale slots above it
// up to the highest frame top (so that they keep nothing alive), then gives
// back what the thread no longer needs.
void TraverseThread(Collection* st, vlState* th) {
    MarkValue(st, &th->globals);
    if (th->stack == nullptr) return;  // its creation failed half-way
    vlValue* limit = th->top;
    for (const vlCallInfo* ci = th->base_ci; ci <= th->ci; ci++) {
        if (ci->top > limit) limit = ci->top;
    }
    vlValue* const end = th->stack + th->stacksize - 1;
    if (limit > end) limit = end;
    vlValue* o = th->stack;
    for (; o < th->top; o++) MarkValue(st, o);
    for (; o <= limit; o++) SetNil(o);

    const int framesInUse = int(th->ci - th->base_ci) + 1;
    if (4 * framesInUse < th->size_ci && th->size_ci > 2 * VL_BASIC_CI) ShrinkCallInfo(th, th->size_ci / 2);
    const ptrdiff_t slotsInUse = limit - th->stack;
    if (4 * slotsInUse < th->stacksize && th->stacksize > 2 * VL_BASIC_STACK) ShrinkStack(th, th->stacksize / 2);
}

// The stack's tables first, then the next chained object, until both are
// empty. TraverseTable has this one call, so that it is inlined.
void Propagate(Collection* st) {
    for (;;) {
        vlTable* t;
        if (st->top != st->bottom) {
            vlTable** const top = --st->top;
            __builtin_prefetch(top[-ptrdiff_t(kFetchRecord)]);
            __builtin_prefetch(top[-ptrdiff_t(kFetchParts)]->node);
            t = *top;
        } else {
            vlGCHeader* o = st->gray;
            if (o == nullptr) return;
            st->gray = *GCLink(o);
            if (o->type == VL_TFUNCTION) {
                TraverseClosure(st, static_cast<vlClosure*>(o));
                continue;
            }
            if (o->type == VL_TTHREAD) {
                TraverseThread(st, static_cast<vlState*>(o));
                continue;
            }
            if (o->type == VL_TPROTO) {
                TraverseProto(st, static_cast<vlProto*>(o));
                continue;
            }
            t = static_cast<vlTable*>(o);
        }
        TraverseTable(st, t);
    }
}

// The roots: the default metatable, the registry, the main and the running
// thread, and the touched permanent objects, which count as marked and so
// are traversed without a mark of their own.
void MarkRoots(Collection* st, vlState* L) {
    vlGlobalState* g = st->g;
    MarkValue(st, &g->defaultMeta);
    MarkValue(st, &g->registry);
    MarkObject(st, g->mainthread);
    if (L != g->mainthread) MarkObject(st, L);
    for (size_t i = 0; i < g->ntouched; i++) {
        vlGCHeader* o = g->touched[i];
        if (o->type == VL_TTABLE) PushTable(st, static_cast<vlTable*>(o));
        else Chain(&st->gray, o);
    }
}

// The userdata waiting for their finalisers stay alive, with everything
// they reach, until the finalisers have run. Their reached mark may still
// be set from an earlier collection whose finalisers stopped at an error,
// so the metatable is marked whatever the userdata's own mark says.
void MarkFinalizerList(Collection* st) {
    for (vlGCHeader* o = st->g->tmudata; o != nullptr; o = o->next) {
        o->marks |= VL_MARK_REACHED;
        vlTable* mt = static_cast<vlUserdata*>(o)->metatable;
        if (mt != nullptr) MarkObject(st, mt);
    }
}

// ---------------------------------------------------------------------------
// Weak tables

// Whether a weak entry's key or value survives. Strings are values, not
// references: they always survive and are marked here so that the sweep
// keeps them.
bool IsAlive(const vlValue* v) {
    if (!IsCollectable(v)) return true;
    vlGCHeader* o = v->v.gc;
    if (v->tt == VL_TSTRING) {
        if (!IsMarked(o)) o->marks |= VL_MARK_REACHED;
        return true;
    }
    return IsMarked(o);
}

// The entry stays in the hash part with a dead key (tag -1) until the next
// rehash, which does not copy it; its key object may be freed meanwhile.
void RemoveEntry(vlNode* n) {
    SetNil(&n->value);
    if (IsCollectable(&n->key)) n->key.tt = VL_TNONE;
}

void ClearKeys(vlGCHeader* list) {
    for (; list != nullptr; list = static_cast<vlTable*>(list)->gclist) {
        auto* t = static_cast<vlTable*>(list);
        for (int i = SizeNode(t) - 1; i >= 0; i--) {
            vlNode* n = &t->node[i];
            // A node with a nil value was not marked through: its key may
            // be an object freed long ago, so it is not looked at.
            if (n->value.tt != VL_TNIL && !IsAlive(&n->key)) RemoveEntry(n);
        }
    }
}

void ClearValues(vlGCHeader* list) {
    for (; list != nullptr; list = static_cast<vlTable*>(list)->gclist) {
        auto* t = static_cast<vlTable*>(list);
        for (int i = 0; i < t->sizearray; i++) {
            if (!IsAlive(&t->array[i])) SetNil(&t->array[i]);
        }
        for (int i = SizeNode(t) - 1; i >= 0; i--) {
            vlNode* n = &t->node[i];
            if (n->value.tt != VL_TNIL && !IsAlive(&n->value)) RemoveEntry(n);
        }
    }
}

// ---------------------------------------------------------------------------
// Sweep

// Frees the unmarked objects of a list, unmarks the others; returns the
// number freed.
uint32_t SweepList(vlState* L, vlGCHeader** list) {
    uint32_t freed = 0;
    vlGCHeader* curr;
    while ((curr = *list) != nullptr) {
        if (IsMarked(curr)) {
            curr->marks &= uint8_t(~VL_MARK_REACHED);
            list = &curr->next;
        } else {
            *list = curr->next;
            FreeObject(L, curr);
            freed++;
        }
    }
    return freed;
}

// Frees every object of a list. Freeing a thread closes its upvalues,
// which links them at the head of the object list: they are freed too.
uint32_t FreeList(vlState* L, vlGCHeader** list) {
    uint32_t freed = 0;
    while (vlGCHeader* curr = *list) {
        *list = curr->next;
        FreeObject(L, curr);
        freed++;
    }
    return freed;
}

// A string of the string table.
inline void FreeString(vlState* L, vlString* s) {
    if (__builtin_expect(s->len > VL_POOL_STRING_MAX, 0)) L->G->strt.large--;
    FreeObjectBlock(L, s, sizeof(vlString) + size_t(s->len) + 1);
}

// The strings of slots [from, to) of the table: frees the unmarked ones
// and unmarks the others, passing over the permanent ones; returns the
// number freed. *kept is set when a string that is not permanent stays. A
// freed string's slot takes the strings after it that move back
// (RemoveStringSlot), so it is looked at again; a string only ever moves
// to a slot that the sweep has yet to reach (see SweepStrings). In a big
// table the strings a few slots on are fetched ahead: they lie scattered
// over more memory than the caches hold.
constexpr int kFetchSlotsFrom = 65536;
constexpr uint32_t kFetchSlots = 8;

uint32_t SweepSlots(vlState* L, vlStringTable* tb, uint32_t from, uint32_t to, bool fetch, bool* kept) {
    uint64_t* const slots = tb->slots;
    const uint32_t fetchEnd = fetch && to > kFetchSlots ? to - kFetchSlots : 0;
    uint32_t freed = 0;
    for (uint32_t i = from; i < to;) {
        if (i < fetchEnd && slots[i + kFetchSlots] != 0) __builtin_prefetch(StringInSlot(slots[i + kFetchSlots]), 1);
        const uint64_t s = slots[i];
        vlString* const ts = StringInSlot(s);
        if (s == 0 || (ts->marks & VL_MARK_PERMANENT) != 0) {
            i++;
        } else if ((ts->marks & (VL_MARK_REACHED | VL_MARK_FIXED)) != 0) {
            ts->marks &= uint8_t(~VL_MARK_REACHED);
            *kept = true;
            i++;
        } else {
            RemoveStringSlot(tb, i);
            FreeString(L, ts);
            freed++;
        }
    }
    return freed;
}

// The groups of slots marked dirty (all: every string, the permanent ones
// too); a group left with permanent strings alone is clean again. The
// sweep goes round the table once from a free slot, which no string moves
// past: a string that moves back into a freed slot then always comes from
// a slot not reached yet, and is looked at once. The group of that free
// slot is swept in two parts, the first from the free slot on and the last
// up to it. A group's bit is read as the sweep reaches it: a string that
// is not permanent and moves into a clean group makes it dirty.
void SweepStrings(vlState* L, vlStringTable* tb, int all) {
    uint64_t* const slots = tb->slots;
    const uint32_t size = uint32_t(tb->size);
    if (all) {
        for (uint32_t i = 0; i < size; i++) {
            if (slots[i] != 0) FreeString(L, StringInSlot(slots[i]));
            slots[i] = 0;
        }
        tb->nuse = 0;
        return;
    }
    const bool fetch = size >= uint32_t(kFetchSlotsFrom);
    uint32_t start = 0;
    while (slots[start] != 0) start++;   // a free slot is always left
    const uint32_t shift = tb->groupShift;
    const uint32_t groups = size >> shift;
    const uint32_t first = start >> shift;
    const bool split = (start & ((uint32_t(1) << shift) - 1)) != 0;
    uint32_t freed = 0;
    auto dirty = [&](uint32_t g) { return ((tb->dirty[g >> 6] >> (g & 63)) & 1) != 0; };
    // Sweeps slots [from, to) of group g; keptBefore: a string stayed in
    // the group's other part.
    auto sweep = [&](uint32_t g, uint32_t from, uint32_t to, bool keptBefore) {
        bool kept = false;
        freed += SweepSlots(L, tb, from, to, fetch, &kept);
        if (!kept && !keptBefore) tb->dirty[g >> 6] &= ~(uint64_t(1) << (g & 63));
        return kept;
    };
    // The dirty groups of [g, end) in order, each bit read as it is reached.
    auto sweepGroups = [&](uint32_t g, uint32_t end) {
        while (g < end) {
            const uint64_t w = tb->dirty[g >> 6] >> (g & 63);
            if (w == 0) {
                g = (g | 63) + 1;
                continue;
            }
            g += uint32_t(__builtin_ctzll(w));
            if (g >= end) break;
            sweep(g, g << shift, (g + 1) << shift, false);
            g++;
        }
    };
    bool keptFirst = false;
    if (split && dirty(first)) {
        bool kept = false;
        freed += SweepSlots(L, tb, start, (first + 1) << shift, fetch, &kept);
        keptFirst = kept;
    }
    sweepGroups(split ? first + 1 : first, groups);
    sweepGroups(0, first);
    if (split && dirty(first)) sweep(first, first << shift, start, keptFirst);
    tb->nuse -= freed;
}

// Frees the recorded objects of the pool's pages that were not reached
// (all: every recorded object and every permanent one) and clears the
// reached marks of the recorded ones, each page's from its lowest slot up.
// Pages without a recorded object (strings, table parts, permanent objects)
// are passed over. The reached bits of the slots not recorded are those
// of the permanent objects.
void SweepPages(vlState* L, vlPool* pool, int all) {
    for (int c = 0; c < kPoolClasses; c++) {
        if (!PoolRecordsSize(vlPoolClasses.size[c])) continue;
        const size_t size = vlPoolClasses.size[c];
        const int words = int(((kPoolPageSize - kPoolHeaderSize) / size + 63) / 64);
        for (vlPoolPage* page = pool->cls[c].all; page != nullptr; page = page->allNext) {
            if (!page->recorded && !all) continue;
            uint64_t left = 0;
            for (int w = 0; w < words; w++) {
                const uint64_t reached = page->reached[w];
                const uint64_t objects = all ? page->objects[w] | reached : page->objects[w];
                if (objects == 0) continue;   // no reached bit but the permanent ones'
                uint64_t dead = objects;
                if (!all) {
                    dead &= ~reached;
                    page->reached[w] = reached & ~objects;
                } else {
                    page->reached[w] = 0;
                }
                left |= objects & ~dead;
                if (dead == 0) continue;
                page->objects[w] = objects & ~dead;
                char* const slots = static_cast<char*>(PoolSlot(page, uint32_t(64 * w)));
                do {
                    auto* o = reinterpret_cast<vlGCHeader*>(slots + size_t(__builtin_ctzll(dead)) * size);
                    dead &= dead - 1;
                    // The pages record these three kinds only.
                    if (o->type == VL_TTABLE) FreeTable(L, static_cast<vlTable*>(o));
                    else if (o->type == VL_TFUNCTION) FreeClosure(L, static_cast<vlClosure*>(o));
                    else FreeObjectBlock(L, o, sizeof(vlUpvalue));
                } while (dead != 0);
            }
            page->recorded = left != 0;
        }
    }
}

// ---------------------------------------------------------------------------
// Resizing after the sweep. Both only give memory back; when the allocator
// cannot provide the smaller block, things stay as they are.

void HalveStringTable(vlState* L) {
    vlGlobalState* g = L->G;
    vlStringTable* tb = &g->strt;
    const int n = tb->size / 2;
    auto* slots = static_cast<uint64_t*>(ReallocBlock(nullptr, nullptr, 0, sizeof(uint64_t) * size_t(n)));
    if (slots == nullptr) return;
    RehashStrings(tb, slots, n);
    ReallocBlock(nullptr, tb->slots, sizeof(uint64_t) * size_t(tb->size), 0);
    g->nblocks -= sizeof(uint64_t) * size_t(n);   // n of the old 2n slots are gone
    tb->slots = slots;
    tb->size = n;
}

void HalveScratch(vlState* L) {
    vlScratchBuffer* b = &L->G->buff;
    const uint32_t n = b->size / 2;
    void* p = ReallocBlock(nullptr, b->buffer, b->size, n);
    if (p == nullptr) return;
    L->G->nblocks -= b->size - n;
    b->buffer = static_cast<char*>(p);
    b->size = n;
}

}  // namespace

void FreeObject(vlState* L, vlGCHeader* o) {
    switch (o->type) {
        case VL_TSTRING: FreeString(L, static_cast<vlString*>(o)); break;
        case VL_TTABLE: FreeTable(L, static_cast<vlTable*>(o)); break;
        case VL_TFUNCTION: FreeClosure(L, static_cast<vlClosure*>(o)); break;
        case VL_TUSERDATA: {
            auto* u = static_cast<vlUserdata*>(o);
            FreeObjectBlock(L, u, sizeof(vlUserdata) + size_t(u->len));
            break;
        }
        case VL_TTHREAD: FreeThreadState(L, static_cast<vlState*>(o)); break;
        case VL_TPROTO: FreeProto(L, static_cast<vlProto*>(o)); break;
        case VL_TUPVAL: FreeObjectBlock(L, o, sizeof(vlUpvalue)); break;
        default: break;
    }
}

void SweepObjects(vlState* L, int all) {
    vlGlobalState* g = L->G;
    auto sweep = all ? FreeList : SweepList;
    sweep(L, &g->rootudata);
    if (all) FreeList(L, &g->tmudata);
    SweepStrings(L, &g->strt, all);
    // A thread freed from the list closes its open upvalues, which their
    // pages then record. In a collection the pages go first, so those
    // upvalues wait for the next one as they did at the head of the list;
    // at the end the pages go last and free them.
    if (g->pool != nullptr && !all) SweepPages(L, g->pool, 0);
    sweep(L, &g->rootgc);
    if (all) FreeList(L, &g->permanent);
    if (g->pool != nullptr && all) SweepPages(L, g->pool, 1);
}

void RunCollection(vlState* L) {
    vlGlobalState* g = L->G;
    Collection st{g};

    // Mark from the roots. The main thread is not on any collector list:
    // its reached mark is taken off again after the sweep.
    MarkRoots(&st, L);
    Propagate(&st);

    // Weak values go before the finaliser list is marked: an object that
    // is only being kept for its finaliser is gone for the weak tables.
    ClearValues(st.weakValues);
    ClearValues(st.weakBoth);
    const size_t dead = SeparateUserdata(L, 0);
    MarkFinalizerList(&st);
    Propagate(&st);
    st.DropStack();                    // the finalisers may collect again
    // The finaliser list may have reached further weak tables.
    ClearKeys(st.weakBoth);
    ClearKeys(st.weakKeys);
    ClearValues(st.weakValues);
    ClearValues(st.weakBoth);

    SweepObjects(L, 0);
    g->mainthread->marks &= uint8_t(~VL_MARK_REACHED);

    if (g->strt.nuse < uint32_t(g->strt.size / 4) && g->strt.size > std::max(kMinStringTableSize, g->strt.reserved))
        HalveStringTable(L);
    if (g->buff.size > kMinScratchSize) HalveScratch(L);
    if (g->pool != nullptr) TrimPool(g->pool);
    g->GCthreshold = 2 * g->nblocks - dead;

    CallFinalizers(L);
}

namespace {

constexpr uint8_t kPermanentMarks = VL_MARK_PERMANENT | VL_MARK_FIXED;

// The kinds that can be permanent: nothing but a table write (or, for a
// native closure, an upvalue write) changes what they reference, and every
// such write passes PermanentBarrier. Script closures, upvalues, userdata
// and threads stay ordinary objects.
inline bool CanBePermanent(const vlGCHeader* o) {
    return o->type == VL_TTABLE || o->type == VL_TPROTO || o->type == VL_TSTRING ||
           (o->type == VL_TFUNCTION && static_cast<const vlClosure*>(o)->isNative);
}

inline bool IsPermanentValue(const vlValue* v) {
    return !IsCollectable(v) || (v->v.gc->marks & VL_MARK_PERMANENT) != 0;
}

// Whether a permanent table or native closure references an object that is
// not permanent (a weak table's entries need not be reached at all); such
// an object is traversed in every collection.
bool ReferencesOrdinary(vlGCHeader* o) {
    if (o->type == VL_TFUNCTION) {
        auto* c = static_cast<vlClosure*>(o);
        for (int i = 0; i < c->nupvalues; i++) {
            if (!IsPermanentValue(&AsNative(c)->upvalue()[i])) return true;
        }
        return false;
    }
    if (o->type != VL_TTABLE) return false;   // a prototype's strings and prototypes were reached
    auto* t = static_cast<vlTable*>(o);
    if (t->metatable != nullptr && (t->metatable->marks & VL_MARK_PERMANENT) == 0) return true;
    for (int i = 0; i < t->sizearray; i++) {
        if (!IsPermanentValue(&t->array[i])) return true;
    }
    const vlNode* const end = t->node + SizeNode(t);
    for (const vlNode* n = t->node; n != end; n++) {
        if (n->value.tt == VL_TNIL) continue;   // its key may be long gone
        if (!IsPermanentValue(&n->key) || !IsPermanentValue(&n->value)) return true;
    }
    return false;
}

void TouchIfReferencingOrdinary(vlGlobalState* g, vlGCHeader* o) {
    if ((o->marks & VL_MARK_TOUCHED) == 0 && ReferencesOrdinary(o)) TouchPermanent(g, o);
}

// The reached strings (and the fixed ones) become permanent.
void MakeStringsPermanent(vlStringTable* tb) {
    for (int i = 0; i < tb->size; i++) {
        if (tb->slots[i] == 0) continue;
        vlString* p = StringInSlot(tb->slots[i]);
        // Kept reached, so that marking one writes nothing.
        if ((p->marks & (VL_MARK_REACHED | VL_MARK_FIXED)) != 0) p->marks |= kPermanentMarks | VL_MARK_REACHED;
    }
}

// The reached tables and native closures of the pages stop being recorded
// and keep their reached bits; the other reached objects are unmarked as by
// a sweep.
void MakePagedPermanent(vlPool* pool) {
    for (int c = 0; c < kPoolClasses; c++) {
        if (!PoolRecordsSize(vlPoolClasses.size[c])) continue;
        const size_t size = vlPoolClasses.size[c];
        const int words = int(((kPoolPageSize - kPoolHeaderSize) / size + 63) / 64);
        for (vlPoolPage* page = pool->cls[c].all; page != nullptr; page = page->allNext) {
            if (!page->recorded) continue;
            for (int w = 0; w < words; w++) {
                uint64_t objects = page->objects[w];
                uint64_t live = objects & page->reached[w];
                if (live == 0) continue;
                char* const slots = static_cast<char*>(PoolSlot(page, uint32_t(64 * w)));
                do {
                    const int bit = __builtin_ctzll(live);
                    live &= live - 1;
                    auto* o = reinterpret_cast<vlGCHeader*>(slots + size_t(bit) * size);
                    if (!CanBePermanent(o)) continue;
                    o->marks |= kPermanentMarks;
                    objects &= ~(uint64_t(1) << bit);
                } while (live != 0);
                page->objects[w] = objects;
                page->reached[w] &= ~objects;
            }
        }
    }
}

// The same for the object list: the permanent ones move to their own.
void MakeListedPermanent(vlGlobalState* g) {
    vlGCHeader** p = &g->rootgc;
    while (vlGCHeader* o = *p) {
        if ((o->marks & VL_MARK_REACHED) == 0) {
            p = &o->next;
            continue;
        }
        o->marks &= uint8_t(~VL_MARK_REACHED);
        if (!CanBePermanent(o)) {
            p = &o->next;
            continue;
        }
        *p = o->next;
        o->marks |= kPermanentMarks;
        o->next = g->permanent;
        g->permanent = o;
    }
}

// Every object that can become permanent, an upper bound of those that
// can be touched.
size_t CountCandidates(vlGlobalState* g) {
    size_t n = 0;
    for (vlGCHeader* o = g->rootgc; o != nullptr; o = o->next) n++;
    if (g->pool == nullptr) return n;
    for (int c = 0; c < kPoolClasses; c++) {
        if (!PoolRecordsSize(vlPoolClasses.size[c])) continue;
        for (vlPoolPage* page = g->pool->cls[c].all; page != nullptr; page = page->allNext) {
            for (uint64_t w : page->objects) n += size_t(__builtin_popcountll(w));
        }
    }
    return n;
}

}  // namespace

int MakeHeapPermanent(vlState* L) {
    vlGlobalState* g = L->G;
    if (g->touched != nullptr) return 0;
    // Room for every permanent object that may be touched, so that the
    // barrier never allocates.
    const size_t capacity = CountCandidates(g) + 1;
    g->touched = static_cast<vlGCHeader**>(std::malloc(capacity * sizeof(vlGCHeader*)));
    if (g->touched == nullptr) return ERR_MEM;

    // What the roots reach, as a collection marks it, without clearing weak
    // entries or separating userdata: an object not reached stays ordinary
    // and the next collection treats it as it would have.
    {
        Collection st{g};
        MarkRoots(&st, L);
        Propagate(&st);
    }
    MakeStringsPermanent(&g->strt);
    if (g->pool != nullptr) MakePagedPermanent(g->pool);
    MakeListedPermanent(g);
    for (vlGCHeader* o = g->rootudata; o != nullptr; o = o->next) o->marks &= uint8_t(~VL_MARK_REACHED);
    g->mainthread->marks &= uint8_t(~VL_MARK_REACHED);

    // Those referencing an ordinary object are traversed from now on.
    for (vlGCHeader* o = g->permanent; o != nullptr; o = o->next) TouchIfReferencingOrdinary(g, o);
    if (g->pool != nullptr) {
        for (int c = 0; c < kPoolClasses; c++) {
            if (!PoolRecordsSize(vlPoolClasses.size[c])) continue;
            for (vlPoolPage* page = g->pool->cls[c].all; page != nullptr; page = page->allNext) {
                for (int w = 0; w < kPoolBitmapWords; w++) {
                    // The reached bits of slots not recorded: the permanent objects.
                    for (uint64_t bits = page->reached[w] & ~page->objects[w]; bits != 0; bits &= bits - 1) {
                        auto* o = static_cast<vlGCHeader*>(PoolSlot(page, uint32_t(64 * w + __builtin_ctzll(bits))));
                        TouchIfReferencingOrdinary(g, o);
                    }
                }
            }
        }
    }
    return 0;
}

void TouchPermanent(vlGlobalState* g, vlGCHeader* o) {
    o->marks |= VL_MARK_TOUCHED;
    g->touched[g->ntouched++] = o;
}

void FreeMarkStack(vlGlobalState* g) {
    std::free(g->grayStack);
    g->grayStack = nullptr;
    g->grayCapacity = 0;
}

size_t SeparateUserdata(vlState* L, int all) {
    vlGlobalState* g = L->G;
    size_t dead = 0;
    vlGCHeader* collected = nullptr;
    vlGCHeader** lastCollected = &collected;
    vlGCHeader** p = &g->rootudata;
    vlGCHeader* curr;
    while ((curr = *p) != nullptr) {
        auto* u = static_cast<vlUserdata*>(curr);
        if ((!all && IsMarked(curr)) || (curr->marks & VL_MARK_FINALIZE) == 0) {
            p = &curr->next;
        } else if (!HasGCHandler(L, u->metatable)) {
            curr->marks &= uint8_t(~VL_MARK_FINALIZE);   // nothing to run
            p = &curr->next;
        } else {
            dead += sizeof(vlUserdata) + size_t(u->len);
            *p = curr->next;
            curr->next = nullptr;
            *lastCollected = curr;     // list order is kept
            lastCollected = &curr->next;
        }
    }
    *lastCollected = g->tmudata;
    g->tmudata = collected;
    return dead;
}

namespace {

// One finaliser call under its own protected call; a code the handler
// returns is acted on like a command's.
struct FinalizerCall {
    ptrdiff_t func;
};

void RunFinalizerCall(vlState* L, void* data) {
    CallValueChecked(L, RestoreStack(L, static_cast<FinalizerCall*>(data)->func), 0);
}

}  // namespace

void CallFinalizers(vlState* L) {
    vlGlobalState* g = L->G;
    // A collection inside a running finaliser leaves what it separated on
    // the list: the loop below takes it up, so no finaliser runs inside
    // another and each runs to its end.
    if (g->callingFinalizers != 0) return;
    struct Running {
        vlGlobalState* g;
        explicit Running(vlGlobalState* state) : g(state) { g->callingFinalizers = 1; }
        ~Running() { g->callingFinalizers = 0; }
    } running(g);
    const uint8_t allowhook = L->allowhook;
    L->allowhook = 0;                  // no debug hooks inside finalisers
    const LineCount count(L);
    CheckStack(L, 1);
    const ptrdiff_t held = SaveStack(L, L->top);
    SetNil(L->top);
    L->top++;                          // keeps the userdata being finalised reachable
    int firstError = 0;
    while (vlGCHeader* o = g->tmudata) {
        g->tmudata = o->next;
        o->next = g->rootudata;        // back to the userdata list first
        g->rootudata = o;
        auto* u = static_cast<vlUserdata*>(o);
        SetUserdata(RestoreStack(L, held), u);
        o->marks &= uint8_t(~(VL_MARK_REACHED | VL_MARK_FINALIZE));
        if (!HasGCHandler(L, u->metatable)) continue;
        const vlValue handler = *TableGetStr(u->metatable, L->G->tmname[VL_TM_GC]);
        if (handler.tt != VL_TFUNCTION) continue;   // nothing that could run
        CheckStack(L, 2);
        vlValue* func = L->top;
        func[0] = handler;
        SetUserdata(func + 1, u);
        L->top = func + 2;
        // An error ends this finaliser only; the others still run.
        FinalizerCall call{SaveStack(L, func)};
        if (const int code = ProtectedCallCore(L, RunFinalizerCall, &call, call.func, 0); code != 0) {
            L->top = RestoreStack(L, call.func);
            if (firstError == 0) firstError = code;
        }
    }
    L->top = RestoreStack(L, held);
    if (allowhook != 0) count.Restore(L);
    L->allowhook = allowhook;
    // The first error is raised once every finaliser has run.
    if (firstError != 0) ThrowError(L, firstError);
}
