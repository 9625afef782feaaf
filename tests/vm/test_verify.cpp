// The verifier as the debug interface uses it: finding the instruction that
// last set a register before a given instruction. Its accept/refuse rules
// are covered by the fixture table of the loader tests.

#include <gtest/gtest.h>

#include "vm/chunk_test_util.h"
#include "vm/verify.h"

using namespace chunktest;

namespace {

class VerifyTest : public ChunkVm {
protected:
    vlProto* LoadProto(const char* text) {
        int status = Load(L, Asm(text));
        EXPECT_EQ(status, 0);
        return status == 0 ? TopProto(L) : nullptr;
    }
};

TEST_F(VerifyTest, FindsTheLastSetterOfARegister) {
    vlProto* p = LoadProto(R"(
        GETGLOBAL r1 "f"        ; 0
        LOADK     r2 #1         ; 1
        MOVE      r3 r1         ; 2
        LOADNIL   r2 r4         ; 3
        SELF      r5 r1 "m"     ; 4  sets r5 and r6
        RETURN    r0 1          ; 5
    )");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VerifyCode(p, 5, 1), p->code[0]);
    EXPECT_EQ(VerifyCode(p, 2, 2), p->code[1]);
    EXPECT_EQ(VerifyCode(p, 5, 2), p->code[3]) << "LOADNIL sets its whole range";
    EXPECT_EQ(VerifyCode(p, 5, 4), p->code[3]);
    EXPECT_EQ(VerifyCode(p, 5, 5), p->code[4]);
    EXPECT_EQ(VerifyCode(p, 5, 6), p->code[4]) << "SELF sets A + 1";
    // Only instructions before the given index count.
    EXPECT_EQ(VerifyCode(p, 0, 1), p->code[5]);
    EXPECT_EQ(VerifyCode(p, 3, 3), p->code[2]);
    EXPECT_EQ(VerifyCode(p, 4, 3), p->code[3]);
    // A register nothing sets: the last instruction.
    EXPECT_EQ(VerifyCode(p, 5, 7), p->code[5]);
}

TEST_F(VerifyTest, CallSetsEveryRegisterFromA) {
    vlProto* p = LoadProto(R"(
        LOADK  r0 #1            ; 0
        LOADK  r3 #2            ; 1
        CALL   r2 1 2           ; 2
        RETURN r0 1             ; 3
    )");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VerifyCode(p, 3, 3), p->code[2]);
    EXPECT_EQ(VerifyCode(p, 3, 9), p->code[2]);
    EXPECT_EQ(VerifyCode(p, 3, 0), p->code[0]);
}

TEST_F(VerifyTest, ForwardJumpsAreFollowedWhileNamingARegister) {
    vlProto* p = LoadProto(R"(
        GETGLOBAL r0 "a"        ; 0
        JMP       skip          ; 1
        GETGLOBAL r0 "b"        ; 2  not on the path to 3
skip:   MOVE      r1 r0         ; 3
        GETGLOBAL r0 "c"        ; 4
        JMP       far           ; 5  target beyond the index asked about
        MOVE      r2 r0         ; 6
far:    RETURN    r0 1          ; 7
    )");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(VerifyCode(p, 3, 0), p->code[0]);
    // A jump past the index of interest is not followed: the scan goes on
    // linearly up to that index.
    EXPECT_EQ(VerifyCode(p, 6, 0), p->code[4]);
    // Without a register of interest every instruction is checked; the
    // result is the last CALL or, without one, the final RETURN.
    EXPECT_EQ(VerifyCode(p, p->sizecode, VL_NO_REG), p->code[7]);
    EXPECT_EQ(CheckCode(p), 1);
}

TEST_F(VerifyTest, SkippedCodeIsStillCheckedWithoutARegister) {
    // The JMP-follow rule must not let unchecked code through the loader.
    EXPECT_EQ(Load(L, Asm("JMP 1\n.framesize 1\nMOVE r9 r0\nRETURN r0 1")), ERR_BADBYTECODE);
}

}  // namespace
