// Default values of the preload kind records.

#include "player/preloadrec.h"

#include <cstring>

void InitGradientDefaults(vlGradient* gradient) {
    gradient->type = 2;  // LINEAR
    gradient->centerX = 0.5;
    gradient->centerY = 0.5;
    gradient->balance = 0.5;
    gradient->border = 0;
}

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
