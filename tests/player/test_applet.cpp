// The applet reader: sections, version gates, linked files in plain,
// appended and compressed applets, and malformed applets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/core_test_util.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/project.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "player/applet.h"
#include "player/preload.h"
#include "support/tempdir.h"
#include "vlpack.h"
#include "vm/auxlib.h"

namespace {

using vlpack::AppletBuilder;
using Bytes = std::vector<uint8_t>;

// Stands for a bytecode chunk: the reader does not look inside it.
const Bytes kCode = {0x1B, 'V', 'L', 'B', 1, 2, 3, 4, 5};

// Drives LoadApplet with applets that AppletBuilder packs in memory, then checks what reached the
// two records, the preload list and the globals. A typical test packs sections, passes the bytes
// to Load, and walks the result through Nodes or opens linked data with ReadAll. Between loads,
// Reset frees what the last load hung on the project and overwrites both records in place, because
// the VM registry holds raw pointers to them. AppletOffset, PlatformFlags and the temporary file
// list are globals that Reset leaves alone, so they can carry over from one load to the next.
class AppletTest : public coretest::CoreVmTest {
protected:
    void SetUp() override {
        CoreVmTest::SetUp();
        ASSERT_EQ(InitRuntime(), 0);
        ConsoleOutputOff = 1;
        // Changing to "." stays in place but yields the current directory as an allocated string,
        // which TearDown uses to go back.
        previousDir = ChangeDir(".");
        config = std::make_unique<vlPlayerConfig>();
        project = std::make_unique<vlProjectSettings>();
        // The registry gets plain pointers while the fixture keeps ownership, so both objects must
        // stay at these addresses until the VM is gone.
        SetRegistryPointer(L, "applet", project.get());
        SetRegistryPointer(L, "clargs", config.get());
        PlatformFlags = 0;
        AppletOffset = 0;
    }
    // The lists and the bytecode hang on the project, so they are released first, while the
    // project, the runtime and the VM still exist.
    void TearDown() override {
        FreePreloadList(project.get());
        FreeLinkedFiles(project.get());
        FreeMemory(project->bytecode);
        FreeTempFiles();
        AppletOffset = 0;
        PlatformFlags = 0;
        // ChangeDir returns the directory it left as a new string, so going back produces a second
        // string to free besides previousDir.
        if (previousDir != nullptr) FreeMemory(ChangeDir(previousDir));
        FreeMemory(previousDir);
        CleanupRuntime();
        CoreVmTest::TearDown();
    }

    std::string Write(const Bytes& bytes, const std::string& name = "game.vla") {
        const std::string path = dir + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before a reader opens the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    // Writes the bytes and reads them with fresh records.
    int Load(const Bytes& bytes, const std::string& name = "game.vla") {
        Reset();
        const std::string path = Write(bytes, name);
        std::snprintf(config->scriptPath, sizeof(config->scriptPath), "%s", path.c_str());
        // AppletOffset is used as it stands; for a file that starts with its applet it has to be
        // 0, as SetUp leaves it.
        return LoadApplet(L, config.get(), project.get());
    }

    void Reset() {
        FreePreloadList(project.get());
        FreeLinkedFiles(project.get());
        // Takes no argument because it works on the global ScriptRanges, the same list that
        // project->scriptRanges points to after a load. Assigning a fresh record below then drops
        // the project's stale pointer to it.
        FreeScriptRanges();
        FreeMemory(project->bytecode);
        *project = vlProjectSettings{};
        *config = vlPlayerConfig{};
    }

    // Returns the nodes in list order. The pointers are borrowed from the project and dangle after
    // the next Reset or Load.
    std::vector<vlPreloadNode*> Nodes() const {
        std::vector<vlPreloadNode*> out;
        for (vlPreloadNode* n = project->preloadList; n != nullptr; n = n->next) out.push_back(n);
        return out;
    }

    std::string ReadAll(const char* name) {
        vlFile* f = FileOpen(name, VL_MODE_READ);
        // A marker text instead of an empty string keeps a failed open distinguishable from a file
        // without content.
        if (f == nullptr) return "<no open>";
        std::string out;
        // The value stays an int until it has been tested, since a negative result ends the loop
        // while bytes from 0x80 up are still data.
        for (int c; (c = FileGetC(f)) >= 0;) out.push_back(char(c));
        FileClose(f);
        return out;
    }

    // Must be declared before dir: members are initialised in declaration order, and dir binds to
    // the path held in here.
    vltest::TempDir tempDir{"vlapplettest"};
    const std::string& dir = tempDir.path();
    char* previousDir = nullptr;
    std::unique_ptr<vlPlayerConfig> config;
    std::unique_ptr<vlProjectSettings> project;
};

// Takes the length from the string, so embedded zero bytes survive if the caller built the string
// with an explicit length; a bare literal stops at its first zero.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An applet with a section of every type and a node of every kind.
Bytes RichApplet() {
    // The order of the sections matters: those before Preload feed a default display that the list
    // then replaces, and those after it build a new one. RichAppletFillsTheRecords relies on this
    // order, so moving a call can change its expectations.
    AppletBuilder b;
    b.SetVersion(5, 3);
    b.SkipBlock({9, 9, 9});
    b.Title("Big one");
    b.DisplaySize(800, 600);
    b.Info(1, "Game");
    // The leading byte 0xFF comes back as '$', giving "$VER: game 1.0". The hex escape ends at the
    // V, which is not a hex digit.
    b.Info(2, "\xFFVER: game 1.0");
    b.Info(5, "About it");
    vlpack::DisplayRecord display;
    display.title = "Main";
    display.dragRegions = {{1, 2, 3, 4, 5}};
    display.gradient.colors = {{0xFF0000, 0.25}};
    vlpack::ImageRecord brush;
    brush.width = 32;
    brush.globalAlpha = 128;
    // An entry gives kind, id, name, a flag that is false here where the name is empty, linked
    // bytes, value1, value2, line and the record of its kind. The brush and the display both use
    // id 2, so ids need not be unique across kinds.
    b.Preload({
        {0, 1, "bg.png", true, {}, -1, 0, 10, vlpack::BGPicRecord{}.Bytes(b.version)},
        {1, 2, "gfx/brush.png", true, Text("BRUSHDATA"), 0xFF00FF, 1, 11, brush.Bytes(1, b.version)},
        {2, 3, "a.anim", true, {}, -1, 0, 12, vlpack::ImageRecord{}.Bytes(2, b.version)},
        {5, 4, "", false, {}, -1, 0, 13, vlpack::ButtonRecord(1, 2, 3, 4)},
        {6, 5, "space", true, {}, -1, 0, 14, {}},
        {7, 6, "s.png", true, {}, -1, 0, 15, vlpack::ImageRecord{}.Bytes(7, b.version)},
        {9, 7, "arial.font", true, {}, 12, 0x10004, 16, {}},
        {10, 2, "", false, {}, -1, 0, 17, display.Bytes(b.version)},
        {12, 8, "myplugin.vlp", true, {}, 2, 1, 18, {}},
    });
    // The last argument says whether source ids are written. This first list has none and is
    // superseded by the next one, which names chunkA and chunkB.
    b.Ranges({{1, 10, 0, "main.vl", ""}}, false);
    b.Ranges({{1, 10, 0, "main.vl", "chunkA"}, {11, 20, 0, "inc.vl", "chunkB"}}, true);
    // Names are given in mixed and upper case on purpose for the lookups, which ask for "start",
    // "end", "#speed" and "#name".
    b.Labels({{"Start", 3}, {"END", 40}});
    // The flag selects the value: false takes the number, as 2.5 for #SPEED, and true takes the
    // text, as "hero" for #NAME.
    b.Constants({{"#SPEED", false, 2.5, ""}, {"#NAME", true, 0, "hero"}});
    b.DisplayMode(5);
    b.Backfill(4, {7, 10, 20, 0x112233, 0x445566}, 1);
    b.DisplayFlag(18, 1);
    // A flag given as 0 is still recorded as given: it appears in the display's givenFlags but not
    // in its flags.
    b.DisplayFlag(24, 0);
    b.HideTitleBar(1);
    b.ScreenSize(1024, 768);
    b.Depth(24);
    b.Linked({{"gfx/title.png", Text("TITLE"), false}, {"::font:Arial", Text("FONTBYTES"), true}});
    b.Scaling(0, 320, 240, 1);
    b.Color(0xABCDEF);
    b.Position(5, 6);
    b.DisplayFlag(19, 1);
    b.DisplayFlag(20, 0);
    b.DisplayFlag(25, 1);
    b.DisplayFlag(30, 1);
    b.Desktop();
    b.PlatformFlags(0x80000001);
    return b.Finish(kCode);
}

TEST_F(AppletTest, RichAppletFillsTheRecords) {
    ASSERT_EQ(Load(RichApplet()), 0) << ErrorStringBuffer;
    EXPECT_EQ(config->appletFlag, 1u);
    ASSERT_EQ(project->bytecodeSize, kCode.size());
    EXPECT_EQ(Bytes(project->bytecode, project->bytecode + project->bytecodeSize), kCode);
    // Info sections count from 1 and infoText from 0, so section number 5 lands in infoText[4].
    EXPECT_STREQ(project->infoText[0], "Game");
    EXPECT_STREQ(project->infoText[1], "$VER: game 1.0");
    EXPECT_STREQ(project->infoText[4], "About it");
    EXPECT_EQ(project->displayMode, 5u);
    EXPECT_EQ(project->backfillKind, 4u);
    EXPECT_EQ(project->backfillBrushId, 7);
    EXPECT_EQ(project->backfillPictureX, 10);
    EXPECT_EQ(project->backfillPictureY, 20);
    EXPECT_EQ(project->backfillStartColor, 0x112233);
    EXPECT_EQ(project->backfillEndColor, 0x445566);
    EXPECT_EQ(project->backfillScalePicture, 1u);
    EXPECT_EQ(project->hideTitleBar, 1);
    EXPECT_EQ(project->screenWidth, 1024);
    EXPECT_EQ(project->screenHeight, 768);
    EXPECT_EQ(project->depth, 24);
    EXPECT_EQ(project->desktopDisplay, 1u);
    EXPECT_EQ(PlatformFlags, 0x80000001u);
    EXPECT_STREQ(GetRegistryString(L, "script"), ":none:");

    // The second range section replaced the first; its source ids stay.
    std::vector<std::string> ranges;
    // Flattens each range to file@source:first-last, so one comparison covers order, names, ids
    // and line numbers.
    for (const vlScriptRange* r = project->scriptRanges; r != nullptr; r = r->next)
        ranges.push_back(std::string(r->fileName) + "@" + r->sourceId + ":" + std::to_string(r->firstLine) + "-" +
                         std::to_string(r->lastLine));
    EXPECT_EQ(ranges, (std::vector<std::string>{"main.vl@chunkA:1-10", "inc.vl@chunkB:11-20"}));
    // The project and the global share one list, which is why it must be freed just once.
    EXPECT_EQ(project->scriptRanges, ScriptRanges);

    EXPECT_EQ(GetLabel(L, "start"), 3);
    EXPECT_EQ(GetLabel(L, "end"), 40);
    const char* text = nullptr;
    double number = 0;
    EXPECT_EQ(LookupConstantIn(L, "#speed", &text, &number, "userconstants"), 1);
    EXPECT_EQ(number, 2.5);
    EXPECT_EQ(LookupConstantIn(L, "#name", &text, &number, "userconstants"), 1);
    EXPECT_STREQ(text, "hero");

    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 10u);  // the default display came first, then section 2 replaced the list
    EXPECT_EQ(nodes[0]->kind, 0);
    EXPECT_STREQ(nodes[0]->fileName, "bg.png");
    EXPECT_EQ(nodes[0]->line, 10);
    EXPECT_EQ(nodes[0]->linkFlag, 1u);
    // The node remembers which file holds its linked data, and for an uncompressed applet that is
    // the script path itself.
    EXPECT_EQ(std::string(nodes[0]->containerPath), config->scriptPath);

    const auto* b = static_cast<const vlImagePreload*>(nodes[1]->kindRecord);
    EXPECT_EQ(b->width, 32);
    EXPECT_EQ(b->globalAlpha, 128);
    EXPECT_EQ(nodes[1]->value1, 0xFF00FF);
    EXPECT_EQ(nodes[1]->value2, 1);
    // Nine is the length of "BRUSHDATA"; the size travels with the node's offset into the chunk
    // name built below.
    EXPECT_EQ(nodes[1]->linkedSize, 9u);
    // The node's linked data opens through the name the preload step builds.
    char chunk[1024];
    // The node's offset counts from the start of the applet, so AppletOffset is passed along to
    // find the data when the applet sits behind a program.
    ASSERT_TRUE(MakeChunkFileName(nodes[1]->fileName, chunk, sizeof(chunk), nodes[1]->linkedOffset,
                                  nodes[1]->linkedSize, AppletOffset, nodes[1]->containerPath));
    EXPECT_EQ(ReadAll(chunk), "BRUSHDATA");

    const auto* button = static_cast<const vlButtonPreload*>(nodes[3]->kindRecord);
    // An entry without a name gives a null fileName, not an empty string, so code that walks the
    // list has to test for it.
    EXPECT_EQ(nodes[3]->fileName, nullptr);
    // The record was packed from 1, 2, 3 and 4, hence the sum of 10.
    EXPECT_EQ(button->x1 + button->y1 + button->x2 + button->y2, 10);
    EXPECT_STREQ(nodes[4]->fileName, "space");
    // This kind was packed with no record bytes, and its kindRecord stays null.
    EXPECT_EQ(nodes[4]->kindRecord, nullptr);
    EXPECT_EQ(nodes[6]->value2, 0x10004);

    const auto* d = static_cast<const vlDisplayDescription*>(nodes[7]->kindRecord);
    EXPECT_EQ(nodes[7]->id, 2u);
    EXPECT_STREQ(d->title, "Main");
    EXPECT_EQ(d->dragRegionCount, 1);
    EXPECT_EQ(d->dragRegions[0].height, 5);
    EXPECT_EQ(d->gradient.colorCount, 1);
    EXPECT_EQ(d->gradient.colors[0].color, 0xFF0000u);
    EXPECT_DOUBLE_EQ(d->gradient.colors[0].position, 0.25);
    EXPECT_STREQ(nodes[8]->fileName, "myplugin.vlp");
    EXPECT_EQ(nodes[8]->value1, 2);

    // The display sections after section 2 made a new default display.
    EXPECT_EQ(nodes[9]->kind, VL_PRELOAD_DISPLAY);
    EXPECT_EQ(nodes[9]->id, 1u);
    const auto* def = static_cast<const vlDisplayDescription*>(nodes[9]->kindRecord);
    // The title section also came before the list was replaced, yet the new default display
    // carries it, unlike the size, which falls back to the default.
    EXPECT_STREQ(def->title, "Big one");
    EXPECT_EQ(def->width, 640);  // its size section came before the list was replaced
    EXPECT_EQ(def->color, 0xABCDEFu);
    EXPECT_EQ(def->x, 5);
    EXPECT_EQ(def->y, 6);
    // VL_DISPF_ACTIVE is on without any section asking for it, so it appears here but not among
    // the given flags.
    EXPECT_EQ(def->flags, VL_DISPF_ACTIVE | VL_DISPF_BORDERLESS | VL_DISPF_FIXED | VL_DISPF_NOMODESWITCH |
                              VL_DISPF_NOHIDE | VL_DISPF_AUTOSCALE | VL_DISPF_SMOOTHSCALE);
    // The scaling section chose auto scaling, yet layer scaling counts as given too, because
    // choosing one mode also decides the other.
    EXPECT_EQ(def->givenFlags, VL_DISPF_BORDERLESS | VL_DISPF_HIDEPOINTER | VL_DISPF_FIXED | VL_DISPF_SIZEABLE |
                                   VL_DISPF_NOMODESWITCH | VL_DISPF_NOHIDE | VL_DISPF_AUTOSCALE |
                                   VL_DISPF_LAYERSCALE | VL_DISPF_SMOOTHSCALE);
    EXPECT_EQ(def->scaleWidth, 320);
    EXPECT_EQ(def->scaleHeight, 240);
}

TEST_F(AppletTest, DisplaySectionsMakeDisplayOneAndMarkTheirFlags) {
    AppletBuilder b;
    // Being given as off leaves no trace in flags, so givenFlags is the one place that tells this
    // from a section that was absent.
    b.DisplayFlag(18, 0);  // borderless, given as off
    b.DisplaySize(320, 200);
    // Mode 1 selects layer scaling where the rich applet's mode 0 selected auto scaling. With
    // smoothing 0, VL_DISPF_SMOOTHSCALE is not even marked as given.
    b.Scaling(1, 0, 0, 0);
    const Bytes applet = b.Finish(kCode);
    ASSERT_EQ(Load(applet), 0);
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->kind, VL_PRELOAD_DISPLAY);
    EXPECT_EQ(nodes[0]->id, 1u);
    const auto* d = static_cast<const vlDisplayDescription*>(nodes[0]->kindRecord);
    EXPECT_STREQ(d->title, "Vantaloom");
    EXPECT_EQ(d->x, VL_CENTER);
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->height, 200);
    EXPECT_EQ(d->flags, VL_DISPF_ACTIVE | VL_DISPF_LAYERSCALE);
    EXPECT_EQ(d->givenFlags, VL_DISPF_BORDERLESS | VL_DISPF_AUTOSCALE | VL_DISPF_LAYERSCALE);
}

TEST_F(AppletTest, LockedSettingsClearTheProjectDisplaySettings) {
    AppletBuilder b;
    b.DisplayMode(2);
    b.Backfill(2, {1, 2});
    b.ScreenSize(10, 10);
    // Follows the settings it clears. They were written with values unlike the expected ones, for
    // example a width of 10 against -1, so the checks below show that they were dropped.
    b.LockSettings();
    ASSERT_EQ(Load(b.Finish(kCode)), 0);
    EXPECT_EQ(project->settingsLocked, 1u);
    EXPECT_EQ(project->displayMode, 0u);
    EXPECT_EQ(project->backfillKind, 0u);
    EXPECT_EQ(project->backfillStartColor, -1);
    EXPECT_EQ(project->backfillPictureX, VL_CENTER);
    EXPECT_EQ(project->screenWidth, -1);
    EXPECT_EQ(project->hideTitleBar, -1);
}

// Each version reads exactly the fields it knows: the records written for
// that version are read back, and the section after them still lines up.
TEST_F(AppletTest, VersionGatesReadTheFieldsOfTheirVersion) {
    struct Case {
        int major, minor;  // -1: no version section
    };
    // Apart from the case without a version section, the list holds the first version of each gate
    // tested below: 3.0, 3.2, 4.1, 4.7, 5.0, 5.2 and 5.3. A new gate needs its version added here,
    // or its opening goes untested.
    for (const Case c : {Case{-1, 0}, Case{3, 0}, Case{3, 2}, Case{4, 1}, Case{4, 7}, Case{5, 0}, Case{5, 2},
                         Case{5, 3}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        AppletBuilder b;
        // Has to come before the records are packed, because their Bytes calls take b.version to
        // decide which fields to write.
        if (c.major >= 0) b.SetVersion(c.major, c.minor);
        // The fields set here differ from the reader's defaults, so a closed gate shows. At 4.1
        // fillStyle reads 1 and gradient.type 2; at 4.7 fillStyle becomes 2 while the type is
        // still 2; from 5.0 the type is 3.
        vlpack::DisplayRecord display;
        display.fillStyle = 2;
        display.gradientEnd = 0x00FF00;
        display.gradient.type = 3;
        display.pubScreen = "Workbench";
        display.orientation = 2;
        vlpack::ImageRecord image;
        image.width = 50;
        image.frames = 4;
        image.fromDisk = 1;
        image.hardware = 1;
        image.scaleWidth = 99;
        image.deinterlace = 1;
        vlpack::BGPicRecord bg;
        bg.fillStyle = 3;
        bg.textureBrush = 6;
        bg.gradient.border = 0.75;
        bg.smoothScale = 1;
        // One image record serves both the brush and the anim; the kind passed to Bytes selects
        // the layout, so the two have gates of their own.
        b.Preload({{10, 1, "", false, {}, -1, 0, 1, display.Bytes(b.version)},
                   {1, 2, "b", true, {}, -1, 0, 2, image.Bytes(1, b.version)},
                   {2, 3, "a", true, {}, -1, 0, 3, image.Bytes(2, b.version)},
                   {0, 4, "p", true, {}, -1, 0, 4, bg.Bytes(b.version)}});
        b.Backfill(4, {1, 2, 3, 4, 5}, b.version.AtLeast(3, 2) ? 1 : -1);
        // Acts as a sentinel: if the reader took one byte too many or too few above, it would look
        // for this section's type in the wrong place.
        b.Info(1, "after");
        ASSERT_EQ(Load(b.Finish(kCode)), 0);
        EXPECT_STREQ(project->infoText[0], "after");
        const vlpack::Version v = b.version;
        EXPECT_EQ(project->backfillScalePicture, v.AtLeast(3, 2) ? 1u : 0u);

        const auto nodes = Nodes();
        ASSERT_EQ(nodes.size(), 4u);
        const auto* d = static_cast<const vlDisplayDescription*>(nodes[0]->kindRecord);
        EXPECT_EQ(d->fillStyle, v.AtLeast(4, 7) ? 2 : 1);
        EXPECT_EQ(d->gradient.endColor, v.AtLeast(4, 7) ? 0x00FF00u : 0u);
        EXPECT_EQ(d->gradient.type, v.AtLeast(5, 0) ? 3 : 2);
        // Not set by this test, so the same 0.5 must come out whether the field was read from the
        // file or left at the reader's default.
        EXPECT_DOUBLE_EQ(d->gradient.balance, 0.5);
        EXPECT_STREQ(d->pubScreen, v.AtLeast(5, 2) ? "Workbench" : "");
        EXPECT_EQ(d->orientation, v.AtLeast(5, 3) ? 2 : 0);

        const auto* brush = static_cast<const vlImagePreload*>(nodes[1]->kindRecord);
        EXPECT_EQ(brush->width, 50);
        EXPECT_EQ(brush->hardware, v.AtLeast(5, 0) ? 1 : 0);
        EXPECT_EQ(brush->scaleWidth, v.AtLeast(5, 3) ? 99 : 0);

        const auto* anim = static_cast<const vlImagePreload*>(nodes[2]->kindRecord);
        EXPECT_EQ(anim->fromDisk, v.AtLeast(3, 0) ? 1 : 0);
        EXPECT_EQ(anim->frames, v.AtLeast(4, 1) ? 4 : 0);
        EXPECT_EQ(anim->deinterlace, v.AtLeast(5, 3) ? 1 : 0);

        const auto* pic = static_cast<const vlBGPicPreload*>(nodes[3]->kindRecord);
        EXPECT_EQ(pic->fillStyle, v.AtLeast(4, 7) ? 3 : 0);
        EXPECT_EQ(pic->textureBrush, v.AtLeast(4, 7) ? 6 : 0);
        EXPECT_DOUBLE_EQ(pic->gradient.border, v.AtLeast(5, 0) ? 0.75 : 0.0);
        EXPECT_EQ(pic->smoothScale, v.AtLeast(5, 3) ? 1 : 0);
    }
}

// Linked names resolve to windows that hold the linked bytes in every form
// of applet: the offsets count from the applet's start and the applet's
// position in its file is added.
TEST_F(AppletTest, LinkedFilesResolveInPlainAppendedAndCompressedApplets) {
    // The stored names mix case and slash styles, and the lookups below spell them differently
    // again, so matching has to ignore both.
    AppletBuilder b;
    b.SetVersion(5, 3);
    b.Linked({{"gfx/title.png", Text("TITLE-BYTES"), false},
              {"Data\\Level1.DAT", Text("LEVEL"), true},
              {"::font:Arial", Text("FONTDATA"), false}});
    const Bytes applet = b.Finish(kCode);

    // A program holding the marker record, as the player's own file does.
    Bytes program(1000, 0x90);
    // The volatile pointer forces the bytes to be read from the record in memory; offset 300
    // merely puts the marker somewhere inside the program.
    const auto* marker = reinterpret_cast<const volatile uint8_t*>(&AppletMarker);
    for (size_t i = 0; i < sizeof(vlAppletMarkerRecord); i++) program[300 + i] = marker[i];

    enum Form { Plain, Appended, Compressed, CompressedAppended };
    for (Form form : {Plain, Appended, Compressed, CompressedAppended}) {
        SCOPED_TRACE(form);
        // Compression comes before appending, so the program itself stays uncompressed and the
        // packed applet starts right behind it.
        Bytes file = form == Compressed || form == CompressedAppended ? vlpack::Compress(applet) : applet;
        uint32_t offset = 0;
        if (form == Appended || form == CompressedAppended) {
            Bytes joined;
            std::string error;
            ASSERT_TRUE(vlpack::AppendToProgram(program, file, &joined, &error)) << error;
            file = joined;
            // What start-up does with the marker of the program file.
            const int64_t at = vlpack::FindMarker(file);
            ASSERT_EQ(at, 300);
            // Bytes 32 to 35 of the marker hold the applet's position, high byte first. For the
            // 1000-byte program they are 0, 0, 3 and 0xE8, and 3 * 256 + 232 gives 1000.
            offset = uint32_t(file[at + 32]) << 24 | uint32_t(file[at + 33]) << 16 | uint32_t(file[at + 34]) << 8 |
                     file[at + 35];
            EXPECT_EQ(offset, program.size());
        }
        Reset();
        const std::string path = Write(file, "Game.vla");
        std::snprintf(config->scriptPath, sizeof(config->scriptPath), "%s", path.c_str());
        // Set in each round, since the Appended round would otherwise leave 1000 behind for the
        // Compressed one, whose applet starts at 0.
        AppletOffset = offset;
        ASSERT_EQ(LoadApplet(L, config.get(), project.get()), 0) << ErrorStringBuffer;

        const bool packed = form == Compressed || form == CompressedAppended;
        if (packed) {
            // Inflated into a private temporary file, listed for deletion.
            EXPECT_NE(std::string(config->scriptPath), path);
            ASSERT_NE(TempFileList, nullptr);
            EXPECT_STREQ(TempFileList->path, config->scriptPath);
            // The temporary file holds nothing but the inflated applet, so the offset drops to 0
            // even where the packed data began at 1000.
            EXPECT_EQ(AppletOffset, 0u);
        } else {
            EXPECT_EQ(std::string(config->scriptPath), path);
        }

        // Starts at -1, a value none of the checks expects, so they also show that the call stores
        // a result.
        int linked = -1;
        const char* name = ResolveLinkedFile(L, "GFX\\Title.PNG", 0, &linked);
        EXPECT_EQ(std::strncmp(name, ":::chunk", 8), 0) << name;
        EXPECT_EQ(linked, 0);
        EXPECT_EQ(ReadAll(name), "TITLE-BYTES");
        // Yields the stored spelling without its directory, although the lookup asked for
        // "Title.PNG".
        EXPECT_STREQ(GetDisplayFileName(name), "title.png");
        EXPECT_EQ(ReadAll(ResolveLinkedFile(L, "data/level1.dat", 0, nullptr)), "LEVEL");
        // The font was stored as "::font:Arial" but is asked for as "arial.font"; the third
        // argument 1 goes with this form of name, where plain files use 0.
        name = ResolveLinkedFile(L, "arial.font", 1, &linked);
        EXPECT_EQ(linked, 1);
        EXPECT_EQ(ReadAll(name), "FONTDATA");
        // An unmatched name comes back unchanged. The output is 0 here just as for title.png, so a
        // match shows in the ":::chunk" prefix of the returned name and not in this value.
        EXPECT_STREQ(ResolveLinkedFile(L, "gfx/other.png", 0, &linked), "gfx/other.png");
        EXPECT_EQ(linked, 0);

        if (packed) {
            // Copied because FreeTempFiles releases the list entry that owns the path.
            const std::string temp = TempFileList->path;
            FreeTempFiles();
            EXPECT_FALSE(std::filesystem::exists(temp));
        }
    }
}

TEST_F(AppletTest, MalformedAppletsGiveTheirErrors) {
    // Puts raw bytes between the magic and a valid bytecode section, so the error comes from the
    // section under test and not from missing code.
    auto withSection = [](const Bytes& section) {
        AppletBuilder b;
        b.Raw(section);
        return b.Finish(kCode);
    };
    auto version = [](int major, int minor) {
        AppletBuilder b;
        b.SetVersion(major, minor);
        return b.Finish(kCode);
    };
    Bytes hugeName = [] {
        AppletBuilder b;
        b.Preload({{1, 1, "x.png", true, {}, -1, 0, 0, vlpack::ImageRecord{}.Bytes(1, b.version)}});
        Bytes a = b.Finish(kCode);
        // The sum is 21: magic, section byte and count lead to offset 9, the entry's first fields
        // to 18, and the low byte of the four-byte name length is the last of those.
        a[4 + 1 + 4 + 1 + 4 + 4 + 3] = 0xFF;  // name length 0x000000FF + ... runs past the end
        return a;
    }();
    // One entry named "a" with a data size of 0x7F000000, far more than the few bytes that follow.
    Bytes linkedPastEnd = withSection({26, 0, 0, 0, 1, 0, 0, 0, 0, 'a', 0, 0x7F, 0, 0, 0});
    // Inflates without trouble, so the refusal has to come from checking the magic again on the
    // inflated data.
    Bytes packedNotApplet = vlpack::Compress(Text("NOPE, not an applet"));
    Bytes corruptStream = vlpack::Compress(RichApplet());
    // The damage lies past the leading bytes, so the file is still recognised as compressed and
    // fails while inflating.
    corruptStream[20] ^= 0x55;
    corruptStream[21] ^= 0x55;
    Bytes bytecodeTooLong = Text("VLA");
    // The zero completes the magic, 1 opens the bytecode section, and its size of 0x10000000 is
    // followed by just three bytes.
    bytecodeTooLong.insert(bytecodeTooLong.end(), {0, 1, 0x10, 0, 0, 0, 1, 2, 3});

    struct Case {
        const char* what;
        Bytes bytes;
        int code;
        // Null means the text is not checked. For ERR_NOAPPLET it is the bare file name; for
        // ERR_APPLETVERSION it is the refused version.
        const char* errorString;
    };
    const Case cases[] = {
        {"wrong magic", Text("VLB\0rest of file"), ERR_NOAPPLET, "game.vla"},
        {"only a magic", Text("VLA"), ERR_NOAPPLET, "game.vla"},
        {"empty file", {}, ERR_NOAPPLET, "game.vla"},
        {"version 5.4", version(5, 4), ERR_APPLETVERSION, "5.4"},
        {"version 6.0", version(6, 0), ERR_APPLETVERSION, "6.0"},
        {"section 33", withSection({33}), ERR_UNKNOWNSEC, nullptr},
        {"no bytecode section", Text(std::string("VLA\0\x07\x07", 6)), ERR_UNEXPECTEDEOF, nullptr},
        {"negative skip", withSection({0, 0xFF, 0xFF, 0xFF, 0xFB}), ERR_UNEXPECTEDEOF, nullptr},
        {"skip past the end", withSection({0, 0, 0, 0x10, 0}), ERR_UNEXPECTEDEOF, nullptr},
        {"name past the end", hugeName, ERR_UNEXPECTEDEOF, nullptr},
        {"linked data past the end", linkedPastEnd, ERR_UNEXPECTEDEOF, nullptr},
        {"bytecode longer than the file", bytecodeTooLong, ERR_UNEXPECTEDEOF, nullptr},
        {"huge preload count", withSection({2, 0xFF, 0xFF, 0xFF, 0xFF}), ERR_UNEXPECTEDEOF, nullptr},
        {"huge range count", withSection({8, 0xFF, 0xFF, 0xFF, 0xFF}), ERR_UNEXPECTEDEOF, nullptr},
        {"compressed non-applet", packedNotApplet, ERR_NOAPPLET, nullptr},
        {"corrupt zlib data", corruptStream, ERR_ZLIBDATA, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared so that a text left by the previous case cannot satisfy this one.
        SetErrorString("");
        EXPECT_EQ(Load(c.bytes), c.code);
        if (c.errorString != nullptr) {
            EXPECT_STREQ(ErrorStringBuffer, c.errorString);
        }
        FreeTempFiles();
    }

    // The newest accepted version is 5.3. The major number decides first, so 4.99 passes although
    // its minor is far above 3.
    EXPECT_EQ(Load(version(5, 3)), 0);
    EXPECT_EQ(Load(version(4, 99)), 0);

    // A missing file.
    Reset();
    std::snprintf(config->scriptPath, sizeof(config->scriptPath), "%s/none.vla", dir.c_str());
    EXPECT_EQ(LoadApplet(L, config.get(), project.get()), ERR_FILEEXIST);
    // A file that cannot be found is reported with its full path, unlike the bare name used for
    // ERR_NOAPPLET.
    EXPECT_EQ(std::string(ErrorStringBuffer), dir + "/none.vla");
}

// Every cut of a rich applet is refused with its own error code, plain or
// compressed, and nothing is read outside the file.
TEST_F(AppletTest, EveryTruncationIsRefused) {
    const Bytes applet = RichApplet();
    // Shows that the uncut applet loads, so each failure in the loop is due to the cut alone.
    ASSERT_EQ(Load(applet), 0);
    for (size_t n = 0; n < applet.size(); n++) {
        const int code = Load(Bytes(applet.begin(), applet.begin() + long(n)));
        // Up to four bytes there is at most a magic, which does not count as an applet. From the
        // fifth byte on the file is accepted as one and runs out early; a cut between two sections
        // fails as well, because the bytecode section is then missing.
        ASSERT_EQ(code, n <= 4 ? ERR_NOAPPLET : ERR_UNEXPECTEDEOF) << "cut at " << n;
    }
    const Bytes packed = vlpack::Compress(applet);
    for (size_t n = 0; n < packed.size(); n++) {
        const int code = Load(Bytes(packed.begin(), packed.begin() + long(n)));
        // The same limit of four bytes holds for the compressed form, but later cuts surface while
        // inflating, before any section is read.
        ASSERT_EQ(code, n <= 4 ? ERR_NOAPPLET : ERR_ZLIBDATA) << "cut at " << n;
        FreeTempFiles();
    }
}

TEST_F(AppletTest, MarkerRecordSaysNothingIsAppended) {
    Bytes record(sizeof(vlAppletMarkerRecord));
    const auto* marker = reinterpret_cast<const volatile uint8_t*>(&AppletMarker);
    // Copied into ordinary memory first, since the string functions below cannot take a volatile
    // pointer.
    for (size_t i = 0; i < record.size(); i++) record[i] = marker[i];
    // Building the string stops at the first zero byte, so this also checks that the text at the
    // start of the record is terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data())), VL_APPLETMARKER_MAKER);
    // The first four of these bytes are where the appended applets above carry their offset; in
    // the untouched record they still hold this fixed pattern.
    EXPECT_EQ(Bytes(record.begin() + 32, record.begin() + 48),
              (Bytes{0xDE, 0xAD, 0xC0, 0xDE, 0xC0, 0xDE, 0xCA, 0xFE, 0xC0, 0xCA, 0xC0, 0x1A, 0, 0, 0, 0}));
    // A second text starts at byte 316, and its 103 characters put the terminator at byte 419 of
    // the record.
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(record.data()) + 316), 103u);
    EXPECT_EQ(vlpack::FindMarker(record), 0);
}

}  // namespace
