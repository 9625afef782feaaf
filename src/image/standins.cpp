// Stand-ins for the layer services the image libraries call but that are
// not written yet. EVERY ENTRY HERE GOES AWAY WHEN ITS REAL DEFINITION
// LANDS: the entry is deleted from this file in the same change.

#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
