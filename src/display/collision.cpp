#include "display/collision.h"

#include <algorithm>

#include "core/errors.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/sprite.h"
#include "platform/bitmap.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// Collision's types beside the object types.
constexpr int32_t kBrushVsBox = 46;
constexpr int32_t kLayerVsBox = 47;
constexpr int32_t kSpriteVsBox = 48;

// One plane's test: which pixels of a screen line it calls solid, eight
// pixels to a byte (most significant first) so that masks are read and
// combined a byte at a time.
struct PlaneTest {
    const vlPlane* plane = nullptr;
    bool bits = false;  // 1 bit per pixel, most significant first; else 1 byte
    int64_t dx = 0, dy = 0;  // plane position = screen position + (dx, dy)
    const uint8_t* row = nullptr;

    // Selects the row of screen line y; false when the plane has no such row.
    bool Row(int64_t y) {
        const int64_t py = y + dy;
        if (py < 0 || (plane->rows > 0 && py >= plane->rows)) return false;
        row = plane->memory + py * plane->bytesPerRow;
        return true;
    }
    // Pixel x of the row (outside the row's bytes: not solid).
    bool Solid(int64_t px) const {
        if (px < 0) return false;
        if (bits) return px < int64_t{plane->bytesPerRow} * 8 && (row[px >> 3] & (0x80 >> (px & 7))) != 0;
        return px < plane->bytesPerRow && row[px] != 0;
    }
    // The eight pixels from screen position x on, as one byte.
    uint8_t Byte(int64_t x) const {
        const int64_t px = x + dx;
        if (bits && px >= 0 && (px >> 3) + 1 < plane->bytesPerRow) {
            const auto at = size_t(px >> 3);
            const int shift = int(px & 7);
            return uint8_t((row[at] << shift) | (row[at + 1] >> (8 - shift)));
        }
        if (!bits && px >= 0 && px + 8 <= plane->bytesPerRow) {
            uint8_t out = 0;
            for (int i = 0; i < 8; i++) out = uint8_t(out | (row[px + i] != 0 ? 0x80 >> i : 0));
            return out;
        }
        uint8_t out = 0;
        for (int i = 0; i < 8; i++) out = uint8_t(out | (Solid(px + i) ? 0x80 >> i : 0));
        return out;
    }
};

void AddTests(const vlCollisionImage& im, PlaneTest* tests, int* n) {
    auto add = [&](const vlPlane* p, bool bits, int64_t dx, int64_t dy) {
        if (p == nullptr || p->memory == nullptr) return;
        tests[(*n)++] = {p, bits, dx, dy, nullptr};
    };
    add(im.mask, true, int64_t{im.planeX} - im.x, int64_t{im.planeY} - im.y);
    add(im.alpha, false, int64_t{im.planeX} - im.x, int64_t{im.planeY} - im.y);
    if (im.clip != nullptr) add(im.clip->shape, true, -int64_t{im.clip->x}, -int64_t{im.clip->y});
}

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

vlCollisionImage BoxArgs(vlState* vm, int first) {
    return {IntArg(vm, first), IntArg(vm, first + 1), IntArg(vm, first + 2), IntArg(vm, first + 3), nullptr, nullptr,
            0, 0, nullptr};
}

int BrushImage(vlState* vm, int first, vlCollisionImage* out) {
    const vlObjectId id = GetObjectIdArg(vm, first);
    const int32_t x = IntArg(vm, first + 1), y = IntArg(vm, first + 2);
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, VL_FINDBRUSH_HARDWARE); err != 0) return err;
    *out = {x, y, b->width, b->height, b->mask, b->alpha, 0, 0, nullptr};
    return 0;
}

int SpriteImage(vlState* vm, int index, vlCollisionImage* out) {
    vlScreenSprite* n = nullptr;
    if (const int err = FindScreenSprite(GetObjectIdArg(vm, index), &n); err != 0) return err;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    GetSpriteFrame(n->sprite, n->frame - 1, nullptr, &mask, &alpha);
    *out = {n->x, n->y, n->width, n->height, mask, alpha, 0, 0, nullptr};
    return 0;
}

bool HasPartOffset(int32_t type) { return type == VL_OBJ_BRUSHPART || type == VL_OBJ_BGPICPART; }

int LayerImage(vlState* vm, int index, vlCollisionImage* out) {
    const int32_t position = GetLayerArg(vm, index, CurrentBGPic);
    vlLayer* l = GetLayerByIndex(CurrentBGPic, position);
    if (l == nullptr) return ERR_LAYERRANGE;
    return LayerCollisionImage(vm, l, 1, out);
}

}  // namespace

// A layer as shown: the back state's box cut to its clip region's
// rectangle, the region's shape, and with images its images with filters
// and transform.
int LayerCollisionImage(vlState* vm, vlLayer* l, int withImages, vlCollisionImage* out) {
    vlLayerState* s = l->back;
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t w = 0, h = 0;
    if (withImages) {
        if (const int err = GetLayerImages(vm, l, s, 1, 1, &bitmap, &mask, &alpha, &w, &h); err != 0) return err;
    }
    *out = {s->shownX, s->shownY, s->shownWidth, s->shownHeight, mask, alpha, 0, 0, s->clipRegion};
    // The object's own image holds a part at the part's offset, as Redraw
    // reads it; a running effect's image starts at the part.
    if (withImages && HasPartOffset(l->type) && bitmap != s->bitmap && bitmap != s->transformedBitmap &&
        bitmap != s->filteredBitmap && bitmap != s->effectBitmap) {
        out->planeX = s->partX;
        out->planeY = s->partY;
    }
    if (const vlClipRegion* c = s->clipRegion) {
        const int64_t x1 = std::max<int64_t>(out->x, c->x), y1 = std::max<int64_t>(out->y, c->y);
        const int64_t x2 = std::min(int64_t{out->x} + out->width, int64_t{c->x} + c->width);
        const int64_t y2 = std::min(int64_t{out->y} + out->height, int64_t{c->y} + c->height);
        out->planeX += int32_t(x1 - out->x);
        out->planeY += int32_t(y1 - out->y);
        out->x = int32_t(x1);
        out->y = int32_t(y1);
        out->width = int32_t(std::max<int64_t>(0, x2 - x1));
        out->height = int32_t(std::max<int64_t>(0, y2 - y1));
    }
    return 0;
}

int TestPixelCollision(const vlCollisionImage& a, const vlCollisionImage& b) {
    const int64_t left = std::max<int64_t>(a.x, b.x), top = std::max<int64_t>(a.y, b.y);
    const int64_t right = std::min(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
    const int64_t bottom = std::min(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
    if (right <= left || bottom <= top) return 0;
    PlaneTest tests[6];
    int n = 0;
    AddTests(a, tests, &n);
    AddTests(b, tests, &n);
    if (n == 0) return 1;
    for (int64_t y = top; y < bottom; y++) {
        bool rows = true;
        for (int i = 0; i < n; i++) rows = tests[i].Row(y) && rows;
        if (!rows) continue;
        for (int64_t x = left; x < right; x += 8) {
            // The last byte holds only the pixels left of right.
            uint8_t solid = right - x >= 8 ? 0xFF : uint8_t(0xFF << (8 - (right - x)));
            for (int i = 0; i < n && solid != 0; i++) solid &= tests[i].Byte(x);
            if (solid != 0) return 1;
        }
    }
    return 0;
}

int CollisionCmd(vlState* vm) {
    CheckArgs(vm, 1, 0);
    const int32_t type = IntArg(vm, 1);
    vlCollisionImage a{}, b{};
    int err = 0;
    switch (type) {
    case VL_OBJ_BOX:
        CheckArgs(vm, 9, 9);
        a = BoxArgs(vm, 2);
        b = BoxArgs(vm, 6);
        break;
    case VL_OBJ_BRUSH:
        CheckArgs(vm, 7, 7);
        err = BrushImage(vm, 2, &a);
        if (err == 0) err = BrushImage(vm, 5, &b);
        break;
    case kBrushVsBox:
        CheckArgs(vm, 8, 8);
        err = BrushImage(vm, 2, &a);
        b = BoxArgs(vm, 5);
        break;
    case VL_OBJ_SPRITE:
        CheckArgs(vm, 3, 3);
        err = SpriteImage(vm, 2, &a);
        if (err == 0) err = SpriteImage(vm, 3, &b);
        break;
    case kSpriteVsBox:
        CheckArgs(vm, 6, 6);
        err = SpriteImage(vm, 2, &a);
        b = BoxArgs(vm, 3);
        break;
    case VL_OBJ_LAYER:
    case kLayerVsBox: {
        CheckArgs(vm, type == VL_OBJ_LAYER ? 3 : 6, type == VL_OBJ_LAYER ? 3 : 6);
        const vlDisplay* d = CurrentDisplay;
        if (d == nullptr || !d->layersOn) return ERR_NOLAYERS;
        err = LayerImage(vm, 2, &a);
        if (err == 0 && type == VL_OBJ_LAYER) err = LayerImage(vm, 3, &b);
        if (err == 0 && type == kLayerVsBox) {
            // Layers live in display coordinates; the box's corner is
            // rounded as a layer placed there is.
            b = BoxArgs(vm, 3);
            b.x = ScaledLayerCoordinate(b.x, d->scaleFactorX);
            b.width = TruncInt32NaNMin(b.width * d->scaleFactorX);
            b.y = ScaledLayerCoordinate(b.y, d->scaleFactorY);
            b.height = TruncInt32NaNMin(b.height * d->scaleFactorY);
        }
        break;
    }
    default: return ERR_WRONGUSAGE;
    }
    if (err != 0) return err;
    vmPushNumber(vm, TestPixelCollision(a, b));
    return 1;
}
