// Brushes: the general image object. Every image a script loads, creates,
// grabs or converts and keeps under an id is a vlBrush: a bitmap with an
// optional 1-bit mask and 8-bit alpha plane, and for a vector image the
// loaded source it is rendered again from.
//
// The list holds every brush in creation order. A brush that layers still
// show when the script frees it leaves the script's id space (id {0, the
// record}) and is marked pending free until no layer shows it.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/objects.h"
#include "vlplugin.h"
#include "vm/auxlib.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlImageHandle;

// Image types.
constexpr uint32_t VL_BRUSH_RASTER = 0;
constexpr uint32_t VL_BRUSH_VECTOR = 1;  // rendered from its source by the loading plug-in

// The key colour CreateBrush gives a brush made with a mask.
constexpr uint32_t VL_BRUSH_CREATEDKEY = 0xAFC0DE;

struct vlBrush : vlObjectHeader {
    // The loaded image the pixels come from, one reference held: vector
    // brushes keep it to be rendered again, raster brushes only between
    // preloading and the first display.
    vlImageHandle* source;
    vlBitMap* bitmap;
    vlPlane* mask;   // bit set = visible, or NULL
    vlPlane* alpha;  // 0 transparent .. 255 opaque, or NULL
    int32_t width, height;
    int32_t sourceRowLength;  // pixels per row of the ARGB buffer the bitmap is built from
    uint32_t lock;            // non-zero: every modifying command fails with ERR_LOCKEDOBJ
    uint32_t pendingFree;
    uint32_t keyColor;        // 0xRRGGBB the mask was made from; 0xFFFFFFFF none
    uint32_t vectorResized;   // a vector brush scaled away from its natural size
    uint32_t imageType;       // VL_BRUSH_RASTER or VL_BRUSH_VECTOR
    int32_t loadX, loadY, loadWidth, loadHeight;  // the part of the source kept by a preloaded brush
    uint32_t hardware;        // displayable bitmap with the planes moved into its alpha bytes
    uint32_t embeddedPlanes;  // bit 0 a mask, bit 1 an alpha plane was embedded
};

// The list head, in creation order.
extern vlObjectHeader* BrushList;

inline vlBrush* FirstBrush() { return static_cast<vlBrush*>(BrushList); }
inline vlBrush* NextBrush(const vlBrush* b) { return static_cast<vlBrush*>(b->next); }

// FindBrush flags.
constexpr int VL_FINDBRUSH_MODIFY = 1;     // locked: ERR_LOCKEDOBJ; layers showing it get a private copy
constexpr int VL_FINDBRUSH_PENDING = 2;    // brushes pending free are found too
constexpr int VL_FINDBRUSH_NOCOPY = 4;     // with MODIFY: no private copies
constexpr int VL_FINDBRUSH_NOVECTOR = 8;   // a vector brush: ERR_BRUSHTYPE
constexpr int VL_FINDBRUSH_HARDWARE = 16;  // accept a hardware brush (else ERR_HWBRUSH)

// Hardware brushes need blit capability 8 (alpha kept inside displayable
// bitmaps), which the player's own bitmaps never grant. Tests switch this
// on to reach the refusals that only hardware brushes meet.
extern bool BrushHardwareForTesting;
// 1 when hardware brushes may be made now.
int HardwareBrushesAllowed();

// Wraps ready planes in a new record appended to the list; the record takes
// over the planes and the caller's reference to source. An id with a handle
// asks for an automatic id: the record becomes its handle, also in *id.
// 0 or ERR_MEM (nothing taken over then).
int AddBrushFromBitmaps(vlObjectId* id, uint32_t imageType, int32_t width, int32_t height, int32_t sourceRowLength,
                        uint32_t vectorResized, vlImageHandle* source, vlBitMap* bitmap, uint32_t keyColor,
                        vlPlane* mask, vlPlane* alpha, vlBrush** out);
// A plain brush filled with the colour (unless skipFill), with a mask (all
// visible, or invisible with clear) and/or an alpha plane (255, or 0 with
// clear). 0 or ERR_MEM with nothing left.
int CreateBrushObject(vlObjectId* id, int32_t width, int32_t height, uint32_t colour, int withMask, int withAlpha,
                      int clear, int skipFill, vlBrush** out);
// The brush an id names, by the flags above. 0, ERR_FINDARRAY (a handle),
// ERR_FINDBRUSH (the number as error argument), ERR_BRUSHTYPE, ERR_HWBRUSH,
// ERR_LOCKEDOBJ or the private copy's error. *out is NULL on failure.
int FindBrush(vlState* vm, vlObjectId id, vlBrush** out, int flags);
// A new brush with copies of the source's planes, object data, source
// reference and fields, under *id (a handle asks for an automatic id,
// written back). 0 or an ERR code with nothing left.
int DuplicateBrush(vlState* vm, vlBrush* source, vlObjectId* id, int allowHardware);
// Unlinks and frees the brush with the id, pending or not.
int DeleteBrush(vlState* vm, vlObjectId id);
// Frees a brush by id, or leaves it pending free while layers show it.
// ERR_MODIFYABR for the brush selected as output, ERR_LOCKEDOBJ for a locked
// one; a missing one is the lookup's error with report, else 0.
int FreeBrushById(vlState* vm, vlObjectId id, int report);
// Shut-down: every brush. Returns 0.
int FreeAllBrushes(vlState* vm);
// Frees every pending brush that no layer shows any more.
void FlushBrushFrees(vlState* vm);
// The planes and size of a live raster software brush: 1, or 0 when the
// brush is missing (the number as error argument for a numbered id),
// pending free, hardware or vector. Every out may be NULL.
int GetBrushBitmaps(vlState* vm, vlObjectId id, vlBitMap** bitmap, vlPlane** mask, vlPlane** alpha,
                    int32_t* width, int32_t* height);
// Once the first display has opened: every brush loaded while the applet's
// objects were created gets its bitmap from its source. 0 or the first
// error.
int RerenderSourcedBrushes(vlState* vm, int noHardware);
// The rectangle of an ARGB buffer (rows fullWidth words long) and of its
// alpha plane. The whole buffer comes back as the inputs themselves;
// otherwise new copies the caller owns. 0 or ERR_MEM with nothing new.
int CropARGBPixels(const uint32_t* pixels, vlPlane* alpha, int32_t x, int32_t y, int32_t width, int32_t height,
                   int32_t fullWidth, int32_t fullHeight, uint32_t** pixelsOut, vlPlane** alphaOut);
// The bitmap (and with a key colour other than -1 and a mask out-value its
// mask) of the rectangle of a source image whose rows are *rowLength words
// long and fullHeight high, cut as CropARGBPixels cuts it; a cut alpha
// plane replaces *alpha, and *rowLength becomes the width unless the
// rectangle is the whole image. With spend, and pixels that
// SpendableImagePixels offers, the rectangle is read where it lies and the
// pixels go back to the system as they are converted, so a large picture
// is held once: the caller then releases the source. 0 or ERR_MEM with
// *alpha and *rowLength unchanged and the source as it was.
int BitmapOfImagePart(vlImageHandle* source, bool spend, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t fullHeight, int32_t* rowLength, vlPlane** alpha, int32_t key, int displayable,
                      vlBitMap** bitmap, vlPlane** mask);
// Moves the mask or alpha plane into the bitmap's alpha bytes; a plane
// taken is freed and its slot cleared.
void EmbedBrushPlanes(vlBitMap* bitmap, vlPlane** mask, vlPlane** alpha);
// 1 when the brush with the id is the object the current display's output
// is redirected into.
int BrushSelectedAsOutput(vlObjectId id);

// A brush made from a plug-in's brush source (the image table's slot 12):
// ARGB pixels with the key colour as mask (flag bit 1) and/or their alpha
// bytes as alpha plane (bit 0), or a blank bitmap without pixels; with bit
// 2 a vector brush drawn again by the source's decoder, which the brush
// then owns. A numbered id first frees the brush with that number; an id
// with a handle asks for an automatic one, written back. 0 or an ERR code
// with no brush made (and the decoder still the plug-in's).
int DrawBrushToDisplay(vlState* vm, vlPluginObjectId* id, int32_t width, int32_t height,
                       vlPluginBrushSource* source);

// The brush library.
extern const vlCommandEntry vlBrushCommands[];
// Registers the "brush" library, its constants and the brush list. 0 or an
// ERR code.
int InitBrushLib(vlState* vm);
// Fills the plug-in image table's brush slots.
void InstallBrushLib();
