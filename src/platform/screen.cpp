/*
 * Keeps the program's one own screen and decides which screen each display uses, with a null
 * screen pointer standing for the desktop throughout. Opening picks a mode from the host's list,
 * closes the previous screen, opens the new one and then repoints the displays that have no screen
 * name of their own; closing points them back to the desktop. Name lookups, screen reads and the
 * public screen list all depend on the same shared pointer and name, which therefore have to
 * change together.
 */
#include "platform/screen.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/video.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

vlhost::HostScreen* gOwnScreen = nullptr;
char gOwnName[32] = "";
std::string gOwnTitle = "Vantaloom";
int gHideTitle = 0;
// Written only after a successful open, so closing the screen or failing to open another leaves
// the last values in place.
int32_t gSavedWidth = 0, gSavedHeight = 0, gSavedDepth = 0;

// Every display that follows the default screen moves to screen.
void MoveDisplaysToScreen(vlhost::HostScreen* screen) {
    // Only the record's screen pointer changes here. Displays without a window record are skipped
    // and get their screen from GetScreenModeInfo once they have one.
    for (vlDisplay* d = FirstDisplay(); d; d = NextDisplay(d)) {
        if (d->pubScreen[0] == '\0' && d->window) d->window->screen = screen;
    }
}

// The result is 0 for success, 1 for a failed read and ERR_PUBSCREEN for an unknown name, unlike
// LookupPubScreen, where 1 means found.
int ReadPlayerScreen(const char* name, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* argb) {
    vlhost::HostScreen* screen = DefaultScreen();
    if (name && !LookupPubScreen(name, &screen)) return ERR_PUBSCREEN;
    return vlhost::HostReadScreen(screen, x, y, width, height, argb, static_cast<size_t>(width)) ? 0 : 1;
}

}  // namespace

vlhost::HostScreen* DefaultScreen() { return gOwnScreen; }

const char* OwnScreenName() { return gOwnScreen ? gOwnName : ""; }

// Test the result and not the pointer: the desktop is found with *out null, while an unknown name
// leaves *out untouched. The name itself must not be null.
int LookupPubScreen(const char* name, vlhost::HostScreen** out) {
    if (strcasecmp(name, "Workbench") == 0) {
        *out = nullptr;
        return 1;
    }
    if (gOwnScreen && strcasecmp(name, gOwnName) == 0) {
        *out = gOwnScreen;
        return 1;
    }
    return 0;
}

// Takes effect at the next OpenOwnScreen; a screen already open keeps its title.
void SetOwnScreenTitle(const char* title, int hideTitle) {
    gOwnTitle = title ? title : "";
    gHideTitle = hideTitle;
}

void GetSavedOwnScreenSize(int32_t* width, int32_t* height, int32_t* depth) {
    *width = gSavedWidth;
    *height = gSavedHeight;
    *depth = gSavedDepth;
}

// The id is an index into the host's mode list, so it holds only while that list keeps its order.
uint32_t FindScreenModeID(uint32_t width, uint32_t height, int32_t depth, int32_t exact) {
    uint32_t bestW = 20000, bestH = 20000, result = VL_INVALID_MODEID;
    std::vector<vlhost::HostDisplayMode> modes = vlhost::HostListDisplayModes();
    for (size_t i = 0; i < modes.size(); i++) {
        const auto w = static_cast<uint32_t>(modes[i].width);
        const auto h = static_cast<uint32_t>(modes[i].height);
        const int32_t d = modes[i].depth;
        if (w < width || h < height) continue;
        if (exact ? d != depth : d < depth) continue;
        // Equal sizes pass this test, so a later mode replaces an earlier one. For a request of
        // 800x600, the list 1024x768, 800x600, 800x600 at a fitting depth gives index 2.
        if (w > bestW || h > bestH) continue;
        bestW = w;
        bestH = h;
        result = static_cast<uint32_t>(i);
    }
    return result;
}

void GetScreenModeSize(uint32_t id, int32_t* width, int32_t* height) {
    std::vector<vlhost::HostDisplayMode> modes = vlhost::HostListDisplayModes();
    *width = *height = 0;
    if (id < modes.size()) {
        *width = modes[id].width;
        *height = modes[id].height;
    }
}

int OpenOwnScreen(int32_t width, int32_t height, int32_t depth) {
    // Exact applies to the depth alone. If 1024x768 is the smallest mode that holds 800x600, the
    // screen opens at 1024x768 while the saved size stays 800x600. Searching before closing keeps
    // the current screen when no mode fits.
    const uint32_t id = FindScreenModeID(static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth, 1);
    if (id == VL_INVALID_MODEID) {
        char text[64];
        std::snprintf(text, sizeof text, "%dx%dx%d", width, height, depth);
        SetErrorString(text);
        return ERR_SCREENSIZE;
    }
    if (OwnScreenOpen) {
        CloseOwnScreen();
        OwnScreenOpen = 0;
    }
    int32_t modeW = 0, modeH = 0;
    GetScreenModeSize(id, &modeW, &modeH);
    // Only this process's screens can carry the name, and none is open now.
    std::snprintf(gOwnName, sizeof gOwnName, "VANTALOOM.%d", 1);
    vlhost::HostScreen* screen = vlhost::HostOpenScreen(modeW, modeH, depth, gHideTitle ? "" : gOwnTitle);
    if (!screen) {
        gOwnName[0] = '\0';
        return ERR_SCREEN;
    }
    gOwnScreen = screen;
    MoveDisplaysToScreen(screen);
    gSavedWidth = width;
    gSavedHeight = height;
    gSavedDepth = depth;
    return 0;
}

int CloseOwnScreen() {
    if (!gOwnScreen) return 0;
    // The display windows are closed by the caller; a window still open
    // on the screen keeps it (and the displays on it) alive.
    if (!vlhost::HostCloseScreen(gOwnScreen)) return 0;
    gOwnScreen = nullptr;
    gOwnName[0] = '\0';
    MoveDisplaysToScreen(nullptr);
    return 0;
}

int GetScreenModeInfo(vlDisplay* display, int32_t check) {
    vlPlatformWindow* rec = display->window;
    if (!rec) return 0;
    if (display->pubScreen[0] == '\0') {
        rec->screen = DefaultScreen();
    } else if (!LookupPubScreen(display->pubScreen, &rec->screen)) {
        rec->screen = nullptr;
        return ERR_PUBSCREEN;
    }
    if (!check) return 0;
    if (int err = CheckScreenPixelFormat(rec)) return err;
    // WaitSocketOrFrame derives its pause from this rate: 50 gives 20000 microseconds. A failed
    // check returns earlier and keeps the old rate.
    rec->refreshRate = rec->monitorRefreshRate = ScreenRefreshRate(rec->screen);
    return 0;
}

vlBitMap* GrabScreenBitMap(int32_t x, int32_t y, int32_t width, int32_t height, int32_t, const char* name) {
    vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
    if (!bitmap) return nullptr;
    InstallScreenReader();
    // Success is 1 here, and the caller then owns the bitmap; after any other result it is freed
    // at once.
    if (ReadScreenToVLBitMap(bitmap, x, y, width, height, name) != 1) {
        FreeVLBitMap(bitmap);
        return nullptr;
    }
    return bitmap;
}

void InstallScreenReader() { SetScreenReader(ReadPlayerScreen); }

int ScreenToFrontByName(const char* name) {
    vlhost::HostScreen* screen = nullptr;
    if (!name || !LookupPubScreen(name, &screen)) return 0;
    // The desktop has no front to come to; the own screen does.
    if (screen) vlhost::HostScreenToFront(screen);
    return 1;
}

vlPubScreenEntry* GetPubScreenList() {
    // One entry more than gets filled. Nothing below writes the last one, so its empty name has to
    // come from the allocation.
    const size_t count = gOwnScreen ? 3 : 2;
    auto* list = static_cast<vlPubScreenEntry*>(AllocMemoryArray(count, sizeof(vlPubScreenEntry), 1));
    if (!list) return nullptr;
    auto fill = [](vlPubScreenEntry& e, const char* name, vlhost::HostScreen* screen) {
        std::snprintf(e.name, sizeof e.name, "%s", name);
        vlhost::HostScreenInfo info = vlhost::HostGetScreenInfo(screen);
        e.width = info.width;
        e.height = info.height;
        e.depth = info.depth;
    };
    fill(list[0], "Workbench", nullptr);
    if (gOwnScreen) fill(list[1], gOwnName, gOwnScreen);
    return list;
}

const char* GetDisplayPubScreenName(vlDisplay* display) {
    static char name[256] = "";
    if (display && display->window && display->window->window) {
        // Asks the host window where it really is, which can differ from the screen noted in the
        // display's record.
        vlhost::HostScreen* screen = display->window->window->screen();
        if (!screen)
            std::snprintf(name, sizeof name, "%s", "Workbench");
        else if (screen == gOwnScreen)
            std::snprintf(name, sizeof name, "%s", gOwnName);
    }
    return name;
}

int32_t ScanDisplayModes(vlModeSize* out) {
    std::vector<vlhost::HostDisplayMode> modes = vlhost::HostListDisplayModes();
    // This count includes repeated sizes, so it is an upper bound for the array. With 800x600 at
    // two depths and 1024x768 at one, it is 3, and the filling call returns 2.
    if (!out) return static_cast<int32_t>(modes.size());
    int32_t n = 0;
    for (const vlhost::HostDisplayMode& m : modes) {
        bool seen = false;
        for (int32_t i = 0; i < n && !seen; i++) seen = out[i].width == m.width && out[i].height == m.height;
        if (!seen) out[n++] = {m.width, m.height};
    }
    return n;
}
