// The math library: the standard functions over doubles, integer commands
// (bit tests and changes, shifts and rotations at 8, 16 and 32 bits, width
// casts), rounding, clamping, wrapping and random numbers. Angles are in
// radians.
//
// Random numbers come from the drand48 generator. Both runtime generators
// (rand and drand48) are seeded at registration from the calendar time in
// seconds, or, when the environment variable VANTALOOM_RANDOM_SEED holds a
// number, from that number, so that a run's random effects can be
// reproduced.
#pragma once

#include "vm/auxlib.h"
#include "vm/object.h"

// The NULL-terminated command table, in registration order (48 commands).
extern const vlCommandEntry vlMathCommands[];
// The library's constants: PI.
extern const vlConstantEntry vlMathConstants[];

// The environment variable that fixes the random seed.
constexpr const char* VL_RANDOM_SEED_VAR = "VANTALOOM_RANDOM_SEED";

// Seeds both generators as described above.
void SeedRandomGenerators();

// Installs the commands into the globals, records the table under the
// library name "math", registers the constants and seeds the generators.
// Returns 0 or ERR_MEM.
int InitMathLib(vlState* L);
