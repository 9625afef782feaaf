#include "display/layerchain.h"

#include <algorithm>
#include <cstring>

#include "display/layer.h"
#include "image/bgpic.h"
#include "platform/platform.h"

vlMinNode** LayerWalkNodes = nullptr;
size_t LayerWalkCapacity = 0;

vlMinNode* RecordWalkNode(vlMinNode* link, size_t k) {
    if (k + 1 >= LayerWalkCapacity) {
        // Grown when a longer list is first walked; without memory the walk
        // simply follows the links.
        const size_t capacity = std::max<size_t>(64, 2 * (k + 2));
        auto* grown = static_cast<vlMinNode**>(AllocMemoryArray(capacity, sizeof(vlMinNode*), 1));
        if (grown == nullptr) return link;
        if (LayerWalkCapacity > 0) std::memcpy(grown, LayerWalkNodes, LayerWalkCapacity * sizeof(vlMinNode*));
        FreeMemory(LayerWalkNodes);
        LayerWalkNodes = grown;
        LayerWalkCapacity = capacity;
    }
    LayerWalkNodes[k + 1] = link;
    return link;
}

vlLayer* WalkToLayer(vlBGPic* bgpic, int32_t position) {
    if (bgpic == nullptr || position < 1) return nullptr;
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
}
