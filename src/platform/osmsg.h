// Window input translation: turns the host's queued window input into the
// player's events, updates each display's input state on the way, and at
// the end of a pass carries out what the input asked for (hiding and
// showing displays, switching between window and full screen, laying a
// resized display out again) and tells whether the run must stop.
//
// The display code's side of those steps (refresh, mode switch, re-layout,
// redraw, iconify) is reached through DisplayServices, which the display
// library fills in; an empty entry is skipped. The events go to the event
// queue, and the plug-ins' hooks run, through the hooks of
// platform/eventpost.h.
//
// Main task only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vlState;
struct vlDisplay;

struct vlDisplayServices {
    // Brings every display up to date before input is read.
    void (*refreshAllDisplays)();
    // Switches the display mode: 0 to a window, 1 to full screen.
    int (*switchDisplayMode)(vlState* vm, int32_t mode, int32_t width, int32_t height);
    // Lays the display out again; x = y = VL_KEEPPOSITION keep its position.
    int (*openDisplayCore)(vlState* vm, vlDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t unused1, uint32_t layoutOption, int32_t unused2, int32_t unused3);
    // Hides the display as an icon (hide 1) or shows it again (hide 0); 0
    // or an error code. NULL: the plain form below.
    int (*iconifyDisplay)(vlState* vm, vlDisplay* display, int hide);
};
extern vlDisplayServices DisplayServices;

// The plain iconify: hiding closes the window, showing opens it again (and
// activates it when the record asks for that). 0 or the error of opening;
// a failed show leaves the display without a window.
int PlainIconifyDisplay(vlState* vm, vlDisplay* display, int hide);

// The end-of-pass step for a display's hide and show requests, through
// IconifyDisplay (platform/desktop.h): a display that cannot be shown
// again stays hidden (state 2, no window).
void CarryOutHideShow(vlState* vm, vlDisplay* display);

// A dropped-file list for an event: each path zero-terminated, one more
// zero at the end, from AllocMemory; NULL when memory is short.
void* BuildDropFileList(const std::vector<std::string>& files);

// One pass over the queued window input; 1 when the run must stop.
int TranslateOSMessages(vlState* vm);
// Makes HandleOSMessages run TranslateOSMessages.
void InstallOSMessageHandler();

// The key value of a key message: the character when it is a graphic
// character, else the key table's value for the raw code; -1 when neither.
int32_t KeyValueOf(int rawKey, int chr);
