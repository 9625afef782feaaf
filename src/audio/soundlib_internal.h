// What the sound library's three files (samples, musics, mixing and
// script-fed music) share: the library state, the object list helpers and
// the command handlers the command table names.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/soundlib.h"

struct vlSoundLibState {
    int32_t audioOpen = 0;
    int32_t soundOff = 0;
    int32_t masterScale = 64;
    // The current music is also cleared by the streaming process.
    std::atomic<vlMusic*> currentMusic{nullptr};
    vlObjectId currentId{0, nullptr};
    vlMusic* pausedMusic = nullptr;
    vlObjectId pausedId{0, nullptr};
    // The fire task was started for a script-fed music.
    int32_t fireTask = 0;
    // The fed music whose handler is asked for its first blocks (CreateMusic,
    // a start after a stop); cleared when that handler closes it.
    vlMusic* preparing = nullptr;
};
extern vlSoundLibState SoundLib;

// Opens the device on first need; 0 or its error.
int EnsureSoundOpen();
// For the commands that create: sound off, or a failed open that turns it
// on, answers 1 (the command then returns nothing).
bool SoundUnavailable();

void AppendObject(vlObjectHeader** list, vlObjectHeader* object);
void UnlinkObject(vlObjectHeader** list, vlObjectHeader* object);

// Script format (0..3) to PCM code, -1 above 3; and back (-1 above 5).
int32_t ScriptFormatCode(int32_t format);
int32_t CodeScriptFormat(int32_t code);
// Channels and bits of a PCM code.
void CodeLayout(int32_t code, uint32_t* channels, uint32_t* bits);
// Makes the sample record for new data and appends it; pushes the handle
// for an automatic id. Returns the result count, or ERR_MEM (data freed).
int AddSampleRecord(vlState* vm, const vlNewObjectId& id, vlSampleData* data, int32_t rate, int32_t code,
                    int32_t length);
// Frees a numbered sample or music silently when one has the number.
void FreeNumberedSample(vlState* vm, const vlNewObjectId& id);
// A volume argument: a number or a percentage of 64.
int32_t VolumeArg(vlState* vm, int index);
// One step of a wait: handles the program's events and sleeps 10 ms; sets
// *stop instead of sleeping at a break.
void PumpAndSleep(vlState* vm, bool* stop);

// Musics (musiclib.cpp).
int FreeMusicById(vlState* vm, const vlObjectId* id);
void FreeAllMusics(vlState* vm);
int HaltMusic(vlState* vm, vlMusic* music, int pause);
int StartMusicObject(vlState* vm, vlMusic* music, int optionsIndex);

int OpenMusicCmd(vlState* vm);
int CloseMusicCmd(vlState* vm);
int PlayMusicCmd(vlState* vm);
int StopMusicCmd(vlState* vm);
int PauseMusicCmd(vlState* vm);
int ResumeMusicCmd(vlState* vm);
int SeekMusicCmd(vlState* vm);
int SetMusicVolumeCmd(vlState* vm);
int IsMusicCmd(vlState* vm);
int IsMusicPlayingCmd(vlState* vm);
int PlaySubsongCmd(vlState* vm);
int GetSongPositionCmd(vlState* vm);
int GetPatternPositionCmd(vlState* vm);
int WaitSongPositionCmd(vlState* vm);
int WaitPatternPositionCmd(vlState* vm);

// Mixing and script-fed music (mixlib.cpp).
int MixSampleCmd(vlState* vm);
int InsertSampleCmd(vlState* vm);
int CreateMusicCmd(vlState* vm);
int FillMusicBufferCmd(vlState* vm);
// A script-fed music before a start: empties its blocks and asks the
// handler for two seconds when a stop left it to refill. 0 or an error.
int PrepareFedMusic(vlState* vm, vlMusic* music);
// A stop (not a pause) of a script-fed music: the queue starts again.
void ResetFedMusic(vlMusic* music);
// Frees the script-fed part of a stream (blocks and lock).
void FreeCustomStream(vlMusicStream* stream);
