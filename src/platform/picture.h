// The platform's picture loader: the size of a picture file (read from its
// header for ILBM, JPEG, PNG, BMP, TIFF and GIF, without decoding), and its
// pixels as one ARGB array, decoded by the system's picture readers
// (SDL2_image: PNG, JPEG, BMP, TIFF, PCX, TGA and more) or by the player's
// own (every ILBM and PBM, the first image of a GIF, CMYK JPEG, RGB and
// grey TIFF, grey PNG with tRNS, grey and colour PNM), with palettes,
// transparent colours and the caller's palette overrides applied.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/frame.h"  // VL_MAX_PICTURE_PIXELS: the largest picture read

struct vlDTObject;
struct vlFile;

// A decoded picture: width x height ARGB words (0xAARRGGBB), rows packed.
struct vlPictureData {
    uint32_t* pixels;
    int32_t kind;  // 0: pixels from AllocMemory; 1: a block of the image codecs
};

constexpr size_t VL_PALETTE_COLOURS = 256;

// Loads a picture, or with out NULL only answers its size.
//   callerPalette: NULL, or 256 words of 0xRRGGBB colours ended by -1 (as
//     uint32_t 0xFFFFFFFF) whose entries replace the picture's first ones;
//     the picture's further colours are copied into it after them.
//   pen1Colour: the colour of pen 1 of a 1-bit picture, or -1.
//   makeTransparent: give the transparent index of a deeper palette picture
//     a colour of its own that no other entry has.
//   paletteOut: receives the picture's palette (256 words, AllocMemory) of a
//     palette picture, NULL for a true-colour one; NULL when not wanted.
//   transparentOut: the transparent colour, or -1.
// 0, ERR_READFILE (name does not open), ERR_LOADPICTURE2 (no reader for it)
// or ERR_MEM; the name is put into the error string first.
int LoadPicture(const char* name, uint32_t* callerPalette, int32_t pen1Colour, int makeTransparent,
                vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut, int32_t* width,
                int32_t* height, int32_t* alpha);
void FreeImageData(vlPictureData* picture);

// A TIFF of RGB or grey (min-is-black) samples of 8 or 16 bits, without
// alpha or with one alpha sample (associated or not), in strips or tiles,
// its samples contiguous or in separate planes, from the start of file:
// *pixels width x height ARGB words with straight alpha, 16-bit samples by
// their high byte (AllocMemory). 0; ERR_LOADPICTURE2 for a
// broken stream, or a row or tile larger than the file could fill; ERR_MEM
// beyond VL_MAX_PICTURE_PIXELS (the picture or a tile, before it is
// allocated) or without memory; -1 for any other TIFF (or no TIFF), which
// the system's reader takes.
int ReadTIFFSamples(vlFile* file, uint32_t** pixels, int32_t* width, int32_t* height);

// Whether the object holds an ILBM or PBM picture ("FORM" with the type
// "ILBM" or "PBM "): LoadPicture reads every such picture with the ILBM
// readers, and the other roads to a picture (the anim fallback) leave it to
// LoadPicture, so that it reads the same whatever command loads it. A file
// is left at its start.
int IsILBMPicture(vlDTObject* object);

// Converts a chunky array of pen numbers (rowBytes apart) through the
// 256-colour palette into a new ARGB array (alpha 255) with the pixel
// engine's DecodeHAM: HAM mode 6 or 8, or 0 for a plain lookup. NULL when
// the allocation fails.
uint32_t* ReadHAMBitMap(const uint8_t* pens, size_t rowBytes, const uint32_t* palette, int32_t width,
                        int32_t height, int hamMode);

// Writes the ARGB pixels as a PNG file with WritePNG (with the alpha
// channel when bit 0 of flag is set), the name as error string. 0,
// ERR_WRITEFILE, ERR_WRITE or ERR_MEM.
int SaveARGBAsPNG(const char* name, const uint32_t* pixels, int32_t width, int32_t height, uint32_t flag);

// ---------------------------------------------------------------------------
// Header sniffing (exposed for tests and the fuzz target)

// Random access to the bytes of a picture file.
struct vlPictureSource {
    // Up to count bytes at offset into out; the number read.
    virtual size_t ReadAt(uint64_t offset, void* out, size_t count) = 0;
    virtual uint64_t Size() = 0;
    virtual ~vlPictureSource() = default;
};

enum vlPictureFormat : int32_t {
    VL_PICFMT_NONE = 0,
    VL_PICFMT_ILBM,
    VL_PICFMT_JPEG,
    VL_PICFMT_PNG,
    VL_PICFMT_BMP,
    VL_PICFMT_TIFF,
    VL_PICFMT_GIF,
};

// The size from the header of the six formats: the format, or
// VL_PICFMT_NONE when the header is not one of them, is malformed, or gives
// a size of 0 or one the file cannot hold. Never reads past the source's
// end and always ends.
vlPictureFormat SniffPictureSize(vlPictureSource* source, int32_t* width, int32_t* height, int32_t* alpha);

// The header of a picture that only the system's readers read (PCX, PNM, XV
// thumbnails, QOI, WebP, ICO and CUR) held to the picture limit (ERR_MEM)
// and to what the file can fill at its format's densest packing
// (ERR_LOADPICTURE2); 0 for a picture within both and for other files.
int CheckSystemPicture(vlPictureSource* source);

// A grey (P2, P5) or colour (P3, P6) PNM of any largest sample (maxval)
// from 1 to 65535: its size and whether it is grey. 0; -1 when the source
// holds no such PNM; ERR_LOADPICTURE2 for a header without its numbers or
// with a largest sample of 0 or above 65535; ERR_MEM beyond
// VL_MAX_PICTURE_PIXELS.
int ReadPNMHeader(vlPictureSource* source, int32_t* width, int32_t* height, int32_t* grey);

// Its samples scaled to 8 bits (v x 255 / maxval to the nearest, a half to
// the even one): a grey picture into pens (width x height bytes), a colour
// one into argb (width x height words, opaque). The file must hold its
// raster (CheckSystemPicture). 0, or ERR_LOADPICTURE2 for a sample missing
// or no number.
int ReadPNMPixels(vlPictureSource* source, uint8_t* pens, uint32_t* argb);
