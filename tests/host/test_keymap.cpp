// The keyboard tables and the text conversion of the host layer.
#include <SDL.h>
#include <gtest/gtest.h>

#include "host/keymap.h"

namespace {

using namespace vlhost;

TEST(Keymap, KeyTableGivesValuesOfKeysWithoutPrintableCharacter) {
    struct Row {
        int raw, value;
    };
    // A value of -1 means that the table has no entry; the last row asks with a raw code that is
    // itself out of range.
    const Row rows[] = {{0x41, 271}, {0x42, 272}, {0x43, 273}, {0x44, 274}, {0x45, 275}, {0x40, 276},
                        {0x46, 277}, {0x4C, 256}, {0x4F, 259}, {0x5F, 260}, {0x50, 261}, {0x59, 270},
                        {0x47, 280}, {0x48, 283}, {0x49, 284}, {0x4B, 278}, {0x6C, 285}, {0x6E, 286},
                        {0x6F, 279}, {0x70, 281}, {0x71, 282}, {0x20, -1},  {0x6D, -1},  {-1, -1}};
    for (const Row& r : rows) EXPECT_EQ(RawKeyTableValue(r.raw), r.value) << std::hex << r.raw;
}

TEST(Keymap, EveryKeyOfTheKeyTableHasAScancode) {
    // Each raw code the key table names can be typed on a PC keyboard.
    for (int raw = 0; raw < 0x80; ++raw) {
        if (RawKeyTableValue(raw) < 0) continue;
        bool found = false;
        // The mapping runs from scancode to raw code only, so each raw code is looked for among
        // all scancodes, stopping at the first match.
        for (int sc = 0; sc < SDL_NUM_SCANCODES && !found; ++sc) found = ScancodeToRawKey(sc) == raw;
        EXPECT_TRUE(found) << std::hex << raw;
    }
    EXPECT_EQ(ScancodeToRawKey(SDL_SCANCODE_RETURN), 0x44);
    // The two Enter keys keep separate raw codes, so a program can tell them apart.
    EXPECT_EQ(ScancodeToRawKey(SDL_SCANCODE_KP_ENTER), 0x43);
    EXPECT_EQ(ScancodeToRawKey(SDL_SCANCODE_F13), RAWKEY_NONE);
    // A negative scancode must give RAWKEY_NONE rather than be used as an index.
    EXPECT_EQ(ScancodeToRawKey(-5), RAWKEY_NONE);
}

TEST(Keymap, Utf8ToLatin1KeepsLatin1AndSkipsTheRest) {
    struct Case {
        const char* text;
        std::vector<int> want;
    };
    // Two-byte forms carry the upper bits in the first byte: C3 A9 is 3 * 64 + 0x29 = 0xE9.
    // Whatever cannot be converted is dropped without a substitute, but a plain character after a
    // broken sequence survives, as '(' does after a lone C3.
    const Case cases[] = {
        {"aZ ~", {'a', 'Z', ' ', '~'}},
        {"\xC3\xA9\xC3\xBF", {0xE9, 0xFF}},
        {"\xC2\x80", {0x80}},
        {"\xE2\x82\xAC!", {'!'}},          // beyond Latin-1
        {"\xF0\x9F\x98\x80x", {'x'}},      // four bytes
        {"\xC1\xBFy", {'y'}},              // over-long form
        {"\xC3", {}},                      // cut short
        {"\xC3(", {'('}},                  // bad continuation
        {"\xFF\xFEz", {'z'}},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToLatin1(c.text), c.want) << c.text;
}

TEST(Keymap, KeySymbolFallbackFollowsTheModifierRules) {
    struct Case {
        int sym, scancode;
        uint32_t quals;
        int want;
    };
    // Control keeps the low five bits of letters and brackets ('c' is 0x63 and gives 3, '[' is
    // 0x5B and gives 0x1B) but leaves digits alone. Caps lock and shift together cancel out for
    // letters, and caps lock also raises Latin-1 letters, 0xE4 to 0xC4.
    const Case cases[] = {
        {'c', SDL_SCANCODE_C, QUAL_CONTROL, 3},
        {'[', SDL_SCANCODE_LEFTBRACKET, QUAL_CONTROL, 0x1B},
        {'1', SDL_SCANCODE_1, QUAL_CONTROL, '1'},
        {'a', SDL_SCANCODE_A, QUAL_LSHIFT, 'A'},
        {'a', SDL_SCANCODE_A, QUAL_CAPSLOCK | QUAL_RSHIFT, 'a'},
        {0xE4, SDL_SCANCODE_APOSTROPHE, QUAL_CAPSLOCK, 0xC4},
        {'h', SDL_SCANCODE_H, QUAL_LCOMMAND, 'h'},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, '\r'},
        {SDLK_KP_5, SDL_SCANCODE_KP_5, 0, '5'},
        {SDLK_LEFT, SDL_SCANCODE_LEFT, 0, KEYCHAR_CSI},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, QUAL_LSHIFT, KEYCHAR_NONE},
        {SDLK_F13, SDL_SCANCODE_F13, 0, KEYCHAR_NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(CharFromKeySymbol(c.sym, c.scancode, c.quals), c.want) << c.sym;
}

}  // namespace
