// Which implementation the kernels run. Every kernel has a plain scalar
// version; many also have a faster one (word- and run-based loops, and AVX2
// where the processor has it) that gives exactly the same bytes. The best
// available path is chosen at start; tests and benchmarks switch paths to
// compare them.
#pragma once

enum class vlPixelPath : int {
    Scalar = 0,    // the plain per-pixel loops
    Portable = 1,  // the faster loops without vector instructions
    Avx2 = 2,      // the faster loops with AVX2 where they have it
};

// Selects a path; a path the processor cannot run falls back to the best
// one it can. Process-wide; set while no kernel runs.
void PixelSetPath(vlPixelPath path);
vlPixelPath PixelGetPath();
// The best path this processor runs.
vlPixelPath PixelBestPath();

// Whether the AVX2 kernels that read pixels at scattered points (the
// ripple's and the swirl's blends, the stepped rows of nearest sampling
// of a turned picture, the rows of a nearest scaling) read them with
// gathers or one load at a time;
// both give the same bytes. Gathers are faster on Intel's processors, and
// single loads on AMD's, which run gathers in microcode; the choice at
// start follows the processor's maker. Process-wide; set while no kernel
// runs.
void PixelSetGathers(bool on);
bool PixelGathers();

namespace vlpixel {
// The path in use, read by the kernels' dispatch.
extern vlPixelPath gPath;
// The scattered reads' choice above.
extern bool gGathers;
}  // namespace vlpixel
