// The PNG writer over libpng: 32-bit pixels as an 8-bit RGB or RGBA PNG
// file, written through the file layer, so assigns and ":::clipboard"
// work. And the release of the image codecs' pixel blocks.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlPNGJob {
    const char* fileName;
    const uint32_t* pixels;  // the first row of ARGB host words (0xAARRGGBB)
    int32_t bytesPerRow;     // distance between rows, at least width x 4
    int32_t width;
    int32_t height;
    uint32_t alpha;  // non-zero: colour type 6 with the alpha byte, else type 2
    // Out: 0; ERR_WRITEFILE when the file cannot be made (the caller has
    // named it); ERR_WRITE when a write or the close failed (a file that
    // was there keeps its bytes); ERR_MEM when libpng fails otherwise or
    // memory is short.
    int32_t error;
};

// Writes the job's pixels: IHDR, the rows with libpng's default filters and
// compression, IEND; the file is made beside the target and replaces it
// only when whole.
void WritePNG(vlPNGJob* job);

// Frees a pixel block of the image codecs (image data of kind 1).
void FreeImageBlock(void* block);
