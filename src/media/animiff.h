// The IFF ANIM reader: the anim file front end's reader kind 1. It decodes
// the first ILBM picture of a FORM ANIM and then applies each following
// frame's delta (ANHD and DLTA) to bit-plane buffers: the byte-vertical
// delta (5), the short and long vertical deltas with separate or inline
// opcodes (7 and 8), and the run-addressed column data of 100 and 101,
// field-interlaced anims included. Frames come out as ARGB words through
// the palette, extra half-brite or HAM6 and HAM8.
//
// Frames are produced in file order; a frame before the current position
// replays from the first picture, and delivering the last frame rewinds.
// Every read of a delta stays inside its DLTA and every write inside its
// plane: a delta that would leave them fails its frame.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlFile;
struct vlAnimLoadLimit;

struct vlIFFAnim {
    vlFile* file;
    uint8_t* firstPlanes;  // frame 1 as decoded from the BODY
    uint8_t* chunky;       // width x height pens (or HAM bytes)
    uint8_t* fieldPlanes;  // the other field (interlaced anims; made on first need)
    uint8_t* fieldChunky;  // width x height, interlaced anims woven
    uint32_t palette[256];       // current colours 0x00RRGGBB
    uint32_t firstPalette[256];  // frame 1's
    int32_t frameCount;
    int32_t position;  // one more than the frame produced last; 0 after a restart
    int32_t width, height;
    int32_t planeLimit;  // the depth, or 24 for a HAM picture
    int32_t depth;
    int32_t compression;
    int32_t masking;
    int32_t halfBrite;
    int32_t ham6, ham8;
    int64_t firstDeltaPos;  // of the second FORM
    uint8_t* planes[2];     // the working plane buffers
    int32_t current;        // the buffer the next delta writes
    uint32_t* delays;       // reltime per frame in 1/60 s; grows with the frames
    int32_t delayCapacity;
    int32_t interlaceMode;  // 0 none; 1 the first field changed odd rows first; 2 even
    int32_t fieldParity;
    int32_t deinterlace;  // 0 weave the fields, 1 double the lines
    int32_t bytesPerRow;  // of a plane row: ((width + 15) / 16) x 2
    size_t planeSize;     // bytesPerRow x height
    int64_t fileSize;
};

// The reader's operations. OpenIFFAnim: NULL when the file is not an anim
// this reader decodes (the front end then tries the other readers). With a
// limit, the frames the FORMs count and the reader's buffers are checked
// against it once the first frame's header and the FORMs are read, before
// any buffer is allocated or anything decoded: beyond it the open is NULL
// with *error ERR_MEM (error may be NULL; else 0 on every other way out).
vlIFFAnim* OpenIFFAnim(const char* name, int32_t deinterlace, int32_t* width, int32_t* height,
                       int32_t* frameCount, const vlAnimLoadLimit* limit = nullptr, int* error = nullptr);
// Frame n (from 0): width x height words 0x00RRGGBB (FreeMemory), or NULL.
uint32_t* LoadIFFAnimFrame(vlIFFAnim* anim, int32_t n);
// The frame's delay in ms (reltime x 1000 / 60, truncated, at most
// INT32_MAX); 0 for a frame whose delta was not read yet.
int32_t GetIFFAnimFrameDelay(const vlIFFAnim* anim, int32_t n);
void CloseIFFAnim(vlIFFAnim* anim);
// The bytes the reader holds and may come to hold while it reads every
// frame: its plane buffers, pen buffers, delay table and the largest DLTA
// the rest of the file can hold.
uint64_t IFFAnimWorkBytes(const vlIFFAnim* anim);
