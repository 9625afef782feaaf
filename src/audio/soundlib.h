// The "sound" library: sample objects (type SAMPLE) and music objects
// (type MUSIC) with the commands that load, create, edit, save, play and
// query them; the lazy opening of the audio device and the sound-off mode;
// the runtime attribute hooks of both object types; the services the
// dispatcher (finished-sound events, the buffer space of a script-fed
// music) and the plug-in sample table call; start-up and shut-down.
//
// The engine (audio/engine.h) does the channel work and the readers
// (audio/stream.h) open sound files; this library owns the records.
//
// Main task only, except ClearCurrentMusic, which the streaming process
// calls at the end of a music's last pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/objects.h"
#include "platform/position.h"
#include "vm/auxlib.h"

struct vlSampleData;
struct vlMusicStream;

// A sample object.
struct vlSample : vlObjectHeader {
    vlSampleData* pcm;  // (the header's data is the object data)
    int32_t volume;   // 0..64
    int32_t rate;     // playback rate (Hz), at least 256
    int32_t format;   // PCM format code of the data
    int32_t length;   // bytes of PCM
    int32_t panning;  // 0 left, 128 centre, 255 right
};

// A music object.
struct vlMusic : vlObjectHeader {
    char* fileName;   // OpenMusic's resolved name; NULL for a script-fed music
    void* engine;     // vlMusicStream (kind 1) or vlModule (kind 2)
    int32_t kind;
    int32_t volume;
    int32_t paused;
    int32_t times;
    int32_t resumePass;
    int32_t resumePosition;
    int32_t fed;      // made by CreateMusic
    int32_t canSeek;
    int32_t subsongs;
    int32_t currentSubsong;
};

// Script sample formats.
constexpr int32_t VL_SMP_MONO8 = 0;
constexpr int32_t VL_SMP_MONO16 = 1;
constexpr int32_t VL_SMP_STEREO8 = 2;
constexpr int32_t VL_SMP_STEREO16 = 3;

extern vlObjectHeader* SampleList;
extern vlObjectHeader* MusicList;
extern const vlCommandEntry vlSoundCommands[];
extern const vlConstantEntry vlSoundConstants[];

// Registers the library, its constants and the two object lists, then
// starts the audio processes. 0 or an ERR code.
int InitSoundLib(vlState* vm);
// Shut-down: stops the current music and every playing sample (nothing
// when the device was never opened).
void StopAllSounds(vlState* vm);
// Shut-down: frees every sample and music, then stops the audio processes.
void FreeSoundLib(vlState* vm);
// Fills the dispatcher's and the plug-in host's hooks and the engine's
// ClearCurrentMusicHook.
void InstallSoundLib();

// The runtime attribute hooks (set: 3 sound off, 4 master volume scale, 13,
// 14, 19, 24 event handler flags; get: the object attributes, value being a
// vlAttrObjectRecord).
int SoundSetAttrHook(vlState* vm, uint32_t tag, intptr_t value);
int SoundGetAttrHook(vlState* vm, uint32_t tag, intptr_t value);

// 1 with the outputs that are not NULL, or 0 when no sample has the id (a
// numeric id also sets the error argument).
int GetSampleInfo(const vlObjectId* id, vlSampleData** data, int32_t* length, int32_t* rate, int32_t* format);
// Whether one of the channels holds the data.
int IsSoundPlaying(const vlSampleData* data);
// Stops and frees a sample; ERR_FINDSAMPLE / ERR_FINDARRAY.
int FreeSampleById(vlState* vm, const vlObjectId* id);
// 0 with *sample, or ERR_FINDSAMPLE (number as error argument) /
// ERR_FINDARRAY.
int FindSample(const vlObjectId* id, vlSample** sample);
int FindMusic(const vlObjectId* id, vlMusic** music);
// The frames the current script-fed music wants, with its id and the frames
// queued so far; 0 when none.
int32_t GetMusicBufferSpace(vlObjectId* musicId, int32_t* count);
// Forgets the current music (the streaming process, at a music's end).
void ClearCurrentMusic();

// A video's sound (the video engine): *on = 1 when the device is open for
// it, opened on first need with the MASTERVOLUME scale as the sound
// commands open it; *on = 0 in sound-off mode (NOSOUND), where the video
// plays without its sound. 0, or the open's error.
int OpenSoundForVideo(int* on);

// Tests: whether the library has opened the device / is in sound-off mode.
int SoundLibAudioOpen();
int SoundLibSoundOff();
