// The system's animation class over libavformat and libavcodec.

#include "platform/avanim.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
}

#include "pixel/frame.h"
#include "platform/file.h"
#include "platform/gateways.h"
#include "platform/jpeg.h"
#include "platform/output.h"

namespace {

// The libraries are opened at the first use of the class, so a player that
// never reads such a file neither maps them nor pays for their start-up.
#define VL_LIBAV_FUNCTIONS(X) \
    X(avutil, av_log_set_callback) \
    X(avutil, av_max_alloc) \
    X(avutil, av_malloc) \
    X(avutil, av_free) \
    X(avutil, av_freep) \
    X(avutil, av_strdup) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_free) \
    X(avutil, av_rescale_q) \
    X(avformat, avio_alloc_context) \
    X(avformat, avio_context_free) \
    X(avformat, avformat_alloc_context) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, av_find_best_stream) \
    X(avformat, avformat_close_input) \
    X(avformat, av_read_frame) \
    X(avformat, av_seek_frame) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_send_packet) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, avcodec_flush_buffers) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, av_packet_free) \
    X(avcodec, av_packet_unref) \
    X(swscale, sws_getCachedContext) \
    X(swscale, sws_scale) \
    X(swscale, sws_freeContext)

struct Libav {
#define VL_LIBAV_POINTER(library, function) decltype(&::function) function = nullptr;
    VL_LIBAV_FUNCTIONS(VL_LIBAV_POINTER)
#undef VL_LIBAV_POINTER
};

const Libav* Av = nullptr;

std::string SharedName(const char* library, int major) {
    return std::string("lib") + library + ".so." + std::to_string(major);
}

// Opens the four libraries of the versions the player was built with; NULL
// (said once on the debug output) when one of them or a function is missing.
const Libav* LoadLibav() {
    static Libav libav;
    static int state = 0;  // 1 loaded, -1 not to be had
    if (state != 0) return state > 0 ? &libav : nullptr;
    state = -1;
    void* avutil = dlopen(SharedName("avutil", LIBAVUTIL_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL);
    void* avcodec = dlopen(SharedName("avcodec", LIBAVCODEC_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL);
    void* avformat = dlopen(SharedName("avformat", LIBAVFORMAT_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL);
    void* swscale = dlopen(SharedName("swscale", LIBSWSCALE_VERSION_MAJOR).c_str(), RTLD_NOW | RTLD_LOCAL);
    bool ok = avutil != nullptr && avcodec != nullptr && avformat != nullptr && swscale != nullptr;
#define VL_LIBAV_RESOLVE(library, function)                                                              \
    if (ok) {                                                                                            \
        libav.function = reinterpret_cast<decltype(&::function)>(dlsym(library, #function));            \
        ok = libav.function != nullptr;                                                                  \
    }
    VL_LIBAV_FUNCTIONS(VL_LIBAV_RESOLVE)
#undef VL_LIBAV_RESOLVE
    if (!ok) {
        SerialPrintf("libav: the system's animation readers are not available\n");
        return nullptr;
    }
    state = 1;
    return &libav;
}


// Single-file formats only: playlist, concat and image-sequence demuxers,
// which open further files or URLs, are not among them.
constexpr const char* kFormats = "avi,flic,gif,apng,iff,mov,mp4,matroska,webm,mpeg,mpegts,ivf,nut,asf,flv,m4v,h264";
constexpr int kIOBufferSize = 32768;
// The pixel converter's widest block of output pixels.
constexpr int32_t kBlockPixels = 32;

// Library messages go to the debug output, warnings and worse only.
void LogToDebugOutput(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    SerialPrintf("libav: %s", line);
}

void InstallLog() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    Av->av_log_set_callback(LogToDebugOutput);
}

struct State {
    vlDTObject* object = nullptr;
    int64_t memoryPosition = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int32_t width = 0, height = 0;
    // Presentation times of the frames in presentation order, and the key
    // frames' times (for seeking, in the stream's decoding order).
    std::vector<int64_t> times;
    std::vector<int64_t> keyTimes;
    std::vector<int64_t> keySeek;  // what av_seek_frame takes for each key frame
    int64_t lastDuration = 0;      // of the last frame, from its packet
    int32_t lastDelivered = -1;    // the frame decoded last; -1 none
    bool draining = false;
    uint32_t colourMap[256] = {};
    uint8_t* padded = nullptr;  // rows for widths the converter overruns
    int paddedStride = 0;
};

int ReadBytes(void* opaque, uint8_t* buffer, int size) {
    auto* s = static_cast<State*>(opaque);
    vlDTObject* o = s->object;
    if (o->file != nullptr) {
        const int32_t n = FileRead(o->file, buffer, size);
        return n > 0 ? n : AVERROR_EOF;
    }
    const int64_t left = int64_t(o->memorySize) - s->memoryPosition;
    if (left <= 0) return AVERROR_EOF;
    const int n = int(std::min<int64_t>(left, size));
    std::memcpy(buffer, static_cast<const uint8_t*>(o->memory) + s->memoryPosition, size_t(n));
    s->memoryPosition += n;
    return n;
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
    auto* s = static_cast<State*>(opaque);
    vlDTObject* o = s->object;
    const int64_t size = o->file != nullptr ? o->file->length : int64_t(o->memorySize);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return size;
    int64_t target = offset;
    if (whence == SEEK_CUR) target += o->file != nullptr ? o->file->position : s->memoryPosition;
    if (whence == SEEK_END) target += size;
    if (target < 0 || target > size) return -1;
    if (o->file != nullptr) {
        FileSeek(o->file, target, VL_SEEK_START);
        if (o->file->position != target) return -1;
    } else {
        s->memoryPosition = target;
    }
    return target;
}

// Nested opens (other files, URLs) are refused.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

void Close(void* state) {
    auto* s = static_cast<State*>(state);
    if (s == nullptr) return;
    Av->sws_freeContext(s->scaler);
    Av->av_free(s->padded);
    Av->av_frame_free(&s->frame);
    Av->av_packet_free(&s->packet);
    Av->avcodec_free_context(&s->codec);
    Av->avformat_close_input(&s->format);
    if (s->io != nullptr) Av->av_freep(&s->io->buffer);
    Av->avio_context_free(&s->io);
    delete s;
}

// The largest block libav may allocate while it reads the state's file,
// set before every call into it: no packet is larger than the file, no
// frame plane larger than frameBytes (0 while only headers are read), and
// 16 MB more serve probing and tables. Without it a few bytes of a FLIC or
// APNG header make libavformat reserve the block they announce, up to 2 GB.
void CapAllocations(const State* s, uint64_t frameBytes) {
    const vlDTObject* o = s->object;
    const uint64_t fileBytes = o->file != nullptr ? uint64_t(std::max<int64_t>(o->file->length, 0)) : o->memorySize;
    Av->av_max_alloc(size_t(std::max(fileBytes, frameBytes) + (uint64_t(16) << 20)));
}

// What a frame plane of width x height may take: 8 bytes a pixel with the
// decoders' edges; a frame of unknown size (0), one at the picture limit
// at a byte a pixel.
uint64_t FrameBytes(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return uint64_t(VL_MAX_PICTURE_PIXELS);
    return uint64_t(width + 256) * uint64_t(height + 256) * 8;
}

// The size of the file's video streams as the demuxer found it: the
// largest of each side, or 0 when a stream does not say.
void StreamSize(const AVFormatContext* format, int64_t* width, int64_t* height) {
    *width = *height = 0;
    for (unsigned i = 0; i < format->nb_streams; i++) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (p->width <= 0 || p->height <= 0) {
            *width = *height = 0;
            return;
        }
        *width = std::max<int64_t>(*width, p->width);
        *height = std::max<int64_t>(*height, p->height);
    }
}

int64_t PacketTime(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// The coefficients libavcodec keeps for a progressive JPEG frame (2 bytes
// for each of the 64 of every block of every component, MCU by MCU, as its
// Motion JPEG decoder allocates them); 0 for any other frame.
uint64_t ProgressiveCoefficientBytes(const uint8_t* p, size_t size) {
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return 0;
    size_t at = 2;
    while (at + 4 <= size) {
        if (p[at] != 0xFF) return 0;
        const uint8_t marker = p[at + 1];
        if (marker == 0xFF) {
            at++;
            continue;
        }
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01) {
            at += 2;
            continue;
        }
        const size_t length = size_t(p[at + 2]) << 8 | p[at + 3];
        if (marker == 0xDA || marker == 0xD9 || length < 2) return 0;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (!progressive || at + 10 > size) return 0;
            const uint64_t height = uint64_t(p[at + 5]) << 8 | p[at + 6];
            const uint64_t width = uint64_t(p[at + 7]) << 8 | p[at + 8];
            const size_t components = p[at + 9];
            if (at + 10 + components * 3 > size) return 0;
            uint64_t hMax = 1, vMax = 1;
            for (size_t i = 0; i < components; i++) {
                hMax = std::max<uint64_t>(hMax, p[at + 11 + i * 3] >> 4);
                vMax = std::max<uint64_t>(vMax, p[at + 11 + i * 3] & 15);
            }
            const uint64_t mcus = (width + 8 * hMax - 1) / (8 * hMax) * ((height + 8 * vMax - 1) / (8 * vMax));
            uint64_t bytes = 0;
            for (size_t i = 0; i < components; i++) {
                bytes += mcus * uint64_t(p[at + 11 + i * 3] >> 4) * uint64_t(p[at + 11 + i * 3] & 15) * 128;
            }
            return bytes;
        }
        at += 2 + length;
    }
    return 0;
}

// The pass at open: every packet of the stream gives a frame. libavcodec
// keeps every coefficient of a progressive Motion JPEG frame beside the
// frame: one whose coefficients take more than the player's own decoder
// keeps in memory (JPEGCoefficientAllowance of the 32-bit frame) refuses
// the file before any frame is decoded.
bool IndexFrames(State* s) {
    int64_t previous = INT64_MIN;
    int64_t lastDuration = 0;
    const bool jpeg = s->codec->codec_id == AV_CODEC_ID_MJPEG;
    const uint64_t allowance = JPEGCoefficientAllowance(uint64_t(s->width) * uint64_t(s->height) * 4);
    while (Av->av_read_frame(s->format, s->packet) >= 0) {
        if (jpeg && s->packet->stream_index == s->stream &&
            ProgressiveCoefficientBytes(s->packet->data, size_t(std::max(s->packet->size, 0))) > allowance) {
            Av->av_packet_unref(s->packet);
            return false;
        }
        if (s->packet->stream_index == s->stream && s->packet->size > 0) {
            int64_t t = PacketTime(s->packet);
            // Packets without times follow one another.
            if (t == AV_NOPTS_VALUE) t = previous == INT64_MIN ? 0 : previous + 1;
            previous = t;
            try {
                s->times.push_back(t);
                if (s->packet->flags & AV_PKT_FLAG_KEY) {
                    s->keyTimes.push_back(t);
                    s->keySeek.push_back(s->packet->dts != AV_NOPTS_VALUE ? s->packet->dts : t);
                }
            } catch (...) {
                Av->av_packet_unref(s->packet);
                return false;
            }
            lastDuration = s->packet->duration;
        }
        Av->av_packet_unref(s->packet);
    }
    s->lastDuration = lastDuration;
    std::sort(s->times.begin(), s->times.end());
    return !s->times.empty() && s->times.size() <= size_t(INT32_MAX);
}

bool Rewind(State* s, int64_t seekTime) {
    if (Av->av_seek_frame(s->format, s->stream, seekTime, AVSEEK_FLAG_BACKWARD) < 0 &&
        Av->av_seek_frame(s->format, s->stream, 0, AVSEEK_FLAG_BYTE) < 0)
        return false;
    Av->avcodec_flush_buffers(s->codec);
    s->draining = false;
    s->lastDelivered = -1;
    return true;
}

void* Open(vlDTObject* object, vlAnimClassInfo* info) {
    Av = LoadLibav();
    if (Av == nullptr) return nullptr;
    InstallLog();
    auto* s = new (std::nothrow) State{};
    if (s == nullptr) return nullptr;
    s->object = object;
    auto* buffer = static_cast<uint8_t*>(Av->av_malloc(kIOBufferSize));
    if (buffer == nullptr) {
        Close(s);
        return nullptr;
    }
    s->io = Av->avio_alloc_context(buffer, kIOBufferSize, 0, s, ReadBytes, nullptr, SeekBytes);
    s->format = Av->avformat_alloc_context();
    s->packet = Av->av_packet_alloc();
    s->frame = Av->av_frame_alloc();
    if (s->io == nullptr) Av->av_free(buffer);
    if (s->io == nullptr || s->format == nullptr || s->packet == nullptr || s->frame == nullptr) {
        Close(s);
        return nullptr;
    }
    s->format->pb = s->io;
    s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s->format->io_open = RefuseOpen;
    s->format->format_whitelist = Av->av_strdup(kFormats);
    s->format->protocol_whitelist = Av->av_strdup("none");
    // avformat_open_input frees the context when it fails.
    CapAllocations(s, 0);
    if (Av->avformat_open_input(&s->format, nullptr, nullptr, nullptr) < 0) {
        s->format = nullptr;
        Close(s);
        return nullptr;
    }
    int64_t streamWidth = 0, streamHeight = 0;
    StreamSize(s->format, &streamWidth, &streamHeight);
    CapAllocations(s, FrameBytes(streamWidth, streamHeight));
    if (Av->avformat_find_stream_info(s->format, nullptr) < 0) {
        Close(s);
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    s->stream = Av->av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->stream < 0 || decoder == nullptr) {
        Close(s);
        return nullptr;
    }
    AVStream* st = s->format->streams[s->stream];
    for (unsigned i = 0; i < s->format->nb_streams; i++) {
        if (int(i) != s->stream) s->format->streams[i]->discard = AVDISCARD_ALL;
    }
    s->codec = Av->avcodec_alloc_context3(decoder);
    if (s->codec == nullptr || Av->avcodec_parameters_to_context(s->codec, st->codecpar) < 0) {
        Close(s);
        return nullptr;
    }
    s->codec->thread_count = 1;
    // No frame larger than the player's pictures is decoded.
    s->codec->max_pixels = int64_t(VL_MAX_PICTURE_PIXELS);
    if (Av->avcodec_open2(s->codec, decoder, nullptr) < 0) {
        Close(s);
        return nullptr;
    }
    s->width = s->codec->width;
    s->height = s->codec->height;
    if (s->width < 1 || s->height < 1 || uint64_t(s->width) * uint64_t(s->height) > VL_MAX_PICTURE_PIXELS) {
        Close(s);
        return nullptr;
    }
    CapAllocations(s, FrameBytes(s->width, s->height));
    if (!IndexFrames(s) || !Rewind(s, s->keySeek.empty() ? s->times.front() : s->keySeek.front())) {
        Close(s);
        return nullptr;
    }
    info->width = s->width;
    info->height = s->height;
    info->frames = int32_t(s->times.size());
    const bool palette = s->codec->pix_fmt == AV_PIX_FMT_PAL8;
    info->colours = palette ? 256 : 0;
    info->depth = palette ? 8 : 24;
    std::memset(info->colourMap, 0, sizeof(info->colourMap));
    return s;
}

// The frame's index among the presentation times; -1 when it has none.
int32_t IndexOf(const State* s, int64_t t) {
    if (t == AV_NOPTS_VALUE) return -1;
    const auto it = std::lower_bound(s->times.begin(), s->times.end(), t);
    if (it == s->times.end() || *it != t) return -1;
    return int32_t(it - s->times.begin());
}

// The next decoded frame into s->frame; false at the end or on an error.
bool DecodeNext(State* s) {
    for (;;) {
        const int r = Av->avcodec_receive_frame(s->codec, s->frame);
        if (r == 0) return true;
        if (r != AVERROR(EAGAIN) || s->draining) return false;
        bool sent = false;
        while (!sent) {
            if (Av->av_read_frame(s->format, s->packet) < 0) {
                Av->avcodec_send_packet(s->codec, nullptr);
                s->draining = true;
                break;
            }
            if (s->packet->stream_index == s->stream && s->packet->size > 0) {
                const int e = Av->avcodec_send_packet(s->codec, s->packet);
                sent = e == 0;
                if (e < 0 && e != AVERROR_INVALIDDATA) {
                    Av->av_packet_unref(s->packet);
                    return false;
                }
            }
            Av->av_packet_unref(s->packet);
        }
    }
}

// Duration of frame n in 1/60 s, rounded.
int32_t Duration(const State* s, int32_t n) {
    const AVRational base = s->format->streams[s->stream]->time_base;
    int64_t ticks = s->lastDuration;
    if (size_t(n) + 1 < s->times.size()) ticks = s->times[size_t(n) + 1] - s->times[size_t(n)];
    else if (ticks <= 0 && n > 0) ticks = s->times[size_t(n)] - s->times[size_t(n) - 1];
    const int64_t d = Av->av_rescale_q(ticks, base, AVRational{1, 60});
    return int32_t(std::clamp<int64_t>(d, 0, INT32_MAX));
}

int LoadFrame(void* state, int32_t n, uint32_t* argb, vlAnimClassFrame* out) {
    auto* s = static_cast<State*>(state);
    if (n < 0 || size_t(n) >= s->times.size()) return 0;
    CapAllocations(s, FrameBytes(s->width, s->height));
    if (n <= s->lastDelivered) {
        // The nearest key frame at or before the frame.
        size_t k = 0;
        for (size_t i = 0; i < s->keyTimes.size(); i++) {
            if (IndexOf(s, s->keyTimes[i]) <= n) k = i;
        }
        if (!Rewind(s, s->keySeek.empty() ? s->times.front() : s->keySeek[k])) return 0;
    }
    int32_t sequential = s->lastDelivered;
    for (;;) {
        if (!DecodeNext(s)) return 0;
        int32_t index = IndexOf(s, s->frame->best_effort_timestamp);
        if (index < 0) index = sequential + 1;
        sequential = index;
        if (index == n) break;
        if (index > n) return 0;
    }
    s->lastDelivered = n;
    AVFrame* f = s->frame;
    if (f->width != s->width || f->height != s->height) return 0;
    *out = {};
    out->duration = Duration(s, n);
    if (f->format == AV_PIX_FMT_PAL8) {
        const auto* map = reinterpret_cast<const uint32_t*>(f->data[1]);
        for (int i = 0; i < 256; i++) s->colourMap[i] = map[i] & 0xFFFFFFu;
        out->pens = f->data[0];
        out->pensPerRow = size_t(f->linesize[0]);
        out->colourMap = s->colourMap;
        out->colours = 256;
        return 1;
    }
    // BGRA in memory is 0xAARRGGBB in a little-endian word.
    s->scaler = Av->sws_getCachedContext(s->scaler, f->width, f->height, AVPixelFormat(f->format), s->width, s->height,
                                     AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (s->scaler == nullptr) return 0;
    // The converter writes whole blocks of pixels: a row whose width is not
    // a multiple of the block goes through rows of its own, padded, and is
    // copied out.
    const bool padded = s->width % kBlockPixels != 0;
    if (padded && s->padded == nullptr) {
        s->paddedStride = (s->width / kBlockPixels + 1) * kBlockPixels * 4;
        s->padded = static_cast<uint8_t*>(Av->av_malloc(size_t(s->paddedStride) * size_t(s->height + 1)));
        if (s->padded == nullptr) return 0;
    }
    uint8_t* planes[4] = {padded ? s->padded : reinterpret_cast<uint8_t*>(argb), nullptr, nullptr, nullptr};
    int strides[4] = {padded ? s->paddedStride : s->width * 4, 0, 0, 0};
    if (Av->sws_scale(s->scaler, f->data, f->linesize, 0, f->height, planes, strides) != s->height) return 0;
    if (padded) {
        for (int32_t y = 0; y < s->height; y++) {
            std::memcpy(argb + size_t(y) * size_t(s->width), s->padded + size_t(y) * size_t(s->paddedStride),
                        size_t(s->width) * 4);
        }
    }
    out->argb = 1;
    return 1;
}

}  // namespace

const vlAnimClass AVAnimClass = {Open, LoadFrame, Close};
