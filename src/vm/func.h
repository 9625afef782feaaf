// Prototypes, closures and upvalues.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/gc.h"
#include "vm/object.h"
#include "vm/state.h"

vlProto* NewProto(vlState* L);
void FreeProto(vlState* L, vlProto* p);
// Builds the line-stop table of a verified prototype (object.h): the
// interpreter runs every prototype through it.
vlScriptClosure* NewScriptClosure(vlState* L, int nupvalues, const vlValue* globals);
vlNativeClosure* NewNativeClosure(vlState* L, int nupvalues);
vlUpvalue* FindUpvalue(vlState* L, vlValue* slot);

// A closure record of either kind, linked for the collector, its own
// fields and upvalues not set yet.
inline vlClosureHeader* AllocClosureRecord(vlState* L, size_t size, uint8_t isNative, int nupvalues) {
    auto* c = static_cast<vlClosureHeader*>(AllocObject(L, size));
    LinkPoolObject(L, c, VL_TFUNCTION, size);
    c->isNative = isNative;
    c->nupvalues = uint8_t(nupvalues);
    c->gclist = nullptr;
    return c;
}

// A script closure as NewScriptClosure makes it, but with its upvalue
// pointers not set: the interpreter's CLOSURE sets every one before the
// closure is stored anywhere. Until then nothing reaches it, so an error
// half-way (no memory for an upvalue) leaves a closure that the next sweep
// frees, which reads only its upvalue count.
inline vlScriptClosure* AllocScriptClosure(vlState* L, int nupvalues, const vlValue* globals) {
    auto* c = static_cast<vlScriptClosure*>(AllocClosureRecord(L, SizeScriptClosure(nupvalues), 0, nupvalues));
    c->p = nullptr;
    c->globals = *globals;
    return c;
}

// A new open upvalue for slot, linked in the open list where `at` points
// (the list stays ordered, highest slot first).
inline vlUpvalue* NewOpenUpvalue(vlState* L, vlValue* slot, vlGCHeader** at) {
    auto* uv = static_cast<vlUpvalue*>(AllocObject(L, sizeof(vlUpvalue)));
    uv->type = VL_TUPVAL;
    uv->marks = VL_MARK_REACHED;       // open upvalues are not collected
    uv->v = slot;
    SetNil(&uv->value);
    uv->next = *at;
    *at = uv;
    return uv;
}

// FindUpvalue where the answer is at the head of the open list: the newest
// upvalue when it is slot's, a new one when no open upvalue lies at or
// above slot (a closure capturing a local of the running frame, the usual
// case). Anything else walks the list.
inline vlUpvalue* OpenUpvalue(vlState* L, vlValue* slot) {
    auto* head = static_cast<vlUpvalue*>(L->openupval);
    if (head == nullptr || head->v < slot) return NewOpenUpvalue(L, slot, &L->openupval);
    if (head->v == slot) return head;
    return FindUpvalue(L, slot);
}

// Closes the open upvalues of slots at or above level: each keeps its
// slot's value and joins the collector's list.
inline void CloseUpvalues(vlState* L, vlValue* level) {
    vlUpvalue* p;
    while ((p = static_cast<vlUpvalue*>(L->openupval)) != nullptr && p->v >= level) {
        p->value = *p->v;
        p->v = &p->value;
        L->openupval = p->next;
        LinkPoolObject(L, p, VL_TUPVAL, sizeof(vlUpvalue));
    }
}

inline void FreeClosure(vlState* L, vlClosure* c) {
    const size_t size = c->isNative ? SizeNativeClosure(c->nupvalues) : SizeScriptClosure(c->nupvalues);
    FreeObjectBlock(L, c, size);
}

const char* GetLocalName(const vlProto* p, int n, int pc);

// Positions are addresses after an instruction, in a prototype's code or in
// its op words (the interpreter's); both give the same instruction index.
// The index of the instruction before position q, or -1 when q lies in
// neither.
inline ptrdiff_t PositionIndex(const vlProto* p, const vlInstruction* q) {
    const auto a = reinterpret_cast<uintptr_t>(q);
    const auto code = reinterpret_cast<uintptr_t>(p->code);
    const size_t n = size_t(p->sizecode);
    if (a - code <= n * sizeof(vlInstruction)) return ptrdiff_t((a - code) / sizeof(vlInstruction)) - 1;
    const auto ops = reinterpret_cast<uintptr_t>(p->ops);
    if (ops != 0 && a - ops <= n * sizeof(vlOp)) return ptrdiff_t((a - ops) / sizeof(vlOp)) - 1;
    return -1;
}

// Position q in the op words: a position in the code becomes the same one
// in the op words; any other is one already.
inline const vlOp* RunPosition(const vlProto* p, const vlInstruction* q) {
    const auto a = reinterpret_cast<uintptr_t>(q);
    const auto code = reinterpret_cast<uintptr_t>(p->code);
    if (a - code <= size_t(p->sizecode) * sizeof(vlInstruction)) return p->ops + (a - code) / sizeof(vlInstruction);
    return reinterpret_cast<const vlOp*>(q);
}
