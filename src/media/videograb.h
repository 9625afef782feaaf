// Reading a stopped video's stream directly, in the main task, without the
// playback processes: one picture for GetVideoFrame, or the whole stream
// for DumpVideo (every picture shown on the display and saved as an image
// file, the sound written as a RIFF WAVE file). Both leave the stream
// where they stopped; the next VideoPlay starts from the beginning.
#pragma once

#include <cstdint>

struct vlState;
struct vlDisplay;
struct vlVideoHandle;

// Picture selection of VideoGrabFrame.
constexpr int32_t VL_GRAB_FRAME = 0;  // position: picture index from 0
constexpr int32_t VL_GRAB_TIME = 1;   // position: milliseconds

// Decodes one picture of a stopped video: for VL_GRAB_FRAME the picture
// with that index (decoding on from the last grab when it lies ahead,
// nothing when it is the last grab's), for VL_GRAB_TIME picture number
// skip after a seek to the time (number 1 at time 0). *pixels is the
// engine's grab buffer (ARGB, *rowLength words a row), valid until the
// next grab or the close. 0, ERR_MEM, ERR_SEEKRANGE, ERR_VIDEOFRAME (the
// stream ended first) or ERR_FGRABVIDSTATE (the video is not stopped).
int VideoGrabFrame(vlVideoHandle* handle, int64_t position, int32_t mode, int32_t skip, const uint32_t** pixels,
                   int32_t* width, int32_t* height, int32_t* rowLength);

// Reads the whole stream of a stopped video from where it stands: every
// picture goes onto the display at (x, y) (clipped; display may be NULL)
// and, with a prefix, into "<prefix><n>.<extension>" (n from 0) in the
// image format with quality 90, 256 colours and dithering; the sound goes
// into "<prefix>.wav" (16-bit PCM, 0 channels and no data without sound).
// A picture that cannot be saved does not end the dump. The WAVE header
// is completed on every way out. 0, or ERR_MEM, ERR_WRITEFILE (the WAVE
// file does not open), ERR_USERABORT (a break ended the dump), else the
// first error of a picture or of the sound file.
int VideoDump(vlState* vm, vlVideoHandle* handle, vlDisplay* display, int32_t x, int32_t y, const char* prefix,
              int32_t format, const char* extension);
