// Stand-ins for the graphics services that the display code calls but that
// are not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "display/display.h"

vlDisplayRedrawState GetDisplayRedrawState(vlDisplay*) { return {}; }
void ClearDisplayBorders(vlDisplay*) {}
void CopyBufferToOutput(vlDisplay*, int, uint32_t) {}
void Redraw(vlState*, vlDisplay*, vlBGPic*, vlBitMap*, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void DrawPointerImage(vlDisplay*, vlBitMap*) {}
void UpdateDisplayRect(vlBitMap*, int32_t, int32_t, vlDisplay*, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
