// The luma of each pixel of a row, as GrayPixels computes it (0.299 R +
// 0.587 G + 0.114 B in double precision, truncated), for the kernels that
// sort pixels by brightness.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pixel/avx2_set.h"
#include "pixel/channelio.h"
#include "pixel/effects.h"
#include "pixel/path.h"

namespace vlpixel {

template <int BPP>
void LumaRow(const uint8_t* row, int32_t n, vlPixelFormat f, uint8_t* out) {
    int32_t i = 0;
    if (BPP == 4 && gPath == vlPixelPath::Avx2) {
        // The vector grey on a copy leaves the luma in every colour byte.
        const Offsets32 o = ChannelOffsets32(f);
        alignas(32) uint8_t grey[4 * 256];
        for (; i < n;) {
            const int32_t m = std::min(n - i, 256);
            std::memcpy(grey, row + 4 * static_cast<ptrdiff_t>(i), 4 * static_cast<size_t>(m));
            const int32_t done = avx2::GrayRow32(grey, m, o, false);
            for (int32_t j = 0; j < done; ++j) out[i + j] = grey[4 * j + o.r];
            i += done;
            if (done < m) break;
        }
    }
    for (; i < n; ++i) {
        const Channels c = PixelIO<BPP>::Read(row + BPP * static_cast<ptrdiff_t>(i), f);
        out[i] = static_cast<uint8_t>(Luma(c.r, c.g, c.b));
    }
}

}  // namespace vlpixel
