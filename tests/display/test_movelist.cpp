// Move lists: recording entries, carrying them out in their three passes,
// one redraw per merged area, and the errors.

#include <string>

#include "display/movelist.h"
#include "image/moveobject.h"
#include "image/sprite_fixture.h"

namespace {

using vltest::Table;
constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000, kGreen = 0x00FF00;

class MoveListTest : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        ASSERT_EQ(h->Init(InitMoveObjectLib), 0);
        // Drops whatever the library setup left on the stack, so that the commands start from an
        // empty one.
        vmSetTop(vm, 0);
        d = OpenCurrent(200, 100, kNavy);
        Ok("CreateBrush", {1, 20, 10, kRed});
        Ok("CreateBrush", {2, 20, 10, kGreen});
        // Comes after the display is opened, as it works on the current BGPic. Without layers
        // DoMove ends with ERR_NOLAYERS.
        Ok("EnableLayers");
    }
    void TearDown() override {
        // The lists are freed while the state they are reached through still exists, so this has
        // to come before the base class tears down.
        FreeAllMoveLists(vm);
        SpriteTest::TearDown();
    }
    vlLayer* Layer(int32_t n) const { return GetLayerByIndex(d->bgpic, n); }
    // Nil in place of a list makes AddMove create one and return its identifier. That is a
    // pointer, which later AddMove, DoMove and ClearMove calls take as their first argument.
    vltest::Value NewList(const std::vector<vltest::Value>& entry) {
        std::vector<vltest::Value> args{vltest::Nil};
        args.insert(args.end(), entry.begin(), entry.end());
        const vltest::Result r = h->Call("AddMove", args);
        EXPECT_EQ(r.code, 0) << r.message;
        return r[0];
    }
    vlDisplay* d = nullptr;
};

TEST_F(MoveListTest, BrushEntriesMoveTheLowestLayerOrAddOne) {
    const vltest::Value list = NewList({VL_OBJ_BRUSH, 1, 100, 50});
    ASSERT_EQ(list.kind, vltest::Value::Kind::Pointer);
    Ok("DoMove", {list});
    // No layer showed brush 1 yet, so the entry added one instead of moving anything.
    ASSERT_EQ(CountLayers(d->bgpic), 1);
    EXPECT_EQ(Layer(1)->back->requestedX, 100);
    EXPECT_EQ(WindowPixel(d, 105, 55), kRed);
    // With two layers of the brush the lowest moves, and is shown again.
    Ok("DisplayBrush", {1, 0, 0});
    Ok("HideLayer", {1});
    // DoMove does not empty a list: the entry for 100, 50 is still there and is carried out again
    // before this one.
    Ok("AddMove", {list, VL_OBJ_BRUSH, 1, 10, 80});
    Ok("DoMove", {list});
    ASSERT_EQ(CountLayers(d->bgpic), 2);
    EXPECT_EQ(Layer(1)->back->requestedX, 10);  // the later entry wins
    EXPECT_EQ(Layer(1)->hidden, 0u);
    EXPECT_EQ(Layer(2)->back->requestedX, 0);
    EXPECT_EQ(WindowPixel(d, 15, 85), kRed);
    EXPECT_EQ(WindowPixel(d, 105, 55), kNavy);
}

// Brush 1 covers x 0 to 29 over its old and new places, brush 2 covers 30 to 59. The two areas
// only meet at x 30, yet they must come out as one box of 60 x 10.
TEST_F(MoveListTest, OverlappingMovesAreRedrawnOnce) {
    Ok("DisplayBrush", {1, 0, 0});
    Ok("DisplayBrush", {2, 30, 0});
    const vltest::Value list = NewList({VL_OBJ_BRUSH, 1, 10, 0});
    Ok("AddMove", {list, VL_OBJ_BRUSH, 2, 40, 0});
    // Logging starts after the layers are set up, so that drawing them first is not counted.
    LogRedraws();
    Ok("DoMove", {list});
    Compose();
    EXPECT_EQ(redraws, (std::vector<Box>{{0, 0, 60, 10}}));
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
    EXPECT_EQ(WindowPixel(d, 15, 5), kRed);
    EXPECT_EQ(WindowPixel(d, 45, 5), kGreen);
}

TEST_F(MoveListTest, Errors) {
    const vltest::Value list = NewList({VL_OBJ_BRUSH, 1, 0, 0});
    // Starts at 1 because NewList already recorded the first entry. The list is then exactly full,
    // and the next AddMove must be refused.
    for (int i = 1; i < VL_MOVELIST_ENTRIES; i++) Ok("AddMove", {list, VL_OBJ_BRUSH, 1, i % 100, 0});
    EXPECT_EQ(h->Call("AddMove", {list, VL_OBJ_BRUSH, 1, 0, 0}).code, ERR_INTERNAL);
    // AddMove records this entry without complaint; the error appears only when DoMove carries it
    // out.
    const vltest::Value hide = NewList({VL_OBJ_HIDEBRUSH, 2});
    EXPECT_EQ(h->Call("DoMove", {hide}).code, ERR_WRONGUSAGE);
    for (const char* command : {"DoMove", "ClearMove"}) {
        const vltest::Result r = h->Call(command, {4});
        EXPECT_EQ(r.code, ERR_FINDMOVE) << command;
        EXPECT_NE(r.message.find("Could not find move queue 4!"), std::string::npos) << r.message;
    }
    // A number that names no list makes one under that number.
    Ok("AddMove", {4, VL_OBJ_BRUSH, 2, 0, 0});
    Ok("DoMove", {4});
    Ok("ClearMove", {4});
    // After ClearMove the number names no list again, so it fails just as it did before AddMove
    // made one.
    EXPECT_EQ(h->Call("DoMove", {4}).code, ERR_FINDMOVE);
    Ok("DisableLayers");
    EXPECT_EQ(h->Call("DoMove", {list}).code, ERR_NOLAYERS);
}

TEST_F(MoveListTest, LayerEntriesNameAPositionAndTheOtherKinds) {
    for (int i = 0; i < 3; i++) Ok("DisplayBrush", {1, i * 30, 0});
    // Layer 3 when DoMove runs: the one pushed up by an insert below it.
    const vltest::Value list = NewList({VL_OBJ_LAYER, 3, 100, 50});
    // The insert turns layers 1 to 3 into 2 to 4. Layer 3 is now the one that stood at x 30, and
    // the old layer 3, at x 60, is layer 4 and must stay put. The entry therefore keeps a
    // position, not a layer.
    Ok("InsertLayer", {1, VL_OBJ_BRUSH, 2, 150, 80});
    Ok("DoMove", {list});
    EXPECT_EQ(Layer(3)->back->requestedX, 100);
    EXPECT_EQ(Layer(3)->back->requestedY, 50);
    EXPECT_EQ(Layer(4)->back->requestedX, 60);
    // Each row on the layers the rows before it left.
    const struct {
        const char* what;
        std::vector<vltest::Value> entry;
        // Run right after the row's DoMove. The counts go from 4 to 5, back to 4 and then to 3, so
        // the rows cannot change places.
        std::function<void()> check;
    } rows[] = {
        {"INSERTBRUSH", {VL_OBJ_INSERTBRUSH, 2, 5, 60, 1},
         [&] {
             EXPECT_EQ(CountLayers(d->bgpic), 5);
             EXPECT_EQ(Layer(1)->source.number, 2);
             EXPECT_EQ(Layer(1)->back->requestedY, 60);
             EXPECT_EQ(WindowPixel(d, 6, 61), kGreen);
         }},
        {"HIDELAYER", {VL_OBJ_HIDELAYER, 1},
         [&] {
             EXPECT_EQ(Layer(1)->hidden, 1u);
             EXPECT_EQ(WindowPixel(d, 6, 61), kNavy);
         }},
        {"REMOVELAYER", {VL_OBJ_REMOVELAYER, 1}, [&] { EXPECT_EQ(CountLayers(d->bgpic), 4); }},
        {"UNDO", {VL_OBJ_UNDO, VL_OBJ_BRUSH, 1, 0},
         [&] {
             // The top layer of brush 1 went.
             EXPECT_EQ(CountLayers(d->bgpic), 3);
             EXPECT_EQ(Layer(3)->back->requestedX, 100);
             EXPECT_EQ(WindowPixel(d, 65, 5), kNavy);
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row gets its own list, since a shared one would carry out the earlier rows again.
        const vltest::Value l = NewList(r.entry);
        Ok("DoMove", {l});
        r.check();
        Ok("ClearMove", {l});
    }
}

// An error on the way leaves the entries before it carried out and on the
// screen.
TEST_F(MoveListTest, WhatWasDoneBeforeAnErrorIsShown) {
    Ok("DisplayBrush", {1, 0, 0});
    const vltest::Value list = NewList({VL_OBJ_BRUSH, 1, 50, 50});
    // No layer shows brush 2, and this entry fails after the move before it has been done.
    Ok("AddMove", {list, VL_OBJ_HIDEBRUSH, 2});
    EXPECT_EQ(h->Call("DoMove", {list}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(WindowPixel(d, 55, 55), kRed);
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
}

TEST_F(MoveListTest, ClearingAListWhileItsLayerMoves) {
    Ok("DisplayBrush", {1, 0, 0});
    const vltest::Value list = NewList({VL_OBJ_LAYER, 1, 100, 50});
    const vltest::Value job = Ok("MoveLayer", {1, 0, 0, 150, 0, Table{{"async", 1}, {"speed", 50}}})[0];
    // One frame is drawn first, so the job is already under way when DoMove puts the same layer
    // elsewhere.
    Ok("AsyncDrawFrame", {job});
    Ok("DoMove", {list});
    Ok("ClearMove", {list});
    // Loops until the job reports true, its end. It has to get there although the list that moved
    // its layer is gone.
    while (!h->Call("AsyncDrawFrame", {job})[0].boolean) {
    }
    // The job's own target wins over the 100 that DoMove set in between.
    EXPECT_EQ(Layer(1)->back->requestedX, 150);
}

}  // namespace
