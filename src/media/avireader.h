// The AVI reader: the anim file front end's reader kind 3. It reads the
// video stream of a RIFF AVI, uncompressed 24-bit frames (rows bottom-up,
// or top-down for a negative height; unpadded or padded to 4 bytes as DIB
// rows are) or Motion JPEG frames
// (AVI1 or JFIF, with the standard Huffman tables inserted where a frame
// has none), everything the AVI writer makes included: the scan enters the
// "AVIX" segments of OpenDML files. An idx1 index (absolute offsets or
// offsets from the "movi" type) lets a frame out of order be one seek.
// Audio stream headers are checked (PCM only), audio is not decoded.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlFile;

struct vlAVIIndexEntry {
    uint64_t offset;
    uint32_t size;
};

constexpr int32_t VL_AVI_MAX_STREAMS = 16;
constexpr int32_t VL_AVI_STREAM_SLOTS = 4;  // stream headers after the fourth are ignored

struct vlAVIReader {
    vlFile* file;
    uint32_t mjpeg;  // 0 uncompressed 24-bit frames, 1 Motion JPEG
    int32_t width, height;
    int32_t streams;  // dwStreams
    int32_t bitCount;
    int32_t topDown;  // uncompressed rows stored top-down (a negative biHeight)
    int64_t moviStart;  // the first chunk inside the movi list
    int32_t nextFrame;  // the frame whose chunk the scan meets next; -1 unknown
    // The file's frames: dmlh's count, else the video stream's length,
    // else avih's, held to what the file can hold.
    int32_t frames;
    char streamType[VL_AVI_STREAM_SLOTS][4];
    char streamHandler[VL_AVI_STREAM_SLOTS][4];
    int32_t streamHeaders;  // stream headers kept
    int32_t videoStream;    // -1 none
    uint8_t* frameBuffer;   // one chunk as read (grows with the chunks)
    size_t frameBufferSize;
    uint8_t* jpegBuffer;  // the rebuilt JPEG stream (grows likewise)
    size_t jpegBufferSize;
    vlAVIIndexEntry* index[VL_AVI_MAX_STREAMS];
    int32_t indexCount[VL_AVI_MAX_STREAMS];
    int32_t indexCapacity;
    int64_t fileSize;
};

// The reader's operations. OpenAVIAnim: NULL for a file it does not read.
vlAVIReader* OpenAVIAnim(const char* name, int32_t* width, int32_t* height, int32_t* frames);
// Frame n (from 0): width x height words 0x00RRGGBB (FreeMemory), or NULL.
uint32_t* LoadAVIFrame(vlAVIReader* reader, int32_t n);
// Always 0: an AVI has no delay per frame.
int32_t GetAVIFrameDelay(const vlAVIReader* reader, int32_t n);
void CloseAVIAnim(vlAVIReader* reader);
// The bytes the reader holds and may come to hold while it reads every
// frame: its index tables, the chunk and JPEG buffers (each at most the
// file's size) and the JPEG decoder's picture.
uint64_t AVIAnimWorkBytes(const vlAVIReader* reader);

// The 420-byte DHT segment of the four standard Huffman tables (DC and AC,
// luminance and chrominance).
extern const uint8_t kStandardDHT[420];
