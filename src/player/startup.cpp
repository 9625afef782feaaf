// The player's main sequence: MainBody, InitPlayer, RunPlayer and
// ShutdownPlayer.

#include "player/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/soundlib.h"
#include "core/catalog.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "display/clipregion.h"
#include "display/compose.h"
#include "display/displaylib.h"
#include "display/graphicslib.h"
#include "display/layer.h"
#include "events/eventqueue.h"
#include "fx/fxlib.h"
#include "host/sigthread.h"
#include "display/movelist.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/drawlib.h"
#include "image/moveobject.h"
#include "image/imagecache.h"
#include "image/sprite.h"
#include "libs/arexx.h"
#include "libs/doslib.h"
#include "libs/mathlib.h"
#include "libs/memblock.h"
#include "libs/netlib.h"
#include "libs/strlib.h"
#include "libs/syslib.h"
#include "media/videoengine.h"
#include "media/videolib.h"
#include "pixel/frame.h"
#include "platform/desktop.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "player/options.h"
#include "player/preload.h"
#include "media/anim.h"
#include "media/animlib.h"
#include "player/standins.h"
#include "plugins/plugin.h"
#include "text/textlayer.h"
#include "text/textlib.h"
#include "vector/vectorlib.h"
#include "vm/auxlib.h"
#include "vm/debug.h"
#include "vm/errcodes.h"
#include "vm/protect.h"
#include "vm/state.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"


// Takes one applet from process start to exit status. MainBody allocates the config and project
// records, opens the VM and passes all three through InitPlayer, RunPlayer and ShutdownPlayer. The
// first two stop at their first non-zero code; ShutdownPlayer runs either way, reports an error
// code and releases what was set up. InitPlayer installs hooks before it parses options, then
// registers the libraries in this table's order up to the null entry. RunPlayer writes export
// lists or loads the applet, creates its declared objects and calls the chunk that has been
// waiting on the VM stack.
const vlLibraryEntry LibraryTable[] = {
    {"string", InitStringLib},
    {"math", InitMathLib},
    {"graphics", InitGraphicsLib},
    {"draw", InitDrawLib},
    {"moveobject", InitMoveObjectLib},
    {"dos", InitDosLib},
    {"event", InitEventLib},
    {"system", InitSystemLib},
    {"layers", InitLayersLib},
    {"text", InitTextLib},
    {"anim", InitAnimLib},
    {"display", InitDisplayLib},
    {"sound", InitSoundLib},
    {"brush", InitBrushLib},
    {"bgpic", InitBGPicLib},
    {"transitionfx", InitTransitionFXLib},
    {"sprite", InitSpriteLib},
    {"memblock", InitMemBlockLib},
    {"vectorgraphics", InitVectorGraphicsLib},
    {"network", InitNetworkLib},
    {"video", InitVideoLib},
    {"arexx", InitArexxLib},
    {nullptr, nullptr},
};

// Open from InitPlayer to ShutdownPlayer. Null when the catalog could not be opened, which is not
// treated as an error.
vlCatalogHandle* PlayerCatalog = nullptr;
uint32_t Crc32Table[256];
int ShellStart = 1;

namespace {

// The marker's big-endian offset field as the program file holds it now.
uint32_t MarkerOffset(const volatile vlAppletMarkerRecord* marker) {
    uint32_t v = 0;
    // Builds the number byte by byte, so the host's own byte order does not matter: the bytes 00
    // 01 02 03 give 0x00010203.
    for (int i = 0; i < 4; i++) v = (v << 8) | marker->offset[i];
    return v;
}

// Message output of the VM and the runtime core goes to the player's
// output target.
void EmitMessage(const char* text) { ShowMessageText(text); }

void InstallHost() {
    InstallCoreHostInterface();
    // Works on a copy of the core's host table, so only the message output is replaced and every
    // other entry stays the core's. The core's table must therefore be installed first.
    vlHostInterface host = vlHost;
    host.ShowMessage = EmitMessage;
    vmSetHostInterface(&host);
}

// Each layer that lower layers call upward fills their hooks with its own
// functions, lowest first.
void InstallLayers() {
    InstallEventSystem();
    InstallPluginHost();
    InstallNetworkLib();
    InstallArexxLib();
    InstallDisplayLib();
    InstallBrushLib();
    InstallTextLayer();
    InstallTextLib();
    InstallVectorLib();
    InstallSoundLib();
    InstallAnimLib();
    InstallVideoEngine();
    InstallVideoLib();
}

// The test switch of the way of composing: VL_TEST_COMPOSITION=immediate
// composes every area at once, so that the test suites and the
// composition campaign can run the player both ways and compare; anything
// else, or nothing, puts composition off as users have it.
void ChooseComposition() {
    const char* way = std::getenv("VL_TEST_COMPOSITION");
    // The word must match exactly; "Immediate" or an empty value counts as anything else.
    SetImmediateComposition(way != nullptr && std::strcmp(way, "immediate") == 0);
}

void ShowBanner() {
    ShowMessage("\x1b[1mVantaloomPlayer %d.%d\x1b[0m [MorphOS] - the player of compiled Vantaloom applets\n"
                "Runs applets made by the Vantaloom compiler\n \n",
                5, 3);
}

// Has to run before ParseOptions, whose results would otherwise be overwritten. The -1 values are
// distinct from a real 0, and the scale size of 0 is what MergeDisplaySettings can copy into a
// display without asking for scaling.
void PresetDisplaySettings(vlPlayerConfig* config, vlProjectSettings* project) {
    project->displayMode = 0;
    project->displayFlags = 0;
    project->screenWidth = project->screenHeight = project->depth = -1;
    project->scaleWidth = project->scaleHeight = 0;
    project->backfillKind = 0;
    project->backfillStartColor = project->backfillEndColor = -1;
    project->backfillTransparentColor = -1;
    project->backfillPictureX = project->backfillPictureY = VL_CENTER;
    project->hideTitleBar = -1;
    config->masterVolume = 30;
    config->outputTypes = VL_EXETYPE_DEFAULT;
}

// About as many as the libraries register: their commands go into the
// globals, their constants into the registry's "constants", and each name
// and text is an interned string. Made room for at once, the tables reach
// the sizes they would grow to without being rebuilt on the way (six times
// for the strings); a count that falls short only leaves the rest to grow.
constexpr int kRegisteredCommands = 640;
constexpr int kRegisteredConstants = 1150;
constexpr int kRegisteredStrings = 1800;

// Registry values, the globals' "_g" and the room for the libraries'
// names; may throw on memory shortage.
void SetRegistryValues(vlState* vm, void* data) {
    vmReserveStrings(vm, kRegisteredStrings);
    vmReserveKeys(vm, VL_GLOBALSINDEX, kRegisteredCommands);
    vmPushString(vm, "constants");
    vmNewTable(vm);
    vmReserveKeys(vm, -1, kRegisteredConstants);
    vmRawSet(vm, VL_REGISTRYINDEX);
    // The pointers are read by position, so the order must match the array InitPlayer builds: the
    // project becomes "applet" and the config "clargs".
    auto* records = static_cast<void**>(data);
    SetRegistryPointer(vm, "applet", records[0]);
    SetRegistryPointer(vm, "clargs", records[1]);
    // Builds {count = 0} in the registry: the first vmRawSet fills the inner table at -3, the
    // second takes key and table off the stack.
    vmPushString(vm, "inclevels");
    vmNewTable(vm);
    vmPushString(vm, "count");
    vmPushNumber(vm, 0);
    vmRawSet(vm, -3);
    vmRawSet(vm, VL_REGISTRYINDEX);
    vmPushString(vm, "_g");
    // The globals table is stored in itself under "_g", so a script can reach it as an ordinary
    // value.
    vmPushValue(vm, VL_GLOBALSINDEX);
    vmSetTable(vm, VL_GLOBALSINDEX);
}

// Carries a library's init function into the protected call and its returned code back out, as
// only one data pointer is passed.
struct vlRegistration {
    int (*init)(vlState*);
    int result;
};

void RunRegistration(vlState* vm, void* data) {
    auto* r = static_cast<vlRegistration*>(data);
    // Each init function is called with the globals table on the stack top.
    vmPushValue(vm, VL_GLOBALSINDEX);
    r->result = r->init(vm);
}

int RegisterLibraries(vlState* vm) {
    for (const vlLibraryEntry* e = LibraryTable; e->name != nullptr; e++) {
        vlRegistration r{e->init, 0};
        const int thrown = RunProtected(vm, RunRegistration, &r);
        // Clears whatever the init function or a throw left behind, before the codes are tested,
        // so the next library begins with an empty stack and so does the code after a failure.
        vmSetTop(vm, 0);
        if (thrown != 0) return thrown;
        if (r.result != 0) return r.result;
    }
    // The graphics library's clip regions join the generic object queries.
    RegisterClipRegionList();
    return 0;
}

// Commands and constants are written before any plug-in is set up here. The plug-in list, by
// contrast, needs every plug-in scanned and set up first, and the first one that fails ends the
// export with its code.
int ExportLists(vlState* vm, vlPlayerConfig* config) {
    if (ExportCommandsFile != nullptr) ExportCommands(ExportCommandsFile);
    if (ExportConstantsFile != nullptr) ExportConstants(vm, ExportConstantsFile);
    if (ExportPluginsFile != nullptr) {
        if (const int code = ScanPlugins(config->programPath, SkipPluginsList); code != 0) return code;
        for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
            if (const int code = SetupPlugin(vm, p); code != 0) return code;
        }
        DumpPluginInfo(ExportPluginsFile);
    }
    return 0;
}

void FreeProject(vlProjectSettings* project) {
    FreeMemory(project->bytecode);
    FreeMemory(project->reserved);
    project->bytecode = nullptr;
    project->reserved = nullptr;
    // Already empty after a start that got through object creation; after an earlier failure the
    // nodes are still here and are freed now.
    FreePreloadList(project);
    FreeLinkedFiles(project);
    // The applet reader keeps the run's one range list.
    FreeScriptRanges();
    project->scriptRanges = nullptr;
    FreeMemory(project);
}

void ReportError(int code, vlState* vm, vlPlayerConfig* config) {
    const char* file = nullptr;
    int32_t line = 0;
    GetErrorInfo(vm, code, config->errorText, &file, &line, sizeof(config->errorText));
    // With no debug device given the error goes through ShowRuntimeError; otherwise it is printed
    // as text, with file and line when they are known.
    if (DebugDeviceGiven == 0) {
        ShowRuntimeError(vm, config->errorText, 0, 2);
        return;
    }
    // Output that did not end its line means a progress message is still open, so it is marked as
    // failed before the error text follows.
    if (!LastOutputEndedWithLineFeed()) PrintFailed();
    if (file != nullptr) ShowMessage("%s:%d: %s\n", file, int{line}, config->errorText);
    else ShowMessage("%s: %s\n", GetMessageText(MSG_ERROR), config->errorText);
}

}  // namespace

void BuildCrc32Table() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        // Each round shifts out the lowest bit and applies the reversed CRC-32 polynomial when
        // that bit was 1. Entry 0 stays 0; for 128 seven shifts give 1, and the eighth turns it
        // into 0xEDB88320.
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        Crc32Table[n] = c;
    }
}

int MainBody(int argc, char** argv) {
    const volatile vlAppletMarkerRecord* marker = &AppletMarker;
    // "--help" alone answers with the usage; a program with an applet
    // appended hands every argument to its script.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0 && MarkerOffset(marker) == VL_APPLET_NONE) {
        PrintUsage(stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    auto* config = static_cast<vlPlayerConfig*>(AllocMemory(sizeof(vlPlayerConfig), 1));
    auto* project = static_cast<vlProjectSettings*>(AllocMemory(sizeof(vlProjectSettings), 1));
    // One test covers both allocations, so a single success is given back as well. Text goes
    // straight to stdout here because the message output is not installed yet.
    if (config == nullptr || project == nullptr) {
        std::fputs("Not enough memory.\n", stdout);
        FreeMemory(config);
        FreeMemory(project);
        return 1;
    }
    // Installed before vmOpen, so the VM has its host functions from the moment it is created.
    InstallHost();
    vlState* vm = vmOpen();
    if (vm == nullptr) {
        std::fputs("Not enough memory.\n", stdout);
        FreeMemory(config);
        FreeMemory(project);
        return 1;
    }
    MainVMState = vm;
    int code = InitPlayer(vm, config, project, marker, argc, argv);
    if (code == 0) code = RunPlayer(vm, config, project);
    // Called after a failed start too, so everything in ShutdownPlayer has to cope with a player
    // that was only partly set up.
    return ShutdownPlayer(code, vm, config, project);
}

int InitPlayer(vlState* vm, vlPlayerConfig* config, vlProjectSettings* project,
               const volatile vlAppletMarkerRecord* marker, int argc, char** argv) {
    MainVMState = vm;
    // These settings live in globals, so they are put back before anything reads them; a second
    // start in the same process then does not inherit the earlier options or applet offset.
    ResetOptionGlobals();
    AppletOffset = 0;
    AppletAppended = 0;
    ShellStart = 1;
    InstallHost();
    InstallLayers();
    ChooseComposition();

    if (const int code = InitPlatform(); code != 0) return code;
    PlayerCatalog = CatalogOpen(VL_PLAYER_CATALOG, 0, VL_PLAYER_CATALOG_MAX_BYTES);
    if (PlayerCatalog != nullptr) UseCatalogForMessages(PlayerCatalog);
    BuildCrc32Table();
    PresetDisplaySettings(config, project);
    // VL_APPLET_NONE in the marker means a player without an applet of its own. Any other value is
    // the applet's offset, which GetPreloadFileName later uses for linked data.
    if (marker != nullptr && MarkerOffset(marker) != VL_APPLET_NONE) {
        AppletOffset = MarkerOffset(marker);
        AppletAppended = 1;
    }
    GetProgramPath(config->programPath, sizeof(config->programPath));
    if (argc == 0) ShellStart = 0;

    char line[VL_COMMANDLINE_SIZE];
    if (const int code = BuildCommandLine(argc, argv, line, sizeof(line)); code != 0) return code;
    if (const int code = ParseOptions(config, project, line); code != 0) return code;

    // Follows ParseOptions, so no option can undo it: a program with its own applet shows neither
    // console nor banner.
    if (AppletAppended != 0) config->quiet = 1;
    SetRuntimeAttrs(vm, int(VL_RTATTR_CONSOLEOUTPUTOFF), int32_t(config->quiet), 0);
    if (config->quiet == 0) {
        if (const int code = OpenOutputConsole(); code != 0) return code;
        ShowBanner();
    }
    if (const int code = InitRuntime(); code != 0) return code;

    // SetRegistryValues reads these by position, and it runs protected because building the tables
    // can throw.
    void* records[2] = {project, config};
    if (const int code = RunProtected(vm, SetRegistryValues, records); code != 0) return code;
    vmSetTop(vm, 0);
    if (const int code = RegisterLibraries(vm); code != 0) return code;

    // The tests stop at the first hook that cannot be added, and any such failure is returned as a
    // memory error.
    if (AddRuntimeAttrSetHook(GraphicsSetAttrHook) != 0 || AddRuntimeAttrSetHook(SoundSetAttrHook) != 0 ||
        AddRuntimeAttrGetHook(GraphicsGetAttrHook) != 0 || AddRuntimeAttrGetHook(SoundGetAttrHook) != 0) {
        return ERR_MEM;
    }
    // Sent after the hooks are in place, so that they get to see the sound settings. The list is
    // made of attribute and value pairs closed by a 0.
    SetRuntimeAttrs(vm, 3, int32_t(config->noSound), 4, config->masterVolume, 0);
    return 0;
}

int RunPlayer(vlState* vm, vlPlayerConfig* config, vlProjectSettings* project) {
    // Export mode runs nothing.
    if (ExportCommandsFile != nullptr || ExportConstantsFile != nullptr || ExportPluginsFile != nullptr) {
        return ExportLists(vm, config);
    }

    if (const int code = ScanPlugins(config->programPath, SkipPluginsList); code != 0) return code;
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
        // Plug-ins are set up before vmMakePermanent, so what they register in the VM is included
        // in what stays for the whole run.
        if (const int code = SetupPlugin(vm, p); code != 0) return code;
    }
    // The libraries' commands, constants and names live for the whole run.
    if (const int code = vmMakePermanent(vm); code != 0) return code;

    if (const int code = LoadApplet(vm, config, project); code != 0) return code;

    PrintProgressMessage(GetMessageText(MSG_COMPILING), nullptr, 1);
    SetRuntimeAttrs(vm, int(VL_RTATTR_ERRORLOCATION), 1, 0);
    vlChunkBlock block{project->bytecode, project->bytecodeSize};
    const int loaded = vmLoad(vm, ChunkReader, &block, nullptr);
    // Switched off again before the load's code is tested, so a failed load leaves the attribute
    // in the same state as a successful one.
    SetRuntimeAttrs(vm, int(VL_RTATTR_ERRORLOCATION), 0, 0);
    if (loaded != 0) return loaded;
    vmSetPeriodicLineHook(vm, PumpEventsLineHook, int(kPumpEveryLines));
    PrintDone();
    // Compile mode ends here with a code of its own, after the chunk has loaded and before any
    // object is created.
    if (config->compile != 0) return ERR_PLAYERCOMP;

    // Creating objects overwrites CurrentScriptLine with each node's line. It is put back after
    // success; after a failure it keeps the failing node's line for the error report.
    const int savedLine = CurrentScriptLine;
    PrintProgressMessage(GetMessageText(MSG_LOADINGAPPLET), config->scriptPath, 1);
    bool display1 = false;
    // One walk finds out whether display 1 is declared and requires the plug-ins, so a plug-in
    // that cannot be had stops the start before any object exists.
    for (vlPreloadNode* n = project->preloadList; n != nullptr; n = n->next) {
        if (n->kind == VL_PRELOAD_DISPLAY && n->id == 1) display1 = true;
        if (n->kind == VL_PRELOAD_PLUGIN) {
            const int code = RequirePlugin(vm, n->fileName != nullptr ? n->fileName : "", n->value1, n->value2);
            if (code != 0) return code;
        }
    }
    if (!display1) {
        // Added before the merge, so the default display receives the project's flags and scaling
        // as well.
        if (const int code = AddDefaultDisplayNode(project, nullptr); code != 0) return code;
    }
    if (project->settingsLocked == 0) MergeDisplaySettings(project);
    MarkSharedImageLoads(project);

    // The objects are declared by the main script: an error while they are
    // created is located in its file, at the object's declaring line.
    vlDebugInfo ar{};
    // vmGetInfo with ">" takes the function it describes off the stack. A copy is pushed for it,
    // so the loaded chunk itself remains for RunProtectedCall.
    vmPushValue(vm, -1);
    vmGetInfo(vm, ">S", &ar);
    // A source that begins with "=" or "?" does not name a file, so the script name is left as it
    // was.
    if (ar.source != nullptr && ar.source[0] != '=' && ar.source[0] != '?') {
        std::snprintf(ScriptNameBuffer, sizeof(ScriptNameBuffer), "%s", ar.source);
    }
    SetRuntimeAttrs(vm, int(VL_RTATTR_APPLETSTARTED), 1, int(VL_RTATTR_ERRORLOCATION), 1, 0);
    if (const int code = CreatePreloadedObjects(vm, project, config->scriptPath); code != 0) return code;
    CurrentScriptLine = savedLine;
    // Restores the console setting the user chose, since CreateOneObject switched the output off
    // for each object.
    SetRuntimeAttrs(vm, int(VL_RTATTR_APPLETSTARTED), 0, int(VL_RTATTR_CONSOLEOUTPUTOFF), int32_t(config->quiet),
                    int(VL_RTATTR_ERRORLOCATION), 0, 0);
    FreePreloadList(project);
    // The marked loads that shared images are all done, so the decoded copies need not stay in
    // memory during the run.
    FreeImageCache();
    PrintDone();

    SetCommodityHotKey(CommodityHotKey);
    if (const int code = OpenFirstDisplay(vm, project, config, Private3Text); code != 0) return code;

    SetRuntimeAttrs(vm, int(VL_RTATTR_ERRORLOCATION), 1, 0);
    // The result is held back instead of returned at once, so the last picture is composed after
    // an error as well.
    const int result = RunProtectedCall(vm);
    // The applet's last picture is composed as it ends.
    ComposeDisplays(vm, 0);
    return result;
}

int ShutdownPlayer(int code, vlState* vm, vlPlayerConfig* config, vlProjectSettings* project) {
    // A break or End ends the run normally; every other code is an error.
    const bool failed = code > 0 && code != ERR_USERABORT;
    // A forced end from here on ends with this run's status.
    vlhost::SetForcedEndStatus(failed ? 1 : 0);
    FreeIconFiles();
    SetRuntimeAttrs(vm, int(VL_RTATTR_APPLETSTARTED), 0, int(VL_RTATTR_CONSOLEOUTPUTOFF),
                    int32_t(config != nullptr ? config->quiet : 0), 0);
    CloseOutputConsole();

    // Playback is stopped before the samples, videos and displays it may still be using are freed
    // further down.
    StopAllSounds(vm);
    StopAllVideos(vm);
    CleanupDisplayLib(vm);
    FreeNetworkObjects(vm);
    CleanupGraphicsLib(vm);
    FreeAllClipRegions(vm);
    CleanupDrawLib();
    FreeAllBrushes(vm);
    FreeAllBGPics(vm);
    FreeAllVideos(vm);
    FreeAllPaths(vm);
    FreeAllSprites(vm);
    CleanupSystemLib(vm);
    FreeTextData(vm);
    FreeAllAnims(vm);
    FreeAllMoveLists(vm);
    FreeLayerGlobals();
    // All the library cleanups that take the VM belong above vmClose, as they still work on its
    // state.
    CleanupDosLib(vm);
    FreeAllMemBlocks(vm);
    CloseArexx();
    FreeEventHandlers(vm);
    FreeSoundLib(vm);

    if (config != nullptr) FreeScriptArgs(config);
    FreeOptionTexts();

    // Comes before CleanupRuntime and vmClose because GetErrorInfo reads the error from the VM,
    // and before the catalog is closed because the message texts may come from it.
    if (failed && config != nullptr) ReportError(code, vm, config);

    CleanupRuntime();
    if (project != nullptr) FreeProject(project);
    CleanupLibraryPlugins(vm);
    vmClose(vm);
    MainVMState = nullptr;
    // Follows vmClose, so plug-in code is still loaded while the VM is closing;
    // CleanupLibraryPlugins above needs the VM open.
    FreePlugins();
    FreeTempFiles();
    FreeScratchTables();
    FreeMemory(config);
    if (PlayerCatalog != nullptr) {
        // Detaches the messages from the catalog before closing it, so no later text lookup
        // reaches a closed handle.
        UseCatalogForMessages(nullptr);
        CatalogClose(PlayerCatalog);
        PlayerCatalog = nullptr;
    }
    ShutdownPlatform();
    // The exit status tells only success from failure: a user abort gives 0 like a normal end, and
    // the error code itself is not passed on.
    return failed ? 1 : 0;
}
