#!/usr/bin/python3
"""Instructions of one frame of a frame benchmark and of its anchor, by callgrind.

Runs the benchmark as `BENCH --frames N ARGS...` (bench/frame_counts.h) under
valgrind's callgrind, headless, and prints the inclusive instruction counts
of MeasuredOurs and MeasuredAnchor over N (a frame of each, after two warm
frames) and their ratio. The counts do not depend on the machine's load.

    bench/frame_instructions.py build/release/bench/sprite_bench 20 1000
    bench/frame_instructions.py build/release/bench/animplay_bench 20 async
"""

import os
import re
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    bench, frames, args = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    env = dict(os.environ, VANTALOOM_HEADLESS="1")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, bench, "--frames",
                        str(frames)] + args, env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                              check=True, capture_output=True, text=True).stdout
    counts = {}
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s.*\b(MeasuredOurs|MeasuredAnchor)\b", line)
        if m and m.group(2) not in counts:
            counts[m.group(2)] = int(m.group(1).replace(",", "")) / frames
    if len(counts) != 2:
        sys.exit("no counts for MeasuredOurs and MeasuredAnchor in the profile")
    ours, anchor = counts["MeasuredOurs"], counts["MeasuredAnchor"]
    print(f"{os.path.basename(bench)} {' '.join(args)}: ours {ours / 1e6:.2f} M, "
          f"anchor {anchor / 1e6:.2f} M instructions per frame, ours / anchor {ours / anchor:.2f}")


if __name__ == "__main__":
    main()
