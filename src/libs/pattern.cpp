// The pattern matcher and the two pattern commands.
//
// The matcher recurses for captures and quantified items only; plain items,
// balanced runs, frontiers and back-references continue in a loop. Every
// read of the subject is checked against its end, every read of the
// pattern against the pattern's end.

#include "libs/pattern.h"

#include <cmath>
#include <cstring>

#include "core/errors.h"
#include "libs/numtext.h"
#include "platform/locale.h"
#include "vm/auxlib.h"
#include "vm/debug.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"

namespace {

struct PatternFailure {
    int code;
};

[[noreturn]] void Fail(int code) { throw PatternFailure{code}; }

using uchar = unsigned char;

bool IsDigit(uchar c) { return c >= '0' && c <= '9'; }

// The runtime library's classification in the "C" locale (ASCII only).
bool IsCntrl(uchar c) { return c < 32 || c == 127; }
bool IsLower(uchar c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(uchar c) { return c >= 'A' && c <= 'Z'; }
bool IsSpace(uchar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsXDigit(uchar c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsPunct(uchar c) { return c > 32 && c < 127 && !IsDigit(c) && !IsLower(c) && !IsUpper(c); }

// Whether c belongs to the class named by the letter cl ("%cl"); any other
// cl stands for itself.
bool PatternMatchClass(uchar c, uchar cl) {
    bool result;
    switch (cl | 0x20) {
        case 'a': result = IsAlphaChar(c) != 0; break;  // the locale's letters
        case 'c': result = IsCntrl(c); break;
        case 'd': result = IsDigit(c); break;
        case 'l': result = IsLower(c); break;
        case 'p': result = IsPunct(c); break;
        case 's': result = IsSpace(c); break;
        case 'u': result = IsUpper(c); break;
        case 'w': result = IsAlNumChar(c) != 0; break;
        case 'x': result = IsXDigit(c); break;
        case 'z': result = c == 0; break;
        default: return cl == c;
    }
    // Only a letter reaches here; its capital form is the complement.
    return IsUpper(cl) ? !result : result;
}

// Whether c belongs to the set from open ("[") to close (its "]").
bool PatternMatchSet(uchar c, const char* open, const char* close) {
    const char* p = open + 1;
    bool member = true;
    if (*p == '^') {
        member = false;
        p++;
    }
    for (; p < close; p++) {
        if (*p == '%') {
            p++;   // the set's end was found past this pair, so p < close
            if (PatternMatchClass(c, uchar(*p))) return member;
        } else if (p + 2 < close && p[1] == '-') {
            if (uchar(p[0]) <= c && c <= uchar(p[2])) return member;
            p += 2;
        } else if (uchar(*p) == c) {
            return member;
        }
    }
    return !member;
}

// Counts the matcher's recursion while a call runs.
struct DepthGuard {
    vlMatchState* ms;
    explicit DepthGuard(vlMatchState* m) : ms(m) {
        if (++ms->depth > VL_PATTERN_MAXDEPTH) Fail(ERR_COMPLEXEXPR);
    }
    ~DepthGuard() { ms->depth--; }
};

const char* PatternMaxExpand(vlMatchState* ms, const char* s, const char* p, const char* ep);
const char* PatternMinExpand(vlMatchState* ms, const char* s, const char* p, const char* ep);
const char* StartCapture(vlMatchState* ms, const char* s, const char* p, ptrdiff_t what);
const char* EndCapture(vlMatchState* ms, const char* s, const char* p);

// One past the single-character class that starts at p.
const char* ClassEnd(const vlMatchState* ms, const char* p) {
    const char* pe = ms->patternEnd;
    const char c = *p++;
    if (c == '%') {
        if (p >= pe) Fail(ERR_MALFORMPAT1);
        return p + 1;
    }
    if (c == '[') {
        if (p < pe && *p == '^') p++;
        // The first member is taken as it is, even a "]".
        do {
            if (p >= pe) Fail(ERR_MALFORMPAT2);
            if (*p++ == '%') {
                if (p >= pe) Fail(ERR_MALFORMPAT2);
                p++;
            }
        } while (p >= pe || *p != ']');
        return p + 1;
    }
    return p;
}

bool SingleMatch(uchar c, const char* p, const char* ep) {
    switch (*p) {
        case '.': return true;
        case '%': return PatternMatchClass(c, uchar(p[1]));
        case '[': return PatternMatchSet(c, p, ep - 1);
        default: return uchar(*p) == c;
    }
}

// "%bxy" at s; p points at x.
const char* MatchBalance(const vlMatchState* ms, const char* s, const char* p) {
    if (ms->patternEnd - p < 2) Fail(ERR_UNBALANCEDPAT);
    if (s >= ms->subjectEnd || *s != p[0]) return nullptr;
    const char open = p[0], close = p[1];
    int64_t count = 1;
    while (++s < ms->subjectEnd) {
        if (*s == close) {
            if (--count == 0) return s + 1;
        } else if (*s == open) {
            count++;
        }
    }
    return nullptr;
}

const char* MatchBackReference(const vlMatchState* ms, const char* s, uchar digit) {
    const int index = digit - '1';
    // A position capture has no text to compare.
    if (index < 0 || index >= ms->level || ms->capture[index].length < 0) Fail(ERR_INVCAPIDX);
    const size_t len = size_t(ms->capture[index].length);
    if (size_t(ms->subjectEnd - s) >= len && std::memcmp(ms->capture[index].start, s, len) == 0) return s + len;
    return nullptr;
}

const char* PatternDoMatch(vlMatchState* ms, const char* s, const char* p) {
    DepthGuard guard(ms);
    const char* const pe = ms->patternEnd;
    for (;;) {
        if (p == pe) return s;
        switch (*p) {
            case '(':
                if (p + 1 < pe && p[1] == ')') return StartCapture(ms, s, p + 2, VL_CAP_POSITION);
                return StartCapture(ms, s, p + 1, VL_CAP_UNFINISHED);
            case ')':
                return EndCapture(ms, s, p + 1);
            case '$':
                if (p + 1 == pe) return s == ms->subjectEnd ? s : nullptr;
                break;   // elsewhere it matches itself
            case '%':
                if (p + 1 >= pe) break;   // reported by ClassEnd
                if (p[1] == 'b') {
                    s = MatchBalance(ms, s, p + 2);
                    if (s == nullptr) return nullptr;
                    p += 4;
                    continue;
                }
                if (p[1] == 'f') {
                    p += 2;
                    if (p >= pe || *p != '[') Fail(ERR_MISSINGOPBRACK);
                    const char* ep = ClassEnd(ms, p);
                    const uchar before = s == ms->subjectStart ? 0 : uchar(s[-1]);
                    const uchar at = s < ms->subjectEnd ? uchar(*s) : 0;
                    if (PatternMatchSet(before, p, ep - 1) || !PatternMatchSet(at, p, ep - 1)) return nullptr;
                    p = ep;
                    continue;
                }
                if (IsDigit(uchar(p[1]))) {
                    s = MatchBackReference(ms, s, uchar(p[1]));
                    if (s == nullptr) return nullptr;
                    p += 2;
                    continue;
                }
                break;
            default:
                break;
        }
        // A single-character class, maybe with a quantifier.
        const char* ep = ClassEnd(ms, p);
        const bool m = s < ms->subjectEnd && SingleMatch(uchar(*s), p, ep);
        if (ep < pe) {
            switch (*ep) {
                case '?': {
                    if (m) {
                        const char* r = PatternDoMatch(ms, s + 1, ep + 1);
                        if (r != nullptr) return r;
                    }
                    p = ep + 1;
                    continue;
                }
                case '*':
                    return PatternMaxExpand(ms, s, p, ep);
                case '+':
                    return m ? PatternMaxExpand(ms, s + 1, p, ep) : nullptr;
                case '-':
                    return PatternMinExpand(ms, s, p, ep);
                default:
                    break;
            }
        }
        if (!m) return nullptr;
        s++;
        p = ep;
    }
}

// Greedy: the longest run first, then shorter ones down to none.
const char* PatternMaxExpand(vlMatchState* ms, const char* s, const char* p, const char* ep) {
    ptrdiff_t i = 0;
    while (s + i < ms->subjectEnd && SingleMatch(uchar(s[i]), p, ep)) i++;
    for (; i >= 0; i--) {
        const char* r = PatternDoMatch(ms, s + i, ep + 1);
        if (r != nullptr) return r;
    }
    return nullptr;
}

// Lazy: the rest of the pattern first, one more byte of the class each time
// it fails.
const char* PatternMinExpand(vlMatchState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        const char* r = PatternDoMatch(ms, s, ep + 1);
        if (r != nullptr) return r;
        if (s < ms->subjectEnd && SingleMatch(uchar(*s), p, ep)) {
            s++;
        } else {
            return nullptr;
        }
    }
}

const char* StartCapture(vlMatchState* ms, const char* s, const char* p, ptrdiff_t what) {
    if (ms->level >= VL_MAXCAPTURES) Fail(ERR_TOOMANYCAPTURES);
    ms->capture[ms->level] = {s, what};
    ms->level++;
    const char* r = PatternDoMatch(ms, s, p);
    if (r == nullptr) ms->level--;
    return r;
}

const char* EndCapture(vlMatchState* ms, const char* s, const char* p) {
    int l = ms->level - 1;
    while (l >= 0 && ms->capture[l].length != VL_CAP_UNFINISHED) l--;
    if (l < 0) Fail(ERR_INVPATCAP);
    ms->capture[l].length = s - ms->capture[l].start;
    const char* r = PatternDoMatch(ms, s, p);
    if (r == nullptr) ms->capture[l].length = VL_CAP_UNFINISHED;
    return r;
}

// Pushes capture i of the match [s, e); i 0 of a pattern without captures
// is the whole match.
void PushOneCapture(vlMatchState* ms, int i, const char* s, const char* e) {
    vlState* L = ms->L;
    if (i >= ms->level) {
        if (i != 0) RaiseError(L, ERR_INVCAPIDX);
        vmPushLString(L, s, size_t(e - s));
        return;
    }
    const vlPatternCapture& c = ms->capture[i];
    if (c.length == VL_CAP_UNFINISHED) RaiseError(L, ERR_UNFINISHEDCAPTURE);
    if (c.length == VL_CAP_POSITION) {
        vmPushNumber(L, double(c.start - ms->subjectStart) + 1);
    } else {
        vmPushLString(L, c.start, size_t(c.length));
    }
}

const char* MatchOrRaise(vlMatchState* ms, const char* s, const char* p) {
    const char* e;
    const int code = PatternMatch(ms, s, p, &e);
    if (code != 0) RaiseError(ms->L, code);
    return e;
}

// The closure of PatternFindStr: upvalues subject, pattern, next start.
int PatternFindIterator(vlState* L) {
    const char* subject = vmToString(L, VL_UPVALUEINDEX(1));
    const size_t len = vmStrLen(L, VL_UPVALUEINDEX(1));
    const char* pattern = vmToString(L, VL_UPVALUEINDEX(2));
    const size_t plen = vmStrLen(L, VL_UPVALUEINDEX(2));
    const int64_t start = TruncInt64NaNZero(vmToNumber(L, VL_UPVALUEINDEX(3)));
    if (start < 0 || uint64_t(start) > len) return 0;
    vlMatchState ms;
    const char* p = PatternInit(&ms, L, subject, len, pattern, plen);
    for (size_t at = size_t(start); at <= len; at++) {
        const char* s = subject + at;
        const char* e = MatchOrRaise(&ms, s, p);
        if (e == nullptr) continue;
        // An empty match moves the next start on by one byte.
        const size_t next = size_t(e - subject) + (e == s ? 1 : 0);
        vmPushNumber(L, double(next));
        vmReplace(L, VL_UPVALUEINDEX(3));
        return PatternPushCaptures(&ms, s, e);
    }
    return 0;
}

// Appends the replacement of the match [s, e). Returns 0, or the code a
// native replacement function returned.
int AddReplacement(vlMatchState* ms, vlBuffer* b, const char* s, const char* e) {
    vlState* L = ms->L;
    if (vmType(L, 3) == VL_TFUNCTION) {
        vmPushValue(L, 3);
        const int n = PatternPushCaptures(ms, s, e);
        const int code = vmCall(L, n, 1);
        if (code != 0) return code;
        const int t = vmType(L, -1);
        if (t == VL_TSTRING || t == VL_TNUMBER) {
            BufferAddValue(b);
        } else {
            vmSetTop(L, -2);   // nothing appended: the match is dropped
        }
        return 0;
    }
    const char* tpl = vmToString(L, 3);
    const size_t tlen = vmStrLen(L, 3);
    for (size_t i = 0; i < tlen; i++) {
        const char c = tpl[i];
        if (c != '%') {
            BufferAddLString(b, &tpl[i], 1);
            continue;
        }
        if (++i == tlen) {   // a "%" that ends the template stays itself
            BufferAddLString(b, "%", 1);
            break;
        }
        const uchar d = uchar(tpl[i]);
        if (!IsDigit(d)) {
            BufferAddLString(b, &tpl[i], 1);
            continue;
        }
        const int index = d - '1';
        if (index < 0 || index >= ms->level) RaiseError(L, ERR_INVCAPIDX);
        PushOneCapture(ms, index, s, e);
        BufferAddValue(b);
    }
    return 0;
}

}  // namespace

const char* PatternInit(vlMatchState* ms, vlState* L, const char* subject, size_t len, const char* pattern,
                        size_t plen) {
    const void* zero = plen != 0 ? std::memchr(pattern, 0, plen) : nullptr;
    ms->subjectStart = subject;
    ms->subjectEnd = subject + len;
    ms->patternEnd = zero != nullptr ? static_cast<const char*>(zero) : pattern + plen;
    ms->L = L;
    ms->level = 0;
    ms->depth = 0;
    return pattern;
}

int PatternMatch(vlMatchState* ms, const char* s, const char* p, const char** end) {
    ms->level = 0;
    ms->depth = 0;
    try {
        *end = PatternDoMatch(ms, s, p);
        return 0;
    } catch (const PatternFailure& f) {
        *end = nullptr;
        return f.code;
    }
}

int PatternPushCaptures(vlMatchState* ms, const char* s, const char* e) {
    const int n = ms->level == 0 ? 1 : ms->level;
    if (!vmCheckStack(ms->L, n)) RaiseError(ms->L, ERR_STACK);
    for (int i = 0; i < n; i++) PushOneCapture(ms, i, s, e);
    return n;
}

int PatternFindStrCommand(vlState* L) {
    CheckArgs(L, 2, 2);
    CheckString(L, 1, nullptr);
    CheckString(L, 2, nullptr);
    vmPushNumber(L, 0);
    vmPushNativeClosure(L, PatternFindIterator, 3);
    return 1;
}

int PatternReplaceStrCommand(vlState* L) {
    CheckArgs(L, 3, 4);
    size_t len, plen;
    const char* subject = CheckString(L, 1, &len);
    const char* pattern = CheckString(L, 2, &plen);
    const int rtype = vmType(L, 3);
    if (rtype != VL_TSTRING && rtype != VL_TNUMBER && rtype != VL_TFUNCTION) return ERR_WRONGUSAGE;
    if (rtype == VL_TNUMBER) vmToString(L, 3);   // the template as text
    const int64_t maximum = TruncInt64NaNZero(OptNumber(L, 4, double(len) + 1));
    vmSetTop(L, 3);   // the buffer's pieces go right above the arguments

    vlMatchState ms;
    const char* p = PatternInit(&ms, L, subject, len, pattern, plen);
    // A leading "^" anchors the only attempt at the subject's start.
    const bool anchor = p < ms.patternEnd && *p == '^';
    if (anchor) p++;

    vlBuffer b;
    BufferInit(L, &b);
    const char* s = subject;
    const char* end = subject + len;
    int64_t count = 0;
    while (count < maximum) {
        const char* e = MatchOrRaise(&ms, s, p);
        if (e != nullptr) {
            count++;
            const int code = AddReplacement(&ms, &b, s, e);
            if (code != 0) return code;
        }
        if (e != nullptr && e > s) {
            s = e;
        } else if (s < end) {
            BufferAddLString(&b, s++, 1);
        } else {
            break;
        }
        if (anchor) break;
    }
    BufferAddLString(&b, s, size_t(end - s));
    BufferPushResult(&b);
    vmPushNumber(L, double(count));
    return 2;
}
