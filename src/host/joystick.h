// Joysticks and game controllers over SDL's joystick and game-controller
// subsystems (headless too: they need no video). Main task only.
//
// Four ports, 0 to 3. A controller keeps its port while it stays attached;
// a newly attached one takes the lowest free port (none when all four are
// taken).
#pragma once

#include <cstdint>

namespace vlhost {

// The state word of a port, in the layout the platform layer reads: the
// top four bits the controller type (0x10000000 game controller,
// 0x30000000 joystick; 0 no controller), the low four bits the directions
// (1 right, 2 left, 4 down, 8 up), and the buttons red 0x400000, blue
// 0x800000, green 0x100000, yellow 0x200000, forward 0x80000, reverse
// 0x40000, play 0x20000.
//
// Game controllers: A, B, X, Y, right and left shoulder and start are red,
// blue, green, yellow, forward, reverse and play; the direction comes from
// the d-pad, else from the left stick past half its range. Other joysticks:
// buttons 1 and 2 are red and blue; the direction comes from the first hat,
// else from the first two axes past half their range.
//
// Ports outside 0 to 3 read 0. The first call starts the subsystems.
uint32_t HostJoystickRead(int port);
// Closes every controller and stops the subsystems.
void HostJoystickShutdown();

constexpr uint32_t kJoyTypeGameController = 0x10000000;
constexpr uint32_t kJoyTypeJoystick = 0x30000000;

}  // namespace vlhost
