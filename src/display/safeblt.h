// The central blit through which every drawing operation reaches a display
// or a selected object, the graphics library's drawing state it reads (mask
// mode, alpha intensity, combo mode, the stand-by output record, the shape
// merge buffer), putting the background back over a rectangle, and the
// frame wait. The window update itself (UpdateDisplayRect) is the display
// code's, display/display.h.
//
// Main task only. SafeBlt is not reentrant except through its own nested
// calls (sprite recomposition), which finish before the outer call uses the
// merge buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlClipRegion;

// ---------------------------------------------------------------------------
// Blit flags of SafeBlt

constexpr uint32_t BLIT_NOCLIP = 1;            // ignore the clip region (no clipping, no shape merge)
constexpr uint32_t BLIT_NOSPRITES = 2;         // no recomposition under on-screen sprites
constexpr uint32_t BLIT_BACKGROUND = 4;        // draw through the background copy
constexpr uint32_t BLIT_REDRAWLAYERS = 8;      // layers on: recompose the area instead of copying
constexpr uint32_t BLIT_RAW = 16;              // stand-by output allowed; no mirror, no output planes
constexpr uint32_t BLIT_NOSHOW = 32;           // do not show the result on the window
constexpr uint32_t BLIT_FORCEBACKGROUND = 64;  // into the background copy even with layers on

// Mask modes (runtime attribute 5): how a source is merged into a selected
// 1-bit mask.
constexpr int32_t MASKVISIBLE = 0;
constexpr int32_t MASKINVISIBLE = 1;
constexpr int32_t MASKVANILLACOPY = 2;
constexpr int32_t MASKXOR = 3;
constexpr int32_t MASKAND = 4;
constexpr int32_t MASKOR = 5;

// Alpha intensity meaning "the source's own alpha".
constexpr int32_t VANILLACOPY = -1;

// Output kinds while drawing is redirected (VL_OUTPUT_DISPLAY, 21, draws
// to the display itself).
constexpr int32_t VL_OUTPUT_BGPIC = 1;
constexpr int32_t VL_OUTPUT_BRUSH = 3;
constexpr int32_t VL_OUTPUT_MASK = 28;
constexpr int32_t VL_OUTPUT_ALPHA = 30;

// ---------------------------------------------------------------------------
// The graphics library's drawing state

// The mask mode and the alpha intensity (runtime attributes 5 and 7); they
// act only when drawing goes into a selected mask or alpha channel.
extern int32_t MaskMode;
extern int32_t AlphaIntensity;
// The combo mode of a brush selected with SELMODE_COMBO; 0 copies pixels
// plainly into a selected brush with an alpha plane.
extern int32_t OutputComboMode;
// The stand-by current display of raw blits made while no display is
// current (output kind 3); made by the graphics library's registration.
extern vlDisplay* DefaultOutputRecord;

// The shape merge buffer: grows to the largest merge and lives until the
// library's clean-up. Ensures at least size bytes (the old buffer freed
// first); 0, or ERR_MEM with no buffer left.
int GrowMergeBuffer(size_t size);
void FreeMergeBuffer();
// The buffer's current capacity in bytes.
size_t MergeBufferCapacity();

// ---------------------------------------------------------------------------
// The blit

// Draws the w x h rectangle of src at (sx, sy) into dst at (dx, dy), or,
// with dst NULL, into the current output. srcW x srcH is the source's size,
// dstW x dstH the destination's (used when no clip region applies); mask
// and alpha are the source's planes (NULL for none), clip the clip region
// of the drawing (NULL for none). With no current display only a raw blit
// to a bitmap works (through the stand-by record); anything else shows
// "ERROR! SAFEBLT() CALLED WITH DISPLAY=NULL!\n". Negative source positions
// and empty or wholly clipped rectangles draw nothing. The copy never
// leaves the destination, whatever the clip region says.
void SafeBlt(vlState* vm, vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
             int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, uint32_t flags, vlPlane* mask,
             vlPlane* alpha, const vlClipRegion* clip);

// SafeBlt of a w x h source that is all one colour (0xRRGGBB, its pixel
// value's alpha byte 0, as an image filled with it) through an alpha plane
// of that size, into the current display at (dx, dy) (dstW x dstH its
// canvas) through the background, without making the image: the same
// pixels on the background copy and the window. Only on the plain road:
// the display's own output, layers off, no double buffering, no
// auto-scaling, no clip region, no sprite under the rectangle, the
// background copy in the bitmaps' format; elsewhere false, with nothing
// drawn and the plane untouched, and the caller blits an image of the
// colour. With leaveClean, a true return leaves the plane's w x h bytes
// (the first w of each row) zero, clipped parts included.
bool SafeBltColour(vlState* vm, uint32_t colour, vlPlane* alpha, int32_t dx, int32_t dy, int32_t w, int32_t h,
                   int32_t dstW, int32_t dstH, bool leaveClean = false);

// SafeBlt through the background of a w x h picture that is never made:
// draw(ctx, backgroundCopy) puts its pixels at (dx, dy) of the background
// copy itself, then the window shows the rectangle. Only on
// SafeBltColour's road, with the rectangle wholly on the dstW x dstH
// canvas and the background copy; elsewhere false, with nothing drawn,
// and the caller blits the picture.
bool SafeBltInPlace(vlState* vm, void (*draw)(void* ctx, vlBitMap* dst), void* ctx, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t dstW, int32_t dstH);
// SafeBltInPlace where draw also puts each row of the rectangle into the
// window while the row is still in the cache, instead of the window's
// copy after it: window points at the rectangle's top-left there, stride
// pixels a row, and each row must get the 32-bit pixels draw put in the
// background copy. Where the window does not take the rows straight (see
// OpenWindowRows), or refreshing is suspended, window is NULL and the
// window is updated from the background copy as SafeBltInPlace does.
bool SafeBltInPlaceRows(vlState* vm, void (*draw)(void* ctx, vlBitMap* dst, uint32_t* window, size_t stride),
                        void* ctx, int32_t dx, int32_t dy, int32_t w, int32_t h, int32_t dstW, int32_t dstH);

// Shows the current BGPic's background again over the w x h rectangle of
// the display at (dx, dy) (its source position sx, sy), through the back
// buffer recomposed when sprites lie on it, else from the background copy.
void RestoreBGRect(vlState* vm, int32_t sx, int32_t sy, vlDisplay* display, int32_t dx, int32_t dy, int32_t w,
                   int32_t h);

// Waits for the next frame of the current display (nothing without one).
void WaitFrame(vlState* vm);

// Why a command that needs the display's own output refuses while drawing
// goes into a selected object or the double buffer: output kind 3 gives
// ERR_ENDDOUBLEBUFFER while double buffering, ERR_SELECTANIM for a selected
// anim, else ERR_SELECTBRUSH; kind 28 ERR_SELECTMASK; kind 30
// ERR_SELECTALPHACHANNEL. 0 for the other kinds.
int SelectedOutputRefusal(const vlDisplay* display);

// ---------------------------------------------------------------------------
// The sprite library's walk that SafeBlt calls (image/spritescreen.cpp)

// 1 when the rectangle shares a pixel with one of the BGPic's on-screen
// sprites.
int RectOverlapsSprites(vlBGPic* bgpic, int32_t x, int32_t y, int32_t w, int32_t h);

// The script commands of the graphics library that belong here.
int BeginRefreshCmd(vlState* vm);
int EndRefreshCmd(vlState* vm);
