/*
 * Keeps decoded images in one linked list, found again by name. Adding an image copies its alpha
 * plane first, then fills an entry and links it at the tail, so a failure on the way leaves the
 * list as it was. A lookup walks from the head and hands out a counted image reference and a fresh
 * alpha copy, so callers and the cache free their own things independently. Emptying the cache
 * gives both back entry by entry.
 */
#include "image/imagecache.h"

#include <cstring>

#include "core/textutil.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "vm/errcodes.h"

namespace {

struct vlImageCacheEntry {
    vlImageCacheEntry* next;
    char name[VL_IMAGECACHE_NAMEMAX + 1];
    int32_t width, height;
    int32_t flags;
    int32_t extra;
    vlImageHandle* image;
    vlPlane* alpha;
};

vlImageCacheEntry* ImageCache = nullptr;

// A copy of the alpha plane's height rows, whole rows at a time.
vlPlane* CopyAlpha(const vlPlane* alpha, int32_t width, int32_t height) {
    vlPlane* copy = AllocAlphaBitMap(width, height, 0);
    if (copy == nullptr) return nullptr;
    // The byte count comes from the copy's row length, so the source plane must have the same row
    // length and at least height rows.
    std::memcpy(copy->memory, alpha->memory, size_t(copy->bytesPerRow) * size_t(height));
    return copy;
}

}  // namespace

int AddImageCache(const char* name, int32_t width, int32_t height, int32_t flags, vlImageHandle* image,
                  vlPlane* alpha, int32_t extra) {
    const size_t length = std::strlen(name);
    // A name of 1023 bytes still fits: with its terminator it fills the 1024-byte array exactly.
    if (length > VL_IMAGECACHE_NAMEMAX) return ERR_CACHEERROR;
    vlPlane* copy = nullptr;
    if (alpha != nullptr) {
        copy = CopyAlpha(alpha, width, height);
        if (copy == nullptr) return ERR_MEM;
    }
    auto* entry = static_cast<vlImageCacheEntry*>(AllocMemory(sizeof(vlImageCacheEntry), 1));
    if (entry == nullptr) {
        FreeAlphaBitMap(copy);
        return ERR_MEM;
    }
    std::memcpy(entry->name, name, length + 1);
    entry->width = width;
    entry->height = height;
    entry->flags = flags;
    entry->extra = extra;
    entry->image = image;
    entry->alpha = copy;
    // Taken after the last failure exit, so no error path has a reference to give back.
    RetainImageHandle(image);
    // link addresses the pointer to be overwritten, so an empty list needs no case of its own.
    vlImageCacheEntry** link = &ImageCache;
    while (*link != nullptr) link = &(*link)->next;
    *link = entry;
    return 0;
}

int GetImageCache(const char* name, int wantAlpha, int32_t* width, int32_t* height, int32_t* flags,
                  vlImageHandle** image, vlPlane** alpha, int32_t* extra) {
    // Cleared before the checks, so the caller finds NULL after each failure as well.
    if (alpha != nullptr) *alpha = nullptr;
    if (std::strlen(name) > VL_IMAGECACHE_NAMEMAX) return ERR_CACHEERROR;
    const vlImageCacheEntry* entry = ImageCache;
    while (entry != nullptr && Stricmp(entry->name, name) != 0) entry = entry->next;
    if (entry == nullptr) return ERR_CACHEERROR;
    if (wantAlpha) {
        if (entry->alpha == nullptr) return ERR_CACHEERROR;
        // Copied before the other outputs are written, so ERR_MEM leaves them and the image's
        // reference count untouched.
        vlPlane* copy = CopyAlpha(entry->alpha, entry->width, entry->height);
        if (copy == nullptr) return ERR_MEM;
        if (alpha != nullptr) {
            *alpha = copy;
        } else {
            FreeAlphaBitMap(copy);
        }
    }
    if (width != nullptr) *width = entry->width;
    if (height != nullptr) *height = entry->height;
    if (flags != nullptr) *flags = entry->flags;
    if (extra != nullptr) *extra = entry->extra;
    if (image != nullptr) {
        RetainImageHandle(entry->image);
        *image = entry->image;
    }
    return 0;
}

void FreeImageCache() {
    while (ImageCache != nullptr) {
        vlImageCacheEntry* entry = ImageCache;
        ImageCache = entry->next;
        ReleaseImageHandle(entry->image);
        FreeAlphaBitMap(entry->alpha);
        FreeMemory(entry);
    }
}
