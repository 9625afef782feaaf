// Text objects (object type 8): a text rendered once into an image set and
// kept with the text layer state it came from, so that scripts can show it
// many times, copy it, put it into layers and brushes, and scale and rotate
// it by rendering the text again (scalable fonts stay crisp; other fonts'
// images are transformed).
//
// An object that layers show is never changed in place: before a change
// every such layer is re-pointed to a hidden private copy, and an object
// freed while layers show it only becomes hidden (its id free at once) until
// the last of them lets go.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "display/drawtags.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlTextLayerState;
struct vlTextImage;

struct vlTextObject : vlObjectHeader {
    // The current image set; mask or alpha may be absent.
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    int32_t width, height;
    // The image as first rendered: 100 % for ScaleTextObject.
    int32_t baseWidth, baseHeight;
    // Where the image's top-left lies from the text origin (<= 0: shadow,
    // edge, italic overhang); 0 after a rotation.
    int32_t xOffset, yOffset;
    // Raised by the users of the image (transition effects, the move
    // engine) while they use it; changes fail while it is not 0.
    uint32_t locked;
    // A freed object that layers still show, or a private copy made for
    // layers: no script lookup finds it.
    uint32_t hidden;
    // The text state it was rendered from (its image size as requested
    // size), owned.
    vlTextLayerState* state;
    // Scale and rotation: the current scaled size, the rotation, the
    // matrix from them, the anchors.
    vlDrawTransform transform;
};

// The list head, registered by InitTextLib.
extern vlObjectHeader* TextObjectList;

// GetTextObject flags.
constexpr int VL_TEXTOBJECT_MODIFY = 1;  // refuse a locked object; layers showing it get a private copy
constexpr int VL_TEXTOBJECT_HIDDEN = 2;  // hidden records are found too

// The text object with the id. Not found: ERR_FINDTEXTOBJECT (the number
// as error argument) or ERR_FINDARRAY for a handle; with
// VL_TEXTOBJECT_MODIFY also ERR_LOCKEDOBJ and the private copy's ERR_MEM.
int GetTextObject(vlState* vm, vlObjectId id, vlTextObject** out, int flags);

// Adds a TEXTOBJECT layer showing the object by id (no planes of its own)
// with a state that has only its requested position and size, drawn at
// (x, y) with size width x height, the transform and draw tags (either may
// be NULL), at the insert position (-1 the top) with AddLayer's flags. 0,
// ERR_MEM or AddLayer's error.
int AddTextObjectLayer(vlState* vm, vlObjectId id, int32_t requestedX, int32_t requestedY, int32_t requestedWidth,
                       int32_t requestedHeight, int32_t x, int32_t y, int32_t width, int32_t height,
                       vlDrawTransform* transform, vlDrawTags* tags, int32_t insertPosition, uint32_t flags);

// DrawTextObjectImage flags.
constexpr uint32_t VL_TEXTIMAGE_NOBLIT = 1;      // no immediate blit
constexpr uint32_t VL_TEXTIMAGE_TRANSFORMED = 4; // treat the transform as not the identity
constexpr uint32_t VL_TEXTIMAGE_ATINDEX = 8;     // at the layer index, the transform's matrix made for the image

// Shows the object's stored image without rendering it again, as
// DisplayTextObject does, at the text origin (x, y): with layers on as a
// TEXTOBJECT layer on top (or with VL_TEXTIMAGE_ATINDEX inserted at
// layerIndex), which gets the display-scale flag; flags 1 and 8 keep the
// image from being drawn at once. Hidden objects are found. 0 or an ERR
// code.
int DrawTextObjectImage(vlState* vm, int32_t layerIndex, vlObjectId id, int32_t x, int32_t y,
                        const vlDrawTransform* transform, uint32_t flags);

// Frees every hidden object that no layer shows any more.
void FlushTextObjectPendingFrees(vlState* vm);

// A copy of the object (image, state, object data, sizes, offsets and
// transform; not locked, not hidden) appended under *id (a handle asks for
// an automatic id, written back). 0, ERR_MEM or the copy's error.
int CreateTextObjectRecord(vlState* vm, const vlTextObject* source, vlObjectId* id, vlTextObject** out);

// Shut-down: every record, hidden ones included.
void FreeAllTextObjects(vlState* vm);

// The text object's part of InstallTextLib: the layer provider of type 8,
// InsertLayer's and the pending frees' hooks, and the image hook of the
// code below the text library.
void InstallTextObjects();

// DrawText's last step for a text object: what the font could not take of
// the transform (a turn, or any scale of a font that does not scale) turns
// the finished image about the text origin; the offsets follow. On
// failure the image is freed. 0 or the transform's error.
int TransformTextObjectImage(vlState* vm, vlTextImage* image, const double matrix[4], int32_t smooth);

int CreateTextObjectCmd(vlState* vm);
int DisplayTextObjectCmd(vlState* vm);
int FreeTextObjectCmd(vlState* vm);
int CopyTextObjectCmd(vlState* vm);
int ScaleTextObjectCmd(vlState* vm);
int RotateTextObjectCmd(vlState* vm);
