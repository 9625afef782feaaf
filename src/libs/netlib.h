// The network library ("network"): TCP connections and servers, UDP
// objects, host names and the online test, over the platform's socket
// layer (platform/socket.h).
//
// Every TCP socket, client or server, lives in a connection stream record
// (vlConnection) that its object owns; a UDP object owns a vlUDPSocket.
// Once an object exists both time-outs of its record are 0, so no socket
// call of the layer ever waits: the send and receive engines do all the
// waiting themselves, a frame at a time in the main wait, and give up after
// NetworkTimeout milliseconds without progress.
//
// The event dispatcher polls the objects through NetworkPollHook, which
// InstallNetworkLib fills; the library keeps the dispatcher's three cursors
// (server, connection, UDP object) and moves one on whenever it frees the
// object it points at.
//
// Everything that arrives from the network is untrusted: reads go into the
// records' fixed buffers and collected data grows only as bytes arrive.
//
// Main task only; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "vm/auxlib.h"
#include "vm/object.h"

constexpr size_t VL_NET_BUFFER_SIZE = 8192;

// ReceiveData modes.
constexpr int32_t VL_RECEIVEALL = 0;
constexpr int32_t VL_RECEIVEBYTES = 1;
constexpr int32_t VL_RECEIVELINE = 2;
// Object kinds of GetLocalIP and GetLocalPort.
constexpr int32_t VL_NETWORKCONNECTION = 99;
constexpr int32_t VL_NETWORKSERVER = 115;
constexpr int32_t VL_NETWORKUDP = 117;

// How a stream moves bytes and names its errors; the socket layer's
// functions for every socket stream.
struct vlStreamInterface {
    vlSocket* context;
    int (*send)(vlSocket* context, const void* bytes, size_t length, size_t* sent, vlNetTimeouts* timeouts);
    int (*receive)(vlSocket* context, void* buffer, size_t length, size_t* received, vlNetTimeouts* timeouts);
    const char* (*errorText)(vlSocket* context, int code);
    // What the stream holds now, as SocketWaiting reports it; NULL for a
    // stream that cannot tell (it then gives what it has until it has no
    // more).
    int (*waiting)(vlSocket* context, size_t* bytes);
};

// The connection stream record. Its address is the socket word the socket
// layer works on.
struct vlConnection {
    vlSocket socket;  // -1: none
    vlStreamInterface stream;
    // The unread received bytes are buffer[readIndex .. fillCount).
    uint32_t readIndex;
    uint32_t fillCount;
    uint8_t buffer[VL_NET_BUFFER_SIZE];
    vlNetTimeouts timeouts;
};

// The UDP socket record; its address is its socket word too.
struct vlUDPSocket {
    vlSocket socket;  // -1: none
    vlNetTimeouts timeouts;
    uint8_t buffer[VL_NET_BUFFER_SIZE];
};

// A connection (VL_OBJ_CLIENT), a server (VL_OBJ_SERVER) or a UDP object
// (VL_OBJ_UDPOBJECT). Records come zero-filled from AllocMemory.
struct vlNetObject : vlObjectHeader {
    vlConnection* stream;  // connections and servers (owned)
    vlUDPSocket* udp;      // UDP objects (owned)
    // Connections: OnReceiveData was reported and ReceiveData has not yet
    // returned its results. UDP objects: OnReceiveUDPData was reported and
    // ReceiveUDPData has not yet run.
    uint32_t dataReported;
    // Connections: OnDisconnect was reported.
    uint32_t closedReported;
    // Set by the URL transfers only: the engines call the running
    // command's progress callback (its third argument, user data its
    // fourth when present).
    uint32_t progressOn;
    uint32_t userDataPresent;
    uint64_t progressCount;
    uint64_t progressTotal;
};

// The lists, in registration order: servers, connections, UDP objects.
extern vlObjectHeader* NetServerList;
extern vlObjectHeader* NetConnectionList;
extern vlObjectHeader* NetUDPList;
// Milliseconds a send or receive may go without progress; 0: no limit. A
// connect gets it as its plain limit. 10000 at start.
extern int32_t NetworkTimeout;

extern const vlCommandEntry vlNetworkCommands[];
extern const vlConstantEntry vlNetworkConstants[];

// Registers the "network" library, its constants and its three lists. It
// opens no socket. 0 or ERR_MEM.
int InitNetworkLib(vlState* vm);
// Fills the dispatcher's network hook.
void InstallNetworkLib();
// Closes and frees every connection, server and UDP object, ends the
// socket layer's use when a command started it, and sets the network
// time-out back to 10000.
void FreeNetworkObjects(vlState* vm);

// The first command that needs the socket layer opens it: 0 or
// ERR_OPENSOCKET.
int OpenNetwork();

// The object of a list that an id names: 0 and *object, or ERR_FINDARRAY
// for an automatic id, else the list's not-found code (ERR_FINDCLIENT,
// ERR_FINDSERVER, ERR_FINDUDPOBJECT) with the number as error argument.
int FindNetObject(vlObjectHeader* const* list, vlObjectId id, vlNetObject** object);
// Unlinks the object from its list (moving the dispatcher's cursor off it),
// closes its socket and frees it with its record and object data.
void FreeNetObject(vlState* vm, vlNetObject* object);
// Frees the object of that list with handle NULL and that number, if any.
void FreeNetObjectByNumber(vlState* vm, vlObjectHeader** list, int32_t number);
// Appends a zero-filled object of the type to the list, with the id (an
// automatic id gets the object's own address as handle), owning the record
// (stream or udp, the other NULL), whose time-outs become 0. NULL when
// memory runs out; the record is freed then.
vlNetObject* AddNetObject(vlObjectHeader** list, uint32_t type, vlNewObjectId id, vlConnection* stream,
                          vlUDPSocket* udp);

// A new stream record with a non-blocking TCP socket, the socket layer's
// interface and both time-outs -1: 0, ERR_MEM, or ERR_SOCKET with the
// socket text as error string.
int CreateConnectionObject(vlConnection** out);
// Close the record's socket and free it (NULL does nothing).
void FreeConnectionRecord(vlConnection* connection);
void FreeUDPRecord(vlUDPSocket* udp);
// Connects a new connection object to host (a name, a literal address or
// "*") and port: 0 with the object in *object (added to the connection
// list), or ERR_MEM, ERR_SOCKET with the look-up or socket text as error
// string, or ERR_USERABORT when the run is to stop.
int ConnectToHost(vlState* vm, vlNewObjectId id, const char* host, uint16_t port, vlNetObject** object);
// 1 with the address (host byte order) when text is four decimal numbers of
// 0 to 255 separated by dots and nothing else.
int ParseLiteralAddress(const char* text, uint32_t* address);

// The send engine: sends length bytes in pieces of at most 8192, waiting a
// frame whenever the socket takes nothing. 0, VL_NET_TIMEOUT (no progress
// for NetworkTimeout), VL_NET_CLOSED, an error number or the progress
// callback's code; *sent is the count sent in every case.
int SendNetData(vlState* vm, vlNetObject* object, const uint8_t* bytes, size_t length, size_t* sent);
// SendNetData for a whole block: 0, ERR_USERABORT, ERR_SENDDATA (not all
// sent), ERR_SOCKET (with the socket text) or the progress callback's code.
int SendAllData(vlState* vm, vlNetObject* object, const uint8_t* bytes, size_t length);

// Where the receive engine delivers. The string form (neither memory nor
// file) pushes the data, the count and the completion flag and returns 3;
// the memory form fills *memory (of *capacity bytes, AllocMemory; in
// RECEIVEALL it is replaced by a larger block as needed and stays the
// caller's) and the file form writes to file; both return 0 or a code:
// ERR_USERABORT, ERR_RECVTIMEOUT, ERR_RECVCLOSED, ERR_SOCKET (with the
// socket text), ERR_RECVUNKNOWN, ERR_MEM, ERR_WRITE or the progress
// callback's code.
//
// budget, when given, is what the call may still take from the stream,
// line ends and dropped CRs included: the engine takes what it takes off
// it, and a call that would take more fails with ERR_MEM. The string form
// without one has the collect limit (libs/collect.h) as its budget, so a
// line of nothing but CRs ends too.
struct vlReceiveTarget {
    uint8_t** memory;
    size_t* capacity;
    vlFile* file;
    int64_t* total;    // bytes delivered, when given
    uint64_t* budget;  // bytes that may still be taken, when given
};
// The receive engine: mode VL_RECEIVEALL (until the peer closes or no data
// comes for NetworkTimeout; with wait 0 only what the stream holds at the
// call, never what comes during it), VL_RECEIVEBYTES (count bytes),
// VL_RECEIVELINE (one line, LF-ended, CRs dropped). The string form stops
// with ERR_MEM as soon as its bytes pass the collect limit.
int ReceiveNetData(vlState* vm, vlNetObject* object, int32_t mode, int64_t count, int wait,
                   const vlReceiveTarget& target);
// Calls the running command's progress callback (argument 3) with a table
// of "action" 0, "count", "total" and, when present, "userdata" (argument
// 4): 0, the call's error code, ERR_NUMCALLBACK, or ERR_USERABORT when it
// returned 1 or a break is pending.
int CallProgressCallback(vlState* vm, vlNetObject* object);
