// The layer-style road: applying a style table to a layer (the general
// keys here, the kind's keys through its style entries), the image kinds'
// own entries (brushes, brush parts, BGPic parts), SetLayerStyle and the
// commands that build a table for it, SetLayerPositionAndFrame, and
// SetLayerShadow and SetLayerBorder.

#include "display/layerstyle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "display/asyncdraw.h"
#include "display/clipregion.h"
#include "display/display.h"
#include "display/drawtags.h"
#include "display/geometry.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layerchain.h"
#include "display/layerfilters.h"
#include "display/layergeometry.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/fill.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "image/shapelayers.h"
#include "platform/displayrec.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

// The comparison is exact, so a matrix that is off by a rounding error, or holds a NaN, counts as
// a transform.
bool IsIdentity(const double m[4]) { return m[0] == 1.0 && m[1] == 0.0 && m[2] == 0.0 && m[3] == 1.0; }

// A state record owned until it is handed on.
struct OwnedState {
    // ApplyLayerStyle keeps its new state in one of these, so the state is freed on each way out,
    // success included. The kind's rebuild sees it through work->state and must not hold on to
    // that pointer afterwards.
    vlState* vm;
    int32_t type;
    vlLayerState* state = nullptr;
    ~OwnedState() {
        if (state != nullptr) FreeLayerState(vm, type, state);
    }
};

// A number or a percentage of 255, truncated and held inside 0..255.
bool ReadLevel(vlState* vm, int table, const char* key, int32_t* out) {
    // When the key is absent the function returns false and leaves *out alone, so the caller keeps
    // the old setting. For example, "50%" gives 127.5 and is stored as 127, while 300 is held at
    // 255 and -5 at 0.
    double value = 0;
    if (!GetTableNumberOrPercentField(vm, table, key, 255.0, 0, &value, nullptr, nullptr)) return false;
    *out = std::clamp(TruncInt32NaNZero(value), 0, 255);
    return true;
}

// ---------------------------------------------------------------------------
// The image kinds: a brush, a part of a brush, a part of a BGPic.

bool IsImageKind(int32_t type) {
    return type == VL_OBJ_BRUSH || type == VL_OBJ_BRUSHPART || type == VL_OBJ_BGPICPART;
}

// Reads the keys into the working state and never touches the layer, so an error here leaves the
// layer unchanged. Setting *present tells ApplyLayerStyle that the layer must be rebuilt and not
// just adjusted.
int ReadImageStyle(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vlLayerState* s = work->state;
    vlObjectId id{};
    int idGiven = 0;
    if (GetTableIdField(vm, table, "id", &id, &idGiven)) {
        // The object must exist now: script lookups skip objects pending free.
        int32_t w = 0, h = 0;
        // The target type decides where the id is looked up: among the BGPics for a BGPic part,
        // among the brushes for the other two kinds.
        if (work->toType == VL_OBJ_BGPICPART) {
            vlBGPic* b = nullptr;
            if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return err;
            id = ObjectIdOf(b);
            w = b->secondWidth;
            h = b->secondHeight;
            // Giving up the old source may leave an object pending free without a user. The bit is
            // collected here and ApplyPairs flushes that kind of object at its end.
            work->pendingFree |= VL_FLUSH_BGPICS;
        } else {
            vlBrush* b = nullptr;
            if (const int err = FindBrush(vm, id, &b, 0); err != 0) return err;
            w = b->width;
            h = b->height;
            work->pendingFree |= VL_FLUSH_BRUSHES;
        }
        work->source = id;
        // A whole brush shows its size; a part keeps its own unless new.
        if (work->toType == VL_OBJ_BRUSH || work->converting) {
            // Set before the part keys are read, so "partwidth" and "partheight" in the same table
            // overrule the object's size.
            s->requestedWidth = w;
            s->requestedHeight = h;
        }
        *present = 1;
    } else if (work->converting) {
        // A layer changing its type must name its new source, even when it goes from a brush to a
        // brush part.
        return ERR_MISSINGPARAMTR;
    }
    // The four calls share one flag, so a single part key is enough to set it. An absent key must
    // leave the flag as it was.
    int part = 0;
    GetTableIntField(vm, table, "partx", &s->partX, &part);
    GetTableIntField(vm, table, "party", &s->partY, &part);
    GetTableIntField(vm, table, "partwidth", &s->requestedWidth, &part);
    GetTableIntField(vm, table, "partheight", &s->requestedHeight, &part);
    if (part) {
        *present = 1;
        // A whole brush cannot show a section, so one part key turns it into a brush part. For
        // example, {partx=10} on a brush layer keeps the source and the requested size, and is
        // rebuilt as a part starting at 10. The converting flag stays off, so no "id" is demanded.
        if (work->toType == VL_OBJ_BRUSH) work->toType = VL_OBJ_BRUSHPART;
    }
    if (work->converting) {
        // Taken over: the requested position; the part starts at the
        // object's corner.
        if (!part) s->partX = s->partY = 0;
        // The state may have been copied from an anim layer, whose frame values mean nothing for
        // an image.
        s->frame = s->frameCount = s->frameDelay = 0;
    }
    return 0;
}

// The counterpart of ReadImageStyle: it writes the keys that function reads into the table on the
// stack top, so the two must keep the same names.
void PushImageStyle(vlState* vm, const vlLayer* layer, const vlLayerState* s) {
    SetTableIdField(vm, "id", layer->source);
    SetTableIntField(vm, "partx", s->partX);
    SetTableIntField(vm, "party", s->partY);
    SetTableIntField(vm, "partwidth", s->requestedWidth);
    SetTableIntField(vm, "partheight", s->requestedHeight);
}

// Draws the object again through the ordinary display road, in the old layer's place. The layer's
// position is passed as the first pointer argument, as an integer cast to a pointer and not as an
// address.
int RebuildImageLayer(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                      vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    const vlLayerState* s = work->state;
    // A BGPic part composed with its layers is composed again.
    const int withLayers =
        work->toType == VL_OBJ_BGPICPART && work->fromType == VL_OBJ_BGPICPART && work->layer->oldState->bitmap != nullptr;
    return DisplayObjectCore(vm, reinterpret_cast<void*>(intptr_t{position}), nullptr, work->toType, work->source, 0,
                             s->partX, s->partY, x, y, s->requestedWidth, s->requestedHeight, withLayers, 0, transform,
                             tags, nullptr, nullptr, VL_SHOW_REBUILD | flags);
}

// The initialisers go by position and must follow the order of vlLayerProvider. With convertStyle
// null, ApplyLayerStyle skips the conversion step for the image kinds, and ReadImageStyle takes
// care of it.
const vlLayerProvider kImageStyle = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, ReadImageStyle, PushImageStyle, RebuildImageLayer, nullptr, nullptr,
};

// ---------------------------------------------------------------------------
// The refresh list

// The areas a style application changes: the display's damage list while
// a BGPic is selected with its layers, else the pending-refresh list.
void AddArea(int32_t x, int32_t y, int32_t w, int32_t h) {
    // An empty area has nothing to redraw and would only take up a place in the list.
    if (w < 1 || h < 1) return;
    vlDisplay* d = CurrentDisplay;
    if (d != nullptr && d->outputKind == VL_OUTPUT_BGPIC) {
        // Rectangles put here are not drawn by ApplyPairs. They wait until EndLayersSelection
        // merges the display's damage list and redraws it.
        AppendLayerRect(&d->damage, &d->damageCount, &d->damageCapacity, x, y, w, h, 1);
    } else {
        AppendLayerRect(&LayerRefreshRects, &LayerRefreshCount, &LayerRefreshCapacity, x, y, w, h, 1);
    }
}

// Works from the layer's present bounds, so a change needs two calls: one before it for the area
// given up, and one after it for the area taken.
void AddLayerArea(vlState* vm, vlLayer* layer) {
    int32_t x = 0, y = 0, w = 0, h = 0;
    GetLayerBounds(vm, layer, layer->back, &x, &y, &w, &h);
    AddArea(x, y, w, h);
}

// The result decides whether the shadow cache is dropped and the layer refreshed. A new shadow
// setting therefore has to be added here as well as in CopyLook, TagsOf and the copy back in
// ApplyLayerStyle.
bool ShadowDiffers(const vlLayer& a, const vlLayer& b) {
    return a.shadowOn != b.shadowOn || a.shadowColour != b.shadowColour || a.shadowSize != b.shadowSize ||
           a.shadowDirection != b.shadowDirection || a.shadowRadius != b.shadowRadius ||
           a.shadowSigma != b.shadowSigma;
}

bool BorderDiffers(const vlLayer& a, const vlLayer& b) {
    return a.borderOn != b.borderOn || a.borderColour != b.borderColour || a.borderSize != b.borderSize;
}

// The hidden flag, transparency, shadow, border and filters of a record.
void CopyLook(const vlLayer& from, vlLayer* to) {
    // The anchor is not part of the look: ApplyLayerStyle copies it separately after this call,
    // and a rebuilt layer is given it with its transform.
    to->hidden = from.hidden;
    to->transparency = from.transparency;
    to->shadowOn = from.shadowOn;
    to->shadowColour = from.shadowColour;
    to->shadowSize = from.shadowSize;
    to->shadowDirection = from.shadowDirection;
    to->shadowRadius = from.shadowRadius;
    to->shadowSigma = from.shadowSigma;
    to->borderOn = from.borderOn;
    to->borderColour = from.borderColour;
    to->borderSize = from.borderSize;
    std::memcpy(to->filters, from.filters, sizeof to->filters);
    // Derived from the filter slots, so it has to travel together with them.
    to->pixelMovingFilter = from.pixelMovingFilter;
}

// What the rebuilt layer receives of the record it replaces.
void CarryOver(const vlLayer& from, char* name, vlLayer* to) {
    // The name pointer itself is handed over and not copied, so from here on the new record holds
    // the string.
    SetLayerNameField(to, name);
    std::memcpy(to->groupName, from.groupName, sizeof to->groupName);
    CopyLook(from, to);
}

// The draw tags a rebuilt layer is made with: the working record's effects.
vlDrawTags TagsOf(const vlLayer& w) {
    // Besides feeding a rebuild, the result is the starting point for parsing the shadow and
    // border keys, which is how keys missing from the table keep the layer's present values. The
    // hidden flag is not a tag; Rebuild passes it in the flags.
    vlDrawTags tags{};
    tags.transparency = int32_t(w.transparency);
    tags.shadow.on = w.shadowOn;
    tags.shadow.colour = w.shadowColour;
    tags.shadow.size = w.shadowSize;
    tags.shadow.direction = w.shadowDirection;
    tags.shadow.radius = w.shadowRadius;
    tags.shadow.sigma = w.shadowSigma;
    tags.border.on = w.borderOn;
    tags.border.colour = w.borderColour;
    tags.border.size = w.borderSize;
    std::memcpy(tags.filters, w.filters, sizeof tags.filters);
    return tags;
}

// "clipregion": the region (or none for NONE, -1) becomes the layer's
// now; the rendered states drop their copies.
int ApplyClipRegionKey(vlState* vm, vlLayer* layer, int table, bool* changed) {
    vmPushString(vm, "clipregion");
    vmGetTable(vm, table);
    // Presence is tested separately because NONE is a valid value that removes the region, while
    // an absent key must change nothing.
    const bool given = vmType(vm, -1) != VL_TNIL;
    vmSetTop(vm, -2);
    if (!given) return 0;
    vlObjectId id{};
    GetTableIdField(vm, table, "clipregion", &id, nullptr);
    vlClipRegion* region = nullptr;
    // NONE leaves the region null, which clears the clipping below. Another id has to be found
    // before a state is touched, so an unknown region leaves the old one in force.
    if (!(id.handle == nullptr && id.number == -1)) {
        if (const int err = FindClipRegion(id, &region, 0); err != 0) return err;
    }
    vlLayerState* old = layer->oldState;
    // The three state pointers may share records, and each distinct record must drop its region
    // once. If front, back and old are all the same, both tests fail and only the call for old
    // runs.
    if (layer->front != old) FreeStateClipRegion(vm, layer->front);
    if (layer->back != old && layer->back != layer->front) FreeStateClipRegion(vm, layer->back);
    FreeStateClipRegion(vm, old);
    old->clipRegion = region;
    if (layer->front == old) layer->front->clipRegion = region;
    *changed = true;
    // A region no layer uses any more may go now.
    FlushClipRegionFrees(vm);
    return 0;
}

}  // namespace

// May return null for a type without a provider, and a provider may lack entries, so callers test
// both the result and the function they need.
const vlLayerProvider* LayerStyleKind(int32_t type) {
    return IsImageKind(type) ? &kImageStyle : GetLayerProvider(type);
}

namespace {

// The layer drawn anew by its kind in its place, from the new state with
// the working record's settings, which the new layer receives; on an
// error the old layer stays as it was.
int Rebuild(vlState* vm, vlLayerStyleWork* work, const vlLayer& w, const vlDrawTransform& t, int relX, int relY,
            int xGiven, int yGiven, int32_t x, int32_t y, uint32_t* pendingFree) {
    // Works out the requested position, lets the kind build a replacement in the same place, then
    // moves the name and look onto it. After success the old record has been replaced, so the
    // layer pointer must not be used again, here or in the caller.
    vlLayer* layer = work->layer;
    const vlLayerProvider* kind = LayerStyleKind(work->toType);
    if (kind == nullptr || kind->rebuild == nullptr || work->state == nullptr) return ERR_WRONGUSAGE;
    vlLayerState* s = work->state;
    int32_t nx = s->requestedX, ny = s->requestedY;
    // The sum is made in 64 bits and then held to the 32-bit range: 2147483000 moved by 1000 stays
    // at 2147483647 and does not wrap. A relative and an absolute value never meet on one axis,
    // because ApplyLayerStyle reads "x" only without "translatex".
    if (relX) nx = SaturateInt32(int64_t{nx} + x);
    // Special positions are resolved against the size in the new state, so a position such as
    // centred fits the new image and not the one being replaced.
    if (xGiven) nx = SaturateInt32(int64_t{ResolveXPos(x, s->requestedWidth, 0, w.anchorX)} + work->offsetX);
    if (relY) ny = SaturateInt32(int64_t{ny} + y);
    if (yGiven) ny = SaturateInt32(int64_t{ResolveYPos(y, s->requestedHeight, 0, w.anchorY)} + work->offsetY);
    s->requestedX = nx;
    s->requestedY = ny;
    vlDrawTags tags = TagsOf(w);
    // Taken while the old record is still in the list. The replacement goes into the same place,
    // so this position finds it afterwards.
    const int32_t position = GetLayerPos(layer);
    uint32_t flags = VL_ADDLAYER_REPLACE | work->rebuildFlags | (w.hidden ? VL_ADDLAYER_HIDDEN : 0u);
    // The new layer takes the name when the old one is gone.
    char* name = layer->name;
    // While the kind works, the local variable holds the only pointer to the name. Both ways out
    // have to store it again: the error path on the old layer, success through CarryOver.
    SetLayerNameField(layer, nullptr);
    const vlDrawTransform previous = layer->transform;
    layer->transform = t;
    // The rebuild takes a writable pointer, so it gets a copy and the caller's transform stays as
    // it is.
    vlDrawTransform made = t;
    if (const int err = kind->rebuild(vm, work, position, nx, ny, &made, &tags, flags); err != 0) {
        SetLayerNameField(layer, name);
        layer->transform = previous;
        return err;
    }
    vlLayer* replacement = GetLayerByIndex(CurrentBGPic, position);
    CarryOver(w, name, replacement);
    InvalidateLayerBoxes();
    *pendingFree |= work->pendingFree;
    // The area of the old layer was added by ApplyLayerStyle before this function ran; this adds
    // the area of the new one.
    AddLayerArea(vm, replacement);
    return 0;
}

}  // namespace

// The keys are first gathered in working copies (w for the settings, t for the transform, work for
// the kind), then compared with the layer to see what really changed. That decides between a
// rebuild, a move with or without rendering, and a plain change of settings. The layer's old area
// has to be recorded before the change and its new area after it.
int ApplyLayerStyle(vlState* vm, vlLayer* layer, int table, int group, uint32_t* pendingFree) {
    if (vmType(vm, table) != VL_TTABLE) {
        SetErrorArg(table);
        return ERR_TABEXPECTED;
    }
    // A plain copy of the record: its pointers are the layer's own, so nothing may be freed
    // through w.
    vlLayer w = *layer;
    vlDrawTransform t = layer->transform;
    vlLayerStyleWork work{};
    work.layer = layer;
    work.working = &w;
    work.fromType = work.toType = layer->type;
    work.source = layer->source;
    OwnedState fresh{vm, layer->type};
    bool rebuild = false;

    // The kind's keys (not for a group).
    if (!group) {
        int32_t type = layer->type;
        int typeGiven = 0;
        GetTableIntField(vm, table, "type", &type, &typeGiven);
        if (typeGiven) {
            const vlLayerProvider* to = LayerStyleKind(type);
            // The target kind must be able both to read its keys and to build the layer; otherwise
            // the type is refused before anything is copied.
            if (to == nullptr || to->readStyle == nullptr || to->rebuild == nullptr) return ERR_WRONGUSAGE;
            work.toType = type;
            // Naming the type the layer already has converts nothing, but it still asks for a
            // rebuild.
            work.converting = type != layer->type;
            rebuild = true;
        }
        const vlLayerProvider* kind = LayerStyleKind(work.toType);
        if (kind != nullptr && kind->readStyle != nullptr) {
            // Set before the state is stored, because the destructor frees the state as the kind
            // named here.
            fresh.type = work.toType;
            fresh.state = CopyLayerStateRecord(layer->type, layer->oldState, work.converting ? 0 : 1);
            if (fresh.state == nullptr) return ERR_MEM;
            work.state = fresh.state;
            // Runs before the table is read, so the table's own keys overrule what the conversion
            // took over.
            if (work.converting && kind->convertStyle != nullptr) {
                if (const int err = kind->convertStyle(vm, &work); err != 0) return err;
            }
            int present = 0;
            if (const int err = kind->readStyle(vm, &work, table, &present); err != 0) return err;
            if (present) rebuild = true;
        }
    }

    // The general keys, in their order.
    bool transformChanged = false;
    double m[4];
    if (GetTableMatrixField(vm, table, "transform", m, nullptr)) {
        // A matrix that maps the image onto a line cannot be drawn or
        // inverted.
        if (m[0] == 0.0 || m[3] == 0.0 || m[0] * m[3] - m[1] * m[2] == 0.0) return ERR_WRONGUSAGE;
        // A matrix replaces scale, size and rotation, which go back to neutral. It is read first,
        // so a later key that changes one of them clears userMatrixGiven again: a table with
        // "transform" and "rotate" = 45 ends up with the rotation. A refused example is {1, 2, 2,
        // 4}, where 1 * 4 - 2 * 2 is 0.
        std::memcpy(t.userMatrix, m, sizeof m);
        t.userMatrixGiven = 1;
        t.scaleX = t.scaleY = 1.0;
        t.width = t.height = 0;
        t.rotate = 0.0;
        transformChanged = true;
    }
    double value = 0;
    // Only a different scale counts as a change; it then drops the pixel width and the matrix,
    // which would compete with it. "scaley" does the same for the height.
    if (GetTableNumberField(vm, table, "scalex", &value, nullptr) && value != t.scaleX) {
        t.scaleX = value;
        t.width = 0;
        t.userMatrixGiven = 0;
        transformChanged = true;
    }
    if (GetTableNumberField(vm, table, "scaley", &value, nullptr) && value != t.scaleY) {
        t.scaleY = value;
        t.height = 0;
        t.userMatrixGiven = 0;
        transformChanged = true;
    }
    // Pixels (scale 1 and that size) or "n%" (scale n / 100, no size).
    for (int axis = 0; axis < 2; axis++) {
        int fraction = 0;
        if (!GetTableNumberOrPercentField(vm, table, axis == 0 ? "width" : "height", 0.0, 1, &value, &fraction,
                                          nullptr))
            continue;
        // Scale and pixel size exclude each other: 200 stores scale 1.0 and size 200, while "50%"
        // stores scale 0.5 and size 0. These keys are read after "scalex" and "scaley", so they
        // win when a table has both.
        double& scale = axis == 0 ? t.scaleX : t.scaleY;
        int32_t& size = axis == 0 ? t.width : t.height;
        scale = fraction ? value : 1.0;
        size = fraction ? 0 : TruncInt32NaNMin(value);
        t.userMatrixGiven = 0;
        transformChanged = true;
    }
    if (GetTableNumberField(vm, table, "rotate", &value, nullptr) && value != t.rotate) {
        // The remainder keeps its sign: 450 becomes 90 and -450 becomes -90.
        t.rotate = std::fmod(value, 360.0);
        t.userMatrixGiven = 0;
        transformChanged = true;
    }
    for (int axis = 0; axis < 2; axis++) {
        if (!GetTableNumberField(vm, table, axis == 0 ? "anchorx" : "anchory", &value, nullptr)) continue;
        // Written as a negated range test so that a NaN is refused as well. The value is stored
        // twice below, because the layer and its transform each keep an anchor.
        if (!(value >= 0.0 && value <= 1.0)) return ERR_WRONGUSAGE;
        (axis == 0 ? w.anchorX : w.anchorY) = value;
        (axis == 0 ? t.anchorX : t.anchorY) = value;
    }
    const bool anchorChanged = w.anchorX != layer->anchorX || w.anchorY != layer->anchorY;
    int32_t x = VL_LAYER_KEEP, y = VL_LAYER_KEEP;
    int relX = 0, relY = 0, xGiven = 0, yGiven = 0;
    GetTableIntField(vm, table, "translatex", &x, &relX);
    GetTableIntField(vm, table, "translatey", &y, &relY);
    // A relative move wins over an absolute one, axis by axis. An explicit VL_LAYER_KEEP is then
    // treated as if the key were absent, which lets SetLayerPositionAndFrame pass it for an axis
    // that shall not move.
    if (!relX) GetTableIntField(vm, table, "x", &x, &xGiven);
    if (!relY) GetTableIntField(vm, table, "y", &y, &yGiven);
    if (x == VL_LAYER_KEEP) xGiven = 0;
    if (y == VL_LAYER_KEEP) yGiven = 0;
    const bool moved = relX || relY || xGiven || yGiven;
    GetTableIntField(vm, table, "smoothscale", &t.smooth, nullptr);
    int32_t level = 0;
    if (ReadLevel(vm, table, "transparency", &level)) w.transparency = uint32_t(level);
    int filterError = 0;
    // The filter keys build on each other in this order: "filters" changes the slots, "tint" and
    // "tintcolor" adjust the tint slot of that result, and "clearfilters" switches all slots off
    // last.
    ParseFilterOption(vm, table, w.filters, nullptr, &filterError);
    if (filterError != 0) return filterError;
    vlFilterSlot& tint = w.filters[VL_FILTER_TINT];
    if (ReadLevel(vm, table, "tint", &level)) {
        // A level of 0 switches the tint off. "tintcolor" alone stores the colour without
        // switching the tint on.
        tint.ints[1] = level;
        tint.active = level != 0;
    }
    uint32_t colour = 0;
    if (GetTableUIntField(vm, table, "tintcolor", &colour, nullptr)) tint.ints[0] = int32_t(colour);
    int32_t flag = 0;
    if (GetTableIntField(vm, table, "clearfilters", &flag, nullptr) && flag != 0) {
        for (vlFilterSlot& slot : w.filters) slot.active = 0;
    }
    if (GetTableIntField(vm, table, "hidden", &flag, nullptr)) w.hidden = flag != 0 ? 1 : 0;
    // Filled from the working copy, so a table that gives only a shadow size keeps the colour,
    // direction and radius in force.
    vlDrawTags effects = TagsOf(w);
    if (const int err = ParseShadowTags(vm, table, &effects, nullptr); err != 0) return err;
    if (const int err = ParseBorderTags(vm, table, 1, &effects, nullptr); err != 0) return err;
    w.shadowOn = effects.shadow.on;
    w.shadowColour = effects.shadow.colour;
    w.shadowSize = effects.shadow.size;
    w.shadowDirection = effects.shadow.direction;
    w.shadowRadius = effects.shadow.radius;
    w.shadowSigma = effects.shadow.sigma;
    w.borderOn = effects.border.on;
    w.borderColour = effects.border.colour;
    w.borderSize = effects.border.size;
    // Computed after the last key that can change a filter slot; earlier it could miss "tint" or
    // "clearfilters".
    w.pixelMovingFilter = HasPixelMovingFilter(w.filters);

    // Read last, these three take effect at once.
    bool clipChanged = false;
    if (const int err = ApplyClipRegionKey(vm, layer, table, &clipChanged); err != 0) return err;
    if (GetTableIntField(vm, table, "nocliptransform", &flag, nullptr)) {
        const uint32_t noClip = flag != 0 ? 1 : 0;
        if (noClip != layer->noClipTransform) clipChanged = true;
        layer->noClipTransform = noClip;
    }
    int32_t z = 0;
    // A new place in the order leaves the layer's bounds as they are, so one area is enough to
    // show it above or below its neighbours.
    if (GetTableLayerField(vm, table, "z", &z, nullptr) && MoveLayerToPos(layer, z)) {
        CurrentBGPic->layersChanged = 1;
        AddLayerArea(vm, layer);
    }

    // A width or height of 0 is allowed and means that no pixel size was given, while a scale of 0
    // would leave no image.
    if (t.width < 0 || t.height < 0 || t.scaleX == 0.0 || t.scaleY == 0.0) return ERR_BADDIMENSIONS;

    // The layer's own settings change now.
    const bool shadowChanged = ShadowDiffers(w, *layer);
    const bool borderChanged = BorderDiffers(w, *layer);
    const bool filtersChanged = FilterSlotsDiffer(w.filters, layer->filters) != 0;
    const bool lookChanged = shadowChanged || borderChanged || filtersChanged || w.hidden != layer->hidden ||
                             w.transparency != layer->transparency || anchorChanged;
    // The layer has rendered states apart from the original one. Those lost their clip region in
    // ApplyClipRegionKey, so a clip change has to render them again.
    const bool split = layer->front != layer->oldState || layer->back != layer->oldState;
    const bool shaped = !IsIdentity(layer->transform.matrix) || LayerScalingInForce(CurrentDisplay);
    // The transformed image was made from the filtered one.
    if (filtersChanged && shaped) transformChanged = true;
    const bool geometry = moved || anchorChanged || transformChanged || (clipChanged && split);
    // The last point at which the layer's old area can be taken, since the settings that decide
    // its bounds change below.
    if (lookChanged || geometry || rebuild || clipChanged) AddLayerArea(vm, layer);
    // The caches depend on each other: the shadow goes with a change of shadow, border or filters,
    // and the border with a change of border or filters. A new shadow colour thus drops one cache,
    // a new filter all three.
    if (shadowChanged || borderChanged || filtersChanged) FreeLayerShadowCache(layer);
    if (borderChanged || filtersChanged) FreeLayerBorderCache(layer);
    if (borderChanged || filtersChanged) FreeLayerFilterCache(layer);
    // Nothing below may run after a rebuild, because it works on the record that was just
    // replaced.
    if (rebuild) return Rebuild(vm, &work, w, t, relX, relY, xGiven, yGiven, x, y, pendingFree);
    // Compared before CopyLook, which would make both sides equal.
    if (w.shadowOn != layer->shadowOn || w.borderOn != layer->borderOn) InvalidateLayerBoxes();
    CopyLook(w, layer);
    layer->anchorX = w.anchorX;
    layer->anchorY = w.anchorY;

    // Without a geometry change no rendering is needed; the transform is still stored, since
    // "smoothscale" may have changed in it.
    if (!geometry) {
        layer->transform = t;
        if (lookChanged || clipChanged) AddLayerArea(vm, layer);
        // An asynchronous draw that uses this layer as its source is told that the filters have
        // changed.
        if (filtersChanged && IsAsyncDrawSource(layer)) BroadcastAsyncDraw(ADC_LAYERCHANGED, layer);
        return 0;
    }

    vlLayerState* old = layer->oldState;
    const vlDrawTransform previous = layer->transform;
    if (moved || anchorChanged) {
        // Special positions against the requested size and the anchor;
        // a new anchor alone keeps the requested position.
        int32_t nx = relX ? x : xGiven ? ResolveXPos(x, old->requestedWidth, 0, layer->anchorX) : VL_LAYER_KEEP;
        int32_t ny = relY ? y : yGiven ? ResolveYPos(y, old->requestedHeight, 0, layer->anchorY) : VL_LAYER_KEEP;
        // With a new anchor, an axis without a position gets its requested one instead of
        // VL_LAYER_KEEP. For a layer requested at 100, 80, {anchorx=0.5} alone moves it to 100, 80
        // again, this time placed by the new anchor.
        if (anchorChanged) {
            if (nx == VL_LAYER_KEEP) nx = old->requestedX;
            if (ny == VL_LAYER_KEEP) ny = old->requestedY;
        }
        // Relative distances are handed on unresolved with a flag for each axis, so MoveLayerTo
        // does the adding.
        MoveLayerTo(vm, layer, nx, ny, 1, (relX ? VL_MOVE_RELATIVEX : 0u) | (relY ? VL_MOVE_RELATIVEY : 0u), 0);
    }
    layer->transform = t;
    // A plain move of an untransformed layer skips this. Otherwise the matrix is computed anew
    // from the stored scale, size and rotation before the layer is rendered with it.
    if (transformChanged || (clipChanged && split) || (anchorChanged && shaped)) {
        GetLayerMatrix(&layer->transform, old->requestedWidth, old->requestedHeight);
        if (const int err = RenderLayer(vm, layer, VL_RENDER_NOREFRESH); err != 0) {
            // The transform goes back whole, matrix included, so the layer's record does not
            // describe an image that was never rendered.
            layer->transform = previous;
            return err;
        }
    }
    AddLayerArea(vm, layer);
    return 0;
}

namespace {

// The keys of a style table besides the draw tags', the form styles' and
// the layer kinds' own: the general keys and the image kinds'.
const char* const kStyleKeyNames[] = {
    "type",      "transform", "scalex",     "scaley",     "width",      "height",          "rotate",
    "anchorx",   "anchory",   "translatex", "translatey", "x",          "y",               "smoothscale",
    "transparency", "tint",   "tintcolor",  "clearfilters", "hidden",   "clipregion",      "nocliptransform",
    "z",         "id",        "partx",      "party",      "partwidth",  "partheight",      "frame",
};

// Reads every style table of the pairs before any layer is looked up (a
// table's "__index" may remove layers, free objects or the BGPic): with
// the keys of every layer kind, since a table may turn its layer into any.
void FreezeStyleTables(vlState* vm, const int* indices, int pairs) {
    // Room for the four fixed lists and one per provider type. A key has to be in one of these
    // lists to be read ahead here, so a new general key belongs in kStyleKeyNames and a kind's key
    // in its styleKeys.
    vlKeyList lists[4 + VL_LAYER_PROVIDER_TYPES];
    size_t count = 0;
    lists[count++] = KeyList(kStyleKeyNames);
    lists[count++] = DrawTagKeys;
    lists[count++] = ShapeStyleKeys;
    lists[count++] = GradientKeys;
    for (int32_t type = 0; type < VL_LAYER_PROVIDER_TYPES && count < std::size(lists); type++) {
        const vlLayerProvider* p = GetLayerProvider(type);
        if (p == nullptr || p->styleKeys.count == 0) continue;
        bool listed = false;
        // Kinds may share one key array; comparing the pointers keeps it from being listed twice.
        for (size_t i = 0; i < count && !listed; i++) listed = lists[i].keys == p->styleKeys.keys;
        if (!listed) lists[count++] = p->styleKeys;
    }
    for (int p = 0; p < pairs; p++) FreezeTableArg(vm, indices[2 * p + 1], lists, count);
}

// The pairs (layer argument, table) at the indices.
int ApplyPairs(vlState* vm, const int* indices, int pairs, int noRefresh) {
    // The order is fixed: tables are read first because their "__index" may run script code, then
    // the guard checks the state that code left behind, and only then are layers looked up.
    FreezeStyleTables(vm, indices, pairs);
    if (const int err = LayerCommandGuard(); err != 0) return err;
    vlDisplay* d = CurrentDisplay;
    // Starts the refresh list empty, so the redraw at the end covers just the areas of this call.
    LayerRefreshCount = 0;
    uint32_t pending = 0;
    int err = 0;
    for (int p = 0; p < pairs && err == 0; p++) {
        const int layerArg = indices[2 * p], tableArg = indices[2 * p + 1];
        if (vmType(vm, tableArg) != VL_TTABLE) {
            SetErrorArg(tableArg);
            err = ERR_TABEXPECTED;
            break;
        }
        int32_t member = 0;
        // A group argument yields one member per round, with member as the cursor and -1 at the
        // end; a single layer takes one round. Each round looks its layer up again, so a record
        // replaced by a rebuild is not used twice.
        do {
            vlLayer* l = nullptr;
            int32_t group = 0;
            if ((err = GetLayerSpec(vm, layerArg, CurrentBGPic, &l, &member, &group)) != 0) break;
            if ((err = ApplyLayerStyle(vm, l, tableArg, group, &pending)) != 0) break;
        } while (member != -1);
    }
    // What changed before an error is shown too.
    if (!noRefresh && d->outputKind != VL_OUTPUT_BGPIC) {
        // One layer with its effect mark set is enough to leave the collected areas undrawn here.
        bool effect = false;
        for (vlLayer* l = FirstLayer(CurrentBGPic); l != nullptr && !effect; l = NextLayer(l)) effect = l->effectMark;
        if (!effect) RedrawPendingRects(vm);
    }
    // Comes after the layers are restyled and drawn, when the sources they gave up are no longer
    // needed.
    if (pending != 0) FlushPendingFrees(vm, pending);
    if (CurrentBGPic != nullptr) CurrentBGPic->layersChanged = 1;
    return err;
}

// A one-line command: the table on the stack top applied to the layer
// argument 1.
int ApplyBuiltTable(vlState* vm) {
    // The table must be the last thing pushed, since its index is taken from the stack top.
    const int indices[2] = {1, vmGetTop(vm)};
    return ApplyPairs(vm, indices, 1, 0);
}

// An optional argument that was given (not absent, not nil); ask before
// the command's table is pushed.
bool Given(vlState* vm, int argument) { return vmGetTop(vm) >= argument && vmType(vm, argument) > VL_TNIL; }

// Sets key = the argument's value in the table on the stack top.
void CopyArgToTable(vlState* vm, const char* key, int argument) {
    // The argument index must be absolute, because pushing the key shifts indices counted from the
    // top. The value is passed on with its type, so a string such as "50%" arrives intact.
    vmPushString(vm, key);
    vmPushValue(vm, argument);
    vmSetTable(vm, -3);
}

// The layer a position or name argument names, after the guard.
int GuardedLayer(vlState* vm, int index, vlLayer** out) {
    // The guard comes first because the lookup works on the current BGPic.
    if (const int err = LayerCommandGuard(); err != 0) return err;
    *out = WalkToLayer(CurrentBGPic, GetLayerArg(vm, index, CurrentBGPic));
    return *out != nullptr ? 0 : ERR_LAYERRANGE;
}

// The union of the layer's bounds before and after a settings change.
template <typename F>
void ChangeAndRefresh(vlState* vm, vlLayer* l, F change) {
    int32_t x = 0, y = 0, w = 0, h = 0, nx = 0, ny = 0, nw = 0, nh = 0;
    GetLayerBounds(vm, l, l->back, &x, &y, &w, &h);
    // Kept from before the change: switching the shadow or border on or off is what makes the
    // layer boxes stale.
    const int32_t shadowOn = l->shadowOn, borderOn = l->borderOn;
    change();
    if (l->shadowOn != shadowOn || l->borderOn != borderOn) InvalidateLayerBoxes();
    GetLayerBounds(vm, l, l->back, &nx, &ny, &nw, &nh);
    UnionRect(&x, &y, &w, &h, nx, ny, nw, nh);
    CurrentBGPic->layersChanged = 1;
    // A hidden layer keeps its new settings, but there is nothing on screen to refresh.
    if (!l->hidden) AddRectToRefresh(vm, x, y, w, h);
}

}  // namespace

int SetLayerStyleCore(vlState* vm, int argCount, int noRefresh) {
    // Rounded up, so three arguments make two pairs. The second pair then points at an absent
    // argument 4, and the odd layer argument is not silently dropped.
    const int pairs = (argCount + 1) / 2;
    std::vector<int> indices(size_t(pairs) * 2);
    for (int p = 0; p < pairs; p++) {
        indices[size_t(2 * p)] = 2 * p + 1;
        indices[size_t(2 * p + 1)] = 2 * p + 2;
    }
    return ApplyPairs(vm, indices.data(), pairs, noRefresh);
}

int SetLayerPositionAndFrame(vlState* vm, vlLayer* layer, int32_t x, int32_t y, int32_t frame, int noRefresh) {
    const int top = vmGetTop(vm);
    vmNewTable(vm);
    SetTableIntField(vm, "x", x);
    SetTableIntField(vm, "y", y);
    SetTableIntField(vm, "frame", frame);
    // The layer by its name, else by its position.
    if (layer->name != nullptr) {
        vmPushString(vm, layer->name);
    } else {
        vmPushNumber(vm, GetLayerPos(layer));
    }
    // The table was pushed first and the layer second, while a pair names the layer first.
    // vmSetTop below removes both, so the caller's stack is as it was.
    const int indices[2] = {top + 2, top + 1};
    const int err = ApplyPairs(vm, indices, 1, noRefresh);
    vmSetTop(vm, top);
    return err;
}

int SetLayerStyleCmd(vlState* vm) {
    // The 0 as upper bound sets no limit, as a call may style several layers with one pair of
    // arguments each.
    CheckArgs(vm, 2, 0);
    return SetLayerStyleCore(vm, vmGetTop(vm), 0);
}

int SetLayerFilterCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vmNewTable(vm);
    if (vmType(vm, 2) == VL_TTABLE) {
        CopyArgToTable(vm, "filters", 2);
    } else {
        // The one number accepted in place of a table is 0, which switches all filters off.
        if (CheckNumber(vm, 2) != 0) return ERR_WRONGUSAGE;
        SetTableIntField(vm, "clearfilters", 1);
    }
    return ApplyBuiltTable(vm);
}

int SetLayerAnchorCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    // Only the type is checked here; the range from 0 to 1 is enforced by ApplyLayerStyle.
    const double ax = CheckNumber(vm, 2), ay = CheckNumber(vm, 3);
    vmNewTable(vm);
    SetTableNumberField(vm, "anchorx", ax);
    SetTableNumberField(vm, "anchory", ay);
    return ApplyBuiltTable(vm);
}

int TransformLayerCmd(vlState* vm) {
    CheckArgs(vm, 5, 6);
    double m[4];
    for (int i = 0; i < 4; i++) m[i] = CheckNumber(vm, 2 + i);
    // Has to be asked before the table is pushed: with five arguments the new table would sit at
    // index 6 and look like the sixth.
    const bool smooth = Given(vm, 6);
    vmNewTable(vm);
    vmPushString(vm, "transform");
    vmNewTable(vm);
    for (int i = 0; i < 4; i++) {
        vmPushNumber(vm, m[i]);
        // The matrix elements are stored from index 0, so the table holds 0 to 3.
        vmRawSetI(vm, -2, i);
    }
    vmSetTable(vm, -3);
    if (smooth) CopyArgToTable(vm, "smoothscale", 6);
    return ApplyBuiltTable(vm);
}

int RotateLayerCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const double angle = CheckNumber(vm, 2);
    // Asked before the push as well, since a table pushed after two arguments would take index 3.
    const bool smooth = Given(vm, 3);
    vmNewTable(vm);
    SetTableNumberField(vm, "rotate", angle);
    if (smooth) CopyArgToTable(vm, "smoothscale", 3);
    return ApplyBuiltTable(vm);
}

int ScaleLayerCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const bool smooth = Given(vm, 4);
    vmNewTable(vm);
    // Pixels or "n%", as the style keys take them.
    CopyArgToTable(vm, "width", 2);
    CopyArgToTable(vm, "height", 3);
    if (smooth) CopyArgToTable(vm, "smoothscale", 4);
    return ApplyBuiltTable(vm);
}

// Serves both SetLayerTint and SetLayerLight. A level of 0 switches the tint off through the
// "tint" key.
int SetLayerTintCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    vmNewTable(vm);
    CopyArgToTable(vm, "tintcolor", 2);
    CopyArgToTable(vm, "tint", 3);
    return ApplyBuiltTable(vm);
}

int SetLayerTransparencyCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vmNewTable(vm);
    // Passed on unchecked, so a percentage works too, and ReadLevel holds the result inside
    // 0..255.
    CopyArgToTable(vm, "transparency", 2);
    return ApplyBuiltTable(vm);
}

// Sets the layer directly and builds no style table, so it has to drop the shadow cache and
// refresh the area itself.
int SetLayerShadowCmd(vlState* vm) {
    CheckArgs(vm, 2, 7);
    const int32_t on = TruncInt32NaNMin(CheckNumber(vm, 2)) != 0;
    const uint32_t colour = uint32_t(OptInteger(vm, 3, int32_t(0x80000000u)));
    const double radius = OptNumber(vm, 4, 5.0);
    const int32_t size = TruncInt32NaNMin(OptNumber(vm, 5, 4));
    const int32_t direction = TruncInt32NaNMin(OptNumber(vm, 6, SHDWSOUTHEAST));
    // The default follows the radius: 5 gives about 1.67, and a radius of 9 gives 3.
    const double sigma = OptNumber(vm, 7, radius / 3.0);
    // Checked before any layer is looked up.
    if (!ShadowSettingsValid(size, radius, sigma)) return ERR_WRONGUSAGE;
    vlLayer* l = nullptr;
    if (const int err = GuardedLayer(vm, 1, &l); err != 0) return err;
    // Switching off a shadow that is already off changes nothing, and the other arguments are not
    // stored.
    if (!on && !l->shadowOn) return 0;
    ChangeAndRefresh(vm, l, [&] {
        // Done inside the change, after the old bounds have been measured.
        FreeLayerShadowCache(l);
        l->shadowOn = on;
        l->shadowColour = colour;
        l->shadowRadius = radius;
        l->shadowSize = size;
        l->shadowDirection = direction;
        l->shadowSigma = sigma;
    });
    return 0;
}

int SetLayerBorderCmd(vlState* vm) {
    CheckArgs(vm, 2, 4);
    const int32_t on = TruncInt32NaNMin(CheckNumber(vm, 2)) != 0;
    const uint32_t colour = uint32_t(OptInteger(vm, 3, 0));
    const int32_t size = TruncInt32NaNMin(OptNumber(vm, 4, 2));
    if (!BorderSizeValid(size)) return ERR_WRONGUSAGE;
    vlLayer* l = nullptr;
    if (const int err = GuardedLayer(vm, 1, &l); err != 0) return err;
    if (!on && !l->borderOn) return 0;
    ChangeAndRefresh(vm, l, [&] {
        // The same three caches ApplyLayerStyle drops for a changed border; keeping one would show
        // an image made with the old border.
        FreeLayerFilterCache(l);
        FreeLayerShadowCache(l);
        FreeLayerBorderCache(l);
        l->borderOn = on;
        l->borderColour = colour;
        l->borderSize = size;
    });
    return 0;
}
