// Number-to-integer conversions: the one family every layer converts a
// script number (a double) to an integer with. Each function is named for
// its rule: how the fraction goes (Trunc: toward zero; Round: to nearest,
// ties to even), what happens out of range (saturating at the type's limits
// unless the name says otherwise) and what NaN gives. Every function is
// defined for every double: the range is checked before any cast.
#pragma once

#include <cmath>
#include <cstdint>

// Toward zero, saturating; NaN gives INT32_MIN (the VM's int32 view of a
// number: integer division, modulo, error codes, ids and most integer
// arguments).
constexpr int32_t TruncInt32NaNMin(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;  // NaN lands here too
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Toward zero, saturating; NaN gives 0 (a number taken as a C int: "%d",
// coordinates of drawing).
constexpr int32_t TruncInt32NaNZero(double v) { return v != v ? 0 : TruncInt32NaNMin(v); }

// Toward zero, saturating at the 64-bit limits (2^63 is exact as a double);
// NaN gives INT64_MIN (file positions and sizes).
constexpr int64_t TruncInt64NaNMin(double v) {
    if (!(v > -9223372036854775808.0)) return INT64_MIN;
    if (v >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(v);
}

// Toward zero, saturating at the 64-bit limits; NaN gives 0 (counts and
// positions in texts and tables).
constexpr int64_t TruncInt64NaNZero(double v) { return v != v ? 0 : TruncInt64NaNMin(v); }

// To nearest, ties to even, saturating; NaN gives INT32_MIN (Round).
inline int32_t RoundInt32NaNMin(double v) { return TruncInt32NaNMin(std::nearbyint(v)); }

// The unsigned 32-bit view: negative numbers are the int32 view read as
// unsigned (-1 gives 4294967295); from 2^31 up the int32 view of v - 2^31
// plus 2^31, so the upper half keeps its pattern and everything from 2^32 up
// gives 4294967295. NaN gives 2147483648 (the int32 view's pattern).
constexpr uint32_t TruncUInt32View(double v) {
    return v >= 2147483648.0 ? static_cast<uint32_t>(TruncInt32NaNMin(v - 2147483648.0)) + 2147483648u
                             : static_cast<uint32_t>(TruncInt32NaNMin(v));
}

// The argument checkers' integer: toward zero; negative numbers saturate at
// INT32_MIN, 2^31 to 2^32 - 1 wrap to the signed value of their 32-bit
// pattern, 2^32 and above give -1; NaN gives INT32_MIN.
constexpr int32_t TruncInt32Wrapping(double v) {
    if (!(v < 2147483648.0) && v < 4294967296.0) {
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return v >= 4294967296.0 ? -1 : TruncInt32NaNMin(v);
}

// The bit pattern the bit operators work on: negative numbers give the
// pattern of their int32 view, others truncate and saturate at 4294967295;
// NaN gives 0.
constexpr uint32_t TruncBits32NaNZero(double v) {
    if (v != v) return 0;
    if (v < 0) return static_cast<uint32_t>(TruncInt32NaNMin(v));
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// A 64-bit integer clamped to the 32-bit range.
constexpr int32_t SaturateInt32(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}
