#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration, packs an
# example program into an applet and runs it with the player (headless when
# no display is reachable).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target VantaloomPlayer vlpack
source="${1:-examples/table.vlasm}"
applet="build/release/examples/$(basename "${source%.*}").vla"
mkdir -p build/release/examples
build/release/tools/vlpack/vlpack -o "$applet" "$source"
build/release/src/player/VantaloomPlayer "$applet"
