/*
 * Turns script calls into drawn shapes. Each command checks its argument count, converts the
 * numbers in order, and then takes the next argument as a table of tags or as an older plain
 * number. Tags are parsed first into a transform and a tag record, and an older rotation is then
 * applied to the same transform, so that order matters. The result goes to the path bridge or to a
 * record builder, and the callee's error code is returned unchanged. Lines never take the bridge,
 * and circles and ellipses share one helper.
 */
#include "image/shapecmds.h"

#include <algorithm>

#include "core/errors.h"
#include "core/fields.h"
#include "display/drawtags.h"
#include "image/drawlines.h"
#include "image/shaperender.h"
#include "image/shapes.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

// ForcePathUse tests only the first entry before draw is called, so whoever fills the bridge has
// to set both.
vlShapePathBridge ShapePathBridge = {};

namespace {

int32_t IntArg(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }
uint32_t ColourArg(vlState* vm, int n) { return static_cast<uint32_t>(OptInteger(vm, n, 0)); }

bool ForcePathUse() { return ShapePathBridge.forcePathUse != nullptr && ShapePathBridge.forcePathUse() != 0; }

// A call of the path bridge with the fields every shape gives.
vlShapePathCall PathCall(int32_t type, int32_t x, int32_t y, uint32_t colour, int tagArgument) {
    // Zeroed first, so the fields that belong to other kinds of shape reach the bridge as 0 or
    // null.
    vlShapePathCall call{};
    call.type = type;
    call.x = x;
    call.y = y;
    call.colour = colour;
    call.tagArgument = tagArgument;
    return call;
}

// The draw tags at argument index for a w x h shape, from the defaults.
int ParseTags(vlState* vm, int index, int32_t w, int32_t h, vlDrawTransform* t, vlDrawTags* tags, int flags = 0) {
    return ParseDrawTags(vm, index, w, h, 0, 0, 0, t, tags, DRAWTAGS_DEFAULTS | flags);
}

// An argument given as a table at index (nothing beyond it matters).
bool TableAt(vlState* vm, int index) { return vmGetTop(vm) >= index && vmType(vm, index) == VL_TTABLE; }

// 2r + 1 without overflow (an oversized shape is refused by the renderer).
int32_t Diameter(int32_t r) { return SaturateInt32(int64_t(r) * 2 + 1); }

// Circle and Ellipse: the radii, the tags at tagIndex, then the record.
int DrawEllipseCmd(vlState* vm, int32_t type, int32_t x, int32_t y, int32_t rx, int32_t ry, int tagIndex) {
    // The colour stands just before the tags: argument 4 for Circle, whose tags are at 5, and
    // argument 5 for Ellipse.
    const uint32_t colour = ColourArg(vm, tagIndex - 1);
    // A radius of 10 gives a side of 21, the centre pixel and ten on either side.
    const int32_t w = Diameter(rx), h = Diameter(ry);
    vlDrawTransform t{};
    vlDrawTags tags{};
    if (const int err = ParseTags(vm, tagIndex, w, h, &t, &tags, type == VL_SHAPE_CIRCLE ? DRAWTAGS_NOROTATE : 0);
        err != 0)
        return err;
    // No other number precedes the rotation here, so it shares the index of the tags; Box has its
    // round level at 6 and the rotation at 7.
    ApplyLegacyRotateArg(vm, tagIndex, w, h, &t);
    if (ForcePathUse()) {
        // The bridge gets the stack index instead of the parsed tags, yet a parse error has
        // already ended the call on either road.
        vlShapePathCall call = PathCall(type, x, y, colour, tagIndex);
        call.radiusX = rx;
        call.radiusY = ry;
        return ShapePathBridge.draw(vm, &call);
    }
    // A script's drawing has no layer and no target area, so the two arguments that
    // RenderShapeLayer fills are null here.
    return DrawEllipseRecord(vm, nullptr, nullptr, GetDrawStyle(), type, x, y, rx, ry, colour, &t, &tags, 0);
}

}  // namespace

int BoxCmd(vlState* vm) {
    CheckArgs(vm, 4, 7);
    const int32_t x = IntArg(vm, 1), y = IntArg(vm, 2), w = IntArg(vm, 3), h = IntArg(vm, 4);
    const uint32_t colour = ColourArg(vm, 5);
    int32_t corners[4] = {0, 0, 0, 0};
    vlDrawTransform t{};
    vlDrawTags tags{};
    if (const int err = ParseTags(vm, 6, w, h, &t, &tags); err != 0) return err;
    if (vmGetTop(vm) > 5) {
        if (TableAt(vm, 6)) {
            int32_t level = 0;
            // The common level goes in first and the single corners overwrite it: roundlevel 10
            // with cornerb 0 gives 10, 0, 10, 10.
            if (GetTableIntField(vm, 6, "roundlevel", &level, nullptr)) {
                for (int32_t& c : corners) c = level;
            }
            static const char* const kKeys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
            for (int k = 0; k < 4; ++k) GetTableIntField(vm, 6, kKeys[k], &corners[k], nullptr);
        } else {
            const int32_t level = IntArg(vm, 6);
            for (int32_t& c : corners) c = level;
            ApplyLegacyRotateArg(vm, 7, w, h, &t);
        }
    }
    if (ForcePathUse()) {
        vlShapePathCall call = PathCall(VL_SHAPE_BOX, x, y, colour, 6);
        call.width = w;
        call.height = h;
        for (int k = 0; k < 4; ++k) call.corners[k] = corners[k];
        return ShapePathBridge.draw(vm, &call);
    }
    return DrawBoxRecord(vm, nullptr, nullptr, GetDrawStyle(), x, y, w, h, colour, corners, &t, &tags, 0);
}

int CircleCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const int32_t x = IntArg(vm, 1), y = IntArg(vm, 2), r = IntArg(vm, 3);
    return DrawEllipseCmd(vm, VL_SHAPE_CIRCLE, x, y, r, r, 5);
}

int EllipseCmd(vlState* vm) {
    CheckArgs(vm, 4, 6);
    const int32_t x = IntArg(vm, 1), y = IntArg(vm, 2), rx = IntArg(vm, 3), ry = IntArg(vm, 4);
    return DrawEllipseCmd(vm, VL_SHAPE_ELLIPSE, x, y, rx, ry, 6);
}

int ArcCmd(vlState* vm) {
    CheckArgs(vm, 6, 9);
    const int32_t x = IntArg(vm, 1), y = IntArg(vm, 2), rx = IntArg(vm, 3), ry = IntArg(vm, 4);
    const int32_t start = IntArg(vm, 5), end = IntArg(vm, 6);
    const uint32_t colour = ColourArg(vm, 7);
    // The default of 1 holds when argument 8 is absent or is a table without the key.
    int32_t clockwise = 1;
    const int32_t w = Diameter(rx), h = Diameter(ry);
    vlDrawTransform t{};
    vlDrawTags tags{};
    if (const int err = ParseTags(vm, 8, w, h, &t, &tags); err != 0) return err;
    if (vmGetTop(vm) > 7) {
        if (TableAt(vm, 8)) {
            GetTableIntField(vm, 8, "clockwise", &clockwise, nullptr);
        } else {
            clockwise = IntArg(vm, 8);
            ApplyLegacyRotateArg(vm, 9, w, h, &t);
        }
    }
    if (ForcePathUse()) {
        vlShapePathCall call = PathCall(VL_SHAPE_ARC, x, y, colour, 8);
        call.radiusX = rx;
        call.radiusY = ry;
        call.startAngle = start;
        call.endAngle = end;
        call.clockwise = clockwise;
        return ShapePathBridge.draw(vm, &call);
    }
    return DrawArcRecord(vm, nullptr, nullptr, GetDrawStyle(), x, y, rx, ry, start, end, colour, clockwise, &t, &tags,
                         0);
}

int PolygonCmd(vlState* vm) {
    CheckArgs(vm, 4, 6);
    const int32_t x = IntArg(vm, 1), y = IntArg(vm, 2);
    const int32_t count = IntArg(vm, 4);
    const uint32_t colour = ColourArg(vm, 5);
    CheckTable(vm, 3);
    if (count < 2 || count > 999) return ERR_WRONGUSAGE;
    double* points = nullptr;
    int32_t n = 0, w = 0, h = 0, minX = 0, minY = 0;
    if (const int err = ParsePolygonArg(vm, 3, count, &n, &points, &w, &h, &minX, &minY); err != 0) return err;
    vlDrawTransform t{};
    vlDrawTags tags{};
    // From here on an error is kept in err instead of being returned, because points belongs to
    // this function and must reach FreeMemory.
    int err = ParseTags(vm, 6, w, h, &t, &tags);
    if (err == 0) {
        ApplyLegacyRotateArg(vm, 6, w, h, &t);
        // The position becomes the corner of the polygon's bounds: with x 100 and a smallest
        // vertex x of -5, px is 95. The sum is made in 64 bits and then limited to the 32-bit
        // range.
        const int32_t px = SaturateInt32(int64_t(x) + minX), py = SaturateInt32(int64_t(y) + minY);
        if (ForcePathUse()) {
            vlShapePathCall call = PathCall(VL_SHAPE_POLYGON, px, py, colour, 6);
            call.points = points;
            call.pointCount = n;
            err = ShapePathBridge.draw(vm, &call);
        } else {
            err = DrawPolygonRecord(vm, nullptr, nullptr, GetDrawStyle(), px, py, w, h, points, n, colour, &t, &tags,
                                    0);
        }
    }
    FreeMemory(points);
    return err;
}

int LineCmd(vlState* vm) {
    CheckArgs(vm, 4, 7);
    const int32_t x1 = IntArg(vm, 1), y1 = IntArg(vm, 2), x2 = IntArg(vm, 3), y2 = IntArg(vm, 4);
    const uint32_t colour = ColourArg(vm, 5);
    int32_t thickness = 1;
    vlDrawTransform t{};
    vlDrawTags tags{};
    if (const int err = ParseTags(vm, 6, 0, 0, &t, &tags, DRAWTAGS_NOSIZE); err != 0) return err;
    if (vmGetTop(vm) > 5) {
        if (TableAt(vm, 6)) {
            GetTableIntField(vm, 6, "thickness", &thickness, nullptr);
        } else {
            thickness = IntArg(vm, 6);
            ApplyLegacyRotateArg(vm, 7, 0, 0, &t);
        }
    }
    // The corner of the ends' box is the position, while the ends keep their given order: from
    // (50,10) to (20,40) the position is (20,10).
    return DrawLinePrimitive(vm, nullptr, nullptr, GetDrawStyle(), std::min(x1, x2), std::min(y1, y2), x1, y1, x2, y2,
                             colour, thickness, &t, &tags, 0);
}
