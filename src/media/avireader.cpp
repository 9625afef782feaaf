// The AVI reader.

#include "media/avireader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "media/mediaio.h"
#include "pixel/frame.h"
#include "platform/file.h"
#include "platform/jpeg.h"
#include "platform/platform.h"

const uint8_t kStandardDHT[420] = {
    0xFF, 0xC4, 0x01, 0xA2, 0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
    0x0B, 0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10, 0x00,
    0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D, 0x01,
    0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24,
    0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29,
    0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
    0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
    0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
    0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6,
    0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3,
    0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0xFA, 0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01,
    0x02, 0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07,
    0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
    0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19,
    0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46,
    0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66,
    0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85,
    0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3,
    0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA,
    0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8,
    0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6,
    0xF7, 0xF8, 0xF9, 0xFA,
};

namespace {

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
bool Is(const void* id, const char* tag) { return std::memcmp(id, tag, 4) == 0; }

using vlmedia::ReadExact;

bool ReadChunkHeader(vlFile* f, uint8_t id[4], uint32_t* size) {
    uint8_t head[8];
    if (!ReadExact(f, head, 8)) return false;
    std::memcpy(id, head, 4);
    *size = LE32(head + 4);
    return true;
}

// Moves on by bytes; false past the end of the file.
bool Skip(const vlAVIReader* r, uint64_t bytes) {
    const int64_t target = r->file->position + int64_t(bytes);
    if (target > r->fileSize) return false;
    FileSeek(r->file, target, VL_SEEK_START);
    return r->file->position == target;
}

bool SkipChunk(const vlAVIReader* r, uint32_t size) { return Skip(r, uint64_t(size) + (size & 1)); }

// Two decimal digits and "db", "dc" or "wb"; the stream number or -1.
int32_t ChunkStream(const uint8_t* tag) {
    if (!std::isdigit(tag[0]) || !std::isdigit(tag[1])) return -1;
    const bool kind =
        std::memcmp(tag + 2, "db", 2) == 0 || std::memcmp(tag + 2, "dc", 2) == 0 || std::memcmp(tag + 2, "wb", 2) == 0;
    if (!kind) return -1;
    return (tag[0] - '0') * 10 + (tag[1] - '0');
}

bool HandlerIs(const char* handler, const char* name) {
    for (int i = 0; i < 4; i++) {
        if (std::tolower(uint8_t(handler[i])) != name[i]) return false;
    }
    return true;
}

// A buffer of at least size bytes.
uint8_t* Grow(uint8_t** buffer, size_t* capacity, size_t size) {
    if (*capacity >= size) return *buffer;
    auto* grown = static_cast<uint8_t*>(AllocMemory(size, 0));
    if (grown == nullptr) return nullptr;
    FreeMemory(*buffer);
    *buffer = grown;
    *capacity = size;
    return grown;
}

void FreeIndex(vlAVIReader* r) {
    for (int32_t s = 0; s < VL_AVI_MAX_STREAMS; s++) {
        FreeMemory(r->index[s]);
        r->index[s] = nullptr;
        r->indexCount[s] = 0;
    }
}

// The idx1 chunk of size bytes at the file position. An entry of a stream
// the file does not have, or of no stream at all, makes the whole index
// unusable (frames are then found by scanning). Entries past a stream's
// table (frames entries) are dropped.
bool ReadLegacyIndex(vlAVIReader* r, uint32_t size) {
    // No table holds more entries than the chunk (or the file) can give.
    const uint64_t available = std::min<uint64_t>(size, uint64_t(std::max<int64_t>(r->fileSize - r->file->position, 0)));
    r->indexCapacity = int32_t(std::min<uint64_t>(uint64_t(r->frames), available / 16));
    for (int32_t s = 0; s < r->streams; s++) {
        r->index[s] =
            static_cast<vlAVIIndexEntry*>(AllocMemoryArray(size_t(std::max(r->indexCapacity, 1)), sizeof(vlAVIIndexEntry), 1));
        if (r->index[s] == nullptr) return false;
    }
    for (uint64_t i = 0; i < available / 16; i++) {
        uint8_t e[16];
        if (!ReadExact(r->file, e, 16)) break;
        if (Is(e, "rec ")) continue;
        const int32_t s = ChunkStream(e);
        if (s < 0 || s >= r->streams) {
            FreeIndex(r);
            return true;
        }
        if (r->indexCount[s] < r->indexCapacity) r->index[s][r->indexCount[s]++] = {LE32(e + 8), LE32(e + 12)};
    }
    return true;
}

bool OpenSteps(vlAVIReader* r) {
    vlFile* f = r->file;
    r->fileSize = f->length;
    if (r->fileSize < 0) {
        FileSeek(f, 0, VL_SEEK_END);
        r->fileSize = f->position;
        FileSeek(f, 0, VL_SEEK_START);
    }
    uint8_t head[12];
    if (!ReadExact(f, head, 12) || !Is(head, "RIFF") || !Is(head + 8, "AVI ")) return false;
    const uint32_t firstSegment = LE32(head + 4);
    int32_t latest = -1;  // the stream the next strf belongs to; -2 an ignored header
    bool movi = false;
    uint8_t id[4];
    uint32_t size = 0;
    // The frame counts the headers state: the main header's (of the first
    // RIFF segment only, as OpenDML writers keep it), the OpenDML header's
    // and each stream header's length.
    uint32_t mainFrames = 0, odmlFrames = 0;
    uint32_t streamLength[VL_AVI_STREAM_SLOTS] = {};
    while (!movi && ReadChunkHeader(f, id, &size)) {
        uint8_t b[56];
        if (Is(id, "LIST")) {
            if (!ReadExact(f, b, 4)) return false;
            movi = Is(b, "movi");
        } else if (Is(id, "avih")) {
            if (size != 56 || !ReadExact(f, b, 56)) return false;
            mainFrames = LE32(b + 16);
            const uint32_t streams = LE32(b + 24);
            if (streams > uint32_t(VL_AVI_MAX_STREAMS)) return false;
            r->streams = int32_t(streams);
            r->width = int32_t(std::min<uint32_t>(LE32(b + 32), INT32_MAX));
            r->height = int32_t(std::min<uint32_t>(LE32(b + 36), INT32_MAX));
        } else if (Is(id, "dmlh")) {
            if (size < 4 || !ReadExact(f, b, 4) || !Skip(r, uint64_t(size) - 4 + (size & 1))) return false;
            odmlFrames = LE32(b);
        } else if (Is(id, "strh")) {
            if (size != 56 || !ReadExact(f, b, 56)) return false;
            if (r->streamHeaders < VL_AVI_STREAM_SLOTS) {
                latest = r->streamHeaders++;
                std::memcpy(r->streamType[latest], b, 4);
                std::memcpy(r->streamHandler[latest], b + 4, 4);
                streamLength[latest] = LE32(b + 32);
            } else {
                latest = -2;
            }
        } else if (Is(id, "strf")) {
            if (latest == -1) return false;
            if (latest == -2) {
                if (!SkipChunk(r, size)) return false;
            } else if (Is(r->streamType[latest], "auds")) {
                if (size < 16 || !ReadExact(f, b, 16) || LE16(b) != 1) return false;
                if (!SkipChunk(r, size - 16)) return false;
            } else if (Is(r->streamType[latest], "vids")) {
                if (size < 40 || !ReadExact(f, b, 40)) return false;
                // A negative height is a picture stored top-down (as
                // ffmpeg writes raw frames).
                const int32_t biHeight = int32_t(LE32(b + 8));
                if (int32_t(LE32(b + 4)) != r->width || (biHeight != r->height && biHeight != -r->height))
                    return false;
                r->topDown = biHeight < 0;
                r->bitCount = LE16(b + 14);
                r->videoStream = latest;
                if (!SkipChunk(r, size - 40)) return false;
            } else if (!SkipChunk(r, size)) {
                return false;
            }
        } else if (!SkipChunk(r, size)) {
            return false;
        }
    }
    if (!movi || r->videoStream < 0 || r->streams == 0 || r->width <= 0 || r->height <= 0) return false;
    if (!PictureFits(r->width, r->height)) return false;
    const char* handler = r->streamHandler[r->videoStream];
    if (HandlerIs(handler, "dib ") || HandlerIs(handler, "raw ") || std::memcmp(handler, "\0\0\0\0", 4) == 0) {
        if (r->bitCount != 24) return false;
        r->mjpeg = 0;
    } else if (HandlerIs(handler, "mjpg")) {
        r->mjpeg = 1;
    } else {
        return false;
    }
    // The count of the whole file: the OpenDML header's, else the video
    // stream's length, else the main header's.
    const uint32_t stated = odmlFrames != 0                   ? odmlFrames
                            : streamLength[r->videoStream] != 0 ? streamLength[r->videoStream]
                                                                : mainFrames;
    r->frames = int32_t(std::min<uint32_t>(stated, INT32_MAX));
    r->moviStart = f->position;
    if (Skip(r, uint64_t(size) + (size & 1) - 4) && ReadChunkHeader(f, id, &size) && Is(id, "idx1")) {
        if (!ReadLegacyIndex(r, size)) return false;
    }
    // No more frames than the file holds: the idx1's entries, when they
    // list the whole file (it has no segment after the first), else the
    // chunks the movi lists' bytes can hold (a frame's chunk header and its
    // smallest data: 4 bytes of a JPEG, the packed rows of a raw frame).
    uint8_t next[4] = {};
    FileSeek(f, 8 + int64_t(firstSegment) + (firstSegment & 1), VL_SEEK_START);
    const bool segments = ReadExact(f, next, 4) && Is(next, "RIFF");
    const int32_t v = r->videoStream;
    if (!segments && r->index[v] != nullptr && r->indexCount[v] > 0) {
        r->frames = std::min(r->frames, r->indexCount[v]);
    } else {
        const uint64_t smallest = 8 + (r->mjpeg ? 4 : uint64_t(r->width) * 3 * uint64_t(r->height));
        const uint64_t room = uint64_t(std::max<int64_t>(r->fileSize - r->moviStart, 0)) / smallest;
        r->frames = int32_t(std::min<uint64_t>(uint64_t(r->frames), room));
    }
    if (r->frames == 0) return false;
    FileSeek(f, r->moviStart, VL_SEEK_START);
    r->nextFrame = 0;
    return true;
}

// Positions the file before frame n's chunk or at the start of a scan
// that reaches it.
void SeekFrame(vlAVIReader* r, int32_t n) {
    vlFile* f = r->file;
    if (n == r->nextFrame) return;
    const int32_t v = r->videoStream;
    if (r->index[v] != nullptr && r->indexCount[v] > n) {
        const uint64_t offset = r->index[v][n].offset;
        uint8_t tag[4] = {};
        FileSeek(f, int64_t(offset), VL_SEEK_START);
        const bool absolute = f->position == int64_t(offset) && ReadExact(f, tag, 4) && ChunkStream(tag) >= 0;
        FileSeek(f, absolute ? int64_t(offset) : r->moviStart + int64_t(offset) - 4, VL_SEEK_START);
        r->nextFrame = n;
    } else if (r->nextFrame < 0 || n < r->nextFrame) {
        FileSeek(f, r->moviStart, VL_SEEK_START);
        r->nextFrame = 0;
    }
    // A later frame without an index entry: the scan goes on from here.
}

uint32_t* ConvertUncompressed(const vlAVIReader* r, const uint8_t* data, size_t rowBytes) {
    const size_t w = size_t(r->width), h = size_t(r->height);
    auto* out = static_cast<uint32_t*>(AllocMemoryArray(w * h, sizeof(uint32_t), 0));
    if (out == nullptr) return nullptr;
    for (size_t y = 0; y < h; y++) {
        const uint8_t* s = data + (r->topDown ? y : h - 1 - y) * rowBytes;
        uint32_t* d = out + y * w;
        for (size_t x = 0; x < w; x++, s += 3) d[x] = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
    }
    return out;
}

// Rebuilds the chunk (size bytes in frameBuffer) as a complete JPEG stream
// in jpegBuffer: the standard Huffman tables go before the scan when the
// frame has none. Every segment stays inside the chunk. The stream's
// length, or 0.
size_t RebuildJPEG(vlAVIReader* r, size_t size) {
    const uint8_t* s = r->frameBuffer;
    if (size < 4 || s[0] != 0xFF || s[1] != 0xD8) return 0;
    uint8_t* d = Grow(&r->jpegBuffer, &r->jpegBufferSize, size + sizeof(kStandardDHT));
    if (d == nullptr) return 0;
    size_t i = 2, o = 0;
    d[o++] = 0xFF;
    d[o++] = 0xD8;
    bool tables = false;
    bool first = true;
    while (i < size) {
        if (!first && s[i] != 0xFF) {
            d[o++] = s[i++];
            continue;
        }
        if (i + 1 >= size) {
            d[o++] = s[i++];
            break;
        }
        const uint8_t m = s[i + 1];
        if (!first && m == 0xFF) {
            d[o++] = s[i++];
            continue;
        }
        if (!first && m == 0x00) {
            d[o++] = s[i++];
            d[o++] = s[i++];
            continue;
        }
        if (m == 0xDA) {
            if (!tables) {
                std::memcpy(d + o, kStandardDHT, sizeof(kStandardDHT));
                o += sizeof(kStandardDHT);
            }
            std::memcpy(d + o, s + i, size - i);
            o += size - i;
            break;
        }
        if (m == 0xC4) tables = true;
        if (i + 4 > size) return 0;
        const size_t length = size_t(s[i + 2]) << 8 | s[i + 3];
        if (length < 2 || length > size - i - 2) return 0;
        std::memcpy(d + o, s + i, length + 2);
        o += length + 2;
        i += length + 2;
        first = false;
    }
    if (o >= 10 && std::memcmp(d + 6, "AVI1", 4) == 0) std::memcpy(d + 6, "JFIF", 4);
    return o;
}

uint32_t* DecodeFrame(vlAVIReader* r, uint32_t size) {
    if (int64_t(size) > r->fileSize - r->file->position || size > uint32_t(INT32_MAX) - sizeof(kStandardDHT))
        return nullptr;
    if (!r->mjpeg) {
        const size_t packed = size_t(r->width) * 3;
        const size_t padded = (packed + 3) & ~size_t(3);
        size_t rowBytes = 0;
        if (uint64_t(size) == uint64_t(packed) * uint64_t(r->height)) rowBytes = packed;
        else if (uint64_t(size) == uint64_t(padded) * uint64_t(r->height)) rowBytes = padded;
        else return nullptr;
        if (Grow(&r->frameBuffer, &r->frameBufferSize, size) == nullptr) return nullptr;
        if (!ReadExact(r->file, r->frameBuffer, int32_t(size))) return nullptr;
        return ConvertUncompressed(r, r->frameBuffer, rowBytes);
    }
    if (Grow(&r->frameBuffer, &r->frameBufferSize, std::max<size_t>(size, 1)) == nullptr) return nullptr;
    if (!ReadExact(r->file, r->frameBuffer, int32_t(size))) return nullptr;
    const size_t length = RebuildJPEG(r, size);
    if (length == 0) return nullptr;
    // A frame of another size than the file's would not fill (or would
    // overrun) the frames the front end hands out. Its header is read
    // first: a few bytes may declare a picture far larger than the file's,
    // whose pixels are then never allocated.
    uint32_t width = 0, height = 0;
    if (DecodeJPEG(r->jpegBuffer, length, &width, &height, nullptr) != 0 || int64_t(width) != r->width ||
        int64_t(height) != r->height) {
        return nullptr;
    }
    uint32_t* pixels = nullptr;
    if (DecodeJPEG(r->jpegBuffer, length, &width, &height, &pixels) != 0) return nullptr;
    return pixels;
}

}  // namespace

vlAVIReader* OpenAVIAnim(const char* name, int32_t* width, int32_t* height, int32_t* frames) {
    auto* r = static_cast<vlAVIReader*>(AllocMemory(sizeof(vlAVIReader), 1));
    if (r == nullptr) return nullptr;
    r->videoStream = -1;
    r->file = FileOpen(name, VL_MODE_READ);
    if (r->file == nullptr || !OpenSteps(r)) {
        CloseAVIAnim(r);
        return nullptr;
    }
    if (width != nullptr) *width = r->width;
    if (height != nullptr) *height = r->height;
    if (frames != nullptr) *frames = r->frames;
    return r;
}

uint32_t* LoadAVIFrame(vlAVIReader* r, int32_t n) {
    if (n < 0 || n >= r->frames) return nullptr;
    SeekFrame(r, n);
    char tags[2][8];
    std::snprintf(tags[0], sizeof(tags[0]), "%.2ddb", r->videoStream);
    std::snprintf(tags[1], sizeof(tags[1]), "%.2ddc", r->videoStream);
    vlFile* f = r->file;
    uint8_t id[4];
    uint32_t size = 0;
    while (ReadChunkHeader(f, id, &size)) {
        uint8_t type[4];
        // Lists ("rec " among them) and the later RIFF segments ("AVIX")
        // are entered.
        if (Is(id, "LIST") || Is(id, "RIFF")) {
            if (!ReadExact(f, type, 4)) break;
            continue;
        }
        if (!Is(id, tags[0]) && !Is(id, tags[1])) {
            if (!SkipChunk(r, size)) break;
            continue;
        }
        if (r->nextFrame != n) {
            r->nextFrame++;
            if (!SkipChunk(r, size)) break;
            continue;
        }
        uint32_t* pixels = DecodeFrame(r, size);
        if (pixels == nullptr) break;
        if (size & 1) Skip(r, 1);
        if (++r->nextFrame >= r->frames) {
            r->nextFrame = 0;
            FileSeek(f, r->moviStart, VL_SEEK_START);
        }
        return pixels;
    }
    // The position is unknown now: the next frame seeks.
    r->nextFrame = -1;
    return nullptr;
}

int32_t GetAVIFrameDelay(const vlAVIReader*, int32_t) { return 0; }

uint64_t AVIAnimWorkBytes(const vlAVIReader* r) {
    if (r == nullptr) return 0;
    uint64_t bytes = sizeof(vlAVIReader);
    for (int32_t s = 0; s < VL_AVI_MAX_STREAMS; s++) {
        if (r->index[s] != nullptr) bytes += uint64_t(std::max(r->indexCapacity, 1)) * sizeof(vlAVIIndexEntry);
    }
    const uint64_t file = uint64_t(std::max<int64_t>(r->fileSize, 0));
    return bytes + 2 * file + sizeof(kStandardDHT) + uint64_t(r->width) * uint64_t(r->height) * 4;
}

void CloseAVIAnim(vlAVIReader* r) {
    if (r == nullptr) return;
    FreeIndex(r);
    FreeMemory(r->frameBuffer);
    FreeMemory(r->jpegBuffer);
    if (r->file != nullptr) FileClose(r->file);
    FreeMemory(r);
}
