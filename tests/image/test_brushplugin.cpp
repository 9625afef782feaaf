// Brushes a plug-in makes through the image table's DrawBrushToDisplay, and
// the display depth it reads through GetDisplayDepth, driven through the
// test plug-in testbrush.vlp.

#include <string>
#include <vector>

#include "image/brushset_fixture.h"
#include "platform/attrs.h"

namespace {

class BrushPluginTest : public BrushTest {
protected:
    void SetUp() override {
        BrushTest::SetUp();
        uint32_t caps = 0;
        ASSERT_EQ(LoadPlugin((std::string(VL_TEST_PLUGIN_DIR) + "/brush/testbrush.vlp").c_str(), &caps, &plugin), 0);
        make = F<int (*)(vlState*, int32_t*, void**, int32_t, int32_t, uint32_t*, uint32_t, uint32_t, uint32_t)>(
            "TestMakeBrush");
        depth = F<int32_t (*)(void*)>("TestDisplayDepth");
        freed = F<int (*)()>("TestFreedCount");
    }
    void TearDown() override {
        FreeAllBrushes(vm);
        UnloadPlugin(plugin);
        BrushTest::TearDown();
    }
    template <typename Fn>
    Fn F(const char* name) {
        return reinterpret_cast<Fn>(GetPluginFunction(plugin, name));
    }
    // Slot 12 for brush number (or an automatic id), with the pixels (3
    // words a row) or none; the id written back into *id.
    int Make(vlObjectId* id, int32_t w, int32_t h, std::vector<uint32_t>* pixels, uint32_t key, uint32_t flags) {
        return make(vm, &id->number, &id->handle, w, h, pixels != nullptr ? pixels->data() : nullptr, 3, key, flags);
    }

    vlPluginHandle* plugin = nullptr;
    int (*make)(vlState*, int32_t*, void**, int32_t, int32_t, uint32_t*, uint32_t, uint32_t, uint32_t) = nullptr;
    int32_t (*depth)(void*) = nullptr;
    int (*freed)() = nullptr;
};

TEST_F(BrushPluginTest, BrushesFromPluginPixels) {
    constexpr uint32_t kKey = 0xFF00FF;
    // 2 x 2 of a 3-word row: the third word of each row is not read.
    std::vector<uint32_t> pixels = {0x80112233, 0xFFFF00FF, 0xDEADBEEF, 0x00FF00FF, 0x40445566, 0xDEADBEEF};
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<int> mask, alpha;
        uint32_t keyColor;
    } cases[] = {
        {"plain", 0, {}, {}, 0xFFFFFFFFu},
        {"the key colour as mask", 2, {1, 0, 0, 1}, {}, kKey},
        {"the alpha bytes as plane", 1, {}, {0x80, 0xFF, 0x00, 0x40}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vlObjectId id{5, nullptr};
        ASSERT_EQ(Make(&id, 2, 2, &pixels, kKey, c.flags), 0);
        EXPECT_EQ(id, (vlObjectId{5, nullptr}));
        vlBrush* b = Brush(5);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->imageType, VL_BRUSH_RASTER);
        EXPECT_EQ(b->keyColor, c.keyColor);
        const SetImage im = ReadSet(b);
        EXPECT_EQ(im.pixels, (std::vector<uint32_t>{0x112233, 0xFF00FF, 0xFF00FF, 0x445566}));
        EXPECT_EQ(im.mask, c.mask);
        EXPECT_EQ(im.alpha, c.alpha);
    }
    EXPECT_EQ(Count(), 1);  // each replaced the last

    // An automatic id: the record's new handle, written back.
    vlObjectId automatic{0, reinterpret_cast<void*>(1)};
    ASSERT_EQ(Make(&automatic, 2, 2, &pixels, 0, 0), 0);
    ASSERT_NE(Brush(automatic), nullptr);
    EXPECT_EQ(automatic.handle, Brush(automatic)->handle);
    EXPECT_EQ(h->Call("ReadBrushPixel", {automatic, 0, 1}).values[0], 0x00FF00FF);

    // No pixels: a blank brush of the size.
    vlObjectId blank{6, nullptr};
    ASSERT_EQ(Make(&blank, 4, 3, nullptr, 0, 0), 0);
    EXPECT_EQ(ReadSet(Brush(6)).pixels, std::vector<uint32_t>(12, 0u));
}

// A vector brush keeps the plug-in's decoder, draws itself again through it
// and frees it with the brush.
TEST_F(BrushPluginTest, VectorBrushesWithTheirDecoder) {
    const int before = freed();
    vlObjectId id{7, nullptr};
    ASSERT_EQ(Make(&id, 4, 2, nullptr, 0, 4), 0);
    vlBrush* b = Brush(7);
    EXPECT_EQ(b->imageType, VL_BRUSH_VECTOR);
    ASSERT_NE(b->source, nullptr);
    EXPECT_EQ(h->Call("InvertBrush", {7}).code, ERR_BRUSHTYPE);
    Ok("ScaleBrush", {7, "300%", VL_KEEPASPRAT});
    const SetImage im = ReadSet(b);
    ASSERT_EQ(im.w, 12);
    ASSERT_EQ(im.h, 6);
    EXPECT_EQ(im.At(11, 5), 11u << 8 | 5u);
    EXPECT_EQ(im.alpha, std::vector<int>(72, 255));
    EXPECT_EQ(freed(), before);
    Ok("FreeBrush", {7});
    EXPECT_EQ(freed(), before + 1);
}

// A failure leaves no brush: the numbered one it replaces is gone, nothing
// new is listed, and the plug-in keeps its decoder (freed once, by itself).
TEST_F(BrushPluginTest, AFailureLeavesNoBrush) {
    std::vector<uint32_t> pixels(6, 0xFF0000);
    vlObjectId id{5, nullptr};
    ASSERT_EQ(Make(&id, 2, 2, &pixels, 0, 0), 0);
    const int before = freed();
    EXPECT_EQ(Make(&id, 70000, 2, nullptr, 0, 4), ERR_MEM);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(freed(), before + 1);
    vlObjectId automatic{0, reinterpret_cast<void*>(1)};
    EXPECT_EQ(Make(&automatic, 0, 2, &pixels, 0, 0), ERR_BADDIMENSIONS);
    EXPECT_EQ(Count(), 0);
    // A locked brush of the number stays.
    ASSERT_EQ(Make(&id, 2, 2, &pixels, 0, 0), 0);
    Brush(5)->lock = 1;
    EXPECT_EQ(Make(&id, 2, 2, &pixels, 0, 0), ERR_LOCKEDOBJ);
    EXPECT_EQ(Count(), 1);
    Brush(5)->lock = 0;
}

TEST_F(BrushPluginTest, DisplayDepth) {
    vlDisplay* d = OpenCurrent(32, 16, 0);
    EXPECT_GT(depth(d), 0);
    EXPECT_EQ(depth(d), GetPlatformAttr(d, PATTR_SCREEN_DEPTH));
    EXPECT_EQ(depth(nullptr), GetPlatformAttr(nullptr, PATTR_SCREEN_DEPTH));
}

}  // namespace
