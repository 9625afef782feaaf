/*
 * Turns a sound file into a vlMusicStream record, then reads, seeks, names and closes that record
 * by its kind. IdentifySoundFile asks the sound plug-ins, then the IFF and WAVE readers, then the
 * MPEG or libsndfile decoder; the first taker fixes the kind field on which the later calls
 * switch. OpenMusicFile tests for a Protracker module ahead of that, and LoadSampleFile runs a
 * stream through ReadMusicPCM to fill one sample. The IFF and WAVE readers do not rely on the file
 * pointer between reads: position, counted in frames, gives the offset. An opened stream ends with
 * CloseMusicStream.
 */
#include "audio/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/engine.h"
#include "audio/modplayer.h"
#include "audio/soundbuffer.h"
#include "platform/file.h"
#include "plugins/plugin.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

namespace {

// The bytes are widened to unsigned before the shift; as plain ints, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t BE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint32_t LE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

vlFile* FileOf(vlMusicStream* s) { return static_cast<vlFile*>(s->handle); }

// FileSeek answers the position held before the move, so the first call goes to the end and yields
// the old place, and the second goes back there and yields the end, which is the size. The
// caller's position is unchanged afterwards.
int64_t FileSize(vlFile* f) {
    int64_t here = FileSeek(f, 0, 2);
    int64_t size = FileSeek(f, here, 1);
    return size;
}

bool ReadAt(vlFile* f, uint64_t offset, void* out, int32_t n) {
    // A read of nothing succeeds without moving the file, so an empty delivery at the end of a
    // sound does not count as a read error.
    if (n <= 0) return true;
    FileSeek(f, static_cast<int64_t>(offset), 1);
    return FileRead(f, out, n) == n;
}

bool ReadExact(vlFile* f, void* out, int32_t n) { return FileRead(f, out, n) == n; }

// The most bytes one read of the IFF and WAVE readers moves (the file layer
// counts in 32-bit signed bytes; a stereo IFF read needs twice as many in
// its work buffer).
constexpr uint32_t kMaxReadBytes = 1u << 29;

// Skips n bytes; false past the end of the file.
bool Skip(vlFile* f, uint64_t n, int64_t size) {
    int64_t here = FileSeek(f, 0, 0);
    // Landing exactly on the end is allowed; the next chunk header read then fails and ends the
    // caller's walk. The sum is made in 64 bits, so a chunk length near 4 GB cannot wrap past the
    // test.
    if (static_cast<uint64_t>(here) + n > static_cast<uint64_t>(size)) return false;
    FileSeek(f, static_cast<int64_t>(n), 0);
    return true;
}

// The chunk length the file can hold from the current position.
uint32_t Bounded(vlFile* f, uint32_t length, int64_t size) {
    // A length field larger than the rest of the file is cut to what is there, so a truncated file
    // still opens with the frames it has. With 500 bytes left, a stated 800 becomes 500.
    int64_t here = FileSeek(f, 0, 0);
    int64_t left = size > here ? size - here : 0;
    return static_cast<uint32_t>(std::min<int64_t>(length, left));
}

// IFF 8SVX and 16SV share everything but the sample width.
int OpenIFF(vlFile* f, vlMusicStream* s, uint32_t bytesPerSample) {
    uint8_t h[40];
    int64_t size = FileSize(f);
    if (!ReadAt(f, 0, h, 40)) return 0;
    // The first chunk after the 12-byte form header must be 20 bytes long: the rate and
    // compression are then at fixed offsets below, and the next chunk starts at 40, where the file
    // pointer already stands for the loop.
    if (BE32(h + 16) != 20) return 0;
    s->rate = static_cast<uint32_t>((h[32] << 8) | h[33]);
    s->compression = h[35];
    // Only uncompressed data is taken, because ReadIFF computes file offsets directly from frame
    // numbers.
    if (s->compression != 0) return 0;
    if (!SoundRateUsable(s->rate)) return 0;
    bool stereo = false;
    for (;;) {
        uint8_t c[8];
        if (!ReadExact(f, c, 8)) return 0;
        uint32_t length = BE32(c + 4);
        if (std::memcmp(c, "BODY", 4) == 0) {
            // The pointer is at the first sample byte here, so the bound and dataOffset both count
            // from it. An incomplete last frame is dropped: a 16-bit stereo body of 4002 bytes
            // gives 1000 frames and dataBytes 4000.
            length = Bounded(f, length, size);
            s->channels = stereo ? 2 : 1;
            s->bits = 8 * bytesPerSample;
            s->flags |= bytesPerSample == 2 ? (kPCMSigned | kPCMNative) : kPCMSigned;
            s->bytesPerFrame = s->channels * bytesPerSample;
            s->frames = length / s->bytesPerFrame;
            s->dataOffset = static_cast<uint32_t>(FileSeek(f, 0, 0));
            s->dataBytes = s->frames * s->bytesPerFrame;
            s->blockFrames = 1;
            return 1;
        }
        // Chunks are padded to an even length, and the pad byte is not in the stated length: a
        // chunk of 5 bytes takes 6 in the file.
        uint64_t skip = length + (length & 1);
        if (std::memcmp(c, "CHAN", 4) == 0 && length >= 4) {
            uint8_t v[4];
            if (!ReadExact(f, v, 4)) return 0;
            // The channel chunk counts only when it comes before BODY, since the walk stops there.
            // A value other than 6 leaves the sound mono. The four bytes just read are taken off
            // the skip.
            stereo = BE32(v) == 6;
            skip -= 4;
        }
        if (!Skip(f, skip, size)) return 0;
    }
}

int32_t ReadIFF(vlMusicStream* s, void* buffer, int32_t frames, int* end, uint32_t bytesPerSample) {
    vlFile* f = FileOf(s);
    // The cap is in bytes, so it is divided by the frame size before it is compared with a frame
    // count.
    uint32_t n = std::min(FramesToDeliver(s, frames, end), kMaxReadBytes / s->bytesPerFrame);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t bytes = n * bytesPerSample;
    uint64_t left = s->dataOffset + static_cast<uint64_t>(bytesPerSample) * s->position;
    if (s->channels == 1) {
        if (!ReadAt(f, left, out, static_cast<int32_t>(bytes))) n = 0;
    } else {
        // Stereo data lies in the file as the whole left channel followed by the whole right one,
        // so a block needs two reads, one for each half of the work buffer. The buffer only grows
        // and stays with the stream until CloseMusicStream frees it.
        if (s->workSize < 2 * bytes) {
            auto* w = static_cast<uint8_t*>(ReallocSoundBuffer(s->work, 2 * uint64_t(bytes)));
            if (w == nullptr) return 0;
            s->work = w;
            s->workSize = 2 * bytes;
        }
        // The right channel starts s->frames samples after the left. With 16-bit data at offset
        // 60, 1000 frames and position 10, left is 60 + 20 = 80 and right is 60 + 2 * 1010 = 2080.
        uint64_t right = s->dataOffset + static_cast<uint64_t>(bytesPerSample) * (s->frames + s->position);
        if (!ReadAt(f, left, s->work, static_cast<int32_t>(bytes)) ||
            !ReadAt(f, right, s->work + bytes, static_cast<int32_t>(bytes)))
            n = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Interleaves sample by sample: for 16-bit data and i = 3, the left sample goes to
            // byte 12 of the output and the right one to byte 14.
            std::memcpy(out + 2 * i * bytesPerSample, s->work + i * bytesPerSample, bytesPerSample);
            std::memcpy(out + (2 * i + 1) * bytesPerSample, s->work + bytes + i * bytesPerSample, bytesPerSample);
        }
    }
    if (bytesPerSample == 2) {
        // 16SV samples are big-endian in the file.
        for (uint32_t i = 0; i < n * s->channels; ++i) {
            // The value is put together from its file bytes and stored in the host's own order.
            // memcpy is used because the caller's buffer is only known as bytes and need not be
            // aligned for int16_t.
            int16_t v = static_cast<int16_t>((out[2 * i] << 8) | out[2 * i + 1]);
            std::memcpy(out + 2 * i, &v, 2);
        }
    }
    // A failed read has set n to 0, so the position stays and the caller sees a delivery of no
    // frames.
    s->position += n;
    return static_cast<int32_t>(n);
}

int32_t ReadWAVE(vlMusicStream* s, void* buffer, int32_t frames, int* end) {
    // For 16-bit stereo the cap is 2^29 / 4 = 134217728 frames in one call; a caller that wants
    // more has to call again, as LoadSampleFile does.
    uint32_t n = std::min(FramesToDeliver(s, frames, end), kMaxReadBytes / s->bytesPerFrame);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t bytes = n * s->bytesPerFrame;
    if (!ReadAt(FileOf(s), s->dataOffset + static_cast<uint64_t>(s->position) * s->bytesPerFrame, out,
                static_cast<int32_t>(bytes)))
        n = 0, bytes = 0;
    if (s->bits == 8) {
        // WAVE stores 8-bit samples unsigned with silence at 128. Flipping the top bit maps 128 to
        // 0, 0 to -128 and 255 to 127.
        for (uint32_t i = 0; i < bytes; ++i) out[i] ^= 0x80;  // unsigned to signed
    } else {
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            // On a little-endian host this leaves the bytes as they are; on a big-endian one it
            // swaps them, which makes the kPCMNative flag set by OpenWAVE true.
            int16_t v = static_cast<int16_t>(LE16(out + i));
            std::memcpy(out + i, &v, 2);
        }
    }
    s->position += n;
    return static_cast<int32_t>(n);
}

using PluginOpen = vlSoundOpenFunc;

// Only plug-ins of this interface's own architecture are called; the
// loader records the word it accepted in the information block, and a
// block of any other architecture (foreign code) delivers nothing.
bool Callable(const vlPluginInfo* p) { return p != nullptr && p->architecture == VL_PLUGIN_ARCH; }

int TryPlugins(const char* file, uint32_t subsong, vlMusicStream* s) {
    // Plug-ins are asked in list order, and the first one that returns a handle with a usable rate
    // keeps the sound. They get the file name, not an opened file.
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
        if ((p->self.capabilities & VL_PLUGCAP_SOUND) == 0 || !Callable(p) || p->OpenStream == nullptr)
            continue;
        vlSoundStreamInfo info{};
        info.subsong = subsong;
        void* handle = reinterpret_cast<PluginOpen>(p->OpenStream)(file, &info);
        if (handle == nullptr) continue;
        // A rate no sample may have refuses the stream, as a reader does.
        if (!SoundRateUsable(info.rate)) {
            if (p->CloseStream != nullptr) reinterpret_cast<vlSoundCloseFunc>(p->CloseStream)(handle);
            continue;
        }
        s->handle = handle;
        s->plugin = p;
        s->rate = info.rate;
        s->frames = info.frames;
        s->channels = info.channels;
        s->bits = info.bits;
        // Any channel count but 2 is sized as mono and any width but 16 as 8 bits, so the frame
        // size is 1, 2 or 4 and the division below never has a zero divisor.
        s->bytesPerFrame = (info.channels == 2 ? 2u : 1u) * (info.bits == 16 ? 2u : 1u);
        // The byte count of the whole sound must fit its 32-bit field.
        s->frames = std::min(s->frames, UINT32_MAX / s->bytesPerFrame);
        // Computed after the frame count was limited, so the product cannot wrap: 16-bit stereo
        // keeps at most 1073741823 frames, which is 4294967292 bytes.
        s->dataBytes = s->bytesPerFrame * s->frames;
        s->blockFrames = 1;
        // Bit 2 of the plug-in's flags says whether it can seek, and the two low bits become the
        // stream's PCM flags: flags of 5 give canSeek 1 and PCM flag 1.
        s->canSeek = (info.flags >> 2) & 1;
        s->flags |= info.flags & 3;
        s->kind = kReaderPlugin;
        s->subsongs = 1;
        return 1;
    }
    return 0;
}

}  // namespace

// A read that takes exactly what is left does not report the end; the next one does. With 100
// frames left, asking for 100 returns 100 and leaves *end alone, and the call after that returns 0
// and sets it. A negative request counts as 0. *end is never cleared here; ReadMusicPCM does that
// first.
uint32_t FramesToDeliver(const vlMusicStream* s, int32_t frames, int* end) {
    uint32_t wanted = static_cast<uint32_t>(std::max(frames, 0));
    uint32_t available = s->frames > s->position ? s->frames - s->position : 0;
    if (available >= wanted) return wanted;
    if (end != nullptr) *end = 1;
    return available;
}

int Open8SVX(vlFile* file, vlMusicStream* stream) { return OpenIFF(file, stream, 1); }
int Open16SV(vlFile* file, vlMusicStream* stream) { return OpenIFF(file, stream, 2); }

// Walks the chunks after the 12-byte RIFF header until the data chunk, taking the layout from "fmt
// " on the way. The stream must come in zeroed, as IdentifySoundFile passes it.
int OpenWAVE(vlFile* f, vlMusicStream* s) {
    int64_t size = FileSize(f);
    FileSeek(f, 12, 1);
    for (;;) {
        uint8_t c[8];
        if (!ReadExact(f, c, 8)) return 0;
        uint32_t length = LE32(c + 4);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            uint8_t fmt[16];
            // Only the plain 16-byte format chunk is accepted; longer forms are refused and left
            // to the fallback decoder. Reading it whole leaves the pointer at the next chunk, so
            // the loop can continue without a skip.
            if (length != 16 || !ReadExact(f, fmt, 16)) return 0;
            uint16_t channels = LE16(fmt + 2);
            uint16_t bits = LE16(fmt + 14);
            if (LE16(fmt) != 1) return 0;
            // Other channel counts would be read as mono garbage.
            if (channels != 1 && channels != 2) return 0;
            if (bits != 8 && bits != 16) return 0;
            s->channels = channels;
            s->rate = LE32(fmt + 4);
            s->bits = bits;
            continue;
        }
        if (std::memcmp(c, "data", 4) == 0) {
            // This also catches a data chunk that comes before "fmt ": the rate is then still 0
            // and is refused, so channels and bits are never used unset.
            if (!SoundRateUsable(s->rate)) return 0;
            length = Bounded(f, length, size);
            if (s->bits == 16) {
                s->flags |= kPCMSigned | kPCMNative;
                s->bytesPerFrame = s->channels == 2 ? 4 : 2;
            } else {
                s->flags |= kPCMSigned;
                s->bytesPerFrame = s->channels == 2 ? 2 : 1;
            }
            s->frames = length / s->bytesPerFrame;
            s->dataBytes = s->frames * s->bytesPerFrame;
            s->dataOffset = static_cast<uint32_t>(FileSeek(f, 0, 0));
            s->blockFrames = 1;
            return 1;
        }
        if (!Skip(f, static_cast<uint64_t>(length) + (length & 1), size)) return 0;
    }
}

// On success the caller owns the record in *out and must close it with CloseMusicStream; on an
// error nothing is left open and *out is not written.
int IdentifySoundFile(const char* file, uint32_t subsong, uint32_t mode, vlMusicStream** out) {
    SetErrorString(file);
    vlFile* f = FileOpen(file, 0);
    // A memory block's name is no file: only the fallback reads it.
    if (f == nullptr && std::strncmp(file, ":::memory", 9) != 0) return ERR_READFILE;
    // The first open only proves that the file can be read. It is closed again because the
    // plug-ins and the fallback decoders open it by name themselves.
    if (f != nullptr) FileClose(f);
    auto* s = static_cast<vlMusicStream*>(std::calloc(1, sizeof(vlMusicStream)));
    if (s == nullptr) return ERR_MEM;
    s->canSeek = 1;
    s->mode = mode;
    if (!TryPlugins(file, subsong, s)) {
        uint8_t head[64] = {};
        uint32_t kind = 0;
        f = FileOpen(file, 0);
        // Twelve bytes are needed to see both the container tag at 0 and the form type at 8. A
        // shorter file leaves kind at 0 and goes to the fallback.
        if (f != nullptr && FileRead(f, head, 64) >= 12) {
            if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0) kind = kReader8SVX;
            else if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0) kind = kReader16SV;
            else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) kind = kReaderWAVE;
        }
        int ok = 0;
        if (kind == kReader8SVX) ok = Open8SVX(f, s);
        else if (kind == kReader16SV) ok = Open16SV(f, s);
        else if (kind == kReaderWAVE) ok = OpenWAVE(f, s);
        if (ok) {
            // From here the stream owns the file, and CloseMusicStream closes it. The handle is
            // set only after a reader accepted, so the refusal branch is the one place that closes
            // it here.
            s->handle = f;
            s->kind = kind;
        } else {
            if (f != nullptr) FileClose(f);
            // What the built-in readers refuse falls through to the fallback;
            // the stream starts again from a clean record.
            std::memset(s, 0, sizeof(*s));
            s->canSeek = 1;
            s->mode = mode;
            char name[1024];
            const char* bare = FixIconPath(file, name);
            int err = mode != 0 ? OpenMP3Stream(bare, s) : OpenSndFileStream(bare, s);
            if (err != 0) {
                std::free(s);
                return err;
            }
            // Both fallback decoders share this kind; later calls tell them apart by whether the
            // mpeg pointer is set.
            s->kind = kReaderMPEG;
        }
    }
    s->mode = mode;
    s->subsongs = 1;
    s->framesCopy = s->frames;
    s->bytesPerFrameCopy = s->bytesPerFrame;
    // Worked out last, since it depends on the channels, bits and flags that whichever reader took
    // the file has filled in.
    s->format = PCMFormatCode(s->channels, s->bits, s->flags);
    *out = s;
    return 0;
}

int OpenMusicFile(const char* file, uint32_t subsong, int32_t* kind, void** engine, uint32_t* canSeek,
                  uint32_t* subsongs) {
    SetErrorString(file);
    vlFile* f = FileOpen(file, 0);
    if (f == nullptr) return ERR_READFILE;
    int64_t size = FileSize(f);
    uint8_t tag[4];
    // The module tag is the four bytes at 1080, so a file needs at least 1084 bytes to be tested.
    // Other files go on to the stream readers.
    if (size >= 1084 && ReadAt(f, 1080, tag, 4) && std::memcmp(tag, "M.K.", 4) == 0) {
        // The limit keeps the size inside one read of the file layer.
        auto* data = static_cast<uint8_t*>(AllocSoundBuffer(static_cast<uint64_t>(size)));
        if (data == nullptr) {
            FileClose(f);
            return ERR_MEM;
        }
        if (!ReadAt(f, 0, data, static_cast<int32_t>(size))) {
            std::free(data);
            FileClose(f);
            return ERR_READ;
        }
        FileClose(f);
        // Called twice: with no player it only returns the memory needed, or 0 when it refuses the
        // data; the second call sets up the zeroed block of that size. Both calls must get the
        // same data and rate.
        size_t need = InitModulePlayer(nullptr, data, static_cast<size_t>(size), 48000);
        if (need == 0) {
            std::free(data);
            return ERR_UNKNOWNMUSFMT;
        }
        auto* m = static_cast<vlModule*>(std::calloc(1, need));
        if (m == nullptr) {
            std::free(data);
            return ERR_MEM;
        }
        InitModulePlayer(m, data, static_cast<size_t>(size), 48000);
        // The player now holds the module data; up to this point each error path had to free it
        // here.
        m->moduleData = data;
        m->moduleSize = static_cast<size_t>(size);
        *kind = kMusicModule;
        *engine = m;
        if (canSeek != nullptr) *canSeek = 0;
        if (subsongs != nullptr) *subsongs = 1;
        return 0;
    }
    FileClose(f);
    // Mode 1 selects the MPEG decoder as the fallback, so a music never ends up with libsndfile.
    vlMusicStream* s = nullptr;
    int err = IdentifySoundFile(file, subsong, 1, &s);
    if (err == ERR_OPENSOUND) return ERR_UNKNOWNMUSFMT;
    if (err != 0) return err;
    *kind = kMusicStream;
    *engine = s;
    if (canSeek != nullptr) *canSeek = s->canSeek;
    if (subsongs != nullptr) *subsongs = s->subsongs;
    return 0;
}

int32_t ReadMusicPCM(vlMusicStream* s, void* buffer, int32_t frames, int* end) {
    // Cleared before the dispatch because the readers only ever set it.
    if (end != nullptr) *end = 0;
    int32_t n = 0;
    switch (s->kind) {
        case kReader8SVX: n = ReadIFF(s, buffer, frames, end, 1); break;
        case kReader16SV: n = ReadIFF(s, buffer, frames, end, 2); break;
        case kReaderWAVE: n = ReadWAVE(s, buffer, frames, end); break;
        case kReaderMPEG:
            n = s->mpeg != nullptr ? ReadMP3Stream(s, buffer, frames, end) : ReadSndFileStream(s, buffer, frames, end);
            break;
        case kReaderPlugin: {
            if (!Callable(s->plugin) || s->plugin->StreamSamples == nullptr) break;
            vlSoundReadRecord r{buffer, frames, 0, 0};
            reinterpret_cast<vlSoundReadFunc>(s->plugin->StreamSamples)(s->handle, &r);
            // The plug-in's count is forced into 0 to frames, since position, lastBytes and the
            // caller's offsets are derived from it: a claim of 5000 for a request of 4096 counts
            // as 4096.
            n = std::clamp(r.delivered, 0, std::max(frames, 0));
            if (r.end && end != nullptr) *end = 1;
            s->position += static_cast<uint32_t>(n);
            break;
        }
        case kReaderCustom: n = ReadCustomStream(s, buffer, frames, end); break;
        default:
            if (end != nullptr) *end = 1;
            break;
    }
    s->lastFrames = static_cast<uint32_t>(n);
    s->lastBytes = static_cast<uint32_t>(n) * s->bytesPerFrame;
    return n;
}

void SeekStreamReader(vlMusicStream* s, uint32_t frame) {
    switch (s->kind) {
        case kReader8SVX:
        case kReader16SV:
        case kReaderWAVE:
            // No file access is needed: the next read computes its offset from position. A frame
            // at or past the end is ignored.
            if (frame < s->frames) s->position = frame;
            break;
        case kReaderMPEG:
            if (s->mpeg != nullptr) Mp3Seek(s, frame);
            else SndFileSeek(s, frame);
            break;
        case kReaderPlugin:
            if (Callable(s->plugin) && s->plugin->SeekStream != nullptr)
                reinterpret_cast<vlSoundSeekFunc>(s->plugin->SeekStream)(s->handle, frame);
            s->position = frame;
            break;
        default:
            break;
    }
    if (s->rate != 0) {
        s->timeBaseSeconds = frame / s->rate;
        // The remainder is multiplied in 64 bits. Frame 66150 at 44100 Hz gives 1 second and 22050
        // * 1000000 / 44100 = 500000 microseconds, and that product alone is over 22 billion.
        s->timeBaseMicros = static_cast<uint32_t>(static_cast<uint64_t>(frame % s->rate) * 1000000 / s->rate);
    }
}

// Names of the built-in kinds are string constants; a plug-in's name is its own pointer, and the
// result can be null. IdentifyMusicFile depends on this difference.
const char* GetMusicStreamName(vlMusicStream* s, void* argument) {
    switch (s->kind) {
        case kReader8SVX: return "IFF 8SVX";
        case kReader16SV: return "IFF 16SV";
        case kReaderWAVE: return "RIFF WAVE";
        case kReaderMPEG: return "MPEG Audio";
        case kReaderPlugin:
            if (!Callable(s->plugin) || s->plugin->GetFormatName == nullptr)
                return nullptr;
            return reinterpret_cast<vlSoundNameFunc>(s->plugin->GetFormatName)(s->handle, argument);
        case kReaderCustom: return "Custom stream";
        default: return nullptr;
    }
}

// Accepts null. The reader's own state goes first, because its close call still needs the record.
// The blocks of a script-fed stream are not released here; FreeCustomStream is for those.
void CloseMusicStream(vlMusicStream* s) {
    if (s == nullptr) return;
    switch (s->kind) {
        case kReader8SVX:
        case kReader16SV:
        case kReaderWAVE:
            if (s->handle != nullptr) FileClose(FileOf(s));
            break;
        case kReaderMPEG:
            if (s->mpeg != nullptr) CloseMP3Stream(s);
            else CloseSndFileStream(s);
            break;
        case kReaderPlugin:
            if (Callable(s->plugin) && s->plugin->CloseStream != nullptr)
                reinterpret_cast<vlSoundCloseFunc>(s->plugin->CloseStream)(s->handle);
            break;
        default:
            break;
    }
    std::free(s->work);
    std::free(s);
}

namespace {

// Whether a stream opened in sample mode can become a sample: 0, or the
// error LoadSampleFile gives (IsSample answers by the same test).
int SampleStreamError(const vlMusicStream* s) {
    // A file can open and still hold no whole frame: a 16SV body of 1 byte gives 0 frames and 0
    // bytes, and ends here.
    if (s->dataBytes == 0 || s->bytesPerFrame == 0 || s->bits == 0) return ERR_STREAMASSAMPLE;
    if (s->format == -1) return ERR_8OR16BITONLY;
    if (!SoundBufferFits(s->dataBytes)) return ERR_MEM;
    return 0;
}

}  // namespace

// The outputs are written only on success, and the last three may be null. The stream is closed on
// every path once it was opened.
int LoadSampleFile(const char* file, vlSampleData** out, uint32_t* byteLength, uint32_t* rate, uint32_t* code) {
    vlMusicStream* s = nullptr;
    int err = IdentifySoundFile(file, 0, 0, &s);
    if (err != 0) return err;
    if (err = SampleStreamError(s); err != 0) {
        CloseMusicStream(s);
        return err;
    }
    auto* d = static_cast<vlSampleData*>(std::calloc(1, sizeof(vlSampleData)));
    // The buffer is tried only when the record was allocated, so the one null test below covers
    // both failures.
    void* pcm = d != nullptr ? AllocSoundBuffer(s->dataBytes) : nullptr;
    if (pcm == nullptr) {
        std::free(d);
        CloseMusicStream(s);
        return ERR_MEM;
    }
    // All frames; a reader may deliver a large sound in several reads.
    uint32_t n = 0;
    while (n < s->frames) {
        int end = 0;
        int32_t got = ReadMusicPCM(s, static_cast<uint8_t*>(pcm) + static_cast<size_t>(n) * s->bytesPerFrame,
                                   static_cast<int32_t>(std::min<uint32_t>(s->frames - n, INT32_MAX)), &end);
        // Stops on a reader that delivers nothing before the stated frame count, which would
        // otherwise loop forever.
        if (got <= 0) break;
        n += static_cast<uint32_t>(got);
    }
    d->data = pcm;
    d->bits = s->bits;
    d->bytesPerFrame = s->bytesPerFrame;
    d->channels = s->channels;
    d->flags = s->flags;
    // A short read keeps what arrived (zeros after it).
    if (n < s->frames)
        std::memset(static_cast<uint8_t*>(pcm) + static_cast<size_t>(n) * s->bytesPerFrame, 0,
                    s->dataBytes - static_cast<size_t>(n) * s->bytesPerFrame);
    d->frames = s->frames;
    d->format = static_cast<uint32_t>(s->format);
    d->rate = s->rate;
    // Runs after the record is complete. When it fails, the PCM data and the record still belong
    // to this function and are freed here.
    err = LoadAHISound(d, s->dataBytes, s->rate);
    if (err != 0) {
        std::free(pcm);
        std::free(d);
        CloseMusicStream(s);
        return err;
    }
    // Copied out first, because closing frees the stream record.
    uint32_t bytes = s->dataBytes;
    CloseMusicStream(s);
    *out = d;
    if (byteLength != nullptr) *byteLength = bytes;
    if (rate != nullptr) *rate = d->rate;
    if (code != nullptr) *code = d->format;
    return 0;
}

int IsSampleFile(const char* file) {
    vlMusicStream* s = nullptr;
    if (IdentifySoundFile(file, 0, 0, &s) != 0) return 0;
    const int err = SampleStreamError(s);
    CloseMusicStream(s);
    return err == 0 ? 1 : 0;
}

// Opens the file fully as a music and frees it again, so the answer is the same as a real open
// would give. name may be null.
int IdentifyMusicFile(const char* file, const char** name) {
    int32_t kind = 0;
    void* engine = nullptr;
    if (OpenMusicFile(file, 0, &kind, &engine, nullptr, nullptr) != 0) return 0;
    if (name != nullptr) *name = kind == kMusicModule ? "Protracker" : nullptr;
    if (kind == kMusicStream && name != nullptr) {
        // The name must outlive the stream: the built-in names are static.
        const char* n = GetMusicStreamName(static_cast<vlMusicStream*>(engine), nullptr);
        *name = static_cast<vlMusicStream*>(engine)->kind == kReaderPlugin ? nullptr : n;
    }
    FreeMusicEngine(kind, engine);
    return 1;
}
