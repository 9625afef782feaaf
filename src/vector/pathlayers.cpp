/*
 * Connects path layers to the layers library through a table of callbacks that draw, copy, free,
 * border and restyle them. The callbacks reach the path state through the content pointer of a
 * layer state, and that path state owns its segment buffer and dash array. For a style change,
 * ReadPathStyle needs a path state in place, so a layer of another kind goes through ConvertToPath
 * first; RebuildPathLayer then draws from the state that was read. ApplyPathLayerKeys and
 * PushPathLayerKeys are a matching reader and writer of the path keys.
 */
#include "vector/pathlayers.h"

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "display/layer.h"
#include "display/layerstyle.h"
#include "image/shapelayers.h"
#include "pixel/drawstyle.h"
#include "platform/platform.h"
#include "vector/path.h"
#include "vector/pathrender.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

vlPathState* PathOf(const vlLayerState* state) { return static_cast<vlPathState*>(state->content); }

int RenderPathLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                    vlDrawTransform* transform, uint32_t flags) {
    // RenderPath writes the measured origin and image origin back into this state, and
    // MakePathLayerBorder reads them later, so the layer's own state is passed and not a copy.
    vlPathState* s = PathOf(state);
    if (s == nullptr) return 0;
    return RenderPath(vm, layer, target, state->requestedX, state->requestedY, s, transform, nullptr, flags, nullptr,
                      0);
}

int CopyPathContent(const vlLayerState* from, vlLayerState* to) {
    // A deep copy: both states can be freed independently through FreePathContent.
    to->content = CopyPathState(PathOf(from));
    return to->content != nullptr ? 0 : ERR_MEM;
}

void FreePathContent(vlLayerState* state) { FreePathState(PathOf(state)); }

// An unfilled path in its border's colour: the border alone shows it.
int PathBorderOnly(const vlLayer* layer, const vlLayerState* state) {
    const vlPathState* s = PathOf(state);
    return s != nullptr && s->drawStyle.fillStyle == FILLNONE && s->colour == layer->borderColour ? 1 : 0;
}

// The list of numbers in field key of the table at tableIndex. 1 when the
// field is present.
int ReadNumberList(vlState* vm, int tableIndex, const char* key, std::vector<double>* out, int* err) {
    // Pushing the key moves relative indices down by one, so a table at -1 is found at -2
    // afterwards.
    const int table = tableIndex < 0 ? tableIndex - 1 : tableIndex;
    vmPushString(vm, key);
    vmGetTable(vm, table);
    if (vmType(vm, -1) == VL_TNIL) {
        vmSetTop(vm, -2);
        return 0;
    }
    if (vmType(vm, -1) != VL_TTABLE) {
        vmSetTop(vm, -2);
        SetErrorString(key);
        *err = ERR_TABEXPECTED2;
        return 1;
    }
    // Reading starts at index 0 and ends at the first nil: entries 0, 1 and 3 give two numbers,
    // and a list that starts at 1 counts as empty.
    for (int i = 0;; ++i) {
        vmRawGetI(vm, -1, i);
        if (vmType(vm, -1) == VL_TNIL) {
            vmSetTop(vm, -2);
            break;
        }
        int bad = 0;
        out->push_back(ToNumberCallback(vm, -1, &bad));
        vmSetTop(vm, -2);
        if (bad != 0) {
            SetErrorString(key);
            *err = ERR_NUMTABLEARG;
            break;
        }
    }
    // Pops the list itself, so the stack ends as it began on this way out too.
    vmSetTop(vm, -2);
    return 1;
}

// ---------------------------------------------------------------------------
// Style

// Another type becomes a path layer: the default path style, with the draw
// style and colour of a former shape or text layer, else the current draw
// style and black. The path itself comes with "id".
int ConvertToPath(vlState*, vlLayerStyleWork* work) {
    auto* s = static_cast<vlPathState*>(AllocMemory(sizeof(vlPathState), 1));
    if (s == nullptr) return ERR_MEM;
    // The current draw style goes in first, so it stays when the former kind has no provider or no
    // styleOf.
    s->drawStyle = *GetDrawStyle();
    if (const vlLayerProvider* from = LayerStyleKind(work->fromType); from != nullptr && from->styleOf != nullptr) {
        from->styleOf(work->layer->oldState, &s->drawStyle, &s->colour);
    }
    work->state->content = s;
    return 0;
}

// The form-style keys and the path keys; a new layer of the kind needs its
// path.
int ReadPathStyle(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vlPathState* s = PathOf(work->state);
    if (s == nullptr) return ERR_WRONGUSAGE;
    int styleChanged = 0, switches = 0;
    if (const int err = ParseShapeStyleOptions(vm, work->working, table, &s->drawStyle, &styleChanged, &switches);
        err != 0)
        return err;
    int changed = 0;
    if (const int err = ApplyPathLayerKeys(vm, table, s, &changed); err != 0) return err;
    // "id" marks the new path to be placed from the layer's position.
    if (work->converting && !s->placeAtOrigin) return ERR_MISSINGPARAMTR;
    ClampDrawStyle(&s->drawStyle);
    // Only ever raised to 1 here, so a value set earlier by the caller survives.
    if (changed || styleChanged || switches) *present = 1;
    return 0;
}

void PushPathKeys(vlState* vm, const vlLayer*, const vlLayerState* state) {
    const vlPathState* s = PathOf(state);
    if (s == nullptr) return;
    PushPathLayerKeys(vm, s);
    PushShapeStyle(vm, &s->drawStyle);
}

// The state drawn anew in place of the layer at the position; a new path
// ("id") is placed from the requested position as DrawPath places one.
int RebuildPathLayer(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                     vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    vlPathState* s = PathOf(work->state);
    if (s == nullptr) return ERR_WRONGUSAGE;
    // Not a real layer: under the rebuild flag RenderPath casts the pointer back to an integer and
    // hands it to AddLayer as the insert position, so position 3 travels as pointer value 3. It
    // must not be dereferenced.
    auto* at = reinterpret_cast<vlLayer*>(intptr_t{position});
    return RenderPath(vm, at, nullptr, x, y, s, transform, tags, flags | VL_PATHRENDER_REBUILD, nullptr, 0);
}

// These are the keys ApplyPathLayerKeys reads; keep the two in step.
const char* const kPathKeyNames[] = {"color", "id", "dashes", "dashoffset", "fillrule", "linecap", "linejoin"};

vlLayerProvider PathProvider() {
    // The first callbacks are set by position, so their order must follow the provider's fields.
    vlLayerProvider p{RenderPathLayer, CopyPathContent, FreePathContent, MakePathLayerBorder, nullptr, PathBorderOnly};
    p.convertStyle = ConvertToPath;
    p.readStyle = ReadPathStyle;
    p.pushStyle = PushPathKeys;
    p.rebuild = RebuildPathLayer;
    p.styleKeys = KeyList(kPathKeyNames);
    return p;
}

const vlLayerProvider kPathLayerProvider = PathProvider();

}  // namespace

void RegisterPathLayerKind() { RegisterLayerProvider(VL_OBJ_VECTORPATH, &kPathLayerProvider); }

int ApplyPathLayerKeys(vlState* vm, int tableIndex, vlPathState* s, int* changed) {
    // Changes gather in this shallow copy, and the state is written only once nothing can fail any
    // more. Until then its buffer still belongs to the original state.
    vlPathState next = *s;
    int present = 0;
    vlObjectId id{};
    uint8_t* buffer = nullptr;
    if (GetTableIdField(vm, tableIndex, "id", &id, &present)) {
        vlPath* p = nullptr;
        if (const int err = FindPath(id, &p); err != 0) return err;
        next.size = uint32_t(PathBytes(p) + 4);
        // A path without segments leaves the buffer null, which RenderPath answers with
        // ERR_EMPTYPATH.
        if (p->buffer != nullptr) {
            buffer = static_cast<uint8_t*>(AllocMemory(next.size, 0));
            if (buffer == nullptr) return ERR_MEM;
            std::memcpy(buffer, p->buffer, next.size);
        }
        next.buffer = buffer;
        // The new path keeps its own coordinates from the layer's position.
        next.placeAtOrigin = 1;
    }
    GetTableUIntField(vm, tableIndex, "color", &next.colour, &present);
    GetTableIntField(vm, tableIndex, "linejoin", &next.style.join, &present);
    GetTableIntField(vm, tableIndex, "linecap", &next.style.cap, &present);
    GetTableIntField(vm, tableIndex, "fillrule", &next.style.fillRule, &present);
    GetTableNumberField(vm, tableIndex, "dashoffset", &next.style.dashOffset, &present);
    std::vector<double> dashes;
    int err = 0;
    // The pointer tells the outcome: unchanged means the key was absent, a new array replaces the
    // old one, and null switches dashing off.
    double* dashArray = s->style.dashes;
    if (ReadNumberList(vm, tableIndex, "dashes", &dashes, &err)) {
        present = 1;
        if (err == 0 && !dashes.empty()) {
            dashArray = static_cast<double*>(AllocMemoryArray(dashes.size(), sizeof(double), 0));
            if (dashArray == nullptr) err = ERR_MEM;
            else std::memcpy(dashArray, dashes.data(), sizeof(double) * dashes.size());
        } else {
            dashArray = nullptr;
        }
        next.style.dashCount = int32_t(dashes.size());
    }
    // On every error here dashArray is null or still the state's own, so the new segment buffer is
    // the only thing to free.
    if (err != 0) {
        FreeMemory(buffer);
        return err;
    }
    // Without "id" both pointers are the same buffer, and freeing it would leave the state
    // pointing at released memory. The dash array follows the same rule.
    if (next.buffer != s->buffer) FreeMemory(s->buffer);
    if (dashArray != s->style.dashes) FreeMemory(s->style.dashes);
    next.style.dashes = dashArray;
    // PushPathLayerKeys indexes the array up to dashCount, so a null array must go with a count of
    // 0.
    if (dashArray == nullptr) next.style.dashCount = 0;
    *s = next;
    if (present) *changed = 1;
    return 0;
}

void PushPathLayerKeys(vlState* vm, const vlPathState* s) {
    // Written as a number because a colour with its top byte set exceeds a signed 32-bit integer:
    // 0xFF000000 is 4278190080.
    SetTableNumberField(vm, "color", s->colour);
    SetTableIntField(vm, "linejoin", s->style.join);
    SetTableIntField(vm, "linecap", s->style.cap);
    SetTableIntField(vm, "fillrule", s->style.fillRule);
    SetTableNumberField(vm, "dashoffset", s->style.dashOffset);
    vmPushString(vm, "dashes");
    vmNewTable(vm);
    // Numbered from 0 as ReadNumberList expects, so dashes 5 and 3 become entries 0 and 1. Without
    // dashes the table stays empty, which switches dashing off when read back.
    for (int32_t i = 0; i < s->style.dashCount; ++i) {
        vmPushNumber(vm, s->style.dashes[i]);
        vmRawSetI(vm, -2, i);
    }
    vmSetTable(vm, -3);
}

