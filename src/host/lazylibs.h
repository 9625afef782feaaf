// The records of the libraries loaded at first use (host/lazylibs.cpp).
// Where a library's use begins, LoadLazyLibrary(&record) opens it, so that
// a library that cannot be had takes that place's failure path.
#pragma once

#include "host/lazylink.h"

VL_LAZY_LIBRARY_DECLARE(vlLazySdl2)
VL_LAZY_LIBRARY_DECLARE(vlLazySdl2Image)
VL_LAZY_LIBRARY_DECLARE(vlLazyTiff)
VL_LAZY_LIBRARY_DECLARE(vlLazyX11)
VL_LAZY_LIBRARY_DECLARE(vlLazyOpenCvCore)
VL_LAZY_LIBRARY_DECLARE(vlLazyOpenCvImgproc)
VL_LAZY_LIBRARY_DECLARE(vlLazyCairo)
VL_LAZY_LIBRARY_DECLARE(vlLazyFreetype)
VL_LAZY_LIBRARY_DECLARE(vlLazyFontconfig)
VL_LAZY_LIBRARY_DECLARE(vlLazySndfile)
VL_LAZY_LIBRARY_DECLARE(vlLazyMpg123)
