// Small services that the whole program shares: case-insensitive compares
// and lower-casing through the Latin-1 case tables, Latin-1 and UTF-8
// conversion, path cutting and joining, Exec-style doubly linked lists, and
// 16- and 32-bit numbers in either byte order through a buffered file.
//
// Nothing here keeps state; the functions are safe from any task. The list
// primitives do no locking: the list's owner does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixel/byteorder.h"
#include "vm/casetables.h"

// ---------------------------------------------------------------------------
// Text

// Compares byte by byte after mapping both through the to-upper table: the
// difference of the first differing mapped bytes (as unsigned values), or 0
// when the texts are equal ignoring case (at once when a and b are the same
// pointer).
int Stricmp(const char* a, const char* b);
// The same over at most n bytes; 0 when n is 0.
int Strnicmp(const char* a, const char* b, size_t n);
// Maps every byte through the to-lower table in place; returns text.
char* StrLower(char* text);

// A new block (2 x length + 1 bytes, to be released with std::free) holding
// the UTF-8 form of a Latin-1 text; NULL when memory runs out.
char* Latin1ToUTF8(const char* text);
// Writes the Latin-1 form of a UTF-8 text into out, which must hold
// strlen(text) + 1 bytes (the result is never longer than the input). A
// two-byte sequence of a code point up to 0xFF becomes that byte; a longer
// or higher sequence, which Latin-1 cannot hold, becomes one "?"; a byte
// that starts no complete sequence is copied as it is. Returns the input
// length.
size_t UTF8ToLatin1(const char* text, char* out);

// ---------------------------------------------------------------------------
// Paths

// Where the directory part of path ends. A leading "NAME:" is a volume only
// when NAME is one of the player's assigns (platform/assigns.h, any case); a
// colon anywhere else is an ordinary character. After the volume, or after
// the leading "/" characters of a path without one: the last "/" or "\"
// itself, or with none the start. A terminator written there leaves the
// directory: "RAM:a/b.png" gives "RAM:a", "ram:x" gives "ram:", "DH0:x" (an
// ordinary name) and a bare name give "".
const char* GetFilePart(const char* path);
char* GetFilePart(char* path);

// Appends name to the directory in a buffer of size bytes, with a "/" in
// between unless the directory is empty, ends in "/" or "\", or is an
// assign's volume alone ("RAM:"). Returns 1; 0 when the result would not
// fit, the directory then left unchanged.
int AddPart(char* directory, const char* name, size_t size);

// ---------------------------------------------------------------------------
// Lists
//
// The header's tail field doubles as the successor of a tail sentinel and the
// predecessor of a head sentinel: an empty list's head points at the tail
// field and its tail predecessor at the header itself, so the first and the
// last node link to the header without special cases, and a node whose
// successor is NULL is the tail sentinel. Walk a list with
//     for (vlMinNode* n = list.head; n->succ != nullptr; n = n->succ)
// Nodes go first in the records that use them. The header is read through
// node pointers, so both types may alias anything.

struct [[gnu::may_alias]] vlMinNode {
    vlMinNode* succ;
    vlMinNode* pred;
};

struct [[gnu::may_alias]] vlMinList {
    vlMinNode* head;
    vlMinNode* tail;       // always NULL
    vlMinNode* tailPred;
};

void InitMinList(vlMinList* list);
void AddHead(vlMinList* list, vlMinNode* node);
void AddTail(vlMinList* list, vlMinNode* node);
// Unlinks and returns the first node; NULL when the list is empty.
vlMinNode* RemHead(vlMinList* list);
// Unlinks node from whatever list holds it.
void RemoveNode(vlMinNode* node);
// predecessor NULL: as AddHead; the tail sentinel (successor NULL): as
// AddTail; otherwise node goes right after predecessor.
void InsertNode(vlMinList* list, vlMinNode* node, vlMinNode* predecessor);
inline bool IsListEmpty(const vlMinList* list) { return list->tailPred == reinterpret_cast<const vlMinNode*>(list); }

// ---------------------------------------------------------------------------
// Byte order
//
// Through any buffered file whose handle has FileGetC(handle) (the next byte
// 0..255, or -1) and FilePutC(handle, byte), found by argument-dependent
// lookup. The readers do not look at the end of the file: a missing byte
// reads as 0xFF, and callers check the end or know the length.

template <typename File>
void WriteLE16(File* file, uint32_t value) {
    FilePutC(file, int(value & 0xFF));
    FilePutC(file, int((value >> 8) & 0xFF));
}

template <typename File>
void WriteBE16(File* file, uint32_t value) {
    uint8_t bytes[2];
    StoreBigEndian(bytes, 2, value);
    for (const uint8_t b : bytes) FilePutC(file, int{b});
}

template <typename File>
void WriteLE32(File* file, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) FilePutC(file, int((value >> shift) & 0xFF));
}

template <typename File>
void WriteBE32(File* file, uint32_t value) {
    uint8_t bytes[4];
    StoreBigEndian(bytes, 4, value);
    for (const uint8_t b : bytes) FilePutC(file, int{b});
}

namespace vlbyteorder_detail {
template <typename File>
uint32_t NextByte(File* file) {
    return uint32_t(FileGetC(file)) & 0xFFu;
}
inline int32_t SignExtend16(uint32_t v) { return int32_t(v & 0x7FFFu) - int32_t(v & 0x8000u); }
}  // namespace vlbyteorder_detail

// Two bytes, sign-extended from 16 bits.
template <typename File>
int32_t ReadLE16(File* file) {
    const uint32_t lo = vlbyteorder_detail::NextByte(file);
    const uint32_t hi = vlbyteorder_detail::NextByte(file);
    return vlbyteorder_detail::SignExtend16(hi << 8 | lo);
}

template <typename File>
int32_t ReadBE16(File* file) {
    const uint8_t bytes[2] = {uint8_t(vlbyteorder_detail::NextByte(file)), uint8_t(vlbyteorder_detail::NextByte(file))};
    return vlbyteorder_detail::SignExtend16(uint32_t(LoadBigEndian(bytes, 2)));
}

// Four bytes as an unsigned 32-bit value.
template <typename File>
uint32_t ReadLE32(File* file) {
    uint32_t v = 0;
    for (int shift = 0; shift < 32; shift += 8) v |= vlbyteorder_detail::NextByte(file) << shift;
    return v;
}

template <typename File>
uint32_t ReadBE32(File* file) {
    // A braced list reads its elements in order.
    const uint8_t bytes[4] = {uint8_t(vlbyteorder_detail::NextByte(file)), uint8_t(vlbyteorder_detail::NextByte(file)),
                              uint8_t(vlbyteorder_detail::NextByte(file)), uint8_t(vlbyteorder_detail::NextByte(file))};
    return uint32_t(LoadBigEndian(bytes, 4));
}
