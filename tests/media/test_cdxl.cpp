// The CDXL driver through its operations: what it opens and refuses, frame
// rates, packets, pictures (compared with ffmpeg's decoding), sound and
// seeking.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/cdxl.h"
#include "media/cdxlfixture.h"
#include "support/tempdir.h"

namespace {

using vltest::CdxlSpec;

// Each test describes a clip in a CdxlSpec, has it written to the fixture's directory, and drives
// the reader by hand: open, read packets until the result is not 0, free each packet, close. The
// defaults matter, since several tests lean on them: 16 x 8 pixels and two chunks. gtest builds a
// new fixture for each test, so no reader or spec carries over from one to the next.
class CdxlTest : public ::testing::Test {
protected:
    std::string Write(const CdxlSpec& s, const std::string& name = "v.cdxl") {
        const std::string path = dir.path() + "/" + name;
        vltest::WriteFile(path, vltest::CdxlBytes(s));
        return path;
    }
    // Opens, or NULL.
    vlCDXLReader* Open(const CdxlSpec& s, vlVideoStreamInfo* info = nullptr) {
        // Stands in when the caller has no use for the stream's facts, so the driver is still
        // given a structure to fill.
        vlVideoStreamInfo local{};
        // Without a name of its own the clip goes to v.cdxl, replacing the one before, so close a
        // reader before opening the next. The caller owns the reader and must close it with
        // CloseCDXL.
        return static_cast<vlCDXLReader*>(OpenCDXLFile(Write(s).c_str(), info ? info : &local));
    }
    // Every picture as ARGB words, in file order.
    static std::vector<std::vector<uint32_t>> Pictures(vlCDXLReader* r) {
        std::vector<std::vector<uint32_t>> out;
        vlVideoPacket packet{};
        // Any result but 0 ends the loop, a failed read as well as the end of the clip, so callers
        // that care check how many pictures came back.
        while (ReadCDXLPacket(r, &packet) == 0) {
            if (packet.audio == 0) {
                // The 64 spare words lie beyond the picture and are cut off again below, so they
                // never reach a comparison.
                std::vector<uint32_t> px(static_cast<size_t>(r->width) * r->height + 64);
                uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(px.data()), nullptr, nullptr};
                // The pitch goes in as 0 and is checked afterwards, which shows that the decoder
                // fills it in: 16 pixels give 64 bytes a row.
                int32_t pitches[3] = {};
                vlVideoFrameInfo fi{planes, pitches, 0, 0, -1.0, -1.0};
                EXPECT_EQ(DecodeCDXLFrame(r, packet.data, &fi), 0);
                EXPECT_EQ(pitches[0], r->width * 4);
                px.resize(static_cast<size_t>(r->width) * r->height);
                out.push_back(px);
            }
            // Sound packets are freed here too, though nothing decodes them.
            FreeCDXLPacket(packet.data);
        }
        return out;
    }
    vltest::TempDir dir{"vlcdxl"};
};

TEST_F(CdxlTest, OpensTwoEqualChunksAndRefusesOne) {
    CdxlSpec s;
    s.frames = 1;
    // A lone chunk has no second one to be measured against, so the open fails.
    EXPECT_EQ(Open(s), nullptr);
    s.frames = 2;
    vlVideoStreamInfo info{};
    vlCDXLReader* r = Open(s, &info);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GetCDXLFrameCount(r), 2);
    EXPECT_STREQ(GetCDXLName(r), "CDXL");
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 8);
    EXPECT_EQ(info.rgbPictures, 1);
    EXPECT_EQ(info.flags, 1u);
    EXPECT_EQ(info.audioChannels, 0);
    CloseCDXL(r);
}

TEST_F(CdxlTest, FrameRateFollowsTheChunkSize) {
    struct Row {
        uint32_t chunk;
        double fps;
    };
    // The rate is a number of bytes a second divided by the chunk size, and that number doubles
    // above 13000 and again above 40000. Both limits belong to the lower step: 13000 gives about
    // 11.8 frames a second, 13001 about 23.6. 12000 gives 153600 / 12000 = 12.8.
    for (const Row& row : {Row{13000, 153600.0 / 13000}, Row{13001, 307200.0 / 13001}, Row{40000, 307200.0 / 40000},
                           Row{40001, 614400.0 / 40001}, Row{12000, 12.8}}) {
        CdxlSpec s;
        s.chunkSize = row.chunk;
        s.audioSize = 100;
        s.frames = 3;
        vlVideoStreamInfo info{};
        vlCDXLReader* r = Open(s, &info);
        ASSERT_NE(r, nullptr) << row.chunk;
        EXPECT_DOUBLE_EQ(r->fps, row.fps) << row.chunk;
        // Both values are cut, not rounded: at 12.8 frames a second three frames last 234.375 ms,
        // reported as 234, and 100 sound bytes a chunk give a rate of 1280.
        EXPECT_EQ(info.duration, static_cast<int32_t>(3 / row.fps * 1000.0)) << row.chunk;
        EXPECT_EQ(info.audioRate, static_cast<int32_t>(100 * row.fps)) << row.chunk;
        EXPECT_EQ(info.audioChannels, 1);
        CloseCDXL(r);
    }
}

TEST_F(CdxlTest, PacketsComePictureThenSoundWithOneTime) {
    CdxlSpec s;
    s.frames = 3;
    s.chunkSize = 12000;  // 12.8 frames a second
    s.audioSize = 4;
    // Every sample but the first tells its frame and place, so sound from the wrong chunk shows:
    // sample 3 of frame 2 is 23.
    s.sample = [](int f, int i) { return static_cast<int8_t>(i == 0 ? -128 : f * 10 + i); };
    vlCDXLReader* r = Open(s);
    ASSERT_NE(r, nullptr);
    std::vector<std::pair<int32_t, double>> seen;
    vlVideoPacket p{};
    while (ReadCDXLPacket(r, &p) == 0) {
        seen.push_back({p.audio, p.time});
        if (p.audio != 0) {
            int16_t pcm[4];
            vlAudioDecodeRequest req{pcm, 262144, 0, 0};
            DecodeCDXLAudio(r, p.data, &req);
            // Four 8-bit samples become four 16-bit ones, hence 8 bytes.
            EXPECT_EQ(req.produced, 8);
            EXPECT_EQ(req.usedUp, 1);
            EXPECT_EQ(static_cast<uint16_t>(pcm[0]), 0x8000);  // 0x80 is the lowest 8-bit sample
            // The sound of frame f is entry 2f + 1 of the list, so size / 2 - 1 is f. For frame 2
            // the size is 6 and the sample 23 * 256 = 5888.
            EXPECT_EQ(pcm[3], (static_cast<int>(seen.size() / 2 - 1) * 10 + 3) * 256);
        }
        FreeCDXLPacket(p.data);
    }
    const std::vector<std::pair<int32_t, double>> want = {{0, 0.0}, {1, 0.0}, {0, 1 / 12.8},
                                                          {1, 1 / 12.8}, {0, 2 / 12.8}, {1, 2 / 12.8}};
    EXPECT_EQ(seen, want);
    CloseCDXL(r);

    // Without sound a chunk gives its picture only.
    s.audioSize = 0;
    r = Open(s);
    ASSERT_NE(r, nullptr);
    int pictures = 0;
    while (ReadCDXLPacket(r, &p) == 0) {
        EXPECT_EQ(p.audio, 0);
        ++pictures;
        FreeCDXLPacket(p.data);
    }
    EXPECT_EQ(pictures, 3);
    CloseCDXL(r);
}

TEST_F(CdxlTest, PaletteWordsBecomeColours) {
    CdxlSpec s;
    s.planes = 2;
    s.palette = {0x0000, 0x0F80, 0x0123, 0x0FFF};
    s.pen = [](int, int x, int) { return static_cast<uint8_t>(x % 4); };
    vlCDXLReader* r = Open(s);
    ASSERT_NE(r, nullptr);
    const auto pics = Pictures(r);
    ASSERT_EQ(pics.size(), 2u);
    // Each 4-bit part is multiplied by 17 to fill its byte: F, 8, 0 become FF, 88, 00. Pixel x has
    // pen x % 4, so pixels 1 to 3 show entries 1 to 3. The mask leaves the top byte out of the
    // test.
    EXPECT_EQ(pics[0][1] & 0xFFFFFF, 0xFF8800u);
    EXPECT_EQ(pics[0][2] & 0xFFFFFF, 0x112233u);
    EXPECT_EQ(pics[0][3] & 0xFFFFFF, 0xFFFFFFu);
    CloseCDXL(r);
}

TEST_F(CdxlTest, SeekingPastTheEndLandsOnTheLastFrame) {
    CdxlSpec s;
    s.frames = 4;
    s.chunkSize = 12000;
    s.framePalette = [](int f) {
        std::vector<uint16_t> p(16, 0);
        // Colour 0 carries the frame number plus one, so the palette tells which chunk was really
        // read, whatever time the packet claims.
        p[0] = static_cast<uint16_t>(f + 1);
        return p;
    };
    vlCDXLReader* r = Open(s);
    ASSERT_NE(r, nullptr);
    // The clip ends at 4 / 12.8 s = 312.5 ms. The second target comes to 312, just inside the last
    // frame; the first is far beyond the end.
    for (int64_t ms : {int64_t{100000}, int64_t{4 * 1000 * 10 / 128}}) {
        EXPECT_EQ(SeekCDXL(r, ms, 0), 0);
        vlVideoPacket p{};
        ASSERT_EQ(ReadCDXLPacket(r, &p), 0);
        EXPECT_DOUBLE_EQ(p.time, 3 / 12.8);
        EXPECT_EQ(static_cast<vlCDXLPacket*>(p.data)->palette[0], 0x000004u * 17);
        FreeCDXLPacket(p.data);
    }
    // Frame 1 starts at 78.125 ms and the target is 79, so the seek must go back to the start of
    // the frame that holds it.
    EXPECT_EQ(SeekCDXL(r, 1000 * 10 / 128 + 1, 0), 0);  // just past frame 1's start
    vlVideoPacket p{};
    ASSERT_EQ(ReadCDXLPacket(r, &p), 0);
    EXPECT_DOUBLE_EQ(p.time, 1 / 12.8);
    FreeCDXLPacket(p.data);
    CloseCDXL(r);
}

// Files that would divide by zero, read a negative filler, overflow the
// palette or write words into a byte per pixel are refused at the open.
TEST_F(CdxlTest, RefusesWhatCannotBeRead) {
    struct Row {
        const char* name;
        std::function<void(CdxlSpec&)> change;
    };
    // Each change is made to a fresh spec, so a row has one fault only. 257 palette words are 514
    // bytes, the first size above the limit, and the cut leaves three bytes of the second chunk.
    const Row rows[] = {
        {"type 0", [](CdxlSpec& s) { s.type = 0; }},
        {"chunk smaller than its parts", [](CdxlSpec& s) { s.chunkSize = s.Parts() - 1; }},
        {"palette above 512 bytes", [](CdxlSpec& s) { s.palette.assign(257, 0); }},
        {"24 planes", [](CdxlSpec& s) { s.planes = 24; }},
        {"no planes", [](CdxlSpec& s) { s.planes = 0; }},
        {"no width", [](CdxlSpec& s) { s.width = 0; }},
        {"second chunk cut", [](CdxlSpec& s) { s.truncate = s.Chunk() + 3; }},
    };
    for (const Row& row : rows) {
        CdxlSpec s;
        row.change(s);
        EXPECT_EQ(Open(s), nullptr) << row.name;
    }
    // A chunk size field of 0 in both chunks.
    CdxlSpec s;
    std::vector<uint8_t> bytes = vltest::CdxlBytes(s);
    // The field is the four bytes at offset 2 of a chunk. Clearing it in both keeps the two sizes
    // equal, so a mere comparison of the chunks would not refuse the file.
    for (size_t at : {size_t{2}, size_t{s.Chunk() + 2}}) bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
    const std::string path = dir.path() + "/zero.cdxl";
    vltest::WriteFile(path, bytes);
    vlVideoStreamInfo info{};
    EXPECT_EQ(OpenCDXLFile(path.c_str(), &info), nullptr);
}

TEST_F(CdxlTest, AChunkCutShortEndsTheStream) {
    CdxlSpec s;
    s.frames = 3;
    s.audioSize = 50;
    // The third chunk ends inside its picture, then inside its sound.
    for (size_t cut : {size_t{2} * s.Chunk() + 40, size_t{3} * s.Chunk() - 60 + 32 + 20}) {
        s.truncate = cut;
        vlCDXLReader* r = Open(s);
        ASSERT_NE(r, nullptr);
        int pictures = 0, sounds = 0;
        vlVideoPacket p{};
        int32_t result;
        while ((result = ReadCDXLPacket(r, &p)) == 0) {
            (p.audio ? sounds : pictures)++;
            FreeCDXLPacket(p.data);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(sounds, 2) << cut;
        // The third picture may or may not be handed out before the cut is noticed; both are
        // accepted, but its sound never is.
        EXPECT_GE(pictures, 2) << cut;
        EXPECT_LE(pictures, 3) << cut;
        CloseCDXL(r);
    }
}

// ffmpeg's CDXL decoding of the same files, as RGB bytes.
std::vector<uint8_t> FfmpegPictures(const std::string& path, const std::string& dir) {
    const std::string out = dir + "/ffmpeg.rgb";
    // Passthrough writes one picture for each one decoded, with none doubled or dropped to even
    // out the rate, so the output can be indexed by frame. -y replaces the output of the row
    // before, which has the same name.
    const std::string cmd = "ffmpeg -v error -y -f cdxl -i '" + path +
                            "' -f rawvideo -pix_fmt rgb24 -fps_mode passthrough '" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(CdxlTest, PicturesEqualFfmpegs) {
    struct Row {
        const char* name;
        int planes, info, colours;
    };
    for (const Row& row : {Row{"palette, 5 planes", 5, 0, 32}, Row{"HAM6", 6, 1, 16}, Row{"HAM8", 8, 1, 64}}) {
        CdxlSpec s;
        s.width = 37;  // rows padded to 48 pixels
        s.height = 11;
        s.planes = row.planes;
        s.info = row.info;
        s.frames = 3;
        s.audioSize = 10;
        s.palette.resize(static_cast<size_t>(row.colours));
        // The factor is odd, so no two entries below 4096 are alike and a wrong index shows as a
        // wrong colour. Entry 0 is 0x04D, entry 1 is 0xAF8.
        for (int i = 0; i < row.colours; ++i) s.palette[static_cast<size_t>(i)] = static_cast<uint16_t>((i * 2731 + 77) & 0xFFF);
        s.pen = [row](int f, int x, int y) {
            // The mask lets the pen use every plane. In HAM the top two bits choose between a
            // palette colour and changing one part of the pixel to the left: with 6 planes, x = 5
            // in the first row of frame 0 gives 35, binary 100011, which sets red to 3.
            return static_cast<uint8_t>(((x * 7 + y * 13 + f * 29) ^ (x * y)) & ((1 << row.planes) - 1));
        };
        const std::string path = Write(s, std::string(row.name[0] == 'p' ? "pal" : row.name) + ".cdxl");
        vlVideoStreamInfo info{};
        auto* r = static_cast<vlCDXLReader*>(OpenCDXLFile(path.c_str(), &info));
        ASSERT_NE(r, nullptr) << row.name;
        const auto ours = Pictures(r);
        CloseCDXL(r);
        const std::vector<uint8_t> theirs = FfmpegPictures(path, dir.path());
        const size_t frameBytes = static_cast<size_t>(s.width) * s.height * 3;
        // 37 x 11 x 3 = 1221 bytes a frame. This also keeps the indexing below within the data
        // when ffmpeg failed or wrote too little.
        ASSERT_EQ(theirs.size(), frameBytes * ours.size()) << row.name;
        for (size_t f = 0; f < ours.size(); ++f) {
            for (size_t i = 0; i < ours[f].size(); ++i) {
                const uint8_t* t = &theirs[f * frameBytes + i * 3];
                const uint32_t want = (uint32_t{t[0]} << 16) | (uint32_t{t[1]} << 8) | t[2];
                // Stops at the first difference, since in HAM one wrong pixel can spoil those to
                // its right.
                ASSERT_EQ(ours[f][i] & 0xFFFFFF, want) << row.name << " frame " << f << " pixel " << i;
            }
        }
    }
}

}  // namespace
