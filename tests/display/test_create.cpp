// CreateDisplay and its options table, and looking displays up.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "displaylib_fixture.h"
#include "support/indexasker.h"

namespace {

using vltest::List;
using vltest::Nil;
using vltest::Table;
using vltest::Value;

TEST_F(DisplayLibTest, CreateDisplayDefaults) {
    Ok("CreateDisplay", {1});
    vlDisplay* d = Display(1);
    EXPECT_EQ(d->width, 640);
    EXPECT_EQ(d->height, 480);
    EXPECT_EQ(d->x, VL_POS_CENTER);
    EXPECT_EQ(d->y, VL_POS_CENTER);
    EXPECT_STREQ(d->title, "Vantaloom");
    EXPECT_EQ(d->state, DISPSTATE_CLOSED);
    EXPECT_EQ(d->window->window, nullptr);
    EXPECT_EQ(d->scaleFactorX, 1.0);
    EXPECT_EQ(d->scaleFactorY, 1.0);
    EXPECT_EQ(d->outputKind, VL_OUTPUT_DISPLAY);
    EXPECT_EQ(d->rightMargin, 639);
    for (const vlHandlerSlot& s : d->handlers) EXPECT_EQ(s.function, -1) << "and the user data " << s.userData;
    // Its own BGPic: black, a fill-only colour fill, in its buffers.
    ASSERT_NE(d->bgpic, nullptr);
    EXPECT_EQ(d->ownsBGPic, 1u);
    EXPECT_EQ(d->bgpic->fill.style, FILLCOLOR);
    EXPECT_EQ(d->bgpic->fill.color, 0u);
    EXPECT_EQ(d->bgpic->fill.fillOnly, 1);
    EXPECT_EQ(d->bgpic->secondWidth, 640);
    EXPECT_NE(d->bgpic->handle, nullptr);  // an automatic id
    ASSERT_NE(d->backgroundCopy, nullptr);
    EXPECT_EQ(ReadVLPixel(d->backgroundCopy, 639, 479, 0), 0u);
    EXPECT_NE(d->videoFrameLock, nullptr);
}

TEST_F(DisplayLibTest, CreateDisplayIdsReplacementAndLookups) {
    // A nil id gives a handle as the one result.
    const vltest::Result r = Ok("CreateDisplay", {Nil, Table{{"width", 320}, {"height", 200}}});
    ASSERT_EQ(r.values.size(), 1u);
    vlDisplay* automatic = nullptr;
    ASSERT_EQ(FindDisplay(r[0].id(), &automatic), 0);
    EXPECT_EQ(automatic->handle, r[0].id().handle);
    EXPECT_EQ(automatic->width, 320);
    EXPECT_EQ(automatic->bgpic->secondHeight, 200);

    // Display 2 made twice is replaced; the current display is not.
    // (The first one's picture is gone: none of its width is left. Its
    // address proves nothing, the new picture may be given the same.)
    Ok("CreateDisplay", {2, Table{{"width", 100}, {"height", 100}}});
    Ok("CreateDisplay", {2, Table{{"width", 200}, {"height", 100}}});
    EXPECT_EQ(Display(2)->width, 200);
    int pictures = 0;
    for (vlBGPic* b = FirstBGPic(); b != nullptr; b = NextBGPic(b), pictures++) EXPECT_NE(b->secondWidth, 100);
    EXPECT_EQ(pictures, 2);  // the automatic display's and display 2's
    Ok("SelectDisplay", {2, 1});
    vltest::Result refused = h->Call("CreateDisplay", {2});
    EXPECT_EQ(refused.code, ERR_FREEADISPLAY);
    EXPECT_EQ(Display(2)->width, 200);

    // Lookups by number and by handle.
    Ok("CreateDisplay", {1});
    refused = h->Call("OpenDisplay", {5});
    EXPECT_EQ(refused.code, ERR_FINDDISPLAY);
    EXPECT_EQ(refused.message, "Could not find display 5!");
    Ok("FreeDisplay", {r[0]});
    EXPECT_EQ(h->Call("OpenDisplay", {r[0]}).code, ERR_FINDARRAY);  // a stale handle

    // A "private1" display comes first in the list.
    Ok("CreateDisplay", {3, Table{{"private1", 1}, {"width", 10}, {"height", 10}}});
    EXPECT_EQ(FirstDisplay()->number, 3);
    EXPECT_EQ(IsMainDisplay(Display(1)), 0);
}

// ParseDisplayAttrs on a fresh record, as CreateDisplay runs it.
struct ParseCase {
    const char* name;
    Table options;
    int code;
    std::function<void(const vlDisplay&)> check;
};

vltest::List Regions(int count) {
    vltest::List list;
    for (int i = 0; i < count; i++) list.fields.push_back({Value(i), Table{{"x", i}, {"y", 0}, {"width", 5}, {"height", 5}}});
    return list;
}

TEST_F(DisplayLibTest, OptionsTable) {
    const std::string title255(255, 't'), title256(256, 't');
    const ParseCase cases[] = {
        {"50 percent", Table{{"scalewidth", "50%"}, {"scaleheight", "150%"}}, 0,
         [](const vlDisplay& d) {
             EXPECT_EQ(d.scaleWidth, 320);
             EXPECT_EQ(d.scaleHeight, 720);
         }},
        {"scale width 0", Table{{"scalewidth", 0}}, ERR_WRONGUSAGE, nullptr},
        {"one region", Table{{"dragregion", List{Table{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}}, 0,
         [](const vlDisplay& d) {
             EXPECT_EQ(d.dragRegionCount, 1);
             EXPECT_EQ(d.dragRegionsGiven, 1u);
             EXPECT_EQ(d.dragRegions[0].type, 14);
             EXPECT_EQ(d.scriptDragRegions[0].width, 10);
         }},
        {"type 13", Table{{"sizeregion", List{Table{{"type", 13}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}},
         ERR_WRONGUSAGE, nullptr},
        {"width 0", Table{{"dragregion", List{Table{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 1}}}}},
         ERR_WRONGUSAGE, nullptr},
        {"no height", Table{{"dragregion", List{Table{{"x", 0}, {"y", 0}, {"width", 3}}}}}, ERR_MISSINGPARAMTR,
         nullptr},
        {"64 regions", Table{{"dragregion", Regions(64)}}, 0,
         [](const vlDisplay& d) { EXPECT_EQ(d.dragRegionCount, 64); }},
        {"65 regions", Table{{"dragregion", Regions(65)}}, ERR_WRONGUSAGE, nullptr},
        {"fill style 4", Table{{"fillstyle", 4}}, ERR_WRONGUSAGE, nullptr},
        {"gradient", Table{{"fillstyle", 2}, {"gradientstyle", 3}, {"gradientcenterx", 0.25},
                           {"gradientcolors", List{0xFF0000, 0, 0x0000FF, 1}}},
         0,
         [](const vlDisplay& d) {
             EXPECT_EQ(d.fillStyle, FILLGRADIENT);
             EXPECT_EQ(d.fillGradient.type, RADIAL);
             EXPECT_EQ(d.fillGradient.centerX, 0.25);
             EXPECT_EQ(d.fillGradient.colorCount, 2);
             EXPECT_EQ(d.fillGradient.colors[1].color, 0x0000FFu);
         }},
        {"one colour pair", Table{{"fillstyle", 2}, {"gradientcolors", List{0xFF0000, 0}}}, ERR_WRONGUSAGE, nullptr},
        {"title of 255", Table{{"title", title255.c_str()}}, 0,
         [&](const vlDisplay& d) { EXPECT_EQ(std::string(d.title), title255); }},
        {"title of 256", Table{{"title", title256.c_str()}}, ERR_WRONGUSAGE, nullptr},
        {"pubscreen of 64", Table{{"pubscreen", std::string(64, 'p')}}, ERR_WRONGUSAGE, nullptr},
        {"switches", Table{{"borderless", 1}, {"sizeable", 1}, {"active", 0}, {"scalemode", 1}, {"x", 7}}, 0,
         [](const vlDisplay& d) {
             EXPECT_EQ(d.flags, DISPF_BORDERLESS | DISPF_SIZEABLE | DISPF_SCALEAUTO);
             EXPECT_EQ(d.autoScale, 1u);
             EXPECT_EQ(d.x, 7);
         }},
        {"scale mode 3", Table{{"scalemode", 3}}, ERR_WRONGUSAGE, nullptr},
        {"height 0", Table{{"height", 0}}, ERR_WRONGUSAGE, nullptr},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        vlDisplay d{};
        InitDisplayDefaults(&d);
        int code = -1;
        EXPECT_EQ(h->Protected({c.options}, [&](vlState* L) {
            int given = 0;
            code = ParseDisplayAttrs(L, 1, &d, 1, &given);
        }),
                  0);
        EXPECT_EQ(code, c.code);
        if (code == 0 && c.check) c.check(d);
    }
}

TEST_F(DisplayLibTest, CreateDisplayOnABGPic) {
    MakeBGPic(5, 80, 60, 0x00FF00);
    // The BGPic's size wins over "width" and "height".
    Ok("CreateDisplay", {1, Table{{"bgpic", 5}, {"width", 300}, {"height", 300}}});
    vlDisplay* d = Display(1);
    EXPECT_EQ(d->width, 80);
    EXPECT_EQ(d->height, 60);
    EXPECT_EQ(d->ownsBGPic, 0u);
    EXPECT_EQ(ReadVLPixel(d->backgroundCopy, 10, 10, 0), 0x00FF00u);
    const vltest::Result r = h->Call("CreateDisplay", {2, Table{{"bgpic", 5}}});
    EXPECT_EQ(r.code, ERR_MULTIBGPIC);
    EXPECT_EQ(r.message, "Cannot use the a single BGPic for multiple displays!");
    EXPECT_EQ(h->Call("CreateDisplay", {2, Table{{"bgpic", 9}}}).code, ERR_FINDBGPIC);
    EXPECT_EQ(h->Call("CreateDisplay", {2, 7}).code, ERR_TABEXPECTED);
    // A field reader raises out of the half-built display.
    const vltest::Result raised = h->Call("CreateDisplay", {2, Table{{"width", "wide"}}});
    EXPECT_EQ(raised.code, ERR_NUMTABLEARG);
    EXPECT_TRUE(raised.raised);
    // A refused display leaves nothing behind (the sanitizers' leak check).
    EXPECT_EQ(NextDisplay(FirstDisplay()), nullptr);
}

TEST_F(DisplayLibTest, FillsOfAnOwnBGPic) {
    Ok("CreateDisplay", {1, Table{{"width", 16}, {"height", 8}, {"color", 0x123456}}});
    EXPECT_EQ(ReadVLPixel(Display(1)->bgpic->unscaled.bitmap, 15, 7, 0), 0x123456u);
    Ok("CreateDisplay", {2, Table{{"width", 16}, {"height", 8}, {"fillstyle", 2}, {"gradientstartcolor", 0xFF0000},
                                  {"gradientendcolor", 0x0000FF}}});
    const vlBGPic* gradient = Display(2)->bgpic;
    EXPECT_EQ(gradient->kind, VL_BGPIC_RERENDERABLE);
    EXPECT_EQ(ReadVLPixel(gradient->unscaled.bitmap, 0, 0, 0), 0xFF0000u);
    const uint32_t bottom = ReadVLPixel(gradient->unscaled.bitmap, 0, 7, 0);
    EXPECT_GE(bottom & 0xFF, 0xC0u) << std::hex << bottom;
    EXPECT_LE(bottom >> 16, 0x40u) << std::hex << bottom;
    // No brush exists to tile.
    const vltest::Result r = h->Call("CreateDisplay", {3, Table{{"fillstyle", 3}, {"texturebrush", 4}}});
    EXPECT_EQ(r.code, ERR_FINDBRUSH);
    EXPECT_EQ(r.message, "Could not find brush 4!");
}

// The keys ParseDisplayAttrs asks a table's "__index" for, each answered
// so that it reads on: a region list of one such entry, the fill style of
// the pass, texts for the texts, 1 for most keys, no BGPic.
std::vector<std::string> gAskedDisplayKeys;
int gAskedFillStyle = FILLCOLOR;

int AnswerDisplayKey(vlState* L);

void PushDisplayAsker(vlState* L) { vltest::PushIndexAsker(L, AnswerDisplayKey); }

int AnswerDisplayKey(vlState* L) {
    const std::string key = vmToString(L, 2);
    gAskedDisplayKeys.push_back(key);
    if (key == "bgpic" || key == "gradientcolors") return 0;
    if (key == "dragregion" || key == "sizeregion") {
        vmNewTable(L);
        PushDisplayAsker(L);
        vmRawSetI(L, -2, 0);
    } else if (key == "title" || key == "pubscreen") {
        vmPushString(L, "t");
    } else {
        // A radial gradient reads its centre, balance and border too.
        vmPushNumber(L, key == "fillstyle"       ? gAskedFillStyle
                        : key == "type"          ? VL_REGION_BOX
                        : key == "gradientstyle" ? RADIAL
                                                 : 1);
    }
    return 1;
}

// Every key the options parser may read is among those the commands
// freeze the table with, or a table with a metatable would lose it.
TEST_F(DisplayLibTest, EveryOptionKeyIsInTheFreezeList) {
    for (const int fill : {FILLCOLOR, FILLGRADIENT, FILLTEXTURE}) {
        SCOPED_TRACE(fill);
        gAskedFillStyle = fill;
        gAskedDisplayKeys.clear();
        EXPECT_EQ(h->Protected({}, [&](vlState* L) {
                      PushDisplayAsker(L);
                      FreezeDisplayAttrs(L, 1);
                  }),
                  0);
        const std::vector<std::string> frozen = gAskedDisplayKeys;
        gAskedDisplayKeys.clear();
        auto d = std::make_unique<vlDisplay>();
        int parsed = -1, given = 0;
        EXPECT_EQ(h->Protected({}, [&](vlState* L) {
                      PushDisplayAsker(L);
                      parsed = ParseDisplayAttrs(L, 1, d.get(), 1, &given);
                  }),
                  0);
        EXPECT_EQ(parsed, 0);
        EXPECT_EQ(d->dragRegionCount, 1);
        EXPECT_GT(gAskedDisplayKeys.size(), 30u);
        for (const std::string& key : gAskedDisplayKeys)
            EXPECT_NE(std::find(frozen.begin(), frozen.end(), key), frozen.end()) << key;
    }
}

// The keys CreateDisplay reads itself, after the options parser, reach it
// from a table's "__index" as from its own entries.
int AnswerCreateKey(vlState* L) {
    const std::string key = vmToString(L, 2);
    for (const char* own : {"hidden", "layers", "private1", "private2", "private3"}) {
        if (key == own) {
            vmPushNumber(L, key == "private2" ? 7 : 1);
            return 1;
        }
    }
    return 0;
}

TEST_F(DisplayLibTest, CreateDisplayReadsItsOwnKeysThroughIndex) {
    int code = -1;
    EXPECT_EQ(h->Protected({5}, [&](vlState* L) {
                  vltest::PushIndexAsker(L, AnswerCreateKey);
                  code = CreateDisplayCmd(L);
              }),
              0);
    ASSERT_EQ(code, 0);
    const vlDisplay* d = Display(5);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->flags & DISPF_HIDDEN, 0u);
    EXPECT_EQ(d->layersOn, 1u);
    EXPECT_EQ(d->private1, 1);
    EXPECT_EQ(d->private2, 7);
    EXPECT_EQ(d->private3, 1);
}

}  // namespace
