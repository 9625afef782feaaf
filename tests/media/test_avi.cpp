// The AVI writer and reader: the file layout the writer makes (indexes,
// segments, rates, titles, pads) checked chunk by chunk and by ffprobe and
// ffmpeg; the reader over the writer's files, ffmpeg's Motion JPEG and raw
// files (against djpeg and ffmpeg's pixels) and built files with frames
// without DHT, "rec " lists and other audio.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/anim_fixture.h"
#include "media/avi_fixture.h"
#include "media/avireader.h"
#include "media/aviwriter.h"
#include "pixel/format.h"
#include "platform/bitmap.h"
#include "platform/jpeg.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

using namespace avitest;

class Avi : public AnimTest {
protected:
    void TearDown() override {
        AVIFirstSegmentLimit = 1000000000;
        AVISegmentLimit = 2000000000;
        AnimTest::TearDown();
    }

    std::string Path(const std::string& name) { return temp.path() + "/" + name; }

    // A bitmap of w x h in the format with a picture that changes with k.
    static vlBitMap* Picture(int32_t w, int32_t h, int k, vlPixelFormat format = PIXFMT_ARGB32) {
        vlBitMap* b = AllocVLBitMapInFormat(w, h, format);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                WriteVLPixel(b, x, y, uint32_t((x * 8 + k * 40) & 0xFF) << 16 | uint32_t((y * 12) & 0xFF) << 8 | uint32_t(k * 60 & 0xFF), 0);
        return b;
    }

    // An AVI of frames pictures; its path.
    std::string WriteAvi(const std::string& name, int32_t w, int32_t h, int frames, int32_t fps = 25,
                         const char* title = "clip") {
        const std::string path = Path(name);
        vlAVIWriter* writer = nullptr;
        EXPECT_EQ(AVIWriterOpen(path.c_str(), fps, w, h, 90, 0, title, &writer), 0);
        for (int k = 0; k < frames && writer != nullptr; k++) {
            vlBitMap* b = Picture(w, h, k);
            EXPECT_EQ(AVIWriteChunk(writer, b, w, h), 0);
            FreeVLBitMap(b);
        }
        if (writer != nullptr) {
            EXPECT_EQ(AVIWriterClose(writer), 0);
        }
        return path;
    }

    // Every frame through the reader in the given order.
    static std::vector<std::vector<uint32_t>> Frames(vlAVIReader* r, const std::vector<int>& order) {
        std::vector<std::vector<uint32_t>> out;
        for (int n : order) {
            uint32_t* p = LoadAVIFrame(r, n);
            out.push_back(p ? std::vector<uint32_t>(p, p + size_t(r->width) * size_t(r->height)) : std::vector<uint32_t>{});
            FreeMemory(p);
        }
        return out;
    }
    static std::vector<int> Sequence(int n) {
        std::vector<int> v;
        for (int i = 0; i < n; i++) v.push_back(i);
        return v;
    }
};

TEST_F(Avi, OneFrameFileLayout) {
    const Bytes b = ReadAll(WriteAvi("one.avi", 16, 8, 1));
    const auto chunks = Walk(b);
    EXPECT_EQ(Tag(b, 0), "RIFF");
    EXPECT_EQ(LE32(b, 4), b.size() - 8);
    EXPECT_EQ(LE32(b, 48), 1u);     // avih dwTotalFrames
    EXPECT_EQ(LE32(b, 16624), 1u);  // video strh dwLength
    EXPECT_EQ(LE32(b, 33100), 1u);  // dmlh
    EXPECT_EQ(Tag(b, 16596), "MJPG");
    EXPECT_EQ(LE32(b, 200), 1u);    // audio super index entries
    EXPECT_EQ(LE32(b, 16708), 1u);  // video super index entries
    std::vector<std::string> movi;
    bool inMovi = false;
    for (const Chunk& c : chunks) {
        if (c.tag == "LIST:movi") {
            inMovi = true;
        } else if (c.tag == "idx1") {
            inMovi = false;
        } else if (inMovi) {
            movi.push_back(c.tag);
        }
    }
    EXPECT_EQ(movi, (std::vector<std::string>{"ix00", "ix01", "00wb", "01dc"}));
    ASSERT_EQ(Named(chunks, "idx1").size(), 1u);
    EXPECT_EQ(Named(chunks, "idx1")[0].size, 32u);
    // The video chunk is a JPEG marked "AVI1"; the super index points at
    // the standard index, which points at the chunk's data.
    const Chunk video = Named(chunks, "01dc")[0];
    EXPECT_EQ(Tag(b, video.offset + 14), "AVI1");
    EXPECT_EQ(LE32(b, 16728), Named(chunks, "ix01")[0].offset);
    const size_t ix01 = Named(chunks, "ix01")[0].offset;
    EXPECT_EQ(LE32(b, ix01 + 12), 1u);
    EXPECT_EQ(LE32(b, ix01 + 32), video.offset + 8);
    EXPECT_EQ(LE32(b, ix01 + 36), video.size);
    // ffmpeg sees both streams, the rate and the frame.
    const std::string probe = Output("ffprobe -v error -count_frames -show_entries stream=codec_name,r_frame_rate,"
                                     "nb_read_frames,sample_rate -of csv=p=0 " + Path("one.avi"));
    EXPECT_NE(probe.find("pcm_s16le,44100"), std::string::npos) << probe;
    EXPECT_NE(probe.find("mjpeg,25/1,1"), std::string::npos) << probe;
}

TEST_F(Avi, RatesTitlesAndPads) {
    struct Case {
        int32_t fps;
        uint32_t rate, samples;
    } cases[] = {{24, 44088, 1837}, {25, 44100, 1764}, {30, 44100, 1470}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        const Bytes b = ReadAll(WriteAvi("rate.avi", 16, 8, 2, c.fps));
        EXPECT_EQ(LE32(b, 176), c.rate);
        EXPECT_EQ(Named(Walk(b), "00wb")[0].size, c.samples * 4);
        EXPECT_EQ(LE32(b, 140), c.samples * 2);  // audio dwLength
    }
    // "ab" with its zero byte is odd: a pad byte, and the sizes grow by it.
    const Bytes odd = ReadAll(WriteAvi("odd.avi", 16, 8, 1, 25, "ab"));
    const Bytes even = ReadAll(WriteAvi("even.avi", 16, 8, 1, 25, "abc"));
    EXPECT_EQ(Tag(odd, 33116), "INAM");
    EXPECT_EQ(LE32(odd, 33120), 3u);
    EXPECT_EQ(LE32(even, 33120), 4u);
    EXPECT_EQ(Tag(odd, 33128), "ISFT");
    EXPECT_EQ(Tag(even, 33128), "ISFT");
    EXPECT_EQ(LE32(odd, 16), LE32(even, 16));
    EXPECT_EQ(LE32(odd, 33108), LE32(even, 33108));
    EXPECT_EQ(Tag(odd, LE32(odd, 16) + 20), "LIST");  // the movi list right after hdrl
    // An odd JPEG is followed by a zero byte; the indexes give its size.
    for (int k = 0; k < 40; k++) {
        vlAVIWriter* w = nullptr;
        ASSERT_EQ(AVIWriterOpen(Path("pad.avi").c_str(), 25, 16 + k, 8, 90, 0, "t", &w), 0);
        vlBitMap* p = Picture(16 + k, 8, k);
        ASSERT_EQ(AVIWriteChunk(w, p, 16 + k, 8), 0);
        FreeVLBitMap(p);
        ASSERT_EQ(AVIWriterClose(w), 0);
        const Bytes b = ReadAll(Path("pad.avi"));
        const auto chunks = Walk(b);
        const Chunk video = Named(chunks, "01dc")[0];
        if ((video.size & 1) == 0) continue;
        EXPECT_EQ(b[video.offset + 8 + video.size], 0);
        EXPECT_EQ(Named(chunks, "ix00").size(), 1u);  // the walk went on past the pad
        const size_t idx1 = Named(chunks, "idx1")[0].offset;
        EXPECT_EQ(LE32(b, idx1 + 8 + 16 + 12), video.size);
        EXPECT_EQ(LE32(b, idx1 + 8 + 16 + 8), video.offset);  // absolute
        EXPECT_EQ(LE32(b, Named(chunks, "ix01")[0].offset + 36), video.size);
        return;
    }
    ADD_FAILURE() << "no odd JPEG";
}

// Every rate the writer takes makes a file ffprobe reads with that rate
// (1000000 over the whole microseconds of a frame) and an audio rate the
// rate divides; rates whose frames are 22 us or less are refused.
TEST_F(Avi, EveryRateTakenIsReadBack) {
    for (const int32_t fps : {1, 30000, 43478}) {
        SCOPED_TRACE(fps);
        const std::string path = WriteAvi("rate.avi", 16, 8, 2, fps);
        const uint32_t us = 1000000u / uint32_t(fps), rate = 1000000u / us;
        const std::string probe = Output("ffprobe -v error -show_entries stream=sample_rate,r_frame_rate -of csv=p=0 " + path);
        // The audio stream's line, then the video's frame rate as a reduced
        // fraction.
        unsigned long long audioRate = 0, num = 0, den = 0;
        ASSERT_EQ(std::sscanf(probe.c_str(), "%llu,0/0\n%llu/%llu", &audioRate, &num, &den), 3) << probe;
        EXPECT_EQ(audioRate, 44100 / rate * rate);
        EXPECT_EQ(num * us, den * 1000000);
    }
    vlAVIWriter* w = nullptr;
    for (const int32_t fps : {43479, 44100, 44101, 1000001, INT32_MAX}) {
        EXPECT_EQ(AVIWriterOpen(Path("x.avi").c_str(), fps, 16, 16, 90, 0, "t", &w), ERR_WRONGUSAGE) << fps;
        EXPECT_EQ(w, nullptr);
    }
}

TEST_F(Avi, IndexPairsAndSegments) {
    // 2045 frames: the 2045th starts a second index pair.
    const Bytes b = ReadAll(WriteAvi("long.avi", 8, 8, 2045, 1000));
    auto chunks = Walk(b);
    const auto ix01 = Named(chunks, "ix01");
    ASSERT_EQ(ix01.size(), 2u);
    EXPECT_EQ(LE32(b, ix01[0].offset + 12), 2044u);
    EXPECT_EQ(LE32(b, ix01[1].offset + 12), 1u);
    EXPECT_EQ(LE32(b, 16708), 2u);
    EXPECT_EQ(LE32(b, 16728 + 12), 2044u);       // durations
    EXPECT_EQ(LE32(b, 16728 + 16 + 12), 1u);
    EXPECT_EQ(LE32(b, 220 + 12), 2044u * 44u);  // audio: in samples
    const auto video = Named(chunks, "01dc");
    EXPECT_LT(ix01[1].offset, video[2044].offset);
    EXPECT_GT(ix01[1].offset, video[2043].offset);

    // Lowered limits: later frames go into "AVIX" segments; idx1 lists the
    // first segment's only; the reader and ffmpeg find every frame.
    AVIFirstSegmentLimit = 60000;
    AVISegmentLimit = 80000;
    const std::string path = WriteAvi("segments.avi", 16, 16, 40, 25);
    const Bytes s = ReadAll(path);
    chunks = Walk(s);
    const auto riffs = Named(chunks, "RIFF:AVIX");
    ASSERT_GE(riffs.size(), 2u);
    size_t firstSegmentFrames = 0;
    for (const Chunk& c : Named(chunks, "01dc")) firstSegmentFrames += c.offset < riffs[0].offset;
    ASSERT_EQ(Named(chunks, "idx1").size(), 1u);
    EXPECT_EQ(Named(chunks, "idx1")[0].size, firstSegmentFrames * 32);
    EXPECT_LT(firstSegmentFrames, 40u);
    EXPECT_EQ(LE32(s, 4), riffs[0].offset - 8);
    for (size_t i = 0; i < riffs.size(); i++) {
        const size_t end = i + 1 < riffs.size() ? riffs[i + 1].offset : s.size();
        EXPECT_EQ(riffs[i].size, end - riffs[i].offset - 8) << i;
    }
    EXPECT_EQ(LE32(s, 48), 40u);
    const std::string probe =
        Output("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 " + path);
    EXPECT_EQ(probe, "40\n");
    int32_t w = 0, h = 0, n = 0;
    vlAVIReader* r = OpenAVIAnim(path.c_str(), &w, &h, &n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(n, 40);
    const auto sequential = Frames(r, Sequence(40));
    for (int k = 0; k < 40; k++) EXPECT_FALSE(sequential[size_t(k)].empty()) << k;
    EXPECT_EQ(Frames(r, {39, 3, 38, 0})[0], sequential[39]);
    CloseAVIAnim(r);
}

// The frame count is the whole file's, as OpenDML writers state it, and
// never more than the file holds, whatever the headers say.
TEST_F(Avi, FrameCountsOfTheWholeFileWithinWhatItHolds) {
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    auto reader = [&](const std::string& name, const Bytes& b) {
        WriteAll(Path(name), b);
        return OpenAVIAnim(Path(name).c_str(), nullptr, nullptr, nullptr);
    };
    // Laid out as ffmpeg lays out a file past its first RIFF segment: the
    // main header counts the first segment's frames, the OpenDML header and
    // the stream header's length all of them; idx1 lists the first
    // segment's.
    AVIFirstSegmentLimit = 60000;
    AVISegmentLimit = 80000;
    Bytes segmented = ReadAll(WriteAvi("segments.avi", 16, 16, 40, 25));
    const auto chunks = Walk(segmented);
    uint32_t firstSegmentFrames = 0;
    for (const Chunk& c : Named(chunks, "01dc")) firstSegmentFrames += c.offset < Named(chunks, "RIFF:AVIX")[0].offset;
    ASSERT_LT(firstSegmentFrames, 40u);
    put32(segmented, 48, firstSegmentFrames);
    Bytes withoutOdml = segmented;
    std::memcpy(withoutOdml.data() + Named(chunks, "dmlh")[0].offset, "JUNK", 4);
    for (const auto& [name, file] : {std::pair{"ffmpeg.avi", segmented}, std::pair{"no-odml.avi", withoutOdml}}) {
        SCOPED_TRACE(name);
        vlAVIReader* r = reader(name, file);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->frames, 40);
        const auto sequential = Frames(r, Sequence(40));
        for (int k = 0; k < 40; k++) EXPECT_FALSE(sequential[size_t(k)].empty()) << k;
        EXPECT_EQ(Frames(r, {39, 3, 38, 0}), (std::vector<std::vector<uint32_t>>{sequential[39], sequential[3],
                                                                                  sequential[38], sequential[0]}));
        CloseAVIAnim(r);
    }

    // Every header claiming 2^31 - 1 frames of a file of 12: the index's
    // entries bound them, and without an index the movi list's bytes.
    AVIFirstSegmentLimit = 1000000000;
    const std::string twelve = WriteAvi("twelve.avi", 16, 16, 12, 25);
    Bytes claimed = ReadAll(twelve);
    const auto parts = Walk(claimed);
    put32(claimed, 48, 0x7FFFFFFF);
    put32(claimed, Named(parts, "dmlh")[0].offset + 8, 0x7FFFFFFF);
    put32(claimed, Named(parts, "strh")[1].offset + 8 + 32, 0x7FFFFFFF);
    vlAVIReader* r = reader("claimed.avi", claimed);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->frames, 12);
    CloseAVIAnim(r);
    Bytes unindexed = claimed;
    std::memcpy(unindexed.data() + Named(parts, "idx1")[0].offset, "JUNK", 4);
    r = reader("unindexed.avi", unindexed);
    ASSERT_NE(r, nullptr);
    EXPECT_GE(r->frames, 12);
    EXPECT_LE(uint64_t(r->frames), unindexed.size() / 12);
    EXPECT_FALSE(Frames(r, {11})[0].empty());
    EXPECT_TRUE(Frames(r, {12})[0].empty());
    CloseAVIAnim(r);
    // LoadAnim makes 12 frames of it, in memory and from disk.
    Ok("LoadAnim", {1, Path("claimed.avi")});
    EXPECT_EQ(Anim(1)->frameCount, 12);
    Ok("LoadAnim", {2, Path("claimed.avi"), vltest::Table{{"fromdisk", 1}}});
    EXPECT_EQ(Anim(2)->frameCount, 12);
}

// A main header given twice: the later one holds. The earlier one here
// announces a width no stream has, which the video stream's format would
// refuse.
TEST_F(Avi, AMainHeaderGivenTwiceIsTheLater) {
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    Bytes raw(12 * 2, 0);
    for (size_t x = 0; x < 3; x++) raw[12 + x * 3] = 0xFF;  // the top row blue
    Bytes file = BuildAvi({3, 2, "DIB ", 24, {raw}, false, true, 0});
    const auto chunks = Walk(file);
    const Chunk avih = Named(chunks, "avih")[0];
    const Chunk hdrl = Named(chunks, "LIST:hdrl")[0];
    Bytes early(file.begin() + long(avih.offset), file.begin() + long(avih.offset + 8 + avih.size));
    put32(early, 8 + 32, 99);
    file.insert(file.begin() + long(avih.offset), early.begin(), early.end());
    put32(file, hdrl.offset + 4, hdrl.size + uint32_t(early.size()));
    put32(file, 4, uint32_t(file.size() - 8));
    WriteAll(Path("twice.avi"), file);
    vlAVIReader* r = OpenAVIAnim(Path("twice.avi").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(Frames(r, {0})[0], (std::vector<uint32_t>{0xFF, 0xFF, 0xFF, 0, 0, 0}));
    CloseAVIAnim(r);
}

TEST_F(Avi, ScalingAndPixelFormats) {
    vlAVIWriter* w = nullptr;
    ASSERT_EQ(AVIWriterOpen(Path("formats.avi").c_str(), 25, 24, 16, 90, 0, "f", &w), 0);
    vlBitMap* argb = Picture(24, 16, 3, PIXFMT_ARGB32);
    vlBitMap* bgra = Picture(24, 16, 3, PIXFMT_BGRA32);
    vlBitMap* big = Picture(48, 32, 1);
    EXPECT_EQ(AVIWriteChunk(w, argb, 24, 16), 0);
    EXPECT_EQ(AVIWriteChunk(w, bgra, 24, 16), 0);
    EXPECT_EQ(AVIWriteChunk(w, big, 48, 32), 0);
    EXPECT_EQ(AVIWriteChunk(w, nullptr, 0, 0), 0);  // the last frame again
    EXPECT_EQ(AVIWriteFramesForTime(w, 0, 1), 0);
    FreeVLBitMap(argb);
    FreeVLBitMap(bgra);
    FreeVLBitMap(big);
    ASSERT_EQ(AVIWriterClose(w), 0);
    const Bytes b = ReadAll(Path("formats.avi"));
    const auto video = Named(Walk(b), "01dc");
    ASSERT_EQ(video.size(), 5u);
    EXPECT_EQ(Data(b, video[0]), Data(b, video[1]));
    EXPECT_EQ(Data(b, video[2]), Data(b, video[3]));
    EXPECT_EQ(Data(b, video[2]), Data(b, video[4]));
    vlAVIReader* r = OpenAVIAnim(Path("formats.avi").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 24);
    EXPECT_EQ(r->height, 16);
    EXPECT_FALSE(Frames(r, {2})[0].empty());
    CloseAVIAnim(r);
}

TEST_F(Avi, WriterErrors) {
    vlAVIWriter* w = nullptr;
    EXPECT_EQ(AVIWriterOpen(Path("x.avi").c_str(), 0, 16, 16, 90, 0, "t", &w), ERR_WRONGUSAGE);
    EXPECT_EQ(AVIWriterOpen(Path("x.avi").c_str(), 44101, 16, 16, 90, 0, "t", &w), ERR_WRONGUSAGE);
    EXPECT_EQ(AVIWriterOpen(Path("none/x.avi").c_str(), 25, 16, 16, 90, 0, "t", &w), ERR_WRITEFILE);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(AVIWriterOpen("/dev/full", 25, 16, 16, 90, 0, "t", &w), ERR_WRITE);
    EXPECT_EQ(w, nullptr);
    // A failed write keeps the file that was there.
    WriteAll(Path("kept.avi"), {1, 2, 3});
    ASSERT_EQ(AVIWriterOpen(Path("kept.avi").c_str(), 25, 16, 16, 90, 0, "t", &w), 0);
    w->writeFailed = 1;
    EXPECT_EQ(AVIWriterClose(w), ERR_WRITE);
    EXPECT_EQ(ReadAll(Path("kept.avi")), (Bytes{1, 2, 3}));
}

// ---------------------------------------------------------------------------
// Reader

TEST_F(Avi, ReadsItsOwnFilesInAnyOrder) {
    const std::string path = WriteAvi("own.avi", 32, 24, 6);
    int32_t w = 0, h = 0, n = 0;
    vlAVIReader* r = OpenAVIAnim(path.c_str(), &w, &h, &n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mjpeg, 1u);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 24);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(r->indexCount[1], 6);
    const auto sequential = Frames(r, Sequence(6));
    // Each frame is its chunk decoded ("AVI1" back to "JFIF").
    const Bytes b = ReadAll(path);
    const auto video = Named(Walk(b), "01dc");
    for (int k = 0; k < 6; k++) {
        Bytes jpeg = Data(b, video[size_t(k)]);
        std::memcpy(jpeg.data() + 6, "JFIF", 4);
        EXPECT_EQ(sequential[size_t(k)], Djpeg(temp.path(), jpeg)) << k;
    }
    EXPECT_NE(sequential[0], sequential[1]);
    const std::vector<int> order = {5, 0, 3, 3, 1, 4, 2, 0};
    const auto shuffled = Frames(r, order);
    for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(shuffled[i], sequential[size_t(order[i])]) << i;
    EXPECT_EQ(GetAVIFrameDelay(r, 2), 0);
    EXPECT_TRUE(Frames(r, {6})[0].empty());
    CloseAVIAnim(r);
}

TEST_F(Avi, ReadsFfmpegFiles) {
    const std::string dir = temp.path();
    // Motion JPEG: idx1 offsets from the "movi" type.
    ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=40x30:rate=10 -frames:v 5 -c:v mjpeg "
                  "-pix_fmt yuvj420p " + dir + "/mjpeg.avi"),
              0);
    const Bytes m = ReadAll(dir + "/mjpeg.avi");
    const auto chunks = Named(Walk(m), "00dc");
    ASSERT_EQ(chunks.size(), 5u);
    vlAVIReader* r = OpenAVIAnim((dir + "/mjpeg.avi").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_GT(r->indexCount[0], 0);
    EXPECT_LT(r->index[0][0].offset, chunks[0].offset);  // relative
    const std::vector<int> order = {4, 1, 0, 2, 3, 4};
    const auto frames = Frames(r, order);
    for (size_t i = 0; i < order.size(); i++)
        EXPECT_EQ(frames[i], Djpeg(dir, Data(m, chunks[size_t(order[i])]))) << i;
    CloseAVIAnim(r);

    // Raw bgr24 of an odd width: rows padded to 4 bytes; ffmpeg's own
    // rgb24 pixels.
    ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=33x17:rate=5 -frames:v 3 -c:v rawvideo "
                  "-pix_fmt bgr24 " + dir + "/raw.avi"),
              0);
    ASSERT_EQ(Shell("ffmpeg -loglevel error -i " + dir + "/raw.avi -f rawvideo -pix_fmt rgb24 " + dir + "/raw.rgb"), 0);
    const Bytes rgb = ReadAll(dir + "/raw.rgb");
    ASSERT_EQ(rgb.size(), size_t(33 * 17 * 3 * 3));
    r = OpenAVIAnim((dir + "/raw.avi").c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->mjpeg, 0u);
    const auto raw = Frames(r, {0, 1, 2, 1});
    for (int k = 0; k < 4; k++) {
        const int f = k == 3 ? 1 : k;
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < size_t(33 * 17); i++) {
            const size_t at = size_t(f) * 33 * 17 * 3 + i * 3;
            expected.push_back(uint32_t(rgb[at]) << 16 | uint32_t(rgb[at + 1]) << 8 | rgb[at + 2]);
        }
        EXPECT_EQ(raw[size_t(k)], expected) << k;
    }
    CloseAVIAnim(r);

    // MPEG audio: the reader refuses it, the system's readers load it.
    ASSERT_EQ(Shell("ffmpeg -loglevel error -f lavfi -i testsrc=size=32x24:rate=10 -f lavfi -i sine=d=0.5 -t 0.5 "
                  "-c:v mjpeg -c:a mp2 " + dir + "/mp2.avi"),
              0);
    EXPECT_EQ(OpenAVIAnim((dir + "/mp2.avi").c_str(), nullptr, nullptr, nullptr), nullptr);
    vlAnimHandle* handle = nullptr;
    int32_t w = 0, h = 0, n = 0, alpha = 0;
    ASSERT_EQ(OpenAnimFile((dir + "/mp2.avi").c_str(), 0, &handle, &w, &h, &n, &alpha), 0);
    EXPECT_EQ(handle->kind, VL_ANIMREADER_SYSTEM);
    CloseAnimFile(handle);
}

TEST_F(Avi, BuiltFiles) {
    const std::string dir = temp.path();
    // cjpeg's frames (the standard tables), with and without their DHT.
    std::vector<Bytes> jpegs;
    for (int k = 0; k < 3; k++) {
        std::string ppm = "P6\n20 12\n255\n";
        for (int i = 0; i < 20 * 12; i++) ppm += std::string{char(i * 3 + k * 50), char(i), char(200 - k * 60)};
        WriteAll(dir + "/in.ppm", Bytes(ppm.begin(), ppm.end()));
        ASSERT_EQ(Shell("cjpeg -quality 80 -outfile " + dir + "/in.jpg " + dir + "/in.ppm"), 0);
        jpegs.push_back(ReadAll(dir + "/in.jpg"));
    }
    std::vector<std::vector<uint32_t>> expected;
    for (const Bytes& j : jpegs) expected.push_back(Djpeg(dir, j));
    std::vector<Bytes> stripped;
    for (const Bytes& j : jpegs) stripped.push_back(WithoutDHT(j));
    ASSERT_LT(stripped[0].size(), jpegs[0].size());
    struct Case {
        const char* name;
        BuiltAvi avi;
    } cases[] = {
        {"no DHT", {20, 12, "MJPG", 24, stripped, false, true, 0}},
        {"rec lists", {20, 12, "mjpg", 24, jpegs, true, true, 0}},
        {"rec lists, no index", {20, 12, "MJPG", 24, stripped, true, false, 0}},
        {"PCM audio", {20, 12, "MJPG", 24, jpegs, false, true, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir + "/built.avi", BuildAvi(c.avi));
        vlAVIReader* r = OpenAVIAnim((dir + "/built.avi").c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        const std::vector<int> order = {0, 1, 2, 2, 0, 1};
        const auto frames = Frames(r, order);
        for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(frames[i], expected[size_t(order[i])]) << i;
        CloseAVIAnim(r);
    }
    // Raw rows bottom-up, packed (9 bytes) or padded to 4 (12 bytes).
    for (size_t rowBytes : {size_t(9), size_t(12)}) {
        Bytes raw(rowBytes * 2, 0);
        const uint32_t picture[2][3] = {{0x102030, 0x405060, 0x708090}, {0xA0B0C0, 0xD0E0F0, 0x010203}};
        for (size_t y = 0; y < 2; y++)
            for (size_t x = 0; x < 3; x++)
                for (size_t c = 0; c < 3; c++) raw[(1 - y) * rowBytes + x * 3 + c] = uint8_t(picture[y][x] >> (8 * c));
        WriteAll(dir + "/raw.avi", BuildAvi({3, 2, "DIB ", 24, {raw}, false, true, 0}));
        vlAVIReader* r = OpenAVIAnim((dir + "/raw.avi").c_str(), nullptr, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Frames(r, {0})[0], (std::vector<uint32_t>{0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x010203}));
        CloseAVIAnim(r);
    }
    // Files and frames the reader refuses.
    Bytes longSegment = jpegs[0];
    longSegment[4] = 0x7F;  // the APP0 length runs past the chunk
    Bytes otherSize = jpegs[0];
    struct Refused {
        const char* name;
        BuiltAvi avi;
        bool opens;
    } refused[] = {
        {"MPEG audio", {20, 12, "MJPG", 24, jpegs, false, true, 0x55}, false},
        {"another codec", {20, 12, "H264", 24, jpegs, false, true, 0}, false},
        {"16-bit raw", {20, 12, "DIB ", 16, {Bytes(20 * 12 * 2, 0)}, false, true, 0}, false},
        {"raw chunk of another size", {20, 12, "DIB ", 24, {Bytes(20 * 12 * 3 + 2, 0)}, false, true, 0}, true},
        {"segment past the chunk", {20, 12, "MJPG", 24, {longSegment}, false, true, 0}, true},
        {"JPEG of another size", {10, 12, "MJPG", 24, {otherSize}, false, true, 0}, true},
        {"not a JPEG", {20, 12, "MJPG", 24, {Bytes(64, 0xFF)}, false, true, 0}, true},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        WriteAll(dir + "/bad.avi", BuildAvi(c.avi));
        vlAVIReader* r = OpenAVIAnim((dir + "/bad.avi").c_str(), nullptr, nullptr, nullptr);
        EXPECT_EQ(r != nullptr, c.opens);
        if (r != nullptr) {
            EXPECT_TRUE(Frames(r, {0})[0].empty());
            CloseAVIAnim(r);
        }
    }
}

}  // namespace
