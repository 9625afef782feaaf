// Benchmarks (Google Benchmark) of the GIF writer and reader on a 100-frame
// 640 x 480 anim, each in the same run as its anchor:
//
//   write/ours        BeginGIFFile, WriteGIFFrame of every frame whole
//                     (no optimisation), FinishGIFFile
//   write/ours_opt    the same with frame optimisation
//   write/giflib      EGifPutScreenDesc, and per frame the graphic control
//                     extension, EGifPutImageDesc with the local colour map
//                     and EGifPutLine of every row: the same indexes and
//                     palettes, the same blocks
//   read_whole/...    the whole frames' file, read_opt/... the optimised
//                     one: OpenGIFAnim and LoadGIFFrame of every frame |
//                     DGifSlurp, then every frame composed on a canvas
//                     (transparency, disposal, local colour maps) and copied
//                     out as LoadGIFFrame copies it
//   last/key          LoadGIFFrame(99) of a file whose frames 0, 25, 50 and
//                     75 are whole (key frames): decoding starts at 75
//   last/from_first   every frame from the first up to 99 of the same file
//
// The scene: a smooth pattern of 200 colours with a little noise, eight
// squares moving over it, the palette changing every 25 frames.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/gif.h"
#include "platform/platform.h"

namespace {

// WriteGiflib spells the palette size as a literal 256 and reads that many entries of each
// palette, so lowering kColours alone would send it past their end. Raising it would not fit
// either, because a pixel's index is one byte.
constexpr int32_t W = 640, H = 480, kFrames = 100, kColours = 256;

// Both vectors hold one entry per frame, in frame order: W * H index bytes, row after row, and
// kColours packed 0xRRGGBB values.
struct Anim {
    std::vector<std::vector<uint8_t>> indexes;
    std::vector<std::vector<uint32_t>> palettes;
};

// Built on the first call and shared by reference from then on. The generator has a fixed seed, so
// both writers get the same pixels in every run.
const Anim& Scene() {
    static const Anim anim = [] {
        Anim a;
        std::mt19937 rng(7);
        std::vector<uint8_t> background(size_t(W) * H);
        for (int32_t y = 0; y < H; y++) {
            for (int32_t x = 0; x < W; x++) {
                const double v = std::sin(x / 23.0) + std::cos(y / 17.0) + std::sin((x + y) / 31.0);
                // The three waves sum to between -3 and 3, which maps to 0..196, and the noise
                // adds 0..3. At x = 0, y = 0 the sum is 1, so 4 / 6 * 196 gives 130 and the index
                // lands in 130..133. The cap at 199 keeps the background clear of the squares'
                // indexes, which start at 200.
                const int i = int((v + 3) / 6 * 196) + int(rng() % 4);
                background[size_t(y) * W + size_t(x)] = uint8_t(std::min(i, 199));
            }
        }
        for (int32_t f = 0; f < kFrames; f++) {
            std::vector<uint8_t> frame = background;
            for (int s = 0; s < 8; s++) {
                // The remainders keep a 40-pixel square wholly inside the frame, so the memset
                // below cannot run over a row's end. Square 7 in frame 99 stands at x = (581 +
                // 990) % 600 = 371 and y = (399 + 297) % 440 = 256.
                const int x0 = (s * 83 + f * (3 + s)) % (W - 40), y0 = (s * 57 + f * (2 + s % 3)) % (H - 40);
                for (int y = y0; y < y0 + 40; y++) {
                    // The squares take indexes 200, 206 and so on up to 242, so no pixel of the
                    // scene uses 255, the index WriteGiflib declares transparent.
                    std::memset(&frame[size_t(y) * W + size_t(x0)], 200 + s * 6, 40);
                }
            }
            a.indexes.push_back(std::move(frame));
            std::vector<uint32_t> palette(kColours);
            for (int i = 0; i < kColours; i++) {
                // Only red depends on the frame, stepping by 16 every 25 frames. Entry 100 in
                // frame 30 has red (700 + 16) & 0xFF = 204, green 300 & 0xFF = 44 and blue 155,
                // which is 0xCC2C9B. Blue differs for each index, so no two entries of a palette
                // are equal.
                palette[size_t(i)] = uint32_t((i * 7 + f / 25 * 16) & 0xFF) << 16 | uint32_t((i * 3) & 0xFF) << 8 |
                                     uint32_t(255 - i);
            }
            a.palettes.push_back(std::move(palette));
        }
        return a;
    }();
    return anim;
}

// The process id keeps two runs at the same time from writing over each other's files.
std::string TempName(const char* name) { return "/tmp/vl_gif_bench_" + std::to_string(getpid()) + "_" + name; }

// Writes the scene with our writer: frames optimised as keyed (every
// frame, none, or all but frames 0, 25, 50, 75).
bool WriteOurs(const std::string& name, int optimise) {
    const Anim& a = Scene();
    vlGIFWriter* w = nullptr;
    if (BeginGIFFile(name.c_str(), W, H, &w) != 0) return false;
    int err = 0;
    for (int32_t f = 0; f < kFrames && err == 0; f++) {
        // Mode 2 turns optimisation off where f % 25 is 0: frame 25 is written whole, frame 26
        // optimised. Modes 0 and 1 pass straight through for every frame.
        const int opt = optimise == 2 ? f % 25 != 0 : optimise;
        err = WriteGIFFrame(w, a.indexes[size_t(f)].data(), W, H, 40, a.palettes[size_t(f)].data(), kColours, -1, opt);
    }
    // FinishGIFFile stands first so that it also runs after a failed frame; with the operands
    // swapped, an error would leave the writer unfinished.
    return FinishGIFFile(w) == 0 && err == 0;
}

bool WriteGiflib(const std::string& name) {
    const Anim& a = Scene();
    int error = 0;
    // The false lets giflib overwrite an existing file, which Write needs because each iteration
    // reuses one name.
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    if (gif == nullptr) return false;
    // Extension blocks belong to GIF89a, so the version is set before the screen descriptor writes
    // the header.
    EGifSetGifVersion(gif, true);
    // The global map can stay all black because every frame brings a local map, which takes
    // precedence.
    GifColorType zero[256] = {};
    ColorMapObject* global = GifMakeMapObject(256, zero);
    bool ok = EGifPutScreenDesc(gif, W, H, 8, 0, global) == GIF_OK;
    for (int32_t f = 0; f < kFrames && ok; f++) {
        // The flags 0x05 mean "leave the frame in place" plus "has a transparent index". The delay
        // is 4 hundredths of a second, low byte first, and the last byte is the transparent index,
        // 255.
        const uint8_t gce[4] = {0x05, 4, 0, uint8_t(kColours - 1)};
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_OK;
        if (f == 0) {
            // Sub-block 1 carries a 16-bit loop count, where 0 means repeat without end.
            const uint8_t loop[3] = {1, 0, 0};
            ok = ok && EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
                 EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
                 EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
        }
        GifColorType colours[256];
        for (int i = 0; i < 256; i++) {
            const uint32_t c = a.palettes[size_t(f)][size_t(i)];
            colours[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        }
        ColorMapObject* local = GifMakeMapObject(256, colours);
        ok = ok && EGifPutImageDesc(gif, 0, 0, W, H, false, local) == GIF_OK;
        // giflib keeps its own copy of the map, so this one is released on each pass, even when
        // the descriptor failed.
        GifFreeMapObject(local);
        for (int32_t y = 0; y < H && ok; y++) {
            ok = EGifPutLine(gif, const_cast<uint8_t*>(&a.indexes[size_t(f)][size_t(y) * W]), W) == GIF_OK;
        }
    }
    GifFreeMapObject(global);
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// The files read by the reader rows, written once.
const std::string& File(int optimise) {
    static const std::string names[3] = {TempName("whole.gif"), TempName("opt.gif"), TempName("keys.gif")};
    static bool written[3] = {};
    // Readers call this before their timed loop, so writing the file is not part of their figures.
    // A failed write aborts, since the reader rows would have nothing valid to measure.
    if (!written[optimise]) {
        written[optimise] = WriteOurs(names[optimise], optimise);
        if (!written[optimise]) std::abort();
    }
    return names[optimise];
}

// Here 2 selects giflib, while 0 and 1 go on to WriteOurs as its optimise mode; the keyed mode 2
// of WriteOurs is reached through File instead.
void Write(benchmark::State& state, int which) {
    const std::string name = TempName("out.gif");
    for (auto _ : state) {
        if (!(which == 2 ? WriteGiflib(name) : WriteOurs(name, which))) state.SkipWithError("write failed");
    }
    std::remove(name.c_str());
    // Items are pixels: 640 * 480 * 100 = 30,720,000 per iteration, the same in the reader rows,
    // so their rates compare directly.
    state.SetItemsProcessed(state.iterations() * int64_t(W) * H * kFrames);
}

void ReadOurs(benchmark::State& state, int optimise) {
    const std::string& name = File(optimise);
    for (auto _ : state) {
        int32_t w = 0, h = 0, count = 0;
        // Opening and closing are timed, so each iteration starts with a fresh anim, as ReadGiflib
        // does with its own file handle.
        vlGIFAnim* anim = OpenGIFAnim(name.c_str(), &w, &h, &count, 0);
        if (anim == nullptr || count != kFrames) state.SkipWithError("open failed");
        for (int32_t f = 0; f < count; f++) {
            uint32_t* frame = LoadGIFFrame(anim, f);
            if (frame == nullptr) state.SkipWithError("frame failed");
            benchmark::DoNotOptimize(frame);
            FreeMemory(frame);
        }
        CloseGIFAnim(anim);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(W) * H * kFrames);
}

// Packs to the 0xRRGGBB layout of the scene's palettes: {1, 2, 3} becomes 0x010203.
uint32_t Colour(const GifColorType& c) { return uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue; }

void ReadGiflib(benchmark::State& state, int optimise) {
    const std::string& name = File(optimise);
    for (auto _ : state) {
        int error = 0;
        GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
        if (gif == nullptr || DGifSlurp(gif) != GIF_OK || gif->ImageCount != kFrames) {
            state.SkipWithError("giflib failed");
            break;
        }
        const size_t size = size_t(gif->SWidth) * size_t(gif->SHeight);
        std::vector<uint32_t> canvas(size, 0), saved;
        for (int f = 0; f < gif->ImageCount; f++) {
            const SavedImage& image = gif->SavedImages[f];
            const GifImageDesc& d = image.ImageDesc;
            // A frame without a graphic control extension ends up with these values.
            // NO_TRANSPARENT_COLOR is negative and matches no index byte, so such a frame paints
            // every pixel.
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
            DGifSavedExtensionToGCB(gif, f, &gcb);
            const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
            // Zero-filled, so an index beyond a short colour map reads black instead of an unset
            // value.
            uint32_t palette[256] = {};
            for (int i = 0; i < map->ColorCount; i++) palette[i] = Colour(map->Colors[i]);
            // Clips the frame to the canvas on the right and at the bottom. With Left 600, Width
            // 80 and a screen 640 wide, x1 is 640 and 40 pixels a row are drawn, while the source
            // rows still advance by the full 80.
            const int x1 = std::min(d.Left + d.Width, gif->SWidth), y1 = std::min(d.Top + d.Height, gif->SHeight);
            // The copy has to be taken before this frame is drawn, because it is what the next
            // frame builds on.
            if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
            for (int y = d.Top; y < y1; y++) {
                const uint8_t* in = image.RasterBits + size_t(y - d.Top) * size_t(d.Width);
                uint32_t* out = &canvas[size_t(y) * size_t(gif->SWidth)];
                for (int x = d.Left; x < x1; x++) {
                    const int i = in[x - d.Left];
                    if (i != gcb.TransparentColor) out[x] = palette[i];
                }
            }
            // The copy comes before disposal: disposal prepares the canvas for the next frame and
            // must not show in this one.
            auto* frame = static_cast<uint32_t*>(AllocMemoryArray(size, sizeof(uint32_t), 0));
            std::memcpy(frame, canvas.data(), size * sizeof(uint32_t));
            benchmark::DoNotOptimize(frame);
            FreeMemory(frame);
            if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
                // The frame's rectangle is cleared to the transparent entry's colour if it has
                // one, otherwise to the background index, looked up in this frame's palette.
                const uint32_t c = palette[gcb.TransparentColor >= 0 ? gcb.TransparentColor : gif->SBackGroundColor];
                for (int y = d.Top; y < y1; y++) {
                    std::fill(&canvas[size_t(y) * size_t(gif->SWidth) + size_t(d.Left)],
                              &canvas[size_t(y) * size_t(gif->SWidth) + size_t(x1)], c);
                }
            } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
                canvas = saved;
            }
        }
        DGifCloseFile(gif, &error);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(W) * H * kFrames);
}

void Last(benchmark::State& state, bool fromFirst) {
    int32_t w = 0, h = 0, count = 0;
    // The anim is opened once and stays open across iterations, so unlike in ReadOurs the timing
    // covers loading frames only.
    vlGIFAnim* anim = OpenGIFAnim(File(2).c_str(), &w, &h, &count, 0);
    if (anim == nullptr) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // Starts at 99 for a single load, or at 0 for a hundred loads in order.
        for (int32_t f = fromFirst ? 0 : kFrames - 1; f < kFrames; f++) {
            uint32_t* frame = LoadGIFFrame(anim, f);
            if (frame == nullptr) state.SkipWithError("frame failed");
            benchmark::DoNotOptimize(frame);
            FreeMemory(frame);
        }
    }
    CloseGIFAnim(anim);
}

void Add(const std::string& name, void (*fn)(benchmark::State&, int), int arg) {
    // The lambda captures by value because it runs long after Add has returned.
    benchmark::RegisterBenchmark(name.c_str(), [fn, arg](benchmark::State& st) { fn(st, arg); })
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    Add("write/ours", Write, 0);
    Add("write/ours_opt", Write, 1);
    Add("write/giflib", Write, 2);
    Add("read_whole/ours", ReadOurs, 0);
    Add("read_whole/giflib", ReadGiflib, 0);
    Add("read_opt/ours", ReadOurs, 1);
    Add("read_opt/giflib", ReadGiflib, 1);
    // These lambdas ignore the number and exist to fit Last to the function pointer Add takes.
    Add("last/key", [](benchmark::State& st, int) { Last(st, false); }, 0);
    Add("last/from_first", [](benchmark::State& st, int) { Last(st, true); }, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The reader rows share these files, so they are removed only after all benchmarks have run;
    // Write removes its own output.
    for (int i = 0; i < 3; i++) std::remove(File(i).c_str());
    return 0;
}
