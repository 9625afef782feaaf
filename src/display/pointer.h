// Mouse-pointer objects (type POINTER 36) and the commands that create,
// select, free, show, hide and move the mouse pointer of the current
// display. A pointer is one of the system's standard pointers (the default
// or the busy one) or an image made from a brush or a sprite frame, which
// the platform turns into a window pointer. Each display remembers the
// pointer it shows (none: the default) and whether the pointer is hidden;
// a pointer the script frees while a display shows it leaves the script's
// id space and lives on until a SetPointer finds no display showing it.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlDisplay;
struct vlPointerImage;

constexpr int32_t STDPTR_SYSTEM = 0;
constexpr int32_t STDPTR_BUSY = 1;
constexpr int32_t STDPTR_CUSTOM = 2;

struct vlPointer : vlObjectHeader {
    int32_t width, height;  // of the image; the standard pointer's size for standard pointers
    vlPointerImage* image;  // NULL for standard pointers
    int32_t kind;           // STDPTR_*
    int32_t pendingFree;    // freed by the script while a display still showed it
};

// The list head, in creation order; registered as the object list of type
// POINTER by the graphics library.
extern vlObjectHeader* PointerList;

// A pointer that is not pending free: 0, ERR_FINDARRAY for a handle, or
// ERR_FINDPOINTER with the number as error argument.
int FindPointer(vlObjectId id, vlPointer** out);
// Unlinks and frees the pointer (platform image, object data, record); the
// lookup's error when it is absent.
int FreePointerObject(vlState* vm, vlObjectId id);
// Shut-down: every pointer; displays are left showing the default pointer.
void FreeAllPointers(vlState* vm);
// Puts the display's pointer object in force on its window (after the
// window opened); the hidden flag is the opener's.
void ApplyDisplayPointer(vlDisplay* display);

int CreatePointerCmd(vlState* vm);
int SetPointerCmd(vlState* vm);
int FreePointerCmd(vlState* vm);
int ShowPointerCmd(vlState* vm);
int HidePointerCmd(vlState* vm);
int MovePointerCmd(vlState* vm);
