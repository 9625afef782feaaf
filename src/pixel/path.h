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

namespace vlpixel {
// The path in use, read by the kernels' dispatch.
extern vlPixelPath gPath;
}  // namespace vlpixel
