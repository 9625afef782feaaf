// Sound files read as streams: a vlMusicStream holds the PCM format a
// reader delivers and the reader's state; the readers are IFF 8SVX, IFF
// 16SV, RIFF WAVE, MPEG audio (libmpg123, for musics) and libsndfile (for
// whole samples the built-in readers refuse), after sound-loader plug-ins,
// which are asked first. Every reader delivers signed PCM in native order.
#pragma once

#include <cstdint>

#include "vlplugin.h"

struct vlFile;
struct vlSampleData;
struct vlMPEGState;
struct vlSndFileState;

// Reader kinds.
enum : uint32_t {
    kReader8SVX = 1,
    kReader16SV = 2,
    kReaderWAVE = 3,
    kReaderMPEG = 4,  // MPEG audio in music mode, libsndfile in sample mode
    kReaderPlugin = 5,
    kReaderCustom = 6,
};

struct vlMusicStream {
    void* handle;         // the reader's file handle or the plug-in's handle
    uint32_t bits;
    uint32_t bytesPerFrame;
    uint32_t channels;
    uint32_t flags;
    uint32_t rate;
    uint32_t compression;
    uint32_t dataBytes;
    uint32_t frames;
    uint32_t framesCopy;
    uint32_t position;    // next frame to read
    uint32_t dataOffset;
    uint32_t bytesPerFrameCopy;
    uint32_t blockFrames;
    uint32_t lastBytes;
    uint32_t lastFrames;
    uint32_t kind;
    int32_t format;
    uint32_t bitRate;
    uint8_t* work;        // the IFF readers' de-interleaving buffer
    uint32_t workSize;
    uint32_t timeBaseSeconds;
    uint32_t timeBaseMicros;
    uint32_t mode;        // 1 music, 0 sample
    uint32_t canSeek;
    uint32_t subsongs;
    void* custom;         // the script-fed stream's record (kind 6)
    vlPluginInfo* plugin; // kind 5
    vlMPEGState* mpeg;    // kind 4, music mode
    vlSndFileState* sndfile;  // kind 4, sample mode
};

// The plug-in interface of sound loaders (vlplugin.h): the record OpenStream
// fills and the record of StreamSamples.
using vlSoundStreamInfo = vlPluginSoundInfo;
using vlSoundReadRecord = vlPluginSoundRead;
using vlSoundOpenFunc = vlOpenStreamFunc;
using vlSoundCloseFunc = vlCloseStreamFunc;
using vlSoundSeekFunc = vlSeekStreamFunc;
using vlSoundReadFunc = vlStreamSamplesFunc;
using vlSoundNameFunc = vlGetFormatNameFunc;

// Whether a reader may take a sound's rate: as CreateSample takes a
// script's, at least 256 Hz, and within the 32-bit signed numbers samples
// and musics keep their rates in.
constexpr bool SoundRateUsable(uint64_t rate) { return rate >= 256 && rate <= INT32_MAX; }

// The frames a read of `frames` delivers from the stream's position: all
// that are left when fewer; *end is set then.
uint32_t FramesToDeliver(const vlMusicStream* stream, int32_t frames, int* end);

// mode 1 for a music (MPEG fallback), 0 for a sample (libsndfile fallback).
// 0 with *out, or ERR_READFILE, ERR_MEM, ERR_OPENSOUND2, ERR_UNKNOWNMUSFMT,
// ERR_TASKSETUP.
int IdentifySoundFile(const char* file, uint32_t subsong, uint32_t mode, vlMusicStream** out);
// A Protracker module (kind 2) or a stream (kind 1).
int OpenMusicFile(const char* file, uint32_t subsong, int32_t* kind, void** engine, uint32_t* canSeek,
                  uint32_t* subsongs);
int32_t ReadMusicPCM(vlMusicStream* stream, void* buffer, int32_t frames, int* end);
void SeekStreamReader(vlMusicStream* stream, uint32_t frame);
const char* GetMusicStreamName(vlMusicStream* stream, void* argument);
void CloseMusicStream(vlMusicStream* stream);
// The whole file as a sample: 0, ERR_STREAMASSAMPLE, ERR_8OR16BITONLY,
// ERR_MEM, ERR_LOADSOUND or an open error.
int LoadSampleFile(const char* file, vlSampleData** out, uint32_t* byteLength, uint32_t* rate, uint32_t* code);
int IsSampleFile(const char* file);
int IdentifyMusicFile(const char* file, const char** name);

// The built-in readers' open operations over an opened file: 1 when the
// file is theirs (the stream then owns the file), 0 when refused.
int Open8SVX(vlFile* file, vlMusicStream* stream);
int Open16SV(vlFile* file, vlMusicStream* stream);
int OpenWAVE(vlFile* file, vlMusicStream* stream);

// The script-fed reader (kind 6, the sound library's): the queued blocks,
// silence when none is ready; *end at the end marker.
int32_t ReadCustomStream(vlMusicStream* stream, void* buffer, int32_t frames, int* end);

// MPEG audio (music mode) and libsndfile (sample mode).
int OpenMP3Stream(const char* file, vlMusicStream* stream);
void CloseMP3Stream(vlMusicStream* stream);
void Mp3Seek(vlMusicStream* stream, uint32_t frame);
int32_t ReadMP3Stream(vlMusicStream* stream, void* buffer, int32_t frames, int* end);
int32_t Mp3TimeMs(vlMusicStream* stream);
uint32_t GetMP3Bitrate(vlMusicStream* stream);
// Reopens the decoder at the stream's start (the streaming process's rewind).
void Mp3Rewind(vlMusicStream* stream);
int OpenSndFileStream(const char* file, vlMusicStream* stream);
void CloseSndFileStream(vlMusicStream* stream);
int32_t ReadSndFileStream(vlMusicStream* stream, void* buffer, int32_t frames, int* end);
void SndFileSeek(vlMusicStream* stream, uint32_t frame);
