// UDP objects against a loopback datagram peer.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net_fixture.h"

namespace {

using vltest::Nil;

using NetUdp = NetTest;

TEST_F(NetUdp, Datagrams) {
    vltest::Datagrams peer;
    // With Nil alone the system picks the port and the object is bound to all addresses, shown as
    // 0.0.0.0.
    vltest::Result r = h.Call("CreateUDPObject", {Nil});
    ASSERT_TRUE(r.ok()) << r.message;
    const vltest::Value u = r[0];
    const vltest::Value port = h.Call("GetLocalPort", {u, VL_NETWORKUDP})[0];
    EXPECT_GT(port.num(), 0);
    EXPECT_EQ(h.Call("GetLocalIP", {u, VL_NETWORKUDP})[0], "0.0.0.0");
    const uint16_t p = uint16_t(port.num());
    const std::string big(10000, 'u');
    const std::string from = "127.0.0.1";
    struct Row {
        const char* what;
        const char* sends;  // a datagram the peer sends first, or nullptr
        std::vector<vltest::Value> args;
        int code;
        std::vector<vltest::Value> results;
    };
    // The results are the data, the sender's address and its port. Nothing waiting and an empty
    // datagram both give empty data, and the sender tells them apart. Of the 10000 bytes 8192 are
    // returned and the other 1808 are lost, as the next row gets its own datagram and not the
    // tail. The refused maximum of 0 takes nothing: the "x" sent for it is still there for the row
    // after.
    const Row rows[] = {
        {"nothing waiting", nullptr, {u}, 0, {"", "", 0}},
        {"a datagram", "hello", {u}, 0, {"hello", from, peer.port()}},
        {"at most 8192 of a larger maximum", big.c_str(), {u, 100000}, 0, {big.substr(0, 8192), from, peer.port()}},
        {"an empty datagram", "", {u}, 0, {"", from, peer.port()}},
        {"a maximum below 1", "x", {u, 0}, ERR_WRONGUSAGE, {}},
        {"what the refused call left", nullptr, {u, 1}, 0, {"x", from, peer.port()}},
        {"no such object", nullptr, {7}, ERR_FINDUDPOBJECT, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.sends != nullptr) {
            peer.SendTo(p, row.sends);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        r = h.Call("ReceiveUDPData", row.args);
        EXPECT_EQ(r.code, row.code) << r.message;
        EXPECT_EQ(r.values, row.results);
    }

    // Sending: a literal address only; the checks of data and port come
    // before the object is looked up.
    EXPECT_EQ(h.Call("SendUDPData", {u, "ping", "127.0.0.1", peer.port()})[0], 4);
    std::string got;
    EXPECT_TRUE(peer.Receive(&got));
    EXPECT_EQ(got, "ping");
    // A zero byte is a byte of the datagram, both ways.
    EXPECT_EQ(h.Call("SendUDPData", {u, std::string("p\0q", 3), "127.0.0.1", peer.port()})[0], 3);
    EXPECT_TRUE(peer.Receive(&got));
    EXPECT_EQ(got, std::string("p\0q", 3));
    peer.SendTo(p, std::string("r\0s", 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(h.Call("ReceiveUDPData", {u}).values, (std::vector<vltest::Value>{std::string("r\0s", 3), from, peer.port()}));
    // Object 99 does not exist, yet empty data and the ports 0 and 65536 give a usage error. The
    // last row passes these checks and so is the one to reach the look-up. Even "localhost" is
    // refused, as names are not resolved here.
    const struct {
        std::vector<vltest::Value> args;
        int code;
    } refused[] = {
        {{u, "x", "localhost", peer.port()}, ERR_BADIP},
        {{u, "x", "127.0.0.1x", peer.port()}, ERR_BADIP},
        {{99, "", "127.0.0.1", peer.port()}, ERR_WRONGUSAGE},
        {{99, "x", "127.0.0.1", 0}, ERR_WRONGUSAGE},
        {{99, "x", "127.0.0.1", 65536}, ERR_WRONGUSAGE},
        {{99, "x", "127.0.0.1", 1}, ERR_FINDUDPOBJECT},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.args[2].str());
        EXPECT_EQ(h.Call("SendUDPData", row.args).code, row.code);
    }
    EXPECT_TRUE(h.Call("CloseUDPObject", {u}).ok());
    // The handle outlives its object, and using it again is an error of the handle, not
    // ERR_FINDUDPOBJECT.
    EXPECT_EQ(h.Call("CloseUDPObject", {u}).code, ERR_FINDARRAY);
}

// Object 1 is made twice on the same port. This works because the old socket is closed before the
// new one is bound; in the other order the bind would fail as it does for object 2.
TEST_F(NetUdp, ANumberedObjectMadeAgainFreesItsPortFirst) {
    ASSERT_TRUE(h.Call("CreateUDPObject", {1, 0, "127.0.0.1"}).ok());
    const vltest::Value port = h.Call("GetLocalPort", {1, VL_NETWORKUDP})[0];
    const vltest::Result r = h.Call("CreateUDPObject", {1, port, "127.0.0.1"});
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(h.Call("GetLocalPort", {1, VL_NETWORKUDP})[0], port);
    // Another object cannot have the port.
    const vltest::Result taken = h.Call("CreateUDPObject", {2, port, "127.0.0.1"});
    EXPECT_EQ(taken.code, ERR_SOCKET);
    EXPECT_EQ(taken.message, "The following network error occurred:\naddress already in use");
    // A negative port is refused as wrong usage and gets no network error text.
    EXPECT_EQ(h.Call("CreateUDPObject", {2, -1}).code, ERR_WRONGUSAGE);
}

}  // namespace
