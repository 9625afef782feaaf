// What the anim benchmarks share: the clock, a private directory for the
// files they make, libavformat and libavcodec decoding a whole file to
// BGRA (the anchor), and LoadAnim called as a script calls it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "core/errors.h"
#include "media/animlib.h"
#include "vm/vmapi.h"

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A directory of its own under /tmp, removed with everything in it.
struct BenchDir {
    std::string path;  // empty when it could not be made
    explicit BenchDir(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~BenchDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

// The anchor: every frame of the file decoded and converted to BGRA into
// a buffer of its own; the frame count.
inline int DecodeWithLibav(const std::string& path) {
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

inline int LoadAnim(vlState* vm, const std::string& path) {
    vmPushString(vm, "loadanim");
    vmGetTable(vm, VL_GLOBALSINDEX);
    vmPushNumber(vm, 1);
    vmPushString(vm, path.c_str());
    const int status = vmProtectedCall(vm, 2, 0, 0);
    vmSetTop(vm, 0);
    return status != 0 ? status : LastErrorCode;
}

// The anim library registered in the benchmark player's state.
inline void StartAnimLib(vlState* vm) {
    InstallAnimLib();
    vmPushValue(vm, VL_GLOBALSINDEX);
    InitAnimLib(vm);
    vmSetTop(vm, 0);
}
