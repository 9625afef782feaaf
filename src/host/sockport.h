// Public ports reachable from other processes: every named port of the
// program also listens on a Unix-domain socket in a directory private to
// the user, and a text sent to a name that no port of this process has is
// delivered through that directory.
//
// The directory is $XDG_RUNTIME_DIR/vantaloom, or /tmp/vantaloom-<uid>
// without it; it must be a real directory owned by the user with no access
// for others (mode 0700), else a folder of the user's own stands in for it
// (host/userdir.h). A port name becomes
// a file name in which only letters, digits, '_' and '-' stand for
// themselves and every other byte is written as %XX, so no name can leave
// the directory; a name too long for a socket path is shortened and given
// a hash, and the receiver checks the full name carried in each message.
//
// One connection carries one message: "VLPM", a kind byte, the name's
// length (2 bytes, big-endian), the name, then the text up to the end of
// the stream. The receiver answers with one byte after it has taken the
// text. A command (kind MSGKIND_REXX, rexx.h) has its action word (4 bytes,
// big-endian) before the text and is answered on the same connection once
// the receiving program has replied it: "VLPR", the two result words (4
// bytes each, big-endian, signed), a byte that is 1 when a result text
// follows, then that text up to the end of the stream.
//
// Only a peer of the same user is served (the directory's mode, and the
// peer's credentials on each connection). No text longer than
// kMaxPortTextBytes is taken: the buffers grow with the bytes that really
// arrive, up to that.
//
// No peer holds this program: connects and writes are non-blocking, each
// with a deadline, and a sender's wait also ends when its task is sent a
// break or quit signal. A port serves its connections side by side, each
// with a deadline for its whole message; it holds at most
// kMaxHeldCommands commands unanswered and kMaxPortBytes bytes of texts,
// and refuses what goes beyond with an answer at once: a command gets
// return code RC_PORTFULL (rexx.h), a text the refusal byte instead of the
// acknowledgement.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vlhost {

class MsgPort;
struct RexxMessage;

// The largest text (a message's, a command's or a result's) a connection
// may carry.
constexpr size_t kMaxPortTextBytes = size_t(16) << 20;
// Commands of other programs that one port holds unanswered (each keeps
// its connection open until the program answers it).
constexpr int kMaxHeldCommands = 32;
// Connections one port receives at once; more wait in the socket's
// backlog.
constexpr int kMaxReceivingConnections = 32;
// Bytes of texts one port holds: messages and commands queued and not yet
// freed or answered, those being received and answers being written.
constexpr size_t kMaxPortBytes = size_t(64) << 20;

// How long a port connection may take, in milliseconds.
struct PortDeadlines {
    int sendMs = 5000;      // a sender: to connect and write a whole message
    int receiveMs = 10000;  // a port: for a whole message to arrive
    int answerMs = 5000;    // a port: for a command's sender to take its answer
};
// Tests shorten them; the defaults again with PortDeadlines{}.
void SetPortDeadlines(const PortDeadlines& deadlines);

// What is wrong with the bytes of a connection.
enum class WireError { None, Truncated, BadMagic, BadKind, BadFlag, Trailing, TooLarge };
// A sentence naming the error ("" for None).
const char* WireErrorText(WireError error);

// Reads a request as its bytes arrive, in pieces of any size.
class PortRequestDecoder {
public:
    // Takes the next bytes; false once the bytes are known to be wrong.
    bool Feed(const void* data, size_t length);
    // The connection ended: true when a whole request arrived.
    bool Finish();
    WireError error() const { return error_; }

    unsigned char kind = 0;
    std::string name;
    uint32_t action = 0;  // commands only
    std::vector<char> text;

private:
    bool Fail(WireError e);
    WireError error_ = WireError::None;
    std::vector<unsigned char> head_;  // the fixed part while it arrives
    size_t nameLength_ = 0;
    bool inText_ = false;
};

// Reads the answer of a command the same way.
class RexxReplyDecoder {
public:
    bool Feed(const void* data, size_t length);
    bool Finish();
    WireError error() const { return error_; }

    int32_t result1 = 0, result2 = 0;
    bool hasText = false;
    std::vector<char> text;

private:
    bool Fail(WireError e);
    WireError error_ = WireError::None;
    std::vector<unsigned char> head_;
};

// The private directory, created when missing and found once per run
// (PrivateUserFolderOnce); "" when it cannot be had safely.
std::string PortDirectory();
// The socket file name of a port name (without the directory).
std::string PortFileName(const std::string& name, size_t maxLength);
// Full socket path of a port name; "" without a directory.
std::string PortSocketPath(const std::string& name);

// True when a live socket port of that name exists (one whose backlog is
// full counts). Never waits.
bool RemotePortExists(const std::string& name);

// NoPort: no socket port of that name; Failed: the port did not take the
// message within the send deadline, or the connection failed; Broken: the
// calling task was sent a break or quit signal meanwhile (the signal stays
// set for the caller).
enum class RemoteSendResult { Sent, NoPort, Failed, Broken };
// Delivers text to the socket port of that name. With ackFd set the
// connection is kept open and its descriptor stored there, for
// AwaitRemoteAck; otherwise it is closed.
RemoteSendResult RemoteSend(const std::string& name, unsigned char kind, const char* text, size_t length,
                            int* ackFd);
// Waits up to timeoutMs for the receiver's answer on a kept connection
// (less when the calling task is sent a break or quit signal) and closes
// it; true when the receiver took the text.
bool AwaitRemoteAck(int fd, int timeoutMs);
// Waits for the receiver's answer on a kept connection as long as the
// receiver may take to answer (the send and receive deadlines), or until
// the calling task is sent a break or quit signal (which stays set), and
// closes it. Sent: the receiver took the text; Broken: the signal;
// Failed: refused (the port had no room), or no answer.
RemoteSendResult AwaitRemoteTaken(int fd);

// Sends msg's command to the socket port of that name. The answer comes
// back on msg's reply port as the reply of msg: its result words and
// result text filled in, or peerGone set when the receiver closed the
// connection without a whole answer. One thread of the host's, started
// with the first command and kept until the program ends, reads the
// answers of every command it is given.
class RemoteRexxCall {
public:
    // NoPort when no socket port of that name answers; Failed when the
    // request could not be written or the reading thread not started.
    // follow: the reading thread takes the call at once; else the caller
    // reads the answer itself (Read) until it hands the call over (Follow).
    static std::unique_ptr<RemoteRexxCall> Start(const std::string& name, RexxMessage* msg,
                                                 RemoteSendResult* result, bool follow = true);
    // The connection the answer arrives on, for a caller's poll.
    int fd() const { return fd_; }
    // Before Follow: takes what has arrived without waiting; true once the
    // answer is whole or the connection ended (msg is then on its reply
    // port, as the reading thread would have put it).
    bool Read();
    // Hands the call to the reading thread; when that cannot start, msg
    // goes to its reply port with peerGone set.
    void Follow();
    // Ends the wait at once (the connection closes, so a later answer is
    // lost). Afterwards msg is on its reply port.
    void Cancel();
    // Waits until msg is on its reply port (a call never followed nor
    // answered is replied with peerGone set).
    ~RemoteRexxCall();

private:
    friend class AnswerReader;
    RemoteRexxCall() = default;
    // Takes what has arrived; true once it replied msg.
    bool ReadSome();
    // Replies msg from what the connection gave (whole: the answer).
    void Answer(bool whole);
    int fd_ = -1;
    RexxMessage* msg_ = nullptr;
    RexxReplyDecoder reply_;
    bool reading_ = false;   // the reading thread has the call
    bool answered_ = false;  // under the reading thread's lock once it has it
};

// What a message that another program sent holds of the port it came to:
// its part of the port's bytes and, for a command, the connection its
// answer goes on. The port's listener makes it; the message gives it back
// when it is freed (ReleaseRemoteOrigin) or answered (AnswerRemoteCommand).
struct RemoteOrigin;
// Gives it back; a command's connection closes unanswered. nullptr: nothing.
void ReleaseRemoteOrigin(RemoteOrigin* origin);
// Answers a command on its connection and gives the origin back. Never
// waits: what the sender does not take at once the port's listener writes
// (at most the answer deadline; once the port has stopped, the rest is
// dropped). text NULL: no result text.
void AnswerRemoteCommand(RemoteOrigin* origin, int32_t result1, int32_t result2, const char* text, size_t length);

class PortLedger;

// Receives socket messages for one port name and puts each on the target
// port: a text as a TextMessage, a command as a RexxMessage that holds
// its connection (both carry their RemoteOrigin). One thread serves all
// of the port's connections at once, none of them waiting on another.
class PortListener {
public:
    enum class Status { Ok, NameInUse, Failed };
    // Binds the socket of name (a stale socket file left by a program that
    // ended is replaced) and starts receiving.
    static std::unique_ptr<PortListener> Start(const std::string& name, MsgPort* target, Status* status);
    // Stops receiving at once, closing the connections it serves, and
    // removes the socket file. Commands already on the target port keep
    // their connections.
    ~PortListener();

private:
    class Loop;
    PortListener() = default;
    static void Run(void* self);
    std::string name_;
    std::string path_;
    MsgPort* target_ = nullptr;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    PortLedger* ledger_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vlhost
