// Text utilities, path helpers and list primitives.

#include "core/textutil.h"

#include <cstdlib>
#include <cstring>

#include "platform/assigns.h"

namespace {

// Compares and converts zero-terminated text, cuts and joins paths, and links nodes into doubly
// linked lists. Text is read as unsigned bytes, so that table indexes and range tests hold above
// 0x7F. The path functions ask the assigns how long a leading volume is before they look at
// separators. The list functions treat the header as two overlapping sentinel nodes, which lets
// one linking routine serve both ends; a list must be initialised before any other call.
const unsigned char* Bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence that lead byte c starts when the following
// bytes complete it: 2 to 4, or 0 when c starts no sequence here.
size_t SequenceLength(const unsigned char* p) {
    // 0xC0, 0xC1 and 0xF5 upward never occur in valid UTF-8, so they count as starting nothing.
    const unsigned char c = p[0];
    size_t n;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    for (size_t i = 1; i < n; i++) {
        if (!IsContinuation(p[i])) return 0;   // also stops at the terminator
    }
    return n;
}

// The node view of a list header: the head sentinel is the header itself,
// the tail sentinel starts at its tail field.
vlMinNode* HeadSentinel(vlMinList* list) { return reinterpret_cast<vlMinNode*>(list); }
vlMinNode* TailSentinel(vlMinList* list) { return reinterpret_cast<vlMinNode*>(&list->tail); }

// pred must not be the tail sentinel, whose null successor would be written through here.
void LinkAfter(vlMinNode* pred, vlMinNode* node) {
    vlMinNode* succ = pred->succ;
    node->succ = succ;
    node->pred = pred;
    succ->pred = node;
    pred->succ = node;
}

}  // namespace

// ---------------------------------------------------------------------------
// Text

int Stricmp(const char* a, const char* b) {
    if (a == b) return 0;
    const unsigned char* p = Bytes(a);
    const unsigned char* q = Bytes(b);
    for (;; p++, q++) {
        const int d = int(ToUpperLatin1(*p)) - int(ToUpperLatin1(*q));
        if (d != 0 || *p == 0) return d;
    }
}

// The count is tested before each read, so neither text needs a terminator within its first n
// bytes.
int Strnicmp(const char* a, const char* b, size_t n) {
    if (a == b) return 0;
    const unsigned char* p = Bytes(a);
    const unsigned char* q = Bytes(b);
    for (; n > 0; n--, p++, q++) {
        const int d = int(ToUpperLatin1(*p)) - int(ToUpperLatin1(*q));
        if (d != 0 || *p == 0) return d;
    }
    return 0;
}

char* StrLower(char* text) {
    for (auto* p = reinterpret_cast<unsigned char*>(text); *p != 0; p++) *p = ToLowerLatin1(*p);
    return text;
}

char* Latin1ToUTF8(const char* text) {
    const size_t len = std::strlen(text);
    // Worst case: every byte is 0x80 or above and becomes two.
    auto* out = static_cast<char*>(std::malloc(2 * len + 1));
    if (out == nullptr) return nullptr;
    char* w = out;
    for (const unsigned char* p = Bytes(text); *p != 0; p++) {
        if (*p < 0x80) {
            *w++ = char(*p);
        } else {
            *w++ = char(Latin1ToUTF8Pairs[*p - 0x80][0]);
            *w++ = char(Latin1ToUTF8Pairs[*p - 0x80][1]);
        }
    }
    *w = '\0';
    return out;
}

size_t UTF8ToLatin1(const char* text, char* out) {
    const unsigned char* p = Bytes(text);
    while (*p != 0) {
        if (*p < 0x80) {
            *out++ = char(*p++);
            continue;
        }
        const size_t n = SequenceLength(p);
        // Leads 0xC2 and 0xC3 cover exactly 0x80 to 0xFF. For C3 A9, 3 << 6 is 0xC0, and with 0x29
        // added the byte is 0xE9.
        if (n == 0) {
            *out++ = char(*p++);
        } else if (n == 2 && *p <= 0xC3) {
            *out++ = char(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else {
            *out++ = '?';
            p += n;
        }
    }
    *out = '\0';
    // Measured after the writing, so it is the input length only when out does not overlap text.
    return std::strlen(text);
}

// ---------------------------------------------------------------------------
// Paths

const char* GetFilePart(const char* path) {
    // A volume is only ever a leading assign; elsewhere a colon is an
    // ordinary character of a Linux name.
    const size_t volume = AssignPrefixLength(path);
    const char* start = path + volume;
    // Leading slashes are stepped over so that a cut keeps the root: "/x" is cut at "x" and leaves
    // "/", "/usr/x" leaves "/usr".
    if (volume == 0)
        while (*start == '/') start++;
    const char* result = start;
    for (const char* p = start; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') result = p;
    return result;
}

char* GetFilePart(char* path) { return const_cast<char*>(GetFilePart(static_cast<const char*>(path))); }

int AddPart(char* directory, const char* name, size_t size) {
    const size_t dirLen = strnlen(directory, size);
    const size_t nameLen = std::strlen(name);
    const char last = dirLen > 0 ? directory[dirLen - 1] : '\0';
    // Without a terminator inside the buffer dirLen equals size; testing that first keeps the
    // assign lookup from reading past the end.
    const bool volume = dirLen < size && AssignPrefixLength(directory) == dirLen;
    const bool slash = dirLen > 0 && last != '/' && last != '\\' && !volume;
    const size_t total = dirLen + (slash ? 1 : 0) + nameLen;
    // total leaves out the terminator, hence >=. With size 8, "abc" and "def" join to 7 characters
    // and fit; "abc" and "defg" make 8 and are refused before anything is written.
    if (dirLen >= size || total >= size) return 0;
    char* w = directory + dirLen;
    if (slash) *w++ = '/';
    std::memcpy(w, name, nameLen + 1);
    return 1;
}

// ---------------------------------------------------------------------------
// Lists

void InitMinList(vlMinList* list) {
    // The two sentinels share the tail field, so the null stored next serves both as the end mark
    // and as the head's missing predecessor.
    HeadSentinel(list)->succ = TailSentinel(list);
    TailSentinel(list)->succ = nullptr;
    TailSentinel(list)->pred = HeadSentinel(list);
}

void AddHead(vlMinList* list, vlMinNode* node) { LinkAfter(HeadSentinel(list), node); }

void AddTail(vlMinList* list, vlMinNode* node) { LinkAfter(TailSentinel(list)->pred, node); }

vlMinNode* RemHead(vlMinList* list) {
    vlMinNode* first = HeadSentinel(list)->succ;
    // A first node without a successor is the tail sentinel, so the list is empty.
    if (first->succ == nullptr) return nullptr;
    RemoveNode(first);
    return first;
}

void RemoveNode(vlMinNode* node) {
    // Needs no list argument, since the neighbours may be sentinels. The node keeps its own old
    // links, so it must not be removed twice.
    node->pred->succ = node->succ;
    node->succ->pred = node->pred;
}

// The null test has to come first, because the next one reads through predecessor. The list itself
// matters only for the two end cases.
void InsertNode(vlMinList* list, vlMinNode* node, vlMinNode* predecessor) {
    if (predecessor == nullptr) AddHead(list, node);
    else if (predecessor->succ == nullptr) AddTail(list, node);
    else LinkAfter(predecessor, node);
}
