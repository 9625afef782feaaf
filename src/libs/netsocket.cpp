// The network library's sockets: stream records, connecting, TCP clients
// and servers, UDP objects, local and peer addresses, and the four polls
// of the event dispatcher.

#include <cstring>

#include "core/errors.h"
#include "libs/netcommands.h"
#include "libs/netlib.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// Creates, looks up, closes and polls the network objects behind the script's TCP and UDP
// commands. A create command reads its arguments, opens the network layer, frees the object that a
// numbered id already names, builds a record with its socket, and hands the record to AddNetObject
// for the connection, server or UDP list. Later commands find the object again by id in one of
// those lists and work on its record. The polls look for new data, new clients and closed peers,
// and share the flags dataReported and closedReported with the receive commands, so that one event
// is not reported over and over.
const char* ConnectionErrorText(vlSocket*, int code) { return GetSocketErrorText(code); }

// Gives a stream record with its socket the socket layer's interface and
// unset time-outs.
void SetUpStream(vlConnection* c) {
    // The stream's context is the address of the socket inside this same record, so a record must
    // not be copied or moved once it is set up.
    c->stream = {&c->socket, SocketSend, SocketRecv, ConnectionErrorText, SocketWaiting};
    c->timeouts = {-1, -1, 0};
    // Equal indexes mean an empty receive buffer; PollConnectionData relies on this to decide
    // whether it has to ask the socket.
    c->readIndex = c->fillCount = 0;
}

// The port argument truncated; false when it is outside low to 65535.
bool PortArg(double value, int32_t low, uint16_t* port) {
    // Truncation comes before the range check, so 80.9 gives port 80, while 0.5 becomes 0 and
    // fails where low is 1.
    const int32_t p = TruncInt32NaNMin(value);
    // Callers pass low as 1 where a remote port is needed, and as 0 for binding, where port 0 lets
    // the system choose a free one.
    if (p < low || p > 65535) return false;
    *port = uint16_t(p);
    return true;
}

// Binds the socket to the local address text ("*" for every address, a
// literal address or a name that is looked up) and port: 0, or the code
// with *hostFailed set when the look-up failed (the socket stays open), or
// the bind's error number (the socket is closed).
int BindSocketAddress(vlSocket* s, const char* text, uint16_t port, bool* hostFailed) {
    *hostFailed = false;
    uint32_t address = 0;
    // "*" skips both the parse and the look-up and leaves the address at 0, which binds to every
    // local address.
    if (std::strcmp(text, "*") != 0 && !ParseLiteralAddress(text, &address)) {
        const vlhost::HostEntry* entry = nullptr;
        int code = ResolveHostByName(text, &entry);
        // A look-up can succeed and still bring no address. Turning that into an error here keeps
        // front() below from being called on an empty list.
        if (code == 0 && entry->addresses.empty()) code = vlhost::NO_DATA_ERROR;
        if (code != 0) {
            *hostFailed = true;
            return code;
        }
        address = entry->addresses.front();
    }
    const sockaddr_in a = MakeSocketAddress(address, port);
    const int code = SocketBind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (code != 0) CloseSocketHandle(s);
    return code;
}

// Look-up errors and socket errors take their texts from different functions, so the flag must say
// which kind the number is. The text is stored for the script and the caller gets the one code
// ERR_SOCKET.
int SocketFailure(int code, bool hostFailed) {
    SetErrorString(hostFailed ? GetHostErrorText(code) : GetSocketErrorText(code));
    return ERR_SOCKET;
}

// Connections and servers are added with a stream record and no UDP record, UDP objects the other
// way round, so the stream pointer alone tells which record holds the socket.
vlSocket* SocketOf(vlNetObject* object) {
    return object->stream != nullptr ? &object->stream->socket : &object->udp->socket;
}

// The object an argument names in one list; 0 or the not-found code.
int NetObjectArg(vlState* vm, int index, vlObjectHeader* const* list, vlNetObject** object) {
    return FindNetObject(list, GetObjectIdArg(vm, index), object);
}

int PushAddress(vlState* vm, const sockaddr_in& a, int wantPort) {
    // Port and address lie in network byte order in the structure and are turned to host order
    // before they are pushed. The result 1 is the number of values pushed.
    if (wantPort) vmPushNumber(vm, ntohs(a.sin_port));
    else vmPushString(vm, SocketAddrToString(ntohl(a.sin_addr.s_addr)));
    return 1;
}

// GetConnectionIP (wantPort 0) and GetConnectionPort (1).
int PushPeerAddress(vlState* vm, int wantPort) {
    CheckArgs(vm, 1, 1);
    vlNetObject* object;
    if (const int code = NetObjectArg(vm, 1, &NetConnectionList, &object); code != 0) return code;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getpeername(object->stream->socket, reinterpret_cast<sockaddr*>(&a), &length) != 0) return ERR_PEERNAME;
    return PushAddress(vm, a, wantPort);
}

// GetLocalIP (wantPort 0) and GetLocalPort (1).
int PushLocalAddress(vlState* vm, int wantPort) {
    CheckArgs(vm, 1, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t kind = OptInteger(vm, 2, VL_NETWORKCONNECTION);
    // Any kind other than UDP or connection selects the server list; an unknown kind gets no error
    // of its own.
    vlObjectHeader* const* list = kind == VL_NETWORKUDP          ? &NetUDPList
                                  : kind == VL_NETWORKCONNECTION ? &NetConnectionList
                                                                 : &NetServerList;
    vlNetObject* object;
    if (const int code = FindNetObject(list, id, &object); code != 0) return code;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // The system is asked rather than the record, so an object created with port 0 reports the
    // port it was really given.
    if (getsockname(*SocketOf(object), reinterpret_cast<sockaddr*>(&a), &length) != 0) return ERR_SOCKNAME;
    return PushAddress(vm, a, wantPort);
}

// What CreateServer and CreateUDPObject do after reading their arguments:
// open the socket layer, check the port (0 to 65535) and free the object
// that a numbered id names. 0 or the code.
int PrepareCreate(vlState* vm, vlObjectHeader** list, vlNewObjectId id, double portValue, uint16_t* port) {
    // The port is checked before the old object is freed, so a bad port leaves that object alive.
    // The old one must be gone before the new socket binds, because it may still hold the same
    // port.
    if (const int code = OpenNetwork(); code != 0) return code;
    if (!PortArg(portValue, 0, port)) return ERR_WRONGUSAGE;
    if (!id.automatic) FreeNetObjectByNumber(vm, list, id.number);
    return 0;
}

int PushNewHandle(vlState* vm, vlNewObjectId id, vlNetObject* object) {
    // A script that chose the number itself gets nothing back; only an automatic id has a handle
    // the script could not know.
    if (!id.automatic) return 0;
    vmPushLightPointer(vm, object->handle);
    return 1;
}

// CloseConnection, CloseServer and CloseUDPObject.
int CloseNetObject(vlState* vm, vlObjectHeader* const* list) {
    CheckArgs(vm, 1, 1);
    vlNetObject* object;
    // Only the given list is searched, so an id is closed only as the kind of object the command
    // is for.
    if (const int code = NetObjectArg(vm, 1, list, &object); code != 0) return code;
    FreeNetObject(vm, object);
    return 0;
}

}  // namespace

int ParseLiteralAddress(const char* text, uint32_t* address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; part++) {
        // Text that ends early stops here: for "1.2" the third part meets the closing zero instead
        // of a dot, and nothing beyond it is read.
        if (part > 0 && *text++ != '.') return 0;
        uint32_t number = 0;
        int digits = 0;
        while (*text >= '0' && *text <= '9') {
            number = number * 10 + uint32_t(*text++ - '0');
            // The digit limit keeps number far from overflow and also refuses padded parts such as
            // "0001".
            if (++digits > 3) return 0;
        }
        if (digits == 0 || number > 255) return 0;
        value = value << 8 | number;
    }
    if (*text != '\0') return 0;
    *address = value;
    return 1;
}

// Makes the record that clients and servers share. *out is set only on success, and the caller
// then owns the record until it passes it to AddNetObject.
int CreateConnectionObject(vlConnection** out) {
    auto* c = static_cast<vlConnection*>(AllocMemory(sizeof(vlConnection), 1));
    if (c == nullptr) return ERR_MEM;
    if (const int code = SocketCreate(&c->socket, AF_INET, SOCK_STREAM, 0); code != 0) {
        // Only the memory is released, since there is no open socket to close.
        FreeMemory(c);
        return SocketFailure(code, false);
    }
    SetSocketNonBlocking(&c->socket);
    SetUpStream(c);
    *out = c;
    return 0;
}

// Accepts null. The socket is closed first because its handle lives in the memory that is freed
// next.
void FreeConnectionRecord(vlConnection* connection) {
    if (connection == nullptr) return;
    CloseSocketHandle(&connection->socket);
    FreeMemory(connection);
}

void FreeUDPRecord(vlUDPSocket* udp) {
    if (udp == nullptr) return;
    CloseSocketHandle(&udp->socket);
    FreeMemory(udp);
}

// Builds a record, resolves the host, connects and adds the object to the connection list. When
// the look-up or the connect fails, the record is freed and the error text is set.
int ConnectToHost(vlState* vm, vlNewObjectId id, const char* host, uint16_t port, vlNetObject** object) {
    vlConnection* c = nullptr;
    if (const int code = CreateConnectionObject(&c); code != 0) return code;
    c->timeouts.start = NetClockSeconds();
    uint32_t address = 0;
    int code = 0;
    bool hostFailed = false;
    if (std::strcmp(host, "*") != 0 && !ParseLiteralAddress(host, &address)) {
        const vlhost::HostEntry* entry = nullptr;
        code = ResolveHostByName(host, &entry);
        if (code == 0 && entry->addresses.empty()) code = vlhost::NO_DATA_ERROR;
        if (code == 0) address = entry->addresses.front();
        hostFailed = code != 0;
    }
    // A failed look-up skips the connect and keeps its own code for the error text below.
    if (code == 0) {
        const sockaddr_in a = MakeSocketAddress(address, port);
        code = ConnectWithTimeout(vm, &c->socket, reinterpret_cast<const sockaddr*>(&a), sizeof a, NetworkTimeout,
                                  nullptr);
    }
    if (code != 0) {
        FreeConnectionRecord(c);
        // Called for the error text alone; the result comes from the next line, which reports a
        // user abort during the attempt as ERR_USERABORT instead of a socket error.
        SocketFailure(code, hostFailed);
        return AbortRequested.load() ? ERR_USERABORT : ERR_SOCKET;
    }
    *object = AddNetObject(&NetConnectionList, VL_OBJ_CLIENT, id, c, nullptr);
    return *object != nullptr ? 0 : ERR_MEM;
}

// ---------------------------------------------------------------------------
// TCP commands

int OpenConnectionCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const char* host = CheckString(vm, 2, nullptr);
    const double portValue = CheckNumber(vm, 3);
    if (const int code = OpenNetwork(); code != 0) return code;
    uint16_t port;
    // Port 0 cannot be connected to and is refused before the old connection is touched.
    if (!PortArg(portValue, 1, &port)) return ERR_WRONGUSAGE;
    // The old connection of the id goes first, so a failed connect leaves
    // none under it.
    if (!id.automatic) FreeNetObjectByNumber(vm, &NetConnectionList, id.number);
    vlNetObject* object = nullptr;
    if (const int code = ConnectToHost(vm, id, host, port, &object); code != 0) return code;
    return PushNewHandle(vm, id, object);
}

int CloseConnectionCmd(vlState* vm) { return CloseNetObject(vm, &NetConnectionList); }

int CreateServerCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const double portValue = OptNumber(vm, 2, 0);
    const char* address = OptString(vm, 3, "*", nullptr);
    const int32_t backlog = TruncInt32NaNMin(OptNumber(vm, 4, 32));
    uint16_t port;
    if (const int code = PrepareCreate(vm, &NetServerList, id, portValue, &port); code != 0) return code;
    vlConnection* c = nullptr;
    if (const int code = CreateConnectionObject(&c); code != 0) return code;
    const int one = 1;
    // This must be set before the bind to have any effect. It lets a server take its port again
    // while old connections on it are still winding down.
    if (setsockopt(c->socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        FreeConnectionRecord(c);
        return ERR_SOCKOPT;
    }
    bool hostFailed = false;
    int code = BindSocketAddress(&c->socket, address, port, &hostFailed);
    // If only the listen fails, hostFailed is still false, so the code is read as a socket error.
    if (code == 0) code = SocketListen(&c->socket, backlog);
    if (code != 0) {
        FreeConnectionRecord(c);
        return SocketFailure(code, hostFailed);
    }
    vlNetObject* object = AddNetObject(&NetServerList, VL_OBJ_SERVER, id, c, nullptr);
    return object != nullptr ? PushNewHandle(vm, id, object) : ERR_MEM;
}

int CloseServerCmd(vlState* vm) { return CloseNetObject(vm, &NetServerList); }

int GetConnectionIPCmd(vlState* vm) { return PushPeerAddress(vm, 0); }
int GetConnectionPortCmd(vlState* vm) { return PushPeerAddress(vm, 1); }
int GetLocalIPCmd(vlState* vm) { return PushLocalAddress(vm, 0); }
int GetLocalPortCmd(vlState* vm) { return PushLocalAddress(vm, 1); }

// ---------------------------------------------------------------------------
// UDP commands

int CreateUDPObjectCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const double portValue = OptNumber(vm, 2, 0);
    const char* address = OptString(vm, 3, "*", nullptr);
    uint16_t port;
    if (const int code = PrepareCreate(vm, &NetUDPList, id, portValue, &port); code != 0) return code;
    auto* u = static_cast<vlUDPSocket*>(AllocMemory(sizeof(vlUDPSocket), 1));
    if (u == nullptr) return ERR_MEM;
    int code = SocketCreate(&u->socket, AF_INET, SOCK_DGRAM, 0);
    bool hostFailed = false;
    // When no socket could be made, the bind is skipped and hostFailed stays false, so the failure
    // gets a socket text.
    if (code == 0) {
        SetSocketNonBlocking(&u->socket);
        u->timeouts = {-1, -1, 0};
        code = BindSocketAddress(&u->socket, address, port, &hostFailed);
    }
    if (code != 0) {
        FreeUDPRecord(u);
        return SocketFailure(code, hostFailed);
    }
    vlNetObject* object = AddNetObject(&NetUDPList, VL_OBJ_UDPOBJECT, id, nullptr, u);
    return object != nullptr ? PushNewHandle(vm, id, object) : ERR_MEM;
}

int CloseUDPObjectCmd(vlState* vm) { return CloseNetObject(vm, &NetUDPList); }

namespace {

// Socket failures of the UDP commands: the closed code reads "connection
// refused".
int UDPFailure(int code) {
    SetErrorString(code == VL_NET_CLOSED ? "connection refused" : GetSocketErrorText(code));
    return ERR_SOCKET;
}

}  // namespace

int SendUDPDataCmd(vlState* vm) {
    CheckArgs(vm, 4, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    size_t length = 0;
    const char* data = CheckString(vm, 2, &length);
    const char* text = CheckString(vm, 3, nullptr);
    uint16_t port;
    // An empty string is refused with the same code as a bad port, so no empty datagram is sent.
    if (!PortArg(CheckNumber(vm, 4), 1, &port) || length == 0) return ERR_WRONGUSAGE;
    vlNetObject* object;
    if (const int code = FindNetObject(&NetUDPList, id, &object); code != 0) return code;
    uint32_t address;
    // Only a literal address is accepted here; host names are not looked up, and "*" fails too.
    if (!ParseLiteralAddress(text, &address)) return ERR_BADIP;
    vlUDPSocket* u = object->udp;
    u->timeouts.start = NetClockSeconds();
    const sockaddr_in to = MakeSocketAddress(address, port);
    size_t sent = 0;
    const int code =
        SocketSendTo(&u->socket, data, length, &sent, reinterpret_cast<const sockaddr*>(&to), sizeof to, &u->timeouts);
    if (code != 0) return UDPFailure(code);
    vmPushNumber(vm, double(sent));
    return 1;
}

int ReceiveUDPDataCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    vlNetObject* object;
    if (const int code = NetObjectArg(vm, 1, &NetUDPList, &object); code != 0) return code;
    const int32_t maximum = TruncInt32NaNMin(OptNumber(vm, 2, double(VL_NET_BUFFER_SIZE)));
    if (maximum < 1) return ERR_WRONGUSAGE;
    // The bytes land in the record's fixed buffer, so a larger request is cut to its size rather
    // than refused.
    const size_t wanted = maximum > int32_t(VL_NET_BUFFER_SIZE) ? VL_NET_BUFFER_SIZE : size_t(maximum);
    vlUDPSocket* u = object->udp;
    u->timeouts.start = NetClockSeconds();
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    size_t received = 0;
    const int code = SocketRecvFrom(&u->socket, u->buffer, wanted, &received, reinterpret_cast<sockaddr*>(&from),
                                    &fromLength, &u->timeouts);
    // A time-out is no error for the script: it gets two empty strings and 0 in place of data,
    // address and port.
    if (code != 0 && code != VL_NET_TIMEOUT) return UDPFailure(code);
    // Clearing the flag after a receive or a time-out lets PollUDPData report the next datagram.
    object->dataReported = 0;
    if (code == VL_NET_TIMEOUT) {
        vmPushString(vm, "");
        vmPushString(vm, "");
        vmPushNumber(vm, 0);
        return 3;
    }
    // Pushed with its length, because a datagram may contain zero bytes.
    vmPushLString(vm, reinterpret_cast<const char*>(u->buffer), received);
    vmPushString(vm, SocketAddrToString(ntohl(from.sin_addr.s_addr)));
    vmPushNumber(vm, ntohs(from.sin_port));
    return 3;
}

// ---------------------------------------------------------------------------
// The dispatcher's polls

int PollUDPData(vlNetObject* udp) {
    // Data already reported stays quiet until ReceiveUDPData clears the flag.
    if (udp->dataReported) return 0;
    // Zero limits of its own keep the poll from waiting and leave the object's time-outs
    // unchanged.
    vlNetTimeouts noWait{0, 0, NetClockSeconds()};
    if (SocketPeek(&udp->udp->socket, &noWait, 1) != 0) return 0;
    udp->dataReported = 1;
    return 1;
}

int PollServerAccept(vlNetObject* server, vlNetObject** connection) {
    vlConnection* listener = server->stream;
    listener->timeouts.start = NetClockSeconds();
    vlSocket accepted = -1;
    // No waiting client and a failed accept look the same to the dispatcher: both give 0.
    if (SocketAccept(&listener->socket, &accepted, nullptr, nullptr, &listener->timeouts) != 0) return 0;
    auto* c = static_cast<vlConnection*>(AllocMemory(sizeof(vlConnection), 1));
    if (c == nullptr) {
        // No record owns the accepted socket yet, so it has to be closed here or it would leak.
        CloseSocketHandle(&accepted);
        return 0;
    }
    c->socket = accepted;
    // Set again for the new socket, since an accepted socket does not take over the listener's
    // non-blocking mode on every platform.
    SetSocketNonBlocking(&c->socket);
    SetUpStream(c);
    *connection = AddNetObject(&NetConnectionList, VL_OBJ_CLIENT, vlNewObjectId{0, 1}, c, nullptr);
    return *connection != nullptr ? 1 : 0;
}

int PollConnectionData(vlNetObject* connection) {
    if (connection->dataReported || connection->closedReported) return 0;
    vlConnection* c = connection->stream;
    // Bytes already moved into the record's buffer are invisible to a socket peek, so they count
    // as data at once. With readIndex 10 and fillCount 50, 40 bytes are waiting and the socket is
    // not asked.
    if (c->readIndex >= c->fillCount) {
        c->timeouts.start = NetClockSeconds();
        if (SocketPeek(&c->socket, &c->timeouts, 0) != 0) return 0;
    }
    // The string form of ReceiveNetData clears this flag, after which data still unread is
    // reported again.
    connection->dataReported = 1;
    return 1;
}

int PollConnectionClosed(vlNetObject* connection) {
    if (connection->closedReported) return 0;
    vlConnection* c = connection->stream;
    c->timeouts.start = NetClockSeconds();
    // Only the closed code counts; time-outs and other errors give 0. Bytes still waiting in the
    // socket make the peek succeed, so the close is reported only after they have been read.
    if (SocketPeek(&c->socket, &c->timeouts, 0) != VL_NET_CLOSED) return 0;
    // This flag also silences PollConnectionData, so no data event follows a reported close.
    connection->closedReported = 1;
    return 1;
}
