// Command-line options: building the line, splitting it, applying the
// options in their fixed order.

#include "player/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "platform/bitmap.h"
#include "platform/fsops.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "player/standins.h"
#include "plugins/plugin.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

// Turns the program's arguments into settings in three steps. BuildCommandLine joins argv into one
// line, SplitLine cuts a copy of that line into one text per option id, and ApplyOptions writes
// those texts into config, project and the globals below. Names are looked up in OptionTable,
// whose row with a null name ends the searches. Unknown options become script arguments instead of
// errors. The texts and lists allocated on the way stay until FreeScriptArgs, FreeOptionTexts and
// FreeIconFiles release them.
const vlOptionEntry OptionTable[] = {
    {"WINDOW", OPT_WINDOW, 0, 584, 524, nullptr, nullptr},
    {"BORDERLESS", OPT_BORDERLESS, 0, 0, 525, nullptr, nullptr},
    {"SIZEABLE", OPT_SIZEABLE, 0, 0, 526, nullptr, nullptr},
    {"FIXED", OPT_FIXED, 0, 0, 545, nullptr, nullptr},
    {"NOHIDE", OPT_NOHIDE, 0, 0, 546, nullptr, nullptr},
    {"FULLSCREEN", OPT_FULLSCREEN, 0, 585, 547, nullptr, nullptr},
    {"FAKEFULLSCREEN", OPT_FAKEFULLSCREEN, 0, 0, 548, nullptr, nullptr},
    {"OWNSCREEN", OPT_OWNSCREEN, 0, 0, 549, nullptr, nullptr},
    {"SCRWIDTH", OPT_SCRWIDTH, 1, 0, 550, "<width>", nullptr},
    {"SCRHEIGHT", OPT_SCRHEIGHT, 1, 0, 551, "<height>", nullptr},
    {"DEPTH", OPT_DEPTH, 1, 0, 552, "<depth>", nullptr},
    {"HIDEPOINTER", OPT_HIDEPOINTER, 0, 0, 553, nullptr, nullptr},
    {"NOMODESWITCH", OPT_NOMODESWITCH, 0, 0, 554, nullptr, nullptr},
    {"PUBSCREEN", OPT_PUBSCREEN, 1, 0, 576, "<name>", nullptr},
    {"BACKFILL", OPT_BACKFILL, 1, 586, 527, "<mode>", "color|gradient|texture|picture"},
    {"STARTCOLOR", OPT_STARTCOLOR, 1, 0, 529, "<color>", "$RRGGBB"},
    {"ENDCOLOR", OPT_ENDCOLOR, 1, 0, 530, "<color>", "$RRGGBB"},
    {"BRUSHFILE", OPT_BRUSHFILE, 1, 0, 555, "<image file>", nullptr},
    {"BRUSH", OPT_BRUSH, 1, 0, 556, "<brush id>", nullptr},
    {"SCALEPICTURE", OPT_SCALEPICTURE, 0, 0, 557, nullptr, nullptr},
    {"PICXPOS", OPT_PICXPOS, 1, 0, 558, "<pos>", nullptr},
    {"PICYPOS", OPT_PICYPOS, 1, 0, 559, "<pos>", nullptr},
    {"PICTRANS", OPT_PICTRANS, 1, 0, 560, "<color>", "$RRGGBB"},
    {"HIDETITLEBAR", OPT_HIDETITLEBAR, 0, 0, 528, nullptr, nullptr},
    {"COMPILE", OPT_COMPILE, 1, 587, 531, "<output file>", nullptr},
    {"EXETYPE", OPT_EXETYPE, 1, 0, 532, "<type>",
     "classic|classic881|morphos|warpos|amigaos4|aros|win32|win32console|macos|macos86|linux|linuxppc|android|ios|"
     "applet"},
    {"COMPRESS", OPT_COMPRESS, 0, 0, 533, nullptr, nullptr},
    {"OVERWRITE", OPT_OVERWRITE, 0, 0, 534, nullptr, nullptr},
    {"LOCKSETTINGS", OPT_LOCKSETTINGS, 0, 0, 535, nullptr, nullptr},
    {"LINKFILES", OPT_LINKFILES, 1, 0, 536, "<database file>", nullptr},
    {"LINKFONTS", OPT_LINKFONTS, 1, 0, 537, "<database file>", nullptr},
    {"ICON16X16", OPT_ICON16X16, 1, 0, 538, "<image file>", nullptr},
    {"ICON24X24", OPT_ICON24X24, 1, 0, 539, "<image file>", nullptr},
    {"ICON32X32", OPT_ICON32X32, 1, 0, 540, "<image file>", nullptr},
    {"ICON48X48", OPT_ICON48X48, 1, 0, 541, "<image file>", nullptr},
    {"ICON128X128", OPT_ICON128X128, 1, 0, 542, "<image file>", nullptr},
    {"ICON256X256", OPT_ICON256X256, 1, 0, 543, "<image file>", nullptr},
    {"ICON512X512", OPT_ICON512X512, 1, 0, 544, "<image file>", nullptr},
    {"AUTOSCALE", OPT_AUTOSCALE, 0, 589, 566, nullptr, nullptr},
    {"LAYERSCALE", OPT_LAYERSCALE, 0, 0, 567, nullptr, nullptr},
    {"SCALEWIDTH", OPT_SCALEWIDTH, 1, 0, 568, "<width>", nullptr},
    {"SCALEHEIGHT", OPT_SCALEHEIGHT, 1, 0, 569, "<height>", nullptr},
    {"SMOOTHSCALE", OPT_SMOOTHSCALE, 0, 0, 570, nullptr, nullptr},
    {"KEEPPROPORTIONS", OPT_KEEPPROPORTIONS, 0, 0, 571, nullptr, nullptr},
    {"FITSCALE", OPT_FITSCALE, 0, 0, 572, nullptr, nullptr},
    {"EXPORTCOMMANDS", OPT_EXPORTCOMMANDS, 1, 648, 649, "<file>", nullptr},
    {"EXPORTCONSTANTS", OPT_EXPORTCONSTANTS, 1, 0, 650, "<file>", nullptr},
    {"EXPORTPLUGINS", OPT_EXPORTPLUGINS, 1, 0, 651, "<file>", nullptr},
    {"QUIET", OPT_QUIET, 0, 590, 573, nullptr, nullptr},
    {"NOSOUND", OPT_NOSOUND, 0, 0, 574, nullptr, nullptr},
    {"SKIPPLUGINS", OPT_SKIPPLUGINS, 1, 0, 668, "<list>", nullptr},
    {"MASTERVOLUME", OPT_MASTERVOLUME, 1, 0, 579, "<volume>", nullptr},
    {"USEWPA", OPT_USEWPA, 0, 0, 577, nullptr, nullptr},
    {"WPAMODE", OPT_WPAMODE, 1, 0, 578, "<mode>", nullptr},
    {"CXKEY", OPT_CXKEY, 1, 0, 674, "<hotkey>", nullptr},
    {"DEBUGDEVICE", OPT_DEBUGDEVICE, 1, 0, 582, "<dev>", nullptr},
    {"SOFTTIMER", OPT_SOFTTIMER, 0, 0, 681, nullptr, nullptr},
    // A further directory of plug-ins, scanned after the standard ones.
    {"PLUGINDIR", OPT_PLUGINDIR, 1, 0, 0, "<dir>", nullptr},
    // Second names of EXPORTCOMMANDS and EXPORTCONSTANTS, and two values
    // for the display's opening and the progress line.
    {"PRIVATE1", OPT_EXPORTCOMMANDS, 1, uint32_t(-1), 0, nullptr, nullptr},
    {"PRIVATE2", OPT_EXPORTCONSTANTS, 1, 0, 0, nullptr, nullptr},
    {"PRIVATE3", OPT_PRIVATE3, 1, 0, 0, nullptr, nullptr},
    {"SCRIPTALIAS", OPT_SCRIPTALIAS, 1, 0, 0, nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, nullptr, nullptr},
};

// The values are distinct single bits, so ApplyExeType can OR several targets into one outputTypes
// word. A new row needs an unused bit, and it must stand before the null row that ends the search.
const vlExeType ExeTypeTable[] = {
    {"CLASSIC", 1},       {"CLASSIC881", 2}, {"MORPHOS", 4},     {"WARPOS", 16},    {"AMIGAOS4", 8},
    {"AROS", 32},         {"APPLET", 64},    {"WIN32", 128},     {"WIN32CONSOLE", 256}, {"LINUX", 512},
    {"LINUXPPC", 16384},  {"MACOS", 1024},   {"MACOS86", 2048},  {"ANDROID", 4096}, {"IOS", 8192},
    {nullptr, 0},
};

// Writable, unlike the two tables above: ApplyIcons fills the path column with allocated memory
// and FreeIconFiles sets it back to null. The last column ties a row to its option, so adding an
// icon size takes a row here, one in OptionTable and a larger VL_ICONFILE_COUNT.
vlIconFile IconFileTable[VL_ICONFILE_COUNT] = {
    {nullptr, "ic16x16", 16, 16, OPT_ICON16X16},       {nullptr, "ic24x24", 24, 24, OPT_ICON24X24},
    {nullptr, "ic32x32", 32, 32, OPT_ICON32X32},       {nullptr, "ic48x48", 48, 48, OPT_ICON48X48},
    {nullptr, "ic128x128", 128, 128, OPT_ICON128X128}, {nullptr, "ic256x256", 256, 256, OPT_ICON256X256},
    {nullptr, "ic512x512", 512, 512, OPT_ICON512X512},
};

char CommodityHotKey[VL_SHORTTEXT_SIZE];
// Bit 0 is set by SOFTTIMER. Bits are added by OR, so a later parse keeps them unless
// ResetOptionGlobals runs in between.
uint32_t PlatformFlags = 0;
int DebugDeviceGiven = 0;
// This pointer and the four after it own memory from AllocMemory, or are null when their option
// was not given. FreeOptionTexts releases them together.
char* ExportCommandsFile = nullptr;
char* ExportConstantsFile = nullptr;
char* ExportPluginsFile = nullptr;
// Holds several names back to back, each closed by a zero byte, with one more zero byte after the
// last. Reading it as an ordinary string shows the first name alone.
char* SkipPluginsList = nullptr;
char* PluginDirText = nullptr;
char Private3Text[VL_SHORTTEXT_SIZE];

namespace {

// The space is the one separator between tokens. A tab inside an unquoted token stays part of that
// token.
bool IsBlank(char c) { return c == ' '; }
// Decides where an option name ends in SplitLine. The ranges are spelled out, so the result does
// not depend on the locale.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Copies text into a field of size bytes, cut to fit.
void CopyField(char* field, size_t size, const char* text) {
    // The size must be at least 1, since size - 1 would wrap for 0. One byte is kept back for the
    // terminator: a field of 4 bytes given "abcdef" ends up as "abc".
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// The caller owns the copy and has to test for null, which reports that the allocation failed.
char* CopyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(AllocMemory(n + 1, 0));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

// The -1 doubles as the end mark for ReadUnsigned, which stops at the first character that is no
// digit.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads digits of base 16 or 2 as an unsigned 32-bit number; an overflow
// gives the largest value, as the runtime's strtoul does on a 32-bit host.
// Returns the number of digits read.
size_t ReadUnsigned(const char* p, int base, uint32_t* out) {
    // Digits beyond the overflow are still counted in n, so StrToNumber steps over the whole
    // number and not just the part that fitted. A return of 0 means no digit was found, with *out
    // set to 0.
    uint64_t value = 0;
    size_t n = 0;
    for (;; n++) {
        const int d = base == 16 ? HexDigit(p[n]) : (p[n] == '0' || p[n] == '1' ? p[n] - '0' : -1);
        if (d < 0) break;
        value = value * uint64_t(base) + uint64_t(d);
        // Pinning the value just above the 32-bit range keeps a long run of digits from wrapping
        // the 64-bit sum back to a small number. For hex "1FFFFFFFF" the ninth digit gives
        // 0x1FFFFFFFF, which is pinned to 0x100000000 and returned as 0xFFFFFFFF.
        if (value > 0xFFFFFFFFu) value = uint64_t(0xFFFFFFFFu) + 1;  // stays saturated
    }
    *out = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
    return n;
}

// The parsed line: one value per option id (NULL: not given; options
// without a value point at kGiven).
const char kGiven[] = "1";

// The slots own nothing: they point into the line buffer of ParseOptions or at kGiven, so a text
// that must outlive the parse has to be copied. Option ids index the array directly and must stay
// below VL_OPTION_SLOTS. An option given twice keeps its last value, and second names such as
// PRIVATE1 share the slot of the id they stand for.
struct vlParsedOptions {
    const char* slot[VL_OPTION_SLOTS] = {};
    bool Has(uint32_t id) const { return slot[id] != nullptr; }
    const char* Value(uint32_t id) const { return slot[id]; }
};

// Compares whole names without regard to case. There are no abbreviations: "-window" finds WINDOW,
// while "-WIN" finds nothing and is handed to the script.
const vlOptionEntry* FindOption(const char* name) {
    for (const vlOptionEntry* e = OptionTable; e->name != nullptr; e++) {
        if (Stricmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

// Copies the name because the token lives in the line buffer, while the list stays in config after
// the parse. The entry is linked in after both allocations have succeeded, so a failure leaves the
// list as it was.
int AppendScriptArg(vlPlayerConfig* config, const char* name) {
    auto* arg = static_cast<vlScriptArg*>(AllocMemory(sizeof(vlScriptArg), 1));
    if (arg == nullptr) return ERR_MEM;
    arg->name = CopyText(name);
    if (arg->name == nullptr) {
        FreeMemory(arg);
        return ERR_MEM;
    }
    // Walking the address of the link rather than the entry covers the empty list without a
    // special case. Adding at the end keeps the arguments in command-line order, which
    // LastScriptArg relies on.
    vlScriptArg** tail = &config->scriptArgs;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = arg;
    return 0;
}

// Returns null for an empty list. SplitLine calls it while its foreign flag is set, which happens
// right after a successful append, so an entry exists there.
vlScriptArg* LastScriptArg(vlPlayerConfig* config) {
    vlScriptArg* arg = config->scriptArgs;
    while (arg != nullptr && arg->next != nullptr) arg = arg->next;
    return arg;
}

// Splits the line (a private copy, cut into tokens in place).
int SplitLine(vlPlayerConfig* config, char* p, vlParsedOptions* out) {
    // Two flags decide what the next plain token means. With valuePending it is the value of
    // pendingId, with foreign it belongs to the unknown option just read, and with neither it is
    // the script. For "game.vla -DEPTH 24 -level 3" the result is the script "game.vla", DEPTH
    // "24" and a script argument "level" with the value "3".
    uint32_t pendingId = 0;
    bool valuePending = false;
    bool foreign = false;
    for (;;) {
        while (IsBlank(*p)) p++;
        if (*p == '\0') break;
        if (*p == '-') {
            // An unquoted token that starts with '-' is taken as an option name, so it cannot
            // serve as a value. "-PICXPOS -5" ends here with ERR_ARGS, whereas -PICXPOS "-5" with
            // the quotes in the line is accepted.
            if (valuePending) return ERR_ARGS;
            char* name = ++p;
            while (IsNameChar(*p)) p++;
            const bool atEnd = *p == '\0';
            // Exactly one character after the name is overwritten with the terminator and skipped,
            // whichever it is. That makes "-DEPTH=24" read the same as "-DEPTH 24". At the end of
            // the line the pointer must not move, or the scan would leave the buffer.
            if (!atEnd) *p++ = '\0';
            const vlOptionEntry* option = FindOption(name);
            if (option != nullptr) {
                // A known option closes the wait of an unknown one before it. In "-foo -QUIET
                // game.vla" the last token is therefore the script and not the value of foo.
                foreign = false;
                if (option->takesValue) {
                    pendingId = option->id;
                    valuePending = true;
                } else {
                    out->slot[option->id] = kGiven;
                }
            } else {
                if (const int code = AppendScriptArg(config, name); code != 0) return code;
                foreign = true;
            }
            if (atEnd) break;
            continue;
        }
        // The slot for the script can be filled once; a second free-standing token is an error
        // instead of replacing the first.
        if (!valuePending && !foreign && out->Has(OPT_SCRIPT)) return ERR_ARGS;
        char* token;
        // Quotes let a token hold blanks or start with '-'. There is no escape character, so the
        // next quote ends the token, and a missing closing quote is an error. An empty pair gives
        // an empty text, which still counts as given because the slot is not null.
        if (*p == '"') {
            token = ++p;
            while (*p != '\0' && *p != '"') p++;
            if (*p == '\0') return ERR_ARGS;
            *p++ = '\0';
        } else {
            token = p;
            while (*p != '\0' && !IsBlank(*p)) p++;
            if (*p != '\0') *p++ = '\0';
        }
        if (valuePending) {
            out->slot[pendingId] = token;
            valuePending = false;
        } else if (foreign) {
            vlScriptArg* arg = LastScriptArg(config);
            FreeMemory(arg->value);
            // Copied for the same reason as the name: the token disappears with the line buffer.
            // If the copy fails, the entry stays in the list without a value and FreeScriptArgs
            // still releases it.
            arg->value = CopyText(token);
            if (arg->value == nullptr) return ERR_MEM;
            foreign = false;
        } else {
            out->slot[OPT_SCRIPT] = token;
        }
    }
    // Catches a line that stops right after an option that wants a value, such as "game.vla
    // -DEPTH".
    return valuePending ? ERR_ARGS : 0;
}

// A numeric option's value truncated to 32 bits; *code receives an error.
int32_t NumberOption(const char* text, int* code, int32_t* used = nullptr) {
    // Writes *code on failure alone, so an error from an earlier call is not wiped by a later
    // success. Text after the number is no error: "800px" gives 800, with used set to 3. Callers
    // store the result before they look at code, so a failed option may already have changed its
    // field.
    int32_t error = 0;
    int32_t n = 0;
    const double v = StrToNumber(text, &n, &error);
    if (error != 0) *code = error;
    if (used != nullptr) *used = n;
    return TruncInt32Wrapping(v);
}

// The full name of the current directory, or "" when it cannot be named.
void CurrentDirectoryName(char* buffer, size_t size) {
    // An empty buffer is the sign of failure that the COMPILE step tests for. It is emptied again
    // when naming fails, whatever that call left in it, and the lock is released on both outcomes.
    buffer[0] = '\0';
    const vlLock lock = LockPath(".", 0);
    if (lock == 0) return;
    if (!NameFromLockBuf(lock, buffer, size)) buffer[0] = '\0';
    UnLockPath(lock);
}

// Expects BACKFILL to be given, since the mode is compared without a null test. Colour needs
// STARTCOLOR, gradient needs both colours, and texture and picture need an image from either BRUSH
// or BRUSHFILE. RAINBOW is taken as another word for GRADIENT.
int ApplyBackfill(const vlParsedOptions& o, vlProjectSettings* project) {
    const char* mode = o.Value(OPT_BACKFILL);
    uint32_t kind;
    if (Stricmp(mode, "COLOR") == 0) kind = 1;
    else if (Stricmp(mode, "RAINBOW") == 0 || Stricmp(mode, "GRADIENT") == 0) kind = 2;
    else if (Stricmp(mode, "TEXTURE") == 0) kind = 3;
    else if (Stricmp(mode, "PICTURE") == 0) kind = 4;
    else return ERR_BACKFILL;
    // The two image sources exclude each other in every mode, even for a plain colour where no
    // image is required.
    if (o.Has(OPT_BRUSH) && o.Has(OPT_BRUSHFILE)) return ERR_BACKFILL;
    project->backfillKind = kind;
    if (kind == 1 && !o.Has(OPT_STARTCOLOR)) return ERR_BACKFILL;
    if (kind == 2 && (!o.Has(OPT_STARTCOLOR) || !o.Has(OPT_ENDCOLOR))) return ERR_BACKFILL;
    // The first bad number stops the number conversions that follow, because they test code first.
    // Its error is what the caller gets, and settings stored up to then remain in project.
    int code = 0;
    if (o.Has(OPT_BRUSH)) {
        project->backfillBrushId = NumberOption(o.Value(OPT_BRUSH), &code);
    } else if (o.Has(OPT_BRUSHFILE)) {
        CopyField(project->backfillBrushFile, sizeof(project->backfillBrushFile), o.Value(OPT_BRUSHFILE));
    } else if (kind == 3 || kind == 4) {
        return ERR_BACKFILL;
    }
    if (code == 0 && o.Has(OPT_STARTCOLOR)) project->backfillStartColor = NumberOption(o.Value(OPT_STARTCOLOR), &code);
    if (code == 0 && o.Has(OPT_ENDCOLOR)) project->backfillEndColor = NumberOption(o.Value(OPT_ENDCOLOR), &code);
    if (o.Has(OPT_SCALEPICTURE)) project->backfillScalePicture = 1;
    if (code == 0 && o.Has(OPT_PICXPOS)) project->backfillPictureX = NumberOption(o.Value(OPT_PICXPOS), &code);
    if (code == 0 && o.Has(OPT_PICYPOS)) project->backfillPictureY = NumberOption(o.Value(OPT_PICYPOS), &code);
    if (code == 0 && o.Has(OPT_PICTRANS)) {
        project->backfillTransparentColor = NumberOption(o.Value(OPT_PICTRANS), &code);
    }
    return code;
}

int ApplyExeType(const char* value, vlPlayerConfig* config) {
    // Starts from zero, so an EXETYPE value replaces the set instead of adding to it.
    // "win32+linux" gives 128 | 512 = 640. Naming a type twice changes nothing.
    config->outputTypes = 0;
    const char* part = value;
    for (;;) {
        const char* end = std::strchr(part, '+');
        const size_t length = end != nullptr ? size_t(end - part) : std::strlen(part);
        const vlExeType* match = nullptr;
        for (const vlExeType* t = ExeTypeTable; t->name != nullptr && match == nullptr; t++) {
            // The length test makes this a whole-word match: without it "WIN32" followed by '+'
            // could also match the start of WIN32CONSOLE. An empty part, as in "linux+", has
            // length 0, matches no name and ends in ERR_EXETYPE.
            if (std::strlen(t->name) == length && Strnicmp(t->name, part, length) == 0) match = t;
        }
        if (match == nullptr) return ERR_EXETYPE;
        config->outputTypes |= match->bit;
        if (end == nullptr) break;
        part = end + 1;
    }
    return config->outputTypes == 0 ? ERR_EXETYPE : 0;
}

int CopyOptionText(const vlParsedOptions& o, uint32_t id, char** out) {
    // An option that was not given leaves the earlier text in place and counts as success.
    if (!o.Has(id)) return 0;
    // Releasing the old text first keeps a repeated parse from leaking it. The pointer is then
    // overwritten even when the copy fails, so it ends up null and not pointing at freed memory.
    FreeMemory(*out);
    *out = CopyText(o.Value(id));
    return *out == nullptr ? ERR_MEM : 0;
}

// "a|b|c" as "a\0b\0c\0\0".
int MakeSkipList(const char* value) {
    const size_t n = std::strlen(value);
    FreeMemory(SkipPluginsList);
    // The loop below writes n bytes, so the two closing zeros have to come from the allocation
    // itself. "ab|c" has n = 4 and takes 6 bytes: a, b, 0, c, 0, 0.
    SkipPluginsList = static_cast<char*>(AllocMemory(n + 2, 1));
    if (SkipPluginsList == nullptr) return ERR_MEM;
    for (size_t i = 0; i < n; i++) SkipPluginsList[i] = value[i] == '|' ? '\0' : value[i];
    return 0;
}

int ApplyIcons(const vlParsedOptions& o) {
    for (vlIconFile& icon : IconFileTable) {
        if (!o.Has(icon.optionId)) continue;
        const char* value = o.Value(icon.optionId);
        FreeMemory(icon.path);
        // Takes a full-size path buffer rather than a copy of the text, because the resolved name
        // can be longer than what was typed.
        icon.path = static_cast<char*>(AllocMemory(VL_PROJECT_PATH_SIZE, 1));
        if (icon.path == nullptr) return ERR_MEM;
        const vlLock lock = LockPath(value, 0);
        // A file that cannot be locked or named is no error at this point; the text is kept as
        // typed. Otherwise the full name is stored, so the entry no longer depends on the current
        // directory.
        if (lock == 0 || !NameFromLockBuf(lock, icon.path, VL_PROJECT_PATH_SIZE)) CopyField(icon.path, VL_PROJECT_PATH_SIZE, value);
        if (lock != 0) UnLockPath(lock);
    }
    return 0;
}

// The order of the steps settles conflicts, not the order on the command line. The display mode is
// written by WINDOW, OWNSCREEN, PUBSCREEN and the full-screen options in turn, and the last writer
// wins: "-FULLSCREEN -WINDOW" ends with mode 2. A failing step returns at once, and what earlier
// steps stored in config, project and the globals is not undone.
int ApplyOptions(const vlParsedOptions& o, vlPlayerConfig* config, vlProjectSettings* project) {
    int code = 0;

    // 1. The script, the compile output, an appended applet.
    if (!o.Has(OPT_SCRIPT)) {
        // An export run writes its lists without any applet.
        const bool exportRun = o.Has(OPT_EXPORTCOMMANDS) || o.Has(OPT_EXPORTCONSTANTS) || o.Has(OPT_EXPORTPLUGINS);
        // With no script, no appended applet and no export to write, there is nothing to run. In
        // the other cases the program's own path stands in as the script path.
        if (AppletOffset == 0 && !exportRun) return ERR_USERABORT;
        CopyField(config->scriptPath, VL_PROJECT_PATH_SIZE, config->programPath);
    } else {
        CopyField(config->scriptPath, VL_PROJECT_PATH_SIZE, o.Value(OPT_SCRIPT));
        // Keeps what the user typed, since scriptPath is replaced below when an applet is appended
        // to the program.
        CopyField(config->givenScriptPath, VL_PROJECT_PATH_SIZE, o.Value(OPT_SCRIPT));
    }
    if (o.Has(OPT_COMPILE)) {
        const char* value = o.Value(OPT_COMPILE);
        char dir[VL_PROJECT_PATH_SIZE];
        // A value containing ':' is stored as given; another one is joined to the current
        // directory. When the directory cannot be named or the joined path does not fit together,
        // the plain value is used instead.
        if (std::strchr(value, ':') == nullptr) CurrentDirectoryName(dir, sizeof(dir));
        else dir[0] = '\0';
        if (dir[0] != '\0' && AddPart(dir, value, sizeof(dir))) CopyField(config->compileOutput, VL_PROJECT_PATH_SIZE, dir);
        else CopyField(config->compileOutput, VL_PROJECT_PATH_SIZE, value);
    }
    // An appended applet takes precedence over a script named on the line. This has to come after
    // the script step, which would otherwise overwrite the program path again.
    if (AppletOffset != 0) CopyField(config->scriptPath, VL_PROJECT_PATH_SIZE, config->programPath);

    // 2. to 4.
    if (o.Has(OPT_USEWPA)) {
        // WPAMODE has an effect only together with USEWPA, which alone selects mode 1. Text that
        // is not a number is read by strtol as 0.
        SetSoftwareBitmaps(o.Has(OPT_WPAMODE) ? int32_t(std::strtol(o.Value(OPT_WPAMODE), nullptr, 10)) : 1);
    }
    if (o.Has(OPT_CXKEY)) CopyField(CommodityHotKey, sizeof(CommodityHotKey), o.Value(OPT_CXKEY));
    if (o.Has(OPT_COMPILE)) config->compile = 1;

    // 5. to 8. Window style, display flags, scaling.
    if (o.Has(OPT_WINDOW)) project->displayMode = 1;
    if (o.Has(OPT_HIDETITLEBAR)) project->hideTitleBar = 1;
    static const struct {
        uint32_t id, flag;
    } kFlagOptions[] = {
        {OPT_BORDERLESS, VL_DISPF_BORDERLESS},   {OPT_SIZEABLE, VL_DISPF_SIZEABLE},
        {OPT_FIXED, VL_DISPF_FIXED},             {OPT_NOHIDE, VL_DISPF_NOHIDE},
        {OPT_HIDEPOINTER, VL_DISPF_HIDEPOINTER}, {OPT_NOMODESWITCH, VL_DISPF_NOMODESWITCH},
        {OPT_KEEPPROPORTIONS, VL_DISPF_KEEPPROPORTIONS}, {OPT_FITSCALE, VL_DISPF_FITSCALE},
        {OPT_AUTOSCALE, VL_DISPF_AUTOSCALE},     {OPT_LAYERSCALE, VL_DISPF_LAYERSCALE},
    };
    // Flags are only ever added, so one that is already set in project cannot be switched off by
    // leaving its option out.
    for (const auto& f : kFlagOptions) {
        if (o.Has(f.id)) project->displayFlags |= f.flag;
    }
    if (o.Has(OPT_AUTOSCALE) && o.Has(OPT_LAYERSCALE)) return ERR_ARGS;
    if (o.Has(OPT_OVERWRITE)) config->overwrite = 1;
    if (o.Has(OPT_LOCKSETTINGS)) config->lockSettings = 1;
    // Tests the project's flags rather than the options, so SCALEWIDTH, SCALEHEIGHT and
    // SMOOTHSCALE also work when scaling was already enabled in the project settings. Without
    // scaling the three are ignored.
    if (project->displayFlags & (VL_DISPF_AUTOSCALE | VL_DISPF_LAYERSCALE)) {
        if (o.Has(OPT_SMOOTHSCALE)) project->displayFlags |= VL_DISPF_SMOOTHSCALE;
        const struct {
            uint32_t id;
            int32_t* field;
        } scale[] = {{OPT_SCALEWIDTH, &project->scaleWidth}, {OPT_SCALEHEIGHT, &project->scaleHeight}};
        for (const auto& s : scale) {
            if (!o.Has(s.id)) continue;
            int32_t used = 0;
            const char* text = o.Value(s.id);
            // A percentage is stored as a negative number, which is how it differs from a size in
            // pixels. For "50%" used is 2 and text[2] is '%', giving -50; for "640" text[3] is the
            // terminator, giving 640.
            const int32_t v = NumberOption(text, &code, &used);
            if (code != 0) return code;
            *s.field = text[used] == '%' ? -v : v;
        }
    }

    // 9. and 10. Own screen.
    if (o.Has(OPT_OWNSCREEN)) {
        if (o.Has(OPT_FULLSCREEN) || o.Has(OPT_FAKEFULLSCREEN)) return ERR_ARGS;
        project->displayMode = 5;
    }
    // Depth, width and height are taken over whether or not OWNSCREEN was given; the mode is not
    // consulted here.
    if (o.Has(OPT_DEPTH)) project->depth = NumberOption(o.Value(OPT_DEPTH), &code);
    if (code == 0 && o.Has(OPT_SCRWIDTH)) project->screenWidth = NumberOption(o.Value(OPT_SCRWIDTH), &code);
    if (code == 0 && o.Has(OPT_SCRHEIGHT)) project->screenHeight = NumberOption(o.Value(OPT_SCRHEIGHT), &code);
    if (code != 0) return code;

    // 11. to 14.
    if (o.Has(OPT_BACKFILL)) {
        if ((code = ApplyBackfill(o, project)) != 0) return code;
    }
    if (o.Has(OPT_QUIET)) config->quiet = 1;
    if (o.Has(OPT_PUBSCREEN)) {
        // The screen must be locked successfully before the mode changes to 1. This replaces the 5
        // that OWNSCREEN set above, while the full-screen step at the end can still replace it
        // again.
        if ((code = LockDefaultScreen(o.Value(OPT_PUBSCREEN))) != 0) return code;
        project->displayMode = 1;
    }
    if (o.Has(OPT_MASTERVOLUME)) {
        config->masterVolume = NumberOption(o.Value(OPT_MASTERVOLUME), &code);
        if (code != 0) return code;
    }
    if (o.Has(OPT_NOSOUND)) config->noSound = 1;

    // 15. to 17.
    if (o.Has(OPT_EXETYPE)) {
        if ((code = ApplyExeType(o.Value(OPT_EXETYPE), config)) != 0) return code;
    }
    if ((code = CopyOptionText(o, OPT_EXPORTCOMMANDS, &ExportCommandsFile)) != 0) return code;
    if ((code = CopyOptionText(o, OPT_EXPORTCONSTANTS, &ExportConstantsFile)) != 0) return code;
    if ((code = CopyOptionText(o, OPT_EXPORTPLUGINS, &ExportPluginsFile)) != 0) return code;
    if (o.Has(OPT_SKIPPLUGINS)) {
        if ((code = MakeSkipList(o.Value(OPT_SKIPPLUGINS))) != 0) return code;
    }
    if ((code = CopyOptionText(o, OPT_PLUGINDIR, &PluginDirText)) != 0) return code;
    // ExtraPluginDir borrows the memory of PluginDirText. It has to be set again after the text is
    // replaced, and cleared when the text is freed, as FreeOptionTexts does.
    ExtraPluginDir = PluginDirText;
    if (o.Has(OPT_PRIVATE3)) CopyField(Private3Text, sizeof(Private3Text), o.Value(OPT_PRIVATE3));
    if (o.Has(OPT_SCRIPTALIAS)) CopyField(config->scriptAlias, sizeof(config->scriptAlias), o.Value(OPT_SCRIPTALIAS));

    // 18. The link databases only matter to a compile request.
    if (o.Has(OPT_COMPILE) && o.Has(OPT_LINKFILES)) {
        // The last argument separates the two databases: 0 for linked files, 1 for fonts.
        if ((code = ReadLinkDatabase(project, o.Value(OPT_LINKFILES), 0)) != 0) return code;
    }
    if (o.Has(OPT_COMPILE) && o.Has(OPT_LINKFONTS)) {
        if ((code = ReadLinkDatabase(project, o.Value(OPT_LINKFONTS), 1)) != 0) return code;
    }

    // 19. to 21.
    if (o.Has(OPT_DEBUGDEVICE)) {
        DebugDeviceGiven = 1;
        SetOutputTarget(o.Value(OPT_DEBUGDEVICE));
    }
    if (o.Has(OPT_SOFTTIMER)) PlatformFlags |= 1;
    if (o.Has(OPT_COMPRESS)) config->compress = 1;
    if ((code = ApplyIcons(o)) != 0) return code;

    // 22. Full-screen modes.
    if (o.Has(OPT_FAKEFULLSCREEN)) {
        // Runs last so that a full-screen request overrides the modes set by WINDOW and PUBSCREEN.
        // The two full-screen options exclude each other.
        if (o.Has(OPT_OWNSCREEN) || o.Has(OPT_FULLSCREEN)) return ERR_ARGS;
        project->displayMode = 6;
    } else if (o.Has(OPT_FULLSCREEN)) {
        if (o.Has(OPT_OWNSCREEN)) return ERR_ARGS;
        project->displayMode = 2;
    }
    return 0;
}

}  // namespace

// Accepts a decimal number, hexadecimal after '$' or "0x", and binary after '%', with an optional
// '-' in front. Reading stops at the first character that does not fit, and used tells how many
// were taken. On an error the result is 0 and used stays 0, because it is filled in at the very
// end.
double StrToNumber(const char* text, int32_t* used, int32_t* error) {
    int32_t dummyUsed, dummyError;
    if (used == nullptr) used = &dummyUsed;
    if (error == nullptr) error = &dummyError;
    *used = 0;
    *error = 0;
    const char* p = text;
    bool negative = false;
    // The sign is remembered and applied to the finished value, since the hex and binary readers
    // know no minus.
    if (*p == '-') {
        negative = true;
        p++;
    }
    uint32_t u = 0;
    double value;
    if (*p == '$' || (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))) {
        if (*p == '$') {
            p++;
            // A minus may also follow the '$', so "$-FF" and "-$FF" both give -255. After "0x" it
            // is not accepted: "0x-FF" has no digit where one is due and is a syntax error.
            if (*p == '-') {
                negative = true;
                p++;
            }
        } else {
            p += 2;
        }
        const size_t n = ReadUnsigned(p, 16, &u);
        if (n == 0) {
            *error = ERR_SYNTAXERROR;
            return 0;
        }
        p += n;
        // The conversion is from an unsigned number, so "$FFFFFFFF" becomes 4294967295 and not -1.
        value = u;
    } else if (*p == '%') {
        p++;
        p += ReadUnsigned(p, 2, &u);
        // A point needs a digit behind it to count as a number: ".5" is read, "." alone is
        // ERR_VALUEEXPECTED.
        value = u;
    } else if ((*p >= '0' && *p <= '9') || (p[0] == '.' && p[1] >= '0' && p[1] <= '9')) {
        const char* end = p + std::strlen(p);
        // from_chars ignores the locale, so the decimal separator is a point on every system. It
        // gets the text after the sign and reports where the number ends, which becomes used.
        auto r = std::from_chars(p, end, value, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves the value alone then; the runtime gives the
            // infinite value or 0 as the exponent's sign says.
            const char* e = p;
            while (e < r.ptr && *e != 'e' && *e != 'E') e++;
            // "1e999" has a '9' after the 'e' and becomes infinite; "1e-999" has a '-' there and
            // becomes 0.
            value = (e < r.ptr && e[1] == '-') ? 0.0 : HUGE_VAL;
        }
        p = r.ptr;
    } else {
        *error = ERR_VALUEEXPECTED;
        return 0;
    }
    *used = int32_t(p - text);
    return negative ? -value : value;
}

// Arguments starting with '-' go in bare so that SplitLine sees them as options; the rest are
// quoted so that blanks inside them survive. The arguments my game.vla, -DEPTH and 24 become "my
// game.vla" -DEPTH "24". The program name in argv[0] is left out.
int BuildCommandLine(int argc, char** argv, char* line, size_t size) {
    if (size == 0) return ERR_ARGS;
    std::string out;
    for (int i = 1; i < argc; i++) {
        if (i > 1) out += ' ';
        if (argv[i][0] == '-') {
            out += argv[i];
        } else {
            out += '"';
            out += argv[i];
            out += '"';
        }
    }
    // The comparison leaves room for the terminator: a size of 10 holds 9 characters. A line that
    // does not fit is refused and left empty rather than cut, since a cut could change the meaning
    // of an option.
    if (out.size() >= size) {
        line[0] = '\0';
        return ERR_ARGS;
    }
    std::memcpy(line, out.c_str(), out.size() + 1);
    return 0;
}

int ParseOptions(vlPlayerConfig* config, vlProjectSettings* project, const char* line) {
    // SplitLine writes terminators into the text, so it works on a copy, which includes the
    // closing zero. The buffer has to live until ApplyOptions returns, because the slots point
    // into it. Script arguments collected before an error stay in config until FreeScriptArgs.
    std::vector<char> buffer(line, line + std::strlen(line) + 1);
    vlParsedOptions options;
    const int code = SplitLine(config, buffer.data(), &options);
    if (code != 0) return code;
    return ApplyOptions(options, config, project);
}

void PrintUsage(std::FILE* out) {
    // The options of the table that act on a run, by group. The compiler's
    // options are left out (a compile request is refused), and so are the
    // second names.
    static const struct {
        const char* section;  // opens a group; NULL none
        const char* name;
        const char* help;
    } kHelp[] = {
        {"Arguments controlling the window style:", "WINDOW", "open script in a window (default)"},
        {nullptr, "BORDERLESS", "make window borderless"},
        {nullptr, "SIZEABLE", "allow window resizing"},
        {nullptr, "FIXED", "forbid window dragging"},
        {nullptr, "NOHIDE", "forbid window minimizing"},
        {"Arguments controlling full screen mode:", "FULLSCREEN", "open script in best available full screen mode"},
        {nullptr, "FAKEFULLSCREEN", "open script in fake full screen mode"},
        {nullptr, "OWNSCREEN", "open script in custom full screen mode"},
        {nullptr, "SCRWIDTH", "set width for custom full screen mode"},
        {nullptr, "SCRHEIGHT", "set height for custom full screen mode"},
        {nullptr, "DEPTH", "set depth for custom full screen mode"},
        {nullptr, "HIDEPOINTER", "automatically hide pointer when in full screen mode"},
        {nullptr, "NOMODESWITCH", "forbid hotkey switching between windowed and full screen modes"},
        {nullptr, "PUBSCREEN", "open Vantaloom on specified public screen"},
        {"Arguments controlling backfill style:", "BACKFILL", "enable backfill decoration"},
        {nullptr, "STARTCOLOR", "set start color to use for backfilling"},
        {nullptr, "ENDCOLOR", "set end color to use for backfilling"},
        {nullptr, "BRUSHFILE", "set image to be used for backfilling"},
        {nullptr, "BRUSH", "alternative way of specifying backfill image"},
        {nullptr, "SCALEPICTURE", "scale backfill image to fit display size"},
        {nullptr, "PICXPOS", "set x-position of backfill image (defaults to center)"},
        {nullptr, "PICYPOS", "set y-position of backfill image (defaults to center)"},
        {nullptr, "PICTRANS", "set transparent color for backfill image (defaults to no transparency)"},
        {nullptr, "HIDETITLEBAR", "position backfill above desktop title bar"},
        {"Arguments controlling the scaling engine:", "AUTOSCALE", "enable auto scaling engine"},
        {nullptr, "LAYERSCALE", "enable layer scaling engine"},
        {nullptr, "SCALEWIDTH", "set scaling engine output width"},
        {nullptr, "SCALEHEIGHT", "set scaling engine output height"},
        {nullptr, "SMOOTHSCALE", "enable antialiased interpolation (slower)"},
        {nullptr, "KEEPPROPORTIONS", "do not allow distorted scaling"},
        {nullptr, "FITSCALE", "choose scaling resolution automatically from current desktop size"},
        {"Arguments for obtaining information about native functionality:", "EXPORTCOMMANDS",
         "export list of native commands to specified file"},
        {nullptr, "EXPORTCONSTANTS", "export list of native constants to specified file"},
        {nullptr, "EXPORTPLUGINS", "export list of loaded plugins to specified file"},
        {"Miscellaneous arguments:", "QUIET", "suppress Vantaloom's startup output"},
        {nullptr, "NOSOUND", "disable sound output"},
        {nullptr, "SKIPPLUGINS", "skip loading specified plugins"},
        {nullptr, "PLUGINDIR", "one more directory to load plugins from"},
        {nullptr, "MASTERVOLUME", "set master volume level"},
        {nullptr, "USEWPA", "run Vantaloom in wpa mode (expert users only)"},
        {nullptr, "WPAMODE", "set wpa mode to use"},
        {nullptr, "CXKEY", "hotkey for the commodity created by Vantaloom"},
        {nullptr, "DEBUGDEVICE", "set device for debug output"},
        {nullptr, "SOFTTIMER", "use low resolution software timer"},
    };
    std::fputs("Usage: VantaloomPlayer APPLET [options]\n"
               "Runs a Vantaloom applet. Option names are read in any case; an option the\n"
               "player does not know is handed to the script (GetCommandLine) with the\n"
               "value that follows it.\n",
               out);
    // Value names and choices come from OptionTable, so the help holds the descriptions alone. The
    // lookup is case-sensitive, and a name without a match is skipped together with the group
    // heading it would have opened.
    for (const auto& h : kHelp) {
        const vlOptionEntry* e = OptionTable;
        while (e->name != nullptr && std::strcmp(e->name, h.name) != 0) e++;
        if (e->name == nullptr) continue;
        if (h.section != nullptr) std::fprintf(out, "\n%s\n", h.section);
        std::string usage = std::string("-") + e->name;
        if (e->valueName != nullptr) usage += std::string(" ") + e->valueName;
        // The padding to 24 characters lines up the descriptions. A longer usage text is printed
        // in full and pushes its description to the right.
        std::fprintf(out, "  %-24s %s", usage.c_str(), h.help);
        if (e->choices != nullptr) std::fprintf(out, " (%s)", e->choices);
        std::fputc('\n', out);
    }
}

void FreeScriptArgs(vlPlayerConfig* config) {
    vlScriptArg* arg = config->scriptArgs;
    while (arg != nullptr) {
        // The link is read before the entry is freed, as it lies in the memory being released.
        vlScriptArg* next = arg->next;
        FreeMemory(arg->name);
        FreeMemory(arg->value);
        FreeMemory(arg);
        arg = next;
    }
    // With the list set to null, a second call does nothing and a later parse starts a fresh list.
    config->scriptArgs = nullptr;
}

void FreeOptionTexts() {
    FreeMemory(ExportCommandsFile);
    FreeMemory(ExportConstantsFile);
    FreeMemory(ExportPluginsFile);
    FreeMemory(SkipPluginsList);
    FreeMemory(PluginDirText);
    // Clearing the pointers allows the function to run again, and lets CopyOptionText and
    // MakeSkipList free the old value without releasing it twice.
    ExportCommandsFile = ExportConstantsFile = ExportPluginsFile = SkipPluginsList = PluginDirText = nullptr;
    ExtraPluginDir = nullptr;
}

void FreeIconFiles() {
    // The table's rows stay; only the path is released, so ApplyIcons can fill it again.
    for (vlIconFile& icon : IconFileTable) {
        FreeMemory(icon.path);
        icon.path = nullptr;
    }
}

// Brings the option globals of this module back to their starting values, so that a new parse is
// not affected by the one before. It does not touch config or project, and script arguments need
// their own call to FreeScriptArgs.
void ResetOptionGlobals() {
    FreeOptionTexts();
    FreeIconFiles();
    CommodityHotKey[0] = '\0';
    Private3Text[0] = '\0';
    PlatformFlags = 0;
    DebugDeviceGiven = 0;
}
