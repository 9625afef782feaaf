/*
 * Asks the user for files, paths, strings, buttons, fonts, list entries and colours. A Request
 * function fills the one shared gRequest, RunRequest passes it to the requester task through
 * gActive and a go signal, and RunKind answers it there while the main task keeps handling window
 * messages until the done signal. An answer comes either from a queue of prepared lines or from an
 * external dialog program, as UseDialogs decides. StartWindowLayer has to run before the first
 * request; without the task a request returns at once with its preset answer. StopRequesterTask
 * ends the task and forgets queue, directory and file.
 */
#include "platform/requester.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/dialog.h"
#include "host/lazylibs.h"
#include "host/video.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using vlhost::Task;

constexpr const char* kDialogProgram = "zenity";
constexpr const char* kAnswersVariable = "VANTALOOM_REQUESTER_ANSWERS";
constexpr const char* kCancelLine = "<cancel>";
constexpr const char* kOkText = "OK";
constexpr const char* kCancelText = "Cancel";
// The window borders the list window is laid out with: left, top (the
// title bar), right, bottom.
constexpr int32_t kListBorders[4] = {4, 22, 4, 4};

// ---------------------------------------------------------------------------
// Process-wide state

vlRequest gRequest;
// The block the task works on; set before the go signal.
std::atomic<vlRequest*> gActive{nullptr};

// The main task and the requester task share this. published and goBit are atomic because the
// requester task writes them while the main task may read; doneBit needs no such care, as it is
// set before the thread starts and reset after the join.
struct TaskState {
    vlhost::Process* process = nullptr;
    // The task and its go signal, published by the task when it is ready.
    std::atomic<Task*> published{nullptr};
    std::atomic<int> goBit{-1};
    int doneBit = -1;  // of the main task
};
TaskState gTask;

std::mutex gQueueMutex;
std::deque<std::string> gAnswers;

std::atomic<int> gRoad{int(vlDialogRoad::Auto)};

// The last directory and file name; both tasks read and write them, one
// request at a time.
std::mutex gLastMutex;
// Empty means not known yet: LastDirectoryOrCwd then fills it with the working directory.
std::string gLastDirectory;
std::string gLastFile;

// The reason the last dialog on this thread answered nothing: 0, or
// ERR_OPENLIB when the dialog program could not be started.
thread_local int tDialogError = 0;

std::string Text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// The copy is a block from AllocMemory, so whoever receives it releases it with FreeMemory. Null
// means no memory.
char* CopyToMemory(const std::string& s) {
    char* copy = static_cast<char*>(AllocMemory(s.size() + 1, 0));
    if (copy != nullptr) std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

std::string LastDirectoryOrCwd() {
    std::lock_guard<std::mutex> lock(gLastMutex);
    // The working directory is read only while nothing is stored, so a later change of it is not
    // followed. If getcwd fails the result is empty and the next call tries again; JoinPath then
    // gives the bare file name.
    if (gLastDirectory.empty()) {
        std::vector<char> cwd(PATH_MAX + 1);
        if (getcwd(cwd.data(), cwd.size()) != nullptr) gLastDirectory = cwd.data();
    }
    return gLastDirectory;
}

// A null argument leaves that part as it is, which lets a caller store the directory and the file
// name at different moments.
void SetLast(const std::string* directory, const std::string* file) {
    std::lock_guard<std::mutex> lock(gLastMutex);
    if (directory != nullptr) gLastDirectory = *directory;
    if (file != nullptr) gLastFile = *file;
}

// ---------------------------------------------------------------------------
// Answers: from the queue or from a dialog

struct Reply {
    // False for a cancel, an ended queue and a dialog that did not start. It can also be false
    // with text filled in, since a dialog that ends with a status other than 0 may still have
    // printed something.
    bool chosen = false;
    bool queueEnded = false;  // the queue had no answer left
    // The dialog ended by a signal of its own (not a cancel) after
    // printing what it printed.
    bool crashed = false;
    std::string text;  // Latin-1
};

// Gives one of three replies: nothing left (queueEnded), the cancel line (neither flag set), or an
// answer (chosen), which may be empty. The cancel line has to match exactly, including case.
Reply TakeQueued() {
    Reply r;
    std::lock_guard<std::mutex> lock(gQueueMutex);
    if (gAnswers.empty()) {
        r.queueEnded = true;
        return r;
    }
    std::string line = std::move(gAnswers.front());
    gAnswers.pop_front();
    if (line == kCancelLine) return r;
    r.chosen = true;
    r.text = std::move(line);
    return r;
}

bool UseDialogs() {
    const auto road = vlDialogRoad(gRoad.load());
    if (road == vlDialogRoad::Auto) return DialogRoadActive();
    return road == vlDialogRoad::Dialog;
}

// The arguments of a dialog: the program, then "--name=value" pairs (texts
// as UTF-8) and plain switches.
struct DialogArgs {
    std::vector<std::string> argv{kDialogProgram};
    void Switch(const char* name) { argv.emplace_back(std::string("--") + name); }
    // Name and value travel as one argument joined by '=', so a text that itself begins with "--"
    // is not taken for an option.
    void Value(const char* name, const std::string& latin1) {
        argv.emplace_back(std::string("--") + name + "=" + vlhost::Latin1ToUtf8(latin1));
    }
    void Title(const std::string& title) {
        if (!title.empty()) Value("title", title);
    }
};

// Runs a dialog (input: what it reads, UTF-8); its output without the
// final line break, as Latin-1.
Reply RunDialog(const DialogArgs& args, const std::string& input = std::string()) {
    Reply r;
    const vlhost::DialogOutcome o = vlhost::RunDialogProgram(args.argv, input);
    // The reply alone looks like a cancel here. The thread's error value tells the two apart, and
    // RunKind copies it into the request.
    if (!o.started) {
        tDialogError = ERR_OPENLIB;
        return r;
    }
    if (o.cancelled) return r;
    std::string out = o.output;
    // Just one line break goes. The font form's answer "Sans\n12\nNo\nNo\nNo\n\n" has an empty
    // colour at its end; taking both breaks away would leave five fields instead of six.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    r.text = vlhost::Utf8ToLatin1Text(out);
    r.chosen = o.exitStatus == 0;
    r.crashed = o.exitStatus == -1;
    return r;
}

// Gives one part more than there are separators, and keeps empty parts: "a||b" becomes "a", "" and
// "b", and an empty text becomes one empty part. Callers count on at least one part being there.
std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// "/docs/a.txt" gives "/docs" and "a.txt", "/a.txt" gives "/" and "a.txt", and a bare "a.txt"
// gives the fallback. A path ending in a slash leaves the name empty, which AslFileRequest refuses
// for a single file.
std::string DirectoryOf(const std::string& path, const std::string& fallback, std::string* name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *name = path;
        return fallback;
    }
    *name = path.substr(slash + 1);
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// An empty name still adds the slash: "/docs" and "" give "/docs/", the form AslPathRequest uses
// to start inside a directory.
std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Parses a whole number that fits 32 bits, with an optional sign and
// blanks around it.
bool ParseWholeNumber(const std::string& text, int32_t* out) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t') s++;
    const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
    // strtoll would skip further white space by itself and answer 0 for a text without digits, so
    // a digit right after the sign is demanded first. This refuses "", "+" and "- 5".
    if (*digits < '0' || *digits > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail below.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    while (*end == ' ' || *end == '\t') end++;
    // Together these refuse trailing text such as "12x", values beyond 64 bits, and values such as
    // 2147483648 that fit 64 bits but not 32.
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
    *out = int32_t(v);
    return true;
}

// The buttons of a button request, left to right; none gives one "OK".
std::vector<std::string> ButtonTexts(const char* buttons) {
    if (buttons == nullptr || buttons[0] == '\0') return {kOkText};
    return SplitText(buttons, '|');
}

// The rightmost button is 0, the others 1, 2, ... from the left.
int32_t ButtonNumber(size_t index, size_t count) { return index + 1 == count ? 0 : int32_t(index + 1); }

// The first of several equal labels wins. An unknown text gives 0, the same as the rightmost
// button.
int32_t ButtonByText(const std::vector<std::string>& buttons, const std::string& text) {
    for (size_t i = 0; i < buttons.size(); i++) {
        if (buttons[i] == text) return ButtonNumber(i, buttons.size());
    }
    return 0;
}

int32_t ButtonRequester(const char* title, const char* body, const char* buttons) {
    const std::vector<std::string> texts = ButtonTexts(buttons);
    if (!UseDialogs()) {
        // A queued answer is the label of the button, not its number.
        const Reply r = TakeQueued();
        return r.chosen ? ButtonByText(texts, r.text) : 0;
    }
    DialogArgs a;
    a.Switch("question");
    a.Switch("switch");
    a.Switch("no-markup");
    a.Title(Text(title));
    a.Value("text", Text(body));
    for (const std::string& b : texts) a.Value("extra-button", b);
    // chosen is not asked, because the status 1 of a pressed button leaves it false. A dialog that
    // is closed prints nothing and so counts as the rightmost button.
    const Reply r = RunDialog(a);
    // An extra button prints its label and ends with status 1.
    return r.text.empty() ? 0 : ButtonByText(texts, r.text);
}

// ---------------------------------------------------------------------------
// File and path requesters

// The chosen names of a file request, full or relative.
bool AskFiles(const std::string& title, const std::string& filter, int32_t mode, const std::string& start,
              std::vector<std::string>* names) {
    names->clear();
    if (!UseDialogs()) {
        if (mode != VL_REQMODE_MULTI) {
            // An empty line is accepted at this point; AslFileRequest turns it into "nothing
            // chosen" because no file name comes out of it.
            const Reply r = TakeQueued();
            if (!r.chosen) return false;
            names->push_back(r.text);
            return true;
        }
        // Names up to an empty line or the end of the queue; "<cancel>"
        // cancels.
        for (;;) {
            const Reply r = TakeQueued();
            if (!r.chosen && !r.queueEnded) return false;
            // An ended queue has an empty text too, so both endings leave here. With "a", "b", ""
            // and "c" queued, the request takes a and b, uses up the empty line and leaves c for
            // the next request.
            if (r.text.empty()) break;
            names->push_back(r.text);
        }
        return !names->empty();
    }
    DialogArgs a;
    a.Switch("file-selection");
    if (mode == VL_REQMODE_MULTI) {
        a.Switch("multiple");
        // Must be the separator that SplitText uses on the answer below.
        a.Value("separator", "\n");
    }
    if (mode == VL_REQMODE_SAVE) a.Switch("save");
    a.Value("filename", start);
    if (!filter.empty()) a.Value("file-filter", filter);
    a.Title(title);
    const Reply r = RunDialog(a);
    if (!r.chosen) return false;
    *names = mode == VL_REQMODE_MULTI ? SplitText(r.text, '\n') : std::vector<std::string>{r.text};
    // An empty answer splits into one empty name; with it removed, the request counts as
    // cancelled.
    names->erase(std::remove(names->begin(), names->end(), std::string()), names->end());
    return !names->empty();
}

// Leaves the record as for a request without a choice, its pointers cleared, so a caller never
// sees one block without the other.
void FreeFileRecord(vlFileRequestResult* out) {
    FreeMemory(out->drawer);
    FreeMemory(out->names);
    out->drawer = nullptr;
    out->names = nullptr;
    out->count = 0;
    out->ok = 0;
}

// ---------------------------------------------------------------------------
// String, font, list and colour requesters (on the requester task)

int StringRequester(const char* title, const char* body, const char* initial, int32_t numeric, int32_t maxLength,
                    int32_t hidden, char* buffer) {
    if (buffer == nullptr) return ERR_WRONGUSAGE;
    // Emptied first, so that a cancel or an error leaves a valid empty string. The buffer needs
    // room for maxLength bytes and the terminator, and for VL_STRINGREQ_BUFFER bytes with a
    // number.
    buffer[0] = '\0';
    if (maxLength < 1 || maxLength > VL_STRINGREQ_MAXLEN) maxLength = VL_STRINGREQ_MAXLEN;
    std::string start;
    if (numeric != 0) {
        // The number the initial text begins with, as a decimal integer.
        const long long v = initial != nullptr ? std::strtoll(initial, nullptr, 10) : 0;
        // "12 apples" starts the entry with 12, a text without a leading number or a null one with
        // 0, and 99999999999 is brought down to 2147483647.
        start = std::to_string(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    } else {
        start = Text(initial).substr(0, size_t(maxLength));
    }
    // Goes round again only for a number that cannot be read. A dialog then opens once more with
    // the same start text, while the queue gives up its next line; an ended queue is not chosen
    // and so ends the loop.
    for (;;) {
        Reply r;
        if (UseDialogs()) {
            DialogArgs a;
            a.Switch("entry");
            a.Title(Text(title));
            a.Value("text", Text(body));
            a.Value("entry-text", start);
            if (hidden != 0) a.Switch("hide-text");
            r = RunDialog(a);
            // Asked before chosen, or a dialog program that cannot start would be reported as
            // ERR_USERABORT.
            if (tDialogError != 0) return tDialogError;
        } else {
            r = TakeQueued();
        }
        if (!r.chosen) return ERR_USERABORT;
        if (numeric != 0) {
            int32_t v;
            if (!ParseWholeNumber(r.text, &v)) continue;  // asked again
            // Writes the number anew instead of copying the text, so "+007 " arrives as "7".
            std::snprintf(buffer, VL_STRINGREQ_BUFFER, "%d", int(v));
            return 0;
        }
        // The text is Latin-1 here, one byte a character, so the cut cannot split a character.
        const size_t n = std::min(r.text.size(), size_t(maxLength));
        std::memcpy(buffer, r.text.data(), n);
        buffer[n] = '\0';
        return 0;
    }
}

// The names the system's fonts are known by, sorted. A configuration of
// its own, given back at the end: nothing of fontconfig stays behind.
std::vector<std::string> SystemFontNames() {
    std::set<std::string> names;
    // The library is loaded on demand, so this has to succeed before the first Fc call. Without it
    // the font list is empty.
    if (!vlhost::LoadLazyLibrary(&vlLazyFontconfig)) return {};
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
        FcPattern* pattern = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FULLNAME, nullptr);
        // A pattern without properties matches every font of the configuration, and the object set
        // limits what is returned to the full name.
        FcFontSet* set = (pattern && objects) ? FcFontList(config, pattern, objects) : nullptr;
        for (int i = 0; set != nullptr && i < set->nfont; i++) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FULLNAME, 0, &name) == FcResultMatch && name != nullptr) {
                std::string latin1 = vlhost::Utf8ToLatin1Text(reinterpret_cast<const char*>(name));
                // The names are joined with '|' for the dialog's combo box, so a name containing
                // that character would turn into two entries. The set removes duplicates and
                // sorts.
                if (latin1.find('|') == std::string::npos) names.insert(latin1);
            }
        }
        if (set) FcFontSetDestroy(set);
        if (objects) FcObjectSetDestroy(objects);
        if (pattern) FcPatternDestroy(pattern);
        FcConfigDestroy(config);
    }
    return {names.begin(), names.end()};
}

// Gives 0xRRGGBB from the notation users type and from the one a colour dialog may print:
// "$FF8000", "#FF8000" and "rgb(255,128,0)" all give 0xFF8000. The output is untouched when the
// text fits none of them.
bool ParseColour(const std::string& text, int32_t* out) {
    unsigned r, g, b;
    char tail;
    if ((text.size() == 7 && (text[0] == '$' || text[0] == '#')) &&
        std::sscanf(text.c_str() + 1, "%2x%2x%2x%c", &r, &g, &b, &tail) == 3) {
        *out = int32_t((r << 16) | (g << 8) | b);
        return true;
    }
    double rd, gd, bd, ad;
    if (std::sscanf(text.c_str(), "rgb(%lf,%lf,%lf)", &rd, &gd, &bd) == 3 ||
        std::sscanf(text.c_str(), "rgba(%lf,%lf,%lf,%lf)", &rd, &gd, &bd, &ad) == 4) {
        // Limits to 0 to 255 and rounds: 127.6 becomes 128, 300 becomes 255 and -5 becomes 0. The
        // alpha of rgba() is read but has no part in the result.
        auto c = [](double v) { return unsigned(std::clamp(v, 0.0, 255.0) + 0.5); };
        *out = int32_t((c(rd) << 16) | (c(gd) << 8) | c(bd));
        return true;
    }
    return false;
}

// Splits "Name Words 14" into the name and the size; false without a size.
bool SplitNameAndSize(const std::string& text, std::string* name, int32_t* size) {
    // The last space decides: "DejaVu Sans Bold 14" gives "DejaVu Sans Bold" and 14. "DejaVu Sans"
    // fails because "Sans" is no number, and both outputs then keep their values.
    const size_t space = text.rfind(' ');
    if (space == std::string::npos) return false;
    int32_t v;
    if (!ParseWholeNumber(text.substr(space + 1), &v)) return false;
    *name = text.substr(0, space);
    *size = v;
    return true;
}

int FontRequester(const char* title, const char* fontName, int32_t size, vlFontRequestResult* out) {
    if (out == nullptr) return 0;
    // Each round starts from the caller's name and size again, so a refused answer leaves nothing
    // behind. With the queue each round uses up a line, and its end returns 0.
    for (;;) {
        std::string name = Text(fontName);
        int32_t chosenSize = size;
        int32_t colour = 0, underline = 0, bold = 0, italic = 0;
        if (!UseDialogs()) {
            const Reply r = TakeQueued();
            if (!r.chosen) return 0;
            // A line without a size is a name only, and the size passed in stays. It then has to
            // lie within 1 to 300 itself, or the next line is taken.
            if (!SplitNameAndSize(r.text, &name, &chosenSize)) name = r.text;
        } else {
            DialogArgs a;
            a.Switch("forms");
            a.Title(title != nullptr && title[0] != '\0' ? Text(title) : std::string("Font"));
            a.Value("separator", "\n");
            std::string list;
            for (const std::string& n : SystemFontNames()) list += (list.empty() ? "" : "|") + n;
            a.Value("add-combo", "Font" + (name.empty() ? std::string() : " (" + name + ")"));
            a.Value("combo-values", list);
            a.Value("add-entry", "Size (1-300)" + (size > 0 ? " (" + std::to_string(size) + ")" : std::string()));
            a.Value("add-combo", "Underline");
            a.Value("combo-values", "No|Yes");
            a.Value("add-combo", "Bold");
            a.Value("combo-values", "No|Yes");
            a.Value("add-combo", "Italic");
            a.Value("combo-values", "No|Yes");
            a.Value("add-entry", "Colour ($RRGGBB)");
            const Reply r = RunDialog(a);
            // The parts follow the order in which the fields are added above: font, size,
            // underline, bold, italic, colour. Adding or moving a field means changing the indexes
            // and the count of six below.
            const std::vector<std::string> f = SplitText(r.text, '\n');
            // zenity's form sometimes dies of a double free after printing
            // its answer; a complete answer still counts.
            if (!(r.chosen || (r.crashed && f.size() == 6)) || f.size() < 6) return 0;
            // An untouched font field keeps the current name, which is why the form shows that
            // name in the field's label. An empty size keeps the current size, and an empty colour
            // stays 0.
            if (!f[0].empty() && f[0] != " ") name = f[0];
            if (!f[1].empty() && !ParseWholeNumber(f[1], &chosenSize)) continue;
            underline = f[2] == "Yes";
            bold = f[3] == "Yes";
            italic = f[4] == "Yes";
            if (!f[5].empty() && !ParseColour(f[5], &colour)) continue;
        }
        // Asked again (the queue: its next answer) without a name or with
        // a size outside 1 to 300.
        if (name.empty() || chosenSize < 1 || chosenSize > 300) continue;
        out->size = chosenSize;
        out->underline = underline;
        out->bold = bold;
        out->italic = italic;
        out->colour = colour;
        // Has to come after bold and italic are stored, because ApplyFontName reads them to settle
        // weight and slant.
        ApplyFontName(out, name.c_str());
        return 1;
    }
}

// Gives the index from 0, or -1 for a cancel, an empty list and an answer that is no valid index.
// Unlike the string and font requesters it does not ask again.
int32_t ListRequesterWindow(const char* title, const char* body, const char* const* list, int32_t count,
                            int32_t selected, const vlListLayout& layout) {
    if (list == nullptr || count <= 0) return -1;
    if (!UseDialogs()) {
        const Reply r = TakeQueued();
        int32_t index;
        if (!r.chosen || !ParseWholeNumber(r.text, &index) || index < 0 || index >= count) return -1;
        return index;
    }
    DialogArgs a;
    a.Switch("list");
    a.Switch("radiolist");
    a.Title(Text(title));
    a.Value("text", Text(body));
    // The three columns are the radio mark, the index and the entry. The index column is hidden
    // but is the one printed, so entries with equal texts can still be told apart.
    a.Value("column", "");
    a.Value("column", "#");
    a.Value("column", "");
    a.Value("hide-column", "2");
    a.Value("print-column", "2");
    a.Value("width", std::to_string(layout.width));
    a.Value("height", std::to_string(layout.height));
    a.Switch("hide-header");
    // The rows go in on standard input, one value a line, so that no entry
    // can become an option.
    std::string rows;
    for (int32_t i = 0; i < count; i++) {
        std::string entry = vlhost::Latin1ToUtf8(Text(list[i]));
        // A line break inside an entry would count as the end of a value and shift the columns of
        // the rows after it.
        std::replace(entry.begin(), entry.end(), '\n', ' ');
        // With "Red" and "Blue" and entry 1 selected, the input is FALSE, 0, Red, TRUE, 1, Blue,
        // one to a line. A selected value outside the list marks no row.
        rows += (i == selected ? "TRUE\n" : "FALSE\n") + std::to_string(i) + "\n" + entry + "\n";
    }
    const Reply r = RunDialog(a, rows);
    int32_t index;
    if (!r.chosen || !ParseWholeNumber(r.text, &index) || index < 0 || index >= count) return -1;
    return index;
}

// Returns 0 for a cancel and for an unreadable answer as well; the caller knows them by the colour
// -1.
int ColourRequester(const char* title, int32_t initial, int32_t* colourOut) {
    if (colourOut == nullptr) return ERR_WRONGUSAGE;
    Reply r;
    if (!UseDialogs()) {
        r = TakeQueued();
    } else {
        DialogArgs a;
        a.Switch("color-selection");
        a.Title(Text(title));
        if (initial != -1) {
            char hex[16];
            // The mask drops whatever stands above the 24 colour bits: 0x80FF0000 becomes
            // "#FF0000".
            std::snprintf(hex, sizeof(hex), "#%06X", unsigned(initial) & 0xFFFFFFu);
            a.Value("color", hex);
        }
        r = RunDialog(a);
        if (tDialogError != 0) return tDialogError;
    }
    int32_t colour;
    *colourOut = r.chosen && ParseColour(r.text, &colour) ? colour : -1;
    return 0;
}

// ---------------------------------------------------------------------------
// The requester task

void RunKind(vlRequest* q) {
    // The value belongs to the thread and outlives a request, so an old failure would otherwise be
    // reported for this one.
    tDialogError = 0;
    switch (q->kind) {
        case VL_REQ_FILE:
            q->result = AslFileRequest(q->display, q->title, q->pattern, q->mode, q->drawer, q->file, q->fileRecord);
            break;
        case VL_REQ_PATH: {
            char* path = nullptr;
            q->result = AslPathRequest(q->display, q->title, q->mode, q->drawer, &path);
            // Ownership of the path goes with the request; RequestPath hands it on or frees it.
            q->pathOut = path;
            break;
        }
        case VL_REQ_STRING:
            q->result =
                StringRequester(q->title, q->body, q->initialText, q->numeric, q->maxLength, q->hidden, q->textOut);
            break;
        case VL_REQ_SYSTEM:
            // For this kind initialText carries the button labels, as RequestSystem stores them
            // there.
            q->result = ButtonRequester(q->title, q->body, q->initialText);
            break;
        case VL_REQ_FONT:
            q->result = FontRequester(q->title, q->fontName, q->fontSize, q->fontRecord);
            break;
        case VL_REQ_LIST:
            q->result = ListRequesterWindow(q->title, q->body, q->list, q->listCount, q->selected, q->listLayout);
            break;
        case VL_REQ_COLOR:
            q->result = ColourRequester(q->title, q->initialColour, q->colourOut);
            break;
        default:
            break;
    }
    q->error = tDialogError;
}

void RequesterTaskEntry(void* arg) {
    auto* ready = static_cast<std::promise<bool>*>(arg);
    Task* me = vlhost::CurrentTask();
    // A task waits on bits of its own, so the go bit is allocated here and not by
    // StartWindowLayer.
    const int bit = me->AllocSignal();
    if (bit < 0) {
        ready->set_value(false);
        return;
    }
    // Stored before published, because RunRequest and StopRequesterTask take a task they find
    // published as proof that the go bit is valid.
    gTask.goBit.store(bit);
    gTask.published.store(me);
    // The promise lives on the stack of StartWindowLayer, which may return from here on, so arg
    // must not be used again.
    ready->set_value(true);
    for (;;) {
        me->Wait(1u << bit);
        vlRequest* q = gActive.load();
        if (q == nullptr || q->kind == VL_REQ_STOP) break;
        RunKind(q);
        // After this signal the request belongs to the main task again, so nothing of it may be
        // touched before the next go signal.
        vlPlatform.mainTask->Signal(1u << gTask.doneBit);
    }
    gTask.published.store(nullptr);
    gTask.goBit.store(-1);
    me->FreeSignal(bit);
}

void FillAnswersFromEnvironment(int* code) {
    const char* path = std::getenv(kAnswersVariable);
    if (path != nullptr && path[0] != '\0') *code = LoadRequesterAnswers(path);
}

}  // namespace

// ---------------------------------------------------------------------------
// Start and stop

int StartWindowLayer(bool (*stepFails)()) {
    // Asked once before each of the two steps that can be made to fail: the done signal and the
    // start of the task.
    auto fails = [stepFails] { return stepFails != nullptr && stepFails(); };
    int code = 0;
    FillAnswersFromEnvironment(&code);
    if (code != 0) return code;
    // Allocated before the thread starts, since the requester task reads it without a lock.
    gTask.doneBit = fails() ? -1 : vlPlatform.mainTask->AllocSignal();
    if (gTask.doneBit < 0) return ERR_SIGNAL;
    // Start-up waits until the task is ready (or has given up), so that a
    // request right after start-up is never dropped.
    std::promise<bool> ready;
    auto started = ready.get_future();
    gTask.process = fails() ? nullptr : vlhost::Process::Start("Vantaloom requester task", RequesterTaskEntry, &ready);
    // The done bit stays allocated on this return; StopRequesterTask gives it back even when no
    // task was started.
    if (gTask.process == nullptr) return ERR_ADDTASK;
    // The task found no free signal bit and has returned. Start-up still succeeds: published stays
    // null, and requests come back with their preset answers.
    if (!started.get()) {
        vlhost::Process::Join(gTask.process);
        gTask.process = nullptr;
    }
    return 0;
}

void StopRequesterTask() {
    if (gTask.process != nullptr) {
        Task* task = gTask.published.load();
        // Static because gActive keeps pointing at it after this function has returned.
        static vlRequest stop{};
        gActive.store(&stop);
        if (task != nullptr) task->Signal(1u << gTask.goBit.load());
        // The done bit may be freed only after the join, as a task still running could signal it.
        vlhost::Process::Join(gTask.process);
        gTask.process = nullptr;
    }
    if (gTask.doneBit >= 0 && vlPlatform.mainTask != nullptr) vlPlatform.mainTask->FreeSignal(gTask.doneBit);
    gTask.doneBit = -1;
    ClearRequesterAnswers();
    const std::string empty;
    // A later start begins at the working directory again.
    SetLast(&empty, &empty);
}

bool RequesterTaskRunning() { return gTask.published.load() != nullptr; }

// ---------------------------------------------------------------------------
// The hand-off

void RunRequest(vlState* vm, vlRequest* request) {
    Task* task = gTask.published.load();
    // The request is left exactly as the caller prepared it, so its preset result becomes the
    // answer.
    if (task == nullptr || request == nullptr) return;
    LastDirectoryOrCwd();
    // Has to be in place before the go signal, on which the task reads it at once.
    gActive.store(request);
    const uint32_t doneMask = 1u << gTask.doneBit;
    // Drops a done signal left from earlier, which would end the wait below while the task is
    // still working on the request.
    vlPlatform.mainTask->SetSignal(0, doneMask);
    // Done before the go signal, so that a cancel left from an earlier request does not reach the
    // new dialog.
    vlhost::ResetDialogCancel();
    task->Signal(1u << gTask.goBit.load());
    bool stop = HandleOSMessages(vm) != 0;
    for (;;) {
        // A break or quit ends the dialog; the request then answers
        // "cancelled".
        if (stop || AbortRequested.load() != 0) vlhost::CancelDialogProgram();
        // A cancel does not leave the loop: the task may still be writing into the request and the
        // caller's buffers, so the return waits for the done signal in every case.
        const uint32_t got = WaitSignals(vm, doneMask);
        if (got & doneMask) break;
        stop = HandleOSMessages(vm) != 0;
    }
    vlhost::ResetDialogCancel();
}

namespace {

// There is one record for all requests, so a second request must not begin before the first has
// returned. The texts are not copied; the caller's pointers have to stay valid until RunRequest is
// back.
vlRequest* NewRequest(int32_t kind, vlDisplay* display, const char* title) {
    gRequest = vlRequest{};
    gRequest.kind = kind;
    gRequest.display = display;
    gRequest.title = title;
    return &gRequest;
}

// The error of a dialog that could not start, named for the report.
int DialogError(const vlRequest* q) {
    if (q->error == ERR_OPENLIB) SetErrorString(kDialogProgram);
    return q->error;
}

}  // namespace

int RequestFile(vlState* vm, vlDisplay* display, const char* title, const char* pattern, int32_t mode,
                const char* drawer, const char* file, vlFileRequestResult* out) {
    vlRequest* q = NewRequest(VL_REQ_FILE, display, title);
    q->pattern = pattern;
    q->mode = mode;
    q->drawer = drawer;
    q->file = file;
    q->fileRecord = out;
    RunRequest(vm, q);
    if (q->error != 0) return DialogError(q);
    // Only -1, no memory, is an error of its own. A cancel returns 0 and shows in the ok field of
    // the record.
    return q->result == -1 ? ERR_MEM : 0;
}

int RequestPath(vlState* vm, vlDisplay* display, const char* title, int32_t mode, const char* drawer,
                char** outPath) {
    vlRequest* q = NewRequest(VL_REQ_PATH, display, title);
    q->mode = mode;
    q->drawer = drawer;
    RunRequest(vm, q);
    // The caller owns the path and frees it with FreeMemory. It is null after a cancel or an
    // error.
    if (outPath != nullptr) *outPath = q->result == 1 ? q->pathOut : nullptr;
    // Covers the path nobody takes over: a result other than 1, or a caller that passed no place
    // for it.
    if (q->result != 1 || outPath == nullptr) FreeMemory(q->pathOut);
    if (q->error != 0) return DialogError(q);
    return q->result == -1 ? ERR_MEM : 0;
}

int RequestString(vlState* vm, vlDisplay* display, const char* title, const char* body, const char* initial,
                  int32_t numeric, int32_t maxLength, int32_t hidden, char* buffer) {
    if (buffer != nullptr) buffer[0] = '\0';
    vlRequest* q = NewRequest(VL_REQ_STRING, display, title);
    q->body = body;
    q->initialText = initial;
    q->numeric = numeric;
    q->maxLength = maxLength;
    q->hidden = hidden;
    q->textOut = buffer;
    q->result = ERR_USERABORT;  // the answer when no task runs
    RunRequest(vm, q);
    if (q->error != 0) return DialogError(q);
    return q->result;
}

int RequestSystem(vlState* vm, vlDisplay* display, const char* title, const char* body, const char* buttons,
                  int32_t buttonType, int32_t* outButton) {
    vlRequest* q = NewRequest(VL_REQ_SYSTEM, display, title);
    q->body = body;
    q->initialText = buttons;
    q->buttonType = buttonType;
    RunRequest(vm, q);
    // A dialog that could not start gives button 0 besides the error code, so the output is
    // defined in both cases.
    if (outButton != nullptr) *outButton = q->error != 0 ? 0 : q->result;
    if (q->error != 0) return DialogError(q);
    return q->result == -1 ? ERR_MEM : 0;
}

int RequestFont(vlState* vm, vlDisplay* display, const char* title, const char* fontName, int32_t size,
                vlFontRequestResult* out) {
    vlRequest* q = NewRequest(VL_REQ_FONT, display, title);
    q->fontName = fontName;
    q->fontSize = size;
    q->fontRecord = out;
    RunRequest(vm, q);
    if (q->error != 0) return DialogError(q);
    return q->result == -1 ? ERR_MEM : 0;
}

int RequestList(vlState* vm, vlDisplay* display, const char* title, const char* body, const char* const* entries,
                int32_t count, int32_t selected, int32_t* outIndex) {
    vlRequest* q = NewRequest(VL_REQ_LIST, display, title);
    q->body = body;
    q->list = entries;
    q->listCount = count;
    q->selected = selected;
    // Worked out on the calling task, so the measuring function is not called from the requester
    // task, which just reads the finished width and height.
    q->listLayout = ComputeListLayout(body, kListBorders[0], kListBorders[1], kListBorders[2], kListBorders[3]);
    q->result = -1;  // the answer when no task runs
    RunRequest(vm, q);
    if (outIndex != nullptr) *outIndex = q->error != 0 ? -1 : q->result;
    if (q->error != 0) return DialogError(q);
    return 0;
}

int RequestColor(vlState* vm, vlDisplay* display, const char* title, int32_t initial, int32_t* outColour) {
    if (outColour != nullptr) *outColour = -1;  // the answer when no task runs
    vlRequest* q = NewRequest(VL_REQ_COLOR, display, title);
    q->initialColour = initial;
    q->colourOut = outColour;
    RunRequest(vm, q);
    if (q->error != 0) return DialogError(q);
    return q->result;
}

// ---------------------------------------------------------------------------
// Requesters on the calling task

int32_t ShowEasyRequest(vlDisplay*, const char* title, const char* body, const char* buttons) {
    const std::vector<std::string> texts = ButtonTexts(buttons);
    // Asks the video backend directly: a road set with SetDialogRoad does not change which way
    // this function goes.
    if (!DesktopRequesters()) {
        const Reply r = TakeQueued();
        return r.chosen ? ButtonByText(texts, r.text) : 0;
    }
    std::vector<std::string> utf8;
    std::vector<int> ids;
    for (size_t i = 0; i < texts.size(); i++) {
        utf8.push_back(vlhost::Latin1ToUtf8(texts[i]));
        // The box returns these ids, so it and the queue give the same numbers for the same
        // button.
        ids.push_back(ButtonNumber(i, texts.size()));
    }
    const int chosen =
        vlhost::ShowMessageBox(vlhost::Latin1ToUtf8(Text(title)), vlhost::Latin1ToUtf8(Text(body)), utf8, ids, 0);
    return chosen < 0 ? 0 : chosen;  // no box could be shown: as if closed
}

int AslFileRequest(vlDisplay*, const char* title, const char* pattern, int32_t mode, const char* drawer,
                   const char* file, vlFileRequestResult* out) {
    if (out == nullptr) return 0;
    char* built = BuildFilePattern(pattern);
    if (built == nullptr) return -1;
    char filter[1024];
    // A pattern without a filter form, or a filter too long for the array, leaves it empty;
    // AskFiles then sets no filter.
    PatternToFilter(built, filter, sizeof(filter));
    FreeMemory(built);
    // Null asks for the remembered directory. An empty drawer is a value of its own and stays
    // empty.
    const std::string startDir = drawer != nullptr ? std::string(drawer) : LastDirectoryOrCwd();
    std::string startFile;
    if (file != nullptr) {
        startFile = file;
    } else {
        std::lock_guard<std::mutex> lock(gLastMutex);
        startFile = gLastFile;
    }
    std::vector<std::string> names;
    if (!AskFiles(Text(title), filter, mode, JoinPath(startDir, startFile), &names)) {
        out->ok = 0;
        return 0;
    }
    std::string first;
    // The first name sets the directory of the whole record; from the others only the part after
    // the last slash is kept.
    const std::string directory = DirectoryOf(names[0], startDir, &first);
    if (mode != VL_REQMODE_MULTI && first.empty()) {
        out->ok = 0;
        return 0;
    }
    // The names lie back to back, each with its own zero: "a.txt" and "b.txt" take 12 bytes. count
    // tells how many there are, as no extra zero marks the end.
    std::string block;
    for (const std::string& n : names) {
        std::string name;
        DirectoryOf(n, startDir, &name);
        block += name;
        block.push_back('\0');
        if (mode != VL_REQMODE_MULTI) break;
    }
    SetLast(&directory, nullptr);
    out->drawer = CopyToMemory(directory);
    out->names = static_cast<char*>(AllocMemory(block.size(), 0));
    // One of the two may have been allocated, so FreeFileRecord releases both and clears the
    // record before -1 reports the lack of memory.
    if (out->drawer == nullptr || out->names == nullptr) {
        FreeFileRecord(out);
        return -1;
    }
    std::memcpy(out->names, block.data(), block.size());
    out->count = mode == VL_REQMODE_MULTI ? int32_t(names.size()) : 1;
    // After a choice of several files no single name fits as the next suggestion, so the
    // remembered one is emptied.
    const std::string lastFile = mode == VL_REQMODE_MULTI ? std::string() : first;
    SetLast(nullptr, &lastFile);
    out->ok = 1;
    return 1;
}

int AslPathRequest(vlDisplay*, const char* title, int32_t mode, const char* drawer, char** outPath) {
    if (outPath == nullptr) return 0;
    *outPath = nullptr;
    const std::string startDir = drawer != nullptr ? std::string(drawer) : LastDirectoryOrCwd();
    Reply r;
    if (!UseDialogs()) {
        r = TakeQueued();
    } else {
        DialogArgs a;
        a.Switch("file-selection");
        a.Switch("directory");
        if (mode == VL_REQMODE_SAVE) a.Switch("save");
        a.Value("filename", JoinPath(startDir, ""));
        a.Title(Text(title));
        r = RunDialog(a);
    }
    if (!r.chosen || r.text.empty()) return 0;
    char* copy = CopyToMemory(r.text);
    if (copy == nullptr) return -1;
    *outPath = copy;
    const std::string empty;
    // The remembered file name belonged to the former directory and is dropped together with it.
    SetLast(&r.text, &empty);
    return 1;
}

// ---------------------------------------------------------------------------
// The answer queue and the road

void QueueRequesterAnswer(const char* line) {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    // A null line becomes an empty answer, which for a request of several files ends the list of
    // names.
    gAnswers.emplace_back(line != nullptr ? line : "");
}

int LoadRequesterAnswers(const char* path) {
    FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (f == nullptr) {
        SetErrorString(path != nullptr ? path : "");
        return ERR_READFILE;
    }
    std::string content;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) content.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        SetErrorString(path);
        return ERR_READFILE;
    }
    // "a\nb\n" splits into "a", "b" and an empty part that is no answer, so the last part goes. An
    // empty file would still give one empty part and is cleared separately. Empty lines in the
    // middle stay, as they end a list of files.
    std::vector<std::string> lines = SplitText(content, '\n');
    if (!content.empty() && content.back() == '\n') lines.pop_back();
    if (content.empty()) lines.clear();
    // Locked only once the file is read, so a read error adds nothing and the lines go in as one
    // run behind those already queued.
    std::lock_guard<std::mutex> lock(gQueueMutex);
    for (std::string& l : lines) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        gAnswers.push_back(std::move(l));
    }
    return 0;
}

void ClearRequesterAnswers() {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    gAnswers.clear();
}

size_t RequesterAnswersLeft() {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    return gAnswers.size();
}

void SetDialogRoad(vlDialogRoad road) { gRoad.store(int(road)); }

bool DialogRoadActive() {
    const auto road = vlDialogRoad(gRoad.load());
    if (road != vlDialogRoad::Auto) return road == vlDialogRoad::Dialog;
    return DesktopRequesters();
}

bool DesktopRequesters() {
    return vlhost::HostVideoBackendFromEnvironment() == vlhost::HostVideoBackend::Sdl;
}

// The pointer leads into the stored string, and the lock ends with the call. Use or copy it before
// another request or StopRequesterTask changes the directory.
const char* LastRequesterDirectory() {
    std::lock_guard<std::mutex> lock(gLastMutex);
    return gLastDirectory.c_str();
}

const char* LastRequesterFile() {
    std::lock_guard<std::mutex> lock(gLastMutex);
    return gLastFile.c_str();
}

// ---------------------------------------------------------------------------
// Rules

char* BuildFilePattern(const char* text) {
    const std::string t = Text(text);
    std::string pattern;
    // Examples of the result: null, "" and "*.txt" give "#?", a text beginning with '#' is taken
    // as it stands, and "png|.jpg" gives "#?(.png|.jpg)" with the missing dot added and empty
    // parts left out.
    if (t.empty() || t[0] == '*' || t == "#?") {
        pattern = "#?";
    } else if (t[0] == '#') {
        pattern = t;
    } else {
        std::string list;
        for (const std::string& ext : SplitText(t, '|')) {
            if (ext.empty()) continue;
            if (!list.empty()) list += '|';
            if (ext[0] != '.') list += '.';
            list += ext;
        }
        pattern = "#?(" + list + ")";
    }
    return CopyToMemory(pattern);
}

void PatternToFilter(const char* pattern, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = '\0';
    const std::string p = Text(pattern);
    // Only the shape "#?(.a|.b)" with plain extensions has a filter; every
    // other pattern shows all files.
    if (p.size() < 5 || p.compare(0, 3, "#?(") != 0 || p.back() != ')') return;
    std::string filter;
    // Cuts three characters in front and one at the end: "#?(.png|.jpg)" has 13, the middle 9 are
    // split, and the filter becomes "*.png *.jpg".
    for (const std::string& ext : SplitText(p.substr(3, p.size() - 4), '|')) {
        // One unsuitable extension gives up the whole filter. Leaving out just that one would hide
        // files the pattern allows.
        if (ext.empty() || ext.find_first_of("#?*()[]~%' ") != std::string::npos) return;
        if (!filter.empty()) filter += ' ';
        filter += "*" + ext;
    }
    // A filter that does not fit with its terminator is dropped, not cut, since a cut extension
    // would select the wrong files.
    if (filter.size() < size) std::memcpy(out, filter.c_str(), filter.size() + 1);
}

namespace {

// kind 0 marks a weight and kind 1 a slant, as ApplyFontName asks for them. Values must not be
// negative, because -1 means "not found" in the lookup.
struct StyleWord {
    const char* name;
    int32_t kind;
    int32_t value;
};
constexpr StyleWord kFontStyleTable[] = {
    {"Thin", 0, 0},         {"Extralight", 0, 40},  {"Extra-light", 0, 40}, {"Ultralight", 0, 40},
    {"Ultra-light", 0, 40}, {"Light", 0, 50},       {"Book", 0, 75},        {"Normal", 0, 80},
    {"Regular", 0, 80},     {"Medium", 0, 100},     {"Semibold", 0, 180},   {"Semi-bold", 0, 180},
    {"Semi", 0, 180},       {"Demibold", 0, 180},   {"Demi-bold", 0, 180},  {"Demi", 0, 180},
    {"Bold", 0, 200},       {"Extrabold", 0, 205},  {"Extra-bold", 0, 205}, {"Ultrabold", 0, 205},
    {"Ultra-bold", 0, 205}, {"Heavy", 0, 210},      {"Black", 0, 210},      {"Extrablack", 0, 215},
    {"Extra-black", 0, 215}, {"Ultrablack", 0, 215}, {"Ultra-black", 0, 215}, {"Roman", 1, 0},
    {"Italic", 1, 100},     {"Oblique", 1, 110},
};
static_assert(std::size(kFontStyleTable) == 30);

constexpr const char* kJoinedWords[][2] = {
    {"extra light", "extralight"}, {"ultra light", "ultralight"}, {"semi bold", "semibold"},
    {"demi bold", "demibold"},     {"extra bold", "extrabold"},   {"ultra bold", "ultrabold"},
    {"extra black", "extrablack"}, {"ultra black", "ultrablack"},
};

// Changes ASCII letters only, so the Latin-1 bytes of accented letters pass unchanged whatever the
// locale is.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    size_t at = 0;
    while ((at = text->find(from, at)) != std::string::npos) {
        text->replace(at, from.size(), to);
        // Continues behind the inserted text, so the loop ends even if the replacement contains
        // the text searched for.
        at += to.size();
    }
}

}  // namespace

int32_t LookupFontStyleName(const char* word, int32_t kind) {
    if (word == nullptr || word[0] == '\0') return -1;
    for (const StyleWord& s : kFontStyleTable) {
        if (s.kind == kind && strcasecmp(s.name, word) == 0) return s.value;
    }
    return -1;
}

void ApplyFontName(vlFontRequestResult* record, const char* chosen) {
    std::string name = Text(chosen);
    // The suffix goes in any case of letters: "Helvetica.FONT" is stored as "Helvetica".
    if (name.size() >= 5 && strcasecmp(name.c_str() + name.size() - 5, ".font") == 0) name.resize(name.size() - 5);
    const size_t n = std::min(name.size(), sizeof(record->name) - 1);
    std::memcpy(record->name, name.data(), n);
    record->name[n] = '\0';

    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    // Makes one word of a two-word style before the split. In "DejaVu Sans Extra Light" the last
    // word alone would be "light" with 50, while "extralight" gives 40.
    for (const auto& j : kJoinedWords) ReplaceAll(&lower, j[0], j[1]);
    const std::vector<std::string> words = SplitText(lower, ' ');
    std::string w0, w1;
    // The first word is never read as a style, so a font named just "Black" keeps the normal
    // weight. Of three or more words the last two count.
    if (words.size() == 2) {
        w0 = words[1];
    } else if (words.size() >= 3) {
        w0 = words[words.size() - 1];
        w1 = words[words.size() - 2];
    }
    // Tries the last word, then the one before it. For "DejaVu Sans Bold Italic" the weight skips
    // "italic" and finds 200 in "bold", and the slant finds 100 at once.
    auto valueOf = [&](int32_t kind, int32_t fallback) {
        int32_t v = LookupFontStyleName(w0.c_str(), kind);
        if (v < 0) v = LookupFontStyleName(w1.c_str(), kind);
        return v < 0 ? fallback : v;
    };
    // The flags win over the name: with bold set, "DejaVu Sans Light" gets 200 and not 50.
    record->weight = record->bold != 0 ? 200 : valueOf(0, 80);
    record->slant = record->italic != 0 ? 100 : valueOf(1, 0);
}

namespace {

vlListTextMeasure gListTextMeasure = nullptr;

}  // namespace

void InstallListTextMeasure(vlListTextMeasure measure) { gListTextMeasure = measure; }

int32_t TextPixelWidth(const char* text, size_t length, int32_t* height) {
    int32_t width = 0, fontHeight = 0;
    if (gListTextMeasure == nullptr || !gListTextMeasure(text, length, &width, &fontHeight)) {
        // Without a measuring function, or when it fails, a character counts as 8 by 8 pixels. The
        // length is limited first, so the product stays at or below 2147483640 and cannot
        // overflow.
        width = int32_t(std::min<size_t>(length, INT32_MAX / 8)) * 8;
        fontHeight = 8;
    }
    if (height != nullptr) *height = fontHeight;
    return width;
}

vlListLayout ComputeListLayout(const char* body, int32_t borderLeft, int32_t borderTop, int32_t borderRight,
                               int32_t borderBottom) {
    vlListLayout l{};
    const std::vector<std::string> lines = SplitText(Text(body), '\n');
    const int32_t n = int32_t(lines.size());
    int32_t fontHeight = 0;
    l.okWidth = TextPixelWidth(kOkText, std::strlen(kOkText), &fontHeight) + 24;
    l.cancelWidth = TextPixelWidth(kCancelText, std::strlen(kCancelText), nullptr) + 24;
    const int32_t lineBlock = n * (fontHeight + 1);
    std::vector<int32_t> lineWidths;
    // 64 bits, because a line may be nearly INT32_MAX wide and 70 is still added to it.
    int64_t widest = 0;
    for (const std::string& line : lines) {
        lineWidths.push_back(TextPixelWidth(line.data(), line.size(), nullptr));
        widest = std::max<int64_t>(widest, lineWidths.back());
    }
    // With 8 by 8 characters and the body "Pick one" the candidates are 64 + 70 = 134, 320 and 40
    // + 72 + 32 = 144, so the width is 320.
    l.width = int32_t(std::min<int64_t>(INT32_MAX, std::max<int64_t>({widest + 70, 320, l.okWidth + l.cancelWidth + 32})));
    // Must agree with the positions below. In the same example, with the borders of RequestList,
    // the height is 16 + 244 + 22 + 4 + 9 = 295; the list runs from 63 to 263 and the buttons
    // start at 273. That gap of 10 does not depend on the font or the number of lines.
    l.height = 2 * fontHeight + 244 + borderTop + borderBottom + lineBlock;
    l.textTop = fontHeight + borderTop + 5;
    l.textHeight = lineBlock + 15;
    l.listTop = l.textTop + lineBlock + 19;
    l.listHeight = 200;
    l.boxLeft = borderLeft + 4;
    l.boxWidth = l.width - (borderLeft + 4) - (borderRight + 4);
    l.buttonHeight = fontHeight + 6;
    l.buttonTop = l.height - borderBottom - 4 - l.buttonHeight;
    l.okLeft = borderLeft + 4;
    l.cancelLeft = l.width - (borderRight + 4) - l.cancelWidth;
    const int64_t firstWidth = lineWidths.empty() ? 0 : lineWidths[0];
    // Centres the first line, here at (320 - 64) / 2 = 128. The 35 is half of the 70 added to the
    // widest line, so a line that sets the width itself lands on the same margin.
    l.firstLineLeft = int32_t(std::max<int64_t>(35, (l.width - firstWidth) / 2));
    return l;
}
