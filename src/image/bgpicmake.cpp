// The commands that make BGPics: from image files, plain colours, tiled
// textures, gradients and brushes, and the way back from a BGPic to a
// brush.

#include <string>

#include "core/errors.h"
#include "core/fields.h"
#include "core/linkedfiles.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "image/create.h"
#include "image/fill.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

constexpr int32_t kPaletteEntries = 256;

// The id of a new BGPic: automatic for nil, else the number, whose BGPic is
// freed first (without report).
int ReplaceBGPicId(vlState* vm, vlNewObjectId newId, vlObjectId* id) {
    if (newId.automatic) {
        *id = AutomaticObjectId();
        return 0;
    }
    *id = {newId.number, nullptr};
    // An error in freeing the old BGPic goes back to the command, which then stops before it makes
    // anything new.
    return FreeBGPicById(vm, *id, 0);
}

// The values here hold for a call without an options table. A transparency of -1 means no key
// colour.
struct LoadOptions {
    int32_t transparency = -1;
    int32_t loadAlpha = 0;
    int32_t scaleWidth = 0, scaleHeight = 0;
    int32_t smooth = 0;
    vlBGPicFill fill{};
};

// Reads the options into o. Only the fields of the chosen fill style are looked at, so a
// texturebrush given together with FILLCOLOR has no effect, and a style outside the four cases
// ends the command with ERR_WRONGUSAGE.
int ReadLoadOptions(vlState* vm, int table, LoadOptions* o) {
    GetTableIntField(vm, table, "transparency", &o->transparency, nullptr);
    GetTableIntField(vm, table, "loadalpha", &o->loadAlpha, nullptr);
    GetTableIntOrPercentField(vm, table, "scalewidth", 1, &o->scaleWidth, nullptr);
    GetTableIntOrPercentField(vm, table, "scaleheight", 1, &o->scaleHeight, nullptr);
    GetTableIntField(vm, table, "smoothscale", &o->smooth, nullptr);
    vlBGPicFill& fill = o->fill;
    GetTableIntField(vm, table, "fillstyle", &fill.style, nullptr);
    switch (fill.style) {
    case FILLNONE: return 0;
    case FILLCOLOR: GetTableUIntField(vm, table, "fillcolor", &fill.color, nullptr); return 0;
    case FILLGRADIENT: return ParseGradientTags(vm, table, &fill.gradient);
    case FILLTEXTURE:
        GetTableIdField(vm, table, "texturebrush", &fill.textureBrush, nullptr);
        GetTableIntField(vm, table, "texturex", &fill.textureX, nullptr);
        GetTableIntField(vm, table, "texturey", &fill.textureY, nullptr);
        return 0;
    default: return ERR_WRONGUSAGE;
    }
}

// The palette table at index: up to 256 colours from index 0, ending after
// an entry -1 (kept); absent entries are 0. *out is a 256-word block.
int ReadPaletteTable(vlState* vm, int table, uint32_t** out) {
    *out = static_cast<uint32_t*>(AllocMemoryArray(kPaletteEntries, sizeof(uint32_t), 1));
    if (*out == nullptr) return ERR_MEM;
    for (int32_t i = 0; i < kPaletteEntries; i++) {
        vmRawGetI(vm, table, i);
        const int type = vmType(vm, -1);
        double value = 0.0;
        if (type == VL_TNUMBER) {
            value = vmToNumber(vm, -1);
        } else if (type != VL_TNIL) {
            // The value is popped and the block freed before the error goes out. Clearing *out
            // matters because it is the caller's image.palette, which the destructor of Loaded
            // would otherwise free a second time.
            vmSetTop(vm, -2);
            FreeMemory(*out);
            *out = nullptr;
            SetErrorString("palette");
            return ERR_NUMTABLEARG;
        }
        vmSetTop(vm, -2);
        const int32_t colour = TruncInt32NaNMin(value);
        (*out)[i] = uint32_t(colour);
        // The entry is stored before the test. With colours at 0 and 1 and -1 at 2, three words
        // are written, the last 0xFFFFFFFF, and the loop ends.
        if (colour == -1) break;
    }
    return 0;
}

// What a load produced, released on every way out unless taken.
struct Loaded {
    vlImageHandle* source = nullptr;
    vlPlane* alpha = nullptr;
    uint32_t* palette = nullptr;  // the palette handed to the loader
    uint32_t* picturePalette = nullptr;
    vlBitMap* bitmap = nullptr;
    vlPlane* mask = nullptr;
    vlBitMap* texture = nullptr;  // the fill's texture copy
    // The new record took everything over.
    void Release() {
        // The palette is not cleared: no record receives it, so the destructor still has to free
        // it after a successful load.
        source = nullptr;
        alpha = nullptr;
        picturePalette = nullptr;
        bitmap = nullptr;
        mask = nullptr;
        texture = nullptr;
    }
    ~Loaded() {
        if (source != nullptr) ReleaseImageHandle(source);
        FreeAlphaBitMap(alpha);
        FreeMemory(palette);
        FreeMemory(picturePalette);
        if (bitmap != nullptr) FreeVLBitMap(bitmap);
        FreeMaskBitMap(mask);
        if (texture != nullptr) FreeVLBitMap(texture);
    }
};

// Pushes the handle of an automatically numbered BGPic.
int PushNewBGPic(vlState* vm, vlNewObjectId newId, vlObjectId id) {
    // The result is the number of values left for the script: none for a numbered BGPic, whose id
    // the script chose itself, one for an automatic id.
    if (!newId.automatic) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

// A copy of the planes the set has (none for the ones it lacks).
int CopyPresentPlanes(const vlImageSet& set, int32_t width, int32_t height, vlImageSet* copy) {
    *copy = {};
    // A plane the set lacks is not asked for, so its pointer in copy stays null from the reset
    // above.
    return CopyBitmapSet(set.bitmap, set.mask, set.alpha, 0, 0, width, height, 0, &copy->bitmap,
                         set.mask != nullptr ? &copy->mask : nullptr, set.alpha != nullptr ? &copy->alpha : nullptr);
}

void FreePlanes(vlImageSet& set) {
    if (set.bitmap != nullptr) FreeVLBitMap(set.bitmap);
    FreeMaskBitMap(set.mask);
    FreeAlphaBitMap(set.alpha);
    set = {};
}

}  // namespace

// Loads a file as a BGPic. With three arguments the third is an options table or the transparent
// colour; with four, the fourth is the palette and the options keep their defaults. The old BGPic
// goes, the image is loaded, and then either the source alone or finished bitmaps enter the
// record.
int LoadBGPicCmd(vlState* vm) {
    CheckArgs(vm, 2, 4);
    const int top = vmGetTop(vm);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const std::string file = ResolveFileArg(vm, 2, 0, nullptr);
    LoadOptions o;
    Loaded image;
    if (top == 3) {
        if (vmType(vm, 3) == VL_TTABLE) {
            if (const int err = ReadLoadOptions(vm, 3, &o); err != 0) return err;
        } else {
            o.transparency = CheckInteger(vm, 3);
        }
    } else if (top == 4) {
        CheckTable(vm, 4);
        if (const int err = ReadPaletteTable(vm, 4, &image.palette); err != 0) return err;
    }
    vlObjectId id{};
    // The arguments have been read by now, so one that cannot be read leaves the old BGPic in
    // place. If the load below fails, the number is left without a picture.
    if (const int err = ReplaceBGPicId(vm, newId, &id); err != 0) return err;
    PrintProgressMessage("Loading background picture %s", file.c_str(), 1);
    if (o.loadAlpha != 0 && o.transparency != -1) return ERR_MASKNALPHA;

    int32_t key = -1, width = 0, height = 0, rowLength = 0, alphaFlag = 0, vector = 0;
    if (const int err = LoadImageHandle(file.c_str(), image.palette, -1, 0, o.loadAlpha != 0 ? 2 : 0, o.scaleWidth,
                                        o.scaleHeight, o.smooth, &image.source, &image.alpha, &image.picturePalette,
                                        &key, &width, &height, &rowLength, &alphaFlag, &vector);
        err != 0)
        return err;
    // A key the loader reports wins over the transparency option. For an image without one and
    // transparency 0xFF0000, key becomes 16711680; a vector image loses it again on the next line
    // and goes on with -1.
    if (key == -1) key = o.transparency;
    if (vector) key = -1;
    const int32_t kind = vector ? VL_BGPIC_RERENDERABLE : VL_BGPIC_RASTER;

    if (AppletStartedFlag != 0) {
        // While the applet's objects are made: the bitmaps come when the
        // first display opens.
        if (const int err = AddBGPicRecord(&id, kind, width, height, rowLength, image.source, nullptr,
                                           image.picturePalette, key, nullptr, image.alpha, &o.fill, nullptr);
            err != 0)
            return err;
        image.Release();
        PrintDone();
        return PushNewBGPic(vm, newId, id);
    }

    // A raster image is let go of below: its pixels are spent.
    if (const int err = MakeImageFromARGB(vm, GetImagePixels(image.source), &o.fill, key, width, height, rowLength,
                                          &image.bitmap, &image.mask, &image.alpha,
                                          !vector && SpendableImagePixels(image.source) != nullptr);
        err != 0)
        return err;
    // The fill brings back a texture copy; holding it in image frees it if the record cannot be
    // made.
    image.texture = o.fill.textureBitmap;
    if (!vector) {
        ReleaseImageHandle(image.source);
        // Cleared so that the destructor does not release it twice and the raster record below
        // gets a null source.
        image.source = nullptr;
    }
    if (const int err = AddBGPicRecord(&id, kind, width, height, rowLength, image.source, image.bitmap,
                                       image.picturePalette, key, image.mask, image.alpha, &o.fill, nullptr);
        err != 0)
        return err;
    image.Release();
    PrintDone();
    return PushNewBGPic(vm, newId, id);
}

int CreateBGPicCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const int32_t width = CheckInteger(vm, 2);
    const int32_t height = CheckInteger(vm, 3);
    const uint32_t colour = static_cast<uint32_t>(OptInteger(vm, 4, 0));
    // Tested before ReplaceBGPicId, so a size such as 0 by 100 leaves the old BGPic untouched.
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = ReplaceBGPicId(vm, newId, &id); err != 0) return err;
    if (const int err = CreatePlainBGPic(&id, width, height, colour, nullptr); err != 0) return err;
    return PushNewBGPic(vm, newId, id);
}

// Makes a one-colour BGPic and also stores the colour as its fill. On success the bitmap belongs
// to the record; on failure it is freed here, and the caller has nothing to clean up.
int CreatePlainBGPic(vlObjectId* id, int32_t width, int32_t height, uint32_t colour, vlBGPic** out) {
    vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
    if (bitmap == nullptr) return ERR_MEM;
    RectFill(bitmap, 0, 0, width, height, colour);
    vlBGPicFill fill{};
    fill.style = FILLCOLOR;
    fill.color = colour;
    fill.fillOnly = 1;
    if (const int err = AddBGPicRecord(id, VL_BGPIC_RASTER, width, height, width, nullptr, bitmap, nullptr, -1, nullptr,
                                       nullptr, &fill, out);
        err != 0) {
        FreeVLBitMap(bitmap);
        return err;
    }
    return 0;
}

int CreateTexturedBGPicCmd(vlState* vm) {
    CheckArgs(vm, 2, 6);
    return CreateTexturedImage(vm, 0);
}

int CreateGradientBGPicCmd(vlState* vm) {
    CheckArgs(vm, 4, 8);
    return CreateGradientObject(vm, 0, vlGradientArgs{5, 6, 2, 3, 4, 7});
}

// Copies the brush's planes into a new BGPic. A vector brush also shares its source, so that the
// BGPic can be rendered again at other sizes.
int BrushToBGPicCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId brushId = GetObjectIdArg(vm, 1);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 2);
    vlBrush* brush = nullptr;
    if (const int err = FindBrush(vm, brushId, &brush, 0); err != 0) return err;
    // A vector brush that was resized is refused before the old BGPic is freed, so the refusal
    // changes nothing.
    if (brush->imageType == VL_BRUSH_VECTOR && brush->vectorResized != 0) return ERR_TFVBRUSHBGPIC;
    vlObjectId id{};
    if (const int err = ReplaceBGPicId(vm, newId, &id); err != 0) return err;
    // Freeing the BGPic cannot free the brush, but look it up again all the same.
    if (const int err = FindBrush(vm, brushId, &brush, 0); err != 0) return err;
    vlImageSet copy{};
    if (const int err =
            CopyPresentPlanes({brush->bitmap, brush->mask, brush->alpha}, brush->width, brush->height, &copy);
        err != 0)
        return err;
    const bool vector = brush->imageType == VL_BRUSH_VECTOR;
    vlImageHandle* source = vector ? brush->source : nullptr;
    // The two records mark a missing key differently, 0xFFFFFFFF in the brush and -1 in the BGPic.
    // A key of 0x00FF00 goes over as 65280.
    const int32_t key = brush->keyColor == 0xFFFFFFFFu ? -1 : int32_t(brush->keyColor);
    if (const int err = AddBGPicRecord(&id, vector ? VL_BGPIC_RERENDERABLE : VL_BGPIC_RASTER, brush->width,
                                       brush->height, brush->width, source, copy.bitmap, nullptr, key, copy.mask,
                                       copy.alpha, nullptr, nullptr);
        err != 0) {
        FreePlanes(copy);
        return err;
    }
    // The brush keeps its own reference, so the BGPic needs one more. Taking it after the record
    // exists means the failure path has none to give back.
    if (source != nullptr) RetainImageHandle(source);
    return PushNewBGPic(vm, newId, id);
}

// The brush gets copies of the planes at the BGPic's own size, b->second, and not of the displayed
// set, which ApplyDisplayScaleToBGPic replaces for a scaled display.
int BGPicToBrushCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId bgpicId = GetObjectIdArg(vm, 1);
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 2);
    vlBGPic* b = nullptr;
    if (const int err = FindBGPic(vm, bgpicId, &b, 0); err != 0) return err;
    // A rerenderable picture is accepted only at its unscaled size: 640 by 480 scaled to 320 by
    // 240 is refused, while a raster picture scaled like that goes through and is copied as
    // scaled.
    if (b->kind == VL_BGPIC_RERENDERABLE &&
        (b->secondWidth != b->unscaledWidth || b->secondHeight != b->unscaledHeight))
        return ERR_TFVBGPICBRUSH;
    // Without a source there is nothing to render from, so such a BGPic becomes a raster brush.
    const bool vector = b->kind == VL_BGPIC_RERENDERABLE && b->source != nullptr;
    vlObjectId id{};
    if (const int err = ReplaceBrushId(vm, newId, &id); err != 0) return err;
    vlImageSet copy{};
    if (const int err = CopyPresentPlanes(b->second, b->secondWidth, b->secondHeight, &copy); err != 0) return err;
    vlImageHandle* source = vector ? b->source : nullptr;
    const uint32_t key = b->keyColor == -1 ? 0xFFFFFFFFu : uint32_t(b->keyColor);
    if (const int err = AddBrushFromBitmaps(&id, vector ? VL_BRUSH_VECTOR : VL_BRUSH_RASTER, b->secondWidth,
                                            b->secondHeight, b->secondWidth, 0, source, copy.bitmap, key, copy.mask,
                                            copy.alpha, nullptr);
        err != 0) {
        FreePlanes(copy);
        return err;
    }
    if (source != nullptr) RetainImageHandle(source);
    return PushNewBrush(vm, newId, id);
}
