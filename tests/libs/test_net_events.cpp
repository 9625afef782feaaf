// The network events as the dispatcher delivers them: each condition once,
// again only after the script has taken the data, and the cursors when a
// handler frees an object.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net_fixture.h"

namespace {

using vltest::Nil;

using NetEvents = NetTest;

// Lets bytes sent on loopback arrive.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// One client goes through connect, data and close, with a second Check after an event to show that
// the dispatcher stays quiet until something changes. The three events share one counting body, so
// the final count of 4 is one connect, two data events and one disconnect.
TEST_F(NetEvents, EachConditionIsReportedOnce) {
    ASSERT_TRUE(h.Call("CreateServer", {1, 0, "127.0.0.1"}).ok());
    const uint16_t port = uint16_t(h.Call("GetLocalPort", {1, VL_NETWORKSERVER})[0].num());
    ASSERT_EQ(Run(Function("handler", kCountBody) + Install({{"onconnect", "handler"},
                                                             {"onreceivedata", "handler"},
                                                             {"ondisconnect", "handler"}})),
              0);
    vltest::Fd client = vltest::Connect(port);
    Settle();
    vltest::Value event = Check();
    ASSERT_EQ(event["action"], "OnConnect");
    // The connect event names the accepted connection in its clientid field. The later data and
    // close events carry the same value as their id.
    const vltest::Value connection = h.Global("last")["clientid"];
    EXPECT_EQ(Check()["action"], "");

    // Data: reported once, however much more comes, until ReceiveData.
    for (const char* piece : {"a", "b"}) {
        vltest::SendAll(client.get(), piece);
        Settle();
        event = Check();
        // "a" raises the event. "b" arrives while "a" is still unread, so it adds to the waiting
        // data without a second event, and the ReceiveData below takes both as "ab".
        if (*piece == 'a') {
            EXPECT_EQ(event["action"], "OnReceiveData");
            EXPECT_EQ(event["id"], connection);
        } else {
            EXPECT_EQ(event["action"], "");
        }
    }
    EXPECT_EQ(h.Call("ReceiveData", {connection, VL_RECEIVEALL, 0})[0], "ab");
    EXPECT_EQ(Check()["action"], "");
    vltest::SendAll(client.get(), "c");
    Settle();
    EXPECT_EQ(Check()["action"], "OnReceiveData");

    // The close comes after the last data was taken, once.
    client.Close();
    Settle();
    // The close is already there, but "c" is unread and its event was given before, so nothing is
    // reported yet.
    EXPECT_EQ(Check()["action"], "");
    EXPECT_EQ(h.Call("ReceiveData", {connection, VL_RECEIVEALL, 0})[0], "c");
    event = Check();
    EXPECT_EQ(event["action"], "OnDisconnect");
    EXPECT_EQ(event["id"], connection);
    EXPECT_EQ(Check()["action"], "");
    EXPECT_EQ(Number("count"), 4);
}

TEST_F(NetEvents, AHandlerThatClosesTheNextConnectionLeavesTheCursorOnTheOneAfter) {
    vltest::Fd peers[3];
    for (int i = 0; i < 3; i++) peers[i] = Open(i + 1, listener);
    // The handler of connection 1 closes connection 2, where the cursor is.
    const char* body = R"(
        GETTABLE  r1 r0 "id"
        EQ        0 r1 #1
        JMP       count
        GETGLOBAL r2 "closeconnection"
        LOADK     r3 #2
        CALL      r2 2 1
count:  GETGLOBAL r1 "count"
        ADD       r1 r1 #1
        SETGLOBAL r1 "count"
        RETURN    r0 1)";
    // EQ skips the JMP when the id is 1, so the events of other connections go straight to the
    // counter.
    ASSERT_EQ(Run(Function("ondata", body) + Install({{"onreceivedata", "ondata"}})), 0);
    for (vltest::Fd& p : peers) vltest::SendAll(p.get(), "x");
    Settle();
    EXPECT_EQ(Check()["id"], 1);
    EXPECT_EQ(h.Call("CloseConnection", {2}).code, ERR_FINDCLIENT);
    // Connection 2 had data waiting too, but it went before its turn. The cursor must have moved
    // past the freed object to reach 3.
    EXPECT_EQ(Check()["id"], 3);
    EXPECT_EQ(Check()["action"], "");

    // A handler that closes its own connection: the next one follows.
    const char* own = R"(
        GETGLOBAL r2 "closeconnection"
        GETTABLE  r3 r0 "id"
        CALL      r2 2 1
        RETURN    r0 1)";
    // Connection 2 is made anew and joins the list behind 3, hence the order 1, 3, 2 expected
    // below.
    peers[1] = Open(2, listener);
    ASSERT_EQ(Run(Function("ondata", own) + Install({{"onreceivedata", "ondata"}})), 0);
    // Connections 1 and 3 still hold the "x" that was reported before. Unless it is taken, their
    // "y" would raise no event.
    for (int id : {1, 3}) EXPECT_TRUE(h.Call("ReceiveData", {id, VL_RECEIVEALL, 0}).ok());
    for (vltest::Fd& p : peers) vltest::SendAll(p.get(), "y");
    Settle();
    for (int id : {1, 3, 2}) EXPECT_EQ(Check()["id"], id);
    EXPECT_EQ(Check()["action"], "");
    EXPECT_EQ(NetConnectionList, nullptr);
}

// Both datagrams are sent before the first Check, so the second one waits behind the first. It is
// reported after ReceiveUDPData has taken the first, and an empty datagram counts as an event like
// any other.
TEST_F(NetEvents, OneEventPerDatagram) {
    ASSERT_TRUE(h.Call("CreateUDPObject", {1, 0, "127.0.0.1"}).ok());
    const uint16_t port = uint16_t(h.Call("GetLocalPort", {1, VL_NETWORKUDP})[0].num());
    ASSERT_EQ(Run(Function("handler", kCountBody) + Install({{"onreceiveudpdata", "handler"}})), 0);
    vltest::Datagrams peer;
    peer.SendTo(port, "one");
    peer.SendTo(port, "");
    Settle();
    for (const char* datagram : {"one", ""}) {
        SCOPED_TRACE(datagram);
        const vltest::Value event = Check();
        EXPECT_EQ(event["action"], "OnReceiveUDPData");
        EXPECT_EQ(event["id"], 1);
        EXPECT_EQ(Check()["action"], "");
        EXPECT_EQ(h.Call("ReceiveUDPData", {1})[0], datagram);
    }
    EXPECT_EQ(Check()["action"], "");
    EXPECT_EQ(Number("count"), 2);
}

}  // namespace
