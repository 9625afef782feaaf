// An event source: a plug-in event kind "TestEvent", a hook on the message
// translation, and a command that posts an event of its kind.
#include "plugin_common.h"

namespace {

// Carries a number from a script command through a posted event into that event's table fields.
// InitPlugin registers the event kind with Fields and installs Hook, which counts its calls in
// gHookCalls. Post relies on the gApi and gKind that InitPlugin set.
const vlPluginAPI* gApi = nullptr;
int32_t gKind = 0;
int gHookCalls = 0;

void Hook(void* data) { (*static_cast<int*>(data))++; }

void Fields(vlState* vm, uint32_t, void* data) {
    gApi->vm->vmPushString(vm, "value");
    // The pointer is the posted number itself and is not dereferenced, so there is no memory to
    // own: PostTest(7) gives value = 7.
    gApi->vm->vmPushNumber(vm, double(reinterpret_cast<uintptr_t>(data)));
    // The key and the value lie on top of the stack, which puts the table at -3.
    gApi->vm->vmSetTable(vm, -3);
}

int Post(vlState* vm) {
    gApi->sys->PluginPostEvent(uint32_t(gKind), reinterpret_cast<void*>(uintptr_t(gApi->vm->CheckInteger(vm, 1))));
    return 0;
}

const vlPluginCommand kCommands[] = {{"PostTest", Post}, {nullptr, nullptr}};

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY;
    self->version = 1;
    self->revision = 3;
    self->name = "Test events";
    self->moduleName = "testevent";
    gKind = api->sys->PluginRegisterEvent("TestEvent", Fields);
    // Leaves before the hook is added when no positive kind was given.
    if (gKind <= 0) return 0;
    return api->sys->PluginAddHook(0, Hook, &gHookCalls);
}
void ClosePlugin() {}
const char* GetBaseTable() { return nullptr; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return nullptr; }
int InitLibrary(vlState*) { return 0; }
void FreeLibrary(vlState*) {}
int TestHookCalls() { return gHookCalls; }
int TestEventKind() { return gKind; }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),  ENTRY(ClosePlugin), ENTRY(GetBaseTable),  ENTRY(GetCommands), ENTRY(GetConstants),
    ENTRY(InitLibrary), ENTRY(FreeLibrary), ENTRY(TestHookCalls), ENTRY(TestEventKind), {nullptr, nullptr},
};
VL_TEST_HEADER
