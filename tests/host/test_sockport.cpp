#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/port.h"
#include "host/rexx.h"
#include "host/sockport.h"
#include "host/task.h"
#include "support/portpeers.h"
#include "support/tempdir.h"

namespace {

// Points the socket directory at a fresh private place for each test, and
// gives every port connection a deadline far beyond what any machine takes
// (kWidePortDeadlineMs): a test shortens only the deadline it checks.
constexpr int kWidePortDeadlineMs = 600000;
class SocketPorts : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
        vlhost::SetPortDeadlines({kWidePortDeadlineMs, kWidePortDeadlineMs, kWidePortDeadlineMs});
    }
    void TearDown() override {
        vlhost::SetPortDeadlines({});
        unsetenv("XDG_RUNTIME_DIR");
    }
    vltest::TempDir temp{"vlhosttest"};
    std::string base = temp.path();
};

// A port of this process's own, as another program sees it.
struct ListeningPort {
    explicit ListeningPort(const char* name) {
        vlhost::PortListener::Status status;
        listener = vlhost::PortListener::Start(name, port, &status);
        EXPECT_TRUE(listener) << static_cast<int>(status);
    }
    ~ListeningPort() {
        listener.reset();
        while (vlhost::Message* m = port->Get()) {
            if (m->kind == vlhost::MSGKIND_REXX) vlhost::FreeRexxMessage(reinterpret_cast<vlhost::RexxMessage*>(m));
            else vlhost::FreeTextMessage(reinterpret_cast<vlhost::TextMessage*>(m));
        }
        vlhost::MsgPort::Delete(port);
    }
    // The next message, waited for at most a generous while; nullptr when
    // none came.
    vlhost::Message* Next() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            if (vlhost::Message* m = port->Get()) return m;
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    vlhost::RexxMessage* NextCommand() { return reinterpret_cast<vlhost::RexxMessage*>(Next()); }
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    std::unique_ptr<vlhost::PortListener> listener;
};

// A connection that sent a whole request to the port of name.
int SendRaw(const std::string& name, char kind, const std::string& text) {
    const int fd = vltest::ConnectToPort(name);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(vltest::SendRequestBytes(fd, vltest::PortRequest(kind, name, text)));
    return fd;
}

TEST_F(SocketPorts, DirectoryIsPrivateAndAnOpenOneIsRefused) {
    std::string dir = vlhost::PortDirectory();
    ASSERT_EQ(dir, base + "/vantaloom");
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Anything else there gives way to a folder of the user's own
    // (test_userdir.cpp).
    chmod(dir.c_str(), 0755);
    testing::internal::CaptureStderr();
    const std::string standIn = vlhost::PortDirectory();
    EXPECT_EQ(standIn.rfind(dir + ".", 0), 0u) << standIn;
    rmdir(dir.c_str());
    ASSERT_EQ(symlink("/tmp", dir.c_str()), 0);
    EXPECT_EQ(vlhost::PortDirectory(), standIn) << "a symbolic link is not the private directory";
    testing::internal::GetCapturedStderr();
    unlink(dir.c_str());
}

// Another user can take the ports' folder and fill its parent with decoys
// named like stand-ins, and each look for the stand-in reads the whole
// parent: it is looked for once per run, not at every port operation.
TEST_F(SocketPorts, TheStandInIsFoundOncePerRun) {
    const std::string expected = base + "/vantaloom";
    ASSERT_EQ(mkdir(expected.c_str(), 0700), 0);
    ASSERT_EQ(chown(expected.c_str(), 12345, 12345), 0);
    testing::internal::CaptureStderr();
    const std::string standIn = vlhost::PortDirectory();
    ASSERT_EQ(standIn.rfind(expected + ".", 0), 0u) << standIn;
    // A folder of the user's own that sorts first would be taken by a new
    // look.
    const std::string first = expected + ".000000";
    ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
    EXPECT_FALSE(vlhost::RemotePortExists("nobody"));
    EXPECT_EQ(vlhost::PortDirectory(), standIn);
    // One that is no longer the user's own is looked for again.
    ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);
    EXPECT_EQ(vlhost::PortDirectory(), first);
    testing::internal::GetCapturedStderr();
}

TEST(SocketPortNames, NoNameLeavesTheDirectory) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"MYPORT", "p-MYPORT"},
        {"../../etc/x", "p-%2E%2E%2F%2E%2E%2Fetc%2Fx"},
        {"a.b c", "p-a%2Eb%20c"},
        {"", "p-"},
        {"100%", "p-100%25"},
    };
    for (const Case& c : cases) EXPECT_EQ(vlhost::PortFileName(c.name, 100), c.file) << c.name;

    std::string longName(200, '/');
    std::string f = vlhost::PortFileName(longName, 60);
    EXPECT_LE(f.size(), 60u);
    EXPECT_EQ(f.find('/'), std::string::npos);
    EXPECT_NE(vlhost::PortFileName(longName + "x", 60), f) << "shortened names keep a hash of the whole name";
}

TEST_F(SocketPorts, TextArrivesOnTheListeningPortAndStaleSocketsAreReplaced) {
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::PortListener::Status status;
    auto listener = vlhost::PortListener::Start("Receiver", port, &status);
    ASSERT_TRUE(listener) << static_cast<int>(status);
    EXPECT_TRUE(vlhost::RemotePortExists("Receiver"));

    vlhost::PortListener::Status second;
    EXPECT_FALSE(vlhost::PortListener::Start("Receiver", port, &second));
    EXPECT_EQ(second, vlhost::PortListener::Status::NameInUse);

    int ack = -1;
    ASSERT_EQ(vlhost::RemoteSend("Receiver", vlhost::MSGKIND_TEXT, "hello", 5, &ack),
              vlhost::RemoteSendResult::Sent);
    auto* msg = reinterpret_cast<vlhost::TextMessage*>(port->WaitMsg());
    port->Get();
    EXPECT_STREQ(msg->text, "hello");
    EXPECT_TRUE(vlhost::AwaitRemoteAck(ack, 5000));
    vlhost::FreeTextMessage(msg);

    listener.reset();
    EXPECT_FALSE(vlhost::RemotePortExists("Receiver"));
    EXPECT_EQ(vlhost::RemoteSend("Receiver", vlhost::MSGKIND_TEXT, "x", 1, nullptr),
              vlhost::RemoteSendResult::NoPort);

    // A socket file left by a program that ended does not block the name.
    std::string path = vlhost::PortSocketPath("Receiver");
    {
        auto stale = vlhost::PortListener::Start("Receiver", port, &status);
        ASSERT_TRUE(stale);
        std::string keep = path + ".keep";
        ASSERT_EQ(link(path.c_str(), keep.c_str()), 0);
        stale.reset();
        ASSERT_EQ(rename(keep.c_str(), path.c_str()), 0);
    }
    listener = vlhost::PortListener::Start("Receiver", port, &status);
    EXPECT_TRUE(listener);
    listener.reset();
    vlhost::MsgPort::Delete(port);
}

TEST_F(SocketPorts, ACommandIsAnsweredOnItsConnection) {
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::MsgPort* reply = vlhost::MsgPort::Create();
    vlhost::PortListener::Status status;
    auto listener = vlhost::PortListener::Start("Answerer", port, &status);
    ASSERT_TRUE(listener);
    const std::string longAnswer(100000, 'a');
    struct Case {
        const char* command;
        int32_t rc1, rc2;
        const char* result;  // NULL: none
    } cases[] = {{"with text", 0, 0, "the answer"},
                 {"failing", 5, 10, nullptr},
                 {"", 0, 0, ""},
                 {"long answer", 0, 0, longAnswer.c_str()}};
    for (const Case& c : cases) {
        vlhost::RexxMessage* msg = vlhost::NewRexxMessage(c.command, std::strlen(c.command), 0x01060000);
        msg->msg.replyPort = reply;
        vlhost::RemoteSendResult sent;
        auto call = vlhost::RemoteRexxCall::Start("Answerer", msg, &sent);
        ASSERT_TRUE(call);
        // The receiving side.
        auto* got = reinterpret_cast<vlhost::RexxMessage*>(port->WaitMsg());
        port->Get();
        EXPECT_EQ(got->msg.kind, vlhost::MSGKIND_REXX);
        EXPECT_EQ(got->action, 0x01060000u);
        EXPECT_STREQ(got->command, c.command);
        got->result1 = c.rc1;
        got->result2 = c.rc2;
        if (c.result) vlhost::SetRexxResultText(got, c.result, std::strlen(c.result));
        vlhost::ReplyRexxMessage(got);
        // The sending side.
        reply->WaitMsg();
        ASSERT_TRUE(reply->Remove(&msg->msg));
        call.reset();
        EXPECT_FALSE(msg->peerGone);
        EXPECT_EQ(msg->result1, c.rc1);
        EXPECT_EQ(msg->result2, c.rc2);
        EXPECT_STREQ(msg->resultText, c.result);
        vlhost::FreeRexxMessage(msg);
    }
    // A receiver that frees the command unanswered closes the connection.
    vlhost::RexxMessage* msg = vlhost::NewRexxMessage("x", 1, 0x01060000);
    msg->msg.replyPort = reply;
    vlhost::RemoteSendResult sent;
    auto call = vlhost::RemoteRexxCall::Start("Answerer", msg, &sent);
    ASSERT_TRUE(call);
    vlhost::FreeRexxMessage(reinterpret_cast<vlhost::RexxMessage*>(port->WaitMsg()));
    port->Get();
    reply->WaitMsg();
    ASSERT_TRUE(reply->Remove(&msg->msg));
    call.reset();
    EXPECT_TRUE(msg->peerGone);
    vlhost::FreeRexxMessage(msg);

    // Two commands under way at once, answered in the other order.
    vlhost::RexxMessage* sentMsgs[2];
    std::unique_ptr<vlhost::RemoteRexxCall> calls[2];
    for (int i = 0; i < 2; i++) {
        sentMsgs[i] = vlhost::NewRexxMessage(i == 0 ? "first" : "second", i == 0 ? 5 : 6, 0x01060000);
        sentMsgs[i]->msg.replyPort = reply;
        calls[i] = vlhost::RemoteRexxCall::Start("Answerer", sentMsgs[i], &sent);
        ASSERT_TRUE(calls[i]);
    }
    vlhost::RexxMessage* received[2];
    for (auto*& r : received) {
        r = reinterpret_cast<vlhost::RexxMessage*>(port->WaitMsg());
        port->Get();
    }
    for (int i = 1; i >= 0; i--) {
        vlhost::SetRexxResultText(received[i], received[i]->command, received[i]->commandLength);
        vlhost::ReplyRexxMessage(received[i]);
        reply->WaitMsg();
        auto* back = reinterpret_cast<vlhost::RexxMessage*>(reply->Get());
        ASSERT_TRUE(back == sentMsgs[0] || back == sentMsgs[1]);
        EXPECT_STREQ(back->resultText, back->command);
    }
    for (int i = 0; i < 2; i++) {
        calls[i].reset();
        vlhost::FreeRexxMessage(sentMsgs[i]);
    }
    // No port of that name.
    msg = vlhost::NewRexxMessage("x", 1, 0x01060000);
    EXPECT_FALSE(vlhost::RemoteRexxCall::Start("Nobody", msg, &sent));
    EXPECT_EQ(sent, vlhost::RemoteSendResult::NoPort);
    vlhost::FreeRexxMessage(msg);

    listener.reset();
    vlhost::MsgPort::Delete(reply);
    vlhost::MsgPort::Delete(port);
}

// A sender may read a command's answer on its own thread before it hands
// the call to the host's reading thread; a call given up unanswered comes
// back as from a receiver that went away.
TEST_F(SocketPorts, ASenderReadsTheAnswerItselfUntilItHandsTheCallOver) {
    ListeningPort answerer("Answerer");
    vlhost::MsgPort* reply = vlhost::MsgPort::Create();
    const auto send = [&](const char* text, std::unique_ptr<vlhost::RemoteRexxCall>* call) {
        vlhost::RexxMessage* msg = vlhost::NewRexxMessage(text, std::strlen(text), 0x01060000);
        msg->msg.replyPort = reply;
        vlhost::RemoteSendResult sent;
        *call = vlhost::RemoteRexxCall::Start("Answerer", msg, &sent, false);
        EXPECT_TRUE(*call);
        return msg;
    };
    const auto answer = [&](const char* result) {
        vlhost::RexxMessage* got = answerer.NextCommand();
        ASSERT_NE(got, nullptr);
        vlhost::SetRexxResultText(got, result, std::strlen(result));
        vlhost::ReplyRexxMessage(got);
    };
    // Read on this thread.
    std::unique_ptr<vlhost::RemoteRexxCall> call;
    vlhost::RexxMessage* msg = send("one", &call);
    EXPECT_FALSE(call->Read()) << "nothing came yet";
    answer("first");
    for (pollfd p = {call->fd(), POLLIN, 0}; !call->Read();) poll(&p, 1, 1000);
    EXPECT_TRUE(reply->Remove(&msg->msg));
    call.reset();
    EXPECT_FALSE(msg->peerGone);
    EXPECT_STREQ(msg->resultText, "first");
    vlhost::FreeRexxMessage(msg);
    // Handed over before the answer came: the reading thread replies.
    msg = send("two", &call);
    call->Follow();
    EXPECT_FALSE(call->Read()) << "the reading thread has it";
    answer("second");
    reply->WaitMsg();
    EXPECT_TRUE(reply->Remove(&msg->msg));
    call.reset();
    EXPECT_STREQ(msg->resultText, "second");
    vlhost::FreeRexxMessage(msg);
    // Given up: replied as unanswered.
    msg = send("three", &call);
    call.reset();
    EXPECT_TRUE(reply->Remove(&msg->msg));
    EXPECT_TRUE(msg->peerGone);
    vlhost::FreeRexxMessage(msg);
    vlhost::MsgPort::Delete(reply);
}

// A port found live is taken as live without a connection only while its
// program runs and its socket file is the same file.
TEST_F(SocketPorts, APortFoundLiveIsLookedAtAgainWhenItsProgramEnds) {
    const std::string path = vlhost::PortSocketPath("Elsewhere");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another program that listens on the port's socket.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) _exit(1);
        const char one = 1;
        if (write(ready[1], &one, 1) != 1) _exit(1);
        for (;;) pause();
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_TRUE(vlhost::RemotePortExists("Elsewhere"));
    EXPECT_TRUE(vlhost::RemotePortExists("Elsewhere")) << "known live";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the ended program left its socket file";
    EXPECT_FALSE(vlhost::RemotePortExists("Elsewhere"));
    // A port of this program takes the name again.
    ListeningPort again("Elsewhere");
    EXPECT_TRUE(vlhost::RemotePortExists("Elsewhere"));
}

TEST_F(SocketPorts, ATextBeyondTheLimitIsNotTaken) {
    vlhost::MsgPort* port = vlhost::MsgPort::Create();
    vlhost::PortListener::Status status;
    auto listener = vlhost::PortListener::Start("Bounded", port, &status);
    ASSERT_TRUE(listener);
    for (size_t size : {vlhost::kMaxPortTextBytes + 1, vlhost::kMaxPortTextBytes}) {
        const std::string text(size, 'x');
        int ack = -1;
        // The receiver may close before the last bytes are written.
        const vlhost::RemoteSendResult sent =
            vlhost::RemoteSend("Bounded", vlhost::MSGKIND_TEXT, text.data(), text.size(), &ack);
        EXPECT_NE(sent, vlhost::RemoteSendResult::NoPort);
        const bool taken = sent == vlhost::RemoteSendResult::Sent && vlhost::AwaitRemoteAck(ack, 20000);
        EXPECT_EQ(taken, size == vlhost::kMaxPortTextBytes) << size;
    }
    auto* msg = reinterpret_cast<vlhost::TextMessage*>(port->Get());
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->textLength, vlhost::kMaxPortTextBytes);
    vlhost::FreeTextMessage(msg);
    EXPECT_TRUE(port->Empty());
    listener.reset();
    vlhost::MsgPort::Delete(port);
}

TEST_F(SocketPorts, ASenderWaitsForAPortNoLongerThanItsDeadlineOrABreak) {
    using vltest::StubbornPort;
    vlhost::Task* me = vlhost::CurrentTask();
    const std::string text(8 << 20, 't');
    struct Case {
        StubbornPort::Kind peer;
        bool breakIt;  // else the deadline ends the wait
        vlhost::RemoteSendResult result;
    } cases[] = {
        {StubbornPort::FullBacklog, false, vlhost::RemoteSendResult::Failed},
        {StubbornPort::FullBacklog, true, vlhost::RemoteSendResult::Broken},
        {StubbornPort::NeverReads, false, vlhost::RemoteSendResult::Failed},
        {StubbornPort::NeverReads, true, vlhost::RemoteSendResult::Broken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer == StubbornPort::FullBacklog ? "full backlog" : "never reads");
        StubbornPort peer("Stubborn", c.peer);
        EXPECT_TRUE(vlhost::RemotePortExists("Stubborn")) << "the look-up waits for nothing";
        vltest::SendEnding ending(me, c.breakIt ? vlhost::SIGF_QUIT : 0);
        EXPECT_EQ(vlhost::RemoteSend("Stubborn", vlhost::MSGKIND_TEXT, text.data(), text.size(), nullptr), c.result);
        ending.Join();
        EXPECT_EQ(me->SetSignal(0, vlhost::SIGF_QUIT) & vlhost::SIGF_QUIT, c.breakIt ? vlhost::SIGF_QUIT : 0u)
            << "the signal stays for the caller";
        EXPECT_FALSE(peer.gaveIn()) << "the sender waited until the peer gave in";
    }
}

TEST_F(SocketPorts, APortHoldsAtMostItsCapOfCommands) {
    ListeningPort busy("Busy");
    std::vector<int> senders;
    std::vector<vlhost::RexxMessage*> held;
    for (int i = 0; i < vlhost::kMaxHeldCommands; i++) {
        senders.push_back(SendRaw("Busy", 'R', "held " + std::to_string(i)));
        held.push_back(busy.NextCommand());
        ASSERT_NE(held.back(), nullptr);
    }
    // One more is refused at once and its connection closed.
    const int extra = SendRaw("Busy", 'R', "one too many");
    EXPECT_EQ(vltest::ReadAnswer(extra), vltest::RefusedCommandAnswer());
    close(extra);
    EXPECT_TRUE(busy.port->Empty());

    // An answered command frees its place.
    vlhost::SetRexxResultText(held[0], "one", 3);
    vlhost::ReplyRexxMessage(held[0]);
    EXPECT_EQ(vltest::ReadAnswer(senders[0]), std::string("VLPR\0\0\0\0\0\0\0\0\1one", 16));
    const int next = SendRaw("Busy", 'R', "next");
    held[0] = busy.NextCommand();
    ASSERT_NE(held[0], nullptr);
    EXPECT_STREQ(held[0]->command, "next");
    senders.push_back(next);
    for (vlhost::RexxMessage* m : held) vlhost::FreeRexxMessage(m);
    for (const int fd : senders) close(fd);
}

TEST_F(SocketPorts, OutOfDescriptorsAPortPausesAcceptingAndThenGoesOn) {
    ListeningPort crowded("Crowded");
    // The senders' sockets are made first: then no new descriptor can be
    // had, and the port's accept fails for want of one.
    std::vector<int> senders;
    for (int i = 0; i < 3; i++) senders.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit scarce = before;
    scarce.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
    const sockaddr_un a = vltest::PortAddress("Crowded");
    for (const int fd : senders) {
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        EXPECT_TRUE(vltest::SendRequestBytes(fd, vltest::PortRequest('T', "Crowded", "waiting")));
    }
    rusage used0, used1;
    getrusage(RUSAGE_SELF, &used0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    getrusage(RUSAGE_SELF, &used1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    const auto seconds = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    EXPECT_LT(seconds(used1) - seconds(used0), 0.25) << "the port tried to accept without pause";
    // With descriptors again, the waiting messages are taken.
    for (int i = 0; i < 3; i++) {
        auto* m = reinterpret_cast<vlhost::TextMessage*>(crowded.Next());
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->text, "waiting");
        vlhost::FreeTextMessage(m);
    }
    for (const int fd : senders) {
        EXPECT_EQ(vltest::ReadAnswer(fd), "A");
        close(fd);
    }
}

TEST_F(SocketPorts, ASlowSenderHoldsUpNeitherOthersNorTheShutDown) {
    vlhost::SetPortDeadlines({kWidePortDeadlineMs, kWidePortDeadlineMs, kWidePortDeadlineMs});
    auto shared = std::make_unique<ListeningPort>("Shared");
    {
        vltest::Trickler slow("Shared");
        ASSERT_TRUE(slow.WaitSent(2));
        int ack = -1;
        ASSERT_EQ(vlhost::RemoteSend("Shared", vlhost::MSGKIND_TEXT, "ping", 4, &ack), vlhost::RemoteSendResult::Sent);
        EXPECT_TRUE(vlhost::AwaitRemoteAck(ack, 60000)) << "the ping waited behind the slow sender";
        auto* m = reinterpret_cast<vlhost::TextMessage*>(shared->Next());
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->text, "ping");
        vlhost::FreeTextMessage(m);
    }
    // A message has a deadline as a whole, however its bytes trickle.
    vlhost::SetPortDeadlines({kWidePortDeadlineMs, 300, kWidePortDeadlineMs});
    {
        vltest::Trickler slow("Shared");
        EXPECT_TRUE(slow.WaitCutOff());
    }
    // Shutting the port down ends its connections at once.
    vlhost::SetPortDeadlines({kWidePortDeadlineMs, kWidePortDeadlineMs, kWidePortDeadlineMs});
    vltest::Trickler slow("Shared");
    ASSERT_TRUE(slow.WaitSent(2));
    shared.reset();
    EXPECT_TRUE(slow.WaitCutOff());
}

TEST_F(SocketPorts, AnswersTheirSendersDoNotTakeAtOnceHoldUpNothing) {
    // The answers are read one after another: none may be cut for the time
    // the others took (the deadlines are kWidePortDeadlineMs).
    ListeningPort answers("Answers");
    // Six senders that do not read their answers until all are given.
    std::vector<int> senders;
    std::vector<vlhost::RexxMessage*> commands;
    for (int i = 0; i < 6; i++) {
        senders.push_back(SendRaw("Answers", 'R', "big"));
        commands.push_back(answers.NextCommand());
        ASSERT_NE(commands.back(), nullptr);
    }
    const std::string big(4 << 20, 'a');
    for (vlhost::RexxMessage* m : commands) {
        vlhost::SetRexxResultText(m, big.data(), big.size());
        vlhost::ReplyRexxMessage(m);
    }
    // While none of them is taken, the port still takes a message: a port
    // that waited for a sender to take its answer would hold it until the
    // send deadline, and the send would fail.
    int ack = -1;
    ASSERT_EQ(vlhost::RemoteSend("Answers", vlhost::MSGKIND_TEXT, "ping", 4, &ack), vlhost::RemoteSendResult::Sent);
    EXPECT_TRUE(vlhost::AwaitRemoteAck(ack, 60000)) << "the ping waited behind the answers";
    auto* ping = reinterpret_cast<vlhost::TextMessage*>(answers.Next());
    ASSERT_NE(ping, nullptr);
    EXPECT_STREQ(ping->text, "ping");
    vlhost::FreeTextMessage(ping);
    for (const int fd : senders) {
        const std::string got = vltest::ReadAnswer(fd);
        EXPECT_EQ(got.size(), 13 + big.size());
        EXPECT_EQ(got.compare(13, std::string::npos, big), 0);
        close(fd);
    }
    // An answer the sender never takes is given up at its deadline.
    vlhost::SetPortDeadlines({kWidePortDeadlineMs, kWidePortDeadlineMs, 300});
    const int never = SendRaw("Answers", 'R', "never read");
    vlhost::RexxMessage* m = answers.NextCommand();
    ASSERT_NE(m, nullptr);
    vlhost::SetRexxResultText(m, big.data(), big.size());
    vlhost::ReplyRexxMessage(m);
    pollfd p{never, 0, 0};
    EXPECT_EQ(poll(&p, 1, 30000), 1) << "the port kept the connection";
    EXPECT_LT(vltest::ReadAnswer(never).size(), 13 + big.size());
    close(never);
}

TEST_F(SocketPorts, APortHoldsAtMostItsBudgetOfBytes) {
    ListeningPort full("Full");
    const std::string text(vlhost::kMaxPortTextBytes, 'f');
    const size_t fit = vlhost::kMaxPortBytes / text.size();
    for (size_t i = 0; i <= fit; i++) {
        const int fd = SendRaw("Full", 'T', text);
        EXPECT_EQ(vltest::ReadAnswer(fd), i < fit ? "A" : "N") << i;
        close(fd);
    }
    int fd = SendRaw("Full", 'R', text);
    EXPECT_EQ(vltest::ReadAnswer(fd), vltest::RefusedCommandAnswer());
    close(fd);
    // A message freed makes room again.
    vlhost::FreeTextMessage(reinterpret_cast<vlhost::TextMessage*>(full.Next()));
    fd = SendRaw("Full", 'T', text);
    EXPECT_EQ(vltest::ReadAnswer(fd), "A");
    close(fd);
}

TEST(SocketPortWire, BrokenMessagesAreNamed) {
    using vlhost::WireError;
    struct Case {
        bool reply;
        std::string bytes;
        WireError error;
    } cases[] = {
        {false, std::string("VLPMT\0\4Gameabc", 14), WireError::None},
        {false, std::string("VLPMR\0\1X\1\6\0\0say", 15), WireError::None},
        {false, std::string("VLPMT\0", 6), WireError::Truncated},
        {false, std::string("VLPMT\0\4Ga", 9), WireError::Truncated},
        {false, std::string("VLPMR\0\1X\1\6", 10), WireError::Truncated},
        {false, std::string("XLPMT\0\0", 7), WireError::BadMagic},
        {false, std::string("VLPMQ\0\0", 7), WireError::BadKind},
        {true, std::string("VLPR\0\0\0\0\0\0\0\0\1text", 17), WireError::None},
        {true, std::string("VLPR\0\0\0\5\0\0\0\12\0", 13), WireError::None},
        {true, std::string("VLPR\0\0\0\5", 8), WireError::Truncated},
        {true, std::string("VLPM\0\0\0\0\0\0\0\0\0", 13), WireError::BadMagic},
        {true, std::string("VLPR\0\0\0\0\0\0\0\0\2", 13), WireError::BadFlag},
        {true, std::string("VLPR\0\0\0\0\0\0\0\0\0x", 14), WireError::Trailing},
    };
    for (const Case& c : cases) {
        WireError error;
        if (c.reply) {
            vlhost::RexxReplyDecoder d;
            d.Feed(c.bytes.data(), c.bytes.size());
            d.Finish();
            error = d.error();
        } else {
            vlhost::PortRequestDecoder d;
            d.Feed(c.bytes.data(), c.bytes.size());
            d.Finish();
            error = d.error();
        }
        EXPECT_EQ(error, c.error) << c.bytes;
        EXPECT_EQ(std::string(vlhost::WireErrorText(error)).empty(), c.error == WireError::None);
    }
    // Text grows with what arrives, up to the limit.
    vlhost::PortRequestDecoder big;
    const std::string head("VLPMT\0\0", 7);
    ASSERT_TRUE(big.Feed(head.data(), head.size()));
    const std::vector<char> chunk(1 << 20, 'y');
    for (size_t i = 0; i < vlhost::kMaxPortTextBytes / chunk.size(); i++) ASSERT_TRUE(big.Feed(chunk.data(), chunk.size()));
    EXPECT_FALSE(big.Feed("z", 1));
    EXPECT_EQ(big.error(), WireError::TooLarge);
}

}  // namespace
