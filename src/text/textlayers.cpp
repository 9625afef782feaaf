// The text kinds of the layers library: rendering a text layer again,
// copying and freeing its text, its border, and its part of the layer
// style (the text, style, font, margin, cursor and tab keys).

#include "text/textlayers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/fields.h"
#include "core/linkedfiles.h"
#include "core/objects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layeradd.h"
#include "display/layergeometry.h"
#include "libs/strlib.h"
#include "platform/bitmap.h"
#include "platform/platform.h"
#include "platform/position.h"
#include "text/fontcache.h"
#include "text/textlayout.h"
#include "text/textlib.h"
#include "text/textrender.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

int CopyTextContent(const vlLayerState* from, vlLayerState* to) {
    to->content = CopyTextLayerState(static_cast<const vlTextLayerState*>(from->content));
    return to->content != nullptr ? 0 : ERR_MEM;
}

void FreeTextContent(vlLayerState* state) { FreeTextLayerState(static_cast<vlTextLayerState*>(state->content)); }

// ---------------------------------------------------------------------------
// Style

vlTextLayerState* TextOf(const vlLayerState* s) { return static_cast<vlTextLayerState*>(s->content); }

bool IsTextType(int32_t type) { return type == VL_OBJ_TEXTOUT || type == VL_OBJ_PRINT; }

// The text is laid out again: the kept line breaks and tab choices go.
void ForgetLayout(vlTextLayerState* t) {
    FreeMemory(t->wordWrap);
    FreeMemory(t->tabTable);
    t->wordWrap = t->tabTable = nullptr;
    t->wordWrapCount = t->tabTableCount = 0;
}

// A Print layer's text lies where its margin and cursor line say: the
// layer's moves since it was made move them too.
void FollowPrintPosition(const vlLayerState* st, vlTextLayerState* t) {
    const int64_t dx = int64_t{st->requestedX} - t->leftMargin, dy = int64_t{st->requestedY} - t->cursorY;
    t->leftMargin = SaturateInt32(t->leftMargin + dx);
    t->cursorX = SaturateInt32(t->cursorX + dx);
    t->cursorY = SaturateInt32(t->cursorY + dy);
}

int32_t RightMargin(const vlTextLayerState* t) { return SaturateInt32(int64_t{t->leftMargin} + t->wrapWidth - 1); }

// Another type becomes a text layer: the other text kind's whole state,
// else the current text style (a Print also the display's cursor,
// margins and tabs, which place it).
int ConvertToText(vlState*, vlLayerStyleWork* work) {
    vlLayerState* st = work->state;
    const vlTextLayerState* from = IsTextType(work->fromType) ? TextOf(work->layer->oldState) : nullptr;
    vlTextLayerState* copy = nullptr;
    if (from != nullptr) {
        copy = CopyTextLayerState(from);
        if (copy != nullptr && work->toType == VL_OBJ_PRINT && work->fromType == VL_OBJ_TEXTOUT) {
            // The first line starts at the margin, where the text was.
            copy->leftMargin = copy->cursorX = st->requestedX;
            copy->cursorY = st->requestedY;
        }
    } else {
        vlTextLayerState base{};
        base.style = *GetTextState();
        base.align = TEXTALIGN_LEFT;
        base.encoding = GetDefaultEncoding();
        if (const vlDisplay* d = CurrentDisplay; d != nullptr && work->toType == VL_OBJ_PRINT) {
            base.cursorX = d->cursorX;
            base.cursorY = d->cursorY;
            base.leftMargin = d->leftMargin;
            base.wrapWidth = SaturateInt32(int64_t{d->rightMargin} + 1 - d->leftMargin);
            base.tabCount = std::clamp(d->tabCount, 0, VL_TEXT_TABSTOPS);
            std::copy(d->tabStops, d->tabStops + base.tabCount, base.tabStops);
            st->requestedX = base.leftMargin;
            st->requestedY = base.cursorY;
        }
        copy = CopyTextLayerState(&base);
    }
    st->content = copy;
    return copy != nullptr ? 0 : ERR_MEM;
}

// A key given in the table at all.
bool Present(vlState* vm, int table, const char* key) {
    vmPushString(vm, key);
    vmGetTable(vm, table);
    const bool given = vmType(vm, -1) != VL_TNIL;
    vmSetTop(vm, -2);
    return given;
}

// "fontstyle" and "fontstyleclear": SHADOW and EDGE switch the layer's
// shadow and border; the other bits go to the text style.
void ReadFontStyle(vlState* vm, int table, vlTextLayerState* t, vlLayer* working, int* found) {
    const uint32_t switches = TEXTSTYLE_SHADOW | TEXTSTYLE_EDGE;
    uint32_t bits = 0;
    if (GetTableUIntField(vm, table, "fontstyle", &bits, found)) {
        if (bits & TEXTSTYLE_NORMAL) {
            t->style.style = TEXTSTYLE_NORMAL;
        } else {
            if (bits & TEXTSTYLE_SHADOW) working->shadowOn = 1;
            if (bits & TEXTSTYLE_EDGE) working->borderOn = 1;
            t->style.style = (t->style.style & ~uint32_t(TEXTSTYLE_NORMAL)) | (bits & ~switches);
        }
    }
    if (GetTableUIntField(vm, table, "fontstyleclear", &bits, found)) {
        if (bits & TEXTSTYLE_SHADOW) working->shadowOn = 0;
        if (bits & TEXTSTYLE_EDGE) working->borderOn = 0;
        t->style.style &= ~(bits & ~switches);
        if (t->style.style == 0) t->style.style = TEXTSTYLE_NORMAL;
    }
}

// "font", "fontsize", "fontengine" (and with any of them "fontcache")
// open the layer's font anew through the font cache.
int ReadFontKeys(vlState* vm, int table, vlTextLayerState* t, int* found) {
    const vlFont* current = t->style.font;
    char name[VL_FONTNAME_SIZE] = "";
    if (current != nullptr) {
        std::snprintf(name, sizeof name, "%s", current->cacheName[0] != '\0' ? current->cacheName : current->name);
    }
    int32_t size = current != nullptr ? current->size : 8;
    int32_t engine = current != nullptr && current->engine > 3 ? current->engine : 0;
    int32_t cache = 1;
    int given = 0, linked = 0;
    GetTableIntField(vm, table, "fontsize", &size, &given);
    char asked[VL_FONTNAME_SIZE];
    if (GetTableStringField(vm, table, "font", asked, sizeof asked, &given)) {
        std::snprintf(name, sizeof name, "%s", ResolveLinkedFile(vm, asked, 1, &linked));
        if (std::strncmp(name, ":::chunk", 8) == 0) linked = 1;
    }
    GetTableIntField(vm, table, "fontengine", &engine, &given);
    if (!given) return 0;
    GetTableIntField(vm, table, "fontcache", &cache, nullptr);
    vlFont* font = nullptr;
    if (const int err = OpenCachedFont(name, size, engine, cache, linked, &font); err != 0) return err;
    t->style.font = font;
    *found = 1;
    return 0;
}

// "tabs": at most 31 stops, sorted.
int ReadTabs(vlState* vm, int table, vlTextLayerState* t, int* found) {
    vmPushString(vm, "tabs");
    vmGetTable(vm, table);
    if (vmType(vm, -1) == VL_TNIL) {
        vmSetTop(vm, -2);
        return 0;
    }
    CheckTable(vm, -1);
    int32_t stops[VL_TEXT_TABSTOPS];
    int32_t n = 0;
    int err = 0;
    for (int i = 0; err == 0; i++) {
        vmRawGetI(vm, -1, i);
        const int type = vmType(vm, -1);
        if (type == VL_TNIL) {
            vmSetTop(vm, -2);
            break;
        }
        if (type != VL_TNUMBER) {
            SetErrorString("tabs");
            err = ERR_NUMTABLEARG;
        } else if (n == VL_TEXT_TABSTOPS - 1) {
            err = ERR_INTERNAL;
        } else {
            stops[n++] = TruncInt32NaNMin(vmToNumber(vm, -1));
        }
        vmSetTop(vm, -2);
    }
    vmSetTop(vm, -2);
    if (err != 0) return err;
    std::sort(stops, stops + n);
    std::copy(stops, stops + n, t->tabStops);
    t->tabCount = n;
    *found = 1;
    return 0;
}

int ReadTextStyle(vlState* vm, vlLayerStyleWork* work, int table, int* present) {
    vlLayerState* st = work->state;
    vlTextLayerState* t = TextOf(st);
    if (t == nullptr) return ERR_WRONGUSAGE;
    const bool print = work->toType == VL_OBJ_PRINT;
    if (print) FollowPrintPosition(st, t);
    int found = 0, relayout = 0;
    uint32_t colour = 0;
    if (GetTableUIntField(vm, table, "color", &colour, &found)) t->style.color = colour;
    ReadFontStyle(vm, table, t, work->working, &found);
    int32_t encoding = 0;
    if (GetTableIntField(vm, table, "encoding", &encoding, &relayout)) {
        if (encoding != ENCODING_ISO8859_1 && encoding != ENCODING_UTF8) return ERR_WRONGUSAGE;
        t->encoding = encoding;
    }
    int32_t left = t->leftMargin, right = print ? RightMargin(t) : t->wrapWidth;
    GetTableIntField(vm, table, "rightmargin", &right, &relayout);
    // The font's limits first: the style copy may come from anywhere.
    ClampTextSpacing(&t->style);
    if (const int err = ReadFontKeys(vm, table, t, &relayout); err != 0) return err;
    size_t length = 0;
    vmPushString(vm, "text");
    vmGetTable(vm, table);
    const bool textGiven = vmType(vm, -1) != VL_TNIL;
    if (textGiven) {
        const char* text = CheckTableString(vm, -1, &length, "text");
        auto* copy = static_cast<char*>(AllocMemory(length + 1, 0));
        if (copy == nullptr) {
            vmSetTop(vm, -2);
            return ERR_MEM;
        }
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        FreeMemory(t->text);
        t->text = copy;
        t->textLength = length;
        relayout = 1;
    }
    vmSetTop(vm, -2);
    if (!print) {
        int32_t align = t->align;
        if (GetTableIntField(vm, table, "align", &align, &found)) t->align = align;
        t->wrapWidth = right;
    } else {
        GetTableIntField(vm, table, "leftmargin", &left, &relayout);
        if (left < 0 || right < 0) return ERR_WRONGUSAGE;
        const int64_t oldLeft = t->leftMargin;
        t->leftMargin = left;
        t->wrapWidth = SaturateInt32(int64_t{right} + 1 - left);
        // A new margin moves the first line with it.
        t->cursorX = SaturateInt32(t->cursorX + (left - oldLeft));
        int32_t cursorX = t->cursorX, cursorY = t->cursorY;
        int cursor = 0;
        const bool cx = GetTableIntField(vm, table, "cursorx", &cursorX, &cursor);
        const bool cy = GetTableIntField(vm, table, "cursory", &cursorY, &cursor);
        if (cx && (cursorX == VL_POS_CENTER || cursorX == VL_POS_LEFT || cursorX == VL_POS_RIGHT))
            return ERR_NOCOORDCST;
        if (cy && (cursorY == VL_POS_CENTER || cursorY == VL_POS_TOP || cursorY == VL_POS_BOTTOM))
            return ERR_NOCOORDCST;
        if (cursor) {
            for (const char* key : {"x", "y", "translatex", "translatey", "anchorx", "anchory"}) {
                if (Present(vm, table, key)) return ERR_WRONGUSAGE;
            }
            if (cursorX < left || cursorX > right) cursorX = left;
            t->cursorX = cursorX;
            t->cursorY = cursorY;
            relayout = 1;
        }
        if (const int err = ReadTabs(vm, table, t, &relayout); err != 0) return err;
        // Margin and cursor line place a Print layer.
        st->requestedX = t->leftMargin;
        st->requestedY = t->cursorY;
    }
    if (relayout) ForgetLayout(t);
    if (work->converting && t->text == nullptr) return ERR_MISSINGPARAMTR;
    if (found || relayout) *present = 1;
    return 0;
}

void PushTextKeys(vlState* vm, const vlLayer* layer, const vlLayerState* st) {
    const vlTextLayerState* t = TextOf(st);
    if (t == nullptr) return;
    const bool print = layer->type == VL_OBJ_PRINT;
    // A Print layer's margins where its moves have put them.
    const int32_t left = print ? st->requestedX : t->leftMargin;
    SetTableUIntField(vm, "color", t->style.color);
    SetTableUIntField(vm, "fontstyle", t->style.style);
    SetTableIntField(vm, "align", t->align);
    SetTableIntField(vm, "leftmargin", left);
    SetTableIntField(vm, "rightmargin", print ? SaturateInt32(int64_t{left} + t->wrapWidth - 1) : t->wrapWidth);
    SetTableIntField(vm, "fontsize", t->style.font != nullptr ? t->style.font->size : 0);
    SetTableIntField(vm, "encoding", t->encoding);
    vmPushString(vm, "text");
    vmPushLString(vm, t->text != nullptr ? t->text : "", t->text != nullptr ? t->textLength : 0);
    vmSetTable(vm, -3);
    SetTableStringField(vm, "font", t->style.font != nullptr ? t->style.font->name : "");
}

// The text laid out and drawn anew in place of the layer.
int RebuildTextLayer(vlState* vm, vlLayerStyleWork* work, int32_t position, int32_t x, int32_t y,
                     vlDrawTransform* transform, vlDrawTags* tags, uint32_t flags) {
    vlTextLayerState* t = TextOf(work->state);
    if (t == nullptr) return ERR_WRONGUSAGE;
    vlTextLayerState placed = *t;
    if (work->toType == VL_OBJ_PRINT) {
        placed.cursorX = SaturateInt32(int64_t{t->cursorX} + x - t->leftMargin);
        placed.leftMargin = x;
        placed.cursorY = y;
    } else {
        placed.requestedX = x;
        placed.requestedY = y;
    }
    return DrawText(vm, &placed, work->toType, 0, transform, tags,
                    DRAWTEXT_LAYERINDEX | DRAWTEXT_REPLACE | (flags & VL_ADDLAYER_HIDDEN), nullptr, position);
}

void TextStyleOf(const vlLayerState* st, vlDrawStyle*, uint32_t* colour) {
    if (const vlTextLayerState* t = TextOf(st); t != nullptr) *colour = t->style.color;
}

const char* const kTextKeyNames[] = {"color", "fontstyle", "fontstyleclear", "encoding", "rightmargin", "fontsize", "font", "fontengine", "fontcache", "text", "align", "leftmargin", "cursorx", "cursory", "x", "y", "translatex", "translatey", "anchorx", "anchory", "tabs"};

vlLayerProvider TextProvider() {
    vlLayerProvider p{RenderTextLayer, CopyTextContent, FreeTextContent, MakeTextLayerBorder, nullptr, nullptr};
    p.convertStyle = ConvertToText;
    p.readStyle = ReadTextStyle;
    p.pushStyle = PushTextKeys;
    p.rebuild = RebuildTextLayer;
    p.styleOf = TextStyleOf;
    p.styleKeys = KeyList(kTextKeyNames);
    return p;
}

const vlLayerProvider kTextLayerProvider = TextProvider();

}  // namespace

// The border follows the ink of the image the layer shows.
int MakeTextLayerBorder(vlState* vm, vlLayer* layer, vlLayerState* state, uint32_t colour, int32_t size,
                        int32_t* insetX, int32_t* insetY, int32_t* outW, int32_t* outH, vlBitMap** bitmap,
                        vlPlane** mask, vlPlane** alpha) {
    vlBitMap* b = nullptr;
    vlPlane* m = nullptr;
    vlPlane* a = nullptr;
    int32_t w = 0, h = 0;
    if (GetLayerImages(vm, layer, state, 0, 1, &b, &m, &a, &w, &h) != 0 || b == nullptr) return ERR_MEM;
    if (const int err = BuildBorderImage(b, m, a, w, h, colour, size, bitmap, mask, alpha, outW, outH); err != 0)
        return err;
    *insetX = size;
    *insetY = size;
    return 0;
}

int RenderTextLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlLayerArea* target,
                    vlDrawTransform* transform, uint32_t flags) {
    auto* text = static_cast<vlTextLayerState*>(state->content);
    if (text == nullptr) return 0;
    return RenderTextInLayer(vm, layer, state, text, layer->type, target, transform, flags);
}

int RenderTextInLayer(vlState* vm, vlLayer* layer, vlLayerState* state, vlTextLayerState* text, int32_t objectType,
                      vlLayerArea* target, vlDrawTransform* transform, uint32_t flags) {
    vlTextImage image{};
    // The cursor scales with a scaled font, so a Print layer keeps its
    // first line's indent.
    if (const int err = DrawText(vm, text, objectType, 0, transform, nullptr,
                                 DRAWTEXT_FORLAYER | DRAWTEXT_SCALECURSOR, &image);
        err != 0)
        return err;
    // An empty text has no bitmap; the layer keeps no planes without one.
    if (image.bitmap == nullptr) FreeTextImage(&image);
    // The image is the transformed one: what an earlier render left in the
    // transformed set is stale. (SetLayerGeometry replaces the own image.)
    FreeVLBitMap(state->transformedBitmap);
    FreeMaskBitMap(state->transformedMask);
    FreeAlphaBitMap(state->transformedAlpha);
    state->transformedBitmap = nullptr;
    state->transformedMask = nullptr;
    state->transformedAlpha = nullptr;
    // The image is placed with its anchor taken from the size it is shown
    // at; the layer's geometry takes it from the requested size, which
    // the position given here makes up for.
    const vlLayerState* shown = layer->back;
    const int32_t x = SaturateInt32(int64_t{state->requestedX} + image.placedX +
                                    TruncInt32NaNZero(layer->anchorX * shown->requestedWidth));
    const int32_t y = SaturateInt32(int64_t{state->requestedY} + image.placedY +
                                    TruncInt32NaNZero(layer->anchorY * shown->requestedHeight));
    SetLayerGeometry(vm, layer, target, x, y, image.width, image.height, image.bitmap, image.mask, image.alpha,
                     flags);
    return 0;
}

void RegisterTextLayerKinds() {
    RegisterLayerProvider(VL_OBJ_TEXTOUT, &kTextLayerProvider);
    RegisterLayerProvider(VL_OBJ_PRINT, &kTextLayerProvider);
}
