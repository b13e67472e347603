#!/usr/bin/env bash
# The main job: builds the native configuration's add-in, host kit and command-line host
# (nothing else) and runs the host on its built-in demo signal, or with the given arguments
# (apehost info|decode|encode|verify ...). File names are taken as given, from the folder
# this script is run in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  ./scripts/setup.sh >/dev/null
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" --target ape_addin tonebase apehost >/dev/null
)
if [ $# -eq 0 ]; then exec "$root/build/native/bin/apehost" demo; else exec "$root/build/native/bin/apehost" "$@"; fi
