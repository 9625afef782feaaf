// Checked reading of font files: every read names an absolute position
// and succeeds only when all its bytes lie inside the file, so a count or
// offset taken from the file can never make a reader run past its end or
// allocate for data that is not there. Positions are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

class vlFontFile {
public:
    // Opens name (a path or a ":::chunk" name) for reading: a regular file
    // only (FileOpenRegular), so a FIFO or device never holds a font
    // look-up up. held: a file the player found on its own in a folder
    // others may share, which must also pass the trust rule (OpenTrustedFile,
    // platform/fsops.h); a refusal is said once per path on standard error.
    explicit vlFontFile(const char* name, bool held = false);
    ~vlFontFile();
    vlFontFile(const vlFontFile&) = delete;
    vlFontFile& operator=(const vlFontFile&) = delete;

    bool ok() const { return file_ != nullptr; }
    int64_t size() const { return size_; }
    vlFile* file() const { return file_; }
    // True when [offset, offset + count) lies inside the file.
    bool Inside(int64_t offset, uint64_t count) const {
        return offset >= 0 && offset <= size_ && count <= uint64_t(size_ - offset);
    }
    // Reads count bytes at offset: false (out undefined) when they are not
    // all inside the file or the read comes up short.
    bool Read(int64_t offset, void* out, size_t count);
    // Big-endian numbers at offset; false outside the file.
    bool U8(int64_t offset, uint32_t* value);
    bool U16(int64_t offset, uint32_t* value);
    bool U32(int64_t offset, uint32_t* value);
    // Closes the file early (the destructor then does nothing).
    void Close();

private:
    vlFile* file_;
    int64_t size_ = 0;
};

// Big-endian numbers in memory.
inline uint32_t BE16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t BE32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Case-insensitive test of a name's ending.
bool EndsWithNoCase(const char* name, const char* ending);
// Copies text into out (size bytes), cut to fit and always terminated.
void CopyText(char* out, size_t size, const char* text);
