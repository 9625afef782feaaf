// The applet reader, the appended-applet marker and the temporary-file list.

#include "player/applet.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/linkedfiles.h"
#include "core/scriptrange.h"
#include "core/textutil.h"
#include "libs/compress.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "player/preload.h"
#include "player/preloadrec.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// Singly linked list in the order the paths were added. AddTempFile appends to it, and
// FreeTempFiles deletes the files and empties it.
vlTempFile* TempFileList = nullptr;

// The used attribute keeps the record in the program even if nothing refers to it. Because it is
// volatile, reads fetch the stored bytes instead of folding in these initial values, so an offset
// written into the finished program file is what the running player sees.
[[gnu::used]] const volatile vlAppletMarkerRecord AppletMarker = {
    "Kelvrin Dunmarsh Entertainment",
    {0xDE, 0xAD, 0xC0, 0xDE},
    {0xC0, 0xDE, 0xCA, 0xFE},
    {0xC0, 0xCA, 0xC0, 0x1A},
    {},
    {},
    {0xDE, 0xAD, 0xBE, 0xEF, 0xFE, 0xED, 0xF0, 0x0D, 0xBE, 0xEF, 0xF0, 0x0D},
    "Vantaloom player: the offset above is where an applet appended to this program begins; DEADC0DE if none",
};

// ---------------------------------------------------------------------------
// Temporary files

int AddTempFile(const char* path) {
    // Returns 0, or ERR_MEM with the list unchanged. entry->next is not assigned here, so the walk
    // to the end of the list relies on the allocation delivering it as null.
    auto* entry = static_cast<vlTempFile*>(AllocMemory(sizeof(vlTempFile), 1));
    if (entry == nullptr) return ERR_MEM;
    std::snprintf(entry->path, sizeof(entry->path), "%s", path);
    vlTempFile** link = &TempFileList;
    while (*link != nullptr) link = &(*link)->next;
    *link = entry;
    return 0;
}

// Deletes the files on disk as well as the entries. The head moves on after each entry, so the
// list ends up null and a second call does nothing. An entry with an empty path is only freed.
void FreeTempFiles() {
    while (TempFileList != nullptr) {
        vlTempFile* next = TempFileList->next;
        if (TempFileList->path[0] != '\0') DeletePath(TempFileList->path);
        FreeMemory(TempFileList);
        TempFileList = next;
    }
}

// ---------------------------------------------------------------------------
// Field readers

namespace {

constexpr char kPlainMagic[4] = {'V', 'L', 'A', '\0'};
// Marks a packed applet, which LoadApplet inflates to a temporary file before reading it. Both
// magics include their zero byte, so they are compared as four bytes.
constexpr char kPackedMagic[4] = {'V', 'L', 'Z', '\0'};
constexpr int kLastSection = 32;
// In the size field of a linked file, this value says that the real size and an offset follow
// instead of the file's data.
constexpr uint32_t kDataElsewhere = 0xFFFFFFFF;

// A buffered file read field by field; a read past the end sets `eof`
// (and gives zero bytes), so a whole record is read and then checked once.
struct In {
    vlFile* file;
    // Stays set once a read has failed, so one check after a group of fields covers them all.
    // Values read since the last check must not be trusted until it has been made.
    bool eof = false;

    uint8_t U8() {
        const int c = FileGetC(file);
        if (c < 0) {
            eof = true;
            return 0;
        }
        return uint8_t(c);
    }
    uint32_t U32() {
        // Most significant byte first, whatever the host's byte order: 00 00 01 2C gives 300. If
        // the file ends inside the field, the missing bytes count as zero, so the result looks
        // like a normal number and only eof tells the difference.
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = v << 8 | U8();
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    int32_t I16() {
        // Two statements, because the operands of | have no fixed evaluation order and the high
        // byte must be read first. The cast through int16_t extends the sign: FF FE becomes 0xFFFE
        // and then -2.
        const uint32_t hi = U8();
        const uint32_t lo = U8();
        return int32_t(int16_t(uint16_t(hi << 8 | lo)));
    }
    double F64() {
        // The eight bytes are gathered high byte first and copied bit for bit into the double: 3F
        // F0 followed by six zero bytes gives 1.0.
        uint64_t bits = 0;
        for (int i = 0; i < 8; i++) bits = bits << 8 | U8();
        double d;
        std::memcpy(&d, &bits, sizeof(d));
        return d;
    }
    // A zero-terminated text cut to size - 1 characters.
    void Text(char* field, size_t size) {
        // size must be at least 1, as the terminator is always written. Characters that do not fit
        // are still read, so the position ends just after the text's zero: with size 4, "abcdef"
        // is stored as "abc" and the next field starts in the right place.
        size_t n = 0;
        for (;;) {
            const uint8_t c = U8();
            if (eof || c == 0) break;
            if (n + 1 < size) field[n++] = char(c);
        }
        field[n] = '\0';
    }
    // A zero-terminated text of any length (bounded by the file).
    void Text(std::string& out) {
        out.clear();
        for (;;) {
            const uint8_t c = U8();
            if (eof || c == 0) break;
            out.push_back(char(c));
        }
    }
    // count bytes, of which the first size - 1 are kept.
    void Bytes(char* field, size_t size, int32_t count) {
        // Excess bytes are consumed but not stored, which keeps the following field aligned. A
        // zero or negative count reads nothing and leaves an empty text.
        size_t n = 0;
        for (int32_t i = 0; i < count && !eof; i++) {
            const uint8_t c = U8();
            if (!eof && n + 1 < size) field[n++] = char(c);
        }
        field[n] = '\0';
    }
    int64_t Position() const { return FileSeek(file, 0, VL_SEEK_CURRENT); }
    int Status() const { return eof ? ERR_UNEXPECTEDEOF : 0; }
};

// entries must have room for VL_MAXREGIONS. Regions beyond that are read and dropped so that the
// next field is found, and the loop stops at the end of the file, so a huge stored count cannot
// keep it running.
void ReadRegions(In& in, vlRegion* entries, int32_t* count) {
    const uint32_t n = in.U32();
    int32_t kept = 0;
    for (uint32_t i = 0; i < n && !in.eof; i++) {
        vlRegion r;
        r.type = in.I32();
        r.x = in.I32();
        r.y = in.I32();
        r.width = in.I32();
        r.height = in.I32();
        if (!in.eof && kept < VL_MAXREGIONS) entries[kept++] = r;
    }
    *count = kept;
}

// Fractions are stored as whole millionths, so 500000 becomes 0.5. Colours beyond
// VL_GRADIENT_MAXCOLORS are read but dropped, and colorCount holds the number kept. startColor,
// endColor and angle are left as they were.
void ReadGradient(In& in, vlGradient* g) {
    g->type = in.U8();
    g->centerX = in.U32() / 1e6;
    g->centerY = in.U32() / 1e6;
    g->balance = in.U32() / 1e6;
    g->border = in.U32() / 1e6;
    const int count = in.U8();
    int kept = 0;
    for (int i = 0; i < count && !in.eof; i++) {
        const uint32_t color = in.U32();
        const double position = in.U32() / 1e6;
        if (!in.eof && kept < VL_GRADIENT_MAXCOLORS) g->colors[kept++] = {color, position};
    }
    g->colorCount = kept;
}

// The fill fields after the fill style and start colour, which backgrounds
// and displays store alike.
template <typename Record>
void ReadFill(In& in, Record* r) {
    // The gradient's start colour is not part of these fields: the callers take it from the fill
    // colour or the display colour they read earlier.
    r->gradient.endColor = in.U32();
    r->gradient.angle = in.I16();
    r->textureBrush = in.I32();
    r->textureX = in.I32();
    r->textureY = in.I32();
}

template <typename Record>
void ReadScale(In& in, Record* r) {
    r->scaleWidth = in.I32();
    r->scaleHeight = in.I32();
    r->smoothScale = in.I32();
}

// Appends item to a list through the list's last item (nullptr while the
// list is empty).
template <typename Item>
void Append(Item** head, Item** last, Item* item) {
    // Keeping the last item spares a walk for each append. *last must be reset to null whenever
    // the list is freed, or the new item would be hung on freed memory.
    if (*last == nullptr) {
        *head = item;
    } else {
        (*last)->next = item;
    }
    *last = item;
}

void ReadFrameLayout(In& in, vlImagePreload* r) {
    r->width = in.I16();
    r->height = in.I16();
    r->frames = in.I16();
    r->framesPerRow = in.I16();
    r->x = in.I16();
    r->y = in.I16();
}

}  // namespace

// Reads at the file's current position and leaves it after the field. On ERR_UNEXPECTEDEOF the
// field still holds the characters that arrived, with their terminator.
int ReadAppletString(vlFile* file, char* field, size_t size) {
    In in{file};
    in.Text(field, size);
    return in.Status();
}

int ReadAppletRegions(vlFile* file, vlRegion* entries, int32_t* count) {
    In in{file};
    ReadRegions(in, entries, count);
    return in.Status();
}

int ReadAppletGradient(vlFile* file, vlGradient* gradient) {
    In in{file};
    ReadGradient(in, gradient);
    return in.Status();
}

// ---------------------------------------------------------------------------
// The reader

namespace {

// State of one pass over an applet's sections. LoadApplet reads each type byte and calls Section,
// which consumes exactly that section's fields and stores them in the project, the VM or the
// default display node. There is no general section length, so a field read too many or too few
// makes the next type byte wrong. The file is owned by the caller.
struct Reader {
    vlState* vm;
    vlPlayerConfig* config;
    vlProjectSettings* project;
    In in;
    int64_t fileSize = 0;
    // Zero until section 10 has been read, so sections before it are taken in their oldest layout.
    int version = 0;  // major * 256 + minor
    char title[VL_PROJECT_PATH_SIZE] = {};
    vlDisplayDescription* display = nullptr;  // of the default display node
    vlPreloadNode* lastNode = nullptr;  // of section 2's list
    vlLinkedFile* lastLinked = nullptr;

    // The packed form makes versions compare as plain numbers: 4.7 is 1031 and 5.0 is 1280.
    bool AtLeast(int major, int minor) const { return version >= major * 256 + minor; }
    const char* Path() const { return config->scriptPath; }

    // True when size bytes at offset from the applet's start lie inside the
    // file (data that the run will read through a window later).
    bool InApplet(uint32_t offset, uint32_t size) const {
        // The sum is made in 64 bits so it cannot wrap, and the size is compared with what
        // remains. With AppletOffset 1000 and a file of 1500 bytes, offset 400 may have size 100
        // but not 101.
        const int64_t at = int64_t(AppletOffset) + offset;
        return at <= fileSize && int64_t(size) <= fileSize - at;
    }

    // True when count bytes from the current position lie inside the file.
    bool Fits(int64_t count) const {
        const int64_t pos = in.Position();
        return count >= 0 && pos >= 0 && count <= fileSize - pos;
    }

    int Skip(int64_t count) {
        // Checked before seeking, because a seek beyond the end need not fail by itself and the
        // error would only show at a later read.
        if (!Fits(count)) return ERR_UNEXPECTEDEOF;
        if (count > 0) FileSeek(in.file, count, VL_SEEK_CURRENT);
        return 0;
    }

    // The description of the default display node; the first display
    // section appends that node.
    int Display(vlDisplayDescription** out) {
        // The title is used only when the node is created, so a title section has to come before
        // the first section that needs the display.
        if (display == nullptr) {
            if (int err = AddDefaultDisplayNode(project, title[0] != '\0' ? title : nullptr)) return err;
            vlPreloadNode* node = project->preloadList;
            while (node != nullptr && node->next != nullptr) node = node->next;
            // The new node was appended, so it is the last one in the list.
            if (node == nullptr || node->kindRecord == nullptr) return ERR_MEM;
            display = static_cast<vlDisplayDescription*>(node->kindRecord);
        }
        *out = display;
        return 0;
    }

    // Once a section's fields are read whole, set(description) stores them
    // in the default display node's description.
    template <typename Set>
    int SetDisplay(Set set) {
        // Checked before Display, so a section cut short neither creates the node nor stores
        // half-read values.
        if (in.eof) return ERR_UNEXPECTEDEOF;
        vlDisplayDescription* d;
        if (int err = Display(&d)) return err;
        set(d);
        return 0;
    }

    // A zero byte does not set the flag but still marks it in givenFlags, so "given as off" can be
    // told from "not mentioned".
    int DisplayFlag(uint32_t flag) {
        const uint8_t on = in.U8();
        return SetDisplay([&](vlDisplayDescription* d) {
            if (on != 0) d->flags |= flag;
            d->givenFlags |= flag;
        });
    }

    int Section(int type);
    int ReadBytecode();
    int ReadPreloadList();
    int ReadPreloadNode(vlPreloadNode* node);
    int ReadScriptRanges(bool withSourceIds);
    int ReadLabels();
    int ReadBackfill();
    int ReadLinkedFiles();
    int ReadUserConstants();
    void LockSettings();
};

// Stores the code in the project only once it is complete. A non-null bytecode pointer is also
// what ends LoadApplet's loop.
int Reader::ReadBytecode() {
    const uint32_t size = in.U32();
    // Tested before allocating, so a size larger than the rest of the file costs no memory.
    if (in.eof || !Fits(size)) return ERR_UNEXPECTEDEOF;
    // Empty bytecode still gets one byte, so the pointer is not null and the section loop ends.
    auto* code = static_cast<uint8_t*>(AllocMemory(size != 0 ? size : 1, 0));
    if (code == nullptr) return ERR_MEM;
    uint32_t done = 0;
    while (done < size) {
        // FileRead takes a signed 32-bit count, so large code is read in steps of at most 1 GiB:
        // 0x50000000 bytes take one step of 0x40000000 and one of 0x10000000.
        const uint32_t step = size - done < 0x40000000u ? size - done : 0x40000000u;
        const int32_t got = FileRead(in.file, code + done, int32_t(step));
        if (got <= 0) break;
        done += uint32_t(got);
    }
    if (done != size) {
        FreeMemory(code);
        return ERR_UNEXPECTEDEOF;
    }
    project->bytecode = code;
    project->bytecodeSize = size;
    return 0;
}

// Reads the common fields, then the record that belongs to the kind, then the file name. On an
// error, whatever is already attached to the node stays there for ReadPreloadList to free.
int Reader::ReadPreloadNode(vlPreloadNode* node) {
    node->kind = in.U8();
    node->id = in.U32();
    node->nameOffset = in.U32();
    node->nameLength = in.U32();
    node->linkedOffset = in.U32();
    node->linkedSize = in.U32();
    node->value1 = in.I32();
    node->value2 = in.I32();
    node->line = in.I32();
    node->linkFlag = 1;
    std::snprintf(node->containerPath, sizeof(node->containerPath), "%s", Path());
    if (in.eof) return ERR_UNEXPECTEDEOF;
    // A linkedSize of zero skips the check, and the offset is then not looked at.
    if (node->linkedSize != 0 && !InApplet(node->linkedOffset, node->linkedSize)) return ERR_UNEXPECTEDEOF;

    switch (node->kind) {
        case VL_PRELOAD_BGPIC: {
            auto* r = static_cast<vlBGPicPreload*>(AllocMemory(sizeof(vlBGPicPreload), 1));
            if (r == nullptr) return ERR_MEM;
            // Attached before its fields are read, so the caller can free it if a later step
            // fails.
            node->kindRecord = r;
            // The fields below depend on the version; these defaults stand for those that an older
            // applet does not store.
            InitGradientDefaults(&r->gradient);
            if (AtLeast(4, 7)) {
                r->fillStyle = in.U8();
                r->fillColor = in.U32();
                r->gradient.startColor = r->fillColor;
                ReadFill(in, r);
            }
            if (AtLeast(5, 0)) ReadGradient(in, &r->gradient);
            if (AtLeast(5, 3)) ReadScale(in, r);
            break;
        }
        case VL_PRELOAD_BRUSH:
        case VL_PRELOAD_ANIM:
        case VL_PRELOAD_SPRITE: {
            auto* r = static_cast<vlImagePreload*>(AllocMemory(sizeof(vlImagePreload), 1));
            if (r == nullptr) return ERR_MEM;
            node->kindRecord = r;
            // Only brushes store this value, so animations and sprites keep -1.
            r->globalAlpha = -1;
            if (node->kind == VL_PRELOAD_BRUSH) {
                r->width = in.I16();
                r->height = in.I16();
                r->x = in.I16();
                r->y = in.I16();
                r->globalAlpha = in.I16();
                if (AtLeast(5, 0)) r->hardware = in.U8();
                if (AtLeast(5, 3)) ReadScale(in, r);
            } else if (node->kind == VL_PRELOAD_ANIM) {
                if (AtLeast(3, 0)) r->fromDisk = in.U8();
                if (AtLeast(4, 1)) ReadFrameLayout(in, r);
                if (AtLeast(5, 3)) {
                    r->skipLoopFrames = in.U8();
                    r->deinterlace = in.U8();
                }
            } else {
                ReadFrameLayout(in, r);
            }
            break;
        }
        case VL_PRELOAD_BUTTON: {
            auto* r = static_cast<vlButtonPreload*>(AllocMemory(sizeof(vlButtonPreload), 1));
            if (r == nullptr) return ERR_MEM;
            node->kindRecord = r;
            r->x1 = in.I16();
            r->y1 = in.I16();
            r->x2 = in.I16();
            r->y2 = in.I16();
            break;
        }
        case VL_PRELOAD_DISPLAY: {
            auto* d = static_cast<vlDisplayDescription*>(AllocMemory(sizeof(vlDisplayDescription), 1));
            if (d == nullptr) return ERR_MEM;
            node->kindRecord = d;
            // Set first, because the later fields are stored only from certain versions on and
            // would otherwise lack their defaults.
            InitDisplayDescription(d);
            d->bgpicId = in.I32();
            d->x = in.I32();
            d->y = in.I32();
            d->width = in.I32();
            d->height = in.I32();
            d->color = in.U32();
            d->gradient.startColor = d->color;
            d->flags = in.U32();
            d->givenFlags = in.U32();
            d->scaleWidth = in.I32();
            d->scaleHeight = in.I32();
            ReadRegions(in, d->dragRegions, &d->dragRegionCount);
            ReadRegions(in, d->sizeRegions, &d->sizeRegionCount);
            in.Bytes(d->title, sizeof(d->title), in.I16());
            if (AtLeast(4, 7)) {
                d->fillStyle = in.U8();
                ReadFill(in, d);
            }
            if (AtLeast(5, 0)) ReadGradient(in, &d->gradient);
            if (AtLeast(5, 2)) in.Bytes(d->pubScreen, sizeof(d->pubScreen), in.I16());
            if (AtLeast(5, 3)) d->orientation = in.U8();
            break;
        }
        default:
            break;  // no record
    }
    // One check for all the kind's fields, made before the position is saved and moved for the
    // name.
    if (in.eof) return ERR_UNEXPECTEDEOF;

    // The name lies elsewhere in the applet; come back here afterwards.
    if (node->nameLength != 0) {
        // The rest of the list continues from this position, so it is restored even when the name
        // could not be read whole.
        const int64_t here = in.Position();
        const int64_t at = int64_t(AppletOffset) + node->nameOffset;
        if (!InApplet(node->nameOffset, node->nameLength)) return ERR_UNEXPECTEDEOF;
        auto* name = static_cast<char*>(AllocMemory(size_t(node->nameLength) + 1, 0));
        if (name == nullptr) return ERR_MEM;
        FileSeek(in.file, at, VL_SEEK_START);
        const int32_t got = FileRead(in.file, name, int32_t(node->nameLength));
        FileSeek(in.file, here, VL_SEEK_START);
        if (got != int32_t(node->nameLength)) {
            FreeMemory(name);
            return ERR_UNEXPECTEDEOF;
        }
        name[node->nameLength] = '\0';
        node->fileName = name;
    }
    return 0;
}

int Reader::ReadPreloadList() {
    const uint32_t count = in.U32();
    if (in.eof) return ERR_UNEXPECTEDEOF;
    // A new list replaces whatever an earlier section built, the default
    // display node included.
    FreePreloadList(project);
    // The description belonged to the list just freed. With the pointer null, the next display
    // section makes a new default node instead of writing to freed memory.
    display = nullptr;
    lastNode = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        auto* node = static_cast<vlPreloadNode*>(AllocMemory(sizeof(vlPreloadNode), 1));
        if (node == nullptr) return ERR_MEM;
        if (int err = ReadPreloadNode(node)) {
            // The failed node is not in the list yet, so it is freed here. Nodes already appended
            // stay with the project.
            FreeMemory(node->kindRecord);
            FreeMemory(node->fileName);
            FreeMemory(node);
            return err;
        }
        Append(&project->preloadList, &lastNode, node);
    }
    return 0;
}

int Reader::ReadScriptRanges(bool withSourceIds) {
    const uint32_t count = in.U32();
    if (in.eof) return ERR_UNEXPECTEDEOF;
    // Sections 8 and 27 both replace the whole list, so the later one counts. Without stored
    // source ids, every range gets the script's path.
    FreeScriptRanges();
    char fileName[VL_SCRIPTRANGE_NAME_SIZE];
    char sourceId[VL_SCRIPTRANGE_NAME_SIZE];
    for (uint32_t i = 0; i < count; i++) {
        const int32_t first = in.I32();
        const int32_t last = in.I32();
        const int32_t offset = in.I32();
        in.Text(fileName, sizeof(fileName));
        if (withSourceIds) {
            in.Text(sourceId, sizeof(sourceId));
        } else {
            std::snprintf(sourceId, sizeof(sourceId), "%s", Path());
        }
        if (in.eof) return ERR_UNEXPECTEDEOF;
        if (int err = AppendScriptRange(first, last, offset, fileName, sourceId)) return err;
    }
    return 0;
}

// Labels go to the VM one at a time, so those read before a premature end of file stay registered
// even though an error is returned.
int Reader::ReadLabels() {
    const uint32_t count = in.U32();
    char name[VL_PROJECT_PATH_SIZE];
    for (uint32_t i = 0; i < count && !in.eof; i++) {
        const int32_t index = in.I32();
        in.Text(name, sizeof(name));
        if (!in.eof) AddLabel(vm, name, index);
    }
    return in.Status();
}

int Reader::ReadBackfill() {
    vlProjectSettings* p = project;
    // The kind decides how many fields follow. Any kind other than 1 to 4 reads none, and the next
    // byte is taken as a section type.
    p->backfillKind = in.U8();
    switch (p->backfillKind) {
        case 1: p->backfillStartColor = in.I32(); break;
        case 2:
            p->backfillStartColor = in.I32();
            p->backfillEndColor = in.I32();
            break;
        case 3: p->backfillBrushId = in.I32(); break;
        case 4:
            p->backfillBrushId = in.I32();
            p->backfillPictureX = in.I32();
            p->backfillPictureY = in.I32();
            p->backfillStartColor = in.I32();
            p->backfillEndColor = in.I32();
            if (AtLeast(3, 2)) p->backfillScalePicture = in.U8();
            p->backfillBrushFile[0] = '\0';
            break;
        default: break;
    }
    return in.Status();
}

// Records where each linked file's data lies without loading it. The data either follows the entry
// directly or, after kDataElsewhere, lies at a stored offset.
int Reader::ReadLinkedFiles() {
    const uint32_t count = in.U32();
    // Must still be read, or the first name would start four bytes too early.
    in.U32();  // not used
    if (in.eof) return ERR_UNEXPECTEDEOF;
    FreeLinkedFiles(project);
    lastLinked = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        auto* entry = static_cast<vlLinkedFile*>(AllocMemory(sizeof(vlLinkedFile), 1));
        if (entry == nullptr) return ERR_MEM;
        in.Text(entry->name, sizeof(entry->name));
        uint32_t size = in.U32();
        int err = in.Status();
        if (err == 0 && size == kDataElsewhere) {
            size = in.U32();
            entry->offset = in.U32();
            err = in.Status();
            if (err == 0 && !InApplet(entry->offset, size)) err = ERR_UNEXPECTEDEOF;
        } else if (err == 0) {
            // Taken before skipping, while the position is at the first data byte: with
            // AppletOffset 1000 and position 1300 the offset is 300.
            entry->offset = uint32_t(in.Position() - int64_t(AppletOffset));
            err = Skip(size);
        }
        if (err != 0) {
            FreeMemory(entry);
            return err;
        }
        entry->size = size;
        std::snprintf(entry->containerPath, sizeof(entry->containerPath), "%s", Path());
        Append(&project->linkedFiles, &lastLinked, entry);
    }
    return 0;
}

// Reads constants until an empty name ends the section. A type byte of zero means a number
// follows, any other value a text.
int Reader::ReadUserConstants() {
    char name[VL_PROJECT_PATH_SIZE];
    std::string text;
    for (;;) {
        in.Text(name, sizeof(name));
        if (in.eof) return ERR_UNEXPECTEDEOF;
        if (name[0] == '\0') return 0;
        // The entry points into name and text, which the next round overwrites, so each constant
        // is registered before the next is read.
        vlConstantEntry entry[2] = {{name, nullptr, 0}, {nullptr, nullptr, 0}};
        if (in.U8() == 0) {
            entry[0].number = in.F64();
        } else {
            in.Text(text);
            entry[0].text = text.c_str();
        }
        if (in.eof) return ERR_UNEXPECTEDEOF;
        RegisterConstants(vm, entry, 1);
    }
}

// Overwrites what earlier sections stored in these fields; a settings section that comes after
// this one still stores its values.
void Reader::LockSettings() {
    vlProjectSettings* p = project;
    p->displayMode = 0;
    p->displayFlags = 0;
    p->screenWidth = p->screenHeight = p->depth = -1;
    p->scaleWidth = p->scaleHeight = 0;
    p->hideTitleBar = -1;
    p->backfillKind = 0;
    p->backfillStartColor = p->backfillEndColor = p->backfillTransparentColor = -1;
    p->backfillPictureX = p->backfillPictureY = VL_CENTER;
    p->settingsLocked = 1;
}

int Reader::Section(int type) {
    switch (type) {
        case 0: {
            // A section to be passed over, with its own length. Skip turns down a negative length
            // or one that runs past the end of the file.
            const int32_t n = in.I32();
            if (in.eof) return ERR_UNEXPECTEDEOF;
            return Skip(n);
        }
        case 1: return ReadBytecode();
        case 2: return ReadPreloadList();
        case 3: {
            // The declarators are initialised from left to right, so the width is read before the
            // height.
            const int32_t w = in.I16(), h = in.I16();
            return SetDisplay([&](vlDisplayDescription* d) {
                d->width = w;
                d->height = h;
            });
        }
        case 4: in.Bytes(title, sizeof(title), in.I16()); return in.Status();
        case 5: {
            const uint32_t color = in.U32();
            return SetDisplay([&](vlDisplayDescription* d) { d->color = color; });
        }
        case 6: {
            const int32_t x = in.I32(), y = in.I32();
            return SetDisplay([&](vlDisplayDescription* d) {
                d->x = x;
                d->y = y;
            });
        }
        case 7: project->desktopDisplay = 1; return 0;
        case 8: return ReadScriptRanges(false);
        case 9: return ReadLabels();
        case 10: {
            const int major = in.U8(), minor = in.U8();
            if (in.eof) return ERR_UNEXPECTEDEOF;
            // 5.3 is the newest format accepted. An applet marked 5.4 is refused, with "5.4" as
            // the error text.
            if (major > 5 || (major == 5 && minor > 3)) {
                char text[16];
                std::snprintf(text, sizeof(text), "%d.%d", major, minor);
                SetErrorString(text);
                return ERR_APPLETVERSION;
            }
            version = major * 256 + minor;
            return 0;
        }
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: {
            // Types 11 to 15 map to texts 0 to 4.
            char* text = project->infoText[type - 11];
            in.Text(text, VL_INFOTEXT_SIZE);
            if (type == 12 && uint8_t(text[0]) == 0xFF) text[0] = '$';
            return in.Status();
        }
        case 16: project->displayMode = in.U8(); return in.Status();
        case 17: return ReadBackfill();
        case 18: return DisplayFlag(VL_DISPF_BORDERLESS);
        case 19: return DisplayFlag(VL_DISPF_FIXED);
        case 20: return DisplayFlag(VL_DISPF_SIZEABLE);
        case 21: project->hideTitleBar = in.U8(); return in.Status();
        case 22:
            project->screenWidth = in.I16();
            project->screenHeight = in.I16();
            return in.Status();
        case 23: project->depth = in.U8(); return in.Status();
        case 24: return DisplayFlag(VL_DISPF_HIDEPOINTER);
        case 25: return DisplayFlag(VL_DISPF_NOMODESWITCH);
        case 26: return ReadLinkedFiles();
        case 27: return ReadScriptRanges(true);
        case 28: {
            const uint8_t engine = in.U8();
            const int32_t w = in.I32(), h = in.I32();
            const uint8_t smooth = in.U8();
            return SetDisplay([&](vlDisplayDescription* d) {
                // Both scaling flags are marked as given, so choosing one also settles the other.
                // Smoothing is marked only when it is on.
                d->flags |= engine == 0 ? VL_DISPF_AUTOSCALE : VL_DISPF_LAYERSCALE;
                d->scaleWidth = w;
                d->scaleHeight = h;
                d->givenFlags |= VL_DISPF_AUTOSCALE | VL_DISPF_LAYERSCALE;
                if (smooth != 0) {
                    d->flags |= VL_DISPF_SMOOTHSCALE;
                    d->givenFlags |= VL_DISPF_SMOOTHSCALE;
                }
            });
        }
        case 29: LockSettings(); return 0;
        case 30: return DisplayFlag(VL_DISPF_NOHIDE);
        case 31: return ReadUserConstants();
        case 32: {
            const uint32_t flags = in.U32();
            if (in.eof) return ERR_UNEXPECTEDEOF;
            PlatformFlags = flags;
            return 0;
        }
        default: return ERR_UNKNOWNSEC;
    }
}

// Opens path and reads its magic at the applet offset; the file size too.
// 0 when the file holds no more than the magic beyond the offset.
bool ReadMagic(vlFile* file, int64_t* fileSize, char magic[4]) {
    FileSeek(file, 0, VL_SEEK_END);
    *fileSize = FileSeek(file, 0, VL_SEEK_START);
    // Compared in 64 bits. With offset 0, a file of 4 bytes is refused and one of 5 is read.
    if (*fileSize <= int64_t(AppletOffset) + 4) return false;
    FileSeek(file, AppletOffset, VL_SEEK_START);
    const bool ok = FileRead(file, magic, 4) == 4;
    // Leaves the file at the applet's start, not after the magic; LoadApplet seeks past the magic
    // itself.
    FileSeek(file, AppletOffset, VL_SEEK_START);
    return ok;
}

}  // namespace

// Opens the applet, unpacks it if necessary and reads sections up to the bytecode. scriptPath is
// rewritten on the way, first to the full path and then, for a packed applet, to the temporary
// file. Returns 0 or an error code; settings read before a failure stay in the project.
int LoadApplet(vlState* vm, vlPlayerConfig* config, vlProjectSettings* project) {
    char* path = config->scriptPath;
    char full[VL_PROJECT_PATH_SIZE];
    // Made absolute first, because the current directory changes below and a relative path would
    // then no longer find the file.
    GetFullPath(path, full, sizeof(full));
    std::snprintf(path, VL_PROJECT_PATH_SIZE, "%s", full);

    vlFile* probe = FileOpen(path, VL_MODE_READ);
    if (probe == nullptr) {
        SetErrorString(path);
        return ERR_FILEEXIST;
    }
    FileClose(probe);

    // The applet's directory becomes the current directory.
    char directory[VL_PROJECT_PATH_SIZE];
    std::snprintf(directory, sizeof(directory), "%s", path);
    *GetFilePart(directory) = '\0';
    if (directory[0] != '\0') FreeMemory(ChangeDir(directory));

    PrintProgressMessage(GetMessageText(MSG_OPENINGSCRIPT), config->scriptAlias[0] != '\0' ? config->scriptAlias : path,
                         1);

    vlFile* file = FileOpen(path, VL_MODE_READ);
    if (file == nullptr) {
        SetErrorString(path);
        return ERR_READFILE;
    }
    int64_t fileSize = 0;
    char magic[4] = {};
    config->appletFlag = 0;
    if (ReadMagic(file, &fileSize, magic)) {
        if (std::memcmp(magic, kPackedMagic, 4) == 0) {
            char temp[VL_PROJECT_PATH_SIZE];
            MakeTempFileName(temp, sizeof(temp));
            // Listed before it is written, so FreeTempFiles also removes a file left by a failed
            // inflate.
            if (AddTempFile(temp) != 0) {
                FileClose(file);
                return ERR_MEM;
            }
            FileClose(file);
            if (int err = InflateFile(kPackedMagic, path, temp, AppletOffset, nullptr)) return err;
            // From here on the reader works with the unpacked file. Its path goes into the
            // container paths of preload nodes and linked files, so their offsets and the offset
            // of 0 below must refer to this file.
            std::snprintf(path, VL_PROJECT_PATH_SIZE, "%s", temp);
            AppletOffset = 0;
            file = FileOpen(path, VL_MODE_READ);
            if (file == nullptr) {
                SetErrorString(path);
                return ERR_READFILE;
            }
            std::memset(magic, 0, sizeof(magic));
            // Only one layer of packing is undone: if the result does not start with the plain
            // magic, the flag stays 0 and ERR_NOAPPLET follows.
            if (!ReadMagic(file, &fileSize, magic)) std::memset(magic, 0, sizeof(magic));
        }
        config->appletFlag = std::memcmp(magic, kPlainMagic, 4) == 0 ? 1 : 0;
    }
    if (config->appletFlag == 0) {
        SetErrorString(GetDisplayFileName(path));
        FileClose(file);
        return ERR_NOAPPLET;
    }

    // Labels and user constants go into the VM, which may raise; the file
    // is closed on that path too.
    struct Closer {
        vlFile* file;
        ~Closer() { FileClose(file); }
    };
    int result = 0;
    {
        Closer closer{file};
        Reader reader{vm, config, project, In{file}};
        reader.fileSize = fileSize;
        // ReadMagic left the position at the applet's start, so the four magic bytes are stepped
        // over to reach the first section type.
        FileSeek(file, int64_t(AppletOffset) + 4, VL_SEEK_START);
        // The bytecode section ends the loop, so it must come last: anything behind it is reached
        // only through stored offsets. A file that ends before it gives ERR_UNEXPECTEDEOF.
        while (result == 0 && project->bytecode == nullptr) {
            const uint8_t type = reader.in.U8();
            if (reader.in.eof) {
                result = ERR_UNEXPECTEDEOF;
            } else if (type > kLastSection) {
                result = ERR_UNKNOWNSEC;
            } else {
                result = reader.Section(type);
            }
        }
    }
    // Done after a failed read as well, once the file has been closed.
    SetRegistryString(vm, "script", ":none:");
    if (result == 0) PrintDone();
    return result;
}
