// BGPics: the background pictures displays show, each the owner of the
// layers, on-screen sprites and buttons drawn on it. A BGPic keeps three
// image sets that may share their bitmaps: the unscaled set (the picture as
// made or loaded), the second set (the picture at its own size) and the
// displayed set (what a display shows: the second set, or a copy at a
// layer-scaled display's size). A set is freed only where no other set
// shares it.
//
// The list holds every BGPic in creation order. A BGPic that a display or a
// layer still uses when the script frees it leaves the script's id space
// (id {0, the record}) and is marked pending free until nothing uses it.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "core/textutil.h"
#include "pixel/drawstyle.h"
#include "pixel/gradient.h"
#include "vm/auxlib.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlImageHandle;
struct vlClipRegion;
struct vlBGPicButton;
struct vlSpriteIndex;

// Fill styles (FILLNONE .. FILLTEXTURE, the draw style's, pixel/drawstyle.h):
// how a picture was generated, and what shows through the transparent parts
// of a loaded one.

// BGPic kinds.
constexpr int32_t VL_BGPIC_RASTER = 0;
constexpr int32_t VL_BGPIC_RERENDERABLE = 1;  // drawn again at any size from its source image or its fill

struct vlBGPicFill {
    int32_t style;  // FILLNONE .. FILLTEXTURE
    uint32_t color;  // 0xRRGGBB
    vlGradient gradient;
    vlObjectId textureBrush;
    vlBitMap* textureBitmap;  // private copy of the texture brush's bitmap, made at first use
    int32_t textureX, textureY;
    int32_t textureWidth, textureHeight;
    // The picture is nothing but its fill (a display reuses such a fill).
    int32_t fillOnly;
};

// A bitmap with its optional mask and alpha plane.
struct vlImageSet {
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
};

inline bool operator==(const vlImageSet& a, const vlImageSet& b) {
    return a.bitmap == b.bitmap && a.mask == b.mask && a.alpha == b.alpha;
}

struct vlBGPic : vlObjectHeader {
    // The loaded image the BGPic is drawn again from: kept for
    // re-renderable BGPics and, while the applet's objects are created, for
    // every loaded one until its bitmaps exist.
    vlImageHandle* source;
    vlImageSet displayed;
    vlImageSet second;
    vlImageSet unscaled;
    int32_t displayedWidth, displayedHeight;
    int32_t secondWidth, secondHeight;
    int32_t unscaledWidth, unscaledHeight;
    int32_t rowLength;  // pixels per row of the source pixels
    int32_t keyColor;   // 0xRRGGBB made transparent at loading, -1 none
    uint32_t* palette;  // 256 ARGB words given at load time, or NULL
    vlMinList layers;   // bottom first
    vlMinList sprites;  // the sprites shown on it
    vlSpriteIndex* spriteIndex;  // the list's index (image/spriteindex.h), or NULL
    int32_t lockCount;  // non-zero: may not be modified
    int32_t pendingFree;
    vlBGPicButton* buttons;  // newest first (display/buttons.h)
    // Used only in a display's selection pseudo-BGPic (0 in a BGPic).
    int32_t selectedType;
    int32_t selectedFrame;
    vlObjectId selectedObject;
    void* selectedRecord;  // the selected object's record
    int32_t prepared;
    int32_t layersChanged;
    vlClipRegion* clipRegion;  // the active clip region of drawing on it, or NULL
    vlBGPicFill fill;
    int32_t kind;  // VL_BGPIC_RASTER or VL_BGPIC_RERENDERABLE
};

// The list head, in creation order.
extern vlObjectHeader* BGPicList;

inline vlBGPic* FirstBGPic() { return static_cast<vlBGPic*>(BGPicList); }
inline vlBGPic* NextBGPic(const vlBGPic* b) { return static_cast<vlBGPic*>(b->next); }

// An id pair asking for an automatic id: a non-NULL handle that is no
// record (AddBGPicRecord replaces it with the new record).
inline vlObjectId AutomaticObjectId() { return {0, reinterpret_cast<void*>(uintptr_t{1})}; }

// FindBGPic flags.
constexpr int VL_FINDBGPIC_MODIFY = 1;   // the caller changes it: a locked BGPic is refused
constexpr int VL_FINDBGPIC_PENDING = 2;  // BGPics pending free are found too

// Makes a record and appends it to the list. An id with a handle asks for
// an automatic id: the handle becomes the record, also in *id. All three
// sets become (bitmap, mask, alpha) at width x height; the record takes
// over the bitmap, planes, palette and source image. 0 or ERR_MEM (nothing
// taken over then).
int AddBGPicRecord(vlObjectId* id, int32_t kind, int32_t width, int32_t height, int32_t rowLength,
                   vlImageHandle* source, vlBitMap* bitmap, uint32_t* palette, int32_t keyColor, vlPlane* mask,
                   vlPlane* alpha, const vlBGPicFill* fill, vlBGPic** out);
// The BGPic an id names: 0, ERR_FINDARRAY for a handle, ERR_FINDBGPIC with
// the number as error argument, or with VL_FINDBGPIC_MODIFY ERR_LOCKEDOBJ.
// *out is NULL on failure.
int FindBGPic(vlState* vm, vlObjectId id, vlBGPic** out, int flags);
// 1 when the BGPic with the id is the current display's selected output.
int BGPicSelectedAsOutput(vlObjectId id);
// 1 when a display shows the BGPic.
int BGPicShownByDisplay(const vlBGPic* bgpic);
// Frees a BGPic by id; one that is in use only leaves the id space and is
// marked pending free. Refused for the BGPic selected as output
// (ERR_MODIFYABGPIC) and a locked one (ERR_LOCKEDOBJ). Not found: the
// lookup's error with report, else 0.
int FreeBGPicById(vlState* vm, vlObjectId id, int report);
// Everything the record owns, not the record.
void FreeBGPicContents(vlState* vm, vlBGPic* bgpic, int flush);
// The displayed and second sets, where no other set shares them.
void FreeBGPicImages(vlBGPic* bgpic);
// Shut-down: every BGPic and its contents. Returns 0.
int FreeAllBGPics(vlState* vm);
// Frees every BGPic pending free that nothing uses any more.
void FlushBGPicFrees(vlState* vm);
// A new BGPic holding copies of every separate set, the palette, the
// texture copy and the object data of source, under *id (a handle asks for
// an automatic id, written back). 0 or ERR_MEM with nothing left.
int DuplicateBGPic(vlState* vm, vlBGPic* source, vlObjectId* id);
// Once the first display has opened: every BGPic that has a source image
// gets its bitmaps from it. 0 or the first error.
int RerenderSourcedBGPics(vlState* vm);

// A plain BGPic filled with the colour, fill-only with that colour fill
// (kind raster). 0 or ERR_MEM with nothing left.
int CreatePlainBGPic(vlObjectId* id, int32_t width, int32_t height, uint32_t colour, vlBGPic** out);
// The BGPic's picture at a new size into *out: a raster one scaled from its
// unscaled set, a re-renderable one drawn again (its source image under a
// scaling matrix, over its fill; or the fill alone). 0 or an ERR code.
int ScaleBGPicImage(vlState* vm, vlBGPic* bgpic, int32_t newWidth, int32_t newHeight, int smooth, vlImageSet* out);
// The second and displayed sets at width x height (KEEPASPRAT resolved
// against the second size; the same size changes nothing). 0 or an ERR
// code with the sets unchanged.
int ResizeBGPicImage(vlState* vm, vlBGPic* bgpic, int32_t width, int32_t height, int smooth);

// The position the x and y fields of an options table take when absent:
// not given (the display keeps or centres its window).
constexpr int32_t VL_NOPOSITION = 99999;
// The optional "x" and "y" fields of the table at index (when it is a
// table); both default to VL_NOPOSITION.
void GetXYTableArg(vlState* vm, int index, int32_t* x, int32_t* y);
// The current display shows the BGPic: its display is changed with the
// table {bgpic = id, x = x, y = y}, where KEEPPOSITION leaves a key out.
// 0, the lookup's error, or the change's (which may leave the new settings).
// forTransition changes the display without showing the change: the
// window keeps the old picture, and *newImage (the new picture with its
// layers) and *oldImage (what was shown, at the new picture's size) are
// new bitmaps that belong to the caller.
int DisplayBGPicCore(vlState* vm, vlObjectId id, int32_t x, int32_t y, int forTransition, vlBitMap** newImage,
                     vlBitMap** oldImage);
// Every layer showing a part of the BGPic gets a private copy of it (marked
// pending free). 0 or ERR_MEM.
int GiveBGPicPartsPrivateCopies(vlState* vm, vlBGPic* bgpic);
// The BGPic composed with its layers and sprites in a rectangle: into the
// current display's back buffer when the BGPic is shown there unscaled by
// layer scaling (*owned 0), else into a new bitmap of its own size (*owned
// 1, the caller frees it). 0 or ERR_MEM.
int GetBGPicTargetBitmaps(vlState* vm, vlBGPic* bgpic, int32_t x, int32_t y, int32_t width, int32_t height,
                          vlBitMap** out, int* owned);

// The bgpic library.
extern const vlCommandEntry vlBGPicCommands[];
// Registers the "bgpic" library and the BGPic list. 0 or ERR_MEM.
int InitBGPicLib(vlState* vm);
int FreeBGPicCmd(vlState* vm);
int CopyBGPicCmd(vlState* vm);
int LoadBGPicCmd(vlState* vm);
int CreateBGPicCmd(vlState* vm);
int CreateTexturedBGPicCmd(vlState* vm);
int CreateGradientBGPicCmd(vlState* vm);
int BrushToBGPicCmd(vlState* vm);
int BGPicToBrushCmd(vlState* vm);
int ScaleBGPicCmd(vlState* vm);
int DisplayBGPicCmd(vlState* vm);
