/*
 * Runs a table of hot key texts through ParseHotKey, which accepts qualifier words in either case
 * followed by exactly one key, with extra blanks ignored, and reports the qualifier bits and the
 * key's symbol name.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/hotkey.h"

namespace {

TEST(HotKeyText, QualifierWordsAndOneKey) {
    using namespace vlhost;
    struct Case {
        const char* text;
        bool ok;
        uint32_t qualifiers;
        const char* keysym;
    } cases[] = {
        {"f1", true, 0, "F1"},
        {"control alt h", true, HOTKEY_CONTROL | HOTKEY_ALT, "h"},
        {"Shift Command F12", true, HOTKEY_SHIFT | HOTKEY_COMMAND, "F12"},
        {"  alt   7 ", true, HOTKEY_ALT, "7"},
        {"control esc", true, HOTKEY_CONTROL, "Escape"},
        {"shift pageup", true, HOTKEY_SHIFT, "Prior"},
        {"help", true, 0, "Help"},
        {"", false, 0, ""},
        {"control", false, 0, ""},
        {"control alt", false, 0, ""},
        {"ctrl h", false, 0, ""},
        {"h control", false, 0, ""},
        {"f13", false, 0, ""},
        {"f01", false, 0, ""},
        {"control hh", false, 0, ""},
        {"control \xe4", false, 0, ""},
    };
    for (const Case& c : cases) {
        HotKeySpec spec;
        EXPECT_EQ(ParseHotKey(c.text, &spec), c.ok) << c.text;
        // A refused text ends here: its row's qualifiers and keysym are mere fillers, and nothing
        // is expected of spec after a failure.
        if (!c.ok) continue;
        EXPECT_EQ(spec.qualifiers, c.qualifiers) << c.text;
        EXPECT_EQ(spec.keysym, c.keysym) << c.text;
    }
}

}  // namespace
