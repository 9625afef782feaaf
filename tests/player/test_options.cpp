// Command-line options: numbers, the splitting rules, every option's effect
// on the records and the process-wide values, and the errors.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/output.h"
#include "player/options.h"
#include "vm/errcodes.h"

namespace {

// Runs each text through StrToNumber and checks the value, the characters used and the error. A
// number ends at the first character that cannot belong to it, so "1.5e2x" gives 150 with 5 used
// and "50%" gives 50 with 2 used, leaving the percent sign to the caller. The sign may stand on
// either side of the hex prefix: "$-20" and "-$20" are both -32. Ten F digits are all consumed but
// the value stays at 4294967295. A lone "%" counts as 0, while a lone "$" is a syntax error.
TEST(StrToNumber, FormsUsedCharactersAndErrors) {
    struct Case {
        const char* text;
        double value;
        // Counted from the start of the text, with sign and prefix included; 0 when there is an
        // error.
        int32_t used;
        int32_t error;
    } cases[] = {
        {"640", 640, 3, 0},
        {"-5", -5, 2, 0},
        {"1.5e2x", 150, 5, 0},
        {".5", 0.5, 2, 0},
        {"50%", 50, 2, 0},
        {"$FF0000", 16711680, 7, 0},
        {"$-20", -32, 4, 0},
        {"-$20", -32, 4, 0},
        {"0x1F", 31, 4, 0},
        {"-0X10", -16, 5, 0},
        {"$FFFFFFFFFF", 4294967295.0, 11, 0},
        {"%101", 5, 4, 0},
        {"%", 0, 1, 0},
        {"$", 0, 0, ERR_SYNTAXERROR},
        {"0xZ", 0, 0, ERR_SYNTAXERROR},
        {"abc", 0, 0, ERR_VALUEEXPECTED},
        {".x", 0, 0, ERR_VALUEEXPECTED},
        {"", 0, 0, ERR_VALUEEXPECTED},
    };
    for (const Case& c : cases) {
        // Both start at -1, which no case expects, so an output that StrToNumber leaves unwritten
        // fails the test.
        int32_t used = -1, error = -1;
        EXPECT_EQ(StrToNumber(c.text, &used, &error), c.value) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The program's own name is left out. Arguments that begin with a dash are copied bare and the
// others are put in quotes, so "my game.vla" stays one argument when ParseOptions splits the line
// again.
TEST(BuildCommandLine, QuotesPlainArgumentsAndRefusesOverlongLines) {
    const char* argv[] = {"VantaloomPlayer", "my game.vla", "-QUIET", "-SCRWIDTH=640", "x"};
    char line[VL_COMMANDLINE_SIZE];
    ASSERT_EQ(BuildCommandLine(5, const_cast<char**>(argv), line, sizeof(line)), 0);
    EXPECT_STREQ(line, "\"my game.vla\" -QUIET -SCRWIDTH=640 \"x\"");
    // The buffer still holds the previous line here, so the empty result shows that it is
    // terminated even when there is nothing to join.
    ASSERT_EQ(BuildCommandLine(1, const_cast<char**>(argv), line, sizeof(line)), 0);
    EXPECT_STREQ(line, "");

    // This argument alone fills the whole buffer, which leaves no room for the quotes or the
    // terminator.
    std::string big(VL_COMMANDLINE_SIZE, 'a');
    const char* longArgv[] = {"VantaloomPlayer", big.c_str()};
    EXPECT_EQ(BuildCommandLine(2, const_cast<char**>(longArgv), line, sizeof(line)), ERR_ARGS);
}

// ParseOptions writes into two records and into process-wide values, so the fixture resets both
// before each test and before each parsed line. Nothing set by one line can then satisfy a check
// on the next.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        ResetOptionGlobals();
        // A nonzero AppletOffset makes the player itself the script, which would change the result
        // of most lines here. It is held at 0 and given back in TearDown.
        savedOffset = AppletOffset;
        AppletOffset = 0;
        Reset();
    }
    void TearDown() override {
        FreeScriptArgs(&config);
        ResetOptionGlobals();
        AppletOffset = savedOffset;
    }
    // The records as the start-up presets them.
    void Reset() {
        // The list must go before config is overwritten, because config holds the only pointer to
        // its head. On the first call the list is empty.
        FreeScriptArgs(&config);
        ResetOptionGlobals();
        config = {};
        project = {};
        // -1 means "not given". Zero cannot serve for that, since it is a valid colour.
        project.screenWidth = project.screenHeight = project.depth = -1;
        project.backfillStartColor = project.backfillEndColor = project.backfillTransparentColor = -1;
        project.backfillPictureX = project.backfillPictureY = VL_CENTER;
        project.hideTitleBar = -1;
        config.masterVolume = 30;
        config.outputTypes = VL_EXETYPE_DEFAULT;
        std::strcpy(config.programPath, "/opt/vantaloom/VantaloomPlayer");
    }
    int Parse(const std::string& line) {
        Reset();
        return ParseOptions(&config, &project, line.c_str());
    }
    std::vector<std::pair<std::string, std::string>> ScriptArgs() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const vlScriptArg* a = config.scriptArgs; a != nullptr; a = a->next) {
            out.push_back({a->name, a->value != nullptr ? a->value : "<none>"});
        }
        return out;
    }

    vlPlayerConfig config{};
    vlProjectSettings project{};
    uint32_t savedOffset = 0;
};

// Option names match in any case, a value follows after "=" or as the next argument, and a switch
// such as WINDOW takes none, so the plain argument after it is the script.
TEST_F(Options, SplittingRules) {
    for (const char* line : {"-window g.vla", "-Window g.vla", "g.vla -WINDOW"}) {
        ASSERT_EQ(Parse(line), 0) << line;
        EXPECT_EQ(project.displayMode, 1u) << line;
        EXPECT_STREQ(config.scriptPath, "g.vla") << line;
        EXPECT_STREQ(config.givenScriptPath, "g.vla") << line;
    }
    for (const char* line : {"-SCRWIDTH=640 g", "-SCRWIDTH 640 g", "g -scrwidth \"640\""}) {
        ASSERT_EQ(Parse(line), 0) << line;
        EXPECT_EQ(project.screenWidth, 640) << line;
    }
    // A quoted empty text counts as a value; it is not treated as a missing one.
    ASSERT_EQ(Parse("\"my game.vla\" -SCRIPTALIAS \"\""), 0);
    EXPECT_STREQ(config.scriptPath, "my game.vla");
    EXPECT_STREQ(config.scriptAlias, "");

    // ERR_USERABORT stands for a line that names no script: in "-QUIET -FOO bar" the unknown
    // option FOO takes "bar" as its value, and nothing is left to run. ERR_ARGS stands for a line
    // that is malformed.
    struct Error {
        const char* line;
        int code;
    } errors[] = {
        {"", ERR_USERABORT},
        {"-QUIET -FOO bar", ERR_USERABORT},
        {"g.vla -QUIET extra", ERR_ARGS},       // a second plain argument
        {"g.vla other.vla", ERR_ARGS},
        {"-SCRWIDTH -QUIET g", ERR_ARGS},       // an option while a value is pending
        {"g -SCRWIDTH", ERR_ARGS},              // the value is missing
        {"\"g.vla", ERR_ARGS},                  // unterminated quote
    };
    for (const Error& e : errors) EXPECT_EQ(Parse(e.line), e.code) << e.line;
}

TEST_F(Options, UnknownOptionsBecomeScriptArguments) {
    // FOO takes "bar"; BAZ is followed by another option and so has no value; QUIET is the
    // player's own and stays out of the list; "Mode=x" is split at the equals sign. Names keep
    // their case and lose the dash.
    ASSERT_EQ(Parse("g.vla -FOO bar -BAZ -level \"two words\" -QUIET -Mode=x"), 0);
    using Args = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ScriptArgs(), (Args{{"FOO", "bar"}, {"BAZ", "<none>"}, {"level", "two words"}, {"Mode", "x"}}));
    EXPECT_EQ(config.quiet, 1u);
    // Before the script, a foreign option takes the next plain argument.
    ASSERT_EQ(Parse("-FOO g.vla"), ERR_USERABORT);
    ASSERT_EQ(Parse("-FOO bar g.vla"), 0);
    EXPECT_EQ(ScriptArgs(), (Args{{"FOO", "bar"}}));
    EXPECT_STREQ(config.scriptPath, "g.vla");
}

// Each line is parsed after "g.vla" from freshly preset records, and its check runs at once,
// before the next Parse resets what it looks at.
TEST_F(Options, EachOptionsEffect) {
    using Check = std::function<void()>;
    struct Case {
        const char* line;
        Check check;
    };
    const Case cases[] = {
        {"-HIDETITLEBAR", [&] { EXPECT_EQ(project.hideTitleBar, 1); }},
        {"-BORDERLESS -SIZEABLE -FIXED -NOHIDE -HIDEPOINTER -NOMODESWITCH -KEEPPROPORTIONS -FITSCALE",
         [&] { EXPECT_EQ(project.displayFlags, 0x1u | 0x2 | 0x4 | 0x20 | 0x10 | 0x8 | 0x8000 | 0x10000); }},
        {"-AUTOSCALE -SMOOTHSCALE -SCALEWIDTH 50% -SCALEHEIGHT 480",
         [&] {
             EXPECT_EQ(project.displayFlags, 0x40u | 0x80);
             // A percentage is stored as a negative number and a pixel size as a positive one, so
             // "50%" becomes -50 while 480 stays 480.
             EXPECT_EQ(project.scaleWidth, -50);
             EXPECT_EQ(project.scaleHeight, 480);
         }},
        {"-LAYERSCALE -SCALEWIDTH 800", [&] {
             EXPECT_EQ(project.displayFlags, 0x100u);
             EXPECT_EQ(project.scaleWidth, 800);
         }},
        // Without a scaling engine the scaling values are ignored.
        {"-SCALEWIDTH 800 -SMOOTHSCALE", [&] {
             EXPECT_EQ(project.displayFlags, 0u);
             EXPECT_EQ(project.scaleWidth, 0);
         }},
        {"-OWNSCREEN -DEPTH 16 -SCRWIDTH 800 -SCRHEIGHT $258", [&] {
             EXPECT_EQ(project.displayMode, 5u);
             EXPECT_EQ(project.depth, 16);
             EXPECT_EQ(project.screenWidth, 800);
             // Hex is accepted for sizes too: $258 is 2*256 + 5*16 + 8 = 600.
             EXPECT_EQ(project.screenHeight, 600);
         }},
        {"-FULLSCREEN", [&] { EXPECT_EQ(project.displayMode, 2u); }},
        {"-FAKEFULLSCREEN", [&] { EXPECT_EQ(project.displayMode, 6u); }},
        {"-PUBSCREEN Workbench", [&] { EXPECT_EQ(project.displayMode, 1u); }},
        {"-QUIET -NOSOUND -MASTERVOLUME 64", [&] {
             EXPECT_EQ(config.quiet, 1u);
             EXPECT_EQ(config.noSound, 1u);
             EXPECT_EQ(config.masterVolume, 64);
         }},
        {"-OVERWRITE -LOCKSETTINGS -COMPRESS", [&] {
             EXPECT_EQ(config.overwrite, 1u);
             EXPECT_EQ(config.lockSettings, 1u);
             EXPECT_EQ(config.compress, 1u);
         }},
        {"-EXETYPE classic881+win32", [&] { EXPECT_EQ(config.outputTypes, 2u | 128); }},
        {"-EXETYPE Linux+LINUXPPC+applet", [&] { EXPECT_EQ(config.outputTypes, 512u | 16384 | 64); }},
        {"-QUIET", [&] { EXPECT_EQ(config.outputTypes, 4u); }},
        {"-EXPORTCOMMANDS c.txt -EXPORTCONSTANTS k.txt -EXPORTPLUGINS p.txt", [&] {
             EXPECT_STREQ(ExportCommandsFile, "c.txt");
             EXPECT_STREQ(ExportConstantsFile, "k.txt");
             EXPECT_STREQ(ExportPluginsFile, "p.txt");
         }},
        {"-PRIVATE1 c.txt -PRIVATE2 k.txt", [&] {
             EXPECT_STREQ(ExportCommandsFile, "c.txt");
             EXPECT_STREQ(ExportConstantsFile, "k.txt");
             // Still null although an earlier case set it, because Parse resets the process-wide
             // values.
             EXPECT_EQ(ExportPluginsFile, nullptr);
         }},
        {"-SKIPPLUGINS a|bc", [&] {
             // ASSERT leaves only this lambda, which is enough to keep memcmp from reading a null
             // pointer.
             ASSERT_NE(SkipPluginsList, nullptr);
             // Each "|" becomes a zero byte and an empty string ends the list. The bytes are
             // compared with memcmp because a string comparison would stop after "a".
             EXPECT_EQ(std::memcmp(SkipPluginsList, "a\0bc\0\0", 6), 0);
         }},
        {"-PRIVATE3 p3 -SCRIPTALIAS Game -CXKEY ctrl+alt+g -SOFTTIMER", [&] {
             EXPECT_STREQ(Private3Text, "p3");
             EXPECT_STREQ(config.scriptAlias, "Game");
             EXPECT_STREQ(CommodityHotKey, "ctrl+alt+g");
             EXPECT_EQ(PlatformFlags, 1u);
         }},
        {"-COMPILE RAM:out", [&] {
             EXPECT_EQ(config.compile, 1u);
             EXPECT_STREQ(config.compileOutput, "RAM:out");
         }},
        {"-COMPILE out.vla", [&] {
             const std::string out = config.compileOutput;
             // A plain relative name is made absolute, whereas "RAM:out" above is kept as given.
             EXPECT_EQ(out.front(), '/');
             EXPECT_EQ(out.substr(out.size() - 8), "/out.vla");
         }},
        {"-ICON16X16 /no/such/icon.png", [&] {
             ASSERT_NE(IconFileTable[0].path, nullptr);
             EXPECT_STREQ(IconFileTable[0].path, "/no/such/icon.png");
             EXPECT_EQ(IconFileTable[1].path, nullptr);
         }},
        {"-ICON512X512 /", [&] { EXPECT_STREQ(IconFileTable[6].path, "/"); }},
        {"-DEBUGDEVICE @serial", [&] { EXPECT_EQ(DebugDeviceGiven, 1); }},
        {"-USEWPA -WPAMODE 2 -LINKFILES none.db", [&] { EXPECT_EQ(project.linkedFiles, nullptr); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(std::string("g.vla ") + c.line), 0) << c.line;
        // The checks sit in lambdas shared by one loop, so a failure needs the option line to tell
        // which case it belongs to.
        SCOPED_TRACE(c.line);
        c.check();
    }
    CloseOutputTarget();
}

// BACKFILL selects the kind, and each kind needs its own companions: a start colour for color,
// both colours for a gradient, a brush for texture or picture.
TEST_F(Options, Backfill) {
    ASSERT_EQ(Parse("g -BACKFILL color -STARTCOLOR $FF0000"), 0);
    EXPECT_EQ(project.backfillKind, 1u);
    EXPECT_EQ(project.backfillStartColor, 0xFF0000);
    EXPECT_EQ(project.backfillEndColor, -1);

    ASSERT_EQ(Parse("g -BACKFILL Rainbow -STARTCOLOR 1 -ENDCOLOR 2"), 0);
    EXPECT_EQ(project.backfillKind, 2u);
    EXPECT_EQ(project.backfillEndColor, 2);

    ASSERT_EQ(Parse("g -BACKFILL texture -BRUSH 3"), 0);
    EXPECT_EQ(project.backfillKind, 3u);
    EXPECT_EQ(project.backfillBrushId, 3);

    ASSERT_EQ(Parse("g -BACKFILL PICTURE -BRUSHFILE bg.png -SCALEPICTURE -PICXPOS $-20 -PICYPOS 10 -PICTRANS $00FF00"),
              0);
    EXPECT_EQ(project.backfillKind, 4u);
    EXPECT_STREQ(project.backfillBrushFile, "bg.png");
    EXPECT_EQ(project.backfillScalePicture, 1u);
    // $-20 is hex, hence -32; positions may be negative.
    EXPECT_EQ(project.backfillPictureX, -32);
    EXPECT_EQ(project.backfillPictureY, 10);
    EXPECT_EQ(project.backfillTransparentColor, 0x00FF00);

    // The other backfill options count only with BACKFILL.
    ASSERT_EQ(Parse("g -STARTCOLOR 5 -PICXPOS 3"), 0);
    EXPECT_EQ(project.backfillKind, 0u);
    EXPECT_EQ(project.backfillStartColor, -1);
    EXPECT_EQ(project.backfillPictureX, VL_CENTER);

    // In order: an unknown kind, no start colour, no end colour, no picture source, and two brush
    // sources at once.
    for (const char* line : {"g -BACKFILL plaid", "g -BACKFILL color", "g -BACKFILL gradient -STARTCOLOR 1",
                             "g -BACKFILL picture", "g -BACKFILL texture -BRUSH 1 -BRUSHFILE x.png"}) {
        EXPECT_EQ(Parse(line), ERR_BACKFILL) << line;
    }
    // A malformed number keeps the number parser's own error and is not turned into ERR_BACKFILL.
    EXPECT_EQ(Parse("g -BACKFILL color -STARTCOLOR red"), ERR_VALUEEXPECTED);
}

// Every line names a script, so the code can only come from the option. The scaling engines
// exclude each other, as do the full-screen modes. Each part of an EXETYPE list must match a whole
// name, so "classicx" fails, and so does the empty part after the plus in "classic+".
TEST_F(Options, Errors) {
    struct Error {
        const char* line;
        int code;
    } errors[] = {
        {"g -AUTOSCALE -LAYERSCALE", ERR_ARGS},
        {"g -OWNSCREEN -FULLSCREEN", ERR_ARGS},
        {"g -OWNSCREEN -FAKEFULLSCREEN", ERR_ARGS},
        {"g -FAKEFULLSCREEN -FULLSCREEN", ERR_ARGS},
        {"g -EXETYPE amiga", ERR_EXETYPE},
        {"g -EXETYPE classicx", ERR_EXETYPE},
        {"g -EXETYPE classic+", ERR_EXETYPE},
        {"g -EXETYPE \"\"", ERR_EXETYPE},
        {"g -DEPTH abc", ERR_VALUEEXPECTED},
        {"g -SCRWIDTH $", ERR_SYNTAXERROR},
        {"g -AUTOSCALE -SCALEWIDTH x%", ERR_VALUEEXPECTED},
        {"g -MASTERVOLUME loud", ERR_VALUEEXPECTED},
        {"g -PUBSCREEN NoSuchScreen", ERR_PUBSCREEN},
    };
    for (const Error& e : errors) EXPECT_EQ(Parse(e.line), e.code) << e.line;
}

TEST_F(Options, AnAppendedAppletIsThePlayerItself) {
    Reset();
    AppletOffset = 4096;
    // With AppletOffset at 0 a line without a script would give ERR_USERABORT; here the program's
    // own path fills the gap.
    ASSERT_EQ(ParseOptions(&config, &project, "-QUIET"), 0);
    EXPECT_STREQ(config.scriptPath, "/opt/vantaloom/VantaloomPlayer");
    EXPECT_STREQ(config.givenScriptPath, "");

    // Reset leaves AppletOffset alone, so the 4096 still holds for the second parse.
    Reset();
    ASSERT_EQ(ParseOptions(&config, &project, "named.vla"), 0);
    EXPECT_STREQ(config.scriptPath, "/opt/vantaloom/VantaloomPlayer");
    // The name on the line does not replace the appended applet; it is only recorded as what was
    // given.
    EXPECT_STREQ(config.givenScriptPath, "named.vla");
}

// Overlong texts are shortened without an error. A length of exactly the field's size less one
// shows both that the text was cut and that its terminator fits inside the field.
TEST_F(Options, LongTextsAreCutToTheirFields) {
    const std::string alias(400, 'a');
    ASSERT_EQ(Parse("g -SCRIPTALIAS " + alias + " -CXKEY " + alias), 0);
    EXPECT_EQ(std::strlen(config.scriptAlias), sizeof(config.scriptAlias) - 1);
    EXPECT_EQ(std::strlen(CommodityHotKey), sizeof(CommodityHotKey) - 1);
}

}  // namespace
