// Sprites: multi-frame images that a script shows above the background
// picture and keeps there until it moves or removes them. A sprite record
// holds its frames as image sets, as ARGB source pixels (frames loaded
// while the applet's objects are created, before any display exists), or
// borrows them from other sprites (a linked sprite).
//
// A shown sprite is a node in the on-screen list of the BGPic the display
// shows (vlBGPic::sprites, drawing order: later nodes cover earlier ones);
// every recomposition puts the nodes back on top, so whatever is drawn on
// the display stays under them.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "core/textutil.h"
#include "vm/auxlib.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlBGPic;
struct vlClipRegion;

struct vlSprite : vlObjectHeader {
    int32_t width, height;  // of every frame
    int32_t frameCount;     // a linked sprite: the sum of its sources'
    int32_t lockCount;      // non-zero: may not be changed or freed
    int32_t pendingFree;
    // A linked sprite: its sources in frame order, NULL-terminated; it owns
    // no frames. NULL for a sprite with frames of its own.
    vlSprite** links;
    int32_t transparentColour;  // 0xRRGGBB made transparent from source pixels, -1 none
    // frameCount entries each (sprites with frames of their own).
    vlBitMap** bitmaps;
    vlPlane** masks;
    vlPlane** alphas;
    uint32_t** sourcePixels;  // width x height ARGB words until the frame's bitmap exists
};

// One shown sprite on a BGPic.
struct vlScreenSprite {
    vlMinNode node;
    vlObjectId id;  // as the script named the sprite
    int32_t x, y;
    int32_t width, height;  // the sprite's size when the node was made
    int32_t frame;          // 1-based
    vlSprite* sprite;
    vlClipRegion* clipRegion;  // the BGPic's clip region when the node was made
    size_t indexSlot;          // its entry in the list's index (image/spriteindex.h)
};

// The list head, in creation order.
extern vlObjectHeader* SpriteList;

inline vlSprite* FirstSprite() { return static_cast<vlSprite*>(SpriteList); }
inline vlSprite* NextSprite(const vlSprite* s) { return static_cast<vlSprite*>(s->next); }

// FindSprite flags.
constexpr int VL_FINDSPRITE_UNLOCKED = 1;  // a locked sprite: ERR_LOCKEDOBJ
constexpr int VL_FINDSPRITE_PENDING = 2;   // records pending free are found too

// A new record appended to the list, taking over the arrays (frameCount
// entries; NULL arrays for a linked sprite, which passes links). An id with
// a handle asks for an automatic id: the record becomes the handle, also in
// *id. 0 or ERR_MEM (nothing taken over then).
int AddSprite(vlObjectId* id, int32_t width, int32_t height, uint32_t** sourcePixels, vlBitMap** bitmaps,
              vlPlane** masks, vlPlane** alphas, int32_t frameCount, int32_t transparentColour, vlSprite** links,
              vlSprite** out);
// The record with the id pair. 0, ERR_FINDARRAY for a handle, ERR_FINDSPRITE
// with the number as error argument, or with VL_FINDSPRITE_UNLOCKED
// ERR_LOCKEDOBJ. *out is NULL on failure.
int FindSprite(vlObjectId id, vlSprite** out, int flags);
// Frame index (0-based) of own or linked frames; an out may be NULL; an
// index past the last frame writes nothing.
void GetSpriteFrame(const vlSprite* sprite, int32_t index, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha);
// Unlinks and frees the record, first deleting the sprites linked to it;
// every on-screen node of every BGPic that shows one of them goes, and the
// area it covered is redrawn where a display shows that BGPic.
void DeleteSprite(vlState* vm, vlSprite* sprite);
// Frees the sprite with the id (ERR_LOCKEDOBJ for a locked one). A missing
// one is the lookup's error with report, else 0.
int FreeSpriteById(vlState* vm, vlObjectId id, int report);
// The id a new sprite gets: an automatic one for nil, else the number,
// whose sprite is freed first (FreeSpriteById without report). 0 or that
// error.
int ReplaceSpriteId(vlState* vm, vlNewObjectId newId, vlObjectId* id);
// What the record owns (frames or links, object data), not the record.
void FreeSpriteData(vlState* vm, vlSprite* sprite);
// Shut-down: every sprite.
void FreeAllSprites(vlState* vm);
// Once the first display has opened: every frame still held as source
// pixels becomes an image set (a mask from the transparent colour). 0 or
// the first error (later sprites keep their source pixels).
int RebuildSpriteBitmaps();
// 1 when the sprite is one of another sprite's sources.
int SpriteIsLinked(const vlSprite* sprite);

// ---------------------------------------------------------------------------
// On screen

// Shows or moves the sprite with the id at (x, y) (special positions
// resolved for its size) with a frame (0: the next one). 0 or ERR_FINDSPRITE
// / ERR_FINDARRAY, ERR_ANIMFRAME, ERR_MEM.
int ShowSprite(vlState* vm, vlObjectId id, int32_t x, int32_t y, int32_t frame);
// The node with the id pair in the current BGPic's list. Not found: *out
// NULL (when given), ERR_SPRITEONSCREEN2 for a handle, else
// ERR_SPRITEONSCREEN with the number as error argument.
int FindScreenSprite(vlObjectId id, vlScreenSprite** out);
// 1 when a node with the id pair is in the current BGPic's list or in the
// list of any display's BGPic: the sprite is on screen somewhere.
int SpriteOnAnyScreen(vlObjectId id);
// Frees every node of the list, without a redraw.
void FreeScreenSpriteList(vlBGPic* bgpic);
int32_t CountScreenSprites(const vlBGPic* bgpic);
// RectOverlapsSprites (display/safeblt.h) lives here too.
// A freed clip region: every node of the current display's BGPic that uses
// it forgets it, and their area is redrawn.
void ClearSpriteClipRegion(vlState* vm, const vlClipRegion* region);
// Every node of every BGPic that shows the sprite goes; its area is
// redrawn where a display shows that BGPic.
void RemoveSpriteFromScreens(vlState* vm, const vlSprite* sprite);
// Redraw's sprite pass: the BGPic's nodes over the rectangle of target.
void RedrawSprites(vlState* vm, vlBGPic* bgpic, vlBitMap* target, int32_t x, int32_t y, int32_t w, int32_t h);
// Removes every node of the current display's BGPic one by one, redrawing
// the rectangle each covered.
void RemoveAllScreenSprites(vlState* vm);
// 1 when a node of the BGPic covers the point with a set bit of its current
// frame's mask.
int SpriteMaskCoversPoint(vlBGPic* bgpic, int32_t x, int32_t y);

// ---------------------------------------------------------------------------
// The sprite library

extern const vlCommandEntry vlSpriteCommands[];
// Registers the "sprite" library and the sprite list; fills Redraw's sprite
// pass (RedrawSpritesHook). 0 or ERR_MEM.
int InitSpriteLib(vlState* vm);
int CreateSpriteCmd(vlState* vm);
int DisplaySpriteCmd(vlState* vm);
int RemoveSpriteCmd(vlState* vm);
int FreeSpriteCmd(vlState* vm);
int LoadSpriteCmd(vlState* vm);
int ScaleSpriteCmd(vlState* vm);
int CopySpriteCmd(vlState* vm);
int FlipSpriteCmd(vlState* vm);
int RemoveSpritesCmd(vlState* vm);
