// TIFF pictures the loader reads itself, with libtiff's scanline and tile
// interfaces: RGB or grey of 8 or 16-bit samples, with or without alpha.
// Its RGBA interface (which the system's picture reader uses)
// premultiplies the colours of an unassociated alpha channel, keeps an
// associated one's premultiplied, and widens a 16-bit sample by rounding,
// where the other readers of 16-bit samples take its high byte.

#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "host/lazylibs.h"
#include "pixel/frame.h"
#include "platform/file.h"
#include "platform/picture.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

vlFile* FileOf(thandle_t handle) { return static_cast<vlFile*>(handle); }

tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t count) {
    if (count < 0 || count > INT32_MAX) return -1;
    const int32_t n = FileRead(FileOf(handle), out, int32_t(count));
    return n < 0 ? -1 : n;
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    const int32_t origin = whence == SEEK_SET ? VL_SEEK_START : whence == SEEK_END ? VL_SEEK_END : VL_SEEK_CURRENT;
    if (offset > toff_t(INT64_MAX) || FileSeek(FileOf(handle), int64_t(offset), origin) < 0) return toff_t(-1);
    const int64_t here = FileSeek(FileOf(handle), 0, VL_SEEK_CURRENT);
    return here < 0 ? toff_t(-1) : toff_t(here);
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) {
    vlFile* f = FileOf(handle);
    const int64_t here = FileSeek(f, 0, VL_SEEK_END);
    const int64_t end = FileSeek(f, here < 0 ? 0 : here, VL_SEEK_START);
    return end < 0 ? 0 : toff_t(end);
}
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

// What the loader reads of a TIFF: 1 (grey) or 3 (RGB) colour samples,
// perhaps an alpha sample after them, each of 8 or 16 bits.
struct TiffSamples {
    uint32_t colours;
    bool alpha;
    bool associated;  // the colours are premultiplied by the alpha
    bool sixteen;
};

// Sample k (colours first, then alpha) of value v (its 8 high bits) as the
// bits of an ARGB word.
uint32_t PlaceTiffSample(const TiffSamples& s, uint32_t k, uint32_t v) {
    if (k == s.colours) return v << 24;
    if (s.colours == 1) return v * 0x010101u;
    return v << (16 - 8 * k);
}

// count pixels of n interleaved samples each, the first of them sample
// `first`, into ARGB words: set (the first plane of a pixel) or added to
// what the earlier planes gave. A 16-bit sample (libtiff gives it in the
// host's order) by its high byte, as the other readers of 16-bit samples
// take it.
void StoreTiffPixels(const TiffSamples& s, const uint8_t* src, uint32_t first, uint32_t n, uint32_t count, bool set,
                     uint32_t* dst) {
    for (uint32_t x = 0; x < count; x++) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < n; k++) {
            const size_t i = size_t(x) * n + k;
            uint32_t v = src[i];
            if (s.sixteen) {
                uint16_t wide = 0;
                std::memcpy(&wide, src + 2 * i, 2);
                v = wide >> 8u;
            }
            word |= PlaceTiffSample(s, first + k, v);
        }
        dst[x] = set ? word : dst[x] | word;
    }
}

// Once every plane is in: opaque without alpha; an associated alpha
// divided out, as straight alpha is what every other format gives.
void FinishTiffPixels(const TiffSamples& s, uint32_t* argb, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (!s.alpha) {
            argb[i] |= 0xFF000000u;
        } else if (s.associated) {
            const uint32_t a = argb[i] >> 24;
            uint32_t word = a << 24;
            for (uint32_t shift = 0; shift < 24; shift += 8) {
                const uint32_t v = (argb[i] >> shift) & 0xFF;
                word |= (a == 0 ? 0 : std::min<uint32_t>(v * 255 / a, 255)) << shift;
            }
            argb[i] = word;
        }
    }
}

// Strips: every plane (one, or a plane a sample) a scanline at a time.
int ReadTiffStrips(TIFF* tif, const TiffSamples& s, uint32_t w, uint32_t h, uint32_t planes, uint32_t* argb,
                   uint8_t* row) {
    const uint32_t n = planes == 1 ? s.colours + (s.alpha ? 1 : 0) : 1;
    for (uint32_t p = 0; p < planes; p++) {
        for (uint32_t y = 0; y < h; y++) {
            if (TIFFReadScanline(tif, row, y, uint16_t(p)) < 0) return ERR_LOADPICTURE2;
            StoreTiffPixels(s, row, p, n, w, p == 0, argb + size_t(y) * w);
        }
    }
    return 0;
}

// Tiles: every plane a tile at a time, the part of each inside the picture.
int ReadTiffTiles(TIFF* tif, const TiffSamples& s, uint32_t w, uint32_t h, uint32_t tw, uint32_t th, uint32_t planes,
                  uint32_t* argb, uint8_t* tile) {
    const uint32_t n = planes == 1 ? s.colours + (s.alpha ? 1 : 0) : 1;
    const size_t rowBytes = size_t(tw) * n * (s.sixteen ? 2 : 1);
    for (uint32_t p = 0; p < planes; p++) {
        for (uint32_t ty = 0; ty < h; ty += std::min(th, h - ty)) {
            for (uint32_t tx = 0; tx < w; tx += std::min(tw, w - tx)) {
                if (TIFFReadTile(tif, tile, tx, ty, 0, uint16_t(p)) < 0) return ERR_LOADPICTURE2;
                const uint32_t rows = std::min(th, h - ty), cols = std::min(tw, w - tx);
                for (uint32_t y = 0; y < rows; y++)
                    StoreTiffPixels(s, tile + y * rowBytes, p, n, cols, p == 0, argb + size_t(ty + y) * w + tx);
            }
        }
    }
    return 0;
}

// The densest a TIFF's data packs: LZW codes of 12 bits for strings of up
// to 4096 bytes (deflate and PackBits pack less). A row or tile of samples
// the file could not fill at that density is refused before it is
// allocated, as the picture is.
constexpr uint64_t kTiffBytesPerByte = 4096 * 8 / 12;

// The picture in the layout the file has: strips or tiles, its samples
// contiguous or a plane each (planes 1 or the samples a pixel).
int ReadTiffPicture(TIFF* tif, const TiffSamples& s, uint32_t w, uint32_t h, uint32_t planes, uint64_t fileBytes,
                    uint32_t** pixels) {
    if (uint64_t(w) * uint64_t(h) > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    const uint32_t n = planes == 1 ? s.colours + (s.alpha ? 1u : 0u) : 1u;
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t tw = 0, th = 0;
    uint64_t bufferPixels = w;  // a scanline
    if (tiled) {
        if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 || TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) != 1 ||
            tw == 0 || th == 0)
            return ERR_LOADPICTURE2;
        bufferPixels = uint64_t(tw) * uint64_t(th);
        if (bufferPixels > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    }
    const uint64_t bufferBytes = bufferPixels * n * (s.sixteen ? 2u : 1u);
    const uint64_t libBytes = tiled ? TIFFTileSize64(tif) : TIFFScanlineSize64(tif);
    if (libBytes != bufferBytes || bufferBytes > fileBytes * kTiffBytesPerByte) return ERR_LOADPICTURE2;
    *pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(w) * size_t(h), 4, 0));
    auto* buffer = *pixels != nullptr ? static_cast<uint8_t*>(AllocMemory(size_t(bufferBytes), 1)) : nullptr;
    int code = ERR_MEM;
    if (buffer != nullptr) {
        code = tiled ? ReadTiffTiles(tif, s, w, h, tw, th, planes, *pixels, buffer)
                     : ReadTiffStrips(tif, s, w, h, planes, *pixels, buffer);
    }
    FreeMemory(buffer);
    if (code == 0) {
        FinishTiffPixels(s, *pixels, size_t(w) * size_t(h));
    } else {
        FreeMemory(*pixels);
        *pixels = nullptr;
    }
    return code;
}

}  // namespace

int ReadTIFFSamples(vlFile* file, uint32_t** pixels, int32_t* width, int32_t* height) {
    *pixels = nullptr;
    if (!vlhost::LoadLazyLibrary(&vlLazyTiff)) return -1;
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    if (FileSeek(file, 0, VL_SEEK_START) < 0) return -1;
    const uint64_t fileBytes = TiffSize(file);
    TIFF* tif = TIFFClientOpen("picture", "rm", file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                               TiffUnmap);
    if (tif == nullptr) return -1;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    bool taken = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
                 TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1 &&
                 TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 &&
                 TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format) == 1 &&
                 TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                 TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) == 1 &&
                 TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 &&
                 (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK) &&
                 (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT &&
                 (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE) && w > 0 && h > 0;
    TiffSamples s{photometric == PHOTOMETRIC_RGB ? 3u : 1u, false, false, bits == 16};
    if (taken && extraCount == 1 && extra != nullptr &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        s.alpha = true;
        s.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    taken = taken && samples == s.colours + (s.alpha ? 1u : 0u);
    int code = -1;
    if (taken) code = ReadTiffPicture(tif, s, w, h, planar == PLANARCONFIG_SEPARATE ? samples : 1u, fileBytes, pixels);
    TIFFClose(tif);
    if (code == 0) {
        *width = int32_t(w);
        *height = int32_t(h);
    }
    return code;
}
