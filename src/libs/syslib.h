// The system library: the program-wide constant table (the general
// constants and the name of every error code), the commands that steer
// error handling (RaiseOnError, ExitOnError, GetLastError, Error, Assert,
// GetErrorName), End, GetVersion, GetSystemInfo and the debug output
// commands, together with the table, iteration, sorting and object-data
// commands of tablelib.h and the timer, date, requester, clipboard, icon,
// catalog and program-information commands (syslib_internal.h).
//
// Registration installs CallErrorHandler into the VM's host interface: the
// VM calls it after a command returned an error code while a RaiseOnError
// callback is installed and no other callback runs.
//
// Main task only.
#pragma once

#include "vm/auxlib.h"
#include "vm/object.h"

// The NULL-terminated command table, in registration order.
extern const vlCommandEntry vlSystemCommands[];
// The NULL-terminated constant table: the general constants, then ERR_NONE
// and every built-in error code in ascending order.
extern const vlConstantEntry vlSystemConstants[];

// The handler of GetLastError, which the VM recognises by its address.
int GetLastErrorCommand(vlState* L);

// Installs the commands into the globals, records the table under the
// library name "system", registers the constants, makes GetLastError the
// handler the VM does not clear LastErrorCode for, and installs
// CallErrorHandler into the host interface. Returns 0 or ERR_MEM.
int InitSystemLib(vlState* L);
// Frees every timer, closes the script's catalog, forgets the requesters'
// last paths and releases the RaiseOnError callback. Returns 0.
int CleanupSystemLib(vlState* L);

// Runs the script's RaiseOnError callback for a command's code with the
// arguments (code, message text, command name, script line) as a script
// callback. 0 when it returned normally (the command then counts as
// succeeded without results), else the code raised inside it.
int CallErrorHandler(vlState* L, int code);

// A new copy of text (to be released with std::free) in which every "%" is
// doubled, for handing formatted text to a printf-style output; NULL when
// the text is empty, holds no "%", or memory runs out (the caller then uses
// its text unchanged).
char* EscapePercent(const char* text);
