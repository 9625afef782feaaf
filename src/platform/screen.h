// Screens and display modes: the default screen displays show on, the
// public screens known by name, the program's own full-screen screen, the
// search for a display mode of a given size and depth, and copying a
// screen area into a bitmap.
//
// Public screens by name: "Workbench" is the desktop, "VANTALOOM.n" the
// program's own screen while it is open. Only the program's own windows
// can be read back from a screen.
//
// Main task only.
#pragma once

#include <cstdint>

namespace vlhost {
struct HostScreen;
}

struct vlDisplay;
struct vlBitMap;

// The screen displays without a public screen name show on: the own screen
// while it is open, else the desktop (NULL).
vlhost::HostScreen* DefaultScreen();
// Looks a public screen up by name; 1 and *out set when it exists, else 0.
int LookupPubScreen(const char* name, vlhost::HostScreen** out);
// The name of the own screen while it is open ("" otherwise).
const char* OwnScreenName();

// The title the own screen gets and whether it has no title bar.
void SetOwnScreenTitle(const char* title, int hideTitle);
// The size and depth of the last own screen that opened.
void GetSavedOwnScreenSize(int32_t* width, int32_t* height, int32_t* depth);

constexpr uint32_t VL_INVALID_MODEID = 0xFFFFFFFFu;

// The smallest display mode at least width x height (unsigned) whose depth
// equals depth (exact) or is at least depth; of modes of equal size the one
// listed last. VL_INVALID_MODEID when none fits.
uint32_t FindScreenModeID(uint32_t width, uint32_t height, int32_t depth, int32_t exact);
// Width and height of a mode; 0 when the id names none.
void GetScreenModeSize(uint32_t id, int32_t* width, int32_t* height);

// Opens the own screen in the mode of exactly that size and depth: 0,
// ERR_SCREENSIZE ("WxHxD" in the error string) or ERR_SCREEN. A screen
// still open is closed first; every display without a public screen name
// moves to the new one.
int OpenOwnScreen(int32_t width, int32_t height, int32_t depth);
// Closes the own screen (its windows must be closed); displays without a
// public screen name move back to the desktop. 0.
int CloseOwnScreen();
// Re-resolves the display's screen; with check also checks it and takes
// its refresh rate. 0, ERR_PUBSCREEN or ERR_PALSCREEN.
int GetScreenModeInfo(vlDisplay* display, int32_t check);
// A new bitmap with a copy of a screen area (NULL name: the default
// screen), as the program's own windows show it; NULL on any failure.
vlBitMap* GrabScreenBitMap(int32_t x, int32_t y, int32_t width, int32_t height, int32_t ignored, const char* name);
// Brings the public screen of that name (any letter case) to the front: 1,
// or 0 when there is none.
int ScreenToFrontByName(const char* name);

// One public screen; a list ends with an entry whose name is empty.
struct vlPubScreenEntry {
    char name[256];
    int32_t width, height, depth;
};
// A new list of the public screens (free it with FreeMemory), or NULL.
vlPubScreenEntry* GetPubScreenList();
// The name of the public screen the display's window is on, in a buffer
// shared by every call; it keeps its previous contents when none matches.
const char* GetDisplayPubScreenName(vlDisplay* display);

struct vlModeSize {
    int32_t width, height;
};
// Without an array the number of display modes; with one, each distinct
// mode size once in the order first listed, and their number.
int32_t ScanDisplayModes(vlModeSize* out);

// Installs the reader through which bitmaps copy screen areas.
void InstallScreenReader();
