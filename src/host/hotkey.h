// The commodity's side of the host: the messages a desktop's commodity
// exchange and a global hot key send the program, and the hot key itself.
//
// A hot key text is qualifier words followed by one key name, separated by
// blanks, in any letter case: the qualifiers "shift", "control", "alt" and
// "command" (the Super key), the key a letter, a digit, "f1" to "f12" or
// one of "backspace", "tab", "return", "enter", "esc", "space", "del",
// "up", "down", "right", "left", "help", "insert", "pageup", "pagedown",
// "home", "end".
//
// The key is grabbed on an X server (the one DISPLAY names) over a
// connection of the host's own, beside the window system's: the grab is
// made and released on the calling thread, and a thread of its own reads
// the presses. Without an X server there is no global key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "host/port.h"

namespace vlhost {

constexpr uint8_t MSGKIND_COMMODITY = 'C';

// Message types and the exchange's commands.
constexpr int32_t CXM_IEVENT = 32;   // an input event of a filter (the hot key), with its identifier
constexpr int32_t CXM_COMMAND = 64;  // a command of the exchange
constexpr int32_t CXCMD_APPEAR = 19;
constexpr int32_t CXCMD_DISAPPEAR = 21;
constexpr int32_t CXCMD_KILL = 23;

struct CommodityMessage {
    Message msg;
    int32_t type;  // CXM_*
    int32_t id;    // CXM_IEVENT: the filter's identifier; CXM_COMMAND: the command
};
// A message without reply port that ReplyMsg frees; NULL when memory is
// short.
CommodityMessage* NewCommodityMessage(int32_t type, int32_t id);

// Qualifier bits of a hot key.
constexpr uint32_t HOTKEY_SHIFT = 1;
constexpr uint32_t HOTKEY_CONTROL = 2;
constexpr uint32_t HOTKEY_ALT = 4;
constexpr uint32_t HOTKEY_COMMAND = 8;

struct HotKeySpec {
    uint32_t qualifiers = 0;
    std::string keysym;  // the X key symbol's name ("a", "F1", "Prior", ...)
};
// False when the text is no hot key as described above.
bool ParseHotKey(const std::string& text, HotKeySpec* out);

class HotKeyGrab {
public:
    // Grabs the key; every press puts a CommodityMessage (CXM_IEVENT, id)
    // on port. nullptr when there is no X server, the keyboard has no such
    // key, or another program holds it.
    static std::unique_ptr<HotKeyGrab> Start(const HotKeySpec& spec, MsgPort* port, int32_t id);
    // Stops the thread, then releases the key and the connection.
    ~HotKeyGrab();

private:
    HotKeyGrab() = default;
    static void Run(void* self);
    void* display_ = nullptr;  // the X connection
    MsgPort* port_ = nullptr;
    int32_t id_ = 0;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace vlhost
