// An image saver with two formats: 160 ("TARGB", ARGB pixels with alpha)
// and 161 ("TPAL", palette pixels). It writes the request it receives as
// text: the record's words, then the first pixels (words or pens) and, for
// palette requests, the palette entries.
#include <cstdio>

#include "plugin_common.h"

namespace {

int InitPlugin(vlPluginBlock* self, const vlPluginAPI*, const char*) {
    self->capabilities = VL_PLUGCAP_IMAGESAVER;
    self->version = 1;
    self->revision = 0;
    self->name = "Test image saver";
    self->moduleName = "testimagesaver";
    return 1;
}
void ClosePlugin() {}

void RegisterImageSaver(vlPluginSaverFormat* f) {
    if (f->id == 0) {
        f->id = 160;
        f->name = "TARGB";
        f->flags = 1 | 4 | 8;  // ARGB, accepts alpha, more formats follow
    } else {
        f->id = 161;
        f->name = "TPAL";
        f->flags = 0;
    }
}

int SaveImage(const char* file, vlPluginImageSave* r) {
    FILE* f = std::fopen(file, "w");
    if (f == nullptr) return 0;
    std::fprintf(f, "%u %u %u %u %u %u %u %u %u %u\n", r->width, r->height, r->bytesPerRow, r->paletteFlag,
                 r->quality, r->colorCount, r->transparentPen, r->flags, r->format, r->palette != nullptr ? 1u : 0u);
    const unsigned n = r->width * r->height;
    for (unsigned i = 0; i < n; i++) {
        if (r->paletteFlag) {
            std::fprintf(f, "%u ", unsigned(static_cast<const uint8_t*>(r->pixels)[i]));
        } else {
            std::fprintf(f, "%08x ", unsigned(static_cast<const uint32_t*>(r->pixels)[i]));
        }
    }
    std::fprintf(f, "\n");
    for (unsigned i = 0; r->palette != nullptr && i < r->colorCount; i++) std::fprintf(f, "%06x ", r->palette[i]);
    std::fprintf(f, "\n");
    // A width of 13 fails, so the caller's error shows; so does a write
    // that did not go out (a full disk).
    const bool written = std::ferror(f) == 0;
    return std::fclose(f) == 0 && written && r->width != 13 ? 1 : 0;
}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin), ENTRY(ClosePlugin), ENTRY(RegisterImageSaver), ENTRY(SaveImage), {nullptr, nullptr},
};
VL_TEST_HEADER
