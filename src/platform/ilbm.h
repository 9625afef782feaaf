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

#include <cstddef>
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

// ---------------------------------------------------------------------------
// The picture loader's road: every ILBM and PBM picture that a script loads
// (LoadBrush, LoadBGPic, LoadAnim, the clipboard, ...) is read here.

// What an ILBM's (or PBM's) chunks up to its BODY say. The chunks are walked
// as IFF chunks, each by its size (padded to even), inside the FORM and the
// file. A later BMHD or CAMG replaces an earlier one; a later CMAP replaces
// the entries it gives (256 at most are read), as the IFF ANIM reader takes
// them.
struct vlILBMHeader {
    int32_t ilbm;         // "FORM" with the type "ILBM" or "PBM "
    int32_t chunky;       // "PBM ": a byte a pixel, rows of even length
    int32_t shortHeader;  // a BMHD of fewer than its 20 bytes
    int32_t body;         // a BODY found inside the FORM and the file
    int32_t width, height, planes, masking, compression, transparentIndex;
    uint32_t viewMode;      // CAMG, 0 without one
    int32_t colours;        // CMAP entries given, 0 to 256
    uint32_t palette[256];  // 0x00RRGGBB; entries no CMAP gives are 0
    uint64_t bodyOffset;    // of the BODY's data
    uint64_t bodyBytes;     // of the BODY, as many as the file holds
};

// Up to count bytes at offset into out; the number read.
using vlILBMReadAt = size_t (*)(void* context, uint64_t offset, void* out, size_t count);

// Walks the chunks of a file of size bytes; header->ilbm is 0 for a file
// that is no ILBM or PBM. Reads nothing past size and always ends.
void ReadILBMHeader(vlILBMReadAt readAt, void* context, uint64_t size, vlILBMHeader* header);

// Whether the loader's road reads the picture the header describes: 0, or
// ERR_MEM for more than VL_MAX_PICTURE_PIXELS pixels, or ERR_LOADPICTURE2
// for a header it cannot take (no BMHD or BODY, a short BMHD, a size of 0,
// a plane count other than 1 to 8 (PBM: 8), 24 or 32, a compression other
// than none and ByteRun1) or a BODY too short to fill the picture (every
// row of every plane and of a mask plane, or of bytes, unpacked or packed at
// ByteRun1's densest, 2 bytes for 128). A file that is no ILBM gives 0.
int CheckILBMHeader(const vlILBMHeader& header);

// Decodes the BODY of a picture CheckILBMHeader took into argb (width x
// height words, rows packed): pen numbers (planes of 1 to 8, or a PBM's
// bytes; a mask plane of masking 1 is dropped) through palette with the
// pixel engine's DecodeHAM in hamMode (0 plain, 6 or 8), opaque; 24 planes
// opaque; 32 planes with the alpha byte of planes 24 to 31. Rows the file
// does not reach are 0 before the palette. 0 or ERR_MEM.
int ReadILBMPicture(vlFile* file, const vlILBMHeader& header, const uint32_t* palette, int hamMode, uint32_t* argb);
