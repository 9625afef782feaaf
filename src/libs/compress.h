// Whole-file zlib streams: a file turned into the compressed layout
// (4-byte magic, 4 reserved zero bytes, one zlib stream of the whole file)
// and back, in 16 KB blocks with fixed memory whatever the file size.
// The dos library's CompressFile/DecompressFile use them with "VLPK"; the
// applet reader inflates compressed applets ("VLZ" and a zero byte) with
// InflateFile.
//
// Both set ErrorStringBuffer to the file name for ERR_READFILE and
// ERR_WRITEFILE. A destination opened before a failure stays behind, partly
// written.
#pragma once

#include <cstdint>

#include "vm/object.h"

// Writes the layout of source into destination. *writtenSize (when given)
// receives the destination's size, header included. 0 or an ERR code.
int DeflateFile(const char magic[4], const char* source, const char* destination, uint64_t* writtenSize);

// Reads the layout that starts at offset in source and writes the inflated
// bytes into destination; bytes after the end of the stream are ignored.
// The destination is not touched when the magic does not match
// (ERR_PAKFORMAT). *inflatedSize (when given) receives the destination's
// size. 0 or an ERR code.
int InflateFile(const char magic[4], const char* source, const char* destination, uint64_t offset,
                uint64_t* inflatedSize);

// CompressFile(source, destination) and DecompressFile(source, destination)
// with the magic "VLPK": the size of the file written. Names are taken as
// they are (no linked files).
int CompressFileCommand(vlState* L);
int DecompressFileCommand(vlState* L);

// The error code of a failing zlib result.
int ZlibResultToError(int result);
