// Loaded images: one reference-counted handle per decoded image, which
// remembers who decoded it (an image-loader plug-in, the platform's picture
// loader, or a plug-in brush's own decoder), so that the right party frees
// the decoder's data and a vector image can be rendered again at another
// size. Images are offered to the image-loader plug-ins in list order
// before the platform's readers.
//
// Main task only; the reference count is not atomic.
#pragma once

#include <cstdint>

#include "vlplugin.h"
#include "vm/object.h"

struct vlPlane;

struct vlImageHandle {
    vlPluginInfo* plugin;   // the image-loader plug-in that decoded it, or NULL
    void* decoder;          // the plug-in's image, the platform picture, or an external decoder
    uint32_t* pixels;       // ARGB; owned by the decoder unless ownsPixels
    uint32_t* scaled;       // the pixels at the requested size (owned), or NULL
    int32_t references;
    int32_t ownsPixels;
    int32_t external;       // decoded by a plug-in brush's decoder through the hooks
    int32_t foreign;        // the hooks are foreign code: not called, results count as 0
    vlImageGetHook getImage;
    vlImageFreeHook freeImage;
    vlImageTransformHook transformImage;
    int32_t width, height;  // a vector image's own size (LoadImageHandle sets them only for vector images)
};

void RetainImageHandle(vlImageHandle* handle);
// Frees the handle with its data when the last reference goes.
void ReleaseImageHandle(vlImageHandle* handle);
uint32_t* GetImagePixels(vlImageHandle* handle);
void GetImageSize(vlImageHandle* handle, int32_t* width, int32_t* height);
int ImageOwnsPixels(vlImageHandle* handle);
// The pixels (GetImagePixels) when nobody but the caller holds the handle
// and the player itself allocated them (the platform's picture, a scaled
// copy): the caller may then spend them (CreateVLBitMapFromSpentRGB, a cut
// in place) as long as it releases the handle right after. NULL otherwise
// (a plug-in's pixels, a handle that the image cache also holds).
uint32_t* SpendableImagePixels(vlImageHandle* handle);
// A handle owning a new, uninitialised width x height pixel buffer; NULL
// when memory runs out or the size is not positive.
vlImageHandle* AllocImageHandle(int32_t width, int32_t height);
vlImageHandle* CreateImageHandle(void* decoder, vlImageGetHook getImage, vlImageFreeHook freeImage,
                                 vlImageTransformHook transformImage, int foreign);

// 1 with the size, vector and alpha flags of the picture; 0 when neither a
// plug-in nor the platform's readers know it.
int ProbeImageFile(const char* path, int32_t* vector, int32_t* width, int32_t* height, int32_t* alpha);

// Loads an image. alphaMode: 0 no alpha plane, 1 required (ERR_NOALPHA
// when the image has none), 2 when the image has one. width and height: 0
// keeps the image's size, negative is a percentage, positive is pixels.
// Every output may be NULL. 0, ERR_MEM, ERR_TFIMAGE, ERR_NOALPHA or the
// picture loader's code; nothing stays allocated on failure.
int LoadImageHandle(const char* path, uint32_t* palette, int32_t penColour, int makeTransparent, int alphaMode,
                    int32_t width, int32_t height, int smooth, vlImageHandle** handleOut, vlPlane** alphaPlaneOut,
                    uint32_t** paletteOut, int32_t* transparentColourOut, int32_t* widthOut, int32_t* heightOut,
                    int32_t* rowLengthOut, int32_t* alphaFlagOut, int32_t* vectorOut);

// Renders a vector image again with the matrix (sx, rx, ry, sy) and offset
// at width x height; the pixels and row length go to pixelsOut and
// rowLengthOut. 0 or ERR_TFIMAGE. (Rendering into a bitmap set belongs to
// the image library and is not offered here yet.)
int RerenderImageHandle(vlImageHandle* handle, const double matrix[4], double x, double y, int32_t width,
                        int32_t height, uint32_t** pixelsOut, int32_t* rowLengthOut, int32_t* alphaOut);

