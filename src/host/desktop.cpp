/*
 * Turns desktop input of routed windows into HostAppMessages and puts them on the port stored with
 * the window. HostSetAppRoute stores role, port and user data together, and RouteAppInput goes by
 * the role to send an event, swallow it or leave it to the input queue. A sent message is freed
 * through FreeHostAppMessage, directly or by way of its reply.
 */
#include "host/desktop.h"

#include <new>

#include "host/video_internal.h"

namespace vlhost {

namespace {

using A = HostVideoAccess;

// The cast relies on msg being the first member of HostAppMessage.
void FreeOnReply(Message* msg) { FreeHostAppMessage(reinterpret_cast<HostAppMessage*>(msg)); }

void Send(HostWindow* w, HostAppEvent event, int x, int y, const std::vector<std::string>* files) {
    auto* msg = new (std::nothrow) HostAppMessage{};
    if (!msg) return;
    msg->msg.kind = MSGKIND_APP;
    msg->msg.length = sizeof(HostAppMessage);
    msg->msg.freeOnReply = FreeOnReply;
    msg->event = event;
    msg->userData = A::AppData(w);
    msg->x = x;
    msg->y = y;
    if (files) {
        try {
            msg->files = *files;
        } catch (const std::bad_alloc&) {
            // Without memory for the file names the whole message is dropped; no drop arrives with
            // its list missing.
            delete msg;
            return;
        }
    }
    A::AppPort(w)->Put(&msg->msg);
}

}  // namespace

void FreeHostAppMessage(HostAppMessage* msg) { delete msg; }

void HostSetAppRoute(HostWindow* window, HostAppRole role, MsgPort* port, void* userData) {
    if (!window) return;
    // A role other than None thus implies a port, which Send uses without a test.
    if (!port) role = HostAppRole::None;
    A::AppRole(window) = static_cast<uint8_t>(role);
    A::AppPort(window) = role == HostAppRole::None ? nullptr : port;
    A::AppData(window) = role == HostAppRole::None ? nullptr : userData;
}

HostAppRole HostGetAppRole(const HostWindow* window) {
    return window ? static_cast<HostAppRole>(A::AppRole(const_cast<HostWindow*>(window))) : HostAppRole::None;
}

bool RouteAppInput(const HostInputEvent& ev) {
    HostWindow* w = ev.window;
    const auto role = static_cast<HostAppRole>(A::AppRole(w));
    if (role == HostAppRole::None) return false;
    if (ev.kind == HostInputKind::Drop) {
        Send(w, HostAppEvent::Drop, ev.x, ev.y, &ev.files);
        return true;
    }
    if (role == HostAppRole::Window) return false;
    if (ev.kind == HostInputKind::ButtonUp && ev.button == HOST_BUTTON_LEFT) {
        Send(w, HostAppEvent::Open, ev.x, ev.y, nullptr);
    } else if (ev.kind == HostInputKind::Moved && role == HostAppRole::IconWithSnapshot) {
        Send(w, HostAppEvent::Snapshot, ev.x, ev.y, nullptr);
    }
    // Icons swallow everything else too, including moves when no snapshots are kept.
    return true;
}

}  // namespace vlhost
