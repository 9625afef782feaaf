#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and runs an
# example program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release
build/release/tools/vlrun/vlrun "${1:-examples/hello.vlasm}"
