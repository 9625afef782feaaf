// Loaded image handles and the image-loader glue.

#include "plugins/imagehandle.h"

#include <cstring>

#include "host/memory.h"
#include "pixel/blit.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "plugins/plugin.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// Dispatches on who decoded the image: the plug-in's GetImage comes first, then the hook of an
// external decoder. A foreign handle's hook is not called and the result is NULL, as it is for a
// platform picture, which has neither plugin nor external set. Both callers read the row length
// from record afterwards.
uint32_t* HandleGetImage(vlImageHandle* h, vlPluginImageRecord* record) {
    if (h->plugin != nullptr) return h->plugin->GetImage(h->decoder, record);
    if (h->external != 0 && h->foreign == 0 && h->getImage != nullptr) return h->getImage(h->decoder, record);
    return nullptr;
}

// 1 when transformed; 0 when refused or nobody can transform.
int HandleTransform(vlImageHandle* h, vlPluginTransform* transform, int32_t width, int32_t height) {
    if (h->plugin != nullptr) return h->plugin->TransformImage(h->decoder, transform, width, height) != 0 ? 1 : 0;
    if (h->external != 0 && h->foreign == 0 && h->transformImage != nullptr) {
        return h->transformImage(h->decoder, transform, width, height) != 0 ? 1 : 0;
    }
    // A platform picture ends up here, so asking to transform one comes back as ERR_TFIMAGE from
    // the callers.
    return 0;
}

// Asked before HandleTransform. It does not look at foreign: a foreign handle with a transform
// hook passes here, and HandleTransform then returns 0 without calling the hook, so the result is
// still ERR_TFIMAGE.
bool CanTransform(const vlImageHandle* h) {
    return h->plugin != nullptr || (h->external != 0 && h->transformImage != nullptr);
}

// With own 640, -50 gives 50 * 640 / 100 = 320 and -33 gives 211, since the division truncates. A
// small percentage can become 0: -10 of 5 is 50 / 100 = 0, which LoadImageHandle refuses.
int32_t TargetSize(int32_t requested, int32_t own) {
    if (requested == 0) return own;
    // The negation is done in 64 bits because the smallest int32_t has no positive counterpart in
    // 32, and the product with own can exceed 32 bits too.
    if (requested < 0) return int32_t((int64_t(-int64_t(requested)) * own) / 100);
    return requested;
}

}  // namespace

void RetainImageHandle(vlImageHandle* handle) {
    if (handle != nullptr) handle->references++;
}

// Each creator here starts the count at 1, so the creator's own release frees a handle that nobody
// retained. The decoder's data goes back to whoever made it before the handle's own buffers are
// freed.
void ReleaseImageHandle(vlImageHandle* handle) {
    if (handle == nullptr || --handle->references > 0) return;
    if (handle->decoder != nullptr) {
        if (handle->plugin != nullptr) {
            handle->plugin->FreeImage(handle->decoder);
        } else if (handle->external != 0) {
            // An external handle must not fall through to the branch below, whose cast holds just
            // for the platform loader's vlPictureData.
            if (handle->foreign == 0 && handle->freeImage != nullptr) handle->freeImage(handle->decoder);
        } else {
            FreeImageData(static_cast<vlPictureData*>(handle->decoder));
        }
    }
    // Without ownsPixels the pixels are part of the decoder's data, which was dealt with above;
    // freeing them here as well would free them twice.
    if (handle->ownsPixels != 0) FreeMemory(handle->pixels);
    FreeMemory(handle->scaled);
    FreeMemory(handle);
}

// The scaled copy wins, so the pixels match the size and row length that LoadImageHandle reported.
uint32_t* GetImagePixels(vlImageHandle* handle) { return handle->scaled != nullptr ? handle->scaled : handle->pixels; }

// This is the recorded size of a vector image, not the size of the pixels; a handle on which
// nobody set it gives 0 x 0.
void GetImageSize(vlImageHandle* handle, int32_t* width, int32_t* height) {
    if (width != nullptr) *width = handle->width;
    if (height != nullptr) *height = handle->height;
}

int ImageOwnsPixels(vlImageHandle* handle) { return handle->ownsPixels; }

uint32_t* SpendableImagePixels(vlImageHandle* handle) {
    if (handle == nullptr || handle->references != 1) return nullptr;
    // LoadImageHandle allocated the scaled copy itself, so it can be spent whoever decoded the
    // original.
    if (handle->scaled != nullptr) return handle->scaled;
    // The platform's picture is recognised by what is absent: no plug-in and no external decoder,
    // yet a decoder is there.
    const bool platformPicture = handle->plugin == nullptr && handle->external == 0 && handle->decoder != nullptr;
    return platformPicture || handle->ownsPixels != 0 ? handle->pixels : nullptr;
}

vlImageHandle* AllocImageHandle(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    auto* h = static_cast<vlImageHandle*>(AllocMemory(sizeof(vlImageHandle), 1));
    if (h == nullptr) return nullptr;
    // Both factors are widened before they are multiplied, so that 65536 x 65536 does not wrap to
    // 0 in 32 bits.
    h->pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(width) * size_t(height), 4, 0));
    if (h->pixels == nullptr) {
        FreeMemory(h);
        return nullptr;
    }
    h->references = 1;
    h->ownsPixels = 1;
    return h;
}

// Wraps a decoder without fetching its pixels, so pixels starts as NULL. On success the handle
// takes decoder over, and the last release passes it to freeImage unless foreign is set. On a NULL
// return nothing was called and decoder stays with the caller.
vlImageHandle* CreateImageHandle(void* decoder, vlImageGetHook getImage, vlImageFreeHook freeImage,
                                 vlImageTransformHook transformImage, int foreign) {
    auto* h = static_cast<vlImageHandle*>(AllocMemory(sizeof(vlImageHandle), 1));
    if (h == nullptr) return nullptr;
    h->references = 1;
    h->external = 1;
    h->decoder = decoder;
    h->getImage = getImage;
    h->freeImage = freeImage;
    h->transformImage = transformImage;
    h->foreign = foreign != 0 ? 1 : 0;
    return h;
}

int ProbeImageFile(const char* path, int32_t* vector, int32_t* width, int32_t* height, int32_t* alpha) {
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle == nullptr || (n->capabilities & VL_PLUGCAP_IMAGE) == 0) continue;
        // A fresh record for each plug-in keeps what a refusing one wrote from reaching the next.
        vlPluginImageRecord record{};
        if (n->handle->info->IsImage(path, &record) != 0) {
            if (width != nullptr) *width = record.width;
            if (height != nullptr) *height = record.height;
            if (alpha != nullptr) *alpha = record.alpha;
            if (vector != nullptr) *vector = record.type == 1 ? 1 : 0;
            return 1;
        }
    }
    int32_t w = 0, h = 0, a = 0;
    if (LoadPicture(path, nullptr, -1, 0, nullptr, nullptr, nullptr, &w, &h, &a) != 0) return 0;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (alpha != nullptr) *alpha = a;
    if (vector != nullptr) *vector = 0;
    return 1;
}

// Works in stages: find a decoder, settle the target size, scale or render again, cut the alpha
// plane, hand out the results. Once an image is decoded the handle owns it, so the failure paths
// release the handle instead of freeing its parts.
int LoadImageHandle(const char* path, uint32_t* palette, int32_t penColour, int makeTransparent, int alphaMode,
                    int32_t width, int32_t height, int smooth, vlImageHandle** handleOut, vlPlane** alphaPlaneOut,
                    uint32_t** paletteOut, int32_t* transparentColourOut, int32_t* widthOut, int32_t* heightOut,
                    int32_t* rowLengthOut, int32_t* alphaFlagOut, int32_t* vectorOut) {
    auto* h = static_cast<vlImageHandle*>(AllocMemory(sizeof(vlImageHandle), 1));
    if (h == nullptr) return ERR_MEM;
    h->references = 1;

    vlPluginImageRecord record{};
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle == nullptr || (n->capabilities & VL_PLUGCAP_IMAGE) == 0) continue;
        record = vlPluginImageRecord{};
        record.requestedWidth = width;
        record.requestedHeight = height;
        record.smooth = smooth;
        if (void* decoder = n->handle->info->LoadImage(path, &record)) {
            h->decoder = decoder;
            h->plugin = n->handle->info;
            break;
        }
    }

    int32_t imageWidth = 0, imageHeight = 0, rowLength = 0, hasAlpha = 0, transparent = -1;
    int32_t targetWidth = 0, targetHeight = 0;
    const bool vector = h->plugin != nullptr && record.type == 1;
    if (h->plugin != nullptr) {
        // The plug-in's demand overrides the caller's mode, even 0, so an image without alpha then
        // ends with ERR_NOALPHA.
        if (record.alphaRequired != 0) alphaMode = 1;
        // With this flag the record's width and height serve as image size and target size alike,
        // so no transform follows. The handle keeps the rendered size instead.
        if (vector && (record.flags & 1) != 0) {
            h->width = record.renderedWidth;
            h->height = record.renderedHeight;
            imageWidth = targetWidth = record.width;
            imageHeight = targetHeight = record.height;
        } else {
            if (vector) {
                h->width = record.width;
                h->height = record.height;
            }
            imageWidth = record.width;
            imageHeight = record.height;
            targetWidth = TargetSize(width, imageWidth);
            targetHeight = TargetSize(height, imageHeight);
        }
        h->pixels = h->plugin->GetImage(h->decoder, &record);
        rowLength = record.rowLength;
        hasAlpha = record.alpha;
        if (paletteOut != nullptr) *paletteOut = nullptr;
        // The row length counts pixels and may exceed the width, but a smaller one would make the
        // rows overlap.
        if (h->pixels == nullptr || imageWidth <= 0 || imageHeight <= 0 || rowLength < imageWidth) {
            ReleaseImageHandle(h);
            SetErrorString(path);
            return ERR_LOADPICTURE2;
        }
    } else {
        vlPictureData* picture = nullptr;
        const int code = LoadPicture(path, palette, penColour, makeTransparent, &picture, paletteOut, &transparent,
                                     &imageWidth, &imageHeight, &hasAlpha);
        if (code != 0) {
            // Nothing is decoded yet, so the record is freed directly.
            FreeMemory(h);
            return code;
        }
        h->decoder = picture;
        h->pixels = picture->pixels;
        rowLength = imageWidth;
        targetWidth = TargetSize(width, imageWidth);
        targetHeight = TargetSize(height, imageHeight);
    }
    if (targetWidth <= 0 || targetHeight <= 0) {
        ReleaseImageHandle(h);
        return ERR_MEM;
    }

    if (targetWidth != imageWidth || targetHeight != imageHeight) {
        if (!vector) {
            size_t count = 0;
            // The order matters: count holds a usable product only after MulSize succeeded, and
            // the allocation must come after the limit check.
            if (!vlhost::MulSize(size_t(targetWidth), size_t(targetHeight), &count) || count > VL_MAX_PICTURE_PIXELS ||
                (h->scaled = static_cast<uint32_t*>(AllocMemoryArray(count, 4, 0))) == nullptr) {
                ReleaseImageHandle(h);
                return ERR_MEM;
            }
            // Smooth scaling makes pixels with alpha 0: the alpha bytes are
            // scaled beside them and put back.
            if (ScaleARGBWords(h->pixels, imageWidth, imageHeight, rowLength, h->scaled, targetWidth, targetHeight,
                               targetWidth, smooth, 1) != 0) {
                ReleaseImageHandle(h);
                return ERR_MEM;
            }
            rowLength = targetWidth;
        } else {
            // The matrix holds scale factors alone: a 100 x 50 image wanted at 200 x 150 gets 2.0
            // and 3.0, with no rotation and no offset.
            vlPluginTransform t{double(targetWidth) / imageWidth, 0, 0, double(targetHeight) / imageHeight, 0, 0};
            if (!CanTransform(h) || HandleTransform(h, &t, targetWidth, targetHeight) == 0) {
                ReleaseImageHandle(h);
                return ERR_TFIMAGE;
            }
            // The pointer and row length fetched before the transform belong to the earlier
            // rendering, so both are taken again.
            h->pixels = HandleGetImage(h, &record);
            rowLength = record.rowLength;
            if (h->pixels == nullptr || rowLength < targetWidth) {
                ReleaseImageHandle(h);
                return ERR_TFIMAGE;
            }
        }
    }

    vlPlane* plane = nullptr;
    // Modes 1 and 2 both get a plane when the image has alpha; without alpha mode 1 fails and mode
    // 2 goes on with no plane.
    if (alphaMode != 0 && hasAlpha != 0) {
        plane = AllocAlphaBitMap(targetWidth, targetHeight, 0);
        if (plane == nullptr) {
            ReleaseImageHandle(h);
            return ERR_MEM;
        }
        ExtractAlpha32(GetImagePixels(h), targetWidth, targetHeight, rowLength, plane->memory, plane->bytesPerRow);
    } else if (alphaMode == 1) {
        SetErrorString(path);
        ReleaseImageHandle(h);
        // The palette is not part of the handle, so releasing the handle does not free it.
        if (paletteOut != nullptr && *paletteOut != nullptr) {
            FreeMemory(*paletteOut);
            *paletteOut = nullptr;
        }
        return ERR_NOALPHA;
    }

    // Results the caller did not ask for are freed here. The plane is a copy, so it stays valid
    // when the handle goes.
    if (handleOut != nullptr) *handleOut = h;
    else ReleaseImageHandle(h);
    if (alphaPlaneOut != nullptr) *alphaPlaneOut = plane;
    else FreeAlphaBitMap(plane);
    if (transparentColourOut != nullptr) *transparentColourOut = transparent;
    if (widthOut != nullptr) *widthOut = targetWidth;
    if (heightOut != nullptr) *heightOut = targetHeight;
    if (rowLengthOut != nullptr) *rowLengthOut = rowLength;
    if (alphaFlagOut != nullptr) *alphaFlagOut = hasAlpha;
    if (vectorOut != nullptr) *vectorOut = vector ? 1 : 0;
    return 0;
}

// The new rendering is handed out through pixelsOut and stays the decoder's; the handle's own
// pixels field is not changed. Outputs are written on success alone.
int RerenderImageHandle(vlImageHandle* handle, const double matrix[4], double x, double y, int32_t width,
                        int32_t height, uint32_t** pixelsOut, int32_t* rowLengthOut, int32_t* alphaOut) {
    if (handle == nullptr || !CanTransform(handle)) return ERR_TFIMAGE;
    vlPluginTransform t{matrix[0], matrix[1], matrix[2], matrix[3], x, y};
    if (HandleTransform(handle, &t, width, height) == 0) return ERR_TFIMAGE;
    vlPluginImageRecord record{};
    uint32_t* pixels = HandleGetImage(handle, &record);
    if (pixels == nullptr) return ERR_TFIMAGE;
    if (pixelsOut != nullptr) *pixelsOut = pixels;
    if (rowLengthOut != nullptr) *rowLengthOut = record.rowLength;
    if (alphaOut != nullptr) *alphaOut = record.alpha;
    return 0;
}
