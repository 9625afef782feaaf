// Display size and scaling: automatic and layer scaling, kept proportions
// with their black strips, user resizes, "fitscale", turning scaling off,
// and what an error late in a BGPic change leaves to the script.

#include "display/asyncdraw.h"
#include "display/displaylib_fixture.h"
#include "platform/osmsg.h"
#include "platform/position.h"

namespace {

using vltest::Table;

class ScalingTest : public DisplayLibTest {
protected:
    // Display 1, open and current, of a w x h navy picture.
    vlDisplay* Open(int32_t w, int32_t h, Table extra = {}) {
        Table options{{"width", w}, {"height", h}, {"color", 0x000080}};
        for (auto& f : extra.fields) options.fields.push_back(f);
        Ok("CreateDisplay", {1, options});
        Ok("OpenDisplay", {1});
        return Display(1);
    }
    static int WindowWidth(vlDisplay* d) { return d->window->window->width(); }
    static int WindowHeight(vlDisplay* d) { return d->window->window->height(); }
};

// A satellite that counts what it is told.
struct CountingSatellite {
    vlSatellite node{};
    int calls = 0;
    static void Output(vlSatellite* node, int32_t, const void*, void* user, const void*) {
        static_cast<CountingSatellite*>(user)->calls++;
        (void)node;
    }
    explicit CountingSatellite(vlDisplay* d) : display(d) {
        node.output = Output;
        node.userData = this;
        d->satellites = &node;
    }
    ~CountingSatellite() { display->satellites = nullptr; }
    vlDisplay* display;
};

TEST_F(ScalingTest, AutoScaledDisplayKeepsItsWindowForANewPictureSize) {
    vlhost::HostHeadlessConfig screen = vlhost::HostHeadlessSettings();
    screen.screenWidth = 1920;
    screen.screenHeight = 1080;
    vlhost::HostHeadlessConfigure(screen);
    vlDisplay* d = Open(640, 480, {{"scalemode", 1}, {"scalewidth", 1280}, {"scaleheight", 960}, {"borderless", 1}});
    EXPECT_EQ(d->width, 1280);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 2.0);
    EXPECT_EQ(WindowWidth(d), 1280);
    EXPECT_EQ(WindowPixel(d, 1279, 959), 0x000080u);
    Ok("ChangeDisplaySize", {320, 240});
    EXPECT_EQ(d->bgpic->secondWidth, 320);
    EXPECT_EQ(d->width, 1280);
    EXPECT_EQ(d->height, 960);
    EXPECT_EQ(WindowWidth(d), 1280);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 4.0);
    EXPECT_DOUBLE_EQ(d->scaleFactorY, 4.0);
    EXPECT_EQ(d->rightMargin, 319);
    EXPECT_EQ(WindowPixel(d, 1279, 959), 0x000080u);
}

TEST_F(ScalingTest, UserResizeKeepsProportionsWithBlackStrips) {
    vlDisplay* d = Open(640, 480,
                        {{"scalemode", 1}, {"scalewidth", 800}, {"scaleheight", 600}, {"keepproportions", 1},
                         {"sizeable", 1}});
    // The user makes the window 1000 x 500; the platform lays it out again.
    vlhost::HostSetWindowBox(d->window->window, d->x, d->y, 1000, 500);
    ASSERT_NE(DisplayServices.openDisplayCore, nullptr);
    ASSERT_EQ(DisplayServices.openDisplayCore(vm, d, VL_KEEPPOSITION, VL_KEEPPOSITION, 1000, 500, 0, 0, 0, 0), 0);
    EXPECT_EQ(d->width, 1000);
    EXPECT_EQ(d->height, 500);
    EXPECT_EQ(d->scaleWidth, 666);
    EXPECT_EQ(d->scaleHeight, 500);
    EXPECT_EQ(d->stripLeft, 167);
    EXPECT_EQ(d->stripRight, 167);
    EXPECT_EQ(d->stripTop, 0);
    EXPECT_EQ(d->stripBottom, 0);
    EXPECT_DOUBLE_EQ(d->scaleFactorY, 500.0 / 480.0);
    const struct {
        int x;
        uint32_t colour;
    } row[] = {{0, 0}, {166, 0}, {167, 0x000080}, {832, 0x000080}, {833, 0}, {999, 0}};
    for (const auto& p : row) EXPECT_EQ(WindowPixel(d, p.x, 250), p.colour) << "x " << p.x;
}

TEST_F(ScalingTest, FitScaleFillsTheScreen) {
    Ok("CreateDisplay",
       {1, Table{{"width", 320}, {"height", 240}, {"color", 0x00FF00}, {"scalemode", 1}, {"fitscale", 1},
                 {"borderless", 1}}});
    vlDisplay* d = Display(1);
    ASSERT_EQ(SetupDisplayScaling(vm, d), 0);
    Ok("OpenDisplay", {1});
    EXPECT_EQ(d->scaleWidth, 1024);
    EXPECT_EQ(d->scaleHeight, 768);
    EXPECT_EQ(WindowWidth(d), 1024);
    EXPECT_EQ(WindowHeight(d), 768);
    EXPECT_EQ(d->window->window->x(), 0);
    EXPECT_EQ(WindowPixel(d, 1023, 767), 0x00FF00u);
}

TEST_F(ScalingTest, SameSizeOnAClosedDisplayNeitherRedrawsNorNotifies) {
    vlDisplay* d = Open(64, 48);
    Ok("CloseDisplay", {1});
    CountingSatellite satellite(d);
    Ok("ChangeDisplaySize", {64, 48});
    EXPECT_EQ(satellite.calls, 0);
    // Another size is told.
    Ok("ChangeDisplaySize", {32, 48});
    EXPECT_EQ(satellite.calls, 1);
}

TEST_F(ScalingTest, LayerScaledDisplayRebuildsItsDisplayedSet) {
    vlDisplay* d = Open(64, 48, {{"scalemode", 2}, {"scalewidth", 128}, {"scaleheight", 96}});
    vlBGPic* b = d->bgpic;
    EXPECT_EQ(d->layersOn, 1u);
    EXPECT_EQ(b->secondWidth, 64);
    EXPECT_EQ(b->displayedWidth, 128);
    EXPECT_EQ(b->displayedHeight, 96);
    EXPECT_NE(b->displayed.bitmap, b->second.bitmap);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 2.0);
    EXPECT_EQ(WindowWidth(d), 128);
    EXPECT_EQ(WindowPixel(d, 127, 95), 0x000080u);
    // A new picture size keeps the window and the displayed copy.
    Ok("ChangeDisplaySize", {32, 24});
    EXPECT_EQ(b->secondWidth, 32);
    EXPECT_EQ(b->displayedWidth, 128);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 4.0);
    EXPECT_EQ(WindowWidth(d), 128);
    // A new scale size rebuilds the displayed set at it.
    Ok("SetDisplayAttributes", {Table{{"scalewidth", 256}, {"scaleheight", 192}}});
    EXPECT_EQ(b->displayedWidth, 256);
    EXPECT_EQ(WindowWidth(d), 256);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 8.0);
    EXPECT_EQ(WindowPixel(d, 255, 191), 0x000080u);
}

TEST_F(ScalingTest, ScalingSwitchedOffReturnsToThePictureSize) {
    vlDisplay* d = Open(320, 240, {{"scalemode", 1}, {"scalewidth", 640}, {"scaleheight", 480}});
    EXPECT_EQ(WindowWidth(d), 640);
    Ok("SetDisplayAttributes", {Table{{"scalemode", 0}}});
    EXPECT_EQ(d->autoScale, 0u);
    EXPECT_EQ(d->scaleWidth, 0);
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(WindowWidth(d), 320);
    EXPECT_EQ(WindowHeight(d), 240);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 1.0);
    EXPECT_EQ(WindowPixel(d, 319, 239), 0x000080u);
    // And on again through a new scale size.
    Ok("SetDisplayAttributes", {Table{{"scalemode", 1}, {"scalewidth", 960}, {"scaleheight", 720}}});
    EXPECT_EQ(WindowWidth(d), 960);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 3.0);
}

// A BGPic that a running transition effect is bringing in takes a user
// resize's new scale along with the display's own.
struct IncomingEffect {
    vlBGPic* incoming = nullptr;
    static int32_t Control(int32_t code, void* data, void* user) {
        if (code == ADC_INCOMINGBGPIC) *static_cast<vlBGPic**>(data) = static_cast<IncomingEffect*>(user)->incoming;
        return 0;
    }
};

TEST_F(ScalingTest, AUserResizeRescalesTheBGPicAnEffectBringsIn) {
    vlDisplay* d = Open(64, 48, {{"scalemode", 2}, {"scalewidth", 128}, {"scaleheight", 96}});
    Ok("CreateBGPic", {2, 64, 48});
    vlBGPic* incoming = nullptr;
    ASSERT_EQ(FindBGPic(vm, vlObjectId{2, nullptr}, &incoming, 0), 0);
    IncomingEffect effect;
    ASSERT_EQ(CreateAsyncDraw(ADF_FX, nullptr, nullptr, nullptr, nullptr, IncomingEffect::Control, &effect, nullptr),
              0);
    // No BGPic coming in: only the display's own follows.
    vlhost::HostInjectUserResize(d->window->window, 192, 144);
    HandleOSMessages(vm);
    EXPECT_EQ(d->bgpic->displayedWidth, 192);
    EXPECT_EQ(incoming->displayedWidth, 64);
    effect.incoming = incoming;
    vlhost::HostInjectUserResize(d->window->window, 160, 120);
    HandleOSMessages(vm);
    EXPECT_EQ(d->bgpic->displayedWidth, 160);
    EXPECT_EQ(incoming->displayedWidth, 160);
    EXPECT_EQ(incoming->displayedHeight, 120);
    EXPECT_EQ(incoming->secondWidth, 64);
    EXPECT_DOUBLE_EQ(d->scaleFactorX, 2.5);
    FreeAllAsyncDraws(vm);
}

// A BGPic change that fails after the display took the new BGPic leaves the
// BGPic the script's: freeing the display keeps it.
TEST_F(ScalingTest, ALateErrorNeverFreesTheScriptsBGPic) {
    vlDisplay* d = Open(64, 48);
    vlBGPic* big = MakeBGPic(5, 2000, 1000, 0xFF0000);
    // A shaped picture reopens the window, which cannot fit.
    vlPlane* alpha = AllocAlphaBitMap(2000, 1000, 1);
    big->unscaled.alpha = big->second.alpha = big->displayed.alpha = alpha;
    EXPECT_EQ(h->Call("DisplayBGPic", {5}).code, ERR_DISPLAYSIZE);
    EXPECT_EQ(d->bgpic, big);
    EXPECT_EQ(d->ownsBGPic, 0u);
    Ok("CreateDisplay", {2});
    Ok("SelectDisplay", {2});
    Ok("FreeDisplay", {1});
    vlBGPic* found = nullptr;
    EXPECT_EQ(FindBGPic(vm, {5, nullptr}, &found, 0), 0);
    EXPECT_EQ(found, big);
}

}  // namespace
