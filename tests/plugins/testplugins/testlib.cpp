// A library plug-in: global commands under "testlib", a constant, a saver
// that announces three formats, and a custom error text.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "jpegheader.h"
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

// Reads the header of the JPEG file at the path through the host's JPEG
// table and its standard error manager; returns the width.
int JpegWidth(vlState* vm) {
    const char* path = gApi->vm->CheckString(vm, 1, nullptr);
    std::ifstream in(path, std::ios::binary);
    const std::vector<JOCTET> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double width = jpegheader::ReadHeader(gApi, bytes.data(), bytes.size());
    gApi->vm->vmPushNumber(vm, width);
    return 1;
}

// A faulty command: a negative result that is no label jump.
int Negative(vlState*) { return -3; }

// Calls its argument, a function, in a protected call of the VM table;
// returns the call's status.
int ProtectedCall(vlState* vm) {
    gApi->vm->vmPushValue(vm, 1);
    const int status = gApi->vm->vmProtectedCall(vm, 0, 0, 0);
    gApi->vm->vmPushNumber(vm, status);
    return 1;
}

const vlPluginCommand kCommands[] = {
    {"Add", Add},           {"Greet", Greet},         {"Fail", Fail},
    {"Negative", Negative}, {"JpegWidth", JpegWidth}, {"ProtectedCall", ProtectedCall},
    {nullptr, nullptr}};
// VL_TEST_BADTABLE in the environment: a table with a command that has no
// handler, and InitPlugin asks for an event kind without a name.
const vlPluginCommand kBadCommands[] = {{"Add", Add}, {"Hole", nullptr}, {nullptr, nullptr}};
int32_t gNamelessEventKind = -1;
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
    if (std::getenv("VL_TEST_BADTABLE") != nullptr) gNamelessEventKind = api->sys->PluginRegisterEvent(nullptr, nullptr);
    api->sys->PluginAddFormat(self, 7, "TST", "tst", "Test format", 3, 1);
    return 1;
}
void ClosePlugin() {}
const char* GetBaseTable() { return "testlib"; }
const vlPluginCommand* GetCommands() { return std::getenv("VL_TEST_BADTABLE") != nullptr ? kBadCommands : kCommands; }
int32_t TestNamelessEventKind() { return gNamelessEventKind; }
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
    ENTRY(RegisterImageSaver), ENTRY(SaveImage), ENTRY(TestNamelessEventKind), {nullptr, nullptr},
};
VL_TEST_HEADER
