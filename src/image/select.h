// Output redirection: drawing into the image of an object (a brush, a BGPic,
// an anim frame, the image of a layer) or only into its mask or alpha
// channel, instead of into the current display; and a BGPic that is not
// shown, selected with its layers.
//
// While an object is selected, the display's selection pseudo-BGPic is the
// current BGPic, so every drawing routine clips against the object's size,
// and the display's output fields (kind, bitmap, mask, alpha) tell SafeBlt
// where the pixels go. A drawing routine calls PrepareOutputForDrawing
// before its first pixel; the missing mask or alpha plane is made there.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlBGPic;
struct vlDisplay;

// Select modes.
constexpr int32_t SELMODE_NORMAL = 0;
constexpr int32_t SELMODE_COMBO = 1;
constexpr int32_t SELMODE_LAYERS = 2;

// An object's image as a selection sees it: the record, the bitmap, where
// the object keeps its mask and alpha plane (a plane made for the
// selection is stored there) and the size.
struct vlSelectTarget {
    void* record;
    vlBitMap* bitmap;
    vlPlane** maskSlot;
    vlPlane** alphaSlot;
    int32_t width, height;
};

// What redirection needs of the anim and layers libraries; filled by them
// at start-up. An empty entry answers as if no such object existed.
struct vlSelectServices {
    // The anim's frame (0-based). modify 0: skips anims pending free; a
    // disk-based anim gives ERR_ANIMDISK, a frame outside the anim
    // ERR_ANIMFRAME; not found ERR_FINDANIM or ERR_FINDARRAY. modify 1
    // also refuses a locked anim (ERR_LOCKEDOBJ) and gives the layers that
    // show it private copies first.
    int (*anim)(vlState* vm, vlObjectId id, int32_t frame, int modify, vlSelectTarget* out);
    // The layer at a position of the current BGPic (ERR_LAYERRANGE), with
    // a frame index (0-based; -1 none): a frame needs an anim layer
    // (ERR_NOANMLAYER) in memory (ERR_ANIMDISK) that has the frame
    // (ERR_ANIMFRAME); an anim layer needs a frame (ERR_MISSINGPARAMTR).
    // With modify the slots of the layer's source object are given (the
    // record is then the layer, from out->record on entry).
    int (*layer)(vlState* vm, int32_t position, int32_t frame, int modify, vlSelectTarget* out);
    // The end of a selection of a layer: the layer drawn again when it was
    // drawn into, and its area shown again. 0 or an ERR code.
    int (*endLayer)(vlState* vm, vlDisplay* display, void* layer, int32_t frame, int drawn, int planesDrawn);
    // The end of a BGPic selected with its layers on the display's own
    // BGPic: the held-back layers are released and, unless noRedraw, the
    // damage merged and drawn.
    void (*endLayersSelection)(vlState* vm, vlDisplay* display, int noRedraw);
};
extern vlSelectServices SelectServices;

// Fills a selection pseudo-BGPic (or the double-buffer BGPic): with reset
// the record is zeroed and its lists made empty first; id may be NULL.
// The three sets take the given planes, the three sizes width x height;
// the prepared flag is cleared.
void InitSelectionBGPic(vlBGPic* pseudo, int32_t type, void* record, int32_t frame, const vlObjectId* id,
                        vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width, int32_t height, int reset);

// Redirects the current display's output into an object of the type
// (BRUSH, BGPIC, ANIM with frame counted from 1, LAYER with its position as
// id number and frame 0 for none) with the output kind (3 its image, 28 its
// mask, 30 its alpha channel). 0 or an ERR code.
int SelectOutputObject(vlState* vm, int32_t type, vlObjectId id, int32_t outputKind, int32_t frame, int32_t mode,
                       int32_t combo);
// Selects a BGPic with its layers (the display's own for a NULL id). 0 or
// an ERR code.
int SelectBGPicWithLayers(vlState* vm, const vlObjectId* id);
// Makes the selected object's missing mask or alpha plane for a selected
// mask or alpha channel (freeing the other plane). 0 or an ERR code.
int PrepareSelectedOutput(vlState* vm);
// What every drawing routine calls before it draws: PrepareSelectedOutput
// when an object is selected and not yet prepared, else nothing. 0 or an
// ERR code (the drawing is then abandoned; the selection stays).
int PrepareOutputForDrawing(vlState* vm);
// Ends whatever redirection the display has; a selection made while double
// buffering returns to the double buffer. noRedraw: a BGPic selected with
// its layers is not drawn at its end. The output is the display (or the
// double buffer) afterwards, also when an error is returned.
int EndSelectCore(vlState* vm, vlDisplay* display, int noRedraw);
// 1 when the display's output goes into the object (type and id pair).
int ObjectSelectedAsOutput(const vlDisplay* display, int32_t type, vlObjectId id);

// Fills EndDisplaySelectionHook.
void InstallOutputRedirection();

int SelectBrushCmd(vlState* vm);
int SelectMaskCmd(vlState* vm);
int SelectAlphaChannelCmd(vlState* vm);
int SelectBGPicCmd(vlState* vm);
int SelectAnimCmd(vlState* vm);
int EndSelectCmd(vlState* vm);
