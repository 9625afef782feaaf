// The debug interface (walking call frames, describing functions, reading
// and writing locals, hooks) and the two error raisers, which give every
// thrown ERR code its script line and, for "not found" errors, the name of
// the variable involved.
#pragma once

#include <cstdint>

#include "vm/object.h"
#include "vm/protect.h"
#include "vm/vstring.h"

// Hook mask bits.
constexpr uint8_t VL_HOOKMASK_CALL = 1;
constexpr uint8_t VL_HOOKMASK_RET = 2;
constexpr uint8_t VL_HOOKMASK_LINE = 4;
constexpr uint8_t VL_HOOKMASK_COUNT = 8;

// Hook events.
constexpr int VL_HOOKEVENT_CALL = 0;
constexpr int VL_HOOKEVENT_RET = 1;
constexpr int VL_HOOKEVENT_LINE = 2;
constexpr int VL_HOOKEVENT_COUNT = 3;
constexpr int VL_HOOKEVENT_TAILRET = 4;   // return from a lost tail call

struct vlDebugInfo {
    int32_t event;
    const char* name;        // "n": NULL when none is found
    const char* namewhat;    // "n": "global", "local", "field", "method" or ""
    const char* what;        // "S": "C", "main", "Vantaloom" or "tail"
    const char* source;      // "S"
    int32_t currentline;     // "l": -1 when there is none
    int32_t nups;            // "u"
    int32_t linedefined;     // "S": -1 for native functions
    char short_src[VL_IDSIZE];   // "S"
    int32_t i_ci;            // frame index; 0 for a lost tail call
};

// Finds the frame `level` calls below the running function (0 = itself) and
// stores its index in ar->i_ci. 0 when there is no such level.
int vmGetStack(vlState* L, int level, vlDebugInfo* ar);

// Fills the fields named by the letters of `what` (S, l, u, n, f) for the
// frame vmGetStack found, or for the function on top of the stack (popped)
// when `what` begins with '>'. "f" pushes the function. 0 when a letter is
// unknown (the others are still served).
int vmGetInfo(vlState* L, const char* what, vlDebugInfo* ar);

// Pushes local n (from 1) of the frame and returns its name; NULL and
// nothing pushed when there is no such active local.
const char* vmGetLocal(vlState* L, const vlDebugInfo* ar, int n);
// Pops the top value and stores it into local n; returns the name, or NULL
// (nothing stored) when there is no such local or its name begins with '('.
const char* vmSetLocal(vlState* L, const vlDebugInfo* ar, int n);

// Installs hook with the mask bits above and the count for count events; a
// NULL hook or a mask of 0 removes the hook. Returns 1.
int vmSetHook(vlState* L, vlHook hook, int mask, int count);
// Installs hook as vmSetHook(L, hook, VL_HOOKMASK_LINE, 0) does, but runs
// it only at every period-th line event, counted from now (the player's
// event pump). The debug interface reports it like any line hook; the next
// vmSetHook ends the period.
void vmSetPeriodicLineHook(vlState* L, vlHook hook, int period);
vlHook vmGetHook(vlState* L);
int vmGetHookMask(vlState* L);
int vmGetHookCount(vlState* L);

// Brings the saved position of every running script frame up to date;
// called before the first line hook. Then only the line starts and the
// jumps stop the interpreter, unless a count hook is installed.
void InitHookPositions(vlState* L);

// What register reg of a script frame holds: "local", "global", "field" or
// "method" and its name in *name, or NULL (native frames: always NULL).
const char* GetValueName(const vlCallInfo* ci, int reg, const char** name);

// The line of a frame's running instruction: -1 for native frames and
// before the first instruction, 0 when the prototype has no line
// information.
int FrameLine(const vlCallInfo* ci);

// Records the script line and the error location, then throws code.
[[noreturn]] void RaiseError(vlState* L, int code);

// Writes the name of the variable that produced the value in slot ("??"
// when it has none), followed by suffix, into the error string, then as
// RaiseError.
[[noreturn]] void RaiseNamedError(vlState* L, const vlValue* slot, int code, const char* suffix);
