// The vector back end and the path style: which component measures, draws,
// moves and reads paths (the first loaded plug-in with the vector
// capability, else the player's own back end over Cairo), the global path
// style (join, cap, dashes, fill rule) and the style block handed to the
// back end, the ForcePathUse flag, and the commands that use the back end
// without drawing.
//
// Main task only.
#pragma once

#include <cstdint>

#include "vlplugin.h"

struct vlState;
struct vlFont;
struct vlDrawStyle;

// The six functions of a vector back end (include/vlplugin.h).
struct vlVectorBackEnd {
    vlGetPathExtentsFunc getPathExtents;
    vlDrawPathFunc drawPath;
    vlTranslatePathFunc translatePath;
    vlGetCurrentPointFunc getCurrentPoint;
    vlCreateVectorFontFunc createVectorFont;
    vlFreeVectorFontFunc freeVectorFont;
};

// The player's own back end (vector/cairobackend.cpp).
extern const vlVectorBackEnd BuiltinVectorBackEnd;
// A test switch: while set, the player's own back end does not serve, so
// that only a plug-in can.
extern bool BuiltinVectorBackEndOff;

// The plug-in check: the back end, looked for once and kept from then on
// (a loaded vector plug-in comes first), so that font handles and path
// buffers always meet the back end that made them. 0, or ERR_VECGFXPLUGIN
// when there is none.
int FindVectorBackEnd(const vlVectorBackEnd** out);
// The back end found, NULL before the first successful check.
const vlVectorBackEnd* ActiveVectorBackEnd();

// The global path style. The dash array (dashCount doubles) is owned; NULL
// while dashing is off.
struct vlPathStyle {
    int32_t join;
    int32_t cap;
    double dashOffset;
    int32_t dashCount;
    double* dashes;
    int32_t fillRule;
};
vlPathStyle* GetPathStyle();
// The style block of a path style and a draw style (anti-aliasing from its
// ANTIALIAS flag). The block borrows the dash array.
vlPathStyleBlock MakeStyleBlock(const vlPathStyle& path, const vlDrawStyle& draw);
// ForcePathUse's flag.
int32_t ForcePathUseFlag();

// Registration: the path style and the flags as at start; the back end is
// looked for again.
void ResetVectorState();
// Shut-down: the dash array; with a back end found, every cached font's
// vector data (FreeAllFontVectorData); then the state as at start.
void FreeVectorState();
// FreeFontVectorData of the text library: releases the font's handle
// through the back end that made it.
void ReleaseFontVectorData(vlFont* font);

// Script commands.
int GetPathExtentsCmd(vlState* vm);
int GetCurrentPointCmd(vlState* vm);
int TranslatePathCmd(vlState* vm);
int NormalizePathCmd(vlState* vm);
int SetFillRuleCmd(vlState* vm);
int SetLineCapCmd(vlState* vm);
int SetLineJoinCmd(vlState* vm);
int SetDashCmd(vlState* vm);
int ForcePathUseCmd(vlState* vm);
