// Anim objects: the record, the list, lookups by id, frame access (the one
// road by which display cores, layers, sprites and brushes reach an anim's
// pixels), duplication, frame editing, freeing and the rebuild of anims
// made before the first display. The script commands are animlib.cpp's.
//
// Two kinds: in-memory anims keep every frame as an image set; disk anims
// ("fromdisk") keep the file open and decode a frame on every access.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlAnimHandle;

struct vlAnim : vlObjectHeader {
    int32_t width, height;  // current frame size; ScaleAnim changes it
    int32_t frameCount;     // at least 1
    int32_t fromDisk;
    int32_t sourceWidth, sourceHeight;  // as stored, or as the file decodes them
    int32_t smoothScale;  // a disk anim's frames are scaled with it on access
    int32_t lockCount;    // running PlayAnim jobs
    int32_t pendingFree;  // freed while layers still show it
    int32_t transparentColour;  // 0xRRGGBB or -1
    int32_t loadAlpha;
    vlAnimHandle* file;  // a disk anim's open file, else NULL
    // In-memory anims: frameCount entries each; NULL arrays for a disk anim.
    vlBitMap** frameBitmaps;
    vlPlane** frameMasks;
    vlPlane** frameAlphas;
    uint32_t** frameARGB;  // frames made before the first display, until it opens
    char* fileName;        // disk anims: to reopen the file for a copy
    int32_t* frameDelays;  // ms; -1: none stored
    int32_t deinterlace;
};

extern vlObjectHeader* AnimList;
inline vlAnim* FirstAnim() { return static_cast<vlAnim*>(AnimList); }
inline vlAnim* NextAnim(const vlAnim* a) { return static_cast<vlAnim*>(a->next); }

// FindAnim flags.
constexpr int VL_FINDANIM_MODIFY = 1;   // refuse a locked anim; layers showing it get private copies
constexpr int VL_FINDANIM_PENDING = 2;  // find anims pending free too
constexpr int VL_FINDANIM_NOCOPY = 4;   // with MODIFY: no private copies

// The anim with the id. 0, ERR_FINDARRAY (a handle), ERR_FINDANIM (the
// number as error argument), ERR_LOCKEDOBJ or a private copy's error.
int FindAnim(vlState* vm, vlObjectId id, vlAnim** out, int flags);

// Frame index (from 0). In memory: the stored set (copy 0, owned by the
// anim) or a copy at the anim's size. Disk: the decoded frame as a new set
// (owned by the caller). Unless noScale, a set of another size than the
// anim's is scaled to it. 0, ERR_LOADFRAME or ERR_MEM.
int GetAnimFrameBitmaps(vlAnim* anim, int32_t index, int copy, int noScale, vlBitMap** bitmap, vlPlane** mask,
                        vlPlane** alpha);
// The stored delay unless -1; then a disk anim's file delay, else 0.
int32_t GetAnimFrameDelay(vlAnim* anim, int32_t index);

// A new record appended to the list, taking over the arrays. An id with a
// handle asks for an automatic id, written back. 0 or ERR_MEM.
int AddAnimRecord(vlObjectId* id, int32_t width, int32_t height, int32_t frameCount, uint32_t** argb,
                  vlBitMap** bitmaps, vlPlane** masks, vlPlane** alphas, int32_t transparentColour,
                  int32_t loadAlpha, int32_t fromDisk, int32_t deinterlace, vlAnim** out);
// A copy of every frame, delay and the object data (a disk anim's file
// reopened) under *id. 0 or an ERR code with nothing left.
int DuplicateAnim(vlState* vm, vlAnim* anim, vlObjectId* id);
// Inserts (count > 0) or removes (count < 0) frames at position (0: the
// end). layerFlag: the anim may be pending free, no lock check or copies.
int ChangeAnimFrameCount(vlState* vm, vlObjectId id, int32_t count, int32_t position, int layerFlag);
// Frees the anim, or leaves it pending free while layers show it.
// ERR_MODIFYAANIM for the anim selected as output, ERR_LOCKEDOBJ; a missing
// one is the lookup's error with report, else 0.
int FreeAnimById(vlState* vm, vlObjectId id, int report);
// Every pending anim no layer shows any more.
void FlushAnimFrees(vlState* vm);
// After the first display opened: ARGB frames become bitmaps. 0 or the
// first error.
int RebuildAnimBitmaps();
// Shut-down: every anim. Returns 0.
int FreeAllAnims(vlState* vm);
// 1 when drawing goes into the anim now.
int AnimSelectedAsOutput(vlObjectId id);
