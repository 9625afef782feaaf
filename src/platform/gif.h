// GIF files: the reader of (animated) GIF87a and GIF89a files, which indexes
// a file's frames once and composes any frame on a canvas of the logical
// screen's size, and the writer of animated GIF89a files from 8-bit index
// images and their palettes. Both work over vlFile, so assigns, ":::chunk"
// windows and memory windows work. Codes are GIF's variable-length LZW of up
// to 12 bits.
//
// Main task only; a handle belongs to one task at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlFile;

// ---------------------------------------------------------------------------
// Writer

struct vlGIFWriter {
    vlFile* file;
    int32_t frameCount;     // frames written
    int32_t width, height;  // the logical screen
    // The colour every pixel shows after the frames written so far
    // (0x00RRGGBB, or VL_GIF_UNKNOWN where a viewer may show anything):
    // frame optimisation compares the new frame's colours with these. Made
    // at the first frame written with optimisation, kept up to date by every
    // frame after it.
    uint32_t* shownColours;
    uint8_t* workIndexes;  // the rectangle being written, unchanged pixels replaced
    int failed;            // a frame failed: the file is not finished
};

// A shown colour that no palette colour (0x00RRGGBB) equals.
constexpr uint32_t VL_GIF_UNKNOWN = 0xFFFFFFFFu;

// Creates the file (logical screen width x height, 1 to 65535 each, a
// 256-entry global colour table) and a writer. 0, ERR_WRONGUSAGE (a size
// out of range), ERR_MEM, or ERR_WRITEFILE with the name as the error
// string when the file cannot be opened for writing; *out is NULL on error.
int BeginGIFFile(const char* name, int32_t width, int32_t height, vlGIFWriter** out);

// Appends one image: indexes (width x height bytes, rows of width, every
// index below colourCount), palette (colourCount words 0x00RRGGBB; the
// colour table's entries after them are white), colourCount (2 to 256;
// clamped), delayMs (written as hundredths, truncated), transparentIndex
// (-1 none). With a transparent index the image disposes to the
// background; without one it stays in place and index colourCount - 1 is
// declared transparent, so it must be either free or meant to show what
// lies below. With optimise set (and no transparent index) only the
// rectangle of pixels whose shown colour changes is written, its unchanged
// pixels transparent; a frame of another size than the file's is written
// whole. The caller's indexes and palette are not changed. 0, ERR_MEM,
// ERR_WRONGUSAGE (no writer or data, a size out of range) or ERR_WRITE (a
// write failed).
int WriteGIFFrame(vlGIFWriter* writer, const uint8_t* indexes, int32_t width, int32_t height, int32_t delayMs,
                  const uint32_t* palette, int32_t colourCount, int32_t transparentIndex, int optimise);

// Writes the trailer, closes the file and frees the writer; the new file
// takes the target's place only then. 0, or ERR_WRITE when a write or the
// close failed or a frame failed before (the target is then as it was).
int FinishGIFFile(vlGIFWriter* writer);

// ---------------------------------------------------------------------------
// Reader

// The most pixels a byte of LZW data can give: 12-bit codes stand for
// strings of at most 4096 pixels. A picture larger than its data can fill
// at that density is refused, the anims' canvas and the still picture's
// first image alike.
constexpr uint64_t VL_GIF_PIXELS_PER_BYTE = 4096 * 8 / 12;

struct vlGIFFrameEntry {
    uint32_t delay;    // hundredths of a second
    // The image alone makes the whole canvas: it covers the logical screen
    // with a pixel of its own everywhere (none of them transparent) and
    // restores nothing afterwards.
    uint8_t keyFrame;
    int64_t position;  // of the frame's first block (its extensions included)
};

// The LZW string table of the decoder.
struct vlGIFCodeTable {
    uint16_t prefix[4096];
    uint16_t length[4096];
    uint8_t suffix[4096];
    uint8_t first[4096];
    uint8_t holdsKey[4096];  // the string holds the transparent index (indexing scan)
};

struct vlGIFAnim {
    vlFile* file;
    int32_t screenWidth, screenHeight;  // the logical screen, the canvas's size
    uint32_t globalPalette[256];        // 0x00RRGGBB; entries the file has not given are 0
    uint32_t localPalette[256];
    const uint32_t* palette;  // the table of the image decoded last
    uint32_t* canvas;         // screenWidth x screenHeight, 0x00RRGGBB
    uint32_t* savedCanvas;    // for disposal 3; made when the file has such an image
    // Into the global table (the image's own table in a file without one).
    int32_t backgroundIndex;
    int32_t hasGlobalTable;
    int32_t nextFrame;  // the frame that decoding from the file position makes; -1 none
    int32_t frameCount;
    int64_t firstBlockPos;  // after the header and the global colour table
    vlGIFFrameEntry* frames;
    int32_t frameCapacity;
    uint64_t imageDataBytes;  // the LZW data of every image (the indexing scan)
    int32_t restores;         // an image has disposal 3: the saved canvas is needed
    // The image decoded last.
    int32_t disposal;
    int32_t left, top, width, height;
    int32_t transparentIndex;  // -1 none
    // Images composed on the canvas since the open (the indexing scan not
    // counted).
    int64_t imagesDecoded;
    // ReadGIFPicture's pen numbers (the image's own size): where decoded
    // rows go instead of the canvas. NULL for an anim.
    uint8_t* pens;
    // Work memory: one image's LZW bytes, the row being decoded, the table.
    uint8_t* data;
    size_t dataCapacity;
    uint8_t* row;
    size_t rowCapacity;
    vlGIFCodeTable codes;
};

// Opens and indexes a GIF: the state, with the logical screen's size and
// the number of images; NULL (with *error set when error is not NULL: 0
// for a file that is not a GIF, is broken or has no image, ERR_READFILE
// when it does not open, ERR_MEM for a screen of more than
// VL_MAX_PICTURE_PIXELS, refused before anything is allocated, or a state
// or canvas that cannot be allocated, ERR_LOADPICTURE2 for a screen larger
// than the images' data can fill at VL_GIF_PIXELS_PER_BYTE, refused before
// the canvas is allocated) and the name in the error string.
// With sizeOnly set only width and height are filled and NULL is returned.
vlGIFAnim* OpenGIFAnim(const char* name, int32_t* width, int32_t* height, int32_t* frameCount, int sizeOnly,
                       int* error = nullptr);
// Frame n (from 0) composed: screenWidth x screenHeight pixels 0x00RRGGBB
// (alpha byte 0), rows packed, freed with FreeMemory; NULL when n is out of
// range, the stream is broken or memory is short. Decoding starts at the
// nearest key frame at or before n, or goes on from the frame read last.
uint32_t* LoadGIFFrame(vlGIFAnim* anim, int32_t n);
// Frame n's delay in ms; 0 out of range.
int32_t GetGIFFrameDelay(const vlGIFAnim* anim, int32_t n);
void CloseGIFAnim(vlGIFAnim* anim);
// The bytes the reader holds and may come to hold while it composes every
// frame: the canvas, the saved canvas where an image restores, the frame
// table and the work buffers.
uint64_t GIFAnimWorkBytes(const vlGIFAnim* anim);

// The first image of a GIF as a still picture (what the still-picture
// commands load): its own size (not the logical screen's), *pens width x
// height pen numbers (AllocMemory, rows packed, rows its data does not reach
// 0), palette the 256 colours of its table (its own, else the global one;
// 0x00RRGGBB, entries the table lacks 0) of which *colours the table gives,
// *transparent the transparent index of the graphic control extension
// before it, or -1. Interlaced rows are put in their places. 0;
// ERR_LOADPICTURE2 for a file that is no GIF, has no image or whose codes
// are broken; ERR_MEM for an image beyond VL_MAX_PICTURE_PIXELS (refused
// before its pens are allocated) or without memory.
int ReadGIFPicture(vlFile* file, uint8_t** pens, uint32_t* palette, int32_t* colours, int32_t* transparent,
                   int32_t* width, int32_t* height);

// Parses blocks from the file position and composes images on the canvas
// until frame n is complete; n = -1 reads the whole file, checks every
// image's codes and builds the frame table instead. 1 on success, 0 for a
// broken stream or short memory.
int DecodeGIFFrame(vlGIFAnim* anim, int32_t n);

// Fills byteCount bytes (whole words) of buffer with value.
void FillWords(uint32_t* buffer, size_t byteCount, uint32_t value);
