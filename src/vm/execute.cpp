// The interpreter loop.
//
// One activation of ExecuteBytecode runs a script function and every
// script-to-script call and return below it without native recursion. The
// running frame's pc, base, closure and constants live in locals; anything
// that can call out (handlers, natives, hooks, the collector, stack growth)
// may move the stack, so register addresses are recomputed from L->base
// after it.
//
// The interpreter runs on the prototype's op words (BuildOps), one 64-bit
// word per instruction: the instruction itself in the high half, and in the
// low half a handler number with the operands as bytes. The handler number
// picks a handler made for the operands' kinds (an ADD of a register and a
// constant, a GETTABLE with a constant string key, ...), so the common
// instructions need no decoding and no register-or-constant test; the
// others run the handler of their opcode on the instruction word. Positions
// (the frame's saved pc and its pc pointer) are addresses after an
// instruction in the op words; the prototype's code gives the same index
// (PositionIndex), and a position in the code, as PrepareCall and the
// debug interface leave it, is taken over at resume. Since the instruction
// sits in the high half, position[-1] read as an instruction is the
// instruction before the position in both forms.
//
// The frame's pc pointer addresses `pcvar`, which is refreshed with every
// fetch, while the loop itself advances a register copy: the error raisers,
// the hooks and the debug interface read the position through the frame, and
// the hot loop pays one store per instruction instead of a memory round trip.
//
// Hooks. The line hook fires on the first instruction of a new line, on
// every backward jump and on a function's first instruction. Fetched in
// sequence, an instruction starts a new line exactly when its op word is
// marked so (kLineStart); a jump tests its target against the instruction
// it was taken from. Dispatch goes through one of three tables, chosen by
// the thread's stop mode whenever the activation comes back from calling
// out: without line or count hook the mark is ignored; with a line hook
// alone (the player's event pump) a marked word leads to the line event
// first, and the handlers that jump end in a dispatch of their own that
// tests the jump; with a count hook (and for the first instruction after a
// hook is installed) every word takes the slow path, which keeps the
// frame's saved pc as its reference. So the fetch itself never tests for
// hooks.
//
// The loop is compiled twice (Interpret): a bare form without the line
// mode's code, which runs without hooks and with count hooks, and a line
// form with it, which runs every mode. An activation begins in the line
// form when a line hook is installed, else in the bare form, which hands
// the run over to the line form when a line hook alone is installed
// while it runs (at the next fetch, or at a jump's target with that
// jump's line event). GCC allocates the loop's registers for all its code
// at once: the line mode's code, in one loop with the rest, cost the
// handlers of a run without hooks registers, and the bare form is free to
// keep its own. In the line form a marked word leads to its handler's own
// line stop, which counts the event and goes on to the handler, and the
// event count is kept in a local (LINE_DUE).
//
// Dispatch is GCC's computed goto; the 21 opcodes that are no instruction
// lead to a handler that steps over the word.

#include "vm/execute.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <mutex>
#include <cstdio>
#include <cstring>

#include "vm/arith.h"
#include "vm/call.h"
#include "vm/debug.h"
#include "vm/func.h"
#include "vm/gc.h"
#include "vm/meta.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/table.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

vlGosubStack GosubStack = {};
int32_t GosubDisplacement = 0;
int32_t CallInstructionIndex = 0;

#define VL_LIKELY(x) __builtin_expect(!!(x), 1)
#define VL_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

// With a line hook alone: whether the instruction at `to` (a position after
// its fetch), reached by a jump from the one before `from`, fires the line
// hook: on a jump back (which includes a function's first instruction) and
// on a line other than the jumping instruction's.
inline bool JumpStartsLine(const vlProto* p, const vlOp* from, const vlOp* to) {
    if (to <= from) return true;
    const int32_t* const lines = p->lineinfo;
    return lines != nullptr && lines[to - p->ops - 1] != lines[from - p->ops - 1];
}

constexpr int kRequestResume = -1;   // label jump, resume after the call
constexpr int kRequestRepeat = -2;   // label jump, repeat the call afterwards

constexpr size_t kErrorStringSize = 1024;

// nil, copied whole where a result is missing.
constexpr vlValue kNilValue = {VL_TNIL, {nullptr}};

// Sets the slots from `from` up to `to` to nil, one 16-byte store each (nil
// is all zero bits).
inline void ClearSlots(vlValue* from, vlValue* to) {
    static_assert(VL_TNIL == 0 && sizeof(vlValue) == 16, "nil is 16 zero bytes");
    for (; from < to; from++) std::memset(static_cast<void*>(from), 0, sizeof(vlValue));
}

// Copies a value as the handlers write and read it: the type word and the
// 8-byte payload, each through a general-purpose register. A 16-byte vector
// copy cannot take its value from the two smaller stores that wrote it, nor
// hand it on to the two loads that read it next, and waits for the cache
// instead (several nanoseconds a copy on the machine measured). Used where
// the copied value is read at once on the call path: the function a
// GETGLOBAL or SELF fetches for the CALL after it, and the results a RETURN
// hands to its caller, which were mostly just computed. Elsewhere the
// vector copy stays: it takes fewer instructions. The padding after the type
// word is left alone; nothing reads it.
inline void CopyValue(vlValue* to, const vlValue* from) {
    const int32_t tt = from->tt;
    uint64_t payload;
    std::memcpy(&payload, &from->v, sizeof payload);
    to->tt = tt;
    std::memcpy(&to->v, &payload, sizeof payload);
}

// The largest table sizes NEWTABLE allocates up front.
constexpr int kNewTableArrayHint = 1 << 16;
constexpr int kNewTableHashHintBits = 15;

inline int FrameIndex(const vlState* L) { return int(L->ci - L->base_ci); }

// The count hook's counter, counted down in unsigned arithmetic so that a
// count base of 0 cannot overflow it. True when the count hook is due; the
// counter then starts again from its base.
inline bool CountHookDue(vlState* L) {
    L->hookcount = int32_t(uint32_t(L->hookcount) - 1u);
    if (L->hookcount != 0) return false;
    L->hookcount = L->basehookcount;
    return true;
}

// ERR_FIELDINIT with the missing key in the error string: a string between
// double quotes (cut to fit), a number as "%g".
[[noreturn]] void RaiseFieldInit(vlState* L, const vlValue* key) {
    char text[kErrorStringSize];
    switch (key->tt) {
    case VL_TSTRING: {
        const vlString* s = StrValue(key);
        size_t n = s->len < kErrorStringSize - 3 ? size_t(s->len) : kErrorStringSize - 3;
        if (const void* zero = std::memchr(s->data(), 0, n)) n = size_t(static_cast<const char*>(zero) - s->data());
        text[0] = '"';
        std::memcpy(text + 1, s->data(), n);
        text[n + 1] = '"';
        text[n + 2] = '\0';
        break;
    }
    case VL_TNUMBER: {
        // "%g", whatever the process locale.
        const auto r = std::to_chars(text, text + sizeof text - 1, key->v.n, std::chars_format::general, 6);
        *r.ptr = '\0';
        break;
    }
    case VL_TBOOLEAN:
        std::snprintf(text, sizeof text, "%s", key->v.b ? "true" : "false");
        break;
    default:
        std::snprintf(text, sizeof text, "%s", TypeName(key->tt));
        break;
    }
    SetErrorString(text);
    RaiseError(L, ERR_FIELDINIT);
}

// Reads obj[key] for GETTABLE and SELF when obj is not a table or its raw
// value is nil. The result is copied before anything else uses the stack.
// `missingIsError`: when the "__index" chain of a table ends without a value
// and without a handler function, GETTABLE raises ERR_FIELDINIT; SELF reads
// nil.
vlValue IndexSlow(vlState* L, const vlValue* obj, const vlValue* key, bool missingIsError) {
    const vlValue* v;
    if (obj->tt == VL_TTABLE) {
        v = GetIndexFallback(L, obj, key, 0);
        if (v == &vlAbsentValue && missingIsError) RaiseFieldInit(L, key);
    } else {
        const vlValue* h = GetMetamethod(L, obj, VL_TM_INDEX);
        if (h->tt == VL_TNIL) RaiseNamedError(L, obj, ERR_TABLEDECLA, "{}");
        if (h->tt == VL_TFUNCTION) v = CallMetamethodResult(L, h, obj, key);
        else v = GetTableValue(L, h, key, 0);
    }
    return *v;
}

// GETGLOBAL when the raw lookup found nil: the globals table's "__index"
// handler, if any; an undefined global reads as nil.
vlValue GlobalSlow(vlState* L, const vlValue* globals, const vlValue* key) {
    if (globals->tt != VL_TTABLE) return *GetTableValue(L, globals, key, 0);
    const vlValue* h = FastMetamethod(L, TableValue(globals)->metatable, VL_TM_INDEX);
    if (h == nullptr) return vlAbsentValue;
    if (h->tt == VL_TFUNCTION) return *CallMetamethodResult(L, h, globals, key);
    return *GetTableValue(L, h, key, 0);
}

void PushGosub(vlState* L, const vlOp* resume, const vlProto* p) {
    if (GosubStack.count >= VL_MAX_GOSUB) RaiseError(L, ERR_INTERNAL);
    GosubStack.entries[GosubStack.count++] = {reinterpret_cast<const vlInstruction*>(resume), p, FrameIndex(L)};
}

// FORLOOP limit and step: nil becomes 0 and a numeric string its number, in
// the register itself.
inline void ForLoopOperand(vlState* L, vlValue* o) {
    if (o->tt == VL_TNUMBER) return;
    if (o->tt == VL_TNIL) {
        SetNumber(o, 0.0);
        return;
    }
    double n;
    if (o->tt == VL_TSTRING && ConvertStringToNumber(StrValue(o)->data(), &n)) {
        SetNumber(o, n);
        return;
    }
    RaiseError(L, ERR_VALUEEXPECTED);
}

// ---------------------------------------------------------------------------
// Op words

// Handler numbers below 43 are the opcodes, run on the instruction word;
// the rest are handlers for operands of known kinds: R a register, K a
// constant (index below 256), S a string constant.
enum vlHandler : uint8_t {
    kSkip = VL_NUM_OPCODES,   // an opcode that is no instruction
    kArith,                   // ADD .. POW: 12 x (RR, RK, KR, KK)
    kCompare = kArith + 48,   // EQ, LT, LE: 3 x (RR, RK, KR, KK)
    kGetTableR = kCompare + 12,
    kGetTableS,
    kGetTableK,
    kSetTable,                // key R, S, K x value R, K
    kSelfS = kSetTable + 6,
    kForLoopS,                // the jump as a 16-bit field
    kCallS,
    kReturnS,                 // not the end of a GOSUB subroutine
    kGetGlobalS,              // the constant's index as a 16-bit field
    kCallGeneral,             // CALL and RETURN without their own frame handling
    kReturnGeneral,
    kClosureF,                // CLOSURE, open upvalues looked for at the list's head first
    kReturn1,                 // RETURN of one result
    kConcatKey,               // CONCAT whose result the next instruction uses as a key: the table's register
    kHandlerCount,
};
static_assert(kHandlerCount <= 128, "the line-start mark is the top bit of the handler byte");

constexpr vlOp kLineStart = 0x80;

// A JMP follows every test instruction, and the test takes it or skips it
// itself. With a line hook alone, whether the instruction the test goes on
// at starts a line depends only on where the two lie, so the JMP's word
// carries the answer for both ways in its unused A byte (TestJumpFlags).
constexpr vlOp kTestTakenStartsLine = vlOp(1) << 8;
constexpr vlOp kTestSkipStartsLine = vlOp(2) << 8;

// One operand as a byte field: a register, or a constant below 256.
bool OperandField(int x, bool* constant, uint32_t* field) {
    *constant = IsRKConstant(x);
    *field = uint32_t(*constant ? x - VL_RKCONST : x);
    return *field < 256;
}

bool IsStringConstant(const vlProto* p, uint32_t index) {
    return int(index) < p->sizek && p->k[index].tt == VL_TSTRING;
}

inline uint32_t Fields(int handler, uint32_t a, uint32_t b, uint32_t c) {
    return uint32_t(handler) | (a << 8) | (b << 16) | (c << 24);
}

// The low half of an op word: a handler for the operands' kinds where
// there is one, else the opcode.
uint32_t Specialise(const vlProto* p, vlInstruction i) {
    const int op = GetOpcode(i);
    if (op >= VL_NUM_OPCODES) return kSkip;
    const uint32_t a = uint32_t(GetArgA(i));
    bool bk = false, ck = false;
    uint32_t b = 0, c = 0;
    switch (op) {
    case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_DIVINT: case OP_MOD:
    case OP_SHL: case OP_SHR: case OP_BOR: case OP_BAND: case OP_BXOR: case OP_POW:
        if (OperandField(GetArgB(i), &bk, &b) && OperandField(GetArgC(i), &ck, &c))
            return Fields(kArith + (op - OP_ADD) * 4 + (bk ? 2 : 0) + (ck ? 1 : 0), a, b, c);
        break;
    case OP_EQ: case OP_LT: case OP_LE:
        if (OperandField(GetArgB(i), &bk, &b) && OperandField(GetArgC(i), &ck, &c))
            return Fields(kCompare + (op - OP_EQ) * 4 + (bk ? 2 : 0) + (ck ? 1 : 0), a, b, c);
        break;
    case OP_GETTABLE:
        if (OperandField(GetArgC(i), &ck, &c)) {
            const int h = !ck ? kGetTableR : IsStringConstant(p, c) ? kGetTableS : kGetTableK;
            return Fields(h, a, uint32_t(GetArgB(i)), c);
        }
        break;
    case OP_SETTABLE:
        if (OperandField(GetArgB(i), &bk, &b) && OperandField(GetArgC(i), &ck, &c)) {
            const int key = !bk ? 0 : IsStringConstant(p, b) ? 1 : 2;
            return Fields(kSetTable + key * 2 + (ck ? 1 : 0), a, b, c);
        }
        break;
    case OP_SELF:
        if (OperandField(GetArgC(i), &ck, &c) && ck && IsStringConstant(p, c))
            return Fields(kSelfS, a, uint32_t(GetArgB(i)), c);
        break;
    case OP_CALL:
        if (GetArgB(i) < 256 && GetArgC(i) < 256) return Fields(kCallS, a, uint32_t(GetArgB(i)), uint32_t(GetArgC(i)));
        break;
    case OP_RETURN:
        if (GetArgB(i) == 2 && GetArgC(i) == 0) return Fields(kReturn1, a, 0, 0);
        if (GetArgB(i) < 256 && GetArgC(i) == 0) return Fields(kReturnS, a, uint32_t(GetArgB(i)), 0);
        break;
    case OP_GETGLOBAL:
        if (GetArgBx(i) <= UINT16_MAX) return uint32_t(kGetGlobalS) | (a << 8) | (uint32_t(GetArgBx(i)) << 16);
        break;
    case OP_CLOSURE:
        return kClosureF;
    case OP_FORLOOP:
        // A jump back only: its loop step in the line mode counts the jump's
        // line event without testing the jump.
        if (GetArgSBx(i) >= INT16_MIN && GetArgSBx(i) < 0)
            return uint32_t(kForLoopS) | (a << 8) | (uint32_t(uint16_t(int16_t(GetArgSBx(i)))) << 16);
        break;
    default:
        break;
    }
    return uint32_t(op);
}

// The general paths alone (SetGeneralOps): the opcode's handler, and calls
// and returns through PrepareCall and FinishCall.
uint32_t GeneralHandler(vlInstruction i) {
    const int op = GetOpcode(i);
    if (op >= VL_NUM_OPCODES) return kSkip;
    if (op == OP_CALL) return kCallGeneral;
    if (op == OP_RETURN && GetArgC(i) == 0) return kReturnGeneral;
    return uint32_t(op);
}

// A CONCAT whose result the next instruction, a GETTABLE or SETTABLE,
// uses as its key: the handler that fetches the table's node for the key
// ahead, with the table's register as its field. The hint is only a hint:
// whatever the register holds when the CONCAT runs, the result is the same.
uint32_t ConcatHandler(vlInstruction i, vlInstruction next) {
    const int a = GetArgA(i);
    const int op = GetOpcode(next);
    if (op == OP_GETTABLE && GetArgC(next) == a) return Fields(kConcatKey, uint32_t(GetArgB(next)), 0, 0);
    if (op == OP_SETTABLE && GetArgB(next) == a) return Fields(kConcatKey, uint32_t(GetArgA(next)), 0, 0);
    return OP_CONCAT;
}

bool gGeneralOps = false;

// The flags of the JMP at `j` for the test before it: whether the JMP's
// target and the instruction after the JMP start a line when the test goes
// on there (as JumpStartsLine would answer from the test's position).
vlOp TestJumpFlags(const vlProto* p, size_t j) {
    const long n = long(p->sizecode);
    const long test = long(j) - 1;
    const long target = long(j) + 1 + GetJumpOffset(p->code[j]);
    const long after = long(j) + 1;
    const int32_t* const lines = p->lineinfo;
    vlOp flags = 0;
    if (target <= test || (lines != nullptr && target < n && lines[target] != lines[test])) flags |= kTestTakenStartsLine;
    if (lines != nullptr && after < n && lines[after] != lines[test]) flags |= kTestSkipStartsLine;
    return flags;
}

}  // namespace

void SetGeneralOps(bool on) { gGeneralOps = on; }

void BuildOps(vlState* L, vlProto* p) {
    if (p->sizecode == 0) return;   // never runs: the verifier wants a RETURN
    const size_t n = size_t(p->sizecode);
    vlOp* ops = NewVector<vlOp>(L, n);
    const int32_t* lines = p->lineinfo;   // one per instruction, or none
    for (size_t j = 0; j < n; j++) {
        const vlInstruction i = p->code[j];
        const bool lineStart = j == 0 || (lines != nullptr && lines[j] != lines[j - 1]);
        uint32_t low = gGeneralOps ? GeneralHandler(i) : Specialise(p, i);
        if (!gGeneralOps && low == OP_CONCAT && j + 1 < n) low = ConcatHandler(i, p->code[j + 1]);
        const vlOp flags = j > 0 && GetOpcode(i) == OP_JMP ? TestJumpFlags(p, j) : 0;
        ops[j] = (vlOp(i) << 32) | low | flags | (lineStart ? kLineStart : 0);
    }
    p->ops = ops;
}

namespace {

// The three dispatch tables, by stop mode: a handler for every handler
// byte with and without the line-start mark.
// With a line hook alone, a word runs through lineBody once its line
// event is dealt with (or when it was reached by a jump, whose event the
// jump dealt with): the same handlers but for a loop step that deals with
// the event of its own jump back.
struct DispatchTables {
    void* mode[3][256];
    void* lineBody[256];
};
// Where the line mode runs, the dispatch table in use is the line mode's,
// and lineBody lies this many entries after it: reached from the table in
// its register instead of from the tables' address.
constexpr int kLineBodyAfterLineMode = (VL_STOP_ALL + 1 - VL_STOP_LINE) * 256;
static_assert(offsetof(DispatchTables, lineBody) ==
                  offsetof(DispatchTables, mode) + (VL_STOP_LINE * 256 + kLineBodyAfterLineMode) * sizeof(void*),
              "lineBody follows the mode tables");

// lineStops: the line stops of the handlers, or NULL for the form without
// them, whose line mode leads every word to the slow path.
void FillDispatch(DispatchTables* t, void* const* handlers, void* const* lineStops, void* slowPath,
                  void* forLoopLine) {
    for (int x = 0; x < 256; x++) {
        void* h = handlers[x & 0x7F];
        t->lineBody[x] = (x & 0x7F) == kForLoopS ? forLoopLine : h;
        t->mode[VL_STOP_NONE][x] = h;
        t->mode[VL_STOP_LINE][x] = lineStops == nullptr     ? slowPath
                                   : (x & kLineStart) != 0 ? lineStops[x & 0x7F]
                                                           : t->lineBody[x];
        t->mode[VL_STOP_ALL][x] = slowPath;
    }
}

}  // namespace

void TrimGosubStack(vlState*, int frameIndex) {
    while (GosubStack.count > 0 && GosubStack.entries[GosubStack.count - 1].frame > frameIndex) {
        GosubStack.count--;
    }
}

namespace {

// How an interpreter takes over a run the other one began (Interpret):
// at the running frame's call, at its saved position in sequence, or at
// its saved position reached by a jump (`fire`: whether the jump's target
// starts a line).
enum class Resume : uint8_t { kCall, kSequence, kJump };
struct ResumeState {
    Resume how = Resume::kCall;
    bool fire = false;
};
// What Interpret<false> returns to hand the run over.
vlValue gHandOver;

// The interpreter, in two forms compiled apart so that each has its own
// register allocation: kLine false runs without hooks and with count hooks
// (every instruction on the slow path), and hands the run over to the
// other form as soon as a line hook alone is installed (the line-stop
// mode); kLine true runs every mode. The line mode's stops, loop step and
// jump tests exist only in the second: in the first they cost the
// handlers registers (GCC allocates the loop's registers for all its code
// at once), which a run without hooks, vlrun's, paid for every
// instruction.
template <bool kLine>
vlValue* Interpret(vlState* L, const int entryFrame, const vlProto* const firstProto, ResumeState* resume) {
    // The frames' pc pointer addresses this variable while the activation
    // runs.
    const vlInstruction* pcvar = nullptr;
    // Whether the jump the first form was dispatching when it handed the
    // run over starts a line.
    bool jumpFires = false;
    // The line form's count of the line events still to come before the
    // line hook runs (LINE_DUE), kept here and not in the thread: a
    // decrement of the thread's field made each event wait for the last
    // one's store, and even a plain store at every event cost a loop of
    // two lines several per cent of its time. The thread's field is
    // written where anything else can read it (SAVE_COUNT): before the
    // activation calls out (to a hook, a finaliser, a nested activation),
    // before it raises an error of its own and when it returns. It is read
    // back wherever it may have changed, after calling out and at every
    // frame the activation enters. (A try block to write it as errors
    // leave kept the count in memory throughout.)
    int32_t lineCount = L->linecountdown;

// The handlers in the order of their numbers: H(name) for a handler's
// label op_name, A(name) for the four operand kinds of an arithmetic or
// comparison (op_name_RR, _RK, _KR, _KK), F(name) for the loop step that has
// a line form of its own (op_name_LINE), and D(name) for a label listed
// again (the key-fetching CONCAT, and the numbers never in an op word).
#define VL_HANDLERS(H, A, F, D)                                                                        \
    H(MOVE) H(LOADK) H(LOADBOOL) H(LOADNIL) H(GETUPVAL) H(GETGLOBAL) H(GETTABLE) H(SETGLOBAL) H(SETUPVAL) \
    H(SETTABLE) H(NEWTABLE) H(ADD) H(SUB) H(MUL) H(DIV) H(DIVINT) H(MOD) H(SHL) H(SHR) H(BOR) H(BAND)     \
    H(BXOR) H(POW) H(UNM) H(NOT) H(BNOT) H(CONCAT) H(JMP) H(EQ) H(LT) H(LE) H(TEST) H(CALL) H(TAILCALL)  \
    H(RETURN) H(FORLOOP) H(TFORLOOP) H(TFORPREP) H(SETLIST) H(SETLISTO) H(CLOSE) H(CLOSURE) H(SELF)       \
    H(SKIP) A(ADD) A(SUB) A(MUL) A(DIV) A(DIVINT) A(MOD) A(SHL) A(SHR) A(BOR) A(BAND) A(BXOR) A(POW)      \
    A(EQ) A(LT) A(LE) H(GETTABLE_R) H(GETTABLE_S) H(GETTABLE_K) H(SETTABLE_RR) H(SETTABLE_RK)             \
    H(SETTABLE_SR) H(SETTABLE_SK) H(SETTABLE_KR) H(SETTABLE_KK) H(SELF_S) F(FORLOOP_S) H(CALL_S)          \
    H(RETURN_S) H(GETGLOBAL_S) H(CALL_G) H(RETURN_G) H(CLOSURE_F) H(RETURN_1) D(CONCAT) D(SKIP) D(SKIP)   \
    D(SKIP) D(SKIP) D(SKIP)
#define VL_OP_LABEL(name) &&op_##name,
#define VL_OP_LABELS(name) &&op_##name##_RR, &&op_##name##_RK, &&op_##name##_KR, &&op_##name##_KK,
    static void* const kHandlers[128] = {VL_HANDLERS(VL_OP_LABEL, VL_OP_LABELS, VL_OP_LABEL, VL_OP_LABEL)};
#undef VL_OP_LABELS
#undef VL_OP_LABEL
    static_assert(kHandlerCount == 123, "one label per handler");
    static DispatchTables tables;
    static std::once_flag tablesFilled;
    if constexpr (kLine) {
        // The handlers' line stops, in the same order.
#define VL_STOP_LABEL(name) &&stop_##name,
#define VL_STOP_LABELS(name) &&stop_##name##_RR, &&stop_##name##_RK, &&stop_##name##_KR, &&stop_##name##_KK,
        static void* const kLineStops[128] = {
            VL_HANDLERS(VL_STOP_LABEL, VL_STOP_LABELS, VL_STOP_LABEL, VL_STOP_LABEL)};
#undef VL_STOP_LABELS
#undef VL_STOP_LABEL
        std::call_once(tablesFilled, FillDispatch, &tables, kHandlers, kLineStops, &&slow_path, &&op_FORLOOP_S_LINE);
    } else {
        // The line mode leads to the slow path, which hands the run over.
        std::call_once(tablesFilled, FillDispatch, &tables, kHandlers, nullptr, &&slow_path, &&slow_path);
    }
    void* const* const runAll = tables.mode[VL_STOP_NONE];

    const vlOp* pc;
    vlValue* base;
    const vlValue* k;
    vlScriptClosure* cl;
    vlOp w;            // the op word being run
    vlInstruction i;   // its instruction, for the handlers of the opcodes
    // The dispatch table of the thread's stop mode. The mode changes only
    // while the activation calls out, so it is read again with the base.
    void* const* disp = runAll;

#define POS(q) reinterpret_cast<const vlInstruction*>(q)
// The handler of an opcode starts from the instruction word.
#define OPCODE(name) \
    op_##name:       \
    i = vlInstruction(w >> 32);
// Register addresses, recomputed from base in every handler.
#define RA() (base + GetArgA(i))
#define RB() (base + GetArgB(i))
// A register or a constant, chosen without a branch: constant x is
// k[x - VL_RKCONST], reached from the same scaled index as register x.
#define RKX(x)                                                                                       \
    reinterpret_cast<const vlValue*>(                                                                \
        ((x) < VL_RKCONST ? reinterpret_cast<uintptr_t>(base)                                        \
                          : reinterpret_cast<uintptr_t>(k) - VL_RKCONST * sizeof(vlValue)) +        \
        uintptr_t(x) * sizeof(vlValue))
#define RKB() RKX(GetArgB(i))
#define RKC() RKX(GetArgC(i))
// The byte operands of the op word just fetched: 1 A, 2 B, 3 C.
#define FIELD(n) (reinterpret_cast<const uint8_t*>(pc - 1)[n])
#define FA() (base + FIELD(1))
#define FR(n) (base + FIELD(n))
#define FK(n) (k + FIELD(n))
// Takes the JMP that follows a test instruction.
#define TAKE_JUMP() (pc += GetJumpOffset(vlInstruction(*pc >> 32)) + 1)
#define ABORT() AbortRequested.load(std::memory_order_relaxed)
// The stop mode for the next fetches: the thread's, or every instruction
// once the run is being aborted, so that the next fetch ends it.
#define STOP_MODE() (VL_UNLIKELY(ABORT() != 0) ? VL_STOP_ALL : L->hookstop)
// After anything that can call out: the stack may have moved, a hook may
// have been installed or removed, the abort flag may have been set.
#define RELOAD_BASE() (base = L->base, disp = tables.mode[STOP_MODE()], lineCount = L->linecountdown)
// Before calling out: the line form's count to the thread, for whatever
// runs to find it (and to leave it, which RELOAD_BASE reads back).
#define SAVE_COUNT() (kLine ? void(L->linecountdown = lineCount) : void())
// Counts a line event; true when the line hook is to run for it
// (LineHookDue; in the line form on its own count, written to the thread
// when the hook is due, since the hook reads it).
#define LINE_DUE()                                                                       \
    (!kLine ? LineHookDue(L)                                                             \
     : VL_LIKELY(--lineCount != 0)                                                       \
         ? false                                                                         \
         : (lineCount = L->linecountdown = L->lineperiod, L->allowhook != 0))
// Fetches the next instruction in sequence and runs it. The abort flag
// changes only while the activation calls out, which reloads the stop mode
// (another thread that sets it is seen at the next jump, call or return).
#define DISPATCH()            \
    do {                      \
        w = *pc++;            \
        pcvar = POS(pc);      \
        goto* disp[w & 0xFF]; \
    } while (0)
// The same after a handler has set pc (a jump, a skip, a jump not taken):
// with a line hook alone the target is tested against the jumping
// instruction, whose position pcvar still holds; the mark of the target's
// word says nothing about a jump.
#define JUMP_DISPATCH()                                                                         \
    do {                                                                                        \
        w = *pc++;                                                                              \
        if (VL_UNLIKELY((uint32_t(L->hookstop) | uint32_t(ABORT())) != 0)) {                    \
            if (L->hookstop != VL_STOP_LINE || ABORT() != 0) goto jump_path;                    \
            if constexpr (!kLine) {                                                             \
                jumpFires = JumpStartsLine(cl->p, reinterpret_cast<const vlOp*>(pcvar), pc);    \
                goto hand_over_jump;                                                            \
            }                                                                                   \
            if (JumpStartsLine(cl->p, reinterpret_cast<const vlOp*>(pcvar), pc) && LINE_DUE()) {     \
                pcvar = POS(pc);                                                                \
                goto line_hook;                                                                 \
            }                                                                                   \
            pcvar = POS(pc);                                                                    \
            goto* disp[kLineBodyAfterLineMode + (w & 0xFF)];                                    \
        }                                                                                       \
        pcvar = POS(pc);                                                                        \
        goto* disp[w & 0xFF];                                                                   \
    } while (0)

// The same after a test went on at pc, taking or skipping its JMP:
// `startsLine` is the JMP word's flag for the way taken, which answers the
// line test.
#define TEST_DISPATCH(startsLine)                                                    \
    do {                                                                            \
        w = *pc++;                                                                  \
        const uint32_t stop = L->hookstop;                                          \
        const uint32_t aborting = uint32_t(ABORT());                                \
        if (VL_UNLIKELY((stop | aborting) != 0)) {                                  \
            if (stop != VL_STOP_LINE || aborting != 0) goto jump_path;              \
            if constexpr (!kLine) {                                                 \
                jumpFires = (startsLine) != 0;                                      \
                goto hand_over_jump;                                                \
            }                                                                       \
            pcvar = POS(pc);                                                        \
            if ((startsLine) != 0 && LINE_DUE()) goto line_hook;                    \
            goto* disp[kLineBodyAfterLineMode + (w & 0xFF)];                        \
        }                                                                           \
        pcvar = POS(pc);                                                            \
        goto* disp[w & 0xFF];                                                       \
    } while (0)

    if constexpr (kLine) {
        if (resume->how == Resume::kSequence) goto resume_frame;
        if (resume->how == Resume::kJump) goto resume_jump;
    }
call_entry:
    if (L->hookmask & VL_HOOKMASK_CALL) {
        L->ci->pc = &pcvar;
        pcvar = L->ci->savedpc;
        CallHook(L, VL_HOOKEVENT_CALL, -1);
    }
// Takes the running frame up: the locals from the thread and the frame,
// the position at the frame's saved pc.
#define TAKE_FRAME_UP()                                                                \
    do {                                                                               \
        vlCallInfo* ci = L->ci;                                                        \
        ci->pc = &pcvar;                                                               \
        ci->state = VL_CI_ACTIVE;                                                      \
        base = L->base;                                                                \
        cl = AsScript(ClosureValue(base - 1));                                         \
        k = cl->p->k;                                                                  \
        if (VL_UNLIKELY(cl->p->ops == nullptr)) BuildOps(L, cl->p); /* its first run */ \
        pc = RunPosition(cl->p, ci->savedpc);                                          \
        disp = tables.mode[STOP_MODE()];                                               \
        lineCount = L->linecountdown;                                                  \
    } while (0)
resume_frame:
    TAKE_FRAME_UP();
    pcvar = POS(pc);
    DISPATCH();

// The second form taking over at the target of a jump the first form took:
// the jump's line event, as JUMP_DISPATCH deals with it.
resume_jump:
    __attribute__((unused));
    if constexpr (kLine) {
        TAKE_FRAME_UP();
        w = *pc++;
        pcvar = POS(pc);
        if (resume->fire && LINE_DUE()) goto line_hook;
        goto* tables.lineBody[w & 0xFF];
    }

// The first form at a jump's target in the line-stop mode: the frame's
// position is the word just fetched, where the second form goes on, and
// jumpFires tells whether the jump starts a line.
hand_over_jump:
    __attribute__((unused));
    if constexpr (!kLine) {
        L->ci->savedpc = POS(pc - 1);
        resume->how = Resume::kJump;
        resume->fire = jumpFires;
        return &gHandOver;
    }

// A line event that runs the line hook, before the instruction just
// fetched (pc is the position after the fetch).
line_hook : {
    const int32_t* const lines = cl->p->lineinfo;
    RunHook(L, VL_HOOKEVENT_LINE, lines != nullptr ? lines[pc - cl->p->ops - 1] : 0);
    RELOAD_BASE();
    goto* (disp == tables.mode[VL_STOP_LINE] ? tables.lineBody : runAll)[w & 0xFF];
}

// From JUMP_DISPATCH without a line hook alone: the position is the
// target's from here on.
jump_path:
    pcvar = POS(pc);
// The abort flag, then a count hook, or the first instruction after a hook
// was installed: the count and line tests at every instruction. The
// frame's saved pc is the position after the instruction whose line was
// tested last.
slow_path:
    if (ABORT() != 0) goto abort_run;
    if constexpr (!kLine) {
        // The first form hands the run over in the line-stop mode: the
        // word just fetched is the one the second form goes on at.
        if (L->hookstop == VL_STOP_LINE) {
            L->ci->savedpc = POS(pc - 1);
            resume->how = Resume::kSequence;
            return &gHandOver;
        }
    }
{
    const uint8_t mask = L->hookmask;
    if ((mask & VL_HOOKMASK_COUNT) && CountHookDue(L)) {
        SAVE_COUNT();
        CallHook(L, VL_HOOKEVENT_COUNT, -1);   // replaces this instruction's line test
        RELOAD_BASE();
    } else if (mask & VL_HOOKMASK_LINE) {
        if (VL_UNLIKELY(!L->hookinit)) {
            InitHookPositions(L);
            RELOAD_BASE();   // from here on the hook's own mode
        } else {
            // A loaded function has one line per instruction (verified)
            // or no line information at all.
            const vlProto* p = cl->p;
            const vlOp* const ops = p->ops;
            const int32_t* const lines = p->lineinfo;
            const long index = long(pc - ops) - 1;
            vlCallInfo* ci = L->ci;
            // A function's first instruction starts anew.
            const vlOp* saved = index == 0 ? pc : RunPosition(p, ci->savedpc);
            const int newline = lines != nullptr ? lines[index] : 0;
            const bool fire =
                pc <= saved || (lines != nullptr && newline != (saved > ops ? lines[saved - ops - 1] : -1));
            ci->savedpc = POS(pc);
            if (fire && LINE_DUE()) {
                RunHook(L, VL_HOOKEVENT_LINE, newline);
                RELOAD_BASE();
            }
        }
    }
    goto* runAll[w & 0xFF];
}

op_SKIP:
    DISPATCH();

OPCODE(MOVE)
    *RA() = *RB();
    DISPATCH();

OPCODE(LOADK)
    *RA() = k[GetArgBx(i)];
    DISPATCH();

OPCODE(LOADBOOL)
    SetNumber(RA(), double(GetArgB(i)));
    if (GetArgC(i) != 0) {
        pc++;
        JUMP_DISPATCH();
    }
    DISPATCH();

OPCODE(LOADNIL) {
    vlValue* ra = RA();
    for (vlValue* r = RB(); r >= ra; r--) SetNil(r);
    DISPATCH();
}

OPCODE(GETUPVAL)
    *RA() = *cl->upvals()[GetArgB(i)]->v;
    DISPATCH();

// GETGLOBAL: a raw read of the globals table; a missing value takes
// GlobalSlow.
#define GETGLOBAL_BODY(a, keyslot)                                                  \
    {                                                                               \
        const vlValue* const key = keyslot;                                         \
        if (VL_LIKELY(cl->globals.tt == VL_TTABLE)) {                               \
            const vlValue* v = TableGetStr(TableValue(&cl->globals), StrValue(key)); \
            if (VL_LIKELY(v->tt != VL_TNIL)) {                                      \
                CopyValue(base + (a), v);                                           \
                DISPATCH();                                                         \
            }                                                                       \
        }                                                                           \
        SAVE_COUNT();                                                               \
        const vlValue v = GlobalSlow(L, &cl->globals, key);                         \
        RELOAD_BASE();                                                              \
        base[a] = v;                                                                \
        DISPATCH();                                                                 \
    }

OPCODE(GETGLOBAL)
    GETGLOBAL_BODY(GetArgA(i), k + GetArgBx(i))

// The short form keeps in its word's upper half, which no one reads as an
// instruction, the index of the node where it found its key last: a
// global read again is then one node read, wherever the key lies in its
// hash chain. The node is taken only when it holds that very key, so a
// stale index (the table rebuilt, the key gone) costs the usual lookup.
op_GETGLOBAL_S: {
    const vlValue* const key = k + reinterpret_cast<const uint16_t*>(pc - 1)[1];
    if (VL_LIKELY(cl->globals.tt == VL_TTABLE)) {
        vlTable* const g = TableValue(&cl->globals);
        const uint32_t mask = uint32_t(SizeNode(g) - 1);
        const vlNode* const hinted = &g->node[uint32_t(w >> 32) & mask];
        const vlValue* v;
        if (VL_LIKELY(hinted->key.tt == VL_TSTRING && hinted->key.v.gc == key->v.gc)) {
            v = &hinted->value;
        } else {
            v = TableGetStr(g, StrValue(key));
            if (v != &vlAbsentValue) {
                const auto* found = reinterpret_cast<const vlNode*>(reinterpret_cast<const char*>(v) - offsetof(vlNode, value));
                vlOp* const word = const_cast<vlOp*>(pc - 1);
                *word = (*word & 0xFFFFFFFFu) | (vlOp(uint32_t(found - g->node)) << 32);
            }
        }
        if (VL_LIKELY(v->tt != VL_TNIL)) {
            CopyValue(base + FIELD(1), v);
            DISPATCH();
        }
    }
    SAVE_COUNT();
    const vlValue v = GlobalSlow(L, &cl->globals, key);
    RELOAD_BASE();
    base[FIELD(1)] = v;
    DISPATCH();
}
#undef GETGLOBAL_BODY

// GETTABLE: a raw read of a table first; a missing value, another value
// than a table and the handlers take IndexSlow.
#define GETTABLE_BODY(raw)                             \
    {                                                  \
        if (VL_LIKELY(rb->tt == VL_TTABLE)) {          \
            const vlValue* v = raw;                    \
            if (VL_LIKELY(v->tt != VL_TNIL)) {         \
                base[a] = *v;                          \
                DISPATCH();                            \
            }                                          \
        }                                              \
        SAVE_COUNT();                                  \
        const vlValue v = IndexSlow(L, rb, key, true); \
        RELOAD_BASE();                                 \
        base[a] = v;                                   \
        DISPATCH();                                    \
    }

OPCODE(GETTABLE) {
    const int a = GetArgA(i);
    const vlValue* const rb = RB();
    const vlValue* const key = RKC();
    GETTABLE_BODY(RawGet(TableValue(rb), key))
}

op_GETTABLE_R: {
    const int a = FIELD(1);
    const vlValue* const rb = FR(2);
    const vlValue* const key = FR(3);
    GETTABLE_BODY(RawGet(TableValue(rb), key))
}

op_GETTABLE_K: {
    const int a = FIELD(1);
    const vlValue* const rb = FR(2);
    const vlValue* const key = FK(3);
    GETTABLE_BODY(RawGet(TableValue(rb), key))
}

// A constant string key: its hash is in the string.
op_GETTABLE_S: {
    const int a = FIELD(1);
    const vlValue* const rb = FR(2);
    const vlValue* const key = FK(3);
    GETTABLE_BODY(TableGetStr(TableValue(rb), StrValue(key)))
}
#undef GETTABLE_BODY

OPCODE(SETGLOBAL)
    SAVE_COUNT();
    SetTableValue(L, &cl->globals, k + GetArgBx(i), RA());
    RELOAD_BASE();
    DISPATCH();

OPCODE(SETUPVAL)
    *cl->upvals()[GetArgB(i)]->v = *RA();
    DISPATCH();

// SETTABLE: an existing field is overwritten in place: no handler is
// consulted for it, and no handler can appear by it (that needs a new key).
// Everything else takes SetTableValue, also the first store into a
// permanent table, which passes the collector's barrier there.
#define SETTABLE_BODY(raw)                                      \
    {                                                           \
        if (VL_LIKELY(ra->tt == VL_TTABLE)) {                   \
            const vlValue* slot = StoreSlot(TableValue(ra), raw);\
            if (VL_LIKELY(slot->tt != VL_TNIL)) {               \
                *const_cast<vlValue*>(slot) = *v;               \
                DISPATCH();                                     \
            }                                                   \
        }                                                       \
        SAVE_COUNT();                                           \
        SetTableValue(L, ra, key, v);                           \
        RELOAD_BASE();                                          \
        DISPATCH();                                             \
    }
#define SETTABLE_VARIANT(suffix, keyslot, valueslot, raw) \
    op_SETTABLE_##suffix : {                            \
        vlValue* const ra = FA();                       \
        const vlValue* const key = keyslot;             \
        const vlValue* const v = valueslot;             \
        SETTABLE_BODY(raw)                              \
    }

OPCODE(SETTABLE) {
    vlValue* const ra = RA();
    const vlValue* const key = RKB();
    const vlValue* const v = RKC();
    SETTABLE_BODY(RawGet(TableValue(ra), key))
}
    SETTABLE_VARIANT(RR, FR(2), FR(3), RawGet(TableValue(ra), key))
    SETTABLE_VARIANT(RK, FR(2), FK(3), RawGet(TableValue(ra), key))
    SETTABLE_VARIANT(SR, FK(2), FR(3), TableGetStr(TableValue(ra), StrValue(key)))
    SETTABLE_VARIANT(SK, FK(2), FK(3), TableGetStr(TableValue(ra), StrValue(key)))
    SETTABLE_VARIANT(KR, FK(2), FR(3), RawGet(TableValue(ra), key))
    SETTABLE_VARIANT(KK, FK(2), FK(3), RawGet(TableValue(ra), key))
#undef SETTABLE_VARIANT
#undef SETTABLE_BODY

OPCODE(NEWTABLE) {
    const int b = GetArgB(i);
    const int shift = b >> 3;
    // The verifier bounds the request; a shift of 32 or more asks for none.
    const int narray = shift >= 32 ? 0 : int(uint64_t(b & 7) << shift);
    // The sizes are hints: up front at most kNewTableArrayHint items and
    // 2^kNewTableHashHintBits nodes (under 3 MB together), so that no
    // instruction of a hostile chunk allocates more; the table grows to any
    // size as its items arrive.
    SAVE_COUNT();
    vlTable* t = NewTable(L, std::min(narray, kNewTableArrayHint), std::min(GetArgC(i), kNewTableHashHintBits));
    SetTable(RA(), t);
    CheckCollection(L);
    RELOAD_BASE();
    DISPATCH();
}

// Arithmetic: number operands inline, everything else through Arith.
#define ARITH_CASE(ra, rbx, rcx, event, expr)                         \
    {                                                                 \
        const vlValue* rb = rbx;                                      \
        const vlValue* rc = rcx;                                      \
        if (VL_LIKELY(rb->tt == VL_TNUMBER && rc->tt == VL_TNUMBER)) { \
            const double nb = rb->v.n;                                \
            const double nc = rc->v.n;                                \
            SetNumber(ra, (expr));                                    \
        } else {                                                      \
            SAVE_COUNT();                                             \
            Arith(L, ra, rb, rc, event);                              \
            RELOAD_BASE();                                            \
        }                                                             \
        DISPATCH();                                                   \
    }
#define ARITH_OP(name, event, expr)                                          \
    OPCODE(name) ARITH_CASE(RA(), RKB(), RKC(), event, expr)                 \
    op_##name##_RR : ARITH_CASE(FA(), FR(2), FR(3), event, expr)             \
    op_##name##_RK : ARITH_CASE(FA(), FR(2), FK(3), event, expr)             \
    op_##name##_KR : ARITH_CASE(FA(), FK(2), FR(3), event, expr)             \
    op_##name##_KK : ARITH_CASE(FA(), FK(2), FK(3), event, expr)

    ARITH_OP(ADD, VL_TM_ADD, nb + nc)
    ARITH_OP(SUB, VL_TM_SUB, nb - nc)
    ARITH_OP(MUL, VL_TM_MUL, nb * nc)
// The divisions raise an error of their own for a zero divisor.
#define DIVIDING(zero, expr) ((VL_UNLIKELY(zero) ? SAVE_COUNT() : void()), (expr))
    ARITH_OP(DIV, VL_TM_DIV, DIVIDING(nc == 0.0, NumDiv(L, nb, nc)))
    ARITH_OP(DIVINT, VL_TM_DIVINT, DIVIDING(TruncInt32NaNMin(nc) == 0, NumDivInt(L, nb, nc)))
    ARITH_OP(MOD, VL_TM_MOD, DIVIDING(TruncInt32NaNMin(nc) == 0, NumMod(L, nb, nc)))
#undef DIVIDING
    ARITH_OP(SHL, VL_TM_SHL, NumShl(nb, nc))
    ARITH_OP(SHR, VL_TM_SHR, NumShr(nb, nc))
    ARITH_OP(BOR, VL_TM_BOR, NumBor(nb, nc))
    ARITH_OP(BAND, VL_TM_BAND, NumBand(nb, nc))
    ARITH_OP(BXOR, VL_TM_BXOR, NumBxor(nb, nc))
    ARITH_OP(POW, VL_TM_POW, NumPow(nb, nc))
#undef ARITH_OP
#undef ARITH_CASE

OPCODE(UNM) {
    const vlValue* rb = RB();
    if (VL_LIKELY(rb->tt == VL_TNUMBER)) {
        SetNumber(RA(), -rb->v.n);
    } else {
        SAVE_COUNT();
        Arith(L, RA(), rb, rb, VL_TM_UNM);
        RELOAD_BASE();
    }
    DISPATCH();
}

OPCODE(NOT)
    SetNumber(RA(), IsFalse(RB()) ? 1.0 : 0.0);
    DISPATCH();

OPCODE(BNOT) {
    const vlValue* rb = RB();
    if (VL_LIKELY(rb->tt == VL_TNUMBER)) {
        SetNumber(RA(), NumBnot(rb->v.n));
    } else {
        SAVE_COUNT();
        Arith(L, RA(), rb, rb, VL_TM_BNOT);
        RELOAD_BASE();
    }
    DISPATCH();
}

// CONCAT, and CONCAT_KEY with its table's register as its field. One
// handler for both: a label of its own cost every handler an instruction
// (GCC allocated the loop's registers anew).
OPCODE(CONCAT) {
    const int b = GetArgB(i);
    const int c = GetArgC(i);
    const vlTable* keyTable = nullptr;
    if ((w & 0x7F) == kConcatKey && FA()->tt == VL_TTABLE) keyTable = TableValue(FA());
    SAVE_COUNT();
    ConcatResult(L, c - b + 1, c, keyTable);
    RELOAD_BASE();
    *RA() = base[b];
    CheckCollection(L);
    RELOAD_BASE();
    DISPATCH();
}

OPCODE(JMP)
    if (GetJumpMode(i) == VL_JUMPMODE_GOSUB) {
        SAVE_COUNT();
        PushGosub(L, pc, cl->p);
    }
    pc += GetJumpOffset(i);
    JUMP_DISPATCH();

// EQ, LT, LE: the result is compared with A; when they agree the JMP that
// follows is taken, else skipped.
#define COMPARE_RESULT(a, rbx, rcx, numeric, general)       \
    const vlValue* rb = rbx;                                \
    const vlValue* rc = rcx;                                \
    const int expected = a;                                 \
    int res;                                                \
    if (rb->tt == VL_TNUMBER && rc->tt == VL_TNUMBER) {     \
        res = rb->v.n numeric rc->v.n;                      \
    } else {                                                \
        SAVE_COUNT();                                       \
        res = general;                                      \
        RELOAD_BASE();                                      \
    }
#define COMPARE_CASE(a, rbx, rcx, numeric, general)         \
    {                                                       \
        COMPARE_RESULT(a, rbx, rcx, numeric, general)       \
        if (res != expected) pc++;                          \
        else TAKE_JUMP();                                   \
        JUMP_DISPATCH();                                    \
    }
// The handlers for operands of known kinds take the line test from the
// JMP's word.
#define COMPARE_CASE_F(a, rbx, rcx, numeric, general)       \
    {                                                       \
        COMPARE_RESULT(a, rbx, rcx, numeric, general)       \
        const vlOp jump = *pc;                              \
        if (res != expected) {                              \
            pc++;                                           \
            TEST_DISPATCH(jump & kTestSkipStartsLine);      \
        }                                                   \
        pc += GetJumpOffset(vlInstruction(jump >> 32)) + 1; \
        TEST_DISPATCH(jump & kTestTakenStartsLine);         \
    }
#define COMPARE_OP(name, numeric, general)                                       \
    OPCODE(name) COMPARE_CASE(GetArgA(i), RKB(), RKC(), numeric, general)        \
    op_##name##_RR : COMPARE_CASE_F(FIELD(1), FR(2), FR(3), numeric, general)    \
    op_##name##_RK : COMPARE_CASE_F(FIELD(1), FR(2), FK(3), numeric, general)    \
    op_##name##_KR : COMPARE_CASE_F(FIELD(1), FK(2), FR(3), numeric, general)    \
    op_##name##_KK : COMPARE_CASE_F(FIELD(1), FK(2), FK(3), numeric, general)

    COMPARE_OP(EQ, ==, ValuesEqual(L, rb, rc))
    COMPARE_OP(LT, <, LessThan(L, rb, rc, 1))
    COMPARE_OP(LE, <=, LessEqual(L, rb, rc))
#undef COMPARE_OP
#undef COMPARE_CASE_F
#undef COMPARE_CASE
#undef COMPARE_RESULT

OPCODE(TEST) {
    const vlValue* rb = RB();
    if (int(IsFalse(rb)) == GetArgC(i)) {
        pc++;
    } else {
        *RA() = *rb;
        TAKE_JUMP();
    }
    JUMP_DISPATCH();
}

// CALL of a script function with a fixed argument list, with room in the
// frame array and no call hook: its frame is entered here as PrepareCall
// would, and the activation goes on in it at once. Everything else takes
// the general path below. CallInstructionIndex is left alone: a native
// handler reads it for a label jump, which it can only ask for when a CALL
// of its own has called it and set it.
#define CALL_BODY(fnslot, nargs)                                                                \
    {                                                                                           \
        vlValue* const fn = fnslot;                                                             \
        if (VL_LIKELY(fn->tt == VL_TFUNCTION) && VL_LIKELY(!ClosureValue(fn)->isNative)) {      \
            vlScriptClosure* const ncl = AsScript(ClosureValue(fn));                            \
            const vlProto* const np = ncl->p;                                                   \
            if (VL_LIKELY(!np->is_vararg) && VL_LIKELY(L->ci + 1 != L->end_ci) &&               \
                VL_LIKELY((L->hookmask & VL_HOOKMASK_CALL) == 0) && VL_LIKELY(np->ops != nullptr)) { \
                const int b = nargs;                                                            \
                /* The arguments end here; no values left for it: none. */                      \
                vlValue* argEnd = b != 0 ? fn + b : L->top <= fn ? fn + 1 : L->top;             \
                vlValue* nbase = fn + 1;                                                        \
                if (VL_UNLIKELY(!StackHasRoom(L, argEnd, np->maxstacksize))) {                   \
                    const ptrdiff_t fnOffset = ByteOffset(L, fn);                               \
                    L->top = argEnd;                                                            \
                    SAVE_COUNT(); /* this may fail */                                          \
                    CheckStack(L, np->maxstacksize); /* only moves the stack */                 \
                    nbase = AtByteOffset(L, fnOffset) + 1;                                      \
                    argEnd = L->top;                                                            \
                }                                                                               \
                vlCallInfo* const caller = L->ci;                                               \
                vlCallInfo* const ci = caller + 1;                                              \
                vlValue* const ntop = nbase + np->maxstacksize;                                 \
                caller->savedpc = POS(pc);                                                      \
                caller->state = VL_CI_CALLING | VL_CI_SAVEDPC;                                  \
                ci->base = nbase;                                                               \
                ci->top = ntop;                                                                 \
                /* A running frame's position is read through its pc */                         \
                /* pointer; its saved pc is set before anything reads it. */                    \
                ci->pc = &pcvar;                                                                \
                ci->tailcalls = 0;                                                              \
                ci->state = VL_CI_ACTIVE;                                                       \
                ClearSlots(argEnd, ntop);                                                       \
                L->top = ntop; /* arguments beyond the frame are dropped */                     \
                L->base = nbase;                                                                \
                L->ci = ci;                                                                     \
                base = nbase;                                                                   \
                cl = ncl;                                                                       \
                k = np->k;                                                                      \
                pc = np->ops;                                                                   \
                /* Nothing has called out since the stop mode was read: */                      \
                /* only the abort flag is new. */                                               \
                if (VL_UNLIKELY(ABORT() != 0)) disp = tables.mode[VL_STOP_ALL];                  \
                DISPATCH();                                                                     \
            }                                                                                   \
        }                                                                                       \
    }

OPCODE(CALL)
    CALL_BODY(RA(), GetArgB(i))
    goto call_general;

op_CALL_G:
    i = vlInstruction(w >> 32);
    goto call_general;

op_CALL_S:
    CALL_BODY(FA(), FIELD(2))
    i = vlInstruction(w >> 32);
    goto call_general;
#undef CALL_BODY

OPCODE(TAILCALL)
call_general: {
    vlValue* ra = RA();
    const int b = GetArgB(i);
    const int nresults = GetArgC(i) - 1;
    if (b != 0) {
        L->top = ra + b;
    } else if (L->top <= ra) {
        L->top = ra + 1;   // no values were left for it: no arguments
    }
    const vlProto* p = cl->p;
    CallInstructionIndex = int32_t(pc - p->ops);
    int errcode = 0;
    int request = 0;
    SAVE_COUNT();
    vlValue* firstResult = PrepareCall(L, ra, &errcode, &request);
    if (firstResult == nullptr) {
        // A script function: its frame is entered and runs here.
        vlCallInfo* caller = L->ci - 1;
        if (GetOpcode(i) == OP_CALL) {
            caller->savedpc = POS(pc);
            caller->state = VL_CI_CALLING | VL_CI_SAVEDPC;
            goto call_entry;
        }
        // TAILCALL: the callee replaces the calling frame, which ends here
        // with its open upvalues and pending GOSUB returns.
        if (L->openupval != nullptr) CloseUpvalues(L, caller->base);
        if (GosubStack.count > 0) TrimGosubStack(L, int(caller - L->base_ci) - 1);
        vlValue* dst = caller->base - 1;
        vlValue* src = L->base - 1;
        while (src < L->top) *dst++ = *src++;
        caller->top = L->top = dst;
        caller->savedpc = L->ci->savedpc;
        if (caller->tailcalls < INT32_MAX) caller->tailcalls++;
        caller->state = VL_CI_SAVEDPC;
        L->ci = caller;
        L->base = caller->base;
        goto call_entry;
    }
    if (VL_UNLIKELY(errcode != 0)) {
        // Returns only when the script goes on; the call then gives nil.
        vlHost.HandleCommandError(L, errcode);
    } else if (VL_UNLIKELY(request == kRequestResume || request == kRequestRepeat)) {
        FinishCall(L, nresults, nullptr);
        if (nresults >= 0) L->top = L->ci->top;
        RELOAD_BASE();
        // A label jump only continues in the code of the function the
        // activation was entered for (label numbers are instruction indexes
        // of that code), inside that code; the resume position must lie in
        // it too (-2 after a call that is the first instruction would not).
        const long after = long(pc - p->ops);
        const long target = after + long(GosubDisplacement);
        const long resume = request == kRequestResume ? after : after - 2;
        if (p != firstProto || target < 0 || target >= p->sizecode || resume < 0) {
            RaiseError(L, ERR_FUNCJMP);
        }
        PushGosub(L, p->ops + resume, p);
        pc = p->ops + target;
        JUMP_DISPATCH();
    }
    if (VL_UNLIKELY(L->hookmask & VL_HOOKMASK_RET)) FinishCall(L, nresults, firstResult);
    else MoveResults(L, nresults, firstResult);
    if (nresults >= 0) L->top = L->ci->top;
    RELOAD_BASE();
    DISPATCH();
}

// RETURN to a caller suspended at a CALL in this activation, without a
// return hook: the results go to the called function's slot onwards, as
// many as that CALL wants, and the caller goes on at once. Everything else
// takes the general path, which ends the activation for the frame it was
// entered for.
#define RETURN_BODY(a, nresults)                                                                \
    {                                                                                           \
        vlValue* ra = base + (a);                                                               \
        const int b = nresults;                                                                 \
        vlValue* top = b != 0 ? ra + b - 1 : std::max(L->top, ra);                              \
        if (L->openupval != nullptr) CloseUpvalues(L, base);                                    \
        /* GOSUB returns still pending in this frame resume in its code: */                     \
        /* they end with it. */                                                                 \
        if (GosubStack.count > 0) TrimGosubStack(L, FrameIndex(L) - 1);                         \
        vlCallInfo* const caller = L->ci - 1;                                                   \
        /* The caller is suspended at a CALL in this activation exactly */                      \
        /* when this is not the frame the activation was entered for. */                        \
        if (VL_UNLIKELY((caller->state & VL_CI_CALLING) == 0) ||                                \
            VL_UNLIKELY((L->hookmask & VL_HOOKMASK_RET) != 0)) {                                \
            L->top = top;                                                                       \
            goto return_general;                                                                \
        }                                                                                       \
        const int wanted = GetArgC(caller->savedpc[-1]) - 1;                                    \
        vlValue* res = base - 1;                                                                \
        if (wanted == 1) {                                                                      \
            CopyValue(res++, ra < top ? ra : &kNilValue);                                       \
        } else {                                                                                \
            int n = wanted;                                                                     \
            for (; n != 0 && ra < top; n--) CopyValue(res++, ra++);                             \
            for (; n > 0; n--) *res++ = kNilValue;                                              \
        }                                                                                       \
        L->ci = caller;                                                                         \
        base = caller->base;                                                                    \
        L->base = base;                                                                         \
        L->top = wanted >= 0 ? caller->top : res;                                               \
        caller->state = VL_CI_ACTIVE;                                                           \
        cl = AsScript(ClosureValue(base - 1));                                                  \
        k = cl->p->k;                                                                           \
        pc = reinterpret_cast<const vlOp*>(caller->savedpc);                                    \
        if (VL_UNLIKELY(ABORT() != 0)) disp = tables.mode[VL_STOP_ALL];                          \
        DISPATCH();                                                                             \
    }

OPCODE(RETURN) {
    if (GetArgC(i) != 0) {
        // End of a GOSUB subroutine: resume where this frame took it.
        const vlGosubEntry* e = GosubStack.count > 0 ? &GosubStack.entries[GosubStack.count - 1] : nullptr;
        if (e == nullptr || e->proto != cl->p || e->frame != FrameIndex(L)) {
            SAVE_COUNT();
            RaiseError(L, ERR_RETWOGOSUB);
        }
        GosubStack.count--;
        pc = reinterpret_cast<const vlOp*>(e->resume);
        JUMP_DISPATCH();
    }
    RETURN_BODY(GetArgA(i), GetArgB(i))
}

op_RETURN_S:
    RETURN_BODY(FIELD(1), FIELD(2))

op_RETURN_1:
    RETURN_BODY(FIELD(1), 2)
#undef RETURN_BODY

op_RETURN_G: {
    i = vlInstruction(w >> 32);
    vlValue* const ra = RA();
    const int b = GetArgB(i);
    L->top = b != 0 ? ra + b - 1 : std::max(L->top, ra);
    if (L->openupval != nullptr) CloseUpvalues(L, base);
    if (GosubStack.count > 0) TrimGosubStack(L, FrameIndex(L) - 1);
    goto return_general;
}

// The frame's results run from R(A) to the stack top.
return_general: {
    SAVE_COUNT();
    vlValue* const ra = base + GetArgA(vlInstruction(w >> 32));
    vlCallInfo* const ci = L->ci;
    ci->state = VL_CI_SAVEDPC;
    ci->savedpc = POS(pc);
    if (((ci - 1)->state & VL_CI_CALLING) == 0) return ra;
    // Return to a caller suspended at a CALL in this activation, with the
    // return hook.
    const int wanted = GetArgC((ci - 1)->savedpc[-1]) - 1;
    FinishCall(L, wanted, ra);
    if (wanted >= 0) L->top = L->ci->top;
    goto resume_frame;
}

// Index, limit and step all numbers: the loop step inline.
op_FORLOOP_S: {
    vlValue* const ra = FA();
    if (VL_LIKELY(ra[0].tt == VL_TNUMBER && ra[1].tt == VL_TNUMBER && ra[2].tt == VL_TNUMBER)) {
        const double step = ra[2].v.n;
        const double idx = ra[0].v.n + step;
        const double limit = ra[1].v.n;
        if (step <= 0.0 ? idx >= limit : idx <= limit) {
            pc += reinterpret_cast<const int16_t*>(pc - 1)[1];
            ra[0].v.n = idx;
        }
        JUMP_DISPATCH();
    }
    i = vlInstruction(w >> 32);
    goto forloop;
}

// The same with a line hook alone: a jump back (the only jump this
// handler is chosen for) always starts a line, so the loop counts the line
// event itself instead of testing the jump.
op_FORLOOP_S_LINE:
    __attribute__((unused));
{
    vlValue* const ra = FA();
    if (VL_LIKELY(ra[0].tt == VL_TNUMBER && ra[1].tt == VL_TNUMBER && ra[2].tt == VL_TNUMBER)) {
        const double step = ra[2].v.n;
        const double idx = ra[0].v.n + step;
        const double limit = ra[1].v.n;
        if (!(step <= 0.0 ? idx >= limit : idx <= limit)) DISPATCH();   // the loop ends: the next word in sequence
        pc += reinterpret_cast<const int16_t*>(pc - 1)[1];
        ra[0].v.n = idx;
        w = *pc++;
        if (VL_UNLIKELY(ABORT() != 0)) goto jump_path;
        pcvar = POS(pc);
        if (LINE_DUE()) goto line_hook;
        goto* disp[kLineBodyAfterLineMode + (w & 0xFF)];
    }
    i = vlInstruction(w >> 32);
    goto forloop;
}

OPCODE(FORLOOP)
forloop: {
    vlValue* ra = RA();
    if (VL_UNLIKELY(ra[0].tt != VL_TNUMBER || ra[1].tt != VL_TNUMBER || ra[2].tt != VL_TNUMBER)) {
        SAVE_COUNT();
        if (ra->tt != VL_TNUMBER) RaiseError(L, ERR_VALUEEXPECTED);
        if (ra[1].tt != VL_TNUMBER) ForLoopOperand(L, ra + 1);
        if (ra[2].tt != VL_TNUMBER) ForLoopOperand(L, ra + 2);
    }
    const double step = ra[2].v.n;
    const double idx = ra->v.n + step;
    const double limit = ra[1].v.n;
    if (step <= 0.0 ? idx >= limit : idx <= limit) {
        pc += GetArgSBx(i);
        ra->v.n = idx;
    }
    JUMP_DISPATCH();
}

OPCODE(TFORLOOP) {
    vlValue* ra = RA();
    const int c = GetArgC(i);
    const int nresults = c + 1;
    vlValue* cb = ra + c + 3;
    cb[0] = ra[0];
    cb[1] = ra[1];
    cb[2] = ra[2];
    L->top = cb + 3;
    SAVE_COUNT();
    CallValueChecked(L, cb, nresults);
    L->top = L->ci->top;
    RELOAD_BASE();
    ra = RA();
    cb = ra + c + 3;
    for (int j = nresults - 1; j >= 0; j--) ra[2 + j] = cb[j];
    if (ra[2].tt == VL_TNIL) pc++;
    else TAKE_JUMP();
    JUMP_DISPATCH();
}

OPCODE(TFORPREP) {
    vlValue* ra = RA();
    if (ra->tt == VL_TTABLE) {
        ra[1] = ra[0];
        const vlValue* next = &vlAbsentValue;
        SAVE_COUNT();
        if (L->globals.tt == VL_TTABLE) {
            next = TableGetStr(TableValue(&L->globals), InternString(L, "next", 4));
        }
        RELOAD_BASE();
        *RA() = *next;
    }
    pc += GetArgSBx(i);
    JUMP_DISPATCH();
}

OPCODE(SETLIST)
OPCODE(SETLISTO) {
    SAVE_COUNT();
    vlValue* ra = RA();
    if (VL_UNLIKELY(ra->tt != VL_TTABLE)) RaiseError(L, ERR_TABEXPECTED);
    const int bx = GetArgBx(i);
    int n;
    if (GetOpcode(i) == OP_SETLIST) {
        n = (bx & 31) + 1;
    } else {
        n = int(L->top - ra) - 1;
        L->top = L->ci->top;
    }
    vlTable* t = TableValue(ra);
    const int first = bx & ~31;
    for (int j = n; j >= 1; j--) *TableSetInt(L, t, first + j - 1) = ra[j];
    DISPATCH();
}

OPCODE(CLOSE)
    CloseUpvalues(L, RA());
    DISPATCH();

OPCODE(CLOSURE) {
    vlProto* p = cl->p->p[GetArgBx(i)];
    const int nup = p->nups;
    SAVE_COUNT();
    vlScriptClosure* ncl = NewScriptClosure(L, nup, &cl->globals);
    ncl->p = p;
    for (int j = 0; j < nup; j++) {
        const vlInstruction capture = vlInstruction(*pc++ >> 32);
        if (GetOpcode(capture) == OP_GETUPVAL) ncl->upvals()[j] = cl->upvals()[GetArgB(capture)];
        else ncl->upvals()[j] = FindUpvalue(L, base + GetArgB(capture));
    }
    SetClosure(RA(), ncl);
    CheckCollection(L);
    RELOAD_BASE();
    JUMP_DISPATCH();   // over the capture words
}

// The same with the record filled once and the open upvalues found where
// they usually are, at the head of the open list (OpenUpvalue).
op_CLOSURE_F: {
    i = vlInstruction(w >> 32);
    vlProto* p = cl->p->p[GetArgBx(i)];
    const int nup = p->nups;
    SAVE_COUNT();
    vlScriptClosure* ncl = AllocScriptClosure(L, nup, &cl->globals);
    ncl->p = p;
    vlUpvalue** const uv = ncl->upvals();
    for (int j = 0; j < nup; j++) {
        const vlInstruction capture = vlInstruction(*pc++ >> 32);
        const int b = GetArgB(capture);
        uv[j] = GetOpcode(capture) == OP_GETUPVAL ? cl->upvals()[b] : OpenUpvalue(L, base + b);
    }
    SetClosure(RA(), ncl);
    if (VL_UNLIKELY(CollectionDue(L))) {
        RunCollection(L);
        RELOAD_BASE();
    }
    JUMP_DISPATCH();
}

// SELF: R(A+1) := R(B), R(A) := the method; a missing method reads nil.
#define SELF_BODY                                                                                   \
    {                                                                                               \
        vlValue obj;                                                                                \
        CopyValue(&obj, rb);                                                                        \
        vlValue method;                                                                             \
        const vlValue* v = obj.tt == VL_TTABLE ? TableGetStr(TableValue(&obj), StrValue(key)) : &vlAbsentValue; \
        if (VL_LIKELY(v->tt != VL_TNIL)) {                                                          \
            CopyValue(&method, v);                                                                  \
        } else {                                                                                    \
            SAVE_COUNT();                                                                           \
            method = IndexSlow(L, rb, key, false);                                                  \
            RELOAD_BASE();                                                                          \
            ra = base + a;                                                                          \
        }                                                                                           \
        CopyValue(ra + 1, &obj);                                                                    \
        CopyValue(ra, &method);                                                                     \
        DISPATCH();                                                                                 \
    }

OPCODE(SELF) {
    const vlValue* rb = RB();
    const vlValue* key = RKC();
    if (VL_UNLIKELY(key->tt != VL_TSTRING)) {
        SAVE_COUNT();
        RaiseError(L, ERR_STRINGEXPECTED);
    }
    const int a = GetArgA(i);
    vlValue* ra = base + a;
    SELF_BODY
}

op_SELF_S: {
    const vlValue* rb = FR(2);
    const vlValue* key = FK(3);
    const int a = FIELD(1);
    vlValue* ra = base + a;
    SELF_BODY
}
#undef SELF_BODY

// The line stops of the line form: a marked word fetched in sequence with
// a line hook alone counts its line event, then runs its handler as
// lineBody has it. One stop per handler, each going on with a jump of its
// own: through one shared stop every marked word took a second indirect
// jump. The labels stand in both forms and only the count is the line
// form's own: clang refuses a computed goto into the body of an
// `if constexpr`. In the bare form nothing reaches a stop and the stop is
// a bare jump, which leaves GCC's code for that form as it is without
// the stops.
#define LINE_STOP(name, handler)                      \
    stop_##name:                                      \
    __attribute__((unused));                          \
    if constexpr (kLine) {                            \
        if (LINE_DUE()) goto line_hook;               \
    }                                                 \
    goto handler;
#define LINE_STOP_OP(name) LINE_STOP(name, op_##name)
#define LINE_STOPS_OP(name) LINE_STOP_OP(name##_RR) LINE_STOP_OP(name##_RK) LINE_STOP_OP(name##_KR) LINE_STOP_OP(name##_KK)
#define LINE_STOP_LINE_OP(name) LINE_STOP(name, op_##name##_LINE)
#define LINE_STOP_AGAIN(name)
    VL_HANDLERS(LINE_STOP_OP, LINE_STOPS_OP, LINE_STOP_LINE_OP, LINE_STOP_AGAIN)
#undef LINE_STOP_AGAIN
#undef LINE_STOP_LINE_OP
#undef LINE_STOPS_OP
#undef LINE_STOP_OP
#undef LINE_STOP

abort_run : {
    // The run is being aborted: every frame this activation pushed is
    // abandoned and the one it was entered for ends without results.
    SAVE_COUNT();
    vlCallInfo* entry = L->base_ci + entryFrame;
    if (L->ci == entry) entry->savedpc = POS(pc);
    entry->state = VL_CI_SAVEDPC;
    if (L->openupval != nullptr) CloseUpvalues(L, entry->base);
    TrimGosubStack(L, entryFrame - 1);
    L->ci = entry;
    L->base = entry->base;
    return nullptr;
}

#undef POS
#undef OPCODE
#undef RA
#undef RB
#undef RKX
#undef RKB
#undef RKC
#undef FIELD
#undef FA
#undef FR
#undef FK
#undef TAKE_JUMP
#undef TAKE_FRAME_UP
#undef RELOAD_BASE
#undef LINE_DUE
#undef ABORT
#undef STOP_MODE
#undef DISPATCH
#undef JUMP_DISPATCH
#undef TEST_DISPATCH
#undef VL_HANDLERS
}

}  // namespace

vlValue* ExecuteBytecode(vlState* L) {
    const int entryFrame = FrameIndex(L);
    const vlProto* const firstProto = AsScript(ClosureValue(L->base - 1))->p;
    ResumeState resume;
    if ((L->hookmask & VL_HOOKMASK_LINE) == 0) {
        vlValue* const result = Interpret<false>(L, entryFrame, firstProto, &resume);
        if (result != &gHandOver) return result;
    }
    return Interpret<true>(L, entryFrame, firstProto, &resume);
}
