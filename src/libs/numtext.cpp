// The script's number reader and the C locale.

#include "libs/numtext.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vm/errcodes.h"

namespace {

int DigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool IsDecimalDigit(const char* p, const char* end) { return p < end && *p >= '0' && *p <= '9'; }

// Unsigned digits of base 2 or 16, saturating at 0xFFFFFFFF. Returns where
// the digits end (p itself when there is none).
const char* ReadUnsigned(const char* p, const char* end, int base, double* value) {
    uint64_t v = 0;
    for (; p < end && DigitValue(static_cast<unsigned char>(*p)) < base; p++) {
        v = v * uint64_t(base) + uint64_t(DigitValue(static_cast<unsigned char>(*p)));
        if (v > 0xFFFFFFFFu) v = 0x100000000u;   // stays saturated
    }
    *value = v > 0xFFFFFFFFu ? 4294967295.0 : double(v);
    return p;
}

// [digits] [. digits] [(e|E) [sign] digits]: the span the C library's
// decimal conversion would take, given that it starts with a digit or with
// "." and a digit.
const char* DecimalSpan(const char* p, const char* end) {
    while (IsDecimalDigit(p, end)) p++;
    if (p < end && *p == '.') {
        p++;
        while (IsDecimalDigit(p, end)) p++;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) q++;
        if (IsDecimalDigit(q, end)) {
            while (IsDecimalDigit(q, end)) q++;
            p = q;
        }
    }
    return p;
}

}  // namespace

locale_t CLocaleHandle() {
    static const locale_t handle = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C", locale_t(0));
        return l != locale_t(0) ? l : LC_GLOBAL_LOCALE;
    }();
    return handle;
}

double ReadNumberText(const char* text, size_t len, size_t* used, int* error) {
    *used = 0;
    *error = 0;
    const char* p = text;
    const char* end = text + len;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        p++;
    }
    double value = 0;
    const char* digits;
    if (p < end && *p == '$') {
        p++;
        if (p < end && *p == '-') {
            negative = true;
            p++;
        }
        digits = p;
        p = ReadUnsigned(p, end, 16, &value);
        if (p == digits) {
            *error = ERR_SYNTAXERROR;
            return 0;
        }
    } else if (p < end && *p == '%') {
        p = ReadUnsigned(p + 1, end, 2, &value);
    } else if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        digits = p + 2;
        p = ReadUnsigned(digits, end, 16, &value);
        if (p == digits) {
            *error = ERR_SYNTAXERROR;
            return 0;
        }
    } else if (IsDecimalDigit(p, end) || (p < end && *p == '.' && IsDecimalDigit(p + 1, end))) {
        const char* numberEnd = DecimalSpan(p, end);
        // The C library does the rounding; it needs a terminated copy, and
        // the C locale so that "." is the decimal point.
        const size_t n = size_t(numberEnd - p);
        char local[256];
        char* copy = n < sizeof local ? local : static_cast<char*>(std::malloc(n + 1));
        if (copy == nullptr) {
            *error = ERR_MEM;
            return 0;
        }
        std::memcpy(copy, p, n);
        copy[n] = '\0';
        value = strtod_l(copy, nullptr, CLocaleHandle());
        if (copy != local) std::free(copy);
        p = numberEnd;
    } else {
        *error = ERR_VALUEEXPECTED;
        return 0;
    }
    *used = size_t(p - text);
    return negative ? -value : value;
}
