#include "host/audio.h"

#include <SDL.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/lazylibs.h"
#include "host/sigthread.h"
#include "host/task.h"
#include "host/timer.h"

namespace vlhost {

namespace {

struct Sound {
    const void* data = nullptr;
    uint32_t type = 0;
    uint32_t frames = 0;
    bool dynamic = false;
};

// What a channel plays: a part of a sound.
struct Part {
    int slot = kAudioNoSound;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct Channel {
    Part current;          // slot kAudioNoSound: the channel is silent
    bool hasNext = false;  // a queued part (possibly silence)
    Part next;
    uint64_t position = 0;  // 32.32 frames into the current part
    uint64_t step = 0;      // 32.32 frames per output frame
    uint32_t frequency = kAudioRate;
    int32_t volume = 0x10000;
    int32_t panning = 0x8000;
    int64_t gainLeft = 0x10000;
    int64_t gainRight = 0x10000;
    bool startPending = false;  // the hook is owed a call for a start
};

struct Device {
    std::mutex mutex;  // everything below; held by the mixer while it mixes a block
    std::condition_variable cv;
    std::condition_variable caughtUp;
    bool open = false;
    bool stop = false;
    AudioSink sink = AudioSink::kNone;
    AudioSoundHook hook = nullptr;
    void* user = nullptr;
    Sound sounds[kAudioSounds];
    Channel channels[kAudioChannels];
    int32_t master = kAudioUnityMaster;
    std::atomic<uint64_t> mixed{0};
    uint64_t openUs = 0;
    uint64_t blockUs = 0;  // the clock at the first frame of the block being mixed
    int hookFrame = 0;     // the frame of the block whose start the hook hears of
    std::thread thread;
    SDL_AudioDeviceID sdl = 0;
    FILE* capture = nullptr;
    // A capture a forced end finished: its header is written, and it is
    // closed here, not on the signal thread (closing frees memory).
    FILE* finishedCapture = nullptr;
    uint64_t captureBytes = 0;
    bool failOpen = false;
};

Device& Dev() {
    static Device* d = new Device();  // never destroyed: the mixer may outlive statics
    return *d;
}

thread_local bool onMixer = false;

// Every call may come from the hook, on the mixer thread that already holds
// the lock.
class DeviceLock {
public:
    explicit DeviceLock(Device& d) : d_(d) {
        if (!onMixer) d_.mutex.lock();
    }
    ~DeviceLock() {
        if (!onMixer) d_.mutex.unlock();
    }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    Device& d_;
};

bool ValidChannel(int channel) { return channel >= 0 && channel < kAudioChannels; }

uint32_t PartLength(const Device& d, const Part& part) {
    const Sound& s = d.sounds[part.slot];
    if (part.offset >= s.frames) return 0;
    uint32_t rest = s.frames - part.offset;
    return part.length == 0 || part.length > rest ? rest : part.length;
}

// A part that names no registered sound, or nothing of it, plays as silence.
Part Checked(const Device& d, int slot, uint32_t offset, uint32_t length) {
    Part p{slot, offset, length};
    if (slot <= 0 || slot >= kAudioSounds || d.sounds[slot].data == nullptr) return Part{};
    if (PartLength(d, p) == 0) return Part{};
    return p;
}

void UpdateGains(Channel& c) {
    int64_t p = std::clamp<int64_t>(c.panning, 0, 0x10000);
    int64_t wl = std::min<int64_t>(0x10000, 2 * (0x10000 - p));
    int64_t wr = std::min<int64_t>(0x10000, 2 * p);
    c.gainLeft = (static_cast<int64_t>(c.volume) * wl) >> 16;
    c.gainRight = (static_cast<int64_t>(c.volume) * wr) >> 16;
}

// Rounded up, so a sound never lasts a frame longer than its duration.
void UpdateStep(Channel& c) { c.step = ((static_cast<uint64_t>(c.frequency) << 32) + kAudioRate - 1) / kAudioRate; }

// The value of frame i of sound s, channel side (0 left, 1 right), as 16 bits.
inline int32_t Value(const Sound& s, uint32_t i, int side) {
    switch (s.type) {
        case kSoundMono8:
            return static_cast<int32_t>(static_cast<const int8_t*>(s.data)[i]) << 8;
        case kSoundMono16:
            return static_cast<const int16_t*>(s.data)[i];
        case kSoundStereo8:
            return static_cast<int32_t>(static_cast<const int8_t*>(s.data)[2 * i + side]) << 8;
        default:
            return static_cast<const int16_t*>(s.data)[2 * i + side];
    }
}

// Mixes frames output frames of one channel's current part into acc
// (interleaved left, right); the part does not end inside them. Frames
// whose next frame lies inside the part take the plain loop; the part's
// last frame, which has no next, is held. Two neighbours of a loud edge
// lie up to 65535 apart, so their difference times the fraction needs 64
// bits.
template <uint32_t Type, bool Clamp>
uint64_t MixFrames(const Sound& s, uint64_t pos, uint64_t step, int64_t gl, int64_t gr, uint32_t first,
                   uint32_t last, int64_t* acc, int frames) {
    for (int i = 0; i < frames; ++i) {
        uint32_t idx = static_cast<uint32_t>(pos >> 32);
        uint32_t nxt = Clamp ? (idx < last ? idx + 1 : last) : idx + 1;
        int32_t f = static_cast<int32_t>((pos >> 16) & 0xFFFF);
        if constexpr (Type == kSoundMono8 || Type == kSoundMono16) {
            int32_t s0 = Value(s, first + idx, 0), s1 = Value(s, first + nxt, 0);
            int64_t v = s0 + ((static_cast<int64_t>(s1 - s0) * f) >> 16);
            acc[2 * i] += v * gl;
            acc[2 * i + 1] += v * gr;
        } else {
            int32_t l0 = Value(s, first + idx, 0), l1 = Value(s, first + nxt, 0);
            int32_t r0 = Value(s, first + idx, 1), r1 = Value(s, first + nxt, 1);
            acc[2 * i] += (l0 + ((static_cast<int64_t>(l1 - l0) * f) >> 16)) * gl;
            acc[2 * i + 1] += (r0 + ((static_cast<int64_t>(r1 - r0) * f) >> 16)) * gr;
        }
        pos += step;
    }
    return pos;
}

template <uint32_t Type>
void MixPart(const Sound& s, Channel& c, uint32_t first, uint32_t length, int64_t* acc, int frames) {
    const uint32_t last = length - 1;
    const uint64_t lastPos = static_cast<uint64_t>(last) << 32;
    int plain = 0;
    if (c.position < lastPos && c.step != 0)
        plain = static_cast<int>(std::min<uint64_t>(frames, (lastPos - c.position + c.step - 1) / c.step));
    uint64_t pos = MixFrames<Type, false>(s, c.position, c.step, c.gainLeft, c.gainRight, first, last, acc, plain);
    c.position = MixFrames<Type, true>(s, pos, c.step, c.gainLeft, c.gainRight, first, last, acc + 2 * plain,
                                       frames - plain);
}

void MixSegment(Device& d, Channel& c, int64_t* acc, int frames) {
    const Sound& s = d.sounds[c.current.slot];
    uint32_t length = PartLength(d, c.current);
    switch (s.type) {
        case kSoundMono8: MixPart<kSoundMono8>(s, c, c.current.offset, length, acc, frames); break;
        case kSoundMono16: MixPart<kSoundMono16>(s, c, c.current.offset, length, acc, frames); break;
        case kSoundStereo8: MixPart<kSoundStereo8>(s, c, c.current.offset, length, acc, frames); break;
        default: MixPart<kSoundStereo16>(s, c, c.current.offset, length, acc, frames); break;
    }
}

// Output frames until the channel's current part ends (at least 1).
uint64_t FramesToEnd(const Device& d, const Channel& c) {
    uint64_t end = static_cast<uint64_t>(PartLength(d, c.current)) << 32;
    if (c.position >= end) return 0;
    if (c.step == 0) return UINT64_MAX;
    return (end - c.position + c.step - 1) / c.step;
}

// The current part has played to its end: the queued part follows, else
// the part repeats; the hook is told of the start.
void NextPart(Device& d, int index) {
    Channel& c = d.channels[index];
    uint64_t end = static_cast<uint64_t>(PartLength(d, c.current)) << 32;
    c.position = c.position >= end ? c.position - end : 0;
    if (c.hasNext) {
        c.current = c.next;
        c.hasNext = false;
    }
    if (c.current.slot == kAudioNoSound) {
        c.position = 0;
    } else {
        // A part shorter than one step repeats within the frame; the
        // position stays inside the part, so each later frame reads from it.
        c.position %= static_cast<uint64_t>(PartLength(d, c.current)) << 32;
    }
    if (d.hook != nullptr) d.hook(d.user, index);
}

// Mixes frames output frames into out (interleaved stereo), cut at every
// start of a sound so the hook runs on the exact frame.
void MixBlock(Device& d, int16_t* out, int frames) {
    int64_t acc[2 * kAudioBlockFrames];
    std::memset(acc, 0, sizeof(acc));
    for (int i = 0; i < kAudioChannels; ++i) {
        Channel& c = d.channels[i];
        if (c.startPending) {
            c.startPending = false;
            d.hookFrame = 0;
            if (d.hook != nullptr) d.hook(d.user, i);
        }
    }
    int done = 0;
    while (done < frames) {
        int segment = frames - done;  // at least 1: a playing part has a frame left
        for (auto& c : d.channels) {
            if (c.current.slot == kAudioNoSound) continue;
            segment = static_cast<int>(std::min<uint64_t>(segment, FramesToEnd(d, c)));
        }
        for (auto& c : d.channels) {
            if (c.current.slot != kAudioNoSound) MixSegment(d, c, acc + 2 * done, segment);
        }
        done += segment;
        // Every channel whose part ended on this frame moves on.
        for (int i = 0; i < kAudioChannels; ++i) {
            Channel& c = d.channels[i];
            if (c.current.slot != kAudioNoSound && FramesToEnd(d, c) == 0) {
                d.hookFrame = done;
                NextPart(d, i);
            }
        }
    }
    const int64_t master = d.master;
    for (int i = 0; i < 2 * frames; ++i) {
        // acc <= 8 * 32768 * 65536 = 2^34, master <= 2^19: no overflow.
        int64_t v = (acc[i] * master) >> 35;
        out[i] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
    }
}

void WriteLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void BuildCaptureHeader(uint8_t h[44], uint32_t dataBytes) {
    static const uint8_t kStart[24] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                       'f', 'm', 't', ' ', 16,  0,   0,   0,   1, 0, 2, 0};
    std::memset(h, 0, 44);
    std::memcpy(h, kStart, sizeof kStart);
    WriteLE32(h + 4, 36 + dataBytes);
    WriteLE32(h + 24, kAudioRate);
    WriteLE32(h + 28, kAudioRate * 4);
    h[32] = 4;
    h[34] = 16;
    std::memcpy(h + 36, "data", 4);
    WriteLE32(h + 40, dataBytes);
}

void WriteCaptureHeader(FILE* f, uint32_t dataBytes) {
    uint8_t h[44];
    BuildCaptureHeader(h, dataBytes);
    std::fseek(f, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof(h), f);
    std::fseek(f, 0, SEEK_END);
}

// Writes the header for what was captured and closes the capture; nothing
// when there is none (it was finished already). Under the device's lock.
void FinishCapture(Device& d) {
    if (d.finishedCapture != nullptr) std::fclose(d.finishedCapture);
    d.finishedCapture = nullptr;
    if (d.capture == nullptr) return;
    WriteCaptureHeader(d.capture, static_cast<uint32_t>(d.captureBytes));
    std::fclose(d.capture);
    d.capture = nullptr;
}

// The forced end's step: the capture finished from the signal thread while
// the mixer may still run and the main task may be anywhere, also in
// AudioClose. The lock is held only briefly by everyone (the mixer lets go
// of it between blocks), so it is waited for a bounded while; whoever has
// it first finishes the capture and the other finds nothing to do. The
// step allocates and frees nothing (the held main task may hold the
// allocator's locks): the bytes are flushed and the header written in
// place; the file is closed by whoever closes the device next, if anyone.
void FinishCaptureAtForcedEnd() {
    Device& d = Dev();
    std::unique_lock<std::mutex> lock(d.mutex, std::try_to_lock);
    for (int tries = 0; !lock.owns_lock() && tries < 500; tries++) {
        usleep(1000);
        lock.try_lock();
    }
    if (!lock.owns_lock() || d.capture == nullptr) return;
    std::fflush(d.capture);
    uint8_t h[44];
    BuildCaptureHeader(h, static_cast<uint32_t>(d.captureBytes));
    // A header that cannot be written leaves nothing more to do now.
    const ssize_t written = pwrite(fileno(d.capture), h, sizeof h, 0);
    (void)written;
    d.finishedCapture = d.capture;
    d.capture = nullptr;
}

void Capture(Device& d, const int16_t* out, int frames) {
    if (d.capture == nullptr) return;
    uint8_t bytes[4 * kAudioBlockFrames];
    for (int i = 0; i < 2 * frames; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(out[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(out[i]) >> 8) & 0xFF);
    }
    // The capture ends before the WAV size field would overflow.
    if (d.captureBytes + 4u * frames > 0xFFFFFFF0u - 36u) return;
    d.captureBytes += std::fwrite(bytes, 1, 4u * frames, d.capture);
}

uint64_t VirtualTarget(const Device& d) { return (NowUs() - d.openUs) * (kAudioRate / 1000) / 1000; }

void MixerThread(void*) {
    Device& d = Dev();
    onMixer = true;
    BoostCurrentPriority();
    int16_t out[2 * kAudioBlockFrames];
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(d.mutex);
    while (!d.stop) {
        int frames = kAudioBlockFrames;
        if (d.sink == AudioSink::kVirtual) {
            uint64_t target = VirtualTarget(d);
            uint64_t mixed = d.mixed.load();
            if (mixed >= target) {
                d.caughtUp.notify_all();
                d.cv.wait_for(lock, std::chrono::milliseconds(1));
                continue;
            }
            frames = static_cast<int>(std::min<uint64_t>(frames, target - mixed));
        } else if (d.sink == AudioSink::kSdl) {
            if (SDL_GetQueuedAudioSize(d.sdl) > 4u * 4 * kAudioBlockFrames) {
                d.cv.wait_for(lock, std::chrono::milliseconds(2));
                continue;
            }
        } else {
            auto due = start + std::chrono::microseconds(d.mixed.load() * 1000000 / kAudioRate);
            if (std::chrono::steady_clock::now() < due) {
                d.cv.wait_until(lock, due);
                continue;
            }
        }
        // The virtual sink's block starts where the mixed frames put it;
        // the others read the monotonic clock without the timer's lock.
        if (d.sink == AudioSink::kVirtual) {
            d.blockUs = d.openUs + d.mixed.load() * 1000000 / kAudioRate;
        } else {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            d.blockUs = static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
        }
        MixBlock(d, out, frames);
        d.mixed += static_cast<uint64_t>(frames);
        Capture(d, out, frames);
        if (d.sink == AudioSink::kSdl) SDL_QueueAudio(d.sdl, out, 4u * frames);
    }
    d.caughtUp.notify_all();
}

bool HeadlessAudio() {
    const char* h = std::getenv("VANTALOOM_HEADLESS");
    if (h != nullptr && std::strcmp(h, "1") == 0) return true;
    if (std::getenv("SDL_AUDIODRIVER") != nullptr) return false;
    return std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr;
}

SDL_AudioDeviceID OpenSdl() {
    if (!LoadLazyLibrary(&vlLazySdl2)) return 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kAudioRate);
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    SDL_PauseAudioDevice(id, 0);
    return id;
}

}  // namespace

int AudioOpen(AudioSoundHook hook, void* user) {
    Device& d = Dev();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.open || d.failOpen) return -1;
        for (auto& s : d.sounds) s = Sound{};
        for (auto& c : d.channels) {
            c = Channel{};
            UpdateStep(c);
        }
        d.hook = hook;
        d.user = user;
        d.master = kAudioUnityMaster;
        d.mixed = 0;
        d.stop = false;
        d.sdl = 0;
        if (VirtualClockActive()) {
            d.sink = AudioSink::kVirtual;
            d.openUs = NowUs();
        } else if (!HeadlessAudio() && (d.sdl = OpenSdl()) != 0) {
            d.sink = AudioSink::kSdl;
        } else {
            d.sink = AudioSink::kNullRealTime;
        }
        if (d.finishedCapture != nullptr) std::fclose(d.finishedCapture);
        d.finishedCapture = nullptr;
        d.capture = nullptr;
        d.captureBytes = 0;
        const char* path = std::getenv("VANTALOOM_AUDIO_CAPTURE");
        if (path != nullptr && *path != '\0') {
            d.capture = std::fopen(path, "wb");
            if (d.capture != nullptr) {
                WriteCaptureHeader(d.capture, 0);
                AddForcedEndStep(FinishCaptureAtForcedEnd);
            }
        }
        d.open = true;
    }
    if (!StartServiceThread(d.thread, MixerThread, nullptr)) {
        AudioClose();
        return -1;
    }
    return 0;
}

void AudioClose() {
    Device& d = Dev();
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.open) return;
        d.stop = true;
    }
    d.cv.notify_all();
    if (d.thread.joinable()) d.thread.join();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (d.sdl != 0) {
        SDL_CloseAudioDevice(d.sdl);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.sdl = 0;
    }
    FinishCapture(d);
    for (auto& s : d.sounds) s = Sound{};
    d.open = false;
    d.sink = AudioSink::kNone;
    d.hook = nullptr;
}

bool AudioIsOpen() {
    Device& d = Dev();
    DeviceLock lock(d);
    return d.open;
}

AudioSink AudioCurrentSink() {
    Device& d = Dev();
    DeviceLock lock(d);
    return d.sink;
}

bool AudioLoadSound(int slot, const void* data, uint32_t type, uint32_t frames, bool dynamic) {
    if (slot <= 0 || slot >= kAudioSounds || data == nullptr || frames == 0 || type > kSoundStereo16) return false;
    Device& d = Dev();
    DeviceLock lock(d);
    d.sounds[slot] = Sound{data, type, frames, dynamic};
    return true;
}

void AudioUnloadSound(int slot) {
    if (slot <= 0 || slot >= kAudioSounds) return;
    Device& d = Dev();
    DeviceLock lock(d);
    d.sounds[slot] = Sound{};
    for (auto& c : d.channels) {
        if (c.current.slot == slot) c.current = Part{};
        if (c.hasNext && c.next.slot == slot) c.next = Part{};
    }
}

void AudioSetSound(int channel, int slot, uint32_t offset, uint32_t length, bool immediate) {
    if (!ValidChannel(channel)) return;
    Device& d = Dev();
    DeviceLock lock(d);
    Channel& c = d.channels[channel];
    Part p = Checked(d, slot, offset, length);
    if (immediate) {
        c.current = p;
        c.hasNext = false;
        c.position = 0;
        c.startPending = true;
    } else {
        c.next = p;
        c.hasNext = true;
    }
}

void AudioStopChannel(int channel) {
    if (!ValidChannel(channel)) return;
    Device& d = Dev();
    DeviceLock lock(d);
    Channel& c = d.channels[channel];
    c.current = Part{};
    c.hasNext = false;
    c.position = 0;
    c.startPending = false;
}

int AudioCurrentSound(int channel) {
    if (!ValidChannel(channel)) return kAudioNoSound;
    Device& d = Dev();
    DeviceLock lock(d);
    return d.channels[channel].current.slot;
}

void AudioSetFrequency(int channel, uint32_t hz) {
    if (!ValidChannel(channel)) return;
    Device& d = Dev();
    DeviceLock lock(d);
    d.channels[channel].frequency = hz;
    UpdateStep(d.channels[channel]);
}

void AudioSetVolume(int channel, int32_t volume, int32_t panning) {
    if (!ValidChannel(channel)) return;
    Device& d = Dev();
    DeviceLock lock(d);
    Channel& c = d.channels[channel];
    c.volume = std::clamp<int32_t>(volume, 0, 0x10000);
    c.panning = panning;
    UpdateGains(c);
}

void AudioSetMaster(int32_t master) {
    Device& d = Dev();
    DeviceLock lock(d);
    d.master = std::clamp<int32_t>(master, 0, 1 << 19);
}

void AudioPlay(const AudioStart* starts, int count) {
    Device& d = Dev();
    DeviceLock lock(d);
    for (int i = 0; i < count; ++i) {
        const AudioStart& s = starts[i];
        if (!ValidChannel(s.channel)) continue;
        Channel& c = d.channels[s.channel];
        c.frequency = s.frequency;
        UpdateStep(c);
        c.volume = std::clamp<int32_t>(s.volume, 0, 0x10000);
        c.panning = s.panning;
        UpdateGains(c);
        c.current = Checked(d, s.slot, s.offset, s.length);
        c.position = 0;
        c.hasNext = s.nextSlot >= 0;
        if (c.hasNext) c.next = Checked(d, s.nextSlot, 0, 0);
        c.startPending = true;
    }
}

uint64_t AudioFramesMixed() { return Dev().mixed.load(); }

void AudioSyncVirtual() {
    Device& d = Dev();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.open || d.sink != AudioSink::kVirtual) return;
    uint64_t target = VirtualTarget(d);
    d.cv.notify_all();
    d.caughtUp.wait(lock, [&] { return d.stop || d.mixed.load() >= target; });
}

void AudioFailOpenForTesting(bool fail) {
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.failOpen = fail;
}

bool AudioOnMixerThread() { return onMixer; }

uint64_t AudioHookTimeUs() {
    Device& d = Dev();
    return d.blockUs + static_cast<uint64_t>(d.hookFrame) * 1000000 / kAudioRate;
}

}  // namespace vlhost
