#!/usr/bin/env bash
# Installs what building and running need, builds the Release configuration
# (the player and the tools), packs an example program into an applet and
# runs it with the player: the showcase unless another example is named, by
# its path or its short name (hello for examples/hello.vlasm). An example
# that opens "tune.mod" gets the demo tune written by vltune linked in.
# When the player's windows will not be seen (vldisplay asks the player's
# question: no display named, VANTALOOM_HEADLESS=1, or a display SDL cannot
# reach), the applet is asked to save its last frame as
# build/release/examples/NAME.png and its sound is captured to NAME.wav
# there unless VANTALOOM_AUDIO_CAPTURE names another file; the names of
# the files made are printed. VL_JOBS=N caps the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

source="${1:-showcase}"
if [ ! -f "$source" ] && [ -f "examples/$source.vlasm" ]; then source="examples/$source.vlasm"; fi
if [ ! -f "$source" ]; then
  echo "run-example.sh: no example $source (the examples: $(cd examples && echo *.vlasm))" >&2
  exit 2
fi

bash scripts/deps.sh run
jobs=${VL_JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" --target VantaloomPlayer vlasm vlpack vlrun vltune vldisplay
out=build/release/examples
name="$(basename "${source%.*}")"
applet="$out/$name.vla"
mkdir -p "$out"
pack=()
if grep -q '"tune.mod"' "$source"; then
  build/release/tools/vltune/vltune "$out/tune.mod"
  pack+=(--link "tune.mod=$out/tune.mod")
fi
build/release/tools/vlpack/vlpack "${pack[@]}" -o "$applet" "$source"

args=()
saved=()
if [ "$(build/release/tools/vldisplay/vldisplay 2>/dev/null)" = headless ]; then
  echo "No display to show windows on: the run is headless."
  rm -f "$out/$name.png"
  args+=(-snapshot "$PWD/$out/$name.png")  # the applet's directory is its current one
  saved+=("$out/$name.png")
  if [ -z "${VANTALOOM_AUDIO_CAPTURE:-}" ]; then
    rm -f "$out/$name.wav"
    export VANTALOOM_AUDIO_CAPTURE="$PWD/$out/$name.wav"
    saved+=("$out/$name.wav")
  fi
fi
status=0
build/release/src/player/VantaloomPlayer "$applet" "${args[@]}" || status=$?
for file in "${saved[@]}"; do
  if [ -f "$file" ]; then echo "Saved $file"; fi
done
exit "$status"
