// Bit planes into pixels: the converters the ILBM and ANIM readers share.
//
// A plane buffer is plane-major: plane p occupies height rows of
// bytesPerRow bytes starting at p x bytesPerRow x height, the most
// significant bit of a byte the leftmost pixel. bytesPerRow is at least
// (width + 7) / 8 (ILBM rows are padded to 16 pixels).
//
// Colours are host words 0x00RRGGBB; the converters write the alpha byte
// as 0. (The HAM decoding of the picture loader, with its own rules, is
// DecodeHAM in pixel/video.h.)
#pragma once

#include <cstddef>
#include <cstdint>

// Depth 1 to 8: ORs bit (7 - x mod 8) of byte x / 8 of row y of plane p
// into bit p of dst[y x width + x], for every plane, row and pixel; dst
// (width x height bytes, rows width apart) must be cleared first, and
// dstRowBytes is not used.
// Depth 24: the source is row-interleaved (each row's 24 plane rows of
// bytesPerRow bytes one after the other); every pixel becomes the host word
// 0x00RRGGBB (red from planes 0 to 7, green 8 to 15, blue 16 to 23, plane k
// giving bit k mod 8), stored at dst + y x dstRowBytes + x x 4 (any
// alignment).
// Any other depth does nothing.
void PlanarToChunky(const uint8_t* planes, int32_t width, int32_t height, int32_t depth, int32_t bytesPerRow,
                    uint8_t* dst, int32_t dstRowBytes);

// Each byte (width x height of them, packed rows) indexes the 256-word
// palette; dst receives the words as they are.
void ChunkyToARGB(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height);

// HAM6: every row starts from black; a byte v sets, by v >> 4, the colour to
// palette[v] (0), or blue (1), red (2) or green (3) to (v & 15) << 4; each
// pixel is the colour after its byte, 0x00RRGGBB.
void HAM6ToARGB(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height);
// HAM8: the same with v >> 6, palette[v] for v below 64, and (v & 63) << 2.
void HAM8ToARGB(const uint8_t* indexes, uint32_t* dst, const uint32_t* palette, int32_t width, int32_t height);
