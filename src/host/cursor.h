// Mouse pointers: full-colour pointers from ARGB pixels (SDL colour
// cursors on a desktop), the default, busy and hidden pointers, and moving
// the pointer. SDL has one pointer for all windows; each window keeps its
// own choice, which is put in force while the mouse is over that window.
#pragma once

#include <cstdint>

#include "host/window.h"

struct SDL_Cursor;

namespace vlhost {

struct HostCursor {
    int width = 0, height = 0;
    int hotX = 0, hotY = 0;
    // The creator's ARGB words, width x height, which stay until the
    // pointer is freed (SDL keeps a copy of its own).
    const uint32_t* pixels = nullptr;
    SDL_Cursor* sdl = nullptr;
};

// The largest pointer image the display takes; larger images are scaled
// down by the caller.
constexpr int HOST_POINTER_MAX = 64;

// Makes a pointer from width x height ARGB words (alpha in the top byte),
// hot spot inside the image; the words must stay until HostFreeCursor.
// nullptr for a size outside 1..HOST_POINTER_MAX, a hot spot outside the
// image, or when the window system refuses it.
// Main thread.
HostCursor* HostCreateCursor(const uint32_t* argb, int width, int height, int hotX, int hotY);
// Frees a pointer; windows still showing it fall back to the default
// pointer. nullptr is ignored. Main thread.
void HostFreeCursor(HostCursor* cursor);

// What the window shows while the mouse is over it: Image needs an image
// (without one it is Default). Main thread.
void HostSetWindowPointer(HostWindow* window, HostPointerKind kind, HostCursor* image = nullptr);
// Moves the mouse pointer to (x, y) of the window's inner area; the move
// comes back as a MouseMove event. Main thread.
void HostWarpPointer(HostWindow* window, int x, int y);

}  // namespace vlhost
