// The user's locale: Latin-1 character classes, and the country and the
// language the user chose, as the numbers the system library and the
// catalog reader work with.
//
// On Linux the locale comes from the environment: the first non-empty one
// of LC_ALL, LC_MESSAGES and LANG, in the form
// language[_territory][.codeset][@modifier]. "C", "POSIX" or nothing at all
// mean that there is no locale. The ISO 639 language code is turned into the
// language name the tables know ("de" gives "deutsch"), the ISO 3166
// territory into the three-letter country code they know ("DE" gives
// "DEU"); codes without a counterpart are kept as they are and so match no
// row.
//
// The character classes do not depend on the locale: the player's texts
// are Latin-1 everywhere, so the tests answer for Latin-1 always.
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

// Country numbers 0..37; this one means none of them.
constexpr int32_t VL_COUNTRY_NONE = 38;
// Language numbers 0..17; this one means none of them.
constexpr int32_t VL_LANGUAGE_NONE = 18;
constexpr int32_t VL_LANGUAGE_ENGLISH = 0;

// Non-zero when the Latin-1 character is printable and not a blank
// (0x21..0x7E and 0xA1..0xFF), a letter (the ASCII letters, 0xAA, 0xB5,
// 0xBA and 0xC0..0xFF without 0xD7 and 0xF7), or a letter or a digit 0..9.
// Values outside 0..255 are no character: pass bytes as unsigned values.
int IsGraphChar(int character);
int IsAlphaChar(int character);
int IsAlNumChar(int character);

// Reads the user's locale from the environment (again). Returns 1 when
// there is one, 0 when there is none, which is no error. InitPlatform's
// step; the queries below read it on first use when it has not run.
int OpenUserLocale();
// Forgets the locale; the next query reads the environment again.
void CloseUserLocale();

// The country number of the locale (0..37), or VL_COUNTRY_NONE when there is
// no locale or its country code is in no row of the table.
int32_t QuerySystemCountry();
// The language number of the locale (0..17), VL_LANGUAGE_NONE when its
// language name is in no row, VL_LANGUAGE_ENGLISH when there is no locale.
int32_t QuerySystemLanguage();

// The table look-ups behind the two queries. A country code is compared as
// four bytes: the text copied into four zero bytes (a longer text matches
// nothing). A language name is cut at its first "." and compared exactly,
// case included, with the native and the English names.
int32_t CountryNumberOfCode(const char* code);
int32_t LanguageNumberOfName(const char* name);
