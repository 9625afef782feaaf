/*
 * Opens a video file through a driver, plays it with four cooperating processes and answers
 * position, seek, pause and resize calls from the main task. A driver hands out packets; sound and
 * picture packets pass through two queues, and decoded pictures land in frame slots at the output
 * size, ready for the display. The engine record holds the state shared by the processes, guarded
 * by semaphores that are taken here in the order picture, driver, output. A non-null display means
 * that a run exists: it is set when playing starts and cleared by the teardown, and most
 * operations choose their path by it.
 */
#include "media/videoengine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "audio/engine.h"
#include "audio/soundlib.h"
#include "core/errors.h"
#include "host/port.h"
#include "host/task.h"
#include "host/timer.h"
#include "media/cdxl.h"
#include "media/videointernal.h"
#include "pixel/frame.h"
#include "pixel/scale.h"
#include "pixel/video.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/file.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/timers.h"
#include "plugins/plugin.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// Mode 0 makes VideoOpen refuse files outright. Mode 1 passes the engine's own error code to the
// caller; other values replace it with ERR_LOADVIDEO and the file name.
int32_t VideoDriverMode = -1;
int32_t VideoOutputMode = -1;

namespace {

// Guards engineList and the nextEngine links. Unlink and VideoOpen take it themselves, and
// std::mutex is not recursive, so neither may run while the caller holds the list.
std::mutex videoListMutex;
vlVideoEngine* engineList = nullptr;

// The main task's waits on the processes end at the end of the stream or
// after two seconds, so a process that cannot go on never hangs the player.
constexpr double kMainWaitSeconds = 2.0;

// Filled by position, so the order here must match the fields of vlVideoDriverOps, the same ones
// PluginOps sets by name.
const vlVideoDriverOps kCDXLOps = {OpenCDXLFile,    CloseCDXL,         ReadCDXLPacket, FreeCDXLPacket,
                                   DecodeCDXLFrame, DecodeCDXLAudio,   SeekCDXL,       FlushCDXLAudio,
                                   FlushCDXLVideo,  GetCDXLFrameCount, GetCDXLName,    SeekCDXLKeyFrame};

// Gives a plug-in's entry points the same shape as the built-in driver's table, so the rest of the
// engine calls both alike. The table is stored by value in the engine, and the plug-in's functions
// must stay loaded as long as the engine lives.
vlVideoDriverOps PluginOps(const vlPluginInfo* p) {
    vlVideoDriverOps o{};
    o.open = reinterpret_cast<vlOpenVideoFunc>(p->OpenVideo);
    o.close = reinterpret_cast<vlCloseVideoFunc>(p->CloseVideo);
    o.next = reinterpret_cast<vlNextPacketFunc>(p->NextPacket);
    o.freePacket = reinterpret_cast<vlFreePacketFunc>(p->FreePacket);
    o.decodeVideo = reinterpret_cast<vlDecodeVideoFrameFunc>(p->DecodeVideoFrame);
    o.decodeAudio = reinterpret_cast<vlDecodeAudioFrameFunc>(p->DecodeAudioFrame);
    o.seek = reinterpret_cast<vlSeekVideoFunc>(p->SeekVideo);
    o.flushAudio = reinterpret_cast<vlFlushVideoFunc>(p->FlushAudio);
    o.flushVideo = reinterpret_cast<vlFlushVideoFunc>(p->FlushVideo);
    o.frames = reinterpret_cast<vlGetVideoFramesFunc>(p->GetVideoFrames);
    o.format = reinterpret_cast<vlGetVideoFormatFunc>(p->GetVideoFormat);
    o.seekKeyFrame = reinterpret_cast<vlSeekKeyFrameFunc>(p->SeekKeyFrame);
    return o;
}

// Records the file name for the message and hands back the code, so a caller can fail in one
// return statement.
int LoadVideoError(const char* file) {
    SetErrorString(file);
    return ERR_LOADVIDEO;
}

// Walks by the address of the link, so the first engine needs no special case. An engine that is
// not in the list leaves it unchanged.
void Unlink(vlVideoEngine* e) {
    std::lock_guard<std::mutex> lock(videoListMutex);
    for (vlVideoEngine** p = &engineList; *p != nullptr; p = &(*p)->nextEngine) {
        if (*p == e) {
            *p = e->nextEngine;
            return;
        }
    }
}

// Also the cleanup for an engine that CreateVideoEngine could not finish, which is why the stream
// is closed only if one was opened. The processes must have ended and the engine must be out of
// the list by now, since both would still lead to this memory.
void FreeVideoEngine(vlVideoEngine* e) {
    if (e->driver.stream != nullptr) e->driver.ops.close(e->driver.stream);
    DeleteSemaphore(e->audioQueue.lock);
    DeleteSemaphore(e->videoQueue.lock);
    DeleteSemaphore(e->ringLock);
    DeleteSemaphore(e->pictureLock);
    DeleteSemaphore(e->outputLock);
    DeleteSemaphore(e->driverLock);
    FreeMemory(e->scratch);
    for (int32_t*& t : e->tables) FreeMemory(t);
    FreeMemory(e->rgbBuffer);
    FreeMemory(e->pauseSnapshot);
    FreeMemory(e->still);
    FreeMemory(e->audioBuffer);
    FreeMemory(e->grabBuffer);
    // The record was built by placement new in an AllocMemory block, so the destructor is called
    // by hand and the block is freed separately.
    e->~vlVideoEngine();
    FreeMemory(e);
}

// Room for a picture of 4-byte words whose rows may be up to kRowPad words longer than the
// picture. For 320 x 200 that is 200 * 4 * (320 + kRowPad), or 256000 bytes plus 800 for each pad
// word. The casts come first so that the product is not made in 32 bits.
size_t PictureBytes(int32_t width, int32_t height) {
    return static_cast<size_t>(height) * 4 * (static_cast<size_t>(width) + kRowPad);
}

// Sets the result only on success; each failure after the record exists frees it with everything
// gathered so far. The engine comes back with an open stream and its locks, but without slots,
// processes or a place in the engine list.
int CreateVideoEngine(const char* file, vlVideoEngine** out) {
    void* block = AllocMemory(sizeof(vlVideoEngine), 1);
    if (block == nullptr) return ERR_MEM;
    auto* e = new (block) vlVideoEngine();
    vlFile* f = FileOpen(file, VL_MODE_READ);
    if (f == nullptr) {
        FreeVideoEngine(e);
        SetErrorString(file);
        return ERR_READFILE;
    }
    // The size is the result of the second seek, which relies on FileSeek answering the position
    // before the move. The drivers open the file by name themselves, so this handle is closed
    // again at once.
    FileSeek(f, 0, VL_SEEK_END);
    e->fileSize = FileSeek(f, 0, VL_SEEK_START);
    FileClose(f);
    e->soundSlots[0] = e->soundSlots[1] = -1;
    vlVideoStreamInfo info{};
    // Plug-ins first, in load order; only those of this host's architecture
    // are called.
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr && e->driver.stream == nullptr;
         p = NextLoadedPlugin(p)) {
        if ((p->self.capabilities & VL_PLUGCAP_VIDEO) == 0 || p->architecture != VL_PLUGIN_ARCH ||
            p->OpenVideo == nullptr)
            continue;
        // Cleared for each try, so that values left by a driver that refused the file do not mix
        // with those of the one that takes it.
        info = vlVideoStreamInfo{};
        const vlVideoDriverOps ops = PluginOps(p);
        if (void* stream = ops.open(file, &info); stream != nullptr) {
            e->driver = {p, stream, 0, ops};
        }
    }
    // The built-in driver comes last, so a plug-in that accepts a file is preferred to it. Its
    // record has no plug-in pointer.
    if (e->driver.stream == nullptr) {
        info = vlVideoStreamInfo{};
        if (void* stream = OpenCDXLFile(file, &info); stream != nullptr) e->driver = {nullptr, stream, 1, kCDXLOps};
    }
    if (e->driver.stream == nullptr) {
        FreeVideoEngine(e);
        return LoadVideoError(file);
    }
    e->sourceWidth = info.width;
    e->sourceHeight = info.height;
    e->duration = info.duration;
    e->audioRate = info.audioRate;
    e->audioChannels = info.audioChannels;
    e->frameDuration = info.frameDuration;
    e->byteSeeking = info.byteSeeking;
    e->bytesPerSecond = info.bytesPerSecond;
    e->rgb = info.rgbPictures != 0;
    e->seekable = info.flags & 1;
    // A stream whose sound the device cannot take plays without it.
    const bool sound = (info.audioChannels == 1 || info.audioChannels == 2) && info.audioRate > 0;
    // A stream with six channels, for example, gets noAudio 1 and audioChannels 0. VideoPlay then
    // leaves playSound at 0 and starts no feeder.
    e->noAudio = sound ? 0 : 1;
    if (!sound) e->audioChannels = 0;
    // A picture beyond the picture limit is not a video this engine plays.
    if (info.width < 1 || info.height < 1 || !PictureFits(int64_t{info.width} + kRowPad, info.height)) {
        FreeVideoEngine(e);
        return LoadVideoError(file);
    }
    e->ringLock = CreateSemaphore();
    e->pictureLock = CreateSemaphore();
    e->outputLock = CreateSemaphore();
    e->driverLock = CreateSemaphore();
    e->audioQueue.lock = CreateSemaphore();
    e->videoQueue.lock = CreateSemaphore();
    if (!e->ringLock || !e->pictureLock || !e->outputLock || !e->driverLock || !e->audioQueue.lock ||
        !e->videoQueue.lock) {
        FreeVideoEngine(e);
        return ERR_SEMAPHORE;
    }
    // Just drivers that deliver ARGB words decode into a buffer of the engine. For the others
    // DecodeVideoPicture takes plane pointers that the driver supplies.
    if (e->rgb) {
        e->rgbBuffer = static_cast<uint32_t*>(AllocMemory(PictureBytes(e->sourceWidth, e->sourceHeight), 1));
        if (e->rgbBuffer == nullptr) {
            FreeVideoEngine(e);
            return ERR_MEM;
        }
    }
    if (!e->noAudio) {
        e->audioBuffer = static_cast<uint8_t*>(AllocMemory(kVideoAudioBufferBytes, 1));
        if (e->audioBuffer == nullptr) {
            FreeVideoEngine(e);
            return ERR_MEM;
        }
    }
    e->outputWidth = e->sourceWidth;
    e->outputHeight = e->sourceHeight;
    e->volume = 64;
    *out = e;
    return 0;
}

// Clears the pointers as well, because slots can be freed twice in a row: VideoSetRect does so
// after a failed allocation, and the later teardown comes by again.
void FreeSlotStorage(vlFrameSlot* s) {
    FreeMemory(s->argb);
    s->argb = nullptr;
    if (s->bitmap != nullptr) FreeVLBitMap(s->bitmap);
    s->bitmap = nullptr;
}

// Scales ARGB words with the engine's tables.
void ScaleWords(vlVideoEngine* e, const uint32_t* src, int32_t sw, int32_t sh, int32_t srcRow, uint32_t* dst,
                int32_t dw, int32_t dh, int32_t dstRow, int smooth) {
    // The step tables belong to the engine and are reused from call to call, so two scalings of
    // one engine must not overlap. If they cannot be made the destination keeps its old contents.
    // Row lengths here count words, not bytes.
    if (EnsureScratchTables(dw, dh, e->colCapacity, e->rowCapacity, e->tables[0], e->tables[1], e->tables[2],
                            e->tables[3]) != 0)
        return;
    vlScaleParams p{};
    p.src = src;
    p.dst = dst;
    p.srcWidth = sw;
    p.srcHeight = sh;
    p.dstWidth = dw;
    p.dstHeight = dh;
    p.srcRowLength = srcRow;
    p.dstRowLength = dstRow;
    p.smooth = smooth;
    p.format = PIXFMT_BGRA32;
    p.bytesPerPixel = 4;
    p.colStep = e->tables[0];
    p.colFrac = e->tables[1];
    p.rowStep = e->tables[2];
    p.rowFrac = e->tables[3];
    ScalePixels(&p);
}

}  // namespace

// Takes the planes of the last decoded picture and picks one of three ways. At the source size it
// converts directly; at another size it converts and scales in one go; smooth scaling to BGRA32
// first converts at the source size into the scratch buffer and then scales the words.
void ConvertVideoFrame(vlVideoEngine* e, void* dst, int32_t dw, int32_t dh, int32_t dstRow, vlPixelFormat format,
                       int32_t bpp) {
    vlYUVFrameParams p{};
    p.planes = e->planes;
    p.rowBytes = e->pitches;
    p.dst = dst;
    p.srcWidth = e->sourceWidth;
    p.srcHeight = e->sourceHeight;
    p.dstWidth = dw;
    p.dstHeight = dh;
    p.dstRowLength = dstRow;
    p.format = format;
    p.bytesPerPixel = bpp;
    if (dw == e->sourceWidth && dh == e->sourceHeight) {
        YUVToPixels(&p);
    } else if (!e->smooth || format != PIXFMT_BGRA32) {
        YUVToPixelsScaled(&p);
    } else {
        // The scratch buffer grows when needed and is otherwise kept. It is freed before the new
        // one is requested because its contents are not wanted. After a failure scratchBytes is 0,
        // so the next picture tries again.
        const size_t need = static_cast<size_t>(e->sourceWidth) * static_cast<size_t>(e->sourceHeight) * 4;
        if (e->scratchBytes < need) {
            FreeMemory(e->scratch);
            e->scratch = static_cast<uint8_t*>(AllocMemory(need, 0));
            e->scratchBytes = e->scratch != nullptr ? need : 0;
            if (e->scratch == nullptr) return;
        }
        p.dst = e->scratch;
        p.dstRowLength = e->sourceWidth;
        YUVToPixels(&p);
        ScaleWords(e, reinterpret_cast<uint32_t*>(e->scratch), e->sourceWidth, e->sourceHeight, e->sourceWidth,
                   static_cast<uint32_t*>(dst), dw, dh, dstRow, 1);
    }
}

namespace {

// The signal records of the processes, after they all ended (their bits
// went with their tasks).
void ForgetSignals(vlVideoEngine* e) {
    for (vlSignal** s : {&e->videoQueue.signal, &e->audioQueue.signal, &e->ringSignal, &e->audioSignal,
                         &e->refreshSignal, &e->dueSignal}) {
        FreeMemory(*s);
        *s = nullptr;
    }
}

// The processes signal one another both ways (the decoder wakes the
// refresh process after a seek, the refresh process wakes the decoder when
// a slot frees), so no order of stopping them one by one is safe: all are
// asked to quit, and no task is freed before every one has answered.
void StopProcesses(vlVideoEngine* e) {
    // After a start that failed halfway in VideoPlay, some of these are null and are passed on as
    // they are.
    vlChildProcess* const children[4] = {e->refresh, e->reader, e->decoder, e->feeder};
    StopChildProcesses(children, 4);
    e->refresh = e->reader = e->decoder = e->feeder = nullptr;
}

}  // namespace

// Rewinds the stream and drops what the decoders hold. Position 0 is the start in milliseconds and
// in bytes alike, so no conversion by SeekUnits is needed.
void FlushVideoStream(vlVideoEngine* e) {
    LockSemaphore(e->driverLock);
    e->driver.ops.seek(e->driver.stream, 0, e->byteSeeking);
    UnlockSemaphore(e->driverLock);
    e->driver.ops.flushVideo(e->driver.stream);
    e->driver.ops.flushAudio(e->driver.stream);
}

namespace {

// Ends a run and leaves the stream open and rewound, ready for the next VideoPlay. It also cleans
// up a start that failed, so parts of the run may be absent. The processes end before the slots,
// queues and port are freed, since they work on them. The pause snapshot stays: it has the source
// size, which fits later runs too.
void VideoStopProcesses(vlVideoEngine* e) {
    e->stopPosition = 0;
    // The channel goes quiet before the audio feeder ends, so the sound
    // hook never wakes a feeder that is gone.
    SilenceVideoSound(e);
    e->soundStarted = 0;
    StopProcesses(e);
    ForgetSignals(e);
    FreeVideoSound(e);
    if (e->channel != nullptr) {
        ClearChannelRecord(e->channel);
        e->channel = nullptr;
    }
    // A packet the feeder was still working through is no longer in a queue, so flushing the
    // queues would miss it.
    if (e->audioPacket != nullptr) {
        FreePacketData(e, e->audioPacket);
        e->audioPacket = nullptr;
    }
    FreeFrameSlots(e);
    FreeMemory(e->still);
    e->still = nullptr;
    // Needs the display to find the list of waiting frames, so it must run before the display
    // pointer is cleared below.
    RemoveVideoFrames(e);
    FlushPacketQueue(e, &e->videoQueue);
    FlushPacketQueue(e, &e->audioQueue);
    FlushVideoStream(e);
    // The processes were created with this port, so it goes after they have all ended.
    vlhost::MsgPort::Delete(e->mainPort);
    e->mainPort = nullptr;
    e->display = nullptr;
}

// Waits one tick at a time while busy() holds, at most two seconds and
// never past the end of the video.
template <typename Busy>
void WaitOnProcesses(vlVideoEngine* e, Busy busy) {
    // The caller is not told whether busy() cleared, the video ended or the time ran out, so the
    // code after a wait must hold in all three cases.
    const double until = TimeNowSeconds() + kMainWaitSeconds;
    while (busy() && !e->ended && TimeNowSeconds() < until) DelayTicks(1);
}

// The target of a seek in the driver's units.
int64_t SeekUnits(vlVideoEngine* e, int64_t ms, bool atEnd) {
    // Drivers that seek by time take the milliseconds unchanged. For the others the byte is
    // estimated from a known point: with byte 1000000 on screen at 10 s and 150000 bytes a second,
    // 12000 ms gives 1000000 + 2 * 150000 = 1300000. A target of 1000 ms gives a negative result,
    // which is held at 0.
    if (!e->byteSeeking) return ms;
    // At the end of the stream, the file size and the duration form the known point. Otherwise it
    // is the position on screen, which VideoPlay starts at -1 and which is raised to 0 here.
    const int64_t anchor = atEnd ? e->fileSize : std::max<int32_t>(e->positionOnScreen, 0);
    const double anchorMs = atEnd ? e->duration : MasterClock(e) * 1000.0;
    const int64_t t = anchor + static_cast<int64_t>((ms - anchorMs) / 1000.0 * e->bytesPerSecond);
    return std::max<int64_t>(t, 0);
}

// The synchronous seek of a paused or ended video: the picture at the
// target goes into the last shown slot and onto the display.
// Under the picture lock: the decoder may still decode into the planes and
// store into the slots. A picture it decoded before this one and stores
// after is let go (picturesShownAtSeeks).
void ShowPictureAt(vlVideoEngine* e, int64_t target) {
    LockSemaphore(e->pictureLock);
    LockSemaphore(e->driverLock);
    e->driver.ops.seek(e->driver.stream, target, e->byteSeeking);
    e->driver.ops.flushVideo(e->driver.stream);
    if (!e->noAudio) e->driver.ops.flushAudio(e->driver.stream);
    bool shown = false;
    // Stops at the first picture that decodes, at the end of the stream or after 1048576 reads, so
    // a driver that keeps answering without a picture cannot hold the main task for good.
    for (int guard = 0; guard < 1 << 20 && !shown; ++guard) {
        vlVideoPacket packet{};
        const int32_t r = e->driver.ops.next(e->driver.stream, &packet);
        if (r == -1) break;
        // A negative answer other than -1 means no packet this time but more to come, so there is
        // nothing to free.
        if (r < 0) continue;
        if (packet.audio != 0) {
            e->driver.ops.freePacket(packet.data);
            continue;
        }
        vlFrameSlot* slot = &e->slots[e->lastShown];
        vlVideoFrameInfo fi{};
        e->picturesShownAtSeeks = e->picturesShownAtSeeks + 1;
        if (DecodeVideoPicture(e, packet.data, e->rgbBuffer, &fi) == 0) {
            // The refresh process of an ended video may be showing the slot.
            LockSemaphore(e->outputLock);
            // Swap is 0, so the words are copied and the engine's rgbBuffer stays the buffer that
            // planes[0] points to.
            StoreVideoFrame(slot, e, 0);
            VideoShowFrame(slot, e, 0);
            UnlockSemaphore(e->outputLock);
            if (e->ended) {
                // Made anew instead of reused, because a still taken by VideoSetRect has the
                // output size of that moment and may be too small for a source picture.
                FreeMemory(e->still);
                e->still = static_cast<uint32_t*>(AllocMemory(PictureBytes(e->sourceWidth, e->sourceHeight), 0));
                if (e->still != nullptr) {
                    SnapshotPicture(e, e->still, &e->stillRowLength);
                    e->stillWidth = e->sourceWidth;
                    e->stillHeight = e->sourceHeight;
                }
            } else if (e->pauseSnapshot != nullptr) {
                SnapshotPicture(e, e->pauseSnapshot, &e->pauseRowLength);
            }
            shown = true;
        }
        e->driver.ops.freePacket(packet.data);
    }
    UnlockSemaphore(e->driverLock);
    UnlockSemaphore(e->pictureLock);
}

// The still picture of a paused or ended video into the last shown slot,
// at the output size.
void RenderStill(vlVideoEngine* e) {
    // VideoSetRect calls this with the picture and output locks held, just after the slots were
    // made again. Without a saved picture the new slot stays as allocated.
    const bool ended = e->ended != 0;
    const uint32_t* src = ended ? e->still : e->pauseSnapshot;
    if (src == nullptr) return;
    const int32_t sw = ended ? e->stillWidth : e->sourceWidth, sh = ended ? e->stillHeight : e->sourceHeight;
    const int32_t row = ended ? e->stillRowLength : e->pauseRowLength;
    vlFrameSlot* slot = &e->slots[e->lastShown];
    if (e->outputKind == 0) {
        // At equal size the rows keep the spacing of the source, and the slot's row length is set
        // to match. That fits because a slot has room for kRowPad extra words a row and
        // DecodeVideoPicture rejects a wider pitch.
        if (sw == e->outputWidth && sh == e->outputHeight) {
            for (int32_t y = 0; y < sh; ++y)
                std::memcpy(slot->argb + static_cast<size_t>(y) * row, src + static_cast<size_t>(y) * row,
                            static_cast<size_t>(sw) * 4);
            slot->rowLength = row;
        } else {
            ScaleWords(e, src, sw, sh, row, slot->argb, e->outputWidth, e->outputHeight, e->outputWidth, e->smooth);
            slot->rowLength = e->outputWidth;
        }
        return;
    }
    // Kind 1: through a word buffer at the output size.
    uint32_t* words = const_cast<uint32_t*>(src);
    int32_t wordsRow = row;
    uint32_t* scaled = nullptr;
    // A second buffer is used so that the saved picture stays at its own size for the next resize.
    if (sw != e->outputWidth || sh != e->outputHeight) {
        scaled = static_cast<uint32_t*>(AllocMemory(PictureBytes(e->outputWidth, e->outputHeight), 0));
        if (scaled == nullptr) return;
        ScaleWords(e, src, sw, sh, row, scaled, e->outputWidth, e->outputHeight, e->outputWidth, e->smooth);
        words = scaled;
        wordsRow = e->outputWidth;
    }
    // The bitmap writer is given the row length in bytes, hence the factor 4 on a count of words.
    WriteARGBToVLBitMap(words, 0, 0, wordsRow * 4, slot->bitmap, 0, 0, e->outputWidth, e->outputHeight);
    FreeMemory(scaled);
}

// Answers null for a null handle and for one of another back end. The operations below treat both
// as a handle with no video and do nothing.
vlVideoEngine* EngineOf(vlVideoHandle* h) { return h != nullptr && h->backEnd == 1 ? h->object : nullptr; }

}  // namespace

double TimeNowSeconds() { return static_cast<double>(vlhost::NowUs()) / 1000000.0; }

// Hold the list from before FirstVideoEngine until the last engine has been used. VideoOpen and
// VideoClose wait for the same mutex, so calling them in between would block for ever.
void LockVideoList() { videoListMutex.lock(); }
void UnlockVideoList() { videoListMutex.unlock(); }
vlVideoEngine* FirstVideoEngine() { return engineList; }

// Copies the last decoded picture at the source size, so it is of use only after
// DecodeVideoPicture succeeded. The target needs PictureBytes of the source size, because ARGB
// rows are copied with their padding; the row length handed back counts words.
void SnapshotPicture(vlVideoEngine* e, uint32_t* to, int32_t* rowLength) {
    if (e->rgb) {
        const int32_t row = std::max(1, e->pitches[0] / 4);
        std::memcpy(to, e->planes[0], static_cast<size_t>(e->sourceHeight) * static_cast<size_t>(row) * 4);
        *rowLength = row;
    } else {
        ConvertVideoFrame(e, to, e->sourceWidth, e->sourceHeight, e->sourceWidth, PIXFMT_BGRA32, 4);
        *rowLength = e->sourceWidth;
    }
}

// Decodes one packet and checks the layout the driver reports before other code reads from it.
// Answers 0 for a usable picture and -1 otherwise. For ARGB streams the driver is given rgbBuffer
// to write to; for the others it fills in the plane pointers.
int DecodeVideoPicture(vlVideoEngine* e, void* data, uint32_t* rgbBuffer, vlVideoFrameInfo* info) {
    uint8_t* const planes[3] = {e->planes[0], e->planes[1], e->planes[2]};
    const int32_t pitches[3] = {e->pitches[0], e->pitches[1], e->pitches[2]};
    if (e->rgb) e->planes[0] = reinterpret_cast<uint8_t*>(rgbBuffer);
    *info = vlVideoFrameInfo{e->planes, e->pitches, 0, 0, -1.0, -1.0};
    if (e->driver.ops.decodeVideo(e->driver.stream, data, info) != 0) return -1;
    const int64_t w = e->sourceWidth;
    bool fits;
    if (e->rgb) {
        // The driver must have left the words in the given buffer, with whole words a row and no
        // more than the padding allows. For a width of 320 the pitch must be a multiple of 4 from
        // 1280 to (320 + kRowPad) * 4.
        const int64_t pitch = e->pitches[0];
        fits = e->planes[0] == reinterpret_cast<uint8_t*>(rgbBuffer) && pitch % 4 == 0 && pitch >= w * 4 &&
               pitch <= (w + kRowPad) * 4;
    } else {
        // The two colour planes have half the width, rounded up: a width of 321 needs at least 321
        // bytes a row in the first plane and 161 in the others.
        fits = e->planes[0] != nullptr && e->planes[1] != nullptr && e->planes[2] != nullptr &&
               e->pitches[0] >= w && e->pitches[1] >= (w + 1) / 2 && e->pitches[2] >= (w + 1) / 2;
    }
    if (fits) return 0;
    // The picture did not fit, so the former planes and pitches come back and later conversions do
    // not use the rejected layout.
    for (int i = 0; i < 3; ++i) {
        e->planes[i] = planes[i];
        e->pitches[i] = pitches[i];
    }
    return -1;
}

// Packet data belong to the driver and must go back through its own function, not through
// FreeMemory. The nodes of the queues are the engine's own memory.
void FreePacketData(vlVideoEngine* e, void* data) {
    if (data != nullptr) e->driver.ops.freePacket(data);
}

void FlushPacketQueue(vlVideoEngine* e, vlPacketQueue* q) {
    if (q->lock == nullptr) return;
    // The whole list is unhooked under the lock and freed after it, so a process waiting for the
    // queue is not held up while the driver frees packets.
    LockSemaphore(q->lock);
    vlPacketNode* n = q->head;
    q->head = q->tail = nullptr;
    q->bytes = 0;
    UnlockSemaphore(q->lock);
    while (n != nullptr) {
        vlPacketNode* next = n->next;
        FreePacketData(e, n->data);
        FreeMemory(n);
        n = next;
    }
}

// Expects empty slots, since it overwrites their pointers. On failure the slots made so far stay,
// and the caller must release them with FreeFrameSlots, as VideoSetRect does directly and
// VideoPlay does through VideoStopProcesses.
int AllocFrameSlots(vlVideoEngine* e) {
    for (vlFrameSlot& s : e->slots) {
        if (e->outputKind == 0) {
            // The output size comes from the caller and may be larger than the source, so the
            // check made when the file was opened does not cover it.
            if (!PictureFits(int64_t{e->outputWidth} + kRowPad, e->outputHeight)) return ERR_MEM;
            s.argb = static_cast<uint32_t*>(AllocMemory(PictureBytes(e->outputWidth, e->outputHeight), 1));
            s.rowLength = e->outputWidth + kRowPad;
            if (s.argb == nullptr) return ERR_MEM;
        } else {
            s.bitmap = AllocVLBitMapDisplayable(e->outputWidth, e->outputHeight);
            if (s.bitmap == nullptr) return ERR_MEM;
        }
    }
    return 0;
}

// The processes read and write the slots, so either they have ended or the picture and output
// locks are held.
void FreeFrameSlots(vlVideoEngine* e) {
    for (vlFrameSlot& s : e->slots) FreeSlotStorage(&s);
}

// Puts the last decoded picture into a slot at the output size. Planar pictures are converted on
// the way; ARGB pictures are swapped, copied or scaled. The slot's row length is set to what was
// written, which can be less than the padded row it was allocated with.
void StoreVideoFrame(vlFrameSlot* slot, vlVideoEngine* e, int swap) {
    const int32_t ow = e->outputWidth, oh = e->outputHeight;
    if (!e->rgb) {
        if (e->outputKind == 0) {
            ConvertVideoFrame(e, slot->argb, ow, oh, ow, PIXFMT_BGRA32, 4);
            slot->rowLength = ow;
        } else {
            // The conversion writes straight into the bitmap in its own pixel format. If the
            // bitmap cannot be locked the slot keeps its former picture.
            vlBitMapLock lock{};
            if (!LockVLBitMap(slot->bitmap, &lock)) return;
            ConvertVideoFrame(e, lock.base, ow, oh, lock.rowLength, lock.format, lock.bytesPerPixel);
            UnLockVLBitMap(&lock);
        }
        return;
    }
    const int32_t row = std::max(1, e->pitches[0] / 4);
    const auto* src = reinterpret_cast<const uint32_t*>(e->planes[0]);
    if (ow == e->sourceWidth && oh == e->sourceHeight) {
        // Exchanging the buffers saves a copy. It works because both have the same PictureBytes
        // here, the output size being the source size. planes[0] then points into the slot until
        // the next DecodeVideoPicture sets it again.
        if (swap && src == e->rgbBuffer) {
            // The next picture is decoded into the slot's old buffer.
            std::swap(slot->argb, e->rgbBuffer);
        } else {
            for (int32_t y = 0; y < oh; ++y)
                std::memcpy(slot->argb + static_cast<size_t>(y) * row, src + static_cast<size_t>(y) * row,
                            static_cast<size_t>(ow) * 4);
        }
        slot->rowLength = row;
    } else {
        ScaleWords(e, src, e->sourceWidth, e->sourceHeight, row, slot->argb, ow, oh, ow, e->smooth);
        slot->rowLength = ow;
    }
}

// Cuts the output rectangle to a target of bw x bh. With x = -20, an output width of 320 and bw =
// 200, the source starts at 20, the target at 0, and the width is min(300, 200) = 200. Answers
// false when nothing is left, with negative sizes held at 0. The sums are in 64 bits, so extreme
// positions do not overflow.
bool ClipVideoRect(const vlVideoEngine* e, int32_t bw, int32_t bh, int32_t* sx, int32_t* sy, int32_t* dx,
                   int32_t* dy, int32_t* width, int32_t* height) {
    int64_t x = e->x, y = e->y, w = e->outputWidth, h = e->outputHeight, ox = 0, oy = 0;
    if (x < 0) {
        ox = -x;
        w += x;
        x = 0;
    }
    if (y < 0) {
        oy = -y;
        h += y;
        y = 0;
    }
    w = std::min(w, int64_t{bw} - x);
    h = std::min(h, int64_t{bh} - y);
    *sx = static_cast<int32_t>(ox);
    *sy = static_cast<int32_t>(oy);
    *dx = static_cast<int32_t>(x);
    *dy = static_cast<int32_t>(y);
    *width = static_cast<int32_t>(std::max<int64_t>(w, 0));
    *height = static_cast<int32_t>(std::max<int64_t>(h, 0));
    return w >= 1 && h >= 1;
}

// Takes this engine's frames off the display's waiting list, so pictures from before a move, seek,
// pause or stop are not drawn later. The list can hold frames of other videos, which are kept.
void RemoveVideoFrames(vlVideoEngine* e) {
    vlDisplay* d = e->display;
    if (d == nullptr || d->videoFrameLock == nullptr) return;
    LockSemaphore(d->videoFrameLock);
    vlVideoFrameNode** p = &d->pendingVideoFrames;
    while (*p != nullptr) {
        vlVideoFrameNode* n = *p;
        if (n->video == e) {
            *p = n->next;
            if (n->bitmap != nullptr) FreeVLBitMap(n->bitmap);
            FreeMemory(n);
        } else {
            p = &n->next;
        }
    }
    UnlockSemaphore(d->videoFrameLock);
}

// ---------------------------------------------------------------------------
// Operations.

int VideoOpen(const char* file, vlVideoHandle** handle, int32_t* width, int32_t* height, int32_t* duration,
              int32_t* seekable, int32_t* backEnd) {
    // The handle is set only on success; the other results may be null when the caller does not
    // want them.
    auto* h = static_cast<vlVideoHandle*>(AllocMemory(sizeof(vlVideoHandle), 1));
    if (h == nullptr) return ERR_MEM;
    if (VideoDriverMode == 0) {
        FreeMemory(h);
        return LoadVideoError(file);
    }
    vlVideoEngine* e = nullptr;
    const int err = CreateVideoEngine(file, &e);
    if (err != 0) {
        FreeMemory(h);
        // The system's video support, tried next by default, opens nothing.
        return VideoDriverMode == 1 ? err : LoadVideoError(file);
    }
    h->backEnd = 1;
    h->object = e;
    e->handle = h;
    {
        // Linked after the engine is complete, so code walking the list does not meet a half-built
        // one.
        std::lock_guard<std::mutex> lock(videoListMutex);
        e->nextEngine = engineList;
        engineList = e;
    }
    if (width) *width = e->sourceWidth;
    if (height) *height = e->sourceHeight;
    if (duration) *duration = e->duration;
    if (seekable) *seekable = e->seekable;
    if (backEnd) *backEnd = 1;
    *handle = h;
    return 0;
}

// Does a full open and close, so the answer also covers the picture limit and the driver mode.
int VideoProbe(const char* file) {
    vlVideoHandle* h = nullptr;
    if (VideoOpen(file, &h, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) return 0;
    VideoClose(h);
    return 1;
}

// Stops a run first, then unlinks, then frees: the processes use the engine, and a walker of the
// list must not reach freed memory.
void VideoClose(vlVideoHandle* h) {
    if (h == nullptr) return;
    if (vlVideoEngine* e = EngineOf(h)) {
        if (e->display != nullptr) VideoStopProcesses(e);
        Unlink(e);
        FreeVideoEngine(e);
    }
    FreeMemory(h);
}

int VideoPlay(vlVideoHandle* h, vlObjectId owner, vlDisplay* display, int32_t x, int32_t y, int32_t width,
              int32_t height, int32_t volume, int32_t smooth) {
    // Starts a run from the beginning or from a pending start position; a run still going is ended
    // first. The stream is positioned, then the run's state is reset, and the processes are
    // created last because they read that state from their first moment.
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr) return 0;
    if (e->display != nullptr) VideoStopProcesses(e);
    e->x = x;
    e->y = y;
    e->outputWidth = std::max(width, 1);
    e->outputHeight = std::max(height, 1);
    e->smooth = smooth;
    e->volume = std::clamp(volume, 0, 64);
    e->playSound = 0;
    if (!e->noAudio) {
        // A failure returns before anything of the new run exists. Success with `on` at 0 plays
        // the video without sound.
        int on = 0;
        if (const int err = OpenSoundForVideo(&on); err != 0) return err;
        e->playSound = on;
    }
    e->outputKind = 0;
    OpenVideoOverlay(e, display);
    e->audioDead = 0;
    e->grabRewind = 1;
    // With a pending start the block below rewinds by itself, so this case is left to it.
    if (e->streamMoved && !e->pendingStartValid) FlushVideoStream(e);
    e->streamMoved = 0;
    if (e->pendingStartValid) {
        // SeekUnits reckons from the position and clock of the engine, so both are put back to the
        // start together with the stream. At 150000 bytes a second a start at 4000 ms then becomes
        // byte 600000. After a run that reached the end it reckons from the file's end instead.
        FlushVideoStream(e);
        e->positionOnScreen = 0;
        e->timeOnScreen = 0.0;
        e->drift = 0.0;
        e->audioRead = 0;
        e->audioFill = 0;
        e->audioClock = 0.0;
        const int64_t target = SeekUnits(e, e->pendingStart, e->endedAtEndOfStream != 0);
        e->pendingStartValid = 0;
        LockSemaphore(e->driverLock);
        const int32_t r = e->driver.ops.seek(e->driver.stream, target, e->byteSeeking);
        UnlockSemaphore(e->driverLock);
        // The pending start was already cleared, so after this error another VideoPlay begins at
        // the start of the video.
        if (r != 0) {
            VideoStopProcesses(e);
            return ERR_SEEKRANGE;
        }
    }
    e->endedAtEndOfStream = 0;
    // From here on the run counts as existing. Errors are therefore gathered in err and end in the
    // common teardown below, not in an early return.
    e->display = display;
    e->owner = owner;
    e->mainPort = vlhost::MsgPort::Create();
    int err = e->mainPort == nullptr ? ERR_THREAD : 0;
    if (err == 0 && e->playSound) {
        e->audioFill = 0;
        e->audioRead = 0;
        e->framesPerHalf = kVideoFramesPerHalf;
        // Samples have 16 bits: 4 bytes for a stereo frame, 2 for mono.
        e->bytesPerFrame = e->audioChannels == 2 ? 4 : 2;
        err = AllocVideoSound(e);
    }
    if (err == 0) {
        for (vlPacketQueue* q : {&e->videoQueue, &e->audioQueue}) {
            q->head = q->tail = nullptr;
            q->bytes = 0;
            q->signal = nullptr;
        }
        e->ready = 0;
        e->positionOnScreen = -1;
        e->lastDtsGuess = e->lastPtsGuess = -1.0;
        e->lastPts = -10000.0;
        e->timeOnScreen = 0.0;
        e->drift = 0.0;
        e->videoClock = 0.0;
        e->lastDelay = 0.0;
        e->faultyDts = e->faultyPts = 0;
        e->readIndex = e->writeIndex = 0;
        e->skipThreshold = 1.0f;
        e->skipAccumulator = 0.0f;
        e->packetUsedUp = 1;
        e->refreshWaits = 0;
        e->paused = e->pauseRequest = e->seekRequest = 0;
        e->seekTarget = 0;
        e->seekState = e->audioFlushState = 0;
        e->endOfStream = e->ended = 0;
        e->endPosition = 0;
        e->lastShown = 0;
        e->pausePositionValid = 0;
        e->stopPosition = 0;
        e->audioPacket = nullptr;
        e->halfMedia[0] = e->halfMedia[1] = 0.0;
        e->halfSeconds[0] = e->halfSeconds[1] = 0.0;
        e->halfStarted = 0;
        e->fedMedia = 0.0;
        e->audioDrained = 0;
        e->silence = 0;
        e->frameTimer = TimeNowSeconds();
        err = AllocFrameSlots(e);
        for (vlFrameSlot& s : e->slots) s.target = 0.0;
    }
    // Playing before the processes start: a short video may end at once.
    e->state = kVideoPlaying;
    if (err == 0) {
        // Each process is created only if the ones before it were. Mind the names: the field
        // decoder runs VideoServerProcess, while reader runs VideoDecoderProcess.
        e->decoder = CreateChildProcess(VideoServerProcess, "Vantaloom video server", e, e->mainPort, 200000);
        if (e->decoder != nullptr && e->playSound)
            e->feeder = CreateChildProcess(AudioServerProcess, "Vantaloom audio server", e, e->mainPort, 200000);
        if (e->decoder != nullptr && (!e->playSound || e->feeder != nullptr))
            e->reader = CreateChildProcess(VideoDecoderProcess, "Vantaloom video decoder", e, e->mainPort, 200000);
        if (e->reader != nullptr)
            e->refresh = CreateChildProcess(VideoRefreshProcess, "Vantaloom video refresh", e, e->mainPort, 16384);
        // The refresh process comes last and depends on the others, so its absence shows that some
        // creation failed.
        if (e->refresh == nullptr) err = ERR_THREAD;
    }
    if (err != 0) {
        VideoStopProcesses(e);
        e->state = kVideoStopped;
        return err;
    }
    if (e->playSound) SendSignal(e->audioSignal);
    return 0;
}

void VideoStop(vlVideoHandle* h, vlDisplay*) {
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr) return;
    // An ended video still has its processes and slots until it is stopped, closed or played
    // again, so it takes this path too.
    if (e->display != nullptr) {
        VideoStopProcesses(e);
    } else {
        // A stopped video only rewinds; a pending start position stays.
        e->stopPosition = 0;
        FlushVideoStream(e);
    }
    e->state = kVideoStopped;
}

void VideoPause(vlVideoHandle* h) {
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr || e->display == nullptr) return;
    // The buffer is made before the pause is requested, and without it the video goes on playing.
    // It has the source size, not the output size, so it serves later pauses after any resize.
    if (e->pauseSnapshot == nullptr) {
        e->pauseSnapshot = static_cast<uint32_t*>(AllocMemory(PictureBytes(e->sourceWidth, e->sourceHeight), 0));
        if (e->pauseSnapshot == nullptr) return;
    }
    e->pausePositionValid = 0;
    e->pauseRequest = 1;
    // Waits until no picture is ready and the request has been answered by `paused`. Frames are
    // taken off the display after that, since pictures still in the ring could add more.
    WaitOnProcesses(e, [e] { return e->ready != 0 || (e->paused == 0 && e->pauseRequest != 0); });
    RemoveVideoFrames(e);
    // A video that ended meanwhile stays ended.
    if (e->ended) e->pauseRequest = 0;
    else e->state = kVideoPaused;
}

void VideoResume(vlVideoHandle* h) {
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr || e->display == nullptr) return;
    const double t = TimeNowSeconds();
    LockSemaphore(e->ringLock);
    // Moves the picture schedule on by the time since the last picture was shown. With picture
    // time 5.0 shown at clock 100.0 the drift is -95.0; resuming at 130.0 adds 130 - 95 - 5 = 30
    // seconds. Without this the pictures after the pause would all be overdue.
    e->frameTimer += t + e->drift - e->timeOnScreen;
    UnlockSemaphore(e->ringLock);
    // The drift is picture time minus clock time, so it is taken afresh: 5.0 - 130.0 = -125.0 in
    // that example, and the video clock goes on from 5.0. This must follow the line above, which
    // needs the old drift.
    e->drift = e->timeOnScreen - TimeNowSeconds();
    e->pausePositionValid = 0;
    e->pauseRequest = 0;
    e->paused = 0;
    if (!e->ended) e->state = kVideoPlaying;
}

void VideoSeek(vlVideoHandle* h, uint32_t ms) {
    // A stopped video just notes the position for VideoPlay. A playing one leaves the seek to its
    // processes. A paused or ended one gets the picture at the target at once, and the paused one
    // also files the request for its processes.
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr) return;
    if (e->display == nullptr) {
        e->stopPosition = ms;
        e->pendingStart = ms;
        e->pendingStartValid = 1;
        return;
    }
    const bool paused = e->paused != 0, ended = e->ended != 0;
    // A sound that failed for good has no feeder left to answer a flush,
    // whether it failed before the last seek asked for one or after.
    if (!paused && !ended) {
        // Lets an earlier seek finish first, so its target and states are not overwritten halfway.
        // refreshWaits starts at 0 in VideoPlay and must reach 10, which also holds back a seek
        // made right after the start.
        WaitOnProcesses(e, [e] {
            return !e->endOfStream &&
                   (e->seekState != 0 || (e->audioFlushState == 1 && !e->audioDead) || e->refreshWaits < 10);
        });
    }
    const int64_t target = SeekUnits(e, ms, e->endOfStream != 0);
    e->seekTarget = target;
    if (!ended) {
        // A flush of the sound is requested only if a feeder is there to answer it. seekRequest is
        // set last, after the target and the states that go with it.
        e->audioFlushState = e->playSound && !e->audioDead ? 1 : 0;
        e->seekState = 1;
        e->seekRequest = 1;
    }
    if (paused || ended) {
        ShowPictureAt(e, target);
        if (ended) {
            // The run is over, so the position is kept for the next VideoPlay, and endPosition
            // makes VideoGetPosition report it meanwhile.
            e->pendingStart = ms;
            e->pendingStartValid = 1;
            e->endPosition = ms;
        } else {
            // The clock stands still during a pause, so VideoGetPosition needs the new position
            // from here. VideoResume drops it again.
            e->pausePosition = ms;
            e->pausePositionValid = 1;
        }
    }
    RemoveVideoFrames(e);
}

void VideoSetRect(vlVideoHandle* h, vlDisplay*, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t smooth) {
    // A move alone changes two numbers under the output lock. A change of size in a run needs new
    // slots, and for a paused or ended video also the saved picture drawn into them, since no new
    // picture will come to fill them.
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr) return;
    e->smooth = smooth;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (e->display == nullptr || (width == e->outputWidth && height == e->outputHeight)) {
        LockSemaphore(e->outputLock);
        e->x = x;
        e->y = y;
        if (e->display == nullptr) {
            e->outputWidth = width;
            e->outputHeight = height;
        }
        UnlockSemaphore(e->outputLock);
        RemoveVideoFrames(e);
        return;
    }
    // The slots are made again under the picture lock in every state: the
    // decoder of an ended video may still store a picture (one read after
    // a seek made just before the end, or the last one), and a paused one
    // finishes the picture it paused at.
    LockSemaphore(e->pictureLock);
    const bool playing = e->paused == 0 && e->ended == 0;
    if (playing) {
        // The refresh process empties the ring while the decoder cannot
        // store a picture; the answer is awaited two seconds at most.
        e->mainPort->owner()->SetSignal(0, e->mainPort->sigMask());
        SendSignal(e->refreshSignal);
        const double until = TimeNowSeconds() + kMainWaitSeconds;
        while ((e->mainPort->owner()->SetSignal(0, 0) & e->mainPort->sigMask()) == 0 && !e->ended &&
               TimeNowSeconds() < until)
            DelayTicks(1);
        e->mainPort->owner()->SetSignal(0, e->mainPort->sigMask());
    } else if (e->ended && e->still == nullptr) {
        vlFrameSlot* slot = &e->slots[e->lastShown];
        const size_t bytes = PictureBytes(e->outputWidth, e->outputHeight);
        if (e->outputKind == 1) {
            e->still = ReadBitMapARGB(slot->bitmap, e->outputWidth, e->outputHeight);
            e->stillRowLength = e->outputWidth;
        } else if ((e->still = static_cast<uint32_t*>(AllocMemory(bytes, 0))) != nullptr) {
            std::memcpy(e->still, slot->argb,
                        static_cast<size_t>(e->outputHeight) * static_cast<size_t>(slot->rowLength) * 4);
            e->stillRowLength = slot->rowLength;
        }
        e->stillWidth = e->outputWidth;
        e->stillHeight = e->outputHeight;
    }
    // Keeps the refresh process from showing a slot while the size and the storage change
    // together.
    LockSemaphore(e->outputLock);
    e->x = x;
    e->y = y;
    e->outputWidth = width;
    e->outputHeight = height;
    FreeFrameSlots(e);
    const int err = AllocFrameSlots(e);
    // A playing video skips this, as the decoder fills the new slots once the picture lock is
    // free.
    if (err == 0 && !playing) RenderStill(e);
    if (err != 0) {
        // Without storage nothing can be shown: the video ends its run.
        FreeFrameSlots(e);
    }
    UnlockSemaphore(e->outputLock);
    UnlockSemaphore(e->pictureLock);
    // Frames still waiting at the display have the old place and size.
    RemoveVideoFrames(e);
}

void VideoSetVolume(vlVideoHandle* h, int32_t volume) {
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr) return;
    // Kept even when no channel is open, but VideoPlay replaces it with the volume it is given.
    e->volume = std::clamp(volume, 0, 64);
    if (e->channel != nullptr) SetVideoSoundVolume(e, e->volume);
}

uint32_t VideoGetPosition(vlVideoHandle* h) {
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr) return 0;
    // The order of the cases matters. A stopped video reports the last position sought, or 0 after
    // a stop; a paused or ended one reports its stored position; the clock decides only when none
    // of these holds.
    if (e->display == nullptr) return e->stopPosition;
    if (e->paused && e->pausePositionValid) return e->pausePosition;
    if (e->ended) return e->endPosition;
    const double ms = MasterClock(e) * 1000.0;
    // Held within range before the conversion, because converting a double beyond 32 bits is
    // undefined. A clock of 12.3456 s gives 12345, and a negative clock gives 0.
    return ms <= 0.0 ? 0u : static_cast<uint32_t>(std::min(ms, 4294967295.0));
}

int32_t VideoGetFrameCount(vlVideoHandle* h) {
    vlVideoEngine* e = EngineOf(h);
    return e == nullptr ? 0 : e->driver.ops.frames(e->driver.stream);
}

const char* VideoGetFormatInfo(vlVideoHandle* h) {
    vlVideoEngine* e = EngineOf(h);
    return e == nullptr ? nullptr : e->driver.ops.format(e->driver.stream);
}

int VideoUsesOverlay(vlVideoHandle*) { return 0; }

int32_t VideoGetState(vlVideoHandle* h) {
    vlVideoEngine* e = EngineOf(h);
    // Without an engine there is nothing to play, so such a handle reads as stopped.
    return e == nullptr ? kVideoStopped : e->state.load();
}

vlVideoEngine* VideoEngineOf(vlVideoHandle* h) { return EngineOf(h); }

// ---------------------------------------------------------------------------
// Tests.

bool WaitVideoIdleForTesting(vlVideoHandle* h, int timeoutMs) {
    vlVideoEngine* e = EngineOf(h);
    if (e == nullptr || e->display == nullptr) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The order must match the indexes of e->rest, which differs from the order in StopProcesses.
    vlChildProcess* const procs[4] = {e->reader, e->decoder, e->refresh, e->feeder};
    for (;;) {
        bool idle = true;
        for (int i = 0; i < 4 && idle; ++i) {
            if (procs[i] == nullptr) continue;
            // A process that has not yet entered its task, sleeper and mask counts as busy, so a
            // video that has just started is not taken for idle. One busy process ends the pass,
            // and all are looked at again.
            vlhost::Task* task = e->rest[i].task.load();
            vlRestSleeper* sleeper = e->rest[i].sleeper.load();
            const uint32_t mask = e->rest[i].mask.load();
            // Asleep with no wake on its way and none of its signals set: it
            // stays so until time moves or someone signals it.
            idle = task != nullptr && sleeper != nullptr && mask != 0 && sleeper->Resting() &&
                   (task->SetSignal(0, 0) & mask) == 0;
        }
        if (idle) return true;
        // Measured in real time, so the limit also works while the audio clock is advanced by
        // hand.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
}

void AdvanceVideoForTesting(vlVideoHandle* h, uint32_t ms, int idleTimeoutMs) {
    // The processes come to rest before time first moves. After that time goes on in single
    // milliseconds, with a rest after each, so 40 ms are 40 steps and a process due at the seventh
    // wakes there, not at the end. A wait that times out is passed over; with a limit of 1000 the
    // call can take 41 seconds.
    WaitVideoIdleForTesting(h, idleTimeoutMs);
    for (uint32_t i = 0; i < ms; ++i) {
        AdvanceAudioForTesting(1);
        WaitVideoIdleForTesting(h, idleTimeoutMs);
    }
}
