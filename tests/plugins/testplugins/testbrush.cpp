// Makes brushes through the image table's DrawBrushToDisplay and asks the
// display depth through GetDisplayDepth; the graphics tests drive it
// through the exported Test functions. Its own decoder renders vector
// images at any size (pixel = 0xFF000000 | x << 8 | y) and counts the
// decoders freed.
#include <cstdlib>

#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;
int gFreed = 0;

struct Decoder {
    int32_t width = 0, height = 0;
    uint32_t* pixels = nullptr;
};

uint32_t* GetImage(void* decoder, vlPluginImageRecord* record) {
    auto* d = static_cast<Decoder*>(decoder);
    record->width = d->width;
    record->height = d->height;
    record->rowLength = d->width;
    record->alpha = 1;
    record->type = 1;
    return d->pixels;
}
void FreeImage(void* decoder) {
    auto* d = static_cast<Decoder*>(decoder);
    std::free(d->pixels);
    delete d;
    gFreed++;
}
int TransformImage(void* decoder, vlPluginTransform*, int32_t width, int32_t height) {
    auto* d = static_cast<Decoder*>(decoder);
    std::free(d->pixels);
    d->width = width;
    d->height = height;
    d->pixels = static_cast<uint32_t*>(std::malloc(size_t(width) * size_t(height) * 4));
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            d->pixels[size_t(y) * size_t(width) + size_t(x)] = 0xFF000000u | uint32_t(x) << 8 | uint32_t(y);
        }
    }
    return 1;
}

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY;
    self->version = 1;
    self->revision = 0;
    self->name = "Test brushes";
    self->moduleName = "testbrush";
    return 1;
}
void ClosePlugin() {}
const vlPluginCommand kCommands[] = {{nullptr, nullptr}};
const char* GetBaseTable() { return nullptr; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return nullptr; }
int InitLibrary(vlState*) { return 0; }
void FreeLibrary(vlState*) {}

// A brush from the pixels (rows rowLength words apart, or none) with the
// key colour and flags; with decoder non-zero (flag bit 2) a decoder of
// this plug-in goes with it. The id's number and handle come back; a
// decoder the brush did not take is freed here.
int TestMakeBrush(vlState* vm, int32_t* number, void** handle, int32_t width, int32_t height, uint32_t* pixels,
                  uint32_t rowLength, uint32_t key, uint32_t flags) {
    vlPluginObjectId id{*number, *handle};
    vlPluginBrushSource source{};
    source.pixels = pixels;
    source.rowLength = rowLength;
    source.keyColour = key;
    source.flags = flags;
    Decoder* decoder = nullptr;
    if (flags & 4) {
        decoder = new Decoder;
        source.decoder = decoder;
        source.getImage = GetImage;
        source.freeImage = FreeImage;
        source.transformImage = TransformImage;
    }
    const int code = gApi->images->DrawBrushToDisplay(vm, &id, width, height, &source);
    if (code != 0 && decoder != nullptr) FreeImage(decoder);
    *number = id.number;
    *handle = id.handle;
    return code;
}
int32_t TestDisplayDepth(void* display) { return gApi->images->GetDisplayDepth(display); }
int TestFreedCount() { return gFreed; }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),   ENTRY(ClosePlugin),      ENTRY(GetBaseTable),   ENTRY(GetCommands),
    ENTRY(GetConstants), ENTRY(InitLibrary),      ENTRY(FreeLibrary),    ENTRY(TestMakeBrush),
    ENTRY(TestDisplayDepth), ENTRY(TestFreedCount), {nullptr, nullptr},
};
VL_TEST_HEADER
