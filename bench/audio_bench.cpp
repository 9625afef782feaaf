// Audio benchmark (a command: one anchor is a process).
//
// 1. Mixing: eight 44.1 kHz 16-bit stereo channels with different volumes
//    and pannings mixed by the device's mixer thread to 48 kHz, driven by
//    the virtual clock as fast as it can go; reported as times real time.
// 2. MPEG decoding: a 60 s 44.1 kHz stereo MP3 (made by sox and lame) read
//    to the end through the engine's MPEG reader, against `mpg123 -q -s`
//    decoding the same file to /dev/null, interleaved; processor time of
//    our thread against the child's.
// 3. Refill latency: with the real-time null sink, seven sample channels
//    and the MP3 as a music playing, the delay from the sound hook's refill
//    request to the filled half, against a half's length.
//
//   audio_bench [repetitions]     (default 5; the fastest of each is shown)

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "audio/stream.h"
#include "host/audio.h"
#include "host/timer.h"

namespace {

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Seconds of audio mixed per second of wall time (the mixer thread works
// alone while the clock jumps).
double MixOnce(const std::vector<std::vector<int16_t>>& sounds, int seconds) {
    vlhost::VirtualClockOn();
    if (vlhost::AudioOpen(nullptr, nullptr) != 0) std::abort();
    vlhost::AudioSetMaster(8192 * 30);
    vlhost::AudioStart starts[8];
    for (int c = 0; c < 8; ++c) {
        vlhost::AudioLoadSound(3 + c, sounds[c].data(), vlhost::kSoundStereo16, 44100, false);
        starts[c] = vlhost::AudioStart{c, 44100, 0x4000 + 0x1800 * c, 0x2000 * c, 3 + c, 0, 0, -1};
    }
    vlhost::AudioPlay(starts, 8);
    auto t0 = std::chrono::steady_clock::now();
    vlhost::VirtualClockAdvance(uint64_t(seconds) * 1000000);
    vlhost::AudioSyncVirtual();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    vlhost::AudioClose();
    vlhost::VirtualClockOff();
    return seconds / wall;
}

double DecodeOurs(const std::string& mp3, uint32_t* framesOut) {
    double t0 = ThreadCpuSeconds();
    vlMusicStream* s = nullptr;
    if (IdentifySoundFile(mp3.c_str(), 0, 1, &s) != 0) std::abort();
    std::vector<int16_t> buffer(1152 * 2);
    uint32_t frames = 0;
    for (;;) {
        int end = 0;
        int32_t n = ReadMusicPCM(s, buffer.data(), 1152, &end);
        frames += uint32_t(n);
        if (n == 0 || end) break;
    }
    CloseMusicStream(s);
    *framesOut = frames;
    return ThreadCpuSeconds() - t0;
}

double DecodeMpg123(const std::string& mp3) {
    double before = ChildrenCpuSeconds();
    std::string command = "mpg123 -q -s " + mp3 + " > /dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
    return ChildrenCpuSeconds() - before;
}

double Percentile(std::vector<uint64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size()))) - 1);
    return double(v[i]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    unsetenv("VANTALOOM_AUDIO_CAPTURE");
    char dirTemplate[] = "/tmp/vlaudiobenchXXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) return 1;
    const std::string dir = dirTemplate;
    const std::string wav = dir + "/source.wav", mp3 = dir + "/music.mp3";
    std::string make = "sox -n -r 44100 -c 2 -b 16 " + wav +
                       " synth 60 sine 220-880 sine 330 vol 0.6 >/dev/null 2>&1 && lame --quiet -b 192 " + wav + " " +
                       mp3;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "sox and lame are needed\n");
        return 1;
    }

    std::vector<std::vector<int16_t>> sounds(8, std::vector<int16_t>(2 * 44100));
    for (int c = 0; c < 8; ++c)
        for (int i = 0; i < 44100; ++i) {
            sounds[c][2 * i] = int16_t(12000 * std::sin(i * 0.01 * (c + 1)));
            sounds[c][2 * i + 1] = int16_t(9000 * std::sin(i * 0.013 * (c + 2)));
        }

    if (StartAudioTasks() != 0) return 1;
    double bestMix = 0, bestOurs = 1e9, bestTheirs = 1e9;
    uint32_t frames = 0;
    for (int r = 0; r < reps; ++r) {
        bestMix = std::max(bestMix, MixOnce(sounds, 30));
        bestOurs = std::min(bestOurs, DecodeOurs(mp3, &frames));
        bestTheirs = std::min(bestTheirs, DecodeMpg123(mp3));
    }
    std::printf("mixing: 8 channels 44.1 kHz stereo -> 48 kHz: %.0fx real time\n", bestMix);
    std::printf("MPEG decoding of 60 s (%u frames): ours %.3f s, mpg123 -s %.3f s, ratio %.2f\n", frames, bestOurs,
                bestTheirs, bestOurs / bestTheirs);

    // Refill latency under load, in real time.
    setenv("VANTALOOM_HEADLESS", "1", 1);
    if (EnsureAudioOpen(30) != 0) return 1;
    std::vector<vlSampleData*> samples;
    for (int c = 0; c < 7; ++c) {
        auto* pcm = static_cast<int16_t*>(std::malloc(sounds[c].size() * 2));
        std::copy(sounds[c].begin(), sounds[c].end(), pcm);
        vlSampleData* d = nullptr;
        if (CreateSampleObject(pcm, 44100, 44100, 5, &d, nullptr) != 0) return 1;
        samples.push_back(d);
        PlaySampleOnChannel(d, vlObjectId{c + 1, nullptr}, 5, 44100 * 4, 44100, 48, 128, -1, 0);
    }
    StartPreparedChannels();
    int32_t kind = 0;
    void* engine = nullptr;
    if (OpenMusicFile(mp3.c_str(), 0, &kind, &engine, nullptr, nullptr) != 0) return 1;
    if (StartMusicChannel(kind, engine, vlObjectId{9, nullptr}, 0, 1, 64) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::vector<uint64_t> delays(4096);
    delays.resize(RefillDelaysForBench(delays.data(), delays.size()));
    double half = 1152.0 / 44100.0 * 1000.0;
    std::printf("refill latency over %zu refills: p50 %.3f ms, p99 %.3f ms, max %.3f ms (a half lasts %.1f ms)\n",
                delays.size(), Percentile(delays, 0.5), Percentile(delays, 0.99),
                delays.empty() ? 0.0 : double(*std::max_element(delays.begin(), delays.end())) / 1e6, half);
    StopMusicChannel(kind, engine, 0, nullptr, nullptr);
    StopSampleChannels(nullptr);
    StopAudioTasks();
    FreeMusicEngine(kind, engine);
    for (vlSampleData* d : samples) FreeSampleData(d);
    std::remove(wav.c_str());
    std::remove(mp3.c_str());
    rmdir(dir.c_str());
    return 0;
}
