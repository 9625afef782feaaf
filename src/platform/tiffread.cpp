// TIFF pictures with an alpha channel, read with libtiff's scanline
// interface: its RGBA interface (which the system's picture reader uses)
// premultiplies the colours of an unassociated alpha channel.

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

// The picture's samples a row at a time into ARGB words: 1 or 3 colour
// samples and the alpha sample; an associated (premultiplied) alpha is
// divided out, as straight alpha is what every other format gives.
int ReadRows(TIFF* tif, uint32_t w, uint32_t h, uint32_t colours, bool associated, uint32_t* argb) {
    const uint32_t samples = colours + 1;
    if (TIFFScanlineSize64(tif) != uint64_t(w) * samples) return ERR_LOADPICTURE2;
    auto* row = static_cast<uint8_t*>(AllocMemoryArray(size_t(w), samples, 0));
    if (row == nullptr) return ERR_MEM;
    int code = 0;
    for (uint32_t y = 0; y < h && code == 0; y++) {
        if (TIFFReadScanline(tif, row, y, 0) < 0) {
            code = ERR_LOADPICTURE2;
            break;
        }
        uint32_t* dst = argb + size_t(y) * w;
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* p = row + size_t(x) * samples;
            const uint32_t a = p[colours];
            uint32_t c[3] = {p[0], p[colours == 3 ? 1 : 0], p[colours == 3 ? 2 : 0]};
            if (associated) {
                for (uint32_t& v : c) v = a == 0 ? 0 : std::min<uint32_t>(v * 255 / a, 255);
            }
            dst[x] = a << 24 | c[0] << 16 | c[1] << 8 | c[2];
        }
    }
    FreeMemory(row);
    return code;
}

}  // namespace

int ReadAlphaTIFF(vlFile* file, uint32_t** pixels, int32_t* width, int32_t* height) {
    *pixels = nullptr;
    if (!vlhost::LoadLazyLibrary(&vlLazyTiff)) return -1;
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    if (FileSeek(file, 0, VL_SEEK_START) < 0) return -1;
    TIFF* tif = TIFFClientOpen("picture", "rm", file, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                               TiffUnmap);
    if (tif == nullptr) return -1;
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    const bool taken = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 &&
                       TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
                       TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar) == 1 &&
                       TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount == 1 &&
                       extra != nullptr && (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA) &&
                       bits == 8 && planar == PLANARCONFIG_CONTIG && TIFFIsTiled(tif) == 0 &&
                       ((photometric == PHOTOMETRIC_RGB && samples == 4) ||
                        (photometric == PHOTOMETRIC_MINISBLACK && samples == 2)) &&
                       w > 0 && h > 0;
    int code = -1;
    if (taken) {
        if (uint64_t(w) * uint64_t(h) > VL_MAX_PICTURE_PIXELS) {
            code = ERR_MEM;
        } else {
            *pixels = static_cast<uint32_t*>(AllocMemoryArray(size_t(w) * size_t(h), 4, 0));
            code = *pixels == nullptr ? ERR_MEM
                                      : ReadRows(tif, w, h, samples - 1u, extra[0] == EXTRASAMPLE_ASSOCALPHA, *pixels);
            if (code != 0) {
                FreeMemory(*pixels);
                *pixels = nullptr;
            }
        }
    }
    TIFFClose(tif);
    if (code == 0) {
        *width = int32_t(w);
        *height = int32_t(h);
    }
    return code;
}
