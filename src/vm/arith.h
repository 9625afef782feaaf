// The operators on values: arithmetic and bitwise operators, comparisons,
// the truth test, the conversions between strings and numbers, and string
// concatenation. The interpreter computes number-number operands inline with
// the helpers below; the out-of-line routines are the general path with
// conversions and handlers.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vm/object.h"
#include "vm/numconv.h"
#include "vm/protect.h"

// ---------------------------------------------------------------------------
// Number-number operators, shared by Arith and the interpreter's inline path.

inline double NumDiv(vlState* L, double b, double c) {
    if (c == 0.0) RaiseError(L, ERR_ZERODIVISION);
    return b / c;
}

// DIVINT and MOD work on the int32 views. They are computed in 64 bits, so
// INT32_MIN by -1 cannot trap: the quotient is 2147483648 and the remainder 0.
inline double NumDivInt(vlState* L, double b, double c) {
    const int64_t d = TruncInt32NaNMin(c);
    if (d == 0) RaiseError(L, ERR_ZERODIVISION);
    return static_cast<double>(int64_t{TruncInt32NaNMin(b)} / d);
}

inline double NumMod(vlState* L, double b, double c) {
    const int64_t d = TruncInt32NaNMin(c);
    if (d == 0) RaiseError(L, ERR_ZERODIVISION);
    return static_cast<double>(int64_t{TruncInt32NaNMin(b)} % d);
}

// Shift counts are taken modulo 64 (a count of -1 is 63); the shift itself
// runs in 64 bits, so counts of 32 to 63 give 0 without an oversized shift.
inline double NumShl(double b, double c) {
    const unsigned count = static_cast<uint32_t>(TruncInt32NaNMin(c)) & 63u;
    return static_cast<double>(static_cast<uint32_t>(uint64_t{TruncUInt32View(b)} << count));
}

inline double NumShr(double b, double c) {
    const unsigned count = static_cast<uint32_t>(TruncInt32NaNMin(c)) & 63u;
    return static_cast<double>(static_cast<uint32_t>(uint64_t{TruncUInt32View(b)} >> count));
}

inline double NumBor(double b, double c) { return static_cast<double>(TruncUInt32View(b) | TruncUInt32View(c)); }
inline double NumBand(double b, double c) { return static_cast<double>(TruncUInt32View(b) & TruncUInt32View(c)); }
inline double NumBxor(double b, double c) { return static_cast<double>(TruncUInt32View(b) ^ TruncUInt32View(c)); }
inline double NumBnot(double b) { return static_cast<double>(~TruncUInt32View(b)); }
inline double NumPow(double b, double c) { return std::pow(b, c); }

// ---------------------------------------------------------------------------
// Truth test of TEST and NOT: nil, the number 0 (either sign), a string whose
// first byte is zero and boolean false are false; everything else is true.
inline bool IsFalse(const vlValue* o) {
    switch (o->tt) {
    case VL_TNIL: return true;
    case VL_TNUMBER: return o->v.n == 0.0;
    case VL_TSTRING: return StrValue(o)->data()[0] == '\0';
    case VL_TBOOLEAN: return o->v.b == 0;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Conversions

// The value itself when it is a number; for nil (0) and a string that reads
// as a number, *scratch set to that number; nullptr otherwise.
const vlValue* ValueToNumber(const vlValue* o, vlValue* scratch);

// Turns a number ("%.14g") or nil (the empty string) in the slot into a
// string and returns 1; a string is left as it is and also gives 1; any
// other type gives 0 and the slot is unchanged.
int ValueToString(vlState* L, vlValue* slot);

// ---------------------------------------------------------------------------
// Operators

// Applies the operator of `event` (VL_TM_ADD .. VL_TM_POW, or the unary
// VL_TM_UNM and VL_TM_BNOT, which ignore rc) to rb and rc and stores the
// result in ra, which must be a stack slot: a handler call may move the
// stack, and ra is found again by its offset. Nil counts as 0 and strings
// are converted; otherwise the operands' handler is called, or ERR_WRONGOP
// raised.
void Arith(vlState* L, vlValue* ra, const vlValue* rb, const vlValue* rc, int event);

// Equality of the EQ instruction: 1 or 0, or raises.
int ValuesEqual(vlState* L, const vlValue* a, const vlValue* b);

// l < r. Strings compare byte-exactly when `exact` is set, else without
// regard to case (Latin-1). The interpreter's LT passes exact = 1.
int LessThan(vlState* L, const vlValue* l, const vlValue* r, int exact);

// l <= r for the interpreter's LE (byte-exact strings); without an "__le"
// handler it is the negation of "__lt"(r, l).
int LessEqual(vlState* L, const vlValue* l, const vlValue* r);

// Byte order of two strings, unsigned bytes, embedded zero bytes included:
// negative, 0 or positive.
int CompareStrings(const vlString* a, const vlString* b);

// Joins the `total` values ending at base + `last` into the first one's slot.
// Numbers and nil among them are converted to strings in their slots.
void ConcatValues(vlState* L, int total, int last);
// The same for a caller that keeps only the result (the CONCAT instruction,
// whose operands are the compiler's temporaries): numbers and nil are
// written into the result as text, not interned on their own, and left as
// they are in their slots. The first operand's slot gets the result.
// keyTable, when not null, is the table the result is used in next as a
// key: the node the key goes to is fetched ahead while it is interned.
void ConcatResult(vlState* L, int total, int last, const vlTable* keyTable = nullptr);
