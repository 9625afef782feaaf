// The simple input commands of the event library: mouse position and
// buttons of the current display, key states, blocking waits for a button
// or a key, joysticks, the quit switches and the script's named message
// port. They read the input state the platform layer keeps in the current
// display and never call script functions.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

struct vlState;
struct vlDisplay;

// The mouse position of the current display in picture pixels (0 without a
// current display).
int32_t CurrentMouseX();
int32_t CurrentMouseY();
// A window coordinate in picture pixels: (window - offset) / factor,
// truncated and kept inside 32 bits (a factor of 0 or NaN counts as 1).
int32_t PictureCoordinate(int32_t window, int32_t offset, double factor);
// The same for a given display.
int32_t DisplayMouseX(vlDisplay* display);
int32_t DisplayMouseY(vlDisplay* display);

// The code of a key argument: a printable character, or a name of the key
// table (entries 9 to lastEntry). 0 when it names no key.
uint32_t KeyArgumentCode(const char* text, int lastEntry);
// The key text of a key event's code: the table name of a named key (ESC to
// PAUSE), eight blanks for TAB, a line feed for RETURN and ENTER, one blank
// for SPACE, else the character with that code.
void KeyEventText(uint32_t code, char* out, size_t size);
// The name a key event has for the label comparison: the table name of a
// named key (TAB to PAUSE), else the character.
void KeyEventName(uint32_t code, char* out, size_t size);

int MouseXCmd(vlState* vm);
int MouseYCmd(vlState* vm);
int IsLeftMouseCmd(vlState* vm);
int IsRightMouseCmd(vlState* vm);
int IsMidMouseCmd(vlState* vm);
int IsKeyDownCmd(vlState* vm);
int WaitLeftMouseCmd(vlState* vm);
int WaitRightMouseCmd(vlState* vm);
int WaitMidMouseCmd(vlState* vm);
int WaitKeyDownCmd(vlState* vm);
int WhileMouseDownCmd(vlState* vm);
int WhileRightMouseDownCmd(vlState* vm);
int ResetKeyStatesCmd(vlState* vm);
int JoyDirCmd(vlState* vm);
int JoyFireCmd(vlState* vm);
int CountJoysticksCmd(vlState* vm);
int CtrlCQuitCmd(vlState* vm);
int EscapeQuitCmd(vlState* vm);
int LeftMouseQuitCmd(vlState* vm);
int CreatePortCmd(vlState* vm);
int SendMessageCmd(vlState* vm);

// Clears a display's key states and button words.
void ClearDisplayInput(vlDisplay* display);
// The display library's own version of that, which ResetKeyStates calls
// instead once the library has set it at start-up; NULL until then.
extern void (*ClearDisplayInputHook)(vlDisplay* display);
