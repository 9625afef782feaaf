// Shared by the test plug-ins that read a JPEG's header through the host's
// JPEG table with the host's standard error manager, whose error exit
// ends the program.
#pragma once

#include <algorithm>
#include <cstdio>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "vlplugin.h"

namespace jpegheader {

inline void InitSource(j_decompress_ptr) {}
inline void TermSource(j_decompress_ptr) {}
// Past the end: an end-of-image marker, as libjpeg's own sources do.
inline boolean FillWithEnd(j_decompress_ptr cinfo) {
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    cinfo->src->next_input_byte = kEnd;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}
inline void SkipInput(j_decompress_ptr cinfo, long count) {
    const size_t n = count > 0 ? std::min(size_t(count), cinfo->src->bytes_in_buffer) : 0;
    cinfo->src->next_input_byte += n;
    cinfo->src->bytes_in_buffer -= n;
}
// No more bytes: the read fails.
inline boolean FillNothing(j_decompress_ptr) { return FALSE; }

// Reads the header of the n bytes; the picture's width. fill is the
// source's refill past the bytes.
inline JDIMENSION ReadHeader(const vlPluginAPI* api, const JOCTET* bytes, size_t n,
                             boolean (*fill)(j_decompress_ptr) = FillWithEnd) {
    const vlPluginJpegTable* j = api->jpeg;
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = reinterpret_cast<jpeg_error_mgr* (*)(jpeg_error_mgr*)>(j->jpeg_std_error)(&err);
    reinterpret_cast<void (*)(j_decompress_ptr, int, size_t)>(j->jpeg_CreateDecompress)(&cinfo, JPEG_LIB_VERSION,
                                                                                         sizeof(cinfo));
    jpeg_source_mgr source{};
    source.next_input_byte = bytes;
    source.bytes_in_buffer = n;
    source.init_source = InitSource;
    source.fill_input_buffer = fill;
    source.skip_input_data = SkipInput;
    source.resync_to_restart = reinterpret_cast<boolean (*)(j_decompress_ptr, int)>(j->jpeg_resync_to_restart);
    source.term_source = TermSource;
    cinfo.src = &source;
    reinterpret_cast<int (*)(j_decompress_ptr, boolean)>(j->jpeg_read_header)(&cinfo, TRUE);
    const JDIMENSION width = cinfo.image_width;
    reinterpret_cast<void (*)(j_decompress_ptr)>(j->jpeg_destroy_decompress)(&cinfo);
    return width;
}

// The start of a JPEG and at once its end: the header read fails (no
// image in the stream).
inline void Decode(const vlPluginAPI* api) {
    static const JOCTET kBytes[] = {0xFF, 0xD8, 0xFF, 0xD9};
    ReadHeader(api, kBytes, sizeof kBytes, FillNothing);
}

}  // namespace jpegheader
