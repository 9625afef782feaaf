// The network library: registration, the object lists and the dispatcher's
// cursors into them, the network time-out, the host-name commands and the
// online test.

#include "libs/netlib.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/libnames.h"
#include "events/callbacks.h"
#include "events/dispatch.h"
#include "libs/netcommands.h"
#include "libs/urltransfer.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Keeps the servers, connections and UDP objects of the network library in three lists and lets
// the event dispatcher step through them. AddNetObject appends an object that owns its socket
// record, FindNetObject turns a script's id into that object, and FreeNetObject unlinks it and
// moves the list's cursor off it before freeing. NetworkPoll continues from those cursors on each
// call, so code that frees objects must keep them valid. Commands that need sockets call
// OpenNetwork first, and FreeNetworkObjects undoes it after the objects are gone.
vlObjectHeader* NetServerList = nullptr;
vlObjectHeader* NetConnectionList = nullptr;
vlObjectHeader* NetUDPList = nullptr;
// FreeNetworkObjects restores the same 10000, so a new default has to be set in both places.
int32_t NetworkTimeout = 10000;

namespace {

// A command has opened the socket layer.
bool gSocketsOpen = false;

// The dispatcher's cursors: the next object each poll looks at.
vlObjectHeader* gServerCursor = nullptr;
// The data poll and the disconnect poll share this cursor, as both walk NetConnectionList.
vlObjectHeader* gConnectionCursor = nullptr;
vlObjectHeader* gUDPCursor = nullptr;

// Compares the address of the list head, not what it points at, so callers have to pass the global
// itself and not a copy. An address that is neither the server nor the connection list counts as
// the UDP list.
vlObjectHeader** CursorOf(const vlObjectHeader* const* list) {
    if (list == &NetServerList) return &gServerCursor;
    if (list == &NetConnectionList) return &gConnectionCursor;
    return &gUDPCursor;
}

// FreeNetObject finds an object's list through this, so the type given to AddNetObject must belong
// to the list given with it. Otherwise the object would be freed while still linked.
vlObjectHeader** ListOf(uint32_t type) {
    switch (type) {
    case VL_OBJ_SERVER: return &NetServerList;
    case VL_OBJ_CLIENT: return &NetConnectionList;
    default: return &NetUDPList;
    }
}

// Closes the object's socket and frees it with its record; the caller has
// unlinked it.
void FreeRecordAndObject(vlState* vm, vlNetObject* object) {
    // An object owns one of the two records and the other pointer is null, which the free
    // functions accept.
    FreeConnectionRecord(object->stream);
    FreeUDPRecord(object->udp);
    FreeObjectDataList(vm, &object->data);
    FreeMemory(object);
}

// The cursors are not adjusted here, so the caller has to reset them afterwards.
void FreeList(vlState* vm, vlObjectHeader** list) {
    while (*list != nullptr) {
        auto* object = static_cast<vlNetObject*>(*list);
        *list = object->next;
        FreeRecordAndObject(vm, object);
    }
}

// ---------------------------------------------------------------------------
// The dispatcher's hook

int NetworkPoll(vlState*, int step, int restart, vlEventDetails* d) {
    // The row number is the step: the switch below and the tests that fill d depend on this order,
    // so a row cannot be moved without changing them.
    static const struct {
        vlObjectHeader** list;
        int32_t kind;
        const char* name;
    } kSteps[] = {
        {&NetUDPList, VL_CB_UDPDATA, "OnReceiveUDPData"},
        {&NetServerList, VL_CB_CONNECT, "OnConnect"},
        {&NetConnectionList, VL_CB_RECEIVEDATA, "OnReceiveData"},
        {&NetConnectionList, VL_CB_DISCONNECT, "OnDisconnect"},
    };
    if (step < 0 || step > 3) return 0;
    vlObjectHeader** cursor = CursorOf(kSteps[step].list);
    // Steps 2 and 3 use one cursor. Once step 2 has run to the end the cursor is null, and step 3
    // would find nothing without a restart.
    if (restart) *cursor = *kSteps[step].list;
    // Stops at the first object with an event and leaves the cursor on the one after it. If the
    // second of three connections is due, the next call without restart looks only at the third,
    // so a busy object cannot hold up those behind it.
    while (*cursor != nullptr) {
        auto* object = static_cast<vlNetObject*>(*cursor);
        *cursor = object->next;
        vlNetObject* accepted = nullptr;
        int due = 0;
        switch (step) {
        case 0: due = PollUDPData(object); break;
        case 1: due = PollServerAccept(object, &accepted); break;
        case 2: due = PollConnectionData(object); break;
        default: due = PollConnectionClosed(object); break;
        }
        if (!due) continue;
        d->kind = kSteps[step].kind;
        // The longest name, OnReceiveUDPData, has 16 characters, so d->name must hold at least 17
        // bytes.
        std::strcpy(d->name, kSteps[step].name);
        d->udpObject = step == 0 ? object : nullptr;
        d->server = step == 1 ? object : nullptr;
        // An accept reports two objects, the server and the new connection. The pointers that do
        // not apply are set to null, so nothing remains from an earlier event.
        d->connection = step == 1 ? accepted : step >= 2 ? object : nullptr;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Host names

// Pushes the host table: "name", "alias" and "ip" (lists from index 1).
void PushHostEntry(vlState* vm, const vlhost::HostEntry& entry) {
    vmNewTable(vm);
    vmPushString(vm, "name");
    vmPushLString(vm, entry.name.data(), entry.name.size());
    // Takes the key and value off the stack and stores them in the table below them, at -3. The
    // nested lists are stored the same way, so one table is left in the end.
    vmRawSet(vm, -3);
    vmPushString(vm, "alias");
    vmNewTable(vm);
    int i = 1;
    for (const std::string& alias : entry.aliases) {
        // With the alias on top, the list being filled is at -2.
        vmPushLString(vm, alias.data(), alias.size());
        vmRawSetI(vm, -2, i++);
    }
    vmRawSet(vm, -3);
    vmPushString(vm, "ip");
    vmNewTable(vm);
    i = 1;
    for (uint32_t address : entry.addresses) {
        vmPushString(vm, SocketAddrToString(address));
        vmRawSetI(vm, -2, i++);
    }
    vmRawSet(vm, -3);
}

// ToIP (wantName 0) and ToHostName (1).
int LookUpHost(vlState* vm, int wantName) {
    CheckArgs(vm, 1, 1);
    const char* text = CheckString(vm, 1, nullptr);
    if (const int code = OpenNetwork(); code != 0) return code;
    const vlhost::HostEntry* entry = nullptr;
    uint32_t address = 0;
    const int code = ParseLiteralAddress(text, &address) ? ResolveHostByAddr(address, &entry)
                                                         : ResolveHostByName(text, &entry);
    if (code != 0) {
        SetErrorString(GetHostErrorText(code));
        return ERR_SOCKET;
    }
    if (wantName) {
        vmPushLString(vm, entry->name.data(), entry->name.size());
    } else {
        // An entry without addresses gives an empty text, which keeps the host table in its place
        // as the second result.
        vmPushString(vm, entry->addresses.empty() ? "" : SocketAddrToString(entry->addresses.front()));
    }
    PushHostEntry(vm, *entry);
    return 2;
}

int GetHostNameCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    if (const int code = OpenNetwork(); code != 0) return code;
    // One byte longer than the size passed to gethostname and zero-filled, so the name is
    // terminated even if it was cut short.
    char name[257] = {};
    if (gethostname(name, 256) != 0) return ERR_HOSTNAME;
    vmPushString(vm, name);
    return 1;
}

int ToIPCmd(vlState* vm) { return LookUpHost(vm, 0); }
int ToHostNameCmd(vlState* vm) { return LookUpHost(vm, 1); }

// The host and port IsOnline tries: VANTALOOM_ONLINE_HOST as host or
// host:port, else the default. False for a port outside 1 to 65535.
constexpr char kOnlineHostVariable[] = "VANTALOOM_ONLINE_HOST";
constexpr char kDefaultOnlineHost[] = "www.example.com";

bool OnlineProbe(std::string* host, uint16_t* port) {
    const char* setting = std::getenv(kOnlineHostVariable);
    *host = setting != nullptr && *setting != '\0' ? setting : kDefaultOnlineHost;
    *port = 80;
    // The last colon separates the port: "localhost:8080" gives host "localhost" and port 8080.
    // Without a colon the port stays 80.
    const size_t colon = host->rfind(':');
    if (colon == std::string::npos) return true;
    const std::string digits = host->substr(colon + 1);
    host->resize(colon);
    // At most five digits can reach strtol, so the value is at most 99999 and cannot overflow. A
    // colon with nothing after it is refused as well.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // Base 10 is given explicitly, so leading zeros do not mean octal: "0080" is port 80.
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    *port = uint16_t(value);
    return true;
}

int IsOnlineCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    std::string host;
    uint16_t port = 0;
    vlNetObject* object = nullptr;
    // The steps run in this order and the first failure ends them. Each failure, an invalid port
    // setting included, becomes the result 0 and not an error code.
    const bool online = OpenNetwork() == 0 && OnlineProbe(&host, &port) &&
                        ConnectToHost(vm, vlNewObjectId{0, 1}, host.c_str(), port, &object) == 0;
    // The connection only had to be made, so it is closed at once. Without success there is no
    // object to free.
    if (online) FreeNetObject(vm, object);
    vmPushNumber(vm, online ? 1 : 0);
    return 1;
}

int SetNetworkTimeoutCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const int32_t ms = TruncInt32NaNMin(CheckNumber(vm, 1));
    // Negative values are refused and the old time-out stays; 0 is accepted and means no limit.
    if (ms < 0) return ERR_WRONGUSAGE;
    NetworkTimeout = ms;
    return 0;
}

}  // namespace

const vlCommandEntry vlNetworkCommands[] = {
    {"OpenConnection", OpenConnectionCmd},
    {"CloseConnection", CloseConnectionCmd},
    {"CreateServer", CreateServerCmd},
    {"CloseServer", CloseServerCmd},
    {"SendData", SendDataCmd},
    {"ReceiveData", ReceiveDataCmd},
    {"GetConnectionIP", GetConnectionIPCmd},
    {"GetConnectionPort", GetConnectionPortCmd},
    {"GetHostName", GetHostNameCmd},
    {"ToIP", ToIPCmd},
    {"ToHostName", ToHostNameCmd},
    {"SetNetworkTimeout", SetNetworkTimeoutCmd},
    {"GetLocalIP", GetLocalIPCmd},
    {"GetLocalPort", GetLocalPortCmd},
    {"CreateUDPObject", CreateUDPObjectCmd},
    {"CloseUDPObject", CloseUDPObjectCmd},
    {"SendUDPData", SendUDPDataCmd},
    {"ReceiveUDPData", ReceiveUDPDataCmd},
    {"IsOnline", IsOnlineCmd},
    {"DownloadFile", DownloadFileCmd},
    {"UploadFile", UploadFileCmd},
    {nullptr, nullptr},
};

// The two STATUS constants share the value 0, which is also the "action" value in the progress
// callback's table. The row with the null name ends the table.
const vlConstantEntry vlNetworkConstants[] = {
    {"RECEIVEALL", nullptr, VL_RECEIVEALL},
    {"RECEIVEBYTES", nullptr, VL_RECEIVEBYTES},
    {"RECEIVELINE", nullptr, VL_RECEIVELINE},
    {"FTPASCII", nullptr, 97},
    {"FTPBINARY", nullptr, 105},
    {"DOWNLOADFILE_STATUS", nullptr, 0},
    {"UPLOADFILE_STATUS", nullptr, 0},
    {"NETWORKCONNECTION", nullptr, VL_NETWORKCONNECTION},
    {"NETWORKSERVER", nullptr, VL_NETWORKSERVER},
    {"NETWORKUDP", nullptr, VL_NETWORKUDP},
    {nullptr, nullptr, 0},
};

int InitNetworkLib(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlNetworkCommands, 0);
    // Removes the globals table that was pushed for the registration.
    vmSetTop(vm, -2);
    if (const int code = RegisterLibraryName(vlNetworkCommands, "network"); code != 0) return code;
    RegisterConstants(vm, vlNetworkConstants, 0);
    // Registers the addresses of the list heads, so objects added later are reached as well.
    for (vlObjectHeader** list : {&NetServerList, &NetConnectionList, &NetUDPList}) {
        if (const int code = RegisterObjectList(list); code != 0) return code;
    }
    return 0;
}

void InstallNetworkLib() { NetworkPollHook = NetworkPoll; }

void FreeNetworkObjects(vlState* vm) {
    // The objects go before the socket layer is closed, because freeing their records closes their
    // sockets.
    FreeList(vm, &NetConnectionList);
    FreeList(vm, &NetServerList);
    FreeList(vm, &NetUDPList);
    // FreeList leaves the cursors alone, so without this reset they could point at freed objects
    // on the next poll.
    gServerCursor = gConnectionCursor = gUDPCursor = nullptr;
    if (gSocketsOpen) CloseSocketLibrary();
    // Clearing the flag lets OpenNetwork open the layer again when a later command needs it.
    gSocketsOpen = false;
    NetworkTimeout = 10000;
}

int OpenNetwork() {
    if (gSocketsOpen) return 0;
    // A failed attempt leaves the flag false, so the next command tries again.
    if (!OpenSocketLibrary()) return ERR_OPENSOCKET;
    gSocketsOpen = true;
    return 0;
}

// On failure *object is left untouched, so callers must check the code before using it.
int FindNetObject(vlObjectHeader* const* list, vlObjectId id, vlNetObject** object) {
    for (vlObjectHeader* o = *list; o != nullptr; o = o->next) {
        if (o->handle == id.handle && o->number == id.number) {
            *object = static_cast<vlNetObject*>(o);
            return 0;
        }
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    if (list == &NetServerList) return ERR_FINDSERVER;
    if (list == &NetUDPList) return ERR_FINDUDPOBJECT;
    return ERR_FINDCLIENT;
}

void FreeNetObject(vlState* vm, vlNetObject* object) {
    vlObjectHeader** list = ListOf(object->type);
    for (vlObjectHeader** link = list; *link != nullptr; link = &(*link)->next) {
        if (*link == object) {
            *link = object->next;
            break;
        }
    }
    vlObjectHeader** cursor = CursorOf(list);
    // Must happen before the object is freed, since its next field is still needed. The poll then
    // goes on with the following object and skips none.
    if (*cursor == object) *cursor = object->next;
    FreeRecordAndObject(vm, object);
}

void FreeNetObjectByNumber(vlState* vm, vlObjectHeader** list, int32_t number) {
    for (vlObjectHeader* o = *list; o != nullptr; o = o->next) {
        if (o->handle == nullptr && o->number == number) {
            FreeNetObject(vm, static_cast<vlNetObject*>(o));
            // The walk cannot continue, as o has just been freed.
            return;
        }
    }
}

vlNetObject* AddNetObject(vlObjectHeader** list, uint32_t type, vlNewObjectId id, vlConnection* stream,
                          vlUDPSocket* udp) {
    auto* object = static_cast<vlNetObject*>(AllocMemory(sizeof(vlNetObject), 1));
    // The record is released here even on failure, so the caller gives up ownership with the call
    // and must not free it again.
    if (object == nullptr) {
        FreeConnectionRecord(stream);
        FreeUDPRecord(udp);
        return nullptr;
    }
    // One of stream and udp must be given: with both null this would bind to a null record.
    vlNetTimeouts& timeouts = stream != nullptr ? stream->timeouts : udp->timeouts;
    timeouts.waitTimeout = timeouts.totalTimeout = 0;
    object->stream = stream;
    object->udp = udp;
    object->type = type;
    object->number = id.automatic ? 0 : id.number;
    object->handle = id.automatic ? NewObjectHandle() : nullptr;
    // Appending at the end means that a poll whose cursor is still in the list reaches the new
    // object in the same pass; once the cursor is null it waits for the next restart.
    vlObjectHeader** tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = object;
    return object;
}
