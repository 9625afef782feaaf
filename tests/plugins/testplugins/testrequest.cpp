// The command AskUser(), which asks through the plug-in requester table: a
// file, a directory and a choice between "Yes", "No" and "Maybe". It
// returns the file's flag and path, the directory's flag and path, and the
// chosen button.
#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;

int AskUser(vlState* vm) {
    char file[1024] = "";
    char path[1024] = "";
    const int fileOk = gApi->requesters->PluginFileRequest("Pick a file", file);
    const int pathOk = gApi->requesters->PluginPathRequest("Pick a directory", path);
    const int button = gApi->requesters->PluginEasyRequest("Question", "Save 100%s?", "Yes|No|Maybe");
    gApi->vm->vmPushNumber(vm, fileOk);
    gApi->vm->vmPushString(vm, file);
    gApi->vm->vmPushNumber(vm, pathOk);
    gApi->vm->vmPushString(vm, path);
    gApi->vm->vmPushNumber(vm, button);
    return 5;
}

const vlPluginCommand kCommands[] = {{"AskUser", AskUser}, {nullptr, nullptr}};

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY;
    self->version = 1;
    self->revision = 0;
    self->name = "Test requesters";
    self->moduleName = "testrequest";
    return 1;
}
void ClosePlugin() {}
const char* GetBaseTable() { return nullptr; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return nullptr; }
int InitLibrary(vlState*) { return 0; }
void FreeLibrary(vlState*) {}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),  ENTRY(ClosePlugin), ENTRY(GetBaseTable), ENTRY(GetCommands),
    ENTRY(GetConstants), ENTRY(InitLibrary), ENTRY(FreeLibrary), {nullptr, nullptr},
};
VL_TEST_HEADER
