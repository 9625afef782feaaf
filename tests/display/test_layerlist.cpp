// The layer list: lookups, names and groups, moving a layer, the command
// guard and switching layers on and off.

#include "layer_fixture.h"

namespace {

using vltest::Table;

// Adds nothing to LayersTest but a ready list of three layers. The tests change a list by direct
// calls or by script commands through h->Call, then read it back from CurrentBGPic by position, by
// name or as the string of names that Order() gives.
class LayerListTest : public LayersTest {
protected:
    // Fills positions 1, 2 and 3, bottom first. The names are single letters so that Order() reads
    // as "PQR", and a move shows as a changed string.
    void ThreeLayers() {
        AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "P");
        AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 0, 0, 4, 4, "Q");
        AddTestLayer(VL_OBJ_BRUSH, {3, nullptr}, 0, 0, 4, 4, "R");
    }
};

TEST_F(LayerListTest, LookupsByIndexPositionAndName) {
    LayersDisplay(40, 30, 0);
    EXPECT_EQ(CountLayers(CurrentBGPic), 0);
    EXPECT_EQ(GetLayerByIndex(CurrentBGPic, 1), nullptr);
    ThreeLayers();
    vlLayer* q = GetLayerByIndex(CurrentBGPic, 2);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->name, "Q");
    // One position on each side of the range 1 to 3, and a negative one. Here 0 is no shorthand
    // for the top layer, as it is for SetLayerName and MoveLayerToPos.
    for (int32_t n : {0, -1, 4}) EXPECT_EQ(GetLayerByIndex(CurrentBGPic, n), nullptr) << n;
    EXPECT_EQ(CountLayers(CurrentBGPic), 3);
    EXPECT_EQ(GetLayerPos(q), 2);
    // A layer linked into no list. Its position is -1, while a name that is not found gives
    // position 0.
    vlLayer stranger{};
    EXPECT_EQ(GetLayerPos(&stranger), -1);
    EXPECT_EQ(FindLayerPos(CurrentBGPic, "r"), 3);
    EXPECT_EQ(FindLayerPos(CurrentBGPic, "S"), 0);
}

// A search by name compares each layer's key before its name: the keys
// must fold case exactly as the names' comparison does, and follow every
// rename (the sanitizer builds also check each key at every search).
TEST_F(LayerListTest, NamesAreFoundInAnyLatin1CaseAfterEveryRename) {
    LayersDisplay(40, 30, 0);
    // A hex escape takes in every hex digit after it, so the letter that follows must not be one:
    // p and P end it here. 0xC4 and 0xE4 differ by 0x20, just as A and a do.
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "\xC4pfel");  // Äpfel
    // 0xD7 and 0xF7 also differ by 0x20 but are two different signs. A fold that added 0x20 to the
    // whole range would wrongly find this layer under "\xF7".
    AddTestLayer(VL_OBJ_BRUSH, {2, nullptr}, 0, 0, 4, 4, "\xD7");      // ×, no case pair of ÷
    AddTestLayer(VL_OBJ_BRUSH, {3, nullptr}, 0, 0, 4, 4, "layer3");
    // Beginnings of names ("\xE4pfe", "layer") must miss, since only whole names count, and the
    // empty name finds nothing.
    const struct {
        const char* name;
        int32_t position;
    } lookups[] = {
        {"\xE4PFEL", 1}, {"\xC4pfel", 1}, {"\xE4pfe", 0}, {"\xD7", 2}, {"\xF7", 0}, {"LAYER3", 3}, {"layer", 0}, {"", 0},
    };
    for (const auto& c : lookups) {
        EXPECT_EQ(FindLayerPos(CurrentBGPic, c.name), c.position) << c.name;
        // Starts at a value no lookup should give, so a miss has to write 0 and cannot just leave
        // the variable alone.
        int32_t position = -1;
        vlLayer* l = FindLayerByName(CurrentBGPic, c.name, &position);
        EXPECT_EQ(position, c.position) << c.name;
        // On a miss the expected position is 0, for which GetLayerByIndex gives null, so this one
        // line covers both hits and misses.
        EXPECT_EQ(l, GetLayerByIndex(CurrentBGPic, c.position)) << c.name;
    }
    ASSERT_EQ(h->Call("SetLayerName", {1, "Zebra"}).code, 0);
    EXPECT_EQ(FindLayerPos(CurrentBGPic, "\xE4pfel"), 0);
    EXPECT_EQ(FindLayerPos(CurrentBGPic, "zEBRA"), 1);
    // An empty name takes the name away, and the layer must no longer be found under its former
    // one.
    ASSERT_EQ(h->Call("SetLayerName", {1, ""}).code, 0);
    EXPECT_EQ(FindLayerPos(CurrentBGPic, "zebra"), 0);
    ASSERT_EQ(h->Call("SetLayerName", {3, "Moved"}).code, 0);
    EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_LAYER, "mOVED", 13})[0], 3);
    EXPECT_EQ(h->Call("GetAttribute", {VL_OBJ_LAYER, "layer3", 13}).code, ERR_FINDLAYER);
}

TEST_F(LayerListTest, SetLayerNameRules) {
    LayersDisplay(40, 30, 0);
    ThreeLayers();
    // Group names are written straight into the layers. Layer 2 gets "Team" so that the later rows
    // can collide with a group name, once from another layer and once from the group's own member.
    GetLayerByIndex(CurrentBGPic, 1)->groupName[0] = 0;
    std::strcpy(GetLayerByIndex(CurrentBGPic, 2)->groupName, "Team");
    const std::string longest(255, 'n');
    // The rows run in order on one list that is never reset, so each starts from the names the
    // rows before it left: PQR, PQTop, PQtop, -Qtop. Order() gives "-" for a layer without a name.
    // An empty order skips that check.
    const struct {
        int32_t position;
        std::string name;
        int code;
        const char* order;  // the names afterwards
    } cases[] = {
        {0, "Top", 0, "PQTop"},          // 0 renames the top layer
        {3, "top", 0, "PQtop"},          // its own name in other case
        {1, "", 0, "-Qtop"},             // "" removes the name
        {1, longest, 0, ""},             // 255 characters pass
        {1, longest + "n", ERR_NAMETOOLONG, ""},
        {1, "Q", ERR_NAMEUSED, ""},       // another layer's name
        {1, "q", ERR_NAMEUSED, ""},       // in other case
        {1, "TEAM", ERR_NAMEUSED, ""},    // a group name
        {2, "team", ERR_NAMEUSED, ""},    // its own group name
        {4, "X", ERR_LAYERRANGE, ""},
    };
    for (const auto& c : cases) {
        vlLayer* before = c.position > 0 ? GetLayerByIndex(CurrentBGPic, c.position) : nullptr;
        // Copied into a string of its own, because the command may replace the storage the name
        // points to. A missing name counts as "".
        const std::string old = before != nullptr && before->name != nullptr ? before->name : "";
        EXPECT_EQ(h->Call("SetLayerName", {c.position, c.name}).code, c.code) << c.position << " " << c.name;
        if (c.order[0] != 0) {
            EXPECT_EQ(Order(), c.order);
        }
        // A refused name leaves the layer with its old one.
        if (c.code != 0 && before != nullptr) {
            EXPECT_EQ(before->name != nullptr ? before->name : "", old);
        }
    }
}

TEST_F(LayerListTest, SetLayerNameOnAnEmptyListAndWithoutLayers) {
    vlDisplay* d = LayersDisplay(40, 30, 0);
    // 0 means the top layer, and an empty list has none, so it is out of range.
    EXPECT_EQ(h->Call("SetLayerName", {0, "A"}).code, ERR_LAYERRANGE);
    // The same call now fails with another code: whether layers are on is checked before the
    // position.
    d->layersOn = 0;
    EXPECT_EQ(h->Call("SetLayerName", {0, "A"}).code, ERR_NOLAYERS);
}

TEST_F(LayerListTest, MoveLayerToPos) {
    // A position of 0, below 0 or past the end means the top; otherwise the layer ends up at
    // exactly the position asked for. From PQR, moving P to 2 puts it after Q (QPR), and moving R
    // to 2 puts it before Q (PRQ). The result is 1 only when the order changed.
    const struct {
        int32_t layer, position;
        int changed;
        const char* order;
    } cases[] = {
        {1, 7, 1, "QRP"},   // past the end: appended, with a change
        {1, 1, 0, "PQR"},   // the bottom layer to 1: no change
        {3, 0, 0, "PQR"},   // the top layer to the top
        {2, 0, 1, "PRQ"},
        {3, 1, 1, "RPQ"},
        {1, 2, 1, "QPR"},   // up: after the node there
        {3, 2, 1, "PRQ"},   // down: before it
        {1, -3, 1, "QRP"},
        {2, 2, 0, "PQR"},
    };
    LayersDisplay(40, 30, 0);
    for (const auto& c : cases) {
        // Each row starts again from PQR, so layer pointers from the row before are dead and the
        // layer is looked up anew.
        FreeBGPicLayers(vm, CurrentBGPic, 0);
        ThreeLayers();
        EXPECT_EQ(MoveLayerToPos(GetLayerByIndex(CurrentBGPic, c.layer), c.position), c.changed)
            << c.layer << " to " << c.position;
        EXPECT_EQ(Order(), c.order) << c.layer << " to " << c.position;
    }
}

TEST_F(LayerListTest, GetLayerSpecWalksAGroup) {
    LayersDisplay(40, 30, 0);
    // Layers 1, 3 and 4 form one group although the case of its name differs; B stands between
    // them without a group and must be skipped.
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "A", "g");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "B");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "C", "G");
    AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 4, 4, "D", "g");
    std::vector<std::pair<std::string, int32_t>> seen;
    int codes[6] = {};
    // GetLayerSpec takes the index of an argument: 1 is the group name, 2 a valid position, 3 a
    // position past the four layers, and 4 a boolean, which is neither string nor number.
    h->Protected({"G", 2, 9, true}, [&](vlState* L) {
        // member carries the walk from call to call. 0 starts it, each call leaves the number to
        // pass to the next one, and -1 marks the last member: 0 gives A and 1, 1 gives C and 2, 2
        // gives D and -1.
        int32_t member = 0, group = 0;
        vlLayer* l = nullptr;
        do {
            ASSERT_EQ(GetLayerSpec(L, 1, CurrentBGPic, &l, &member, &group), 0);
            EXPECT_EQ(group, 1);
            seen.push_back({l->name, member});
        } while (member != -1 && seen.size() < 5);
        // A name or a number is one layer.
        member = 0;
        codes[0] = GetLayerSpec(L, 2, CurrentBGPic, &l, &member, &group);
        EXPECT_EQ(l, GetLayerByIndex(CurrentBGPic, 2));
        EXPECT_EQ(member, -1);
        EXPECT_EQ(group, 0);
        codes[1] = GetLayerSpec(L, 3, CurrentBGPic, &l, &member, &group);
        codes[2] = GetLayerSpec(L, 4, CurrentBGPic, &l, &member, &group);
        // The group has three members, so there is none after the third.
        member = 3;
        codes[3] = GetLayerSpec(L, 1, CurrentBGPic, &l, &member, &group);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{{"A", 1}, {"C", 2}, {"D", -1}}));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], ERR_LAYERRANGE);
    EXPECT_EQ(codes[2], ERR_STRORNUM);
    EXPECT_EQ(codes[3], ERR_FINDLAYER);  // no member with that number
}

TEST_F(LayerListTest, LayerIsUncoveredSkipsHiddenLayers) {
    LayersDisplay(40, 30, 0);
    vlLayer* base = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 0, 0, 10, 10);
    vlLayer* touching = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 10, 0, 5, 5);  // shares no pixel
    EXPECT_EQ(LayerIsUncovered(CurrentBGPic, base), 1);
    // Covers just the corner pixel 9, 9 of the base, which is enough to count as covered.
    vlLayer* over = AddTestLayer(VL_OBJ_BRUSH, {1, nullptr}, 9, 9, 5, 5);
    EXPECT_EQ(LayerIsUncovered(CurrentBGPic, base), 0);
    over->hidden = 1;
    EXPECT_EQ(LayerIsUncovered(CurrentBGPic, base), 1);
    (void)touching;
}

TEST_F(LayerListTest, RectangleHelpers) {
    // Corners are inclusive: both rectangles hold the pixel 9, 9. In the next check one ends at
    // column 9 and the other starts at 10.
    EXPECT_EQ(RectsOverlap(0, 0, 9, 9, 9, 9, 20, 20), 1);
    EXPECT_EQ(RectsOverlap(0, 0, 9, 9, 10, 0, 20, 9), 0);
    int32_t x = -3, y = 2, w = 10, h = 10;
    // Columns -3 to 6 are cut to 0 to 4, a width of 5; rows 2 to 11 are cut to 2 to 7, a height of
    // 6.
    ClipRectToSize(5, 8, &x, &y, &w, &h);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, 2, 5, 6}));
    // Columns 0 to 4 joined with 10 to 11 give 0 to 11, a width of 12; rows 2 to 7 joined with -1
    // to 0 give -1 to 7, a height of 9.
    UnionRect(&x, &y, &w, &h, 10, -1, 2, 2);
    EXPECT_EQ((std::vector<int32_t>{x, y, w, h}), (std::vector<int32_t>{0, -1, 12, 9}));
    // A full list grows by 1024 only when allowed.
    vlDamageRect* rects = nullptr;
    int32_t count = 0, capacity = 0;
    // With a capacity of 0 the list is already full, and the last argument forbids growing, so the
    // rectangle is dropped.
    AppendLayerRect(&rects, &count, &capacity, 1, 2, 3, 4, 0);
    EXPECT_EQ(count, 0);
    AppendLayerRect(&rects, &count, &capacity, 1, 2, 3, 4, 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(capacity, 1024);
    // Passed as position and size but stored with inclusive corners: 1 + 3 - 1 = 3 and 2 + 4 - 1 =
    // 5.
    EXPECT_EQ((std::vector<int32_t>{rects[0].x1, rects[0].y1, rects[0].x2, rects[0].y2}),
              (std::vector<int32_t>{1, 2, 3, 5}));
    FreeMemory(rects);
}

TEST_F(LayerListTest, SwitchingLayersOnAndOff) {
    vlDisplay* d = OpenCurrent(40, 30, 0);
    Ok("EnableLayers");
    Ok("EnableLayers");  // twice: nothing to do
    EXPECT_EQ(d->layersOn, 1u);
    Ok("DisableLayers");
    Ok("DisableLayers");  // while off
    EXPECT_EQ(d->layersOn, 0u);
    // Each row changes one field and gives the codes expected from both commands. A double buffer
    // stops only switching on, and scaled layers stop only switching off.
    const struct {
        void (*set)(vlDisplay*);
        int enable, disable;
    } refusals[] = {
        {[](vlDisplay* x) { x->doubleBuffer = 1; }, ERR_ENDDOUBLEBUFFER, 0},
        {[](vlDisplay* x) { x->parkedDoubleBuffer = 1; }, ERR_ENDDOUBLEBUFFER, 0},
        {[](vlDisplay* x) { x->outputKind = VL_OUTPUT_BGPIC; }, ERR_LAYERSON, ERR_LAYERSON},
        {[](vlDisplay* x) { x->layerScale = 1; }, 0, ERR_NODISLAYERS},
    };
    for (const auto& r : refusals) {
        // Copies the fields, so that putting them back undoes both the row's change and layersOn
        // before the next row.
        vlDisplay saved = *d;
        r.set(d);
        EXPECT_EQ(h->Call("EnableLayers").code, r.enable);
        // Set directly, as EnableLayers may just have refused. With layers off DisableLayers
        // succeeds without doing anything, and the row's refusal would not show.
        d->layersOn = 1;
        EXPECT_EQ(h->Call("DisableLayers").code, r.disable);
        *d = saved;
    }
}

TEST_F(LayerListTest, TheCommandGuard) {
    vlDisplay* d = LayersDisplay(40, 30, 0);
    EXPECT_EQ(LayerCommandGuard(), 0);
    vlBGPic selection{};
    d->selectionBGPic = &selection;
    // For a brush output selectedType decides between the anim and the brush message; for a mask
    // or an alpha channel the output kind alone decides. A selected BGPic does not stop layer
    // commands.
    const struct {
        int32_t kind, selected, code;
    } cases[] = {
        {VL_OUTPUT_BRUSH, VL_OBJ_ANIM, ERR_SELECTANIM},
        {VL_OUTPUT_BRUSH, VL_OBJ_BRUSH, ERR_SELECTBRUSH},
        {VL_OUTPUT_MASK, 0, ERR_SELECTMASK},
        {VL_OUTPUT_ALPHA, 0, ERR_SELECTALPHACHANNEL},
        {VL_OUTPUT_BGPIC, 0, 0},
    };
    for (const auto& c : cases) {
        d->outputKind = c.kind;
        selection.selectedType = c.selected;
        EXPECT_EQ(LayerCommandGuard(), c.code) << c.kind;
    }
    d->outputKind = VL_OUTPUT_DISPLAY;
    // The pointer leads to a local variable, so it is taken out of the display before the test
    // ends.
    d->selectionBGPic = nullptr;
    d->layersOn = 0;
    EXPECT_EQ(LayerCommandGuard(), ERR_NOLAYERS);
}

}  // namespace
