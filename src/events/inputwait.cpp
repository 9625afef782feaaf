/*
 * Implements script commands that query or wait for mouse, key and joystick input, set the quit
 * switches, and create or message named ports. The mouse button and key queries read state words
 * in the current display's record, while the waits for a press compare its press and release
 * counters with values saved at the start. Both kinds of wait test their condition first, then
 * alternate between sleeping and handling system messages until it holds or a quit is reported.
 * Key arguments pass through one name lookup, whose upper limit decides whether qualifier names
 * are accepted.
 */
#include "events/inputwait.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "host/video.h"
#include "platform/attrs.h"
#include "platform/displayrec.h"
#include "platform/gateways.h"
#include "platform/locale.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

void (*ClearDisplayInputHook)(vlDisplay* display) = nullptr;

// Clears the state words but leaves the press and release counters alone, so a running PressSince
// can still compare with its saved values.
void ClearDisplayInput(vlDisplay* display) {
    if (display == nullptr) return;
    std::memset(display->keyStates, 0, sizeof(display->keyStates));
    display->leftButton = display->rightButton = display->middleButton = 0;
}

int32_t PictureCoordinate(int32_t window, int32_t offset, double factor) {
    // A factor of 0 or NaN counts as 1. Window 110 with offset 10 and factor 2 gives 50; window 5
    // gives -2.5, which is cut towards zero to -2.
    if (factor == 0 || std::isnan(factor)) factor = 1.0;
    const double v = std::trunc((double(window) - double(offset)) / factor);
    // Converting a double outside the int32 range is undefined in C++, so both ends are clamped
    // first. The negated form would also catch a NaN.
    if (!(v >= -2147483648.0)) return INT32_MIN;
    if (v > 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

namespace {

constexpr uint32_t kQualifierBit = 0x80000000u;

// One button state word of the current display: 0 left, 1 right, 2 middle.
int32_t ButtonState(int which) {
    // The current display is looked up on each call, so a wait that polls this follows a change of
    // display.
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    switch (which) {
    case 0: return d->leftButton;
    case 1: return d->rightButton;
    default: return d->middleButton;
    }
}

int KeyState(uint32_t code) {
    vlDisplay* d = CurrentDisplay;
    // The bound protects the array read; a code beyond the table simply counts as not pressed.
    if (d == nullptr || code >= uint32_t(VL_DISPLAY_KEYSTATES)) return 0;
    return d->keyStates[code] != 0;
}

// Sleeps in the main wait once and handles the system messages; true when
// the run is to stop.
bool WaitOnce(vlState* vm) {
    vlhost::HostWantTypedInput();
    WaitSignals(vm, 0);
    return HandleOSMessages(vm) != 0;
}

// Waits until the state function gives want; true when a quit ended it.
template <typename State>
bool WaitUntil(vlState* vm, State state, bool want) {
    // Any non-zero state counts as true. The test precedes the sleep, so a condition that already
    // holds returns without waiting.
    while ((state() != 0) != want) {
        if (WaitOnce(vm)) return true;
    }
    return false;
}

// A press and release of a button or key on the current display since the
// wait began. The counts, not the state, decide: a press and its release
// handled in one pass (typed input, a fast click) leave the state as it
// was. Held at the start, a button needs its release; a key needs its
// release, then a press and a release.
class PressSince {
public:
    // A button of 0 or more selects the button counters. With -1 the key indexes the key counters,
    // so the caller must have checked it against VL_DISPLAY_KEYSTATES.
    PressSince(int button, uint32_t key) : button_(button), key_(key) { Begin(); }
    bool Came() {
        // Another display became current: its own input counts from now.
        if (CurrentDisplay != display_) Begin();
        // Without a display the saved values are stale or unset, so this return must come before
        // they are used.
        if (display_ == nullptr) return false;
        // Unsigned differences stay right across a 32-bit wrap: from 0xFFFFFFFF to 1 counts as 2.
        const uint32_t presses = Presses() - presses_, releases = Releases() - releases_;
        if (!held_) return presses >= 1 && releases >= 1;
        // For a held key the first release ends the old hold. A second one implies a new press in
        // between, so presses need no test here.
        return releases >= (button_ >= 0 ? 1u : 2u);
    }

private:
    void Begin() {
        display_ = CurrentDisplay;
        if (display_ == nullptr) return;
        held_ = button_ >= 0 ? ButtonState(button_) != 0 : KeyState(key_) != 0;
        presses_ = Presses();
        releases_ = Releases();
    }
    uint32_t Presses() const { return button_ >= 0 ? display_->buttonPresses[button_] : display_->keyPresses[key_]; }
    uint32_t Releases() const { return button_ >= 0 ? display_->buttonReleases[button_] : display_->keyReleases[key_]; }

    int button_;
    uint32_t key_;
    vlDisplay* display_ = nullptr;
    bool held_ = false;
    uint32_t presses_ = 0, releases_ = 0;
};

// Waits for a press and release; the input that ended the wait, and what
// else came meanwhile, reaches no handler.
void WaitForPress(vlState* vm, PressSince press) {
    while (!press.Came()) {
        // A quit leaves the loop rather than the function, so the queue is emptied in that case
        // too.
        if (WaitOnce(vm)) break;
    }
    RemoveEvents(nullptr, -1, 1);
}

int WaitButton(vlState* vm, int which) {
    CheckArgs(vm, 0, 0);
    // With no display there are no counters to watch, so the command returns at once instead of
    // sleeping until one appears.
    if (CurrentDisplay == nullptr) return 0;
    WaitForPress(vm, PressSince(which, 0));
    return 0;
}

int WhileButton(vlState* vm, int which) {
    CheckArgs(vm, 0, 0);
    // Without a current display ButtonState gives 0, which ends this wait at once.
    WaitUntil(vm, [which] { return ButtonState(which); }, false);
    return 0;
}

int PushButtonState(vlState* vm, int which) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, ButtonState(which) != 0 ? 1 : 0);
    return 1;
}

int SetQuitSwitch(vlState* vm, uint32_t attr) {
    CheckArgs(vm, 1, 1);
    // The truncated number is passed on as it is, not reduced to 0 or 1.
    SetPlatformAttr(nullptr, attr, TruncInt32NaNMin(CheckNumber(vm, 1)));
    return 0;
}

}  // namespace

int32_t DisplayMouseX(vlDisplay* d) {
    if (d == nullptr) return 0;
    return PictureCoordinate(GetPlatformAttr(d, PATTR_MOUSE_X), d->pictureOffsetX, d->scaleFactorX);
}

int32_t DisplayMouseY(vlDisplay* d) {
    if (d == nullptr) return 0;
    return PictureCoordinate(GetPlatformAttr(d, PATTR_MOUSE_Y), d->pictureOffsetY, d->scaleFactorY);
}

int32_t CurrentMouseX() { return DisplayMouseX(CurrentDisplay); }
int32_t CurrentMouseY() { return DisplayMouseY(CurrentDisplay); }

// A single character is its own code with its case kept, so "a" gives 97 and "A" 65. Longer names
// are looked up ignoring case, starting after the label names. 0 means that the text names no key.
uint32_t KeyArgumentCode(const char* text, int lastEntry) {
    if (text == nullptr || text[0] == '\0') return 0;
    if (text[1] == '\0') {
        const auto c = static_cast<unsigned char>(text[0]);
        return IsGraphChar(c) ? c : 0;
    }
    for (int i = VL_KEYNAME_FIRSTKEY; i <= lastEntry; i++) {
        if (Stricmp(text, KeyNameTable[i].name) == 0) return KeyNameTable[i].code;
    }
    return 0;
}

void KeyEventText(uint32_t code, char* out, size_t size) {
    switch (code) {
    // These four codes yield characters to insert instead of their table names; this switch is the
    // one difference from KeyEventName.
    case 272: std::snprintf(out, size, "        "); return;
    case 273:
    case 274: std::snprintf(out, size, "\n"); return;
    case 276: std::snprintf(out, size, " "); return;
    default: break;
    }
    for (int i = VL_KEYNAME_FIRSTKEY; i <= VL_KEYNAME_LASTKEY; i++) {
        if (KeyNameTable[i].code == code) {
            std::snprintf(out, size, "%s", KeyNameTable[i].name);
            return;
        }
    }
    // A character and its terminator need two bytes; a smaller buffer is left untouched. Code 65
    // gives "A".
    if (size >= 2) {
        out[0] = char(code & 0xFF);
        out[1] = '\0';
    }
}

void KeyEventName(uint32_t code, char* out, size_t size) {
    for (int i = VL_KEYNAME_FIRSTKEY; i <= VL_KEYNAME_LASTKEY; i++) {
        if (KeyNameTable[i].code == code) {
            std::snprintf(out, size, "%s", KeyNameTable[i].name);
            return;
        }
    }
    if (size >= 2) {
        out[0] = char(code & 0xFF);
        out[1] = '\0';
    }
}

int MouseXCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, CurrentMouseX());
    return 1;
}

int MouseYCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    vmPushNumber(vm, CurrentMouseY());
    return 1;
}

int IsLeftMouseCmd(vlState* vm) { return PushButtonState(vm, 0); }
int IsRightMouseCmd(vlState* vm) { return PushButtonState(vm, 1); }
int IsMidMouseCmd(vlState* vm) { return PushButtonState(vm, 2); }

int IsKeyDownCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const uint32_t code = KeyArgumentCode(CheckString(vm, 1, nullptr), VL_KEYNAME_LASTQUALIFIER);
    if (code == 0) return ERR_WRONGUSAGE;
    int down = 0;
    // All bits of the code must be set: 0x80000001 matches a qualifier word of 0x80000003 but not
    // 0x80000002. This path needs no current display.
    if (code & kQualifierBit) down = (GetQualifiers() & code) == code;
    else down = KeyState(code);
    vmPushNumber(vm, down);
    return 1;
}

int WaitLeftMouseCmd(vlState* vm) { return WaitButton(vm, 0); }
int WaitRightMouseCmd(vlState* vm) { return WaitButton(vm, 1); }
int WaitMidMouseCmd(vlState* vm) { return WaitButton(vm, 2); }

int WaitKeyDownCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // The lookup stops before the qualifier names, so those end in ERR_WRONGUSAGE; the wait works
    // on per-key counters, which are indexed by plain key codes.
    const uint32_t code = KeyArgumentCode(CheckString(vm, 1, nullptr), VL_KEYNAME_LASTKEY);
    if (code == 0) return ERR_WRONGUSAGE;
    if (CurrentDisplay == nullptr) return 0;
    // Must come before PressSince is built, because its constructor already reads the counters at
    // this index.
    if (code >= uint32_t(VL_DISPLAY_KEYSTATES)) return 0;
    WaitForPress(vm, PressSince(-1, code));
    return 0;
}

int WhileMouseDownCmd(vlState* vm) { return WhileButton(vm, 0); }
int WhileRightMouseDownCmd(vlState* vm) { return WhileButton(vm, 1); }

int ResetKeyStatesCmd(vlState* vm) {
    // An installed hook replaces ClearDisplayInput altogether. The display passed on may be NULL.
    CheckArgs(vm, 0, 0);
    (ClearDisplayInputHook ? ClearDisplayInputHook : ClearDisplayInput)(CurrentDisplay);
    return 0;
}

int JoyDirCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // The script receives 8 if ReadJoystick succeeds without storing a direction.
    int32_t direction = 8;
    if (const int code = ReadJoystick(TruncInt32NaNMin(CheckNumber(vm, 1)), &direction, nullptr); code != 0) return code;
    vmPushNumber(vm, direction);
    return 1;
}

int JoyFireCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const int32_t port = TruncInt32NaNMin(CheckNumber(vm, 1));
    const int32_t button = vmGetTop(vm) >= 2 ? TruncInt32NaNMin(CheckNumber(vm, 2)) : 1;
    // Keeps the shift below between 0 and 31; shifting a 32-bit value by 32 or more is undefined.
    if (button < 0 || button > 32) return ERR_WRONGUSAGE;
    uint32_t buttons = 0;
    if (const int code = ReadJoystick(port, nullptr, &buttons); code != 0) return code;
    // Button 0 returns the whole mask, others a single bit. With a mask of 5, buttons 1 and 3 give
    // 1, button 2 gives 0 and button 0 gives 5.
    vmPushNumber(vm, button == 0 ? double(buttons) : double((buttons >> (button - 1)) & 1));
    return 1;
}

int CountJoysticksCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    int32_t count = 0;
    if (const int code = ProbeJoysticks(&count); code != 0) return code;
    vmPushNumber(vm, count);
    return 1;
}

int CtrlCQuitCmd(vlState* vm) { return SetQuitSwitch(vm, PATTR_QUIT_CTRLC); }
int EscapeQuitCmd(vlState* vm) { return SetQuitSwitch(vm, PATTR_QUIT_ESC); }
int LeftMouseQuitCmd(vlState* vm) { return SetQuitSwitch(vm, PATTR_QUIT_LEFTCLICK); }

int CreatePortCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    size_t len = 0;
    const char* name = CheckString(vm, 1, &len);
    if (len > VL_MAX_NAME_LENGTH) return ERR_WRONGUSAGE;
    return CreateNamedPort(name);
}

int SendMessageCmd(vlState* vm) {
    const int n = vmGetTop(vm);
    // The upper limit is the actual count, so any number of extra arguments is accepted once the
    // port and command are there.
    CheckArgs(vm, 2, n < 2 ? 2 : n);
    const char* port = CheckString(vm, 1, nullptr);
    size_t commandLen = 0;
    const char* command = CheckString(vm, 2, &commandLen);
    // A space separates the command from its arguments, so one inside the command would make the
    // split ambiguous.
    if (commandLen == 0 || std::memchr(command, ' ', commandLen) != nullptr) return ERR_WRONGUSAGE;
    // Each argument goes in double quotes; a quote inside an argument is
    // doubled, which the receiver's splitting reads back as one quote, so
    // the arguments arrive as they were sent.
    size_t total = commandLen + 1;
    // This pass only measures. It must count exactly what the second loop writes, or the buffer
    // would be overrun.
    for (int i = 3; i <= n; i++) {
        size_t len = 0;
        const char* arg = CheckString(vm, i, &len);
        size_t quotes = 0;
        for (size_t k = 0; k < len; k++) quotes += arg[k] == '"';
        // The 3 covers the space and the two enclosing quotes. Command RUN with the argument a"b
        // needs 4 + 3 + 3 + 1 = 11 bytes, including the final zero.
        total += 3 + len + quotes;
    }
    char* text = static_cast<char*>(AllocMemory(total, 0));
    if (text == nullptr) return ERR_MEM;
    char* p = text;
    std::memcpy(p, command, commandLen);
    p += commandLen;
    for (int i = 3; i <= n; i++) {
        size_t len = 0;
        const char* arg = CheckString(vm, i, &len);
        *p++ = ' ';
        *p++ = '"';
        for (size_t k = 0; k < len; k++) {
            if (arg[k] == '"') *p++ = '"';
            *p++ = arg[k];
        }
        *p++ = '"';
    }
    *p = '\0';
    // The result is kept in a variable so that the text is freed on failure as well as on success.
    const int code = SendPortMessage(port, text);
    FreeMemory(text);
    return code;
}
