// Rendering a layer's states: the render dispatcher by layer type, the
// providers through which drawn kinds join it, RenderLayer and freeing a
// state record.

#include <cstring>

#include "core/objects.h"
#include "display/display.h"
#include "display/layer.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

constexpr int32_t kMaxProviderType = 64;
const vlLayerProvider* Providers[kMaxProviderType] = {};

}  // namespace

void RegisterLayerProvider(int32_t type, const vlLayerProvider* provider) {
    if (type >= 0 && type < kMaxProviderType) Providers[type] = provider;
}

const vlLayerProvider* GetLayerProvider(int32_t type) {
    return type >= 0 && type < kMaxProviderType ? Providers[type] : nullptr;
}

void FreeLayerState(vlState* vm, int32_t type, vlLayerState* state) {
    if (state == nullptr) return;
    FreeLayerStateBitmaps(vm, state);
    if (state->content != nullptr) {
        if (const vlLayerProvider* p = GetLayerProvider(type); p != nullptr && p->freeContent != nullptr) {
            p->freeContent(state);
        }
        state->content = nullptr;
    }
    FreeMemory(state);
}
