// End to end: a plug-in that meets a broken JPEG with the host's standard
// error manager ends the built player with exit code 1 after the message,
// on whatever task it runs: a sound loader's open on the main task, its
// reads on the task that streams, a video driver's decoding on the
// decoder's task. Nothing is left behind for the sanitizers to report.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "applet_script.h"
#include "navy_display.h"
#include "support/tempdir.h"

namespace {

void WriteJpegRunFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class JpegErrorRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    void MakeApplet(const std::string& name, const std::string& source) {
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlpack::AppletBuilder b;
        b.SetVersion(5, 3);
        b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
        b.Preload({NavyDisplayNode()});
        const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
        WriteJpegRunFile(Path(name), applet);
    }
    // Runs the player headless with the audio captured and the test
    // plug-ins of the folder; its exit status and output.
    int Run(const std::string& plugins, const std::string& applet) {
        output.clear();
        const std::string command = "cd '" + dir +
                                    "' && VANTALOOM_HEADLESS=1 VANTALOOM_AUDIO_CAPTURE=capture.wav timeout 60 '" +
                                    VL_PLAYER_PATH + "' -QUIET -DEBUGDEVICE @stdout -PLUGINDIR '" +
                                    VL_TEST_PLUGIN_DIR + "/" + plugins + "' " + applet + " 2>&1 </dev/null";
        FILE* player = popen(command.c_str(), "r");
        if (player == nullptr) return -1;
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, player)) > 0;) output.append(buffer, got);
        const int status = pclose(player);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    vltest::TempDir tempDir{"vljpegrun"};
    const std::string& dir = tempDir.path();
    std::string output;
};

void PutLE(std::vector<uint8_t>* b, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b->push_back(uint8_t(value >> (8 * i)));
}

// A second of the test sound format at 48000 Hz, mono, 16-bit, with the
// options word.
std::vector<uint8_t> JpegRunSound(uint32_t options) {
    std::vector<uint8_t> b = {'V', 'L', 'T', 'S'};
    PutLE(&b, 48000, 4);
    PutLE(&b, 1, 2);
    PutLE(&b, 16, 2);
    PutLE(&b, 48000, 4);
    PutLE(&b, options, 4);
    b.resize(b.size() + 96000, 0);
    return b;
}

// Four RGB pictures of the test video format, 16 x 8, a twentieth of a
// second each, with the header's flags.
std::vector<uint8_t> JpegRunVideo(uint32_t flags) {
    std::vector<uint8_t> b = {'V', 'L', 'T', 'V'};
    PutLE(&b, 16, 2);
    PutLE(&b, 8, 2);
    PutLE(&b, flags, 4);
    PutLE(&b, 0, 4);
    PutLE(&b, 0, 4);
    const double duration = 0.05;
    uint64_t bits;
    std::memcpy(&bits, &duration, 8);
    PutLE(&b, bits, 8);
    PutLE(&b, 4, 4);
    for (int n = 0; n < 4; ++n) {
        PutLE(&b, 0, 8);  // a picture, no key, repeat 0
        const double none = -1;
        std::memcpy(&bits, &none, 8);
        for (int stamp = 0; stamp < 3; ++stamp) PutLE(&b, bits, 8);
        PutLE(&b, 0x0000FFu | uint32_t(n) << 8, 4);
        PutLE(&b, 0, 4);
    }
    return b;
}

TEST_F(JpegErrorRun, APluginsJpegErrorEndsThePlayerWithCode1OnEveryTask) {
    WriteJpegRunFile(Path("open.vlts"), JpegRunSound(4));
    WriteJpegRunFile(Path("read.vlts"), JpegRunSound(2));
    WriteJpegRunFile(Path("clip.vltv"), JpegRunVideo(1u << 4));
    const std::string waitAndSay = Call("wait", {"#2", "#0"}) + Call("debugprint", {"\"still running\""}) +
                                   "        RETURN    r0 1\n";
    struct Case {
        const char* task;
        const char* plugins;
        std::string program;
    };
    const Case cases[] = {
        {"main", "sound", ".line 1\n" + Call("openmusic", {"#1", "\"open.vlts\""}) + waitAndSay},
        {"streaming", "sound",
         ".line 1\n" + Call("openmusic", {"#1", "\"read.vlts\""}) + Call("playmusic", {"#1"}) + waitAndSay},
        {"video decoder", "video",
         ".line 1\n" + Call("openvideo", {"#1", "\"clip.vltv\""}) + Call("playvideo", {"#1", "#0", "#0"}) +
             waitAndSay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        MakeApplet("jpeg.vla", c.program);
        EXPECT_EQ(Run(c.plugins, "jpeg.vla"), 1) << output;
        EXPECT_NE(output.find("JPEG error: "), std::string::npos) << output;
        EXPECT_EQ(output.find("still running"), std::string::npos) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    }
}

}  // namespace
