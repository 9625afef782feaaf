// Icons. The icon of a file is the file "<path>.info" beside it: a PNG
// (the icon's picture) whose text chunks hold the icon's type, its default
// tool and its tool types:
//   "Vantaloom icon type"     1 disk, 2 drawer, 3 tool, 4 project
//   "Vantaloom default tool"  the program that opens a project (may be absent)
//   "Vantaloom tool type"     one chunk per tool type, in order
//   "Vantaloom icon position" "x y": where the user last put the icon
// A file there that is no PNG, or a PNG without a type, is no icon. Texts
// are Latin-1, as PNG text chunks are.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlIcon;

// The icon that stands for the hidden program on the desktop, as the
// system library's SetWBIcon gave it: a path without ".info"; "" for the
// built-in icon, "::none" for no icon at all.
void SetWBIconPath(const char* path);
const char* GetWBIconPath();

// The icon of path (without ".info"), or NULL when there is none or it
// cannot be read.
vlIcon* GetIcon(const char* path);
// The icon's fields; the texts belong to the icon. toolTypes is ended by
// NULL.
void GetIconFields(const vlIcon* icon, uint8_t* type, const char** defaultTool, const char* const** toolTypes);
void FreeIcon(vlIcon* icon);
// Gives the icon of path (without ".info") the type, default tool (NULL or
// "": none) and the tool types (NULL-terminated; NULL: none), keeping its
// picture. The new icon is written to a new file that is renamed over the
// old one, so a failed write leaves the old icon. 0; ERR_READFILE ("Cannot
// read file %s !" with the converted path in the error string) when there
// is no icon to change; ERR_WRITEFILE when the new one cannot be written.
int SetIconData(const char* path, uint8_t type, const char* defaultTool, const char* const* toolTypes);
// The icon's picture: a block of 0xAARRGGBB pixels, top row first, from
// AllocMemoryArray (FreeMemory frees it). NULL when it cannot be decoded,
// is larger than 1024 x 1024 or memory is short.
uint32_t* GetIconPicture(const vlIcon* icon, int* width, int* height);
// Where the user last put the icon; false when the icon does not say.
bool GetIconPosition(const vlIcon* icon, int32_t* x, int32_t* y);
// Writes the position into the icon of path (without ".info"), keeping
// everything else, as SetIconData writes: 0, ERR_READFILE or ERR_WRITEFILE.
int SetIconPosition(const char* path, int32_t x, int32_t y);
