// The move engine: the paths of the effects, stepped as async jobs and
// blocking; moves of layers, of objects shown as layers, and of sprites;
// the embedded mode a transition effect runs; the refusals.

#include <functional>
#include <utility>

#include "display/asyncdraw.h"
#include "host/timer.h"
#include "image/moveobject.h"
#include "image/objectdisplay.h"
#include "platform/bitmap.h"
#include "sprite_fixture.h"

namespace {

using vltest::Table;
constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000;
constexpr int32_t kNormal = -1;

struct Pos {
    int32_t x, y;
    bool operator==(const Pos&) const = default;
};

class MoveObjectTest : public SpriteTest {
protected:
    void SetUp() override {
        SpriteTest::SetUp();
        ASSERT_EQ(h->Init(InitMoveObjectLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        if (vlhost::VirtualClockActive()) vlhost::VirtualClockOff();
        SpriteTest::TearDown();
    }

    static std::vector<uint32_t> Window(vlDisplay* d) {
        std::vector<uint32_t> out;
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++) out.push_back(WindowPixel(d, x, y));
        return out;
    }
    // The top-left corner of the red box in the window ({-1, -1}: none).
    Pos RedBox() const {
        for (int32_t y = 0; y < d->height; y++) {
            for (int32_t x = 0; x < d->width; x++) {
                if (WindowPixel(d, x, y) == kRed) return {x, y};
            }
        }
        return {-1, -1};
    }

    // Runs an async move to its end (a move that has not ended after 10000
    // frames fails and is cancelled); what where() says after each frame.
    std::vector<Pos> Frames(const vltest::Value& job, const std::function<Pos()>& where) {
        std::vector<Pos> seen;
        for (int i = 0; i < 10000; i++) {
            const vltest::Result r = h->Call("AsyncDrawFrame", {job});
            EXPECT_EQ(r.code, 0);
            if (r.code != 0 || r.values.empty() || r.values[0].boolean) return seen;
            seen.push_back(where());
        }
        ADD_FAILURE() << "the move did not end within 10000 frames";
        Ok("CancelAsyncDraw", {job});
        return seen;
    }
    std::vector<Pos> MoveRed(int32_t x1, int32_t y1, int32_t x2, int32_t y2, Table options) {
        Ok("Cls");
        options.fields.push_back({"async", 1});
        const vltest::Result r = Ok("MoveBrush", {1, x1, y1, x2, y2, options});
        return Frames(r[0], [this] { return RedBox(); });
    }

    // The x positions where the path turns.
    static std::vector<int32_t> Turns(const std::vector<Pos>& p) {
        std::vector<int32_t> t;
        for (size_t i = 1; i + 1 < p.size(); i++) {
            if ((p[i].x - p[i - 1].x) * (p[i + 1].x - p[i].x) < 0) t.push_back(p[i].x);
        }
        return t;
    }

    vlDisplay* d = nullptr;
};

TEST_F(MoveObjectTest, BounceTurnsAndEndsOnTheTarget) {
    d = OpenCurrent(640, 240, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    const std::vector<Pos> p = MoveRed(0, 100, 300, 100, Table{{"fx", VL_MOVE_BOUNCE}});
    ASSERT_GT(p.size(), 31u);
    EXPECT_EQ(p[0], (Pos{10, 100}));
    EXPECT_EQ(p[29], (Pos{300, 100}));  // passes the target ...
    EXPECT_EQ(p[30], (Pos{310, 100}));
    EXPECT_EQ(Turns(p), (std::vector<int32_t>{460, 220, 340, 280, 310}));
    EXPECT_EQ(p.back(), (Pos{300, 100}));
    for (const Pos& q : p) EXPECT_EQ(q.y, 100);
    const std::vector<uint32_t> after = Window(d);
    // Nothing left behind: the window is the background and the brush.
    EXPECT_EQ(WindowPixel(d, 299, 100), kNavy);
    EXPECT_EQ(WindowPixel(d, 320, 100), kNavy);
    EXPECT_EQ(WindowPixel(d, 319, 109), kRed);
    // Blocking, the same picture.
    Ok("Cls");
    ASSERT_EQ(WindowPixel(d, 300, 100), kNavy);
    Ok("MoveBrush", {1, 0, 100, 300, 100, kNormal, VL_MOVE_BOUNCE});
    EXPECT_EQ(Window(d), after);
}

// A step never exceeds the distance to go: a speed beyond it moves as that
// distance does, bounces included (speed 2^31 - 1 with BOUNCE once took
// about 2^31 frames, the last bounce a pixel at a time); without an effect
// it arrives at once.
TEST_F(MoveObjectTest, ASpeedBeyondTheDistanceMovesAsTheDistanceDoes) {
    d = OpenCurrent(640, 240, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    for (int32_t fx : {0, int(VL_MOVE_BOUNCE), int(VL_MOVE_DAMPED), int(VL_MOVE_SMOOTHOUT), int(VL_MOVE_SINE)}) {
        SCOPED_TRACE(fx);
        const std::vector<Pos> far = MoveRed(0, 100, 300, 100, Table{{"fx", fx}, {"speed", INT32_MAX}});
        EXPECT_EQ(far, MoveRed(0, 100, 300, 100, Table{{"fx", fx}, {"speed", 300}}));
        ASSERT_FALSE(far.empty());
        EXPECT_EQ(far.back(), (Pos{300, 100}));
        if (fx == 0) {
            EXPECT_EQ(far.size(), 1u);
        }
    }
    // A diagonal: the major axis (the brush is wider than high: x) takes
    // its whole distance, the minor one comes along.
    const std::vector<Pos> diagonal = MoveRed(0, 0, 300, 150, Table{{"speed", INT32_MAX}});
    EXPECT_EQ(diagonal, (std::vector<Pos>{{300, 150}}));
    // The bounce and damped phases on a diagonal follow the major axis's
    // held step, so they end as soon as the straight path's do.
    for (int32_t fx : {int(VL_MOVE_BOUNCE), int(VL_MOVE_DAMPED)}) {
        SCOPED_TRACE(fx);
        const std::vector<Pos> swing = MoveRed(0, 0, 300, 150, Table{{"fx", fx}, {"speed", INT32_MAX}});
        EXPECT_EQ(swing, MoveRed(0, 0, 300, 150, Table{{"fx", fx}, {"speed", 300}}));
        ASSERT_FALSE(swing.empty());
        EXPECT_EQ(swing.back(), (Pos{300, 150}));
    }
}

TEST_F(MoveObjectTest, SpeedsAndEffects) {
    d = OpenCurrent(700, 420, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    for (int32_t speed : {0, -4, -5}) {
        EXPECT_EQ(h->Call("MoveBrush", {1, 0, 0, 100, 0, speed}).code, ERR_WRONGUSAGE) << speed;
    }
    // SMOOTHOUT: full steps, then shrinking ones inside the last 60 pixels.
    std::vector<Pos> p = MoveRed(0, 0, 300, 0, Table{{"fx", VL_MOVE_SMOOTHOUT}});
    EXPECT_EQ(p.back(), (Pos{300, 0}));
    EXPECT_EQ(p[20].x - p[19].x, 10);
    for (size_t i = 1; i < p.size(); i++) EXPECT_LE(p[i].x - p[i - 1].x, 10);
    EXPECT_LT(p.back().x - p[p.size() - 2].x, 10);
    // DAMPED: one swing of 8 steps beyond the target.
    p = MoveRed(0, 0, 300, 0, Table{{"fx", VL_MOVE_DAMPED}});
    EXPECT_EQ(Turns(p), (std::vector<int32_t>{380}));
    EXPECT_EQ(p.back(), (Pos{300, 0}));
    // SINE: within 50 of the line, back on it at the end.
    p = MoveRed(0, 200, 640, 200, Table{{"fx", VL_MOVE_SINE}});
    int32_t low = 200, high = 200;
    for (const Pos& q : p) low = std::min(low, q.y), high = std::max(high, q.y);
    EXPECT_GE(low, 150);
    EXPECT_LE(high, 250);
    EXPECT_GT(high - low, 50);
    EXPECT_EQ(p.back(), (Pos{640, 200}));
    // On a diagonal the wave has no effect: a straight line.
    p = MoveRed(0, 0, 300, 150, Table{{"fx", VL_MOVE_SINE}});
    for (size_t i = 1; i < p.size(); i++) EXPECT_GE(p[i].y, p[i - 1].y);
    EXPECT_EQ(p.back(), (Pos{300, 150}));
    // LOWERCURVE dips below the line and ends on the target.
    p = MoveRed(0, 100, 600, 100, Table{{"fx", VL_MOVE_LOWERCURVE}});
    EXPECT_GT(p[p.size() / 2].y, 200);
    EXPECT_EQ(p.back(), (Pos{600, 100}));
    // A diagonal move's remainder: 7 pixels down over 10 steps, one on each
    // of the first seven.
    p = MoveRed(0, 0, 95, 7, Table{});
    ASSERT_EQ(p.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        EXPECT_EQ(p[i], (Pos{std::min(int32_t(i + 1) * 10, 95), std::min(int32_t(i) + 1, 7)})) << i;
    }
}

TEST_F(MoveObjectTest, DiagonalBounceAndDampingTakeTheStraightPathsFrames) {
    // The turning points lie as far from the target on both axes; the
    // minor axis, whose travel step may be far smaller than the major's
    // (or 0), swings in step with it.
    d = OpenCurrent(340, 420, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    // The frames of a move to (300, ty); the brush ends there.
    const auto frames = [this](int32_t ty, int32_t fx, int32_t speed) {
        Ok("Cls");
        const vltest::Result r = Ok("MoveBrush", {1, 0, 0, 300, ty, Table{{"fx", fx}, {"speed", speed}, {"async", 1}}});
        const size_t n = Frames(r[0], [] { return Pos{}; }).size();
        EXPECT_EQ(RedBox(), (Pos{300, ty}));
        return n;
    };
    for (const int32_t fx : {VL_MOVE_BOUNCE, VL_MOVE_DAMPED}) {
        for (const int32_t speed : {2, 10, 60, 300}) {
            const size_t straight = frames(0, fx, speed);
            for (const int32_t ty : {7, 150, 400}) {
                SCOPED_TRACE(::testing::Message() << "fx " << fx << ", speed " << speed << ", to y " << ty);
                EXPECT_EQ(frames(ty, fx, speed), straight);
            }
        }
    }
}

TEST_F(MoveObjectTest, LayersAndSprites) {
    d = OpenCurrent(400, 200, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    Ok("CreateBrush", {2, 30, 10, 0x00FF00});
    CellSprite(5, 3);
    Ok("EnableLayers");
    EXPECT_EQ(h->Call("MoveSprite", {5, 0, 0, 100, 0}).code, ERR_LAYERSOFF);
    // A brush no layer shows: a new layer on top, left at the end point.
    Ok("DisplayBrush", {2, 0, 100});
    Ok("MoveBrush", {1, 0, 0, 200, 50, 50});
    ASSERT_EQ(CountLayers(d->bgpic), 2);
    vlLayer* top = GetLayerByIndex(d->bgpic, 2);
    EXPECT_EQ(top->type, VL_OBJ_BRUSH);
    EXPECT_EQ(top->back->requestedX, 200);
    EXPECT_EQ(top->back->requestedY, 50);
    EXPECT_EQ(WindowPixel(d, 205, 55), kRed);
    // An async move of layer 1 follows it through a new "id" and cannot
    // lose its layer meanwhile.
    const vltest::Value job = Ok("MoveLayer", {1, 0, 100, 300, 100, Table{{"async", 1}, {"speed", 20}}})[0];
    Ok("AsyncDrawFrame", {job});
    EXPECT_EQ(GetLayerByIndex(d->bgpic, 1)->back->requestedX, 20);
    Ok("SetLayerStyle", {1, Table{{"id", 1}}});
    EXPECT_EQ(h->Call("RemoveLayer", {1}).code, ERR_REMADLAYER);
    Frames(job, [] { return Pos{}; });
    vlLayer* moved = GetLayerByIndex(d->bgpic, 1);
    EXPECT_EQ(moved->source.number, 1);
    EXPECT_EQ(moved->back->requestedX, 300);
    EXPECT_EQ(WindowPixel(d, 305, 105), kRed);
    Ok("RemoveLayer", {1});
    Ok("RemoveLayer", {1});
    Ok("DisableLayers");
    // Sprite frames every 100 ms at animspeed 5 on the virtual clock.
    vlhost::VirtualClockOn();
    const vltest::Value walk =
        Ok("MoveSprite", {5, 0, 0, 200, 0, Table{{"async", 1}, {"animspeed", 5}}})[0];
    std::vector<int32_t> frames;
    Frames(walk, [&] {
        vlScreenSprite* s = nullptr;
        FindScreenSprite(vlObjectId{5, nullptr}, &s);
        frames.push_back(s != nullptr ? s->frame : 0);
        vlhost::VirtualClockAdvance(50000);
        return Pos{};
    });
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 1}));
}

// MoveAnim through a stand-in of the anim library: three frames of one
// colour each; every 100 ms at animspeed 5 on the virtual clock.
std::vector<int32_t> askedFrames;
vlBitMap* animFrames[3] = {};
int FakeAnimFrame(vlState*, vlObjectId id, int32_t frame, int, vlAnimFrameImage* out) {
    if (id.number != 9) return ERR_FINDANIM;
    if (frame < 0 || frame > 2) return ERR_ANIMFRAME;
    askedFrames.push_back(frame);
    *out = vlAnimFrameImage{animFrames[frame], nullptr, nullptr, 0, 20, 10, 20, 10, 3, 40, -1, nullptr};
    return 0;
}

TEST_F(MoveObjectTest, AnimFramesFollowTheAnimSpeed) {
    d = OpenCurrent(300, 40, kNavy);
    for (int k = 0; k < 3; k++) animFrames[k] = Bitmap(20, 10, Cell(k));
    askedFrames.clear();
    AnimFrameHook = FakeAnimFrame;
    vlhost::VirtualClockOn();
    const vltest::Value job = Ok("MoveAnim", {9, 0, 0, 200, 0, Table{{"async", 1}, {"animspeed", 5}}})[0];
    std::vector<uint32_t> colours;
    Frames(job, [&] {
        colours.push_back(WindowPixel(d, 0, 0) == kNavy ? WindowPixel(d, int(colours.size() + 1) * 10, 0) : 0);
        vlhost::VirtualClockAdvance(50000);
        return Pos{};
    });
    AnimFrameHook = nullptr;
    std::vector<uint32_t> want;
    for (int k : {0, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0}) want.push_back(Cell(k));
    EXPECT_EQ(colours, want);
    EXPECT_EQ(askedFrames.front(), 0);
    EXPECT_EQ(h->Call("MoveAnim", {8, 0, 0, 10, 0}).code, ERR_FINDANIM);
}

TEST_F(MoveObjectTest, OutputRefusals) {
    d = OpenCurrent(100, 100, kNavy);
    Ok("CreateBrush", {1, 8, 8, kRed});
    const struct {
        const char* what;
        std::function<void()> set, reset;
        int code;
    } cases[] = {
        {"double buffer", [&] { Ok("BeginDoubleBuffer"); }, [&] { Ok("EndDoubleBuffer"); }, ERR_ENDDOUBLEBUFFER},
        {"brush", [&] { Ok("SelectBrush", {1}); }, [&] { Ok("EndSelect"); }, ERR_SELECTBRUSH},
        {"mask", [&] { Ok("SelectMask", {1}); }, [&] { Ok("EndSelect"); }, ERR_SELECTMASK},
        {"alpha channel", [&] { Ok("SelectAlphaChannel", {1}); }, [&] { Ok("EndSelect"); }, ERR_SELECTALPHACHANNEL},
        {"BGPic with layers",
         [&] {
             Ok("EnableLayers");
             Ok("SelectBGPic", {vltest::Nil});
         },
         [&] {
             Ok("EndSelect");
             Ok("DisableLayers");
         },
         ERR_SELECTBG},
        {"refresh", [&] { Ok("BeginRefresh", {1}); }, [&] { Ok("EndRefresh"); }, ERR_BEGINREFRESH},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_EQ(h->Call("MoveBrush", {1, 0, 0, 50, 0}).code, c.code) << c.what;
        c.reset();
    }
}

// A transition effect's move: the test fills the context and steps it.
TEST_F(MoveObjectTest, EmbeddedMovePassesTheBlockingPositions) {
    d = OpenCurrent(200, 100, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    const std::vector<Pos> script = MoveRed(0, 50, 100, 50, Table{{"fx", VL_MOVE_BOUNCE}});
    Ok("Cls");
    vlMoveContext m{};
    m.vm = vm;
    m.objectType = VL_OBJ_NOOBJECT;
    m.embedded = 1;
    m.bitmap = Bitmap(20, 10, kRed);
    m.width = 20;
    m.height = 10;
    m.startX = 0;
    m.startY = m.endY = 50;
    m.endX = 100;
    m.speed = kNormal;
    m.effect = VL_MOVE_BOUNCE;
    ASSERT_EQ(RunEmbeddedMove(&m), 0);
    ASSERT_NE(m.step, nullptr);
    std::vector<Pos> embedded;
    for (int32_t done = 0; !done && embedded.size() < 1000;) {
        ASSERT_EQ(m.step(&m, &done), 0);
        embedded.push_back(RedBox());
    }
    EXPECT_EQ(embedded, script);
    m.free(&m, 1);
    EXPECT_EQ(m.engine, nullptr);
    EXPECT_EQ(m.bitmap, bitmaps.back());  // the owner's, still there
    // Start and end one point: the move starts 10 up and left.
    vlBitMap* red = m.bitmap;
    m = vlMoveContext{};
    m.vm = vm;
    m.objectType = VL_OBJ_NOOBJECT;
    m.embedded = 1;
    m.bitmap = red;
    m.width = 20;
    m.height = 10;
    m.startX = m.startY = m.endX = m.endY = 40;
    m.speed = 5;
    ASSERT_EQ(RunEmbeddedMove(&m), 0);
    int32_t done = 0;
    ASSERT_EQ(m.step(&m, &done), 0);
    EXPECT_EQ(RedBox(), (Pos{35, 35}));
    m.free(&m, 0);
}

TEST_F(MoveObjectTest, ExtremePathsStayInRange) {
    // A layer moved along paths at the ends of the 32-bit range: its place
    // after every frame goes the way of the path, by no more than the
    // speed, and never wraps to the other end of the range, also where a
    // bounce turns beyond it (shown at the end of the range meanwhile).
    d = OpenCurrent(100, 100, kNavy);
    Ok("CreateBrush", {1, 20, 10, kRed});
    Ok("EnableLayers");
    Ok("DisplayBrush", {1, 0, 0});
    const auto place = [this] {
        const vlLayerState* s = GetLayerByIndex(d->bgpic, 1)->back;
        return std::pair<int64_t, int64_t>{s->requestedX, s->requestedY};
    };
    struct Path {
        int32_t x1, x2, speed, fx;
        int frames;  // stepped; 0: to its end
    };
    for (const Path& p : {Path{INT32_MIN, INT32_MAX, 1, VL_MOVE_BOUNCE, 3}, Path{INT32_MAX, INT32_MIN, 1, VL_MOVE_BOUNCE, 3},
                          Path{INT32_MIN, INT32_MAX, 1, VL_MOVE_SINE, 3}, Path{INT32_MAX - 100, INT32_MAX, 100, VL_MOVE_BOUNCE, 0},
                          Path{INT32_MIN + 100, INT32_MIN, 100, VL_MOVE_BOUNCE, 0}}) {
        SCOPED_TRACE(std::to_string(p.x1) + " to " + std::to_string(p.x2) + ", effect " + std::to_string(p.fx));
        const int64_t way = p.x2 > p.x1 ? 1 : -1;
        const vltest::Value job =
            Ok("MoveLayer", {1, p.x1, 0, p.x2, 0, Table{{"async", 1}, {"speed", p.speed}, {"fx", p.fx}}})[0];
        int64_t last = p.x1;
        for (int i = 0; i < (p.frames ? p.frames : 1000); i++) {
            const vltest::Result r = h->Call("AsyncDrawFrame", {job});
            ASSERT_EQ(r.code, 0);
            if (!r.values.empty() && r.values[0].boolean) break;
            const auto [x, y] = place();
            EXPECT_LE(std::llabs(x - last), p.speed) << "frame " << i;
            if (p.frames) {
                EXPECT_EQ(x, last + way * p.speed) << "frame " << i;  // straight on: no turn yet
            }
            EXPECT_LE(std::llabs(y), 200);
            last = x;
        }
        if (p.frames) {
            Ok("CancelAsyncDraw", {job});
        } else {
            EXPECT_EQ(place().first, p.x2);
        }
    }
}

}  // namespace
