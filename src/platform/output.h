// The script's public message port and the program's message output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/port.h"
#include "host/sockport.h"

// What a debugger's port receives from the message output; it must reply
// each one.
struct vlDebugMessage {
    vlhost::Message msg;
    char sender[32];  // "Vantaloom"
    char* text;       // zero-terminated copy of the output text
    uint32_t length;  // without the terminator
};

// A public port of the calling task under a name, reachable from other
// processes too (host/sockport.h): every name is one of a namespace that
// the script's message port, its ARexx port and other programs' ports
// share.
struct vlPublicPort {
    vlhost::MsgPort* port = nullptr;
    std::unique_ptr<vlhost::PortListener> listener;
};
// Opens it: 0, ERR_PORTNOTAVAIL when a port of that name exists here or
// in another process (the name goes into the error string), or
// ERR_CREATEPORT.
int OpenPublicPort(const char* name, vlPublicPort* out);
// Stops receiving, takes the name away, hands every message still queued
// to release and deletes the port. Nothing when it is not open.
void ClosePublicPort(vlPublicPort* port, void (*release)(vlhost::Message*));

// Creates the script's public port (replacing its previous one): 0,
// ERR_PORTNOTAVAIL when a port of that name exists (the name goes into the
// error string), or ERR_CREATEPORT. The port can also be reached from other
// processes.
int CreateNamedPort(const char* name);
// Sends text to the public port of that name, of this process or another:
// 0, ERR_WRONGUSAGE for the script's own port, ERR_MEM, ERR_USERABORT (a
// break or quit while another program's port was slow to take it), or
// ERR_FINDPORT (the name goes into the error string; also for another
// program's port that did not take the text in time).
int SendPortMessage(const char* name, const char* text);
// Takes the next message of the script's port: a new block holding 'x', a
// zero byte, then the text and its terminator; its size goes to *length.
// NULL when there is no port, no message or no memory. FreeMemory frees it.
char* GetUserPortMessage(char** buffer, size_t* length);
// Removes the script's port and frees the messages still queued on it.
void DeleteNamedPort();

// A public port may receive texts (SendMessage, a socket port's text),
// debug output and commands (rexx.h). The text a message carries (its
// command for a command), and its release: a command is answered with
// return code 0 and no result text (or freed when its sender wants no
// answer), debug output is replied, a text is freed.
const char* PortMessageText(vlhost::Message* msg);
void ReleasePortMessage(vlhost::Message* msg);

// Interprets the DEBUGDEVICE value: "@rexx:" and a port name, "@stdout",
// "@serial"; anything else changes nothing.
void SetOutputTarget(const char* value);
// Without another target, message output goes to the console: the
// terminal's error stream. Returns 0.
int OpenOutputConsole();
// Closes the console; without a debug port or serial output, later output
// goes to standard output.
void CloseOutputConsole();
// Formats one text from format and its arguments and emits it on the
// output target. Main task.
void ShowMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ShowMessageV(const char* format, va_list args);
// Emits text as it is.
void ShowMessageText(const char* text);
// Formatted output to the serial debug output (standard error here).
void SerialPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One character of the console, or -1.
int ReadConsoleChar();
// Output target state, for the platform attributes: 1 when output goes
// neither to standard output nor to the serial output; 1 when the last
// text ended with a line feed.
int OutputGoesToConsole();
int LastOutputEndedWithLineFeed();
// Waits for the debug port's outstanding replies and frees the reply port
// and the target state (shut-down).
void CloseOutputTarget();
// The signal bit of the script's port, for the main wait (0 without one).
uint32_t ScriptPortWaitMask();
