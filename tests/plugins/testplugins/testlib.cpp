// A library plug-in: global commands under "testlib", a constant, a saver
// that announces three formats, and a custom error text.
#include <cstdlib>

#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;
int gErrorCode = 0;
int gFreed = 0;

int Add(vlState* vm) {
    const double a = gApi->vm->CheckNumber(vm, 1);
    const double b = gApi->vm->CheckNumber(vm, 2);
    gApi->vm->vmPushNumber(vm, a + b);
    return 1;
}

int Greet(vlState* vm) {
    const char* name = gApi->vm->CheckString(vm, 1, nullptr);
    char text[128];
    std::strcpy(text, "hello ");
    std::strncat(text, name, 100);
    gApi->vm->vmPushString(vm, text);
    return 1;
}

// Fails with the plug-in's own error code.
int Fail(vlState*) { return gErrorCode; }

// A faulty command: a negative result that is no label jump.
int Negative(vlState*) { return -3; }

const vlPluginCommand kCommands[] = {
    {"Add", Add}, {"Greet", Greet}, {"Fail", Fail}, {"Negative", Negative}, {nullptr, nullptr}};
const vlPluginConstant kConstants[] = {{"TESTLIB_ANSWER", nullptr, 42}, {nullptr, nullptr, 0}};

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY | VL_PLUGCAP_IMAGESAVER;
    self->version = 2;
    self->revision = 1;
    self->name = "Test library";
    self->moduleName = "testlib";
    self->author = "The Vantaloom tests";
    self->description = "Commands for the plug-in tests";
    gErrorCode = api->sys->RegisterCustomError("Test library failure %s");
    api->sys->PluginAddFormat(self, 7, "TST", "tst", "Test format", 3, 1);
    return 1;
}
void ClosePlugin() {}
const char* GetBaseTable() { return "testlib"; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return kConstants; }
// VL_TEST_LIBFAIL in the environment makes the library's set-up fail.
int InitLibrary(vlState*) { return std::getenv("VL_TEST_LIBFAIL") != nullptr ? gErrorCode : 0; }
void FreeLibrary(vlState*) { gFreed++; }
int TestFreedCount() { return gFreed; }

// Three formats; the more-bit (8) is set on all but the last.
int gSaverCall = 0;
void RegisterImageSaver(vlPluginSaverFormat* f) {
    static const char* const names[3] = {"TSTA", "TSTB", "TSTC"};
    const int i = gSaverCall++ % 3;
    f->id = uint32_t(100 + i);
    f->name = names[i];
    f->flags = i < 2 ? 8u : 0u;
}
int SaveImage() { return 0; }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),   ENTRY(ClosePlugin),  ENTRY(GetBaseTable),       ENTRY(GetCommands),
    ENTRY(GetConstants), ENTRY(InitLibrary),  ENTRY(FreeLibrary),        ENTRY(TestFreedCount),
    ENTRY(RegisterImageSaver), ENTRY(SaveImage), {nullptr, nullptr},
};
VL_TEST_HEADER
