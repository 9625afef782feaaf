// The PNG writer. libpng reports errors through a callback that jumps back
// into a small function owning nothing with a destructor; the caller then
// frees what the record holds. A write that the file layer refuses is such
// an error too, remembered so that it is reported as one.

#include "platform/png.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "platform/file.h"
#include "platform/platform.h"
#include "vm/errcodes.h"

namespace {

// Allocated instead of kept in locals of WriteSteps: row and writeFailed change after setjmp, and
// a changed local would be indeterminate after the longjmp. The clean-up in WritePNG relies on
// fields not reached yet being null.
struct PNGState {
    jmp_buf jump;
    png_structp png;
    png_infop info;
    vlFile* file;
    uint8_t* row;
    bool writeFailed;
};

void PNGErrorCallback(png_structp png, png_const_charp) {
    if (png == nullptr) return;
    longjmp(static_cast<PNGState*>(png_get_error_ptr(png))->jump, 1);
}

void PNGWarningCallback(png_structp, png_const_charp) {}

void PNGWriteCallback(png_structp png, png_bytep data, png_size_t length) {
    auto* s = static_cast<PNGState*>(png_get_io_ptr(png));
    for (size_t done = 0; done < length;) {
        const int32_t n = int32_t(length - done < size_t(INT32_MAX) ? length - done : size_t(INT32_MAX));
        // A short write counts as a failure. The flag has to be set before png_error, which does
        // not return: it ends in the longjmp, and WriteSteps then picks ERR_WRITE by the flag and
        // ERR_MEM without it.
        if (FileWrite(s->file, data + done, n) != n) {
            s->writeFailed = true;
            png_error(png, "write");
        }
        done += size_t(n);
    }
}

void PNGFlushCallback(png_structp png) {
    auto* s = static_cast<PNGState*>(png_get_io_ptr(png));
    if (FileFlush(s->file) == 0) {
        s->writeFailed = true;
        png_error(png, "flush");
    }
}

int WriteSteps(PNGState* s, const vlPNGJob* job) {
    if (setjmp(s->jump) != 0) return s->writeFailed ? ERR_WRITE : ERR_MEM;
    png_set_write_fn(s->png, s, PNGWriteCallback, PNGFlushCallback);
    png_set_IHDR(s->png, s->info, png_uint_32(job->width), png_uint_32(job->height), 8,
                 job->alpha != 0 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    // Four bytes a pixel are enough with and without alpha. The record holds the buffer, so
    // WritePNG can free it after a jump out of the loop below.
    s->row = static_cast<uint8_t*>(AllocMemory(size_t(job->width) * 4, 0));
    if (s->row == nullptr) return ERR_MEM;
    const auto* source = reinterpret_cast<const uint8_t*>(job->pixels);
    for (int32_t y = 0; y < job->height; y++, source += job->bytesPerRow) {
        uint8_t* out = s->row;
        for (int32_t x = 0; x < job->width; x++) {
            uint32_t p;
            // memcpy puts no alignment demand on the rows. The word is read as 0xAARRGGBB:
            // 0x80FF4020 goes out as FF 40 20, then 80 with alpha.
            std::memcpy(&p, source + size_t(x) * 4, 4);
            *out++ = uint8_t(p >> 16);
            *out++ = uint8_t(p >> 8);
            *out++ = uint8_t(p);
            if (job->alpha != 0) *out++ = uint8_t(p >> 24);
        }
        png_write_row(s->png, s->row);
    }
    png_write_end(s->png, s->info);
    return 0;
}

}  // namespace

void WritePNG(vlPNGJob* job) {
    job->error = 0;
    // The stride must cover the pixels of a row: for width 10, 39 / 4 gives 9 and is refused, 40
    // passes.
    if (job->pixels == nullptr || job->width < 1 || job->height < 1 || job->bytesPerRow / 4 < job->width) {
        job->error = ERR_MEM;
        return;
    }
    auto* s = static_cast<PNGState*>(AllocMemory(sizeof(PNGState), 1));
    if (s == nullptr) {
        job->error = ERR_MEM;
        return;
    }
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, PNGErrorCallback, PNGWarningCallback);
    s->info = s->png != nullptr ? png_create_info_struct(s->png) : nullptr;
    s->file = s->info != nullptr ? FileOpenReplace(job->fileName) : nullptr;
    int code = s->info == nullptr ? ERR_MEM : s->file == nullptr ? ERR_WRITEFILE : WriteSteps(s, job);
    png_destroy_write_struct(&s->png, &s->info);
    FreeMemory(s->row);
    // An opened file goes to FileCommit after a failure too, with 0 in place of 1. A failing
    // commit becomes ERR_WRITE only when there is no earlier error to report.
    if (s->file != nullptr && FileCommit(s->file, code == 0 ? 1 : 0) == 0 && code == 0) code = ERR_WRITE;
    FreeMemory(s);
    job->error = code;
}

void FreeImageBlock(void* block) { FreeMemory(block); }
