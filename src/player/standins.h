// Stand-ins for the parts of the player that the start-up calls but that
// do not exist yet: the public screens.
//
// EVERY ENTRY HERE GOES AWAY WHEN ITS OWNER LANDS: the owner's definition
// replaces it and the entry is deleted from both files.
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
