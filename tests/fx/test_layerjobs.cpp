// Asynchronous layer effects while their layer changes under them. The
// job follows the layer: its frames are those of an effect started on the
// changed layer.

#include "fx_fixture.h"

namespace {

using vltest::Table;

class LayerJobTest : public FXTest {
protected:
    // Display 1 of 96 x 72 with layers on, and BGPic 5 of 80 x 60 in
    // distinct colours.
    void SetUp() override {
        FXTest::SetUp();
        d = Scene(96, 72);
        Ok("EnableLayers");
        PictureBGPic(5, 80, 60, 7);
    }
    // The 24 x 16 part at (32, 21) of BGPic 5 as the top layer, at (20, 12).
    void AddPart() { Ok("DisplayBGPicPart", {5, 32, 21, 24, 16, 20, 12}); }
    vlDisplay* d = nullptr;
    // Every frame of the job, the window after each.
    std::vector<std::vector<uint32_t>> RunToEnd(const vltest::Value& job) {
        std::vector<std::vector<uint32_t>> frames;
        for (int i = 0; i < 1000; i++) {
            const vltest::Result r = h->Call("AsyncDrawFrame", {job});
            EXPECT_EQ(r.code, 0) << r.message;
            if (r.code != 0 || r[0].boolean) break;
            frames.push_back(Window(d));
        }
        return frames;
    }
};

// A change that keeps the layer's size (a tint of a rotated layer, whose
// image has a mask) makes the job build its images again: its frames are
// those of the effect on the tinted layer, and nothing of the first
// images stays behind (LeakSanitizer watches the masks).
TEST_F(LayerJobTest, ALayerTintedUnderAnAsyncEffectIsFollowed) {
    const Table hide{{"type", 30}, {"async", 1}};
    AddPart();
    Ok("RotateLayer", {1, 30, 0});
    const std::vector<uint32_t> shown = Window(d);
    Ok("SetLayerTint", {1, 0x00FF00, 128});
    const std::vector<std::vector<uint32_t>> want = RunToEnd(Ok("HideLayerFX", {1, hide})[0]);
    ASSERT_GT(want.size(), 2u);
    Ok("SetLayerTint", {1, 0x00FF00, 0});
    Ok("ShowLayer", {1});
    EXPECT_EQ(Window(d), shown);
    const vltest::Value job = Ok("HideLayerFX", {1, hide})[0];
    Ok("SetLayerTint", {1, 0x00FF00, 128});
    EXPECT_EQ(RunToEnd(job), want);
    EXPECT_EQ(Layer(1)->hidden, 1u);
}

}  // namespace
