/*
 * Reads and edits icons stored as PNG files named "<path>.info", whose type, default tool, tool
 * types and position travel in text chunks beside the picture. GetIcon loads the file, has libpng
 * walk it for its texts, and turns them into a vlIcon that also keeps the raw bytes;
 * GetIconPicture decodes pixels from those bytes only when asked. SetIconData and SetIconPosition
 * work on the file instead: they read it again, rebuild the chunk list with their own texts
 * swapped and replace the file, so a vlIcon already loaded keeps its old values.
 */
#include "platform/icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// toolTypePointers points into the strings of toolTypes, so toolTypes must not change once the
// pointers are filled in, and a copied vlIcon would still point into the original.
struct vlIcon {
    std::vector<uint8_t> png;
    bool hasPosition = false;
    int32_t x = 0, y = 0;
    uint8_t type = 0;
    std::string defaultTool;
    std::vector<std::string> toolTypes;
    std::vector<const char*> toolTypePointers;  // NULL-terminated
};

namespace {

constexpr const char* kTypeKey = "Vantaloom icon type";
constexpr const char* kToolKey = "Vantaloom default tool";
constexpr const char* kToolTypeKey = "Vantaloom tool type";
constexpr const char* kPositionKey = "Vantaloom icon position";
// Bounds the decoded picture: 1024 x 1024 pixels of 4 bytes are at most 4 MiB.
constexpr int kMaxPictureSide = 1024;

std::string gWBIconPath;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// No icon file larger than this is read.
constexpr off_t kMaxIconFile = off_t(64) << 20;

// The position key is left out on purpose of this test, so SetIconData carries an existing
// position over unchanged.
bool IsOwnKey(const char* key) {
    return std::strcmp(key, kTypeKey) == 0 || std::strcmp(key, kToolKey) == 0 || std::strcmp(key, kToolTypeKey) == 0;
}

// The bytes of "<path>.info"; false when it cannot be read.
bool ReadIconFile(const char* path, std::vector<uint8_t>* bytes) {
    const std::string name = std::string(path) + ".info";
    vlResolvedPath where;
    if (!ResolvePath(name.c_str(), &where)) return false;
    // The player looks icons up on its own: a FIFO named so never holds it
    // up.
    const int fd = OpenRegularFile(where.dirfd, where.path, 0);
    if (fd < 0) return false;
    struct stat st {};
    // The size is checked before the buffer is allocated. An empty file passes here and is turned
    // down by the signature test in ReadTexts.
    bool ok = fstat(fd, &st) == 0 && st.st_size <= kMaxIconFile;
    if (ok) {
        bytes->resize(size_t(st.st_size));
        size_t got = 0;
        while (ok && got < bytes->size()) {
            // read may deliver less than asked, hence the loop; end of file before the size fstat
            // gave counts as failure, so a partial icon is not returned.
            const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n <= 0) ok = false;
            else got += size_t(n);
        }
    }
    close(fd);
    return ok;
}

// position never exceeds bytes->size(), which keeps the subtraction in ReadFromMemory from
// wrapping around.
struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in ReadTexts, so the copy below runs
    // only when enough bytes remain.
    if (count > r->bytes->size() - r->position) png_error(png, "truncated");
    std::memcpy(out, r->bytes->data() + r->position, count);
    r->position += count;
}

void QuietWarning(png_structp, png_const_charp) {}

// The text chunks of a valid PNG (before and after the picture), as
// key/text pairs in file order; false when it is no readable PNG.
bool ReadTexts(const std::vector<uint8_t>& bytes, std::vector<std::pair<std::string, std::string>>* texts) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    MemoryReader reader{&bytes, 0};
    bool ok = false;
    // An error inside libpng lands here a second time with a nonzero value, skips the block with
    // ok still false and goes on to the cleanup.
    if (info != nullptr && endInfo != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &reader, ReadFromMemory);
        png_set_user_limits(png, 16384, 16384);
        png_read_info(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        std::vector<png_byte> row(rowBytes);
        const int passes = png_set_interlace_handling(png);
        // The pixels are decoded into one row buffer and discarded; this is done to get past the
        // picture to the chunks behind it. An interlaced image takes 7 passes over all rows, any
        // other takes 1.
        for (int pass = 0; pass < passes; pass++) {
            for (png_uint_32 y = 0; y < height; y++) png_read_row(png, row.data(), nullptr);
        }
        png_read_end(png, endInfo);
        // info holds the chunks before the picture and endInfo those after it, so this order
        // yields the texts in file order.
        for (png_infop part : {info, endInfo}) {
            png_textp text = nullptr;
            int count = 0;
            png_get_text(png, part, &text, &count);
            for (int i = 0; i < count; i++) {
                texts->emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
            }
        }
        ok = true;
    }
    png_destroy_read_struct(&png, &info, &endInfo);
    return ok;
}

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The length field counts the data alone, while the CRC covers type and data, so start is taken
// after the length has been appended. Three data bytes make a chunk of 4 + 4 + 3 + 4 = 15 bytes.
void PutChunk(std::vector<uint8_t>* out, const char* type, const std::string& data) {
    const uint32_t n = uint32_t(data.size());
    const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out->insert(out->end(), length, length + 4);
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, out->data() + start, uInt(out->size() - start)));
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out->insert(out->end(), c, c + 4);
}

// A zero byte separates key and text. The position "10 20" gives 23 + 1 + 5 = 29 data bytes.
void PutText(std::vector<uint8_t>* out, const char* key, const std::string& text) {
    std::string data(key);
    data += '\0';
    data += text;
    PutChunk(out, "tEXt", data);
}

// Whether a text chunk's data begins with a key that drop accepts.
bool IsDroppedTextChunk(const uint8_t* type, const uint8_t* data, size_t length, bool (*drop)(const char*)) {
    if (std::memcmp(type, "tEXt", 4) != 0 && std::memcmp(type, "zTXt", 4) != 0 && std::memcmp(type, "iTXt", 4) != 0)
        return false;
    const auto* key = reinterpret_cast<const char*>(data);
    // Chunk data need not contain a zero byte, so the search stops at the chunk's length; without
    // a terminator keyLength equals length and the chunk is kept.
    const size_t keyLength = strnlen(key, length);
    return keyLength < length && drop(key);
}

// The PNG without the text chunks whose keys drop accepts, and with the
// texts of add just before IEND; the picture's chunks stay as they were.
// Empty when the chunk structure is broken.
std::vector<uint8_t> Rebuild(const std::vector<uint8_t>& bytes, bool (*drop)(const char*),
                             const std::vector<std::pair<std::string, std::string>>& add) {
    // Needs at least the 8 signature bytes; both callers pass bytes that ReadTexts has accepted.
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
    size_t pos = 8;
    // 12 bytes is the smallest chunk: length, type and CRC of 4 each, with no data.
    while (pos + 12 <= bytes.size()) {
        const uint64_t length = BE32(bytes.data() + pos);
        // The loop condition keeps this subtraction from wrapping. With 20 bytes left, a length of
        // 8 still fits and 9 is rejected.
        if (length > bytes.size() - pos - 12) return {};
        const uint8_t* chunkType = bytes.data() + pos + 4;
        if (std::memcmp(chunkType, "IEND", 4) == 0) {
            for (const auto& [key, text] : add) PutText(&out, key.c_str(), text);
            // IEND has no data, so its 12 bytes are copied as they are; bytes after it are not
            // carried over.
            out.insert(out.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + 12));
            return out;
        }
        if (!IsDroppedTextChunk(chunkType, bytes.data() + pos + 8, size_t(length), drop)) {
            // The chunk is copied together with its CRC, which stays valid because nothing in it
            // changes.
            out.insert(out.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + 12 + length));
        }
        pos += 12 + size_t(length);
    }
    return {};
}

bool IsPositionKey(const char* key) { return std::strcmp(key, kPositionKey) == 0; }

// The icon file's bytes after a successful read, or the error of the
// path that has no readable icon.
int ReadIcon(const char* path, std::vector<uint8_t>* bytes) {
    // The texts are not used here; parsing them proves that the file is a readable PNG before a
    // setter rebuilds it.
    std::vector<std::pair<std::string, std::string>> texts;
    if (ReadIconFile(path, bytes) && ReadTexts(*bytes, &texts)) return 0;
    char converted[VL_PATH_SIZE];
    SetErrorString(FixIconPath(path, converted));
    return ERR_READFILE;
}

// Writes bytes to "<path>.info", replacing the old icon only when the new
// one is whole.
bool ReplaceIconFile(const char* path, const std::vector<uint8_t>& bytes) {
    const std::string name = std::string(path) + ".info";
    if (bytes.size() > size_t(INT32_MAX)) return false;
    vlFile* f = FileOpenReplace(name.c_str());
    if (f == nullptr) return false;
    const int32_t n = int32_t(bytes.size());
    // FileCommit is called after a short write too, with the outcome as its second argument, so
    // the file is closed out on either path.
    return FileCommit(f, FileWrite(f, bytes.data(), n) == n) != 0;
}

}  // namespace

// Returns null for an unreadable file, a shortage of memory or an icon without a valid type. The
// caller releases the result with FreeIcon.
vlIcon* GetIcon(const char* path) {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<std::string, std::string>> texts;
    if (!ReadIconFile(path, &bytes) || !ReadTexts(bytes, &texts)) return nullptr;
    auto* icon = new (std::nothrow) vlIcon;
    if (icon == nullptr) return nullptr;
    bool typed = false;
    for (const auto& [key, text] : texts) {
        if (key == kPositionKey) {
            int x = 0, y = 0;
            char end = 0;
            // The extra %c catches trailing characters: "10 20" converts 2 items and is accepted,
            // "10 20x" converts 3 and "10" only 1, and both are refused.
            icon->hasPosition = std::sscanf(text.c_str(), "%d %d%c", &x, &y, &end) == 2;
            icon->x = x;
            icon->y = y;
        }
        if (key == kTypeKey) {
            const long type = std::strtol(text.c_str(), nullptr, 10);
            // Text that is no number gives 0 and so counts as untyped. With several type chunks
            // the last one decides.
            typed = type >= 1 && type <= 4;
            icon->type = uint8_t(type);
        } else if (key == kToolKey) {
            icon->defaultTool = text;
        } else if (key == kToolTypeKey) {
            icon->toolTypes.push_back(text);
        }
    }
    if (!typed) {
        delete icon;
        return nullptr;
    }
    // The pointers are taken only after the last push_back, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (const std::string& t : icon->toolTypes) icon->toolTypePointers.push_back(t.c_str());
    icon->toolTypePointers.push_back(nullptr);
    icon->png = std::move(bytes);
    return icon;
}

// The returned pointers belong to the icon and end with FreeIcon. Without a default tool the
// string is empty, not null.
void GetIconFields(const vlIcon* icon, uint8_t* type, const char** defaultTool, const char* const** toolTypes) {
    if (type != nullptr) *type = icon->type;
    if (defaultTool != nullptr) *defaultTool = icon->defaultTool.c_str();
    if (toolTypes != nullptr) *toolTypes = icon->toolTypePointers.data();
}

void FreeIcon(vlIcon* icon) { delete icon; }

// Replaces the whole set: a null or empty defaultTool removes the old one, and a null toolTypes
// removes all tool types. GetIcon later accepts only types 1 to 4.
int SetIconData(const char* path, uint8_t type, const char* defaultTool, const char* const* toolTypes) {
    std::vector<uint8_t> bytes;
    if (const int err = ReadIcon(path, &bytes); err != 0) return err;
    std::vector<std::pair<std::string, std::string>> add{{kTypeKey, std::to_string(type)}};
    if (defaultTool != nullptr && *defaultTool != '\0') add.emplace_back(kToolKey, defaultTool);
    for (const char* const* t = toolTypes; t != nullptr && *t != nullptr; t++) add.emplace_back(kToolTypeKey, *t);
    const std::vector<uint8_t> rebuilt = Rebuild(bytes, IsOwnKey, add);
    if (rebuilt.empty() || !ReplaceIconFile(path, rebuilt)) {
        std::string name = std::string(path) + ".info";
        SetErrorString(name.c_str());
        return ERR_WRITEFILE;
    }
    return 0;
}

int SetIconPosition(const char* path, int32_t x, int32_t y) {
    std::vector<uint8_t> bytes;
    if (const int err = ReadIcon(path, &bytes); err != 0) return err;
    // Writes the form GetIcon parses, such as "10 -5", and drops any earlier position while type
    // and tools stay.
    const std::vector<uint8_t> rebuilt =
        Rebuild(bytes, IsPositionKey, {{kPositionKey, std::to_string(x) + " " + std::to_string(y)}});
    if (rebuilt.empty() || !ReplaceIconFile(path, rebuilt)) {
        std::string name = std::string(path) + ".info";
        SetErrorString(name.c_str());
        return ERR_WRITEFILE;
    }
    return 0;
}

// Leaves x and y untouched when the icon has no valid position.
bool GetIconPosition(const vlIcon* icon, int32_t* x, int32_t* y) {
    if (!icon->hasPosition) return false;
    *x = icon->x;
    *y = icon->y;
    return true;
}

// The caller owns the returned pixels, which come from AllocMemoryArray; width and height are set
// only on success.
uint32_t* GetIconPicture(const vlIcon* icon, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, icon->png.data(), icon->png.size())) return nullptr;
    uint32_t* pixels = nullptr;
    if (image.width > 0 && image.height > 0 && image.width <= kMaxPictureSide && image.height <= kMaxPictureSide) {
        pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(image.width) * image.height, 4, 0));
    }
    // BGRA bytes are one little-endian 0xAARRGGBB word per pixel.
    image.format = PNG_FORMAT_BGRA;
    // A picture that is empty, too large or could not be allocated leaves pixels null and skips
    // decoding; png_image_free then releases what the begin call set up.
    if (pixels == nullptr || !png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        png_image_free(&image);
        FreeMemory(pixels);
        return nullptr;
    }
    *width = int(image.width);
    *height = int(image.height);
    return pixels;
}

void SetWBIconPath(const char* path) { gWBIconPath = path != nullptr ? path : ""; }

// The pointer refers to the global string and holds only until the next SetWBIconPath.
const char* GetWBIconPath() { return gWBIconPath.c_str(); }
