// The CDXL driver decoding a 320 x 256 file to ARGB words, against
// libavformat and libavcodec decoding the same file to rgb24 (with
// libswscale turning the palette or BGR frames into rgb24), frames a second
// on both sides. Three files: 5 palette planes, HAM6 and HAM8, 60 frames
// each with sound.
//
// DumpVideo and GetVideoFrame on a 300-frame palette file: the whole dump
// to BMP files against libav decoding the file plus a plain write of the
// same BMP bytes, and a grab of the middle frame (by number, and by time
// with no pictures skipped) against libav seeking to it and decoding it.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/imagesave.h"
#include "media/cdxl.h"
#include "media/videoengine.h"
#include "media/videograb.h"
#include "media/videointernal.h"
#include "platform/platform.h"
#include "vm/state.h"

namespace {

// The width is a multiple of 16, so a bit plane row needs no padding: 320 pixels are 40 bytes. The
// long file, at 300 frames, serves the dump and grab benchmarks, and the 60-frame files serve the
// plain decoding ones.
constexpr int kWidth = 320, kHeight = 256, kFrames = 60, kLongFrames = 300;

// One test file's layout. The info value goes unchanged into the second header byte of each chunk,
// planes sets the pen range to 0 up to 2^planes - 1, and colours is the count of two-byte palette
// entries.
struct Kind {
    const char* name;
    int planes, info, colours;
};
const Kind kKinds[] = {{"palette", 5, 0, 32}, {"ham6", 6, 1, 16}, {"ham8", 8, 1, 64}};

// Appends the low n bytes of v, most significant first, as the chunk's fields need: Be(out,
// 0x1234, 2) pushes 0x12 and then 0x34.
void Be(std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// A CDXL of moving diagonal bands over every pen.
std::string WriteCdxl(const Kind& k, int frames = kFrames) {
    // Rows are rounded up to whole 16-bit words: (320 + 15) / 16 * 2 = 40 bytes. The 1102 bytes
    // are the sound carried by one chunk.
    const int rowBytes = (kWidth + 15) / 16 * 2, audio = 1102;
    std::vector<uint8_t> out;
    // The size must cover the 32-byte header and everything pushed after it, or a reader would
    // look for the next chunk in the wrong place. For the palette file it is 32 + 64 + 5 * 256 *
    // 40 + 1102 = 52398.
    const uint32_t chunk = uint32_t(32 + k.colours * 2 + k.planes * kHeight * rowBytes + audio);
    for (int f = 0; f < frames; ++f) {
        out.push_back(1);
        out.push_back(uint8_t(k.info));
        Be(out, chunk, 4);
        // This is the size of the previous chunk, so the first frame has 0. All chunks of a file
        // are equally long, which lets the same value serve here.
        Be(out, f == 0 ? 0 : chunk, 4);
        Be(out, uint32_t(f), 4);
        Be(out, kWidth, 2);
        Be(out, kHeight, 2);
        out.push_back(0);
        out.push_back(uint8_t(k.planes));
        Be(out, uint32_t(k.colours * 2), 2);
        Be(out, audio, 2);
        // The fields so far take 24 bytes; eight zero bytes bring the header to the 32 counted in
        // chunk.
        out.resize(out.size() + 8, 0);
        // Each colour is a 12-bit value in two bytes. Adding f * 17 changes the palette from frame
        // to frame, so a palette converted once does not serve the whole file.
        for (int i = 0; i < k.colours; ++i) Be(out, uint32_t(i * 2731 + f * 17) & 0xFFF, 2);
        // Planes are stored whole, one after the other, starting with the lowest bit of the pen.
        // The pen is therefore worked out again for each plane, and only bit p of it is kept.
        for (int p = 0; p < k.planes; ++p)
            for (int y = 0; y < kHeight; ++y)
                for (int b = 0; b < rowBytes; ++b) {
                    uint8_t byte = 0;
                    for (int bit = 0; bit < 8; ++bit) {
                        // The frame number shifts the bands by three pixels a frame, and the mask
                        // keeps the pen within the planes. At x = 5, y = 0, f = 0 the pen is 5 / 5
                        // * 7 + 5 = 12, so planes 2 and 3 get a set bit, and it is 0x80 >> 5 =
                        // 0x04, the leftmost pixel being the top bit.
                        const int x = b * 8 + bit, pen = ((x + y + f * 3) / 5 * 7 + (x ^ y)) & ((1 << k.planes) - 1);
                        if ((pen >> p) & 1) byte |= uint8_t(0x80 >> bit);
                    }
                    out.push_back(byte);
                }
        for (int i = 0; i < audio; ++i) out.push_back(uint8_t(i * 3 + f));
    }
    // The frame count keeps the short and long palette files apart, and the process id keeps two
    // runs at the same time from sharing files.
    const std::string path = "/tmp/vl_video_bench_" + std::string(k.name) + "_" + std::to_string(frames) + "_" +
                             std::to_string(getpid()) + ".cdxl";
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), file);
    std::fclose(file);
    return path;
}

// Writes the file for this kind on the first call and returns the remembered name afterwards. The
// kind indexes both paths and kKinds without a check, so it must be 0 to 2.
const std::string& Path(int kind) {
    static std::string paths[3];
    if (paths[kind].empty()) paths[kind] = WriteCdxl(kKinds[kind]);
    return paths[kind];
}

// The static is initialised once, so all dump and grab benchmarks read the same 300-frame palette
// file.
const std::string& LongPath() {
    static const std::string path = WriteCdxl(kKinds[0], kLongFrames);
    return path;
}

// Both sides write new files each time: replacing a file syncs the old
// one's replacement to disk first, which a plain write does not.
void ClearDumps(benchmark::State& state);

// Makes the directory on the first call, open to its owner only. Both dump benchmarks write here
// under different name prefixes.
const std::string& DumpDir() {
    static const std::string dir = [] {
        std::string d = "/tmp/vl_video_bench_dump_" + std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

// Pausing the timer keeps the deletion out of the measured time. The -f matters on the first pass,
// when no BMP matches the pattern and rm would otherwise report an error.
void ClearDumps(benchmark::State& state) {
    state.PauseTiming();
    if (std::system(("rm -f '" + DumpDir() + "'/*.bmp").c_str()) != 0) state.SkipWithError("rm failed");
    state.ResumeTiming();
}

// libav's side: the long file opened, its video decoder ready, frames
// converted to rgb24 or bgr24.
struct LibavFile {
    // The pointers start as null so that the destructor can run after a constructor that returned
    // early: libav's free functions accept null.
    AVFormatContext* fmt = nullptr;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    int stream = -1;

    // Asks for the cdxl demuxer by name instead of leaving the format to probing. If the file
    // cannot be opened or its streams read, ctx stays null, which is what ok() reports; callers
    // must test that before using the object.
    explicit LibavFile(const std::string& path) {
        const AVInputFormat* cdxl = av_find_input_format("cdxl");
        if (cdxl == nullptr || avformat_open_input(&fmt, path.c_str(), cdxl, nullptr) != 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0)
            return;
        stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
        ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
        avcodec_open2(ctx, codec, nullptr);
    }
    ~LibavFile() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
    }
    bool ok() const { return ctx != nullptr; }
    // Calls each(frame number) for every picture from the current position
    // on until it returns false; the picture converted into out.
    template <typename Each>
    void Decode(AVPixelFormat format, uint8_t* out, int stride, Each each) {
        // Counts from the position where decoding starts, not from the start of the file, so after
        // a seek the first picture is still number 0.
        int64_t n = 0;
        while (av_read_frame(fmt, packet) >= 0) {
            bool more = true;
            // Sound packets belong to another stream; they skip the decoder and go straight to the
            // unref below.
            if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) == 0) {
                while (more && avcodec_receive_frame(ctx, frame) == 0) {
                    // Returns the same context while sizes and formats stay equal, and otherwise
                    // frees it and makes a new one, so the result must replace sws. Source and
                    // target sizes match here, leaving only the pixel format to convert.
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               kWidth, kHeight, format, SWS_POINT, nullptr, nullptr, nullptr);
                    uint8_t* dst[1] = {out};
                    const int dstStride[1] = {stride};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                    more = each(n++);
                }
            }
            // The packet is released before the early return too, so stopping after one picture
            // does not keep its data.
            av_packet_unref(packet);
            if (!more) return;
        }
    }
};

void BM_DumpVideoBMP(benchmark::State& state) {
    vlState* vm = vmOpen();
    vlVideoHandle* h = nullptr;
    if (VideoOpen(LongPath().c_str(), &h, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("the engine refused the file");
        vmClose(vm);
        return;
    }
    const std::string prefix = DumpDir() + "/ours";
    for (auto _ : state) {
        ClearDumps(state);
        VideoStop(h, nullptr);  // rewinds
        if (VideoDump(vm, h, nullptr, 0, 0, prefix.c_str(), IMGFMT_BMP, "bmp") != 0) {
            state.SkipWithError("the dump failed");
            break;
        }
    }
    VideoClose(h);
    vmClose(vm);
    // Each iteration dumps the whole file, so the rate comes out in frames a second.
    state.SetItemsProcessed(state.iterations() * kLongFrames);
}

// The same BMP bytes as ours: a 24-bit bottom-up file of the bgr24 frame.
void BM_LibavDecodeWriteBMP(benchmark::State& state) {
    LibavFile av(LongPath());
    if (!av.ok()) {
        state.SkipWithError("libavformat refused the file");
        return;
    }
    // BMP rows are padded to a multiple of four bytes: (960 + 3) / 4 * 4 = 960, so this width
    // needs none.
    const int row = (kWidth * 3 + 3) / 4 * 4;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Headers are filled in
    // once, before timing; the loop replaces only the pixels.
    std::vector<uint8_t> file(54 + size_t(row) * kHeight, 0);
    // Stores the low n bytes of v at offset at, least significant first, the byte order of BMP.
    const auto le = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    // A positive height marks the rows as bottom-up, which the copy in the loop relies on. Fields
    // not set here stay zero, among them the compression, meaning plain pixels.
    le(2, uint32_t(file.size()), 4), le(10, 54, 4), le(14, 40, 4), le(18, kWidth, 4), le(22, kHeight, 4);
    le(26, 1, 2), le(28, 24, 2), le(34, uint32_t(row * kHeight), 4);
    std::vector<uint8_t> bgr(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        ClearDumps(state);
        // The previous iteration read to the end of the file. Seeking resets the demuxer and the
        // flush resets the decoder; both are needed before decoding again.
        av_seek_frame(av.fmt, av.stream, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(av.ctx);
        av.Decode(AV_PIX_FMT_BGR24, bgr.data(), kWidth * 3, [&](int64_t n) {
            // Picture row 0 goes to file row 255 and row 255 to file row 0.
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(file.data() + 54 + size_t(kHeight - 1 - y) * size_t(row),
                            bgr.data() + size_t(y) * kWidth * 3, size_t(kWidth) * 3);
            const std::string name = DumpDir() + "/av" + std::to_string(n) + ".bmp";
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                std::fwrite(file.data(), 1, file.size(), f);
                std::fclose(f);
            }
            return true;
        });
    }
    state.SetItemsProcessed(state.iterations() * kLongFrames);
}

// Frame 150 of 300; mode 0 by number (every grab starts from the first
// picture, as after a play), mode 1 by its time with no picture skipped.
void BM_GetVideoFrameMiddle(benchmark::State& state) {
    const int32_t mode = int32_t(state.range(0));
    vlVideoHandle* h = nullptr;
    int32_t duration = 0;
    if (VideoOpen(LongPath().c_str(), &h, nullptr, nullptr, &duration, nullptr, nullptr) != 0) {
        state.SkipWithError("the engine refused the file");
        return;
    }
    vlVideoEngine* e = VideoEngineOf(h);
    // By number the position is frame 150; by time it is half of the duration that VideoOpen
    // reported.
    const int64_t position = mode == VL_GRAB_FRAME ? kLongFrames / 2 : int64_t(duration) / 2;
    for (auto _ : state) {
        // Set before each grab, since all iterations share one handle and each should pay for the
        // way from the first picture.
        e->grabRewind = 1;
        const uint32_t* pixels = nullptr;
        int32_t w = 0, hgt = 0, row = 0;
        if (VideoGrabFrame(h, position, mode, 0, &pixels, &w, &hgt, &row) != 0) {
            state.SkipWithError("the grab failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
    }
    VideoClose(h);
    state.SetLabel(mode == VL_GRAB_FRAME ? "by number" : "by time");
}

void BM_LibavSeekDecodeMiddle(benchmark::State& state) {
    LibavFile av(LongPath());
    if (!av.ok()) {
        state.SkipWithError("libavformat refused the file");
        return;
    }
    const AVStream* s = av.fmt->streams[av.stream];
    // The middle frame's time in the stream's time base.
    const int64_t target = av_rescale_q(kLongFrames / 2, av_inv_q(s->r_frame_rate), s->time_base);
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        av_seek_frame(av.fmt, av.stream, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(av.ctx);
        // Returning false at the first picture ends the decoding, so an iteration costs one seek
        // and one decoded frame.
        av.Decode(AV_PIX_FMT_RGB24, rgb.data(), kWidth * 3, [](int64_t) { return false; });
        benchmark::DoNotOptimize(rgb.data());
    }
}

void BM_CdxlDriver(benchmark::State& state) {
    const int kind = int(state.range(0));
    vlVideoStreamInfo info{};
    auto* r = static_cast<vlCDXLReader*>(OpenCDXLFile(Path(kind).c_str(), &info));
    if (r == nullptr) {
        state.SkipWithError("the CDXL driver refused the file");
        return;
    }
    // Room for 384 words a row against a width of 320, in one block that is passed as the only
    // plane.
    std::vector<uint32_t> picture(size_t(kHeight) * (kWidth + 64));
    uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(picture.data()), nullptr, nullptr};
    int32_t pitches[3] = {};
    int64_t frames = 0;
    for (auto _ : state) {
        // Returns the reader to the start, so each iteration goes through the whole file.
        SeekCDXL(r, 0, 0);
        vlVideoPacket packet{};
        while (ReadCDXLPacket(r, &packet) == 0) {
            if (packet.audio == 0) {
                vlVideoFrameInfo fi{planes, pitches, 0, 0, -1.0, -1.0};
                DecodeCDXLFrame(r, packet.data, &fi);
                ++frames;
            }
            // Sound packets are read but not decoded; both sorts are freed here, as the loop holds
            // each packet it has read.
            FreeCDXLPacket(packet.data);
        }
        benchmark::DoNotOptimize(picture.data());
    }
    CloseCDXL(r);
    state.SetItemsProcessed(frames);
    state.SetLabel(kKinds[kind].name);
}

// Runs the same steps as LibavFile::Decode, but on the short file of the chosen kind and always to
// its end. Opening and allocation stay outside the timed loop, as on the driver's side.
void BM_Libav(benchmark::State& state) {
    const int kind = int(state.range(0));
    const AVInputFormat* cdxl = av_find_input_format("cdxl");
    AVFormatContext* fmt = nullptr;
    if (cdxl == nullptr || avformat_open_input(&fmt, Path(kind).c_str(), cdxl, nullptr) != 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0) {
        state.SkipWithError("libavformat refused the file");
        return;
    }
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    SwsContext* sws = nullptr;
    int64_t frames = 0;
    for (auto _ : state) {
        av_seek_frame(fmt, stream, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(ctx);
        while (av_read_frame(fmt, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(ctx, packet) == 0) {
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                               kWidth, kHeight, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                               nullptr);
                    uint8_t* dst[1] = {rgb.data()};
                    const int dstStride[1] = {kWidth * 3};
                    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
                    ++frames;
                }
            }
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(rgb.data());
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    state.SetItemsProcessed(frames);
    state.SetLabel(kKinds[kind].name);
}

// Each kind: ours, then libav's, so the two run side by side.
BENCHMARK(BM_CdxlDriver)->Arg(0)->Unit(benchmark::kMillisecond);
// The argument is an index into kKinds: 0 for palette, 1 for ham6 and 2 for ham8.
BENCHMARK(BM_Libav)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdxlDriver)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libav)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CdxlDriver)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libav)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpVideoBMP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavDecodeWriteBMP)->Unit(benchmark::kMillisecond);
// Here the argument is the grab mode, not a kind.
BENCHMARK(BM_GetVideoFrameMiddle)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetVideoFrameMiddle)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavSeekDecodeMiddle)->Unit(benchmark::kMillisecond);

}  // namespace

// The platform layer is started before any benchmark opens a video and shut down after the last
// one.
int main(int argc, char** argv) {
    InitPlatform();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Path and LongPath return the names remembered during the runs. For a file that no benchmark
    // asked for, the call writes it first and it is then removed.
    for (int k = 0; k < 3; ++k) std::remove(Path(k).c_str());
    std::remove(LongPath().c_str());
    std::system(("rm -rf '" + DumpDir() + "'").c_str());
    ShutdownPlatform();
    return 0;
}
