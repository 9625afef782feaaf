// The draw library's pixel commands (Plot, ReadPixel, Cls), PlotShape,
// which draws a line or a polygon through a plot context into a bitmap
// with its mask and alpha planes, and the small helpers the draw library's
// roads share: the current canvas, the mask mode and alpha value of a
// selection, placing a drawn image.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlClipRegion;
struct vlDisplay;

// Draws into the width x height area at (x, y) of dst (NULL: only the
// planes) either the line (x1, y1, x2, y2 relative to the area) or, with
// line NULL, the closed polygon of count points (pairs, relative to the
// area): filled, or with filled 0 as an outline of outlineWidth. Colour is
// 0xRRGGBB, drawn with opacity 255 - transparency; the mask plane is
// written by maskMode, the alpha plane receives the opacity. A one-pixel
// line goes straight through the plot context (anti-aliased or
// Bresenham); everything else is rasterised into a coverage mask first.
// Nothing is drawn outside the area, the destination or the clip region.
// Reports nothing: when a lock or the coverage mask cannot be had, nothing
// is drawn.
void PlotShape(int32_t x, int32_t y, int32_t width, int32_t height, vlBitMap* dst, const int32_t* points, int32_t count,
               uint32_t colour, int32_t transparency, int32_t maskMode, int filled, vlPlane* mask, vlPlane* alpha,
               const vlClipRegion* clip, vlBitMap* texture, const int32_t* line, int32_t lineWidth, int antialias,
               int32_t outlineWidth);

// 1 for the output kinds of a selected brush, BGPic, anim frame or layer
// image, its mask or its alpha channel (3, 28, 30).
bool DrawsIntoSelection(const vlDisplay* display);
// Before the first pixel goes into a selected object: the selection's
// one-time preparation (PrepareOutputForDrawing). 0 or its error.
int PrepareDrawOutput(vlState* vm);
// The size of the current canvas (the current BGPic), 0 x 0 without one.
void CanvasSize(int32_t* width, int32_t* height);
// The mask mode and the alpha value of a drawing into a selection: with an
// output bitmap MASKVANILLACOPY and opacity; else the mask mode setting and
// the alpha intensity setting (opacity when it is -1).
int32_t SelectionMaskMode(const vlDisplay* display);
int32_t SelectionAlphaValue(const vlDisplay* display, int32_t opacity);

int PlotCmd(vlState* vm);
int ReadPixelCmd(vlState* vm);
int ClsCmd(vlState* vm);

struct vlDrawTags;

// Puts an image drawn by a shape, a line or a plain box on the current
// output at (x, y) (layers off): the draw tags' filters and transparency
// first (they may replace *mask and *alpha, which stay the caller's), then
// the central blit through the background (the rectangle recorded as
// damage on a double-buffered display), clipped to the canvas and its clip
// region. 0 or ERR_MEM.
int PlaceDrawnImage(vlState* vm, vlBitMap* bitmap, vlPlane** mask, vlPlane** alpha, int32_t x, int32_t y,
                    int32_t width, int32_t height, const vlDrawTags* tags);
// PlaceDrawnImage of an image all of one colour (0xRRGGBB) through its
// alpha plane, without the image, where the tags leave the image as it is
// and the blit takes its plain road (SafeBltColour): true when it drew the
// same pixels; false, with nothing drawn and the plane untouched, when the
// caller must make the image and place it. With leaveClean a true return
// leaves the plane's width x height bytes zero (SafeBltColour).
bool PlaceDrawnColour(vlState* vm, uint32_t colour, vlPlane* alpha, int32_t x, int32_t y, int32_t width,
                      int32_t height, const vlDrawTags* tags, bool leaveClean = false);
