// Shape layers: boxes, circles, ellipses, lines, polygons and arcs drawn
// with layers on become layers that look as the shapes did without them,
// hide, move and go away without a trace, wait for the end of a selection
// of their BGPic, draw again at a new transform,
// and carry their edge, shadow and wide stroke as the layer's border and
// shadow. A turned plain brush gets an anti-aliased box border.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/layer.h"
#include "image/draw_fixture.h"
#include "image/shaperender.h"
#include "image/shapes.h"

namespace {

constexpr uint32_t kNavy = 0x000080, kRed = 0xFF0000, kYellow = 0xFFFF00;
constexpr int32_t kW = 64, kH = 48;

class ShapeLayerTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        vmSetTop(vm, 0);
        d = OpenCurrent(kW, kH, kNavy);
    }
    void TearDown() override {
        d->layersOn = 0;
        DrawTest::TearDown();
        FreeLayerGlobals();
    }

    std::vector<uint32_t> Window() const {
        std::vector<uint32_t> p;
        for (int32_t y = 0; y < kH; y++) {
            for (int32_t x = 0; x < kW; x++) p.push_back(WindowPixel(d, x, y));
        }
        return p;
    }
    // The window's pixels that are not navy.
    int Drawn() const {
        const std::vector<uint32_t> p = Window();
        return int(std::count_if(p.begin(), p.end(), [](uint32_t c) { return c != kNavy; }));
    }
    void Draw(const char* command, const std::vector<vltest::Value>& args) {
        const vltest::Result r = h->Call(command, args);
        EXPECT_EQ(r.code, 0) << command << ": " << r.message;
    }
    static vlLayer* Layer(int32_t n) { return GetLayerByIndex(CurrentBGPic, n); }
    static const vlShapeState* Shape(const vlLayer* l) {
        return static_cast<const vlShapeState*>(l->oldState->content);
    }

    vlDisplay* d = nullptr;
};

struct ShapeCall {
    const char* name;
    const char* command;
    std::vector<vltest::Value> args;  // the first argument is x
    int32_t fill;
    int32_t type;
};

std::vector<ShapeCall> Shapes() {
    const vltest::List triangle{0, 0, 20, 0, 10, 15};
    return {
        {"plain box", "Box", {10, 10, 12, 8, kRed}, FILLCOLOR, VL_SHAPE_BOX},
        {"box outline", "Box", {10, 10, 12, 8, kRed}, FILLNONE, VL_SHAPE_BOX},
        {"rounded box", "Box", {10, 10, 14, 10, kRed, vltest::Table{{"roundlevel", 50}}}, FILLCOLOR, VL_SHAPE_BOX},
        {"circle", "Circle", {20, 12, 8, kRed}, FILLCOLOR, VL_SHAPE_CIRCLE},
        {"ellipse", "Ellipse", {20, 12, 10, 6, kRed}, FILLCOLOR, VL_SHAPE_ELLIPSE},
        {"thin line", "Line", {5, 5, 30, 20, kRed}, FILLNONE, VL_SHAPE_LINE},
        {"thick line", "Line", {5, 5, 30, 20, kRed, 3}, FILLNONE, VL_SHAPE_LINE},
        {"polygon", "Polygon", {5, 5, triangle, 3, kRed}, FILLCOLOR, VL_SHAPE_POLYGON},
        {"polygon outline", "Polygon", {5, 5, triangle, 3, kRed}, FILLNONE, VL_SHAPE_POLYGON},
        {"arc", "Arc", {20, 12, 10, 10, 0, 270, kRed}, FILLCOLOR, VL_SHAPE_ARC},
    };
}

// The same call 5 pixels further right (a line's both ends).
ShapeCall MovedRight(ShapeCall c) {
    c.args[0].number += 5;
    if (c.type == VL_SHAPE_LINE) c.args[2].number += 5;
    return c;
}

TEST_F(ShapeLayerTest, LayersLookLikeTheShapesAndLeaveNoTrace) {
    const std::vector<uint32_t> bare = Window();
    for (const ShapeCall& c : Shapes()) {
        SCOPED_TRACE(c.name);
        Style().fillStyle = c.fill;
        // Without layers: at its place and 5 pixels further right.
        Draw(c.command, c.args);
        const std::vector<uint32_t> plain = Window();
        ASSERT_GT(Drawn(), 0);
        Ok("Cls", {});
        Draw(c.command, MovedRight(c).args);
        const std::vector<uint32_t> moved = Window();
        Ok("Cls", {});

        d->layersOn = 1;
        Draw(c.command, c.args);
        vlLayer* l = Layer(1);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->type, c.type);
        ASSERT_NE(Shape(l), nullptr);
        EXPECT_EQ(Window(), plain);
        Ok("HideLayer", {1});
        EXPECT_EQ(Window(), bare);
        Ok("ShowLayer", {1});
        EXPECT_EQ(Window(), plain);
        Ok("TranslateLayer", {1, 5, 0});
        EXPECT_EQ(Window(), moved);
        // Drawn again from its state where it now is.
        ASSERT_EQ(RenderLayer(vm, l, 0), 0);
        EXPECT_EQ(Window(), moved);
        Ok("RemoveLayer", {1});
        EXPECT_EQ(Window(), bare);
        EXPECT_EQ(CountLayers(CurrentBGPic), 0);
        // Drawn while the display's own BGPic is selected with its layers:
        // shown when the selection ends.
        Ok("SelectBGPic", {vltest::Nil});
        Draw(c.command, c.args);
        EXPECT_EQ(Window(), bare);
        Ok("EndSelect");
        EXPECT_EQ(Window(), plain);
        Ok("RemoveLayer", {1});
        d->layersOn = 0;
    }
}

// The image of a square box or a line layer is the shape's colour
// everywhere, also where its mask hides it (inside an outline): a smooth
// scale of the image (a layer-scaled display) blends those pixels into
// the shape's edge, and they were left as allocated. (A rounded box is
// drawn as a shape, on a cleared image.)
TEST_F(ShapeLayerTest, BoxAndLineImagesHoldTheirColourOutsideTheShape) {
    d->layersOn = 1;
    std::vector<ShapeCall> cases;
    for (const ShapeCall& c : Shapes()) {
        const bool square = c.type == VL_SHAPE_BOX && std::string(c.name) != "rounded box";
        if (c.type == VL_SHAPE_LINE || square) cases.push_back(c);
    }
    for (const ShapeCall& c : cases) {
        SCOPED_TRACE(c.name);
        Style().fillStyle = c.fill;
        Draw(c.command, c.args);
        const vlLayer* l = Layer(1);
        ASSERT_NE(l, nullptr);
        vlBitMap* b = l->front->bitmap;
        ASSERT_NE(b, nullptr);
        int other = 0;
        for (int32_t y = 0; y < b->height; y++) {
            for (int32_t x = 0; x < b->width; x++) other += (ReadVLPixel(b, x, y, 0) & 0xFFFFFF) != kRed;
        }
        EXPECT_EQ(other, 0);
        Ok("RemoveLayer", {1});
    }
    d->layersOn = 0;
}

// A scaled or turned shape is inserted without pixels and drawn by the
// layer machinery at its transform; back at the identity it is drawn again
// at its own size.
TEST_F(ShapeLayerTest, TransformedLayersDrawAgain) {
    d->layersOn = 1;
    const vltest::Table scaled{{"scalex", 2}};
    const vltest::Table turned{{"rotate", 90}};
    struct Case {
        const char* name;
        const char* command;
        std::vector<vltest::Value> args;
        int32_t w, h;  // shown at the identity
        bool swap;     // turned: width and height exchange, else the width doubles
    } cases[] = {
        {"box", "Box", {10, 10, 12, 8, kRed, scaled}, 12, 8, false},
        {"circle", "Circle", {10, 10, 6, kRed, scaled}, 13, 13, false},
        {"ellipse", "Ellipse", {10, 10, 8, 4, kRed, turned}, 17, 9, true},
        {"line", "Line", {10, 10, 30, 14, kRed, vltest::Table{{"rotate", 90}, {"thickness", 1}}}, 21, 5, true},
        {"polygon", "Polygon", {10, 10, vltest::List{0, 0, 20, 0, 10, 10}, 3, kRed, turned}, 21, 11, true},
        {"arc", "Arc", {10, 10, 8, 8, 0, 180, kRed, turned}, 17, 17, true},
    };
    Style().fillStyle = FILLCOLOR;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Draw(c.command, c.args);
        vlLayer* l = Layer(1);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->oldState->bitmap, nullptr);
        ASSERT_NE(l->front->bitmap, nullptr);
        const int32_t wantW = c.swap ? c.h : 2 * c.w, wantH = c.swap ? c.w : c.h;
        EXPECT_NEAR(l->front->shownWidth, wantW, 2);
        EXPECT_NEAR(l->front->shownHeight, wantH, 2);
        EXPECT_GT(Drawn(), 0);
        CopyDefaultDrawTransform(&l->transform);
        ASSERT_EQ(RenderLayer(vm, l, 0), 0);
        EXPECT_NEAR(l->front->shownWidth, c.w, 1);
        EXPECT_NEAR(l->front->shownHeight, c.h, 1);
        Ok("RemoveLayer", {1});
        EXPECT_EQ(Drawn(), 0);
    }
}

// A shape drawn again from a layer's record replaces the layer at its place.
TEST_F(ShapeLayerTest, ARebuiltShapeReplacesItsLayer) {
    d->layersOn = 1;
    Style().fillStyle = FILLCOLOR;
    Ok("Circle", {10, 10, 4, kRed});
    Ok("Box", {40, 10, 6, 6, kYellow});
    vlLayer* circle = Layer(1);
    vlDrawStyle style = Shape(circle)->style;
    vlDrawTransform t = circle->transform;
    ASSERT_EQ(DrawEllipseRecord(vm, reinterpret_cast<void*>(intptr_t{1}), nullptr, &style, VL_SHAPE_CIRCLE, 10, 10,
                                6, 6, kRed, &t, nullptr, VL_PRIM_REBUILD),
              0);
    ASSERT_EQ(CountLayers(CurrentBGPic), 2);
    EXPECT_EQ(Layer(1)->type, VL_SHAPE_CIRCLE);
    EXPECT_EQ(Shape(Layer(1))->radiusX, 6);
    EXPECT_EQ(Layer(1)->front->shownWidth, 13);
    EXPECT_EQ(Layer(2)->type, VL_SHAPE_BOX);
}

// A display that scales its layers by 1.5 shows shape layers drawn again at
// its size and place.
TEST_F(ShapeLayerTest, ALayerScalingDisplayDrawsShapesLarger) {
    vlDisplay* scaled = OpenCurrent(kW, kH, kNavy,
                                    vltest::Table{{"scalemode", 2}, {"scalewidth", 96}, {"scaleheight", 72}}, 2);
    scaled->layersOn = 1;
    ASSERT_TRUE(LayerScalingInForce(scaled));
    Style().fillStyle = FILLCOLOR;
    Ok("Circle", {10, 10, 6, kRed});
    Ok("Line", {30, 20, 50, 20, kRed, 3});
    for (int32_t n : {1, 2}) {
        SCOPED_TRACE(n);
        const vlLayer* l = Layer(n);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->front, l->back);
        EXPECT_NEAR(l->back->shownWidth, l->front->shownWidth * 1.5, 2);
        EXPECT_NEAR(l->back->shownX, l->front->shownX * 1.5, 2);
        EXPECT_NEAR(l->back->shownY, l->front->shownY * 1.5, 2);
    }
    scaled->layersOn = 0;
}

// With layers on an outline's wide stroke is a border of half its width in
// its colour around a one-pixel outline, and the border alone shows it; an
// edge and a shadow become the layer's.
TEST_F(ShapeLayerTest, StyleEffectsBecomeTheLayers) {
    Style().fillStyle = FILLNONE;
    Style().lineWidth = 9;
    // The stroke's pixels on the row through the centre, left of it.
    auto strokeWidth = [&]() {
        int n = 0;
        for (int32_t x = 0; x < 30; x++) n += WindowPixel(d, x, 24) == kRed ? 1 : 0;
        return n;
    };
    Ok("Circle", {20, 14, 10, kRed});
    EXPECT_NEAR(strokeWidth(), 9, 1);
    Ok("Cls", {});
    d->layersOn = 1;
    Ok("Circle", {20, 14, 10, kRed});
    vlLayer* l = Layer(1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Shape(l)->style.lineWidth, 1);
    EXPECT_EQ(l->borderOn, 1);
    EXPECT_EQ(l->borderSize, 4);
    EXPECT_EQ(l->borderColour, kRed);
    EXPECT_EQ(l->front->shownWidth, 21);
    EXPECT_NEAR(strokeWidth(), 9, 1);
    EXPECT_EQ(WindowPixel(d, 30, 24), kNavy);
    Ok("RemoveLayer", {1});

    Style().fillStyle = FILLCOLOR;
    Style().formFlags = kNormal | kShadow | kEdge;
    Style().edgeColour = kYellow;
    Ok("Circle", {20, 14, 8, kRed});
    l = Layer(1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Shape(l)->style.formFlags & uint32_t(kShadow | kEdge), 0u);
    EXPECT_EQ(l->shadowOn, 1);
    EXPECT_EQ(l->shadowSize, 4);
    EXPECT_EQ(l->shadowDirection, SHDWSOUTHEAST);
    EXPECT_EQ(l->borderOn, 1);
    EXPECT_EQ(l->borderColour, kYellow);
    // The image is the circle alone.
    EXPECT_EQ(l->front->shownWidth, 17);
    EXPECT_EQ(WindowPixel(d, 28, 22), kRed);
    // The border rings the circle; the shadow lies south-east beyond it.
    EXPECT_EQ(WindowPixel(d, 19, 22), kYellow);
    const uint32_t shade = WindowPixel(d, 41, 26);
    EXPECT_NE(shade, kNavy);
    EXPECT_LT(shade & 0xFF, 0x80u);
    EXPECT_EQ(WindowPixel(d, 14, 8), kNavy);
}

// A turned brush without mask or alpha gets the anti-aliased border of a
// box of its size: partly covered pixels along the turned sides, and the
// corners of the border's box left as they were.
TEST_F(ShapeLayerTest, TurnedPlainBrushGetsABoxBorder) {
    d->layersOn = 1;
    Ok("CreateBrush", {1, 12, 12, kRed});
    Ok("DisplayBrush", {1, 20, 14, vltest::Table{{"rotate", 30}, {"border", 1}, {"bordercolor", kYellow}}});
    vlLayer* l = Layer(1);
    ASSERT_NE(l, nullptr);
    vlLayerState* s = l->back;
    ASSERT_NE(s->borderBitmap, nullptr);
    ASSERT_NE(s->borderAlpha, nullptr);
    EXPECT_EQ(s->borderMask, nullptr);
    // The box's edge of 2 turned by 30 degrees, and 2 for its margin.
    EXPECT_GE(s->borderInsetX, 4);
    EXPECT_LE(s->borderInsetX, 6);
    int partial = 0;
    for (int32_t y = 0; y < s->borderHeight; y++) {
        for (int32_t x = 0; x < s->borderWidth; x++) {
            const uint8_t a = s->borderAlpha->memory[y * s->borderAlpha->bytesPerRow + x];
            partial += a > 0 && a < 255 ? 1 : 0;
        }
    }
    EXPECT_GT(partial, 20);
    const int32_t bx = s->shownX - s->borderInsetX, by = s->shownY - s->borderInsetY;
    EXPECT_EQ(WindowPixel(d, bx, by), kNavy);
    EXPECT_EQ(WindowPixel(d, bx + s->borderWidth - 1, by + s->borderHeight - 1), kNavy);
    // The border rings the turned square evenly.
    const Area all = WindowArea(d, kW, kH, kNavy, true), square = WindowArea(d, kW, kH, kRed);
    EXPECT_GT(all.count - square.count, 40);
    const int margins[4] = {square.x0 - all.x0, all.x1 - square.x1, square.y0 - all.y0, all.y1 - square.y1};
    for (int m : margins) {
        EXPECT_GE(m, 1);
        EXPECT_LE(m, 4);
    }
    EXPECT_LE(std::abs(margins[0] - margins[1]), 1);
    EXPECT_LE(std::abs(margins[2] - margins[3]), 1);
}

}  // namespace

namespace {

// A shape's colour changed by its style key looks as the shape drawn in
// that colour, and the layer stays one layer of its kind.
TEST_F(ShapeLayerTest, StyleKeysDrawTheShapeAnew) {
    d->layersOn = 1;
    for (const ShapeCall& c : Shapes()) {
        SCOPED_TRACE(c.name);
        Style().fillStyle = c.fill;
        ShapeCall yellow = c;
        for (vltest::Value& v : yellow.args) {
            if (v.kind == vltest::Value::Kind::Number && v.number == kRed) v.number = kYellow;
        }
        Draw(c.command, yellow.args);
        const std::vector<uint32_t> want = Window();
        Ok("Cls", {});
        Draw(c.command, c.args);
        Ok("SetLayerStyle", {1, vltest::Table{{"color", kYellow}}});
        EXPECT_EQ(CountLayers(CurrentBGPic), 1);
        EXPECT_EQ(Layer(1)->type, c.type);
        EXPECT_TRUE(Window() == want);
        EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["color"], kYellow);
        Ok("Cls", {});
    }
}

TEST_F(ShapeLayerTest, BoxStyleListsItsCorners) {
    d->layersOn = 1;
    Style().fillStyle = FILLCOLOR;
    Draw("Box", {2, 2, 20, 10, kRed, vltest::Table{{"roundlevel", 10}}});
    Draw("Box", {2, 20, 20, 10, kRed, vltest::Table{{"cornera", 10}}});
    const vltest::Result even = h->Call("GetLayerStyle", {1});
    EXPECT_EQ(even[0]["roundlevel"], 10);
    EXPECT_TRUE(even[0]["cornera"].IsNil());
    EXPECT_EQ(even[0]["sizex"], 20);
    EXPECT_EQ(even[0]["fillstyle"], FILLCOLOR);
    for (int i = 0; i < 4; i++) EXPECT_EQ(even[0]["transform"][i], i == 0 || i == 3 ? 1 : 0);
    const vltest::Result odd = h->Call("GetLayerStyle", {2});
    EXPECT_TRUE(odd[0]["roundlevel"].IsNil());
    EXPECT_EQ(odd[0]["cornera"], 10);
    EXPECT_EQ(odd[0]["cornerd"], 0);
    // New size and corners.
    Ok("SetLayerStyle", {2, vltest::Table{{"sizex", 30}, {"roundlevel", 0}}});
    EXPECT_EQ(Layer(2)->back->shownWidth, 30);
    EXPECT_EQ(h->Call("GetLayerStyle", {2})[0]["roundlevel"], 0);
}

TEST_F(ShapeLayerTest, ConvertingShapes) {
    d->layersOn = 1;
    Style().fillStyle = FILLCOLOR;
    Draw("Box", {2, 2, 20, 10, kRed});
    Draw("Ellipse", {30, 10, 10, 5, kRed});
    EXPECT_EQ(h->Call("SetLayerStyle", {1, vltest::Table{{"type", VL_SHAPE_CIRCLE}}}).code, ERR_MISSINGPARAMTR);
    EXPECT_EQ(Layer(1)->type, VL_SHAPE_BOX);
    EXPECT_EQ(h->Call("SetLayerStyle", {1, vltest::Table{{"type", VL_SHAPE_POLYGON}}}).code, ERR_MISSINGPARAMTR);
    Ok("SetLayerStyle", {2, vltest::Table{{"type", VL_SHAPE_CIRCLE}}});
    EXPECT_EQ(Layer(2)->type, VL_SHAPE_CIRCLE);
    EXPECT_EQ(Shape(Layer(2))->radiusX, 10);
    EXPECT_EQ(Shape(Layer(2))->radiusY, 5);
    Ok("SetLayerStyle", {1, vltest::Table{{"type", VL_SHAPE_CIRCLE}, {"radius", 4}}});
    EXPECT_EQ(Layer(1)->type, VL_SHAPE_CIRCLE);
    EXPECT_EQ(Layer(1)->oldState->requestedWidth, 9);
    EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["radius"], 4);
    // From a brush layer: the current draw style, the keys it needs.
    Ok("CreateBrush", {1, 8, 8, kRed});
    Ok("DisplayBrush", {1, 40, 30});
    Ok("SetLayerStyle", {3, vltest::Table{{"type", VL_SHAPE_BOX}, {"sizex", 6}, {"sizey", 6}, {"color", kYellow}}});
    EXPECT_EQ(Layer(3)->type, VL_SHAPE_BOX);
    EXPECT_EQ(WindowPixel(d, 41, 31), kYellow);
    EXPECT_EQ(WindowPixel(d, 47, 37), kNavy);
}

TEST_F(ShapeLayerTest, FormStyleSwitchesTheLayersBorderAndShadow) {
    d->layersOn = 1;
    Style().fillStyle = FILLCOLOR;
    Draw("Box", {10, 10, 20, 10, kRed});
    Ok("SetLayerStyle", {1, vltest::Table{{"formstyle", kEdge}, {"bordercolor", kYellow}}});
    EXPECT_EQ(Layer(1)->borderOn, 1);
    EXPECT_EQ(WindowPixel(d, 9, 9), kYellow);
    Ok("SetLayerStyle", {1, vltest::Table{{"formstyleclear", kEdge}}});
    EXPECT_EQ(Layer(1)->borderOn, 0);
    EXPECT_EQ(WindowPixel(d, 9, 9), kNavy);
}

TEST_F(ShapeLayerTest, LineEndsAndPolygonVertices) {
    d->layersOn = 1;
    Draw("Line", {5, 5, 30, 20, kRed});
    Ok("SetLayerStyle", {1, vltest::Table{{"x1", 40}, {"y1", 30}, {"x2", 50}, {"y2", 30}}});
    EXPECT_EQ(Layer(1)->oldState->requestedX, 40);
    EXPECT_EQ(WindowPixel(d, 45, 30), kRed);
    EXPECT_EQ(WindowPixel(d, 5, 5), kNavy);
    Ok("TranslateLayer", {1, 2, 1});
    const vltest::Result r = h->Call("GetLayerStyle", {1});
    EXPECT_EQ(r[0]["x1"], 42);
    EXPECT_EQ(r[0]["y2"], 31);

    Style().fillStyle = FILLCOLOR;
    Draw("Polygon", {5, 5, vltest::List{0, 0, 10, 0, 5, 8}, 3, kRed});
    Ok("SetLayerStyle", {2, vltest::Table{{"vertices", vltest::List{2, 2, 12, 2, 12, 12, 2, 12}}}});
    EXPECT_EQ(Shape(Layer(2))->pointCount, 5);  // closed
    EXPECT_EQ(h->Call("GetLayerStyle", {2})[0]["numvertices"], 5);
    // 1000 points are too many; the layer stays as it was.
    vltest::List many;
    for (int i = 0; i < 2000; i++) many.fields.push_back({vltest::Value(i), vltest::Value(i % 7)});
    EXPECT_EQ(h->Call("SetLayerStyle", {2, vltest::Table{{"vertices", many}}}).code, ERR_INTERNAL);
    EXPECT_EQ(Shape(Layer(2))->pointCount, 5);
}

}  // namespace
