// Double buffering: while it is on, all drawing of a display goes into a
// hidden buffer the size of its BGPic (through the display's double-buffer
// BGPic, output kind 3), the drawing code records what it changed in the
// display's damage list, and Flip copies the changed rectangles (or the
// whole buffer, scaled on an auto-scaled display) into the display's work
// bitmap and shows them in the window. EndDoubleBuffer keeps the last frame
// as the display's background.
//
// The commands belong to the brush library's table. Main task only.
#pragma once

#include <cstdint>

#include "platform/displayrec.h"

struct vlState;

// Ends double buffering of a display (also one that is not current): the
// buffer becomes the background copy (and, auto-scaled, the back buffer),
// the window is not redrawn; the buffers are freed, the output goes back to
// the display. The double-buffer BGPic and the damage list stay for the
// next time. 0 or ERR_NODOUBLEBUFFER.
int EndDisplayDoubleBuffer(vlDisplay* display);

// After a whole Flip the double buffer may hold an older frame than the
// work bitmap: copies the work bitmap back into it. Everything that draws
// into or reads the double buffer calls it first. Nothing otherwise.
void RestoreDoubleBuffer(vlDisplay* display);
// The first draw after a Flip covers the whole double buffer: the older
// frame it holds is not copied back.
inline void OverwriteDoubleBuffer(vlDisplay* display) { display->doubleBufferStale = 0; }

// Frees the display's work bitmap and makes a black one of width x height,
// shown in the window unless noShow. 0 or ERR_MEM (no work bitmap left).
int AllocDisplayWorkBitmap(vlDisplay* display, int32_t width, int32_t height, int noShow);

int BeginDoubleBufferCmd(vlState* vm);
int FlipCmd(vlState* vm);
int EndDoubleBufferCmd(vlState* vm);
