// An image-loader plug-in. It takes files whose name ends in ".claim.png"
// (which the system readers could read too) as solid 0xFF123456 pictures of
// 4 x 3 pixels, and files ending in ".vec" as vector images of 10 x 5 units
// that it renders at any size (pixel = x << 16 | y, alpha set).
#include <cstdlib>
#include <string>

#include "plugin_common.h"

namespace {

// Claims files by the ending of their name and makes up their pictures in memory, without opening
// the file. IsImage and LoadImage share Classify for the choice and Describe for the record, so
// both report the same size. LoadImage hands out an Image as an opaque handle, which GetImage and
// TransformImage work on until FreeImage releases it together with its pixels. Two counters let
// the tests see how many images were freed and transformed.
struct Image {
    bool vector;
    int32_t width, height;
    uint32_t* pixels;
};

int gFreed = 0;
int gTransforms = 0;

bool EndsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    // The length test comes first: for a name shorter than the tail, the subtraction would wrap
    // around.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void Render(Image* img, int32_t w, int32_t h) {
    // The old pixels go first, so a pointer that GetImage returned is stale after a successful
    // TransformImage. On the first render the pointer is null, which free accepts.
    std::free(img->pixels);
    img->width = w;
    img->height = h;
    img->pixels = static_cast<uint32_t*>(std::malloc(size_t(w) * size_t(h) * 4));
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            img->pixels[size_t(y) * size_t(w) + size_t(x)] =
                img->vector ? (0xFF000000u | uint32_t(x) << 12 | uint32_t(y)) : 0xFF123456u;
        }
    }
}

int Classify(const char* path) {
    const std::string p(path);
    if (EndsWith(p, ".claim.png")) return 1;
    if (EndsWith(p, ".vec")) return 2;
    return 0;
}

// A vector image keeps its nominal 10 x 5 whatever size it was rendered at; only rowLength follows
// the pixels. After a transform to 20 x 8 the record says width 10, height 5, rowLength 20.
void Describe(const Image* img, vlPluginImageRecord* r) {
    r->width = img->vector ? 10 : img->width;
    r->height = img->vector ? 5 : img->height;
    r->rowLength = img->width;
    r->alpha = img->vector ? 1 : 0;
    r->type = img->vector ? 1 : 0;
}

int IsImage(const char* path, vlPluginImageRecord* r) {
    const int kind = Classify(path);
    if (kind == 0) return 0;
    // A probe on the stack without pixels is enough, as Describe reads only the kind and the size.
    Image probe{kind == 2, kind == 2 ? 10 : 4, kind == 2 ? 5 : 3, nullptr};
    Describe(&probe, r);
    return 1;
}

void* LoadImage(const char* path, vlPluginImageRecord* r) {
    const int kind = Classify(path);
    if (kind == 0) return nullptr;
    auto* img = new Image{kind == 2, 0, 0, nullptr};
    if (img->vector) Render(img, 10, 5);
    else Render(img, 4, 3);
    Describe(img, r);
    return img;
}

uint32_t* GetImage(void* image, vlPluginImageRecord* r) {
    auto* img = static_cast<Image*>(image);
    Describe(img, r);
    r->rowLength = img->width;
    return img->pixels;
}

void FreeImage(void* image) {
    auto* img = static_cast<Image*>(image);
    std::free(img->pixels);
    delete img;
    gFreed++;
}

int TransformImage(void* image, vlPluginTransform* t, int32_t w, int32_t h) {
    auto* img = static_cast<Image*>(image);
    // Refusing here leaves the present pixels and the counter untouched.
    if (!img->vector || w <= 0 || h <= 0 || t == nullptr) return 0;
    gTransforms++;
    Render(img, w, h);
    return 1;
}

int InitPlugin(vlPluginBlock* self, const vlPluginAPI*, const char*) {
    self->capabilities = VL_PLUGCAP_IMAGE;
    self->version = 1;
    self->revision = 0;
    self->name = "Test images";
    self->moduleName = "testimage";
    return 1;
}
void ClosePlugin() {}
int TestFreedCount() { return gFreed; }
int TestTransformCount() { return gTransforms; }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin), ENTRY(ClosePlugin), ENTRY(IsImage),       ENTRY(LoadImage),
    ENTRY(GetImage),   ENTRY(FreeImage),   ENTRY(TransformImage), ENTRY(TestFreedCount),
    ENTRY(TestTransformCount), {nullptr, nullptr},
};
VL_TEST_HEADER
