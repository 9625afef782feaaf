// Small gateways to system services: joysticks and game controllers, the
// system's URL opener, and data-type objects (the one way the fallback
// readers of pictures, sounds and anims reach the bytes of a name).
//
// Main task only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct vlFile;

// ---------------------------------------------------------------------------
// Joysticks (over the host's controllers, host/joystick.h; the host's ports
// are the script's ports 0 to 3)

// Direction and buttons of the controller at port. Ports outside 0 to 3:
// ERR_NOJOYATPORT; a port without a usable controller: ERR_JOYSTICK. The
// direction is a JOY constant (JOYUP 0 ... JOYUPLEFT 7, JOYNODIR 8), the
// buttons a set of 1 red, 2 blue, 4 green, 8 yellow, 16 forward, 32
// reverse, 64 play. Each output is written only when given.
int ReadJoystick(int32_t port, int32_t* direction, uint32_t* buttons);
// The number of usable controllers on the ports from 0 up to the first
// port without one. 0.
int ProbeJoysticks(int32_t* count);

// ---------------------------------------------------------------------------
// The URL opener

// Hands the URL to the system's opener, "xdg-open", started without a shell
// with the URL as its one argument (it must be an http, https, ftp or
// mailto URL; checked by the caller). Headless the URL is only recorded
// (OpenedURLs). 0, or ERR_OPENLIB with "xdg-open" in the error string when
// the opener cannot be started.
int OpenURLBrowser(const char* url);
// The URLs a headless run was asked to open, oldest first.
const std::vector<std::string>& OpenedURLs();
// Tests: start the opener even headless (true), or record only (false,
// the default).
void SetURLOpenerForTesting(bool start);

// ---------------------------------------------------------------------------
// Data-type objects

// A source of bytes for the system's readers: a stream over a name. Every
// name the file layer opens for reading is a stream here (files, ":::chunk"
// windows into an applet or a memory block), and so are ":::memory" blocks
// and the clipboard; nothing is copied into a temporary file.
struct vlDTObject {
    vlFile* file;            // a file or window of the file layer, or NULL
    const void* memory;      // else the bytes of a memory block or the clip
    uint64_t memorySize;
    std::vector<uint8_t> clip;  // the clip's bytes, when the name is the clipboard
};

// Opens name for the readers. 0, or errorCode with the name in the error
// string when it does not open (ERR_READFILE for a name the file layer
// refuses). The caller closes the object with CloseDTObject.
int OpenDTObject(const char* name, int errorCode, vlDTObject** out);
void CloseDTObject(vlDTObject* object);
