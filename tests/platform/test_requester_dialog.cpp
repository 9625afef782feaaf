// The dialog road with a stand-in dialog program ahead of zenity on PATH:
// the arguments each kind hands over, and how the answers map back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/task.h"
#include "platform/platform.h"
#include "platform/requester.h"
#include "platform_fixture.h"
#include "requester_support.h"
#include "support/standindialog.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

using Args = std::vector<std::string>;

// A title holding a format, quotes, markup and a leading "--", with a
// Latin-1 letter (é) that reaches the dialog as UTF-8.
const char kTrickyLatin1[] = "--x %s \"q\" 'a' <b> & caf\xE9";
// The same text in UTF-8: the single byte E9 becomes the two bytes C3 A9, and all else is
// unchanged.
const char kTrickyUtf8[] = "--x %s \"q\" 'a' <b> & caf\xC3\xA9";

class RequesterDialogTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        SetDialogRoad(vlDialogRoad::Dialog);
    }
    void TearDown() override {
        SetDialogRoad(vlDialogRoad::Auto);
        PlatformTest::TearDown();
    }
    vltest::StandInDialog dialog;
};

// The four requests build on each other: each one opens where the remembered directory and file
// point, unless it is given its own. Changing one run's answer therefore changes the arguments
// expected of the next.
TEST_F(RequesterDialogTest, FileRequestsOpenWhereTheLastEndedAndMapTheChosenNames) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // The first request opens in the player's current directory.
    dialog.Answer(1, "/d/a.png\n/d/b c.png\n/d/x.jpg\n", 0);
    vlFileRequestResult r{};
    ASSERT_EQ(RequestFile(nullptr, nullptr, kTrickyLatin1, "png|.jpg|", VL_REQMODE_MULTI, nullptr, nullptr, &r), 0);
    // The names are separated by line ends, so "b c.png" survives with its space. The slash after
    // the directory marks it as a place to open in, not a file to preselect. The title arrives as
    // one unchanged argument, quotes and "%s" included.
    EXPECT_EQ(dialog.Argv(1), (Args{"--file-selection", "--multiple", "--separator=\n",
                                    std::string("--filename=") + cwd + "/", "--file-filter=*.png *.jpg",
                                    std::string("--title=") + kTrickyUtf8}));
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.count, 3);
    EXPECT_STREQ(r.drawer, "/d");
    EXPECT_EQ(Names(r), (std::vector<std::string>{"a.png", "b c.png", "x.jpg"}));
    EXPECT_STREQ(LastRequesterDirectory(), "/d");
    // With several files chosen only the directory is remembered, so the next request opens in
    // "/d/" with no file name.
    EXPECT_STREQ(LastRequesterFile(), "");
    FreeRecord(&r);

    // One file: the last file name is kept for the next request.
    dialog.Answer(2, "/e/f/one.iff\n", 0);
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", ".iff", VL_REQMODE_SAVE, nullptr, nullptr, &r), 0);
    // An empty title leaves the option out altogether.
    EXPECT_EQ(dialog.Argv(2), (Args{"--file-selection", "--save", "--filename=/d/", "--file-filter=*.iff"}));
    EXPECT_EQ(r.count, 1);
    EXPECT_STREQ(r.drawer, "/e/f");
    EXPECT_EQ(Names(r), std::vector<std::string>{"one.iff"});
    EXPECT_STREQ(LastRequesterFile(), "one.iff");
    FreeRecord(&r);

    // Cancelled: nothing chosen, the last directory and file stay.
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "*.png", VL_REQMODE_OPEN, nullptr, nullptr, &r), 0);
    // The remembered directory and file are joined to "/e/f/one.iff". "*.png" becomes the pattern
    // for all files, so no filter is passed. No answer was set for this run, so it counts as
    // cancelled.
    EXPECT_EQ(dialog.Argv(3), (Args{"--file-selection", "--filename=/e/f/one.iff"}));
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.drawer, nullptr);
    EXPECT_STREQ(LastRequesterDirectory(), "/e/f");

    // A chosen name that is a directory alone counts as cancelled.
    dialog.Answer(4, "/e/f/\n", 0);
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_OPEN, "/x", "y", &r), 0);
    // A directory and file given by the caller go before the remembered ones.
    EXPECT_EQ(dialog.Argv(4), (Args{"--file-selection", "--filename=/x/y"}));
    EXPECT_EQ(r.ok, 0);
}

TEST_F(RequesterDialogTest, PathRequestsKeepTheLastDirectoryUnlessOneIsChosen) {
    dialog.Answer(1, "/first/\n", 0);
    vlFileRequestResult r{};
    // The answer "/first/" has no file name, so the request ends as cancelled although the program
    // exited with 0.
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_OPEN, "/start", "keep.txt", &r), 0);
    EXPECT_EQ(r.ok, 0);
    dialog.Answer(2, "/srv/one/two.txt\n", 0);
    // This choice leaves "/srv/one" and "two.txt" as the remembered pair that the path requests
    // below start from.
    ASSERT_EQ(RequestFile(nullptr, nullptr, "", "", VL_REQMODE_OPEN, "/start", "keep.txt", &r), 0);
    FreeRecord(&r);
    ASSERT_STREQ(LastRequesterFile(), "two.txt");

    char* path = reinterpret_cast<char*>(1);
    ASSERT_EQ(RequestPath(nullptr, nullptr, kTrickyLatin1, VL_REQMODE_OPEN, nullptr, &path), 0);
    // A path request opens in the remembered directory but leaves out the remembered file name.
    EXPECT_EQ(dialog.Argv(3), (Args{"--file-selection", "--directory", "--filename=/srv/one/",
                                    std::string("--title=") + kTrickyUtf8}));
    // The pointer was set to a value other than null, so this proves that a cancelled request
    // clears it.
    EXPECT_EQ(path, nullptr);
    EXPECT_STREQ(LastRequesterDirectory(), "/srv/one");
    EXPECT_STREQ(LastRequesterFile(), "two.txt");

    dialog.Answer(4, "/home/caf\xC3\xA9\n", 0);
    ASSERT_EQ(RequestPath(nullptr, nullptr, "", VL_REQMODE_SAVE, "/given", &path), 0);
    EXPECT_EQ(dialog.Argv(4), (Args{"--file-selection", "--directory", "--save", "--filename=/given/"}));
    ASSERT_NE(path, nullptr);
    // The answer comes back from UTF-8 to Latin-1, so the caller sees the single byte E9, and so
    // does the remembered directory.
    EXPECT_STREQ(path, "/home/caf\xE9");
    EXPECT_STREQ(LastRequesterDirectory(), "/home/caf\xE9");
    // A chosen directory drops the file name "two.txt", which the cancelled request before it had
    // kept.
    EXPECT_STREQ(LastRequesterFile(), "");
    FreeMemory(path);
}

TEST_F(RequesterDialogTest, StringAndNumberRequests) {
    char text[VL_STRINGREQ_BUFFER];
    dialog.Answer(1, "hello world\n", 0);
    // The three numbers before the buffer ask for a number, limit the length and hide the typing.
    // With a limit of 5, "hello world" is cut to "hello", and the last 1 adds "--hide-text".
    EXPECT_EQ(RequestString(nullptr, nullptr, kTrickyLatin1, kTrickyLatin1, "start", 0, 5, 1, text), 0);
    EXPECT_EQ(dialog.Argv(1), (Args{"--entry", std::string("--title=") + kTrickyUtf8,
                                    std::string("--text=") + kTrickyUtf8, "--entry-text=start", "--hide-text"}));
    EXPECT_STREQ(text, "hello");

    // A number: the initial text's leading number; a text that is no whole
    // number is asked again.
    dialog.Answer(2, "abc\n", 0);
    dialog.Answer(3, " 7 \n", 0);
    EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "12abc", 1, 0, 0, text), 0);
    EXPECT_EQ(dialog.Argv(2), (Args{"--entry", "--text=", "--entry-text=12"}));
    // Three runs in all: the first request took one, then "abc" was refused and the dialog opened
    // again. " 7 " is accepted and loses its spaces.
    EXPECT_EQ(dialog.Runs(), 3);
    EXPECT_STREQ(text, "7");

    // An empty answer is an answer; cancelling empties the buffer.
    dialog.Answer(4, "\n", 0);
    EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "x", 0, 0, 0, text), 0);
    EXPECT_STREQ(text, "");
    // Puts text in the buffer, so that finding it empty shows that cancelling cleared it.
    std::strcpy(text, "junk");
    EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "x", 0, 0, 0, text), ERR_USERABORT);
    EXPECT_STREQ(text, "");
}

TEST_F(RequesterDialogTest, ButtonRequestsNumberTheButtonsFromTheRight) {
    struct Case {
        const char* buttons;
        const char* printed;
        int status;
        int32_t expected;
    };
    const Case cases[] = {
        {"Yes|No|Maybe", "Yes\n", 1, 1}, {"Yes|No|Maybe", "No\n", 1, 2}, {"Yes|No|Maybe", "Maybe\n", 1, 0},
        {"Yes|No|Maybe", "", 1, 0},  // closed
        {nullptr, "OK\n", 1, 0},     {"", "", 1, 0},
    };
    int run = 0;
    // The pressed button is known by the label that the program prints, since the exit status is 1
    // in each case. The first label gives 1, the second 2 and the last 0; nothing printed means
    // the window was closed, which also gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(run);
        dialog.Answer(++run, c.printed, c.status);
        int32_t button = -5;
        ASSERT_EQ(RequestSystem(nullptr, nullptr, "T", "50%s done & <ok>", c.buttons, 0, &button), 0);
        EXPECT_EQ(button, c.expected);
    }
    // The text holds "%s", "&" and "<ok>" and must arrive as it is: it is not used as a format,
    // and "--no-markup" keeps the dialog from reading tags in it.
    EXPECT_EQ(dialog.Argv(1), (Args{"--question", "--switch", "--no-markup", "--title=T", "--text=50%s done & <ok>",
                                    "--extra-button=Yes", "--extra-button=No", "--extra-button=Maybe"}));
    // A request without a button text gets a single "OK", which is the last button and so gives 0.
    EXPECT_EQ(dialog.Argv(5), (Args{"--question", "--switch", "--no-markup", "--title=T", "--text=50%s done & <ok>",
                                    "--extra-button=OK"}));
    // A button text with a leading "--" stays one argument.
    dialog.Answer(++run, "--all\n", 1);
    int32_t button = -5;
    ASSERT_EQ(RequestSystem(nullptr, nullptr, "", "", "--all|none", 0, &button), 0);
    EXPECT_EQ(button, 1);
    // The second label being the last argument shows that "--all" was not taken apart or read as
    // an option.
    EXPECT_EQ(dialog.Argv(run).back(), "--extra-button=none");
}

TEST_F(RequesterDialogTest, FontRequestsTurnTheFormIntoTheFontRecord) {
    // The form prints one line per field: font, size, underline, bold, italic, colour. A size of
    // 400 lies outside 1 to 300, so the whole form is shown a second time.
    dialog.Answer(1, "DejaVu Sans Bold\n400\nNo\nNo\nNo\n\n", 0);  // size out of range: asked again
    dialog.Answer(2, "DejaVu Sans Bold\n14\nYes\nNo\nYes\n$FF0010\n", 0);
    vlFontRequestResult font{};
    font.weight = 80;
    ASSERT_EQ(RequestFont(nullptr, nullptr, "", "Topaz", 8, &font), 0);
    EXPECT_EQ(dialog.Runs(), 2);
    const Args args = dialog.Argv(2);
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(args[0], "--forms");
    EXPECT_EQ(args[1], "--title=Font");
    EXPECT_EQ(args[2], "--separator=\n");
    // The current font and size are shown in the labels of their fields, here "Topaz" and 8.
    EXPECT_EQ(args[3], "--add-combo=Font (Topaz)");
    // Only the option name is checked here and the font names after it are left open; the
    // arguments that follow are compared in full.
    EXPECT_EQ(args[4].rfind("--combo-values=", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.end()),
              (Args{"--add-entry=Size (1-300) (8)", "--add-combo=Underline", "--combo-values=No|Yes",
                    "--add-combo=Bold", "--combo-values=No|Yes", "--add-combo=Italic", "--combo-values=No|Yes",
                    "--add-entry=Colour ($RRGGBB)"}));
    EXPECT_STREQ(font.name, "DejaVu Sans Bold");
    EXPECT_EQ(font.size, 14);
    // The weight comes from the word "Bold" in the name, although the Bold field says No and
    // font.bold stays 0. The name has no slant word, so the slant of 100 comes from the Italic
    // field.
    EXPECT_EQ(font.weight, 200);
    EXPECT_EQ(font.slant, 100);
    EXPECT_EQ(font.underline, 1);
    EXPECT_EQ(font.bold, 0);
    EXPECT_EQ(font.italic, 1);
    EXPECT_EQ(font.colour, 0xFF0010);

    // Cancelled: the record stays as it was.
    vlFontRequestResult untouched{};
    untouched.weight = 80;
    // No third answer was set, so the form is cancelled and the weight set by the caller must
    // survive.
    ASSERT_EQ(RequestFont(nullptr, nullptr, "", "", 0, &untouched), 0);
    EXPECT_STREQ(untouched.name, "");
    EXPECT_EQ(untouched.weight, 80);
}

TEST_F(RequesterDialogTest, ListRequestsPassTheEntriesOnStandardInput) {
    const char* entries[] = {"first", "--evil", "caf\xE9"};
    dialog.Answer(1, "1\n", 0);
    int32_t index = -5;
    // The 2 preselects the third entry, which is why its row on standard input starts with TRUE.
    ASSERT_EQ(RequestList(nullptr, nullptr, "Pick", "Choose one", entries, 3, 2, &index), 0);
    EXPECT_EQ(index, 1);
    // Column 2 holds the index and is hidden but printed, so the answer is a number and two equal
    // entries would still be told apart. The size is the one of the layout rules for a one-line
    // text: 320 wide and 269 + 22 + 4 = 295 high.
    EXPECT_EQ(dialog.Argv(1), (Args{"--list", "--radiolist", "--title=Pick", "--text=Choose one", "--column=",
                                    "--column=#", "--column=", "--hide-column=2", "--print-column=2",
                                    "--width=320", "--height=295", "--hide-header"}));
    // Each entry is three lines: its mark, its index and its text in UTF-8. Passed this way, an
    // entry such as "--evil" cannot be read as an option.
    EXPECT_EQ(dialog.Stdin(1), "FALSE\n0\nfirst\nFALSE\n1\n--evil\nTRUE\n2\ncaf\xC3\xA9\n");
    ASSERT_EQ(RequestList(nullptr, nullptr, "", "", entries, 3, 0, &index), 0);
    EXPECT_EQ(index, -1);
    dialog.Answer(3, "9\n", 0);  // not an entry
    ASSERT_EQ(RequestList(nullptr, nullptr, "", "", entries, 3, 0, &index), 0);
    EXPECT_EQ(index, -1);
}

TEST_F(RequesterDialogTest, ColourRequests) {
    dialog.Answer(1, "rgb(255,0,16)\n", 0);
    int32_t colour = 0;
    // The answer may come in two forms: "rgb(255,0,16)" has decimal parts and gives FF, 00 and 10
    // in hex, while "#00ff7f" below is hex already.
    ASSERT_EQ(RequestColor(nullptr, nullptr, "Colour", 0x10A0FF, &colour), 0);
    EXPECT_EQ(dialog.Argv(1), (Args{"--color-selection", "--title=Colour", "--color=#10A0FF"}));
    EXPECT_EQ(colour, 0xFF0010);
    dialog.Answer(2, "#00ff7f\n", 0);
    ASSERT_EQ(RequestColor(nullptr, nullptr, "", -1, &colour), 0);
    // A start colour of -1 means none, so the option is left out.
    EXPECT_EQ(dialog.Argv(2), (Args{"--color-selection"}));
    EXPECT_EQ(colour, 0x00FF7F);
    ASSERT_EQ(RequestColor(nullptr, nullptr, "", -1, &colour), 0);
    EXPECT_EQ(colour, -1);
}

TEST_F(RequesterDialogTest, WithoutTheDialogProgramEveryKindFailsNamingIt) {
    vltest::TempDir empty("vlnopath");
    // Copied into a string at once, because the pointer from getenv may not outlive the setenv
    // below.
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", empty.path().c_str(), 1);
    auto expectOpenLib = [](int code) {
        EXPECT_EQ(code, ERR_OPENLIB);
        EXPECT_STREQ(ErrorStringBuffer, "zenity");
        // Empties the error text, so that each kind must name the program itself and cannot pass
        // on the text of the one before.
        SetErrorString("");
    };
    vlFileRequestResult r{};
    expectOpenLib(RequestFile(nullptr, nullptr, "", "", 0, nullptr, nullptr, &r));
    EXPECT_EQ(r.ok, 0);
    char* path = nullptr;
    expectOpenLib(RequestPath(nullptr, nullptr, "", 0, nullptr, &path));
    EXPECT_EQ(path, nullptr);
    char text[VL_STRINGREQ_BUFFER];
    expectOpenLib(RequestString(nullptr, nullptr, "", "", "", 0, 0, 0, text));
    int32_t n = 5;
    expectOpenLib(RequestSystem(nullptr, nullptr, "", "", "", 0, &n));
    // A failed request still writes its cancelled value: 0 for the buttons, and -1 for the list
    // and the colour below.
    EXPECT_EQ(n, 0);
    vlFontRequestResult font{};
    expectOpenLib(RequestFont(nullptr, nullptr, "", "", 0, &font));
    const char* entries[] = {"a"};
    expectOpenLib(RequestList(nullptr, nullptr, "", "", entries, 1, 0, &n));
    EXPECT_EQ(n, -1);
    expectOpenLib(RequestColor(nullptr, nullptr, "", 0, &n));
    EXPECT_EQ(n, -1);
    // The checks above are all EXPECT, which do not leave the test early, so this line is reached
    // and later tests find their programs again.
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(RequesterDialogTest, ABreakEndsTheOpenDialog) {
    // Keeps the first run open, so its answer must not arrive and only the break can end the
    // request.
    dialog.Hold(1);
    dialog.Answer(1, "never printed\n", 0);
    // The request blocks the test's own thread, so the break has to come from another. It waits
    // until the dialog has started, or the break could arrive before there is a dialog to end.
    std::thread user([this] {
        if (dialog.WaitForRun(1)) vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    });
    char text[VL_STRINGREQ_BUFFER];
    const int code = RequestString(nullptr, nullptr, "", "", "", 0, 0, 0, text);
    user.join();
    EXPECT_EQ(code, ERR_USERABORT);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(AbortRequested.load(), 1);
    // The request leaves the flag set, so the test clears it before the next request.
    AbortRequested.store(0);
    // The next request runs normally.
    dialog.Answer(2, "fine\n", 0);
    EXPECT_EQ(RequestString(nullptr, nullptr, "", "", "", 0, 0, 0, text), 0);
    EXPECT_STREQ(text, "fine");
}

}  // namespace
