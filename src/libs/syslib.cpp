// The system library core: registration, error handling, version and the
// debug output commands.

#include "libs/syslib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/objects.h"
#include "libs/syslib_internal.h"
#include "libs/tablelib.h"
#include "plugins/plugin.h"
#include "vm/numconv.h"
#include "vm/protect.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The longest line DebugPrompt reads.
constexpr size_t kPromptLineSize = 16384;

// Installs, replaces or removes the script's error callback. ErrorHandlerRef holds its registry
// reference, with -1 for none; ExitOnError reads it, CallErrorHandler calls through it and
// CleanupSystemLib releases it.
int RaiseOnError(vlState* L) {
    CheckArgs(L, 1, 1);
    // Starts at 0, so exit-on-error counts as off if the query leaves the variable alone. The
    // closing 0 ends the list of attribute tags.
    uint32_t exitOnError = 0;
    GetRuntimeAttrs(L, int(VL_RTATTR_EXITONERROR), &exitOnError, 0);
    // A callback can only be installed while exit-on-error is on.
    if (exitOnError == 0) return ERR_WRONGUSAGE;
    // The old reference is released before a new one is made. Without this each replaced callback
    // would stay in the registry and never be collected.
    if (ErrorHandlerRef != -1) {
        FreeReference(L, VL_REGISTRYINDEX, ErrorHandlerRef);
        // Reset at once, because the argument may not be a function, and then no new reference
        // overwrites the freed one.
        ErrorHandlerRef = -1;
    }
    // A value of another type, Nil for instance, installs nothing, so passing one removes the
    // callback that was there.
    if (vmType(L, 1) == VL_TFUNCTION) {
        // A copy goes on top of the stack, where MakeReference takes its value from; the argument
        // itself stays at index 1.
        vmPushValue(L, 1);
        // The registry entry keeps the function alive after the script has dropped its own
        // variables, and the number is all that CallErrorHandler needs to fetch it.
        ErrorHandlerRef = MakeReference(L, VL_REGISTRYINDEX);
    }
    return 0;
}

// Guards the other half of the rule in RaiseOnError: a callback implies exit-on-error. To switch
// it off, a script first removes the callback with RaiseOnError(Nil) and then calls
// ExitOnError(0).
int ExitOnError(vlState* L) {
    CheckArgs(L, 1, 1);
    const int32_t flag = TruncInt32NaNMin(CheckNumber(L, 1));
    // Exit-on-error stays on while a callback is installed.
    if (flag == 0 && ErrorHandlerRef != -1) return ERR_WRONGUSAGE;
    // The number is stored as given. RaiseOnError compares it with 0 only, so there 5 means on
    // just as 1 does.
    SetRuntimeAttrs(L, int(VL_RTATTR_EXITONERROR), flag, 0);
    return 0;
}

int Error(vlState* L) {
    CheckArgs(L, 1, 1);
    // The message travels through the error string, because the return value has room for the code
    // only. It must be set before ERR_ERRORCALLED is returned.
    SetErrorString(CheckString(L, 1, nullptr));
    return ERR_ERRORCALLED;
}

// Fails for Nil and for the number 0 and hands back its argument otherwise, so a call can wrap a
// value inside an expression.
int Assert(vlState* L) {
    CheckArgs(L, 1, 1);
    const int type = vmType(L, 1);
    // The type is tested before the number is read, so the string "0" passes, as do an empty
    // string and an empty table.
    if (type == VL_TNIL || (type == VL_TNUMBER && vmToNumber(L, 1) == 0)) return ERR_ASSERTFAILED;
    vmPushValue(L, 1);
    return 1;
}

int GetErrorName(vlState* L) {
    CheckArgs(L, 1, 1);
    const int code = TruncInt32NaNMin(CheckNumber(L, 1));
    // Working space for GetErrorText. It has to outlive the push below, as the returned pointer
    // may lead into it.
    char text[VL_ERRORTEXT_SIZE];
    vmPushString(L, GetErrorText(code, text, sizeof text));
    return 1;
}

int End(vlState* L) {
    CheckArgs(L, 0, 0);
    // Only raises a flag; the command itself returns normally with no results and unwinds nothing.
    // Resources are released elsewhere, for this library in CleanupSystemLib.
    AbortRequested = 1;
    return 0;
}

int GetVersion(vlState* L) {
    // One argument is accepted but never read, so a call that passes a value gets the same table
    // as one without.
    CheckArgs(L, 0, 1);
    vmNewTable(L);
    SetTableStringField(L, "application", "VantaloomPlayer");
    SetTableStringField(L, "version", "5.3");
    SetTableStringField(L, "version_date", "05.07.13");
    SetTableStringField(L, "kernel", "5.3");
    SetTableStringField(L, "kernel_date", "05.07.13");
    SetTableIntField(L, "beta", 0);
    SetTableStringField(L, "platform", "Linux");
    SetTableStringField(L, "cpu", "x86_64");
    // The plugin list is a table, which the string and number helpers above can't store, so it is
    // set by hand: key first, then value.
    vmPushString(L, "plugins");
    PushPluginTable(L);
    // At this point the stack holds the result table, the key and the plugin table, which puts the
    // result at -3. The call consumes key and value and leaves the result on top for the return.
    vmSetTable(L, -3);
    return 1;
}

int GetSystemInfo(vlState* L) {
    CheckArgs(L, 0, 1);
    vmNewTable(L);
    return 1;
}

int DebugOutput(vlState* L) {
    CheckArgs(L, 1, 1);
    // The flag takes the script's number without narrowing it to 0 or 1, so whoever reads it can
    // tell different nonzero values apart.
    CallTraceFlag = TruncInt32NaNMin(CheckNumber(L, 1));
    return 0;
}

// DebugStr, DebugVal and DebugPrint: the texts of all arguments (through
// the global "tostring"), separated by blanks, and a line feed.
int DebugPrint(vlState* L) {
    // At least one argument is required. The 0 is no upper limit here: the loop below handles as
    // many arguments as the stack holds.
    CheckArgs(L, 1, 0);
    // Counted before anything is pushed; afterwards the "tostring" function would be taken for one
    // more argument.
    const int n = vmGetTop(L);
    // Looked up in the globals on each call, so a script that replaces "tostring" changes the
    // debug output as well.
    vmPushString(L, "tostring");
    vmGetTable(L, VL_GLOBALSINDEX);
    // An absolute index, which stays valid while the loop pushes and drops values above it. With
    // two arguments the function sits at index 3.
    const int tostring = vmGetTop(L);
    for (int i = 1; i <= n; i++) {
        // The call expects the function below its argument. It consumes both and leaves one
        // result, so the original function has to be copied each time.
        vmPushValue(L, tostring);
        vmPushValue(L, i);
        // A failing "tostring" ends the command with its error code. The texts of earlier
        // arguments have been shown by then, and the line feed is left out.
        if (const int code = vmCall(L, 1, 1); code != 0) return code;
        const char* text = vmToString(L, -1);
        // The result can be NULL when a replaced "tostring" returns something that has no text; an
        // empty message is shown instead.
        vlHost.ShowMessage(text != nullptr ? text : "");
        // Drops the result, which returns the stack to the height it had before this round however
        // many arguments there are.
        vmSetTop(L, -2);
        // A blank follows each argument except the last, so three arguments are shown with two
        // blanks.
        if (i < n) vlHost.ShowMessage(" ");
    }
    vlHost.ShowMessage("\n");
    return 0;
}

// Shows the prompt, reads one line from standard input and returns it without its line end. An
// empty line and the end of input both give an empty string.
int DebugPrompt(vlState* L) {
    CheckArgs(L, 1, 1);
    const char* prompt = CheckString(L, 1, nullptr);
    // One byte more than the longest line, for the terminating zero that fgets adds. The buffer is
    // on the heap and has to be freed on each way out from here on.
    char* line = static_cast<char*>(std::malloc(kPromptLineSize + 1));
    if (line == nullptr) return ERR_MEM;
    if (*prompt != '\0') vlHost.ShowMessage(prompt);
    // Stays 0 when fgets returns NULL at the end of input or on a read error. The buffer may then
    // be uninitialized, and a length of 0 keeps it from being read.
    size_t len = 0;
    // Reads at most 16384 characters. The rest of a longer line stays in the input stream and is
    // what the next prompt gets.
    if (std::fgets(line, int(kPromptLineSize + 1), stdin) != nullptr) len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) len--;
    // The push can throw, for which the buffer has no owner to clean it up. It is freed here and
    // the exception goes on to the caller unchanged.
    try {
        // Pushed by length, because the loop above only lowers len and writes no new terminator:
        // "yes\r\n" is pushed as the 3 characters "yes".
        vmPushLString(L, line, len);
    } catch (...) {
        std::free(line);
        throw;
    }
    // The normal way out; the handler above has its own free and does not reach this one, so the
    // buffer is released once on either path.
    std::free(line);
    return 1;
}

}  // namespace

// Outside the unnamed namespace, unlike most commands here, and used twice: as an entry of the
// command table and as the function that InitSystemLib stores in GetLastErrorHandler.
int GetLastErrorCommand(vlState* L) {
    CheckArgs(L, 0, 0);
    // Reading does not clear the code, so a second call gives the same number unless another
    // command has changed it in between.
    vmPushNumber(L, LastErrorCode);
    return 1;
}

// In the library's own order.
const vlCommandEntry vlSystemCommands[] = {
    {"Wait", WaitCommand},
    {"OpenCatalog", OpenCatalogCommand},
    {"CloseCatalog", CloseCatalogCommand},
    {"GetCatalogString", GetCatalogStringCommand},
    {"GetDate", GetDateCommand},
    {"GetTime", GetTimeCommand},
    {"GetWeekday", GetWeekdayCommand},
    {"GetDateNum", GetDateNumCommand},
    {"GetTimer", GetTimerCommand},
    {"PauseTimer", PauseTimerCommand},
    {"ResumeTimer", ResumeTimerCommand},
    {"StartTimer", StartTimerCommand},
    {"StopTimer", StopTimerCommand},
    {"SystemRequest", SystemRequestCommand},
    {"GetMemoryInfo", GetMemoryInfoCommand},
    {"End", End},
    {"GetErrorName", GetErrorName},
    {"Sort", SortCommand},
    {"DebugStr", DebugPrint},
    {"DebugVal", DebugPrint},
    {"DebugPrint", DebugPrint},
    {"ExitOnError", ExitOnError},
    {"GetLastError", GetLastErrorCommand},
    {"DebugOutput", DebugOutput},
    {"GetType", GetTypeCommand},
    {"IIf", IIfCommand},
    {"InsertItem", InsertItemCommand},
    {"RemoveItem", RemoveItemCommand},
    {"ListItems", ListItemsCommand},
    {"StringRequest", StringRequestCommand},
    {"Unpack", UnpackCommand},
    {"SetMetaTable", SetMetaTableCommand},
    {"GetMetaTable", GetMetaTableCommand},
    {"RawEqual", RawEqualCommand},
    {"RawGet", RawGetCommand},
    {"RawSet", RawSetCommand},
    {"GCInfo", GCInfoCommand},
    {"CollectGarbage", CollectGarbageCommand},
    {"Error", Error},
    {"WaitTimer", WaitTimerCommand},
    {"FileRequest", FileRequestCommand},
    {"PathRequest", PathRequestCommand},
    {"IPairs", IPairsCommand},
    {"Pairs", PairsCommand},
    {"NextItem", NextItemCommand},
    {"GetVersion", GetVersion},
    {"GetCommandLine", GetCommandLineCommand},
    {"GetProgramInfo", GetProgramInfoCommand},
    {"ResetTimer", ResetTimerCommand},
    {"GetConstant", GetConstantCommand},
    {"SetClipboard", SetClipboardCommand},
    {"GetClipboard", GetClipboardCommand},
    {"PeekClipboard", PeekClipboardCommand},
    {"ClearClipboard", ClearClipboardCommand},
    {"CompareDates", CompareDatesCommand},
    {"OpenURL", OpenURLCommand},
    {"CopyTable", CopyTableCommand},
    {"FontRequest", FontRequestCommand},
    {"ListRequest", ListRequestCommand},
    {"ColorRequest", ColorRequestCommand},
    {"GetSystemLanguage", GetSystemLanguageCommand},
    {"GetSystemCountry", GetSystemCountryCommand},
    {"DebugPrompt", DebugPrompt},
    {"GetFileArgument", GetFileArgumentCommand},
    {"Assert", Assert},
    {"ForEach", ForEachCommand},
    {"ForEachI", ForEachICommand},
    {"Concat", ConcatCommand},
    {"GetObjectType", GetObjectTypeCommand},
    {"GetObjectData", GetObjectDataCommand},
    {"SetObjectData", SetObjectDataCommand},
    {"ClearObjectData", ClearObjectDataCommand},
    {"CopyObjectData", CopyObjectDataCommand},
    {"GetObjects", GetObjectsCommand},
    {"RaiseOnError", RaiseOnError},
    {"HaveObject", HaveObjectCommand},
    {"GetPlugins", GetPluginsCommand},
    {"GetIconProperties", GetIconPropertiesCommand},
    {"SetIconProperties", SetIconPropertiesCommand},
    {"SetWBIcon", SetWBIconCommand},
    {"GetSystemInfo", GetSystemInfo},
    {nullptr, nullptr},
};

// Each row holds a name, a text and a number. AMIGAICON_NONE is the row that carries a text, and a
// row of NULLs ends the table. Numbers repeat between groups and within one, as with LONG, FLOAT
// and INTEGER. PLUGINCAPS and FILETYPEFLAGS values are single bits that can be added: image and
// sound make 4 + 16 = 20. The error numbers skip 1249 and 1406 to 1408, so they can't be derived
// from a row's position.
const vlConstantEntry vlSystemConstants[] = {
    {"SECONDS", nullptr, 0},
    {"MILLISECONDS", nullptr, 1},
    {"TICKS", nullptr, 2},
    {"DATEYEAR", nullptr, 0},
    {"DATEMONTH", nullptr, 1},
    {"DATEDAY", nullptr, 2},
    {"DATETIME", nullptr, 3},
    {"CHIPMEMORY", nullptr, 0},
    {"FASTMEMORY", nullptr, 1},
    {"NIL", nullptr, 0},
    {"STRING", nullptr, 3},
    {"LONG", nullptr, 1},
    {"FLOAT", nullptr, 1},
    {"INTEGER", nullptr, 1},
    {"NUMBER", nullptr, 2},
    {"FUNCTION", nullptr, 5},
    {"TABLE", nullptr, 4},
    {"USERDATA", nullptr, 8},
    {"LIGHTUSERDATA", nullptr, 9},
    {"THREAD", nullptr, 10},
    {"BYTE", nullptr, 7},
    {"SHORT", nullptr, 6},
    {"WORD", nullptr, 6},
    {"REQ_NORMAL", nullptr, 0},
    {"REQ_MULTISELECT", nullptr, 1},
    {"REQ_SAVEMODE", nullptr, 2},
    {"PRGTYPE_SCRIPT", nullptr, 0},
    {"PRGTYPE_APPLET", nullptr, 1},
    {"PRGTYPE_PROGRAM", nullptr, 2},
    {"REQICON_NONE", nullptr, 0},
    {"REQICON_INFORMATION", nullptr, 1},
    {"REQICON_ERROR", nullptr, 2},
    {"REQICON_WARNING", nullptr, 3},
    {"REQICON_QUESTION", nullptr, 4},
    {"CLIPBOARD_EMPTY", nullptr, 0},
    {"CLIPBOARD_TEXT", nullptr, 1},
    {"CLIPBOARD_IMAGE", nullptr, 2},
    {"CLIPBOARD_SOUND", nullptr, 3},
    {"CLIPBOARD_UNKNOWN", nullptr, 4},
    {"AMIGAICON_DISK", nullptr, 1},
    {"AMIGAICON_DRAWER", nullptr, 2},
    {"AMIGAICON_TOOL", nullptr, 3},
    {"AMIGAICON_PROJECT", nullptr, 4},
    {"AMIGAICON_NONE", "::none", 0},
    {"HKEY_CLASSES_ROOT", nullptr, 0},
    {"HKEY_CURRENT_CONFIG", nullptr, 1},
    {"HKEY_LOCAL_MACHINE", nullptr, 2},
    {"HKEY_USERS", nullptr, 3},
    {"HKEY_CURRENT_USER", nullptr, 4},
    {"LANGUAGE_ENGLISH", nullptr, 0},
    {"LANGUAGE_GERMAN", nullptr, 1},
    {"LANGUAGE_DUTCH", nullptr, 2},
    {"LANGUAGE_ITALIAN", nullptr, 3},
    {"LANGUAGE_FRENCH", nullptr, 4},
    {"LANGUAGE_SPANISH", nullptr, 5},
    {"LANGUAGE_PORTUGUESE", nullptr, 6},
    {"LANGUAGE_SWEDISH", nullptr, 7},
    {"LANGUAGE_DANISH", nullptr, 8},
    {"LANGUAGE_FINNISH", nullptr, 9},
    {"LANGUAGE_NORWEGIAN", nullptr, 10},
    {"LANGUAGE_POLISH", nullptr, 11},
    {"LANGUAGE_HUNGARIAN", nullptr, 12},
    {"LANGUAGE_GREEK", nullptr, 13},
    {"LANGUAGE_CZECH", nullptr, 14},
    {"LANGUAGE_TURKISH", nullptr, 15},
    {"LANGUAGE_CROATIAN", nullptr, 16},
    {"LANGUAGE_RUSSIAN", nullptr, 17},
    {"LANGUAGE_UNKNOWN", nullptr, 18},
    {"COUNTRY_UK", nullptr, 0},
    {"COUNTRY_USA", nullptr, 1},
    {"COUNTRY_AUSTRALIA", nullptr, 2},
    {"COUNTRY_BELGIUM", nullptr, 3},
    {"COUNTRY_BULGARIA", nullptr, 4},
    {"COUNTRY_BRAZIL", nullptr, 5},
    {"COUNTRY_CANADA", nullptr, 6},
    {"COUNTRY_CZECHREPUBLIC", nullptr, 7},
    {"COUNTRY_DENMARK", nullptr, 8},
    {"COUNTRY_GERMANY", nullptr, 9},
    {"COUNTRY_SPAIN", nullptr, 10},
    {"COUNTRY_FRANCE", nullptr, 11},
    {"COUNTRY_GREECE", nullptr, 12},
    {"COUNTRY_ITALY", nullptr, 13},
    {"COUNTRY_LIECHTENSTEIN", nullptr, 14},
    {"COUNTRY_LITHUANIA", nullptr, 15},
    {"COUNTRY_LUXEMBOURG", nullptr, 16},
    {"COUNTRY_HUNGARY", nullptr, 17},
    {"COUNTRY_MALTA", nullptr, 18},
    {"COUNTRY_MONACO", nullptr, 19},
    {"COUNTRY_NETHERLANDS", nullptr, 20},
    {"COUNTRY_NORWAY", nullptr, 21},
    {"COUNTRY_POLAND", nullptr, 22},
    {"COUNTRY_PORTUGAL", nullptr, 23},
    {"COUNTRY_ROMANIA", nullptr, 24},
    {"COUNTRY_RUSSIA", nullptr, 25},
    {"COUNTRY_SANMARINO", nullptr, 26},
    {"COUNTRY_SLOVAKIA", nullptr, 27},
    {"COUNTRY_SLOVENIA", nullptr, 28},
    {"COUNTRY_SWITZERLAND", nullptr, 29},
    {"COUNTRY_FINLAND", nullptr, 30},
    {"COUNTRY_SWEDEN", nullptr, 31},
    {"COUNTRY_TURKEY", nullptr, 32},
    {"COUNTRY_IRELAND", nullptr, 33},
    {"COUNTRY_AUSTRIA", nullptr, 34},
    {"COUNTRY_ICELAND", nullptr, 35},
    {"COUNTRY_ANDORRA", nullptr, 36},
    {"COUNTRY_UKRAINE", nullptr, 37},
    {"COUNTRY_UNKNOWN", nullptr, 38},
    {"PLUGINCAPS_CONVERT", nullptr, 1},
    {"PLUGINCAPS_LIBRARY", nullptr, 2},
    {"PLUGINCAPS_IMAGE", nullptr, 4},
    {"PLUGINCAPS_ANIM", nullptr, 8},
    {"PLUGINCAPS_SOUND", nullptr, 16},
    {"PLUGINCAPS_VECTOR", nullptr, 32},
    {"PLUGINCAPS_VIDEO", nullptr, 64},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, 128},
    {"PLUGINCAPS_SAVEANIM", nullptr, 256},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, 512},
    {"FILETYPE_IMAGE", nullptr, 0},
    {"FILETYPE_ANIM", nullptr, 1},
    {"FILETYPE_SOUND", nullptr, 2},
    {"FILETYPE_VIDEO", nullptr, 3},
    {"FILETYPEFLAGS_SAVE", nullptr, 1},
    {"FILETYPEFLAGS_ALPHA", nullptr, 2},
    {"FILETYPEFLAGS_QUALITY", nullptr, 4},
    {"FILETYPEFLAGS_FPS", nullptr, 8},
    {"ERR_NONE", nullptr, 0},
    {"ERR_MEM", nullptr, 1000},
    {"ERR_UNIMPLCMD", nullptr, 1001},
    {"ERR_NORETVAL", nullptr, 1002},
    {"ERR_USERABORT", nullptr, 1003},
    {"ERR_SCREEN", nullptr, 1004},
    {"ERR_WRITE", nullptr, 1005},
    {"ERR_UNTERMINTDSTR", nullptr, 1006},
    {"ERR_UNKNOWNCOND", nullptr, 1007},
    {"ERR_MISSINGSEPARTR", nullptr, 1008},
    {"ERR_READ", nullptr, 1009},
    {"ERR_WINDOW", nullptr, 1010},
    {"ERR_ELSEWOIF", nullptr, 1011},
    {"ERR_ENDIFWOIF", nullptr, 1012},
    {"ERR_IFWOENDIF", nullptr, 1013},
    {"ERR_MISSINGPARAMTR", nullptr, 1014},
    {"ERR_FORWONEXT", nullptr, 1015},
    {"ERR_NEXTWOFOR", nullptr, 1016},
    {"ERR_WHILEWOWEND", nullptr, 1017},
    {"ERR_SYNTAXERROR", nullptr, 1018},
    {"ERR_WRONGDTYPE", nullptr, 1019},
    {"ERR_VARSYNTAX", nullptr, 1020},
    {"ERR_WENDWOWHILE", nullptr, 1021},
    {"ERR_UNKNOWNCMD", nullptr, 1022},
    {"ERR_MISSINGBRACKET", nullptr, 1023},
    {"ERR_VALUEEXPECTED", nullptr, 1024},
    {"ERR_OPENLIB", nullptr, 1025},
    {"ERR_VAREXPECTED", nullptr, 1026},
    {"ERR_LABINFOR", nullptr, 1027},
    {"ERR_LABINIF", nullptr, 1028},
    {"ERR_LABINWHILE", nullptr, 1029},
    {"ERR_WRONGOP", nullptr, 1030},
    {"ERR_GETDISKOBJ", nullptr, 1031},
    {"ERR_EVNTEXPCTED", nullptr, 1032},
    {"ERR_EMPTYOBJ", nullptr, 1033},
    {"ERR_EMPTYSCRIPT", nullptr, 1034},
    {"ERR_COMMENTSTRUCT", nullptr, 1035},
    {"ERR_ALRDYDECLRD", nullptr, 1036},
    {"ERR_WRONGFLOAT", nullptr, 1037},
    {"ERR_REQUIREFIELD", nullptr, 1038},
    {"ERR_OUTOFRANGE", nullptr, 1039},
    {"ERR_RETWOGOSUB", nullptr, 1040},
    {"ERR_FINDARRAY", nullptr, 1041},
    {"ERR_FINDCST", nullptr, 1042},
    {"ERR_LOCK", nullptr, 1043},
    {"ERR_LOADPICTURE", nullptr, 1044},
    {"ERR_READFILE", nullptr, 1045},
    {"ERR_NOTPROTRACKER", nullptr, 1046},
    {"ERR_UNKNOWNSEQ", nullptr, 1047},
    {"ERR_DIRLOCK", nullptr, 1048},
    {"ERR_KEYWORD", nullptr, 1049},
    {"ERR_KICKSTART", nullptr, 1050},
    {"ERR_FREEABGPIC", nullptr, 1051},
    {"ERR_WRITEFILE", nullptr, 1052},
    {"ERR_VERSION", nullptr, 1053},
    {"ERR_NOFUNCTION", nullptr, 1054},
    {"ERR_WRONGUSAGE", nullptr, 1055},
    {"ERR_SELECTBG", nullptr, 1056},
    {"ERR_ARRAYDECLA", nullptr, 1057},
    {"ERR_CMDASVAR", nullptr, 1058},
    {"ERR_CONFIG", nullptr, 1059},
    {"ERR_ARGS", nullptr, 1060},
    {"ERR_DOUBLEDECLA", nullptr, 1061},
    {"ERR_EQUALEXPECTED", nullptr, 1062},
    {"ERR_OPENANIM", nullptr, 1063},
    {"ERR_OPENFONT", nullptr, 1064},
    {"ERR_OPENSOUND", nullptr, 1065},
    {"ERR_INTERNAL", nullptr, 1066},
    {"ERR_PUBSCREEN", nullptr, 1067},
    {"ERR_BRUSHLINK", nullptr, 1068},
    {"ERR_WRONGID", nullptr, 1069},
    {"ERR_AHI", nullptr, 1070},
    {"ERR_VARLENGTH", nullptr, 1071},
    {"ERR_LABELDECLA", nullptr, 1072},
    {"ERR_LABELDOUBLE", nullptr, 1073},
    {"ERR_NOKEYWORDS", nullptr, 1074},
    {"ERR_NOCONSTANTS", nullptr, 1075},
    {"ERR_SEEK", nullptr, 1076},
    {"ERR_CSTDOUBLEDEF", nullptr, 1077},
    {"ERR_NOLAYERS", nullptr, 1078},
    {"ERR_LAYERSUPPORT", nullptr, 1079},
    {"ERR_UNKNOWNATTR", nullptr, 1080},
    {"ERR_LAYERRANGE", nullptr, 1081},
    {"ERR_SELECTBRUSH", nullptr, 1082},
    {"ERR_POINTERFORMAT", nullptr, 1083},
    {"ERR_CREATEDIR", nullptr, 1084},
    {"ERR_DISPLAYSIZE", nullptr, 1085},
    {"ERR_DISPLAYDESKTOP", nullptr, 1086},
    {"ERR_GUIGFX", nullptr, 1087},
    {"ERR_RENDER", nullptr, 1088},
    {"ERR_ZERODIVISION", nullptr, 1089},
    {"ERR_WARPOS", nullptr, 1090},
    {"ERR_UNKNOWN", nullptr, 1091},
    {"ERR_STRINGCST", nullptr, 1092},
    {"ERR_LABINFUNC", nullptr, 1093},
    {"ERR_ANIMFRAME", nullptr, 1094},
    {"ERR_REPEATWOUNTIL", nullptr, 1095},
    {"ERR_UNTILWOREPEAT", nullptr, 1096},
    {"ERR_FUNCWOENDFUNC", nullptr, 1097},
    {"ERR_ENDFUNCWOFUNC", nullptr, 1098},
    {"ERR_UNEXPECTEDSYM", nullptr, 1099},
    {"ERR_FUNCARGS", nullptr, 1100},
    {"ERR_NOLOOP", nullptr, 1101},
    {"ERR_TOKENEXPECTED", nullptr, 1102},
    {"ERR_BRACKETOPEN", nullptr, 1103},
    {"ERR_BRACKETCLOSE", nullptr, 1104},
    {"ERR_BRACEOPEN", nullptr, 1105},
    {"ERR_BRACECLOSE", nullptr, 1106},
    {"ERR_SQBRACKETOPEN", nullptr, 1107},
    {"ERR_SQBRACKETCLOSE", nullptr, 1108},
    {"ERR_NOCOMMA", nullptr, 1109},
    {"ERR_SYNTAXLEVELS", nullptr, 1110},
    {"ERR_COMPLEXWHILE", nullptr, 1111},
    {"ERR_NOCHAR", nullptr, 1112},
    {"ERR_CHRCSTLEN", nullptr, 1113},
    {"ERR_CHRCSTEMPTY", nullptr, 1114},
    {"ERR_HEXPOINT", nullptr, 1115},
    {"ERR_NUMCONCAT", nullptr, 1116},
    {"ERR_MAXLOCALS", nullptr, 1117},
    {"ERR_MAXUPVALS", nullptr, 1118},
    {"ERR_MAXPARAMS", nullptr, 1119},
    {"ERR_CONITEMS", nullptr, 1120},
    {"ERR_MAXLINES", nullptr, 1121},
    {"ERR_COMPLEXEXPR", nullptr, 1122},
    {"ERR_CTRLSTRUCT", nullptr, 1123},
    {"ERR_NOCOLON", nullptr, 1124},
    {"ERR_CASECST", nullptr, 1125},
    {"ERR_SWCHWOENDSWCH", nullptr, 1126},
    {"ERR_ENDSWCHWOSWCH", nullptr, 1127},
    {"ERR_BLKWOENDBLK", nullptr, 1128},
    {"ERR_ENDBLKWOBLK", nullptr, 1129},
    {"ERR_NUMSTRCMP", nullptr, 1130},
    {"ERR_CONCAT", nullptr, 1131},
    {"ERR_TABLEDECLA", nullptr, 1132},
    {"ERR_FUNCDECLA", nullptr, 1133},
    {"ERR_INTERNAL1", nullptr, 1134},
    {"ERR_STACK", nullptr, 1135},
    {"ERR_MEMCODE", nullptr, 1136},
    {"ERR_MEMCST", nullptr, 1137},
    {"ERR_NUMEXPECTED", nullptr, 1138},
    {"ERR_STREXPECTED", nullptr, 1139},
    {"ERR_TABEXPECTED", nullptr, 1140},
    {"ERR_READONLY", nullptr, 1141},
    {"ERR_WRITEONLY", nullptr, 1142},
    {"ERR_DELETEFILE", nullptr, 1143},
    {"ERR_EXAMINE", nullptr, 1144},
    {"ERR_RENAME", nullptr, 1145},
    {"ERR_MEMRANGE", nullptr, 1146},
    {"ERR_SELECTMASK", nullptr, 1147},
    {"ERR_MODIFYABG", nullptr, 1148},
    {"ERR_MODIFYABR", nullptr, 1149},
    {"ERR_FUNCJMP", nullptr, 1150},
    {"ERR_REVDWORD", nullptr, 1151},
    {"ERR_LOCKBMAP", nullptr, 1152},
    {"ERR_PALSCREEN", nullptr, 1153},
    {"ERR_NEGCOORDS", nullptr, 1154},
    {"ERR_NOANMLAYER", nullptr, 1155},
    {"ERR_BRUSHSIZE", nullptr, 1156},
    {"ERR_ENDWITHWOWITH", nullptr, 1157},
    {"ERR_WITHWOENDWITH", nullptr, 1158},
    {"ERR_FIELDINIT", nullptr, 1159},
    {"ERR_LABMAINBLK", nullptr, 1160},
    {"ERR_NAMEUSED", nullptr, 1161},
    {"ERR_LAYERSOFF", nullptr, 1162},
    {"ERR_LAYERSON", nullptr, 1163},
    {"ERR_NOLOOPCONT", nullptr, 1164},
    {"ERR_LOOPRANGE", nullptr, 1165},
    {"ERR_INTEXPECTED", nullptr, 1166},
    {"ERR_SELECTALPHACHANNEL", nullptr, 1167},
    {"ERR_PIXELRANGE", nullptr, 1168},
    {"ERR_DATATYPEALPHA", nullptr, 1169},
    {"ERR_NOALPHA", nullptr, 1170},
    {"ERR_PIXELFORMAT", nullptr, 1171},
    {"ERR_NOMASKBRUSH", nullptr, 1172},
    {"ERR_FOREVERWOREPEAT", nullptr, 1173},
    {"ERR_FINDBRUSH", nullptr, 1174},
    {"ERR_FINDTEXTOBJECT", nullptr, 1175},
    {"ERR_FINDANIM", nullptr, 1176},
    {"ERR_FINDBGPIC", nullptr, 1177},
    {"ERR_FINDSAMPLE", nullptr, 1178},
    {"ERR_FINDFILE", nullptr, 1179},
    {"ERR_FINDMEMBLK", nullptr, 1180},
    {"ERR_FINDTIMER", nullptr, 1181},
    {"ERR_FINDMOVE", nullptr, 1182},
    {"ERR_STRORNUM", nullptr, 1183},
    {"ERR_PERCENTFORMAT", nullptr, 1184},
    {"ERR_FUNCEXPECTED", nullptr, 1185},
    {"ERR_UNMPARENTHESES", nullptr, 1186},
    {"ERR_WRONGOPCST", nullptr, 1187},
    {"ERR_FINDBUTTON", nullptr, 1188},
    {"ERR_NUMTABLEARG", nullptr, 1189},
    {"ERR_NUMCALLBACK", nullptr, 1190},
    {"ERR_BGPICBUTTON", nullptr, 1191},
    {"ERR_WRONGHEX", nullptr, 1192},
    {"ERR_TOOMANYARGS", nullptr, 1193},
    {"ERR_FINDINTERVAL", nullptr, 1194},
    {"ERR_FINDTIMEOUT", nullptr, 1195},
    {"ERR_LOADSOUND", nullptr, 1196},
    {"ERR_STRINGEXPECTED", nullptr, 1197},
    {"ERR_UNEXPECTEDEOF", nullptr, 1198},
    {"ERR_VMMISMATCH", nullptr, 1199},
    {"ERR_BADINTEGER", nullptr, 1200},
    {"ERR_BADUPVALUES", nullptr, 1201},
    {"ERR_BADCONSTANT", nullptr, 1202},
    {"ERR_BADBYTECODE", nullptr, 1203},
    {"ERR_BADSIGNATURE", nullptr, 1204},
    {"ERR_UNKNUMFMT", nullptr, 1205},
    {"ERR_INVNEXTKEY", nullptr, 1206},
    {"ERR_TABLEOVERFLOW", nullptr, 1207},
    {"ERR_TABLEINDEX", nullptr, 1208},
    {"ERR_APPLETVERSION", nullptr, 1209},
    {"ERR_UNKNOWNSEC", nullptr, 1210},
    {"ERR_NOAPPLET", nullptr, 1211},
    {"ERR_PLAYERCOMP", nullptr, 1212},
    {"ERR_FILEEXIST", nullptr, 1213},
    {"ERR_MAGICKEY", nullptr, 1214},
    {"ERR_FINDCLIPREGION", nullptr, 1215},
    {"ERR_FUNCREMOVED", nullptr, 1216},
    {"ERR_COORDSRANGE", nullptr, 1217},
    {"ERR_BADDIMENSIONS", nullptr, 1218},
    {"ERR_FINDSPRITE", nullptr, 1219},
    {"ERR_SPRITEONSCREEN", nullptr, 1220},
    {"ERR_PREPROCSYM", nullptr, 1221},
    {"ERR_UNKNOWNTAG", nullptr, 1222},
    {"ERR_MASKNALPHA", nullptr, 1223},
    {"ERR_NOSPRITES", nullptr, 1224},
    {"ERR_WRONGCLIPREG", nullptr, 1225},
    {"ERR_NOCLIPREG", nullptr, 1226},
    {"ERR_MODIFYSPRITE", nullptr, 1227},
    {"ERR_MODIFYSPRITE2", nullptr, 1228},
    {"ERR_ENDDOUBLEBUFFER", nullptr, 1229},
    {"ERR_DBTRANSWIN", nullptr, 1230},
    {"ERR_FINDMUSIC", nullptr, 1231},
    {"ERR_MUSNOTPLYNG", nullptr, 1232},
    {"ERR_SEEKRANGE", nullptr, 1233},
    {"ERR_MIXMUSMOD", nullptr, 1234},
    {"ERR_UNKNOWNMUSFMT", nullptr, 1235},
    {"ERR_MUSFMTSUPPORT", nullptr, 1236},
    {"ERR_TABLEORNIL", nullptr, 1237},
    {"ERR_PROTMETATABLE", nullptr, 1238},
    {"ERR_ERRORCALLED", nullptr, 1239},
    {"ERR_ADDTASK", nullptr, 1240},
    {"ERR_TASKSETUP", nullptr, 1241},
    {"ERR_READRANGE", nullptr, 1242},
    {"ERR_BACKFILL", nullptr, 1243},
    {"ERR_NODOUBLEBUFFER", nullptr, 1244},
    {"ERR_STRTOOSHORT", nullptr, 1245},
    {"ERR_CACHEERROR", nullptr, 1246},
    {"ERR_STRTABLEARG", nullptr, 1247},
    {"ERR_APPLET", nullptr, 1248},
    {"ERR_NOTADIR", nullptr, 1250},
    {"ERR_UNKTEXTFMT", nullptr, 1251},
    {"ERR_TEXTSYNTAX", nullptr, 1252},
    {"ERR_TEXTARG", nullptr, 1253},
    {"ERR_DEFFONT", nullptr, 1254},
    {"ERR_ANTIALIAS", nullptr, 1255},
    {"ERR_CREATEPORT", nullptr, 1256},
    {"ERR_NOREXX", nullptr, 1257},
    {"ERR_REXXERR", nullptr, 1258},
    {"ERR_STRCALLBACK", nullptr, 1259},
    {"ERR_PORTNOTAVAIL", nullptr, 1260},
    {"ERR_BAD8SVX", nullptr, 1261},
    {"ERR_CMPUNSUPPORTED", nullptr, 1262},
    {"ERR_BADWAVE", nullptr, 1263},
    {"ERR_MUSNOTPAUSED", nullptr, 1264},
    {"ERR_CONFIG2", nullptr, 1265},
    {"ERR_EXETYPE", nullptr, 1266},
    {"ERR_OPENAUDIO", nullptr, 1267},
    {"ERR_DATATYPESAVE", nullptr, 1268},
    {"ERR_DATATYPESAVE2", nullptr, 1269},
    {"ERR_LOADFRAME", nullptr, 1270},
    {"ERR_LAYERSUPPORT2", nullptr, 1271},
    {"ERR_SHORTIF", nullptr, 1272},
    {"ERR_SYSTOOOLD", nullptr, 1273},
    {"ERR_KEYNOTFOUND", nullptr, 1274},
    {"ERR_FINDPORT", nullptr, 1275},
    {"ERR_TOOSMALL2", nullptr, 1276},
    {"ERR_SAVEPNG", nullptr, 1277},
    {"ERR_NOTIGER", nullptr, 1278},
    {"ERR_STREAMASSAMPLE", nullptr, 1279},
    {"ERR_AUDIOCONVERTER", nullptr, 1280},
    {"ERR_RENDERCALLBACK", nullptr, 1281},
    {"ERR_SETFILEATTR", nullptr, 1282},
    {"ERR_SETFILEDATE", nullptr, 1283},
    {"ERR_SETFILECOMMENT", nullptr, 1284},
    {"ERR_INVALIDDATE", nullptr, 1285},
    {"ERR_LOCK2", nullptr, 1286},
    {"ERR_THREAD", nullptr, 1287},
    {"ERR_UNSUPPORTEDFEAT", nullptr, 1288},
    {"ERR_NOCHANNEL", nullptr, 1289},
    {"ERR_CREATEEVENT", nullptr, 1290},
    {"ERR_DSOUNDNOTIFY", nullptr, 1291},
    {"ERR_DSOUNDNOTIPOS", nullptr, 1292},
    {"ERR_DSOUNDPLAY", nullptr, 1293},
    {"ERR_AFILEPROP", nullptr, 1294},
    {"ERR_DIRECTSHOW", nullptr, 1295},
    {"ERR_REGCLASS", nullptr, 1296},
    {"ERR_TIMER", nullptr, 1297},
    {"ERR_SEMAPHORE", nullptr, 1298},
    {"ERR_8OR16BITONLY", nullptr, 1299},
    {"ERR_DISPMINIMIZED", nullptr, 1300},
    {"ERR_COMMODITY", nullptr, 1301},
    {"ERR_MSGPORT", nullptr, 1302},
    {"ERR_TEXTCONVERT", nullptr, 1303},
    {"ERR_ATSUI", nullptr, 1304},
    {"ERR_LFSYNTAX", nullptr, 1305},
    {"ERR_ZLIBIO", nullptr, 1306},
    {"ERR_ZLIBSTREAM", nullptr, 1307},
    {"ERR_ZLIBVERSION", nullptr, 1308},
    {"ERR_ZLIBDATA", nullptr, 1309},
    {"ERR_PAKFORMAT", nullptr, 1310},
    {"ERR_NOTXTLAYER", nullptr, 1311},
    {"ERR_DDAUTOSCALE", nullptr, 1312},
    {"ERR_NODISLAYERS", nullptr, 1313},
    {"ERR_LOCKEDOBJ", nullptr, 1314},
    {"ERR_WRITEJPEG", nullptr, 1315},
    {"ERR_DDRECVIDEO", nullptr, 1316},
    {"ERR_WRONGCMDRECVIDEO", nullptr, 1317},
    {"ERR_FINDDIR", nullptr, 1318},
    {"ERR_MUSNOTPLYNG2", nullptr, 1319},
    {"ERR_FINDPOINTER", nullptr, 1320},
    {"ERR_POINTERIMG", nullptr, 1321},
    {"ERR_READFUNC", nullptr, 1322},
    {"ERR_BADBASE64", nullptr, 1323},
    {"ERR_NOVLFUNC", nullptr, 1324},
    {"ERR_SPRITEONSCREEN2", nullptr, 1325},
    {"ERR_FINDASYNCDRAW", nullptr, 1326},
    {"ERR_FREECURPOINTER", nullptr, 1327},
    {"ERR_READTABLE", nullptr, 1328},
    {"ERR_LAYERSWITCH", nullptr, 1329},
    {"ERR_VIDEOSTRATEGY", nullptr, 1330},
    {"ERR_WRONGVSTRATEGY", nullptr, 1331},
    {"ERR_FINDFONT", nullptr, 1332},
    {"ERR_LINKFONT", nullptr, 1333},
    {"ERR_FINDFONT2", nullptr, 1334},
    {"ERR_FONTPATH", nullptr, 1335},
    {"ERR_FONTFORMAT", nullptr, 1336},
    {"ERR_NOCOORDCST", nullptr, 1337},
    {"ERR_ANIMDISK", nullptr, 1338},
    {"ERR_SELECTANIM", nullptr, 1339},
    {"ERR_MODIFYAANIM", nullptr, 1340},
    {"ERR_FINDANIMSTREAM", nullptr, 1341},
    {"ERR_NEEDMORPHOS2", nullptr, 1342},
    {"ERR_SMODEALPHA", nullptr, 1343},
    {"ERR_FINDDISPLAY", nullptr, 1344},
    {"ERR_MULTIBGPIC", nullptr, 1345},
    {"ERR_FREEADISPLAY", nullptr, 1346},
    {"ERR_CLOSEDDISPDRAW", nullptr, 1347},
    {"ERR_ADDAPPICON", nullptr, 1348},
    {"ERR_SCREENSIZE", nullptr, 1349},
    {"ERR_DIFFDEPTH", nullptr, 1350},
    {"ERR_VIDRECMULTI", nullptr, 1351},
    {"ERR_VIDRECTRANS", nullptr, 1352},
    {"ERR_NEEDOS41", nullptr, 1353},
    {"ERR_SYSIMAGE", nullptr, 1354},
    {"ERR_SYSBUTTON", nullptr, 1355},
    {"ERR_OPENANIM2", nullptr, 1356},
    {"ERR_OPENSOUND2", nullptr, 1357},
    {"ERR_LOADPICTURE2", nullptr, 1358},
    {"ERR_SIGNAL", nullptr, 1359},
    {"ERR_ADDAPPWIN", nullptr, 1360},
    {"ERR_CLIPFORMAT", nullptr, 1361},
    {"ERR_SORTFUNC", nullptr, 1362},
    {"ERR_INISYNTAX", nullptr, 1363},
    {"ERR_CLIPOPEN", nullptr, 1364},
    {"ERR_CLIPREAD", nullptr, 1365},
    {"ERR_SCALEBGPIC", nullptr, 1366},
    {"ERR_SELECTBGPIC", nullptr, 1367},
    {"ERR_CLIPWRITE", nullptr, 1368},
    {"ERR_FINDLAYER", nullptr, 1369},
    {"ERR_INVINSERT", nullptr, 1370},
    {"ERR_ALREADYASYNC", nullptr, 1371},
    {"ERR_REMADLAYER", nullptr, 1372},
    {"ERR_NAMETOOLONG", nullptr, 1373},
    {"ERR_GROUPNAMEUSED", nullptr, 1374},
    {"ERR_REGISTRYREAD", nullptr, 1375},
    {"ERR_REGISTRYWRITE", nullptr, 1376},
    {"ERR_SELECTBGPIC2", nullptr, 1377},
    {"ERR_MODIFYABGPIC", nullptr, 1378},
    {"ERR_ADFWRONGDISP", nullptr, 1379},
    {"ERR_ADFFREEDISP", nullptr, 1380},
    {"ERR_SPRITELINK", nullptr, 1381},
    {"ERR_WRONGSPRITESIZE", nullptr, 1382},
    {"ERR_TRANSBRUSH", nullptr, 1383},
    {"ERR_DINPUT", nullptr, 1384},
    {"ERR_JOYSTICK", nullptr, 1385},
    {"ERR_FT2", nullptr, 1386},
    {"ERR_ICONDIMS", nullptr, 1387},
    {"ERR_BRUSHTYPE", nullptr, 1388},
    {"ERR_TFVBRUSH", nullptr, 1389},
    {"ERR_BGPICTYPE", nullptr, 1390},
    {"ERR_TFVBRUSHBGPIC", nullptr, 1391},
    {"ERR_TFVBGPICBRUSH", nullptr, 1392},
    {"ERR_FINDPATH", nullptr, 1393},
    {"ERR_EMPTYPATH", nullptr, 1394},
    {"ERR_VFONTTYPE", nullptr, 1395},
    {"ERR_VFONT", nullptr, 1396},
    {"ERR_CREATESHORTCUT", nullptr, 1397},
    {"ERR_NOACCESS", nullptr, 1398},
    {"ERR_BADPLATFORM", nullptr, 1399},
    {"ERR_NEWVLPLUGIN", nullptr, 1400},
    {"ERR_PLUGINVER", nullptr, 1401},
    {"ERR_PLUGINARCH", nullptr, 1402},
    {"ERR_IMAGEERROR", nullptr, 1403},
    {"ERR_RENDERADLAYER", nullptr, 1404},
    {"ERR_NOJOYATPORT", nullptr, 1405},
    {"ERR_FINDCLIENT", nullptr, 1409},
    {"ERR_SOCKET", nullptr, 1410},
    {"ERR_OPENSOCKET", nullptr, 1411},
    {"ERR_FINDSERVER", nullptr, 1412},
    {"ERR_SOCKOPT", nullptr, 1413},
    {"ERR_PEERNAME", nullptr, 1414},
    {"ERR_HOSTNAME", nullptr, 1415},
    {"ERR_UNKPROTOCOL", nullptr, 1416},
    {"ERR_BADURL", nullptr, 1417},
    {"ERR_HTTPERROR", nullptr, 1418},
    {"ERR_HTTPTE", nullptr, 1419},
    {"ERR_SENDDATA", nullptr, 1420},
    {"ERR_FTPERROR", nullptr, 1421},
    {"ERR_RECVTIMEOUT", nullptr, 1422},
    {"ERR_RECVCLOSED", nullptr, 1423},
    {"ERR_RECVUNKNOWN", nullptr, 1424},
    {"ERR_FILENOTFOUND", nullptr, 1425},
    {"ERR_FTPAUTH", nullptr, 1426},
    {"ERR_UPLOADFORBIDDEN", nullptr, 1427},
    {"ERR_SOCKNAME", nullptr, 1428},
    {"ERR_FINDUDPOBJECT", nullptr, 1429},
    {"ERR_BADIP", nullptr, 1430},
    {"ERR_XDISPLAY", nullptr, 1431},
    {"ERR_CREATEGC", nullptr, 1432},
    {"ERR_PIPE", nullptr, 1433},
    {"ERR_GTK", nullptr, 1434},
    {"ERR_NEEDCOMPOSITE", nullptr, 1435},
    {"ERR_NOARGBVISUAL", nullptr, 1436},
    {"ERR_XFIXES", nullptr, 1437},
    {"ERR_XCURSOR", nullptr, 1438},
    {"ERR_ALSAPCM", nullptr, 1439},
    {"ERR_SETENV", nullptr, 1440},
    {"ERR_UNSETENV", nullptr, 1441},
    {"ERR_XF86VIDMODEEXT", nullptr, 1442},
    {"ERR_NODISPMODES", nullptr, 1443},
    {"ERR_UNKNOWNFILTER", nullptr, 1444},
    {"ERR_NOFILTERNAME", nullptr, 1445},
    {"ERR_TABEXPECTED2", nullptr, 1446},
    {"ERR_SMPRANGE", nullptr, 1447},
    {"ERR_NOTENOUGHPIXELS", nullptr, 1448},
    {"ERR_FINDVIDEO", nullptr, 1449},
    {"ERR_LOADVIDEO", nullptr, 1450},
    {"ERR_VIDNOTPLAYING", nullptr, 1451},
    {"ERR_VIDNOTPAUSED", nullptr, 1452},
    {"ERR_COLORSPACE", nullptr, 1453},
    {"ERR_QUICKTIME", nullptr, 1454},
    {"ERR_VIDATTACHED", nullptr, 1455},
    {"ERR_FGRABVIDSTATE", nullptr, 1456},
    {"ERR_VIDEOFRAME", nullptr, 1457},
    {"ERR_VIDEOTRANS", nullptr, 1458},
    {"ERR_LOADPLUGIN", nullptr, 1459},
    {"ERR_VECGFXPLUGIN", nullptr, 1460},
    {"ERR_INVCAPIDX", nullptr, 1461},
    {"ERR_INVPATCAP", nullptr, 1462},
    {"ERR_MALFORMPAT1", nullptr, 1463},
    {"ERR_MALFORMPAT2", nullptr, 1464},
    {"ERR_UNBALANCEDPAT", nullptr, 1465},
    {"ERR_TOOMANYCAPTURES", nullptr, 1466},
    {"ERR_MISSINGOPBRACK", nullptr, 1467},
    {"ERR_UNFINISHEDCAPTURE", nullptr, 1468},
    {"ERR_TFIMAGE", nullptr, 1469},
    {"ERR_DRAWPATH", nullptr, 1470},
    {"ERR_MOBILE", nullptr, 1471},
    {"ERR_DDMOBILE", nullptr, 1472},
    {"ERR_MULDISMOBILE", nullptr, 1473},
    {"ERR_TRANSBGMOBILE", nullptr, 1474},
    {"ERR_MODIFYPSMP", nullptr, 1475},
    {"ERR_TABCALLBACK", nullptr, 1476},
    {"ERR_BADCALLBACKRET", nullptr, 1477},
    {"ERR_NOCALLBACK", nullptr, 1478},
    {"ERR_LOWFREQ", nullptr, 1479},
    {"ERR_FINDLAYERDATA", nullptr, 1480},
    {"ERR_NODIRPATTERN", nullptr, 1481},
    {"ERR_SEEKFORMAT", nullptr, 1482},
    {"ERR_PLUGINTYPE", nullptr, 1483},
    {"ERR_NOMUSICCB", nullptr, 1484},
    {"ERR_NOFMBHANDLER", nullptr, 1485},
    {"ERR_UNKNOWNIMGOUT", nullptr, 1486},
    {"ERR_SAVEIMAGE", nullptr, 1487},
    {"ERR_UNKNOWNANMOUT", nullptr, 1488},
    {"ERR_SAVEANIM", nullptr, 1489},
    {"ERR_UNKNOWNSMPOUT", nullptr, 1490},
    {"ERR_SAVESAMPLE", nullptr, 1491},
    {"ERR_UDEXPECTED", nullptr, 1492},
    {"ERR_ASSERTFAILED", nullptr, 1493},
    {"ERR_REQUIREPLUGIN", nullptr, 1494},
    {"ERR_NOABSPATH", nullptr, 1495},
    {"ERR_FINDOBJECTDATA", nullptr, 1496},
    {"ERR_HWBRUSH", nullptr, 1497},
    {"ERR_HWBRUSHFUNC", nullptr, 1498},
    {"ERR_SAVERALPHA", nullptr, 1499},
    {"ERR_VIDPAUSED", nullptr, 1500},
    {"ERR_VIDPLAYING", nullptr, 1501},
    {"ERR_PERCENTFORMATSTR", nullptr, 1502},
    {"ERR_SCRPIXFMT", nullptr, 1503},
    {"ERR_SATFREEDISP", nullptr, 1504},
    {"ERR_CREATEICON", nullptr, 1505},
    {"ERR_GETSHORTCUT", nullptr, 1506},
    {"ERR_UNKNOWNMIMETYPE", nullptr, 1507},
    {"ERR_NOMIMEVIEWER", nullptr, 1508},
    {"ERR_JAVA", nullptr, 1509},
    {"ERR_FINDACTIVITY", nullptr, 1510},
    {"ERR_BEGINREFRESH", nullptr, 1511},
    {nullptr, nullptr, 0},
};

// Doubles each percent sign, so that the text comes out unchanged when used as a printf-style
// format. The result comes from malloc and the caller releases it with free.
char* EscapePercent(const char* text) {
    size_t percents = 0, len = 0;
    // One pass finds both the length and the number of signs, so the exact buffer size is known
    // before anything is allocated.
    for (; text[len] != '\0'; len++) percents += text[len] == '%' ? 1 : 0;
    // NULL means that there is no new text: nothing needed escaping, or, below, the allocation
    // failed. A caller has to be ready to go on with the text it passed in.
    if (percents == 0) return nullptr;
    // One extra byte for each sign and one for the terminator: "100% of 5%" has 10 characters and
    // 2 signs, which makes 13 bytes.
    char* out = static_cast<char*>(std::malloc(len + percents + 1));
    if (out == nullptr) return nullptr;
    char* w = out;
    for (const char* p = text; *p != '\0'; p++) {
        *w++ = *p;
        // The sign has been copied already, so this adds the second one; "5%" becomes "5%%".
        if (*p == '%') *w++ = '%';
    }
    *w = '\0';
    return out;
}

// Runs the script's error callback with four arguments: code, text, command name and line. It does
// not check ErrorHandlerRef, so the caller must make sure that a callback is installed.
int CallErrorHandler(vlState* L, int code) {
    // Comes first, because the command name and the line pushed below describe the place of the
    // error and have to be current by then.
    UpdateErrorLocation(L);
    char text[VL_ERRORTEXT_SIZE];
    // The text is built before the callback starts, since commands run by the callback could fail
    // themselves and change the error string that belongs to this error.
    GetErrorText(code, text, sizeof text);
    // Remembered so that the stack can be put back below, whatever the call leaves on it.
    const int top = vmGetTop(L);
    // Fetches the function by the number that RaiseOnError stored. It must be on the stack before
    // its arguments, and those must follow in the order in which the callback receives them.
    vmRawGetI(L, VL_REGISTRYINDEX, ErrorHandlerRef);
    vmPushNumber(L, code);
    vmPushString(L, text);
    vmPushString(L, CurrentCommandName);
    vmPushNumber(L, GetScriptLine(L));
    // Only now that the name and the line are on the stack can the location be cleared; done
    // earlier, the callback would be told the cleared values.
    ResetErrorLocation();
    // Marks that a callback is running. The attribute is set to 1 and later to 0, not counted up
    // and down, so the value from before the call is not restored.
    SetRuntimeAttrs(L, int(VL_RTATTR_CALLBACKNESTING), 1, 0);
    // Four arguments, no results. The call is protected, so an error inside the callback comes
    // back as a status, and the two clean-up steps below still run.
    const int status = vmProtectedCall(L, 4, 0, 0);
    SetRuntimeAttrs(L, int(VL_RTATTR_CALLBACKNESTING), 0, 0);
    // Returns the caller's stack to its earlier height, which also drops an error value that a
    // failed call may have left behind.
    vmSetTop(L, top);
    // 0 stands for a callback that ran through; what to do about a failure inside it is left to
    // the caller.
    return status;
}

// Sets the library up in steps and returns the first error code it meets. Earlier steps are not
// undone, so after a failure the commands are already in the globals.
int InitSystemLib(vlState* L) {
    // The commands become plain globals, not members of a library table: the globals table is
    // pushed as the target and no library name is passed.
    vmPushValue(L, VL_GLOBALSINDEX);
    RegisterCommandTable(L, nullptr, vlSystemCommands, 0);
    // Takes the globals table off again, so the stack is as it was on entry.
    vmSetTop(L, -2);
    // Records the command table under its library name, separately from the registration above,
    // which was done without one.
    const int code = RegisterLibraryName(vlSystemCommands, "system");
    if (code != 0) return code;
    RegisterConstants(L, vlSystemConstants, 0);
    // Adds the timer list to the registered object lists. CleanupSystemLib is the counterpart for
    // the timers themselves and frees them.
    if (const int listed = RegisterObjectList(&TimerList); listed != 0) return listed;
    // Set through a pointer, so code that holds only GetLastErrorHandler can reach the command
    // without depending on this library.
    GetLastErrorHandler = GetLastErrorCommand;
    // Starts from a copy of the current interface, so that only the error callback entry changes.
    // A fresh structure would lose the other entries, such as the ShowMessage that DebugPrint
    // uses.
    vlHostInterface host = vlHost;
    host.CallErrorHandler = CallErrorHandler;
    // The last step, after those that can fail: if the set-up stops early, the host interface
    // keeps its former callback entry.
    vmSetHostInterface(&host);
    return 0;
}

// Releases what the library's commands gathered while the script ran. It needs a working state,
// because the timers and the callback reference are freed through L.
int CleanupSystemLib(vlState* L) {
    FreeAllTimers(L);
    // Needed when the script ended without calling CloseCatalog. It is the same function that
    // command uses, so a catalog closed earlier is not closed twice.
    CloseScriptCatalog();
    ForgetRequesterPaths();
    // The same release as in RaiseOnError. The test skips the case without a callback, and the
    // reset to -1 means that neither a second clean-up nor a later state works with a stale
    // reference.
    if (ErrorHandlerRef != -1) {
        FreeReference(L, VL_REGISTRYINDEX, ErrorHandlerRef);
        ErrorHandlerRef = -1;
    }
    return 0;
}
