// The bodies that make a brush or a BGPic from a gradient or a tiled
// texture, shared by the brush and the bgpic commands, and the positional
// gradient arguments they read.
//
// Main task only.
#pragma once

#include "pixel/gradient.h"

struct vlState;

// Argument positions of a gradient command.
struct vlGradientArgs {
    int width, height, style, startColor, endColor, angle;
};

// The positional gradient arguments from argument n on: the style kept
// from the caller, the defaults set; style 0 is LINEAR at angle 0, style 1
// LINEAR at 90; LINEAR and CONICAL read the angle from argument n (default
// 0); an argument n + 1 must be a table whose "centerx", "centery",
// "balance", "border" and "colors" keys are read. 0 or an ERR code.
int ParseGradientArgs(vlState* vm, int n, vlGradient* gradient);

// A brush (makeBrush) or a re-renderable BGPic of width x height with the
// gradient drawn over it; the new id is argument 1 (nil: automatic, the
// handle is pushed). Returns the command's result count or an ERR code.
int CreateGradientObject(vlState* vm, int makeBrush, const vlGradientArgs& args);
// A brush (makeBrush) or a re-renderable BGPic tiled with the bitmap of the
// texture brush: arguments new id, texture brush, width, height, texture x,
// texture y. Returns the command's result count or an ERR code.
int CreateTexturedImage(vlState* vm, int makeBrush);
