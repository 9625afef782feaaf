// Asynchronous drawing jobs: long drawing operations (transition effects,
// object moves, anim playback) that a script steps frame by frame with
// AsyncDrawFrame instead of waiting for them. The client that starts one
// (the effect runner, the move engine, the anim player) creates the job
// with its callbacks; the graphics library keeps the jobs in its list
// (object type ASYNCDRAW), runs them, tells them about layer changes and
// answers the layers and display libraries' questions about them.
//
// Main task only; every callback runs on the main task inside the command
// or routine that calls it.
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "platform/displayrec.h"

struct vlState;
struct vlBGPic;
struct vlLayer;

// Kinds of job.
constexpr int32_t ADF_FX = 0;
constexpr int32_t ADF_MOVEOBJECT = 1;
constexpr int32_t ADF_ANIM = 2;

// Control codes, with what data points at.
constexpr int32_t ADC_LAYERREPLACED = 0;  // the old layer: it is about to be replaced and deleted
constexpr int32_t ADC_LAYERCHANGED = 1;   // the layer whose geometry or image changed
constexpr int32_t ADC_FRAMECOUNT = 2;     // none; returns the number of frames
constexpr int32_t ADC_CURRENTFRAME = 3;   // none; returns the current frame number
constexpr int32_t ADC_SEEK = 4;           // int32_t frame number; returns 0 or an ERR code
constexpr int32_t ADC_SHOW = 5;           // none; show the current state
constexpr int32_t ADC_LAYER = 6;          // vlLayer*: stores the layer the job draws into
constexpr int32_t ADC_INCOMINGBGPIC = 7;  // vlBGPic*: an effect stores the BGPic it brings in
constexpr int32_t ADC_FRAMEBRACKET = 8;   // (intptr_t) 1 when a frame begins, 0 when it ends (output kind 1)
// The layer whose object is about to be copied for it and then changed or
// freed (a private copy, image/layerwalk.h): a job that reads the
// object's images takes copies of its own first. 0 or ERR_MEM.
constexpr int32_t ADC_OWNSOURCE = 9;

// Draws the next frame; sets *done after the last one. 0 or an ERR code.
using vlAsyncFrameFunc = int (*)(void* user, int32_t* done);
// Completes the operation at once (draws its final state).
using vlAsyncFinishFunc = void (*)(void* user, int32_t done);
// Frees the client's context: how is 0 when cancelled, else the done value.
using vlAsyncFreeFunc = void (*)(void* user, int32_t how);
// Queries and notifications (ADC_*).
using vlAsyncControlFunc = int32_t (*)(int32_t code, void* data, void* user);

struct vlAsyncDraw : vlObjectHeader {
    vlDisplay* display;  // current when the job was made
    int32_t kind;        // ADF_*
    int32_t done;        // set by the frame callback after the last frame
    vlAsyncFrameFunc frame;
    void* second;  // handed over by the client, never called here
    vlAsyncFinishFunc finish;  // may be NULL
    vlAsyncFreeFunc free;
    vlAsyncControlFunc control;  // may be NULL
    void* user;
};

// The list, oldest first.
extern vlObjectHeader* AsyncDrawList;

// Appends a job bound to the current display; its handle (the record) goes
// to *out when given. 0 or ERR_MEM.
int CreateAsyncDraw(int32_t kind, vlAsyncFrameFunc frame, void* second, vlAsyncFinishFunc finish,
                    vlAsyncFreeFunc free, vlAsyncControlFunc control, void* user, vlAsyncDraw** out);
// The job with the id: 0, ERR_FINDARRAY for a handle, or ERR_FINDASYNCDRAW
// with the number as error argument.
int FindAsyncDraw(vlObjectId id, vlAsyncDraw** out);
// Unlinks a job, calls its free callback with how and frees the record with
// its object data. Nothing for a record not in the list, so a client may
// remove its own job from inside a callback.
void RemoveAsyncDraw(vlState* vm, vlAsyncDraw* job, int32_t how);
// Every job is freed as cancelled (free callback with 0); the list is empty.
void FreeAllAsyncDraws(vlState* vm);

// The number of jobs bound to the display: displays with jobs may not be
// freed or replaced, nor their layers switched.
int CountAsyncDrawJobs(const vlDisplay* display);
// The BGPic that a running transition effect brings in, or NULL.
vlBGPic* FindPendingAsyncDraw();
// Calls every job's control callback with code and data. The first
// non-zero answer (an ERR code for notifications), or 0.
int32_t BroadcastAsyncDraw(int32_t code, void* data);
// 1 when a job draws into the layer: it may not be removed (a replacement
// in place is followed, ADC_LAYERREPLACED).
int IsAsyncDrawSource(const vlLayer* layer);
// Cancels every job drawing into the layer but the one whose user context
// is user: a job that removes its layer at its end takes the others with it.
void CancelOtherLayerJobs(vlState* vm, const vlLayer* layer, const void* user);

// A synchronous run (a transition effect that waits for its frames) is no
// job, but the event pump between its frames may lay its layer out again
// (a resize that was pending): while a watch is in place, IsAsyncDrawSource
// and BroadcastAsyncDraw count its control callback as a job's, so the run
// hears what a job drawing into the layer would. Watches nest; each is
// removed by the code that placed it, in the reverse order.
struct vlSyncDrawWatch {
    vlAsyncControlFunc control;
    void* user;
    vlSyncDrawWatch* outer;
};
void PushSyncDrawWatch(vlSyncDrawWatch* watch);
void PopSyncDrawWatch(vlSyncDrawWatch* watch);

// The graphics library's commands.
int AsyncDrawFrameCmd(vlState* vm);
int FinishAsyncDrawCmd(vlState* vm);
int CancelAsyncDrawCmd(vlState* vm);

// ---------------------------------------------------------------------------
