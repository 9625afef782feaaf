// Default values of the preload kind records.

#include "player/preloadrec.h"

#include <cstring>

// Clears the whole record before writing the non-zero defaults, so calling it on a filled
// description discards everything it held, flags included.
void InitDisplayDescription(vlDisplayDescription* description) {
    std::memset(description, 0, sizeof(*description));
    std::strcpy(description->title, "Vantaloom");
    description->x = VL_CENTER;
    description->y = VL_CENTER;
    description->width = 640;
    description->height = 480;
    description->fillStyle = 1;
    InitGradientDefaults(&description->gradient);
}
