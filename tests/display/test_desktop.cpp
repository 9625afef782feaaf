// The player among the desktop's programs, on headless displays: the
// commodity's broker and messages, AppWindows, hiding displays as the
// AppIcon, and the window layer's shut-down.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "display_fixture.h"
#include "host/desktop.h"
#include "host/hotkey.h"
#include "host/window.h"
#include "platform/desktop.h"
#include "platform/fsops.h"
#include "platform/icon.h"
#include "platform/output.h"
#include "platform/picture.h"
#include "platform/requester.h"
#include "platform/screen.h"
#include "support/standindialog.h"
#include "vm/errcodes.h"

namespace {

using vlhost::HostWindow;

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as present, and a socket is
    // found without being connected to.
    return lstat(path.c_str(), &st) == 0;
}

// Fixture for tests that change process-wide state: the icon path, the icon label, the hot key,
// the AppIcon and the own screen. SetUp and TearDown both reset the icon path, so a test that
// stops at a failed ASSERT does not pass its setting on to the next one.
class Desktop : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        InstallOSMessageHandler();
        SetWBIconPath("");
        SetAppIconLabel("");
    }
    void TearDown() override {
        // Reset first, so that a test which ended early with the failing allocator still installed
        // does not disturb the clean-up below.
        AllocMemoryFailsForTesting = nullptr;
        SetWBIconPath("");
        SetCommodityHotKey("");
        RemoveAppIcon();
        ForgetIconifyState();
        if (OwnScreenOpen) {
            // The windows are closed before the screen, because they may stand on it.
            for (auto& d : displays) CloseDisplayWindow(d.get());
            CloseOwnScreen();
        }
        DisplayTest::TearDown();
    }

    // Two open displays; the first has the keyboard.
    void OpenTwo() {
        first = Open(NewDisplay(1));
        std::snprintf(first->title, sizeof first->title, "First");
        // Set by hand: the hiding tests expect the AppIcon to carry this display's title, and the
        // appear message to give the keyboard back to it.
        first->active = 1;
        second = Open(NewDisplay(2));
        std::snprintf(second->title, sizeof second->title, "Second");
    }

    // An icon file <name>.info of a w x h picture of one colour.
    std::string UserIcon(const std::string& name, int w, int h, uint32_t argb) {
        // The path is returned without ".info", the form that SetWBIconPath, SetIconData and
        // GetIcon are given in these tests; just the PNG writer gets the full file name.
        const std::string path = temp.path() + "/" + name;
        const std::vector<uint32_t> pixels(size_t(w) * size_t(h), argb);
        EXPECT_EQ(SaveARGBAsPNG((path + ".info").c_str(), pixels.data(), w, h, 0), 0);
        EXPECT_EQ(SetIconData(path.c_str(), 3, nullptr, nullptr), 0);
        return path;
    }

    // Null until OpenTwo runs, and replaced at each further call.
    vlDisplay* first = nullptr;
    vlDisplay* second = nullptr;
};

TEST_F(Desktop, TheBrokerTellsTheDesktopWhoThePlayerIs) {
    vlDisplay* d = NewDisplay(1);
    std::snprintf(d->title, sizeof d->title, "Window");
    // Each row shows one fallback. A version loses its "$VER: " prefix when the blank is there, so
    // "$VER: Game 1.2 (1.1.2020)" becomes "Game 1.2 (1.1.2020)" while "$VER:no blank" stays whole.
    // An empty version gives way to the name, an empty description to the credit text, and an
    // empty title to the display's own. DISPF_NOHIDE takes away the show/hide flag.
    struct Case {
        const char* title;
        const char* version;
        const char* description;
        uint32_t flags;
        vlBroker expected;
    } cases[] = {
        {"Game", "$VER: Game 1.2 (1.1.2020)", "Fun", 0, {"Game", "Game 1.2 (1.1.2020)", "Fun", VL_COF_SHOW_HIDE}},
        {"Game", "1.2", "", 0, {"Game", "1.2", "credit", VL_COF_SHOW_HIDE}},
        {"Game", "", "", 0, {"Game", "Game", "credit", VL_COF_SHOW_HIDE}},
        {"", "$VER:no blank", "", 0, {"Window", "$VER:no blank", "credit", VL_COF_SHOW_HIDE}},
        {"Game", "", "", DISPF_NOHIDE, {"Game", "Game", "credit", 0}},
    };
    for (const Case& c : cases) {
        d->flags = c.flags;
        const vlBroker b = MakeBroker(c.title, c.version, c.description, "credit", d);
        EXPECT_EQ(b.name, c.expected.name);
        EXPECT_EQ(b.title, c.expected.title) << c.version;
        EXPECT_EQ(b.description, c.expected.description);
        EXPECT_EQ(b.flags, c.expected.flags);
    }
    // The commodity is made once; a hot key it cannot read is refused.
    SetCommodityHotKey("control alt h");
    ASSERT_EQ(CreateCommodity(MakeBroker("Game", "", "", "credit", d)), 0);
    EXPECT_EQ(CurrentBroker()->name, "Game");
    EXPECT_EQ(HotKeyGrabbed(), 0) << "headless: no global key";
    // A second creation reports success but leaves the first broker in place.
    EXPECT_EQ(CreateCommodity(MakeBroker("Other", "", "", "", d)), 0);
    EXPECT_EQ(CurrentBroker()->name, "Game");
    // The existing commodity has to go first: while it stands, CreateCommodity returns 0, as just
    // seen, and the unreadable key below would not be reported.
    ShutdownWindowLayer();
    EXPECT_EQ(CurrentBroker(), nullptr);
    SetCommodityHotKey("control hyper h");
    EXPECT_EQ(CreateCommodity(MakeBroker("Game", "", "", "", d)), ERR_COMMODITY);
    EXPECT_EQ(CurrentBroker(), nullptr) << "no commodity with a key it cannot read";
}

TEST_F(Desktop, TheExchangeAndTheHotKeyReachTheDisplays) {
    OpenTwo();
    // With "::none" no AppIcon appears when both displays are hidden, so the rows see just the
    // displays' own events.
    SetWBIconPath("::none");
    ASSERT_EQ(CreateCommodity(MakeBroker("Game", "", "", "", first)), 0);
    // Drops the events caused by opening the displays, which would otherwise be counted in the
    // first row.
    TakeEvents();
    struct Case {
        const char* name;
        int32_t type, id;
        std::vector<SeenEvent> events;
        int32_t firstState, secondState;
        int stops;
    } cases[] = {
        {"hot key", vlhost::CXM_IEVENT, 1, {{VL_EVENT_HOTKEY, 0, 0, 0}}, 1, 1, 0},
        {"another filter", vlhost::CXM_IEVENT, 2, {}, 1, 1, 0},
        {"disappear", vlhost::CXM_COMMAND, vlhost::CXCMD_DISAPPEAR, {{VL_EVENT_HIDE, 0, 0, 0}, {VL_EVENT_HIDE, 0, 0, 0}},
         2, 2, 0},
        // The window that had the keyboard gets it back when it opens again.
        {"appear", vlhost::CXM_COMMAND, vlhost::CXCMD_APPEAR,
         {{VL_EVENT_SHOW, 0, 0, 0}, {VL_EVENT_SHOW, 0, 0, 0}, {VL_EVENT_ACTIVE, 0, 0, 0}}, 1, 1, 0},
        {"kill", vlhost::CXM_COMMAND, vlhost::CXCMD_KILL, {{VL_EVENT_CLOSE, 0, 0, 0}, {VL_EVENT_CLOSE, 0, 0, 0}}, 1, 1,
         1},
    };
    // The rows run in order on the same two displays: "appear" can show them because "disappear"
    // hid them just before, and "kill" finds them open again.
    for (const Case& c : cases) {
        ASSERT_EQ(InjectCommodityMessage(c.type, c.id), 0);
        // The result tells the caller whether to stop: 1 for the kill command, 0 for the other
        // messages here.
        EXPECT_EQ(HandleOSMessages(nullptr), c.stops) << c.name;
        EXPECT_EQ(TakeEvents(), c.events) << c.name;
        EXPECT_EQ(first->state, c.firstState) << c.name;
        EXPECT_EQ(second->state, c.secondState) << c.name;
        // A window exists exactly while the state is 1; hiding takes the window away rather than
        // just making it invisible.
        EXPECT_EQ(first->window->window != nullptr, c.firstState == 1) << c.name;
    }
}

TEST_F(Desktop, OnlyAnAppWindowTakesDrops) {
    vlDisplay* d = Open(NewDisplay(1));
    // Drops two files and returns the events seen. The payloads are freed here, matched to their
    // events by index, so callers can compare kinds and coordinates but not file names.
    auto dropped = [&] {
        vlhost::HostInjectDrop(Win(d), {"/tmp/a.png", "/tmp/b c.txt"}, 3, 4);
        EXPECT_EQ(HandleOSMessages(nullptr), 0);
        std::vector<void*> data;
        const std::vector<SeenEvent> events = TakeEvents(&data);
        for (size_t i = 0; i < data.size(); i++) FreeEventData(events[i].kind, data[i]);
        return events;
    };
    EXPECT_EQ(dropped(), std::vector<SeenEvent>{}) << "no OnDropFile handler";
    // Any number but -1, the value of an empty slot, will do as a handler here, since the function
    // is not called.
    d->handlers[VL_HANDLER_ONDROPFILE].function = 7;
    ASSERT_EQ(AddDisplayAppWindow(nullptr, d), 0);
    ASSERT_EQ(AddDisplayAppWindow(nullptr, d), 0) << "installed again";
    EXPECT_EQ(vlhost::HostGetAppRole(Win(d)), vlhost::HostAppRole::Window);
    // Injected directly instead of through the lambda, because the payload must still be there for
    // the comparison below.
    vlhost::HostInjectDrop(Win(d), {"/tmp/a.png", "/tmp/b c.txt"}, 3, 4);
    EXPECT_EQ(HandleOSMessages(nullptr), 0);
    std::vector<void*> data;
    EXPECT_EQ(TakeEvents(&data), (std::vector<SeenEvent>{{VL_EVENT_DROP, 3, 4, 0}})) << "one registration, one event";
    ASSERT_EQ(data.size(), 1u);
    // Each name ends in a NUL and one more NUL closes the list. The literal's implicit terminator
    // supplies that last one, so sizeof covers 11 + 13 + 1 = 25 bytes.
    const char expected[] = "/tmp/a.png\0/tmp/b c.txt\0";
    EXPECT_EQ(std::memcmp(data[0], expected, sizeof expected), 0);
    FreeEventData(VL_EVENT_DROP, data[0]);
    d->handlers[VL_HANDLER_ONDROPFILE].function = -1;
    // The same call installs or removes: it follows the handler slot, which is now empty, and
    // takes the AppWindow role away.
    ASSERT_EQ(AddDisplayAppWindow(nullptr, d), 0);
    EXPECT_EQ(vlhost::HostGetAppRole(Win(d)), vlhost::HostAppRole::None);
    EXPECT_EQ(dropped(), std::vector<SeenEvent>{}) << "after its removal";
}

TEST_F(Desktop, HidingTheLastDisplayShowsTheAppIcon) {
    const std::string user = UserIcon("user", 10, 8, 0xFFFF0000);
    // A path that does not load falls back to the built-in icon, 46 pixels wide, while "::none"
    // gives no icon at all. The first row runs before the user's icon has been moved, so its empty
    // position shows that dragging the built-in icon writes nothing into the user's file.
    struct Case {
        const char* name;
        std::string iconPath;
        bool ownScreen;
        int iconWidth;      // 0: no AppIcon
        uint32_t pixel;     // at (0, 0); 0: not checked
        bool tempFile;      // the built-in icon's file while it shows
        bool viaAppear;     // shown by the exchange's appear instead of directly
        bool moveIcon;      // the user drags the AppIcon to (300, 200)
        const char* position;  // what the user's icon remembers afterwards (NULL: not checked)
    } cases[] = {
        {"built-in icon", "", false, 46, 0, true, false, true, ""},
        {"own screen", "", true, 46, 0, true, false, false, nullptr},
        {"the user's icon", user, false, 10, 0xFFFF0000, false, false, true, "300 200"},
        {"no icon at all", "::none", true, 0, 0, false, true, false, nullptr},
        {"an icon that does not load", temp.path() + "/missing", false, 46, 0, true, false, false, nullptr},
    };
    // Made once for the whole loop; the row that uses the exchange's appear message needs it.
    ASSERT_EQ(CreateCommodity(MakeBroker("Game", "", "", "", nullptr)), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetWBIconPath(c.iconPath.c_str());
        if (c.ownScreen) {
            ASSERT_EQ(OpenOwnScreen(800, 600, 32), 0);
        }
        // Set before OpenTwo opens the windows. Hiding the last display must bring it to 0, and
        // showing one again must bring it back to 1.
        OwnScreenOpen = c.ownScreen ? 1 : 0;
        OpenTwo();
        EXPECT_EQ(IconifyDisplay(nullptr, first, 1), 0);
        EXPECT_EQ(AppIconWindow(), nullptr) << "another display is still open";
        EXPECT_EQ(IconifyDisplay(nullptr, second, 1), 0);
        EXPECT_EQ(first->state, DISPSTATE_MINIMIZED);
        EXPECT_EQ(second->state, DISPSTATE_MINIMIZED);
        EXPECT_EQ(Win(second), nullptr);
        EXPECT_EQ(OwnScreenOpen, 0);
        HostWindow* icon = AppIconWindow();
        ASSERT_EQ(icon != nullptr, c.iconWidth != 0);
        // Copied into a string, because the path is still needed after the icon is gone, to check
        // that the file went with it.
        const std::string tempFile = AppIconTempFile();
        EXPECT_EQ(!tempFile.empty() && Exists(tempFile), c.tempFile);
        if (icon) {
            // The second display was hidden last, yet the title comes from the first, which was
            // marked active.
            EXPECT_EQ(icon->title(), "First") << "the display that had the keyboard";
            EXPECT_EQ(icon->width(), c.iconWidth);
            if (c.pixel) {
                EXPECT_EQ(icon->ReadPixel(0, 0), c.pixel);
            }
        }
        if (c.moveIcon) {
            vlhost::HostInjectUserMove(icon, 300, 200);
            EXPECT_EQ(HandleOSMessages(nullptr), 0);
        }
        if (c.viaAppear) {
            ASSERT_EQ(InjectCommodityMessage(vlhost::CXM_COMMAND, vlhost::CXCMD_APPEAR), 0);
            EXPECT_EQ(HandleOSMessages(nullptr), 0);
            EXPECT_EQ(first->state, DISPSTATE_OPEN);
        } else {
            EXPECT_EQ(IconifyDisplay(nullptr, second, 0), 0);
        }
        EXPECT_EQ(second->state, DISPSTATE_OPEN);
        ASSERT_NE(Win(second), nullptr);
        EXPECT_EQ(AppIconWindow(), nullptr);
        EXPECT_FALSE(!tempFile.empty() && Exists(tempFile)) << "the temporary icon file is gone";
        EXPECT_EQ(OwnScreenOpen, c.ownScreen ? 1 : 0);
        EXPECT_EQ(Win(second)->screen() != nullptr, c.ownScreen) << "shown on the screen opened again";
        if (c.position) {
            // Loaded again from disk, so the check covers what was saved in the file.
            vlIcon* kept = GetIcon(user.c_str());
            ASSERT_NE(kept, nullptr);
            int32_t x = 0, y = 0;
            const bool placed = GetIconPosition(kept, &x, &y);
            EXPECT_EQ(placed ? std::to_string(x) + " " + std::to_string(y) : "", c.position) << "the user's icon";
            FreeIcon(kept);
        }
        TakeEvents();
        // The next row opens two displays of its own, so these are closed and marked closed first,
        // and the screen follows once its windows are gone.
        for (vlDisplay* d : {first, second}) {
            CloseDisplayWindow(d);
            d->state = DISPSTATE_CLOSED;
        }
        if (OwnScreenOpen) CloseOwnScreen();
        OwnScreenOpen = 0;
    }
}

TEST_F(Desktop, AFailedHideLeavesTheDisplayHiddenAndNothingBehind) {
    OpenTwo();
    // Hidden before the allocator fails: with the second display still open this step needs no
    // AppIcon.
    ASSERT_EQ(IconifyDisplay(nullptr, first, 1), 0);
    // The built-in icon's picture cannot be had.
    AllocMemoryFailsForTesting = [](size_t size) { return size == 46u * 46u * 4u; };
    // The error concerns the icon alone: the display stays minimized without a window, and is not
    // opened again.
    EXPECT_EQ(IconifyDisplay(nullptr, second, 1), ERR_GETDISKOBJ);
    AllocMemoryFailsForTesting = nullptr;
    EXPECT_EQ(second->state, DISPSTATE_MINIMIZED);
    EXPECT_EQ(Win(second), nullptr);
    EXPECT_EQ(AppIconWindow(), nullptr);
    EXPECT_STREQ(AppIconTempFile(), "");
    // The temporary directory is searched as well, since an empty AppIconTempFile would not reveal
    // a file left behind.
    const std::string tempDir = GetAssignDir("T");
    std::vector<std::string> left;
    if (DIR* dir = opendir(tempDir.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (std::string(e->d_name).find(".info") != std::string::npos) left.emplace_back(e->d_name);
        }
        closedir(dir);
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(Desktop, ShutDownWithADialogOpenAndADisplayHiddenEndsCleanly) {
    vltest::StandInDialog dialog;
    SetDialogRoad(vlDialogRoad::Dialog);
    OpenTwo();
    ASSERT_EQ(CreateCommodity(MakeBroker("Game", "", "", "", first)), 0);
    ASSERT_EQ(CreateNamedPort("Leaving"), 0);
    const std::string socket = vlhost::PortSocketPath("Leaving");
    ASSERT_TRUE(Exists(socket));
    ASSERT_EQ(IconifyDisplay(nullptr, first, 1), 0);
    ASSERT_EQ(IconifyDisplay(nullptr, second, 1), 0);
    const std::string tempFile = AppIconTempFile();
    ASSERT_TRUE(Exists(tempFile));
    // Messages still queued at the ports when they go.
    ASSERT_EQ(InjectCommodityMessage(vlhost::CXM_COMMAND, vlhost::CXCMD_APPEAR), 0);
    vlhost::HostInjectDrop(AppIconWindow(), {"/tmp/x"}, 1, 1);

    // The user breaks the run while a dialog is open.
    dialog.Hold(1);
    // RequestString blocks this thread, so the break has to come from another one. It waits until
    // the first dialog run has started; an earlier signal would not test a break with the dialog
    // open.
    std::thread user([&] {
        if (dialog.WaitForRun(1)) vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    });
    char text[VL_STRINGREQ_BUFFER];
    EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "", 0, 0, 0, text), ERR_USERABORT);
    // Joined before the shut-down, because the thread uses the dialog and the platform's main
    // task.
    user.join();
    for (vlDisplay* d : {first, second}) d->state = DISPSTATE_CLOSED;
    SetDialogRoad(vlDialogRoad::Auto);
    ShutdownPlatform();

    EXPECT_EQ(vlhost::LiveProcessCount(), 0);
    // With WNOHANG, 0 would mean a child still running and a positive number one that had ended
    // but was not collected; -1 means there is no child to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no dialog process is left";
    EXPECT_FALSE(Exists(tempFile));
    EXPECT_FALSE(Exists(socket));
    EXPECT_EQ(vlPlatform.commodityPort, nullptr);
    EXPECT_EQ(vlPlatform.appWindowPort, nullptr);
    EXPECT_EQ(AppIconWindow(), nullptr);
    ASSERT_EQ(InitPlatform(), 0);  // for the fixture's own shut-down
}

}  // namespace
