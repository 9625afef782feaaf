// Row timing against an independent player: a built module with speed and
// tempo changes, pattern breaks and a position jump is rendered by the
// replayer and by openmpt123 (nearest-sample mixing, 48 kHz, 16 bits), and
// every note must start within one tick of the same note there.
//
// The replayer reads the first row one tick after the start (openmpt123 at
// once), so its note times are compared one tick (960 frames) earlier.
// Sides differ between the two players, so both sides are taken together.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/modbuilder.h"
#include "support/tempdir.h"

using namespace modtest;

namespace {

// Notes at the rows given, each a short burst with silence after it, on
// the four channels in turn; effects ride on the notes.
ModuleBuilder TimingModule() {
    ModuleBuilder b;
    b.Sample(1).data = Constant(100, 90);  // about 575 frames at period 428
    b.order = {0, 1, 2, 3};
    int channel = 0;
    auto note = [&](int pattern, int row, int effect = 0, int param = 0) {
        b.Set(pattern, row, channel, {428, 1, effect, param});
        channel = (channel + 1) % 4;
    };
    note(0, 0, 0xF, 0x03);   // speed 3
    note(0, 4);
    note(0, 8, 0xF, 0x8C);   // tempo 140
    note(0, 12);
    note(0, 16, 0xD, 0x10);  // break to row 10 of position 1
    note(1, 10);
    note(1, 13);
    note(1, 14, 0xF, 0x02);  // speed 2
    note(1, 18);
    note(1, 22, 0xB, 0x03);  // jump over position 2
    note(2, 0);              // never played
    note(3, 0);
    note(3, 3, 0xF, 0xA0);   // tempo 160
    note(3, 6);
    note(3, 9, 0xF, 0x04);   // speed 4
    note(3, 12, 0xD, 0x00);  // back to the start
    return b;
}

// Frames where the sound starts after at least 200 frames of silence.
std::vector<size_t> Onsets(const std::vector<int16_t>& stereo) {
    std::vector<size_t> out;
    size_t quiet = 200;
    for (size_t f = 0; f < stereo.size() / 2; f++) {
        const int level = std::abs(stereo[2 * f]) + std::abs(stereo[2 * f + 1]);
        if (level > 500) {
            if (quiet >= 200) out.push_back(f);
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return out;
}

// The 16-bit stereo samples of a canonical RIFF WAVE file's data chunk.
std::vector<int16_t> ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const size_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | size_t(bytes[at + 7]) << 24;
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            const size_t end = std::min(bytes.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2) out.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

TEST(ModuleTiming, NotesStartWithinOneTickOfOpenmpt123) {
    if (std::system("openmpt123 --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "SKIPPED LOUDLY: openmpt123 is not installed (scripts/deps.sh installs it)";
    vltest::TempDir dir("vlmodtiming");
    const std::string module = dir.path() + "/timing.mod";
    const std::vector<uint8_t> image = TimingModule().Build();
    {
        std::ofstream out(module, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    const std::string command = "openmpt123 --render --samplerate 48000 --no-float --filter 1 --force -q '" +
                                module + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<int16_t> theirs = ReadWav(module + ".wav");
    ASSERT_GT(theirs.size(), 48000u);

    Player player(image);
    ASSERT_NE(player.module(), nullptr);
    const std::vector<int16_t> ours = player.Render(theirs.size() / 2);

    const std::vector<size_t> a = Onsets(ours), b = Onsets(theirs);
    // The 15 notes of the song (not the one of the skipped pattern) and the
    // first one again when the song starts over.
    ASSERT_GE(a.size(), 16u);
    ASSERT_GE(b.size(), 16u);
    for (size_t i = 0; i < 16; i++) {
        const long diff = long(a[i]) - long(kTick) - long(b[i]);
        // The shortest tick of the song is 750 frames (tempo 160).
        EXPECT_LE(std::labs(diff), 750) << "note " << i << ": ours " << a[i] << ", openmpt123 " << b[i];
    }
}

}  // namespace
