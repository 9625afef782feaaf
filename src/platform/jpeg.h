// The JPEG codec over libjpeg: 32-bit pixels into a baseline JPEG stream in
// memory, and a JPEG stream (in memory or in a file of the file layer) back
// into 32-bit pixels. The library's messages go nowhere; every library
// error ends the call with an error code.
//
// Any task; all state lives in the call.
#pragma once

#include <cstddef>
#include <cstdint>

// The encoder's result, released with FreeJPEGBuffer.
struct vlJPEGBuffer {
    uint8_t* data;
    size_t length;
};

struct vlJPEGEncodeJob {
    const uint8_t* pixels;  // the first byte of the first row of 32-bit pixels
    uint32_t bytesPerRow;   // at least width x 4
    uint32_t width;
    uint32_t height;
    int32_t quality;  // 0..100
    // The pixels' bytes in memory: 0 A, R, G, B; non-zero B, G, R, A (ARGB
    // host words on a little-endian host).
    uint32_t bgra;
    // Out, written on success only: the result, its bytes and their count.
    vlJPEGBuffer* buffer;
    uint8_t* data;
    size_t length;
    int32_t error;  // out: 0 or ERR_MEM (no memory, or any library error)
};

// Compresses the job's pixels (JFIF, the quality's tables, 2 x 2 chroma
// subsampling). The output area starts at 3 bytes a pixel and grows as the
// stream needs, so small pictures at high quality encode too. Returns
// job->error.
int EncodeJPEG(vlJPEGEncodeJob* job);
// Frees the data and the record; NULL does nothing.
void FreeJPEGBuffer(vlJPEGBuffer* buffer);

// Decodes length bytes at source, or (length 0) the file named by source.
// *pixelsOut gets width x height host words 0x00RRGGBB (AllocMemory, rows
// packed, alpha byte 0): baseline and progressive, greyscale as R = G = B,
// CMYK (with an "Adobe" APP14 marker as inverted CMYK). With pixelsOut NULL
// only the header is read and nothing is allocated for pixels. A stream
// that ends early gives the rows it holds. 0; ERR_READFILE (the name as
// error string) when the file does not open; ERR_LOADPICTURE2 for an empty
// or broken stream (the caller names it); ERR_MEM without memory or for a
// picture of more than VL_MAX_PICTURE_PIXELS pixels, refused before its
// pixels are allocated.
int DecodeJPEG(const void* source, size_t length, uint32_t* widthOut, uint32_t* heightOut, uint32_t** pixelsOut);
