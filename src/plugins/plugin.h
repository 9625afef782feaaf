// The plug-in host: loading and unloading plug-ins, the list of known
// plug-ins, their set-up (commands, constants, saver formats), plug-ins that
// an applet requires, the information dump and the registrations a plug-in
// makes while it starts (hooks, object types, events, error texts,
// formats), which are taken back when the plug-in fails after InitPlugin.
//
// The plug-in interface itself (header, information block, tables) is the
// C header vlplugin.h. Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vlplugin.h"
#include "vm/auxlib.h"
#include "vm/object.h"

// The loaded code of a plug-in.
struct vlPluginSegment {
    void* library;                 // dlopen handle
    const vlPluginHeader* header;  // the exported header
    int descriptor;                // the file, loaded as /proc/self/fd/N
};

struct vlPluginHandle {
    uint32_t capabilities;
    vlPluginInfo* info;
    vlPluginSegment* segment;
};

constexpr size_t VL_PLUGIN_FILENAME_SIZE = 256;
constexpr size_t VL_PLUGIN_PATH_SIZE = 1024;

// A known plug-in, in discovery order; handle NULL while it is only recorded.
struct vlPluginNode {
    vlPluginNode* next;
    uint32_t capabilities;
    vlPluginHandle* handle;
    char fileName[VL_PLUGIN_FILENAME_SIZE];
    char path[VL_PLUGIN_PATH_SIZE];
};

extern vlPluginNode* PluginList;
// The information block of the first loaded vector-graphics plug-in.
extern vlPluginInfo* VectorPlugin;
// The block whose InitPlugin is running, else NULL.
extern vlPluginInfo* CurrentLoadingPlugin;
// A further directory to scan after the two standard ones (the PLUGINDIR
// option); NULL for none. Owned by the options.
extern const char* ExtraPluginDir;

// 0 with *handleOut and *capabilitiesOut set, or ERR_MEM, ERR_LOADPLUGIN,
// ERR_PLUGINARCH, ERR_NEWVLPLUGIN or ERR_PLUGINTYPE (error string set).
// Only a file that nobody but the user or root can have put there is
// opened: the file and its folder must belong to the user or to root, and
// neither group nor others may write to them; the file may not be a
// symbolic link. Anything else is ERR_LOADPLUGIN, and the path and the
// reason are said once on the debug output. The file is checked on a
// descriptor, and the library loaded is that descriptor's file.
int LoadPlugin(const char* path, uint32_t* capabilitiesOut, vlPluginHandle** handleOut);
// ClosePlugin, then everything the plug-in registered is removed, the code
// unloaded and the records freed. NULL does nothing.
void UnloadPlugin(vlPluginHandle* handle);
vlPluginInfo* GetPluginInfo(vlPluginHandle* handle);
void* GetPluginFunction(vlPluginHandle* handle, const char* name);

// Scans the directory of programPath (when it has one), "LIBS:Vantaloom"
// and ExtraPluginDir. skipList: names each with its terminator, ended by an
// empty name; NULL for none. Returns 0.
int ScanPlugins(const char* programPath, const char* skipList);
// A folder that is not the user's or root's, or that group or others can
// write to, is not scanned (said once on the debug output).
void ScanPluginDir(const char* directory, const char* skipList);

// The loaded plug-ins in list order.
vlPluginInfo* FirstLoadedPlugin();
vlPluginInfo* NextLoadedPlugin(vlPluginInfo* plugin);
vlPluginNode* FindPluginNode(const vlPluginInfo* plugin);

// Registers what a loaded plug-in provides; 0 or an error code. A plug-in
// whose set-up fails has its registrations removed and is unloaded (its
// node stays, recorded only).
int SetupPlugin(vlState* vm, vlPluginInfo* plugin);
int RequirePlugin(vlState* vm, const char* name, int32_t version, int32_t revision);
// FreeLibrary of every loaded library plug-in.
void CleanupLibraryPlugins(vlState* vm);
void FreePlugins();
void DumpPluginInfo(const char* path);
// Pushes a table of the loaded plug-ins, keyed from 0 in list order: for
// each its version, revision, capabilities, texts, path and "filetypes"
// (one table per format record, keyed from 0). Used by GetVersion.
void PushPluginTable(vlState* vm);

// 1, or 0 when no plug-in has that block or memory runs out.
int AddPluginFormat(vlPluginBlock* self, uint32_t id, const char* name, const char* extension,
                    const char* description, uint32_t value, uint32_t flags);
// Collects a saver's formats into *arrayOut (count + 2 records, the last
// two zero) and registers a constant prefix + name = id for each. At most
// VL_MAX_SAVER_FORMATS records are taken, however the plug-in answers.
// 0 or ERR_MEM.
constexpr int VL_MAX_SAVER_FORMATS = 256;
int RegisterSaverFormats(vlState* vm, const char* prefix, vlRegisterSaverFunc registerFunction,
                         vlPluginSaverFormat** arrayOut, uint32_t moreBit, vlPluginInfo* info);

// ---------------------------------------------------------------------------
// Plug-in hooks: functions called with their data on every pass of the
// message translation.

struct vlPluginHookNode {
    vlPluginHookNode* next;
    int32_t kind;
    int32_t extra;
    void* data;
    vlPluginHookFunc function;
    const vlPluginInfo* owner;  // the plug-in that added it (NULL: unknown)
};
extern vlPluginHookNode* PluginHookList;
// kind must be 0; 1, or 0 when refused or memory runs out.
int AddPluginHook(int32_t kind, vlPluginHookFunc function, void* data, int32_t extra);
// Calls every hook's function with its data.
void CallPluginHooks();
void FreePluginHooks();

// Fills the hooks through which the layers below reach the plug-in host:
// the hook list's part of the runtime core's clean-up (RuntimeParts) and
// the hooks run at every pass over the window input (InputPassHook). The
// start-up calls it before InitRuntime.
void InstallPluginHost();

// ---------------------------------------------------------------------------
// Registrations of plug-ins (rolled back when a plug-in fails after its
// InitPlugin). The API wrappers note what the running plug-in registers.

void NotePluginErrorCode(int code);
void NotePluginObjectType(uint32_t type);
void NotePluginEvent(int32_t kind);

// The plug-in whose InitPlugin or set-up is running: CurrentLoadingPlugin,
// else the one being set up; NULL outside them.
vlPluginInfo* ActivePlugin();

// The table handed to InitPlugin.
const vlPluginAPI* GetPluginAPI();
