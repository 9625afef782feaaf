// The transitionfx library: its constants, its commands' arguments and
// options, where the objects are shown, ClearScreen, UndoFX and the random
// choice.

#include <map>
#include <set>

#include "fx_fixture.h"
#include "vm/auxlib.h"

namespace {

using vltest::Table;

// The catalogue as the effects' table lists it: ids from first on, one per
// name; "/" joins a second name of the same id.
struct Names {
    // The id of the group's first name; the name at index i has id first + i, so the order of the
    // list is part of the data.
    int32_t first;
    std::vector<const char*> names;
};
// Two groups because the ids have a gap: the first runs from 0 (HSTRIPES) to 112 (CARDBOTTOM), the
// second from 114 (SUN) to 140 (RANDOMEFFECT). A name put in the middle of a group shifts the ids
// of all names after it.
const Names kCatalogue[] = {
    {0, {"HSTRIPES", "HSTRIPES2", "HSTRIPES4", "HSTRIPES8", "HSTRIPES16", "HSTRIPES32", "HSTRIPES64", "VSTRIPES",
         "VSTRIPES2", "VSTRIPES4", "VSTRIPES8", "VSTRIPES16", "VSTRIPES32", "VSTRIPES64", "HBLINDS8", "HBLINDS16",
         "HBLINDS32", "HBLINDS64", "HBLINDS128", "VBLINDS8", "VBLINDS16", "VBLINDS32", "VBLINDS64", "VBLINDS128",
         "VOPENCURTAIN", "VCLOSECURTAIN", "HOPENCURTAIN", "HCLOSECURTAIN", "BARS", "QUARTERS", "REVEALLEFT",
         "REVEALRIGHT", "REVEALTOP", "REVEALBOTTOM", "VLINES2", "HLINES2", "HLINES", "VLINES", "RECTCENTER",
         "RECTNORTH", "RECTNORTHEAST", "RECTEAST", "RECTSOUTHEAST", "RECTSOUTH", "RECTSOUTHWEST", "RECTWEST",
         "RECTNORTHWEST", "SCROLLLEFT/SCROLLWEST", "SCROLLRIGHT/SCROLLEAST", "SCROLLTOP/SCROLLNORTH",
         "SCROLLBOTTOM/SCROLLSOUTH", "SCROLLNORTHEAST", "SCROLLSOUTHEAST", "SCROLLSOUTHWEST", "SCROLLNORTHWEST",
         "STRETCHLEFT", "STRETCHRIGHT", "STRETCHTOP", "STRETCHBOTTOM", "HSTRETCHCENTER", "VSTRETCHCENTER",
         "ZOOMCENTER", "ZOOMNORTH", "ZOOMNORTHEAST", "ZOOMEAST", "ZOOMSOUTHEAST", "ZOOMSOUTH", "ZOOMSOUTHWEST",
         "ZOOMWEST", "ZOOMNORTHWEST", "HFLOWTOP", "HFLOWBOTTOM", "VFLOWLEFT", "VFLOWRIGHT", "HOPENGATE",
         "HCLOSEGATE", "VOPENGATE", "VCLOSEGATE", "PUSHLEFT", "PUSHRIGHT", "PUSHTOP", "PUSHBOTTOM", "PUZZLE",
         "DIAGONAL", "ROLLTOP", "ROLLLEFT", "WALLPAPERTOP", "WALLPAPERLEFT", "RECTBACKCENTER", "RECTBACKNORTH",
         "RECTBACKNORTHEAST", "RECTBACKEAST", "RECTBACKSOUTHEAST", "RECTBACKSOUTH", "RECTBACKSOUTHWEST",
         "RECTBACKWEST", "RECTBACKNORTHWEST", "CLOCKWIPE", "STAR", "HSTRANGEPUSH", "VSTRANGEPUSH", "SLIDELEFT",
         "SLIDERIGHT", "SLIDETOP", "SLIDEBOTTOM", "SPIRAL", "SWISS", "QUADRECT", "HSPLIT", "VSPLIT", "UPNDOWN",
         "CARDTOP", "CARDBOTTOM"}},
    {114, {"SUN", "CROSSFADE", "FADE", "BLEND", "ZOOMIN", "ZOOMOUT", "CRUSHLEFT", "CRUSHRIGHT", "CRUSHTOP",
           "CRUSHBOTTOM", "VFLIPCOIN", "VLOWFLIPCOIN", "HFLIPCOIN", "HLOWFLIPCOIN", "TURNDOWNTOP", "TURNDOWNBOTTOM",
           "TURNDOWNLEFT", "TURNDOWNRIGHT", "PIXELZOOM1", "PIXELZOOM2", "WATER1", "WATER2", "WATER3", "WATER4",
           "STRUDEL", "DISSOLVE", "RANDOMEFFECT"}},
};

TEST_F(FXTest, TheConstantsAreTheCatalogue) {
    // RANDOMPARAMETER is no effect and has no place in the catalogue, so it is entered by hand.
    std::map<std::string, int32_t> expected{{"RANDOMPARAMETER", -1}};
    for (const Names& group : kCatalogue) {
        int32_t id = group.first;
        for (const char* names : group.names) {
            std::string all = names;
            // Splits at each "/" without advancing the id: "SCROLLLEFT/SCROLLWEST" becomes two
            // entries, both 47. With no slash left the length passed to substr is huge, and substr
            // cuts it at the end of the string.
            for (size_t start = 0;;) {
                const size_t slash = all.find('/', start);
                expected[all.substr(start, slash - start)] = id;
                if (slash == std::string::npos) break;
                start = slash + 1;
            }
            id++;
        }
    }
    // 113 ids in the first group, 27 in the second, 4 second names and RANDOMPARAMETER. A name
    // listed twice would make the map smaller.
    ASSERT_EQ(expected.size(), 145u);
    std::set<int32_t> ids;
    size_t count = 0;
    for (const vlConstantEntry* c = vlTransitionFXConstants; c->name != nullptr; c++, count++) {
        ids.insert(int32_t(c->number));
        // This has to stop the test before the next line, where operator[] would insert an unknown
        // name with the value 0.
        ASSERT_TRUE(expected.count(c->name)) << c->name;
        EXPECT_EQ(c->number, expected[c->name]) << c->name;
    }
    // With every entry known, the count catches extra entries. A repeated entry hiding a missing
    // one would pass here, but the lookup of each expected name below would not find the missing
    // one.
    EXPECT_EQ(count, 145u);
    EXPECT_EQ(ids.count(113), 0u);
    // Registered for scripts.
    for (const auto& [name, id] : expected) {
        const char* text = nullptr;
        double number = 0;
        ASSERT_EQ(LookupConstant(vm, name.c_str(), &text, &number), 1) << name;
        EXPECT_EQ(number, id) << name;
    }
}

TEST_F(FXTest, ArgumentCountsAndOptions) {
    Scene(40, 30);
    PictureBGPic(2, 40, 30, 2);
    struct Case {
        const char* command;
        std::vector<vltest::Value> args;
        int code;
    };
    // The count errors come from lists one step outside what a command takes, or empty ones. The
    // later rows have an acceptable count and fail on an option instead. The last row has valid
    // arguments and gets as far as the layers, which this scene never switches on.
    const Case cases[] = {
        {"DisplayTransitionFX", {}, ERR_MISSINGPARAMTR},
        {"DisplayTransitionFX", {2, 0, -1, -1, 0}, ERR_TOOMANYARGS},
        {"DisplayBGPicPartFX", {2, 0, 0, 10}, ERR_MISSINGPARAMTR},
        {"DisplayBGPicPartFX", {2, 0, 0, 10, 10, 0, -1, -1, 0, 0, 0, 0}, ERR_TOOMANYARGS},
        {"DisplayBrushFX", {1, 0}, ERR_MISSINGPARAMTR},
        {"DisplayBrushFX", {1, 0, 0, 0, -1, -1, 0}, ERR_TOOMANYARGS},
        {"DisplayTextObjectFX", {1, 0}, ERR_MISSINGPARAMTR},
        {"DisplayTextObjectFX", {1, 0, 0, 0, -1, -1, 0}, ERR_TOOMANYARGS},
        {"ShowLayerFX", {}, ERR_MISSINGPARAMTR},
        {"HideLayerFX", {1, 0, -1, -1, 0}, ERR_TOOMANYARGS},
        {"RemoveLayerFX", {1, 0, -1, -1, 0}, ERR_TOOMANYARGS},
        {"UndoFX", {3}, ERR_MISSINGPARAMTR},
        {"UndoFX", {3, 1, 0, -1, -1, 1, 0}, ERR_TOOMANYARGS},
        {"ClearScreen", {}, ERR_MISSINGPARAMTR},
        {"ClearScreen", {0, 0, -1, -1, 0}, ERR_TOOMANYARGS},
        {"GetRandomFX", {}, ERR_MISSINGPARAMTR},
        {"GetRandomFX", {0, 0}, ERR_TOOMANYARGS},
        {"DisplayTransitionFX", {2, Table{{"async", 1}}}, ERR_WRONGUSAGE},
        {"ClearScreen", {0, 0, Table{{"async", 1}}}, ERR_WRONGUSAGE},
        {"ShowLayerFX", {1, Table{{"bgpicemu", 1}}}, ERR_MISSINGPARAMTR},
        {"DisplayBGPicPartFX", {2, 0, 0, 10, 10, Table{{"layers", 1}}}, ERR_WRONGUSAGE},
        {"UndoFX", {3, 1}, ERR_NOLAYERS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(h->Call(c.command, c.args).code, c.code) << c.command << " with " << c.args.size() << " arguments";
    }
    // A key that holds no number is named.
    for (const char* key : {"type", "speed", "parameter", "undolevel", "dx", "dy", "layers", "forcerealtimelayers",
                            "async", "noborderfade"}) {
        // All the keys go to one command, so a key such as "undolevel", which matters to UndoFX,
        // is checked for its type here as well.
        const vltest::Result r = h->Call("DisplayBrushFX", {1, 0, 0, Table{{key, "many"}}});
        EXPECT_EQ(r.code, ERR_NUMTABLEARG) << key;
        // The quotes are part of the search, so the message must name the key itself and not just
        // contain the word.
        EXPECT_NE(r.message.find(std::string("\"") + key + "\""), std::string::npos) << r.message;
    }
}

TEST_F(FXTest, WhereTheObjectsAreShown) {
    vlDisplay* d = Scene(80, 60);
    PictureBrush(1, 12, 8, 3);
    PictureBGPic(2, 80, 60, 2);
    // "dx" takes the place of the position argument.
    ASSERT_EQ(Effect("DisplayBrushFX", {1, 10, 20, Table{{"type", 32}, {"dx", 50}}}).code, 0);
    ASSERT_FALSE(rec.onScreen.empty());
    EXPECT_EQ(rec.onScreen[0][0].x, 50);
    EXPECT_EQ(rec.onScreen[0][0].y, 20);
    // The colours encode the picture's number and the pixel's place in it, so a match shows which
    // source pixel landed here. The mask drops the top byte, which the window's pixels do not
    // carry.
    EXPECT_EQ(WindowPixel(d, 50, 20), Colour(3, 0, 0) & 0xFFFFFFu);
    // The brush's last pixel: 50 + 11 and 20 + 7 for its 12 x 8 size.
    EXPECT_EQ(WindowPixel(d, 61, 27), Colour(3, 11, 7) & 0xFFFFFFu);
    // A part of a BGPic lands where it lies in its BGPic, in the table and
    // the positional form, unless dx and dy say otherwise.
    ASSERT_EQ(Effect("DisplayBGPicPartFX", {2, 30, 8, 20, 16, Table{{"type", 32}}}).code, 0);
    // The first frame of effect 32 is a strip at the top of the part: its full width of 20, two
    // rows high.
    EXPECT_EQ(rec.onScreen[0][0], (Piece{30, 8, 20, 2}));
    EXPECT_EQ(WindowPixel(d, 30, 8), Colour(2, 30, 8) & 0xFFFFFFu);
    EXPECT_EQ(WindowPixel(d, 49, 23), Colour(2, 49, 23) & 0xFFFFFFu);
    ASSERT_EQ(Effect("DisplayBGPicPartFX", {2, 4, 40, 10, 10, 32, -1, -1}).code, 0);
    EXPECT_EQ(rec.onScreen[0][0].x, 4);
    EXPECT_EQ(rec.onScreen[0][0].y, 40);
    // The last two arguments are dx and dy. They move the destination only; the pixels still come
    // from (4, 40) of the BGPic, as the window check below shows.
    ASSERT_EQ(Effect("DisplayBGPicPartFX", {2, 4, 40, 10, 10, 32, -1, -1, 60, 2}).code, 0);
    EXPECT_EQ(rec.onScreen[0][0].x, 60);
    EXPECT_EQ(rec.onScreen[0][0].y, 2);
    EXPECT_EQ(WindowPixel(d, 60, 2), Colour(2, 4, 40) & 0xFFFFFFu);
}

TEST_F(FXTest, ClearScreenEndsInTheColourAndLeavesNoBGPic) {
    vlDisplay* d = Scene(40, 30);
    const auto count = [] {
        int n = 0;
        for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b)) n++;
        return n;
    };
    // Taken after the scene is built, so later differences are due to ClearScreen alone.
    const int before = count();
    // Argument 1 is the effect, whatever the table's "type" says.
    ASSERT_EQ(Effect("ClearScreen", {32, 0xFF0000, Table{{"type", 36}, {"speed", 10}}}).code, 0);
    EXPECT_EQ(rec.chosen, std::vector<int32_t>{32});
    // 30 rows at speed 10 make three frames.
    EXPECT_EQ(rec.pieces.size(), 3u);
    EXPECT_EQ(Window(d), std::vector<uint32_t>(40 * 30, 0xFF0000u));
    // The display shows the temporary BGPic, which no script can name; it
    // goes with the next picture.
    EXPECT_EQ(d->bgpic->pendingFree, 1);
    EXPECT_EQ(d->bgpic->handle, static_cast<void*>(d->bgpic));
    ASSERT_EQ(Effect("ClearScreen", {36, 0x0000FF, -1}).code, 0);
    EXPECT_EQ(Window(d), std::vector<uint32_t>(40 * 30, 0x0000FFu));
    // Still one more than before, not two: the second ClearScreen released the temporary BGPic of
    // the first when it replaced it.
    EXPECT_EQ(count(), before + 1);
    Ok("DisplayBGPic", {101});
    EXPECT_EQ(count(), before);
}

TEST_F(FXTest, UndoFXRemovesTheUndolevelthLayerFromTheTop) {
    Scene(60, 40);
    PictureBrush(1, 6, 6, 3);
    PictureBrush(2, 6, 6, 4);
    Ok("EnableLayers");
    for (int32_t x : {0, 10, 20}) Ok("DisplayBrush", {1, x, 0});
    Ok("DisplayBrush", {2, 30, 0});
    // Only layers of brush 1 are counted, from the top: x 20 is the first and x 10 the second, so
    // x 10 goes. The layer of brush 2 at x 30 lies above them and is skipped.
    ASSERT_EQ(Effect("UndoFX", {3, 1, Table{{"type", 36}, {"undolevel", 2}}}).code, 0);
    // The layers are dereferenced next, so a wrong count must end the test here.
    ASSERT_EQ(CountLayers(CurrentBGPic), 3);
    EXPECT_EQ(Layer(1)->back->shownX, 0);
    EXPECT_EQ(Layer(2)->back->shownX, 20);
    EXPECT_EQ(Layer(3)->back->shownX, 30);
    // The positional form counts the same way; no such layer is an error.
    ASSERT_EQ(Effect("UndoFX", {3, 1, 36, -1, -1, 1}).code, 0);
    EXPECT_EQ(Layer(2)->back->shownX, 30);
    EXPECT_EQ(h->Call("UndoFX", {3, 1, 36, -1, -1, 2}).code, ERR_FINDARRAY);
    EXPECT_EQ(h->Call("UndoFX", {3, 7}).code, ERR_FINDARRAY);
}

TEST_F(FXTest, GetRandomFXWithTheSeedSet) {
    std::set<int32_t> withLayers, without;
    bool wholeWithout = false;
    // Both forms are drawn many times because one draw proves little: argument 1 must never give a
    // whole-picture effect, while argument 0 must give one at least once.
    for (int i = 0; i < 3000; i++) {
        const int32_t a = int32_t(Ok("GetRandomFX", {1})[0].num());
        const int32_t b = int32_t(Ok("GetRandomFX", {0})[0].num());
        withLayers.insert(a);
        without.insert(b);
        EXPECT_FALSE(IsWholePictureEffect(a)) << a;
        wholeWithout |= IsWholePictureEffect(b);
    }
    EXPECT_TRUE(wholeWithout);
    // The sets are ordered, so begin and rbegin are the smallest and largest draw. The upper bound
    // of 139 leaves out RANDOMEFFECT, 140, which is itself a request for a random choice, and 113
    // is the gap in the ids.
    for (const std::set<int32_t>* s : {&withLayers, &without}) {
        EXPECT_EQ(s->count(113), 0u);
        EXPECT_GE(*s->begin(), 0);
        EXPECT_LE(*s->rbegin(), 139);
    }
    // The seed fixes the draws.
    setenv(VL_RANDOM_SEED_VAR, "99", 1);
    // Seeding again with the variable unchanged restarts the sequence, so the first draw after
    // each seeding must agree. Both draws pass 0 so that they choose from the same effects.
    SeedRandomGenerators();
    const double first = Ok("GetRandomFX", {0})[0].num();
    SeedRandomGenerators();
    EXPECT_EQ(Ok("GetRandomFX", {0})[0].num(), first);
}

}  // namespace
