// The network library's command handlers for its command table
// (libs/netlib.cpp), and the polls of its dispatcher hook: the TCP and UDP
// commands and the polls live in libs/netsocket.cpp, SendData and
// ReceiveData in libs/netstream.cpp.
#pragma once

struct vlState;
struct vlNetObject;

int OpenConnectionCmd(vlState* vm);
int CloseConnectionCmd(vlState* vm);
int CreateServerCmd(vlState* vm);
int CloseServerCmd(vlState* vm);
int GetConnectionIPCmd(vlState* vm);
int GetConnectionPortCmd(vlState* vm);
int GetLocalIPCmd(vlState* vm);
int GetLocalPortCmd(vlState* vm);
int CreateUDPObjectCmd(vlState* vm);
int CloseUDPObjectCmd(vlState* vm);
int SendUDPDataCmd(vlState* vm);
int ReceiveUDPDataCmd(vlState* vm);

int SendDataCmd(vlState* vm);
int ReceiveDataCmd(vlState* vm);

// The four polls of the event dispatcher, each on one object: 1 when an
// event is due.
int PollUDPData(vlNetObject* udp);
int PollServerAccept(vlNetObject* server, vlNetObject** connection);
int PollConnectionData(vlNetObject* connection);
int PollConnectionClosed(vlNetObject* connection);
