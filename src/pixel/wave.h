// The wave distortion of the roll transition: each line (row or column) of
// a band of the destination takes a whole line of the source, shifted by
// an offset read from a table.
#pragma once

#include <cstdint>

struct vlWaveParams {
    const void* src;          // source pixel (0, 0)
    void* dst;                // destination pixel (0, 0)
    const uint8_t* srcMask;   // or NULL
    uint8_t* dstMask;         // needed with a source mask
    const uint8_t* srcAlpha;  // or NULL
    uint8_t* dstAlpha;        // needed with a source alpha plane
    const double* table;      // bandLength offsets
    int32_t srcRowLength, dstRowLength;  // pixels
    int32_t width, height;    // of both pictures
    int32_t srcMaskBytesPerRow, dstMaskBytesPerRow;
    int32_t srcAlphaBytesPerRow, dstAlphaBytesPerRow;
    int32_t direction;        // 0: the lines are rows, else columns
    int32_t bandLength;       // n
    int32_t position;         // the band's last line
    int32_t bytesPerPixel;    // 4, 3 or 2
    // Written by WaveDistort:
    int32_t copied;           // lines copied
    int32_t firstLine;        // the first line with a source in range, or -100000
    int32_t lastPosition;     // the position
};

// With k = 2 pi / n, line L(i) = position - n + 1 + i (i = 0 .. n - 1) of
// the destination, when it lies in the picture, takes source line position
// + trunc(table[i] / k) when that lies in the picture too (the first such
// line is recorded). Lines outside are left alone and not counted. n <= 0
// copies nothing (count 0, first line -100000).
void WaveDistort(vlWaveParams* p);

// Copies the w x h rectangle at (sx, sy) of the source to (dx, dy) of the
// destination. With a source mask each pixel is copied where its bit is
// set, and the destination bit becomes the source bit (alpha untouched);
// else with a source alpha plane each pixel is copied where its byte is
// not 0, and the destination byte becomes the source byte; else every
// pixel is copied. 1 when h is at least 1 and the block is usable (pixels
// given, a destination plane for each source plane), else 0.
int WaveCopySpan32(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy);
int WaveCopySpan24(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy);
int WaveCopySpan16(vlWaveParams* p, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t dx, int32_t dy);
