// Requesters answered from the answer queue (the headless road), the rules
// behind them, and the answers without a requester task.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/requester.h"
#include "platform_fixture.h"
#include "requester_support.h"
#include "support/tempdir.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// Forces the answers to come from the queue. The road is set after the base set-up and put back to
// Auto before the base tear-down, so a later test does not inherit it.
class RequesterQueueTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        SetDialogRoad(vlDialogRoad::Queue);
    }
    void TearDown() override {
        SetDialogRoad(vlDialogRoad::Auto);
        PlatformTest::TearDown();
    }
};

// Seven lines are queued at once and each request takes the next one, so the calls below must stay
// in the order of the lines.
TEST_F(RequesterQueueTest, EveryKindTakesItsAnswerFromTheQueue) {
    ASSERT_TRUE(RequesterTaskRunning());
    for (const char* line : {"/tmp/pics/a.png", "/srv/data", "hello", "Yes", "Times Italic 14", "2", "$10A0FF"}) {
        QueueRequesterAnswer(line);
    }
    vlFileRequestResult file{};
    ASSERT_EQ(RequestFile(nullptr, nullptr, "Pick", "png", VL_REQMODE_OPEN, nullptr, nullptr, &file), 0);
    EXPECT_EQ(file.ok, 1);
    // The answer "/tmp/pics/a.png" is split at its last slash into the drawer and one name.
    EXPECT_STREQ(file.drawer, "/tmp/pics");
    EXPECT_EQ(Names(file), std::vector<std::string>{"a.png"});
    EXPECT_STREQ(LastRequesterFile(), "a.png");
    // The strings in the record belong to the caller, who must release them before the record is
    // used for another request.
    FreeRecord(&file);

    char* path = nullptr;
    ASSERT_EQ(RequestPath(nullptr, nullptr, "Dir", VL_REQMODE_OPEN, nullptr, &path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/srv/data");
    EXPECT_STREQ(LastRequesterDirectory(), "/srv/data");
    // Choosing a directory also forgets the file name "a.png" that the file request above had left
    // behind.
    EXPECT_STREQ(LastRequesterFile(), "");
    FreeMemory(path);

    char text[VL_STRINGREQ_BUFFER];
    EXPECT_EQ(RequestString(nullptr, nullptr, "T", "Body", "init", 0, 0, 0, text), 0);
    EXPECT_STREQ(text, "hello");

    int32_t button = -5;
    EXPECT_EQ(RequestSystem(nullptr, nullptr, "T", "Save?", "Yes|No|Cancel", 0, &button), 0);
    // The first button counts as 1 and the last as 0, so "Yes" of "Yes|No|Cancel" gives 1.
    EXPECT_EQ(button, 1);

    vlFontRequestResult font{};
    // The queued line "Times Italic 14" ends in the size and the rest is the name. The name holds
    // no weight word, so the weight is 80, while "Italic" gives the slant of 100.
    font.weight = 80;
    EXPECT_EQ(RequestFont(nullptr, nullptr, "T", "", 0, &font), 0);
    EXPECT_STREQ(font.name, "Times Italic");
    EXPECT_EQ(font.size, 14);
    EXPECT_EQ(font.weight, 80);
    EXPECT_EQ(font.slant, 100);

    const char* entries[] = {"zero", "", "two"};
    int32_t index = -5;
    EXPECT_EQ(RequestList(nullptr, nullptr, "T", "Choose", entries, 3, 0, &index), 0);
    // The queued "2" is the index itself, counted from 0. The empty entry in the middle keeps its
    // place, so 2 means "two".
    EXPECT_EQ(index, 2);

    int32_t colour = 0;
    EXPECT_EQ(RequestColor(nullptr, nullptr, "T", -1, &colour), 0);
    EXPECT_EQ(colour, 0x10A0FF);
    EXPECT_EQ(RequesterAnswersLeft(), 0u);
}

TEST_F(RequesterQueueTest, AMultiSelectTakesNamesUpToAnEmptyLine) {
    // The first request takes "/d/a.png", "b.png" and the empty line that ends them. The second
    // takes "/e/c.png" and "<cancel>". The third takes "/f/only.png" and then runs out of lines.
    for (const char* line : {"/d/a.png", "b.png", "", "/e/c.png", "<cancel>", "/f/only.png"}) QueueRequesterAnswer(line);
    vlFileRequestResult file{};
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_MULTI, "/start", nullptr, &file), 0);
    EXPECT_EQ(file.count, 2);
    // The first name brings its own directory, so "/start" is not used, and the bare "b.png" is
    // listed beside it under "/d".
    EXPECT_STREQ(file.drawer, "/d");
    EXPECT_EQ(Names(file), (std::vector<std::string>{"a.png", "b.png"}));
    FreeRecord(&file);
    // "<cancel>" cancels, also after names.
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_MULTI, nullptr, nullptr, &file), 0);
    EXPECT_EQ(file.ok, 0);
    // The end of the queue ends the names.
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_MULTI, nullptr, nullptr, &file), 0);
    EXPECT_EQ(file.count, 1);
    EXPECT_EQ(Names(file), std::vector<std::string>{"only.png"});
    FreeRecord(&file);
    // A relative name lies in the request's directory.
    QueueRequesterAnswer("rel.txt");
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_OPEN, "/given", nullptr, &file), 0);
    EXPECT_STREQ(file.drawer, "/given");
    EXPECT_STREQ(file.names, "rel.txt");
    FreeRecord(&file);
}

TEST_F(RequesterQueueTest, AnEmptyQueueAndCancelAnswerCancelled) {
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // Round 0 finds the queue empty. Round 1 finds one "<cancel>" for each of the seven
        // requests below. Both must give the same results, and the queue must be empty at the end
        // of each.
        if (round == 1) {
            for (int i = 0; i < 7; i++) QueueRequesterAnswer("<cancel>");
        }
        vlFileRequestResult file{};
        EXPECT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_MULTI, nullptr, nullptr, &file), 0);
        EXPECT_EQ(file.ok, 0);
        EXPECT_EQ(file.names, nullptr);
        // A pointer that is not null shows that the request itself writes the null. It must never
        // be freed or read.
        char* path = reinterpret_cast<char*>(1);
        EXPECT_EQ(RequestPath(nullptr, nullptr, "", 0, nullptr, &path), 0);
        EXPECT_EQ(path, nullptr);
        char text[VL_STRINGREQ_BUFFER] = "junk";
        // A cancelled string request is the only one here that says so in its return code. The
        // others return 0 and tell it through their result: ok 0, a null path, an empty font name,
        // button 0, or -1 for list and colour.
        EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "x", 0, 0, 0, text), ERR_USERABORT);
        EXPECT_STREQ(text, "");
        int32_t button = -5;
        EXPECT_EQ(RequestSystem(nullptr, nullptr, "", "", "A|B", 0, &button), 0);
        // 0 is also the number of the last button, so a caller cannot tell cancelling from
        // pressing "B".
        EXPECT_EQ(button, 0);
        vlFontRequestResult font{};
        EXPECT_EQ(RequestFont(nullptr, nullptr, "", "", 0, &font), 0);
        EXPECT_STREQ(font.name, "");
        const char* entries[] = {"a"};
        int32_t index = 5;
        EXPECT_EQ(RequestList(nullptr, nullptr, "", "", entries, 1, 0, &index), 0);
        EXPECT_EQ(index, -1);
        int32_t colour = 5;
        EXPECT_EQ(RequestColor(nullptr, nullptr, "", 0x123456, &colour), 0);
        EXPECT_EQ(colour, -1);
        EXPECT_EQ(RequesterAnswersLeft(), 0u);
    }
}

// Uses no fixture, so no requester task runs. The requests must then answer at once as if
// cancelled, with the same values as a cancelled queue.
TEST(RequesterWithoutTask, EveryFillerAnswersCancelled) {
    ASSERT_FALSE(RequesterTaskRunning());
    QueueRequesterAnswer("never taken");
    vlFileRequestResult file{};
    EXPECT_EQ(RequestFile(nullptr, nullptr, "", "", 0, nullptr, nullptr, &file), 0);
    EXPECT_EQ(file.ok, 0);
    char* path = nullptr;
    EXPECT_EQ(RequestPath(nullptr, nullptr, "", 0, nullptr, &path), 0);
    EXPECT_EQ(path, nullptr);
    char text[VL_STRINGREQ_BUFFER] = "junk";
    EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "", 0, 0, 0, text), ERR_USERABORT);
    EXPECT_STREQ(text, "");
    int32_t button = -5, index = 5, colour = 5;
    EXPECT_EQ(RequestSystem(nullptr, nullptr, "", "", nullptr, 0, &button), 0);
    EXPECT_EQ(button, 0);
    const char* entries[] = {"a"};
    EXPECT_EQ(RequestList(nullptr, nullptr, "", "", entries, 1, 0, &index), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(RequestColor(nullptr, nullptr, "", 0, &colour), 0);
    EXPECT_EQ(colour, -1);
    vlFontRequestResult font{};
    EXPECT_EQ(RequestFont(nullptr, nullptr, "", "x", 5, &font), 0);
    EXPECT_STREQ(font.name, "");
    // The queued line is still there, because without the task no request looked at the queue. It
    // is cleared afterwards so that it cannot answer a request of a later test.
    EXPECT_EQ(RequesterAnswersLeft(), 1u);
    ClearRequesterAnswers();
}

// The filter is made from the built pattern, not from the text. "png|.jpg|" first gets its missing
// dot and loses its empty last part, giving "#?(.png|.jpg)", and each extension then becomes a
// filter of its own: "*.png *.jpg". An empty filter stands for all files.
TEST(RequesterRules, PatternsAndTheFiltersTheyBecome) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* filter;
    };
    const Case cases[] = {
        {"*.png", "#?", ""},
        {"#?.png", "#?.png", ""},  // a pattern of its own: all files
        {"png|.jpg|", "#?(.png|.jpg)", "*.png *.jpg"},
        {".iff", "#?(.iff)", "*.iff"},
        {"a|", "#?(.a)", "*.a"},
        {"", "#?", ""},
        {"#?", "#?", ""},
        {"|||", "#?()", ""},
        {"t?t|x", "#?(.t?t|.x)", ""},  // a wildcard in an extension cannot be a filter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* pattern = BuildFilePattern(c.text);
        ASSERT_NE(pattern, nullptr);
        EXPECT_STREQ(pattern, c.pattern);
        // Starts with text in it, so an empty filter proves that PatternToFilter wrote the buffer.
        char filter[64] = "junk";
        PatternToFilter(pattern, filter, sizeof(filter));
        EXPECT_STREQ(filter, c.filter);
        // BuildFilePattern hands over allocated memory, which the caller must free.
        FreeMemory(pattern);
    }
}

// Style words are read from the name but stay in it; only a ".font" ending is cut off, in either
// case. A two-word style wins over its last word: "Extra Light" gives 40 where "Light" gives 50.
// Without a weight word the weight is 80, or 200 when the bold flag is set, and the italic flag
// gives a slant of 100.
TEST(RequesterRules, FontNamesGiveWeightAndSlant) {
    struct Case {
        const char* chosen;
        int32_t bold, italic;
        const char* name;
        int32_t weight, slant;
    };
    const Case cases[] = {
        {"DejaVu Sans Extra Light.font", 0, 0, "DejaVu Sans Extra Light", 40, 0},
        {"Times Italic", 0, 0, "Times Italic", 80, 100},
        {"Times Italic", 1, 0, "Times Italic", 200, 100},
        {"Book Antiqua Semi Bold Oblique", 0, 0, "Book Antiqua Semi Bold Oblique", 180, 110},
        {"Topaz", 0, 0, "Topaz", 80, 0},
        {"Topaz.FONT", 0, 1, "Topaz", 80, 100},
        {"Helvetica ULTRA-BLACK", 0, 0, "Helvetica ULTRA-BLACK", 215, 0},
        {"Gill Sans Light Roman", 0, 0, "Gill Sans Light Roman", 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // The record starts with weight 0, so the 80 expected for "Topaz" must come from
        // ApplyFontName.
        vlFontRequestResult r{};
        r.bold = c.bold;
        r.italic = c.italic;
        ApplyFontName(&r, c.chosen);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.weight, c.weight);
        EXPECT_EQ(r.slant, c.slant);
    }
    // The second argument picks the word list, 0 for weights and 1 for slants. Case does not
    // matter, and -1 means that the word is not in that list.
    EXPECT_EQ(LookupFontStyleName("", 0), -1);
    EXPECT_EQ(LookupFontStyleName("demi", 0), 180);
    EXPECT_EQ(LookupFontStyleName("italic", 0), -1);  // a slant word, not a weight
    EXPECT_EQ(LookupFontStyleName("OBLIQUE", 1), 110);
}

TEST(RequesterRules, ListWindowLayout) {
    // No measure installed: 8 x 8 cells. Window borders 4, 22, 4, 4.
    InstallListTextMeasure(nullptr);
    // "Pick one" is 8 x 8 = 64 pixels wide; with the margin of 70 that is below 320, so the window
    // keeps its least width. The buttons are as wide as their text plus 24: 2 x 8 + 24 = 40 for OK
    // and 6 x 8 + 24 = 72 for Cancel.
    const vlListLayout shortLine = ComputeListLayout("Pick one", 4, 22, 4, 4);
    EXPECT_EQ(shortLine.width, 320);
    EXPECT_EQ(shortLine.okWidth, 40);
    EXPECT_EQ(shortLine.cancelWidth, 72);
    // The inner height is 244 plus two font heights plus one row per text line, a row being the
    // font height and 1: 244 + 16 + 9 = 269. The top and bottom borders come on top.
    EXPECT_EQ(shortLine.height, 269 + 22 + 4);
    EXPECT_EQ(shortLine.listHeight, 200);
    EXPECT_EQ(shortLine.textTop, 8 + 22 + 5);
    EXPECT_EQ(shortLine.listTop, shortLine.textTop + 9 + 19);
    EXPECT_EQ(shortLine.buttonTop, shortLine.height - 4 - 4 - 14);
    EXPECT_EQ(shortLine.boxLeft, 8);
    EXPECT_EQ(shortLine.boxWidth, 320 - 16);
    EXPECT_EQ(shortLine.okLeft, 8);
    EXPECT_EQ(shortLine.cancelLeft, 320 - 8 - 72);
    const vlListLayout wide = ComputeListLayout(std::string(50, 'w').c_str(), 4, 22, 4, 4);  // 400 pixels
    // Wide enough to pass the least width: 400 + 70 = 470. The line is centred, so it starts at
    // (470 - 400) / 2 = 35.
    EXPECT_EQ(wide.width, 470);
    EXPECT_EQ(wide.firstLineLeft, 35);
    const vlListLayout twoLines = ComputeListLayout("one\ntwo", 0, 0, 0, 0);
    // A second line adds one more row of 9 pixels: 16 + 244 + 18 = 278, against 269 for one line.
    EXPECT_EQ(twoLines.height, 16 + 244 + 18);
    EXPECT_EQ(twoLines.textHeight, 18 + 15);
}

TEST(RequesterRules, ListWindowLayoutFollowsTheInstalledFont) {
    // A proportional font 11 pixels high: 'w' 12 pixels wide, any other
    // character 5.
    InstallListTextMeasure([](const char* text, size_t length, int32_t* width, int32_t* height) {
        *width = 0;
        // Adds up the width per character, so "wax" gives 12 + 5 + 5 = 22, where cells of a fixed
        // size would give 24.
        for (size_t i = 0; i < length; i++) *width += text[i] == 'w' ? 12 : 5;
        *height = 11;
        // True tells the caller that the width and height were filled in.
        return true;
    });
    int32_t height = 0;
    EXPECT_EQ(TextPixelWidth("wax", 3, &height), 22);
    EXPECT_EQ(height, 11);
    const vlListLayout l = ComputeListLayout("ab\nwwwwwwwwwwwwwwwwwwwwwwwwwwwwww", 4, 22, 4, 4);  // 10 and 360 pixels
    EXPECT_EQ(l.okWidth, 2 * 5 + 24);
    EXPECT_EQ(l.cancelWidth, 6 * 5 + 24);
    // The longest line sets the width, here the second with 30 x 12 = 360 pixels, not the first.
    EXPECT_EQ(l.width, 360 + 70);
    // The same sum as with the cells, now for a height of 11: two font heights, 244, the borders
    // 22 and 4, and two rows of 12.
    EXPECT_EQ(l.height, 2 * 11 + 244 + 22 + 4 + 2 * 12);
    EXPECT_EQ(l.textTop, 11 + 22 + 5);
    // The button height follows the font too, 11 + 6 = 17, where the cells give 8 + 6 = 14.
    EXPECT_EQ(l.buttonHeight, 17);
    EXPECT_EQ(l.firstLineLeft, (430 - 10) / 2);  // the first line's own width
    EXPECT_EQ(l.cancelLeft, 430 - 8 - 54);

    // A measure without a font falls back to the cells.
    InstallListTextMeasure([](const char*, size_t, int32_t*, int32_t*) { return false; });
    EXPECT_EQ(TextPixelWidth("wax", 3, &height), 24);
    EXPECT_EQ(height, 8);
    // The measure stays installed for the whole process, so it is taken out again or later layouts
    // would use it.
    InstallListTextMeasure(nullptr);
}

TEST(RequesterAnswers, AFileFillsTheQueueLineByLine) {
    vltest::TempDir dir("vlanswers");
    const std::string path = dir.path() + "/answers.txt";
    // Written in binary so that the line ends stay as given. "\r\n" ends one line, the empty line
    // counts as an answer, and "last" counts without a line end, which makes four.
    std::ofstream(path, std::ios::binary) << "first\r\n\n<cancel>\nlast";
    ASSERT_EQ(LoadRequesterAnswers(path.c_str()), 0);
    EXPECT_EQ(RequesterAnswersLeft(), 4u);
    ClearRequesterAnswers();
    EXPECT_EQ(LoadRequesterAnswers((dir.path() + "/missing").c_str()), ERR_READFILE);
    // After a failed load the error text holds the path of the file, and the queue has gained
    // nothing.
    EXPECT_EQ(std::string(ErrorStringBuffer), dir.path() + "/missing");
    EXPECT_EQ(RequesterAnswersLeft(), 0u);
}

}  // namespace
