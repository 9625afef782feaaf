// Plug-ins that fail to load, one per compile definition VL_VARIANT:
//   1 bad magic, 2 the old architecture word, 3 a missing entry point of
//   its capability, 4 InitPlugin fails, 5 a module name other than its
//   file name, 6 requires host 5.4, 7 requires host 4.9 (loads), 8 an
//   unknown capability only (0x400).
// Each registers a hook, an error text, an object type, an event kind and
// a format in InitPlugin, so a test can see them taken back; ClosePlugin
// calls are counted in the environment variable VL_TEST_CLOSED.
#include <cstdio>
#include <cstdlib>
#include <string>

#if VL_VARIANT == 1
#define VL_TEST_MAGIC {'V', 'A', 'N', 'T', 'A', 'L', 'O', 'X'}
#elif VL_VARIANT == 2
#define VL_TEST_ARCH VL_PLUGIN_ARCH_OLD
#endif

#include "plugin_common.h"

namespace {

struct Record {
    void* next;
};
Record* gList = nullptr;
int gHookData = 0;

void Hook(void*) {}
void Fields(vlState*, uint32_t, void*) {}
int TypeHook(vlState*, int32_t, const vlPluginObjectId*) { return 0; }

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    self->version = 1;
    self->name = "Variant";
    self->moduleName = VL_VARIANT == 5 ? "other" : VL_MODULE;
    self->capabilities = VL_VARIANT == 8 ? 0x400u : VL_PLUGCAP_IMAGE;
    if (VL_VARIANT == 6) {
        self->requiredVersion = 5;
        self->requiredRevision = 4;
    }
    if (VL_VARIANT == 7) {
        self->requiredVersion = 4;
        self->requiredRevision = 9;
    }
    api->sys->PluginAddHook(0, Hook, &gHookData);
    api->sys->RegisterCustomError("Variant error");
    api->sys->PluginRegisterObjectType(nullptr, "variantobject", &gList, TypeHook);
    api->sys->PluginRegisterEvent(VL_MODULE "Event", Fields);
    api->sys->PluginAddFormat(self, 1, "VAR", nullptr, "Variant", 0, 0);
    return VL_VARIANT == 4 ? 0 : 1;
}

void ClosePlugin() {
    const char* old = std::getenv("VL_TEST_CLOSED");
    std::string names = old != nullptr ? old : "";
    names += VL_MODULE ";";
    setenv("VL_TEST_CLOSED", names.c_str(), 1);
}

int IsImage(const char*, vlPluginImageRecord*) { return 0; }
void* LoadImage(const char*, vlPluginImageRecord*) { return nullptr; }
uint32_t* GetImage(void*, vlPluginImageRecord*) { return nullptr; }
void FreeImage(void*) {}
[[maybe_unused]] int TransformImage(void*, vlPluginTransform*, int32_t, int32_t) { return 0; }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin), ENTRY(ClosePlugin), ENTRY(IsImage), ENTRY(LoadImage), ENTRY(GetImage), ENTRY(FreeImage),
#if VL_VARIANT != 3
    ENTRY(TransformImage),
#endif
    {nullptr, nullptr},
};
VL_TEST_HEADER
