#!/usr/bin/env bash
# Checks that no source file under src/ includes a header of a higher layer.
# The layer order comes from src/layers.txt, the list CMake builds the
# libraries from. Prints every offending include and fails when there is one;
# a folder under src/ that the list does not name fails too.
#
#   tools/check-layers.sh [checkout]    (default: the checkout this script is in)
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

awk '
  # Pass 1: the layer order. Each folder gets its layer number; "alone"
  # marks a layer whose folders include only their own headers.
  FNR == NR {
    sub(/#.*/, "")
    if (NF < 2) next
    layer++
    name[layer] = $1
    for (i = 2; i <= NF; i++) {
      if ($i == "alone") { alone[layer] = 1; continue }
      level[$i] = layer
    }
    next
  }
  # Pass 2: one line per include, "file:line:folder/header".
  {
    split($0, part, ":")
    file = part[1]; line = part[2]; header = part[3]
    split(file, path, "/"); from = path[2]
    split(header, hp, "/"); to = hp[1]
    if (!(from in level)) {
      if (!(from in unknown)) print "src/" from "/ is not in src/layers.txt: add it at its place in the layer order"
      unknown[from] = 1; bad = 1; next
    }
    if (header ~ /(^|\/)\.\.\//) {
      printf "%s:%s: includes \"%s\": name project headers from src/, without \"..\"\n", file, line, header
      bad = 1; next
    }
    # A system header (<vector> is no folder), the plug-in interface or
    # one beside the file.
    if (!(to in level) || header !~ /\//) next
    if (level[to] > level[from]) {
      printf "%s:%s: upward include \"%s\": layer %s lies above layer %s\n", \
        file, line, header, name[level[to]], name[level[from]]
      bad = 1
    } else if (alone[level[from]] && to != from) {
      printf "%s:%s: includes \"%s\": %s includes only its own headers\n", file, line, header, from
      bad = 1
    }
  }
  END { exit bad }
' src/layers.txt <(grep -rHnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]+"|<[^>]+>)' src --include='*.h' --include='*.cpp' --include='*.inc' |
                   sed -E 's/^([^:]+):([0-9]+):.*["<]([^">]+)[">]$/\1:\2:\3/') && status=0 || status=$?
if [[ $status -ne 0 ]]; then
  echo "check-layers: failed (layer order: src/layers.txt). A lower layer reaches upward only through an" >&2
  echo "interface it declares and the upper layer fills at start-up; a record several layers share is" >&2
  echo "declared in the lowest of them (docs/ARCHITECTURE.md)." >&2
  exit 1
fi
echo "check-layers: every include under src/ points to its own layer or one below"
