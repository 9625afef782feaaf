// Colours of the graphics library: channel mixing, the random colour table
// and the script commands for colours, palette pens and the frame rate.
// (A colour as a pixel value of a format: the engine's ColorToPixel,
// pixel/format.h.)
//
// Main task only.
#pragma once

#include <cstdint>

#include "pixel/format.h"

struct vlState;

// Each channel c1 + ((c2 - c1) x weight >> 8), the shift arithmetic; alpha 0.
uint32_t MixColor(uint32_t colour1, uint32_t colour2, int32_t weight);
// Entry index (0..245) of the random colour table, widened to 0xRRGGBB.
uint32_t RandomColorEntry(int32_t index);
constexpr int32_t VL_RANDOM_COLORS = 246;

int RedCmd(vlState* vm);
int GreenCmd(vlState* vm);
int BlueCmd(vlState* vm);
int RGBCmd(vlState* vm);
int ARGBCmd(vlState* vm);
int MixRGBCmd(vlState* vm);
int GetRealColorCmd(vlState* vm);
int GetRandomColorCmd(vlState* vm);
int GetPenCmd(vlState* vm);
int SetFPSLimitCmd(vlState* vm);
int GetFPSLimitCmd(vlState* vm);
int VWaitCmd(vlState* vm);
int DumpVideoTimeCmd(vlState* vm);
