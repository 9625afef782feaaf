// The replayer's interface (record size, short images, output forms, song
// position requests, rewinding) and the modules that used to lead it
// outside the module image or the order list: long and overlong loops,
// offsets past the sample, odd song lengths, far jumps, funk on a short
// loop, samples past the image end. Run under the sanitizers, the image
// lying in an allocation of its exact size.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/modbuilder.h"

using namespace modtest;

namespace {

TEST(ModuleInit, SizeFollowsHighestOrderEntryAndShortImagesAreRefused) {
    ModuleBuilder b;
    b.order = {0, 1};
    b.order.resize(128, 0);
    b.order[127] = 3;  // past the song length, still counted
    b.songLength = 2;
    std::vector<uint8_t> image = b.Build();
    ASSERT_EQ(image.size(), 1084u + 4 * 1024);
    EXPECT_EQ(InitModulePlayer(nullptr, image.data(), image.size(), 48000), sizeof(vlModule) + 4 * 3072);

    // One byte short of the patterns: reported, the record left alone.
    std::vector<uint8_t> record(sizeof(vlModule) + 4 * 3072 + 8, 0xAB);
    vlModule* m = reinterpret_cast<vlModule*>(reinterpret_cast<uintptr_t>(record.data() + 7) & ~uintptr_t(7));
    EXPECT_EQ(InitModulePlayer(nullptr, image.data(), image.size() - 1, 48000), 0u);
    EXPECT_EQ(InitModulePlayer(m, image.data(), image.size() - 1, 48000), 0u);
    EXPECT_EQ(InitModulePlayer(m, image.data(), 1083, 48000), 0u);
    EXPECT_EQ(InitModulePlayer(m, image.data(), image.size(), 0), 0u);
    for (uint8_t byte : record) ASSERT_EQ(byte, 0xAB);

    m->moduleData = image.data();
    m->moduleSize = image.size();
    EXPECT_EQ(InitModulePlayer(m, image.data(), image.size(), 48000), 1u);
    EXPECT_EQ(m->patterns, 4);
    EXPECT_EQ(m->songLength, 2);
    EXPECT_EQ(m->speed, 6);
    EXPECT_EQ(m->tempo, 125);
    EXPECT_EQ(m->mixRate, 96000);
    EXPECT_EQ(m->samplesPerTick, 1920);
    EXPECT_EQ(m->patternData, reinterpret_cast<vlModuleNote*>(m + 1));
    EXPECT_EQ(m->moduleData, nullptr);  // the caller restores them
    EXPECT_EQ(m->moduleSize, 0u);
    EXPECT_STREQ(m->title, "vantaloom test");
}

TEST(ModuleInit, PatternNotesAndSampleHeadersAreConverted) {
    ModuleBuilder b;
    b.Sample(3).data = Constant(300, 1);
    b.Sample(3).finetune = 0xF7;  // only the low 4 bits count
    b.Sample(3).volume = 50;
    b.Sample(3).loopStart = 100;
    b.Sample(3).loopLength = 150;
    b.Set(0, 7, 2, {0x123, 0x1F, 0xE, 0x9A});
    Player player(b.Build());
    const vlModule* m = player.module();
    ASSERT_NE(m, nullptr);
    const vlModuleNote& note = m->patternData[7 * 4 + 2];
    EXPECT_EQ(note.period, 0x123);
    EXPECT_EQ(note.sample, 0x1F);
    EXPECT_EQ(note.effect, 0xE);
    EXPECT_EQ(note.param, 0x9A);
    EXPECT_EQ(note.paramHigh, 0x9);
    EXPECT_EQ(note.paramLow, 0xA);
    const vlModuleSample& s = m->samples[3];
    EXPECT_EQ(s.length, 300 * 16384);
    EXPECT_EQ(s.loopStart, 100 * 16384);
    EXPECT_EQ(s.loopLength, 150 * 16384);
    EXPECT_EQ(s.loopEnd, 250 * 16384);
    EXPECT_EQ(s.finetune, 7);
    EXPECT_EQ(s.volume, 50);
    EXPECT_STREQ(s.name, "sample 3");
    // Samples 1 and 2 are empty: sample 3 starts right after the patterns.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(s.data), player.image() + 1084 + 1024);
}

// Four channels of looped constant samples (two of them negative): every
// pair of mixed samples is equal, so each output form is exactly related to
// the stereo 16-bit one.
std::vector<uint8_t> FourChannels() {
    ModuleBuilder b;
    const int values[4] = {64, -100, 30, -7};
    const int volumes[4] = {63, 40, 25, 50};
    for (int c = 0; c < 4; c++) {
        LoopedConstant(b, c + 1, volumes[c], values[c]);
        b.Set(0, 0, c, {428, c + 1});
    }
    return b.Build();
}

TEST(ModuleMix, OutputForms) {
    const size_t frames = 4000;
    Player stereo16(FourChannels()), mono16(FourChannels()), stereo8(FourChannels()), mono8(FourChannels());
    const std::vector<int16_t> s16 = stereo16.Render(frames);
    std::vector<int16_t> m16(frames);
    MixModule(mono16.module(), m16.data(), nullptr, 2, frames, 16, 1);
    std::vector<int8_t> s8(frames * 2), m8(frames);
    MixModule(stereo8.module(), s8.data(), s8.data() + 1, 2, frames, 8, 2);
    MixModule(mono8.module(), m8.data(), nullptr, 1, frames, 8, 1);
    ASSERT_NE(s16[2 * 2000], 0);
    ASSERT_NE(s16[2 * 2000 + 1], 0);
    for (size_t f = 0; f < frames; f++) {
        const int l = s16[2 * f], r = s16[2 * f + 1];
        // 16 bits, 1 channel: a quarter of the four mixed values' sum.
        ASSERT_EQ(m16[f], (l + r) >> 1) << f;
        // 8 bits: the 16-bit result shifted right by 8.
        ASSERT_EQ(s8[2 * f], l >> 8) << f;
        ASSERT_EQ(s8[2 * f + 1], r >> 8) << f;
        ASSERT_EQ(m8[f], m16[f] >> 8) << f;
    }
}

TEST(ModuleMix, NoLeftOutputAdvancesWithoutStoring) {
    Player skipped(FourChannels()), played(FourChannels());
    std::vector<int16_t> sentinel(6000, 0x5A5A);
    MixModule(skipped.module(), nullptr, sentinel.data(), 2, 3000, 16, 2);
    for (int16_t v : sentinel) ASSERT_EQ(v, 0x5A5A);
    const std::vector<int16_t> after = skipped.Render(2000);
    const std::vector<int16_t> whole = played.Render(5000);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), whole.begin() + 2 * 3000));
}

TEST(ModuleMix, SecondInitRewinds) {
    Player player(MarkerModule(2, {0, 1}).Build());
    const std::vector<int16_t> first = player.Render(80000);
    EXPECT_NE(player.module()->position, 0);
    ASSERT_EQ(InitModulePlayer(player.module(), player.image(), player.size(), 48000), 1u);
    EXPECT_EQ(player.Render(80000), first);
}

TEST(ModuleMix, PendingJumpMovesTheSongBeforeTheNextBlock) {
    struct JumpCase {
        int position, row;
        PlayedRow expected;
    };
    const JumpCase cases[] = {{1, 5, {1, 5}}, {0, 40, {0, 40}}, {200, 5, {0, 5}}, {1, 70, {1, 0}}};
    for (const JumpCase& c : cases) {
        Player player(MarkerModule(2, {0, 1}).Build());
        Rendered r;
        auto block = [&](size_t frames) {
            const std::vector<int16_t> pcm = player.Render(frames);
            r.pcm.s.insert(r.pcm.s.end(), pcm.begin(), pcm.end());
        };
        block(3 * kTick);  // rows 0 and 1; the next tick starts the next block
        player.module()->jumpPending = 1;
        player.module()->jumpPosition = uint8_t(c.position);
        player.module()->jumpRow = uint8_t(c.row);
        block(3 * kTick);
        EXPECT_EQ(player.module()->jumpPending, 0);
        EXPECT_EQ(Rows(r, 0, 4), Cat(Seq(0, {0, 1}), {c.expected, {c.expected.pattern, c.expected.row + 1}}))
            << c.position << "/" << c.row;
    }
}

// --- modules that reach past their data ------------------------------------

// The sample's bytes lie last in the image, so a read past them is a read
// past the allocation.
TEST(ModuleBounds, LongLoopedSampleKeepsPlaying) {
    ModuleBuilder b;
    SampleDef& s = b.Sample(1);
    s.data = Square(131070, 7, 50);  // 65535 words, the most a header holds
    s.loopStart = 0;
    s.loopLength = 131070;
    b.Set(0, 0, 0, {113, 1});  // the highest pitch: one pass in about 4.1 s
    Player player(b.Build());
    const Pcm pcm{player.Render(48000 * 6)};
    for (size_t second = 1; second < 6; second++)
        EXPECT_GT(pcm.Transitions(48000 * second, 48000 * second + 4800, kRight), 100) << second;
}

TEST(ModuleBounds, LoopPastTheSampleEndsAtItsLastByte) {
    ModuleBuilder b;
    SampleDef& big = b.Sample(1);
    big.data = Constant(64, 20);
    big.loopStart = 120000;  // start and end far past the sample
    big.loopLength = 120000;
    SampleDef& s = b.Sample(2);
    s.data = Square(1000, 3, 50);
    s.loopStart = 800;
    s.loopLength = 1000;  // to byte 1800 of a 1000-byte sample
    b.Set(0, 0, 0, {214, 2});
    b.Set(0, 0, 1, {214, 1});
    Player player(b.Build());
    ASSERT_NE(player.module(), nullptr);
    EXPECT_EQ(player.module()->samples[2].loopEnd, 1000 * 16384);
    EXPECT_EQ(player.module()->samples[2].loopLength, 200 * 16384);
    EXPECT_EQ(player.module()->samples[1].loopLength, 0);
    const Pcm pcm{player.Render(48000)};
    EXPECT_GT(pcm.Transitions(40000, 44000, kRight), 50);  // still looping
    EXPECT_EQ(pcm.MaxAbs(40000, 48000, kLeft), 0);          // played once, ended
}

TEST(ModuleBounds, OffsetPastTheSample) {
    ModuleBuilder b;
    b.Sample(1).data = Constant(1000, 64);  // not looped: falls silent
    LoopedConstant(b, 2, 63, 32);           // looped: wraps into its loop
    b.Sample(2).loopStart = 1000;
    b.Sample(2).loopLength = 1000;
    b.Set(0, 0, 0, {428, 1, 0x9, 0xFF});
    b.Set(0, 0, 1, {428, 2, 0x9, 0xFF});
    const Rendered r = RenderTicks(b.Build(), 3);
    EXPECT_EQ(r.pcm.MaxAbs(0, r.pcm.frames(), kRight), 0);
    EXPECT_EQ(r.Left(0, 0), Level(32, 63));
    EXPECT_EQ(r.Left(2), Level(32, 63));
}

TEST(ModuleBounds, SongLengthsZeroAndAbove128) {
    // Length 0 plays the first position over and over.
    ModuleBuilder zero = MarkerModule(2, {0, 1});
    zero.songLength = 0;
    const Rendered z = RenderTicks(zero.Build(), 67);
    EXPECT_EQ(Rows(z, 62, 4), Seq(0, {62, 63, 0, 1}));

    // Length 200 plays the 128 positions of the order list: 127 one-row
    // positions (a break on row 0), then pattern 1, then position 0 again.
    ModuleBuilder over = MarkerModule(2, {});
    over.order.assign(128, 0);
    over.order[127] = 1;
    over.songLength = 200;
    over.Set(0, 0, 2, {0, 0, 0xD, 0});
    const Rendered o = RenderTicks(over.Build(), 127 + 64 + 2);
    EXPECT_EQ(Rows(o, 125, 3), Cat(Seq(0, {0, 0}), Seq(1, {0})));
    EXPECT_EQ(Rows(o, 127 + 62, 4), Cat(Seq(1, {62, 63}), Seq(0, {0, 0})));
}

TEST(ModuleBounds, JumpBeyondTheSongGoesToPosition0) {
    ModuleBuilder b = MarkerModule(2, {0, 1});
    b.Set(0, 2, 2, {0, 0, 0xD, 0});
    b.Set(1, 1, 2, {0, 0, 0xB, 0x7F});
    const Rendered r = RenderTicks(b.Build(), 8);
    EXPECT_EQ(Rows(r, 0, 7), Cat(Cat(Seq(0, {0, 1, 2}), Seq(1, {0, 1})), Seq(0, {0, 1})));
}

TEST(ModuleBounds, FunkStaysInsideAShortLoop) {
    ModuleBuilder b;
    SampleDef& s = b.Sample(1);
    s.data = Constant(10, 0x11);
    s.loopStart = 6;
    s.loopLength = 8;  // cut to bytes 6..9
    b.Set(0, 0, 0, {428, 1, 0xE, 0xFF});  // funk speed 15: a step every row
    b.Set(0, 1, 0, {0, 0, 0xF, 0x01});
    Player player(b.Build());
    const uint8_t* bytes = reinterpret_cast<uint8_t*>(player.module()->samples[1].data);
    for (int ticks = 0; ticks < 16; ticks++) {
        player.Render(kTick);
        for (int i = 0; i < 6; i++) ASSERT_EQ(bytes[i], 0x11) << ticks;
    }
    // From row 1 on, one row a tick: bytes 7, 8, 9, 6, 7, 8, 9, 6, 7 are
    // inverted in turn, 7 three times.
    EXPECT_EQ(bytes[6], 0x11);
    EXPECT_EQ(bytes[7], 0xEE);
    EXPECT_EQ(bytes[8], 0x11);
    EXPECT_EQ(bytes[9], 0x11);
}

TEST(ModuleBounds, SamplesPastTheImageEnd) {
    ModuleBuilder b;
    b.Sample(1).data = Constant(1000, 64);
    b.Sample(2).data = Constant(500, 64);
    b.Set(0, 0, 0, {428, 1});
    b.Set(0, 0, 1, {428, 2});
    std::vector<uint8_t> image = b.Build();
    image.resize(image.size() - 500 - 600);  // sample 1 keeps 400 bytes
    Player player(image);
    ASSERT_NE(player.module(), nullptr);
    EXPECT_EQ(player.module()->samples[1].length, 400 * 16384);
    EXPECT_EQ(player.module()->samples[2].length, 0);
    EXPECT_EQ(player.module()->samples[2].data, nullptr);
    const Pcm pcm{player.Render(6000)};
    EXPECT_EQ(pcm.At(kTick, kRight), Level(64, 63));
    // 400 bytes: 4593 mixed samples after the first tick.
    EXPECT_EQ(pcm.At(3255, kRight), Level(64, 63));
    EXPECT_EQ(pcm.At(3257, kRight), 0);
    EXPECT_EQ(pcm.MaxAbs(0, 6000, kLeft), 0);
}

TEST(ModuleBounds, PeriodsOutsideTheTableTakeTheNearestEntry) {
    ModuleBuilder b;
    LoopedConstant(b, 1, 63);
    b.Set(0, 0, 0, {431, 1});
    b.Set(0, 0, 1, {4095, 1});
    b.Set(0, 0, 2, {1, 1});
    b.Set(0, 0, 3, {114, 1, 0x0, 0x37});  // arpeggio above the top note
    const Rendered r = RenderTicks(b.Build(), 3);
    EXPECT_EQ(r.AfterTick(0).channels[0].period, 428);
    EXPECT_EQ(r.AfterTick(0).channels[1].period, 856);
    EXPECT_EQ(r.AfterTick(0).channels[2].period, 113);
    EXPECT_EQ(r.AfterTick(0).channels[3].step, r.AfterTick(0).channels[2].step);
}

}  // namespace
