// Brushes from outside data and from other objects: image files, the
// images of BGPics and brushes, copies, blurred borders and shadows, tables
// of ARGB numbers and the screen; and the colour replacement that edits a
// brush in place.

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "display/compose.h"
#include "display/display.h"
#include "display/layer.h"
#include "host/video.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "image/imagecache.h"
#include "image/objectdisplay.h"
#include "pixel/bitmapset.h"
#include "pixel/format.h"
#include "pixel/plane.h"
#include "pixel/stretch.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/protect.h"
#include "vm/vmapi.h"

// Looks key up in the table at stack index table and copies the string it finds into out. A nil
// entry leaves out as it was, so a default survives, and a number is refused like every other kind
// that is not a string. The key is pushed before the lookup, so table must be a positive index: a
// relative one would by then name another slot.
void ReadTextField(vlState* vm, int table, const char* key, std::string* out) {
    vmPushString(vm, key);
    vmGetTable(vm, table);
    if (vmType(vm, -1) != VL_TNIL) {
        const char* text = vmType(vm, -1) == VL_TSTRING ? vmToString(vm, -1) : nullptr;
        if (text == nullptr) {
            // The stack is put back before the error is raised. The assign below relies on
            // RaiseError not coming back, because text is null here.
            vmSetTop(vm, -2);
            SetErrorString(key);
            RaiseError(vm, ERR_STRTABLEARG);
        }
        // The length comes from the value itself, so zero bytes inside the string are kept, and
        // the copy is made before the pop below takes the string off the stack.
        out->assign(text, vmStrLen(vm, -1));
    }
    vmSetTop(vm, -2);
}

namespace {

// The same bits as -1 held in an int32_t, so a signed key of -1 becomes this value by a plain
// cast.
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// The choices of one load, with the values that hold when the script says nothing. For
// transparency and globalAlpha -1 means not given, while 0 is a real colour or level; for the
// sizes and scale sizes 0 means not given.
struct LoadOptions {
    int32_t transparency = -1;
    int32_t loadAlpha = 0;
    int32_t globalAlpha = -1;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t hardware = 0;
    int32_t scaleWidth = 0, scaleHeight = 0;
    int32_t smooth = 0;
    int32_t cacheAlpha = 0;
    int32_t penColour = -1;
    int32_t freeKey = 0;
    std::string cache, cachedLoad;
};

void ReadLoadOptions(vlState* vm, int table, LoadOptions* o) {
    GetTableIntField(vm, table, "transparency", &o->transparency, nullptr);
    GetTableIntField(vm, table, "loadalpha", &o->loadAlpha, nullptr);
    GetTableIntField(vm, table, "globalalpha", &o->globalAlpha, nullptr);
    GetTableIntField(vm, table, "x", &o->x, nullptr);
    GetTableIntField(vm, table, "y", &o->y, nullptr);
    GetTableIntField(vm, table, "width", &o->width, nullptr);
    GetTableIntField(vm, table, "height", &o->height, nullptr);
    GetTableIntField(vm, table, "hardware", &o->hardware, nullptr);
    GetTableIntOrPercentField(vm, table, "scalewidth", 1, &o->scaleWidth, nullptr);
    GetTableIntOrPercentField(vm, table, "scaleheight", 1, &o->scaleHeight, nullptr);
    GetTableIntField(vm, table, "smoothscale", &o->smooth, nullptr);
    ReadTextField(vm, table, "cache", &o->cache);
    ReadTextField(vm, table, "cachedload", &o->cachedLoad);
    GetTableIntField(vm, table, "cachealpha", &o->cacheAlpha, nullptr);
    // With loadalpha at 1 the alpha is decoded for the brush anyway and goes into the cache with
    // it, so the separate request, which drops the plane after caching, must not apply.
    if (o->loadAlpha == 1) o->cacheAlpha = 0;
}

// What a load produced, released on every way out unless taken.
struct LoadedImage {
    vlImageHandle* source = nullptr;
    vlPlane* alpha = nullptr;
    int32_t width = 0, height = 0, rowLength = 0;
    int32_t key = -1;
    int32_t vector = 0;
    // Code that hands source or alpha on must set the field to null, or this destructor frees what
    // the new owner still uses.
    ~LoadedImage() {
        if (source != nullptr) ReleaseImageHandle(source);
        FreeAlphaBitMap(alpha);
    }
};

// Writes whole rows, padding bytes included, so rows must not exceed the height the plane was
// allocated with.
void FillAlpha(vlPlane* alpha, int32_t rows, uint8_t level) {
    std::memset(alpha->memory, level, size_t(alpha->bytesPerRow) * size_t(rows));
}

}  // namespace

// Loads a brush in one of two ways. While preloading, the brush is registered with its image
// handle and no bitmap; otherwise the bitmap and planes are made here and the handle is mostly let
// go. The arguments are read before ReplaceBrushId, so a bad option fails before the id is dealt
// with. Until a brush takes them, the handle and alpha belong to image, which frees them on each
// early return.
int LoadBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 5);
    const int top = vmGetTop(vm);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const std::string file = ResolveFileArg(vm, 2, 0, nullptr);
    LoadOptions o;
    if (top == 3) {
        if (vmType(vm, 3) == VL_TTABLE) {
            ReadLoadOptions(vm, 3, &o);
        } else {
            o.transparency = CheckInteger(vm, 3);
        }
    } else if (top == 5) {
        o.transparency = CheckInteger(vm, 3);
        o.penColour = CheckInteger(vm, 4);
        o.freeKey = CheckInteger(vm, 5);
    }
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    PrintProgressMessage("Loading brush %s", file.c_str(), 1);
    // A colour key and an alpha channel exclude each other. For example, globalalpha = 128 alone
    // passes, but together with transparency = 0xFF0000 it is refused.
    if ((o.loadAlpha != 0 || o.globalAlpha != -1) && o.transparency != -1) return ERR_MASKNALPHA;

    const bool preloading = AppletStartedFlag != 0;
    LoadedImage image;
    // A cached image replaces the decoding, so the pen, scale and smooth options have no effect on
    // this path. image.vector stays 0 here, so the brush is made as a raster one.
    if (preloading && !o.cachedLoad.empty()) {
        if (const int err = GetImageCache(o.cachedLoad.c_str(), o.loadAlpha != 0, &image.width, &image.height,
                                          &image.key, &image.source, o.loadAlpha != 0 ? &image.alpha : nullptr,
                                          &image.rowLength);
            err != 0)
            return err;
    } else {
        // The cache may want an alpha channel that this brush did not ask for. It is then decoded
        // for the cache's sake and dropped again below.
        const bool cacheAlpha = preloading && !o.cache.empty() && o.cacheAlpha != 0;
        int32_t alphaFlag = 0;
        if (const int err = LoadImageHandle(file.c_str(), nullptr, o.penColour, o.freeKey,
                                            (o.loadAlpha != 0 || cacheAlpha) ? 2 : 0, o.scaleWidth, o.scaleHeight,
                                            o.smooth, &image.source, &image.alpha, nullptr, &image.key, &image.width,
                                            &image.height, &image.rowLength, &alphaFlag, &image.vector);
            err != 0)
            return err;
        // A vector image gives up the key its loader reported, so the key chosen further down is
        // the script's transparency value, or none.
        if (image.vector) image.key = -1;
        if (preloading && !o.cache.empty()) {
            // This runs before globalAlpha is applied, so the cache is handed the alpha as decoded
            // and not the levels of this one brush.
            if (const int err = AddImageCache(o.cache.c_str(), image.width, image.height, image.key, image.source,
                                              image.alpha, image.rowLength);
                err != 0)
                return err;
            // The plane was decoded for the cache alone. Were it kept, the brush would show an
            // alpha channel it did not ask for, and globalAlpha would scale that channel instead
            // of filling a uniform one. Clearing the pointer keeps the destructor from freeing it
            // twice.
            if (cacheAlpha && o.loadAlpha == 0) {
                FreeAlphaBitMap(image.alpha);
                image.alpha = nullptr;
            }
        }
    }
    if (o.globalAlpha != -1) {
        // Only -1 means no global alpha; other values are clamped, so -5 gives 0 and 300 gives
        // 255. An existing plane is scaled by the level, and an image without one gets a plane
        // filled with it.
        const int32_t level = o.globalAlpha < 0 ? 0 : o.globalAlpha > 255 ? 255 : o.globalAlpha;
        if (image.alpha != nullptr) {
            ScaleAlphaPlane(image.alpha, image.alpha, image.height, level);
        } else if ((image.alpha = AllocAlphaBitMap(image.width, image.height, 0)) != nullptr) {
            FillAlpha(image.alpha, image.height, uint8_t(level));
        }
    }
    // The part of the image kept: 0 reaches the edge.
    if (o.x < 0 || o.y < 0) return ERR_NEGCOORDS;
    if (o.x >= image.width || o.y >= image.height) return ERR_COORDSRANGE;
    // Negative sizes count as 0 here. With an image 100 wide and x = 30, a width of 0 gives 70,
    // and a width of 90 is cut to 70 as well. The start was checked to lie inside the image, so
    // the result is at least 1.
    int32_t width = o.width > 0 ? o.width : image.width - o.x;
    int32_t height = o.height > 0 ? o.height : image.height - o.y;
    if (width > image.width - o.x) width = image.width - o.x;
    if (height > image.height - o.y) height = image.height - o.y;
    // A vector image can be taken only whole. Since the width was cut to image.width - x, equal
    // sizes also prove that x and y are 0.
    if (image.vector && (width != image.width || height != image.height)) return ERR_BRUSHTYPE;
    // The key found in the image wins over the one the script gave. When both are -1 the cast
    // yields kNoKey.
    const uint32_t key = image.key != -1 ? uint32_t(image.key) : uint32_t(o.transparency);
    const uint32_t imageType = image.vector ? VL_BRUSH_VECTOR : VL_BRUSH_RASTER;
    const uint32_t resized = image.vector && (o.scaleWidth != 0 || o.scaleHeight != 0) ? 1 : 0;
    vlBrush* b = nullptr;

    if (preloading) {
        // The bitmap comes when the first display opens.
        if (const int err = AddBrushFromBitmaps(&id, imageType, image.width, image.height, image.rowLength, resized,
                                                image.source, nullptr, key, nullptr, image.alpha, &b);
            err != 0)
            return err;
        // The brush has taken the handle and the alpha, so image must forget them; had the call
        // failed, image would still free both. The brush was registered at the full size of the
        // image, and the part to keep is noted in the load fields for when the bitmap is made.
        image.source = nullptr;
        image.alpha = nullptr;
        b->loadX = o.x;
        b->loadY = o.y;
        b->loadWidth = width;
        b->loadHeight = height;
        b->hardware = o.hardware != 0 ? 1 : 0;
        PrintDone();
        return PushNewBrush(vm, newId, id);
    }

    // Where hardware brushes are not allowed, the request is dropped without an error and a
    // software brush is made.
    const bool hardware = o.hardware != 0 && HardwareBrushesAllowed();
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    // A raster image is let go of below: its pixels are spent.
    const bool whole = o.x == 0 && o.y == 0 && width == image.rowLength && height == image.height;
    // Handed over by address and passed on to the brush afterwards, so the brush records the row
    // length that goes with the bitmap and not necessarily that of the decoded image.
    int32_t rowLength = image.rowLength;
    // The mask is requested only when there is a key to make it from. The alpha goes in by
    // address, so image.alpha must be read again after the call. On failure image still frees the
    // handle and the alpha.
    if (const int err = BitmapOfImagePart(image.source, imageType == VL_BRUSH_RASTER, o.x, o.y, width, height,
                                          image.height, &rowLength, &image.alpha, int32_t(key), hardware ? 1 : 0,
                                          &bitmap, key != kNoKey ? &mask : nullptr);
        err != 0)
        return err;
    // The handle stays only with a software brush that shows a whole vector image, because
    // transforming or scaling such a brush renders it again from its source. In the other cases
    // the bitmap is all the brush needs, and the null source is what gets registered.
    if (!whole || imageType == VL_BRUSH_RASTER || hardware) {
        ReleaseImageHandle(image.source);
        image.source = nullptr;
    }
    // From here the alpha belongs to this function and no longer to image, so the failure path
    // below has to free it by hand.
    vlPlane* alpha = image.alpha;
    image.alpha = nullptr;
    uint32_t embedded = 0;
    if (hardware) {
        // Bit 0 stands for a mask and bit 1 for an alpha plane. The bits must be taken before
        // EmbedBrushPlanes, which receives both pointers by address and may change them.
        embedded = (mask != nullptr ? 1u : 0u) | (alpha != nullptr ? 2u : 0u);
        EmbedBrushPlanes(bitmap, &mask, &alpha);
    }
    // A hardware brush counts as raster even when its image was a vector one, since its source was
    // released above.
    const uint32_t type = hardware ? VL_BRUSH_RASTER : imageType;
    if (const int addErr = AddBrushFromBitmaps(&id, type, width, height, rowLength, type == VL_BRUSH_VECTOR ? resized : 0,
                                               image.source, bitmap, key, mask, alpha, &b);
        addErr != 0) {
        // A failed registration leaves the bitmap and planes with this function. The handle, if
        // still held, is freed by image.
        FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        FreeAlphaBitMap(alpha);
        return addErr;
    }
    image.source = nullptr;
    b->hardware = hardware ? 1 : 0;
    b->embeddedPlanes = embedded;
    PrintDone();
    return PushNewBrush(vm, newId, id);
}

namespace {

bool LayersOnCurrentDisplay() { return CurrentDisplay != nullptr && CurrentDisplay->layersOn; }

// The source object argument; a layer is named by its position or name.
vlObjectId SourceArg(vlState* vm, int index, int32_t type) {
    // The layer's position travels as the number of an id without a handle, and ConvertToBrushCore
    // reads it back from there.
    if (type == VL_OBJ_LAYER) return {GetLayerArg(vm, index, CurrentBGPic), nullptr};
    return GetObjectIdArg(vm, index);
}

// The image of another object as a new raster brush.
int ConvertToBrushCore(vlState* vm, int32_t type, vlObjectId sourceId, vlNewObjectId newId, int32_t frame) {
    // A brush cannot be converted onto itself: the new id is cleared for use before the source is
    // looked up, so the source could be gone by then. An automatic id cannot name an existing
    // brush and needs no test.
    if (type == VL_OBJ_BRUSH && !newId.automatic && vlObjectId{newId.number, nullptr} == sourceId)
        return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    // These point at images that belong to the source object. They are only read, and the copy
    // made after the switch is what the new brush owns. Only a frame handed over as owned is freed
    // here, through decoded, which must therefore live until the copy is done.
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlPlane* alpha = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t key = kNoKey;
    vlOwnedImage decoded;
    switch (type) {
    case VL_OBJ_BGPIC: {
        vlBGPic* p = nullptr;
        if (const int err = FindBGPic(vm, sourceId, &p, 0); err != 0) return err;
        bitmap = p->second.bitmap;
        mask = p->second.mask;
        alpha = p->second.alpha;
        width = p->secondWidth;
        height = p->secondHeight;
        key = uint32_t(p->keyColor);
        break;
    }
    case VL_OBJ_BRUSH: {
        vlBrush* b = nullptr;
        if (const int err = FindBrush(vm, sourceId, &b, 0); err != 0) return err;
        bitmap = b->bitmap;
        mask = b->mask;
        alpha = b->alpha;
        width = b->width;
        height = b->height;
        key = b->keyColor;
        break;
    }
    case VL_OBJ_LAYER: {
        // The layer as it looks at its own transform; a part shown from its
        // source object starts at the part's offset. An effect running on
        // the layer does not change it: its own image is taken, not the
        // effect's picture of it (which before the first frame is nothing).
        vlLayer* l = GetLayerByIndex(CurrentBGPic, sourceId.number);
        if (l == nullptr) return ERR_LAYERRANGE;
        vlLayerState* s = l->front;
        LayerEffectImagesAside aside(s);
        int32_t layerFrame = -1;
        // Scripts count frames from 1 and the images from 0: in an anim layer with 5 frames, 1 to
        // 5 become 0 to 4 and 6 is refused. Other layer types ignore the frame argument and pass
        // -1.
        if (l->type == VL_OBJ_ANIM) {
            if (frame < 1 || frame > s->frameCount) return ERR_ANIMFRAME;
            layerFrame = frame - 1;
        }
        if (const int err = GetLayerFrameImages(vm, l, s, 1, 1, layerFrame, &bitmap, &mask, &alpha, &width, &height,
                                                nullptr);
            err != 0)
            return err;
        // The bitmap is compared with the layer's three own images. If it is none of them, it is
        // the source object's full picture, and a part layer must be cut out of it by offset and
        // size. An image of the layer's own already holds just that part, so applying the offset
        // again would cut the wrong area.
        const bool fromSource = bitmap != s->bitmap && bitmap != s->transformedBitmap && bitmap != s->filteredBitmap;
        if (fromSource && (l->type == VL_OBJ_BRUSHPART || l->type == VL_OBJ_BGPICPART)) {
            x = s->partX;
            y = s->partY;
            width = s->shownWidth;
            height = s->shownHeight;
        }
        // A masked layer needs some key other than kNoKey, as the layer has no key colour of its
        // own to pass on here.
        key = mask != nullptr ? 0x123456 : kNoKey;
        break;
    }
    case VL_OBJ_TEXTOBJECT: {
        vlTextObjectImage t{};
        if (const int err = FindTextObjectImage(vm, sourceId, 0, &t); err != 0) return err;
        bitmap = t.bitmap;
        mask = t.mask;
        alpha = t.alpha;
        width = t.width;
        height = t.height;
        break;
    }
    case VL_OBJ_ANIM: {
        // The frame at the anim's stored size; one decoded from disk is
        // this call's to free.
        vlAnimFrameImage f{};
        // Without the hook no anim can be found, so the failure is reported as a lookup that found
        // nothing, with the error chosen by whether the id is a handle or a number.
        if (AnimFrameHook == nullptr) {
            if (sourceId.handle != nullptr) return ERR_FINDARRAY;
            SetErrorArg(sourceId.number);
            return ERR_FINDANIM;
        }
        if (const int err = AnimFrameHook(vm, sourceId, frame - 1, 0, &f); err != 0) return err;
        if (f.owned) decoded.Take(f.bitmap, f.mask, f.alpha);
        bitmap = f.bitmap;
        mask = f.mask;
        alpha = f.alpha;
        width = f.width;
        height = f.height;
        key = uint32_t(f.transparentColour);
        break;
    }
    default:
        // Sprites join with their library.
        return ERR_WRONGUSAGE;
    }
    vlBitMap* newBitmap = nullptr;
    vlPlane* newMask = nullptr;
    vlPlane* newAlpha = nullptr;
    // Only planes that the source has are requested. The offset is 0 except for a part layer, and
    // the copy's rows are exactly width pixels long, which is why width is also given as the row
    // length below.
    if (const int err = CopyBitmapSet(bitmap, mask, alpha, x, y, width, height, 0, &newBitmap,
                                      mask != nullptr ? &newMask : nullptr, alpha != nullptr ? &newAlpha : nullptr);
        err != 0)
        return err;
    if (const int err = AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, newBitmap, key,
                                            newMask, newAlpha, nullptr);
        err != 0) {
        FreeVLBitMap(newBitmap);
        FreeMaskBitMap(newMask);
        FreeAlphaBitMap(newAlpha);
        return err;
    }
    return PushNewBrush(vm, newId, id);
}

}  // namespace

// Takes the type, the source, the new id and the frame. The display is checked before the source
// argument is read, because a layer can be resolved only when layers are on.
int ConvertToBrushCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const int32_t type = IntArg(vm, 1);
    if (type == VL_OBJ_LAYER && !LayersOnCurrentDisplay()) return ERR_NOLAYERS;
    const vlObjectId source = SourceArg(vm, 2, type);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 3);
    const int32_t frame = TruncInt32NaNMin(OptNumber(vm, 4, 1));
    return ConvertToBrushCore(vm, type, source, newId, frame);
}

// Does the same as ConvertToBrushCmd with the new id as first argument. The result is a full copy
// too, so later changes to the source do not reach it.
int GetBrushLinkCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t type = IntArg(vm, 2);
    if (type == VL_OBJ_LAYER && !LayersOnCurrentDisplay()) return ERR_NOLAYERS;
    const vlObjectId source = SourceArg(vm, 3, type);
    const int32_t frame = TruncInt32NaNMin(OptNumber(vm, 4, 1));
    return ConvertToBrushCore(vm, type, source, newId, frame);
}

// Copies a brush and settles whether the copy is a hardware one. Without a table it follows the
// source. With a table, a hardware source refuses hardware = 0 and otherwise gives a hardware
// copy, while a software source gives one only when the field is above 0.
int CopyBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 2);
    int32_t hardwareKey = -1;
    const bool withTable = vmGetTop(vm) == 3;
    if (withTable) {
        CheckTable(vm, 3);
        GetTableIntField(vm, 3, "hardware", &hardwareKey, nullptr);
    }
    vlBrush* source = nullptr;
    if (const int err = FindBrush(vm, sourceId, &source, VL_FINDBRUSH_HARDWARE); err != 0) return err;
    // This must come before ReplaceBrushId, since source already points at the brush and would be
    // left dangling if its own id were replaced.
    if (!newId.automatic && vlObjectId{newId.number, nullptr} == sourceId) return ERR_WRONGUSAGE;
    int hardware = 0;
    if (!withTable) {
        hardware = source->hardware ? 1 : 0;
    } else if (source->hardware) {
        if (hardwareKey == 0) return ERR_WRONGUSAGE;
        hardware = 1;
    } else {
        hardware = hardwareKey > 0 ? 1 : 0;
    }
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    if (const int err = DuplicateBrush(vm, source, &id, hardware); err != 0) return err;
    return PushNewBrush(vm, newId, id);
}

namespace {

// Makes a new brush of one solid colour whose alpha plane carries the blurred shape of the source,
// enlarged by the radius on each side. A border around a source with neither mask nor alpha gets
// no alpha plane and is a plain filled rectangle; a shadow gets one in every case.
int BorderOrShadow(vlState* vm, bool shadow) {
    CheckArgs(vm, 3, 5);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const vlObjectId sourceId = GetObjectIdArg(vm, 2);
    const uint32_t colour = static_cast<uint32_t>(CheckInteger(vm, 3));
    const double radius = OptNumber(vm, 4, 5.0);
    const double sigma = OptNumber(vm, 5, radius / 3.0);
    // Written as a negation so that a radius that is no number is refused too.
    if (!(radius >= 1.0)) return ERR_WRONGUSAGE;
    if (!newId.automatic && vlObjectId{newId.number, nullptr} == sourceId) return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    vlBrush* source = nullptr;
    if (const int err = FindBrush(vm, sourceId, &source, 0); err != 0) return err;
    // The enlarged brush must be a size a bitmap can have (the radius is
    // checked before it becomes an integer).
    if (radius > kMaxBitMapSize) return ERR_MEM;
    // The fraction is dropped for the size but kept for the blur: a radius of 5.9 enlarges a 100
    // by 50 source to 110 by 60. The 64-bit sums cannot overflow before the limit is checked.
    const int64_t r = int64_t(radius);
    const int64_t width64 = source->width + 2 * r, height64 = source->height + 2 * r;
    if (width64 > kMaxBitMapSize || height64 > kMaxBitMapSize) return ERR_MEM;
    const int32_t width = int32_t(width64), height = int32_t(height64);
    vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
    if (bitmap == nullptr) return ERR_MEM;
    RectFill(bitmap, 0, 0, width, height, colour & 0xFFFFFF);
    vlPlane* alpha = nullptr;
    if (shadow || source->mask != nullptr || source->alpha != nullptr) {
        // The colour's top byte counts transparency: 0x00 gives level 255 and 0x80 gives 127.
        const uint8_t level = uint8_t(255 - (colour >> 24));
        // The source's alpha goes before its mask, so the mask is passed only when there is no
        // alpha.
        alpha = MakeBlurredAlphaMask(source->alpha, source->alpha != nullptr ? nullptr : source->mask, 0, 0,
                                     source->width, source->height, level, shadow ? 0 : 1,
                                     !shadow && radius >= 4.0 && source->alpha != nullptr ? 1 : 0, radius, sigma);
        if (alpha == nullptr) {
            FreeVLBitMap(bitmap);
            return ERR_MEM;
        }
    }
    if (const int err = AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, bitmap, kNoKey,
                                            nullptr, alpha, nullptr);
        err != 0) {
        FreeVLBitMap(bitmap);
        FreeAlphaBitMap(alpha);
        return err;
    }
    return PushNewBrush(vm, newId, id);
}

}  // namespace

int CreateBorderBrushCmd(vlState* vm) { return BorderOrShadow(vm, false); }
int CreateShadowBrushCmd(vlState* vm) { return BorderOrShadow(vm, true); }

// Builds a brush from a table of ARGB numbers, read row by row from index 0. The plane argument
// decides whether the top byte feeds a mask, an alpha plane or nothing. The brush is created first
// and filled in place, so each later failure has to delete it again.
int RGBArrayToBrushCmd(vlState* vm) {
    CheckArgs(vm, 4, 6);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t width = IntArg(vm, 3), height = IntArg(vm, 4);
    const int32_t plane = TruncInt32NaNMin(OptNumber(vm, 5, -1));
    const int32_t invert = TruncInt32NaNMin(OptNumber(vm, 6, 0));
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    CheckTable(vm, 2);
    // The pixel count must be one a bitmap can have, so the index never
    // runs past what the table can hold.
    if (width > kMaxBitMapSize || height > kMaxBitMapSize) return ERR_MEM;
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    vlBrush* b = nullptr;
    if (const int err = CreateBrushObject(&id, width, height, 0, plane == VL_OBJ_MASK, plane == VL_OBJ_ALPHACHANNEL, 1,
                                          1, &b);
        err != 0)
        return err;
    auto drop = [&](int err) {
        DeleteBrush(vm, ObjectIdOf(b));
        return err;
    };
    vlBitMapLock lock{};
    if (!LockVLBitMap(b->bitmap, &lock)) return drop(ERR_LOCKBMAP);
    int64_t index = 0;
    for (int32_t y = 0; y < height; y++) {
        auto* row = static_cast<uint8_t*>(lock.base) + size_t(y) * size_t(lock.rowLength) * size_t(lock.bytesPerPixel);
        for (int32_t x = 0; x < width; x++, index++) {
            vmRawGetI(vm, 2, index);
            const int type = vmType(vm, -1);
            // A string is refused even if it reads as a number, and nil means that the table ended
            // too early. The bitmap is unlocked before drop deletes the brush that owns it.
            if (type != VL_TNUMBER) {
                vmSetTop(vm, -2);
                UnLockVLBitMap(&lock);
                return drop(type == VL_TNIL ? ERR_NOTENOUGHPIXELS : ERR_NUMCALLBACK);
            }
            // Colours with a high top byte exceed the signed range, so the conversion has to wrap:
            // 0xFF000000 keeps its bits and gives an alpha of 255.
            const uint32_t value = uint32_t(TruncInt32Wrapping(vmToNumber(vm, -1)));
            vmSetTop(vm, -2);
            const uint8_t rgb[3] = {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
            PutPixelRGB(row + size_t(x) * size_t(lock.bytesPerPixel), lock.format, rgb);
            uint32_t a = value >> 24;
            if (invert != 0) a = 255 - a;
            if (b->mask != nullptr) {
                // A mask has one bit per pixel, so any value but 0 sets it. A 0 leaves the bit as
                // the new brush had it. The inversion comes first, so with invert a top byte of
                // 255 leaves the bit alone.
                if (a != 0) WriteVLPixel(b->mask, x, y, MASKMODE_COPY, 1);
            } else if (b->alpha != nullptr) {
                b->alpha->memory[size_t(y) * size_t(b->alpha->bytesPerRow) + size_t(x)] = uint8_t(a);
            }
        }
    }
    UnLockVLBitMap(&lock);
    return PushNewBrush(vm, newId, id);
}

// Copies a rectangle of a screen, by default the whole default screen, into a new raster brush
// without mask or alpha.
int GrabDesktopCmd(vlState* vm) {
    CheckArgs(vm, 1, 2);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    vlhost::HostScreen* screen = DefaultScreen();
    std::string name;
    int32_t x = 0, y = 0, width = -1, height = -1;
    if (vmGetTop(vm) == 2) {
        CheckTable(vm, 2);
        ReadTextField(vm, 2, "pubscreen", &name);
        if (!name.empty() && !LookupPubScreen(name.c_str(), &screen)) {
            SetErrorString(name.c_str());
            return ERR_PUBSCREEN;
        }
        GetTableIntField(vm, 2, "x", &x, nullptr);
        GetTableIntField(vm, 2, "y", &y, nullptr);
        GetTableIntField(vm, 2, "width", &width, nullptr);
        GetTableIntField(vm, 2, "height", &height, nullptr);
    }
    const vlhost::HostScreenInfo info = vlhost::HostGetScreenInfo(screen);
    // A size of -1, given or by default, means that of the screen. With a screen 1920 wide, x =
    // 1800 and width = 300 leave 120, while x = 2000 leaves -80 and is refused below. The sums are
    // 64-bit so that a huge width cannot wrap past the test.
    if (width == -1) width = info.width;
    if (height == -1) height = info.height;
    if (x < 0 || y < 0) return ERR_WRONGUSAGE;
    if (int64_t{x} + width > info.width) width = info.width - x;
    if (int64_t{y} + height > info.height) height = info.height - y;
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    // The screen is read as it is seen, the player's windows included.
    ComposeAllDisplays(vm, 0);
    vlBitMap* bitmap = GrabScreenBitMap(x, y, width, height, 0, name.empty() ? nullptr : name.c_str());
    if (bitmap == nullptr) return ERR_MEM;
    if (const int err = AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, bitmap, kNoKey,
                                            nullptr, nullptr, nullptr);
        err != 0) {
        FreeVLBitMap(bitmap);
        return err;
    }
    return PushNewBrush(vm, newId, id);
}

// Replaces colours in the brush's own bitmap. The whole table is read before the brush is looked
// up and locked, so a bad entry fails with no pixel changed.
int ReplaceColorsCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    if (BrushSelectedAsOutput(id)) return ERR_MODIFYABR;
    CheckTable(vm, 2);
    // Pairs from index 0 until an old colour of -1 or none.
    std::basic_string<uint32_t> pairs;
    // An entry as a number: nil gives present false; another kind fails.
    auto entry = [&](int64_t index, bool* present, double* value) -> int {
        vmRawGetI(vm, 2, index);
        *present = vmType(vm, -1) != VL_TNIL;
        int err = 0;
        if (*present) *value = ToNumberCallback(vm, -1, &err);
        // The entry is popped on failure as well, so the stack stays level however the loop ends.
        vmSetTop(vm, -2);
        if (err == 0) return 0;
        SetErrorString("colortable");
        return ERR_NUMTABLEARG;
    };
    // Entries 0 and 1 form the first pair, 2 and 3 the next. The table 0xFF0000, 0x00FF00, -1
    // gives one pair, red to green. An old colour without a replacement is an error, not an end.
    for (int64_t i = 0;; i += 2) {
        bool present = false;
        double old = -1, replacement = 0;
        if (const int err = entry(i, &present, &old); err != 0) return err;
        if (!present || old == -1) break;
        if (const int err = entry(i + 1, &present, &replacement); err != 0) return err;
        if (!present) return ERR_WRONGUSAGE;
        pairs.push_back(uint32_t(TruncInt32Wrapping(old)));
        pairs.push_back(uint32_t(TruncInt32Wrapping(replacement)));
    }
    // With nothing to replace the command succeeds without looking the brush up.
    if (pairs.empty()) return 0;
    vlBrush* b = nullptr;
    if (const int err = FindBrushToModify(vm, id, &b, true, true); err != 0) return err;
    vlBitMapLock lock{};
    if (!LockVLBitMap(b->bitmap, &lock)) return ERR_LOCKBMAP;
    // Converting the pairs to the bitmap's pixel format once lets the loops compare raw pixels.
    // The end mark is added afterwards so that it is not converted as a colour; the replace
    // functions get no count and need it to find the end.
    for (uint32_t& colour : pairs) colour = ColorToPixel(colour, lock.format);
    pairs.push_back(0xFFFFFFFFu);
    switch (lock.bytesPerPixel) {
    case 4: {
        // The comparison leaves the alpha byte out: the top byte of the
        // pixel value for ARGB32 and ABGR32, the bottom one otherwise.
        const bool alphaHigh = lock.format == PIXFMT_ARGB32 || lock.format == PIXFMT_ABGR32;
        ReplaceColors32(b->width, b->height, pairs.data(), lock.base, lock.rowLength,
                        alphaHigh ? 0x00FFFFFFu : 0xFFFFFF00u);
        break;
    }
    case 3: ReplaceColors24(b->width, b->height, pairs.data(), lock.base, lock.rowLength); break;
    case 2: ReplaceColors16(b->width, b->height, pairs.data(), lock.base, lock.rowLength); break;
    default: break;
    }
    UnLockVLBitMap(&lock);
    return 0;
}
