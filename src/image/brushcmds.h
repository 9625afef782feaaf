// The brush library's command handlers and the steps they share: taking
// the id of a new brush (freeing the brush that had it) and returning it,
// and finding a brush to change.
//
// Main task only.
#pragma once

#include <string>

#include "core/objects.h"

struct vlState;
struct vlBrush;

// The id a new brush gets from the argument: an automatic one for nil
// (AutomaticObjectId), else the number, whose brush is freed first
// (FreeBrushById without report). 0 or that error.
int ReplaceBrushId(vlState* vm, vlNewObjectId newId, vlObjectId* id);
// The command's result for the new brush: its handle pushed for an
// automatic id (1), else nothing (0).
int PushNewBrush(vlState* vm, vlNewObjectId newId, vlObjectId id);
// The modify frame: the brush selected as output is refused (ERR_MODIFYABR),
// then a vector brush with refuseVector (ERR_BRUSHTYPE), a hardware brush
// with refuseHardware (ERR_HWBRUSH), a missing one, a locked one
// (ERR_LOCKEDOBJ); layers showing it get a private copy.
int FindBrushToModify(vlState* vm, vlObjectId id, vlBrush** out, bool refuseVector, bool refuseHardware);

// A text field of an options table, of any length, into *out (left as it
// is when absent); a value that is no text raises ERR_STRTABLEARG with the
// key.
void ReadTextField(vlState* vm, int table, const char* key, std::string* out);

int FreeBrushCmd(vlState* vm);
int ReadBrushPixelCmd(vlState* vm);
int WriteBrushPixelCmd(vlState* vm);
int BrushToRGBArrayCmd(vlState* vm);
int CreateBrushCmd(vlState* vm);
int CreateGradientBrushCmd(vlState* vm);
int CreateTexturedBrushCmd(vlState* vm);
int LoadBrushCmd(vlState* vm);
int ConvertToBrushCmd(vlState* vm);
int GetBrushLinkCmd(vlState* vm);
int CopyBrushCmd(vlState* vm);
int CreateBorderBrushCmd(vlState* vm);
int CreateShadowBrushCmd(vlState* vm);
int RGBArrayToBrushCmd(vlState* vm);
int GrabDesktopCmd(vlState* vm);
int ReplaceColorsCmd(vlState* vm);
int SaveBrushCmd(vlState* vm);

// Geometry (brushgeometry.cpp).
int TransformBrushCmd(vlState* vm);
int RotateBrushCmd(vlState* vm);
int ScaleBrushCmd(vlState* vm);
int FlipBrushCmd(vlState* vm);
int BarrelDistortBrushCmd(vlState* vm);
int PolarDistortBrushCmd(vlState* vm);
int ArcDistortBrushCmd(vlState* vm);
int PerspectiveDistortBrushCmd(vlState* vm);
int WaterRippleBrushCmd(vlState* vm);
int CropBrushCmd(vlState* vm);
int TrimBrushCmd(vlState* vm);
int MixBrushCmd(vlState* vm);
int RasterizeBrushCmd(vlState* vm);

// Colour and filter effects (brusheffects.cpp).
int TintBrushCmd(vlState* vm);
int InvertBrushCmd(vlState* vm);
int BrushToGrayCmd(vlState* vm);
int BrushToMonochromeCmd(vlState* vm);
int PixelateBrushCmd(vlState* vm);
int SwirlBrushCmd(vlState* vm);
int SepiaToneBrushCmd(vlState* vm);
int GammaBrushCmd(vlState* vm);
int SolarizeBrushCmd(vlState* vm);
int ContrastBrushCmd(vlState* vm);
int ModulateBrushCmd(vlState* vm);
int BlurBrushCmd(vlState* vm);
int EmbossBrushCmd(vlState* vm);
int SharpenBrushCmd(vlState* vm);
int EdgeBrushCmd(vlState* vm);
int CharcoalBrushCmd(vlState* vm);
int OilPaintBrushCmd(vlState* vm);
