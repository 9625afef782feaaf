#!/usr/bin/env bash
# Fuzzes the bytecode chunk loader (target "chunk", the default), the
# interpreter (target "exec"), the expression evaluator ("eval"), the
# pattern matcher ("pattern"), the picture header sniffer ("picture"), the
# GIF reader ("gif"), the JPEG decoder ("jpeg"), the ILBM reader ("ilbm"),
# the picture loader's HAM road ("ham"), the clipboard reader ("clipboard"),
# the applet reader ("applet"), the catalog reader ("catalog"), the module
# replayer ("module"), the sound readers ("sound"), the mixing commands'
# arithmetic ("mixing"), the readers of serialised tables and functions
# ("serial"), the URL transfers' response readers ("url"), the socket
# ports' request and answer readers ("portwire"), the anim file front end
# with the system's animation readers ("anim"), the CDXL video driver
# ("cdxl"), the IFF ANIM reader ("animiff") or the AVI reader ("avi") with
# libFuzzer
# for a number of seconds.
#
#   tools/fuzz.sh [target] [seconds] [extra libFuzzer options...]
#
# An unknown target is an error. Needs clang with its libFuzzer runtime
# besides the project's build dependencies, which scripts/deps.sh does not
# install (on Debian: apt-get install clang libclang-rt-14-dev, the
# runtime's version matching clang's). Builds the VM with clang,
# coverage instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer
# into build/fuzz, generates or takes the target's seed corpus and runs the
# target. New inputs are kept in build/fuzz/corpus-<target> (the chunk
# loader's in build/fuzz/corpus-work); crash reproducers land in
# build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(chunk exec eval pattern picture gif jpeg ilbm ham clipboard applet catalog module sound mixing serial url portwire anim cdxl animiff avi)
target=chunk
if [[ -n "${1:-}" && ! "$1" =~ ^[0-9]+$ ]]; then
  target=$1
  shift
  if [[ " ${targets[*]} " != *" $target "* ]]; then
    echo "tools/fuzz.sh: unknown target \"$target\" (one of: ${targets[*]})" >&2
    exit 2
  fi
fi
seconds=${1:-60}
shift || true
build=build/fuzz

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DVL_SANITIZE=ON -DVL_FUZZ=ON -DVL_BUILD_TESTS=ON >/dev/null
if [[ $target == exec ]]; then
  # The input drives a program generator: no seed corpus is needed.
  cmake --build "$build" -j "$(nproc)" --target fuzz_exec
  seeds=
  work="$build/corpus-exec"
elif [[ $target == eval || $target == pattern || $target == picture || $target == gif || $target == jpeg ||
        $target == ilbm || $target == ham ||
        $target == clipboard || $target == applet || $target == catalog || $target == module ||
        $target == sound || $target == mixing || $target == url || $target == portwire || $target == anim || $target == cdxl ||
        $target == animiff || $target == avi ]]; then
  # Committed seed files; backtracking patterns can be slow, so keep
  # libFuzzer's -timeout in mind for the pattern target.
  cmake --build "$build" -j "$(nproc)" --target "fuzz_$target"
  seeds="tests/fuzz/corpus/$target"
  work="$build/corpus-$target"
elif [[ $target == serial ]]; then
  # Seeds written by WriteTable and WriteFunction at build time.
  cmake --build "$build" -j "$(nproc)" --target fuzz_serial serial_corpus
  seeds="$build/tests/fuzz/serial_corpus"
  work="$build/corpus-serial"
else
  cmake --build "$build" -j "$(nproc)" --target fuzz_chunk chunk_corpus
  seeds="$build/tests/fuzz/chunk_corpus"
  work="$build/corpus-work"
fi
artifacts="$build/artifacts"
mkdir -p "$work" "$artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec "$build/tests/fuzz/fuzz_$target" "$work" ${seeds:+"$seeds"} \
  -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=256 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
