// A fake platform for the wrappers that make and lock bitmap sets: it
// makes bitmaps (in a chosen format, with the software bitmaps' row
// length) and planes, counts what is alive, copies bitmaps and mask bits
// with plain loops of its own, and fails the n-th allocation or the n-th
// lock from when it is told to.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "pixel_test_util.h"
#include "vm/errcodes.h"

namespace pxtest {

class SetPlatform {
public:
    explicit SetPlatform(vlPixelFormat f = PIXFMT_BGRA32) : format(f) {
        current = this;
        vlPixelPlatform s = {};
        s.LockVLBitMap = [](vlBitMap* b, vlBitMapLock* lock) -> int {
            auto* fb = reinterpret_cast<FakeBitmap*>(b);
            lock->handle = 0;
            if (!fb || fb->lockFails || current->Fails(current->failLockAt)) return 0;
            ++fb->locks;
            lock->base = fb->pixels.data();
            lock->handle = reinterpret_cast<uintptr_t>(fb);
            lock->format = fb->format;
            lock->bytesPerPixel = fb->bytesPerPixel;
            lock->rowLength = fb->rowLength;
            lock->width = fb->width;
            lock->height = fb->height;
            return 1;
        };
        s.UnLockVLBitMap = [](vlBitMapLock* lock) {
            if (lock->handle) ++reinterpret_cast<FakeBitmap*>(lock->handle)->unlocks;
        };
        s.AllocMaskBitMap = [](vlBitMap* b, int32_t width, int32_t height, int clear) -> vlPlane* {
            auto* fb = reinterpret_cast<FakeBitmap*>(b);
            return current->NewPlane(((int64_t{fb ? fb->rowLength : width} + 15) >> 3) & ~int64_t{1}, height, clear);
        };
        s.AllocAlphaBitMap = [](int32_t width, int32_t height, int clear) -> vlPlane* {
            return current->NewPlane((int64_t{width} + 3) & ~int64_t{3}, height, clear);
        };
        s.FreeMaskBitMap = [](vlPlane* p) { current->FreePlane(p); };
        s.FreeAlphaBitMap = [](vlPlane* p) { current->FreePlane(p); };
        s.PlaneMemory = [](vlPlane* p) { return reinterpret_cast<FakePlane*>(p)->memory.data(); };
        s.PlaneBytesPerRow = [](vlPlane* p) { return reinterpret_cast<FakePlane*>(p)->bytesPerRow; };
        s.AllocMemory = [](size_t size, int clear) -> void* {
            if (current->Fails(current->failAllocAt)) return nullptr;
            void* block = clear ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
            if (!clear) std::memset(block, 0xA5, size);
            current->blocks.insert(block);
            return block;
        };
        s.FreeMemory = [](void* block) {
            if (!block) return;
            EXPECT_EQ(current->blocks.erase(block), 1u) << "freed a block twice or one it did not make";
            std::free(block);
        };
        s.AllocVLBitMapPlain = [](int32_t width, int32_t height) { return current->NewBitmap(width, height, false); };
        s.AllocVLBitMapDisplayable = [](int32_t width, int32_t height) {
            return current->NewBitmap(width, height, true);
        };
        s.AllocVLBitMapLike = [](vlBitMap* model, int32_t width, int32_t height) {
            return current->NewBitmap(width, height, false, model ? Bitmap(model)->format : current->format);
        };
        s.FreeVLBitMap = [](vlBitMap* b) {
            auto* fb = reinterpret_cast<FakeBitmap*>(b);
            auto it = std::find_if(current->bitmaps.begin(), current->bitmaps.end(),
                                   [fb](const std::unique_ptr<FakeBitmap>& p) { return p.get() == fb; });
            ASSERT_NE(it, current->bitmaps.end()) << "freed a bitmap it did not make";
            current->bitmaps.erase(it);
        };
        s.BltBitMap = [](vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy, int32_t w,
                         int32_t h) {
            auto* s = reinterpret_cast<FakeBitmap*>(src);
            auto* d = reinterpret_cast<FakeBitmap*>(dst);
            ++current->blits;
            if (!s || !d || s->bytesPerPixel != d->bytesPerPixel) return;
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(d->At(dx, dy + y), s->At(sx, sy + y), static_cast<size_t>(w) * s->bytesPerPixel);
        };
        s.MaskBltTemplate = [](vlPlane* src, int32_t sx, int32_t sy, vlPlane* dst, int32_t dx, int32_t dy, int32_t w,
                               int32_t h, int32_t mode) {
            ASSERT_EQ(mode, 2);
            auto* s = reinterpret_cast<FakePlane*>(src);
            auto* d = reinterpret_cast<FakePlane*>(dst);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const int32_t scol = sx + x, dcol = dx + x;
                    const bool on = s->memory[static_cast<size_t>(sy + y) * s->bytesPerRow + (scol >> 3)] &
                                    (0x80 >> (scol & 7));
                    uint8_t& byte = d->memory[static_cast<size_t>(dy + y) * d->bytesPerRow + (dcol >> 3)];
                    byte = static_cast<uint8_t>(on ? byte | (0x80 >> (dcol & 7)) : byte & ~(0x80 >> (dcol & 7)));
                }
        };
        PixelSetPlatform(&s);
    }
    ~SetPlatform() {
        PixelSetPlatform(nullptr);
        for (void* b : blocks) std::free(b);
        current = nullptr;
    }
    SetPlatform(const SetPlatform&) = delete;
    SetPlatform& operator=(const SetPlatform&) = delete;

    static inline SetPlatform* current = nullptr;

    vlPixelFormat format;  // of new bitmaps (AllocVLBitMapLike: the model's)
    uint8_t bitmapFill = 0xA5;  // what a new bitmap's bytes hold
    // The allocation (blocks, bitmaps and planes counted together) or lock
    // that fails: 0 the next one, n the one after n more; -1 none.
    int failAllocAt = -1;
    int failLockAt = -1;
    int displayableMade = 0, plainMade = 0, blits = 0;

    std::vector<std::unique_ptr<FakeBitmap>> bitmaps;  // made and not yet freed
    std::vector<std::unique_ptr<FakePlane>> planes;    // made and not yet freed
    std::set<void*> blocks;                            // allocated and not yet freed

    size_t Alive() const { return bitmaps.size() + planes.size() + blocks.size(); }

    static FakeBitmap* Bitmap(vlBitMap* b) { return reinterpret_cast<FakeBitmap*>(b); }
    static FakePlane* Plane(vlPlane* p) { return reinterpret_cast<FakePlane*>(p); }

private:
    bool Fails(int& at) {
        if (at < 0) return false;
        return at-- == 0;
    }
    // Sizes the platform refuses (beyond 65536) fail as well.
    static bool TooLarge(int64_t width, int64_t height) {
        return width < 0 || height < 0 || width > 65536 + 16 || height > 65536;
    }
    vlBitMap* NewBitmap(int32_t width, int32_t height, bool displayable) {
        return NewBitmap(width, height, displayable, format);
    }
    vlBitMap* NewBitmap(int32_t width, int32_t height, bool displayable, vlPixelFormat f) {
        if (Fails(failAllocAt) || TooLarge(width, height)) return nullptr;
        const int bpp = BytesPerPixel(f);
        bitmaps.push_back(std::make_unique<FakeBitmap>(f, bpp, width, height, (width / 4) * 4 + 4));
        std::fill(bitmaps.back()->pixels.begin(), bitmaps.back()->pixels.end(), bitmapFill);
        ++(displayable ? displayableMade : plainMade);
        return bitmaps.back()->AsBitMap();
    }
    vlPlane* NewPlane(int64_t bytesPerRow, int32_t rows, int clear) {
        if (Fails(failAllocAt) || TooLarge(bytesPerRow, rows)) return nullptr;
        auto plane = std::make_unique<FakePlane>();
        plane->bytesPerRow = static_cast<int32_t>(bytesPerRow);
        plane->memory.assign(static_cast<size_t>(bytesPerRow) * rows, clear ? 0 : 0xA5);
        planes.push_back(std::move(plane));
        return reinterpret_cast<vlPlane*>(planes.back().get());
    }
    void FreePlane(vlPlane* p) {
        if (!p) return;
        auto it = std::find_if(planes.begin(), planes.end(),
                               [p](const std::unique_ptr<FakePlane>& q) { return q.get() == Plane(p); });
        ASSERT_NE(it, planes.end()) << "freed a plane it did not make";
        planes.erase(it);
    }
};

// A bitmap set owned by a test: random pixels (the software bitmaps' row
// length unless one is given), a random mask over the row length and a
// random alpha plane.
struct TestSet {
    FakeBitmap bitmap;
    FakePlane mask, alpha;
    TestSet(vlPixelFormat f, int32_t w, int32_t h, int32_t rowLength = 0)
        : bitmap(f, BytesPerPixel(f), w, h, rowLength ? rowLength : (w / 4) * 4 + 4) {
        bitmap.pixels = RandomBytes(bitmap.pixels.size());
        mask.bytesPerRow = ((bitmap.rowLength + 15) >> 3) & ~1;
        mask.memory = RandomMask(static_cast<size_t>(mask.bytesPerRow) * h);
        alpha.bytesPerRow = (w + 3) & ~3;
        alpha.memory = RandomPlane(static_cast<size_t>(alpha.bytesPerRow) * h);
    }
    vlBitMap* B() { return bitmap.AsBitMap(); }
    vlPlane* M() { return reinterpret_cast<vlPlane*>(&mask); }
    vlPlane* A() { return reinterpret_cast<vlPlane*>(&alpha); }
};

// The images of a set kernel (scale, transform): source pixels with spare
// columns and rows around the rectangle at (sx, sy), a random mask and
// alpha plane over the whole source image, and a destination image with
// its planes (random, or clear) made once its size is known.
struct KernelImages {
    vlPixelFormat f;
    int bpp;
    int32_t sx, sy;
    Image src;
    std::vector<uint8_t> srcMask, srcAlpha;
    int32_t srcMaskBpr, srcAlphaBpr;
    Image dst{4, 1, 1};
    std::vector<uint8_t> dstMask, dstAlpha;
    int32_t dstMaskBpr = 0, dstAlphaBpr = 0;

    KernelImages(vlPixelFormat format, int32_t w, int32_t h)
        : f(format), bpp(BytesPerPixel(format)), sx(Rand(0, 9)), sy(Rand(0, 2)),
          src(bpp, sx + w + Rand(0, 5), sy + h + Rand(0, 1)), srcMaskBpr(((src.rowLength + 15) >> 3) & ~1),
          srcAlphaBpr((src.rowLength + 3) & ~3) {
        srcMask = RandomMask(static_cast<size_t>(srcMaskBpr) * src.rows);
        srcAlpha = RandomPlane(static_cast<size_t>(srcAlphaBpr) * src.rows);
    }
    void MakeDestination(int32_t dw, int32_t dh, bool clearPlanes) {
        dst = Image(bpp, dw + Rand(0, 5), dh);
        dstMaskBpr = ((dst.rowLength + 15) >> 3) & ~1;
        dstAlphaBpr = (dst.rowLength + 3) & ~3;
        const size_t maskBytes = static_cast<size_t>(dstMaskBpr) * dh, alphaBytes = static_cast<size_t>(dstAlphaBpr) * dh;
        dstMask = clearPlanes ? std::vector<uint8_t>(maskBytes) : RandomMask(maskBytes);
        dstAlpha = clearPlanes ? std::vector<uint8_t>(alphaBytes) : RandomPlane(alphaBytes);
    }
    // The planes as the kernels take them: the mask row at the source y,
    // the alpha byte at (sx, sy).
    const uint8_t* SrcMaskRow() const { return srcMask.data() + static_cast<size_t>(sy) * srcMaskBpr; }
    const uint8_t* SrcAlphaAt() const { return srcAlpha.data() + static_cast<size_t>(sy) * srcAlphaBpr + sx; }
    // Bits and bytes at rectangle coordinates (source) or image coordinates
    // (destination).
    bool SrcBit(int32_t x, int32_t y) const {
        const int32_t col = sx + x;
        return srcMask[static_cast<size_t>(sy + y) * srcMaskBpr + (col >> 3)] & (0x80 >> (col & 7));
    }
    int SrcAlpha(int32_t x, int32_t y) const { return srcAlpha[static_cast<size_t>(sy + y) * srcAlphaBpr + sx + x]; }
    bool DstBit(int32_t x, int32_t y) const {
        return dstMask[static_cast<size_t>(y) * dstMaskBpr + (x >> 3)] & (0x80 >> (x & 7));
    }
    int DstAlpha(int32_t x, int32_t y) const { return dstAlpha[static_cast<size_t>(y) * dstAlphaBpr + x]; }
};

// Runs make() with the n-th allocation failing, for n = 0, 1, ... until
// it succeeds: every failing run must return ERR_MEM with nothing left
// alive beyond what was alive before. Returns the number of allocations
// the successful run made.
template <typename Fn>
int ExpectEachAllocationFailureIsClean(SetPlatform& platform, Fn make, const char* what) {
    for (int n = 0; n < 64; ++n) {
        const size_t before = platform.Alive();
        platform.failAllocAt = n;
        const int rc = make();
        const bool failed = platform.failAllocAt < 0;  // the n-th allocation was tried
        platform.failAllocAt = -1;
        if (!failed) {
            EXPECT_EQ(rc, 0) << what;
            return n;
        }
        EXPECT_EQ(rc, ERR_MEM) << what << ": allocation " << n;
        EXPECT_EQ(platform.Alive(), before) << what << ": allocation " << n << " left something behind";
    }
    ADD_FAILURE() << what << " never succeeded";
    return -1;
}

}  // namespace pxtest
