// An anim loader for GIF files that carry the comment "VLTA" (so that it
// competes with the built-in GIF reader for the same files): it reports
// the GIF's logical screen size and two frames of its own, with alpha.
// Frame k (from 0) is filled with 0xAARRGGBB = (0x40 + 0x80 k) << 24 |
// 0x00FF00 >> (8 k); with the request's load-alpha flag clear the alpha
// bytes are 0xFF. Delays: 30 ms and 60 ms. Every other file is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;
constexpr int32_t kModeRead = 0;

struct Anim {
    int32_t width, height;
};

void* OpenAnim(const char* name, vlPluginAnimInfo* info) {
    vlPluginFile* f = gApi->files->FileOpen(name, kModeRead);
    if (f == nullptr) return nullptr;
    uint8_t head[4096];
    const int32_t n = gApi->files->FileRead(f, head, int32_t(sizeof(head)));
    gApi->files->FileClose(f);
    if (n < 10 || std::memcmp(head, "GIF89a", 6) != 0) return nullptr;
    bool marked = false;
    for (int32_t i = 0; i + 4 <= n && !marked; i++) marked = std::memcmp(head + i, "VLTA", 4) == 0;
    if (!marked) return nullptr;
    auto* a = static_cast<Anim*>(std::calloc(1, sizeof(Anim)));
    if (a == nullptr) return nullptr;
    a->width = head[6] | head[7] << 8;
    a->height = head[8] | head[9] << 8;
    info->width = a->width;
    info->height = a->height;
    info->frames = 2;
    info->alpha = 1;
    return a;
}

uint32_t* LoadFrame(void* handle, int32_t frame, vlPluginFrameRequest* request) {
    auto* a = static_cast<Anim*>(handle);
    if (frame < 0 || frame > 1) return nullptr;
    const size_t n = size_t(a->width) * size_t(a->height);
    auto* pixels = static_cast<uint32_t*>(std::malloc(n * 4));
    if (pixels == nullptr) return nullptr;
    const uint32_t alpha = request->loadAlpha ? 0x40u + 0x80u * uint32_t(frame) : 0xFFu;
    for (size_t i = 0; i < n; i++) pixels[i] = alpha << 24 | (0x00FF00u >> (8 * frame));
    return pixels;
}

void FreeFrame(uint32_t* frame) { std::free(frame); }
int32_t GetFrameDelay(void*, int32_t frame) { return frame == 0 ? 30 : 60; }
void CloseAnim(void* handle) { std::free(handle); }

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_ANIM;
    self->version = 1;
    self->revision = 0;
    self->name = "Test anim loader";
    self->moduleName = "testanim";
    return 1;
}
void ClosePlugin() {}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin), ENTRY(ClosePlugin),   ENTRY(OpenAnim),  ENTRY(LoadFrame),
    ENTRY(FreeFrame),  ENTRY(GetFrameDelay), ENTRY(CloseAnim), {nullptr, nullptr},
};
VL_TEST_HEADER
