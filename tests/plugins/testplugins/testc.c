/* A library plug-in written in C, built with -fexceptions as vlplugin.h
 * asks: an argument the VM's checker refuses unwinds through its frames and
 * reaches the script as a normal error. */
#include <string.h>

#include "vlplugin.h"

/* A minimal plug-in in plain C that adds one script command, which doubles a number. The exported
   header at the end carries Lookup, and through it the other entry points are found by name
   although they are static. InitPlugin has to run before the command does, because it stores the
   API pointer that Twice calls through. */
static const vlPluginAPI* gApi;

/* CheckNumber may unwind through this frame, so nothing that needs cleanup is held across it. The
   return value matches the one number pushed: Twice(21) leaves 42. */
static int Twice(vlState* vm) {
    const double n = gApi->vm->CheckNumber(vm, 1);
    gApi->vm->vmPushNumber(vm, 2 * n);
    return 1;
}

static const vlPluginCommand kCommands[] = {{"Twice", Twice}, {NULL, NULL}};

static int InitPlugin(vlPluginBlock* self, const vlPluginAPI* api, const char* path) {
    (void)path;
    gApi = api;
    self->capabilities = VL_PLUGCAP_LIBRARY;
    self->version = 1;
    self->revision = 0;
    self->name = "Test C library";
    self->moduleName = "testc";
    return 1;
}
static void ClosePlugin(void) {}
static const char* GetBaseTable(void) { return "testc"; }
static const vlPluginCommand* GetCommands(void) { return kCommands; }
static const vlPluginConstant* GetConstants(void) { return NULL; }
static int InitLibrary(vlState* vm) {
    (void)vm;
    return 0;
}
static void FreeLibrary(vlState* vm) { (void)vm; }

static void* Lookup(const char* name) {
    static const struct {
        const char* name;
        void* address;
    } kEntries[] = {
        {"InitPlugin", (void*)InitPlugin},     {"ClosePlugin", (void*)ClosePlugin},
        {"GetBaseTable", (void*)GetBaseTable}, {"GetCommands", (void*)GetCommands},
        {"GetConstants", (void*)GetConstants}, {"InitLibrary", (void*)InitLibrary},
        {"FreeLibrary", (void*)FreeLibrary},
    };
    /* The size comes from the array itself, so a new entry needs no other change; an unlisted name
       falls through to NULL. */
    for (size_t i = 0; i < sizeof(kEntries) / sizeof(kEntries[0]); i++) {
        if (strcmp(kEntries[i].name, name) == 0) return kEntries[i].address;
    }
    return NULL;
}

__attribute__((visibility("default"))) const vlPluginHeader VantaloomPluginHeader = {
    {'V', 'A', 'N', 'T', 'A', 'L', 'O', 'M'}, VL_PLUGIN_ARCH, 0, Lookup};
