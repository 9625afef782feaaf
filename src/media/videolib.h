// The video library ("video"): video objects, their commands, and what the
// display code asks of the videos (is one attached to a display or under a
// point, follow a display's new scale, stop a display's videos). The
// stream itself is the video engine's (videoengine.h), reached through the
// video's handle; the play state lives there too (the refresh process sets
// "ended"), and the library reads it.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlDisplay;
struct vlVideoHandle;

struct vlVideo : vlObjectHeader {
    vlVideoHandle* engine;
    // Asked for by the script, in display pixels before the display's
    // scaling (special positions resolved), and as handed to the engine
    // (times the display's scale factors, truncated, on a scaled display).
    int32_t x, y, displayX, displayY;
    int32_t sourceWidth, sourceHeight;
    int32_t width, height, displayWidth, displayHeight;
    int32_t smoothScale;
    int32_t duration;  // ms
    vlDisplay* display;  // where it plays, is paused or ended; NULL when stopped
    int32_t volume;      // 0..64
    int32_t seekable;
    int32_t backEnd;  // VIDDRV_OS 0, VIDDRV_VANTALOOM 1
};

extern vlObjectHeader* VideoList;
inline vlVideo* FirstVideo() { return static_cast<vlVideo*>(VideoList); }
inline vlVideo* NextVideo(const vlVideo* v) { return static_cast<vlVideo*>(v->next); }

// The video with the id: 0, ERR_FINDVIDEO (the number as error argument)
// or ERR_FINDARRAY for a handle.
int FindVideo(vlObjectId id, vlVideo** out);
// The engine's play state (kVideo*).
int32_t VideoState(const vlVideo* video);

// Registers the commands and the video list. 0 or an ERR code.
int InitVideoLib(vlState* vm);
// Fills the display code's hooks (after InstallVideoEngine, whose display
// hooks it takes over) and GetAttribute's VIDEO rows.
void InstallVideoLib();
// Shut-down: stops every video that is not stopped; then closes and frees
// them all.
void StopAllVideos(vlState* vm);
void FreeAllVideos(vlState* vm);

// The display code's questions, also filled into its hooks (whether a
// video plays, is paused or ended on a display is the engine's
// IsVideoOnDisplay).
// 1 when a video playing, paused or ended on the display covers the pixel.
int VideoAtPoint(vlDisplay* display, int32_t x, int32_t y);
// After the display's size or scaling changed: its videos follow the
// scale factors; the display is redrawn (flags) when any moved.
void ScaleDisplayVideos(vlState* vm, vlDisplay* display, uint32_t flags);
// Stops every video on the display (suspended ones too); the caller
// redraws or frees the display.
void StopVideosOnDisplay(vlState* vm, vlDisplay* display);
