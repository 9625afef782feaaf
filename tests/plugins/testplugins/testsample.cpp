// A sample saver with one format ("TSMP", 150) that writes the record it
// receives as text followed by the PCM bytes, and the command
// NegateFirst(id), which reaches a sample through the sample table: it
// takes a copy, negates the first 16-bit value and hands the copy back.
#include <cstdio>

#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;

int NegateFirst(vlState* vm) {
    const int32_t id = gApi->vm->CheckInteger(vm, 1);
    vlPluginSample sample{};
    void* handle = gApi->samples->GetSampleForPlugin(id, 0, nullptr, &sample);
    gApi->vm->vmPushNumber(vm, handle != nullptr ? 1 : 0);
    if (handle == nullptr) return 1;
    if (sample.bits == 16 && sample.length >= 2) {
        auto* v = static_cast<int16_t*>(sample.data);
        v[0] = int16_t(-v[0]);
    }
    gApi->samples->FreeSampleHandle(handle);
    return 1;
}

const vlPluginCommand kCommands[] = {{"NegateFirst", NegateFirst}, {nullptr, nullptr}};

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY | VL_PLUGCAP_SAMPLESAVER;
    self->version = 1;
    self->revision = 0;
    self->name = "Test sample saver";
    self->moduleName = "testsample";
    return 1;
}
void ClosePlugin() {}
const char* GetBaseTable() { return nullptr; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return nullptr; }
int InitLibrary(vlState*) { return 0; }
void FreeLibrary(vlState*) {}

void RegisterSampleSaver(vlPluginSaverFormat* f) {
    f->id = 150;
    f->name = "TSMP";
    f->flags = 0;
}

int SaveSample(const char* file, vlPluginSampleSave* r) {
    FILE* f = std::fopen(file, "wb");
    if (f == nullptr) return 0;
    std::fprintf(f, "%u %u %u %u %u %u %u\n", unsigned(r->length), unsigned(r->frames), unsigned(r->channels),
                 unsigned(r->bits), unsigned(r->rate), unsigned(r->flags), unsigned(r->format));
    std::fwrite(r->data, 1, r->length, f);
    // Every write must have gone out (a full disk fails here).
    const bool written = std::ferror(f) == 0;
    return std::fclose(f) == 0 && written ? 1 : 0;
}

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),   ENTRY(ClosePlugin), ENTRY(GetBaseTable), ENTRY(GetCommands),        ENTRY(GetConstants),
    ENTRY(InitLibrary),  ENTRY(FreeLibrary), ENTRY(SaveSample),   ENTRY(RegisterSampleSaver), {nullptr, nullptr},
};
VL_TEST_HEADER
