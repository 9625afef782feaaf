// Text layout and printing: the format tags, words, lines, wrapping, tabs
// and alignment that turn a text into styled runs, DrawText (the one road
// of text to a picture), and the Print, NPrint and TextOut commands.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/textstate.h"
#include "text/textrender.h"

struct vlState;
struct vlBitMap;
struct vlPlane;
struct vlDrawTransform;
struct vlDrawTags;

constexpr int32_t VL_TEXT_TABSTOPS = 32;
// A word-wrap table holds at most this many entries.
constexpr int32_t kMaxWordWrapEntries = 32766;

// A text layer state: the common head of a layer state (the cached planes,
// requested position and size) and the text tail. Print, TextOut and text
// objects build one; text layers keep copies (CopyTextLayerState).
struct vlTextLayerState {
    vlBitMap* bitmap;
    vlPlane* mask;
    vlPlane* alpha;
    int32_t requestedX, requestedY;
    int32_t requestedWidth, requestedHeight;

    vlTextState style;
    char* text;  // with tags; copies own theirs
    size_t textLength;
    int32_t align;  // TEXTALIGN_*
    int32_t cursorX, cursorY;  // Print only
    int32_t leftMargin;        // Print only
    int32_t wrapWidth;         // 0: none; Print: right margin + 1 - left margin
    int32_t tabStops[VL_TEXT_TABSTOPS];
    int32_t tabCount;
    int32_t* wordWrap;  // word numbers that begin a new line
    int32_t wordWrapCount;
    int32_t* tabTable;  // per tab: the stop used, or -1 for a line break
    int32_t tabTableCount;
    int32_t encoding;
};

// A copy with its own text and tables (planes not copied), or NULL.
vlTextLayerState* CopyTextLayerState(const vlTextLayerState* state);
// Frees the copy's planes, text, tables and the record.
void FreeTextLayerState(vlTextLayerState* state);

// The result of laying a text out.
struct vlTextLayout {
    std::vector<char> plain;       // the text without tags
    std::vector<vlTextRun> runs;   // linked in order through next
    std::vector<int32_t> moved;    // words moved to a new line (no table given)
    std::vector<int32_t> tabs;     // the stop (or -1) chosen for every tab
    int32_t endX = 0;              // pen x after the text, from the text origin
    int32_t endY = 0;              // top of the last line
    vlTextRun* First() { return runs.empty() ? nullptr : &runs.front(); }
};

// Parses and lays out the state's text: print selects Print's tabs, margins
// and start (cursor x - left margin). 0 or the tag and measuring errors.
int LayoutText(vlState* vm, const vlTextLayerState* state, int raw, int print, vlTextLayout* out);

// Object types of DrawText.
constexpr int32_t TEXTOBJ_TEXTOBJECT = 8;
constexpr int32_t TEXTOBJ_TEXTOUT = 9;
constexpr int32_t TEXTOBJ_PRINT = 11;

// DrawText's flags from the layers library. The bits besides these are
// AddLayer's (a text that becomes a layer).
constexpr uint32_t DRAWTEXT_LAYERINDEX = 8;
constexpr uint32_t DRAWTEXT_FORLAYER = 16;
constexpr uint32_t DRAWTEXT_RETURNIMAGE = 32;
constexpr uint32_t DRAWTEXT_SCALECURSOR = 64;
// With DRAWTEXT_LAYERINDEX: the layer at the index is replaced (the layer
// style's rebuild), not pushed up.
constexpr uint32_t DRAWTEXT_REPLACE = 128;

// Lays the state out, renders it and places it: for text objects and with
// DRAWTEXT_FORLAYER | DRAWTEXT_RETURNIMAGE the image goes to *image (the
// caller owns its planes); with DRAWTEXT_FORLAYER alone the image goes
// there placed and transformed (placedX, placedY, the anchor applied at
// the size it has; draw tags are not applied); otherwise it is drawn into
// the current output. A TextOut or Print with DRAWTEXT_LAYERINDEX becomes
// a layer at layerIndex (1 the bottom; with DRAWTEXT_REPLACE in place of
// the layer there) with the transform of the layer that lies there, is
// not drawn and leaves the cursor: ERR_LAYERRANGE
// when no layer lies there, and the layer commands' errors without
// layers.
// transform and tags may be NULL (identity, plain copy). A scalable font
// under a scale (or a rotation with equal scales) is drawn at the target
// size; any other transform turns the finished image. Print moves the
// display's cursor. 0 or an error; nothing is drawn after an error, and the
// font's scale is 1 again on return.
int DrawText(vlState* vm, vlTextLayerState* state, int32_t objectType, int raw, const vlDrawTransform* transform,
             const vlDrawTags* tags, uint32_t flags, vlTextImage* image, int32_t layerIndex = 0);

// DrawText without the direct path (the general path is the reference
// the direct path's pixels equal).
int DrawTextGeneral(vlState* vm, vlTextLayerState* state, int32_t objectType, int raw,
                    const vlDrawTransform* transform, const vlDrawTags* tags, uint32_t flags, vlTextImage* image,
                    int32_t layerIndex = 0);

// Print's state for the text and DrawText.
int PrintString(vlState* vm, const char* text, size_t length, int raw);
int PrintValues(vlState* vm, int newline);

int PrintCmd(vlState* vm);
int NPrintCmd(vlState* vm);
int TextOutCmd(vlState* vm);

// Texts drawn by the direct path so far (for tests and benchmarks).
extern int64_t DirectTextDraws;

// Frees TextOut's word-wrap buffer (shut-down).
void FreeWordWrapBuffer();
