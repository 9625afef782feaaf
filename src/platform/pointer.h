// Mouse pointers of displays: full-colour pointers made from ARGB images,
// the busy, default and hidden pointers of a display's window, and moving
// the pointer.
//
// Main task only.
#pragma once

#include <cstdint>

namespace vlhost {
struct HostCursor;
}

struct vlDisplay;

// The largest pointer the display takes; larger images are scaled down.
constexpr int32_t VL_POINTER_BOUND = 64;

struct vlPointerImage {
    vlhost::HostCursor* object;
    uint32_t* pixels;  // the ARGB copy after bounding, width x height; the host pointer reads it
    int32_t width, height;
};

// Makes a pointer from width x height ARGB words with its hot spot. An image
// beyond the bounds is scaled down to them, the hot spot with it; *width and
// *height come back as the pointer's size. 0, ERR_MEM or ERR_POINTERIMG
// (nothing is left allocated then).
int CreatePointerImage(const uint32_t* argb, int32_t hotX, int32_t hotY, vlPointerImage** out, int32_t* width,
                       int32_t* height);
// The same for an array from AllocMemory that the call takes over: an image
// within the bounds keeps it as its pixels (no copy); otherwise, and on
// failure, it is freed.
int CreatePointerImageFromBlock(uint32_t* argb, int32_t hotX, int32_t hotY, vlPointerImage** out, int32_t* width,
                                int32_t* height);
// Frees the image. Its pixel block is kept for the next AllocPointerPixels
// of as many words, so a pointer replaced by one of its size is written
// into the cache lines the old one left warm (one block at most).
void FreePointerImage(vlPointerImage* image);
// A block (AllocMemory) for width x height ARGB words: the kept block when
// it has that many, else a new one. NULL without memory or for a size
// below 1.
uint32_t* AllocPointerPixels(int32_t width, int32_t height);
// Frees the kept block (shut-down).
void FreePointerPixelsKept();

// Only for an open display: stores the image and the busy value and shows
// the image, else the busy pointer (busy 1) or the default one.
void SetDisplayPointer(vlDisplay* display, vlPointerImage* image, int32_t busy);
// Only for an open display: hides the pointer; the stored choice stays.
void HideDisplayPointer(vlDisplay* display);
// Only for an open display: shows the stored choice again.
void ShowDisplayPointer(vlDisplay* display);
// Moves the pointer to (x, y) inside the display; the move comes back as
// input like the user's.
void MovePointerTo(vlDisplay* display, int32_t x, int32_t y);
