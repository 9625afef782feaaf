// Interned strings, userdata allocation, and the conversions between strings
// and numbers. Nothing here depends on the process locale.

#include "vm/vstring.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "vm/gc.h"
#include "vm/protect.h"
#include "vm/state.h"

// ---------------------------------------------------------------------------
// The string table

uint32_t HashBytes(const char* bytes, size_t len) {
    uint32_t h = uint32_t(len);
    size_t step = (len >> 5) + 1;      // at most 31 bytes are sampled
    for (size_t i = len; i >= step; i -= step)
        h = h ^ ((h << 5) + (h >> 2) + uint32_t(static_cast<unsigned char>(bytes[i - 1])));
    return h;
}

namespace {

// Strings a rebuild reads ahead: each one's hash is a cache miss of its own
// in a big table, and waiting for them one by one was most of its time.
constexpr uint32_t kRebuildFetchAhead = 8;

}  // namespace

void RehashStrings(vlStringTable* tb, uint64_t* slots, int n) {
    for (int i = 0; i < n; i++) slots[i] = 0;
    uint32_t shift = 2;
    while ((uint32_t(n) >> shift) > uint32_t(VL_STRING_GROUPS)) shift++;
    tb->groupShift = shift;
    for (auto& w : tb->dirty) w = ~uint64_t(0);   // the next sweep looks at every slot
    tb->slotShift = uint32_t(32 - __builtin_ctz(uint32_t(n)));
    const uint32_t mask = uint32_t(n - 1);
    const uint64_t* const from = tb->slots;
    const uint32_t old = uint32_t(tb->size);
    for (uint32_t i = 0; i < old; i++) {
        if (i + kRebuildFetchAhead < old && from[i + kRebuildFetchAhead] != 0)
            __builtin_prefetch(StringInSlot(from[i + kRebuildFetchAhead]));
        const uint64_t s = from[i];
        if (s == 0) continue;
        uint32_t j = StringHomeSlot(tb, StringInSlot(s)->hash);
        while (slots[j] != 0) j = (j + 1) & mask;
        slots[j] = s;
    }
}

void ResizeStringTable(vlState* L, int n) {
    vlStringTable* tb = &L->G->strt;
    uint64_t* slots = NewVector<uint64_t>(L, size_t(n));
    RehashStrings(tb, slots, n);
    FreeVector(L, tb->slots, size_t(tb->size));
    tb->size = n;
    tb->slots = slots;
}

void ReserveStrings(vlState* L, int count) {
    vlStringTable* tb = &L->G->strt;
    if (count <= 0) return;
    const uint64_t wanted = uint64_t(tb->nuse) + uint64_t(count);
    // The table doubles when more than four fifths of its slots are in use.
    int n = tb->size;
    while (n <= 1073741822 / 2 && wanted > uint64_t(n) - uint64_t(n) / 5) n *= 2;
    if (n != tb->size) ResizeStringTable(L, n);
    // A collection while the strings arrive would otherwise halve the
    // nearly empty table again.
    L->G->strt.reserved = n;
}

void FreeStringTable(vlState* L) {
    vlStringTable* tb = &L->G->strt;
    FreeVector(L, tb->slots, size_t(tb->size));
    tb->slots = nullptr;
    tb->size = 0;
    tb->nuse = 0;
}

void RemoveStringSlot(vlStringTable* tb, uint32_t i) {
    const uint32_t mask = uint32_t(tb->size - 1);
    // The strings after the hole up to the next free slot move back into
    // it where their own slot lies at or before it, so that every string
    // stays reachable from its own slot without a free slot in between.
    for (uint32_t j = (i + 1) & mask;; j = (j + 1) & mask) {
        const uint64_t s = tb->slots[j];
        if (s == 0) break;
        const vlString* ts = StringInSlot(s);
        const uint32_t home = StringHomeSlot(tb, ts->hash);
        if (((j - home) & mask) >= ((j - i) & mask)) {
            tb->slots[i] = s;
            if ((ts->marks & VL_MARK_PERMANENT) == 0) MarkStringSlotDirty(tb, i);
            i = j;
        }
    }
    tb->slots[i] = 0;
}

namespace {

// Short texts are compared here: a call to memcmp would make the lookup
// keep its loop's registers on the stack around it.
inline bool SameBytes(const char* a, const char* b, size_t len) {
    if (len > 8) return std::memcmp(a, b, len) == 0;
    for (size_t k = 0; k < len; k++) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

// Inlined into each caller: a call costs the commonest lookup, a short
// text found, a fifth of its instructions.
[[gnu::always_inline]] inline vlString* FindString(const vlStringTable* tb, const char* bytes, size_t len, uint32_t h,
                                                   uint32_t* freeSlot) {
    const uint64_t* const slots = tb->slots;
    const uint32_t mask = uint32_t(tb->size - 1);
    const uint32_t tag = h >> 16;
    for (uint32_t i = StringHomeSlot(tb, h);; i = (i + 1) & mask) {
        const uint64_t s = slots[i];
        if (s == 0) {
            *freeSlot = i;
            return nullptr;
        }
        if (uint32_t(s >> VL_STRING_TAG_SHIFT) != tag) continue;
        vlString* ts = StringInSlot(s);
        if (ts->hash == h && ts->len == len && SameBytes(bytes, ts->data(), len)) return ts;
    }
}

// Puts a new string, its bytes in place, into slot i: the free slot where
// its lookup ended (nothing may change the table in between).
vlString* LinkString(vlState* L, vlString* ts, uint32_t h, uint32_t i) {
    vlStringTable* tb = &L->G->strt;
    // The table could not grow: a free slot, where lookups end, stays. And
    // a slot keeps the hash's bits above the address, so an address beyond
    // 48 bits (which Linux gives only to a program that asks for one)
    // cannot go in.
    if (tb->nuse >= uint32_t(tb->size) - 1 || (reinterpret_cast<uintptr_t>(ts) & ~VL_STRING_ADDRESS_MASK) != 0) {
        FreeObjectBlock(L, ts, sizeof(vlString) + size_t(ts->len) + 1);
        RaiseError(L, ERR_MEM);
    }
    ts->hash = h;
    ts->next = nullptr;
    tb->slots[i] = StringSlotTag(h) | uint64_t(reinterpret_cast<uintptr_t>(ts));
    MarkStringSlotDirty(tb, i);
    tb->nuse++;
    if (ts->len > VL_POOL_STRING_MAX) tb->large++;
    if (tb->nuse > uint32_t(tb->size) - uint32_t(tb->size) / 5 && tb->size <= 1073741822) ResizeStringTable(L, tb->size * 2);
    return ts;
}

}  // namespace

vlString* NewUnlinkedString(vlState* L, size_t len) {
    if (len > UINT32_MAX) RaiseError(L, ERR_MEM);
    auto* ts = static_cast<vlString*>(AllocObject(L, AddBytes(sizeof(vlString), len + 1)));
    ts->type = VL_TSTRING;
    ts->marks = 0;
    ts->neverKey = 1;
    ts->hash = 0;
    ts->len = uint32_t(len);
    ts->data()[len] = '\0';
    return ts;
}

vlString* InternNewString(vlState* L, vlString* ts) {
    const uint32_t h = HashBytes(ts->data(), ts->len);
    uint32_t slot = 0;
    if (vlString* old = FindString(&L->G->strt, ts->data(), ts->len, h, &slot)) {
        FreeObjectBlock(L, ts, sizeof(vlString) + size_t(ts->len) + 1);
        return old;
    }
    return LinkString(L, ts, h, slot);
}

namespace {

// InternString's body, in both callers: a call between them cost the
// string building commands eight instructions a string.
inline vlString* Intern(vlState* L, const char* bytes, size_t len, uint32_t hash) {
    uint32_t slot = 0;
    if (vlString* old = FindString(&L->G->strt, bytes, len, hash, &slot)) return old;
    vlString* ts = NewUnlinkedString(L, len);
    if (len != 0) std::memcpy(ts->data(), bytes, len);
    return LinkString(L, ts, hash, slot);
}

}  // namespace

vlString* InternString(vlState* L, const char* bytes, size_t len) {
    if (len > UINT32_MAX) RaiseError(L, ERR_MEM);
    return Intern(L, bytes, len, HashBytes(bytes, len));
}

vlString* InternHashed(vlState* L, const char* bytes, size_t len, uint32_t hash) {
    return Intern(L, bytes, len, hash);
}

vlString* InternText(vlState* L, const char* text) {
    return InternString(L, text, std::strlen(text));
}

vlUserdata* NewUserdata(vlState* L, size_t size) {
    if (size > UINT32_MAX) RaiseError(L, ERR_MEM);
    auto* u = static_cast<vlUserdata*>(AllocObject(L, AddBytes(sizeof(vlUserdata), size)));
    u->type = VL_TUSERDATA;
    u->marks = VL_MARK_FINALIZE;       // finaliser still due
    u->len = uint32_t(size);
    vlGlobalState* g = L->G;
    u->metatable = g->defaultMeta.tt == VL_TTABLE ? TableValue(&g->defaultMeta) : nullptr;
    u->next = g->rootudata;
    g->rootudata = u;
    return u;
}

// ---------------------------------------------------------------------------
// String to number

namespace {

bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits after the "0x" or "$" prefix: unsigned 32-bit, saturating.
int ConvertHex(const char* p, const char* end, double* out) {
    if (p == end || HexValue(static_cast<unsigned char>(*p)) < 0) return 0;
    uint64_t v = 0;
    for (int d; p < end && (d = HexValue(static_cast<unsigned char>(*p))) >= 0; p++) {
        v = v * 16 + uint64_t(d);
        if (v > 0xFFFFFFFFu) v = uint64_t(0xFFFFFFFFu) + 1;   // stays saturated
    }
    while (p < end && IsSpace(static_cast<unsigned char>(*p))) p++;
    if (p != end) return 0;
    *out = v > 0xFFFFFFFFu ? 4294967295.0 : double(v);
    return 1;
}

// [white space] [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits]
// [white space]; nothing else (no hex floats, no inf or nan).
int ConvertDecimal(const char* p, const char* end, double* out) {
    while (p < end && IsSpace(static_cast<unsigned char>(*p))) p++;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        p++;
    }
    const char* start = p;
    // Decimal magnitude of the leading digit, for out-of-range results.
    long magnitude = 0;
    bool seenNonZero = false;
    size_t intDigits = 0, fracDigits = 0;
    for (; p < end && IsDigit(static_cast<unsigned char>(*p)); p++) {
        intDigits++;
        if (seenNonZero) magnitude++;
        else if (*p != '0') seenNonZero = true;
    }
    if (p < end && *p == '.') {
        p++;
        for (; p < end && IsDigit(static_cast<unsigned char>(*p)); p++) {
            fracDigits++;
            if (!seenNonZero) {
                magnitude--;
                if (*p != '0') seenNonZero = true;
            }
        }
    }
    if (intDigits + fracDigits == 0) return 0;
    long exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool expNegative = false;
        if (p < end && (*p == '+' || *p == '-')) {
            expNegative = *p == '-';
            p++;
        }
        if (p == end || !IsDigit(static_cast<unsigned char>(*p))) return 0;
        for (; p < end && IsDigit(static_cast<unsigned char>(*p)); p++)
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        if (expNegative) exponent = -exponent;
    }
    const char* numberEnd = p;
    while (p < end && IsSpace(static_cast<unsigned char>(*p))) p++;
    if (p != end) return 0;

    double v = 0;
    auto r = std::from_chars(start, numberEnd, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // What strtod gives: infinity on overflow, 0 on underflow.
        v = (seenNonZero && magnitude + exponent > 0) ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc() || r.ptr != numberEnd) {
        return 0;
    }
    *out = negative ? -v : v;
    return 1;
}

}  // namespace

int ConvertStringToNumber(const char* text, size_t len, double* out) {
    // The text ends at its first zero byte, as a zero-terminated text would.
    if (const void* z = std::memchr(text, 0, len)) len = size_t(static_cast<const char*>(z) - text);
    const char* end = text + len;
    if (len > 2 && text[0] == '0' && text[1] == 'x') return ConvertHex(text + 2, end, out);
    if (len >= 1 && text[0] == '$') return ConvertHex(text + 1, end, out);
    return ConvertDecimal(text, end, out);
}

int ConvertStringToNumber(const char* text, double* out) {
    return ConvertStringToNumber(text, std::strlen(text), out);
}

// ---------------------------------------------------------------------------
// Number to string and formatted pushes

namespace {

// "00" to "99": integers are written two digits at a time.
struct TwoDigits {
    char d[200];
    constexpr TwoDigits() : d() {
        for (int i = 0; i < 100; i++) {
            d[2 * i] = char('0' + i / 10);
            d[2 * i + 1] = char('0' + i % 10);
        }
    }
};
constexpr TwoDigits kTwoDigits;

// The digits of v, written backwards from end; returns where they start.
template <typename U>
char* WriteDigits(U v, char* end) {
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, &kTwoDigits.d[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, &kTwoDigits.d[2 * v], 2);
    } else {
        *--end = char('0' + v);
    }
    return end;
}

// The number of decimal digits of v (1 for 0): from its bit length, then
// one comparison.
int DigitCount(uint64_t v) {
    static constexpr uint64_t kPow10[] = {1,          10,          100,          1000,          10000,
                                          100000,     1000000,     10000000,     100000000,     1000000000,
                                          10000000000, 100000000000, 1000000000000, 10000000000000,
                                          100000000000000, 1000000000000000};
    v |= 1;
    const int t = ((64 - __builtin_clzll(v)) * 1233) >> 12;
    return t + 1 - (v < kPow10[t] ? 1 : 0);
}

}  // namespace

int FormatNumber(double n, char* buf) {
    // An integer of at most 14 digits is all "%.14g" writes for it: its
    // digits, and the sign (-0 keeps it). That is most numbers scripts turn
    // into text, and written two digits at a time it costs a fraction of the
    // general conversion.
    if (n > -1e14 && n < 1e14 && n == double(int64_t(n))) {
        const uint64_t v = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
        char* p = buf;
        if (std::signbit(n)) *p++ = '-';
        const int len = DigitCount(v);   // written in place, backwards from the end
        if (v <= UINT32_MAX) WriteDigits(uint32_t(v), p + len);
        else WriteDigits(v, p + len);
        p[len] = '\0';
        return int(p - buf) + len;
    }
    // chars_format::general with a precision is printf's "%.14g" in the C
    // locale, whatever the process locale is.
    auto r = std::to_chars(buf, buf + VL_NUMBUF_SIZE - 1, n, std::chars_format::general, 14);
    *r.ptr = '\0';
    return int(r.ptr - buf);
}

const char* PushVFormatted(vlState* L, const char* fmt, va_list args) {
    vlString* s;
    try {
        std::string out;
        char num[VL_NUMBUF_SIZE];
        for (;;) {
            const char* e = std::strchr(fmt, '%');
            if (e == nullptr) break;
            out.append(fmt, size_t(e - fmt));
            switch (e[1]) {
                case 's': {
                    const char* str = va_arg(args, const char*);
                    out.append(str != nullptr ? str : "(null)");
                    break;
                }
                case 'c': {
                    char c = char(va_arg(args, int));
                    if (c != '\0') out.push_back(c);   // pushed as a zero-terminated text
                    break;
                }
                case 'd':
                    out.append(num, size_t(FormatNumber(double(va_arg(args, int)), num)));
                    break;
                case 'f':
                    out.append(num, size_t(FormatNumber(va_arg(args, double), num)));
                    break;
                case '%':
                    out.push_back('%');
                    break;
                case '\0':                 // a lone '%' at the end stays as it is
                    out.push_back('%');
                    fmt = e + 1;
                    continue;
                default:                   // unknown directive: copied unchanged
                    out.append(e, 2);
                    break;
            }
            fmt = e + 2;
        }
        out.append(fmt);
        s = InternString(L, out.data(), out.size());
    } catch (const std::bad_alloc&) {
        ThrowError(L, ERR_MEM);
    }
    SetString(L->top, s);
    IncrementTop(L);
    return s->data();
}

const char* PushFormatted(vlState* L, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const char* r = PushVFormatted(L, fmt, args);
    va_end(args);
    return r;
}

// ---------------------------------------------------------------------------
// Chunk ids

namespace {

// Appends to a bounded text of `size` bytes (terminator included).
struct BoundedText {
    char* out;
    size_t size;
    size_t len = 0;
    void Append(const char* s, size_t n) {
        if (size == 0) return;
        size_t room = size - 1 - len;
        if (n > room) n = room;
        std::memcpy(out + len, s, n);
        len += n;
        out[len] = '\0';
    }
    void Append(const char* s) { Append(s, std::strlen(s)); }
};

}  // namespace

void FormatChunkId(char* out, const char* source, size_t size) {
    if (size == 0) return;
    BoundedText t{out, size};
    out[0] = '\0';
    if (source[0] == '=') {
        t.Append(source + 1);          // cut to size - 1 characters
    } else if (source[0] == '@') {
        source++;
        size_t l = std::strlen(source);
        size_t keep = size > 8 ? size - 8 : 0;
        if (l > keep) {
            source += l - keep;        // the last part of the file name
            t.Append("...");
        }
        t.Append(source);
    } else {
        size_t len = std::strcspn(source, "\n");
        size_t keep = size > 17 ? size - 17 : 0;
        if (len > keep) len = keep;
        t.Append("[string \"");
        if (source[len] != '\0') {     // cut at the line end or the length
            t.Append(source, len);
            t.Append("...");
        } else {
            t.Append(source, len);
        }
        t.Append("\"]");
    }
}
