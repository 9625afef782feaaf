// The registry of command libraries.

#include "core/libnames.h"

#include <cstring>
#include <new>

#include "core/textutil.h"
#include "vm/errcodes.h"

// Keeps the command tables in one global, singly linked list: registration appends to it, lookups
// walk it from the head, and the clean-up deletes the nodes but not the tables they point at.
vlLibraryNameNode* LibraryNames = nullptr;

int RegisterLibraryName(const vlCommandEntry* commandTable, const char* name) {
    auto* node = new (std::nothrow) vlLibraryNameNode{};
    if (node == nullptr) return ERR_MEM;
    node->commands = commandTable;
    const size_t n = name != nullptr ? strnlen(name, VL_LIBRARYNAME_SIZE - 1) : 0;
    if (n > 0) std::memcpy(node->name, name, n);
    node->name[n] = '\0';
    // Walks to the null link at the end before storing, so that FindCommandName meets tables in
    // registration order and the earliest one wins when two share a command name.
    vlLibraryNameNode** link = &LibraryNames;
    while (*link != nullptr) link = &(*link)->next;
    *link = node;
    return 0;
}

const char* FindCommandName(const char* name) {
    if (name == nullptr) return nullptr;
    for (const vlLibraryNameNode* lib = LibraryNames; lib != nullptr; lib = lib->next) {
        if (lib->commands == nullptr) continue;
        for (const vlCommandEntry* e = lib->commands; e->name != nullptr; e++) {
            if (Stricmp(e->name, name) == 0) return e->name;
        }
    }
    return nullptr;
}

void FreeLibraryNames() {
    while (LibraryNames != nullptr) {
        vlLibraryNameNode* next = LibraryNames->next;
        delete LibraryNames;
        LibraryNames = next;
    }
}
