// The video library: the video objects and their 16 commands, the display
// code's hooks and GetAttribute's VIDEO rows.

#include "media/videolib.h"

#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/linkedfiles.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/graphicslib.h"
#include "display/imagesave.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "media/videoengine.h"
#include "media/videograb.h"
#include "platform/displayrec.h"
#include "platform/file.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Each command looks up its video in the VideoList chain by id, checks the state the engine
// reports, then updates the record and, where needed, the engine. A record keeps the place and
// size the script asked for apart from the scaled rectangle the engine gets, so the second can be
// worked out again from the first. Its display pointer is set when playing starts and cleared by
// StopVideo, and it decides what is redrawn. InitVideoLib registers the commands and the list, and
// InstallVideoLib gives the display code functions that walk the same list. At shut-down
// StopAllVideos comes before FreeAllVideos.
vlObjectHeader* VideoList = nullptr;

namespace {

constexpr int32_t kBackEndOS = 0;

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// A size argument: a number or "n%" of total, truncated.
int32_t SizeArg(vlState* vm, int n, int32_t total) {
    // With a total of 640, "50%" gives 320 and a plain 50 stays 50.
    return TruncInt32NaNMin(GetNumberOrPercentArg(vm, n, double(total), 1, nullptr));
}

// Stopped and suspended are both left out: for those the size, position and volume commands change
// only the record and do not call the engine.
bool Attached(int32_t state) { return state == kVideoPlaying || state == kVideoPaused || state == kVideoEnded; }

// A position or size on the display: times its scale factor when it is
// scaled, truncated.
int32_t Scaled(const vlDisplay* d, int32_t v, bool horizontal) {
    // No display counts as unscaled, so the value comes back unchanged.
    if (d == nullptr || !DisplayIsScaled(d)) return v;
    // For example, 101 at a factor of 1.5 is 151.5 and becomes 151.
    return TruncInt32NaNMin(v * (horizontal ? d->scaleFactorX : d->scaleFactorY));
}

// Starts from the requested values each time, never from the last scaled ones, so truncation does
// not add up over repeated scale changes.
void ComputeDisplayRect(vlVideo* v, const vlDisplay* d) {
    v->displayX = Scaled(d, v->x, true);
    v->displayY = Scaled(d, v->y, false);
    v->displayWidth = Scaled(d, v->width, true);
    v->displayHeight = Scaled(d, v->height, false);
}

// The engine shows its pictures itself (there are no overlays here): a
// change of place or size leaves the old area to be drawn again.
void MoveOnDisplay(vlState* vm, vlVideo* v) {
    VideoSetRect(v->engine, v->display, v->displayX, v->displayY, v->displayWidth, v->displayHeight,
                 v->smoothScale);
    // Pictures of the OS back end or on an overlay need no redraw of the display.
    if (v->backEnd != kBackEndOS && !VideoUsesOverlay(v->engine)) RedrawDisplay(vm, v->display, 0);
}

// Stops the engine whatever its state; the display it showed on is
// redrawn when redraw is set.
void StopVideo(vlState* vm, vlVideo* v, bool redraw) {
    // The engine is stopped while the record still names its display. The pointer is then cleared
    // before the redraw, so code that compares v->display during the redraw no longer counts this
    // video.
    VideoStop(v->engine, v->display);
    vlDisplay* d = v->display;
    v->display = nullptr;
    if (redraw && d != nullptr) RedrawDisplay(vm, d, 0);
}

// Returns FindVideo's result for the command to pass on; out is written only on success.
int FindVideoArg(vlState* vm, int n, vlVideo** out) { return FindVideo(GetObjectIdArg(vm, n), out); }

// The record must already be out of VideoList, as this does not unlink it. Without a vm the script
// data attached to the object is left alone.
void FreeVideoRecord(vlState* vm, vlVideo* v) {
    VideoClose(v->engine);
    if (vm != nullptr) FreeObjectDataList(vm, &v->data);
    FreeMemory(v);
}

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not in the list changes nothing.
void Unlink(vlVideo* v) {
    for (vlObjectHeader** p = &VideoList; *p != nullptr; p = &(*p)->next) {
        if (*p == v) {
            *p = v->next;
            return;
        }
    }
}

// CloseVideo's work: a video that is not stopped is stopped and its
// display redrawn first.
int CloseVideoObject(vlState* vm, vlObjectId id) {
    vlVideo* v = nullptr;
    if (const int err = FindVideo(id, &v); err != 0) return err;
    // The display test also covers a record that still names a display although its engine reports
    // stopped.
    if (VideoState(v) != kVideoStopped || v->display != nullptr) StopVideo(vm, v, true);
    Unlink(v);
    FreeVideoRecord(vm, v);
    return 0;
}

// Unsigned, as scripts have always had it: negative positions are out of
// range, and a duration of 0 takes every position.
bool InRange(int32_t position, int32_t duration) { return uint32_t(position) <= uint32_t(duration) - 1u; }

// ---------------------------------------------------------------------------
// Commands

int OpenVideoCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const std::string file = ResolveFileArg(vm, 2, 0, nullptr);
    // Opening under a number in use replaces that video. A number not in use makes this call fail,
    // which is ignored. The old video is closed before the new file is tried, so it is gone even
    // when the opening then fails.
    if (!newId.automatic) CloseVideoObject(vm, {newId.number, nullptr});
    PrintProgressMessage("Loading video %s", file.c_str(), 0);
    // Opened and closed again only to tell an unreadable file, reported by name, from one the
    // engine rejects; VideoOpen gets the name, not this handle.
    vlFile* f = FileOpen(file.c_str(), VL_MODE_READ);
    if (f == nullptr) {
        SetErrorString(file.c_str());
        return ERR_READFILE;
    }
    FileClose(f);
    vlVideoHandle* engine = nullptr;
    int32_t width = 0, height = 0, duration = 0, seekable = 0, backEnd = 0;
    if (const int err = VideoOpen(file.c_str(), &engine, &width, &height, &duration, &seekable, &backEnd); err != 0)
        return err;
    auto* v = static_cast<vlVideo*>(AllocMemory(sizeof(vlVideo), 1));
    if (v == nullptr) {
        // No record owns the engine yet, so it has to be closed here.
        VideoClose(engine);
        return ERR_MEM;
    }
    v->type = VL_OBJ_VIDEO;
    // A video is known by its number or by its handle: OpenVideo with number 3 stores 3 and a null
    // handle, an automatic one stores 0 and a new handle. FindVideo compares both fields.
    v->number = newId.automatic ? 0 : newId.number;
    v->handle = newId.automatic ? NewObjectHandle() : nullptr;
    v->engine = engine;
    // The source size is kept apart because SetVideoSize takes its percentages and aspect ratio
    // from it, whatever the current size.
    v->width = v->sourceWidth = v->displayWidth = width;
    v->height = v->sourceHeight = v->displayHeight = height;
    v->duration = duration;
    v->seekable = seekable;
    v->backEnd = backEnd;
    v->volume = 64;
    // Appended once the record is filled in, so walks meet the videos in the order they were
    // opened.
    vlObjectHeader** link = &VideoList;
    while (*link != nullptr) link = &(*link)->next;
    *link = v;
    PrintDone();
    // A command returns either an error code or the number of values it pushed: none for a
    // numbered video, one for the handle of an automatic one.
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, v->handle);
    return 1;
}

int CloseVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return CloseVideoObject(vm, GetObjectIdArg(vm, 1));
}

int PlayVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 3);
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return ERR_WRONGUSAGE;
    // Video can only go to the display itself; each redirected output has its own error.
    switch (d->outputKind) {
        case VL_OUTPUT_DISPLAY: break;
        case VL_OUTPUT_MASK: return ERR_SELECTMASK;
        case VL_OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
        default:
            if (d->selectionBGPic != nullptr && d->selectionBGPic->selectedType == VL_OBJ_ANIM) return ERR_SELECTANIM;
            return ERR_SELECTBRUSH;
    }
    // A display that is not open is still accepted when it has satellites to show the pictures.
    if (d->state != DISPSTATE_OPEN && d->satellites == nullptr) return ERR_WRONGUSAGE;
    // The background picture must have neither mask nor alpha channel; having no picture at all
    // gives the same error.
    if (d->bgpic == nullptr || d->bgpic->displayed.mask != nullptr || d->bgpic->displayed.alpha != nullptr)
        return ERR_VIDEOTRANS;
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    switch (VideoState(v)) {
        // A suspended video's engine still runs: it is never started twice.
        case kVideoPlaying:
        case kVideoSuspended: return ERR_VIDPLAYING;
        case kVideoPaused: return ERR_VIDPAUSED;
        // An ended video is still attached to a display, so it is detached first and then played
        // afresh.
        case kVideoEnded: StopVideo(vm, v, false); break;
        default: break;
    }
    // Positions left out keep the values of the last PlayVideo or SetVideoPosition.
    if (vmGetTop(vm) >= 2) v->x = ResolveXPos(IntArg(vm, 2), v->width, 0, 0.0);
    if (vmGetTop(vm) >= 3) v->y = ResolveYPos(IntArg(vm, 3), v->height, 0, 0.0);
    ComputeDisplayRect(v, d);
    // On a scaled display its own smoothing setting replaces the one from SetVideoSize; otherwise
    // the script's choice stands.
    if (DisplayIsScaled(d)) v->smoothScale = int32_t(d->smoothScale);
    v->display = d;
    const int err = VideoPlay(v->engine, {v->number, v->handle}, d, v->displayX, v->displayY, v->displayWidth,
                              v->displayHeight, v->volume, v->smoothScale);
    // The display was named before the engine started, so a failed start has to take it back or
    // the video would look attached.
    if (err != 0) v->display = nullptr;
    return err;
}

int StopVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    // There is no state check: stopping a video that is already stopped is not an error, and
    // without a display nothing is redrawn.
    StopVideo(vm, v, true);
    return 0;
}

int PauseVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    // Ended and suspended videos are refused as well as paused and stopped ones.
    if (VideoState(v) != kVideoPlaying) return ERR_VIDNOTPLAYING;
    VideoPause(v->engine);
    return 0;
}

int ResumeVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    if (VideoState(v) != kVideoPaused) return ERR_VIDNOTPAUSED;
    VideoResume(v->engine);
    return 0;
}

int SeekVideoCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    const int32_t position = IntArg(vm, 2);
    if (!v->seekable) return ERR_SEEKFORMAT;
    // With a duration of 5000, positions 0 to 4999 pass; -1 turns into 4294967295 and is refused.
    if (!InRange(position, v->duration)) return ERR_SEEKRANGE;
    VideoSeek(v->engine, uint32_t(position));
    return 0;
}

int IsVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const std::string file = ResolveFileArg(vm, 1, 0, nullptr);
    vmPushNumber(vm, VideoProbe(file.c_str()) ? 1 : 0);
    return 1;
}

int SetVideoSizeCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    int32_t width = SizeArg(vm, 2, v->sourceWidth), height = SizeArg(vm, 3, v->sourceHeight);
    const int32_t smooth = TruncInt32NaNMin(OptNumber(vm, 4, 0)) != 0;
    // Works on local copies, so a failure here or in the next check leaves the record as it was.
    if (const int err = ResolveKeepAspect(v->sourceWidth, v->sourceHeight, &width, &height); err != 0) return err;
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    v->width = width;
    v->height = height;
    v->smoothScale = smooth;
    // A stopped video needs nothing more: PlayVideo works out the display rectangle from the new
    // size.
    if (Attached(VideoState(v)) && v->display != nullptr) {
        // Only the size is scaled again. The position stays as it was resolved for the old size,
        // so a special position is not worked out anew.
        v->displayWidth = Scaled(v->display, width, true);
        v->displayHeight = Scaled(v->display, height, false);
        MoveOnDisplay(vm, v);
    }
    return 0;
}

int SetVideoPositionCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    // Special positions are resolved against the current size, so a script that changes both
    // should set the size first.
    v->x = ResolveXPos(IntArg(vm, 2), v->width, 0, 0.0);
    v->y = ResolveYPos(IntArg(vm, 3), v->height, 0, 0.0);
    if (Attached(VideoState(v)) && v->display != nullptr) {
        v->displayX = Scaled(v->display, v->x, true);
        v->displayY = Scaled(v->display, v->y, false);
        MoveOnDisplay(vm, v);
    }
    return 0;
}

int SetVideoVolumeCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    const int32_t volume = SizeArg(vm, 2, 64);
    // 50% gives 32, while 100 without a percent sign is cut to 64 and -5 becomes 0.
    v->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    // For a video that is not attached the record holds the volume until PlayVideo passes it on.
    if (Attached(VideoState(v))) VideoSetVolume(v->engine, v->volume);
    return 0;
}

int GetVideoFrameCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t position = IntArg(vm, 2);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 3, &v); err != 0) return err;
    const int32_t mode = TruncInt32NaNMin(OptNumber(vm, 4, 0));
    const int32_t skip = TruncInt32NaNMin(OptNumber(vm, 5, 15));
    // The grab runs on the video's own engine, so it is refused while that engine is in use for
    // playing.
    if (VideoState(v) != kVideoStopped) return ERR_FGRABVIDSTATE;
    // Frames count from 1 and have no upper check here; a frame past the end has to show up as an
    // engine error or as missing pixels.
    if (mode == VL_GRAB_FRAME) {
        if (position < 1) return ERR_VIDEOFRAME;
    } else if (mode == VL_GRAB_TIME) {
        if (!v->seekable) return ERR_SEEKFORMAT;
        if (!InRange(position, v->duration)) return ERR_SEEKRANGE;
    } else {
        return ERR_WRONGUSAGE;
    }
    vlObjectId id{};
    // Comes after the argument checks, so a refused argument returns before the brush id is
    // touched.
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    const uint32_t* pixels = nullptr;
    int32_t width = 0, height = 0, row = 0;
    // The engine counts frames from 0, so frame 1 is asked for as 0; a time is passed unchanged.
    if (const int err = VideoGrabFrame(v->engine, mode == VL_GRAB_FRAME ? int64_t{position} - 1 : position, mode,
                                       skip, &pixels, &width, &height, &row);
        err != 0)
        return err;
    // The engine can report success and still have no picture.
    if (pixels == nullptr) return ERR_VIDEOFRAME;
    vlBitMap* bitmap = nullptr;
    if (const int err = CreateVLBitMapFromRGB(pixels, -1, width, height, row, 0, &bitmap, nullptr); err != 0)
        return err;
    if (const int err = AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, bitmap,
                                            uint32_t(-1), nullptr, nullptr, nullptr);
        err != 0) {
        // The brush did not take the bitmap, so it is still this function's to free; after success
        // it must not be freed here.
        FreeVLBitMap(bitmap);
        return err;
    }
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

int IsVideoPlayingCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    // Paused, ended and suspended videos all give 0.
    vmPushNumber(vm, VideoState(v) == kVideoPlaying ? 1 : 0);
    return 1;
}

int ForceVideoModeCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    // Stored unchecked and read when OpenVideoOverlay picks the output: 1 to 3 select bitmaps for
    // pictures that are not RGB on a display without satellites, and other values fall back to the
    // ARGB buffer.
    VideoOutputMode = IntArg(vm, 1);
    return 0;
}

int ForceVideoDriverCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    VideoDriverMode = IntArg(vm, 1);
    return 0;
}

int DumpVideoCmd(vlState* vm) {
    CheckArgs(vm, 1, 5);
    vlVideo* v = nullptr;
    if (const int err = FindVideoArg(vm, 1, &v); err != 0) return err;
    const int32_t x = TruncInt32NaNMin(OptNumber(vm, 2, 0));
    const int32_t y = TruncInt32NaNMin(OptNumber(vm, 3, 0));
    // A prefix that is absent or nil is handed on as a null pointer.
    const char* prefix = vmGetTop(vm) >= 4 && vmType(vm, 4) != VL_TNIL ? CheckString(vm, 4, nullptr) : nullptr;
    const int32_t format = TruncInt32NaNMin(OptNumber(vm, 5, IMGFMT_BMP));
    // Indexed by the format number, so the order must match the IMGFMT constants.
    static const char* const kExtensions[] = {"bmp", "png", "jpg", "gif", "iff"};
    // The range check must come before kExtensions is indexed below.
    if (VideoState(v) != kVideoStopped || format < IMGFMT_BMP || format > IMGFMT_ILBM) return ERR_WRONGUSAGE;
    // Positions are resolved against the source size, not the size set with SetVideoSize.
    return VideoDump(vm, v->engine, CurrentDisplay, ResolveXPos(x, v->sourceWidth, 0, 0.0),
                     ResolveYPos(y, v->sourceHeight, 0, 0.0), prefix, format, kExtensions[format]);
}

const vlCommandEntry kVideoCommands[] = {
    {"OpenVideo", OpenVideoCmd},
    {"CloseVideo", CloseVideoCmd},
    {"PlayVideo", PlayVideoCmd},
    {"StopVideo", StopVideoCmd},
    {"PauseVideo", PauseVideoCmd},
    {"ResumeVideo", ResumeVideoCmd},
    {"SeekVideo", SeekVideoCmd},
    {"IsVideo", IsVideoCmd},
    {"SetVideoSize", SetVideoSizeCmd},
    {"SetVideoPosition", SetVideoPositionCmd},
    {"SetVideoVolume", SetVideoVolumeCmd},
    {"GetVideoFrame", GetVideoFrameCmd},
    {"IsVideoPlaying", IsVideoPlayingCmd},
    {"ForceVideoMode", ForceVideoModeCmd},
    {"ForceVideoDriver", ForceVideoDriverCmd},
    {"DumpVideo", DumpVideoCmd},
    {nullptr, nullptr},
};

// Mixes stored and live values: frame count, position and format are asked of the engine at each
// call, the rest comes from the record. The size is the script's, not the source's, and out stays
// untouched when the id is not found.
int VideoAttributes(vlState*, vlObjectId id, vlVideoAttributes* out) {
    vlVideo* v = nullptr;
    if (const int err = FindVideo(id, &v); err != 0) return err;
    out->width = v->width;
    out->height = v->height;
    out->frames = VideoGetFrameCount(v->engine);
    out->duration = v->duration;
    out->position = int32_t(VideoGetPosition(v->engine));
    out->format = VideoGetFormatInfo(v->engine);
    out->canSeek = v->seekable;
    out->driver = v->backEnd;
    return 0;
}

}  // namespace

int FindVideo(vlObjectId id, vlVideo** out) {
    for (vlVideo* v = FirstVideo(); v != nullptr; v = NextVideo(v)) {
        // Both fields must match, so number 0 does not find an automatic video, whose handle is
        // not null.
        if (v->number == id.number && v->handle == id.handle) {
            *out = v;
            return 0;
        }
    }
    // A handle has no number to show in the message, so only the other case sets the error
    // argument.
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDVIDEO;
}

// Read from the engine at each call and not cached, because the display hooks also change it, for
// example on a suspension; two calls in a row may differ.
int32_t VideoState(const vlVideo* v) { return VideoGetState(v->engine); }

int VideoAtPoint(vlDisplay* d, int32_t x, int32_t y) {
    for (const vlVideo* v = FirstVideo(); v != nullptr; v = NextVideo(v)) {
        if (v->display != d || !Attached(VideoState(v))) continue;
        // Tests the scaled rectangle with its right and bottom edges left out: displayX 100 and
        // displayWidth 50 cover 100 to 149. The sums are 64-bit so that a rectangle near the int32
        // limit does not overflow.
        if (int64_t{x} >= v->displayX && int64_t{x} < int64_t{v->displayX} + v->displayWidth &&
            int64_t{y} >= v->displayY && int64_t{y} < int64_t{v->displayY} + v->displayHeight)
            return 1;
    }
    return 0;
}

void ScaleDisplayVideos(vlState* vm, vlDisplay* d, uint32_t flags) {
    bool redraw = false;
    for (vlVideo* v = FirstVideo(); v != nullptr; v = NextVideo(v)) {
        if (v->display != d || !Attached(VideoState(v))) continue;
        ComputeDisplayRect(v, d);
        // The display's smoothing setting replaces one made earlier with SetVideoSize.
        v->smoothScale = int32_t(d->smoothScale);
        VideoSetRect(v->engine, d, v->displayX, v->displayY, v->displayWidth, v->displayHeight, v->smoothScale);
        // Only noted here, so the display is redrawn once, after all its videos have their new
        // rectangles.
        redraw = redraw || (v->backEnd != kBackEndOS && !VideoUsesOverlay(v->engine));
    }
    if (redraw) RedrawDisplay(vm, d, flags);
}

void StopVideosOnDisplay(vlState* vm, vlDisplay* d) {
    for (vlVideo* v = FirstVideo(); v != nullptr; v = NextVideo(v)) {
        // StopVideo clears the display but leaves the record in the list, so the walk can go on.
        if (v->display == d) StopVideo(vm, v, false);
    }
    // Engines no video names any more (none in a running player).
    StopVideosOnDisplay(d);
}

int InitVideoLib(vlState* vm) {
    // The globals table is pushed as the place where the commands are registered, and vmSetTop
    // drops it again.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, kVideoCommands, 0);
    vmSetTop(vm, -2);
    if (const int err = RegisterLibraryName(kVideoCommands, "video"); err != 0) return err;
    // A failed registration only hides videos from the generic queries.
    RegisterObjectList(&VideoList);
    return 0;
}

void InstallVideoLib() {
    VideoOnDisplayHook = IsVideoOnDisplay;
    // Picks the overload that takes a vm, which also clears the display pointers in the records;
    // the engine's own function knows only engines.
    StopDisplayVideosHook = StopVideosOnDisplay;
    VideoAtPointHook = VideoAtPoint;
    ScaleDisplayVideosHook = ScaleDisplayVideos;
    VideoAttributeHook = VideoAttributes;
}

void StopAllVideos(vlState* vm) {
    for (vlVideo* v = FirstVideo(); v != nullptr; v = NextVideo(v)) {
        // The records stay in the list, so scripts' ids remain valid until FreeAllVideos.
        if (VideoState(v) != kVideoStopped || v->display != nullptr) StopVideo(vm, v, false);
    }
}

void FreeAllVideos(vlState* vm) {
    // Takes the head each time and unlinks it before freeing, so no freed record is ever reached
    // through the list.
    while (vlVideo* v = FirstVideo()) {
        VideoList = v->next;
        // With redraw off StopVideo does not use vm, and FreeVideoRecord checks it, so this
        // function also works with a null vm.
        if (v->display != nullptr) StopVideo(vm, v, false);
        FreeVideoRecord(vm, v);
    }
}
