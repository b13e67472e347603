#!/usr/bin/env bash
# Line coverage of codec/, reader/, bridge/ and encoder/ (clang source-based coverage) from
# every native test suite plus the replay of the fuzz corpora. Not part of CI.
#
#   scripts/coverage.sh [BUILD_DIR] [CORPUS_ROOT]
#
# BUILD_DIR defaults to build-cov; CORPUS_ROOT (one folder per fuzz target: header, decoder,
# reader, encoder) defaults to fuzz/corpus, and fuzz/regression is replayed as well. Prints a
# line-coverage table per directory; the per-file report is left in BUILD_DIR/coverage.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-cov}
corpora=${2:-fuzz/corpus}
jobs=${JOBS:-6}
flags="-fprofile-instr-generate -fcoverage-mapping"

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs" -- -k >/dev/null || echo "coverage: some targets did not build" >&2

prof="$PWD/$build/profiles"
rm -rf "$prof"
mkdir -p "$prof"
export LLVM_PROFILE_FILE="$prof/%p-%m.profraw"
(cd "$build" && ctest -j "$jobs" -LE concurrency --timeout 1800 >"$PWD/ctest.log" 2>&1) ||
    echo "coverage: some tests failed (see $build/ctest.log)" >&2
(cd "$build" && ctest -L concurrency >/dev/null 2>&1) || true
for t in header decoder reader encoder; do
    if [ -x "$build/bin/replay_$t" ] && [ -d "$corpora/$t" ]; then
        dirs=("$corpora/$t")
        [ -d "fuzz/regression/$t" ] && dirs+=("fuzz/regression/$t")
        "$build/bin/replay_$t" "${dirs[@]}" >/dev/null 2>&1 || echo "coverage: replay_$t failed" >&2
    fi
done

llvm-profdata-14 merge -sparse "$prof"/*.profraw -o "$build/merged.profdata"
objects=()
for f in "$build"/bin/*; do
    [ -f "$f" ] && [ -x "$f" ] && file -b "$f" | grep -q ELF && objects+=(-object "$f")
done
llvm-cov-14 export -summary-only -instr-profile "$build/merged.profdata" "${objects[@]:1}" \
    "$PWD/codec" "$PWD/reader" "$PWD/bridge" "$PWD/encoder" >"$build/coverage.json"
llvm-cov-14 report -instr-profile "$build/merged.profdata" "${objects[@]:1}" \
    "$PWD/codec" "$PWD/reader" "$PWD/bridge" "$PWD/encoder" >"$build/coverage.txt"
python3 - "$build/coverage.json" "$PWD" <<'EOF'
import json, os, sys
data = json.load(open(sys.argv[1]))
root = sys.argv[2]
totals = {}
for f in data["data"][0]["files"]:
    rel = os.path.relpath(f["filename"], root)
    d = rel.split(os.sep)[0]
    lines = f["summary"]["lines"]
    c, n = totals.get(d, (0, 0))
    totals[d] = (c + lines["covered"], n + lines["count"])
print("%-10s %10s %10s %8s" % ("directory", "lines", "covered", "percent"))
for d in sorted(totals):
    c, n = totals[d]
    print("%-10s %10d %10d %7.1f%%" % (d + "/", n, c, 100.0 * c / n if n else 0))
EOF
