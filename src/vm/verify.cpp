// The bytecode verifier. Every loaded prototype passes through CheckCode, so
// the interpreter may index registers, constants, nested prototypes and
// upvalues and follow jumps without checking them again at run time.
//
// VerifyCode doubles as the symbolic executor of the debug interface: given a
// register of interest it reports the instruction that last wrote it before
// a given instruction index.

#include "vm/verify.h"

#include <cstdint>

namespace {

// Largest NEWTABLE requests that verified code may make. They match the
// table's own limits: 2^24 integer keys count for the array part, and a hash
// part has at most 2^24 nodes. The array request (B & 7) << (B >> 3) could
// otherwise ask for up to 7 << 63 items, which no integer type holds.
constexpr uint64_t kMaxNewTableArray = uint64_t(VL_MAXARRAY_KEY);
constexpr int kMaxNewTableHashBits = VL_MAXBITS_HASH;

bool IsValidRK(const vlProto* p, int x) {
    if (x < p->maxstacksize) return true;
    return IsRKConstant(x) && x - VL_RKCONST < p->sizek;
}

// Target of a relative jump from pc, inside the code or not.
bool JumpTargetInCode(const vlProto* p, int pc, int offset, int64_t* target) {
    *target = int64_t(pc) + 1 + offset;
    return *target >= 0 && *target < p->sizecode;
}

bool NewTableRequestFits(int b, int c) {
    if (c > kMaxNewTableHashBits) return false;
    uint64_t mantissa = uint64_t(b & 7);
    int exponent = b >> 3;
    if (mantissa == 0) return true;
    // mantissa < 8, so the shift stays within 64 bits up to exponent 60.
    if (exponent > 60) return false;
    return (mantissa << exponent) <= kMaxNewTableArray;
}

}  // namespace

vlInstruction VerifyCode(const vlProto* p, int lastpc, int reg) {
    const int frame = p->maxstacksize;
    const int size = p->sizecode;

    if (frame > VL_MAXSTACK) return 0;
    if (p->sizelineinfo != size && p->sizelineinfo != 0) return 0;
    if (size < 1 || p->code == nullptr) return 0;
    if (GetOpcode(p->code[size - 1]) != OP_RETURN) return 0;
    // The call machinery fills the parameters (and the table of extra
    // arguments) into the frame before any instruction runs.
    if (int(p->numparams) + (p->is_vararg ? 1 : 0) > frame) return 0;

    int last = size - 1;
    for (int pc = 0; pc < lastpc; pc++) {
        const vlInstruction i = p->code[pc];
        const int op = GetOpcode(i);
        if (op >= VL_NUM_OPCODES) return 0;
        const int a = GetArgA(i);
        int b = 0;
        int c = 0;
        if (op != OP_JMP && a >= frame) return 0;

        switch (GetOpFormat(op)) {
        case FMT_ABC:
            b = GetArgB(i);
            c = GetArgC(i);
            if (TestOpMode(op, MODE_BREG)) {
                if (b >= frame) return 0;
            } else if (TestOpMode(op, MODE_BRK)) {
                if (!IsValidRK(p, b)) return 0;
            }
            if (TestOpMode(op, MODE_CRK) && !IsValidRK(p, c)) return 0;
            break;
        case FMT_ABX:
            b = GetArgBx(i);
            if (TestOpMode(op, MODE_KBX) && b >= p->sizek) return 0;
            break;
        case FMT_ASBX:
            b = GetArgSBx(i);
            break;
        case FMT_JUMP:
            b = GetJumpOffset(i);
            break;
        }

        if (TestOpMode(op, MODE_SETA) && a == reg) last = pc;
        if (TestOpMode(op, MODE_TEST)) {
            if (pc + 2 >= size) return 0;
            if (GetOpcode(p->code[pc + 1]) != OP_JMP) return 0;
        }

        switch (op) {
        case OP_LOADBOOL:
            if (c != 0 && pc + 2 >= size) return 0;
            break;
        case OP_LOADNIL:
            if (a <= reg && reg <= b) last = pc;
            break;
        case OP_GETUPVAL:
        case OP_SETUPVAL:
            if (b >= p->nups) return 0;
            break;
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
            if (p->k[b].tt != VL_TSTRING) return 0;
            break;
        case OP_NEWTABLE:
            if (!NewTableRequestFits(b, c)) return 0;
            break;
        case OP_CONCAT:
            if (c >= VL_RKCONST || b >= c) return 0;
            break;
        case OP_JMP: {
            int64_t dest;
            if (!JumpTargetInCode(p, pc, b, &dest)) return 0;
            // While naming a register, follow forward jumps so that a value
            // set on a path that was skipped is not taken for the last one.
            if (reg != VL_NO_REG && dest > pc && dest <= lastpc) pc = int(dest) - 1;
            break;
        }
        case OP_CALL:
        case OP_TAILCALL: {
            if (b != 0 && a + b - 1 >= frame) return 0;
            if (c == 0) {
                // All results are kept: only an instruction that takes
                // values up to the stack top may follow.
                if (pc + 1 >= size) return 0;
                const vlInstruction next = p->code[pc + 1];
                switch (GetOpcode(next)) {
                case OP_CALL:
                case OP_TAILCALL:
                case OP_RETURN:
                    if (GetArgB(next) != 0) return 0;
                    break;
                case OP_SETLISTO:
                    break;
                default:
                    return 0;
                }
            } else if (c >= 2 && a + c - 2 >= frame) {
                return 0;
            }
            if (reg >= a) last = pc;
            break;
        }
        case OP_RETURN:
            if (c == 0 && b >= 2 && a + b - 2 >= frame) return 0;
            break;
        case OP_FORLOOP: {
            int64_t dest;
            if (a + 2 >= frame) return 0;
            if (!JumpTargetInCode(p, pc, b, &dest)) return 0;
            break;
        }
        case OP_TFORPREP: {
            int64_t dest;
            if (a + 1 >= frame) return 0;
            if (!JumpTargetInCode(p, pc, b, &dest)) return 0;
            break;
        }
        case OP_TFORLOOP:
            // The iterator call is built in the three slots after the loop
            // variables R(A+2)..R(A+2+C).
            if (a + c + 5 >= frame) return 0;
            break;
        case OP_SETLIST:
            if (a + 1 + (b & 31) >= frame) return 0;
            break;
        case OP_CLOSURE: {
            if (b >= p->sizep) return 0;
            const int n = p->p[b]->nups;
            if (pc + n >= size) return 0;
            for (int j = 1; j <= n; j++) {
                const int pseudo = GetOpcode(p->code[pc + j]);
                if (pseudo != OP_GETUPVAL && pseudo != OP_MOVE) return 0;
            }
            break;
        }
        case OP_SELF:
            if (a + 1 >= frame) return 0;
            if (reg == a + 1) last = pc;
            break;
        default:
            break;
        }
    }
    return p->code[last];
}

int CheckCode(const vlProto* p) {
    return VerifyCode(p, p->sizecode, VL_NO_REG) != 0 ? 1 : 0;
}
