#include "host/sockport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/port.h"
#include "host/task.h"

namespace vlhost {

namespace {

constexpr char kMagic[4] = {'V', 'L', 'P', 'M'};
constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// A sender that stalls in the middle of a message is dropped after this.
constexpr int kReceiveTimeoutSeconds = 5;

bool UsableDirectory(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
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

// Reads exactly length bytes; false at an early end or an error.
bool ReadAll(int fd, void* data, size_t length) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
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

std::string PortDirectory() {
    std::string dir;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        dir = std::string(xdg) + "/vantaloom";
    } else {
        dir = "/tmp/vantaloom-" + std::to_string(geteuid());
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
    return UsableDirectory(dir) ? dir : "";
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

RemoteSendResult RemoteSend(const std::string& name, unsigned char kind, const char* text, size_t length,
                            int* ackFd) {
    if (ackFd) *ackFd = -1;
    if (name.size() > 0xFFFF) return RemoteSendResult::NoPort;
    std::string path = PortSocketPath(name);
    if (path.empty()) return RemoteSendResult::NoPort;
    int fd = ConnectTo(path);
    if (fd < 0) return RemoteSendResult::NoPort;
    unsigned char head[7] = {0, 0, 0, 0, kind, static_cast<unsigned char>(name.size() >> 8),
                             static_cast<unsigned char>(name.size() & 0xFF)};
    std::memcpy(head, kMagic, 4);
    bool ok = WriteAll(fd, head, sizeof head) && WriteAll(fd, name.data(), name.size()) &&
              WriteAll(fd, text, length) && shutdown(fd, SHUT_WR) == 0;
    if (!ok) {
        close(fd);
        return RemoteSendResult::Failed;
    }
    if (ackFd) *ackFd = fd;
    else close(fd);
    return RemoteSendResult::Sent;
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
            if (fd >= 0) {
                l->Serve(fd);
                close(fd);
            }
        }
    }
}

void PortListener::Serve(int fd) {
    timeval tv = {kReceiveTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char head[7];
    if (!ReadAll(fd, head, sizeof head) || std::memcmp(head, kMagic, 4) != 0) return;
    size_t nameLength = (static_cast<size_t>(head[5]) << 8) | head[6];
    std::string name(nameLength, '\0');
    if (!ReadAll(fd, name.data(), nameLength) || name != name_) return;
    // The text's length is not announced: the buffer grows with the bytes
    // that actually arrive.
    std::vector<char> text;
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) break;
        try {
            text.insert(text.end(), chunk, chunk + n);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    TextMessage* msg = NewTextMessage(text.data(), text.size());
    if (!msg) return;
    msg->msg.kind = head[4] == MSGKIND_DEBUG ? MSGKIND_DEBUG : MSGKIND_TEXT;
    target_->Put(&msg->msg);
    char ack = 'A';
    WriteAll(fd, &ack, 1);
}

}  // namespace vlhost
