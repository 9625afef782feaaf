// The pattern matcher behind PatternFindStr and PatternReplaceStr: character
// classes, sets, the quantifiers "* + - ?", captures and position captures,
// back-references, balanced runs, frontiers and the end anchor, matched by
// one recursive routine over byte strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/object.h"

constexpr int VL_MAXCAPTURES = 32;
// Capture lengths with a special meaning.
constexpr ptrdiff_t VL_CAP_UNFINISHED = -1;
constexpr ptrdiff_t VL_CAP_POSITION = -2;
// Deepest recursion of the matcher (each capture and each quantified item
// of the pattern adds a level); a deeper pattern fails with ERR_COMPLEXEXPR
// instead of exhausting the native stack.
constexpr int VL_PATTERN_MAXDEPTH = 200;

struct vlPatternCapture {
    const char* start;
    ptrdiff_t length;   // or VL_CAP_UNFINISHED / VL_CAP_POSITION
};

struct vlMatchState {
    const char* subjectStart;
    const char* subjectEnd;   // one past the last byte
    const char* patternEnd;   // one past the last pattern byte
    vlState* L;               // for errors and results; NULL in engine-only use
    int level;                // captures opened so far
    int depth;                // current recursion depth
    vlPatternCapture capture[VL_MAXCAPTURES];
};

// Prepares ms for matching the subject (len bytes) against a pattern
// (plen bytes; a zero byte ends it early, as in a zero-terminated text).
// Returns where the pattern starts.
const char* PatternInit(vlMatchState* ms, vlState* L, const char* subject, size_t len, const char* pattern,
                        size_t plen);

// One attempt to match the pattern from p against the subject from s, with
// the captures reset. Returns 0 and the end of the match in *end (NULL when
// there is no match), or the ERR code of a malformed pattern met on the way
// (ERR_MALFORMPAT1, ERR_MALFORMPAT2, ERR_UNBALANCEDPAT, ERR_MISSINGOPBRACK,
// ERR_INVPATCAP, ERR_INVCAPIDX, ERR_TOOMANYCAPTURES) or ERR_COMPLEXEXPR.
int PatternMatch(vlMatchState* ms, const char* s, const char* p, const char** end);

// Pushes the captures of the match [s, e) (the whole match when the pattern
// has none) and returns their number. Raises ERR_UNFINISHEDCAPTURE for a
// capture still open and ERR_STACK when the stack cannot hold them.
int PatternPushCaptures(vlMatchState* ms, const char* s, const char* e);

// PatternFindStr(s subject, s pattern) -> iterator function
int PatternFindStrCommand(vlState* L);
// PatternReplaceStr(s subject, s pattern, replacement [, n maximum]) -> s, n
int PatternReplaceStrCommand(vlState* L);
