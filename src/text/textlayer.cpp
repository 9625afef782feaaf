/*
 * Collects each built-in face's data and size under the same index, then hands them over together
 * with the font finder.
 */
#include "text/textlayer.h"

#include "plugins/plugin_api.h"
#include "text/builtinfonts.h"
#include "text/fontscan.h"

void InstallTextLayer() {
    vlPluginBuiltinFonts fonts = {};
    for (int i = 0; i < kBuiltinFaceCount; i++) {
        fonts.data[i] = kBuiltinFaces[i].data;
        fonts.size[i] = kBuiltinFaces[i].size;
    }
    SetPluginFontServices(FindFontFile, &fonts);
}
