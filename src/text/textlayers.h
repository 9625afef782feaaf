// Text layers: Print and TextOut on a display with layers on keep their
// text as a layer of the BGPic (types PRINT and TEXTOUT). The layer's
// state records carry a copy of the text layer state (text, style, word-wrap
// and tab tables) as their content, so the layers library can render the
// text again at any transform with the same line breaks and tab stops.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlLayer;
struct vlLayerState;
struct vlLayerArea;
struct vlDrawTransform;
struct vlTextLayerState;
struct vlBitMap;
struct vlPlane;

// Registers the text kinds with the layers library.
void RegisterTextLayerKinds();

// Renders the layer's text from the state's content at the transform and
// hands the image to the layer (SetLayerGeometry). 0 or DrawText's error.
int RenderTextLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                    vlDrawTransform* transform, uint32_t flags);
// The same for a text given apart from the state (a text object's, placed
// at the state's requested position), laid out as objectType.
int RenderTextInLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlTextLayerState* text, int32_t objectType,
                      vlLayerArea* target, vlDrawTransform* transform, uint32_t flags);
// The border of a text layer: the edge of the ink of the image the layer
// shows (its state's current images), inset by the size. 0 or ERR_MEM.
int MakeTextLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t size,
                        int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                        vlPlane** mask, vlPlane** alpha);
