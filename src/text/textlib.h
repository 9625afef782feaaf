// The "text" script library: its registration (commands and the 49
// constants), the global text style every text operation starts from, the
// default encoding, the style and measuring commands and the per-display
// text geometry (cursor, margins, tab stops).
//
// Main task only.
#pragma once

#include <cstdint>

#include "vm/auxlib.h"

struct vlFont;
struct vlTextState;

// The one text style of the program.
vlTextState* GetTextState();
// The text style's font.
vlFont* GetCurrentFont();
// The encoding used where a text command takes none (0 or 1).
int32_t GetDefaultEncoding();

// Registration: the defaults of the text style, the command and constant
// tables, the TEXTOBJECT and FONT object lists, the default font. 0 or the
// default font's error.
int InitTextLib(vlState* vm);
// Shut-down: every text object, font object, cached font and font path,
// the word-wrap buffer of TextOut, then the font manager.
void FreeTextData(vlState* vm);
// Fills the hooks of the layers below: the display library's at the first
// display's opening, GetAttribute's font attributes, the list requester's
// text measure (the default font), the layer providers of the text kinds
// and the text objects' hooks.
void InstallTextLib();

// An attribute of a font for GetAttribute: ATTRFONTASCENDER 30 the
// baseline, ATTRFONTDESCENDER 31 height minus baseline, ATTRFONTSIZE 33,
// ATTRFONTSCALABLE 34, ATTRFONTAA 35; ATTRFONTNAME 32 pushes the name and
// gives 0; anything else 0.
int32_t FontAttributeValue(vlState* vm, int32_t attribute, vlFont* font);

// Commands of the text style and geometry.
int SetFontColorCmd(vlState* vm);
int SetFontStyleCmd(vlState* vm);
int TextWidthCmd(vlState* vm);
int TextExtentCmd(vlState* vm);
int TextHeightCmd(vlState* vm);
int GetKerningPairCmd(vlState* vm);
int SetDefaultEncodingCmd(vlState* vm);
int AddTabCmd(vlState* vm);
int ResetTabsCmd(vlState* vm);
int SetMarginsCmd(vlState* vm);
int LocateCmd(vlState* vm);

extern const vlCommandEntry vlTextCommands[];
extern const vlConstantEntry vlTextConstants[];
