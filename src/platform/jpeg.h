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
//
// Memory: the pixels, and for a progressive (or other multi-scan) stream
// the coefficients of the whole picture (2 bytes for each of the 64 of
// every 8 x 8 block of every component, up to twice the pixels), which
// stay in memory up to JPEGCoefficientAllowance and beyond that go to a
// file without a name in the run's private folder (see
// BoundJPEGCoefficients). A disk without room for them is ERR_MEM, found
// before the picture is allocated.
int DecodeJPEG(const void* source, size_t length, uint32_t* widthOut, uint32_t* heightOut, uint32_t** pixelsOut);

struct vlFile;
// DecodeJPEG's decoding for the picture loader: from the open file's
// present position when file is not NULL, else from the length bytes at
// memory; the pixels are opaque (0xFFRRGGBB). The file stays open.
int DecodeJPEGPicture(vlFile* file, const void* memory, size_t length, uint32_t* widthOut, uint32_t* heightOut,
                      uint32_t** pixelsOut);

// What a decoder keeps of a progressive picture's coefficients in memory:
// a sixteenth of the 32-bit picture of pictureBytes, 4 MB at least. With
// the picture it holds the decoder's peak under 1.25 times the picture at
// the picture limit.
uint64_t JPEGCoefficientAllowance(uint64_t pictureBytes);

struct jpeg_decompress_struct;
// Puts the decoder's whole-picture coefficients (libjpeg's virtual block
// arrays) under the store that DecodeJPEG uses: in memory while they take
// no more than JPEGCoefficientAllowance of the 32-bit output picture, else
// a window of rows of each array in memory and the rest in a file without
// a name in the run's private folder, its room reserved when the arrays
// are made (a full disk: libjpeg's error JERR_TFILE_WRITE, before
// any scan is read). Call right after jpeg_create_decompress; the store
// goes with the decoder (jpeg_destroy). False without memory for it.
bool BoundJPEGCoefficients(jpeg_decompress_struct* cinfo);
