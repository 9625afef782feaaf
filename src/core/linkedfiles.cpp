// Linked files, chunk names, the link database and file references.

#include "core/linkedfiles.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/fields.h"
#include "core/textutil.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Builds and reads ":::chunk" names, strings that describe a slice of a container file or of
// memory by offset, size, display name and container path. The project's linked-file list, filled
// name by name or from a database text, is searched to turn a requested name into such a string; a
// name without a match comes back unchanged. Resolved names share LinkedNameBuffer and chunk
// display names share DisplayNameBuffer, so a result lasts only until the next call that writes
// the same buffer. File references wrap either a path lock or a chunk name behind one set of
// calls.
uint32_t AppletOffset = 0;
int AppletAppended = 0;
char DisplayNameBuffer[VL_DISPLAYNAME_SIZE];

namespace {

constexpr char kChunkPrefix[] = ":::chunk";
// The array's size counts the terminator, which must not take part in the prefix comparison.
constexpr size_t kChunkPrefixLength = sizeof(kChunkPrefix) - 1;
constexpr char kFontPrefix[] = "::font:";
constexpr size_t kFontPrefixLength = sizeof(kFontPrefix) - 1;

bool IsChunkName(const char* name) { return std::strncmp(name, kChunkPrefix, kChunkPrefixLength) == 0; }
bool IsFontEntry(const char* name) { return Strnicmp(name, kFontPrefix, kFontPrefixLength) == 0; }

// Copies at most size - 1 bytes and terminates.
void CopyCut(char* out, size_t size, const char* text, size_t length) {
    // size must be at least 1, as size - 1 would wrap for 0. text needs no terminator, so a slice
    // of a longer string can be passed.
    if (length > size - 1) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

// The display name inside a ":::chunk" name: the text between the first "*"
// and the next "/" (empty when there is no "*").
void ChunkDisplayName(const char* name, char* out, size_t size) {
    const char* star = std::strchr(name, '*');
    if (star == nullptr) {
        out[0] = '\0';
        return;
    }
    // Searching from behind the "*" makes ":::chunk10:20*a.png/data/app" give "a.png"; slashes in
    // the container path come later and play no part. Without a "/" the rest of the name is taken.
    const char* end = std::strchr(star + 1, '/');
    CopyCut(out, size, star + 1, end != nullptr ? size_t(end - star - 1) : std::strlen(star + 1));
}

// The file part of a plain name.
const char* PlainFilePart(const char* name) {
    // A single character is returned whole, so "/" does not turn into an empty name.
    if (std::strlen(name) < 2) return name;
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    const char* last = slash > backslash ? slash : backslash;
    // A separator takes precedence over a colon: "gfx:sub/a.png" is cut after the "/", while
    // "gfx:a.png" is cut after the ":". Both give "a.png".
    if (last != nullptr) return last + 1;
    if (const char* colon = std::strchr(name, ':')) return colon + 1;
    return name;
}

bool EndsWithNoCase(const char* text, size_t length, const char* ending) {
    const size_t n = std::strlen(ending);
    // The length test comes first because text + length - n would otherwise point before the
    // start. The explicit length lets AppendLinkedName pass a slice of the database text.
    return length >= n && Strnicmp(text + length - n, ending, n) == 0;
}

// Case-insensitive equality with "\" taken as "/".
bool SameDataName(const char* a, const char* b) {
    for (;; a++, b++) {
        const char ca = *a == '\\' ? '/' : *a;
        const char cb = *b == '\\' ? '/' : *b;
        // When one name is shorter, its terminator differs from the other's character and ends the
        // loop here, so neither string is read past its end.
        if (ToUpperLatin1(uint8_t(ca)) != ToUpperLatin1(uint8_t(cb))) return false;
        if (ca == '\0') return true;
    }
}

// Reads a decimal number; false when there is no digit or it overflows.
bool ParseNumber(const char*& p, int64_t* value) {
    int64_t v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        // Tested before the multiplication, since signed overflow is undefined. On overflow p
        // stays on the digit that did not fit and *value is untouched; without any digit *value
        // becomes 0.
        if (v > (INT64_MAX - (*p - '0')) / 10) return false;
        v = v * 10 + (*p - '0');
        p++;
    }
    *value = v;
    return p != start;
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunk names

int MakeChunkFileName(const char* name, char* out, size_t size, int64_t base, uint64_t chunkSize, uint64_t offset,
                      const char* container, uint64_t memoryToken) {
    if (size == 0) return 0;
    char display[VL_DISPLAYNAME_SIZE];
    // A name that already is a chunk name is not nested: only its display name is carried into the
    // new one.
    if (IsChunkName(name)) {
        ChunkDisplayName(name, display, sizeof(display));
    } else {
        const char* part = PlainFilePart(name);
        CopyCut(display, sizeof(display), part, std::strlen(part));
    }
    int n;
    if (base == -1) {
        // Base -1 selects the memory form, marked by "S": the offset is written as given, and the
        // token in hexadecimal takes the place of the container path.
        n = std::snprintf(out, size, ":::chunkS%" PRIu64 ":%" PRIu64 "*%s/%" PRIx64, offset, chunkSize, display,
                          memoryToken);
    } else {
        // Base 1000, offset 500 and size 2048 for "gfx/a.png" in "app.bin" give
        // ":::chunk1500:2048*a.png/app.bin".
        n = std::snprintf(out, size, ":::chunk%" PRIu64 ":%" PRIu64 "*%s/%s", uint64_t(base) + offset, chunkSize,
                          display, container != nullptr ? container : "");
    }
    // snprintf returns the length it needed, so a value of size or more means the text was cut. A
    // cut container path would name a different file, hence the output is emptied instead.
    if (n < 0 || size_t(n) >= size) {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

const char* GetDisplayFileName(const char* name) {
    if (IsChunkName(name)) {
        ChunkDisplayName(name, DisplayNameBuffer, sizeof(DisplayNameBuffer));
        return DisplayNameBuffer;
    }
    return PlainFilePart(name);
}

int ParseChunkName(const char* name, char* path, size_t pathSize, int64_t* offset, int64_t* chunkSize) {
    const char* text = name;
    // A plain name keeps -1 for both values, which sets it apart from a chunk, where neither is
    // negative.
    int64_t first = -1, length = -1;
    if (IsChunkName(name)) {
        const char* p = name + kChunkPrefixLength;
        const bool memory = *p == 'S';
        if (memory) p++;
        if (!ParseNumber(p, &first)) first = 0;
        // The number after "S" is parsed only to move p on to the ":"; a memory chunk reports
        // offset 0.
        if (memory) first = 0;
        if (*p == ':') {
            p++;
            if (!ParseNumber(p, &length)) length = 0;
        } else {
            length = 0;
        }
        // The first "/" behind the numbers ends the display name. Everything after it, further
        // slashes included, is the container path or the memory token.
        const char* slash = std::strchr(p, '/');
        text = slash != nullptr ? slash + 1 : "";
    }
    *offset = first;
    *chunkSize = length;
    const size_t n = std::strlen(text);
    // Offset and size are already stored when the path does not fit; path itself is then left
    // unwritten.
    if (n + 1 > pathSize) return 0;
    std::memcpy(path, text, n + 1);
    return 1;
}

// ---------------------------------------------------------------------------
// Resolving

const char* ResolveLinkedFile(vlState* vm, const char* name, int fontMode, int* linked) {
    if (linked != nullptr) *linked = 0;
    const vlProjectSettings* project = GetAppletRecord(vm);
    if (project == nullptr || project->linkedFiles == nullptr || name == nullptr || LinkedNameBuffer == nullptr)
        return name;

    // In font mode TrueType and OpenType files are data files; a ".font"
    // ending is not part of a font's name.
    char fontName[VL_PROJECT_PATH_SIZE];
    size_t length = std::strlen(name);
    const char* wanted = name;
    if (fontMode != 0) {
        // Clearing fontMode sends these names through the data-file comparison below and also
        // keeps *linked at 0 when they match.
        if (EndsWithNoCase(name, length, ".ttf") || EndsWithNoCase(name, length, ".otf")) {
            fontMode = 0;
        } else if (EndsWithNoCase(name, length, ".font")) {
            CopyCut(fontName, sizeof(fontName), name, length - 5);
            wanted = fontName;
        }
    }

    const vlLinkedFile* match = nullptr;
    for (const vlLinkedFile* f = project->linkedFiles; f != nullptr && match == nullptr; f = f->next) {
        const bool font = IsFontEntry(f->name);
        if (fontMode == 0) {
            // Font entries are skipped here, so a data request cannot pick up a font; the
            // separators "\" and "/" count as equal for data names only.
            if (!font && SameDataName(wanted, f->name)) match = f;
        } else if (font && Stricmp(f->name + kFontPrefixLength, wanted) == 0) {
            match = f;
        }
    }
    if (match == nullptr) return name;

    const char* container = match->containerPath;
    // An entry without a container of its own is taken to lie in the script file named by the
    // command-line configuration.
    if (container[0] == '\0') {
        const vlPlayerConfig* config = GetClargsRecord(vm);
        container = config != nullptr ? config->scriptPath : "";
    }
    const char* entryName = fontMode != 0 ? match->name + kFontPrefixLength : match->name;
    // AppletOffset is added to the entry's offset: 200 with an AppletOffset of 5000 gives
    // ":::chunk5200:". If the result does not fit the buffer, the requested name is returned with
    // *linked still 0.
    if (!MakeChunkFileName(entryName, LinkedNameBuffer, VL_LINKEDNAME_SIZE, int64_t(match->offset),
                           match->size, AppletOffset, container))
        return name;
    if (linked != nullptr) *linked = fontMode != 0 ? 1 : 0;
    return LinkedNameBuffer;
}

const char* ResolveFileArg(vlState* vm, int index, int fontMode, int* linked) {
    return ResolveLinkedFile(vm, CheckString(vm, index, nullptr), fontMode, linked);
}

int GetTableFileField(vlState* vm, int tableIndex, const char* key, int fontMode, int* linked, char** name,
                      size_t* length, int* present) {
    if (linked != nullptr) *linked = 0;
    vmPushString(vm, key);
    // The pushed key moves relative indices by one, so the caller's -1 is -2 by now. Positive
    // indices and pseudo-indices, from VL_REGISTRYINDEX down, stay as they are.
    vmGetTable(vm, tableIndex < 0 && tableIndex > VL_REGISTRYINDEX ? tableIndex - 1 : tableIndex);
    if (vmType(vm, -1) == VL_TNIL) {
        vmSetTop(vm, -2);
        return 0;
    }
    const char* text = CheckTableString(vm, -1, nullptr, key);
    // Only font mode resolves the name here; otherwise the field's text is passed on as written.
    if (fontMode != 0) text = ResolveLinkedFile(vm, text, fontMode, linked);
    const size_t n = std::strlen(text);
    // The copy is made before the value is popped and frees the result from LinkedNameBuffer,
    // which the next resolve overwrites. The caller owns it.
    auto* copy = static_cast<char*>(AllocMemory(n + 1, 0));
    if (copy == nullptr) {
        vmSetTop(vm, -2);
        return 0;
    }
    std::memcpy(copy, text, n + 1);
    vmSetTop(vm, -2);
    *name = copy;
    if (length != nullptr) *length = n;
    if (present != nullptr) *present = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// The linked-file list

namespace {

// The append step shared by AddLinkedFileName and the database reader.
int AppendLinkedName(vlProjectSettings* project, const char* name, size_t length, int fonts, const char* sourcePath) {
    char wanted[VL_PROJECT_PATH_SIZE];
    // Dropping ".font" matches what ResolveLinkedFile does to a requested name, and makes "Title"
    // and "Title.font" the same entry.
    if (fonts != 0 && length >= 5 && EndsWithNoCase(name, length, ".font")) length -= 5;
    CopyCut(wanted, sizeof(wanted), name, length);

    vlLinkedFile** link = &project->linkedFiles;
    for (; *link != nullptr; link = &(*link)->next) {
        const char* existing = (*link)->name;
        if (fonts != 0) {
            // Compared behind the prefix, so a font and a data file of the same name can both be
            // listed. A duplicate counts as success and leaves the list unchanged.
            if (IsFontEntry(existing) && Stricmp(existing + kFontPrefixLength, wanted) == 0) return 0;
        } else if (Stricmp(existing, wanted) == 0) {
            return 0;
        }
    }
    // link now addresses the null link at the end. The entry is hooked in there only after it has
    // been filled, which keeps the list in order of addition.
    auto* entry = static_cast<vlLinkedFile*>(AllocMemory(sizeof(vlLinkedFile), 1));
    if (entry == nullptr) return ERR_MEM;
    if (fonts != 0) {
        std::snprintf(entry->name, sizeof(entry->name), "%s%s", kFontPrefix, wanted);
    } else {
        std::memcpy(entry->name, wanted, std::strlen(wanted) + 1);
    }
    if (sourcePath != nullptr) CopyCut(entry->sourcePath, sizeof(entry->sourcePath), sourcePath, std::strlen(sourcePath));
    *link = entry;
    return 0;
}

}  // namespace

int AddLinkedFileName(vlProjectSettings* project, const char* name, int fonts, const char* sourcePath) {
    return AppendLinkedName(project, name, std::strlen(name), fonts, sourcePath);
}

void FreeLinkedFiles(vlProjectSettings* project) {
    while (project->linkedFiles != nullptr) {
        // Read before the node is freed, as its link is gone afterwards.
        vlLinkedFile* next = project->linkedFiles->next;
        FreeMemory(project->linkedFiles);
        project->linkedFiles = next;
    }
}

int ReadLinkDatabase(vlProjectSettings* project, const char* path, int fonts) {
    vlFile* file = FileOpen(path, VL_MODE_READ);
    if (file == nullptr) {
        SetErrorString(path);
        return ERR_READFILE;
    }
    FileSeek(file, 0, VL_SEEK_END);
    // FileSeek hands back the position held before the move, so this second seek yields the file's
    // size and rewinds in one step.
    const int64_t size = FileSeek(file, 0, VL_SEEK_START);
    if (size <= 0) {
        FileClose(file);
        return 0;
    }
    // FileRead takes a 32-bit length, which limits the database to INT32_MAX bytes.
    if (uint64_t(size) >= SIZE_MAX || size > INT32_MAX) {
        FileClose(file);
        return ERR_MEM;
    }
    auto* text = static_cast<char*>(AllocMemory(size_t(size) + 1, 0));
    if (text == nullptr) {
        FileClose(file);
        return ERR_MEM;
    }
    const int32_t got = FileRead(file, text, int32_t(size));
    FileClose(file);
    // A short read ends the parsing at the bytes that arrived, not at the size measured above.
    const size_t end = got > 0 ? size_t(got) : 0;
    text[end] = '\0';

    int result = 0;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (result == 0) {
        while (i < end && (blank(text[i]) || text[i] == '\r' || text[i] == '\n')) i++;
        if (i >= end) break;
        size_t start, stop;
        if (text[i] == '"') {
            start = ++i;
            while (i < end && text[i] != '"' && text[i] != '\r' && text[i] != '\n') i++;
            // A quoted name must close on its own line. Quotes allow blanks: "my file.png" in
            // quotes is one name, while without them the blank ends the name and the rest is a
            // syntax error.
            if (i >= end || text[i] != '"') {
                result = ERR_LFSYNTAX;
                break;
            }
            stop = i++;
        } else {
            start = i;
            while (i < end && !blank(text[i]) && text[i] != '\r' && text[i] != '\n') i++;
            stop = i;
        }
        while (i < end && blank(text[i])) i++;
        if (i < end && text[i] == '\r') i++;
        // After a name only blanks, an optional "\r" and the line end may follow. The "\n" itself
        // is left for the skipping loop at the top, which also passes over empty lines.
        if (i < end && text[i] != '\n') {
            result = ERR_LFSYNTAX;
            break;
        }
        // The slice is not terminated, hence the explicit length. Names added before a later error
        // stay in the list.
        result = AppendLinkedName(project, text + start, stop - start, fonts, nullptr);
    }
    FreeMemory(text);
    return result;
}

void SetScriptRegistry(vlState* vm, const char* name, int32_t line) {
    SetRegistryNumber(vm, "beginline", line);
    SetRegistryString(vm, "script", name);
}

// A colon anywhere counts, so chunk names are absolute too and need no directory put in front.
bool IsAbsolutePath(const char* path) { return std::strchr(path, ':') != nullptr; }

// ---------------------------------------------------------------------------
// File references

vlFileRef* OpenFileRef(const char* name, int32_t lockMode) {
    // Relies on the record starting out zeroed: a chunk reference never assigns lock, and the
    // other functions take lock 0 to mean that name holds a chunk name.
    auto* ref = static_cast<vlFileRef*>(AllocMemory(sizeof(vlFileRef), 1));
    if (ref == nullptr) return nullptr;
    if (IsChunkName(name)) {
        // A name that is too long is refused, since cutting it would lose part of the container
        // path.
        if (std::strlen(name) >= sizeof(ref->name)) {
            FreeMemory(ref);
            return nullptr;
        }
        std::strcpy(ref->name, name);
        return ref;
    }
    ref->lock = LockPath(name, lockMode);
    if (ref->lock == 0) {
        FreeMemory(ref);
        return nullptr;
    }
    return ref;
}

void CloseFileRef(vlFileRef* ref) {
    if (ref == nullptr) return;
    if (ref->lock != 0) UnLockPath(ref->lock);
    FreeMemory(ref);
}

int ExamineFileRef(vlFileRef* ref, vlFileInfo* info) {
    // A real path is examined through its lock; what follows derives the answer from the chunk
    // name alone, without opening the container.
    if (ref->lock != 0) return ExaminePath(ref->lock, info);
    std::memset(info, 0, sizeof(*info));
    // The size is the number after the first ":" that follows ":::chunk".
    const char* colon = std::strchr(ref->name + kChunkPrefixLength, ':');
    int64_t size = 0;
    if (colon != nullptr) {
        // In ":::chunk1500:2048*a.png/app.bin" this colon is the one after 1500, so the size read
        // is 2048. A missing or overflowing number gives 0.
        const char* p = colon + 1;
        if (!ParseNumber(p, &size)) size = 0;
    }
    info->directory = 0;
    info->size = size;
    info->attributes = FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_DELETE_USR | FILEATTR_EXECUTE_USR;
    // The chunk name carries no date, so every chunk reports the same fixed one.
    const vlDateTime date{0, 0, 0, 16, 8, 1982};
    SetFileDateText(&date, &info->date);
    return 0;
}

int FileRefDirOp(vlFileRef* ref, vlFileInfoBlock** block) {
    if (ref->lock != 0) return ExamineLock(ref->lock, block);
    *block = nullptr;
    SetErrorString(ref->name);
    return ERR_NOTADIR;
}

int ReadFileRef(vlFileRef* ref, vlFileInfoBlock* block, const char** name, int32_t* directory, vlFileInfo* info) {
    // A chunk has no entries to list, and FileRefDirOp gives it a null block, so both cases end
    // the listing at once.
    if (ref->lock == 0 || block == nullptr) return 0;
    return NextDirEntry(ref->lock, block, name, directory, info);
}

int NameFromFileRef(vlFileRef* ref, char* buffer, size_t size) {
    if (ref->lock != 0) return NameFromLockBuf(ref->lock, buffer, size);
    // A chunk has no lock to take a directory from, so a temporary one supplies the leading path.
    // It is released before the result is tested, which covers the failure case as well.
    const vlLock here = LockPath("", 0);
    if (here == 0) return 0;
    const int ok = NameFromLockBuf(here, buffer, size);
    UnLockPath(here);
    if (!ok) return 0;
    char display[VL_DISPLAYNAME_SIZE];
    ChunkDisplayName(ref->name, display, sizeof(display));
    // The display name is appended as the file part; a chunk name without one still yields a
    // complete path ending in "unknown".
    return AddPart(buffer, display[0] != '\0' ? display : "unknown", size);
}
