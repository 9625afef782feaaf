// The native interface over the VM's internals.
//
// A collection may run at every collection check and may shrink the stack
// of every thread, so no function here holds a pointer into the stack
// across a check: the check runs first, or the slot is found again after it.

#include "vm/vmapi.h"

#include <cstdint>

#include "vm/arith.h"
#include "vm/call.h"
#include "vm/func.h"
#include "vm/gc.h"
#include "vm/meta.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vstring.h"

namespace {

// Where a write to a missing upvalue pseudo-index goes, and what a read of
// one sees: nil each time it is handed out.
thread_local vlValue tMissingSlot;

// The native closure running in the current frame, or nullptr (the base
// frame of a thread, or a script frame).
vlNativeClosure* RunningNative(vlState* L) {
    const vlValue* fn = L->base - 1;
    if (fn < L->stack || fn->tt != VL_TFUNCTION || !ClosureValue(fn)->isNative) return nullptr;
    return AsNative(ClosureValue(fn));
}

// The upvalue slot for a pseudo-index below VL_GLOBALSINDEX, nullptr when
// the running closure has no such upvalue.
vlValue* UpvalueSlot(vlState* L, int index) {
    const int64_t i = int64_t{VL_GLOBALSINDEX} - index;   // 1 for the first upvalue
    vlNativeClosure* cl = RunningNative(L);
    if (cl == nullptr || i > cl->nupvalues) return nullptr;
    return &cl->upvalue()[i - 1];
}

// Index resolution for queries: nullptr when the slot is absent.
vlValue* QuerySlot(vlState* L, int index) {
    if (index > 0) {
        vlValue* o = L->base + (index - 1);
        return o < L->top ? o : nullptr;
    }
    if (index > VL_REGISTRYINDEX) return L->top + index;
    if (index == VL_REGISTRYINDEX) return &L->G->registry;
    if (index == VL_GLOBALSINDEX) return &L->globals;
    return UpvalueSlot(L, index);
}

// Index resolution for every other function: the caller names an existing
// slot. A missing upvalue reads as nil and takes writes without effect.
vlValue* Slot(vlState* L, int index) {
    if (index > 0) return L->base + (index - 1);
    if (index > VL_REGISTRYINDEX) return L->top + index;
    if (index == VL_REGISTRYINDEX) return &L->G->registry;
    if (index == VL_GLOBALSINDEX) return &L->globals;
    if (vlValue* o = UpvalueSlot(L, index)) return o;
    SetNil(&tMissingSlot);
    return &tMissingSlot;
}

inline void Push(vlState* L, const vlValue& v) {
    *L->top = v;
    IncrementTop(L);
}

// The metatable of a table or userdata; nullptr for other types.
vlTable* MetatableOf(const vlValue* o) {
    if (o->tt == VL_TTABLE) return TableValue(o)->metatable;
    if (o->tt == VL_TUSERDATA) return UserdataValue(o)->metatable;
    return nullptr;
}

// Bytes to KB for the 32-bit figures, saturated.
uint32_t KiloBytes(uint64_t bytes) {
    const uint64_t kb = bytes >> 10;
    return kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
}

// Turns a number or nil into a string in place; the string, or nullptr for
// other types. The collection check runs after a conversion.
vlString* ToStringInPlace(vlState* L, vlValue* o) {
    if (o == nullptr) return nullptr;
    if (o->tt == VL_TSTRING) return StrValue(o);
    if (!ValueToString(L, o)) return nullptr;
    vlString* s = StrValue(o);   // reachable from the slot; the slot may move
    CheckCollection(L);
    return s;
}

struct NativeCallJob {
    vlCFunction f;
    void* ud;
    int code;
};

void RunNativeCallJob(vlState* L, void* data) {
    auto* job = static_cast<NativeCallJob*>(data);
    vlNativeClosure* cl = NewNativeClosure(L, 0);
    cl->f = job->f;
    CheckStack(L, 2);
    SetClosure(L->top, cl);
    L->top++;
    SetLightPtr(L->top, job->ud);
    L->top++;
    job->code = CallValue(L, L->top - 2, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stack handling

int vmGetTop(vlState* L) { return int(L->top - L->base); }

void vmSetTop(vlState* L, int index) {
    if (index >= 0) {
        vlValue* newtop = L->base + index;
        while (L->top < newtop) SetNil(L->top++);
        L->top = newtop;
    } else {
        L->top += index + 1;
    }
}

void vmPushValue(vlState* L, int index) { Push(L, *Slot(L, index)); }

void vmRemove(vlState* L, int index) {
    vlValue* p = Slot(L, index);
    while (++p < L->top) p[-1] = p[0];
    L->top--;
}

void vmInsert(vlState* L, int index) {
    vlValue* p = Slot(L, index);
    const vlValue v = L->top[-1];
    for (vlValue* q = L->top - 1; q > p; q--) *q = q[-1];
    *p = v;
}

void vmReplace(vlState* L, int index) {
    if (index < VL_GLOBALSINDEX) {     // an upvalue of the running native closure
        if (vlNativeClosure* cl = RunningNative(L)) PermanentBarrier(L, cl);
    }
    *Slot(L, index) = L->top[-1];
    L->top--;
}

int vmCheckStack(vlState* L, int n) {
    if (int64_t{n} > int64_t{VL_MAX_CSTACK} - (L->top - L->base)) return 0;
    if (n > 0) {
        CheckStack(L, n);
        if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Queries and conversions

int vmType(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    return o != nullptr ? o->tt : VL_TNONE;
}

const char* vmTypeName(vlState*, int tag) { return TypeName(tag); }

int vmIsNativeFunction(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    return o != nullptr && o->tt == VL_TFUNCTION && ClosureValue(o)->isNative;
}

int vmIsNumber(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    vlValue n;
    return o != nullptr && ValueToNumber(o, &n) != nullptr;
}

int vmIsString(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    return o != nullptr && (o->tt == VL_TSTRING || o->tt == VL_TNUMBER);
}

int vmIsUserdata(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    return o != nullptr && (o->tt == VL_TUSERDATA || o->tt == VL_TLIGHTPTR);
}

int vmEqual(vlState* L, int index1, int index2) {
    const vlValue* o1 = QuerySlot(L, index1);
    const vlValue* o2 = QuerySlot(L, index2);
    if (o1 == nullptr || o2 == nullptr || o1->tt != o2->tt) return 0;
    return ValuesEqual(L, o1, o2);
}

int vmRawEqual(vlState* L, int index1, int index2) {
    const vlValue* o1 = QuerySlot(L, index1);
    const vlValue* o2 = QuerySlot(L, index2);
    return o1 != nullptr && o2 != nullptr && RawEqualValues(o1, o2);
}

int CompareValues(vlState* L, int index1, int index2, int exact) {
    const vlValue* o1 = QuerySlot(L, index1);
    const vlValue* o2 = QuerySlot(L, index2);
    if (o1 == nullptr || o2 == nullptr) return 0;
    return LessThan(L, o1, o2, exact);
}

double vmToNumber(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    vlValue n;
    if (o == nullptr || (o = ValueToNumber(o, &n)) == nullptr) return 0.0;
    return o->v.n;
}

int vmToBoolean(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    if (o == nullptr || o->tt == VL_TNIL) return 0;
    return o->tt != VL_TBOOLEAN || o->v.b != 0;
}

const char* vmToString(vlState* L, int index) {
    const vlString* s = ToStringInPlace(L, QuerySlot(L, index));
    return s != nullptr ? s->data() : nullptr;
}

uint32_t vmStrLen(vlState* L, int index) {
    const vlString* s = ToStringInPlace(L, QuerySlot(L, index));
    return s != nullptr ? s->len : 0;
}

vlCFunction vmToNativeFunction(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    if (o == nullptr || o->tt != VL_TFUNCTION || !ClosureValue(o)->isNative) return nullptr;
    return AsNative(ClosureValue(o))->f;
}

void* vmToUserdata(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    if (o == nullptr) return nullptr;
    if (o->tt == VL_TUSERDATA) return UserdataValue(o)->data();
    if (o->tt == VL_TLIGHTPTR) return o->v.p;
    return nullptr;
}

vlState* vmToThread(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    return o != nullptr && o->tt == VL_TTHREAD ? ThreadValue(o) : nullptr;
}

const void* vmToPointer(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    if (o == nullptr) return nullptr;
    switch (o->tt) {
    case VL_TTABLE:
    case VL_TFUNCTION:
    case VL_TTHREAD: return o->v.gc;
    case VL_TUSERDATA:
    case VL_TLIGHTPTR: return vmToUserdata(L, index);
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Pushing

void vmPushNil(vlState* L) {
    SetNil(L->top);
    IncrementTop(L);
}

void vmPushNumber(vlState* L, double n) {
    SetNumber(L->top, n);
    IncrementTop(L);
}

void vmPushBoolean(vlState* L, int b) {
    SetBoolean(L->top, b);
    IncrementTop(L);
}

void vmPushLightPointer(vlState* L, void* p) {
    SetLightPtr(L->top, p);
    IncrementTop(L);
}

void vmPushLString(vlState* L, const char* bytes, size_t len) {
    CheckCollection(L);
    SetString(L->top, InternString(L, bytes, len));
    IncrementTop(L);
}

void vmPushString(vlState* L, const char* text) {
    if (text == nullptr) {
        vmPushNil(L);
        return;
    }
    CheckCollection(L);
    SetString(L->top, InternText(L, text));
    IncrementTop(L);
}

const char* vmPushVFString(vlState* L, const char* fmt, va_list args) {
    CheckCollection(L);
    return PushVFormatted(L, fmt, args);
}

const char* vmPushFString(vlState* L, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    CheckCollection(L);
    const char* r = PushVFormatted(L, fmt, args);
    va_end(args);
    return r;
}

void vmPushNativeClosure(vlState* L, vlCFunction f, int n) {
    CheckCollection(L);
    vlNativeClosure* cl = NewNativeClosure(L, n);
    cl->f = f;
    L->top -= n;
    for (int i = 0; i < n; i++) cl->upvalue()[i] = L->top[i];
    SetClosure(L->top, cl);
    IncrementTop(L);
}

int vmPushUpvalues(vlState* L) {
    vlNativeClosure* cl = RunningNative(L);
    const int n = cl != nullptr ? cl->nupvalues : 0;
    CheckStack(L, n + VL_MINSTACK);   // moves the stack, not the closure
    for (int i = 0; i < n; i++) L->top[i] = cl->upvalue()[i];
    L->top += n;
    if (L->ci->top < L->top + VL_MINSTACK) L->ci->top = L->top + VL_MINSTACK;
    return n;
}

void vmNewTable(vlState* L) {
    CheckCollection(L);
    NewTableNoGC(L);
}

void NewTableNoGC(vlState* L) {
    SetTable(L->top, NewTable(L, 0, 0));
    IncrementTop(L);
}

void PushStringNoGC(vlState* L, const char* text) {
    SetString(L->top, InternText(L, text));
    IncrementTop(L);
}

void PushValueCopy(vlState* L, const vlValue* v) {
    const vlValue copy = *v;   // v may lie in the stack that grows
    CheckStack(L, 1);
    Push(L, copy);
}

void* vmNewUserdata(vlState* L, size_t size) {
    CheckCollection(L);
    vlUserdata* u = NewUserdata(L, size);
    SetUserdata(L->top, u);
    IncrementTop(L);
    return u->data();
}

void vmConcat(vlState* L, int n) {
    if (n >= 2) {
        CheckCollection(L);
        ConcatValues(L, n, int(L->top - L->base) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        CheckCollection(L);
        SetString(L->top, InternString(L, "", 0));
        IncrementTop(L);
    }
}

// ---------------------------------------------------------------------------
// Tables and metatables

void vmGetTable(vlState* L, int index) {
    const vlValue* t = Slot(L, index);
    const vlValue* v = GetTableValue(L, t, L->top - 1, 0);
    L->top[-1] = *v;   // the top found again: a handler may have moved the stack
}

void vmRawGet(vlState* L, int index) {
    vlTable* t = TableValue(Slot(L, index));
    L->top[-1] = *TableGet(t, L->top - 1);
}

void vmRawGetI(vlState* L, int index, int n) {
    vlTable* t = TableValue(Slot(L, index));
    Push(L, *TableGetInt(t, n));
}

void vmSetTable(vlState* L, int index) {
    const vlValue* t = Slot(L, index);
    SetTableValue(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void vmRawSet(vlState* L, int index) {
    vlTable* t = TableValue(Slot(L, index));
    *TableSet(L, t, L->top - 2) = L->top[-1];
    L->top -= 2;
}

void vmRawSetI(vlState* L, int index, int n) {
    vlTable* t = TableValue(Slot(L, index));
    *TableSetInt(L, t, n) = L->top[-1];
    L->top--;
}

void vmReserveKeys(vlState* L, int index, int count) { ReserveTableKeys(L, TableValue(Slot(L, index)), count); }

void vmReserveStrings(vlState* L, int count) { ReserveStrings(L, count); }

int vmNext(vlState* L, int index) {
    vlTable* t = TableValue(Slot(L, index));
    // The key slot receives the next key, the slot above it the value.
    if (TableNext(L, t, L->top - 1)) {
        IncrementTop(L);
        return 1;
    }
    L->top--;
    return 0;
}

int vmGetMetatable(vlState* L, int index) {
    const vlValue* o = QuerySlot(L, index);
    if (o == nullptr) return 0;
    vlTable* mt = MetatableOf(o);
    const vlValue* def = &L->G->defaultMeta;
    if (mt == nullptr || (def->tt == VL_TTABLE && mt == TableValue(def))) return 0;
    vlValue v;
    SetTable(&v, mt);
    Push(L, v);
    return 1;
}

int vmSetMetatable(vlState* L, int index) {
    vlValue* o = Slot(L, index);
    const vlValue* mtv = L->top - 1;
    if (mtv->tt == VL_TNIL) mtv = &L->G->defaultMeta;
    vlTable* mt = mtv->tt == VL_TTABLE ? TableValue(mtv) : nullptr;
    int done = 1;
    if (o->tt == VL_TTABLE) {
        PermanentBarrier(L, TableValue(o));
        TableValue(o)->metatable = mt;
    } else if (o->tt == VL_TUSERDATA) {
        UserdataValue(o)->metatable = mt;
    } else {
        done = 0;
    }
    L->top--;
    return done;
}

void vmGetFunctionGlobals(vlState* L, int index) {
    const vlValue* o = Slot(L, index);
    if (o->tt == VL_TFUNCTION && !ClosureValue(o)->isNative)
        Push(L, AsScript(ClosureValue(o))->globals);
    else
        Push(L, L->globals);
}

int vmSetFunctionGlobals(vlState* L, int index) {
    const vlValue* o = Slot(L, index);
    int done = 0;
    if (o->tt == VL_TFUNCTION && !ClosureValue(o)->isNative) {
        AsScript(ClosureValue(o))->globals = L->top[-1];
        done = 1;
    }
    L->top--;
    return done;
}

namespace {

// The slot of upvalue n of the function value fn and its name, or nullptr.
vlValue* UpvalueOf(const vlValue* fn, int n, const char** name) {
    if (fn->tt != VL_TFUNCTION || n < 1) return nullptr;
    vlClosure* c = ClosureValue(fn);
    if (c->isNative) {
        if (n > c->nupvalues) return nullptr;
        *name = "";
        return &AsNative(c)->upvalue()[n - 1];
    }
    vlScriptClosure* sc = AsScript(c);
    // Only upvalues with a recorded name are visible; the loader gives a
    // function either no names or one per upvalue.
    if (n > sc->p->sizeupvalues || n > sc->nupvalues) return nullptr;
    *name = sc->p->upvalues[n - 1]->data();
    return sc->upvals()[n - 1]->v;
}

}  // namespace

const char* vmGetUpvalue(vlState* L, int funcindex, int n) {
    const char* name = nullptr;
    vlValue* v = UpvalueOf(Slot(L, funcindex), n, &name);
    if (v == nullptr) return nullptr;
    Push(L, *v);
    return name;
}

const char* vmSetUpvalue(vlState* L, int funcindex, int n) {
    const char* name = nullptr;
    const vlValue* fn = Slot(L, funcindex);
    vlValue* v = UpvalueOf(fn, n, &name);
    if (v == nullptr) return nullptr;
    PermanentBarrier(L, ClosureValue(fn));
    L->top--;
    *v = *L->top;
    return name;
}

// ---------------------------------------------------------------------------
// Calls and loading

int vmCall(vlState* L, int nargs, int nresults) {
    return CallValue(L, L->top - (nargs + 1), nresults);
}

int vmProtectedCall(vlState* L, int nargs, int nresults, int errfunc) {
    // The error function is recorded as a stack offset; a pseudo-index
    // names no stack slot and records none.
    ptrdiff_t ef = 0;
    if (errfunc != 0) {
        const vlValue* o = Slot(L, errfunc);
        if (o >= L->stack && o < L->stack + L->stacksize) ef = SaveStack(L, o);
    }
    return ProtectedCallValue(L, L->top - (nargs + 1), nresults, ef);
}

int vmProtectedNativeCall(vlState* L, vlCFunction f, void* ud) {
    NativeCallJob job{f, ud, 0};
    const int status = ProtectedCallCore(L, RunNativeCallJob, &job, SaveStack(L, L->top), 0);
    return status != 0 ? status : job.code;
}

int vmLoad(vlState* L, vlChunkReader reader, void* data, const char* chunkname) {
    vlInputStream z;
    StreamInit(&z, reader, data, chunkname != nullptr ? chunkname : "?");
    // Only bytecode is read, whatever the first byte says; the peek fills
    // the stream without consuming anything.
    StreamPeek(&z);
    return ProtectedLoad(L, &z);
}

int DumpTopFunction(vlState* L, int index, vlChunkWriter writer, void* data) {
    return DumpFunction(L, Slot(L, index), writer, data);
}

// ---------------------------------------------------------------------------
// Collector control

uint32_t vmGetGCThreshold(vlState* L) { return KiloBytes(L->G->GCthreshold); }

uint32_t vmGetGCCount(vlState* L) { return KiloBytes(L->G->nblocks); }

void vmSetGCThreshold(vlState* L, uint32_t kb) {
    constexpr uint32_t kLimitKB = 0x400000;   // 4 GiB in KB
    L->G->GCthreshold = kb < kLimitKB ? uint64_t{kb} << 10 : uint64_t{4294967295u};
    CheckCollection(L);
}

int vmMakePermanent(vlState* L) { return MakeHeapPermanent(L); }
