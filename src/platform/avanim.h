// The system's animation class: the reader behind the anim fallback, which
// decodes the anim formats the player has no reader of its own for (AVI
// with MPEG-4 or H.264, FLIC, QuickTime and MP4, APNG, GIF, Matroska ...).
// It works through libavformat and libavcodec on the bytes of a data-type
// object (a file, a ":::chunk" window, a memory block), read through a
// custom I/O context, so no temporary file or URL is ever opened.
//
// Only single-file formats are accepted: playlists and concat lists, which
// name other files, are refused, and any attempt of a demuxer to open a
// further stream fails. Library messages go to the debug output. Decoding
// runs in the caller's thread.
//
// Main task only; a state belongs to one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlDTObject;

// What an open gives.
struct vlAnimClassInfo {
    int32_t width, height;
    int32_t frames;
    int32_t colours;          // entries of colourMap; 0 for true-colour frames
    int32_t depth;            // bits per pen of palette frames (8), else 24
    uint32_t colourMap[256];  // 0x00RRGGBB
};

// One frame. Palette frames come as pen numbers with, when the frame
// carries one, its colour map (colours entries); other frames come as ARGB
// words written into the caller's buffer. Valid until the next call on the
// state.
struct vlAnimClassFrame {
    const uint8_t* pens;  // width x height pen numbers, pensPerRow apart, or NULL
    size_t pensPerRow;
    const uint32_t* colourMap;  // 0x00RRGGBB, or NULL: the frame has none of its own
    int32_t colours;
    int argb;          // 1: the caller's buffer holds the frame
    int32_t duration;  // in 1/60 s
};

// An animation class: open a data-type object, load frame n (from 0) into
// the frame record (argb: a buffer of width x height words for true-colour
// frames), close. open returns NULL for data it cannot read; loadFrame 1 on
// success, 0 on failure.
struct vlAnimClass {
    void* (*open)(vlDTObject* object, vlAnimClassInfo* info);
    int (*loadFrame)(void* state, int32_t n, uint32_t* argb, vlAnimClassFrame* out);
    void (*close)(void* state);
};

// The class over libavformat and libavcodec. At open one pass over the
// stream counts the frames, their presentation times and the key frames;
// a frame's duration is the difference of its presentation time to the
// next one's, in 1/60 s. Loading a frame at or after the one loaded last
// decodes on; an earlier one starts again at the nearest key frame before
// it.
extern const vlAnimClass AVAnimClass;
