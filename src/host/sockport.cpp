#include "host/sockport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "host/port.h"
#include "host/rexx.h"
#include "host/task.h"
#include "host/userdir.h"

namespace vlhost {

namespace {

constexpr char kMagic[4] = {'V', 'L', 'P', 'M'};
constexpr char kReplyMagic[4] = {'V', 'L', 'P', 'R'};
constexpr size_t kHeadSize = 7;        // magic, kind, name length
constexpr size_t kReplyHeadSize = 13;  // magic, two result words, text flag
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// The receiver's one-byte answer to a text: taken, or refused (the port
// has no room for it).
constexpr char kAckTaken = 'A';
constexpr char kAckRefused = 'N';
// The bytes a port reads from one connection before it turns to the
// others.
constexpr size_t kReadPerTurn = 256 * 1024;
// How long a port stops accepting when the program is out of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{100};
// The first and the longest pause before a sender tries again to connect
// to a port whose backlog is full.
constexpr std::chrono::milliseconds kFirstConnectRetry{2}, kLongestConnectRetry{50};
// A break or quit request ends a sender's wait.
constexpr uint32_t kBreakSignals = SIGF_CTRL_C | SIGF_QUIT;

using Clock = std::chrono::steady_clock;

std::atomic<int> gSendMs{PortDeadlines{}.sendMs};
std::atomic<int> gReceiveMs{PortDeadlines{}.receiveMs};
std::atomic<int> gAnswerMs{PortDeadlines{}.answerMs};

Clock::time_point After(const std::atomic<int>& ms) { return Clock::now() + std::chrono::milliseconds(ms.load()); }

void PutBE32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t GetBE32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Appends length bytes of a text that may grow to kMaxPortTextBytes.
bool AppendText(std::vector<char>* text, const unsigned char* p, size_t length) {
    if (length > kMaxPortTextBytes - text->size()) return false;
    try {
        text->insert(text->end(), p, p + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// True when the peer of a connected socket runs as this user.
bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred &&
           cred.uid == geteuid();
}

bool MakeSocketAddress(const std::string& path, sockaddr_un* addr) {
    if (path.empty() || path.size() > kMaxSocketPath) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

// A socket connected to path without waiting; -1 with errno set otherwise
// (EAGAIN: a port whose backlog is full).
int ConnectNow(const std::string& path) {
    sockaddr_un addr;
    if (!MakeSocketAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int r;
    do r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// True when a socket port listens at path, also one whose backlog is full.
bool PortListening(const std::string& path) {
    int fd = ConnectNow(path);
    if (fd >= 0) close(fd);
    return fd >= 0 || errno == EAGAIN;
}

enum class Ready { Yes, TimedOut, Broken };

// Waits until fd has one of events (an error or a hang-up counts), the
// deadline passes or the calling task is sent a break or quit signal,
// which stays set. fd -1 waits for the deadline or the signal alone.
Ready WaitReady(int fd, short events, Clock::time_point deadline) {
    Task* me = CurrentTask();
    const int wake = me->BeginPollWake(kBreakSignals);
    Ready result = Ready::TimedOut;
    for (;;) {
        if (me->SetSignal(0, 0) & kBreakSignals) {
            result = Ready::Broken;
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // Without a wake-up descriptor the signal word is looked at often.
        if (wake < 0 && ms > 20) ms = 20;
        pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int n = poll(p, 2, static_cast<int>(ms));
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && p[0].revents) {
            result = Ready::Yes;
            break;
        }
        if (n > 0 && p[1].revents) {
            uint64_t count;
            const ssize_t r = read(wake, &count, sizeof count);
            (void)r;
        }
    }
    me->EndPollWake();
    return result;
}

// Writes what it can of the parts without waiting and takes it off them:
// the bytes written, or -1 when the connection failed.
ssize_t SendNow(int fd, iovec* parts, int count) {
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<size_t>(count);
    ssize_t total = 0;
    while (m.msg_iovlen > 0) {
        const ssize_t n = sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return total;
            return -1;
        }
        total += n;
        // What went is taken off the parts.
        size_t left = static_cast<size_t>(n);
        while (m.msg_iovlen > 0 && left >= m.msg_iov->iov_len) {
            left -= m.msg_iov->iov_len;
            m.msg_iov->iov_len = 0;
            ++m.msg_iov;
            --m.msg_iovlen;
        }
        if (m.msg_iovlen > 0) {
            m.msg_iov->iov_base = static_cast<char*>(m.msg_iov->iov_base) + left;
            m.msg_iov->iov_len -= left;
        }
    }
    return total;
}

// Writes the parts whole before the deadline.
RemoteSendResult SendBefore(int fd, iovec* parts, int count, Clock::time_point deadline) {
    for (;;) {
        if (SendNow(fd, parts, count) < 0) return RemoteSendResult::Failed;
        while (count > 0 && parts->iov_len == 0) {
            ++parts;
            --count;
        }
        if (count == 0) return RemoteSendResult::Sent;
        switch (WaitReady(fd, POLLOUT, deadline)) {
        case Ready::Yes: break;
        case Ready::TimedOut: return RemoteSendResult::Failed;
        case Ready::Broken: return RemoteSendResult::Broken;
        }
    }
}

// A socket connected to path before the deadline; -1 with *result saying
// why not. A port whose backlog is full is tried again after a pause.
int ConnectBefore(const std::string& path, Clock::time_point deadline, RemoteSendResult* result) {
    auto pause = kFirstConnectRetry;
    for (;;) {
        const int fd = ConnectNow(path);
        if (fd >= 0) return fd;
        if (errno != EAGAIN) {
            *result = RemoteSendResult::NoPort;
            return -1;
        }
        if (Clock::now() >= deadline) {
            *result = RemoteSendResult::Failed;
            return -1;
        }
        if (WaitReady(-1, 0, std::min(deadline, Clock::now() + pause)) == Ready::Broken) {
            *result = RemoteSendResult::Broken;
            return -1;
        }
        pause = std::min(pause * 2, kLongestConnectRetry);
    }
}

uint64_t Fnv1a64(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

}  // namespace

const char* WireErrorText(WireError error) {
    switch (error) {
    case WireError::None: return "";
    case WireError::Truncated: return "the message ends before its header is whole";
    case WireError::BadMagic: return "the message does not begin with the port protocol's mark";
    case WireError::BadKind: return "the message is of an unknown kind";
    case WireError::BadFlag: return "the answer's result-text flag is neither 0 nor 1";
    case WireError::Trailing: return "the answer carries bytes after saying it has no result text";
    case WireError::TooLarge: return "the text is longer than a port message may be";
    }
    return "";
}

bool PortRequestDecoder::Fail(WireError e) {
    error_ = e;
    text.clear();
    return false;
}

bool PortRequestDecoder::Feed(const void* data, size_t length) {
    if (error_ != WireError::None) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    while (length > 0 && !inText_) {
        const size_t fixed =
            head_.size() < kHeadSize ? kHeadSize : kHeadSize + nameLength_ + (kind == MSGKIND_REXX ? 4 : 0);
        const size_t take = std::min(fixed - head_.size(), length);
        head_.insert(head_.end(), p, p + take);
        p += take;
        length -= take;
        if (fixed == kHeadSize && head_.size() == kHeadSize) {
            if (std::memcmp(head_.data(), kMagic, 4) != 0) return Fail(WireError::BadMagic);
            kind = head_[4];
            if (kind != MSGKIND_TEXT && kind != MSGKIND_DEBUG && kind != MSGKIND_REXX) return Fail(WireError::BadKind);
            nameLength_ = (size_t(head_[5]) << 8) | head_[6];
        }
        const size_t whole = kHeadSize + nameLength_ + (kind == MSGKIND_REXX ? 4 : 0);
        if (head_.size() >= kHeadSize && head_.size() == whole) {
            name.assign(reinterpret_cast<const char*>(head_.data()) + kHeadSize, nameLength_);
            if (kind == MSGKIND_REXX) action = GetBE32(head_.data() + kHeadSize + nameLength_);
            inText_ = true;
        }
    }
    if (length > 0 && !AppendText(&text, p, length)) return Fail(WireError::TooLarge);
    return true;
}

bool PortRequestDecoder::Finish() {
    if (error_ != WireError::None) return false;
    if (!inText_) return Fail(WireError::Truncated);
    return true;
}

bool RexxReplyDecoder::Fail(WireError e) {
    error_ = e;
    text.clear();
    return false;
}

bool RexxReplyDecoder::Feed(const void* data, size_t length) {
    if (error_ != WireError::None) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    if (head_.size() < kReplyHeadSize) {
        const size_t take = std::min(kReplyHeadSize - head_.size(), length);
        head_.insert(head_.end(), p, p + take);
        p += take;
        length -= take;
        if (head_.size() == kReplyHeadSize) {
            if (std::memcmp(head_.data(), kReplyMagic, 4) != 0) return Fail(WireError::BadMagic);
            result1 = static_cast<int32_t>(GetBE32(head_.data() + 4));
            result2 = static_cast<int32_t>(GetBE32(head_.data() + 8));
            if (head_[12] > 1) return Fail(WireError::BadFlag);
            hasText = head_[12] == 1;
        }
    }
    if (length == 0) return true;
    if (!hasText) return Fail(WireError::Trailing);
    if (!AppendText(&text, p, length)) return Fail(WireError::TooLarge);
    return true;
}

bool RexxReplyDecoder::Finish() {
    if (error_ != WireError::None) return false;
    if (head_.size() < kReplyHeadSize) return Fail(WireError::Truncated);
    return true;
}

std::string PortDirectory() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    return PrivateUserFolderOnce(xdg && xdg[0] == '/' ? std::string(xdg) + "/vantaloom"
                                                      : "/tmp/vantaloom-" + std::to_string(geteuid()));
}

std::string PortFileName(const std::string& name, size_t maxLength) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "p-";
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() <= maxLength) return out;
    // Too long for a socket path: a prefix and a hash of the whole name.
    char tail[18];
    uint64_t h = Fnv1a64(name);
    tail[0] = '~';
    for (int i = 0; i < 16; ++i) tail[1 + i] = hex[(h >> (60 - 4 * i)) & 15];
    tail[17] = '\0';
    size_t keep = maxLength > 17 ? maxLength - 17 : 0;
    // Never cut an %XX escape in half.
    while (keep > 0 && keep < out.size() && (out[keep - 1] == '%' || (keep >= 2 && out[keep - 2] == '%'))) --keep;
    return out.substr(0, keep) + tail;
}

std::string PortSocketPath(const std::string& name) {
    std::string dir = PortDirectory();
    if (dir.empty() || dir.size() + 1 + 20 > kMaxSocketPath) return "";
    return dir + "/" + PortFileName(name, kMaxSocketPath - dir.size() - 1);
}

void SetPortDeadlines(const PortDeadlines& deadlines) {
    gSendMs = deadlines.sendMs;
    gReceiveMs = deadlines.receiveMs;
    gAnswerMs = deadlines.answerMs;
}

namespace {

// Ports found live by a connection. A port stays known live while its
// socket file is still the file it answered through (device, inode and
// change time) and the process that listens on it lives (a pidfd, which
// turns readable when that process ends): a look-up then costs two system
// calls instead of a connection, which would wake the port's listener.
// Whatever else happens (the port stops and its file goes, its program
// ends and leaves the file, another port takes the name) changes one of
// the two, and the port is looked at again by a connection.
class LivePorts {
public:
    bool Known(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = ports_.begin(); it != ports_.end(); ++it) {
            if (it->path != path) continue;
            struct stat st;
            if (fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, it->file) &&
                !Ended(it->pidfd))
                return true;
            close(it->pidfd);
            ports_.erase(it);
            return false;
        }
        return false;
    }
    // The port at path answered on fd, a connection made while its file
    // was before.
    void Remember(const std::string& path, int fd, const struct stat& before) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, peer.pid, 0));
        if (pidfd < 0) return;
        // The listener still holds the connection, so the pidfd is of its
        // process (not of another that took its number since), and the
        // file is still the one connected through.
        pollfd p = {fd, POLLIN, 0};
        struct stat after;
        if (poll(&p, 1, 0) != 0 || fstatat(AT_FDCWD, path.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(after, before)) {
            close(pidfd);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (ports_.size() >= kMaxKnown) {
            close(ports_.front().pidfd);
            ports_.erase(ports_.begin());
        }
        try {
            ports_.push_back({path, after, pidfd});
        } catch (const std::bad_alloc&) {
            close(pidfd);
        }
    }

private:
    static constexpr size_t kMaxKnown = 8;
    struct Port {
        std::string path;
        struct stat file;
        int pidfd;
    };
    static bool SameFile(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
               a.st_ctim.tv_nsec == b.st_ctim.tv_nsec && S_ISSOCK(a.st_mode);
    }
    static bool Ended(int pidfd) {
        pollfd p = {pidfd, POLLIN, 0};
        return poll(&p, 1, 0) != 0;
    }
    std::mutex mutex_;
    std::vector<Port> ports_;
};

LivePorts gLivePorts;

}  // namespace

bool RemotePortExists(const std::string& name) {
    std::string path = PortSocketPath(name);
    if (path.empty()) return false;
    if (gLivePorts.Known(path)) return true;
    struct stat before;
    if (fstatat(AT_FDCWD, path.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const int fd = ConnectNow(path);
    if (fd < 0) return errno == EAGAIN;
    gLivePorts.Remember(path, fd, before);
    close(fd);
    return true;
}

namespace {

// Connects to the socket port of name and writes a whole request (the
// action word for a command), then ends the sending half, all before the
// send deadline. The connection, or -1 with *result saying why.
int SendRequest(const std::string& name, unsigned char kind, uint32_t action, const char* text, size_t length,
                RemoteSendResult* result) {
    *result = RemoteSendResult::NoPort;
    if (name.size() > 0xFFFF) return -1;
    std::string path = PortSocketPath(name);
    if (path.empty()) return -1;
    const Clock::time_point deadline = After(gSendMs);
    int fd = ConnectBefore(path, deadline, result);
    if (fd < 0) return -1;
    unsigned char head[kHeadSize] = {0, 0, 0, 0, kind, static_cast<unsigned char>(name.size() >> 8),
                                     static_cast<unsigned char>(name.size() & 0xFF)};
    std::memcpy(head, kMagic, 4);
    unsigned char actionWord[4];
    PutBE32(actionWord, action);
    // One write for all of it: each write can wake the receiver.
    iovec parts[4] = {{head, kHeadSize},
                      {const_cast<char*>(name.data()), name.size()},
                      {actionWord, kind == MSGKIND_REXX ? size_t(4) : 0},
                      {const_cast<char*>(text), length}};
    *result = SendBefore(fd, parts, 4, deadline);
    if (*result == RemoteSendResult::Sent && shutdown(fd, SHUT_WR) != 0) *result = RemoteSendResult::Failed;
    if (*result != RemoteSendResult::Sent) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RemoteSendResult RemoteSend(const std::string& name, unsigned char kind, const char* text, size_t length,
                            int* ackFd) {
    if (ackFd) *ackFd = -1;
    RemoteSendResult result;
    int fd = SendRequest(name, kind, 0, text, length, &result);
    if (fd < 0) return result;
    if (ackFd) *ackFd = fd;
    else close(fd);
    return RemoteSendResult::Sent;
}

// The thread that reads the answers of commands sent to other processes.
// One thread for all: a thread started for each command would, on a busy
// machine, wait behind every other program before it first ran.
class AnswerReader {
public:
    static AnswerReader& Get() {
        static AnswerReader reader;
        return reader;
    }
    // False when the thread cannot be started.
    bool Add(RemoteRexxCall* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd_ < 0) return false;
            if (!StartServiceThread(thread_, Run, this)) {
                close(wakeFd_);
                wakeFd_ = -1;
                return false;
            }
            started_ = true;
        }
        try {
            calls_.push_back(call);
        } catch (const std::bad_alloc&) {
            return false;
        }
        Wake();
        return true;
    }
    void WaitAnswered(RemoteRexxCall* call) {
        std::unique_lock<std::mutex> lock(mutex_);
        answered_.wait(lock, [call] { return call->answered_; });
    }
    ~AnswerReader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            if (started_) Wake();
        }
        if (thread_.joinable()) thread_.join();
        if (wakeFd_ >= 0) close(wakeFd_);
    }

private:
    void Wake() {
        const uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }

    static void Run(void* self) { static_cast<AnswerReader*>(self)->Loop(); }

    void Loop() {
        std::vector<pollfd> fds;
        std::vector<RemoteRexxCall*> readings;
        for (;;) {
            fds.assign(1, {wakeFd_, POLLIN, 0});
            readings.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                for (RemoteRexxCall* call : calls_) {
                    fds.push_back({call->fd_, POLLIN, 0});
                    readings.push_back(call);
                }
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                uint64_t count;
                ssize_t n = read(wakeFd_, &count, sizeof count);
                (void)n;
            }
            for (size_t i = 0; i < readings.size(); i++) {
                if (fds[i + 1].revents && readings[i]->ReadSome()) Done(readings[i]);
            }
        }
    }

    // The call is answered: it leaves the list, its waiter goes on.
    void Done(RemoteRexxCall* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        call->answered_ = true;
        calls_.erase(std::find(calls_.begin(), calls_.end(), call));
        answered_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<RemoteRexxCall*> calls_;
    bool started_ = false;
    bool stop_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
};

std::unique_ptr<RemoteRexxCall> RemoteRexxCall::Start(const std::string& name, RexxMessage* msg,
                                                      RemoteSendResult* result, bool follow) {
    std::unique_ptr<RemoteRexxCall> call(new (std::nothrow) RemoteRexxCall());
    if (!call) {
        *result = RemoteSendResult::Failed;
        return nullptr;
    }
    call->fd_ = SendRequest(name, MSGKIND_REXX, msg->action, msg->command, msg->commandLength, result);
    if (call->fd_ < 0) return nullptr;
    call->msg_ = msg;
    if (follow) {
        if (!AnswerReader::Get().Add(call.get())) {
            *result = RemoteSendResult::Failed;
            call->msg_ = nullptr;
            return nullptr;
        }
        call->reading_ = true;
    }
    return call;
}

bool RemoteRexxCall::Read() {
    if (reading_) return false;
    if (answered_) return true;
    if (!ReadSome()) return false;
    answered_ = true;
    return true;
}

bool RemoteRexxCall::ReadSome() {
    char chunk[4096];
    // Everything that has come: the answer and the end of the connection
    // mostly come together, and reading on to the end spares waiting for
    // it. A flood ends at the text's limit, where Feed fails.
    for (;;) {
        const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n > 0 && reply_.Feed(chunk, static_cast<size_t>(n))) continue;
        Answer(n == 0 && reply_.Finish());
        return true;
    }
}

void RemoteRexxCall::Answer(bool whole) {
    RexxMessage* msg = msg_;
    msg->peerGone = !whole;
    if (whole) {
        msg->result1 = reply_.result1;
        msg->result2 = reply_.result2;
        if (reply_.hasText && !SetRexxResultText(msg, reply_.text.data(), reply_.text.size())) msg->peerGone = true;
    }
    ReplyMsg(&msg->msg);
}

void RemoteRexxCall::Follow() {
    if (reading_ || answered_) return;
    if (AnswerReader::Get().Add(this)) {
        reading_ = true;
        return;
    }
    answered_ = true;
    Answer(false);
}

void RemoteRexxCall::Cancel() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

RemoteRexxCall::~RemoteRexxCall() {
    if (reading_) {
        AnswerReader::Get().WaitAnswered(this);
    } else if (msg_ && !answered_) {
        // Never followed: whatever came is all there will be.
        Answer(false);
    }
    if (fd_ >= 0) close(fd_);
}

bool AwaitRemoteAck(int fd, int timeoutMs) {
    if (fd < 0) return false;
    char c = 0;
    const bool ok = WaitReady(fd, POLLIN, Clock::now() + std::chrono::milliseconds(timeoutMs)) == Ready::Yes &&
                    recv(fd, &c, 1, MSG_DONTWAIT) == 1 && c == kAckTaken;
    close(fd);
    return ok;
}

RemoteSendResult AwaitRemoteTaken(int fd) {
    if (fd < 0) return RemoteSendResult::Failed;
    // The receiver answers once the whole text is in, or closes the
    // connection at its own deadline for that: it has the send deadline to
    // take the connection from its backlog and the receive deadline after.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(gSendMs.load()) + std::chrono::milliseconds(gReceiveMs.load());
    RemoteSendResult result = RemoteSendResult::Failed;
    char c = 0;
    switch (WaitReady(fd, POLLIN, deadline)) {
    case Ready::Yes:
        if (recv(fd, &c, 1, MSG_DONTWAIT) == 1 && c == kAckTaken) result = RemoteSendResult::Sent;
        break;
    case Ready::TimedOut: break;
    case Ready::Broken: result = RemoteSendResult::Broken; break;
    }
    close(fd);
    return result;
}

// ---------------------------------------------------------------------------
// The receiving side

// What one port has lent out, shared by its listener and the messages it
// made (each holding a reference), so that it outlives whichever ends
// first.
class PortLedger {
public:
    // An answer that its connection did not take at once, written by the
    // port's listener until it is whole or its deadline passes.
    struct Answer {
        int fd;
        std::vector<char> bytes;
        size_t sent;
        Clock::time_point deadline;
    };

    void Ref() { refs_.fetch_add(1); }
    void Unref() {
        if (refs_.fetch_sub(1) == 1) delete this;
    }

    std::mutex mutex;
    // Under the mutex: texts of the port's messages not yet freed or
    // answered and of the answers being written, and the connections held
    // open for an answer.
    size_t bytes = 0;
    int held = 0;
    // Answers handed to the listener, and its wake-up descriptor; -1 once
    // it has stopped.
    std::vector<Answer> handed;
    int wakeFd = -1;

private:
    std::atomic<int> refs_{1};
};

struct RemoteOrigin {
    PortLedger* ledger;
    size_t bytes;
    int fd;  // a command's connection; -1 for a text
};

namespace {

void WakeListener(int fd) {
    const uint64_t one = 1;
    const ssize_t n = write(fd, &one, sizeof one);
    (void)n;
}

// The fixed part of a command's answer.
void AnswerHead(unsigned char* head, int32_t result1, int32_t result2, bool hasText) {
    std::memcpy(head, kReplyMagic, 4);
    PutBE32(head + 4, static_cast<uint32_t>(result1));
    PutBE32(head + 8, static_cast<uint32_t>(result2));
    head[12] = hasText ? 1 : 0;
}

// Writes a short answer that needs no waiting (a refusal, an
// acknowledgement) and closes the connection.
void AnswerAndClose(int fd, const void* bytes, size_t length) {
    iovec part = {const_cast<void*>(bytes), length};
    SendNow(fd, &part, 1);
    close(fd);
}

void RefuseCommand(int fd) {
    unsigned char head[kReplyHeadSize];
    AnswerHead(head, RC_PORTFULL, RC2_PORTFULL, false);
    AnswerAndClose(fd, head, sizeof head);
}

}  // namespace

void ReleaseRemoteOrigin(RemoteOrigin* origin) {
    if (!origin) return;
    if (origin->fd >= 0) close(origin->fd);
    PortLedger* ledger = origin->ledger;
    {
        std::lock_guard<std::mutex> lock(ledger->mutex);
        ledger->bytes -= origin->bytes;
        if (origin->fd >= 0) ledger->held--;
    }
    ledger->Unref();
    delete origin;
}

void AnswerRemoteCommand(RemoteOrigin* origin, int32_t result1, int32_t result2, const char* text, size_t length) {
    unsigned char head[kReplyHeadSize];
    AnswerHead(head, result1, result2, text != nullptr);
    if (text == nullptr) length = 0;
    iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(text), length}};
    const ssize_t sent = SendNow(origin->fd, parts, 2);
    const size_t total = sizeof head + length;
    PortLedger::Answer rest{origin->fd, {}, 0, After(gAnswerMs)};
    if (sent >= 0 && static_cast<size_t>(sent) < total) {
        // The sender has not taken it all yet: the rest goes to the port's
        // listener, so the program does not wait for it.
        try {
            for (const iovec& p : parts) {
                const char* b = static_cast<const char*>(p.iov_base);
                rest.bytes.insert(rest.bytes.end(), b, b + p.iov_len);
            }
        } catch (const std::bad_alloc&) {
            rest.bytes.clear();
        }
    }
    PortLedger* ledger = origin->ledger;
    {
        std::lock_guard<std::mutex> lock(ledger->mutex);
        ledger->bytes -= origin->bytes;
        if (!rest.bytes.empty() && ledger->wakeFd >= 0) {
            // Keeps the connection's place among the held ones.
            ledger->bytes += rest.bytes.size();
            ledger->handed.push_back(std::move(rest));
            WakeListener(ledger->wakeFd);
            origin->fd = -1;
        } else {
            ledger->held--;
        }
    }
    if (origin->fd >= 0) close(origin->fd);
    ledger->Unref();
    delete origin;
}

// The listener's thread: every connection of the port, each served as its
// bytes come, none waiting for another.
class PortListener::Loop {
public:
    using Answer = PortLedger::Answer;
    explicit Loop(PortListener* l) : l_(l), ledger_(l->ledger_) {}
    // Serves until the listener stops (or poll fails).
    void Run();
    // Ends every connection it serves; answers handed over later are
    // dropped by their writers.
    void Stop();

private:
    // A connection whose message is arriving.
    struct Receiving {
        int fd;
        Clock::time_point deadline;
        PortRequestDecoder request;
        size_t counted = 0;  // of its text, in the port's bytes
        bool refused = false;
        unsigned char kind = 0;  // once refused
        bool done = false;
    };

    void Accept(Clock::time_point now);
    void Receive(Receiving* c);
    void Finish(Receiving* c);
    // Writes what the connection takes; true when it is done with (whole,
    // or failed).
    bool Write(Answer* a);
    // Closes its connection and gives its place and bytes back.
    void EndAnswer(Answer* a);
    // Closes the connections that are done and forgets them.
    void Sweep();

    PortListener* l_;
    PortLedger* ledger_;
    std::vector<Receiving> receiving_;
    std::vector<Answer> answers_;
    size_t inflight_ = 0;  // bytes of the messages arriving
    Clock::time_point acceptPausedUntil_{};
    std::vector<char> chunk_ = std::vector<char>(64 * 1024);
};

void PortListener::Loop::Accept(Clock::time_point now) {
    // One connection a turn: the socket stays readable while more wait,
    // and trying for another would cost a call that mostly finds none.
    int fd;
    do fd = accept4(l_->listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Out of descriptors or memory: the port waits a little instead of
        // trying again at once.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            acceptPausedUntil_ = now + kAcceptPause;
        return;
    }
    if (!PeerIsSameUser(fd)) {
        close(fd);
        return;
    }
    try {
        receiving_.push_back({fd, now + std::chrono::milliseconds(gReceiveMs.load()), {}});
    } catch (const std::bad_alloc&) {
        close(fd);
        return;
    }
    // Its bytes are mostly there already.
    Receive(&receiving_.back());
}

void PortListener::Loop::Receive(Receiving* c) {
    for (size_t taken = 0; taken < kReadPerTurn;) {
        const ssize_t n = recv(c->fd, chunk_.data(), chunk_.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n == 0) {
            Finish(c);
            return;
        }
        if (n < 0 || (!c->refused && !c->request.Feed(chunk_.data(), static_cast<size_t>(n)))) {
            c->done = true;
            return;
        }
        taken += static_cast<size_t>(n);
        if (c->refused) continue;  // its bytes are read and dropped
        const size_t grown = c->request.text.size() - c->counted;
        if (grown == 0) continue;
        bool room;
        {
            std::lock_guard<std::mutex> lock(ledger_->mutex);
            room = ledger_->bytes + inflight_ + grown <= kMaxPortBytes;
        }
        if (room) {
            inflight_ += grown;
            c->counted += grown;
            continue;
        }
        // No room: the rest is read to its end and the message refused.
        c->refused = true;
        c->kind = c->request.kind;
        inflight_ -= c->counted;
        c->counted = 0;
        c->request = PortRequestDecoder();
    }
}

void PortListener::Loop::Finish(Receiving* c) {
    c->done = true;
    inflight_ -= c->counted;
    const bool command = (c->refused ? c->kind : c->request.kind) == MSGKIND_REXX;
    const int fd = c->fd;
    c->fd = -1;
    if (!c->refused && (!c->request.Finish() || c->request.name != l_->name_)) {
        close(fd);
        return;
    }
    const size_t size = c->request.text.size();
    if (!c->refused) {
        std::lock_guard<std::mutex> lock(ledger_->mutex);
        c->refused = (command && ledger_->held >= kMaxHeldCommands) || ledger_->bytes + inflight_ + size > kMaxPortBytes;
        if (!c->refused) {
            ledger_->bytes += size;
            if (command) ledger_->held++;
        }
    }
    if (c->refused) {
        if (command) RefuseCommand(fd);
        else AnswerAndClose(fd, &kAckRefused, 1);
        return;
    }
    auto* origin = new (std::nothrow) RemoteOrigin{ledger_, size, command ? fd : -1};
    Message* msg = nullptr;
    if (origin && command) {
        if (RexxMessage* rexx = NewRexxMessage(c->request.text.data(), size, c->request.action)) {
            rexx->origin = origin;
            msg = &rexx->msg;
        }
    } else if (origin) {
        if (TextMessage* text = NewTextMessage(c->request.text.data(), size)) {
            text->origin = origin;
            msg = &text->msg;
        }
    }
    c->request = PortRequestDecoder();
    if (!msg) {
        delete origin;
        close(fd);
        std::lock_guard<std::mutex> lock(ledger_->mutex);
        ledger_->bytes -= size;
        if (command) ledger_->held--;
        return;
    }
    ledger_->Ref();
    // A command is answered later, on its connection, when the program
    // replies it.
    l_->target_->Put(msg);
    if (!command) AnswerAndClose(fd, &kAckTaken, 1);
}

void PortListener::Loop::EndAnswer(Answer* a) {
    close(a->fd);
    a->fd = -1;
    std::lock_guard<std::mutex> lock(ledger_->mutex);
    ledger_->bytes -= a->bytes.size();
    ledger_->held--;
}

void PortListener::Loop::Sweep() {
    for (Receiving& c : receiving_) {
        if (c.done && c.fd >= 0) {
            close(c.fd);
            inflight_ -= c.counted;
            c.fd = -1;
        }
    }
    std::erase_if(receiving_, [](const Receiving& c) { return c.done; });
    std::erase_if(answers_, [](const Answer& a) { return a.fd < 0; });
}

bool PortListener::Loop::Write(Answer* a) {
    iovec part = {a->bytes.data() + a->sent, a->bytes.size() - a->sent};
    const ssize_t n = SendNow(a->fd, &part, 1);
    if (n > 0) a->sent += static_cast<size_t>(n);
    return n < 0 || a->sent == a->bytes.size();
}

void PortListener::Loop::Stop() {
    for (Receiving& c : receiving_)
        if (c.fd >= 0) close(c.fd);
    receiving_.clear();
    inflight_ = 0;
    std::lock_guard<std::mutex> lock(ledger_->mutex);
    ledger_->wakeFd = -1;
    for (auto* list : {&answers_, &ledger_->handed}) {
        for (Answer& a : *list) {
            close(a.fd);
            ledger_->bytes -= a.bytes.size();
            ledger_->held--;
        }
        list->clear();
    }
}

void PortListener::Loop::Run() {
    std::vector<pollfd> fds;
    auto now = Clock::now();
    for (;;) {
        // Connections that are done or past their deadline end; the next
        // deadline ends the wait.
        Clock::time_point next = Clock::time_point::max();
        for (Receiving& c : receiving_) {
            if (now >= c.deadline) c.done = true;
            else next = std::min(next, c.deadline);
        }
        for (Answer& a : answers_) {
            if (now >= a.deadline) EndAnswer(&a);
            else next = std::min(next, a.deadline);
        }
        Sweep();

        const bool accepting = receiving_.size() < size_t(kMaxReceivingConnections) && now >= acceptPausedUntil_;
        if (!accepting && now < acceptPausedUntil_) next = std::min(next, acceptPausedUntil_);
        fds.clear();
        fds.push_back({l_->wakeFd_, POLLIN, 0});
        fds.push_back({accepting ? l_->listenFd_ : -1, POLLIN, 0});
        for (const Receiving& c : receiving_) fds.push_back({c.fd, POLLIN, 0});
        for (const Answer& a : answers_) fds.push_back({a.fd, POLLOUT, 0});
        // Those of this turn: connections accepted and answers handed over
        // during it join the next.
        const size_t receivingNow = receiving_.size(), answersNow = answers_.size();
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        now = Clock::now();

        if (fds[0].revents) {
            uint64_t count;
            const ssize_t n = read(l_->wakeFd_, &count, sizeof count);
            (void)n;
            if (l_->stop_.load()) return;
            std::lock_guard<std::mutex> lock(ledger_->mutex);
            for (Answer& a : ledger_->handed) answers_.push_back(std::move(a));
            ledger_->handed.clear();
        }
        size_t at = 2;
        for (size_t i = 0; i < receivingNow; i++, at++) {
            if (fds[at].revents) Receive(&receiving_[i]);
        }
        for (size_t i = 0; i < answersNow; i++, at++) {
            if (fds[at].revents && Write(&answers_[i])) EndAnswer(&answers_[i]);
        }
        if (accepting && fds[1].revents) Accept(now);
    }
}

std::unique_ptr<PortListener> PortListener::Start(const std::string& name, MsgPort* target, Status* status) {
    *status = Status::Failed;
    std::unique_ptr<PortListener> l(new PortListener());
    l->name_ = name;
    l->target_ = target;
    l->path_ = PortSocketPath(name);
    sockaddr_un addr;
    if (!MakeSocketAddress(l->path_, &addr)) return nullptr;

    l->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (l->listenFd_ < 0) return nullptr;
    if (bind(l->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) return nullptr;
        // A socket file is there: a live port answers, a stale one is
        // left over from a program that ended.
        if (PortListening(l->path_)) {
            *status = Status::NameInUse;
            return nullptr;
        }
        struct stat st;
        if (lstat(l->path_.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(l->path_.c_str()) != 0)
            return nullptr;
        if (bind(l->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (errno == EADDRINUSE) *status = Status::NameInUse;
            return nullptr;
        }
    }
    if (listen(l->listenFd_, 16) != 0) {
        unlink(l->path_.c_str());
        return nullptr;
    }
    l->wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    l->ledger_ = new (std::nothrow) PortLedger();
    if (l->ledger_) l->ledger_->wakeFd = l->wakeFd_;
    if (l->wakeFd_ < 0 || !l->ledger_ || !StartServiceThread(l->thread_, Run, l.get())) {
        unlink(l->path_.c_str());
        return nullptr;
    }
    *status = Status::Ok;
    return l;
}

PortListener::~PortListener() {
    if (thread_.joinable()) {
        stop_ = true;
        WakeListener(wakeFd_);
        thread_.join();
        unlink(path_.c_str());
    }
    if (ledger_) ledger_->Unref();
    if (wakeFd_ >= 0) close(wakeFd_);
    if (listenFd_ >= 0) close(listenFd_);
}

void PortListener::Run(void* self) {
    Loop loop(static_cast<PortListener*>(self));
    loop.Run();
    loop.Stop();
}

}  // namespace vlhost
