// The ILBM readers: BODY decoding, the chunk search, the complete reader and
// the picture loader's HAM road.

#include <algorithm>
#include <cstring>

#include "pixel/planar.h"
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

// Both body layouts share the walk: row by row, plane by plane, then the
// mask row; once the file has ended every further row reads as 0.
template <bool (*Row)(vlFile*, uint8_t*, size_t)>
int ReadBody(vlFile* f, uint8_t* planes, int32_t width, int32_t height, int32_t depth, int32_t masking) {
    if (f == nullptr || planes == nullptr || width < 1 || height < 1 || depth < 1) return 1;
    const size_t rowBytes = size_t(ILBMRowBytes(width));
    const size_t planeSize = rowBytes * size_t(height);
    bool more = true;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t p = 0; p < depth; p++) {
            uint8_t* row = planes + size_t(p) * planeSize + size_t(y) * rowBytes;
            if (more) more = Row(f, row, rowBytes);
            else std::memset(row, 0, rowBytes);
        }
        if (masking == 1 && more) more = Row(f, nullptr, rowBytes);
    }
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

// The plane image of the BODY (after CheckPicture).
uint8_t* ReadPlanes(vlFile* f, const Header& h) {
    const size_t planeSize = size_t(ILBMRowBytes(h.width)) * size_t(h.height);
    auto* planes = static_cast<uint8_t*>(AllocMemoryArray(planeSize, size_t(h.depth), 1));
    if (planes == nullptr) return nullptr;
    if (h.compression == 0) ReadILBMBody(f, planes, uint32_t(h.bodyBytes), h.width, h.height, h.depth, h.masking);
    else ReadByteRun1Body(f, planes, uint32_t(h.bodyBytes), h.width, h.height, h.depth, h.masking);
    return planes;
}

// Pen numbers (one byte per pixel) of a picture of 1 to 8 planes (after
// CheckPicture).
int ReadPens(vlFile* f, const Header& h, uint8_t** pens) {
    uint8_t* planes = ReadPlanes(f, h);
    if (planes == nullptr) return ERR_MEM;
    *pens = static_cast<uint8_t*>(AllocMemoryArray(size_t(h.width), size_t(h.height), 1));
    if (*pens != nullptr) PlanarToChunky(planes, h.width, h.height, h.depth, ILBMRowBytes(h.width), *pens, h.width);
    FreeMemory(planes);
    return *pens != nullptr ? 0 : ERR_MEM;
}

int DecodePalettePicture(vlFile* f, Header& h, uint32_t* argb) {
    uint8_t* pens = nullptr;
    if (const int code = ReadPens(f, h, &pens); code != 0) return code;
    if ((h.viewMode & 0x80) != 0) {
        for (int i = 0; i < 32; i++) h.palette[32 + i] = (h.palette[i] >> 1) & 0x7F7F7F;
    }
    if ((h.viewMode & 0x800) != 0 && h.depth <= 6) HAM6ToARGB(pens, argb, h.palette, h.width, h.height);
    else if ((h.viewMode & 0x800) != 0) HAM8ToARGB(pens, argb, h.palette, h.width, h.height);
    else ChunkyToARGB(pens, argb, h.palette, h.width, h.height);
    FreeMemory(pens);
    return 0;
}

// 24 planes give red, green and blue, 32 the alpha byte besides.
int DecodeTrueColour(vlFile* f, const Header& h, uint32_t* argb) {
    uint8_t* planes = ReadPlanes(f, h);
    if (planes == nullptr) return ERR_MEM;
    const int32_t rowBytes = ILBMRowBytes(h.width);
    const size_t planeSize = size_t(rowBytes) * size_t(h.height);
    auto* row = static_cast<uint8_t*>(AllocMemory(size_t(rowBytes) * 24, 0));
    auto* alpha = h.depth == 32 ? static_cast<uint8_t*>(AllocMemoryArray(size_t(h.width), size_t(h.height), 1))
                                : nullptr;
    const bool ok = row != nullptr && (h.depth != 32 || alpha != nullptr);
    for (int32_t y = 0; y < h.height && ok; y++) {
        for (int k = 0; k < 24; k++) {
            std::memcpy(row + size_t(k) * size_t(rowBytes), planes + size_t(k) * planeSize + size_t(y) * size_t(rowBytes),
                        size_t(rowBytes));
        }
        PlanarToChunky(row, h.width, 1, 24, rowBytes, reinterpret_cast<uint8_t*>(argb + size_t(y) * size_t(h.width)),
                       h.width * 4);
    }
    if (ok && alpha != nullptr) {
        PlanarToChunky(planes + 24 * planeSize, h.width, h.height, 8, rowBytes, alpha, h.width);
        for (size_t i = 0; i < size_t(h.width) * size_t(h.height); i++) argb[i] |= uint32_t(alpha[i]) << 24;
    }
    FreeMemory(row);
    FreeMemory(alpha);
    FreeMemory(planes);
    return ok ? 0 : ERR_MEM;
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

int ReadHAMPicture(vlFile* file, int hamMode, uint32_t** pixels, uint32_t** palette, int32_t* width,
                   int32_t* height) {
    *pixels = nullptr;
    *palette = nullptr;
    FileSeek(file, 0, VL_SEEK_START);
    Header h;
    uint8_t* pens = nullptr;
    int code = ReadHeader(file, &h, false);
    if (code == 0) code = CheckPicture(h, true);
    if (code == 0) code = ReadPens(file, h, &pens);
    if (code != 0) return code;
    *palette = static_cast<uint32_t*>(AllocMemoryArray(VL_PALETTE_COLOURS, 4, 0));
    if (*palette != nullptr) std::memcpy(*palette, h.palette, sizeof h.palette);
    *pixels = *palette != nullptr ? ReadHAMBitMap(pens, size_t(h.width), h.palette, h.width, h.height, hamMode)
                                  : nullptr;
    FreeMemory(pens);
    if (*pixels == nullptr) {
        FreeMemory(*palette);
        *palette = nullptr;
        return ERR_MEM;
    }
    *width = h.width;
    *height = h.height;
    return 0;
}
