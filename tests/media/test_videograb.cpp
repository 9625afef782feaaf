// GetVideoFrame and DumpVideo: which pictures a grab decodes, the brush it
// makes (compared with ffmpeg's decoding), and what a dump writes: the
// pictures, the WAVE file and its header on every way out.
#include <cstdlib>

#include "image/brush.h"
#include "media/tv_fixture.h"
#include "media/videolib_fixture.h"
#include "platform/pblit.h"

namespace {

// Counts the pictures the engine's driver decodes.
int gDecodes = 0;
vlDecodeVideoFrameFunc gDecode = nullptr;
int32_t CountingDecode(void* stream, void* data, vlVideoFrameInfo* info) {
    ++gDecodes;
    return gDecode(stream, data, info);
}

class VideoGrabTest : public VideoLibTest {
protected:
    void CountDecodes(vlVideo* v) {
        vlVideoEngine* e = VideoEngineOf(v->engine);
        gDecode = e->driver.ops.decodeVideo;
        e->driver.ops.decodeVideo = CountingDecode;
    }
    // Grabs into brush 1: the decodes it took and the brush's frame.
    std::pair<int, int> Grab(std::initializer_list<vltest::Value> args) {
        gDecodes = 0;
        EXPECT_EQ(h->Call("GetVideoFrame", args).code, 0);
        vlBrush* b = nullptr;
        for (vlBrush* x = FirstBrush(); x != nullptr; x = NextBrush(x))
            if (x->number == 1) b = x;
        if (b == nullptr) return {gDecodes, -1};
        return {gDecodes, FrameOf(ReadVLPixel(b->bitmap, 3, 3, 0) & 0xFFFFFF)};
    }
    std::string Dir() const { return capture->dir(); }
    bool Sh(const std::string& command) { return std::system(("cd " + Dir() + " && " + command).c_str()) == 0; }
};

TEST_F(VideoGrabTest, GrabsGoToTheirChunkOrDecodeNothing) {
    vlVideo* v = OpenVideo(1, Clip(30, 800));
    CountDecodes(v);
    // Every CDXL picture is a key frame: a grab decodes its own picture.
    EXPECT_EQ(Grab({1, 5, 1}), std::make_pair(1, 4));
    EXPECT_EQ(Grab({1, 6, 1}), std::make_pair(1, 5));
    EXPECT_EQ(Grab({1, 6, 1}), std::make_pair(0, 5));   // nothing
    EXPECT_EQ(Grab({1, 3, 1}), std::make_pair(1, 2));   // rewound
    EXPECT_EQ(Grab({1, 30, 1}), std::make_pair(1, 29));
    EXPECT_EQ(Code("GetVideoFrame", {1, 31, 1}), ERR_VIDEOFRAME);
    EXPECT_EQ(Grab({1, 30, 1}), std::make_pair(1, 29));  // after the end
    // Played since: the grab rewinds, and the play started from the start.
    Ok("PlayVideo", {1, 8, 4});
    Run(v->engine, 2);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), 0);
    Run(v->engine, 300);
    Ok("StopVideo", {1});
    EXPECT_EQ(Grab({1, 5, 1}), std::make_pair(1, 4));
    // By time: "skip" pictures after the seek; number 1 at time 0.
    const int at400 = int(400 / 1000.0 * 12.8);
    EXPECT_EQ(Grab({1, 400, 1, 1, 0}).second, at400);
    EXPECT_EQ(Grab({1, 400, 1, 1, 3}).second, at400 + 3);
    EXPECT_EQ(Grab({1, 400, 1, 1}).second, at400 + 15);
    EXPECT_EQ(Grab({1, 0, 1, 1}).second, 1);
    EXPECT_EQ(Code("GetVideoFrame", {1, 400, 1, 1, -1}), ERR_VIDEOFRAME);
    // A frame number after a grab by time is found from the start again.
    EXPECT_EQ(Grab({1, 2, 1}), std::make_pair(1, 1));
    // A new brush with the automatic id.
    const vltest::Result r = Ok("GetVideoFrame", {nullptr, 1, 1});
    EXPECT_EQ(r[0].kind, vltest::Value::Kind::Pointer);
}

TEST_F(VideoGrabTest, TheBrushIsFFmpegsFrame) {
    vltest::CdxlSpec s;
    s.width = 40;
    s.height = 24;
    s.planes = 4;
    s.frames = 12;
    s.framePalette = [](int f) {
        std::vector<uint16_t> p;
        for (int i = 0; i < 16; ++i) p.push_back(static_cast<uint16_t>((i * 0x111 + f * 0x123) & 0xFFF));
        return p;
    };
    s.pen = [](int f, int x, int y) { return static_cast<uint8_t>((x / 3 + y / 2 + f) & 15); };
    const std::string path = Write(s);
    Ok("OpenVideo", {1, path});
    Ok("GetVideoFrame", {1, 7, 1});
    ASSERT_TRUE(Sh("ffmpeg -loglevel error -f cdxl -i clip.cdxl -vf 'select=eq(n\\,6)' -frames:v 1 -pix_fmt rgb24 "
                   "-f rawvideo frame7.rgb"));
    const std::vector<uint8_t> want = ReadBytes(Dir() + "/frame7.rgb");
    ASSERT_EQ(want.size(), size_t(40 * 24 * 3));
    vlBrush* b = FirstBrush();
    ASSERT_NE(b, nullptr);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            const size_t i = size_t(y * 40 + x) * 3;
            const uint32_t rgb = uint32_t(want[i]) << 16 | uint32_t(want[i + 1]) << 8 | want[i + 2];
            ASSERT_EQ(ReadVLPixel(b->bitmap, x, y, 0) & 0xFFFFFF, rgb) << x << "," << y;
        }
}

TEST_F(VideoGrabTest, ADumpShowsAndSavesEveryPictureAndTheSound) {
    vlVideo* v = OpenVideo(1, Clip(6, 801));
    Ok("DumpVideo", {1, 8, 4, Dir() + "/clip", 0});
    for (int f = 0; f < 6; ++f) EXPECT_TRUE(Exists(Dir() + "/clip" + std::to_string(f) + ".bmp")) << f;
    EXPECT_FALSE(Exists(Dir() + "/clip6.bmp"));
    EXPECT_EQ(FrameOf(Pixel(8, 4)), 5);
    // 801 mono 16-bit samples a frame.
    const std::vector<uint8_t> wav = ReadBytes(Dir() + "/clip.wav");
    const uint32_t data = 6 * 801 * 2;
    EXPECT_EQ(Le32(wav, 40), data);
    EXPECT_EQ(Le32(wav, 4), (data + 3) / 4 * 4 + 36);
    EXPECT_EQ(wav.size(), (data + 3) / 4 * 4 + 44);
    EXPECT_EQ(Le16(wav, 22), 1u);
    EXPECT_EQ(Le32(wav, 24), uint32_t(801 * 12.8));
    EXPECT_EQ(Le16(wav, 32), 2u);
    // The samples in order, low byte first.
    EXPECT_EQ(int16_t(Le16(wav, 44)), 4 * 256);
    EXPECT_EQ(int16_t(Le16(wav, 44 + 801 * 2 * 5)), 6 * 4 * 256);
    // The next play starts from the beginning.
    Ok("PlayVideo", {1, 8, 4});
    Run(v->engine, 2);
    EXPECT_EQ(FrameOf(Pixel(8, 4)), 0);
}

TEST_F(VideoGrabTest, TheWaveHeaderOfOddAndSilentDumps) {
    // 3 frames of 1 sample: 6 bytes of data, padded to 8.
    OpenVideo(1, Clip(3, 1));
    Ok("DumpVideo", {1, 0, 0, Dir() + "/odd"});
    std::vector<uint8_t> wav = ReadBytes(Dir() + "/odd.wav");
    EXPECT_EQ(Le32(wav, 40), 6u);
    EXPECT_EQ(Le32(wav, 4), 8u + 36);
    EXPECT_EQ(wav.size(), 52u);
    // Without sound: 0 channels and an empty data chunk.
    OpenVideo(2, Clip(3, 0), "silent.cdxl");
    Ok("DumpVideo", {2, 0, 0, Dir() + "/silent", 1});
    wav = ReadBytes(Dir() + "/silent.wav");
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(Le16(wav, 22), 0u);
    EXPECT_EQ(Le32(wav, 40), 0u);
    EXPECT_EQ(Le32(wav, 4), 36u);
    EXPECT_TRUE(Exists(Dir() + "/silent2.png"));
    // Without a prefix nothing is written.
    OpenVideo(3, Clip(3, 0), "none.cdxl");
    Ok("DumpVideo", {3});
}

TEST_F(VideoGrabTest, ABreakEndsTheDumpWithACompleteHeader) {
    OpenVideo(1, Clip(700, 2));
    vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    EXPECT_EQ(Code("DumpVideo", {1, 0, 0, Dir() + "/brk"}), ERR_USERABORT);
    AbortRequested.store(0);
    int saved = 0;
    while (Exists(Dir() + "/brk" + std::to_string(saved) + ".bmp")) ++saved;
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, 700);
    const std::vector<uint8_t> wav = ReadBytes(Dir() + "/brk.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_GE(Le32(wav, 40), uint32_t(saved) * 4);
    EXPECT_EQ(Le32(wav, 40) % 4, 0u);
}

TEST_F(VideoGrabTest, APictureThatCannotBeSavedIsReportedAtTheEnd) {
    OpenVideo(1, Clip(5, 10));
    ASSERT_TRUE(Sh("mkdir cut1.bmp"));
    const vltest::Result r = h->Call("DumpVideo", {1, 0, 0, Dir() + "/cut"});
    EXPECT_EQ(r.code, ERR_WRITEFILE);
    for (int f : {0, 2, 3, 4}) EXPECT_TRUE(Exists(Dir() + "/cut" + std::to_string(f) + ".bmp")) << f;
    const std::vector<uint8_t> wav = ReadBytes(Dir() + "/cut.wav");
    EXPECT_EQ(Le32(wav, 40), 5u * 10 * 2);
    // The sound file itself cannot be written.
    ASSERT_TRUE(Sh("mkdir nowav.wav"));
    EXPECT_EQ(Code("DumpVideo", {1, 0, 0, Dir() + "/nowav"}), ERR_WRITEFILE);
}

// A grab by number starts from the driver's last key frame before the
// wanted picture. Pinned against the pictures counted from the start (the
// same grabs on a second handle whose driver offers no key frames): the
// same result and the same pixels for every grab of a table, which also
// gives the decodes the key frames leave.
class VideoGrabKeyFrameTest : public TvVideoTest {
protected:
    struct Row {
        int64_t frame;  // from 1, as GetVideoFrame takes it
        int decodes;    // with the key frames
        int code = 0;
    };
    struct Grabbed {
        int code;
        std::vector<uint32_t> pixels;
        bool operator==(const Grabbed&) const = default;
    };
    static Grabbed At(vlVideoHandle* v, int64_t frame) {
        const uint32_t* p = nullptr;
        int32_t w = 0, hgt = 0, row = 0;
        Grabbed out{VideoGrabFrame(v, frame - 1, VL_GRAB_FRAME, 0, &p, &w, &hgt, &row), {}};
        for (int32_t y = 0; out.code == 0 && y < hgt; ++y)
            out.pixels.insert(out.pixels.end(), p + size_t(y) * size_t(row), p + size_t(y) * size_t(row) + w);
        return out;
    }
    void Pin(vlVideoHandle* fast, vlVideoHandle* counted, std::initializer_list<Row> rows) {
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(counted, nullptr);
        vlVideoEngine* e = VideoEngineOf(fast);
        ASSERT_NE(e->driver.ops.seekKeyFrame, nullptr);
        VideoEngineOf(counted)->driver.ops.seekKeyFrame = nullptr;
        gDecode = e->driver.ops.decodeVideo;
        e->driver.ops.decodeVideo = CountingDecode;
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "frame " << r.frame);
            gDecodes = 0;
            const Grabbed got = At(fast, r.frame);
            EXPECT_EQ(gDecodes, r.decodes);
            const Grabbed want = At(counted, r.frame);
            EXPECT_EQ(got.code, r.code);
            EXPECT_TRUE(got == want);
        }
    }
    vlVideoHandle* OpenCdxl(const vltest::CdxlSpec& s) {
        static int n = 0;
        return Open(s, "clip" + std::to_string(n++) + ".cdxl");
    }
};

TEST_F(VideoGrabKeyFrameTest, CDXLChunksAreKeyFrames) {
    // 12 pictures with sound: the first, the last, back to the second,
    // ahead, the next one read on, the same again, one past the end, back.
    vltest::CdxlSpec s = Clip(12, 100);
    s.pen = [](int f, int x, int y) { return uint8_t((x + y + f) % 3 == 0); };
    Pin(OpenCdxl(s), OpenCdxl(s), {{1, 1}, {12, 1}, {2, 1}, {7, 1}, {8, 1}, {8, 0}, {13, 0, ERR_VIDEOFRAME}, {3, 1}});
    // Cut inside the sound of picture 12: the picture still comes, as it
    // does when the chunks are counted.
    s.truncate = 11 * 12000 + 32 + 4 + 16 + 50;
    Pin(OpenCdxl(s), OpenCdxl(s), {{12, 1}, {13, 0, ERR_VIDEOFRAME}, {11, 1}, {12, 1}});
}

TEST_F(VideoGrabKeyFrameTest, APluginsKeyFramesApart) {
    // 12 YUV pictures, key frames 0, 4 and 8, sound between them.
    std::vector<TvPacket> packets;
    for (int n = 0; n < 12; ++n) {
        TvPacket p = Picture(n, 0.1 * n);
        p.value = uint32_t(40 + 15 * n) << 16 | uint32_t(200 - 9 * n) << 8 | uint32_t(60 + 11 * n);
        p.key = n % 4 == 0;
        packets.push_back(p);
        packets.push_back(Sound(0.1 * n, 800));
    }
    vlVideoHandle* fast = OpenTv(packets, 0.0, 8000, 1, 1);
    vlVideoHandle* counted = OpenTv(packets, 0.0, 8000, 1, 1);
    // The first; the last from key 8; just past key 4 (rewound); key 8
    // ahead; the next one read on; past the end with no key ahead; back.
    Pin(fast, counted, {{1, 1}, {12, 4}, {6, 2}, {9, 1}, {10, 1}, {13, 2, ERR_VIDEOFRAME}, {5, 1}});
}

// A driver whose answer is not a picture between the next one and the
// wanted one has left its stream where the count does not know: the grab
// reads from the start.
int32_t gBadKeyAnswer = 0;
int32_t BadKeyFrame(void*, int32_t, int32_t) { return gBadKeyAnswer; }

TEST_F(VideoGrabKeyFrameTest, AnAnswerOutsideTheRangeCountsFromTheStart) {
    vlVideoHandle* v = OpenCdxl(Clip(6, 0));
    ASSERT_NE(v, nullptr);
    vlVideoEngine* e = VideoEngineOf(v);
    e->driver.ops.seekKeyFrame = BadKeyFrame;
    gDecode = e->driver.ops.decodeVideo;
    e->driver.ops.decodeVideo = CountingDecode;
    for (int32_t answer : {-1, 0, 5, 40}) {
        SCOPED_TRACE(answer);
        gBadKeyAnswer = answer;
        ASSERT_EQ(At(v, 1).code, 0);
        gDecodes = 0;
        const Grabbed p = At(v, 4);
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(FrameOf(p.pixels[0] & 0xFFFFFF), 3);
        EXPECT_EQ(gDecodes, 4);
    }
}

}  // namespace
