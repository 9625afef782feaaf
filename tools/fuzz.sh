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
# ("cdxl"), the IFF ANIM reader ("animiff"), the AVI reader ("avi"), the
# image loader LoadBrush takes ("loadbrush") or the readers LoadAnim takes
# ("loadanim") with libFuzzer for a number of seconds.
#
#   tools/fuzz.sh [target] [seconds] [extra libFuzzer options...]
#   tools/fuzz.sh --check
#
# An unknown target is an error. Needs clang with its libFuzzer runtime
# (on Debian: clang and libclang-rt-14-dev, the runtime's version matching
# clang's; scripts/deps.sh test installs both). Builds the VM with clang,
# coverage instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer
# into build/fuzz, generates or takes the target's seed corpus and runs the
# target. The loadbrush and loadanim sessions also take the picture corpus
# generator's files (tools/picture-corpus.py, when it and Pillow are there),
# made into build/fuzz/seeds-pictures. New inputs are kept in
# build/fuzz/corpus-<target> (the chunk loader's in
# build/fuzz/corpus-work); crash reproducers land in
# build/fuzz/artifacts. Several sessions may start at once: the build is
# done by one at a time. VL_JOBS caps the build's parallel jobs (all
# cores by default).
#
# --check, a step of the test command: builds every target and runs each
# once over its seeds, every seed file as an input of its own (the exec
# target, which needs no seeds, over a few hundred generated programs),
# keeping nothing. A target that does not build, or a seed that crashes
# or sets off a sanitizer, fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(chunk exec eval pattern picture gif jpeg ilbm ham clipboard applet catalog module sound mixing serial url portwire anim cdxl animiff avi loadbrush loadanim)
build=build/fuzz
jobs=${VL_JOBS:-$(nproc)}
# The script's libFuzzer limits, for a session and for the check alike.
limits=(-max_len=4096 -rss_limit_mb=2048 -malloc_limit_mb=256)

# The build targets of a fuzz target: its binary, and the generator of its
# seed corpus where the seeds are written at build time.
build_targets() {
  case $1 in
    chunk | serial) echo "fuzz_$1 $1_corpus" ;;
    *) echo "fuzz_$1" ;;
  esac
}
# The seed directory of a fuzz target; none for exec, whose input drives a
# program generator.
seeds_of() {
  case $1 in
    exec) ;;
    chunk | serial) echo "$build/tests/fuzz/$1_corpus" ;;
    *) echo "tests/fuzz/corpus/$1" ;;
  esac
}
# Configures build/fuzz and builds the given build targets, one session at
# a time.
build() {
  mkdir -p "$build"
  exec 9>"$build/.build-lock"
  flock 9
  cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
    -DVL_SANITIZE=ON -DVL_FUZZ=ON -DVL_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j "$jobs" --target "$@"
  exec 9>&-
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# The system libraries' own leaks (tests/fuzz/lsan.supp) are not the player's.
export LSAN_OPTIONS=suppressions=$PWD/tests/fuzz/lsan.supp
# The targets that reach the system's picture readers unwind every
# allocation in full: those libraries keep no frame pointers, and a leak's
# stack must reach the reader to be told from the player's own.
unwind_options() {
  case $1 in
    loadbrush | loadanim) echo "$ASAN_OPTIONS:fast_unwind_on_malloc=0" ;;
    *) echo "$ASAN_OPTIONS" ;;
  esac
}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [[ ${1:-} == --check ]]; then
  all=()
  for t in "${targets[@]}"; do
    read -ra words <<<"$(build_targets "$t")"
    all+=("${words[@]}")
  done
  build "${all[@]}"
  log=$(mktemp)
  scratch=$(mktemp -d)
  trap 'rm -rf "$log" "$scratch"' EXIT
  for t in "${targets[@]}"; do
    seeds=$(seeds_of "$t")
    if [[ -z $seeds ]]; then
      inputs=("$scratch" -runs=300 -seed=1)
      what="300 generated programs"
    else
      inputs=("$seeds"/*)
      what="${#inputs[@]} seeds"
    fi
    if ! ASAN_OPTIONS=$(unwind_options "$t") "$build/tests/fuzz/fuzz_$t" "${inputs[@]}" "${limits[@]}" >"$log" 2>&1; then
      tail -n 40 "$log" >&2
      echo "tools/fuzz.sh: fuzz_$t failed on its seeds" >&2
      exit 1
    fi
    echo "fuzz_$t: $what"
  done
  exit 0
fi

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

# Backtracking patterns can be slow: keep libFuzzer's -timeout in mind for
# the pattern target.
read -ra words <<<"$(build_targets "$target")"
build "${words[@]}"
seeds=$(seeds_of "$target")
if [[ $target == chunk ]]; then
  work="$build/corpus-work"
else
  work="$build/corpus-$target"
fi
artifacts="$build/artifacts"
mkdir -p "$work" "$artifacts"

# The loading roads start from every valid variant the generator makes too.
extra=()
if [[ $target == loadbrush || $target == loadanim ]] && [[ -f tools/picture-corpus.py ]]; then
  pictures="$build/seeds-pictures"
  if [[ -d $pictures ]] || { rm -rf "$pictures.new" && /usr/bin/python3 tools/picture-corpus.py "$pictures.new" >/dev/null &&
    mv "$pictures.new" "$pictures"; }; then
    extra=("$pictures")
  else
    echo "tools/fuzz.sh: no picture corpus (tools/picture-corpus.py failed), the committed seeds only" >&2
  fi
fi

ASAN_OPTIONS=$(unwind_options "$target")
exec "$build/tests/fuzz/fuzz_$target" "$work" ${seeds:+"$seeds"} ${extra[@]+"${extra[@]}"} \
  -max_total_time="$seconds" "${limits[@]}" \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
