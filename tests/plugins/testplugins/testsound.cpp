// A sound loader for the test format "VLTS", read through the player's
// file table (so linked files and chunk windows work as for the built-in
// readers). Little-endian header of 20 bytes: "VLTS", rate (u32), channels
// (u16, 1 or 2), bits (u16, 8 or 16), frames (u32), options (u32; bit 0:
// the stream cannot seek; bit 1: the reads from the third on meet a broken
// JPEG, on the task that streams; bit 2: so does the open, once its stream
// is made; bits 8-15: the number of a read, from 1 since
// the open, that is late by bits 16-31 milliseconds, for a refill that
// comes after its half was due); then the interleaved signed PCM, 16-bit
// values little-endian. Anything else is refused, so other files reach the
// built-in readers.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "jpegheader.h"
#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;
constexpr int32_t kModeRead = 0;
constexpr int32_t kSeekStart = 1;
constexpr uint32_t kHeaderBytes = 20;

struct Stream {
    vlPluginFile* file;
    uint32_t frames, bytesPerFrame, position, brokenReads;
    uint32_t reads, lateRead, lateMs;
};

uint32_t LE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void* OpenStream(const char* name, vlPluginSoundInfo* info) {
    vlPluginFile* f = gApi->files->FileOpen(name, kModeRead);
    if (f == nullptr) return nullptr;
    uint8_t h[kHeaderBytes];
    const bool ours = gApi->files->FileRead(f, h, int32_t(kHeaderBytes)) == int32_t(kHeaderBytes) &&
                      std::memcmp(h, "VLTS", 4) == 0;
    const uint32_t channels = ours ? LE(h + 8, 2) : 0, bits = ours ? LE(h + 10, 2) : 0;
    if (!ours || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || LE(h + 4, 4) == 0) {
        gApi->files->FileClose(f);
        return nullptr;
    }
    auto* s = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
    if (s == nullptr) {
        gApi->files->FileClose(f);
        return nullptr;
    }
    s->file = f;
    s->frames = LE(h + 12, 4);
    s->bytesPerFrame = channels * bits / 8;
    s->lateRead = (LE(h + 16, 4) >> 8) & 0xFF;
    s->lateMs = LE(h + 16, 4) >> 16;
    s->brokenReads = (LE(h + 16, 4) >> 1) & 1;
    if ((LE(h + 16, 4) & 4) != 0) jpegheader::Decode(gApi);
    info->rate = LE(h + 4, 4);
    info->channels = channels;
    info->bits = bits;
    info->frames = s->frames;
    // Signed; 16-bit values in the host's order (little-endian here);
    // seekable unless the options say otherwise.
    info->flags = 2 | (bits == 16 ? 1 : 0) | ((LE(h + 16, 4) & 1) != 0 ? 0 : 4);
    info->subsongs = 1;
    return s;
}

void CloseStream(void* handle) {
    auto* s = static_cast<Stream*>(handle);
    gApi->files->FileClose(s->file);
    std::free(s);
}

void SeekStream(void* handle, uint32_t frame) {
    auto* s = static_cast<Stream*>(handle);
    if (frame < s->frames) s->position = frame;
}

void StreamSamples(void* handle, vlPluginSoundRead* r) {
    auto* s = static_cast<Stream*>(handle);
    if (++s->reads == s->lateRead) std::this_thread::sleep_for(std::chrono::milliseconds(s->lateMs));
    if (s->brokenReads != 0 && s->reads >= 3) jpegheader::Decode(gApi);
    const uint32_t left = s->frames - s->position;
    const uint32_t wanted = r->frames > 0 ? uint32_t(r->frames) : 0;
    uint32_t n = wanted < left ? wanted : left;
    gApi->files->FileSeekFrom(s->file, int32_t(kHeaderBytes + s->position * s->bytesPerFrame), kSeekStart);
    const int32_t got = gApi->files->FileRead(s->file, r->buffer, int32_t(n * s->bytesPerFrame));
    n = got > 0 ? uint32_t(got) / s->bytesPerFrame : 0;
    s->position += n;
    r->delivered = int32_t(n);
    r->end = n < wanted ? 1 : 0;
}

const char* GetFormatName(void*, void*) { return "Vantaloom test sound"; }

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_SOUND;
    self->version = 1;
    self->revision = 0;
    self->name = "Test sound loader";
    self->moduleName = "testsound";
    return 1;
}
void ClosePlugin() {}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),    ENTRY(ClosePlugin),   ENTRY(OpenStream),    ENTRY(CloseStream),
    ENTRY(SeekStream),    ENTRY(StreamSamples), ENTRY(GetFormatName), {nullptr, nullptr},
};
VL_TEST_HEADER
