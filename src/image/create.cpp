/*
 * Paints a gradient or a tiled brush into a new bitmap and registers it as a brush or a BGPic.
 * Both creators take the same steps: read the arguments, refuse bad sizes, clear the target id
 * with ReplaceId, allocate and paint the bitmap, then hand it to AddResult, which cleans up if
 * registering fails. The order matters, because ReplaceId may free an existing object. A BGPic is
 * also given a vlBGPicFill that describes how it was painted; a brush is registered without one.
 */
#include "image/create.h"

#include "core/fields.h"
#include "display/display.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/brushcmds.h"
#include "image/fill.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// The size arguments of the BGPic forms default to the current BGPic's
// second size.
int32_t SizeArg(vlState* vm, int n, int32_t def) {
    // With no current BGPic the callers pass 0 as the default, so leaving the size out then ends
    // in ERR_BADDIMENSIONS.
    return vmGetTop(vm) >= n ? IntArg(vm, n) : def;
}

// The new object's id: for a brush the brush of an explicit id is freed,
// for a BGPic the BGPic.
int ReplaceId(vlState* vm, int makeBrush, vlNewObjectId newId, vlObjectId* id) {
    // An automatic BGPic id can go through ReplaceBrushId as well, because that case only makes an
    // id and frees nothing.
    if (makeBrush || newId.automatic) return ReplaceBrushId(vm, newId, id);
    *id = {newId.number, nullptr};
    return FreeBGPicById(vm, *id, 0);
}

// Adds the new bitmap as a raster brush or as a re-renderable BGPic with
// the fill, and returns the command's result; on failure the bitmap (and
// the fill's texture copy) is freed.
int AddResult(vlState* vm, int makeBrush, vlNewObjectId newId, vlObjectId id, int32_t width, int32_t height,
              vlBitMap* bitmap, const vlBGPicFill& fill) {
    const int err = makeBrush ? AddBrushFromBitmaps(&id, VL_BRUSH_RASTER, width, height, width, 0, nullptr, bitmap,
                                                    0xFFFFFFFFu, nullptr, nullptr, nullptr)
                              : AddBGPicRecord(&id, VL_BGPIC_RERENDERABLE, width, height, width, nullptr, bitmap,
                                               nullptr, -1, nullptr, nullptr, &fill, nullptr);
    if (err != 0) {
        FreeVLBitMap(bitmap);
        // Only a textured BGPic sets textureBitmap; for a gradient or a brush it is still null
        // from the empty initialiser.
        if (fill.textureBitmap != nullptr) FreeVLBitMap(fill.textureBitmap);
        return err;
    }
    return PushNewBrush(vm, newId, id);
}

}  // namespace

int ParseGradientArgs(vlState* vm, int n, vlGradient* g) {
    // The caller passes the requested style in g->type. It is held here across
    // InitGradientDefaults, so the defaults cannot replace it.
    const int32_t style = g->type;
    InitGradientDefaults(g);
    g->type = style;
    // Styles 0 and 1 fix the angle themselves, so an angle argument is passed over: style 1 with
    // an angle of 45 still gives 90.
    if (style == 0 || style == 1) {
        g->type = LINEAR;
        g->angle = style == 0 ? 0 : 90;
    } else if (style == LINEAR || style == CONICAL) {
        g->angle = TruncInt32NaNMin(OptNumber(vm, n, 0));
    }
    if (vmGetTop(vm) > n) {
        CheckTable(vm, n + 1);
        return ParseGradientFields(vm, n + 1, g, "centerx", "centery", "balance", "border", "colors");
    }
    return 0;
}

int CreateGradientObject(vlState* vm, int makeBrush, const vlGradientArgs& args) {
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    vlGradient g{};
    g.type = IntArg(vm, args.style);
    g.startColor = static_cast<uint32_t>(CheckInteger(vm, args.startColor));
    g.endColor = static_cast<uint32_t>(CheckInteger(vm, args.endColor));
    const int32_t width = SizeArg(vm, args.width, CurrentBGPic != nullptr ? CurrentBGPic->secondWidth : 0);
    const int32_t height = SizeArg(vm, args.height, CurrentBGPic != nullptr ? CurrentBGPic->secondHeight : 0);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Parsing can still fail, so it is finished before ReplaceId frees the object under the
    // requested id.
    if (const int err = ParseGradientArgs(vm, args.angle, &g); err != 0) return err;
    vlObjectId id{};
    if (const int err = ReplaceId(vm, makeBrush, newId, &id); err != 0) return err;
    vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
    if (bitmap == nullptr) return ERR_MEM;
    DrawGradient(bitmap, 0, 0, width, height, &g);
    vlBGPicFill fill{};
    fill.style = FILLGRADIENT;
    fill.gradient = g;
    fill.fillOnly = 1;
    return AddResult(vm, makeBrush, newId, id, width, height, bitmap, fill);
}

int CreateTexturedImage(vlState* vm, int makeBrush) {
    const vlNewObjectId newId = GetNewObjectIdArg(vm, 1);
    const vlObjectId textureId = GetObjectIdArg(vm, 2);
    const int32_t width = SizeArg(vm, 3, CurrentBGPic != nullptr ? CurrentBGPic->secondWidth : 0);
    const int32_t height = SizeArg(vm, 4, CurrentBGPic != nullptr ? CurrentBGPic->secondHeight : 0);
    const int32_t textureX = TruncInt32NaNMin(OptNumber(vm, 5, 0));
    const int32_t textureY = TruncInt32NaNMin(OptNumber(vm, 6, 0));
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // ReplaceId would free the texture brush before it is read if a new brush took the same id. A
    // BGPic may share the number, because then ReplaceId frees a BGPic and not a brush.
    if (makeBrush && !newId.automatic && vlObjectId{newId.number, nullptr} == textureId) return ERR_WRONGUSAGE;
    vlObjectId id{};
    if (const int err = ReplaceId(vm, makeBrush, newId, &id); err != 0) return err;
    vlBrush* texture = nullptr;
    if (const int err = FindBrush(vm, textureId, &texture, 0); err != 0) return err;
    vlBitMap* bitmap = AllocVLBitMapPlain(width, height);
    if (bitmap == nullptr) return ERR_MEM;
    TileTexture(bitmap, 0, 0, width, height, texture->bitmap, textureX, textureY, texture->width, texture->height, 0,
                0);
    vlBGPicFill fill{};
    if (!makeBrush) {
        // The BGPic keeps its own copy of the texture to draw itself again.
        fill.style = FILLTEXTURE;
        fill.textureBrush = textureId;
        fill.textureX = textureX;
        fill.textureY = textureY;
        fill.textureWidth = texture->width;
        fill.textureHeight = texture->height;
        fill.fillOnly = 1;
        // The copy covers the whole texture, not just the part that was tiled. If it fails, the
        // painted bitmap must be freed here, since AddResult is not reached.
        if (const int err = CopyBitmapSet(texture->bitmap, nullptr, nullptr, 0, 0, texture->width, texture->height, 0,
                                          &fill.textureBitmap, nullptr, nullptr);
            err != 0) {
            FreeVLBitMap(bitmap);
            return err;
        }
    }
    return AddResult(vm, makeBrush, newId, id, width, height, bitmap, fill);
}
