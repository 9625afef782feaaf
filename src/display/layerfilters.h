// The filter catalogue of layers and draw tags: twenty filters, each with a
// fixed slot (vlFilterSlot, pixel/drawstyle.h) whose index is the filter's
// number. Scripts fill the slots through the "filters" option of a draw-tag
// or style table; the active slots run over an image set in priority order
// (highest first, ties in catalogue order) when a layer's filter cache or
// border is built and when an image is drawn without layers.
//
// Main task only.
#pragma once

#include <cstdint>

#include "pixel/drawstyle.h"

struct vlState;
struct vlBitMap;
struct vlPlane;

// Slot indices, in catalogue order.
enum vlFilterIndex : int {
    VL_FILTER_BLUR = 0,
    VL_FILTER_CHARCOAL = 1,
    VL_FILTER_CONTRAST = 2,
    VL_FILTER_EDGE = 3,
    VL_FILTER_EMBOSS = 4,
    VL_FILTER_GAMMA = 5,
    VL_FILTER_GRAYSCALE = 6,
    VL_FILTER_INVERT = 7,
    VL_FILTER_MODULATE = 8,
    VL_FILTER_MONOCHROME = 9,
    VL_FILTER_OILPAINT = 10,
    VL_FILTER_PIXELATE = 11,
    VL_FILTER_SEPIATONE = 12,
    VL_FILTER_SHARPEN = 13,
    VL_FILTER_SOLARIZE = 14,
    VL_FILTER_SWIRL = 15,
    // VL_FILTER_TINT = 16 (pixel/drawstyle.h)
    VL_FILTER_WATERRIPPLE = 17,
    VL_FILTER_XFLIP = 18,
    VL_FILTER_YFLIP = 19,
};

// The filters that move pixels (pixelate, swirl, waterripple, xflip,
// yflip), as bits over the slot index: a border must follow them, and a
// transformed image cannot stand in for their result.
constexpr uint32_t VL_PIXEL_MOVING_FILTERS = 0xE8800;

// The catalogue name of slot index ("blur" .. "yflip"); NULL outside.
const char* FilterName(int index);
// 1 when an active slot holds a pixel-moving filter.
uint32_t HasPixelMovingFilter(const vlFilterSlot* slots);
// The slot's arguments become the catalogue's defaults (active and
// priority stay).
void SetFilterDefaults(int index, vlFilterSlot* slot);
// 1 when the two slot sets differ in what they show: an active flag, or a
// priority or argument of an active slot (an inactive slot's arguments do
// not count).
int FilterSlotsDiffer(const vlFilterSlot* a, const vlFilterSlot* b);

// Reads the "filters" field of the table at tableIndex into the slots: a
// list (from index 0 to the first nil) of tables {name, disable, priority,
// args}. Returns 1 when the field is there (and sets *found, which may be
// NULL), 0 when it is not or on error. *err: 0, or ERR_TABEXPECTED2 (the
// field or an entry is no table; "filters" as error string),
// ERR_NOFILTERNAME (the entry's number), ERR_STRTABLEARG ("name"),
// ERR_UNKNOWNFILTER (the name) or ERR_NUMTABLEARG (the key). An "args"
// that is no table, and a number of 255 that is neither a number nor a
// percentage, raise. Slots updated before an error stay updated; slots not
// named keep what they had.
int ParseFilterOption(vlState* vm, int tableIndex, vlFilterSlot* slots, int* found, int* err);

// Runs the active filters over the image set in place, by descending
// priority and within one priority in catalogue order, each once; with
// onlyMoving only the pixel-moving ones. A filter whose arguments its
// operation cannot take, or whose operation fails, leaves the image as it
// was; the others still run.
void ApplyFilters(const vlFilterSlot* slots, vlBitMap* bitmap, vlPlane* mask, vlPlane* alpha, int32_t width,
                  int32_t height, int onlyMoving);

// Sets "filters" in the table on the stack top: a list from index 0 of
// {name, priority, args} for every active slot in catalogue order, "args"
// listing every argument of the filter.
void PushFilterList(vlState* vm, const vlFilterSlot* slots);
