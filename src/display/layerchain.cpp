/*
 * Two global caches speed up passes over layer lists: node addresses from earlier walks, and an
 * index of layer boxes for one list and one choice of front or back state. GetLayerBoxes reuses
 * the index while it is valid and matches, and otherwise rebuilds it from the links;
 * UpdateLayerBox rewrites one entry in place. WalkToLayer answers from the index when it can and
 * else walks the list. The index holds plain layer pointers, so it must be invalidated before a
 * listed layer is freed or the order changes.
 */
#include "display/layerchain.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/layer.h"
#include "image/bgpic.h"
#include "platform/platform.h"

vlMinNode** LayerWalkNodes = nullptr;
size_t LayerWalkCapacity = 0;

// Entry 0 is not written here, as a walk starts from the list's own head. With 64 entries, k = 63
// needs entry 64 and grows the copy to 130.
vlMinNode* RecordWalkNode(vlMinNode* link, size_t k) {
    if (k + 1 >= LayerWalkCapacity) {
        // Grown when a longer list is first walked; without memory the walk
        // simply follows the links.
        const size_t capacity = std::max<size_t>(64, 2 * (k + 2));
        auto* grown = static_cast<vlMinNode**>(AllocMemoryArray(capacity, sizeof(vlMinNode*), 1));
        if (grown == nullptr) return link;
        // The first growth has no old array, and memcpy must not be given a null source.
        if (LayerWalkCapacity > 0) std::memcpy(grown, LayerWalkNodes, LayerWalkCapacity * sizeof(vlMinNode*));
        FreeMemory(LayerWalkNodes);
        LayerWalkNodes = grown;
        LayerWalkCapacity = capacity;
    }
    LayerWalkNodes[k + 1] = link;
    return link;
}

uint64_t LayerBoxesSerial = 0;

namespace {

struct BoxIndex {
    const vlMinList* list = nullptr;
    bool ownSize = false;
    bool valid = false;
    // One block: the four coordinate arrays, then the layers.
    void* memory = nullptr;
    int32_t *x0 = nullptr, *y0 = nullptr, *x1 = nullptr, *y1 = nullptr;
    vlLayer** layers = nullptr;
    size_t count = 0, capacity = 0;
    size_t hint = 0;  // where the last update found its layer
};

BoxIndex Boxes;

// 2147483000 + 1000 does not fit 32 bits and becomes 2147483647 instead of wrapping to a negative
// edge.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

struct Box4 {
    int32_t x0, y0, x1, y1;
};

Box4 BoxOf(const vlLayer* l, bool ownSize) {
    const vlLayerState* s = ownSize ? l->front : l->back;
    if (s == nullptr || l->shadowOn || l->borderOn) return {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    return {s->shownX, s->shownY, Clamp32(int64_t(s->shownX) + s->shownWidth),
            Clamp32(int64_t(s->shownY) + s->shownHeight)};
}

void SetEntry(size_t k, vlLayer* l, bool ownSize) {
    const Box4 b = BoxOf(l, ownSize);
    Boxes.x0[k] = b.x0;
    Boxes.y0[k] = b.y0;
    Boxes.x1[k] = b.x1;
    Boxes.y1[k] = b.y1;
    Boxes.layers[k] = l;
}

// Growing drops the old entries instead of copying them, so the caller must refill the index. On
// failure the old block stays in place.
bool Reserve(size_t capacity) {
    if (capacity <= Boxes.capacity) return true;
    capacity = std::max<size_t>(64, std::max(capacity, 2 * Boxes.capacity));
    void* memory = AllocMemoryArray(capacity, 4 * sizeof(int32_t) + sizeof(vlLayer*), 0);
    if (memory == nullptr) return false;
    FreeMemory(Boxes.memory);
    Boxes.memory = memory;
    // The layers first: their alignment is the larger.
    Boxes.layers = static_cast<vlLayer**>(memory);
    // With 64 entries and 8-byte pointers, the layers take 512 bytes and each coordinate array 256
    // after them.
    auto* coords = reinterpret_cast<int32_t*>(Boxes.layers + capacity);
    Boxes.x0 = coords;
    Boxes.y0 = coords + capacity;
    Boxes.x1 = coords + 2 * capacity;
    Boxes.y1 = coords + 3 * capacity;
    Boxes.capacity = capacity;
    return true;
}

#ifdef VL_CHECK_LAYER_BOXES
// A stale index would leave layers out of redraws without a trace.
void CheckLayerBoxes(vlBGPic* bgpic) {
    size_t k = 0;
    for (vlMinNode* n = bgpic->layers.head; n->succ != nullptr; n = n->succ, k++) {
        vlLayer* l = LayerFromNode(n);
        const Box4 b = BoxOf(l, Boxes.ownSize);
        if (k >= Boxes.count || Boxes.layers[k] != l || Boxes.x0[k] != b.x0 || Boxes.y0[k] != b.y0 ||
            Boxes.x1[k] != b.x1 || Boxes.y1[k] != b.y1) {
            std::fprintf(stderr, "layer box index stale at entry %zu of %zu\n", k, Boxes.count);
            std::abort();
        }
    }
    if (k != Boxes.count) {
        std::fprintf(stderr, "layer box index holds %zu entries for %zu layers\n", Boxes.count, k);
        std::abort();
    }
}
#endif

// The pointers lead into the shared block: they show later UpdateLayerBox changes, but dangle once
// Reserve replaces the block.
void Publish(vlLayerBoxes* out) {
    out->x0 = Boxes.x0;
    out->y0 = Boxes.y0;
    out->x1 = Boxes.x1;
    out->y1 = Boxes.y1;
    out->layers = Boxes.layers;
    out->count = Boxes.count;
}

}  // namespace

bool GetLayerBoxes(vlBGPic* bgpic, bool ownSize, vlLayerBoxes* out) {
    if (Boxes.valid && Boxes.list == &bgpic->layers && Boxes.ownSize == ownSize) {
#ifdef VL_CHECK_LAYER_BOXES
        CheckLayerBoxes(bgpic);
#endif
        Publish(out);
        return true;
    }
    // Cleared before anything can fail, so a failed Reserve leaves no half-built index in use.
    Boxes.valid = false;
    LayerBoxesSerial++;
    size_t length = 0;
    // The list ends at a node without a successor, which is no layer. An empty list gives a valid
    // index of count 0.
    for (vlMinNode* n = bgpic->layers.head; n->succ != nullptr; n = n->succ) length++;
    if (!Reserve(length)) return false;
    size_t k = 0;
    for (vlMinNode* n = bgpic->layers.head; n->succ != nullptr; n = n->succ) SetEntry(k++, LayerFromNode(n), ownSize);
    Boxes.list = &bgpic->layers;
    Boxes.ownSize = ownSize;
    Boxes.count = k;
    Boxes.hint = 0;
    Boxes.valid = true;
    Publish(out);
    return true;
}

void InvalidateLayerBoxes() {
    Boxes.valid = false;
    LayerBoxesSerial++;
}

// A layer outside the indexed list changes nothing. With 5 entries and the hint at 3, the search
// visits 3, 4, 0, 1, 2.
void UpdateLayerBox(vlLayer* layer) {
    if (!Boxes.valid) return;
    // Layers tend to be moved in their order: look from the last one on.
    for (size_t i = 0, k = Boxes.hint; i < Boxes.count; i++, k = k + 1 == Boxes.count ? 0 : k + 1) {
        if (Boxes.layers[k] == layer) {
            SetEntry(k, layer, Boxes.ownSize);
            Boxes.hint = k + 1 == Boxes.count ? 0 : k + 1;
            return;
        }
    }
}

vlLayer* WalkToLayer(vlBGPic* bgpic, int32_t position) {
    if (bgpic == nullptr || position < 1) return nullptr;
    // A valid index holds the list's order.
    if (Boxes.valid && Boxes.list == &bgpic->layers) {
#ifdef VL_CHECK_LAYER_BOXES
        CheckLayerBoxes(bgpic);
#endif
        // Either state choice will do here, since both hold the same order.
        return size_t(position) <= Boxes.count ? Boxes.layers[position - 1] : nullptr;
    }
    size_t k = 0;
    for (vlMinNode* n = bgpic->layers.head; n->succ != nullptr; n = NextWalkNode(n, k++)) {
        if (--position == 0) return LayerFromNode(n);
    }
    return nullptr;
}

void FreeLayerWalk() {
    FreeMemory(LayerWalkNodes);
    LayerWalkNodes = nullptr;
    LayerWalkCapacity = 0;
    FreeMemory(Boxes.memory);
    // Resetting the capacity to 0 as well makes the next Reserve allocate afresh.
    Boxes = BoxIndex{};
    LayerBoxesSerial++;
}
