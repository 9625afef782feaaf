// Icons. The icon of a file is the file "<path>.info" beside it: a PNG
// (the icon's picture) whose text chunks hold the icon's type, its default
// tool and its tool types:
//   "Vantaloom icon type"     1 disk, 2 drawer, 3 tool, 4 project
//   "Vantaloom default tool"  the program that opens a project (may be absent)
//   "Vantaloom tool type"     one chunk per tool type, in order
// A file there that is no PNG, or a PNG without a type, is no icon. Texts
// are Latin-1, as PNG text chunks are.
//
// Main task only.
#pragma once

#include <cstdint>

struct vlIcon;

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
