// Displays: the display library's operations on the display list and its
// library-wide state. The record, the list head, the current display and
// the main-display test are declared below it, in platform/displayrec.h,
// because the event system and the platform's window side read them too.
//
// Creation, opening and the script commands live elsewhere; this file holds
// the list lock and the small operations on the list.
//
// Main task only, except the list lock (linking and unlinking).
#pragma once

#include <cstdint>

#include "core/fields.h"
#include "core/objects.h"
#include "core/project.h"
#include "platform/displayrec.h"

struct vlState;
struct vlBitMap;
struct vlBGPic;

// ---------------------------------------------------------------------------
// Library-wide state

// Taken only while a display is linked into or unlinked from the list.
extern vlSemaphore* DisplayListLock;
// The drawing canvas: the current display's BGPic, its double-buffer BGPic
// or a selection's pseudo-BGPic.
extern vlBGPic* CurrentBGPic;
// A copy of the whole screen, made once when needed.
extern vlBitMap* ScreenGrab;

// Hook through which SetCurrentDisplay ends an active output selection of
// the old current display; NULL until the output code installs one.
extern void (*EndDisplaySelectionHook)(vlState* vm, vlDisplay* display);

// ---------------------------------------------------------------------------
// Operations

// Fills a zeroed record with the defaults of a new display: title
// "Vantaloom", 640 x 480 at CENTER/CENTER, closed, output kind 21, scale
// factors 1.0, every handler slot {-1, -1}, right margin width - 1. The
// header's type is set to DISPLAY; number and handle are the caller's.
void InitDisplayDefaults(vlDisplay* display);

// Creates the list lock and registers the list with the object lists.
// 0, ERR_SEMAPHORE or ERR_MEM. Safe to call again.
int InitDisplayList();
// Deletes the lock and forgets the list (the records are the caller's).
void FreeDisplayList();

// Links a display in under the lock: at the end, or at the head when its
// private1 option is set.
void LinkDisplay(vlDisplay* display);
// Unlinks a display under the lock; clears CurrentDisplay when it was the
// current one. Nothing when it is not in the list.
void UnlinkDisplay(vlDisplay* display);

// Looks a display up by id (number and handle must both match); *out is
// cleared first. 0, ERR_FINDARRAY for an unknown handle, or ERR_FINDDISPLAY
// with the number as error argument.
int FindDisplay(vlObjectId id, vlDisplay** out);

// Makes a display current. Nothing when it already is. Ends the old
// display's selection (when it has one and no double buffer), activates the
// new display's window unless noActivate is set (when it is open), and sets
// CurrentBGPic.
void SetCurrentDisplay(vlState* vm, vlDisplay* display, int noActivate);

// Saves the text state and switches it to an object of the given width
// while drawing is redirected; a second call while active does nothing.
void BeginOutputRedirect(vlDisplay* display, int32_t outputKind, int32_t width);
void EndOutputRedirect(vlDisplay* display);

// ---------------------------------------------------------------------------
// Whole-display redraw

// Clears the border strips; a double-buffered display copies its buffer to
// the output; otherwise the BGPic is composed whole (layers, sprites, the
// pointer image when the BGPic shows it) into the back buffer and sent to
// the window. Last every video shown on the display is drawn again
// (VideoRefreshHook).
void RedrawDisplay(vlState* vm, vlDisplay* display, uint32_t flags);

// Draws every video shown on the display again: set by the video library at
// start-up; NULL until then (no videos).
extern void (*VideoRefreshHook)(vlDisplay* display);

// What RedrawDisplay reads of a display.
struct vlDisplayRedrawState {
    int doubleBuffered;     // its double buffer is present or parked for an output selection
    vlBGPic* bgpic;         // the BGPic it shows
    vlBitMap* backBuffer;
    int32_t width, height;  // the BGPic's size
    int showPointer;        // the BGPic's pointer flag
};

// The graphics services RedrawDisplay calls. Until the code that owns them
// is written they are stand-ins (display/standins.cpp) that answer "nothing
// there"; each goes away when its real definition lands.
vlDisplayRedrawState GetDisplayRedrawState(vlDisplay* display);
void ClearDisplayBorders(vlDisplay* display);
void CopyBufferToOutput(vlDisplay* display, int mode, uint32_t flags);
void Redraw(vlState* vm, vlDisplay* display, vlBGPic* bgpic, vlBitMap* target, int32_t x, int32_t y, int32_t width,
            int32_t height, uint32_t flags);
void DrawPointerImage(vlDisplay* display, vlBitMap* bitmap);
void UpdateDisplayRect(vlBitMap* bitmap, int32_t x, int32_t y, vlDisplay* display, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, uint32_t flags);
