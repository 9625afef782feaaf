// The anim file front end: every anim file the player reads goes through
// here. It finds the file's format, opens it with the matching reader and
// hands out a vlAnimHandle through which the anim library fetches frames,
// asks for their delays and closes the file. Anim plug-ins come first, in
// load order; then the built-in IFF ANIM, GIF and AVI readers by the file's
// head; whatever no reader takes (or the GIF or AVI reader refuses) goes to
// the system's animation readers (the fallback, over platform/avanim.h),
// whose state is a vlDTAnim. An IFF ANIM the reader refuses is not offered
// to them.
//
// Frames of every reader are plain allocations of width x height words
// 0xAARRGGBB (freed with FreeMemory): a plug-in's frame is copied out and
// handed back to the plug-in at once, so no frame outlives its reader's
// bookkeeping.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlPluginInfo;
struct vlDTObject;
struct vlAnimClass;
struct vlAnimLoadLimit;

// Reader kinds.
constexpr int32_t VL_ANIMREADER_IFF = 1;
constexpr int32_t VL_ANIMREADER_GIF = 2;
constexpr int32_t VL_ANIMREADER_AVI = 3;
constexpr int32_t VL_ANIMREADER_SYSTEM = 4;
constexpr int32_t VL_ANIMREADER_PLUGIN = 5;

struct vlAnimHandle {
    void* state;           // the reader's state (a plug-in's handle)
    int32_t kind;          // never 0 in an open handle
    vlPluginInfo* plugin;  // kind 5: the plug-in that opened the file
    int32_t width, height;  // of the frames
};

// Opens the file: 0 with the handle, the frame size and count and whether
// the frames carry alpha (plug-ins only); ERR_READFILE when the file does
// not open, ERR_MEM, or ERR_OPENANIM2 when no reader takes it. The name is
// the error string. With a limit (a load into memory), an IFF ANIM whose
// frames exceed it is ERR_MEM before anything of it is decoded.
int OpenAnimFile(const char* name, int32_t deinterlace, vlAnimHandle** out, int32_t* width, int32_t* height,
                 int32_t* frameCount, int32_t* alpha, const vlAnimLoadLimit* limit = nullptr);
// 1 when the file opens as an anim (a GIF only with more than one frame).
int IdentifyAnimFile(const char* name);
// Frame index (from 0): a new frame, or NULL when the reader cannot
// deliver it.
uint32_t* ReadAnimFileFrame(vlAnimHandle* handle, int32_t index, int32_t loadAlpha);
void FreeAnimFileFrame(vlAnimHandle* handle, uint32_t* frame);
// The frame's delay in ms.
int32_t GetAnimFileFrameDelay(vlAnimHandle* handle, int32_t index);
// The bytes the reader holds, and may come to hold, while it reads every
// frame: its buffers and tables, and its own copy of a frame where it
// keeps one (the fallback's class and a plug-in are counted a frame of
// their own, beside the frame handed out).
uint64_t AnimFileWorkBytes(const vlAnimHandle* handle);
// Closes the reader and frees the handle; NULL does nothing.
void CloseAnimFile(vlAnimHandle* handle);
int IsIFFAnim(const vlAnimHandle* handle);

// ---------------------------------------------------------------------------
// The fallback over the system's animation class

struct vlDTAnim {
    void* object;  // the class's state
    vlDTObject* source;
    int32_t width, height, frameCount;
    int32_t colourCount;
    uint32_t palette[256];  // 0x00RRGGBB
    int32_t hamMode;        // 0, 6 or 8
    int32_t* durations;     // 1/60 s, 0 until the frame was loaded
    int32_t classFrames;    // the class's own count
};

vlDTAnim* OpenDTAnim(const char* name, int32_t* width, int32_t* height, int32_t* frameCount);
// Frame n as ARGB words, or NULL (also for a frame the class does not have).
uint32_t* DTAnimLoadFrame(vlDTAnim* anim, int32_t n);
// durations[n] x 1000 / 60, truncated; 0 for a frame not loaded yet.
int32_t DTAnimFrameDelay(const vlDTAnim* anim, int32_t n);
void DTAnimClose(vlDTAnim* anim);

// The class the fallback uses: the libav class unless a test gives
// another (NULL: back to the libav class).
void SetAnimSystemClass(const vlAnimClass* animClass);
