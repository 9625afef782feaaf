// The plug-in loader and registry.

#include "plugins/plugin.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/linkedfiles.h"
#include "core/objects.h"
#include "core/textutil.h"
#include "events/eventlib.h"
#include "host/memory.h"
#include "platform/eventpost.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/output.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/protect.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// RunLibrarySetup casts the plug-in's tables to the player's own entry types, so the layouts must
// agree: equal sizes keep the stepping from entry to entry right, and equal offsets make the
// handler land in the right field.
static_assert(sizeof(vlPluginCommand) == sizeof(vlCommandEntry) &&
                  offsetof(vlPluginCommand, handler) == offsetof(vlCommandEntry, handler),
              "plug-in command tables are the player's command tables");
static_assert(sizeof(vlPluginConstant) == sizeof(vlConstantEntry) &&
                  offsetof(vlPluginConstant, number) == offsetof(vlConstantEntry, number),
              "plug-in constant tables are the player's constant tables");

// The plug-ins in the order they were found, which is also the order in which image loaders are
// asked. A node whose handle is NULL is known but not loaded: it was on the skip list, or its
// set-up failed. RequirePlugin can still load it.
vlPluginNode* PluginList = nullptr;
// The first vector plug-in that was set up. It points at a block owned by that plug-in's handle,
// so DiscardPlugin clears it before the block goes.
vlPluginInfo* VectorPlugin = nullptr;
// Set just while a plug-in's InitPlugin runs, when no list node leads to the plug-in yet.
vlPluginInfo* CurrentLoadingPlugin = nullptr;
const char* ExtraPluginDir = nullptr;
vlPluginHookNode* PluginHookList = nullptr;

namespace {

// The platform named by ERR_PLUGINARCH.
constexpr const char* kPlatformName = "Linux x86_64";

// What a plug-in registered, so that a plug-in that fails after its
// InitPlugin leaves nothing behind that points into its unloaded code.
struct Registrations {
    // Kept in order of registration, because RollBack has to take them back from the newest.
    std::vector<int> errorCodes;
    std::vector<uint32_t> objectTypes;
    std::vector<int32_t> events;
    // Set-up: the commands (lower-cased) and the table that holds them
    // (globals[base], or the globals for no base), and the constants.
    bool hasCommands = false;
    std::string base;
    bool hasBase = false;
    std::vector<std::string> commands;
    // Set after RegisterLibraryName succeeded, so RollBack looks for a name node just when one was
    // made.
    const vlCommandEntry* libraryTable = nullptr;
    std::vector<std::string> constants;
};

// Keyed by the address of the info block. An entry has to go before its block is freed, or a later
// plug-in allocated at the same address would inherit it.
std::unordered_map<const vlPluginInfo*, Registrations> gRegistrations;
// The plug-in that SetupPlugin is working on; ActivePlugin falls back to it when no InitPlugin is
// running.
vlPluginInfo* gSettingUp = nullptr;
// Remembers that the line break before the first on-demand loading message has had its turn.
bool gOnDemandLoaded = false;

void SetDisplayNameError(const char* path) { SetErrorString(GetDisplayFileName(path != nullptr ? path : "")); }

std::string Lowered(const char* name) {
    std::string s(name != nullptr ? name : "");
    // The cast keeps the table index within 0 to 255; a plain char above 127 can be negative.
    for (char& c : s) c = char(CaseToLower[uint8_t(c)]);
    return s;
}

// Sets table[name] = nil for every name; the table is at index t.
void ClearNames(vlState* vm, int t, const std::vector<std::string>& names) {
    // The index t must be absolute or a pseudo-index such as VL_GLOBALSINDEX, because the two
    // pushes would shift an index counted from the top.
    for (const std::string& n : names) {
        vmPushLString(vm, n.data(), n.size());
        vmPushNil(vm);
        vmRawSet(vm, t);
    }
}

struct ClearCommandsCall {
    Registrations* r;
};

// Runs under RunProtected from RollBack, so an error raised in the VM comes back as a code and the
// rest of the roll-back still happens.
void ClearRegistered(vlState* vm, void* data) {
    Registrations* r = static_cast<ClearCommandsCall*>(data)->r;
    if (r->hasCommands) {
        if (r->hasBase) {
            vmPushLString(vm, r->base.data(), r->base.size());
            vmRawGet(vm, VL_GLOBALSINDEX);
            // The base table may be missing if registering stopped early, and a script may have
            // put another value under its name, so the type is checked before anything is cleared.
            if (vmType(vm, -1) == VL_TTABLE) ClearNames(vm, vmGetTop(vm), r->commands);
            vmSetTop(vm, -2);
        } else {
            ClearNames(vm, VL_GLOBALSINDEX, r->commands);
        }
    }
    if (!r->constants.empty()) {
        // The constants live in a table of the registry named "constants", not among the globals.
        vmPushString(vm, "constants");
        vmRawGet(vm, VL_REGISTRYINDEX);
        if (vmType(vm, -1) == VL_TTABLE) ClearNames(vm, vmGetTop(vm), r->constants);
        vmSetTop(vm, -2);
    }
}

// Searches by the table's address and not by name, since plug-ins without a base table share the
// name "plugin". link points at the pointer that leads to the node, so the head of the list needs
// no case of its own.
void RemoveLibraryName(const vlCommandEntry* table) {
    for (vlLibraryNameNode** link = &LibraryNames; *link != nullptr; link = &(*link)->next) {
        if ((*link)->commands == table) {
            vlLibraryNameNode* n = *link;
            *link = n->next;
            delete n;  // RegisterLibraryName allocates with new
            return;
        }
    }
}

// SEAM (event library): it has no call that takes a plug-in event kind
// back, so the kind's node is unlinked here. It was registered while the
// plug-in started, before any script could attach a handler to it, so it
// holds no references yet. Replace with the library's own call when it
// offers one.
void RemovePluginEventKind(int32_t kind) {
    for (vlPluginEvent** link = &PluginEventList; *link != nullptr; link = &(*link)->next) {
        if ((*link)->kind == kind) {
            vlPluginEvent* e = *link;
            *link = e->next;
            FreeMemory(e);
            return;
        }
    }
}

// Takes back everything the plug-in registered. vm may be NULL (after the
// VM was closed there are no commands left to remove). failedWith is the
// code the plug-in failed with, when it failed with one of its own error
// codes: that text stays, since the run's report of the failure comes
// after the plug-in is gone (the texts are copies, nothing points into the
// plug-in's code).
void RollBack(const vlPluginInfo* info, vlState* vm, int failedWith = 0) {
    // Hooks are found by their owner and not through the registrations, so they go even when the
    // plug-in has no entry and the function returns just below.
    for (vlPluginHookNode** link = &PluginHookList; *link != nullptr;) {
        if ((*link)->owner == info) {
            vlPluginHookNode* n = *link;
            *link = n->next;
            FreeMemory(n);
        } else {
            link = &(*link)->next;
        }
    }
    auto it = gRegistrations.find(info);
    // After a failed set-up this function runs twice: SetupPlugin calls it with the VM and the
    // code, then DiscardPlugin without either. The first call erased the entry, so the second
    // stops here and the kept error text survives.
    if (it == gRegistrations.end()) return;
    Registrations& r = it->second;
    if (vm != nullptr && (r.hasCommands || !r.constants.empty())) {
        // The stack height is put back by hand, so the caller finds its stack as it was even if
        // the protected call ended early.
        const int top = vmGetTop(vm);
        ClearCommandsCall call{&r};
        RunProtected(vm, ClearRegistered, &call);
        vmSetTop(vm, top);
    }
    if (r.libraryTable != nullptr) RemoveLibraryName(r.libraryTable);
    for (uint32_t type : r.objectTypes) UnregisterPluginObjectType(type);
    // Codes are numbered in order: only the newest ones can be taken back,
    // so the code failed with keeps the older ones too.
    const bool own = std::find(r.errorCodes.begin(), r.errorCodes.end(), failedWith) != r.errorCodes.end();
    // Say the plug-in registered 1001, 1002 and 1003 and failed with 1002: 1003 is taken back,
    // then the loop stops at 1002, and 1001 stays as well. If failedWith is none of its codes, own
    // is false and the three go.
    for (auto c = r.errorCodes.rbegin(); c != r.errorCodes.rend() && !(own && *c <= failedWith); ++c) {
        UnregisterLastCustomError(*c);
    }
    for (int32_t kind : r.events) RemovePluginEventKind(kind);
    gRegistrations.erase(it);
}

// A format and its texts are one block (see AddPluginFormat), so one free per node is enough. The
// saver arrays come from RegisterSaverFormats. The pointers end as NULL, so a second call would
// find nothing stale.
void FreeFormats(vlPluginInfo* info) {
    while (info->formats != nullptr) {
        vlPluginFormat* next = info->formats->next;
        FreeMemory(info->formats);
        info->formats = next;
    }
    FreeMemory(info->imageSaverFormats);
    FreeMemory(info->animSaverFormats);
    FreeMemory(info->sampleSaverFormats);
    info->imageSaverFormats = info->animSaverFormats = info->sampleSaverFormats = nullptr;
}

// Opening this name reaches the file behind the descriptor, whatever its path leads to by now:
// descriptor 7 gives /proc/self/fd/7.
std::string DescriptorName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The dynamic loader knows a library loaded as /proc/self/fd/N by that
// name while it is mapped, and would hand it out again for the name: the
// descriptor stays open until the library is gone, so that no other file
// gets its number meanwhile. A library that stays mapped after dlclose
// (one can ask to) keeps its descriptor for the rest of the run.
void CloseLibrary(void* library, int fd) {
    dlclose(library);
    // With RTLD_NOLOAD dlopen maps nothing and succeeds only if the library is still there.
    // Success adds a reference, which the dlclose below gives back.
    if (void* still = dlopen(DescriptorName(fd).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        return;
    }
    close(fd);
}

// Frees what LoadPlugin allocated and unloads the code; ClosePlugin has
// been called (or must not be).
void DiscardPlugin(vlPluginHandle* handle) {
    // The order matters: the registrations go while info still identifies them, then the library
    // is closed, then the records are freed. It also takes a half-built handle, as LoadPlugin
    // passes one when an allocation failed. Commands are not removed from the VM here, since
    // RollBack gets none; SetupPlugin does that beforehand.
    if (handle->info != nullptr) {
        RollBack(handle->info, nullptr);
        FreeFormats(handle->info);
        if (VectorPlugin == handle->info) VectorPlugin = nullptr;
    }
    if (handle->segment != nullptr) {
        if (handle->segment->library != nullptr) CloseLibrary(handle->segment->library, handle->segment->descriptor);
        FreeMemory(handle->segment);
    }
    FreeMemory(handle->info);
    FreeMemory(handle);
}

template <typename F>
bool Lookup(vlPluginLookup lookup, const char* name, F* out) {
    // Asks the plug-in's own lookup function and stores the answer with the type of the field it
    // is meant for. When the name is unknown, *out keeps its value, which is NULL in the
    // zero-filled info block.
    void* p = lookup(name);
    if (p == nullptr) return false;
    *out = reinterpret_cast<F>(p);
    return true;
}

// Looks up the functions of every capability the block has, in the fixed
// order of the capabilities. False when one is missing.
bool LookupCapabilities(vlPluginLookup l, vlPluginInfo* i, uint32_t caps) {
    // A capability the plug-in does not claim leaves its pointers NULL, so callers test the
    // capability bit or the pointer before a call. Bits this function does not know are passed
    // over; LoadPlugin checks separately that at least one known bit is set.
    if ((caps & VL_PLUGCAP_VECTOR) != 0) {
        if (!Lookup(l, "GetPathExtents", &i->GetPathExtents) || !Lookup(l, "DrawPath", &i->DrawPath) ||
            !Lookup(l, "TranslatePath", &i->TranslatePath) || !Lookup(l, "GetCurrentPoint", &i->GetCurrentPoint) ||
            !Lookup(l, "CreateVectorFont", &i->CreateVectorFont) ||
            !Lookup(l, "FreeVectorFont", &i->FreeVectorFont) || !Lookup(l, "OpenFont", &i->OpenFont) ||
            !Lookup(l, "CloseFont", &i->CloseFont)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_VIDEO) != 0) {
        if (!Lookup(l, "OpenVideo", &i->OpenVideo) || !Lookup(l, "CloseVideo", &i->CloseVideo) ||
            !Lookup(l, "NextPacket", &i->NextPacket) || !Lookup(l, "FreePacket", &i->FreePacket) ||
            !Lookup(l, "DecodeVideoFrame", &i->DecodeVideoFrame) ||
            !Lookup(l, "DecodeAudioFrame", &i->DecodeAudioFrame) || !Lookup(l, "SeekVideo", &i->SeekVideo) ||
            !Lookup(l, "FlushAudio", &i->FlushAudio) || !Lookup(l, "FlushVideo", &i->FlushVideo) ||
            !Lookup(l, "GetVideoFrames", &i->GetVideoFrames) || !Lookup(l, "GetVideoFormat", &i->GetVideoFormat)) {
            return false;
        }
        // The result is ignored on purpose: the pointer may stay NULL, and whoever wants to call
        // it has to test it first.
        Lookup(l, "SeekKeyFrame", &i->SeekKeyFrame);  // optional
    }
    if ((caps & VL_PLUGCAP_LIBRARY) != 0) {
        if (!Lookup(l, "GetBaseTable", &i->GetBaseTable) || !Lookup(l, "GetCommands", &i->GetCommands) ||
            !Lookup(l, "GetConstants", &i->GetConstants) || !Lookup(l, "InitLibrary", &i->InitLibrary) ||
            !Lookup(l, "FreeLibrary", &i->FreeLibrary)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_SCRIPT) != 0) {
        if (!Lookup(l, "GetScript", &i->GetScript) || !Lookup(l, "FreeScript", &i->FreeScript)) return false;
    }
    if ((caps & VL_PLUGCAP_IMAGE) != 0) {
        if (!Lookup(l, "IsImage", &i->IsImage) || !Lookup(l, "LoadImage", &i->LoadImage) ||
            !Lookup(l, "GetImage", &i->GetImage) || !Lookup(l, "FreeImage", &i->FreeImage) ||
            !Lookup(l, "TransformImage", &i->TransformImage)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_ANIM) != 0) {
        if (!Lookup(l, "OpenAnim", &i->OpenAnim) || !Lookup(l, "LoadFrame", &i->LoadFrame) ||
            !Lookup(l, "FreeFrame", &i->FreeFrame) || !Lookup(l, "GetFrameDelay", &i->GetFrameDelay) ||
            !Lookup(l, "CloseAnim", &i->CloseAnim)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_SOUND) != 0) {
        if (!Lookup(l, "OpenStream", &i->OpenStream) || !Lookup(l, "CloseStream", &i->CloseStream) ||
            !Lookup(l, "SeekStream", &i->SeekStream) || !Lookup(l, "StreamSamples", &i->StreamSamples) ||
            !Lookup(l, "GetFormatName", &i->GetFormatName)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_IMAGESAVER) != 0) {
        if (!Lookup(l, "RegisterImageSaver", &i->RegisterImageSaver) || !Lookup(l, "SaveImage", &i->SaveImage)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_ANIMSAVER) != 0) {
        if (!Lookup(l, "RegisterAnimSaver", &i->RegisterAnimSaver) ||
            !Lookup(l, "BeginAnimStream", &i->BeginAnimStream) ||
            !Lookup(l, "WriteAnimFrame", &i->WriteAnimFrame) ||
            !Lookup(l, "FinishAnimStream", &i->FinishAnimStream)) {
            return false;
        }
    }
    if ((caps & VL_PLUGCAP_SAMPLESAVER) != 0) {
        if (!Lookup(l, "RegisterSampleSaver", &i->RegisterSampleSaver) ||
            !Lookup(l, "SaveSample", &i->SaveSample)) {
            return false;
        }
    }
    return true;
}

// The ten lowest bits. A plug-in with none of them is refused in LoadPlugin, while further bits
// beside a known one do no harm there.
constexpr uint32_t kKnownCapabilities = 0x3FF;

// dlopen runs a library's constructors before anything of it can be
// checked, so a plug-in and its folder are opened only when nobody but the
// user or root can have put them there (OpenTrustedFile, fsops.h); the
// descriptor checked is what is loaded. Each refusal is said once per
// path on the debug output.
void SayRefused(const std::string& path, const char* why) {
    SayRefusedOnce("Plug-in %s not loaded: %s\n", path, why);
}

// The descriptor of the checked plug-in folder directory, or -1 (a
// refusal said; a missing folder says nothing).
int OpenPluginFolder(const char* directory) {
    std::string where;
    const char* why = nullptr;
    const int fd = OpenTrustedFolder(directory, &where, &why);
    if (why != nullptr) SayRefused(where, why);
    return fd;
}

// The descriptor of the checked plug-in file path, with *full its Linux
// path, or -1.
int OpenPluginFile(const char* path, std::string* full) {
    const char* why = nullptr;
    const int fd = OpenTrustedFile(path, full, &why);
    if (why != nullptr) SayRefused(*full, why);
    return fd;
}

// Compares the last four characters without regard to case. The bare name ".vlp" passes too, so
// code that cuts the ending off must cope with an empty rest.
bool EndsWithVlp(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && Stricmp(name + n - 4, ".vlp") == 0;
}

// Texts longer than their fields are cut, with the terminating zero kept. The rest of the node is
// zero-filled, so it reads as known but not loaded until the caller puts in a handle and
// capabilities.
vlPluginNode* NewNode(const char* fileName, const char* path) {
    auto* node = static_cast<vlPluginNode*>(AllocMemory(sizeof(vlPluginNode), 1));
    if (node == nullptr) return nullptr;
    std::snprintf(node->fileName, sizeof(node->fileName), "%s", fileName);
    std::snprintf(node->path, sizeof(node->path), "%s", path);
    return node;
}

void AppendNode(vlPluginNode* node) {
    vlPluginNode** link = &PluginList;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
}

bool InSkipList(const char* fileName, const char* skipList) {
    if (skipList == nullptr) return false;
    // The list is a run of zero-terminated names closed by an empty one: "a", "b.vlp", "" covers
    // a.vlp and b.vlp. The entry "*" covers whatever file is asked about.
    for (const char* name = skipList; *name != '\0'; name += std::strlen(name) + 1) {
        if (std::strcmp(name, "*") == 0) return true;
        std::string candidate(name);
        if (!EndsWithVlp(name)) candidate += ".vlp";
        if (Stricmp(candidate.c_str(), fileName) == 0) return true;
    }
    return false;
}

void PrintReason(int code) {
    if (ConsoleOutputOff != 0) return;
    char text[VL_ERRORTEXT_SIZE];
    GetErrorInfo(nullptr, code, text, nullptr, nullptr);
    const char* format = GetMessageText(MSG_REASON);
    if (format == nullptr) return;
    // The reason is text: fill the one "%s" by hand, never format with it.
    const char* s = std::strstr(format, "%s");
    // With the format "(%s)" and the text "100% full" the line becomes "(100% full)": s + 2 steps
    // over the placeholder, and the percent sign in the text is not read as a conversion. A format
    // without a placeholder is shown as it is.
    std::string line = s != nullptr ? std::string(format, size_t(s - format)) + text + (s + 2) : std::string(format);
    vlHost.ShowMessage(line.c_str());
}

// Carries the arguments and the result through the single data pointer of RunProtected. result
// counts only if the call did not raise an error.
struct SetupCall {
    vlPluginInfo* info;
    int result;
};

// Gives the VM a library plug-in's commands and constants, then lets it initialise itself. Names
// are noted in the registrations before they are registered, so that an error halfway still leaves
// RollBack a complete list.
void RunLibrarySetup(vlState* vm, void* data) {
    auto* call = static_cast<SetupCall*>(data);
    vlPluginInfo* info = call->info;
    // Creates the entry if InitPlugin registered nothing. The reference stays good while other
    // code adds entries, since an unordered_map does not move its elements when it grows.
    Registrations& r = gRegistrations[info];
    const char* base = info->GetBaseTable();
    const vlPluginCommand* commands = info->GetCommands();
    const vlPluginConstant* constants = info->GetConstants();
    // A command without a handler would be a global that calls address 0:
    // the table is refused before anything of it is registered.
    for (const vlPluginCommand* c = commands; c != nullptr && c->name != nullptr; c++) {
        if (c->handler == nullptr) {
            const vlPluginNode* node = FindPluginNode(info);
            SetDisplayNameError(node != nullptr ? node->path : nullptr);
            call->result = ERR_LOADPLUGIN;
            return;
        }
    }
    if (commands != nullptr) {
        const auto* table = reinterpret_cast<const vlCommandEntry*>(commands);
        r.hasCommands = true;
        r.hasBase = base != nullptr;
        if (base != nullptr) r.base = base;
        for (const vlCommandEntry* e = table; e->name != nullptr; e++) r.commands.push_back(Lowered(e->name));
        if (base != nullptr) {
            RegisterCommandTable(vm, base, table, 0);
        } else {
            // Without a base name the target is the globals table itself, which is pushed for
            // RegisterCommandTable to fill.
            vmPushValue(vm, VL_GLOBALSINDEX);
            RegisterCommandTable(vm, nullptr, table, 0);
        }
        vmSetTop(vm, 0);
        // On failure libraryTable stays NULL, but the commands are already noted, so RollBack
        // still clears them from their table.
        if (RegisterLibraryName(table, base != nullptr ? base : "plugin") != 0) {
            call->result = ERR_MEM;
            return;
        }
        r.libraryTable = table;
    }
    if (constants != nullptr) {
        for (const vlPluginConstant* c = constants; c->name != nullptr; c++) r.constants.push_back(Lowered(c->name));
        RegisterConstants(vm, reinterpret_cast<const vlConstantEntry*>(constants), 0);
    }
    // Comes last, so the plug-in's own initialisation finds its commands and constants in place. A
    // non-zero answer makes SetupPlugin undo the lot.
    call->result = info->InitLibrary(vm);
}

// The arguments of RegisterSaverFormats, packed for RunProtected in the same way as SetupCall.
struct SaverCall {
    const char* prefix;
    vlRegisterSaverFunc registerFunction;
    vlPluginSaverFormat** arrayOut;
    uint32_t moreBit;
    vlPluginInfo* info;
    int result;
};

void RunSaverRegistration(vlState* vm, void* data) {
    auto* c = static_cast<SaverCall*>(data);
    c->result = RegisterSaverFormats(vm, c->prefix, c->registerFunction, c->arrayOut, c->moreBit, c->info);
}

int SaverFormats(vlState* vm, const char* prefix, vlRegisterSaverFunc f, vlPluginSaverFormat** out, uint32_t bit,
                 vlPluginInfo* info) {
    SaverCall call{prefix, f, out, bit, info, 0};
    const int thrown = RunProtected(vm, RunSaverRegistration, &call);
    // A raised error has to win: call.result still holds its initial 0 then and would pass for
    // success.
    return thrown != 0 ? thrown : call.result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registrations

vlPluginInfo* ActivePlugin() { return CurrentLoadingPlugin != nullptr ? CurrentLoadingPlugin : gSettingUp; }

// The three Note functions charge a registration to the plug-in being loaded or set up. At other
// times ActivePlugin returns NULL and nothing is noted, so RollBack will not take such a
// registration back.
void NotePluginErrorCode(int code) {
    if (vlPluginInfo* p = ActivePlugin()) gRegistrations[p].errorCodes.push_back(code);
}

void NotePluginObjectType(uint32_t type) {
    if (vlPluginInfo* p = ActivePlugin()) gRegistrations[p].objectTypes.push_back(type);
}

void NotePluginEvent(int32_t kind) {
    if (vlPluginInfo* p = ActivePlugin()) gRegistrations[p].events.push_back(kind);
}

// Returns 1 when the hook was added and 0 when memory ran out or kind is not 0, the one kind
// accepted.
int AddPluginHook(int32_t kind, vlPluginHookFunc function, void* data, int32_t extra) {
    auto* node = static_cast<vlPluginHookNode*>(AllocMemory(sizeof(vlPluginHookNode), 1));
    if (node == nullptr) return 0;
    if (kind != 0) {
        FreeMemory(node);
        return 0;
    }
    node->kind = kind;
    node->extra = extra;
    node->data = data;
    node->function = function;
    // The owner is NULL for a hook added outside loading and set-up. RollBack then does not match
    // it to a plug-in, and it stays until FreePluginHooks.
    node->owner = ActivePlugin();
    vlPluginHookNode** link = &PluginHookList;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return 1;
}

void CallPluginHooks() {
    // A pass calls the hooks there when it began: one that a hook adds
    // (appended) runs from the next pass on, so a hook that adds itself
    // again on every call does not keep the pass going for ever. Nothing
    // takes a hook away while a pass runs (a plug-in's hooks go when its
    // loading or set-up fails, after its calls returned, and at the end).
    vlPluginHookNode* last = PluginHookList;
    while (last != nullptr && last->next != nullptr) last = last->next;
    for (vlPluginHookNode* n = PluginHookList; n != nullptr; n = n->next) {
        if (n->function != nullptr) n->function(n->data);
        if (n == last) break;
    }
}

void FreePluginHooks() {
    while (PluginHookList != nullptr) {
        vlPluginHookNode* next = PluginHookList->next;
        FreeMemory(PluginHookList);
        PluginHookList = next;
    }
}

// Stores the two functions in pointers of the runtime and the event code, so those parts reach the
// plug-in hooks without calling this module by name.
void InstallPluginHost() {
    RuntimeParts.freePluginHooks = FreePluginHooks;
    InputPassHook = CallPluginHooks;
}

// ---------------------------------------------------------------------------
// Loading

int LoadPlugin(const char* path, uint32_t* capabilitiesOut, vlPluginHandle** handleOut) {
    // Checks and maps the file, tests header and architecture, calls InitPlugin, then tests the
    // module name, the host version, the capability functions and the known bits. The outputs are
    // written on success alone. The plug-in is not put on the list and its commands are not
    // registered; that is left to the caller and SetupPlugin.
    auto* handle = static_cast<vlPluginHandle*>(AllocMemory(sizeof(vlPluginHandle), 1));
    if (handle == nullptr) return ERR_MEM;

    std::string full;
    const int fd = OpenPluginFile(path, &full);
    // RTLD_NOW makes a plug-in with unresolved symbols fail here and not at some later call, and
    // RTLD_LOCAL keeps its symbols from satisfying those of libraries loaded after it.
    void* library = fd >= 0 ? dlopen(DescriptorName(fd).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (library == nullptr) {
        if (fd >= 0) close(fd);
        FreeMemory(handle);
        SetDisplayNameError(path);
        return ERR_LOADPLUGIN;
    }
    const auto* header = static_cast<const vlPluginHeader*>(dlsym(library, VL_PLUGIN_HEADER_SYMBOL));
    // The magic is compared before lookup is read, since the other fields mean something only in a
    // header of the right kind.
    if (header == nullptr || std::memcmp(header->magic, VL_PLUGIN_MAGIC, 8) != 0 || header->lookup == nullptr) {
        CloseLibrary(library, fd);
        FreeMemory(handle);
        SetDisplayNameError(path);
        return ERR_LOADPLUGIN;
    }

    handle->segment = static_cast<vlPluginSegment*>(AllocMemory(sizeof(vlPluginSegment), 1));
    handle->info = static_cast<vlPluginInfo*>(AllocMemory(sizeof(vlPluginInfo), 1));
    if (handle->segment == nullptr || handle->info == nullptr) {
        CloseLibrary(library, fd);  // the zero-filled segment record holds no library
        DiscardPlugin(handle);
        return ERR_MEM;
    }
    handle->segment->library = library;
    handle->segment->header = header;
    // From here on the handle owns library and descriptor, so the exits below go through
    // DiscardPlugin and must not close them again.
    handle->segment->descriptor = fd;
    vlPluginInfo* info = handle->info;
    info->architecture = VL_PLUGIN_ARCH;
    // Tested before any function of the plug-in is called. InitPlugin has not run, so the plug-in
    // is discarded without ClosePlugin.
    if (header->architecture != VL_PLUGIN_ARCH) {
        DiscardPlugin(handle);
        SetErrorString(kPlatformName);
        return ERR_PLUGINARCH;
    }

    const vlPluginLookup lookup = header->lookup;
    if (!Lookup(lookup, "InitPlugin", &info->InitPlugin) || !Lookup(lookup, "ClosePlugin", &info->ClosePlugin)) {
        DiscardPlugin(handle);
        SetDisplayNameError(path);
        return ERR_LOADPLUGIN;
    }

    // The host's own version is put in as the default, so a plug-in that leaves the two fields
    // alone passes the version test below.
    info->self.requiredVersion = VL_PLUGIN_HOST_VERSION;
    info->self.requiredRevision = VL_PLUGIN_HOST_REVISION;
    // Marks the plug-in for the calls it makes back into the player during InitPlugin: what it
    // registers is noted under it, and AddPluginFormat recognises its block although no node
    // exists yet.
    CurrentLoadingPlugin = info;
    const int ok = info->InitPlugin(&info->self, GetPluginAPI(), full.c_str());
    CurrentLoadingPlugin = nullptr;
    // A plug-in that refused to start is not told to close; DiscardPlugin still takes back what it
    // registered before it gave up.
    if (ok == 0) {
        DiscardPlugin(handle);
        SetDisplayNameError(path);
        return ERR_LOADPLUGIN;
    }

    // From here on the plug-in is told to close before it is unloaded.
    auto fail = [&](int code) {
        info->ClosePlugin();
        DiscardPlugin(handle);
        return code;
    };
    std::string module(full);
    // Cuts the ending and the folder off: "/x/demo.vlp" becomes "/x/demo" and then "demo", which
    // has to equal the plug-in's module name, case aside. A renamed plug-in file is therefore
    // refused.
    module.resize(module.size() >= 4 ? module.size() - 4 : 0);
    const size_t slash = module.find_last_of('/');
    const char* base = module.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (info->self.moduleName == nullptr || Stricmp(base, info->self.moduleName) != 0) {
        SetDisplayNameError(path);
        return fail(ERR_LOADPLUGIN);
    }
    const uint32_t caps = info->self.capabilities;
    handle->capabilities = caps;
    // The revision counts only when the versions are equal. For a host at 10.2, a plug-in that
    // needs 10.3 or 11.0 is refused, and one that needs 9.9 is accepted.
    if (info->self.requiredVersion > VL_PLUGIN_HOST_VERSION ||
        (info->self.requiredVersion == VL_PLUGIN_HOST_VERSION &&
         info->self.requiredRevision > VL_PLUGIN_HOST_REVISION)) {
        char text[32];
        std::snprintf(text, sizeof(text), "%d.%d", int{info->self.requiredVersion},
                      int{info->self.requiredRevision});
        SetErrorString(text);
        return fail(ERR_NEWVLPLUGIN);
    }
    // This can be done only now, because the capabilities that select the functions are filled in
    // by InitPlugin.
    if (!LookupCapabilities(lookup, info, caps)) {
        SetDisplayNameError(path);
        return fail(ERR_LOADPLUGIN);
    }
    if ((caps & kKnownCapabilities) == 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(caps));
        SetErrorString(text);
        return fail(ERR_PLUGINTYPE);
    }
    *handleOut = handle;
    *capabilitiesOut = caps;
    return 0;
}

// NULL is accepted because FreePlugins passes the handle of each node, loaded or not. ClosePlugin
// has to run first, while the plug-in's code is still mapped.
void UnloadPlugin(vlPluginHandle* handle) {
    if (handle == nullptr) return;
    if (handle->info != nullptr && handle->info->ClosePlugin != nullptr) handle->info->ClosePlugin();
    DiscardPlugin(handle);
}

vlPluginInfo* GetPluginInfo(vlPluginHandle* handle) { return handle != nullptr ? handle->info : nullptr; }

// Passes the name straight to the plug-in's lookup, whatever capabilities it claims. The address
// is good until the plug-in is unloaded.
void* GetPluginFunction(vlPluginHandle* handle, const char* name) {
    if (handle == nullptr || handle->segment == nullptr || handle->segment->header == nullptr) return nullptr;
    return handle->segment->header->lookup(name);
}

// ---------------------------------------------------------------------------
// The list

void ScanPluginDir(const char* directory, const char* skipList) {
    // A folder others could have written to is not even listed; each
    // plug-in in a folder that passes is checked again as it loads.
    const int folder = OpenPluginFolder(directory);
    if (folder < 0) return;
    close(folder);
    vlFileRef* ref = OpenFileRef(directory, 0);
    if (ref == nullptr) return;
    vlFileInfoBlock* block = nullptr;
    if (FileRefDirOp(ref, &block) != 0) {
        CloseFileRef(ref);
        return;
    }
    // Names first: loading prints and may take long; the scan stays short.
    std::vector<std::string> names;
    const char* name = nullptr;
    int32_t isDirectory = 0;
    while (ReadFileRef(ref, block, &name, &isDirectory, nullptr) != 0) {
        if (isDirectory == 0 && name != nullptr && EndsWithVlp(name)) names.emplace_back(name);
    }
    FreeFileInfo(block);
    CloseFileRef(ref);

    for (const std::string& fileName : names) {
        char path[VL_PLUGIN_PATH_SIZE];
        std::snprintf(path, sizeof(path), "%s", directory);
        // A name that cannot be joined to the folder within the buffer is passed over, so a
        // cut-off path is not loaded.
        if (AddPart(path, fileName.c_str(), sizeof(path)) == 0) continue;
        // A listed plug-in gets a node without a handle. None of its code runs now, but
        // RequirePlugin finds its name and path there and can load it on demand.
        if (InSkipList(fileName.c_str(), skipList)) {
            if (vlPluginNode* node = NewNode(fileName.c_str(), path)) AppendNode(node);
            continue;
        }
        bool known = false;
        for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
            if (Stricmp(n->fileName, fileName.c_str()) == 0) known = true;
        }
        // The first folder that supplies a file name wins. A plug-in that failed to load has no
        // node, so a file of the same name in a later folder still gets its chance.
        if (known) continue;
        PrintProgressMessage(GetMessageText(MSG_LOADINGPLUGIN), fileName.c_str(), 1);
        uint32_t caps = 0;
        vlPluginHandle* handle = nullptr;
        const int code = LoadPlugin(path, &caps, &handle);
        // A plug-in that does not load is reported, and the scan goes on with the next name.
        if (code != 0) {
            PrintFailed();
            PrintReason(code);
            continue;
        }
        vlPluginNode* node = NewNode(fileName.c_str(), path);
        if (node == nullptr) {
            UnloadPlugin(handle);
            PrintFailed();
            continue;
        }
        node->capabilities = caps;
        node->handle = handle;
        AppendNode(node);
        PrintDone();
    }
}

int ScanPlugins(const char* programPath, const char* skipList) {
    if (programPath != nullptr) {
        std::string dir(programPath);
        // Keeps what stands before the file part: "dir/player" gives "dir/". A bare program name
        // leaves nothing, and that folder is then not scanned. The order of the three scans
        // decides which of two plug-ins with the same file name is used.
        dir.resize(size_t(GetFilePart(programPath) - programPath));
        if (!dir.empty()) ScanPluginDir(dir.c_str(), skipList);
    }
    ScanPluginDir("LIBS:Vantaloom", skipList);
    if (ExtraPluginDir != nullptr && ExtraPluginDir[0] != '\0') ScanPluginDir(ExtraPluginDir, skipList);
    return 0;
}

// Matches by the address of the info block among loaded plug-ins. While LoadPlugin is still
// running the plug-in has no node, so the answer is NULL.
vlPluginNode* FindPluginNode(const vlPluginInfo* plugin) {
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle != nullptr && n->handle->info == plugin) return n;
    }
    return nullptr;
}

vlPluginInfo* FirstLoadedPlugin() {
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle != nullptr) return n->handle->info;
    }
    return nullptr;
}

// Finds its place again from the head of the list at each step. If the given plug-in was unloaded
// meanwhile, as after a failed set-up, its node no longer matches and NULL ends the walk.
vlPluginInfo* NextLoadedPlugin(vlPluginInfo* plugin) {
    vlPluginNode* n = FindPluginNode(plugin);
    if (n == nullptr) return nullptr;
    for (n = n->next; n != nullptr; n = n->next) {
        if (n->handle != nullptr) return n->handle->info;
    }
    return nullptr;
}

// Makes a loaded plug-in usable: it takes the vector role if that is free, registers its library,
// then its saver formats, each step only while code is still 0. The plug-in must be on the list
// with its handle and capabilities, otherwise nothing is done and 0 is returned. On failure it is
// rolled back and unloaded, so info is no longer valid.
int SetupPlugin(vlState* vm, vlPluginInfo* info) {
    vlPluginNode* node = FindPluginNode(info);
    if (node == nullptr) return 0;
    const uint32_t caps = node->capabilities;
    gSettingUp = info;
    int code = 0;
    // The first one keeps the role. If a later step fails, DiscardPlugin clears the pointer again.
    if ((caps & VL_PLUGCAP_VECTOR) != 0 && VectorPlugin == nullptr) VectorPlugin = info;
    if ((caps & VL_PLUGCAP_LIBRARY) != 0) {
        SetupCall call{info, 0};
        const int top = vmGetTop(vm);
        const int thrown = RunProtected(vm, RunLibrarySetup, &call);
        // After a raised error the stack goes back to its former height, but after a normal return
        // it is emptied, so callers must not keep values on it across this call.
        vmSetTop(vm, thrown != 0 ? top : 0);
        code = thrown != 0 ? thrown : call.result;
    }
    if (code == 0 && (caps & VL_PLUGCAP_IMAGESAVER) != 0) {
        // Each saver kind has its own bit for "another format follows", here 8 and below 0x10 and
        // 1, so these arguments must not be swapped.
        code = SaverFormats(vm, "imgfmt_", info->RegisterImageSaver, &info->imageSaverFormats, 8, info);
    }
    if (code == 0 && (caps & VL_PLUGCAP_ANIMSAVER) != 0) {
        code = SaverFormats(vm, "anmfmt_", info->RegisterAnimSaver, &info->animSaverFormats, 0x10, info);
    }
    if (code == 0 && (caps & VL_PLUGCAP_SAMPLESAVER) != 0) {
        code = SaverFormats(vm, "smpfmt_", info->RegisterSampleSaver, &info->sampleSaverFormats, 1, info);
    }
    // Cleared before the roll-back, so that nothing ClosePlugin does is noted under a plug-in that
    // is going away.
    gSettingUp = nullptr;
    if (code != 0) {
        // Nothing of a plug-in that failed to set up stays reachable, but
        // the text of its own error that the failure is reported with.
        RollBack(info, vm, code);
        // The roll-back above has to come first, since it needs the VM and the registrations. The
        // node itself stays on the list without a handle, so a later RequirePlugin can try again.
        UnloadPlugin(node->handle);
        node->handle = nullptr;
        node->capabilities = 0;
    }
    return code;
}

// Accepts the name with or without ".vlp" and in any case. It looks for a loaded plug-in with that
// module name, loading and setting up a waiting one on the way if its file name fits, and then
// compares the versions.
int RequirePlugin(vlState* vm, const char* name, int32_t version, int32_t revision) {
    std::string base(name != nullptr ? name : "");
    if (EndsWithVlp(base.c_str())) base.resize(base.size() - 4);
    vlPluginInfo* match = nullptr;
    for (vlPluginNode* n = PluginList; n != nullptr && match == nullptr; n = n->next) {
        if (n->handle == nullptr) {
            std::string file(n->fileName);
            file.resize(file.size() >= 4 ? file.size() - 4 : 0);
            // A plug-in that is not loaded can be judged by its file name alone, because the
            // module name is known only after InitPlugin has run.
            if (Stricmp(file.c_str(), base.c_str()) != 0) continue;
            if (!gOnDemandLoaded && ConsoleOutputOff == 0) vlHost.ShowMessage("\n");
            gOnDemandLoaded = true;
            PrintProgressMessage(GetMessageText(MSG_LOADINGPLUGIN), n->fileName, 1);
            uint32_t caps = 0;
            vlPluginHandle* handle = nullptr;
            int code = LoadPlugin(n->path, &caps, &handle);
            if (code == 0) {
                // The node has to be filled in before SetupPlugin, which finds the plug-in and its
                // capabilities through the list; without the handle it would return 0 and set up
                // nothing.
                n->capabilities = caps;
                n->handle = handle;
                code = SetupPlugin(vm, handle->info);
            }
            // In both cases the node is left without a handle: LoadPlugin returned none, or
            // SetupPlugin has cleared it.
            if (code != 0) {
                PrintFailed();
                return code;
            }
            PrintDone();
        }
        vlPluginInfo* info = n->handle->info;
        if (info->self.moduleName != nullptr && Stricmp(info->self.moduleName, base.c_str()) == 0) match = info;
    }
    // Asking for 2.1 accepts 2.1, 2.5 and 3.0 but not 2.0 or 1.9: the revision decides only
    // between equal versions.
    if (match != nullptr && (match->self.version > version ||
                             (match->self.version == version && match->self.revision >= revision))) {
        return 0;
    }
    char text[VL_ERRORSTRING_SIZE];
    // A request for 0.0 names no particular version, so the message leaves the number out.
    if (version == 0 && revision == 0) {
        std::snprintf(text, sizeof(text), "%s.vlp", base.c_str());
    } else {
        std::snprintf(text, sizeof(text), "%s.vlp %d.%d", base.c_str(), int{version}, int{revision});
    }
    SetErrorString(text);
    return ERR_REQUIREPLUGIN;
}

// Hands the VM to each loaded library plug-in, so it has to run while the VM is still open and
// before FreePlugins unmaps the code it calls.
void CleanupLibraryPlugins(vlState* vm) {
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle != nullptr && (n->capabilities & VL_PLUGCAP_LIBRARY) != 0 &&
            n->handle->info->FreeLibrary != nullptr) {
            n->handle->info->FreeLibrary(vm);
        }
    }
}

// Commands are not taken out of the VM here, because DiscardPlugin has no VM to pass on. No script
// may run after this, since the handlers' code is unmapped.
void FreePlugins() {
    while (PluginList != nullptr) {
        vlPluginNode* next = PluginList->next;
        UnloadPlugin(PluginList->handle);
        FreeMemory(PluginList);
        PluginList = next;
    }
    VectorPlugin = nullptr;
    gRegistrations.clear();
    gOnDemandLoaded = false;
}

// ---------------------------------------------------------------------------
// Formats

int AddPluginFormat(vlPluginBlock* self, uint32_t id, const char* name, const char* extension,
                    const char* description, uint32_t value, uint32_t flags) {
    // The plug-in identifies itself by the address of its block. During InitPlugin that block is
    // reached through CurrentLoadingPlugin, later through the list; an address found in neither
    // gives 0.
    vlPluginInfo* info = nullptr;
    if (CurrentLoadingPlugin != nullptr && &CurrentLoadingPlugin->self == self) info = CurrentLoadingPlugin;
    for (vlPluginNode* n = PluginList; n != nullptr && info == nullptr; n = n->next) {
        if (n->handle != nullptr && &n->handle->info->self == self) info = n->handle->info;
    }
    if (info == nullptr) return 0;
    // A missing name or description becomes an empty text, while a missing extension stays NULL
    // and so remains distinguishable from an empty one.
    const char* texts[3] = {name != nullptr ? name : "", extension, description != nullptr ? description : ""};
    size_t size = sizeof(vlPluginFormat);
    for (const char* t : texts) {
        // Record and texts share one allocation. The texts "abc", "x" and "" add 4 + 2 + 1 = 7
        // bytes to the size of the record.
        if (t != nullptr && !vlhost::AddSize(size, std::strlen(t) + 1, &size)) return 0;
    }
    auto* f = static_cast<vlPluginFormat*>(AllocMemory(size, 1));
    if (f == nullptr) return 0;
    char* p = reinterpret_cast<char*>(f + 1);
    const char** fields[3] = {&f->name, &f->extension, &f->description};
    for (int i = 0; i < 3; i++) {
        if (texts[i] == nullptr) continue;
        const size_t n = std::strlen(texts[i]) + 1;
        std::memcpy(p, texts[i], n);
        *fields[i] = p;
        p += n;
    }
    f->id = id;
    f->flags = flags;
    // Without bit 0 in flags the value given is ignored and the field stays 0 from the zero-filled
    // block.
    if ((flags & 1) != 0) f->value = value;
    vlPluginFormat** link = &info->formats;
    while (*link != nullptr) link = &(*link)->next;
    *link = f;
    return 1;
}

// Asks the plug-in for its formats one by one, keeps the records in *arrayOut and registers each
// named one as a constant made of prefix and name. It runs inside the protected call that
// SaverFormats sets up.
int RegisterSaverFormats(vlState* vm, const char* prefix, vlRegisterSaverFunc registerFunction,
                         vlPluginSaverFormat** arrayOut, uint32_t moreBit, vlPluginInfo* info) {
    if (registerFunction == nullptr) return 0;
    // First pass: count. A plug-in that never clears the more-bit is cut
    // off at the limit.
    int count = 0;
    vlPluginSaverFormat record{};
    // The last record is the one without the more-bit and counts too: set, set, clear makes count
    // 3.
    do {
        registerFunction(&record);
        count++;
    } while ((record.flags & moreBit) != 0 && count < VL_MAX_SAVER_FORMATS);

    // The two extra records stay zero-filled, so the array always ends in empty ones.
    auto* array = static_cast<vlPluginSaverFormat*>(AllocMemoryArray(size_t(count) + 2, sizeof(vlPluginSaverFormat), 1));
    if (array == nullptr) return ERR_MEM;
    std::vector<std::string> names;
    std::vector<vlConstantEntry> constants;
    names.reserve(size_t(count));
    // Second pass: the same calls again; never more records than counted.
    record = vlPluginSaverFormat{};
    // The plug-in may answer differently this time. If it clears the more-bit sooner, the loop
    // stops and the remaining records stay zero. If it leaves the bit set longer, count still
    // bounds the writes.
    for (int i = 0; i < count; i++) {
        registerFunction(&record);
        // Copies the record but not its texts, which stay where the plug-in keeps them.
        array[i] = record;
        if (record.name != nullptr) names.push_back(std::string(prefix) + record.name);
        else names.emplace_back();
        // The placeholder for an unnamed record keeps names[i] in step with array[i], which the
        // next loop relies on for the id.
        if ((record.flags & moreBit) == 0) break;
    }
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i].empty()) continue;
        // Pointers into names are taken only now that it no longer grows; moving a short string to
        // a new buffer would move its characters as well.
        constants.push_back({names[i].c_str(), nullptr, double(array[i].id)});
        // Noted before RegisterConstants runs, so RollBack knows the names even if registering
        // stops halfway.
        gRegistrations[info].constants.push_back(Lowered(names[i].c_str()));
    }
    constants.push_back({nullptr, nullptr, 0.0});
    RegisterConstants(vm, constants.data(), 0);
    // The former array is replaced only after the constants were registered, so an early exit
    // leaves the plug-in with the one it had.
    FreeMemory(*arrayOut);
    *arrayOut = array;
    return 0;
}

// ---------------------------------------------------------------------------
// The dump

void PushPluginTable(vlState* vm) {
    // Leaves one table on the stack, keyed from 0. Plug-ins that are not loaded take no number, so
    // the keys have no gaps.
    vmNewTable(vm);
    int32_t key = 0;
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle == nullptr) continue;
        const vlPluginInfo* info = n->handle->info;
        // The key is pushed before the table it belongs to is built, so that the last vmSetTable
        // of the round finds key and value together above the outer table.
        vmPushNumber(vm, key++);
        vmNewTable(vm);
        SetTableIntField(vm, "version", info->self.version);
        SetTableIntField(vm, "revision", info->self.revision);
        SetTableUIntField(vm, "capabilities", n->capabilities);
        const struct {
            const char* key;
            const char* text;
        } texts[] = {{"name", info->self.name},         {"author", info->self.author},
                     {"description", info->self.description}, {"copyright", info->self.copyright},
                     {"url", info->self.url},           {"date", info->self.date},
                     {"settings", info->self.settings}, {"helpfile", info->self.filters},  // the seventh text
                     {"path", n->path}};
        // A text the plug-in left out appears as an empty string, so a script finds each of these
        // fields present.
        for (const auto& t : texts) SetTableStringField(vm, t.key, t.text != nullptr ? t.text : "");
        vmPushString(vm, "filetypes");
        vmNewTable(vm);
        int32_t record = 0;
        for (const vlPluginFormat* f = info->formats; f != nullptr; f = f->next) {
            vmPushNumber(vm, record++);
            vmNewTable(vm);
            SetTableIntField(vm, "type", int32_t(f->id));
            SetTableStringField(vm, "name", f->name != nullptr ? f->name : "");
            SetTableStringField(vm, "extensions", f->extension != nullptr ? f->extension : "");
            // The records hold no MIME type.
            SetTableStringField(vm, "mimetype", "");
            SetTableUIntField(vm, "formatid", f->value);
            SetTableUIntField(vm, "flags", f->flags);
            vmSetTable(vm, -3);
        }
        // Two stores follow each other: this one puts the list of formats into the plug-in's table
        // under "filetypes", the next one puts that table into the result under its number.
        vmSetTable(vm, -3);
        vmSetTable(vm, -3);
    }
}

// Writes the loaded plug-ins as plain text lines under "::" markers. If the file cannot be opened
// it returns without a word.
void DumpPluginInfo(const char* path) {
    vlFile* f = FileOpen(path, VL_MODE_WRITE);
    if (f == nullptr) return;
    auto put = [f](const char* text) { FileWrite(f, text, int32_t(std::strlen(text))); };
    for (vlPluginNode* n = PluginList; n != nullptr; n = n->next) {
        if (n->handle == nullptr) continue;
        vlPluginInfo* info = n->handle->info;
        char line[64];
        put("::plugin\n");
        std::snprintf(line, sizeof(line), "%d.%d\n", int{info->self.version}, int{info->self.revision});
        put(line);
        std::snprintf(line, sizeof(line), "0x%.8x\n", unsigned{n->capabilities});
        put(line);
        const char* texts[8] = {info->self.name,      info->self.author, info->self.description,
                                info->self.copyright, info->self.url,    info->self.date,
                                info->self.settings,  info->self.filters};
        for (const char* t : texts) {
            if (t != nullptr) put(t);
            // The line break is written even for a missing text, so each plug-in has exactly eight
            // text lines after its version and capabilities and a reader can go by position.
            put("\n");
        }
        // The three functions called below were looked up for library plug-ins alone; for others
        // the pointers are NULL.
        if ((n->capabilities & VL_PLUGCAP_LIBRARY) != 0) {
            const char* base = info->GetBaseTable();
            if (const vlPluginCommand* c = info->GetCommands()) {
                put("::commands\n");
                for (; c->name != nullptr; c++) {
                    // A command "open" in the base table "demo" is written as "demo.open"; without
                    // a base the name stands alone.
                    if (base != nullptr) {
                        put(base);
                        put(".");
                    }
                    put(c->name);
                    put("\n");
                }
            }
            if (const vlPluginConstant* k = info->GetConstants()) {
                put("::constants\n");
                for (; k->name != nullptr; k++) {
                    put(k->name);
                    put("\n");
                }
            }
        }
    }
    // Closes the list even when no plug-in is loaded, so a complete dump can be told from one that
    // was cut off.
    put("::end\n");
    FileClose(f);
}
