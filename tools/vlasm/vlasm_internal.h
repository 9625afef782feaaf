// Pieces shared by the assembler and the disassembler: the chunk header
// constants, the operand syntax of each opcode, and the spelling of number
// and string literals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vm/opcodes.h"

namespace vlasm::detail {

inline constexpr uint8_t kSignature[4] = {0x1B, 'V', 'L', 'B'};
inline constexpr uint8_t kSizes[8] = {4, 4, 4, 6, 8, 9, 9, 8};
inline constexpr uint64_t kTestNumberBits = 0x417DF5E7689309B6ull;   // 31415926.535897933
inline constexpr uint64_t kQuietNanBits = 0x7FF8000000000000ull;

// Constant type bytes of the chunk format.
inline constexpr uint8_t kConstNil = 0, kConstNumber = 3, kConstString = 4;

// Which instruction field an operand fills.
enum class Field : uint8_t { A, B, C, Bx, SBx, Jump, Mode };

// What may be written for an operand.
enum class Kind : uint8_t {
    Reg,     // rN or an integer
    RK,      // rN, kN, a constant by value, or an integer
    Const,   // kN, a constant by value, or an integer (Bx)
    Upval,   // uN or an integer
    Int,     // an integer
    Func,    // a nested function's name or an integer (Bx)
    Target,  // a label or a signed offset
    JumpMode // an integer 0..3 or `gosub`
};

struct Operand {
    Field field;
    Kind kind;
};

struct OpSyntax {
    Operand ops[3];
    int count;      // operands that may be written
    int required;   // operands that must be written; the rest default to 0
};

inline OpSyntax SyntaxOf(int op) {
    constexpr Operand rA{Field::A, Kind::Reg}, iA{Field::A, Kind::Int};
    constexpr Operand rB{Field::B, Kind::Reg}, rkB{Field::B, Kind::RK}, iB{Field::B, Kind::Int},
        uB{Field::B, Kind::Upval};
    constexpr Operand rC{Field::C, Kind::Reg}, rkC{Field::C, Kind::RK}, iC{Field::C, Kind::Int};
    constexpr Operand kBx{Field::Bx, Kind::Const}, iBx{Field::Bx, Kind::Int}, fBx{Field::Bx, Kind::Func};
    constexpr Operand tS{Field::SBx, Kind::Target};
    switch (op) {
        case OP_MOVE: case OP_LOADNIL: case OP_UNM: case OP_NOT: case OP_BNOT:
            return {{rA, rB, iC}, 3, 2};
        case OP_LOADK: case OP_GETGLOBAL: case OP_SETGLOBAL:
            return {{rA, kBx, {}}, 2, 2};
        case OP_LOADBOOL: case OP_RETURN:
            return {{rA, iB, iC}, 3, 2};
        case OP_GETUPVAL: case OP_SETUPVAL:
            return {{rA, uB, iC}, 3, 2};
        case OP_GETTABLE: case OP_SELF:
            return {{rA, rB, rkC}, 3, 3};
        case OP_NEWTABLE: case OP_CLOSE:
            return {{rA, iB, iC}, 3, 1};
        case OP_CONCAT:
            return {{rA, rB, rC}, 3, 3};
        case OP_JMP:
            return {{{Field::Jump, Kind::Target}, {Field::Mode, Kind::JumpMode}, {}}, 2, 1};
        case OP_EQ: case OP_LT: case OP_LE:
            return {{iA, rkB, rkC}, 3, 3};
        case OP_TEST:
            return {{rA, rB, iC}, 3, 3};
        case OP_CALL: case OP_TAILCALL: case OP_TFORLOOP:
            return {{rA, iB, iC}, 3, 3};
        case OP_FORLOOP: case OP_TFORPREP:
            return {{rA, tS, {}}, 2, 2};
        case OP_SETLIST: case OP_SETLISTO:
            return {{rA, iBx, {}}, 2, 2};
        case OP_CLOSURE:
            return {{rA, fBx, {}}, 2, 2};
        default:  // SETTABLE and the arithmetic opcodes
            return {{rA, rkB, rkC}, 3, 3};
    }
}

// Inclusive range of the values a field can hold (signed offsets for the
// jump fields).
inline void FieldRange(Field f, int64_t& lo, int64_t& hi) {
    switch (f) {
        case Field::A: lo = 0; hi = 255; return;
        case Field::B: case Field::C: lo = 0; hi = 511; return;
        case Field::Bx: lo = 0; hi = VL_MAXARG_BX; return;
        case Field::SBx: lo = -VL_BIAS_SBX; hi = int64_t(VL_MAXARG_BX) - VL_BIAS_SBX; return;
        case Field::Jump: lo = -VL_BIAS_SJ; hi = int64_t(VL_MAXARG_SJ) - VL_BIAS_SJ; return;
        case Field::Mode: lo = 0; hi = 3; return;
    }
    lo = hi = 0;
}

inline int64_t GetField(vlInstruction w, Field f) {
    switch (f) {
        case Field::A: return GetArgA(w);
        case Field::B: return GetArgB(w);
        case Field::C: return GetArgC(w);
        case Field::Bx: return GetArgBx(w);
        case Field::SBx: return GetArgSBx(w);
        case Field::Jump: return GetJumpOffset(w);
        case Field::Mode: return GetJumpMode(w);
    }
    return 0;
}

// Stores a value already checked against FieldRange.
inline vlInstruction SetField(vlInstruction w, Field f, int64_t v) {
    auto put = [&](int pos, uint32_t mask, uint32_t value) {
        return (w & ~(mask << pos)) | ((value & mask) << pos);
    };
    switch (f) {
        case Field::A: return put(VL_POS_A, 0xFF, uint32_t(v));
        case Field::B: return put(VL_POS_B, 0x1FF, uint32_t(v));
        case Field::C: return put(VL_POS_C, 0x1FF, uint32_t(v));
        case Field::Bx: return put(VL_POS_C, VL_MAXARG_BX, uint32_t(v));
        case Field::SBx: return put(VL_POS_C, VL_MAXARG_BX, uint32_t(v + VL_BIAS_SBX));
        case Field::Jump: return put(VL_POS_C, VL_MAXARG_SJ, uint32_t(v + VL_BIAS_SJ));
        case Field::Mode: return put(30, 3, uint32_t(v));
    }
    return w;
}

// Literal spelling, shared so that what the disassembler writes is exactly
// what the assembler reads.
std::optional<int64_t> ParseInteger(std::string_view tok);
std::optional<uint64_t> ParseNumberBits(std::string_view tok);   // the double's bit pattern
std::string FormatNumber(uint64_t bits);
std::string FormatStored(std::string_view stored);   // a string record's bytes, terminator included
std::string FormatName(std::string_view stored);     // identifier when possible, else as FormatStored
bool IsIdentifier(std::string_view s);
bool IsOperandLike(std::string_view s);               // r5, k5, u5

}  // namespace vlasm::detail
