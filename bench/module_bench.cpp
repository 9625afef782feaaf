// Module replayer benchmark: a built 4-channel module (every channel
// playing on every row, looped samples, five minutes) rendered at 48 kHz
// 16-bit stereo by the replayer and, interleaved in the same run, by
// openmpt123 --render into a WAV file. The replayer is timed rendering
// into memory and rendering plus writing the same WAV file; openmpt123 by
// the processor time of its process (getrusage of the children), with
// nearest-sample mixing like ours (--filter 1) and with its default
// 8-tap interpolation.
//
//   module_bench [repetitions]     (default 5; the fastest of each is shown)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "audio/modplayer.h"

namespace {

// Builds a module image in memory, saves it as a file for openmpt123, and times both renderers on
// the same music. Each repetition runs the replayer twice, once into a buffer and once with a WAV
// write added, then openmpt123 twice if it is installed. The replayer is charged by the CPU clock
// of this process and openmpt123 by that of its finished children, so neither figure contains the
// other's work. The fastest times go into a table, and the temporary directory is emptied and
// removed at the end.
constexpr int kPositions = 40;  // 40 × 64 rows × 6 ticks × 20 ms = 307 s
// 960 frames are one 20 ms tick at 48 kHz, so this comes to 14,745,600 frames. It holds only while
// no effect in the patterns changes speed or tempo.
constexpr size_t kFrames = size_t(kPositions) * 64 * 6 * 960;

// Module files store words high byte first: 256 becomes 01 00.
void Put16(std::vector<uint8_t>& v, size_t at, int x) {
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}

// Four patterns of notes on every row and channel, with vibrato, volume
// slides, arpeggio and portamento mixed in; eight looped waveforms.
std::vector<uint8_t> BuildModule() {
    const int patterns = 4;
    // 1084 bytes of header come before the patterns; each pattern takes 64 rows × 4 channels × 4
    // bytes = 1024.
    std::vector<uint8_t> image(1084 + 1024 * patterns, 0);
    std::memcpy(image.data(), "module bench", 12);
    std::vector<std::vector<int8_t>> samples;
    for (int s = 0; s < 8; s++) {
        const size_t length = 512 + 256 * size_t(s);
        std::vector<int8_t> data(length);
        for (size_t i = 0; i < length; i++) {
            const double phase = double(i) / double(64 + 16 * s);
            // Both waveforms stay within -100 to 100, so the cast to int8_t can't wrap.
            data[i] = int8_t(s % 2 ? std::lround(100 * std::sin(phase * 6.283185307179586))
                                   : int((i * (3 + s)) % 200) - 100);
        }
        uint8_t* h = image.data() + 20 + 30 * s;
        std::snprintf(reinterpret_cast<char*>(h), 22, "wave %d", s + 1);
        // Lengths and loop points are counted in 16-bit words, hence the halving; every length
        // here is even.
        Put16(image, size_t(h - image.data()) + 22, int(length / 2));
        h[24] = uint8_t(s & 15);
        h[25] = uint8_t(40 + 3 * s);
        // The loop starts a quarter of the way in and runs to the end. For the first sample, 512
        // bytes are 256 words: start 64, length 192.
        Put16(image, size_t(h - image.data()) + 26, int(length / 8));
        Put16(image, size_t(h - image.data()) + 28, int(length / 2 - length / 8));
        samples.push_back(std::move(data));
    }
    image[950] = kPositions;
    // The order runs 0, 3, 2, 1 and repeats, so all four patterns are played.
    for (int i = 0; i < kPositions; i++) image[952 + i] = uint8_t((i * 3) % patterns);
    std::memcpy(image.data() + 1080, "M.K.", 4);
    static const int periods[] = {856, 762, 678, 604, 538, 480, 428, 381, 339, 302, 269, 240, 214, 190, 170, 151};
    static const int effects[][2] = {{0x0, 0x00}, {0x4, 0x46}, {0xA, 0x02}, {0x0, 0x37}, {0xC, 0x30},
                                     {0x3, 0x08}, {0x7, 0x44}, {0x6, 0x01}, {0x0, 0x00}, {0xE, 0xA1}};
    for (int p = 0; p < patterns; p++)
        for (int row = 0; row < 64; row++)
            for (int c = 0; c < 4; c++) {
                uint8_t* n = image.data() + 1084 + 1024 * p + 16 * row + 4 * c;
                // The row step 5 shares no factor with 16, so a channel meets all 16 periods in
                // every 16 rows.
                const int period = periods[(row * 5 + c * 3 + p * 7) % 16];
                const int sample = 1 + (row + c + p) % 8;
                const int* e = effects[(row + c * 2 + p) % 10];
                // A cell splits the sample number around the 12-bit period. The first one, period
                // 856 (0x358) with sample 1 and no effect, becomes 03 58 10 00.
                n[0] = uint8_t((sample & 0xF0) | period >> 8);
                n[1] = uint8_t(period);
                n[2] = uint8_t((sample & 0x0F) << 4 | e[0]);
                n[3] = uint8_t(e[1]);
            }
    // The file holds no sample offsets: data is found by adding up the lengths, so it must follow
    // the header order.
    for (const auto& s : samples) image.insert(image.end(), s.begin(), s.end());
    return image;
}

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildCpuSeconds() {
    rusage u;
    // Counts only children that have ended and been waited for. std::system waits, so the
    // difference across a call is that command's cost, its shell included.
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
    const uint32_t dataBytes = uint32_t(pcm.size() * 2);
    uint8_t h[44];
    // Header fields are written byte by byte, low byte first, as WAV requires on any host; the
    // samples further down go out in host order.
    auto u32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) h[at + i] = uint8_t(v >> (8 * i));
    };
    auto u16 = [&](int at, uint16_t v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
    u32(4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1);
    u16(22, 2);
    u32(24, 48000);
    u32(28, 48000 * 4);
    u16(32, 4);
    u16(34, 16);
    std::memcpy(h + 36, "data", 4);
    u32(40, dataBytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(h, 1, 44, f);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
}

struct Timing {
    // Starts above any real time, so the first Add always replaces it.
    double best = 1e30;
    void Add(double s) { best = std::min(best, s); }
};

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Must be a writable array, because mkdtemp puts the chosen name in place of the X's.
    char dirTemplate[] = "/tmp/module-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string modPath = dir + "/bench.mod", ourWav = dir + "/ours.wav";

    std::vector<uint8_t> image = BuildModule();
    if (FILE* f = std::fopen(modPath.c_str(), "wb")) {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    const bool haveOpenmpt = std::system("openmpt123 --version >/dev/null 2>&1") == 0;
    // --force lets each run overwrite the WAV file that the run before it left.
    const std::string openmpt = "openmpt123 --render --samplerate 48000 --no-float --force -q ";
    const std::string nearest = openmpt + "--filter 1 '" + modPath + "' >/dev/null 2>&1";
    const std::string interpolated = openmpt + "'" + modPath + "' >/dev/null 2>&1";

    // The call with a null record only asks for the size. The record is then held in 64-bit words,
    // rounded up, which gives it 8-byte alignment.
    const size_t recordSize = InitModulePlayer(nullptr, image.data(), image.size(), 48000);
    std::unique_ptr<uint64_t[]> storage(new uint64_t[(recordSize + 7) / 8]);
    vlModule* m = reinterpret_cast<vlModule*>(storage.get());
    std::vector<int16_t> pcm(kFrames * 2);

    Timing render, renderWav, ompNearest, ompDefault;
    for (int r = 0; r < reps; r++) {
        double t0 = CpuSeconds();
        // Set-up is repeated inside the timed part, so every pass starts from a new record and its
        // cost is counted.
        InitModulePlayer(m, image.data(), image.size(), 48000);
        // 2400 frames are 50 ms. They divide kFrames exactly into 6144 blocks; the std::min
        // matters only if the constants change.
        for (size_t f = 0; f < kFrames; f += 2400)  // the streaming halves' size
            MixModule(m, pcm.data() + 2 * f, pcm.data() + 2 * f + 1, 4, std::min<size_t>(2400, kFrames - f), 16, 2);
        render.Add(CpuSeconds() - t0);
        t0 = CpuSeconds();
        InitModulePlayer(m, image.data(), image.size(), 48000);
        for (size_t f = 0; f < kFrames; f += 2400)
            MixModule(m, pcm.data() + 2 * f, pcm.data() + 2 * f + 1, 4, std::min<size_t>(2400, kFrames - f), 16, 2);
        WriteWav(ourWav, pcm);
        renderWav.Add(CpuSeconds() - t0);
        if (haveOpenmpt) {
            double c0 = ChildCpuSeconds();
            if (std::system(nearest.c_str()) != 0) std::fprintf(stderr, "openmpt123 failed\n");
            ompNearest.Add(ChildCpuSeconds() - c0);
            c0 = ChildCpuSeconds();
            if (std::system(interpolated.c_str()) != 0) std::fprintf(stderr, "openmpt123 failed\n");
            ompDefault.Add(ChildCpuSeconds() - c0);
        }
    }

    const double seconds = double(kFrames) / 48000;
    std::printf("module: 4 channels, %d positions, %.0f s of 48 kHz 16-bit stereo; fastest of %d\n\n", kPositions,
                seconds, reps);
    std::printf("| renderer | processor time (s) | times real time |\n|---|---:|---:|\n");
    auto row = [&](const char* name, const Timing& t) {
        std::printf("| %s | %.3f | %.0f× |\n", name, t.best, seconds / t.best);
    };
    row("replayer, into memory", render);
    row("replayer, into a WAV file", renderWav);
    if (haveOpenmpt) {
        row("openmpt123 --render --filter 1", ompNearest);
        row("openmpt123 --render (8-tap default)", ompDefault);
        // Both openmpt123 commands write to this name, so the file is from the last run with
        // default interpolation. Its length shows whether both renderers produced the same amount
        // of sound.
        if (FILE* f = std::fopen((modPath + ".wav").c_str(), "rb")) {
            std::fseek(f, 0, SEEK_END);
            std::printf("\nopenmpt123 wrote %.1f s of sound, the replayer %.1f s.\n",
                        double(std::ftell(f) - 44) / (48000 * 4), seconds);
            std::fclose(f);
        }
    } else {
        std::printf("\nopenmpt123 is not installed; only the replayer was measured.\n");
    }
    // rmdir removes only an empty directory, so the files have to go first.
    std::remove((modPath + ".wav").c_str());
    std::remove(ourWav.c_str());
    std::remove(modPath.c_str());
    rmdir(dir.c_str());
    return 0;
}
