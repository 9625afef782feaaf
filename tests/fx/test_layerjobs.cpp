// Asynchronous layer effects while their layer changes or is read under
// them: a transform, a tint, a conversion to a brush, a collision between
// two frames. The job follows the layer (its frames are those of an effect
// started on the changed layer), what reads the layer's image reads the
// layer's own, and what reads it as shown reads the effect's picture.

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

// A layer transformed before the first frame of an asynchronous effect,
// or in the middle of it: the effect draws the transformed layer, its
// frames from then on those of the effect started on it.
TEST_F(LayerJobTest, ALayerTransformedUnderAnAsyncEffectIsFollowed) {
    const struct {
        const char* command;
        std::vector<vltest::Value> args;
    } changes[] = {{"RotateLayer", {1, 90, 0}}, {"ScaleLayer", {1, 40, 30}}, {"TransformLayer", {1, 1, 0.5, 0, 1}}};
    // A colour of its own: a random one is drawn anew when the job sets
    // itself up again for the new size.
    const Table blend{{"type", FX_BLEND}, {"speed", 10}, {"parameter", 0x102030}, {"async", 1}};
    const std::vector<uint32_t> without = Window(d);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.command);
        // The effect on the layer changed first.
        AddPart();
        Ok(c.command, c.args);
        const std::vector<std::vector<uint32_t>> want = RunToEnd(Ok("RemoveLayerFX", {1, blend})[0]);
        ASSERT_GT(want.size(), 4u);
        EXPECT_EQ(Window(d), without);
        EXPECT_EQ(CountLayers(CurrentBGPic), 0);
        // The layer changed once the job exists, before its first frame.
        AddPart();
        vltest::Value job = Ok("RemoveLayerFX", {1, blend})[0];
        Ok(c.command, c.args);
        EXPECT_EQ(RunToEnd(job), want);
        EXPECT_EQ(Window(d), without);
        // In the middle: the frames go on to the same end.
        AddPart();
        job = Ok("RemoveLayerFX", {1, blend})[0];
        for (int i = 0; i < 3; i++) Ok("AsyncDrawFrame", {job});
        Ok(c.command, c.args);
        EXPECT_FALSE(RunToEnd(job).empty());
        EXPECT_EQ(Window(d), without);
        EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    }
}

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

// ConvertToBrush of a layer that an asynchronous effect is about to show
// gives the layer's own image, as it gives it with no effect running, at
// any moment of the effect.
TEST_F(LayerJobTest, ALayerConvertedUnderAnAsyncEffectGivesItsOwnImage) {
    AddPart();
    const auto brushPixels = [&](int32_t number) {
        Ok("ConvertToBrush", {VL_OBJ_LAYER, 1, number});
        const vlBrush* b = Brush(number);
        std::vector<uint32_t> px;
        for (int32_t y = 0; y < b->height; y++)
            for (int32_t x = 0; x < b->width; x++) px.push_back(ReadVLPixel(b->bitmap, x, y, 0) & 0xFFFFFFu);
        return px;
    };
    const std::vector<uint32_t> own = brushPixels(10);
    ASSERT_EQ(own.size(), 24u * 16u);
    Ok("HideLayer", {1});
    const vltest::Value job = Ok("ShowLayerFX", {1, Table{{"type", FX_BLEND}, {"speed", 10}, {"async", 1}}})[0];
    EXPECT_EQ(brushPixels(11), own);
    Ok("AsyncDrawFrame", {job});
    EXPECT_EQ(brushPixels(12), own);
    RunToEnd(job);
    EXPECT_EQ(brushPixels(13), own);
}

// Collision of a part layer that an asynchronous effect shows reads the
// effect's picture from its origin: nothing before the first frame, the
// layer as far as it shows after it.
TEST_F(LayerJobTest, ALayerUnderAnAsyncEffectCollidesAsItShows) {
    AddPart();
    PictureBrush(3, 10, 10, 2);
    Ok("DisplayBrush", {3, 25, 15});
    const auto collides = [&] { return h->Call("Collision", {VL_OBJ_LAYER, 1, 2})[0].number; };
    EXPECT_EQ(collides(), 1);
    Ok("HideLayer", {1});
    const vltest::Value job = Ok("ShowLayerFX", {1, Table{{"type", FX_BLEND}, {"speed", 10}, {"async", 1}}})[0];
    EXPECT_EQ(collides(), 0);
    Ok("AsyncDrawFrame", {job});
    EXPECT_EQ(collides(), 1);
    RunToEnd(job);
    EXPECT_EQ(collides(), 1);
}

// A display whose scaling is switched on, changed or off while an
// asynchronous effect shows or removes one of its layers: the job takes
// the layer's images anew (the states it drew into go with the switch)
// and ends as the effect ends on a display switched so with no job.
TEST_F(LayerJobTest, ScalingSwitchedUnderAnAsyncEffectIsFollowed) {
    const Table layerScaled{{"scalemode", 2}, {"scalewidth", 192}, {"scaleheight", 144}};
    const struct {
        const char* name;
        std::vector<Table> before, during;
    } cases[] = {
        {"layer scaling on, then automatic",
         {},
         {layerScaled, Table{{"scalemode", 1}, {"scalewidth", 144}, {"scaleheight", 54}, {"smoothscale", 1}}}},
        {"layer scaling off", {layerScaled}, {Table{{"scalemode", 0}}}},
        {"layer scaling to automatic", {layerScaled}, {Table{{"scalemode", 1}, {"scalewidth", 120}, {"scaleheight", 90}}}},
        {"new layer scale size", {layerScaled}, {Table{{"scalemode", 2}, {"scalewidth", 80}, {"scaleheight", 60}}}},
    };
    const Table wipe{{"type", FX_CLOCKWIPE}, {"speed", 30}, {"parameter", 2}, {"async", 1}};
    int32_t number = 1;
    for (const auto& c : cases) {
        for (const bool show : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (show ? ", shown" : ", removed"));
            const auto scene = [&](int32_t number) {
                vlDisplay* const s = Scene(96, 72, {}, number);
                Ok("EnableLayers");
                for (const Table& t : c.before) Ok("SetDisplayAttributes", {t});
                return s;
            };
            vlDisplay* const ref = scene(++number);
            if (show) AddPart();
            for (const Table& t : c.during) Ok("SetDisplayAttributes", {t});
            const std::vector<uint32_t> want = Window(ref);
            vlDisplay* const run = scene(++number);
            AddPart();
            if (show) Ok("HideLayer", {1});
            const vltest::Value job = Ok(show ? "ShowLayerFX" : "RemoveLayerFX", {1, wipe})[0];
            for (int i = 0; i < 2; i++) Ok("AsyncDrawFrame", {job});
            for (const Table& t : c.during) Ok("SetDisplayAttributes", {t});
            EXPECT_FALSE(RunToEnd(job).empty());
            EXPECT_EQ(Window(run), want);
            EXPECT_EQ(CountLayers(CurrentBGPic), show ? 1 : 0);
        }
    }
}

}  // namespace
