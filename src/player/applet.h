// The applet reader. An applet is one file holding the bytecode chunk and
// everything the run needs besides it: the objects to create before the
// script starts, display settings, the script-range line map, labels, user
// constants, linked data files and information texts. It is a file of its
// own, or appended to the player program (the marker record below then
// holds its offset), and may be stored zlib-compressed ("VLZ"), in which
// case it is inflated into a private temporary file first.
//
// All numbers in an applet are big-endian; every 16-bit field is signed.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/project.h"
#include "platform/file.h"
#include "vm/object.h"

// ---------------------------------------------------------------------------
// The appended-applet marker

constexpr uint32_t VL_APPLET_NONE = 0xDEADC0DE;
constexpr char VL_APPLETMARKER_MAKER[] = "Kelvrin Dunmarsh Entertainment";

// The record an outside linking step finds in the program file (by its
// maker text and the words that follow) and whose offset field it
// overwrites with the file offset of the applet it appends.
struct vlAppletMarkerRecord {
    char maker[32];        // maker text, zero-padded
    uint8_t offset[4];     // big-endian; VL_APPLET_NONE when nothing is appended
    uint8_t tag1[4];       // C0 DE CA FE
    uint8_t tag2[4];       // C0 CA C0 1A
    uint8_t zero[4];
    uint8_t reserved[256];
    uint8_t tail[12];      // DE AD BE EF  FE ED F0 0D  BE EF F0 0D
    char text[104];        // 103 characters and a zero byte
};
static_assert(sizeof(vlAppletMarkerRecord) == 420, "the marker record is 420 bytes");

// Read through a volatile object: the program file is patched after
// linking, so the compiler must not fold the offset into a constant.
extern const volatile vlAppletMarkerRecord AppletMarker;

// ---------------------------------------------------------------------------
// Reading

// Reads the applet config->scriptPath names into project, until and
// including its bytecode section. 0 or an ERR code: ERR_FILEEXIST,
// ERR_READFILE, ERR_NOAPPLET (name in the error string), ERR_APPLETVERSION
// ("major.minor" in the error string), ERR_UNEXPECTEDEOF (also for a
// length that runs outside the file), ERR_UNKNOWNSEC, ERR_MEM, and the codes
// of InflateFile for a compressed applet. The bytecode block comes from
// AllocMemory and belongs to the project.
int LoadApplet(vlState* vm, vlPlayerConfig* config, vlProjectSettings* project);

// The field readers of the section payloads, from the file's position.
// Each returns 0 or ERR_UNEXPECTEDEOF. Texts are cut to their field
// (size bytes with the terminator); lists longer than 64 entries are read
// in full and the first 64 kept.
int ReadAppletString(vlFile* file, char* field, size_t size = 256);
int ReadAppletRegions(vlFile* file, vlRegion* entries, int32_t* count);
int ReadAppletGradient(vlFile* file, vlGradient* gradient);

// ---------------------------------------------------------------------------
// Temporary files of the run (the inflated copy of a compressed applet)

struct vlTempFile {
    vlTempFile* next;
    char path[VL_PROJECT_PATH_SIZE];
};

extern vlTempFile* TempFileList;

// Records a file for deletion at shut-down. 0 or ERR_MEM.
int AddTempFile(const char* path);
// Deletes every recorded file and frees the list.
void FreeTempFiles();
