#include "pixel/pixelate.h"

#include <algorithm>
#include <cstring>

#include "pixel/byteorder.h"
#include "pixel/internal.h"
#include "pixel/path.h"
#include "pixel/wrap.h"

using namespace vlpixel;

namespace {

// Sets or clears bits col .. col + n - 1 of a mask row, a byte at a time
// between the partial ends.
void FillBits(uint8_t* row, int32_t col, int32_t n, bool on) {
    const int32_t end = col + n;
    int32_t c = col;
    for (; c < end && (c & 7); ++c) PutMaskBit(row, c, on);
    if (end - c >= 8) {
        std::memset(row + (c >> 3), on ? 0xFF : 0, static_cast<size_t>((end - c) >> 3));
        c += (end - c) & ~7;
    }
    for (; c < end; ++c) PutMaskBit(row, c, on);
}

// n copies of one pixel.
template <int BPP>
void FillPixels(uint8_t* d, int32_t n, const uint8_t* sample) {
    if constexpr (BPP == 4) {
        const uint32_t v = LoadNative32(sample);
        for (int32_t i = 0; i < n; ++i) StoreNative32(d + 4 * i, v);
    } else if constexpr (BPP == 2) {
        const uint16_t v = LoadNative16(sample);
        for (int32_t i = 0; i < n; ++i) StoreNative16(d + 2 * i, v);
    } else {
        if (n < 1) return;
        std::memcpy(d, sample, 3);
        // Double the filled part until the run is full.
        for (size_t done = 3, total = static_cast<size_t>(n) * 3; done < total; done *= 2)
            std::memcpy(d + done, d, std::min(done, total - done));
    }
}

struct Block {
    int32_t x, y, w, h;
};

// Walks the blocks row of blocks by row of blocks; fn(block) decides each,
// and rowDone(first row, rows) follows each row of blocks.
template <typename Fn, typename RowDone>
void ForBlocks(const vlPixelateParams* p, Fn fn, RowDone rowDone) {
    const int64_t s = p->blockSize;
    for (int64_t by = 0; by < p->height; by += s) {
        const auto bh = static_cast<int32_t>(std::min<int64_t>(s, p->height - by));
        for (int64_t bx = 0; bx < p->width; bx += s)
            fn(Block{static_cast<int32_t>(bx), static_cast<int32_t>(by),
                     static_cast<int32_t>(std::min<int64_t>(s, p->width - bx)), bh});
        rowDone(static_cast<int32_t>(by), bh);
    }
}

// What the planes say of a block: whether its pixels are filled. The
// planes' part is done here (the source sample read first).
bool DecidePlanes(const vlPixelateParams* p, const Block& b, bool scalar) {
    if (p->srcMask) {
        const bool on = MaskBit(PlaneRow(p->srcMask, p->srcMaskBytesPerRow, b.y), b.x);
        for (int32_t r = 0; r < b.h; ++r) {
            uint8_t* row = PlaneRow(p->dstMask, p->dstMaskBytesPerRow, b.y + r);
            if (scalar) {
                for (int32_t c = 0; c < b.w; ++c) PutMaskBit(row, b.x + c, on);
            } else {
                FillBits(row, b.x, b.w, on);
            }
        }
        return on;
    }
    if (p->srcAlpha) {
        const uint8_t a = PlaneRow(p->srcAlpha, p->srcAlphaBytesPerRow, b.y)[b.x];
        for (int32_t r = 0; r < b.h; ++r) {
            uint8_t* row = PlaneRow(p->dstAlpha, p->dstAlphaBytesPerRow, b.y + r) + b.x;
            if (scalar) {
                for (int32_t c = 0; c < b.w; ++c) row[c] = a;
            } else {
                std::memset(row, a, static_cast<size_t>(b.w));
            }
        }
        return a != 0;
    }
    return true;
}

template <int BPP>
void PixelateAny(const vlPixelateParams* p) {
    if (!p->src || !p->dst || p->width < 1 || p->height < 1 || p->blockSize < 1) return;
    if ((p->srcMask && !p->dstMask) || (p->srcAlpha && !p->dstAlpha)) return;
    const bool scalar = gPath == vlPixelPath::Scalar;
    const bool planes = p->srcMask || p->srcAlpha;
    auto dstAt = [&](int32_t x, int32_t y) { return PixelAddr(p->dst, p->dstRowLength, BPP, x, y); };
    ForBlocks(
        p,
        [&](const Block& b) {
            uint8_t sample[4];
            std::memcpy(sample, PixelAddr(p->src, p->srcRowLength, BPP, b.x, b.y), BPP);
            if (!DecidePlanes(p, b, scalar)) return;
            if (scalar) {
                for (int32_t r = 0; r < b.h; ++r)
                    for (int32_t c = 0; c < b.w; ++c) std::memcpy(dstAt(b.x + c, b.y + r), sample, BPP);
                return;
            }
            // Without planes only the block's first row is filled here; the
            // whole row of blocks is copied down afterwards.
            for (int32_t r = 0; r < (planes ? b.h : 1); ++r) FillPixels<BPP>(dstAt(b.x, b.y + r), b.w, sample);
        },
        [&](int32_t y, int32_t rows) {
            if (scalar || planes) return;
            for (int32_t r = 1; r < rows; ++r)
                std::memcpy(dstAt(0, y + r), dstAt(0, y), static_cast<size_t>(p->width) * BPP);
        });
}

}  // namespace

void PixelatePixels32(const vlPixelateParams* p) { PixelateAny<4>(p); }
void PixelatePixels24(const vlPixelateParams* p) { PixelateAny<3>(p); }
void PixelatePixels16(const vlPixelateParams* p) { PixelateAny<2>(p); }

int PixelateBitmap(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                   int32_t blockSize) {
    if (blockSize < 2) return 0;
    // In place: each block's samples are its own top-left pixel, mask bit
    // and alpha byte, which no other block writes, so the kernel reads the
    // picture as it was without a working copy.
    return WithLock(bitmap, nullptr, [&](vlBitMapLock& l) {
        vlPixelateParams p = {};
        p.src = l.base;
        p.dst = l.base;
        p.srcMask = p.dstMask = PlaneMem(mask);
        p.srcMaskBytesPerRow = p.dstMaskBytesPerRow = PlaneBpr(mask);
        p.srcAlpha = p.dstAlpha = PlaneMem(alpha);
        p.srcAlphaBytesPerRow = p.dstAlphaBytesPerRow = PlaneBpr(alpha);
        p.srcRowLength = p.dstRowLength = l.rowLength;
        p.width = width;
        p.height = height;
        p.blockSize = std::min({blockSize, width, height});
        ByDepth(l.bytesPerPixel, PixelatePixels32, PixelatePixels24, PixelatePixels16, &p);
    });
}
