// Composition put off to the moment the picture can be seen.
//
// A change of layers does not compose its area at once: the area is
// recorded in the display's composition list (vlDisplay::composeRects), and
// the picture is composed once, from the BGPic, its layers and its sprites
// as they are then, at the next moment it can be seen or read: before the
// window is presented (the frame wait, the main wait, WaitEvent, CheckEvent
// and every event pump; the line hook's pump at most once per display
// frame), before anything reads or draws the display's pixels other than by
// composing them, before the display's output is redirected, at EndSelect,
// before BeginRefresh holds the window, before the display closes and at
// the end of the applet.
//
// Composing a rectangle later gives the pixels composing it at once gave
// because every change of what a rectangle shows records that rectangle
// too; and while no direct draw has put other pixels on the window
// (composeForeign clear), the back buffer and the window outside the list
// hold the composition of the present state, so touching rectangles may be
// merged into their bounding box (when it adds few pixels that neither
// covers), which is composed once. A direct draw composes what is pending
// first and sets composeForeign: from then on the rectangles are composed
// as recorded (only those inside another are dropped) until the whole
// picture is composed again. Either way rectangles that overlap are
// composed without their overlaps, so each pixel is blended once per layer
// or sprite that covers it.
//
// While an asynchronous drawing job exists (a transition effect, an anim
// or a move played in the background draws the buffers itself) every area
// is composed at once, as before.
//
// Main task only.
#pragma once

#include <cstdint>

#include "platform/displayrec.h"

struct vlState;

// Records the w x h rectangle at (x, y) of the display's picture for
// composition (cut to the BGPic's displayed size; nothing when nothing is
// left), or composes it at once (immediate composition, or an asynchronous
// drawing job exists). The display shows its own BGPic (output kind 21).
void RecordComposeRect(vlState* vm, vlDisplay* display, int32_t x, int32_t y, int32_t w, int32_t h);

// Composes the display's recorded rectangles into its back buffer and
// shows them on its window; the list is empty afterwards. Nothing when it
// is empty.
void ComposeDisplay(vlState* vm, vlDisplay* display);
// ComposeDisplay for every display; with paced only those whose last
// composition lies a display frame or more back (ComposeDisplaysHook).
void ComposeAllDisplays(vlState* vm, int paced);
// Before a direct draw into the display's buffers or window: composes what
// is pending and, unless the draw keeps the window the composition (it
// draws into the background copy and shows it there, and no layer or
// sprite lies on the BGPic), marks the window as holding pixels that
// composing does not give.
void ComposeBeforeDirectDraw(vlState* vm, vlDisplay* display, bool keepsComposition = false);
// No layer or sprite lies on the display's BGPic: the composition is the
// background copy.
bool NothingOnBGPic(const vlDisplay* display);
// The whole picture was composed and shown: the window holds nothing but
// the composition again.
inline void ComposedWholePicture(vlDisplay* display) { display->composeForeign = 0; }

// Frees the display's composition list (the display goes).
void FreeComposeRects(vlDisplay* display);

// The test switch: 1 composes every area at once, as the player did before
// composition was put off; 0 (the default) puts it off. The player sets it
// from VL_TEST_COMPOSITION at start-up, so tests run it both ways and compare.
void SetImmediateComposition(int on);
int ImmediateComposition();
