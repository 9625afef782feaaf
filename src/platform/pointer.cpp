#include "platform/pointer.h"

#include <cstring>

#include "host/cursor.h"
#include "host/window.h"
#include "pixel/scale.h"
#include "platform/displayrec.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "platform/winoutput.h"
#include "vm/errcodes.h"

namespace {

vlhost::HostWindow* OpenWindow(vlDisplay* d) {
    if (d->state != DISPSTATE_OPEN || !d->window) return nullptr;
    return d->window->window;
}

// Shows the stored choice of the display's record.
void ApplyStored(vlDisplay* d, vlhost::HostWindow* w) {
    vlPlatformWindow* rec = d->window;
    if (rec->pointerImage && rec->pointerImage->object) {
        vlhost::HostSetWindowPointer(w, vlhost::HostPointerKind::Image, rec->pointerImage->object);
    } else {
        vlhost::HostSetWindowPointer(w, rec->busyPointer == 1 ? vlhost::HostPointerKind::Busy
                                                              : vlhost::HostPointerKind::Default);
    }
}

}  // namespace

namespace {

// The pixel block of the last image freed, and its number of words.
struct KeptPixels {
    uint32_t* block = nullptr;
    size_t words = 0;
} gKept;

// The bounds: a side beyond them becomes the bound, its hot spot scaled
// with it.
void Bound(int32_t* hotX, int32_t* hotY, int32_t* w, int32_t* h) {
    if (*w > VL_POINTER_BOUND) {
        *hotX = static_cast<int32_t>(static_cast<double>(*hotX) * VL_POINTER_BOUND / *w);
        *w = VL_POINTER_BOUND;
    }
    if (*h > VL_POINTER_BOUND) {
        *hotY = static_cast<int32_t>(static_cast<double>(*hotY) * VL_POINTER_BOUND / *h);
        *h = VL_POINTER_BOUND;
    }
}

// The pixels of the bounded size: the source itself when it has that size
// and may be kept (*kept set), else a new block with the source scaled or
// copied into it. NULL without memory.
uint32_t* BoundedPixels(const uint32_t* argb, int32_t srcW, int32_t srcH, int32_t w, int32_t h, bool mayKeep,
                        bool* kept) {
    *kept = false;
    if (w == srcW && h == srcH && mayKeep) {
        *kept = true;
        return const_cast<uint32_t*>(argb);
    }
    auto* pixels = static_cast<uint32_t*>(AllocMemoryArray(static_cast<size_t>(w) * static_cast<size_t>(h), 4, 0));
    if (!pixels) return nullptr;
    if (w != srcW || h != srcH) {
        if (ScaleARGBWords(argb, srcW, srcH, srcW, pixels, w, h, w, 0, 0) != 0) {
            FreeMemory(pixels);
            return nullptr;
        }
    } else {
        std::memcpy(pixels, argb, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    }
    return pixels;
}

// owned: argb itself, a block the call takes over (kept as the pixels or
// freed), or NULL.
int MakePointerImage(const uint32_t* argb, uint32_t* owned, int32_t hotX, int32_t hotY, vlPointerImage** out,
                     int32_t* width, int32_t* height) {
    struct Block {
        uint32_t* p;
        ~Block() { FreeMemory(p); }
    } block{owned};
    *out = nullptr;
    const int32_t srcW = *width, srcH = *height;
    if (!argb || srcW < 1 || srcH < 1) return ERR_POINTERIMG;
    auto* image = static_cast<vlPointerImage*>(AllocMemory(sizeof(vlPointerImage), 1));
    if (!image) return ERR_MEM;
    int32_t w = srcW, h = srcH;
    Bound(&hotX, &hotY, &w, &h);
    bool kept = false;
    image->pixels = BoundedPixels(argb, srcW, srcH, w, h, owned != nullptr, &kept);
    if (!image->pixels) {
        FreeMemory(image);
        return ERR_MEM;
    }
    if (kept) block.p = nullptr;
    image->width = w;
    image->height = h;
    // The host pointer reads the pixels, which live until it is freed.
    image->object = vlhost::HostCreateCursor(image->pixels, w, h, hotX, hotY);
    if (!image->object) {
        FreePointerImage(image);
        return ERR_POINTERIMG;
    }
    *out = image;
    *width = w;
    *height = h;
    return 0;
}

}  // namespace

int CreatePointerImage(const uint32_t* argb, int32_t hotX, int32_t hotY, vlPointerImage** out, int32_t* width,
                       int32_t* height) {
    return MakePointerImage(argb, nullptr, hotX, hotY, out, width, height);
}

int CreatePointerImageFromBlock(uint32_t* argb, int32_t hotX, int32_t hotY, vlPointerImage** out, int32_t* width,
                                int32_t* height) {
    return MakePointerImage(argb, argb, hotX, hotY, out, width, height);
}

void FreePointerImage(vlPointerImage* image) {
    if (!image) return;
    vlhost::HostFreeCursor(image->object);
    // Every image's block holds exactly its width x height words.
    if (image->pixels) {
        FreeMemory(gKept.block);
        gKept = {image->pixels, static_cast<size_t>(image->width) * static_cast<size_t>(image->height)};
    }
    FreeMemory(image);
}

uint32_t* AllocPointerPixels(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return nullptr;
    const size_t words = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (gKept.block && gKept.words == words) {
        uint32_t* block = gKept.block;
        gKept = {};
        return block;
    }
    return static_cast<uint32_t*>(AllocMemoryArray(words, 4, 0));
}

void FreePointerPixelsKept() {
    FreeMemory(gKept.block);
    gKept = {};
}

void SetDisplayPointer(vlDisplay* d, vlPointerImage* image, int32_t busy) {
    vlhost::HostWindow* w = OpenWindow(d);
    if (!w) return;
    d->window->pointerImage = image;
    d->window->busyPointer = busy;
    ApplyStored(d, w);
}

void HideDisplayPointer(vlDisplay* d) {
    if (vlhost::HostWindow* w = OpenWindow(d)) vlhost::HostSetWindowPointer(w, vlhost::HostPointerKind::Hidden);
}

void ShowDisplayPointer(vlDisplay* d) {
    if (vlhost::HostWindow* w = OpenWindow(d)) ApplyStored(d, w);
}

void MovePointerTo(vlDisplay* d, int32_t x, int32_t y) {
    if (vlhost::HostWindow* w = OpenWindow(d)) vlhost::HostWarpPointer(w, x + d->contentLeft, y + d->contentTop);
}
