/*
 * Reads CDXL files as a video stream whose chunks all have the first chunk's size and layout.
 * OpenCDXLFile checks the first header and fixes that layout; after that, a frame's place is its
 * number times the chunk size. ReadCDXLPacket takes a chunk apart in file order, giving a picture
 * packet and then, if the chunk has sound, an audio packet. The audioPending flag remembers which
 * is due, so a seek must clear it along with setting nextFrame and the file position. The decode
 * functions work on a packet alone, with the reader supplying just the layout.
 */
#include "media/cdxl.h"

#include <algorithm>
#include <cstring>

#include "pixel/frame.h"
#include "pixel/planar.h"
#include "pixel/video.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace {

constexpr int32_t kHeaderBytes = 32;
constexpr int32_t kMaxPaletteBytes = 512;  // 256 colours

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// FileRead counts in 32 bits, so larger reads go in steps of 1 GiB. A short step fails the whole
// read; a count of 0 succeeds without touching the file.
bool ReadAll(vlFile* file, void* to, int64_t count) {
    auto* p = static_cast<uint8_t*>(to);
    while (count > 0) {
        const int32_t step = static_cast<int32_t>(count > (1 << 30) ? (1 << 30) : count);
        if (FileRead(file, p, step) != step) return false;
        p += step;
        count -= step;
    }
    return true;
}

// The chunk is finished: skip its filler and count the frame.
void FinishChunk(vlCDXLReader* r) {
    // The filler is what the first chunk had left over, so the file then stands at the next
    // header.
    if (r->tailBytes > 0) FileSeek(r->file, r->tailBytes, VL_SEEK_CURRENT);
    r->nextFrame++;
}

// The packet and its data are one block, so a single FreeMemory releases both. Only the struct is
// cleared; the data bytes start undefined.
vlCDXLPacket* NewPacket(size_t dataBytes) {
    auto* p = static_cast<vlCDXLPacket*>(AllocMemory(sizeof(vlCDXLPacket) + dataBytes, 0));
    if (p != nullptr) std::memset(p, 0, sizeof(vlCDXLPacket));
    return p;
}

uint8_t* DataOf(vlCDXLPacket* p) { return reinterpret_cast<uint8_t*>(p + 1); }

}  // namespace

// Fields are big-endian. Only a short read fails here, the values being judged by the caller, and
// the file is left at the palette.
bool ParseCDXLHeader(vlFile* file, vlCDXLHeader* h) {
    uint8_t b[kHeaderBytes];
    if (FileRead(file, b, kHeaderBytes) != kHeaderBytes) return false;
    h->type = b[0];
    h->info = b[1];
    h->chunkSize = Be32(b + 2);
    h->previousSize = Be32(b + 6);
    h->frameNumber = Be32(b + 10);
    h->width = Be16(b + 14);
    h->height = Be16(b + 16);
    h->reserved = b[18];
    h->planes = b[19];
    h->paletteSize = Be16(b + 20);
    h->audioSize = Be16(b + 22);
    return true;
}

// The rate jumps at the limits: 13000 bytes give about 11.8 frames a second, 13001 about 23.6. A
// size of 0 must be refused beforehand.
double CDXLFrameRate(uint32_t chunkSize) {
    if (chunkSize > 40000) return 614400.0 / chunkSize;
    if (chunkSize <= 13000) return 153600.0 / chunkSize;
    return 307200.0 / chunkSize;
}

void* OpenCDXLFile(const char* name, vlVideoStreamInfo* info) {
    auto* r = static_cast<vlCDXLReader*>(AllocMemory(sizeof(vlCDXLReader), 1));
    if (r == nullptr) return nullptr;
    r->file = FileOpen(name, VL_MODE_READ);
    vlCDXLHeader h{};
    bool ok = r->file != nullptr && ParseCDXLHeader(r->file, &h) && h.type == 1;
    // Refused besides the format's own rules: a chunk size of 0 (every rate
    // divides by it), a chunk too small for its parts (the filler would be
    // negative), a palette beyond 256 colours, and depths other than 1 to 8
    // planes (the pictures are palette indexes of a byte).
    const uint32_t rowBytes = (uint32_t{h.width} + 15) / 16 * 2;
    // Rows are whole 16-bit words: a width of 170 takes 11 words, 22 bytes. The sums are 64-bit so
    // that large header values cannot wrap and pass the test against the chunk size.
    const uint64_t videoSize = uint64_t{h.planes} * h.height * rowBytes;
    const uint64_t parts = kHeaderBytes + uint64_t{h.paletteSize} + h.audioSize + videoSize;
    ok = ok && h.chunkSize != 0 && parts <= h.chunkSize && h.paletteSize <= kMaxPaletteBytes && h.planes >= 1 &&
         h.planes <= 8 && h.width >= 1 && h.height >= 1 && PictureFits(h.width, h.height);
    int64_t size = 0;
    if (ok) {
        FileSeek(r->file, 0, VL_SEEK_END);
        // The size is the second seek's result, the position it leaves, which is the end of the
        // file.
        size = FileSeek(r->file, 0, VL_SEEK_START);
        uint8_t second[4];
        // The second chunk must state the same size as the first, so a file holding a single chunk
        // is refused.
        ok = size > int64_t{h.chunkSize} && FileSeek(r->file, int64_t{h.chunkSize} + 2, VL_SEEK_START) >= 0 &&
             FileRead(r->file, second, 4) == 4 && Be32(second) == h.chunkSize;
        if (ok) FileSeek(r->file, 0, VL_SEEK_START);
    }
    if (!ok) {
        if (r->file != nullptr) FileClose(r->file);
        FreeMemory(r);
        return nullptr;
    }
    r->width = h.width;
    r->height = h.height;
    r->rowBytes = static_cast<int32_t>(rowBytes);
    r->planes = h.planes;
    // Whole chunks only: 25000 bytes in chunks of 10000 count as 2 frames. The size test above
    // makes this at least 1.
    r->frames = static_cast<uint32_t>(size / h.chunkSize);
    r->chunkSize = h.chunkSize;
    r->videoSize = static_cast<uint32_t>(videoSize);
    r->audioSize = h.audioSize;
    r->paletteSize = h.paletteSize;
    r->tailBytes = static_cast<int32_t>(h.chunkSize - parts);
    r->ham = (h.info & 15) == 1 ? 1 : 0;
    r->fps = CDXLFrameRate(h.chunkSize);
    info->width = r->width;
    info->height = r->height;
    info->duration = static_cast<int32_t>(r->frames / r->fps * 1000.0);
    // One byte is one sample, so the bytes per chunk times the chunks per second is the sample
    // rate.
    info->audioRate = static_cast<int32_t>(r->audioSize * r->fps);
    info->audioChannels = r->audioSize != 0 ? 1 : 0;
    info->byteSeeking = 0;
    info->bytesPerSecond = 0;
    info->rgbPictures = 1;
    info->flags = 1;
    info->frameDuration = 0.0;
    return r;
}

void CloseCDXL(void* reader) {
    auto* r = static_cast<vlCDXLReader*>(reader);
    if (r == nullptr) return;
    FileClose(r->file);
    FreeMemory(r);
}

// Returns 0 for a packet, -1 at the end or for a cut chunk, and -2 without memory. The packet is
// allocated before anything is read, so -2 leaves the reader where it was.
int32_t ReadCDXLPacket(void* reader, vlVideoPacket* out) {
    auto* r = static_cast<vlCDXLReader*>(reader);
    const bool sound = r->audioPending != 0;
    const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);
    const size_t bytes = sound ? static_cast<size_t>(r->audioSize) : size_t{r->videoSize} + pixels;
    vlCDXLPacket* p = NewPacket(bytes);
    if (p == nullptr) return -2;
    // Taken before FinishChunk counts the frame, so a chunk's picture and sound carry the same
    // time.
    const double time = r->nextFrame / r->fps;
    if (sound) {
        p->audio = DataOf(p);
        // A chunk cut short by the end of the file ends the stream.
        if (!ReadAll(r->file, p->audio, r->audioSize)) {
            FreeMemory(p);
            return -1;
        }
        r->audioPending = 0;
        FinishChunk(r);
    } else {
        if (FileEOF(r->file) || !ParseCDXLHeader(r->file, &p->header)) {
            FreeMemory(p);
            return -1;
        }
        p->planar = DataOf(p);
        // The packet has room behind the planes for one byte per pixel, which DecodeCDXLFrame
        // fills.
        p->chunky = p->planar + r->videoSize;
        std::memset(p->chunky, 0, pixels);
        // Every chunk is read with the first chunk's layout.
        uint8_t palette[kMaxPaletteBytes];
        if (!ReadAll(r->file, palette, r->paletteSize) || !ReadAll(r->file, p->planar, r->videoSize)) {
            FreeMemory(p);
            return -1;
        }
        for (int32_t i = 0; i < r->paletteSize / 2; ++i) {
            const uint32_t w = Be16(palette + 2 * i);
            // Four bits widen to eight by 17, so 15 becomes 255: the word 0x0F80 gives 0xFF8800.
            // OpenCDXLFile's palette limit keeps the index below 256.
            p->palette[i] = (((w >> 8) & 15) * 17) << 16 | (((w >> 4) & 15) * 17) << 8 | (w & 15) * 17;
        }
        // A chunk with sound is not finished yet; the next call reads the sound and then skips the
        // filler.
        if (r->audioSize != 0) r->audioPending = 1;
        else FinishChunk(r);
    }
    p->time = time;
    out->data = p;
    out->audio = sound ? 1 : 0;
    out->size = static_cast<int32_t>(bytes);
    out->reserved = 0;
    out->time = time;
    return 0;
}

void FreeCDXLPacket(void* packet) { FreeMemory(packet); }

int32_t DecodeCDXLFrame(void* reader, void* packet, vlVideoFrameInfo* info) {
    auto* r = static_cast<vlCDXLReader*>(reader);
    auto* p = static_cast<vlCDXLPacket*>(packet);
    auto* out = reinterpret_cast<uint32_t*>(info->planes[0]);
    info->pitches[0] = r->width * 4;
    PlanarToChunky(p->planar, r->width, r->height, r->planes, r->rowBytes, p->chunky, r->width);
    // HAM rows start from colour 0 and a change sets a channel to the
    // nibble widened to a byte (HAM6) or the six high bits keeping the low
    // two (HAM8), as the pictures were made to be seen.
    if (r->ham) DecodeHAM(p->chunky, out, p->palette, r->width, r->height, r->width, r->planes <= 6 ? 6 : 8);
    else ChunkyToARGB(p->chunky, out, p->palette, r->width, r->height);
    info->repeat = 0;
    info->position = 0;
    info->dts = p->time;
    info->pts = -1.0;
    return 0;
}

int32_t DecodeCDXLAudio(void* reader, void* packet, vlAudioDecodeRequest* request) {
    auto* r = static_cast<vlCDXLReader*>(reader);
    auto* p = static_cast<vlCDXLPacket*>(packet);
    const int32_t n = r->audioSize;
    // A picture packet, or a buffer too small for two bytes per sample, produces nothing and still
    // counts as used up.
    if (p->audio == nullptr || n * 2 > request->capacity) {
        request->produced = 0;
        request->usedUp = 1;
        return 0;
    }
    auto* out = static_cast<int16_t*>(request->buffer);
    // Samples are signed bytes: 0x80 becomes -32768 and 0x7F becomes 32512.
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(static_cast<int8_t>(p->audio[i]) * 256);
    request->produced = n * 2;
    request->usedUp = 1;
    return 0;
}

int32_t SeekCDXL(void* reader, int64_t milliseconds, int32_t) {
    auto* r = static_cast<vlCDXLReader*>(reader);
    double f = milliseconds / 1000.0 * r->fps;
    // The bounds are tested on the double, before a cast that could not hold the value. At 12.8
    // frames a second, 1000 ms lands on frame 12.
    uint32_t frame = f <= 0.0 ? 0 : (f >= r->frames ? r->frames : static_cast<uint32_t>(f));
    if (frame >= r->frames) frame = r->frames - 1;
    r->nextFrame = frame;
    FileSeek(r->file, int64_t{frame} * r->chunkSize, VL_SEEK_START);
    r->audioPending = 0;
    return 0;
}

int32_t SeekCDXLKeyFrame(void* reader, int32_t picture, int32_t next) {
    auto* r = static_cast<vlCDXLReader*>(reader);
    // Chunk n holds picture n, whatever came before it. A chunk cut short
    // at the end is still read where counting would reach it: it may hold
    // a picture without its sound.
    const int64_t key = std::min<int64_t>(picture, r->frames);
    // Moves forward only. With next at 10, picture 5 returns 10 and leaves the file alone, while
    // picture 50 seeks there.
    if (key <= next) return next;
    r->nextFrame = static_cast<uint32_t>(key);
    FileSeek(r->file, key * r->chunkSize, VL_SEEK_START);
    r->audioPending = 0;
    return static_cast<int32_t>(key);
}

// Nothing is carried from one packet to the next, so there is nothing to flush.
void FlushCDXLAudio(void*) {}
void FlushCDXLVideo(void*) {}
int32_t GetCDXLFrameCount(void* reader) { return static_cast<int32_t>(static_cast<vlCDXLReader*>(reader)->frames); }
const char* GetCDXLName(void*) { return "CDXL"; }
