// Command-line options: the player's arguments (or the icon's tool types)
// joined into one line, split into tokens, matched case-insensitively
// against the fixed option table and applied to the run's configuration,
// the project settings and the process-wide values below. Options that are
// not in the table are no errors: they reach the script as its arguments,
// each with the plain argument that follows it.
//
// Main task only; runs once per start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/project.h"

// One row of the option table. Two rows may share an id; they are then the
// same option under two names.
struct vlOptionEntry {
    const char* name;
    uint32_t id;
    uint32_t takesValue;
    uint32_t sectionMessage;  // opens a group in a help listing; 0 none
    uint32_t helpMessage;     // one-line description; 0 none
    const char* valueName;    // NULL none
    const char* choices;      // NULL none
};

// The 62 options, then an entry whose name is NULL.
extern const vlOptionEntry OptionTable[];
constexpr int VL_OPTION_COUNT = 62;
// The ids index this many value slots; slot 0 holds the script path.
constexpr int VL_OPTION_SLOTS = 72;

// Option ids.
enum vlOptionId : uint32_t {
    OPT_SCRIPT = 0,
    OPT_WINDOW = 1, OPT_BORDERLESS = 2, OPT_SIZEABLE = 3, OPT_BACKFILL = 4, OPT_HIDETITLEBAR = 5,
    OPT_BRUSH = 6, OPT_STARTCOLOR = 7, OPT_ENDCOLOR = 8, OPT_DEPTH = 9, OPT_COMPILE = 10, OPT_QUIET = 11,
    OPT_PUBSCREEN = 12, OPT_BRUSHFILE = 13, OPT_MASTERVOLUME = 14, OPT_FIXED = 15, OPT_NOSOUND = 16,
    OPT_EXETYPE = 17, OPT_SCALEPICTURE = 18, OPT_PICXPOS = 19, OPT_PICYPOS = 20, OPT_PICTRANS = 21,
    OPT_FULLSCREEN = 22, OPT_EXPORTCOMMANDS = 23, OPT_EXPORTCONSTANTS = 24, OPT_NOHIDE = 26,
    OPT_OWNSCREEN = 27, OPT_SCRWIDTH = 28, OPT_SCRHEIGHT = 29, OPT_FAKEFULLSCREEN = 30,
    OPT_HIDEPOINTER = 31, OPT_NOMODESWITCH = 32, OPT_LINKFILES = 33, OPT_DEBUGDEVICE = 34,
    OPT_COMPRESS = 35, OPT_OVERWRITE = 36, OPT_AUTOSCALE = 37, OPT_SCALEWIDTH = 38, OPT_SCALEHEIGHT = 39,
    OPT_SMOOTHSCALE = 40, OPT_LAYERSCALE = 41, OPT_USEWPA = 42, OPT_WPAMODE = 43, OPT_LOCKSETTINGS = 48,
    OPT_LINKFONTS = 49, OPT_PRIVATE3 = 50, OPT_SCRIPTALIAS = 52, OPT_ICON16X16 = 53, OPT_ICON24X24 = 54,
    OPT_ICON32X32 = 55, OPT_ICON48X48 = 56, OPT_ICON128X128 = 57, OPT_ICON256X256 = 58,
    OPT_ICON512X512 = 59, OPT_KEEPPROPORTIONS = 60, OPT_FITSCALE = 61, OPT_EXPORTPLUGINS = 65,
    OPT_SKIPPLUGINS = 66, OPT_CXKEY = 68, OPT_SOFTTIMER = 69, OPT_PLUGINDIR = 70,
};

// EXETYPE's names and their bits, in matching order, then {NULL, 0}.
struct vlExeType {
    const char* name;
    uint32_t bit;
};
extern const vlExeType ExeTypeTable[];
// The output types when EXETYPE is not given: MORPHOS.
constexpr uint32_t VL_EXETYPE_DEFAULT = 4;

// Icon files that the compiler would link; the player only records them.
struct vlIconFile {
    char* path;  // AllocMemory, VL_PROJECT_PATH_SIZE bytes; NULL when not given
    const char* name;
    int32_t width, height;
    uint32_t optionId;
};
constexpr int VL_ICONFILE_COUNT = 7;
extern vlIconFile IconFileTable[VL_ICONFILE_COUNT];

// Process-wide values the options set.
constexpr size_t VL_SHORTTEXT_SIZE = 256;
extern char CommodityHotKey[VL_SHORTTEXT_SIZE];  // CXKEY
extern uint32_t PlatformFlags;                   // bit 0: SOFTTIMER
extern int DebugDeviceGiven;                     // DEBUGDEVICE was given
extern char* ExportCommandsFile;                 // AllocMemory copies, or NULL
extern char* ExportConstantsFile;
extern char* ExportPluginsFile;
// SKIPPLUGINS: names one after the other, each with its terminator, ended
// by an empty name; NULL when not given.
extern char* SkipPluginsList;
// PLUGINDIR: a further plug-in directory (AllocMemory copy), or NULL.
extern char* PluginDirText;
extern char Private3Text[VL_SHORTTEXT_SIZE];

// The size of the buffer the command line is built in; a longer line is
// refused with ERR_ARGS.
constexpr size_t VL_COMMANDLINE_SIZE = 4096;

// Reads a number as options give them: an optional "-", then "$" and
// hexadecimal digits (a "-" may follow the "$"), "%" and binary digits,
// "0x" and hexadecimal digits, or a decimal number with fraction and
// exponent. *used receives the characters read (the "-" included), *error
// 0, ERR_SYNTAXERROR (hexadecimal prefix without digits) or
// ERR_VALUEEXPECTED (no number at all); both outputs may be NULL.
double StrToNumber(const char* text, int32_t* used, int32_t* error);

// Joins the arguments after the program name with one blank between them;
// an argument that begins with "-" is taken as it is, every other one is
// put in double quotes. 0, or ERR_ARGS when the line does not fit into
// size bytes.
int BuildCommandLine(int argc, char** argv, char* line, size_t size);

// Splits line, matches the options and applies them, in the fixed order,
// to config, project and the process-wide values. 0, ERR_USERABORT when no
// script is named and no applet is appended to the player, or the first
// error met. Script arguments go to config->scriptArgs.
int ParseOptions(vlPlayerConfig* config, vlProjectSettings* project, const char* line);

// Writes the usage and the options the player takes, one a line, to out
// (the answer to "--help").
void PrintUsage(std::FILE* out);

// Frees the script arguments of config.
void FreeScriptArgs(vlPlayerConfig* config);
// Frees the export file names and the skip list.
void FreeOptionTexts();
// Frees the icon file paths.
void FreeIconFiles();
// Resets every process-wide value above to its start value (freeing what
// they hold).
void ResetOptionGlobals();
