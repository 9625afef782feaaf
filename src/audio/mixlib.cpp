// The sound library's PCM arithmetic (MixSample, InsertSample and the frame
// converter both they and FillMusicBuffer use) and the music a script
// feeds block by block: CreateMusic, FillMusicBuffer, the buffer space the
// dispatcher asks for, and the reader (kind 6) the streaming process pulls
// the blocks through.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "audio/engine.h"
#include "audio/soundbuffer.h"
#include "audio/soundlib_internal.h"
#include "audio/stream.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/textutil.h"
#include "events/callbacks.h"
#include "events/eventlib.h"
#include "platform/displayrec.h"
#include "platform/timers.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// One FillMusicBuffer block; data NULL marks the end of the stream. The
// main task links and unlinks blocks under the stream's lock; the reader
// copies outside it and sets done last, after which only the main task
// touches the block.
struct vlStreamBlock {
    vlStreamBlock* next;
    uint8_t* data;
    int32_t bytes;
    std::atomic<int32_t> consumed;
    int32_t frames;
    std::atomic<int32_t> done;
};

struct vlCustomStream {
    vlState* vm;
    std::mutex lock;
    vlStreamBlock* head = nullptr;
    vlStreamBlock* tail = nullptr;
    int32_t rate = 0;
    int32_t bits = 0;
    int32_t channels = 0;
    int32_t bytesPerFrame = 0;
    int32_t format = 0;
    std::atomic<int32_t> queued{0};
    std::atomic<int32_t> refill{0};
    // The frames and the bytes (headers and data) of the blocks linked;
    // main task only.
    int64_t frames = 0;
    uint64_t bytes = 0;
};

namespace {

vlCustomStream* CustomOf(vlMusic* m) {
    return static_cast<vlCustomStream*>(static_cast<vlMusicStream*>(m->engine)->custom);
}

// The allocation of a block of frames frames: its header and its data.
uint64_t BlockBytes(int64_t frames, int32_t bytesPerFrame) {
    return sizeof(vlStreamBlock) + uint64_t(frames) * uint64_t(bytesPerFrame);
}

// Whether a fed music's queue may take a block of frames frames: it holds
// at most four seconds of the music (a start asks for two; twice that
// leaves room for a script that feeds blocks of a size of its own rather
// than the frames it is asked for), in no more bytes, headers included,
// than those take a frame per block, and at most one sound buffer.
bool QueueTakes(const vlCustomStream* c, int64_t frames) {
    const uint64_t perFrame = uint64_t(c->bytesPerFrame) + sizeof(vlStreamBlock);
    const uint64_t bytes = std::min(uint64_t(c->rate) * 4 * perFrame, kMaxSoundBufferBytes);
    return c->frames + frames <= int64_t(c->rate) * 4 && c->bytes + BlockBytes(frames, c->bytesPerFrame) <= bytes;
}

// Unlinks and frees the first block; the lock is held.
void DropHead(vlCustomStream* c) {
    vlStreamBlock* next = c->head->next;
    c->frames -= c->head->frames;
    c->bytes -= BlockBytes(c->head->frames, c->bytesPerFrame);
    c->head->~vlStreamBlock();
    std::free(c->head);
    c->head = next;
    if (c->head == nullptr) c->tail = nullptr;
}

void FreeBlocks(vlCustomStream* c) {
    std::lock_guard<std::mutex> lock(c->lock);
    while (c->head != nullptr) DropHead(c);
}

// Asks the handler for a fed music's first two seconds (count 0). The
// handler may close the music: then no one may use it any more, and the
// answer is the error a lookup of its id now gives.
int AskForFirstBlocks(vlState* vm, vlMusic* m) {
    const vlObjectId id = ObjectIdOf(m);
    SoundLib.preparing = m;
    const int err = CallFillMusicBuffer(vm, nullptr, &id, CustomOf(m)->rate * 2, 0, 1);
    const bool closed = SoundLib.preparing == nullptr;
    SoundLib.preparing = nullptr;
    if (err != 0 || !closed) return err;
    if (id.handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id.number);
    return ERR_FINDMUSIC;
}

// A PCM source: a sample's data or a block in a stream's format.
struct PCMSource {
    const uint8_t* data;
    int32_t format;
    int64_t frames;
};

int32_t ReadValue(const PCMSource& s, int64_t index) {
    switch (s.format) {
        case 0: case 1: return (int32_t(s.data[index]) - 128) * 256;
        case 2: case 3: return int32_t(int8_t(s.data[index])) * 256;
        default: {
            int16_t v;
            std::memcpy(&v, s.data + index * 2, 2);  // 16-bit PCM is native in memory
            return v;
        }
    }
}

struct ConvertOptions {
    int32_t loop = 1, offset = 0, start = 0, end = 0;
    bool free = false;
};

// The keys ReadConvertOptions reads.
const char* const kConvertKeys[] = {"loop", "offset", "start", "end", "free"};

// Reads "loop", "offset", "start", "end" (and "free" when asked) of the
// table at index.
void ReadConvertOptions(vlState* vm, int index, bool withFree, ConvertOptions* o) {
    GetTableIntField(vm, index, "loop", &o->loop, nullptr);
    GetTableIntField(vm, index, "offset", &o->offset, nullptr);
    GetTableIntField(vm, index, "start", &o->start, nullptr);
    GetTableIntField(vm, index, "end", &o->end, nullptr);
    if (withFree) {
        vmPushString(vm, "free");
        vmGetTable(vm, index);
        o->free = vmToBoolean(vm, -1) != 0;
        vmSetTop(vm, -2);
    }
}

// Fills frames frames of destination (PCM code destCode) from the source.
int ConvertFrames(const PCMSource& src, const ConvertOptions& o, uint8_t* dest, int32_t destCode, int64_t frames) {
    if (o.offset < 0 || o.start < 0 || o.end < 0) return ERR_SMPRANGE;
    if (o.end != 0 && o.start >= o.end) return ERR_SMPRANGE;
    const int64_t end = o.end == 0 ? src.frames : o.end;
    if (end > src.frames) return ERR_SMPRANGE;
    // A start at or past the end leaves no segment to read (nor to wrap in).
    const int64_t n = end - o.start;
    if (n <= 0) return ERR_SMPRANGE;
    uint32_t srcChannels, srcBits, destChannels, destBits;
    CodeLayout(src.format, &srcChannels, &srcBits);
    CodeLayout(destCode, &destChannels, &destBits);
    const bool unsignedDest = destCode <= 1;
    int64_t offset = o.offset;
    for (int64_t f = 0; f < frames; ++f) {
        if (offset >= n) {
            if (o.loop == 0) {
                for (uint32_t c = 0; c < destChannels; ++c) {
                    if (destBits == 16) {
                        const int16_t zero = 0;
                        std::memcpy(dest, &zero, 2);
                        dest += 2;
                    } else {
                        *dest++ = unsignedDest ? 128 : 0;
                    }
                }
                continue;
            }
            offset %= n;
        }
        const int64_t frame = o.start + offset;
        ++offset;
        int32_t values[2];
        values[0] = ReadValue(src, frame * srcChannels);
        values[1] = srcChannels == 2 ? ReadValue(src, frame * srcChannels + 1) : values[0];
        for (uint32_t c = 0; c < destChannels; ++c) {
            const int32_t v = values[c];
            if (destBits == 16) {
                const int16_t w = int16_t(v);
                std::memcpy(dest, &w, 2);
                dest += 2;
            } else if (unsignedDest) {
                *dest++ = uint8_t(v / 256 - 128);
            } else {
                *dest++ = uint8_t(int8_t(v / 256));
            }
        }
    }
    return 0;
}

PCMSource SampleSource(const vlSample* s) {
    const int32_t frameSize = GetPCMFrameSize(uint32_t(s->format));
    return {static_cast<const uint8_t*>(s->pcm->data), s->format, frameSize == 0 ? 0 : s->length / frameSize};
}

// ---------------------------------------------------------------------------
// MixSample

struct MixSource {
    const uint8_t* data;
    int32_t format;
    int64_t frames;
    double pitch;
    int32_t loop;
    int32_t startFrame;
    double position;
    double step;
    double scale;
    int32_t length;
    int32_t taken;
};

// A scaled value far beyond the 24-bit clamp is held at +-2^40, where the
// sum of every source still fits 64 bits.
int64_t Scaled(int64_t v, const MixSource& s) {
    if (s.scale == 1.0) return v;
    constexpr double kFar = double(int64_t(1) << 40);
    return int64_t(std::clamp(double(v) * s.scale, -kFar, kFar));
}

// The value at a frame and channel, scaled to 24 bits.
int64_t Mix24(const MixSource& s, int64_t index) {
    constexpr int64_t gain = 0x10000;
    switch (s.format) {
        case 0: case 1: return Scaled((int64_t(s.data[index]) - 128) * gain, s);
        case 2: case 3: return Scaled(int64_t(int8_t(s.data[index])) * gain, s);
        default: {
            int16_t v;
            std::memcpy(&v, s.data + index * 2, 2);
            return Scaled(int64_t(v) * (gain >> 8), s);
        }
    }
}

void WriteMixed(uint8_t*& out, int32_t code, int64_t left, int64_t right) {
    auto put16 = [&out](int64_t v) {
        const int16_t w = int16_t(v);
        std::memcpy(out, &w, 2);
        out += 2;
    };
    switch (code) {
        case 2: *out++ = uint8_t(int8_t((left + right) >> 17)); break;
        case 3:
            *out++ = uint8_t(int8_t(left >> 16));
            *out++ = uint8_t(int8_t(right >> 16));
            break;
        case 4: put16((left + right) >> 9); break;
        default:
            put16(left >> 8);
            put16(right >> 8);
            break;
    }
}

}  // namespace

int MixSampleCmd(vlState* vm) {
    CheckArgs(vm, 6, 0);
    const int top = vmGetTop(vm);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const int32_t frames = CheckInteger(vm, 2);
    const int32_t rate = CheckInteger(vm, 3);
    const int32_t format = CheckInteger(vm, 4);
    if (format < 0 || format > 3 || (top - 4) % 2 != 0) return ERR_WRONGUSAGE;
    // A sample needs a frame: fewer make no buffer, and a sample of none
    // cannot be read as a source later.
    if (frames < 1) return ERR_WRONGUSAGE;
    if (rate <= 255) return ERR_LOWFREQ;
    // Every source's table is read before any sample is looked up.
    static const char* const kKeys[] = {"pitch", "offset", "threshold", "length", "loop", "scale"};
    for (int table = 6; table <= top; table += 2) FreezeTableArg(vm, table, KeyList(kKeys));
    FreeNumberedSample(vm, id);
    const int32_t code = ScriptFormatCode(format);
    const int32_t frameSize = GetPCMFrameSize(uint32_t(code));
    const int count = (top - 4) / 2;
    auto* sources = static_cast<MixSource*>(std::calloc(size_t(count), sizeof(MixSource)));
    auto* out = static_cast<uint8_t*>(AllocSoundBuffer(uint64_t(frames) * uint64_t(frameSize)));
    if (sources == nullptr || out == nullptr) {
        std::free(sources);
        std::free(out);
        return ERR_MEM;
    }
    for (int k = 0; k < count; ++k) {
        const int idIndex = 5 + 2 * k, table = idIndex + 1;
        const vlObjectId sid = GetObjectIdArg(vm, idIndex);
        vlSample* s;
        int err = FindSample(&sid, &s);
        if (err == 0) {
            CheckTable(vm, table);
            MixSource& m = sources[k];
            const PCMSource p = SampleSource(s);
            m.data = p.data;
            m.format = p.format;
            m.frames = p.frames;
            m.pitch = s->rate;
            m.loop = 1;
            m.scale = 1.0;
            m.length = -1;
            GetTableNumberField(vm, table, "pitch", &m.pitch, nullptr);
            GetTableNumberField(vm, table, "offset", &m.position, nullptr);
            GetTableIntField(vm, table, "threshold", &m.startFrame, nullptr);
            GetTableIntField(vm, table, "length", &m.length, nullptr);
            GetTableIntField(vm, table, "loop", &m.loop, nullptr);
            GetTableNumberField(vm, table, "scale", &m.scale, nullptr);
            // Pitches and offsets are held below 2^31 (and scales finite),
            // so the read position stays far inside 64 bits (below 2^54
            // after the largest buffer at the lowest rate).
            constexpr double kPositionLimit = 2147483648.0;
            if (m.pitch < 1.0) err = ERR_WRONGUSAGE;
            else if (m.position < 0) err = ERR_SMPRANGE;
            else if (!(m.pitch < kPositionLimit) || !(m.position < kPositionLimit) || !std::isfinite(m.scale))
                err = ERR_WRONGUSAGE;
            m.step = m.pitch / rate;
        }
        if (err != 0) {
            std::free(sources);
            std::free(out);
            return err;
        }
    }
    uint8_t* w = out;
    for (int32_t i = 0; i < frames; ++i) {
        int64_t left = 0, right = 0;
        for (int k = 0; k < count; ++k) {
            MixSource& m = sources[k];
            if (m.startFrame > i || m.taken == m.length) continue;
            // A source of no frames is silence.
            if (m.frames == 0) continue;
            int64_t p = int64_t(m.position);
            if (p >= m.frames) {
                if (m.loop == 0) continue;
                p %= m.frames;
            }
            uint32_t channels, bits;
            CodeLayout(m.format, &channels, &bits);
            if (channels == 1) {
                const int64_t v = Mix24(m, p);
                left += v;
                right += v;
            } else {
                left += Mix24(m, 2 * p);
                right += Mix24(m, 2 * p + 1);
            }
            m.taken++;
            m.position += m.step;
        }
        left = std::clamp<int64_t>(left, -8388608, 8388607);
        right = std::clamp<int64_t>(right, -8388608, 8388607);
        WriteMixed(w, code, left, right);
    }
    std::free(sources);
    vlSampleData* data = nullptr;
    if (const int err = CreateSampleObject(out, uint32_t(frames), uint32_t(rate), uint32_t(code), &data, nullptr);
        err != 0) {
        std::free(out);
        return err;
    }
    return AddSampleRecord(vm, id, data, rate, code, frames * frameSize);
}

int InsertSampleCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlObjectId targetId = GetObjectIdArg(vm, 2);
    const int32_t position = CheckInteger(vm, 3);
    const int32_t limit = OptInteger(vm, 4, 0);
    if (sourceId == targetId) return ERR_WRONGUSAGE;
    // The options are read before the samples are looked up.
    FreezeTableArg(vm, 5, KeyList(kConvertKeys));
    vlSample* source;
    vlSample* target;
    if (const int err = FindSample(&sourceId, &source); err != 0) return err;
    if (const int err = FindSample(&targetId, &target); err != 0) return err;
    if (IsSampleOnChannel(target->pcm)) return ERR_MODIFYPSMP;
    ConvertOptions options;
    if (vmGetTop(vm) >= 5) {
        CheckTable(vm, 5);
        ReadConvertOptions(vm, 5, false, &options);
    }
    const PCMSource src = SampleSource(source);
    const int64_t m = limit > 0 ? std::min<int64_t>(src.frames, limit) : src.frames;
    const int32_t frameSize = GetPCMFrameSize(uint32_t(target->format));
    const int64_t t = frameSize == 0 ? 0 : target->length / frameSize;
    auto* buffer = static_cast<uint8_t*>(AllocSoundBuffer(uint64_t((m + t) * frameSize)));
    if (buffer == nullptr) return ERR_MEM;
    const int64_t p = std::clamp<int64_t>(position, 0, t);
    const auto* old = static_cast<const uint8_t*>(target->pcm->data);
    std::memcpy(buffer, old, size_t(p * frameSize));
    std::memcpy(buffer + (p + m) * frameSize, old + p * frameSize, size_t((t - p) * frameSize));
    int err = ConvertFrames(src, options, buffer + p * frameSize, target->format, m);
    if (err == 0) {
        err = ReplaceSampleData(target->pcm, uint32_t(target->format), buffer, uint32_t(m + t),
                                uint32_t(target->rate));
    }
    if (err != 0) {
        std::free(buffer);
        return err;
    }
    target->length = int32_t((m + t) * frameSize);
    return 0;
}

// ---------------------------------------------------------------------------
// Script-fed music

int CreateMusicCmd(vlState* vm) {
    CheckArgs(vm, 3, 3);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const int32_t rate = CheckInteger(vm, 2);
    const int32_t format = CheckInteger(vm, 3);
    if (InFillMusicBuffer != 0) return ERR_NOCALLBACK;
    if (GlobalHandlerSlots[VL_GHANDLER_FILLMUSICBUFFER].function == -1) return ERR_NOFMBHANDLER;
    if (format < 0 || format > 3) return ERR_WRONGUSAGE;
    if (rate < 256) return ERR_LOWFREQ;
    // The handler is asked for two seconds at once, which one block must
    // be able to hold.
    if (!SoundBufferFits(BlockBytes(int64_t(rate) * 2, GetPCMFrameSize(uint32_t(ScriptFormatCode(format))))))
        return ERR_WRONGUSAGE;
    if (SoundLib.soundOff != 0) return 0;
    if (!id.automatic) {
        const vlObjectId old{id.number, nullptr};
        vlMusic* existing;
        if (FindMusic(&old, &existing) == 0) {
            if (const int err = FreeMusicById(vm, &old); err != 0) return err;
        }
    }
    if (SoundUnavailable()) return 0;
    const int32_t code = ScriptFormatCode(format);
    uint32_t channels, bits;
    CodeLayout(code, &channels, &bits);
    auto* stream = static_cast<vlMusicStream*>(std::calloc(1, sizeof(vlMusicStream)));
    auto* custom = new (std::nothrow) vlCustomStream;
    auto* m = static_cast<vlMusic*>(std::calloc(1, sizeof(vlMusic)));
    if (stream == nullptr || custom == nullptr || m == nullptr) {
        std::free(stream);
        delete custom;
        std::free(m);
        return ERR_MEM;
    }
    custom->vm = vm;
    custom->rate = rate;
    custom->bits = int32_t(bits);
    custom->channels = int32_t(channels);
    custom->bytesPerFrame = GetPCMFrameSize(uint32_t(code));
    custom->format = code;
    stream->kind = kReaderCustom;
    stream->bits = bits;
    stream->channels = channels;
    stream->bytesPerFrame = uint32_t(custom->bytesPerFrame);
    stream->bytesPerFrameCopy = stream->bytesPerFrame;
    stream->flags = kPCMSigned | (bits == 16 ? kPCMNative : 0);
    stream->rate = uint32_t(rate);
    stream->format = code;
    stream->frames = stream->framesCopy = UINT32_MAX;  // endless
    stream->mode = 1;
    stream->subsongs = 1;
    stream->custom = custom;
    m->type = VL_OBJ_MUSIC;
    m->number = id.automatic ? 0 : id.number;
    m->handle = id.automatic ? NewObjectHandle() : nullptr;
    m->engine = stream;
    m->kind = kMusicStream;
    m->volume = 64;
    m->resumePass = 1;
    m->fed = 1;
    m->subsongs = 1;
    m->currentSubsong = 1;
    AppendObject(&MusicList, m);
    if (const int err = AskForFirstBlocks(vm, m); err != 0) return err;
    if (id.automatic) {
        vmPushLightPointer(vm, m->handle);
        return 1;
    }
    return 0;
}

int FillMusicBufferCmd(vlState* vm) {
    CheckArgs(vm, 3, 4);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const char* type = CheckString(vm, 2, nullptr);
    const int32_t frames = CheckInteger(vm, 3);
    const bool options = vmGetTop(vm) >= 4;
    if (InFillMusicBuffer == 0) return ERR_NOMUSICCB;
    // The options are read before the music and a sample are looked up.
    static const char* const kKeys[] = {"data", "id", "loop", "offset", "start", "end", "free"};
    FreezeTableArg(vm, 4, KeyList(kKeys));
    vlMusic* m;
    if (FindMusic(&id, &m) != 0 || m->fed == 0) return ERR_WRONGUSAGE;
    vlCustomStream* c = CustomOf(m);
    const bool end = Stricmp(type, "end") == 0;
    const bool pcm = Stricmp(type, "pcm") == 0;
    const bool mute = Stricmp(type, "mute") == 0;
    const bool sample = Stricmp(type, "sample") == 0;
    if (!end && !pcm && !mute && !sample) return ERR_WRONGUSAGE;
    if (frames < 0) return ERR_WRONGUSAGE;
    if (frames == 0 && !end) return 0;  // nothing to queue
    const int64_t bytes = end ? 0 : int64_t(frames) * c->bytesPerFrame;
    const uint64_t cost = BlockBytes(end ? 0 : frames, c->bytesPerFrame);
    {
        // The blocks the reader has finished go first; what is left and the
        // new block must keep to the queue's budget.
        std::lock_guard<std::mutex> lock(c->lock);
        while (c->head != nullptr && c->head->done.load() != 0) DropHead(c);
        if (!QueueTakes(c, end ? 0 : frames)) return ERR_WRONGUSAGE;
    }
    auto* raw = AllocSoundBuffer(cost);
    if (raw == nullptr) return ERR_MEM;
    auto* block = new (raw) vlStreamBlock{};
    block->data = end ? nullptr : static_cast<uint8_t*>(raw) + sizeof(vlStreamBlock);
    block->bytes = int32_t(bytes);
    block->frames = end ? 0 : frames;
    auto fail = [&](int err) {
        block->~vlStreamBlock();
        std::free(raw);
        return err;
    };
    if (pcm || mute) {
        uint8_t* temp = nullptr;
        if (pcm) {
            if (!options || vmType(vm, 4) != VL_TTABLE) return fail(ERR_WRONGUSAGE);
            vmPushString(vm, "data");
            vmGetTable(vm, 4);
            if (vmType(vm, -1) != VL_TTABLE) {
                vmSetTop(vm, -2);
                return fail(ERR_WRONGUSAGE);
            }
            temp = static_cast<uint8_t*>(AllocSoundBuffer(uint64_t(bytes)));
            if (temp == nullptr) {
                vmSetTop(vm, -2);
                return fail(ERR_MEM);
            }
            const int64_t values = int64_t(frames) * c->channels;
            for (int64_t i = 0; i < values; ++i) {
                vmRawGetI(vm, -1, int(i));
                // Values that are not numbers count as 0; the rest wrap.
                const int32_t v = vmIsNumber(vm, -1) ? TruncInt32NaNMin(vmToNumber(vm, -1)) : 0;
                vmSetTop(vm, -2);
                if (c->bits == 8) {
                    temp[i] = uint8_t(v);
                } else {
                    const int16_t w = int16_t(v);
                    std::memcpy(temp + 2 * i, &w, 2);
                }
            }
            vmSetTop(vm, -2);
        } else {
            temp = static_cast<uint8_t*>(AllocSoundBuffer(uint64_t(bytes), true));
            if (temp == nullptr) return fail(ERR_MEM);
        }
        ConvertOptions o;
        if (options && vmType(vm, 4) == VL_TTABLE) ReadConvertOptions(vm, 4, false, &o);
        const int err = ConvertFrames({temp, c->format, frames}, o, block->data, c->format, frames);
        std::free(temp);
        if (err != 0) return fail(err);
    } else if (sample) {
        if (!options || vmType(vm, 4) != VL_TTABLE) return fail(ERR_WRONGUSAGE);
        vlObjectId sid{0, nullptr};
        if (GetTableIdField(vm, 4, "id", &sid, nullptr) == 0) return fail(ERR_WRONGUSAGE);
        vlSample* s;
        if (const int err = FindSample(&sid, &s); err != 0) return fail(err);
        ConvertOptions o;
        ReadConvertOptions(vm, 4, true, &o);
        if (const int err = ConvertFrames(SampleSource(s), o, block->data, c->format, frames); err != 0) {
            return fail(err);
        }
        if (o.free) FreeSampleById(vm, &sid);
    }
    c->queued += frames;
    std::lock_guard<std::mutex> lock(c->lock);
    while (c->head != nullptr && c->head->done.load() != 0) DropHead(c);
    if (c->tail != nullptr) c->tail->next = block;
    else c->head = block;
    c->tail = block;
    c->frames += block->frames;
    c->bytes += cost;
    return 0;
}

int32_t GetMusicBufferSpace(vlObjectId* musicId, int32_t* count) {
    vlMusic* m = SoundLib.currentMusic.load();
    if (m == nullptr || m->fed == 0) {
        // A script-fed music that ended by itself no longer needs the fire
        // task.
        if (m == nullptr && SoundLib.fireTask != 0) {
            StopFireTask(nullptr, 0);
            SoundLib.fireTask = 0;
        }
        return 0;
    }
    vlCustomStream* c = CustomOf(m);
    int64_t unplayed = 0;
    for (vlStreamBlock* b = c->head; b != nullptr; b = b->next) unplayed += b->frames - b->consumed.load();
    if (c->rate <= unplayed) return 0;
    if (musicId != nullptr) *musicId = SoundLib.currentId;
    if (count != nullptr) *count = c->queued.load();
    return int32_t(c->rate - unplayed);
}

int PrepareFedMusic(vlState* vm, vlMusic* m) {
    vlCustomStream* c = CustomOf(m);
    if (c->refill.load() == 0) return 0;
    FreeBlocks(c);
    c->refill = 0;
    return AskForFirstBlocks(vm, m);
}

void ResetFedMusic(vlMusic* m) {
    vlCustomStream* c = CustomOf(m);
    c->queued = 0;
    c->refill = 1;
}

void FreeCustomStream(vlMusicStream* stream) {
    auto* c = static_cast<vlCustomStream*>(stream->custom);
    if (c == nullptr) return;
    FreeBlocks(c);
    delete c;
    stream->custom = nullptr;
}

int32_t ReadCustomStream(vlMusicStream* stream, void* buffer, int32_t frames, int* end) {
    auto* c = static_cast<vlCustomStream*>(stream->custom);
    if (end != nullptr) *end = 0;
    if (frames <= 0 || c == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const int32_t bpf = c->bytesPerFrame;
    int32_t copied = 0;
    while (copied < frames) {
        vlStreamBlock* b;
        {
            std::lock_guard<std::mutex> lock(c->lock);
            b = c->head;
            while (b != nullptr && b->done.load() != 0) b = b->next;
        }
        if (b == nullptr) {
            // The script is late: silence, and the music goes on.
            std::memset(out + int64_t(copied) * bpf, 0, size_t(frames - copied) * size_t(bpf));
            copied = frames;
            break;
        }
        if (b->data == nullptr) {
            if (end != nullptr) *end = 1;
            break;
        }
        const int32_t consumed = b->consumed.load();
        const int32_t n = std::min(frames - copied, b->frames - consumed);
        std::memcpy(out + int64_t(copied) * bpf, b->data + int64_t(consumed) * bpf, size_t(n) * size_t(bpf));
        copied += n;
        b->consumed = consumed + n;
        if (consumed + n >= b->frames) b->done = 1;
    }
    stream->position += uint32_t(copied);
    return copied;
}
