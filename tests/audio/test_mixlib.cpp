// MixSample, InsertSample and the music a script feeds with
// FillMusicBuffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio/soundfiles.h"
#include "audio/soundlib_fixture.h"
#include "audio/stream.h"
#include "events/callbacks.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

// Places each value by its key, so the order of the fields in the table doesn't matter. The keys
// must be the whole numbers from 0 to size - 1, because they index out without a check.
std::vector<double> Numbers(const Value& table) {
    std::vector<double> out(table.size());
    for (const auto& f : table.fields) out[size_t(f.key.num())] = f.value.num();
    return out;
}

List Values(const std::vector<int>& v) {
    List l;
    for (size_t i = 0; i < v.size(); ++i) l.fields.push_back({Value(int(i)), Value(v[i])});
    return l;
}

TEST_F(SoundLibTest, MixSampleOfOneSourceReproducesIt) {
    const std::vector<int> mono16{-32768, -5, 0, 7, 32767};
    const std::vector<int> stereo8{-128, 127, -1, 1, 0, 5, 100, -100, 3, 4};
    struct Case {
        int32_t format;
        std::vector<int> values;
    } cases[] = {{VL_SMP_MONO16, mono16}, {VL_SMP_STEREO8, stereo8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(0, h.Call("CreateSample", {1, Values(c.values), 22050, c.format}).code);
        // MixSample counts frames where the table counts values. Formats from 2 up hold a left and
        // a right value a frame, so the ten values of stereo8 are 5 frames.
        const int frames = int(c.values.size()) / (c.format >= 2 ? 2 : 1);
        ASSERT_EQ(0, h.Call("MixSample", {2, frames, 22050, c.format, 1, Table{}}).code);
        EXPECT_EQ(Values(c.values), h.Call("GetSampleData", {2})[0]);
    }
}

TEST_F(SoundLibTest, MixSampleThresholdLoopAndLength) {
    MakeSample(1, 50);  // 50 frames of 1000
    auto sounding = [&](const Table& options, int frames) {
        EXPECT_EQ(0, h.Call("MixSample", {2, frames, 48000, VL_SMP_MONO16, 1, options}).code);
        return Numbers(h.Call("GetSampleData", {2})[0]);
    };
    // The source repeats by default: after 100 silent frames its 50 frames fill the other 100 by
    // playing twice.
    std::vector<double> v = sounding(Table{{"threshold", 100}}, 200);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(i < 100 ? 0 : 1000, v[size_t(i)]) << i;
    v = sounding(Table{{"loop", 0}}, 120);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(i < 50 ? 1000 : 0, v[size_t(i)]) << i;
    v = sounding(Table{{"length", 10}}, 120);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(i < 10 ? 1000 : 0, v[size_t(i)]) << i;
    // A pitch of 96000 into a 48000 Hz mix steps two source frames at a time: frame 39 reads 78,
    // which wraps to 28 in the 50 frames, and 1000 times 0.5 is 500. Without the wrap it would be
    // silent.
    v = sounding(Table{{"scale", 0.5}, {"pitch", 96000}}, 40);  // every other frame, at half
    EXPECT_EQ(500, v[39]);
    // Two sources add; the sum is clamped.
    ASSERT_EQ(0, h.Call("CreateSample", {3, List{30000, -30000}, 48000, 1}).code);
    ASSERT_EQ(0, h.Call("MixSample", {2, 2, 48000, VL_SMP_MONO16, 3, Table{}, 3, Table{}}).code);
    EXPECT_EQ(List({32767, -32768}), h.Call("GetSampleData", {2})[0]);
    // The largest offset still reads where it says (2147483647 mod 3 = 1).
    ASSERT_EQ(0, h.Call("CreateSample", {4, List{100, -200, 300}, 8000, VL_SMP_MONO16}).code);
    ASSERT_EQ(0, h.Call("MixSample", {2, 2, 8000, VL_SMP_MONO16, 4, Table{{"offset", 2147483647}}}).code);
    EXPECT_EQ(List({-200, 300}), h.Call("GetSampleData", {2})[0]);

    // The refusals differ in their codes: a source id without its options table is wrong usage, a
    // rate of 255 is too low, and a negative offset is a range error, where one too large counts
    // as wrong usage in MixSampleOptionTest.
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("MixSample", {2, 0, 48000, 1, 1, Table{}}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("MixSample", {2, -5, 48000, 1, 1, Table{}}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("MixSample", {2, 5, 48000, 1, 1, Table{}, 1}).code);
    EXPECT_EQ(ERR_LOWFREQ, h.Call("MixSample", {2, 5, 255, 1, 1, Table{}}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("MixSample", {2, 5, 48000, 1, 1, Table{{"pitch", 0.5}}}).code);
    EXPECT_EQ(ERR_SMPRANGE, h.Call("MixSample", {2, 5, 48000, 1, 1, Table{{"offset", -1}}}).code);
    EXPECT_EQ(ERR_FINDSAMPLE, h.Call("MixSample", {2, 5, 48000, 1, 9, Table{}}).code);
}

TEST_F(SoundLibTest, InsertSample) {
    ASSERT_EQ(0, h.Call("CreateSample", {1, List{1, 2, 3}, 8000, VL_SMP_MONO8}).code);
    ASSERT_EQ(0, h.Call("CreateSample", {2, List{10, 20}, 8000, VL_SMP_MONO16}).code);
    EXPECT_EQ(0, h.Call("InsertSample", {1, 2, 99}).code);  // beyond the end: appended, converted
    EXPECT_EQ(List({10, 20, 256, 512, 768}), h.Call("GetSampleData", {2})[0]);
    EXPECT_EQ(10, Sample(2)->length);
    // Takes 2 frames from frame 1 of the source, 512 and 768 after the widening by 256, and puts
    // them before frame 1 of the destination, so 20 moves back to frame 3.
    EXPECT_EQ(0, h.Call("InsertSample", {1, 2, 1, 2, Table{{"offset", 1}}}).code);
    EXPECT_EQ(List({10, 512, 768, 20, 256, 512, 768}), h.Call("GetSampleData", {2})[0]);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("InsertSample", {2, 2, 0}).code);
    // A start at the end of the source leaves no segment.
    EXPECT_EQ(ERR_SMPRANGE, h.Call("InsertSample", {1, 2, 0, 0, Table{{"start", 3}}}).code);
    EXPECT_EQ(ERR_SMPRANGE, h.Call("InsertSample", {1, 2, 0, 0, Table{{"start", 2}, {"end", 1}}}).code);
    EXPECT_EQ(ERR_SMPRANGE, h.Call("InsertSample", {1, 2, 0, 0, Table{{"end", 4}}}).code);
    // Playing comes last because a playing sample can't be modified from here on. The refused
    // insert leaves the 14 bytes, 7 values of 2, and their contents as they were.
    ASSERT_EQ(0, h.Call("PlaySample", {2, 0}).code);
    EXPECT_EQ(ERR_MODIFYPSMP, h.Call("InsertSample", {1, 2, 0}).code);
    EXPECT_EQ(14, Sample(2)->length);
    EXPECT_EQ(List({10, 512, 768, 20, 256, 512, 768}), h.Call("GetSampleData", {2})[0]);
}

// Installs the function fmb as the FillMusicBuffer handler.
constexpr char kInstallFmb[] = R"(CLOSURE   r0 fmb
SETGLOBAL r0 "fmb"
GETGLOBAL r0 "installeventhandler"
NEWTABLE  r1
GETGLOBAL r2 "fmb"
SETTABLE  r1 "fillmusicbuffer" r2
CALL      r0 2 1
)";

// The FillMusicBuffer handler: counts its calls, keeps what it was told and
// feeds FillMusicBuffer(id, feedtype, feedframes, feedopts), then switches
// feedtype to the global "then".
std::string FeedHandler() {
    // calls goes up before the feeding, so a call counts even when FillMusicBuffer fails; the
    // error then comes out of the command that asked for the data. The settings are globals read
    // at each call, so a test can change them between calls with no new install.
    return R"(
.function fmb
.params 1
        GETGLOBAL r1 "calls"
        ADD       r1 r1 #1
        SETGLOBAL r1 "calls"
        GETTABLE  r1 r0 "samples"
        SETGLOBAL r1 "lastsamples"
        GETTABLE  r1 r0 "count"
        SETGLOBAL r1 "lastcount"
        GETGLOBAL r1 "fillmusicbuffer"
        GETTABLE  r2 r0 "id"
        GETGLOBAL r3 "feedtype"
        GETGLOBAL r4 "feedframes"
        GETGLOBAL r5 "feedopts"
        CALL      r1 5 1
        GETGLOBAL r1 "then"
        SETGLOBAL r1 "feedtype"
        RETURN    r0 1
.end
)" + std::string(kInstallFmb);
}

class FedMusicTest : public SoundLibTest {
protected:
    // Sets only globals, so the handler installed by Run stays and a later Feed changes what it
    // does. It also puts calls back to 0, so the counts checked afterwards start at the last Feed.
    void Feed(const Value& type, int frames, const Value& options, const Value& then) {
        h.SetGlobal("calls", 0);
        h.SetGlobal("feedtype", type);
        h.SetGlobal("feedframes", frames);
        h.SetGlobal("feedopts", options);
        h.SetGlobal("then", then);
    }
    double Global(const char* name) { return h.Global(name).num(); }
};

TEST_F(FedMusicTest, Errors) {
    // Has to come before Run installs a handler.
    EXPECT_EQ(ERR_NOFMBHANDLER, h.Call("CreateMusic", {1, 48000, 1}).code);
    Feed("mute", 0, Nil, "mute");
    ASSERT_EQ(0, Run(FeedHandler()));
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateMusic", {1, 48000, 4}).code);
    EXPECT_EQ(ERR_LOWFREQ, h.Call("CreateMusic", {1, 255, 1}).code);
    ASSERT_EQ(0, h.Call("CreateMusic", {1, 48000, 1}).code);
    EXPECT_EQ(1, Global("calls"));
    EXPECT_EQ(96000, Global("lastsamples"));
    EXPECT_EQ(0, Global("lastcount"));
    // A high rate whose two seconds fit one block (512 MiB) is taken.
    ASSERT_EQ(0, h.Call("CreateMusic", {3, 1 << 26, VL_SMP_STEREO16}).code);
    EXPECT_EQ(1 << 27, Global("lastsamples"));
    EXPECT_EQ(ERR_NOMUSICCB, h.Call("FillMusicBuffer", {1, "mute", 10}).code);

    // The flag is set by hand to stand in for a running handler. While it is 1, creating, starting
    // or stopping a music is refused, and FillMusicBuffer gets as far as checking its arguments,
    // where it gave ERR_NOMUSICCB above. It must be 0 again before PlayMusic below can succeed.
    InFillMusicBuffer = 1;
    EXPECT_EQ(ERR_NOCALLBACK, h.Call("CreateMusic", {2, 48000, 1}).code);
    EXPECT_EQ(ERR_NOCALLBACK, h.Call("PlayMusic", {1}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", {1, "mute", -1}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", {1, "noise", 10}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", {1, "pcm", 10, Table{}}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", {1, "sample", 10, Table{}}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", {7, "mute", 10}).code);
    InFillMusicBuffer = 0;
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    InFillMusicBuffer = 1;
    EXPECT_EQ(ERR_NOCALLBACK, h.Call("StopMusic").code);
    InFillMusicBuffer = 0;
}

// Source options whose read position or value no number can hold (huge,
// infinite or NaN offsets and pitches, infinite or NaN scales) are refused
// before anything is mixed, from 8-bit and 16-bit sources alike.
struct MixOptionRow {
    const char* key;
    double value;
};

class MixSampleOptionTest : public SoundLibTest, public ::testing::WithParamInterface<MixOptionRow> {};

TEST_P(MixSampleOptionTest, IsWrongUsage) {
    ASSERT_EQ(0, h.Call("CreateSample", {1, List{1, -2, 3}, 8000, VL_SMP_MONO8}).code);
    ASSERT_EQ(0, h.Call("CreateSample", {3, List{100, -200, 300}, 8000, VL_SMP_MONO16}).code);
    for (int source : {1, 3}) {
        SCOPED_TRACE(source);
        const Table options{{GetParam().key, GetParam().value}};
        EXPECT_EQ(ERR_WRONGUSAGE, h.Call("MixSample", {2, 64, 8000, VL_SMP_MONO16, source, options}).code);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1e19 and 9.3e18 lie a little above what 64 signed bits hold, about 9.22e18, and 2147483648 is
// one above the largest offset that MixSampleThresholdLoopAndLength sees accepted, so the rows
// test the edges of both widths.
INSTANTIATE_TEST_SUITE_P(Rows, MixSampleOptionTest,
                         ::testing::Values(MixOptionRow{"offset", 1e19}, MixOptionRow{"offset", 9.3e18},
                                           MixOptionRow{"offset", 1e300}, MixOptionRow{"offset", kInf},
                                           MixOptionRow{"offset", kNaN}, MixOptionRow{"offset", 2147483648.0},
                                           MixOptionRow{"pitch", 1e19}, MixOptionRow{"pitch", 9.3e18},
                                           MixOptionRow{"pitch", 1e300}, MixOptionRow{"pitch", kInf},
                                           MixOptionRow{"pitch", kNaN}, MixOptionRow{"pitch", 2147483648.0},
                                           MixOptionRow{"scale", kInf}, MixOptionRow{"scale", -kInf},
                                           MixOptionRow{"scale", kNaN}),
                         [](const ::testing::TestParamInfo<MixOptionRow>& info) {
                             return std::string(info.param.key) + std::to_string(info.index);
                         });

// CreateMusic asks its handler for two seconds at once: a rate whose two
// seconds do not fit a sound buffer is refused.
struct MusicRateRow {
    int32_t rate;
    int32_t format;
};

class MusicRateTest : public FedMusicTest, public ::testing::WithParamInterface<MusicRateRow> {};

TEST_P(MusicRateTest, TooHighIsWrongUsage) {
    Feed("mute", 0, Nil, "mute");
    ASSERT_EQ(0, Run(FeedHandler()));
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateMusic", {1, GetParam().rate, GetParam().format}).code);
    EXPECT_EQ(0, Global("calls"));
}

// Two seconds take 2 GiB, about 16 GiB, 1 GiB and 2 bytes, and 2 GiB in these rows. In the first
// two, twice the rate doesn't fit 32 signed bits either.
INSTANTIATE_TEST_SUITE_P(Rows, MusicRateTest,
                         ::testing::Values(MusicRateRow{1 << 30, VL_SMP_MONO8},
                                           MusicRateRow{2147483647, VL_SMP_STEREO16},
                                           MusicRateRow{(1 << 29) + 1, VL_SMP_MONO8},
                                           MusicRateRow{1 << 28, VL_SMP_STEREO16}));

// Buffers whose size a script or a file chooses stop at 1 GiB: beyond it
// the command gives ERR_MEM before it allocates or reads anything.
struct BufferLimitRow {
    const char* name;
    const char* command;
    std::vector<Value> args;  // a "FILE" argument becomes the row's file
    soundtest::Bytes head;    // the file's first bytes; it is extended to 1.1 GiB
};

class BufferLimitTest : public FedMusicTest, public ::testing::WithParamInterface<BufferLimitRow> {};

TEST_P(BufferLimitTest, IsOutOfMemory) {
    const BufferLimitRow& row = GetParam();
    MakeSample(1, 10);
    Feed("mute", 0, Nil, "mute");
    ASSERT_EQ(0, Run(FeedHandler()));
    ASSERT_EQ(0, h.Call("CreateMusic", {1, 48000, VL_SMP_STEREO16}).code);
    const std::string file = capture.dir() + "/huge";
    soundtest::WriteFile(file, row.head);
    // The zeros added here make the file longer than the 0x46000000 bytes (1120 MiB) the sound
    // headers claim, so the refusal comes from the limit and not from a file that ends too soon.
    ASSERT_EQ(0, truncate(file.c_str(), 1181116006));  // sparse: takes no room on the disk
    std::vector<Value> args = row.args;
    for (Value& v : args) {
        // The rows are built before any test has a capture directory, so the real path goes in
        // here.
        if (v == Value("FILE")) v = Value(file);
    }
    InFillMusicBuffer = 1;
    const vltest::Result r = h.Call(row.command, args);
    InFillMusicBuffer = 0;
    EXPECT_EQ(ERR_MEM, r.code);
    EXPECT_EQ("Out of memory!", r.message);
}

soundtest::Bytes ModuleHead() {
    soundtest::Bytes b(1084, 0);
    std::memcpy(b.data() + 1080, "M.K.", 4);
    return b;
}

soundtest::IffOptions HugeStereoBody() {
    soundtest::IffOptions o;
    o.stereo = true;
    o.bodyLength = 0x46000000;
    return o;
}

// At 4 bytes a frame, 268435457 frames are 1 GiB and 4 bytes, the smallest 16-bit stereo request
// over the limit, and 300000000 are 1.2 billion bytes. The memory and file rows name an id that
// the test has not made, so the size has to be checked before the id.
INSTANTIATE_TEST_SUITE_P(
    Rows, BufferLimitTest,
    ::testing::Values(
        BufferLimitRow{"MixSample8GB", "MixSample", {2, 2000000000, 48000, VL_SMP_STEREO16, 1, Table{}}, {}},
        BufferLimitRow{"MixSampleJustOver", "MixSample", {2, 268435457, 48000, VL_SMP_STEREO16, 1, Table{}}, {}},
        BufferLimitRow{"CreateSampleValues", "CreateSample", {3, Table{}, 8000, VL_SMP_STEREO16, 300000000}, {}},
        BufferLimitRow{"CreateSampleMemory",
                       "CreateSample",
                       {3, Table{{"source", "memory"}, {"id", 1}}, 8000, VL_SMP_STEREO16, 300000000},
                       {}},
        BufferLimitRow{"CreateSampleFile",
                       "CreateSample",
                       {3, Table{{"source", "file"}, {"id", 1}}, 8000, VL_SMP_STEREO16, 300000000},
                       {}},
        BufferLimitRow{"LoadSampleWave",
                       "LoadSample",
                       {4, "FILE"},
                       soundtest::Wave(2, 44100, 16, {}, 16, 0x46000000)},
        BufferLimitRow{"LoadSample8SVX",
                       "LoadSample",
                       {4, "FILE"},
                       soundtest::Iff("8SVX", {}, HugeStereoBody())},
        BufferLimitRow{"OpenMusicModule", "OpenMusic", {2, "FILE"}, ModuleHead()}),
    [](const ::testing::TestParamInfo<BufferLimitRow>& info) { return std::string(info.param.name); });

// A fed music's queue holds at most four seconds of it, in no more bytes
// than those take a frame per block: blocks beyond are refused before
// anything is allocated, whatever their kind, and so is an endless run of
// end markers.
TEST_F(FedMusicTest, QueueKeepsToItsBudget) {
    MakeSample(1, 10);
    Feed("mute", 100000000, Nil, "mute");
    ASSERT_EQ(0, Run(FeedHandler()));
    // The handler answers the first request with 100000000 frames, far over the 192000 of four
    // seconds, and its error comes out of CreateMusic. The music itself stays, with an empty
    // queue: the calls below feed it, and a full four seconds still fit.
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("CreateMusic", {1, 48000, VL_SMP_STEREO16}).code);
    EXPECT_EQ(1, Global("calls"));
    InFillMusicBuffer = 1;
    for (const std::vector<Value>& args : std::vector<std::vector<Value>>{
             {1, "mute", 300000000},
             {1, "pcm", 300000000, Table{{"data", List{}}}},
             {1, "sample", 300000000, Table{{"id", 1}}},
             {1, "mute", 4 * 48000 * 10},
         }) {
        SCOPED_TRACE(args[1].str() + " " + std::to_string(args[2].num()));
        EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", args).code);
    }
    // Four seconds fit, and not a frame more.
    EXPECT_EQ(0, h.Call("FillMusicBuffer", {1, "mute", 4 * 48000}).code);
    EXPECT_EQ(ERR_WRONGUSAGE, h.Call("FillMusicBuffer", {1, "mute", 1}).code);
    InFillMusicBuffer = 0;

    Feed("mute", 0, Nil, "mute");
    ASSERT_EQ(0, h.Call("CreateMusic", {2, 256, VL_SMP_MONO8}).code);
    InFillMusicBuffer = 1;
    // End markers have no frames, so only their bytes can use up the budget. At one frame a block
    // four seconds are 4 * 256 = 1024 blocks, and at least that many have to be taken; the bound
    // of 5000 ends the loop if no refusal comes.
    int accepted = 0;
    vltest::Result r;
    while (accepted < 5000 && (r = h.Call("FillMusicBuffer", {2, "end", 0})).code == 0) accepted++;
    EXPECT_EQ(ERR_WRONGUSAGE, r.code);
    EXPECT_GE(accepted, 4 * 256);
    EXPECT_LT(accepted, 5000);
    InFillMusicBuffer = 0;
}

// What the reader has played leaves the budget: a music that plays on is
// fed as long as it plays.
TEST_F(FedMusicTest, PlayedBlocksLeaveTheBudget) {
    // 1024 frames are four seconds at 256 Hz, so the first call already fills the budget.
    Feed("mute", 1024, Nil, "mute");
    ASSERT_EQ(0, Run(FeedHandler()));
    ASSERT_EQ(0, h.Call("CreateMusic", {1, 256, VL_SMP_MONO16}).code);
    auto* stream = static_cast<vlMusicStream*>(Music(1)->engine);
    std::vector<int16_t> out(1024);
    InFillMusicBuffer = 1;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        int end = 0;
        // ReadCustomStream is called directly, in place of the streaming process. The read has to
        // come first: it frees the 1024 frames that the next block needs, and the other way round
        // the feed would be refused. Fifty rounds pass 51200 frames through a queue that never
        // holds more than 1024.
        ASSERT_EQ(1024, ReadCustomStream(stream, out.data(), 1024, &end));
        ASSERT_EQ(0, h.Call("FillMusicBuffer", {1, "mute", 1024}).code);
    }
    InFillMusicBuffer = 0;
}

// A handler that closes the music it is asked to feed while the global
// "closeit" is 1; else it feeds the frames it is asked for.
std::string ClosingHandler() {
    // Feeds exactly the frames asked for, 96000 for two seconds at 48000 Hz, when the music isn't
    // to be closed. The handler runs from within CreateMusic or PlayMusic, so closemusic takes
    // away the very music those commands are still working on.
    return R"(
.function fmb
.params 1
        GETGLOBAL r1 "closeit"
        EQ        1 r1 #1
        JMP       close
        GETGLOBAL r1 "fillmusicbuffer"
        GETTABLE  r2 r0 "id"
        LOADK     r3 "mute"
        GETTABLE  r4 r0 "samples"
        CALL      r1 4 1
        RETURN    r0 1
close:  GETGLOBAL r1 "closemusic"
        GETTABLE  r2 r0 "id"
        CALL      r1 2 1
        RETURN    r0 1
.end
)" + std::string(kInstallFmb);
}

// A music that its first FillMusicBuffer call closes is gone: CreateMusic
// and the start after a stop then give the error a lookup of its id gives,
// and no handle.
TEST_F(FedMusicTest, AMusicItsHandlerClosesIsNotHandedOut) {
    ASSERT_EQ(0, Run(ClosingHandler()));
    h.SetGlobal("closeit", 1);
    // With Nil for an id the music would be returned as a handle, so the failed lookup is
    // ERR_FINDARRAY and no value comes back; with the number 1 below it is ERR_FINDMUSIC.
    vltest::Result r = h.Call("CreateMusic", {Nil, 48000, VL_SMP_MONO16});
    EXPECT_EQ(ERR_FINDARRAY, r.code);
    EXPECT_TRUE(r.values.empty());
    r = h.Call("CreateMusic", {1, 48000, VL_SMP_MONO16});
    EXPECT_EQ(ERR_FINDMUSIC, r.code);
    EXPECT_EQ("Could not find music 1!", r.message);
    EXPECT_EQ(MusicList, nullptr);

    h.SetGlobal("closeit", 0);
    // Music 2 is fed at its creation and survives it. StopMusic then makes the next PlayMusic ask
    // for two seconds again, and that call closes the music in the middle of the start.
    ASSERT_EQ(0, h.Call("CreateMusic", {2, 48000, VL_SMP_MONO16}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {2}).code);
    ASSERT_EQ(0, h.Call("StopMusic").code);
    h.SetGlobal("closeit", 1);
    EXPECT_EQ(ERR_FINDMUSIC, h.Call("PlayMusic", {2}).code);
    EXPECT_EQ(MusicList, nullptr);
    EXPECT_EQ(0, ChannelsIn(5));
}

TEST_F(FedMusicTest, ScriptSineComesOutUnchangedAndStarvingIsSilence) {
    std::vector<int> wave(96000);
    // A cosine, so the first value is 10000 and not 0: the search for the first sounding frame
    // below would otherwise start one frame late and the comparisons would be off by one.
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = int(std::lround(10000 * std::cos(2 * M_PI * 440 * i / 48000.0)));
    Feed("pcm", 96000, Table{{"data", Values(wave)}}, "mute");
    h.SetGlobal("feedframes", 96000);
    ASSERT_EQ(0, Run(FeedHandler()));
    ASSERT_EQ(0, h.Call("CreateMusic", {1, 48000, VL_SMP_MONO16}).code);
    // From here on the handler feeds nothing, so just the 96000 frames of CreateMusic are in the
    // queue.
    h.SetGlobal("feedframes", 0);
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    AdvanceAudioForTesting(500);
    vlObjectId id{};
    int32_t count = 0;
    EXPECT_EQ(0, GetMusicBufferSpace(&id, &count));  // more than a second queued
    // 2.5 seconds have gone by after this and 2 were fed. The space found is one second, 48000,
    // and count is the 96000 frames fed so far. Without an end marker the music goes on playing in
    // silence.
    AdvanceAudioForTesting(2000);
    EXPECT_EQ(48000, GetMusicBufferSpace(&id, &count));  // starved
    EXPECT_EQ(1, id.number);
    EXPECT_EQ(96000, count);
    EXPECT_EQ(true, h.Call("IsMusicPlaying", {1})[0]);
    StopAudioTasks();
    const std::vector<int16_t> pcm = capture.Read();
    size_t first = 0;
    while (first < pcm.size() / 2 && pcm[2 * first] == 0) ++first;
    ASSERT_LT(first + wave.size(), pcm.size() / 2);
    for (size_t i = 0; i < wave.size(); ++i) {
        ASSERT_EQ(wave[i], pcm[2 * (first + i)]) << i;
        ASSERT_EQ(wave[i], pcm[2 * (first + i) + 1]) << i;
    }
    for (size_t i = first + wave.size(); i < pcm.size() / 2; ++i) ASSERT_EQ(0, pcm[2 * i]) << i;
}

TEST_F(FedMusicTest, EndMarkerEndsTheMusicAndRestartsPrefill) {
    SetSoundEventHandler("onmusicend", 1);
    Feed("mute", 4800, Nil, "end");
    ASSERT_EQ(0, Run(FeedHandler()));
    ASSERT_EQ(0, h.Call("CreateMusic", {1, 48000, VL_SMP_STEREO8}).code);
    const vlObjectId id{1, nullptr};
    // Plays the part of the dispatcher. The first call, during CreateMusic, fed 4800 frames and
    // switched feedtype to "end", so this one adds the marker behind them.
    ASSERT_EQ(0, CallFillMusicBuffer(h.vm(), nullptr, &id, 100, 4800, 1));  // queues the end
    EXPECT_EQ(2, Global("calls"));
    // This start doesn't call the handler, because the queue is still filled from CreateMusic:
    // calls is 2 here and 3 only after the next PlayMusic. The 4800 frames last 100 ms, well
    // inside the 400 advanced.
    ASSERT_EQ(0, h.Call("PlayMusic", {1, 1}).code);
    AdvanceAudioForTesting(400);
    EXPECT_EQ(false, h.Call("IsMusicPlaying", {1})[0]);
    int32_t kind = 0, time = 0, starts = 0;
    vlObjectId ended{};
    ASSERT_EQ(1, TakeSoundEvent(&kind, &ended, &time, &starts));
    EXPECT_EQ(kSoundEventMusicEnd, kind);
    EXPECT_EQ(1, ended.number);

    // A new start asks for two seconds again, from a count of 0.
    h.SetGlobal("feedtype", "mute");
    ASSERT_EQ(0, h.Call("PlayMusic", {1, 0}).code);
    EXPECT_EQ(3, Global("calls"));
    EXPECT_EQ(96000, Global("lastsamples"));
    EXPECT_EQ(0, Global("lastcount"));
    EXPECT_EQ(0, h.Call("StopMusic").code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1, 0}).code);
    EXPECT_EQ(4, Global("calls"));
    EXPECT_EQ(0, Global("lastcount"));
}

}  // namespace

namespace {

// The fed music while the streaming process reads it: the main task polls
// the buffer space as the dispatcher does, feeds blocks through the
// handler, and stops and restarts the music now and then.
TEST_F(FedMusicTest, FeedingWhileTheStreamingProcessReads) {
    std::vector<int> block(480);
    for (size_t i = 0; i < block.size(); ++i) block[i] = int(i) * 50 - 12000;
    Feed("pcm", 480, Table{{"data", Values(block)}}, "pcm");
    ASSERT_EQ(0, Run(FeedHandler()));
    ASSERT_EQ(0, h.Call("CreateMusic", {1, 48000, VL_SMP_MONO16}).code);
    ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
    {
        // The scope matters: leaving it stops and joins the clock's thread, so the checks below
        // run with no one else advancing the clock.
        Advancer clock(3000);
        for (int i = 0; i < 400; ++i) {
            SCOPED_TRACE(i);
            vlObjectId id{};
            int32_t count = 0;
            if (const int32_t space = GetMusicBufferSpace(&id, &count); space > 0) {
                ASSERT_EQ(0, CallFillMusicBuffer(h.vm(), nullptr, &id, space, count, 1));
            }
            // Ten restarts in the 400 rounds, the first at i = 39. PlayMusic calls the handler
            // itself, so the queue is also refilled from there while the other thread drives the
            // reading.
            if (i % 40 == 39) {
                ASSERT_EQ(0, h.Call("StopMusic").code);
                ASSERT_EQ(0, h.Call("PlayMusic", {1}).code);
            }
            std::this_thread::yield();
        }
    }
    // The last round, i = 399, restarted the music and no end marker is ever fed, so it must still
    // play.
    EXPECT_EQ(true, h.Call("IsMusicPlaying", {1})[0]);
    EXPECT_EQ(0, h.Call("StopMusic").code);
}

}  // namespace
