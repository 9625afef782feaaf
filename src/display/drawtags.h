// Draw tags and the draw transform: the optional last table argument of
// every command that puts an image or a shape on the output (a transform:
// scale, size, rotation, free matrix, anchor, smoothing; and effects:
// hidden, transparency, tint, shadow, border, filters, layer name, insert
// position), its two records, their global defaults, the parser, and the
// operations that turn a transform into a size or a transformed bitmap set
// and apply the effects to an image drawn without layers. The tags record
// itself (vlDrawTags) is the pixel engine's, pixel/drawstyle.h.
//
// Main task only.
#pragma once

#include <cstdint>

#include "core/fields.h"
#include "pixel/drawstyle.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlImageHandle;

struct vlDrawTransform {
    double matrix[4];  // the effective matrix m11, m12, m21, m22
    double scaleX, scaleY;
    int32_t width, height;  // requested size; 0 = the source's
    double rotate;          // degrees, within (-360, 360)
    double userMatrix[4];   // "transform" as given
    int32_t userMatrixGiven;
    int32_t smooth;
    int32_t layerMatrixFlag;  // the layers library's
    double decomposedScaleX, decomposedScaleY;
    double anchorX, anchorY;  // fractions 0..1 of the image
};

// The defaults every draw-tag table starts from (SetDrawTagsDefault
// changes them).
extern vlDrawTransform DefaultDrawTransform;
extern vlDrawTags DefaultDrawTags;

// Zeroes the default pair and gives it the built-in defaults: identity
// matrix, scale 1, no shadow (0x80000000, size 4, south-east, radius 5,
// sigma 5/3), no border (colour 0, size 2), every filter inactive (the tint
// slot keeps its catalogue colour 0xFFFFFF and level 128 for "tint" alone).
void InitDrawTagDefaults();
// Copies the defaults into the caller's records (either may be NULL).
void InitDrawStyle(vlDrawTransform* transform, vlDrawTags* tags);
void CopyDefaultDrawTransform(vlDrawTransform* transform);

// Flags of ParseDrawTags.
constexpr int DRAWTAGS_DEFAULTS = 1;        // start from the defaults, then the initial size
constexpr int DRAWTAGS_NEEDTABLE = 2;       // anything but a table is ERR_TABEXPECTED
constexpr int DRAWTAGS_NOSIZE = 4;          // "width" and "height" are not read
constexpr int DRAWTAGS_NOROTATE = 8;        // "rotate" is not read
constexpr int DRAWTAGS_SMOOTHONROTATE = 16; // smooth = default smooth only for a rotation

// Reads the draw-tag table at argument index (only when it is the last
// argument) into the records; tags may be NULL (only the transform is
// read). Keys are read in a fixed order, so the first failing key decides
// the error. 0 or an ERR code; fields of a wrong type raise.
int ParseDrawTags(vlState* vm, int index, int32_t srcW, int32_t srcH, int32_t initW, int32_t initH,
                  int32_t defaultSmooth, vlDrawTransform* transform, vlDrawTags* tags, int flags);
// Every key ParseDrawTags reads, the filter entries' keys among them: a
// command that holds an object while it reads a draw-tag table freezes the
// table with them first (FreezeTableArg, core/fields.h).
extern const vlKeyList DrawTagKeys;
// Freezes the draw-tag table at index when it is the last argument (where
// ParseDrawTags reads it) with DrawTagKeys and the command's own keys.
void FreezeDrawTags(vlState* vm, int index, vlKeyList own = {});
// The largest border size, shadow size and shadow radius: one more on
// both sides of a single pixel would make a picture wider than the widest
// bitmap (65536).
constexpr int32_t VL_MAX_EDGE_SIZE = 32767;
// The shadow settings a layer takes: size 0 to VL_MAX_EDGE_SIZE, radius 1
// to VL_MAX_EDGE_SIZE, sigma above 0 (the draw tags, the style keys and
// SetLayerShadow).
bool ShadowSettingsValid(int32_t size, double radius, double sigma);
// A border size a layer takes when its border is on: 1 to
// VL_MAX_EDGE_SIZE.
bool BorderSizeValid(int32_t size);
// "shadow" and, only when it is on, "shadowcolor", "shadowdir",
// "shadowsize", "shadowradius", "shadowsigma" of the table at tableIndex.
// *present (may be NULL) becomes 1 when a key was found. 0 or
// ERR_WRONGUSAGE (radius below 1, size below 0, sigma not above 0, size or
// radius above VL_MAX_EDGE_SIZE).
int ParseShadowTags(vlState* vm, int tableIndex, vlDrawTags* tags, int* present);
// "border", "bordercolor", "bordersize", with edgeAliases also
// "edgecolor", "edgesize" and "outlinethickness". 0 or ERR_WRONGUSAGE (a
// border on with a size below 1 or above VL_MAX_EDGE_SIZE).
int ParseBorderTags(vlState* vm, int tableIndex, int edgeAliases, vlDrawTags* tags, int* present);

// The transform's matrix from a size (0 = the source's), scale factors
// (used only when the size is the source's) and a rotation in degrees.
void SetupTransformMatrix(vlDrawTransform* transform, int32_t w, int32_t h, int32_t srcW, int32_t srcH, double scaleX,
                          double scaleY, double angle);
// The size of a w x h image under the matrix, at least 1 x 1.
void ComputeMatrixSize(const double matrix[4], int32_t w, int32_t h, int32_t* outW, int32_t* outH);

// Modes of ComputeTransformedSize.
constexpr int VL_TRANSFORM_RASTER = 0;  // transform the bitmap set
constexpr int VL_TRANSFORM_VECTOR = 1;  // render the source image again (a bitmap and its alpha plane)
constexpr int VL_TRANSFORM_SIZEONLY = 2;

// Where a w x h image drawn at (x, y) lands under the matrix about the
// anchor, and its size; by mode also the transformed set (the part at
// (srcX, srcY)), which the caller owns. 0 or an ERR code.
int ComputeTransformedSize(vlState* vm, int mode, vlImageHandle* source, vlBitMap* bitmap, vlPlane* mask,
                           vlPlane* alpha, int32_t srcX, int32_t srcY, int32_t x, int32_t y, int32_t w, int32_t h,
                           const double anchor[2], const double matrix[4], int smooth, vlBitMap** outBitmap,
                           vlPlane** outMask, vlPlane** outAlpha, int32_t* outX, int32_t* outY, int32_t* outW,
                           int32_t* outH);

// A vector image rendered again by the plug-in that decoded it, under the
// matrix, at the box of the w x h image the matrix makes (shifted to start
// at (0, 0)): a bitmap and, when the rendering carries alpha and outAlpha
// is given, an alpha plane. 0, ERR_TFIMAGE or ERR_MEM with nothing made.
int RenderVectorSet(vlImageHandle* source, const double matrix[4], int32_t w, int32_t h, vlBitMap** outBitmap,
                    vlPlane** outAlpha);

// Fades the image set to level (0..255): an alpha plane is scaled by
// level / 255; without one a new plane holds the level where the mask is
// visible (the mask is freed) or everywhere. 0 or ERR_MEM.
int ApplyAlphaLevel(vlPlane** alpha, vlPlane** mask, int32_t w, int32_t h, int32_t level);
// The tags' effects on an image drawn without layers: the active filters,
// then the transparency. Nothing with layers on or without tags. 0 or
// ERR_MEM.
int ApplyDrawContextEffects(const vlDrawTags* tags, vlBitMap* bitmap, vlPlane** mask, vlPlane** alpha, int32_t w,
                            int32_t h);

// 1 when any of the 20 slots is active.
int HasActiveFilter(const vlFilterSlot* slots);

// SetDrawTagsDefault(table).
int SetDrawTagsDefaultCmd(vlState* vm);
