// Error texts, custom codes, the error location, the command-error decision
// and the progress and error reports.

#include "core/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/libnames.h"
#include "core/scriptrange.h"
#include "core/textutil.h"
#include "platform/requester.h"
#include "vm/arith.h"
#include "vm/auxlib.h"
#include "vm/debug.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

char CurrentCommandName[VL_COMMANDNAME_SIZE] = "----";
char ScriptNameBuffer[VL_SCRIPTNAME_SIZE] = "?";
int32_t ExitOnErrorFlag = 1;
int32_t ErrorLocationFlag = 0;
int32_t ConsoleOutputOff = 0;
vlCustomError* CustomErrorList = nullptr;

namespace {

constexpr char kNoCommand[] = "----";
constexpr char kChunkPrefix[] = ":::chunk";
constexpr size_t kChunkPrefixLength = sizeof(kChunkPrefix) - 1;
constexpr size_t kDisplayNameSize = 256;

const char* DefaultCatalogLookup(int32_t, const char* defaultText) { return defaultText; }
vlCatalogLookup gCatalogLookup = DefaultCatalogLookup;

// Copies src into dst (size bytes), cut to fit; always terminated.
void CopyText(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    const size_t n = strnlen(src, size - 1);
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

// Message output: the VM's host channel carries plain text, so nothing the
// program prints here is ever read as a format.
void Emit(const char* text) { vlHost.ShowMessage(text); }

// ---------------------------------------------------------------------------
// Placeholders
//
// Texts are never handed to printf whole: a catalog text or a plug-in's
// custom text could hold any conversion. Each conversion is parsed here and
// only the ones of the kind being filled ("%s" or "%d"/"%ld", with a few
// flags, a width and a precision) are formatted, from a spec rebuilt out of
// the checked characters and with an argument of the matching type.

enum class Conv { None, String, Number, Other };

struct Spec {
    Conv kind;
    size_t length;   // characters of the conversion, "%" included
    bool isLong;
};

constexpr size_t kMaxDigits = 3;
constexpr size_t kMaxSpecLength = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The conversion at p, where p[0] is "%" and p[1] is not.
Spec ParseConversion(const char* p) {
    size_t i = 1;
    bool onlyMinus = true;
    while (p[i] != '\0' && std::strchr("-+ #0", p[i]) != nullptr) {
        if (p[i] != '-') onlyMinus = false;
        i++;
    }
    const bool hashFlag = std::memchr(p + 1, '#', i - 1) != nullptr;
    size_t digits = 0;
    while (IsDigit(p[i])) i++, digits++;
    bool digitsOk = digits <= kMaxDigits;
    if (p[i] == '.') {
        i++;
        digits = 0;
        while (IsDigit(p[i])) i++, digits++;
        digitsOk = digitsOk && digits <= kMaxDigits;
    }
    bool isLong = false;
    if (p[i] == 'l') {
        isLong = true;
        i++;
    }
    const char c = p[i];
    if (c == '\0') return {Conv::Other, i, isLong};   // the text ends inside it
    i++;
    Conv kind = Conv::Other;
    if (digitsOk && i < kMaxSpecLength) {
        if (c == 's' && !isLong && onlyMinus) kind = Conv::String;
        else if ((c == 'd' || c == 'i') && !hashFlag) kind = Conv::Number;
    }
    return {kind, i, isLong};
}

// The next conversion at or after *p ("%%" is text); kind None at the end.
Spec NextConversion(const char** p) {
    const char* s = *p;
    for (;;) {
        s = std::strchr(s, '%');
        if (s == nullptr) {
            *p = nullptr;
            return {Conv::None, 0, false};
        }
        if (s[1] == '%') {
            s += 2;
            continue;
        }
        const Spec spec = ParseConversion(s);
        *p = s + spec.length;
        return spec;
    }
}

bool HasConversion(const char* text, Conv kind) {
    const char* p = text;
    while (p != nullptr) {
        const Spec s = NextConversion(&p);
        if (s.kind == kind) return true;
    }
    return false;
}

// Writes text into out with every conversion of kind fill replaced by its
// argument; "%%" becomes "%", other conversions stay as written.
void FillPlaceholders(char* out, size_t size, const char* text, Conv fill, const char* string, int32_t number) {
    if (size == 0) return;
    size_t w = 0;
    auto put = [&](const char* s, size_t n) {
        n = std::min(n, size - 1 - w);
        std::memcpy(out + w, s, n);
        w += n;
    };
    const char* p = text;
    while (*p != '\0' && w < size - 1) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            const size_t n = q != nullptr ? size_t(q - p) : std::strlen(p);
            put(p, n);
            p += n;
            continue;
        }
        if (p[1] == '%') {
            put("%", 1);
            p += 2;
            continue;
        }
        const Spec s = ParseConversion(p);
        if (s.kind == fill && (fill == Conv::String || fill == Conv::Number)) {
            char spec[kMaxSpecLength];
            std::memcpy(spec, p, s.length);
            spec[s.length] = '\0';
            int n;
            if (fill == Conv::String) n = std::snprintf(out + w, size - w, spec, string);
            else if (s.isLong) n = std::snprintf(out + w, size - w, spec, long{number});
            else n = std::snprintf(out + w, size - w, spec, int{number});
            if (n > 0) w = std::min(w + size_t(n), size - 1);
        } else {
            put(p, s.length);
        }
        p += s.length;
    }
    out[w] = '\0';
}

// ---------------------------------------------------------------------------
// File names in texts

// The characters after the first "*" up to the next "/" of a ":::chunk"
// name, as a pointer and length; false when the name is no such name.
bool EmbeddedChunkName(const char* name, const char** start, size_t* length) {
    if (std::strncmp(name, kChunkPrefix, kChunkPrefixLength) != 0) return false;
    const char* star = std::strchr(name, '*');
    if (star == nullptr) return false;
    const char* slash = std::strchr(star + 1, '/');
    if (slash == nullptr) return false;
    *start = star + 1;
    *length = size_t(slash - (star + 1));
    return true;
}

// The file part shown for a path: after the last "/" or "\", else after the
// first ":", else the whole; a name of 0 or 1 characters is used whole.
const char* FilePartOf(const char* path) {
    if (path[0] == '\0' || path[1] == '\0') return path;
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') last = p;
    }
    if (last != nullptr) return last + 1;
    const char* colon = std::strchr(path, ':');
    return colon != nullptr ? colon + 1 : path;
}

// The name shown for a file: the embedded name of a ":::chunk" name, else
// its file part; cut to fit out.
void DisplayNameOf(const char* name, char* out, size_t size) {
    const char* start;
    size_t length;
    if (EmbeddedChunkName(name, &start, &length)) {
        length = std::min(length, size - 1);
        std::memcpy(out, start, length);
        out[length] = '\0';
    } else {
        CopyText(out, size, FilePartOf(name));
    }
}

bool IsFileErrorCode(int code) {
    switch (code) {
    case ERR_LOADPICTURE:
    case ERR_READFILE:
    case ERR_OPENSOUND:
    case ERR_NOALPHA:
    case ERR_OPENANIM2:
    case ERR_OPENSOUND2:
    case ERR_LOADPICTURE2:
    case ERR_IMAGEERROR:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Where the error is

void ReadScriptRegistry(vlState* vm, char* out, size_t size) { CopyText(out, size, GetRegistryString(vm, "script")); }

bool RunsFromRanges(const char* script) { return std::strcmp(script, ":none:") == 0; }

// The range holding CurrentScriptLine of the innermost script; NULL when none.
const vlScriptRange* RangeOfError() {
    const char* name = ScriptNameBuffer[0] == '?' ? "" : ScriptNameBuffer;
    for (const vlScriptRange* r = ScriptRanges; r != nullptr; r = r->next) {
        const bool holdsLine = r->firstLine <= CurrentScriptLine && CurrentScriptLine <= r->lastLine;
        if (holdsLine && std::strcmp(r->sourceId, name) == 0) return r;
    }
    return nullptr;
}

char gErrorFileName[VL_SCRIPTNAME_SIZE];

// The script file of the error: the file of its range when the applet's
// chunk runs ("---" when no range holds the line), else the script's name.
const char* ErrorFileName(vlState* vm) {
    ReadScriptRegistry(vm, gErrorFileName, sizeof(gErrorFileName));
    if (RunsFromRanges(gErrorFileName)) {
        const vlScriptRange* r = RangeOfError();
        CopyText(gErrorFileName, sizeof(gErrorFileName), r != nullptr ? r->fileName : "---");
    }
    return gErrorFileName;
}

void SetCommandName(const char* name) { CopyText(CurrentCommandName, sizeof(CurrentCommandName), name); }

// The error requester: the text always goes to stderr; on a desktop the
// user also sees it in a message box, whose button is the answer. Headless
// no box opens and the answer queue is left to the script's requests.
int EasyRequest(const char* title, const char* body, int defaultAnswer) {
    std::fprintf(stderr, "%s: %s\n", title, body);
    if (!DesktopRequesters()) return defaultAnswer;
    return ShowEasyRequest(nullptr, title, body, nullptr);
}

// A message text that is never NULL.
const char* Message(int32_t id) {
    const char* t = GetMessageText(id);
    return t != nullptr ? t : "";
}

void PrintEndOfLine(int32_t id) {
    if (ConsoleOutputOff != 0) return;
    char line[256];
    std::snprintf(line, sizeof(line), "%s\n", Message(id));
    Emit(line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

void SetCatalogLookup(vlCatalogLookup lookup) { gCatalogLookup = lookup != nullptr ? lookup : DefaultCatalogLookup; }

int MessageFormatsMatch(const char* candidate, const char* model) {
    if (candidate == nullptr) return 0;
    if (model == nullptr) model = "";
    const char* a = candidate;
    const char* b = model;
    for (;;) {
        const Spec x = a != nullptr ? NextConversion(&a) : Spec{Conv::None, 0, false};
        const Spec y = b != nullptr ? NextConversion(&b) : Spec{Conv::None, 0, false};
        if (x.kind == Conv::Other || x.kind != y.kind || x.isLong != y.isLong) return 0;
        if (x.kind == Conv::None) return 1;
    }
}

const char* GetMessageText(int32_t id) {
    const char* builtin = id >= 0 && size_t(id) < VL_MESSAGE_COUNT ? MessageTextTable[id].text : nullptr;
    const char* text = gCatalogLookup(id, builtin);
    if (text == builtin) return builtin;
    return MessageFormatsMatch(text, builtin) ? text : builtin;
}

char* GetErrorText(int code, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    const char* text = nullptr;
    if (code >= VL_FIRST_CUSTOM_ERROR) {
        const vlCustomError* e = CustomErrorList;
        for (int k = code - VL_FIRST_CUSTOM_ERROR; e != nullptr && k > 0; k--) e = e->next;
        if (e != nullptr) text = e->text;
    } else if (code == ERR_OPENFONT || code == ERR_ERRORCALLED) {
        // The raiser wrote the finished message.
        CopyText(buffer, size, ErrorStringBuffer);
        return buffer;
    } else if (code >= VL_FIRST_ERROR) {
        const int32_t id = ErrorMessageIdTable[code - VL_FIRST_ERROR];
        if (id >= 0) text = GetMessageText(id);
    }
    if (text == nullptr) text = Message(MSG_UNKNOWNERROR);

    if (HasConversion(text, Conv::String)) {
        const char* start;
        size_t length;
        const char* arg = ErrorStringBuffer;
        if (EmbeddedChunkName(ErrorStringBuffer, &start, &length)) {
            std::memmove(ErrorStringBuffer, start, length);
            ErrorStringBuffer[length] = '\0';
        } else if (IsFileErrorCode(code)) {
            arg = FilePartOf(ErrorStringBuffer);
        }
        FillPlaceholders(buffer, size, text, Conv::String, arg, 0);
    } else if (HasConversion(text, Conv::Number)) {
        FillPlaceholders(buffer, size, text, Conv::Number, nullptr, ErrorArgument);
    } else {
        CopyText(buffer, size, text);
    }
    return buffer;
}

char* GetErrorInfo(vlState* vm, int code, char* buffer, const char** fileOut, int32_t* lineOut, size_t size) {
    GetErrorText(code, buffer, size);
    if (fileOut != nullptr) *fileOut = ErrorLocationFlag != 0 ? ErrorFileName(vm) : nullptr;
    if (lineOut != nullptr) *lineOut = ErrorLocationFlag != 0 ? GetScriptLine(vm) : 0;
    return buffer;
}

// ---------------------------------------------------------------------------
// Custom codes

int RegisterCustomError(const char* text) {
    auto* e = new (std::nothrow) vlCustomError{};
    if (e == nullptr) return ERR_MEM;
    if (text != nullptr) {
        const size_t n = std::strlen(text);
        e->text = new (std::nothrow) char[n + 1];
        if (e->text == nullptr) {
            delete e;
            return ERR_MEM;
        }
        std::memcpy(e->text, text, n + 1);
    }
    int code = VL_FIRST_CUSTOM_ERROR;
    vlCustomError** link = &CustomErrorList;
    for (; *link != nullptr; link = &(*link)->next) code++;
    *link = e;
    return code;
}

int UnregisterLastCustomError(int code) {
    int last = VL_FIRST_CUSTOM_ERROR;
    vlCustomError** link = &CustomErrorList;
    if (*link == nullptr) return 0;
    while ((*link)->next != nullptr) {
        link = &(*link)->next;
        last++;
    }
    if (last != code) return 0;
    delete[] (*link)->text;
    delete *link;
    *link = nullptr;
    return 1;
}

void FreeCustomErrors() {
    while (CustomErrorList != nullptr) {
        vlCustomError* next = CustomErrorList->next;
        delete[] CustomErrorList->text;
        delete CustomErrorList;
        CustomErrorList = next;
    }
}

// ---------------------------------------------------------------------------
// Location and decisions

void ResetErrorLocation() {
    SetCommandName(kNoCommand);
    CurrentScriptLine = -1;
}

vlState* CheckArgs(vlState* vm, int min, int max) {
    const int n = vmGetTop(vm);
    if (min == 0 && max == 0 && n > 0) RaiseError(vm, ERR_TOOMANYARGS);
    if (n < min) RaiseError(vm, ERR_MISSINGPARAMTR);
    if (max > 0 && n > max) RaiseError(vm, ERR_TOOMANYARGS);
    return vm;
}

bool AbortSetByCommandError = false;

int HandleCommandError(vlState* vm, int code) {
    LastErrorCode = code;
    if (ExitOnErrorFlag != 0) {
        UpdateErrorLocation(vm);
        if (CallbackNesting == 0 && AbortRequested.exchange(1) == 0) AbortSetByCommandError = true;
        ThrowError(vm, code);
    }
    if (CallbackNesting == 0) ResetErrorLocation();
    return 0;
}

void UpdateErrorLocation(vlState* vm) {
    bool scriptNameTaken = false;
    for (int level = 0;; level++) {
        vlDebugInfo ar{};
        if (vmGetStack(vm, level, &ar) == 0) break;
        vmGetInfo(vm, "Sn", &ar);
        if (!scriptNameTaken && ar.source != nullptr && ar.source[0] != '=' && ar.source[0] != '?') {
            CopyText(ScriptNameBuffer, sizeof(ScriptNameBuffer), ar.source);
            scriptNameTaken = true;
        }
        if (std::strcmp(CurrentCommandName, kNoCommand) == 0 && ar.what != nullptr) {
            const bool named = ar.namewhat != nullptr && ar.namewhat[0] != '\0';
            const bool native = std::strcmp(ar.what, "C") == 0;
            const bool script = std::strcmp(ar.what, "Vantaloom") == 0;
            if (named && native) {
                const char* spelt = FindCommandName(ar.name);
                SetCommandName(spelt != nullptr ? spelt : "?");
            } else if (named && script) {
                SetCommandName(ar.name != nullptr && ar.name[0] != '\0' ? ar.name : "anonymous");
            } else if (script) {
                SetCommandName("<<unnamed>>");
            }
        }
        if (level == 1 && CurrentScriptLine == -1) {
            vmGetInfo(vm, "l", &ar);
            CurrentScriptLine = ar.currentline;
        }
    }
}

int32_t GetScriptLine(vlState* vm) {
    char script[VL_SCRIPTNAME_SIZE];
    ReadScriptRegistry(vm, script, sizeof(script));
    if (RunsFromRanges(script)) {
        const vlScriptRange* r = RangeOfError();
        if (r == nullptr) return -1;
        return SaturateInt32(int64_t(r->lineOffset) + 1 + CurrentScriptLine - r->firstLine);
    }
    const int64_t beginLine = TruncInt32NaNMin(GetRegistryNumber(vm, "beginline"));
    int64_t included = 0;
    for (const vlScriptRange* r = ScriptRanges; r != nullptr; r = r->next) {
        if (Stricmp(r->fileName, script) == 0) included += int64_t(r->lastLine) - r->firstLine;
    }
    return SaturateInt32(int64_t(CurrentScriptLine) + 1 - beginLine + included);
}

int ShowRuntimeError(vlState* vm, const char* message, int plain, int buttons) {
    if (message == nullptr) message = "";
    if (plain != 0 || ErrorLocationFlag == 0) return EasyRequest("VantaloomPlayer", message, buttons);

    char file[kDisplayNameSize];
    DisplayNameOf(ErrorFileName(vm), file, sizeof(file));
    const int32_t line = GetScriptLine(vm);
    char text[VL_ERRORTEXT_SIZE + 2 * VL_COMMANDNAME_SIZE + kDisplayNameSize + 256];
    if (std::strcmp(CurrentCommandName, kNoCommand) == 0) {
        std::snprintf(text, sizeof(text), "%s\n%s: %s (%s: %d)", message, Message(MSG_FILE), file,
                      Message(MSG_CURRENTLINE), int{line});
    } else {
        std::snprintf(text, sizeof(text), "%s\n%s: %s (%s: %d - %s: %s)", message, Message(MSG_FILE), file,
                      Message(MSG_CURRENTLINE), int{line}, Message(MSG_INFUNCTION), CurrentCommandName);
    }
    return EasyRequest("VantaloomPlayer", text, buttons);
}

char* FormatErrorReport(vlState* vm, int code, char* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    char text[VL_ERRORTEXT_SIZE];
    const char* file = nullptr;
    int32_t line = 0;
    GetErrorInfo(vm, code, text, &file, &line);
    if (file != nullptr) std::snprintf(out, size, "%s:%d: %s\n", file, int{line}, text);
    else std::snprintf(out, size, "%s: %s\n", Message(MSG_ERROR), text);
    return out;
}

// ---------------------------------------------------------------------------
// Progress output

void PrintDone() { PrintEndOfLine(MSG_DONE); }
void PrintFailed() { PrintEndOfLine(MSG_FAILED); }
void PrintSkipped() { PrintEndOfLine(MSG_SKIPPED); }

void PrintProgressMessage(const char* format, const char* fileName, int dots) {
    if (ConsoleOutputOff != 0 || format == nullptr) return;
    char line[VL_ERRORTEXT_SIZE];
    if (fileName == nullptr) {
        CopyText(line, sizeof(line) - 3, format);
    } else {
        char name[kDisplayNameSize];
        DisplayNameOf(fileName, name, sizeof(name));
        FillPlaceholders(line, sizeof(line) - 3, format, Conv::String, name, 0);
    }
    if (dots != 0) std::strcat(line, "...");
    Emit(line);
}

// ---------------------------------------------------------------------------

void InstallCoreHostInterface() {
    vlHostInterface host = vlHost;
    host.HandleCommandError = HandleCommandError;
    host.UpdateErrorLocation = UpdateErrorLocation;
    host.StrLower = [](char* text) { StrLower(text); };
    vmSetHostInterface(&host);
}
