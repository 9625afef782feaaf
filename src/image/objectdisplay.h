// Showing an image object: one procedure for a whole brush, a part of a
// brush, an anim frame and a part of a BGPic. It applies the draw transform
// and the draw tags, and either inserts a layer (layers on) or draws the
// prepared image at once through the central blit.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlLayer;
struct vlDrawTransform;
struct vlDrawTags;

// DisplayObjectCore flags.
constexpr uint32_t VL_SHOW_NODIRECT = 1;         // never draw directly
constexpr uint32_t VL_SHOW_NODIRECTLAYER = 2;    // no direct draw after a layer was inserted
constexpr uint32_t VL_SHOW_LAYERFLAG4 = 4;       // handed on to the layer builders
constexpr uint32_t VL_SHOW_REBUILD = 8;          // the layer machinery rebuilds a layer
constexpr uint32_t VL_SHOW_LAYOUT = 16;          // lay an existing layer out again
// With REBUILD: the position is where a new anim layer goes; flag 8 is also
// AddLayer's replace flag, which this keeps out (InsertLayer inserts).
constexpr uint32_t VL_SHOW_INSERT = 32;

// An anim frame as the core shows it: the frame's planes (owned by the
// call when owned is set: a frame decoded from disk), the size of the
// anim's stored frames, its nominal size, the frame count, the frame's
// delay and the anim's transparent colour (-1 none).
struct vlAnimFrameImage {
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    int32_t owned;
    int32_t width, height;
    int32_t nominalWidth, nominalHeight;
    int32_t frames;
    int32_t delay;
    int32_t transparentColour;
    // The anim's lock count, which a user of the anim raises while it uses
    // it (FreeAnim, ScaleAnim and ModifyAnimFrames then refuse the anim).
    int32_t* lock;
};
// The anim library's part: the frame (counted from 0) of the anim with the
// id; 0, the lookup's error or ERR_ANIMFRAME. Empty until the anim library
// exists: no anim is found.
using vlAnimFrameHook = int (*)(vlState* vm, vlObjectId id, int32_t frame, int findPending, vlAnimFrameImage* out);
extern vlAnimFrameHook AnimFrameHook;

// A text object's image as the code below the text library sees it: its
// planes (borrowed), size and lock count, which a user of the image raises
// while it uses it.
struct vlTextObjectImage {
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    int32_t width, height;
    uint32_t* lock;
};
// Flags of the lookup: 0, or this to find hidden objects too (freed ones
// that layers still show, private copies of layers).
constexpr int VL_FINDTEXTOBJECT_HIDDEN = 2;
// The text library's part: the text object with the id. 0 or the lookup's
// error. Empty until the text library is installed.
using vlTextObjectImageHook = int (*)(vlState* vm, vlObjectId id, int flags, vlTextObjectImage* out);
extern vlTextObjectImageHook TextObjectImageHook;
// Through the hook: without it no text object is found (ERR_FINDTEXTOBJECT
// with the number, ERR_FINDARRAY for a handle).
int FindTextObjectImage(vlState* vm, vlObjectId id, int flags, vlTextObjectImage* out);

// Shows an object (see the flags). type is BRUSH, BRUSHPART, ANIM or
// BGPICPART; tagArgument the stack index of a draw-tag table argument (0:
// none), read only without a caller's transform. With imageOut (BGPICPART
// only) the part's image is returned instead of drawn; *imageOwned tells
// whether it is a copy the caller frees. 0 or an ERR code.
int DisplayObjectCore(vlState* vm, void* layerOrPosition, void* geometryTarget, int32_t type, vlObjectId id,
                      int32_t frame, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y, int32_t width,
                      int32_t height, int withLayers, int tagArgument, vlDrawTransform* transform, vlDrawTags* tags,
                      vlBitMap** imageOut, int* imageOwned, uint32_t flags);
// The core for a brush or a brush part, flags 0.
int DisplayBrushCore(vlState* vm, int32_t type, vlObjectId id, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                     int32_t width, int32_t height, int tagArgument);
// A whole brush at x, y.
int DisplayBrushAt(vlState* vm, vlObjectId id, int32_t x, int32_t y, int tagArgument);

// Makes a layer's state (requested position and size, the part's offset,
// the drawn kind's content block if any) and hands everything to AddLayer,
// which owns it from then on (the planes and the content are freed when
// the state cannot be made). 0 or an ERR code.
int InsertImageLayer(vlState* vm, int32_t type, vlObjectId id, int32_t sourceX, int32_t sourceY, int32_t x, int32_t y,
                     int32_t width, int32_t height, vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap,
                     vlPlane* mask, vlPlane* alpha, int32_t insertPosition, uint32_t flags, void* content = nullptr);

// The anim layer builder: a layer of type ANIM showing frame (from 0) of
// frameCount with its delay, the tail of the state filled. A frame decoded
// from disk (bitmap given) is owned by the layer from here (freed when the
// layer cannot be made); an in-memory frame is shown through the id.
int AddAnimLayer(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t width, int32_t height,
                 vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha,
                 int32_t frame, int32_t frameCount, int32_t frameDelay, int32_t insertPosition, uint32_t flags);

int DisplayBrushCmd(vlState* vm);
int DisplayBrushPartCmd(vlState* vm);
int DisplayBGPicPartCmd(vlState* vm);
