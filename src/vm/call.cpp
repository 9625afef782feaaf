// Call machinery: the value stack and the frame array, entering script and
// native functions, the native result convention, finishing calls, nested
// calls from native code, hooks and protected calls.

#include "vm/call.h"

#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "vm/debug.h"
#include "vm/execute.h"
#include "vm/func.h"
#include "vm/gc.h"
#include "vm/meta.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace {

// Nested calls from native code: the 200th raises (with location); 201 to
// 224 leave room for error handling; beyond that the error is thrown at once.
constexpr int kNativeDepthLimit = 200;
constexpr int kNativeDepthHardLimit = 224;

// Results a native handler may return; larger values are ERR codes.
constexpr unsigned kMaxNativeResults = 1000;

// Moves every pointer into the old stack block to the same slot of the new
// one. The old block is gone: its address is only used as a number.
vlValue* Relocate(vlValue* p, uintptr_t oldStack, vlValue* newStack) {
    return newStack + (reinterpret_cast<uintptr_t>(p) - oldStack) / sizeof(vlValue);
}

void CorrectStack(vlState* L, uintptr_t oldStack) {
    vlValue* ns = L->stack;
    L->top = Relocate(L->top, oldStack, ns);
    L->base = Relocate(L->base, oldStack, ns);
    for (vlGCHeader* o = L->openupval; o != nullptr; o = o->next) {
        auto* uv = static_cast<vlUpvalue*>(o);
        uv->v = Relocate(uv->v, oldStack, ns);
    }
    for (vlCallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = Relocate(ci->top, oldStack, ns);
        ci->base = Relocate(ci->base, oldStack, ns);
    }
}

// The frame array is full: doubles it. A thread holds at most 4096 frames;
// the array may exceed that only while an error is being handled.
[[gnu::noinline]] void GrowCallInfo(vlState* L) {
    if (L->size_ci > VL_MAX_CALLS) ThrowError(L, ERR_STACK);
    ReallocCallInfo(L, 2 * L->size_ci);
    if (L->size_ci > VL_MAX_CALLS) RaiseError(L, ERR_STACK);
}

[[gnu::noinline]] void NativeDepthReached(vlState* L) {
    if (L->nCcalls == kNativeDepthLimit) RaiseError(L, ERR_STACK);
    if (L->nCcalls > kNativeDepthHardLimit) ThrowError(L, ERR_STACK);
}

// A called value that is no function: its "__call" handler is called
// instead, with the value as first argument.
[[gnu::noinline]] vlValue* UseCallHandler(vlState* L, vlValue* func) {
    const vlValue* tm = GetMetamethod(L, func, VL_TM_CALL);
    if (tm->tt != VL_TFUNCTION) RaiseNamedError(L, func, ERR_FUNCDECLA, "()");
    const vlValue handler = *tm;
    const ptrdiff_t funcr = SaveStack(L, func);
    CheckStack(L, 1);
    func = RestoreStack(L, funcr);
    for (vlValue* p = L->top; p > func; p--) p[0] = p[-1];
    L->top++;
    *func = handler;
    return func;
}

// Arguments of a variable-argument function: the missing fixed ones become
// nil, the extra ones move into a table (keys 0, 1, ... and "n" = count)
// that takes their place.
void AdjustVarargs(vlState* L, const vlProto* p, int nargs) {
    const int nfixed = p->numparams;
    // Room for the missing fixed arguments and the table.
    CheckStack(L, (nargs < nfixed ? nfixed - nargs : 0) + 1);
    for (; nargs < nfixed; nargs++) SetNil(L->top++);
    const int nextra = nargs - nfixed;
    vlTable* t = NewTable(L, nextra, 1);
    const vlValue* first = L->top - nextra;   // table stores never move the stack
    for (int i = 0; i < nextra; i++) *TableSetInt(L, t, i) = first[i];
    vlValue key;
    SetString(&key, InternString(L, "n", 1));
    SetNumber(TableSet(L, t, &key), nextra);
    L->top -= nextra;
    SetTable(L->top, t);
    L->top++;
}

// ---------------------------------------------------------------------------
// Call trace

void AppendFormatted(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(std::string& out, const char* fmt, ...) {
    char small[128];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        out.append(small, size_t(n));
        return;
    }
    const size_t at = out.size();
    out.resize(at + size_t(n) + 1);
    va_start(ap, fmt);
    std::vsnprintf(out.data() + at, size_t(n) + 1, fmt, ap);
    va_end(ap);
    out.resize(at + size_t(n));
}

void Show(const std::string& text) { vlHost.ShowMessage(text.c_str()); }

// "%g" without the process locale.
std::string FormatG(double n) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, n, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

// One message per piece: the name, the argument lead-in, each argument and
// the line end.
[[gnu::noinline]] void ShowCallTrace(vlState* L) {
    vlDebugInfo ar{};
    const char* name = nullptr;
    if (vmGetStack(L, 0, &ar) && vmGetInfo(L, "n", &ar)) name = ar.name;
    std::string piece;
    AppendFormatted(piece, "Now calling %s()", name != nullptr ? name : "?");
    Show(piece);
    const int nargs = int(L->top - L->base);
    if (nargs > 0) Show(" with arguments ");
    for (int i = 1; i <= nargs; i++) {
        const vlValue* v = L->base + (i - 1);
        piece.clear();
        switch (v->tt) {
        case VL_TNIL: AppendFormatted(piece, "#%d=(NIL) ", i); break;
        case VL_TNUMBER: AppendFormatted(piece, "#%d=(NUMBER)%s ", i, FormatG(v->v.n).c_str()); break;
        case VL_TSTRING: AppendFormatted(piece, "#%d=(STRING)\"%s\" ", i, StrValue(v)->data()); break;
        case VL_TTABLE: AppendFormatted(piece, "#%d=(TABLE)%p ", i, static_cast<void*>(v->v.gc)); break;
        case VL_TFUNCTION: AppendFormatted(piece, "#%d=(FUNCPTR)%p ", i, static_cast<void*>(v->v.gc)); break;
        default: AppendFormatted(piece, "#%d=(INTERNAL)%d ", i, int(v->tt)); break;
        }
        Show(piece);
    }
    Show("\n");
}

// A native handler returned an ERR code: the script's error callback sees it
// first, unless a callback is running already.
[[gnu::noinline]] vlValue* HandlerReturnedCode(vlState* L, int n, int* code) {
    if (ErrorHandlerRef != -1 && CallbackNesting == 0 && InErrorHandler == 0) {
        struct Reset {
            ~Reset() { InErrorHandler = 0; }
        } reset;
        InErrorHandler = 1;
        n = vlHost.CallErrorHandler(L, n);
    }
    *code = n;   // 0: the callback took the error, the call gives no results
    return L->top;
}

[[gnu::noinline]] vlValue* ReturnHooks(vlState* L, vlValue* firstResult) {
    const ptrdiff_t fr = firstResult != nullptr ? SaveStack(L, firstResult) : -1;
    CallHook(L, VL_HOOKEVENT_RET, -1);
    if ((L->ci->state & VL_CI_NATIVE) == 0) {
        for (int lost = L->ci->tailcalls; lost > 0; lost--) CallHook(L, VL_HOOKEVENT_TAILRET, -1);
    }
    return fr >= 0 ? RestoreStack(L, fr) : nullptr;
}

template <bool kChecked>
int CallValueImpl(vlState* L, vlValue* func, int nresults) {
    if (++L->nCcalls >= kNativeDepthLimit) NativeDepthReached(L);
    int code = 0, request = 0;
    vlValue* first = PrepareCall(L, func, &code, &request);
    if (first == nullptr) {
        first = ExecuteBytecode(L);
    } else if (kChecked && code != 0) {
        vlHost.HandleCommandError(L, code);   // returns only when the script goes on
        code = 0;
    }
    FinishCall(L, nresults, first);
    L->nCcalls--;
    CheckCollection(L);
    return code;
}

struct CallJob {
    ptrdiff_t func;
    int nresults;
    int code;
};

void RunCallJob(vlState* L, void* data) {
    auto* job = static_cast<CallJob*>(data);
    job->code = CallValue(L, RestoreStack(L, job->func), job->nresults);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stack and frame array

void GrowStack(vlState* L, int n) {
    const int64_t size = L->stacksize;
    int64_t newsize = int64_t(n) <= size ? 2 * size : size + int64_t(n) + VL_EXTRA_STACK;
    if (newsize > INT32_MAX) newsize = INT32_MAX;   // far beyond what ReallocBlock grants
    ReallocStack(L, int(newsize));
}

void ReallocStack(vlState* L, int newsize) {
    const uintptr_t oldStack = reinterpret_cast<uintptr_t>(L->stack);
    const int oldsize = L->stacksize;
    vlValue* ns = ResizeVector(L, L->stack, size_t(oldsize), size_t(newsize));
    for (int i = oldsize; i < newsize; i++) SetNil(&ns[i]);
    L->stack = ns;
    L->stacksize = newsize;
    L->stack_last = ns + newsize - VL_STACK_HEADROOM;
    CorrectStack(L, oldStack);
}

void ReallocCallInfo(vlState* L, int newsize) {
    const int oldsize = L->size_ci;
    const ptrdiff_t current = L->ci - L->base_ci;
    vlCallInfo* cis = ResizeVector(L, L->base_ci, size_t(oldsize), size_t(newsize));
    if (newsize > oldsize)
        std::memset(static_cast<void*>(cis + oldsize), 0, sizeof(vlCallInfo) * size_t(newsize - oldsize));
    L->base_ci = cis;
    L->ci = cis + current;
    L->end_ci = cis + newsize;
    L->size_ci = uint16_t(newsize);
}

// ---------------------------------------------------------------------------
// Calls

vlValue* PrepareCall(vlState* L, vlValue* func, int* code, int* request) {
    if (func->tt != VL_TFUNCTION) func = UseCallHandler(L, func);
    const ptrdiff_t funcr = SaveStack(L, func);
    if (L->ci + 1 == L->end_ci) GrowCallInfo(L);
    vlClosure* cl = ClosureValue(func);

    if (!cl->isNative) {
        const vlProto* p = AsScript(cl)->p;
        if (p->is_vararg) AdjustVarargs(L, p, int(L->top - func) - 1);
        CheckStack(L, p->maxstacksize);
        func = RestoreStack(L, funcr);
        vlCallInfo* ci = ++L->ci;
        vlValue* base = func + 1;
        L->base = ci->base = base;
        ci->top = base + p->maxstacksize;
        ci->savedpc = p->code;
        ci->tailcalls = 0;
        ci->state = VL_CI_SAVEDPC;
        for (vlValue* s = L->top; s < ci->top; s++) SetNil(s);
        L->top = ci->top;   // arguments beyond the frame are dropped
        return nullptr;
    }

    CheckStack(L, VL_MINSTACK);
    func = RestoreStack(L, funcr);
    vlCallInfo* ci = ++L->ci;
    L->base = ci->base = func + 1;
    ci->top = L->top + VL_MINSTACK;
    ci->state = VL_CI_NATIVE;
    ci->tailcalls = 0;
    const vlCFunction f = AsNative(cl)->f;
    if (L->hookmask & VL_HOOKMASK_CALL) CallHook(L, VL_HOOKEVENT_CALL, -1);
    if (CallTraceFlag != 0 && AbortRequested.load(std::memory_order_relaxed) == 0) ShowCallTrace(L);
    if (f != GetLastErrorHandler) LastErrorCode = 0;

    int n = f(L);
    if (static_cast<unsigned>(n) < kMaxNativeResults) {
        // A count beyond the values the frame holds would move values from
        // below the frame (or below the stack): the handler is faulty.
        if (n <= L->top - L->ci->base) {
            *code = 0;
            *request = 0;
            return L->top - n;
        }
        n = ERR_INTERNAL;
    } else if (n == -1 || n == -2) {
        *code = 0;
        *request = n;
        return L->top;
    } else if (n < 0) {
        // No other negative result means anything: the handler is faulty,
        // and its call must not end the run as if nothing had happened.
        n = ERR_INTERNAL;
    }
    *request = 0;
    return HandlerReturnedCode(L, n, code);
}

void FinishCall(vlState* L, int wanted, vlValue* firstResult) {
    if (L->hookmask & VL_HOOKMASK_RET) firstResult = ReturnHooks(L, firstResult);
    MoveResults(L, wanted, firstResult);
}

int CallValue(vlState* L, vlValue* func, int nresults) { return CallValueImpl<false>(L, func, nresults); }

void CallValueChecked(vlState* L, vlValue* func, int nresults) { CallValueImpl<true>(L, func, nresults); }

// ---------------------------------------------------------------------------
// Hooks

void CallHook(vlState* L, int event, int line) { RunHook(L, event, line); }

// ---------------------------------------------------------------------------
// Protected calls

int ProtectedCallCore(vlState* L, vlProtectedFunction f, void* data, ptrdiff_t oldtop, ptrdiff_t ef) {
    const ptrdiff_t oldci = L->ci - L->base_ci;
    const uint16_t oldnCcalls = L->nCcalls;
    const uint8_t oldallowhook = L->allowhook;
    const int32_t olderrfunc = L->errfunc;
    L->errfunc = int32_t(ef);
    const int status = RunProtected(L, f, data);
    if (status != 0) {
        CloseUpvalues(L, RestoreStack(L, oldtop));
        L->nCcalls = oldnCcalls;
        L->ci = L->base_ci + oldci;
        L->base = L->ci->base;
        L->allowhook = oldallowhook;
        L->stack_last = L->stack + L->stacksize - VL_STACK_HEADROOM;
        // The frame array may have grown past the limit for the error's sake.
        if (L->size_ci > VL_MAX_CALLS && oldci < VL_MAX_CALLS - 1) ReallocCallInfo(L, VL_MAX_CALLS);
        TrimGosubStack(L, int(oldci));
    }
    L->errfunc = olderrfunc;
    return status;
}

int ProtectedCallValue(vlState* L, vlValue* func, int nresults, ptrdiff_t errfunc) {
    // A code that a directly called native returns is reported like a
    // thrown one: dropping it would turn the failure into a success.
    CallJob job{SaveStack(L, func), nresults, 0};
    const int status = ProtectedCallCore(L, RunCallJob, &job, job.func, errfunc);
    return status != 0 ? status : job.code;
}

int ProtectedCallValue(vlState* L, vlValue* func, int nresults) { return ProtectedCallValue(L, func, nresults, 0); }

// ---------------------------------------------------------------------------
// Stack shrinking and stress moves

void ShrinkStack(vlState* L, int newsize) {
    const uintptr_t oldStack = reinterpret_cast<uintptr_t>(L->stack);
    const size_t oldBytes = sizeof(vlValue) * size_t(L->stacksize);
    const size_t newBytes = sizeof(vlValue) * size_t(newsize);
    // Without a state a failed reallocation returns NULL instead of
    // throwing; the count is kept here.
    auto* ns = static_cast<vlValue*>(ReallocBlock(nullptr, L->stack, oldBytes, newBytes));
    if (ns == nullptr) return;
    L->G->nblocks -= oldBytes - newBytes;
    L->stack = ns;
    L->stacksize = newsize;
    L->stack_last = ns + newsize - VL_STACK_HEADROOM;
    CorrectStack(L, oldStack);
}

#ifdef VL_GC_STRESS
void MoveStack(vlState* L) {
    const size_t n = size_t(L->stacksize);
    vlValue* old = L->stack;
    vlValue* ns = NewVector<vlValue>(L, n);
    std::memcpy(static_cast<void*>(ns), old, sizeof(vlValue) * n);
    L->stack = ns;
    L->stack_last = ns + n - VL_STACK_HEADROOM;
    CorrectStack(L, reinterpret_cast<uintptr_t>(old));
    FreeVector(L, old, n);
}
#endif
