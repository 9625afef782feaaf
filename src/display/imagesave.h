// Image saving: one routine writes every still image the player saves (an
// ARGB array) as BMP with our own writer, as PNG, JPEG, GIF or ILBM through
// the platform's image writers, or through an image-saver plug-in; around
// it the conversion of a bitmap with its mask or alpha plane into ARGB, the
// common save options, and the script commands SaveSnapshot and IsPicture.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlBitMap;
struct vlPlane;

constexpr int32_t IMGFMT_BMP = 0;
constexpr int32_t IMGFMT_PNG = 1;
constexpr int32_t IMGFMT_JPEG = 2;
constexpr int32_t IMGFMT_GIF = 3;
constexpr int32_t IMGFMT_ILBM = 4;

constexpr int32_t SNAPWINDOW = 0;
constexpr int32_t SNAPDISPLAY = 1;
constexpr int32_t SNAPDESKTOP = 2;

// Writes width x height ARGB words (0xAARRGGBB, width per row) to the file
// in the format. keyColour is -1 for none; *colors may be lowered by a
// palette saver. The pixels stay the caller's. 0 or an ERR code:
// ERR_WRITEFILE (the name as error string) when the file does not open,
// ERR_WRITE when writing or closing it fails (the old file is kept),
// ERR_WRONGUSAGE for a size the format cannot hold (ILBM: above 65535),
// ERR_UNKNOWNIMGOUT for a format nobody writes, ERR_SAVEIMAGE when a saver
// plug-in fails.
int SaveImage(int32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* file, int hasMask,
              int32_t keyColour, int hasAlpha, int32_t quality, int32_t* colors, int32_t dither);

// A new ARGB array of the bitmap's width x height area (NULL without
// memory). With a mask, mode 0 turns invisible pixels into the key colour,
// mode 1 gives visible pixels alpha 255 and the others 0; with an alpha
// plane each pixel takes its byte as alpha (and the key colour's RGB where
// it is 0); with neither every pixel gets alpha 255. With into (at least
// width x height words) the words go there and into comes back.
uint32_t* BitMapToARGB(vlBitMap* bitmap, int32_t width, int32_t height, vlPlane* mask, vlPlane* alpha,
                       int32_t keyColour, int mode, uint32_t* into = nullptr);
// BitMapToARGB (mode 0) and SaveImage. 0 or an ERR code (ERR_MEM).
int SaveBitMapImage(int32_t format, vlBitMap* bitmap, int32_t width, int32_t height, const char* file, vlPlane* mask,
                    int32_t keyColour, vlPlane* alpha, int32_t quality, int32_t* colors, int32_t dither);
// Reads the save options at argument index when it is the last argument:
// a table's "quality", "colors", "dither" (absent fields keep the values),
// or any other value as the quality (nil: 90).
void GetImageSaveOptions(vlState* vm, int index, int32_t* quality, int32_t* colors, int32_t* dither);

int SaveSnapshotCmd(vlState* vm);
int IsPictureCmd(vlState* vm);
