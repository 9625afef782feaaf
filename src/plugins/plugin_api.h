// The functions of the plug-in tables that exist for plug-ins only (the
// tables themselves come from GetPluginAPI in plugins/plugin.h).
#pragma once

#include <cstdint>

#include "platform/objectrec.h"
#include "vlplugin.h"

struct jpeg_error_mgr;
struct vlBitMap;
struct vlPlane;

// Walks {tag, value} pairs up to tag 0: tag 25 gets the value 0, tags 26
// to 30 store through their value a pointer to the applet's information
// text 1 to 5 (title, version, two more, description; "" without an
// applet). Returns the number of tags answered.
int GetPlatformTags(vlPluginTag* tags);
// 1 with the size of a picture file, else 0.
int GetImageInfo(const char* path, int32_t* width, int32_t* height, int32_t* alpha);
// A picture whose pixels are bytes R, G, B, A (A = 255 without alpha); free
// with PluginFreeImage. NULL on failure.
void* LoadImageAsBitMap(const char* path, void* ignored, int32_t* width, int32_t* height, int32_t* alpha);
void PluginFreeImage(void* picture);
// The sample functions of table 4 belong to the sound library, which hands
// them over at start-up (InstallSoundLib). Until then no sample is found.
void SetPluginSampleServices(const vlPluginSampleTable* services);
// The font services behind table 6 (FindFontFile) and table 9 (the built-in
// fonts) belong to the text layer, which hands them over at start-up
// (InstallTextLayer). Until then FindFontFile finds nothing and table 9 is
// empty (NULL data, sizes 0).
using vlFindFontFileFunc = const char* (*)(const char* name, int32_t weight, int32_t slant, int32_t plainOnly,
                                           int64_t* offset, int64_t* length, int32_t* temporary);
void SetPluginFontServices(vlFindFontFileFunc findFontFile, const vlPluginBuiltinFonts* builtinFonts);
// libjpeg's standard error manager with the player's handlers: messages go
// to standard output as "JPEG error: <code>" (the first warning only, unless
// the trace level is 3 or more), and error_exit ends the program with exit
// code 1 (a plug-in that wants to survive errors installs its own).
jpeg_error_mgr* JpegStdError(jpeg_error_mgr* err);

// The display library's satellite operations behind the display slots of
// the tables (images 8 to 11, system 16), filled by the display library at
// start-up. An empty entry answers as without displays: attach gives NULL,
// detach and refresh do nothing, resize and input give
// ERR_UNSUPPORTEDFEAT.
struct vlSatelliteServices {
    void* (*attach)(const void* displayId, void* callback, void* userData, const void* tags);
    void (*detach)(void* node);
    void (*refresh)(void* node);
    int (*resize)(void* node, int32_t width, int32_t height);
    int (*postInput)(void* node, int32_t kind, void* values);
};
extern vlSatelliteServices SatelliteServices;

// The brush library's services for the layers below it, filled by the
// brush library at start-up:
//   getBrushBitmaps: the lookup behind the brush slots of the image table
//     (LockBrushBitMap 4, GetBrushARGB 6) and SetClipboard: the planes and
//     size of a live raster software brush, 1; or 0 when there is no such
//     brush (the number as error argument for a numbered id).
//   drawBrushToDisplay: the brush maker of the image table's
//     DrawBrushToDisplay 12.
//   addBrush: a new brush with an automatic id (its handle in *id) taking
//     over the bitmap and planes (GetClipboard); 0, or ERR_MEM with
//     nothing taken over.
// Empty: no brush is found; no brush can be made (ERR_UNSUPPORTEDFEAT).
struct vlBrushServices {
    int (*getBrushBitmaps)(vlState* vm, vlObjectId id, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                           int32_t* width, int32_t* height);
    int (*drawBrushToDisplay)(vlState* vm, vlPluginObjectId* id, int32_t width, int32_t height,
                              vlPluginBrushSource* source);
    int (*addBrush)(vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height, vlObjectId* id);
};
extern vlBrushServices BrushServices;
