// The CDXL video driver: the built-in stream driver of the video engine.
// A CDXL file is a row of chunks of one size, one per frame: a 32-byte
// header, a palette of 12-bit colours, the picture as bit planes and signed
// 8-bit mono sound. Pictures come out as ARGB words (palette look-up, or
// HAM6 and HAM8 decoding), sound as 16-bit samples; a chunk gives a picture
// packet and, when it carries sound, a sound packet with the same time.
#pragma once

#include <cstdint>

#include "vlplugin.h"

struct vlFile;

// The chunk header as read (big-endian on disk).
struct vlCDXLHeader {
    uint8_t type, info;
    uint32_t chunkSize, previousSize, frameNumber;
    uint16_t width, height;
    uint8_t reserved, planes;
    uint16_t paletteSize, audioSize;
};

struct vlCDXLReader {
    vlFile* file;
    int32_t width, height, rowBytes, planes;
    uint32_t frames, nextFrame, chunkSize, videoSize;
    int32_t audioSize, paletteSize, tailBytes;
    uint32_t ham;
    double fps;
    uint32_t audioPending;
};

// One packet: a picture (planar data, then width x height palette indexes)
// or the sound of a chunk.
struct vlCDXLPacket {
    vlCDXLHeader header;
    uint8_t* planar;
    uint8_t* chunky;
    uint8_t* audio;
    uint32_t palette[256];
    double time;
    // The data follow the record.
};

// Reads the 32 header bytes; false when the file ends first.
bool ParseCDXLHeader(vlFile* file, vlCDXLHeader* header);
// The frame rate of a chunk size: the data rate of a 1-, 2- or 4-speed
// CD-ROM drive (153600, 307200 or 614400 bytes a second) over the size.
double CDXLFrameRate(uint32_t chunkSize);

// The driver's operations, in the order of the driver interface.
void* OpenCDXLFile(const char* name, vlVideoStreamInfo* info);
void CloseCDXL(void* reader);
int32_t ReadCDXLPacket(void* reader, vlVideoPacket* packet);
void FreeCDXLPacket(void* packet);
int32_t DecodeCDXLFrame(void* reader, void* packet, vlVideoFrameInfo* info);
int32_t DecodeCDXLAudio(void* reader, void* packet, vlAudioDecodeRequest* request);
int32_t SeekCDXL(void* reader, int64_t milliseconds, int32_t byteSeeking);
void FlushCDXLAudio(void* reader);
void FlushCDXLVideo(void* reader);
int32_t GetCDXLFrameCount(void* reader);
const char* GetCDXLName(void* reader);
// The optional key-frame seek. Every picture is a key frame: moves to chunk
// `picture` (the one after the last whole chunk at most) when that lies
// after `next`, and answers where it went.
int32_t SeekCDXLKeyFrame(void* reader, int32_t picture, int32_t next);
