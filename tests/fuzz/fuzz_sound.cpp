// Fuzz target of the sound readers: any bytes, opened as a sample and as a
// music, give a stream whose frames can all be read and sought, or an
// error, without reading outside the file or allocating past what it holds.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/engine.h"
#include "audio/stream.h"
#include "fuzz/fuzz_file.h"

namespace {

void Drain(vlMusicStream* s) {
    std::vector<uint8_t> buffer(4 * 4096);
    uint64_t total = 0;
    for (int i = 0; i < 100000; ++i) {
        int end = 0;
        int32_t n = ReadMusicPCM(s, buffer.data(), 4096, &end);
        if (n < 0 || n > 4096) std::abort();
        total += static_cast<uint64_t>(n);
        if (n == 0 || end) break;
    }
    if (total > s->frames) std::abort();
    SeekStreamReader(s, s->frames / 2);
    SeekStreamReader(s, s->frames);
    int end = 0;
    ReadMusicPCM(s, buffer.data(), 16, &end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The MPEG reader needs the streaming process; it ends at exit.
    static const bool started = StartAudioTasks() == 0 && std::atexit(StopAudioTasks) == 0;
    if (!started) std::abort();
    const std::string& path = fuzzfile::WriteInput("sound.bin", data, size);
    for (uint32_t mode : {0u, 1u}) {
        vlMusicStream* s = nullptr;
        if (IdentifySoundFile(path.c_str(), 0, mode, &s) != 0) continue;
        Drain(s);
        CloseMusicStream(s);
    }
    vlSampleData* sample = nullptr;
    uint32_t bytes = 0, rate = 0, code = 0;
    if (LoadSampleFile(path.c_str(), &sample, &bytes, &rate, &code) == 0) FreeSampleData(sample);
    return 0;
}
