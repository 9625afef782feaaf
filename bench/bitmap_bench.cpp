// Platform bitmap benchmarks (Google Benchmark), single-threaded, at
// 640x480 in the player's own format BGRA32: fill and copy through the
// platform calls (clipping and dispatch over the pixel engine's kernels, next
// to the kernel called directly), the mask-bit logic on byte-aligned and
// unaligned rectangles, and reading a bitmap back as ARGB words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "pixel/blit.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"

namespace {

// Times fills, copies and mask operations on 640x480 surfaces, one operation per benchmark. Setup
// and release stay outside the timed loop, except where the operation itself returns a new buffer.
// Colour benchmarks draw their bitmaps from Pair, while the pure mask ones allocate planes
// directly. After the loop, each reports its throughput through Pixels.
constexpr int32_t kW = 640, kH = 480;

struct Pair {
    vlBitMap* src = AllocVLBitMapPlain(kW, kH);
    vlBitMap* dst = AllocVLBitMapPlain(kW, kH);
    Pair() {
        // rowLength counts pixels, so times 4 gives bytes, and the fill covers whole rows
        // including any padding. It also touches the memory before timing starts.
        std::memset(src->storage, 0x5A, static_cast<size_t>(src->rowLength) * 4 * kH);
        std::memset(dst->storage, 0xA5, static_cast<size_t>(dst->rowLength) * 4 * kH);
    }
    ~Pair() {
        FreeVLBitMap(src);
        FreeVLBitMap(dst);
    }
};

void Pixels(benchmark::State& state) {
    // Counts 307200 pixels per iteration, so a caller's loop body must cover the full area exactly
    // once. Widening to int64_t comes before the multiplication to keep long runs from
    // overflowing. Call it after the loop, when the iteration count is final.
    state.SetItemsProcessed(state.iterations() * int64_t{kW} * kH);
}

void BM_RectFill(benchmark::State& state) {
    Pair p;
    for (auto _ : state) {
        RectFill(p.dst, 0, 0, kW, kH, 0x336699);
        benchmark::ClobberMemory();
    }
    Pixels(state);
}
BENCHMARK(BM_RectFill);

void BM_RectFillKernel(benchmark::State& state) {
    Pair p;
    for (auto _ : state) {
        // The same colour as 0x336699 in BM_RectFill, already in pixel byte order: blue 99, green
        // 66, red 33, then 00.
        RectFill32(p.dst->storage, p.dst->rowLength, 0, 0, kW, kH, 0x99663300);
        benchmark::ClobberMemory();
    }
    Pixels(state);
}
BENCHMARK(BM_RectFillKernel);

void BM_BltBitMap(benchmark::State& state) {
    Pair p;
    for (auto _ : state) {
        BltBitMap(p.src, 0, 0, p.dst, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    Pixels(state);
}
BENCHMARK(BM_BltBitMap);

// Many small copies, where the platform's own work counts most.
void BM_BltBitMap16x16(benchmark::State& state) {
    Pair p;
    for (auto _ : state) {
        // 40 columns by 30 rows make 1200 copies that tile the bitmap without overlap.
        for (int32_t y = 0; y < kH; y += 16)
            for (int32_t x = 0; x < kW; x += 16) BltBitMap(p.src, x, y, p.dst, x, y, 16, 16);
        benchmark::ClobberMemory();
    }
    Pixels(state);
}
BENCHMARK(BM_BltBitMap16x16);

void BM_BltMask(benchmark::State& state) {
    Pair p;
    vlPlane* mask = AllocMaskBitMap(p.src, kW, kH, 0);
    // 29 is odd, so the low byte runs through all 256 values before repeating, mixing set and
    // clear bits.
    for (int32_t i = 0; i < mask->bytesPerRow * kH; ++i) mask->memory[i] = static_cast<uint8_t>(i * 29);
    for (auto _ : state) {
        BltMask(p.src, 0, 0, p.dst, 0, 0, kW, kH, mask);
        benchmark::ClobberMemory();
    }
    Pixels(state);
    FreeMaskBitMap(mask);
}
BENCHMARK(BM_BltMask);

// Arg: the offset of both rectangles (0: byte-aligned).
void BM_MaskBltTemplate(benchmark::State& state) {
    const auto offset = static_cast<int32_t>(state.range(0));
    vlPlane* src = AllocMaskBitMap(nullptr, kW + 16, kH, 0);
    vlPlane* dst = AllocMaskBitMap(nullptr, kW + 16, kH, 0);
    for (int32_t i = 0; i < src->bytesPerRow * kH; ++i) src->memory[i] = static_cast<uint8_t>(i * 29);
    std::memset(dst->memory, 0x0F, static_cast<size_t>(dst->bytesPerRow) * kH);
    for (auto _ : state) {
        // With Arg 3 the source starts at bit 3 and the destination at bit 6, so the bits must be
        // shifted between them. The furthest column is 6 + 640 = 646, within the 656 allocated.
        MaskBltTemplate(src, offset, 0, dst, 2 * offset, 0, kW, kH, MASKMODE_XOR);
        benchmark::ClobberMemory();
    }
    Pixels(state);
    FreeMaskBitMap(src);
    FreeMaskBitMap(dst);
}
BENCHMARK(BM_MaskBltTemplate)->Arg(0)->Arg(3);

void BM_MaskRectFill(benchmark::State& state) {
    vlPlane* plane = AllocMaskBitMap(nullptr, kW + 16, kH, 1);
    for (auto _ : state) {
        // Columns 5 to 644 leave a partial byte at both ends of each row.
        MaskRectFill(plane, 5, 0, kW, kH, MASKMODE_XOR);
        benchmark::ClobberMemory();
    }
    Pixels(state);
    FreeMaskBitMap(plane);
}
BENCHMARK(BM_MaskRectFill);

void BM_ReadBitMapARGB(benchmark::State& state) {
    Pair p;
    for (auto _ : state) {
        // Each call returns a buffer the caller must free, so allocation and release are part of
        // the measured time.
        uint32_t* argb = ReadBitMapARGB(p.src, kW, kH);
        benchmark::DoNotOptimize(argb);
        FreeMemory(argb);
    }
    Pixels(state);
}
BENCHMARK(BM_ReadBitMapARGB);

void BM_WriteARGBToVLBitMap(benchmark::State& state) {
    Pair p;
    uint32_t* argb = ReadBitMapARGB(p.src, kW, kH);
    for (auto _ : state) {
        WriteARGBToVLBitMap(argb, 0, 0, kW * 4, p.dst, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    Pixels(state);
    FreeMemory(argb);
}
BENCHMARK(BM_WriteARGBToVLBitMap);

}  // namespace

BENCHMARK_MAIN();
