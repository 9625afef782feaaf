// Stand-ins for the parts of the player that the start-up and the shutdown
// call but that do not exist yet: the command libraries that are still to
// be written, their clean-up functions and attribute hooks, the public
// screens and the image cache.
//
// EVERY ENTRY HERE GOES AWAY WHEN ITS LIBRARY LANDS: the library's own
// definition replaces it and the entry is deleted from both files.
//
// A stand-in library registers an empty command table under its library
// name, so scripts that call its commands fail with the error of an unknown
// function.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/dispatch.h"
#include "events/eventlib.h"
#include "vm/object.h"

struct vlProjectSettings;
struct vlPlayerConfig;
struct vlDebugInfo;

// ---------------------------------------------------------------------------
// Screens

// No window system: only the default public screen "Workbench" exists.
// 0, or ERR_PUBSCREEN with the name in the error string.
int LockDefaultScreen(const char* name);
