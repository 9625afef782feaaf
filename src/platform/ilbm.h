// IFF ILBM pictures: the writer of deep (24-plane) pictures, which SaveImage
// and the clipboard use, the BODY readers the picture loader (HAM pictures)
// and the anim readers share, a chunk search and a complete reader (the
// picture loader's for deep pictures).
//
// Everything goes through vlFile, so assigns, ":::chunk" windows and
// ":::clipboard" work.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlFile;

// Writes width x height ARGB host words (0xAARRGGBB, rows width apart) as a
// 24-plane ByteRun1 ILBM without CMAP or CAMG (the alpha byte is not
// written). A file is made beside the target and replaces it only when
// whole; ":::clipboard" becomes the clip. 0; ERR_WRONGUSAGE for a width or
// height outside 1 to 65535; ERR_WRITEFILE (the name as error string) when
// the file cannot be made; ERR_MEM; ERR_WRITE when a write or the close
// failed (the target keeps its old bytes).
int WriteILBM(const char* name, const uint32_t* pixels, int32_t width, int32_t height);

// Bytes of one plane row: ((width + 15) / 16) x 2.
inline int32_t ILBMRowBytes(int32_t width) { return (width + 15) / 16 * 2; }

// The BMHD compressions the body readers decode: 0 (none) and 1
// (ByteRun1). A file with any other is refused, not read as one of them.
inline bool ILBMCompressionKnown(int32_t compression) { return compression == 0 || compression == 1; }

// Read the BODY at the file's position into a plane-major buffer (plane p
// of row y at p x rowBytes x height + y x rowBytes; depth x rowBytes x
// height bytes), every byte of every plane row written; with masking 1 the
// mask row stored after each row's planes is read and dropped. ByteRun1: a
// control byte n copies n + 1 bytes (0..127), repeats the next byte 1 - n
// times (-127..-1) or does nothing (-128); a run longer than what is left of
// its plane row is cut at the row's end. The body size is not used; bytes
// missing at the end of the file read as 0. Return 1.
int ReadByteRun1Body(vlFile* file, uint8_t* planes, uint32_t bodySize, int32_t width, int32_t height,
                     int32_t depth, int32_t masking);
int ReadILBMBody(vlFile* file, uint8_t* planes, uint32_t bodySize, int32_t width, int32_t height, int32_t depth,
                 int32_t masking);

// Slides a 4-byte window from the file's position one byte at a time until
// it holds id, "BODY" or the file ends; without id the search is made once
// more from byte 12 (after the FORM header), again stopping at "BODY". 1
// with the position just after id (at the chunk's size field), else 0.
int FindIFFChunk(vlFile* file, const char* id);

// A complete reader, a row at a time into the result: width x height host
// words through *pixels (AllocMemory,
// alpha byte 0, except the fourth byte of a 32-plane picture): palette
// pictures of 1 to 8 planes through their CMAP (extra half-brite adds 32
// halved colours), HAM6 and HAM8 (from black at every row), 24 and 32
// planes directly. headerOnly: only the size. 0, ERR_READFILE (the name as
// error string), ERR_LOADPICTURE2 (no BMHD or BODY, a depth or compression
// it cannot read, a BODY too short to fill the picture) or ERR_MEM (more than
// VL_MAX_PICTURE_PIXELS pixels, or no memory); nothing is allocated before
// the BODY is known to be long enough.
int ReadILBM(const char* name, int32_t* width, int32_t* height, uint32_t** pixels, int headerOnly);
// The same over an open file (any position; it is left anywhere).
int ReadILBMFile(vlFile* file, int32_t* width, int32_t* height, uint32_t** pixels, int headerOnly);

// The picture loader's HAM road: the pen numbers of the ILBM at the start
// of file (1 to 8 planes) converted as ReadHAMBitMap converts them in
// hamMode (6 or 8), a row at a time, opaque; *palette gets the CMAP colours (256 words 0x00RRGGBB,
// AllocMemory). 0, ERR_LOADPICTURE2 or ERR_MEM, with nothing left
// allocated on failure.
int ReadHAMPicture(vlFile* file, int hamMode, uint32_t** pixels, uint32_t** palette, int32_t* width,
                   int32_t* height);
