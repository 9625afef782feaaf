// Whole samples in formats the built-in readers refuse (AIFF, FLAC, ...)
// through libsndfile, reading a data-type object (so linked files need no
// temporary copy, and memory blocks and the clip are read as they are). The sound is decoded at the open as 16-bit
// with one or two channels; its length is what really decodes, not what a
// header claims.
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/engine.h"
#include "audio/soundbuffer.h"
#include "audio/stream.h"
#include "host/lazylibs.h"
#include "platform/file.h"
#include "platform/gateways.h"
#include "vm/errcodes.h"
#include "vm/vmhost.h"

struct vlSndFileState {
    int16_t* pcm;
    uint32_t frames;
};

namespace {

// A data-type object (a file, a window or a memory block) with a position
// for the memory case.
struct Source {
    vlDTObject* object;
    int64_t position;
};

int64_t SourceSize(const Source* s) {
    return s->object->file != nullptr ? s->object->file->length : int64_t(s->object->memorySize);
}

sf_count_t Length(void* user) { return SourceSize(static_cast<Source*>(user)); }

sf_count_t Tell(void* user) {
    auto* s = static_cast<Source*>(user);
    return s->object->file != nullptr ? s->object->file->position : s->position;
}

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* s = static_cast<Source*>(user);
    int64_t target = offset;
    if (whence == SEEK_CUR) target += Tell(user);
    if (whence == SEEK_END) target += SourceSize(s);
    if (target < 0 || target > SourceSize(s)) return -1;
    if (s->object->file != nullptr) FileSeek(s->object->file, target, VL_SEEK_START);
    else s->position = target;
    return Tell(user);
}

sf_count_t Read(void* buffer, sf_count_t count, void* user) {
    auto* s = static_cast<Source*>(user);
    auto n = static_cast<int32_t>(std::min<sf_count_t>(count, INT32_MAX));
    if (s->object->file != nullptr) return std::max<int32_t>(FileRead(s->object->file, buffer, n), 0);
    const int64_t got = std::max<int64_t>(std::min<int64_t>(n, SourceSize(s) - s->position), 0);
    std::memcpy(buffer, static_cast<const uint8_t*>(s->object->memory) + s->position, size_t(got));
    s->position += got;
    return got;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

// Frames decoded per step while the whole sound is read.
constexpr sf_count_t kChunkFrames = 65536;

}  // namespace

int OpenSndFileStream(const char* file, vlMusicStream* s) {
    // libsndfile is loaded at its first use.
    if (!vlhost::LoadLazyLibrary(&vlLazySndfile)) {
        SetErrorString(vlLazySndfile.soname);
        return ERR_OPENLIB;
    }
    Source source{};
    if (OpenDTObject(file, ERR_OPENSOUND2, &source.object) != 0) return ERR_OPENSOUND2;
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    SNDFILE* snd = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (snd == nullptr) {
        CloseDTObject(source.object);
        return ERR_OPENSOUND2;
    }
    int err = ERR_OPENSOUND2;
    int16_t* pcm = nullptr;
    uint64_t frames = 0;
    if ((info.channels == 1 || info.channels == 2) && SoundRateUsable(uint64_t(std::max(info.samplerate, 0)))) {
        const auto channels = static_cast<uint64_t>(info.channels);
        uint64_t capacity = 0;
        for (;;) {
            if (frames + kChunkFrames > capacity) {
                capacity = std::max<uint64_t>(capacity * 2, kChunkFrames);
                auto* grown = static_cast<int16_t*>(ReallocSoundBuffer(pcm, capacity * channels * 2));
                if (grown == nullptr) {
                    err = ERR_MEM;
                    break;
                }
                pcm = grown;
            }
            sf_count_t got = sf_readf_short(snd, pcm + frames * channels, kChunkFrames);
            if (got <= 0) {
                err = frames > 0 ? 0 : ERR_OPENSOUND2;
                break;
            }
            frames += static_cast<uint64_t>(got);
        }
    }
    sf_close(snd);
    CloseDTObject(source.object);
    auto* state = err == 0 ? static_cast<vlSndFileState*>(std::calloc(1, sizeof(vlSndFileState))) : nullptr;
    if (state == nullptr) {
        std::free(pcm);
        return err != 0 ? err : ERR_MEM;
    }
    state->pcm = pcm;
    state->frames = static_cast<uint32_t>(frames);
    s->sndfile = state;
    s->rate = static_cast<uint32_t>(info.samplerate);
    s->channels = static_cast<uint32_t>(info.channels);
    s->bits = 16;
    s->flags |= kPCMSigned | kPCMNative;
    s->bytesPerFrame = s->channels * 2;
    s->frames = state->frames;
    s->dataBytes = s->frames * s->bytesPerFrame;
    s->blockFrames = 1;
    return 0;
}

void CloseSndFileStream(vlMusicStream* s) {
    if (s->sndfile == nullptr) return;
    std::free(s->sndfile->pcm);
    std::free(s->sndfile);
    s->sndfile = nullptr;
}

int32_t ReadSndFileStream(vlMusicStream* s, void* buffer, int32_t frames, int* end) {
    if (s->sndfile == nullptr || frames <= 0) return 0;
    uint32_t n = FramesToDeliver(s, frames, end);
    std::memcpy(buffer, s->sndfile->pcm + static_cast<size_t>(s->position) * s->channels,
                static_cast<size_t>(n) * s->bytesPerFrame);
    s->position += n;
    return static_cast<int32_t>(n);
}

void SndFileSeek(vlMusicStream* s, uint32_t frame) {
    if (frame < s->frames) s->position = frame;
}
