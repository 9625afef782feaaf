// The player's own audio device: eight channels mixed by one thread into
// 48000 Hz 16-bit stereo, with numbered sounds, per-channel frequency,
// volume and panning, a queued next sound (or silence) per channel, a
// combined start of several channels on one frame, a master gain and a
// sound hook called in the mixer's context whenever a channel starts a
// sound.
//
// The mixing law, which tests compute expected PCM from:
//   value   = the sound's sample at the read position, 8-bit values << 8,
//             linearly interpolated between the frame under the position
//             and the next one of the same sound (the last frame has no
//             next and is held): v = s0 + floor((s1 - s0) * f / 65536),
//             f the position's fraction in 1/65536 steps;
//   step    = frequency / 48000 frames per output frame, in 32.32 fixed
//             point rounded up (a sound never lasts longer than its time);
//   gains   = floor(volume * wL / 65536) and floor(volume * wR / 65536),
//             volume and the pan weights in 16.16:
//             wL = min(1, 2(1 - p)), wR = min(1, 2p) (p = panning);
//             a stereo sound's left frame goes left and its right frame
//             right, a mono frame to both sides;
//   output  = saturate(floor(sum over channels of v * gain
//                            * master / (8 * 65536 * 65536))).
// A master of 8 * 65536 thus plays one full channel at unity.
//
// Sinks: SDL2 audio on a desktop; headless a null sink that consumes the
// output in real time, or, while the host's virtual clock runs at the open,
// 48 frames per virtual millisecond (AudioSyncVirtual lets a test wait for
// the mixer to catch up with the clock). VANTALOOM_AUDIO_CAPTURE=<file>
// also writes everything mixed to a WAV file, whose header AudioClose or a
// forced end (host/sigthread.h) writes. When SDL audio cannot be
// opened the null sink serves.
#pragma once

#include <cstdint>

namespace vlhost {

constexpr int kAudioChannels = 8;
constexpr int kAudioSounds = 1024;
constexpr uint32_t kAudioRate = 48000;
constexpr int kAudioBlockFrames = 256;
// The sound number that stands for silence in AudioSetSound and AudioPlay.
constexpr int kAudioNoSound = 0;
// One full channel at unity.
constexpr int32_t kAudioUnityMaster = 8 * 65536;

// Sample types of a sound; all samples are signed, 16-bit ones in native
// byte order, stereo frames left then right.
enum AudioSoundType : uint32_t { kSoundMono8 = 0, kSoundMono16 = 1, kSoundStereo8 = 2, kSoundStereo16 = 3 };

// Called by the mixer thread with the channel that has just started a
// sound (after a combined or immediate start, at each repeat, at the start
// of the queued next sound and at the start of a queued silence). It may
// call AudioSetSound, AudioSetFrequency, AudioSetVolume and
// AudioCurrentSound; it must not block.
using AudioSoundHook = void (*)(void* user, int channel);

// Which sink serves the device.
enum class AudioSink { kNone, kSdl, kNullRealTime, kVirtual };

// Opens the device (the main task calls it): 0, or -1 when the device
// cannot be opened (AudioFailOpenForTesting). A second open while open
// fails.
int AudioOpen(AudioSoundHook hook, void* user);
// Stops the mixer, finishes the capture file and forgets every sound.
void AudioClose();
bool AudioIsOpen();
AudioSink AudioCurrentSink();

// Registers data as sound number slot (1..1023): frames frames of the type;
// dynamic sounds may be rewritten while no channel plays or queues them
// (AudioSetSound then orders the new bytes before the mixer's reads). The
// data stays the caller's and must outlive the registration. False for a
// bad number, no frames or an unknown type.
bool AudioLoadSound(int slot, const void* data, uint32_t type, uint32_t frames, bool dynamic);
// Forgets the sound; a channel playing it or holding it queued falls
// silent.
void AudioUnloadSound(int slot);

// Sets a channel's sound. Immediate: it starts now (the hook runs at the
// next block). Otherwise it is queued to follow the current sound (without
// a queued sound a sound repeats). slot kAudioNoSound: silence; offset and
// length in frames, length 0 for the rest of the sound. It takes the lock
// the mixer holds while it mixes, so the sound's bytes written before it
// are read as written.
void AudioSetSound(int channel, int slot, uint32_t offset, uint32_t length, bool immediate);
// Silences a channel at once and drops a queued sound; no hook call.
void AudioStopChannel(int channel);
// The sound the channel plays now (kAudioNoSound when it is silent): in
// the hook, the one whose start it is told of, so a repeat is told apart
// from the start of the queued sound.
int AudioCurrentSound(int channel);
void AudioSetFrequency(int channel, uint32_t hz);
// volume and panning in 16.16 (0x10000 = full, panning 0 left, 0x8000
// centre, 0x10000 right).
void AudioSetVolume(int channel, int32_t volume, int32_t panning);
// master: kAudioUnityMaster is one channel at unity.
void AudioSetMaster(int32_t master);

// One channel of a combined start.
struct AudioStart {
    int channel;
    uint32_t frequency;
    int32_t volume;
    int32_t panning;
    int slot;
    uint32_t offset;
    uint32_t length;      // 0: the whole sound
    int nextSlot;         // -1: none queued
};
// Starts every channel of the list on the same output frame.
void AudioPlay(const AudioStart* starts, int count);

// For the hook: the clock (host/timer.h's microseconds) at the frame whose
// sound start it is told of; reads no lock.
uint64_t AudioHookTimeUs();
// Frames mixed since the open.
uint64_t AudioFramesMixed();
// Virtual sink: waits until the mixer has mixed up to the virtual clock's
// present. Returns at once for other sinks.
void AudioSyncVirtual();
// Tests: the next opens fail (sound-off mode).
void AudioFailOpenForTesting(bool fail);
// Tests: true when the calling thread is the mixer.
bool AudioOnMixerThread();

}  // namespace vlhost
