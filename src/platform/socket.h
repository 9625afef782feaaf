// The socket layer: the only way the network library reaches the system's
// sockets. Every socket is an IPv4 socket in non-blocking mode; each
// operation is a loop of the non-blocking call and a poll with a time-out,
// so that transfers can be limited in time, and the system's error numbers
// become the short texts that scripts see.
//
// A socket word (vlSocket) is the descriptor a record keeps as its first
// field, -1 for none; every operation takes its address.
//
// Results of the layer: 0 success; above 0 an error number of the system
// (errno); VL_NET_TIMEOUT nothing happened within the time allowed;
// VL_NET_CLOSED no socket, or the peer closed the connection; VL_NET_NOREASON
// a look-up failed without a reason.
//
// Time-outs are measured on the host's monotonic clock (vlhost::NowUs),
// which tests replace with the virtual clock.
//
// Main task only; nothing here is locked.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "host/socket.h"

struct vlState;

using vlSocket = int32_t;

constexpr int VL_NET_TIMEOUT = -1;
constexpr int VL_NET_CLOSED = -2;
constexpr int VL_NET_NOREASON = -3;

// The time-outs of a stream or datagram record, in seconds.
struct vlNetTimeouts {
    double waitTimeout;   // the longest single wait; negative: no limit
    double totalTimeout;  // the time allowed since start; negative: no limit
    double start;         // when the operation started (NetClockSeconds)
};

// The clock of the time-outs, in seconds.
double NetClockSeconds();
// The seconds a wait may still last, 0 or more, or -1.0 for no limit: the
// smaller of what is left of the total time-out since start and the wait
// time-out less the time since start, each only when set.
double GetNetTimeLeft(const vlNetTimeouts* timeouts);
// The texts of the layer's own codes: VL_NET_CLOSED "closed",
// VL_NET_TIMEOUT "timeout", 0 NULL, any other code "unknown error".
const char* GetNetErrorText(int32_t code);

// There is no library to open on this system: OpenSocketLibrary marks the
// layer as in use (1) and CloseSocketLibrary ends what using it started (the
// socket watch and its signal).
int OpenSocketLibrary();
int CloseSocketLibrary();
bool SocketLibraryIsOpen();

// 0 or the error number; the new descriptor (or -1) in *s. Domain and type
// as the system's (AF_INET, SOCK_STREAM or SOCK_DGRAM).
int SocketCreate(vlSocket* s, int domain, int type, int protocol);
int SetSocketNonBlocking(vlSocket* s);
// Closes the socket and stores -1; nothing for -1.
void CloseSocketHandle(vlSocket* s);
// 0 or the error number.
int SocketBind(vlSocket* s, const sockaddr* address, socklen_t length);
int SocketListen(vlSocket* s, int backlog);

// One call each, waiting as the time-outs allow. A count of 0 means the
// peer closed (VL_NET_CLOSED), except for datagrams, where it is an empty
// datagram. A send to a peer that closed or reset the connection gives
// VL_NET_CLOSED.
int SocketRecv(vlSocket* s, void* buffer, size_t length, size_t* received, vlNetTimeouts* timeouts);
int SocketSend(vlSocket* s, const void* bytes, size_t length, size_t* sent, vlNetTimeouts* timeouts);
int SocketRecvFrom(vlSocket* s, void* buffer, size_t length, size_t* received, sockaddr* from,
                   socklen_t* fromLength, vlNetTimeouts* timeouts);
int SocketSendTo(vlSocket* s, const void* bytes, size_t length, size_t* sent, const sockaddr* to, socklen_t toLength,
                 vlNetTimeouts* timeouts);
// 0 with the new (non-blocking, close-on-exec) descriptor in *newSocket;
// address and length may be NULL.
int SocketAccept(vlSocket* s, vlSocket* newSocket, sockaddr* address, socklen_t* length, vlNetTimeouts* timeouts);
// 0 when something is waiting (a byte, or any datagram, the empty one
// included), without taking it.
int SocketPeek(vlSocket* s, vlNetTimeouts* timeouts, int datagram);
// What a stream socket holds for reading now, without taking it or
// waiting: 0 with the byte count in *bytes; VL_NET_CLOSED when it holds
// nothing and the peer has closed; or the error number.
int SocketWaiting(vlSocket* s, size_t* bytes);
// Waits for the directions (1 readable, 2 writable, 3 either): 0 ready,
// VL_NET_TIMEOUT, for 3 VL_NET_CLOSED when the socket became readable, or
// the error number. A first time-out of exactly 0 gives VL_NET_TIMEOUT at
// once.
int WaitSocketReady(vlSocket* s, int directions, vlNetTimeouts* timeouts);

// Connects, handling the program's events every 10 ms while the connect is
// in progress: 0 connected, VL_NET_TIMEOUT when more than timeoutMs have
// passed (a limit of 0 or below gives up after the first step) or the run
// is to stop, VL_NET_CLOSED for no socket, else the error number of the
// failed connect. *eventError (when given) is 0.
int ConnectWithTimeout(vlState* vm, vlSocket* s, const sockaddr* address, socklen_t length, int32_t timeoutMs,
                       int* eventError);

// A stalled transfer's pause: sleeps in the main wait until the socket is
// ready for the directions (1 read, 2 write) or one frame of the current
// display (1/60 s without one) has passed, handling the program's events.
// 1 when the run is to stop, else 0.
int WaitSocketOrFrame(vlState* vm, const vlSocket* s, int directions);

// The dotted text of an IPv4 address (host byte order), in a buffer that
// the next call overwrites.
const char* SocketAddrToString(uint32_t address);
// A sockaddr_in of the address (host byte order) and port.
sockaddr_in MakeSocketAddress(uint32_t address, uint16_t port);

// Look-ups through the host's resolver: 0 with the entry (valid until the
// next look-up) in *entry, or a resolver error, an error number or
// VL_NET_NOREASON.
int ResolveHostByName(const char* name, const vlhost::HostEntry** entry);
int ResolveHostByAddr(uint32_t address, const vlhost::HostEntry** entry);

// The text of a layer result: EACCES "permission denied", EADDRINUSE
// "address already in use", ECONNABORTED and ECONNRESET "closed", EISCONN
// "already connected", ETIMEDOUT "timeout", ECONNREFUSED "connection
// refused", other error numbers the system's text; 0 and below as
// GetNetErrorText. A system text lives until the next call.
const char* GetSocketErrorText(int code);
// The text of a look-up result: 1 "host not found", other positive codes
// the resolver's text; 0 and below as GetNetErrorText.
const char* GetHostErrorText(int code);
