// Benchmarks (Google Benchmark) of the image codecs on one 1920 x 1080
// frame, each in the same run as its anchor:
//
//   jpeg_encode/ours      EncodeJPEG, quality 90, 2 x 2 chroma subsampling,
//                         from ARGB host words
//   jpeg_encode/turbo     tjCompress2 of the same pixels (BGRX), same
//                         quality and subsampling
//   jpeg_decode/ours      DecodeJPEG of that stream from memory
//   jpeg_decode/turbo     tjDecompress2 of it into BGRX
//   png/ours              WritePNG (RGB) to a file through the file layer
//   png/libpng            a plain libpng write of the same RGB rows to a
//                         stdio file, default filters and compression
//   ilbm/ours             WriteILBM (24 planes, ByteRun1) to a file
//   ilbm/ppmtoilbm        ppmtoilbm -24force on the same pixels (a PPM
//                         file), its output to a file; a process, so both
//                         ILBM rows are timed on the wall clock
//   memcpy                a copy of the frame's 8 MB
//
// The frame: smooth gradients and waves with a little noise, as a photo or
// a rendered screen has.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixel/byteorder.h"
#include "platform/ilbm.h"
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "platform/png.h"

// Runs each codec of ours and its anchor over one shared picture. The picture and the JPEG stream
// made from it are built once, on first use, and Register forces both before it registers
// anything, so that no timed loop pays for them. Each benchmark prepares what lasts outside its
// loop, such as file names and converted input, while the JPEG buffers of an iteration are made
// and freed inside it, on both sides of a pair. A codec call that fails marks its run as failed.
// environ is declared for the spawned converter.
extern char** environ;

namespace {

constexpr int32_t W = 1920, H = 1080, kQuality = 90;

// The frame as 0xAARRGGBB words, row after row without padding. The generator's seed is fixed, so
// the noise repeats from run to run. The static lives until exit, so pointers into it stay valid.
const std::vector<uint32_t>& Frame() {
    static const std::vector<uint32_t> frame = [] {
        std::vector<uint32_t> f(size_t(W) * H);
        std::mt19937 rng(3);
        for (int32_t y = 0; y < H; y++) {
            for (int32_t x = 0; x < W; x++) {
                const double v = std::sin(x / 41.0) * std::cos(y / 29.0);
                // v lies in -1 to 1, so the wave gives 28 to 228 and the noise adds 0 to 7: at
                // most 235, which fits eight bits, and nothing negative reaches the unsigned
                // conversion.
                const uint32_t r = uint32_t(128 + 100 * v) + rng() % 8;
                // At x = 1919 green is 1919 * 255 / 1920 = 254. Blue ends at 254 as well, and the
                // XOR touches only its two lowest bits, so it stays within 255.
                const uint32_t g = uint32_t(x * 255 / W), b = uint32_t(y * 255 / H) ^ (rng() % 4);
                f[size_t(y) * W + size_t(x)] = 0xFF000000u | (r & 0xFF) << 16 | g << 8 | (b & 0xFF);
            }
        }
        return f;
    }();
    return frame;
}

// The words as bytes in host order: on a little-endian machine 0xFF102030 lies as 30 20 10 FF,
// which is BGRX.
const uint8_t* FrameBytes() { return reinterpret_cast<const uint8_t*>(Frame().data()); }

// The process number keeps two runs at the same time from writing each other's files.
std::string TempName(const char* name) { return "/tmp/vl_codec_bench_" + std::to_string(getpid()) + "_" + name; }

// The stream both decoders read: TurboJPEG's of the frame.
const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = [] {
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // With out null and size 0 the library allocates the output itself, so it goes back
        // through tjFree, once the vector holds a copy.
        tjCompress2(tj, FrameBytes(), W, W * 4, H, TJPF_BGRX, &out, &size, TJSAMP_420, kQuality, 0);
        std::vector<uint8_t> s(out, out + size);
        tjFree(out);
        tjDestroy(tj);
        return s;
    }();
    return stream;
}

void EncodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        vlJPEGEncodeJob job{};
        job.pixels = FrameBytes();
        job.bytesPerRow = W * 4;
        job.width = W;
        job.height = H;
        job.quality = kQuality;
        // Tells the encoder which byte order the words have in memory, as the choice between
        // TJPF_BGRX and TJPF_XRGB does for TurboJPEG.
        job.bgra = vlpixel::kHostLittleEndian ? 1 : 0;
        if (EncodeJPEG(&job) != 0) state.SkipWithError("EncodeJPEG failed");
        benchmark::DoNotOptimize(job.data);
        FreeJPEGBuffer(job.buffer);
    }
}

void EncodeTurbo(benchmark::State& state) {
    // One handle serves all iterations, so its creation stays out of the time.
    tjhandle tj = tjInitCompress();
    const TJPF format = vlpixel::kHostLittleEndian ? TJPF_BGRX : TJPF_XRGB;
    for (auto _ : state) {
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(tj, FrameBytes(), W, W * 4, H, format, &out, &size, TJSAMP_420, kQuality, 0) != 0) {
            state.SkipWithError("tjCompress2 failed");
        }
        benchmark::DoNotOptimize(out);
        tjFree(out);
    }
    tjDestroy(tj);
}

void DecodeOurs(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t w = 0, h = 0;
        uint32_t* pixels = nullptr;
        if (DecodeJPEG(Stream().data(), Stream().size(), &w, &h, &pixels) != 0) state.SkipWithError("DecodeJPEG");
        benchmark::DoNotOptimize(pixels);
        // The array came from DecodeJPEG and is a whole frame, so it is released before the next
        // iteration makes another.
        FreeMemory(pixels);
    }
}

void DecodeTurbo(benchmark::State& state) {
    tjhandle tj = tjInitDecompress();
    const TJPF format = vlpixel::kHostLittleEndian ? TJPF_BGRX : TJPF_XRGB;
    for (auto _ : state) {
        // Into a new array, as DecodeJPEG gives one.
        auto* pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(W) * H, 4, 0));
        if (tjDecompress2(tj, Stream().data(), Stream().size(), reinterpret_cast<unsigned char*>(pixels), W, W * 4, H,
                          format, 0) != 0) {
            state.SkipWithError("tjDecompress2 failed");
        }
        benchmark::DoNotOptimize(pixels);
        FreeMemory(pixels);
    }
    tjDestroy(tj);
}

void PngOurs(benchmark::State& state) {
    const std::string name = TempName("ours.png");
    for (auto _ : state) {
        // The job holds a pointer into name, so name has to outlive the call. The outcome is read
        // from job.error.
        vlPNGJob job{name.c_str(), Frame().data(), W * 4, W, H, 0, 0};
        WritePNG(&job);
        if (job.error != 0) state.SkipWithError("WritePNG failed");
    }
    std::remove(name.c_str());
}

void PngPlain(benchmark::State& state) {
    const std::string name = TempName("libpng.png");
    // The same rows, RGB, made once.
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    // 0xFF102030 becomes 10 20 30. Done ahead of the loop, so libpng's time does not include this
    // conversion.
    for (size_t i = 0; i < size_t(W) * H; i++) {
        const uint32_t p = Frame()[i];
        rgb[i * 3] = uint8_t(p >> 16), rgb[i * 3 + 1] = uint8_t(p >> 8), rgb[i * 3 + 2] = uint8_t(p);
    }
    for (auto _ : state) {
        FILE* f = std::fopen(name.c_str(), "wb");
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports an error by jumping back to this setjmp, so it is armed before the
        // writing calls, and anew for each write struct. The null tests come first because
        // png_jmpbuf reads through png.
        if (f == nullptr || png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
            state.SkipWithError("libpng failed");
            break;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < H; y++) png_write_row(png, &rgb[size_t(y) * W * 3]);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        // Closing inside the loop puts the flush of stdio's last buffered bytes into the time.
        std::fclose(f);
    }
    std::remove(name.c_str());
}

void IlbmOurs(benchmark::State& state) {
    const std::string name = TempName("ours.iff");
    for (auto _ : state) {
        if (WriteILBM(name.c_str(), Frame().data(), W, H) != 0) state.SkipWithError("WriteILBM failed");
    }
    std::remove(name.c_str());
}

void IlbmNetpbm(benchmark::State& state) {
    const std::string in = TempName("in.ppm"), out = TempName("netpbm.iff");
    // The PPM is a 17-byte header and 1920 * 1080 * 3 = 6,220,800 bytes of RGB. It is closed
    // before the loop, so the child finds it complete.
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", W, H);
        for (uint32_t p : Frame()) {
            const uint8_t rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the target file, emptied on each run; its messages
        // are dropped.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("ppmtoilbm"), const_cast<char*>("-24force"), const_cast<char*>(in.c_str()),
                        nullptr};
        pid_t pid = 0;
        int status = 0;
        // A failed spawn ends the test before waitpid, which needs a real pid. Waiting keeps the
        // child's whole run inside the iteration and reaps it.
        if (posix_spawn(&pid, "/usr/bin/ppmtoilbm", &actions, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ppmtoilbm failed");
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

void Memcpy(benchmark::State& state) {
    // The vector fills itself with zeros, so its pages have been touched before the first timed
    // copy.
    std::vector<uint32_t> copy(Frame().size());
    for (auto _ : state) {
        std::memcpy(copy.data(), Frame().data(), Frame().size() * 4);
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
}

void Register() {
    Frame();
    Stream();
    benchmark::RegisterBenchmark("jpeg_encode/ours", EncodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg_encode/turbo", EncodeTurbo)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg_decode/ours", DecodeOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("jpeg_decode/turbo", DecodeTurbo)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png/ours", PngOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("png/libpng", PngPlain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ilbm/ours", IlbmOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
    // The converter works in a child process, whose CPU time this process's own would not show.
    benchmark::RegisterBenchmark("ilbm/ppmtoilbm", IlbmNetpbm)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("memcpy", Memcpy)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the library's own flags out of argv. Registration has to precede the run, which sees
    // only what is registered by then.
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
