// Adding and removing layers: the one routine every drawn object goes
// through to become a layer of the current BGPic (AddLayer), the removal
// routines, and the layers commands that add or remove layers.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlBGPic;
struct vlLayer;
struct vlLayerState;
struct vlDrawTransform;
struct vlDrawTags;

// AddLayer flags.
constexpr uint32_t VL_ADDLAYER_HIDDEN = 1;         // the layer starts hidden
constexpr uint32_t VL_ADDLAYER_DISPLAYSCALE = 2;   // apply the display's layer scaling
constexpr uint32_t VL_ADDLAYER_CALLERREFRESH = 4;  // the caller takes care of the screen
constexpr uint32_t VL_ADDLAYER_REPLACE = 8;        // replace the layer at the insert position

// Adds a layer showing the object (id may be {0, NULL}: shapes have none)
// to the current BGPic. The caller has filled the state's requested
// position and size and its payload; the layer takes over the state and
// the planes (freed on failure). Insert positions: -1, 0 or past the last
// layer the top, 1 the bottom, p the place above the layer p - 1; a
// positive "insertpos" of the tags takes over (clamped to the count + 1).
// transform and tags may be NULL (the defaults). 0 or an ERR code.
int AddLayer(vlState* vm, int32_t type, vlObjectId id, int32_t x, int32_t y, int32_t width, int32_t height,
             vlDrawTransform* transform, vlDrawTags* tags, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha,
             vlLayerState* state, int32_t insertPosition, uint32_t flags);

// Inserts a layer of a brush, anim or text object at the list position
// (0: the top; beyond the top clamped to it; on an empty list any position
// makes layer 1). x and y may be special positions. *out (may be NULL)
// receives the layer. 0, ERR_INVINSERT, ERR_WRONGUSAGE, ERR_LAYERRANGE or
// the object's lookup error.
int InsertLayerCore(vlState* vm, int32_t position, int32_t type, vlObjectId id, int32_t x, int32_t y, int noRefresh,
                    int hidden, vlLayer** out);

// Removes and frees one layer of the current BGPic. The outs (may be NULL)
// receive its bounds; unless noRefresh its area is refreshed, or with
// collect appended to the pending-refresh list. Objects pending free that
// no layer shows any more are freed.
void DeleteLayer(vlState* vm, vlLayer* layer, int noRefresh, int32_t* x, int32_t* y, int32_t* w, int32_t* h,
                 int collect);
// Deletes the n-th layer from the top whose type and creation id match;
// no match is no error. 0 or ERR_REMADLAYER.
int RemoveLayerOfObject(vlState* vm, int32_t type, vlObjectId id, int32_t n, int noRefresh, int32_t* x, int32_t* y,
                        int32_t* w, int32_t* h);

// The text library's text-object layer builder (NULL until text objects
// can be made: none is found).
extern int (*InsertTextObjectLayerHook)(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t position,
                                        uint32_t flags);

int InsertLayerCmd(vlState* vm);
int RemoveLayerCmd(vlState* vm);
int UndoCmd(vlState* vm);
int FreeLayersCmd(vlState* vm);
