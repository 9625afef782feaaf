// GetAttribute: the graphics library's one generic query. Each object type
// has its own answering function; the dispatch decides counts, plug-in
// types and the count-only types before any lookup.

#include <cstdint>

#include "core/errors.h"
#include "core/fields.h"
#include "core/objects.h"
#include "core/textutil.h"
#include "display/asyncdraw.h"
#include "display/clipregion.h"
#include "display/display.h"
#include "display/graphicslib.h"
#include "display/layer.h"
#include "display/pointer.h"
#include "display/safeblt.h"
#include "events/eventlib.h"
#include "events/intervals.h"
#include "image/bgpic.h"
#include "image/brush.h"
#include "image/layerwalk.h"
#include "image/objectdisplay.h"
#include "image/sprite.h"
#include "libs/doslib.h"
#include "libs/memblock.h"
#include "platform/attrs.h"
#include "platform/displayrec.h"
#include "platform/screen.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Answers a script's question about one object. GetAttributeCmd reads the type and the attribute
// and chooses who answers; the answering function finds the object and pushes the value. It
// returns the number of values pushed, or an error code if the lookup fails or the attribute does
// not belong to the type. Fonts, anims and videos are reached through hook pointers that start out
// null and are tested before use. Display and layer queries also depend on shared state such as
// CurrentDisplay and CurrentBGPic.
int32_t (*FontAttributeHook)(vlState* vm, int32_t attribute, vlFont* font) = nullptr;
// The members are tested one at a time, so they can be filled in separately. Without findFont a
// font query ends in a lookup error; without the others, texts and font names come out empty and
// other font values 0.
vlTextAttributeServices TextAttributeServices = {};
// A nonzero result is passed on as the error code, so an implementation must return 0 once it has
// filled in the structure.
int (*AnimAttributeHook)(vlState* vm, vlObjectId id, vlAnimAttributes* out) = nullptr;
// Takes the frame counted from 0, although scripts count from 1. While it is null, the delay is
// reported as 0.
int32_t (*AnimFrameDelayHook)(vlState* vm, vlObjectId id, int32_t frame) = nullptr;
int (*VideoAttributeHook)(vlState* vm, vlObjectId id, vlVideoAttributes* out) = nullptr;

namespace {

// Attribute numbers (the ATTR constants).
enum : int32_t {
    // These numbers must agree with the ATTR entries of vlGraphicsConstants, because scripts pass
    // those values in. 31, 33 and 34 have no name here but still pass as font attributes through
    // the range test in IsFontAttribute.
    A_WIDTH = 0, A_HEIGHT = 1, A_MAXWIDTH = 2, A_MAXHEIGHT = 3, A_BGPIC = 4, A_TRANSPARENTCOLOR = 5, A_LAYERS = 6,
    A_XPOS = 7, A_YPOS = 8, A_TYPE = 9, A_VISIBLE = 10, A_NUMFRAMES = 11, A_CURFRAME = 12, A_LAYERID = 13,
    A_DURATION = 14, A_PITCH = 15, A_HASMASK = 16, A_HASALPHA = 17, A_POSITION = 18, A_FORMAT = 19, A_BITRATE = 20,
    A_CURSORX = 21, A_CURSORY = 22, A_ONSCREEN = 23, A_BORDERLEFT = 24, A_BORDERTOP = 25, A_BORDERRIGHT = 26,
    A_BORDERBOTTOM = 27, A_HOSTWIDTH = 28, A_HOSTHEIGHT = 29, A_FONTASCENDER = 30, A_FONTNAME = 32, A_FONTAA = 35,
    A_TEXT = 36, A_FRAMEDELAY = 37, A_POINTER = 38, A_CLIPREGION = 39, A_STATE = 40, A_ACTIVE = 41, A_MODE = 42,
    A_SCALEMODE = 43, A_SCALEWIDTH = 44, A_SCALEHEIGHT = 45, A_BORDERLESS = 46, A_FIXED = 47, A_SIZEABLE = 48,
    A_NOHIDE = 49, A_NOMODESWITCH = 50, A_TITLE = 51, A_MARGINLEFT = 52, A_MARGINRIGHT = 53, A_OUTPUTDEVICE = 54,
    A_DOUBLEBUFFER = 55, A_HOSTDEPTH = 56, A_SIZE = 57, A_FUNCTION = 58, A_USERDATA = 59, A_COUNT = 60,
    A_NOCLOSE = 61, A_GROUP = 62, A_MASKMODE = 63, A_ALPHAINTENSITY = 64, A_RAWXPOS = 65, A_RAWYPOS = 66,
    A_RAWWIDTH = 67, A_RAWHEIGHT = 68, A_LAYERSON = 69, A_ORIENTATION = 70, A_KEYBOARD = 71, A_CANSEEK = 72,
    A_HARDWARE = 73, A_ZPOS = 74, A_DRIVER = 75, A_PUBSCREEN = 76, A_DENSITY = 77, A_XDPI = 78, A_YDPI = 79,
    A_NUMSUBSONGS = 80, A_CURSUBSONG = 81,
};

// The last type number the built-in libraries use.
constexpr int32_t kLastBuiltinType = 56;

// Narrows to 32 bits before converting to the script's number type, so 4294967295 comes out as -1.
// The 64-bit parameter lets callers subtract two 32-bit values without overflow. The 1 returned is
// the count of values pushed, which callers hand on as their own result.
int Push(vlState* vm, int64_t value) {
    vmPushNumber(vm, double(int32_t(value)));
    return 1;
}

int PushFlag(vlState* vm, bool flag) { return Push(vm, flag ? 1 : 0); }

int PushText(vlState* vm, const char* text) {
    vmPushString(vm, text != nullptr ? text : "");
    return 1;
}

int PushId(vlState* vm, const vlObjectHeader* object) {
    PushObjectId(vm, {object->number, object->handle});
    return 1;
}

bool IsFontAttribute(int32_t attribute) { return attribute >= A_FONTASCENDER && attribute <= A_FONTAA; }

// ATTRFONTASCENDER to ATTRFONTAA of a font; the name is a string.
int PushFontAttribute(vlState* vm, int32_t attribute, vlFont* font) {
    if (FontAttributeHook == nullptr || font == nullptr) {
        return attribute == A_FONTNAME ? PushText(vm, "") : Push(vm, 0);
    }
    // For the name the hook must push the string itself, since its result is dropped and only the
    // count 1 is returned. For the other attributes it must push nothing, as its result is pushed
    // below.
    const int32_t value = FontAttributeHook(vm, attribute, font);
    return attribute == A_FONTNAME ? 1 : Push(vm, value);
}

// A registry reference's value; 0 for none.
int PushReference(vlState* vm, int32_t reference) {
    // -1 is the mark for no reference; other numbers are looked up in the registry.
    if (reference == -1) return Push(vm, 0);
    vmRawGetI(vm, VL_REGISTRYINDEX, reference);
    return 1;
}

// Types without a table of their own: counts, else the plug-in hook.
int PluginTypeAttribute(vlState* vm, int32_t type, int32_t attribute, vlObjectId id) {
    // Counts are answered here for numbers up to the last registered plug-in type. With 2 plug-in
    // types the limit is 56 + 2 = 58, so a count for type 59 goes to the hook like the other
    // attributes.
    if (attribute == A_COUNT && type <= kLastBuiltinType + GetPluginTypeCount()) {
        return Push(vm, CountObjectsOfType(uint32_t(type)));
    }
    return CallPluginTypeHook(vm, uint32_t(type), attribute, &id);
}

// Takes the place of a lookup when the hook that would do it is not installed, so the object is
// reported as not found. A plain number is stored as the error argument and gets the caller's own
// code; an id with a handle does not.
int LookupError(vlObjectId id, int notFound) {
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return notFound;
}

int DisplayAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlDisplay* d = CurrentDisplay;
    // Number 0 without a handle means the current display and skips the lookup. If there is no
    // current display, the id goes to FindDisplay as it is, and an error from there ends the
    // query.
    if (id.number != 0 || id.handle != nullptr || d == nullptr) {
        if (const int err = FindDisplay(id, &d); err != 0) return err;
    }
    const vlBGPic* bgpic = d->bgpic;
    switch (attribute) {
        case A_WIDTH: return Push(vm, bgpic != nullptr ? bgpic->secondWidth : 0);
        case A_HEIGHT: return Push(vm, bgpic != nullptr ? bgpic->secondHeight : 0);
        // The borders are taken off the screen size: a screen 1920 wide with a borderWidth of 8
        // gives 1912.
        case A_MAXWIDTH: return Push(vm, int64_t{GetPlatformAttr(d, PATTR_SCREEN_WIDTH)} - d->borderWidth);
        case A_MAXHEIGHT: return Push(vm, int64_t{GetPlatformAttr(d, PATTR_SCREEN_HEIGHT)} - d->borderHeight);
        case A_BGPIC:
            if (bgpic == nullptr) return Push(vm, 0);
            return PushId(vm, bgpic);
        case A_LAYERS: return Push(vm, bgpic != nullptr ? CountLayers(d->bgpic) : 0);
        case A_XPOS: return Push(vm, d->x);
        case A_YPOS: return Push(vm, d->y);
        case A_CURSORX: return Push(vm, d->cursorX);
        case A_CURSORY: return Push(vm, d->cursorY);
        case A_BORDERLEFT: return Push(vm, d->borderLeft);
        case A_BORDERTOP: return Push(vm, d->borderTop);
        // borderWidth holds both sides together, so the right border is what remains after the
        // left: 10 in total with 4 on the left gives 6.
        case A_BORDERRIGHT: return Push(vm, int64_t{d->borderWidth} - d->borderLeft);
        case A_BORDERBOTTOM: return Push(vm, int64_t{d->borderHeight} - d->borderTop);
        case A_HOSTWIDTH: return Push(vm, GetPlatformAttr(d, PATTR_SCREEN_WIDTH));
        case A_HOSTHEIGHT: return Push(vm, GetPlatformAttr(d, PATTR_SCREEN_HEIGHT));
        case A_POINTER:
            if (d->pointer == nullptr) return Push(vm, -1);
            return PushId(vm, d->pointer);
        case A_STATE: return Push(vm, d->state);
        case A_ACTIVE: return Push(vm, d->active);
        case A_MODE: return Push(vm, OwnScreenOpen != 0 ? 2 : 1);
        // autoScale wins when both are set; layerScale alone gives 2 and neither gives 0.
        case A_SCALEMODE: return Push(vm, d->autoScale != 0 ? 1 : d->layerScale != 0 ? 2 : 0);
        // A scale size of 0 means unset, and the display's own size is given instead. Width and
        // height are tested separately.
        case A_SCALEWIDTH: return Push(vm, d->scaleWidth != 0 ? d->scaleWidth : d->width);
        case A_SCALEHEIGHT: return Push(vm, d->scaleHeight != 0 ? d->scaleHeight : d->height);
        case A_BORDERLESS: return PushFlag(vm, (d->flags & 1) != 0);
        case A_FIXED: return PushFlag(vm, (d->flags & 4) != 0);
        case A_SIZEABLE: return PushFlag(vm, (d->flags & 2) != 0);
        case A_NOHIDE: return PushFlag(vm, (d->flags & 32) != 0);
        case A_NOMODESWITCH: return PushFlag(vm, (d->flags & 8) != 0);
        case A_NOCLOSE: return PushFlag(vm, (d->flags & 16384) != 0);
        case A_TITLE: return PushText(vm, d->title);
        case A_MARGINLEFT: return Push(vm, d->leftMargin);
        case A_MARGINRIGHT: return Push(vm, d->rightMargin);
        case A_OUTPUTDEVICE: {
            // Double buffering is tested first and overrides outputKind. Each path of this case
            // pushes three values, a type, an id and a third number, and returns 1 + 2 = 3; a path
            // that pushes another number of values must change that sum.
            if (d->doubleBuffer != 0) {
                Push(vm, VL_OBJ_DOUBLEBUFFER);
                Push(vm, 0);
                return Push(vm, 0) + 2;
            }
            const int32_t kind = d->outputKind;
            // For a background picture the id is that of CurrentBGPic; for brush, mask and alpha
            // output the type and id come from the selection recorded in it. With no CurrentBGPic
            // an empty id is pushed.
            if (kind == VL_OUTPUT_BGPIC || kind == VL_OUTPUT_BRUSH || kind == VL_OUTPUT_MASK || kind == VL_OUTPUT_ALPHA) {
                const vlBGPic* current = CurrentBGPic;
                if (kind == VL_OUTPUT_BGPIC) {
                    Push(vm, VL_OUTPUT_BGPIC);
                    PushObjectId(vm, current != nullptr ? vlObjectId{current->number, current->handle} : vlObjectId{});
                } else {
                    Push(vm, current != nullptr ? current->selectedType : 0);
                    PushObjectId(vm, current != nullptr ? current->selectedObject : vlObjectId{});
                }
                return Push(vm, kind == VL_OUTPUT_BGPIC ? 0 : kind) + 2;
            }
            Push(vm, VL_OUTPUT_DISPLAY);
            PushId(vm, d);
            return Push(vm, 0) + 2;
        }
        // A parked double buffer counts as well, so this can be 1 while the output device query
        // above does not report a double buffer.
        case A_DOUBLEBUFFER: return PushFlag(vm, d->doubleBuffer != 0 || d->parkedDoubleBuffer != 0);
        case A_HOSTDEPTH: return Push(vm, GetPlatformAttr(d, PATTR_SCREEN_DEPTH));
        case A_MASKMODE: return Push(vm, MaskMode);
        case A_ALPHAINTENSITY: return Push(vm, AlphaIntensity);
        case A_LAYERSON: return Push(vm, d->layersOn);
        case A_ORIENTATION: return Push(vm, d->orientation);
        // Nothing sets the keyboard value, the density and the dots per inch.
        case A_KEYBOARD: case A_DENSITY: return Push(vm, 0);
        case A_XDPI: case A_YDPI: vmPushNumber(vm, 0.0); return 1;
        case A_PUBSCREEN: return PushText(vm, GetDisplayPubScreenName(d));
        default:
            if (IsFontAttribute(attribute)) {
                return PushFontAttribute(vm, attribute,
                                         TextAttributeServices.currentFont ? TextAttributeServices.currentFont() : nullptr);
            }
            return ERR_UNKNOWNATTR;
    }
}

int BGPicAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlBGPic* b = nullptr;
    if (const int err = FindBGPic(vm, id, &b, 0); err != 0) return err;
    switch (attribute) {
        case A_WIDTH: return Push(vm, b->secondWidth);
        case A_HEIGHT: return Push(vm, b->secondHeight);
        case A_TRANSPARENTCOLOR: return Push(vm, b->keyColor);
        case A_LAYERS: return Push(vm, CountLayers(b));
        case A_TYPE: return Push(vm, b->kind);
        case A_HASMASK: return PushFlag(vm, b->second.mask != nullptr);
        case A_HASALPHA: return PushFlag(vm, b->second.alpha != nullptr);
        case A_CLIPREGION:
            if (b->clipRegion == nullptr) return Push(vm, -1);
            return PushId(vm, b->clipRegion);
        default: return ERR_UNKNOWNATTR;
    }
}

int BrushAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlBrush* b = nullptr;
    if (const int err = FindBrush(vm, id, &b, VL_FINDBRUSH_HARDWARE); err != 0) return err;
    switch (attribute) {
        case A_WIDTH: return Push(vm, b->width);
        case A_HEIGHT: return Push(vm, b->height);
        case A_TRANSPARENTCOLOR: return Push(vm, b->keyColor);
        case A_TYPE: return Push(vm, b->imageType);
        // A hardware brush describes its planes in the bits of embeddedPlanes, bit 0 for the mask
        // and bit 1 for alpha, so 3 means both. For other brushes the plane pointers decide.
        case A_HASMASK: return PushFlag(vm, b->hardware ? (b->embeddedPlanes & 1) != 0 : b->mask != nullptr);
        case A_HASALPHA: return PushFlag(vm, b->hardware ? (b->embeddedPlanes & 2) != 0 : b->alpha != nullptr);
        case A_HARDWARE: return Push(vm, b->hardware);
        default: return ERR_UNKNOWNATTR;
    }
}

// The hook finds the anim and fills one structure in a single call. A missing anim is therefore
// reported even when the attribute is unknown as well.
int AnimAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlAnimAttributes a{};
    if (AnimAttributeHook == nullptr) return LookupError(id, ERR_FINDANIM);
    if (const int err = AnimAttributeHook(vm, id, &a); err != 0) return err;
    switch (attribute) {
        case A_WIDTH: return Push(vm, a.width);
        case A_HEIGHT: return Push(vm, a.height);
        case A_TRANSPARENTCOLOR: return Push(vm, a.transparentColour);
        case A_NUMFRAMES: return Push(vm, a.frames);
        case A_HASMASK: return PushFlag(vm, a.hasMask != 0);
        case A_HASALPHA: return PushFlag(vm, a.hasAlpha != 0);
        case A_FRAMEDELAY: {
            const int32_t frame = TruncInt32NaNMin(CheckNumber(vm, 4));
            // Scripts count frames from 1 and the hook counts from 0: with 10 frames, 1 to 10 are
            // accepted and 0 to 9 passed on.
            if (frame < 1 || frame > a.frames) return ERR_ANIMFRAME;
            return Push(vm, AnimFrameDelayHook != nullptr ? AnimFrameDelayHook(vm, id, frame - 1) : 0);
        }
        default: return ERR_UNKNOWNATTR;
    }
}

int SpriteAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlSprite* s = nullptr;
    if (const int err = FindSprite(id, &s, 0); err != 0) return err;
    vlScreenSprite* node = nullptr;
    switch (attribute) {
        case A_WIDTH: return Push(vm, s->width);
        case A_HEIGHT: return Push(vm, s->height);
        case A_TRANSPARENTCOLOR: return Push(vm, s->transparentColour);
        case A_NUMFRAMES: return Push(vm, s->frameCount);
        case A_XPOS: case A_YPOS: case A_CURFRAME:
            // Position and current frame belong to the on-screen node, so a sprite without one
            // gives an error here. A script can ask for ATTRONSCREEN first.
            if (const int err = FindScreenSprite(id, &node); err != 0) return err;
            return Push(vm, attribute == A_XPOS ? node->x : attribute == A_YPOS ? node->y : node->frame);
        case A_HASMASK: case A_HASALPHA: {
            vlPlane* mask = nullptr;
            vlPlane* alpha = nullptr;
            // Only frame 0 is examined; later frames have no say in the answer.
            GetSpriteFrame(s, 0, nullptr, &mask, &alpha);
            return PushFlag(vm, (attribute == A_HASMASK ? static_cast<void*>(mask) : alpha) != nullptr);
        }
        // Here a failed lookup is the answer and not an error: a nonzero result pushes 0.
        case A_ONSCREEN: return PushFlag(vm, FindScreenSprite(id, &node) == 0);
        default: return ERR_UNKNOWNATTR;
    }
}

int TextObjectAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlTextObjectImage image{};
    // The image lookup also serves as the existence check for the font and text queries, so it
    // runs before the attribute is examined.
    if (const int err = FindTextObjectImage(vm, id, 0, &image); err != 0) return err;
    if (attribute == A_WIDTH) return Push(vm, image.width);
    if (attribute == A_HEIGHT) return Push(vm, image.height);
    if (!IsFontAttribute(attribute) && attribute != A_TEXT) return ERR_UNKNOWNATTR;
    vlFont* font = nullptr;
    const char* text = nullptr;
    if (TextAttributeServices.textObject != nullptr) {
        if (const int err = TextAttributeServices.textObject(vm, id, &font, &text); err != 0) return err;
    }
    return attribute == A_TEXT ? PushText(vm, text) : PushFontAttribute(vm, attribute, font);
}

int FontAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlFont* font = nullptr;
    if (TextAttributeServices.findFont == nullptr) return LookupError(id, ERR_FINDFONT);
    if (const int err = TextAttributeServices.findFont(id, &font); err != 0) return err;
    if (!IsFontAttribute(attribute)) return ERR_UNKNOWNATTR;
    return PushFontAttribute(vm, attribute, font);
}

int VideoAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlVideoAttributes v{};
    if (VideoAttributeHook == nullptr) return LookupError(id, ERR_FINDVIDEO);
    if (const int err = VideoAttributeHook(vm, id, &v); err != 0) return err;
    switch (attribute) {
        case A_WIDTH: return Push(vm, v.width);
        case A_HEIGHT: return Push(vm, v.height);
        case A_NUMFRAMES: return Push(vm, v.frames);
        case A_DURATION: return Push(vm, v.duration);
        case A_POSITION: return Push(vm, v.position);
        case A_FORMAT: return PushText(vm, v.format);
        case A_CANSEEK: return Push(vm, v.canSeek);
        case A_DRIVER: return Push(vm, v.driver);
        default: return ERR_UNKNOWNATTR;
    }
}

// The runtime attribute tag that answers an attribute of a sample or a
// music; 0 for none.
int32_t SoundTag(bool music, int32_t attribute) {
    // A row gives one tag per object kind, and 0 marks an attribute that kind does not have.
    // A_BITRATE is 20 for a music and 0 for a sample; A_NUMFRAMES is 25 for a sample and 0 for a
    // music.
    struct Row {
        int32_t attribute, sample, music;
    };
    static constexpr Row kRows[] = {
        {A_TYPE, 8, 22},          {A_NUMFRAMES, 25, 0},  {A_DURATION, 9, 15}, {A_PITCH, 10, 21},
        {A_POSITION, 17, 16},     {A_FORMAT, 0, 18},     {A_BITRATE, 0, 20},  {A_CANSEEK, 0, 26},
        {A_NUMSUBSONGS, 0, 27},   {A_CURSUBSONG, 0, 28},
    };
    for (const Row& r : kRows) {
        if (r.attribute == attribute) return music ? r.music : r.sample;
    }
    return 0;
}

// Samples and musics are answered by the sound library through the runtime
// attribute query, which writes its answer over the id pair.
int SoundAttribute(vlState* vm, vlObjectId id, int32_t attribute, bool music) {
    const int notFound = music ? ERR_FINDMUSIC : ERR_FINDSAMPLE;
    const int32_t tag = SoundTag(music, attribute);
    vlAttrObjectRecord record{};
    // The id must be in place before the query: the same record carries the question in and the
    // answer out, so the id cannot be relied on afterwards.
    record.id = id;
    // The get hooks take the record where other tags take a uint32_t.
    auto* answer = reinterpret_cast<uint32_t*>(&record);
    if (tag == 0) {
        // An attribute the type does not list: a query that only finds the
        // object (its type) tells a missing object from an unknown
        // attribute.
        return GetRuntimeAttrs(nullptr, music ? 22 : 8, answer, 0) == 0 ? notFound : ERR_UNKNOWNATTR;
    }
    if (GetRuntimeAttrs(nullptr, tag, answer, 0) == 0) return notFound;
    // A music's format comes back as the address of a text in the second word, so it must leave
    // before the first word is pushed as a number.
    if (music && attribute == A_FORMAT) return PushText(vm, reinterpret_cast<const char*>(record.words[1]));
    Push(vm, record.words[0]);
    // A sample's position is the one sound answer made of two values: the first word is already
    // pushed, the second follows, and 1 + 1 = 2 is returned.
    if (!music && attribute == A_POSITION) return Push(vm, record.words[1]) + 1;
    return 1;
}

int LayerAttribute(vlState* vm, int32_t attribute) {
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return ERR_NOLAYERS;
    const int32_t kind = d->outputKind;
    // While output goes to a brush, mask or alpha channel, the display's saved layer switch and
    // its own picture are used; otherwise the live switch and CurrentBGPic. One flag decides both,
    // so that switch and picture belong together.
    const bool selection = kind == VL_OUTPUT_BRUSH || kind == VL_OUTPUT_MASK || kind == VL_OUTPUT_ALPHA;
    if ((selection ? d->savedLayersOn : d->layersOn) == 0) return ERR_NOLAYERS;
    vlBGPic* bgpic = selection ? d->bgpic : CurrentBGPic;
    if (bgpic == nullptr) return ERR_NOLAYERS;
    vlLayer* layer = nullptr;
    // Argument 2 is read here and not by the dispatch. The position found with the layer later
    // answers both A_LAYERID and A_ZPOS.
    const int32_t position = GetLayerArgAndLayer(vm, 2, bgpic, &layer);
    if (layer == nullptr) return ERR_LAYERRANGE;
    // Two states of the layer are read: plain sizes and positions come from the requested values
    // in oldState, while the raw attributes and the anim frame data come from front.
    const vlLayerState* old = layer->oldState;
    const vlLayerState* front = layer->front;
    const bool anim = layer->type == VL_OBJ_ANIM;
    const bool text = layer->type == VL_OBJ_TEXTOUT || layer->type == VL_OBJ_PRINT;
    switch (attribute) {
        case A_WIDTH: return Push(vm, old->requestedWidth);
        case A_HEIGHT: return Push(vm, old->requestedHeight);
        case A_LAYERS: return Push(vm, CountBGPicLayers());
        case A_XPOS: return Push(vm, old->requestedX);
        case A_YPOS: return Push(vm, old->requestedY);
        case A_TYPE: return Push(vm, layer->type);
        case A_VISIBLE: return PushFlag(vm, layer->hidden == 0);
        case A_NUMFRAMES: return anim ? Push(vm, front->frameCount) : ERR_NOANMLAYER;
        case A_CURFRAME: return anim ? Push(vm, front->frame) : ERR_NOANMLAYER;
        case A_FRAMEDELAY: return anim ? Push(vm, front->frameDelay) : ERR_NOANMLAYER;
        case A_LAYERID: case A_ZPOS: return Push(vm, position);
        case A_GROUP: return PushText(vm, layer->groupName);
        case A_RAWXPOS: return Push(vm, front->shownX);
        case A_RAWYPOS: return Push(vm, front->shownY);
        case A_RAWWIDTH: return Push(vm, front->shownWidth);
        case A_RAWHEIGHT: return Push(vm, front->shownHeight);
        default: break;
    }
    // Unknown attributes are sorted out before the type test, so ERR_NOTXTLAYER is returned just
    // for text and font attributes on a layer of another type.
    if (!IsFontAttribute(attribute) && attribute != A_TEXT) return ERR_UNKNOWNATTR;
    if (!text) return ERR_NOTXTLAYER;
    vlFont* font = nullptr;
    const char* string = nullptr;
    if (TextAttributeServices.layerText != nullptr) TextAttributeServices.layerText(old, &font, &string);
    return attribute == A_TEXT ? PushText(vm, string) : PushFontAttribute(vm, attribute, font);
}

int ClipRegionAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlClipRegion* r = nullptr;
    if (const int err = FindClipRegion(id, &r, 0); err != 0) return err;
    switch (attribute) {
        case A_WIDTH: return Push(vm, r->width);
        case A_HEIGHT: return Push(vm, r->height);
        case A_XPOS: return Push(vm, r->x);
        case A_YPOS: return Push(vm, r->y);
        default: return ERR_UNKNOWNATTR;
    }
}

int PointerAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlPointer* p = nullptr;
    if (const int err = FindPointer(id, &p); err != 0) return err;
    switch (attribute) {
        case A_WIDTH: return Push(vm, p->width);
        case A_HEIGHT: return Push(vm, p->height);
        case A_TYPE: return Push(vm, p->kind);
        default: return ERR_UNKNOWNATTR;
    }
}

int AsyncDrawAttribute(vlState* vm, vlObjectId id, int32_t attribute) {
    vlAsyncDraw* job = nullptr;
    if (const int err = FindAsyncDraw(id, &job); err != 0) return err;
    switch (attribute) {
        case A_TYPE: return Push(vm, job->kind);
        case A_NUMFRAMES: case A_CURFRAME:
            // A job without a control function cannot be asked about its frames, and -1 stands for
            // that. Otherwise the function answers and gets the job's user value back.
            if (job->control == nullptr) return Push(vm, -1);
            return Push(vm, job->control(attribute == A_NUMFRAMES ? ADC_FRAMECOUNT : ADC_CURRENTFRAME, nullptr,
                                         job->user));
        default: return ERR_UNKNOWNATTR;
    }
}

// Intervals and timeouts share one record type, so a single function serves both and the flag
// selects where to search.
int TimerAttribute(vlState* vm, vlObjectId id, int32_t attribute, bool interval) {
    vlIntervalRecord* r = nullptr;
    if (const int err = interval ? FindInterval(id, &r) : FindTimeout(id, &r); err != 0) return err;
    switch (attribute) {
        case A_DURATION: return Push(vm, r->period);
        case A_FUNCTION: return PushReference(vm, r->function);
        case A_USERDATA: return PushReference(vm, r->userData);
        default: return ERR_UNKNOWNATTR;
    }
}

int EventHandlerAttribute(vlState* vm, int32_t attribute) {
    const char* name = CheckString(vm, 2, nullptr);
    const vlHandlerSlot* slot = nullptr;
    // The name table lists the display slots first and the global handlers after them, so index
    // VL_DISPLAY_SLOT_COUNT becomes global slot 0. The loop ends once slot is set.
    for (int i = 0; i < VL_DISPLAY_SLOT_COUNT + VL_GLOBAL_HANDLER_COUNT && slot == nullptr; i++) {
        if (Stricmp(HandlerNameTable[i], name) != 0) continue;
        if (i >= VL_DISPLAY_SLOT_COUNT) {
            slot = &GlobalHandlerSlots[i - VL_DISPLAY_SLOT_COUNT];
        } else if (CurrentDisplay != nullptr) {
            slot = &CurrentDisplay->handlers[i];
        } else {
            // A display handler has no slot to read without a current display. Leaving slot null
            // makes it end in the same error as an unknown name.
            break;
        }
    }
    if (slot == nullptr) {
        SetErrorString(name);
        return ERR_UNKNOWNTAG;
    }
    switch (attribute) {
        case A_FUNCTION: return PushReference(vm, slot->function);
        case A_USERDATA: return PushReference(vm, slot->userData);
        default: return ERR_UNKNOWNATTR;
    }
}

}  // namespace

// Chooses in stages, and the order matters: types whose argument 2 is no object id, then types
// answered at once, then counts, then the answering functions. The types left over are handled in
// place at the end.
int GetAttributeCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const int32_t type = TruncInt32NaNMin(CheckNumber(vm, 1));
    const int32_t attribute = TruncInt32NaNMin(CheckNumber(vm, 3));
    // Layers and event handlers read argument 2 in their own way, as a layer or a handler name, so
    // they must leave before GetObjectIdArg treats it as an id.
    if (type == VL_OBJ_LAYER) return LayerAttribute(vm, attribute);
    if (type == VL_OBJ_EVENTHANDLER) return EventHandlerAttribute(vm, attribute);
    const vlObjectId id = GetObjectIdArg(vm, 2);
    switch (type) {
        case VL_OBJ_INTERVAL: return TimerAttribute(vm, id, attribute, true);
        case VL_OBJ_TIMEOUT: return TimerAttribute(vm, id, attribute, false);
        case VL_OBJ_DIRECTORY: case VL_OBJ_VECTORPATH: case VL_OBJ_MOVELIST: case VL_OBJ_ANIMSTREAM:
        case VL_OBJ_TIMER: case VL_OBJ_CLIENT: case VL_OBJ_SERVER: case VL_OBJ_UDPOBJECT:
            return attribute == A_COUNT ? Push(vm, CountObjectsOfType(uint32_t(type))) : ERR_UNKNOWNATTR;
        default: break;
    }
    int (*answer)(vlState*, vlObjectId, int32_t) = nullptr;
    switch (type) {
        case VL_OBJ_DISPLAY: answer = DisplayAttribute; break;
        case VL_OBJ_BGPIC: answer = BGPicAttribute; break;
        case VL_OBJ_BRUSH: answer = BrushAttribute; break;
        case VL_OBJ_ANIM: answer = AnimAttribute; break;
        case VL_OBJ_SPRITE: answer = SpriteAttribute; break;
        case VL_OBJ_TEXTOBJECT: answer = TextObjectAttribute; break;
        case VL_OBJ_FONT: answer = FontAttribute; break;
        case VL_OBJ_VIDEO: answer = VideoAttribute; break;
        case VL_OBJ_CLIPREGION: answer = ClipRegionAttribute; break;
        case VL_OBJ_POINTER: answer = PointerAttribute; break;
        case VL_OBJ_ASYNCDRAW: answer = AsyncDrawAttribute; break;
        // Listed to keep them out of the default branch, which is for plug-in types. answer stays
        // null, and the code after the count test deals with them.
        case VL_OBJ_SAMPLE: case VL_OBJ_MUSIC: case VL_OBJ_MEMORY: case VL_OBJ_FILE: break;
        default: return PluginTypeAttribute(vm, type, attribute, id);
    }
    // A count concerns the type and not one object, so the id need not name anything. The
    // answering functions need no case for A_COUNT.
    if (attribute == A_COUNT) return Push(vm, CountObjectsOfType(uint32_t(type)));
    if (answer != nullptr) return answer(vm, id, attribute);
    if (type == VL_OBJ_SAMPLE || type == VL_OBJ_MUSIC) return SoundAttribute(vm, id, attribute, type == VL_OBJ_MUSIC);
    if (type == VL_OBJ_MEMORY) {
        vlMemBlock* block = nullptr;
        if (const int err = FindMemBlock(&id, &block); err != 0) return err;
        return attribute == A_SIZE ? Push(vm, block->size) : ERR_UNKNOWNATTR;
    }
    vlFileRecord* file = nullptr;
    if (const int err = FindFile(&id, &file); err != 0) return err;
    return attribute == A_MODE ? Push(vm, file->mode) : ERR_UNKNOWNATTR;
}
