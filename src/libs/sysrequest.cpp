// The system library's requesters: thin layers over the platform's
// requesters (platform/requester.h), which run on the requester task while
// the main task keeps handling system messages. The current display's
// requester flag is 1 for the time of each request, and its input state is
// cleared after it, so the clicks and keys that answered the dialog do not
// reach the script.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "events/inputwait.h"
#include "libs/syslib_internal.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/requester.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The last path FileRequest and PathRequest chose.
std::string gLastFile;
// Set only when PathRequest returns a path, so a cancelled or failed request keeps the previous
// one. It stays separate from gLastFile, and neither command changes where the other one starts.
std::string gLastPath;

// Sets the current display's requester flag for the time of one request and
// clears the display's input state afterwards.
class RequesterOpen {
public:
    // The display is remembered here because the destructor must reset the same one, even if
    // CurrentDisplay has changed by then. It may be null, in which case both ends do nothing and
    // the request receives a null display.
    RequesterOpen() : display_(CurrentDisplay) {
        if (display_ != nullptr) display_->requesterOpen = 1;
    }
    ~RequesterOpen() {
        if (display_ == nullptr) return;
        display_->requesterOpen = 0;
        (ClearDisplayInputHook ? ClearDisplayInputHook : ClearDisplayInput)(display_);
    }
    // A copy would run the destructor a second time and drop the flag while the dialog is still
    // open.
    RequesterOpen(const RequesterOpen&) = delete;
    RequesterOpen& operator=(const RequesterOpen&) = delete;
    vlDisplay* display() const { return display_; }

private:
    vlDisplay* display_;
};

// Adds a slash only where one is needed: "Work:" and "a.png" give "Work:a.png", "Work:Pics" and
// "a.png" give "Work:Pics/a.png". An empty directory leaves the name as it is.
std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    const char last = directory.back();
    if (last == '/' || last == ':') return directory + name;
    return directory + "/" + name;
}

// The directory and file parts of a path (the directory keeps a volume's
// colon, not a trailing slash).
void SplitPath(const std::string& path, std::string* directory, std::string* file) {
    // The last separator of either kind decides: "Work:Pics/a.png" splits into "Work:Pics" and
    // "a.png", "Work:a.png" into "Work:" and "a.png".
    const size_t cut = path.find_last_of("/:");
    if (cut == std::string::npos) {
        directory->clear();
        *file = path;
        return;
    }
    *directory = path.substr(0, path[cut] == ':' ? cut + 1 : cut);
    *file = path.substr(cut + 1);
}

// An optional text argument, "" when the script passed fewer arguments. An argument that is
// present still goes through CheckString.
const char* OptText(vlState* L, int index) { return vmGetTop(L) >= index ? CheckString(L, index, nullptr) : ""; }

}  // namespace

int SystemRequestCommand(vlState* L) {
    CheckArgs(L, 3, 4);
    const char* title = CheckString(L, 1, nullptr);
    const char* body = CheckString(L, 2, nullptr);
    const char* buttons = CheckString(L, 3, nullptr);
    const int32_t icon = TruncInt32NaNMin(OptNumber(L, 4, 0));
    int32_t button = 0;
    int code = 0;
    {
        RequesterOpen open;
        code = RequestSystem(L, open.display(), title, body, buttons, icon, &button);
    }
    if (code != 0) return code;
    vmPushNumber(L, button);
    return 1;
}

int FileRequestCommand(vlState* L) {
    CheckArgs(L, 2, 5);
    const char* title = CheckString(L, 1, nullptr);
    const char* pattern = CheckString(L, 2, nullptr);
    const int32_t mode = TruncInt32NaNMin(OptNumber(L, 3, 0));
    if (mode != 0 && mode != 1 && mode != 2) return ERR_WRONGUSAGE;
    std::string directory = OptText(L, 4);
    std::string file = OptText(L, 5);
    // The remembered file is used only when the script named neither a directory nor a file;
    // giving either one turns the memory off for this call.
    if (directory.empty() && file.empty() && !gLastFile.empty()) SplitPath(gLastFile, &directory, &file);

    vlFileRequestResult result{};
    int code = 0;
    {
        RequesterOpen open;
        code = RequestFile(L, open.display(), title, pattern, mode, directory.c_str(), file.c_str(), &result);
    }
    // A cancelled request is not an error: code is 0 but nothing was chosen, and the command then
    // returns an empty result and keeps gLastFile.
    const bool chosen = code == 0 && result.ok != 0 && result.names != nullptr && result.count > 0;
    std::vector<std::string> paths;
    if (chosen) {
        const char* name = result.names;
        for (int32_t i = 0; i < result.count; i++) {
            paths.push_back(JoinPath(result.drawer != nullptr ? result.drawer : "", name));
            // The names lie one after another, each ending in a zero byte, so the next starts one
            // past the end of this one. With drawer "Work:Pics", count 2 and names "a", "b", the
            // paths become "Work:Pics/a" and "Work:Pics/b".
            name += std::strlen(name) + 1;
        }
        gLastFile = paths.front();
    }
    // Released before the code is checked, so the error return frees them too. The paths vector
    // holds its own copies by now.
    FreeMemory(result.drawer);
    FreeMemory(result.names);
    if (code != 0) return code;
    if (mode != 1) {
        vmPushString(L, chosen ? paths.front().c_str() : "");
        return 1;
    }
    // Mode 1 returns a table counted from 0 and closed by an empty string: two files fill 0 and 1,
    // with "" at 2. After a cancel, "" stands at 0.
    vmNewTable(L);
    int n = 0;
    for (const std::string& p : paths) {
        vmPushString(L, p.c_str());
        vmRawSetI(L, -2, n++);
    }
    vmPushString(L, "");
    vmRawSetI(L, -2, n);
    return 1;
}

int PathRequestCommand(vlState* L) {
    CheckArgs(L, 1, 3);
    const char* title = CheckString(L, 1, nullptr);
    const int32_t mode = TruncInt32NaNMin(OptNumber(L, 2, 0));
    if (mode != 0 && mode != 2) return ERR_WRONGUSAGE;
    std::string start = OptText(L, 3);
    if (start.empty()) start = gLastPath;
    char* chosen = nullptr;
    int code = 0;
    {
        RequesterOpen open;
        // With neither an argument nor a remembered path, the requester gets a null pointer
        // instead of an empty string.
        code = RequestPath(L, open.display(), title, mode, start.empty() ? nullptr : start.c_str(), &chosen);
    }
    if (code != 0) {
        FreeMemory(chosen);
        return code;
    }
    // Null means that no path was chosen: the remembered path stays and the script gets "". The
    // buffer is freed only after both uses have read it.
    if (chosen != nullptr) gLastPath = chosen;
    vmPushString(L, chosen != nullptr ? chosen : "");
    FreeMemory(chosen);
    return 1;
}

int StringRequestCommand(vlState* L) {
    CheckArgs(L, 2, 6);
    const char* title = CheckString(L, 1, nullptr);
    const char* body = CheckString(L, 2, nullptr);
    std::string initial = OptText(L, 3);
    const int32_t type = TruncInt32NaNMin(OptNumber(L, 4, 0));
    const int32_t maxChars = TruncInt32NaNMin(OptNumber(L, 5, 0));
    const int32_t password = TruncInt32NaNMin(OptNumber(L, 6, 0));
    if (type != 0 && type != 3) return ERR_WRONGUSAGE;
    if (maxChars < 0 || maxChars > VL_STRINGREQ_MAXLEN) return ERR_WRONGUSAGE;
    // The preset is cut before the number check below, so that check sees what the dialog will
    // show: "12345" with a limit of 3 becomes "123". A limit of 0 cuts nothing.
    if (maxChars > 0 && initial.size() > size_t(maxChars)) initial.resize(size_t(maxChars));
    if (type == 3 && !initial.empty()) {
        char* end = nullptr;
        std::strtod(initial.c_str(), &end);
        // The whole preset must parse as a number: "12a" stops strtod after two of three
        // characters and is refused. An empty preset is allowed.
        if (end != initial.c_str() + initial.size()) return ERR_WRONGUSAGE;
    }
    char buffer[VL_STRINGREQ_BUFFER] = {};
    int code = 0;
    {
        RequesterOpen open;
        code = RequestString(L, open.display(), title, body, initial.c_str(), type == 3, maxChars, password, buffer);
    }
    // A cancel arrives as ERR_USERABORT and is a normal result here: the script gets the buffer's
    // text and 0 as second value, against 1 when confirmed.
    if (code != 0 && code != ERR_USERABORT) return code;
    vmPushString(L, buffer);
    vmPushNumber(L, code == 0 ? 1 : 0);
    return 2;
}

int ListRequestCommand(vlState* L) {
    CheckArgs(L, 3, 4);
    const char* title = CheckString(L, 1, nullptr);
    const char* body = CheckString(L, 2, nullptr);
    CheckTable(L, 3);
    int32_t selected = TruncInt32NaNMin(OptNumber(L, 4, -1));
    std::vector<std::string> choices;
    // Reads the table from index 0 up to the first nil, so entries after a gap are not seen.
    for (int i = 0;; i++) {
        vmRawGetI(L, 3, i);
        const int type = vmType(L, -1);
        if (type == VL_TNIL) {
            vmSetTop(L, -2);
            break;
        }
        if (type != VL_TSTRING && type != VL_TNUMBER) return ERR_WRONGUSAGE;
        std::string choice = vmToString(L, -1);
        vmSetTop(L, -2);
        // An empty entry is shown as a single blank, which keeps its place, so the returned index
        // still matches the script's table.
        choices.push_back(choice.empty() ? " " : choice);
    }
    if (choices.empty()) return ERR_WRONGUSAGE;
    const int32_t count = int32_t(choices.size());
    // A preselection outside the list becomes -1: with three choices, 0 to 2 are kept and 3 is
    // dropped.
    if (selected < -1 || selected >= count) selected = -1;
    std::vector<const char*> entries;
    // These pointers refer into the strings of choices, which must not change until the request
    // has returned.
    for (const std::string& c : choices) entries.push_back(c.c_str());
    int32_t index = -1;
    int code = 0;
    {
        RequesterOpen open;
        code = RequestList(L, open.display(), title, body, entries.data(), count, selected, &index);
    }
    if (code != 0) return code;
    vmPushNumber(L, index);
    return 1;
}

int FontRequestCommand(vlState* L) {
    CheckArgs(L, 1, 3);
    const char* title = CheckString(L, 1, nullptr);
    const char* name = OptText(L, 2);
    const int32_t size = TruncInt32NaNMin(OptNumber(L, 3, 0));
    vlFontRequestResult font{};
    font.weight = 80;
    // The result starts with the requested name and size, so fields the requester leaves alone
    // still hold usable values. Copying one byte less than the array keeps the final zero from the
    // initialisation, even for an overlong name.
    std::strncpy(font.name, name, sizeof font.name - 1);
    font.size = size;
    int code = 0;
    {
        RequesterOpen open;
        code = RequestFont(L, open.display(), title, name, size, &font);
    }
    if (code != 0) return code;
    vmNewTable(L);
    SetTableStringField(L, "name", font.name);
    // The same text is returned under both keys.
    SetTableStringField(L, "family", font.name);
    SetTableNumberField(L, "size", font.size);
    SetTableNumberField(L, "weight", font.weight);
    SetTableNumberField(L, "slant", font.slant);
    SetTableNumberField(L, "underline", font.underline);
    SetTableNumberField(L, "strikeout", font.strikeout);
    SetTableNumberField(L, "bold", font.bold);
    SetTableNumberField(L, "italic", font.italic);
    SetTableNumberField(L, "color", font.colour);
    return 1;
}

int ColorRequestCommand(vlState* L) {
    CheckArgs(L, 1, 2);
    const char* title = CheckString(L, 1, nullptr);
    const int32_t initial = TruncInt32NaNMin(OptNumber(L, 2, -1));
    // Remains -1 unless the request stores a colour, and that is what the script then receives.
    int32_t colour = -1;
    int code = 0;
    {
        RequesterOpen open;
        code = RequestColor(L, open.display(), title, initial, &colour);
    }
    if (code != 0) return code;
    vmPushNumber(L, colour);
    return 1;
}

// Afterwards FileRequest and PathRequest start without a remembered path, as on the first call.
void ForgetRequesterPaths() {
    gLastFile.clear();
    gLastPath.clear();
}
