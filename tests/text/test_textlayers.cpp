// Text layers: Print and TextOut with layers on leave PRINT and TEXTOUT
// layers showing the pixels the same calls draw without layers (their
// shadow, edge and colour transparency become the layer's own); a layer
// keeps its text and renders it again at the layer's transform; its border
// follows the ink.

#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layerchain.h"
#include "textlib_fixture.h"

namespace {

using vltest::Table;

class TextLayerTest : public TextLibTest {
protected:
    void SetUp() override {
        TextLibTest::SetUp();
        ASSERT_EQ(h->Init(InitLayersLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        TextLibTest::TearDown();
        FreeLayerGlobals();
    }

    // A layer on top of the current BGPic holding a copy of the text state,
    // with the text origin as its requested position.
    vlLayer* AddTextLayer(int32_t type, const vlTextLayerState& text, int32_t originX, int32_t originY) {
        auto* s = static_cast<vlLayerState*>(AllocMemory(sizeof(vlLayerState), 1));
        s->requestedX = s->shownX = s->anchoredX = originX;
        s->requestedY = s->shownY = s->anchoredY = originY;
        s->content = CopyTextLayerState(&text);
        auto* l = static_cast<vlLayer*>(AllocMemory(sizeof(vlLayer), 1));
        l->type = type;
        InitDrawStyle(&l->transform, nullptr);
        l->oldState = l->front = l->back = s;
        AddTail(&CurrentBGPic->layers, &l->node);
        InvalidateLayerBoxes();  // as linking a layer does
        return l;
    }

    // The picture with the layers composed over the background.
    std::vector<uint32_t> Composed(vlDisplay* d) {
        Redraw(vm, d, d->bgpic, d->backBuffer, 0, 0, d->bgpic->displayedWidth, d->bgpic->displayedHeight, 0);
        std::vector<uint32_t> out;
        for (int y = 0; y < d->bgpic->displayedHeight; y++)
            for (int x = 0; x < d->bgpic->displayedWidth; x++) out.push_back(ReadVLPixel(d->backBuffer, x, y, 0));
        return out;
    }

    // The same text drawn without layers, through the general path, with
    // the transform.
    std::vector<uint32_t> WithoutLayers(vlDisplay* d, vlTextLayerState text, int32_t type,
                                        const vlDrawTransform* transform) {
        d->layersOn = 0;
        RectFill(d->backgroundCopy, 0, 0, d->width, d->height, 0);
        EXPECT_EQ(DrawTextGeneral(vm, &text, type, 0, transform, nullptr, 0, nullptr), 0);
        std::vector<uint32_t> out;
        for (int y = 0; y < d->height; y++)
            for (int x = 0; x < d->width; x++) out.push_back(Picture(d, x, y));
        RectFill(d->backgroundCopy, 0, 0, d->width, d->height, 0);
        d->layersOn = 1;
        return out;
    }
};

::testing::AssertionResult SameInk(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int ink = 0;
    for (size_t i = 0; i < a.size(); i++) {
        ink += a[i] != 0;
        if (a[i] != b[i]) return ::testing::AssertionFailure() << "pixel " << i << ": " << std::hex << a[i] << " against " << b[i];
    }
    if (ink == 0) return ::testing::AssertionFailure() << "no ink";
    return ::testing::AssertionSuccess();
}

TEST_F(TextLayerTest, ATextOutLayerRendersItsTextAgainAtItsTransform) {
    vlDisplay* d = OpenDisplay(200, 80, 0x000000);
    Ok("EnableLayers");
    Ok("SetFont", {":::default_sans", 16});
    Ok("SetFontColor", {0xFFD080});
    vlTextLayerState text = StateFor("Hi [b]there[/b]");
    text.requestedX = 10;
    text.requestedY = 5;
    vlLayer* l = AddTextLayer(VL_OBJ_TEXTOUT, text, 10, 5);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    ASSERT_NE(l->front->bitmap, nullptr);
    EXPECT_TRUE(SameInk(Composed(d), WithoutLayers(d, text, TEXTOBJ_TEXTOUT, nullptr)));
    const int32_t width = l->front->shownWidth;

    // Twice the size: the glyphs are drawn at 32 pixels, as TextOut with
    // the same scale draws them.
    l->transform.scaleX = l->transform.scaleY = 2.0;
    GetLayerMatrix(&l->transform, l->oldState->shownWidth, l->oldState->shownHeight);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    EXPECT_NEAR(double(l->front->shownWidth), 2.0 * width, 4.0);
    vlDrawTransform twice = l->transform;
    EXPECT_TRUE(SameInk(Composed(d), WithoutLayers(d, text, TEXTOBJ_TEXTOUT, &twice)));
}

TEST_F(TextLayerTest, APrintLayerKeepsItsCursorIndentAndItsLineBreaks) {
    vlDisplay* d = OpenDisplay(120, 60, 0x000000);
    Ok("EnableLayers");
    vlTextLayerState text = StateFor("one two three four", 64);  // wraps at 64 pixels
    text.cursorX = 24;
    text.cursorY = 8;
    text.leftMargin = 4;
    text.wrapWidth = 64;
    vlLayer* l = AddTextLayer(VL_OBJ_PRINT, text, 4, 8);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    EXPECT_TRUE(SameInk(Composed(d), WithoutLayers(d, text, TEXTOBJ_PRINT, nullptr)));
    EXPECT_GE(l->front->shownHeight, 3 * 8);  // three lines
}

TEST_F(TextLayerTest, TheBorderFollowsTheInk) {
    vlDisplay* d = OpenDisplay(100, 40, 0x000000);
    Ok("EnableLayers");
    Ok("SetFontColor", {0xFFFFFF});
    vlTextLayerState text = StateFor("l");
    vlLayer* l = AddTextLayer(VL_OBJ_TEXTOUT, text, 20, 10);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    l->borderOn = 1;
    l->borderColour = 0xFF0000;
    l->borderSize = 2;
    ASSERT_TRUE(EnsureLayerBorder(vm, l, l->back));
    EXPECT_EQ(l->back->borderWidth, l->back->shownWidth + 5);
    EXPECT_EQ(l->back->borderHeight, l->back->shownHeight + 5);
    // topaz "l" is a column of ink at x 2 of its cell (rows 2 to 5): the
    // border lies on both sides of it, not over the whole cell.
    const std::vector<uint32_t> p = Composed(d);
    auto at = [&](int x, int y) { return p[size_t(y) * 100 + size_t(x)]; };
    for (int y = 12; y < 16; y++) {
        EXPECT_EQ(at(22, y), 0xFFFFFFu) << y;
        EXPECT_EQ(at(21, y), 0xFF0000u) << y;
        EXPECT_EQ(at(23, y), 0xFF0000u) << y;
    }
    EXPECT_EQ(at(20 + 7 + 3, 12), 0u);  // far from the ink
}

constexpr int32_t kNormal = 1, kShadow = 32, kEdge = 64;

TEST_F(TextLayerTest, PrintAndTextOutWithLayersOnLeaveLayersThatShowWhatTheyDrawWithout) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    auto draw = [&] {
        Ok("SetFont", {":::default_sans", 14});
        Ok("SetFontColor", {0xFFD080});
        Ok("Locate", {8, 4});
        Ok("Print", {"Hi [b]you[/b],"});
        Ok("SetFont", {"topaz", 8});
        Ok("Print", {"and\tyou"});
        Ok("TextOut", {-100000, 40, "centred"});  // #CENTER
    };
    draw();
    const std::vector<uint32_t> without = [&] {
        std::vector<uint32_t> out;
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 200; x++) out.push_back(Picture(d, x, y));
        return out;
    }();
    const int32_t cursorX = d->cursorX, cursorY = d->cursorY;
    RectFill(d->backgroundCopy, 0, 0, 200, 60, 0);

    Ok("EnableLayers");
    draw();
    ASSERT_EQ(CountLayers(d->bgpic), 3);
    EXPECT_EQ(GetLayerByIndex(d->bgpic, 1)->type, VL_OBJ_PRINT);
    EXPECT_EQ(GetLayerByIndex(d->bgpic, 3)->type, VL_OBJ_TEXTOUT);
    EXPECT_EQ(d->cursorX, cursorX);
    EXPECT_EQ(d->cursorY, cursorY);
    // The text is in the layers, not in the background, and on the screen.
    for (int y = 0; y < 60; y++)
        for (int x = 0; x < 200; x++) ASSERT_EQ(Picture(d, x, y), 0u) << x << "," << y;
    const std::vector<uint32_t> composed = Composed(d);
    EXPECT_TRUE(SameInk(composed, without));
    for (size_t i = 0; i < composed.size(); i++)
        ASSERT_EQ(WindowPixel(d, int(i % 200), int(i / 200)), composed[i]) << i;

    // The layer renders its text again with the same tab stop and line
    // breaks: twice the size at its origin.
    vlLayer* l = GetLayerByIndex(d->bgpic, 2);
    const int32_t shownX = l->front->shownX, width = l->front->shownWidth;
    l->transform.scaleX = l->transform.scaleY = 2.0;
    GetLayerMatrix(&l->transform, l->oldState->requestedWidth, l->oldState->requestedHeight);
    ASSERT_EQ(RenderLayer(vm, l, VL_RENDER_NOREFRESH), 0);
    EXPECT_EQ(l->front->shownX, shownX);
    EXPECT_NEAR(double(l->front->shownWidth), 2.0 * width, 2.0);
}

TEST_F(TextLayerTest, ShadowEdgeAndTransparencyBecomeTheLayersOwn) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    Ok("EnableLayers");
    Ok("TextOut", {10, 10, "ab"});
    const int32_t plainWidth = GetLayerByIndex(d->bgpic, 1)->front->shownWidth;

    Ok("SetFontStyle", {kShadow, 0xFF0000, 3, 5});
    Ok("TextOut", {10, 10, "ab"});
    vlLayer* shadowed = GetLayerByIndex(d->bgpic, 2);
    EXPECT_EQ(shadowed->shadowOn, 1);
    EXPECT_EQ(shadowed->shadowColour, 0xFF0000u);
    EXPECT_EQ(shadowed->shadowSize, 3);
    EXPECT_EQ(shadowed->shadowDirection, 5);
    EXPECT_EQ(shadowed->front->shownWidth, plainWidth);  // no shadow in the pixels
    EXPECT_EQ(static_cast<vlTextLayerState*>(shadowed->oldState->content)->style.style & kShadow, 0u);

    Ok("SetFontStyle", {kEdge, 0x00FF00, 2});
    Ok("TextOut", {10, 10, "ab"});
    vlLayer* edged = GetLayerByIndex(d->bgpic, 3);
    EXPECT_EQ(edged->borderOn, 1);
    EXPECT_EQ(edged->borderColour, 0x00FF00u);
    EXPECT_EQ(edged->borderSize, 2);
    EXPECT_EQ(edged->front->shownWidth, plainWidth);

    Ok("SetFontStyle", {kNormal});
    Ok("SetFontColor", {0x80FFFFFFu});
    Ok("TextOut", {10, 10, "ab"});
    vlLayer* faint = GetLayerByIndex(d->bgpic, 4);
    EXPECT_EQ(faint->transparency, 128u);
    EXPECT_EQ(static_cast<vlTextLayerState*>(faint->oldState->content)->style.color, 0xFFFFFFu);
    ASSERT_NE(faint->front->mask, nullptr);  // an opaque colour: a 1-bit mask
}

TEST_F(TextLayerTest, ATransformedTextOutLayerIsDrawnAtItsScale) {
    vlDisplay* d = OpenDisplay(200, 100, 0x000000);
    Ok("EnableLayers");
    Ok("SetFont", {":::default_sans", 12});
    vlFont* font = GetCurrentFont();
    Ok("TextOut", {10, 10, "Hi!", Table{{"scalex", 2}, {"scaley", 3}}});
    EXPECT_EQ(font->scaleX, 1.0);
    ASSERT_EQ(CountLayers(d->bgpic), 1);
    // FreeType's own glyphs under the same scale.
    texttest::Bitmap reference(200, 100, 0);
    ScaleFont(font, 2, 3);
    RenderText(font, reference.get(), nullptr, 10, 10, "Hi!", 3, 1, 0, nullptr, 0xFFFFFF);
    ScaleFont(font, 1, 1);
    std::vector<uint32_t> want;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 200; x++) want.push_back(reference.At(x, y));
    EXPECT_TRUE(SameInk(Composed(d), want));
    EXPECT_EQ(WindowPixel(d, 10 + 2, 10 + 12), Composed(d)[size_t(22) * 200 + 12]);
}

}  // namespace

namespace {

// A text the layers library puts in at a layer index: it lies there with
// the transform of the layer it was put under and draws nothing itself;
// Print's cursor stays.
TEST_F(TextLayerTest, ATextPutInAtALayerIndexTakesThatPlaceAndThatLayersTransform) {
    vlDisplay* d = OpenDisplay(200, 80, 0x000000);
    auto window = [&] {
        std::vector<uint32_t> out;
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < 200; x++) out.push_back(WindowPixel(d, x, y));
        return out;
    };
    vlTextLayerState text = StateFor("new");
    text.requestedX = 120;
    text.requestedY = 4;
    EXPECT_EQ(DrawText(vm, &text, TEXTOBJ_TEXTOUT, 0, nullptr, nullptr, DRAWTEXT_LAYERINDEX, nullptr, 1),
              ERR_NOLAYERS);
    Ok("EnableLayers");
    Ok("TextOut", {10, 4, "one"});
    Ok("TextOut", {10, 20, "two", Table{{"scalex", 2}, {"scaley", 2}}});
    Ok("TextOut", {10, 60, "three"});
    EXPECT_EQ(DrawText(vm, &text, TEXTOBJ_TEXTOUT, 0, nullptr, nullptr, DRAWTEXT_LAYERINDEX, nullptr, 4),
              ERR_LAYERRANGE);
    ASSERT_EQ(CountLayers(d->bgpic), 3);
    vlLayer* two = GetLayerByIndex(d->bgpic, 2);
    vlLayer* three = GetLayerByIndex(d->bgpic, 3);
    const std::vector<uint32_t> before = window();

    // Under the third layer (untransformed), hidden (a flag AddLayer
    // takes): the screen stays as it was.
    ASSERT_EQ(DrawText(vm, &text, TEXTOBJ_TEXTOUT, 0, nullptr, nullptr, DRAWTEXT_LAYERINDEX | VL_ADDLAYER_HIDDEN,
                       nullptr, 3),
              0);
    ASSERT_EQ(CountLayers(d->bgpic), 4);
    vlLayer* put = GetLayerByIndex(d->bgpic, 3);
    EXPECT_EQ(put->type, VL_OBJ_TEXTOUT);
    EXPECT_TRUE(put->hidden);
    EXPECT_EQ(GetLayerByIndex(d->bgpic, 4), three);
    EXPECT_EQ(put->front->shownX, 120);
    EXPECT_TRUE(window() == before);

    // Print under the second layer, shown: it takes that layer's scale, the
    // redraw of the insertion puts it on the screen, the cursor stays.
    d->cursorX = 100;
    d->cursorY = 40;
    vlTextLayerState line = StateFor("print");
    line.cursorX = 100;
    line.cursorY = 40;
    line.wrapWidth = 200;
    ASSERT_EQ(DrawText(vm, &line, TEXTOBJ_PRINT, 0, nullptr, nullptr, DRAWTEXT_LAYERINDEX, nullptr, 2), 0);
    EXPECT_EQ(d->cursorX, 100);
    EXPECT_EQ(d->cursorY, 40);
    ASSERT_EQ(CountLayers(d->bgpic), 5);
    vlLayer* printed = GetLayerByIndex(d->bgpic, 2);
    EXPECT_EQ(printed->type, VL_OBJ_PRINT);
    EXPECT_EQ(GetLayerByIndex(d->bgpic, 3), two);
    for (int i = 0; i < 4; i++) EXPECT_EQ(printed->transform.matrix[i], two->transform.matrix[i]) << i;
    EXPECT_NEAR(double(printed->front->shownWidth), 2.0 * printed->oldState->requestedWidth, 2.0);
    const std::vector<uint32_t> after = window();
    EXPECT_FALSE(after == before);
    EXPECT_TRUE(SameInk(after, Composed(d)));
}

// An anchored TextOut lands with its anchor point at x, y whatever the
// transform does to its size: as a layer (its shown box) and drawn
// directly (the same pixels as the layer).
// Print and TextOut into the display's own BGPic selected with its layers
// leave layers that show when the selection ends.
TEST_F(TextLayerTest, TextIntoTheBGPicSelectedWithItsLayersShowsAtEndSelect) {
    vlDisplay* d = OpenDisplay(200, 60, 0x000000);
    auto window = [&] {
        std::vector<uint32_t> out;
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 200; x++) out.push_back(WindowPixel(d, x, y));
        return out;
    };
    const std::vector<uint32_t> blank = window();
    Ok("EnableLayers");
    Ok("SelectBGPic", {vltest::Nil});
    Ok("SetFont", {"topaz", 8});
    Ok("SetFontColor", {0xFFD080});
    Ok("Locate", {8, 4});
    Ok("Print", {"Hello"});
    Ok("TextOut", {20, 40, "there"});
    ASSERT_EQ(CountLayers(d->bgpic), 2);
    EXPECT_EQ(window(), blank);  // not before the selection ends
    Ok("EndSelect");
    EXPECT_TRUE(SameInk(window(), Composed(d)));
}

TEST_F(TextLayerTest, AnAnchoredTextOutIsCentredAtItsPositionUnderEveryTransform) {
    struct Case {
        const char* font;
        int32_t size;
        const char* key;
        double value;
    };
    const Case cases[] = {
        {":::default_sans", 14, "scalex", 2},   // the font drawn at the scale
        {":::default_sans", 14, "scalex", -1},  // the font, then a flip of the image
        {":::default_sans", 14, "rotate", 90},  // the font, then a turn of the image
        {"topaz", 8, "scalex", 2},              // the image scaled
    };
    vlDisplay* d = OpenDisplay(240, 120, 0x000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " " + c.key + " " + std::to_string(c.value));
        Ok("SetFont", {c.font, c.size});
        Ok("SetFontColor", {0xFFFFFF});
        const Table tags{{"anchorx", 0.5}, {"anchory", 0.5}, {c.key, c.value}};
        Ok("TextOut", {120, 60, "Hello", tags});
        std::vector<uint32_t> direct;
        for (int y = 0; y < 120; y++)
            for (int x = 0; x < 240; x++) direct.push_back(Picture(d, x, y));
        RectFill(d->backgroundCopy, 0, 0, 240, 120, 0);

        Ok("EnableLayers");
        Ok("TextOut", {120, 60, "Hello", tags});
        ASSERT_EQ(CountLayers(d->bgpic), 1);
        const vlLayerState* s = GetLayerByIndex(d->bgpic, 1)->front;
        // (A flip or a turn about the centre may move the box by a pixel.)
        EXPECT_NEAR(s->shownX + s->shownWidth / 2.0, 120.0, 2.0) << "width " << s->shownWidth;
        EXPECT_NEAR(s->shownY + s->shownHeight / 2.0, 60.0, 2.0) << "height " << s->shownHeight;
        EXPECT_TRUE(SameInk(Composed(d), direct));
        Ok("FreeLayers");
        Ok("DisableLayers");
        RectFill(d->backgroundCopy, 0, 0, 240, 120, 0);
    }
}


// Restyled, a text layer looks as the text drawn with the new keys.
TEST_F(TextLayerTest, StyleKeysLayTheTextOutAgain) {
    vlDisplay* d = OpenDisplay(200, 80, 0x000000);
    Ok("SetFont", {":::default_sans", 12});
    Ok("EnableLayers");
    Ok("SetFont", {":::default_sans", 20});
    Ok("SetFontColor", {0x00FF00});
    Ok("TextOut", {10, 10, "Hi"});
    const std::vector<uint32_t> want = Composed(d);
    Ok("RemoveLayer", {1});
    Ok("SetFont", {":::default_sans", 12});
    Ok("SetFontColor", {0xFFFFFF});
    Ok("TextOut", {10, 10, "Hello", Table{{"name", "t"}}});
    Ok("SetLayerStyle", {"t", Table{{"text", "Hi"}, {"fontsize", 20}, {"color", 0x00FF00}}});
    ASSERT_EQ(CountLayers(d->bgpic), 1);
    EXPECT_TRUE(SameInk(Composed(d), want));
    const vltest::Result r = h->Call("GetLayerStyle", {"t"});
    EXPECT_EQ(r[0]["text"], "Hi");
    EXPECT_EQ(r[0]["fontsize"], 20);
    EXPECT_EQ(r[0]["color"], 0x00FF00);
    EXPECT_FALSE(r[0]["font"].str().empty());
    // Wrong values leave the layer as it was.
    EXPECT_EQ(h->Call("SetLayerStyle", {"t", Table{{"encoding", 2}}}).code, ERR_WRONGUSAGE);
    EXPECT_NE(h->Call("SetLayerStyle", {"t", Table{{"font", "no such font"}, {"text", "x"}}}).code, 0);
    EXPECT_TRUE(SameInk(Composed(d), want));
}

TEST_F(TextLayerTest, PrintLayerKeys) {
    vlDisplay* d = OpenDisplay(200, 80, 0x000000);
    Ok("SetFont", {":::default_sans", 12});
    Ok("EnableLayers");
    Ok("Locate", {20, 30});
    Ok("Print", {"a\tb"});
    const struct {
        const char* name;
        vltest::Value table;
        int code;
    } refused[] = {
        {"a centred cursor", Table{{"cursorx", -100000}}, ERR_NOCOORDCST},
        {"a cursor at the bottom", Table{{"cursory", -60000}}, ERR_NOCOORDCST},
        {"a cursor and a position", Table{{"cursorx", 40}, {"x", 5}}, ERR_WRONGUSAGE},
        {"a negative margin", Table{{"leftmargin", -1}}, ERR_WRONGUSAGE},
        {"a tab that is no number", Table{{"tabs", vltest::List{10, "x"}}}, ERR_NUMTABLEARG},
    };
    for (const auto& c : refused) EXPECT_EQ(h->Call("SetLayerStyle", {1, c.table}).code, c.code) << c.name;
    vltest::List tabs;
    for (int i = 31; i > 0; i--) tabs.fields.push_back({vltest::Value(31 - i), vltest::Value(i * 4)});
    Ok("SetLayerStyle", {1, Table{{"tabs", tabs}}});
    const vlTextLayerState* t = static_cast<const vlTextLayerState*>(GetLayerByIndex(d->bgpic, 1)->oldState->content);
    ASSERT_EQ(t->tabCount, 31);
    EXPECT_EQ(t->tabStops[0], 4);
    EXPECT_EQ(t->tabStops[30], 124);
    tabs.fields.push_back({vltest::Value(31), vltest::Value(200)});
    EXPECT_EQ(h->Call("SetLayerStyle", {1, Table{{"tabs", tabs}}}).code, ERR_INTERNAL);
    const vltest::Result r = h->Call("GetLayerStyle", {1});
    EXPECT_EQ(r[0]["type"], VL_OBJ_PRINT);
    EXPECT_EQ(r[0]["text"], "a\tb");
    EXPECT_EQ(r[0]["fontsize"], 12);
    EXPECT_FALSE(r[0]["font"].str().empty());
    // A Print layer moved keeps its text at its new place.
    const int32_t shownX = GetLayerByIndex(d->bgpic, 1)->back->shownX;
    Ok("SetLayerStyle", {1, Table{{"translatex", 15}, {"text", "a\tbc"}}});
    EXPECT_EQ(GetLayerByIndex(d->bgpic, 1)->back->shownX, shownX + 15);
}

TEST_F(TextLayerTest, AMegabyteOfText) {
    OpenDisplay(200, 80, 0x000000);
    Ok("EnableLayers");
    Ok("TextOut", {0, 0, "x"});
    std::string big(1 << 20, 'w');
    const int code = h->Call("SetLayerStyle", {1, Table{{"text", big}}}).code;
    // A picture that wide cannot be made; the layer stays.
    EXPECT_NE(code, 0);
    ASSERT_EQ(CountLayers(CurrentBGPic), 1);
    EXPECT_EQ(h->Call("GetLayerStyle", {1})[0]["text"], "x");
}

}  // namespace
