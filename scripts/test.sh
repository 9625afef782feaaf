#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs the whole test suite. Every step
# prints its elapsed minutes, and the total is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

began=$SECONDS
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
trap 'echo "[time] total $(minutes $((SECONDS - began)))"' EXIT
# step NAME COMMAND...: runs the command and prints how long it took; its
# exit status is the command's.
step() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "[time] $name $(minutes $((SECONDS - start)))"
  return "$status"
}
# skips NAME DIR...: a skipped test is no pass: every step that runs tests
# writes GoogleTest's XML results into DIR, and this fails unless each test
# that skipped there is one docs/TESTING.md allows, with its reason.
skips() {
  local name=$1
  shift
  step "skip check: $name" python3 tests/support/check_skips.py docs/TESTING.md "$@"
}

step "install" bash scripts/deps.sh test
# No source file includes a header of a higher layer (src/layers.txt).
step "layer check" bash tools/check-layers.sh
# VL_JOBS caps the parallel jobs on a shared machine.
jobs=${VL_JOBS:-$(nproc)}
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_SANITIZE=ON -DVL_BUILD_TESTS=ON >/dev/null
step "build: sanitizers" cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The VM suite again with the collector running at every check and the stack
# moving at every growth: catches values held across an allocation.
cmake -S . -B build/test-gcstress -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_SANITIZE=ON \
  -DVL_GC_STRESS=ON -DVL_BUILD_TESTS=ON >/dev/null
step "build: collector stress" cmake --build build/test-gcstress -j "$jobs" --target vm_tests
rm -rf build/test-gcstress/gtest-results
export GTEST_OUTPUT=xml:build/test-gcstress/gtest-results/
echo "VM tests under collector stress:"
step "VM tests under collector stress" build/test-gcstress/tests/vm_tests --gtest_brief=1
unset GTEST_OUTPUT
skips "collector stress" build/test-gcstress/gtest-results

# The host layer's, the audio, the requester and the media suites under
# ThreadSanitizer: the host layer's threads (signals, timers, ports, sockets,
# the main task's sleeper replaced while they signal it), the audio device's
# (the mixer, the sound server and the streaming process), the requester
# task and a playing video's four processes share state with the main task.
# Only these suites and the libraries they link are built.
cmake -S . -B build/test-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_TSAN=ON -DVL_BUILD_TESTS=ON >/dev/null
step "build: ThreadSanitizer" cmake --build build/test-tsan -j "$jobs" \
  --target host_tests audio_tests platform_tests events_tests media_tests
rm -rf build/test-tsan/gtest-results
export GTEST_OUTPUT=xml:build/test-tsan/gtest-results/
export TSAN_OPTIONS=halt_on_error=1
echo "Host tests under ThreadSanitizer:"
step "host tests under ThreadSanitizer" build/test-tsan/tests/host_tests --gtest_brief=1
echo "Audio tests under ThreadSanitizer:"
step "audio tests under ThreadSanitizer" build/test-tsan/tests/audio_tests --gtest_brief=1
# The requester task hands requests over while the main task keeps
# handling window input.
echo "Requester tests under ThreadSanitizer:"
step "requester tests under ThreadSanitizer" build/test-tsan/tests/platform_tests --gtest_brief=1 \
  --gtest_filter='Requester*:PlatformStartup*-RequesterXvfb*'
step "event wait tests under ThreadSanitizer" build/test-tsan/tests/events_tests --gtest_brief=1 \
  --gtest_filter='RequesterWait*'
echo "Video tests under ThreadSanitizer:"
step "video tests under ThreadSanitizer" build/test-tsan/tests/media_tests --gtest_brief=1 \
  --gtest_filter='Cdxl*:Timing*:Video*'
unset TSAN_OPTIONS
unset GTEST_OUTPUT
skips "ThreadSanitizer" build/test-tsan/gtest-results

rm -rf build/test/gtest-results
step "all tests (ctest)" ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 900
skips "all tests" build/test/gtest-results

# The whole suite again in the Release configuration, the one users build:
# other inlining, vectorisation and heap reuse than the sanitizers' can
# show what they hide (a picture's pixels left as the allocator handed
# them out). Its own build directory, so that run-example.sh's build
# (without tests) is not rebuilt. These lines can go as a block.
cmake -S . -B build/test-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=ON >/dev/null
step "build: Release" cmake --build build/test-release -j "$jobs"
rm -rf build/test-release/gtest-results
step "all tests in the Release build (ctest)" ctest --test-dir build/test-release -j "$jobs" --output-on-failure \
  --timeout 900
skips "all tests in the Release build" build/test-release/gtest-results

# Every fuzz target built with clang and its libFuzzer runtime, as
# tools/fuzz.sh builds them (build/fuzz), and run once over its seeds: the
# fuzz build is not left to break unseen.
step "fuzz targets: clang build and seed runs" env VL_JOBS="$jobs" bash tools/fuzz.sh --check

# The composition campaign: random applets, each run in the player with
# composition put off and with every area composed at once; what they
# print and save must agree, a window must show what its display composes,
# and no run may fail, crash or report a sanitizer finding. Fixed seeds:
# the Release build (other heap reuse and timing) takes 300, the sanitizer
# build the first 100; both always run, in about a minute on 2 cores. A failing applet stays in
# compose-campaign/ of its build with both runs' outputs and the command
# that runs it again. (It uses the Release build above.)
rm -rf build/test-release/compose-campaign build/test/compose-campaign
campaign=0
step "composition campaign (Release)" build/test-release/tests/compose_campaign --seeds 1-300 -j "$jobs" \
  --out build/test-release/compose-campaign || campaign=1
step "composition campaign (sanitizers)" build/test/tests/compose_campaign --seeds 1-100 -j "$jobs" \
  --out build/test/compose-campaign || campaign=1
exit "$campaign"
