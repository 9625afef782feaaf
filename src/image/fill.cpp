/*
 * Reads gradient settings from script tables, draws gradients and tiled textures, and builds an
 * image from ARGB pixels laid over a fill. Parsing sets defaults first and then overwrites them
 * with the fields found, so the order of these steps matters. MakeImageFromARGB brings the drawing
 * parts together: it paints the fill into a new bitmap with DrawGradient, TileTexture or RectFill
 * and blends the picture over it. A texture is copied once into the vlBGPicFill by TakeTextureCopy
 * and reused from there.
 */
#include "image/fill.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/fields.h"
#include "pixel/bitmapset.h"
#include "platform/bitmap.h"
#include "platform/output.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// A stack index that stays valid while values are pushed.
int Absolute(vlState* vm, int index) {
    // With three values on the stack, -1 becomes 3 - 1 + 1 = 3. Indices at or below
    // VL_REGISTRYINDEX are not stack positions and pass unchanged.
    return index < 0 && index > VL_REGISTRYINDEX ? vmGetTop(vm) + index + 1 : index;
}

// A fraction field of 0..1; absent leaves *out.
int ReadFraction(vlState* vm, int table, const char* key, double* out) {
    double v = *out;
    if (GetTableNumberField(vm, table, key, &v, nullptr) == 0) return 0;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(v >= 0.0 && v <= 1.0)) return ERR_WRONGUSAGE;
    *out = v;
    return 0;
}

// Reads one list element as a number. A nil element is no error: *present becomes false and *out
// keeps its value, which ReadColorList uses to find the end of the list.
int NumberAt(vlState* vm, int list, int index, const char* key, double* out, bool* present) {
    vmRawGetI(vm, list, index);
    *present = vmType(vm, -1) != VL_TNIL;
    int err = 0;
    if (*present) *out = ToNumberCallback(vm, -1, &err);
    // The value is popped before the error is looked at, so the stack has the same height on both
    // returns.
    vmSetTop(vm, -2);
    if (err != 0) {
        SetErrorString(key);
        return ERR_NUMTABLEARG;
    }
    return 0;
}

// Reads a flat list of colour and position pairs that starts at index 0. A list red, 0.0, blue,
// 1.0 is read at indices 0 and 1, then 2 and 3, and the nil at 4 ends it. A colour without a
// position is an error. When an error is returned, colorCount is unchanged but entries of colors
// may already be overwritten.
int ReadColorList(vlState* vm, int list, vlGradient* g, const char* key) {
    int32_t count = 0;
    for (;;) {
        double colour = 0, position = 0;
        bool present = false;
        if (const int err = NumberAt(vm, list, 2 * count, key, &colour, &present); err != 0) return err;
        if (!present) break;
        // Tested only after a further colour was found: exactly VL_GRADIENT_MAXCOLORS pairs are
        // accepted, and one more stops here before it would be written past the array.
        if (count == VL_GRADIENT_MAXCOLORS) return ERR_INTERNAL;
        if (const int err = NumberAt(vm, list, 2 * count + 1, key, &position, &present); err != 0) return err;
        if (!present) return ERR_MISSINGPARAMTR;
        if (!(position >= 0.0 && position <= 1.0)) return ERR_WRONGUSAGE;
        g->colors[count].color = static_cast<uint32_t>(TruncInt32Wrapping(colour));
        g->colors[count].position = position;
        count++;
    }
    // One colour alone makes no gradient. An empty list is accepted and sets the count to 0.
    if (count == 1) return ERR_WRONGUSAGE;
    g->colorCount = count;
    return 0;
}

}  // namespace

void InitGradientDefaults(vlGradient* gradient) {
    gradient->type = LINEAR;
    gradient->centerX = 0.5;
    gradient->centerY = 0.5;
    gradient->balance = 0.5;
    gradient->border = 0.0;
}

int ParseGradientFields(vlState* vm, int tableIndex, vlGradient* g, const char* centerXKey, const char* centerYKey,
                        const char* balanceKey, const char* borderKey, const char* colorsKey) {
    // The index is made absolute before anything is pushed; a negative one would point at another
    // value afterwards.
    const int table = Absolute(vm, tableIndex);
    // For other gradient types these four fields are neither read nor checked, so the record keeps
    // what it had.
    if (g->type == RADIAL || g->type == CONICAL) {
        for (auto [key, field] : {std::pair{centerXKey, &g->centerX}, std::pair{centerYKey, &g->centerY},
                                  std::pair{balanceKey, &g->balance}, std::pair{borderKey, &g->border}}) {
            if (const int err = ReadFraction(vm, table, key, field); err != 0) return err;
        }
    }
    vmPushString(vm, colorsKey);
    vmGetTable(vm, table);
    int err = 0;
    if (vmType(vm, -1) == VL_TTABLE) {
        // The list is the top value, and its positive index is passed because ReadColorList pushes
        // elements above it.
        err = ReadColorList(vm, vmGetTop(vm), g, colorsKey);
    } else if (vmType(vm, -1) != VL_TNIL) {
        SetErrorString(colorsKey);
        err = ERR_TABEXPECTED2;
    }
    // Drops the one value vmGetTable left in place of the key, whichever branch was taken.
    vmSetTop(vm, -2);
    return err;
}

namespace {

// The same nine names that ParseGradientTags reads; a key added in one place has to be added in
// the other.
const char* const kGradientKeyNames[] = {
    "gradientstyle",   "gradientstartcolor", "gradientendcolor", "gradientangle", "gradientcenterx",
    "gradientcentery", "gradientbalance",    "gradientborder",   "gradientcolors",
};

}  // namespace

const vlKeyList GradientKeys = KeyList(kGradientKeyNames);

int ParseGradientTags(vlState* vm, int tableIndex, vlGradient* g) {
    const int table = Absolute(vm, tableIndex);
    // The defaults come first because absent keys leave their fields alone. They do not cover
    // startColor, endColor and angle, so the caller has to set these beforehand.
    InitGradientDefaults(g);
    // The style has to be read before ParseGradientFields, which decides by g->type whether the
    // centre, balance and border apply.
    GetTableIntField(vm, table, "gradientstyle", &g->type, nullptr);
    GetTableUIntField(vm, table, "gradientstartcolor", &g->startColor, nullptr);
    GetTableUIntField(vm, table, "gradientendcolor", &g->endColor, nullptr);
    GetTableIntField(vm, table, "gradientangle", &g->angle, nullptr);
    return ParseGradientFields(vm, table, g, "gradientcenterx", "gradientcentery", "gradientbalance",
                               "gradientborder", "gradientcolors");
}

namespace {

void DrawGradientOver(void* pixels, int32_t bytesPerPixel, vlPixelFormat format, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t rowLength, const vlGradient* g) {
    vlGradientParams p{pixels, bytesPerPixel, format, x, y, width, height, rowLength, g};
    DrawGradientPixels(&p);
}

}  // namespace

void DrawGradient(vlBitMap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, const vlGradient* g) {
    if (bitmap == nullptr) {
        ShowMessage("ERROR! DRAWGRADIENT() CALLED WITH DST=NULL!\n");
        return;
    }
    if (width < 1 || height < 1) return;
    // The gradient's pixels are written without bounds: a rectangle that
    // reaches out of the bitmap is drawn apart at its full size, and its
    // part inside the bitmap copied.
    if (x < 0 || y < 0 || int64_t{x} + width > bitmap->width || int64_t{y} + height > bitmap->height) {
        vlBitMap* whole = AllocVLBitMapLike(bitmap, width, height);
        if (whole == nullptr) return;
        // The gradient is laid out over the full rectangle, so clipping does not squeeze it: at x
        // = -10 with width 50, its columns 10 to 49 land on 0 to 39 of the bitmap. The inner call
        // starts at 0, 0 in a bitmap of just this size and therefore does not come here again.
        DrawGradient(whole, 0, 0, width, height, g);
        BltBitMap(whole, 0, 0, bitmap, x, y, width, height);
        FreeVLBitMap(whole);
        return;
    }
    vlBitMapLock lock{};
    if (!LockVLBitMap(bitmap, &lock)) return;
    DrawGradientOver(lock.base, lock.bytesPerPixel, lock.format, x, y, width, height, lock.rowLength, g);
    UnLockVLBitMap(&lock);
}

// The rows must follow each other without padding, as width is also passed as the row length.
void DrawGradientARGB(uint32_t* pixels, int32_t width, int32_t height, const vlGradient* g) {
    // ARGB words in host memory.
    DrawGradientOver(pixels, 4, PIXFMT_BGRA32, 0, 0, width, height, width, g);
}

// Covers a rectangle with copies of the texture, starting offsetX, offsetY inside the first one.
// With pixelMode 0 both pointers are vlBitMaps; otherwise they are arrays of 32-bit pixels, the
// destination's rows being width pixels long and the texture's textureRowLength.
void TileTexture(void* dst, int32_t x, int32_t y, int32_t width, int32_t height, const void* texture, int32_t offsetX,
                 int32_t offsetY, int32_t textureWidth, int32_t textureHeight, int pixelMode,
                 int32_t textureRowLength) {
    if (dst == nullptr || texture == nullptr || textureWidth < 1 || textureHeight < 1 || width < 1 || height < 1)
        return;
    // For a width of 10, an offset of -3 becomes -3 + 10 = 7. An offset of -10 becomes 0 + 10 =
    // 10, which the next line brings back to 0.
    if (offsetX < 0) offsetX = offsetX % textureWidth + textureWidth;
    if (offsetX >= textureWidth) offsetX %= textureWidth;
    if (offsetY < 0) offsetY = offsetY % textureHeight + textureHeight;
    if (offsetY >= textureHeight) offsetY %= textureHeight;
    const int64_t right = int64_t{x} + width, bottom = int64_t{y} + height;
    // Two more than the whole tiles: one for a cut first tile and one for the rest at the end.
    // Width 100 with tiles of 30 gives 3 + 2 = 5, and offset 29 needs all of them: 1 + 30 + 30 +
    // 30 + 9.
    const int32_t rows = height / textureHeight + 2, columns = width / textureWidth + 2;
    int64_t ty = y;
    for (int32_t r = 0; r < rows && ty < bottom; r++) {
        // The offset applies to the first row of tiles only; later ones start at the texture's top
        // edge. The columns work the same way.
        const int32_t sy = r == 0 ? offsetY : 0;
        const int32_t tileH = static_cast<int32_t>(std::min<int64_t>(textureHeight - sy, bottom - ty));
        int64_t tx = x;
        for (int32_t c = 0; c < columns && tx < right; c++) {
            const int32_t sx = c == 0 ? offsetX : 0;
            // The last tile is cut at the right edge, the first one by its offset.
            const int32_t tileW = static_cast<int32_t>(std::min<int64_t>(textureWidth - sx, right - tx));
            if (tileW > 0 && tileH > 0) {
                if (pixelMode == 0) {
                    BltBitMap(static_cast<vlBitMap*>(const_cast<void*>(texture)), sx, sy, static_cast<vlBitMap*>(dst),
                              static_cast<int32_t>(tx), static_cast<int32_t>(ty), tileW, tileH);
                } else {
                    const auto* src = static_cast<const uint32_t*>(texture);
                    auto* out = static_cast<uint32_t*>(dst);
                    for (int32_t j = 0; j < tileH; j++) {
                        std::memcpy(out + (ty + j) * width + tx,
                                    src + static_cast<int64_t>(sy + j) * textureRowLength + sx,
                                    static_cast<size_t>(tileW) * sizeof(uint32_t));
                    }
                }
            }
            // Steps by what the tile covers from its starting column on, so the next one joins
            // without a gap.
            tx += textureWidth - sx;
        }
        ty += textureHeight - sy;
    }
}

// Gives the fill its own copy of the brush's picture, once: later calls return at the first line
// and do not look at the brush again.
int TakeTextureCopy(vlState* vm, vlBGPicFill* fill) {
    if (fill->textureBitmap != nullptr) return 0;
    vlBitMap* bitmap = nullptr;
    const uint32_t* argb = nullptr;
    int32_t rowLength = 0, width = 0, height = 0;
    if (const int err = GetTextureBrush(vm, fill->textureBrush, &bitmap, &argb, &rowLength, &width, &height); err != 0)
        return err;
    vlBitMap* copy = nullptr;
    if (const int err = CopyBitmapSet(bitmap, nullptr, nullptr, 0, 0, width, height, 0, &copy, nullptr, nullptr);
        err != 0)
        return err;
    // Stored only after both calls have succeeded, so a failed attempt leaves the fill as it was
    // and can be repeated.
    fill->textureBitmap = copy;
    fill->textureWidth = width;
    fill->textureHeight = height;
    return 0;
}

// Gives the picture alone, the picture blended over the fill, or with pixels null just the fill.
// Alone, *alpha stays as it is and *maskOut holds the key colour's mask, if there is one. Blended,
// the result is opaque: *alpha is freed and set to null, and *maskOut is null. On an error the
// outputs are not written and *alpha still belongs to the caller.
int MakeImageFromARGB(vlState* vm, const uint32_t* pixels, vlBGPicFill* fill, int32_t keyColor, int32_t width,
                      int32_t height, int32_t rowLength, vlBitMap** bitmapOut, vlPlane** maskOut, vlPlane** alpha,
                      bool spend) {
    vlBitMap* image = nullptr;
    vlPlane* mask = nullptr;
    if (pixels != nullptr) {
        // Only where nothing can fail once the pixels are read.
        const bool alone = fill == nullptr || fill->style == FILLNONE || (keyColor == -1 && *alpha == nullptr);
        // A key colour of -1 means none, and no mask is asked for. Without a key and without an
        // alpha plane the picture would hide the fill completely, so it counts as alone too.
        vlPlane** keyMask = keyColor != -1 ? &mask : nullptr;
        if (const int err = spend && alone ? CreateVLBitMapFromSpentRGB(const_cast<uint32_t*>(pixels), keyColor, width,
                                                                        height, rowLength, 0, &image, keyMask)
                                           : CreateVLBitMapFromRGB(pixels, keyColor, width, height, rowLength, 0,
                                                                   &image, keyMask);
            err != 0)
            return err;
        if (alone) {
            *bitmapOut = image;
            *maskOut = mask;
            return 0;
        }
    }
    // Releases the intermediate picture and its mask, on the failing exits below as well as after
    // the blend.
    auto dropImage = [&] {
        if (image != nullptr) FreeVLBitMap(image);
        FreeMaskBitMap(mask);
    };
    vlBitMap* result = AllocVLBitMapPlain(width, height);
    if (result == nullptr) {
        dropImage();
        return ERR_MEM;
    }
    // A null fill gets here only when pixels is null too, and then gives an image filled with
    // colour 0.
    const int32_t style = fill != nullptr ? fill->style : FILLCOLOR;
    if (style == FILLGRADIENT) {
        DrawGradient(result, 0, 0, width, height, &fill->gradient);
    } else if (style == FILLTEXTURE) {
        if (const int err = TakeTextureCopy(vm, fill); err != 0) {
            FreeVLBitMap(result);
            dropImage();
            return err;
        }
        // Mode 0 tiles from bitmap to bitmap and does not use the row length, hence the last 0.
        TileTexture(result, 0, 0, width, height, fill->textureBitmap, fill->textureX, fill->textureY,
                    fill->textureWidth, fill->textureHeight, 0, 0);
    } else {
        RectFill(result, 0, 0, width, height, fill != nullptr ? fill->color : 0);
    }
    if (image != nullptr) {
        // The alpha plane takes precedence: when there is one, the key colour's mask is not
        // applied.
        if (*alpha != nullptr) {
            BltAlphaBitMap(image, 0, 0, result, 0, 0, width, height, *alpha);
        } else {
            BltMask(image, 0, 0, result, 0, 0, width, height, mask);
        }
        // The plane's effect is now part of the result's pixels. Setting the caller's pointer to
        // null keeps the plane from being applied or freed a second time.
        FreeAlphaBitMap(*alpha);
        *alpha = nullptr;
    }
    dropImage();
    *bitmapOut = result;
    *maskOut = nullptr;
    return 0;
}
