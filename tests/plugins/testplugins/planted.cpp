// A plug-in whose library constructor leaves a mark (the environment
// variable VL_TEST_PLANTED_RAN), so that a test can tell whether any of its
// code ran: a plug-in that is refused must never be opened at all.
#include <cstdlib>

#include "plugin_common.h"

namespace {

__attribute__((constructor)) void MarkLoaded() { setenv("VL_TEST_PLANTED_RAN", "1", 1); }

int InitPlugin(vlPluginBlock* self, const vlPluginAPI*, const char*) {
    self->version = 1;
    self->name = "Planted";
    self->moduleName = "planted";
    self->capabilities = VL_PLUGCAP_IMAGE;
    return 1;
}

void ClosePlugin() {}
int IsImage(const char*, vlPluginImageRecord*) { return 0; }
void* LoadImage(const char*, vlPluginImageRecord*) { return nullptr; }
uint32_t* GetImage(void*, vlPluginImageRecord*) { return nullptr; }
void FreeImage(void*) {}
int TransformImage(void*, vlPluginTransform*, int32_t, int32_t) { return 0; }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin), ENTRY(ClosePlugin), ENTRY(IsImage),        ENTRY(LoadImage),
    ENTRY(GetImage),   ENTRY(FreeImage),   ENTRY(TransformImage), {nullptr, nullptr},
};
VL_TEST_HEADER
