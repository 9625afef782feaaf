// Anim saving and anim streams: SaveAnim writes a whole anim, an anim
// stream (object type ANIMSTREAM) writes a file frame by frame
// (BeginAnimStream, WriteAnimFrame, FinishAnimStream). Formats: ANMFMT_GIF
// (0, the GIF writer), ANMFMT_MJPEG (1, the AVI writer), or any number an
// anim saver plug-in registered. Palette formats get each frame's colours
// reduced to at most "colors" entries, the last one kept for the
// transparent colour or free.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlPluginInfo;
struct vlFile;

struct vlAnimStream : vlObjectHeader {
    int32_t width, height;
    int32_t format;   // 0 GIF, 1 Motion JPEG AVI, else a plug-in format number
    int32_t indexed;  // frames go out as pens with a palette
    int32_t useAlpha;
    void* writer;  // the GIF writer, the AVI writer or the plug-in's handle
    vlPluginInfo* plugin;
    int32_t formatIndex;  // in the plug-in's format list
    vlFile* replacement;  // a plug-in's file, committed when the stream is finished
};

// The commands.
int SaveAnimCmd(vlState* vm);
int BeginAnimStreamCmd(vlState* vm);
int WriteAnimFrameCmd(vlState* vm);
int FinishAnimStreamCmd(vlState* vm);

// Shut-down: every open stream finished (its file complete) and freed.
void FinishAllAnimStreams(vlState* vm);
