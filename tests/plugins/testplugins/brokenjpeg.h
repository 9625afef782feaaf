// Shared by the test plug-ins that meet a broken JPEG: its header read
// through the host's JPEG table with the host's standard error manager,
// whose error exit ends the program.
#pragma once

#include <cstdio>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "vlplugin.h"

namespace brokenjpeg {

inline void InitSource(j_decompress_ptr) {}
inline boolean FillInput(j_decompress_ptr) { return FALSE; }
inline void SkipInput(j_decompress_ptr, long) {}
inline void TermSource(j_decompress_ptr) {}

// The start of a JPEG and at once its end: the header read fails (no
// image in the stream).
inline void Decode(const vlPluginAPI* api) {
    static const JOCTET kBytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
    const vlPluginJpegTable* j = api->jpeg;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = reinterpret_cast<jpeg_error_mgr* (*)(jpeg_error_mgr*)>(j->jpeg_std_error)(&err);
    reinterpret_cast<void (*)(j_decompress_ptr, int, size_t)>(j->jpeg_CreateDecompress)(&cinfo, JPEG_LIB_VERSION,
                                                                                         sizeof(cinfo));
    jpeg_source_mgr source{};
    source.next_input_byte = kBytes;
    source.bytes_in_buffer = sizeof(kBytes);
    source.init_source = InitSource;
    source.fill_input_buffer = FillInput;
    source.skip_input_data = SkipInput;
    source.resync_to_restart = reinterpret_cast<boolean (*)(j_decompress_ptr, int)>(j->jpeg_resync_to_restart);
    source.term_source = TermSource;
    cinfo.src = &source;
    reinterpret_cast<int (*)(j_decompress_ptr, boolean)>(j->jpeg_read_header)(&cinfo, TRUE);
    reinterpret_cast<void (*)(j_decompress_ptr)>(j->jpeg_destroy_decompress)(&cinfo);
}

}  // namespace brokenjpeg
