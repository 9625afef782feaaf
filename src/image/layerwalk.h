// The layer walks behind the two rules that keep layers stable while
// scripts change and free the objects they show: before an object's pixels
// change every layer showing it gets a private copy, and an object freed
// while a layer shows it only leaves the script's id space until no layer
// uses it.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlClipRegion;

// Makes the private copy of record under *id (an id with a handle asks for
// an automatic id, written back). 0 or an ERR code.
using vlDuplicateForLayers = int (*)(vlState* vm, void* record, vlObjectId* id);

// When a layer shows the object: one copy by duplicate, every such layer
// re-pointed to it, *copyOut the copy. Jobs drawing into those layers are
// told first (ADC_OWNSOURCE), so that none reads the object's images once
// it changes. 0 (nothing shown: *copyOut untouched), a job's refusal
// (nothing copied) or the duplicate's error.
int ForEachLayerOfObject(vlState* vm, int32_t type, vlObjectId id, vlDuplicateForLayers duplicate, void* record,
                         void** copyOut);
// 1 when a layer other than except shows the object (for clip regions,
// type 35, uses the region record given as id.handle).
int IsObjectUsedByLayers(int32_t type, vlObjectId id, const void* except);
// 1 when a layer showed the object; every such layer is re-pointed to
// {0, record}. For clip regions it only tells.
int DetachObjectFromLayers(int32_t type, vlObjectId id, void* record);

// FlushPendingFrees flags: which libraries' objects pending free are
// looked at; clip regions always are.
constexpr uint32_t VL_FLUSH_BRUSHES = 1;
constexpr uint32_t VL_FLUSH_ANIMS = 2;
constexpr uint32_t VL_FLUSH_TEXTOBJECTS = 4;
constexpr uint32_t VL_FLUSH_BGPICS = 8;

// The flushes of libraries above the graphics library (anims, text
// objects), filled in by them; NULL: nothing of theirs is pending.
extern void (*FlushAnimFreesHook)(vlState* vm);
extern void (*FlushTextObjectFreesHook)(vlState* vm);

// Frees every object marked pending free, of the libraries the flags name,
// that no layer shows any more; then the clip regions no layer uses.
void FlushPendingFrees(vlState* vm, uint32_t flags);

// Every layer state of every BGPic that refers to the region forgets it
// (the regions are freed at shut-down before the BGPics and their layers).
void ClearClipRegionRefs(const vlClipRegion* region);
// The number of layers of all BGPics together.
int32_t CountBGPicLayers();
