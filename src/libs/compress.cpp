// Whole-file zlib streams in 16 KB blocks.

#include "libs/compress.h"

#include <zlib.h>

#include <cstring>

#include "core/errors.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/wait.h"
#include "vm/auxlib.h"
#include "vm/errcodes.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

namespace {

constexpr int32_t kBlockSize = 16384;

// The two block buffers and both files of one operation, released on every
// path.
struct Work {
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    vlFile* source = nullptr;
    vlFile* destination = nullptr;
    const char* destinationName = nullptr;

    // Runs on each return of DeflateFile and InflateFile. A destination still set here was not
    // committed, so closing it gives up the new file.
    ~Work() {
        if (source != nullptr) FileClose(source);
        if (destination != nullptr) FileClose(destination);
        FreeMemory(in);
        FreeMemory(out);
    }

    // When only one buffer could be had, the destructor releases it; the caller just returns
    // ERR_MEM.
    bool Allocate() {
        in = static_cast<uint8_t*>(AllocMemory(kBlockSize, 0));
        out = static_cast<uint8_t*>(AllocMemory(kBlockSize, 0));
        return in != nullptr && out != nullptr;
    }

    int OpenSource(const char* name) {
        source = FileOpen(name, VL_MODE_READ);
        if (source != nullptr) return 0;
        SetErrorString(name);
        return ERR_READFILE;
    }

    // Replaced only by a whole stream: until CloseDestination the old file
    // stays, and the new one goes on every other way out.
    int OpenDestination(const char* name) {
        destination = FileOpenReplace(name);
        destinationName = name;
        if (destination != nullptr) return 0;
        SetErrorString(name);
        return ERR_WRITEFILE;
    }

    // The write position equals the size because output is only appended from the start. It has to
    // be asked before CloseDestination, which clears the handle.
    uint64_t DestinationSize() const { return uint64_t(FileSeek(destination, 0, VL_SEEK_CURRENT)); }

    // Closes the destination; a write-out that failed at the end is a
    // failed write, never a success.
    int CloseDestination() {
        const int ok = FileCommit(destination, 1);
        // Cleared whatever the commit gave, so the destructor does not close the same file a
        // second time.
        destination = nullptr;
        return ok ? 0 : ERR_WRITE;
    }
};

bool WriteAll(vlFile* file, const void* data, int32_t count) { return FileWrite(file, data, count) == count; }

}  // namespace

// Meant for failures only: Z_OK or Z_STREAM_END would also come out as ERR_UNKNOWN. Z_NEED_DICT
// counts as bad data because no dictionary is ever supplied here.
int ZlibResultToError(int result) {
    switch (result) {
        case Z_VERSION_ERROR: return ERR_ZLIBVERSION;
        case Z_MEM_ERROR: return ERR_MEM;
        case Z_DATA_ERROR:
        case Z_NEED_DICT: return ERR_ZLIBDATA;
        case Z_STREAM_ERROR: return ERR_ZLIBSTREAM;
        case Z_ERRNO: return ERR_ZLIBIO;
        default: return ERR_UNKNOWN;
    }
}

int DeflateFile(const char magic[4], const char* source, const char* destination, uint64_t* writtenSize) {
    Work w;
    if (!w.Allocate()) return ERR_MEM;
    // The source comes first, so a missing one fails before a destination is created.
    if (int err = w.OpenSource(source)) return err;
    if (int err = w.OpenDestination(destination)) return err;

    static const uint8_t kReserved[4] = {0, 0, 0, 0};
    // The 8 header bytes count in the reported size: an empty source gives 16, the header plus
    // zlib's 8-byte empty stream.
    if (!WriteAll(w.destination, magic, 4) || !WriteAll(w.destination, kReserved, 4)) return ERR_WRITE;

    z_stream zs{};
    int result = deflateInit(&zs, Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) return ZlibResultToError(result);

    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        // Asked once per block read, which is enough here because 16 KB of input can only deflate
        // to a little more than that.
        if (BreakRequested()) {
            deflateEnd(&zs);
            return ERR_USERABORT;
        }
        const int32_t got = FileRead(w.source, w.in, kBlockSize);
        const bool atEnd = FileEOF(w.source) != 0;
        // A short block is normal only at the end of the file. 40000 bytes arrive as 16384, 16384
        // and 7232, and the last one switches flush to Z_FINISH; a short block before the end is a
        // read error.
        if (got < kBlockSize && !atEnd) {
            deflateEnd(&zs);
            return ERR_READ;
        }
        flush = atEnd ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = w.in;
        zs.avail_in = uInt(got);
        // A full output block means deflate may hold more, so it is called again until it leaves
        // space. By then it has taken all the input, and next_in can be set to the next block;
        // after Z_FINISH the stream is complete.
        do {
            zs.next_out = w.out;
            zs.avail_out = kBlockSize;
            deflate(&zs, flush);  // cannot fail with valid buffers and state
            const int32_t have = kBlockSize - int32_t(zs.avail_out);
            if (!WriteAll(w.destination, w.out, have)) {
                deflateEnd(&zs);
                return ERR_WRITE;
            }
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);

    const uint64_t size = w.DestinationSize();
    if (int err = w.CloseDestination()) return err;
    // Set only after the commit succeeded, so on an error the caller's variable keeps its old
    // value.
    if (writtenSize != nullptr) *writtenSize = size;
    return 0;
}

int InflateFile(const char magic[4], const char* source, const char* destination, uint64_t offset,
                uint64_t* inflatedSize) {
    Work w;
    if (!w.Allocate()) return ERR_MEM;
    if (int err = w.OpenSource(source)) return err;

    char found[4] = {};
    // FileSeek takes a signed position; a larger offset would turn negative in the cast.
    if (offset > uint64_t(INT64_MAX)) return ERR_PAKFORMAT;
    FileSeek(w.source, int64_t(offset), VL_SEEK_START);
    // An offset at or past the end of the source shows up here too, as a short read.
    if (FileRead(w.source, found, 4) != 4 || std::memcmp(found, magic, 4) != 0) return ERR_PAKFORMAT;
    // The reserved bytes are skipped unchecked, so the zlib stream starts at offset + 8.
    FileSeek(w.source, 4, VL_SEEK_CURRENT);

    if (int err = w.OpenDestination(destination)) return err;

    z_stream zs{};
    int result = inflateInit(&zs);
    if (result != Z_OK) return ZlibResultToError(result);

    result = Z_OK;
    // Only the stream's own end mark finishes the loop, not the end of the source, so a truncated
    // file cannot pass as a whole one.
    while (result != Z_STREAM_END) {
        const int32_t got = FileRead(w.source, w.in, kBlockSize);
        if (got < kBlockSize && FileEOF(w.source) == 0) {
            inflateEnd(&zs);
            return ERR_READ;
        }
        // Reached only at the end of the source, since the check above has already returned for a
        // short read before it.
        if (got == 0) {
            // The source ended before the stream did.
            inflateEnd(&zs);
            return ERR_ZLIBDATA;
        }
        zs.next_in = w.in;
        zs.avail_in = uInt(got);
        do {
            // A little input can make very much output: asked at every
            // block written.
            if (BreakRequested()) {
                inflateEnd(&zs);
                return ERR_USERABORT;
            }
            zs.next_out = w.out;
            zs.avail_out = kBlockSize;
            result = inflate(&zs, Z_NO_FLUSH);
            // Z_BUF_ERROR is left out on purpose: it only says that no progress was possible. That
            // happens when the input ran out just as an output block became full; the extra call
            // then writes 0 bytes, avail_out stays at 16384, and the outer loop reads on.
            if (result == Z_MEM_ERROR || result == Z_DATA_ERROR || result == Z_NEED_DICT ||
                result == Z_STREAM_ERROR) {
                inflateEnd(&zs);
                return ZlibResultToError(result);
            }
            const int32_t have = kBlockSize - int32_t(zs.avail_out);
            if (!WriteAll(w.destination, w.out, have)) {
                inflateEnd(&zs);
                return ERR_WRITE;
            }
        } while (zs.avail_out == 0 && result != Z_STREAM_END);
    }
    inflateEnd(&zs);

    const uint64_t size = w.DestinationSize();
    if (int err = w.CloseDestination()) return err;
    if (inflatedSize != nullptr) *inflatedSize = size;
    return 0;
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// Shared body of both commands. A failure returns its ERR code with nothing pushed; success
// returns 1, the count of results. Offset 0 means the magic must stand at the very start of the
// file.
int CompressCommand(vlState* L, bool inflate) {
    CheckArgs(L, 2, 2);
    const char* source = CheckString(L, 1, nullptr);
    const char* destination = CheckString(L, 2, nullptr);
    uint64_t size = 0;
    const int code = inflate ? InflateFile("VLPK", source, destination, 0, &size)
                             : DeflateFile("VLPK", source, destination, &size);
    if (code != 0) return code;
    // A double holds sizes up to 2^53 bytes exactly.
    vmPushNumber(L, double(size));
    return 1;
}

}  // namespace

int CompressFileCommand(vlState* L) { return CompressCommand(L, false); }

int DecompressFileCommand(vlState* L) { return CompressCommand(L, true); }
