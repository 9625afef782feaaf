// The requesters' real dialogs under a private X server: zenity answered
// through xdotool as a user would, and SDL's message box answered by a key.
// Skipped loudly when Xvfb, zenity or xdotool is missing.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/requester.h"
#include "platform_fixture.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

// One thing the user does in a dialog window: a key, a typed text, or a
// click at a point of the window (negative coordinates count from its
// right or bottom edge).
struct Step {
    enum Kind { Key, Type, Click } kind;
    std::string text;
    int x = 0, y = 0;
};
Step Key(const char* key) { return {Step::Key, key}; }
Step Type(const std::string& text) { return {Step::Type, text}; }
Step Click(int x, int y) { return {Step::Click, "", x, y}; }

std::string Output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
    pclose(p);
    return out;
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool WindowExists(const std::string& window) {
    return std::system(("xdotool getwindowname " + window + " >/dev/null 2>&1").c_str()) == 0;
}

// The user: waits for the window of that title, focuses it and acts. The
// steps are repeated (up to three times) while the window is still there,
// for keys and clicks that came before the window was ready for them.
void User(const std::string& title, const std::vector<Step>& steps) {
    const std::string id =
        Output("timeout 20 xdotool search --sync --onlyvisible --name " + Quote("^" + title + "$") + " | head -1");
    if (id.empty()) return;
    const std::string window = id.substr(0, id.find('\n'));
    // The window has its final layout when its size stays the same.
    std::string geometry;
    for (int i = 0; i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::string now = Output("xdotool getwindowgeometry --shell " + window);
        if (now == geometry) break;
        geometry = now;
    }
    for (int round = 0; round < 3 && WindowExists(window); round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(700 * (round + 1)));
        std::system(("xdotool windowfocus --sync " + window + " >/dev/null 2>&1").c_str());
        for (const Step& s : steps) {
            std::string command;
            if (s.kind == Step::Key) command = "xdotool key " + s.text;
            if (s.kind == Step::Type) command = "xdotool type --delay 30 " + Quote(s.text);
            if (s.kind == Step::Click) {
                int width = 0, height = 0;
                const std::string g = Output("xdotool getwindowgeometry --shell " + window);
                const char* w = std::strstr(g.c_str(), "WIDTH=");
                const char* h = std::strstr(g.c_str(), "HEIGHT=");
                if (w != nullptr) std::sscanf(w, "WIDTH=%d", &width);
                if (h != nullptr) std::sscanf(h, "HEIGHT=%d", &height);
                const int x = s.x < 0 ? width + s.x : s.x, y = s.y < 0 ? height + s.y : s.y;
                command = "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                          std::to_string(y) + " click 1";
            }
            std::system((command + " >/dev/null 2>&1").c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

class RequesterXvfbTest : public PlatformTest {
protected:
    void SetUp() override {
        if (!vltest::OnPath("Xvfb") || !vltest::OnPath("zenity") || !vltest::OnPath("xdotool")) {
            GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb, zenity or xdotool is not installed (apt-get install xvfb zenity "
                            "xdotool); the real dialogs were not checked";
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

TEST_F(RequesterXvfbTest, ZenityDialogsAnsweredByTheUser) {
    const std::string dir = RealPath(files.path());
    std::ofstream(dir + "/pick.png") << "x";

    // A file chosen by typing its path into the location field.
    std::thread user(User, "VL file", std::vector<Step>{Key("ctrl+l"), Type(dir + "/pick.png"), Key("Return")});
    vlFileRequestResult file{};
    ASSERT_EQ(RequestFile(nullptr, nullptr, "VL file", "png", VL_REQMODE_OPEN, dir.c_str(), nullptr, &file), 0);
    user.join();
    EXPECT_EQ(file.ok, 1);
    if (file.ok == 1) {
        EXPECT_STREQ(file.drawer, dir.c_str());
        EXPECT_STREQ(file.names, "pick.png");
    }
    FreeMemory(file.drawer);
    FreeMemory(file.names);

    // A list entry chosen with the mouse (the second row's radio button),
    // then OK at the window's bottom right.
    user = std::thread(User, "VL list", std::vector<Step>{Click(25, 70), Click(-51, -25)});
    const char* entries[] = {"alpha", "beta", "gamma"};
    int32_t index = -5;
    ASSERT_EQ(RequestList(nullptr, nullptr, "VL list", "Choose", entries, 3, 2, &index), 0);
    user.join();
    EXPECT_EQ(index, 1);

    // The other kinds accepted as they open.
    user = std::thread(User, "VL string", std::vector<Step>{Key("Return")});
    char text[VL_STRINGREQ_BUFFER];
    ASSERT_EQ(RequestString(nullptr, nullptr, "VL string", "Your name:", "given text", 0, 0, 0, text), 0);
    user.join();
    EXPECT_STREQ(text, "given text");

    user = std::thread(User, "VL colour", std::vector<Step>{Key("alt+s")});
    int32_t colour = -5;
    ASSERT_EQ(RequestColor(nullptr, nullptr, "VL colour", 0x10A0FF, &colour), 0);
    user.join();
    EXPECT_EQ(colour, 0x10A0FF);

    user = std::thread(User, "VL path", std::vector<Step>{Key("Return")});
    char* path = nullptr;
    ASSERT_EQ(RequestPath(nullptr, nullptr, "VL path", VL_REQMODE_OPEN, dir.c_str(), &path), 0);
    user.join();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(RealPath(path), dir);
    FreeMemory(path);

    user = std::thread(User, "VL buttons", std::vector<Step>{Key("Return")});
    int32_t button = -5;
    ASSERT_EQ(RequestSystem(nullptr, nullptr, "VL buttons", "Go on?", "Yes|No", 0, &button), 0);
    user.join();
    EXPECT_EQ(button, 1);

    user = std::thread(User, "VL font", std::vector<Step>{Click(-51, -25)});
    vlFontRequestResult font{};
    font.weight = 80;
    ASSERT_EQ(RequestFont(nullptr, nullptr, "VL font", "DejaVu Sans", 12, &font), 0);
    user.join();
    EXPECT_STREQ(font.name, "DejaVu Sans");
    EXPECT_EQ(font.size, 12);
    EXPECT_EQ(font.weight, 80);
    EXPECT_EQ(font.slant, 0);
}

TEST_F(RequesterXvfbTest, TheMessageBoxIsAnsweredByAKey) {
    ASSERT_TRUE(DesktopRequesters());
    // SDL shows the box from a forked child; no thread of the test may be
    // inside the allocator then, so the user is a shell started before.
    const std::string script =
        "for i in 1 2 3; do id=$(timeout 20 xdotool search --sync --onlyvisible --name '^VL box$' | head -1); "
        "[ -n \"$id\" ] || exit 0; sleep 1; xdotool windowfocus --sync $id; xdotool key Return; sleep 1; "
        "xdotool getwindowname $id >/dev/null 2>&1 || exit 0; done";
    FILE* user = popen(("sh -c " + Quote(script) + " >/dev/null 2>&1").c_str(), "w");
    ASSERT_NE(user, nullptr);
    const int32_t chosen = ShowEasyRequest(nullptr, "VL box", "Hello 100%s", "First|Second");
    pclose(user);
    EXPECT_EQ(chosen, 1);
}

}  // namespace
