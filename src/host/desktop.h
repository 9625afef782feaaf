// The desktop's drop targets: a window that takes dropped files (an
// AppWindow) and a window that stands for the hidden program on the
// desktop (the AppIcon). What the user does with them goes, as
// HostAppMessages, to the port the program names, not to the input queue.
//
// An AppWindow sends its drops; every other input of it stays in the
// queue. The AppIcon sends its drops, a left click (it is opened) and,
// when it keeps snapshots, each time the user moves it; nothing else of it
// is delivered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/port.h"

namespace vlhost {

class HostWindow;

constexpr uint8_t MSGKIND_APP = 'A';

enum class HostAppEvent : uint8_t { Drop, Open, Snapshot };

struct HostAppMessage {
    Message msg;
    HostAppEvent event;
    void* userData;  // as the route was set
    int x, y;        // Drop: where, in the window; Snapshot: the window's new place
    std::vector<std::string> files;
};
// Frees a message of the routes (ReplyMsg does it too: they have no reply
// port).
void FreeHostAppMessage(HostAppMessage* msg);

enum class HostAppRole : uint8_t { None, Window, Icon, IconWithSnapshot };

// Routes the window's desktop input to port with userData; role None
// gives it back to the input queue. Main thread.
void HostSetAppRoute(HostWindow* window, HostAppRole role, MsgPort* port, void* userData);
HostAppRole HostGetAppRole(const HostWindow* window);

}  // namespace vlhost
