// The sound library's registration, its state and hooks, and the sample
// half of its commands.

#include "audio/soundlib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/engine.h"
#include "audio/soundbuffer.h"
#include "audio/soundlib_internal.h"
#include "audio/stream.h"
#include "core/errors.h"
#include "core/fields.h"
#include "core/libnames.h"
#include "core/linkedfiles.h"
#include "events/callbacks.h"
#include "events/dispatch.h"
#include "libs/doslib.h"
#include "libs/memblock.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/timers.h"
#include "plugins/plugin.h"
#include "plugins/plugin_api.h"
#include "vm/errcodes.h"
#include "vm/numconv.h"
#include "vm/vmapi.h"
#include "vm/vmhost.h"

// Heads of the singly linked lists that own all sample and music records. InitSoundLib registers
// the addresses of these two variables, so records must be linked and unlinked through them.
vlObjectHeader* SampleList = nullptr;
vlObjectHeader* MusicList = nullptr;
vlSoundLibState SoundLib;

// ---------------------------------------------------------------------------
// Shared helpers

int EnsureSoundOpen() {
    // The flag is set only on success, so after a failed open the next call tries again, unless
    // the caller has switched sound off.
    if (SoundLib.audioOpen != 0) return 0;
    const int code = EnsureAudioOpen(SoundLib.masterScale);
    if (code == 0) SoundLib.audioOpen = 1;
    return code;
}

// The first failed open switches sound off, so later commands return quietly instead of trying the
// device each time. The switch stays until FreeSoundLib or SoundSetAttrHook changes it.
bool SoundUnavailable() {
    if (SoundLib.soundOff != 0) return true;
    if (EnsureSoundOpen() != 0) {
        SoundLib.soundOff = 1;
        return true;
    }
    return false;
}

// Walks the links rather than the objects, so an empty list needs no case of its own. The object's
// next pointer is overwritten: it must not be in another list.
void AppendObject(vlObjectHeader** list, vlObjectHeader* object) {
    object->next = nullptr;
    vlObjectHeader** tail = list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = object;
}

// Only takes the object out of the list; freeing it is the caller's part. An object that is not in
// the list changes nothing.
void UnlinkObject(vlObjectHeader** list, vlObjectHeader* object) {
    for (vlObjectHeader** link = list; *link != nullptr; link = &(*link)->next) {
        if (*link == object) {
            *link = object->next;
            return;
        }
    }
}

// Turns the script's format constants into the engine's codes: MONO8 (0) to 2, MONO16 (1) to 4,
// STEREO8 (2) to 3 and STEREO16 (3) to 5. Anything else gives -1.
int32_t ScriptFormatCode(int32_t format) {
    static const int32_t codes[4] = {2, 4, 3, 5};
    return format >= 0 && format <= 3 ? codes[format] : -1;
}

// The way back from ScriptFormatCode, but not a full inverse: codes 0 and 1 hold unsigned 8-bit
// data and report the same script formats as the signed codes 2 and 3. Code 0 gives MONO8, which
// would map forward to 2.
int32_t CodeScriptFormat(int32_t code) {
    static const int32_t formats[6] = {0, 2, 0, 2, 1, 3};
    return code >= 0 && code <= 5 ? formats[code] : -1;
}

// Odd codes up to 5 are stereo, and 4 and 5 are 16-bit. A code outside the table, -1 included,
// comes out as mono 8-bit, so callers check the format beforehand.
void CodeLayout(int32_t code, uint32_t* channels, uint32_t* bits) {
    *channels = (code == 1 || code == 3 || code == 5) ? 2 : 1;
    *bits = (code == 4 || code == 5) ? 16 : 8;
}

// The value is not clamped here. SetVolumeCmd and SetMusicVolumeCmd hold it to 0 to 64 themselves.
int32_t VolumeArg(vlState* vm, int index) {
    return TruncInt32NaNMin(GetNumberOrPercentArg(vm, index, 64, 0, nullptr));
}

// One turn of a wait loop. It sets *stop on an abort request but never clears it, so the caller
// starts it at false.
void PumpAndSleep(vlState* vm, bool* stop) {
    int code = 0;
    PumpEventsLineHook(vm, nullptr, &code);
    if (AbortRequested.load() != 0) {
        *stop = true;
        return;
    }
    // Keeps the loop from taking the whole processor; a wait may therefore notice its end about 10
    // ms late.
    DelayMs(10);
}

namespace {

// The record of a list with that id; else ERR_FINDARRAY for a handle, or
// notFound with the number as error argument.
template <typename Record>
int FindInList(vlObjectHeader* list, const vlObjectId* id, Record** out, int notFound) {
    *out = nullptr;
    for (vlObjectHeader* o = list; o != nullptr; o = o->next) {
        // Both fields must match. A numbered object has a null handle and an automatic one has
        // number 0, so asking for number 0 does not find an automatic object.
        if (o->handle == id->handle && o->number == id->number) {
            *out = static_cast<Record*>(o);
            return 0;
        }
    }
    if (id->handle != nullptr) return ERR_FINDARRAY;
    SetErrorArg(id->number);
    return notFound;
}

}  // namespace

int FindSample(const vlObjectId* id, vlSample** sample) { return FindInList(SampleList, id, sample, ERR_FINDSAMPLE); }
int FindMusic(const vlObjectId* id, vlMusic** music) { return FindInList(MusicList, id, music, ERR_FINDMUSIC); }

namespace {

// Expects a record that is already out of SampleList, otherwise the list would keep a link to
// freed memory.
void FreeSampleRecord(vlState* vm, vlSample* sample) {
    FreeSampleData(sample->pcm);  // stops its channels first
    FreeObjectDataList(vm, &sample->data);
    std::free(sample);
}

// Makes a zeroed record with volume 64 and centred panning 128, without data and in no list. The
// caller fills it and appends it, and still owns the sample data when this returns NULL.
vlSample* NewSampleRecord(const vlNewObjectId& id) {
    auto* s = static_cast<vlSample*>(std::calloc(1, sizeof(vlSample)));
    if (s == nullptr) return nullptr;
    s->type = VL_OBJ_SAMPLE;
    s->number = id.automatic ? 0 : id.number;
    s->handle = id.automatic ? NewObjectHandle() : nullptr;
    s->volume = 64;
    s->panning = 128;
    return s;
}

// Panning as PlaySample, SetPanning and the options take it.
int32_t MapPanningArg(int32_t p) {
    // The named positions are tested before the clamp, so they are not taken for plain values.
    // Other numbers are held to 0 to 255: 300 becomes 255.
    if (p == VL_POS_LEFT) return 0;
    if (p == VL_POS_RIGHT) return 255;
    if (p == VL_POS_CENTER) return 128;
    return std::clamp(p, 0, 255);
}

// A field of the table at the (positive) index as a boolean: absent and nil
// are false.
bool BoolField(vlState* vm, int index, const char* key) {
    vmPushString(vm, key);
    vmGetTable(vm, index);
    const bool on = vmToBoolean(vm, -1) != 0;
    // Pops the one value, so the stack is as high as it was on entry.
    vmSetTop(vm, -2);
    return on;
}

// The sample of a command that acts on playing sound: 0 with *s, -1 when
// the device was never opened (nothing to do), else the lookup's error.
int PlayingSampleArg(const vlObjectId& id, vlSample** s) {
    // With -1 the sample pointer is not set. The callers turn that answer into a plain return
    // without results.
    if (SoundLib.audioOpen == 0) return -1;
    return FindSample(&id, s);
}

// The shift is done in int and the cast drops the bits above 16: 0x1234 becomes 0x123412 and then
// 0x3412.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v << 8 | v >> 8); }

// ---------------------------------------------------------------------------
// Commands

int FreeSampleCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    if (SoundLib.soundOff != 0) return 0;
    return FreeSampleById(vm, &id);
}

int LoadSampleCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const char* file = ResolveFileArg(vm, 2, 0, nullptr);
    if (SoundUnavailable()) return 0;
    // The sample that had this number goes before the new file is tried, so after a failed load
    // the number is unused.
    FreeNumberedSample(vm, id);
    SetErrorString(file);
    PrintProgressMessage("Loading sample %s", file, 1);
    // Opened only to see whether the file can be read at all, so that a missing file gets its own
    // error instead of one from the format readers.
    if (vlFile* f = FileOpen(file, VL_MODE_READ); f != nullptr) {
        FileClose(f);
    } else {
        return ERR_READFILE;
    }
    vlSampleData* data = nullptr;
    uint32_t length = 0, rate = 0, code = 0;
    if (const int err = LoadSampleFile(file, &data, &length, &rate, &code); err != 0) return err;
    const int results = AddSampleRecord(vm, id, data, int32_t(rate), int32_t(code), int32_t(length));
    if (results >= 0) PrintDone();
    return results;
}

// Asking has an effect: it opens the device if that has not happened yet. Unlike SoundUnavailable,
// a failure here does not switch sound off, so a later command may try again.
int IsSoundCmd(vlState* vm) {
    CheckArgs(vm, 0, 0);
    bool on = false;
    if (SoundLib.soundOff == 0) on = EnsureSoundOpen() == 0;
    vmPushBoolean(vm, on ? 1 : 0);
    return 1;
}

// Returns at once when the device was never opened or the sample is on no channel. Otherwise it
// polls through PumpAndSleep until the channel is done or an abort is requested.
int WaitSampleEndCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlSample* s;
    if (const int err = PlayingSampleArg(id, &s); err != 0) return err < 0 ? 0 : err;
    bool stop = false;
    while (!stop && IsSampleOnChannel(s->pcm)) PumpAndSleep(vm, &stop);
    return 0;
}

int IsSamplePlayingCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    bool playing = false;
    // While the device is closed nothing can be playing, so the answer is false without a lookup
    // and an unknown id raises no error.
    if (SoundLib.audioOpen != 0) {
        vlSample* s;
        if (const int err = FindSample(&id, &s); err != 0) return err;
        playing = IsSampleOnChannel(s->pcm) != 0;
    }
    vmPushBoolean(vm, playing ? 1 : 0);
    return 1;
}

// The new volume goes into the record, where later plays find it, and at once to a channel that is
// playing the sample. The -1 passed along is for the rate, which this command does not change.
int SetVolumeCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t volume = VolumeArg(vm, 2);
    vlSample* s;
    if (const int err = PlayingSampleArg(id, &s); err != 0) return err < 0 ? 0 : err;
    // Tested before the clamp, which would turn -1 into 0.
    if (volume == -1) return ERR_LOWFREQ;
    s->volume = std::clamp(volume, 0, 64);
    if (IsSampleOnChannel(s->pcm)) SetSampleChannelParams(s->pcm, -1, s->volume, s->panning);
    return 0;
}

int SetPitchCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t rate = CheckInteger(vm, 2);
    vlSample* s;
    if (const int err = PlayingSampleArg(id, &s); err != 0) return err < 0 ? 0 : err;
    // The same floor of 256 holds in CreateSampleCmd and for the pitch option of PlaySampleCmd.
    if (rate < 256) return ERR_LOWFREQ;
    // Changes the record's rate for good, so the duration that SoundGetAttrHook reports changes
    // with it.
    s->rate = rate;
    if (IsSampleOnChannel(s->pcm)) SetSampleChannelParams(s->pcm, rate, -1, -1);
    return 0;
}

int SetPanningCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    const int32_t panning = CheckInteger(vm, 2);
    vlSample* s;
    if (const int err = PlayingSampleArg(id, &s); err != 0) return err < 0 ? 0 : err;
    // The script's own value is tested here, before MapPanningArg would clamp it to 0.
    if (panning == -1) return ERR_LOWFREQ;
    s->panning = MapPanningArg(panning);
    if (IsSampleOnChannel(s->pcm)) SetSampleChannelParams(s->pcm, -1, s->volume, s->panning);
    return 0;
}

int StopSampleCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlSample* s;
    if (const int err = PlayingSampleArg(id, &s); err != 0) return err < 0 ? 0 : err;
    StopSampleChannels(s->pcm);
    return 0;
}

// What one pair of PlaySample arguments asks for. In time, volume, panning and pitch, -1 means not
// given; for the last three the sample's own setting is then used.
struct PlayRequest {
    vlSample* sample;
    int32_t times, time, volume, panning, pitch;
};

// The options of one PlaySample pair.
int ReadPlayOptions(vlState* vm, int index, PlayRequest* r) {
    // The defaults are one pass and nothing else given. They stand when the pair has no second
    // argument, and a plain number there replaces only the passes.
    r->times = 1;
    r->time = r->volume = r->panning = r->pitch = -1;
    if (vmGetTop(vm) < index) return 0;
    if (vmType(vm, index) != VL_TTABLE) {
        r->times = CheckInteger(vm, index);
        return 0;
    }
    int32_t v = 0;
    int timesGiven = 0;
    GetTableIntField(vm, index, "times", &r->times, &timesGiven);
    // The time option is looked at only when times is absent, so times wins if a table has both.
    if (timesGiven == 0 && GetTableIntField(vm, index, "time", &v, nullptr) != 0) {
        if (v <= 0) return ERR_WRONGUSAGE;
        r->time = v;
    }
    if (GetTableIntField(vm, index, "volume", &v, nullptr) != 0) r->volume = std::clamp(v, 0, 64);
    if (GetTableIntField(vm, index, "panning", &v, nullptr) != 0) r->panning = MapPanningArg(v);
    GetTableIntField(vm, index, "pitch", &r->pitch, nullptr);
    return 0;
}

// Channels prepared by a PlaySample that failed later are freed again, and
// the play tags gathered for them dropped.
void ReleasePreparedChannels() {
    // Only channels in the prepared state are cleared, so sounds that were already playing go on.
    for (vlAudioChannel& c : AudioChannels) {
        if (c.state == kChannelPrepared) ClearChannelRecord(&c);
    }
    ResetPlayTags();
}

// Works in two stages so that a bad argument makes no sound: all pairs are read and checked first,
// then each sample is prepared on a channel. The prepared channels are started by one call at the
// end, so the sounds begin together.
int PlaySampleCmd(vlState* vm) {
    CheckArgs(vm, 1, 0);
    const int n = vmGetTop(vm);
    if (SoundLib.soundOff != 0) return 0;
    // Rounded up because the last pair may lack its options: five arguments make three pairs. The
    // limit of four keeps the index within requests.
    const int pairs = (n + 1) / 2;
    if (pairs > 4) return ERR_WRONGUSAGE;
    PlayRequest requests[4];
    // Every options table is read before any sample is looked up.
    static const char* const kKeys[] = {"times", "time", "volume", "panning", "pitch"};
    for (int k = 0; k < pairs; ++k) FreezeTableArg(vm, 2 * k + 2, KeyList(kKeys));
    for (int k = 0; k < pairs; ++k) {
        const vlObjectId id = GetObjectIdArg(vm, 2 * k + 1);
        if (const int err = ReadPlayOptions(vm, 2 * k + 2, &requests[k]); err != 0) return err;
        if (const int err = FindSample(&id, &requests[k].sample); err != 0) return err;
        if (requests[k].pitch != -1 && requests[k].pitch <= 255) return ERR_LOWFREQ;
    }
    // Drops tags left from an earlier call, so those gathered below belong to this one.
    ResetPlayTags();
    for (int k = 0; k < pairs; ++k) {
        PlayRequest& r = requests[k];
        vlSample* s = r.sample;
        // Options override the sample's settings for this play only; the record is not changed.
        const int err = PlaySampleOnChannel(s->pcm, ObjectIdOf(s), uint32_t(s->format), uint32_t(s->length),
                                            uint32_t(r.pitch != -1 ? r.pitch : s->rate),
                                            r.volume != -1 ? r.volume : s->volume,
                                            r.panning != -1 ? r.panning : s->panning, r.time, r.times);
        if (err != 0) {
            // Samples prepared before the failing one must not stay behind, or the next
            // StartPreparedChannels would start them.
            ReleasePreparedChannels();
            return err;
        }
    }
    StartPreparedChannels();
    return 0;
}

int SetMasterVolumeCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    SetAudioMasterVolume(VolumeArg(vm, 1));
    return 0;
}

int IsSampleCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const char* file = ResolveFileArg(vm, 1, 0, nullptr);
    vmPushBoolean(vm, IsSampleFile(file) ? 1 : 0);
    return 1;
}

// The "file" and "memory" sources of CreateSample: bytes read into pcm.
int ReadSampleSource(vlState* vm, bool fromFile, void* pcm, size_t bytes) {
    // Without an id field this looks for object number 0.
    vlObjectId id{0, nullptr};
    GetTableIdField(vm, 2, "id", &id, nullptr);
    if (fromFile) {
        vlFileRecord* record;
        if (const int err = FindReadableFile(id, &record); err != 0) return err;
        // A request beyond the end of the file is reported to the script as a plain read error.
        const int err = ReadFileData(record, record->file, pcm, 1, bytes);
        return err == ERR_READRANGE ? ERR_READ : err;
    }
    int32_t offset = 0;
    GetTableIntField(vm, 2, "offset", &offset, nullptr);
    if (offset < 0) return ERR_WRONGUSAGE;
    vlMemBlock* block;
    if (const int err = FindMemBlock(&id, &block); err != 0) return err;
    // Added in 64 bits, so a large offset cannot wrap past the test. Offset 100 with 400 bytes
    // needs a block of at least 500.
    if (uint64_t(offset) + bytes > uint64_t(block->size)) return ERR_MEMRANGE;
    std::memcpy(pcm, block->bytes + offset, bytes);
    return 0;
}

// The "pcm" source: values from index 0 of the table at argument 2.
int ReadPCMValues(vlState* vm, uint32_t channels, uint32_t bits, int32_t* frames, void** pcm) {
    // Counted in single values, not frames: 100 stereo frames are 200 table entries, with left and
    // right next to each other.
    int64_t count = int64_t(*frames) * channels;
    // A frame count of 0 means taking all entries up to the first nil. Eight stereo values give 4
    // frames, while seven do not divide evenly and are refused.
    if (*frames == 0) {
        count = 0;
        for (;; ++count) {
            vmRawGetI(vm, 2, int(count));
            const bool end = vmType(vm, -1) == VL_TNIL;
            vmSetTop(vm, -2);
            if (end) break;
        }
        if (count == 0 || count % channels != 0) return ERR_WRONGUSAGE;
        *frames = int32_t(count / channels);
    }
    *pcm = AllocSoundBuffer(uint64_t(count) * (bits / 8));
    if (*pcm == nullptr) return ERR_MEM;
    const int32_t low = bits == 8 ? -128 : -32768;
    const int32_t high = bits == 8 ? 127 : 32767;
    for (int64_t i = 0; i < count; ++i) {
        vmRawGetI(vm, 2, int(i));
        // An entry that is missing or not a number counts as 0, so a table shorter than the given
        // frame count is filled up with silence.
        const int32_t v = vmIsNumber(vm, -1) ? TruncInt32NaNMin(vmToNumber(vm, -1)) : 0;
        vmSetTop(vm, -2);
        // Values out of range are refused, not clamped. The buffer is freed and the pointer
        // cleared here, because the caller simply returns the error.
        if (v < low || v > high) {
            std::free(*pcm);
            *pcm = nullptr;
            return ERR_SMPRANGE;
        }
        if (bits == 8) static_cast<int8_t*>(*pcm)[i] = int8_t(v);
        else static_cast<int16_t*>(*pcm)[i] = int16_t(v);
    }
    return 0;
}

int CreateSampleCmd(vlState* vm) {
    CheckArgs(vm, 3, 5);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 1);
    const int32_t rate = CheckInteger(vm, 3);
    const int32_t format = OptInteger(vm, 4, VL_SMP_MONO8);
    int32_t frames = OptInteger(vm, 5, 0);
    if (SoundUnavailable()) return 0;
    CheckTable(vm, 2);
    if (format < 0 || format > 3 || frames < 0) return ERR_WRONGUSAGE;
    if (rate < 256) return ERR_LOWFREQ;
    // By now the rate, format and frame count are known to be valid. Reading the data can still
    // fail, and then the old sample of this number is already gone.
    FreeNumberedSample(vm, id);
    // The name the source field is compared with when the table gives none.
    char source[16] = "pcm";
    GetTableStringField(vm, 2, "source", source, sizeof(source), nullptr);
    const int32_t code = ScriptFormatCode(format);
    uint32_t channels, bits;
    CodeLayout(code, &channels, &bits);
    const int32_t frameSize = GetPCMFrameSize(uint32_t(code));
    void* pcm = nullptr;
    if (Stricmp(source, "pcm") == 0) {
        if (const int err = ReadPCMValues(vm, channels, bits, &frames, &pcm); err != 0) return err;
    } else if (Stricmp(source, "file") == 0 || Stricmp(source, "memory") == 0) {
        // Files and memory blocks have no nil to count up to, so here the frame count must be
        // given.
        if (frames <= 0) return ERR_WRONGUSAGE;
        // Widened before the multiplication, so the product is formed in size_t and the buffer
        // limit sees the true size.
        const size_t bytes = size_t(frames) * size_t(frameSize);
        pcm = AllocSoundBuffer(bytes);
        if (pcm == nullptr) return ERR_MEM;
        if (const int err = ReadSampleSource(vm, Stricmp(source, "file") == 0, pcm, bytes); err != 0) {
            std::free(pcm);
            return err;
        }
        // The values are big-endian, as the memblock library's Poke writes
        // them; "swap" asks for the other order.
        // (Swapped, they are little-endian: native here.)
        if (bits == 16 && !BoolField(vm, 2, "swap")) {
            auto* v = static_cast<uint16_t*>(pcm);
            for (size_t i = 0; i < bytes / 2; ++i) v[i] = Swap16(v[i]);
        }
    } else {
        return ERR_WRONGUSAGE;
    }
    vlSampleData* data = nullptr;
    // On success the sample data takes over pcm; on failure the buffer is still owned here and
    // must be freed.
    if (const int err = CreateSampleObject(pcm, uint32_t(frames), uint32_t(rate), uint32_t(code), &data, nullptr);
        err != 0) {
        std::free(pcm);
        return err;
    }
    // The byte length fits in 32 bits because AllocSoundBuffer has already refused anything above
    // 1 GiB.
    return AddSampleRecord(vm, id, data, rate, code, frames * frameSize);
}

int CopySampleCmd(vlState* vm) {
    CheckArgs(vm, 2, 2);
    const vlObjectId sourceId = GetObjectIdArg(vm, 1);
    const vlNewObjectId id = GetNewObjectIdArg(vm, 2);
    vlSample* source;
    if (const int err = FindSample(&sourceId, &source); err != 0) return err;
    // Copying a sample onto its own number is refused: freeing that number on the next line would
    // destroy the source.
    if (!id.automatic && sourceId.handle == nullptr && sourceId.number == id.number) return ERR_WRONGUSAGE;
    FreeNumberedSample(vm, id);
    vlSampleData* data = nullptr;
    if (const int err = CopySampleData(source->pcm, source->pcm->rate, &data); err != 0) return err;
    vlSample* s = NewSampleRecord(id);
    if (s == nullptr) {
        FreeSampleData(data);
        return ERR_MEM;
    }
    // The new record is in no list and has no pcm yet, so the data and the record are released
    // separately instead of through FreeSampleRecord.
    if (const int err = CopyObjectDataList(vm, source->data, &s->data); err != 0) {
        FreeSampleData(data);
        std::free(s);
        return err;
    }
    s->pcm = data;
    // Replaces the defaults from NewSampleRecord, so the copy also plays with the source's volume,
    // panning and rate.
    s->volume = source->volume;
    s->rate = source->rate;
    s->format = source->format;
    s->length = source->length;
    s->panning = source->panning;
    AppendObject(&SampleList, s);
    if (id.automatic) {
        vmPushLightPointer(vm, s->handle);
        return 1;
    }
    return 0;
}

// Returns two results, the table of values and the number of frames. The table starts at index 0
// and holds the channels interleaved, the same form the pcm source of CreateSampleCmd reads.
int GetSampleDataCmd(vlState* vm) {
    CheckArgs(vm, 1, 1);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    vlSample* s;
    if (const int err = FindSample(&id, &s); err != 0) return err;
    const vlSampleData* d = s->pcm;
    const int32_t frameSize = GetPCMFrameSize(uint32_t(s->format));
    const int32_t frames = frameSize == 0 ? 0 : s->length / frameSize;
    uint32_t channels, bits;
    CodeLayout(s->format, &channels, &bits);
    const int64_t count = int64_t(frames) * channels;
    vmNewTable(vm);
    // Each layout comes out as signed numbers. Codes 0 and 1 store unsigned bytes, so 128 is
    // subtracted: a stored 128 gives 0 and a stored 0 gives -128.
    for (int64_t i = 0; i < count; ++i) {
        double v;
        if (bits == 16) v = static_cast<const int16_t*>(d->data)[i];  // native in memory, whatever bit 0 says
        else if (s->format <= 1) v = double(static_cast<const uint8_t*>(d->data)[i]) - 128;
        else v = static_cast<const int8_t*>(d->data)[i];
        vmPushNumber(vm, v);
        vmRawSetI(vm, -2, int(i));
    }
    vmPushNumber(vm, frames);
    return 2;
}

// Writes all of bytes; false when the file took less.
bool WriteAll(vlFile* f, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        // FileWrite takes a 32-bit count, so larger data goes out in steps of at most 1 GiB.
        const int32_t chunk = int32_t(std::min<size_t>(bytes, 1u << 30));
        if (FileWrite(f, p, chunk) != chunk) return false;
        p += chunk;
        bytes -= size_t(chunk);
    }
    return true;
}

// Writes the lowest byte first whatever the machine's order: 0x01020304 is stored as 04 03 02 01.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

int SaveWAVE(const vlSample* s, const char* file) {
    uint32_t channels, bits;
    CodeLayout(s->format, &channels, &bits);
    const uint32_t align = channels * bits / 8;
    const uint32_t length = uint32_t(s->length);
    // Rounded up to a multiple of 4. With 5 bytes of data, 8 are stored: the data chunk still says
    // 5, and the last 3 are the zeros written at the end.
    const uint32_t padded = (length + 3) & ~3u;
    // Signed 8-bit data is stored unsigned; 16-bit data is native in memory,
    // which is the file's little-endian order here.
    void* converted = nullptr;
    const void* body = s->pcm->data;
    if (s->format == 2 || s->format == 3) {
        converted = std::malloc(length == 0 ? 1 : length);
        if (converted == nullptr) return ERR_MEM;
        const auto* in = static_cast<const uint8_t*>(body);
        auto* out = static_cast<uint8_t*>(converted);
        // Adding 128 and keeping the low byte shifts the signed range to the unsigned one: -128
        // becomes 0, 0 becomes 128 and 127 becomes 255. The sample's own data stays as it is.
        for (uint32_t i = 0; i < length; ++i) out[i] = uint8_t(in[i] + 128);
        body = converted;
    }
    vlFile* f = FileOpenReplace(file);
    if (f == nullptr) {
        std::free(converted);
        SetErrorString(file);
        return ERR_WRITEFILE;
    }
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The size field counts what follows it: the remaining 36 bytes of the 44-byte header and the
    // padded data.
    Put32(h + 4, padded + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);
    Put16(h + 22, channels);
    Put32(h + 24, uint32_t(s->rate));
    Put32(h + 28, uint32_t(s->rate) * align);
    Put16(h + 32, align);
    Put16(h + 34, bits);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, length);
    static const uint8_t zeros[4] = {};
    bool ok = WriteAll(f, h, sizeof(h)) && WriteAll(f, body, length) && WriteAll(f, zeros, padded - length);
    // Called after a failed write too, with ok telling it the outcome. The command succeeds only
    // if both the writing and the commit did.
    ok = FileCommit(f, ok) != 0;
    std::free(converted);
    return ok ? 0 : ERR_WRITE;
}

// The first loaded plug-in that lists the format does the saving, and its failure is final: no
// other plug-in is tried. A format nobody lists gives ERR_UNKNOWNSMPOUT.
int SaveWithPlugin(const vlSample* s, const char* file, int32_t format) {
    for (vlPluginInfo* p = FirstLoadedPlugin(); p != nullptr; p = NextLoadedPlugin(p)) {
        if ((p->self.capabilities & VL_PLUGCAP_SAMPLESAVER) == 0 || p->sampleSaverFormats == nullptr ||
            p->SaveSample == nullptr) {
            continue;
        }
        // The list ends at the entry that has neither a name nor an id.
        for (const vlPluginSaverFormat* f = p->sampleSaverFormats; f->name != nullptr || f->id != 0; ++f) {
            if (int32_t(f->id) != format) continue;
            uint32_t channels, bits;
            CodeLayout(s->format, &channels, &bits);
            const int32_t frameSize = GetPCMFrameSize(uint32_t(s->format));
            // Describes the sample's own data without copying it. In the flags, the value 2 marks
            // signed data (codes above 1), and bit 0 comes from the sample data itself.
            vlPluginSampleSave record{s->pcm->data,
                                      uint32_t(s->length),
                                      frameSize == 0 ? 0 : uint32_t(s->length / frameSize),
                                      channels,
                                      bits,
                                      uint32_t(s->rate),
                                      (s->format > 1 ? 2u : 0u) | (GetSampleFlagBit0(s->pcm) & 1u),
                                      uint32_t(format)};
            // The saver writes a new file that replaces the old one only
            // when it reports success.
            vlFile* out;
            char target[VL_PATH_SIZE];
            // The plug-in is called only when the target could be opened, and what it returns
            // decides the commit.
            const int ok = FileOpenForSaver(file, &out, target, sizeof target) &&
                           FileCommit(out, reinterpret_cast<vlSaveSampleFunc>(p->SaveSample)(target, &record));
            return ok != 0 ? 0 : ERR_SAVESAMPLE;
        }
    }
    return ERR_UNKNOWNSMPOUT;
}

int SaveSampleCmd(vlState* vm) {
    CheckArgs(vm, 2, 3);
    const vlObjectId id = GetObjectIdArg(vm, 1);
    size_t nameLength = 0;
    const char* name = CheckString(vm, 2, &nameLength);
    const int32_t format = OptInteger(vm, 3, 0);
    vlSample* s;
    if (const int err = FindSample(&id, &s); err != 0) return err;
    // Format 0 is SMPFMT_WAVE, which is built in; other numbers are left to the plug-ins.
    return format == 0 ? SaveWAVE(s, name) : SaveWithPlugin(s, name, format);
}

// ---------------------------------------------------------------------------
// The plug-in sample table

struct PluginSampleHandle {
    // Kept so that FreeSampleHandle can look the sample up again. The record might be gone by
    // then, so no pointer to it is stored.
    vlObjectId id;
    vlSampleData* data;
    void* copy;  // the plug-in's copy, NULL when it works on the sample's own data
    uint32_t format, frames, rate;
};

// Lends a sample to a plug-in until FreeSampleHandle is called with the returned handle. Only
// numbered samples can be reached, since the id has no handle. With direct set, the plug-in works
// on the sample's own data; otherwise it gets a copy.
void* GetSampleForPlugin(int32_t sampleId, int32_t direct, void*, vlPluginSample* out) {
    const vlObjectId id{sampleId, nullptr};
    vlSampleData* data = nullptr;
    int32_t length = 0, rate = 0, format = 0;
    // A playing sample is not lent out, because its data is in use by a channel.
    if (GetSampleInfo(&id, &data, &length, &rate, &format) == 0 || IsSoundPlaying(data)) return nullptr;
    auto* h = static_cast<PluginSampleHandle*>(std::calloc(1, sizeof(PluginSampleHandle)));
    if (h == nullptr) return nullptr;
    void* pcm = data->data;
    if (direct == 0) {
        h->copy = std::malloc(length == 0 ? 1 : size_t(length));
        if (h->copy == nullptr) {
            std::free(h);
            return nullptr;
        }
        std::memcpy(h->copy, data->data, size_t(length));
        pcm = h->copy;
    }
    const int32_t frameSize = GetPCMFrameSize(uint32_t(format));
    h->id = id;
    h->data = data;
    h->format = uint32_t(format);
    h->frames = frameSize == 0 ? 0 : uint32_t(length / frameSize);
    h->rate = uint32_t(rate);
    uint32_t channels, bits;
    CodeLayout(format, &channels, &bits);
    *out = vlPluginSample{pcm,  uint32_t(length), h->frames, channels, bits, uint32_t(rate),
                          (format > 1 ? 2u : 0u) | (GetSampleFlagBit0(data) & 1u)};
    return h;
}

void FreeSampleHandle(void* handle) {
    auto* h = static_cast<PluginSampleHandle*>(handle);
    if (h == nullptr) return;
    if (h->copy != nullptr) {
        // The copy becomes the sample's data, while the sample still exists.
        vlSample* s = nullptr;
        // The data pointer is compared as well as the id, because the number may have been given
        // to a different sample meanwhile. It is passed on only once the lookup has shown that it
        // is still current.
        if (FindSample(&h->id, &s) == 0 && s->pcm == h->data &&
            ReplaceSampleData(h->data, h->format, h->copy, h->frames, h->rate) == 0) {
            // The sample owns the copy now. Clearing the pointer makes the free below do nothing;
            // in the other cases that free drops the copy.
            h->copy = nullptr;
        }
        std::free(h->copy);
    }
    std::free(h);
}

const vlPluginSampleTable kPluginSamples = {GetSampleForPlugin, FreeSampleHandle};

int TakeSoundEventEntry(int32_t* kind, vlObjectId* id, int32_t* time, int32_t* starts) {
    return TakeSoundEvent(kind, id, time, starts);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers that need the sample records

int AddSampleRecord(vlState* vm, const vlNewObjectId& id, vlSampleData* data, int32_t rate, int32_t code,
                    int32_t length) {
    // Takes over data in every case and frees it when no record can be made, so callers must not
    // free it after an error. The number has to be unused already, which is why they call
    // FreeNumberedSample first.
    vlSample* s = NewSampleRecord(id);
    if (s == nullptr) {
        FreeSampleData(data);
        return ERR_MEM;
    }
    s->pcm = data;
    s->rate = rate;
    s->format = code;
    s->length = length;
    AppendObject(&SampleList, s);
    if (id.automatic) {
        vmPushLightPointer(vm, s->handle);
        // The number of results for the script: the handle for an automatic id, none for a number.
        return 1;
    }
    return 0;
}

void FreeNumberedSample(vlState* vm, const vlNewObjectId& id) {
    // A new automatic id cannot clash with an existing sample, so there is nothing to replace.
    if (id.automatic) return;
    const vlObjectId old{id.number, nullptr};
    vlSample* s;
    if (FindSample(&old, &s) == 0) {
        UnlinkObject(&SampleList, s);
        FreeSampleRecord(vm, s);
    }
}

int FreeSampleById(vlState* vm, const vlObjectId* id) {
    vlSample* s;
    if (const int err = FindSample(id, &s); err != 0) return err;
    UnlinkObject(&SampleList, s);
    FreeSampleRecord(vm, s);
    return 0;
}

// Returns 1 when the sample exists and 0 otherwise, not an error code. Outputs the caller does not
// want may be NULL, and the data pointer still belongs to the sample.
int GetSampleInfo(const vlObjectId* id, vlSampleData** data, int32_t* length, int32_t* rate, int32_t* format) {
    vlSample* s;
    if (FindSample(id, &s) != 0) return 0;
    if (data != nullptr) *data = s->pcm;
    if (length != nullptr) *length = s->length;
    if (rate != nullptr) *rate = s->rate;
    if (format != nullptr) *format = s->format;
    return 1;
}

int IsSoundPlaying(const vlSampleData* data) { return IsSampleOnChannel(data); }

int SoundLibAudioOpen() { return SoundLib.audioOpen; }
int SoundLibSoundOff() { return SoundLib.soundOff; }

int OpenSoundForVideo(int* on) {
    *on = 0;
    // Sound being switched off is no error for a video: it gets 0 with *on left at 0 and can go on
    // without sound.
    if (SoundLib.soundOff != 0) return 0;
    // The device's own check, not the library's flag: a video may open it
    // before any sound command did.
    if (const int code = EnsureAudioOpen(SoundLib.masterScale); code != 0) return code;
    // From here on the sample commands see an open device too.
    SoundLib.audioOpen = 1;
    *on = 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Tables, registration, hooks, shut-down

const vlCommandEntry vlSoundCommands[] = {
    {"FreeSample", FreeSampleCmd},
    {"LoadSample", LoadSampleCmd},
    {"IsSound", IsSoundCmd},
    {"GetPatternPosition", GetPatternPositionCmd},
    {"GetSongPosition", GetSongPositionCmd},
    {"PlaySubsong", PlaySubsongCmd},
    {"WaitPatternPosition", WaitPatternPositionCmd},
    {"WaitSongPosition", WaitSongPositionCmd},
    {"WaitSampleEnd", WaitSampleEndCmd},
    {"IsSamplePlaying", IsSamplePlayingCmd},
    {"SetVolume", SetVolumeCmd},
    {"SetPitch", SetPitchCmd},
    {"SetPanning", SetPanningCmd},
    {"StopSample", StopSampleCmd},
    {"PlaySample", PlaySampleCmd},
    {"SetMasterVolume", SetMasterVolumeCmd},
    {"IsSample", IsSampleCmd},
    {"CreateSample", CreateSampleCmd},
    {"OpenMusic", OpenMusicCmd},
    {"CloseMusic", CloseMusicCmd},
    {"PlayMusic", PlayMusicCmd},
    {"StopMusic", StopMusicCmd},
    {"PauseMusic", PauseMusicCmd},
    {"ResumeMusic", ResumeMusicCmd},
    {"SeekMusic", SeekMusicCmd},
    {"SetMusicVolume", SetMusicVolumeCmd},
    {"IsMusic", IsMusicCmd},
    {"IsMusicPlaying", IsMusicPlayingCmd},
    {"PlayModule", PlayMusicCmd},
    {"StopModule", StopMusicCmd},
    {"PauseModule", PauseMusicCmd},
    {"ResumeModule", ResumeMusicCmd},
    {"LoadModule", OpenMusicCmd},
    {"FreeModule", CloseMusicCmd},
    {"IsModule", IsMusicCmd},
    {"SaveSample", SaveSampleCmd},
    {"GetSampleData", GetSampleDataCmd},
    {"CreateMusic", CreateMusicCmd},
    {"FillMusicBuffer", FillMusicBufferCmd},
    {"MixSample", MixSampleCmd},
    {"CopySample", CopySampleCmd},
    {"InsertSample", InsertSampleCmd},
    {nullptr, nullptr},
};

// The MONO and STEREO values are the script formats that ScriptFormatCode takes.
const vlConstantEntry vlSoundConstants[] = {
    {"MONO16", nullptr, 1},   {"STEREO16", nullptr, 3}, {"MONO8", nullptr, 0},       {"STEREO8", nullptr, 2},
    {"SAMPLE", nullptr, 2},   {"MUSIC", nullptr, 33},   {"SMPFMT_WAVE", nullptr, 0}, {nullptr, nullptr, 0},
};

int InitSoundLib(vlState* vm) {
    // The commands are registered in the globals table pushed here, so scripts call them without a
    // library prefix. The table is popped again afterwards.
    vmPushValue(vm, VL_GLOBALSINDEX);
    RegisterCommandTable(vm, nullptr, vlSoundCommands, 0);
    vmSetTop(vm, -2);
    RegisterConstants(vm, vlSoundConstants, 0);
    if (const int code = RegisterLibraryName(vlSoundCommands, "sound"); code != 0) return code;
    if (const int code = RegisterObjectList(&SampleList); code != 0) return code;
    if (const int code = RegisterObjectList(&MusicList); code != 0) return code;
    return StartAudioTasks();
}

void StopAllSounds(vlState* vm) {
    if (SoundLib.audioOpen == 0) return;
    vlMusic* current = SoundLib.currentMusic.load();
    // Inside a fill callback the music is left alone, as the music commands do, but the samples
    // are stopped all the same.
    if (current != nullptr && InFillMusicBuffer == 0) HaltMusic(vm, current, 0);
    StopSampleChannels(nullptr);
}

void FreeSoundLib(vlState* vm) {
    // Musics and samples are freed while the audio tasks still exist, because freeing them takes
    // them off their channels. Only then are the tasks stopped.
    FreeAllMusics(vm);
    while (SampleList != nullptr) {
        auto* s = static_cast<vlSample*>(SampleList);
        SampleList = s->next;
        FreeSampleRecord(vm, s);
    }
    StopAudioTasks();
    // The handlers went with the event library: a later run of the library
    // (the player's next applet, a test) queues nothing for them.
    ClearSoundEventHandlers();
    FreeSoundEvents();
    SoundLib.audioOpen = 0;
    // A device that could not be opened in this run gets a new try in the next one.
    SoundLib.soundOff = 0;
    SoundLib.masterScale = 64;
    SoundLib.currentMusic = nullptr;
    SoundLib.pausedMusic = nullptr;
    SoundLib.fireTask = 0;
}

// Fills in the hooks through which other parts reach this library: buffer space, sound events,
// clearing the current music and the plug-in sample table.
void InstallSoundLib() {
    MusicBufferSpaceHook = GetMusicBufferSpace;
    TakeSoundEventHook = TakeSoundEventEntry;
    ClearCurrentMusicHook = ClearCurrentMusic;
    SetPluginSampleServices(&kPluginSamples);
}

// Returns 1 when the tag was one of the library's own and 0 otherwise.
int SoundSetAttrHook(vlState*, uint32_t tag, intptr_t value) {
    switch (tag) {
        case 3: SoundLib.soundOff = int32_t(value); return 1;
        // The scale is read when the device is opened, and storing it here does not touch a device
        // that is already open. It has to be set before the first sound command.
        case 4: SoundLib.masterScale = int32_t(value); return 1;
        case 13: SetSoundEventHandler("onsampleloop", int(value)); return 1;
        case 14: SetSoundEventHandler("onsampleend", int(value)); return 1;
        case 19: SetSoundEventHandler("onmusicend", int(value)); return 1;
        case 24: SetSoundEventHandler("onvideoend", int(value)); return 1;
        default: return 0;
    }
}

// The value is a pointer to a record that carries the object's id in and up to two words out. A
// return of 0 means that the tag is not handled here or the object was not found.
int SoundGetAttrHook(vlState*, uint32_t tag, intptr_t value) {
    auto* record = reinterpret_cast<vlAttrObjectRecord*>(value);
    if (record == nullptr || tag < 8 || tag > 28) return 0;
    const vlObjectId id = record->id;
    switch (tag) {
        case 8: case 9: case 10: case 17: case 25: {
            // The play position needs an open device; the other sample attributes come from the
            // record alone.
            if (tag == 17 && SoundLib.audioOpen == 0) return 0;
            vlSample* s;
            if (FindSample(&id, &s) != 0) return 0;
            const int32_t frameSize = GetPCMFrameSize(uint32_t(s->format));
            const int64_t frames = frameSize == 0 ? 0 : s->length / frameSize;
            record->words[0] = record->words[1] = 0;
            switch (tag) {
                case 8: record->words[0] = CodeScriptFormat(s->format); break;
                // Duration in milliseconds: 22050 frames at 44100 Hz give 500. A rate of 0 answers
                // 0 instead of dividing by it.
                case 9: record->words[0] = s->rate == 0 ? 0 : intptr_t(double(frames) / s->rate * 1000.0); break;
                case 10: record->words[0] = s->rate; break;
                case 25: record->words[0] = intptr_t(frames); break;
                // Only tag 17 gets here. It answers the position in milliseconds and the pass,
                // both -1 when the sample is not playing.
                default: {
                    int32_t ms = -1, pass = -1;
                    if (IsSampleOnChannel(s->pcm)) GetSamplePlayPosition(s->pcm, &ms, &pass);
                    record->words[0] = ms;
                    record->words[1] = pass;
                    break;
                }
            }
            return 1;
        }
        case 15: case 16: case 18: case 20: case 21: case 22: case 26: case 27: case 28: {
            vlMusic* m;
            if (FindMusic(&id, &m) != 0) return 0;
            record->words[0] = record->words[1] = 0;
            const char* name = nullptr;
            switch (tag) {
                case 15: record->words[0] = intptr_t(GetMusicInfo(0, m->kind, m->engine, nullptr)); break;
                case 16: record->words[0] = intptr_t(GetMusicInfo(1, m->kind, m->engine, nullptr)); break;
                // The name is handed over as a pointer in the second word, while the numeric
                // attributes use the first.
                case 18:
                    GetMusicInfo(2, m->kind, m->engine, &name);
                    record->words[1] = reinterpret_cast<intptr_t>(name);
                    break;
                case 20: record->words[0] = intptr_t(GetMusicInfo(5, m->kind, m->engine, nullptr)); break;
                case 21: record->words[0] = intptr_t(GetMusicInfo(4, m->kind, m->engine, nullptr)); break;
                case 22:
                    record->words[0] = CodeScriptFormat(int32_t(GetMusicInfo(3, m->kind, m->engine, nullptr)));
                    break;
                case 26: record->words[0] = m->canSeek; break;
                case 27: record->words[0] = m->subsongs; break;
                // Only tag 28 is left here, as the outer case admits no others.
                default: record->words[0] = m->currentSubsong; break;
            }
            return 1;
        }
        default: return 0;
    }
}
