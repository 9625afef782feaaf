// SaveAnim and the anim streams: GIF files (checked by gifsicle and read
// back), Motion JPEG AVIs, the test anim saver plug-in's records and mode
// words, composed frames, replaced and unknown streams, the option errors
// and the streams finished at shut-down.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/project.h"
#include "media/anim_fixture.h"
#include "media/animsave.h"
#include "media/avi_fixture.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "plugins/plugin.h"
#include "vm/errcodes.h"

namespace {

class AnimSave : public AnimTest {
protected:
    std::string Path(const std::string& name) { return temp.path() + "/" + name; }

    // Anim 1: frames of 16 x 8 in one colour each, with delays of 50, 120
    // and 30 ms. The colours are centres of the colour reduction's cells,
    // so a GIF keeps them exactly.
    static constexpr uint32_t kColours[3] = {0xFC0204, 0x04FE04, 0x0402FC};
    void SmallAnim() {
        const std::string gif = WriteGif("src.gif", 16, 8, {kColours[0], kColours[1], kColours[2]}, {50, 120, 30});
        Ok("LoadAnim", {1, gif});
        Ok("SetAnimFrameDelay", {1, 1, 50});
        Ok("SetAnimFrameDelay", {1, 2, 120});
        Ok("SetAnimFrameDelay", {1, 3, 30});
    }

    // Brush n of w x h: a gradient of many colours, each the centre of
    // a colour reduction cell (w up to 32, h up to 64).
    static uint32_t GradientColour(int32_t x, int32_t y) {
        return uint32_t(x * 8 + 4) << 16 | uint32_t(y * 4 + 2) << 8 | uint32_t((x + y) % 32 * 8 + 4);
    }
    void Gradient(int32_t n, int32_t w, int32_t h) {
        Ok("CreateBrush", {n, w, h, 0});
        vlBitMap* b = Brush(n)->bitmap;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) WriteVLPixel(b, x, y, GradientColour(x % 32, y % 64), 0);
    }

    void LoadSaver() {
        ScanPluginDir(VL_TEST_PLUGIN_DIR "/animsaver", nullptr);
        vlPluginInfo* info = FirstLoadedPlugin();
        ASSERT_NE(info, nullptr);
        ASSERT_EQ(SetupPlugin(vm, info), 0);
    }

    static std::vector<std::string> Lines(const std::string& path) {
        const avitest::Bytes b = avitest::ReadAll(path);
        std::istringstream in(std::string(b.begin(), b.end()));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(AnimSave, GifLoopsWithDelaysAndReadsBackExactly) {
    SmallAnim();
    const std::string path = Path("out.gif");
    Ok("SaveAnim", {1, path});
    const std::string info = avitest::Output("gifsicle --info " + path);
    EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.05s"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.12s"), std::string::npos) << info;
    EXPECT_NE(info.find("delay 0.03s"), std::string::npos) << info;
    Ok("LoadAnim", {2, path});
    ASSERT_EQ(Anim(2)->frameCount, 3);
    for (int32_t f = 1; f <= 3; f++)
        for (int32_t y = 0; y < 8; y += 3)
            for (int32_t x = 0; x < 16; x += 5) EXPECT_EQ(AnimPixel(2, f, x, y), AnimPixel(1, f, x, y)) << f;
    EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 2, 37, 2})[0], 120);
}

TEST_F(AnimSave, GifFramesAreReducedAndOptimised) {
    // Many colours: each frame gets at most "colors" entries.
    Gradient(10, 64, 40);
    Ok("CreateAnim", {1, 10, 32, 40, 2, 2});
    Ok("SaveAnim", {1, Path("many.gif"), 0, vltest::Table{{"colors", 64}}});
    const std::string many = avitest::Output("gifsicle --info " + Path("many.gif"));
    EXPECT_NE(many.find("+ image #0 32x40 transparent 63\n    local color table [64]"), std::string::npos) << many;

    // Sixteen colours, frame 2 different in a 4 x 3 box: only the box is
    // written, unless "optimize" is 0.
    Ok("CreateBrush", {11, 64, 40, 0});
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 64; x++) {
            const bool box = x >= 37 && x < 41 && y >= 6 && y < 9;
            WriteVLPixel(Brush(11)->bitmap, x, y, box ? 0xFCFEFCu : GradientColour(x % 32 / 8, y / 10), 0);
        }
    Ok("CreateAnim", {2, 11, 32, 40, 2, 2});
    Ok("SaveAnim", {2, Path("box.gif")});
    const std::string box = avitest::Output("gifsicle --info " + Path("box.gif"));
    EXPECT_NE(box.find("+ image #1 4x3 at 5,6"), std::string::npos) << box;
    Ok("SaveAnim", {2, Path("whole.gif"), 0, vltest::Table{{"optimize", 0}}});
    const std::string whole = avitest::Output("gifsicle --info " + Path("whole.gif"));
    EXPECT_NE(whole.find("+ image #1 32x40"), std::string::npos) << whole;
    Ok("LoadAnim", {3, Path("box.gif")});
    EXPECT_EQ(AnimPixel(3, 2, 6, 7), 0xFCFEFCu);
    EXPECT_EQ(AnimPixel(3, 2, 20, 30), GradientColour(2, 3));
}

TEST_F(AnimSave, MotionJpegReadsBack) {
    SmallAnim();
    const std::string path = Path("out.avi");
    Ok("SaveAnim", {1, path, 1, vltest::Table{{"fps", 10}, {"quality", 95}}});
    const avitest::Bytes b = avitest::ReadAll(path);
    EXPECT_EQ(avitest::LE32(b, 32), 100000u);   // 10 fps
    EXPECT_EQ(std::string(b.begin() + 33124, b.begin() + 33132), std::string("out.avi", 8));  // the title
    Ok("LoadAnim", {2, path});
    ASSERT_EQ(Anim(2)->frameCount, 3);
    const uint32_t* expected = kColours;
    for (int32_t f = 1; f <= 3; f++) {
        const uint32_t p = AnimPixel(2, f, 8, 4);
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int((p >> shift) & 0xFF), int((expected[f - 1] >> shift) & 0xFF), 8) << f;
    }
}

TEST_F(AnimSave, OptionAndLookupErrors) {
    SmallAnim();
    Gradient(5, 8, 8);
    struct Case {
        const char* name;
        const char* command;
        std::vector<vltest::Value> args;
        int code;
    } cases[] = {
        {"colors 1", "SaveAnim", {1, Path("e.gif"), 0, vltest::Table{{"colors", 1}}}, ERR_WRONGUSAGE},
        {"colors 300", "SaveAnim", {1, Path("e.gif"), 0, vltest::Table{{"colors", 300}}}, ERR_WRONGUSAGE},
        {"alpha and key", "SaveAnim", {1, Path("e.gif"), 0, vltest::Table{{"usealpha", 1}, {"transparency", 0}}},
         ERR_MASKNALPHA},
        {"format 7", "SaveAnim", {1, Path("e.gif"), 7}, ERR_UNKNOWNANMOUT},
        {"no anim", "SaveAnim", {9, Path("e.gif")}, ERR_FINDANIM},
        {"fps 0", "SaveAnim", {1, Path("e.avi"), 1, vltest::Table{{"fps", 0}}}, ERR_WRONGUSAGE},
        // 22 us a frame: 45454 fps, no audio rate fits.
        {"fps 43479", "SaveAnim", {1, Path("e.avi"), 1, vltest::Table{{"fps", 43479}}}, ERR_WRONGUSAGE},
        {"stream fps 44100", "BeginAnimStream", {1, Path("s.avi"), 8, 8, 1, vltest::Table{{"fps", 44100}}},
         ERR_WRONGUSAGE},
        {"no such directory", "SaveAnim", {1, Path("none/e.gif")}, ERR_WRITEFILE},
        {"full disk", "SaveAnim", {1, "/dev/full", 1}, ERR_WRITE},
        {"width 0", "BeginAnimStream", {1, Path("s.gif"), 0, 8}, ERR_WRONGUSAGE},
        {"no name", "BeginAnimStream", {1, "", 8, 8}, ERR_WRONGUSAGE},
        {"frames past the picture limit", "BeginAnimStream", {1, Path("s.gif"), 65535, 65535}, ERR_MEM},
        {"stream format 7", "BeginAnimStream", {1, Path("s.gif"), 8, 8, 7}, ERR_UNKNOWNANMOUT},
        {"unknown stream", "FinishAnimStream", {99}, ERR_FINDANIMSTREAM},
        {"frame to no stream", "WriteAnimFrame", {99, 5}, ERR_FINDANIMSTREAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vltest::Result r = h->Call(c.command, c.args);
        EXPECT_EQ(r.code, c.code);
    }
}

TEST_F(AnimSave, StreamsComposeReplaceAndFinishAtShutDown) {
    Gradient(5, 4, 2);
    Ok("BeginAnimStream", {1, Path("first.gif"), 10, 6});
    Ok("WriteAnimFrame", {1, 5, vltest::Table{{"x", VL_CENTER}, {"y", VL_CENTER}, {"delay", 70}}});
    // The same number again: the first stream's file is finished.
    Ok("BeginAnimStream", {1, Path("second.gif"), 10, 6});
    const avitest::Bytes first = avitest::ReadAll(Path("first.gif"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), 0x3B);
    Ok("LoadAnim", {2, Path("first.gif")});
    // Black is the centre of its reduction cell in the GIF.
    EXPECT_EQ(AnimPixel(2, 1, 0, 0), 0x040204u);
    EXPECT_EQ(AnimPixel(2, 1, 9, 5), 0x040204u);
    EXPECT_EQ(AnimPixel(2, 1, 2, 2), 0x040204u);
    EXPECT_EQ(AnimPixel(2, 1, 3, 2), GradientColour(0, 0));
    EXPECT_EQ(AnimPixel(2, 1, 6, 3), GradientColour(3, 1));
    EXPECT_EQ(AnimPixel(2, 1, 7, 3), 0x040204u);
    EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 2, 37, 1})[0], 70);

    // An automatic id, left open: shut-down finishes it.
    auto r = h->Call("BeginAnimStream", {vltest::Nil, Path("open.gif"), 4, 2});
    ASSERT_EQ(r.code, 0);
    Ok("WriteAnimFrame", {1, 5});
    FreeAllAnims(vm);
    EXPECT_EQ(avitest::ReadAll(Path("open.gif")).back(), 0x3B);
    EXPECT_EQ(avitest::ReadAll(Path("second.gif")).back(), 0x3B);
    EXPECT_EQ(AnimStreamList, nullptr);
}

TEST_F(AnimSave, SaverPlugin) {
    LoadSaver();
    SmallAnim();
    // Mode words: ARGB 0, pens 1, ARGB with alpha 4, pens with alpha 5.
    struct Case {
        int format;
        int useAlpha;
        const char* begin;
    } cases[] = {
        {172, 0, "begin 16 8 0 90 25"},
        {171, 0, "begin 16 8 1 90 25"},
        {170, 1, "begin 16 8 4 90 25"},
        {171, 1, "begin 16 8 5 90 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Ok("SaveAnim", {1, Path("p.txt"), c.format, vltest::Table{{"usealpha", c.useAlpha}}});
        const auto lines = Lines(Path("p.txt"));
        ASSERT_EQ(lines.size(), 1u + 3 * 3 + 1);
        EXPECT_EQ(lines[0], c.begin);
        EXPECT_EQ(lines.back(), "finish");
    }
    // ARGB frames: width x 4 per row, the delay, opaque pixels.
    Ok("SaveAnim", {1, Path("argb.txt"), 172});
    auto lines = Lines(Path("argb.txt"));
    EXPECT_EQ(lines[1], "frame 64 0 0 50 0 172 0");
    EXPECT_EQ(lines[2].substr(0, 9), "fffc0204 ");
    EXPECT_EQ(lines[4], "frame 64 0 0 120 0 172 0");
    // Pen frames with a transparent colour: its pen is the last entry.
    Ok("SaveAnim", {1, Path("pens.txt"), 171, vltest::Table{{"transparency", 0x0402FC}, {"colors", 16}}});
    lines = Lines(Path("pens.txt"));
    EXPECT_EQ(lines[7].substr(0, 12), "frame 16 2 1");
    EXPECT_EQ(lines[8].substr(0, 2), "1 ");
    EXPECT_EQ(lines[9].substr(7, 6), "0402fc");
    EXPECT_EQ(lines[7].substr(lines[7].size() - 10), "30 2 171 1");
    // A saver without alpha; a saver that fails to begin.
    EXPECT_EQ(h->Call("SaveAnim", {1, Path("x.txt"), 172, vltest::Table{{"usealpha", 1}}}).code, ERR_SAVERALPHA);
    EXPECT_EQ(h->Call("BeginAnimStream", {1, Path("x.txt"), 13, 2, 170}).code, ERR_SAVEANIM);
    // A stream: a brush smaller than the frame at CENTER on the
    // transparent colour.
    Gradient(5, 2, 2);
    Ok("BeginAnimStream", {3, Path("s.txt"), 4, 2, 172});
    Ok("WriteAnimFrame", {3, 5, vltest::Table{{"x", VL_CENTER}, {"transparency", 0x123456}}});
    Ok("FinishAnimStream", {3});
    lines = Lines(Path("s.txt"));
    ASSERT_EQ(lines.size(), 5u);
    std::istringstream words(lines[2]);
    std::vector<std::string> px;
    for (std::string w; words >> w;) px.push_back(w);
    ASSERT_EQ(px.size(), 8u);
    EXPECT_EQ(px[0], "ff123456");
    EXPECT_EQ(px[3], "ff123456");
    EXPECT_NE(px[1], "ff123456");
    EXPECT_EQ(h->Call("WriteAnimFrame", {3, 5}).code, ERR_FINDANIMSTREAM);
}

}  // namespace
