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

// Registers the text kinds with the layers library.
void RegisterTextLayerKinds();

// Renders the layer's text from the state's content at the transform and
// hands the image to the layer (SetLayerGeometry). 0 or DrawText's error.
int RenderTextLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                    vlDrawTransform* transform, uint32_t flags);
