// The PNG writer over libpng: 32-bit pixels as an 8-bit RGB or RGBA PNG
// file, written through the file layer, so assigns and ":::clipboard"
// work. And the release of the image codecs' pixel blocks.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlFile;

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

// The chunks of a PNG file of size bytes (read through readAt, as the ILBM
// header walk reads): 0 when every chunk from the signature to IEND lies
// inside the file, else ERR_LOADPICTURE2 (a chunk whose length runs past
// the end, or no IEND), so that no reader skips past the end of the file.
// *greyKey gets the tRNS grey of a grey picture (colour type 0; of a 16-bit
// one its high byte, as the grey reader reads the samples), else -1. Reads nothing past size and always ends.
int CheckPNGChunks(size_t (*readAt)(void* context, uint64_t offset, void* out, size_t count), void* context,
                   uint64_t size, int32_t* greyKey);

// A grey PNG (colour type 0, any bit depth) from the start of file: *pens
// width x height samples (AllocMemory, a byte each, 16-bit samples by their
// high byte), *depth the bits of a sample after that (1, 2, 4 or 8; a pen p
// is the grey p x 255 / (2^depth - 1)). A read past the end of the file is
// an error. 0, ERR_LOADPICTURE2 (no grey PNG, a broken stream) or ERR_MEM
// (more than VL_MAX_PICTURE_PIXELS pixels, refused before its pens are
// allocated, or no memory).
int ReadGreyPNG(vlFile* file, uint8_t** pens, int32_t* depth, int32_t* width, int32_t* height);
