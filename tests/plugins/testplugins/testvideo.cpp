// A video driver for the test format "VLTV", read whole through the
// player's file table. It covers what CDXL cannot: YUV 4:2:0 or ARGB
// pictures with chosen presentation and decoding stamps and repeats,
// sound packets with chosen stamps, byte seeking, key frames apart from
// one another (the optional SeekKeyFrame), and a sound packet whose
// decoding fails for good.
//
// Little-endian. Header of 32 bytes: "VLTV", width (u16), height (u16),
// flags (u32; bit 0 YUV pictures, bit 1 byte seeking, bits 2-3 a fault of
// every picture: 1 an RGB pitch of width + 200 words, 2 plane 0 left NULL,
// 3 a YUV chroma plane left NULL; bit 4 every picture's decoding meets a
// broken JPEG; bit 5 a YUV luma pitch of half a row, the plane as long as
// that pitch's rows), sound rate (u32),
// sound channels (u16), reserved (u16), frame duration (f64 seconds),
// packet count (u32). Then the packets, 40 bytes each: kind (u8: 0
// picture, 1 sound, 2 sound that fails to decode), key (u8; bit 0: a
// picture the key-frame seek may go to), 2 reserved bytes,
// repeat (i32), packet stamp (f64), presentation stamp (f64), decoding
// stamp (f64; -1 none for all three), value (u32: a picture's colour
// 0xRRGGBB, or Y << 16 | U << 8 | V for YUV; a sound's 16-bit sample), sound
// frames (u32). A packet's position value is its byte offset.
//
// "DecodedPackets" (looked up by name) returns the log of the packet
// numbers whose pictures were decoded, -1 ended. "SetFlushGate" gives
// FlushVideo a gate (NULL none): each flush waits until gate(arg) is true;
// "FlushWaiting" tells whether a flush waits there now.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "jpegheader.h"
#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;
constexpr uint32_t kHeader = 32, kPacket = 40;

struct Packet {
    int index;
    uint8_t kind, key;
    int32_t repeat;
    double time, pts, dts;
    uint32_t value, frames;
};

struct Stream {
    int32_t width, height, yuv, byteSeeking, channels, fault, brokenJpeg;
    std::vector<Packet> packets;
    size_t next;
    std::vector<uint8_t> planes[3];
};

std::mutex gLogMutex;
std::vector<int32_t> gLog;

uint32_t LE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
double F64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

void* OpenVideo(const char* name, vlVideoStreamInfo* info) {
    vlPluginFile* f = gApi->files->FileOpen(name, 0);
    if (f == nullptr) return nullptr;
    uint8_t h[kHeader];
    const bool ours = gApi->files->FileRead(f, h, int32_t(kHeader)) == int32_t(kHeader) && std::memcmp(h, "VLTV", 4) == 0;
    const uint32_t count = ours ? LE(h + 28, 4) : 0;
    if (!ours || count > 100000) {
        gApi->files->FileClose(f);
        return nullptr;
    }
    auto* s = new Stream{};
    s->width = int32_t(LE(h + 4, 2));
    s->height = int32_t(LE(h + 6, 2));
    s->yuv = LE(h + 8, 4) & 1;
    s->byteSeeking = (LE(h + 8, 4) >> 1) & 1;
    s->fault = int32_t((LE(h + 8, 4) >> 2) & 3);
    if ((LE(h + 8, 4) >> 5) & 1) s->fault = 4;
    s->brokenJpeg = int32_t((LE(h + 8, 4) >> 4) & 1);
    s->channels = int32_t(LE(h + 16, 2));
    double duration = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t p[kPacket];
        if (gApi->files->FileRead(f, p, int32_t(kPacket)) != int32_t(kPacket)) break;
        Packet k{int(i), p[0], uint8_t(p[1] & 1), int32_t(LE(p + 4, 4)), F64(p + 8), F64(p + 16), F64(p + 24), LE(p + 32, 4), LE(p + 36, 4)};
        if (k.time > duration) duration = k.time;
        s->packets.push_back(k);
    }
    gApi->files->FileClose(f);
    info->width = s->width;
    info->height = s->height;
    info->duration = int32_t(duration * 1000);
    info->audioRate = int32_t(LE(h + 12, 4));
    info->audioChannels = s->channels;
    info->byteSeeking = s->byteSeeking;
    info->bytesPerSecond = 40000;
    info->rgbPictures = s->yuv ? 0 : 1;
    info->flags = 1;
    info->frameDuration = F64(h + 20);
    for (int i = 0; i < 3; ++i) s->planes[i].resize(size_t(s->width) * size_t(s->height));
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.clear();
    return s;
}

void CloseVideo(void* stream) { delete static_cast<Stream*>(stream); }

int32_t NextPacket(void* stream, vlVideoPacket* out) {
    auto* s = static_cast<Stream*>(stream);
    if (s->next >= s->packets.size()) return -1;
    Packet* p = &s->packets[s->next++];
    out->data = p;
    out->audio = p->kind != 0 ? 1 : 0;
    out->size = 100;
    out->time = p->time;
    return 0;
}

void FreePacket(void*) {}

int32_t DecodeVideoFrame(void* stream, void* data, vlVideoFrameInfo* info) {
    auto* s = static_cast<Stream*>(stream);
    const auto* p = static_cast<const Packet*>(data);
    const size_t n = size_t(s->width) * size_t(s->height);
    if (s->brokenJpeg) jpegheader::Decode(gApi);
    if (s->yuv) {
        for (int i = 0; i < 3; ++i) {
            std::memset(s->planes[i].data(), int(p->value >> (16 - 8 * i)) & 0xFF, n);
            info->planes[i] = s->planes[i].data();
            info->pitches[i] = i == 0 ? s->width : s->width / 2;
        }
    } else {
        auto* words = reinterpret_cast<uint32_t*>(info->planes[0]);
        for (size_t i = 0; i < n; ++i) words[i] = 0xFF000000u | p->value;
        info->pitches[0] = s->width * 4;
    }
    if (s->fault == 1) info->pitches[0] = (s->width + 200) * 4;
    if (s->fault == 2) info->planes[0] = nullptr;
    if (s->fault == 3) info->planes[2] = nullptr;
    if (s->fault == 4) {
        // Its rows end where the buffer ends: a row read whole runs past.
        info->pitches[0] = s->width / 2;
        info->planes[0] = s->planes[0].data() + n - size_t(s->height) * size_t(s->width / 2);
    }
    info->repeat = p->repeat;
    info->position = int32_t(kHeader + kPacket * uint32_t(p->index));
    info->pts = p->pts;
    info->dts = p->dts;
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLog.push_back(p->index);
    return 0;
}

int32_t DecodeAudioFrame(void* stream, void* data, vlAudioDecodeRequest* r) {
    auto* s = static_cast<Stream*>(stream);
    const auto* p = static_cast<const Packet*>(data);
    r->usedUp = 1;
    if (p->kind == 2) {
        r->produced = -1;
        return 0;
    }
    const uint32_t values = p->frames * uint32_t(s->channels);
    const uint32_t bytes = values * 2 <= uint32_t(r->capacity) ? values * 2 : uint32_t(r->capacity) & ~3u;
    auto* out = static_cast<int16_t*>(r->buffer);
    for (uint32_t i = 0; i < bytes / 2; ++i) out[i] = int16_t(p->value);
    r->produced = int32_t(bytes);
    return 0;
}

int32_t SeekVideo(void* stream, int64_t target, int32_t byteSeeking) {
    auto* s = static_cast<Stream*>(stream);
    size_t i = 0;
    if (byteSeeking) {
        while (i < s->packets.size() && int64_t(kHeader + kPacket * i) < target) ++i;
    } else {
        while (i < s->packets.size() && (s->packets[i].kind != 0 || s->packets[i].time * 1000 < double(target) - 0.5)) ++i;
    }
    s->next = i;
    return 0;
}

// Pictures are counted in packet order; the last key picture after next
// and at or before the wanted one is where the stream goes.
int32_t SeekKeyFrame(void* stream, int32_t picture, int32_t next) {
    auto* s = static_cast<Stream*>(stream);
    int32_t number = 0, key = next;
    size_t at = s->next;
    for (size_t i = 0; i < s->packets.size() && number <= picture; ++i) {
        if (s->packets[i].kind != 0) continue;
        if (s->packets[i].key && number > next) {
            key = number;
            at = i;
        }
        ++number;
    }
    s->next = at;
    return key;
}

std::atomic<bool (*)(void*)> gFlushGate{nullptr};
std::atomic<void*> gFlushGateArg{nullptr};
std::atomic<bool> gFlushWaiting{false};

void FlushVideo(void*) {
    bool (*const gate)(void*) = gFlushGate.load();
    if (gate == nullptr) return;
    gFlushWaiting = true;
    while (!gate(gFlushGateArg.load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gFlushWaiting = false;
}

void SetFlushGate(bool (*gate)(void*), void* arg) {
    gFlushGateArg = arg;
    gFlushGate = gate;
}

bool FlushWaiting() { return gFlushWaiting.load(); }
void FlushAudio(void*) {}
int32_t GetVideoFrames(void* stream) {
    int32_t n = 0;
    for (const Packet& p : static_cast<Stream*>(stream)->packets) n += p.kind == 0;
    return n;
}
const char* GetVideoFormat(void*) { return "Vantaloom test video"; }

const std::vector<int32_t>* DecodedPackets() {
    static std::vector<int32_t> copy;
    std::lock_guard<std::mutex> lock(gLogMutex);
    copy = gLog;
    return &copy;
}

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_VIDEO;
    self->version = 1;
    self->revision = 0;
    self->name = "Test video driver";
    self->moduleName = "testvideo";
    return 1;
}
void ClosePlugin() {}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),       ENTRY(ClosePlugin),      ENTRY(OpenVideo),      ENTRY(CloseVideo),
    ENTRY(NextPacket),       ENTRY(FreePacket),       ENTRY(DecodeVideoFrame), ENTRY(DecodeAudioFrame),
    ENTRY(SeekVideo),        ENTRY(FlushAudio),       ENTRY(FlushVideo),     ENTRY(GetVideoFrames),
    ENTRY(GetVideoFormat),   ENTRY(SeekKeyFrame),     ENTRY(DecodedPackets), ENTRY(SetFlushGate),
    ENTRY(FlushWaiting),     {nullptr, nullptr},
};
VL_TEST_HEADER
