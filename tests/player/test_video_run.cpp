// End to end: the built VantaloomPlayer, headless with its audio captured,
// plays a CDXL with sound to its end with an "OnVideoEnd" handler, and
// dumps a preloaded CDXL to PNG pictures (compared with ffmpeg's frames,
// checked by pngcheck) and a WAV file (read by sox).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "applet_script.h"
#include "media/cdxlfixture.h"
#include "navy_display.h"
#include "support/tempdir.h"

namespace {

// 16 x 8 pictures of one pen whose colour tells the frame; 800 signed
// samples of (f + 1) x 4 a frame; 12.8 frames a second (10240 Hz).
vltest::CdxlSpec Clip(int frames) {
    vltest::CdxlSpec s;
    s.planes = 1;
    s.frames = frames;
    s.audioSize = 800;
    s.chunkSize = 12000;
    s.pen = [](int f, int x, int) { return static_cast<uint8_t>((x + f) & 1); };
    s.framePalette = [](int f) {
        return std::vector<uint16_t>{static_cast<uint16_t>(f * 0x111 & 0xFFF), static_cast<uint16_t>(0xF00 | f)};
    };
    s.sample = [](int f, int) { return static_cast<int8_t>((f + 1) * 4); };
    return s;
}

class VideoRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    bool Sh(const std::string& command) { return std::system(("cd " + dir + " && " + command).c_str()) == 0; }
    std::string ShOut(const std::string& command) {
        std::string out;
        if (FILE* p = popen(("cd " + dir + " && " + command).c_str(), "r")) {
            char buffer[256];
            for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, got);
            pclose(p);
        }
        return out;
    }
    static std::vector<uint8_t> ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void MakeApplet(const std::string& name, const std::string& source,
                    const std::vector<vlpack::PreloadNode>& nodes) {
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlpack::AppletBuilder b;
        b.SetVersion(5, 3);
        b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
        b.Preload(nodes);
        const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    }
    // Runs the player on the applet (options first); its exit code.
    int Run(const std::string& applet) {
        const std::string command = "VANTALOOM_HEADLESS=1 VANTALOOM_AUDIO_CAPTURE=capture.wav timeout 60 '" +
                                    std::string(VL_PLAYER_PATH) + "' -QUIET -DEBUGDEVICE @stdout " + applet +
                                    " > out.txt 2>&1";
        const int status = std::system(("cd " + dir + " && " + command).c_str());
        const auto out = ReadBytes(Path("out.txt"));
        output.assign(out.begin(), out.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    vltest::TempDir tempDir{"vlvideorun"};
    const std::string& dir = tempDir.path();
    std::string output;
};

std::string Print(const std::string& label, const std::string& call) {
    return "        GETGLOBAL r0 \"debugprint\"\n        LOADK     r1 \"" + label + "\"\n" + call + "        CALL      r0 3 1\n";
}
std::string Playing() { return "        GETGLOBAL r2 \"isvideoplaying\"\n        LOADK     r3 #1\n        CALL      r2 2 2\n"; }

const char kOnEnd[] = R"(
.function onend
.params 1
        GETGLOBAL r1 "debugprint"
        LOADK     r2 "onvideoend"
        GETTABLE  r3 r0 "id"
        CALL      r1 3 1
        LOADK     r1 #1
        SETGLOBAL r1 "ended"
        RETURN    r0 1
.end
)";

// Plays clip.cdxl as video 1 at 8, 4 and waits for its OnVideoEnd handler;
// prints whether it plays before and after, and saves the display as
// end.bmp.
std::string PlayToItsEnd() {
    std::string program = std::string(kOnEnd) +
                          "        CLOSURE   r0 onend\n        SETGLOBAL r0 \"onend\"\n.line 1\n"
                          "        GETGLOBAL r0 \"installeventhandler\"\n        NEWTABLE  r1\n"
                          "        GETGLOBAL r2 \"onend\"\n        SETTABLE  r1 \"onvideoend\" r2\n"
                          "        CALL      r0 2 1\n";
    program += Call("openvideo", {"#1", "\"clip.cdxl\""});
    program += Call("playvideo", {"#1", "#8", "#4"});
    program += Print("before", Playing());
    program += "loop:   GETGLOBAL r0 \"waitevent\"\n        CALL      r0 1 1\n"
               "        GETGLOBAL r0 \"ended\"\n        EQ        0 r0 #1\n        JMP       loop\n";
    program += Print("after", Playing());
    for (int i = 0; i < 5; ++i) program += Call("checkevent", {});
    program += Call("savesnapshot", {"\"end.bmp\"", "#0"});
    program += "        RETURN    r0 1\n";
    return program;
}

// The capture's left side as values.
std::vector<int16_t> CapturedValues(const std::vector<uint8_t>& wav) {
    std::vector<int16_t> pcm;
    for (size_t i = 44; i + 1 < wav.size(); i += 4) pcm.push_back(int16_t(wav[i] | wav[i + 1] << 8));
    return pcm;
}

// Every frame's sound of Clip, in order: the video's channel at full
// volume, the device's gain master of 64 (MASTERVOLUME), resampled to the
// device's rate between the frames' values.
void ExpectEveryFramesSound(const std::vector<int16_t>& pcm, int frames, int master) {
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        const auto want = int16_t((f + 1) * 4 * 256 * master / 64);
        while (at < pcm.size() && pcm[at] != want) ++at;
        EXPECT_LT(at, pcm.size()) << "frame " << f << "'s sound";
    }
    const int16_t loudest = pcm.empty() ? 0 : *std::max_element(pcm.begin(), pcm.end());
    EXPECT_EQ(loudest, int16_t(frames * 4 * 256 * master / 64));
}

TEST_F(VideoRun, PlaysACDXLToItsEndEvent) {
    const int frames = 10;
    vltest::WriteFile(Path("clip.cdxl"), vltest::CdxlBytes(Clip(frames)));
    MakeApplet("play.vla", PlayToItsEnd(), {NavyDisplayNode()});
    ASSERT_EQ(0, Run("play.vla")) << output;
    EXPECT_NE(output.find("before 1"), std::string::npos) << output;
    EXPECT_NE(output.find("after 0"), std::string::npos) << output;
    // The handler ran once, for video 1.
    const size_t first = output.find("onvideoend 1");
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find("onvideoend", first + 1), std::string::npos) << output;
    // The last picture stays on the display: its two colours, pixel by pixel.
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(ReadBmp(Path("end.bmp"), &w, &h, &pixels));
    const uint32_t c0 = 0x999999, c1 = 0xFF0099;  // frame 9's two pens
    int even = 0, odd = 0;
    for (uint32_t p : pixels) even += p == c0, odd += p == c1;
    EXPECT_EQ(even, 64);
    EXPECT_EQ(odd, 64);
    // Every frame's sound was played, at the default MASTERVOLUME of 30.
    ExpectEveryFramesSound(CapturedValues(ReadBytes(Path("capture.wav"))), frames, 30);
}

// The player's sound options reach a video whose play opens the audio
// device: MASTERVOLUME sets its gain as it sets every sound's, and with
// NOSOUND the video plays to its end without sound.
TEST_F(VideoRun, SoundOptionsReachAVideoThatOpensTheDevice) {
    const int frames = 10;
    vltest::WriteFile(Path("clip.cdxl"), vltest::CdxlBytes(Clip(frames)));
    MakeApplet("play.vla", PlayToItsEnd(), {NavyDisplayNode()});
    ASSERT_EQ(0, Run("-MASTERVOLUME 16 play.vla")) << output;
    EXPECT_NE(output.find("onvideoend 1"), std::string::npos) << output;
    ExpectEveryFramesSound(CapturedValues(ReadBytes(Path("capture.wav"))), frames, 16);

    ASSERT_TRUE(Sh("rm -f capture.wav end.bmp"));
    ASSERT_EQ(0, Run("-NOSOUND play.vla")) << output;
    EXPECT_NE(output.find("onvideoend 1"), std::string::npos) << output;
    EXPECT_TRUE(Sh("test -e end.bmp"));
    // The device never opened; had it, the capture holds nothing but zeros.
    for (int16_t v : CapturedValues(ReadBytes(Path("capture.wav")))) ASSERT_EQ(v, 0);
}

TEST_F(VideoRun, DumpsAPreloadedVideoAsPNGAndWAV) {
    const int frames = 8;
    vltest::WriteFile(Path("clip.cdxl"), vltest::CdxlBytes(Clip(frames)));
    vlpack::PreloadNode video;
    video.kind = 11;
    video.id = 1;
    video.name = "clip.cdxl";
    const std::string program = ".line 1\n" + Call("dumpvideo", {"#1", "#0", "#0", "\"dump\"", "#1"}) +
                                "        RETURN    r0 1\n";
    MakeApplet("dump.vla", program, {NavyDisplayNode(), video});
    ASSERT_EQ(0, Run("dump.vla")) << output;
    ASSERT_TRUE(Sh("ffmpeg -loglevel error -f cdxl -i clip.cdxl -pix_fmt rgb24 -f rawvideo want.rgb"));
    const std::vector<uint8_t> want = ReadBytes(Path("want.rgb"));
    ASSERT_EQ(want.size(), size_t(frames) * 16 * 8 * 3);
    for (int f = 0; f < frames; ++f) {
        const std::string png = "dump" + std::to_string(f) + ".png";
        EXPECT_TRUE(Sh("pngcheck -q " + png + " > /dev/null")) << png;
        ASSERT_TRUE(Sh("ffmpeg -loglevel error -i " + png + " -pix_fmt rgb24 -f rawvideo got.rgb -y"));
        const std::vector<uint8_t> got = ReadBytes(Path("got.rgb"));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + f * 16 * 8 * 3) && got.size() == 16 * 8 * 3)
            << png;
    }
    EXPECT_FALSE(Sh("test -e dump" + std::to_string(frames) + ".png"));
    EXPECT_EQ(ShOut("sox --i -r dump.wav"), "10240\n");
    EXPECT_EQ(ShOut("sox --i -s dump.wav"), std::to_string(frames * 800) + "\n");
    EXPECT_EQ(ShOut("sox --i -c dump.wav"), "1\n");
}

}  // namespace
