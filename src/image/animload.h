// The common frame loader of the anim and sprite libraries: a file, a
// brush, an anim, a text object or other sprites become the frames of a new
// object. A still picture gives one frame, or a grid of frames cut from it
// ("x", "y", "width", "height", "fpr", "frames"); while the applet's objects
// are created (before any display exists) frames read from a file stay
// ARGB pixels until the first display opens.
//
// Targets: sprites (VL_OBJ_SPRITE) and, through the anim library's
// target hooks, anims (VL_OBJ_ANIM). Anim files are read through the anim
// library's readers (AnimFileOps); without them every file is a still
// picture.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlAnimHandle;
struct vlBitMap;
struct vlPlane;
struct vlImageHandle;

// Frames of one size: frameCount entries in each array, all zero-filled
// when made.
struct vlFrameArrays {
    int32_t width, height;
    int32_t frameCount;
    vlBitMap** bitmaps;
    vlPlane** masks;
    vlPlane** alphas;
    uint32_t** argb;  // width x height ARGB words per frame while not yet a bitmap
};

// Allocates the four arrays for count frames (count >= 1). 0 or ERR_MEM
// with nothing left (freed as allocated: the entries of arrays that were
// never filled are not walked).
int AllocFrameArrays(vlFrameArrays* frames, int32_t count);
// Frees every frame's parts and the four arrays; the record is zeroed.
void FreeFrameArrays(vlFrameArrays* frames);
// The frames of from (every one with a bitmap), each scaled to width x
// height into new arrays in *out. 0, ERR_LOCKBMAP (a frame without a
// bitmap) or the scaling's error, with nothing left in *out.
int ScaleFrameArrays(const vlFrameArrays* from, int32_t width, int32_t height, int smooth, vlFrameArrays* out);
// The parts a frame of ARGB words (width x height, packed) makes: the
// alpha plane of its alpha bytes when alpha is given, the bitmap and, with
// a key colour other than -1, the mask when bitmap is given. 0 or ERR_MEM
// with nothing made.
int FrameFromARGB(const uint32_t* argb, int32_t width, int32_t height, int32_t key, vlBitMap** bitmap,
                  vlPlane** mask, vlPlane** alpha);

// Source kinds.
constexpr int32_t VL_FRAMESOURCE_IMAGE = 3;       // a brush, or a loaded still picture
constexpr int32_t VL_FRAMESOURCE_ANIM = 4;        // an anim
constexpr int32_t VL_FRAMESOURCE_TEXTOBJECT = 8;  // a text object
constexpr int32_t VL_FRAMESOURCE_SPRITES = 32;    // sprites to link, script arguments 3 on

// Cut modes: below 4 the whole source is one frame; 7 cuts a grid; 4 to 6
// are refused.
constexpr int32_t VL_CUT_WHOLE = 3;
constexpr int32_t VL_CUT_GRID = 7;

// What a creating command hands to BuildAnimFromSource (zero-filled first).
struct vlAnimFrameSource {
    vlObjectId* newId;     // the handle part set asks for an automatic id
    vlObjectId sourceId;   // brush, anim or text object
    int32_t hasSourceId;   // 0: the source is the loaded picture below
    int32_t sourceKind;
    int32_t targetKind;    // VL_OBJ_SPRITE
    int32_t frameWidth, frameHeight;
    int32_t frameCount;
    int32_t framesPerRow;  // below 1: all in one row
    int32_t gridX, gridY;
    int32_t cutMode;
    int32_t transparentColour;  // 0xRRGGBB or -1
    // A loaded still picture: its ARGB pixels (while preloading) or its
    // image set, and its size and row length.
    vlImageHandle* sourceImage;
    vlBitMap* sourceBitmap;
    vlPlane* sourceMask;
    vlPlane* sourceAlpha;
    int32_t sourceWidth, sourceHeight, sourceRowLength;
    int32_t argumentCount;  // of the command (sprite links read arguments 3 on)
    // An open anim file (source kind ANIM without a source id): frames
    // read from it; a disk anim takes it over (set to NULL then).
    vlAnimHandle* sourceFile;
    const char* fileName;  // the resolved file name
    int32_t fromDisk;      // make a disk anim of the file
    int32_t loadAlpha;     // alpha planes from the frames' alpha bytes
    int32_t deinterlace;   // kept by a disk anim
};

// Whether frames new blank frames of w x h (with a mask or an alpha
// plane each) fit before anything is made. Frames are held in memory
// together: all of them, with everything a frame holds (its bitmap and
// planes with their records, its entries in the anim's frame arrays and
// delays, and the allocator's overhead on each block), must fit in what
// the largest picture holds, VL_MAX_PICTURE_PIXELS at 4 bytes a pixel
// (1 GiB). One frame is one picture: it fits whenever the picture limit
// admits its size, as a brush of that size does.
bool BlankFramesFit(int64_t frames, int32_t w, int32_t h, bool mask, bool alpha);

// The memory loading an anim file into memory may take:
// AnimFrameMemoryBase bytes and kAnimFrameBytesPerFileByte for every byte
// of the file, so a file of a few KB never costs more than a few hundred
// MB while larger files may hold as much more as they hold data. All the
// load holds counts (AnimFileLoadBytes), and it is known once the file is
// open: beyond the budget the load is ERR_MEM before any frame is read,
// with nothing kept. Disk anims hold one frame at a time and are not
// counted.
extern uint64_t AnimFrameMemoryBase;  // 2^28; tests lower it
constexpr uint64_t kAnimFrameBytesPerFileByte = 4096;
uint64_t AnimFrameMemoryBudget(uint64_t fileBytes);
// What a block of the given size takes from the system: the allocator's
// header and rounding (whole pages for large blocks).
uint64_t AllocationBytes(uint64_t size);
// What reading frameCount frames of width x height from an open file
// holds at its most: the reader's own memory (readerBytes, as the reader
// tells it), the frame arrays with the delays (withDelays), every frame
// as it is kept (a bitmap in the present pixel format, with the mask a
// key colour other than -1 makes and the alpha plane loadAlpha makes;
// while preloading its ARGB words and alpha plane instead) and the frame
// being converted, and an allowance for the small blocks beside them. At
// most 2^31 frames of 2^28 pixels: nothing wraps.
uint64_t AnimFileLoadBytes(int32_t width, int32_t height, int32_t frameCount, int32_t key, int loadAlpha,
                           int preloading, int withDelays, uint64_t readerBytes);

// A load into memory as a reader that can tell its frames cheaply (the
// IFF ANIM reader counts its FORMs) checks it before it decodes or
// allocates anything large.
struct vlAnimLoadLimit {
    uint64_t budget;
    int32_t key;         // the key colour, -1 none
    int32_t loadAlpha;   // alpha planes made
    int32_t preloading;  // frames kept as ARGB words
    int32_t withDelays;  // an anim (delays kept)
    int32_t dropFrames;  // an IFF ANIM's last frames not loaded ("skiploopframes")
};
// 0, or ERR_MEM when frameCount frames of width x height (less the
// dropped ones) with the reader's readerBytes take more than the budget.
int CheckAnimFileLoad(const vlAnimLoadLimit* limit, int32_t width, int32_t height, int32_t frameCount,
                      uint64_t readerBytes);

// The anim library's readers (animfile.h), as the loader calls them.
struct vlAnimFileOps {
    // 0 with the handle, the frame size and count and the alpha flag, or
    // an ERR code: ERR_MEM when a reader finds the load beyond the limit
    // (NULL: none).
    int (*open)(const char* name, int32_t deinterlace, vlAnimHandle** out, int32_t* width, int32_t* height,
                int32_t* frameCount, int32_t* alpha, const vlAnimLoadLimit* limit);
    // A new frame of width x height ARGB words (FreeMemory), or NULL.
    uint32_t* (*readFrame)(vlAnimHandle* handle, int32_t index, int32_t loadAlpha);
    int32_t (*frameDelay)(vlAnimHandle* handle, int32_t index);
    // The bytes the reader holds, and may come to hold, while it reads
    // every frame (its buffers, its tables and its own copy of a frame).
    uint64_t (*workBytes)(const vlAnimHandle* handle);
    int (*isIFF)(const vlAnimHandle* handle);
    void (*close)(vlAnimHandle* handle);
};
// Empty until the anim library installs its readers.
extern vlAnimFileOps AnimFileOps;

// The anim library's targets.
struct vlAnimTargetOps {
    // A numbered id's anim is freed first (a missing one is no error); an
    // automatic id is made. 0 or the free's error.
    int (*replaceId)(vlState* vm, vlNewObjectId newId, vlObjectId* id);
    // The new anim under *source->newId from the frames (a disk anim:
    // frameCount and size only, no arrays) and the frames' delays in ms
    // (NULL: none stored), both taken over on success; a disk anim takes
    // source->sourceFile. 0 or ERR_MEM with nothing taken.
    int (*add)(vlState* vm, vlAnimFrameSource* source, vlFrameArrays* frames, int32_t* delays);
};
// Empty until the anim library exists: an anim target is refused.
extern vlAnimTargetOps AnimTargetOps;

// Builds the frames and the new object. Taken over from the source when
// they become frame 0 of a whole picture: sourceBitmap, sourceMask and
// sourceAlpha (set to NULL in *source). The number of results pushed (0,
// or 1 with the new handle for an automatic id) or an ERR code with
// nothing made.
int BuildAnimFromSource(vlState* vm, vlAnimFrameSource* source);
// The whole of a loading command for a target kind (VL_OBJ_SPRITE:
// LoadSprite's arguments, VL_OBJ_ANIM: LoadAnim's): a numbered id's old
// object freed, the progress line, the file opened as an anim or else the
// picture loaded (or taken from the image cache), the frames built. As
// BuildAnimFromSource.
int LoadAnimCore(vlState* vm, int32_t targetKind);

// The anim library's part of CreateSprite's ANIM source: copies of every
// frame of the anim with the id into *out (made with AllocFrameArrays, at
// the anim's size). 0 or the lookup's or a copy's error, nothing left.
// Empty until the anim library exists: ERR_WRONGUSAGE.
using vlAnimSpriteFramesHook = int (*)(vlState* vm, vlObjectId anim, vlFrameArrays* out);
extern vlAnimSpriteFramesHook AnimSpriteFramesHook;
