// The interpreter loop and its process-wide GOSUB state.
#pragma once

#include <cstdint>

#include "vm/object.h"

// Runs the script frame that PrepareCall entered; returns the position of the
// first result of the function it was entered for, or nullptr when the
// activation ended early.
vlValue* ExecuteBytecode(vlState* L);

// Builds the op words the interpreter runs from a loaded and verified
// prototype's code, when the prototype first runs (so that they are made
// from its code as it is then).
void BuildOps(vlState* L, vlProto* p);

// Tests: while on, op words made from then on use only the general path of
// every instruction (the opcode's own handler; calls through PrepareCall
// and returns through FinishCall), so that a program can be run both ways
// and the answers compared.
void SetGeneralOps(bool on);

constexpr int VL_MAX_GOSUB = 4096;

// One pending GOSUB: where to resume, and the function and frame that took
// it. A return from a subroutine only resumes when it runs in that same
// frame and function, so it can never continue in another function's code;
// the entries of a frame go when the frame ends (return, tail call, error,
// abort).
struct vlGosubEntry {
    const vlInstruction* resume;
    const vlProto* proto;
    int32_t frame;             // index in the thread's frame array
};

// The pending GOSUB returns of the whole process, shared by all activations.
struct vlGosubStack {
    int32_t count;
    vlGosubEntry entries[VL_MAX_GOSUB];
};
extern vlGosubStack GosubStack;

// Drops the pending GOSUB returns of frames above frameIndex: those frames
// have ended or were abandoned by an error or an abort.
void TrimGosubStack(vlState* L, int frameIndex);

// Instruction count a native handler leaves for a label jump before
// returning -1 or -2.
extern int32_t GosubDisplacement;
// Index of the instruction after the current CALL/TAILCALL in the running
// function's code. Label jumps are honoured only while that function is the
// one the activation was entered for, so the index is then counted from the
// start of that function's code (for the main chunk: the numbering of the
// label table).
extern int32_t CallInstructionIndex;
