// The text library's registration, the global text style and the style,
// measuring and geometry commands.

#include "text/textlib.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/objects.h"
#include "core/textstate.h"
#include "display/graphicslib.h"
#include "display/layer.h"
#include "pixel/drawstyle.h"
#include "libs/strlib.h"
#include "platform/displayrec.h"
#include "platform/position.h"
#include "platform/requester.h"
#include "text/fontcache.h"
#include "text/lineinput.h"
#include "text/textlayers.h"
#include "text/textlayout.h"
#include "text/textobject.h"
#include "text/textoutput.h"
#include "text/textrender.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

// Holds the one text style and the default encoding that text commands start from, and registers
// the script commands and constants that read or change them. InitTextLib resets the style and
// then puts the default font into it; FreeTextData clears that font pointer again at shut-down.
// The style commands write to the shared state, the measuring commands read it through MeasureArg,
// and the geometry commands change the cursor, margins and tab stops of the current display
// instead. InstallTextLib hands function pointers to other libraries, so that they can ask about
// fonts and texts.
vlTextState TextState{};
int32_t DefaultEncoding = ENCODING_ISO8859_1;

// The list requester lays its window out in the default font, the font
// the screen's windows use.
bool MeasureInDefaultFont(const char* text, size_t length, int32_t* width, int32_t* height) {
    // Without a default font the result is false and width and height are left as the caller had
    // them.
    vlFont* font = DefaultFont();
    if (font == nullptr) return false;
    // Just the width comes from the measured text. The height is the font's own, so rows come out
    // equally tall whatever letters they hold.
    vlTextExtent extent{};
    // The length is capped before the cast, because a size_t above INT32_MAX would turn into a
    // wrong or negative count.
    MeasureText(font, text, int32_t(std::min<size_t>(length, INT32_MAX)), TEXTSTYLE_NORMAL, ENCODING_ISO8859_1,
                &extent);
    *width = extent.width;
    *height = font->height;
    return true;
}

void SetDefaultTextState() {
    // This also clears the font pointer, so a caller has to set the font afterwards, as
    // InitTextLib does.
    TextState = vlTextState{};
    TextState.style = TEXTSTYLE_NORMAL;
    TextState.color = 0xFFFFFF;
    TextState.shadowColor = 0;
    TextState.edgeColor = 0x0093DD;
    TextState.shadowDistance = 4;
    TextState.shadowDirection = SHDWSOUTHEAST;
    TextState.edgeSize = 2;
}

// The encoding argument at index (default: the default encoding): 0 or 1.
int EncodingArg(vlState* vm, int index, int32_t* out) {
    // The default goes through the same check below as an argument does. An optional encoding has
    // to be the last argument, since its presence is told from the stack height.
    const int32_t e = vmGetTop(vm) >= index ? CheckInteger(vm, index) : DefaultEncoding;
    if (e != ENCODING_ISO8859_1 && e != ENCODING_UTF8) return ERR_WRONGUSAGE;
    *out = e;
    return 0;
}

// Shared front end of TextWidth and TextExtent: text at argument 1, optional encoding at 2,
// measured in the global style.
int MeasureArg(vlState* vm, vlTextExtent* extent) {
    CheckArgs(vm, 1, 2);
    size_t length = 0;
    const char* text = CheckString(vm, 1, &length);
    int32_t encoding = 0;
    if (const int err = EncodingArg(vm, 2, &encoding); err != 0) return err;
    *extent = vlTextExtent{};
    // An empty text is a valid question: the extent stays all zero and no font is needed.
    if (length == 0) return 0;
    // The length is saturated rather than cut to 32 bits, so a huge string cannot become a
    // negative length.
    return MeasureStyledText(text, SaturateInt32(int64_t(length)), encoding, extent, &TextState);
}

}  // namespace

// Hands out the live style, not a copy: a write through this pointer changes what later text
// commands use. Text that must keep its look copies the struct, as CreateTextObjectCmd does.
vlTextState* GetTextState() { return &TextState; }
// NULL before InitTextLib has set the font and after FreeTextData.
vlFont* GetCurrentFont() { return TextState.font; }
int32_t GetDefaultEncoding() { return DefaultEncoding; }

// ---------------------------------------------------------------------------
// Style and measuring

int SetFontColorCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    TextState.color = TruncUInt32View(CheckNumber(vm, 1));
    return 0;
}

int SetFontStyleCmd(vlState* vm) {
    CheckArgs(vm, 1, 4);
    const int n = vmGetTop(vm);
    const uint32_t style = TruncUInt32View(CheckNumber(vm, 1));
    // The NORMAL bit wins over other bits given with it. It drops the style bits but keeps the
    // shadow and edge settings, so a later SHADOW without arguments uses the earlier colour and
    // distance.
    if (style & TEXTSTYLE_NORMAL) {
        TextState.style = TEXTSTYLE_NORMAL;
    } else {
        // The comparison is for equality, not for the bit: extra arguments belong to SHADOW or
        // EDGE given alone. BOLD|SHADOW (2 + 32 = 34) with a colour ends in ERR_TOOMANYARGS.
        if (style == TEXTSTYLE_SHADOW) {
            if (n >= 2) TextState.shadowColor = TruncUInt32View(CheckNumber(vm, 2));
            if (n >= 3) TextState.shadowDistance = CheckInteger(vm, 3);
            if (n >= 4) TextState.shadowDirection = TruncUInt32View(CheckNumber(vm, 4));
        } else if (style == TEXTSTYLE_EDGE) {
            if (n == 2 || n == 3) TextState.edgeColor = TruncUInt32View(CheckNumber(vm, 2));
            if (n == 3) TextState.edgeSize = CheckInteger(vm, 3);
        } else if (n > 1) {
            // Returned before the style is touched, so a refused call leaves it as it was.
            return ERR_TOOMANYARGS;
        }
        // Styles add up over calls: BOLD (2) followed by ITALIC (4) leaves both bits set, until a
        // call with NORMAL resets them.
        TextState.style |= style;
    }
    // Distance and size were stored as the script gave them, so the limiting happens here, on both
    // paths, before text is drawn or measured with them.
    ClampTextSpacing(&TextState);
    return 0;
}

int TextWidthCmd(vlState* vm) {
    vlTextExtent e;
    if (const int err = MeasureArg(vm, &e); err != 0) return err;
    vmPushNumber(vm, e.width);
    return 1;
}

int TextExtentCmd(vlState* vm) {
    vlTextExtent e;
    if (const int err = MeasureArg(vm, &e); err != 0) return err;
    vmNewTable(vm);
    // The four bounds take in the grow amounts, while width and height below are passed on without
    // them. maxx - minx can therefore differ from width.
    SetTableIntField(vm, "minx", e.minX + e.growLeft);
    SetTableIntField(vm, "maxx", e.maxX + e.growRight);
    SetTableIntField(vm, "miny", e.minY + e.growTop);
    SetTableIntField(vm, "maxy", e.maxY + e.growBottom);
    SetTableIntField(vm, "width", e.width);
    SetTableIntField(vm, "height", e.height);
    return 1;
}

int TextHeightCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vmPushNumber(vm, TextState.font != nullptr ? TextState.font->height : 0);
    return 1;
}

int GetKerningPairCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    size_t la = 0, lb = 0;
    const char* a = CheckString(vm, 1, &la);
    const char* b = CheckString(vm, 2, &lb);
    int32_t encoding = 0;
    if (const int err = EncodingArg(vm, 3, &encoding); err != 0) return err;
    // With one side empty there is no pair, so the answer is 0 and the font is not asked.
    if (la == 0 || lb == 0) {
        vmPushNumber(vm, 0);
        return 1;
    }
    char pair[256];
    // The pair buffer holds 255 bytes and the terminator, and the first string has precedence.
    // With lengths 10 and 300, first is 10 and second 245; with a first string of 300 bytes,
    // second is 0.
    const size_t first = la < 255 ? la : 255;
    const size_t second = lb < 255 - first ? lb : 255 - first;
    std::memcpy(pair, a, first);
    std::memcpy(pair + first, b, second);
    pair[first + second] = '\0';
    vmPushNumber(vm, GetFontKerning(TextState.font, pair, TextState.style, encoding));
    return 1;
}

int SetDefaultEncodingCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const int32_t e = CheckInteger(vm, 1);
    // Checked before the store, because EncodingArg refuses a bad default in every command that
    // falls back on it.
    if (e != ENCODING_ISO8859_1 && e != ENCODING_UTF8) return ERR_WRONGUSAGE;
    DefaultEncoding = e;
    return 0;
}

// ---------------------------------------------------------------------------
// Geometry of the current display. Scripts always run with a current
// display; without one these commands have nothing to change.

int AddTabCmd(vlState* vm) {
    // The -1 sets no upper limit: one call may bring many tab stops.
    CheckArgs(vm, 1, -1);
    const int n = vmGetTop(vm);
    vlDisplay* d = CurrentDisplay;
    for (int i = 1; i <= n; i++) {
        const int32_t pos = CheckInteger(vm, i);
        // The argument has been read by now, so a wrong type is reported even when there is no
        // display to change.
        if (d == nullptr) continue;
        if (d->tabCount >= VL_DISPLAY_TABSTOPS) return ERR_INTERNAL;
        // Stops are inserted one by one, so those before a failing argument stay: AddTab(10, -1)
        // returns the error with 10 already in the list.
        if (pos < 0) return ERR_NEGCOORDS;
        // Finds the place that keeps the stops in ascending order, an equal one going after its
        // twin. With 10 and 40 present, 20 gets at = 1 and 40 moves to index 2.
        int32_t at = 0;
        while (at < d->tabCount && d->tabStops[at] <= pos) at++;
        // Runs from the end downwards, so that each stop is copied before its slot is overwritten.
        for (int32_t k = d->tabCount; k > at; k--) d->tabStops[k] = d->tabStops[k - 1];
        d->tabStops[at] = pos;
        d->tabCount++;
    }
    return 0;
}

int ResetTabsCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    // Dropping the count is enough: AddTabCmd looks only at entries below tabCount and overwrites
    // the others.
    if (CurrentDisplay != nullptr) CurrentDisplay->tabCount = 0;
    return 0;
}

int SetMarginsCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    int32_t left = CheckInteger(vm, 1);
    int32_t right = CheckInteger(vm, 2);
    // Tested on the raw values first, so a reversed pair is refused even without a display.
    if (left >= right) return ERR_WRONGUSAGE;
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    if (left < 0) left = 0;
    const int32_t width = CurrentOutputWidth();
    // The right margin is the last usable column: on an output 640 wide, margins of -10 and 1000
    // become 0 and 639.
    if (right >= width) right = width - 1;
    // Clamping can bring the two together (a left margin beyond the
    // output): refused like any other empty range, margins unchanged.
    if (left >= right) return ERR_WRONGUSAGE;
    d->leftMargin = left;
    d->rightMargin = right;
    // The cursor has to lie within the margins, so new margins send it to their left edge and to
    // the top.
    d->cursorX = left;
    d->cursorY = 0;
    return 0;
}

int LocateCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const int32_t x = CheckInteger(vm, 1);
    const int32_t y = CheckInteger(vm, 2);
    // Position constants are refused by value, before the display is looked at, so the result does
    // not depend on one.
    if (x == VL_POS_CENTER || x == VL_POS_LEFT || x == VL_POS_RIGHT) return ERR_NOCOORDCST;
    if (y == VL_POS_CENTER || y == VL_POS_TOP || y == VL_POS_BOTTOM) return ERR_NOCOORDCST;
    vlDisplay* d = CurrentDisplay;
    if (d == nullptr) return 0;
    // An x outside the margins goes to the left margin, not to the nearer one: with margins 20 and
    // 300, x = 310 gives 20. y is taken unchecked.
    d->cursorX = x >= d->leftMargin && x <= d->rightMargin ? x : d->leftMargin;
    d->cursorY = y;
    return 0;
}

// ---------------------------------------------------------------------------
// Tables and registration

const vlCommandEntry vlTextCommands[] = {
    {"SetFont", SetFontCmd},
    {"SetFontColor", SetFontColorCmd},
    {"TextHeight", TextHeightCmd},
    {"TextWidth", TextWidthCmd},
    {"ResetTabs", ResetTabsCmd},
    {"AddTab", AddTabCmd},
    {"Locate", LocateCmd},
    {"SetMargins", SetMarginsCmd},
    {"SetFontStyle", SetFontStyleCmd},
    {"Print", PrintCmd},
    {"NPrint", NPrintCmd},
    {"TextOut", TextOutCmd},
    {"TextExtent", TextExtentCmd},
    {"OpenFont", OpenFontCmd},
    {"CloseFont", CloseFontCmd},
    {"UseFont", UseFontCmd},
    {"GetAvailableFonts", GetAvailableFontsCmd},
    {"FreeGlyphCache", FreeGlyphCacheCmd},
    {"SetDefaultEncoding", SetDefaultEncodingCmd},
    {"AddFontPath", AddFontPathCmd},
    {"GetKerningPair", GetKerningPairCmd},
    {"CreateTextObject", CreateTextObjectCmd},
    {"DisplayTextObject", DisplayTextObjectCmd},
    {"FreeTextObject", FreeTextObjectCmd},
    {"CopyTextObject", CopyTextObjectCmd},
    {"ScaleTextObject", ScaleTextObjectCmd},
    {"RotateTextObject", RotateTextObjectCmd},
    {"InKeyStr", InKeyStrCmd},
    {nullptr, nullptr},
};

// Styles are single bits (1, 2, 4, 8, 16, 32, 64) so that scripts can combine them, and the shadow
// directions count clockwise from north, 0 to 7. Names may share a value, as the DEMIBOLD and
// SEMIBOLD weights do. The entry with the null name ends the table and must stay last.
const vlConstantEntry vlTextConstants[] = {
    {"NORMAL", nullptr, 1},
    {"BOLD", nullptr, 2},
    {"ITALIC", nullptr, 4},
    {"UNDERLINED", nullptr, 8},
    {"ALL", nullptr, 0},
    {"ALPHANUMERICAL", nullptr, 1},
    {"NUMERICAL", nullptr, 3},
    {"ALPHABETICAL", nullptr, 2},
    {"HEXNUMERICAL", nullptr, 4},
    {"ANTIALIAS", nullptr, 16},
    {"SHADOW", nullptr, 32},
    {"EDGE", nullptr, 64},
    {"SHDWNORTH", nullptr, 0},
    {"SHDWNORTHEAST", nullptr, 1},
    {"SHDWEAST", nullptr, 2},
    {"SHDWSOUTHEAST", nullptr, 3},
    {"SHDWSOUTH", nullptr, 4},
    {"SHDWSOUTHWEST", nullptr, 5},
    {"SHDWWEST", nullptr, 6},
    {"SHDWNORTHWEST", nullptr, 7},
    {"BITMAP_DEFAULT", ":::default_bitmap", 0},
    {"TRUETYPE_DEFAULT", ":::default_truetype", 0},
    {"SANS", ":::default_sans", 0},
    {"SERIF", ":::default_serif", 0},
    {"MONOSPACE", ":::default_mono", 0},
    {"FONTENGINE_NATIVE", nullptr, 0},
    {"FONTENGINE_INBUILT", nullptr, 4},
    {"FONTWEIGHT_THIN", nullptr, 0},
    {"FONTWEIGHT_EXTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_ULTRALIGHT", nullptr, 40},
    {"FONTWEIGHT_LIGHT", nullptr, 50},
    {"FONTWEIGHT_BOOK", nullptr, 75},
    {"FONTWEIGHT_NORMAL", nullptr, 80},
    {"FONTWEIGHT_REGULAR", nullptr, 80},
    {"FONTWEIGHT_MEDIUM", nullptr, 100},
    {"FONTWEIGHT_SEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_DEMIBOLD", nullptr, 180},
    {"FONTWEIGHT_BOLD", nullptr, 200},
    {"FONTWEIGHT_EXTRABOLD", nullptr, 205},
    {"FONTWEIGHT_ULTRABOLD", nullptr, 205},
    {"FONTWEIGHT_HEAVY", nullptr, 210},
    {"FONTWEIGHT_BLACK", nullptr, 210},
    {"FONTWEIGHT_EXTRABLACK", nullptr, 215},
    {"FONTWEIGHT_ULTRABLACK", nullptr, 215},
    {"FONTSLANT_ROMAN", nullptr, 0},
    {"FONTSLANT_ITALIC", nullptr, 100},
    {"FONTSLANT_OBLIQUE", nullptr, 110},
    {"ENCODING_ISO8859_1", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1},
    {nullptr, nullptr, 0},
};

int InitTextLib(vlState* vm) {
    // Comes before the font is fetched, as resetting the style wipes the font pointer.
    SetDefaultTextState();
    DefaultEncoding = ENCODING_ISO8859_1;
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlTextCommands, 0);
    // Takes the globals table pushed above off the stack again.
    vmSetTop(vm, -2);
    RegisterConstants(vm, vlTextConstants, 0);
    if (const int code = RegisterLibraryName(vlTextCommands, "text"); code != 0) return code;
    if (const int code = RegisterObjectList(&TextObjectList); code != 0) return code;
    if (const int code = RegisterObjectList(&FontObjectList); code != 0) return code;
    vlFont* font = nullptr;
    if (const int code = GetDefaultFont(&font); code != 0) return code;
    // Reached only when the lookup succeeded; after an error the style keeps its NULL font.
    TextState.font = font;
    return 0;
}

void FreeTextData(vlState* vm) {
    // Text objects go first, since their styles hold font pointers, and the fonts go last.
    FreeAllTextObjects(vm);
    FreeFontCache(vm);
    FreeWordWrapBuffer();
    FreeAllFonts();
    // The font it pointed to has been freed, so the pointer must not outlive it.
    TextState.font = nullptr;
}

int32_t FontAttributeValue(vlState* vm, int32_t attribute, vlFont* font) {
    // A missing font answers 0 to every attribute, and for the name nothing is pushed.
    if (font == nullptr) return 0;
    switch (attribute) {
    case 30: return font->baseline;
    // The part below the baseline: height 20 and baseline 15 give 5.
    case 31: return font->height - font->baseline;
    case 32: vmPushString(vm, font->name); return 0;
    case 33: return font->size;
    case 34: return font->scalable;
    case 35: return font->antiAlias;
    default: return 0;
    }
}

namespace {

// GetAttribute's questions about fonts, text objects and text layers.
int FindFontForAttribute(vlObjectId id, vlFont** out) {
    vlFontObject* object = nullptr;
    // The object pointer is read only on success; otherwise the font handed back is NULL.
    const int err = FindFont(id, &object);
    *out = err == 0 ? object->font : nullptr;
    return err;
}

int TextObjectForAttribute(vlState* vm, vlObjectId id, vlFont** font, const char** text) {
    vlTextObject* object = nullptr;
    // On an error font and text are left unset, so the caller must test the result first. On
    // success both are borrowed from the object.
    if (const int err = GetTextObject(vm, id, &object, 0); err != 0) return err;
    *font = object->state != nullptr ? object->state->style.font : nullptr;
    *text = object->state != nullptr ? object->state->text : nullptr;
    return 0;
}

void TextLayerForAttribute(const vlLayerState* state, vlFont** font, const char** text) {
    // The cast holds only for layers whose content is a text state, so this must not be called for
    // other kinds.
    const auto* content = static_cast<const vlTextLayerState*>(state->content);
    *font = content != nullptr ? content->style.font : nullptr;
    *text = content != nullptr ? content->text : nullptr;
}

}  // namespace

void InstallTextLib() {
    InstallFirstDisplayFontHook(FlushFontObjectBuffers);
    InstallFontAttributeHook(FontAttributeValue);
    // Positional: the functions must stand in the order of the structure's fields.
    TextAttributeServices = {FindFontForAttribute, TextObjectForAttribute, TextLayerForAttribute, GetCurrentFont};
    InstallListTextMeasure(MeasureInDefaultFont);
    RegisterTextLayerKinds();
    InstallTextObjects();
}
