// The user's locale: character classes, the country and language tables,
// and reading the locale from the environment.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "platform/locale.h"
#include "vm/casetables.h"

namespace {

// ---------------------------------------------------------------------------
// Character classes

TEST(LocaleChars, Latin1Classes) {
    // `c` is an int so that the table can hold codes outside a byte: -24 is what byte 0xE8 becomes
    // when read through a signed char, and it must belong to no class.
    struct Case {
        int c, graph, alpha, alnum;
    };
    const Case cases[] = {
        {'A', 1, 1, 1},  {'z', 1, 1, 1},  {'5', 1, 0, 1},  {'!', 1, 0, 0},  {'~', 1, 0, 0},
        {' ', 0, 0, 0},  {'\t', 0, 0, 0}, {0x7F, 0, 0, 0}, {0x80, 0, 0, 0}, {0xA0, 0, 0, 0},  // no-break space
        {0xA1, 1, 0, 0}, {0xAA, 1, 1, 1}, {0xB2, 1, 0, 0},  // superscript two is no digit
        {0xB5, 1, 1, 1}, {0xBA, 1, 1, 1}, {0xC0, 1, 1, 1}, {0xD7, 1, 0, 0}, {0xDF, 1, 1, 1},
        {0xF7, 1, 0, 0}, {0xFE, 1, 1, 1}, {0xFF, 1, 1, 1},
        // Not a byte: a sign-extended char or a larger code.
        {-24, 0, 0, 0},  {0x100, 0, 0, 0}, {0x141, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Results are compared as zero or non-zero, so the functions may return any non-zero value
        // for a member of the class.
        EXPECT_EQ(IsGraphChar(c.c) != 0, c.graph != 0) << std::hex << c.c;
        EXPECT_EQ(IsAlphaChar(c.c) != 0, c.alpha != 0) << std::hex << c.c;
        EXPECT_EQ(IsAlNumChar(c.c) != 0, c.alnum != 0) << std::hex << c.c;
    }
}

// Holds the case tables and the character classes together. A byte counts as cased when either
// table changes it, so one that is mapped in a single direction is checked too.
TEST(LocaleChars, EveryCasedByteIsAPrintableLetter) {
    for (int c = 0; c < 256; c++) {
        if (CaseToUpper[c] != c || CaseToLower[c] != c) {
            EXPECT_TRUE(IsAlphaChar(c)) << c;
            EXPECT_TRUE(IsGraphChar(c)) << c;
        }
    }
}

// ---------------------------------------------------------------------------
// Tables

TEST(LocaleTables, CountryCodesAreFourByteCodes) {
    // 38 is the answer for a code in no row. It can't be 0, which is a real country here (GB, UK
    // and GBR share it). Codes match whole: DEU gives 9, but DEUT is not cut down to it, and US is
    // not taken for USA.
    const std::pair<const char*, int> cases[] = {
        {"GB", 0},   {"UK", 0},   {"GBR", 0},  {"USA", 1},  {"D", 9},   {"DEU", 9},  {"GRE", 12},
        {"FL", 14},  {"LIE", 14}, {"RSM", 26}, {"SMR", 26}, {"UA", 37}, {"UKR", 37}, {"BG", 4},
        {"XX", 38},  {"", 38},    {"usa", 38},  // bytes, case matters
        {"US", 38},  {"DEUT", 38}, {"USAXY", 38},
    };
    for (const auto& [code, number] : cases) EXPECT_EQ(CountryNumberOfCode(code), number) << code;
}

// 18 means no such language, and a name with nothing before the point gets it too. Some literals
// are split after a hex escape because a following a or e would be read as another hex digit of
// it.
TEST(LocaleTables, LanguageNamesAreCutAtThePointAndCaseMatters) {
    const std::pair<const char*, int> cases[] = {
        {"deutsch.language", 1},
        {"deutsch", 1},
        {"Deutsch", 18},
        {"german", 1},
        {"fran\xE7" "ais", 4},
        {"fran\xC3\xA7" "ais", 18},  // the UTF-8 form is not the stored name
        {"\xC8" "e\xB9" "tina.language", 14},
        {"czech", 14},
        {"t\xFCrk\xE7" "e", 15},
        {"norwegian-nynorsk", 10},
        {"russian", 17},
        {"english", 0},
        {"klingon", 18},
        {"", 18},
        {".deutsch", 18},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(LanguageNumberOfName(name), number) << name;
}

// ---------------------------------------------------------------------------
// The environment

class LocaleEnvTest : public ::testing::Test {
protected:
    // SetUp and TearDown save and restore just these names, so a test that sets another variable
    // must add it here or the value leaks into later tests.
    static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (const char* v : kVars) {
            const char* value = getenv(v);
            // The value is copied before unsetenv, which may invalidate getenv's pointer. An unset
            // variable gets no entry, so that TearDown can tell it from an empty one.
            if (value != nullptr) saved[v] = value;
            unsetenv(v);
        }
    }
    void TearDown() override {
        for (const char* v : kVars) {
            auto it = saved.find(v);
            if (it != saved.end()) setenv(v, it->second.c_str(), 1);
            else unsetenv(v);
        }
        // The open locale outlives changes to the environment, so without this the next test could
        // still see this one's.
        CloseUserLocale();
    }
    std::map<std::string, std::string> saved;
};

TEST_F(LocaleEnvTest, LinuxLocaleNamesGiveCountryAndLanguage) {
    // A null pointer leaves the variable unset, while "" sets it to an empty value; `present` is
    // what OpenUserLocale returns.
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        int present, country, language;
    };
    // Country and language are looked up separately: ru_UA gives Ukraine's 37 with Russian's 17,
    // and pt gives language 6 with country 38. Language 0 with no locale differs from 18 for a
    // locale in no row.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, 0, 38, 0},  // no locale: English, no country
        {nullptr, nullptr, "C", 0, 38, 0},
        {nullptr, nullptr, "POSIX", 0, 38, 0},
        {nullptr, nullptr, "C.UTF-8", 0, 38, 0},
        {nullptr, nullptr, "de_DE.UTF-8", 1, 9, 1},
        {nullptr, nullptr, "en_GB", 1, 0, 0},
        {nullptr, nullptr, "en_US.UTF-8", 1, 1, 0},
        {nullptr, nullptr, "fr_CH.ISO-8859-1@euro", 1, 29, 4},
        {nullptr, nullptr, "cs_CZ", 1, 7, 14},
        {nullptr, nullptr, "el_GR.UTF-8", 1, 12, 13},
        {nullptr, nullptr, "nb_NO.UTF-8", 1, 21, 10},
        {nullptr, nullptr, "ru_UA", 1, 37, 17},
        {nullptr, nullptr, "ja_JP.UTF-8", 1, 38, 18},  // a locale, but in no row
        {nullptr, nullptr, "pt", 1, 38, 6},
        {nullptr, nullptr, "de_de", 1, 9, 1},
        // LC_ALL, then LC_MESSAGES, then LANG; empty values do not count.
        {"sv_SE.UTF-8", "it_IT", "de_DE", 1, 31, 7},
        {"", "it_IT", "de_DE", 1, 13, 3},
        {nullptr, "", "da_DK", 1, 8, 8},
    };
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        for (const auto& [name, value] : vars) {
            // Unsetting matters as much as setting, since values from the previous row are still
            // in the environment.
            if (value != nullptr) setenv(name, value, 1);
            else unsetenv(name);
        }
        const std::string label = c.lang != nullptr ? c.lang : "(none)";
        // No close comes between rows, so each call has to replace the locale that the previous
        // row left open.
        EXPECT_EQ(OpenUserLocale(), c.present) << label;
        EXPECT_EQ(QuerySystemCountry(), c.country) << label;
        EXPECT_EQ(QuerySystemLanguage(), c.language) << label;
    }
}

TEST_F(LocaleEnvTest, QueriesReadTheEnvironmentOnFirstUseAfterAClose) {
    setenv("LANG", "it_IT.UTF-8", 1);
    ASSERT_EQ(OpenUserLocale(), 1);
    setenv("LANG", "nl_NL.UTF-8", 1);
    EXPECT_EQ(QuerySystemLanguage(), 3);  // the open locale stays until closed
    CloseUserLocale();
    // No OpenUserLocale precedes this query: it reads the environment itself and finds nl_NL,
    // language 2 and country 20.
    EXPECT_EQ(QuerySystemLanguage(), 2);
    EXPECT_EQ(QuerySystemCountry(), 20);
}

}  // namespace
