// The string commands.

#include "libs/strlib.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/libnames.h"
#include "core/textstate.h"
#include "pixel/drawstyle.h"
#include "libs/eval.h"
#include "libs/md5.h"
#include "libs/numtext.h"
#include "libs/pattern.h"
#include "vm/auxlib.h"
#include "vm/casetables.h"
#include "vm/debug.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"
#include "vm/vstring.h"

namespace {

// ---------------------------------------------------------------------------
// Argument helpers

int64_t CheckCount(vlState* L, int n) { return TruncInt64NaNZero(CheckNumber(L, n)); }
// Only an argument that was not given at all takes def; an explicit Nil goes through CheckCount
// like any other value.
int64_t OptCount(vlState* L, int n, int64_t def) {
    return vmType(L, n) == VL_TNONE ? def : CheckCount(L, n);
}

// The largest text a VM string can hold.
constexpr uint64_t kMaxTextLength = UINT32_MAX;

// One byte into a buffer.
void AddByte(vlBuffer* b, char c) {
    // The room is tested before the store, so p may rest at the end of the area between calls and
    // the next byte first makes BufferPrepare free some space.
    if (b->p >= b->area + VL_BUFFER_SIZE) BufferPrepare(b);
    *b->p++ = c;
}

// ---------------------------------------------------------------------------
// Searching

// Position of the first occurrence of find (flen > 0) in text at or after
// from; -1 when there is none. Without case the bytes are compared through
// the lower-case table.
int64_t FindBytes(const char* text, size_t len, const char* find, size_t flen, size_t from, bool exact) {
    // from is compared with len first, because len - from is unsigned and would wrap to a huge
    // value for a start beyond the end. With the test passed, a find longer than the rest is
    // turned away before anything is read.
    if (from >= len || flen > len - from) return -1;
    if (exact) {
        const void* hit = memmem(text + from, len - from, find, flen);
        return hit == nullptr ? -1 : int64_t(static_cast<const char*>(hit) - text);
    }
    // The first byte of find is folded once and serves as a quick filter; only where it matches
    // does the inner loop compare from k = 1. The bound i + flen <= len keeps text[i + k] inside
    // the text.
    const uint8_t first = ToLowerLatin1(static_cast<unsigned char>(find[0]));
    for (size_t i = from; i + flen <= len; i++) {
        if (ToLowerLatin1(static_cast<unsigned char>(text[i])) != first) continue;
        size_t k = 1;
        while (k < flen && ToLowerLatin1(static_cast<unsigned char>(text[i + k])) ==
                               ToLowerLatin1(static_cast<unsigned char>(find[k])))
            k++;
        if (k == flen) return int64_t(i);
    }
    return -1;
}

// The common arguments of FindStr, CountStr and ReplaceStr. The text pointers are those
// CheckString returned, not copies. pos is kept as the script gave it: each command has to refuse
// a negative one and compare it with len before casting it to size_t.
struct SearchArgs {
    const char* text;
    size_t len;
    const char* find;
    size_t flen;
    bool exact;
    int64_t pos;
};

// (s, find [, case = 1 [, pos = 0]]) starting at argument 1; the case and
// position arguments follow the first `strings` text arguments.
SearchArgs GetSearchArgs(vlState* L, int strings) {
    SearchArgs a;
    a.text = CheckString(L, 1, &a.len);
    a.find = CheckString(L, 2, &a.flen);
    // Further text arguments are only checked here, so that a wrong type is reported in argument
    // order. ReplaceStr passes 3, which moves case to argument 4 and pos to argument 5, and
    // fetches its replacement itself afterwards.
    for (int i = 3; i <= strings; i++) CheckString(L, i, nullptr);
    a.exact = OptNumber(L, strings + 1, 1) != 0;
    a.pos = OptCount(L, strings + 2, 0);
    return a;
}

// ---------------------------------------------------------------------------
// Cutting

int StrLen(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t len;
    CheckString(L, 1, &len);
    vmPushNumber(L, double(len));
    return 1;
}

// The value of the first byte, 0 for an empty text. The unsigned cast makes bytes from 128 up come
// out as 128..255 instead of negative numbers.
int Asc(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    vmPushNumber(L, len == 0 ? 0 : static_cast<unsigned char>(s[0]));
    return 1;
}

// Code 0 gives an empty text, not a text of one zero byte, so Asc turns the result back into 0 as
// well.
int Chr(vlState* L) {
    CheckArgs(L, 1, 1);
    const int64_t code = CheckCount(L, 1);
    if (code < 0 || code > 255) return ERR_WRONGUSAGE;
    const char c = char(code);
    vmPushLString(L, &c, code == 0 ? 0 : 1);
    return 1;
}

// A count below 1 gives an empty text and one beyond the length the whole text. The signed test
// has to come first: cast to unsigned, a negative count would look like a huge one and return
// everything.
int LeftStr(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t count = CheckCount(L, 2);
    vmPushLString(L, s, count < 1 ? 0 : uint64_t(count) > len ? len : size_t(count));
    return 1;
}

// n is limited to the length, so s + len - n never points before the text. For "abcde" and 2 it
// starts at offset 3 and gives "de"; a count below 1 gives an empty text.
int RightStr(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t count = CheckCount(L, 2);
    const size_t n = count < 1 ? 0 : uint64_t(count) > len ? len : size_t(count);
    vmPushLString(L, s + len - n, n);
    return 1;
}

// A negative position is refused like in the other commands that take one.
int MidStr(vlState* L) {
    CheckArgs(L, 3, 3);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t pos = CheckCount(L, 2);
    const int64_t count = CheckCount(L, 3);
    if (pos < 0) return ERR_WRONGUSAGE;
    // A position at or behind the end gives an empty text, not an error. Past this test at least
    // one byte follows pos, and a count larger than the rest is cut to it.
    if (count < 1 || uint64_t(pos) >= len) {
        vmPushLString(L, "", 0);
        return 1;
    }
    const size_t rest = len - size_t(pos);
    vmPushLString(L, s + pos, uint64_t(count) > rest ? rest : size_t(count));
    return 1;
}

// The text without its last count bytes.
int UnleftStr(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t count = CheckCount(L, 2);
    if (count < 0) return ERR_WRONGUSAGE;
    // A count of the whole length or more leaves an empty text; testing it first keeps the
    // unsigned subtraction from wrapping.
    vmPushLString(L, s, uint64_t(count) >= len ? 0 : len - size_t(count));
    return 1;
}

// The text without its first count bytes.
int UnrightStr(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t count = CheckCount(L, 2);
    if (count < 0) return ERR_WRONGUSAGE;
    if (uint64_t(count) >= len) {
        vmPushLString(L, "", 0);
    } else {
        vmPushLString(L, s + count, len - size_t(count));
    }
    return 1;
}

// The text without count bytes from pos on. For "abcdef", 2 and 3 the rest is 4 and the cut 3, so
// "ab" and "f" are joined. A count past the end removes everything from pos; when there is nothing
// to remove, the argument itself is returned.
int UnmidStr(vlState* L) {
    CheckArgs(L, 3, 3);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t pos = CheckCount(L, 2);
    const int64_t count = CheckCount(L, 3);
    if (pos < 0 || count < 0) return ERR_WRONGUSAGE;
    if (count == 0 || uint64_t(pos) >= len) {
        vmPushValue(L, 1);
        return 1;
    }
    const size_t rest = len - size_t(pos);
    const size_t cut = uint64_t(count) > rest ? rest : size_t(count);
    vlBuffer b;
    BufferInit(L, &b);
    BufferAddLString(&b, s, size_t(pos));
    BufferAddLString(&b, s + pos + cut, rest - cut);
    BufferPushResult(&b);
    return 1;
}

// Inserts the second text at pos, or writes it over the bytes there when argument 4 is non-zero.
// With "abcdef", "XY" and 3, inserting gives "abcXYdef"; overwriting sets tail to 5 and gives
// "abcXYf".
int InsertStr(vlState* L) {
    CheckArgs(L, 3, 4);
    size_t len, ilen;
    const char* s = CheckString(L, 1, &len);
    const char* insert = CheckString(L, 2, &ilen);
    int64_t pos = CheckCount(L, 3);
    const bool overwrite = OptNumber(L, 4, 0) != 0;
    if (pos < 0) return ERR_WRONGUSAGE;
    if (len == 0 || ilen == 0) {
        // When one text is empty the other is the result, whatever the position and mode; with
        // both empty, argument 2 is pushed and is empty too.
        vmPushValue(L, len == 0 ? 2 : 1);
        return 1;
    }
    // A position behind the end means the end, so the text is appended without a gap.
    if (uint64_t(pos) > len) pos = int64_t(len);
    size_t tail = size_t(pos);
    // tail is the first byte of the old text that is kept behind the insert. An insert that
    // reaches past the end replaces the whole rest and makes the text longer; comparing with len -
    // pos avoids a sum that might overflow.
    if (overwrite) tail = ilen >= len - size_t(pos) ? len : size_t(pos) + ilen;
    vlBuffer b;
    BufferInit(L, &b);
    BufferAddLString(&b, s, size_t(pos));
    BufferAddLString(&b, insert, ilen);
    BufferAddLString(&b, s + tail, len - tail);
    BufferPushResult(&b);
    return 1;
}

// CheckArgs admits exactly two arguments, so the two topmost stack slots that vmConcat joins are
// the arguments themselves.
int AddStr(vlState* L) {
    CheckArgs(L, 2, 2);
    CheckString(L, 1, nullptr);
    CheckString(L, 2, nullptr);
    vmConcat(L, 2);
    return 1;
}

int RepeatStr(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    const int64_t count = CheckCount(L, 2);
    if (count < 1) return ERR_WRONGUSAGE;
    if (len == 0) {
        vmPushLString(L, "", 0);
        return 1;
    }
    // Dividing the limit instead of multiplying count by len cannot overflow, and the empty text
    // was dealt with above, so len is not zero here. The test comes before the loop, which would
    // otherwise fill the buffer for a result that cannot exist.
    if (uint64_t(count) > kMaxTextLength / len) return ERR_MEM;   // no string could hold it
    vlBuffer b;
    BufferInit(L, &b);
    for (int64_t i = 0; i < count; i++) BufferAddLString(&b, s, len);
    BufferPushResult(&b);
    return 1;
}

int TrimStr(vlState* L) {
    CheckArgs(L, 3, 3);
    size_t len, clen;
    const char* s = CheckString(L, 1, &len);
    const char* c = CheckString(L, 2, &clen);
    const int64_t side = CheckCount(L, 3);
    if (clen != 1) return ERR_WRONGUSAGE;
    size_t first = 0, last = len;
    // Side 0 trims the start, every other value the end; the other side is left alone. A text made
    // up only of the trim character becomes empty either way, since first stops at len and last at
    // 0.
    if (side == 0) {
        while (first < len && s[first] == c[0]) first++;
    } else {
        while (last > 0 && s[last - 1] == c[0]) last--;
    }
    vmPushLString(L, s + first, last - first);
    return 1;
}

// ---------------------------------------------------------------------------
// Case

int MapBytes(vlState* L, const std::array<uint8_t, 256>& table) {
    CheckArgs(L, 1, 1);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    vlBuffer b;
    BufferInit(L, &b);
    // Each byte is replaced by exactly one other, so the length stays the same and zero bytes pass
    // through the table too. The unsigned cast keeps bytes from 128 up from becoming negative
    // indexes.
    for (size_t i = 0; i < len; i++) AddByte(&b, char(table[static_cast<unsigned char>(s[i])]));
    BufferPushResult(&b);
    return 1;
}

int UpperStr(vlState* L) { return MapBytes(L, CaseToUpper); }
int LowerStr(vlState* L) { return MapBytes(L, CaseToLower); }

// ---------------------------------------------------------------------------
// Searching and replacing

int FindStr(vlState* L) {
    CheckArgs(L, 2, 4);
    const SearchArgs a = GetSearchArgs(L, 2);
    if (a.pos < 0) return ERR_WRONGUSAGE;
    int64_t at = -1;
    // FindBytes needs a find of at least one byte, so an empty one is sorted out here. An empty
    // text, an empty find and a start behind the end all report -1, like a find that does not
    // occur.
    if (a.len != 0 && a.flen != 0 && uint64_t(a.pos) < a.len)
        at = FindBytes(a.text, a.len, a.find, a.flen, size_t(a.pos), a.exact);
    vmPushNumber(L, double(at));
    return 1;
}

int CountStr(vlState* L) {
    CheckArgs(L, 2, 4);
    const SearchArgs a = GetSearchArgs(L, 2);
    if (a.pos < 0) return ERR_WRONGUSAGE;
    int64_t count = 0;
    if (a.len != 0 && a.flen != 0) {
        // The search goes on behind each hit, so overlapping ones are not counted: "aaaa" holds
        // "aa" twice, at 0 and 2, and the loop ends at 4. The break on a negative result must come
        // before the step, which would turn -1 into a valid position.
        for (int64_t at = a.pos; uint64_t(at) < a.len; at += int64_t(a.flen)) {
            at = FindBytes(a.text, a.len, a.find, a.flen, size_t(at), a.exact);
            if (at < 0) break;
            count++;
        }
    }
    vmPushNumber(L, double(count));
    return 1;
}

int ReplaceStr(vlState* L) {
    CheckArgs(L, 3, 5);
    const SearchArgs a = GetSearchArgs(L, 3);
    size_t rlen;
    const char* repl = CheckString(L, 3, &rlen);
    if (a.pos < 0) return ERR_WRONGUSAGE;
    if (a.len == 0 || a.flen == 0 || uint64_t(a.pos) >= a.len) {
        vmPushValue(L, 1);
        return 1;
    }
    vlBuffer b;
    BufferInit(L, &b);
    // done marks how much of the text has been copied or replaced. The bytes before pos are copied
    // unchanged and are not searched.
    size_t done = size_t(a.pos);
    BufferAddLString(&b, a.text, done);
    for (;;) {
        const int64_t at = FindBytes(a.text, a.len, a.find, a.flen, done, a.exact);
        if (at < 0) break;
        BufferAddLString(&b, a.text + done, size_t(at) - done);
        BufferAddLString(&b, repl, rlen);
        // Continues behind the replaced bytes of the original, so the replacement text is never
        // searched itself and replacing "a" by "aa" ends. When done reaches the length, FindBytes
        // returns -1 and the copy below adds nothing.
        done = size_t(at) + a.flen;
    }
    BufferAddLString(&b, a.text + done, a.len - done);
    BufferPushResult(&b);
    return 1;
}

// Returns a table of the pieces with keys from 0, and their number. Empty pieces are kept: "a,,b"
// gives "a", "" and "b", and an empty text gives one empty piece.
int SplitStr(vlState* L) {
    CheckArgs(L, 2, 2);
    size_t len, seplen;
    const char* s = CheckString(L, 1, &len);
    const char* sep = CheckString(L, 2, &seplen);
    if (seplen != 1) return ERR_WRONGUSAGE;
    vmNewTable(L);
    int32_t n = 0;
    size_t start = 0;
    for (;;) {
        // After a separator at the very end start equals len; memchr then looks at zero bytes,
        // finds nothing, and an empty last piece is stored before the loop ends.
        const void* hit = std::memchr(s + start, sep[0], len - start);
        const size_t stop = hit != nullptr ? size_t(static_cast<const char*>(hit) - s) : len;
        vmPushLString(L, s + start, stop - start);
        vmRawSetI(L, -2, n++);
        if (hit == nullptr) break;
        start = stop + 1;
    }
    vmPushNumber(L, n);
    return 2;
}

int StrToArray(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    if (len >= size_t(INT32_MAX)) return ERR_MEM;   // beyond the table's integer keys
    vmNewTable(L);
    // The loop runs one step past the text to store a closing 0: "AB" gives 65, 66 and 0 under the
    // keys 0 to 2, and an empty text gives a table holding just 0. The largest key is therefore
    // len, which the test above keeps within int.
    for (size_t i = 0; i <= len; i++) {
        vmPushNumber(L, i < len ? static_cast<unsigned char>(s[i]) : 0);
        vmRawSetI(L, -2, int(i));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Numbers and texts

int Val(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    size_t used;
    int error;
    const double v = ReadNumberText(s, len, &used, &error);
    // Only a lack of memory is passed on as an error. For any other code the script still gets the
    // value and the count that ReadNumberText delivered.
    if (error == ERR_MEM) return ERR_MEM;
    vmPushNumber(L, v);
    vmPushNumber(L, double(used));
    return 2;
}

// The C library's unsigned conversion in a base of 2..36 as a 32-bit
// platform has it: leading white space, an optional sign (a minus negates
// the unsigned value), "0x" before base-16 digits, saturation at
// 4294967295. Accepted only when at least one digit was read and nothing
// but white space follows.
bool ConvertInBase(const char* s, size_t len, int base, double* out) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    auto digit = [base](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // 99 lies above every permitted base, so a character that is neither digit nor letter
        // fails the test below and gives -1, as does a digit too large for the base.
        int d = 99;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        return d < base ? d : -1;
    };
    // A zero byte ends the text, as it would for a C string; what follows it is neither converted
    // nor a reason to refuse the text.
    const void* zero = std::memchr(s, 0, len);
    const char* end = zero != nullptr ? static_cast<const char*>(zero) : s + len;
    const char* p = s;
    while (p < end && space(*p)) p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // The prefix is skipped only when a hexadecimal digit follows it. A bare "0x" is read as the
    // digit 0 with an "x" left over, and so is refused. The length test also keeps p[2] inside the
    // text.
    if (base == 16 && end - p >= 3 && p[0] == '0' && (p[1] | 0x20) == 'x' && digit(p[2]) >= 0) p += 2;
    const char* digits = p;
    uint64_t v = 0;
    bool overflow = false;
    for (int d; p < end && (d = digit(*p)) >= 0; p++) {
        // v is at most 0xFFFFFFFF before each step, so multiplying by 36 at most stays far within
        // 64 bits. Once saturated it exceeds the limit again with each further digit, and the
        // remaining digits are still consumed so that the check for trailing characters works.
        v = v * uint64_t(base) + uint64_t(d);
        if (v > 0xFFFFFFFFu) {
            overflow = true;
            v = 0xFFFFFFFFu;
        }
    }
    if (p == digits) return false;
    while (p < end && space(*p)) p++;
    if (p != end) return false;
    // After an overflow the sign is ignored. Otherwise a minus wraps within 32 bits, so "-1" gives
    // 4294967295.
    if (overflow) {
        *out = 4294967295.0;
    } else {
        *out = double(negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v));
    }
    return true;
}

int ToNumber(vlState* L) {
    CheckArgs(L, 1, 2);
    const int64_t base = OptCount(L, 2, 10);
    // Base 10 takes the VM's own conversion, which is not bound to the 32-bit unsigned range of
    // ConvertInBase; only the other bases go through that function and require a text.
    if (base == 10) {
        vmPushNumber(L, vmToNumber(L, 1));   // 0 when it does not convert
        return 1;
    }
    if (base < 2 || base > 36) return ERR_WRONGUSAGE;
    size_t len;
    const char* s = CheckString(L, 1, &len);
    double v = 0;
    if (!ConvertInBase(s, len, int(base), &v)) v = 0;
    vmPushNumber(L, v);
    return 1;
}

int ToString(vlState* L) {
    CheckArgs(L, 1, 1);
    // A "__tostring" field goes before the built-in forms. GetMetaField leaves it on the stack,
    // the value is pushed as its one argument, and an error code from the call is handed on
    // instead of a result.
    if (GetMetaField(L, 1, "__tostring")) {
        vmPushValue(L, 1);
        const int code = vmCall(L, 1, 1);
        return code != 0 ? code : 1;
    }
    const char* kind = nullptr;
    switch (vmType(L, 1)) {
        case VL_TNIL: vmPushString(L, "Nil"); return 1;
        case VL_TBOOLEAN: vmPushString(L, vmToBoolean(L, 1) ? "true" : "false"); return 1;
        case VL_TNUMBER:
            // A copy is converted, so the argument's own slot keeps its number and the converted
            // copy is the result.
            vmPushValue(L, 1);
            vmToString(L, -1);
            return 1;
        case VL_TSTRING: vmPushValue(L, 1); return 1;
        case VL_TTABLE: kind = "Table"; break;
        case VL_TFUNCTION: kind = "Function"; break;
        case VL_TUSERDATA:
        case VL_TLIGHTPTR: kind = "UserData"; break;
        default: kind = "Thread"; break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s: %p", kind, vmToPointer(L, 1));
    vmPushString(L, text);
    return 1;
}

// Turns a number into text with at most the given decimals, two by default. Digits are cut, not
// rounded, and none are added: 2.999 gives "2.99", and 0.5 with 4 decimals stays "0.5".
int StrStr(vlState* L) {
    CheckArgs(L, 1, 2);
    const double n = CheckNumber(L, 1);
    const int64_t decimals = OptCount(L, 2, 2);
    char text[VL_NUMBUF_SIZE];
    const size_t len = size_t(FormatNumber(n, text));
    const char* dot = static_cast<const char*>(std::memchr(text, '.', len));
    if (dot == nullptr) {
        vmPushLString(L, text, len);
        return 1;
    }
    // The digits after the point are cut; an exponent that follows them is
    // kept, so that the value keeps its magnitude.
    const size_t point = size_t(dot - text);
    // digitsEnd is the end of the digits behind the point, where an exponent may begin. For
    // "1.2345e+20" and 2 decimals point is 1, digitsEnd 6 and keep 4, so "1.23" and "e+20" are
    // joined.
    size_t digitsEnd = point + 1;
    while (digitsEnd < len && text[digitsEnd] >= '0' && text[digitsEnd] <= '9') digitsEnd++;
    size_t keep;
    // Zero decimals drop the point as well, while a negative number keeps it without digits:
    // "3.14159" becomes "3" or "3.".
    if (decimals == 0) {
        keep = point;
    } else if (decimals < 0) {
        keep = point + 1;
    } else {
        keep = uint64_t(decimals) < digitsEnd - point - 1 ? point + 1 + size_t(decimals) : digitsEnd;
    }
    std::string out(text, keep);
    out.append(text + digitsEnd, len - digitsEnd);
    vmPushLString(L, out.data(), out.size());
    return 1;
}

int HexStr(vlState* L) {
    CheckArgs(L, 1, 1);
    // The value is shown as its 32-bit unsigned pattern, so -1 gives "$FFFFFFFF".
    const uint32_t v = static_cast<uint32_t>(CheckInteger(L, 1));
    char text[16];
    const int n = std::snprintf(text, sizeof text, "$%X", v);
    vmPushLString(L, text, size_t(n));
    return 1;
}

int BinStr(vlState* L) {
    CheckArgs(L, 1, 2);
    const uint32_t v = static_cast<uint32_t>(CheckInteger(L, 1));
    const int64_t type = OptCount(L, 2, 1);
    int bits;
    switch (type) {
        case 1: bits = 32; break;   // #INTEGER, #LONG
        case 6: bits = 16; break;   // #SHORT, #WORD
        case 7: bits = 8; break;    // #BYTE
        default: bits = 0; break;
    }
    char text[32];
    // The highest bit goes first, and bits above the chosen width are dropped: 5 as type 7 gives
    // "00000101", and 257 gives "00000001". An unknown type has 0 bits and gives an empty text.
    // The area needs no closing zero because the length is passed along.
    for (int i = 0; i < bits; i++) text[i] = char('0' + ((v >> (bits - 1 - i)) & 1));
    vmPushLString(L, text, size_t(bits));
    return 1;
}

int PadNum(vlState* L) {
    CheckArgs(L, 2, 2);
    const int32_t v = TruncInt32NaNZero(CheckNumber(L, 1));
    const int64_t length = CheckCount(L, 2);
    if (v < 0 || length < 1) return ERR_WRONGUSAGE;
    char digits[16];
    const size_t n = size_t(std::snprintf(digits, sizeof digits, "%d", v));
    if (uint64_t(length) > kMaxTextLength) return ERR_MEM;   // no string could hold it
    vlBuffer b;
    BufferInit(L, &b);
    // Zeros fill up the missing places only: 7 with length 3 gives "007". A number that already
    // has that many digits or more is written whole.
    for (int64_t i = int64_t(n); i < length; i++) AddByte(&b, '0');
    BufferAddLString(&b, digits, n);
    BufferPushResult(&b);
    return 1;
}

// ---------------------------------------------------------------------------
// FormatStr

// Writes a text between double quotes, with a backslash before every
// double quote, backslash and line feed and every zero byte as "\000".
void AddQuoted(vlBuffer* b, const char* s, size_t len) {
    AddByte(b, '"');
    for (size_t i = 0; i < len; i++) {
        switch (s[i]) {
            case '"':
            case '\\':
            case '\n':
                AddByte(b, '\\');
                AddByte(b, s[i]);
                break;
            case '\0':
                // All three digits are written, so that a digit following the zero byte in the
                // text does not run into the escape.
                BufferAddLString(b, "\\000", 4);
                break;
            default:
                AddByte(b, s[i]);
                break;
        }
    }
    AddByte(b, '"');
}

// Formats one value with a conversion checked and rebuilt by FormatStr, and
// appends the result.
template <typename T>
void AddFormatted(vlBuffer* b, const char* spec, T value) {
    char local[512];
    // The widest piece is a "%f" of the largest double with 99 decimals,
    // well below the local area; the heap serves only as a safety net.
    int n = std::snprintf(local, sizeof local, spec, value);
    if (n < 0) return;
    // n does not count the closing zero, so a result exactly as long as the area was cut and needs
    // the larger buffer. Appending by n rather than up to a zero byte also keeps the byte that
    // "%c" yields for 0.
    if (size_t(n) < sizeof local) {
        BufferAddLString(b, local, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec, value);
    BufferAddLString(b, big.data(), size_t(n));
}

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// A "%s" conversion of a checked specification (flags, width, precision),
// as the C formatter gives it, but over the text's bytes: a zero byte is a
// byte like any other, where the C formatter would end the text there.
// The precision keeps at most that many bytes; the width pads with blanks,
// after the text with "-"; the other flags change nothing.
void AddText(vlBuffer* b, const char* spec, size_t specLength, const char* s, size_t len) {
    const char* p = spec;
    const char* end = spec + specLength;
    bool left = false;
    for (; p < end && IsFlag(*p); p++) left = left || *p == '-';
    size_t width = 0;
    for (; p < end && IsDigitChar(*p); p++) width = width * 10 + size_t(*p - '0');
    if (p < end && *p == '.') {
        // A point without digits means precision 0, which leaves no text but still pads to the
        // width. For "-8.3" and "abcdef" the length becomes 3 and pad 5, giving "abc" and five
        // blanks.
        size_t precision = 0;
        for (p++; p < end && IsDigitChar(*p); p++) precision = precision * 10 + size_t(*p - '0');
        len = std::min(len, precision);
    }
    const size_t pad = width > len ? width - len : 0;
    if (!left) {
        for (size_t i = 0; i < pad; i++) AddByte(b, ' ');
    }
    BufferAddLString(b, s, len);
    if (left) {
        for (size_t i = 0; i < pad; i++) AddByte(b, ' ');
    }
}

// Most characters between "%" and the conversion letter.
constexpr size_t kMaxSpecLength = 18;

int FormatStr(vlState* L) {
    CheckArgs(L, 1, 0);
    size_t flen;
    const char* fmt = CheckString(L, 1, &flen);
    const char* end = fmt + flen;
    // Argument 1 is the format itself; arg is raised before each use, so the first conversion
    // takes argument 2. Arguments left over at the end are ignored.
    int arg = 1;
    // The count has to be taken before the buffer starts, since its pieces later occupy stack
    // slots above the arguments.
    const int top = vmGetTop(L);
    vlCLocaleScope cLocale;   // a point as the decimal separator
    vlBuffer b;
    BufferInit(L, &b);
    for (const char* p = fmt; p < end;) {
        if (*p != '%') {
            AddByte(&b, *p++);
            continue;
        }
        p++;
        if (p < end && *p == '%') {
            AddByte(&b, '%');
            p++;
            continue;
        }
        // "%" flags, up to two width digits, "." and up to two precision
        // digits, then the conversion letter.
        const char* spec = p;
        while (p < end && IsFlag(*p)) p++;
        for (int i = 0; i < 2 && p < end && IsDigitChar(*p); i++) p++;
        bool precision = false;
        if (p < end && *p == '.') {
            precision = true;
            p++;
            for (int i = 0; i < 2 && p < end && IsDigitChar(*p); i++) p++;
        }
        // Refuses a format that ends inside a conversion, a third digit in width or precision, and
        // a run of flags that would not fit form.
        if (p >= end || IsDigitChar(*p) || size_t(p - spec) > kMaxSpecLength) return ERR_WRONGUSAGE;
        const char conversion = *p++;
        // strchr also finds the closing zero of its list, so a zero byte in the format needs its
        // own test.
        if (std::strchr("diouxXeEfgGcsq", conversion) == nullptr || conversion == '\0') return ERR_WRONGUSAGE;

        // The format handed to the C formatter: "%", the checked flags,
        // width and precision, and the conversion letter; nothing from the
        // script beyond them.
        char form[kMaxSpecLength + 4];
        form[0] = '%';
        // p already stands behind the conversion letter, so p - 1 - spec is the length of the part
        // before it. With at most 18 such characters, the "%", the letter and the closing zero
        // make 21 of the 22 bytes in form.
        std::memcpy(form + 1, spec, size_t(p - 1 - spec));
        char* f = form + 1 + (p - 1 - spec);
        *f++ = conversion;
        *f = '\0';

        // A missing argument is reported as the fetcher of its type would;
        // the slots above the arguments hold the buffer's pieces, so the
        // fetchers cannot be asked.
        if (++arg > top) {
            SetErrorArg(arg);
            RaiseError(L, conversion == 's' || conversion == 'q' ? ERR_STREXPECTED : ERR_NUMEXPECTED);
        }
        switch (conversion) {
            case 'd':
            case 'i':
            case 'c':
                AddFormatted(&b, form, int(TruncInt32NaNZero(CheckNumber(L, arg))));
                break;
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                AddFormatted(&b, form, static_cast<unsigned int>(static_cast<uint32_t>(CheckInteger(L, arg))));
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
                AddFormatted(&b, form, CheckNumber(L, arg));
                break;
            case 's': {
                size_t slen;
                const char* s = CheckString(L, arg, &slen);
                // A width has at most two digits, so it could not pad a text of 100 bytes or more
                // anyway; only a precision changes such a text.
                if (!precision && slen >= 100) {
                    BufferAddLString(&b, s, slen);   // long texts whole, without the width
                } else {
                    AddText(&b, spec, size_t(p - 1 - spec), s, slen);
                }
                break;
            }
            default: {   // 'q'
                size_t slen;
                const char* s = CheckString(L, arg, &slen);
                // Flags, width and precision are accepted before "q" but have no effect.
                AddQuoted(&b, s, slen);
                break;
            }
        }
    }
    BufferPushResult(&b);
    return 1;
}

// ---------------------------------------------------------------------------
// Digests

int MD5Str(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    if (len == 0) return ERR_WRONGUSAGE;
    vlMD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, s, len);
    char text[VL_MD5_TEXT_SIZE];
    MD5FinalText(&ctx, text);
    vmPushString(L, text);
    return 1;
}

int CRC32Str(vlState* L) {
    CheckArgs(L, 1, 1);
    size_t len;
    const char* s = CheckString(L, 1, &len);
    if (len == 0) return ERR_WRONGUSAGE;
    // The inner call returns zlib's starting value, from which the outer one runs over the text.
    // crc32_z takes its length as size_t, so a long text needs no splitting.
    const uLong crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(s), len);
    vmPushNumber(L, double(uint32_t(crc)));
    return 1;
}

}  // namespace

// The table carries no count, so the null entry must stay last; new commands go before it.
const vlCommandEntry vlStringCommands[] = {
    {"LowerStr", LowerStr},
    {"UpperStr", UpperStr},
    {"Val", Val},
    {"StrStr", StrStr},
    {"UnrightStr", UnrightStr},
    {"UnleftStr", UnleftStr},
    {"Chr", Chr},
    {"MidStr", MidStr},
    {"RightStr", RightStr},
    {"LeftStr", LeftStr},
    {"FindStr", FindStr},
    {"AddStr", AddStr},
    {"HexStr", HexStr},
    {"Asc", Asc},
    {"StrLen", StrLen},
    {"ReplaceStr", ReplaceStr},
    {"BinStr", BinStr},
    {"SplitStr", SplitStr},
    {"PadNum", PadNum},
    {"StrToArray", StrToArray},
    {"TrimStr", TrimStr},
    {"ToString", ToString},
    {"ToNumber", ToNumber},
    {"UnmidStr", UnmidStr},
    {"CountStr", CountStr},
    {"InsertStr", InsertStr},
    {"RepeatStr", RepeatStr},
    {"MD5Str", MD5Str},
    {"CRC32Str", CRC32Str},
    {"FormatStr", FormatStr},
    {"PatternFindStr", PatternFindStrCommand},
    {"PatternReplaceStr", PatternReplaceStrCommand},
    {"Eval", EvalCommand},
    {nullptr, nullptr},
};

// The globals table is pushed as the place for the commands, because no library name is given to
// RegisterCommandTable, and is dropped again before the same table is recorded under "string".
int InitStringLib(vlState* L) {
    vmPushValue(L, VL_GLOBALSINDEX);
    RegisterCommandTable(L, nullptr, vlStringCommands, 0);
    vmSetTop(L, -2);
    return RegisterLibraryName(vlStringCommands, "string");
}

// Brings the text effect settings into range: a distance or edge size of 0 becomes 1 and one of
// 100 becomes 64. A direction above SHDWNORTHWEST, taken as the highest valid one, falls back to
// SHDWSOUTHEAST.
void ClampTextSpacing(vlTextState* style) {
    style->shadowDistance = std::clamp(style->shadowDistance, 1, 64);
    style->edgeSize = std::clamp(style->edgeSize, 1, 64);
    if (style->shadowDirection > SHDWNORTHWEST) style->shadowDirection = SHDWSOUTHEAST;
}
