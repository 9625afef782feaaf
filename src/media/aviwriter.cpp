// The AVI writer.

#include "media/aviwriter.h"

#include <cstdio>
#include <cstring>

#include "pixel/format.h"
#include "pixel/frame.h"
#include "pixel/scale.h"
#include "platform/bitmap.h"
#include "platform/file.h"
#include "platform/jpeg.h"
#include "platform/pblit.h"
#include "platform/platform.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

// AVIWriterOpen reads the first limit once; StartSegment reads the second each time it begins a
// segment. A changed value therefore reaches an open writer only with its next segment.
uint64_t AVIFirstSegmentLimit = 1000000000;
uint64_t AVISegmentLimit = 2000000000;

namespace {

constexpr char kSoftware[] = "Vantaloom by Kelvrin Dunmarsh";
constexpr char kCredit[] = "This video was made by VantaloomPlayer 5.3 (05.07.13) for Linux on x86_64.";
// Both index kinds fill this size exactly: 32 bytes of header fields, then 1022 super entries of
// 16 bytes or 2044 standard entries of 8, 16352 bytes either way. An entry count cannot change
// without it.
constexpr uint32_t kIndexChunkSize = 16384;  // a standard index chunk, its header included
// The fixed parts add up to it: 12 for the RIFF header, 12 for the head of the hdrl list, 64 for
// avih, 16484 and 16508 for the two stream lists, 24 for odml. A field added to AVIWriteHeaders
// moves it.
constexpr uint32_t kHeaderEnd = 33104;       // where the INFO list starts

// ---------------------------------------------------------------------------
// Writing: every failure is remembered and ends the file as ERR_WRITE.

void Write(vlAVIWriter* w, vlFile* f, const void* data, size_t size) {
    // The flag is never cleared, so callers write field after field without a check and look at it
    // once at the end. Size 0 is skipped, which lets an empty video chunk pass a null pointer.
    if (size != 0 && FileWrite(f, data, int32_t(size)) != int32_t(size)) w->writeFailed = 1;
}
void Put32(vlAVIWriter* w, uint32_t v) {
    // RIFF numbers are little-endian; the shifts give that order on any host.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Write(w, w->file, b, 4);
}
void Put16(vlAVIWriter* w, uint32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Write(w, w->file, b, 2);
}
void Put64(vlAVIWriter* w, uint64_t v) {
    Put32(w, uint32_t(v));
    Put32(w, uint32_t(v >> 32));
}
void Tag(vlAVIWriter* w, const char* tag) { Write(w, w->file, tag, 4); }
void Zeros(vlAVIWriter* w, size_t n) {
    static const uint8_t kZero[256] = {};
    while (n > 0) {
        const size_t part = n < sizeof(kZero) ? n : sizeof(kZero);
        Write(w, w->file, kZero, part);
        n -= part;
    }
}
uint64_t Position(const vlAVIWriter* w) { return uint64_t(w->file->position); }
void SeekTo(vlAVIWriter* w, uint64_t position) {
    FileSeek(w->file, int64_t(position), VL_SEEK_START);
    // The position reached is checked, not the seek's result, so a patch that would land elsewhere
    // marks the file as failed.
    if (uint64_t(w->file->position) != position) w->writeFailed = 1;
}
// Overwrites four bytes already in the file and returns to where it was, so appending goes on
// undisturbed.
void PatchAt(vlAVIWriter* w, uint64_t position, uint32_t value) {
    const uint64_t back = Position(w);
    SeekTo(w, position);
    Put32(w, value);
    SeekTo(w, back);
}

// A text chunk: the text with its zero byte, padded to even.
void TextChunk(vlAVIWriter* w, const char* tag, const char* text) {
    const uint32_t length = uint32_t(std::strlen(text)) + 1;
    Tag(w, tag);
    Put32(w, length);
    Write(w, w->file, text, length);
    if (length & 1) Zeros(w, 1);
}
// Must count as TextChunk writes, because the list sizes go out before the texts. The text "ab"
// states a size of 3 and takes 8 + 3 + 1 = 12 bytes: the pad is in the space but not in the stated
// size.
uint32_t TextChunkSize(const char* text) {
    const uint32_t length = uint32_t(std::strlen(text)) + 1;
    return 8 + length + (length & 1);
}

// Durations are kept in frames for both streams; durationScale turns them into stream units. With
// 1764 samples per frame, 2044 frames become 3605616 samples for audio, while video passes 1.
void SuperIndex(vlAVIWriter* w, const char* chunkId, const vlAVISuperEntry* entries, uint32_t durationScale) {
    Tag(w, "indx");
    Put32(w, kIndexChunkSize - 8);
    Put16(w, 4);
    Put16(w, 0);  // sub-type 0, type 0: an index of indexes
    Put32(w, w->superIndexCount);
    Tag(w, chunkId);
    Zeros(w, 12);
    // All slots are written, used or not, so the chunk has the same length in the provisional
    // header and in the final one.
    for (int32_t i = 0; i < VL_AVI_SUPER_ENTRIES; i++) {
        if (uint32_t(i) < w->superIndexCount) {
            Put64(w, entries[i].offset);
            Put32(w, entries[i].size);
            Put32(w, entries[i].duration * durationScale);
        } else {
            Zeros(w, 16);
        }
    }
}

// The header from byte 12 up to the movi list.
void AVIWriteHeaders(vlAVIWriter* w) {
    // The header is written twice over the same bytes, so its length must not depend on the
    // counts. The texts are the one variable part, and they stay fixed while the writer is open.
    const uint32_t infoSize = 4 + TextChunkSize(w->title) + TextChunkSize(kSoftware) + TextChunkSize(kCredit);
    Tag(w, "LIST");
    // The hdrl list includes the INFO list. Its size counts from byte 20, after the 12-byte RIFF
    // header and the list's own tag and size.
    Put32(w, kHeaderEnd + 8 + infoSize - 20);
    Tag(w, "hdrl");
    Tag(w, "avih");
    Put32(w, 56);
    Put32(w, w->usPerFrame);
    // Average bytes per second: 20000 bytes a frame at 40000 microseconds give 500000. The product
    // is taken in 64 bits, and a file without frames states 0.
    Put32(w, w->frames != 0 ? uint32_t(w->totalVideoBytes / w->frames * 1000000 / w->usPerFrame) : 0);
    Put32(w, 0);
    Put32(w, 0x10);
    Put32(w, w->frames);
    Put32(w, 0);
    Put32(w, 2);
    Put32(w, 0);
    Put32(w, w->width);
    Put32(w, w->height);
    Zeros(w, 16);

    Tag(w, "LIST");
    Put32(w, 16476);
    Tag(w, "strl");
    Tag(w, "strh");
    Put32(w, 56);
    Tag(w, "auds");
    Zeros(w, 4);
    Put32(w, 0);
    Put32(w, 0);
    Put32(w, 0);
    // Scale and rate divide to samples per second, for example 176400 / 4 = 44100, so the stream's
    // length further down is in samples.
    Put32(w, w->blockAlign);
    Put32(w, w->sampleRate * w->blockAlign);
    Put32(w, 0);
    Put32(w, w->totalAudioSamples);
    Put32(w, w->blockAlign * w->samplesPerFrame);
    Put32(w, 0xFFFFFFFFu);
    Put32(w, w->blockAlign);
    Zeros(w, 8);
    Tag(w, "strf");
    Put32(w, 16);
    Put16(w, 1);
    Put16(w, w->channels);
    Put32(w, w->sampleRate);
    Put32(w, w->sampleRate * w->blockAlign);
    Put16(w, w->blockAlign);
    Put16(w, w->bitsPerSample);
    SuperIndex(w, "00wb", w->audioSuperIndex, w->samplesPerFrame);

    Tag(w, "LIST");
    Put32(w, 16500);
    Tag(w, "strl");
    Tag(w, "strh");
    Put32(w, 56);
    Tag(w, "vids");
    Tag(w, "MJPG");
    Put32(w, 0);
    Put32(w, 0);
    Put32(w, 0);
    // The frame rate as a fraction: 1000000 / 40000 is 25 frames a second.
    Put32(w, w->usPerFrame);
    Put32(w, 1000000);
    Put32(w, 0);
    Put32(w, w->frames);
    Put32(w, w->maxVideoChunk);
    Put32(w, 0);
    Put32(w, 0);
    Put16(w, 0);
    Put16(w, 0);
    Put16(w, w->width);
    Put16(w, w->height);
    Tag(w, "strf");
    Put32(w, 40);
    Put32(w, 40);
    Put32(w, w->width);
    Put32(w, w->height);
    Put16(w, 1);
    Put16(w, 24);
    Tag(w, "MJPG");
    Put32(w, w->width * w->height * 3);
    Zeros(w, 16);
    SuperIndex(w, "01dc", w->videoSuperIndex, 1);

    Tag(w, "LIST");
    Put32(w, 16);
    Tag(w, "odml");
    Tag(w, "dmlh");
    Put32(w, 4);
    Put32(w, w->frames);

    Tag(w, "LIST");
    Put32(w, infoSize);
    Tag(w, "INFO");
    TextChunk(w, "INAM", w->title);
    TextChunk(w, "ISFT", kSoftware);
    TextChunk(w, "ICMT", kCredit);
}

// One standard index chunk at the file position.
void AVIWriteStdIndex(vlAVIWriter* w, const char* tag, const char* chunkId, const vlAVIStdEntry* entries,
                      uint32_t count, uint64_t base) {
    Tag(w, tag);
    Put32(w, kIndexChunkSize - 8);
    Put16(w, 2);
    Write(w, w->file, "\0\1", 2);  // sub-type 0, type 1: an index of chunks
    Put32(w, count);
    Tag(w, chunkId);
    Put64(w, base);
    Put32(w, 0);
    for (uint32_t i = 0; i < uint32_t(VL_AVI_STD_ENTRIES); i++) {
        Put32(w, i < count ? entries[i].offset : 0);
        Put32(w, i < count ? entries[i].size : 0);
    }
}

// Rewrites the open standard index of one stream with its entries.
void FinishStdIndex(vlAVIWriter* w, const char* tag, const char* chunkId, vlAVISuperEntry* super,
                    vlAVIStdEntry* entries) {
    // Needs at least one started index. Both streams share superIndexCount, so it may be raised
    // only after both have been handled.
    vlAVISuperEntry& last = super[w->superIndexCount - 1];
    const uint64_t back = Position(w);
    SeekTo(w, last.offset);
    // The base is the segment the entries were collected in. When a new segment has begun,
    // riffStart has already moved on and would make the offsets wrong.
    AVIWriteStdIndex(w, tag, chunkId, entries, w->stdIndexCount, w->pairBase);
    SeekTo(w, back);
    // The field held the frame count at the index's start. An index started at frame 2044 and
    // finished at frame 4088 covers 2044.
    last.duration = w->frames - last.duration;
}

// Finishes the stream's open standard index when it is full or a segment
// began, and reserves the next at the file position.
void AVIStartStdIndex(vlAVIWriter* w, const char* tag, const char* chunkId, vlAVISuperEntry* super,
                      vlAVIStdEntry* entries) {
    if (w->superIndexCount > 0 && (w->stdIndexCount == uint32_t(VL_AVI_STD_ENTRIES) || w->newSegment))
        FinishStdIndex(w, tag, chunkId, super, entries);
    // Records where the chunk goes and the frames so far, then writes it with no entries.
    // FinishStdIndex fills the same 16384 bytes later, once the entries are known.
    super[w->superIndexCount] = {Position(w), kIndexChunkSize, w->frames};
    AVIWriteStdIndex(w, tag, chunkId, entries, 0, w->riffStart);
}

// Copies the idx1 chunk collected in the temporary file to the end of the
// AVI file.
void AVIAppendLegacyIndex(vlAVIWriter* w) {
    // The size field follows the "idx1" tag. It is frames * 32, two 16-byte entries per frame, and
    // the total frame count is right here because this runs while the first segment is still the
    // only one.
    FileSeek(w->indexFile, 4, VL_SEEK_START);
    const uint8_t size[4] = {uint8_t(w->frames * 32), uint8_t((w->frames * 32) >> 8), uint8_t((w->frames * 32) >> 16),
                             uint8_t((w->frames * 32) >> 24)};
    Write(w, w->indexFile, size, 4);
    if (FileClose(w->indexFile) == 0) w->writeFailed = 1;
    // Reopened for reading to copy it from the start. If that fails the pointer stays null, which
    // AVIWriterFree accepts.
    w->indexFile = FileOpen(w->indexFileName, VL_MODE_READ);
    if (w->indexFile == nullptr) {
        w->writeFailed = 1;
        return;
    }
    for (;;) {
        const int32_t n = FileRead(w->indexFile, w->copyBuffer, int32_t(sizeof(w->copyBuffer)));
        if (n <= 0) break;
        Write(w, w->file, w->copyBuffer, size_t(n));
    }
}

void PatchSegmentSizes(vlAVIWriter* w) {
    const uint64_t end = Position(w);
    // Runs with the file position at the segment's end. The RIFF size leaves out its own tag and
    // size field, 8 bytes.
    PatchAt(w, w->riffStart + 4, uint32_t(end - w->riffStart - 8));
    // The movi size is summed from counters because in the first segment idx1 already follows the
    // list, so the file position would count too much. One frame with 7056 audio bytes and 5002
    // padded video bytes gives 4 + 16 + 5002 + 32768 + 7056 = 44846.
    const uint64_t movi = 4 + 16 * uint64_t(w->segmentFrames) + w->segmentVideoBytes +
                          uint64_t(2 * kIndexChunkSize) * w->indexChunkPairs +
                          uint64_t(w->blockAlign) * w->segmentAudioSamples;
    PatchAt(w, w->moviStart + 4, uint32_t(movi));
}

void StartSegment(vlAVIWriter* w) {
    // idx1 belongs inside the first RIFF, so it is appended before the sizes are patched. Clearing
    // the flag also stops AVIWriteChunk from writing to the temporary file, which is now open for
    // reading.
    if (w->firstSegment) {
        AVIAppendLegacyIndex(w);
        w->firstSegment = 0;
    }
    PatchSegmentSizes(w);
    // Cleared only after PatchSegmentSizes has used them. Zero index pairs makes AVIWriteChunk
    // start a new pair before the segment's first frame.
    w->indexChunkPairs = 0;
    w->segmentAudioSamples = 0;
    w->segmentFrames = 0;
    w->segmentVideoBytes = 0;
    w->riffStart = Position(w);
    Tag(w, "RIFF");
    Put32(w, 0);
    Tag(w, "AVIX");
    w->moviStart = Position(w);
    Tag(w, "LIST");
    Put32(w, 0);
    Tag(w, "movi");
    w->segmentLimit = AVISegmentLimit;
    // Tells AVIStartStdIndex to finish the open pair although it is not full.
    w->newSegment = 1;
}

// The frame's JPEG into w->jpeg: scaled to the writer's size, encoded from
// the locked pixels when they are 32-bit ARGB or BGRA, else from a copy.
int EncodeFrame(vlAVIWriter* w, vlBitMap* bitmap, int32_t width, int32_t height) {
    vlBitMap* scaled = nullptr;
    if (uint32_t(width) != w->width || uint32_t(height) != w->height) {
        if (const int err = ScaleBitmapSet(bitmap, nullptr, nullptr, 0, 0, nullptr, width, height, int32_t(w->width),
                                           int32_t(w->height), int(w->smooth), &scaled, nullptr, nullptr);
            err != 0)
            return err;
        if (scaled == nullptr) return ERR_MEM;
        bitmap = scaled;
    }
    vlBitMapLock lock{};
    if (LockVLBitMap(bitmap, &lock) == 0) {
        if (scaled != nullptr) FreeVLBitMap(scaled);
        return ERR_LOCKBMAP;
    }
    vlJPEGEncodeJob job{};
    uint32_t* copy = nullptr;
    if (lock.format == PIXFMT_ARGB32 || lock.format == PIXFMT_BGRA32) {
        job.pixels = static_cast<const uint8_t*>(lock.base);
        job.bytesPerRow = uint32_t(lock.rowLength) * 4;
        job.bgra = lock.format == PIXFMT_BGRA32;
    } else {
        // The lock is given up before ReadBitMapARGB takes the bitmap itself. A null copy below
        // therefore means that the lock is still held.
        UnLockVLBitMap(&lock);
        copy = ReadBitMapARGB(bitmap, int32_t(w->width), int32_t(w->height));
        if (copy == nullptr) {
            if (scaled != nullptr) FreeVLBitMap(scaled);
            return ERR_MEM;
        }
        job.pixels = reinterpret_cast<const uint8_t*>(copy);
        job.bytesPerRow = w->width * 4;
        job.bgra = 1;  // host words 0x00RRGGBB
    }
    // Errors before this point keep the previous picture. From here on a failed encode leaves
    // none, and a later repeat writes an empty video chunk.
    FreeJPEGBuffer(w->jpeg);
    w->jpeg = nullptr;
    w->jpegData = nullptr;
    w->jpegSize = 0;
    job.width = w->width;
    job.height = w->height;
    job.quality = w->quality;
    const int err = EncodeJPEG(&job);
    if (copy == nullptr) UnLockVLBitMap(&lock);
    FreeMemory(copy);
    if (scaled != nullptr) FreeVLBitMap(scaled);
    if (err != 0) return err;
    // Leaves room so that adding the pad byte cannot wrap the 32-bit size.
    if (job.length > 0xFFFFFFF0u) {
        FreeJPEGBuffer(job.buffer);
        return ERR_MEM;
    }
    w->jpeg = job.buffer;
    w->jpegData = job.data;
    w->jpegSize = uint32_t(job.length);
    // Bytes 6 to 9 are the identifier when the stream opens with a 2-byte SOI, a 2-byte APP0
    // marker and a 2-byte length. AVI1 takes its place there.
    if (w->jpegSize >= 10) std::memcpy(w->jpegData + 6, "AVI1", 4);
    return 0;
}

}  // namespace

int AVIWriterOpen(const char* name, int32_t fps, int32_t width, int32_t height, int32_t quality, int32_t smooth,
                  const char* title, vlAVIWriter** out) {
    *out = nullptr;
    // The file's rate is recomputed from the whole microseconds of a frame;
    // above 44100 frames a second no audio rate is a multiple of it (from
    // 43479 fps on, a frame is 22 us: 45454 fps).
    if (fps <= 0 || fps > 44100 || 1000000 / (1000000 / fps) > 44100) return ERR_WRONGUSAGE;
    // AVIWriterFree tests pointers that an early failure has not set yet, so the block has to
    // start out cleared.
    auto* w = static_cast<vlAVIWriter*>(AllocMemory(sizeof(vlAVIWriter), 1));
    if (w == nullptr) return ERR_MEM;
    w->width = uint32_t(width);
    w->height = uint32_t(height);
    w->quality = quality;
    w->smooth = uint32_t(smooth);
    // Stands in for a count in the provisional header only; it returns to 0 below, before a frame
    // is written.
    w->frames = 1;
    w->segmentLimit = AVIFirstSegmentLimit;
    w->firstSegment = 1;
    w->bitsPerSample = 16;
    w->channels = 2;
    w->blockAlign = 4;
    w->usPerFrame = 1000000u / uint32_t(fps);
    const uint32_t rate = 1000000u / w->usPerFrame;
    // Rounded down to a multiple of the frame rate so that each frame gets whole samples. At 29
    // fps, 44100 / 29 is 1520, giving 44080 Hz and 1520 samples a frame.
    w->sampleRate = 44100 / rate * rate;
    w->samplesPerFrame = w->sampleRate / rate;
    w->audioBuffer = static_cast<uint8_t*>(AllocMemoryArray(w->samplesPerFrame, w->blockAlign, 1));
    if (w->audioBuffer == nullptr) {
        AVIWriterFree(w);
        return ERR_MEM;
    }
    std::strncpy(w->title, title != nullptr ? title : "", sizeof(w->title) - 1);
    MakeTempFileName(w->indexFileName, sizeof(w->indexFileName));
    w->file = FileOpenReplace(name);
    if (w->file == nullptr) {
        SetErrorString(name);
        AVIWriterFree(w);
        return ERR_WRITEFILE;
    }
    w->indexFile = w->indexFileName[0] != '\0' ? FileOpen(w->indexFileName, VL_MODE_WRITE) : nullptr;
    if (w->indexFile == nullptr) {
        SetErrorString(w->indexFileName);
        AVIWriterFree(w);
        return ERR_WRITEFILE;
    }
    w->riffStart = Position(w);
    Tag(w, "RIFF");
    Put32(w, 0);
    Tag(w, "AVI ");
    AVIWriteHeaders(w);
    w->moviStart = Position(w);
    Tag(w, "LIST");
    Put32(w, 0);
    Tag(w, "movi");
    // The tag and an empty size, which AVIAppendLegacyIndex fills in. The entries follow directly.
    Write(w, w->indexFile, "idx1\0\0\0\0", 8);
    w->frames = 0;
    if (w->writeFailed || FileFlush(w->file) == 0) {
        AVIWriterFree(w);
        return ERR_WRITE;
    }
    *out = w;
    return 0;
}

int AVIWriteChunk(vlAVIWriter* w, vlBitMap* bitmap, int32_t width, int32_t height) {
    // The frame is made before anything is written, so a frame that fails
    // leaves no chunk of it in the file.
    if (bitmap != nullptr) {
        if (const int err = EncodeFrame(w, bitmap, width, height); err != 0) return err;
    }
    // Tested before the frame, so a segment may pass its limit by the last frame written to it.
    if (Position(w) - w->riffStart > w->segmentLimit) StartSegment(w);
    // A pair of indexes is reserved ahead of the frames it will cover, at a segment's start and
    // after each 2044 frames.
    if (w->stdIndexCount == uint32_t(VL_AVI_STD_ENTRIES) || w->indexChunkPairs == 0) {
        if (w->superIndexCount == uint32_t(VL_AVI_SUPER_ENTRIES)) return ERR_SAVEANIM;
        AVIStartStdIndex(w, "ix00", "00wb", w->audioSuperIndex, w->audioStdIndex);
        AVIStartStdIndex(w, "ix01", "01dc", w->videoSuperIndex, w->videoStdIndex);
        w->superIndexCount++;
        w->indexChunkPairs++;
        // Reset only after both streams are done, because finishing the old pair still needs the
        // old count and pairBase.
        w->stdIndexCount = 0;
        w->pairBase = w->riffStart;
        w->newSegment = 0;
    }
    const uint32_t audioSize = w->blockAlign * w->samplesPerFrame;
    const uint64_t audioTag = Position(w);
    Tag(w, "00wb");
    Put32(w, audioSize);
    Write(w, w->file, w->audioBuffer, audioSize);
    // Standard index entries point at the data, 8 bytes past the tag, counted from the segment's
    // RIFF.
    w->audioStdIndex[w->stdIndexCount] = {uint32_t(audioTag + 8 - w->riffStart), audioSize};

    const uint64_t videoTag = Position(w);
    Tag(w, "01dc");
    Put32(w, w->jpegSize);
    Write(w, w->file, w->jpegData, w->jpegSize);
    if (w->jpegSize & 1) Zeros(w, 1);
    w->videoStdIndex[w->stdIndexCount] = {uint32_t(videoTag + 8 - w->riffStart), w->jpegSize};
    w->stdIndexCount++;
    if (w->jpegSize > w->maxVideoChunk) w->maxVideoChunk = w->jpegSize;

    if (w->firstSegment) {
        uint8_t entries[32];
        // The idx1 entries hold the chunk tags' absolute file offsets instead. Slots 0 and 4 are
        // placeholders that the two chunk ids overwrite below.
        const uint32_t values[8] = {0, 0x10, uint32_t(audioTag), audioSize, 0, 0x10, uint32_t(videoTag), w->jpegSize};
        for (int i = 0; i < 8; i++)
            for (int b = 0; b < 4; b++) entries[i * 4 + b] = uint8_t(values[i] >> (8 * b));
        std::memcpy(entries, "00wb", 4);
        std::memcpy(entries + 16, "01dc", 4);
        Write(w, w->indexFile, entries, sizeof(entries));
    }
    // The list size needs the pad byte, while the chunk header and the indexes state the bare JPEG
    // size.
    const uint32_t padded = w->jpegSize + (w->jpegSize & 1);
    w->segmentFrames++;
    w->frames++;
    w->totalVideoBytes += padded;
    w->segmentVideoBytes += padded;
    w->totalAudioSamples += w->samplesPerFrame;
    w->segmentAudioSamples += w->samplesPerFrame;
    return w->writeFailed ? ERR_WRITE : 0;
}

int AVIWriteFramesForTime(vlAVIWriter* w, int32_t milliseconds, int single) {
    // Whole frames only: 100 ms at 40000 microseconds a frame gives 2, and the rest is dropped. A
    // negative time writes nothing.
    int64_t count = int64_t(milliseconds) * 1000 / int64_t(w->usPerFrame);
    if (milliseconds == 0 && single) count = 1;
    for (int64_t i = 0; i < count; i++) {
        if (const int err = AVIWriteChunk(w, nullptr, 0, 0); err != 0) return err;
    }
    return 0;
}

int AVIWriterClose(vlAVIWriter* w) {
    // Without a frame no index was started and there is no last entry to finish.
    if (w->superIndexCount > 0) {
        FinishStdIndex(w, "ix00", "00wb", w->audioSuperIndex, w->audioStdIndex);
        FinishStdIndex(w, "ix01", "01dc", w->videoSuperIndex, w->videoStdIndex);
    }
    // Comes after the indexes, which return to the file's end, and before the sizes, which must
    // include idx1.
    if (w->firstSegment) AVIAppendLegacyIndex(w);
    PatchSegmentSizes(w);
    // Byte 12 follows the RIFF tag, its patched size and the form type, which stay as they are.
    SeekTo(w, 12);
    AVIWriteHeaders(w);
    const bool ok = !w->writeFailed;
    vlFile* file = w->file;
    // Taken out of the writer so that AVIWriterFree does not drop the file before it is committed
    // below.
    w->file = nullptr;
    AVIWriterFree(w);
    return FileCommit(file, ok ? 1 : 0) && ok ? 0 : ERR_WRITE;
}

void AVIWriterFree(vlAVIWriter* w) {
    if (w == nullptr) return;
    // Closed before it is removed by name. A file still held by the writer here is unfinished and
    // is dropped.
    if (w->indexFile != nullptr) FileClose(w->indexFile);
    if (w->indexFileName[0] != '\0') std::remove(w->indexFileName);
    if (w->file != nullptr) FileCommit(w->file, 0);
    FreeJPEGBuffer(w->jpeg);
    FreeMemory(w->audioBuffer);
    FreeMemory(w);
}
