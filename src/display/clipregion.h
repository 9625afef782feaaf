// Clip regions: rectangles, optionally shaped by a 1-bit mask taken from a
// brush, that limit drawing into a BGPic. The active region of a BGPic is
// kept in it and handed to every blit; layers keep the region that was
// active when they were made, so a region that layers still use when the
// script frees it leaves the script's id space and is freed once no layer
// uses it.
//
// Main task only.
#pragma once

#include "core/objects.h"
#include "display/geometry.h"

struct vlState;

// The list head, in creation order.
extern vlObjectHeader* ClipRegionList;

// A region that is not pending free: 0, ERR_FINDARRAY for a handle, or
// ERR_FINDCLIPREGION with the number as error argument.
int FindClipRegion(vlObjectId id, vlClipRegion** out, int flags);
// Frees a region, or marks it pending free while layers use it; BGPics and
// the display lose it as their active region. A missing one is an error
// only with mustExist.
int FreeClipRegionCore(vlState* vm, vlObjectId id, int mustExist);
// The shape and object data of a region, not the record (layer-state
// copies, whose record the layers library frees).
void FreeClipRegionContents(vlState* vm, vlClipRegion* region);
// Frees every pending region no layer uses any more.
void FlushClipRegionFrees(vlState* vm);
// Shut-down: every region with its shape.
void FreeAllClipRegions(vlState* vm);
// Makes the region list known to the generic object queries.
void RegisterClipRegionList();

int CreateClipRegionCmd(vlState* vm);
int SetClipRegionCmd(vlState* vm);
int FreeClipRegionCmd(vlState* vm);
