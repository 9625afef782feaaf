// The script's number reader (Val, Eval), the truncations of script numbers
// to integers, and the C-locale handle that the string library formats
// numbers in, whatever the process locale is.
#pragma once

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <locale.h>

// Reads a number from the start of text (at most len bytes): an optional
// "-", then "$" (itself optionally followed by "-") or "0x"/"0X" and
// hexadecimal digits read as an unsigned 32-bit number (saturating), "%"
// and binary digits (likewise), or a decimal number that begins with a digit
// or with "." and a digit, with fraction and exponent. *used receives the
// number of bytes consumed, the leading "-" included; *error receives 0,
// ERR_SYNTAXERROR (no digit after "$" or "0x"), ERR_VALUEEXPECTED (no number
// at all) or ERR_MEM, and the result is then 0 with *used 0. "%" without a
// binary digit gives 0 without an error.
double ReadNumberText(const char* text, size_t len, size_t* used, int* error);

// The "C" locale, created on first use; never NULL (falls back to the
// global locale object when it cannot be created).
locale_t CLocaleHandle();

// Switches the calling thread to the "C" locale for its lifetime, so that
// the C formatter writes a point as the decimal separator.
class vlCLocaleScope {
public:
    vlCLocaleScope() : previous_(uselocale(CLocaleHandle())) {}
    ~vlCLocaleScope() { uselocale(previous_); }
    vlCLocaleScope(const vlCLocaleScope&) = delete;
    vlCLocaleScope& operator=(const vlCLocaleScope&) = delete;

private:
    locale_t previous_;
};
