// Prototypes, closures and upvalues.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

vlProto* NewProto(vlState* L);
void FreeProto(vlState* L, vlProto* p);
// Builds the line-stop table of a verified prototype (object.h): the
// interpreter runs every prototype through it.
vlScriptClosure* NewScriptClosure(vlState* L, int nupvalues, const vlValue* globals);
vlNativeClosure* NewNativeClosure(vlState* L, int nupvalues);
void FreeClosure(vlState* L, vlClosure* c);
vlUpvalue* FindUpvalue(vlState* L, vlValue* slot);
void CloseUpvalues(vlState* L, vlValue* level);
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
