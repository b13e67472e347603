#!/usr/bin/env bash
# Streaming decode to a pipe: the peak resident memory of `apehost decode FILE.ape -` with the
# WAV going into a pipe, for a 33-minute 16-bit stereo file against a 1-minute one, and how
# soon the first bytes reach the pipe. The WAV header is written first with the sizes the APE
# header gives, so memory does not grow with the length. The decoded pipe is compared with the
# source WAV (the file stores the source's header, so the bytes are the same).
#
# Usage: bench/stream_decode.sh
#   BUILD=build/native      native build dir (needs apehost and ape_make_synth)
#   OLD_BUILD=              another build dir to measure beside it (e.g. one of main), or empty
#   OUT=/tmp/ape-stream     work dir (removed files: the WAVs and APE files it makes)
#   MINUTES=33  THREADS=1
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
BUILD=$(cd "$root" && realpath "${BUILD:-build/native}")
OLD_BUILD=${OLD_BUILD-}
OUT=${OUT:-/tmp/ape-stream}
MINUTES=${MINUTES:-33}
THREADS=${THREADS:-1}
mkdir -p "$OUT"
OUT=$(realpath "$OUT")
trap 'rm -f "$OUT"/short.wav "$OUT"/long.wav "$OUT"/short.ape "$OUT"/long.ape' EXIT

host="$BUILD/bin/apehost"
"$BUILD/bin/ape_make_synth" "$OUT/short.wav" 60 >/dev/null
"$BUILD/bin/ape_make_synth" "$OUT/long.wav" $((MINUTES * 60)) >/dev/null
for f in short long; do "$host" -q encode -f "$OUT/$f.wav" "$OUT/$f.ape" --level normal >/dev/null; done

# Peak resident memory (KiB) of the decoder alone, its WAV output read by `cat` from a pipe.
rss() {
  local tool=$1 ape=$2
  { /usr/bin/time -f '%M' "$tool" --threads "$THREADS" decode "$ape" - 2>&3 | cat >/dev/null; } 3>&1 2>&1 | tail -1
}
# Seconds until the first 4096 bytes come out of the pipe.
first_bytes() {
  local tool=$1 ape=$2 start end
  start=$(date +%s.%N)
  "$tool" --threads "$THREADS" decode "$ape" - 2>/dev/null | head -c 4096 >/dev/null || true
  end=$(date +%s.%N)
  printf "%.3f" "$(echo "$end - $start" | bc)"
}

printf '%-8s %-10s %12s %14s %s\n' build length 'peak KiB' 'first 4 KiB' 'pipe = source WAV'
for build in "$BUILD" $OLD_BUILD; do
  tool="$build/bin/apehost"
  name=$([ "$build" = "$BUILD" ] && echo this || echo old)
  for f in short long; do
    same=$(cmp -s <("$tool" --threads "$THREADS" decode "$OUT/$f.ape" - 2>/dev/null) "$OUT/$f.wav" && echo yes || echo no)
    printf '%-8s %-10s %12s %13ss %s\n' "$name" "$([ $f = short ] && echo 1-min || echo "$MINUTES-min")" \
      "$(rss "$tool" "$OUT/$f.ape")" "$(first_bytes "$tool" "$OUT/$f.ape")" "$same"
  done
done
