// Error codes, their texts and the error location.
//
// Every failure is a number: 0 is success, 1000..1511 are the built-in codes
// (vm/errcodes.h), plug-ins register further codes from 1512 on. A code maps
// to a message id, the id to a built-in text that the player's catalog may
// replace. "%s" in a text is filled from ErrorStringBuffer, "%d" and "%ld"
// from ErrorArgument (both in vm/vmhost.h, set by the code that is about to
// fail). This layer also records where an error happened (command name,
// script line, script file), checks argument counts, decides what happens to
// a code that a command returns, and prints the progress and error reports.
//
// Main task only; nothing here is locked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vm/errcodes.h"
#include "vm/object.h"
#include "vm/protect.h"
#include "vm/vmhost.h"

// ---------------------------------------------------------------------------
// Codes and messages

constexpr int VL_FIRST_ERROR = 1000;
constexpr int VL_LAST_BUILTIN_ERROR = 1511;
constexpr int VL_FIRST_CUSTOM_ERROR = 1512;
constexpr size_t VL_ERRORCODE_COUNT = 512;
constexpr size_t VL_MESSAGE_COUNT = 688;
// Size of the buffers that receive error texts.
constexpr size_t VL_ERRORTEXT_SIZE = 1024;

// Message ids that code outside the error tables uses by number.
enum vlMessageId : int32_t {
    MSG_UNKNOWNERROR = 91,    // "Unknown error code!"
    MSG_CURRENTLINE = 92,     // "current line"
    MSG_OK = 94,              // "OK"
    MSG_DONE = 95,            // "done"
    MSG_OPENINGSCRIPT = 97,   // "Opening script %s"
    MSG_LOADINGANIM = 98,     // "Loading animation %s"
    MSG_PREPARINGDISPLAY = 99,
    MSG_COMPILING = 106,
    MSG_LOADINGPLUGIN = 107,  // "Loading plugin %s"
    MSG_FAILED = 108,         // "failed"
    MSG_STARTUPTITLE = 111,
    MSG_SCREENTOOSMALL = 112,
    MSG_SCREENSIZENEEDED = 114,
    MSG_CLOSESCREEN = 115,
    MSG_OPENFONT = 116,       // "Cannot open font %s with size %ld!"
    MSG_FILE = 194,           // "File"
    MSG_SKIPPED = 195,        // "skipped"
    MSG_OKCANCEL = 217,
    MSG_LOADINGSPRITE = 262,
    MSG_INFUNCTION = 280,     // "In function"
    MSG_OPENINGFILE = 286,
    MSG_LOADINGAPPLET = 287,  // "Loading applet %s"
    MSG_SELECTDISPLAYMODE = 288,
    MSG_DISPLAYMODEBUTTONS = 289,
    MSG_CANCEL = 307,
    MSG_CREDIT = 368,
    MSG_ANDACTION = 372,
    MSG_ERROR = 402,          // "Error"
    MSG_OPENINGFONT = 410,
    MSG_REASON = 616,         // "(Reason: %s)\n"
};

struct vlMessageText {
    uint32_t id;
    const char* text;
};

// Message id of each built-in code, indexed by code - 1000; -1 for the codes
// whose text the raiser writes into ErrorStringBuffer (ERR_OPENFONT,
// ERR_ERRORCALLED) and for ERR_CONFIG2, which nothing raises.
extern const int32_t ErrorMessageIdTable[VL_ERRORCODE_COUNT];
// The built-in texts, ids 0..687 in order. Ids no message uses yet have "".
extern const std::array<vlMessageText, VL_MESSAGE_COUNT> MessageTextTable;

// Where texts are looked up by id: the player's catalog once it is open;
// until then the lookup answers the default text. Another lookup (the
// catalog's, or a test's) is installed with SetCatalogLookup; NULL restores
// the default. Whatever it answers is used only when its placeholders match
// the built-in text's, so a translated text never becomes a format string
// with other arguments.
using vlCatalogLookup = const char* (*)(int32_t id, const char* defaultText);
void SetCatalogLookup(vlCatalogLookup lookup);

// The text of message id: the catalog's when compatible, else the built-in
// text; NULL for an id that has no built-in text and no usable catalog text.
const char* GetMessageText(int32_t id);

// 1 when candidate's placeholders are those of model, one for one: "%s",
// "%d" (or "%i") and "%ld" (or "%li") conversions of the same kinds and
// length in the same order (flags, width and precision may differ), and
// nothing else ("%%" is text). A text that matches can be formatted with the
// model's arguments.
int MessageFormatsMatch(const char* candidate, const char* model);

// Writes the text of an error code into buffer (size bytes, always
// terminated; callers give VL_ERRORTEXT_SIZE) and returns buffer. A text
// with a "%s" gets ErrorStringBuffer (only the file part for the file-error
// codes; a ":::chunk" name is first rewritten in place to its embedded file
// name); a text without one but with "%d" or "%ld" gets ErrorArgument; other
// texts are copied unchanged. Codes that no table knows give "Unknown error
// code!".
char* GetErrorText(int code, char* buffer, size_t size = VL_ERRORTEXT_SIZE);

// GetErrorText, then the error's script file (NULL when ErrorLocationFlag is
// clear) into *fileOut and its script line (0 when clear) into *lineOut,
// when they are given. vm may be NULL when neither is asked for. The file
// name stays valid until the next call.
char* GetErrorInfo(vlState* vm, int code, char* buffer, const char** fileOut, int32_t* lineOut,
                   size_t size = VL_ERRORTEXT_SIZE);

// ---------------------------------------------------------------------------
// Custom codes

struct vlCustomError {
    vlCustomError* next;
    char* text;   // a copy; NULL for none
};

extern vlCustomError* CustomErrorList;

// Appends a code with a copy of text; returns the code (1512 + the number of
// codes registered before), or ERR_MEM.
int RegisterCustomError(const char* text);
void FreeCustomErrors();
// Removes the last registered code when it is code (a plug-in that failed
// to start takes its codes back); 1 when removed, else 0.
int UnregisterLastCustomError(int code);

// ---------------------------------------------------------------------------
// Location and decisions

constexpr size_t VL_COMMANDNAME_SIZE = 128;
constexpr size_t VL_SCRIPTNAME_SIZE = 1024;

// The command or function in which the current error happened; "----" when
// none is recorded.
extern char CurrentCommandName[VL_COMMANDNAME_SIZE];
// The chunk name of the innermost script function found on the call stack;
// "?" until one is found.
extern char ScriptNameBuffer[VL_SCRIPTNAME_SIZE];
// Runtime attribute 12, initially 1: a command's error ends the run.
extern int32_t ExitOnErrorFlag;
// Runtime attribute 23: error reports carry file and line.
extern int32_t ErrorLocationFlag;
// Runtime attribute 2: no progress output on the console.
extern int32_t ConsoleOutputOff;

// CurrentCommandName "----" and CurrentScriptLine -1: no location recorded.
void ResetErrorLocation();

// Raises ERR_TOOMANYARGS when min and max are 0 and there are arguments,
// ERR_MISSINGPARAMTR with fewer than min, ERR_TOOMANYARGS with more than a
// positive max (a max of 0 with min above 0, or below 0, sets no bound).
// Returns vm.
vlState* CheckArgs(vlState* vm, int min, int max);

// For a code of 1000 or more that a command returned: records it in
// LastErrorCode and, with exit-on-error on, throws it as the error of the
// calling line (ending the run unless a callback is running); otherwise
// returns 0 and the script goes on.
int HandleCommandError(vlState* vm, int code);
// Set when HandleCommandError raised the abort flag (from clear) for the
// error it throws. A protected call that is no callback (a plug-in's) and
// catches that error clears the flag again, and the script goes on; a
// break or quit request, which sets the flag elsewhere, leaves this clear
// and still ends the run. Nothing runs between the throw and the catch
// that could take such a request.
extern bool AbortSetByCommandError;

// Fills CurrentCommandName, CurrentScriptLine and ScriptNameBuffer from the
// call stack.
void UpdateErrorLocation(vlState* vm);

// The line in the script file that CurrentScriptLine came from; -1 when no
// script range holds it.
int32_t GetScriptLine(vlState* vm);

// The final error requester: the message, and unless plain is set (or
// ErrorLocationFlag clear) the file, line and function of the error. The
// text goes to stderr; on a desktop a message box shows it too and its
// button is the answer, headless the answer is `buttons`.
int ShowRuntimeError(vlState* vm, const char* message, int plain, int buttons);

// The console report of a run's error: "file:line: text\n" when the error
// has a file, else "Error: text\n". Writes into out (size bytes) and returns
// it.
char* FormatErrorReport(vlState* vm, int code, char* out, size_t size);

// ---------------------------------------------------------------------------
// Progress output (suppressed while ConsoleOutputOff is set)

// "done", "failed" or "skipped" and a line feed: the end of a progress line.
void PrintDone();
void PrintFailed();
void PrintSkipped();
// format with each "%s" replaced by the display name of fileName (the
// embedded name of a ":::chunk" name, else its file part), "..." appended
// when dots is set. With fileName NULL the format is printed unchanged. The
// file name is printed as text, never interpreted.
void PrintProgressMessage(const char* format, const char* fileName, int dots);

// ---------------------------------------------------------------------------

// Installs the core's HandleCommandError, UpdateErrorLocation and StrLower
// into the VM's host interface; the other members stay as they are.
void InstallCoreHostInterface();
