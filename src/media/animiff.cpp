// The IFF ANIM reader.

#include "media/animiff.h"

#include <algorithm>
#include <cstring>

#include "image/animload.h"
#include "media/mediaio.h"
#include "pixel/frame.h"
#include "pixel/planar.h"
#include "platform/file.h"
#include "platform/ilbm.h"
#include "platform/platform.h"

namespace {

// Reads IFF ANIM files, which store one full picture followed by changes to it. OpenIFFAnim parses
// the chunks through OpenSteps, decodes the first picture into firstPlanes and leaves the file at
// the first delta. LoadIFFAnimFrame applies deltas in file order to two alternating plane buffers
// and converts the result to ARGB, so going backwards means a Restart and a replay. File position,
// plane buffers, palette and a->position describe one moment of the playback and must change
// together. Damaged data makes a cursor or plane fail, which gives up the frame and restarts the
// reader.
constexpr int32_t kFirstDelayCapacity = 4096;

using vlmedia::BE32;
// The shift is done in int after promotion, so the high byte is not lost: 01 2C gives 300.
uint16_t BE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// IFF chunks are padded to an even length while their size field leaves the pad out: 5 becomes 6.
// The sum is 64-bit because the largest odd 32-bit size would wrap to 0.
uint64_t Padded(uint32_t size) { return uint64_t(size) + (size & 1); }

using vlmedia::ReadExact;

// A chunk header: the id and the size; false at the end of the file.
bool ReadChunkHeader(vlFile* f, char id[4], uint32_t* size) {
    uint8_t head[8];
    if (!ReadExact(f, head, 8)) return false;
    std::memcpy(id, head, 4);
    *size = BE32(head + 4);
    return true;
}

// Success is judged by the position reached, so a chunk that claims more bytes than FileSeek can
// pass ends the parse.
bool Skip(vlFile* f, uint64_t bytes) {
    const int64_t target = f->position + int64_t(bytes);
    FileSeek(f, target, VL_SEEK_START);
    return f->position == target;
}

// Ids are four bare bytes without a terminator, so string comparison would run past them.
bool Is(const char* id, const char* tag) { return std::memcmp(id, tag, 4) == 0; }

// This list must match the switch in DecodeDelta. An operation added here alone would let a file
// open and then fail at its first changed plane.
bool KnownOperation(int op) { return op == 5 || op == 7 || op == 8 || op == 100 || op == 101; }

// Entries 32 to 63 as entries 0 to 31 at half brightness.
void ApplyHalfBrite(vlIFFAnim* a) {
    if (!a->halfBrite) return;
    // One shift halves the three colour bytes together, and the mask removes the bit that each
    // byte drops into its neighbour. 0xFF8040 becomes 0x7FC020 and, masked, 0x7F4020.
    for (int i = 0; i < 32; i++) a->palette[32 + i] = (a->palette[i] >> 1) & 0x7F7F7Fu;
}

// A CMAP of size bytes at the file position into the palette: only the
// first 256 entries are kept, the rest skipped.
bool ReadPalette(vlIFFAnim* a, uint32_t size) {
    // A size that is not a multiple of 3 loses its odd bytes: 49 gives 16 entries, of which 48
    // bytes are read and the other 2, pad included, are skipped at the end. Entries beyond the
    // chunk keep their old colours.
    const uint32_t entries = std::min<uint32_t>(size / 3, 256);
    uint8_t rgb[768];
    if (!ReadExact(a->file, rgb, int32_t(entries * 3))) return false;
    for (uint32_t i = 0; i < entries; i++)
        a->palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    // Needed after each palette change, since the upper half is derived from the lower.
    ApplyHalfBrite(a);
    return Skip(a->file, Padded(size) - entries * 3);
}

bool StoreDelay(vlIFFAnim* a, int32_t frame, uint32_t reltime) {
    if (frame < 0) return false;
    if (frame >= a->delayCapacity) {
        // The table at least doubles, and goes further when the frame lies beyond that. With 4096
        // entries, frame 4096 asks for 8192; an empty table asked for frame 4095 gets 4096.
        int64_t capacity = std::max<int64_t>(int64_t(a->delayCapacity) * 2, int64_t(frame) + 1);
        // delayCapacity is an int32_t, so the doubled value must not pass its range.
        capacity = std::min<int64_t>(capacity, INT32_MAX);
        auto* grown = static_cast<uint32_t*>(AllocMemoryArray(size_t(capacity), sizeof(uint32_t), 1));
        if (grown == nullptr) return false;
        // The old table is copied and released only once the new one exists; a failed allocation
        // leaves the delays as they were. Entries not yet stored read as 0.
        if (a->delays != nullptr) std::memcpy(grown, a->delays, size_t(a->delayCapacity) * sizeof(uint32_t));
        FreeMemory(a->delays);
        a->delays = grown;
        a->delayCapacity = int32_t(capacity);
    }
    a->delays[frame] = reltime;
    return true;
}

// ---------------------------------------------------------------------------
// Deltas

// Reads from one DLTA; a read past its end fails the cursor.
struct Cursor {
    // The rule kept here is pos <= size. Once ok is false it stays false, and further reads take
    // nothing.
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool ok = true;

    bool Take(size_t n, const uint8_t** out) {
        // Comparing n with the bytes left, not pos + n with the size, cannot overflow.
        if (!ok || n > size - pos) return ok = false;
        *out = data + pos;
        pos += n;
        return true;
    }
    // A failed read returns 0, which is also a valid opcode or count. The decoders must therefore
    // look at ok and not at the value.
    uint32_t U8() {
        const uint8_t* p = nullptr;
        return Take(1, &p) ? *p : 0;
    }
    uint32_t U16() {
        const uint8_t* p = nullptr;
        return Take(2, &p) ? BE16(p) : 0;
    }
    uint32_t U32() {
        const uint8_t* p = nullptr;
        return Take(4, &p) ? BE32(p) : 0;
    }
};

// One plane: every write stays inside it.
struct Plane {
    // The buffer belongs to the vlIFFAnim; this is a window on one of its planes, so a delta for
    // one plane cannot spill into the next.
    uint8_t* base;
    uint64_t size;
    uint64_t stride;  // bytes from one row of the column to the next
    bool ok = true;

    // Writes n bytes at column offset column, row y (or XORs them in).
    bool Put(uint64_t column, uint64_t y, const uint8_t* value, uint64_t n, bool exclusiveOr = false) {
        if (!ok) return false;
        // Rows far outside are refused before the multiplication, which could otherwise overflow
        // and land inside the plane again. With 8000 bytes and a stride of 40, row 202 stops here;
        // row 200 passes but is caught by the exact test below.
        if (y > (size / std::max<uint64_t>(stride, 1)) + 1) return ok = false;
        const uint64_t at = column + y * stride;
        // The offset is tested first, so that size - at cannot wrap.
        if (at > size || n > size - at) return ok = false;
        if (exclusiveOr) {
            for (uint64_t i = 0; i < n; i++) base[at + i] ^= value[i];
        } else {
            std::memcpy(base + at, value, size_t(n));
        }
        return true;
    }
};

// Operation 5: bytesPerRow columns of bytes.
bool DecodeByteVertical(Cursor& c, Plane& plane, int32_t columns, bool exclusiveOr) {
    // Each column starts again at row 0 with its own op count. For example 02 03 81 FF is two ops:
    // 03 skips three rows, then 81 writes the single byte FF in row 3.
    for (int32_t column = 0; column < columns && c.ok && plane.ok; column++) {
        const uint32_t ops = c.U8();
        uint64_t y = 0;
        for (uint32_t i = 0; i < ops && c.ok && plane.ok; i++) {
            const uint32_t op = c.U8();
            if (op == 0) {
                const uint32_t count = c.U8();
                const uint8_t* value = nullptr;
                if (!c.Take(1, &value)) break;
                // The row advances only after a successful write, and a failed Put ends both this
                // run and the loops around it through plane.ok.
                for (uint32_t k = 0; k < count && plane.Put(uint64_t(column), y, value, 1, exclusiveOr); k++) y++;
            } else if (op & 0x80) {
                const uint8_t* values = nullptr;
                // The whole run is claimed at once, so a run cut off by the end of the data writes
                // none of its bytes.
                if (!c.Take(op & 0x7F, &values)) break;
                for (uint32_t k = 0; k < (op & 0x7F) && plane.Put(uint64_t(column), y, values + k, 1, exclusiveOr);
                     k++)
                    y++;
            } else {
                // Skips are not checked here. Passing the last row does no harm until something is
                // written there, and then Put refuses it.
                y += op;
            }
        }
    }
    return c.ok && plane.ok;
}

// Operation 7: opcodes and data in two lists; elements of 2 or 4 bytes.
bool DecodeSplitVertical(Cursor& ops, Cursor& data, Plane& plane, int32_t columns, uint32_t element) {
    // Both cursors move on from column to column without a reset, so one wrong count shifts
    // everything after it. With 2-byte elements, the ops 01 82 take four data bytes and fill rows
    // 0 and 1 of a column.
    for (int32_t column = 0; column < columns && ops.ok && data.ok && plane.ok; column++) {
        const uint64_t at = uint64_t(column) * element;
        const uint32_t count = ops.U8();
        uint64_t y = 0;
        for (uint32_t i = 0; i < count && ops.ok && data.ok && plane.ok; i++) {
            const uint32_t op = ops.U8();
            const uint8_t* value = nullptr;
            if (op & 0x80) {
                for (uint32_t k = 0; k < (op & 0x7F) && data.Take(element, &value) && plane.Put(at, y, value, element);
                     k++)
                    y++;
            } else if (op == 0) {
                // The repeat count comes from the opcode list, but the value to repeat comes from
                // the data list.
                const uint32_t same = ops.U8();
                if (!data.Take(element, &value)) break;
                for (uint32_t k = 0; k < same && plane.Put(at, y, value, element); k++) y++;
            } else {
                y += op;
            }
        }
    }
    return ops.ok && data.ok && plane.ok;
}

// Operation 8: inline opcodes of the element's size (2 or 4 bytes) over
// columnCount columns from byte columnStart of the row: per column an op
// count, then ops: 0 same (count, value), high bit set unique (count in
// the other bits, values follow), else skip rows.
bool DecodeInlineDelta(Cursor& c, Plane& plane, uint64_t columnStart, int32_t columnCount, uint32_t element) {
    // The top bit of an element-sized opcode marks values that follow, and unique - 1 masks the
    // count: 0x8003 means three separate words, 0x0003 a skip of three rows.
    const uint32_t unique = element == 4 ? 0x80000000u : 0x8000u;
    auto next = [&] { return element == 4 ? c.U32() : c.U16(); };
    for (int32_t column = 0; column < columnCount && c.ok && plane.ok; column++) {
        const uint64_t at = columnStart + uint64_t(column) * element;
        const uint32_t count = next();
        uint64_t y = 0;
        for (uint32_t i = 0; i < count && c.ok && plane.ok; i++) {
            const uint32_t op = next();
            const uint8_t* value = nullptr;
            if (op == 0) {
                const uint32_t same = next();
                if (!c.Take(element, &value)) break;
                // A count may be as large as 32 bits allow, but the loop ends at the first row
                // outside the plane, so bad data costs no more than one column.
                for (uint32_t k = 0; k < same && plane.Put(at, y, value, element); k++) y++;
            } else if (op & unique) {
                for (uint32_t k = 0; k < (op & (unique - 1)) && c.Take(element, &value) && plane.Put(at, y, value, element);
                     k++)
                    y++;
            } else {
                y += op;
            }
        }
    }
    return c.ok && plane.ok;
}

// Operation 8 with 16-bit words.
bool DecodeWordDelta(Cursor& c, Plane& plane, uint64_t columnStart, int32_t columnCount) {
    return DecodeInlineDelta(c, plane, columnStart, columnCount, 2);
}

// Operations 100 (element 4) and 101 (element 2): records of a run length,
// a byte offset in the plane and values written down the column.
bool DecodeRecords(Cursor& c, Plane& plane, uint32_t element) {
    // Record count and run length have the element's size, while the offset is 32 bits wide in
    // both forms.
    const uint32_t records = element == 4 ? c.U32() : c.U16();
    for (uint32_t r = 0; r < records && c.ok && plane.ok; r++) {
        // The sign chooses the kind of run: 2 writes one value in two rows, while 0xFFFE, which is
        // -2, takes two values for two rows. The widening to 64 bits lets -n be formed even for
        // the smallest 32-bit number.
        int64_t n = element == 4 ? int64_t(int32_t(c.U32())) : int64_t(int16_t(c.U16()));
        // The low 24 bits are the byte offset of the run's first row; it goes to Put as the
        // column, with rows counted from 0.
        const uint64_t at = c.U32() & 0xFFFFFFu;
        const uint8_t* value = nullptr;
        if (n > 0) {
            if (!c.Take(element, &value)) break;
            for (int64_t k = 0; k < n && plane.Put(at, uint64_t(k), value, element); k++) {}
        } else if (n == 0) {
            // An empty run still carries one value. It has to be consumed, or the next record
            // would be read from the wrong place.
            c.Take(element, &value);
        } else {
            for (int64_t k = 0; k < -n && c.Take(element, &value) && plane.Put(at, uint64_t(k), value, element); k++) {}
        }
    }
    return c.ok && plane.ok;
}

// The -1 stands for a delta whose ANHD has not been seen; ReadIFFAnimDelta refuses a DLTA in that
// state.
struct DeltaHeader {
    int32_t operation = -1;
    int32_t interleave = 0;
    uint32_t bits = 0;
};

// Decodes one DLTA into target; false when the delta leaves its data or
// its planes.
bool DecodeDelta(const vlIFFAnim* a, const DeltaHeader& d, const uint8_t* data, size_t size, uint8_t* target,
                 uint64_t rowStride) {
    const bool split = d.operation == 7;
    // The data begins with eight 32-bit offsets, one for each possible plane, which is 32 bytes.
    // Operation 7 has a second table of eight for its data lists, hence 64. The depth limit of 8
    // in OpenSteps keeps p inside these tables.
    if (size < (split ? 64u : 32u)) return false;
    const bool longData = (d.bits & 1) != 0;
    for (int32_t p = 0; p < a->depth; p++) {
        const uint32_t offset = BE32(data + 4 * p);
        // Offset 0 means that the plane does not change, so it keeps what the target buffer
        // already holds.
        if (offset == 0) continue;
        if (offset >= size) return false;
        Cursor c{data, size, offset};
        // Planes lie one after the other, planeSize bytes apart. The row stride is passed in
        // because field data steps over every second row.
        Plane plane{target + size_t(p) * a->planeSize, a->planeSize, rowStride};
        bool ok = false;
        switch (d.operation) {
        case 5: ok = DecodeByteVertical(c, plane, a->bytesPerRow, d.interleave == 1); break;
        case 7: {
            const uint32_t dataOffset = BE32(data + 32 + 4 * p);
            if (dataOffset >= size) return false;
            Cursor values{data, size, dataOffset};
            // The extra word column of long data is not part of this form.
            ok = DecodeSplitVertical(c, values, plane, longData ? a->width / 32 : a->width / 16, longData ? 4 : 2);
            break;
        }
        case 8:
            if (longData) {
                ok = DecodeInlineDelta(c, plane, 0, a->width / 32, 4);
                // Long data covers the width in units of 32 pixels, and a remainder is one more
                // column of words. Width 336 gives ten long columns and a word column at byte 40,
                // read from the same cursor right after them.
                if (ok && a->width % 32 != 0) ok = DecodeWordDelta(c, plane, uint64_t(a->width / 32) * 4, 1);
            } else {
                ok = DecodeWordDelta(c, plane, 0, a->width / 16);
            }
            break;
        case 100: ok = DecodeRecords(c, plane, 4); break;
        case 101: ok = DecodeRecords(c, plane, 2); break;
        default: return false;
        }
        // Planes decoded before the failure stay changed in the target, so the buffers are of no
        // use until a Restart.
        if (!ok) return false;
    }
    return true;
}

uint8_t* FieldBuffer(vlIFFAnim* a) {
    // Made when the first field delta needs it and kept until CloseIFFAnim, so anims without
    // fields do not pay for it.
    if (a->fieldPlanes == nullptr)
        a->fieldPlanes = static_cast<uint8_t*>(AllocMemoryArray(a->planeSize, size_t(a->depth), 1));
    return a->fieldPlanes;
}

// The next delta from the file position, producing frame `frame`: the
// plane buffer that holds it, or NULL.
uint8_t* ReadIFFAnimDelta(vlIFFAnim* a, int32_t frame) {
    vlFile* f = a->file;
    char id[4];
    uint32_t size = 0;
    // This takes the delta's own FORM header and the 4-byte form type; the loop then walks the
    // chunks inside it.
    if (!ReadChunkHeader(f, id, &size) || !Skip(f, 4)) return nullptr;
    DeltaHeader d;
    for (;;) {
        if (!ReadChunkHeader(f, id, &size)) return nullptr;
        if (Is(id, "FORM")) {
            // A nested FORM is entered, not skipped: passing its type is enough to make its chunks
            // come next.
            if (!Skip(f, 4)) return nullptr;
        } else if (Is(id, "ANHD")) {
            uint8_t anhd[24];
            if (size < 24 || !ReadExact(f, anhd, 24) || !Skip(f, Padded(size) - 24)) return nullptr;
            d.operation = anhd[0];
            if (!KnownOperation(d.operation)) return nullptr;
            // The delay is learnt while the delta is read, so a frame that has not been reached
            // yet still has 0 in the table.
            if (!StoreDelay(a, frame, BE32(anhd + 14))) return nullptr;
            d.interleave = anhd[18];
            d.bits = BE32(anhd + 20);
        } else if (Is(id, "CMAP")) {
            // The new colours take effect in a->palette at once and stay for the frames after this
            // one, until another CMAP or a Restart.
            if (!ReadPalette(a, size)) return nullptr;
        } else if (Is(id, "DLTA")) {
            break;
        } else if (!Skip(f, Padded(size))) {
            return nullptr;
        }
    }
    if (d.operation < 0) return nullptr;
    // Nothing larger than what the file still holds is allocated.
    if (int64_t(size) > a->fileSize - f->position || size > uint32_t(INT32_MAX)) return nullptr;
    // At least one byte is requested, so that a null result means a failure and not an empty
    // chunk.
    auto* data = static_cast<uint8_t*>(AllocMemory(std::max<size_t>(size, 1), 0));
    if (data == nullptr) return nullptr;
    if (!ReadExact(f, data, int32_t(size))) {
        FreeMemory(data);
        return nullptr;
    }
    // The result is ignored, so a last delta whose pad byte is missing still decodes.
    if (size & 1) Skip(f, 1);

    const int32_t targetIndex = a->current;
    uint8_t* target = a->planes[targetIndex];
    // With interleave 0 the two buffers take turns. Both begin as the first picture; delta 1
    // changes buffer 0, delta 2 buffer 1, and delta 3 buffer 0 again, so it builds on the picture
    // two frames back. With another value the same buffer is changed again.
    if (d.interleave == 0) a->current ^= 1;
    uint64_t rowStride = uint64_t(a->bytesPerRow);
    bool detect = false;
    const size_t allPlanes = a->planeSize * size_t(a->depth);
    // This bit marks deltas that hold one field, the even or the odd rows.
    if ((d.operation == 100 || d.operation == 101) && (d.bits & 0x40) != 0) {
        if (a->interlaceMode == 0) {
            if (FieldBuffer(a) == nullptr) {
                FreeMemory(data);
                return nullptr;
            }
            // The mode is not known yet, so the rows are saved before the delta; comparing them
            // afterwards shows which field it touched.
            std::memcpy(a->fieldPlanes, target, allPlanes);
            detect = true;
        } else if (a->deinterlace == 0) {
            if (FieldBuffer(a) == nullptr) {
                FreeMemory(data);
                return nullptr;
            }
            // The other buffer supplies the rows of the opposite field, which LoadIFFAnimFrame
            // weaves in. A deinterlacing reader repeats neighbouring rows instead and needs no
            // copy.
            std::memcpy(a->fieldPlanes, a->planes[targetIndex ^ 1], allPlanes);
        }
        // A doubled stride makes each step down a column pass over one row of the other field.
        rowStride *= 2;
    }
    const bool ok = DecodeDelta(a, d, data, size, target, rowStride);
    FreeMemory(data);
    if (!ok) return nullptr;
    if (detect) {
        // The first changed row decides: an even one gives mode 2, an odd one mode 1. A delta that
        // changes nothing leaves the mode at 0, and OpenSteps tries the next.
        for (int32_t p = 0; p < a->depth && a->interlaceMode == 0; p++) {
            const size_t base = size_t(p) * a->planeSize;
            for (int32_t y = 0; y < a->height; y++) {
                const size_t row = base + size_t(y) * size_t(a->bytesPerRow);
                if (std::memcmp(a->fieldPlanes + row, target + row, size_t(a->bytesPerRow)) != 0) {
                    a->interlaceMode = (y % 2 == 0) ? 2 : 1;
                    break;
                }
            }
        }
    }
    return target;
}

// Both working buffers (and the field buffer) back to frame 1, the file at
// the first delta.
void Restart(vlIFFAnim* a) {
    const size_t allPlanes = a->planeSize * size_t(a->depth);
    // Both buffers must hold the first picture, since deltas 1 and 2 each build on it in a buffer
    // of their own.
    std::memcpy(a->planes[0], a->firstPlanes, allPlanes);
    std::memcpy(a->planes[1], a->firstPlanes, allPlanes);
    if (a->fieldPlanes != nullptr) std::memcpy(a->fieldPlanes, a->firstPlanes, allPlanes);
    // A replay builds its frames on frame 1's colours, not on those of the
    // frame delivered last.
    std::memcpy(a->palette, a->firstPalette, sizeof(a->palette));
    a->current = 0;
    // Position 0 belongs with a file standing at the first delta; setting one without the other
    // would apply deltas to the wrong picture.
    FileSeek(a->file, a->firstDeltaPos, VL_SEEK_START);
    a->position = 0;
}

// The 4 bytes at pos are "FORM".
bool FormAt(vlFile* f, int64_t pos) {
    uint8_t tag[4];
    // The file position is moved and not restored, so callers seek again before they read on.
    FileSeek(f, pos, VL_SEEK_START);
    return f->position == pos && ReadExact(f, tag, 4) && std::memcmp(tag, "FORM", 4) == 0;
}

// The first delta's ANHD (nested FORMs entered): its operation and bits.
bool FirstDeltaHeader(vlIFFAnim* a, DeltaHeader* d) {
    vlFile* f = a->file;
    // A look ahead that decodes nothing and stores no delay. It moves the file position, which
    // OpenSteps later sets back to the BODY.
    FileSeek(f, a->firstDeltaPos, VL_SEEK_START);
    char id[4];
    uint32_t size = 0;
    if (!ReadChunkHeader(f, id, &size) || !Skip(f, 4)) return false;
    for (;;) {
        if (!ReadChunkHeader(f, id, &size)) return false;
        if (Is(id, "FORM")) {
            if (!Skip(f, 4)) return false;
        } else if (Is(id, "ANHD")) {
            uint8_t anhd[24];
            if (size < 24 || !ReadExact(f, anhd, 24)) return false;
            d->operation = anhd[0];
            d->interleave = anhd[18];
            d->bits = BE32(anhd + 20);
            return true;
        } else if (!Skip(f, Padded(size))) {
            return false;
        }
    }
}

// Frames by the FORMs after frame 1; 0 when something other than a FORM
// stands before the end.
int32_t CountFrames(vlIFFAnim* a) {
    vlFile* f = a->file;
    int64_t pos = a->firstDeltaPos;
    char id[4];
    uint32_t size = 0;
    FileSeek(f, pos, VL_SEEK_START);
    if (!ReadChunkHeader(f, id, &size)) return 0;
    pos += 8 + int64_t(Padded(size));
    // The count starts at 2 for the first picture and the first delta, whose FORM has just been
    // passed. Ten more FORMs make 12, or 10 with the reduction for operations 100 and 101.
    int64_t count = 2, reduce = 0;
    bool second = true;
    while (pos < a->fileSize) {
        FileSeek(f, pos, VL_SEEK_START);
        if (!ReadChunkHeader(f, id, &size) || !Is(id, "FORM")) return 0;
        if (second) {
            // The 8-byte FORM header is already read, so these bytes are the form type, the id and
            // size of its first chunk, and at index 12 the first byte of the ANHD, its operation.
            // Only the second delta is examined.
            uint8_t head[13];
            if (ReadExact(f, head, 13) && std::memcmp(head + 4, "ANHD", 4) == 0 && (head[12] == 100 || head[12] == 101))
                reduce = 2;
            second = false;
        }
        count++;
        pos += 8 + int64_t(Padded(size));
    }
    count -= reduce;
    // The count is kept in 64 bits until here; one that does not fit an int32_t becomes 0, which
    // OpenSteps refuses.
    return count < 1 || count > INT32_MAX ? 0 : int32_t(count);
}

bool OpenSteps(vlIFFAnim* a, const vlAnimLoadLimit* limit, int* error) {
    vlFile* f = a->file;
    // When the file object does not know its length, the end is found by seeking.
    a->fileSize = f->length >= 0 ? f->length : 0;
    if (a->fileSize <= 0) {
        FileSeek(f, 0, VL_SEEK_END);
        a->fileSize = f->position;
    }
    uint8_t head[24];
    FileSeek(f, 0, VL_SEEK_START);
    if (!ReadExact(f, head, 24) || std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "ANIM", 4) != 0)
        return false;
    // The size of the first nested FORM, at bytes 16 to 19. Its content starts at byte 20, which
    // is why the first delta is later looked for at 20 plus this size.
    const uint32_t firstSize = BE32(head + 16);
    uint32_t camg = 0, size = 0;
    int32_t dpanFrames = 0;
    char id[4];
    for (;;) {
        if (!ReadChunkHeader(f, id, &size)) return false;
        if (Is(id, "BODY")) break;
        // Counts what a branch has consumed, so that the Skip at the end of the loop passes the
        // rest of the chunk and its pad. The size tests in the branches keep it from exceeding the
        // chunk.
        uint64_t used = 0;
        uint8_t chunk[20];
        if (Is(id, "BMHD")) {
            if (size < 20 || !ReadExact(f, chunk, 20)) return false;
            a->width = BE16(chunk);
            a->height = BE16(chunk + 2);
            a->depth = chunk[8];
            a->masking = chunk[9];
            a->compression = chunk[10];
            // Eight planes are the most that the offset tables in DecodeDelta can describe.
            if (a->depth > 8 || !ILBMCompressionKnown(a->compression)) return false;
            used = 20;
        } else if (Is(id, "CMAP")) {
            if (!ReadPalette(a, size)) return false;
            used = Padded(size);
        } else if (Is(id, "CAMG")) {
            if (size < 4 || !ReadExact(f, chunk, 4)) return false;
            camg = BE32(chunk);
            used = 4;
        } else if (Is(id, "DPAN")) {
            if (size < 4 || !ReadExact(f, chunk, 4)) return false;
            dpanFrames = BE16(chunk + 2);
            used = 4;
        } else if (Is(id, "ANHD")) {
            if (size < 18 || !ReadExact(f, chunk, 18)) return false;
            // The delay of the first picture, as frame 0. The later deltas store theirs from 1
            // upwards.
            if (!StoreDelay(a, 0, BE32(chunk + 14))) return false;
            used = 18;
        }
        if (!Skip(f, Padded(size) - used)) return false;
    }
    a->halfBrite = (camg & 0x80) != 0;
    // A CMAP may have come before the CAMG, when halfBrite was still unset, so the upper half is
    // made again now that the mode is known.
    ApplyHalfBrite(a);
    a->planeLimit = a->depth;
    if (camg & 0x800) {
        a->planeLimit = 24;
        (a->depth <= 6 ? a->ham6 : a->ham8) = 1;
    }
    // This also catches a file without a BMHD, whose sizes were left at 0.
    if (a->width <= 0 || a->height <= 0 || a->depth < 1) return false;
    if (!PictureFits(a->width, a->height)) return false;
    // Saved after the half-bright entries are in place, since frame 0 and Restart copy this
    // palette back whole.
    std::memcpy(a->firstPalette, a->palette, sizeof(a->palette));
    a->bytesPerRow = ILBMRowBytes(a->width);
    a->planeSize = size_t(a->bytesPerRow) * size_t(a->height);
    // A BODY too short to fill the planes at ByteRun1's densest (2 bytes
    // give 128) allocates nothing.
    const int64_t bodyStart = f->position;
    const uint64_t bodyBytes = std::min<uint64_t>(size, uint64_t(std::max<int64_t>(a->fileSize - bodyStart, 0)));
    // For 320 x 200 in 5 planes, 40 bytes per row make 8000 per plane and 40000 in all, so a
    // compressed BODY needs at least 626 bytes. A mask plane, stored when masking is 1, adds one
    // more.
    const uint64_t stored = uint64_t(a->planeSize) * uint64_t(a->depth + (a->masking == 1 ? 1 : 0));
    if (bodyBytes < (a->compression == 0 ? stored : (stored + 127) / 128 * 2)) return false;

    // The frames and the first delta's kind are known from the FORMs
    // alone, before the BODY is decoded.
    a->firstDeltaPos = 20 + int64_t(Padded(firstSize));
    if (a->firstDeltaPos >= a->fileSize || !FormAt(f, a->firstDeltaPos)) {
        // When no FORM stands where the first FORM's size says, the place right after the BODY is
        // tried.
        a->firstDeltaPos = bodyStart + int64_t(Padded(size));
        if (!FormAt(f, a->firstDeltaPos)) return false;
    }
    // A DPAN count of 0 says nothing: the FORMs are counted then.
    a->frameCount = dpanFrames != 0 ? dpanFrames : CountFrames(a);
    if (a->frameCount < 1) return false;
    DeltaHeader d;
    if (!FirstDeltaHeader(a, &d) || !KnownOperation(d.operation)) return false;
    const bool fields = (d.operation == 100 || d.operation == 101) && (d.bits & 0x40) != 0;
    const size_t allPlanes = a->planeSize * size_t(a->depth);
    if (limit != nullptr) {
        // The field buffers that field data will need.
        const uint64_t fieldBytes =
            fields ? allPlanes + (a->deinterlace == 0 ? uint64_t(a->width) * uint64_t(a->height) : 0) : 0;
        *error = CheckAnimFileLoad(limit, a->width, a->height, a->frameCount, IFFAnimWorkBytes(a) + fieldBytes);
        if (*error != 0) return false;
    }

    a->firstPlanes = static_cast<uint8_t*>(AllocMemory(allPlanes, 1));
    a->planes[0] = static_cast<uint8_t*>(AllocMemory(allPlanes, 1));
    a->planes[1] = static_cast<uint8_t*>(AllocMemory(allPlanes, 1));
    a->chunky = static_cast<uint8_t*>(AllocMemoryArray(size_t(a->width), size_t(a->height), 1));
    if (a->firstPlanes == nullptr || a->planes[0] == nullptr || a->planes[1] == nullptr || a->chunky == nullptr)
        return false;
    // The search for deltas has moved the file, so it must return to the BODY before decoding.
    FileSeek(f, bodyStart, VL_SEEK_START);
    const int read = f->position == bodyStart &&
                     (a->compression != 0
                          ? ReadByteRun1Body(f, a->firstPlanes, size, a->width, a->height, a->depth, a->masking)
                          : ReadILBMBody(f, a->firstPlanes, size, a->width, a->height, a->depth, a->masking));
    if (read == 0) return false;

    if (fields) {
        // The plane buffers are still empty here; the deltas need the first picture in them.
        Restart(a);
        int32_t deltas = 0;
        while (a->interlaceMode == 0) {
            // Decodes until one delta shows a changed row. Running out of deltas before that
            // refuses the file.
            if (ReadIFFAnimDelta(a, deltas + 1) == nullptr) return false;
            deltas++;
        }
        // Combines the number of the delta that showed the field with the field it changed, so
        // that the parity of a frame number tells which rows are old. Delta 1 changing even rows
        // gives 1, and frame 1 then has its odd rows replaced.
        a->fieldParity = (deltas % 2) ^ (a->interlaceMode == 1 ? 1 : 0);
        if (a->deinterlace == 0) {
            a->fieldChunky = static_cast<uint8_t*>(AllocMemoryArray(size_t(a->width), size_t(a->height), 1));
            if (a->fieldChunky == nullptr) return false;
        }
    }
    // Undoes the trial decoding and, for files without fields, fills the plane buffers for the
    // first time.
    Restart(a);
    return true;
}

}  // namespace

vlIFFAnim* OpenIFFAnim(const char* name, int32_t deinterlace, int32_t* width, int32_t* height,
                       int32_t* frameCount, const vlAnimLoadLimit* limit, int* error) {
    int ignored = 0;
    // Callers may pass no error pointer; the code goes to a local then, so the steps need no test
    // of their own.
    int& err = error != nullptr ? *error : ignored;
    err = 0;
    auto* a = static_cast<vlIFFAnim*>(AllocMemory(sizeof(vlIFFAnim), 1));
    if (a == nullptr) return nullptr;
    a->deinterlace = deinterlace;
    a->file = FileOpen(name, VL_MODE_READ);
    // Storing a 0 at the last index creates the whole delay table at once. Any failure goes
    // through CloseIFFAnim, which copes with a reader that is partly built.
    if (a->file == nullptr || !StoreDelay(a, kFirstDelayCapacity - 1, 0) || !OpenSteps(a, limit, &err)) {
        CloseIFFAnim(a);
        return nullptr;
    }
    if (width != nullptr) *width = a->width;
    if (height != nullptr) *height = a->height;
    if (frameCount != nullptr) *frameCount = a->frameCount;
    return a;
}

uint32_t* LoadIFFAnimFrame(vlIFFAnim* a, int32_t n) {
    if (n < 0 || n >= a->frameCount) return nullptr;
    // a->position is the number of the next frame the file will give. After frame 5 it is 6, so
    // asking for 2, or for 5 again, starts over and replays.
    if (a->position > n) Restart(a);
    while (a->position < n) {
        // Frames in between are decoded but not converted, as later deltas build on them. From
        // position 3, a request for 5 reads deltas 3 and 4 here and 5 below. Position 0 has no
        // delta.
        if (a->position != 0 && ReadIFFAnimDelta(a, a->position) == nullptr) {
            Restart(a);
            return nullptr;
        }
        a->position++;
    }
    a->position++;
    const uint8_t* planes = nullptr;
    if (n == 0) {
        // A replayed or looped anim may have changed the colours since, so frame 0 brings its own
        // back.
        std::memcpy(a->palette, a->firstPalette, sizeof(a->palette));
        planes = a->firstPlanes;
    } else {
        planes = ReadIFFAnimDelta(a, n);
        if (planes == nullptr) {
            Restart(a);
            return nullptr;
        }
    }
    const size_t pixels = size_t(a->width) * size_t(a->height);
    std::memset(a->chunky, 0, pixels);
    PlanarToChunky(planes, a->width, a->height, a->depth, a->bytesPerRow, a->chunky, a->width);
    if (a->interlaceMode != 0) {
        // Without the field buffers, or when deinterlacing was asked for, the old rows are covered
        // by copies of their neighbours.
        const bool weave = a->deinterlace == 0 && a->fieldChunky != nullptr && a->fieldPlanes != nullptr;
        if (weave) {
            std::memset(a->fieldChunky, 0, pixels);
            PlanarToChunky(a->fieldPlanes, a->width, a->height, a->depth, a->bytesPerRow, a->fieldChunky, a->width);
        }
        // The first row of the field this frame did not renew. Frame 0 comes out unchanged when
        // woven, because Restart puts the first picture in the field buffer too.
        const int32_t parity = a->fieldParity ? n % 2 : (n % 2) ^ 1;
        const size_t w = size_t(a->width);
        for (int32_t y = parity; y < a->height; y += 2) {
            uint8_t* row = a->chunky + size_t(y) * w;
            if (weave) {
                std::memcpy(row, a->fieldChunky + size_t(y) * w, w);
            } else if (parity == 1) {
                // Odd rows take the row above, which exists as y is at least 1; even rows take the
                // one below. In a height of 5 with parity 0, row 0 copies 1, row 2 copies 3 and
                // row 4 stays.
                std::memcpy(row, row - w, w);
            } else if (y + 1 < a->height) {
                // The last row of an odd height has no row below: it keeps
                // its own.
                std::memcpy(row, row + w, w);
            }
        }
    }
    auto* out = static_cast<uint32_t*>(AllocMemoryArray(pixels, sizeof(uint32_t), 0));
    if (out != nullptr) {
        // HAM pens hold changes to the previous pixel's colour, so they need their own conversions
        // and cannot be looked up in the palette like the others.
        if (a->ham6) HAM6ToARGB(a->chunky, out, a->palette, a->width, a->height);
        else if (a->ham8) HAM8ToARGB(a->chunky, out, a->palette, a->width, a->height);
        else ChunkyToARGB(a->chunky, out, a->palette, a->width, a->height);
    }
    // This comes after the conversion, since Restart overwrites the planes and the palette. The
    // reader is then ready for frame 0 when the anim loops.
    if (a->position == a->frameCount) Restart(a);
    return out;
}

int32_t GetIFFAnimFrameDelay(const vlIFFAnim* a, int32_t n) {
    // The limit is the table and not the frame count. An entry whose delta has not been read gives
    // 0.
    if (n < 0 || n >= a->delayCapacity) return 0;
    return vlmedia::SixtiethsToMs(a->delays[n]);
}

uint64_t IFFAnimWorkBytes(const vlIFFAnim* a) {
    if (a == nullptr) return 0;
    const uint64_t planes = uint64_t(a->planeSize) * uint64_t(a->depth);
    const uint64_t pens = uint64_t(a->width) * uint64_t(a->height);
    // The three plane buffers are the first picture and the two working ones; chunky has one byte
    // per pixel. For 320 x 200 in 5 planes that is 120000 + 64000.
    uint64_t bytes = sizeof(vlIFFAnim) + 3 * planes + pens;
    if (a->interlaceMode != 0 || a->fieldPlanes != nullptr) bytes += planes;
    if (a->fieldChunky != nullptr) bytes += pens;
    // The delay table at most doubles past the frame count.
    bytes += uint64_t(std::max<int64_t>(a->delayCapacity, 2 * int64_t(a->frameCount))) * sizeof(uint32_t);
    // The data of one DLTA is in memory while it is decoded. No delta can be larger than what the
    // file holds from the first delta on, so that length is the upper bound.
    return bytes + uint64_t(std::max<int64_t>(a->fileSize - a->firstDeltaPos, 0));
}

void CloseIFFAnim(vlIFFAnim* a) {
    // Also takes a reader whose opening stopped halfway: buffers that were not made yet are null,
    // and so is the file if it did not open.
    if (a == nullptr) return;
    FreeMemory(a->delays);
    FreeMemory(a->chunky);
    FreeMemory(a->fieldChunky);
    FreeMemory(a->fieldPlanes);
    FreeMemory(a->firstPlanes);
    FreeMemory(a->planes[0]);
    FreeMemory(a->planes[1]);
    if (a->file != nullptr) FileClose(a->file);
    FreeMemory(a);
}
