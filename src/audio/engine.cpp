/*
 * Plays samples, streamed music and modules through a host mixer that calls back when a channel
 * moves on to its next sound. The main task fills a channel record and starts it; the callback
 * counts sample passes and asks for music halves; a streaming process fills those halves under
 * musicMutex; a sound server turns messages from the other two into queued events for the main
 * task. A channel's state decides which of them acts on it. StartAudioTasks has to succeed before
 * music can start, because requests to the streaming process are refused without it.
 */
#include "audio/engine.h"

#include <semaphore.h>
#include <time.h>

#include <strings.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "audio/modplayer.h"
#include "audio/stream.h"
#include "host/audio.h"
#include "host/task.h"
#include "host/timer.h"
#include "platform/process.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// Shared by the main task, the hook and the streaming process without one common lock. The hook
// goes by state: it counts passes for kChannelSample, asks for refills for kChannelStream and
// kChannelModule, and leaves kChannelPrepared alone.
vlAudioChannel AudioChannels[kEngineChannels];

// The sound library clears its current music when the streaming process
// ends it, and the video engine swaps a video's sound halves; both install
// themselves here.
void (*ClearCurrentMusicHook)() = nullptr;
void (*SwapVideoSoundHook)(void* video) = nullptr;

namespace {

// ---------------------------------------------------------------------------
// Messages from the hook and the streaming process to the sound server:
// two preallocated pools, each with a free list that only its producer
// touches, and two single-producer rings (to the server and back), so the
// hook neither allocates nor locks.

struct SoundMsg {
    // For kinds 0 and 1, count is the pass number, size the length of a pass in milliseconds and
    // extra that of the last pass. A music end sends 0 for the three.
    int32_t kind;  // 0 sample loop, 1 sample end, 2 music end
    vlObjectId object;
    int32_t count;
    int32_t size;
    int32_t extra;
};

// Size of a pool and of its rings alike: a ring has room for every index of its pool, so
// PostMessage can ignore what Push returns. As a power of two it divides 2^32, which keeps the
// ring positions right when the counters wrap.
constexpr uint32_t kPoolMessages = 1024;

class Ring {
public:
    // For the one producer. The counters are never reduced, so tail minus head is the fill level:
    // tail 1030 and head 6 give 1024, which is full. The item is written before the release store
    // of tail, so a consumer that sees the new tail sees the item too.
    bool Push(uint16_t v) {
        uint32_t t = tail_.load(std::memory_order_relaxed);
        if (t - head_.load(std::memory_order_acquire) >= kPoolMessages) return false;
        items_[t % kPoolMessages] = v;
        tail_.store(t + 1, std::memory_order_release);
        return true;
    }
    // For the one consumer. The item is read before head moves on, since the store to head lets
    // the producer overwrite that place.
    bool Pop(uint16_t* v) {
        uint32_t h = head_.load(std::memory_order_relaxed);
        if (h == tail_.load(std::memory_order_acquire)) return false;
        *v = items_[h % kPoolMessages];
        head_.store(h + 1, std::memory_order_release);
        return true;
    }
    bool Empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }
    void Reset() {
        head_ = 0;
        tail_ = 0;
    }

private:
    std::atomic<uint32_t> head_{0}, tail_{0};
    uint16_t items_[kPoolMessages] = {};
};

// An index travels from freeList through sent to the server, and through returned back to
// freeList, so one side at a time owns the message it names.
struct MsgPool {
    SoundMsg messages[kPoolMessages];
    uint16_t freeList[kPoolMessages];
    uint32_t freeCount = 0;
    Ring sent;      // producer -> server
    Ring returned;  // server -> producer

    void Reset() {
        // Filled backwards, as the list is used from its end: freeList[1023] is 0, so message 0 is
        // taken first.
        for (uint32_t i = 0; i < kPoolMessages; ++i) freeList[i] = static_cast<uint16_t>(kPoolMessages - 1 - i);
        freeCount = kPoolMessages;
        sent.Reset();
        returned.Reset();
    }
};

MsgPool poolA;  // the sound hook's
MsgPool poolB;  // the streaming process's

// Atomic because SetSoundEventHandler changes them while the hook and the streaming process read
// them without a lock.
std::atomic<int> eventFlags[4];  // onsampleloop, onsampleend, onmusicend, onvideoend

// ---------------------------------------------------------------------------
// The event queue.

struct EventNode {
    EventNode* next;
    int32_t kind;
    vlObjectId object;
    int32_t time;
    int32_t starts;
};

std::mutex eventMutex;
EventNode* eventHead = nullptr;
// Null exactly when eventHead is null. Both pointers and the count change together under
// eventMutex.
EventNode* eventTail = nullptr;
size_t eventCount = 0;

// ---------------------------------------------------------------------------
// Device state.

bool deviceOpen = false;
int32_t fullMaster = 0;
bool masterSet = false;
std::mutex slotMutex;
bool slotUsed[vlhost::kAudioSounds];

// Starts gathered by AddChannelPlayTags until StartPlayTags hands them to the mixer in a single
// call.
vlhost::AudioStart playTags[kEngineChannels];
int playTagCount = 0;

// The music double buffer: halves A (slot 1) and B (slot 2). The hook
// writes which half the channel plays (-1 before its start) and which one
// the streaming process fills next.
constexpr int kMusicSlots[2] = {1, 2};
// One pair for the whole engine, so a music must be stopped before the next one starts:
// CreateStreamSounds overwrites the pointers without freeing what they held.
void* musicBuffers[2] = {nullptr, nullptr};
std::atomic<int> musicHalf{0};
// The initial -1 matches neither half, so the start of half 0 counts as a change and brings the
// first refill request, for half 1.
std::atomic<int> musicPlaying{-1};
// Held while a music's channel is started, stopped or ended, by the main
// task and the streaming process (never by the hook).
std::mutex musicMutex;

// ---------------------------------------------------------------------------
// The processes.

struct StreamRequest {
    // 0 starts a channel, 1 stops and 2 pauses a music, 4 ends the process, 5 seeks to a frame, 8
    // asks for the MP3 time, 9 reads a block.
    int32_t code;
    void* subject;
    intptr_t argument;
    int32_t result;
    // Guarded by requestMutex. Once it is true the sender may return, and a request on its stack
    // is gone.
    bool done;
};

struct ReadBlock {
    void* buffer;
    int32_t frames;
    int32_t result;
    int end;
};

struct Processes {
    bool running = false;
    std::thread server;
    std::thread streaming;
    sem_t serverSem;
    sem_t streamSem;
    std::atomic<bool> serverQuit{false};
    std::atomic<bool> serverStalled{false};
    // Covers the time between a message leaving its ring and its event being queued, when the
    // empty ring alone would look like finished work to AdvanceAudioForTesting.
    std::atomic<bool> serverBusy{false};
    // Set by the hook, cleared by the streaming process. Two requests that come before the process
    // wakes merge into one, for the half musicHalf then names.
    std::atomic<bool> refill{false};
    std::atomic<bool> streamBusy{false};
    std::mutex requestMutex;
    std::condition_variable requestDone;
    std::deque<StreamRequest*> requests;
    // When the hook last asked for a refill (steady clock, ns), and the
    // delays of the last refills until their half was filled.
    std::atomic<uint64_t> refillAskedNs{0};
    uint64_t refillDelays[4096] = {};
    std::atomic<uint32_t> refillCount{0};
    // The streaming process's own.
    vlAudioChannel* current = nullptr;
    // 1: the last audio is in the half just filled; 2: that half plays and
    // silence follows it.
    int ended = 0;
};

Processes procs;

// The semaphores outlive the processes: the hook may still post to them
// between the processes' end and the device's close.
void InitSemaphores() {
    // The static initialiser runs once, so later calls leave the semaphores and their counts as
    // they are.
    static bool done = [] {
        sem_init(&procs.serverSem, 0, 0);
        sem_init(&procs.streamSem, 0, 0);
        return true;
    }();
    (void)done;
}

uint64_t SteadyNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Called by the hook for poolA and by the streaming process for poolB. It first takes back the
// indexes the server has finished with, so a free list that ran empty recovers as soon as the
// server catches up.
void PostMessage(MsgPool& pool, int32_t kind, vlObjectId object, int32_t count, int32_t size, int32_t extra) {
    uint16_t index;
    while (pool.returned.Pop(&index)) pool.freeList[pool.freeCount++] = index;
    if (pool.freeCount == 0) return;  // the server is behind: the event is lost
    index = pool.freeList[--pool.freeCount];
    pool.messages[index] = SoundMsg{kind, object, count, size, extra};
    // The message is complete before its index is pushed, because the push is what makes it
    // visible to the server. The semaphore is posted last, so the server wakes to a message
    // already in the ring.
    pool.sent.Push(index);
    sem_post(&procs.serverSem);
}

void ServeMessages(MsgPool& pool) {
    uint16_t index;
    while (pool.sent.Pop(&index)) {
        const SoundMsg& m = pool.messages[index];
        int32_t kind = m.kind == 0 ? kSoundEventSampleLoop : m.kind == 1 ? kSoundEventSampleEnd : kSoundEventMusicEnd;
        QueueSoundEvent(kind, m.object, m.size, m.count, m.extra);
        // Comes after the event is queued, so the main task finds it on waking.
        SignalMainTask();
        // Has to be last: from here on the producer may overwrite the message m refers to.
        pool.returned.Push(index);
    }
}

void ServerThread(void*) {
    vlhost::BoostCurrentPriority();
    for (;;) {
        // Set before a message is popped, so a watcher that finds the rings empty and then reads
        // this flag cannot miss one still being served.
        procs.serverBusy = true;
        if (procs.serverQuit) break;
        if (!procs.serverStalled) {
            ServeMessages(poolA);
            ServeMessages(poolB);
        }
        // A post that arrives between this line and the wait stays in the semaphore's count, so
        // sem_wait returns at once and the new message is served.
        procs.serverBusy = false;
        sem_wait(&procs.serverSem);
    }
    procs.serverBusy = false;
}

uint32_t SoundType(uint32_t channels, uint32_t bits) {
    if (channels == 2) return bits == 16 ? vlhost::kSoundStereo16 : vlhost::kSoundStereo8;
    return bits == 16 ? vlhost::kSoundMono16 : vlhost::kSoundMono8;
}

// Fills one half completely, with audio or with silence after it. A module is rendered straight
// through and does not end here; a stream may start over within the half, so its passes join
// without a gap. Called with musicMutex held.
void FillHalf(vlAudioChannel* ch, int half) {
    uint8_t* buffer = static_cast<uint8_t*>(musicBuffers[half]);
    if (buffer == nullptr) return;
    if (ch->state == kChannelModule) {
        RenderModuleBlock(ch->module, buffer, ch->halfFrames);
        return;
    }
    vlMusicStream* s = ch->stream;
    uint32_t bpf = s->bytesPerFrame;
    int end = 0;
    int32_t n = ReadMusicPCM(s, buffer, ch->halfFrames, &end);
    // With 1764 frames wanted and 1000 left in the stream, pass 1 of 2 becomes pass 2, the reader
    // goes back to frame 0 and the missing 764 frames are read behind the first 1000. With passes
    // 0 this repeats without limit. A short read that is not the stream's end leaves the loop and
    // is padded below.
    while (n < ch->halfFrames) {
        if (!end) break;
        if (ch->passes != 0 && ch->pass == ch->passes) {
            procs.ended = 1;
            break;
        }
        ch->pass.fetch_add(1);
        SeekStreamReader(s, 0);
        end = 0;
        int32_t got = ReadMusicPCM(s, buffer + static_cast<size_t>(n) * bpf, ch->halfFrames - n, &end);
        if (got <= 0) break;  // an empty stream cannot fill a half
        n += got;
    }
    if (n < ch->halfFrames) std::memset(buffer + static_cast<size_t>(n) * bpf, 0, static_cast<size_t>(ch->halfFrames - n) * bpf);
}

// Stops a music stream's channel the way a stop request does, without the
// request: the streaming process's end of a music. musicMutex held.
void EndStreamChannelLocked(vlAudioChannel* ch) {
    int index = static_cast<int>(ch - AudioChannels);
    vlMusicStream* s = ch->stream;
    // The channel stops before its buffers are freed, since the mixer reads from them while it
    // plays.
    vlhost::AudioStopChannel(index);
    FreeStreamSounds(kMusicSlots, musicBuffers);
    s->position = 0;
    SeekStreamReader(s, 0);
    ClearChannelRecord(ch);
}

// A filled half goes behind the half now playing. The device's lock, which
// the mixer holds while it mixes, orders the half's bytes before every
// block that reads them; a half is never handed over before it is filled,
// so the mixer never reads one being written. Were the refill late, the
// half now playing repeats until this one follows.
void QueueHalf(vlAudioChannel* ch, int half) {
    vlhost::AudioSetSound(static_cast<int>(ch - AudioChannels), kMusicSlots[half], 0, 0, false);
}

// Serves the half named by musicHalf. Suppose the last audio lands in half A: filling it sets
// ended to 1. When A starts, B is made silent and ended becomes 2. When B starts, A has played to
// its end, and the channel is closed. A request that is left over after a stop finds no current
// music and does nothing.
void Refill() {
    std::lock_guard<std::mutex> lock(musicMutex);
    vlAudioChannel* ch = procs.current;
    if (ch == nullptr) return;
    int half = musicHalf.load();
    if (ch->state == kChannelStream && procs.ended == 1) {
        // The half holding the last audio has just started: the half after
        // it is silence, and the end is reported when that one starts.
        std::memset(musicBuffers[half], 0, static_cast<size_t>(ch->halfFrames) * ch->stream->bytesPerFrame);
        QueueHalf(ch, half);
        procs.ended = 2;
        return;
    }
    if (ch->state == kChannelStream && procs.ended == 2) {
        if (musicBuffers[half] != nullptr)
            std::memset(musicBuffers[half], 0, static_cast<size_t>(ch->halfFrames) * ch->stream->bytesPerFrame);
        // The channel lets go of the stream before the music stops being
        // the current one: from then on the main task may free the music
        // (at shut-down, say) without waiting for this process.
        const vlObjectId object = ch->object;
        EndStreamChannelLocked(ch);
        procs.current = nullptr;
        if (ClearCurrentMusicHook != nullptr) ClearCurrentMusicHook();
        // Sent for a flag of exactly 1, whereas the sample events go out for any nonzero value.
        // The saved object is used because ending the channel has cleared its record.
        if (eventFlags[2] == 1) PostMessage(poolB, 2, object, 0, 0, 0);
        return;
    }
    FillHalf(ch, half);
    QueueHalf(ch, half);
}

// Fills half 0 and starts the channel on it alone; half 1 follows when the hook sees half 0 begin.
// The half variables are reset before AudioPlay, because the hook writes them from then on.
void StartCurrent(vlAudioChannel* ch) {
    std::lock_guard<std::mutex> lock(musicMutex);
    musicHalf = 0;
    musicPlaying = -1;
    procs.ended = 0;
    if (ch->state == kChannelModule) {
        RenderModuleBlock(ch->module, musicBuffers[0], ch->halfFrames);
    } else {
        int end = 0;
        uint32_t bpf = ch->stream->bytesPerFrame;
        int32_t n = ReadMusicPCM(ch->stream, musicBuffers[0], ch->halfFrames, &end);
        // A short read is padded with silence. A negative count is taken as 0, so the offset
        // cannot point before the buffer.
        if (n < ch->halfFrames)
            std::memset(static_cast<uint8_t*>(musicBuffers[0]) + static_cast<size_t>(std::max(n, 0)) * bpf, 0,
                        static_cast<size_t>(ch->halfFrames - std::max(n, 0)) * bpf);
    }
    procs.current = ch;
    vlhost::AudioStart start{};
    start.channel = static_cast<int>(ch - AudioChannels);
    start.frequency = ch->state == kChannelModule ? 48000u : ch->stream->rate;
    // The mixer's volume scale is 1024 times finer: 64 becomes 0x10000.
    start.volume = ch->volume << 10;
    start.panning = 0x8000;
    start.slot = kMusicSlots[0];
    // No follower is named, so this half repeats until Refill queues the other one.
    start.nextSlot = -1;
    vlhost::AudioPlay(&start, 1);
}

// Runs on the streaming process. The codes that need musicMutex take it here or in StartCurrent,
// and it is not recursive, so the caller must not hold it. Code 4 does nothing here because
// StreamingThread acts on it.
void ServeRequest(StreamRequest* r) {
    switch (r->code) {
        case 0:
            StartCurrent(static_cast<vlAudioChannel*>(r->subject));
            break;
        case 1:
        case 2: {
            std::lock_guard<std::mutex> lock(musicMutex);
            // From here on Refill returns early, which lets the sender stop the channel and free
            // the buffers once it has its answer. What sets a pause apart from a stop is done on
            // the sender's side.
            procs.current = nullptr;
            break;
        }
        case 5: {
            std::lock_guard<std::mutex> lock(musicMutex);
            SeekStreamReader(static_cast<vlMusicStream*>(r->subject), static_cast<uint32_t>(r->argument));
            break;
        }
        case 8:
            r->argument = Mp3TimeMs(static_cast<vlMusicStream*>(r->subject));
            break;
        case 9: {
            auto* b = reinterpret_cast<ReadBlock*>(r->argument);
            std::lock_guard<std::mutex> lock(musicMutex);
            b->result = ReadMusicPCM(static_cast<vlMusicStream*>(r->subject), b->buffer, b->frames, &b->end);
            break;
        }
        default:
            break;
    }
}

// A wake-up serves the pending refill first, as the mixer is about to need that half, and then
// empties the request queue. Since the outer loop looks at both, one semaphore is enough for the
// two kinds of work.
void StreamingThread(void*) {
    vlhost::BoostCurrentPriority();
    bool quit = false;
    while (!quit) {
        // Set before refill is cleared, so AdvanceAudioForTesting, which reads refill first,
        // cannot find both false while a refill is under way.
        procs.streamBusy = true;
        if (procs.refill.exchange(false)) {
            Refill();
            uint32_t n = procs.refillCount.load(std::memory_order_relaxed);
            procs.refillDelays[n % 4096] = SteadyNs() - procs.refillAskedNs.load();
            // The count is released after the delay is stored, so a reader that sees n + 1 also
            // sees entry n.
            procs.refillCount.store(n + 1, std::memory_order_release);
        }
        for (;;) {
            StreamRequest* r = nullptr;
            {
                std::lock_guard<std::mutex> lock(procs.requestMutex);
                if (procs.requests.empty()) break;
                r = procs.requests.front();
                procs.requests.pop_front();
            }
            if (r->code == 4) quit = true;
            ServeRequest(r);
            {
                std::lock_guard<std::mutex> lock(procs.requestMutex);
                // Set under the mutex so the sender cannot test it, miss the change and then sleep
                // through the notification. Nothing may touch r after this block, which is why its
                // code was read earlier.
                r->done = true;
            }
            procs.requestDone.notify_all();
        }
        procs.streamBusy = false;
        if (!quit) sem_wait(&procs.streamSem);
    }
    std::lock_guard<std::mutex> lock(musicMutex);
    procs.current = nullptr;
}

// Sends a request to the streaming process and waits for its answer.
int SendRequest(StreamRequest* r) {
    // The caller must not hold musicMutex, which the streaming process may need before it can
    // answer, and must not be that process itself; either way the wait would not end. Without the
    // processes nothing is queued and an error comes back.
    if (!procs.running) return ERR_TASKSETUP;
    r->done = false;
    {
        std::lock_guard<std::mutex> lock(procs.requestMutex);
        procs.requests.push_back(r);
    }
    sem_post(&procs.streamSem);
    std::unique_lock<std::mutex> lock(procs.requestMutex);
    procs.requestDone.wait(lock, [&] { return r->done; });
    return 0;
}

// The streaming process clears a music's channel when the music ends, so
// the look-up holds the music lock.
vlAudioChannel* ChannelOfEngine(int32_t kind, void* engine) {
    // The lock is released before the caller uses the pointer, so the music may have ended by
    // then; StopStreamChannel checks the record again for that reason.
    std::lock_guard<std::mutex> lock(musicMutex);
    for (auto& c : AudioChannels) {
        int32_t st = c.state;
        if (kind == kMusicStream && st == kChannelStream && c.stream == engine) return &c;
        if (kind == kMusicModule && st == kChannelModule && c.module == engine) return &c;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// PCM formats and sample records.

int32_t GetPCMFrameSize(uint32_t code) {
    // Bytes per frame by format code: 0 and 1 are unsigned 8-bit mono and stereo, 2 and 3 the
    // signed pair, 4 and 5 are 16-bit mono and stereo. An unknown code gives 0.
    static const int32_t sizes[6] = {1, 2, 1, 2, 2, 4};
    return code <= 5 ? sizes[code] : 0;
}

int32_t PCMFormatCode(uint32_t channels, uint32_t bits, uint32_t flags) {
    // flags & 2 is 0 or 2 and so picks the unsigned or the signed pair; stereo adds 1. Signed
    // stereo is 2 + 1 = 3.
    if (bits == 8) return channels == 2 ? static_cast<int32_t>((flags & 2) + 1) : static_cast<int32_t>(flags & 2);
    if (bits == 16) return channels == 2 ? 5 : 4;
    return -1;
}

// On success the new object owns pcm, and FreeSampleData will free it. On an error only the object
// is released and pcm remains the caller's.
int CreateSampleObject(void* pcm, uint32_t frames, uint32_t rate, uint32_t code, vlSampleData** out,
                       uint32_t* codeOut) {
    // Unsigned (0, 1) or unknown codes would be played as the wrong layout,
    // reading past the PCM: they cannot be registered.
    if (code < 2 || code > 5) return ERR_LOADSOUND;
    auto* d = static_cast<vlSampleData*>(std::calloc(1, sizeof(vlSampleData)));
    if (d == nullptr) return ERR_MEM;
    d->data = pcm;
    if (code == 2 || code == 3) {
        d->bits = 8;
        d->flags |= kPCMSigned;
    } else {
        d->bits = 16;
        d->flags |= kPCMSigned | kPCMNative;
    }
    d->channels = (code == 3 || code == 5) ? 2 : 1;
    d->bytesPerFrame = static_cast<uint32_t>(GetPCMFrameSize(code));
    d->frames = frames;
    d->rate = rate;
    d->format = code;
    int err = LoadAHISound(d, d->bytesPerFrame * frames, rate);
    if (err != 0) {
        std::free(d);
        return err;
    }
    *out = d;
    if (codeOut != nullptr) *codeOut = code;
    return 0;
}

// Makes an independent sample with its own PCM and its own sound slot. The rate is the caller's,
// and the audio is not resampled to fit it.
int CopySampleData(const vlSampleData* source, uint32_t rate, vlSampleData** out) {
    auto* d = static_cast<vlSampleData*>(std::calloc(1, sizeof(vlSampleData)));
    if (d == nullptr) return ERR_MEM;
    *d = *source;
    d->rate = rate;
    size_t bytes = static_cast<size_t>(source->bytesPerFrame) * source->frames;
    d->data = std::malloc(bytes == 0 ? 1 : bytes);
    if (d->data == nullptr) {
        std::free(d);
        return ERR_MEM;
    }
    if (bytes != 0) std::memcpy(d->data, source->data, bytes);
    int err = LoadAHISound(d, static_cast<uint32_t>(bytes), rate);
    if (err != 0) {
        // Freed by hand and not through FreeSampleData: the record was copied whole, so its
        // soundSlot still names the source's slot, which must stay loaded.
        std::free(d->data);
        std::free(d);
        return err;
    }
    *out = d;
    return 0;
}

void FreeSampleData(vlSampleData* data) {
    // The check matters beyond the frees: StopSampleChannels takes null to mean every playing
    // sample.
    if (data == nullptr) return;
    // A channel left holding the sample would never be freed again.
    StopSampleChannels(data);
    UnloadAHISound(data);
    std::free(data->data);
    std::free(data);
}

// Puts new PCM into an existing object, so pointers to the object stay valid. It takes ownership
// of pcm on success only. Old and new sound are registered side by side for a moment, so one free
// slot is needed.
int ReplaceSampleData(vlSampleData* data, uint32_t code, void* pcm, uint32_t frames, uint32_t rate) {
    if (code < 2 || code > 5) return ERR_LOADSOUND;
    vlSampleData fresh = *data;
    fresh.data = pcm;
    fresh.frames = frames;
    fresh.rate = rate;
    fresh.format = code;
    fresh.bits = (code == 2 || code == 3) ? 8 : 16;
    fresh.flags = fresh.bits == 8 ? kPCMSigned : kPCMSigned | kPCMNative;
    fresh.channels = (code == 3 || code == 5) ? 2 : 1;
    fresh.bytesPerFrame = static_cast<uint32_t>(GetPCMFrameSize(code));
    // The new data is registered before the old is let go, so a refusal
    // leaves the sample as it was.
    int err = LoadAHISound(&fresh, fresh.bytesPerFrame * frames, rate);
    if (err != 0) return err;
    StopSampleChannels(data);
    UnloadAHISound(data);
    std::free(data->data);
    *data = fresh;
    return 0;
}

void* GetSamplePCM(vlSampleData* data) { return data->data; }
uint32_t GetSampleFlagBit0(vlSampleData* data) { return data->flags & 1; }

// ---------------------------------------------------------------------------
// Channels.

void ClearChannelRecord(vlAudioChannel* c) {
    c->sample = nullptr;
    c->stream = nullptr;
    c->module = nullptr;
    c->object = vlObjectId{0, nullptr};
    c->passes = 0;
    c->pass = 0;
    c->lastPassFrames = 0;
    c->lastPassMs = 0;
    c->passMs = 0;
    c->startPosition = 0;
    c->volume = 0;
    c->passStartUs = 0;
    c->halfFrames = 0;
    c->soundSlot = 0;
    c->ending = 0;
    c->video = nullptr;
    // State goes last, because the hook and AllocAudioChannel look at it first: a record that
    // reads as free has its other fields already reset.
    c->state = kChannelFree;
}

// Does not reserve the channel. It stays free until the caller sets its state, and a second call
// before that returns the same one.
vlAudioChannel* AllocAudioChannel(int* index) {
    for (int i = 0; i < kEngineChannels; ++i) {
        if (AudioChannels[i].state == kChannelFree) {
            ClearChannelRecord(&AudioChannels[i]);
            if (index != nullptr) *index = i;
            return &AudioChannels[i];
        }
    }
    return nullptr;
}

int IsSampleOnChannel(const vlSampleData* data) {
    for (auto& c : AudioChannels) {
        if (c.sample.load() == data) return 1;
    }
    return 0;
}

// Prepares a channel and a play tag; nothing sounds until StartPreparedChannels. With time -1 the
// sample plays times passes, and 0 passes repeats until it is stopped. Any other time is a length
// in milliseconds, turned into full passes and a shortened last one.
int PlaySampleOnChannel(vlSampleData* data, vlObjectId object, uint32_t, uint32_t byteLength, uint32_t rate,
                        int32_t volume, int32_t panning, int32_t time, int32_t times) {
    int index = -1;
    vlAudioChannel* c = AllocAudioChannel(&index);
    if (c == nullptr) return ERR_NOCHANNEL;
    uint32_t frames = data->frames;
    uint32_t passMs = rate == 0 ? 0 : static_cast<uint32_t>(static_cast<double>(frames) / rate * 1000.0);
    c->sample = data;
    c->object = object;
    c->pass = 1;
    c->passMs = passMs;
    c->passStartUs = vlhost::NowUs();  // until the first pass begins
    c->volume = volume;
    if (time == -1) {
        c->passes = times;
        c->lastPassFrames = static_cast<int32_t>(frames);
        c->lastPassMs = static_cast<int32_t>(passMs);
    } else {
        // Counted in frames, not in whole milliseconds of a pass: a pass of
        // 1.8 ms taken as 1 ms would play the time almost twice over.
        const int64_t total = static_cast<int64_t>(std::max(time, 0)) * rate / 1000;
        // 1000 frames at 8000 Hz asked for 300 ms: total is 2400, so k is 2 and 400 frames are
        // left. That makes 3 passes, the last one 400 frames long.
        int64_t k = frames == 0 ? 0 : total / frames;
        int64_t lastFrames = total - k * frames;
        if (k >= INT32_MAX) {
            // More passes than the counter holds: as many as it does.
            k = INT32_MAX;
            lastFrames = 0;
        }
        if (lastFrames == 0 && k >= 1) {
            // An exact multiple of the pass: that many full passes.
            c->passes = static_cast<int32_t>(k);
            c->lastPassFrames = static_cast<int32_t>(frames);
        } else {
            c->passes = static_cast<int32_t>(k + 1);
            // At least one frame, so a time of 0 still plays a pass and reaches its end event.
            c->lastPassFrames = static_cast<int32_t>(std::max<int64_t>(lastFrames, 1));
        }
        // The end event's time is the passes before the last in whole
        // milliseconds of a pass plus the last one's, which is what is left
        // of the time asked: so it reports that time, however the pass's
        // length was rounded.
        const int64_t before = static_cast<int64_t>(c->passes - 1) * passMs;
        // In the same example a pass is 125 ms, so before is 250 and the last pass counts 50. The
        // end event then adds up 2 * 125 + 50 = 300.
        c->lastPassMs = static_cast<int32_t>(std::clamp<int64_t>(std::max(time, 0) - before, INT32_MIN, INT32_MAX));
    }
    c->state = kChannelPrepared;
    int err = AddChannelPlayTags(data, index, byteLength, rate, volume, panning);
    if (err != 0) ClearChannelRecord(c);
    return err;
}

// The states change before the mixer starts, because the hook ignores a channel that is still
// prepared and would miss the start of its first pass.
void StartPreparedChannels() {
    for (auto& c : AudioChannels) {
        if (c.state == kChannelPrepared) c.state = kChannelSample;
    }
    StartPlayTags();
}

// With a sample, stops the channels that hold it, prepared ones included; with null, stops the
// channels in state kChannelSample.
void StopSampleChannels(vlSampleData* data) {
    for (int i = 0; i < kEngineChannels; ++i) {
        vlAudioChannel& c = AudioChannels[i];
        bool match = data != nullptr ? c.sample.load() == data : c.state == kChannelSample;
        if (!match) continue;
        StopAudioChannel(i);
        ClearChannelRecord(&c);
    }
}

// Acts on the first channel that holds the sample and leaves further ones as they are.
void SetSampleChannelParams(vlSampleData* data, int32_t rate, int32_t volume, int32_t panning) {
    for (int i = 0; i < kEngineChannels; ++i) {
        if (AudioChannels[i].sample.load() == data) {
            SetAudioChannelParams(i, rate, volume, panning);
            return;
        }
    }
}

// Reports on the first channel with this sample: milliseconds since its current pass began, and
// the number of that pass. If there is none, the outputs keep their old values. A start time ahead
// of now gives 0, as the unsigned difference would wrap.
void GetSamplePlayPosition(vlSampleData* data, int32_t* ms, int32_t* pass) {
    for (auto& c : AudioChannels) {
        if (c.sample.load() != data || data == nullptr) continue;
        uint64_t now = vlhost::NowUs();
        uint64_t start = c.passStartUs;
        if (ms != nullptr) *ms = static_cast<int32_t>((now >= start ? now - start : 0) / 1000);
        // The hook has already moved pass on when a pass begins, so 1 is taken off: 0 before the
        // first start, 1 during the first pass.
        if (pass != nullptr) *pass = c.pass - 1;
        return;
    }
}

// ---------------------------------------------------------------------------
// Music engines.

int IsModuleKind(int32_t kind) { return kind == kMusicModule; }

// Playback goes on from wherever the engine stands; no seek is made here. For a stream, FillHalf
// ends the music when pass reaches times, so times 3 with resumePass 1 gives three passes.
int StartMusicChannel(int32_t kind, void* engine, vlObjectId object, int32_t times, int32_t resumePass,
                      int32_t volume) {
    int index = -1;
    vlAudioChannel* c = AllocAudioChannel(&index);
    if (c == nullptr) return ERR_NOCHANNEL;
    c->object = object;
    c->volume = volume;
    int err;
    if (kind == kMusicStream) {
        auto* s = static_cast<vlMusicStream*>(engine);
        c->stream = s;
        c->passes = times;
        c->pass = resumePass;
        c->startPosition = static_cast<int32_t>(s->position);
        // The record is complete before the start request goes out, since the streaming process
        // chooses between stream and module by this state.
        c->state = kChannelStream;
        err = StartMusicStream(s, index);
    } else {
        c->module = static_cast<vlModule*>(engine);
        c->state = kChannelModule;
        err = StartModuleStream(index);
    }
    if (err != 0) ClearChannelRecord(c);
    return err;
}

// A pause keeps the engine's place; a stop takes it back to the beginning. For a stream that is
// not on a channel the outputs are left untouched.
int StopMusicChannel(int32_t kind, void* engine, int pause, int32_t* resumePass, int32_t* resumePosition) {
    vlAudioChannel* c = ChannelOfEngine(kind, engine);
    if (kind == kMusicStream) {
        if (c != nullptr)
            StopStreamChannel(static_cast<vlMusicStream*>(engine), static_cast<int>(c - AudioChannels), pause, 1,
                              resumePass, resumePosition);
    } else if (kind == kMusicModule) {
        auto* m = static_cast<vlModule*>(engine);
        if (c != nullptr) StopModuleChannel(m, static_cast<int>(c - AudioChannels), pause);
        if (!pause) {
            uint8_t* data = m->moduleData;
            size_t size = m->moduleSize;
            // The player is set up afresh once its channel is stopped, so no rendering runs
            // meanwhile. The data pointer and size are written back afterwards because the module
            // owns that block and FreeMusicEngine frees it.
            InitModulePlayer(m, data, size, 48000);
            m->moduleData = data;
            m->moduleSize = size;
        }
    }
    return 0;
}

int SeekMusicEngine(int32_t kind, void* engine, int32_t ms) {
    if (kind != kMusicStream) return 0;
    return RequestStreamSeek(static_cast<vlMusicStream*>(engine), ms);
}

void SetMusicEngineVolume(int32_t kind, void* engine, int32_t volume) {
    vlAudioChannel* c = ChannelOfEngine(kind, engine);
    if (c != nullptr) SetAudioChannelVolume(static_cast<int>(c - AudioChannels), volume);
}

int32_t ModulePosition(int32_t kind, void* engine, int32_t query, int32_t value) {
    auto* m = static_cast<vlModule*>(engine);
    // Has to come before the lock below: ChannelOfEngine takes musicMutex itself.
    bool playing = ChannelOfEngine(kind, engine) != nullptr;
    // The streaming process renders the module under the music lock.
    std::lock_guard<std::mutex> lock(musicMutex);
    // A jump is only noted here. RenderModuleBlock carries it out at the start of its next block,
    // so it does not cut into a block being mixed.
    if (query == 0) {
        m->jumpPosition = static_cast<uint8_t>(value);
        m->jumpRow = 0;
        m->jumpPending = 1;
        return 0;
    }
    if (query != 1 && query != 2) return 0;
    if (!playing || kind != kMusicModule) return -1;
    return query == 1 ? m->row : m->position;
}

void RenderModuleBlock(vlModule* module, void* buffer, int32_t frames) {
    if (module->jumpPending) {
        module->position = module->jumpPosition;
        module->row = module->jumpRow;
        module->jumpPending = 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    // Interleaved 16-bit stereo: left begins at byte 0, right at byte 2, and both step by 4 bytes
    // a frame.
    MixModule(module, out, out + 2, 4, static_cast<size_t>(frames), 16, 2);
}

// Queries are 0 length and 1 position in milliseconds, 2 name, 3 format code, 4 rate, 5 bit rate,
// 6 the custom value. name is set to null first, so it holds a string only after query 2. A module
// answers 2, 3 and 4 and gives -1 otherwise.
int64_t GetMusicInfo(int32_t query, int32_t kind, void* engine, const char** name) {
    if (name != nullptr) *name = nullptr;
    if (kind == kMusicModule) {
        switch (query) {
            case 2:
                if (name != nullptr) *name = "Protracker";
                return 0;
            case 3: return 5;
            case 4: return 48000;
            default: return -1;
        }
    }
    if (kind != kMusicStream) return -1;
    auto* s = static_cast<vlMusicStream*>(engine);
    double rate = s->rate;
    switch (query) {
        case 0: return s->rate == 0 ? 0 : static_cast<int64_t>(static_cast<double>(s->frames) / rate * 1000.0);
        case 1:
            // Asked without musicMutex held, because this waits for the streaming process, which
            // may need that lock before it gets to the request.
            if (s->kind == kReaderMPEG && s->mpeg != nullptr) return GetMP3Position(s);
            {
                // The streaming process moves the position under the music lock.
                std::lock_guard<std::mutex> lock(musicMutex);
                return s->rate == 0 ? 0 : static_cast<int64_t>(static_cast<double>(s->position) / rate * 1000.0);
            }
        case 2:
            if (name != nullptr) *name = GetMusicStreamName(s, nullptr);
            return 0;
        case 3: return PCMFormatCode(s->channels, s->bits, s->flags);
        case 4: return s->rate;
        case 5:
            if (s->kind == kReaderMPEG && s->mpeg != nullptr) {
                // The streaming process decodes under the music lock.
                std::lock_guard<std::mutex> lock(musicMutex);
                return GetMP3Bitrate(s);
            }
            if (s->bitRate != 0) return s->bitRate;
            // Worked out from the PCM size when the stream states no rate. The division comes
            // before the factor 8: 4 bytes at 44100 Hz give 172 and then 1376.
            if (s->dataBytes != 0 && s->bytesPerFrame != 0 && s->bits != 0)
                return static_cast<int64_t>(static_cast<uint64_t>(s->bytesPerFrame) * s->rate / 1024) * 8;
            return 0;
        case 6: return static_cast<int64_t>(reinterpret_cast<intptr_t>(s->custom));
        default: return 0;
    }
}

void FreeMusicEngine(int32_t kind, void* engine) {
    if (kind == kMusicStream) {
        CloseMusicStream(static_cast<vlMusicStream*>(engine));
    } else if (kind == kMusicModule) {
        auto* m = static_cast<vlModule*>(engine);
        std::free(m->moduleData);
        std::free(m);
    }
}

// ---------------------------------------------------------------------------
// Events.

int CreateSoundEventLock() { return 0; }

void QueueSoundEvent(int32_t kind, vlObjectId object, int32_t size, int32_t count, int32_t extra) {
    // The time when pass count began, in milliseconds, with the last pass added for a sample end.
    // Pass 1 gives 0 and pass 3 of 125 ms gives 250. A music end has size 0 and so time 0. The
    // product is 64-bit and is clamped when stored.
    const int64_t time = static_cast<int64_t>(count - 1) * size + (kind == kSoundEventSampleEnd ? extra : 0);
    std::lock_guard<std::mutex> lock(eventMutex);
    // A script that does not take its events (it sits in Wait, say) while a
    // short sample loops would otherwise grow the queue by thousands of
    // events a second.
    if (eventCount >= kMaxSoundEvents) return;
    auto* e = new (std::nothrow)
        EventNode{nullptr, kind, object, static_cast<int32_t>(std::clamp<int64_t>(time, INT32_MIN, INT32_MAX)), count};
    if (e == nullptr) return;
    if (eventTail != nullptr) eventTail->next = e;
    else eventHead = e;
    eventTail = e;
    ++eventCount;
}

// Takes the oldest event and returns 1, or returns 0 with the outputs untouched. The node is
// unlinked under the lock and belongs to this call alone afterwards, so it is read and deleted
// outside it.
int TakeSoundEvent(int32_t* kind, vlObjectId* object, int32_t* time, int32_t* starts) {
    EventNode* e;
    {
        std::lock_guard<std::mutex> lock(eventMutex);
        e = eventHead;
        if (e == nullptr) return 0;
        eventHead = e->next;
        if (eventHead == nullptr) eventTail = nullptr;
        --eventCount;
    }
    if (kind != nullptr) *kind = e->kind;
    if (object != nullptr) *object = e->object;
    if (time != nullptr) *time = e->time;
    if (starts != nullptr) *starts = e->starts;
    delete e;
    return 1;
}

void FreeSoundEvents() {
    std::lock_guard<std::mutex> lock(eventMutex);
    while (eventHead != nullptr) {
        EventNode* next = eventHead->next;
        delete eventHead;
        eventHead = next;
    }
    eventTail = nullptr;
    eventCount = 0;
}

int VideoEndHandlerInstalled() { return eventFlags[3] != 0 ? 1 : 0; }

// Names match without regard to case, and an unknown name changes nothing. The order of the table
// is that of eventFlags.
void SetSoundEventHandler(const char* name, int value) {
    static const char* const names[4] = {"onsampleloop", "onsampleend", "onmusicend", "onvideoend"};
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(name, names[i]) == 0) eventFlags[i] = value;
    }
}

void ClearSoundEventHandlers() {
    for (auto& flag : eventFlags) flag = 0;
}

// ---------------------------------------------------------------------------
// The device.

int EnsureAudioOpen(int32_t scale) {
    // Later calls return here, so scale counts only for the call that opens the device.
    if (deviceOpen) return 0;
    InitSemaphores();  // the hook posts to them
    for (auto& c : AudioChannels) ClearChannelRecord(&c);
    // The pools and records are reset before AudioOpen, because the hook that uses them can run as
    // soon as the device is open.
    poolA.Reset();
    poolB.Reset();
    musicHalf = 0;
    SetErrorString("ahi.device");
    if (vlhost::AudioOpen(SoundHookFunc, nullptr) != 0) return ERR_AHI;
    fullMaster = 8192 * scale;
    deviceOpen = true;
    // Needs deviceOpen to be true already, or the call would return without setting anything.
    SetAudioMasterVolume(64);
    return 0;
}

int AudioDeviceOpened() { return deviceOpen ? 1 : 0; }

void SetAudioMasterVolume(int32_t volume) {
    if (!deviceOpen) return;
    volume = std::clamp(volume, 0, 64);
    // With scale 1 fullMaster is 8192, so a volume step is 128 and 64 gives the full 8192.
    vlhost::AudioSetMaster(volume * (fullMaster / 64));
    masterSet = true;
}

int AllocSoundSlot() {
    std::lock_guard<std::mutex> lock(slotMutex);
    // Starts at 3 because slots 1 and 2 are the music halves and 0 in a sample's soundSlot means
    // that it has none.
    for (int i = 3; i < vlhost::kAudioSounds; ++i) {
        if (!slotUsed[i]) {
            slotUsed[i] = true;
            return i;
        }
    }
    return -1;
}

void FreeSoundSlot(int slot) {
    if (slot <= 0 || slot >= vlhost::kAudioSounds) return;
    std::lock_guard<std::mutex> lock(slotMutex);
    slotUsed[slot] = false;
}

// The size and rate arguments are not used: format and frame count come from the record, which
// must be filled in before the call. On failure the slot goes back and soundSlot is not changed.
int LoadAHISound(vlSampleData* data, uint32_t, uint32_t) {
    int slot = AllocSoundSlot();
    if (slot < 0) return ERR_LOADSOUND;
    if (!vlhost::AudioLoadSound(slot, data->data, SoundType(data->channels, data->bits), data->frames, false)) {
        FreeSoundSlot(slot);
        return ERR_LOADSOUND;
    }
    data->soundSlot = static_cast<uint32_t>(slot);
    return 0;
}

void UnloadAHISound(vlSampleData* data) {
    if (data->soundSlot == 0) return;
    vlhost::AudioUnloadSound(static_cast<int>(data->soundSlot));
    FreeSoundSlot(static_cast<int>(data->soundSlot));
    data->soundSlot = 0;
}

// Allocates and registers the two halves, zeroed so that they begin as silence. If either step
// fails for either half, both are released and the pointers are null again.
int CreateStreamSounds(uint32_t channels, uint32_t bits, uint32_t frames, uint32_t bytesPerFrame, const int slots[2],
                       void* buffers[2]) {
    buffers[0] = buffers[1] = nullptr;
    size_t bytes = static_cast<size_t>(frames) * bytesPerFrame;
    for (int i = 0; i < 2; ++i) {
        buffers[i] = std::calloc(bytes == 0 ? 1 : bytes, 1);
        if (buffers[i] == nullptr) {
            FreeStreamSounds(slots, buffers);
            return ERR_MEM;
        }
        if (!vlhost::AudioLoadSound(slots[i], buffers[i], SoundType(channels, bits), frames, true)) {
            FreeStreamSounds(slots, buffers);
            return ERR_LOADSOUND;
        }
    }
    return 0;
}

// The channel must be stopped first. Clearing the pointers lets a second call free nothing twice.
void FreeStreamSounds(const int slots[2], void* buffers[2]) {
    for (int i = 0; i < 2; ++i) {
        vlhost::AudioUnloadSound(slots[i]);
        std::free(buffers[i]);
        buffers[i] = nullptr;
    }
}

void StopAudioChannel(int channel) { vlhost::AudioStopChannel(channel); }

// Spreads 0 to 255 over 0 to 0x10000. 257 alone would miss two points by one step or more: 128
// would give 32896 where the middle is 32768, and 255 would give 65535.
int32_t MapPanning(int32_t p) {
    if (p == 128) return 0x8000;
    if (p == 255) return 0x10000;
    if (p == 0) return 0;
    return p * 257;
}

// Changes either the rate or volume and panning in one call: with a rate other than -1 the other
// two arguments are ignored.
void SetAudioChannelParams(int channel, int32_t rate, int32_t volume, int32_t panning) {
    if (rate != -1) {
        vlhost::AudioSetFrequency(channel, static_cast<uint32_t>(rate));
        return;
    }
    vlhost::AudioSetVolume(channel, volume << 10, MapPanning(panning));
}

// Also sets the panning to the middle, since the mixer call takes both values together.
void SetAudioChannelVolume(int channel, int32_t volume) { vlhost::AudioSetVolume(channel, volume << 10, 0x8000); }

void ResetPlayTags() { playTagCount = 0; }

// Reads passes and lastPassFrames from the channel record, so PlaySampleOnChannel fills them in
// first.
int AddChannelPlayTags(vlSampleData* data, int channel, uint32_t, uint32_t rate, int32_t volume, int32_t panning) {
    if (playTagCount >= kEngineChannels) return ERR_NOCHANNEL;
    vlAudioChannel& c = AudioChannels[channel];
    vlhost::AudioStart& t = playTags[playTagCount++];
    t.channel = channel;
    t.frequency = rate;
    t.volume = volume << 10;
    t.panning = MapPanning(panning);
    t.slot = static_cast<int>(data->soundSlot);
    t.offset = 0;
    // A sample with a single pass is shortened here, because the hook sets the shorter length only
    // for a pass that follows another.
    t.length = c.passes == 1 ? static_cast<uint32_t>(c.lastPassFrames) : data->frames;
    t.nextSlot = -1;
    c.soundSlot = static_cast<int32_t>(data->soundSlot);
    c.ending = 0;
    return 0;
}

void StartPlayTags() {
    vlhost::AudioPlay(playTags, playTagCount);
    playTagCount = 0;
}

// ---------------------------------------------------------------------------
// The sound hook: the mixer's thread; counts, queues and hands on.

void SoundHookFunc(void*, int index) {
    // Runs on the mixer's thread and must not wait, lock or allocate. With 3 passes the sample
    // branch is called at three starts and once after the last one ends. The second call queues
    // the shortened third pass, the third queues silence and sets ending, and the fourth reports
    // the end and frees the channel.
    if (index < 0 || index >= kEngineChannels) return;
    vlAudioChannel& c = AudioChannels[index];
    int32_t state = c.state;
    if (state == kChannelVideo) {
        if (SwapVideoSoundHook != nullptr) SwapVideoSoundHook(c.video);
        return;
    }
    if (state == kChannelModule || state == kChannelStream) {
        // When a queued half starts, the other one has played and is the
        // streaming process's to refill (it queues it once filled). A
        // repeat of the half playing (the refill was late) asks nothing:
        // that refill is still under way.
        const int slot = vlhost::AudioCurrentSound(index);
        const int started = slot == kMusicSlots[0] ? 0 : slot == kMusicSlots[1] ? 1 : -1;
        if (started < 0 || started == musicPlaying.load()) return;
        musicPlaying = started;
        // If half 0 has started, half 1 is the one to fill. The half and the time are stored
        // before refill is set, because the streaming process reads them once it sees that flag.
        musicHalf = 1 - started;
        procs.refillAskedNs = SteadyNs();
        procs.refill = true;
        sem_post(&procs.streamSem);
        return;
    }
    if (state != kChannelSample) return;
    if (c.ending == 0) {
        c.passStartUs = vlhost::AudioHookTimeUs();
        int32_t pass = c.pass;
        // The last pass has just begun, so what follows it is set to no sound; otherwise the
        // sample would repeat. passes 0 never gets here early, as pass counts up from 1.
        if (c.passes == pass) {
            c.pass = pass + 1;
            c.ending = 1;
            vlhost::AudioSetSound(index, vlhost::kAudioNoSound, 0, 0, false);
        } else {
            c.pass = pass + 1;
            if (pass + 1 == c.passes)
                vlhost::AudioSetSound(index, c.soundSlot, 0, static_cast<uint32_t>(c.lastPassFrames), false);
        }
        // Sent at the start of each pass, the first included: pass 1 gives an event with time 0.
        if (eventFlags[0] != 0) PostMessage(poolA, 0, c.object, pass, static_cast<int32_t>(c.passMs), c.lastPassMs);
        return;
    }
    if (eventFlags[1] != 0)
        PostMessage(poolA, 1, c.object, c.pass - 1, static_cast<int32_t>(c.passMs), c.lastPassMs);
    // Freed after the message is posted, because the main task may take the channel and overwrite
    // object as soon as the state says free.
    c.sample = nullptr;
    c.state = kChannelFree;
}

// ---------------------------------------------------------------------------
// Music playback, main task side.

int StartModuleStream(int channel) {
    vlAudioChannel& c = AudioChannels[channel];
    // 2400 frames at 48000 Hz are 50 ms a half, and 4 bytes a frame make it 9600 bytes. Set before
    // the request, since StartCurrent renders that many frames.
    c.halfFrames = 2400;
    int err = CreateStreamSounds(2, 16, 2400, 4, kMusicSlots, musicBuffers);
    if (err != 0) return err;
    StreamRequest r{0, &c, 0, 0, false};
    err = SendRequest(&r);
    if (err != 0) FreeStreamSounds(kMusicSlots, musicBuffers);
    return err;
}

int StartMusicStream(vlMusicStream* stream, int channel) {
    vlAudioChannel& c = AudioChannels[channel];
    // An MPEG stream uses its own block size; other streams use 1764 frames, which is 40 ms at
    // 44100 Hz.
    c.halfFrames = stream->kind == kReaderMPEG && stream->mpeg != nullptr ? static_cast<int32_t>(stream->blockFrames) : 1764;
    int err = CreateStreamSounds(stream->channels, stream->bits, static_cast<uint32_t>(c.halfFrames),
                                 stream->bytesPerFrame, kMusicSlots, musicBuffers);
    if (err != 0) return err;
    StreamRequest r{0, &c, 0, 0, false};
    err = SendRequest(&r);
    if (err != 0) FreeStreamSounds(kMusicSlots, musicBuffers);
    return err;
}

void StopStreamChannel(vlMusicStream* stream, int channel, int pause, int sendRequest, int32_t* pass,
                       int32_t* position) {
    vlAudioChannel& c = AudioChannels[channel];
    if (pass != nullptr) *pass = c.pass;
    if (sendRequest) {
        // Once answered, the streaming process has no current music and does not fill the halves
        // again, so they can be freed below. It is sent before musicMutex is taken, because
        // serving it needs that lock.
        StreamRequest r{pause ? 2 : 1, stream, 0, 0, false};
        SendRequest(&r);
    }
    std::lock_guard<std::mutex> lock(musicMutex);
    // The streaming process may have ended the music meanwhile.
    if (c.state != kChannelStream || c.stream != stream) return;
    vlhost::AudioStopChannel(channel);
    FreeStreamSounds(kMusicSlots, musicBuffers);
    if (pause) {
        // The position is where the reader stands, which includes audio already read into the
        // halves.
        if (position != nullptr) *position = static_cast<int32_t>(stream->position);
    } else {
        stream->position = 0;
        SeekStreamReader(stream, 0);
    }
    ClearChannelRecord(&c);
}

// Refill closes streams at their end but not modules, so there is no check here whether the
// channel was closed meanwhile.
void StopModuleChannel(vlModule* module, int channel, int pause) {
    vlAudioChannel& c = AudioChannels[channel];
    StreamRequest r{pause ? 2 : 1, module, 0, 0, false};
    SendRequest(&r);
    std::lock_guard<std::mutex> lock(musicMutex);
    vlhost::AudioStopChannel(channel);
    FreeStreamSounds(kMusicSlots, musicBuffers);
    ClearChannelRecord(&c);
}

int RequestStreamSeek(vlMusicStream* stream, int32_t ms) {
    // Milliseconds to frames, with the fraction dropped: 1500 ms at 44100 Hz is frame 66150.
    // Without the streaming process nobody else uses the reader, so it is moved directly.
    auto frame = static_cast<uint32_t>(static_cast<double>(ms) * stream->rate / 1000.0);
    if (!procs.running) {
        SeekStreamReader(stream, frame);
        return 0;
    }
    StreamRequest r{5, stream, static_cast<intptr_t>(frame), 0, false};
    return SendRequest(&r);
}

int32_t GetMP3Position(vlMusicStream* stream) {
    if (!procs.running) return Mp3TimeMs(stream);
    // The streaming process writes its answer into argument, which is valid once SendRequest
    // returns.
    StreamRequest r{8, stream, 0, 0, false};
    if (SendRequest(&r) != 0) return ERR_MEM;
    return static_cast<int32_t>(r.argument);
}

// The block description can live on the stack because SendRequest waits until it has been filled
// in. Without the processes the result is 0 frames and end is not set.
int32_t ReadStreamBlock(vlMusicStream* stream, void* buffer, int32_t frames, int* end) {
    ReadBlock b{buffer, frames, 0, 0};
    StreamRequest r{9, stream, reinterpret_cast<intptr_t>(&b), 0, false};
    if (SendRequest(&r) != 0) return 0;
    if (end != nullptr) *end = b.end;
    return b.result;
}

// ---------------------------------------------------------------------------
// The processes.

int StartAudioTasks() {
    if (procs.running) return 0;
    int err = CreateSoundEventLock();
    if (err != 0) return err;
    {
        std::lock_guard<std::mutex> lock(slotMutex);
        // Marks the slots as free, so samples have to be registered after this call; a slot taken
        // earlier would be handed out a second time.
        std::fill(std::begin(slotUsed), std::end(slotUsed), false);
    }
    poolA.Reset();
    poolB.Reset();
    InitSemaphores();
    procs.serverQuit = false;
    procs.refill = false;
    procs.current = nullptr;
    if (!vlhost::StartServiceThread(procs.streaming, StreamingThread, nullptr)) return ERR_ADDTASK;
    if (!vlhost::StartServiceThread(procs.server, ServerThread, nullptr)) {
        // The streaming process is already up and must be ended again. SendRequest refuses to work
        // unless running is set, so it is set for just that request.
        procs.running = true;
        StreamRequest r{4, nullptr, 0, 0, false};
        SendRequest(&r);
        procs.streaming.join();
        procs.running = false;
        return ERR_ADDTASK;
    }
    procs.running = true;
    return 0;
}

// The streaming process ends first, as it posts messages to the server, then the server, then the
// device with its hook. Buffers are freed after AudioClose, when no mixer reads them.
void StopAudioTasks() {
    if (procs.running) {
        StreamRequest r{4, nullptr, 0, 0, false};
        SendRequest(&r);
        procs.streaming.join();
        procs.serverQuit = true;
        procs.serverStalled = false;
        sem_post(&procs.serverSem);
        procs.server.join();
        procs.running = false;
    }
    if (deviceOpen) {
        vlhost::AudioClose();
        for (auto& c : AudioChannels) ClearChannelRecord(&c);
        FreeStreamSounds(kMusicSlots, musicBuffers);
        deviceOpen = false;
        masterSet = false;
    }
    // Comes last, when the server that queues events is gone.
    FreeSoundEvents();
}

int AudioTasksRunning() { return procs.running ? 1 : 0; }

void StallSoundServerForTesting(bool stall) {
    procs.serverStalled = stall;
    // The post wakes the server to handle what gathered while it was stalled.
    if (!stall && procs.running) sem_post(&procs.serverSem);
}

// Steps one millisecond at a time, so that refills land at the same point of virtual time as when
// the processes keep up. The wait leaves the server out while it is stalled, or it would not end.
void AdvanceAudioForTesting(uint32_t ms) {
    for (uint32_t i = 0; i < ms; ++i) {
        vlhost::VirtualClockAdvance(1000);
        vlhost::AudioSyncVirtual();
        // The refill and the messages that millisecond brought are done
        // before time moves on.
        while (procs.running && (procs.refill || procs.streamBusy ||
                                 (!procs.serverStalled && (!poolA.sent.Empty() || !poolB.sent.Empty() || procs.serverBusy))))
            std::this_thread::yield();
    }
}

int HookMessagesFreeForTesting() {
    // Only while the mixer is idle: the free list is the hook's.
    uint16_t index;
    while (poolA.returned.Pop(&index)) poolA.freeList[poolA.freeCount++] = index;
    return static_cast<int>(poolA.freeCount);
}

// Copies the newest delays, oldest first, and returns how many. After 5000 refills with max 100,
// it reads refills 4900 to 4999, which lie at places 804 to 903.
size_t RefillDelaysForBench(uint64_t* out, size_t max) {
    uint32_t n = procs.refillCount.load(std::memory_order_acquire);
    size_t count = std::min<size_t>({n, 4096, max});
    for (size_t i = 0; i < count; ++i) out[i] = procs.refillDelays[(n - count + i) % 4096];
    return count;
}
