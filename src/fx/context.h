// Transition effects: the record of one running effect (also the options
// block the effect commands fill), the step and clean-up routines every
// effect family implements, the effect ids and the sets of ids the runner
// and the routines test, and the table from an id to its routines.
//
// One step routine serves a family of ids. The runner calls it once with
// mode 0 (set-up: private state, step size, frame count; no drawing), then
// with mode 1 once per frame until it sets *done; mode 2 draws frame `frame`
// directly (random-access families only). The clean-up routine frees what
// the private state owns, never the state itself.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlLayer;
struct vlBGPic;
struct vlFXContext;

using vlFXStepProc = int (*)(vlFXContext* fx, int32_t* done);
// how: 1 after a normal end, 0 for a cancellation or a new set-up.
using vlFXCleanupProc = void (*)(vlFXContext* fx, int32_t how);

// The state of one effect. The commands zero a record, fill the options
// and hand it to RunTransitionFX, which runs a copy it owns; the field
// order is the options block's.
struct vlFXContext {
    vlState* vm;
    vlLayer* layer;    // the layer shown, hidden or removed; NULL for plain objects
    vlBitMap* target;  // plain-mode destination; NULL: the current output
    vlFXStepProc step;
    vlFXCleanupProc cleanup;
    int32_t kind;    // VL_FX_BGPIC .. VL_FX_REMOVELAYER
    int32_t effect;  // 0..139, or VL_FX_RANDOM
    // The object; for the layer kinds {1-based position in the current
    // BGPic, NULL}.
    vlObjectId objectId;
    int32_t x, y;  // the effect rectangle on the target ("dx", "dy")
    int32_t speed;  // as given; after set-up the routine's step
    int32_t speedGiven;
    int32_t parameter;  // -1: the routine chooses
    int32_t width, height;  // the effect rectangle (the new picture)
    int32_t targetWidth, targetHeight;  // the current BGPic's displayed size
    int32_t undoType;
    int32_t undoLevel;
    vlBitMap* newPicture;
    vlBitMap* oldPicture;   // what the target showed, where the effect needs it
    vlBitMap* workPicture;  // BGPIC: the picture that was on the display
    vlPlane* newMask;
    vlPlane* newAlpha;
    int32_t layerBuffersSet;  // the layer's back state holds the effect's images
    // Kept for the options layout; the layers' part offsets stay in place
    // while an effect image is shown (Redraw draws it from its origin).
    int32_t savedPartX, savedPartY;
    int32_t savedLayerX, savedLayerY;  // a SCROLL effect's layer position
    vlBGPic* oldBGPic;
    int32_t ownsNewPicture, ownsNewMask, ownsNewAlpha;
    int32_t partX, partY;  // DisplayBGPicPartFX: the part in the BGPic
    int32_t asLayer;       // DisplayBGPicPartFX: "layers"
    int32_t reverse;       // hiding, removing and UndoFX
    uint32_t blitFlags;    // SafeBlt flags of plain-mode drawing
    int32_t backBufferMode;  // auto-scaled: frames go to the back buffer, shown once each
    int32_t async;
    int32_t restart;  // set in the caller's block: run the command again
    int32_t aborted;  // given up because the BGPic's size changed
    int32_t layerMode;
    int32_t forceRealtimeLayers;
    int32_t reshowOnRestore;
    int32_t deleteOnRestore;
    uint32_t* lockCounter;  // the source object's lock, released once
    int32_t bgpicX, bgpicY;  // BGPIC: "x", "y", VL_NOPOSITION when absent
    int32_t bgpicEmu;
    vlBGPic* emuBGPic;
    int32_t emuLocked;  // emuBGPic's lock is held, released once
    void* state;  // the step routine's private state
    vlPlane* extraMask;   // asynchronous layer mode: the area revealed so far
    vlPlane* extraAlpha;
    int32_t mode;   // 0 set-up, 1 next frame, 2 frame `frame` directly
    int32_t frame;  // frames drawn; in mode 2 the frame to draw
    int32_t frameCount;
    int32_t seeking;  // frames replayed: nothing refreshed or shown
    int32_t reseek;
    int32_t finished;  // the layer's end action has run
    int32_t wholeLayerRefresh;  // shadow, border or pixel-moving filter
    int32_t alphaBase;
    int32_t noBorderFade;
};

// ---------------------------------------------------------------------------
// Kinds of object

constexpr int32_t VL_FX_BGPIC = 1;
constexpr int32_t VL_FX_BRUSH = 3;
constexpr int32_t VL_FX_TEXTOBJECT = 8;
constexpr int32_t VL_FX_BGPICPART = 13;
constexpr int32_t VL_FX_LAYER = 22;
constexpr int32_t VL_FX_HIDELAYER = 25;
constexpr int32_t VL_FX_REMOVELAYER = 26;

// ---------------------------------------------------------------------------
// Effect ids (the transitionfx library's constants name them all)

constexpr int32_t FX_HSTRIPES = 0;
constexpr int32_t FX_HSTRIPES64 = 6;
constexpr int32_t FX_VSTRIPES = 7;
constexpr int32_t FX_VSTRIPES64 = 13;
constexpr int32_t FX_HBLINDS8 = 14;
constexpr int32_t FX_HBLINDS128 = 18;
constexpr int32_t FX_VBLINDS8 = 19;
constexpr int32_t FX_VBLINDS128 = 23;
constexpr int32_t FX_VOPENCURTAIN = 24;
constexpr int32_t FX_VCLOSECURTAIN = 25;
constexpr int32_t FX_HOPENCURTAIN = 26;
constexpr int32_t FX_HCLOSECURTAIN = 27;
constexpr int32_t FX_BARS = 28;
constexpr int32_t FX_QUARTERS = 29;
constexpr int32_t FX_REVEALLEFT = 30;
constexpr int32_t FX_REVEALRIGHT = 31;
constexpr int32_t FX_REVEALTOP = 32;
constexpr int32_t FX_REVEALBOTTOM = 33;
constexpr int32_t FX_VLINES2 = 34;
constexpr int32_t FX_HLINES2 = 35;
constexpr int32_t FX_HLINES = 36;
constexpr int32_t FX_VLINES = 37;
constexpr int32_t FX_RECTCENTER = 38;
constexpr int32_t FX_RECTNORTHWEST = 46;
constexpr int32_t FX_SCROLLLEFT = 47;
constexpr int32_t FX_SCROLLNORTHWEST = 54;
constexpr int32_t FX_PUSHLEFT = 78;
constexpr int32_t FX_DIAGONAL = 83;
constexpr int32_t FX_RECTBACKCENTER = 88;
constexpr int32_t FX_RECTBACKNORTHWEST = 96;
constexpr int32_t FX_CLOCKWIPE = 97;
constexpr int32_t FX_STAR = 98;
constexpr int32_t FX_NONAME = 113;  // no effect: taken as RANDOMEFFECT
constexpr int32_t FX_SUN = 114;
constexpr int32_t FX_CROSSFADE = 115;
constexpr int32_t FX_FADE = 116;
constexpr int32_t FX_BLEND = 117;
constexpr int32_t FX_WATER1 = 134;
constexpr int32_t FX_STRUDEL = 138;
constexpr int32_t FX_DISSOLVE = 139;
constexpr int32_t FX_LAST = 139;
constexpr int32_t VL_FX_RANDOM = 140;  // RANDOMEFFECT
constexpr int32_t VL_FX_RANDOMPARAMETER = -1;

// Speeds (the constants belong to another library).
constexpr int32_t VL_NORMALSPEED = -1;
constexpr int32_t VL_FASTSPEED = -2;
constexpr int32_t VL_SLOWSPEED = -3;

// ---------------------------------------------------------------------------
// Sets of effect ids

// Move or transform the whole old picture: only for a BGPic, and for a
// shown layer with "bgpicemu".
bool IsWholePictureEffect(int32_t effect);
// Draw any frame directly in mode 2.
bool IsRandomAccessEffect(int32_t effect);
// Draw sources with a mask or alpha plane themselves (no flattening).
bool IsMaskAwareEffect(int32_t effect);
// Fade the layer's alpha themselves.
bool IsBlendEffect(int32_t effect);
bool IsScrollEffect(int32_t effect);
// Need the old picture: in both modes, in plain mode only, in layer mode only.
bool NeedsOldPictureAlways(int32_t effect);
bool NeedsOldPicturePlain(int32_t effect);
bool NeedsOldPictureLayer(int32_t effect);

// The id a hiding effect runs as: the curtains and the reveals swap with
// their twins, RECTx and RECTBACKx exchange; every other id stays.
int32_t ReverseEffect(int32_t effect);

// ---------------------------------------------------------------------------
// Routines

struct vlFXRoutines {
    vlFXStepProc step;
    vlFXCleanupProc cleanup;  // NULL: none
};
// The routines of an id 0..139 except 113; false for the others.
bool FXRoutinesFor(int32_t effect, vlFXRoutines* out);

// The step routines of the families (one source file each).
int FXHStripes(vlFXContext* fx, int32_t* done);
int FXVStripes(vlFXContext* fx, int32_t* done);
int FXHBlinds(vlFXContext* fx, int32_t* done);
int FXVBlinds(vlFXContext* fx, int32_t* done);
int FXVOpenCurtain(vlFXContext* fx, int32_t* done);
int FXVCloseCurtain(vlFXContext* fx, int32_t* done);
int FXHOpenCurtain(vlFXContext* fx, int32_t* done);
int FXHCloseCurtain(vlFXContext* fx, int32_t* done);
int FXBars(vlFXContext* fx, int32_t* done);
int FXQuarters(vlFXContext* fx, int32_t* done);
int FXRevealLeft(vlFXContext* fx, int32_t* done);
int FXRevealRight(vlFXContext* fx, int32_t* done);
int FXRevealTop(vlFXContext* fx, int32_t* done);
int FXRevealBottom(vlFXContext* fx, int32_t* done);
int FXVLines2(vlFXContext* fx, int32_t* done);
int FXHLines2(vlFXContext* fx, int32_t* done);
int FXHLines(vlFXContext* fx, int32_t* done);
int FXVLines(vlFXContext* fx, int32_t* done);
int FXRect(vlFXContext* fx, int32_t* done);
int FXRectBack(vlFXContext* fx, int32_t* done);
int FXDiagonal(vlFXContext* fx, int32_t* done);
