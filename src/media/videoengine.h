// The video engine: plays a video file on a display with its sound. One
// engine per opened video finds a stream driver for the file (the video
// plug-ins first, then the built-in CDXL driver) and, while the video
// plays, runs four worker processes over it: the packet reader ("Vantaloom
// video decoder"), the video decoder ("Vantaloom video server"), the audio
// feeder ("Vantaloom audio server", only with sound) and the pacing process
// ("Vantaloom video refresh"). The sound is the clock: pictures are timed
// against what the audio channel plays, late ones dropped (one a second is
// always shown).
//
// Every operation takes the handle VideoOpen gave; back end 0 (the system's
// video support) has only stubs and opens nothing. The engine also keeps
// the play state the display code asks about (0 stopped, 1 playing, 2
// paused, 3 suspended while the window is closed, 4 ended). Main task only,
// unless a comment says otherwise.
#pragma once

#include <cstdint>

#include "platform/objectrec.h"

struct vlDisplay;
struct vlPlane;
struct vlBitMap;
struct vlVideoEngine;

struct vlVideoHandle {
    int32_t backEnd;  // 1 this engine, 0 the system's stubs
    vlVideoEngine* object;
};

// ForceVideoDriver's mode (-1 automatic, 0 the system, 1 this engine) and
// ForceVideoMode's (-1 automatic, 0 ARGB buffer, 1 to 3 displayable
// bitmaps for YUV drivers). Both start at -1.
extern int32_t VideoDriverMode;
extern int32_t VideoOutputMode;

// Play states.
enum : int32_t { kVideoStopped = 0, kVideoPlaying = 1, kVideoPaused = 2, kVideoSuspended = 3, kVideoEnded = 4 };

// 0 or ERR_MEM, ERR_READFILE, ERR_LOADVIDEO (the file name in the error
// string), ERR_SEMAPHORE. Any out pointer may be NULL.
int VideoOpen(const char* file, vlVideoHandle** handle, int32_t* width, int32_t* height, int32_t* duration,
              int32_t* seekable, int32_t* backEnd);
// 1 when a back end opens the file.
int VideoProbe(const char* file);
// Stops the video when it plays, frees the engine and the handle.
void VideoClose(vlVideoHandle* handle);
// Starts a stopped video at (x, y) of the display, width x height, volume
// 0..64. 0, or EnsureAudioOpen's error, ERR_SEEKRANGE, ERR_LOADSOUND,
// ERR_NOCHANNEL, ERR_SEMAPHORE, ERR_MEM, ERR_THREAD (the engine is stopped
// again then). owner is the object the end event names.
int VideoPlay(vlVideoHandle* handle, vlObjectId owner, vlDisplay* display, int32_t x, int32_t y, int32_t width,
              int32_t height, int32_t volume, int32_t smooth);
// Ends the processes, silences the sound and rewinds; a position a seek
// of the stopped video left stays pending for the next play.
void VideoStop(vlVideoHandle* handle, vlDisplay* display);
// Returns once the pictures decoded before were shown; the picture on the
// display is then the paused one.
void VideoPause(vlVideoHandle* handle);
void VideoResume(vlVideoHandle* handle);
void VideoSeek(vlVideoHandle* handle, uint32_t milliseconds);
void VideoSetRect(vlVideoHandle* handle, vlDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t smooth);
void VideoSetVolume(vlVideoHandle* handle, int32_t volume);
uint32_t VideoGetPosition(vlVideoHandle* handle);
int32_t VideoGetFrameCount(vlVideoHandle* handle);
const char* VideoGetFormatInfo(vlVideoHandle* handle);
int VideoUsesOverlay(vlVideoHandle* handle);
int32_t VideoGetState(vlVideoHandle* handle);

// The display's side. VideoRefreshAll shows the still pictures of paused
// and ended videos again; BuildVideoMask gives a 1-bit plane of
// width x height, set where drawing may go and clear over the videos that
// play, are paused or ended on the display (NULL when none); suspend and
// resume keep the videos off a closed window and give them their state
// back when it opens.
void VideoRefreshAll(vlDisplay* display);
vlPlane* BuildVideoMask(int32_t width, int32_t height, vlDisplay* display);
void UpdateVideoOverlays(vlDisplay* display);
void SuspendVideosOnDisplay(vlDisplay* display);
// Holds (hold 1) or lets go (hold 0) the output locks of the display's engines.
void HoldVideosOnDisplay(vlDisplay* display, int hold);
void ResumeVideosOnDisplay(vlDisplay* display);
int IsVideoOnDisplay(vlDisplay* display);
void StopVideosOnDisplay(vlDisplay* display);

// Fills the hooks of the layers below: the display's redraw, video query
// and stop, the platform's window close and open and its blit's video
// mask, the audio engine's half swap.
void InstallVideoEngine();

// Tests: waits until every process of the playing video rests (waits for
// a signal or a timer with nothing pending), false after timeoutMs of real
// time.
bool WaitVideoIdleForTesting(vlVideoHandle* handle, int timeoutMs = 10000);
// Tests on the virtual clock: moves it ms milliseconds, one at a time,
// letting the audio device and the video's processes finish what each
// brought (waiting at most idleTimeoutMs for them each time: a process the
// main task blocks meanwhile does not rest). The processes first finish
// what they were doing: just after VideoPlay or a seek the decoder may still
// be filling the ring, and a picture shown while the next is missing counts
// as late.
void AdvanceVideoForTesting(vlVideoHandle* handle, uint32_t ms, int idleTimeoutMs = 10000);
// The engine record, for tests and benchmarks.
vlVideoEngine* VideoEngineOf(vlVideoHandle* handle);
