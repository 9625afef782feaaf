// Layers as the output of drawing: the image of a layer selected for
// drawing (SelectLayer's road through output redirection), the end of such
// a selection (the layer rendered again or refreshed), and the end of a
// selection of the display's own BGPic with its layers (the layers added
// meanwhile, held back until then, are released and their damage drawn).
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlDisplay;
struct vlSelectTarget;

// The layer at a position of the current BGPic as a selection target: the
// image drawing into it changes (GetLayerImage: a private copy of the
// layer's object) and where that image keeps its mask and alpha plane.
// frame: the frame index from 0, -1 for none. With modify the layer is
// out->record (the one selected) and only the slots are looked up again.
// 0 or ERR_LAYERRANGE, ERR_NOANMLAYER, ERR_ANIMFRAME, ERR_MISSINGPARAMTR,
// ERR_RENDERADLAYER, ERR_WRONGUSAGE or an error of the copy.
int SelectLayerTarget(vlState* vm, int32_t position, int32_t frame, int modify, vlSelectTarget* out);

// The end of a layer selection. When it was drawn into, a transformed
// layer (or one on a display that scales its layers) is rendered again;
// otherwise its caches made from the old pixels go (the shadow and border
// too when the mask or alpha plane was drawn). Then the layer's area
// before and after is refreshed, border and shadow included, also when
// nothing was drawn (making a drawn layer ready for drawing turned it into
// a brush layer). An anim layer whose shown frame was not the one
// drawn is left alone. 0 or the render's error.
int EndLayerSelection(vlState* vm, vlDisplay* display, void* layer, int32_t frame, int drawn, int planesDrawn);

// The end of a selection of the display's own BGPic with its layers: every
// layer of it is drawn again from now on; unless noRedraw the display's
// damage list is merged and its rectangles redrawn.
void EndLayersSelection(vlState* vm, vlDisplay* display, int noRedraw);

// Fills the layer entries of SelectServices.
void InstallLayerSelection();
