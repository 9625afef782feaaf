// Brushes built from one small fixture set (distinct pixels with no planes,
// a patterned mask or an alpha ramp), and the same set handed to the pixel
// engine's wrappers, so that a command's result can be compared with the
// wrapper's on identical input.
#pragma once

#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "image/brush_fixture.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"

// A bitmap set as plain numbers.
struct SetImage {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    std::vector<int> mask;         // 0 / 1 per pixel; empty without a mask
    std::vector<int> alpha;        // per pixel; empty without an alpha plane
    bool operator==(const SetImage&) const = default;
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(w) + size_t(x)]; }
    friend std::ostream& operator<<(std::ostream& o, const SetImage& i) {
        return o << i.w << " x " << i.h << (i.mask.empty() ? "" : " masked") << (i.alpha.empty() ? "" : " alpha");
    }
};

inline SetImage ReadSet(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t w, int32_t h) {
    SetImage im;
    im.w = w;
    im.h = h;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) {
            im.pixels.push_back(ReadVLPixel(bitmap, x, y, 0) & 0xFFFFFF);
            if (mask != nullptr) im.mask.push_back((mask->memory[y * mask->bytesPerRow + x / 8] >> (7 - x % 8)) & 1);
            if (alpha != nullptr) im.alpha.push_back(alpha->memory[size_t(y) * size_t(alpha->bytesPerRow) + size_t(x)]);
        }
    }
    return im;
}
inline SetImage ReadSet(const vlBrush* b) { return ReadSet(b->bitmap, b->mask, b->alpha, b->width, b->height); }

enum class Planes { kNone, kMask, kAlpha };

// A fixture set owned by the caller, with its size.
struct FixtureSet {
    vlOwnedImage set;
    int32_t w = 0, h = 0;
    SetImage Read() { return ReadSet(set.bitmap, set.mask, set.alpha, w, h); }
};

inline uint32_t FixturePixel(int32_t x, int32_t y) {
    return uint32_t((x * 37 + y * 11) & 255) << 16 | uint32_t((x * 5 + 3) & 255) << 8 | uint32_t((y * 9 + x) & 255);
}

// w x h distinct colours; the mask hides every pixel where (x + 2y) % 5 is
// 0, the alpha plane is a ramp that is never 0.
inline void MakeFixtureSet(FixtureSet* f, Planes planes, int32_t w, int32_t h) {
    f->w = w;
    f->h = h;
    vlBitMap* bitmap = AllocVLBitMapPlain(w, h);
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    for (int32_t y = 0; y < h; y++) {
        for (int32_t x = 0; x < w; x++) WriteVLPixel(bitmap, x, y, FixturePixel(x, y), 0);
    }
    if (planes == Planes::kMask) {
        mask = AllocMaskBitMap(bitmap, w, h, 1);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                if ((x + 2 * y) % 5 != 0) mask->memory[y * mask->bytesPerRow + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    } else if (planes == Planes::kAlpha) {
        alpha = AllocAlphaBitMap(w, h, 1);
        for (int32_t y = 0; y < h; y++) {
            for (int32_t x = 0; x < w; x++) {
                alpha->memory[size_t(y) * size_t(alpha->bytesPerRow) + size_t(x)] = uint8_t(1 + (x * 16 + y * 8) % 255);
            }
        }
    }
    f->set.Take(bitmap, mask, alpha);
}

// What a wrapper makes of the fixture: it changes the set in place, or
// replaces it (and its size) with a new one; it returns 0 or its error.
using SetWrapper = std::function<int(FixtureSet& f)>;

inline SetImage WrapperResult(Planes planes, int32_t w, int32_t h, const SetWrapper& wrapper) {
    FixtureSet f;
    MakeFixtureSet(&f, planes, w, h);
    EXPECT_EQ(wrapper(f), 0);
    return f.Read();
}

class BrushSetTest : public BrushTest {
protected:
    // Brush number id made of the fixture set (any brush of that id goes
    // first).
    vlBrush* MakeFixtureBrush(int32_t id, Planes planes, int32_t w, int32_t h) {
        EXPECT_EQ(FreeBrushById(vm, {id, nullptr}, 0), 0);
        FixtureSet f;
        MakeFixtureSet(&f, planes, w, h);
        vlObjectId oid{id, nullptr};
        vlBrush* b = nullptr;
        EXPECT_EQ(AddBrushFromBitmaps(&oid, VL_BRUSH_RASTER, w, h, w, 0, nullptr, f.set.bitmap,
                                      planes == Planes::kMask ? 0x123456u : 0xFFFFFFFFu, f.set.mask, f.set.alpha, &b),
                  0);
        f.set.Release();
        return b;
    }
    // The command on brush 1 with the arguments after the id.
    vltest::Result On1(const char* command, const std::vector<vltest::Value>& args) {
        std::vector<vltest::Value> all{1};
        all.insert(all.end(), args.begin(), args.end());
        return h->Call(command, all);
    }
};
