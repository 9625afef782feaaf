// GetAttribute: one table of cases per object type, counts and plug-in
// types, layers on and off, the anim and video rows through test doubles
// of their hooks, and hostile arguments.

#include <cmath>
#include <string>

#include "display/asyncdraw.h"
#include "display/graphicslib.h"
#include "display/pointer.h"
#include "events/eventlib.h"
#include "image/sprite_fixture.h"

namespace {

using vltest::Nil;
using vltest::Table;

constexpr int32_t kCenter = -100000;

// Get passes a call on and returns whatever came of it, for refusals and answers of several
// values; One is for attributes that must succeed with exactly one value.
class GetAttributeTest : public SpriteTest {
protected:
    // The hooks are globals, so they are cleared here; otherwise the doubles of one test would
    // answer in the next. This runs even when an assertion has ended the test early.
    void TearDown() override {
        AnimAttributeHook = nullptr;
        AnimFrameDelayHook = nullptr;
        VideoAttributeHook = nullptr;
        SpriteTest::TearDown();
    }
    vltest::Result Get(vltest::Value type, vltest::Value object, vltest::Value attribute) {
        return h->Call("GetAttribute", {type, object, attribute});
    }
    // One value that must come back.
    vltest::Value One(vltest::Value type, vltest::Value object, int32_t attribute) {
        const vltest::Result r = Get(type, object, attribute);
        EXPECT_EQ(r.code, 0) << r.message;
        EXPECT_EQ(r.values.size(), 1u);
        // The expectations above don't stop the test, so an empty answer must not be indexed; the
        // caller then compares against an empty value and fails there as well.
        return r.values.empty() ? vltest::Value{} : r.values[0];
    }
};

TEST_F(GetAttributeTest, DisplayRows) {
    vlDisplay* d = OpenCurrent(64, 48, 0x000080, {{"title", "Hi"}, {"borderless", 1}});
    Ok("CreateBrush", {1, 20, 10, 0});
    // The expected side is a script value, so numbers and strings can share one table.
    const struct {
        int32_t attribute;
        vltest::Value expected;
    } rows[] = {
        {0, 64}, {1, 48}, {6, 0}, {38, -1}, {40, 1}, {42, 1}, {43, 0}, {44, 64}, {45, 48},
        {46, 1}, {48, 0}, {51, "Hi"}, {55, 0}, {60, 1}, {63, MaskMode}, {64, 128}, {69, 0}, {71, 0}, {77, 0},
        {78, 0}, {28, 1024}, {29, 768},
    };
    // Object 0 stands for the current display.
    for (const auto& r : rows) EXPECT_EQ(One(VL_OBJ_DISPLAY, 0, r.attribute), r.expected) << r.attribute;
    // The display's picture comes back as an id, so number and handle are both compared.
    EXPECT_EQ(One(VL_OBJ_DISPLAY, 1, 4).id(), (vlObjectId{d->bgpic->number, d->bgpic->handle}));
    // Attribute 54 answers with three values, so One can't be used. It follows the current drawing
    // target, as the changes after SelectBrush and BeginDoubleBuffer show.
    vltest::Result device = Get(VL_OBJ_DISPLAY, 0, 54);
    ASSERT_EQ(device.values.size(), 3u);
    EXPECT_EQ(device[0], 21);
    EXPECT_EQ(device[1], 1);
    EXPECT_EQ(device[2], 0);
    Ok("SelectBrush", {1});
    device = Get(VL_OBJ_DISPLAY, 0, 54);
    ASSERT_EQ(device.values.size(), 3u);
    EXPECT_EQ(device[0], 3);
    EXPECT_EQ(device[1], 1);
    EXPECT_EQ(device[2], 3);
    // The brush selection ends first, so that the next answer reflects the double buffer alone.
    Ok("EndSelect");
    Ok("BeginDoubleBuffer");
    device = Get(VL_OBJ_DISPLAY, 0, 54);
    ASSERT_EQ(device.values.size(), 3u);
    EXPECT_EQ(device[0], 38);
    EXPECT_EQ(device[1], 0);
    // The same attribute was 0 in the table above; it is 1 while the double buffer is active.
    EXPECT_EQ(One(VL_OBJ_DISPLAY, 0, 55), 1);
    Ok("EndDoubleBuffer");
    Ok("CreatePointer", {7, VL_OBJ_POINTER, 1});
    Ok("SetPointer", {7});
    // Was -1 before a pointer had been set; now it is the number of the pointer in use.
    EXPECT_EQ(One(VL_OBJ_DISPLAY, 0, 38), 7);
    EXPECT_EQ(One(VL_OBJ_POINTER, 7, 9), 1);
    EXPECT_EQ(One(VL_OBJ_POINTER, 7, 0), 16);
    EXPECT_EQ(Get(VL_OBJ_DISPLAY, 9, 0).code, ERR_FINDDISPLAY);
}

TEST_F(GetAttributeTest, BGPicBrushClipRegionAndCountRows) {
    OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 20, 10, 0});
    const int32_t bgpic = 3;
    MakeBGPic(bgpic, 64, 48, 0x00FF00);
    const struct {
        int32_t type;
        vltest::Value object;
        int32_t attribute;
        vltest::Value expected;
    } rows[] = {
        {VL_OBJ_BGPIC, bgpic, 0, 64}, {VL_OBJ_BGPIC, bgpic, 5, -1}, {VL_OBJ_BGPIC, bgpic, 39, -1},
        {VL_OBJ_BGPIC, bgpic, 16, 0}, {VL_OBJ_BRUSH, 1, 0, 20}, {VL_OBJ_BRUSH, 1, 1, 10},
        {VL_OBJ_BRUSH, 1, 9, 0},      {VL_OBJ_BRUSH, 1, 16, 0},   {VL_OBJ_BRUSH, 1, 73, 0},
        {VL_OBJ_BRUSH, 0, 60, 1},     {VL_OBJ_NOOBJECT, 0, 60, 0}, {VL_OBJ_POINTER, 0, 60, 0},
        {0, 0, 60, 0},                {VL_OBJ_DIRECTORY, 0, 60, 0}, {VL_OBJ_CLIPREGION, 5, 0, 30},
        {VL_OBJ_CLIPREGION, 5, 7, 2},
    };
    // The rows name region 5 only by number, so it has to exist before the loop runs, not before
    // the table is built.
    Ok("CreateClipRegion", {5, VL_OBJ_BOX, 2, 3, 30, 20});
    for (const auto& r : rows) {
        EXPECT_EQ(One(r.type, r.object, r.attribute), r.expected) << r.type << " " << r.attribute;
    }
    Ok("DisplayBGPic", {bgpic});
    Ok("SetClipRegion", {5});
    // The same attribute gave -1 in the table, before the region was set.
    EXPECT_EQ(One(VL_OBJ_BGPIC, bgpic, 39), 5);
    // A registered plug-in type is counted within the registered range.
    vlObjectHeader* none = nullptr;
    uint32_t type = 0;
    // Registered without a hook, the type can still be counted through its object list, which is
    // empty here; other attributes are refused as wrong usage.
    ASSERT_EQ(RegisterPluginObjectType(&none, "Widget", nullptr, &type, 0), 0);
    EXPECT_EQ(One(type, 0, 60), 0);
    EXPECT_EQ(Get(type, 0, 0).code, ERR_WRONGUSAGE);
    // One past the registered type is no type at all, so even the count is refused.
    EXPECT_EQ(Get(type + 1, 0, 60).code, ERR_WRONGUSAGE);
    // The registration was given the address of a local list head, so it is withdrawn before the
    // test returns.
    UnregisterPluginObjectType(type);
}

// Packs both arguments into one number, so the result shows that each arrived: attribute 3 of
// object 4 gives 3 * 1000 + 4 = 3004. The return value is the number of values pushed.
int WidgetHook(vlState* vm, int32_t attribute, const vlObjectId* id) {
    vmPushNumber(vm, attribute * 1000 + id->number);
    return 1;
}

TEST_F(GetAttributeTest, APluginTypeAnswersThroughItsHook) {
    vlObjectHeader* none = nullptr;
    uint32_t type = 0;
    ASSERT_EQ(RegisterPluginObjectType(&none, "Widget", WidgetHook, &type, 0), 0);
    // The object list is empty, yet object 4 gets an answer: with a hook, the hook alone decides
    // which objects exist.
    EXPECT_EQ(One(type, 4, 3), 3004);
    UnregisterPluginObjectType(type);
}

TEST_F(GetAttributeTest, CountOnlyTypesAndRefusedAttributes) {
    OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 8, 8, 0});
    // These types answer the count, attribute 60, and nothing else. The refusal concerns the
    // attribute, although no object of the type exists.
    for (int32_t type : {45, 49, 51, 52, 53, 54, 55, 56}) {
        EXPECT_EQ(One(type, 0, 60), 0) << type;
        EXPECT_EQ(Get(type, 0, 0).code, ERR_UNKNOWNATTR) << type;
    }
    static int stranger = 0;  // an address that is no object
    // Type, object and attribute are script values, so the rows can hold what an int32_t can't:
    // 2147483648 is one above its maximum, and NaN has no integer value. 1e9 does fit, and is
    // refused as an unknown attribute instead.
    const struct {
        vltest::Value type, object, attribute;
        int code;
    } refusals[] = {
        {-1, 0, 0, ERR_WRONGUSAGE},
        {2147483648.0, 0, 0, ERR_WRONGUSAGE},
        {std::nan(""), 0, 0, ERR_WRONGUSAGE},
        {VL_OBJ_DISPLAY, 0, 1e9, ERR_UNKNOWNATTR},
        {VL_OBJ_BRUSH, 1, 1e9, ERR_UNKNOWNATTR},
        {VL_OBJ_BRUSH, static_cast<void*>(&stranger), 0, ERR_FINDARRAY},
        {VL_OBJ_POINTER, 3, 0, ERR_FINDPOINTER},
        {VL_OBJ_ASYNCDRAW, 3, 9, ERR_FINDASYNCDRAW},
        {VL_OBJ_CLIPREGION, 3, 0, ERR_FINDCLIPREGION},
        {VL_OBJ_ANIM, 3, 0, ERR_FINDANIM},
        {VL_OBJ_VIDEO, static_cast<void*>(&stranger), 0, ERR_FINDARRAY},
        {VL_OBJ_INTERVAL, 3, 60, ERR_FINDINTERVAL},
    };
    // The display and brush 1 made above exist, so their 1e9 rows fail on the attribute and not on
    // the lookup. Interval 3 does not exist, and asking it for attribute 60 reports that instead
    // of a count.
    for (const auto& r : refusals) {
        EXPECT_EQ(h->Call("GetAttribute", {r.type, r.object, r.attribute}).code, r.code);
    }
}

TEST_F(GetAttributeTest, EventHandlerSlots) {
    OpenCurrent(64, 48, 0x000080);
    // The reference matters: a copy would leave the global slots as they were. With -1 in both
    // fields, attributes 58 and 59 read 0 below.
    for (vlHandlerSlot& s : GlobalHandlerSlots) s = {-1, -1};  // as the event library starts them
    // "ontouch" is in lower case on purpose: handler names match whatever their case.
    for (const char* name : {"OnKeyDown", "ontouch", "FillMusicBuffer"}) {
        EXPECT_EQ(One(VL_OBJ_EVENTHANDLER, name, 58), 0) << name;
        EXPECT_EQ(One(VL_OBJ_EVENTHANDLER, name, 59), 0) << name;
    }
    EXPECT_EQ(Get(VL_OBJ_EVENTHANDLER, "OnKeyDown", 60).code, ERR_UNKNOWNATTR);
    const vltest::Result unknown = Get(VL_OBJ_EVENTHANDLER, "OnNothing", 58);
    EXPECT_EQ(unknown.code, ERR_UNKNOWNTAG);
    EXPECT_EQ(unknown.message, "Unknown tag \"OnNothing\"!");
    // A name of 1048576 characters has to be refused like any other unknown one; just the code is
    // compared here.
    const std::string huge(1 << 20, 'k');
    EXPECT_EQ(Get(VL_OBJ_EVENTHANDLER, huge, 58).code, ERR_UNKNOWNTAG);
}

TEST_F(GetAttributeTest, LayerRows) {
    OpenCurrent(64, 48, 0x000080);
    Ok("CreateBrush", {1, 8, 6, 0xFF0000});
    // Without layers, a name and a number get the same refusal, before any search for the layer.
    EXPECT_EQ(Get(VL_OBJ_LAYER, "x", 0).code, ERR_NOLAYERS);
    EXPECT_EQ(Get(VL_OBJ_LAYER, 1, 0).code, ERR_NOLAYERS);
    Ok("EnableLayers");
    // The layers stand at x 0, 10 and 20, so the second one, named next, must report 10 for
    // attribute 7.
    for (int i = 0; i < 3; i++) Ok("DisplayBrush", {1, i * 10, 4});
    Ok("SetLayerName", {2, "middle"});
    const vltest::Result missing = Get(VL_OBJ_LAYER, "x", 0);
    EXPECT_EQ(missing.code, ERR_FINDLAYER);
    EXPECT_EQ(missing.message, "Cannot find layer \"x\" in current BGPic!");
    const struct {
        int32_t attribute;
        vltest::Value expected;
    } rows[] = {{0, 8}, {1, 6}, {7, 10}, {8, 4}, {9, VL_OBJ_BRUSH}, {10, 1}, {13, 2}, {74, 2}, {62, ""}, {65, 10},
                {67, 8}, {6, 3}};
    // Attribute 6 is 3 here, the layers of the one picture that has any.
    for (const auto& r : rows) EXPECT_EQ(One(VL_OBJ_LAYER, "middle", r.attribute), r.expected) << r.attribute;
    const struct {
        vltest::Value layer;
        int32_t attribute;
        int code;
    } refusals[] = {{"middle", 60, ERR_UNKNOWNATTR}, {"middle", 11, ERR_NOANMLAYER}, {"middle", 12, ERR_NOANMLAYER},
                    {"middle", 36, ERR_NOTXTLAYER},  {"middle", 32, ERR_NOTXTLAYER}, {9, 0, ERR_LAYERRANGE},
                    {true, 0, ERR_STRORNUM}};
    // Layers have no count under attribute 60. Attributes 11 and 12 need an anim layer, 32 and 36
    // a text layer; index 9 lies past the three layers, and a boolean is neither name nor number.
    for (const auto& r : refusals) EXPECT_EQ(Get(VL_OBJ_LAYER, r.layer, r.attribute).code, r.code) << r.attribute;
    // Two BGPics of 3 and 2 layers.
    MakeBGPic(7, 64, 48, 0x00FF00);
    Ok("DisplayBGPic", {7});
    for (int i = 0; i < 2; i++) Ok("DisplayBrush", {1, i * 10, 4});
    // Attribute 6 adds up the layers of both pictures, 3 + 2, whichever layer is asked.
    EXPECT_EQ(One(VL_OBJ_LAYER, 1, 6), 5);
    // An anim layer answers from its front state.
    vlLayer* anim = GetLayerByIndex(CurrentBGPic, 1);
    // Relabels a brush layer and fills its front state by hand, so the anim attributes can be read
    // without an anim object.
    anim->type = VL_OBJ_ANIM;
    anim->front->frame = 0;
    anim->front->frameCount = 5;
    anim->front->frameDelay = 40;
    EXPECT_EQ(One(VL_OBJ_LAYER, 1, 12), 0);
    EXPECT_EQ(One(VL_OBJ_LAYER, 1, 11), 5);
    EXPECT_EQ(One(VL_OBJ_LAYER, 1, 37), 40);
    // Put back before the tear-down, which should meet the layer as the brush layer it was made
    // as.
    anim->type = VL_OBJ_BRUSH;
}

TEST_F(GetAttributeTest, SpriteRows) {
    OpenCurrent(64, 48, 0x000080);
    // Number, frames, then frame width and height; the 3 and the 8 return below as attributes 11
    // and 0.
    CellSprite(1, 3, 8, 6);
    CellSprite(2, 2, 8, 6);
    CellBrush(98, 8, 6, 1, 1);
    const vltest::Result automatic = Ok("CreateSprite", {Nil, VL_OBJ_BRUSH, 98});
    ASSERT_EQ(automatic.values.size(), 1u);
    // A sprite off screen has no position. One known by its automatic id gets a different error
    // code from one with a number, such as sprite 1 below.
    EXPECT_EQ(Get(VL_OBJ_SPRITE, automatic[0], 8).code, ERR_SPRITEONSCREEN2);
    // Whether a sprite is shown can be asked at any time, unlike its position.
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 23), 0);
    EXPECT_EQ(Get(VL_OBJ_SPRITE, 1, 7).code, ERR_SPRITEONSCREEN);
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 11), 3);
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 0), 8);
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 16), 0);
    // The two numbered sprites and the automatic one.
    EXPECT_EQ(One(VL_OBJ_SPRITE, 0, 60), 3);
    Ok("DisplaySprite", {1, 5, 7});
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 23), 1);
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 12), 1);
    // The frame is reported from 1, and the position answers now that the sprite is on screen.
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 7), 5);
    EXPECT_EQ(One(VL_OBJ_SPRITE, 1, 8), 7);
    EXPECT_EQ(Get(VL_OBJ_SPRITE, 1, 1e9).code, ERR_UNKNOWNATTR);
}

// Gives 24 for the frame count and 6 for any other code, so attributes 11 and 12 can be told apart
// below.
int32_t Control(int32_t code, void*, void*) { return code == ADC_FRAMECOUNT ? 24 : 6; }
int Frame(void*, int32_t*) { return 0; }
// The jobs are created with null data, so there is nothing to release.
void FreeJob(void*, int32_t) {}

TEST_F(GetAttributeTest, AsyncDrawFramesThroughTheControlFunction) {
    OpenCurrent(64, 48, 0x000080);
    vlAsyncDraw* with = nullptr;
    vlAsyncDraw* without = nullptr;
    ASSERT_EQ(CreateAsyncDraw(ADF_MOVEOBJECT, Frame, nullptr, nullptr, FreeJob, Control, nullptr, &with), 0);
    ASSERT_EQ(CreateAsyncDraw(ADF_ANIM, Frame, nullptr, nullptr, FreeJob, nullptr, nullptr, &without), 0);
    // The jobs are addressed by handle, as CreateAsyncDraw is given no number for them.
    EXPECT_EQ(One(VL_OBJ_ASYNCDRAW, with->handle, 11), 24);
    EXPECT_EQ(One(VL_OBJ_ASYNCDRAW, with->handle, 12), 6);
    EXPECT_EQ(One(VL_OBJ_ASYNCDRAW, with->handle, 9), ADF_MOVEOBJECT);
    // Without a control function the frame count is unknown and reads as -1, not as an error.
    EXPECT_EQ(One(VL_OBJ_ASYNCDRAW, without->handle, 11), -1);
    EXPECT_EQ(One(VL_OBJ_ASYNCDRAW, 0, 60), 2);
    // After this, with and without point to freed jobs.
    FreeAllAsyncDraws(vm);
}

// Knows anim 4 alone; for any other number it returns the error and leaves the output unwritten.
int AnimDouble(vlState*, vlObjectId id, vlAnimAttributes* out) {
    if (id.number != 4) return ERR_FINDANIM;
    *out = {32, 16, -1, 5, 1, 0};
    return 0;
}
// The frame arrives counted from 0: script frame 1 comes in as 0 and gives 10, frame 5 comes in as
// 4 and gives 50.
int32_t DelayDouble(vlState*, vlObjectId, int32_t frame) { return 10 * (frame + 1); }
int VideoDouble(vlState*, vlObjectId id, vlVideoAttributes* out) {
    if (id.number != 2) return ERR_FINDVIDEO;
    *out = {320, 240, 100, 4000, 1200, "MPEG", 1, 0};
    return 0;
}

TEST_F(GetAttributeTest, AnimAndVideoRowsThroughTheirHooks) {
    AnimAttributeHook = AnimDouble;
    AnimFrameDelayHook = DelayDouble;
    VideoAttributeHook = VideoDouble;
    const struct {
        int32_t type, object, attribute;
        vltest::Value expected;
    } rows[] = {
        {VL_OBJ_ANIM, 4, 0, 32},  {VL_OBJ_ANIM, 4, 11, 5},  {VL_OBJ_ANIM, 4, 16, 1},    {VL_OBJ_ANIM, 4, 17, 0},
        {VL_OBJ_ANIM, 4, 5, -1},  {VL_OBJ_VIDEO, 2, 1, 240}, {VL_OBJ_VIDEO, 2, 19, "MPEG"}, {VL_OBJ_VIDEO, 2, 18, 1200},
        {VL_OBJ_VIDEO, 2, 72, 1}, {VL_OBJ_VIDEO, 2, 75, 0},
    };
    for (const auto& r : rows) EXPECT_EQ(One(r.type, r.object, r.attribute), r.expected) << r.type << " " << r.attribute;
    for (int frame : {1, 5}) {
        const vltest::Result r = h->Call("GetAttribute", {VL_OBJ_ANIM, 4, 37, frame});
        ASSERT_EQ(r.values.size(), 1u);
        EXPECT_EQ(r[0], 10 * frame);
    }
    // AnimDouble reports five frames, so 0 and 6 are the nearest values outside the range.
    // DelayDouble would have answered both, so the refusal comes from GetAttribute's own check.
    for (int frame : {0, 6}) EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_ANIM, 4, 37, frame}).code, ERR_ANIMFRAME);
    // The hook's own error code reaches the script.
    EXPECT_EQ(Get(VL_OBJ_ANIM, 3, 0).code, ERR_FINDANIM);
    EXPECT_EQ(Get(VL_OBJ_VIDEO, 2, 13).code, ERR_UNKNOWNATTR);
}

}  // namespace
