// LoadAnim (called as a script calls it, into an in-memory anim of
// bitmaps) on two files that ffmpeg makes from its testsrc2 pattern, each
// in the same iteration as its anchor, the same libraries decoding the same
// file to BGRA alone (every frame kept, as a loaded anim keeps it):
//
//   gif   a 100-frame 640 x 480 GIF: ours is the built-in GIF reader;
//         the anchor libavformat's GIF demuxer and libavcodec's decoder
//         with libswscale to BGRA (aim: ours within 1.5x)
//   avi   a 300-frame 640 x 480 MPEG-4 AVI: ours is the fallback through
//         the system's animation class (its counting pass included); the
//         anchor libavformat and libavcodec with libswscale to BGRA,
//         decoding in one thread as ours does (aim: within 1.2x)
//
// Counters: ours and the anchor in ms, and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "display_call.h"
#include "media/anim.h"
#include "media/animlib.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The two files, made once in a private directory.
struct Files {
    std::string dir, gif, avi;
    bool ok = false;
    Files() {
        char path[] = "/tmp/vlanimbenchXXXXXX";
        if (mkdtemp(path) == nullptr) return;
        dir = path;
        gif = dir + "/anim.gif";
        avi = dir + "/clip.avi";
        const std::string source = "ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x480:rate=25 ";
        ok = std::system((source + "-frames:v 100 " + gif).c_str()) == 0 &&
             std::system((source + "-frames:v 300 -c:v mpeg4 -q:v 4 " + avi).c_str()) == 0;
    }
    ~Files() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

// The anchor: every frame of the file decoded and converted to BGRA into
// a buffer of its own; the frame count.
int DecodeWithLibav(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return 0;
    const AVCodec* decoder = nullptr;
    int frames = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        AVCodecContext* codec = stream >= 0 ? avcodec_alloc_context3(decoder) : nullptr;
        if (codec != nullptr && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0) {
            codec->thread_count = 1;
            if (avcodec_open2(codec, decoder, nullptr) >= 0) {
                AVPacket* packet = av_packet_alloc();
                AVFrame* frame = av_frame_alloc();
                SwsContext* scaler = nullptr;
                std::vector<uint32_t*> kept;
                auto receive = [&] {
                    while (avcodec_receive_frame(codec, frame) == 0) {
                        scaler = sws_getCachedContext(scaler, frame->width, frame->height,
                                                      AVPixelFormat(frame->format), frame->width, frame->height,
                                                      AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
                        auto* out = static_cast<uint32_t*>(std::malloc(size_t(frame->width) * frame->height * 4));
                        uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out), nullptr, nullptr, nullptr};
                        int strides[4] = {frame->width * 4, 0, 0, 0};
                        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
                        kept.push_back(out);
                        frames++;
                    }
                };
                while (av_read_frame(format, packet) >= 0) {
                    if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) receive();
                    av_packet_unref(packet);
                }
                avcodec_send_packet(codec, nullptr);
                receive();
                for (uint32_t* p : kept) std::free(p);
                sws_freeContext(scaler);
                av_frame_free(&frame);
                av_packet_free(&packet);
            }
        }
        avcodec_free_context(&codec);
    }
    avformat_close_input(&format);
    return frames;
}

int LoadAnim(vlState* vm, const std::string& path) {
    vmPushString(vm, "loadanim");
    vmGetTable(vm, VL_GLOBALSINDEX);
    vmPushNumber(vm, 1);
    vmPushString(vm, path.c_str());
    const int status = vmProtectedCall(vm, 2, 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}

void BM_LoadAnim(benchmark::State& state, bool avi) {
    av_log_set_level(AV_LOG_QUIET);
    Files& files = TheFiles();
    BenchPlayer p(64, 48);
    if (!files.ok || !p.ok) {
        state.SkipWithError("no display or no ffmpeg");
        return;
    }
    InstallAnimLib();
    vmPushValue(p.vm, VL_GLOBALSINDEX);
    InitAnimLib(p.vm);
    vmSetTop(p.vm, 0);
    const std::string& path = avi ? files.avi : files.gif;
    const int expected = avi ? 300 : 100;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        const int decoded = DecodeWithLibav(path);
        const auto a1 = Clock::now();
        const int err = LoadAnim(p.vm, path);
        const auto a2 = Clock::now();
        if (decoded != expected || err != 0 || FirstAnim() == nullptr || FirstAnim()->frameCount != expected) {
            state.SkipWithError("a file did not load whole");
            break;
        }
        anchor += Ms(a0, a1);
        ours += Ms(a1, a2);
        FreeAllAnims(p.vm);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["libav_ms"] = anchor / n;
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_LoadAnim, gif, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_LoadAnim, avi, true)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
