/*
 * Checks text output and message ports against real streams, ports and threads. Output goes to the
 * target chosen with SetOutputTarget: standard output, the error stream, or a named port, for
 * which some tests run a debugger thread inside the process. Other tests send text straight to
 * ports, in this process and over the socket, and compare the returned code, the name left in
 * ErrorStringBuffer and the texts that arrived. The output target outlives a single call, so the
 * fixture closes it after each test. Helper threads are joined before the ports they use are
 * deleted.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "host/port.h"
#include "host/sockport.h"
#include "platform/attrs.h"
#include "platform/output.h"
#include "platform/wait.h"
#include "platform_fixture.h"
#include "support/portpeers.h"
#include "vm/errcodes.h"

namespace {

class Output : public PlatformTest {
protected:
    // Runs even when an assertion ends a test early, so an open target does not carry over into
    // the next test.
    void TearDown() override {
        CloseOutputTarget();
        PlatformTest::TearDown();
    }
};

TEST_F(Output, TextIsFormattedOnceAndPrintedWhole) {
    SetOutputTarget("@stdout");
    // The last letter differs from the rest, so a text cut short or joined wrongly shows up in the
    // comparison.
    std::string long3000(3000, 'a');
    long3000[2999] = 'z';
    testing::internal::CaptureStdout();
    // The percent signs come in through an argument. A second pass through the formatter would
    // take them as conversions that have no values.
    ShowMessage("%s|", "100% sure, %d %s %n");
    ShowMessage("%s\n", long3000.c_str());
    // This number is -(2^53 + 1), which a double cannot hold; the 7 behind it shows that the next
    // argument is still found after a 64-bit one.
    ShowMessage("%" PRId64 " %d\n", INT64_C(-9007199254740993), 7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "100% sure, %d %s %n|" + long3000 + "\n-9007199254740993 7\n");
    // Follows the end of the last text: 1 here after a newline, 0 further down after a text
    // without one.
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_OUTPUT_LINEFEED), 1);
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_OUTPUT_CONSOLE), 0);
    testing::internal::CaptureStdout();
    ShowMessageText("no line feed %s");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no line feed %s");
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_OUTPUT_LINEFEED), 0);
}

TEST_F(Output, ConsoleIsTheErrorStreamUntilItCloses) {
    EXPECT_EQ(OpenOutputConsole(), 0);
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_OUTPUT_CONSOLE), 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ShowMessage("to console\n");
    CloseOutputConsole();
    ShowMessage("to stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to console\n");
}

TEST_F(Output, SerialOutputGoesToTheErrorStream) {
    SetOutputTarget("@serial");
    testing::internal::CaptureStderr();
    ShowMessage("%d%%\n", 50);
    CloseOutputConsole();  // serial output stays
    ShowMessage("again\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "50%\nagain\n");
}

// A debugger inside the process: a public port on its own thread that
// answers every message it takes, or keeps the first one unanswered.
struct Debugger {
    // Created by the debugger's own thread and deleted by StopDebugger once that thread has ended.
    vlhost::MsgPort* port = nullptr;
    std::thread thread;
    // Written on the debugger's thread and read by the tests only after the join, so it needs no
    // lock.
    std::string texts;
    std::string sender;
    vlhost::Message* held = nullptr;
    // Fulfilled once the port is public. A test waits for it before it names the port as its
    // target.
    std::promise<void> ready;
};

// The thread ends after exactly this many messages. If a test sends fewer, the thread stays in
// WaitMsg and the join never returns.
void RunDebugger(Debugger* d, int messages, bool holdFirst) {
    d->thread = std::thread([d, messages, holdFirst] {
        d->port = vlhost::MsgPort::Create();
        vlhost::AddPublicPort(d->port, "TestDebugger");
        d->ready.set_value();
        for (int i = 0; i < messages; ++i) {
            d->port->WaitMsg();
            vlhost::Message* m = d->port->Get();
            auto* dm = reinterpret_cast<vlDebugMessage*>(m);
            // Everything needed is copied before the reply, because the answer hands the message
            // back to its sender.
            d->sender = dm->sender;
            d->texts.append(dm->text, dm->length);
            if (holdFirst && i == 0) d->held = m;
            else vlhost::ReplyMsg(m);
        }
    });
}

void StopDebugger(Debugger* d) {
    // A test may have joined the thread itself already, so only a joinable one is joined here.
    if (d->thread.joinable()) d->thread.join();
    vlhost::RemovePublicPort(d->port);
    delete d->port;  // its owner thread has ended
}

TEST_F(Output, DebugPortGetsEveryTextAndEachIsAnswered) {
    Debugger d;
    RunDebugger(&d, 2, false);
    d.ready.get_future().wait();
    SetOutputTarget("@rexx:TestDebugger");
    EXPECT_EQ(GetPlatformAttr(nullptr, PATTR_OUTPUT_CONSOLE), 1);
    ShowMessage("first %s\n", "%x");
    ShowMessage("second\n");
    StopDebugger(&d);
    CloseOutputTarget();  // collects the last answer
    EXPECT_EQ(d.texts, "first %x\nsecond\n");
    EXPECT_EQ(d.sender, "Vantaloom");
}

TEST_F(Output, DebuggerThatDoesNotAnswerIsGivenUpAfterTheTimeout) {
    Debugger d;
    RunDebugger(&d, 1, true);
    d.ready.get_future().wait();
    SetOutputTarget("@rexx:TestDebugger");
    ShowMessage("held\n");
    std::thread clock([] {
        // Time moves only once the sender has a timer pending. After 1999999 microseconds that
        // timer must still be there, and one more ends the wait, so the timeout is exactly two
        // seconds.
        vlhost::TimerWaitPending(1);
        vlhost::VirtualClockAdvance(1999999);
        EXPECT_EQ(vlhost::TimerPendingCount(), 1u) << "still waiting a microsecond early";
        vlhost::VirtualClockAdvance(1);
    });
    // The second text waits for the first answer, which never comes.
    ShowMessage("never sent\n");
    clock.join();
    // The clock thread has ended and nobody advances the time any more, so this call must return
    // without waiting for an answer again.
    ShowMessage("no longer sent either\n");
    d.thread.join();
    EXPECT_TRUE(d.port->Empty());
    StopDebugger(&d);
    EXPECT_EQ(d.texts, "held\n");
    // A late answer frees the message that was given up.
    vlhost::ReplyMsg(d.held);
}

TEST_F(Output, MissingAndOwnPortsAreErrors) {
    EXPECT_EQ(SendPortMessage("No Such Port", "hello"), ERR_FINDPORT);
    EXPECT_STREQ(ErrorStringBuffer, "No Such Port");
    ASSERT_EQ(CreateNamedPort("MyScript"), 0);
    EXPECT_EQ(SendPortMessage("MyScript", "x"), ERR_WRONGUSAGE);

    vlhost::MsgPort* other = vlhost::MsgPort::Create();
    ASSERT_TRUE(vlhost::AddPublicPort(other, "Taken"));
    EXPECT_EQ(CreateNamedPort("Taken"), ERR_PORTNOTAVAIL);
    EXPECT_STREQ(ErrorStringBuffer, "Taken");
    ASSERT_EQ(SendPortMessage("Taken", "to another port"), 0);
    // The receiver owns a text message it takes off a port and has to free it with
    // FreeTextMessage.
    auto* m = reinterpret_cast<vlhost::TextMessage*>(other->Get());
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->text, "to another port");
    vlhost::FreeTextMessage(m);
    vlhost::MsgPort::Delete(other);
}

TEST_F(Output, TextFromAnotherProcessArrivesOnTheScriptPort) {
    // The space, slashes and dots would matter if the name were used unchanged as a file path.
    ASSERT_EQ(CreateNamedPort("Script Port/../1"), 0);
    // Another program's port of the same name answers on the socket.
    EXPECT_TRUE(vlhost::RemotePortExists("Script Port/../1"));
    std::thread sender([] {
        // A separate client of the socket, as another program uses it.
        EXPECT_EQ(vlhost::RemoteSend("Script Port/../1", vlhost::MSGKIND_TEXT, "from afar 100%", 14, nullptr),
                  vlhost::RemoteSendResult::Sent);
    });
    uint32_t got = WaitSignals(nullptr, 0);
    sender.join();
    EXPECT_TRUE(got & ScriptPortWaitMask());
    char* buffer;
    size_t length;
    ASSERT_NE(GetUserPortMessage(&buffer, &length), nullptr);
    // The buffer holds "x", a zero byte, the text and its closing zero, so 14 characters give a
    // length of 1 + 1 + 14 + 1 = 17. The caller frees it.
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(buffer[1], '\0');
    EXPECT_STREQ(buffer + 2, "from afar 100%");
    EXPECT_EQ(length, 14u + 3);
    FreeMemory(buffer);
    EXPECT_EQ(GetUserPortMessage(&buffer, &length), nullptr);

    EXPECT_EQ(CreateNamedPort("Script Port/../1"), 0) << "replacing one's own port is allowed";
    DeleteNamedPort();
    EXPECT_FALSE(vlhost::RemotePortExists("Script Port/../1"));
}

TEST_F(Output, AnotherProgramsPortThatDoesNotTakeTheTextHoldsNothing) {
    using vltest::StubbornPort;
    // Eight megabytes, meant to be more than the connection takes in while the peer does not read.
    const std::string text(8 << 20, 's');
    struct Case {
        StubbornPort::Kind peer;
        bool debugOutput;  // else SendMessage
        bool breakIt;      // else the send deadline ends the wait
    } cases[] = {
        {StubbornPort::FullBacklog, false, false}, {StubbornPort::FullBacklog, false, true},
        {StubbornPort::NeverReads, false, false},  {StubbornPort::NeverReads, false, true},
        {StubbornPort::FullBacklog, true, false},  {StubbornPort::FullBacklog, true, true},
        {StubbornPort::NeverReads, true, false},   {StubbornPort::NeverReads, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peer == StubbornPort::FullBacklog ? "full backlog" : "never reads") +
                     (c.debugOutput ? ", debug output" : ", SendMessage") + (c.breakIt ? ", break" : ""));
        StubbornPort stubborn("Stubborn", c.peer);
        // Has to be set up before the send, which blocks this thread until the break or the
        // deadline ends it.
        vltest::SendEnding ending(vlPlatform.mainTask, c.breakIt ? vlhost::SIGF_QUIT : 0);
        if (c.debugOutput) {
            SetOutputTarget("@rexx:Stubborn");
            ShowMessageText(text.c_str());
        } else {
            const int code = SendPortMessage("Stubborn", text.c_str());
            // A peer that runs out the deadline is reported like a port that does not exist, with
            // its name as the error text.
            EXPECT_EQ(code, c.breakIt ? ERR_USERABORT : ERR_FINDPORT);
            if (code == ERR_FINDPORT) {
                EXPECT_STREQ(ErrorStringBuffer, "Stubborn");
            }
        }
        ending.Join();
        EXPECT_EQ(AbortRequested.load(), c.breakIt ? 1 : 0);
        // A break leaves this flag set; without the reset it would still be 1 in the next case.
        AbortRequested.store(0);
        EXPECT_FALSE(stubborn.gaveIn()) << "the sender waited until the peer gave in";
        CloseOutputTarget();
    }
}

// Another program's port that holds as many bytes as it may refuses the
// next text: SendMessage then fails, and every text it reported sent is on
// the port.
TEST_F(Output, ATextThePortRefusesIsNotReportedSent) {
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::PortListener::Status status;
    auto listener = vlhost::PortListener::Start("Full", port, &status);
    ASSERT_TRUE(listener);
    const std::string text(vlhost::kMaxPortTextBytes, 'f');
    // The loop sends one text more than fits. With room for 4, texts 1 to 4 return 0 and the fifth
    // returns ERR_FINDPORT.
    const size_t room = vlhost::kMaxPortBytes / text.size();
    for (size_t i = 0; i <= room; i++) {
        const int code = SendPortMessage("Full", text.c_str());
        EXPECT_EQ(code, i < room ? 0 : ERR_FINDPORT) << "text " << i + 1;
        if (code == ERR_FINDPORT) {
            EXPECT_STREQ(ErrorStringBuffer, "Full");
        }
    }
    size_t arrived = 0;
    while (vlhost::Message* m = port->Get()) {
        arrived++;
        vlhost::FreeTextMessage(reinterpret_cast<vlhost::TextMessage*>(m));
    }
    EXPECT_EQ(arrived, room);
    // Emptied, the port takes texts again.
    EXPECT_EQ(SendPortMessage("Full", "again"), 0);
    auto* again = reinterpret_cast<vlhost::TextMessage*>(port->Get());
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->text, "again");
    vlhost::FreeTextMessage(again);
    // The listener puts texts on the port, so it has to stop before the port is deleted.
    listener.reset();
    vlhost::MsgPort::Delete(port);
}

TEST_F(Output, ReplacingThePortDropsItsMessages) {
    ASSERT_EQ(CreateNamedPort("First"), 0);
    // Joined at once, so the text is already waiting on the first port when the second one
    // replaces it.
    std::thread([] {
        ASSERT_EQ(vlhost::RemoteSend("First", vlhost::MSGKIND_TEXT, "pending", 7, nullptr),
                  vlhost::RemoteSendResult::Sent);
    }).join();
    ASSERT_EQ(SendPortMessage("First", "x"), ERR_WRONGUSAGE);
    ASSERT_EQ(CreateNamedPort("Second"), 0);
    char* buffer;
    size_t length;
    EXPECT_EQ(GetUserPortMessage(&buffer, &length), nullptr);
    // The old name is gone, so the error changes from ERR_WRONGUSAGE for one's own port to
    // ERR_FINDPORT.
    EXPECT_EQ(SendPortMessage("First", "x"), ERR_FINDPORT);
}

}  // namespace
