// End to end: two built VantaloomPlayer processes, headless, talk through
// ports. One holds the port "REXX" (so it serves as the ARexx server) and
// the message port "Game", and answers commands in its OnARexx handler;
// the other runs a script there and sends commands, and prints the
// answers.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "player_process.h"
#include "support/portpeers.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// Prints "ready" once its ports exist, then one line per command; answers
// "<command>:<arguments>", and ends after the command "quit". Messages at
// "Game" are printed too.
const char kServer[] = R"(
.line 1
        GETGLOBAL r0 "createrexxport"
        LOADK     r1 "REXX"
        CALL      r0 2 1
        GETGLOBAL r0 "createport"
        LOADK     r1 "Game"
        CALL      r0 2 1
        LOADK     r0 #0
        SETGLOBAL r0 "done"

.function onarexx
.params 1
        GETTABLE  r1 r0 "command"
        GETTABLE  r2 r0 "rawargs"
        GETGLOBAL r3 "debugprint"
        LOADK     r4 "rexx"
        MOVE      r5 r1
        MOVE      r6 r2
        CALL      r3 4 1
        EQ        0 r1 "quit"
        JMP       answer
        LOADK     r3 #1
        SETGLOBAL r3 "done"
answer: MOVE      r3 r1
        LOADK     r4 ":"
        MOVE      r5 r2
        CONCAT    r3 r3 r5
        RETURN    r3 2
.end

.function onusermessage
.params 1
        GETGLOBAL r1 "debugprint"
        LOADK     r2 "game"
        GETTABLE  r3 r0 "command"
        CALL      r1 3 1
        RETURN    r0 1
.end

        CLOSURE   r0 onarexx
        SETGLOBAL r0 "onarexx"
        CLOSURE   r0 onusermessage
        SETGLOBAL r0 "onusermessage"
        GETGLOBAL r0 "installeventhandler"
        NEWTABLE  r1
        GETGLOBAL r2 "onarexx"
        SETTABLE  r1 "onarexx" r2
        GETGLOBAL r2 "onusermessage"
        SETTABLE  r1 "onusermessage" r2
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
loop:   GETGLOBAL r0 "waitevent"
        CALL      r0 1 1
        GETGLOBAL r0 "done"
        EQ        0 r0 #1
        JMP       loop
        RETURN    r0 1
)";

// Runs a script by name and as text, sends commands to "REXX" and "Game",
// printing each answer in brackets, and last the command "quit".
const char kClient[] = R"(
.line 1
        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "runrexxscript"
        LOADK     r2 "Work:greet.rexx"
        CALL      r1 2 2
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "runrexxscript"
        LOADK     r2 "say hello world"
        LOADK     r3 #1
        CALL      r1 3 2
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "sendrexxcommand"
        LOADK     r2 "REXX"
        LOADK     r3 "play level 2"
        CALL      r1 3 2
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "["
        GETGLOBAL r2 "sendrexxcommand"
        LOADK     r3 "Game"
        LOADK     r4 "pause"
        CALL      r2 3 2
        LOADK     r3 "]"
        CONCAT    r1 r1 r3
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        GETGLOBAL r1 "sendrexxcommand"
        LOADK     r2 "REXX"
        LOADK     r3 "quit now"
        CALL      r1 3 2
        CALL      r0 2 1
        RETURN    r0 1
)";

void WriteApplet(const std::string& path, const char* source) {
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + source, path);
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ArexxRun, TwoPlayersTalkThroughTheirPorts) {
    vltest::TempDir temp("vlarexxrun");
    const std::string& dir = temp.path();
    // A socket directory of the test's own, which both players use.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    WriteApplet(dir + "/server.vla", kServer);
    WriteApplet(dir + "/client.vla", kClient);

    PlayerProcess server(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "server.vla"}, "server.err");
    ASSERT_TRUE(server.WaitFor("ready\n")) << server.output() << FileText(dir + "/server.err");
    PlayerProcess client(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "client.vla"}, "client.err");
    EXPECT_EQ(client.Finish(), 0) << FileText(dir + "/client.err");
    EXPECT_EQ(server.Finish(), 0) << FileText(dir + "/server.err");
    unsetenv("XDG_RUNTIME_DIR");

    EXPECT_EQ(client.output(),
              "Work:greet.rexx:\n"
              "say:hello world\n"
              "play:level 2\n"
              "[]\n"
              "quit:now\n");
    EXPECT_EQ(server.output(),
              "ready\n"
              "rexx Work:greet.rexx \n"
              "rexx say hello world\n"
              "rexx play level 2\n"
              "game pause\n"
              "rexx quit now\n");
    EXPECT_EQ(FileText(dir + "/client.err"), "");
    EXPECT_EQ(FileText(dir + "/server.err"), "");
}

// Prints "ready", then sends a command to the port "Held".
const char kHeldSender[] = R"(
.line 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
        GETGLOBAL r0 "sendrexxcommand"
        LOADK     r1 "Held"
        LOADK     r2 "x"
        CALL      r0 3 2
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "sent"
        CALL      r0 2 1
        RETURN    r0 1
)";

// Opens the port "Slow", prints "ready" and waits for events for ever.
const char kSlowPort[] = R"(
.line 1
        GETGLOBAL r0 "createport"
        LOADK     r1 "Slow"
        CALL      r0 2 1
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ready"
        CALL      r0 2 1
loop:   GETGLOBAL r0 "waitevent"
        CALL      r0 1 1
        JMP       loop
        RETURN    r0 1
)";

TEST(ArexxRun, SigtermEndsAPlayerThatAPortPeerHolds) {
    struct Case {
        const char* what;
        const char* applet;
        // The peers, started once the player is ready; they go with the
        // returned holder.
        std::function<std::shared_ptr<void>()> peers;
        bool before;  // the peers start before the player
    } cases[] = {
        {"a command to a port whose backlog stays full", kHeldSender,
         [] {
             return std::make_shared<std::pair<vltest::StubbornPort, vltest::StubbornPort>>(
                 std::piecewise_construct, std::forward_as_tuple("REXX", vltest::StubbornPort::NeverReads),
                 std::forward_as_tuple("Held", vltest::StubbornPort::FullBacklog));
         },
         true},
        {"a sender trickling to the player's port", kSlowPort,
         [] {
             auto slow = std::make_shared<vltest::Trickler>("Slow");
             EXPECT_TRUE(slow->WaitSent(2));
             return slow;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vltest::TempDir temp("vlarexxrun");
        const std::string& dir = temp.path();
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        WriteApplet(dir + "/applet.vla", c.applet);
        std::shared_ptr<void> peers;
        if (c.before) peers = c.peers();
        PlayerProcess player(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "applet.vla"});
        ASSERT_TRUE(player.WaitFor("ready\n")) << player.output() << FileText(dir + "/stderr.txt");
        if (!c.before) peers = c.peers();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        player.Signal(SIGTERM);
        // Generous: the player ends in a moment, but would wait for the
        // peer for as long as the peer likes.
        EXPECT_EQ(player.Finish(std::chrono::seconds(20)), 0) << "the player did not end";
        EXPECT_EQ(player.output(), "ready\n");
        EXPECT_EQ(FileText(dir + "/stderr.txt"), "");
        unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
