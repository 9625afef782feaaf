// Temporary stand-in until the interpreter loop lands.
#include "vm/execute.h"

int32_t GosubDisplacement = 0;
int32_t CallInstructionIndex = 0;

vlValue* ExecuteBytecode(vlState*) { return nullptr; }
