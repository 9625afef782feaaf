// What the VM needs from the runtime core above it: a few callbacks, set
// with one call, and the process-wide flags that the call machinery, the
// interpreter and the error raisers read.
//
// The defaults stand alone so that the VM runs without a runtime core (in
// tests and tools): a command's error code ends the running protected call,
// messages go to stderr, no script error callback exists.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vm/object.h"

struct vlHostInterface {
    // Called with a code of 1000 or more that a command handler returned:
    // returns 0 when the script is to go on (the call then gives nil
    // results); otherwise throws and does not return.
    int (*HandleCommandError)(vlState* L, int code);
    // Records where the error being raised happened (command name, line,
    // script name) from the call stack.
    void (*UpdateErrorLocation)(vlState* L);
    // Runs the script's RaiseOnError callback for a command's code: 0 when
    // the callback returned normally (the code is then dropped), otherwise
    // the code the callback raised.
    int (*CallErrorHandler)(vlState* L, int code);
    // Message and debug output (the call trace goes here).
    void (*ShowMessage)(const char* text);
    // Lower-cases a zero-terminated text in place (Latin-1).
    void (*StrLower)(char* text);
};

// The interface in use. Read directly on the VM's paths; change it only
// through vmSetHostInterface.
extern vlHostInterface vlHost;

// Installs host; a null member (or a null host) selects that member's
// default. Process-wide; set while no script runs.
void vmSetHostInterface(const vlHostInterface* host);

// The defaults, for hosts that replace only some members.
int DefaultHandleCommandError(vlState* L, int code);
void DefaultUpdateErrorLocation(vlState* L);
int DefaultCallErrorHandler(vlState* L, int code);
void DefaultShowMessage(const char* text);
void DefaultStrLower(char* text);

// ---------------------------------------------------------------------------
// Process-wide flags

// Ends the run at the next instruction. Set from a signal handler, so it is
// the one flag that must be atomic.
extern std::atomic<int> AbortRequested;
// Non-zero: every native call is shown through ShowMessage.
extern int32_t CallTraceFlag;
// Registry reference of the script's RaiseOnError callback; -1 when none.
extern int32_t ErrorHandlerRef;
// Number of event or error callbacks running now.
extern int32_t CallbackNesting;
// The code most recently returned by a command handler.
extern int32_t LastErrorCode;
// 1 while the RaiseOnError callback runs for a command's code.
extern int32_t InErrorHandler;

// Fills "%s" of an error text; always zero-terminated.
constexpr size_t VL_ERRORSTRING_SIZE = 1024;
extern char ErrorStringBuffer[VL_ERRORSTRING_SIZE];
// Copies text into ErrorStringBuffer, cut to its first 1023 characters.
void SetErrorString(const char* text);
// Appends text to ErrorStringBuffer, cut at the same limit.
void AppendErrorString(const char* text);

// Fills "%d" and "%ld" of an error text: the argument checkers store the
// number of the offending argument here before raising.
extern int32_t ErrorArgument;
void SetErrorArg(int32_t number);

// The system library's GetLastError handler: the one native call that does
// not clear LastErrorCode first. Null until that library registers it.
extern vlCFunction GetLastErrorHandler;
