/*
 * Parses a hot key text and turns it into a key grab on the X server. ParseHotKey yields a
 * HotKeySpec; Start translates that into a key code and modifier mask, grabs the key on the root
 * window over its own connection and hands the connection to a service thread. That thread, Run,
 * turns presses into commodity messages on the given port until the destructor wakes it through an
 * eventfd. The connection is used by one thread at a time: Start finishes with it before the
 * thread begins, and the destructor joins the thread before closing it. The port has to outlive
 * the grab, since the thread posts to it.
 */
#include "host/hotkey.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <vector>

#include "host/lazylibs.h"
#include "host/memory.h"
#include "host/task.h"

namespace vlhost {

namespace {

// The Message is the first member of CommodityMessage, so its address is also that of the block
// Alloc returned.
void FreeCommodityMessage(Message* msg) { Free(msg); }

struct Word {
    const char* word;
    const char* keysym;
};

// Key names that are not a letter, a digit or a function key.
constexpr Word kKeyNames[] = {
    {"backspace", "BackSpace"}, {"tab", "Tab"},       {"return", "Return"}, {"enter", "KP_Enter"},
    {"esc", "Escape"},          {"space", "space"},   {"del", "Delete"},    {"up", "Up"},
    {"down", "Down"},           {"right", "Right"},   {"left", "Left"},     {"help", "Help"},
    {"insert", "Insert"},       {"pageup", "Prior"},  {"pagedown", "Next"}, {"home", "Home"},
    {"end", "End"},
};

constexpr struct {
    const char* word;
    uint32_t bit;
} kQualifierNames[] = {
    {"shift", HOTKEY_SHIFT}, {"control", HOTKEY_CONTROL}, {"alt", HOTKEY_ALT}, {"command", HOTKEY_COMMAND}};

// The key symbol's name of a key word; "" when it names no key.
std::string KeysymOf(const std::string& w) {
    // A lone "f" is taken here as the letter, before the function key test.
    if (w.size() == 1 && ((w[0] >= 'a' && w[0] <= 'z') || (w[0] >= '0' && w[0] <= '9'))) return w;
    if (w.size() >= 2 && w.size() <= 3 && w[0] == 'f') {
        const int n = std::atoi(w.c_str() + 1);
        // Comparing the number's text with the rest of the word rejects what atoi lets through:
        // "f01" gives 1 but "1" is not "01", and "f1x" fails likewise.
        if (n >= 1 && n <= 12 && std::to_string(n) == w.substr(1)) {
            std::string name = "F";
            name += w.substr(1);
            return name;
        }
    }
    for (const Word& k : kKeyNames) {
        if (w == k.word) return k.keysym;
    }
    return "";
}

// Set while a grab is being made: the server refused it.
bool gGrabRefused = false;

// Xlib calls this while it reads the server's replies. It only sets a flag, because the grab
// requests have no result of their own.
int NoteGrabError(Display*, XErrorEvent*) {
    gGrabRefused = true;
    return 0;
}

// Example: control and command are 2 | 8 = 10, which gives ControlMask | Mod4Mask.
unsigned int ModifierMask(uint32_t qualifiers) {
    unsigned int mask = 0;
    if (qualifiers & HOTKEY_SHIFT) mask |= ShiftMask;
    if (qualifiers & HOTKEY_CONTROL) mask |= ControlMask;
    if (qualifiers & HOTKEY_ALT) mask |= Mod1Mask;
    if (qualifiers & HOTKEY_COMMAND) mask |= Mod4Mask;
    return mask;
}

// The key is grabbed with Caps Lock and Num Lock in either state, so that
// neither hides it.
constexpr unsigned int kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

CommodityMessage* NewCommodityMessage(int32_t type, int32_t id) {
    auto* msg = static_cast<CommodityMessage*>(Alloc(sizeof(CommodityMessage), true));
    if (!msg) return nullptr;
    // Runs the constructor in the raw block, so it must come before the fields are filled in.
    new (msg) CommodityMessage();
    msg->msg.kind = MSGKIND_COMMODITY;
    msg->msg.length = sizeof(CommodityMessage);
    msg->msg.freeOnReply = FreeCommodityMessage;
    msg->type = type;
    msg->id = id;
    return msg;
}

// Lowers ASCII letters, then takes the last word as the key and the words before it as qualifiers.
// "Control F1" gives HOTKEY_CONTROL and "F1". A repeated qualifier changes nothing, and *out is
// written only on success.
bool ParseHotKey(const std::string& text, HotKeySpec* out) {
    std::istringstream words(text);
    std::vector<std::string> list;
    for (std::string w; words >> w;) {
        for (char& c : w) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        list.push_back(w);
    }
    if (list.empty()) return false;
    HotKeySpec spec;
    for (size_t i = 0; i + 1 < list.size(); i++) {
        bool known = false;
        for (const auto& q : kQualifierNames) {
            if (list[i] == q.word) {
                spec.qualifiers |= q.bit;
                known = true;
            }
        }
        if (!known) return false;
    }
    spec.keysym = KeysymOf(list.back());
    if (spec.keysym.empty()) return false;
    *out = spec;
    return true;
}

std::unique_ptr<HotKeyGrab> HotKeyGrab::Start(const HotKeySpec& spec, MsgPort* port, int32_t id) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0' || !LoadLazyLibrary(&vlLazyX11)) return nullptr;
    Display* dpy = XOpenDisplay(name);
    if (dpy == nullptr) return nullptr;
    const KeySym sym = XStringToKeysym(spec.keysym.c_str());
    // A key code of 0 means that no key on this keyboard produces the symbol.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code == 0) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    const Window root = DefaultRootWindow(dpy);
    const unsigned int mask = ModifierMask(spec.qualifiers);
    // The server answers a refused grab with an error, which would end the
    // program under Xlib's own handler.
    XSync(dpy, False);
    // Cleared for this attempt, after the sync above has delivered earlier errors to the previous
    // handler.
    gGrabRefused = false;
    XErrorHandler previous = XSetErrorHandler(NoteGrabError);
    for (unsigned int lock : kLockMasks) XGrabKey(dpy, code, mask | lock, root, True, GrabModeAsync, GrabModeAsync);
    // XGrabKey only queues a request. This round trip makes the server's refusals arrive while
    // NoteGrabError is still installed.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    std::unique_ptr<HotKeyGrab> grab(new (std::nothrow) HotKeyGrab());
    // One refusal among the four lock combinations fails the whole grab; closing the connection
    // drops those that were granted.
    if (gGrabRefused || !grab) {
        XCloseDisplay(dpy);
        return nullptr;
    }
    grab->display_ = dpy;
    grab->port_ = port;
    grab->id_ = id;
    grab->wakeFd_ = eventfd(0, EFD_CLOEXEC);
    if (grab->wakeFd_ < 0 || !StartServiceThread(grab->thread_, Run, grab.get())) {
        if (grab->wakeFd_ >= 0) close(grab->wakeFd_);
        XCloseDisplay(dpy);
        grab->display_ = nullptr;
        return nullptr;
    }
    return grab;
}

void HotKeyGrab::Run(void* self) {
    auto* g = static_cast<HotKeyGrab*>(self);
    auto* dpy = static_cast<Display*>(g->display_);
    for (;;) {
        // Empties Xlib's own queue before waiting: events it has already read from the socket
        // would not wake poll.
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // The grab reports releases as well; they are skipped so that a press counts once.
            if (ev.type != KeyPress) continue;
            // When memory is short the press is dropped and the thread carries on.
            if (CommodityMessage* msg = NewCommodityMessage(CXM_IEVENT, g->id_)) g->port_->Put(&msg->msg);
        }
        pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {g->wakeFd_, POLLIN, 0}};
        // An interrupted wait starts over.
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        if (p[0].revents & (POLLHUP | POLLERR)) return;
    }
}

HotKeyGrab::~HotKeyGrab() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        // The eventfd keeps its count, so the wake-up is not lost if the thread has not reached
        // poll yet.
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;
        // The thread still uses the connection and wakeFd_, so both are closed after it has ended.
        thread_.join();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    // Closing the connection releases its grabs.
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace vlhost
