// Instruction counts of a frame benchmark, for callgrind: a benchmark
// started as `NAME --frames N [args]` sets its scene up, runs two frames
// of ours and of the anchor to warm up, then N frames of ours inside
// MeasuredOurs and N of the anchor inside MeasuredAnchor, so that their
// inclusive counts over N are a frame of each. bench/frame_instructions.py
// runs it under valgrind and prints the counts per frame and their ratio.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using FrameStep = std::function<void(int frame)>;

[[gnu::noinline]] inline void MeasuredOurs(const FrameStep& step, int from, int frames) {
    for (int i = 0; i < frames; i++) step(from + i);
}

[[gnu::noinline]] inline void MeasuredAnchor(const FrameStep& step, int from, int frames) {
    for (int i = 0; i < frames; i++) step(from + i);
}

// The frame count of `--frames N` in argv (0 when absent).
inline int FramesArgument(int argc, char** argv) {
    return argc >= 3 && std::strcmp(argv[1], "--frames") == 0 ? std::max(std::atoi(argv[2]), 1) : 0;
}

inline int RunCountedFrames(int frames, const FrameStep& ours, const FrameStep& anchor) {
    for (int i = 0; i < 2; i++) {
        ours(i);
        anchor(i);
    }
    MeasuredOurs(ours, 2, frames);
    MeasuredAnchor(anchor, 2, frames);
    std::printf("frames %d\n", frames);
    return 0;
}
