// An anim saver with three formats: 170 ("TANIM", ARGB frames with alpha),
// 171 ("TANIMPAL", pen frames, alpha allowed) and 172 ("TANIMRGB", ARGB
// without alpha). It writes what it receives as text: the BeginAnimStream
// arguments, then per frame the record's words and the first pixels (words
// or pens) with, for pen frames, the palette entries used, and "finish".
#include <cstdio>

#include "plugin_common.h"

namespace {

int InitPlugin(vlPluginBlock* self, const vlPluginAPI*, const char*) {
    self->capabilities = VL_PLUGCAP_ANIMSAVER;
    self->version = 1;
    self->revision = 0;
    self->name = "Test anim saver";
    self->moduleName = "testanimsaver";
    return 1;
}
void ClosePlugin() {}

void RegisterAnimSaver(vlPluginSaverFormat* f) {
    if (f->id == 0) {
        f->id = 170;
        f->name = "TANIM";
        f->flags = 1 | 4 | 0x10;
    } else if (f->id == 170) {
        f->id = 171;
        f->name = "TANIMPAL";
        f->flags = 4 | 0x10;
    } else {
        f->id = 172;
        f->name = "TANIMRGB";
        f->flags = 1;
    }
}

struct Stream {
    FILE* file;
    int width, height;
};

void* BeginAnimStream(const char* file, int32_t width, int32_t height, uint32_t mode, int32_t quality, int32_t fps) {
    // A width of 13 fails, so the caller's error shows.
    if (width == 13) return nullptr;
    FILE* f = std::fopen(file, "w");
    if (f == nullptr) return nullptr;
    std::fprintf(f, "begin %d %d %u %d %d\n", width, height, mode, quality, fps);
    static Stream streams[8];
    static int next = 0;
    Stream* s = &streams[next++ % 8];
    *s = {f, width, height};
    return s;
}

int WriteAnimFrame(void* handle, vlPluginAnimFrame* r, void*) {
    auto* s = static_cast<Stream*>(handle);
    std::fprintf(s->file, "frame %d %d %d %d %u %u %d\n", r->bytesPerRow, r->colourCount, r->transparentIndex,
                 r->delay, r->flags, r->format, r->palette != nullptr ? 1 : 0);
    const int n = s->width * s->height;
    for (int i = 0; i < n; i++) {
        if (r->palette != nullptr) {
            std::fprintf(s->file, "%u ", unsigned(static_cast<const uint8_t*>(r->pixels)[i]));
        } else {
            std::fprintf(s->file, "%08x ", unsigned(static_cast<const uint32_t*>(r->pixels)[i]));
        }
    }
    std::fprintf(s->file, "\n");
    for (int i = 0; r->palette != nullptr && i < r->colourCount; i++) std::fprintf(s->file, "%06x ", r->palette[i]);
    std::fprintf(s->file, "\n");
    return 1;
}

void FinishAnimStream(void* handle) {
    auto* s = static_cast<Stream*>(handle);
    std::fprintf(s->file, "finish\n");
    std::fclose(s->file);
}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),     ENTRY(ClosePlugin),    ENTRY(RegisterAnimSaver),
    ENTRY(BeginAnimStream), ENTRY(WriteAnimFrame), ENTRY(FinishAnimStream),
    {nullptr, nullptr},
};
VL_TEST_HEADER
