// The anchors of the benchmarks that move N tiles over a display every
// frame: pixman composing the same scene the plain way (a copy of the
// background, then one OVER composite of the tile through its 8-bit
// weights per position) and a memcpy of one frame.
#pragma once

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

struct PixmanScene {
    std::vector<uint32_t> background, frame;
    int32_t tile;
    pixman_image_t* src;
    pixman_image_t* mask;
    pixman_image_t* dst;

    // pixels and weights (tile x tile each) stay the caller's while the
    // scene lives.
    PixmanScene(int32_t width, int32_t height, int32_t tileSize, uint32_t* pixels, uint8_t* weights)
        : background(size_t(width) * size_t(height), 0x000080), frame(background.size()), tile(tileSize) {
        src = pixman_image_create_bits(PIXMAN_x8r8g8b8, tile, tile, pixels, tile * 4);
        mask = pixman_image_create_bits(PIXMAN_a8, tile, tile, reinterpret_cast<uint32_t*>(weights), tile);
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, frame.data(), width * 4);
    }
    ~PixmanScene() {
        pixman_image_unref(src);
        pixman_image_unref(mask);
        pixman_image_unref(dst);
    }
    PixmanScene(const PixmanScene&) = delete;
    PixmanScene& operator=(const PixmanScene&) = delete;

    // The memcpy anchor: one whole frame.
    void CopyFrame() {
        std::memcpy(frame.data(), background.data(), background.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }

    // The scene with every tile at (xs[i] + dx, ys[i]).
    void Compose(const int32_t* xs, const int32_t* ys, int32_t count, int32_t dx) {
        std::memcpy(frame.data(), background.data(), background.size() * sizeof(uint32_t));
        for (int32_t i = 0; i < count; i++) {
            pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, xs[i] + dx, ys[i], tile, tile);
        }
        benchmark::ClobberMemory();
    }
};
