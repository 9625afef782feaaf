#include "host/sockport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
// A sender that stalls in the middle of a message, or a command's sender
// that does not take its answer, is dropped after this.
constexpr int kReceiveTimeoutSeconds = 5;
// A text up to this size is written with the fixed part of its request or
// answer.
constexpr size_t kOneWriteText = 4096;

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

void SetTimeout(int fd, int option, int seconds) {
    timeval tv = {seconds, 0};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool MakeSocketAddress(const std::string& path, sockaddr_un* addr) {
    if (path.empty() || path.size() > kMaxSocketPath) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

// A connected socket to path; -1 with errno set otherwise.
int ConnectTo(const std::string& path) {
    sockaddr_un addr;
    if (!MakeSocketAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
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
    return PrivateUserFolder(xdg && xdg[0] == '/' ? std::string(xdg) + "/vantaloom"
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

bool RemotePortExists(const std::string& name) {
    std::string path = PortSocketPath(name);
    if (path.empty()) return false;
    int fd = ConnectTo(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

namespace {

// Connects to the socket port of name and writes a whole request (the
// action word for a command), then ends the sending half. The connection,
// or -1 with *result saying why.
int SendRequest(const std::string& name, unsigned char kind, uint32_t action, const char* text, size_t length,
                RemoteSendResult* result) {
    *result = RemoteSendResult::NoPort;
    if (name.size() > 0xFFFF) return -1;
    std::string path = PortSocketPath(name);
    if (path.empty()) return -1;
    int fd = ConnectTo(path);
    if (fd < 0) return -1;
    unsigned char head[kHeadSize] = {0, 0, 0, 0, kind, static_cast<unsigned char>(name.size() >> 8),
                                     static_cast<unsigned char>(name.size() & 0xFF)};
    std::memcpy(head, kMagic, 4);
    unsigned char actionWord[4];
    PutBE32(actionWord, action);
    // The fixed part and a short text go in one write: each write can wake
    // the receiver.
    std::string request(reinterpret_cast<const char*>(head), kHeadSize);
    request += name;
    if (kind == MSGKIND_REXX) request.append(reinterpret_cast<const char*>(actionWord), 4);
    const bool textApart = length > kOneWriteText;
    if (!textApart) request.append(text, length);
    bool ok = WriteAll(fd, request.data(), request.size()) && (!textApart || WriteAll(fd, text, length)) &&
              shutdown(fd, SHUT_WR) == 0;
    if (!ok) {
        close(fd);
        *result = RemoteSendResult::Failed;
        return -1;
    }
    *result = RemoteSendResult::Sent;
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
            calls_.push_back(std::make_unique<Reading>(call));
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
    struct Reading {
        explicit Reading(RemoteRexxCall* c) : call(c) {}
        RemoteRexxCall* call;
        RexxReplyDecoder reply;
    };

    void Wake() {
        const uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
    }

    static void Run(void* self) { static_cast<AnswerReader*>(self)->Loop(); }

    void Loop() {
        std::vector<pollfd> fds;
        std::vector<Reading*> readings;
        for (;;) {
            fds.assign(1, {wakeFd_, POLLIN, 0});
            readings.clear();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) return;
                for (const auto& r : calls_) {
                    fds.push_back({r->call->fd_, POLLIN, 0});
                    readings.push_back(r.get());
                }
            }
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents) {
                uint64_t count;
                ssize_t n = read(wakeFd_, &count, sizeof count);
                (void)n;
            }
            for (size_t i = 0; i < readings.size(); i++) {
                if (fds[i + 1].revents) Read(readings[i]);
            }
        }
    }

    // Takes what arrived on the connection; the call is answered at its end.
    void Read(Reading* r) {
        char chunk[4096];
        const ssize_t n = recv(r->call->fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n > 0 && r->reply.Feed(chunk, static_cast<size_t>(n))) return;
        const bool whole = n == 0 && r->reply.Finish();
        RexxMessage* msg = r->call->msg_;
        msg->peerGone = !whole;
        if (whole) {
            msg->result1 = r->reply.result1;
            msg->result2 = r->reply.result2;
            if (r->reply.hasText && !SetRexxResultText(msg, r->reply.text.data(), r->reply.text.size())) {
                msg->peerGone = true;
            }
        }
        ReplyMsg(&msg->msg);
        std::lock_guard<std::mutex> lock(mutex_);
        r->call->answered_ = true;
        calls_.erase(std::find_if(calls_.begin(), calls_.end(), [r](const auto& c) { return c.get() == r; }));
        answered_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<std::unique_ptr<Reading>> calls_;
    bool started_ = false;
    bool stop_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
};

std::unique_ptr<RemoteRexxCall> RemoteRexxCall::Start(const std::string& name, RexxMessage* msg,
                                                      RemoteSendResult* result) {
    std::unique_ptr<RemoteRexxCall> call(new (std::nothrow) RemoteRexxCall());
    if (!call) {
        *result = RemoteSendResult::Failed;
        return nullptr;
    }
    call->fd_ = SendRequest(name, MSGKIND_REXX, msg->action, msg->command, msg->commandLength, result);
    if (call->fd_ < 0) return nullptr;
    call->msg_ = msg;
    if (!AnswerReader::Get().Add(call.get())) {
        *result = RemoteSendResult::Failed;
        return nullptr;
    }
    call->reading_ = true;
    return call;
}

void RemoteRexxCall::Cancel() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

RemoteRexxCall::~RemoteRexxCall() {
    if (reading_) AnswerReader::Get().WaitAnswered(this);
    if (fd_ >= 0) close(fd_);
}

void WriteRexxReply(int fd, int32_t result1, int32_t result2, const char* text, size_t length) {
    if (fd < 0) return;
    unsigned char head[kReplyHeadSize];
    std::memcpy(head, kReplyMagic, 4);
    PutBE32(head + 4, static_cast<uint32_t>(result1));
    PutBE32(head + 8, static_cast<uint32_t>(result2));
    head[12] = text != nullptr ? 1 : 0;
    if (text != nullptr && length <= kOneWriteText) {
        std::string answer(reinterpret_cast<const char*>(head), sizeof head);
        answer.append(text, length);
        WriteAll(fd, answer.data(), answer.size());
    } else if (WriteAll(fd, head, sizeof head) && text != nullptr) {
        WriteAll(fd, text, length);
    }
    close(fd);
}

bool AwaitRemoteAck(int fd, int timeoutMs) {
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    char c;
    bool ok = r > 0 && recv(fd, &c, 1, 0) == 1;
    close(fd);
    return ok;
}

std::unique_ptr<PortListener> PortListener::Start(const std::string& name, MsgPort* target, Status* status) {
    *status = Status::Failed;
    std::unique_ptr<PortListener> l(new PortListener());
    l->name_ = name;
    l->target_ = target;
    l->path_ = PortSocketPath(name);
    sockaddr_un addr;
    if (!MakeSocketAddress(l->path_, &addr)) return nullptr;

    l->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l->listenFd_ < 0) return nullptr;
    if (bind(l->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) return nullptr;
        // A socket file is there: a live port answers, a stale one is
        // left over from a program that ended.
        int probe = ConnectTo(l->path_);
        if (probe >= 0) {
            close(probe);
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
    l->wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (l->wakeFd_ < 0 || !StartServiceThread(l->thread_, Run, l.get())) {
        unlink(l->path_.c_str());
        return nullptr;
    }
    *status = Status::Ok;
    return l;
}

PortListener::~PortListener() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
        thread_.join();
        unlink(path_.c_str());
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    if (listenFd_ >= 0) close(listenFd_);
}

void PortListener::Run(void* self) {
    auto* l = static_cast<PortListener*>(self);
    for (;;) {
        pollfd p[2] = {{l->listenFd_, POLLIN, 0}, {l->wakeFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (p[0].revents & POLLIN) {
            int fd = accept4(l->listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && !l->Serve(fd)) close(fd);
        }
    }
}

bool PortListener::Serve(int fd) {
    if (!PeerIsSameUser(fd)) return false;
    SetTimeout(fd, SO_RCVTIMEO, kReceiveTimeoutSeconds);
    PortRequestDecoder request;
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!request.Feed(chunk, static_cast<size_t>(n))) return false;
    }
    if (!request.Finish() || request.name != name_) return false;
    if (request.kind == MSGKIND_REXX) {
        // Answered later, on this connection, when the program replies it.
        RexxMessage* msg = NewRexxMessage(request.text.data(), request.text.size(), request.action);
        if (!msg) return false;
        SetTimeout(fd, SO_SNDTIMEO, kReceiveTimeoutSeconds);
        msg->replyFd = fd;
        target_->Put(&msg->msg);
        return true;
    }
    TextMessage* msg = NewTextMessage(request.text.data(), request.text.size());
    if (!msg) return false;
    target_->Put(&msg->msg);
    char ack = 'A';
    WriteAll(fd, &ack, 1);
    return false;
}

}  // namespace vlhost
