// Fuzz target of the sound library's PCM arithmetic: the input is a list of
// commands (CreateSample, MixSample, InsertSample, CreateMusic,
// FillMusicBuffer and reads of the script-fed stream) whose numbers come
// from the input: raw doubles, 16- and 32-bit integers and the edges of
// every range (NaN, infinities, 2^31, 9.3e18, ...). Frame counts are small
// or beyond every buffer limit, so each command either works on a few
// thousand frames or answers ERR_MEM without allocating. No command may
// read or write outside its buffers, overflow, or leave a sample or a block
// whose size disagrees with its frames.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "audio/engine.h"
#include "audio/soundbuffer.h"
#include "audio/soundlib.h"
#include "audio/stream.h"
#include "core/errors.h"
#include "core/fields.h"
#include "events/callbacks.h"
#include "events/eventlib.h"
#include "events/eventqueue.h"
#include "host/timer.h"
#include "platform/displayrec.h"
#include "vm/auxlib.h"
#include "vm/state.h"
#include "vm/vmapi.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool Empty() const { return p_ == end_; }
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    uint64_t Bits(int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | Byte();
        return v;
    }
    double Number() {
        static const double kEdges[] = {
            0, -1, 0.5, 1, 255, 256, 8000, 48000, 1073741824.0, 2147483647.0, 2147483648.0, -2147483648.0,
            4294967296.0, 9.3e18, 1e19, 1e300, -1e300, std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
        switch (Byte() % 4) {
            case 0: {
                const uint64_t bits = Bits(8);
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
            case 1: return double(int16_t(Bits(2)));
            case 2: return double(int32_t(uint32_t(Bits(4))));
            default: return kEdges[Byte() % (sizeof(kEdges) / sizeof(kEdges[0]))];
        }
    }
    // Up to 4096 frames, more than 2^30 (beyond the buffer limit in every
    // format), or an edge of the 32-bit range.
    double Frames() {
        switch (Byte() % 4) {
            case 0:
            case 1: return double(Bits(2) % 4097);
            case 2: return double((uint32_t(1) << 30) + 1 + uint32_t(Bits(4) % ((uint32_t(1) << 30) - 1)));
            default: {
                static const double kEdges[] = {-1, 0, -2147483648.0, 2147483647.0};
                return kEdges[Byte() % 4];
            }
        }
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

int FillMusicBufferHandler(vlState*) { return 0; }

vlState* gVm = nullptr;

// The audio processes stop before the statics go.
void ShutDown() { FreeSoundLib(gVm); }

vlState* Vm() {
    static vlState* vm = [] {
        InstallCoreHostInterface();
        if (InitRuntime() != 0) std::abort();
        ConsoleOutputOff = 1;
        // The device mixes only when the clock moves: nothing plays here.
        vlhost::VirtualClockOn();
        InstallEventSystem();
        InstallSoundLib();
        vlState* L = vmOpen();
        if (L == nullptr) std::abort();
        vmPushValue(L, VL_GLOBALSINDEX);
        if (InitEventLib(L) != 0) std::abort();
        vmSetTop(L, -2);
        if (InitSoundLib(L) != 0) std::abort();
        vmPushNativeClosure(L, FillMusicBufferHandler, 0);
        GlobalHandlerSlots[VL_GHANDLER_FILLMUSICBUFFER].function = MakeReference(L, VL_REGISTRYINDEX);
        gVm = L;
        if (std::atexit(ShutDown) != 0) std::abort();
        return L;
    }();
    return vm;
}

// Calls the command with the nargs values on the top of the stack; 0 or
// the code (the arguments are gone either way).
int Call(vlState* L, const char* command, int nargs) {
    const int base = vmGetTop(L) - nargs;
    vmPushString(L, command);
    vmGetTable(L, VL_GLOBALSINDEX);
    vmInsert(L, base + 1);
    AbortRequested = 0;
    const int code = vmProtectedCall(L, nargs, 0, 0);
    vmSetTop(L, base);
    return code;
}

void SetNumber(vlState* L, const char* key, double v) {
    vmPushString(L, key);
    vmPushNumber(L, v);
    vmSetTable(L, -3);
}

// A table of up to 32 values from index 0.
void PushValues(vlState* L, Input& in) {
    vmNewTable(L);
    const int n = in.Byte() % 33;
    for (int i = 0; i < n; ++i) {
        vmPushNumber(L, in.Byte() % 8 == 0 ? in.Number() : double(int16_t(in.Bits(2))));
        vmRawSetI(L, -2, i);
    }
}

// The frame converter's options (each present or not).
void SetConvertOptions(vlState* L, Input& in) {
    const uint8_t present = in.Byte();
    static const char* const kKeys[] = {"loop", "offset", "start", "end"};
    for (int k = 0; k < 4; ++k) {
        if ((present >> k) & 1) SetNumber(L, kKeys[k], in.Number());
    }
}

double SampleId(Input& in) { return 1 + in.Byte() % 5; }

vlSample* FindNumberedSample(int32_t number) {
    const vlObjectId id{number, nullptr};
    vlSample* s = nullptr;
    return FindSample(&id, &s) == 0 ? s : nullptr;
}

void CreateSample(vlState* L, Input& in) {
    vmPushNumber(L, SampleId(in));
    PushValues(L, in);
    vmPushNumber(L, in.Byte() % 4 == 0 ? in.Number() : 8000);
    vmPushNumber(L, in.Byte() % 5);
    if (in.Byte() % 4 == 0) {
        vmPushNumber(L, in.Frames());
        Call(L, "createsample", 5);
    } else {
        Call(L, "createsample", 4);
    }
}

void MixSample(vlState* L, Input& in) {
    vmPushNumber(L, SampleId(in));
    vmPushNumber(L, in.Frames());
    vmPushNumber(L, in.Byte() % 2 == 0 ? in.Number() : 22050);
    vmPushNumber(L, in.Byte() % 5);
    const int sources = 1 + in.Byte() % 3;
    for (int k = 0; k < sources; ++k) {
        vmPushNumber(L, SampleId(in));
        vmNewTable(L);
        const uint8_t present = in.Byte();
        static const char* const kKeys[] = {"pitch", "offset", "threshold", "length", "loop", "scale"};
        for (int i = 0; i < 6; ++i) {
            if ((present >> i) & 1) SetNumber(L, kKeys[i], in.Number());
        }
    }
    Call(L, "mixsample", 4 + 2 * sources);
}

void InsertSample(vlState* L, Input& in) {
    const double source = SampleId(in), target = SampleId(in);
    // Samples inserted into each other grow like Fibonacci numbers: keep
    // them small.
    const vlSample* s = FindNumberedSample(int32_t(source));
    const vlSample* t = FindNumberedSample(int32_t(target));
    if (s != nullptr && t != nullptr && int64_t(s->length) + t->length > (1 << 20)) return;
    vmPushNumber(L, source);
    vmPushNumber(L, target);
    vmPushNumber(L, in.Number());
    vmPushNumber(L, in.Number());
    vmNewTable(L);
    SetConvertOptions(L, in);
    Call(L, "insertsample", 5);
}

void CreateMusic(vlState* L, Input& in) {
    vmPushNumber(L, 1);
    vmPushNumber(L, in.Byte() % 2 == 0 ? in.Number() : 48000);
    vmPushNumber(L, in.Byte() % 5);
    Call(L, "createmusic", 3);
}

void FillMusicBuffer(vlState* L, Input& in) {
    static const char* const kTypes[] = {"pcm", "mute", "sample", "end", "noise"};
    vmPushNumber(L, 1 + in.Byte() % 2);
    vmPushString(L, kTypes[in.Byte() % 5]);
    vmPushNumber(L, in.Frames());
    int nargs = 3;
    if (in.Byte() % 4 != 0) {
        vmNewTable(L);
        vmPushString(L, "data");
        PushValues(L, in);
        vmSetTable(L, -3);
        SetNumber(L, "id", SampleId(in));
        vmPushString(L, "free");
        vmPushBoolean(L, in.Byte() % 4 == 0);
        vmSetTable(L, -3);
        SetConvertOptions(L, in);
        nargs = 4;
    }
    InFillMusicBuffer = 1;
    Call(L, "fillmusicbuffer", nargs);
    InFillMusicBuffer = 0;
}

// Reads the script-fed stream as the streaming process would (nothing
// plays, so the main task may).
void ReadFedMusic(Input& in) {
    const vlObjectId id{1, nullptr};
    vlMusic* m = nullptr;
    const int32_t frames = int32_t(in.Bits(2) % 4097);
    if (FindMusic(&id, &m) != 0 || m->fed == 0) return;
    auto* stream = static_cast<vlMusicStream*>(m->engine);
    static uint8_t buffer[4096 * 4];
    int end = 0;
    const int32_t n = ReadMusicPCM(stream, buffer, frames, &end);
    Check(n >= 0 && n <= frames);
}

void CheckSamples() {
    for (vlObjectHeader* o = SampleList; o != nullptr; o = o->next) {
        const auto* s = static_cast<const vlSample*>(o);
        const int32_t frameSize = GetPCMFrameSize(uint32_t(s->format));
        Check(frameSize > 0 && s->length > 0 && s->length % frameSize == 0);
        Check(SoundBufferFits(uint64_t(s->length)));
        Check(uint64_t(s->pcm->frames) * s->pcm->bytesPerFrame == uint64_t(s->length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlState* L = Vm();
    Input in(data, size);
    for (int op = 0; op < 64 && !in.Empty(); ++op) {
        switch (in.Byte() % 6) {
            case 0: CreateSample(L, in); break;
            case 1: MixSample(L, in); break;
            case 2: InsertSample(L, in); break;
            case 3: CreateMusic(L, in); break;
            case 4: FillMusicBuffer(L, in); break;
            default: ReadFedMusic(in); break;
        }
        CheckSamples();
    }
    for (int id = 1; id <= 5; ++id) {
        vmPushNumber(L, id);
        Call(L, "freesample", 1);
    }
    vmPushNumber(L, 1);
    Call(L, "closemusic", 1);
    Check(SampleList == nullptr && MusicList == nullptr);
    // The input's tables go now, so every input frees what it allocated
    // (libFuzzer looks for leaks after an input that did not).
    vmSetGCThreshold(L, 0);
    return 0;
}
