// End to end: the built VantaloomPlayer, headless, runs an applet that
// makes every kind of fresh block or picture a script can read before it
// writes it (the table "Fresh buffers" in the architecture notes), each
// twice over a heap just filled with other bytes, and prints what it
// reads: always the same, and where the commands say what a new one holds,
// that.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "applet_script.h"
#include "libs/md5.h"
#include "navy_display.h"
#include "support/tempdir.h"

namespace {

// A statement: the command with its arguments (vlasm operands: "#5",
// "\"text\"", "{key value ...}", or "g:name" for the global name), its
// first result kept in the global result when one is named.
std::string Do(const std::string& command, const std::vector<std::string>& args, const std::string& result = "") {
    // The function sits in r0 and its arguments in r1 upward, so every statement overwrites the
    // low registers. Whatever has to outlive a statement must be kept in a global. Do("readpixel",
    // {"#2", "#1"}, "p") loads r0 to r2, emits CALL r0 3 2 and stores r0 in p.
    std::string s = "        GETGLOBAL r0 \"" + command + "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string reg = "r" + std::to_string(i + 1);
        const std::string& a = args[i];
        // A starts-with test: rfind from position 0 can match only at the front. A text operand
        // begins with its quote, so a literal text that starts with g: is not taken for a global.
        if (a.rfind("g:", 0) == 0) {
            s += "        GETGLOBAL " + reg + " \"" + a.substr(2) + "\"\n";
        } else if (a[0] == '{') {
            s += "        NEWTABLE  " + reg + "\n";
            // Drops the two braces and splits the rest at white space into key and value pairs, so
            // no value may hold a space. {source "memory" id #7} gives two fields, and {} gives a
            // table with none.
            std::istringstream fields(a.substr(1, a.size() - 2));
            for (std::string key, value; fields >> key >> value;) {
                s += "        SETTABLE  " + reg + " \"" + key + "\" " + value + "\n";
            }
        } else {
            // Numbers and quoted texts go to the assembler as they were given, with their # or
            // quotes.
            s += "        LOADK     " + reg + " " + a + "\n";
        }
    }
    // The first count is the arguments plus one, the second the results plus one: 2 asks for one
    // result, where the calls in kPoison use 1 and keep none. The two must stay in step with the
    // registers loaded above.
    s += "        CALL      r0 " + std::to_string(args.size() + 1) + " 2\n";
    // Without a name the result simply stays in r0 until the next statement overwrites it.
    if (!result.empty()) s += "        SETGLOBAL r0 \"" + result + "\"\n";
    return s;
}

// A function of the applet that fills the heap's free blocks of 16 to
// 4096 bytes (and one of 70000) with its argument, a byte: blocks of each
// size are made, filled and freed.
const char kPoison[] = R"(
.function poison
.params 1
        LOADK     r1 #0
        LOADK     r2 #256
        LOADK     r3 #1
        JMP       fill
make:   GETGLOBAL r4 "allocmem"
        ADD       r5 r1 #1000
        MUL       r6 r1 #16
        CALL      r4 3 1
        GETGLOBAL r4 "fillmem"
        ADD       r5 r1 #1000
        MOVE      r6 r0
        MUL       r7 r1 #16
        CALL      r4 4 1
fill:   FORLOOP   r1 make
        LOADK     r1 #0
        LOADK     r2 #256
        LOADK     r3 #1
        JMP       free
drop:   GETGLOBAL r4 "freemem"
        ADD       r5 r1 #1000
        CALL      r4 2 1
free:   FORLOOP   r1 drop
        GETGLOBAL r4 "allocmem"
        LOADK     r5 #999
        LOADK     r6 #70000
        CALL      r4 3 1
        GETGLOBAL r4 "fillmem"
        LOADK     r5 #999
        MOVE      r6 r0
        LOADK     r7 #70000
        CALL      r4 4 1
        GETGLOBAL r4 "freemem"
        LOADK     r5 #999
        CALL      r4 2 1
        RETURN    r0 1
.end
)";

// The brush's pixels as ARGB numbers joined by commas, into "reading".
std::string ReadBrush(int id) {
    // Two statements joined by the global t: the first stores the array there, the second turns it
    // into the text that the row prints. An opaque black pixel appears as 4278190080, which is
    // 0xFF000000.
    return Do("brushtorgbarray", {"#" + std::to_string(id)}, "t") + Do("concat", {"g:t", "\",\""}, "reading");
}

// The current display's pixels (ReadPixel) as numbers joined by commas,
// into "reading".
std::string ReadPixels(int w, int h) {
    // The table is put in a global at once because the readpixel statements that follow load r0 to
    // r2 and the code fetches it again for each pixel.
    std::string s = "        NEWTABLE  r4\n        SETGLOBAL r4 \"t\"\n";
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            // The loops run here, not in the applet: the program gets one readpixel statement per
            // pixel with its coordinates written in, so this suits only tiny pictures.
            s += Do("readpixel", {"#" + std::to_string(x), "#" + std::to_string(y)}, "p");
            // Keys count from 0, row by row: in a picture 4 wide, pixel (2, 1) goes to key 1 * 4 +
            // 2 = 6.
            s += "        GETGLOBAL r4 \"t\"\n        GETGLOBAL r5 \"p\"\n        SETTABLE  r4 #" +
                 std::to_string(y * w + x) + " r5\n";
        }
    }
    return s + Do("concat", {"g:t", "\",\""}, "reading");
}

// A table of numbers kept in the global name.
std::string NumberTable(const std::string& name, const std::vector<uint32_t>& values) {
    // Keys count from 0, as in ReadPixels. No Do statement may come between NEWTABLE and the final
    // SETGLOBAL if it has four or more arguments, since it would overwrite r4.
    std::string s = "        NEWTABLE  r4\n";
    for (size_t i = 0; i < values.size(); i++) {
        s += "        SETTABLE  r4 #" + std::to_string(i) + " #" + std::to_string(values[i]) + "\n";
    }
    return s + "        SETGLOBAL r4 \"" + name + "\"\n";
}

// A small display of its own, current while make runs on it; display 1 is
// current again afterwards.
std::string OnNewDisplay(const std::string& options, const std::string& make) {
    // The display is freed at the end, so make must already have left its reading as text in a
    // global. Because id 2 is released, the next row and the second pass can create it again.
    return Do("createdisplay", {"#2", options}) + Do("opendisplay", {"#2"}) + make + Do("closedisplay", {"#2"}) +
           Do("selectdisplay", {"#1"}) + Do("freedisplay", {"#2"});
}

// One case of the test. The name is printed in front of the reading and is the key by which the
// output is sorted, so it must be unique and must not contain a colon followed by a space, nor a
// quote, as it is placed inside a quoted vlasm text.
struct Row {
    const char* name;
    std::string make;      // leaves the reading in the global "reading"
    std::string expected;  // empty: only the same in both runs
};

// Commas stand only between the items, matching the separator given to concat: Repeat("0", 3) is
// 0,0,0. With n of 0 the text is empty, which a Row takes as having no fixed expectation.
std::string Repeat(const std::string& item, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += (i ? "," : "") + item;
    return s;
}

// The block rows print the digest of the bytes they peeked, which keeps 70000 bytes down to one
// short line. This gives the digest to expect when all n bytes are zero.
std::string ZeroMD5(size_t n) {
    vlMD5Context ctx;
    MD5Init(&ctx);
    const std::string zeros(n, '\0');
    MD5Update(&ctx, zeros.data(), zeros.size());
    char text[VL_MD5_TEXT_SIZE];
    MD5FinalText(&ctx, text);
    return text;
}

// The block ReadMem fills: the file's eight bytes, then zeros.
std::string ReadMemMD5() {
    // The eight letters and the 4096 must match the ReadMem row of the test, which writes that
    // text to a file, allocates 4096 bytes and reads 8. resize appends the other 4088 as zeros.
    vlMD5Context ctx;
    MD5Init(&ctx);
    std::string bytes = "abcdefgh";
    bytes.resize(4096, '\0');
    MD5Update(&ctx, bytes.data(), bytes.size());
    char text[VL_MD5_TEXT_SIZE];
    MD5FinalText(&ctx, text);
    return text;
}

// Builds one program from all the rows, runs it once in the player and compares the printed
// readings of the two passes.
TEST(FreshBuffersRun, NewBlocksAndPicturesHoldWhatTheirCommandsSay) {
    // The pictures are 4 by 3, hence 12 values. Opaque black is 0xFF000000 in decimal; clear black
    // has alpha 0 as well.
    const std::string opaqueBlack = Repeat("4278190080", 12), clearBlack = Repeat("0", 12);
    const std::vector<uint32_t> pixels = {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203,
                                          0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F, 0x101112, 0x131415};
    std::string opaquePixels;
    // The array holds plain RGB, while the brush is read back as ARGB with full alpha: 0x112233 is
    // expected as 0xFF112233, printed as 4279312947.
    for (const uint32_t p : pixels) opaquePixels += (opaquePixels.empty() ? "" : ",") + std::to_string(0xFF000000u | p);
    // Rows share ids and globals, and all run again in the second pass, so a new row must leave
    // things so that the others can still create theirs. Colours are in decimal: 1193046 is
    // 0x123456, and 4278255360 is the brush colour 65280 (0x00FF00) with full alpha. Some sources
    // differ on purpose from what is expected: ModifyAnimFrames starts from a brush of colour 255
    // but its new frame must be black.
    const std::vector<Row> rows = {
        {"AllocMem of 64 bytes",
         Do("allocmem", {"#1", "#64"}) + Do("peek", {"#1", "#0", "#3", "#64"}, "s") +
             Do("md5str", {"g:s"}, "reading") + Do("freemem", {"#1"}),
         ZeroMD5(64)},
        {"AllocMem of 70000 bytes",
         Do("allocmem", {"#1", "#70000"}) + Do("peek", {"#1", "#0", "#3", "#70000"}, "s") +
             Do("md5str", {"g:s"}, "reading") + Do("freemem", {"#1"}),
         ZeroMD5(70000)},
        {"CreateBrush without a colour", Do("createbrush", {"#1", "#4", "#3"}) + ReadBrush(1), opaqueBlack},
        {"CreateBrush with a mask", Do("createbrush", {"#1", "#4", "#3", "#0", "{mask #1}"}) + ReadBrush(1),
         opaqueBlack},
        {"CreateBrush with a clear mask",
         Do("createbrush", {"#1", "#4", "#3", "#0", "{mask #1 clear #1}"}) + ReadBrush(1), clearBlack},
        {"CreateBrush with an alpha channel",
         Do("createbrush", {"#1", "#4", "#3", "#0", "{alphachannel #1}"}) + ReadBrush(1), opaqueBlack},
        {"CreateBrush with a clear alpha channel",
         Do("createbrush", {"#1", "#4", "#3", "#0", "{alphachannel #1 clear #1}"}) + ReadBrush(1), clearBlack},
        {"CreateBGPic without a colour",
         Do("createbgpic", {"#2", "#4", "#3"}) + Do("converttobrush", {"#1", "#2", "#1"}) + ReadBrush(1),
         opaqueBlack},
        {"ModifyAnimFrames",
         Do("createbrush", {"#1", "#4", "#3", "#255"}) + Do("createanim", {"#3", "#1", "#4", "#3", "#1", "#1"}) +
             Do("modifyanimframes", {"#3", "#2"}) + Do("getanimframe", {"#4", "#3", "#3"}) + ReadBrush(4),
         opaqueBlack},
        {"CreateLayer",
         Do("enablelayers", {}) + Do("createlayer", {"#0", "#0", "#4", "#3"}) +
             Do("converttobrush", {"#22", "#1", "#1"}) + ReadBrush(1) + Do("removelayer", {"#1"}) +
             Do("disablelayers", {}),
         opaqueBlack},
        {"CreateLayer of frames with alpha channels",
         Do("enablelayers", {}) + Do("createlayer", {"#0", "#0", "#4", "#3", "{frames #2 alphachannel #1 clear #1}"}) +
             Do("converttobrush", {"#22", "#1", "#1", "#2"}) + ReadBrush(1) + Do("removelayer", {"#1"}) +
             Do("disablelayers", {}),
         clearBlack},
        {"CreateTextObject", Do("createtextobject", {"#5", "\"Ab\""}) + Do("converttobrush", {"#8", "#5", "#1"}) +
                                 ReadBrush(1) + Do("freetextobject", {"#5"}),
         ""},
        {"CreateSample from a new block",
         Do("allocmem", {"#7", "#8"}) + Do("createsample", {"#1", "{source \"memory\" id #7}", "#8000", "#0", "#8"}) +
             Do("getsampledata", {"#1"}, "t") + Do("concat", {"g:t", "\",\""}, "reading") + Do("freemem", {"#7"}),
         Repeat("0", 8)},
        {"MixSample",
         Do("allocmem", {"#7", "#8"}) + Do("createsample", {"#1", "{source \"memory\" id #7}", "#8000", "#0", "#8"}) +
             Do("mixsample", {"#2", "#8", "#8000", "#0", "#1", "{}"}) + Do("getsampledata", {"#2"}, "t") +
             Do("concat", {"g:t", "\",\""}, "reading") + Do("freesample", {"#1"}) + Do("freesample", {"#2"}) +
             Do("freemem", {"#7"}),
         Repeat("0", 8)},
        {"CreateDisplay", OnNewDisplay("{width #4 height #3 color #1193046}", ReadPixels(4, 3)),
         Repeat("1193046", 12)},
        {"BeginDoubleBuffer",
         OnNewDisplay("{width #4 height #3 color #1193046}",
                      Do("begindoublebuffer", {}) + ReadPixels(4, 3) + Do("enddoublebuffer", {})),
         Repeat("0", 12)},
        {"CreateGradientBrush", Do("creategradientbrush", {"#1", "#4", "#3", "#2", "#16711680", "#255"}) + ReadBrush(1),
         ""},
        {"CreateGradientBGPic",
         Do("creategradientbgpic", {"#2", "#3", "#16711680", "#255", "#4", "#3"}) +
             Do("converttobrush", {"#1", "#2", "#1"}) + ReadBrush(1) + Do("freebgpic", {"#2"}),
         ""},
        {"CreateRainbowBGPic",
         Do("createrainbowbgpic", {"#2", "#4", "#16711680", "#255", "#4", "#3"}) +
             Do("converttobrush", {"#1", "#2", "#1"}) + ReadBrush(1) + Do("freebgpic", {"#2"}),
         ""},
        {"CreateTexturedBrush",
         Do("createbrush", {"#3", "#3", "#2", "#65280"}) + Do("createtexturedbrush", {"#1", "#3", "#4", "#3"}) +
             ReadBrush(1) + Do("freebrush", {"#3"}),
         Repeat("4278255360", 12)},
        {"CreateTexturedBGPic",
         Do("createbrush", {"#3", "#3", "#2", "#65280"}) + Do("createtexturedbgpic", {"#2", "#3", "#4", "#3"}) +
             Do("converttobrush", {"#1", "#2", "#1"}) + ReadBrush(1) + Do("freebgpic", {"#2"}) +
             Do("freebrush", {"#3"}),
         Repeat("4278255360", 12)},
        {"RGBArrayToBrush", NumberTable("pixels", pixels) + Do("rgbarraytobrush", {"#1", "g:pixels", "#4", "#3"}) + ReadBrush(1),
         opaquePixels},
        {"InsertSample",
         Do("allocmem", {"#7", "#8"}) + Do("createsample", {"#1", "{source \"memory\" id #7}", "#8000", "#0", "#8"}) +
             Do("createsample", {"#2", "{source \"memory\" id #7}", "#8000", "#0", "#8"}) +
             Do("insertsample", {"#1", "#2", "#4"}) + Do("getsampledata", {"#2"}, "t") +
             Do("concat", {"g:t", "\",\""}, "reading") + Do("freesample", {"#1"}) + Do("freesample", {"#2"}) +
             Do("freemem", {"#7"}),
         Repeat("0", 16)},
        {"ReadMem",
         Do("stringtofile", {"\"abcdefgh\"", "\"readmem.bin\""}) + Do("openfile", {"#3", "\"readmem.bin\""}) +
             Do("allocmem", {"#7", "#4096"}) + Do("readmem", {"#3", "#7", "#8"}) +
             Do("peek", {"#7", "#0", "#3", "#4096"}, "s") + Do("md5str", {"g:s"}, "reading") +
             Do("closefile", {"#3"}) + Do("freemem", {"#7"}),
         ReadMemMD5()},
    };
    // The function's text comes first, then its closure is stored as a global, because Do finds
    // whatever it calls by global name.
    std::string program = std::string(kPoison) + "        CLOSURE   r0 poison\n        SETGLOBAL r0 \"poison\"\n.line 1\n";
    // The fill bytes are 165 (0xA5) and 90 (0x5A), which differ in every bit. A leftover byte that
    // reaches a reading therefore changes between the passes, even in rows without a fixed
    // expectation.
    for (int pass = 0; pass < 2; pass++) {
        for (const Row& row : rows) {
            // The heap is filled again right before each row, so blocks freed by the row before do
            // not decide what this one finds.
            program += Do("poison", {pass == 0 ? "#165" : "#90"});
            program += row.make;
            // The colon is part of the text; the parser below also relies on a space between the
            // two printed values.
            program += Do("debugprint", {"\"" + std::string(row.name) + ":\"", "g:reading"});
        }
    }
    program += "        RETURN    r0 1\n";
    vltest::TempDir temp("vlfreshrun");
    const std::string& dir = temp.path();
    // The applet is assembled in the test itself, so a mistake in a row's operands stops the test
    // here with the assembler's message before any player starts.
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "fresh.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "fresh.vla", chunk.bytes, {NavyDisplayNode()});
    // The player runs inside the temporary directory because the applet, readmem.bin, the sound
    // capture and out.txt all have relative names.
    const std::string command = "cd '" + dir + "' && VANTALOOM_HEADLESS=1 VANTALOOM_AUDIO_CAPTURE=capture.wav '" +
                                VL_PLAYER_PATH + "' -QUIET -DEBUGDEVICE @stdout fresh.vla > out.txt 2>&1 </dev/null";
    // The status is checked only after the output has been read, so that a failing run shows what
    // the player printed.
    const int status = std::system(command.c_str());
    std::ifstream in(dir + "/out.txt");
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(status, 0) << output;

    std::map<std::string, std::vector<std::string>> readings;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first colon and space, so "MixSample: 0,0" gives the key MixSample and the
        // reading 0,0. Lines without that pair are skipped.
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) readings[line.substr(0, colon)].push_back(line.substr(colon + 2));
    }
    for (const Row& row : rows) {
        // A name that was not printed gets an empty list here, which the size check then reports
        // together with the whole output. That check must come before got[0] and got[1] are read.
        const std::vector<std::string>& got = readings[row.name];
        ASSERT_EQ(got.size(), 2u) << row.name << "\n" << output;
        EXPECT_EQ(got[0], got[1]) << row.name;
        if (!row.expected.empty()) {
            // Checking the first pass is enough, as the second has just been compared with it.
            EXPECT_EQ(got[0], row.expected) << row.name;
        }
    }
}

}  // namespace
