// The host-callback interface of the VM and its stand-alone defaults, and
// the process-wide flags.

#include "vm/vmhost.h"

#include "vm/casetables.h"

#include <cstdio>
#include <cstring>

#include "vm/protect.h"

std::atomic<int> AbortRequested{0};
int32_t CallTraceFlag = 0;
int32_t ErrorHandlerRef = -1;
int32_t CallbackNesting = 0;
int32_t LastErrorCode = 0;
int32_t InErrorHandler = 0;
char ErrorStringBuffer[VL_ERRORSTRING_SIZE] = "";
int32_t ErrorArgument = 0;
vlCFunction GetLastErrorHandler = nullptr;

// ---------------------------------------------------------------------------
// Defaults

// Exit-on-error is on by default: the code becomes the error of the call.
int DefaultHandleCommandError(vlState* L, int code) {
    LastErrorCode = code;
    ThrowError(L, code);
}

void DefaultUpdateErrorLocation(vlState*) {}

// No callback to run: the code stands.
int DefaultCallErrorHandler(vlState*, int code) { return code; }

void DefaultShowMessage(const char* text) { std::fputs(text, stderr); }

// ASCII letters and the Latin-1 capitals (0xC0-0xDE except the
// multiplication sign 0xD7).
void DefaultStrLower(char* text) {
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p != 0; p++) *p = CaseToLower[*p];
}

namespace {

constexpr vlHostInterface kDefaultHost = {
    DefaultHandleCommandError, DefaultUpdateErrorLocation, DefaultCallErrorHandler,
    DefaultShowMessage,        DefaultStrLower,
};

}  // namespace

vlHostInterface vlHost = kDefaultHost;

void vmSetHostInterface(const vlHostInterface* host) {
    vlHostInterface h = host != nullptr ? *host : kDefaultHost;
    if (h.HandleCommandError == nullptr) h.HandleCommandError = kDefaultHost.HandleCommandError;
    if (h.UpdateErrorLocation == nullptr) h.UpdateErrorLocation = kDefaultHost.UpdateErrorLocation;
    if (h.CallErrorHandler == nullptr) h.CallErrorHandler = kDefaultHost.CallErrorHandler;
    if (h.ShowMessage == nullptr) h.ShowMessage = kDefaultHost.ShowMessage;
    if (h.StrLower == nullptr) h.StrLower = kDefaultHost.StrLower;
    vlHost = h;
}

// ---------------------------------------------------------------------------
// Error string

// Both accept a text that lies inside the buffer itself.
void SetErrorString(const char* text) {
    const size_t n = strnlen(text, VL_ERRORSTRING_SIZE - 1);
    std::memmove(ErrorStringBuffer, text, n);
    ErrorStringBuffer[n] = '\0';
}

void AppendErrorString(const char* text) {
    const size_t used = strnlen(ErrorStringBuffer, VL_ERRORSTRING_SIZE - 1);
    const size_t n = strnlen(text, VL_ERRORSTRING_SIZE - 1 - used);
    std::memmove(ErrorStringBuffer + used, text, n);
    ErrorStringBuffer[used + n] = '\0';
}

void SetErrorArg(int32_t number) { ErrorArgument = number; }
