// The image cache: loaded images stored under names while the applet's
// objects are created, so that later loads of the same name share the
// decoded pixels. Each entry holds one reference to the image and its own
// copy of the image's alpha plane. Entries are never removed one by one;
// FreeImageCache empties the whole cache at shut-down.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlImageHandle;
struct vlPlane;

// The longest name an entry can hold; a longer one is refused, never cut,
// so two long names can never share an entry.
constexpr size_t VL_IMAGECACHE_NAMEMAX = 1023;

// Appends an entry with a copy of the alpha plane (width x height; may be
// NULL) and one more reference to the image. 0, ERR_CACHEERROR for a name
// longer than VL_IMAGECACHE_NAMEMAX, or ERR_MEM (nothing added).
int AddImageCache(const char* name, int32_t width, int32_t height, int32_t flags, vlImageHandle* image,
                  vlPlane* alpha, int32_t extra);
// The oldest entry whose name equals name without regard to case (Latin-1).
// With wantAlpha the entry must hold an alpha plane and *alpha receives a
// copy the caller frees; without, *alpha is NULL. The caller receives one
// more reference to the image (when it asks for the image). 0, ERR_CACHEERROR (no such entry, no alpha
// plane, a name too long) or ERR_MEM. Every out may be NULL.
int GetImageCache(const char* name, int wantAlpha, int32_t* width, int32_t* height, int32_t* flags,
                  vlImageHandle** image, vlPlane** alpha, int32_t* extra);
// Drops every entry, its image reference and its alpha copy.
void FreeImageCache();
