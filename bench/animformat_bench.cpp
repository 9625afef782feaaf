// The AVI writer and the IFF ANIM reader on 640 x 480 frames, each in the
// same iteration as its anchor (loading Motion JPEG AVIs is anim_bench's):
//
//   mjpeg_write    300 frames through the AVI writer (ARGB32 bitmaps, quality
//                  90); the anchor TurboJPEG compressing the same pixels at
//                  the same quality and subsampling (aim: within 1.2x)
//   iff_playback   sequential frames of a 60-frame IFF ANIM of 8 planes with
//                  byte-vertical deltas (a moving box, scrolling stripes);
//                  beside it a memcpy of each delivered frame
//
// Counters: ours and the anchor in ms, and their ratio.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "anim_libav.h"
#include "display_call.h"
#include "media/animiff.h"
#include "media/animiff_fixture.h"
#include "media/aviwriter.h"
#include "platform/bitmap.h"
#include "platform/platform.h"

namespace {

constexpr int W = 640, H = 480;

// The path member is built from dir, so dir has to stay declared first. When no directory could be
// made the constructor returns before writing anything, and the playback benchmark then finds no
// film at that path. Destroying dir removes the film with it.
struct Files {
    BenchDir dir{"vlanimformat"};
    std::string iff = dir.path + "/film.anim";
    Files() {
        if (dir.path.empty()) return;
        // 8 planes, pens changing in a moving box and a scrolling stripe.
        std::vector<animiff::Bytes> planes;
        // One pen byte per pixel, carried over from frame to frame: the box and stripe of earlier
        // frames stay, so the picture keeps filling up.
        animiff::Bytes pens(size_t(W) * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) pens[size_t(y) * W + size_t(x)] = uint8_t((x / 8 + y / 6) & 0xFF);
        // The box moves 8 pixels right and 1 down each frame and must stay inside the picture,
        // since nothing clips it: at k = 59 it covers columns 512 to 607 and rows 159 to 206.
        for (int k = 0; k < 60; k++) {
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 96; x++) pens[size_t(100 + y + k) * W + size_t(40 + x + k * 8)] = uint8_t(k * 5);
            // One pixel per row makes a diagonal line that shifts 9 columns a frame; the modulo
            // wraps it at the right edge.
            for (int y = 0; y < H; y++) pens[size_t(y) * W + size_t((k * 9 + y) % W)] = uint8_t(y + k);
            planes.push_back(animiff::ToPlanes(pens, W, H, 8));
        }
        std::vector<uint32_t> palette;
        // Entry 100, for example, is red 100, green 155, blue 44 (300 cut to 8 bits).
        for (uint32_t i = 0; i < 256; i++) palette.push_back(i << 16 | (255 - i) << 8 | (i * 3 & 0xFF));
        std::vector<animiff::Bytes> deltas;
        // Double-buffered playback applies each delta to the frame two back, so frame 3 is coded
        // against frame 1, while frames 1 and 2 both start from frame 0. With the BODY, the 59
        // deltas give 60 frames.
        for (size_t k = 1; k < planes.size(); k++)
            deltas.push_back(animiff::DeltaForm(animiff::Anhd{5, 0, 0, 2},
                                                animiff::EncodeDelta(5, 0, 0, planes[k >= 2 ? k - 2 : 0], planes[k], W,
                                                                     H, 8)));
        const std::vector<animiff::ChunkEntry> first = {{"BMHD", animiff::Bmhd(W, H, 8, 0)},
                                                        {"CMAP", animiff::Cmap(palette)},
                                                        {"BODY", animiff::Body(planes[0], W, H, 8)}};
        animiff::WriteAll(iff, animiff::AnimFile(first, {}, deltas));
    }
};

Files& TheFiles() {
    // Built on the first call, so the film is encoded only if the playback benchmark runs, and
    // outside its timed spans.
    static Files files;
    return files;
}

void BM_MJPEGWrite(benchmark::State& state) {
    BenchPlayer p(64, 48);
    if (!p.ok) {
        state.SkipWithError("no display");
        return;
    }
    // Ten distinct frames, written in turn.
    std::vector<vlBitMap*> bitmaps;
    for (int k = 0; k < 10; k++) {
        vlBitMap* b = AllocVLBitMapInFormat(W, H, PIXFMT_ARGB32);
        vlBitMapLock lock{};
        LockVLBitMap(b, &lock);
        for (int y = 0; y < H; y++) {
            // rowLength counts pixels, hence the factor 4; rows may be longer than W.
            auto* row = static_cast<uint8_t*>(lock.base) + size_t(y) * size_t(lock.rowLength) * 4;
            for (int x = 0; x < W; x++) {
                // Bytes lie in memory as alpha, red, green, blue, the order the anchor reads as
                // TJPF_XRGB.
                row[x * 4] = 0xFF;
                row[x * 4 + 1] = uint8_t(x + k * 20);
                row[x * 4 + 2] = uint8_t(y * 2 + (x >> 5) * k);
                row[x * 4 + 3] = uint8_t((x ^ y) + k);
            }
        }
        UnLockVLBitMap(&lock);
        bitmaps.push_back(b);
    }
    const std::string path = "/tmp/vlanimformat-write-" + std::to_string(getpid()) + ".avi";
    tjhandle tj = tjInitCompress();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        // The anchor locks and unlocks each bitmap too, but writes no file, so the ratio also
        // carries the writer's container and file output.
        for (int i = 0; i < 300; i++) {
            vlBitMapLock lock{};
            LockVLBitMap(bitmaps[size_t(i % 10)], &lock);
            // A null buffer makes TurboJPEG allocate one itself, which tjFree must release for
            // every frame.
            unsigned char* out = nullptr;
            unsigned long size = 0;
            tjCompress2(tj, static_cast<unsigned char*>(lock.base), W, lock.rowLength * 4, H, TJPF_XRGB, &out, &size,
                        TJSAMP_420, 90, 0);
            tjFree(out);
            UnLockVLBitMap(&lock);
        }
        const auto a1 = Clock::now();
        vlAVIWriter* w = nullptr;
        int err = AVIWriterOpen(path.c_str(), 25, W, H, 90, 0, "bench", &w);
        for (int i = 0; i < 300 && err == 0; i++) err = AVIWriteChunk(w, bitmaps[size_t(i % 10)], W, H);
        // The writer is closed even after a failed chunk, and inside the timed span, so finishing
        // the file counts as our time.
        if (w != nullptr && AVIWriterClose(w) != 0) err = 1;
        const auto a2 = Clock::now();
        // Leaving before the sums keeps a failed round out of them and still reaches the cleanup
        // below.
        if (err != 0) {
            state.SkipWithError("the writer failed");
            break;
        }
        anchor += Ms(a0, a1);
        ours += Ms(a1, a2);
    }
    tjDestroy(tj);
    std::remove(path.c_str());
    for (vlBitMap* b : bitmaps) FreeVLBitMap(b);
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["turbojpeg_ms"] = anchor / n;
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}

void BM_IFFPlayback(benchmark::State& state) {
    Files& files = TheFiles();
    int32_t w = 0, h = 0, frames = 0;
    vlIFFAnim* a = OpenIFFAnim(files.iff.c_str(), 0, &w, &h, &frames);
    // The count must be 60 because the per-frame averages below divide by that number.
    if (a == nullptr || frames != 60) {
        state.SkipWithError("the anim did not open");
        CloseIFFAnim(a);
        return;
    }
    std::vector<uint32_t> copy(size_t(W) * H);
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < frames; i++) {
            const auto a0 = Clock::now();
            // Frames are asked for in order, and every later iteration goes from frame 59 back to
            // 0, so that return is timed as well.
            uint32_t* frame = LoadIFFAnimFrame(a, i);
            const auto a1 = Clock::now();
            if (frame == nullptr) {
                state.SkipWithError("a frame failed");
                break;
            }
            std::memcpy(copy.data(), frame, copy.size() * 4);
            // Keeps the compiler from dropping a copy whose result is never read.
            benchmark::DoNotOptimize(copy.data());
            const auto a2 = Clock::now();
            // The caller owns each delivered frame; it is freed after the last clock reading, so
            // neither side pays for it.
            FreeMemory(frame);
            ours += Ms(a0, a1);
            anchor += Ms(a1, a2);
        }
    }
    CloseIFFAnim(a);
    const double n = double(state.iterations()) * 60;
    state.counters["ours_ms_per_frame"] = ours / n;
    state.counters["memcpy_ms_per_frame"] = anchor / n;
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}

}  // namespace

BENCHMARK(BM_MJPEGWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IFFPlayback)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
