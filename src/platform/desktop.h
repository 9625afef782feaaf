// The player among the desktop's programs: the commodity (the exchange's
// show, hide and stop, and a global hot key), AppWindows (display windows
// that take dropped files), the AppIcon (the hidden program on the desktop)
// with the hiding and showing of displays, and the window layer's
// shut-down.
//
// What the commodity, the AppWindows and the AppIcon send arrives at the
// commodity port and the AppWindow port, which the main wait includes and
// each pass of TranslateOSMessages drains (HandleDesktopMessages) before
// the window input.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vlhost {
class HostWindow;
}

struct vlState;
struct vlDisplay;

// The built-in AppIcon: a 46 x 46 PNG with alpha (and the icon type), made
// part of the program at build time.
extern const uint8_t kBuiltInIcon[];
extern const size_t kBuiltInIconSize;

// ---------------------------------------------------------------------------
// The commodity

constexpr uint32_t VL_COF_SHOW_HIDE = 4;

// What the program tells the exchange about itself.
struct vlBroker {
    std::string name;         // the applet's title, else the first display's
    std::string title;        // the applet's version string without "$VER: ", else the name
    std::string description;  // the applet's description, else the credit text
    uint32_t flags = 0;       // VL_COF_SHOW_HIDE unless the display has nohide
};
// The broker record of an applet's texts and its first display.
vlBroker MakeBroker(const char* appTitle, const char* version, const char* description, const char* credit,
                    const vlDisplay* display);

// The CXKEY text: the hot key the commodity grabs ("" none).
void SetCommodityHotKey(const char* text);
// Creates the commodity with the broker, once (later calls return 0): its
// port and, with a hot key, the key (grabbed on X11; elsewhere there is no
// global key). 0, ERR_MSGPORT, or ERR_COMMODITY for a hot key text that
// cannot be read.
int CreateCommodity(const vlBroker& broker);
// The commodity's broker; NULL before CreateCommodity.
const vlBroker* CurrentBroker();
// For tests: 1 while the hot key is grabbed on an X server.
int HotKeyGrabbed();
// Puts a message on the commodity port as the exchange (type 64 with a
// command) or the hot key (type 32, identifier 1) would. 0, or ERR_MEM;
// nothing without a commodity.
int InjectCommodityMessage(int32_t type, int32_t id);

// ---------------------------------------------------------------------------
// AppWindows and the AppIcon

// Registers the display's window as an AppWindow while the display's
// OnDropFile handler is installed, and removes the registration when it is
// not; a hidden display is left alone. A window is registered once. 0 or
// ERR_ADDAPPWIN.
int AddDisplayAppWindow(vlState* vm, vlDisplay* display);

// The AppIcon's label: the applet's title, set at the first display's
// opening when it is not empty.
void SetAppIconLabel(const char* label);

// Hides the display as an AppIcon (hide 1) or shows it again (hide 0):
// the window goes through DisplayServices' iconify entry; the last
// display hidden adds the AppIcon and closes the own screen, the first
// shown removes it and opens the screen again. Hiding always leaves the
// display hidden (state 2), also when the AppIcon fails (its error is
// returned: ERR_WRITEFILE, ERR_GETDISKOBJ, ERR_ADDAPPICON); showing leaves
// it open (state 1) or, after an error, hidden.
int IconifyDisplay(vlState* vm, vlDisplay* display, int hide);
// Before a closed display opens: the own screen closed for the AppIcon
// opens again (its error is returned) and the AppIcon goes.
int RemoveAppIconForDisplay();
// Removes the AppIcon (writing a moved icon back to the user's icon file,
// deleting the built-in icon's temporary file); nothing without one.
void RemoveAppIcon();
// Forgets that the own screen was closed for the AppIcon (the displays
// are gone).
void ForgetIconifyState();
// The AppIcon's window while it shows, else NULL; the temporary icon file
// ("" when the icon is the user's or there is none).
vlhost::HostWindow* AppIconWindow();
const char* AppIconTempFile();

// Steps of a TranslateOSMessages pass: the AppWindow port (drops, the
// AppIcon opened or moved) and the commodity port (hot key, show, hide,
// stop), turned into events and the displays' pass flags.
void HandleDesktopMessages();

// The end of the window layer: a running dialog ends, the requester task
// stops, the AppIcon goes, the hot key and the commodity and AppWindow
// ports are released.
void ShutdownWindowLayer();
