// Vector paths: the path record, the path list and the path buffer every
// path keeps its segments in (the layout is the vector back end's
// interface, include/vlplugin.h), the operations that append, copy and
// free segments, and the vectorgraphics commands that build paths.
//
// The program only writes, copies and joins path buffers; measuring,
// drawing, moving and reading a path is the vector back end's work
// (vector/backend.h).
//
// Main task only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/objects.h"

struct vlState;

// A path (type VECTORPATH 49). A path is empty exactly when it has no
// buffer; with one, the four bytes at the write position hold the end
// marker and write position + 4 <= buffer + capacity.
struct vlPath : vlObjectHeader {
    uint8_t* buffer;
    uint32_t capacity;
    uint8_t* write;
};

extern vlObjectHeader* PathList;

// The largest path buffer: a segment or an append that would grow a
// buffer beyond it fails with ERR_MEM.
constexpr size_t kMaxPathBufferBytes = size_t{1} << 30;
// The room every segment reserves besides its texts: the opcode, the
// largest segment's other fields and the end marker.
constexpr size_t kPathSegmentRoom = 128;
// The first buffer of a path, and the least a buffer grows by.
constexpr size_t kPathBufferStep = 1024;

// The bytes a text takes in a segment: its bytes, a zero byte and padding,
// 4 x (floor((length + 1) / 4) + 1).
constexpr size_t PathTextSize(size_t length) { return 4 * ((length + 1) / 4 + 1); }
// The bytes in use (the segments, without the end marker); 0 when empty.
inline size_t PathBytes(const vlPath* p) { return p->buffer != nullptr ? size_t(p->write - p->buffer) : 0; }

// One field of a segment.
enum vlPathFieldType : int32_t {
    PATHFIELD_INT = 0,
    PATHFIELD_DOUBLE = 1,
    PATHFIELD_TEXT = 2,     // a zero-terminated text, copied
    PATHFIELD_POINTER = 3,
};
struct vlPathField {
    int32_t type;
    int32_t i;
    double d;
    const char* text;
    const void* pointer;
};
inline vlPathField PathInt(int32_t v) { return {PATHFIELD_INT, v, 0.0, nullptr, nullptr}; }
inline vlPathField PathDouble(double v) { return {PATHFIELD_DOUBLE, 0, v, nullptr, nullptr}; }
inline vlPathField PathText(const char* v) { return {PATHFIELD_TEXT, 0, 0.0, v, nullptr}; }
inline vlPathField PathPointer(const void* v) { return {PATHFIELD_POINTER, 0, 0.0, nullptr, v}; }

// The path of the id: 0, or ERR_FINDARRAY for a handle, ERR_FINDPATH with
// the number as error argument.
int FindPath(vlObjectId id, vlPath** out);
// Appends a segment of the opcode and fields. 0 or ERR_MEM, the path as
// it was.
int AppendPathSegment(vlPath* path, uint32_t opcode, const vlPathField* fields, int count);
// As AppendPathSegment for the path of the id (FindPath's errors first).
int AddPathSegment(vlObjectId id, uint32_t opcode, const vlPathField* fields, int count);
// A new empty path at the end of the list, under the id (an automatic id
// gets the record's address, written back). NULL when out of memory.
vlPath* NewPath(vlObjectId* id);
// Unlinks and frees the path with the id (buffer, object data, record);
// FindPath's errors when there is none.
int FreePathById(vlState* vm, vlObjectId id);
// Frees every path. The vector library's clean-up (FreeAllPaths) runs it.
void FreeAllPathRecords(vlState* vm);

// Script commands.
int StartPathCmd(vlState* vm);
int MoveToCmd(vlState* vm);
int RelMoveToCmd(vlState* vm);
int LineToCmd(vlState* vm);
int RelLineToCmd(vlState* vm);
int CurveToCmd(vlState* vm);
int RelCurveToCmd(vlState* vm);
int StartSubPathCmd(vlState* vm);
int ClosePathCmd(vlState* vm);
int AddArcToPathCmd(vlState* vm);
int AddCircleToPathCmd(vlState* vm);
int AddEllipseToPathCmd(vlState* vm);
int AddBoxToPathCmd(vlState* vm);
int AddTextToPathCmd(vlState* vm);
int ClearPathCmd(vlState* vm);
int CopyPathCmd(vlState* vm);
int AppendPathCmd(vlState* vm);
int IsPathEmptyCmd(vlState* vm);
int FreePathCmd(vlState* vm);
