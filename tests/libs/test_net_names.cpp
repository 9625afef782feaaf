// Host names and addresses, the online test, the network time-out and the
// socket layer's use only when a command needs it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "net_fixture.h"

namespace {

using vltest::Nil;
using vltest::Table;

using NetNames = NetTest;

// 10.0.0.1 as the resolver gives it.
constexpr uint32_t kTen = 0x0A000001;

// ToIP and ToHostName both return two values: the address or name asked for, then a table with the
// name, the aliases and the addresses of the host.
TEST_F(NetNames, LookUpsThroughTheResolver) {
    vlhost::SetResolver(&TableResolver::table);
    // The addresses are numbers with the first part in the highest byte: kTen + 1 is 0x0A000002,
    // which is 10.0.0.2.
    TableResolver::names["two.example"] = {"two.example.org", {"two", "zwei"}, {kTen, kTen + 1}};
    const Table entry{
        {"name", "two.example.org"},
        {"alias", Table{{1, "two"}, {2, "zwei"}}},
        {"ip", Table{{1, "10.0.0.1"}, {2, "10.0.0.2"}}},
    };
    vltest::Result r = h.Call("ToIP", {"two.example"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.values, (std::vector<vltest::Value>{"10.0.0.1", entry}));
    // The second address of the entry is used, so the backward look-up has to search the whole
    // address list and not just its head.
    r = h.Call("ToHostName", {"10.0.0.2"});
    EXPECT_EQ(r.values, (std::vector<vltest::Value>{"two.example.org", entry}));
    // A literal address is looked up backwards, never as a name.
    EXPECT_EQ(TableResolver::asked, std::vector<std::string>{"two.example"});

    // An unknown name and an unknown address end in the same error text.
    for (const char* name : {"missing.example", "10.9.9.9"}) {
        SCOPED_TRACE(name);
        r = h.Call("ToIP", {name});
        EXPECT_EQ(r.code, ERR_SOCKET);
        EXPECT_EQ(r.message, "The following network error occurred:\nhost not found");
    }
}

TEST_F(NetNames, LookUpsOfTheSystem) {
    vltest::Result r = h.Call("ToIP", {"localhost"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], "127.0.0.1");
    EXPECT_EQ(r[1]["ip"][1], "127.0.0.1");
    r = h.Call("ToHostName", {"127.0.0.1"});
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r[0], "localhost");
    EXPECT_EQ(r[1]["name"], "localhost");

    char name[256] = {};
    // gethostname need not end a name that it cuts short. Passing one byte less than the zeroed
    // buffer keeps a zero at the end.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(h.Call("GetHostName")[0], name);
    EXPECT_EQ(h.Call("GetHostName", {1}).code, ERR_TOOMANYARGS);
}

TEST_F(NetNames, IsOnlineNeverFails) {
    // The setting is replaced before each call, so IsOnline has to read the variable anew every
    // time. The lambda also checks that the call raised no error, which leaves 1 or 0 as the
    // answer.
    const auto online = [&](const std::string& setting) {
        setenv("VANTALOOM_ONLINE_HOST", setting.c_str(), 1);
        const vltest::Result r = h.Call("IsOnline");
        EXPECT_TRUE(r.ok()) << r.message;
        return r[0];
    };
    EXPECT_EQ(online("127.0.0.1:" + std::to_string(listener.port())), 1);
    // The connection it made is gone again, and nothing was sent.
    vltest::Fd probe = listener.Accept();
    EXPECT_EQ(vltest::ReceiveUpTo(probe.get(), 1), "");
    EXPECT_EQ(NetConnectionList, nullptr);

    // A refused connection, port 0 and a port that is no number all count as offline.
    EXPECT_EQ(online("127.0.0.1:" + std::to_string(vltest::ClosedPort())), 0);
    EXPECT_EQ(online("127.0.0.1:0"), 0);
    EXPECT_EQ(online("127.0.0.1:http"), 0);

    // A host that never answers: 0 once the network time-out has passed.
    vltest::StalledListener stalled;
    // The time-out is in milliseconds and the clock in microseconds, so 300 here is the 300000 in
    // the check below. The driver moves the clock just for the block around the call.
    ASSERT_TRUE(h.Call("SetNetworkTimeout", {300}).ok());
    const uint64_t start = vlhost::NowUs();
    {
        vltest::ClockDriver drive(20000);
        EXPECT_EQ(online("127.0.0.1:" + std::to_string(stalled.port())), 0);
    }
    EXPECT_GT(vlhost::NowUs() - start, 300000u);

    vlhost::SetResolver(&TableResolver::table);
    // A setting without a port is accepted as well, and its name reaches the resolver unchanged.
    EXPECT_EQ(online("nowhere.example"), 0);
    EXPECT_EQ(TableResolver::asked, std::vector<std::string>{"nowhere.example"});
}

// The time-out starts at 10000 and may be 0. A refused value leaves the old one in place: after -1
// it is still 250. A fraction is cut, not rounded, so 2.9 becomes 2.
TEST_F(NetNames, NetworkTimeout) {
    EXPECT_EQ(NetworkTimeout, 10000);
    EXPECT_TRUE(h.Call("SetNetworkTimeout", {0}).ok());
    EXPECT_EQ(NetworkTimeout, 0);
    EXPECT_TRUE(h.Call("SetNetworkTimeout", {250}).ok());
    EXPECT_EQ(h.Call("SetNetworkTimeout", {-1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(NetworkTimeout, 250);
    EXPECT_TRUE(h.Call("SetNetworkTimeout", {2.9}).ok());
    EXPECT_EQ(NetworkTimeout, 2);
    EXPECT_EQ(h.Call("SetNetworkTimeout").code, ERR_MISSINGPARAMTR);
}

// SocketLibraryIsOpen is read around each step. Failed look-ups and a poll leave the layer closed,
// GetHostName opens it, and FreeNetworkObjects closes it again. That last call must also work when
// nothing was opened.
TEST_F(NetNames, ASocketIsOpenedOnlyWhenACommandNeedsIt) {
    // Commands that need an existing object fail without opening anything.
    EXPECT_TRUE(h.Call("SetNetworkTimeout", {5}).ok());
    EXPECT_EQ(h.Call("CloseConnection", {1}).code, ERR_FINDCLIENT);
    EXPECT_EQ(h.Call("ReceiveUDPData", {1}).code, ERR_FINDUDPOBJECT);
    Check();
    EXPECT_FALSE(SocketLibraryIsOpen());
    FreeNetworkObjects(h.vm());
    EXPECT_FALSE(SocketLibraryIsOpen());

    EXPECT_TRUE(h.Call("GetHostName").ok());
    EXPECT_TRUE(SocketLibraryIsOpen());
    FreeNetworkObjects(h.vm());
    EXPECT_FALSE(SocketLibraryIsOpen());
}

}  // namespace
