/*
 * Translates SDL key scancodes into raw key codes, key table values, qualifier bits and Latin-1
 * characters. A character comes either from a built-in layout (KeymapChar) or from the key symbol
 * given with the key (CharFromKeySymbol); both leave Control, Shift and Caps Lock to
 * ApplyModifiers. Keys without a character answer KEYCHAR_CSI when they have a raw code and
 * KEYCHAR_NONE otherwise. KeyTracker remembers what a press typed so that its release reports the
 * same character. The tables do not change after start-up; the only state that does is inside each
 * KeyTracker.
 */
#include "host/keymap.h"

#include <SDL.h>

namespace vlhost {

namespace {

// Several scancodes may share one raw code, such as both Control keys on 0x63, so a raw code
// cannot always be turned back into one key.
struct ScanRaw {
    int scancode;
    int raw;
};

// Physical keys by position: the classic layout's raw codes.
constexpr ScanRaw kScanRaw[] = {
    {SDL_SCANCODE_GRAVE, 0x00},
    {SDL_SCANCODE_1, 0x01}, {SDL_SCANCODE_2, 0x02}, {SDL_SCANCODE_3, 0x03},
    {SDL_SCANCODE_4, 0x04}, {SDL_SCANCODE_5, 0x05}, {SDL_SCANCODE_6, 0x06},
    {SDL_SCANCODE_7, 0x07}, {SDL_SCANCODE_8, 0x08}, {SDL_SCANCODE_9, 0x09},
    {SDL_SCANCODE_0, 0x0A}, {SDL_SCANCODE_MINUS, 0x0B}, {SDL_SCANCODE_EQUALS, 0x0C},
    {SDL_SCANCODE_BACKSLASH, 0x0D}, {SDL_SCANCODE_KP_0, 0x0F},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_KP_1, 0x1D}, {SDL_SCANCODE_KP_2, 0x1E}, {SDL_SCANCODE_KP_3, 0x1F},
    {SDL_SCANCODE_A, 0x20}, {SDL_SCANCODE_S, 0x21}, {SDL_SCANCODE_D, 0x22},
    {SDL_SCANCODE_F, 0x23}, {SDL_SCANCODE_G, 0x24}, {SDL_SCANCODE_H, 0x25},
    {SDL_SCANCODE_J, 0x26}, {SDL_SCANCODE_K, 0x27}, {SDL_SCANCODE_L, 0x28},
    {SDL_SCANCODE_SEMICOLON, 0x29}, {SDL_SCANCODE_APOSTROPHE, 0x2A},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_KP_4, 0x2D}, {SDL_SCANCODE_KP_5, 0x2E}, {SDL_SCANCODE_KP_6, 0x2F},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x30},
    {SDL_SCANCODE_Z, 0x31}, {SDL_SCANCODE_X, 0x32}, {SDL_SCANCODE_C, 0x33},
    {SDL_SCANCODE_V, 0x34}, {SDL_SCANCODE_B, 0x35}, {SDL_SCANCODE_N, 0x36},
    {SDL_SCANCODE_M, 0x37}, {SDL_SCANCODE_COMMA, 0x38}, {SDL_SCANCODE_PERIOD, 0x39},
    {SDL_SCANCODE_SLASH, 0x3A}, {SDL_SCANCODE_KP_PERIOD, 0x3C},
    {SDL_SCANCODE_KP_7, 0x3D}, {SDL_SCANCODE_KP_8, 0x3E}, {SDL_SCANCODE_KP_9, 0x3F},
    {SDL_SCANCODE_SPACE, 0x40}, {SDL_SCANCODE_BACKSPACE, 0x41}, {SDL_SCANCODE_TAB, 0x42},
    {SDL_SCANCODE_KP_ENTER, 0x43}, {SDL_SCANCODE_RETURN, 0x44}, {SDL_SCANCODE_RETURN2, 0x44},
    {SDL_SCANCODE_ESCAPE, 0x45}, {SDL_SCANCODE_DELETE, 0x46}, {SDL_SCANCODE_INSERT, 0x47},
    {SDL_SCANCODE_PAGEUP, 0x48}, {SDL_SCANCODE_PAGEDOWN, 0x49}, {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_F11, 0x4B},
    {SDL_SCANCODE_UP, 0x4C}, {SDL_SCANCODE_DOWN, 0x4D}, {SDL_SCANCODE_RIGHT, 0x4E},
    {SDL_SCANCODE_LEFT, 0x4F},
    {SDL_SCANCODE_F1, 0x50}, {SDL_SCANCODE_F2, 0x51}, {SDL_SCANCODE_F3, 0x52},
    {SDL_SCANCODE_F4, 0x53}, {SDL_SCANCODE_F5, 0x54}, {SDL_SCANCODE_F6, 0x55},
    {SDL_SCANCODE_F7, 0x56}, {SDL_SCANCODE_F8, 0x57}, {SDL_SCANCODE_F9, 0x58},
    {SDL_SCANCODE_F10, 0x59},
    {SDL_SCANCODE_KP_LEFTPAREN, 0x5A}, {SDL_SCANCODE_KP_RIGHTPAREN, 0x5B},
    {SDL_SCANCODE_KP_DIVIDE, 0x5C}, {SDL_SCANCODE_KP_MULTIPLY, 0x5D},
    {SDL_SCANCODE_KP_PLUS, 0x5E},
    // A PC keyboard has no Help key; Help and the menu key stand for it.
    {SDL_SCANCODE_HELP, 0x5F}, {SDL_SCANCODE_APPLICATION, 0x5F},
    {SDL_SCANCODE_LSHIFT, 0x60}, {SDL_SCANCODE_RSHIFT, 0x61}, {SDL_SCANCODE_CAPSLOCK, 0x62},
    {SDL_SCANCODE_LCTRL, 0x63}, {SDL_SCANCODE_RCTRL, 0x63},
    {SDL_SCANCODE_LALT, 0x64}, {SDL_SCANCODE_RALT, 0x65},
    {SDL_SCANCODE_LGUI, 0x66}, {SDL_SCANCODE_RGUI, 0x67},
    // The two codes the key table names without a key of their own.
    {SDL_SCANCODE_PRINTSCREEN, 0x6C}, {SDL_SCANCODE_SCROLLLOCK, 0x6D},
    {SDL_SCANCODE_PAUSE, 0x6E},
    {SDL_SCANCODE_F12, 0x6F}, {SDL_SCANCODE_HOME, 0x70}, {SDL_SCANCODE_END, 0x71},
};

// The values in the table start at 256, so they cannot be mistaken for Latin-1 characters.
struct RawValue {
    int raw;
    int value;
};

// Searched in this order; the first row that matches wins.
constexpr RawValue kKeyTable[] = {
    {0x41, 271}, {0x42, 272}, {0x44, 274}, {0x43, 273}, {0x45, 275}, {0x40, 276},
    {0x46, 277}, {0x4C, 256}, {0x4D, 257}, {0x4E, 258}, {0x4F, 259}, {0x5F, 260},
    {0x50, 261}, {0x51, 262}, {0x52, 263}, {0x53, 264}, {0x54, 265}, {0x55, 266},
    {0x56, 267}, {0x57, 268}, {0x58, 269}, {0x59, 270},
    {0x47, 280}, {0x48, 283}, {0x49, 284}, {0x4B, 278}, {0x6C, 285}, {0x6E, 286},
    {0x6F, 279}, {0x70, 281}, {0x71, 282},
};

// ASCII letters only; ApplyModifiers adds the accented ones itself.
bool IsLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Control and Caps Lock applied to what a key types without them.
int ApplyModifiers(int plain, int shifted, uint32_t qualifiers) {
    // Control works on the unshifted character, so Shift makes no difference to it: 'c' is 0x63
    // and gives 3, '[' is 0x5B and gives 27. Other characters, digits for instance, fall through
    // and are treated as if Control were up.
    if (qualifiers & QUAL_CONTROL) {
        int c = plain;
        if (IsLetter(c) || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '_')
            return c & 0x1F;
    }
    bool shift = (qualifiers & QUAL_SHIFT) != 0;
    // Caps Lock capitalises letters only (Latin-1 letters included).
    bool isLetter = plain != shifted && shifted != 0 &&
                    (IsLetter(plain) || (plain >= 0xE0 && plain <= 0xFE && plain != 0xF7));
    // Caps Lock inverts Shift, so both together type a small letter. The letter test leaves out
    // 0xF7, the division sign, and 0xDF and 0xFF, which have no capital in Latin-1.
    if ((qualifiers & QUAL_CAPSLOCK) && isLetter) shift = !shift;
    // A shifted value of 0 means the key has no shifted character; it then types its plain one.
    if (shift && shifted) return shifted;
    return plain;
}

// Both arrays are indexed by scancode and start out zero, and a zero in plain means the key types
// nothing. The loops rely on SDL numbering the letters A to Z in sequence: i = 2 puts 'c' and 'C'
// on SDL_SCANCODE_C.
Keymap MakeUs() {
    Keymap m{"us", {}, {}};
    for (int i = 0; i < 26; ++i) {
        m.plain[SDL_SCANCODE_A + i] = static_cast<uint8_t>('a' + i);
        m.shifted[SDL_SCANCODE_A + i] = static_cast<uint8_t>('A' + i);
    }
    // The zero comes last because SDL numbers the digit keys 1 to 9 and then 0; digitShift has to
    // keep the same order.
    const char* digits = "1234567890";
    const char* digitShift = "!@#$%^&*()";
    for (int i = 0; i < 10; ++i) {
        m.plain[SDL_SCANCODE_1 + i] = static_cast<uint8_t>(digits[i]);
        m.shifted[SDL_SCANCODE_1 + i] = static_cast<uint8_t>(digitShift[i]);
    }
    struct P {
        int sc;
        char plain, shifted;
    };
    // Keys that type the same with Shift list the character twice. Equal values also keep Caps
    // Lock from treating them as letters.
    const P punct[] = {
        {SDL_SCANCODE_MINUS, '-', '_'},     {SDL_SCANCODE_EQUALS, '=', '+'},
        {SDL_SCANCODE_LEFTBRACKET, '[', '{'}, {SDL_SCANCODE_RIGHTBRACKET, ']', '}'},
        {SDL_SCANCODE_BACKSLASH, '\\', '|'}, {SDL_SCANCODE_SEMICOLON, ';', ':'},
        {SDL_SCANCODE_APOSTROPHE, '\'', '"'}, {SDL_SCANCODE_GRAVE, '`', '~'},
        {SDL_SCANCODE_COMMA, ',', '<'},     {SDL_SCANCODE_PERIOD, '.', '>'},
        {SDL_SCANCODE_SLASH, '/', '?'},     {SDL_SCANCODE_SPACE, ' ', ' '},
        {SDL_SCANCODE_RETURN, '\r', '\r'},  {SDL_SCANCODE_TAB, '\t', '\t'},
        {SDL_SCANCODE_BACKSPACE, 8, 8},     {SDL_SCANCODE_ESCAPE, 27, 27},
        {SDL_SCANCODE_DELETE, 127, 127},    {SDL_SCANCODE_KP_ENTER, '\r', '\r'},
        {SDL_SCANCODE_KP_PERIOD, '.', '.'}, {SDL_SCANCODE_KP_DIVIDE, '/', '/'},
        {SDL_SCANCODE_KP_MULTIPLY, '*', '*'}, {SDL_SCANCODE_KP_MINUS, '-', '-'},
        {SDL_SCANCODE_KP_PLUS, '+', '+'},
    };
    for (const P& p : punct) {
        m.plain[p.sc] = static_cast<uint8_t>(p.plain);
        m.shifted[p.sc] = static_cast<uint8_t>(p.shifted);
    }
    // The pad is numbered 1 to 9 and then 0 as well. Shift leaves its digits alone.
    const char* kp = "1234567890";
    for (int i = 0; i < 10; ++i) {
        m.plain[SDL_SCANCODE_KP_1 + i] = static_cast<uint8_t>(kp[i]);
        m.shifted[SDL_SCANCODE_KP_1 + i] = static_cast<uint8_t>(kp[i]);
    }
    return m;
}

// Starts from the US map and overwrites the keys that differ, so the pad, the control characters
// and the keys not set here stay as MakeUs made them. Values above 0x7F are Latin-1 codes: 0xE4
// and 0xC4 are the small and capital a with diaeresis.
Keymap MakeDe() {
    Keymap m = MakeUs();
    m.name = "de";
    auto set = [&](int sc, int plain, int shifted) {
        m.plain[sc] = static_cast<uint8_t>(plain);
        m.shifted[sc] = static_cast<uint8_t>(shifted);
    };
    set(SDL_SCANCODE_Y, 'z', 'Z');
    set(SDL_SCANCODE_Z, 'y', 'Y');
    set(SDL_SCANCODE_MINUS, 0xDF, '?');
    set(SDL_SCANCODE_LEFTBRACKET, 0xFC, 0xDC);
    set(SDL_SCANCODE_SEMICOLON, 0xF6, 0xD6);
    set(SDL_SCANCODE_APOSTROPHE, 0xE4, 0xC4);
    set(SDL_SCANCODE_RIGHTBRACKET, '+', '*');
    set(SDL_SCANCODE_SLASH, '-', '_');
    set(SDL_SCANCODE_2, '2', '"');
    set(SDL_SCANCODE_3, '3', 0xA7);
    set(SDL_SCANCODE_6, '6', '&');
    set(SDL_SCANCODE_7, '7', '/');
    set(SDL_SCANCODE_8, '8', '(');
    set(SDL_SCANCODE_9, '9', ')');
    set(SDL_SCANCODE_0, '0', '=');
    set(SDL_SCANCODE_NONUSBACKSLASH, '<', '>');
    return m;
}

// FindKeymap hands out pointers to these two, which stay valid while the program runs. They are
// built during static initialisation, so initialisers in other source files must not count on them
// being ready.
const Keymap kUs = MakeUs();
const Keymap kDe = MakeDe();

}  // namespace

// Example: the up arrow gives 0x4C, which RawKeyTableValue turns into 256. Keys missing from the
// table, such as F13, give RAWKEY_NONE.
int ScancodeToRawKey(int scancode) {
    for (const ScanRaw& e : kScanRaw)
        if (e.scancode == scancode) return e.raw;
    return RAWKEY_NONE;
}

// Takes a raw code, not a scancode. Keys that type ordinary characters mostly have no row: 0x20,
// the A key, gives -1.
int RawKeyTableValue(int raw) {
    for (const RawValue& e : kKeyTable)
        if (e.raw == raw) return e.value;
    return -1;
}

// The character functions also use a result of 0 to mean "not a modifier". Caps Lock gives 0 here,
// which is why they test for it separately; its qualifier comes from QualifiersFromSdlMod.
uint32_t ModifierQualifier(int scancode) {
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return QUAL_LSHIFT;
    case SDL_SCANCODE_RSHIFT: return QUAL_RSHIFT;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return QUAL_CONTROL;
    case SDL_SCANCODE_LALT: return QUAL_LALT;
    case SDL_SCANCODE_RALT: return QUAL_RALT;
    case SDL_SCANCODE_LGUI: return QUAL_LCOMMAND;
    case SDL_SCANCODE_RGUI: return QUAL_RCOMMAND;
    default: return 0;
    }
}

// SDL numbers the pad from divide to period in one run, with the operators, Enter and the digits
// between them. The parentheses lie outside that run and are tested one by one.
bool IsNumericPadKey(int scancode) {
    return (scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD) ||
           scancode == SDL_SCANCODE_KP_LEFTPAREN || scancode == SDL_SCANCODE_KP_RIGHTPAREN;
}

// KMOD_CTRL covers the left and the right key, as there is one Control qualifier. Modifier bits
// without a qualifier, such as Num Lock, are dropped.
uint32_t QualifiersFromSdlMod(uint32_t mod) {
    uint32_t q = 0;
    if (mod & KMOD_LSHIFT) q |= QUAL_LSHIFT;
    if (mod & KMOD_RSHIFT) q |= QUAL_RSHIFT;
    if (mod & KMOD_CAPS) q |= QUAL_CAPSLOCK;
    if (mod & KMOD_CTRL) q |= QUAL_CONTROL;
    if (mod & KMOD_LALT) q |= QUAL_LALT;
    if (mod & KMOD_RALT) q |= QUAL_RALT;
    if (mod & KMOD_LGUI) q |= QUAL_LCOMMAND;
    if (mod & KMOD_RGUI) q |= QUAL_RCOMMAND;
    return q;
}

// Characters above U+00FF and malformed bytes are left out rather than replaced, so the result can
// be empty for text that is not. Example: C3 A4 has length 2; C3 & 0x1F is 3, and (3 << 6) | 0x24
// is 0xE4.
std::vector<int> Utf8ToLatin1(std::string_view text) {
    std::vector<int> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // The lead byte's top bits give the length. 0 marks a byte that cannot start a character:
        // a stray continuation byte, or 0xF8 and above.
        int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // A sequence cut off by the end of the text is dropped a byte at a time; this test also
        // keeps the loop below inside the text.
        if (len == 0 || i + len > text.size()) {
            ++i;
            continue;
        }
        uint32_t cp = b & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // Skips the lead byte alone, so that the byte which broke the sequence is read again:
            // C3 41 still yields 'A'.
            ++i;
            continue;
        }
        // Over-long forms of Latin-1 characters are malformed, not text.
        if (len == 2 && cp >= 0x80 && cp <= 0xFF) out.push_back(static_cast<int>(cp));
        // The whole sequence is passed over whether or not it was kept; the euro sign, E2 82 AC,
        // adds nothing.
        i += len;
    }
    return out;
}

// The order of the tests matters: modifiers type nothing, then the numeric pad, then symbols
// within Latin-1, and what is left is a key without a character. F1 has a symbol above 0xFF and
// the raw code 0x50, so it gives KEYCHAR_CSI.
int CharFromKeySymbol(int sym, int scancode, uint32_t qualifiers) {
    if (ModifierQualifier(scancode) || scancode == SDL_SCANCODE_CAPSLOCK) return KEYCHAR_NONE;
    // The numeric pad's symbols lie outside Latin-1; its keys type digits
    // and operators whatever the layout.
    int kp = kUs.plain[scancode >= 0 && scancode < 128 ? scancode : 0];
    // Returned without ApplyModifiers, so Shift, Control and Caps Lock do not alter pad keys. A
    // scancode outside the table fails the range test.
    if (scancode >= SDL_SCANCODE_KP_DIVIDE && scancode <= SDL_SCANCODE_KP_PERIOD && kp) return kp;
    // In Latin-1 a capital lies 32 below its small letter: 0x61 becomes 0x41 and 0xE4 becomes
    // 0xC4. For other symbols shifted stays equal to sym, so Shift and Caps Lock leave them
    // unchanged.
    if (sym >= 0 && sym <= 0xFF && sym != 0) {
        int shifted = sym;
        if (sym >= 'a' && sym <= 'z')
            shifted = sym - 32;
        else if (sym >= 0xE0 && sym <= 0xFE && sym != 0xF7)
            shifted = sym - 32;
        return ApplyModifiers(sym, shifted, qualifiers);
    }
    return ScancodeToRawKey(scancode) != RAWKEY_NONE ? KEYCHAR_CSI : KEYCHAR_NONE;
}

// The name must match exactly, in lower case. The caller does not own the map and must check for
// nullptr.
const Keymap* FindKeymap(std::string_view name) {
    if (name == "us") return &kUs;
    if (name == "de") return &kDe;
    return nullptr;
}

// Example: on the "de" map, SDL_SCANCODE_Y types 'z', or 'Z' with either Shift or Caps Lock, and
// 'z' again with both.
int KeymapChar(const Keymap& map, int scancode, uint32_t qualifiers) {
    if (ModifierQualifier(scancode) || scancode == SDL_SCANCODE_CAPSLOCK) return KEYCHAR_NONE;
    // The range test comes before the lookup because scancodes can be larger than the table.
    if (scancode >= 0 && scancode < 128 && map.plain[scancode])
        return ApplyModifiers(map.plain[scancode], map.shifted[scancode], qualifiers);
    return ScancodeToRawKey(scancode) != RAWKEY_NONE ? KEYCHAR_CSI : KEYCHAR_NONE;
}

// The slot holds chr + 2 so that 0 can mean "not held": 'a' is stored as 99, character 0 as 2 and
// -1 as 1. A chr of -2 would look like a key that is up. Pressing a held key again replaces the
// stored character, and scancodes outside the slots are not remembered.
KeyTracker::Key KeyTracker::Press(int scancode, int chr) {
    Key k{ScancodeToRawKey(scancode), chr};
    if (scancode >= 0 && scancode < kSlots) held_[scancode] = chr + 2;
    return k;
}

// Answers with the character of the press, even if the qualifiers have changed since. Shift+A
// stores 65 + 2 = 67, and the release gives 65 although Shift may be up by then. fallbackChr is
// used when no press is on record, as after Clear or on a second release.
KeyTracker::Key KeyTracker::Release(int scancode, int fallbackChr) {
    Key k{ScancodeToRawKey(scancode), fallbackChr};
    if (scancode >= 0 && scancode < kSlots && held_[scancode] != 0) {
        k.chr = held_[scancode] - 2;
        held_[scancode] = 0;
    }
    return k;
}

// A key counts as held from Press until Release or Clear; scancodes outside the slots read as not
// held.
bool KeyTracker::Held(int scancode) const {
    return scancode >= 0 && scancode < kSlots && held_[scancode] != 0;
}

// Forgets the presses without reporting releases; a release that comes later gets its fallback
// character.
void KeyTracker::Clear() {
    for (int& h : held_) h = 0;
}

}  // namespace vlhost
