// The 32-bit instruction word, its operand fields and the per-opcode mode
// table. Header-only so that the bytecode tools share one definition with the
// loader, the verifier and the interpreter.
#pragma once

#include <cstdint>

using vlInstruction = uint32_t;

enum vlOpcode : uint8_t {
    OP_MOVE = 0,
    OP_LOADK,
    OP_LOADBOOL,
    OP_LOADNIL,
    OP_GETUPVAL,
    OP_GETGLOBAL,
    OP_GETTABLE,
    OP_SETGLOBAL,
    OP_SETUPVAL,
    OP_SETTABLE,
    OP_NEWTABLE,
    OP_ADD,
    OP_SUB,
    OP_MUL,
    OP_DIV,
    OP_DIVINT,
    OP_MOD,
    OP_SHL,
    OP_SHR,
    OP_BOR,
    OP_BAND,
    OP_BXOR,
    OP_POW,
    OP_UNM,
    OP_NOT,
    OP_BNOT,
    OP_CONCAT,
    OP_JMP,
    OP_EQ,
    OP_LT,
    OP_LE,
    OP_TEST,
    OP_CALL,
    OP_TAILCALL,
    OP_RETURN,
    OP_FORLOOP,
    OP_TFORLOOP,
    OP_TFORPREP,
    OP_SETLIST,
    OP_SETLISTO,
    OP_CLOSE,
    OP_CLOSURE,
    OP_SELF,
};

constexpr int VL_NUM_OPCODES = 43;

// Operand formats (low two bits of the mode byte).
enum vlOpFormat : uint8_t { FMT_ABC = 0, FMT_ABX = 1, FMT_ASBX = 2, FMT_JUMP = 3 };

// Mode byte property bits.
constexpr uint8_t MODE_BREG = 0x04;     // B is a register
constexpr uint8_t MODE_BRK = 0x08;      // B is a register-or-constant
constexpr uint8_t MODE_CRK = 0x10;      // C is a register-or-constant
constexpr uint8_t MODE_SETA = 0x20;     // writes register A
constexpr uint8_t MODE_KBX = 0x40;      // Bx indexes the constant table
constexpr uint8_t MODE_TEST = 0x80;     // a test, always followed by a JMP

inline constexpr uint8_t vlOpModes[VL_NUM_OPCODES] = {
    0x24, 0x61, 0x20, 0x24, 0x20, 0x61, 0x34, 0x41, 0x00, 0x18, 0x20,
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38,
    0x24, 0x24, 0x24, 0x34, 0x03, 0x98, 0x98, 0x98, 0xA4, 0x00, 0x00, 0x00,
    0x02, 0x80, 0x02, 0x01, 0x01, 0x00, 0x21, 0x34,
};

inline constexpr const char* vlOpNames[VL_NUM_OPCODES] = {
    "MOVE",     "LOADK",   "LOADBOOL", "LOADNIL",  "GETUPVAL", "GETGLOBAL", "GETTABLE",
    "SETGLOBAL", "SETUPVAL", "SETTABLE", "NEWTABLE", "ADD",     "SUB",       "MUL",
    "DIV",      "DIVINT",  "MOD",      "SHL",      "SHR",      "BOR",       "BAND",
    "BXOR",     "POW",     "UNM",      "NOT",      "BNOT",     "CONCAT",    "JMP",
    "EQ",       "LT",      "LE",       "TEST",     "CALL",     "TAILCALL",  "RETURN",
    "FORLOOP",  "TFORLOOP", "TFORPREP", "SETLIST", "SETLISTO", "CLOSE",     "CLOSURE",
    "SELF",
};

// Field layout: opcode bits 0-5, C bits 6-14, B bits 15-23, A bits 24-31;
// Bx is bits 6-23; the jump offset bits 6-29 and the jump mode bits 30-31.
constexpr int VL_SIZE_OP = 6, VL_SIZE_A = 8, VL_SIZE_B = 9, VL_SIZE_C = 9;
constexpr int VL_POS_C = 6, VL_POS_B = 15, VL_POS_A = 24;
constexpr uint32_t VL_MAXARG_BX = (1u << 18) - 1;
constexpr int VL_BIAS_SBX = 131071;        // sBx = Bx - 131071
constexpr int VL_BIAS_SJ = 8388607;        // jump offset = field - 8388607
constexpr uint32_t VL_MAXARG_SJ = (1u << 24) - 1;
constexpr int VL_JUMPMODE_GOSUB = 2;

// Registers per frame, and the first RK operand that names a constant.
constexpr int VL_MAXSTACK = 250;
constexpr int VL_RKCONST = 250;

constexpr inline int GetOpcode(vlInstruction i) { return int(i & 0x3F); }
constexpr inline int GetArgA(vlInstruction i) { return int(i >> VL_POS_A); }
constexpr inline int GetArgB(vlInstruction i) { return int((i >> VL_POS_B) & 0x1FF); }
constexpr inline int GetArgC(vlInstruction i) { return int((i >> VL_POS_C) & 0x1FF); }
constexpr inline int GetArgBx(vlInstruction i) { return int((i >> VL_POS_C) & VL_MAXARG_BX); }
constexpr inline int GetArgSBx(vlInstruction i) { return GetArgBx(i) - VL_BIAS_SBX; }
constexpr inline int GetJumpOffset(vlInstruction i) { return int((i >> VL_POS_C) & VL_MAXARG_SJ) - VL_BIAS_SJ; }
constexpr inline int GetJumpMode(vlInstruction i) { return int(i >> 30); }

constexpr inline vlOpFormat GetOpFormat(int op) { return vlOpFormat(vlOpModes[op] & 3); }
constexpr inline bool TestOpMode(int op, uint8_t bit) { return (vlOpModes[op] & bit) != 0; }

constexpr inline vlInstruction CreateABC(int op, int a, int b, int c) {
    return vlInstruction(op) | (vlInstruction(a) << VL_POS_A) | (vlInstruction(b & 0x1FF) << VL_POS_B) |
           (vlInstruction(c & 0x1FF) << VL_POS_C);
}
constexpr inline vlInstruction CreateABx(int op, int a, uint32_t bx) {
    return vlInstruction(op) | (vlInstruction(a) << VL_POS_A) | ((bx & VL_MAXARG_BX) << VL_POS_C);
}
constexpr inline vlInstruction CreateAsBx(int op, int a, int sbx) {
    return CreateABx(op, a, uint32_t(sbx + VL_BIAS_SBX));
}
constexpr inline vlInstruction CreateJump(int offset, int mode) {
    return vlInstruction(OP_JMP) | ((uint32_t(offset + VL_BIAS_SJ) & VL_MAXARG_SJ) << VL_POS_C) |
           (vlInstruction(mode & 3) << 30);
}

constexpr inline bool IsRKConstant(int x) { return x >= VL_RKCONST; }
