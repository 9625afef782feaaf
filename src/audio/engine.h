// The audio engine: the PCM record that samples, readers, videos and
// plug-ins share, the eight channels on which samples, musics and video
// sound play, the registration of PCM as sounds of the player's audio
// device (host/audio.h), the sound hook that counts passes in the mixer's
// context, the sound server and the streaming process, and the queue of
// finished-sound events through which the script hears of ends and loops.
//
// Threads: the main task prepares and starts channels and waits for the
// streaming process's answers; the mixer calls SoundHookFunc, which only
// counts, queues a sample's last pass or its end and hands work on (a
// message slot from a preallocated pool, a semaphore post); the sound
// server turns hook messages into events; the streaming process refills
// the music's double buffer, queueing each half once it is filled, and
// owns the MPEG decoder while a music plays.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/objectrec.h"

struct vlModule;
struct vlMusicStream;

// PCM format codes: 0 unsigned 8-bit mono, 1 unsigned 8-bit stereo, 2
// signed 8-bit mono, 3 signed 8-bit stereo, 4 signed 16-bit mono, 5 signed
// 16-bit stereo.
int32_t GetPCMFrameSize(uint32_t code);
// The code of a PCM layout; -1 for a bit depth other than 8 or 16.
int32_t PCMFormatCode(uint32_t channels, uint32_t bits, uint32_t flags);

// Flag bits of vlSampleData and vlMusicStream. Bit 0 marks 16-bit samples
// in native order (the only 16-bit order kept in memory here); the readers
// convert at the file's edge.
constexpr uint32_t kPCMNative = 1;
constexpr uint32_t kPCMSigned = 2;

struct vlSampleData {
    void* data;            // owned PCM
    uint32_t bits;         // 8 or 16
    uint32_t bytesPerFrame;
    uint32_t channels;     // 1 or 2
    uint32_t flags;
    uint32_t frames;
    uint32_t soundSlot;    // the device's sound number while registered
    uint32_t format;       // PCM format code
    uint32_t rate;         // Hz
};

// Channel states.
enum : int32_t {
    kChannelFree = 1,
    kChannelPrepared = 2,
    kChannelSample = 3,
    kChannelModule = 4,
    kChannelStream = 5,
    kChannelVideo = 6,
};

// One of the eight channels. The fields the mixer's hook writes while the
// main task may read them are atomic; the others belong to whoever holds
// the channel (the main task while it prepares, the streaming process while
// its music plays).
struct vlAudioChannel {
    std::atomic<vlSampleData*> sample;
    vlMusicStream* stream;
    vlModule* module;
    std::atomic<int32_t> state;
    vlObjectId object;
    int32_t passes;          // 0: endless
    std::atomic<int32_t> pass;
    int32_t lastPassFrames;
    int32_t lastPassMs;
    uint32_t passMs;
    int32_t startPosition;
    int32_t volume;
    std::atomic<uint64_t> passStartUs;
    int32_t halfFrames;
    int32_t soundSlot;
    std::atomic<int32_t> ending;
    void* video;
};

constexpr int kEngineChannels = 8;
extern vlAudioChannel AudioChannels[kEngineChannels];

// Finished-sound event kinds.
enum : int32_t { kSoundEventSampleEnd = 5, kSoundEventSampleLoop = 6, kSoundEventMusicEnd = 7, kSoundEventVideoEnd = 8 };

// ---------------------------------------------------------------------------
// Sample records.

// Builds a record that owns pcm (codes 2..5), registered with the device;
// 0, ERR_MEM or ERR_LOADSOUND (the record is freed, pcm is not).
int CreateSampleObject(void* pcm, uint32_t frames, uint32_t rate, uint32_t code, vlSampleData** out,
                       uint32_t* codeOut);
int CopySampleData(const vlSampleData* source, uint32_t rate, vlSampleData** out);
void FreeSampleData(vlSampleData* data);
// New PCM for a sample. When the new data cannot be registered the sample
// keeps its old data, registered as before, and pcm stays the caller's.
int ReplaceSampleData(vlSampleData* data, uint32_t code, void* pcm, uint32_t frames, uint32_t rate);
void* GetSamplePCM(vlSampleData* data);
uint32_t GetSampleFlagBit0(vlSampleData* data);

// ---------------------------------------------------------------------------
// Channels.

void ClearChannelRecord(vlAudioChannel* channel);
vlAudioChannel* AllocAudioChannel(int* index);
int IsSampleOnChannel(const vlSampleData* data);
// Prepares a sample (state 2); time -1: times passes (0 endless), else the
// sample plays for time ms. 0, ERR_NOCHANNEL or a device error.
int PlaySampleOnChannel(vlSampleData* data, vlObjectId object, uint32_t code, uint32_t byteLength, uint32_t rate,
                        int32_t volume, int32_t panning, int32_t time, int32_t times);
// Starts every prepared channel on one frame.
void StartPreparedChannels();
void StopSampleChannels(vlSampleData* data);
void SetSampleChannelParams(vlSampleData* data, int32_t rate, int32_t volume, int32_t panning);
void GetSamplePlayPosition(vlSampleData* data, int32_t* ms, int32_t* pass);

// ---------------------------------------------------------------------------
// Music engines: kind 1 a vlMusicStream, kind 2 a vlModule.

constexpr int32_t kMusicStream = 1;
constexpr int32_t kMusicModule = 2;

int IsModuleKind(int32_t kind);
int StartMusicChannel(int32_t kind, void* engine, vlObjectId object, int32_t times, int32_t resumePass,
                      int32_t volume);
int StopMusicChannel(int32_t kind, void* engine, int pause, int32_t* resumePass, int32_t* resumePosition);
int SeekMusicEngine(int32_t kind, void* engine, int32_t ms);
void SetMusicEngineVolume(int32_t kind, void* engine, int32_t volume);
int32_t ModulePosition(int32_t kind, void* engine, int32_t query, int32_t value);
void RenderModuleBlock(vlModule* module, void* buffer, int32_t frames);
// Queries 0-6; query 2 returns the name through *name (else NULL).
int64_t GetMusicInfo(int32_t query, int32_t kind, void* engine, const char** name);
void FreeMusicEngine(int32_t kind, void* engine);

// ---------------------------------------------------------------------------
// Finished-sound events.

int CreateSoundEventLock();
// Events that wait at most (as many as the sound hook's pool of messages
// holds); one more is dropped, as the general event queue drops what it
// has no room for.
constexpr size_t kMaxSoundEvents = 1024;
void QueueSoundEvent(int32_t kind, vlObjectId object, int32_t size, int32_t count, int32_t extra);
int TakeSoundEvent(int32_t* kind, vlObjectId* object, int32_t* time, int32_t* starts);
void FreeSoundEvents();
// "onsampleloop", "onsampleend", "onmusicend" or "onvideoend".
void SetSoundEventHandler(const char* name, int value);
// No handler is installed any more: nothing is queued for one.
void ClearSoundEventHandlers();
// 1 while the script has a handler for the video end installed. Any task.
int VideoEndHandlerInstalled();

// ---------------------------------------------------------------------------
// The device and its processes.

// Opens the device once; scale is the MASTERVOLUME setting. 0 or ERR_MEM,
// ERR_AHI.
int EnsureAudioOpen(int32_t scale);
int AudioDeviceOpened();
void SetAudioMasterVolume(int32_t volume);
int AllocSoundSlot();
void FreeSoundSlot(int slot);
int LoadAHISound(vlSampleData* data, uint32_t byteLength, uint32_t rate);
void UnloadAHISound(vlSampleData* data);
int CreateStreamSounds(uint32_t channels, uint32_t bits, uint32_t frames, uint32_t bytesPerFrame, const int slots[2],
                       void* buffers[2]);
void FreeStreamSounds(const int slots[2], void* buffers[2]);
void StopAudioChannel(int channel);
void SetAudioChannelParams(int channel, int32_t rate, int32_t volume, int32_t panning);
void SetAudioChannelVolume(int channel, int32_t volume);
// 128 -> 0x8000, 255 -> 0x10000, 0 -> 0, else p * 257.
int32_t MapPanning(int32_t panning);
void ResetPlayTags();
int AddChannelPlayTags(vlSampleData* data, int channel, uint32_t byteLength, uint32_t rate, int32_t volume,
                       int32_t panning);
void StartPlayTags();

int StartModuleStream(int channel);
int StartMusicStream(vlMusicStream* stream, int channel);
void StopStreamChannel(vlMusicStream* stream, int channel, int pause, int sendRequest, int32_t* pass,
                       int32_t* position);
void StopModuleChannel(vlModule* module, int channel, int pause);
int RequestStreamSeek(vlMusicStream* stream, int32_t ms);
int32_t GetMP3Position(vlMusicStream* stream);
int32_t ReadStreamBlock(vlMusicStream* stream, void* buffer, int32_t frames, int* end);

// 0, ERR_SEMAPHORE or ERR_ADDTASK.
int StartAudioTasks();
void StopAudioTasks();
int AudioTasksRunning();

// The hook the device calls with the channel that starts a sound.
void SoundHookFunc(void* user, int channel);

// Installed by their owners, NULL until then: the sound library clears its
// current music when the streaming process ends it (streaming process), and
// the video engine swaps a video's sound halves (mixer thread: allocate
// nothing, take no lock).
extern void (*ClearCurrentMusicHook)();
extern void (*SwapVideoSoundHook)(void* video);

// Tests: stops the sound server from answering (its messages pile up).
void StallSoundServerForTesting(bool stall);
// Tests on the virtual clock: advances it by ms, one millisecond at a time,
// and after each waits until the mixer, the streaming process and the sound
// server have done what that millisecond brought.
void AdvanceAudioForTesting(uint32_t ms);
// Tests: free messages of the hook's pool.
int HookMessagesFreeForTesting();
// Benchmarks: the delays (ns) from the hook's refill request to the filled
// half, of the last refills (up to 4096), oldest first.
size_t RefillDelaysForBench(uint64_t* out, size_t max);
