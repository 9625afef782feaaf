// End to end: the built VantaloomPlayer, headless, runs an applet with a
// TCP server and a UDP object, and Python clients that the test starts
// talk to it. The applet prints what its event handlers see.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "player_process.h"
#include "support/tempdir.h"
#include "vlasm.h"
#include "vlpack.h"

namespace {

// The server's applet. It prints the two ports, then one line per event:
// "connect n" for the n-th client (kept in conns[n]); for the first client
// "data k" for its k-th data event, the first read 600 ms later by a
// timeout that answers "k", later ones at once; "read ..." for what was
// read; "disconnect"; "udp ..." per datagram. The other clients' data is
// read at once and printed; the handler for the second client closes the
// third, at which the dispatcher's cursor then points. The run ends after
// two such reads.
const char kServerApplet[] = R"(
.line 1
        GETGLOBAL r0 "createserver"
        LOADNIL   r1 r1
        LOADK     r2 #0
        LOADK     r3 "127.0.0.1"
        CALL      r0 4 2
        SETGLOBAL r0 "server"
        GETGLOBAL r0 "createudpobject"
        LOADNIL   r1 r1
        LOADK     r2 #0
        LOADK     r3 "127.0.0.1"
        CALL      r0 4 2
        SETGLOBAL r0 "udp"
        NEWTABLE  r0
        SETGLOBAL r0 "conns"
        LOADK     r0 #0
        SETGLOBAL r0 "n"
        SETGLOBAL r0 "datas"
        SETGLOBAL r0 "reads"
        SETGLOBAL r0 "done"
        GETGLOBAL r0 "debugprint"
        LOADK     r1 "ports"
        GETGLOBAL r2 "getlocalport"
        GETGLOBAL r3 "server"
        LOADK     r4 #115
        CALL      r2 3 2
        GETGLOBAL r3 "getlocalport"
        GETGLOBAL r4 "udp"
        LOADK     r5 #117
        CALL      r3 3 2
        CALL      r0 4 1

.function onconnect
.params 1
        GETGLOBAL r1 "n"
        ADD       r1 r1 #1
        SETGLOBAL r1 "n"
        GETGLOBAL r2 "conns"
        GETTABLE  r3 r0 "clientid"
        SETTABLE  r2 r1 r3
        GETGLOBAL r2 "debugprint"
        LOADK     r3 "connect"
        MOVE      r4 r1
        CALL      r2 3 1
        RETURN    r0 1
.end

.function ondata
.params 1
        GETTABLE  r1 r0 "id"
        GETGLOBAL r2 "conns"
        GETTABLE  r3 r2 #1
        EQ        1 r1 r3
        JMP       first
        GETGLOBAL r4 "receivedata"
        MOVE      r5 r1
        LOADK     r6 #0
        LOADK     r7 #0
        CALL      r4 4 2
        GETGLOBAL r5 "debugprint"
        LOADK     r6 "read"
        MOVE      r7 r4
        CALL      r5 3 1
        GETTABLE  r3 r2 #2
        EQ        0 r1 r3
        JMP       counted
        GETGLOBAL r5 "closeconnection"
        GETTABLE  r6 r2 #3
        CALL      r5 2 1
counted:
        GETGLOBAL r5 "reads"
        ADD       r5 r5 #1
        SETGLOBAL r5 "reads"
        EQ        0 r5 #2
        JMP       out
        LOADK     r5 #1
        SETGLOBAL r5 "done"
out:    RETURN    r0 1
first:  GETGLOBAL r4 "datas"
        ADD       r4 r4 #1
        SETGLOBAL r4 "datas"
        GETGLOBAL r5 "debugprint"
        LOADK     r6 "data"
        MOVE      r7 r4
        CALL      r5 3 1
        EQ        0 r4 #1
        JMP       now
        GETGLOBAL r5 "settimeout"
        LOADNIL   r6 r6
        GETGLOBAL r7 "later"
        LOADK     r8 #600
        CALL      r5 4 1
        RETURN    r0 1
now:    GETGLOBAL r5 "receivedata"
        MOVE      r6 r1
        LOADK     r7 #0
        LOADK     r8 #0
        CALL      r5 4 2
        GETGLOBAL r6 "debugprint"
        LOADK     r7 "read"
        MOVE      r8 r5
        CALL      r6 3 1
        RETURN    r0 1
.end

.function later
.params 1
        GETGLOBAL r1 "conns"
        GETTABLE  r1 r1 #1
        GETGLOBAL r2 "receivedata"
        MOVE      r3 r1
        LOADK     r4 #0
        LOADK     r5 #0
        CALL      r2 4 2
        GETGLOBAL r3 "debugprint"
        LOADK     r4 "read"
        MOVE      r5 r2
        CALL      r3 3 1
        GETGLOBAL r3 "senddata"
        MOVE      r4 r1
        LOADK     r5 "k"
        CALL      r3 3 1
        RETURN    r0 1
.end

.function ondisconnect
.params 1
        GETGLOBAL r1 "debugprint"
        LOADK     r2 "disconnect"
        CALL      r1 2 1
        GETGLOBAL r1 "closeconnection"
        GETTABLE  r2 r0 "id"
        CALL      r1 2 1
        RETURN    r0 1
.end

.function onudp
.params 1
        GETGLOBAL r1 "receiveudpdata"
        GETTABLE  r2 r0 "id"
        CALL      r1 2 2
        GETGLOBAL r2 "debugprint"
        LOADK     r3 "udp"
        MOVE      r4 r1
        CALL      r2 3 1
        RETURN    r0 1
.end

        CLOSURE   r0 onconnect
        SETGLOBAL r0 "onconnect"
        CLOSURE   r0 ondata
        SETGLOBAL r0 "ondata"
        CLOSURE   r0 later
        SETGLOBAL r0 "later"
        CLOSURE   r0 ondisconnect
        SETGLOBAL r0 "ondisconnect"
        CLOSURE   r0 onudp
        SETGLOBAL r0 "onudp"
        GETGLOBAL r0 "installeventhandler"
        NEWTABLE  r1
        GETGLOBAL r2 "onconnect"
        SETTABLE  r1 "onconnect" r2
        GETGLOBAL r2 "ondata"
        SETTABLE  r1 "onreceivedata" r2
        GETGLOBAL r2 "ondisconnect"
        SETTABLE  r1 "ondisconnect" r2
        GETGLOBAL r2 "onudp"
        SETTABLE  r1 "onreceiveudpdata" r2
        CALL      r0 2 1
loop:   GETGLOBAL r0 "waitevent"
        CALL      r0 1 1
        GETGLOBAL r0 "done"
        EQ        0 r0 #1
        JMP       loop
        RETURN    r0 1
)";

// The clients. The first: "h", a pause, "i"; it waits for the answer
// "k", sends "!" and closes. When the test says so (a line on standard
// input): two datagrams (one empty), then three clients that connect and,
// at the test's next line (once the player has taken all three, so no
// client's data can come before another's connect), each send their number
// and stay until the player ends.
const char kClients[] = R"(
import socket, sys, time
port, udp = int(sys.argv[1]), int(sys.argv[2])
c = socket.create_connection(("127.0.0.1", port), timeout=20)
c.sendall(b"h")
time.sleep(0.05)
c.sendall(b"i")
assert c.recv(1) == b"k"
c.sendall(b"!")
c.close()
sys.stdin.readline()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for datagram in (b"u1", b""):
    u.sendto(datagram, ("127.0.0.1", udp))
time.sleep(0.3)
clients = [socket.create_connection(("127.0.0.1", port), timeout=20) for _ in range(3)]
sys.stdin.readline()
for number, c in enumerate(clients, 2):
    c.sendall(str(number).encode())
for c in clients:
    try:
        c.recv(1)
    except OSError:
        pass
)";

TEST(NetworkRun, AServerAppletAndItsClients) {
    vltest::TempDir temp("vlnetrun");
    const std::string& dir = temp.path();
    const vlasm::AsmResult chunk = vlasm::Assemble(std::string(".source \"main\"\n") + kServerApplet, "server.vla");
    ASSERT_TRUE(chunk.ok) << chunk.error;
    vlpack::AppletBuilder b;
    b.SetVersion(5, 3);
    b.Ranges({{1, 100, 0, "main.vl", "main"}}, true);
    const std::vector<uint8_t> applet = b.Finish(chunk.bytes);
    std::ofstream(dir + "/server.vla", std::ios::binary)
        .write(reinterpret_cast<const char*>(applet.data()), std::streamsize(applet.size()));

    PlayerProcess player(dir, {"-QUIET", "-DEBUGDEVICE", "@stdout", "server.vla"});
    ASSERT_TRUE(player.WaitFor("\n")) << player.output();
    std::istringstream first(player.output());
    std::string word;
    int port = 0, udpPort = 0;
    first >> word >> port >> udpPort;
    ASSERT_EQ(word, "ports");
    const std::string ports = std::to_string(port) + " " + std::to_string(udpPort);

    const std::string script = dir + "/clients.py";
    std::ofstream(script) << kClients;
    FILE* clients = popen(("python3 " + script + " " + ports).c_str(), "w");
    ASSERT_NE(clients, nullptr);
    const bool disconnected = player.WaitFor("disconnect\n");
    std::fputs("go\n", clients);
    std::fflush(clients);
    EXPECT_TRUE(disconnected) << player.output();
    EXPECT_TRUE(player.WaitFor("connect 4\n")) << player.output();
    std::fputs("go\n", clients);
    std::fflush(clients);
    EXPECT_EQ(player.Finish(), 0);
    EXPECT_EQ(pclose(clients), 0);
    EXPECT_EQ(player.output(), "ports " + ports +
                                   "\n"
                                   "connect 1\n"
                                   "data 1\n"
                                   "read hi\n"
                                   "data 2\n"
                                   "read !\n"
                                   "disconnect\n"
                                   "udp u1\n"
                                   "udp \n"
                                   "connect 2\n"
                                   "connect 3\n"
                                   "connect 4\n"
                                   "read 2\n"
                                   "read 4\n");
    std::ifstream err(dir + "/stderr.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "");
}

}  // namespace
