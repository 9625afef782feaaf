// Stand-ins for the parts of the player that the start-up and the shutdown
// call but that do not exist yet: the command libraries that are still to
// be written, their clean-up functions and attribute hooks, the plug-in
// host, the public screens, the image cache, the first display and the event pump.
//
// EVERY ENTRY HERE GOES AWAY WHEN ITS LIBRARY LANDS: the library's own
// definition replaces it and the entry is deleted from both files.
//
// A stand-in library registers an empty command table under its library
// name (the display library: only CreateDisplay, see below), so scripts
// that call its commands fail with the error of an unknown function.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

struct vlProjectSettings;
struct vlPlayerConfig;
struct vlDebugInfo;

// ---------------------------------------------------------------------------
// Registration functions (called with the globals table pushed; 0 or ERR_*)

int InitGraphicsLib(vlState* vm);
int InitDrawLib(vlState* vm);
int InitMoveObjectLib(vlState* vm);
int InitEventLib(vlState* vm);
int InitLayersLib(vlState* vm);
int InitTextLib(vlState* vm);
int InitAnimLib(vlState* vm);
int InitDisplayLib(vlState* vm);
int InitSoundLib(vlState* vm);
int InitBrushLib(vlState* vm);
int InitBGPicLib(vlState* vm);
int InitTransitionFXLib(vlState* vm);
int InitSpriteLib(vlState* vm);
int InitVectorGraphicsLib(vlState* vm);
int InitNetworkLib(vlState* vm);
int InitVideoLib(vlState* vm);
int InitArexxLib(vlState* vm);

// ---------------------------------------------------------------------------
// Clean-up functions (nothing to free while the libraries do not exist)

void StopAllSounds(vlState* vm);
void StopAllVideos(vlState* vm);
void CleanupDisplayLib(vlState* vm);
void FreeNetworkObjects();
void CleanupGraphicsLib(vlState* vm);
void CleanupDrawLib();
void FreeAllBrushes(vlState* vm);
void FreeAllBGPics(vlState* vm);
void FreeAllVideos(vlState* vm);
void FreeAllPaths(vlState* vm);
void FreeAllSprites(vlState* vm);
void FreeTextData(vlState* vm);
void FreeAllAnims(vlState* vm);
void FreeLayerGlobals();
void CloseArexx();
void FreeEventHandlers(vlState* vm);
void FreeSoundLib(vlState* vm);

// ---------------------------------------------------------------------------
// Runtime attribute hooks of the graphics and sound libraries: they handle
// nothing yet.

int GraphicsSetAttrHook(vlState* vm, uint32_t tag, intptr_t value);
int GraphicsGetAttrHook(vlState* vm, uint32_t tag, intptr_t value);
int SoundSetAttrHook(vlState* vm, uint32_t tag, intptr_t value);
int SoundGetAttrHook(vlState* vm, uint32_t tag, intptr_t value);

// ---------------------------------------------------------------------------
// Plug-in host: no plug-in is ever found.

struct vlPluginInfo;

// Scans for plug-ins: finds none. 0.
int ScanPlugins(const char* programPath, const char* skipList);
// The loaded plug-ins in list order (none).
vlPluginInfo* FirstLoadedPlugin();
vlPluginInfo* NextLoadedPlugin(vlPluginInfo* plugin);
int SetupPlugin(vlState* vm, vlPluginInfo* plugin);
// No plug-in is loaded, so every request fails with ERR_REQUIREPLUGIN and
// the error string "name.vlp version.revision" (the name without a ".vlp"
// ending; only "name.vlp" when version and revision are both 0).
int RequirePlugin(vlState* vm, const char* name, int32_t version, int32_t revision);
// Calls the clean-up function of every library plug-in (none).
void CleanupLibraryPlugins(vlState* vm);
void FreePlugins();
// Writes the description of the loaded plug-ins: with none, only "::end".
void DumpPluginInfo(const char* path);

// ---------------------------------------------------------------------------
// Screens

// No window system: only the default public screen "Workbench" exists.
// 0, or ERR_PUBSCREEN with the name in the error string.
int LockDefaultScreen(const char* name);

// ---------------------------------------------------------------------------
// Display and events

// The image cache of the graphics library (empty).
void FreeImageCache();
// The display stand-in: CreateDisplay (registered as the display library's
// one command) records the id; OpenFirstDisplay checks that display 1 was
// recorded and, headless, opens nothing. 0 or ERR_FINDDISPLAY.
int OpenFirstDisplay(vlState* vm, vlProjectSettings* project, vlPlayerConfig* config, const char* text);
// Whether CreateDisplay recorded a display of that id.
int StandInDisplayExists(int32_t id);
// The VM's line hook while scripts run: a pending break (Ctrl-C) or quit
// request sets AbortRequested.
void PumpEvents(vlState* vm, vlDebugInfo* ar, int* code);
