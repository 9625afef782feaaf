// Start-up and shutdown in the test process: the library order, the
// registry values, the presets, the appended-applet marker, early failures,
// the stand-ins that answer for libraries still to come and the plug-in
// export.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/compose.h"
#include "display/displaylib.h"
#include "host/video.h"
#include "host/window.h"
#include "platform/platform.h"
#include "player/options.h"
#include "player/standins.h"
#include "player/startup.h"
#include "plugins/plugin.h"
#include "support/tempdir.h"
#include "vm/auxlib.h"
#include "vm/state.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"
#include "vlasm.h"
#include "vlpack.h"
#include "navy_display.h"
#include "player_run.h"

namespace {

TEST(Startup, RegistersTheLibrariesInOrderAndTheRegistryValues) {
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "g.vla"}), 0);
    const char* const order[] = {"string", "math",   "graphics", "draw",   "moveobject",   "dos",
                                 "event",  "system", "layers",   "text",   "anim",         "display",
                                 "sound",  "brush",  "bgpic",    "transitionfx", "sprite", "memblock",
                                 "vectorgraphics", "network", "video", "arexx"};
    std::vector<std::string> registered;
    // The list is followed in link order, so a missing, extra or swapped library makes the
    // comparison below fail.
    for (const vlLibraryNameNode* n = LibraryNames; n != nullptr; n = n->next) registered.push_back(n->name);
    EXPECT_EQ(registered, std::vector<std::string>(std::begin(order), std::end(order)));
    // LibraryTable holds one entry more than VL_LIBRARY_COUNT, and the null name in it ends the
    // table. The loop indexes order by the same count, so a new library needs its name added
    // above, at its place in the registration order.
    for (int i = 0; i < VL_LIBRARY_COUNT; i++) EXPECT_STREQ(LibraryTable[i].name, order[i]);
    EXPECT_EQ(LibraryTable[VL_LIBRARY_COUNT].name, nullptr);

    EXPECT_EQ(GetAppletRecord(run.vm), run.project);
    EXPECT_EQ(GetClargsRecord(run.vm), run.config);
    // The globals table must hold itself under "_g". The looked-up value and the table pushed
    // after it are the top two stack entries, and the raw comparison checks that they are the same
    // table.
    vmPushString(run.vm, "_g");
    vmGetTable(run.vm, VL_GLOBALSINDEX);
    vmPushValue(run.vm, VL_GLOBALSINDEX);
    EXPECT_TRUE(vmRawEqual(run.vm, -1, -2));
    // The "count" key lies on top of the "inclevels" table when the raw get runs, so the table is
    // at -2.
    vmPushString(run.vm, "inclevels");
    vmRawGet(run.vm, VL_REGISTRYINDEX);
    vmPushString(run.vm, "count");
    vmRawGet(run.vm, -2);
    EXPECT_EQ(vmType(run.vm, -1), VL_TNUMBER);
    EXPECT_EQ(vmToNumber(run.vm, -1), 0);
    vmSetTop(run.vm, 0);

    // The VM's message output goes to the player's output target; the
    // stack is empty again after the registrations.
    EXPECT_NE(vlHost.ShowMessage, DefaultShowMessage);
    EXPECT_EQ(vmGetTop(run.vm), 0);
}

TEST(Startup, PresetsAndTheCrcTable) {
    PlayerRun run;
    // The script name stands before the switch here and after it in other tests; Init accepts both
    // orders.
    ASSERT_EQ(run.Init({"g.vla", "-QUIET"}), 0);
    const vlProjectSettings& p = *run.project;
    // No display option is on the command line, so these are the values start-up fills in by
    // itself.
    EXPECT_EQ(p.displayMode, 0u);
    EXPECT_EQ(p.screenWidth, -1);
    EXPECT_EQ(p.screenHeight, -1);
    EXPECT_EQ(p.depth, -1);
    EXPECT_EQ(p.backfillStartColor, -1);
    EXPECT_EQ(p.backfillEndColor, -1);
    EXPECT_EQ(p.backfillTransparentColor, -1);
    EXPECT_EQ(p.backfillPictureX, VL_CENTER);
    EXPECT_EQ(p.backfillPictureY, VL_CENTER);
    EXPECT_EQ(p.hideTitleBar, -1);
    EXPECT_EQ(run.config->masterVolume, 30);
    EXPECT_EQ(run.config->outputTypes, 4u);
    EXPECT_EQ(ShellStart, 1);
    EXPECT_EQ(AppletAppended, 0);
    EXPECT_NE(run.config->programPath[0], '\0');

    // This is the usual table-driven CRC-32: start with all ones, look up by the low byte, shift
    // right by eight, invert at the end. For the first character, 0x31, the index is 0xFF ^ 0x31 =
    // 0xCE. 0xCBF43926 is the standard check value for these nine digits.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char* c = "123456789"; *c != '\0'; c++) crc = Crc32Table[(crc ^ uint8_t(*c)) & 0xFF] ^ (crc >> 8);
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(Startup, AnAppendedAppletForcesQuietAndRunsThePlayerFile) {
    PlayerRun run;
    // The second argument is the offset of the appended applet. With it an empty command line is
    // enough, while the same call without it ends in ERR_USERABORT.
    ASSERT_EQ(run.Init({}, 2048), 0);
    EXPECT_EQ(AppletOffset, 2048u);
    EXPECT_EQ(AppletAppended, 1);
    EXPECT_EQ(run.config->quiet, 1u);
    EXPECT_EQ(ConsoleOutputOff, 1);
    EXPECT_STREQ(run.config->scriptPath, run.config->programPath);
}

TEST(Startup, EarlyEndsLeaveEverythingForTheShutdown) {
    {
        // Each block destroys its PlayerRun before the next one starts, so the three failures do
        // not share a run.
        PlayerRun run;
        run.code = run.Init({});
        EXPECT_EQ(run.code, ERR_USERABORT);
    }
    {
        PlayerRun run;
        // Each of these switches asks for its own kind of scaling; given together they are
        // refused, even though a script is named.
        run.code = run.Init({"g.vla", "-AUTOSCALE", "-LAYERSCALE"});
        EXPECT_EQ(run.code, ERR_ARGS);
    }
    {
        // The platform cannot start: nothing after it is set up.
        PlayerRun run;
        PlatformFailStepForTesting = 1;
        run.code = run.Init({"g.vla"});
        // The switch is a global, so it is cleared straight after Init, before any check; left
        // set, it would reach the later starts in this process.
        PlatformFailStepForTesting = 0;
        EXPECT_NE(run.code, 0);
        EXPECT_EQ(LibraryNames, nullptr);
    }
}

// The way of composing comes from VL_TEST_COMPOSITION at every start, so
// that the suites' /immediate twins and the composition campaign reach the
// player they start: only "immediate" composes at once.
TEST(Startup, TheTestSwitchChoosesTheWayOfComposing) {
    const char* before = std::getenv("VL_TEST_COMPOSITION");
    // The text is copied because the loop changes the variable, after which the pointer from
    // getenv may no longer lead to the old value. Later the pointer is only compared with null.
    const std::string saved = before != nullptr ? before : "";
    const int was = ImmediateComposition();
    const struct {
        const char* value;  // nullptr: unset
        int immediate;
    } cases[] = {{"immediate", 1}, {nullptr, 0}, {"immediate", 1}, {"deferred", 0}, {"", 0}, {"Immediate", 0}};
    // The order of the cases matters: the unset one follows "immediate", so a setting that stuck
    // from the previous start would show as 1 instead of 0. The last case shows that the
    // comparison is case-sensitive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            setenv("VL_TEST_COMPOSITION", c.value, 1);
        } else {
            unsetenv("VL_TEST_COMPOSITION");
        }
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", "g.vla"}), 0);
        EXPECT_EQ(ImmediateComposition(), c.immediate);
    }
    if (before != nullptr) {
        setenv("VL_TEST_COMPOSITION", saved.c_str(), 1);
    } else {
        unsetenv("VL_TEST_COMPOSITION");
    }
    // The variable is read only when a player starts, so restoring it does not undo what the last
    // Init chose; the setting itself is put back as well.
    SetImmediateComposition(was);
}

TEST(Startup, RequirePluginNamesTheMissingPluginAndVersion) {
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", "g.vla"}), 0);
    // The message gets the extension and, for a version other than 0.0, the number. The second
    // call shows that an extension already given is not doubled but rewritten in lower case, while
    // the rest of the name keeps its case.
    EXPECT_EQ(RequirePlugin(run.vm, "foo", 1, 2), ERR_REQUIREPLUGIN);
    EXPECT_STREQ(ErrorStringBuffer, "foo.vlp 1.2");
    EXPECT_EQ(RequirePlugin(run.vm, "Bar.VLP", 0, 0), ERR_REQUIREPLUGIN);
    EXPECT_STREQ(ErrorStringBuffer, "Bar.vlp");
}

// The first display: display 1 must exist; the applet's displays open as
// windows (headless here) showing their pictures.
TEST(Startup, TheFirstDisplay) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", "g.vla"}), 0);
        EXPECT_EQ(OpenFirstDisplay(run.vm, run.project, run.config, ""), ERR_FINDDISPLAY);
        char text[VL_ERRORTEXT_SIZE];
        EXPECT_STREQ(GetErrorText(ERR_FINDDISPLAY, text, sizeof text), "Could not find display 1!");
        // Display 2 alone does not help: the first display is looked up by its number, not taken
        // from whatever exists.
        EXPECT_EQ(CallScriptFunction(run.vm, "CreateDisplay", 0, 1, VL_SCRIPTARG_INT, 2), 0);
        EXPECT_EQ(OpenFirstDisplay(run.vm, run.project, run.config, ""), ERR_FINDDISPLAY);
    }

    // An applet packed with vlpack that preloads display 1: 64 x 48, navy.
    vltest::TempDir temp{"vlfirstdisplay"};
    const std::string path = temp.path() + "/navy.vla";
    // The script only returns, so the window checked below comes from the preloaded display alone.
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n        RETURN r0 1\n", "navy");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Preload({NavyDisplayNode()});
    {
        // The inner scope closes the stream, which writes out its buffer before the player opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        const std::vector<uint8_t> bytes = b.Finish(chunk.bytes);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    PlayerRun run;
    ASSERT_EQ(run.Init({"-QUIET", path.c_str()}), 0);
    // The display stays open after RunPlayer returns, so its window can be read while run is still
    // alive.
    ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
    ASSERT_NE(CurrentDisplay, nullptr);
    EXPECT_EQ(CurrentDisplay->number, 1);
    EXPECT_EQ(CurrentDisplay->state, DISPSTATE_OPEN);
    const std::vector<vlhost::HostWindow*> windows = vlhost::HostWindows();
    ASSERT_EQ(windows.size(), 1u);
    vlhost::HostWindow* w = windows[0];
    ASSERT_EQ(w->width(), kNavyWidth);
    ASSERT_EQ(w->height(), kNavyHeight);
    // Counting gives one result for the whole picture instead of a failure per pixel. The mask
    // drops the top byte, so only the colour is compared.
    int navy = 0;
    for (int y = 0; y < kNavyHeight; y++)
        for (int x = 0; x < kNavyWidth; x++) navy += (w->ReadPixel(x, y) & 0xFFFFFFu) == kNavy;
    EXPECT_EQ(navy, kNavyWidth * kNavyHeight);
    unsetenv("VANTALOOM_HEADLESS");
}

// The plug-ins of the option's directory are loaded, set up and listed.
const std::string kGoodPlugins = std::string(VL_TEST_PLUGIN_DIR) + "/good";

// The player is started and shut down by hand instead of through PlayerRun, so that the globals
// can be checked after ShutdownPlayer.
TEST(PluginStartup, ExportPluginsListsThePluginsOfTheOptionDirectory) {
    vltest::TempDir temp{"vlpluginexport"};
    const std::string out = temp.path() + "/plugins.txt";
    auto* config = static_cast<vlPlayerConfig*>(AllocMemory(sizeof(vlPlayerConfig), 1));
    auto* project = static_cast<vlProjectSettings*>(AllocMemory(sizeof(vlProjectSettings), 1));
    vlState* vm = vmOpen();
    vlAppletMarkerRecord marker{};
    std::memset(&marker, 0, sizeof(marker));
    marker.offset[0] = 0xDE, marker.offset[1] = 0xAD, marker.offset[2] = 0xC0, marker.offset[3] = 0xDE;
    // The first entry takes the place of the program name, as in argv. The test never creates the
    // script named last, yet the run must end with 0.
    std::vector<const char*> args = {"VantaloomPlayer", "-QUIET", "-EXPORTPLUGINS", out.c_str(),
                                     "-PLUGINDIR", kGoodPlugins.c_str(), "none.vla"};
    int code = InitPlayer(vm, config, project, &marker, int(args.size()), const_cast<char**>(args.data()));
    EXPECT_EQ(code, 0);
    // RunPlayer needs a successful InitPlayer, but ShutdownPlayer is called either way with the
    // last code; hence the checks here do not leave the test early.
    if (code == 0) code = RunPlayer(vm, config, project);
    EXPECT_EQ(code, 0);
    ShutdownPlayer(code, vm, config, project);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string dump = text.str();
    // The entries are searched for one by one, so their order in the export is left open; only the
    // closing mark has a fixed place.
    EXPECT_NE(dump.find("::plugin\n2.1\n0x00000082\nTest library\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("::commands\ntestlib.Add\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("::plugin\n1.0\n0x00000004\nTest images\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.substr(dump.size() - 6), "::end\n");
    EXPECT_EQ(PluginList, nullptr);  // unloaded at shutdown
    EXPECT_EQ(ExtraPluginDir, nullptr);
}

}  // namespace
