// The draw-tag parser, the draw transform's sizes and transformed sets,
// and the effects of draw tags on an image drawn without layers.

#include "display/drawtags.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/textutil.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/layerfilters.h"
#include "image/bgpic.h"
#include "pixel/bitmapset.h"
#include "pixel/blit.h"
#include "pixel/effects.h"
#include "pixel/plane.h"
#include "pixel/scale.h"
#include "pixel/transform.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "plugins/imagehandle.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Turns a table of drawing options into a transform record and an effects record, then uses the
// two to size, transform, filter and fade a picture. ParseDrawTags can start from the two global
// default records here, reads the keys in a fixed order and has SetupTransformMatrix build the
// matrix. ComputeTransformedSize takes a matrix and gives position, size and, by mode, the new
// bitmap set; ApplyDrawContextEffects then handles filters and transparency when layers are off.
// InitDrawTagDefaults has to run before the first parse, because until then the default matrix and
// scale factors are zero. SetDrawTagsDefaultCmd puts a script's choices into the same defaults.
vlDrawTransform DefaultDrawTransform;
vlDrawTags DefaultDrawTags;

namespace {

// A number or a percentage of 255, truncated and clamped to 0..255.
bool ReadLevel(vlState* vm, int table, const char* key, int32_t* out) {
    double value = 0;
    // A missing key leaves *out as it was, so the level taken from the defaults stays in force. A
    // given "50%" is 127.5 and is stored as 127; 300 is stored as 255.
    if (!GetTableNumberOrPercentField(vm, table, key, 255.0, 0, &value, nullptr, nullptr)) return false;
    *out = std::clamp(TruncInt32NaNZero(value), 0, 255);
    return true;
}

int32_t CountLayers(const vlBGPic* b) {
    if (b == nullptr) return 0;
    int32_t n = 0;
    // The node without a successor is the list's end marker and is not counted, so an empty list
    // gives 0.
    for (const vlMinNode* node = b->layers.head; node != nullptr && node->succ != nullptr; node = node->succ) n++;
    return n;
}

bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }
// Negative factors mirror the image and are left to the general transform: multiplying a width by
// them would give a negative size.
bool IsPureScale(const double m[4]) { return m[1] == 0.0 && m[2] == 0.0 && m[0] >= 0.0 && m[3] >= 0.0; }

}  // namespace

// Asks the transform for the bounding box first, then has the image drawn shifted by the box's top
// left corner, so that the result starts at (0, 0) with nothing cut off at negative coordinates.
int RenderVectorSet(vlImageHandle* source, const double matrix[4], int32_t w, int32_t h, vlBitMap** outBitmap,
                    vlPlane** outAlpha) {
    int32_t nw = 1, nh = 1;
    double minX = 0, minY = 0;
    GetTransformedBitmapBounds(matrix, w, h, &nw, &nh, &minX, &minY);
    // A strongly reduced image may round to nothing; the renderer is still asked for one pixel
    // each way.
    nw = std::max(nw, 1);
    nh = std::max(nh, 1);
    uint32_t* pixels = nullptr;
    int32_t rowLength = 0, alpha = 0;
    if (const int err = RerenderImageHandle(source, matrix, -minX, -minY, nw, nh, &pixels, &rowLength, &alpha);
        err != 0) {
        return err;
    }
    // Rows shorter than asked for cannot hold the rendering.
    if (rowLength < nw) return ERR_TFIMAGE;
    vlBitMap* bitmap = nullptr;
    if (const int err = CreateVLBitMapFromRGB(pixels, -1, nw, nh, rowLength, 0, &bitmap, nullptr); err != 0) {
        return err;
    }
    // Stays null for an opaque rendering, and *outAlpha is then set to null, which tells the
    // caller that no plane was made.
    vlPlane* plane = nullptr;
    if (alpha && outAlpha != nullptr) {
        plane = AllocAlphaBitMap(nw, nh, 0);
        if (plane == nullptr) {
            // The bitmap is not handed out yet, so it has to be freed here to leave nothing behind
            // on failure.
            FreeVLBitMap(bitmap);
            return ERR_MEM;
        }
        ExtractAlpha32(pixels, nw, nh, rowLength, plane->memory, plane->bytesPerRow);
    }
    if (outBitmap != nullptr) {
        *outBitmap = bitmap;
    } else {
        FreeVLBitMap(bitmap);
    }
    if (outAlpha != nullptr) *outAlpha = plane;
    return 0;
}

void InitDrawTagDefaults() {
    DefaultDrawTransform = vlDrawTransform{};
    DefaultDrawTransform.matrix[0] = DefaultDrawTransform.matrix[3] = 1.0;
    DefaultDrawTransform.scaleX = DefaultDrawTransform.scaleY = 1.0;
    DefaultDrawTags = vlDrawTags{};
    DefaultDrawTags.shadow.colour = 0x80000000u;
    DefaultDrawTags.shadow.size = 4;
    DefaultDrawTags.shadow.direction = SHDWSOUTHEAST;
    DefaultDrawTags.shadow.radius = 5.0;
    DefaultDrawTags.shadow.sigma = 5.0 / 3.0;
    DefaultDrawTags.border.size = 2;
    vlFilterSlot& tint = DefaultDrawTags.filters[VL_FILTER_TINT];
    tint.ints[0] = 0xFFFFFF;
    tint.ints[1] = 128;
}

void InitDrawStyle(vlDrawTransform* transform, vlDrawTags* tags) {
    if (transform != nullptr) *transform = DefaultDrawTransform;
    if (tags != nullptr) *tags = DefaultDrawTags;
}

void CopyDefaultDrawTransform(vlDrawTransform* transform) { *transform = DefaultDrawTransform; }

int HasActiveFilter(const vlFilterSlot* slots) {
    for (int i = 0; i < VL_FILTER_SLOTS; i++) {
        if (slots[i].active) return 1;
    }
    return 0;
}

bool ShadowSettingsValid(int32_t size, double radius, double sigma) {
    // Each test has to hold for the settings to pass, so a NaN radius or sigma fails as well.
    return radius >= 1.0 && size >= 0 && sigma > 0.0 && size <= VL_MAX_EDGE_SIZE && radius <= VL_MAX_EDGE_SIZE;
}

bool BorderSizeValid(int32_t size) { return size >= 1 && size <= VL_MAX_EDGE_SIZE; }

int ParseShadowTags(vlState* vm, int table, vlDrawTags* tags, int* present) {
    int32_t on = 0;
    // Without "shadow" the other shadow keys are ignored and the record keeps its earlier
    // settings, a shadow from the defaults included.
    if (!GetTableIntField(vm, table, "shadow", &on, present)) return 0;
    tags->shadow.on = on != 0;
    // Switching the shadow off skips the remaining keys and the check, so a bad size next to it is
    // no error.
    if (!on) return 0;
    GetTableUIntField(vm, table, "shadowcolor", &tags->shadow.colour, present);
    GetTableIntField(vm, table, "shadowdir", &tags->shadow.direction, present);
    GetTableIntField(vm, table, "shadowsize", &tags->shadow.size, present);
    GetTableNumberField(vm, table, "shadowradius", &tags->shadow.radius, present);
    GetTableNumberField(vm, table, "shadowsigma", &tags->shadow.sigma, present);
    // Checks the merged record, not just the keys given: values kept from the defaults count too.
    if (!ShadowSettingsValid(tags->shadow.size, tags->shadow.radius, tags->shadow.sigma)) return ERR_WRONGUSAGE;
    return 0;
}

int ParseBorderTags(vlState* vm, int table, int edgeAliases, vlDrawTags* tags, int* present) {
    // Starts from the record's value, so a border switched on in the defaults survives a table
    // that does not name it.
    int32_t on = tags->border.on;
    if (GetTableIntField(vm, table, "border", &on, present)) tags->border.on = on != 0;
    GetTableUIntField(vm, table, "bordercolor", &tags->border.colour, present);
    GetTableIntField(vm, table, "bordersize", &tags->border.size, present);
    // The aliases write to the same fields after the plain keys, so the last one found wins:
    // "outlinethickness" over "edgesize" over "bordersize".
    if (edgeAliases) {
        GetTableUIntField(vm, table, "edgecolor", &tags->border.colour, present);
        GetTableIntField(vm, table, "edgesize", &tags->border.size, present);
        GetTableIntField(vm, table, "outlinethickness", &tags->border.size, present);
    }
    // Colour and size are stored even while the border is off, but the size is only checked once
    // it is on.
    if (tags->border.on && !BorderSizeValid(tags->border.size)) return ERR_WRONGUSAGE;
    return 0;
}

// A size that differs from the source's decides the scale and the factors are ignored: a 200 x 100
// source with w 400 and h 0 gives the matrix 2, 0, 0, 1. The rotation is then multiplied onto
// that, so the image is scaled before it is turned.
void SetupTransformMatrix(vlDrawTransform* t, int32_t w, int32_t h, int32_t srcW, int32_t srcH, double scaleX,
                          double scaleY, double angle) {
    if (w == 0) w = srcW;
    if (h == 0) h = srcH;
    double m[4] = {scaleX, 0.0, 0.0, scaleY};
    // With equal sizes nothing is divided, which also covers a source size of 0 as long as the
    // requested size is 0 too.
    if (w != srcW || h != srcH) {
        m[0] = double(w) / double(srcW);
        m[3] = double(h) / double(srcH);
    }
    if (angle != 0.0) {
        // The angle is taken the other way round and converted to radians. For 90 degrees this is
        // 270, with cosine 0 and sine -1, so 2, 0, 0, 1 becomes 0, -2, 1, 0 apart from rounding.
        const double r = (360.0 - std::fmod(angle, 360.0)) * 0.017453292519943295;
        const double c = std::cos(r), s = std::sin(r);
        const double a = m[0], b = m[1], cc = m[2], d = m[3];
        m[0] = a * c - b * s;
        m[1] = a * s + b * c;
        m[2] = cc * c - d * s;
        m[3] = cc * s + d * c;
    }
    std::memcpy(t->matrix, m, sizeof m);
}

void ComputeMatrixSize(const double m[4], int32_t w, int32_t h, int32_t* outW, int32_t* outH) {
    int32_t nw = w, nh = h;
    if (IsPureScale(m)) {
        const vlDisplay* d = CurrentDisplay;
        const vlBGPic* b = d != nullptr ? d->bgpic : nullptr;
        if (m[0] == 1.0 && m[3] == 1.0) {
            // unchanged
        } else if (b != nullptr && d->layerScale && d->scaleWidth != 0 && d->scaleHeight != 0 &&
                   m[0] == d->scaleFactorX && m[3] == d->scaleFactorY && w == b->secondWidth &&
                   h == b->secondHeight) {
            // Scaled with the display, so that it lines up with the scaled
            // background.
            nw = d->scaleWidth;
            nh = d->scaleHeight;
        } else {
            // Truncates: 5 pixels at 1.5 are 7.5 and become 7. 3 pixels at 0.1 become 0, which the
            // lower limit at the end raises to 1.
            nw = TruncInt32NaNZero(double(w) * m[0]);
            nh = TruncInt32NaNZero(double(h) * m[3]);
        }
    } else {
        // Only the size is wanted here; the offset of the box is dropped, and
        // ComputeTransformedSize gets the position from GetTransformedBounds.
        double minX = 0, minY = 0;
        GetTransformedBitmapBounds(m, w, h, &nw, &nh, &minX, &minY);
    }
    *outW = std::max(nw, 1);
    *outH = std::max(nh, 1);
}

int ComputeTransformedSize(vlState* vm, int mode, vlImageHandle* source, vlBitMap* bitmap, vlPlane* mask,
                           vlPlane* alpha, int32_t srcX, int32_t srcY, int32_t x, int32_t y, int32_t w, int32_t h,
                           const double anchor[2], const double matrix[4], int smooth, vlBitMap** outBitmap,
                           vlPlane** outMask, vlPlane** outAlpha, int32_t* outX, int32_t* outY, int32_t* outW,
                           int32_t* outH) {
    (void)vm;
    int32_t bx = x, by = y, bw = w, bh = h;
    // Only the position of this box is used. The size comes from ComputeMatrixSize, so that it
    // follows the rounding and the display scaling applied there.
    GetTransformedBounds(x, y, w, h, matrix, &bx, &by, &bw, &bh, anchor[0], anchor[1]);
    int32_t nw = 1, nh = 1;
    ComputeMatrixSize(matrix, w, h, &nw, &nh);
    if (outX) *outX = bx;
    if (outY) *outY = by;
    if (outW) *outW = nw;
    if (outH) *outH = nh;
    // Position and size are already written at this point; a mode other than raster or vector
    // makes no bitmaps.
    if (mode != VL_TRANSFORM_RASTER && mode != VL_TRANSFORM_VECTOR) return 0;
    // Applies to vector images as well: without a transform the existing bitmap is copied and the
    // plug-in is not asked to draw again.
    if (IsIdentity(matrix)) {
        return CopyBitmapSet(bitmap, mask, alpha, srcX, srcY, w, h, 0, outBitmap, outMask, outAlpha);
    }
    // Draws the whole image: srcX and srcY are not used in this mode, and outMask is not written.
    if (mode == VL_TRANSFORM_VECTOR) return RenderVectorSet(source, matrix, w, h, outBitmap, outAlpha);
    if (IsPureScale(matrix)) {
        return ScaleBitmapSet(bitmap, mask, alpha, srcX, srcY, nullptr, w, h, nw, nh, smooth, outBitmap, outMask,
                              outAlpha);
    }
    int32_t tw = 0, th = 0;
    return TransformBitmapSet(bitmap, mask, alpha, srcX, srcY, w, h, matrix, smooth, outBitmap, outMask, outAlpha,
                              &tw, &th);
}

// An image that had a mask leaves with an alpha plane instead, so the caller must go on with the
// updated pointers. When the new plane cannot be allocated, both are left as they were.
int ApplyAlphaLevel(vlPlane** alpha, vlPlane** mask, int32_t w, int32_t h, int32_t level) {
    if (*alpha == nullptr) {
        vlPlane* plane = AllocAlphaBitMap(w, h, 1);
        if (plane == nullptr) return ERR_MEM;
        if (*mask != nullptr) {
            vlExpandMaskParams p{};
            p.mask = (*mask)->memory;
            p.maskBytesPerRow = (*mask)->bytesPerRow;
            p.plane = plane->memory;
            p.planeBytesPerRow = plane->bytesPerRow;
            p.width = w;
            p.height = h;
            p.value = uint32_t(level);
            ExpandMaskToAlpha(&p);
            FreeMaskBitMap(*mask);
            *mask = nullptr;
        } else {
            FillAlphaRect(plane->memory, 0, 0, w, h, plane->bytesPerRow, uint32_t(level));
        }
        *alpha = plane;
        return 0;
    }
    // The plane is its own source and destination; at level 128 an alpha of 200 becomes about 100.
    ScaleAlphaPlane(*alpha, *alpha, h, level);
    return 0;
}

int ApplyDrawContextEffects(const vlDrawTags* tags, vlBitMap* bitmap, vlPlane** mask, vlPlane** alpha, int32_t w,
                            int32_t h) {
    if (tags == nullptr || (CurrentDisplay != nullptr && CurrentDisplay->layersOn)) return 0;
    // The filters have to run first: ApplyAlphaLevel may free the mask and put a new alpha plane
    // in its place.
    ApplyFilters(tags->filters, bitmap, *mask, *alpha, w, h, 0);
    // Transparency counts the other way from alpha: 64 gives level 191, and 255 gives level 0,
    // fully invisible.
    if (tags->transparency != 0) return ApplyAlphaLevel(alpha, mask, w, h, 255 - tags->transparency);
    return 0;
}

namespace {

// Has to list each key the parser reads. A key added to ParseDrawTags but not here would be
// missing from the frozen table of commands that hold an object while parsing.
const char* const kDrawTagKeyNames[] = {
    "transform", "scalex", "scaley", "width", "height", "rotate", "smoothscale", "anchorx", "anchory",
    "hidden", "transparency", "tint", "tintcolor", "insertpos", "shadow", "shadowcolor", "shadowdir",
    "shadowsize", "shadowradius", "shadowsigma", "border", "bordercolor", "bordersize", "edgecolor",
    "edgesize", "outlinethickness", "filters", "name", "disable", "priority", "args",
};

}  // namespace

const vlKeyList DrawTagKeys = KeyList(kDrawTagKeyNames);

void FreezeDrawTags(vlState* vm, int index, vlKeyList own) {
    // The same test as in ParseDrawTags: a table that is not the last argument is not read there
    // and so needs no freezing.
    if (vmGetTop(vm) != index) return;
    const vlKeyList lists[] = {DrawTagKeys, own};
    FreezeTableArg(vm, index, lists, own.count != 0 ? 2 : 1);
}

int ParseDrawTags(vlState* vm, int index, int32_t srcW, int32_t srcH, int32_t initW, int32_t initH,
                  int32_t defaultSmooth, vlDrawTransform* t, vlDrawTags* tags, int flags) {
    // Without this flag the records are updated in place, and keys that are not given keep what
    // the caller put in.
    if (flags & DRAWTAGS_DEFAULTS) {
        InitDrawStyle(t, tags);
        t->width = initW;
        t->height = initH;
        // With DRAWTAGS_SMOOTHONROTATE the value from the global defaults stays until a rotation
        // is found further down.
        if (!(flags & DRAWTAGS_SMOOTHONROTATE)) t->smooth = defaultSmooth;
    }
    // Only the last argument is a draw-tag table.
    if (vmGetTop(vm) != index) return 0;
    if (vmType(vm, index) != VL_TTABLE) {
        if (!(flags & DRAWTAGS_NEEDTABLE)) return 0;
        SetErrorArg(index);
        return ERR_TABEXPECTED;
    }

    double m[4];
    int given = 0;
    // A free matrix replaces the other transform keys: "scalex", "scaley", "width", "height" and
    // "rotate" are not even read when it is given.
    if (GetTableMatrixField(vm, index, "transform", m, &given)) {
        // A matrix that maps the image onto a line (determinant 0) draws
        // nothing sensible and cannot be inverted by the transform.
        if (m[0] == 0.0 || m[3] == 0.0 || m[0] * m[3] - m[1] * m[2] == 0.0) return ERR_WRONGUSAGE;
        t->userMatrixGiven = 1;
        std::memcpy(t->userMatrix, m, sizeof m);
        std::memcpy(t->matrix, m, sizeof m);
    } else {
        int any = 0, scaleGiven = 0;
        // Only zero is refused; a negative factor passes and mirrors the image.
        if (GetTableNumberField(vm, index, "scalex", &t->scaleX, &scaleGiven) && t->scaleX == 0.0) {
            return ERR_WRONGUSAGE;
        }
        if (GetTableNumberField(vm, index, "scaley", &t->scaleY, &scaleGiven) && t->scaleY == 0.0) {
            return ERR_WRONGUSAGE;
        }
        any = scaleGiven;
        // A scale factor on either axis wins over "width" and "height", which are then not read.
        if (!scaleGiven && !(flags & DRAWTAGS_NOSIZE)) {
            GetTableIntField(vm, index, "width", &t->width, &any);
            GetTableIntField(vm, index, "height", &t->height, &any);
        }
        if (!(flags & DRAWTAGS_NOROTATE)) {
            if (GetTableNumberField(vm, index, "rotate", &t->rotate, &any)) {
                // Brings 360 down to exactly 0, so a full turn gives no rounding errors in the
                // matrix and can still count as the identity.
                t->rotate = std::fmod(t->rotate, 360.0);
                if ((flags & DRAWTAGS_SMOOTHONROTATE) && t->rotate != 0.0) t->smooth = defaultSmooth;
            }
        }
        if (any) {
            SetupTransformMatrix(t, t->width, t->height, srcW, srcH, t->scaleX, t->scaleY, t->rotate);
        } else {
            t->userMatrixGiven = 0;
        }
    }
    // Read after the rotation, so an explicit value overrides both default rules for smoothing.
    GetTableIntField(vm, index, "smoothscale", &t->smooth, nullptr);
    // Written as a negated range test so that NaN is refused too.
    if (GetTableNumberField(vm, index, "anchorx", &t->anchorX, nullptr) && !(t->anchorX >= 0.0 && t->anchorX <= 1.0)) {
        return ERR_WRONGUSAGE;
    }
    if (GetTableNumberField(vm, index, "anchory", &t->anchorY, nullptr) && !(t->anchorY >= 0.0 && t->anchorY <= 1.0)) {
        return ERR_WRONGUSAGE;
    }
    if (tags == nullptr) return 0;

    GetTableIntField(vm, index, "hidden", &tags->hidden, nullptr);
    ReadLevel(vm, index, "transparency", &tags->transparency);
    vlFilterSlot& tint = tags->filters[VL_FILTER_TINT];
    // "tint" alone switches the filter: 0 turns off a tint from the defaults, while "tintcolor"
    // only changes the colour.
    if (ReadLevel(vm, index, "tint", &tint.ints[1])) tint.active = tint.ints[1] != 0;
    uint32_t tintColour = 0;
    if (GetTableUIntField(vm, index, "tintcolor", &tintColour, nullptr)) tint.ints[0] = int32_t(tintColour);

    int32_t position = 0;
    if (GetTableLayerField(vm, index, "insertpos", &position, nullptr)) {
        if (position < 0) return ERR_INVINSERT;
        // Positions past the end mean the top: with 3 layers top is 4, so 9 becomes 4. Neither 0
        // nor 4 asks for a redraw, but 2 does.
        const int32_t top = CountLayers(CurrentBGPic) + 1;
        position = std::min(position, top);
        tags->insertPosition = position;
        if (position != 0 && position != top) tags->needsRedraw = 1;
    }
    if (const int err = ParseShadowTags(vm, index, tags, nullptr); err != 0) return err;
    if (const int err = ParseBorderTags(vm, index, 0, tags, nullptr); err != 0) return err;
    int filterError = 0;
    ParseFilterOption(vm, index, tags->filters, nullptr, &filterError);
    if (filterError != 0) return filterError;

    // Looks at the finished records, so effects that come from the defaults ask for a redraw as
    // well.
    if (tags->hidden || tags->transparency != 0 || HasActiveFilter(tags->filters) || tags->shadow.on ||
        tags->border.on) {
        tags->needsRedraw = 1;
    }
    // The layer's name is plain text, never a file name.
    char name[sizeof tags->name + 1];
    // The buffer is one byte larger than the field, so a name too long for it shows up in the
    // length test and is not silently cut.
    if (GetTableStringField(vm, index, "name", name, sizeof name, nullptr)) {
        if (std::strlen(name) >= sizeof tags->name) return ERR_NAMETOOLONG;
        std::memcpy(tags->name, name, sizeof tags->name);
    }
    return 0;
}

int SetDrawTagsDefaultCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    CheckTable(vm, 1);
    // Parses into copies, so a table that fails halfway leaves the current defaults unchanged.
    // Keys not given keep the defaults set earlier.
    vlDrawTransform transform = DefaultDrawTransform;
    vlDrawTags tags = DefaultDrawTags;
    // The source size is 0 and the default width and height are never read from a table, so
    // SetupTransformMatrix sees equal sizes and uses the scale factors without dividing by zero.
    if (const int err = ParseDrawTags(vm, 1, 0, 0, 0, 0, 0, &transform, &tags, DRAWTAGS_NOSIZE); err != 0) return err;
    // A name belongs to a single layer and must not be passed on to later ones.
    tags.name[0] = 0;
    DefaultDrawTransform = transform;
    DefaultDrawTags = tags;
    return 0;
}
