// The preload list: nodes, the default display, merging, shared image
// loads, and the commands each kind calls with their option tables.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "player/preload.h"
#include "player/preloadrec.h"
#include "support/harness.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Capture has the plain signature of a command and gets no fixture passed in, so it reaches the
// running test's harness through this pointer. It is valid between SetUp and TearDown, and a
// captured command must not run outside that span.
vltest::Harness* gHarness = nullptr;
// One entry per captured call, in call order. The argument vector counts from 0, so second[0] is
// the command's first argument, the object id for the kinds tested here.
std::vector<std::pair<std::string, std::vector<Value>>> gCalls;

// Records the command's name and arguments.
template <const char* Name>
int Capture(vlState* L) {
    std::vector<Value> args;
    // Stack slots count from 1, so argument i ends up at args[i - 1].
    for (int i = 1; i <= vmGetTop(L); i++) args.push_back(gHarness->ToValue(i));
    gCalls.push_back({Name, std::move(args)});
    // Zero lets the creation go on with the next node; compare FailingSample, whose nonzero code
    // ends it.
    return 0;
}

// The names are arrays with static storage because a string literal cannot be a template argument.
// Each one gives Capture its own instantiation, which is how a recorded call knows its name.
constexpr char kLoadBGPic[] = "LoadBGPic", kLoadBrush[] = "LoadBrush", kLoadAnim[] = "LoadAnim",
               kLoadSprite[] = "LoadSprite", kOpenFont[] = "OpenFont", kCreateDisplay[] = "CreateDisplay",
               kCreateButton[] = "CreateButton", kCreateKeyDown[] = "CreateKeyDown", kOpenFile[] = "OpenFile",
               kOpenMusic[] = "OpenMusic", kOpenVideo[] = "OpenVideo";

// Records nothing in gCalls, so a test counts just the calls made before and after it.
int FailingSample(vlState*) { return ERR_READFILE; }

// LoadSample is the one command here that fails; the others record their call and succeed. The
// pair of nulls closes the table.
const vlCommandEntry kCommands[] = {
    {"LoadBGPic", Capture<kLoadBGPic>},         {"LoadBrush", Capture<kLoadBrush>},
    {"LoadAnim", Capture<kLoadAnim>},           {"LoadSprite", Capture<kLoadSprite>},
    {"OpenFont", Capture<kOpenFont>},           {"CreateDisplay", Capture<kCreateDisplay>},
    {"CreateButton", Capture<kCreateButton>},   {"CreateKeyDown", Capture<kCreateKeyDown>},
    {"OpenFile", Capture<kOpenFile>},           {"OpenMusic", Capture<kOpenMusic>},
    {"OpenVideo", Capture<kOpenVideo>},         {"LoadSample", FailingSample},
    {nullptr, nullptr},
};

constexpr const char* kScript = "/apps/game.vla";

// gtest builds a new fixture for each test, so each starts with its own harness and an empty
// project. A test adds nodes, runs CreateAll and then reads the recorded calls through gCalls or
// Options.
class Preload : public ::testing::Test {
protected:
    void SetUp() override {
        gHarness = &h;
        // gCalls is global and outlives a fixture, so calls left by an earlier test would shift
        // the indexes used here.
        gCalls.clear();
        h.Register(kCommands);
    }
    void TearDown() override {
        // The list hangs from project, so it is released while the fixture still exists. Tests
        // that free the list themselves midway rely on a second call with an empty or refilled
        // list being fine.
        FreePreloadList(&project);
        gHarness = nullptr;
    }

    // A node as the applet reader makes it: no directory of its own.
    vlPreloadNode* Add(int32_t kind, uint32_t id, const char* name, const void* record = nullptr, int32_t value1 = -1,
                       int32_t value2 = 0, int32_t line = 0) {
        // EXPECT is used because gtest's ASSERT macros return void and this function returns a
        // pointer.
        EXPECT_EQ(AddPreloadNode(&project, kind, id, name, value1, value2, line, 1, record), 0);
        // AddPreloadNode returns a code and not the node. New nodes are appended, so the one just
        // made is the tail of the list.
        vlPreloadNode* n = project.preloadList;
        while (n->next != nullptr) n = n->next;
        // AddPreloadNode may fill in a directory for kinds backed by a file. Clearing it makes the
        // commands receive the name as the test wrote it, "back.iff" for instance, without a path
        // in front.
        n->directory[0] = '\0';
        return n;
    }

    // Creation can fail in two ways: by an error raised through the VM, which Protected returns,
    // or by the code CreatePreloadedObjects returns. The raised error goes first, because code is
    // still 0 when the call did not finish.
    int CreateAll() {
        int code = 0;
        const int raised = h.Protected([&](vlState* L) { code = CreatePreloadedObjects(L, &project, kScript); });
        return raised != 0 ? raised : code;
    }

    // The option table (last argument) of the n-th call.
    const Value& Options(size_t n) { return gCalls.at(n).second.back(); }

    // Options fails by exception when call n was not recorded, but for a command without an option
    // table it returns the last plain argument.
    vltest::Harness h;
    vlProjectSettings project{};
};

vlImagePreload Image(int32_t frames = 0, int32_t scaleWidth = 0) {
    vlImagePreload r{};
    // -1 is also what AddPreloadNode stores when it gets no record for a sprite. Zero filling
    // alone would leave 0, a different setting.
    r.globalAlpha = -1;
    r.frames = frames;
    r.scaleWidth = scaleWidth;
    return r;
}

TEST_F(Preload, DefaultDisplayIsCreatedWithTheDefaultDescription) {
    // The null title leads to the default title "Vantaloom" below; a given title replaces it in
    // the second half.
    ASSERT_EQ(AddDefaultDisplayNode(&project, nullptr), 0);
    EXPECT_EQ(project.preloadList->kind, VL_PRELOAD_DISPLAY);
    EXPECT_EQ(project.preloadList->id, 1u);
    EXPECT_EQ(project.preloadList->fileName, nullptr);
    ASSERT_EQ(CreateAll(), 0);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].first, "CreateDisplay");
    EXPECT_EQ(gCalls[0].second[0], 1);
    // The whole table is compared, so an option that is missing, added or changed shows up here.
    EXPECT_EQ(Options(0), (Table{{"title", "Vantaloom"},
                                 {"x", -100000},
                                 {"y", -100000},
                                 {"active", 1},
                                 {"width", 640},
                                 {"height", 480},
                                 {"fillstyle", 1},
                                 {"color", 0},
                                 {"orientation", 0}}));

    // Freeing must leave the project ready for new nodes, since the second display is added to the
    // same one.
    FreePreloadList(&project);
    gCalls.clear();
    ASSERT_EQ(AddDefaultDisplayNode(&project, "My Game"), 0);
    ASSERT_EQ(CreateAll(), 0);
    EXPECT_EQ(Options(0)["title"], "My Game");
}

TEST_F(Preload, DisplaysAreCreatedLastAndPluginObjectsNever) {
    vlDisplayDescription d;
    InitDisplayDescription(&d);
    Add(VL_PRELOAD_DISPLAY, 2, nullptr, &d);
    Add(VL_PRELOAD_PLUGIN, 1, "foo", nullptr, 1, 0);
    vlImagePreload brush = Image();
    Add(VL_PRELOAD_BRUSH, 5, "a.png", &brush);
    // A kind without a command is passed over and does not fail the creation. Of the five nodes,
    // the plugin and this one make no call, which leaves three.
    Add(42, 1, "unknown kind");
    Add(VL_PRELOAD_KEYDOWN, 3, "ESC");
    ASSERT_EQ(CreateAll(), 0);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].first, "LoadBrush");
    EXPECT_EQ(gCalls[1].first, "CreateKeyDown");
    EXPECT_EQ(gCalls[2].first, "CreateDisplay");
    // The display was added first, yet its call comes third.
    EXPECT_EQ(gCalls[2].second[0], 2);
    // After a successful run the current command name is back at this neutral text. After a
    // failure it keeps the name of the failing command, as the last test checks.
    EXPECT_STREQ(CurrentCommandName, "----");
}

TEST_F(Preload, ArgumentsOfTheKindsWithoutOptionTables) {
    vlButtonPreload button{10, 20, 30, 40};
    Add(VL_PRELOAD_BUTTON, 4, nullptr, &button);
    Add(VL_PRELOAD_KEYDOWN, 5, "ESC");
    Add(VL_PRELOAD_FILE, 6, "data.txt");
    Add(VL_PRELOAD_MUSIC, 7, "song.mod");
    Add(VL_PRELOAD_VIDEO, 8, "clip.avi");
    // value1 is the size, 24. value2 packs the options: 4 comes out as engine 4, and the bit
    // 0x10000 as cache 0. With value2 at 0, as in the next node, both keys are left out but an
    // empty table is still passed.
    Add(VL_PRELOAD_FONT, 9, "Vera.ttf", nullptr, 24, 4 | 0x10000);
    Add(VL_PRELOAD_FONT, 10, ":::default_sans", nullptr, 12, 0);
    ASSERT_EQ(CreateAll(), 0);
    const std::vector<std::pair<std::string, std::vector<Value>>> expected = {
        {"CreateButton", {4, 10, 20, 30, 40}},
        {"CreateKeyDown", {5, "ESC"}},
        {"OpenFile", {6, "data.txt", 1005}},
        {"OpenMusic", {7, "song.mod"}},
        {"OpenVideo", {8, "clip.avi"}},
        {"OpenFont", {9, "Vera.ttf", 24, Table{{"engine", 4}, {"cache", 0}}}},
        {"OpenFont", {10, ":::default_sans", 12, Table{}}},
    };
    // The loop below indexes gCalls by the size of expected, so a shorter list has to stop the
    // test here.
    ASSERT_EQ(gCalls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(gCalls[i].first, expected[i].first) << i;
        EXPECT_EQ(gCalls[i].second, expected[i].second) << expected[i].first;
    }
}

TEST_F(Preload, ImageOptionTables) {
    vlBGPicPreload bg{};
    bg.fillStyle = 3;
    bg.textureBrush = 2;
    bg.textureX = 5;
    bg.textureY = 6;
    bg.scaleWidth = 320;
    // For images, value1 is the transparent colour and value2 the alpha request. The other two
    // nodes keep Add's default of -1 for value1, and their tables have no transparency key.
    Add(VL_PRELOAD_BGPIC, 1, "back.iff", &bg, 0xFF00FF, 1);
    vlImagePreload brush = Image();
    brush.width = 64;
    brush.globalAlpha = 128;
    Add(VL_PRELOAD_BRUSH, 2, "b.png", &brush);
    vlImagePreload anim = Image(12);
    anim.framesPerRow = 4;
    anim.fromDisk = 1;
    Add(VL_PRELOAD_ANIM, 3, "c.anim", &anim);
    ASSERT_EQ(CreateAll(), 0);
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].second[1], "back.iff");
    EXPECT_EQ(Options(0), (Table{{"transparency", 0xFF00FF},
                                 {"loadalpha", 1},
                                 {"fillstyle", 3},
                                 {"texturebrush", 2},
                                 {"texturex", 5},
                                 {"texturey", 6},
                                 {"scalewidth", 320},
                                 {"scaleheight", 0},
                                 {"smoothscale", 0}}));
    // Fields left at 0, such as height and x, are still passed as options.
    EXPECT_EQ(Options(1), (Table{{"loadalpha", 0},
                                 {"width", 64},
                                 {"height", 0},
                                 {"x", 0},
                                 {"y", 0},
                                 {"globalalpha", 128},
                                 {"hardware", 0},
                                 {"scalewidth", 0},
                                 {"scaleheight", 0},
                                 {"smoothscale", 0}}));
    // An anim uses the same record type as a brush but gets other keys: the frame options are
    // there, while globalalpha, hardware and the scale options are not.
    EXPECT_EQ(Options(2), (Table{{"loadalpha", 0},
                                 {"width", 0},
                                 {"height", 0},
                                 {"x", 0},
                                 {"y", 0},
                                 {"frames", 12},
                                 {"fpr", 4},
                                 {"fromdisk", 1},
                                 {"skiploopframes", 0},
                                 {"deinterlace", 0}}));
}

TEST_F(Preload, RepeatedImageLoadsShareOneDecodedImage) {
    vlImagePreload plain = Image();
    Add(VL_PRELOAD_BRUSH, 1, "gfx/a.png", &plain, -1, 0);
    // The name matches node 1 despite the different case, and the differing alpha request does not
    // prevent sharing.
    Add(VL_PRELOAD_BRUSH, 2, "GFX/A.PNG", &plain, -1, 1);  // wants alpha
    Add(VL_PRELOAD_BRUSH, 3, "gfx/a.png", &plain);
    vlImagePreload scaled = Image(0, 100);
    Add(VL_PRELOAD_BRUSH, 4, "gfx/a.png", &scaled);  // other scaling: loads its own
    // Both anims have the same name and equal records, yet they are not shared while the frame
    // count is 0.
    vlImagePreload noFrames = Image(0);
    Add(VL_PRELOAD_ANIM, 5, "b.anim", &noFrames);
    Add(VL_PRELOAD_ANIM, 6, "b.anim", &noFrames);
    Add(VL_PRELOAD_BRUSH, 7, nullptr, &plain);  // no file name: shares with nobody
    Add(VL_PRELOAD_BRUSH, 8, nullptr, &plain);
    // Marking has to come after the last Add and before the creation. Without this call no cache
    // keys are passed, as the full tables in ImageOptionTables show.
    MarkSharedImageLoads(&project);
    ASSERT_EQ(CreateAll(), 0);
    ASSERT_EQ(gCalls.size(), 8u);
    EXPECT_EQ(Options(0)["cache"], "gfx/a.png");
    // Node 1 itself asks for no alpha (value2 is 0), but node 2 does. The first load serves all
    // its sharers, so it has to keep the alpha channel.
    EXPECT_EQ(Options(0)["cachealpha"], 1);
    EXPECT_EQ(Options(0)["cachedload"], Nil);
    // A sharer passes its own spelling of the name, not that of the first node.
    EXPECT_EQ(Options(1)["cachedload"], "GFX/A.PNG");
    EXPECT_EQ(Options(1)["cache"], Nil);
    EXPECT_EQ(Options(2)["cachedload"], "gfx/a.png");
    // Calls 3 to 7 belong to the nodes with ids 4 to 8, since a call index is one less than the id
    // here.
    for (size_t i : {3, 4, 5, 6, 7}) {
        EXPECT_EQ(Options(i)["cache"], Nil) << i;
        EXPECT_EQ(Options(i)["cachedload"], Nil) << i;
    }
}

TEST_F(Preload, CommandLineDisplaySettingsMergeUnlessTheAppletSetThem) {
    vlDisplayDescription open;
    InitDisplayDescription(&open);
    Add(VL_PRELOAD_DISPLAY, 1, nullptr, &open);
    vlDisplayDescription set;
    InitDisplayDescription(&set);
    // The flag is in givenFlags but not in flags, which tells "switched off by the applet" from
    // "not mentioned". The merge may fill in just the second case, so borderless stays off for
    // display 2 while sizeable is added.
    set.givenFlags = VL_DISPF_BORDERLESS;  // explicitly not borderless
    set.scaleWidth = 800;
    Add(VL_PRELOAD_DISPLAY, 2, nullptr, &set);
    project.displayFlags = VL_DISPF_BORDERLESS | VL_DISPF_SIZEABLE;
    project.scaleWidth = -50;
    project.scaleHeight = 600;
    // Merging works on nodes already in the list, so it comes after the Adds and before the
    // creation that reads them.
    MergeDisplaySettings(&project);
    ASSERT_EQ(CreateAll(), 0);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(Options(0)["borderless"], 1);
    EXPECT_EQ(Options(0)["sizeable"], 1);
    // The negative scale reaches the option unchanged.
    EXPECT_EQ(Options(0)["scalewidth"], -50);
    EXPECT_EQ(Options(0)["scaleheight"], 600);
    EXPECT_EQ(Options(1)["borderless"], Nil);
    EXPECT_EQ(Options(1)["sizeable"], 1);
    // The applet's nonzero width wins over the project's -50.
    EXPECT_EQ(Options(1)["scalewidth"], 800);
}

TEST_F(Preload, DisplayBackgroundChoices) {
    // Display 1 shows BGPic 1 when the list has one.
    vlBGPicPreload bg{};
    Add(VL_PRELOAD_BGPIC, 1, "back.png", &bg);
    vlDisplayDescription d1;
    InitDisplayDescription(&d1);
    Add(VL_PRELOAD_DISPLAY, 1, nullptr, &d1);
    // An explicit BGPic.
    vlDisplayDescription d2;
    InitDisplayDescription(&d2);
    // Both scaling flags are set on purpose to see which one decides scalemode.
    d2.flags = VL_DISPF_USEBGPIC | VL_DISPF_LAYERSCALE | VL_DISPF_AUTOSCALE | VL_DISPF_HIDDEN;
    d2.bgpicId = 7;
    Add(VL_PRELOAD_DISPLAY, 2, nullptr, &d2);
    // A gradient with two colours, regions and a public screen name that
    // fills its field.
    vlDisplayDescription d3;
    InitDisplayDescription(&d3);
    d3.fillStyle = 2;
    d3.gradient.startColor = 0xFF0000;
    d3.gradient.endColor = 0x0000FF;
    d3.gradient.angle = 90;
    d3.gradient.colorCount = 2;
    d3.gradient.colors[0] = {0x112233, 0.25};
    d3.gradient.colors[1] = {0x445566, 0.75};
    d3.dragRegionCount = 1;
    d3.dragRegions[0] = {0, 1, 2, 3, 4};
    std::memset(d3.pubScreen, 'p', sizeof(d3.pubScreen));  // fills the field: no terminator
    d3.orientation = 2;
    Add(VL_PRELOAD_DISPLAY, 3, nullptr, &d3);
    ASSERT_EQ(CreateAll(), 0);
    // The BGPic node takes call 0, so display n is found at Options(n).
    ASSERT_EQ(gCalls.size(), 4u);

    const Value& o1 = Options(1);
    EXPECT_EQ(o1["bgpic"], 1);
    // With a BGPic, the options for size and fill are dropped and not passed next to it.
    for (const char* key : {"width", "height", "fillstyle", "color"}) EXPECT_EQ(o1[key], Nil) << key;

    const Value& o2 = Options(2);
    EXPECT_EQ(o2["bgpic"], 7);
    EXPECT_EQ(o2["scalemode"], 2);  // layer scaling wins
    EXPECT_EQ(o2["hidden"], 1);
    // A hidden display loses the active key altogether, where the default display passes active as
    // 1.
    EXPECT_EQ(o2["active"], Nil);

    const Value& o3 = Options(3);
    EXPECT_EQ(o3["fillstyle"], 2);
    EXPECT_EQ(o3["gradientstyle"], 2);
    EXPECT_EQ(o3["gradientstartcolor"], 0xFF0000);
    EXPECT_EQ(o3["gradientendcolor"], 0x0000FF);
    EXPECT_EQ(o3["gradientangle"], 90);
    // The test sets neither centre nor border, so this and the next line check their defaults.
    EXPECT_EQ(o3["gradientcenterx"], 0.5);
    EXPECT_EQ(o3["gradientborder"], 0);
    // Each colour stop gives two elements, the colour and then its position, so two stops make a
    // flat list of four.
    EXPECT_EQ(o3["gradientcolors"], (List{0x112233, 0.25, 0x445566, 0.75}));
    EXPECT_EQ(o3["color"], Nil);
    // One region was counted, so the list holds one table. With no size regions the key is absent
    // and not an empty list.
    EXPECT_EQ(o3["dragregion"], (List{Table{{"type", 0}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}));
    EXPECT_EQ(o3["sizeregion"], Nil);
    // The text must be read with the size of the field as its limit: all its characters arrive and
    // nothing beyond them.
    EXPECT_EQ(o3["pubscreen"], std::string(sizeof(d3.pubScreen), 'p'));
    EXPECT_EQ(o3["orientation"], 2);
}

TEST_F(Preload, FileNamesOfLinkedDataAndOfNodesWithADirectory) {
    char out[2048];
    vlPreloadNode* linked = Add(VL_PRELOAD_BRUSH, 1, "gfx/title.png");
    linked->linkedOffset = 800;
    linked->linkedSize = 1234;
    // AppletOffset is global, so it is put back below for later tests. The EXPECT checks in
    // between do not leave the function, so the restore is reached even when one fails.
    const uint32_t savedOffset = AppletOffset;
    AppletOffset = 600;
    GetPreloadFileName(linked, kScript, out, sizeof(out));
    // The offset is the node's 800 plus AppletOffset's 600, which gives 1400, followed by the
    // size. The name loses its "gfx/" part. The double slash is the separator followed by the
    // leading slash of the script path.
    EXPECT_STREQ(out, ":::chunk1400:1234*title.png//apps/game.vla");
    // A container path that is not empty takes the place of the script as the file holding the
    // data.
    std::strcpy(linked->containerPath, "/other/file");
    GetPreloadFileName(linked, kScript, out, sizeof(out));
    EXPECT_STREQ(out, ":::chunk1400:1234*title.png//other/file");
    AppletOffset = savedOffset;

    vlPreloadNode* local = Add(VL_PRELOAD_SAMPLE, 2, "snd/a.wav");
    // Add cleared the directory, so it is set by hand. It goes in front of a relative name, joined
    // with a slash.
    std::strcpy(local->directory, "/home/u/project");
    GetPreloadFileName(local, kScript, out, sizeof(out));
    EXPECT_STREQ(out, "/home/u/project/snd/a.wav");
    // A leading slash or a device name with a colon marks a full path, and the directory is then
    // ignored.
    for (const char* absolute : {"/abs/a.wav", "RAM:a.wav"}) {
        vlPreloadNode* n = Add(VL_PRELOAD_SAMPLE, 3, absolute);
        std::strcpy(n->directory, "/home/u/project");
        GetPreloadFileName(n, kScript, out, sizeof(out));
        EXPECT_STREQ(out, absolute);
    }
}

TEST_F(Preload, NodesMadeLikeACompilerDoes) {
    // Built-in fonts are never linked; only file-backed kinds and
    // TrueType/OpenType fonts of engine 4 remember the directory.
    struct Case {
        // In the table below, "Vera.TTF" with engine 4 keeps the directory, so the extension is
        // matched regardless of case. The same font with engine 0 does not, and neither does
        // ".otf", which is an extension with no name before it.
        int32_t kind;
        const char* name;
        int32_t value2;
        uint32_t linkFlag;
        bool directory;
    } cases[] = {
        {VL_PRELOAD_FONT, ":::default_mono", 0, 0, false},
        {VL_PRELOAD_FONT, "Vera.TTF", 4, 1, true},
        {VL_PRELOAD_FONT, "Vera.ttf", 0, 1, false},
        {VL_PRELOAD_FONT, ".otf", 4, 1, false},
        {VL_PRELOAD_FONT, "topaz.font", 4, 1, false},
        {VL_PRELOAD_BRUSH, "a.png", 0, 1, true},
        {VL_PRELOAD_KEYDOWN, "ESC", 0, 1, false},
    };
    for (const Case& c : cases) {
        FreePreloadList(&project);
        // This calls AddPreloadNode directly because Add would clear the directory under test. A
        // link flag of 1 is requested for each case, so the 0 expected for the built-in font shows
        // that the function overrides it.
        ASSERT_EQ(AddPreloadNode(&project, c.kind, 1, c.name, -1, c.value2, 3, 1, nullptr), 0);
        const vlPreloadNode* n = project.preloadList;
        EXPECT_EQ(n->linkFlag, c.linkFlag) << c.name;
        EXPECT_EQ(n->directory[0] != '\0', c.directory) << c.name;
        EXPECT_STREQ(n->fileName, c.name);
    }
    FreePreloadList(&project);
    ASSERT_EQ(AddPreloadNode(&project, VL_PRELOAD_SPRITE, 1, "s.png", -1, 0, 3, 1, nullptr), 0);
    // No record was passed, so the node must have received a default one.
    EXPECT_EQ(static_cast<vlImagePreload*>(project.preloadList->kindRecord)->globalAlpha, -1);
    vlDisplayDescription d;
    InitDisplayDescription(&d);
    ASSERT_EQ(AddPreloadNode(&project, VL_PRELOAD_DISPLAY, 2, "ignored", -1, 0, 3, 1, &d), 0);
    // A display node drops the name it is given; its title comes from the record.
    EXPECT_EQ(project.preloadList->next->fileName, nullptr);
    EXPECT_STREQ(static_cast<vlDisplayDescription*>(project.preloadList->next->kindRecord)->title, "Vantaloom");
}

TEST_F(Preload, AFailingCommandEndsTheCreationAtItsLine) {
    // The last argument is the script line stored in the node, different for each so that the
    // check below can tell which one was reached.
    Add(VL_PRELOAD_FILE, 1, "a.txt", nullptr, -1, 0, 11);
    Add(VL_PRELOAD_SAMPLE, 2, "b.wav", nullptr, -1, 0, 12);  // its command fails
    Add(VL_PRELOAD_FILE, 3, "c.txt", nullptr, -1, 0, 13);
    EXPECT_EQ(CreateAll(), ERR_READFILE);
    // The first file was opened before the failure, and the third node was not reached.
    EXPECT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(CurrentScriptLine, 12);
    EXPECT_STREQ(CurrentCommandName, "LoadSample");

    // A kind whose library does not exist yet: its command is no function.
    FreePreloadList(&project);
    gCalls.clear();
    Add(VL_PRELOAD_SPRITE, 1, "s.png", nullptr, -1, 0, 21);
    // Commands are found among the globals by their lower-case name, while the error text and
    // CurrentCommandName use the mixed-case form. Key and then value are pushed, and setting nil
    // removes the command.
    vmPushString(h.vm(), "loadsprite");
    vmPushNil(h.vm());
    vmSetTable(h.vm(), VL_GLOBALSINDEX);
    // A missing command has to be reported as an error of its own, with the command's name in
    // ErrorStringBuffer and the node's line as the current one.
    EXPECT_EQ(CreateAll(), ERR_FUNCDECLA);
    EXPECT_STREQ(ErrorStringBuffer, "LoadSprite()");
    EXPECT_EQ(CurrentScriptLine, 21);
    EXPECT_STREQ(CurrentCommandName, "LoadSprite");
    EXPECT_TRUE(gCalls.empty());
}

}  // namespace
