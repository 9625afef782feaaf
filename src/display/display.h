// Displays: the display library's operations on the display list, its
// library-wide state, the display's buffers and the whole-display redraw.
// The record, the list head, the current display and the main-display test
// are declared below it, in platform/displayrec.h, because the event system
// and the platform's window side read them too. Creating, opening, closing
// and freeing displays and the script commands: display/displaylib.h.
//
// Main task only, except the list lock (linking and unlinking) and each
// display's video frame lock.
#pragma once

#include <cstdint>

#include "core/fields.h"
#include "core/objects.h"
#include "core/project.h"
#include "platform/displayrec.h"

struct vlState;
struct vlBitMap;
struct vlBlitRect;
struct vlBGPic;
struct vlLayer;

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

// Hook of the text library: makes the bitmaps of fonts opened before the
// first display (0 or an error). NULL until the text library is installed.
extern int (*FirstDisplayFontHook)();
// Hook of the anim library: makes the bitmaps of anims made before the
// first display (0 or an error). NULL until the anim library is installed.
extern int (*FirstDisplayAnimHook)();

// ---------------------------------------------------------------------------
// The list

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

// 1 when the display scales its picture: autoscale or layer scale with a
// scale size.
int DisplayIsScaled(const vlDisplay* display);

// ---------------------------------------------------------------------------
// Buffers, the update of a window and the whole-display redraw

// Flags of UpdateDisplayRect (8, 32 and 64 are the platform blit's own,
// platform/winoutput.h, and are handed on with the others).
constexpr uint32_t UPD_SCALE = 1;    // the source is a full-size buffer: scale it on a scaled display
constexpr uint32_t UPD_FORCE = 128;  // copy even while refresh is suspended

// Copies a rectangle of src into the display's window; with UPD_SCALE on an
// auto-scaled display whose scale size the source does not have, the whole
// source is scaled to the scale size at the window's origin. Nothing while
// refresh is suspended, unless UPD_FORCE.
void UpdateDisplayRect(vlBitMap* src, int32_t sx, int32_t sy, vlDisplay* display, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, uint32_t flags);

// UpdateDisplayRect of each rectangle in turn (source and display
// positions, sizes), made as one window update where no scaling is asked
// for.
void UpdateDisplayRects(vlBitMap* src, const vlBlitRect* rects, int32_t count, vlDisplay* display,
                        uint32_t flags);
// BltBitMapRects from src into copy and UpdateDisplayRects of the same
// rectangles from copy at (dstX + showX, dstY + showY), in one pass over
// the rows, where the window takes them unscaled and uncut (see
// CopyRectsToDisplay). False, with nothing done, where it cannot.
bool CopyAndUpdateDisplayRects(vlBitMap* src, vlBitMap* copy, const vlBlitRect* rects, int32_t count, int32_t showX,
                               int32_t showY, vlDisplay* display, uint32_t flags);

// With reallocate, the background copy and the back buffer are made anew at
// the BGPic's displayed size (ERR_MEM, none left). The displayed bitmap is
// copied into the background copy, and on an auto-scaled display also into
// the back buffer. 0 or ERR_MEM.
int CopyBGPicToDisplayBuffers(vlDisplay* display, vlBGPic* bgpic, int reallocate);
// The BGPic as the display shows it: the background copy when nothing lies
// on it, else the back buffer composed with its layers and sprites.
vlBitMap* GetBGPicComposite(vlState* vm, vlDisplay* display, vlBGPic* bgpic);

// Sets up a display's buffers (and, on a scaled display, its scaling). 0 or
// an ERR code.
int SetupDisplayScaling(vlState* vm, vlDisplay* display);
// Every size change of a display: picture 1 makes width x height the new
// picture size (and, unscaled, the window's) at x, y (special positions and
// VL_KEEPPOSITION allowed); picture 0 the new size of the window. The
// BGPic is rebuilt at the new size with the smooth setting, copied into the
// buffers and shown (unless noRedraw); satellites hear of a new size with
// kind 4 (unless noNotify). A window that no longer fits gives
// ERR_DISPLAYSIZE ("WxH") before anything is touched. An auto-scaled
// display keeps its window for a new picture size, a layer-scaled one
// rebuilds its second set; a new window size (picture 0) becomes a scaled
// display's scale size, fitted with "keepproportions".
int ResizeDisplayCore(vlState* vm, vlDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height,
                      int picture, int smooth, int noRedraw, int noNotify);

// The scale size and border strips of a scaled display for a window area
// of areaWidth x areaHeight: the whole area, or with "keepproportions" (on
// a picture without mask or alpha) the largest part of the picture's
// aspect ratio, centred. The picture offsets follow.
void FitScaleSize(vlDisplay* display, int32_t areaWidth, int32_t areaHeight, int shaped);
// Window output and pointer positions start inside the left and top strip.
void SetPictureOffsets(vlDisplay* display);

// Paints the four border strips of a scaled display black.
void ClearDisplayBorders(vlDisplay* display);
// Copies the display's 8-bit alpha channel (its shape alpha when it has one
// and is not auto-scaled, else the alpha plane of the BGPic's displayed set)
// into the alpha bytes of a 32-bit bitmap: the first byte of each pixel for
// ARGB32 and ABGR32, the fourth for BGRA32 and RGBA32. Nothing when the
// bitmap cannot be locked or has another depth.
void CopyDisplayAlphaToBitmap(vlDisplay* display, vlBitMap* bitmap);

// Composes the whole display (the BGPic with its layers and sprites, or the
// double buffer while double buffering) and copies it to the window with
// flags | 9; UPD_FORCE copies even while refresh is suspended. Last every
// video shown on the display is drawn again (VideoRefreshHook).
void RedrawDisplay(vlState* vm, vlDisplay* display, uint32_t flags);
// Shows a double-buffered display's work bitmap after a refresh or a size
// change: whole (with whole set, a full damage list or an auto-scaled
// display; a BGPic larger than the buffer shows its background copy beyond
// it), else the damage rectangles. Through UpdateDisplayRect with flags.
void CopyBufferToOutput(vlDisplay* display, int whole, uint32_t flags);

// Tells every satellite of the display its size (kind 4, {width, height}).
void NotifySatellitesOfSize(vlDisplay* display);

// ---------------------------------------------------------------------------
// Hooks of the video library (media layer); NULL until it is installed: no
// videos.

// Draws every video shown on the display again.
extern void (*VideoRefreshHook)(vlDisplay* display);
// 1 while a video attached to the display plays or is paused.
extern int (*VideoOnDisplayHook)(vlDisplay* display);
// Stops the videos attached to the display (before the display goes, so
// that no video task can reach its frame lock any more, and before it
// takes another BGPic); the caller redraws.
extern void (*StopDisplayVideosHook)(vlState* vm, vlDisplay* display);
// 1 when a video playing, paused or ended on the display covers the pixel.
extern int (*VideoAtPointHook)(vlDisplay* display, int32_t x, int32_t y);
// After the display's size or scaling changed: its videos follow the new
// scale factors (the display is redrawn with flags when any moved).
extern void (*ScaleDisplayVideosHook)(vlState* vm, vlDisplay* display, uint32_t flags);
// Holds (hold 1) or lets go (hold 0) the picture output of every video on
// the display: a video's processes draw by the display's size and offsets,
// which a resize changes only while it holds them.
extern void (*HoldDisplayVideosHook)(vlDisplay* display, int hold);

// ---------------------------------------------------------------------------
// Graphics services the display code calls whose owners are not written yet:
// stand-ins in display/standins.cpp that answer "nothing there". Each goes
// away when its real definition lands.

// Layers: composes a rectangle of a BGPic (background, layers, sprites)
// into the target bitmap.
void Redraw(vlState* vm, vlDisplay* display, vlBGPic* bgpic, vlBitMap* target, int32_t x, int32_t y, int32_t width,
            int32_t height, uint32_t flags);
// Layers: how many layers of any BGPic show a part of the BGPic with this
// id; with repointTo they are pointed at that record instead.
int BGPicUsedByLayers(vlObjectId id, vlBGPic* repointTo);
// Layers: frees the layers of a BGPic.
void FreeBGPicLayers(vlState* vm, vlBGPic* bgpic, int flush);
// Layers: renders every layer of the BGPic again for the display's scale.
int RefreshBGPicLayers(vlState* vm, vlDisplay* display, vlBGPic* bgpic);
// Layers: installs the BGPic's newly scaled set after a size or scaling
// change and drops the layers' display-scaled states.
int CommitBGPicBuffers(vlState* vm, vlDisplay* display, vlBGPic* bgpic, int show);
