// The AVI writer: bitmaps into an OpenDML AVI (AVI 2.0 with "AVIX"
// extension segments and two-level indexes) whose video stream is Motion
// JPEG and whose audio stream is 16-bit stereo PCM silence, one audio and
// one video chunk per frame so that players pacing by the sound keep the
// frame rate. The anim library's SaveAnim and anim streams write through
// it (ANMFMT_MJPEG).
//
// One pass, front to back: a provisional header at open, the frames
// appended, then at close the standard indexes, sizes and counts are
// patched in place and the header written again over itself. The AVI 1.0
// index (idx1) of the first segment collects in a temporary file in the
// run's T: until it is copied in. The file replaces its target only when
// everything was written; a failed write is ERR_WRITE and leaves the
// target as it was.
//
// Main task only; a writer belongs to its caller between open and close.
#pragma once

#include <cstdint>

struct vlBitMap;
struct vlFile;
struct vlJPEGBuffer;

struct vlAVISuperEntry {
    uint64_t offset;    // of a standard index chunk's tag
    uint32_t size;      // 16384, the whole chunk
    uint32_t duration;  // while open: frames when it was started; then the frames it covers
};

struct vlAVIStdEntry {
    uint32_t offset;  // of a chunk's data, from its segment's "RIFF"
    uint32_t size;    // the chunk's data size
};

constexpr int32_t VL_AVI_SUPER_ENTRIES = 1022;
constexpr int32_t VL_AVI_STD_ENTRIES = 2044;

struct vlAVIWriter {
    vlFile* file;
    vlFile* indexFile;
    uint32_t frames;
    uint32_t segmentFrames;
    uint32_t width, height;
    int32_t quality;
    uint32_t smooth;
    char indexFileName[1024];
    uint8_t copyBuffer[16384];
    uint64_t totalVideoBytes;
    uint32_t segmentVideoBytes;
    uint32_t maxVideoChunk;
    uint32_t usPerFrame;
    vlJPEGBuffer* jpeg;  // the last encoded frame
    uint8_t* jpegData;
    uint32_t jpegSize;
    uint32_t sampleRate;
    uint32_t blockAlign;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint32_t samplesPerFrame;
    uint32_t segmentAudioSamples;
    uint32_t totalAudioSamples;
    uint8_t* audioBuffer;
    char title[1024];
    uint32_t superIndexCount;
    vlAVISuperEntry videoSuperIndex[VL_AVI_SUPER_ENTRIES];
    vlAVISuperEntry audioSuperIndex[VL_AVI_SUPER_ENTRIES];
    uint32_t stdIndexCount;
    uint32_t indexChunkPairs;
    vlAVIStdEntry videoStdIndex[VL_AVI_STD_ENTRIES];
    vlAVIStdEntry audioStdIndex[VL_AVI_STD_ENTRIES];
    uint64_t segmentLimit;
    uint64_t riffStart;
    uint64_t moviStart;
    uint32_t firstSegment;
    uint64_t pairBase;     // riffStart of the segment the open index pair belongs to
    uint32_t newSegment;   // a segment began since the open index pair was started
    uint32_t writeFailed;  // a write to the file or the temporary file failed
};

// The segment limits: a new segment starts when the current one is larger.
// Tests lower them to keep multi-segment files small.
extern uint64_t AVIFirstSegmentLimit;  // 1000000000
extern uint64_t AVISegmentLimit;       // 2000000000

// Creates the writer and the file. 0; ERR_WRONGUSAGE for fps of 0 or less
// or above 43478 (the rate the file states, 1000000 over the whole
// microseconds of a frame, would exceed 44100: no audio rate would fit);
// ERR_MEM; ERR_WRITEFILE (the failing name as error string) when the file
// or the temporary file cannot be made; ERR_WRITE when writing the
// provisional header failed.
int AVIWriterOpen(const char* name, int32_t fps, int32_t width, int32_t height, int32_t quality, int32_t smooth,
                  const char* title, vlAVIWriter** out);
// Appends one frame (an audio chunk and a video chunk). A bitmap of another
// size is scaled to the writer's; without a bitmap the previous frame's
// JPEG is repeated (an empty video chunk before the first). Nothing is
// written when the frame cannot be made. 0, ERR_MEM, ERR_LOCKBMAP, the
// scaler's or encoder's error, ERR_SAVEANIM when the super index is full,
// ERR_WRITE when a write failed.
int AVIWriteChunk(vlAVIWriter* writer, vlBitMap* bitmap, int32_t width, int32_t height);
// Appends milliseconds x 1000 / usPerFrame repeats of the last frame
// (exactly one for 0 milliseconds with single set), stopping at the first
// error.
int AVIWriteFramesForTime(vlAVIWriter* writer, int32_t milliseconds, int single);
// Finishes the file (indexes, sizes, header) and frees the writer. 0, or
// ERR_WRITE when anything failed to write (the target is then as it was).
int AVIWriterClose(vlAVIWriter* writer);
// Frees the writer without finishing: the new file is dropped.
void AVIWriterFree(vlAVIWriter* writer);
