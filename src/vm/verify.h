// The bytecode verifier: lets the interpreter trust register numbers,
// constant indices and jump targets of loaded code.
#pragma once

#include "vm/object.h"

// 0 when a rule fails; otherwise the instruction that last set `reg` before
// `lastpc` (reg 255: no register of interest).
vlInstruction VerifyCode(const vlProto* p, int lastpc, int reg);
int CheckCode(const vlProto* p);

constexpr int VL_NO_REG = 255;
