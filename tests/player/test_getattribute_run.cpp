// End to end: the built VantaloomPlayer, headless, runs an applet that
// prints GetAttribute of its display, a brush, a pointer, a text layer, a
// text object, a sample, a font, a memory block and a file, and some
// refusals; its output is compared line by line. A second applet, run in
// this process, makes, shows and moves pointers, and the host's window
// tells what it shows and where the pointer went.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applet_script.h"
#include "display/pointer.h"
#include "host/cursor.h"
#include "host/window.h"
#include "platform/pointer.h"
#include "player_run.h"
#include "navy_display.h"
#include "support/tempdir.h"
#include "vlasm.h"

namespace {

// Prints every result of GetAttribute(args...).
std::string PrintAttribute(const std::vector<std::string>& args) {
    std::string s = "        GETGLOBAL r0 \"debugprint\"\n        GETGLOBAL r1 \"getattribute\"\n";
    for (size_t i = 0; i < args.size(); i++) s += "        LOADK     r" + std::to_string(i + 2) + " " + args[i] + "\n";
    return s + "        CALL      r1 " + std::to_string(args.size() + 1) + " 0\n        CALL      r0 0 1\n";
}

// Prints GetLastError().
std::string PrintLastError() {
    return "        GETGLOBAL r0 \"debugprint\"\n        GETGLOBAL r1 \"getlasterror\"\n"
           "        CALL      r1 1 0\n        CALL      r0 0 1\n";
}

TEST(GetAttributeRun, AnAppletPrintsTheAttributesOfItsObjects) {
    vltest::TempDir temp("vlgetattrrun");
    const std::string& dir = temp.path();
    std::string program = ".line 1\n";
    program += Call("createbrush", {"#1", "#20", "#10", "#16711680"});
    program += PrintAttribute({"#21", "#0", "#0"});   // BGPic width
    program += PrintAttribute({"#21", "#0", "#44"});  // scale width
    program += PrintAttribute({"#21", "#0", "#54"});  // output device
    program += PrintAttribute({"#21", "#0", "#38"});  // no pointer
    program += PrintAttribute({"#3", "#1", "#0"});
    program += PrintAttribute({"#3", "#1", "#1"});
    program += PrintAttribute({"#3", "#0", "#60"});
    program += Call("createpointer", {"#2", "#3", "#1", "#25", "#-3"});
    program += Call("setpointer", {"#2"});
    program += PrintAttribute({"#21", "#0", "#38"});
    program += PrintAttribute({"#36", "#2", "#9"});
    program += Call("movepointer", {"#-100000", "#-100000"});
    program += Call("hidepointer", {});
    program += Call("enablelayers", {});
    program += Call("textout", {"#4", "#6", "\"Hello\""});
    program += PrintAttribute({"#22", "#1", "#36"});
    program += PrintAttribute({"#22", "#1", "#32"});
    program += PrintAttribute({"#22", "#1", "#33"});
    program += PrintAttribute({"#22", "#1", "#9"});
    program += Call("createtextobject", {"#3", "\"Hi!\""});
    program += PrintAttribute({"#8", "#3", "#0"});
    program += PrintAttribute({"#8", "#3", "#36"});
    program += PrintAttribute({"#8", "#3", "#32"});
    program += Call("openfont", {"#4", "\":::default_serif\"", "#10"});
    program += PrintAttribute({"#43", "#4", "#33"});
    program += PrintAttribute({"#43", "#4", "#32"});
    program += R"(        GETGLOBAL r0 "createsample"
        LOADK     r1 #5
        NEWTABLE  r2
        LOADK     r3 #1000
        SETTABLE  r2 #0 r3
        LOADK     r3 #-7
        SETTABLE  r2 #1 r3
        LOADK     r3 #22050
        LOADK     r4 #1
        CALL      r0 5 1
)";
    program += PrintAttribute({"#2", "#5", "#11"});
    program += PrintAttribute({"#2", "#5", "#15"});
    program += PrintAttribute({"#2", "#0", "#60"});
    program += PrintAttribute({"#2", "#5", "#18"});
    program += Call("allocmem", {"#6", "#100"});
    program += PrintAttribute({"#39", "#6", "#57"});
    program += Call("openfile", {"#7", "\"out.txt\"", "#1006"});
    program += PrintAttribute({"#44", "#7", "#42"});
    program += PrintAttribute({"#44", "#0", "#60"});
    // Refusals, with exit-on-error off.
    program += Call("exitonerror", {"#0"});
    const std::vector<std::vector<std::string>> refused[] = {
        {{"createpointer"}, {"#1", "#36", "#2"}},         {{"createpointer"}, {"#1", "#1", "#1"}},
        {{"getattribute"}, {"#2", "#9", "#11"}},
        {{"getattribute"}, {"#40", "\"OnNothing\"", "#58"}}, {{"getattribute"}, {"#-1", "#0", "#0"}},
        {{"getattribute"}, {"#21", "#0", "#1000000000"}}, {{"getattribute"}, {"#2", "#5", "#0"}},
        {{"getattribute"}, {"#2", "#9", "#0"}},
    };
    for (const auto& r : refused) program += Call(r[0][0], r[1]) + PrintLastError();
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "attr.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "attr.vla", chunk.bytes, {NavyDisplayNode()});
    std::string output;
    ASSERT_EQ(RunHeadlessPlayer(dir, "attr.vla", &output), 0) << output;
    // Display: BGPic width, scale width, output device, no pointer; brush
    // 1 and the count of brushes; pointer 2 shown, a custom one; the text
    // layer's text, font name, size and type; text object 3's width, text
    // and font; font 4's size and name; sample 5's frames, pitch, the
    // count of samples and its position (not playing); memory block 6's
    // size; file 7's mode and the count of files; then the refusals
    // (an attribute a sample does not have: ERR_UNKNOWNATTR for sample 5,
    // ERR_FINDSAMPLE for the missing 9).
    EXPECT_EQ(output,
              "64\n64\n21 1 0\n-1\n20\n10\n1\n2\n2\nHello\ntopaz\n8\n9\n24\nHi!\ntopaz\n10\n"
              "Bitstream Vera Serif\n2\n22050\n1\n-1 -1\n100\n1006\n1\n1055\n1055\n1178\n1222\n1055\n1080\n1080\n1178\n");
}

TEST(GetAttributeRun, PointersAreMadeShownAndMovedInThePlayer) {
    setenv("VANTALOOM_HEADLESS", "1", 1);
    vltest::TempDir temp("vlpointerrun");
    const std::string& dir = temp.path();
    std::string program = ".line 1\n";
    program += Call("createbrush", {"#1", "#20", "#10", "#16711680"});
    program += Call("createpointer", {"#1", "#3", "#1", "#25", "#-3"});
    program += Call("createpointer", {"#2", "#3", "#1"});
    // The busy pointer under an automatic id, shown.
    program += R"(        GETGLOBAL r0 "createpointer"
        LOADNIL   r1 r1
        LOADK     r2 #36
        LOADK     r3 #1
        CALL      r0 4 2
        GETGLOBAL r1 "setpointer"
        MOVE      r2 r0
        CALL      r1 2 1
)";
    program += Call("movepointer", {"#-100000", "#-100000"});
    program += "        RETURN    r0 1\n";
    const vlasm::AsmResult chunk = vlasm::Assemble(".source \"main\"\n" + program, "pointer.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    WriteApplet(dir, "pointer.vla", chunk.bytes, {NavyDisplayNode(640, 480)});
    {
        PlayerRun run;
        ASSERT_EQ(run.Init({"-QUIET", (dir + "/pointer.vla").c_str()}), 0);
        ASSERT_EQ(RunPlayer(run.vm, run.config, run.project), 0);
        const std::vector<vlhost::HostWindow*> windows = vlhost::HostWindows();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(windows[0]->pointerKind(), vlhost::HostPointerKind::Busy);
        int x = 0, y = 0;
        vlhost::HostGetMousePos(windows[0], &x, &y);
        EXPECT_EQ(x, 312);
        EXPECT_EQ(y, 232);
        const int hot[][2] = {{19, 5}, {10, 5}};
        for (int n = 1; n <= 2; n++) {
            vlPointer* p = nullptr;
            ASSERT_EQ(FindPointer({n, nullptr}, &p), 0);
            EXPECT_EQ(p->image->object->hotX, hot[n - 1][0]);
            EXPECT_EQ(p->image->object->hotY, hot[n - 1][1]);
        }
    }
    unsetenv("VANTALOOM_HEADLESS");
}

}  // namespace
