// The text library in a command harness over a started platform layer with
// headless windows (the display library's fixture), registered as the
// player's start-up does, with one open 640 x 200 display made current.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "display/displaylib_fixture.h"
#include "display/drawtags.h"
#include "libs/strlib.h"
#include "support/fontfixtures.h"
#include "text/builtinfonts.h"
#include "text/fontcache.h"
#include "text/textlayout.h"
#include "text/textlib.h"
#include "text/textrender.h"
#include "text_fixture.h"

class TextLibTest : public DisplayLibTest {
protected:
    void SetUp() override {
        DisplayLibTest::SetUp();
        InstallTextLib();
        InitDrawTagDefaults();
        vmPushValue(vm, VL_GLOBALSINDEX);
        ASSERT_EQ(h->Init(InitStringLib), 0);  // Print's "tostring"
        vmSetTop(vm, 0);
        ASSERT_EQ(h->Init(InitTextLib), 0);
        vmSetTop(vm, 0);
    }
    void TearDown() override {
        FreeTextData(vm);
        DisplayLibTest::TearDown();
    }

    // Display 1 of the size in the colour, open and current.
    vlDisplay* OpenDisplay(int32_t width = 640, int32_t height = 200, uint32_t colour = 0) {
        Ok("CreateDisplay", {1, vltest::Table{{"width", width}, {"height", height}, {"color", colour}}});
        Ok("OpenDisplay", {1});
        vlDisplay* d = Display(1);
        SetCurrentDisplay(vm, d, 1);
        return d;
    }

    // The display's picture as 0xRRGGBB.
    static uint32_t Picture(vlDisplay* d, int x, int y) { return ReadVLPixel(d->backgroundCopy, x, y, 0); }

    // Makes Vera Sans an outline font of the system under the name "Vera
    // Native" (a contents file and an otag file naming the "ft2" engine) on
    // the font path: drawn at its point size, "\xC5" reaches above its
    // line and "gjp" below it.
    void AddNativeVera() {
        if (!fontDir_) fontDir_.emplace("vltextfonts");
        const std::string& dir = fontDir_->path();
        const std::string vera = dir + "/vera.ttf";
        vltest::WriteBytes(vera, std::vector<uint8_t>(kVeraSans, kVeraSans + sizeof kVeraSans));
        vltest::WriteBytes(dir + "/Vera Native.font", vltest::ContentsFile({}, 0x0F03));
        vltest::WriteBytes(dir + "/Vera Native.otag", vltest::OTagFile("ft2", vera));
        Ok("AddFontPath", {dir});
    }

    // A text layer state of the current style for the text.
    // The text is kept by the fixture.
    vlTextLayerState StateFor(const std::string& text, int32_t wrap = 0, int32_t align = TEXTALIGN_LEFT) {
        texts_.push_back(text);
        vlTextLayerState s{};
        s.style = *GetTextState();
        s.text = texts_.back().data();
        s.textLength = text.size();
        s.align = align;
        s.wrapWidth = wrap;
        return s;
    }

public:
    // The runs of a text as (text, x, y) rows.
    struct RunRow {
        std::string text;
        int32_t x, y;
        uint32_t style;
        bool operator==(const RunRow&) const = default;
    };

protected:
    int Layout(const std::string& text, std::vector<RunRow>* rows, int32_t wrap = 0, int32_t align = TEXTALIGN_LEFT,
               vlTextLayout* keep = nullptr) {
        vlTextLayerState s = StateFor(text, wrap, align);
        vlTextLayout layout;
        const int err = LayoutText(vm, &s, 0, 0, &layout);
        rows->clear();
        for (vlTextRun* r = layout.First(); r != nullptr; r = r->next)
            rows->push_back({std::string(r->text, size_t(r->length)), r->x, r->y, r->style.style});
        if (keep != nullptr) *keep = std::move(layout);
        return err;
    }

    std::deque<std::string> texts_;
    std::optional<vltest::TempDir> fontDir_;
};

inline void PrintTo(const TextLibTest::RunRow& r, std::ostream* os) {
    *os << "{\"" << r.text << "\", " << r.x << ", " << r.y << ", style " << r.style << "}";
}
