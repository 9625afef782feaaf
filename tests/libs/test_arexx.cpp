// The ARexx library against peers of the test's own: ports of this process
// on a thread of their own ("REXX" and "Peer"), and socket ports of other
// programs played by raw connections.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "events/callbacks.h"
#include "events/test_events_fixture.h"
#include "host/rexx.h"
#include "host/sockport.h"
#include "libs/arexx.h"
#include "platform/output.h"
#include "support/portpeers.h"
#include "support/tempdir.h"

inline const auto* const kArexxInstalled = vltest::InstallBeforeTests([] {
    InstallEventSystem();
    InstallArexxLib();
});

namespace {

using vlhost::RexxMessage;

// Ports of this process on a thread of their own that answer each command
// by its first word:
//   rc <a> <b>   return code a, secondary code b
//   text <x>     the result text x
//   none         success without result text
//   hold         no answer until the test lets it go (Release)
//   break        no answer; a break for the main task
//   ask <x>      first sends x to the script's port "Mine" and answers
//                with that command's result
// and records the action word of each command.
class Peer {
public:
    Peer() {
        thread_ = std::thread([this] { Run(); });
        ready_.get_future().wait();
    }
    ~Peer() {
        stop_ = true;
        rexx_->owner()->Signal(rexx_->sigMask());
        // The thread's task goes with the thread: it stays until the
        // signal above has been given.
        signalled_.set_value();
        thread_.join();
        for (vlhost::MsgPort* p : {rexx_, peer_}) {
            vlhost::RemovePublicPort(p);
            while (vlhost::Message* m = p->Get()) vlhost::FreeRexxMessage(reinterpret_cast<RexxMessage*>(m));
            delete p;  // its thread has ended
        }
    }
    // Answers the held command now (its sender may have given it up).
    void Release() {
        release_ = true;
        rexx_->owner()->Signal(rexx_->sigMask());
    }
    std::vector<uint32_t> actions;  // read after the command came back

private:
    void Run() {
        vlhost::Task* me = vlhost::CurrentTask();
        rexx_ = vlhost::MsgPort::Create();
        peer_ = vlhost::MsgPort::Create();
        reply_ = vlhost::MsgPort::Create();
        vlhost::AddPublicPort(rexx_, "REXX");
        vlhost::AddPublicPort(peer_, "Peer");
        ready_.set_value();
        RexxMessage* held = nullptr;
        while (!stop_) {
            me->Wait(rexx_->sigMask() | peer_->sigMask());
            if (release_ && held) {
                vlhost::SetRexxResultText(held, "late", 4);
                vlhost::ReplyRexxMessage(held);
                held = nullptr;
            }
            for (vlhost::MsgPort* p : {rexx_, peer_}) {
                while (vlhost::Message* m = p->Get()) {
                    auto* msg = reinterpret_cast<RexxMessage*>(m);
                    actions.push_back(msg->action);
                    if (!Answer(msg)) held = msg;
                }
            }
        }
        if (held) vlhost::FreeRexxMessage(held);
        vlhost::MsgPort::Delete(reply_);
        signalled_.get_future().wait();
    }

    // False when the command is held.
    bool Answer(RexxMessage* msg) {
        const std::string c = msg->command;
        if (c == "hold") return false;
        if (c == "break") {
            vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
            return false;
        }
        int a = 0, b = 0;
        if (std::sscanf(c.c_str(), "rc %d %d", &a, &b) == 2) {
            msg->result1 = a;
            msg->result2 = b;
        } else if (c.rfind("text ", 0) == 0) {
            vlhost::SetRexxResultText(msg, c.c_str() + 5, c.size() - 5);
        } else if (c.rfind("ask ", 0) == 0) {
            RexxMessage* q = vlhost::NewRexxMessage(c.c_str() + 4, c.size() - 4, 0x01060000);
            q->msg.replyPort = reply_;
            vlhost::PutToPublicPort("Mine", &q->msg);
            reply_->WaitMsg();
            reply_->Get();
            vlhost::SetRexxResultText(msg, q->resultText ? q->resultText : "(none)",
                                      q->resultText ? q->resultLength : 6);
            vlhost::FreeRexxMessage(q);
        }
        vlhost::ReplyRexxMessage(msg);
        return true;
    }

    std::thread thread_;
    std::promise<void> ready_, signalled_;
    std::atomic<bool> stop_{false}, release_{false};
    vlhost::MsgPort* rexx_ = nullptr;
    vlhost::MsgPort* peer_ = nullptr;
    vlhost::MsgPort* reply_ = nullptr;
};

// A socket port of "another program": it takes one connection, reads the
// command, then closes without answering or answers late.
class SocketPeer {
public:
    explicit SocketPeer(const char* name) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path_ = vlhost::PortSocketPath(name);
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        listen(fd_, 4);
    }
    ~SocketPeer() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    // On its thread: accepts the command (a probe that only connects is
    // skipped), reads it whole, then runs then(connection).
    template <typename F>
    void Serve(F then) {
        thread_ = std::thread([this, then] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                std::string bytes;
                char buffer[256];
                for (ssize_t n; (n = read(c, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
                if (bytes.empty()) {
                    close(c);
                    continue;
                }
                then(c);
                close(c);
                return;
            }
        });
    }

private:
    int fd_ = -1;
    std::string path_;
    std::thread thread_;
};

class Arexx : public EventTest {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
        EventTest::SetUp();
        vmPushValue(h.vm(), VL_GLOBALSINDEX);
        ASSERT_EQ(h.Init(InitArexxLib), 0);
        vmSetTop(h.vm(), -2);
    }
    void TearDown() override {
        CloseArexx();
        EventTest::TearDown();
        unsetenv("XDG_RUNTIME_DIR");
    }
    vltest::TempDir runtimeDir{"vlarexx"};
};

TEST_F(Arexx, CommandsAndTheirAnswers) {
    Peer peer;
    ASSERT_EQ(CreateNamedPort("Taken"), 0);
    const std::string longName(128, 'p');
    struct Case {
        const char* command;
        std::vector<vltest::Value> args;
        int code;
        const char* answer;  // the result, or the error's text
    } cases[] = {
        {"CreateRexxPort", {longName}, ERR_WRONGUSAGE, nullptr},
        {"CreateRexxPort", {"REXX"}, ERR_PORTNOTAVAIL, "REXX"},
        {"CreateRexxPort", {"Taken"}, ERR_PORTNOTAVAIL, "Taken"},
        {"CreateRexxPort", {"Mine"}, 0, nullptr},
        {"CreateRexxPort", {"Other"}, ERR_WRONGUSAGE, nullptr},
        {"SendRexxCommand", {"Nobody", "x"}, ERR_FINDPORT, "Port \"Nobody\" could not be found!"},
        {"SendRexxCommand", {"Peer", "rc 5 10"}, ERR_REXXERR, "ARexx command failed with error 5/10!"},
        {"SendRexxCommand", {"Peer", "none"}, 0, ""},
        {"SendRexxCommand", {"Peer", "text hello"}, 0, "hello"},
        {"RunRexxScript", {"text from the server"}, 0, "from the server"},
        {"RunRexxScript", {"text as text", 1}, 0, "as text"},
    };
    for (const Case& c : cases) {
        const vltest::Result r = h.Call(c.command, c.args);
        EXPECT_EQ(r.code, c.code) << c.command << " " << r.message;
        if (c.answer == nullptr) continue;
        if (c.code == 0) EXPECT_EQ(r[0], c.answer) << c.command;
        else EXPECT_NE(r.message.find(c.answer), std::string::npos) << r.message;
    }
    // The script's file name goes as a name, a command as its text.
    ASSERT_GE(peer.actions.size(), 2u);
    EXPECT_EQ(peer.actions[peer.actions.size() - 2], 0x01020000u);
    EXPECT_EQ(peer.actions.back(), 0x01060000u);
    DeleteNamedPort();
}

TEST_F(Arexx, WithoutTheServerPortEveryCommandFails) {
    ASSERT_EQ(h.Call("CreateRexxPort", {"Mine"}).code, 0);
    EXPECT_EQ(h.Call("SendRexxCommand", {"Mine", "x"}).code, ERR_NOREXX) << "an existing port, no server";
    EXPECT_EQ(h.Call("RunRexxScript", {"x"}).code, ERR_NOREXX);
}

TEST_F(Arexx, WhileACommandWaitsTheScriptsOwnPortIsServed) {
    Peer peer;
    ASSERT_EQ(Run(Function("onarexx",
                           "GETTABLE r1 r0 \"rawargs\"\nLOADK r2 \"mine: \"\nMOVE r3 r1\nCONCAT r1 r2 r3\n"
                           "RETURN r1 2") +
                  Install({{"onarexx", "onarexx"}})),
              0);
    ASSERT_EQ(h.Call("CreateRexxPort", {"Mine"}).code, 0);
    const vltest::Result r = h.Call("SendRexxCommand", {"Peer", "ask do it"});
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r[0], "mine: it");
}

TEST_F(Arexx, MessagesAtThePublicPortAreAnsweredAsTheirSendersAsked) {
    ASSERT_EQ(Run(Function("onarexx", "LOADK r1 \"done\"\nRETURN r1 2") +
                  Function("failing", "GETGLOBAL r1 \"nosuchfunction\"\nCALL r1 1 1\nRETURN r0 1") +
                  Install({{"onarexx", "onarexx"}})),
              0);
    ASSERT_EQ(h.Call("CreateRexxPort", {"Mine"}).code, 0);
    vlhost::MsgPort* reply = vlhost::MsgPort::Create();
    auto send = [&](uint32_t action) {
        RexxMessage* m = vlhost::NewRexxMessage("go", 2, action);
        m->msg.replyPort = reply;
        EXPECT_TRUE(vlhost::PutToPublicPort("Mine", &m->msg));
        return m;
    };
    struct Case {
        uint32_t action;
        bool answered;
        const char* result;  // NULL: no result text
    } cases[] = {
        {0x01060000, true, "done"},     // a result asked for
        {0x01000000, true, nullptr},    // none asked for
        {0x01100000, false, nullptr},   // no answer at all: freed unanswered
    };
    for (const Case& c : cases) {
        send(c.action);
        vlEventDetails d{};
        EXPECT_EQ(HandleARexxMessages(h.vm(), 1, 0, &d), 0);
        vmSetTop(h.vm(), 0);
        vlhost::Message* back = reply->Get();
        EXPECT_EQ(back != nullptr, c.answered) << std::hex << c.action;
        if (!back) continue;
        auto* answer = reinterpret_cast<RexxMessage*>(back);
        EXPECT_EQ(answer->result1, 0);
        EXPECT_STREQ(answer->resultText, c.result);
        vlhost::FreeRexxMessage(answer);
    }
    // A handler that fails answers with return code 10 and its error (here:
    // it calls a function that does not exist).
    ASSERT_EQ(Run(Install({{"onarexx", "failing"}})), 0);
    send(0x01060000);
    vlEventDetails d{};
    EXPECT_EQ(HandleARexxMessages(h.vm(), 1, 0, &d), ERR_FUNCDECLA);
    vmSetTop(h.vm(), 0);
    auto* failed = reinterpret_cast<RexxMessage*>(reply->Get());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->result1, 10);
    EXPECT_EQ(failed->result2, ERR_FUNCDECLA);
    EXPECT_EQ(failed->resultText, nullptr);
    vlhost::FreeRexxMessage(failed);
    vlhost::MsgPort::Delete(reply);
}

TEST_F(Arexx, ABreakEndsTheWaitAndTheLateAnswerIsDiscarded) {
    Peer peer;
    EXPECT_EQ(h.Call("SendRexxCommand", {"Peer", "break"}).code, ERR_USERABORT);
    AbortRequested.store(0);
    peer.Release();  // its answer finds nobody waiting
    // The same over a connection: the answer that comes after the break is
    // lost with the connection.
    SocketPeer late("Late");
    std::promise<void> asked;
    std::promise<void> broken;
    late.Serve([&](int c) {
        asked.set_value();
        broken.get_future().wait();
        const char answer[] = "VLPR\0\0\0\0\0\0\0\0\1late";
        send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
    });
    std::thread breaker([&] {
        asked.get_future().wait();
        vlPlatform.mainTask->Signal(vlhost::SIGF_CTRL_C);
    });
    EXPECT_EQ(h.Call("SendRexxCommand", {"Late", "x"}).code, ERR_USERABORT);
    broken.set_value();
    breaker.join();
}

// A command to another program: its answer at once (which the main task
// reads itself), late (which the host's reading thread reads), and one that
// needs the script's own port served while it waits.
TEST_F(Arexx, AnswersOfOtherProgramsSoonerOrLater) {
    Peer peer;
    ASSERT_EQ(Run(Function("onarexx", "LOADK r1 \"mine\"\nRETURN r1 2") + Install({{"onarexx", "onarexx"}})), 0);
    ASSERT_EQ(h.Call("CreateRexxPort", {"Mine"}).code, 0);
    const auto answer = [](int c, const std::string& text) {
        const std::string bytes = std::string("VLPR\0\0\0\0\0\0\0\0\1", 13) + text;
        send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    struct Case {
        const char* name;
        int delayMs;     // before the answer
        bool askScript;  // the answer is the script's own answer to a command
        const char* result;
    } cases[] = {
        {"Soon", 0, false, "soon"},
        {"Later", 50, false, "later"},
        {"Asking", 0, true, "mine"},
    };
    for (const Case& c : cases) {
        SocketPeer other(c.name);
        other.Serve([&](int connection) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            if (!c.askScript) {
                answer(connection, c.result);
                return;
            }
            vlhost::MsgPort* reply = vlhost::MsgPort::Create();
            RexxMessage* q = vlhost::NewRexxMessage("q", 1, 0x01060000);
            q->msg.replyPort = reply;
            EXPECT_TRUE(vlhost::PutToPublicPort("Mine", &q->msg));
            reply->WaitMsg();
            reply->Get();
            answer(connection, q->resultText != nullptr ? q->resultText : "");
            vlhost::FreeRexxMessage(q);
            vlhost::MsgPort::Delete(reply);
        });
        const vltest::Result r = h.Call("SendRexxCommand", {c.name, "x"});
        EXPECT_EQ(r.code, 0) << c.name << " " << r.message;
        EXPECT_EQ(r[0], c.result) << c.name;
    }
}

TEST_F(Arexx, AReceiverThatGoesAwayWithoutAnsweringIsAMissingPort) {
    Peer peer;
    SocketPeer gone("Gone");
    gone.Serve([](int) {});
    const vltest::Result r = h.Call("SendRexxCommand", {"Gone", "x"});
    EXPECT_EQ(r.code, ERR_FINDPORT);
    EXPECT_NE(r.message.find("\"Gone\""), std::string::npos) << r.message;
}

TEST_F(Arexx, APortThatDoesNotTakeTheCommandIsMissingAndABreakEndsTheWait) {
    using vltest::StubbornPort;
    Peer peer;
    const std::string command(8 << 20, 'c');
    struct Case {
        StubbornPort::Kind peer;
        bool breakIt;  // else the send deadline ends the wait
        int code;
    } cases[] = {
        {StubbornPort::FullBacklog, false, ERR_FINDPORT},
        {StubbornPort::FullBacklog, true, ERR_USERABORT},
        {StubbornPort::NeverReads, false, ERR_FINDPORT},
        {StubbornPort::NeverReads, true, ERR_USERABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer == StubbornPort::FullBacklog ? "full backlog" : "never reads");
        StubbornPort stubborn("Stubborn", c.peer);
        vltest::SendEnding ending(vlPlatform.mainTask, c.breakIt ? vlhost::SIGF_CTRL_C : 0);
        const vltest::Result r = h.Call("SendRexxCommand", {"Stubborn", command});
        ending.Join();
        EXPECT_EQ(r.code, c.code) << r.message;
        if (c.code == ERR_FINDPORT) {
            EXPECT_NE(r.message.find("\"Stubborn\""), std::string::npos) << r.message;
        }
        AbortRequested.store(0);  // an error ends the run, a break too
        EXPECT_FALSE(stubborn.gaveIn()) << "the command waited until the peer gave in";
    }
    // The look-up of a name does not wait for a port whose backlog is full.
    StubbornPort stubborn("Stubborn", StubbornPort::FullBacklog);
    const vltest::Result r = h.Call("CreateRexxPort", {"Stubborn"});
    EXPECT_EQ(r.code, ERR_PORTNOTAVAIL) << r.message;
    EXPECT_FALSE(stubborn.gaveIn());
}

}  // namespace
