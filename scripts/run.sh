#!/usr/bin/env bash
# The main job: builds the native configuration and runs the command-line host on its
# built-in demo signal, or with the given arguments (apehost info|decode|encode|verify ...).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
if [ -x build/native/bin/apehost ]; then
  if [ $# -eq 0 ]; then exec build/native/bin/apehost demo; else exec build/native/bin/apehost "$@"; fi
fi
# Until the command-line host exists: load the add-in as a player does and call its entry.
exec build/native/bin/addin_probe
