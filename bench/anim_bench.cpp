// LoadAnim (called as a script calls it, into an in-memory anim of
// bitmaps) on three files that ffmpeg makes from its testsrc2 pattern, each
// in the same iteration as its anchor, the same libraries decoding the same
// file to BGRA alone (every frame kept, as a loaded anim keeps it):
//
//   gif   a 100-frame 640 x 480 GIF: ours is the built-in GIF reader;
//         the anchor libavformat's GIF demuxer and libavcodec's decoder
//         with libswscale to BGRA (aim: ours within 1.5x)
//   avi   a 300-frame 640 x 480 MPEG-4 AVI: ours is the fallback through
//         the system's animation class (its counting pass included); the
//         anchor libavformat and libavcodec with libswscale to BGRA,
//         decoding in one thread as ours does (aim: within 1.2x)
//   mjpeg a 300-frame 640 x 480 Motion JPEG AVI: ours is the AVI reader;
//         the anchor libavformat and libavcodec with libswscale to BGRA
//         (aim: within 1.2x)
//
// Counters: ours and the anchor in ms, and their ratio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "anim_libav.h"
#include "display_call.h"
#include "media/anim.h"
#include "media/animlib.h"

namespace {

// The three files, made once in a private directory.
struct Files {
    BenchDir dir{"vlanimbench"};
    std::string gif = dir.path + "/anim.gif", avi = dir.path + "/clip.avi", mjpeg = dir.path + "/mjpeg.avi";
    bool ok = false;
    Files() {
        if (dir.path.empty()) return;
        const std::string source = "ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x480:rate=25 ";
        ok = std::system((source + "-frames:v 100 " + gif).c_str()) == 0 &&
             std::system((source + "-frames:v 300 -c:v mpeg4 -q:v 4 " + avi).c_str()) == 0 &&
             std::system((source + "-frames:v 300 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p " + mjpeg).c_str()) == 0;
    }
};

enum Which { kGIF, kMPEG4, kMJPEG };

Files& TheFiles() {
    static Files files;
    return files;
}

void BM_LoadAnim(benchmark::State& state, Which which) {
    av_log_set_level(AV_LOG_QUIET);
    Files& files = TheFiles();
    BenchPlayer p(64, 48);
    if (!files.ok || !p.ok) {
        state.SkipWithError("no display or no ffmpeg");
        return;
    }
    StartAnimLib(p.vm);
    const std::string& path = which == kGIF ? files.gif : which == kMPEG4 ? files.avi : files.mjpeg;
    const int expected = which == kGIF ? 100 : 300;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto a0 = Clock::now();
        const int decoded = DecodeWithLibav(path);
        const auto a1 = Clock::now();
        const int err = LoadAnim(p.vm, path);
        const auto a2 = Clock::now();
        if (decoded != expected || err != 0 || FirstAnim() == nullptr || FirstAnim()->frameCount != expected) {
            state.SkipWithError("a file did not load whole");
            break;
        }
        anchor += Ms(a0, a1);
        ours += Ms(a1, a2);
        FreeAllAnims(p.vm);
    }
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["libav_ms"] = anchor / n;
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_LoadAnim, gif, kGIF)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_LoadAnim, avi, kMPEG4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_LoadAnim, mjpeg, kMJPEG)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
