// Platform attributes: one numbered space through which the rest of the
// program reads properties of bitmaps, planes, displays and screens and
// sets a few process-wide switches, plus two small queries.
#pragma once

#include <cstdint>

// The attribute numbers.
enum vlPlatformAttr : uint32_t {
    PATTR_BITMAP_WIDTH = 0,
    PATTR_ALPHA_ROWBYTES = 1,
    PATTR_MASK_ROWBYTES = 2,
    PATTR_ALPHA_PLANE = 3,       // a plane's memory (GetPlatformAttrPtr)
    PATTR_MASK_PLANE = 4,
    // The same two numbers read of a bitmap through GetPlatformAttr.
    PATTR_BITMAP_ROWLENGTH_3 = 3,
    PATTR_BITMAP_ROWLENGTH_4 = 4,
    PATTR_SCREEN_DEPTH = 5,
    PATTR_MOUSE_X = 6,           // a display's mouse position inside it; without a
    PATTR_MOUSE_Y = 7,           //   window the position stored for the display
    PATTR_QUIT_CTRLC = 8,
    PATTR_QUIT_LEFTCLICK = 9,
    PATTR_QUIT_ESC = 10,
    PATTR_MASK_BYTESPERROW = 11,
    PATTR_POINTER_WIDTH = 12,    // the standard pointer's size: 16 x 16
    PATTR_POINTER_HEIGHT = 13,
    PATTR_SCREEN_WIDTH = 14,
    PATTR_SCREEN_HEIGHT = 15,
    PATTR_REFRESH_RATE = 16,     // get: a display's frame rate; set: the limit for all
                                 //   displays (0: each its screen's rate again)
    PATTR_BITMAP_ROWLENGTH = 17,
    PATTR_BITMAP_HEIGHT = 18,
    PATTR_OUTPUT_CONSOLE = 19,
    PATTR_OUTPUT_LINEFEED = 20,
    PATTR_BITMAP_BITS = 21,
    PATTR_SCREEN_TITLEHEIGHT = 22,
    PATTR_BITMAP_WIDTH2 = 24,
    PATTR_BITMAP_DISPLAYABLE = 25,
    PATTR_BITMAP_ALPHA = 26,
};

// The value of attribute number of object (whose kind the caller knows);
// 0 for numbers without a value and for object numbers with a NULL object.
// The screen numbers (5, 14, 15, 22) describe the screen a display shows on,
// or the default screen for NULL; 22 is the title bar's height + 1.
int32_t GetPlatformAttr(const void* object, uint32_t number);
// Sets one of the settable attributes; other numbers do nothing.
void SetPlatformAttr(void* object, uint32_t number, int32_t value);
// The pointer-sized attributes: for a plane, numbers 3 and 4 give its
// memory. Every other number, and a NULL object, gives NULL. (Through
// GetPlatformAttr, 3 and 4 name a bitmap's row length.)
void* GetPlatformAttrPtr(const void* object, uint32_t number);

// Keyboard qualifiers held now: always 0x80000000, plus 0x10000 left
// shift, 0x20000 right shift, 0x40000 left alt, 0x80000 right alt,
// 0x100000 left and 0x200000 right command key, 0x400000 control.
uint32_t GetQualifiers();
// The input layer keeps the held qualifier bits here (none without one).
void SetHeldQualifiers(uint32_t bits);

// Free bytes of the machine for kind 1 (fast memory); this machine has no
// chip memory, so any other kind gives 0.
uint64_t AvailMemory(int kind);
