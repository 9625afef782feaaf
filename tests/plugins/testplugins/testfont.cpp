// A plug-in that uses the font tables: the built-in fonts (table 9) and
// FindFontFile (table 6), through functions the text suite calls.
#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;

const vlPluginCommand kCommands[] = {{nullptr, nullptr}};

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY;
    self->version = 1;
    self->revision = 0;
    self->name = "Test fonts";
    self->moduleName = "testfont";
    return 1;
}
void ClosePlugin() {}
const char* GetBaseTable() { return nullptr; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return nullptr; }
int InitLibrary(vlState*) { return 0; }
void FreeLibrary(vlState*) {}

// Built-in font i of table 9: its data and size.
void TestBuiltinFont(int i, const void** data, uint32_t* size) {
    *data = gApi->builtinFonts->data[i];
    *size = gApi->builtinFonts->size[i];
}

// The file of the face with that display name, copied into path; 0 when
// there is none.
int TestFindFont(const char* name, char* path, size_t size, int64_t* offset, int64_t* length, int32_t* temporary) {
    const char* found = gApi->fonts->FindFontFile(name, -1, -1, 0, offset, length, temporary);
    if (found == nullptr || std::strlen(found) >= size) return 0;
    std::strcpy(path, found);
    return 1;
}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),  ENTRY(ClosePlugin), ENTRY(GetBaseTable),    ENTRY(GetCommands),  ENTRY(GetConstants),
    ENTRY(InitLibrary), ENTRY(FreeLibrary), ENTRY(TestBuiltinFont), ENTRY(TestFindFont), {nullptr, nullptr},
};
VL_TEST_HEADER
