// The PNG chunk walk the picture loader makes before any reader sees a PNG,
// and the grey PNG reader. libpng's errors jump back into a small function
// that owns nothing with a destructor.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "pixel/frame.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/png.h"
#include "vm/errcodes.h"

namespace {

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

struct GreyState {
    jmp_buf jump;
    png_structp png;
    png_infop info;
    vlFile* file;
    uint8_t* pens;
};

void GreyError(png_structp png, png_const_charp) { longjmp(static_cast<GreyState*>(png_get_error_ptr(png))->jump, 1); }

void GreyWarning(png_structp, png_const_charp) {}

// A short read is an error: libpng would go on with what its buffer held.
void GreyRead(png_structp png, png_bytep out, size_t count) {
    auto* s = static_cast<GreyState*>(png_get_io_ptr(png));
    for (size_t done = 0; done < count;) {
        const int32_t n = int32_t(std::min<size_t>(count - done, 1 << 20));
        if (FileRead(s->file, out + done, n) != n) png_error(png, "the file ends");
        done += size_t(n);
    }
}

int ReadGreySteps(GreyState* s, int32_t* depth, int32_t* width, int32_t* height) {
    if (setjmp(s->jump) != 0) return ERR_LOADPICTURE2;
    png_set_read_fn(s->png, s, GreyRead);
    png_read_info(s->png, s->info);
    png_uint_32 w = 0, h = 0;
    int bits = 0, colourType = 0, interlace = 0;
    png_get_IHDR(s->png, s->info, &w, &h, &bits, &colourType, &interlace, nullptr, nullptr);
    if (colourType != PNG_COLOR_TYPE_GRAY || w == 0 || h == 0) return ERR_LOADPICTURE2;
    if (uint64_t(w) * uint64_t(h) > VL_MAX_PICTURE_PIXELS) return ERR_MEM;
    // Samples as they are, a byte each; 16 bits by the high byte; no tRNS
    // turned into alpha.
    if (bits == 16) png_set_strip_16(s->png);
    if (bits < 8) png_set_packing(s->png);
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != w) return ERR_LOADPICTURE2;
    s->pens = static_cast<uint8_t*>(AllocMemory(size_t(w) * size_t(h), 1));
    if (s->pens == nullptr) return ERR_MEM;
    for (int pass = 0; pass < passes; pass++) {
        for (png_uint_32 y = 0; y < h; y++) png_read_row(s->png, s->pens + size_t(y) * w, nullptr);
    }
    *depth = bits == 16 ? 8 : bits;
    *width = int32_t(w);
    *height = int32_t(h);
    return 0;
}

}  // namespace

int CheckPNGChunks(size_t (*readAt)(void*, uint64_t, void*, size_t), void* context, uint64_t size,
                   int32_t* greyKey) {
    *greyKey = -1;
    int colourType = -1, bits = 0;
    bool seenTrns = false;
    // Every step moves on by a chunk's 12 bytes at least.
    for (uint64_t pos = 8;;) {
        uint8_t b[8];
        if (pos + 12 > size || readAt(context, pos, b, 8) != 8) return ERR_LOADPICTURE2;
        const uint64_t length = BE32(b);
        if (length > size - pos - 12) return ERR_LOADPICTURE2;
        uint8_t d[2];
        if (std::memcmp(b + 4, "IHDR", 4) == 0 && length >= 10 && readAt(context, pos + 16, d, 2) == 2) {
            bits = d[0];
            colourType = d[1];
        } else if (std::memcmp(b + 4, "tRNS", 4) == 0 && !seenTrns) {
            // A second tRNS is ignored, as libpng ignores it.
            seenTrns = true;
            // A 16-bit grey is read by its high byte, and so is its key.
            if (colourType == 0 && length >= 2 && readAt(context, pos + 8, d, 2) == 2)
                *greyKey = bits == 16 ? int32_t(d[0]) : int32_t(d[1]) & ((1 << std::min(bits, 8)) - 1);
        } else if (std::memcmp(b + 4, "IEND", 4) == 0) {
            return 0;
        }
        pos += 12 + length;
    }
}

int ReadGreyPNG(vlFile* file, uint8_t** pens, int32_t* depth, int32_t* width, int32_t* height) {
    *pens = nullptr;
    GreyState* s = static_cast<GreyState*>(AllocMemory(sizeof(GreyState), 1));
    if (s == nullptr) return ERR_MEM;
    s->file = file;
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, GreyError, GreyWarning);
    s->info = s->png != nullptr ? png_create_info_struct(s->png) : nullptr;
    int code = ERR_MEM;
    if (s->info != nullptr) code = ReadGreySteps(s, depth, width, height);
    png_destroy_read_struct(&s->png, &s->info, nullptr);
    if (code == 0) *pens = s->pens;
    else FreeMemory(s->pens);
    FreeMemory(s);
    return code;
}
