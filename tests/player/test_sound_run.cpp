// End to end: the built VantaloomPlayer, headless with its audio captured
// to a WAV file, runs applets that play samples, preloaded objects and a
// module, and one with -NOSOUND.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// A file that cannot be opened gives an empty vector and no error, so a missing output shows up as
// a failed comparison in the test that reads it.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 16-bit values of a file's data from byte offset on.
std::vector<int16_t> Values(const std::vector<uint8_t>& b, size_t offset) {
    // Pairs are read low byte first: 0x18 0xFC becomes 0xFC18, which is -1000. A single byte left
    // at the end is dropped, and an offset past the end gives an empty result.
    std::vector<int16_t> v;
    for (size_t i = offset; i + 1 < b.size(); i += 2) v.push_back(int16_t(b[i] | b[i + 1] << 8));
    return v;
}

// GoogleTest makes a new fixture for each test, so each has a directory of its own. The usual
// order is to write the sound files, call MakeApplet, then Run, and after that to look at output,
// errors and capture.wav.
class SoundRun : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    // The cd happens in the shell that std::system starts, so the test's own working directory
    // stays as it is and file names in the command are relative to the test's directory.
    bool Sh(const std::string& command) { return std::system(("cd " + dir + " && " + command).c_str()) == 0; }

    void MakeApplet(const std::string& name, const std::string& source,
                    const std::vector<vlpack::PreloadNode>& nodes = {}) {
        // On an assembly error the ASSERT returns from here alone. No applet is written, and the
        // test goes on to a Run that has nothing to load.
        const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + source, name);
        ASSERT_TRUE(chunk.ok) << chunk.error;
        vlpack::AppletBuilder b;
        b.SetVersion(5, 3);
        // This range ties the script's lines to the name main.vl, which is the name the plug-in
        // test expects in its error text, "main.vl:1:".
        b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
        if (!nodes.empty()) b.Preload(nodes);
        const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
        // The stream is a temporary, closed at the end of the statement, so the applet is
        // completely on disk before Run starts the player.
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
    }
    // Runs the player headless with the capture on; its exit status.
    int Run(const std::string& args) {
        // The variables are set for this one command and pass through timeout to the player. A
        // player that hangs is stopped after 60 seconds, and timeout then gives a nonzero status,
        // so a hang fails the test instead of blocking it.
        const std::string command = "VANTALOOM_HEADLESS=1 VANTALOOM_AUDIO_CAPTURE=capture.wav timeout 60 " +
                                    std::string(VL_PLAYER_PATH) + " -QUIET -DEBUGDEVICE @stdout " + args +
                                    " > out.txt 2> err.txt";
        // std::system returns a wait status, not an exit code, hence the macros. A shell that did
        // not exit normally gives -1, which no caller can take for success.
        const int status = std::system(("cd " + dir + " && " + command).c_str());
        // Both files are read whatever the status, and replace the text of an earlier run. Tests
        // can thus stream output and errors into the message of the very assertion that calls Run.
        const auto out = ReadBytes(Path("out.txt")), err = ReadBytes(Path("err.txt"));
        output.assign(out.begin(), out.end());
        errors.assign(err.begin(), err.end());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Must stay declared before dir: members are initialised in declaration order, and dir is a
    // reference obtained from this object.
    vltest::TempDir tempDir{"vlsoundrun"};
    const std::string& dir = tempDir.path();
    std::string output, errors;
};

// A handler that prints its name, "starts" and "time", and sets "ended"
// when it is the end's.
std::string Printer(const char* name, bool end) {
    // r0 holds the event table the handler is given. CALL r1 4 1 calls r1 with the three arguments
    // in r2 to r4 and keeps no result. "ended" is set after the print, so a script that polls it
    // cannot leave before the line is out.
    return std::string(".function ") + name + "\n.params 1\n" +
           "        GETGLOBAL r1 \"debugprint\"\n"
           "        LOADK     r2 \"" + name + "\"\n"
           "        GETTABLE  r3 r0 \"starts\"\n"
           "        GETTABLE  r4 r0 \"time\"\n"
           "        CALL      r1 4 1\n" +
           (end ? "        LOADK     r1 #1\n        SETGLOBAL r1 \"ended\"\n" : "") +
           "        RETURN    r0 1\n.end\n";
}

// Plays with "times" 2, waits for the sample to end, then keeps calling checkevent until the end
// handler has set "ended". EQ with 0 skips the JMP once the two are equal, which is what leaves
// the loop.
const char kPlayTwice[] = R"(
        CLOSURE   r0 onloop
        SETGLOBAL r0 "onloop"
        CLOSURE   r0 onend
        SETGLOBAL r0 "onend"
.line 1
        GETGLOBAL r0 "installeventhandler"
        NEWTABLE  r1
        GETGLOBAL r2 "onloop"
        SETTABLE  r1 "onsampleloop" r2
        GETGLOBAL r2 "onend"
        SETTABLE  r1 "onsampleend" r2
        CALL      r0 2 1
        GETGLOBAL r0 "loadsample"
        LOADK     r1 #1
        LOADK     r2 "beep.wav"
        CALL      r0 3 1
        GETGLOBAL r0 "playsample"
        LOADK     r1 #1
        NEWTABLE  r2
        LOADK     r3 #2
        SETTABLE  r2 "times" r3
        CALL      r0 3 1
        GETGLOBAL r0 "waitsampleend"
        LOADK     r1 #1
        CALL      r0 2 1
loop:   GETGLOBAL r0 "checkevent"
        CALL      r0 1 1
        GETGLOBAL r0 "ended"
        EQ        0 r0 #1
        JMP       loop
        RETURN    r0 1
)";

TEST_F(SoundRun, PlaysASampleTwiceWithItsEvents) {
    // The beep is 0.1 s at 48000 Hz, so 4800 values. A failing sox command skips the test, as
    // there is nothing to play without it.
    if (!Sh("sox -n -r 48000 -b 16 -c 1 beep.wav synth 0.1 square 1000 vol 0.5 2>/dev/null")) {
        GTEST_SKIP() << "sox is not installed";
    }
    // The same sound without a header, as signed 16-bit little-endian values, serves as the
    // reference for the capture.
    ASSERT_TRUE(Sh("sox beep.wav -t raw -e signed -b 16 -L beep.raw"));
    MakeApplet("twice.vla", Printer("onloop", false) + Printer("onend", true) + kPlayTwice);
    ASSERT_EQ(0, Run("twice.vla")) << output << errors;
    // Two starts and 200 ms in all, twice the 0.1 s of the beep.
    EXPECT_NE(std::string::npos, output.find("onend 2 200")) << output;
    EXPECT_NE(std::string::npos, output.find("onloop 1 0")) << output;

    // Twice, at the device's gain: MASTERVOLUME 30 of 64 scales by 15/32.
    const std::vector<int16_t> beep = Values(ReadBytes(Path("beep.raw")), 0);
    // Skips the 44-byte WAV header. The capture is interleaved stereo, so frame f has its left
    // value at 2 * f and its right one at 2 * f + 1.
    const std::vector<int16_t> pcm = Values(ReadBytes(Path("capture.wav")), 44);
    ASSERT_EQ(4800u, beep.size());
    // Counts the silent frames before the sound, as the start is not fixed. This needs the beep's
    // first value to be nonzero after scaling, otherwise the comparison would begin too late.
    size_t first = 0;
    while (first < pcm.size() / 2 && pcm[2 * first] == 0) ++first;
    // Makes sure that both passes fit in the capture, so the loop below stays within pcm.
    ASSERT_LE(first + 2 * beep.size(), pcm.size() / 2);
    // The index wraps at the end of the beep: i = 4800 compares with beep[0] again. The second
    // pass must therefore follow the first without a single frame between them.
    for (size_t i = 0; i < 2 * beep.size(); ++i) {
        const int64_t v = int64_t(beep[i % beep.size()]) * 15;
        // Rounds down, also below zero, where C++ division would round towards zero. For example a
        // value of -1 gives -15, and -((15 + 31) / 32) is -1, while 1 gives 15 / 32 = 0.
        const int16_t expected = int16_t(v >= 0 ? v / 32 : -((-v + 31) / 32));
        ASSERT_EQ(expected, pcm[2 * (first + i)]) << i;
        ASSERT_EQ(expected, pcm[2 * (first + i) + 1]) << i;
    }
    // Past the second pass there must be silence up to the end of the capture, so a third pass
    // would fail here.
    for (size_t i = first + 2 * beep.size(); i < pcm.size() / 2; ++i) ASSERT_EQ(0, pcm[2 * i]) << i;
}

// Loads nothing itself: sample 1 and music 2 have to be there from the preload list. The two
// results land in r1 and r2, right behind debugprint in r0, so they print as its arguments, music
// first.
const char kPreloaded[] = R"(
.line 1
        GETGLOBAL r0 "playsample"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "playmusic"
        LOADK     r1 #2
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "ismusicplaying"
        LOADK     r2 #2
        CALL      r1 2 2
        GETGLOBAL r2 "issampleplaying"
        LOADK     r3 #1
        CALL      r2 2 2
        CALL      r0 3 1
        GETGLOBAL r0 "stopmusic"
        CALL      r0 1 1
        RETURN    r0 1
)";

// The preload list of sample 1 and music 2.
std::vector<vlpack::PreloadNode> SampleAndMusic(const char* sampleFile, const char* musicFile) {
    // The kinds are 4 for a sample and 3 for a music; the ids are the numbers the scripts play
    // them by.
    vlpack::PreloadNode sample;
    sample.kind = 4;
    sample.id = 1;
    sample.name = sampleFile;
    // Copied from the sample so that all other fields are alike; kind, id and name are then
    // replaced.
    vlpack::PreloadNode music = sample;
    music.kind = 3;
    music.id = 2;
    music.name = musicFile;
    return {sample, music};
}

TEST_F(SoundRun, PreloadedSampleAndMusic) {
    if (!Sh("sox -n -r 48000 -b 16 -c 1 beep.wav synth 0.5 sine 440 2>/dev/null")) GTEST_SKIP() << "no sox";
    // One WAV file serves as sample and as music. It lasts 0.5 s, which leaves the script time to
    // find both still playing when it asks.
    MakeApplet("preload.vla", kPreloaded, SampleAndMusic("beep.wav", "beep.wav"));
    ASSERT_EQ(0, Run("preload.vla")) << output << errors;
    EXPECT_NE(std::string::npos, output.find("true true")) << output;
}

// Waits for pattern position 4 and then prints where the music is. The test looks just for "row ",
// as the position may have moved on between the two calls.
const char kModule[] = R"(
.line 1
        GETGLOBAL r0 "openmusic"
        LOADK     r1 #1
        LOADK     r2 "song.mod"
        CALL      r0 3 1
        GETGLOBAL r0 "playmusic"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "waitpatternposition"
        LOADK     r1 #4
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "row"
        GETGLOBAL r2 "getpatternposition"
        CALL      r2 1 2
        CALL      r0 3 1
        RETURN    r0 1
)";

// A module of one pattern whose rows all play a looped constant sample.
std::vector<uint8_t> Module() {
    // 1084 bytes of header, one pattern of 64 rows with 4 channels of 4 bytes (1024), and 2000
    // bytes of sample data. Everything starts as zero, so the order list already points at pattern
    // 0.
    std::vector<uint8_t> m(1084 + 1024 + 2000, 0);
    std::memcpy(m.data(), "song", 4);
    // The first sample record follows the 20-byte title. Lengths are big-endian and count 2-byte
    // words: 0x03E8 is 1000 words, the 2000 bytes at the end of the file. The loop start stays 0.
    uint8_t* s = m.data() + 20;  // sample 1
    s[22] = 0x03, s[23] = 0xE8;  // 1000 words
    s[25] = 64;                  // volume
    s[28] = 0x03, s[29] = 0xE8;  // loop of the whole sample
    m[950] = 1;                  // song length
    std::memcpy(m.data() + 1080, "M.K.", 4);
    // A row takes 16 bytes, and the note goes into its first 4, the first channel. The other three
    // channels stay empty.
    for (int row = 0; row < 64; ++row) {
        uint8_t* n = m.data() + 1084 + size_t(row) * 16;
        // The period is 0x1AC = 428. The sample number is split over two bytes: its high half, 0,
        // sits in the top of n[0] and its low half, 1, in the top of n[2].
        n[0] = 0x01, n[1] = 0xAC, n[2] = 0x10;  // period 428, sample 1
    }
    // A constant level has no zero crossings, so the captured output stays away from zero while
    // the note sounds.
    for (size_t i = 1084 + 1024; i < m.size(); ++i) m[i] = 40;
    return m;
}

TEST_F(SoundRun, PlaysAModule) {
    const std::vector<uint8_t> mod = Module();
    std::ofstream(Path("song.mod"), std::ios::binary)
        .write(reinterpret_cast<const char*>(mod.data()), std::streamsize(mod.size()));
    MakeApplet("module.vla", kModule);
    ASSERT_EQ(0, Run("module.vla")) << output << errors;
    EXPECT_NE(std::string::npos, output.find("row ")) << output;
    const std::vector<int16_t> pcm = Values(ReadBytes(Path("capture.wav")), 44);
    size_t sounding = 0;
    // Counts left and right values separately, so 1000 values are about 500 stereo frames. The
    // check tells sound from silence and does not pin the mix.
    for (int16_t v : pcm) sounding += v != 0;
    EXPECT_GT(sounding, 1000u);
}

// Runs load, open, play, pause and stop in turn, and prints last. The line "silent false"
// therefore shows that none of these calls ended the script.
const char kSilent[] = R"(
.line 1
        GETGLOBAL r0 "loadsample"
        LOADK     r1 #1
        LOADK     r2 "beep.wav"
        CALL      r0 3 1
        GETGLOBAL r0 "openmusic"
        LOADK     r1 #2
        LOADK     r2 "beep.wav"
        CALL      r0 3 1
        GETGLOBAL r0 "playsample"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "playmusic"
        LOADK     r1 #2
        CALL      r0 2 1
        GETGLOBAL r0 "pausemusic"
        CALL      r0 1 1
        GETGLOBAL r0 "stopmusic"
        CALL      r0 1 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "silent"
        GETGLOBAL r2 "issound"
        CALL      r2 1 2
        CALL      r0 3 1
        RETURN    r0 1
)";

TEST_F(SoundRun, NoSoundRunsSilently) {
    // The file exists but holds plain text, so an attempt to decode it as a WAV would fail and
    // show up in the exit status.
    std::ofstream(Path("beep.wav")) << "not even read";
    MakeApplet("silent.vla", kSilent);
    ASSERT_EQ(0, Run("-NOSOUND silent.vla")) << output << errors;
    EXPECT_NE(std::string::npos, output.find("silent false")) << output;
}

}  // namespace

namespace {

// The test plug-in "testsample": SaveSample reaches its saver, NegateFirst
// changes the sample through the plug-in sample table.
const char kPluginSample[] = R"(
.line 1
        GETGLOBAL r0 "createsample"
        LOADK     r1 #1
        NEWTABLE  r2
        LOADK     r3 #1000
        SETTABLE  r2 #0 r3
        LOADK     r3 #-7
        SETTABLE  r2 #1 r3
        LOADK     r3 #22050
        LOADK     r4 #1
        CALL      r0 5 1
        GETGLOBAL r0 "savesample"
        LOADK     r1 #1
        LOADK     r2 "out.smp"
        LOADK     r3 #150
        CALL      r0 4 1
        GETGLOBAL r0 "negatefirst"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "getsampledata"
        LOADK     r1 #1
        CALL      r0 2 2
        GETTABLE  r1 r0 #0
        GETGLOBAL r0 "debugprint"
        LOADK     r2 "first"
        CALL      r0 3 1
        GETGLOBAL r0 "savesample"
        LOADK     r1 #1
        LOADK     r2 "out2.smp"
        LOADK     r3 #151
        CALL      r0 4 1
        RETURN    r0 1
)";

TEST_F(SoundRun, APluginSavesAndChangesASample) {
    MakeApplet("plugin.vla", kPluginSample);
    const std::string plugins = std::string(VL_TEST_PLUGIN_DIR) + "/sound";
    // The exit status is left unchecked because the script is meant to end with an error, at its
    // last savesample. The expectations on the files and the output below decide the test.
    Run("-PLUGINDIR " + plugins + " plugin.vla");
    const std::vector<uint8_t> saved = ReadBytes(Path("out.smp"));
    const std::string text(saved.begin(), saved.end());
    // 4 bytes, 2 frames, mono, 16-bit, 22050 Hz, signed and native, format 150.
    EXPECT_EQ(0u, text.find("4 2 1 16 22050 3 150\n")) << text;
    // The text must be one header line plus exactly 4 bytes, two frames of 16 bits. This also
    // makes the indexing from the end below valid.
    ASSERT_EQ(text.size(), text.find('\n') + 1 + 4);
    // The fourth byte from the end begins the first frame. It is still 1000, as out.smp was saved
    // before negatefirst ran; the -1000 below is read back after it.
    EXPECT_EQ(1000, int16_t(saved[saved.size() - 4] | saved[saved.size() - 3] << 8));
    EXPECT_NE(std::string::npos, output.find("-1000 first")) << output;
    // Format 151 is no plug-in's: the run ends with ERR_UNKNOWNSMPOUT.
    EXPECT_NE(std::string::npos, output.find("main.vl:1: Unknown sample format specified!")) << output;
}

}  // namespace

namespace {

// The test plug-in "testsound": a sample and a music of its own format
// "VLTS", preloaded, play through it.
const char kPluginLoader[] = R"(
.function onmusicend
.params 1
        LOADK     r1 #1
        SETGLOBAL r1 "ended"
        RETURN    r0 1
.end
        CLOSURE   r0 onmusicend
        SETGLOBAL r0 "onmusicend"
.line 1
        GETGLOBAL r0 "installeventhandler"
        NEWTABLE  r1
        GETGLOBAL r2 "onmusicend"
        SETTABLE  r1 "onmusicend" r2
        CALL      r0 2 1
        GETGLOBAL r0 "playsample"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "waitsampleend"
        LOADK     r1 #1
        CALL      r0 2 1
        GETGLOBAL r0 "playmusic"
        LOADK     r1 #2
        CALL      r0 2 1
loop:   GETGLOBAL r0 "waitevent"
        CALL      r0 1 1
        GETGLOBAL r0 "ended"
        EQ        0 r0 #1
        JMP       loop
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "played"
        GETGLOBAL r2 "ismusic"
        LOADK     r3 "m.vlts"
        CALL      r2 2 3
        CALL      r0 4 1
        RETURN    r0 1
)";

// A "VLTS" file of mono 16-bit values at 48000 Hz.
void WriteTestSound(const std::string& path, const std::vector<int16_t>& values) {
    // After the four letters come the rate, 0x0000BB80 = 48000, then 1 channel and 16 bits, each
    // with its low byte first.
    std::vector<uint8_t> b = {'V', 'L', 'T', 'S', 0x80, 0xBB, 0, 0, 1, 0, 16, 0};
    for (uint32_t word : {uint32_t(values.size()), 0u}) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(word >> (8 * i)));
    }
    // The value becomes unsigned before the shift, so negative ones split cleanly: -10000 is
    // 0xD8F0 and is written as F0 D8.
    for (int16_t v : values) b.push_back(uint8_t(v)), b.push_back(uint8_t(uint16_t(v) >> 8));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Where the capture holds values at MASTERVOLUME 30 (a gain of 15/32),
// both sides alike; SIZE_MAX when nowhere.
size_t FindScaled(const std::vector<int16_t>& pcm, const std::vector<int16_t>& values) {
    // Scaled once up front, rounding down as in the beep test: -10000 gives -150000, and -(150031
    // / 32) is -4688. The comparison is exact, so one unit of difference in rounding would make
    // the search fail.
    std::vector<int16_t> want;
    for (int16_t v : values) {
        const int64_t s = int64_t(v) * 15;
        want.push_back(int16_t(s >= 0 ? s / 32 : -((-s + 31) / 32)));
    }
    // Here at counts stereo frames. The sum on the left avoids an unsigned subtraction, which
    // would wrap round if the capture were shorter than the wanted values. The first match is
    // returned.
    for (size_t at = 0; at + want.size() <= pcm.size() / 2; ++at) {
        size_t i = 0;
        while (i < want.size() && pcm[2 * (at + i)] == want[i] && pcm[2 * (at + i) + 1] == want[i]) ++i;
        if (i == want.size()) return at;
    }
    return SIZE_MAX;
}

TEST_F(SoundRun, PreloadsAndPlaysThroughASoundLoaderPlugin) {
    std::vector<int16_t> sample(2400), music(4800);
    // A ramp with steps of 37 that wraps between -10000 and 9999. The music climbs by 11 within a
    // wider range, so neither can be found in the place of the other.
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = int16_t(int(i * 37 % 20000) - 10000);
    for (size_t i = 0; i < music.size(); ++i) music[i] = int16_t(int(i * 11 % 30000) - 15000);
    WriteTestSound(Path("s.vlts"), sample);
    WriteTestSound(Path("m.vlts"), music);
    // The script loads nothing, so sample 1 and music 2 can come just from these preloaded files,
    // whose format the plug-in reads.
    MakeApplet("loader.vla", kPluginLoader, SampleAndMusic("s.vlts", "m.vlts"));
    const std::string plugins = std::string(VL_TEST_PLUGIN_DIR) + "/sound";
    ASSERT_EQ(0, Run("-PLUGINDIR " + plugins + " loader.vla")) << output << errors;
    EXPECT_NE(std::string::npos, output.find("played true Vantaloom test sound")) << output;
    const std::vector<int16_t> pcm = Values(ReadBytes(Path("capture.wav")), 44);
    const size_t first = FindScaled(pcm, sample), second = FindScaled(pcm, music);
    ASSERT_NE(SIZE_MAX, first);
    ASSERT_NE(SIZE_MAX, second);
    // The script waits for the sample's end before it starts the music, so the music may begin at
    // the earliest 2400 frames after the sample did.
    EXPECT_GE(second, first + sample.size());
}

// A one-frame sample loops on all eight channels while the script sits in
// Wait and takes no events. With an OnSampleLoop handler installed every
// pass is a finished-sound event; the queue keeps at most its bound of
// them, so the run's peak resident memory stays near that of the same run
// without the handler (where nothing is queued). The times and peaks are
// printed.
TEST_F(SoundRun, LoopEventsThatNobodyTakesDoNotGrowThePlayer) {
    // Both variants define the onloop function and play the same sounds. They differ in the
    // installeventhandler call alone, so a difference in peak memory comes from the events.
    auto applet = [](bool handler) {
        std::string text = R"(
.function onloop
.params 1
        RETURN    r0 1
.end
        CLOSURE   r0 onloop
        SETGLOBAL r0 "onloop"
.line 1
)";
        if (handler) {
            text += R"(        GETGLOBAL r0 "installeventhandler"
        NEWTABLE  r1
        GETGLOBAL r2 "onloop"
        SETTABLE  r1 "onsampleloop" r2
        CALL      r0 2 1
)";
        }
        // A single frame at 48000 Hz ends a pass 48000 times a second. Over eight channels and 3
        // seconds that makes 48000 * 8 * 3 = 1152000 passes, enough for an unbounded queue to
        // stand out.
        text += R"(        GETGLOBAL r0 "createsample"
        LOADK     r1 #1
        NEWTABLE  r2
        LOADK     r3 #1000
        SETTABLE  r2 #0 r3
        LOADK     r3 #48000
        LOADK     r4 #1
        CALL      r0 5 1
)";
        // The same command eight times over; a "times" of 0 keeps each one looping until the
        // script ends.
        for (int channel = 0; channel < 8; channel++) {
            text += R"(        GETGLOBAL r0 "playsample"
        LOADK     r1 #1
        NEWTABLE  r2
        LOADK     r3 #0
        SETTABLE  r2 "times" r3
        CALL      r0 3 1
)";
        }
        return text + R"(        GETGLOBAL r0 "wait"
        LOADK     r1 #3000
        LOADK     r2 #1
        CALL      r0 3 1
        RETURN    r0 1
)";
    };
    // Index 0 is the run without the handler, the baseline, and index 1 the one with it. Both are
    // needed before the difference can be judged.
    long peak[2] = {};
    for (int handler = 0; handler < 2; handler++) {
        const std::string name = handler ? "loops.vla" : "silent.vla";
        MakeApplet(name, applet(handler != 0));
        const auto start = std::chrono::steady_clock::now();
        // Does not go through Run, because the player is started by the program at
        // VL_PEAKRSS_PATH, which is given the directory, the player and its arguments. No audio
        // capture is asked for here.
        const std::string command = "VANTALOOM_HEADLESS=1 timeout -s KILL 120 '" + std::string(VL_PEAKRSS_PATH) +
                                    "' '" + dir + "' '" + VL_PLAYER_PATH + "' -QUIET " + name +
                                    " > out.txt 2> err.txt";
        ASSERT_EQ(0, std::system(("cd " + dir + " && " + command).c_str()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto err = ReadBytes(Path("err.txt"));
        const std::string errors(err.begin(), err.end());
        // The last occurrence is taken, so text the player itself wrote to the same stream earlier
        // does not get in the way.
        const size_t at = errors.rfind("peak-kib ");
        ASSERT_NE(std::string::npos, at) << errors;
        // The label "peak-kib " is 9 characters long, so the number starts right after it, and
        // strtol stops at the first character that is not a digit.
        peak[handler] = std::strtol(errors.c_str() + at + 9, nullptr, 10);
        std::printf("  %s: %.2f s, peak %.1f MiB\n", handler ? "with OnSampleLoop" : "without a handler", seconds,
                    double(peak[handler]) / 1024.0);
    }
    // Generous: the queue's bound is a few tens of KiB; without it 3 s of
    // loops held about 28 MB in an optimised build.
    EXPECT_LT(peak[1] - peak[0], 12 * 1024) << "KiB";
}

}  // namespace
