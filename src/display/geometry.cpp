#include "display/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "image/bgpic.h"
#include "pixel/transform.h"
#include "platform/bitmap.h"
#include "platform/pblit.h"
#include "platform/position.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"

namespace {

int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The offset of v from the position p when v stands for p, else false.
bool OffsetFrom(int32_t v, int32_t p, int64_t* offset) {
    const int64_t o = int64_t{v} - p;
    if (o < -VL_POS_OFFSET_RANGE || o > VL_POS_OFFSET_RANGE) return false;
    *offset = o;
    return true;
}

// The resolver for one axis: start is LEFT or TOP, end RIGHT or BOTTOM,
// before LEFTOUT or TOPOUT, after RIGHTOUT or BOTTOMOUT.
int32_t ResolvePos(int32_t v, int32_t size, int32_t reference, double anchor, bool vertical) {
    int64_t base = 0, ref = reference;
    if (reference == 0 && CurrentBGPic != nullptr) {
        if (const vlClipRegion* clip = CurrentBGPic->clipRegion) {
            base = vertical ? clip->y : clip->x;
            ref = vertical ? clip->height : clip->width;
        } else {
            ref = vertical ? CurrentBGPic->secondHeight : CurrentBGPic->secondWidth;
        }
    }
    const int64_t off = base + TruncInt32NaNMin(double(size) * anchor);
    const int32_t start = vertical ? VL_POS_TOP : VL_POS_LEFT, end = vertical ? VL_POS_BOTTOM : VL_POS_RIGHT;
    const int32_t before = vertical ? VL_POS_TOPOUT : VL_POS_LEFTOUT;
    const int32_t after = vertical ? VL_POS_BOTTOMOUT : VL_POS_RIGHTOUT;
    int64_t o = 0;
    if (OffsetFrom(v, VL_POS_CENTER, &o)) return Saturate(o + off + (ref - size) / 2);
    if (OffsetFrom(v, start, &o)) return Saturate(o + off);
    if (OffsetFrom(v, end, &o)) return Saturate(o + off + ref - size);
    if (OffsetFrom(v, before, &o)) return Saturate(o + off - size);
    if (OffsetFrom(v, after, &o)) return Saturate(o + off + ref);
    return v;
}

struct SineCosine {
    int32_t values[720];
    SineCosine() {
        // Truncated from the exact values: where the exact value is a whole
        // number (cos 60 x 1024 = 512) the double may lie just below it.
        auto exact = [](double v) {
            const double r = std::nearbyint(v);
            return std::fabs(v - r) < 1e-6 ? static_cast<int32_t>(r) : static_cast<int32_t>(std::trunc(v));
        };
        for (int a = 0; a < 360; a++) {
            const double rad = a * M_PI / 180.0;
            values[a] = exact(std::cos(rad) * 1024.0);
            values[360 + a] = exact(std::sin(rad) * 1024.0);
        }
    }
};

}  // namespace

void GetTransformedBounds(int32_t x, int32_t y, int32_t w, int32_t h, const double m[4], int32_t* outX, int32_t* outY,
                          int32_t* outWidth, int32_t* outHeight, double anchorX, double anchorY) {
    // The box the transformed image is made in: the rectangle's edges (0
    // to w) turned, like the anchor point, which is measured in edges too.
    // (Turning the pixel indices 0 to w - 1 about that point put the box a
    // pixel off on each axis the turn mirrors.)
    int32_t boxW = 0, boxH = 0;
    double minX = 0, minY = 0;
    GetTransformedBitmapBounds(m, w, h, &boxW, &boxH, &minX, &minY);
    // The anchor point stays at (x, y); the box starts at the first pixel
    // edge at or after where the turn puts its side, so that a turned image
    // lands where an unturned one of the box's size would (x less the whole
    // pixels of the anchor offset). The caller takes the anchor's whole
    // pixels off again. The sine and cosine of a right angle leave traces
    // (cos 90 is 6e-17): the side is snapped to 1/1024 first.
    const double ax = w * anchorX, ay = h * anchorY;
    auto edge = [](double v) { return TruncInt32NaNMin(std::ceil(std::nearbyint(v * 1024.0) / 1024.0)); };
    const int64_t dx = int64_t{TruncInt32NaNZero(ax)} + edge(minX - (m[0] * ax + m[2] * ay));
    const int64_t dy = int64_t{TruncInt32NaNZero(ay)} + edge(minY - (m[1] * ax + m[3] * ay));
    if (outX) *outX = Saturate(int64_t{x} + dx);
    if (outY) *outY = Saturate(int64_t{y} + dy);
    if (outWidth) *outWidth = boxW;
    if (outHeight) *outHeight = boxH;
}

void ClipBlitRect(const vlClipRegion* clip, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h,
                  int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight,
                  int useClip) {
    int64_t SX = *sx, SY = *sy, DX = *dx, DY = *dy, W = *w, H = *h, right, bottom;
    if (clip != nullptr && useClip) {
        if (DX < clip->x) {
            W -= clip->x - DX;
            SX += clip->x - DX;
            DX = clip->x;
        }
        if (DY < clip->y) {
            H -= clip->y - DY;
            SY += clip->y - DY;
            DY = clip->y;
        }
        right = int64_t{clip->x} + clip->width;
        bottom = int64_t{clip->y} + clip->height;
    } else {
        if (DX < 0) {
            W += DX;
            SX -= DX;
            DX = 0;
        }
        if (DY < 0) {
            H += DY;
            SY -= DY;
            DY = 0;
        }
        right = destinationWidth;
        bottom = destinationHeight;
    }
    if (SX + W > sourceWidth) W = sourceWidth - SX;
    if (SY + H > sourceHeight) H = sourceHeight - SY;
    if (DX + W > right) W = right - DX;
    if (DY + H > bottom) H = bottom - DY;
    *sx = Saturate(SX);
    *sy = Saturate(SY);
    *dx = Saturate(DX);
    *dy = Saturate(DY);
    *w = Saturate(W);
    *h = Saturate(H);
}

int32_t ResolveXPos(int32_t x, int32_t objectWidth, int32_t referenceWidth, double anchorX) {
    return ResolvePos(x, objectWidth, referenceWidth, anchorX, false);
}

int32_t ResolveYPos(int32_t y, int32_t objectHeight, int32_t referenceHeight, double anchorY) {
    return ResolvePos(y, objectHeight, referenceHeight, anchorY, true);
}

int ResolveKeepAspect(int32_t ownWidth, int32_t ownHeight, int32_t* width, int32_t* height) {
    if (ownWidth <= 0 || ownHeight <= 0 || *width <= 0 || *height <= 0) return ERR_BADDIMENSIONS;
    const double ratio = double(ownWidth) / double(ownHeight);
    auto whole = [](double v) { return TruncInt32NaNMin(std::floor(v + 0.5)); };
    if (*width == VL_KEEPASPRAT && *height == VL_KEEPASPRAT) return ERR_WRONGUSAGE;
    if (*width == VL_KEEPASPRAT) *width = whole(*height * ratio);
    else if (*height == VL_KEEPASPRAT) *height = whole(*width / ratio);
    return 0;
}

int32_t ClipPolygonEdge(int32_t n, vlPoint* in, vlPoint* out, int32_t c, int32_t edge) {
    if (n < 1) return 0;
    in[n] = in[0];
    const bool vertical = edge == VL_EDGE_TOP || edge == VL_EDGE_BOTTOM;
    auto coordinate = [&](const vlPoint& p) { return vertical ? p.y : p.x; };
    auto inside = [&](const vlPoint& p) {
        return edge == VL_EDGE_LEFT || edge == VL_EDGE_TOP ? coordinate(p) >= c : coordinate(p) <= c;
    };
    auto side = [&](const vlPoint& p) {
        return edge == VL_EDGE_LEFT || edge == VL_EDGE_TOP ? c <= coordinate(p) : c >= coordinate(p);
    };
    int32_t count = 0;
    for (int32_t i = 0; i < n; i++) {
        const vlPoint p0 = in[i], p1 = in[i + 1];
        if (inside(p0)) out[count++] = p0;
        if (side(p0) == side(p1)) continue;
        const double slope = (double(p1.y) - p0.y) / (double(p1.x) - p0.x);
        if (vertical) {
            out[count++] = {Saturate(int64_t{p0.x} + TruncInt32NaNMin((double(c) - p0.y) / slope)), c};
        } else {
            out[count++] = {c, Saturate(int64_t{p0.y} + TruncInt32NaNMin(slope * (double(c) - p0.x)))};
        }
    }
    return count;
}

const int32_t* SineCosineTable() {
    static const SineCosine table;
    return table.values;
}

int32_t EllipsePoints(vlPoint* out, int32_t rx, int32_t ry, int32_t start, int32_t end) {
    const int32_t* table = SineCosineTable();
    int32_t count = 0;
    for (int32_t a = start; a <= end; a++) {
        const int32_t i = ((a % 360) + 360) % 360;
        const int64_t px = (2 * int64_t{rx} + 1) * table[i] / 2048 + rx;
        const int64_t py = (2 * int64_t{ry} + 1) * table[360 + i] / 2048 + ry;
        out[count++] = {Saturate(px), Saturate(py)};
    }
    if (!(start == 0 && end == 360) && count > 0) {
        out[count] = {rx, ry};
        out[count + 1] = out[0];
        count += 2;
    }
    return count;
}

int ClampRegionOrigin(int32_t* x, int32_t* y, int32_t* width, int32_t* height, vlPlane** shape, int copyAlways,
                      int freeOld) {
    int32_t cutX = 0, cutY = 0;
    if (*x < 0) {
        cutX = -*x;
        *width = Saturate(int64_t{*width} + *x);
        *x = 0;
    }
    if (*y < 0) {
        cutY = -*y;
        *height = Saturate(int64_t{*height} + *y);
        *y = 0;
    }
    vlPlane* old = *shape;
    if (old == nullptr || (cutX == 0 && cutY == 0 && !copyAlways)) return 0;
    vlPlane* copy = AllocMaskBitMap(nullptr, std::max(*width, 1), std::max(*height, 1), 1);
    if (copy == nullptr) return ERR_MEM;
    if (cutX == 0 && cutY == 0) {
        const int32_t bytes = std::min(copy->bytesPerRow, old->bytesPerRow);
        const int32_t rows = old->rows > 0 ? std::min(*height, old->rows) : *height;
        for (int32_t row = 0; row < rows; row++) {
            std::memcpy(copy->memory + int64_t{row} * copy->bytesPerRow, old->memory + int64_t{row} * old->bytesPerRow,
                        static_cast<size_t>(bytes));
        }
    } else {
        MaskBltTemplate(old, cutX, cutY, copy, 0, 0, *width, *height, MASKMODE_COPY);
    }
    if (freeOld) FreeMaskBitMap(old);
    *shape = copy;
    return 0;
}
