// Layer geometry, z order and frames: keeping a layer's position and size
// consistent across its three states, reordering, showing and hiding
// layers, and getting changed areas onto the screen. The refresh target
// follows the current display's output kind: the display itself (21)
// redraws at once, a BGPic selected with its layers (1) collects the areas
// in the display's damage list, anything else refreshes nothing.
//
// Main task only.
#pragma once

#include <cstdint>

#include "platform/displayrec.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlLayer;
struct vlLayerArea;

// A coordinate of this value is kept.
constexpr int32_t VL_LAYER_KEEP = 100000;

// MoveLayerTo flags.
constexpr uint32_t VL_MOVE_RELATIVEX = 1;
constexpr uint32_t VL_MOVE_RELATIVEY = 2;

// Refreshes the layer's back-state bounds (shadow and border included).
void AddLayerToRefresh(vlState* vm, vlLayer* layer);
void AddRectToRefresh(vlState* vm, int32_t x, int32_t y, int32_t w, int32_t h);
// Redraws every live rectangle of the list (merged-away entries are
// skipped) that reaches into the current BGPic; the count stays.
void RedrawDamageRects(vlState* vm, const vlDamageRect* rects, int32_t count);
// The same for the layers library's pending-refresh list.
void RedrawPendingRects(vlState* vm);

// Installs a newly laid-out image in the layer's back state: shown size w
// x h at (x, y) less the anchor offset; a given bitmap (with mask and
// alpha) becomes the state's own set. oldArea (width -1: the back state's
// shown rectangle, filled in) and the new rectangle are refreshed unless
// oldArea says noRefresh or the layer is hidden or held back.
void SetLayerGeometry(vlState* vm, vlLayer* layer, vlLayerArea* oldArea, int32_t x, int32_t y, int32_t w, int32_t h,
                      vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, uint32_t flags);
// Moves a layer (VL_LAYER_KEEP keeps a coordinate; both kept only
// refreshes). The area is refreshed unless noRefresh, or with collect
// appended to the pending-refresh list.
void MoveLayerTo(vlState* vm, vlLayer* layer, int32_t x, int32_t y, int noRefresh, uint32_t flags, int collect);
// MoveLayerTo whose refreshed area is at least minW x minH at the back
// state's position.
void MoveLayerState(vlState* vm, vlLayer* layer, int32_t minW, int32_t minH, int32_t x, int32_t y, int noRefresh,
                    uint32_t flags, int collect);
// Exchanges the layers at two positions. 0 or ERR_LAYERRANGE.
int SwapLayerPositions(vlState* vm, int32_t a, int32_t b);

// The style road's setter of a layer's position and frame (100000 keeps
// x or y; frame 0 the next frame, read by the anim kind only): the table
// {x, y, frame} applied to the layer (display/layerstyle.cpp). 0 or an
// ERR code.
int SetLayerPositionAndFrame(vlState* vm, vlLayer* layer, int32_t x, int32_t y, int32_t frame, int noRefresh);
// The anim library's frame-count change for an anim layer (NULL until
// anims exist: no anim is found). 0 or an ERR code.
extern int (*ModifyAnimLayerFramesHook)(vlState* vm, vlLayer* layer, int32_t frames, int32_t position);

int TranslateLayerCmd(vlState* vm);
int HideLayerCmd(vlState* vm);
int ShowLayerCmd(vlState* vm);
int LayerToBackCmd(vlState* vm);
int LayerToFrontCmd(vlState* vm);
int SwapLayersCmd(vlState* vm);
int SetLayerZPosCmd(vlState* vm);
int NextFrameCmd(vlState* vm);
int ModifyLayerFramesCmd(vlState* vm);
