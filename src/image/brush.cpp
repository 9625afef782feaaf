/*
 * Keeps the script's brushes in one linked list, with their creation, search, copying and freeing,
 * and binds the brush commands to the script. New records enter BrushList through
 * AddBrushFromBitmaps, which takes over planes only on success. FindBrush looks them up and can
 * first give layers a private copy. A brush that layers still show is marked pendingFree and
 * collected later by FlushBrushFrees. Further code cuts rectangles out of loaded images, makes the
 * bitmaps of brushes that have only a source, and offers brushes to plug-ins through
 * BrushServices.
 */
#include "image/brush.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "display/doublebuffer.h"
#include "image/brushcmds.h"
#include "image/fill.h"
#include "image/maskedit.h"
#include "image/objectdisplay.h"
#include "image/select.h"
#include "image/layerwalk.h"
#include "pixel/bitmapset.h"
#include "pixel/blit.h"
#include "pixel/frame.h"
#include "platform/bitmap.h"
#include "platform/displayrec.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "plugins/plugin_api.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

// Head of the list that owns the brushes, in the order they were added. InitBrushLib registers its
// address for the generic object queries.
vlObjectHeader* BrushList = nullptr;
// Lets brushes be hardware brushes even when the blitter does not report the needed capability.
bool BrushHardwareForTesting = false;

// FreeBrushRecord gives the block back without running a destructor, so a member that needs one
// would leak.
static_assert(std::is_trivially_destructible_v<vlBrush>, "brush records are freed as plain blocks");

namespace {

// Walks the links rather than the records, so the head needs no case of its own. A brush that is
// not in the list changes nothing.
void Unlink(vlBrush* brush) {
    for (vlObjectHeader** link = &BrushList; *link != nullptr; link = &(*link)->next) {
        if (*link == brush) {
            *link = brush->next;
            brush->next = nullptr;
            return;
        }
    }
}

void FreePlanes(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha) {
    if (bitmap != nullptr) FreeVLBitMap(bitmap);
    FreeMaskBitMap(mask);
    FreeAlphaBitMap(alpha);
}

// The record must have left BrushList before, or the list would lead into freed memory. Its source
// is released rather than destroyed, since copies may hold references too.
void FreeBrushRecord(vlState* vm, vlBrush* b) {
    if (b->source != nullptr) ReleaseImageHandle(b->source);
    FreePlanes(b->bitmap, b->mask, b->alpha);
    FreeObjectDataList(vm, &b->data);
    FreeMemory(b);
}

int DuplicateForLayers(vlState* vm, void* record, vlObjectId* id) {
    return DuplicateBrush(vm, static_cast<vlBrush*>(record), id, 0);
}

}  // namespace

int HardwareBrushesAllowed() { return BrushHardwareForTesting || (GetBlitCaps(BLITCAP_KEEPALPHA) & BLITCAP_KEEPALPHA); }

int BrushSelectedAsOutput(vlObjectId id) { return ObjectSelectedAsOutput(CurrentDisplay, VL_OBJ_BRUSH, id); }

// Appends a new record. The planes and the source pass to it only on success; the sole error is
// ERR_MEM, before anything is stored, so the caller then still owns them. No reference is added to
// the source: a caller that keeps its own must call RetainImageHandle.
int AddBrushFromBitmaps(vlObjectId* id, uint32_t imageType, int32_t width, int32_t height, int32_t sourceRowLength,
                        uint32_t vectorResized, vlImageHandle* source, vlBitMap* bitmap, uint32_t keyColor,
                        vlPlane* mask, vlPlane* alpha, vlBrush** out) {
    void* block = AllocMemory(sizeof(vlBrush), 1);
    if (block == nullptr) return ERR_MEM;
    auto* b = new (block) vlBrush{};
    b->type = VL_OBJ_BRUSH;
    AssignObjectId(b, id);
    b->source = source;
    b->bitmap = bitmap;
    b->mask = mask;
    b->alpha = alpha;
    b->width = width;
    b->height = height;
    b->sourceRowLength = sourceRowLength;
    b->keyColor = keyColor;
    b->vectorResized = vectorResized;
    b->imageType = imageType;
    vlObjectHeader** link = &BrushList;
    while (*link != nullptr) link = &(*link)->next;
    *link = b;
    if (out != nullptr) *out = b;
    return 0;
}

// Makes a raster brush with optional planes. clear leaves the mask and alpha as allocated,
// skipFill does the same for the pixels, and each failure frees what was made before it.
int CreateBrushObject(vlObjectId* id, int32_t width, int32_t height, uint32_t colour, int withMask, int withAlpha,
                      int clear, int skipFill, vlBrush** out) {
    vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
    if (bitmap == nullptr) return ERR_MEM;
    if (!skipFill) RectFill(bitmap, 0, 0, width, height, colour);
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    if (withMask) {
        mask = AllocMaskBitMap(bitmap, width, height, 1);
        if (mask == nullptr) {
            FreePlanes(bitmap, nullptr, nullptr);
            return ERR_MEM;
        }
        if (!clear) MaskRectFill(mask, 0, 0, width, height, MASKMODE_COPY);
    }
    if (withAlpha) {
        alpha = AllocAlphaBitMap(width, height, 1);
        if (alpha == nullptr) {
            FreePlanes(bitmap, mask, nullptr);
            return ERR_MEM;
        }
        // Whole rows are filled, padding included: 5 rows of 12 bytes get 60 bytes of 255.
        if (!clear) std::memset(alpha->memory, 255, size_t(alpha->bytesPerRow) * size_t(height));
    }
    // A mask made here does not come from a key colour, so the record carries VL_BRUSH_CREATEDKEY
    // instead of one; 0xFFFFFFFF stands for no key.
    if (const int err = AddBrushFromBitmaps(id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, bitmap,
                                            mask != nullptr ? VL_BRUSH_CREATEDKEY : 0xFFFFFFFFu, mask, alpha, out);
        err != 0) {
        FreePlanes(bitmap, mask, alpha);
        return err;
    }
    return 0;
}

// Finds a brush by number and handle, both of which must match. flags decide which kinds are
// refused and whether the caller means to change the brush. *out stays null on an error.
int FindBrush(vlState* vm, vlObjectId id, vlBrush** out, int flags) {
    *out = nullptr;
    vlBrush* found = nullptr;
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number != id.number || b->handle != id.handle) continue;
        if ((flags & VL_FINDBRUSH_NOVECTOR) && b->imageType == VL_BRUSH_VECTOR) return ERR_BRUSHTYPE;
        if (!(flags & VL_FINDBRUSH_HARDWARE) && b->hardware) return ERR_HWBRUSH;
        // A brush waiting to be freed is passed over, so the search can go on to a live one with
        // the same id.
        if (b->pendingFree && !(flags & VL_FINDBRUSH_PENDING)) continue;
        found = b;
        break;
    }
    if (found == nullptr) {
        if (id.handle != nullptr) return ERR_FINDARRAY;
        SetErrorArg(id.number);
        return ERR_FINDBRUSH;
    }
    if (flags & VL_FINDBRUSH_MODIFY) {
        if (found->lock != 0) return ERR_LOCKEDOBJ;
        // Layers showing the brush get a copy, so that the coming change does not alter them. The
        // copy carries pendingFree and goes in FlushBrushFrees once no layer uses it.
        if (!(flags & VL_FINDBRUSH_NOCOPY)) {
            void* copy = nullptr;
            if (const int err = ForEachLayerOfObject(vm, VL_OBJ_BRUSH, id, DuplicateForLayers, found, &copy);
                err != 0)
                return err;
            if (copy != nullptr) static_cast<vlBrush*>(copy)->pendingFree = 1;
        }
    }
    *out = found;
    return 0;
}

// Copies the planes, then the attached data, then makes the record. From one hardware brush to
// another the bitmap is blitted whole; otherwise, or when no displayable bitmap can be had, the
// planes are copied.
int DuplicateBrush(vlState* vm, vlBrush* src, vlObjectId* id, int allowHardware) {
    // No display recording exists, so only the capability decides.
    const bool hardware = allowHardware && HardwareBrushesAllowed();
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    bool blitted = false;
    if (src->hardware && hardware) {
        bitmap = AllocVLBitMapDisplayable(src->width, src->height);
        if (bitmap != nullptr) {
            // The bytes past each row's end take part in alpha blits.
            if (src->bitmap->alpha) ClearBitmap32(bitmap, 1);
            BltBitMap(src->bitmap, 0, 0, bitmap, 0, 0, src->width, src->height);
            bitmap->alpha = src->bitmap->alpha;
            blitted = true;
        }
    }
    if (!blitted) {
        if (const int err = CopyBitmapSet(src->bitmap, src->mask, src->alpha, 0, 0, src->width, src->height,
                                          hardware ? 1 : 0, &bitmap, &mask, &alpha);
            err != 0)
            return err;
    }
    vlObjectDataItem* data = nullptr;
    // The data is copied before the record exists, so a failure here needs only the planes freed
    // and no record taken out of the list.
    if (const int err = CopyObjectDataList(vm, src->data, &data); err != 0) {
        FreePlanes(bitmap, mask, alpha);
        return err;
    }
    vlBrush* copy = nullptr;
    if (const int err = AddBrushFromBitmaps(id, src->imageType, src->width, src->height, src->width,
                                            src->vectorResized, src->source, bitmap, src->keyColor, mask, alpha,
                                            &copy);
        err != 0) {
        FreePlanes(bitmap, mask, alpha);
        FreeObjectDataList(vm, &data);
        return err;
    }
    copy->data = data;
    if (hardware) {
        copy->hardware = 1;
        if (blitted) {
            copy->embeddedPlanes = src->embeddedPlanes;
        } else {
            // A plane copy of a vector source is a raster copy without
            // source.
            if (copy->imageType == VL_BRUSH_VECTOR) {
                copy->imageType = VL_BRUSH_RASTER;
                copy->source = nullptr;
            }
            // The value 1 stands for a mask and 2 for alpha, so both give 3. This must be worked
            // out before EmbedBrushPlanes, which may set the pointers to null.
            copy->embeddedPlanes = (copy->mask != nullptr ? 1u : 0u) | (copy->alpha != nullptr ? 2u : 0u);
            EmbedBrushPlanes(copy->bitmap, &copy->mask, &copy->alpha);
        }
    }
    // Comes last because the branch above may have dropped the source; a reference taken earlier
    // would then not be released by the copy.
    if (copy->source != nullptr) RetainImageHandle(copy->source);
    return 0;
}

// Frees at once, without the tests for lock, output or layers that FreeBrushById makes, and also
// finds brushes marked pendingFree. The caller must know that nothing uses the brush any more.
int DeleteBrush(vlState* vm, vlObjectId id) {
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number != id.number || b->handle != id.handle) continue;
        Unlink(b);
        FreeBrushRecord(vm, b);
        return 0;
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDBRUSH;
}

// Frees a brush unless it is selected as output or locked. With report 0 a missing brush counts as
// success, which suits callers that clear an id before using it again.
int FreeBrushById(vlState* vm, vlObjectId id, int report) {
    if (BrushSelectedAsOutput(id)) return ERR_MODIFYABR;
    vlBrush* found = nullptr;
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number == id.number && b->handle == id.handle && !b->pendingFree) {
            found = b;
            break;
        }
    }
    if (found == nullptr) {
        if (!report) return 0;
        if (id.handle != nullptr) return ERR_FINDARRAY;
        SetErrorArg(id.number);
        return ERR_FINDBRUSH;
    }
    if (found->lock != 0) return ERR_LOCKEDOBJ;
    // While layers still show it, the record lives on with number 0 and its own address as handle.
    // The old number is thus free for a new brush at once, and FlushBrushFrees finishes the job.
    if (DetachObjectFromLayers(VL_OBJ_BRUSH, id, found)) {
        found->number = 0;
        found->handle = found;
        found->pendingFree = 1;
        return 0;
    }
    Unlink(found);
    FreeBrushRecord(vm, found);
    return 0;
}

// Takes down the whole list without asking about locks or layers. The head moves on before its
// record is freed, so BrushList does not point at a freed record.
int FreeAllBrushes(vlState* vm) {
    while (BrushList != nullptr) {
        auto* b = static_cast<vlBrush*>(BrushList);
        BrushList = b->next;
        FreeBrushRecord(vm, b);
    }
    return 0;
}

void FlushBrushFrees(vlState* vm) {
    vlBrush* b = FirstBrush();
    while (b != nullptr) {
        vlBrush* next = NextBrush(b);
        if (b->pendingFree && !IsObjectUsedByLayers(VL_OBJ_BRUSH, ObjectIdOf(b), nullptr)) {
            Unlink(b);
            FreeBrushRecord(vm, b);
        }
        b = next;
    }
}

// Lends a brush for use as a texture: the pointers still belong to the brush and last only as long
// as it does. argb is null without a source; rowLength is the one recorded for the source and need
// not equal width.
int GetTextureBrush(vlState* vm, vlObjectId id, vlBitMap** bitmap, const uint32_t** argb, int32_t* rowLength,
                    int32_t* width, int32_t* height) {
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, 0); err != 0) return err;
    *bitmap = b->bitmap;
    *argb = b->source != nullptr ? GetImagePixels(b->source) : nullptr;
    *rowLength = b->sourceRowLength;
    *width = b->width;
    *height = b->height;
    return 0;
}

// Returns 1 and fills the outputs the caller asked for, or 0 with the outputs untouched. The
// planes are lent, not copied. Hardware and vector brushes count as failures; only a numbered id
// that is not found sets the error argument.
int GetBrushBitmaps(vlState*, vlObjectId id, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha, int32_t* width,
                    int32_t* height) {
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->number != id.number || b->handle != id.handle || b->pendingFree) continue;
        if (b->hardware || b->imageType == VL_BRUSH_VECTOR || b->bitmap == nullptr) return 0;
        if (bitmap != nullptr) *bitmap = b->bitmap;
        if (mask != nullptr) *mask = b->mask;
        if (alpha != nullptr) *alpha = b->alpha;
        if (width != nullptr) *width = b->width;
        if (height != nullptr) *height = b->height;
        return 1;
    }
    if (id.handle == nullptr) SetErrorArg(id.number);
    return 0;
}

namespace {

// The rectangle of an alpha plane as a new plane; NULL without memory.
vlPlane* CropAlphaPlane(const vlPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height) {
    vlPlane* copy = AllocAlphaBitMap(width, height, 1);
    if (copy == nullptr) return nullptr;
    for (int32_t j = 0; j < height; j++) {
        // Alpha takes one byte a pixel: with x 3, y 2 and rows of 16 bytes the first copy starts
        // at byte 35. The rectangle must lie inside the plane, as nothing here clips it.
        std::memcpy(copy->memory + size_t(j) * size_t(copy->bytesPerRow),
                    alpha->memory + (size_t(y) + size_t(j)) * size_t(alpha->bytesPerRow) + size_t(x), size_t(width));
    }
    return copy;
}

}  // namespace

// Cuts a rectangle out of pixels and alpha. For the full image no copy is made and the input
// pointers come back, so the caller must compare pointers to know whether it has something to
// free.
int CropARGBPixels(const uint32_t* pixels, vlPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t fullWidth, int32_t fullHeight, uint32_t** pixelsOut, vlPlane** alphaOut) {
    if (x == 0 && y == 0 && width == fullWidth && height == fullHeight) {
        *pixelsOut = const_cast<uint32_t*>(pixels);
        *alphaOut = alpha;
        return 0;
    }
    auto* copy = static_cast<uint32_t*>(AllocMemoryArray(size_t(width) * size_t(height), sizeof(uint32_t), 0));
    if (copy == nullptr) return ERR_MEM;
    for (int32_t j = 0; j < height; j++) {
        std::memcpy(copy + size_t(j) * size_t(width), pixels + (size_t(y) + size_t(j)) * size_t(fullWidth) + size_t(x),
                    size_t(width) * sizeof(uint32_t));
    }
    vlPlane* alphaCopy = nullptr;
    if (alpha != nullptr && (alphaCopy = CropAlphaPlane(alpha, x, y, width, height)) == nullptr) {
        FreeMemory(copy);
        return ERR_MEM;
    }
    *pixelsOut = copy;
    *alphaOut = alphaCopy;
    return 0;
}

// Turns a rectangle of a source into a bitmap. spend allows the source's pixels to be used up in
// place; otherwise a part is copied first. On success *alpha is the plane cut to the rectangle and
// *rowLength its width; on an error the caller keeps the alpha it passed.
int BitmapOfImagePart(vlImageHandle* source, bool spend, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t fullHeight, int32_t* rowLength, vlPlane** alpha, int32_t key, int displayable,
                      vlBitMap** bitmap, vlPlane** mask) {
    const uint32_t* pixels = GetImagePixels(source);
    // width is compared with the row length, so rows longer than the wanted width count as a part
    // even from x 0.
    const bool whole = x == 0 && y == 0 && width == *rowLength && height == fullHeight;
    uint32_t* spent = spend ? SpendableImagePixels(source) : nullptr;
    int err = 0;
    vlPlane* partAlpha = *alpha;
    if (spent != nullptr) {
        // The rectangle is read where it lies; only an alpha plane is cut.
        if (!whole && *alpha != nullptr && (partAlpha = CropAlphaPlane(*alpha, x, y, width, height)) == nullptr)
            return ERR_MEM;
        // Only the start moves: y 4 and x 8 in rows of 256 begin at pixel 1032, and the row length
        // steps over the rest of each row.
        err = CreateVLBitMapFromSpentRGB(spent + size_t(y) * size_t(*rowLength) + size_t(x), key, width, height,
                                         *rowLength, displayable, bitmap, mask);
    } else {
        uint32_t* part = nullptr;
        err = CropARGBPixels(pixels, *alpha, x, y, width, height, *rowLength, fullHeight, &part, &partAlpha);
        if (err != 0) return err;
        // A copy is spent as well: it is freed right after.
        const int32_t partRowLength = part != pixels ? width : *rowLength;
        // When no copy was made, part is the source's own pixels, which must stay intact, so they
        // go through the call that does not spend them.
        err = part != pixels
                  ? CreateVLBitMapFromSpentRGB(part, key, width, height, partRowLength, displayable, bitmap, mask)
                  : CreateVLBitMapFromRGB(part, key, width, height, partRowLength, displayable, bitmap, mask);
        if (part != pixels) FreeMemory(part);
    }
    if (err != 0) {
        if (partAlpha != *alpha) FreeAlphaBitMap(partAlpha);
        return err;
    }
    if (partAlpha != *alpha) {
        FreeAlphaBitMap(*alpha);
        *alpha = partAlpha;
    }
    if (!whole) *rowLength = width;
    return 0;
}

// Moves mask and alpha into the bitmap where it takes them. A taken plane is freed and its pointer
// set to null; one the bitmap did not take keeps its pointer.
void EmbedBrushPlanes(vlBitMap* bitmap, vlPlane** mask, vlPlane** alpha) {
    int maskTaken = 0, alphaTaken = 0;
    EmbedAlphaInBitMap(bitmap, *mask, *alpha, &maskTaken, &alphaTaken);
    if (maskTaken) {
        FreeMaskBitMap(*mask);
        *mask = nullptr;
    }
    if (alphaTaken) {
        FreeAlphaBitMap(*alpha);
        *alpha = nullptr;
    }
}

// Makes the bitmaps of brushes that so far have only a source. An error stops the walk; brushes
// already done keep their bitmaps, and since those are skipped, another call goes on with the
// rest.
int RerenderSourcedBrushes(vlState*, int noHardware) {
    for (vlBrush* b = FirstBrush(); b != nullptr; b = NextBrush(b)) {
        if (b->source == nullptr || b->bitmap != nullptr) continue;
        const bool hardware = b->hardware && !noHardware && HardwareBrushesAllowed();
        if (!hardware) b->hardware = 0;
        // A raster brush lets go of its source below: its pixels are spent.
        vlBitMap* bitmap = nullptr;
        vlPlane* mask = nullptr;
        if (const int err = BitmapOfImagePart(b->source, b->imageType == VL_BRUSH_RASTER, b->loadX, b->loadY,
                                              b->loadWidth, b->loadHeight, b->height, &b->sourceRowLength, &b->alpha,
                                              int32_t(b->keyColor), hardware ? 1 : 0, &bitmap,
                                              b->keyColor != 0xFFFFFFFFu ? &mask : nullptr);
            err != 0)
            return err;
        // The call above still needed b->height as the height of the full image, so the size of
        // the part is stored only now.
        b->width = b->loadWidth;
        b->height = b->loadHeight;
        b->bitmap = bitmap;
        b->mask = mask;
        // A vector brush that stayed software keeps its source.
        if (b->imageType == VL_BRUSH_VECTOR && !hardware) {
            continue;
        }
        // As in DuplicateBrush, a vector brush in hardware becomes a raster brush and gives up its
        // source.
        if (b->imageType == VL_BRUSH_VECTOR) b->imageType = VL_BRUSH_RASTER;
        ReleaseImageHandle(b->source);
        b->source = nullptr;
        if (hardware) {
            b->embeddedPlanes = (b->mask != nullptr ? 1u : 0u) | (b->alpha != nullptr ? 2u : 0u);
            EmbedBrushPlanes(b->bitmap, &b->mask, &b->alpha);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The library

const vlCommandEntry vlBrushCommands[] = {
    {"FreeBrush", FreeBrushCmd},
    {"ReadBrushPixel", ReadBrushPixelCmd},
    {"WriteBrushPixel", WriteBrushPixelCmd},
    {"BrushToRGBArray", BrushToRGBArrayCmd},
    {"CreateBrush", CreateBrushCmd},
    {"CreateGradientBrush", CreateGradientBrushCmd},
    {"CreateTexturedBrush", CreateTexturedBrushCmd},
    {"LoadBrush", LoadBrushCmd},
    {"ConvertToBrush", ConvertToBrushCmd},
    {"GetBrushLink", GetBrushLinkCmd},
    {"CopyBrush", CopyBrushCmd},
    {"CreateBorderBrush", CreateBorderBrushCmd},
    {"CreateShadowBrush", CreateShadowBrushCmd},
    {"RGBArrayToBrush", RGBArrayToBrushCmd},
    {"GrabDesktop", GrabDesktopCmd},
    {"ReplaceColors", ReplaceColorsCmd},
    {"SaveBrush", SaveBrushCmd},
    {"DisplayBrush", DisplayBrushCmd},
    {"DisplayBrushPart", DisplayBrushPartCmd},
    {"SelectBrush", SelectBrushCmd},
    {"SelectMask", SelectMaskCmd},
    {"SelectAlphaChannel", SelectAlphaChannelCmd},
    {"EndSelect", EndSelectCmd},
    {"SetBrushTransparency", SetBrushTransparencyCmd},
    {"ChangeBrushTransparency", ChangeBrushTransparencyCmd},
    {"DeleteMask", DeleteMaskCmd},
    {"DeleteAlphaChannel", DeleteAlphaChannelCmd},
    {"InvertMask", InvertMaskCmd},
    {"InvertAlphaChannel", InvertAlphaChannelCmd},
    {"FloodFill", FloodFillCmd},
    {"SetMaskMode", SetMaskModeCmd},
    {"SetAlphaIntensity", SetAlphaIntensityCmd},
    {"TransformBrush", TransformBrushCmd},
    {"RotateBrush", RotateBrushCmd},
    {"ScaleBrush", ScaleBrushCmd},
    {"FlipBrush", FlipBrushCmd},
    {"BarrelDistortBrush", BarrelDistortBrushCmd},
    {"PolarDistortBrush", PolarDistortBrushCmd},
    {"ArcDistortBrush", ArcDistortBrushCmd},
    {"PerspectiveDistortBrush", PerspectiveDistortBrushCmd},
    {"WaterRippleBrush", WaterRippleBrushCmd},
    {"CropBrush", CropBrushCmd},
    {"TrimBrush", TrimBrushCmd},
    {"MixBrush", MixBrushCmd},
    {"RasterizeBrush", RasterizeBrushCmd},
    {"TintBrush", TintBrushCmd},
    {"InvertBrush", InvertBrushCmd},
    {"BrushToGray", BrushToGrayCmd},
    {"BrushToMonochrome", BrushToMonochromeCmd},
    {"PixelateBrush", PixelateBrushCmd},
    {"SwirlBrush", SwirlBrushCmd},
    {"SepiaToneBrush", SepiaToneBrushCmd},
    {"GammaBrush", GammaBrushCmd},
    {"SolarizeBrush", SolarizeBrushCmd},
    {"ContrastBrush", ContrastBrushCmd},
    {"ModulateBrush", ModulateBrushCmd},
    {"BlurBrush", BlurBrushCmd},
    {"EmbossBrush", EmbossBrushCmd},
    {"SharpenBrush", SharpenBrushCmd},
    {"EdgeBrush", EdgeBrushCmd},
    {"CharcoalBrush", CharcoalBrushCmd},
    {"OilPaintBrush", OilPaintBrushCmd},
    {"BeginDoubleBuffer", BeginDoubleBufferCmd},
    {"Flip", FlipCmd},
    {"EndDoubleBuffer", EndDoubleBufferCmd},
    {nullptr, nullptr},
};

namespace {

const vlConstantEntry kBrushConstants[] = {
    {"MASKVISIBLE", nullptr, 0},     {"MASKINVISIBLE", nullptr, 1}, {"MASKVANILLACOPY", nullptr, 2},
    {"MASKXOR", nullptr, 3},         {"MASKAND", nullptr, 4},       {"MASKOR", nullptr, 5},
    {"VANILLACOPY", nullptr, -1},    {"SELMODE_NORMAL", nullptr, 0}, {"SELMODE_COMBO", nullptr, 1},
    {"SELMODE_LAYERS", nullptr, 2},  {nullptr, nullptr, 0},
};

}  // namespace

// Puts the commands into the globals table, which is pushed for the purpose and popped again, then
// adds the constants and the brush list.
int InitBrushLib(vlState* vm) {
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlBrushCommands, 0);
    vmSetTop(vm, -2);
    if (const int err = RegisterLibraryName(vlBrushCommands, "brush"); err != 0) return err;
    RegisterConstants(vm, kBrushConstants, 0);
    // A failed registration only hides brushes from the generic queries.
    RegisterObjectList(&BrushList);
    return 0;
}

namespace {

// Wraps loose planes as a raster brush without a key. If it fails, the planes are still the
// caller's.
int AddBrushWithAutomaticId(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height,
                            vlObjectId* id) {
    *id = AutomaticObjectId();
    return AddBrushFromBitmaps(id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, bitmap, 0xFFFFFFFFu, mask,
                               alpha, nullptr);
}

}  // namespace

// Makes a brush from what a plug-in supplies; nothing is drawn. In flags, 1 asks for alpha, 2 for
// a mask from the key colour and 4 for a vector brush with a decoder. The new id is written back
// to pluginId on success only.
int DrawBrushToDisplay(vlState* vm, vlPluginObjectId* pluginId, int32_t width, int32_t height,
                       vlPluginBrushSource* source) {
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    vlObjectId id{pluginId->number, pluginId->handle};
    if (id.handle == nullptr) {
        if (const int err = FreeBrushById(vm, id, 0); err != 0) return err;
    }
    const uint32_t flags = source->flags;
    const bool keyed = (flags & 2) != 0 && source->pixels != nullptr;
    vlOwnedImage made;
    if (source->pixels != nullptr) {
        if (const int err = CreateVLBitMapFromRGB(source->pixels, keyed ? int32_t(source->keyColour) : -1, width,
                                                  height, int32_t(source->rowLength), 0, &made.bitmap,
                                                  keyed ? &made.mask : nullptr);
            err != 0)
            return err;
        if (flags & 1) {
            made.alpha = AllocAlphaBitMap(width, height, 0);
            if (made.alpha == nullptr) return ERR_MEM;
            ExtractAlpha32(source->pixels, width, height, int32_t(source->rowLength), made.alpha->memory,
                           made.alpha->bytesPerRow);
        }
    } else {
        // Without pixels the brush gets a bitmap of colour 0, so that one with only a decoder has
        // a bitmap too.
        made.bitmap = AllocVLBitMapPlain(width, height);
        if (made.bitmap == nullptr) return ERR_MEM;
        RectFill(made.bitmap, 0, 0, width, height, 0);
    }
    vlImageHandle* decoder = nullptr;
    if (flags & 4) {
        decoder = CreateImageHandle(source->decoder, source->getImage, source->freeImage, source->transformImage, 0);
        if (decoder == nullptr) return ERR_MEM;
        // The size the image has in its own units.
        decoder->width = width;
        decoder->height = height;
    }
    // The record keeps only the low 24 bits of the key: 0xFF00FF00 becomes 0x00FF00.
    const uint32_t key = made.mask != nullptr ? source->keyColour & 0xFFFFFF : 0xFFFFFFFFu;
    vlBrush* b = nullptr;
    if (const int err = AddBrushFromBitmaps(&id, decoder != nullptr ? VL_BRUSH_VECTOR : VL_BRUSH_RASTER, width,
                                            height, width, 0, decoder, made.bitmap, key, made.mask, made.alpha, &b);
        err != 0) {
        if (decoder != nullptr) {
            // The plug-in keeps its decoder when no brush took it.
            decoder->decoder = nullptr;
            ReleaseImageHandle(decoder);
        }
        return err;
    }
    made.Release();
    pluginId->number = id.number;
    pluginId->handle = id.handle;
    return 0;
}

// Hooks the brush functions into BrushServices, through which other code can reach brushes without
// calling these functions by name; it has to run before those hooks are used.
void InstallBrushLib() {
    BrushServices.getBrushBitmaps = GetBrushBitmaps;
    BrushServices.drawBrushToDisplay = DrawBrushToDisplay;
    BrushServices.addBrush = AddBrushWithAutomaticId;
    InstallOutputRedirection();
}

// Reports a missing brush as an error, unlike the quiet freeing before an id is used again.
int FreeBrushCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return FreeBrushById(vm, GetObjectIdArg(vm, 1), 1);
}
