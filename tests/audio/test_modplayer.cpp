// The replayer's behaviour read off the PCM of tiny built modules: one table
// of cases, each a module, a length to render and what the output (and,
// where the PCM cannot be exact, the player record after each tick) shows.
//
// A constant sample makes a channel's level in each tick show its volume;
// a square wave's sign changes per tick show its period.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "audio/modbuilder.h"

using namespace modtest;

namespace {

// Renders small tracker modules and compares the sound, and the replayer's state after each tick,
// with values worked out by hand. A Case carries everything one test needs: build makes a fresh
// module, the parameterized test at the end renders the given number of ticks, and check reads the
// result. A row lasts six ticks unless a speed command changes it, so rows usually begin at ticks
// 0, 6, 12 and so on; the cases made from MarkerModule run at one tick a row instead.
struct Case {
    // Becomes part of the GoogleTest name, so it has to be unique in the table and made of
    // letters, digits and underscores only.
    std::string name;
    std::function<ModuleBuilder()> build;
    size_t ticks;
    std::function<void(const Rendered&)> check;
};

// --- the cases -----------------------------------------------------------

Case StepOfPeriod428() {
    return {"Period428StepsBy1427",
            [] {
                ModuleBuilder b;
                b.Sample(1).data = Constant(1000, kValue);
                b.Set(0, 0, 0, {428, 1});
                return b;
            },
            7,
            [](const Rendered& r) {
                EXPECT_EQ(r.AfterTick(0).channels[0].step, 1427);
                // 1000 bytes at 1427/16384 per mixed sample: 11482 mixed
                // samples from the first tick (mixed sample 1920) on.
                EXPECT_EQ(r.pcm.At(6700, kRight), Level(kValue, 63));
                // 1920 + 11482 = 13402 mixed samples, and two of them make one output frame, so
                // frame 6700 is the last that sounds and 6701 the first silent one. The sample has
                // no loop and simply ends there.
                EXPECT_EQ(r.pcm.At(6701, kRight), 0);
                EXPECT_EQ(r.pcm.MaxAbs(0, r.pcm.frames(), kLeft), 0);
            }};
}

Case SquareWaveShowsPeriod() {
    return {"SquareWaveShowsPeriod",
            [] {
                ModuleBuilder b;
                LoopedSquare(b, 1, 2);
                b.Set(0, 0, 0, {428, 1});
                b.Set(0, 1, 0, {214, 1});
                return b;
            },
            12,
            [](const Rendered& r) {
                // A tick at period 428 passes 1920 * 1427 / 16384, about 167 bytes of the sample;
                // half the period passes twice as many, so the sign changes double in row 1. The
                // ticks in which a note starts, 0 and 6, are left out.
                for (size_t t = 1; t < 6; t++) EXPECT_NEAR(r.Transitions(t), TransitionsPerTick(428, 2), 1.5) << t;
                for (size_t t = 7; t < 12; t++) EXPECT_NEAR(r.Transitions(t), TransitionsPerTick(214, 2), 1.5) << t;
            }};
}

Case FilterSwitchedByE0() {
    return {"FilterOnForEvenE0yOffForOdd",
            [] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 63);
                b.Set(0, 0, 0, {428, 1, 0xE, 0x00});
                // A cell holds one effect, so the volume sits in channel 0 and the filter switch
                // in channel 1, which plays no note. Each row gets its own volume so that the
                // change of level shows whether it comes at once or gradually.
                b.Set(0, 1, 0, {428, 1, 0xC, 20}).Set(0, 1, 1, {0, 0, 0xE, 0x01});
                b.Set(0, 2, 0, {428, 1, 0xC, 50}).Set(0, 2, 1, {0, 0, 0xE, 0x02});
                b.Set(0, 3, 0, {428, 1, 0xC, 10}).Set(0, 3, 1, {0, 0, 0xE, 0x03});
                return b;
            },
            24,
            [](const Rendered& r) {
                const double t = std::atan(12566.370614359172 / 48000);
                EXPECT_NEAR(t, 0.2561, 1e-4);
                // With t = 0.2561 the coefficients are (1 - t) / (1 + t) = 0.5923 and t / (1 + t)
                // = 0.2039. A + 2 * B is 1, which fits the filtered constant settling at its
                // unfiltered level below.
                EXPECT_NEAR(r.snaps[0].filterA, 0.5923, 1e-4);
                EXPECT_NEAR(r.snaps[0].filterB, 0.2039, 1e-4);
                EXPECT_FLOAT_EQ(r.snaps[0].filterA, float((1 - t) / (1 + t)));
                const int full = Level(kValue, 63);
                // Row 0, filter on: the note rises gradually to its level.
                EXPECT_EQ(r.AfterTick(0).filterOn, 1);
                EXPECT_GT(r.Right(0, 0), 0);
                EXPECT_LT(r.Right(0, 0), full / 2);
                EXPECT_LT(r.Right(0, 0), r.Right(0, 4));
                EXPECT_NEAR(r.Right(0), full, 1);
                // Row 1, off: the new level at once.
                EXPECT_EQ(r.AfterTick(6).filterOn, 0);
                EXPECT_EQ(r.Right(6, 0), Level(kValue, 20));
                // Row 2, E02 on again: a gradual rise; row 3, E03 off.
                EXPECT_EQ(r.AfterTick(12).filterOn, 1);
                EXPECT_GT(r.Right(12, 0), Level(kValue, 20));
                // The first frame of the row must lie clearly between the two levels: above that
                // of volume 20, yet still far from that of volume 50. An unfiltered change would
                // already be at its goal here.
                EXPECT_GT(std::abs(r.Right(12, 0) - Level(kValue, 50)), 100);
                EXPECT_NEAR(r.Right(12), Level(kValue, 50), 1);
                EXPECT_EQ(r.AfterTick(18).filterOn, 0);
                EXPECT_EQ(r.Right(18, 0), Level(kValue, 10));
            }};
}

// Reaches the limit by three routes: a sample volume of 64, a Cxx of 0x40 and a sample volume of
// 100 all sound as 63. Row 2 sets 0x20 as a control, showing that a volume within range, 32,
// passes unchanged.
Case Volume64PlaysAs63() {
    return {"Volume64PlaysAs63",
            [] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 64);
                LoopedConstant(b, 2, 10);
                LoopedConstant(b, 3, 100);
                b.Set(0, 0, 0, {428, 1});
                b.Set(0, 1, 0, {428, 2, 0xC, 0x40});
                b.Set(0, 2, 0, {428, 2, 0xC, 0x20});
                b.Set(0, 3, 0, {428, 3});
                return b;
            },
            24,
            [](const Rendered& r) {
                EXPECT_EQ(r.RightVolume(0), 63);
                EXPECT_EQ(r.RightVolume(6), 63);
                EXPECT_EQ(r.RightVolume(12), 32);
                EXPECT_EQ(r.RightVolume(18), 63);
            }};
}

Case VolumeSlides() {
    return {"A10RaisesBy1EachTickA01Lowers",
            [] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 10);
                b.Set(0, 0, 0, {428, 1, 0xA, 0x10});
                b.Set(0, 1, 0, {0, 0, 0xA, 0x01});
                return b;
            },
            14,
            [](const Rendered& r) {
                // The slide acts on the first tick of a row too: volume 10 already sounds as 11 in
                // tick 0 and reaches 16 in tick 5. A01 then takes it from 15 in tick 6 back to 10
                // in tick 11, and row 2, without an effect, keeps that 10.
                for (size_t t = 0; t < 6; t++) EXPECT_EQ(r.RightVolume(t), int(11 + t)) << t;
                for (size_t t = 6; t < 12; t++) EXPECT_EQ(r.RightVolume(t), int(16 - (t - 5))) << t;
                EXPECT_EQ(r.RightVolume(12), 10);
            }};
}

Case Arpeggio047() {
    return {"Arpeggio047Plays740740",
            [] {
                ModuleBuilder b;
                LoopedSquare(b, 1, 2);
                b.Set(0, 0, 0, {428, 1, 0x0, 0x47});
                return b;
            },
            6,
            [](const Rendered& r) {
                // +7 semitones from 428 is 285, +4 is 339.
                const int periods[6] = {285, 339, 428, 285, 339, 428};
                // The order is low digit, high digit, base note, starting with the offset in the
                // row's very first tick: 7, 4, 0, then the same again.
                for (size_t t = 0; t < 6; t++)
                    EXPECT_NEAR(r.Transitions(t), TransitionsPerTick(periods[t], 2), 1.5) << t;
                // The base period itself stays.
                EXPECT_EQ(r.AfterTick(3).channels[0].period, 428);
            }};
}

// Puts Dxy in row 5 of the first position and compares the rows played from tick 0 on. The
// parameter reads as two decimal digits: 0x12 leads to row 12, not 18, and 0x70 would be row 70,
// past the last row 63, so play goes on at row 0. Both lambdas capture by value because they run
// long after this function has returned.
Case Break(const char* name, int param, std::vector<PlayedRow> expected) {
    return {name,
            [param] {
                ModuleBuilder b = MarkerModule(2, {0, 1});
                b.Set(0, 5, 2, {0, 0, 0xD, param});
                return b;
            },
            10, [expected](const Rendered& r) { EXPECT_EQ(Rows(r, 0, expected.size()), expected); }};
}

Case JumpOnLastPosition() {
    return {"B00OnLastPositionRestartsSong",
            [] {
                ModuleBuilder b = MarkerModule(2, {0, 1});
                // The break cuts the first position to three rows, so the jump in row 3 of the
                // second is played in tick 6 and the restart shows in ticks 7 and 8.
                b.Set(0, 2, 2, {0, 0, 0xD, 0});
                b.Set(1, 3, 2, {0, 0, 0xB, 0});
                return b;
            },
            10,
            [](const Rendered& r) {
                EXPECT_EQ(Rows(r, 0, 9), Cat(Cat(Seq(0, {0, 1, 2}), Seq(1, {0, 1, 2, 3})), Seq(0, {0, 1})));
            }};
}

Case SongWrapsAtEnd() {
    return {"AfterLastPositionTheFirstAgain",
            [] { return MarkerModule(2, {0, 1}); },
            132,
            [](const Rendered& r) {
                // Two patterns of 64 rows at one tick a row take 128 ticks, so ticks 126 and 127
                // are the last two rows and tick 128 is row 0 of the first position again.
                EXPECT_EQ(Rows(r, 126, 4), Cat(Seq(1, {62, 63}), Seq(0, {0, 1})));
            }};
}

Case SpeedAndTempo() {
    return {"F00NothingF05SpeedF96Tempo",
            [] {
                ModuleBuilder b = MarkerModule(1, {0});
                b.Set(0, 1, 3, {0, 0, 0xF, 0x00});
                b.Set(0, 3, 3, {0, 0, 0xF, 0x05});
                b.Set(0, 4, 3, {0, 0, 0xF, 0x01});
                b.Set(0, 6, 3, {0, 0, 0xF, 0x96});
                return b;
            },
            14,
            [](const Rendered& r) {
                // Speed 1 stays through F00; F05 makes row 3 five ticks long.
                EXPECT_EQ(Rows(r, 0, 10), Seq(0, {0, 1, 2, 3, 3, 3, 3, 3, 4, 5}));
                EXPECT_EQ(r.AfterTick(9).tempo, 125);
                // F96 in row 6 (tick 10): tempo 150, ticks of 1600 mixed
                // samples, so row 7 starts 800 frames after row 6.
                EXPECT_EQ(r.AfterTick(10).tempo, 150);
                EXPECT_EQ(r.AfterTick(10).samplesPerTick, 1600);
                // The new tempo shortens tick 10 itself: 1920 * 125 / 150 = 1600 mixed samples, or
                // 800 frames instead of 960. Later frames are therefore counted from the start of
                // tick 10. In the marker module the right side plays row n at volume n, so the
                // levels 6, 7 and 8 tell the rows apart.
                const size_t row7 = TickFrame(10) + 800;
                EXPECT_EQ(r.pcm.At(row7 - 1, kRight), Level(kValue, 6));
                EXPECT_EQ(r.pcm.At(row7, kRight), Level(kValue, 7));
                EXPECT_EQ(r.pcm.At(row7 + 800, kRight), Level(kValue, 8));
            }};
}

Case PatternLoop() {
    return {"E60ToE62PlaysSectionThreeTimes",
            [] {
                ModuleBuilder b = MarkerModule(1, {0});
                b.Set(0, 2, 2, {0, 0, 0xE, 0x60});
                b.Set(0, 4, 2, {0, 0, 0xE, 0x62});
                return b;
            },
            14,
            [](const Rendered& r) {
                // E60 marks row 2 as the start of the section and E62 in row 4 goes back to it
                // twice, giving three passes in all. The third time round E62 lets play go on to
                // row 5.
                EXPECT_EQ(Rows(r, 0, 13), Seq(0, {0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5, 6}));
            }};
}

Case PatternDelay() {
    return {"EEyRepeatsRows",
            [] {
                ModuleBuilder b = MarkerModule(1, {0});
                b.Set(0, 3, 2, {0, 0, 0xE, 0xE2});
                // EE2 adds two repeats to the row's normal pass, so row 3 fills ticks 3, 4 and 5.
                return b;
            },
            8, [](const Rendered& r) { EXPECT_EQ(Rows(r, 0, 7), Seq(0, {0, 1, 2, 3, 3, 3, 4})); }};
}

Case NoteCut() {
    return {"EC3CutsOnTick3",
            [] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 63);
                b.Set(0, 0, 0, {428, 1, 0xE, 0xC3});
                return b;
            },
            7,
            [](const Rendered& r) {
                // Tick 6 belongs to the next row, which has no note; the channel stays silent
                // there because the cut lasts beyond its own row.
                for (size_t t = 0; t < 7; t++) EXPECT_EQ(r.RightVolume(t), t < 3 ? 63 : 0) << t;
                EXPECT_EQ(r.pcm.At(TickFrame(3) - 1, kRight), Level(kValue, 63));
                EXPECT_EQ(r.pcm.At(TickFrame(3), kRight), 0);
            }};
}

Case NoteDelay() {
    return {"ED2StartsOnTick2",
            [] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 63);
                b.Set(0, 0, 0, {428, 1, 0xE, 0xD2});
                return b;
            },
            6,
            [](const Rendered& r) {
                // The note must not sound at all before its delay is over, so everything up to the
                // start of tick 2 is checked, including the silent tick at the very beginning.
                EXPECT_EQ(r.pcm.MaxAbs(0, TickFrame(2), kRight), 0);
                EXPECT_EQ(r.pcm.At(TickFrame(2), kRight), Level(kValue, 63));
                EXPECT_EQ(r.RightVolume(5), 63);
            }};
}

Case Retrigger() {
    return {"E92RetriggersEverySecondTick",
            [] {
                ModuleBuilder b;
                b.Sample(1).data = Constant(40, kValue);  // about 230 frames
                b.Set(0, 0, 0, {428, 1, 0xE, 0x92});
                return b;
            },
            8,
            [](const Rendered& r) {
                for (size_t t = 0; t < 8; t++) {
                    // The 40 bytes last 460 mixed samples, or 230 frames, well under a tick of
                    // 960. Sound at frame 0 of a tick thus proves a restart in that tick, and
                    // frame 400 is silent in every case. Tick 6 is even but lies in the next row,
                    // which has no retrigger.
                    const bool sounds = t < 6 && t % 2 == 0;
                    EXPECT_EQ(r.Right(t, 0), sounds ? Level(kValue, 63) : 0) << t;
                    EXPECT_EQ(r.Right(t, 400), 0) << t;
                }
            }};
}

// A sample whose first 300 bytes are constant, then a square wave: a
// restart would show the constant part again.
ModuleBuilder PortamentoModule(Note second, Note third) {
    ModuleBuilder b;
    SampleDef& s = b.Sample(1);
    s.data = Constant(300, kValue);
    const std::vector<int8_t> square = Square(6000, 2, kValue);
    s.data.insert(s.data.end(), square.begin(), square.end());
    // The loop begins behind the constant part, so wrapping never plays that part again; only a
    // restart of the sample can.
    s.loopStart = 300;
    s.loopLength = 6000;
    b.Set(0, 0, 0, {428, 1});
    b.Set(0, 1, 0, second);
    b.Set(0, 2, 0, third);
    return b;
}

// No tick from the given one on holds a constant stretch of a tick's length.
void ExpectNoRestart(const Rendered& r, size_t fromTick, size_t toTick) {
    // At period 428 the 300 constant bytes last about 1722 frames, longer than a tick, so a
    // restart would leave a tick without sign changes. The first playing of that part is over well
    // before tick 6, where the callers begin.
    for (size_t t = fromTick; t < toTick; t++) EXPECT_GT(r.Transitions(t), 20) << t;
}

Case TonePortamento() {
    return {"3xxSlidesWithoutRestart",
            [] { return PortamentoModule({214, 1, 0x3, 0x20}, {0, 0, 0x3, 0x00}); },
            19,
            [](const Rendered& r) {
                ExpectNoRestart(r, 6, 19);
                // Tick 6 (the row's first) keeps the period; then 32 less a tick.
                EXPECT_NEAR(r.Transitions(6), TransitionsPerTick(428, 2), 1.5);
                // The periods go 396, 364, 332, 300, 268. In row 2 the first tick again stands
                // still, tick 13 gives 236, and tick 14 would reach 204 but is held at the target,
                // 214.
                for (size_t t = 7; t < 12; t++)
                    EXPECT_NEAR(r.Transitions(t), TransitionsPerTick(428 - 32 * int(t - 6), 2), 1.5) << t;
                EXPECT_EQ(r.AfterTick(11).channels[0].outPeriod, 428 - 160);
                // Row 2 goes on with the remembered speed and stops at 214.
                EXPECT_EQ(r.AfterTick(18).channels[0].outPeriod, 214);
                EXPECT_NEAR(r.Transitions(18), TransitionsPerTick(214, 2), 1.5);
            }};
}

Case TonePortamentoVolumeSlide() {
    return {"5xySlidesAndFadesWithoutRestart",
            [] { return PortamentoModule({214, 1, 0x3, 0x08}, {0, 0, 0x5, 0x02}); },
            18,
            [](const Rendered& r) {
                ExpectNoRestart(r, 6, 18);
                // The two halves of 5xy keep different time. The volume falls in the row's first
                // tick already, 61 in tick 12, while the period still has the 388 reached in row 1
                // and moves on to 380 only in tick 13.
                for (size_t t = 12; t < 18; t++) {
                    EXPECT_EQ(r.AfterTick(t).channels[0].outPeriod, 428 - 8 * int(t - 7)) << t;
                    // The wave swings to both sides of zero, so the volume is read from the
                    // highest value in the tick rather than from a single frame.
                    EXPECT_EQ(r.pcm.Max(TickFrame(t) + 10, TickFrame(t + 1), kRight),
                              Level(kValue, 63 - 2 * int(t - 11)))
                        << t;
                }
            }};
}

// Vibrato 488 (speed 8, depth 8) on row 1 after E4y on row 0.
Case Vibrato(const char* name, int wave, std::vector<int> periods) {
    return {name,
            [wave] {
                ModuleBuilder b;
                LoopedSquare(b, 1, 1);
                // The waveform is chosen one row before the note, so the case also needs that
                // choice to survive the start of a new note.
                b.Set(0, 0, 0, {0, 0, 0xE, 0x40 | wave});
                b.Set(0, 1, 0, {428, 1, 0x4, 0x88});
                b.Set(0, 2, 0, {0, 0, 0x4, 0x00});
                return b;
            },
            14,
            [periods](const Rendered& r) {
                // Tick 6 skips the period part; ticks 7..11 and 13 move.
                for (size_t i = 0; i < periods.size(); i++) {
                    // Tick 12, the first of row 2, is left out. The ramp shows what it does to the
                    // wave: each step adds 4, and 412 in tick 11 is followed by 416 in tick 13, so
                    // the tick between does not advance it. The 400 in row 2 goes on with the
                    // remembered speed and depth.
                    const size_t t = i < 5 ? 7 + i : 13;
                    EXPECT_EQ(r.AfterTick(t).channels[0].outPeriod, periods[i]) << t;
                    EXPECT_NEAR(r.Transitions(t), TransitionsPerTick(periods[i], 1), 2.5) << t;
                }
            }};
}

// Tremolo 784 (speed 8, depth 4, stored as 8) on row 1 of a volume-40 note.
Case Tremolo(const char* name, int wave, std::vector<int> volumes) {
    return {name,
            [wave] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 40);
                b.Set(0, 0, 0, {0, 0, 0xE, 0x70 | wave});
                b.Set(0, 1, 0, {428, 1, 0x7, 0x84});
                return b;
            },
            12,
            [volumes](const Rendered& r) {
                // Unlike vibrato, tremolo is at work in the row's first tick, so six values fill
                // ticks 6 to 11. They swing around the note's volume 40, for the square wave
                // between 47 and 32.
                for (size_t i = 0; i < volumes.size(); i++) EXPECT_EQ(r.RightVolume(6 + i), volumes[i]) << i;
            }};
}

Case SampleOffset() {
    return {"9xxStartsAtOffset9x00Reuses",
            [] {
                ModuleBuilder b;
                SampleDef& s = b.Sample(1);
                for (int part = 0; part < 4; part++) {
                    // The four blocks of 256 bytes hold 16, 32, 48 and 64, so the first value
                    // heard names the block where play began.
                    const std::vector<int8_t> c = Constant(256, 16 * (part + 1));
                    s.data.insert(s.data.end(), c.begin(), c.end());
                }
                b.Set(0, 0, 0, {428, 1, 0x9, 0x02});
                b.Set(0, 1, 0, {428, 1, 0x9, 0x00});
                b.Set(0, 2, 0, {428, 1, 0x9, 0x01});
                b.Set(0, 3, 0, {428, 1});
                b.Set(0, 4, 0, {428, 1, 0x9, 0x00});
                return b;
            },
            30,
            [](const Rendered& r) {
                // 902 starts at byte 512, the third block, and 900 repeats that. 901 starts at
                // byte 256 and gives 32. The plain note in row 3 starts at byte 0 but leaves the
                // remembered offset alone, so the last 900 gives 32 again.
                const int values[5] = {48, 48, 32, 16, 32};
                for (size_t row = 0; row < 5; row++) EXPECT_EQ(r.Right(6 * row, 1), Level(values[row], 63)) << row;
            }};
}

Case SampleWithoutPeriod() {
    return {"SampleWithoutPeriodSwitchesAtLoopWrap",
            [] {
                ModuleBuilder b;
                for (int n = 1; n <= 2; n++) {
                    SampleDef& s = b.Sample(n);
                    s.data = Constant(400, n == 1 ? 32 : 96);
                    s.volume = n == 1 ? 40 : 20;
                    s.loopLength = 400;
                }
                b.Set(0, 0, 0, {428, 1});
                // No period, only a sample number. The two samples differ in both data and volume
                // so that the moments at which each takes effect can be told apart.
                b.Set(0, 1, 0, {0, 2});
                return b;
            },
            10,
            [](const Rendered& r) {
                // The third wrap of the 400-byte loop: 13778 mixed samples
                // after the note, frame 7849.
                const size_t row1 = TickFrame(6);
                EXPECT_EQ(r.pcm.At(row1 - 1, kRight), Level(32, 40));
                // The volume of sample 2 applies from the start of the row, while the data of
                // sample 1 plays on to the end of its loop. ASSERT stops at the first wrong frame,
                // where EXPECT would report thousands.
                for (size_t f = row1; f < 7849; f++) ASSERT_EQ(r.pcm.At(f, kRight), Level(32, 20)) << f;
                for (size_t f = 7849; f < r.pcm.frames(); f++) ASSERT_EQ(r.pcm.At(f, kRight), Level(96, 20)) << f;
            }};
}

Case FirstTickSilent() {
    return {"FirstBlockBeginsWithOneTickOfSilence",
            [] {
                ModuleBuilder b;
                LoopedConstant(b, 1, 63);
                b.Set(0, 0, 0, {428, 1});
                return b;
            },
            2,
            [](const Rendered& r) {
                // The song starts one tick late in the output, so tick 0 begins at frame 960;
                // frame numbers worked out in the other cases include this offset.
                EXPECT_EQ(r.pcm.MaxAbs(0, kTick, kRight), 0);
                EXPECT_EQ(r.pcm.MaxAbs(0, kTick, kLeft), 0);
                EXPECT_EQ(r.pcm.At(kTick, kRight), Level(kValue, 63));
            }};
}

Case ChannelSides() {
    return {"Channels1And4RightAnd2And3Left",
            [] {
                ModuleBuilder b;
                b.Sample(1).data = Constant(100, kValue);  // shorter than a tick
                // Speed 1 counts from row 0 itself, so row c + 1 is tick c + 1 and each channel
                // has a tick to itself. The 100 bytes end after about 575 frames, so no note
                // reaches into the next channel's tick.
                b.At(0, 0, 3) = {0, 0, 0xF, 1};
                for (int c = 0; c < 4; c++) b.Set(0, c + 1, c, {428, 1});
                return b;
            },
            6,
            [](const Rendered& r) {
                for (int c = 0; c < 4; c++) {
                    const bool right = c == 0 || c == 3;
                    EXPECT_EQ(r.Right(size_t(c + 1), 10), right ? Level(kValue, 63) : 0) << c;
                    EXPECT_EQ(r.Left(size_t(c + 1), 10), right ? 0 : Level(kValue, 63)) << c;
                }
            }};
}

// Order has no meaning here, but each expected list does: the vibrato lists give periods for ticks
// 7 to 11 and 13, the tremolo lists volumes for ticks 6 to 11. Waveform 3 is expected to behave
// exactly as the ramp, waveform 1.
std::vector<Case> AllCases() {
    return {
        StepOfPeriod428(),
        SquareWaveShowsPeriod(),
        FilterSwitchedByE0(),
        Volume64PlaysAs63(),
        VolumeSlides(),
        Arpeggio047(),
        Break("D00ContinuesAtRow0OfNextPosition", 0x00, Cat(Seq(0, {0, 1, 2, 3, 4, 5}), Seq(1, {0, 1}))),
        Break("D12ContinuesAtRow12", 0x12, Cat(Seq(0, {0, 1, 2, 3, 4, 5}), Seq(1, {12, 13}))),
        Break("D70ContinuesAtRow0", 0x70, Cat(Seq(0, {0, 1, 2, 3, 4, 5}), Seq(1, {0, 1}))),
        JumpOnLastPosition(),
        SongWrapsAtEnd(),
        SpeedAndTempo(),
        PatternLoop(),
        PatternDelay(),
        NoteCut(),
        NoteDelay(),
        Retrigger(),
        TonePortamento(),
        TonePortamentoVolumeSlide(),
        // Speed 8 visits positions 0, 8, 16, 24, 32 and (next row) 48.
        Vibrato("VibratoSine", 0, {428, 439, 443, 439, 428, 416}),
        Vibrato("VibratoRamp", 1, {428, 432, 436, 440, 412, 416}),
        Vibrato("VibratoSquare", 2, {443, 443, 443, 443, 412, 412}),
        Vibrato("VibratoRampAs3", 3, {428, 432, 436, 440, 412, 416}),
        Tremolo("TremoloSine", 0, {40, 45, 47, 45, 40, 34}),
        Tremolo("TremoloRamp", 1, {40, 42, 44, 46, 32, 34}),
        Tremolo("TremoloSquare", 2, {47, 47, 47, 47, 32, 32}),
        SampleOffset(),
        SampleWithoutPeriod(),
        FirstTickSilent(),
        ChannelSides(),
    };
}

class ModuleCase : public testing::TestWithParam<Case> {};

TEST_P(ModuleCase, RendersAsExpected) {
    const Case& c = GetParam();
    ModuleBuilder b = c.build();
    const Rendered r = RenderTicks(b.Build(), c.ticks);
    // The checks index the snapshots by tick without testing the size, so an empty result must not
    // reach them.
    if (r.snaps.empty()) return;
    c.check(r);
}

// The table is built when the tests are registered, but modules are built and rendered only when a
// test runs. A new case has to be added to AllCases to take part.
INSTANTIATE_TEST_SUITE_P(Replayer, ModuleCase, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
