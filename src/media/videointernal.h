// The engine record the video engine's files share with the processes,
// and the internal operations between them.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/videoengine.h"
#include "host/task.h"
#include "pixel/format.h"
#include "platform/process.h"
#include "vlplugin.h"

struct vlAudioChannel;
struct vlPluginInfo;
namespace vlhost {
struct TimerRequest;
class MsgPort;
}  // namespace vlhost

struct vlVideoDriverOps {
    vlOpenVideoFunc open;
    vlCloseVideoFunc close;
    vlNextPacketFunc next;
    vlFreePacketFunc freePacket;
    vlDecodeVideoFrameFunc decodeVideo;
    vlDecodeAudioFrameFunc decodeAudio;
    vlSeekVideoFunc seek;
    vlFlushVideoFunc flushAudio, flushVideo;
    vlGetVideoFramesFunc frames;
    vlGetVideoFormatFunc format;
    vlSeekKeyFrameFunc seekKeyFrame;  // NULL: pictures are counted from the start
};

struct vlVideoDriver {
    vlPluginInfo* plugin;  // NULL for the CDXL driver
    void* stream;
    int32_t kind;          // 0 plug-in, 1 CDXL
    vlVideoDriverOps ops;
};

// A queued packet; data NULL marks a flush.
struct vlPacketNode {
    vlPacketNode* next;
    void* data;
    int32_t size;
    double time;
};

struct vlPacketQueue {
    vlPacketNode* head;
    vlPacketNode* tail;
    std::atomic<int32_t> bytes;
    vlSemaphore* lock;
    vlSignal* signal;  // the consumer's
};

struct vlFrameSlot {
    uint32_t* argb;     // kind 0
    vlBitMap* bitmap;   // kind 1
    int32_t rowLength;  // pixels
    // When it is due (engine time base); a seek makes it due at once while
    // the refresh process waits for it.
    std::atomic<double> target;
    double pts;
    int32_t position;
};

// How a video process sleeps: as the default sleeper, and it tells whether
// it sleeps with no wake pending (the tests' idle check).
// Waking takes no lock (a POSIX semaphore), so the audio device's sound
// hook may wake the audio feeder.
class vlRestSleeper final : public vlhost::Sleeper {
public:
    vlRestSleeper();
    ~vlRestSleeper() override;
    void Sleep() override;
    void Wake() override;
    bool Resting();

private:
    sem_t sem_;
    std::atomic<bool> sleeping_{false};
    std::atomic<uint64_t> wakes_{0}, taken_{0};
};

// What a process waits on, for the tests' idle check.
struct vlVideoRest {
    std::atomic<vlhost::Task*> task;
    std::atomic<vlRestSleeper*> sleeper;
    std::atomic<uint32_t> mask;  // the signals it waits for, 0 while it runs
};

constexpr int32_t kVideoAudioBufferBytes = 262144;
constexpr int32_t kVideoFramesPerHalf = 1024;
constexpr int32_t kAudioQueueLimit = 81920;
constexpr int32_t kVideoQueueLimit = 1310720;
constexpr int32_t kRowPad = 64;  // extra pixels per row of picture buffers

struct vlVideoEngine {
    vlVideoDriver driver;
    vlVideoEngine* nextEngine;  // the list of opened engines
    vlVideoHandle* handle;

    int32_t x, y, sourceWidth, sourceHeight, outputWidth, outputHeight;
    int32_t duration, audioChannels, audioRate;
    uint8_t* planes[3];
    int32_t pitches[3];

    vlPacketQueue audioQueue, videoQueue;

    // Clocks, seconds on the system time base. The video decoder owns the
    // frame timer, the video clock and the delays; the refresh process
    // writes what is on screen.
    double frameTimer, lastPts, frameDuration, lastDelay;
    std::atomic<double> videoClock;
    std::atomic<double> timeOnScreen, drift;
    std::atomic<int32_t> positionOnScreen;

    vlFrameSlot slots[2];
    std::atomic<int32_t> ready;
    int32_t readIndex, writeIndex;
    vlSemaphore* ringLock;
    vlSignal* ringSignal;
    vlSignal* refreshSignal;
    vlSignal* dueSignal;  // the refresh process's: the ring's due times changed
    uint32_t* rgbBuffer;

    vlChildProcess* reader;
    vlChildProcess* decoder;
    vlChildProcess* refresh;
    vlChildProcess* feeder;
    vlhost::MsgPort* mainPort;  // the main task's port while it plays
    std::atomic<int32_t> refreshWaits;
    vlVideoRest rest[4];

    // Sound.
    vlAudioChannel* channel;
    int32_t channelIndex;
    // The half the audio feeder fills next, and the half the channel plays
    // (-1 before it starts); both written by the sound hook after the start.
    std::atomic<int32_t> half, playing;
    int soundSlots[2];
    void* halves[2];
    int32_t halvesLoaded;
    std::atomic<vlhost::Task*> feederTask;
    int32_t framesPerHalf, bytesPerFrame;
    void* audioPacket;
    int32_t packetUsedUp;
    std::atomic<int32_t> audioRead, audioFill;
    std::atomic<double> audioClock;
    uint8_t* audioBuffer;
    vlSignal* audioSignal;
    std::atomic<int32_t> soundStarted;
    // What the channel plays: each half's media time at its start and the
    // seconds of sound it holds (filled by the feeder), and the half the
    // hook last started with the time it started (microseconds << 1 | half).
    std::atomic<double> halfMedia[2], halfSeconds[2];
    std::atomic<uint64_t> halfStarted;
    double fedMedia;  // the feeder's: media time at the end of what it fed
    // The feeder has fed all the sound of the stream (silence after it).
    std::atomic<int32_t> audioDrained;
    int32_t silence;  // the feeder's: what the audio buffer holds (0 sound, 1 and 2 as Silence)
    // Set before the channel is silenced: the hook then swaps nothing.
    std::atomic<int32_t> silenced;
    // Orders the feeder's start and queueing of a half after the check of
    // silenced against silencing: a half handed over just after the
    // channel was stopped played on after the stop or the end.
    std::mutex soundLock;
    // The audio decode failed for good: the channel is silent, the reader
    // frees sound packets unread and the clock follows the system time.
    std::atomic<int32_t> audioDead;

    uint32_t faultyDts, faultyPts;
    double lastPtsGuess, lastDtsGuess;
    std::atomic<float> skipThreshold;
    float skipAccumulator;

    vlDisplay* display;
    // The frame slots' storage, the planes the driver decodes into, the
    // output size, the pause snapshot, the still and the scale tables: the
    // decoder decodes and stores under it, the main task remakes, redraws
    // and seeks a paused or ended video under it.
    vlSemaphore* pictureLock;
    // Counts the main task's decodes at a seek's target (under the picture
    // lock): a picture the decoder decoded before one of them is not stored.
    uint32_t picturesShownAtSeeks;
    std::atomic<int32_t> paused, pauseRequest;
    uint32_t* pauseSnapshot;
    int32_t pauseRowLength;
    uint32_t* still;
    int32_t stillWidth, stillHeight, stillRowLength;

    int32_t pendingStartValid;
    int64_t pendingStart;
    std::atomic<int64_t> seekTarget;
    std::atomic<int32_t> seekRequest, seekState, audioFlushState;
    std::atomic<int32_t> showing, endOfStream, ended;
    std::atomic<uint32_t> endPosition;
    vlObjectId owner;

    int64_t fileSize;
    std::atomic<int32_t> lastShown;
    vlSemaphore* outputLock;
    std::atomic<int32_t> suppressed;
    int32_t pausePositionValid;
    uint32_t pausePosition, stopPosition;
    int32_t volume;
    std::atomic<int32_t> endedAtEndOfStream;  // the last run reached the end
    double lastShownTime;

    int32_t byteSeeking, bytesPerSecond, rgb, noAudio;
    // This run plays the stream's sound: it has one and sound is not off
    // (NOSOUND). Set by VideoPlay before the processes start.
    int32_t playSound;
    int32_t outputKind;
    int32_t seekable;
    std::atomic<int32_t> smooth;  // set by a resize while the decoder scales
    uint8_t* scratch;  // YUV at source size before smooth scaling
    size_t scratchBytes;
    int32_t colCapacity, rowCapacity;
    int32_t* tables[4];

    // Serialises the driver's reading and seeking: the reader's NextPacket
    // and SeekVideo, and the main task's seek of a paused or ended video.
    vlSemaphore* driverLock;
    // The play state the display code sees (kVideo*), and the one a
    // suspension saved.
    std::atomic<int32_t> state, savedState;

    // Grabbing and dumping (videograb.cpp), main task only: the grab
    // buffer (ARGB at source size, rows of source width + kRowPad words,
    // made by the first grab), the pictures decoded since the last rewind,
    // grabRewind (a play moved the stream since: rewind before the next
    // grab) and streamMoved (a grab or a dump left the stream elsewhere:
    // the next play starts from the beginning); grabHeld: the buffer holds
    // picture grabCount - 1, with grabRow words a row.
    uint32_t* grabBuffer;
    int32_t grabCount, grabRow, grabHeld;
    int32_t grabRewind, streamMoved;
};

// videoengine.cpp
double TimeNowSeconds();
void FlushPacketQueue(vlVideoEngine* e, vlPacketQueue* q);
void FreePacketData(vlVideoEngine* e, void* data);
void StoreVideoFrame(vlFrameSlot* slot, vlVideoEngine* e, int swap);
int AllocFrameSlots(vlVideoEngine* e);
void FreeFrameSlots(vlVideoEngine* e);
// Cuts the video's rectangle to bound; false when nothing is visible.
bool ClipVideoRect(const vlVideoEngine* e, int32_t boundWidth, int32_t boundHeight, int32_t* sx, int32_t* sy,
                   int32_t* dx, int32_t* dy, int32_t* width, int32_t* height);
// Decodes a picture packet into *info; 0 when the driver gave a picture
// the engine can read. An RGB driver writes into rgbBuffer (rows of source
// width + kRowPad words; plane 0 is preset to it) and must leave plane 0
// there with a pitch of whole words, from a row of the picture to a row of
// the buffer; a YUV driver gives three planes, with pitches of at least a
// row (half a row for the chroma planes). Any other picture is refused as
// a decode that failed, and the planes and pitches are as before it.
int DecodeVideoPicture(vlVideoEngine* e, void* data, uint32_t* rgbBuffer, vlVideoFrameInfo* info);
// The current picture as ARGB words at source size.
void SnapshotPicture(vlVideoEngine* e, uint32_t* to, int32_t* rowLength);
// Takes the engine's nodes out of the display's pending video frames.
void RemoveVideoFrames(vlVideoEngine* e);
// Rewinds the driver's stream to its start and flushes its decoders.
void FlushVideoStream(vlVideoEngine* e);
// The decoder's YUV picture into dst (any format), at the destination size.
void ConvertVideoFrame(vlVideoEngine* e, void* dst, int32_t dw, int32_t dh, int32_t dstRow, vlPixelFormat format,
                       int32_t bpp);

// videoprocs.cpp
void VideoDecoderProcess();   // the reader
void VideoServerProcess();    // the video decoder
void AudioServerProcess();    // the audio feeder
void VideoRefreshProcess();   // pacing
constexpr int kFeederRest = 3;
double MasterClock(vlVideoEngine* e);

// videooutput.cpp
int OpenVideoOverlay(vlVideoEngine* e, vlDisplay* display);
void VideoShowFrame(vlFrameSlot* slot, vlVideoEngine* e, int deferred);
int AllocVideoSound(vlVideoEngine* e);
void FreeVideoSound(vlVideoEngine* e);
void StartVideoSound(vlVideoEngine* e);
void QueueVideoSound(vlVideoEngine* e, int half);
void SwapVideoSoundBuffer(void* engine);
void SilenceVideoSound(vlVideoEngine* e);
void SetVideoSoundVolume(vlVideoEngine* e, int32_t volume);

// The engine list (videoengine.cpp), under its lock.
void LockVideoList();
void UnlockVideoList();
vlVideoEngine* FirstVideoEngine();
