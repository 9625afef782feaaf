// The brush commands that decide which pixels of a brush are transparent
// (a key colour, converting between mask and alpha channel, deleting or
// inverting either plane), the flood fill, and the two settings that govern
// drawing into a selected mask or alpha channel (the mask mode and the
// alpha intensity).
//
// Main task only.
#pragma once

struct vlState;

int SetBrushTransparencyCmd(vlState* vm);
int ChangeBrushTransparencyCmd(vlState* vm);
int DeleteMaskCmd(vlState* vm);
int DeleteAlphaChannelCmd(vlState* vm);
int InvertMaskCmd(vlState* vm);
int InvertAlphaChannelCmd(vlState* vm);
int FloodFillCmd(vlState* vm);
int SetMaskModeCmd(vlState* vm);
int SetAlphaIntensityCmd(vlState* vm);
