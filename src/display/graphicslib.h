// The graphics library: registration of its commands and constants, its
// standing state (the stand-by output record, the draw-tag defaults, the
// mask mode and alpha intensity behind runtime attributes 5 and 7), its
// clean-up, and the helpers GetAttribute and the debug output use.
//
// The commands here are those of the colours, the central blit's refresh
// control, image saving and the draw-tag defaults; pointers, clip regions,
// asynchronous drawing and GetAttribute join the table from their own
// files.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"
#include "vm/auxlib.h"

struct vlState;
struct vlFont;
struct vlLayerState;

extern const vlCommandEntry vlGraphicsCommands[];
extern const vlConstantEntry vlGraphicsConstants[];

// Makes the stand-by output record and the draw-tag defaults, registers
// the commands and constants under "graphics" (the globals table on the
// stack top). 0 or ERR_MEM.
int InitGraphicsLib(vlState* vm);
// Frees the merge buffer and the stand-by record (the image cache is
// freed by its own code). 0.
int CleanupGraphicsLib(vlState* vm);

// Runtime attributes 5 (mask mode) and 7 (alpha intensity): 1 when
// handled. The get hook writes an int32_t through value.
int GraphicsSetAttrHook(vlState* vm, uint32_t tag, intptr_t value);
int GraphicsGetAttrHook(vlState* vm, uint32_t tag, intptr_t value);

// The text library's answer for an attribute of a font (ATTRFONTASCENDER 30
// to ATTRFONTAA 35): the value, or 0 with the name pushed for ATTRFONTNAME.
// NULL until the text library is installed; GetAttribute asks it.
extern int32_t (*FontAttributeHook)(vlState* vm, int32_t attribute, vlFont* font);

// What GetAttribute asks the text library; empty until it is installed
// (no font, no text object: their lookup errors).
struct vlTextAttributeServices {
    // The font of a FONT object: 0, ERR_FINDARRAY or ERR_FINDFONT.
    int (*findFont)(vlObjectId id, vlFont** out);
    // The font and text of a text object's text state: 0 or the lookup's
    // error (ERR_FINDARRAY or ERR_FINDTEXTOBJECT).
    int (*textObject)(vlState* vm, vlObjectId id, vlFont** font, const char** text);
    // The font and text of a TEXTOUT or PRINT layer's state.
    void (*layerText)(const vlLayerState* state, vlFont** font, const char** text);
    // The text style's current font.
    vlFont* (*currentFont)();
};
extern vlTextAttributeServices TextAttributeServices;

// An anim as GetAttribute reports it.
struct vlAnimAttributes {
    int32_t width, height;
    int32_t transparentColour;
    int32_t frames;
    int32_t hasMask, hasAlpha;  // of the first frame
};
// A video as GetAttribute reports it; format stays valid until the next
// command.
struct vlVideoAttributes {
    int32_t width, height;
    int32_t frames;    // of its playback engine
    int32_t duration;
    int32_t position;  // of its playback engine
    const char* format;
    int32_t canSeek;
    int32_t driver;  // VIDDRV_OS 0, VIDDRV_VANTALOOM 1
};
// The anim and video libraries' answers for GetAttribute: 0 or the
// lookup's error. NULL until those libraries exist: no anim (ERR_FINDANIM)
// and no video (ERR_FINDVIDEO) is found, ERR_FINDARRAY for a handle.
extern int (*AnimAttributeHook)(vlState* vm, vlObjectId id, vlAnimAttributes* out);
// The delay of a frame (counted from 0) of an anim the hook above found.
extern int32_t (*AnimFrameDelayHook)(vlState* vm, vlObjectId id, int32_t frame);
extern int (*VideoAttributeHook)(vlState* vm, vlObjectId id, vlVideoAttributes* out);

// GetAttribute(type, object, attribute [, extra]): one property of an
// object, or the count of the objects of a type.
int GetAttributeCmd(vlState* vm);

// The object census, one line per kind ("%-20s%d\n" as the fixed lines),
// then one per plug-in object type. Returns buffer.
char* FormatObjectCensus(char* buffer, size_t size);
