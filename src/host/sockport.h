// Public ports reachable from other processes: every named port of the
// program also listens on a Unix-domain socket in a directory private to
// the user, and a text sent to a name that no port of this process has is
// delivered through that directory.
//
// The directory is $XDG_RUNTIME_DIR/vantaloom, or /tmp/vantaloom-<uid>
// without it; it must be a real directory owned by the user with no access
// for others (mode 0700), else no socket port is used. A port name becomes
// a file name in which only letters, digits, '_' and '-' stand for
// themselves and every other byte is written as %XX, so no name can leave
// the directory; a name too long for a socket path is shortened and given
// a hash, and the receiver checks the full name carried in each message.
//
// One connection carries one message: "VLPM", a kind byte, the name's
// length (2 bytes, big-endian), the name, then the text up to the end of
// the stream. The receiver answers with one byte after it has taken the
// text.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace vlhost {

class MsgPort;

// The private directory, created when missing; "" when it cannot be had
// safely.
std::string PortDirectory();
// The socket file name of a port name (without the directory).
std::string PortFileName(const std::string& name, size_t maxLength);
// Full socket path of a port name; "" without a directory.
std::string PortSocketPath(const std::string& name);

// True when a live socket port of that name answers.
bool RemotePortExists(const std::string& name);

enum class RemoteSendResult { Sent, NoPort, Failed };
// Delivers text to the socket port of that name. With ackFd set the
// connection is kept open and its descriptor stored there, for
// AwaitRemoteAck; otherwise it is closed.
RemoteSendResult RemoteSend(const std::string& name, unsigned char kind, const char* text, size_t length,
                            int* ackFd);
// Waits up to timeoutMs for the receiver's answer on a kept connection and
// closes it; true when the answer came.
bool AwaitRemoteAck(int fd, int timeoutMs);

// Receives socket messages for one port name and puts each, as a
// TextMessage, on the target port.
class PortListener {
public:
    enum class Status { Ok, NameInUse, Failed };
    // Binds the socket of name (a stale socket file left by a program that
    // ended is replaced) and starts receiving.
    static std::unique_ptr<PortListener> Start(const std::string& name, MsgPort* target, Status* status);
    // Stops receiving and removes the socket file.
    ~PortListener();

private:
    PortListener() = default;
    static void Run(void* self);
    void Serve(int fd);
    std::string name_;
    std::string path_;
    MsgPort* target_ = nullptr;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace vlhost
