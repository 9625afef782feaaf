// The keyboard as the player sees it: raw key codes of the classic keyboard
// layout (0x00 to 0x7F), qualifier bits in the form window messages carry
// them, and key characters in Latin-1.
//
// SDL scancodes name physical keys; ScancodeToRawKey turns them into raw
// codes through one table. What a key types comes from a keymap: SDL's own
// (text-input events, key symbols) on a desktop, or one of the built-in
// keymaps below when there is no display. KeyTracker remembers the
// character of every key while it is held, so that a release always reports
// what its press reported, even when the keymap or the modifiers changed in
// between.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

// Qualifier bits of a window message (key, button and move messages).
constexpr uint32_t QUAL_LSHIFT = 0x0001;
constexpr uint32_t QUAL_RSHIFT = 0x0002;
constexpr uint32_t QUAL_CAPSLOCK = 0x0004;
constexpr uint32_t QUAL_CONTROL = 0x0008;
constexpr uint32_t QUAL_LALT = 0x0010;
constexpr uint32_t QUAL_RALT = 0x0020;
constexpr uint32_t QUAL_LCOMMAND = 0x0040;  // left "Amiga" key: left Super/Windows
constexpr uint32_t QUAL_RCOMMAND = 0x0080;  // right "Amiga" key: right Super/Windows
constexpr uint32_t QUAL_NUMERICPAD = 0x0100;
constexpr uint32_t QUAL_REPEAT = 0x0200;
constexpr uint32_t QUAL_MIDBUTTON = 0x1000;
constexpr uint32_t QUAL_RBUTTON = 0x2000;
constexpr uint32_t QUAL_LBUTTON = 0x4000;

constexpr uint32_t QUAL_SHIFT = QUAL_LSHIFT | QUAL_RSHIFT;
constexpr uint32_t QUAL_COMMAND = QUAL_LCOMMAND | QUAL_RCOMMAND;

// No raw code / no character.
constexpr int RAWKEY_NONE = -1;
constexpr int KEYCHAR_NONE = -1;
// What keys report that type no character of their own (cursor keys,
// function keys, Help, Insert, Home, ...): the control-sequence introducer,
// which is no graphic character, so the key table decides their key value.
constexpr int KEYCHAR_CSI = 0x9B;

// Raw code of an SDL scancode, RAWKEY_NONE for keys the layout lacks.
int ScancodeToRawKey(int scancode);

// The key value of a raw code whose character is not printable (Backspace
// 271, Tab 272, Enter 273, Return 274, Esc 275, Space 276, Del 277, cursor
// keys 256-259, Help 260, F1-F10 261-270, F11 278, F12 279, Insert 280,
// Home 281, End 282, Page up 283, Page down 284, raw 0x6C 285, raw 0x6E
// 286), or -1 for a code the table does not hold.
int RawKeyTableValue(int raw);

// The qualifier bit that a modifier key holds down (shift, control, alt,
// the command keys), 0 for every other scancode. Caps Lock is a toggle and
// is not included.
uint32_t ModifierQualifier(int scancode);

// True for the keys of the numeric pad (their messages carry
// QUAL_NUMERICPAD).
bool IsNumericPadKey(int scancode);

// Qualifier bits of an SDL modifier state (SDL_Keymod).
uint32_t QualifiersFromSdlMod(uint32_t mod);

// The Latin-1 characters of a UTF-8 text. Characters above U+00FF cannot
// be typed into the player and are left out; malformed sequences are
// skipped byte by byte.
std::vector<int> Utf8ToLatin1(std::string_view text);

// What a key symbol types when no text arrives for it (control or command
// held, Return, Esc, keys of the numeric pad, keys without a character):
// sym is an SDL key symbol (SDL_Keycode). Control with a letter or one of
// @ [ \ ] ^ _ gives the control character; shift or Caps Lock gives the
// capital of a letter; keys with a raw code but no character give
// KEYCHAR_CSI; modifier keys give KEYCHAR_NONE.
int CharFromKeySymbol(int sym, int scancode, uint32_t qualifiers);

// A built-in keymap for runs without a display. "us" (the default) and
// "de" (a German layout: Y and Z exchanged, umlauts and sharp s) exist.
struct Keymap {
    const char* name;
    // Characters by scancode: without and with shift; 0 = none.
    uint8_t plain[128];
    uint8_t shifted[128];
};
const Keymap* FindKeymap(std::string_view name);
// The character the keymap types for a scancode under the qualifiers, with
// the same control, Caps Lock and no-character rules as CharFromKeySymbol.
int KeymapChar(const Keymap& map, int scancode, uint32_t qualifiers);

// Remembers, per scancode, the raw code and character of a key that is
// down. Not thread-safe; the owner serialises calls.
class KeyTracker {
public:
    struct Key {
        int raw = RAWKEY_NONE;
        int chr = KEYCHAR_NONE;
    };
    // A key went down and types chr now; remembered until its release.
    Key Press(int scancode, int chr);
    // The key came up: what its press reported. A key whose press was never
    // seen (pressed before the window had the keyboard) reports
    // fallbackChr.
    Key Release(int scancode, int fallbackChr);
    // True while the key is down (a second press is a repeat).
    bool Held(int scancode) const;
    // Forgets every held key.
    void Clear();

private:
    static constexpr int kSlots = 512;
    int held_[kSlots] = {};  // chr + 2 while held (0 = not held)
};

}  // namespace vlhost
