/*
 * Reads controllers through the host layer, starts the desktop's URL opener and turns a name into
 * a byte source for readers. The joystick code decodes one packed word per port and keeps no
 * state. The opener either records a URL or spawns a child process, as two file-level variables
 * and the video state decide. An object from OpenDTObject owns its file or clipboard bytes but
 * only points at a memory block, and goes back through CloseDTObject.
 */
#include "platform/gateways.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <thread>

#include "host/joystick.h"
#include "host/video.h"
#include "platform/clipboard.h"
#include "platform/file.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

extern char** environ;

// ---------------------------------------------------------------------------
// Joysticks

int ReadJoystick(int32_t port, int32_t* direction, uint32_t* buttons) {
    if (port < 0 || port > 3) {
        SetErrorArg(port);
        return ERR_NOJOYATPORT;
    }
    // The top four bits give the controller type, and only types 1, 3 and 4 are accepted;
    // direction and button bits share the rest of the word.
    const uint32_t word = vlhost::HostJoystickRead(port);
    const uint32_t type = word & 0xF0000000u;
    if (type != 0x10000000u && type != 0x30000000u && type != 0x40000000u) return ERR_JOYSTICK;
    if (direction != nullptr) {
        const bool right = word & 1;
        const bool left = word & 2;
        const bool down = word & 4;
        const bool up = word & 8;
        // Diagonals are tested before single directions. With opposite bits set, up wins over down
        // and right over left: up, down and left together give 7.
        int32_t d = 8;
        if (up && right) d = 1;
        else if (up && left) d = 7;
        else if (up) d = 0;
        else if (down && right) d = 3;
        else if (down && left) d = 5;
        else if (down) d = 4;
        else if (right) d = 2;
        else if (left) d = 6;
        *direction = d;
    }
    if (buttons != nullptr) {
        // The position in this table is the result bit: 0x100000 sits at index 2, so it sets 1 <<
        // 2 = 4.
        static const uint32_t kBits[7] = {0x400000, 0x800000, 0x100000, 0x200000, 0x80000, 0x40000, 0x20000};
        uint32_t set = 0;
        for (int i = 0; i < 7; i++) {
            if (word & kBits[i]) set |= 1u << i;
        }
        *buttons = set;
    }
    return 0;
}

int ProbeJoysticks(int32_t* count) {
    // The bound is tested first, so port 4 is never read and no error argument is set by probing.
    int32_t n = 0;
    while (n < 4 && ReadJoystick(n, nullptr, nullptr) == 0) n++;
    if (count != nullptr) *count = n;
    return 0;
}

// ---------------------------------------------------------------------------
// The URL opener

namespace {

std::vector<std::string> gOpenedURLs;
bool gStartOpener = false;

}  // namespace

int OpenURLBrowser(const char* url) {
    // No active video counts as headless too.
    const bool headless = !vlhost::HostVideoActive() || vlhost::HostVideoHeadless();
    if (headless && !gStartOpener) {
        gOpenedURLs.emplace_back(url);
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits the signal mask and ignored signals, so both are reset for the opener.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself and searches PATH.
    const int failed = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        SetErrorString("xdg-open");
        return ERR_OPENLIB;
    }
    // The opener's own result is not reported; its exit is collected.
    try {
        // Without a wait the exited child would stay a zombie. The pid is captured by value
        // because this function returns first.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // With no thread available the wait happens here and blocks the caller.
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}

const std::vector<std::string>& OpenedURLs() { return gOpenedURLs; }

void SetURLOpenerForTesting(bool start) {
    gStartOpener = start;
    gOpenedURLs.clear();
}

// ---------------------------------------------------------------------------
// Data-type objects

int OpenDTObject(const char* name, int errorCode, vlDTObject** out) {
    *out = nullptr;
    // Value initialisation nulls the file pointer, which CloseDTObject tests.
    auto* object = new (std::nothrow) vlDTObject{};
    if (object == nullptr) return ERR_MEM;
    bool opened = false;
    if (std::strncmp(name, ":::memory", 9) == 0) {
        opened = ResolveMemoryName(name, &object->memory, &object->memorySize) != 0;
    } else if (std::strcmp(name, ":::clipboard") == 0) {
        try {
            // The first call only asks for the size.
            object->clip.resize(CopyClipboardClip(nullptr, 0));
        } catch (...) {
            delete object;
            return ERR_MEM;
        }
        object->clip.resize(CopyClipboardClip(object->clip.data(), object->clip.size()));
        // Taken after the last resize, which could move the bytes.
        object->memory = object->clip.data();
        object->memorySize = object->clip.size();
        opened = !object->clip.empty();
    } else {
        object->file = FileOpen(name, VL_MODE_READ);
        opened = object->file != nullptr;
        if (!opened) errorCode = ERR_READFILE;
    }
    if (!opened) {
        // A plain delete is enough, as no file is open on this path.
        delete object;
        SetErrorString(name);
        return errorCode;
    }
    *out = object;
    return 0;
}

void CloseDTObject(vlDTObject* object) {
    if (object == nullptr) return;
    if (object->file != nullptr) FileClose(object->file);
    delete object;
}
