// A satellite: attaches itself to a display through the display slots of
// the plug-in tables, records what the display sends it, and feeds input
// back. The display tests drive it through the exported Test functions.
#include <vector>

#include "plugin_common.h"

namespace {

const vlPluginAPI* gApi = nullptr;

struct Received {
    int32_t kind;
    int32_t a, b;  // kind 4: width, height; kind 0: the blit's width, height
    void* userData;
};
std::vector<Received> gReceived;

// Detachments a satellite makes when it is called (TestDetachOnReceipt).
struct Detachment {
    void* node;
    int32_t kind;
    void* target;
};
std::vector<Detachment> gDetachments;
// What a resize asked through each node detached so (its target) gave,
// right after the detachment, still inside the call.
std::vector<int> gResizesOfDetached;

// What a satellite is called with: the node, the kind, its message, the
// user data.
void Satellite(void* node, int32_t kind, const void* message, void* userData) {
    Received r{kind, 0, 0, userData};
    if (kind == 4) {
        r.a = static_cast<const int32_t*>(message)[0];
        r.b = static_cast<const int32_t*>(message)[1];
    }
    gReceived.push_back(r);
    for (size_t i = 0; i < gDetachments.size(); i++) {
        const Detachment d = gDetachments[i];
        if (d.node != node || d.kind != kind) continue;
        gDetachments.erase(gDetachments.begin() + long(i));
        gApi->images->DetachDisplaySatellite(d.target);
        gResizesOfDetached.push_back(gApi->images->ResizeSatelliteDisplay(d.target, 32, 24));
        return;
    }
}

int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char*) {
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY;
    self->version = 1;
    self->revision = 0;
    self->name = "Test satellite";
    self->moduleName = "testsatellite";
    return 1;
}
void ClosePlugin() {}
const vlPluginCommand kCommands[] = {{nullptr, nullptr}};
const char* GetBaseTable() { return nullptr; }
const vlPluginCommand* GetCommands() { return kCommands; }
const vlPluginConstant* GetConstants() { return nullptr; }
int InitLibrary(vlState*) { return 0; }
void FreeLibrary(vlState*) {}

// Attaches to display number, asking for the picture's size.
void* TestAttach(int32_t number, int32_t* width, int32_t* height, void* userData) {
    vlPluginObjectId id{number, nullptr};
    vlPluginTag tags[] = {{1, reinterpret_cast<uintptr_t>(width)},
                          {7, 0},
                          {2, reinterpret_cast<uintptr_t>(height)},
                          {0, 0}};
    return gApi->images->PluginQueueDisplayObject(&id, reinterpret_cast<void*>(Satellite), userData, tags);
}
void TestDetach(void* node) { gApi->images->DetachDisplaySatellite(node); }
void TestRefresh(void* node) { gApi->images->RefreshSatelliteDisplay(node); }
int TestResize(void* node, int32_t width, int32_t height) {
    return gApi->images->ResizeSatelliteDisplay(node, width, height);
}
int TestInput(void* node, int32_t kind, int32_t a, int32_t b, int32_t c) {
    int32_t values[3] = {a, b, c};
    return gApi->sys->PostSatelliteInput(node, kind, values);
}
int TestReceivedCount() { return int(gReceived.size()); }
// Kind, a, b and the user data of the i-th call; -1 when there is none.
int32_t TestReceived(int i, int32_t* a, int32_t* b, void** userData) {
    if (i < 0 || i >= int(gReceived.size())) return -1;
    *a = gReceived[size_t(i)].a;
    *b = gReceived[size_t(i)].b;
    *userData = gReceived[size_t(i)].userData;
    return gReceived[size_t(i)].kind;
}
void TestForget() {
    gReceived.clear();
    gResizesOfDetached.clear();
}
// What the i-th resize through a node detached within its call gave; -1
// when there is none.
int TestResizeOfDetached(int i) {
    return i >= 0 && i < int(gResizesOfDetached.size()) ? gResizesOfDetached[size_t(i)] : -1;
}
// The next time node receives kind, it detaches target (itself or another
// node) from within that call.
void TestDetachOnReceipt(void* node, int32_t kind, void* target) { gDetachments.push_back({node, kind, target}); }

}  // namespace

const TestEntry kEntries[] = {
    ENTRY(InitPlugin),  ENTRY(ClosePlugin),  ENTRY(GetBaseTable),       ENTRY(GetCommands),
    ENTRY(GetConstants), ENTRY(InitLibrary), ENTRY(FreeLibrary),        ENTRY(TestAttach),
    ENTRY(TestDetach),  ENTRY(TestRefresh),  ENTRY(TestResize),         ENTRY(TestInput),
    ENTRY(TestReceivedCount), ENTRY(TestReceived), ENTRY(TestForget), ENTRY(TestDetachOnReceipt),
    ENTRY(TestResizeOfDetached),
    {nullptr, nullptr},
};
VL_TEST_HEADER
