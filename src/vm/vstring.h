// Interned strings and the conversions between strings and numbers.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "vm/object.h"
#include "vm/pool.h"

// The longest string whose record and bytes fit a pool slot.
constexpr uint32_t VL_POOL_STRING_MAX = uint32_t(VL_POOL_MAX - sizeof(vlString) - 1);

vlString* InternString(vlState* L, const char* bytes, size_t len);
vlString* InternText(vlState* L, const char* text);   // zero-terminated
// InternString for bytes hashed already (HashBytes); len fits 32 bits.
vlString* InternHashed(vlState* L, const char* bytes, size_t len, uint32_t hash);
// A string built in place: NewUnlinkedString allocates one of len bytes
// (terminated, not yet interned) for the caller to fill; InternNewString
// then interns it, or frees it and returns the equal string that exists.
// Nothing may run the collector in between.
vlString* NewUnlinkedString(vlState* L, size_t len);
vlString* InternNewString(vlState* L, vlString* ts);
void ResizeStringTable(vlState* L, int n);
// Makes room for count strings beyond those interned, at the size the table
// would have grown to holding them, so that they go in without a rebuild; no
// collection halves it below that size after. May raise ERR_MEM.
void ReserveStrings(vlState* L, int count);
// Puts every string of the table into n empty slots (n a power of two, at
// least twice the strings) and marks every group dirty.
void RehashStrings(vlStringTable* tb, uint64_t* slots, int n);
// Empties slot i and moves the strings after it that it held up.
void RemoveStringSlot(vlStringTable* tb, uint32_t i);
void FreeStringTable(vlState* L);
uint32_t HashBytes(const char* bytes, size_t len);

vlUserdata* NewUserdata(vlState* L, size_t size);

// 1 and the number in *out when the whole text is a number, else 0 (*out
// untouched). "0x" (text longer than 2) and "$" prefixes: hex digits as an
// unsigned 32-bit number (4294967295 when it does not fit); otherwise a
// decimal number: [space][sign](digits[.[digits]]|.digits)[(e|E)[sign]digits]
// [space]. No hex floats, inf or nan. Locale-independent. The counted form
// ends the text at its first zero byte, as the zero-terminated form does.
int ConvertStringToNumber(const char* text, double* out);
int ConvertStringToNumber(const char* text, size_t len, double* out);

// "%.14g", independent of the process locale. Returns the length written;
// buf must hold VL_NUMBUF_SIZE bytes.
constexpr size_t VL_NUMBUF_SIZE = 32;
int FormatNumber(double n, char* buf);

// Pushes one string built from fmt ("%s" text, NULL as "(null)"; "%c" char;
// "%d" int and "%f" double rendered as "%.14g"; "%%") and returns its
// characters. Uses one stack slot (asserted, not grown).
const char* PushVFormatted(vlState* L, const char* fmt, va_list args);
const char* PushFormatted(vlState* L, const char* fmt, ...);

// The short text of a chunk name for debug records (size includes the
// terminator). Never writes more than size bytes, whatever the source.
void FormatChunkId(char* out, const char* source, size_t size);
constexpr size_t VL_IDSIZE = 60;
