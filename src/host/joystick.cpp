/*
 * Reads up to four controllers through SDL and packs the state of one into a word. Each
 * HostJoystickRead starts SDL if needed, has Refresh bring the port table up to date, and then
 * reads the port as a game controller or a plain joystick. The port table and the started flag are
 * shared without a lock, so calls must stay on one thread.
 */
#include "host/joystick.h"

#include <SDL.h>

#include <cstdlib>

#include "host/lazylibs.h"

namespace vlhost {

namespace {

// A port is taken when joystick is set. If controller is set too, the joystick belongs to it and
// is not closed separately.
struct Port {
    SDL_JoystickID id = -1;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
};

Port gPorts[4];
bool gStarted = false;

// Axes run from -32768 to 32767, so this is half the way out from the centre.
constexpr int16_t kHalfRange = 16384;

// A failure leaves gStarted false, so the next read tries again.
bool Start() {
    if (gStarted) return true;
    if (!LoadLazyLibrary(&vlLazySdl2)) return false;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return false;
    // The state is read on demand; no events pile up for nobody.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    gStarted = true;
    return true;
}

void Close(Port* p) {
    // Closing a game controller also releases its joystick; closing both would release it twice.
    // On a free port this does nothing but reset the fields.
    if (p->controller != nullptr) SDL_GameControllerClose(p->controller);
    else if (p->joystick != nullptr) SDL_JoystickClose(p->joystick);
    *p = Port();
}

// Drops detached controllers and gives new ones the lowest free ports.
void Refresh() {
    // With event handling switched off, this call updates the attachment, button and axis state
    // read below.
    SDL_JoystickUpdate();
    for (Port& p : gPorts) {
        // Done before the search for new devices, so that a port freed here can be reused in the
        // same call.
        if (p.joystick != nullptr && !SDL_JoystickGetAttached(p.joystick)) Close(&p);
    }
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        // The index i shifts as devices come and go; the instance id stays with a device while it
        // is attached, so ports are matched by it.
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        bool known = false;
        for (const Port& p : gPorts) known = known || (p.joystick != nullptr && p.id == id);
        if (known) continue;
        Port* free = nullptr;
        for (Port& p : gPorts) {
            if (p.joystick == nullptr) {
                free = &p;
                break;
            }
        }
        // Further devices stay unopened and are looked at again on the next read.
        if (free == nullptr) return;
        if (SDL_IsGameController(i)) {
            free->controller = SDL_GameControllerOpen(i);
            if (free->controller != nullptr) free->joystick = SDL_GameControllerGetJoystick(free->controller);
        } else {
            free->joystick = SDL_JoystickOpen(i);
        }
        // Covers a failed open as well as a controller without a joystick; the port stays free for
        // the next device.
        if (free->joystick == nullptr) {
            Close(free);
            continue;
        }
        free->id = SDL_JoystickInstanceID(free->joystick);
    }
}

// SDL's y axis grows downwards. Example: x = 20000 and y = -16384 give 1 | 8 = 9, right and up.
uint32_t StickDirection(int x, int y) {
    uint32_t d = 0;
    if (x >= kHalfRange) d |= 1;
    if (x <= -kHalfRange) d |= 2;
    if (y >= kHalfRange) d |= 4;
    if (y <= -kHalfRange) d |= 8;
    return d;
}

uint32_t ReadController(SDL_GameController* c) {
    auto down = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    uint32_t word = kJoyTypeGameController;
    uint32_t d = 0;
    if (down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) d |= 1;
    if (down(SDL_CONTROLLER_BUTTON_DPAD_LEFT)) d |= 2;
    if (down(SDL_CONTROLLER_BUTTON_DPAD_DOWN)) d |= 4;
    if (down(SDL_CONTROLLER_BUTTON_DPAD_UP)) d |= 8;
    // The stick counts only while the d-pad is idle, so the two cannot report opposite directions
    // together.
    if (d == 0) {
        d = StickDirection(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX),
                           SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    }
    word |= d;
    if (down(SDL_CONTROLLER_BUTTON_A)) word |= 0x400000;
    if (down(SDL_CONTROLLER_BUTTON_B)) word |= 0x800000;
    if (down(SDL_CONTROLLER_BUTTON_X)) word |= 0x100000;
    if (down(SDL_CONTROLLER_BUTTON_Y)) word |= 0x200000;
    if (down(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)) word |= 0x80000;
    if (down(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)) word |= 0x40000;
    if (down(SDL_CONTROLLER_BUTTON_START)) word |= 0x20000;
    return word;
}

// Hats, axes and buttons are counted before they are read, as a device may lack them. A hat pushed
// up and right has both bits set and gives 1 | 8 = 9.
uint32_t ReadJoystick(SDL_Joystick* j) {
    uint32_t word = kJoyTypeJoystick;
    uint32_t d = 0;
    if (SDL_JoystickNumHats(j) > 0) {
        const Uint8 hat = SDL_JoystickGetHat(j, 0);
        if (hat & SDL_HAT_RIGHT) d |= 1;
        if (hat & SDL_HAT_LEFT) d |= 2;
        if (hat & SDL_HAT_DOWN) d |= 4;
        if (hat & SDL_HAT_UP) d |= 8;
    }
    if (d == 0 && SDL_JoystickNumAxes(j) >= 2) d = StickDirection(SDL_JoystickGetAxis(j, 0), SDL_JoystickGetAxis(j, 1));
    word |= d;
    if (SDL_JoystickNumButtons(j) > 0 && SDL_JoystickGetButton(j, 0)) word |= 0x400000;
    if (SDL_JoystickNumButtons(j) > 1 && SDL_JoystickGetButton(j, 1)) word |= 0x800000;
    return word;
}

}  // namespace

uint32_t HostJoystickRead(int port) {
    if (port < 0 || port > 3 || !Start()) return 0;
    Refresh();
    const Port& p = gPorts[port];
    // Tested first because a game controller's port has joystick set as well.
    if (p.controller != nullptr) return ReadController(p.controller);
    if (p.joystick != nullptr) return ReadJoystick(p.joystick);
    return 0;
}

void HostJoystickShutdown() {
    if (!gStarted) return;
    // The devices are closed while their subsystems still run. Clearing gStarted afterwards lets a
    // later read start again.
    for (Port& p : gPorts) Close(&p);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    gStarted = false;
}

}  // namespace vlhost
