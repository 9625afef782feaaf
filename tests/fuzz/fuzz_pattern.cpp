// Fuzz target of the pattern matcher. The input is a pattern, a line feed
// and a subject (no line feed: all pattern, empty subject). Every search
// position is tried, as the find iterator does, and the anchored and
// unanchored replacement loops are run; a match must end inside the subject
// and every capture must lie inside it.
//
// A backtracking matcher takes time exponential in the number of quantified
// items (twenty lazy items over sixty matching bytes never finish), which
// is the nature of the pattern language and no fault. So that a run finds
// faults rather than slow inputs, patterns with more than four quantifier
// characters are skipped and subjects are cut to 64 bytes.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libs/pattern.h"
#include "vm/errcodes.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// One match attempt at s; false when the pattern failed with an error.
bool Attempt(vlMatchState* ms, const char* s, const char* p, const char** e) {
    const int code = PatternMatch(ms, s, p, e);
    switch (code) {
        case 0: break;
        case ERR_MALFORMPAT1:
        case ERR_MALFORMPAT2:
        case ERR_UNBALANCEDPAT:
        case ERR_MISSINGOPBRACK:
        case ERR_INVPATCAP:
        case ERR_INVCAPIDX:
        case ERR_TOOMANYCAPTURES:
        case ERR_COMPLEXEXPR: return false;
        default: std::abort();
    }
    Check(ms->depth == 0);
    if (*e == nullptr) return true;
    Check(*e >= s && *e <= ms->subjectEnd);
    Check(ms->level >= 0 && ms->level <= VL_MAXCAPTURES);
    for (int i = 0; i < ms->level; i++) {
        const vlPatternCapture& c = ms->capture[i];
        Check(c.start >= ms->subjectStart && c.start <= ms->subjectEnd);
        if (c.length >= 0) Check(c.length <= ms->subjectEnd - c.start);
        else Check(c.length == VL_CAP_UNFINISHED || c.length == VL_CAP_POSITION);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    const void* nl = size != 0 ? std::memchr(bytes, '\n', size) : nullptr;
    const size_t plen = nl != nullptr ? size_t(static_cast<const char*>(nl) - bytes) : size;
    size_t slen = nl != nullptr ? size - plen - 1 : 0;
    if (slen > 64) slen = 64;
    int quantifiers = 0;
    for (size_t i = 0; i < plen; i++)
        if (bytes[i] == '*' || bytes[i] == '+' || bytes[i] == '-' || bytes[i] == '?') quantifiers++;
    if (quantifiers > 4) return 0;
    // Exact-size copies, so that a read beyond either text is reported.
    std::unique_ptr<char[]> pattern(new char[plen]), subject(new char[slen]);
    if (plen != 0) std::memcpy(pattern.get(), bytes, plen);
    if (slen != 0) std::memcpy(subject.get(), bytes + plen + 1, slen);

    vlMatchState ms;
    const char* p = PatternInit(&ms, nullptr, subject.get(), slen, pattern.get(), plen);
    const char* e;
    // The find iterator's search.
    for (size_t at = 0; at <= slen; at++) {
        if (!Attempt(&ms, subject.get() + at, p, &e)) return 0;
        if (e != nullptr) break;
    }
    // The replacement loop, with "^" as the anchor.
    const bool anchor = p < ms.patternEnd && *p == '^';
    const char* s = subject.get();
    const char* end = subject.get() + slen;
    for (;;) {
        if (!Attempt(&ms, s, anchor ? p + 1 : p, &e)) return 0;
        if (e != nullptr && e > s) s = e;
        else if (s < end) s++;
        else break;
        if (anchor) break;
    }
    return 0;
}
