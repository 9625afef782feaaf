/*
 * Builds paths from script commands and stores each as one flat buffer of segments, an opcode
 * followed by its fields, which the vector back end later reads. Segment commands check their
 * arguments, pack them into an array of fields and pass it to AddPathSegment, which finds the path
 * in the shared PathList and has AppendPathSegment write the bytes. Room always comes from Reserve
 * before anything is written, and an end marker is put back after each append. Path commands look
 * a path up by id on each call, so an id must be started or copied to before segments can be
 * added.
 */
#include "vector/path.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/fields.h"
#include "core/textutil.h"
#include "image/bgpic.h"
#include "platform/platform.h"
#include "text/font.h"
#include "text/freetypefont.h"
#include "text/textlib.h"
#include "vector/backend.h"
#include "vlplugin.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmhost.h"
#include "vm/vmapi.h"

// Head of a singly linked list in creation order. It owns its records, and FindPath searches it
// from the front.
vlObjectHeader* PathList = nullptr;

namespace {

// Does not touch the list: the caller takes the record out of PathList first, or the list would
// keep a dangling pointer.
void FreePathRecord(vlState* vm, vlPath* p) {
    FreeMemory(p->buffer);
    FreeObjectDataList(vm, &p->data);
    FreeMemory(p);
}

// Walks the links rather than the records, so removing the head needs no special case. A record
// that is not in the list changes nothing.
void Unlink(vlPath* p) {
    for (vlObjectHeader** link = &PathList; *link != nullptr; link = &(*link)->next) {
        if (*link == p) {
            *link = p->next;
            return;
        }
    }
}

void Append(vlPath* p) {
    vlObjectHeader** link = &PathList;
    while (*link != nullptr) link = &(*link)->next;
    *link = p;
}

// Makes room for need more bytes after the write position. A buffer grows
// by at least the room asked for, 1024 bytes and its own size, so a path
// built segment by segment is copied a logarithmic number of times.
int Reserve(vlPath* p, size_t need) {
    const size_t used = PathBytes(p);
    // The need has to include the end marker, since the bytes in use leave it out. A path without
    // a buffer always goes on to allocate.
    if (p->buffer != nullptr && size_t(p->capacity) - used >= need) return 0;
    // An empty path asked for 128 bytes gets 1024; later small requests take it to 2048, then
    // 4096. An empty path asked for 5000 bytes gets exactly 5000.
    const size_t increment = std::max({need, kPathBufferStep, size_t(p->capacity)});
    const size_t capacity = size_t(p->capacity) + increment;
    // The need is tested by itself too, so that a huge one cannot wrap the sum and slip under the
    // limit where size_t is 32 bits. The limit also keeps the capacity within its uint32_t field.
    if (need > kMaxPathBufferBytes || capacity > kMaxPathBufferBytes) return ERR_MEM;
    auto* grown = static_cast<uint8_t*>(AllocMemory(capacity, 0));
    // Up to here the path is untouched, so a failure leaves the old buffer and its contents valid.
    if (grown == nullptr) return ERR_MEM;
    // The old end marker is not carried over. After a growth the buffer has none until the caller
    // has written its bytes and called EndMarker.
    if (used != 0) std::memcpy(grown, p->buffer, used);
    FreeMemory(p->buffer);
    p->buffer = grown;
    p->write = grown + used;
    p->capacity = uint32_t(capacity);
    return 0;
}

void Put32(uint8_t*& at, uint32_t v) {
    std::memcpy(at, &v, 4);
    at += 4;
}

// Leaves the write position where it is, so the next segment overwrites the marker and PathBytes
// does not count it.
void EndMarker(vlPath* p) {
    const uint32_t end = VL_PATH_END;
    std::memcpy(p->write, &end, 4);
}

// Fetchers of the segment commands.
double Num(vlState* vm, int n) { return CheckNumber(vm, n); }
int32_t Int(vlState* vm, int n) { return TruncInt32NaNMin(CheckNumber(vm, n)); }

// Takes the id and then x, y pairs: one point means 3 arguments and 3 fields, three points 7 of
// each, which is all the field array holds. The relative flag goes first in the segment, before
// the coordinates.
int AddPoints(vlState* vm, uint32_t opcode, int32_t relative, int points) {
    const int args = 1 + 2 * points;
    CheckArgs(vm, args, args);
    vlPathField f[7];
    f[0] = PathInt(relative);
    for (int i = 0; i < 2 * points; ++i) f[1 + i] = PathDouble(Num(vm, 2 + i));
    return AddPathSegment(GetObjectIdArg(vm, 1), opcode, f, 1 + 2 * points);
}

int AddArc(vlState* vm, double x, double y, double rx, double ry, double start, double end, int32_t clockwise) {
    const vlPathField f[7] = {PathDouble(x),     PathDouble(y),   PathDouble(rx),     PathDouble(ry),
                              PathDouble(start), PathDouble(end), PathInt(clockwise)};
    return AddPathSegment(GetObjectIdArg(vm, 1), VL_PATH_ARC, f, 7);
}

// An option table at index, when given: ERR_TABEXPECTED for anything else.
bool OptionTable(vlState* vm, int index) {
    if (vmGetTop(vm) < index) return false;
    CheckTable(vm, index);
    return true;
}

// The id argument of StartPath and CopyPath's new id: a numbered path of
// that number goes first.
vlObjectId NewIdArg(vlState* vm, int index) {
    const vlNewObjectId n = GetNewObjectIdArg(vm, index);
    if (n.automatic) return AutomaticObjectId();
    // The result is dropped on purpose: having no path of that number is the usual case. An
    // existing one is gone even if making the new path then fails.
    FreePathById(vm, {n.number, nullptr});
    return {n.number, nullptr};
}

// The handle of a path made under an automatic id is the command's result.
int NewPathResult(vlState* vm, vlObjectId id) {
    if (id.handle == nullptr) return 0;
    vmPushLightPointer(vm, id.handle);
    return 1;
}

}  // namespace

int FindPath(vlObjectId id, vlPath** out) {
    *out = nullptr;
    for (vlObjectHeader* o = PathList; o != nullptr; o = o->next) {
        // Both parts must match, so a numbered path and one under a handle are never confused even
        // if their numbers agree.
        if (o->number == id.number && o->handle == id.handle) {
            *out = static_cast<vlPath*>(o);
            return 0;
        }
    }
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDPATH;
}

int AppendPathSegment(vlPath* p, uint32_t opcode, const vlPathField* fields, int count) {
    // The fixed room has to hold the opcode, the end marker and all fields that are not text,
    // which leaves 120 bytes for those fields. An arc uses 52 of them, six doubles and an integer.
    // Only texts add to the need.
    size_t need = kPathSegmentRoom;
    for (int i = 0; i < count; ++i) {
        if (fields[i].type == PATHFIELD_TEXT) {
            const size_t length = std::strlen(fields[i].text);
            // Keeps PathTextSize and the sum from overflowing; Reserve then applies the limit to
            // the total.
            if (length >= kMaxPathBufferBytes) return ERR_MEM;
            need += PathTextSize(length);
        }
    }
    if (const int err = Reserve(p, need); err != 0) return err;
    uint8_t* at = p->write;
    Put32(at, opcode);
    for (int i = 0; i < count; ++i) {
        const vlPathField& f = fields[i];
        switch (f.type) {
            case PATHFIELD_INT: Put32(at, uint32_t(f.i)); break;
            case PATHFIELD_DOUBLE:
                // Copied bytewise because fields are packed without alignment: a double straight
                // after the opcode starts at offset 4.
                std::memcpy(at, &f.d, 8);
                at += 8;
                break;
            case PATHFIELD_POINTER:
                std::memcpy(at, &f.pointer, sizeof(void*));
                at += sizeof(void*);
                break;
            default: {
                const size_t length = std::strlen(f.text);
                const size_t size = PathTextSize(length);
                std::memcpy(at, f.text, length);
                // The fill supplies both the terminating zero and the padding. A text of 5 bytes
                // takes 8, with 3 zeros; one of 3 bytes also takes 8, with 5 zeros.
                std::memset(at + length, 0, size - length);
                at += size;
                break;
            }
        }
    }
    p->write = at;
    EndMarker(p);
    return 0;
}

int AddPathSegment(vlObjectId id, uint32_t opcode, const vlPathField* fields, int count) {
    vlPath* p = nullptr;
    if (const int err = FindPath(id, &p); err != 0) return err;
    return AppendPathSegment(p, opcode, fields, count);
}

// Does not look for an existing path with the same id. Callers free that one first, since FindPath
// would otherwise keep returning the older record.
vlPath* NewPath(vlObjectId* id) {
    auto* p = static_cast<vlPath*>(AllocMemory(sizeof(vlPath), 1));
    if (p == nullptr) return nullptr;
    p->type = VL_OBJ_VECTORPATH;
    AssignObjectId(p, id);
    Append(p);
    return p;
}

int FreePathById(vlState* vm, vlObjectId id) {
    vlPath* p = nullptr;
    if (const int err = FindPath(id, &p); err != 0) return err;
    Unlink(p);
    FreePathRecord(vm, p);
    return 0;
}

void FreeAllPathRecords(vlState* vm) {
    while (PathList != nullptr) {
        auto* p = static_cast<vlPath*>(PathList);
        // The head moves on before the record is freed, because next lies inside the record.
        PathList = p->next;
        FreePathRecord(vm, p);
    }
}

// ---------------------------------------------------------------------------
// Commands

int StartPathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlObjectId id = NewIdArg(vm, 1);
    if (NewPath(&id) == nullptr) return ERR_MEM;
    return NewPathResult(vm, id);
}

// In these six commands the last two arguments of AddPoints are the relative flag and the number
// of points.
int MoveToCmd(vlState* vm) { return AddPoints(vm, VL_PATH_MOVE, 0, 1); }
int RelMoveToCmd(vlState* vm) { return AddPoints(vm, VL_PATH_MOVE, 1, 1); }
int LineToCmd(vlState* vm) { return AddPoints(vm, VL_PATH_LINE, 0, 1); }
int RelLineToCmd(vlState* vm) { return AddPoints(vm, VL_PATH_LINE, 1, 1); }
int CurveToCmd(vlState* vm) { return AddPoints(vm, VL_PATH_CURVE, 0, 3); }
int RelCurveToCmd(vlState* vm) { return AddPoints(vm, VL_PATH_CURVE, 1, 3); }

int StartSubPathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return AddPathSegment(GetObjectIdArg(vm, 1), VL_PATH_SUBPATH, nullptr, 0);
}

int ClosePathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return AddPathSegment(GetObjectIdArg(vm, 1), VL_PATH_CLOSE, nullptr, 0);
}

int AddArcToPathCmd(vlState* vm) {
    CheckArgs(vm, 7, 8);
    // Without the eighth argument the arc runs clockwise.
    const int32_t clockwise = vmGetTop(vm) >= 8 ? Int(vm, 8) : 1;
    return AddArc(vm, Num(vm, 2), Num(vm, 3), Num(vm, 4), Num(vm, 5), Num(vm, 6), Num(vm, 7), clockwise);
}

int AddCircleToPathCmd(vlState* vm) {
    CheckArgs(vm, 4, 4);
    const double r = Num(vm, 4);
    // A circle is stored as a full arc from 0 to 360 degrees with equal radii; it has no opcode of
    // its own.
    return AddArc(vm, Num(vm, 2), Num(vm, 3), r, r, 0.0, 360.0, 1);
}

int AddEllipseToPathCmd(vlState* vm) {
    CheckArgs(vm, 5, 5);
    return AddArc(vm, Num(vm, 2), Num(vm, 3), Num(vm, 4), Num(vm, 5), 0.0, 360.0, 1);
}

int AddBoxToPathCmd(vlState* vm) {
    CheckArgs(vm, 5, 6);
    const double x = Num(vm, 2), y = Num(vm, 3), w = Num(vm, 4), h = Num(vm, 5);
    int32_t corners[4] = {0, 0, 0, 0};
    if (OptionTable(vm, 6)) {
        int32_t level = 0;
        // The common level comes first so that single corners can override it. With roundlevel 20
        // and cornerb 150 the levels are 20, 150, 20, 20, and the clamp below makes them 20, 100,
        // 20, 20.
        if (GetTableIntField(vm, 6, "roundlevel", &level, nullptr)) std::fill(corners, corners + 4, level);
        static const char* const kKeys[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
        for (int k = 0; k < 4; ++k) GetTableIntField(vm, 6, kKeys[k], &corners[k], nullptr);
    }
    for (int32_t& c : corners) c = std::clamp(c, 0, 100);
    const vlPathField f[8] = {PathDouble(x),      PathDouble(y),      PathDouble(w),      PathDouble(h),
                              PathInt(corners[0]), PathInt(corners[1]), PathInt(corners[2]), PathInt(corners[3])};
    return AddPathSegment(GetObjectIdArg(vm, 1), VL_PATH_BOX, f, 8);
}

int AddTextToPathCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const vlVectorBackEnd* backEnd = nullptr;
    if (const int err = FindVectorBackEnd(&backEnd); err != 0) return err;
    const char* text = CheckString(vm, 2, nullptr);
    int32_t encoding = GetDefaultEncoding();
    if (OptionTable(vm, 3)) GetTableIntField(vm, 3, "encoding", &encoding, nullptr);
    if (encoding != ENCODING_ISO8859_1 && encoding != ENCODING_UTF8) return ERR_WRONGUSAGE;
    vlFont* font = GetCurrentFont();
    if (font == nullptr || font->engine != FONTKIND_FREETYPE) return ERR_VFONTTYPE;
    // The vector font is made on first use and kept on the font, so later texts in the same font
    // share one handle. The segment stores that pointer, not a copy of the font data.
    if (font->vectorFont == nullptr) {
        FT_Face face = GetFontFace(font);
        font->vectorFont = face != nullptr ? backEnd->createVectorFont(face) : nullptr;
        if (font->vectorFont == nullptr) return ERR_VFONT;
    }
    char* converted = nullptr;
    // Text in a path buffer is UTF-8, so Latin-1 input is converted first. The segment copies the
    // bytes, which is why the converted text can be freed right after the call.
    if (encoding == ENCODING_ISO8859_1) {
        converted = Latin1ToUTF8(text);
        if (converted == nullptr) return ERR_MEM;
        text = converted;
    }
    const vlPathField f[3] = {PathPointer(font->vectorFont), PathInt(font->size), PathText(text)};
    const int err = AddPathSegment(GetObjectIdArg(vm, 1), VL_PATH_TEXT, f, 3);
    std::free(converted);
    return err;
}

int ClearPathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlPath* p = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    // Only the segments go; the id, the list position and the object data stay. Buffer, write
    // position and capacity are reset together because Reserve works out its growth from the
    // capacity even when there is no buffer.
    FreeMemory(p->buffer);
    p->buffer = nullptr;
    p->write = nullptr;
    p->capacity = 0;
    return 0;
}

int CopyPathCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlPath* source = nullptr;
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    if (const int err = FindPath(sourceId, &source); err != 0) return err;
    const vlNewObjectId n = GetNewObjectIdArg(vm, 2);
    // Freeing the path under the new number would destroy the source before it is copied. A source
    // with a handle cannot clash with a number, so only numbered sources are compared.
    if (!n.automatic && sourceId.handle == nullptr && sourceId.number == n.number) return ERR_WRONGUSAGE;
    if (!n.automatic) FreePathById(vm, {n.number, nullptr});
    uint8_t* buffer = nullptr;
    if (source->buffer != nullptr) {
        // Buffer and object data are both copied before the new record is made, so a failure never
        // leaves a half-filled path in the list.
        buffer = static_cast<uint8_t*>(AllocMemory(source->capacity, 0));
        if (buffer == nullptr) return ERR_MEM;
        // Copying the full capacity brings the end marker along.
        std::memcpy(buffer, source->buffer, source->capacity);
    }
    vlObjectDataItem* data = nullptr;
    if (CopyObjectDataList(vm, source->data, &data) != 0) {
        FreeMemory(buffer);
        return ERR_MEM;
    }
    vlObjectId id = n.automatic ? AutomaticObjectId() : vlObjectId{n.number, nullptr};
    vlPath* copy = NewPath(&id);
    if (copy == nullptr) {
        FreeObjectDataList(vm, &data);
        FreeMemory(buffer);
        return ERR_MEM;
    }
    copy->buffer = buffer;
    copy->capacity = source->capacity;
    // The write position is rebuilt as the same offset in the new buffer; the source's pointer
    // refers to the source's own memory.
    copy->write = buffer != nullptr ? buffer + PathBytes(source) : nullptr;
    copy->data = data;
    return NewPathResult(vm, id);
}

int AppendPathCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    vlPath* target = nullptr;
    vlPath* source = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &target); err != 0) return err;
    if (const int err = FindPath(GetObjectIdArg(vm, 2), &source); err != 0) return err;
    if (target == source) return ERR_WRONGUSAGE;
    const size_t bytes = PathBytes(source);
    // An empty source leaves the target as it is, so an empty target does not gain a buffer and
    // still counts as empty.
    if (bytes == 0) return 0;
    // The 4 extra bytes are for the end marker, which is not among the source's counted bytes.
    if (const int err = Reserve(target, bytes + 4); err != 0) return err;
    std::memcpy(target->write, source->buffer, bytes);
    target->write += bytes;
    EndMarker(target);
    return 0;
}

int IsPathEmptyCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    vlPath* p = nullptr;
    if (const int err = FindPath(GetObjectIdArg(vm, 1), &p); err != 0) return err;
    // The first segment of any kind allocates the buffer, so a path holding just a single move is
    // no longer empty.
    vmPushNumber(vm, p->buffer == nullptr ? 1 : 0);
    return 1;
}

int FreePathCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    return FreePathById(vm, GetObjectIdArg(vm, 1));
}
