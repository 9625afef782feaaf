// The preload list: the objects an applet declares, created before its
// script starts by calling the script command that makes each one, exactly
// as a script would. The applet reader builds the list; the start-up adds a
// default display when the applet has none, merges the command-line display
// settings into the display descriptions, lets repeated image loads share
// one decoded image, creates the objects (displays last) and frees the list.
//
// Nodes, their file names and their kind records come from AllocMemory and
// belong to the list.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/project.h"
#include "vm/object.h"

// The size of the kind record of a node of that kind; 0 for the kinds that
// have none.
size_t PreloadRecordSize(int32_t kind);

// Appends the default display node: id 1, the default description with the
// active flag, titled with title when it is given and not empty. 0 or
// ERR_MEM (nothing appended then).
int AddDefaultDisplayNode(vlProjectSettings* project, const char* title);

// Appends a node the way a compiler builds the list: the name is copied
// (displays keep none), the kind record copied when given, else zero-filled
// (brushes, anims and sprites then get global alpha -1). Built-in font
// names get link flag 0. The current directory is recorded for file-backed
// kinds and for TrueType/OpenType fonts of engine 4. 0 or ERR_MEM; when only
// the record cannot be had the node stays on the list without it.
int AddPreloadNode(vlProjectSettings* project, int32_t kind, uint32_t id, const char* name, int32_t value1,
                   int32_t value2, int32_t line, uint32_t linkFlag, const void* kindRecord);

// Frees every node with its file name and kind record and empties the list.
void FreePreloadList(vlProjectSettings* project);

// Every project display flag that a display description did not set itself
// is OR-ed into it; a scale width or height of 0 takes the project's. The
// caller skips this when the applet locked its settings.
void MergeDisplaySettings(vlProjectSettings* project);

// Marks brushes, sprites and anims that load the same file with the same
// scaling: the first gets "cache" (and "cachealpha" when a later one wants
// alpha and it does not), the later ones "cachedload".
void MarkSharedImageLoads(vlProjectSettings* project);

// The file name a node's command receives: the ":::chunk" name of its
// linked data, else its name joined to its directory (when it has one and
// the name holds no ":"), else its name. scriptPath is the container when
// the node names none. Writes into out (size bytes).
void GetPreloadFileName(const vlPreloadNode* node, const char* scriptPath, char* out, size_t size);

// Calls the command that creates the node's object (none for plug-in
// objects and unknown kinds). Errors the command raises propagate; the
// result is 0 or the code the command returned.
int CreatePreloadObject(vlState* vm, vlProjectSettings* project, vlPreloadNode* node, const char* scriptPath);

// Creates every object of the list: all but displays and plug-in objects in
// list order, then every display. Before each command the console output
// is switched off, CurrentScriptLine becomes the node's line and
// CurrentCommandName the command's name ("----" again after it). Each
// command runs in its own protected call: 0, or the first code a command
// returned or raised (the error location then names the node's line and
// command, either way).
int CreatePreloadedObjects(vlState* vm, vlProjectSettings* project, const char* scriptPath);

// Sets the gradient fields of a BGPic or display option table on the stack
// top.
void SetGradientFields(vlState* vm, const vlGradient* gradient);
// Sets key on the table on the stack top to a list (from 0) of region
// tables {type, x, y, width, height}.
void SetRegionTable(vlState* vm, const char* key, int32_t count, const vlRegion* regions);
