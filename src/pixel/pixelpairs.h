// Pixel pairs: two 32-bit pictures of one size in one plane, pixel i of
// the one with pixel i of the other (8 bytes), for the blends of the
// ripple and the swirl, which read both pictures at the same points: from
// pairs, a point's two pixels come from one cache line instead of two.
// The plane is a copy: a caller makes it for pictures that stay as they
// are while it is read, and gives it to the kernels with those pictures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/format.h"

// Whether the kernels read pairs for pictures of this depth and format on
// the current path (the AVX2 path, 32-bit pixels); elsewhere a plane given
// is left unread.
bool PixelPairsRead(int32_t bytesPerPixel, vlPixelFormat format);

// The plane's bytes for width x height pixels (width pairs a row), or 0
// beyond the picture limit (pixel/frame.h) or where its pair numbers
// would not fit 31 bits.
size_t PixelPairsBytes(int32_t width, int32_t height);

// Fills the plane: pair i of row y holds pixel i of row y of back (the
// picture blended over) and that of src, unconverted, their bytes
// interleaved (byte k of back's pixel at 2k, of src's at 2k + 1, as the
// blend weighs them). Row lengths in pixels.
void MakePixelPairs(uint32_t* pairs, const void* back, int32_t backRowLength, const void* src, int32_t srcRowLength,
                    int32_t width, int32_t height);
