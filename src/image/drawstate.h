// The draw library's state: the global draw style (the record is the pixel
// engine's, pixel/drawstyle.h, reached through GetDrawStyle), the whole-
// degree sine and cosine tables and the shape renderer's scratch outlines,
// with the three commands that change the style.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlState;

// Capacity of every shape outline, in points: a polygon has at most 999
// points given, plus the closing point, plus the arc's two bound entries.
constexpr int32_t VL_SHAPE_POINTS = 1001;

// Entry i (0..360) holds the sine and the cosine of (360 - i) degrees, so
// entries 0 and 360 both describe 0 degrees and entry 90 has sine -1. NULL
// outside the library's lifetime.
extern double* DrawSinTable;
extern double* DrawCosTable;
// Three scratch outlines of VL_SHAPE_POINTS integer points (x, y pairs),
// and three of VL_SHAPE_POINTS double points.
extern int32_t* ShapeIntBuffers[3];
extern double* ShapeDoubleBuffers[3];

// Sets the style to its defaults and makes the tables and the scratch
// outlines (anew when they exist). 0, or ERR_MEM at the first allocation
// that fails (what was made stays until FreeDrawState).
int InitDrawState();
// Frees whatever InitDrawState made.
void FreeDrawState();

// The style commands.
int SetFillStyleCmd(vlState* vm);
int SetFormStyleCmd(vlState* vm);
int SetLineWidthCmd(vlState* vm);
