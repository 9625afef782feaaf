// The system side of the network: the socket calls the socket layer makes,
// behind a table that tests replace to count or fail them; the host-name
// resolver, behind another that tests replace with a table of names; and
// the socket watch, which turns a socket's readiness into a task signal so
// that the main task can sleep in its one wait until a socket is ready.
//
// Sockets are IPv4, non-blocking and close-on-exec; sends never raise
// SIGPIPE.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vlhost {

class Task;

// ---------------------------------------------------------------------------
// Socket calls

struct SocketIO {
    ssize_t (*recv)(int fd, void* buffer, size_t length, int flags);
    ssize_t (*send)(int fd, const void* bytes, size_t length, int flags);
    ssize_t (*recvfrom)(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength);
    ssize_t (*sendto)(int fd, const void* bytes, size_t length, int flags, const sockaddr* to, socklen_t toLength);
    // The new socket is non-blocking and close-on-exec.
    int (*accept)(int fd, sockaddr* address, socklen_t* length);
    int (*connect)(int fd, const sockaddr* address, socklen_t length);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
    // The bytes queued for reading now (FIONREAD): 0, or -1 with errno.
    int (*waiting)(int fd, int* bytes);
};

// The system calls, one call each (an interrupted call is the caller's to
// repeat); sends add MSG_NOSIGNAL.
extern const SocketIO RealSocketIO;

// The table in use (RealSocketIO unless a test installed another).
const SocketIO& CurrentSocketIO();
// Installs table (nullptr: the real calls again). Tests only.
void SetSocketIO(const SocketIO* table);

// A new IPv4 socket of the type (SOCK_STREAM, SOCK_DGRAM), non-blocking and
// close-on-exec; the descriptor, or -1 with errno.
int OpenSocket(int type);

// ---------------------------------------------------------------------------
// Host names

// What a look-up finds: the official name, the aliases and the IPv4
// addresses (host byte order), each in the resolver's order.
struct HostEntry {
    std::string name;
    std::vector<std::string> aliases;
    std::vector<uint32_t> addresses;
};

// Resolver errors (those of the system's resolver).
constexpr int HOST_NOT_FOUND_ERROR = 1;
constexpr int TRY_AGAIN_ERROR = 2;
constexpr int NO_RECOVERY_ERROR = 3;
constexpr int NO_DATA_ERROR = 4;

// Each look-up fills entry and returns 0, or a resolver error, or an error
// number of the system, or -3 when no reason is known.
struct Resolver {
    int (*byName)(const char* name, HostEntry* entry);
    int (*byAddress)(uint32_t address, HostEntry* entry);
};

// The system's resolver (gethostbyname_r, gethostbyaddr_r).
extern const Resolver SystemResolver;
const Resolver& CurrentResolver();
// Installs resolver (nullptr: the system's again). Tests only.
void SetResolver(const Resolver* resolver);

// ---------------------------------------------------------------------------
// Socket watch

// From now on, the first time fd is ready for events (POLLIN, POLLOUT; an
// error or hang-up counts as ready) the watch sets signals in task, once.
// One socket is watched at a time: a new watch replaces the old one, and
// asking again for the watch in force costs nothing. False when the
// watch's thread cannot be started.
bool WatchSocket(int fd, short events, Task* task, uint32_t signals);
// Ends the watch when it is on fd (whose descriptor is about to close). A
// signal sent just before may still be set in the task.
void UnwatchSocket(int fd);
// Ends the watch's thread (started by the first WatchSocket).
void StopSocketWatch();

}  // namespace vlhost
