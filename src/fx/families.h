// The step and clean-up routines of the shape, squeezing, colour, kernel
// and roll families (one source file each). Main task only.
#pragma once

#include <cstdint>

#include "fx/context.h"

int FXCrush(vlFXContext* fx, int32_t* done);
int FXFlipCoin(vlFXContext* fx, int32_t* done);
int FXFade(vlFXContext* fx, int32_t* done);
void FXFadeCleanup(vlFXContext* fx, int32_t how);
int FXCrossFade(vlFXContext* fx, int32_t* done);
void FXCrossFadeCleanup(vlFXContext* fx, int32_t how);
int FXSpiral(vlFXContext* fx, int32_t* done);
int FXSwiss(vlFXContext* fx, int32_t* done);
int FXQuadRect(vlFXContext* fx, int32_t* done);
