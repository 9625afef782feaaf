/*
 * Lists the font files fontconfig knows and finds the file of one outline family, both through a
 * single configuration held in gConfig. Either query loads the library and builds that
 * configuration when it is still missing, and reports nothing when that fails. CloseFontconfig
 * destroys the configuration, and a query made after it builds a new one.
 */
#include "text/fclookup.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <cstring>

#include "core/textutil.h"
#include "host/lazylibs.h"
#include "platform/platform.h"
#include "text/fontfile.h"

namespace {

FcConfig* gConfig = nullptr;

// fontconfig is loaded at its first use; without it there are no system
// fonts by family name.
FcConfig* Config() {
    // A failed load leaves gConfig null, so the next query tries again.
    if (gConfig == nullptr && vlhost::LoadLazyLibrary(&vlLazyFontconfig)) gConfig = FcInitLoadConfigAndFonts();
    return gConfig;
}

// qsort passes pointers to the array's elements, which are themselves string pointers, hence the
// double dereference. The order is by byte value.
int ComparePaths(const void* a, const void* b) {
    return std::strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}

}  // namespace

void ForEachSystemFontFile(void (*fn)(const char* path, void* data), void* data) {
    FcConfig* config = Config();
    if (config == nullptr) return;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = pattern != nullptr && objects != nullptr ? FcFontList(config, pattern, objects) : nullptr;
    FcStrSet* files = FcStrSetCreate();  // adds each name once
    if (fonts != nullptr && files != nullptr) {
        for (int i = 0; i < fonts->nfont; i++) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch) FcStrSetAdd(files, file);
        }
        // In path order, so the list does not depend on fontconfig's cache.
        FcStrList* list = FcStrListCreate(files);
        // The set holds at most one path per listed font, so nfont + 1 slots suffice, and the
        // request is not zero when no font is listed.
        auto** sorted = static_cast<const char**>(AllocMemoryArray(size_t(fonts->nfont) + 1, sizeof(char*), 0));
        size_t count = 0;
        if (list != nullptr && sorted != nullptr) {
            while (FcChar8* file = FcStrListNext(list)) sorted[count++] = reinterpret_cast<const char*>(file);
            std::qsort(sorted, count, sizeof *sorted, ComparePaths);
            // The sorted pointers refer to strings owned by the set, so the callbacks must run
            // before the set is destroyed below.
            for (size_t i = 0; i < count; i++) fn(sorted[i], data);
        }
        FreeMemory(sorted);
        if (list != nullptr) FcStrListDone(list);
    }
    if (files != nullptr) FcStrSetDestroy(files);
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    if (objects != nullptr) FcObjectSetDestroy(objects);
    if (pattern != nullptr) FcPatternDestroy(pattern);
}

int FindFontconfigFamily(const char* family, int32_t weight, int32_t slant, char* out, size_t size) {
    FcConfig* config = Config();
    FcPattern* pattern = config != nullptr ? FcPatternCreate() : nullptr;
    if (pattern == nullptr) return 0;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    // FONTWEIGHT_* and FONTSLANT_* are fontconfig's own numbers.
    if (weight >= 0) FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    if (slant >= 0) FcPatternAddInteger(pattern, FC_SLANT, slant);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    // Fontconfig expects both substitutions before a match: the first applies the configuration's
    // rules, the second supplies defaults for what the pattern leaves out, such as a weight or
    // slant not asked for.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return 0;
    bool same = false;
    FcChar8* name = nullptr;
    // FcFontMatch returns the nearest font even for an unknown family, so the name is checked
    // here. A font may carry several family names, and the loop ends when the index runs past the
    // last.
    for (int i = 0; !same && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; i++)
        same = Stricmp(reinterpret_cast<const char*>(name), family) == 0;
    FcChar8* file = nullptr;
    int index = -1;
    FcBool outline = FcFalse;
    const bool found = same && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                       FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch && index == 0 &&
                       FcPatternGetBool(match, FC_OUTLINE, 0, &outline) == FcResultMatch && outline &&
                       std::strlen(reinterpret_cast<const char*>(file)) < size;
    // The path belongs to the match and must be copied before the match is destroyed.
    if (found) CopyText(out, size, reinterpret_cast<const char*>(file));
    FcPatternDestroy(match);
    return found ? 1 : 0;
}

void CloseFontconfig() {
    if (gConfig != nullptr) FcConfigDestroy(gConfig);
    gConfig = nullptr;
}
