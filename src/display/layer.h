// Layers: while a display has layers on, every object drawn on its BGPic is
// kept as a layer in the BGPic's layer list, so the picture can be composed
// again at any time from its background, its layers (bottom first) and its
// sprites. This header holds the layer record and its state records, the
// list and rectangle routines the layers code and its users share, the
// layer-command guard, switching layers on and off, the transform
// arithmetic and image caches of layer states, rendering a layer's states,
// and composing a rectangle (Redraw).
//
// A layer has three state pointers: the old state (its base description:
// source, requested position and size, part offset, frame, drawn content),
// the front state (rendered at the layer's own transform) and the back
// state (what the display shows: the front state, or a copy rendered at a
// layer-scaled display's factors). A new layer has all three on one
// record; routines that free per-state resources handle each distinct
// record once (front equal to old; back equal to old or front).
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "core/textutil.h"
#include "display/damage.h"
#include "display/drawtags.h"
#include "pixel/drawstyle.h"
#include "platform/displayrec.h"
#include "vm/auxlib.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlClipRegion;
struct vlBGPic;
struct vlObjectDataItem;
struct vlImageHandle;

// ---------------------------------------------------------------------------
// Records

constexpr int32_t VL_LAYER_NAME_MAX = 255;

// A layer's state in one of its three roles.
struct vlLayerState {
    // Where the state is shown (first: a redraw passing many layers reads
    // these of each).
    int32_t shownX, shownY;
    int32_t shownWidth, shownHeight;
    // The layer's own image, for layers that render their image (drawn
    // kinds, a BGPic part composed with its layers); NULL for layers that
    // show an object's image.
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    // The image after rotation and scaling.
    vlBitMap* transformedBitmap;
    vlPlane* transformedMask;
    vlPlane* transformedAlpha;
    // Cache: the untransformed image with the active filters applied.
    vlBitMap* filteredBitmap;
    vlPlane* filteredMask;
    vlPlane* filteredAlpha;
    // Cache: the border image.
    vlBitMap* borderBitmap;
    vlPlane* borderMask;
    vlPlane* borderAlpha;
    // Cache: the blurred shadow plane.
    vlPlane* shadowPlane;
    // The clip region in force when the layer was drawn; freed with the
    // state when it is a private copy (its layerStateCopy flag).
    vlClipRegion* clipRegion;
    int32_t requestedX, requestedY;
    int32_t requestedWidth, requestedHeight;
    int32_t anchoredX, anchoredY;
    int32_t borderInsetX, borderInsetY;
    int32_t borderWidth, borderHeight;
    // Image kinds (BRUSH, BRUSHPART, BGPICPART): the shown part's offset
    // inside the source image.
    int32_t partX, partY;
    // ANIM: the frame index (from 0), the anim's frame count and the
    // frame's delay.
    int32_t frame, frameCount, frameDelay;
    // Drawn kinds (text, shapes, vector paths): their content, owned by the
    // kind's provider (vlLayerProvider).
    void* content;
    // While a transition effect draws the layer through it (the back
    // state): the image the effect has built so far, shown instead of the
    // layer's image, untransformed and unfiltered (the effect took its
    // picture transformed and filtered), from its origin whatever the part
    // offset. Owned by the effect; freed with the state as well.
    vlBitMap* effectBitmap;
    vlPlane* effectMask;
    vlPlane* effectAlpha;
    // Made with the border image: the largest rectangle found (in the
    // border image's coordinates) where it is wholly opaque; width 0 for
    // none. Redraw composes nothing below it there.
    int32_t borderOpaqueX, borderOpaqueY;
    int32_t borderOpaqueWidth, borderOpaqueHeight;
};

struct vlLayer {
    // What a redraw reads of every layer it passes comes first, so that a
    // pass over many layers reads one cache line of each.
    vlMinNode node;  // links of the BGPic's layer list
    int32_t type;    // the VL_OBJ_ type of what the layer shows
    uint32_t hidden;
    // Added while its BGPic, the current display's own, was selected with
    // its layers: not drawn until the selection ends.
    uint32_t heldBack;
    int32_t shadowOn;
    int32_t borderOn;
    // LayerNameKey of the name (0 without one), in the line a walk reads
    // anyway: a search by name compares it first and reads only the names
    // whose key matches. Written only with the name (SetLayerNameField).
    uint32_t nameKey;
    vlLayerState* oldState;
    vlLayerState* front;
    vlLayerState* back;
    // The object whose pixels the layer shows (switched to a private copy's
    // automatic id when the layer gets one).
    vlObjectId source;
    // The id the script displayed the object under; never switched.
    vlObjectId creation;
    uint32_t transparency;  // 0 opaque .. 255 invisible
    char* name;  // unique among the BGPic's names and group names, or NULL; SetLayerNameField
    char groupName[VL_LAYER_NAME_MAX + 1];
    uint32_t effectMark;
    uint32_t noClipTransform;
    vlDrawTransform transform;
    double anchorX, anchorY;
    uint32_t shadowColour;  // 0xAARRGGBB, AA a transparency
    int32_t shadowSize;
    int32_t shadowDirection;  // SHDWNORTH 0 .. SHDWNORTHWEST 7
    double shadowRadius;
    double shadowSigma;
    uint32_t shadowFade;  // 0 none, else fade level + 1
    uint32_t borderColour;
    int32_t borderSize;
    uint32_t borderFade;
    vlFilterSlot filters[VL_FILTER_SLOTS];
    uint32_t pixelMovingFilter;
    vlObjectDataItem* data;
    // Set by a transition effect that shows the layer in place of a BGPic
    // ("bgpicemu"): one for the whole-picture effects, one for SCROLL.
    // Never cleared.
    uint32_t wholePictureEmulation;
    uint32_t scrollEmulation;
};

static_assert(offsetof(vlLayer, nameKey) + sizeof(uint32_t) <= 64, "a walk by name reads one line of each layer");

inline vlLayer* LayerFromNode(vlMinNode* n) { return reinterpret_cast<vlLayer*>(n); }

// A hash of the name with its letters folded by the Latin-1 case tables, so
// names equal in any case have equal keys; 0 for NULL.
uint32_t LayerNameKey(const char* name);
// Gives the layer the name (an allocated copy it then owns, or NULL) and its
// key; the old name is not freed.
inline void SetLayerNameField(vlLayer* layer, char* name) {
    layer->name = name;
    layer->nameKey = LayerNameKey(name);
}
// The first layer (bottom) and the next one; NULL past the last.
vlLayer* FirstLayer(vlBGPic* bgpic);
vlLayer* NextLayer(vlLayer* layer);

// Shadow directions: SHDWNORTH .. SHDWNORTHWEST (pixel/drawstyle.h).

// An x1 of this value marks a rectangle merged away.
constexpr int32_t VL_RECT_MERGED = VL_DAMAGE_MERGED;

// A rectangle a layer routine renders into or refreshes: width -1 stands
// for the state's shown rectangle (filled in); noRefresh keeps the screen
// as it is.
struct vlLayerArea {
    int32_t x, y, width, height;
    int32_t noRefresh;
};

// ---------------------------------------------------------------------------
// The list (on the current BGPic unless one is passed)

// The n-th layer from the bottom (1-based), NULL for n < 1 or past the last.
vlLayer* GetLayerByIndex(vlBGPic* bgpic, int32_t n);
int32_t CountLayers(vlBGPic* bgpic);
// 1-based position in the current BGPic's list, -1 when not there.
int32_t GetLayerPos(const vlLayer* layer);
// Position of the layer named so (any case), 0 when none.
int32_t FindLayerPos(vlBGPic* bgpic, const char* name);
// The layer named so (any case) and its position in *position, NULL (and
// 0) when none.
vlLayer* FindLayerByName(vlBGPic* bgpic, const char* name, int32_t* position);
// A number argument truncated (no range check) or a layer name's position;
// raises ERR_FINDLAYER (name as error string) or ERR_STRORNUM.
int32_t GetLayerArg(vlState* vm, int index, vlBGPic* bgpic);
// GetLayerArg that also gives the layer in *layer unless layer is NULL
// (NULL outside the list): a name finds it in the same walk.
int32_t GetLayerArgAndLayer(vlState* vm, int index, vlBGPic* bgpic, vlLayer** layer);
// The layer (or, for a group name, the *member-th member of the group) the
// argument names. *member becomes the next member's number, -1 after the
// last or for a single layer; *group 1 for a group. 0, ERR_LAYERRANGE,
// ERR_FINDLAYER or ERR_STRORNUM.
int GetLayerSpec(vlState* vm, int index, vlBGPic* bgpic, vlLayer** out, int32_t* member, int32_t* group);
// 1 when no visible layer above it overlaps its back-state box.
int LayerIsUncovered(vlBGPic* bgpic, vlLayer* layer);
// Moves the layer to the position (1 the bottom; 0, negative or past the
// last the top). 1 when the order changed.
int MoveLayerToPos(vlLayer* layer, int32_t position);
// 0, ERR_NAMETOOLONG, ERR_NAMEUSED or ERR_MEM; the layer keeps its name
// unless 0.
int SetLayerNameInternal(vlLayer* layer, const char* name);
// Gives the layer a private copy of its source object unless the object is
// pending free and no other layer shows it: the copy routine makes it
// under an automatic id, the layer's source id and *record switch to it.
int PrivatizeLayerSource(vlState* vm, vlLayer* layer, int32_t type, void** record, int32_t pendingFree,
                         int (*copy)(vlState* vm, void* record, vlObjectId* id));

// ---------------------------------------------------------------------------
// Rectangles (inclusive bounds in the list entries)

int RectsOverlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                 int32_t by2);
void ClipRectToSize(int32_t width, int32_t height, int32_t* x, int32_t* y, int32_t* w, int32_t* h);
void UnionRect(int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t x2, int32_t y2, int32_t w2, int32_t h2);
// Appends {x, y, x + w - 1, y + h - 1}; a full list grows by 1024 entries
// when mayGrow, else (or when that fails) the rectangle is dropped.
void AppendLayerRect(vlDamageRect** rects, int32_t* count, int32_t* capacity, int32_t x, int32_t y, int32_t w,
                     int32_t h, int mayGrow);

// The layers library's pending-refresh list.
extern vlDamageRect* LayerRefreshRects;
extern int32_t LayerRefreshCount, LayerRefreshCapacity;

// ---------------------------------------------------------------------------
// Guard, switching

// Every layers command that reads or changes the current BGPic's layers
// runs this first. 0 or ERR_SELECTANIM, ERR_SELECTBRUSH, ERR_SELECTMASK,
// ERR_SELECTALPHACHANNEL, ERR_NOLAYERS.
int LayerCommandGuard();
int EnableLayersInternal(vlState* vm, vlDisplay* display);
int DisableLayersInternal(vlState* vm, vlDisplay* display);
// The display's layer scaling is in force (scale on, a scale size,
// factors not both 1.0, and it shows the current BGPic).
int LayerScalingInForce(const vlDisplay* display);

// ---------------------------------------------------------------------------
// Freeing

// The own, transformed, filtered and border sets, the shadow plane and a
// private clip-region copy of the state; the record stays.
void FreeLayerStateBitmaps(vlState* vm, vlLayerState* state);
// A private clip-region copy is freed; the state's clip pointer cleared.
void FreeStateClipRegion(vlState* vm, vlLayerState* state);
// Frees one state record of a layer of the type (its content through the
// type's provider).
void FreeLayerState(vlState* vm, int32_t type, vlLayerState* state);
// Each distinct state record of the layer once; the pointers are cleared.
void FreeLayerStates(vlState* vm, vlLayer* layer);
// Shut-down: the library's globals. Returns 0.
int FreeLayerGlobals();

// ---------------------------------------------------------------------------
// Providers: the libraries that draw text, shapes and vector paths join
// the layer machinery by registering their kinds.

// A style table on its way to one layer (SetLayerStyle and the commands
// over it). The kind's style entries read their keys into it; the layers
// library applies the general keys and the result.
struct vlLayerStyleWork {
    vlLayer* layer;    // the layer as it is (its states, transform, source)
    vlLayer* working;  // a copy of the record: a kind's form-style keys switch its shadowOn and borderOn
    // The new state: a copy of the layer's old state with a copy of its
    // content, or (converting) the old state's geometry with the content
    // convert made. Keys change it; requested position and size included.
    vlLayerState* state;
    int32_t fromType;  // the layer's type
    int32_t toType;    // the type after the table ("type"; a kind may change it, BRUSH to BRUSHPART)
    int converting;    // "type" names another kind
    vlObjectId source;      // the object shown after the table ("id"); the layer's source before
    uint32_t pendingFree;   // VL_FLUSH_* bits of the objects an "id" let go
    uint32_t rebuildFlags;  // added to the flags rebuild receives
    // Added to a given "x" and "y" (a polygon's new vertex bounds).
    int32_t offsetX, offsetY;
};

// What CreateLayer asks of a kind that makes blank layers of its own (the
// anim kind, for "frames"): a w x h image of frames frames in the colour,
// with a mask or an alpha plane, visible or (clear) transparent, shown at
// x, y with the draw tags of argument tagArgument.
struct vlBlankLayer {
    int32_t x, y, width, height;
    int32_t frames;
    uint32_t colour;
    int32_t mask, alpha, clear;
    int tagArgument;
};

struct vlLayerProvider {
    // Draws the layer's content from the state (as RenderLayerContent).
    int (*render)(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target, vlDrawTransform* transform,
                  uint32_t flags);
    // Copies the content into a new state record. 0 or ERR_MEM.
    int (*copyContent)(const vlLayerState* from, vlLayerState* to);
    void (*freeContent)(vlLayerState* state);
    // Builds the border image (NULL: the image road). 0 or an ERR code.
    int (*makeBorder)(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t width,
                      int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                      vlPlane** mask, vlPlane** alpha);
    // The images of the object a layer shows (text objects): borrowed
    // planes and their size. 0 or the lookup's error.
    int (*sourceImages)(vlState* vm, vlLayer* layer, vlLayerState* state, vlBitMap** bitmap, vlPlane** mask,
                        vlPlane** alpha, int32_t* width, int32_t* height);
    // 1 when the border alone stands for the layer (an unfilled shape in
    // its border's colour); NULL: never.
    int (*borderOnly)(const vlLayer* layer, const vlLayerState* state);

    // The style entries (NULL: the kind has no keys of its own; without
    // readStyle and rebuild no table converts a layer to the kind). They
    // start NULL, so a kind's initializer may stop before them.
    // Converting a layer of another type to this kind: the content of
    // work->state (which holds none yet) from what the kind takes over of
    // the layer as it is (work->layer, work->fromType). 0 or ERR_MEM.
    int (*convertStyle)(vlState* vm, vlLayerStyleWork* work) = nullptr;
    // Reads the kind's keys of the table at tableIndex (a positive index)
    // into work->state (and work->source, work->toType, work->working's
    // switches); each key found sets *present. Converting, a missing
    // mandatory key is ERR_MISSINGPARAMTR. 0 or an ERR code (the new
    // state is then thrown away).
    int (*readStyle)(vlState* vm, vlLayerStyleWork* work, int tableIndex, int* present) = nullptr;
    // Sets the kind's keys in the table on the stack top, from the state.
    void (*pushStyle)(vlState* vm, const vlLayer* layer, const vlLayerState* state) = nullptr;
    // Draws work->state anew as the layer at list position `position`
    // (AddLayer's replace mode: flags hold VL_ADDLAYER_REPLACE, 1 when
    // hidden, and work->rebuildFlags) with requested position x, y, the
    // transform and tags given (work->layer->transform is the transform
    // too). The state stays the caller's: the kind copies what it keeps.
    // 0 or an ERR code; the old layer stays on an error.
    int (*rebuild)(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                   vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) = nullptr;
    // What a shape or path layer converted from a layer of this kind takes
    // over: its draw style and colour (a kind without a draw style leaves
    // *style as given). NULL: nothing.
    void (*styleOf)(const vlLayerState* state, vlDrawStyle* style, uint32_t* colour) = nullptr;
    // CreateLayer with frames: makes and shows the blank object as a
    // layer, which owns it. 0 or an ERR code with nothing left.
    int (*createBlank)(vlState* vm, const vlBlankLayer* blank) = nullptr;
    // A kind that shows another object's image (anims): for drawing into
    // the layer (SelectLayer), the layer switches to a private copy of its
    // object and gets the image of frame (from 0; -1 the shown one) of that
    // copy, and where the copy keeps the frame's mask and alpha plane.
    // NULL: the kind has no image to draw into (ERR_WRONGUSAGE).
    int (*privateImage)(vlState* vm, vlLayer* layer, int32_t frame, vlBitMap** bitmap, vlPlane** mask,
                        vlPlane** alpha, int32_t* width, int32_t* height) = nullptr;
    void (*planeSlots)(vlState* vm, vlLayer* layer, int32_t frame, vlPlane*** maskSlot, vlPlane*** alphaSlot) = nullptr;
    // Every key readStyle reads (and convertStyle, and the tables inside
    // them): SetLayerStyle freezes its tables with them before it looks a
    // layer up (FreezeTableArg, core/fields.h).
    vlKeyList styleKeys{};
};
// A new state record of the layer type with the geometry (part offset,
// frame) of from, without planes, caches or clip region; with content a
// copy of from's content by the type's provider. NULL when out of memory.
vlLayerState* CopyLayerStateRecord(int32_t type, const vlLayerState* from, int content);
// Registers (or with NULL removes) the provider of a layer type.
// Layer types with a provider lie below this.
constexpr int32_t VL_LAYER_PROVIDER_TYPES = 64;
void RegisterLayerProvider(int32_t type, const vlLayerProvider* provider);
const vlLayerProvider* GetLayerProvider(int32_t type);

// ---------------------------------------------------------------------------
// Transforms and image caches

int DecomposeRotationMatrix(const double matrix[4], double* scaleX, double* scaleY);
void UpdateFreeTransformFlag(vlDrawTransform* transform);
void GetLayerMatrix(vlDrawTransform* transform, int32_t sourceWidth, int32_t sourceHeight);
// Any out may be NULL.
void ScaleRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* outX, int32_t* outY, int32_t* outW,
               int32_t* outH, double factorX, double factorY);
int32_t GetBorderInset(const vlDrawTransform* transform, int32_t w, int32_t h, int32_t borderWidth);
// The brush a brush or brush-part layer shows (pending free and hardware
// brushes included). 0 or the lookup's error.
int FindLayerBrush(vlState* vm, const vlLayer* layer, struct vlBrush** out);
// The state's current images (any out may be NULL). 0, ERR_WRONGUSAGE or
// the source lookup's error.
int GetLayerImages(vlState* vm, vlLayer* layer, vlLayerState* state, int withFilters, int useTransformed,
                   vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha, int32_t* width, int32_t* height);
// As GetLayerImages; frame -1 is the state's frame; *source the brush's
// source image handle for brush layers shown from the brush, else NULL.
int GetLayerFrameImages(vlState* vm, vlLayer* layer, vlLayerState* state, int withFilters, int useTransformed,
                        int32_t frame, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha, int32_t* width,
                        int32_t* height, vlImageHandle** source);
// Sets a state's effect images aside for its life: the layer's images
// read meanwhile are its own, not the picture a running effect has built
// of it (what is laid out, taken for an effect or copied into a brush).
struct LayerEffectImagesAside {
    vlLayerState* state;
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    explicit LayerEffectImagesAside(vlLayerState* s)
        : state(s), bitmap(s->effectBitmap), mask(s->effectMask), alpha(s->effectAlpha) {
        s->effectBitmap = nullptr;
        s->effectMask = s->effectAlpha = nullptr;
    }
    ~LayerEffectImagesAside() {
        state->effectBitmap = bitmap;
        state->effectMask = mask;
        state->effectAlpha = alpha;
    }
    LayerEffectImagesAside(const LayerEffectImagesAside&) = delete;
    LayerEffectImagesAside& operator=(const LayerEffectImagesAside&) = delete;
};
// Where the mask and alpha pointers of the layer's source are stored; both
// NULL when there are none.
void GetLayerPlaneSlots(vlState* vm, vlLayer* layer, int32_t frame, vlPlane*** maskSlot, vlPlane*** alphaSlot);
int MakeLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t borderWidth,
                    int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap, vlPlane** mask,
                    vlPlane** alpha);
// Builds the state's border image (at the layer's border colour and
// size) when it has none; false when it cannot.
bool EnsureLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state);
// The area the layer covers on the BGPic in the state, border and shadow
// included.
void GetLayerBounds(vlState* vm, vlLayer* layer, vlLayerState* state, int32_t* x, int32_t* y, int32_t* w,
                    int32_t* h);
// The factors layers are scaled by on the current display: its scale
// factors while it scales its layers, else 1.0.
void GetLayerDisplayFactors(double* x, double* y);
// The shadow's box for a base box (Redraw's rule, at the current
// display's layer factors).
void GetShadowBox(const vlLayer* layer, int32_t baseX, int32_t baseY, int32_t baseW, int32_t baseH, int32_t* x,
                  int32_t* y, int32_t* w, int32_t* h);
void FreeLayerShadowCache(vlLayer* layer);
void FreeLayerBorderCache(vlLayer* layer);
void FreeLayerFilterCache(vlLayer* layer);
void FreeStateFilterCache(vlLayerState* state);

// ---------------------------------------------------------------------------
// Rendering

// Render modes.
constexpr uint32_t VL_RENDER_DISPLAY = 1;    // the back state at the display's scale factors
constexpr uint32_t VL_RENDER_NOREFRESH = 2;  // put nothing on the screen
constexpr uint32_t VL_RENDER_INPLACE = 4;    // the target rectangle from the state itself

// Render flags handed to the content routines.
constexpr uint32_t VL_RENDERFLAG_LAYOUT = 16;   // lay the layer out again
constexpr uint32_t VL_RENDERFLAG_DISPLAY = 64;  // a display pass

// Draws the layer's content from the state into the layer. 0 or the
// drawing routine's error.
int RenderLayerContent(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                       vlDrawTransform* transform, uint32_t flags);
int RenderLayer(vlState* vm, vlLayer* layer, uint32_t mode);
int RenderLayerBack(vlState* vm, vlLayer* layer);
// A picture coordinate on a display that scales its layers: to the
// nearest pixel. Every road that places a layer's back state (a display
// pass, a move) rounds through here, so a layer moved to a place shows
// where one shown there does.
int32_t ScaledLayerCoordinate(int32_t v, double factor);
// Puts the back state where a display pass at the factors would put the
// layer after its old (and front) state moved: the requested position
// scaled (a line's shown position), the offsets the render gave the
// image kept.
void PlaceScaledBackState(vlLayer* layer, double fx, double fy);
// RefreshBGPicLayers and CommitBGPicBuffers (display/display.h): the
// display and the BGPic are current while the layers are rendered again;
// committing leaves front and back on one record.
// The pixels drawing into the layer changes (a layer selected as output):
// the layer gets a private copy of its object, marked pending free, whose
// planes and size are returned. 0, ERR_RENDERADLAYER, ERR_WRONGUSAGE or
// an ERR code of the copy.
int GetLayerImage(vlState* vm, vlLayer* layer, int32_t frame, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                  int32_t* width, int32_t* height);

// ---------------------------------------------------------------------------
// Composing

// Redraw flags.
constexpr uint32_t VL_REDRAW_NOSPRITES = 1;
constexpr uint32_t VL_REDRAW_SPRITESONLY = 2;
constexpr uint32_t VL_REDRAW_FROMBACKGROUND = 4;
constexpr uint32_t VL_REDRAW_FROMDISPLAYED = 8;
constexpr uint32_t VL_REDRAW_OWNSIZE = 16;

// Draws a part of a layer image with a transparency (0 opaque) through a
// clip region.
void BlitLayerImage(vlState* vm, vlBitMap* src, int32_t sx, int32_t sy, vlBitMap* dst, int32_t dx, int32_t dy,
                    int32_t w, int32_t h, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, vlPlane* mask,
                    vlPlane* alpha, int32_t transparency, const vlClipRegion* clip);
// The sprite pass of Redraw (filled by the sprite library; NULL: no
// sprites are drawn): the BGPic's on-screen sprites over the rectangle.
extern void (*RedrawSpritesHook)(vlState* vm, vlBGPic* bgpic, vlBitMap* target, int32_t x, int32_t y, int32_t w,
                                 int32_t h);
// Redraws a rectangle of the current BGPic into the current display's
// back buffer and copies it to the display's output.
void RedrawRect(vlState* vm, int32_t x, int32_t y, int32_t w, int32_t h);
// Appends the layer's bounds in the state; a full list grows by 256.
void AddLayerDamage(vlState* vm, vlDamageRect** rects, int32_t* count, int32_t* capacity, vlLayer* layer,
                    vlLayerState* state);
// What is drawn into a BGPic selected with its layers shows as its top
// layer: the top layer's area goes into the display's damage list, drawn
// when the selection ends.
void AddTopLayerDamage(vlState* vm, vlDisplay* display);

// ---------------------------------------------------------------------------
// The layers library

extern const vlCommandEntry vlLayersCommands[];
// Registers the "layers" library and the library's globals. 0 or ERR_MEM.
int InitLayersLib(vlState* vm);
int EnableLayersCmd(vlState* vm);
int DisableLayersCmd(vlState* vm);
int SetLayerNameCmd(vlState* vm);
int CreateLayerCmd(vlState* vm);
int SelectLayerCmd(vlState* vm);
int GetLayerStyleCmd(vlState* vm);
int LayerExistsCmd(vlState* vm);
int GetLayerAtPosCmd(vlState* vm);
int DumpLayersCmd(vlState* vm);
