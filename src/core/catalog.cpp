#include "core/catalog.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/errors.h"
#include "core/textutil.h"
#include "host/memory.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/locale.h"
#include "platform/platform.h"

namespace {

// Directory names by language number: native, English. The native names are
// Latin-1, the Czech one ISO 8859-2.
constexpr const char* kLanguageDirs[][2] = {
    {"english", "english"},
    {"deutsch", "german"},
    {"nederlands", "dutch"},
    {"italiano", "italian"},
    {"fran\xE7" "ais", "french"},
    {"espa\xF1ol", "spanish"},
    {"portugu\xEAs", "portuguese"},
    {"svenska", "swedish"},
    {"dansk", "danish"},
    {"suomi", "finnish"},
    {"norsk", "norwegian"},
    {"polski", "polish"},
    {"magyar", "hungarian"},
    {"greek", "greek"},
    {"\xC8" "e\xB9" "tina", "czech"},
    {"t\xFCrk\xE7" "e", "turkish"},
    {"hrvatski", "croatian"},
    {"unknown", "unknown"},
};

// Files of at most this size are always text catalogs.
constexpr size_t kSmallestIff = 100;
// Room after the file data: terminators and look-ahead never leave it.
constexpr size_t kPadding = 8;

uint32_t BE32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The STRS entries of an IFF catalog, from offset start to the end of the
// data: an id of -1, or an entry whose header or text does not fit in the
// data, ends them. Calls take(id, text offset, length) for each; returns the
// number of entries.
template <typename Take>
size_t WalkEntries(const unsigned char* data, size_t size, size_t start, Take take) {
    size_t count = 0;
    size_t p = start;
    while (p <= size && size - p >= 8) {
        const int32_t id = int32_t(BE32(data + p));
        if (id == -1) break;
        const size_t length = BE32(data + p + 4);
        const size_t text = p + 8;
        if (length > size - text) break;
        take(id, text, length);
        count++;
        p = text + length + (4 - length % 4) % 4;  // at most size + 3
    }
    return count;
}

// Builds the entry table of an IFF catalog; false when the file is no catalog
// or memory runs out.
bool ParseIff(vlCatalogData* cat, const unsigned char* data, size_t size) {
    if (std::memcmp(data + 8, "CTLGFVER", 8) != 0) return false;
    size_t strs = 16;
    while (strs + 8 <= size && std::memcmp(data + strs, "STRS", 4) != 0) strs += 2;
    if (strs + 8 > size) return false;
    const size_t start = strs + 8;

    size_t textBytes = 0;
    const size_t count = WalkEntries(data, size, start, [&](int32_t, size_t, size_t length) { textBytes += length + 1; });
    cat->entries = static_cast<vlCatalogEntry*>(AllocMemoryArray(count > 0 ? count : 1, sizeof(vlCatalogEntry), 1));
    cat->texts = static_cast<char*>(AllocMemory(textBytes > 0 ? textBytes : 1, 1));
    if (cat->entries == nullptr || cat->texts == nullptr) return false;
    size_t n = 0;
    char* out = cat->texts;
    WalkEntries(data, size, start, [&](int32_t id, size_t text, size_t length) {
        std::memcpy(out, data + text, length);
        out[length] = '\0';
        cat->entries[n++] = {id, out};
        out += length + 1;
    });
    cat->entryCount = n;
    cat->iff = 1;
    return true;
}

// Rewrites the lines of a text catalog in place (see catalog.h); the data
// is followed by at least one free byte for the final terminator.
size_t ProcessText(char* data, size_t size) {
    size_t in = 0, out = 0;
    while (in < size) {
        const char c = data[in++];
        if (c == '\\' && in < size) {
            const char next = data[in++];
            data[out++] = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
        } else if (c == '\r') {
            data[out++] = '\0';
            if (in < size) in++;
        } else if (c == '\n') {
            data[out++] = '\0';
        } else {
            data[out++] = c;
        }
    }
    data[out] = '\0';
    return out;
}

// The directory the running program lies in, or "" when unknown.
std::string ProgramDirectory() {
    char path[1024];
    GetProgramPath(path, sizeof path);
    *GetFilePart(path) = '\0';
    return path;
}

// The PROGDIR: assign when it names another directory than dir.
bool ProgDirDiffers(const std::string& dir) {
    const char* progdir = GetAssignDir("PROGDIR");
    if (progdir == nullptr) return false;
    std::string a = progdir, b = dir;
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return a != b;
}

const vlCatalogHandle* gMessageCatalog = nullptr;

void SayRefused(const std::string& path, const char* why) { SayRefusedOnce("Catalog %s not read: %s\n", path, why); }

const char* MessageLookup(int32_t id, const char* defaultText) {
    return CatalogGetString(gMessageCatalog, id, defaultText);
}

}  // namespace

const char* CatalogLanguageDir(int32_t language, int native) {
    if (language < 0 || size_t(language) >= std::size(kLanguageDirs)) return nullptr;
    return kLanguageDirs[language][native != 0 ? 0 : 1];
}

vlFile* MakeCatalogPath(const char* base, const char* name, int32_t language, int native) {
    const char* dir = CatalogLanguageDir(language, native);
    if (dir == nullptr) return nullptr;
    char path[1024];
    path[0] = '\0';
    if (base != nullptr && !AddPart(path, base, sizeof path)) return nullptr;
    if (!AddPart(path, "Catalogs", sizeof path) || !AddPart(path, dir, sizeof path) ||
        !AddPart(path, name, sizeof path))
        return nullptr;
    std::string where;
    const char* why = nullptr;
    vlFile* file = FileOpenTrusted(path, &where, &why);
    if (why != nullptr) SayRefused(where, why);
    return file;
}

vlCatalogData* LoadCatalogFile(vlFile* file) {
    if (file == nullptr) return nullptr;
    FileSeek(file, 0, VL_SEEK_END);
    const int64_t end = FileSeek(file, 0, VL_SEEK_START);
    size_t size = end > 0 ? size_t(end) : 0;
    size_t bufferSize;
    char* data = nullptr;
    vlCatalogData* cat = nullptr;
    if (vlhost::AddSize(size, kPadding, &bufferSize)) data = static_cast<char*>(AllocMemory(bufferSize, 1));
    if (data != nullptr) cat = static_cast<vlCatalogData*>(AllocMemory(sizeof(vlCatalogData), 1));
    if (cat == nullptr) {
        FreeMemory(data);
        FileClose(file);
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        const size_t want = size - got < size_t(INT32_MAX) ? size - got : size_t(INT32_MAX);
        const int32_t n = FileRead(file, data + got, int32_t(want));
        if (n <= 0) break;
        got += size_t(n);
    }
    FileClose(file);
    size = got;  // a file that shrank meanwhile: what was read

    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (size > kSmallestIff && std::memcmp(bytes, "FORM", 4) == 0) {
        const bool ok = ParseIff(cat, bytes, size);
        FreeMemory(data);  // the texts were copied out
        if (!ok) {
            FreeCatalogData(cat);
            return nullptr;
        }
        return cat;
    }
    cat->fileData = data;
    cat->textLength = ProcessText(data, size);
    return cat;
}

vlCatalogData* ReadCatalogFile(const char* name, int32_t, size_t maxBytes) {
    const int32_t language = QuerySystemLanguage();
    if (language == VL_LANGUAGE_ENGLISH || language == VL_LANGUAGE_NONE) return nullptr;
    const std::string programDir = ProgramDirectory();
    const char* bases[3] = {nullptr, nullptr, nullptr};
    size_t count = 0;
    if (ProgDirDiffers(programDir)) bases[count++] = "PROGDIR:";
    bases[count++] = "";
    if (!programDir.empty()) bases[count++] = programDir.c_str();
    for (size_t i = 0; i < count; i++) {
        for (int native = 0; native <= 1; native++) {
            vlFile* file = MakeCatalogPath(bases[i], name, language, native);
            if (file == nullptr) continue;
            if (uint64_t(file->length) <= maxBytes) return LoadCatalogFile(file);
            char path[1024];
            if (NameFromLockBuf(file->fd + 1, path, sizeof path) == 0) std::snprintf(path, sizeof path, "%s", name);
            SayRefused(path, "it is larger than a catalog can be");
            FileClose(file);
        }
    }
    return nullptr;
}

const char* GetCatalogEntry(const vlCatalogData* data, int32_t id, const char* defaultText) {
    if (data == nullptr) return defaultText;
    if (data->iff) {
        for (size_t i = 0; i < data->entryCount; i++)
            if (data->entries[i].id == id) return data->entries[i].text;
        return defaultText;
    }
    // Line id starts after the id-th terminator; a line that would start at
    // the end of the text does not exist.
    size_t start = 0;
    for (int32_t line = 0; line < id; line++) {
        const void* end = std::memchr(data->fileData + start, '\0', data->textLength - start);
        if (end == nullptr) return defaultText;
        start = size_t(static_cast<const char*>(end) - data->fileData) + 1;
    }
    return start < data->textLength ? data->fileData + start : defaultText;
}

void FreeCatalogData(vlCatalogData* data) {
    if (data == nullptr) return;
    FreeMemory(data->fileData);
    FreeMemory(data->entries);
    FreeMemory(data->texts);
    FreeMemory(data);
}

// ---------------------------------------------------------------------------
// Handles

vlCatalogHandle* CatalogOpen(const char* name, int32_t version, size_t maxBytes) {
    auto* handle = static_cast<vlCatalogHandle*>(AllocMemory(sizeof(vlCatalogHandle), 1));
    if (handle == nullptr) return nullptr;
    // There is no system catalog service to ask first: the own reader
    // serves every catalog.
    vlCatalogData* data = ReadCatalogFile(name, version, maxBytes);
    if (data == nullptr) {
        FreeMemory(handle);
        return nullptr;
    }
    handle->kind = VL_CATALOG_OWN;
    handle->catalog = data;
    return handle;
}

const char* CatalogGetString(const vlCatalogHandle* handle, int32_t id, const char* defaultText) {
    if (handle == nullptr || handle->kind != VL_CATALOG_OWN) return defaultText;
    return GetCatalogEntry(static_cast<const vlCatalogData*>(handle->catalog), id, defaultText);
}

void CatalogClose(vlCatalogHandle* handle) {
    if (handle == nullptr) return;
    if (gMessageCatalog == handle) UseCatalogForMessages(nullptr);
    if (handle->kind == VL_CATALOG_OWN) FreeCatalogData(static_cast<vlCatalogData*>(handle->catalog));
    FreeMemory(handle);
}

void UseCatalogForMessages(const vlCatalogHandle* catalog) {
    gMessageCatalog = catalog;
    SetCatalogLookup(catalog != nullptr ? MessageLookup : nullptr);
}
