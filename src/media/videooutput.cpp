// Video output (pictures into the display's window, or through the
// display's blit and pending frames when satellites mirror it), the
// display's hooks, and the video sound on one device channel.
#include <algorithm>

#include "audio/engine.h"
#include "display/display.h"
#include "host/audio.h"
#include "host/video.h"
#include "host/window.h"
#include "media/videointernal.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"

namespace {

bool Active(const vlVideoEngine* e) {
    const int32_t s = e->state;
    return s == kVideoPlaying || s == kVideoPaused || s == kVideoEnded;
}

// The slot's picture straight into the window (no satellites).
void VideoOutputFrame(vlFrameSlot* slot, vlVideoEngine* e) {
    vlDisplay* d = e->display;
    int32_t sx, sy, dx, dy, w, h;
    if (!ClipVideoRect(e, d->width, d->height, &sx, &sy, &dx, &dy, &w, &h)) return;
    if (e->outputKind == 1) {
        if (slot->bitmap == nullptr) return;
        BlitToDisplay(slot->bitmap, sx, sy, d, dx, dy, w, h, 0, 0, VL_BLIT_NOVIDEOMASK | VL_BLIT_NOSATELLITES);
    } else {
        vlPlatformWindow* rec = d->window;
        if (rec == nullptr || slot->argb == nullptr) return;
        rec->drawLock.Lock();
        if (vlhost::HostWindow* win = rec->window) {
            win->Blit(slot->argb, static_cast<size_t>(slot->rowLength), sx, sy, dx + d->contentLeft,
                      dy + d->contentTop, w, h);
        }
        rec->drawLock.Unlock();
    }
    vlhost::HostRequestPresent();
}

}  // namespace

int OpenVideoOverlay(vlVideoEngine* e, vlDisplay* display) {
    // This host has no overlay layers and keeps every bitmap in the
    // program's memory: the automatic choice is the ARGB buffer; modes 1
    // to 3 give YUV pictures displayable bitmaps in the screen's format.
    const int32_t mode = VideoOutputMode;
    if (display != nullptr && display->satellites != nullptr) e->outputKind = 0;
    else if (mode >= 1 && mode <= 3) e->outputKind = e->rgb ? 0 : 1;
    else e->outputKind = 0;
    return 0;
}

void VideoShowFrame(vlFrameSlot* slot, vlVideoEngine* e, int deferred) {
    vlDisplay* d = e->display;
    if (d == nullptr || e->suppressed) return;
    if (d->satellites == nullptr) {
        VideoOutputFrame(slot, e);
        return;
    }
    int32_t sx, sy, dx, dy, w, h;
    if (!ClipVideoRect(e, d->width, d->height, &sx, &sy, &dx, &dy, &w, &h)) return;
    vlBitMap* bm = e->outputKind == 1 ? AllocVLBitMapDisplayable(w, h) : AllocVLBitMapPlain(w, h);
    if (bm == nullptr) return;
    if (e->outputKind == 1) BltBitMap(slot->bitmap, sx, sy, bm, 0, 0, w, h);
    else WriteARGBToVLBitMap(slot->argb, sx, sy, slot->rowLength * 4, bm, 0, 0, w, h);
    if (!deferred) {
        BlitToDisplay(bm, 0, 0, d, dx, dy, w, h, 0, 0, VL_BLIT_NOVIDEOMASK);
        FreeVLBitMap(bm);
        return;
    }
    auto* node = static_cast<vlVideoFrameNode*>(AllocMemory(sizeof(vlVideoFrameNode), 1));
    if (node == nullptr) {
        FreeVLBitMap(bm);
        return;
    }
    *node = vlVideoFrameNode{nullptr, e, bm, dx, dy, w, h};
    RemoveVideoFrames(e);
    LockSemaphore(d->videoFrameLock);
    vlVideoFrameNode** tail = &d->pendingVideoFrames;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
    UnlockSemaphore(d->videoFrameLock);
    SignalMainTask();
}

// ---------------------------------------------------------------------------
// The display's hooks.

// The picture lock too: an ended video's decoder may still be storing the
// picture that was shown last.
void VideoRefreshAll(vlDisplay* display) {
    LockVideoList();
    for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr; e = e->nextEngine) {
        if (e->display != display || e->state == kVideoStopped || (!e->paused && !e->ended)) continue;
        LockSemaphore(e->pictureLock);
        LockSemaphore(e->outputLock);
        VideoShowFrame(&e->slots[e->lastShown], e, 0);
        UnlockSemaphore(e->outputLock);
        UnlockSemaphore(e->pictureLock);
    }
    UnlockVideoList();
}

vlPlane* BuildVideoMask(int32_t width, int32_t height, vlDisplay* display) {
    vlPlane* mask = nullptr;
    LockVideoList();
    for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr; e = e->nextEngine) {
        if (e->display != display || !Active(e)) continue;
        if (mask == nullptr) {
            mask = AllocMaskBitMap(nullptr, width, height, 0);
            if (mask == nullptr) break;
            MaskRectFill(mask, 0, 0, width, height, 0);
        }
        int32_t sx, sy, dx, dy, w, h;
        if (ClipVideoRect(e, width, height, &sx, &sy, &dx, &dy, &w, &h)) MaskRectFill(mask, dx, dy, w, h, 1);
    }
    UnlockVideoList();
    return mask;
}

void UpdateVideoOverlays(vlDisplay*) {}

// The engines on a display change only on the main task, which holds them
// here, so the list lock is not kept: what the display does meanwhile may
// walk the list (a mask, a suspension) and takes the output locks again.
void HoldVideosOnDisplay(vlDisplay* display, int hold) {
    LockVideoList();
    for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr; e = e->nextEngine) {
        if (e->display != display) continue;
        if (hold) LockSemaphore(e->outputLock);
        else UnlockSemaphore(e->outputLock);
    }
    UnlockVideoList();
}

void SuspendVideosOnDisplay(vlDisplay* display) {
    LockVideoList();
    for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr; e = e->nextEngine) {
        if (e->display != display || !Active(e)) continue;
        LockSemaphore(e->outputLock);
        e->suppressed = 1;
        UnlockSemaphore(e->outputLock);
        e->savedState = e->state.load();
        e->state = kVideoSuspended;
    }
    UnlockVideoList();
}

void ResumeVideosOnDisplay(vlDisplay* display) {
    LockVideoList();
    for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr; e = e->nextEngine) {
        if (e->display != display || e->state != kVideoSuspended) continue;
        LockSemaphore(e->outputLock);
        e->suppressed = 0;
        UnlockSemaphore(e->outputLock);
        // A video that ended meanwhile stays ended.
        e->state = e->ended ? kVideoEnded : e->savedState.load();
    }
    UnlockVideoList();
}

int IsVideoOnDisplay(vlDisplay* display) {
    int found = 0;
    LockVideoList();
    for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr && !found; e = e->nextEngine)
        found = e->display == display && Active(e);
    UnlockVideoList();
    return found;
}

void StopVideosOnDisplay(vlDisplay* display) {
    // Every engine that still reaches the display, suspended ones too: the
    // display is about to go.
    for (;;) {
        vlVideoHandle* h = nullptr;
        LockVideoList();
        for (vlVideoEngine* e = FirstVideoEngine(); e != nullptr && h == nullptr; e = e->nextEngine)
            if (e->display == display) h = e->handle;
        UnlockVideoList();
        if (h == nullptr) return;
        VideoStop(h, display);
    }
}

// ---------------------------------------------------------------------------
// Video sound: one channel in state 6, two dynamic sounds of 1024 frames.

int AllocVideoSound(vlVideoEngine* e) {
    e->half = 0;
    e->playing = -1;
    e->silenced = 0;
    e->soundSlots[0] = AllocSoundSlot();
    e->soundSlots[1] = AllocSoundSlot();
    if (e->soundSlots[0] < 0 || e->soundSlots[1] < 0) return ERR_LOADSOUND;
    int index = -1;
    e->channel = AllocAudioChannel(&index);
    if (e->channel == nullptr) return ERR_NOCHANNEL;
    e->channelIndex = index;
    e->channel->object = e->owner;
    e->channel->video = e;
    e->channel->state = kChannelVideo;
    const int err = CreateStreamSounds(static_cast<uint32_t>(e->audioChannels), 16,
                                       static_cast<uint32_t>(e->framesPerHalf),
                                       static_cast<uint32_t>(e->bytesPerFrame), e->soundSlots, e->halves);
    if (err == 0) e->halvesLoaded = 1;
    return err;
}

void FreeVideoSound(vlVideoEngine* e) {
    if (e->halvesLoaded) {
        FreeStreamSounds(e->soundSlots, e->halves);
        e->halvesLoaded = 0;
    }
    for (int& slot : e->soundSlots) {
        if (slot >= 0) FreeSoundSlot(slot);
        slot = -1;
    }
}

void StartVideoSound(vlVideoEngine* e) {
    std::lock_guard<std::mutex> lock(e->soundLock);
    if (e->silenced) return;
    vlhost::AudioStart s{};
    s.channel = e->channelIndex;
    s.frequency = static_cast<uint32_t>(e->audioRate);
    s.volume = e->volume << 10;
    s.panning = 0x8000;
    s.slot = e->soundSlots[0];
    s.offset = 0;
    s.length = 0;
    s.nextSlot = -1;
    vlhost::AudioPlay(&s, 1);
}

// A filled half goes behind the sound now playing. The device's lock, which
// the mixer holds while it mixes, orders the half's bytes before every block
// that reads them; a half is never handed over before it is filled, so the
// mixer never reads one the feeder is writing. Were the feeder late, the
// half now playing repeats until this one follows.
void QueueVideoSound(vlVideoEngine* e, int half) {
    std::lock_guard<std::mutex> lock(e->soundLock);
    if (e->silenced) return;
    vlhost::AudioSetSound(e->channelIndex, e->soundSlots[half], 0, 0, false);
}

// The mixer's thread, at each start of a sound on the channel: when a half
// the feeder queued starts, the other one has played and is the feeder's to
// fill; the feeder is woken. A repeat of the half playing (the feeder was
// late) changes nothing. It allocates nothing and takes no lock: the
// feeder's signal bit is set in its signal word and its sleeper woken
// through a POSIX semaphore.
void SwapVideoSoundBuffer(void* engine) {
    auto* e = static_cast<vlVideoEngine*>(engine);
    if (e == nullptr || e->silenced) return;
    const int slot = vlhost::AudioCurrentSound(e->channelIndex);
    const int32_t started = slot == e->soundSlots[0] ? 0 : slot == e->soundSlots[1] ? 1 : -1;
    if (started < 0 || started == e->playing) return;
    e->playing = started;
    e->halfStarted = (vlhost::AudioHookTimeUs() << 1) | static_cast<uint64_t>(started);
    e->half = 1 - started;
    vlhost::Task* task = e->rest[kFeederRest].task.load();
    vlRestSleeper* sleeper = e->rest[kFeederRest].sleeper.load();
    if (task == nullptr || sleeper == nullptr || e->audioSignal == nullptr) return;
    const uint32_t bit = 1u << e->audioSignal->bit;
    task->SetSignal(bit, bit);
    sleeper->Wake();
}

void SilenceVideoSound(vlVideoEngine* e) {
    std::lock_guard<std::mutex> lock(e->soundLock);
    e->silenced = 1;
    if (e->channel != nullptr) vlhost::AudioStopChannel(e->channelIndex);
}

void SetVideoSoundVolume(vlVideoEngine* e, int32_t volume) {
    if (e->channel != nullptr) vlhost::AudioSetVolume(e->channelIndex, volume << 10, 0x8000);
}

void InstallVideoEngine() {
    VideoRefreshHook = VideoRefreshAll;
    VideoOnDisplayHook = IsVideoOnDisplay;
    StopDisplayVideosHook = [](vlState*, vlDisplay* d) { StopVideosOnDisplay(d); };
    SwapVideoSoundHook = SwapVideoSoundBuffer;
    SuspendVideosHook = SuspendVideosOnDisplay;
    ResumeVideosHook = ResumeVideosOnDisplay;
    BuildVideoMaskHook = BuildVideoMask;
    HoldDisplayVideosHook = HoldVideosOnDisplay;
}
