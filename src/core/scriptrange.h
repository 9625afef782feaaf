// Script ranges: which source file each line of the compiled chunk came
// from, so that error reports can name the file and its own line. The applet
// reader fills the list; error reports read it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t VL_SCRIPTRANGE_NAME_SIZE = 1024;

struct vlScriptRange {
    vlScriptRange* next;
    // Lines firstLine..lastLine of the chunk came from fileName, starting at
    // its line lineOffset + 1.
    int32_t firstLine;
    int32_t lastLine;
    int32_t lineOffset;
    char fileName[VL_SCRIPTRANGE_NAME_SIZE];
    // The chunk name under which these lines run.
    char sourceId[VL_SCRIPTRANGE_NAME_SIZE];
};

// Head of the run's list, in the order the ranges were added. The project
// record's scriptRanges member is a view of this same list.
extern vlScriptRange* ScriptRanges;

// Appends a range whose line offset is the sum of (last line - first line)
// over the ranges already listed for the same file name (ignoring case), as
// the compiler counts lines of a file that is included in several pieces.
// Names longer than 1023 characters are cut. Returns 0 or ERR_MEM.
int AddScriptRange(const char* fileName, int32_t firstLine, int32_t lastLine, const char* sourceId);
// Appends a range exactly as an applet records it, line offset included.
// Names longer than 1023 characters are cut. Returns 0 or ERR_MEM.
int AppendScriptRange(int32_t firstLine, int32_t lastLine, int32_t lineOffset, const char* fileName,
                      const char* sourceId);
void FreeScriptRanges();
