// Collision tests: whether two boxes, brushes, shown sprites or layers (or
// one of them and a box) touch, to the pixel where masks, alpha planes and
// shaped clip regions apply. The pixel test also serves the button hit
// test of the event library's layer buttons.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;
struct vlPlane;
struct vlClipRegion;
struct vlLayer;

// One side of a pixel test: a box on the screen, its planes (each may be
// NULL) read from (planeX, planeY) at the box's top-left pixel, and a clip
// region whose shape, when it has one, narrows it further.
struct vlCollisionImage {
    int32_t x, y, width, height;
    const vlPlane* mask;
    const vlPlane* alpha;
    int32_t planeX, planeY;
    const vlClipRegion* clip;
};

// 1 when the two overlap on a pixel that every plane of both sides calls
// solid (a set mask or shape bit, a non-zero alpha byte), else 0. An image
// with both a mask and an alpha plane is solid only where both say so.
// Without planes and shapes the boxes alone decide.
int TestPixelCollision(const vlCollisionImage& a, const vlCollisionImage& b);

// A layer as shown on its BGPic: its back state's box cut to its clip
// region's rectangle, the region's shape and, with withImages, its images
// with filters and transform (brought up to date first). 0 or the image
// lookup's error.
int LayerCollisionImage(vlState* vm, vlLayer* layer, int withImages, vlCollisionImage* out);

// Collision(type, ...) of the layers library.
int CollisionCmd(vlState* vm);
