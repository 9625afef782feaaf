// Display window output: the last step of every piece of display output.
// Copies a changed rectangle of a display's buffer into its window (the
// refresh blit), draws pixels, filled rectangles and lines straight into a
// window, paces frames, and hands the same output to the display's
// satellites (output adapters attached by plug-ins).
//
// Drawing into a window happens under the window record's drawing
// semaphore; satellites are called after it is released, on the calling
// task. Nothing here presents: the host uploads what changed once per
// frame (at the main wait and in WaitFrameSync).
#pragma once

#include <cstddef>
#include <cstdint>

struct vlState;
struct vlDisplay;
struct vlBitMap;
struct vlPlane;
struct vlBlitRect;

// Flags of BlitToDisplay.
constexpr uint32_t VL_BLIT_NOALPHAWINDOW = 8;  // no per-pixel-alpha copy
constexpr uint32_t VL_BLIT_NOVIDEOMASK = 32;   // do not spare playing videos
constexpr uint32_t VL_BLIT_NOSATELLITES = 64;  // keep the satellites out

// What a satellite receives with operation 0. Positions are display
// coordinates (without the window's border and margin).
struct vlSatBlitMessage {
    void* storage;          // the source's pixel memory
    int32_t software;       // 1: storage is pixel memory
    int32_t sourceWidth, sourceHeight;
    int32_t rowLength;      // pixels from one source row to the next
    int32_t pixelFormat;    // vlPixelFormat of the source
    uint8_t* videoMask;     // 1-bit plane sparing video areas, or NULL
    int32_t videoMaskBytesPerRow;
    int32_t sx, sy, dx, dy, width, height;
};
struct vlSatRectMessage {
    int32_t x, y, width, height;
    uint32_t colour;
};
struct vlSatLineMessage {
    int32_t x1, y1, x2, y2;
    uint32_t colour;
};
struct vlSatPixelMessage {
    int32_t x, y;
    uint32_t colour;
};

// Copies width x height at (sx, sy) of the source to (dx, dy) of the
// display's picture, and passes it on to the satellites. With a scaled size
// the source's top-left width x height is first scaled to that size and
// lands at the picture's origin.
void BlitToDisplay(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* display, int32_t dx, int32_t dy, int32_t width,
                   int32_t height, int32_t scaledWidth, int32_t scaledHeight, uint32_t flags);
// BlitToDisplay without scaling of each rectangle in turn (its destination
// is a place on the display's picture), as one refresh:
// the video mask is asked for once and the window's drawing semaphore
// taken once; each rectangle goes to the satellites as its own message,
// after the window's copies.
void BlitRectsToDisplay(vlBitMap* src, const vlBlitRect* rects, int32_t count, vlDisplay* display,
                        uint32_t flags);
// BltBitMapRects from src into copy, and the same rectangles shown from
// copy at (dstX + showX, dstY + showY) on the display as BlitRectsToDisplay
// shows them, both in one pass over the rows. Only where the window takes a
// 32-bit BGRA copy as it is, no video shares the window and no rectangle is
// cut by either picture or the window; else nothing is done and false
// returned, for the caller to make the two steps.
bool CopyRectsToDisplay(vlBitMap* src, vlBitMap* copy, const vlBlitRect* rects, int32_t count, int32_t showX,
                        int32_t showY, vlDisplay* display, uint32_t flags);
// The window rows of a rectangle that BlitToDisplay would copy from src
// (sx, sy) to (dx, dy) of the display: for drawing the rectangle into the
// window in the same pass as into src. Open succeeds only where that copy
// would go straight into the window's framebuffer, whole: a BGRA32 source
// holding the rectangle, an open window holding it, no playing video
// (unless VL_BLIT_NOVIDEOMASK); then the window's drawing semaphores are
// held, and pixels points at the rectangle's top-left in the window,
// stride pixels a row. False, with nothing held, elsewhere: the caller
// copies through BlitToDisplay. Close marks the rectangle changed,
// releases the semaphores and hands the rectangle of src to the
// satellites (unless VL_BLIT_NOSATELLITES): after Close the window and the
// satellites have what BlitToDisplay would have given them. Nothing else
// may draw into the window between the two.
struct vlWindowRows {
    uint32_t* pixels;
    size_t stride;
    // Private: what Close needs.
    vlBitMap* src;
    vlDisplay* display;
    int32_t sx, sy, dx, dy, width, height, windowX, windowY;
    uint32_t flags;
};
bool OpenWindowRows(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* display, int32_t dx, int32_t dy, int32_t width,
                    int32_t height, uint32_t flags, vlWindowRows* rows);
void CloseWindowRows(vlWindowRows* rows);
// Filled by the video engine (media layer), NULL until then (no videos):
// a new 1-bit plane of width x height, set where drawing may go and clear
// over the display's videos, or NULL when none plays there. BlitToDisplay
// leaves those areas of the window alone unless VL_BLIT_NOVIDEOMASK is
// given, and hands the plane to the satellites.
extern vlPlane* (*BuildVideoMaskHook)(int32_t width, int32_t height, vlDisplay* display);
// Calls every satellite of the display with the operation and its
// message (the nodes whose foreign-code flag is set, or that were
// detached, get nothing). A satellite may detach itself or another one
// while it is called (DetachDisplaySatellite, display/displaylib.h): while
// a walk is under way such a node is only marked, and the outermost walk
// unlinks and frees the marked nodes when it ends, however it ends. A node
// attached meanwhile is called in the same walk.
void CallSatellites(vlDisplay* display, int32_t operation, const void* message);
// colour is 0xRRGGBB.
void WriteDisplayPixel(vlDisplay* display, int32_t x, int32_t y, uint32_t colour);
void FillDisplayRect(vlDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
void DrawLineDisplay(vlDisplay* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
// Presents and waits for the next frame: the monitor's vertical blank
// (skipped when the frame limit is on and above the monitor rate), then,
// with the limit on, until 1000 / rate ms have passed since the last
// frame, handling events meanwhile.
void WaitFrameSync(vlState* vm, vlDisplay* display);
// 1 when the display's window is on the default screen, else 0.
int IsOnDefaultScreen(vlDisplay* display);
// Frees the cache of scaled refreshes (platform shut-down).
void FreeScaledOutputCache();
