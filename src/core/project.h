// The records that describe one run of the player: the command-line
// configuration, the applet's settings, the objects to create before the
// script starts (the preload list) and the data files carried inside the
// applet (linked files). The option parser and the applet reader fill them;
// start-up, the preload step, the file layer and error reports read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scriptrange.h"
#include "platform/displayrec.h"

// Every path and name field of these records (the file layer's own
// VL_PATH_SIZE, in platform/fsops.h, is larger and unrelated).
constexpr size_t VL_PROJECT_PATH_SIZE = 1024;
constexpr size_t VL_INFOTEXT_SIZE = 256;

// Position value meaning "centred".
constexpr int32_t VL_CENTER = -100000;

// One command-line option that the player does not know, handed to the script.
struct vlScriptArg {
    vlScriptArg* next;
    char* name;   // owned, without the leading "-"
    char* value;  // owned, or null
};

// Bits of `outputTypes` (EXETYPE) are defined with the option parser.
struct vlPlayerConfig {
    uint32_t appletFlag;  // 1 once the reader found "VLA\0"
    char scriptPath[VL_PROJECT_PATH_SIZE];
    char programPath[VL_PROJECT_PATH_SIZE];
    char compileOutput[VL_PROJECT_PATH_SIZE];
    char unusedPath[VL_PROJECT_PATH_SIZE];  // no option sets it; stays empty
    char scriptAlias[256];
    char givenScriptPath[VL_PROJECT_PATH_SIZE];
    uint32_t quiet;
    uint32_t noSound;
    int32_t masterVolume;
    uint32_t compile;
    uint32_t outputTypes;
    char errorText[VL_PROJECT_PATH_SIZE];
    uint32_t compress;
    uint32_t overwrite;
    vlScriptArg* scriptArgs;
    uint32_t lockSettings;
};

// Display flags: the u32 flags of a display description and the project's
// display flags share these bits.
enum : uint32_t {
    VL_DISPF_BORDERLESS = 0x1,
    VL_DISPF_SIZEABLE = 0x2,
    VL_DISPF_FIXED = 0x4,
    VL_DISPF_NOMODESWITCH = 0x8,
    VL_DISPF_HIDEPOINTER = 0x10,
    VL_DISPF_NOHIDE = 0x20,
    VL_DISPF_AUTOSCALE = 0x40,
    VL_DISPF_SMOOTHSCALE = 0x80,
    VL_DISPF_LAYERSCALE = 0x100,
    VL_DISPF_USEBGPIC = 0x200,
    VL_DISPF_ACTIVE = 0x400,
    VL_DISPF_HIDDEN = 0x800,
    VL_DISPF_LAYERS = 0x1000,
    VL_DISPF_USEQUARTZ = 0x2000,
    VL_DISPF_NOCLOSE = 0x4000,
    VL_DISPF_KEEPPROPORTIONS = 0x8000,
    VL_DISPF_FITSCALE = 0x10000,
    VL_DISPF_KEEPSCREENON = 0x40000,
    VL_DISPF_HIDEFROMTASKBAR = 0x80000,
    VL_DISPF_HIDEOPTIONSMENU = 0x100000,
    VL_DISPF_NOHWSCALE = 0x200000,
};

struct vlBGPicPreload {
    int32_t fillStyle;  // 0 none, 1 colour, 2 gradient, 3 texture
    uint32_t fillColor;
    vlGradient gradient;
    int32_t textureBrush;
    int32_t textureX;
    int32_t textureY;
    int32_t scaleWidth;
    int32_t scaleHeight;
    int32_t smoothScale;
};

// Brushes, anims and sprites.
struct vlImagePreload {
    int32_t width, height, x, y;
    int32_t frames, framesPerRow;
    int32_t globalAlpha;  // -1 none
    int32_t cache, cacheAlpha, cachedLoad, fromDisk, hardware;
    int32_t skipLoopFrames, deinterlace;
    int32_t scaleWidth, scaleHeight, smoothScale;
};

struct vlButtonPreload {
    int32_t x1, y1, x2, y2;
};

struct vlDisplayDescription {
    char title[256];
    uint32_t flags;
    uint32_t givenFlags;  // the flags the applet set itself, whatever their value
    int32_t bgpicId;
    int32_t x, y, width, height;
    uint32_t color;
    int32_t scaleWidth, scaleHeight;
    vlRegion dragRegions[VL_MAXREGIONS];
    vlRegion sizeRegions[VL_MAXREGIONS];
    int32_t dragRegionCount;
    int32_t sizeRegionCount;
    int32_t fillStyle;
    vlGradient gradient;
    int32_t textureBrush, textureX, textureY;
    char pubScreen[64];
    int32_t orientation;
};

enum vlPreloadKind : int32_t {
    VL_PRELOAD_BGPIC = 0,
    VL_PRELOAD_BRUSH = 1,
    VL_PRELOAD_ANIM = 2,
    VL_PRELOAD_MUSIC = 3,
    VL_PRELOAD_SAMPLE = 4,
    VL_PRELOAD_BUTTON = 5,
    VL_PRELOAD_KEYDOWN = 6,
    VL_PRELOAD_SPRITE = 7,
    VL_PRELOAD_FILE = 8,
    VL_PRELOAD_FONT = 9,
    VL_PRELOAD_DISPLAY = 10,
    VL_PRELOAD_VIDEO = 11,
    VL_PRELOAD_PLUGIN = 12,
};

struct vlPreloadNode {
    vlPreloadNode* next;
    int32_t kind;
    uint32_t id;
    uint32_t linkFlag;
    char* fileName;  // owned, or null (key text for key-downs, plug-in name)
    uint32_t nameOffset, nameLength;
    uint32_t linkedOffset, linkedSize;  // size 0: read from disk
    int32_t value1;
    int32_t value2;
    int32_t line;
    void* kindRecord;  // owned: one of the *Preload records or a display description
    char containerPath[VL_PROJECT_PATH_SIZE];
    char directory[VL_PROJECT_PATH_SIZE];
    uint32_t consoleSwitch;
};

struct vlLinkedFile {
    vlLinkedFile* next;
    char name[VL_PROJECT_PATH_SIZE];  // fonts: "::font:" + name without ".font"
    char containerPath[VL_PROJECT_PATH_SIZE];
    char sourcePath[VL_PROJECT_PATH_SIZE];
    uint32_t offset;  // from the start of the applet inside the container
    uint32_t size;
};

// The project's script ranges are the run's one list, ScriptRanges, which
// the error reports read: this member is a view of that list (reading it
// gives the head, assigning to it sets the head), so the record and the
// error reports can never disagree.
struct vlScriptRangeList {
    operator vlScriptRange*() const { return ScriptRanges; }
    vlScriptRange* operator->() const { return ScriptRanges; }
    vlScriptRangeList& operator=(vlScriptRange* head) {
        ScriptRanges = head;
        return *this;
    }
};

struct vlProjectSettings {
    uint8_t* bytecode;
    uint32_t bytecodeSize;
    void* reserved;
    uint32_t reservedSize;
    char infoText[5][VL_INFOTEXT_SIZE];  // title, version, two more, description
    vlPreloadNode* preloadList;
    vlScriptRangeList scriptRanges;
    vlLinkedFile* linkedFiles;
    uint32_t settingsLocked;
    uint32_t desktopDisplay;
    uint32_t displayFlags;
    int32_t screenWidth, screenHeight, depth;  // -1 when not given
    int32_t scaleWidth, scaleHeight;           // 0 not given; -n means n percent
    // Backfill.
    uint32_t backfillKind;  // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
    int32_t backfillStartColor;
    int32_t backfillEndColor;
    int32_t backfillPictureX;
    int32_t backfillPictureY;
    int32_t backfillBrushId;
    uint32_t backfillScalePicture;
    int32_t backfillTransparentColor;
    char backfillBrushFile[1028];
    uint32_t displayMode;  // 0 not given, 1 window, 2 full screen, 5 own screen, 6 fake full screen
    int32_t hideTitleBar;  // -1 when not given
};

// Where the applet starts inside its file (0 for an applet file of its own),
// and whether it is appended to the player program. The start-up and the
// applet reader set them; both are defined with the linked files, which
// read the offset.
extern uint32_t AppletOffset;
extern int AppletAppended;
// Platform wishes: bit 0 SOFTTIMER; the applet's section 32 replaces the
// whole word. Defined with the start-up.
extern uint32_t PlatformFlags;
