// The interpreter loop and its process-wide GOSUB state.
#pragma once

#include <cstdint>

#include "vm/object.h"

// Runs the script frame that PrepareCall entered; returns the position of the
// first result of the function it was entered for, or nullptr when the
// activation ended early.
vlValue* ExecuteBytecode(vlState* L);

constexpr int VL_MAX_GOSUB = 4096;

// Instruction count a native handler leaves for a label jump before
// returning -1 or -2.
extern int32_t GosubDisplacement;
// Index of the instruction after the current CALL/TAILCALL, counted from the
// start of the code of the function the running activation was entered for.
extern int32_t CallInstructionIndex;
