// The ILBM readers: BODY decoding, the chunk search, the complete reader and
// the picture loader's HAM road.

#include <algorithm>
#include <cstring>

#include "pixel/planar.h"
#include "pixel/video.h"
#include "platform/file.h"
#include "platform/ilbm.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// Fills n bytes of a plane row (dst NULL: reads and drops them) from
// ByteRun1 data; a run reaching past the row is cut at its end. false when
// the file ended first (the row's rest is then 0).
bool UnpackRow(vlFile* f, uint8_t* dst, size_t n) {
    uint8_t run[128];
    size_t filled = 0;
    while (filled < n) {
        const int c = FileGetC(f);
        if (c < 0) break;
        const int control = int(int8_t(c));
        if (control == -128) continue;
        size_t count;
        if (control >= 0) {
            count = size_t(control) + 1;
            const int32_t got = FileRead(f, run, int32_t(count));
            if (got < int32_t(count)) {
                count = got > 0 ? size_t(got) : 0;
                if (dst != nullptr) std::memcpy(dst + filled, run, std::min(count, n - filled));
                filled += std::min(count, n - filled);
                break;
            }
        } else {
            const int value = FileGetC(f);
            if (value < 0) break;
            count = size_t(1 - control);
            std::memset(run, value, count);
        }
        const size_t keep = std::min(count, n - filled);
        if (dst != nullptr) std::memcpy(dst + filled, run, keep);
        filled += keep;
    }
    if (filled == n) return true;
    if (dst != nullptr) std::memset(dst + filled, 0, n - filled);
    return false;
}

bool ReadRow(vlFile* f, uint8_t* dst, size_t n) {
    if (dst == nullptr) {
        FileSeek(f, int64_t(n), VL_SEEK_CURRENT);
        return true;
    }
    const int32_t got = std::max<int32_t>(FileRead(f, dst, int32_t(n)), 0);
    if (size_t(got) == n) return true;
    std::memset(dst + got, 0, n - size_t(got));
    return false;
}

// Every reader shares the walk: row by row, plane by plane, then the mask
// row, which is dropped; once the file has ended every further row reads
// as 0. Plane p of row y goes to planes + p x planeStride + y x rowStride,
// and done(y) follows each row: a whole plane image, or one row at a time
// into the same buffer (rowStride 0), which is how the pictures are read,
// so that a picture at the pixel limit is never held as planes besides.
template <bool (*Row)(vlFile*, uint8_t*, size_t), typename Done>
void WalkBody(vlFile* f, uint8_t* planes, size_t planeStride, size_t rowStride, int32_t width, int32_t height,
              int32_t depth, int32_t masking, Done&& done) {
    const size_t rowBytes = size_t(ILBMRowBytes(width));
    bool more = true;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t p = 0; p < depth; p++) {
            uint8_t* row = planes + size_t(p) * planeStride + size_t(y) * rowStride;
            if (more) more = Row(f, row, rowBytes);
            else std::memset(row, 0, rowBytes);
        }
        if (masking == 1 && more) more = Row(f, nullptr, rowBytes);
        done(y);
    }
}

template <bool (*Row)(vlFile*, uint8_t*, size_t)>
int ReadBody(vlFile* f, uint8_t* planes, int32_t width, int32_t height, int32_t depth, int32_t masking) {
    if (f == nullptr || planes == nullptr || width < 1 || height < 1 || depth < 1) return 1;
    const size_t rowBytes = size_t(ILBMRowBytes(width));
    WalkBody<Row>(f, planes, rowBytes * size_t(height), rowBytes, width, height, depth, masking, [](int32_t) {});
    return 1;
}

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int32_t BE16(const uint8_t* p) { return int32_t(p[0]) << 8 | p[1]; }

bool ReadExactly(vlFile* f, void* out, int32_t n) { return FileRead(f, out, n) == n; }

// What the chunks before the BODY say.
struct Header {
    int32_t width = 0, height = 0, depth = 0, masking = 0, compression = 0;
    uint32_t viewMode = 0;
    uint32_t palette[256] = {};
    uint64_t bodyBytes = 0;  // of the BODY chunk, as many as the file holds
};

// The chunk after id (searched from byte 12): its size, or false.
bool Chunk(vlFile* f, const char* id, uint32_t* size) {
    FileSeek(f, 12, VL_SEEK_START);
    uint8_t b[4];
    if (!FindIFFChunk(f, id) || !ReadExactly(f, b, 4)) return false;
    *size = BE32(b);
    return true;
}

int ReadHeader(vlFile* f, Header* h, bool headerOnly) {
    uint8_t b[20];
    uint32_t size = 0;
    if (!Chunk(f, "BMHD", &size) || size < 20 || !ReadExactly(f, b, 20)) return ERR_LOADPICTURE2;
    h->width = BE16(b);
    h->height = BE16(b + 2);
    h->depth = b[8];
    h->masking = b[9];
    h->compression = b[10];
    if (h->width == 0 || h->height == 0) return ERR_LOADPICTURE2;
    if (headerOnly) return 0;
    if (Chunk(f, "CAMG", &size) && size >= 4 && ReadExactly(f, b, 4)) h->viewMode = BE32(b);
    if (h->depth <= 8 && Chunk(f, "CMAP", &size)) {
        for (uint32_t i = 0; i < size / 3 && i < 256; i++) {
            if (!ReadExactly(f, b, 3)) break;
            h->palette[i] = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
        }
    }
    if (!Chunk(f, "BODY", &size)) return ERR_LOADPICTURE2;
    const int64_t body = FileSeek(f, 0, VL_SEEK_CURRENT);
    FileSeek(f, 0, VL_SEEK_END);
    const int64_t end = FileSeek(f, body, VL_SEEK_START);
    h->bodyBytes = std::min<uint64_t>(size, uint64_t(std::max<int64_t>(end - body, 0)));
    return 0;
}

// The checks that keep a header from making the reader allocate more than
// the file can fill: the picture limit (ERR_MEM), a depth and compression
// the reader handles, and a BODY long enough for every plane row at
// ByteRun1's densest (2 bytes give 128) or unpacked (ERR_LOADPICTURE2).
int CheckPicture(const Header& h, bool chunkyOnly) {
    if (uint64_t(h.width) * uint64_t(h.height) > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    const bool chunky = h.depth >= 1 && h.depth <= 8;
    if (!chunky && (chunkyOnly || (h.depth != 24 && h.depth != 32))) return ERR_LOADPICTURE2;
    if (!ILBMCompressionKnown(h.compression)) return ERR_LOADPICTURE2;
    const uint64_t rowBytes = uint64_t(ILBMRowBytes(h.width));
    const uint64_t bytes = rowBytes * uint64_t(h.height) * uint64_t(h.depth + (h.masking == 1 ? 1 : 0));
    const uint64_t least = h.compression == 0 ? bytes : (bytes + 127) / 128 * 2;
    return h.bodyBytes < least ? ERR_LOADPICTURE2 : 0;
}

// The BODY a row at a time (after CheckPicture): each picture row's planes
// one after the other in a buffer of one row, then convert(y, row).
// ERR_MEM when the row buffer cannot be had.
template <typename Convert>
int ReadRows(vlFile* f, const Header& h, Convert&& convert) {
    const size_t rowBytes = size_t(ILBMRowBytes(h.width));
    auto* row = static_cast<uint8_t*>(AllocMemoryArray(rowBytes, size_t(h.depth), 0));
    if (row == nullptr) return ERR_MEM;
    auto done = [&](int32_t y) { convert(y, row); };
    if (h.compression == 0) WalkBody<ReadRow>(f, row, rowBytes, 0, h.width, h.height, h.depth, h.masking, done);
    else WalkBody<UnpackRow>(f, row, rowBytes, 0, h.width, h.height, h.depth, h.masking, done);
    FreeMemory(row);
    return 0;
}

// ReadRows for a picture of 1 to 8 planes: convert(y, pens) gets each
// row's pen numbers, one byte a pixel.
template <typename Convert>
int ReadPenRows(vlFile* f, const Header& h, Convert&& convert) {
    auto* pens = static_cast<uint8_t*>(AllocMemory(size_t(h.width), 0));
    if (pens == nullptr) return ERR_MEM;
    const int code = ReadRows(f, h, [&](int32_t y, const uint8_t* row) {
        std::memset(pens, 0, size_t(h.width));
        PlanarToChunky(row, h.width, 1, h.depth, ILBMRowBytes(h.width), pens, h.width);
        convert(y, pens);
    });
    FreeMemory(pens);
    return code;
}

int DecodePalettePicture(vlFile* f, Header& h, uint32_t* argb) {
    if ((h.viewMode & 0x80) != 0) {
        for (int i = 0; i < 32; i++) h.palette[32 + i] = (h.palette[i] >> 1) & 0x7F7F7F;
    }
    return ReadPenRows(f, h, [&](int32_t y, const uint8_t* pens) {
        uint32_t* dst = argb + size_t(y) * size_t(h.width);
        if ((h.viewMode & 0x800) != 0 && h.depth <= 6) HAM6ToARGB(pens, dst, h.palette, h.width, 1);
        else if ((h.viewMode & 0x800) != 0) HAM8ToARGB(pens, dst, h.palette, h.width, 1);
        else ChunkyToARGB(pens, dst, h.palette, h.width, 1);
    });
}

// 24 planes give red, green and blue, 32 the alpha byte besides.
int DecodeTrueColour(vlFile* f, const Header& h, uint32_t* argb) {
    const int32_t rowBytes = ILBMRowBytes(h.width);
    auto* alpha = h.depth == 32 ? static_cast<uint8_t*>(AllocMemory(size_t(h.width), 0)) : nullptr;
    if (h.depth == 32 && alpha == nullptr) return ERR_MEM;
    const int code = ReadRows(f, h, [&](int32_t y, const uint8_t* row) {
        uint32_t* dst = argb + size_t(y) * size_t(h.width);
        PlanarToChunky(row, h.width, 1, 24, rowBytes, reinterpret_cast<uint8_t*>(dst), h.width * 4);
        if (alpha == nullptr) return;
        std::memset(alpha, 0, size_t(h.width));
        PlanarToChunky(row + 24 * size_t(rowBytes), h.width, 1, 8, rowBytes, alpha, h.width);
        for (int32_t x = 0; x < h.width; x++) dst[x] |= uint32_t(alpha[x]) << 24;
    });
    FreeMemory(alpha);
    return code;
}

}  // namespace

int ReadByteRun1Body(vlFile* file, uint8_t* planes, uint32_t, int32_t width, int32_t height, int32_t depth,
                     int32_t masking) {
    return ReadBody<UnpackRow>(file, planes, width, height, depth, masking);
}

int ReadILBMBody(vlFile* file, uint8_t* planes, uint32_t, int32_t width, int32_t height, int32_t depth,
                 int32_t masking) {
    return ReadBody<ReadRow>(file, planes, width, height, depth, masking);
}

int FindIFFChunk(vlFile* file, const char* id) {
    if (file == nullptr || id == nullptr) return 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) FileSeek(file, 12, VL_SEEK_START);
        char window[4] = {};
        int have = 0;
        for (int c; (c = FileGetC(file)) >= 0;) {
            std::memmove(window, window + 1, 3);
            window[3] = char(c);
            if (++have < 4) continue;
            if (std::memcmp(window, id, 4) == 0) return 1;
            if (std::memcmp(window, "BODY", 4) == 0) break;
        }
    }
    return 0;
}

int ReadILBM(const char* name, int32_t* width, int32_t* height, uint32_t** pixels, int headerOnly) {
    if (pixels != nullptr) *pixels = nullptr;
    if (name == nullptr) name = "";
    vlFile* f = FileOpen(name, VL_MODE_READ);
    if (f == nullptr) {
        SetErrorString(name);
        return ERR_READFILE;
    }
    const int code = ReadILBMFile(f, width, height, pixels, headerOnly);
    FileClose(f);
    return code;
}

int ReadILBMFile(vlFile* f, int32_t* width, int32_t* height, uint32_t** pixels, int headerOnly) {
    if (pixels != nullptr) *pixels = nullptr;
    Header h;
    int code = ReadHeader(f, &h, headerOnly != 0);
    if (code == 0 && headerOnly == 0) {
        // The output is allocated only once the BODY is known to fill it.
        uint32_t* argb = nullptr;
        code = CheckPicture(h, false);
        if (code == 0) {
            argb = static_cast<uint32_t*>(AllocMemoryArray(size_t(h.width) * size_t(h.height), 4, 1));
            if (argb == nullptr) code = ERR_MEM;
        }
        if (code == 0) code = h.depth <= 8 ? DecodePalettePicture(f, h, argb) : DecodeTrueColour(f, h, argb);
        if (code == 0 && pixels != nullptr) *pixels = argb;
        else FreeMemory(argb);
    }
    if (code != 0) return code;
    if (width != nullptr) *width = h.width;
    if (height != nullptr) *height = h.height;
    return 0;
}

void ReadILBMHeader(vlILBMReadAt readAt, void* context, uint64_t size, vlILBMHeader* h) {
    *h = vlILBMHeader{};
    uint8_t b[20];
    if (readAt(context, 0, b, 12) != 12 || std::memcmp(b, "FORM", 4) != 0) return;
    if (std::memcmp(b + 8, "ILBM", 4) != 0 && std::memcmp(b + 8, "PBM ", 4) != 0) return;
    h->ilbm = 1;
    h->chunky = b[8] == 'P';
    const uint64_t end = std::min<uint64_t>(size, uint64_t(BE32(b + 4)) + 8);
    // Every step moves on by a chunk's header at least.
    for (uint64_t pos = 12; pos + 8 <= end;) {
        if (readAt(context, pos, b, 8) != 8) break;
        const uint64_t length = BE32(b + 4);
        const uint64_t data = pos + 8;
        if (std::memcmp(b, "BMHD", 4) == 0) {
            if (length < 20 || data + 20 > end || readAt(context, data, b, 20) != 20) {
                h->shortHeader = 1;
                break;
            }
            h->width = BE16(b);
            h->height = BE16(b + 2);
            h->planes = b[8];
            h->masking = b[9];
            h->compression = b[10];
            h->transparentIndex = BE16(b + 12);
        } else if (std::memcmp(b, "CMAP", 4) == 0) {
            // The entries the chunk gives inside the FORM and the file.
            const uint64_t entries = std::min<uint64_t>(std::min(length, end - std::min(end, data)) / 3, 256);
            uint8_t rgb[768];
            const size_t got = readAt(context, data, rgb, size_t(entries) * 3) / 3;
            for (size_t i = 0; i < got; i++) {
                h->palette[i] = uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
            }
            h->colours = std::max(h->colours, int32_t(got));
        } else if (std::memcmp(b, "CAMG", 4) == 0 && length >= 4 && data + 4 <= end && readAt(context, data, b, 4) == 4) {
            h->viewMode = BE32(b);
        } else if (std::memcmp(b, "BODY", 4) == 0) {
            h->body = 1;
            h->bodyOffset = data;
            h->bodyBytes = std::min<uint64_t>(length, size - std::min(size, data));
            break;
        }
        pos = data + length + (length & 1);
    }
}

int CheckILBMHeader(const vlILBMHeader& h) {
    if (h.ilbm == 0) return 0;
    if (h.body == 0 || h.shortHeader != 0 || h.width <= 0 || h.height <= 0) return ERR_LOADPICTURE2;
    if (uint64_t(h.width) * uint64_t(h.height) > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    if (!ILBMCompressionKnown(h.compression)) return ERR_LOADPICTURE2;
    if (h.chunky ? h.planes != 8 : !((h.planes >= 1 && h.planes <= 8) || h.planes == 24 || h.planes == 32))
        return ERR_LOADPICTURE2;
    // Nothing is allocated for a picture its BODY cannot fill.
    const uint64_t w = uint64_t(h.width), rows = uint64_t(h.height);
    const uint64_t bytes = h.chunky ? ((w + 1) & ~uint64_t{1}) * rows
                                    : uint64_t(ILBMRowBytes(h.width)) * rows * uint64_t(h.planes + (h.masking == 1 ? 1 : 0));
    const uint64_t least = h.compression == 0 ? bytes : (bytes + 127) / 128 * 2;
    return h.bodyBytes >= least ? 0 : ERR_LOADPICTURE2;
}

int ReadILBMPicture(vlFile* f, const vlILBMHeader& h, const uint32_t* palette, int hamMode, uint32_t* argb) {
    if (h.bodyOffset > uint64_t(INT64_MAX) || FileSeek(f, int64_t(h.bodyOffset), VL_SEEK_START) < 0) {
        // (CheckILBMHeader found the BODY inside the file.)
        return ERR_LOADPICTURE2;
    }
    Header header;
    header.width = h.width;
    header.height = h.height;
    header.depth = h.chunky ? 1 : h.planes;
    header.masking = h.chunky ? 0 : h.masking;
    header.compression = h.compression;
    const size_t width = size_t(h.width);
    if (h.chunky) {
        // A PBM's rows are its bytes, padded to an even length: one
        // "plane" row of that many bytes.
        const size_t rowBytes = (width + 1) & ~size_t{1};
        auto* row = static_cast<uint8_t*>(AllocMemory(rowBytes, 0));
        if (row == nullptr) return ERR_MEM;
        bool more = true;
        for (int32_t y = 0; y < h.height; y++) {
            if (more) more = h.compression == 0 ? ReadRow(f, row, rowBytes) : UnpackRow(f, row, rowBytes);
            else std::memset(row, 0, rowBytes);
            uint32_t* dst = argb + size_t(y) * width;
            DecodeHAM(row, dst, palette, h.width, 1, h.width, hamMode);
            for (size_t x = 0; x < width; x++) dst[x] |= 0xFF000000u;
        }
        FreeMemory(row);
        return 0;
    }
    if (h.planes <= 8) {
        return ReadPenRows(f, header, [&](int32_t y, const uint8_t* pens) {
            uint32_t* dst = argb + size_t(y) * width;
            DecodeHAM(pens, dst, palette, h.width, 1, h.width, hamMode);
            for (size_t x = 0; x < width; x++) dst[x] |= 0xFF000000u;
        });
    }
    const int code = DecodeTrueColour(f, header, argb);
    if (code == 0 && h.planes == 24) {
        for (size_t i = 0; i < width * size_t(h.height); i++) argb[i] |= 0xFF000000u;
    }
    return code;
}
