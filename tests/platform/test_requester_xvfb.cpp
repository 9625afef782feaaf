// The requesters' real dialogs under a private X server, answered as a user
// would (support/xvfb.h): zenity's dialogs, and the message box (SDL's, or
// zenity's when SDL hands it over) by a key. Skipped loudly when Xvfb,
// zenity, xwininfo or xdotool is missing.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/requester.h"
#include "platform_fixture.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using vltest::WindowUser;

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

class RequesterXvfbTest : public PlatformTest {
protected:
    void SetUp() override {
        if (!vltest::OnPath("Xvfb") || !vltest::OnPath("zenity") || !vltest::WindowUserAvailable()) {
            GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb, zenity, xwininfo or xdotool is not installed (apt-get install "
                            "xvfb zenity x11-utils xdotool); the real dialogs were not checked";
        }
        server = std::make_unique<vltest::Xvfb>("1024x768x24");
        if (server->display().empty()) GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb did not start; no dialog was checked";
        const char* headless = std::getenv("VANTALOOM_HEADLESS");
        oldHeadless = headless != nullptr ? headless : "";
        hadHeadless = headless != nullptr;
        unsetenv("VANTALOOM_HEADLESS");
        setenv("DISPLAY", server->display().c_str(), 1);
        PlatformTest::SetUp();
        SetDialogRoad(vlDialogRoad::Dialog);
    }
    void TearDown() override {
        if (!server) return;
        SetDialogRoad(vlDialogRoad::Auto);
        PlatformTest::TearDown();
        unsetenv("DISPLAY");
        if (hadHeadless) setenv("VANTALOOM_HEADLESS", oldHeadless.c_str(), 1);
        server.reset();
    }

    std::unique_ptr<vltest::Xvfb> server;
    std::string oldHeadless;
    bool hadHeadless = false;
    vltest::TempDir files{"vlxvfbfiles"};
};

// Each dialog is answered by a user beside the test; when the user did not
// find the window or could not close it, the X server is gone and the test
// stops with what was not found.
TEST_F(RequesterXvfbTest, ZenityDialogsAnsweredByTheUser) {
    const std::string dir = RealPath(files.path());
    std::ofstream(dir + "/pick.png") << "x";

    // A file chosen by typing its path into the location field.
    vlFileRequestResult file{};
    {
        WindowUser user(*server, "VL file", {"key ctrl+l", "type " + dir + "/pick.png", "key Return"});
        const int result = RequestFile(nullptr, nullptr, "VL file", "png", VL_REQMODE_OPEN, dir.c_str(), nullptr, &file);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    EXPECT_EQ(file.ok, 1);
    if (file.ok == 1) {
        EXPECT_STREQ(file.drawer, dir.c_str());
        EXPECT_STREQ(file.names, "pick.png");
    }
    FreeMemory(file.drawer);
    FreeMemory(file.names);

    // A list entry chosen with the mouse (the second row's radio button),
    // then OK at the window's bottom right.
    const char* entries[] = {"alpha", "beta", "gamma"};
    int32_t index = -5;
    {
        WindowUser user(*server, "VL list", {"click 25 70", "click -51 -25"});
        const int result = RequestList(nullptr, nullptr, "VL list", "Choose", entries, 3, 2, &index);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    EXPECT_EQ(index, 1);

    // The other kinds accepted as they open.
    char text[VL_STRINGREQ_BUFFER];
    {
        WindowUser user(*server, "VL string", {"key Return"});
        const int result = RequestString(nullptr, nullptr, "VL string", "Your name:", "given text", 0, 0, 0, text);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    EXPECT_STREQ(text, "given text");

    int32_t colour = -5;
    {
        WindowUser user(*server, "VL colour", {"key alt+s"});
        const int result = RequestColor(nullptr, nullptr, "VL colour", 0x10A0FF, &colour);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    EXPECT_EQ(colour, 0x10A0FF);

    char* path = nullptr;
    {
        WindowUser user(*server, "VL path", {"key Return"});
        const int result = RequestPath(nullptr, nullptr, "VL path", VL_REQMODE_OPEN, dir.c_str(), &path);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(RealPath(path), dir);
    FreeMemory(path);

    int32_t button = -5;
    {
        WindowUser user(*server, "VL buttons", {"key Return"});
        const int result = RequestSystem(nullptr, nullptr, "VL buttons", "Go on?", "Yes|No", 0, &button);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    EXPECT_EQ(button, 1);

    vlFontRequestResult font{};
    font.weight = 80;
    {
        WindowUser user(*server, "VL font", {"click -51 -25"});
        const int result = RequestFont(nullptr, nullptr, "VL font", "DejaVu Sans", 12, &font);
        ASSERT_EQ(user.Finish(), "");
        ASSERT_EQ(result, 0);
    }
    EXPECT_STREQ(font.name, "DejaVu Sans");
    EXPECT_EQ(font.size, 12);
    EXPECT_EQ(font.weight, 80);
    EXPECT_EQ(font.slant, 0);
}

// SDL shows the box from a forked child, so no thread of the test may be
// inside the allocator then: the user is a process of its own, started
// before.
TEST_F(RequesterXvfbTest, TheMessageBoxIsAnsweredByAKey) {
    ASSERT_TRUE(DesktopRequesters());
    WindowUser user(*server, "VL box", {"key Return"});
    const int32_t chosen = ShowEasyRequest(nullptr, "VL box", "Hello 100%s", "First|Second");
    ASSERT_EQ(user.Finish(), "");
    EXPECT_EQ(chosen, 1);
}

}  // namespace
