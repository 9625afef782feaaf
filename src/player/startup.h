// The player's main sequence: everything between the program's entry
// function and its return. MainBody allocates the run's two records and the
// VM state, InitPlayer starts the platform, reads the options and registers
// the 22 command libraries, then MainBody either writes the export lists or
// loads the plug-ins and the applet, loads its bytecode, creates the
// preloaded objects (displays last), opens the first display and runs the
// main chunk under a protected call. ShutdownPlayer reports the error that
// ended the run and frees everything in a fixed order. There is no event
// loop here: once the main chunk runs, the script drives everything.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/project.h"
#include "player/applet.h"
#include "vm/object.h"

struct vlCatalogHandle;

// One command library: its name and its registration function, which is
// called with the globals table pushed and returns 0 or an ERR code.
struct vlLibraryEntry {
    const char* name;
    int (*init)(vlState* vm);
};

// The 22 libraries in registration order, then {NULL, NULL}.
extern const vlLibraryEntry LibraryTable[];
constexpr int VL_LIBRARY_COUNT = 22;

// Process-wide values of the run.
extern vlCatalogHandle* PlayerCatalog;  // the player's own catalog, or NULL
extern uint32_t Crc32Table[256];        // CRC-32, reflected polynomial 0xEDB88320
extern int ShellStart;                  // 0 when started without arguments (Workbench)

// The whole run; returns the program's exit status: 0 when the applet ended
// normally, by End or by a break, 1 when an error ended the run.
int MainBody(int argc, char** argv);

// Starts the player: platform, catalog, CRC table, defaults, the marker's
// appended-applet offset, the options, the banner, the runtime core, the
// registry values and the libraries with their attribute hooks. 0 or an
// ERR code (ERR_USERABORT: no script and nothing appended, end silently);
// what was set up before a failure stays for ShutdownPlayer.
int InitPlayer(vlState* vm, vlPlayerConfig* config, vlProjectSettings* project,
               const volatile vlAppletMarkerRecord* marker, int argc, char** argv);

// What MainBody does once InitPlayer has succeeded: the export lists, or
// plug-ins, applet, bytecode, preloaded objects, the first display and the
// main chunk. 0 or the code that ends the run.
int RunPlayer(vlState* vm, vlPlayerConfig* config, vlProjectSettings* project);

// Reports code (unless it is 0 or less, or ERR_USERABORT) and frees
// everything: the libraries' clean-up in their order, the runtime core, the
// records, the VM, the plug-ins, temporary files, the catalog, the
// platform. Called exactly once per run. Returns the exit status: 1 when
// code is an error (above 0 and not ERR_USERABORT), else 0.
int ShutdownPlayer(int code, vlState* vm, vlPlayerConfig* config, vlProjectSettings* project);

// Fills Crc32Table.
void BuildCrc32Table();
