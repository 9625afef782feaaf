// Picture loading through the system's readers (SDL2_image).

#include "platform/picture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/lazylibs.h"
#include "host/memory.h"
#include "pixel/video.h"
#include "platform/file.h"
#include "platform/gateways.h"
#include "platform/gif.h"
#include "platform/ilbm.h"
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "platform/png.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// ---------------------------------------------------------------------------
// Sources

uint32_t BE16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t LE16(const uint8_t* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t LE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

struct FileSource final : vlPictureSource {
    vlFile* file;
    explicit FileSource(vlFile* f) : file(f) {}
    size_t ReadAt(uint64_t offset, void* out, size_t count) override {
        if (offset > uint64_t(INT64_MAX) || FileSeek(file, int64_t(offset), VL_SEEK_START) < 0) return 0;
        const int32_t n = FileRead(file, out, int32_t(std::min<size_t>(count, 1 << 20)));
        return n > 0 ? size_t(n) : 0;
    }
    uint64_t Size() override {
        const int64_t here = FileSeek(file, 0, VL_SEEK_END);
        const int64_t end = FileSeek(file, here < 0 ? 0 : here, VL_SEEK_START);
        return end > 0 ? uint64_t(end) : 0;
    }
};

struct MemorySource final : vlPictureSource {
    const uint8_t* data;
    uint64_t size;
    MemorySource(const void* d, uint64_t n) : data(static_cast<const uint8_t*>(d)), size(n) {}
    size_t ReadAt(uint64_t offset, void* out, size_t count) override {
        if (offset >= size) return 0;
        const size_t n = size_t(std::min<uint64_t>(count, size - offset));
        std::memcpy(out, data + offset, n);
        return n;
    }
    uint64_t Size() override { return size; }
};

// ---------------------------------------------------------------------------
// Sniffing

// The ILBM header walk over a byte source.
size_t ReadAtSource(void* context, uint64_t offset, void* out, size_t count) {
    return static_cast<vlPictureSource*>(context)->ReadAt(offset, out, count);
}

void ReadIlbmHeader(vlPictureSource* s, vlILBMHeader* header) {
    ReadILBMHeader(ReadAtSource, s, s->Size(), header);
}


bool Accept(uint64_t w, uint64_t h, int32_t* width, int32_t* height) {
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
    *width = int32_t(w);
    *height = int32_t(h);
    return true;
}

vlPictureFormat SniffJpeg(vlPictureSource* s, uint64_t fileSize, int32_t* width, int32_t* height,
                          int32_t* components = nullptr) {
    // The frame header after its marker: length and precision, then height,
    // width and the number of components.
    auto frame = [&](uint64_t at) {
        uint8_t f[5];
        if (s->ReadAt(at + 3, f, 5) != 5) return VL_PICFMT_NONE;
        if (components != nullptr) *components = f[4];
        return Accept(BE16(f + 2), BE16(f), width, height) ? VL_PICFMT_JPEG : VL_PICFMT_NONE;
    };
    uint64_t pos = 4;
    uint8_t b[8];
    // Every step moves forward by at least one byte: a segment length below
    // 2 (which would not move) ends the search as malformed.
    for (;;) {
        if (s->ReadAt(pos, b, 2) != 2) return VL_PICFMT_NONE;
        const uint32_t length = BE16(b);
        if (length < 2 || pos + length > fileSize) return VL_PICFMT_NONE;
        pos += length;
        // The next marker: up to a 0xFF, over fill bytes, then the code.
        uint8_t c = 0;
        do {
            if (s->ReadAt(pos++, &c, 1) != 1) return VL_PICFMT_NONE;
        } while (c != 0xFF);
        do {
            if (s->ReadAt(pos++, &c, 1) != 1) return VL_PICFMT_NONE;
        } while (c == 0xFF);
        const bool isFrame = (c >= 0xC0 && c <= 0xCE && c != 0xC4 && c != 0xCC) || c == 0xDE;
        if (isFrame) return frame(pos);
        // Markers without a length (restart markers, start of image, TEM)
        // are followed straight by the next marker.
        while ((c >= 0xD0 && c <= 0xD8) || c == 0x01) {
            if (s->ReadAt(pos, b, 2) != 2 || b[0] != 0xFF) return VL_PICFMT_NONE;
            c = b[1];
            pos += 2;
            if ((c >= 0xC0 && c <= 0xCE && c != 0xC4 && c != 0xCC) || c == 0xDE) return frame(pos);
        }
        if (c == 0xD9) return VL_PICFMT_NONE;
    }
}

vlPictureFormat SniffTiff(vlPictureSource* s, uint64_t fileSize, bool big, int32_t* width, int32_t* height) {
    auto u16 = [big](const uint8_t* p) { return big ? BE16(p) : LE16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? BE32(p) : LE32(p); };
    uint8_t b[12];
    if (s->ReadAt(4, b, 4) != 4) return VL_PICFMT_NONE;
    const uint64_t dir = u32(b);
    if (dir < 8 || dir + 2 > fileSize || s->ReadAt(dir, b, 2) != 2) return VL_PICFMT_NONE;
    const uint64_t count = u16(b);
    if (count == 0 || dir + 2 + count * 12 > fileSize) return VL_PICFMT_NONE;
    uint64_t w = 0;
    uint64_t h = 0;
    bool seenWidth = false, seenHeight = false;
    for (uint64_t i = 0; i < count; i++) {
        if (s->ReadAt(dir + 2 + i * 12, b, 12) != 12) return VL_PICFMT_NONE;
        const uint32_t tag = u16(b);
        if (tag != 0x100 && tag != 0x101) continue;
        // The value is a SHORT (type 3) or a LONG (type 4), left-justified
        // in the value field, in the file's byte order. The TIFF reader
        // takes the first entry of a tag and ignores one of another type,
        // and so does the size.
        const uint32_t type = u16(b + 2);
        if (type != 3 && type != 4) continue;
        bool& seen = tag == 0x100 ? seenWidth : seenHeight;
        if (seen) continue;
        seen = true;
        (tag == 0x100 ? w : h) = type == 4 ? u32(b + 8) : u16(b + 8);
    }
    return Accept(w, h, width, height) ? VL_PICFMT_TIFF : VL_PICFMT_NONE;
}

// The size of the first image of a GIF (what the still-picture readers
// make, and so what a size query answers) and the bytes from its data on,
// found as the player's GIF reader finds it: extensions skipped, any other
// byte before an image descriptor passed over; false when the file has
// none.
bool GifFirstImage(vlPictureSource* s, uint64_t fileSize, uint64_t* w, uint64_t* h, uint64_t* dataBytes) {
    uint8_t b[10];
    if (s->ReadAt(10, b, 1) != 1) return false;
    uint64_t pos = 13 + ((b[0] & 0x80) ? 3u << ((b[0] & 7) + 1) : 0);
    // Every step moves forward.
    while (s->ReadAt(pos, b, 1) == 1) {
        if (b[0] == ',') {
            if (s->ReadAt(pos + 1, b, 9) != 9) return false;
            *w = LE16(b + 4);
            *h = LE16(b + 6);
            pos += 10 + ((b[8] & 0x80) ? 3u << ((b[8] & 7) + 1) : 0);
            *dataBytes = fileSize - std::min(fileSize, pos);
            return true;
        }
        if (b[0] == ';') return false;
        if (b[0] != '!') {
            pos++;
            continue;
        }
        pos += 2;
        for (;;) {
            if (s->ReadAt(pos, b, 1) != 1) return false;
            pos += 1 + b[0];
            if (b[0] == 0) break;
        }
    }
    return false;
}

}  // namespace

vlPictureFormat SniffPictureSize(vlPictureSource* s, int32_t* width, int32_t* height, int32_t* alpha) {
    uint8_t h[1024];
    const size_t n = s->ReadAt(0, h, sizeof(h));
    const uint64_t fileSize = s->Size();
    *alpha = 0;
    // ILBM and its chunky variant PBM share the header, read as the loader
    // reads it (its chunks walked, not searched for).
    if (n >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
        (std::memcmp(h + 8, "ILBM", 4) == 0 || std::memcmp(h + 8, "PBM ", 4) == 0)) {
        vlILBMHeader header;
        ReadIlbmHeader(s, &header);
        if (!Accept(uint64_t(std::max(header.width, 0)), uint64_t(std::max(header.height, 0)), width, height))
            return VL_PICFMT_NONE;
        *alpha = header.planes == 32 && header.chunky == 0 ? 1 : 0;
        return VL_PICFMT_ILBM;
    }
    if (n >= 10 && h[0] == 0xFF && h[1] == 0xD8 &&
        (std::memcmp(h + 6, "JFIF", 4) == 0 || std::memcmp(h + 6, "Exif", 4) == 0)) {
        return SniffJpeg(s, fileSize, width, height);
    }
    if (n >= 4 && h[0] == 0x89 && std::memcmp(h + 1, "PNG", 3) == 0) {
        for (size_t p = 0; p + 4 <= n; p++) {
            if (std::memcmp(h + p, "IHDR", 4) != 0) continue;
            if (p + 4 + 10 > n) return VL_PICFMT_NONE;
            *alpha = h[p + 4 + 9] == 6 ? 1 : 0;
            if (Accept(BE32(h + p + 4), BE32(h + p + 8), width, height)) return VL_PICFMT_PNG;
            *alpha = 0;
            return VL_PICFMT_NONE;
        }
        return VL_PICFMT_NONE;
    }
    if (n >= 26 && h[0] == 'B' && h[1] == 'M') {
        // The old 12-byte OS/2 header holds the size in two 16-bit words,
        // unsigned; the later headers in two 32-bit ones, a negative height
        // for rows top first.
        if (LE32(h + 14) == 12) {
            return Accept(LE16(h + 18), LE16(h + 20), width, height) ? VL_PICFMT_BMP : VL_PICFMT_NONE;
        }
        const int64_t w = int32_t(LE32(h + 18));
        const int64_t ht = int32_t(LE32(h + 22));
        return w > 0 && Accept(uint64_t(w), uint64_t(ht < 0 ? -ht : ht), width, height) ? VL_PICFMT_BMP
                                                                                          : VL_PICFMT_NONE;
    }
    if (n >= 8 && h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 0x2A) {
        return SniffTiff(s, fileSize, true, width, height);
    }
    if (n >= 8 && h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A && h[3] == 0) {
        return SniffTiff(s, fileSize, false, width, height);
    }
    if (n >= 10 && (std::memcmp(h, "GIF87a", 6) == 0 || std::memcmp(h, "GIF89a", 6) == 0)) {
        uint64_t w = 0, ht = 0, dataBytes = 0;
        return GifFirstImage(s, fileSize, &w, &ht, &dataBytes) && Accept(w, ht, width, height) ? VL_PICFMT_GIF
                                                                                            : VL_PICFMT_NONE;
    }
    return VL_PICFMT_NONE;
}

namespace {

// ---------------------------------------------------------------------------
// The readers' side

bool gImageInit = false;

// The system's readers allocate through SDL's allocator. While one of them
// reads a picture, a single request larger than the largest picture's
// pixels (with room for the surface's alignment) is refused and
// remembered: an SVG's size comes from its units, view box and shapes,
// which only its reader knows, and any reader's size the header checks
// missed is held to the limit before it is allocated, not after.
constexpr size_t kLargestReaderBlock = size_t(VL_MAX_PICTURE_PIXELS) * 4 + 65536;
SDL_malloc_func gSdlMalloc = nullptr;
SDL_calloc_func gSdlCalloc = nullptr;
SDL_realloc_func gSdlRealloc = nullptr;
SDL_free_func gSdlFree = nullptr;
thread_local bool tReading = false;
thread_local bool tRefused = false;

bool Refuse(size_t bytes) {
    if (!tReading || bytes <= kLargestReaderBlock) return false;
    tRefused = true;
    return true;
}
void* ReaderMalloc(size_t bytes) { return Refuse(bytes) ? nullptr : gSdlMalloc(bytes); }
void* ReaderCalloc(size_t count, size_t size) {
    size_t bytes = 0;
    return Refuse(vlhost::MulSize(count, size, &bytes) ? bytes : SIZE_MAX) ? nullptr : gSdlCalloc(count, size);
}
void* ReaderRealloc(void* block, size_t bytes) { return Refuse(bytes) ? nullptr : gSdlRealloc(block, bytes); }
void ReaderFree(void* block) { gSdlFree(block); }

// A system reader's run on this thread, its large requests refused.
class ReaderRun {
public:
    ReaderRun() { tReading = true, tRefused = false; }
    ~ReaderRun() { tReading = false; }
    ReaderRun(const ReaderRun&) = delete;
    ReaderRun& operator=(const ReaderRun&) = delete;
    // Whether the reader asked for a block beyond the limit.
    bool Refused() const { return tRefused; }
};

// The system's readers are SDL2_image's, over SDL2, both loaded here at
// their first use: 0, or ERR_OPENLIB naming the library that cannot be had.
int InitReaders() {
    for (vlhost::LazyLibrary* library : {&vlLazySdl2, &vlLazySdl2Image}) {
        if (!vlhost::LoadLazyLibrary(library)) {
            SetErrorString(library->soname);
            return ERR_OPENLIB;
        }
    }
    if (gImageInit) return 0;
    gImageInit = true;
    // The wrappers pass every request on to the allocator SDL had, so a
    // block from before them is freed where it came from.
    SDL_GetMemoryFunctions(&gSdlMalloc, &gSdlCalloc, &gSdlRealloc, &gSdlFree);
    SDL_SetMemoryFunctions(ReaderMalloc, ReaderCalloc, ReaderRealloc, ReaderFree);
    IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF);
    return 0;
}

vlFile* RWFile(SDL_RWops* rw) { return static_cast<vlFile*>(rw->hidden.unknown.data1); }

Sint64 RWSize(SDL_RWops* rw) { return int64_t(FileSource(RWFile(rw)).Size()); }
Sint64 RWSeek(SDL_RWops* rw, Sint64 offset, int whence) {
    const int32_t origin = whence == RW_SEEK_SET ? VL_SEEK_START : whence == RW_SEEK_END ? VL_SEEK_END : VL_SEEK_CURRENT;
    if (FileSeek(RWFile(rw), offset, origin) < 0) return -1;
    return FileSeek(RWFile(rw), 0, VL_SEEK_CURRENT);
}
size_t RWRead(SDL_RWops* rw, void* out, size_t size, size_t count) {
    size_t bytes = 0;
    if (size == 0 || !vlhost::MulSize(size, count, &bytes) || bytes > size_t(INT32_MAX)) return 0;
    const int32_t n = FileRead(RWFile(rw), out, int32_t(bytes));
    // What a short read leaves is 0, never what the reader's buffer held
    // before: a reader that ignores the count then sees no stale chunk.
    const size_t got = n > 0 ? size_t(n) : 0;
    std::memset(static_cast<uint8_t*>(out) + got, 0, bytes - got);
    return got / size;
}
size_t RWWrite(SDL_RWops* rw, const void* in, size_t size, size_t count) {
    size_t bytes = 0;
    if (size == 0 || !vlhost::MulSize(size, count, &bytes) || bytes > size_t(INT32_MAX)) return 0;
    const int32_t n = FileWrite(RWFile(rw), in, int32_t(bytes));
    return n > 0 ? size_t(n) / size : 0;
}
int RWClose(SDL_RWops* rw) {
    const int ok = FileClose(RWFile(rw));
    SDL_FreeRW(rw);
    return ok != 0 ? 0 : -1;
}

// An SDL stream over a buffered file (assigns and pseudo files included);
// closing the stream closes the file.
SDL_RWops* RWFromVLFile(vlFile* file) {
    SDL_RWops* rw = SDL_AllocRW();
    if (rw == nullptr) {
        FileClose(file);
        return nullptr;
    }
    rw->size = RWSize;
    rw->seek = RWSeek;
    rw->read = RWRead;
    rw->write = RWWrite;
    rw->close = RWClose;
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->hidden.unknown.data1 = file;
    return rw;
}

bool StartsWith(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// The most pixels one byte of a file of the format can give, at the densest
// packing the format has (what real files never exceed). A file too short
// to fill the picture its header announces is refused before a reader
// allocates the picture, as the system's readers allocate first and fill
// what the data does not reach with a plain colour.
//   PNG: deflate makes at most 1032 bytes of one, each 8 pixels at 1 bit.
//   GIF: 12-bit LZW codes stand for strings of at most 4096 pixels.
//   JPEG: Huffman coding spends at least 1 bit on every 8 x 8 block (the
//     rare arithmetic coding is held to the same).
//   TIFF: LZW as GIF's, at 1 bit per pixel (deflate and PackBits pack
//     less); CCITT fax coding takes at least 1 bit per row instead.
//   BMP: uncompressed rows of bitsPerPixel; RLE's widest step, a skip of
//     255 columns and 255 rows, takes 4 bytes.
constexpr uint64_t kPngPixelsPerByte = 1032 * 8;
constexpr uint64_t kLzwPixelsPerByte = VL_GIF_PIXELS_PER_BYTE;
constexpr uint64_t kJpegPixelsPerByte = 64 * 8;
constexpr uint64_t kTiffPixelsPerByte = kLzwPixelsPerByte * 8;
constexpr uint64_t kBmpRlePixelsPerByte = 255 * 255 / 4;


// The TIFF's compression tag (1, none, when it has none).
uint32_t TiffCompression(vlPictureSource* s, uint64_t fileSize) {
    uint8_t b[12];
    if (s->ReadAt(0, b, 8) != 8) return 1;
    const bool big = b[0] == 'M';
    auto u16 = [big](const uint8_t* p) { return big ? BE16(p) : LE16(p); };
    const uint64_t dir = big ? BE32(b + 4) : LE32(b + 4);
    if (dir + 2 > fileSize || s->ReadAt(dir, b, 2) != 2) return 1;
    const uint64_t count = u16(b);
    for (uint64_t i = 0; i < count && dir + 2 + i * 12 + 12 <= fileSize; i++) {
        if (s->ReadAt(dir + 2 + i * 12, b, 12) != 12) break;
        if (u16(b) == 259) return u16(b + 8);
    }
    return 1;
}

// Whether the file can fill the w x h picture the sniffed header announces
// (a JPEG the sniffer does not know, without JFIF or Exif, is found here):
// 0, ERR_MEM for a picture beyond the limit, or ERR_LOADPICTURE2.
int CheckPictureFill(vlPictureSource* s, vlPictureFormat format, uint64_t w, uint64_t h) {
    const uint64_t bytes = s->Size();
    uint8_t b[6];
    if (format == VL_PICFMT_NONE && s->ReadAt(0, b, 3) == 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        int32_t jw = 0, jh = 0;
        if (SniffJpeg(s, bytes, &jw, &jh) != VL_PICFMT_JPEG) return 0;
        format = VL_PICFMT_JPEG;
        w = uint64_t(jw);
        h = uint64_t(jh);
    }
    if (format == VL_PICFMT_GIF) {
        uint64_t dataBytes = 0;
        if (!GifFirstImage(s, bytes, &w, &h, &dataBytes)) return 0;  // the reader refuses it
        // The size checked so far was the logical screen's.
        if (w * h > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
        return (w * h + kLzwPixelsPerByte - 1) / kLzwPixelsPerByte <= dataBytes ? 0 : ERR_LOADPICTURE2;
    }
    if (w * h > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    uint64_t units = w * h;  // pixels, rows or bytes
    uint64_t perByte = 0;
    switch (format) {
        case VL_PICFMT_PNG: perByte = kPngPixelsPerByte; break;
        case VL_PICFMT_JPEG: perByte = kJpegPixelsPerByte; break;
        case VL_PICFMT_TIFF:
            if (const uint32_t compression = TiffCompression(s, bytes); compression >= 2 && compression <= 4) {
                units = h;
                perByte = 8;
            } else {
                perByte = kTiffPixelsPerByte;
            }
            break;
        case VL_PICFMT_BMP: {
            // The old 12-byte header has no compression field: its rows are
            // always uncompressed.
            if (s->ReadAt(14, b, 4) != 4) return 0;
            uint32_t compression = 0;
            if (LE32(b) == 12) {
                if (s->ReadAt(24, b, 2) != 2) return 0;
            } else {
                if (LE32(b) < 40 || s->ReadAt(28, b, 6) != 6) return 0;
                compression = LE32(b + 2);
            }
            if (compression == 1 || compression == 2) {
                perByte = kBmpRlePixelsPerByte;
            } else {
                units = (units * std::max<uint32_t>(LE16(b), 1) + 7) / 8;
                perByte = 1;
            }
            break;
        }
        default: return 0;
    }
    return (units + perByte - 1) / perByte <= bytes ? 0 : ERR_LOADPICTURE2;
}

// An XPM the system's reader can take: its header (width, height, colour
// count, characters a pixel), the colours' keys, and rows of pixels whose
// every key is among them. The system's reader dereferences nothing for a
// pixel whose key is missing and crashes, so such a file (one changed
// byte of a valid one) is refused before it sees it: 0 or
// ERR_LOADPICTURE2; 0 for anything that is no XPM.
int CheckXpm(vlPictureSource* s) {
    static const char kMagic[] = "/* XPM */";
    char magic[sizeof kMagic - 1];
    if (s->ReadAt(0, magic, sizeof magic) != sizeof magic || std::memcmp(magic, kMagic, sizeof magic) != 0) return 0;
    // The file's quoted strings in order, comments skipped, read in blocks.
    const uint64_t size = s->Size();
    uint8_t block[65536];
    uint64_t blockAt = 0;
    size_t blockBytes = 0;
    auto at = [&](uint64_t pos) -> int {
        if (pos < blockAt || pos >= blockAt + blockBytes) {
            blockAt = pos;
            blockBytes = s->ReadAt(pos, block, sizeof block);
            if (blockBytes == 0) return -1;
        }
        return block[pos - blockAt];
    };
    uint64_t pos = sizeof magic;
    std::string text;
    auto nextString = [&]() -> bool {
        for (;;) {
            if (pos >= size) return false;
            const int c = at(pos);
            if (c < 0) return false;
            if (c == '/' && at(pos + 1) == '*') {
                for (pos += 2; pos + 1 < size && !(at(pos) == '*' && at(pos + 1) == '/'); pos++) {}
                pos += 2;
                continue;
            }
            pos++;
            if (c != '"') continue;
            text.clear();
            for (;; pos++) {
                const int d = pos < size ? at(pos) : -1;
                if (d < 0) return false;
                if (d == '"') break;
                text.push_back(char(d));
            }
            pos++;
            return true;
        }
    };
    long width = 0, height = 0, colours = 0, perPixel = 0;
    if (!nextString() || std::sscanf(text.c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &perPixel) != 4 ||
        width < 1 || height < 1 || colours < 1 || perPixel < 1 || perPixel > 8 ||
        uint64_t(width) * uint64_t(height) > VL_MAX_PICTURE_PIXELS)
        return ERR_LOADPICTURE2;
    auto key = [&](size_t from) {
        uint64_t k = 0;
        std::memcpy(&k, text.data() + from, size_t(perPixel));
        return k;
    };
    std::unordered_set<uint64_t> keys;
    for (long i = 0; i < colours; i++) {
        if (!nextString() || text.size() < size_t(perPixel)) return ERR_LOADPICTURE2;
        keys.insert(key(0));
    }
    const size_t rowChars = size_t(width) * size_t(perPixel);
    for (long y = 0; y < height; y++) {
        if (!nextString() || text.size() < rowChars) return ERR_LOADPICTURE2;
        for (size_t x = 0; x < rowChars; x += size_t(perPixel)) {
            if (keys.count(key(x)) == 0) return ERR_LOADPICTURE2;
        }
    }
    return 0;
}

// A GIMP XCF's canvas, which the system's reader allocates from the header
// (its size computed without a check: a few bytes of header make it ask
// for exabytes): one beyond the picture limit is ERR_MEM, one of no
// pixels ERR_LOADPICTURE2, before it sees the file. 0 for anything else.
int CheckXcf(vlPictureSource* s) {
    uint8_t b[22];
    if (s->ReadAt(0, b, sizeof b) != sizeof b || std::memcmp(b, "gimp xcf ", 9) != 0) return 0;
    const uint64_t w = BE32(b + 14), h = BE32(b + 18);
    if (w == 0 || h == 0) return ERR_LOADPICTURE2;
    return w * h > VL_MAX_PICTURE_PIXELS ? ERR_MEM : 0;
}

// Opens the picture as a stream (through the data-type gateway, which
// gives every name a stream) with a byte source for the sniffer.
struct OpenPicture {
    SDL_RWops* rw = nullptr;
    vlDTObject* object = nullptr;
    vlFile* file = nullptr;

    bool Open(const char* name) {
        if (OpenDTObject(name, ERR_LOADPICTURE2, &object) != 0) return false;
        file = object->file;
        if (file != nullptr) {
            object->file = nullptr;  // the stream owns the file now
            rw = RWFromVLFile(file);
        } else if (object->memorySize <= uint64_t(INT32_MAX)) {
            rw = SDL_RWFromConstMem(object->memory, int(object->memorySize));
        }
        return rw != nullptr;
    }
    // A byte source over the same data (the stream's position is moved).
    vlPictureSource* Source(MemorySource* m, FileSource* f) {
        if (file != nullptr) {
            f->file = file;
            return f;
        }
        *m = MemorySource(object->memory, object->memorySize);
        return m;
    }
    ~OpenPicture() {
        if (rw != nullptr) SDL_RWclose(rw);
        CloseDTObject(object);
    }
};

int32_t DepthOf(const SDL_Palette* palette) {
    int32_t depth = 1;
    while (depth < 8 && (1 << depth) < palette->ncolors) depth++;
    return depth;
}

// Whether a palette surface's pixels are pen numbers this loader reads.
bool PensReadable(const SDL_Surface* s) {
    const int bits = s->format->BitsPerPixel;
    return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

// The pen numbers of one row of a palette surface, one byte per pixel.
void PensOfRow(const SDL_Surface* s, const uint8_t* row, uint8_t* dst) {
    const int bits = s->format->BitsPerPixel;
    if (bits == 8) {
        std::memcpy(dst, row, size_t(s->w));
        return;
    }
    const bool lsbFirst = SDL_PIXELORDER(s->format->format) == SDL_BITMAPORDER_4321;
    const int perByte = 8 / bits;
    for (int x = 0; x < s->w; x++) {
        const uint8_t byte = row[x / perByte];
        const int index = x % perByte;
        const int shift = lsbFirst ? index * bits : 8 - bits * (index + 1);
        dst[x] = uint8_t((byte >> shift) & ((1 << bits) - 1));
    }
}

// The overrides of the palette and the transparent colour.
int32_t ApplyOverrides(uint32_t* pal, int32_t depth, bool masked, int32_t transparentIndex, uint32_t* callerPalette,
                       int32_t pen1Colour, int makeTransparent) {
    if (callerPalette != nullptr) {
        size_t n = 0;
        while (n < VL_PALETTE_COLOURS && callerPalette[n] != 0xFFFFFFFFu) n++;
        for (size_t i = 0; i < n; i++) pal[i] = callerPalette[i] & 0xFFFFFF;
        for (size_t i = n; i < VL_PALETTE_COLOURS; i++) callerPalette[i] = pal[i];
        return -1;
    }
    if (pen1Colour == -1 && makeTransparent == 0) return -1;
    if (depth == 1) {
        if (pen1Colour != -1) pal[1] = uint32_t(pen1Colour) & 0xFFFFFF;
        return int32_t(pal[0]);
    }
    if (masked && makeTransparent != 0 && transparentIndex >= 0 && transparentIndex < int32_t(VL_PALETTE_COLOURS)) {
        for (uint32_t c = 0xA8A8A8;; c += 15) {
            if (std::find(pal, pal + VL_PALETTE_COLOURS, c) == pal + VL_PALETTE_COLOURS) {
                pal[transparentIndex] = c;
                return int32_t(c);
            }
        }
    }
    return -1;
}

bool HasTranslucentPixel(SDL_Surface* s) {
    std::vector<uint32_t> argb(size_t(s->w));
    const auto* base = static_cast<const uint8_t*>(s->pixels);
    for (int y = 0; y < s->h; y++) {
        if (SDL_ConvertPixels(s->w, 1, s->format->format, base + size_t(y) * size_t(s->pitch), s->pitch,
                              SDL_PIXELFORMAT_ARGB8888, argb.data(), s->w * 4) != 0)
            return true;
        for (const uint32_t word : argb) {
            if ((word >> 24) != 0xFF) return true;
        }
    }
    return false;
}

// The surface's pixels as a new array of width x height ARGB words, the
// first width pixels of each row: pen numbers through the palette
// (opaque), other formats through SDL's conversion with their alpha bytes
// when keepAlpha, else opaque (*translucent: a kept alpha byte is not
// 255). A picture at the pixel limit must not be held twice, so the rows
// are converted a band at a time and the surface's pages go back behind
// them: the surface is only good for freeing afterwards. NULL without
// memory or when SDL cannot convert the format.
uint32_t* SurfaceToARGB(SDL_Surface* s, int32_t width, const uint32_t* palette, bool keepAlpha, bool* translucent) {
    *translucent = false;
    const int32_t height = s->h;
    auto* argb = static_cast<uint32_t*>(AllocMemoryArray(size_t(width) * size_t(height), 4, 0));
    if (argb == nullptr) return nullptr;
    std::vector<uint8_t> pens(palette != nullptr ? size_t(s->w) : 0);
    const auto* base = static_cast<const uint8_t*>(s->pixels);
    // Memory the surface only borrows is left alone.
    vlhost::PageSpender spender((s->flags & SDL_PREALLOC) != 0 ? nullptr : base, size_t(s->pitch) * size_t(height));
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = base + size_t(y) * size_t(s->pitch);
        uint32_t* dst = argb + size_t(y) * size_t(width);
        if (palette != nullptr) {
            PensOfRow(s, row, pens.data());
            DecodeHAM(pens.data(), dst, palette, width, 1, s->w, 0);
            for (int32_t x = 0; x < width; x++) dst[x] |= 0xFF000000u;
        } else {
            if (SDL_ConvertPixels(width, 1, s->format->format, row, s->pitch, SDL_PIXELFORMAT_ARGB8888, dst,
                                  width * 4) != 0) {
                FreeMemory(argb);
                return nullptr;
            }
            for (int32_t x = 0; x < width; x++) {
                if (!keepAlpha) dst[x] |= 0xFF000000u;
                else if ((dst[x] >> 24) != 0xFF) *translucent = true;
            }
        }
        spender.Spent(size_t(y + 1) * size_t(s->pitch));
    }
    return argb;
}

int Fail(SDL_Surface* surface, uint32_t* palette, uint32_t* pixels, int code) {
    if (surface != nullptr) SDL_FreeSurface(surface);
    FreeMemory(palette);
    FreeMemory(pixels);
    return code;
}

// Hands a decoded picture to the caller's out-values (with out NULL only
// its size, the arrays freed); a palette not asked for is freed.
int Deliver(uint32_t* pixels, uint32_t* palette, int32_t transparent, int32_t w, int32_t h, int32_t a,
            vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut, int32_t* width, int32_t* height,
            int32_t* alpha) {
    if (out != nullptr) {
        auto* picture = static_cast<vlPictureData*>(AllocMemory(sizeof(vlPictureData), 1));
        if (picture == nullptr) return Fail(nullptr, palette, pixels, ERR_MEM);
        picture->pixels = pixels;
        picture->kind = 0;
        *out = picture;
        if (paletteOut != nullptr) *paletteOut = palette;
        else FreeMemory(palette);
        if (transparentOut != nullptr) *transparentOut = transparent;
    } else {
        Fail(nullptr, palette, pixels, 0);
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (alpha != nullptr) *alpha = a;
    return 0;
}

// A vlFile over the picture: its own file, or a window onto the memory
// that holds it (a clipboard picture), closed with the window.
struct PictureFile {
    vlFile* file = nullptr;
    uint64_t token = 0;
    bool own = false;
    explicit PictureFile(const OpenPicture& pic) {
        if (pic.file != nullptr) {
            file = pic.file;
            return;
        }
        token = RegisterMemoryWindow(pic.object->memory, pic.object->memorySize);
        char name[64];
        std::snprintf(name, sizeof name, ":::chunkS0:%" PRIu64 "/%" PRIx64, pic.object->memorySize, token);
        file = token != 0 ? FileOpen(name, VL_MODE_READ) : nullptr;
        own = true;
    }
    ~PictureFile() {
        if (own && file != nullptr) FileClose(file);
        if (token != 0) UnregisterMemoryWindow(token);
    }
};

// Every ILBM and PBM is read here, not by the system's reader, whose
// readings differ from the format's (a mask plane read as another
// bitplane, no extra half-brite, PBM rows padded to 16 pixels, no HAM pen
// numbers, a crash on deep pictures with a CMAP): palette pictures of 1 to
// 8 planes with their CMAP (extra half-brite adds 32 halved colours), the
// overrides and the transparent colour of masking 2 as for other palette
// pictures; HAM6 and HAM8 decoded by the loader's HAM rules, their CMAP the
// palette, without transparent colour; 24 planes opaque and 32 with their
// alpha byte, without palette. The header was checked (CheckILBMHeader).
int LoadIlbm(const OpenPicture& pic, const vlILBMHeader& h, uint32_t* callerPalette, int32_t pen1Colour,
             int makeTransparent, vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut,
             int32_t* width, int32_t* height, int32_t* alpha) {
    const int32_t a = h.planes == 32 && !h.chunky ? 1 : 0;
    if (out == nullptr) return Deliver(nullptr, nullptr, -1, h.width, h.height, a, out, paletteOut, transparentOut,
                                       width, height, alpha);
    const bool deep = !h.chunky && h.planes > 8;
    const int hamMode = !deep && !h.chunky && (h.viewMode & 0x800) != 0 ? (h.planes == 8 ? 8 : 6) : 0;
    uint32_t* palette = nullptr;
    int32_t transparent = -1;
    if (!deep) {
        palette = static_cast<uint32_t*>(AllocMemoryArray(VL_PALETTE_COLOURS, 4, 1));
        if (palette == nullptr) return ERR_MEM;
        std::memcpy(palette, h.palette, sizeof h.palette);
        if (hamMode == 0) {
            if ((h.viewMode & 0x80) != 0 && !h.chunky) {
                for (int i = 0; i < 32; i++) palette[32 + i] = (palette[i] >> 1) & 0x7F7F7Fu;
            }
            transparent = ApplyOverrides(palette, h.chunky ? 8 : h.planes, h.masking == 2, h.transparentIndex,
                                         callerPalette, pen1Colour, makeTransparent);
        }
    }
    auto* pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(h.width) * size_t(h.height), 4, 0));
    if (pixels == nullptr) return Fail(nullptr, palette, nullptr, ERR_MEM);
    const PictureFile file(pic);
    int code = file.file != nullptr ? ReadILBMPicture(file.file, h, palette, hamMode, pixels) : ERR_MEM;
    if (code != 0) return Fail(nullptr, palette, pixels, code);
    return Deliver(pixels, palette, transparent, h.width, h.height, a, out, paletteOut, transparentOut, width,
                   height, alpha);
}

// Pen numbers (a byte a pixel) through the palette into opaque ARGB words;
// the pens' pages go back behind the rows converted, and the pens are
// freed.
void PensToARGB(uint8_t* pens, const uint32_t* palette, int32_t w, int32_t h, uint32_t* pixels) {
    vlhost::PageSpender spender(pens, size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; y++) {
        uint32_t* dst = pixels + size_t(y) * size_t(w);
        DecodeHAM(pens + size_t(y) * size_t(w), dst, palette, w, 1, w, 0);
        for (int32_t x = 0; x < w; x++) dst[x] |= 0xFF000000u;
        spender.Spent(size_t(y + 1) * size_t(w));
    }
    FreeMemory(pens);
}

// The first image of a GIF, read by the player's own GIF reader rather
// than the system's, which loses the later passes of an interlaced image of
// 2 to 4 rows: its own size, its colour table as the palette, its
// transparent index as for other palette pictures.
int LoadGif(const OpenPicture& pic, uint32_t* callerPalette, int32_t pen1Colour, int makeTransparent,
            vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut, int32_t* width, int32_t* height,
            int32_t* alpha) {
    const PictureFile file(pic);
    if (file.file == nullptr || FileSeek(file.file, 0, VL_SEEK_START) < 0) return ERR_MEM;
    uint8_t* pens = nullptr;
    uint32_t table[VL_PALETTE_COLOURS];
    int32_t colours = 0, key = -1, w = 0, h = 0;
    if (const int err = ReadGIFPicture(file.file, &pens, table, &colours, &key, &w, &h); err != 0) return err;
    if (out == nullptr) {
        FreeMemory(pens);
        return Deliver(nullptr, nullptr, -1, w, h, 0, out, paletteOut, transparentOut, width, height, alpha);
    }
    auto* palette = static_cast<uint32_t*>(AllocMemoryArray(VL_PALETTE_COLOURS, 4, 0));
    auto* pixels = palette != nullptr ? static_cast<uint32_t*>(AllocMemoryArray(size_t(w) * size_t(h), 4, 0)) : nullptr;
    if (pixels == nullptr) {
        FreeMemory(pens);
        return Fail(nullptr, palette, nullptr, ERR_MEM);
    }
    std::memcpy(palette, table, sizeof table);
    // A GIF is a picture of 256 colour registers whatever its table's size
    // (as the system's reader gave it): no one-plane rules.
    const int32_t transparent = ApplyOverrides(palette, 8, key >= 0, key, callerPalette, pen1Colour, makeTransparent);
    PensToARGB(pens, palette, w, h, pixels);
    return Deliver(pixels, palette, transparent, w, h, 0, out, paletteOut, transparentOut, width, height, alpha);
}

// A JPEG goes to the image codecs' decoder rather than the system's
// reader: it decodes straight into the 32-bit picture, turns CMYK inks into
// colours (Adobe's APP14 marker: stored inverted; the system's reader
// hands the four inks over as if they were colour channels), and holds the
// coefficients of a progressive picture to its allowance (DecodeJPEG),
// where the system's reader made a 24-bit copy of the picture and kept
// every coefficient beside it. A size query reads the header alone.
int LoadJpeg(const OpenPicture& pic, vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut,
             int32_t* width, int32_t* height, int32_t* alpha) {
    if (pic.file != nullptr && FileSeek(pic.file, 0, VL_SEEK_START) < 0) return ERR_LOADPICTURE2;
    uint32_t w = 0, h = 0;
    uint32_t* pixels = nullptr;
    const int code = DecodeJPEGPicture(pic.file, pic.file != nullptr ? nullptr : pic.object->memory,
                                       pic.file != nullptr ? 0 : size_t(pic.object->memorySize), &w, &h,
                                       out != nullptr ? &pixels : nullptr);
    if (code != 0) return code;
    return Deliver(pixels, nullptr, -1, int32_t(w), int32_t(h), 0, out, paletteOut, transparentOut, width, height,
                   alpha);
}

// A grey PNG with a tRNS grey, read by the player's own reader: the
// system's reader turns the tRNS into an alpha channel it then hands over
// as a 16-bit colour (and a 16-bit grey's as colours). Its samples are pens
// over a grey ramp, the tRNS grey its transparent index (16-bit samples and
// their key by the high byte), as the system's reader gives a grey PNG
// without tRNS.
int LoadGreyPng(const OpenPicture& pic, int32_t key, uint32_t* callerPalette, int32_t pen1Colour,
                int makeTransparent, vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut,
                int32_t* width, int32_t* height, int32_t* alpha) {
    const PictureFile file(pic);
    if (file.file == nullptr || FileSeek(file.file, 0, VL_SEEK_START) < 0) return ERR_MEM;
    uint8_t* pens = nullptr;
    int32_t depth = 0, w = 0, h = 0;
    if (const int err = ReadGreyPNG(file.file, &pens, &depth, &w, &h); err != 0) return err;
    auto* palette = out != nullptr ? static_cast<uint32_t*>(AllocMemoryArray(VL_PALETTE_COLOURS, 4, 1)) : nullptr;
    auto* pixels = palette != nullptr ? static_cast<uint32_t*>(AllocMemoryArray(size_t(w) * size_t(h), 4, 0)) : nullptr;
    if (pixels == nullptr) {
        FreeMemory(pens);
        if (out == nullptr) return Deliver(nullptr, nullptr, -1, w, h, 0, out, paletteOut, transparentOut, width,
                                           height, alpha);
        return Fail(nullptr, palette, nullptr, ERR_MEM);
    }
    const uint32_t top = (1u << depth) - 1;
    for (uint32_t i = 0; i <= top; i++) palette[i] = (i * 255 / top) * 0x010101u;
    const int32_t transparent = ApplyOverrides(palette, depth, true, key, callerPalette, pen1Colour, makeTransparent);
    PensToARGB(pens, palette, w, h, pixels);
    return Deliver(pixels, palette, transparent, w, h, 0, out, paletteOut, transparentOut, width, height, alpha);
}

// An RGB or grey TIFF of 8 or 16-bit samples, read by the loader itself:
// the system's reader premultiplies the colours of an alpha channel, where
// every other format gives them straight, rounds 16-bit samples, where
// every other reader takes their high byte, and refuses some tiled files.
// It has alpha when some pixel is not opaque. -1 for any other TIFF, which
// the system's reader takes.
int LoadTiff(const OpenPicture& pic, vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut,
             int32_t* width, int32_t* height, int32_t* alpha) {
    const PictureFile file(pic);
    if (file.file == nullptr) return ERR_MEM;
    uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (const int err = ReadTIFFSamples(file.file, &pixels, &w, &h); err != 0) return err;
    const size_t n = size_t(w) * size_t(h);
    const int32_t a = std::any_of(pixels, pixels + n, [](uint32_t p) { return (p >> 24) != 0xFF; }) ? 1 : 0;
    return Deliver(pixels, nullptr, -1, w, h, a, out, paletteOut, transparentOut, width, height, alpha);
}

// A grey or colour PNM, read by the loader itself: the system's reader
// refuses a largest sample above 255 and scales the others rounding down.
// A grey one gives pens over a grey ramp, a colour one opaque ARGB words,
// as the system's reader gave them. The header passed CheckSystemPicture:
// the file holds its raster.
int LoadPnm(vlPictureSource* source, bool grey, int32_t w, int32_t h, uint32_t* callerPalette, int32_t pen1Colour,
            int makeTransparent, vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut,
            int32_t* width, int32_t* height, int32_t* alpha) {
    if (out == nullptr) return Deliver(nullptr, nullptr, -1, w, h, 0, out, paletteOut, transparentOut, width, height,
                                       alpha);
    const size_t n = size_t(w) * size_t(h);
    auto* pixels = static_cast<uint32_t*>(AllocMemoryArray(n, 4, 0));
    if (pixels == nullptr) return ERR_MEM;
    if (!grey) {
        if (const int err = ReadPNMPixels(source, nullptr, pixels); err != 0)
            return Fail(nullptr, nullptr, pixels, err);
        return Deliver(pixels, nullptr, -1, w, h, 0, out, paletteOut, transparentOut, width, height, alpha);
    }
    auto* palette = static_cast<uint32_t*>(AllocMemoryArray(VL_PALETTE_COLOURS, 4, 1));
    auto* pens = palette != nullptr ? static_cast<uint8_t*>(AllocMemory(n, 0)) : nullptr;
    if (pens == nullptr) return Fail(nullptr, palette, pixels, ERR_MEM);
    if (const int err = ReadPNMPixels(source, pens, nullptr); err != 0) {
        FreeMemory(pens);
        return Fail(nullptr, palette, pixels, err);
    }
    for (uint32_t i = 0; i < VL_PALETTE_COLOURS; i++) palette[i] = i * 0x010101u;
    const int32_t transparent = ApplyOverrides(palette, 8, false, 0, callerPalette, pen1Colour, makeTransparent);
    PensToARGB(pens, palette, w, h, pixels);
    return Deliver(pixels, palette, transparent, w, h, 0, out, paletteOut, transparentOut, width, height, alpha);
}

}  // namespace

uint32_t* ReadHAMBitMap(const uint8_t* pens, size_t rowBytes, const uint32_t* palette, int32_t width, int32_t height,
                        int hamMode) {
    if (!pens || !palette || width <= 0 || height <= 0 || rowBytes > INT32_MAX)
        return nullptr;
    auto* argb = static_cast<uint32_t*>(AllocMemoryArray(size_t(width) * size_t(height), 4, 0));
    if (argb == nullptr) return nullptr;
    DecodeHAM(pens, argb, palette, width, height, int32_t(rowBytes), hamMode);
    // The picture is opaque, as every picture without an alpha channel.
    for (size_t i = 0; i < size_t(width) * size_t(height); i++) argb[i] |= 0xFF000000u;
    return argb;
}

int LoadPicture(const char* name, uint32_t* callerPalette, int32_t pen1Colour, int makeTransparent,
                vlPictureData** out, uint32_t** paletteOut, int32_t* transparentOut, int32_t* width,
                int32_t* height, int32_t* alpha) {
    if (name == nullptr) name = "";
    SetErrorString(name);
    const bool pseudo = StartsWith(name, ":::memory") || StartsWith(name, ":::clipboard");
    int32_t w = 0;
    int32_t h = 0;
    int32_t a = 0;
    if (paletteOut != nullptr) *paletteOut = nullptr;
    if (transparentOut != nullptr) *transparentOut = -1;

    if (out == nullptr) {
        // Size query: the header of the common formats, else the readers.
        if (vlFile* f = FileOpen(name, VL_MODE_READ)) {
            FileSource source(f);
            const vlPictureFormat format = SniffPictureSize(&source, &w, &h, &a);
            FileClose(f);
            if (format != VL_PICFMT_NONE) {
                if (width != nullptr) *width = w;
                if (height != nullptr) *height = h;
                if (alpha != nullptr) *alpha = a;
                return 0;
            }
        }
    } else if (!pseudo) {
        vlFile* f = FileOpen(name, VL_MODE_READ);
        if (f == nullptr) return ERR_READFILE;
        FileClose(f);
    }

    if (const int err = InitReaders(); err != 0) return err;
    OpenPicture pic;
    if (!pic.Open(name)) return pic.file == nullptr && !pseudo && out != nullptr ? ERR_READFILE : ERR_LOADPICTURE2;
    MemorySource memorySource(nullptr, 0);
    FileSource fileSource(nullptr);
    vlPictureSource* source = pic.Source(&memorySource, &fileSource);
    // A header that announces a picture too large is refused before any
    // reader allocates for it.
    const vlPictureFormat sniffed = SniffPictureSize(source, &w, &h, &a);
    if (sniffed != VL_PICFMT_NONE && uint64_t(w) * uint64_t(h) > VL_MAX_PICTURE_PIXELS) {
        return ERR_MEM;
    }
    if (const int err = CheckPictureFill(source, sniffed, uint64_t(w), uint64_t(h)); err != 0) return err;
    vlILBMHeader ilbm;
    ReadIlbmHeader(source, &ilbm);
    if (ilbm.ilbm != 0) {
        if (const int err = CheckILBMHeader(ilbm); err != 0) return err;
        return LoadIlbm(pic, ilbm, callerPalette, pen1Colour, makeTransparent, out, paletteOut, transparentOut,
                        width, height, alpha);
    }
    uint8_t magic[6] = {};
    if (source->ReadAt(0, magic, 6) == 6 && (std::memcmp(magic, "GIF87a", 6) == 0 || std::memcmp(magic, "GIF89a", 6) == 0))
        return LoadGif(pic, callerPalette, pen1Colour, makeTransparent, out, paletteOut, transparentOut, width,
                       height, alpha);
    // Every chunk of a PNG must lie inside the file: the system's reader
    // ignores a short read and would skip past the end for ever.
    if (magic[0] == 0x89 && std::memcmp(magic + 1, "PNG", 3) == 0) {
        int32_t greyKey = -1;
        if (const int err = CheckPNGChunks(ReadAtSource, source, source->Size(), &greyKey); err != 0) return err;
        if (greyKey >= 0)
            return LoadGreyPng(pic, greyKey, callerPalette, pen1Colour, makeTransparent, out, paletteOut,
                               transparentOut, width, height, alpha);
    }
    if (sniffed == VL_PICFMT_TIFF) {
        if (const int err = LoadTiff(pic, out, paletteOut, transparentOut, width, height, alpha); err != -1)
            return err;
    }
    if (magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF)
        return LoadJpeg(pic, out, paletteOut, transparentOut, width, height, alpha);
    if (const int err = CheckXpm(source); err != 0) return err;
    if (const int err = CheckXcf(source); err != 0) return err;
    if (const int err = CheckSystemPicture(source); err != 0) return err;
    int32_t pnmGrey = 0;
    if (const int err = ReadPNMHeader(source, &w, &h, &pnmGrey); err != -1) {
        if (err != 0) return err;
        return LoadPnm(source, pnmGrey != 0, w, h, callerPalette, pen1Colour, makeTransparent, out, paletteOut,
                       transparentOut, width, height, alpha);
    }
    if (SDL_RWseek(pic.rw, 0, RW_SEEK_SET) < 0) return ERR_LOADPICTURE2;

    SDL_Surface* surface = nullptr;
    {
        const ReaderRun run;
        surface = IMG_Load_RW(pic.rw, 0);
        if (surface == nullptr) return run.Refused() ? ERR_MEM : ERR_LOADPICTURE2;
    }
    w = surface->w;
    h = surface->h;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > VL_MAX_PICTURE_PIXELS) return Fail(surface, nullptr, nullptr, ERR_MEM);
    SDL_Palette* sdlPalette = surface->format->palette;
    a = sdlPalette == nullptr && surface->format->Amask != 0 ? 1 : 0;
    // The TIFF reader always answers with an alpha channel: such a picture
    // has alpha only when some pixel is not opaque.
    const bool tiffAlpha = a != 0 && sniffed == VL_PICFMT_TIFF;

    if (out == nullptr) {
        if (tiffAlpha) a = HasTranslucentPixel(surface) ? 1 : 0;
        SDL_FreeSurface(surface);
        if (width != nullptr) *width = w;
        if (height != nullptr) *height = h;
        if (alpha != nullptr) *alpha = a;
        return 0;
    }

    uint32_t* palette = nullptr;
    uint32_t* pixels = nullptr;
    int32_t transparent = -1;
    if (sdlPalette != nullptr && surface->format->BitsPerPixel <= 8) {
        if (!PensReadable(surface)) return Fail(surface, nullptr, nullptr, ERR_LOADPICTURE2);
        palette = static_cast<uint32_t*>(AllocMemoryArray(VL_PALETTE_COLOURS, 4, 1));
        if (palette == nullptr) return Fail(surface, nullptr, nullptr, ERR_MEM);
        for (int i = 0; i < sdlPalette->ncolors && i < int(VL_PALETTE_COLOURS); i++) {
            const SDL_Color c = sdlPalette->colors[i];
            palette[i] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
        const int32_t depth = DepthOf(sdlPalette);
        Uint32 key = 0;
        bool masked = false;
        int32_t transparentIndex = 0;
        if (SDL_GetColorKey(surface, &key) == 0) {
            masked = true;
            transparentIndex = int32_t(key);
        }
        transparent =
            ApplyOverrides(palette, depth, masked, transparentIndex, callerPalette, pen1Colour, makeTransparent);
    }
    bool translucent = false;
    pixels = SurfaceToARGB(surface, w, palette, a != 0, &translucent);
    if (pixels == nullptr) return Fail(surface, palette, nullptr, ERR_MEM);
    if (tiffAlpha) a = translucent ? 1 : 0;
    SDL_FreeSurface(surface);
    return Deliver(pixels, palette, transparent, w, h, a, out, paletteOut, transparentOut, width, height, alpha);
}

int IsILBMPicture(vlDTObject* object) {
    if (object == nullptr) return 0;
    uint8_t head[12];
    size_t got = 0;
    if (object->file != nullptr) {
        got = FileSource(object->file).ReadAt(0, head, sizeof head);
        FileSeek(object->file, 0, VL_SEEK_START);
    } else {
        got = MemorySource(object->memory, object->memorySize).ReadAt(0, head, sizeof head);
    }
    return got == sizeof head && std::memcmp(head, "FORM", 4) == 0 &&
           (std::memcmp(head + 8, "ILBM", 4) == 0 || std::memcmp(head + 8, "PBM ", 4) == 0);
}

void FreeImageData(vlPictureData* picture) {
    if (picture == nullptr) return;
    if (picture->kind == 1) FreeImageBlock(picture->pixels);
    else FreeMemory(picture->pixels);
    FreeMemory(picture);
}

int SaveARGBAsPNG(const char* name, const uint32_t* pixels, int32_t width, int32_t height, uint32_t flag) {
    SetErrorString(name != nullptr ? name : "");
    if (name == nullptr || pixels == nullptr || width <= 0 || height <= 0 || width > INT32_MAX / 4) return ERR_WRITEFILE;
    vlPNGJob job{name, pixels, width * 4, width, height, flag & 1, 0};
    WritePNG(&job);
    return job.error;
}
