/*
 * Builds a list of the fonts found in folders and in the system's font configuration, and finds
 * font files in it by full name or by family, weight and slant. ScanFile chooses a reader by the
 * file's ending, the reader works out family and style, and AddAvailableFont appends an entry
 * unless its name is taken, so the order of scanning decides which of two equal names wins.
 * FindFontFile scans when the list is empty and copies a face of a collection into a temporary
 * file. The list, its tail pointer, the temporary path and the alias flag are shared state without
 * locking.
 */
#include "text/fontscan.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/linkedfiles.h"
#include "core/textutil.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "text/fclookup.h"
#include "text/font.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

vlAvailableFont* AvailableFontList = nullptr;

namespace {

// Tail of AvailableFontList, null when the list is empty. The two must change together, or a new
// node would be linked to one already freed.
vlAvailableFont* gLastFont = nullptr;

constexpr size_t kNameSize = 512;  // a family or style name and its terminator

const vlStyleWord kStyleWords[] = {
    {"Thin", 0, FONTWEIGHT_THIN},
    {"Extralight", 0, FONTWEIGHT_EXTRALIGHT}, {"Extra-light", 0, FONTWEIGHT_EXTRALIGHT},
    {"Ultralight", 0, FONTWEIGHT_EXTRALIGHT}, {"Ultra-light", 0, FONTWEIGHT_EXTRALIGHT},
    {"Light", 0, FONTWEIGHT_LIGHT},
    {"Book", 0, FONTWEIGHT_BOOK},
    {"Normal", 0, FONTWEIGHT_REGULAR}, {"Regular", 0, FONTWEIGHT_REGULAR},
    {"Medium", 0, FONTWEIGHT_MEDIUM},
    {"Semibold", 0, FONTWEIGHT_DEMIBOLD}, {"Semi-bold", 0, FONTWEIGHT_DEMIBOLD}, {"Semi", 0, FONTWEIGHT_DEMIBOLD},
    {"Demibold", 0, FONTWEIGHT_DEMIBOLD}, {"Demi-bold", 0, FONTWEIGHT_DEMIBOLD}, {"Demi", 0, FONTWEIGHT_DEMIBOLD},
    {"Bold", 0, FONTWEIGHT_BOLD},
    {"Extrabold", 0, FONTWEIGHT_EXTRABOLD}, {"Extra-bold", 0, FONTWEIGHT_EXTRABOLD},
    {"Ultrabold", 0, FONTWEIGHT_EXTRABOLD}, {"Ultra-bold", 0, FONTWEIGHT_EXTRABOLD},
    {"Heavy", 0, FONTWEIGHT_BLACK}, {"Black", 0, FONTWEIGHT_BLACK},
    {"Extrablack", 0, FONTWEIGHT_EXTRABLACK}, {"Extra-black", 0, FONTWEIGHT_EXTRABLACK},
    {"Ultrablack", 0, FONTWEIGHT_EXTRABLACK}, {"Ultra-black", 0, FONTWEIGHT_EXTRABLACK},
    {"Roman", 1, FONTSLANT_ROMAN},
    {"Italic", 1, FONTSLANT_ITALIC},
    {"Oblique", 1, FONTSLANT_OBLIQUE},
};

// The temporary file of the last collection face looked up.
char gTempPath[VL_FONTNAME_SIZE];

bool IsNameTag(const uint8_t* tag) {
    const char name[4] = {'n', 'a', 'm', 'e'};
    for (int i = 0; i < 4; i++)
        if (CaseToLower[tag[i]] != uint8_t(name[i])) return false;
    return true;
}

// Platform 1 with language 0, platform 3 with an English language, any
// other platform with any language.
bool UsedLanguage(uint32_t platform, uint32_t language) {
    if (platform == 1) return language == 0;
    if (platform != 3) return true;
    for (uint32_t english : {0x0409u, 0x0809u, 0x0C09u, 0x1009u, 0x1409u, 0x1809u, 0x1C09u, 0x4009u})
        if (language == english) return true;
    return false;
}

// Lists a face under its full name and, for a regular style, under the bare family name too. The
// second entry has an empty style and so the default weight: a family whose style is "Book" is
// then found both with the book weight and with the regular one.
void AddOutlineFace(const char* path, const char* family, const char* style, int64_t windowOffset,
                    int64_t windowLength, int64_t faceOffset, int noAlias) {
    AddAvailableFont(path, family, style, 0, windowOffset, windowLength, faceOffset, nullptr, 0);
    if (noAlias == 0 && IsRegularStyleName(style))
        AddAvailableFont(path, family, "", 0, windowOffset, windowLength, faceOffset, nullptr, 0);
}

void ScanContentsFile(vlFontFile& f, const char* path, const char* fileName) {
    uint32_t id = 0, count = 0;
    if (!f.U16(0, &id)) return;
    uint8_t sizes[256];
    int32_t sizeCount = 0;
    if (id == 0x0F00 || id == 0x0F02) {
        if (!f.U16(2, &count)) return;
        // Entries are 260 bytes each from offset 4 with the size at byte 256, so the size of entry
        // 1 is read at 4 + 260 + 256 = 520. An entry that is not wholly inside the file ends the
        // loop, and the sizes read before it are kept.
        for (uint32_t i = 0; i < count; i++) {
            uint32_t ySize = 0;
            if (!f.U16(4 + int64_t(i) * 260 + 256, &ySize) || !f.Inside(4 + int64_t(i) * 260, 260)) break;
            const uint8_t size = uint8_t(ySize);
            // Sizes are single bytes stored without repeats, so there are at most 256 of them and
            // the array is large enough whatever count says.
            if (std::find(sizes, sizes + sizeCount, size) == sizes + sizeCount) sizes[sizeCount++] = size;
        }
    } else if (id != 0x0F03) {
        return;
    }
    char family[VL_FONTNAME_SIZE];
    CopyText(family, sizeof family, fileName);
    // ScanFile comes here only for names ending in ".font", so there are at least five characters
    // to cut.
    family[std::strlen(family) - 5] = '\0';  // the name ends in ".font"
    AddAvailableFont(path, family, "", id != 0x0F03 ? 1 : 0, 0, 0, 0, sizes, sizeCount);
}

// A resource fork stored as a file: length-prefixed resources from offset
// 256; every one whose names read is a face.
void ScanResourceFork(vlFontFile& f, const char* path, int noAlias) {
    char family[kNameSize], style[kNameSize];
    int64_t at = 256;
    uint32_t length = 0;
    while (f.U32(at, &length)) {
        const int64_t start = at + 4;
        // A length that runs past the end of the file stops the walk; faces found before it stay
        // in the list.
        if (!f.Inside(start, length)) break;
        // Table offsets count from the start of the resource here, so start is passed as the base
        // as well. The window recorded with the face tells a reader where the font lies in the
        // fork.
        if (ReadSFNTNames(f, start, start, family, style))
            AddOutlineFace(path, family, style, start, length, 0, noAlias);
        at = start + length;  // always forward: at grows by at least 4
    }
}

void ScanCollection(vlFontFile& f, const char* path, int noAlias) {
    uint8_t header[12];
    if (!f.Read(0, header, sizeof header) || std::memcmp(header, "ttcf", 4) != 0) return;
    const uint32_t faces = BE32(header + 8);
    // The whole offset table has to fit before the loop starts, so an absurd face count ends here
    // and not after billions of failed reads.
    if (!f.Inside(12, uint64_t(faces) * 4)) return;
    char family[kNameSize], style[kNameSize];
    for (uint32_t i = 0; i < faces; i++) {
        uint32_t offset = 0;
        // FindFontFile takes a faceOffset of 0 to mean a font that is not in a collection, so a
        // face at 0 could not be told apart.
        if (!f.U32(12 + int64_t(i) * 4, &offset) || offset == 0) continue;
        // In a collection the table offsets count from the start of the file, not of the face,
        // hence the base of 0.
        if (ReadSFNTNames(f, offset, 0, family, style)) AddOutlineFace(path, family, style, 0, 0, offset, noAlias);
    }
}

// Carries noAlias to ScanSystemFile, which has no parameter for it. ScanAvailableFonts sets it
// before the callbacks start.
int gScanNoAlias = 0;
void ScanSystemFile(const char* path, void*) {
    const char* slash = std::strrchr(path, '/');
    ScanFontFile(path, slash != nullptr ? slash + 1 : path, gScanNoAlias);
}

// Copies count bytes from one file to the other.
bool CopyBytes(vlFontFile& from, int64_t at, uint64_t count, vlFile* to) {
    uint8_t buffer[65536];
    while (count > 0) {
        const size_t piece = size_t(std::min<uint64_t>(count, sizeof buffer));
        if (!from.Read(at, buffer, piece) || FileWrite(to, buffer, int32_t(piece)) != int32_t(piece)) return false;
        at += int64_t(piece);
        count -= piece;
    }
    return true;
}

// Writes face (its table directory at faceOffset) of a collection as a
// font file of its own: the directory, then each table in directory order,
// with the directory's offsets set to where the tables went.
bool ExtractFace(const char* collection, int64_t faceOffset, const char* target) {
    vlFontFile from(collection);
    uint32_t tables = 0;
    if (!from.U16(faceOffset + 4, &tables)) return false;
    // tables is a 16-bit number, so the directory takes at most 12 + 65535 * 16 = 1048572 bytes,
    // which fits the int32_t casts below.
    const size_t directorySize = 12 + size_t(tables) * 16;
    auto* directory = static_cast<uint8_t*>(AllocMemory(directorySize, 0));
    vlFile* to = FileOpen(target, VL_MODE_WRITE);
    // This first copy of the directory still has the old offsets. It takes up the space at the
    // front so that the tables can be written behind it in one pass.
    bool ok = directory != nullptr && to != nullptr && from.Read(faceOffset, directory, directorySize) &&
              FileWrite(to, directory, int32_t(directorySize)) == int32_t(directorySize);
    uint64_t written = directorySize;
    for (uint32_t i = 0; ok && i < tables; i++) {
        uint8_t* entry = directory + 12 + size_t(i) * 16;
        const uint32_t offset = BE32(entry + 8), length = BE32(entry + 12);
        // With 10 tables the directory takes 172 bytes, so the first table goes to offset 172 and,
        // if it is 54 bytes long, the second to 226. The sum is kept in 64 bits and must stay
        // within the 32 bits that a directory offset can hold.
        ok = written + length <= UINT32_MAX && from.Inside(offset, length) && CopyBytes(from, offset, length, to);
        PutBE32(entry + 8, uint32_t(written));
        written += length;
    }
    if (ok) {
        // Now that the new offsets are known, the directory is written again over the first copy.
        // Its size has not changed, so no table is touched.
        FileSeek(to, 0, VL_SEEK_START);
        ok = to->position == 0 && FileWrite(to, directory, int32_t(directorySize)) == int32_t(directorySize);
    }
    // A FileClose result of 0 counts as failure, and the target is closed whether or not the
    // copying worked. Removing a failed target is left to the caller.
    if (to != nullptr && FileClose(to) == 0) ok = false;
    FreeMemory(directory);
    return ok;
}

}  // namespace

const vlStyleWord* FindStyleWord(const char* word, size_t length) {
    for (const vlStyleWord& w : kStyleWords) {
        // The equal length makes this a whole-word match: "Bold" does not match the start of
        // "Bolder". The result points into the static table and must not be freed.
        if (std::strlen(w.word) == length && Strnicmp(w.word, word, length) == 0) return &w;
    }
    return nullptr;
}

int IsRegularStyleName(const char* style) {
    for (const char* regular : {"regular", "plain", "normal", "book", "roman"})
        if (Stricmp(style, regular) == 0) return 1;
    return 0;
}

// Finds the name table through the face's directory and picks family (id 1) and style (id 2) from
// it. base is added to the table's offset, while faceStart locates the directory itself. Both
// buffers must hold kNameSize bytes. A result of 1 means the table was found and its header read;
// either name may still be empty.
int ReadSFNTNames(vlFontFile& f, int64_t faceStart, int64_t base, char* family, char* style) {
    family[0] = style[0] = '\0';
    uint8_t header[12];
    if (!f.Read(faceStart, header, sizeof header)) return 0;
    const uint32_t version = BE32(header);
    if (version != 0x00010000 && version != 0x4F54544F && version != 0x74727565) return 0;  // "OTTO", "true"
    const uint32_t tables = BE16(header + 4);
    int64_t table = -1;
    for (uint32_t i = 0; i < tables && table < 0; i++) {
        uint8_t entry[16];
        // Directory entries are 16 bytes each behind the 12-byte header, so entry 2 lies at
        // faceStart + 12 + 32. The loop ends at the first match, as table is then no longer
        // negative.
        if (!f.Read(faceStart + 12 + int64_t(i) * 16, entry, sizeof entry)) return 0;
        if (IsNameTag(entry)) table = int64_t{BE32(entry + 8)} + base;
    }
    uint8_t head[6];
    if (table < 0 || !f.Read(table, head, sizeof head)) return 0;
    const uint32_t records = BE16(head + 2);
    // The strings lie in a storage area whose start is given relative to the name table, and each
    // record's own offset counts from there.
    const int64_t storage = table + BE16(head + 4);
    for (uint32_t i = 0; i < records; i++) {
        uint8_t r[12];
        if (!f.Read(table + 6 + int64_t(i) * 12, r, sizeof r)) break;
        const uint32_t platform = BE16(r), language = BE16(r + 4), id = BE16(r + 6), length = BE16(r + 8);
        if ((id != 1 && id != 2) || !UsedLanguage(platform, language)) continue;
        // A name too long for the buffers turns the whole face down instead of being cut. At 511
        // bytes there is still room for the terminator.
        if (length > kNameSize - 1) return 0;
        char text[kNameSize];
        if (!f.Read(storage + BE16(r + 10), text, length)) continue;
        // Dropping the zero bytes makes plain text of the big-endian UTF-16
        // form of an ASCII name.
        char* out = id == 1 ? family : style;
        size_t n = 0;
        for (uint32_t j = 0; j < length; j++)
            if (text[j] != '\0') out[n++] = text[j];
        out[n] = '\0';
        // Until both names are filled, a later record with the same id replaces the earlier one;
        // once they are, the remaining records are not read.
        if (family[0] != '\0' && style[0] != '\0') break;
    }
    return 1;
}

void AddAvailableFont(const char* path, const char* family, const char* style, int32_t bitmap,
                      int64_t windowOffset, int64_t windowLength, int64_t faceOffset, const uint8_t* sizes,
                      int32_t sizeCount) {
    char name[2 * kNameSize + 1];
    if (style[0] != '\0')
        std::snprintf(name, sizeof name, "%s %s", family, style);
    else
        CopyText(name, sizeof name, family);
    // The first entry with a name wins, compared without regard to case. This also drops the bare
    // family alias when an earlier file already supplied it.
    for (const vlAvailableFont* n = AvailableFontList; n != nullptr; n = n->next)
        if (Stricmp(n->name, name) == 0) return;

    const size_t pathBytes = std::strlen(path) + 1, nameBytes = std::strlen(name) + 1;
    const size_t familyBytes = std::strlen(family) + 1;
    // The node, its three strings and the sizes share one block, so freeing the node frees them
    // too and none of these pointers may be freed alone. The text starts right behind the struct,
    // in the order path, name, family, sizes.
    auto* node = static_cast<vlAvailableFont*>(
        AllocMemory(sizeof(vlAvailableFont) + pathBytes + nameBytes + familyBytes + size_t(sizeCount), 1));
    if (node == nullptr) return;
    char* text = reinterpret_cast<char*>(node + 1);
    node->path = static_cast<char*>(std::memcpy(text, path, pathBytes));
    node->name = static_cast<char*>(std::memcpy(text + pathBytes, name, nameBytes));
    node->family = static_cast<char*>(std::memcpy(text + pathBytes + nameBytes, family, familyBytes));
    if (sizeCount > 0)
        node->sizes = static_cast<uint8_t*>(
            std::memcpy(text + pathBytes + nameBytes + familyBytes, sizes, size_t(sizeCount)));
    node->sizeCount = sizeCount;
    node->bitmap = bitmap;
    node->windowOffset = windowOffset;
    node->windowLength = windowLength;
    node->faceOffset = faceOffset;
    node->weight = FONTWEIGHT_REGULAR;
    node->slant = FONTSLANT_ROMAN;
    // The style is read word by word: "Bold Italic" sets the weight from the first word and the
    // slant from the second. A word not in the table, such as "Condensed", leaves the regular and
    // roman defaults as they are.
    for (const char* p = style; *p != '\0';) {
        const size_t length = std::strcspn(p, " ");
        if (const vlStyleWord* w = FindStyleWord(p, length)) (w->isSlant ? node->slant : node->weight) = w->value;
        p += length;
        while (*p == ' ') p++;
    }
    if (gLastFont != nullptr)
        gLastFont->next = node;
    else
        AvailableFontList = node;
    gLastFont = node;
}

void FreeAvailableFontList() {
    while (AvailableFontList != nullptr) {
        vlAvailableFont* next = AvailableFontList->next;
        FreeMemory(AvailableFontList);
        AvailableFontList = next;
    }
    // Without this the next AddAvailableFont would write its link into freed memory.
    gLastFont = nullptr;
}

namespace {

void ScanFile(const char* path, const char* fileName, int noAlias, bool held) {
    const bool contents = EndsWithNoCase(fileName, ".font"), fork = EndsWithNoCase(fileName, ".dfont");
    const bool collection = EndsWithNoCase(fileName, ".ttc");
    const bool single = EndsWithNoCase(fileName, ".ttf") || EndsWithNoCase(fileName, ".otf");
    // Files with other endings are turned away by name alone, before anything is opened.
    if (!contents && !fork && !collection && !single) return;
    vlFontFile f(path, held);
    if (!f.ok()) return;
    char family[kNameSize], style[kNameSize];
    if (contents)
        ScanContentsFile(f, path, fileName);
    else if (fork)
        ScanResourceFork(f, path, noAlias);
    else if (collection)
        ScanCollection(f, path, noAlias);
    else if (ReadSFNTNames(f, 0, 0, family, style))
        AddOutlineFace(path, family, style, 0, 0, 0, noAlias);
}

int ScanDirectory(const char* directory, int noAlias, bool held) {
    vlFileRef* ref = OpenFileRef(directory, 0);
    if (ref == nullptr) {
        SetErrorString(directory);
        return ERR_LOCK2;
    }
    vlFileInfoBlock* block = nullptr;
    const int err = FileRefDirOp(ref, &block);
    if (err != 0) {
        CloseFileRef(ref);
        return err;
    }
    const char* name = nullptr;
    int32_t isDirectory = 0;
    while (ReadFileRef(ref, block, &name, &isDirectory, nullptr)) {
        if (isDirectory || std::strlen(name) <= 5) continue;
        char path[VL_FONTNAME_SIZE];
        CopyText(path, sizeof path, directory);
        // An entry whose joined path does not fit is left out, and the scan goes on with the next
        // one.
        if (AddPart(path, name, sizeof path)) ScanFile(path, name, noAlias, held);
    }
    FreeFileInfo(block);
    CloseFileRef(ref);
    return 0;
}

// A folder the player looks in on its own, which others may share (FONTS:
// beside the player, which is wherever an appended applet sits; "Fonts" in
// the current folder, the applet's at the start): scanned only when it
// passes the trust rule, and each file in it only when it does too
// (vlFontFile's held). A refusal is said once per path.
void ScanHeldDirectory(const char* directory, int noAlias) {
    std::string where;
    const char* why = nullptr;
    const int fd = OpenTrustedFolder(directory, &where, &why);
    if (fd < 0) {
        // A folder that could not be opened and for which no reason was given is passed over
        // silently.
        if (why != nullptr) SayRefusedOnce("Font folder %s not read: %s\n", where, why);
        return;
    }
    close(fd);
    ScanDirectory(directory, noAlias, true);
}

}  // namespace

void ScanFontFile(const char* path, const char* fileName, int noAlias) { ScanFile(path, fileName, noAlias, false); }

int ScanFontDirectory(const char* directory, int noAlias) { return ScanDirectory(directory, noAlias, false); }

void ScanAvailableFonts(int noAlias) {
    // An existing list is kept as it is, even for another noAlias. FreeAvailableFontList has to
    // empty it before a new scan can happen.
    if (AvailableFontList != nullptr) return;
    // The font path list holds folders the script named, and the system's
    // font files are those its font configuration lists.
    for (const vlFontPath* p = FontPathList; p != nullptr; p = p->next) ScanFontDirectory(p->directory, noAlias);
    gScanNoAlias = noAlias;
    ForEachSystemFontFile(ScanSystemFile, nullptr);
    // These folders come last, so a font here cannot take the place of one with the same name from
    // the font path list or the system.
    ScanHeldDirectory("FONTS:", noAlias);
    ScanHeldDirectory("Fonts", noAlias);
}

const char* FindFontFile(const char* name, int32_t weight, int32_t slant, int32_t plainOnly, int64_t* offset,
                         int64_t* length, int32_t* temporary) {
    if (AvailableFontList == nullptr) ScanAvailableFonts(0);
    const vlAvailableFont* node = AvailableFontList;
    for (; node != nullptr; node = node->next) {
        // A weight of -1 compares the full name, such as "Foo Bold", and ignores slant. Any other
        // weight compares the family and needs both weight and slant to be equal.
        const bool named = weight == -1 ? Stricmp(node->name, name) == 0
                                        : Stricmp(node->family, name) == 0 && node->weight == weight &&
                                              node->slant == slant;
        // Bitmap entries are never returned. plainOnly also leaves out faces inside a collection
        // or a resource fork, so that the path alone is enough to open the font.
        if (named && !node->bitmap && (!plainOnly || (node->faceOffset == 0 && node->windowOffset == 0))) break;
    }
    if (node == nullptr) return nullptr;
    if (node->faceOffset == 0) {
        *offset = node->windowOffset;
        *length = node->windowLength;
        *temporary = 0;
        return node->path;
    }
    // gTempPath is reused, so the returned pointer names another file after the next lookup of a
    // collection face. A finished file is not deleted here; *temporary tells the caller that the
    // path is a temporary one.
    MakeTempFileName(gTempPath, sizeof gTempPath);
    if (gTempPath[0] == '\0') return nullptr;
    if (!ExtractFace(node->path, node->faceOffset, gTempPath)) {
        DeletePath(gTempPath);
        return nullptr;
    }
    *offset = *length = 0;
    *temporary = 1;
    return gTempPath;
}
