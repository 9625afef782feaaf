#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration, packs an
# example program into an applet and runs it with the player: the showcase
# unless another example is named. An example that opens "tune.mod" gets the
# demo tune written by vltune linked in. Headless (no X or Wayland display,
# or VANTALOOM_HEADLESS=1) the applet is asked to save its last frame as
# build/release/examples/NAME.png, and its sound is captured to NAME.wav
# there unless VANTALOOM_AUDIO_CAPTURE names another file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target VantaloomPlayer vlpack vltune
source="${1:-examples/showcase.vlasm}"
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

# Headless as the player decides it.
args=()
saved=()
if [ "${VANTALOOM_HEADLESS:-}" = 1 ] ||
   [ -z "${SDL_VIDEODRIVER:-}${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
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
