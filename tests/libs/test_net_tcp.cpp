// TCP clients and servers, SendData and ReceiveData against loopback peers,
// and the receive engine's memory and file forms.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "net_fixture.h"
#include "platform/file.h"
#include "support/tempdir.h"

namespace {

using vltest::Fd;
using vltest::List;
using vltest::Nil;
using vltest::Table;

using NetTcp = NetTest;

TEST_F(NetTcp, OpeningAndClosing) {
    vlhost::SetResolver(&TableResolver::table);
    const uint16_t port = listener.port();
    struct Row {
        const char* what;
        std::vector<vltest::Value> args;
        int code;
    };
    // Just the row with the fraction connects, and it becomes connection 1. The port rows fail
    // before any connect, and the last three fail in the resolver, whose table has none of these
    // names.
    const Row rows[] = {
        {"port 0", {Nil, "127.0.0.1", 0}, ERR_WRONGUSAGE},
        {"port 65536", {1, "127.0.0.1", 65536}, ERR_WRONGUSAGE},
        {"a fraction is cut", {1, "127.0.0.1", port + 0.7}, 0},
        {"256.1.1.1 is a name", {2, "256.1.1.1", port}, ERR_SOCKET},
        {"1.2.3 is a name", {2, "1.2.3", port}, ERR_SOCKET},
        {"1.2.3.4x is a name", {2, "1.2.3.4x", port}, ERR_SOCKET},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const vltest::Result r = h.Call("OpenConnection", row.args);
        EXPECT_EQ(r.code, row.code) << r.message;
        if (row.code == ERR_SOCKET) {
            EXPECT_EQ(r.message, "The following network error occurred:\nhost not found");
        }
    }
    EXPECT_EQ(TableResolver::asked, (std::vector<std::string>{"256.1.1.1", "1.2.3", "1.2.3.4x"}));
    Fd first = listener.Accept();
    // The port is the one of the far end. It equals the listener's port, which shows that port +
    // 0.7 was cut down to port.
    EXPECT_EQ(h.Call("GetConnectionPort", {1})[0], port);
    EXPECT_EQ(h.Call("GetConnectionIP", {1})[0], "127.0.0.1");
    EXPECT_EQ(h.Call("GetLocalIP", {1})[0], "127.0.0.1");

    // Reusing the id closes the old connection before the connect, which
    // fails here: no connection 1 is left.
    vltest::Result r = h.Call("OpenConnection", {1, "127.0.0.1", vltest::ClosedPort()});
    EXPECT_EQ(r.code, ERR_SOCKET);
    EXPECT_EQ(r.message, "The following network error occurred:\nconnection refused");
    // An empty read means the end of the stream, so the old connection really was closed and not
    // just forgotten.
    EXPECT_EQ(vltest::ReceiveUpTo(first.get(), 1), "");
    r = h.Call("CloseConnection", {1});
    EXPECT_EQ(r.code, ERR_FINDCLIENT);
    EXPECT_EQ(r.message, "Could not find connection 1!");

    // With Nil as the id the command returns a handle in place of using a number. The two kinds
    // fail differently once they are gone: a closed handle gives ERR_FINDARRAY, an unknown number
    // ERR_FINDCLIENT with the number in its text.
    r = h.Call("OpenConnection", {Nil, "127.0.0.1", port});
    ASSERT_TRUE(r.ok()) << r.message;
    const vltest::Value handle = r[0];
    EXPECT_TRUE(h.Call("CloseConnection", {handle}).ok());
    EXPECT_EQ(h.Call("CloseConnection", {handle}).code, ERR_FINDARRAY);
    r = h.Call("CloseConnection", {5});
    EXPECT_EQ(r.code, ERR_FINDCLIENT);
    EXPECT_EQ(r.message, "Could not find connection 5!");
}

TEST_F(NetTcp, Servers) {
    // Without a port and an address the system picks a free port, and the server listens on all
    // addresses, shown as 0.0.0.0.
    vltest::Result r = h.Call("CreateServer", {Nil});
    ASSERT_TRUE(r.ok()) << r.message;
    const vltest::Value server = r[0];
    const vltest::Value port = h.Call("GetLocalPort", {server, VL_NETWORKSERVER})[0];
    EXPECT_GT(port.num(), 0);
    EXPECT_EQ(h.Call("GetLocalIP", {server, VL_NETWORKSERVER})[0], "0.0.0.0");
    // Without a type the command expects a connection. A server's handle is then of the wrong
    // kind, and the number 2 below, which exists as a server, is not found among the connections.
    EXPECT_EQ(h.Call("GetLocalPort", {server}).code, ERR_FINDARRAY);

    ASSERT_TRUE(h.Call("CreateServer", {2, 0, "127.0.0.1", 4}).ok());
    r = h.Call("GetLocalIP", {2});
    EXPECT_EQ(r.code, ERR_FINDCLIENT);
    EXPECT_EQ(r.message, "Could not find connection 2!");
    EXPECT_EQ(h.Call("GetLocalIP", {2, VL_NETWORKSERVER})[0], "127.0.0.1");
    // A server takes ports 0 to 65535, where 0 asks for a free one. OpenConnection refuses 0,
    // since there is nothing to connect to.
    EXPECT_EQ(h.Call("CreateServer", {3, 65536}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CreateServer", {3, -1}).code, ERR_WRONGUSAGE);
    EXPECT_EQ(h.Call("CreateServer", {3, 0, "no.such.name"}).code, ERR_SOCKET);

    // A client of the server, accepted by the OnConnect poll, outlives it.
    ASSERT_EQ(Run(Function("onconnect", kCountBody) + Install({{"onconnect", "onconnect"}})), 0);
    Fd client = vltest::Connect(uint16_t(port.num()));
    vltest::Value event;
    // The new client may not be ready for accepting at the first poll, so up to 100 polls are
    // allowed before the test gives up.
    for (int i = 0; i < 100 && event["action"] != "OnConnect"; i++) event = Check();
    ASSERT_EQ(event["action"], "OnConnect");
    const vltest::Value accepted = h.Global("last")["clientid"];
    EXPECT_EQ(h.Global("last")["serverid"], server);
    EXPECT_TRUE(h.Call("CloseServer", {server}).ok());
    EXPECT_EQ(h.Call("CloseServer", {server}).code, ERR_FINDARRAY);
    // The server is closed by now, yet its accepted connection still sends all 10 bytes.
    EXPECT_EQ(h.Call("SendData", {accepted, "still here"})[0], 10);
    EXPECT_EQ(vltest::ReceiveUpTo(client.get(), 10), "still here");
    // Seen from the accepted connection, the far port is the client's own local port.
    EXPECT_EQ(h.Call("GetConnectionPort", {accepted})[0], vltest::LocalPort(client.get()));
}

// A peer sends its bytes (and closes, when asked) before each call.
TEST_F(NetTcp, ReceiveData) {
    // The rows keep just a pointer to these bytes, so the string has to live as long as they do.
    const std::string hundred(100, 'x');
    struct Row {
        const char* what;
        const char* sends;   // nullptr: nothing more
        bool close;
        std::vector<vltest::Value> args;  // after the connection
        int code;
        std::vector<vltest::Value> results;
    };
    // The rows build on each other, because what one leaves unread is taken by the next. The
    // results are the data, its length and a flag that says whether the request was completed.
    // From "abc\r\ndef\n" the first row takes "abc" and drops the CR LF, and "def" stays for the
    // second. "\nrest" gives an empty but complete line, so its flag is 1 with a length of 0, and
    // "rest" then joins the later "!" to make 5 bytes.
    const Row rows[] = {
        {"a line with CR LF", "abc\r\ndef\n", false, {VL_RECEIVELINE}, 0, {"abc", 3, 1}},
        {"the next line", nullptr, false, {VL_RECEIVELINE}, 0, {"def", 3, 1}},
        {"a leading LF", "\nrest", false, {VL_RECEIVELINE}, 0, {"", 0, 1}},
        {"the line's leftovers come first", "!", false, {VL_RECEIVEALL, 0}, 0, {"rest!", 5, 0}},
        {"nothing waiting, no wait", nullptr, false, {VL_RECEIVEALL, 0}, 0, {"", 0, 0}},
        {"RECEIVEBYTES 0", nullptr, false, {VL_RECEIVEBYTES, 0}, ERR_WRONGUSAGE, {}},
        {"mode 3", nullptr, false, {3}, ERR_WRONGUSAGE, {}},
        {"some bytes of more", "0123456789", false, {VL_RECEIVEBYTES, 4}, 0, {"0123", 4, 1}},
        {"the rest", nullptr, false, {VL_RECEIVEBYTES, 6}, 0, {"456789", 6, 1}},
        {"100 bytes, then the close", hundred.c_str(), true, {VL_RECEIVEALL}, 0, {hundred, 100, 1}},
        {"nothing, then the close", nullptr, true, {VL_RECEIVEALL}, 0, {"", 0, 0}},
    };
    Fd peer = Open(1, listener);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.sends != nullptr) vltest::SendAll(peer.get(), row.sends);
        if (row.close) peer.Close();
        // Let the bytes arrive before a call that does not wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<vltest::Value> args{1};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const vltest::Result r = h.Call("ReceiveData", args);
        EXPECT_EQ(r.code, row.code) << r.message;
        EXPECT_EQ(r.values, row.results);
        // The peer is gone after such a row. Opening id 1 again replaces the finished connection,
        // so the next row starts on a fresh stream.
        if (row.close) peer = Open(1, listener);
    }
}

TEST_F(NetTcp, ReceiveWaits) {
    Fd peer = Open(1, listener);
    // Only part of the count comes before the network time-out: what came,
    // and not complete.
    ASSERT_TRUE(h.Call("SetNetworkTimeout", {100}).ok());
    vltest::SendAll(peer.get(), "abcd");
    const uint64_t start = vlhost::NowUs();
    {
        vltest::ClockDriver drive(5000);
        EXPECT_EQ(h.Call("ReceiveData", {1, VL_RECEIVEBYTES, 10}).values, (std::vector<vltest::Value>{"abcd", 4, 0}));
    }
    // 100 milliseconds are 100000 microseconds. The check shows that the call waited out the whole
    // time-out and did not return as soon as the 4 bytes were there.
    EXPECT_GT(vlhost::NowUs() - start, 100000u);

    // Without a time-out a receive waits for the data; the clock stands
    // still, so only the socket can end the waits.
    ASSERT_TRUE(h.Call("SetNetworkTimeout", {0}).ok());
    // The first piece brings 2 of the 5 bytes wanted. The receive has to keep them, wait again and
    // add the other 3 before it may report a complete count.
    std::thread later([&] {
        for (const char* piece : {"12", "345"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            vltest::SendAll(peer.get(), piece);
        }
    });
    EXPECT_EQ(h.Call("ReceiveData", {1, VL_RECEIVEBYTES, 5}).values, (std::vector<vltest::Value>{"12345", 5, 1}));
    // The thread uses peer by reference, so it must have ended before peer is destroyed.
    later.join();
}

TEST_F(NetTcp, SendData) {
    Fd peer = Open(1, listener);
    EXPECT_EQ(h.Call("SendData", {1, ""})[0], 0);
    char byte;
    // The result -1 means that nothing is waiting on an open stream; 0 would mean that the
    // connection was closed. Sending an empty string therefore neither sends nor closes.
    EXPECT_EQ(recv(peer.get(), &byte, 1, MSG_DONTWAIT), -1);
    // The length is given because a string made from the bare literal would end at the zero byte.
    EXPECT_EQ(h.Call("SendData", {1, std::string("a\0b", 3)})[0], 3);
    EXPECT_EQ(vltest::ReceiveUpTo(peer.get(), 3), std::string("a\0b", 3));
    // Received, a zero byte is kept too, in a line as well.
    vltest::SendAll(peer.get(), std::string("c\0de\0f\n", 7));
    EXPECT_EQ(h.Call("ReceiveData", {1, VL_RECEIVEBYTES, 3}).values,
              (std::vector<vltest::Value>{std::string("c\0d", 3), 3, 1}));
    // Four bytes are left of the seven: e, zero, f and LF. The line is the first three, and the LF
    // is dropped.
    EXPECT_EQ(h.Call("ReceiveData", {1, VL_RECEIVELINE}).values,
              (std::vector<vltest::Value>{std::string("e\0f", 3), 3, 1}));

    // More than the socket takes at once: the engine pauses until the peer
    // has read.
    std::string big(8 << 20, 0);
    // Without the second term the bytes would repeat every 256, and a lost or doubled block of
    // 8192 would go unseen. With it each block is shifted by one: byte 0 is 0, byte 8192 is 1.
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7 + i / 8192);
    std::string got;
    // The peer reads in its own thread, since SendData cannot finish 8 MiB while nobody empties
    // the socket.
    std::thread reader([&] { got = vltest::ReceiveUpTo(peer.get(), big.size(), 30); });
    EXPECT_EQ(h.Call("SendData", {1, big})[0], big.size());
    reader.join();
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 8 MiB strings.
    EXPECT_TRUE(got == big);

    // A peer that is gone: a short count, no error.
    peer.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const vltest::Result r = h.Call("SendData", {1, big});
    EXPECT_TRUE(r.ok()) << r.message;
    // Some bytes may still enter the socket's buffer before the close is noticed, so the exact
    // count is not fixed, just that it is short.
    EXPECT_LT(r[0].num(), double(big.size()));
}

// Here ReceiveNetData is called directly on the object, with a block or a file as the target, so
// its return codes and the caller's capacity can be seen.
TEST_F(NetTcp, MemoryAndFileForms) {
    Fd peer = Open(1, listener);
    vlNetObject* connection = nullptr;
    // The pointer belongs to this very connection. Opening id 1 again makes another object, which
    // is why the look-up is repeated further down.
    ASSERT_EQ(FindNetObject(&NetConnectionList, {1, nullptr}, &connection), 0);
    const std::string data(40000, 'm');
    vltest::SendAll(peer.get(), data);
    peer.Close();

    // RECEIVEALL grows the caller's block.
    size_t capacity = 16384;
    auto* block = static_cast<uint8_t*>(AllocMemory(capacity, 0));
    int64_t total = 0;
    // The target holds the addresses of block, capacity and total, not their values. It therefore
    // follows the block when that is moved, and it serves again below with a new block of 6 bytes.
    const vlReceiveTarget intoBlock{&block, &capacity, nullptr, &total, nullptr};
    EXPECT_EQ(ReceiveNetData(h.vm(), connection, VL_RECEIVEALL, 0, 1, intoBlock), 0);
    EXPECT_EQ(total, 40000);
    EXPECT_GE(capacity, 40000u);
    // The block grows in steps of 16384, so 40000 bytes need at least three steps, 49152.
    EXPECT_EQ(capacity % 16384, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 40000), data);
    // At the end: the close is reported.
    EXPECT_EQ(ReceiveNetData(h.vm(), connection, VL_RECEIVEALL, 0, 1, intoBlock), ERR_RECVCLOSED);
    FreeMemory(block);

    // Lines into a block that keeps a byte for the zero, and into a file.
    peer = Open(1, listener);
    ASSERT_EQ(FindNetObject(&NetConnectionList, {1, nullptr}, &connection), 0);
    vltest::SendAll(peer.get(), "12345\r\nlast line\n");
    // Six bytes hold the five characters of "12345" and the zero exactly.
    capacity = 6;
    block = static_cast<uint8_t*>(AllocMemory(capacity, 0));
    EXPECT_EQ(ReceiveNetData(h.vm(), connection, VL_RECEIVELINE, 0, 1, intoBlock), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "12345");
    vltest::TempDir dir("vlnet");
    const std::string path = dir.path() + "/line.txt";
    vlFile* file = FileOpen(path.c_str(), 1);
    ASSERT_NE(file, nullptr);
    // With no block given, the line goes to the file. The total is 9, the length of "last line":
    // its LF is neither counted nor written.
    EXPECT_EQ(ReceiveNetData(h.vm(), connection, VL_RECEIVELINE, 0, 1, {nullptr, nullptr, file, &total, nullptr}), 0);
    EXPECT_EQ(total, 9);
    EXPECT_EQ(FileClose(file), 1);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "last line");
    // A line longer than the block.
    vltest::SendAll(peer.get(), "123456\n");
    // Six characters and the zero need 7 bytes and the block has 6. In this mode the block is not
    // enlarged; the call fails.
    EXPECT_EQ(ReceiveNetData(h.vm(), connection, VL_RECEIVELINE, 0, 1, intoBlock), ERR_MEM);

    // A socket error becomes ERR_SOCKET with its text, never a count.
    const linger abort{1, 0};
    setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    peer.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReceiveNetData(h.vm(), connection, VL_RECEIVEALL, 0, 1, intoBlock), ERR_SOCKET);
    EXPECT_EQ(vltest::Harness::ErrorText(ERR_SOCKET), "The following network error occurred:\nclosed");
    FreeMemory(block);
}

// What the progress callback (the running command's third argument) sees.
struct Progress {
    // The callback is a plain function and can carry no state of its own, so its answer and what
    // it saw are kept in static members. Both are set anew before each run.
    static inline std::vector<vltest::Value> counts;
    static inline int answer = 0;
    // The callback gets one table as its argument. It notes four fields of it in a fixed order and
    // returns the answer, where 1 asks the receive to stop.
    static int Callback(vlState* vm) {
        for (const char* key : {"action", "count", "total", "userdata"}) {
            vmPushString(vm, key);
            vmGetTable(vm, 1);
            counts.push_back(vmType(vm, -1) == VL_TSTRING ? vltest::Value(vmToString(vm, -1))
                                                          : vltest::Value(vmToNumber(vm, -1)));
            // Takes the field off the stack again, so it stays level from one key to the next.
            vmSetTop(vm, -2);
        }
        vmPushNumber(vm, answer);
        return 1;
    }
};

TEST_F(NetTcp, ProgressCallback) {
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        Fd peer = Open(1, listener);
        vlNetObject* connection = nullptr;
        ASSERT_EQ(FindNetObject(&NetConnectionList, {1, nullptr}, &connection), 0);
        // The fields are set by hand, because no download command runs here that would do it.
        connection->progressOn = 1;
        connection->progressTotal = 5;
        connection->userDataPresent = 1;
        vltest::SendAll(peer.get(), "abcde");
        peer.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Progress::counts.clear();
        Progress::answer = answer;
        int result = -1;
        EXPECT_EQ(h.Protected([&](vlState* vm) {
            // The command's arguments: URL, file, callback, user data.
            vmSetTop(vm, 0);
            // The two nils fill the places of the first two arguments, so the callback lands at 3
            // and the user data at 4.
            vmPushNil(vm);
            vmPushNil(vm);
            vmPushNativeClosure(vm, Progress::Callback, 0);
            vmPushString(vm, "mine");
            size_t capacity = 16;
            auto* block = static_cast<uint8_t*>(AllocMemory(capacity, 0));
            result =
                ReceiveNetData(vm, connection, VL_RECEIVEALL, 0, 1, {&block, &capacity, nullptr, nullptr, nullptr});
            FreeMemory(block);
        }), 0);
        // An abort comes back as the return value of ReceiveNetData. It is not raised as an error,
        // so Protected gives 0 for both answers.
        EXPECT_EQ(result, answer == 1 ? ERR_USERABORT : 0);
        // Four values mean a single call of the callback: the 5 bytes were waiting together and
        // fit into the block of 16.
        EXPECT_EQ(Progress::counts, (std::vector<vltest::Value>{0, 5, 5, "mine"}));
    }
}

}  // namespace
