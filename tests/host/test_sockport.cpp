#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/port.h"
#include "host/rexx.h"
#include "host/sockport.h"
#include "host/task.h"
#include "support/tempdir.h"

namespace {

// Points the socket directory at a fresh private place for each test.
class SocketPorts : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_RUNTIME_DIR", base.c_str(), 1); }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
    vltest::TempDir temp{"vlhosttest"};
    std::string base = temp.path();
};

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
