// The registry of command libraries: one node per library (and per library
// plug-in) with its name and its command table, in registration order. Error
// reports look command names up here; the command export and the plug-in
// dump list it.
#pragma once

#include <cstddef>

#include "vm/auxlib.h"

constexpr size_t VL_LIBRARYNAME_SIZE = 64;

struct vlLibraryNameNode {
    vlLibraryNameNode* next;
    const vlCommandEntry* commands;   // NULL-terminated; owned by the library
    char name[VL_LIBRARYNAME_SIZE];   // cut to 63 characters
};

// Head of the registry.
extern vlLibraryNameNode* LibraryNames;

// Appends a node for the library; returns 0 or ERR_MEM.
int RegisterLibraryName(const vlCommandEntry* commandTable, const char* name);
// The command called name (ignoring case) in the first registered table
// that has it, spelt as that table spells it; NULL when no table has it.
const char* FindCommandName(const char* name);
// Frees the registry (the command tables stay with their libraries).
void FreeLibraryNames();
