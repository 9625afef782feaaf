/*
 * Turns the environment's locale string into country and language numbers, and classifies Latin-1
 * characters without consulting any locale. A string such as "de_AT.UTF-8" is split and normalised
 * into a cached record, its codes are translated to the spellings of the number tables, and the
 * table look-ups then yield the numbers. Opening the locale refills that record, closing it
 * empties it, and the queries fill it on demand, so no call order is required. The cache has no
 * lock.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Tables

struct CountryRow {
    // Several spellings may share a number ("UK", "GB" and "GBR" are all 0). A code must not
    // exceed four characters, because the look-up copies it into a four-byte buffer without
    // checking.
    const char* code;
    int32_t number;
};

// Searched top to bottom, first match wins.
constexpr CountryRow kCountries[] = {
    {"UK", 0},   {"GB", 0},   {"USA", 1},  {"AUS", 2},  {"B", 3},    {"BR", 5},   {"CAN", 6},  {"CZE", 7},
    {"DK", 8},   {"D", 9},    {"E", 10},   {"F", 11},   {"GRE", 12}, {"ITA", 13}, {"FL", 14},  {"LT", 15},
    {"L", 16},   {"HU", 17},  {"M", 18},   {"MC", 19},  {"NL", 20},  {"N", 21},   {"POL", 22}, {"P", 23},
    {"RO", 24},  {"RUS", 25}, {"RSM", 26}, {"CH", 29},  {"FI", 30},  {"S", 31},   {"TUR", 32}, {"IRL", 33},
    {"A", 34},   {"IS", 35},  {"AND", 36}, {"BG", 4},   {"SK", 27},  {"SI", 28},  {"UA", 37},  {"GBR", 0},
    {"BEL", 3},  {"BRA", 5},  {"DNK", 8},  {"DEU", 9},  {"ESP", 10}, {"FRA", 11}, {"GRE", 12}, {"ITA", 13},
    {"LIE", 14}, {"LTU", 15}, {"LUX", 16}, {"HUN", 17}, {"MLT", 18}, {"MCO", 19}, {"NLD", 20}, {"NOR", 21},
    {"PRT", 23}, {"ROU", 24}, {"SMR", 26}, {"CHE", 29}, {"FIN", 30}, {"SWE", 31}, {"AUT", 34}, {"ISL", 35},
    {"BGR", 4},  {"SVK", 27}, {"SVN", 28}, {"UKR", 37},
};
// Adding or dropping a row stops the build until this count is changed as well.
static_assert(std::size(kCountries) == 68);

// Where a hex escape precedes a letter from a to f, the literal is split, since the escape would
// otherwise take that letter as another digit: "\xE7" "a" must not be read as \xE7a.
struct LanguageRow {
    const char* name;
    int32_t number;
};

// The native names (Latin-1; the Czech one in ISO 8859-2), then the English
// ones; compared exactly, first match wins.
constexpr LanguageRow kLanguages[] = {
    {"dansk", 8},
    {"deutsch", 1},
    {"english", 0},
    {"espa\xF1ol", 5},
    {"fran\xE7" "ais", 4},
    {"greek", 13},
    {"italiano", 3},
    {"magyar", 12},
    {"nederlands", 2},
    {"norsk", 10},
    {"polski", 11},
    {"portugu\xEAs", 6},
    {"suomi", 9},
    {"svenska", 7},
    {"t\xFCrk\xE7" "e", 15},
    {"\xC8" "e\xB9" "tina", 14},
    {"hrvatski", 16},
    {"danish", 8},
    {"german", 1},
    {"english", 0},
    {"spanish", 5},
    {"french", 4},
    {"greek", 13},
    {"italian", 3},
    {"hungarian", 12},
    {"dutch", 2},
    {"norwegian", 10},
    {"norwegian-nynorsk", 10},
    {"polish", 11},
    {"portuguese", 6},
    {"finnish", 9},
    {"swedish", 7},
    {"turkish", 15},
    {"czech", 14},
    {"croatian", 16},
    {"russian", 17},
};
static_assert(std::size(kLanguages) == 36);

// ---------------------------------------------------------------------------
// From the Linux locale name to the names above

struct CodeMap {
    const char* iso;
    // Has to match a row of the number table byte for byte, accents and case included; otherwise
    // the later look-up finds nothing.
    const char* name;
};

// ISO 639-1 language codes of the languages the tables know.
constexpr CodeMap kLanguageCodes[] = {
    {"en", "english"},  {"de", "deutsch"}, {"nl", "nederlands"},        {"it", "italiano"},
    {"fr", "fran\xE7" "ais"}, {"es", "espa\xF1ol"}, {"pt", "portugu\xEAs"}, {"sv", "svenska"},
    {"da", "dansk"},    {"fi", "suomi"},   {"no", "norsk"},             {"nb", "norsk"},
    {"nn", "norsk"},    {"pl", "polski"},  {"hu", "magyar"},            {"el", "greek"},
    {"cs", "\xC8" "e\xB9" "tina"}, {"tr", "t\xFCrk\xE7" "e"}, {"hr", "hrvatski"}, {"ru", "russian"},
};

// ISO 3166 territories of the countries the table knows, as the table's
// three-letter codes (Greece is "GRE" there).
constexpr CodeMap kCountryCodes[] = {
    {"GB", "GBR"}, {"US", "USA"}, {"AU", "AUS"}, {"BE", "BEL"}, {"BG", "BGR"}, {"BR", "BRA"}, {"CA", "CAN"},
    {"CZ", "CZE"}, {"DK", "DNK"}, {"DE", "DEU"}, {"ES", "ESP"}, {"FR", "FRA"}, {"GR", "GRE"}, {"IT", "ITA"},
    {"LI", "LIE"}, {"LT", "LTU"}, {"LU", "LUX"}, {"HU", "HUN"}, {"MT", "MLT"}, {"MC", "MCO"}, {"NL", "NLD"},
    {"NO", "NOR"}, {"PL", "POL"}, {"PT", "PRT"}, {"RO", "ROU"}, {"RU", "RUS"}, {"SM", "SMR"}, {"SK", "SVK"},
    {"SI", "SVN"}, {"CH", "CHE"}, {"FI", "FIN"}, {"SE", "SWE"}, {"TR", "TUR"}, {"IE", "IRL"}, {"AT", "AUT"},
    {"IS", "ISL"}, {"AD", "AND"}, {"UA", "UKR"},
};
// One territory for each country number from 0 to 37.
static_assert(std::size(kCountryCodes) == 38);

// Returns the table's own literal, which needs no freeing, or null so that the caller can keep the
// code it had.
const char* MapCode(const CodeMap* map, size_t count, const std::string& iso) {
    for (size_t i = 0; i < count; i++)
        if (iso == map[i].iso) return map[i].name;
    return nullptr;
}

struct UserLocale {
    bool read = false;     // the environment has been looked at
    bool present = false;  // there is a locale
    std::string language;  // the language name the tables know, or the code
    std::string country;   // the country code, empty for none
};

UserLocale gLocale;

const char* LocaleName() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        // A variable set to an empty string counts as unset, but "C" does not: LC_ALL=C with
        // LANG=de_DE ends the search at "C", which means no locale.
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

void ReadLocale(UserLocale* out) {
    *out = UserLocale{};
    // Set ahead of the early returns, so that finding no locale is remembered too and later
    // queries don't search the environment again.
    out->read = true;
    const char* value = LocaleName();
    if (value == nullptr) return;
    std::string name = value;
    // When the separator is absent, find gives npos and substr keeps the whole name.
    // "de_DE.UTF-8@euro" becomes "de_DE.UTF-8" here and "de_DE" after the next line.
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    if (name.empty() || name == "C" || name == "POSIX") return;
    out->present = true;
    const size_t underscore = name.find('_');
    std::string language = name.substr(0, underscore);
    // Without an underscore the territory must be set empty explicitly: npos + 1 wraps to 0, and
    // substr would return the language again.
    std::string territory = underscore == std::string::npos ? std::string() : name.substr(underscore + 1);
    // The tables are compared case-sensitively, so "DE_de" has to become "de" and "DE" before the
    // codes are mapped.
    for (char& c : language)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (char& c : territory)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const char* mapped = MapCode(kLanguageCodes, std::size(kLanguageCodes), language);
    out->language = mapped != nullptr ? mapped : language;
    mapped = MapCode(kCountryCodes, std::size(kCountryCodes), territory);
    // An unmapped territory can still match a row directly: "en_UK" keeps "UK", which is country
    // 0.
    out->country = mapped != nullptr ? mapped : territory;
}

const UserLocale& Locale() {
    if (!gLocale.read) ReadLocale(&gLocale);
    return gLocale;
}

}  // namespace

// ---------------------------------------------------------------------------
// Character classes

int IsGraphChar(int c) { return (c >= 0x21 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFF); }

int IsAlphaChar(int c) {
    // Range tests on the value replace the C library's classification, whose answers vary with the
    // process locale.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 1;
    if (c == 0xAA || c == 0xB5 || c == 0xBA) return 1;
    // 0xD7 and 0xF7 are the multiplication and division signs, which lie in the middle of the
    // accented letters.
    return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

int IsAlNumChar(int c) { return IsAlphaChar(c) || (c >= '0' && c <= '9'); }

// ---------------------------------------------------------------------------
// Locale

int OpenUserLocale() {
    // Reads even when a record is cached, so a changed environment takes effect here, whereas the
    // queries would keep the old answer.
    ReadLocale(&gLocale);
    return gLocale.present ? 1 : 0;
}

void CloseUserLocale() { gLocale = UserLocale{}; }

int32_t CountryNumberOfCode(const char* code) {
    const size_t n = std::strlen(code);
    // Keeps the copy below within its four bytes. Exactly four characters fit, as the comparison
    // needs no terminator.
    if (n > 4) return VL_COUNTRY_NONE;
    uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, code, n);
    for (const CountryRow& row : kCountries) {
        uint8_t rowBytes[4] = {0, 0, 0, 0};
        std::memcpy(rowBytes, row.code, std::strlen(row.code));
        // The zero padding takes part in the comparison, which keeps "D" (9) apart from "DK" (8).
        // An empty code is four zero bytes and equals no row.
        if (std::memcmp(bytes, rowBytes, 4) == 0) return row.number;
    }
    return VL_COUNTRY_NONE;
}

int32_t LanguageNumberOfName(const char* name) {
    const char* point = std::strchr(name, '.');
    // "deutsch.x" is compared as the seven characters before the point and gives 1. The length
    // test in the loop comes first, so that "norwegian" can't match as the start of a longer name
    // and memcmp stays inside both strings.
    const size_t n = point != nullptr ? size_t(point - name) : std::strlen(name);
    for (const LanguageRow& row : kLanguages)
        if (std::strlen(row.name) == n && std::memcmp(row.name, name, n) == 0) return row.number;
    return VL_LANGUAGE_NONE;
}

int32_t QuerySystemCountry() {
    const UserLocale& locale = Locale();
    // For "de_AT" the record holds "AUT", giving 34. A bare "de" has an empty country and ends as
    // VL_COUNTRY_NONE although a locale is present.
    return locale.present ? CountryNumberOfCode(locale.country.c_str()) : VL_COUNTRY_NONE;
}

int32_t QuerySystemLanguage() {
    const UserLocale& locale = Locale();
    // The two fallbacks differ: LANG=C gives English (0), while an unknown language such as
    // "xx_DE" gives VL_LANGUAGE_NONE (18), even though its country is still found.
    return locale.present ? LanguageNumberOfName(locale.language.c_str()) : VL_LANGUAGE_ENGLISH;
}
