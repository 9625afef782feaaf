#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/port.h"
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

    chmod(dir.c_str(), 0755);
    EXPECT_EQ(vlhost::PortDirectory(), "");
    rmdir(dir.c_str());
    ASSERT_EQ(symlink("/tmp", dir.c_str()), 0);
    EXPECT_EQ(vlhost::PortDirectory(), "") << "a symbolic link is not the private directory";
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

}  // namespace
