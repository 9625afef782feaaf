// The clipboard shared with other programs on a real X server: a private
// Xvfb, the SDL back end and xclip as the other program. Skipped loudly
// when Xvfb or xclip is missing or the server does not start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "host/video.h"
#include "platform/clipboard.h"
#include "platform/platform.h"
#include "support/sdl_xvfb.h"

namespace {

// Runs xclip with args on another thread while this one serves SDL's
// selection requests; returns what it printed.
std::string RunXclipServing(const std::string& args) {
    std::atomic<bool> done{false};
    std::string output;
    std::thread other([&] {
        const std::string command = "timeout -s KILL 10 xclip " + args + " 2>/dev/null";
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output.append(buffer, n);
            pclose(p);
        }
        done = true;
    });
    while (!done) {
        SDL_PumpEvents();
        SDL_Delay(2);
    }
    other.join();
    return output;
}

// Starts xclip owning the clipboard with text (it serves it until killed).
pid_t OfferWithXclip(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) {
        close(fds[1]);
        return -1;
    }
    close(fds[1]);
    return pid;
}

TEST(XvfbClipboard, Latin1TextRoundTripsWithAnotherProgram) {
    if (!vltest::OnPath("Xvfb") || !vltest::OnPath("xclip")) {
        GTEST_SKIP() << "SKIPPED LOUDLY: Xvfb or xclip is not installed (apt-get install xvfb xclip); the shared "
                        "clipboard was not checked";
    }
    vltest::Xvfb server;
    if (const std::string why = vltest::StartSdlOnXvfb(server); !why.empty()) GTEST_SKIP() << "SKIPPED LOUDLY: " << why;

    // Ours to theirs: Latin-1 "Grüße, café" arrives as UTF-8.
    vlClipboardData text{const_cast<char*>("Gr\xFC\xDF" "e, caf\xE9"), 0, 0, nullptr};
    ASSERT_EQ(ClipboardWrite(1, &text), 0);
    EXPECT_EQ(RunXclipServing("-selection clipboard -o"), "Grüße, café");

    // Theirs to ours: UTF-8 "naïve À" becomes Latin-1.
    const pid_t owner = OfferWithXclip("naïve À");
    ASSERT_GT(owner, 0);
    std::string got;
    int32_t type = 0;
    for (int attempt = 0; attempt < 200 && got != "na\xEFve \xC0"; attempt++) {
        SDL_Delay(10);
        SDL_PumpEvents();
        vlClipboardData data{};
        ASSERT_EQ(ClipboardRead(nullptr, &data, &type), 0);
        got = data.text != nullptr ? data.text : "";
        FreeMemory(data.text);
    }
    kill(owner, SIGKILL);  // the platform blocks SIGTERM, and the child inherits the mask
    waitpid(owner, nullptr, 0);
    EXPECT_EQ(got, "na\xEFve \xC0");
    EXPECT_EQ(type, VL_CLIPBOARD_TEXT);

    vltest::StopSdlOnXvfb();
}

}  // namespace
