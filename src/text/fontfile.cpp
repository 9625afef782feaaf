/*
 * Opens a font file, notes its length once and serves reads checked against that length. The
 * number readers all go through Read, which tests the whole range before it seeks, so after a
 * failed open or a Close they return false. Two helpers for font names follow.
 */
#include "text/fontfile.h"

#include <cstring>
#include <string>

#include "core/textutil.h"
#include "platform/fsops.h"

namespace {

vlFile* OpenFontFile(const char* name, bool held) {
    if (!held) return FileOpenRegular(name);
    std::string where;
    const char* why = nullptr;
    vlFile* file = FileOpenTrusted(name, &where, &why);
    if (why != nullptr) SayRefusedOnce("Font %s not read: %s\n", where, why);
    return file;
}

}  // namespace

vlFontFile::vlFontFile(const char* name, bool held) : file_(OpenFontFile(name, held)) {
    if (file_ == nullptr) return;
    // A read-only handle knows its size (a window its length).
    size_ = file_->length;
    // Closing here makes ok() false, and size_ goes back to 0 so that Inside never works with a
    // negative length.
    if (size_ < 0) Close();
}

vlFontFile::~vlFontFile() { Close(); }

void vlFontFile::Close() {
    if (file_ != nullptr) FileClose(file_);
    file_ = nullptr;
    size_ = 0;
}

bool vlFontFile::Read(int64_t offset, void* out, size_t count) {
    if (file_ == nullptr || !Inside(offset, count)) return false;
    if (FileSeek(file_, offset, VL_SEEK_START) < 0 || file_->position != offset) return false;
    auto* p = static_cast<uint8_t*>(out);
    // FileRead takes 32-bit counts; font tables are read in pieces.
    while (count > 0) {
        // A count of 2.5 GiB is read as 1 GiB, 1 GiB and 0.5 GiB.
        const int32_t piece = count > (1u << 30) ? int32_t(1) << 30 : int32_t(count);
        if (FileRead(file_, p, piece) != piece) return false;
        p += piece;
        count -= size_t(piece);
    }
    return true;
}

bool vlFontFile::U8(int64_t offset, uint32_t* value) {
    uint8_t b;
    if (!Read(offset, &b, 1)) return false;
    *value = b;
    return true;
}

bool vlFontFile::U16(int64_t offset, uint32_t* value) {
    uint8_t b[2];
    if (!Read(offset, b, 2)) return false;
    *value = BE16(b);
    return true;
}

bool vlFontFile::U32(int64_t offset, uint32_t* value) {
    uint8_t b[4];
    if (!Read(offset, b, 4)) return false;
    *value = BE32(b);
    return true;
}

bool EndsWithNoCase(const char* name, const char* ending) {
    const size_t n = std::strlen(name), e = std::strlen(ending);
    // The length test comes first, as name + n - e would point before the name if the ending were
    // longer.
    return n >= e && Stricmp(name + n - e, ending) == 0;
}

void CopyText(char* out, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = std::strlen(text);
    // With size 8, a 10-character text keeps 7 characters and the terminator goes into out[7].
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}
