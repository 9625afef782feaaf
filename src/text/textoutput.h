// What the text library needs of the current output: its width, whether
// text may be drawn straight into it, and the blit of a finished text
// image into the current output (the display, a selected object or the
// double buffer) with the update of the window. Kept apart
// from the text headers because the BGPic record's fill constants and the
// draw style's share names.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlTextClip;
struct vlFont;

// The width of the current output: the current BGPic's, else the display's
// (0 without a display).
int32_t CurrentOutputWidth();

// The bitmap that shows the current display's picture when text may be
// drawn straight into it (a display with layers off, no redirection, no
// sprites, no scaling, no shaped clip region), with the clip rectangle; NULL
// otherwise.
vlBitMap* DirectTextTarget(vlTextClip* clip);
// Shows a rectangle of the direct target in the window.
void ShowDirectTextRect(int32_t x, int32_t y, int32_t width, int32_t height);

// The rectangle of the current output that BlitTextImageToOutput can draw
// into: the current BGPic's displayed size, or its clip region's box, cut
// to the output bitmap when there is one. False without a display.
bool TextOutputRect(vlTextClip* rect);
// Draws an image set at (x, y) into the current output, through its alpha
// plane or mask, clipped to the clip region: the display's picture (shown),
// the selected object (its image, mask or alpha channel) or the double
// buffer (the rectangle recorded as damage); while a BGPic is selected with
// its layers the text is its top layer, whose area is recorded for the end
// of the selection. 0, or the error of preparing a selected object's plane
// (nothing drawn).
int BlitTextImageToOutput(vlState* vm, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width,
                          int32_t height, int32_t x, int32_t y);

// Hands FlushFontObjectBuffers to the display library for the first
// display's opening.
void InstallFirstDisplayFontHook(int (*flush)());

// Hands FontAttributeValue to the graphics library.
void InstallFontAttributeHook(int32_t (*attribute)(vlState* vm, int32_t attribute, vlFont* font));
