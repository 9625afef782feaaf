// Prototypes, closures and upvalues.

#include "vm/func.h"

// Creates and frees the records behind functions, and finds the variables that closures share.
// Each constructor links its object for the collector first and then blanks its fields, so marking
// or freeing a half-built one meets only nulls and zero sizes. Loaders and closure creation fill
// in the rest.
vlProto* NewProto(vlState* L) {
    auto* p = static_cast<vlProto*>(ReallocBlock(L, nullptr, 0, sizeof(vlProto)));
    LinkObject(L, p, VL_TPROTO);
    p->k = nullptr;
    p->code = nullptr;
    p->p = nullptr;
    p->lineinfo = nullptr;
    p->ops = nullptr;
    p->locvars = nullptr;
    p->upvalues = nullptr;
    p->source = nullptr;
    p->sizeupvalues = 0;
    p->sizek = 0;
    p->sizecode = 0;
    p->sizelineinfo = 0;
    p->sizep = 0;
    p->sizelocvars = 0;
    p->linedefined = 0;
    p->gclist = nullptr;
    p->nups = 0;
    p->numparams = 0;
    p->is_vararg = 0;
    p->maxstacksize = 0;
    return p;
}

void FreeProto(vlState* L, vlProto* p) {
    FreeVector(L, p->code, size_t(p->sizecode));
    FreeVector(L, p->p, size_t(p->sizep));
    FreeVector(L, p->k, size_t(p->sizek));
    FreeVector(L, p->lineinfo, size_t(p->sizelineinfo));
    // The op words are built at first run, so sizecode may be nonzero while ops is still null;
    // both arrays have sizecode entries.
    if (p->ops != nullptr) FreeVector(L, p->ops, size_t(p->sizecode));
    FreeVector(L, p->locvars, size_t(p->sizelocvars));
    FreeVector(L, p->upvalues, size_t(p->sizeupvalues));
    ReallocBlock(L, p, sizeof(vlProto), 0);
}

vlScriptClosure* NewScriptClosure(vlState* L, int nupvalues, const vlValue* globals) {
    vlScriptClosure* c = AllocScriptClosure(L, nupvalues, globals);
    for (int i = 0; i < nupvalues; i++) c->upvals()[i] = nullptr;
    return c;
}

vlNativeClosure* NewNativeClosure(vlState* L, int nupvalues) {
    auto* c = static_cast<vlNativeClosure*>(AllocClosureRecord(L, SizeNativeClosure(nupvalues), 1, nupvalues));
    c->f = nullptr;
    for (int i = 0; i < nupvalues; i++) SetNil(&c->upvalue()[i]);
    return c;
}

vlUpvalue* FindUpvalue(vlState* L, vlValue* slot) {
    vlGCHeader** pp = &L->openupval;
    vlUpvalue* p;
    // The list runs from highest slot down: with slots 9, 5 and 2 open, a search for 7 passes 9
    // and stops at 5, where pp lets the new upvalue go in between.
    while ((p = static_cast<vlUpvalue*>(*pp)) != nullptr && p->v >= slot) {
        if (p->v == slot) return p;
        pp = &p->next;
    }
    return NewOpenUpvalue(L, slot, pp);
}

const char* GetLocalName(const vlProto* p, int n, int pc) {
    // Stopping early relies on locvars being sorted by startpc. n counts from 1 over active
    // variables only: with ranges [0,10), [2,4), [5,9), n = 2 at pc 6 gives the third.
    for (int i = 0; i < p->sizelocvars && p->locvars[i].startpc <= pc; i++) {
        if (pc < p->locvars[i].endpc) {   // active at pc
            n--;
            if (n == 0) return p->locvars[i].name->data();
        }
    }
    return nullptr;
}
