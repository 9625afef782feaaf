// The graphics library's registration, state, attribute hooks and census.

#include "display/graphicslib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/textutil.h"
#include "display/asyncdraw.h"
#include "display/clipregion.h"
#include "display/colors.h"
#include "display/drawtags.h"
#include "display/imagesave.h"
#include "display/pointer.h"
#include "display/safeblt.h"
#include "image/bgpic.h"
#include "image/layerwalk.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"

// Registers the graphics library with the script host and looks after two drawing settings,
// MaskMode and AlphaIntensity. InitGraphicsLib makes the default output record, then enters the
// tables of commands and constants and two object lists; CleanupGraphicsLib frees the pointers,
// the merge buffer and the record and resets the settings. Between the two, the attribute hooks
// let other code set and read the settings by tag. FormatObjectCensus stands apart: it counts
// objects and writes the result as text.
const vlCommandEntry vlGraphicsCommands[] = {
    {"Red", RedCmd},
    {"Green", GreenCmd},
    {"Blue", BlueCmd},
    {"RGB", RGBCmd},
    {"ARGB", ARGBCmd},
    {"GetPen", GetPenCmd},
    {"VWait", VWaitCmd},
    {"SetFPSLimit", SetFPSLimitCmd},
    {"GetFPSLimit", GetFPSLimitCmd},
    {"IsPicture", IsPictureCmd},
    {"GetRealColor", GetRealColorCmd},
    {"SaveSnapshot", SaveSnapshotCmd},
    {"MixRGB", MixRGBCmd},
    {"DumpVideoTime", DumpVideoTimeCmd},
    {"GetRandomColor", GetRandomColorCmd},
    {"SetDrawTagsDefault", SetDrawTagsDefaultCmd},
    {"BeginRefresh", BeginRefreshCmd},
    {"EndRefresh", EndRefreshCmd},
    {"AsyncDrawFrame", AsyncDrawFrameCmd},
    {"FinishAsyncDraw", FinishAsyncDrawCmd},
    {"CancelAsyncDraw", CancelAsyncDrawCmd},
    {"CreateClipRegion", CreateClipRegionCmd}, {"SetClipRegion", SetClipRegionCmd}, {"FreeClipRegion", FreeClipRegionCmd},
    {"CreatePointer", CreatePointerCmd},
    {"SetPointer", SetPointerCmd},
    {"FreePointer", FreePointerCmd},
    {"ShowPointer", ShowPointerCmd},
    {"HidePointer", HidePointerCmd},
    {"MovePointer", MovePointerCmd},
    {"GetAttribute", GetAttributeCmd},
    {nullptr, nullptr},
};

// One number can stand under several names: 35 is both CLIPREGION and ATTRFONTAA, and 36 both
// POINTER and ATTRTEXT. What it means depends on the argument it is passed as, such as the type or
// the attribute in GetAttribute. The ATTR values must agree with the enum in getattribute.cpp, and
// new rows have to go before the row of nulls that closes the table.
const vlConstantEntry vlGraphicsConstants[] = {
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {"BRUSH", nullptr, 3},
    {"TEXTOBJECT", nullptr, 8},
    {"ATTRWIDTH", nullptr, 0},
    {"ATTRHEIGHT", nullptr, 1},
    {"ATTRMAXWIDTH", nullptr, 2},
    {"ATTRMAXHEIGHT", nullptr, 3},
    {"DISPLAY", nullptr, 21},
    {"BGPIC", nullptr, 1},
    {"ANIM", nullptr, 4},
    {"BRUSHPART", nullptr, 12},
    {"BGPICPART", nullptr, 13},
    {"PRINT", nullptr, 11},
    {"TEXTOUT", nullptr, 9},
    {"ATTRBGPIC", nullptr, 4},
    {"ATTRTRANSPARENTCOLOR", nullptr, 5},
    {"LAYER", nullptr, 22},
    {"ATTRLAYERS", nullptr, 6},
    {"HIDEBRUSH", nullptr, 23},
    {"INSERTBRUSH", nullptr, 24},
    {"HIDELAYER", nullptr, 25},
    {"UNDO", nullptr, 10},
    {"REMOVELAYER", nullptr, 26},
    {"NOTRANSPARENCY", nullptr, 4294967295},
    {"ATTRXPOS", nullptr, 7},
    {"ATTRYPOS", nullptr, 8},
    {"ATTRTYPE", nullptr, 9},
    {"ATTRVISIBLE", nullptr, 10},
    {"USELAYERPOSITION", nullptr, 100000},
    {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2},
    {"SLOWSPEED", nullptr, -3},
    {"KEEPASPRAT", nullptr, 100000},
    {"LINEAR", nullptr, 2},
    {"ATTRNUMFRAMES", nullptr, 11},
    {"ATTRCURFRAME", nullptr, 12},
    {"NEXTFRAME", nullptr, 29},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"IMGFMT_BMP", nullptr, 0},
    {"SHAPE", nullptr, 28},
    {"NONE", nullptr, -1},
    {"ATTRLAYERID", nullptr, 13},
    {"ATTRDURATION", nullptr, 14},
    {"ATTRPITCH", nullptr, 15},
    {"SPRITE", nullptr, 32},
    {"ATTRHASMASK", nullptr, 16},
    {"ATTRHASALPHA", nullptr, 17},
    {"ATTRPOSITION", nullptr, 18},
    {"ATTRFORMAT", nullptr, 19},
    {"ATTRBITRATE", nullptr, 20},
    {"ATTRCURSORX", nullptr, 21},
    {"ATTRCURSORY", nullptr, 22},
    {"IMGFMT_PNG", nullptr, 1},
    {"NEXTFRAME2", nullptr, 34},
    {"ATTRONSCREEN", nullptr, 23},
    {"ATTRBORDERLEFT", nullptr, 24},
    {"ATTRBORDERTOP", nullptr, 25},
    {"ATTRBORDERRIGHT", nullptr, 26},
    {"ATTRBORDERBOTTOM", nullptr, 27},
    {"ATTRHOSTWIDTH", nullptr, 28},
    {"ATTRHOSTHEIGHT", nullptr, 29},
    {"CLIPREGION", nullptr, 35},
    {"ATTRFONTASCENDER", nullptr, 30},
    {"ATTRFONTDESCENDER", nullptr, 31},
    {"ATTRFONTNAME", nullptr, 32},
    {"ATTRFONTSIZE", nullptr, 33},
    {"ATTRFONTSCALABLE", nullptr, 34},
    {"ATTRFONTAA", nullptr, 35},
    {"ATTRTEXT", nullptr, 36},
    {"IMGFMT_JPEG", nullptr, 2},
    {"POINTER", nullptr, 36},
    {"STDPTR_SYSTEM", nullptr, 0},
    {"STDPTR_BUSY", nullptr, 1},
    {"STDPTR_CUSTOM", nullptr, 2},
    {"ASYNCDRAW", nullptr, 37},
    {"ADF_FX", nullptr, 0},
    {"ADF_MOVEOBJECT", nullptr, 1},
    {"ADF_ANIM", nullptr, 2},
    {"ATTRFRAMEDELAY", nullptr, 37},
    {"DEFAULTSPEED", nullptr, -4},
    {"ANMFMT_GIF", nullptr, 0},
    {"IMGFMT_GIF", nullptr, 3},
    {"ANMFMT_MJPEG", nullptr, 1},
    {"ATTRPOINTER", nullptr, 38},
    {"ATTRCLIPREGION", nullptr, 39},
    {"ATTRSTATE", nullptr, 40},
    {"ATTRACTIVE", nullptr, 41},
    {"ATTRMODE", nullptr, 42},
    {"ATTRSCALEMODE", nullptr, 43},
    {"ATTRSCALEWIDTH", nullptr, 44},
    {"ATTRSCALEHEIGHT", nullptr, 45},
    {"IMGFMT_ILBM", nullptr, 4},
    {"ATTRBORDERLESS", nullptr, 46},
    {"ATTRFIXED", nullptr, 47},
    {"ATTRSIZEABLE", nullptr, 48},
    {"ATTRNOHIDE", nullptr, 49},
    {"ATTRNOMODESWITCH", nullptr, 50},
    {"ATTRTITLE", nullptr, 51},
    {"ATTRMARGINLEFT", nullptr, 52},
    {"ATTRMARGINRIGHT", nullptr, 53},
    {"ATTROUTPUTDEVICE", nullptr, 54},
    {"ATTRDOUBLEBUFFER", nullptr, 55},
    {"DOUBLEBUFFER", nullptr, 38},
    {"MASK", nullptr, 28},
    {"ALPHACHANNEL", nullptr, 30},
    {"ATTRHOSTDEPTH", nullptr, 56},
    {"MEMORY", nullptr, 39},
    {"ATTRSIZE", nullptr, 57},
    {"EVENTHANDLER", nullptr, 40},
    {"ATTRFUNCTION", nullptr, 58},
    {"ATTRUSERDATA", nullptr, 59},
    {"INTERVAL", nullptr, 41},
    {"TIMEOUT", nullptr, 42},
    {"FONT", nullptr, 43},
    {"ATTRCOUNT", nullptr, 60},
    {"FILE", nullptr, 44},
    {"DIRECTORY", nullptr, 45},
    {"ATTRNOCLOSE", nullptr, 61},
    {"ATTRGROUP", nullptr, 62},
    {"ATTRMASKMODE", nullptr, 63},
    {"ATTRALPHAINTENSITY", nullptr, 64},
    {"BRUSH_VS_BOX", nullptr, 46},
    {"LAYER_VS_BOX", nullptr, 47},
    {"SPRITE_VS_BOX", nullptr, 48},
    {"VECTORPATH", nullptr, 49},
    {"ATTRRAWXPOS", nullptr, 65},
    {"ATTRRAWYPOS", nullptr, 66},
    {"ATTRRAWWIDTH", nullptr, 67},
    {"ATTRRAWHEIGHT", nullptr, 68},
    {"IMAGETYPE_RASTER", nullptr, 0},
    {"IMAGETYPE_VECTOR", nullptr, 1},
    {"RADIAL", nullptr, 3},
    {"CONICAL", nullptr, 4},
    {"VIDEO", nullptr, 50},
    {"NOCOLOR", nullptr, 4294967295},
    {"ATTRLAYERSON", nullptr, 69},
    {"ATTRORIENTATION", nullptr, 70},
    {"ATTRKEYBOARD", nullptr, 71},
    {"ATTRCANSEEK", nullptr, 72},
    {"MOVELIST", nullptr, 51},
    {"ANIMSTREAM", nullptr, 52},
    {"TIMER", nullptr, 53},
    {"CLIENT", nullptr, 54},
    {"SERVER", nullptr, 55},
    {"UDPOBJECT", nullptr, 56},
    {"ATTRHARDWARE", nullptr, 73},
    {"ATTRZPOS", nullptr, 74},
    {"ATTRDRIVER", nullptr, 75},
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_VANTALOOM", nullptr, 1},
    {"ATTRPUBSCREEN", nullptr, 76},
    {"ATTRDENSITY", nullptr, 77},
    {"ATTRXDPI", nullptr, 78},
    {"ATTRYDPI", nullptr, 79},
    {"ATTRNUMSUBSONGS", nullptr, 80},
    {"ATTRCURSUBSONG", nullptr, 81},
    {nullptr, nullptr, 0},
};

namespace {

// The last node reached is the list's end marker, known by its null succ, and is not counted. A
// list with two entries is walked over three nodes and gives 2; in an empty list head is the
// marker itself, which gives 0. The test on node covers a list that is still all zeros.
int32_t CountNodes(const vlMinList* list) {
    int32_t n = 0;
    for (const vlMinNode* node = list->head; node != nullptr && node->succ != nullptr; node = node->succ) n++;
    return n;
}

// A count given "minus one" (the built-in object of its kind left out),
// never below 0.
int32_t LessOne(int32_t count) { return std::max(count - 1, 0); }

}  // namespace

// Returns ERR_MEM before anything is registered if the record cannot be allocated; otherwise the
// result is that of registering the library name at the end.
int InitGraphicsLib(vlState* vm) {
    // A record left from an earlier call is kept, so calling this twice neither leaks one nor
    // resets its output kind.
    if (DefaultOutputRecord == nullptr) {
        DefaultOutputRecord = static_cast<vlDisplay*>(AllocMemory(sizeof(vlDisplay), 1));
        if (DefaultOutputRecord == nullptr) return ERR_MEM;
        DefaultOutputRecord->outputKind = VL_OUTPUT_BRUSH;
    }
    InitDrawTagDefaults();
    // The globals table goes on the stack as the place for the commands, since no library table is
    // named in the call below. vmSetTop with -2 then drops the top value, so the stack is left as
    // it was found.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlGraphicsCommands, 0);
    vmSetTop(vm, -2);
    RegisterConstants(vm, vlGraphicsConstants, 0);
    // A failed registration only hides the jobs from the generic queries.
    RegisterObjectList(&AsyncDrawList);
    RegisterObjectList(&PointerList);
    return RegisterLibraryName(vlGraphicsCommands, "graphics");
}

int CleanupGraphicsLib(vlState* vm) {
    FreeAllPointers(vm);
    FreeMergeBuffer();
    FreeMemory(DefaultOutputRecord);
    // Clearing the pointer is what lets a later InitGraphicsLib allocate a new record; otherwise
    // its null test would keep the freed one.
    DefaultOutputRecord = nullptr;
    // The settings are globals and would otherwise carry their last values into the next start.
    MaskMode = MASKVISIBLE;
    AlphaIntensity = 128;
    return 0;
}

// Returns 1 for a tag it knows and 0 for one it does not, so the caller can tell whether the
// setting was taken. Tags 5 and 7 must mean the same here as in GraphicsGetAttrHook.
int GraphicsSetAttrHook(vlState*, uint32_t tag, intptr_t value) {
    switch (tag) {
        case 5: MaskMode = int32_t(value); return 1;
        case 7: AlphaIntensity = int32_t(value); return 1;
        default: return 0;
    }
}

// value carries the address of an int32_t to fill in, not a number. A null address and an unknown
// tag both return 0, and in neither case is anything written.
int GraphicsGetAttrHook(vlState*, uint32_t tag, intptr_t value) {
    auto* out = reinterpret_cast<int32_t*>(value);
    if (out == nullptr) return 0;
    switch (tag) {
        case 5: *out = MaskMode; return 1;
        case 7: *out = AlphaIntensity; return 1;
        default: return 0;
    }
}

char* FormatObjectCensus(char* buffer, size_t size) {
    // Even an empty text needs one byte for the closing zero, so without room the buffer goes back
    // as it came.
    if (buffer == nullptr || size == 0) return buffer;
    const int32_t layersAll = CountBGPicLayers();
    const vlBGPic* current = CurrentBGPic;
    // Format and arguments are matched by position alone. The rows are alphabetical, so a new one
    // needs its label and its count inserted at the same place. Background pictures, displays and
    // total layers go through LessOne; the on-screen counts come from the lists of CurrentBGPic
    // and are 0 without one.
    const int written = std::snprintf(
        buffer, size,
        "Anims               %d\nAsync draws         %d\nBGPics              %d\nBrushes             %d\n"
        "Clip regions        %d\nDirectories         %d\nDisplays            %d\nFiles               %d\n"
        "Fonts               %d\nLayers (on screen)  %d\nLayers (total)      %d\nMemory blocks       %d\n"
        "Musics              %d\nPointer images      %d\nSamples             %d\nSprites (on screen) %d\n"
        "Sprites (total)     %d\nText objects        %d\nTimers              %d\nVector paths        %d\n"
        "Videos              %d\n",
        CountObjectsOfType(VL_OBJ_ANIM), CountObjectsOfType(VL_OBJ_ASYNCDRAW),
        LessOne(CountObjectsOfType(VL_OBJ_BGPIC)), CountObjectsOfType(VL_OBJ_BRUSH),
        CountObjectsOfType(VL_OBJ_CLIPREGION), CountObjectsOfType(VL_OBJ_DIRECTORY),
        LessOne(CountObjectsOfType(VL_OBJ_DISPLAY)), CountObjectsOfType(VL_OBJ_FILE), CountObjectsOfType(VL_OBJ_FONT),
        current != nullptr ? CountNodes(&current->layers) : 0, LessOne(layersAll), CountObjectsOfType(VL_OBJ_MEMORY),
        CountObjectsOfType(VL_OBJ_MUSIC), CountObjectsOfType(VL_OBJ_POINTER), CountObjectsOfType(VL_OBJ_SAMPLE),
        current != nullptr ? CountNodes(&current->sprites) : 0, CountObjectsOfType(VL_OBJ_SPRITE),
        CountObjectsOfType(VL_OBJ_TEXTOBJECT), CountObjectsOfType(VL_OBJ_TIMER),
        CountObjectsOfType(VL_OBJ_VECTORPATH), CountObjectsOfType(VL_OBJ_VIDEO));
    // snprintf returns the length the full text would have had, even if it was cut. With size 100
    // and a text of 600, used becomes 99, the index of the closing zero, and the loop below does
    // not start because 99 + 1 is not less than 100. A negative result counts as 0 characters.
    size_t used = written > 0 ? std::min(size_t(written), size - 1) : 0;
    const int32_t types = GetPluginTypeCount();
    for (int32_t i = 0; i < types && used + 1 < size; i++) {
        const uint32_t type = VL_FIRST_PLUGIN_TYPE + uint32_t(i);
        const char* name = GetPluginTypeName(type);
        if (name == nullptr) continue;
        // A name is padded to 20 columns; a longer one keeps its first 19
        // characters.
        const int width = std::strlen(name) > 20 ? 19 : 20;
        // Width and precision get the same number, so one value both pads and cuts the name: 5
        // characters are followed by 15 spaces, and 25 are cut to 19.
        const int n = std::snprintf(buffer + used, size - used, "%-*.*s%d\n", width, width, name,
                                    CountObjectsOfType(type));
        if (n < 0) break;
        // n may exceed the space that was left, so used is held at the closing zero, and the loop
        // condition then ends the loop on a full buffer.
        used = std::min(used + size_t(n), size - 1);
    }
    return buffer;
}
